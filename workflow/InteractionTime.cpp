/*
 * Measures time on an injected clock: Start stamps the beginning, nested Hold and Release pairs
 * add excluded spans to heldSeconds, and Seconds subtracts them, counting an open hold up to now.
 */
#include "workflow/InteractionTime.h"

#include <chrono>

double InteractionTime::SteadySeconds()
{
    using namespace std::chrono;
    return duration<double>(steady_clock::now().time_since_epoch()).count();
}

InteractionTime::InteractionTime(Clock clock_) : clock(std::move(clock_))
{
    if (!clock)
        clock = &InteractionTime::SteadySeconds;
}

void InteractionTime::Start()
{
    started = true;
    holds = 0;
    heldSeconds = 0.0;
    startTime = clock();
}

void InteractionTime::Stop()
{
    started = false;
    holds = 0;
    heldSeconds = 0.0;
}

void InteractionTime::Hold()
{
    // Only the outermost hold stamps holdStart, so overlaps count once: holds at 10 and 12, both
    // released by 15, add 5 seconds.
    if (holds++ == 0)
        holdStart = clock();
}

void InteractionTime::Release()
{
    if (holds == 0)
        return;
    if (--holds == 0)
        heldSeconds += clock() - holdStart;
}

double InteractionTime::Seconds() const
{
    if (!started)
        return 0.0;
    const double now = clock();
    double held = heldSeconds;
    if (holds > 0)
        held += now - holdStart;
    const double seconds = now - startTime - held;
    return seconds > 0.0 ? seconds : 0.0;
}
