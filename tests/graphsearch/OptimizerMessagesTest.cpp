// Every message of the optimizer, as a table: the calls, then the exact text
// on standard error.

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "graphsearch/graph_optimizer.h"

using QUORBIS::graph_optimizer;

namespace
{

using V = std::vector<int>;

// One surface (or two) over a 3 x 1 grid of columns of the given height.
std::unique_ptr<graph_optimizer> grid(int surfaces, int height)
{
    // Axis 1 is the column axis, so each of the three columns (3 × 1 along x and z) is height
    // nodes deep, and cirDir -1 means no wrap. A call chained on the returned pointer destroys the
    // optimizer at the end of that statement, inside the capture.
    return std::make_unique<graph_optimizer>(surfaces, 3, height, 1, 1, -1);
}

// Smoothness 1 on both axes and no separations for every surface, so the numbering succeeds and
// later calls get past their no-node check.
std::unique_ptr<graph_optimizer> constrained(int surfaces, int height)
{
    auto g = grid(surfaces, height);
    g->SetConstraints(V(size_t(surfaces), 1), V(size_t(surfaces), 1), V(size_t(surfaces), -1),
                      V(size_t(surfaces), -1));
    return g;
}

// name labels a failure through SCOPED_TRACE, calls runs with standard error captured, and
// expected must equal the whole capture, newlines included.
struct MessageCase
{
    const char* name;
    std::function<void()> calls;
    std::string expected;
};

// Shared tail of the messages from methods that need numbered nodes but run before SetConstraints.
const std::string noNode = ", call SetConstraints() first!\n";

} // namespace

TEST(OptimizerMessages, EveryTextAsTheSystemPrintsIt)
{
    // Eight costs match the height-8 columns the cost cases use; out has one slot per column of
    // the three-column grid.
    const float costs[8] = {0, 1, 2, 3, 4, 5, 6, 7};
    int out[3] = {0, 0, 0};
    // Each lambda builds its own optimizer, so no case depends on another. Worked sizes: colDir 7
    // is replaced by 2, which then equals cirDir 2, giving both messages in that order; 50000 ×
    // 50000 columns is 2,500,000,000, above the largest int.
    const std::vector<MessageCase> cases = {
        {"column axis outside 0..2", [] { graph_optimizer g(1, 2, 3, 4, 5, -1); },
         "graph_optimizer()::Create(): Wrong colDir, continue with 2.\n"},
        {"wrap-around along the columns", [] { graph_optimizer g(1, 2, 3, 4, 1, 1); },
         "graph_optimizer()::Create(): cirDir cannot be the same as colDir, continue with no wrap around.\n"},
        {"wrong colDir then wrap along its replacement", [] { graph_optimizer g(1, 2, 3, 4, 7, 2); },
         "graph_optimizer()::Create(): Wrong colDir, continue with 2.\n"
         "graph_optimizer()::Create(): cirDir cannot be the same as colDir, continue with no wrap around.\n"},
        {"grid beyond int column ids", [] { graph_optimizer g(1, 50000, 4, 50000, 1, -1); },
         "graph_optimizer()::Create(): Grid too large.\n"},
        {"local lists of the wrong size", [] { grid(2, 8)->SetSeparations(1, V{-1}, V{-1, -1}); },
         "graph_optimizer::SetConstraints(): Wrong size of input constraint vector(s).\n"},
        {"local bounds crossed", [] { grid(2, 8)->SetSeparations(2, V{-1, 3}, V{-1, 2}); },
         "graph_optimizer::SetSeparations(2): Separation upper bound is smaller than lower bound.\n"},
        {"local deficient nodes", [] { grid(2, 6)->SetSeparations(1, V{-1, 2}, V{-1, -1}); },
         "graph_optimizer::SetSeparations(): After 'removing' deficient nodes on surface 0 column 1, there are "
         "only 4 nodes left in the column.\n"
         "graph_optimizer::SetSeparations(): After 'removing' deficient nodes on surface 1 column 1, there are "
         "only 4 nodes left in the column.\n"},
        {"local bounds given twice",
         [] {
             auto g = grid(2, 9);
             g->SetSeparations(0, V{-1, 1}, V{-1, -1});
             // The second call on column 0 replaces the first, so the warning appears once; the
             // first call alone, on a fresh column, prints nothing.
             g->SetSeparations(0, V{-1, 2}, V{-1, 3});
         },
         "graph_optimizer::SetSeparations(): Local separation constraints on column 0 will be overwritten.\n"},
        {"local bounds after the numbering",
         [] { constrained(2, 8)->SetSeparations(1, V{-1, 2}, V{-1, -1}); },
         "graph_optimizer::SetSeparations(): Cannot add constraints to existing graph!\n"},
        {"constraints twice", [] { constrained(1, 8)->SetConstraints(V{1}, V{1}, V{-1}, V{-1}); },
         "graph_optimizer::SetConstraints(): Cannot add constraints to existing graph!\n"},
        {"global lists of the wrong size", [] { grid(2, 8)->SetConstraints(V{1, 1}, V{1}, V{-1, 1}, V{-1, 2}); },
         "graph_optimizer::SetConstraints(): Wrong size of input constraint vector(s).\n"},
        {"global bounds crossed", [] { grid(2, 8)->SetConstraints(V{1, 1}, V{1, 1}, V{-1, 2}, V{-1, 1}); },
         "graph_optimizer::SetConstraints(): Separation upper bound is smaller than lower bound.\n"},
        {"fewer than three nodes", [] { grid(1, 2)->SetConstraints(V{0}, V{0}, V{-1}, V{-1}); },
         "graph_optimizer::SetConstraints(): After 'removing' deficient nodes on surface 0, there are only 2 "
         "nodes left in each column.\n"},
        {"no more nodes than the smoothness", [] { grid(1, 4)->SetConstraints(V{4}, V{5}, V{-1}, V{-1}); },
         "graph_optimizer::SetConstraints(): After 'removing' deficient nodes on surface 0, there are only 4 "
         "nodes left in each column.\n"
         "But the primary smoothness constraint is 4\n"
         "But the secondary smoothness constraint is 5\n"},
        {"a band thinner than its separations",
         [] { grid(2, 4)->SetConstraints(V{1, 1}, V{0, 0}, V{-1, 4}, V{-1, -1}); },
         "graph_optimizer::SetConstraints(): After 'removing' deficient nodes on surface 0, there are only 0 "
         "nodes left in each column.\n"
         "But the primary smoothness constraint is 1\n"
         "But the secondary smoothness constraint is 0\n"
         "graph_optimizer::SetConstraints(): Surface 0 has no node left in its columns, the graph is refused.\n"
         "graph_optimizer::SetConstraints(): After 'removing' deficient nodes on surface 1, there are only 0 "
         "nodes left in each column.\n"
         "But the primary smoothness constraint is 1\n"
         "But the secondary smoothness constraint is 0\n"
         "graph_optimizer::SetConstraints(): Surface 1 has no node left in its columns, the graph is refused.\n"},
        {"one column thinner than its own separations",
         [] {
             auto g = grid(2, 8);
             // A least separation of 9 in columns of height 8 leaves 8 - 9 = -1 nodes in column 2
             // for both surfaces. SetConstraints then refuses the graph once per surface, naming
             // that column, although the global lower bound of 1 fits elsewhere.
             g->SetSeparations(2, V{-1, 9}, V{-1, -1});
             g->SetConstraints(V{1, 1}, V{1, 1}, V{-1, 1}, V{-1, -1});
         },
         "graph_optimizer::SetSeparations(): After 'removing' deficient nodes on surface 0 column 2, there are "
         "only -1 nodes left in the column.\n"
         "graph_optimizer::SetSeparations(): After 'removing' deficient nodes on surface 1 column 2, there are "
         "only -1 nodes left in the column.\n"
         "graph_optimizer::SetConstraints(): Surface 0 has no node left in column 2, the graph is refused.\n"
         "graph_optimizer::SetConstraints(): Surface 1 has no node left in column 2, the graph is refused.\n"},
        {"more nodes than ids",
         [] {
             // 65536 columns of 65536 nodes each come to 2^32 nodes.
             graph_optimizer g(1, 65536, 65536, 1, 1, -1);
             g.SetConstraints(V{1}, V{1}, V{-1}, V{-1});
         },
         "graph_optimizer::SetConstraints(): Too many nodes, the graph is refused.\n"},
        {"smoothness before constraints", [] { grid(1, 8)->SetSmoothness(0, 0, 1, 2); },
         "graph_optimizer::SetSmoothness(): No node in graph" + noNode},
        {"negative smoothness", [] { constrained(1, 8)->SetSmoothness(0, 0, 1, -1); },
         "graph_optimizer::SetSmoothness(): Negative smoothness constraint has no effects.\n"},
        {"costs before constraints", [&costs] { grid(1, 8)->SetColumnCost(0, 0, costs); },
         "graph_optimizer::SetColumnCost(): No node in graph" + noNode},
        {"costs with regions before constraints",
         [&costs] { grid(1, 8)->SetColumnCost(0, 0, costs, costs, costs); },
         "graph_optimizer::SetColumnCost(): No node in graph" + noNode},
        {"region costs before constraints", [&costs] { grid(1, 8)->SetColumnInRegionCost(0, 0, costs, costs); },
         "graph_optimizer::SetColumnInRegionCost(): No node in graph" + noNode},
        {"second build",
         [] {
             auto g = constrained(1, 8);
             g->BuildGraph();
             // BuildGraph leaves the topology empty, as the model tests check, so a second build
             // finds no pairs.
             g->BuildGraph();
         },
         "graph_optimizer::BuildGraph(): Surface topology not set.\n"},
        {"a single column has no neighbour",
         [] {
             graph_optimizer g(1, 1, 8, 1, 1, -1);
             g.SetConstraints(V{1}, V{1}, V{-1}, V{-1});
             // A 1 × 1 grid has a single column and so no neighbour pair, giving the same message
             // as a second build.
             g.BuildGraph();
         },
         "graph_optimizer::BuildGraph(): Surface topology not set.\n"},
        {"result into null", [] { constrained(1, 8)->GetResult(0, nullptr); },
         "graph_optimizer::GetResult(): result pointer is null!\n"},
        {"result before constraints", [&out] { grid(1, 8)->GetResult(0, out); },
         "graph_optimizer::GetResult(): No node in graph" + noNode},
        {"cost update before constraints", [&costs] { grid(1, 8)->UpdateColumnCost(0, 0, costs, costs); },
         "graph_optimizer::UpdateColumnCost(): No node in graph" + noNode},
        {"re-solve before constraints",
         [] {
             std::vector<std::vector<int>> k, r;
             // Both lists are empty; only the missing numbering is reported.
             grid(1, 8)->Resolve(k, r);
         },
         "graph_optimizer::Resolve(): No node in graph" + noNode},
        {"256 arcs wrap a node's count",
         [] {
             // Column 0 tied to 129 others: its top node has 388 arcs.
             graph_optimizer g(1, 130, 4, 1, 1, -1);
             g.SetConstraints(V{1}, V{1}, V{-1}, V{-1});
             // Starts at column 2 because column 1 is already column 0's grid neighbour; each
             // call, though it gives the global value 1, ties one more column to column 0.
             for (int c = 2; c < 130; ++c)
                 g.SetSmoothness(0, 0, c, 1);
             g.BuildGraph();
         },
         "graph_optimizer::buildGraph(): Error, too many edges on some nodes!\n"},
    };
    // Each case runs inside its own capture, so the optimizer's destructor and every message the
    // case triggers land in the compared text.
    for (const MessageCase& c : cases)
    {
        SCOPED_TRACE(c.name);
        testing::internal::CaptureStderr();
        c.calls();
        EXPECT_EQ(testing::internal::GetCapturedStderr(), c.expected);
    }
}

// The makers refuse through crossed global bounds, a band of 4 nodes emptied by a least separation
// of 4, and a local least separation of 8 that empties column 1. In each, the solver stays null
// and BuildGraph fails.
TEST(OptimizerMessages, RefusedGraphLeavesNoSolverAndNoBuild)
{
    const std::vector<std::function<std::unique_ptr<graph_optimizer>()>> refusals = {
        [] {
            auto g = grid(2, 8);
            g->SetConstraints(V{1, 1}, V{1, 1}, V{-1, 2}, V{-1, 1});
            return g;
        },
        [] {
            auto g = grid(2, 4);
            g->SetConstraints(V{1, 1}, V{1, 1}, V{-1, 4}, V{-1, -1});
            return g;
        },
        [] {
            auto g = grid(2, 8);
            g->SetSeparations(1, V{-1, 8}, V{-1, -1});
            g->SetConstraints(V{1, 1}, V{1, 1}, V{-1, -1}, V{-1, -1});
            return g;
        },
    };
    for (const auto& make : refusals)
    {
        testing::internal::CaptureStderr();
        auto g = make();
        EXPECT_EQ(g->solver, nullptr);
        EXPECT_FALSE(g->BuildGraph());
        // The messages are captured only to keep the output quiet; their text is checked by the
        // table above.
        testing::internal::GetCapturedStderr();
    }
}

TEST(OptimizerMessages, ArcsPerNodeAreLimitedByTheSolver)
{
    // 193 arcs on one node: the optimizer's byte count holds them, the
    // solver refuses them.
    graph_optimizer g(1, 66, 4, 1, 1, -1);
    g.SetConstraints(V{1}, V{1}, V{-1}, V{-1});
    // Column 0 is tied to column 1 by the grid and to columns 2 to 64 by these calls, 64
    // neighbours in all. The refusal comes from the solver's own per-node limit, with no message
    // from the optimizer.
    for (int c = 2; c < 65; ++c)
        g.SetSmoothness(0, 0, c, 1);
    testing::internal::CaptureStderr();
    EXPECT_FALSE(g.BuildGraph());
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "ERROR: QUORBIS::graph_eibfs_ultra::set_edge_numbers(): too many edges per node!\n");
}
