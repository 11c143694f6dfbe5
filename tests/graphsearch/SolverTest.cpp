#include <gtest/gtest.h>

#include <vector>

#include "graphsearch/graph_eibfs_ultra.h"

using QUORBIS::graph_eibfs_ultra;

namespace
{

struct Arc
{
    uint32_t from, to;
};

// Builds a solver with the given weights and arc pairs; false when refused.
bool Build(graph_eibfs_ultra& s, const std::vector<float>& weights, const std::vector<Arc>& pairs)
{
    if (s.add_node(unsigned(weights.size())) != 0)
        return false;
    for (size_t i = 0; i < weights.size(); ++i)
        if (weights[i] != 0)
            s.add_terminal_weight(uint32_t(i), weights[i]);
    std::vector<unsigned char> counts(weights.size(), 0);
    for (const Arc& a : pairs)
    {
        ++counts[a.from];
        ++counts[a.to];
    }
    if (s.set_edge_numbers(unsigned(2 * pairs.size()), counts.data()) != 0)
        return false;
    for (const Arc& a : pairs)
        s.add_edge(a.from, a.to);
    return true;
}

std::vector<Arc> Chain(uint32_t n)
{
    std::vector<Arc> pairs;
    for (uint32_t i = 0; i + 1 < n; ++i)
        pairs.push_back({i, i + 1});
    return pairs;
}

struct TickCounter
{
    int ticks = 0;
    void operator()() { ++ticks; }
};

} // namespace

TEST(Solver, ArcLimitOf127PerNode)
{
    struct Case
    {
        unsigned arcs;
        int result;
        const char* message;
    };
    const Case cases[] = {
        {127, 0, ""},
        {128, -1, "ERROR: QUORBIS::graph_eibfs_ultra::set_edge_numbers(): too many edges per node!\n"},
    };
    for (const Case& c : cases)
    {
        graph_eibfs_ultra s(c.arcs + 1);
        ASSERT_EQ(s.add_node(c.arcs + 1), 0);
        std::vector<unsigned char> counts(c.arcs + 1, 1);
        counts[0] = (unsigned char)c.arcs;
        testing::internal::CaptureStderr();
        EXPECT_EQ(s.set_edge_numbers(2 * c.arcs, counts.data()), c.result) << c.arcs;
        EXPECT_EQ(testing::internal::GetCapturedStderr(), c.message) << c.arcs;
    }
}

TEST(Solver, WrongArcTotalIsRefused)
{
    graph_eibfs_ultra s(3);
    ASSERT_EQ(s.add_node(3), 0);
    const unsigned char counts[] = {1, 2, 1};
    testing::internal::CaptureStderr();
    EXPECT_EQ(s.set_edge_numbers(6, counts), -1);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "ERROR: QUORBIS::graph_eibfs_ultra::set_edge_numbers(): incorrect total_edge_cnt!\n");
}

TEST(Solver, NodeArrayGrowsWithWarning)
{
    graph_eibfs_ultra s(20);
    testing::internal::CaptureStderr();
    EXPECT_EQ(s.add_node(20), 0);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    testing::internal::CaptureStderr();
    EXPECT_EQ(s.add_node(1), 0); // grows by max(20 / 10, 1)
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "Warning: QUORBIS::graph_eibfs_ultra::resize_nodes() is called.\n");
    EXPECT_EQ(s.get_node_max(), 22u);
    EXPECT_EQ(s.get_node_num(), 21u);

    // No room can be made: the message, the old array and node count stay.
    testing::internal::CaptureStderr();
    EXPECT_EQ(s.add_node(4294967295u), -1);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("ERROR: QUORBIS::graph_eibfs_ultra::resize_nodes(): not enough memory! "), std::string::npos)
        << err;
    EXPECT_EQ(s.get_node_max(), 22u);
    EXPECT_EQ(s.get_node_num(), 21u);
}

TEST(Solver, GraphWithoutWeightsSolvesAtOnce)
{
    graph_eibfs_ultra s(4);
    ASSERT_TRUE(Build(s, {0, 0, 0, 0}, Chain(4)));
    TickCounter counter;
    s.SigGraphSolving.connect(std::ref(counter));
    EXPECT_EQ(s.solve(true), 0.0f);
    EXPECT_EQ(counter.ticks, 0);
    for (uint32_t v = 0; v < 4; ++v)
        EXPECT_FALSE(s.is_in_sink_tree(v));
}

// Chain 0 -> 1 -> 2 -> 3, source capacity 5 at node 0, sink capacity 2 at
// node 3. Passes: source 1 (node 1 joins), sink 1 (node 2 joins), source 2
// (the bridge 1 -> 2 carries 2, the sink tree dissolves, node 2 joins the
// source tree), sink 2 (its frontier still lists node 2, now of the other
// side), source 3 (node 3 joins), source 4 (nothing new): six ticks.
TEST(Solver, TicksOncePerGrowthPassOfAKnownChain)
{
    graph_eibfs_ultra s(4);
    ASSERT_TRUE(Build(s, {-5, 0, 0, 2}, Chain(4)));
    TickCounter counter;
    s.SigGraphSolving.connect(std::ref(counter));
    EXPECT_EQ(s.solve(true), 2.0f);
    EXPECT_EQ(counter.ticks, 6);
    for (uint32_t v = 0; v < 4; ++v)
        EXPECT_FALSE(s.is_in_sink_tree(v)) << v;
    EXPECT_EQ(s.get_source_level(), 5);
    EXPECT_EQ(s.get_sink_level(), 3);

    // Nothing changed: the second solve returns the same flow at once.
    counter.ticks = 0;
    EXPECT_EQ(s.solve(true), 2.0f);
    EXPECT_EQ(counter.ticks, 0);
}

TEST(Solver, NodeBehindZeroArcsStaysFreeOnTheSourceSide)
{
    // 0 -> 1 infinite, 1 -> 0 zero: the sink at 0 cannot reach node 1.
    graph_eibfs_ultra s(3);
    ASSERT_TRUE(Build(s, {3, 0, -1}, {{0, 1}, {2, 0}}));
    EXPECT_EQ(s.solve(true), 1.0f);
    EXPECT_TRUE(s.is_in_sink_tree(0));
    EXPECT_FALSE(s.is_in_sink_tree(1));
    EXPECT_EQ(s.get_node(1).label, 0);
    EXPECT_TRUE(s.is_in_sink_tree(2));
}

TEST(Solver, LevelOverflowStopsAfter65534Ticks)
{
    const uint32_t n = 70000;
    graph_eibfs_ultra s(n);
    std::vector<float> weights(n, 0.0f);
    weights[0] = -1;
    ASSERT_TRUE(Build(s, weights, Chain(n)));
    TickCounter counter;
    s.SigGraphSolving.connect(std::ref(counter));
    testing::internal::CaptureStderr();
    EXPECT_EQ(s.solve(true), 0.0f);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "QUORBIS::graph_eibfs_ultra::solve(): tree level overflow!\n");
    EXPECT_EQ(counter.ticks, 65534);
    EXPECT_EQ(s.get_source_level(), 65535);

    // Every further solve stops at once with the same message.
    counter.ticks = 0;
    testing::internal::CaptureStderr();
    EXPECT_EQ(s.resolve(nullptr), 0.0f);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "QUORBIS::graph_eibfs_ultra::solve(): tree level overflow!\n");
    EXPECT_EQ(counter.ticks, 0);
}

TEST(SolverIncremental, UnchangedWeightsFlagNothing)
{
    graph_eibfs_ultra s(3);
    ASSERT_TRUE(Build(s, {-4, 0, 3}, Chain(3)));
    ASSERT_EQ(s.solve(true), 3.0f);
    s.change_terminal_weight(1, 0, 0);
    s.change_terminal_weight(0, -4, -4);
    EXPECT_EQ(s.get_node(0).flags & graph_eibfs_ultra::FLAG_CHANGED, 0);
    TickCounter counter;
    s.SigGraphSolving.connect(std::ref(counter));
    std::vector<uint32_t> log{7};
    EXPECT_EQ(s.resolve(&log), 3.0f);
    EXPECT_TRUE(log.empty());
    EXPECT_EQ(counter.ticks, 0);
}

TEST(SolverIncremental, SourceToSinkWeightChange)
{
    // Node 1 alone: weight -2 (source capacity 2, unused) becomes 3.
    graph_eibfs_ultra s(2);
    ASSERT_TRUE(Build(s, {0, -2}, {}));
    ASSERT_EQ(s.solve(true), 0.0f);
    const float before = s.get_node(1).excess;
    s.change_terminal_weight(1, -2, 3);
    EXPECT_EQ(s.get_node(1).excess, before - 5);
    EXPECT_EQ(s.get_flow(), -2.0f + 2.0f); // drops by 2, then min(ds 2, dt 5) back
    EXPECT_NE(s.get_node(1).flags & graph_eibfs_ultra::FLAG_CHANGED, 0);
    std::vector<uint32_t> log;
    EXPECT_EQ(s.resolve(&log), 0.0f);
    EXPECT_TRUE(s.is_in_sink_tree(1));
}

TEST(SolverIncremental, NewExcessMakesRootsAtTheNewestLevel)
{
    // Chain 0 -> 1 -> 2 with source at 0: the source tree holds all three.
    graph_eibfs_ultra s(4);
    ASSERT_TRUE(Build(s, {-1, 0, 0, 0}, Chain(3)));
    ASSERT_EQ(s.solve(true), 0.0f);
    const uint16_t label2 = s.get_node(2).label;
    ASSERT_GT(label2, 1);
    const uint16_t level = s.get_source_level();

    // A tree node with new positive excess becomes a root with its label;
    // the free node 3 enters the newest source level.
    s.change_terminal_weight(2, 0, -2);
    s.change_terminal_weight(3, 0, -1);
    std::vector<uint32_t> log;
    EXPECT_EQ(s.resolve(&log), 0.0f);
    EXPECT_EQ(s.get_node(2).label, label2);
    EXPECT_EQ(s.get_node(2).parent_arc, s.get_edge_num());
    EXPECT_EQ(s.get_node(3).label, level);
    EXPECT_FALSE(s.is_in_sink_tree(3));
    EXPECT_EQ(log, std::vector<uint32_t>{3});
}

// After a first max-flow of 0, and after an edit and its undo that bring the
// flow back to 0, the trees are kept: every re-solve matches a fresh solve.
TEST(SolverIncremental, ZeroFlowKeepsTheTrees)
{
    // 0 -> 1 -> 2, source capacity 2 at node 0, node 2's weight changes.
    // The cut is all nodes on one side: the sink side costs 2, the source
    // side costs node 2's sink capacity.
    graph_eibfs_ultra s(3);
    ASSERT_TRUE(Build(s, {-2, 0, 0}, Chain(3)));
    ASSERT_EQ(s.solve(true), 0.0f);
    struct Step
    {
        float oldWeight, newWeight, flow;
        bool sinkSide;
    };
    const Step steps[] = {
        {0, 5, 2, true},  // the sink takes the 2 units of node 0
        {5, 0, 0, false}, // undo: flow back to 0
        {0, 1, 1, false}, // a smaller sink
        {1, 0, 0, false}, // undo again
        {0, 3, 2, true},
    };
    for (const Step& step : steps)
    {
        s.change_terminal_weight(2, step.oldWeight, step.newWeight);
        EXPECT_EQ(s.resolve(nullptr), step.flow) << step.newWeight;
        for (uint32_t v = 0; v < 3; ++v)
            EXPECT_EQ(s.is_in_sink_tree(v), step.sinkSide) << step.newWeight << " node " << v;
    }
}
