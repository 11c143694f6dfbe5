#ifndef WORKFLOW_STOPWATCH_H
#define WORKFLOW_STOPWATCH_H

// StopWatch: the "Human Interaction Time" box of the segmentation panel. It
// shows the running time of the editing step as h:mm:ss and lets the reader
// pause it. States: stopped (timer off, pause button released), running
// (timer on, released), paused (timer off, pressed). Start() acts only when
// stopped; pressing pause only when running; releasing it resumes; Reset()
// returns to stopped from any state. The shown seconds come from a
// monotonic clock (paused time left out); the one-second timer only
// refreshes the display, so late timer events lose no time.

#include <boost/signals2.hpp>

#include <QGroupBox>

#include "workflow/InteractionTime.h"

class QLCDNumber;
class QTimer;
class QToolButton;

class StopWatch : public QGroupBox
{
    Q_OBJECT

public:
    StopWatch(bool compact, QWidget* parent = nullptr);
    ~StopWatch() override;

    // Tests: the clock from which the shown seconds are taken.
    void SetClock(InteractionTime::Clock clock);

    bool IsRunning() const;
    bool IsPaused() const;
    int ElapsedSeconds() const { return elapsedSeconds; }
    QString DisplayText() const;
    QToolButton* PauseButton() const { return pauseButton; }

    // h:mm:ss, hours without leading zeros.
    static QString FormatSeconds(int seconds);

    int elapsedSeconds = 0;
    QTimer* timer = nullptr;
    QLCDNumber* lcdNumber = nullptr;
    QToolButton* pauseButton = nullptr;

    // true when the watch is paused, false when it resumes.
    boost::signals2::signal<void(bool)> SigStopWatchPaused;

public slots:
    void showTime();
    void Pause(bool pause);
    void Start();
    void Reset();

private:
    void display(int seconds);

    InteractionTime running;
};

#endif
