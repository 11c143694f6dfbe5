// Solver benchmark: OCT-like layered graphs (surfaces of node columns,
// smoothness arcs between neighbouring columns, separation arcs between
// neighbouring surfaces, arcs in the order the optimizer stores them), solved
// by graph_eibfs_ultra and by BGL's Boykov-Kolmogorov on the identical graph.
// Prints nodes, arcs, both times (construction apart), their ratio and our
// bytes per node. Exit status 1 when the two cuts disagree.
//
//   solver_bench             every size (about 1 to 20 million nodes)
//   solver_bench --smallest  the smallest size only (the CTest check)
//   solver_bench --no-bgl    our solver only
//   solver_bench --integer   integer costs (float sums exact)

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
        LamivexTest::LayeredShape shape;
        shape.surfaces = size.surfaces;
        shape.sizeX = size.sizeX;
        shape.sizeZ = size.sizeZ;
        shape.height = size.height;
        shape.integerCosts = gIntegerCosts;
        const FlowGraph g = LamivexTest::MakeLayeredGraph(rng, shape).graph;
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
