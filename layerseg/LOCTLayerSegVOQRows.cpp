// Mapping back and smoothing of the segmentation engine on the B-scans that
// changed: an edit moves a surface on a few B-scans, and the rest of each
// surface keeps what the last whole mapping or smoothing gave it.

#include "layerseg/LOCTLayerSegVOQ.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <new>

#include "layercost/L2DData.h"
#include "layerseg/LSurfaceProcess.h"

namespace
{

// Band 3's surfaces (list 2) run on past the image's edges along their
// slope. The others keep the repeated end: the volume is flattened on the
// pre step's OB_RPE, and band 2's nerve fibre boundary over a thick layer,
// whose costs show no edge near the image's edge, swung 10 to 20 rows
// there with the flattening's last rows.
constexpr int kAlongLineList = 2;

// The flags widened by reach B-scans on both sides.
std::vector<char> Widened(const std::vector<char>& flags, int reach)
{
    const int Z = int(flags.size());
    std::vector<char> wide(flags.size(), 0);
    int last = -1 - reach; // the last flagged B-scan so far
    for (int z = 0; z < Z; ++z)
    {
        if (flags[size_t(z)])
            last = z;
        if (z - last <= reach)
            wide[size_t(z)] = 1;
    }
    last = Z + reach;
    for (int z = Z - 1; z >= 0; --z)
    {
        if (flags[size_t(z)])
            last = z;
        if (last - z <= reach)
            wide[size_t(z)] = 1;
    }
    return wide;
}

// FillBetweenGridColumns on surface s of the set (X by Z columns) for a grid
// whose B-scans are 0, oz, oz + fz, ... and the last one: between oz and the
// last B-scan of that step as on a set that starts at oz. Those between B-scan
// 0 and oz or the last two grid B-scans (only where fz > 2 or the last step
// is short) keep their mapping of the band's filling. May throw std::bad_alloc.
void FillFromGridOrigin(OCTLib::I3DPoint* points, int X, int Z, int s, int fx, int fz, int oz,
                        OCTLib::I3DPointf voxelSize, const std::vector<char>* bscans)
{
    const int last = oz + (Z - 1 - oz) / fz * fz;
    std::vector<char> part;
    if (bscans != nullptr)
        part.assign(bscans->begin() + oz, bscans->begin() + last + 1);
    LSurfaceProcess process;
    process.SetSurfaces(X, last - oz + 1, 1, points + (int64_t(s) * Z + oz) * X, voxelSize);
    process.FillBetweenGridColumns(0, fx, fz, false, bscans != nullptr ? &part : nullptr);
}

bool Any(const std::vector<char>& flags)
{
    return std::find(flags.begin(), flags.end(), char(1)) != flags.end();
}

// Maps again (map(&bscans)) only the B-scans whose graph depths differ from
// those m last kept, widened by two grid steps (a filled B-scan follows the
// graph's B-scans that far away), and keeps what was read and written;
// false where that cannot be told or memory runs out.
template <class Mapped, class Map>
bool RemapChanged(Mapped& m, const OCTLib::I3DPoint* graph, const OCTLib::I3DPoint* full, int Z,
                  int fz, const Map& map)
{
    std::vector<uint64_t> now = m.band.Digests(graph);
    const std::vector<char> changed = m.band.Differing(now);
    if (changed.size() != size_t(Z))
        return false;
    if (!Any(changed))
        return true;
    std::vector<char> bscans;
    try
    {
        bscans = Widened(changed, 2 * fz);
    }
    catch (const std::bad_alloc&)
    {
        return false;
    }
    map(&bscans);
    m.band.Keep(std::move(now));
    m.full.Retake(full, bscans);
    return true;
}

// INL-OPL and OPL-HFL as graders draw them run smoother than their edges'
// speckle lets a Gaussian of the configured sigma draw them; a wider one
// would cut a narrow pit's bends, which the parabola keeps. Round a pit,
// where the layers merge at a kink, the configured Gaussian stays: over the
// local mask but its outer tenth (mask values under a tenth of 255), where
// the two blend.
constexpr int kInlOpl = 4, kOplHfl = 5;
constexpr double kPlexiformSigma = 0.16; // mm, at smoothing option 3
constexpr float kPitShare = 10.0f;

} // namespace

void LOCTLayerSegVOQ::MapBandBScans(int b, const std::vector<int>& surfaces,
                                    const std::vector<char>* bscans)
{
    const int Y = origSize.y;
    // The graph's B-scans map through their own flattening shift; the B-scans
    // between them are filled again in full-resolution rows, so that they do
    // not take the rounding of the reference surface's own filling.
    LSurfaceProcess process;
    process.SetSurfaces(origSize.x, origSize.z, surfaceCount, origSurfaces->points, origVoxelSize);
    for (int s : surfaces)
    {
        if (s < 0 || s >= costSurfaceCount)
            continue;
        for (int z = 0; z < origSize.z; ++z)
        {
            if (bscans != nullptr && !(*bscans)[size_t(z)])
                continue;
            for (int x = 0; x < origSize.x; ++x)
            {
                const int d = DepthAt(bandSurfaces[b], s, x, z);
                int& full = DepthAt(origSurfaces, s, x, z);
                if (d == -1)
                {
                    full = -1;
                    continue;
                }
                const int64_t mapped = int64_t(DepthAt(origSurfaces, referenceSurface, x, z)) + d +
                                       bandTops[b] - DepthAt(flatSurfaces, referenceSurface, x, z);
                full = int(std::clamp<int64_t>(mapped, 0, Y - 1));
            }
        }
        const int oz = bandGridOriginZ[b];
        if (oz == 0)
            process.FillBetweenGridColumns(s, finalGraphDownsamplingFactorX[b],
                                           finalGraphDownsamplingFactorZ[b], false, bscans);
        else if (oz > 0 && oz < std::min(origSize.z, finalGraphDownsamplingFactorZ[b]))
            FillFromGridOrigin(origSurfaces->points, origSize.x, origSize.z, s,
                               finalGraphDownsamplingFactorX[b], finalGraphDownsamplingFactorZ[b],
                               oz, origVoxelSize, bscans);
    }
}

bool LOCTLayerSegVOQ::MapChangedBScans(int b, const std::vector<int>& surfaces)
{
    MappedBand& m = mappedBands[b];
    const int X = origSize.x, Z = origSize.z;
    const std::vector<int> reference{referenceSurface};
    const int fz = finalGraphDownsamplingFactorZ[b];
    if (!m.band.Holds(X, Z, surfaces) || !m.full.Holds(X, Z, surfaces) ||
        !m.reference.Holds(X, Z, reference) || !m.flatReference.Holds(X, Z, reference) ||
        m.top != bandTops[b] || m.fx != finalGraphDownsamplingFactorX[b] || m.fz != fz ||
        m.oz != bandGridOriginZ[b] || m.rows != origSize.y ||
        fz < 1 || !m.full.Same(origSurfaces->points) ||
        !m.reference.Same(origSurfaces->points) || !m.flatReference.Same(flatSurfaces->points))
        return false;
    return RemapChanged(m, bandSurfaces[b]->points, origSurfaces->points, Z, fz,
                        [&](const std::vector<char>* bscans) { MapBandBScans(b, surfaces, bscans); });
}

void LOCTLayerSegVOQ::RememberMapping(int b, const std::vector<int>& surfaces)
{
    MappedBand& m = mappedBands[b];
    const int X = origSize.x, Z = origSize.z;
    const std::vector<int> reference{referenceSurface};
    m.top = bandTops[b];
    m.fx = finalGraphDownsamplingFactorX[b];
    m.fz = finalGraphDownsamplingFactorZ[b];
    m.oz = bandGridOriginZ[b];
    m.rows = origSize.y;
    // A snapshot that cannot be taken leaves the next mapping whole.
    if (!m.band.Take(bandSurfaces[b]->points, X, Z, surfaces) ||
        !m.full.Take(origSurfaces->points, X, Z, surfaces) ||
        !m.reference.Take(origSurfaces->points, X, Z, reference) ||
        !m.flatReference.Take(flatSurfaces->points, X, Z, reference))
        m.band.Clear();
}

void LOCTLayerSegVOQ::SmoothChangedBScans(int list, const std::vector<int>& surfaces,
                                          const std::vector<float>& sigmas, int option)
{
    try
    {
        if (SmoothOnlyChanged(list, surfaces, sigmas, option))
            return;
    }
    catch (const std::bad_alloc&)
    {
    }
    SmoothWhole(list, surfaces, sigmas, option);
}

bool LOCTLayerSegVOQ::SmoothOnlyChanged(int list, const std::vector<int>& surfaces,
                                        const std::vector<float>& sigmas, int option)
{
    SmoothedList& kept = smoothedLists[list];
    OCTLib::ISurfaces* smooth = origSmoothSurfaces;
    std::vector<int> listed;
    for (size_t i = 0; i < surfaces.size() && i < sigmas.size(); ++i)
        if (surfaces[i] >= 0 && surfaces[i] < surfaceCount)
            listed.push_back(surfaces[i]);
    const bool usable = origSurfaces->isAllocated && smooth->isAllocated &&
                        smooth->surfaceNum == surfaceCount &&
                        origSurfaces->surfaceNum == surfaceCount &&
                        smooth->surfaceSizeX == origSurfaces->surfaceSizeX &&
                        smooth->surfaceSizeZ == origSurfaces->surfaceSizeZ;
    const int X = smooth->surfaceSizeX, Z = smooth->surfaceSizeZ;
    if (usable && listed.size() == surfaces.size() && kept.option == option &&
        kept.voxelX == origVoxelSize.x &&
        kept.sigmas == sigmas && kept.in.Holds(X, Z, listed) && kept.out.Holds(X, Z, listed) &&
        kept.out.Same(smooth->points))
    {
        std::vector<uint64_t> now = kept.in.Digests(origSurfaces->points);
        const std::vector<char> changed = kept.in.Differing(now);
        std::vector<int> bscans;
        for (int z = 0; z < int(changed.size()); ++z)
            if (changed[size_t(z)])
                bscans.push_back(z);
        if (changed.size() == size_t(Z) && bscans.empty())
            return true;
        if (changed.size() == size_t(Z))
        {
            const size_t columns = size_t(X) * size_t(Z);
            LSurfaceProcess process;
            process.SetSurfaces(X, Z, surfaceCount, smooth->points, origVoxelSize);
            bool smoothed = true;
            for (size_t i = 0; i < surfaces.size() && smoothed; ++i)
            {
                const size_t s = size_t(surfaces[i]);
                for (int z : bscans)
                    std::copy(origSurfaces->points + s * columns + size_t(z) * X,
                              origSurfaces->points + s * columns + size_t(z + 1) * X,
                              smooth->points + s * columns + size_t(z) * X);
                smoothed = process.Gaussian1D(int(s), double(sigmas[i]) * option / 3.0, bscans,
                                              list == kAlongLineList
                                                  ? LSurfaceProcess::Ends::AlongLine
                                                  : LSurfaceProcess::Ends::Repeated) &&
                           SmoothPlexiformEdge(int(s), option, bscans);
            }
            if (smoothed)
            {
                for (size_t i = 1; i < surfaces.size(); ++i)
                {
                    const size_t s = size_t(surfaces[i]), above = size_t(surfaces[i - 1]);
                    for (int z : bscans)
                        for (size_t c = size_t(z) * X; c < size_t(z + 1) * X; ++c)
                        {
                            int& depth = smooth->points[s * columns + c].y;
                            depth = std::max(depth, smooth->points[above * columns + c].y);
                        }
                }
                kept.in.Keep(std::move(now));
                kept.out.Retake(smooth->points, changed);
                return kept.in.Holds(X, Z, listed) && kept.out.Holds(X, Z, listed);
            }
        }
    }
    return false;
}

void LOCTLayerSegVOQ::SmoothWhole(int list, const std::vector<int>& surfaces,
                                  const std::vector<float>& sigmas, int option)
{
    // The whole surfaces, remembered when every one of them smoothed.
    SmoothedList& kept = smoothedLists[list];
    kept.in.Clear();
    kept.out.Clear();
    if (!SmoothListedSurfaces(surfaces, sigmas, option, list == kAlongLineList))
        return;
    std::vector<int> listed;
    try
    {
        for (size_t i = 0; i < surfaces.size() && i < sigmas.size(); ++i)
            if (surfaces[i] >= 0 && surfaces[i] < surfaceCount)
                listed.push_back(surfaces[i]);
        kept.sigmas = sigmas;
    }
    catch (const std::bad_alloc&)
    {
        return;
    }
    const OCTLib::ISurfaces* smooth = origSmoothSurfaces;
    const int X = smooth->surfaceSizeX, Z = smooth->surfaceSizeZ;
    if (listed.size() != surfaces.size() || smooth->surfaceSizeX != origSurfaces->surfaceSizeX ||
        smooth->surfaceSizeZ != origSurfaces->surfaceSizeZ)
        return;
    kept.option = option;
    kept.voxelX = origVoxelSize.x;
    if (!kept.in.Take(origSurfaces->points, X, Z, listed) ||
        !kept.out.Take(smooth->points, X, Z, listed))
        kept.in.Clear();
}

void LOCTLayerSegVOQ::MapPreBScans(const std::vector<int>& surfaces, const std::vector<char>* bscans)
{
    const int f = downFactorY;
    // The graph's columns map row by row; the columns between them are filled
    // again in full rows, where the down-sampled rows' rounding would move
    // them by up to half a down-sampled row (every filled B-scan, and the
    // columns half-way between grid columns always downwards).
    LSurfaceProcess process;
    process.SetSurfaces(origSize.x, origSize.z, surfaceCount, origSurfaces->points, origVoxelSize);
    for (int s : surfaces)
    {
        if (s < 0 || s >= surfaceCount)
            continue;
        for (int z = 0; z < origSize.z; ++z)
        {
            if (bscans != nullptr && !(*bscans)[size_t(z)])
                continue;
            for (int x = 0; x < origSize.x; ++x)
            {
                const int d = DepthAt(downSurfaces, s, x, z);
                DepthAt(origSurfaces, s, x, z) = d == -1 ? -1 : f * (d + 1) - 1;
            }
        }
        process.FillBetweenGridColumns(s, preGraphDownsamplingFactorX, preGraphDownsamplingFactorZ,
                                       true, bscans);
    }
}

bool LOCTLayerSegVOQ::MapChangedPreBScans(const std::vector<int>& surfaces)
{
    MappedBand& m = mappedPre;
    const int X = origSize.x, Z = origSize.z;
    const int fz = preGraphDownsamplingFactorZ;
    if (!m.band.Holds(X, Z, surfaces) || !m.full.Holds(X, Z, surfaces) || m.top != downFactorY ||
        m.fx != preGraphDownsamplingFactorX || m.fz != fz || fz < 1 ||
        !m.full.Same(origSurfaces->points))
        return false;
    return RemapChanged(m, downSurfaces->points, origSurfaces->points, Z, fz,
                        [&](const std::vector<char>* bscans) { MapPreBScans(surfaces, bscans); });
}

void LOCTLayerSegVOQ::RememberPreMapping(const std::vector<int>& surfaces)
{
    MappedBand& m = mappedPre;
    m.top = downFactorY;
    m.fx = preGraphDownsamplingFactorX;
    m.fz = preGraphDownsamplingFactorZ;
    if (!m.band.Take(downSurfaces->points, origSize.x, origSize.z, surfaces) ||
        !m.full.Take(origSurfaces->points, origSize.x, origSize.z, surfaces))
        m.band.Clear();
}

bool LOCTLayerSegVOQ::SmoothPlexiformEdge(int s, int option, const std::vector<int>& bscans)
{
    OCTLib::ISurfaces* smooth = origSmoothSurfaces;
    const int X = smooth->surfaceSizeX, Z = smooth->surfaceSizeZ;
    if ((s != kInlOpl && s != kOplHfl) || option <= 0 || !origSurfaces->isAllocated ||
        origSurfaces->surfaceSizeX != X || origSurfaces->surfaceSizeZ != Z)
        return true;
    const L2DData& mask = *bandMasks[0];
    const bool masked = mask.Buffer() != nullptr && mask.width == X && mask.height == Z;
    const size_t columns = size_t(X) * size_t(Z);
    try
    {
        std::vector<OCTLib::I3DPoint> wide(origSurfaces->points + size_t(s) * columns,
                                           origSurfaces->points + size_t(s + 1) * columns);
        LSurfaceProcess process;
        process.SetSurfaces(X, Z, 1, wide.data(), origVoxelSize);
        if (!process.LocalQuadratic1D(0, kPlexiformSigma * option / 3.0, bscans))
            return false;
        for (int z : bscans)
            for (size_t c = size_t(z) * X; c < size_t(z + 1) * X; ++c)
            {
                // Narrow over the pit's mask, wide at and beyond its edge.
                const float k = masked ? std::min(1.0f, kPitShare * mask.Buffer()[c] / 255.0f) : 0.0f;
                int& depth = smooth->points[size_t(s) * columns + c].y;
                if (depth != -1 && wide[c].y != -1)
                    depth = int(std::lround(k * float(depth) + (1.0f - k) * float(wide[c].y)));
            }
        return true;
    }
    catch (const std::bad_alloc&)
    {
        return false;
    }
}
