/*
 * Builds small graph searches for the LQUORBISGraph adapter tests. Inputs owns the cost volumes
 * and the point array the graph writes to, and configure hands these and the constraints to a
 * graph. nudge changes some columns of one surface's cost and records them as an Edit; research
 * replays recorded edits through Research. NoisyGraph fills two noisy surfaces and three region
 * volumes and searches them. Every cost buffer is indexed with x fastest, then y, then z.
 */
#ifndef TESTS_GRAPHSEARCH_ADAPTERFIXTURE_H
#define TESTS_GRAPHSEARCH_ADAPTERFIXTURE_H

// Inputs of small graph searches for the adapter tests.

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "graphsearch/LQUORBISGraph.h"
#include "graphsearch/graph_eibfs_ultra.h"
#include "graphsearch/graph_optimizer.h"
#include "layercost/LCost.h"

namespace adapter_test
{

using Field = std::function<float(int x, int y, int z)>;
using Depth = std::function<int(int x, int z)>;

constexpr int kSurfaceSlots = 13;
constexpr int kRegionSlots = 14;
// The y given to every point before a search, so a point the graph did not write still shows -77.
constexpr int kUntouched = -77;

// The engine's side of one graph: cost arrays by global index and the point
// array the adapter writes into.
struct Inputs
{
    explicit Inputs(OCTLib::I3DPoint graphSize) : size(graphSize)
    {
        for (auto& p : surf)
            p = nullptr;
        for (auto& p : region)
            p = nullptr;
        // One point per surface slot and column, 13 * Z * X in all; for kNoisySize that is 13 * 5
        // * 9 = 585.
        points.resize(size_t(kSurfaceSlots) * size.z * size.x);
        // x and z hold i % 1000 and its negative, so each untouched point stays recognisable
        // beside the y sentinel.
        for (size_t i = 0; i < points.size(); ++i)
            points[i] = {int(i % 1000), kUntouched, -int(i % 1000)};
    }

    LCost* make(const Field& field)
    {
        // volumes owns every cost, so the raw pointers in surf and region stay valid while this
        // Inputs lives; a second fill adds new volumes without freeing the old.
        volumes.push_back(std::make_unique<LCost>());
        LCost* cost = volumes.back().get();
        cost->Create(size, {1.0f, 1.0f, 1.0f});
        for (int z = 0; z < size.z; ++z)
            for (int y = 0; y < size.y; ++y)
                for (int x = 0; x < size.x; ++x)
                    cost->Buffer()[x + size.x * (y + size.y * z)] = field(x, y, z);
        return cost;
    }

    float* column(LCost* cost, int x, int z)
    {
        // A deque never relocates its elements on push_back, so the data pointers returned earlier
        // stay valid.
        columns.push_back(std::vector<float>(size.y));
        for (int y = 0; y < size.y; ++y)
            columns.back()[y] = cost->Buffer()[x + size.x * (y + size.y * z)];
        return columns.back().data();
    }

    // Points are laid out surface-major, then z, then x; e.g. g = 1, x = 2, z = 3 on a 9-wide,
    // 5-deep grid reads point (1 * 5 + 3) * 9 + 2 = 74.
    int depth(int g, int x, int z) const { return points[(size_t(g) * size.z + z) * size.x + x].y; }

    OCTLib::I3DPoint size;
    LCost* surf[kSurfaceSlots];
    LCost* region[kRegionSlots];
    std::vector<OCTLib::I3DPoint> points;
    std::vector<std::unique_ptr<LCost>> volumes;
    std::deque<std::vector<float>> columns;
};

// Cost |y - f(x, z)| * weight: the surface wants to lie at depth f.
inline Field ramp(Depth f, float weight = 1.0f)
{
    // e.g. f = 10, y = 13 and weight 2 give 6; the cost is zero only at y = f.
    return [f, weight](int x, int y, int z) { return weight * std::fabs(float(y - f(x, z))); };
}

// Deterministic noise in [0, 1).
inline float noise(uint32_t seed, int x, int y, int z)
{
    uint32_t h = seed * 2654435761u ^ uint32_t(x) * 73856093u ^ uint32_t(y) * 19349663u ^ uint32_t(z) * 83492791u;
    h ^= h >> 13;
    h *= 0x5bd1e995u;
    h ^= h >> 15;
    // h % 100000 is at most 99999, so the result stays below 1.
    return float(h % 100000) / 100000.0f;
}

struct Constraints
{
    std::vector<int> smoothX, smoothZ, lo, up;
    std::vector<int> localSmoothX, localSmoothZ, localLo, localUp;
};

// Each surface gets the same values in the global and local sets; e.g. uniform(2, 2, 3, 14) gives
// smoothX {2, 2}, lo {3, 3} and up {14, 14}.
inline Constraints uniform(int surfaces, int smooth, int lo, int up)
{
    Constraints c;
    c.smoothX = c.smoothZ = c.localSmoothX = c.localSmoothZ = std::vector<int>(surfaces, smooth);
    c.lo = c.localLo = std::vector<int>(surfaces, lo);
    c.up = c.localUp = std::vector<int>(surfaces, up);
    return c;
}

inline void configure(LQUORBISGraph& graph, Inputs& in, LCOSTTYPE type, std::vector<int> surfaces,
               std::vector<int> regions, const Constraints& c, const unsigned char* mask = nullptr,
               int fx = 1, int fz = 1, int oz = 0)
{
    // Only ON_SURFACE passes surface costs alone; every other type also passes the region indices
    // and the region volumes.
    if (type == LCOSTTYPE_ON_SURFACE)
        graph.SetSurfCosts(surfaces, in.surf);
    else
        graph.SetSurfRegionCosts(type, surfaces, in.surf, regions, in.region);
    graph.SetConstraints(c.smoothX, c.smoothZ, c.lo, c.up);
    graph.SetLocalConstraints(mask, c.localSmoothX, c.localSmoothZ, c.localLo, c.localUp);
    graph.SetGraphDownFactors(fx, fz, oz);
}

inline std::vector<int> depths(const Inputs& in)
{
    std::vector<int> out(in.points.size());
    for (size_t i = 0; i < out.size(); ++i)
        out[i] = in.points[i].y;
    return out;
}

// One recorded edit: the costs of some columns of one surface before and after.
struct Edit
{
    LSEGMENTATION segmentation;
    int surface;
    std::vector<int> columns;
    std::vector<float*> oldCosts, newCosts;
};

// Lowers the costs of surface volume cost around depth target in the listed
// columns (k = x + X * z), as a nudge does, and records the edit.
inline Edit nudge(Inputs& in, LCost* cost, LSEGMENTATION segmentation, int surface,
           std::vector<int> columns, int target, float strength)
{
    Edit edit{segmentation, surface, columns, {}, {}};
    for (int k : columns)
    {
        // Column k is split back as x = k % X and z = k / X; the test's row x + 9 * 2 is z = 2.
        const int x = k % in.size.x, z = k / in.size.x;
        // The old column is copied before the buffer changes, and the new one after; swapping
        // these two steps would record the same costs twice.
        edit.oldCosts.push_back(in.column(cost, x, z));
        // The drop is strength * (1 - |y - target| / 3), clamped at zero: with strength 40 it is
        // 40 at the target, about 26.7 one step away, 13.3 two away and nothing from three on.
        for (int y = 0; y < in.size.y; ++y)
            cost->Buffer()[x + in.size.x * (y + in.size.y * z)] -=
                strength * std::max(0.0f, 1.0f - std::fabs(float(y - target)) / 3.0f);
        edit.newCosts.push_back(in.column(cost, x, z));
    }
    return edit;
}

inline int research(LQUORBISGraph& graph, Inputs& in, LSEGMENTATION segmentation,
             const std::vector<Edit>& edits, bool all, bool reverse = false)
{
    std::deque<LSEGMENTATION> segmentations;
    std::deque<int> surfaces;
    std::deque<std::vector<int>> columns;
    std::deque<std::vector<float*>> first, second;
    for (const Edit& e : edits)
    {
        segmentations.push_back(e.segmentation);
        surfaces.push_back(e.surface);
        columns.push_back(e.columns);
        // reverse swaps old and new costs, so the same edits can be replayed as an undo.
        first.push_back(reverse ? e.newCosts : e.oldCosts);
        second.push_back(reverse ? e.oldCosts : e.newCosts);
    }
    // One deque entry per edit in each argument, in the edits' order; all is passed to Research
    // unchanged.
    return graph.Research(segmentation, segmentations, surfaces, columns, first, second, all,
                          in.points.data());
}



// A graph of two surfaces with noisy costs and structure, so that the
// optimum is unique.
struct NoisyGraph
{
    NoisyGraph(LCOSTTYPE costType, int fx = 1, int fz = 1, const unsigned char* mask = nullptr)
        : type(costType), fx(fx), fz(fz), mask(mask)
    {
    }

    void fill(Inputs& in, std::vector<int> surfaces) const
    {
        // Surface surfaces[0] costs least near depth 7 + (x + z) % 3 and surfaces[1] near 15 + x %
        // 2, with up to 3 of noise added; surfaces needs at least two entries.
        in.surf[surfaces[0]] = in.make([](int x, int y, int z) {
            return std::fabs(float(y - 7 - (x + z) % 3)) + 3.0f * noise(1, x, y, z);
        });
        in.surf[surfaces[1]] = in.make([](int x, int y, int z) {
            return std::fabs(float(y - 15 - x % 2)) + 3.0f * noise(2, x, y, z);
        });
        // Region volumes 0 to 2 are filled whatever surfaces holds, and carry noise below 0.4.
        for (int r = 0; r < 3; ++r)
            in.region[r] = in.make([r](int x, int y, int z) { return 0.4f * noise(10 + r, x, y, z); });
    }

    int search(LQUORBISGraph& graph, Inputs& in, std::vector<int> surfaces) const
    {
        // Two surfaces with smoothness 2 and bounds 3 and 14; a mask makes the local set stricter
        // (smoothness 1, bounds {3, 5} and {14, 8}).
        Constraints c = uniform(2, 2, 3, 14);
        if (mask != nullptr)
        {
            c.localSmoothX = c.localSmoothZ = {1, 1};
            c.localLo = {3, 5};
            c.localUp = {14, 8};
        }
        // Regions {0, 1, 2} match the three volumes fill makes; the return is Search's status.
        configure(graph, in, type, surfaces, {0, 1, 2}, c, mask, fx, fz, oz);
        return graph.Search(in.points.data());
    }

    LCOSTTYPE type;
    int fx, fz;
    const unsigned char* mask; // with a mask, the local constraints differ from the global ones
    int oz = 0;                // the grid's origin B-scan
};

// Depths of 26 leave room below the two preferred depths of about 7 to 9 and 15 to 16.
inline const OCTLib::I3DPoint kNoisySize = {9, 26, 5};


} // namespace adapter_test


#endif
