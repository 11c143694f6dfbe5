// Solver benchmark: OCT-like layered graphs (surfaces of node columns,
// smoothness arcs between neighbouring columns, separation arcs between
// neighbouring surfaces, arcs in the order the optimizer stores them), solved
// by graph_eibfs_ultra and by BGL's Boykov-Kolmogorov on the identical graph.
// Prints nodes, arcs, both times (construction apart), their ratio and our
// bytes per node; then a nudge-like edit of about 100 columns and its undo,
// each re-solved incrementally (times, nudge / first solve, nodes logged).
// Exit status 1 when the cuts of the two solvers disagree, or when the cut
// after the undo differs from the first.
//
//   solver_bench             every size (about 1 to 20 million nodes)
//   solver_bench --smallest  the smallest size only (the CTest check)
//   solver_bench --no-bgl    our solver only
//   solver_bench --integer   integer costs (float sums exact)

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <random>
#include <vector>

#include "graphsearch/graph_eibfs_ultra.h"
#include "tests/support/MaxFlowHarness.h"

using LamivexTest::FlowGraph;

namespace
{

struct Size
{
    int surfaces, sizeX, sizeZ, height;
};

bool gIntegerCosts = false;

const Size kSizes[] = {
    {3, 60, 60, 100},   // ~1 M nodes
    {3, 100, 100, 180}, // ~5 M
    {4, 130, 130, 160}, // ~10 M
    {3, 170, 170, 240}, // ~20 M
};

double Seconds(std::chrono::steady_clock::time_point a, std::chrono::steady_clock::time_point b)
{
    return std::chrono::duration<double>(b - a).count();
}

struct Nudge
{
    double nudge = 0, undo = 0;
    size_t logged = 0;
};

void SetColumn(LamivexTest::LayeredGraph& L, QUORBIS::graph_eibfs_ultra& solver, int s, int c,
               const std::vector<float>& cost)
{
    const float* old = L.Cost(s, c);
    for (int k = 1; k < L.count[s]; ++k)
        solver.change_terminal_weight(L.Node(s, c, k), L.Weight(s, k, old), L.Weight(s, k, cost.data()));
    std::copy(cost.begin(), cost.end(), L.Cost(s, c));
}

// A nudge-like edit: the costs of one surface lowered around a depth 8 below
// its current result in a block of about 100 neighbouring columns, re-solved;
// then the exact undo, re-solved.
Nudge NudgeAndUndo(LamivexTest::LayeredGraph& L, QUORBIS::graph_eibfs_ultra& solver)
{
    const LamivexTest::LayeredShape& shape = L.shape;
    const int s = std::min(1, shape.surfaces - 1);
    const int wx = std::min(shape.sizeX, 25), wz = std::min(shape.sizeZ, 4);
    const int x0 = (shape.sizeX - wx) / 2, z0 = (shape.sizeZ - wz) / 2;
    std::vector<int> columns;
    for (int z = z0; z < z0 + wz; ++z)
        for (int x = x0; x < x0 + wx; ++x)
            columns.push_back(x + z * shape.sizeX);
    std::vector<std::vector<float>> before, after;
    for (int c : columns)
    {
        int k = 0;
        while (k < L.count[s] && !solver.is_in_sink_tree(L.Node(s, c, k)))
            ++k;
        const int target = L.offset[s] + k - 1 + 8;
        std::vector<float> cost(L.Cost(s, c), L.Cost(s, c) + shape.height);
        before.push_back(cost);
        for (int y = 0; y < shape.height; ++y)
            cost[y] -= 40.0f * std::max(0.0f, 1.0f - std::fabs(float(y - target)) / 6.0f);
        after.push_back(cost);
    }
    Nudge result;
    std::vector<uint32_t> log;
    for (size_t i = 0; i < columns.size(); ++i)
        SetColumn(L, solver, s, columns[i], after[i]);
    auto t0 = std::chrono::steady_clock::now();
    solver.resolve(&log);
    auto t1 = std::chrono::steady_clock::now();
    result.logged = log.size();
    for (size_t i = 0; i < columns.size(); ++i)
        SetColumn(L, solver, s, columns[i], before[i]);
    auto t2 = std::chrono::steady_clock::now();
    solver.resolve(&log);
    auto t3 = std::chrono::steady_clock::now();
    result.nudge = Seconds(t0, t1);
    result.undo = Seconds(t2, t3);
    return result;
}

} // namespace

int main(int argc, char** argv)
{
    bool smallest = false, bgl = true;
    for (int i = 1; i < argc; ++i)
    {
        if (!std::strcmp(argv[i], "--smallest"))
            smallest = true;
        else if (!std::strcmp(argv[i], "--no-bgl"))
            bgl = false;
        else if (!std::strcmp(argv[i], "--integer"))
            gIntegerCosts = true;
    }
    std::printf("%10s %11s %10s %10s %10s %10s %12s %8s %9s %9s %9s %8s %8s\n", "nodes", "arcs", "build s",
                "solve s", "bgl build", "bgl solve", "cut", "ratio", "bytes/nd", "nudge s", "undo s", "nudge", "logged");
    int status = 0;
    std::mt19937 rng(2026);
    for (const Size& size : kSizes)
    {
        LamivexTest::LayeredShape shape;
        shape.surfaces = size.surfaces;
        shape.sizeX = size.sizeX;
        shape.sizeZ = size.sizeZ;
        shape.height = size.height;
        shape.integerCosts = gIntegerCosts;
        LamivexTest::LayeredGraph L = LamivexTest::MakeLayeredGraph(rng, shape);
        const FlowGraph& g = L.graph;
        const auto t0 = std::chrono::steady_clock::now();
        auto* solver = new QUORBIS::graph_eibfs_ultra(g.NodeCount());
        if (!LamivexTest::LoadFlowGraph(g, *solver))
        {
            std::printf("graph refused\n");
            return 1;
        }
        const auto t1 = std::chrono::steady_clock::now();
        const float flow = solver->solve(true);
        const auto t2 = std::chrono::steady_clock::now();
        const double bytes = double(solver->memory_bytes()) / g.NodeCount();
        const size_t arcs = solver->get_edge_num();
        std::vector<char> side(g.NodeCount());
        for (uint32_t v = 0; v < g.NodeCount(); ++v)
            side[v] = solver->is_in_sink_tree(v);
        const Nudge nudge = NudgeAndUndo(L, *solver);
        const double cut = LamivexTest::CutCapacity(g, side);
        for (uint32_t v = 0; v < g.NodeCount(); ++v)
            side[v] = solver->is_in_sink_tree(v);
        delete solver;
        const double undoCut = LamivexTest::CutCapacity(g, side);
        if (!(std::fabs(undoCut - cut) <= 1e-6 * std::fabs(cut)))
        {
            std::printf("UNDO CUT MISMATCH: first %.9g, after undo %.9g\n", cut, undoCut);
            status = 1;
        }

        double bglBuild = 0, bglSolve = 0, bglFlow = 0;
        if (bgl)
        {
            const auto b0 = std::chrono::steady_clock::now();
            auto* graph = new LamivexTest::BglFlowGraph(g);
            const auto b1 = std::chrono::steady_clock::now();
            bglFlow = graph->BoykovKolmogorov();
            const auto b2 = std::chrono::steady_clock::now();
            const double bglCut = LamivexTest::CutCapacity(g, graph->SinkSide());
            delete graph;
            bglBuild = Seconds(b0, b1);
            bglSolve = Seconds(b1, b2);
            // Float flows drift over millions of augmentations; the cuts,
            // summed in double from the weights, must agree.
            if (!(std::fabs(bglCut - cut) <= 1e-6 * std::fabs(bglCut)))
            {
                std::printf("CUT MISMATCH: ours %.9g, BGL %.9g (flows %.6g, %.6g)\n", cut, bglCut, double(flow),
                            bglFlow);
                status = 1;
            }
        }
        const double solve = Seconds(t1, t2);
        std::printf("%10u %11zu %10.3f %10.3f %10.3f %10.3f %12.9g %8.4f %9.1f %9.5f %9.5f %7.3f%% %8zu\n",
                    g.NodeCount(), arcs, Seconds(t0, t1), solve, bglBuild, bglSolve, cut,
                    bgl ? solve / bglSolve : 0.0, bytes, nudge.nudge, nudge.undo, 100.0 * nudge.nudge / solve,
                    nudge.logged);
        std::fflush(stdout);
        if (smallest)
            break;
    }
    return status;
}
