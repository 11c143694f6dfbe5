#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <random>

#include "graphsearch/graph_eibfs_ultra.h"
#include "tests/support/MaxFlowHarness.h"

using LamivexTest::BglFlowGraph;
using LamivexTest::FlowGraph;
using QUORBIS::graph_eibfs_ultra;

namespace
{

std::vector<char> SinkSide(const graph_eibfs_ultra& s, uint32_t n)
{
    std::vector<char> side(n);
    for (uint32_t i = 0; i < n; ++i)
        side[i] = s.is_in_sink_tree(i);
    return side;
}

// Solves g with our solver and checks flow, closure and cut against BGL; the
// sink side is the set of nodes that reach the sink in the residual graph,
// which every maximum flow leaves the same.
void CheckSolve(const FlowGraph& g, bool fullAugment, const std::string& what)
{
    graph_eibfs_ultra solver(g.NodeCount());
    ASSERT_TRUE(LamivexTest::LoadFlowGraph(g, solver)) << what;
    const float flow = solver.solve(fullAugment);
    BglFlowGraph bgl(g);
    const double bk = bgl.BoykovKolmogorov();
    ASSERT_EQ(double(flow), bk) << what;
    ASSERT_EQ(bgl.PushRelabel(), bk) << what;
    const std::vector<char> side = SinkSide(solver, g.NodeCount());
    ASSERT_TRUE(LamivexTest::SourceSideClosed(g, side)) << what;
    ASSERT_EQ(LamivexTest::CutCapacity(g, side), bk) << what;
    ASSERT_EQ(side, bgl.SinkReachers()) << what;
    if (g.NodeCount() <= 10)
    {
        ASSERT_EQ(LamivexTest::BruteForceMinCut(g), bk) << what;
    }
}

int IncrementalRounds()
{
    const char* env = std::getenv("LAMIVEX_SOLVER_ROUNDS");
    return env ? std::atoi(env) : 400;
}

} // namespace

TEST(SolverDifferential, RandomGraphsMatchBoostAndBruteForce)
{
    std::mt19937 rng(20261216);
    for (int round = 0; round < 3000; ++round)
    {
        const uint32_t n = 2 + rng() % (round < 1500 ? 9 : 60);
        const uint32_t pairs = rng() % (3 * n + 1);
        const int maxWeight = 1 + int(rng() % 20);
        FlowGraph g = LamivexTest::RandomFlowGraph(rng, n, pairs, maxWeight, 0.3);
        const bool full = round % 2 == 0;
        CheckSolve(g, full, "round " + std::to_string(round));
        if (HasFatalFailure())
            return;
    }
}

TEST(SolverDifferential, DenseNodesAtTheArcLimit)
{
    std::mt19937 rng(7);
    for (int round = 0; round < 40; ++round)
    {
        FlowGraph g = LamivexTest::RandomFlowGraph(rng, 70, 4000, 30, 0.1, 127);
        CheckSolve(g, round % 2 == 0, "round " + std::to_string(round));
        if (HasFatalFailure())
            return;
    }
}

namespace
{

// Columns of random heights stored as the optimizer stores them (each node's
// first arc runs to the node above it), then random pairs between any nodes.
FlowGraph ColumnGraph(std::mt19937& rng, int columns, int maxHeight, int maxWeight)
{
    FlowGraph g;
    std::vector<uint32_t> tops;
    for (int c = 0; c < columns; ++c)
    {
        const uint32_t top = g.NodeCount();
        tops.push_back(top);
        const int height = 1 + int(rng() % maxHeight);
        for (int k = 0; k < height; ++k)
        {
            const int w = int(rng() % (2 * maxWeight + 1)) - maxWeight;
            g.weights.push_back(k == 0 ? -1.0f : float(w));
            if (k > 0)
                g.pairs.emplace_back(top + k, top + k - 1);
        }
    }
    const uint32_t n = g.NodeCount();
    const uint32_t extra = rng() % (2 * n + 1);
    for (uint32_t i = 0; i < extra; ++i)
    {
        const uint32_t a = rng() % n, b = rng() % n;
        if (a != b)
            g.pairs.emplace_back(a, b);
    }
    return g;
}

} // namespace

// The first solve starts with flow along the columns: deep source capacity
// up into shallower sink capacity, the rest left where it came from.
TEST(SolverDifferential, ColumnsOfMixedCapacitiesMatchBoost)
{
    std::mt19937 rng(9001);
    for (int round = 0; round < 1500; ++round)
    {
        FlowGraph g = ColumnGraph(rng, 1 + int(rng() % 6), round < 500 ? 5 : 14, 1 + int(rng() % 9));
        CheckSolve(g, round % 2 == 0, "round " + std::to_string(round));
        if (HasFatalFailure())
            return;
    }
}

// Random weight changes on a solved graph, each followed by resolve: the flow
// and the cut equal those of a fresh solve of the current weights, and every
// node whose side changed is in the log, once.
TEST(SolverDifferential, IncrementalResolveMatchesFreshSolve)
{
    std::mt19937 rng(424242);
    for (int round = 0; round < IncrementalRounds(); ++round)
    {
        const uint32_t n = 2 + rng() % (round < 200 ? 10 : 50);
        FlowGraph g = LamivexTest::RandomFlowGraph(rng, n, rng() % (3 * n + 1), 1 + int(rng() % 10), 0.3);
        graph_eibfs_ultra solver(n);
        ASSERT_TRUE(LamivexTest::LoadFlowGraph(g, solver));
        solver.solve(true);
        std::vector<char> before = SinkSide(solver, n);
        const std::vector<float> original = g.weights;
        for (int step = 0; step < 8; ++step)
        {
            const std::string what = "round " + std::to_string(round) + " step " + std::to_string(step);
            const int changes = 1 + int(rng() % 3);
            for (int c = 0; c < changes; ++c)
            {
                const uint32_t v = rng() % n;
                float w;
                if (step % 4 == 3)
                    w = original[v]; // back to the start, flow may return to its first value
                else
                    w = float(int(rng() % 21) - 10);
                solver.change_terminal_weight(v, g.weights[v], w);
                g.weights[v] = w;
            }
            std::vector<uint32_t> log;
            const float flow = solver.resolve(&log);
            BglFlowGraph bgl(g);
            const double bk = bgl.BoykovKolmogorov();
            ASSERT_EQ(double(flow), bk) << what;
            const std::vector<char> after = SinkSide(solver, n);
            ASSERT_TRUE(LamivexTest::SourceSideClosed(g, after)) << what;
            ASSERT_EQ(LamivexTest::CutCapacity(g, after), bk) << what;
            ASSERT_EQ(after, bgl.SinkReachers()) << what;
            std::vector<uint32_t> sorted = log;
            std::sort(sorted.begin(), sorted.end());
            ASSERT_TRUE(std::adjacent_find(sorted.begin(), sorted.end()) == sorted.end()) << what;
            for (uint32_t v = 0; v < n; ++v)
            {
                if (before[v] != after[v])
                {
                    ASSERT_TRUE(std::binary_search(sorted.begin(), sorted.end(), v)) << what << " node " << v;
                }
            }
            for (uint32_t v = 0; v < n; ++v)
                ASSERT_FALSE(solver.get_node(v).flags & graph_eibfs_ultra::FLAG_LOGGED) << what;
            before = after;
        }
    }
}

namespace
{

// Applies new costs to column (s, c) of L through change_terminal_weight, as
// the optimizer does for a cost edit.
void ChangeColumn(LamivexTest::LayeredGraph& L, graph_eibfs_ultra& solver, int s, int c,
                  const std::vector<float>& newCost)
{
    float* cost = L.Cost(s, c);
    for (int k = 1; k < L.count[s]; ++k)
    {
        const uint32_t v = L.Node(s, c, k);
        const float w = L.Weight(s, k, newCost.data());
        solver.change_terminal_weight(v, L.Weight(s, k, cost), w);
        L.graph.weights[v] = w;
    }
    std::copy(newCost.begin(), newCost.end(), cost);
}

// Small OCT-like layered graphs: a solve, then nudge-like edits (one
// surface's costs lowered around a depth in a few neighbouring columns) and
// their undo, each re-solved incrementally and checked against BGL. With
// integer costs flows and cuts agree exactly; with float costs the cut
// capacities (summed in double from the weights) agree up to rounding.
void CheckLayeredNudges(bool integerCosts, unsigned seed, int rounds)
{
    std::mt19937 rng(seed);
    for (int round = 0; round < rounds; ++round)
    {
        LamivexTest::LayeredShape shape;
        shape.surfaces = 1 + int(rng() % 3);
        shape.sizeX = 2 + int(rng() % 7);
        shape.sizeZ = 1 + int(rng() % 5);
        shape.height = 8 + int(rng() % 20);
        shape.separation = 1 + int(rng() % 3);
        shape.smoothX = 1 + int(rng() % 3);
        shape.smoothZ = 1 + int(rng() % 3);
        shape.integerCosts = integerCosts;
        LamivexTest::LayeredGraph L = LamivexTest::MakeLayeredGraph(rng, shape);
        const std::string what = "round " + std::to_string(round);
        const uint32_t n = L.graph.NodeCount();
        graph_eibfs_ultra solver(n);
        ASSERT_TRUE(LamivexTest::LoadFlowGraph(L.graph, solver)) << what;
        // Odd rounds solve in excess mode first.
        const float first = solver.solve(round % 2 == 0);
        if (integerCosts)
        {
            ASSERT_EQ(double(first), BglFlowGraph(L.graph).BoykovKolmogorov()) << what;
        }

        for (int edit = 0; edit < 3; ++edit)
        {
            const int s = int(rng() % shape.surfaces);
            const int c0 = int(rng() % L.Columns());
            const int width = 1 + int(rng() % 4);
            const int depth = int(rng() % shape.height);
            const float strength = integerCosts ? 3.0f : 2.7f;
            std::vector<std::pair<int, std::vector<float>>> undo;
            for (int c = c0; c < std::min(L.Columns(), c0 + width); ++c)
            {
                std::vector<float> cost(L.Cost(s, c), L.Cost(s, c) + shape.height);
                undo.emplace_back(c, cost);
                for (int y = 0; y < shape.height; ++y)
                    cost[y] -= float(std::max(0, 6 - std::abs(y - depth))) * strength;
                ChangeColumn(L, solver, s, c, cost);
            }
            for (int phase = 0; phase < 2; ++phase)
            {
                const std::string step = what + " edit " + std::to_string(edit) + " phase " + std::to_string(phase);
                std::vector<uint32_t> log;
                const float flow = solver.resolve(&log);
                BglFlowGraph bgl(L.graph);
                const double bk = bgl.BoykovKolmogorov();
                const std::vector<char> side = SinkSide(solver, n);
                const double cut = LamivexTest::CutCapacity(L.graph, side);
                if (integerCosts)
                {
                    ASSERT_EQ(double(flow), bk) << step;
                    ASSERT_EQ(cut, bk) << step;
                    ASSERT_EQ(side, bgl.SinkReachers()) << step;
                }
                else
                {
                    const double bglCut = LamivexTest::CutCapacity(L.graph, bgl.SinkSide());
                    ASSERT_NEAR(cut, bglCut, 1e-4 * (1.0 + std::fabs(bglCut))) << step;
                }
                if (phase == 1)
                    break;
                for (auto it = undo.rbegin(); it != undo.rend(); ++it)
                    ChangeColumn(L, solver, s, it->first, it->second);
            }
        }
    }
}

} // namespace

TEST(SolverDifferential, LayeredGraphsWithNudgesAndUndo)
{
    CheckLayeredNudges(true, 31337, 60);
}

TEST(SolverDifferential, LayeredGraphsWithFloatCosts)
{
    CheckLayeredNudges(false, 4711, 40);
}
