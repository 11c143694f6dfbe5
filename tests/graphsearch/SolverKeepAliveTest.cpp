/*
 * Checks that the solver's keep-alive signal fires inside long growth passes and leaves the flow
 * and cut unchanged. A plain solve of a 20000-node alternating chain gives the expected cut. One
 * copy then runs with a handler that sleeps 17 ms, so every check is due. Another runs with a
 * quick handler, whose calls must come at least 16 ms apart. Counting SigGraphSolving ticks shows
 * which pass each keep-alive came in.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <thread>
#include <vector>

#include "graphsearch/graph_eibfs_ultra.h"

using QUORBIS::graph_eibfs_ultra;

namespace
{

using Clock = std::chrono::steady_clock;

// A chain whose even nodes hang on the source and odd nodes on the sink:
// the first passes scan thousands of frontier nodes each.
void BuildAlternatingChain(graph_eibfs_ultra& s, uint32_t n)
{
    ASSERT_EQ(s.add_node(n), 0);
    for (uint32_t i = 0; i < n; ++i)
        s.add_terminal_weight(i, i % 2 == 0 ? -1.0f - float(i % 7) : 1.0f + float(i % 5));
    // Inner nodes have two arcs and the ends one, so the counts sum to 2 * (n - 1), the total
    // set_edge_numbers is given; for n = 3 that is {1, 2, 1}, total 4.
    std::vector<unsigned char> counts(n, 2);
    counts[0] = counts[n - 1] = 1;
    ASSERT_EQ(s.set_edge_numbers(2 * (n - 1), counts.data()), 0);
    for (uint32_t i = 0; i + 1 < n; ++i)
        s.add_edge(i, i + 1);
}

struct Cut
{
    float flow = 0.0f;
    std::vector<bool> sink;
    bool operator==(const Cut& o) const { return flow == o.flow && sink == o.sink; }
};

Cut Solve(graph_eibfs_ultra& s, uint32_t n)
{
    Cut cut;
    cut.flow = s.solve(true);
    for (uint32_t i = 0; i < n; ++i)
        cut.sink.push_back(s.is_in_sink_tree(i));
    return cut;
}

} // namespace

TEST(SolverKeepAlive, ComesWithinALongPassAtMostEvery16msAndLeavesTheCut)
{
    const uint32_t n = 20000;
    graph_eibfs_ultra plain(n);
    BuildAlternatingChain(plain, n);
    // Solved with no handlers connected, so later matches show the handlers change neither flow
    // nor cut.
    const Cut expected = Solve(plain, n);

    // A slow handler makes every check due: two keep-alives within one pass.
    {
        graph_eibfs_ultra s(n);
        BuildAlternatingChain(s, n);
        int ticks = 0;
        std::vector<int> ticksAtKeepAlive;
        s.SigGraphSolving.connect([&] { ++ticks; });
        s.SigKeepAlive.connect([&] {
            ticksAtKeepAlive.push_back(ticks);
            std::this_thread::sleep_for(std::chrono::milliseconds(17));
        });
        EXPECT_EQ(Solve(s, n), expected);
        ASSERT_GE(ticksAtKeepAlive.size(), 2u);
        // Equal tick counts mean both keep-alives came within one growth pass.
        EXPECT_EQ(ticksAtKeepAlive[0], ticksAtKeepAlive[1]);
        // The tick total must equal that of a solve without keep-alive, so sleeping adds no
        // passes.
        EXPECT_EQ(ticks, [&] {
            graph_eibfs_ultra t(n);
            BuildAlternatingChain(t, n);
            int count = 0;
            t.SigGraphSolving.connect([&] { ++count; });
            t.solve(true);
            return count;
        }());
    }
    // A quick handler is throttled.
    {
        graph_eibfs_ultra s(n);
        BuildAlternatingChain(s, n);
        std::vector<Clock::time_point> times;
        s.SigKeepAlive.connect([&] { times.push_back(Clock::now()); });
        EXPECT_EQ(Solve(s, n), expected);
        ASSERT_GE(times.size(), 1u);
        for (size_t i = 1; i < times.size(); ++i)
            EXPECT_GE(times[i] - times[i - 1], std::chrono::milliseconds(16)) << i;
    }
}
