// Grid, node numbering, smoothness records, arcs and column results of the
// optimizer on small hand-made graphs.

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <tuple>
#include <vector>

#include "graphsearch/graph_optimizer.h"

using QUORBIS::graph_optimizer;

namespace
{

using V = std::vector<int>;
using TopologyList = std::vector<std::pair<std::pair<int, int>, bool>>;

// Copies the pairs in key order, each with its flag (true for the primary axis), so one EXPECT_EQ
// checks both the pair set and the flags.
TopologyList topologyOf(const graph_optimizer& g)
{
    return TopologyList(g.topology.begin(), g.topology.end());
}

// Runs f with standard error captured and thrown away, for calls whose messages other tests check.
void quietly(const std::function<void()>& f)
{
    testing::internal::CaptureStderr();
    f();
    testing::internal::GetCapturedStderr();
}

} // namespace

TEST(OptimizerModel, ColumnsAreNumberedAcrossTheColumnAxis)
{
    struct Case
    {
        int colDir, sx, sy, sz;
        int columns, height;
    };
    // Worked for sizes 2 × 3 × 4: colDir 0 gives 3 × 4 = 12 columns of height 2, colDir 1 gives 2
    // × 4 = 8 of height 3, colDir 2 gives 6 of height 4, and the out-of-range 5 falls back to 2.
    const Case cases[] = {{0, 2, 3, 4, 12, 2}, {1, 2, 3, 4, 8, 3}, {2, 2, 3, 4, 6, 4}, {5, 2, 3, 4, 6, 4}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.colDir);
        graph_optimizer g(1, c.sx, c.sy, c.sz, c.colDir, -1);
        EXPECT_EQ(g.columnNum, c.columns);
        EXPECT_EQ(g.columnHeight, c.height);
    }
    // colDir 0: columns u + v * sizeY, primary along y.
    graph_optimizer g(1, 2, 3, 2, 0, -1);
    // Column axis x, so u runs along y (3) and v along z (2), giving columns 0 to 2 and 3 to 5.
    // Neighbours along u are primary and those along v secondary.
    EXPECT_EQ(topologyOf(g), (TopologyList{{{0, 1}, true},
                                           {{0, 3}, false},
                                           {{1, 2}, true},
                                           {{1, 4}, false},
                                           {{2, 5}, false},
                                           {{3, 4}, true},
                                           {{4, 5}, true}}));
}

TEST(OptimizerModel, WrapAroundJoinsTheEndsButNeverAColumnToItself)
{
    // 3 x 2 grid of columns along y: primary x, secondary z.
    graph_optimizer wrapX(1, 3, 5, 2, 1, 0);
    // Wrapping x joins the first and last column of each row of three, adding {0, 2} and {3, 5} as
    // primary pairs.
    EXPECT_EQ(topologyOf(wrapX), (TopologyList{{{0, 1}, true},
                                               {{0, 2}, true},
                                               {{0, 3}, false},
                                               {{1, 2}, true},
                                               {{1, 4}, false},
                                               {{2, 5}, false},
                                               {{3, 4}, true},
                                               {{3, 5}, true},
                                               {{4, 5}, true}}));
    // Wrapping an axis of two columns finds the pair that is already there.
    graph_optimizer wrapZ(1, 3, 5, 2, 1, 2);
    graph_optimizer plain(1, 3, 5, 2, 1, -1);
    // Along z, column u already pairs with u + 3, so the wrap adds nothing new.
    EXPECT_EQ(topologyOf(wrapZ), topologyOf(plain));
    // An axis of one column has nothing to wrap to.
    graph_optimizer single(1, 1, 5, 3, 1, 0);
    EXPECT_EQ(topologyOf(single), (TopologyList{{{0, 1}, false}, {{1, 2}, false}}));
    single.SetConstraints(V{1}, V{1}, V{-1}, V{-1});
    // The only pairs run along z, so the build still has neighbours to tie and succeeds.
    EXPECT_TRUE(single.BuildGraph());
}

TEST(OptimizerModel, SeparationsMakeRoomAboveAndBelow)
{
    struct Case
    {
        const char* name;
        V lower;
        V offsets, counts, bases;
    };
    // Height 10, 3 columns.
    const Case cases[] = {
        {"two linked surfaces", {-1, 2}, {0, 2}, {8, 8}, {0, 24}},
        {"surface 1 free, surface 2 linked", {-1, -1, 3}, {0, 0, 3}, {10, 7, 7}, {0, 30, 51}},
        {"a chain of three", {-1, 1, 2}, {0, 1, 3}, {7, 7, 7}, {0, 21, 42}},
        {"two chains; entry 0 has no effect", {5, 1, -1, 2}, {0, 1, 0, 2}, {9, 9, 8, 8}, {0, 27, 54, 78}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        const int n = int(c.lower.size());
        graph_optimizer g(n, 3, 10, 1, 1, -1);
        g.SetConstraints(V(size_t(n), 1), V(size_t(n), 1), c.lower, V(size_t(n), -1));
        ASSERT_NE(g.solver, nullptr);
        EXPECT_EQ(g.nodeOffset, c.offsets);
        EXPECT_EQ(g.columnNodeNum, c.counts);
        EXPECT_EQ(g.surfaceBaseNode, c.bases);
        // Surfaces are numbered one after another, so the node total is the last base plus its
        // three columns.
        EXPECT_EQ(g.solver->get_node_num(), unsigned(c.bases.back() + 3 * c.counts.back()));
    }
}

TEST(OptimizerModel, ColumnsWithOwnSeparationsAreNumberedColumnByColumn)
{
    graph_optimizer g(2, 3, 10, 1, 1, -1);
    g.SetSeparations(1, V{-1, 4}, V{-1, 6});
    // Column 1 uses its own lower bound 4 in place of the global 2, leaving 10 - 4 = 6 nodes on
    // each surface and offset 4 on surface 1, while the other columns keep 10 - 2 = 8.
    g.SetConstraints(V{2, 2}, V{2, 2}, V{-1, 2}, V{-1, -1});
    ASSERT_NE(g.solver, nullptr);
    EXPECT_TRUE(g.hasLocalSeparations);
    EXPECT_EQ(g.localNodeOffset[0], (V{0, 4}));
    EXPECT_EQ(g.localColumnNodeNum[0], (V{6, 6}));
    // Surface 0: 8, 6, 8 nodes; surface 1 likewise.
    EXPECT_EQ(g.columnBaseNode, (V{0, 8, 14, 22, 30, 36}));
    EXPECT_EQ(g.solver->get_node_num(), 44u);
}

TEST(OptimizerModel, SmoothnessIsRecordedOnlyWhereItDiffers)
{
    graph_optimizer g(2, 3, 8, 2, 1, -1);
    g.SetConstraints(V{1, 2}, V{3, 4}, V{-1, -1}, V{-1, -1});
    g.SetSmoothness(0, 1, 0, 1); // primary pair, global value: nothing
    g.SetSmoothness(0, 3, 0, 1); // secondary pair, differs from 3
    g.SetSmoothness(0, 0, 3, 2); // already recorded: ignored
    g.SetSmoothness(1, 4, 1, 4); // secondary, global value: nothing
    g.SetSmoothness(1, 0, 5, 2); // no neighbours: joins as secondary
    // Surface 1's pair (0, 5) already holds 2, so this later value is dropped.
    g.SetSmoothness(1, 5, 0, 3);
    const std::map<std::tuple<int, int, int>, int> expected = {{{0, 0, 3}, 1}, {{1, 0, 5}, 2}};
    EXPECT_EQ(g.localSmoothness, expected);
    ASSERT_EQ(g.topology.count({0, 5}), 1u);
    EXPECT_FALSE(g.topology.at({0, 5}));
    // The 3 × 2 grid has four primary and three secondary pairs, and {0, 5} is the eighth.
    EXPECT_EQ(g.topology.size(), 8u);
}

TEST(OptimizerModel, ArcCountsOfSmallGraphs)
{
    // Two columns of one or two surfaces, smoothness 1; pairs are counted.
    struct Case
    {
        const char* name;
        int height, lower, upper;
        int separationPairs; // per column
    };
    const Case cases[] = {
        {"bounds both ways", 5, 1, 2, 8},
        {"no upper bound", 5, 1, -1, 5},
        {"upper bound beyond the column", 5, 1, 5, 5},
        {"upper bound just inside", 5, 1, 4, 6},
        {"negative lower bound, whatever the upper", 5, -1, 3, 0},
        {"equal bounds", 5, 0, 0, 11},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        graph_optimizer g(2, 2, c.height, 1, 1, -1);
        g.SetConstraints(V{1, 1}, V{1, 1}, V{-1, c.lower}, V{-1, c.upper});
        ASSERT_NE(g.solver, nullptr);
        ASSERT_TRUE(g.BuildGraph());
        const int n = g.columnNodeNum[0];
        const int inside = 2 * 2 * (n - 1);
        const int smooth = 2 * (2 + 2 * (n - 1));
        // Worked: height 5 with lower bound 1 gives n = 4, inside 12 and smooth 16, and 8
        // separation pairs per column make 2 × (12 + 16 + 16) = 88.
        EXPECT_EQ(g.solver->get_edge_num(), unsigned(2 * (inside + smooth + 2 * c.separationPairs)));
        EXPECT_TRUE(g.topology.empty());
    }
    // One node per column: no arc inside, the top nodes tied (twice with
    // smoothness 0).
    graph_optimizer one(1, 2, 1, 1, 1, -1);
    // A height-1 column keeps fewer than three nodes, so SetConstraints complains but still
    // numbers one node per column, and the build then succeeds.
    quietly([&] { one.SetConstraints(V{0}, V{0}, V{-1}, V{-1}); });
    ASSERT_TRUE(one.BuildGraph());
    EXPECT_EQ(one.solver->get_edge_num(), 8u);
}
