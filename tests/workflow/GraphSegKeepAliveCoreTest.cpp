#include <gtest/gtest.h>

#include <string>

#include "tests/workflow/GraphSegFixture.h"

// 'k' for a keep-alive, 't' for a solver tick, in the order they came.
TEST(GraphSegKeepAlive, EveryStageOfBothRunsKeepsItComingAndResultsStay)
{
    DriverFixture f;
    std::string events;
    f.driver.SigKeepAlive.connect([&] { events += 'k'; });
    f.driver.SigGraphSolving.connect([&] { events += 't'; });
    DriverFixture quiet;

    struct Step
    {
        bool pre;
        // Keep-alives at least before the first tick (volume and cost
        // stages) and after the last (transform and checks).
        size_t before, after;
    };
    for (const Step step : {Step{true, 5, 2}, Step{false, 4, 2}})
    {
        events.clear();
        const int ticks = f.ticks, quietTicks = quiet.ticks;
        ASSERT_TRUE(f.Run(step.pre));
        ASSERT_TRUE(quiet.Run(step.pre));
        const size_t first = events.find('t'), last = events.rfind('t');
        ASSERT_NE(first, std::string::npos) << step.pre;
        EXPECT_GE(first, step.before) << events;
        EXPECT_GE(events.size() - 1 - last, step.after) << events;
        // The keep-alive neither adds ticks nor changes a surface.
        EXPECT_EQ(f.ticks - ticks, quiet.ticks - quietTicks);
        EXPECT_EQ(f.meshes.ids, quiet.meshes.ids);
        EXPECT_EQ(f.meshes.depths, quiet.meshes.depths);
    }
}
