/*
 * Builds small, deterministic segmentation engines for the edit tests and offers helpers to
 * inspect them. Each surface gets a synthetic cost volume with one clear low row, and one shared
 * graph setup is applied to each graph. SearchedEngine fills the pre step on a volume down-sampled
 * in Y and the final step on two flattened bands. When asked, it searches those graphs and maps
 * the depths back to the full-resolution surfaces. FreshSearch, StepCosts, PointsOf and Depth read
 * the engine back, all with the surface layout (g * Z + z) * X + x.
 */
#include "tests/layerseg/EditFixture.h"

#include <cmath>
#include <cstdint>

namespace
{

using OCTLib::I3DPoint;
using OCTLib::I3DPointf;

float Noise(int x, int y, int z, int s)
{
    // Hashes the coordinates and the seed so the same column and surface always get the same
    // jitter, which keeps runs repeatable.
    uint32_t h = uint32_t(x) * 73856093u ^ uint32_t(y) * 19349663u ^ uint32_t(z) * 83492791u ^
                 uint32_t(s) * 2654435761u;
    h ^= h >> 13;
    h *= 0x5bd1e995u;
    h ^= h >> 15;
    // Gives 0 to 0.999 in steps of 0.001, so the noise term below adds at most about 0.02.
    return float(h % 1000) / 1000.0f;
}

// Cost of surface g: lowest on its row, growing with the distance.
void FillCost(LCost* cost, I3DPoint size, I3DPointf voxel, int g, int row)
{
    // The lowest cost sits at row for x 0 to 4, at row + 1 for x 5 to 9, and so on. The noise
    // stays below the 0.1 step per row, so that row stays the clear minimum.
    cost->Create(size, voxel);
    for (int z = 0; z < size.z; ++z)
        for (int y = 0; y < size.y; ++y)
            for (int x = 0; x < size.x; ++x)
                cost->Buffer()[x + size_t(size.x) * (y + size_t(size.y) * z)] =
                    0.1f * float(std::abs(y - row - (x / 5) % 2)) + 0.02f * Noise(x, y, z, g);
}

void SetUpGraph(LQUORBISGraph* graph, const std::vector<int>& surfaces, LCost** costs, int fx,
                int fz, int oz = 0)
{
    const size_t n = surfaces.size();
    graph->SetSurfCosts(surfaces, costs);
    // Each surface gets smoothness 2, a separation of at least 1 and -1 for the maximum, both
    // globally and locally.
    const std::vector<int> smooth(n, 2), minSeps(n, 1), maxSeps(n, -1);
    graph->SetConstraints(smooth, smooth, minSeps, maxSeps);
    graph->SetLocalConstraints(nullptr, smooth, smooth, minSeps, maxSeps);
    graph->SetGraphDownFactors(fx, fz, oz);
}

} // namespace

bool SearchedEngine(LOCTLayerSegVOQ& e, const EditFixtureParams& p)
{
    const I3DPointf voxel{0.01f, 0.004f, 0.05f};
    const int X = p.size.x, Y = p.size.y, Z = p.size.z, f = p.depthFactor;
    e.origSize = p.size;
    e.origVoxelSize = voxel;
    e.CreateSurfaceSet(e.origSurfaces, e.origSize, voxel);
    e.CreateSurfaceSet(e.origSmoothSurfaces, e.origSize, voxel);

    // Pre step on the down-sampled volume.
    e.downFactorY = f;
    // With the default 64 rows and f = 4, this gives 16 down rows, so the rows 3, 7, 9 and 12
    // below are used as they stand.
    e.downSize = {X, Y / f, Z};
    e.downVoxelSize = {voxel.x, voxel.y * float(f), voxel.z};
    e.CreateSurfaceSet(e.downSurfaces, e.downSize, e.downVoxelSize);
    e.preSurfaceIndices = {0, 6, 8, 11};
    const int preRows[4] = {3, 7, 9, 12};
    for (int i = 0; i < 4; ++i)
        FillCost(e.downCosts[e.preSurfaceIndices[i]], e.downSize, e.downVoxelSize,
                 e.preSurfaceIndices[i], preRows[i] * e.downSize.y / 16);
    e.preNudgeMarginX = 0.02f;
    e.preNudgeMarginY = 0.015f;
    e.preNudgeMarginZ = 0.05f;
    e.preNudgeDepth = 1.0f;
    e.preNudgeDepthRatio = 0.8f;
    SetUpGraph(e.preGraph, e.preSurfaceIndices, e.downCosts, p.graphFactorX, p.graphFactorZ);
    if (p.searchPre)
    {
        if (e.preGraph->Search(e.downSurfaces->points) != 0)
            return false;
        for (int g : e.preSurfaceIndices)
            for (int z = 0; z < Z; ++z)
                for (int x = 0; x < X; ++x)
                {
                    // Down row d covers full rows f * d to f * (d + 1) - 1. With f = 4, d = 3 maps
                    // to row 15, the last of its block. A -1 depth stays -1.
                    const int d = Depth(e.downSurfaces, g, x, z);
                    e.origSurfaces->points[(size_t(g) * Z + z) * X + x].y =
                        d == -1 ? -1 : f * (d + 1) - 1;
                }
    }

    // Final step: REF a little tilted, the flattening row 3 Y / 5, two bands.
    const int R = 3 * Y / 5;
    e.flatSize = e.origSize;
    e.flatVoxelSize = voxel;
    e.CreateSurfaceSet(e.flatSurfaces, e.origSize, voxel);
    for (int z = 0; z < Z; ++z)
        for (int x = 0; x < X; ++x)
        {
            // The reference surface 12 must be written before the band mapping below, because that
            // mapping reads it. Its tilt is +4 + x % 3 - z rows, while the flattened set keeps it
            // on row R.
            e.origSurfaces->points[(size_t(12) * Z + z) * X + x].y = R + 4 + x % 3 - z;
            e.flatSurfaces->points[(size_t(12) * Z + z) * X + x].y = R;
        }
    e.bandTops[0] = Y / 8;
    e.bandTops[1] = Y / 8 + Y / 4;
    e.bandSizes[0] = {X, Y * 3 / 8, Z};
    e.bandSizes[1] = {X, Y * 5 / 16, Z};
    for (int b = 0; b < 2; ++b)
    {
        e.bandVoxelSizes[b] = voxel;
        e.CreateSurfaceSet(e.bandSurfaces[b], e.bandSizes[b], voxel);
        e.finalSurfaceIndices[b].clear();
        for (int i = 0; i < 6; ++i)
        {
            const int g = 6 * b + i;
            e.finalSurfaceIndices[b].push_back(g);
            // For band 0 with 64 rows, the size is 24 and the low rows are 2, 5, 8, 12, 15 and 18.
            FillCost(e.bandCosts[g], e.bandSizes[b], voxel, g, 2 + i * (e.bandSizes[b].y - 4) / 6);
        }
        e.finalNudgeMarginX[b] = 0.02f;
        e.finalNudgeMarginY[b] = 0.008f;
        e.finalNudgeMarginZ[b] = 0.05f;
        e.finalNudgeDepth[b] = 1.0f;
        e.finalNudgeDepthRatio[b] = 0.8f;
        // Only band 0, which is band 2, gets the requested grid origin.
        e.bandGridOriginZ[b] = b == 0 ? p.band2OriginZ : 0;
        SetUpGraph(e.finalGraphs[b], e.finalSurfaceIndices[b], e.bandCosts, p.graphFactorX,
                   p.graphFactorZ, e.bandGridOriginZ[b]);
        if (p.searchFinal)
        {
            if (e.finalGraphs[b]->Search(e.bandSurfaces[b]->points) != 0)
                return false;
            for (int g : e.finalSurfaceIndices[b])
                for (int z = 0; z < Z; ++z)
                    for (int x = 0; x < X; ++x)
                        e.origSurfaces->points[(size_t(g) * Z + z) * X + x].y =
                            Depth(e.origSurfaces, 12, x, z) + Depth(e.bandSurfaces[b], g, x, z) +
                            e.bandTops[b] - R;
        }
    }
    return true;
}

std::vector<OCTLib::I3DPoint> FreshSearch(LOCTLayerSegVOQ& e, LSEGMENTATION segmentation)
{
    const bool pre = segmentation == LSEGMENTATION_PRE;
    // The two band arrays are indexed by segmentation - 2.
    LQUORBISGraph* old = pre ? e.preGraph : e.finalGraphs[segmentation - 2];
    OCTLib::ISurfaces* set = pre ? e.downSurfaces : e.bandSurfaces[segmentation - 2];
    LQUORBISGraph graph;
    SetUpGraph(&graph, old->surfaceIndices, old->surfaceCosts, old->downFactorX,
               old->downFactorZ);
    // The search writes into a copy, so the engine's own surfaces stay untouched. A failed search
    // returns an empty vector.
    std::vector<OCTLib::I3DPoint> points = PointsOf(set);
    if (graph.Search(points.data()) != 0)
        points.clear();
    return points;
}

std::vector<float> StepCosts(const LOCTLayerSegVOQ& e, bool finalStep)
{
    std::vector<float> all;
    const int count = finalStep ? LOCTLayerSegVOQ::bandCostCount : LOCTLayerSegVOQ::costSurfaceCount;
    for (int i = 0; i < count; ++i)
    {
        const LCost* cost = finalStep ? e.bandCosts[i] : e.downCosts[i];
        // Slots without a created volume are skipped, so the result depends only on the volumes
        // that exist.
        if (!cost->isCreated)
            continue;
        const size_t n = size_t(cost->size.x) * cost->size.y * cost->size.z;
        all.insert(all.end(), cost->Buffer(), cost->Buffer() + n);
    }
    return all;
}

std::vector<OCTLib::I3DPoint> PointsOf(const OCTLib::ISurfaces* set)
{
    const size_t n = size_t(set->surfaceNum) * set->surfaceSizeX * set->surfaceSizeZ;
    return std::vector<OCTLib::I3DPoint>(set->points, set->points + n);
}

int Depth(const OCTLib::ISurfaces* set, int g, int x, int z)
{
    return set->points[(size_t(g) * set->surfaceSizeZ + z) * set->surfaceSizeX + x].y;
}
