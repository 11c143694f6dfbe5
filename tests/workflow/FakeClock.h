#ifndef TESTS_WORKFLOW_FAKECLOCK_H
#define TESTS_WORKFLOW_FAKECLOCK_H

// FakeClock: a monotonic clock that moves only when the test says so.
//   FakeClock clock;
//   InteractionTime time(clock.Function());
//   clock.Advance(2.5);

#include <memory>

#include "workflow/InteractionTime.h"

class FakeClock
{
public:
    InteractionTime::Clock Function() const
    {
        auto now = seconds;
        return [now] { return *now; };
    }
    void Advance(double by) { *seconds += by; }
    double Now() const { return *seconds; }

private:
    std::shared_ptr<double> seconds = std::make_shared<double>(1000.0);
};

#endif
