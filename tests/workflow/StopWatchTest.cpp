/*
 * Tests a stop watch run by a fake clock, so every elapsed time is exact. They cover its time
 * format, its start, pause, resume and reset steps, and the paused signal it sends. The Watch
 * fixture plugs the clock in and records each paused signal in order. tick moves the clock
 * forward, then asks the watch to redraw, as one timer event would. The state is read from the
 * pair of IsRunning and IsPaused.
 */
#include <vector>

#include <gtest/gtest.h>

#include <QLCDNumber>
#include <QTimer>
#include <QToolButton>

#include "tests/workflow/FakeClock.h"
#include "workflow/StopWatch.h"

namespace
{

struct Watch
{
    FakeClock clock;
    StopWatch watch{true};
    std::vector<bool> paused; // every SigStopWatchPaused, in order

    Watch()
    {
        // Set before any Start, so every time the watch reads in these tests comes from the fake
        // clock.
        watch.SetClock(clock.Function());
        watch.SigStopWatchPaused.connect([this](bool p) { paused.push_back(p); });
    }
    // Time added with clock.Advance alone is not shown until the next showTime.
    void tick(double seconds)
    {
        clock.Advance(seconds);
        watch.showTime();
    }
    // With both flags set, none of the three predicates is true, so a test that expects one of
    // them also fails in that case.
    bool stopped() const { return !watch.IsRunning() && !watch.IsPaused(); }
    bool running() const { return watch.IsRunning() && !watch.IsPaused(); }
    bool pausedState() const { return !watch.IsRunning() && watch.IsPaused(); }
};

TEST(StopWatch, formatsHoursMinutesAndSeconds)
{
    // Example: 3723 is 1*3600 + 2*60 + 3, giving "1:02:03". Hours are not padded, so 43200 shows
    // as "12:00:00". A negative count shows as zero.
    const std::vector<std::pair<int, const char*>> cases = {
        {0, "0:00:00"}, {7, "0:00:07"}, {3599, "0:59:59"}, {3600, "1:00:00"},
        {3723, "1:02:03"}, {43200, "12:00:00"}, {-3, "0:00:00"}};
    for (const auto& c : cases)
        EXPECT_EQ(StopWatch::FormatSeconds(c.first), QString(c.second)) << c.first;
}

TEST(StopWatch, startsStoppedShowingZero)
{
    Watch w;
    EXPECT_TRUE(w.stopped());
    EXPECT_EQ(w.watch.title(), QString("Human Interaction Time"));
    EXPECT_EQ(w.watch.DisplayText(), QString("0:00:00"));
    // Seven digits hold "0:00:00".
    EXPECT_EQ(w.watch.lcdNumber->digitCount(), 7);
    EXPECT_EQ(w.watch.timer->interval(), 1000);
}

TEST(StopWatch, showsClockSecondsSoLateTimerEventsLoseNothing)
{
    Watch w;
    w.watch.Start();
    EXPECT_TRUE(w.running());
    w.tick(3599.0);
    EXPECT_EQ(w.watch.DisplayText(), QString("0:59:59"));
    w.tick(1.0);
    EXPECT_EQ(w.watch.DisplayText(), QString("1:00:00"));
    // One timer event after five blocked seconds shows all five.
    w.tick(5.0);
    EXPECT_EQ(w.watch.ElapsedSeconds(), 3605);
    // A timer event a little early still shows the new second.
    w.tick(0.9995);
    // The clock now reads 3605.9995 seconds after Start. Expecting 3606 means the seconds are
    // rounded, not cut down.
    EXPECT_EQ(w.watch.ElapsedSeconds(), 3606);
}

TEST(StopWatch, pauseLeavesTimeOutAndResumeGoesOn)
{
    Watch w;
    w.watch.Start();
    w.tick(10);
    w.watch.PauseButton()->setChecked(true);
    EXPECT_TRUE(w.pausedState());
    // These 500 seconds fall inside the pause, so they are left out: 10 before the pause plus 2
    // after it gives 12.
    w.clock.Advance(500);
    w.watch.PauseButton()->setChecked(false);
    EXPECT_TRUE(w.running());
    w.tick(2);
    EXPECT_EQ(w.watch.ElapsedSeconds(), 12);
    // One signal for each change: true on pausing, false on resuming.
    EXPECT_EQ(w.paused, (std::vector<bool>{true, false}));
}

TEST(StopWatch, startActsOnlyWhenStopped)
{
    Watch w;
    w.watch.Start();
    w.tick(4);
    w.watch.Start(); // running: nothing
    w.tick(1);
    EXPECT_EQ(w.watch.ElapsedSeconds(), 5);
    w.watch.PauseButton()->setChecked(true);
    w.watch.Start(); // paused: nothing
    EXPECT_TRUE(w.pausedState());
    EXPECT_EQ(w.watch.ElapsedSeconds(), 5);
}

TEST(StopWatch, pauseOnAStoppedWatchIsRefusedSilently)
{
    Watch w;
    // The button is toggled, but the watch stays stopped and sends no signal.
    w.watch.PauseButton()->setChecked(true);
    EXPECT_TRUE(w.stopped());
    EXPECT_TRUE(w.paused.empty());
}

TEST(StopWatch, resetReturnsToStoppedFromEveryState)
{
    for (int state = 0; state < 3; ++state)
    {
        Watch w;
        if (state >= 1)
        {
            w.watch.Start();
            w.tick(9);
        }
        if (state == 2)
            w.watch.PauseButton()->setChecked(true);
        // Cleared so that only the signals sent by Reset are checked.
        w.paused.clear();
        w.watch.Reset();
        EXPECT_TRUE(w.stopped()) << state;
        EXPECT_EQ(w.watch.DisplayText(), QString("0:00:00")) << state;
        // Resetting a paused watch first closes the pause.
        EXPECT_EQ(w.paused, state == 2 ? std::vector<bool>{false} : std::vector<bool>{})
            << state;
        // Starting again counts from zero, so none of the 9 seconds from before the Reset remain.
        w.watch.Start();
        w.tick(1);
        EXPECT_EQ(w.watch.ElapsedSeconds(), 1) << state;
    }
}

} // namespace
