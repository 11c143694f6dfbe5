// Arc order, column results and progress ticks of small solved graphs.

#include <gtest/gtest.h>

#include <vector>

#include "graphsearch/graph_optimizer.h"

using QUORBIS::graph_eibfs_ultra;
using QUORBIS::graph_optimizer;

namespace
{

using V = std::vector<int>;

// Heads and capacities (true: infinite) of one node's arcs in storage order.
std::vector<std::pair<unsigned, bool>> arcsOf(const graph_eibfs_ultra& s, unsigned node)
{
    std::vector<std::pair<unsigned, bool>> out;
    for (uint32_t a = s.get_node(node).first_arc; a < s.get_node(node + 1).first_arc; ++a)
        out.emplace_back(s.get_arc(a).head, s.residual(a) > 0.0f);
    return out;
}

} // namespace

TEST(OptimizerCut, ArcsLieInSectionOrder)
{
    // One surface, columns 0 and 1 of four nodes (ids 0-3 and 4-7), smoothness 2.
    graph_optimizer g(1, 2, 4, 1, 1, -1);
    g.SetConstraints(V{2}, V{2}, V{-1}, V{-1});
    ASSERT_TRUE(g.BuildGraph());
    g.solver->solve(true);
    using A = std::vector<std::pair<unsigned, bool>>;
    const A expected[8] = {
        {{1, false}, {4, true}, {4, false}, {6, false}}, // 1->0, 0->4, 4->0, 6->0
        {{0, true}, {2, false}, {7, false}},             // 1->0, 2->1, 7->1
        {{1, true}, {3, false}, {4, true}},              // 2->1, 3->2, 2->4
        {{2, true}, {5, true}},                          // 3->2, 3->5
        {{5, false}, {0, false}, {0, true}, {2, false}}, // 5->4, 0->4, 4->0, 2->4
        {{4, true}, {6, false}, {3, false}},             // 5->4, 6->5, 3->5
        {{5, true}, {7, false}, {0, true}},              // 6->5, 7->6, 6->0
        {{6, true}, {1, true}},                          // 7->6, 7->1
    };
    for (unsigned v = 0; v < 8; ++v)
    {
        SCOPED_TRACE(v);
        EXPECT_EQ(arcsOf(*g.solver, v), expected[v]);
    }
}

TEST(OptimizerCut, ColumnResultsAtBothEndsOfTheRange)
{
    // Two linked surfaces over depths 0-3 and 2-5. Region costs that want
    // every voxel below the surface put every node on the sink side: each
    // column reports its first depth. Falling surface costs keep every node
    // on the source side: one below the last depth.
    const float above[6] = {9, 9, 9, 9, 9, 9};
    const float below[6] = {0, 0, 0, 0, 0, 0};
    const float falling[6] = {5, 4, 3, 2, 1, 0};
    for (bool regions : {true, false})
    {
        SCOPED_TRACE(regions ? "regions" : "falling");
        graph_optimizer g(2, 3, 6, 1, 1, -1);
        g.SetConstraints(V{1, 1}, V{1, 1}, V{-1, 2}, V{-1, -1});
        for (int s = 0; s < 2; ++s)
            for (int c = 0; c < 3; ++c)
            {
                if (regions)
                    g.SetColumnInRegionCost(s, c, above, below);
                else
                    g.SetColumnCost(s, c, falling);
            }
        ASSERT_TRUE(g.BuildGraph());
        g.solver->solve(true);
        int out[3] = {-1, -1, -1};
        g.GetResult(0, out);
        EXPECT_EQ(std::vector<int>(out, out + 3), (regions ? V{0, 0, 0} : V{4, 4, 4}));
        g.GetResult(1, out);
        EXPECT_EQ(std::vector<int>(out, out + 3), (regions ? V{2, 2, 2} : V{6, 6, 6}));
    }
}

TEST(OptimizerCut, ProgressTicksAreRelayed)
{
    graph_optimizer g(1, 4, 8, 1, 1, -1);
    g.SetConstraints(V{1}, V{1}, V{-1}, V{-1});
    const float costs[4][8] = {{3, 2, 1, 0, 1, 2, 3, 4},
                               {0, 1, 2, 3, 2, 1, 0, 1},
                               {4, 3, 2, 1, 0, 1, 2, 3},
                               {1, 0, 1, 2, 3, 4, 5, 6}};
    for (int c = 0; c < 4; ++c)
        g.SetColumnCost(0, c, costs[c]);
    ASSERT_TRUE(g.BuildGraph());
    int relayed = 0;
    int solverTicks = 0;
    g.SigGraphSolving.connect([&relayed] { ++relayed; });
    g.solver->SigGraphSolving.connect([&solverTicks] { ++solverTicks; });
    g.solver->solve(true);
    EXPECT_GT(solverTicks, 0);
    EXPECT_EQ(relayed, solverTicks);
}
