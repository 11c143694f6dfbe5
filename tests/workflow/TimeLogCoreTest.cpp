/*
 * Tests the interaction-time counter and the time log on disk. runVisit replays a script of clock
 * advances with Hold and Release on an InteractionTime driven by a fake clock, then returns
 * Seconds. The log tests work on files in a temporary directory. SaveVOQTime adds a time to the
 * sum already in the file, and ReadVOQTime reads that sum back. The checks cover damaged content,
 * negative sums, a path that cannot be written, and a pipe that never gives data, which must not
 * stall either call.
 */
#include <chrono>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/StalledPipe.h"
#include "tests/support/TempDir.h"
#include "tests/workflow/FakeClock.h"
#include "workflow/InteractionTime.h"
#include "workflow/SaveVOQTime.h"

namespace
{

// One step of a scripted visit: advance the clock, then act.
enum class Act { None, Hold, Release };
// How many seconds to move the clock, then the action to take.
struct Event
{
    double advance;
    Act act;
};

struct VisitCase
{
    const char* name;
    std::vector<Event> events;
    double expected;
};

double runVisit(const std::vector<Event>& events)
{
    FakeClock clock;
    InteractionTime time(clock.Function());
    // These 50 seconds come before Start, so the expected values leave them out.
    clock.Advance(50.0); // before the step: not counted
    time.Start();
    for (const Event& e : events)
    {
        clock.Advance(e.advance);
        if (e.act == Act::Hold)
            time.Hold();
        else if (e.act == Act::Release)
            time.Release();
    }
    return time.Seconds();
}

TEST(InteractionTime, countsWallTimeOfTheStepLessHeldTime)
{
    // Traces: "a pause is left out" counts 10, holds 100, then counts 5, giving 15. In "a load
    // inside a pause" the holds nest: 2 seconds are counted, time only runs again after the second
    // Release, and then 1 more is counted, giving 3. "Leaving while paused" counts the 8 seconds
    // before the Hold and none of the 60 after it.
    const std::vector<VisitCase> cases = {
        {"plain visit", {{37.125, Act::None}}, 37.125},
        {"a pause is left out", {{10, Act::Hold}, {100, Act::Release}, {5, Act::None}}, 15},
        {"two pauses", {{1, Act::Hold}, {2, Act::Release}, {3, Act::Hold}, {4, Act::Release}}, 4},
        {"leaving while paused counts the pause up to now",
         {{8, Act::Hold}, {60, Act::None}}, 8},
        {"a load inside a pause is left out once",
         {{2, Act::Hold}, {3, Act::Hold}, {4, Act::Release}, {5, Act::Release}, {1, Act::None}}, 3},
        {"a release without a hold changes nothing", {{4, Act::Release}, {6, Act::None}}, 10},
    };
    for (const VisitCase& c : cases)
        EXPECT_DOUBLE_EQ(runVisit(c.events), c.expected) << c.name;
}

TEST(InteractionTime, isZeroBeforeStartAndAfterStopAndRestartsClean)
{
    FakeClock clock;
    InteractionTime time(clock.Function());
    clock.Advance(5);
    // Before Start the count stays zero, even though the clock has moved.
    EXPECT_EQ(time.Seconds(), 0.0);
    time.Start();
    clock.Advance(3);
    time.Hold();
    clock.Advance(7);
    time.Stop();
    EXPECT_EQ(time.Seconds(), 0.0);
    EXPECT_FALSE(time.IsHeld());
    time.Start(); // a new visit: the old hold is gone
    clock.Advance(2);
    EXPECT_DOUBLE_EQ(time.Seconds(), 2.0);
}

TEST(InteractionTime, theDefaultClockIsMonotonic)
{
    // Uses the real clock, so only the order of the two readings is checked.
    InteractionTime time;
    time.Start();
    const double a = time.Seconds();
    const double b = time.Seconds();
    EXPECT_GE(a, 0.0);
    EXPECT_GE(b, a);
}

TEST(TimeLog, firstVisitWritesItsTimeAndLaterVisitsAddToIt)
{
    testsupport::TempDir dir;
    const std::string path = dir.Path("case1_Time_Retina-VOQ-Pre.txt");
    ASSERT_EQ(SaveVOQTime(path, 37.125), 0);
    EXPECT_EQ(dir.ReadFile("case1_Time_Retina-VOQ-Pre.txt"),
              std::vector<unsigned char>({'3', '7', '.', '1', '2', '5', '\n'}));
    // 37.125 + 2.0004 gives 39.1254, which the three decimals write as 39.125.
    ASSERT_EQ(SaveVOQTime(path, 2.0004), 0);
    const auto bytes = dir.ReadFile("case1_Time_Retina-VOQ-Pre.txt");
    EXPECT_EQ(std::string(bytes.begin(), bytes.end()), "39.125\n");
    EXPECT_DOUBLE_EQ(ReadVOQTime(path), 39.125);
}

TEST(TimeLog, aLogThatDoesNotBeginWithAFiniteNumberCountsAsZero)
{
    struct Case
    {
        const char* content;
        const char* expected;
    };
    // Only a leading finite number is used, so "  4.25 junk" gives 4.25 + 1.5 = 5.75, and
    // "10\n20\n" gives 10 + 1.5 = 11.5. nan, inf and text count as zero.
    const std::vector<Case> cases = {
        {"", "1.500\n"},          {"abc\n", "1.500\n"},    {"nan\n", "1.500\n"},
        {"inf\n", "1.500\n"},     {"-inf", "1.500\n"},     {"  4.25 junk", "5.750\n"},
        {"10\n20\n", "11.500\n"},
    };
    for (const Case& c : cases)
    {
        testsupport::TempDir dir;
        const std::string path = dir.WriteFile("t.txt", std::string(c.content));
        ASSERT_EQ(SaveVOQTime(path, 1.5), 0) << c.content;
        const auto bytes = dir.ReadFile("t.txt");
        EXPECT_EQ(std::string(bytes.begin(), bytes.end()), c.expected) << c.content;
    }
}

// A sum of interaction times is never below zero: a log that says so is
// damaged, and adding to it would log a wrong (or negative) total.
TEST(TimeLog, aNegativeSumInTheLogCountsAsZero)
{
    const std::vector<std::pair<const char*, const char*>> cases = {
        {"-100.000\n", "1.500\n"},
        {"-0.001\n", "1.500\n"},
        {"-1e300\n", "1.500\n"},
        {"0.000\n", "1.500\n"},
    };
    for (const auto& c : cases)
    {
        testsupport::TempDir dir;
        const std::string path = dir.WriteFile("t.txt", std::string(c.first));
        EXPECT_EQ(ReadVOQTime(path), 0.0) << c.first;
        ASSERT_EQ(SaveVOQTime(path, 1.5), 0) << c.first;
        const auto bytes = dir.ReadFile("t.txt");
        EXPECT_EQ(std::string(bytes.begin(), bytes.end()), c.second) << c.first;
    }
}

TEST(TimeLog, anUnwritableLogIsReportedAndAnInvalidTimeAddsNothing)
{
    testsupport::TempDir dir;
    const std::string blocker = dir.WriteFile("plain", std::string("x"));
    // A path under a plain file cannot be created, so the call reports -1.
    EXPECT_EQ(SaveVOQTime(blocker + "/t.txt", 1.0), -1);

    // A pipe in place of the log would block the step change for good.
    {
        const testsupport::StalledPipe pipe(dir.Path("pipe.txt"));
        ASSERT_TRUE(pipe.Made());
        const auto start = std::chrono::steady_clock::now();
        EXPECT_EQ(ReadVOQTime(pipe.Path()), 0.0);
        EXPECT_EQ(SaveVOQTime(pipe.Path(), 1.0), -1);
        // Both calls must return within a second instead of waiting for a writer.
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(1));
    }

    const std::string path = dir.WriteFile("t.txt", std::string("2.000\n"));
    // A negative time and a NaN time both return 0 but leave the sum at 2.
    ASSERT_EQ(SaveVOQTime(path, -5.0), 0);
    ASSERT_EQ(SaveVOQTime(path, std::numeric_limits<double>::quiet_NaN()), 0);
    EXPECT_DOUBLE_EQ(ReadVOQTime(path), 2.0);
}

} // namespace
