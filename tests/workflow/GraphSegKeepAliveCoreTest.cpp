#include <gtest/gtest.h>

#include <string>
#include <thread>

#include "tests/workflow/GraphSegFixture.h"

// 'k' for a keep-alive, 't' for a solver tick, in the order they came.
TEST(GraphSegKeepAlive, EveryStageOfBothRunsKeepsItComingAndResultsStay)
{
    DriverFixture f;
    std::string events;
    // A handler may process events: every keep-alive on the run's thread,
    // though stages run on workers.
    const std::thread::id runThread = std::this_thread::get_id();
    size_t elsewhere = 0;
    f.driver.SigKeepAlive.connect([&] {
        if (std::this_thread::get_id() != runThread)
            ++elsewhere;
        else
            events += 'k';
    });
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
        EXPECT_EQ(elsewhere, 0u);
        // The keep-alive neither adds ticks nor changes a surface.
        EXPECT_EQ(f.ticks - ticks, quiet.ticks - quietTicks);
        EXPECT_EQ(f.meshes.ids, quiet.meshes.ids);
        EXPECT_EQ(f.meshes.depths, quiet.meshes.depths);
    }
}
