// Optimizer benchmark on layered retina-like graphs: set-up with BuildGraph,
// the first solve, then a nudge-like change (costs of one surface lowered in
// about 100 neighbouring columns) with UpdateColumnCost + Resolve, and its
// undo. Usage: optimizer_bench [5m] [20m] [--verify]
// --verify also solves the nudged costs afresh and compares the surfaces;
// the exit status is 1 when the incremental path disagrees.

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "graphsearch/graph_optimizer.h"

using QUORBIS::graph_optimizer;
using Clock = std::chrono::steady_clock;

namespace
{

double seconds(Clock::time_point a, Clock::time_point b)
{
    return std::chrono::duration<double>(b - a).count();
}

struct Layout
{
    const char* name;
    int X, Y, Z;
};

const int kSurfaces = 3;

// Deterministic integer mixing: the same index always gives the same noise, so a second graph
// built with --verify gets the very same costs.
uint32_t hash(uint32_t a)
{
    a ^= a >> 16;
    a *= 0x7feb352dU;
    a ^= a >> 15;
    a *= 0x846ca68bU;
    a ^= a >> 16;
    return a;
}

// Cost of surface s at depth y of A-scan (x, z): distance to a wavy layer,
// clipped, plus noise.
void columnCosts(const Layout& l, int s, int x, int z, std::vector<float>& out)
{
    const double fx = double(x) / l.X;
    const double fz = double(z) / l.Z;
    // The layer of surface s lies near Y * (0.25 + 0.2 s): for Y = 160 and s = 1 that is 72, moved
    // by up to 8 by the sine in x and 6 by the cosine in z.
    const double base = l.Y * (0.25 + 0.2 * s) + 8.0 * std::sin(6.0 * fx + 1.0 * s) + 6.0 * std::cos(4.0 * fz);
    out.resize(size_t(l.Y));
    for (int y = 0; y < l.Y; ++y)
    {
        const double d = std::fabs(y - base);
        // Each (s, z, x, y) has its own index; for the 20m layout the largest is about 23.6
        // million.
        const uint32_t h = hash(uint32_t(((s * l.Z + z) * l.X + x) * l.Y + y));
        // Cost is the distance to the layer, capped at 24, plus noise from 0 to 3.996, so it is
        // lowest near the layer.
        out[y] = float(std::min(d, 24.0) + double(h % 1000) / 250.0);
    }
}

struct Graph
{
    std::unique_ptr<graph_optimizer> opt;
    std::vector<std::vector<int>> results;
};

// Constraints, smoothness of every neighbouring pair and the costs, as the
// adapter gives them; BuildGraph is left to the caller.
bool setUp(const Layout& l, Graph& g, const std::vector<std::pair<int, std::vector<float>>>* override = nullptr,
           int overrideSurface = -1)
{
    // Returns false, with nothing else set, when the optimizer has no solver.
    g.opt = std::make_unique<graph_optimizer>(kSurfaces, l.X, l.Y, l.Z, 1, -1);
    graph_optimizer& o = *g.opt;
    o.SetConstraints({2, 2, 2}, {3, 3, 3}, {-1, 12, 12}, {-1, 70, 70});
    if (!o.solver)
        return false;
    for (int s = 0; s < kSurfaces; ++s)
    {
        // Columns are numbered c = x + z * X; neighbours along x get smoothness 2, along z 3.
        for (int z = 0; z < l.Z; ++z)
            for (int x = 0; x + 1 < l.X; ++x)
                o.SetSmoothness(s, x + z * l.X, x + 1 + z * l.X, 2);
        for (int z = 0; z + 1 < l.Z; ++z)
            for (int x = 0; x < l.X; ++x)
                o.SetSmoothness(s, x + z * l.X, x + (z + 1) * l.X, 3);
    }
    std::vector<float> costs;
    size_t next = 0;
    for (int s = 0; s < kSurfaces; ++s)
        for (int z = 0; z < l.Z; ++z)
            for (int x = 0; x < l.X; ++x)
            {
                const int c = x + z * l.X;
                // The override list is consumed with one cursor in this loop's order (z outer, x
                // inner), so it must be sorted by column; an entry out of that order is never
                // used.
                if (override && s == overrideSurface && next < override->size() && (*override)[next].first == c)
                {
                    o.SetColumnCost(s, c, (*override)[next].second.data());
                    ++next;
                    continue;
                }
                columnCosts(l, s, x, z, costs);
                o.SetColumnCost(s, c, costs.data());
            }
    return true;
}

void readResults(Graph& g)
{
    // One vector of columnNum depths per surface, refilled from the optimizer each time.
    g.results.assign(kSurfaces, std::vector<int>(size_t(g.opt->columnNum)));
    for (int s = 0; s < kSurfaces; ++s)
        g.opt->GetResult(s, g.results[s].data());
}

int run(const Layout& l, bool verify)
{
    std::printf("%s: %d x %d x %d, %d surfaces\n", l.name, l.X, l.Y, l.Z, kSurfaces);
    Graph g;
    const auto t0 = Clock::now();
    const bool ready = setUp(l, g);
    const auto tb = Clock::now();
    if (!ready || !g.opt->BuildGraph())
    {
        std::printf("  build failed\n");
        return 1;
    }
    const auto t1 = Clock::now();
    const float flow = g.opt->solver->solve(true);
    const auto t2 = Clock::now();
    readResults(g);
    const double buildTime = seconds(t0, t1);
    const double solveTime = seconds(t1, t2);
    std::printf("  nodes %u, arcs %u, flow %.1f\n", g.opt->solver->get_node_num(), g.opt->solver->get_edge_num(),
                flow);
    std::printf("  set-up               %8.3f s\n", seconds(t0, tb));
    std::printf("  BuildGraph           %8.3f s\n", seconds(tb, t1));
    std::printf("  set-up + BuildGraph  %8.3f s  (%.2f x first solve)\n", buildTime, buildTime / solveTime);
    std::printf("  first solve          %8.3f s\n", solveTime);
    // Kept as the reference the undo must restore.
    const std::vector<std::vector<int>> first = g.results;

    // Nudge: surface 1 drawn 8 rows down in a 10 x 10 patch of columns.
    const int s = 1;
    std::vector<std::pair<int, std::vector<float>>> before, after;
    std::vector<float> costs;
    // A 10 x 10 patch centred on the grid, 100 columns; for 5m that is x 59 to 68 and z 43 to 52.
    for (int z = l.Z / 2 - 5; z < l.Z / 2 + 5; ++z)
        for (int x = l.X / 2 - 5; x < l.X / 2 + 5; ++x)
        {
            const int c = x + z * l.X;
            columnCosts(l, s, x, z, costs);
            std::vector<float> nudged = costs;
            // The dip is centred relative to the depth of the first solve at that column.
            const double target = first[s][c] - 1 + 8;
            for (int y = 0; y < l.Y; ++y)
                nudged[y] -= float(30.0 * std::exp(-(y - target) * (y - target) / 18.0));
            before.emplace_back(c, costs);
            after.emplace_back(c, nudged);
        }
    std::vector<std::vector<int>> changed, results;
    const auto t3 = Clock::now();
    // Each update gets the old and the new costs; Resolve then fills changed per surface.
    for (size_t i = 0; i < before.size(); ++i)
        g.opt->UpdateColumnCost(s, before[i].first, before[i].second.data(), after[i].second.data());
    g.opt->Resolve(changed, results);
    const auto t4 = Clock::now();
    size_t changedNudge = 0;
    for (const auto& list : changed)
        changedNudge += list.size();
    readResults(g);
    const std::vector<std::vector<int>> nudged = g.results;

    const auto t5 = Clock::now();
    // The undo is the same update with old and new swapped.
    for (size_t i = 0; i < before.size(); ++i)
        g.opt->UpdateColumnCost(s, before[i].first, after[i].second.data(), before[i].second.data());
    g.opt->Resolve(changed, results);
    const auto t6 = Clock::now();
    size_t changedUndo = 0;
    for (const auto& list : changed)
        changedUndo += list.size();
    readResults(g);
    const double nudgeTime = seconds(t3, t4);
    const double undoTime = seconds(t5, t6);
    std::printf("  nudge (%zu columns)  %8.4f s  (%.3f%% of first solve), %zu columns changed\n", before.size(),
                nudgeTime, 100.0 * nudgeTime / solveTime, changedNudge);
    std::printf("  undo                 %8.4f s  (%.3f%% of first solve), %zu columns changed\n", undoTime,
                100.0 * undoTime / solveTime, changedUndo);
    int status = 0;
    const bool restored = g.results == first;
    std::printf("  undo restores the first surfaces: %s\n", restored ? "yes" : "NO");
    // The run fails when the undo does not give back the first surfaces or when the nudge changed
    // no column.
    if (!restored || changedNudge == 0)
        status = 1;
    if (verify)
    {
        Graph fresh;
        // With --verify, a second graph is built with the nudged costs in place and solved from
        // scratch; its surfaces must equal those of the incremental path.
        if (!setUp(l, fresh, &after, s) || !fresh.opt->BuildGraph())
            return 1;
        fresh.opt->solver->solve(true);
        readResults(fresh);
        const bool same = fresh.results == nudged;
        std::printf("  nudged surfaces equal a fresh solve: %s\n", same ? "yes" : "NO");
        if (!same)
            status = 1;
    }
    return status;
}

} // namespace

int main(int argc, char** argv)
{
    const Layout small{"5m", 128, 160, 96};
    const Layout large{"20m", 256, 160, 192};
    std::vector<Layout> layouts;
    bool verify = false;
    for (int i = 1; i < argc; ++i)
    {
        if (std::strcmp(argv[i], "--verify") == 0)
            verify = true;
        else if (std::strcmp(argv[i], small.name) == 0)
            layouts.push_back(small);
        else if (std::strcmp(argv[i], large.name) == 0)
            layouts.push_back(large);
        else
        {
            std::fprintf(stderr, "usage: optimizer_bench [5m] [20m] [--verify]\n");
            return 2;
        }
    }
    // With no layout named, both are run.
    if (layouts.empty())
        layouts = {small, large};
    int status = 0;
    for (const Layout& l : layouts)
        status |= run(l, verify);
    return status;
}
