// Nudge edits of the segmentation engine: cost changes around a polyline of
// points, recorded in the step's edit history, incremental re-segmentation,
// mapping back and undo. Both steps run the same code on their own graphs.

#include "layerseg/LOCTLayerSegVOQ.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <iostream>
#include <new>
#include <utility>

namespace
{

using OCTLib::I3DPoint;
using OCTLib::I3DPointf;

void FreeArrays(std::vector<float*>& arrays)
{
    for (float* costs : arrays)
        delete[] costs;
    arrays.clear();
}

bool Contains(const std::vector<int>& list, int value)
{
    return std::find(list.begin(), list.end(), value) != list.end();
}

// True when the surface sits in its graph's list where the graph search sends
// its edits: an edit of a surface listed elsewhere would re-solve another
// surface with its costs.
bool EditsReach(const std::vector<int>& list, LSEGMENTATION segmentation, int surface)
{
    const int position = LQUORBISGraph::GraphSurface(segmentation, surface);
    return position >= 0 && size_t(position) < list.size() && list[size_t(position)] == surface;
}

bool IsUsableCost(const LCost* cost, const I3DPoint& size)
{
    return cost != nullptr && cost->isCreated && cost->Buffer() != nullptr && cost->size == size &&
           size.x > 0 && size.y > 0 && size.z > 0;
}

// A surface set that holds all engine surfaces on that column grid.
bool HoldsGrid(const OCTLib::ISurfaces* set, int width, int depth)
{
    return set != nullptr && set->isAllocated && set->points != nullptr &&
           set->surfaceSizeX == width && set->surfaceSizeZ == depth &&
           set->surfaceNum >= LOCTLayerSegVOQ::surfaceCount;
}

int ClampToInt(int64_t v)
{
    return int(std::clamp<int64_t>(v, INT32_MIN, INT32_MAX));
}

// Semi-axis in voxels: trunc(margin / voxel + 0.5) in single precision; a
// value that does not fit an int is held at a size no volume reaches.
int64_t SemiAxis(float margin, float voxel)
{
    const float t = margin / voxel + 0.5f;
    if (std::isnan(t))
        return -1;
    if (t >= float(1 << 30))
        return int64_t(1) << 30;
    if (t <= -float(1 << 30))
        return -(int64_t(1) << 30);
    return int64_t(t);
}

// Everything one cost change needs of its graph volume.
struct EditVolume
{
    float* costs = nullptr;
    I3DPoint size;        // width, height, depth of the graph volume
    I3DPointf voxelSize;  // of the graph volume
    float marginX = 0, marginY = 0, marginZ = 0, depth = 0, depthRatio = 0;
    bool finalStep = false;
};

enum class CostChange
{
    done,
    noMemory,
    overLimit, // the arrays would take the history beyond its limit
};

// The neighbourhood of a line (x, y, z per point) in a graph volume: the
// semi-axes of the ellipsoid in voxels, the box of the columns that the
// rectangle of any point reaches, and the reached columns in order of first
// appearance with each one's place in that list.
struct Neighbourhood
{
    int64_t ax = 0, ay = 0, az = 0;
    float Ax = 1.0f, Ay = 1.0f, Az = 1.0f; // squared semi-axes, 1 for a zero one
    int64_t x0 = 0, x1 = -1, z0 = 0, z1 = -1;
    std::vector<int> place; // per column of the box: its index in columns, or -1
    std::vector<int> columns;
};

// May throw std::bad_alloc.
Neighbourhood Around(const EditVolume& v, const std::vector<int>& line)
{
    Neighbourhood n;
    const int W = v.size.x, D = v.size.z;
    n.ax = SemiAxis(v.marginX, v.voxelSize.x);
    n.ay = SemiAxis(v.marginY, v.voxelSize.y);
    n.az = SemiAxis(v.marginZ, v.voxelSize.z);
    n.Ax = n.ax == 0 ? 1.0f : float(n.ax) * float(n.ax);
    n.Ay = n.ay == 0 ? 1.0f : float(n.ay) * float(n.ay);
    n.Az = n.az == 0 ? 1.0f : float(n.az) * float(n.az);
    const size_t lineCount = line.size() / 3;
    if (lineCount == 0 || n.ax < 0 || n.az < 0)
        return n;

    int64_t x0 = INT64_MAX, x1 = INT64_MIN, z0 = INT64_MAX, z1 = INT64_MIN;
    for (size_t i = 0; i < lineCount; ++i)
    {
        x0 = std::min<int64_t>(x0, line[3 * i]);
        x1 = std::max<int64_t>(x1, line[3 * i]);
        z0 = std::min<int64_t>(z0, line[3 * i + 2]);
        z1 = std::max<int64_t>(z1, line[3 * i + 2]);
    }
    n.x0 = std::max<int64_t>(x0 - n.ax, 0);
    n.x1 = std::min<int64_t>(x1 + n.ax, W - 1);
    n.z0 = std::max<int64_t>(z0 - n.az, 0);
    n.z1 = std::min<int64_t>(z1 + n.az, D - 1);
    if (n.x0 > n.x1 || n.z0 > n.z1)
        return n; // no column of the volume

    const int64_t boxW = n.x1 - n.x0 + 1;
    n.place.assign(size_t(boxW * (n.z1 - n.z0 + 1)), -1);
    for (size_t i = 0; i < lineCount; ++i)
    {
        const int64_t px = line[3 * i], pz = line[3 * i + 2];
        for (int64_t z = std::max(pz - n.az, n.z0); z <= std::min(pz + n.az, n.z1); ++z)
            for (int64_t x = std::max(px - n.ax, n.x0); x <= std::min(px + n.ax, n.x1); ++x)
            {
                int& p = n.place[size_t((z - n.z0) * boxW + (x - n.x0))];
                if (p < 0)
                {
                    p = int(n.columns.size());
                    n.columns.push_back(int(z * W + x));
                }
            }
    }
    return n;
}

// The weight of every reached voxel, column by column (height H each): the
// largest over the line's points of min(depth ratio, 1 - sqrt(q) / sqrt(3))
// inside the ellipsoid q <= 1, else 0. May throw std::bad_alloc.
std::vector<float> Weights(const Neighbourhood& n, const EditVolume& v,
                           const std::vector<int>& line)
{
    const int H = v.size.y;
    std::vector<float> weights(n.columns.size() * size_t(H), 0.0f);
    if (n.columns.empty() || n.ay < 0)
        return weights;
    const float root3 = std::sqrt(3.0f);
    const int64_t x0 = n.x0, x1 = n.x1, z0 = n.z0, z1 = n.z1, boxW = x1 - x0 + 1;
    const int* place = n.place.data();
    for (size_t i = 0; i < line.size() / 3; ++i)
    {
        const int64_t px = line[3 * i], py = line[3 * i + 1], pz = line[3 * i + 2];
        for (int64_t z = std::max(pz - n.az, z0); z <= std::min(pz + n.az, z1); ++z)
        {
            const float dz = float(z - pz);
            for (int64_t y = std::max<int64_t>(py - n.ay, 0);
                 y <= std::min<int64_t>(py + n.ay, H - 1); ++y)
            {
                const float dy = float(y - py);
                for (int64_t x = std::max(px - n.ax, x0); x <= std::min(px + n.ax, x1); ++x)
                {
                    const float dx = float(x - px);
                    const float q = dx * dx / n.Ax + dy * dy / n.Ay + dz * dz / n.Az;
                    if (!(q <= 1.0f))
                        continue;
                    const float w = std::min(v.depthRatio, 1.0f - std::sqrt(q) / root3);
                    float& slot = weights[size_t(place[(z - z0) * boxW + (x - x0)]) * H + size_t(y)];
                    if (w > slot)
                        slot = w;
                }
            }
        }
    }
    return weights;
}

// Steps 5 to 9 of a cost change on the line points (x, y, z per point): the
// listed columns with their costs before and after. The volume and lists are
// untouched when memory runs out or the arrays would need more than
// bytesLeft.
CostChange ChangeCosts(const EditVolume& v, int strength, const std::vector<int>& line,
                       uint64_t bytesLeft, std::vector<int>& columns,
                       std::vector<float*>& oldCosts, std::vector<float*>& newCosts)
{
    const int W = v.size.x, H = v.size.y;
    Neighbourhood n;
    std::vector<float*> before, after;
    std::vector<float> weights;
    try
    {
        n = Around(v, line);
        // Refused before any cost or weight is allocated.
        if (uint64_t(n.columns.size()) * 2 * uint64_t(H) * sizeof(float) > bytesLeft)
            return CostChange::overLimit;
        weights = Weights(n, v, line);
        before.reserve(n.columns.size());
        after.reserve(n.columns.size());
        for (size_t k = 0; k < n.columns.size(); ++k)
        {
            before.push_back(new (std::nothrow) float[size_t(H)]);
            after.push_back(new (std::nothrow) float[size_t(H)]);
            if (before.back() == nullptr || after.back() == nullptr)
                throw std::bad_alloc();
        }
    }
    catch (const std::bad_alloc&)
    {
        FreeArrays(before);
        FreeArrays(after);
        return CostChange::noMemory;
    }

    const size_t plane = size_t(W) * size_t(H);
    const float scale = float(int64_t(strength) + 1);
    for (size_t k = 0; k < n.columns.size(); ++k)
    {
        const size_t x = size_t(n.columns[k] % W), z = size_t(n.columns[k] / W);
        float* column = v.costs + z * plane + x;
        const float* w = weights.data() + k * size_t(H);
        for (int y = 0; y < H; ++y)
        {
            float& cost = column[size_t(y) * size_t(W)];
            before[k][y] = cost;
            if (w[y] > 0.0f)
            {
                if (v.finalStep && cost == 1.0f)
                    cost = 0.5f;
                cost = cost + (scale * (w[y] * v.depth)) / -3.0f;
            }
            after[k][y] = cost;
        }
    }
    columns = std::move(n.columns);
    oldCosts = std::move(before);
    newCosts = std::move(after);
    return CostChange::done;
}

// Bytes left to a history of used bytes under the limit.
uint64_t BytesLeft(uint64_t limit, uint64_t used) { return used < limit ? limit - used : 0; }

// Prints why a cost change did not happen; -1.
int RefusedChange(const char* where, CostChange result)
{
    if (result == CostChange::overLimit)
        std::cerr << where << ": the edit history of the step is full; edit refused." << std::endl;
    else
        std::cerr << where << ": out of memory." << std::endl;
    return -1;
}

// Writes the recorded costs of one edit back into its cost volume.
void WriteBack(float* costs, const I3DPoint& size, const std::vector<int>& columns,
               const std::vector<float*>& arrays)
{
    const int W = size.x, H = size.y, D = size.z;
    const size_t count = std::min(columns.size(), arrays.size());
    for (size_t n = 0; n < count; ++n)
    {
        const int c = columns[n];
        if (c < 0 || arrays[n] == nullptr)
            continue;
        const int z = c / W, x = c % W;
        if (z >= D)
            continue;
        float* column = costs + size_t(z) * W * H + size_t(x);
        for (int y = 0; y < H; ++y)
            column[size_t(y) * W] = arrays[n][y];
    }
}

// The longest rasterised line an edit accepts: a segment between two voxels
// of the volume is shorter than its largest side, and a polyline drawn on a
// slice runs a few times across it at most.
bool LineFits(const std::vector<I3DPoint>& points, const I3DPoint& size)
{
    const int64_t sides = std::max<int64_t>(int64_t(size.x) + size.y + size.z, 1);
    int64_t total = 0;
    for (size_t i = 1; i < points.size(); ++i)
    {
        const int64_t dx = std::llabs(int64_t(points[i].x) - points[i - 1].x);
        const int64_t dy = std::llabs(int64_t(points[i].y) - points[i - 1].y);
        const int64_t dz = std::llabs(int64_t(points[i].z) - points[i - 1].z);
        const int64_t length = std::max({dx, dy, dz});
        total += length;
        if (length > sides || total > 16 * sides)
            return false;
    }
    return true;
}

// One graph of a step with what its edits touch: the volume's size, the
// surface set that a re-solve writes and the cost volumes by global surface.
struct StepGraph
{
    LSEGMENTATION segmentation;
    LQUORBISGraph* graph;
    OCTLib::ISurfaces* surfaces;
    I3DPoint size;
    LCost** costs;
};

// The edit machinery of one step: its history and its graphs (pre: the
// down-sampled volume; final: band 2, then band 3).
struct Step
{
    LOCTLayerSegVOQ& engine;
    LEditHistory& history;
    StepGraph graphs[2];
    int graphCount;

    const StepGraph& GraphOf(const LEditRecord& r) const
    {
        return graphCount == 1 || r.segmentation == LSEGMENTATION_BAND2 ? graphs[0] : graphs[1];
    }

    void MapBack(const StepGraph& g) const
    {
        if (g.segmentation == LSEGMENTATION_PRE)
            engine.PreTransformSurfacesInDownOCTToOrigOCT();
        else
            engine.FinalTransformSurfacesInBandOCTToOrigOCT(g.segmentation);
    }
};

Step PreStep(LOCTLayerSegVOQ& e)
{
    return Step{e,
                e.preHistory,
                {{LSEGMENTATION_PRE, e.preGraph, e.downSurfaces, e.downSize, e.downCosts}, {}},
                1};
}

Step FinalStep(LOCTLayerSegVOQ& e)
{
    return Step{e,
                e.finalHistory,
                {{LSEGMENTATION_BAND2, e.finalGraphs[0], e.bandSurfaces[0], e.bandSizes[0],
                  e.bandCosts},
                 {LSEGMENTATION_BAND3, e.finalGraphs[1], e.bandSurfaces[1], e.bandSizes[1],
                  e.bandCosts}},
                2};
}

// Bytes of the cost arrays that the step's history holds.
uint64_t HistoryBytes(const Step& s)
{
    uint64_t bytes = 0;
    for (size_t i = 0; i < s.history.Count(); ++i)
        bytes += s.history[i].CostBytes(s.GraphOf(s.history[i]).size.y);
    return bytes;
}

// Steps 5 to 9 of a cost change, recorded as the step's newest edit (whose
// surface, strength, segmentation and points the record already holds).
// -1, with the history and the volume as they were, when the history is full
// or memory runs out.
int ChangeAndRecord(const char* where, const Step& s, const EditVolume& v,
                    const std::vector<int>& line, uint64_t limit, LEditRecord& record)
{
    const uint64_t used = HistoryBytes(s);
    const CostChange change = ChangeCosts(v, record.strength, line, BytesLeft(limit, used),
                                          record.columns, record.oldCosts, record.newCosts);
    if (change != CostChange::done)
        return RefusedChange(where, change);
    if (!s.history.Push(record))
    {
        WriteBack(v.costs, v.size, record.columns, record.oldCosts);
        return RefusedChange(where, CostChange::noMemory);
    }
    return 0;
}

// Writes a record's old costs back into its cost volume.
void RestoreCosts(const Step& s, const LEditRecord& r)
{
    const StepGraph& g = s.GraphOf(r);
    const int surface = r.surface;
    if (surface >= 0 && surface < LOCTLayerSegVOQ::costSurfaceCount &&
        IsUsableCost(g.costs[surface], g.size))
        WriteBack(g.costs[surface]->Buffer(), g.size, r.columns, r.oldCosts);
}

// Re-solves the graph with those of the records [from, to) of the step's
// history that belong to it: from their old costs to their new ones, or
// back for undo. -1 when the graph or its surface set does not fit the
// volume, or the re-solve fails.
int Resolve(const Step& s, const StepGraph& g, size_t from, size_t to, bool back)
{
    if (!HoldsGrid(g.surfaces, g.size.x, g.size.z) || g.graph->graphSize != g.size)
        return -1;
    std::deque<LSEGMENTATION> segmentations;
    std::deque<int> surfaces;
    std::deque<std::vector<int>> columns;
    std::deque<std::vector<float*>> oldCosts, newCosts;
    try
    {
        for (size_t i = from; i < to; ++i)
        {
            const LEditRecord& r = s.history[i];
            segmentations.push_back(r.segmentation);
            surfaces.push_back(r.surface);
            columns.push_back(r.columns);
            oldCosts.push_back(r.oldCosts);
            newCosts.push_back(r.newCosts);
        }
    }
    catch (const std::bad_alloc&)
    {
        std::cerr << "LOCTLayerSegVOQ: out of memory for a re-segmentation." << std::endl;
        return -1;
    }
    std::deque<std::vector<float*>>& first = back ? newCosts : oldCosts;
    std::deque<std::vector<float*>>& second = back ? oldCosts : newCosts;
    return g.graph->Research(g.segmentation, std::move(segmentations), std::move(surfaces),
                             std::move(columns), std::move(first), std::move(second), true,
                             g.surfaces->points);
}

// Whether one of the records from `from` on belongs to the graph.
bool TakesRecords(const Step& s, const StepGraph& g, size_t from)
{
    for (size_t i = from; i < s.history.Count(); ++i)
        if (&s.GraphOf(s.history[i]) == &g)
            return true;
    return false;
}

// Every record (all) or the records the graphs have not taken yet, each
// graph with its own; 0, or -1 when a re-solve failed.
int Resegment(const Step& s, bool all)
{
    LEditHistory& h = s.history;
    if (h.Empty() || (!all && h.AllApplied()))
        return 0;
    const size_t from = all ? 0 : h.Applied();
    h.MarkAllApplied();
    int status = 0;
    for (int k = 0; k < s.graphCount; ++k)
        if ((all || TakesRecords(s, s.graphs[k], from)) &&
            Resolve(s, s.graphs[k], from, h.Count(), false) != 0)
            status = -1;
    return status;
}

// Maps back the surfaces of every graph (all) or of the newest edit's.
void MapBackEdited(const Step& s, bool all)
{
    if (s.history.Empty())
        return;
    if (!all)
    {
        s.MapBack(s.GraphOf(s.history.Newest()));
        return;
    }
    for (int k = 0; k < s.graphCount; ++k)
        s.MapBack(s.graphs[k]);
}

int Undo(const Step& s, bool all)
{
    LEditHistory& h = s.history;
    if (h.Empty())
        return 0;
    if (!all)
    {
        const StepGraph& g = s.GraphOf(h.Newest());
        RestoreCosts(s, h.Newest());
        if (!h.AllApplied())
        {
            // The graph never took the newest edit: only its costs go back.
            h.PopNewest();
            return 0;
        }
        const int status = Resolve(s, g, h.Count() - 1, h.Count(), true);
        s.MapBack(g);
        h.PopNewest();
        return status;
    }
    // Newest first, so that a column shared by several edits ends with the
    // costs it had before the oldest of them.
    for (size_t i = h.Count(); i-- > 0;)
        RestoreCosts(s, h[i]);
    int status = 0;
    const size_t taken = h.Applied();
    if (taken > 0)
    {
        for (int k = 0; k < s.graphCount; ++k)
            if (Resolve(s, s.graphs[k], 0, taken, true) != 0)
                status = -1;
        for (int k = 0; k < s.graphCount; ++k)
            s.MapBack(s.graphs[k]);
    }
    h.Clear();
    return status;
}

} // namespace

void LOCTLayerSegVOQ::Bresenham3D(int x1, int y1, int z1, int x2, int y2, int z2,
                                  std::vector<int>& out)
{
    const int64_t d[3] = {int64_t(x2) - x1, int64_t(y2) - y1, int64_t(z2) - z1};
    int64_t a[3], s[3], a2[3];
    for (int i = 0; i < 3; ++i)
    {
        a[i] = d[i] < 0 ? -d[i] : d[i];
        s[i] = d[i] < 0 ? -1 : 1;
        a2[i] = 2 * a[i];
    }
    int m, u, v;
    if (a[0] >= a[1] && a[0] >= a[2])
        m = 0, u = 1, v = 2;
    else if (a[1] >= a[0] && a[1] >= a[2])
        m = 1, u = 0, v = 2;
    else
        m = 2, u = 0, v = 1;

    int64_t p[3] = {x1, y1, z1};
    int64_t eu = a2[u] - a[m], ev = a2[v] - a[m];
    out.reserve(out.size() + size_t(3 * a[m]));
    for (int64_t k = 0; k < a[m]; ++k)
    {
        out.push_back(int(p[0]));
        out.push_back(int(p[1]));
        out.push_back(int(p[2]));
        if (eu > 0)
        {
            p[u] += s[u];
            eu -= a2[m];
        }
        if (ev > 0)
        {
            p[v] += s[v];
            ev -= a2[m];
        }
        eu += a2[u];
        ev += a2[v];
        p[m] += s[m];
    }
}

int LOCTLayerSegVOQ::PreChangeDownCosts(int surface, int strength,
                                        std::vector<OCTLib::I3DPoint> points)
{
    const char* where = "LOCTLayerSegVOQ::PreChangeDownCosts()";
    if (Contains(preSurfaceIndices, surface) &&
        !EditsReach(preSurfaceIndices, LSEGMENTATION_PRE, surface))
    {
        std::cerr << where << ": surface " << surface
                  << " is not listed where its graph takes edits; edit refused." << std::endl;
        return -1;
    }
    if (surface < 0 || surface >= costSurfaceCount || !Contains(preSurfaceIndices, surface) ||
        !IsUsableCost(downCosts[surface], downSize) || downFactorY < 1)
    {
        std::cerr << where << ": surface " << surface << " has no cost volume; edit refused."
                  << std::endl;
        return -1;
    }
    if (!LineFits(points, origSize))
    {
        std::cerr << where << ": line too long; edit refused." << std::endl;
        return -1;
    }
    const int f = downFactorY;
    LEditRecord record;
    std::vector<int> line;
    try
    {
        record.graphPoints = points;
        for (I3DPoint& p : record.graphPoints)
            p.y /= f;
        if (record.graphPoints.size() == 1)
        {
            const I3DPoint& p = record.graphPoints[0];
            line = {p.x, p.y, p.z};
        }
        else
        {
            for (size_t i = 0; i + 1 < points.size(); ++i)
                Bresenham3D(points[i].x, points[i].y, points[i].z, points[i + 1].x,
                            points[i + 1].y, points[i + 1].z, line);
            for (size_t i = 1; i < line.size(); i += 3)
                line[i] /= f;
        }
    }
    catch (const std::bad_alloc&)
    {
        std::cerr << where << ": out of memory." << std::endl;
        return -1;
    }

    EditVolume v;
    v.costs = downCosts[surface]->Buffer();
    v.size = downSize;
    v.voxelSize = downVoxelSize;
    v.marginX = preNudgeMarginX;
    v.marginY = preNudgeMarginY;
    v.marginZ = preNudgeMarginZ;
    v.depth = preNudgeDepth;
    v.depthRatio = preNudgeDepthRatio;
    record.surface = surface;
    record.strength = strength;
    record.segmentation = LSEGMENTATION_PRE;
    record.points = std::move(points);
    return ChangeAndRecord(where, PreStep(*this), v, line, historyBytesLimit, record);
}

int LOCTLayerSegVOQ::FinalChangeBandCosts(int surface, int strength,
                                          std::vector<OCTLib::I3DPoint> points)
{
    const char* where = "LOCTLayerSegVOQ::FinalChangeBandCosts()";
    const int b = LSurfaceMap::BandOfRange(surface) == 0 ? 0 : 1;
    const I3DPoint& size = bandSizes[b];
    if (Contains(finalSurfaceIndices[b], surface) &&
        !EditsReach(finalSurfaceIndices[b], LSEGMENTATION(b + 2), surface))
    {
        std::cerr << where << ": surface " << surface
                  << " is not listed where its graph takes edits; edit refused." << std::endl;
        return -1;
    }
    if (surface < 0 || surface >= costSurfaceCount || !Contains(finalSurfaceIndices[b], surface) ||
        !IsUsableCost(bandCosts[surface], size) || size.x != origSize.x ||
        size.z != origSize.z || !HoldsGrid(origSurfaces, origSize.x, origSize.z) ||
        !HoldsGrid(flatSurfaces, origSize.x, origSize.z))
    {
        std::cerr << where << ": surface " << surface << " has no cost volume; edit refused."
                  << std::endl;
        return -1;
    }
    if (!LineFits(points, origSize))
    {
        std::cerr << where << ": line too long; edit refused." << std::endl;
        return -1;
    }
    // Band row of a full-resolution row at a column of the volume: through the
    // flattening shift and the band's top; false for a column outside.
    const int top = bandTops[b];
    auto toBand = [&](int x, int y, int z, int& out) {
        if (x < 0 || z < 0 || x >= origSize.x || z >= origSize.z)
            return false;
        out = ClampToInt(int64_t(y) - DepthAt(origSurfaces, referenceSurface, x, z) +
                         DepthAt(flatSurfaces, referenceSurface, x, z) - top);
        return true;
    };

    LEditRecord record;
    std::vector<int> line;
    try
    {
        for (const I3DPoint& p : points)
        {
            int y = 0;
            if (toBand(p.x, p.y, p.z, y))
                record.graphPoints.push_back(I3DPoint{p.x, y, p.z});
        }
        if (points.size() == 1)
        {
            if (!record.graphPoints.empty())
            {
                const I3DPoint& p = record.graphPoints[0];
                line = {p.x, p.y, p.z};
            }
        }
        else
        {
            std::vector<int> full;
            for (size_t i = 0; i + 1 < points.size(); ++i)
                Bresenham3D(points[i].x, points[i].y, points[i].z, points[i + 1].x,
                            points[i + 1].y, points[i + 1].z, full);
            line.reserve(full.size());
            for (size_t i = 0; i + 2 < full.size(); i += 3)
            {
                int y = 0;
                if (toBand(full[i], full[i + 1], full[i + 2], y))
                    line.insert(line.end(), {full[i], y, full[i + 2]});
            }
        }
    }
    catch (const std::bad_alloc&)
    {
        std::cerr << where << ": out of memory." << std::endl;
        return -1;
    }

    EditVolume v;
    v.costs = bandCosts[surface]->Buffer();
    v.size = size;
    v.voxelSize = bandVoxelSizes[b];
    v.marginX = finalNudgeMarginX[b];
    v.marginY = finalNudgeMarginY[b];
    v.marginZ = finalNudgeMarginZ[b];
    v.depth = finalNudgeDepth[b];
    v.depthRatio = finalNudgeDepthRatio[b];
    v.finalStep = true;
    record.surface = surface;
    record.strength = strength;
    record.segmentation = b == 0 ? LSEGMENTATION_BAND2 : LSEGMENTATION_BAND3;
    record.points = std::move(points);
    return ChangeAndRecord(where, FinalStep(*this), v, line, historyBytesLimit, record);
}

int LOCTLayerSegVOQ::PreResegmentSurfacesInDownOCT(bool all)
{
    return Resegment(PreStep(*this), all);
}

int LOCTLayerSegVOQ::FinalResegmentSurfacesInBandOCT(bool all)
{
    return Resegment(FinalStep(*this), all);
}

void LOCTLayerSegVOQ::PreRetransformSurfacesInDownOCTToOrigOCT()
{
    MapBackEdited(PreStep(*this), true);
}

void LOCTLayerSegVOQ::FinalRetransformSurfacesInBandOCTToOrigOCT(bool all)
{
    MapBackEdited(FinalStep(*this), all);
}

int LOCTLayerSegVOQ::PreUndo(bool all) { return Undo(PreStep(*this), all); }

int LOCTLayerSegVOQ::FinalUndo(bool all)
{
    // A carried pre edit that the reader undoes stays undone at the next replay.
    if (!all && !finalHistory.Empty() && finalHistory.Newest().carried)
    {
        const LEditRecord& r = finalHistory.Newest();
        try
        {
            finalUndoneCarried.push_back(LNudgeEdit{r.surface, r.strength, r.points});
        }
        catch (const std::bad_alloc&)
        {
            std::cerr << "LOCTLayerSegVOQ::FinalUndo(): out of memory; the undone pre edit "
                         "will be carried again."
                      << std::endl;
        }
    }
    return Undo(FinalStep(*this), all);
}
