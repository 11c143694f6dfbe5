// The pre-segmentation of the engine: dark runs, normalisation, the
// depth-down-sampled volume with its costs and mask, the search, the mapping
// back and the smoothing; and the helpers the final segmentation shares.

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdint>
#include <iostream>
#include <new>
#include <system_error>
#include <thread>
#include <vector>

#include "layerseg/LCostProcess.h"
#include "layerseg/LOCTLayerSegVOQ.h"
#include "layerseg/LRetinaRows.h"
#include "layerseg/LSurfaceProcess.h"
#include "octlib/VolumeGeometry.h"

namespace
{

// Samples at or below this value count as dark in PreFillZeroRegions, so a sample of exactly 20 is
// still dark.
constexpr unsigned short kDarkSample = 20;
// The RPE's thickness, and the least width of a stretch without it (mm).
constexpr double kRPEThicknessMM = 0.02;
constexpr double kRPEGapMM = 0.2;
// Depth distance over which the cost written by PreFillCostsPastRPE rises from 0 at the drawn line
// to its cap of 0.5.
constexpr double kRPEFunnelMM = 0.1;
// Rows kept above and below the retina's bright rows in the pre graph.
constexpr float kRetinaMarginMM = 0.2f;

// Number of A-scans (x times z); the depth is ignored, so two volumes that differ only in rows
// give the same count. Returns 0 when either extent is not positive.
size_t ColumnCount(const OCTLib::I3DPoint& size)
{
    return size.x > 0 && size.z > 0 ? size_t(size.x) * size_t(size.z) : 0;
}

} // namespace

int LOCTLayerSegVOQ::Truncated(double v)
{
    if (!(v == v))
        return 0;
    if (v >= double(INT_MAX / 2))
        return INT_MAX / 2;
    if (v <= double(INT_MIN / 2))
        return INT_MIN / 2;
    return static_cast<int>(v);
}

// Surfaces are stored surface by surface, each as z-major rows of x, so the index is (s*Z + z)*X +
// x. Returns a reference so callers can write the depth; nothing checks s, x or z, and the caller
// must keep them in range.
int& LOCTLayerSegVOQ::DepthAt(OCTLib::ISurfaces* set, int s, int x, int z)
{
    return set->points[(size_t(s) * set->surfaceSizeZ + z) * set->surfaceSizeX + x].y;
}

// Weights run from 255 at the centre (q = 0) down to 1 on the rim (q = 1); points outside the
// ellipse are not written. An axis of size 1 is left out of q, so a single B-scan gives a band
// along x. A non-positive radius on a used axis returns after Create with nothing filled.
void LOCTLayerSegVOQ::FillEllipseMask(L2DData* mask, int width, int height, float cx, float cz,
                                      float rx, float rz)
{
    if (mask == nullptr || mask->Create(width, height) != 0 || mask->Buffer() == nullptr)
        return;
    unsigned char* values = mask->Buffer();
    const bool useX = width > 1, useZ = height > 1;
    if ((useX && !(rx > 0.0f)) || (useZ && !(rz > 0.0f)))
        return;
    for (int z = 0; z < height; ++z)
        for (int x = 0; x < width; ++x)
        {
            float q = 0.0f;
            if (useX)
                q += (x - cx) * (x - cx) / rx / rx;
            if (useZ)
                q += (z - cz) * (z - cz) / rz / rz;
            if (q <= 1.0f)
                values[size_t(z) * width + x] =
                    static_cast<unsigned char>((1.0f - std::sqrt(q)) * 254.0f + 1.0f);
        }
}

// The smoothed derivative is computed once per volume and sigma triple, always with no transition
// and weight 1, so the cached result can be mapped again with any transition and weight. A cache
// built for another volume pointer is emptied first. Only the mapped costs end up in the cost
// buffer.
void LOCTLayerSegVOQ::ComputeSurfaceCost(LCost* cost, const OCTLib::IOCT* volume,
                                         OCTLib::I3DPoint size, OCTLib::I3DPointf voxelSize,
                                         double sigmaX, double sigmaY, double sigmaZ,
                                         LVOXELTRANSITION transition, float weight,
                                         DerivativeCache& cache)
{
    cost->Create(size, voxelSize);
    float* values = cost->Buffer();
    const unsigned short* samples = volume->Buffer();
    if (values == nullptr || samples == nullptr)
        return;
    const uint64_t count = OCTLib::VoxelCount(size);
    if (cache.volume != volume)
    {
        cache.entries.clear();
        cache.volume = volume;
    }
    const DerivativeCache::Entry* found = nullptr;
    // The match must also have this volume's voxel count; when several entries match, the last one
    // is used.
    for (const DerivativeCache::Entry& entry : cache.entries)
        if (entry.sigmas[0] == sigmaX && entry.sigmas[1] == sigmaY && entry.sigmas[2] == sigmaZ &&
            entry.derivative->GetLargestPossibleRegion().GetNumberOfPixels() == count)
            found = &entry;
    if (found == nullptr)
    {
        // The raw samples are copied into the cost image because that image is what the process
        // reads as its input.
        std::copy(samples, samples + count, values);
        LCostProcess process;
        process.SetImage(cost->image);
        const LCostProcess::ImageType::Pointer result =
            process.SurfCosts(3, 1, {sigmaX, sigmaY, sigmaZ}, LVOXELTRANSITION_NONE, 1.0f);
        // A result that is the input image itself, or has the wrong size, counts as a failure,
        // like a null result.
        if (!result || result->GetLargestPossibleRegion().GetNumberOfPixels() != count ||
            result.GetPointer() == cost->image.GetPointer())
        {
            // No costs could be computed: the volume is dropped and the search refuses it.
            cost->Create(OCTLib::I3DPoint(), voxelSize);
            return;
        }
        DerivativeCache::Entry entry;
        entry.sigmas[0] = sigmaX;
        entry.sigmas[1] = sigmaY;
        entry.sigmas[2] = sigmaZ;
        entry.derivative = result;
        try
        {
            cache.entries.push_back(entry);
        }
        catch (const std::bad_alloc&)
        {
            // Not kept: the costs are mapped all the same.
            LCostProcess::MapTransition(result->GetBufferPointer(), values, count, transition, weight);
            return;
        }
        // The pointer is used at once, before any later push_back could move the entries.
        found = &cache.entries.back();
    }
    LCostProcess::MapTransition(found->derivative->GetBufferPointer(), values, count, transition,
                                weight);
}

// Converts millimetre limits into depth voxels. A smoothness ratio gives the depth step allowed
// per column: vx = 0.01, ratio 0.5 and vy = 0.004 give 0.02 / 0.004 + 0.5 = 5.5, so 5, and never
// less than 1. A separation of 0.008 mm gives 2.5, so 2. The loop runs over ratioX, so the other
// three lists must be at least as long.
void LOCTLayerSegVOQ::ConstraintVoxels(const std::vector<float>& ratioX,
                                       const std::vector<float>& ratioZ,
                                       const std::vector<float>& minSeparation,
                                       const std::vector<float>& maxSeparation,
                                       OCTLib::I3DPointf voxelSize, std::vector<int>& smoothX,
                                       std::vector<int>& smoothZ, std::vector<int>& lower,
                                       std::vector<int>& upper)
{
    const float vx = voxelSize.x, vy = voxelSize.y, vz = voxelSize.z;
    smoothX.clear();
    smoothZ.clear();
    lower.clear();
    upper.clear();
    for (size_t i = 0; i < ratioX.size(); ++i)
    {
        smoothX.push_back(std::max(1, Truncated(vx / ratioX[i] / vy + 0.5f)));
        smoothZ.push_back(std::max(1, Truncated(vz / ratioZ[i] / vy + 0.5f)));
        lower.push_back(Truncated(minSeparation[i] / vy + 0.5f));
        upper.push_back(Truncated(maxSeparation[i] / vy + 0.5f));
    }
}

// Each listed surface restarts from its unsmoothed copy in origSurfaces, is Gaussian-smoothed with
// its sigma scaled by option/3 (option 3 keeps the configured sigma), and then its plexiform edge
// is smoothed over every B-scan. Afterwards, each surface is pushed to at least the depth of the
// surface listed before it, column by column, in list order, so the order spreads down the list.
// Returns false if any step failed, but every step still runs.
bool LOCTLayerSegVOQ::SmoothListedSurfaces(const std::vector<int>& surfaces,
                                           const std::vector<float>& sigmas, int option,
                                           bool endsAlongLine)
{
    OCTLib::ISurfaces* smooth = origSmoothSurfaces;
    if (!origSurfaces->isAllocated || !smooth->isAllocated || smooth->surfaceNum != surfaceCount ||
        origSurfaces->surfaceNum != surfaceCount)
        return false;
    bool smoothed = true;
    const int X = smooth->surfaceSizeX, Z = smooth->surfaceSizeZ;
    const size_t columns = size_t(X) * size_t(Z);
    LSurfaceProcess process;
    process.SetSurfaces(X, Z, surfaceCount, smooth->points, origVoxelSize);
    std::vector<int> allBScans;
    try
    {
        for (int z = 0; z < Z; ++z)
            allBScans.push_back(z);
    }
    catch (const std::bad_alloc&)
    {
        return false;
    }
    for (size_t i = 0; i < surfaces.size() && i < sigmas.size(); ++i)
    {
        const int s = surfaces[i];
        if (s < 0 || s >= surfaceCount)
            continue;
        std::copy(origSurfaces->points + size_t(s) * columns,
                  origSurfaces->points + size_t(s + 1) * columns, smooth->points + size_t(s) * columns);
        // The call comes before "&& smoothed", so an earlier failure cannot short-circuit it.
        smoothed = process.Gaussian1D(s, double(sigmas[i]) * option / 3.0,
                                      endsAlongLine ? LSurfaceProcess::Ends::AlongLine
                                                    : LSurfaceProcess::Ends::Repeated) &&
                   smoothed;
        smoothed = SmoothPlexiformEdge(s, option, allBScans) && smoothed;
    }
    for (size_t i = 1; i < surfaces.size(); ++i)
    {
        const int s = surfaces[i], above = surfaces[i - 1];
        if (s < 0 || s >= surfaceCount || above < 0 || above >= surfaceCount)
            continue;
        for (size_t c = 0; c < columns; ++c)
        {
            int& depth = smooth->points[size_t(s) * columns + c].y;
            depth = std::max(depth, smooth->points[size_t(above) * columns + c].y);
        }
    }
    return smoothed;
}

// In each A-scan, the dark samples above the first bright sample and below the last bright one are
// replaced by that bright sample. For example, 0, 0, 5, 300 at the top become 300, 300, 300, 300.
// A-scans with no bright sample are left as they are.
void LOCTLayerSegVOQ::PreFillZeroRegions()
{
    unsigned short* samples = origOCT->Buffer();
    const int X = origSize.x, Y = origSize.y, Z = origSize.z;
    if (samples == nullptr || X < 1 || Y < 1 || Z < 1)
        return;
    for (int z = 0; z < Z; ++z)
        for (int x = 0; x < X; ++x)
        {
            unsigned short* a = samples + size_t(z) * Y * X + x;
            auto at = [a, X](int y) -> unsigned short& { return a[size_t(y) * X]; };
            int first = 0;
            while (first < Y && at(first) <= kDarkSample)
                ++first;
            if (first == Y)
                continue; // nothing bright in this A-scan
            for (int y = 0; y < first; ++y)
                at(y) = at(first);
            int last = Y - 1;
            // This stops at a bright row at or after first, so it cannot run past row 0.
            while (at(last) <= kDarkSample)
                --last;
            for (int y = last + 1; y < Y; ++y)
                at(y) = at(last);
        }
}

// Stretches the samples to the full 16-bit range through a table indexed by the sample minus the
// minimum. With minimum 100 and maximum 1100, a sample of 600 gives 500 * 65535 / 1000 = 32767.
// When all samples are equal, the span is 0 and each sample becomes 0. The volume is marked as two
// bytes per voxel even when it has no samples.
void LOCTLayerSegVOQ::PreNormalizeOrigOCT()
{
    unsigned short* samples = origOCT->Buffer();
    const uint64_t count = OCTLib::VoxelCount(origSize);
    if (samples != nullptr && count > 0)
    {
        const auto range = std::minmax_element(samples, samples + count);
        const uint64_t low = *range.first, span = uint64_t(*range.second) - low;
        // (v - m) * 65535 / (M - m) in 64 bits, once per sample value.
        std::vector<unsigned short> table(size_t(span) + 1, 0);
        for (uint64_t v = 0; span != 0 && v <= span; ++v)
            table[v] = static_cast<unsigned short>(v * 65535 / span);
        for (uint64_t i = 0; i < count; ++i)
            samples[i] = table[samples[i] - low];
    }
    bytesPerVoxel = 2;
    origOCT->bytesPerVoxel = 2;
}

// Down-samples the depth by averaging each run of f rows; the last Y % f rows are dropped. For
// example, vy = 0.0039 and a target of 0.015 double f to 2 and then to 4, where 4 * 0.0039 =
// 0.0156 reaches the target, so 1024 rows become 256. Because f stays at or below Y/2, at least
// one row remains; for Y = 1, f stays 1.
void LOCTLayerSegVOQ::PreCreateDownOCT()
{
    const int X = origSize.x, Y = origSize.y, Z = origSize.z;
    const float vy = origVoxelSize.y;
    // The smallest power of two reaching the configured size; never more rows
    // than the volume has, and 1 for a depth voxel size that is not positive.
    int f = 1;
    if (vy > 0.0f)
        while (float(f) * vy < preDownsampledOctVoxelSizeY && f <= Y / 2 && f < (1 << 30))
            f *= 2;
    downFactorY = f;
    downSize = OCTLib::I3DPoint{X, Y / f, Z};
    downVoxelSize = OCTLib::I3DPointf{origVoxelSize.x, float(f) * vy, origVoxelSize.z};
    downOCT->Create(downSize, manufacturer, downVoxelSize, bytesPerVoxel, laterality, centerType);
    CreateSurfaceSet(downSurfaces, downSize, downVoxelSize);

    unsigned short* down = downOCT->Buffer();
    const unsigned short* full = origOCT->Buffer();
    if (down == nullptr || full == nullptr || OCTLib::VoxelCount(downSize) == 0)
        return;
    const int rows = downSize.y;
    for (int z = 0; z < Z; ++z)
        for (int k = 0; k < rows; ++k)
        {
            unsigned short* out = down + (size_t(z) * rows + k) * X;
            for (int x = 0; x < X; ++x)
            {
                uint64_t sum = 0;
                for (int j = 0; j < f; ++j)
                    sum += full[(size_t(z) * Y + size_t(k) * f + j) * X + x];
                out[x] = static_cast<unsigned short>(sum / uint64_t(f));
            }
        }
}

// The local mask is an ellipse centred on the middle column and B-scan, with its radii converted
// from millimetres to columns. The row window found earlier is forgotten so that it is searched
// again on the new volume.
void LOCTLayerSegVOQ::PreCreateDownCosts()
{
    const int X = downSize.x, Z = downSize.z;
    FillEllipseMask(preMask, X, Z, float(X / 2), float(Z / 2), preLocalMaskRadius / downVoxelSize.x,
                    preLocalMaskRadius / downVoxelSize.z);
    preRowsKnown = false;
    // The graph needs the mask and the rows, not the costs.
    if (searchOptions.graphsEarly)
        PrePrepareGraph();
    // One cache for the whole loop lets surfaces with equal sigmas share a derivative; the sigma
    // and transition lists are indexed by the position in preSurfaceIndices.
    DerivativeCache cache;
    for (size_t i = 0; i < preSurfaceIndices.size(); ++i)
    {
        const int s = preSurfaceIndices[i];
        if (s < 0 || s >= costSurfaceCount)
            continue;
        ComputeSurfaceCost(downCosts[s], downOCT, downSize, downVoxelSize, preGaussianSigmaX[i],
                           preGaussianSigmaY[i], preGaussianSigmaZ[i], preVoxelTransition[i], 1.0f,
                           cache);
        SigKeepAlive();
    }
}

// Joins any preparation still running before starting another, so only one runs at a time. Without
// a row window, it passes 0 for both the first row and the count. The preparation starts only for
// on-surface costs whose graph setup succeeded.
void LOCTLayerSegVOQ::PrePrepareGraph()
{
    PreJoinPreparation();
    if (searchOptions.preRowWindow)
    {
        const LRetinaRows rows =
            LRetinaRows::Find(downOCT->Buffer(), downSize, downVoxelSize, kRetinaMarginMM);
        preRowsFirst = rows.first;
        preRowsCount = rows.count;
        preRowsKnown = true;
    }
    preGraph->SetRowWindow(preRowsKnown ? preRowsFirst : 0, preRowsKnown ? preRowsCount : 0);
    // Other cost types are refused by the search, with its message.
    if (preCostType != LCOSTTYPE_ON_SURFACE || !PreSetUpGraph())
        return;
    StartPreparation(preGraph, downSize, prePreparation);
}

// Once the preparation thread has been joined, the signals the graph held back are turned back on
// and the held ones are emitted.
void LOCTLayerSegVOQ::PreJoinPreparation()
{
    if (!prePreparation.joinable())
        return;
    prePreparation.join();
    preGraph->DeferSignals(false);
    preGraph->EmitDeferredSignals();
}

// The brightness of a column is the mean of the samples from rows rows above the deepest listed
// surface down to it (fewer near the top). A column counts as dark below half the median
// brightness. On each dark stretch at least shortest columns wide, the costs of every listed
// surface but the first are replaced by a V around a line drawn between the depths on either side.
// Returns true when any costs changed, which tells the caller to search again.
bool LOCTLayerSegVOQ::PreFillCostsPastRPE()
{
    const int X = downSize.x, Y = downSize.y, Z = downSize.z;
    const unsigned short* samples = downOCT->Buffer();
    if (preSurfaceIndices.size() < 2 || samples == nullptr || X < 2 || Y < 1 || Z < 1 ||
        !downSurfaces->isAllocated || downSurfaces->surfaceSizeX != X || downSurfaces->surfaceSizeZ != Z)
        return false;
    const int deepest = preSurfaceIndices.back();
    if (deepest < 0 || deepest >= surfaceCount)
        return false;
    // Brightness of the RPE: the mean of the rows up to 0.02 mm above the surface.
    const int rows = std::max(1, Truncated(kRPEThicknessMM / downVoxelSize.y + 0.5));
    std::vector<float> brightness, sorted;
    try
    {
        brightness.assign(size_t(X) * Z, 0.0f);
        sorted.resize(brightness.size());
    }
    catch (const std::bad_alloc&)
    {
        std::cerr << "LOCTLayerSegVOQ::PreFillCostsPastRPE(): not enough memory; the surfaces "
                     "are kept as found."
                  << std::endl;
        return false;
    }
    for (int z = 0; z < Z; ++z)
        for (int x = 0; x < X; ++x)
        {
            const int d = std::clamp(DepthAt(downSurfaces, deepest, x, z), 0, Y - 1);
            double sum = 0.0;
            int n = 0;
            for (int y = std::max(0, d - rows); y <= d; ++y, ++n)
                sum += samples[(size_t(z) * Y + y) * X + x];
            brightness[size_t(z) * X + x] = float(sum / n);
        }
    std::copy(brightness.begin(), brightness.end(), sorted.begin());
    std::nth_element(sorted.begin(), sorted.begin() + sorted.size() / 2, sorted.end());
    const float dark = 0.5f * sorted[sorted.size() / 2];
    // Stretches narrower than this are vessel shadows, where the RPE is still found.
    const int shortest = std::max(2, int(std::ceil(kRPEGapMM / downVoxelSize.x)));
    // The costs there draw each surface to the line between its mean depths
    // over that width of columns with an RPE on either side (level where
    // the stretch reaches the edge of the B-scan), rising to the columns'
    // usual cost 0.1 mm away.
    const double funnel = std::max(1.0, kRPEFunnelMM / downVoxelSize.y);
    // The search may leave the RPE's level a few columns before its end, so
    // the width of columns next to the stretch is skipped where there is room.
    auto sideDepth = [&](int s, int z, int from, int step) {
        // This tries the shortest columns that start shortest columns away from the stretch first,
        // then the columns right next to it. Only bright columns with a non-negative depth count;
        // it returns -1 when neither try finds one.
        for (const int skip : {shortest, 0})
        {
            double sum = 0.0;
            int n = 0;
            for (int k = 0, x = from + skip * step; k < shortest && x >= 0 && x < X; ++k, x += step)
                if (!(brightness[size_t(z) * X + x] < dark) && DepthAt(downSurfaces, s, x, z) >= 0)
                {
                    sum += DepthAt(downSurfaces, s, x, z);
                    ++n;
                }
            if (n > 0)
                return sum / n;
        }
        return -1.0;
    };
    bool changed = false;
    for (int z = 0; z < Z; ++z)
        for (int a = 0; a < X;)
        {
            if (!(brightness[size_t(z) * X + a] < dark))
            {
                ++a;
                continue;
            }
            int b = a;
            while (b + 1 < X && brightness[size_t(z) * X + b + 1] < dark)
                ++b;
            // The width test is in the loop condition, so a stretch that is too narrow skips every
            // surface.
            for (size_t i = 1; i < preSurfaceIndices.size() && b - a + 1 >= shortest; ++i)
            {
                const int s = preSurfaceIndices[i];
                float* values = s >= 0 && s < costSurfaceCount ? downCosts[s]->Buffer() : nullptr;
                const double left = sideDepth(s, z, a - 1, -1), right = sideDepth(s, z, b + 1, 1);
                if (values == nullptr || (left < 0.0 && right < 0.0))
                    continue;
                for (int x = a; x <= b; ++x)
                {
                    // t stays strictly between 0 and 1. For a = 10 and b = 29, column 10 has t =
                    // 1/21, so left = 100 and right = 121 give d = 101.
                    const double t = double(x - a + 1) / double(b - a + 2);
                    // With one side missing, the other side's depth is used across the whole
                    // stretch.
                    const double d = left < 0.0 ? right : right < 0.0 ? left : left + (right - left) * t;
                    float* column = values + size_t(z) * Y * X + x;
                    for (int y = 0; y < Y; ++y)
                        column[size_t(y) * X] = float(0.5 * std::min(1.0, std::fabs(y - d) / funnel));
                }
                changed = true;
            }
            a = b + 1;
        }
    return changed;
}

int LOCTLayerSegVOQ::PreSegmentSurfacesInDownOCT()
{
    // The graph holds the rows the retina can occupy; its searches fall back
    // to the whole columns where a surface reaches the window's edge.
    PreJoinPreparation();
    // The rows found by the earlier preparation are used when known; otherwise they are found
    // here.
    LRetinaRows rows;
    if (searchOptions.preRowWindow)
    {
        if (preRowsKnown)
        {
            rows.first = preRowsFirst;
            rows.count = preRowsCount;
        }
        else
            rows = LRetinaRows::Find(downOCT->Buffer(), downSize, downVoxelSize, kRetinaMarginMM);
        std::cout << "LOCTLayerSegVOQ::PreSegmentSurfacesInDownOCT(): rows " << rows.first
                  << " to " << rows.first + rows.count - 1 << " of " << downSize.y << std::endl;
    }
    preGraph->SetRowWindow(rows.first, rows.count);
    // Past the end of the RPE (the disc) the outer surfaces have no edge to
    // follow: a second search runs them on from where the RPE ends.
    const int status = PreSearchDownOCT();
    // The first search's status is returned when it failed or when no costs changed; otherwise the
    // second search's status is returned.
    if (status != 0 || !PreFillCostsPastRPE())
        return status;
    return PreSearchDownOCT();
}

int LOCTLayerSegVOQ::PreSearchDownOCT()
{
    // Costs and constraints are set again on each call, so the second search sees the costs
    // rewritten by PreFillCostsPastRPE.
    if (!PreSetUpGraph())
        return -1;
    if (!downSurfaces->isAllocated || downSurfaces->surfaceSizeX != downSize.x ||
        downSurfaces->surfaceSizeZ != downSize.z)
        return -1;
    return preGraph->Search(downSurfaces->points);
}

// Fails, with a message, unless the costs are on-surface. The global smoothness and separation
// limits are set first, then the local ones used under the mask; ConstraintVoxels clears the
// shared vectors before each fill.
bool LOCTLayerSegVOQ::PreSetUpGraph()
{
    if (preCostType == LCOSTTYPE_ON_SURFACE)
        preGraph->SetSurfCosts(preSurfaceIndices, downCosts);
    else
    {
        std::cerr << "LOCTLayerSegVOQ::PreSegmentSurfacesInDownOCT(): the pre-segmentation needs "
                     "on-surface costs."
                  << std::endl;
        return false;
    }
    std::vector<int> smoothX, smoothZ, lower, upper;
    ConstraintVoxels(preSmoothnessRatioXToY, preSmoothnessRatioZToY, preMinSurfaceSeparation,
                     preMaxSurfaceSeparation, downVoxelSize, smoothX, smoothZ, lower, upper);
    preGraph->SetConstraints(smoothX, smoothZ, lower, upper);
    ConstraintVoxels(preLocalSmoothnessRatioXToY, preLocalSmoothnessRatioZToY,
                     preLocalMinSurfaceSeparation, preLocalMaxSurfaceSeparation, downVoxelSize,
                     smoothX, smoothZ, lower, upper);
    preGraph->SetLocalConstraints(preMask->Buffer(), smoothX, smoothZ, lower, upper);
    preGraph->SetGraphDownFactors(preGraphDownsamplingFactorX, preGraphDownsamplingFactorZ);
    return true;
}

// Needs the same number of columns in both volumes. Only in-range listed surfaces are mapped. The
// incremental path is tried first; if it does not handle the mapping, every B-scan is mapped and
// the mapping is remembered for the next edit.
void LOCTLayerSegVOQ::PreTransformSurfacesInDownOCTToOrigOCT()
{
    if (!origSurfaces->isAllocated || !downSurfaces->isAllocated ||
        ColumnCount(origSize) != ColumnCount(downSize))
        return;
    try
    {
        std::vector<int> listed;
        for (int s : preSurfaceIndices)
            if (s >= 0 && s < surfaceCount)
                listed.push_back(s);
        // After an edit, only the B-scans whose down-sampled depths changed.
        if (MapChangedPreBScans(listed))
            return;
        MapPreBScans(listed, nullptr);
        RememberPreMapping(listed);
        return;
    }
    catch (const std::bad_alloc&)
    {
        // When memory runs out, the remembered band is cleared and every B-scan is mapped with the
        // unfiltered index list.
        mappedPre.band.Clear();
    }
    MapPreBScans(preSurfaceIndices, nullptr);
}

void LOCTLayerSegVOQ::PreSmoothSurfacesInOrigOCT(int option)
{
    SmoothChangedBScans(0, preSurfaceIndices, preSmoothingSigmaX, option);
}

void LOCTLayerSegVOQ::PreCopyOrigSmoothSurfacesToOrigSurfaces()
{
    CopyListedSmoothSurfaces(preSurfaceIndices);
}

// Copies whole listed surfaces from the smoothed set into origSurfaces, skipping indices out of
// range; only allocation is checked, not the sizes of the sets.
void LOCTLayerSegVOQ::CopyListedSmoothSurfaces(const std::vector<int>& surfaces)
{
    if (!origSurfaces->isAllocated || !origSmoothSurfaces->isAllocated)
        return;
    const size_t columns = ColumnCount(origSize);
    for (int s : surfaces)
        if (s >= 0 && s < surfaceCount)
            std::copy(origSmoothSurfaces->points + size_t(s) * columns,
                      origSmoothSurfaces->points + size_t(s + 1) * columns,
                      origSurfaces->points + size_t(s) * columns);
}
