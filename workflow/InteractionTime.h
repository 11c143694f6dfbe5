#ifndef WORKFLOW_INTERACTIONTIME_H
#define WORKFLOW_INTERACTIONTIME_H

// InteractionTime: the reader's working time in one editing step, measured
// on a monotonic clock. Start() begins the step; Hold()/Release() bracket
// time that does not count (a pause of the stopwatch, loading editing data);
// holds may overlap and are counted once. Seconds() is the time since
// Start() less the held time, an open hold counting up to now. Tests inject
// their own clock. Nothing here throws.

#include <functional>

class InteractionTime
{
public:
    // Seconds on a monotonic clock.
    using Clock = std::function<double()>;

    // The process's steady clock.
    static double SteadySeconds();

    explicit InteractionTime(Clock clock = &InteractionTime::SteadySeconds);

    // Begins a new step: nothing held, zero seconds.
    void Start();
    // Ends the step: Seconds() is 0 until the next Start().
    void Stop();
    // Time from now on does not count until the matching Release().
    void Hold();
    // Ends one Hold(); without an open hold it does nothing.
    void Release();

    bool IsStarted() const { return started; }
    bool IsHeld() const { return holds > 0; }
    double Seconds() const;
    double Now() const { return clock(); }

private:
    Clock clock;
    bool started = false;
    int holds = 0;
    double startTime = 0.0;
    double holdStart = 0.0;
    double heldSeconds = 0.0;
};

#endif
