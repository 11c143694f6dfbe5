// The study guard: holds that nest, refusals with the
// busy message and the observer's changes.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "studydata/StudyGuard.h"

namespace
{

// Steps: H hold, R release, A ask. The trace
// gets + and - from the observer, y or n for each answer, ! for each
// message told.
std::string run(StudyGuard& guard, const std::string& steps, std::string& told)
{
    std::string trace;
    guard.SetObserver([&trace](bool busy) { trace += busy ? '+' : '-'; });
    const StudyGuard::Tell tell = [&trace, &told](const std::string& message) {
        trace += '!';
        told = message;
    };
    for (char c : steps)
    {
        switch (c)
        {
        case 'H': guard.Hold(); break;
        case 'R': guard.Release(); break;
        case 'A': trace += guard.Admits(tell) ? 'y' : 'n'; break;
        default: ADD_FAILURE() << "step " << c;
        }
    }
    return trace;
}

TEST(StudyGuard, holdsNestAndEveryAskWhileBusyIsRefusedWithTheMessage)
{
    struct Case
    {
        const char* name;
        const char* steps;
        const char* trace;
        bool busy;
    };
    const Case cases[] = {
        {"idle admits", "A", "y", false},
        {"a hold refuses until released", "AHARA", "y+!n-y", false},
        {"nested holds: idle after the last", "HHARAR", "+!n!n-", false},
        {"a release without a hold does nothing", "RHRRAH", "+-y+", true},
    };
    for (const Case& c : cases)
    {
        StudyGuard guard;
        std::string told;
        EXPECT_EQ(run(guard, c.steps, told), c.trace) << c.name;
        EXPECT_EQ(guard.IsBusy(), c.busy) << c.name;
        if (std::string(c.trace).find('!') != std::string::npos)
        {
            EXPECT_EQ(told, "A segmentation is running in this study. Please wait until it has "
                            "ended.")
                << c.name;
        }
    }
}

TEST(StudyGuard, scopesHoldForTheirLifetimeAndTheObserverMayHoldAgain)
{
    StudyGuard guard;
    std::vector<bool> changes;
    bool again = true;
    guard.SetObserver([&](bool busy) {
        changes.push_back(busy);
        // As the workflow does when an image came meanwhile: one more
        // operation, started once idle.
        if (!busy && again)
        {
            again = false;
            StudyGuard::Scope next(guard);
            EXPECT_TRUE(guard.IsBusy());
        }
    });
    {
        StudyGuard::Scope outer(guard);
        {
            StudyGuard::Scope inner(guard);
        }
        EXPECT_FALSE(guard.Admits());
    }
    EXPECT_TRUE(guard.Admits());
    EXPECT_EQ(changes, (std::vector<bool>{true, false, true, false}));
}

} // namespace
