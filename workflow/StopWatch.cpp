/*
 * Shows an InteractionTime's elapsed seconds as h:mm:ss and drives it from play, pause and reset
 * buttons. A one-second QTimer only calls showTime, which reads the seconds from the
 * InteractionTime, so the display follows that clock rather than counting timer ticks.
 * SigStopWatchPaused reports each pause or resume that Pause accepts.
 */
#include "workflow/StopWatch.h"

#include <cmath>

#include <QHBoxLayout>
#include <QLCDNumber>
#include <QSignalBlocker>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

namespace
{

QToolButton* iconButton(QWidget* parent, const char* icon, const char* tip)
{
    auto* button = new QToolButton(parent);
    button->setIcon(QIcon(icon));
    button->setIconSize(QSize(20, 20));
    button->setToolTip(tip);
    return button;
}

} // namespace

StopWatch::StopWatch(bool compact, QWidget* parent)
    : QGroupBox(parent)
{
    setTitle("Human Interaction Time");

    lcdNumber = new QLCDNumber(this);
    lcdNumber->setDigitCount(7);
    lcdNumber->setMinimumHeight(60);
    lcdNumber->setFrameStyle(QFrame::NoFrame);
    lcdNumber->setSegmentStyle(QLCDNumber::Flat);
    lcdNumber->setForegroundRole(QPalette::Highlight);
    display(0);

    pauseButton = iconButton(this, ":/player_pause.svg", "Pause/Resume");
    pauseButton->setCheckable(true);
    connect(pauseButton, &QToolButton::toggled, this, &StopWatch::Pause);

    auto* column = new QVBoxLayout;
    // In compact form only the pause button is shown, pushed to the bottom of the column by the
    // stretch above it.
    if (compact)
    {
        column->addStretch(1);
        column->addWidget(pauseButton);
    }
    else
    {
        QToolButton* play = iconButton(this, ":/player_play.svg", "Start");
        connect(play, &QToolButton::clicked, this, &StopWatch::Start);
        QToolButton* stop = iconButton(this, ":/player_stop.svg", "Reset");
        connect(stop, &QToolButton::clicked, this, &StopWatch::Reset);
        column->addWidget(play);
        column->addWidget(pauseButton);
        column->addWidget(stop);
    }
    auto* row = new QHBoxLayout(this);
    row->addWidget(lcdNumber);
    row->addLayout(column);

    timer = new QTimer(this);
    timer->setInterval(1000);
    timer->setTimerType(Qt::PreciseTimer);
    connect(timer, &QTimer::timeout, this, &StopWatch::showTime);
}

StopWatch::~StopWatch()
{
    // Removes every slot from the boost signal so none is left connected when the watch is
    // destroyed.
    SigStopWatchPaused.disconnect_all_slots();
}

void StopWatch::SetClock(InteractionTime::Clock clock)
{
    running = InteractionTime(std::move(clock));
}

bool StopWatch::IsRunning() const
{
    return timer->isActive();
}

bool StopWatch::IsPaused() const
{
    return pauseButton->isChecked();
}

QString StopWatch::FormatSeconds(int seconds)
{
    // Negative input shows as zero; e.g. 3725 gives 3725/3600 = 1 hour, 125/60 = 2 minutes and 5
    // seconds, so "1:02:05".
    if (seconds < 0)
        seconds = 0;
    return QString("%1:%2:%3")
        .arg(seconds / 3600)
        .arg((seconds % 3600) / 60, 2, 10, QChar('0'))
        .arg(seconds % 60, 2, 10, QChar('0'));
}

QString StopWatch::DisplayText() const
{
    return FormatSeconds(elapsedSeconds);
}

void StopWatch::display(int seconds)
{
    elapsedSeconds = seconds;
    lcdNumber->display(FormatSeconds(seconds));
}

void StopWatch::showTime()
{
    // A timer event may come a little early; a millisecond of slack keeps
    // the display from showing a second twice.
    const double seconds = std::floor(running.Seconds() + 0.001);
    // Seconds at or above two billion are shown as two billion so the cast stays inside int range.
    display(seconds < 2.0e9 ? static_cast<int>(seconds) : 2000000000);
}

void StopWatch::Start()
{
    if (timer->isActive() || pauseButton->isChecked())
        return;
    running.Start();
    display(0);
    timer->start();
}

void StopWatch::Pause(bool pause)
{
    if (pause && !timer->isActive())
    {
        // Nothing runs: the press is refused.
        const QSignalBlocker blocker(pauseButton);
        // The blocker keeps this uncheck from emitting toggled and re-entering Pause.
        pauseButton->setChecked(false);
        return;
    }
    if (pause)
    {
        timer->stop();
        running.Hold();
        // Refreshes the display once so it shows the held value, since the stopped timer no longer
        // will.
        showTime();
    }
    else if (running.IsStarted())
    {
        running.Release();
        timer->start();
    }
    SigStopWatchPaused(pause);
}

void StopWatch::Reset()
{
    // Unchecking a pressed button emits toggled(false), which runs Pause(false) and may restart
    // the timer; the stop that follows undoes that, so this order leaves the watch stopped.
    pauseButton->setChecked(false);
    timer->stop();
    running.Stop();
    display(0);
}
