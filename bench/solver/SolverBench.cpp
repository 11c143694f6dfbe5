// Solver benchmark: OCT-like layered graphs (surfaces of node columns,
// smoothness arcs between neighbouring columns, separation arcs between
// neighbouring surfaces, arcs in the order the optimizer stores them), solved
// by graph_eibfs_ultra and by BGL's Boykov-Kolmogorov on the identical graph.
// Prints nodes, arcs, both times (construction apart), their ratio and our
// bytes per node. Exit status 1 when the two flows disagree.
//
//   solver_bench             every size (about 1 to 20 million nodes)
//   solver_bench --smallest  the smallest size only (the CTest check)
//   solver_bench --no-bgl    our solver only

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

// Layered graph of the optimizer's shape: per surface, columns of n nodes
// (minimum separation 4 between neighbouring surfaces, no upper bound; the top
// and bottom 4 depths per linked surface removed), intra-column arcs,
// smoothness 2 along x and 3 along z, separation arcs. Costs: distance to a
// smooth random surface plus noise, as cost differences on the nodes.
bool gIntegerCosts = false;

FlowGraph LayeredGraph(const Size& size, std::mt19937& rng)
{
    const int S = size.surfaces, X = size.sizeX, Z = size.sizeZ, H = size.height;
    const int columns = X * Z;
    const int lo = 4;
    std::vector<int> offset(S), count(S);
    for (int s = 0; s < S; ++s)
    {
        offset[s] = s * lo;
        count[s] = H - (S - 1) * lo;
    }
    std::vector<uint32_t> base(S);
    uint64_t total = 0;
    for (int s = 0; s < S; ++s)
    {
        base[s] = uint32_t(total);
        total += uint64_t(columns) * count[s];
    }
    FlowGraph g;
    g.weights.assign(total, 0.0f);
    auto node = [&](int s, int c, int k) { return base[s] + uint32_t(c) * count[s] + uint32_t(k); };

    std::normal_distribution<float> noise(0.0f, 3.0f);
    std::vector<float> cost(H);
    for (int s = 0; s < S; ++s)
    {
        const double phase = std::uniform_real_distribution<double>(0, 6.28)(rng);
        for (int z = 0; z < Z; ++z)
            for (int x = 0; x < X; ++x)
            {
                const int c = x + z * X;
                const double depth = H * (0.25 + 0.2 * s) + 8.0 * std::sin(0.05 * x + phase) +
                                     6.0 * std::cos(0.07 * z + 0.5 * phase);
                for (int y = 0; y < H; ++y)
                {
                    cost[y] = float(std::fabs(y - depth)) + noise(rng);
                    if (gIntegerCosts)
                        cost[y] = std::round(cost[y]);
                }
                const int o = offset[s];
                g.weights[node(s, c, 0)] = -1.0f;
                for (int k = 1; k < count[s]; ++k)
                    g.weights[node(s, c, k)] = cost[o + k] - cost[o + k - 1];
            }
    }

    g.pairs.reserve(size_t(total) * 13 / 2);
    // Inside columns.
    for (int s = 0; s < S; ++s)
        for (int c = 0; c < columns; ++c)
            for (int k = 0; k + 1 < count[s]; ++k)
                g.pairs.emplace_back(node(s, c, k + 1), node(s, c, k));
    // Smoothness, pairs in ascending order of (smaller, larger) column.
    for (int s = 0; s < S; ++s)
        for (int c = 0; c < columns; ++c)
        {
            const int x = c % X, z = c / X;
            for (int dir = 0; dir < 2; ++dir)
            {
                if ((dir == 0 && x + 1 >= X) || (dir == 1 && z + 1 >= Z))
                    continue;
                const int q = dir == 0 ? c + 1 : c + X;
                const int delta = dir == 0 ? 2 : 3;
                const int n = count[s];
                g.pairs.emplace_back(node(s, c, 0), node(s, q, 0));
                g.pairs.emplace_back(node(s, q, 0), node(s, c, 0));
                for (int i = 0; i < n; ++i)
                    if (i - delta >= 0)
                        g.pairs.emplace_back(node(s, c, i), node(s, q, i - delta));
                for (int i = 0; i < n; ++i)
                    if (i - delta >= 0)
                        g.pairs.emplace_back(node(s, q, i), node(s, c, i - delta));
            }
        }
    // Separation.
    for (int s = 1; s < S; ++s)
        for (int c = 0; c < columns; ++c)
        {
            g.pairs.emplace_back(node(s, c, 0), node(s - 1, c, 0));
            for (int i = 0; i < count[s - 1]; ++i)
                g.pairs.emplace_back(node(s - 1, c, i), node(s, c, i));
        }
    return g;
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
    std::printf("%10s %11s %10s %10s %10s %10s %12s %8s %9s\n", "nodes", "arcs", "build s", "solve s", "bgl build",
                "bgl solve", "cut", "ratio", "bytes/nd");
    int status = 0;
    std::mt19937 rng(2026);
    for (const Size& size : kSizes)
    {
        FlowGraph g = LayeredGraph(size, rng);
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
        delete solver;
        const double cut = LamivexTest::CutCapacity(g, side);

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
        std::printf("%10u %11zu %10.3f %10.3f %10.3f %10.3f %12.9g %8.4f %9.1f\n", g.NodeCount(), arcs,
                    Seconds(t0, t1), solve, bglBuild, bglSolve, cut, bgl ? solve / bglSolve : 0.0, bytes);
        std::fflush(stdout);
        if (smallest)
            break;
    }
    return status;
}
