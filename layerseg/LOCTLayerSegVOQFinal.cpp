// The final segmentation of the engine: flattening to REF, the two band
// volumes, their costs (fovea, volume of interest, mask, regions), the band
// searches, the mapping back and the smoothing.

#include <algorithm>
#include <chrono>
#include <climits>
#include <cmath>
#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <iostream>
#include <memory>
#include <optional>
#include <mutex>
#include <new>
#include <system_error>
#include <thread>
#include <vector>

#include "layercost/L2DData.h"
#include "layerseg/LCostProcess.h"
#include "layerseg/LDarkGap.h"
#include "layerseg/LFoveaFall.h"
#include "layerseg/LFoveaReflex.h"
#include "layerseg/LNoiseMeasure.h"
#include "layerseg/LPitShear.h"
#include "layerseg/LOCTLayerSegVOQ.h"
#include "layerseg/LSurfaceProcess.h"
#include "layerseg/LVesselWalls.h"
#include "octlib/VolumeGeometry.h"

namespace
{

// A fovea is a pit when its thinnest column is at most this share of the
// thinnest column of the ring around it (real and synthetic foveas 0.5 to
// 0.75; a circle scan round the disc 0.95). Averaged B-scans show wide,
// shallow pits up to the second share (0.87); on unaveraged ones a disc's
// cup reaches it (0.875).
constexpr double kPitRatio = 0.85, kAveragedPitRatio = 0.9;

// Speckle (LNoiseMeasure::Vertical, rows one apart) of averaged B-scans stays under the first value,
// that of a single unaveraged one reaches the second (real averaged scans
// 0.04 to 0.23, a B-scan of one unaveraged frame 0.57). Between them the
// band costs are smoothed over at least a share of these sigmas (mm), from
// none to all: the derivative of a bright, speckled layer otherwise draws
// every surface of the band into it.
constexpr double kAveragedSpeckle = 0.26, kUnaveragedSpeckle = 0.46;
constexpr double kSpeckleSigmaX = 0.08, kSpeckleSigmaY = 0.008;
// Rows finer than the axial resolution share a speckle grain, so that
// neighbouring rows differ less than the speckle is strong: measured across
// rows kSpeckleGrain mm apart (one row at 3.9 um, two at 2 um), averaged
// scans stay under the first value (synthetic ones 0.19 to 0.31) and one
// unaveraged frame on 2 um rows reaches the second (0.53 to 0.57). Between
// them, from none to all: every sigma above in full; band 2's surfaces below
// its top (the ILM), which lie under a bright nerve fibre layer up to
// 0.18 mm thick beside the disc with weak edges in the speckle, smoothed
// over more (a large vessel's lumen or the speckle in the lower part of a
// thick layer otherwise take RNFL-GCL); and in both bands the slope between
// columns held to up to half the configured one (speckle draws a surface
// into zig-zags of the largest slope allowed).
constexpr double kSpeckleGrain = 0.0035;
constexpr double kFrameSpeckleLow = 0.40, kFrameSpeckleHigh = 0.50;
// The same against the layers' contrast (LNoiseMeasure::Lateral), which log
// samples keep: averaged scans stay under the first value (real ones 0.02
// to 0.10, synthetic ones of linear samples up to 0.18), one unaveraged
// frame of an instrument's log display reaches the second (synthetic ones
// 0.24 to 0.26, linear samples 0.32 to 0.46). Samples of 0 to 255 come
// from a display, whose averaged scans stay under the third (real ones
// 0.03 to 0.10); from there to the fourth, frames of a weaker speckle
// (0.7 of the usual one: 0.17 to 0.19) are smoothed too.
constexpr double kContrastSpeckleLow = 0.19, kContrastSpeckleHigh = 0.23;
constexpr double kDisplaySpeckleLow = 0.12, kDisplaySpeckleHigh = 0.19;
constexpr uint64_t kContrastColumns = 9;
constexpr double kSpeckleSigmaXInner = 0.2, kSpeckleSigmaYInner = 0.012, kSpeckleSlopeGain = 1.0;
// Vessels' walls are told by brightness, which the speckle of an unaveraged
// frame hides: only bands of less noise than this share are looked at.
constexpr double kWallsNoisy = 0.5;

// The rise out of the dark gap above the RPE band (IB_OPR), whose costs lean
// towards the gap's lower edge where the gap between the ellipsoid zone
// (from BMEIS) and the RPE band (to OB_RPE) is faint.
constexpr int kDarkGapSurface = 8, kEllipsoidTop = 6, kBruchs = 11;
constexpr double kOwnSmoothingLow = 0.3, kOwnSmoothingHigh = 0.8; // noisy shares: inner smoothing x1 to x2
// While that smoothing grows, it runs along a pit's walls for RNFL-GCL and
// GCL-IPL, which follow this share of the ILM's dip into the pit (the nerve
// fibres give way to the ILM, GCL-IPL dips about half as deep): across the
// steep walls it smeared the speckled layers' edges, drawing RNFL-GCL into a
// V and GCL-IPL onto it. Their depth smoothing there blends back to the
// configured one by the mask's weight, as the layers thin towards the centre
// (the thin nerve fibre layer's lower edge otherwise lay a kernel too deep).
constexpr double kPitSlopeShare[2] = {1.0, 0.5};

// Band index of a band segmentation, -1 for any other value.
int BandOf(LSEGMENTATION segmentation)
{
    if (segmentation == LSEGMENTATION_BAND2)
        return 0;
    if (segmentation == LSEGMENTATION_BAND3)
        return 1;
    return -1;
}

bool IsSurface(int s) { return s >= 0 && s < LOCTLayerSegVOQ::surfaceCount; }

// INL-OPL, the inner nuclear layer's lower edge (a rise). Round a pit the
// inner nuclear layer thins away and the falls below the inner and the outer
// plexiform layers merge into one, in which INL-OPL then lies: there a fall
// says nothing against it, and its penalty pushed INL-OPL, and OPL-HFL with
// it, below the outer plexiform layer into the Henle fibres.
constexpr int kInlOpl = 4, kOplHfl = 5;

// Costs of edges of the other transition (above half the weight w, the cost
// of no edge) lowered to w / 2 in the columns where mask is set.
void NeutralOtherEdges(float* values, const L2DData& columns, int X, int Y, int Z, float w)
{
    const unsigned char* mask = columns.Buffer();
    if (values == nullptr || mask == nullptr || columns.width != X || columns.height != Z)
        return;
    for (int z = 0; z < Z; ++z)
        for (int x = 0; x < X; ++x)
            if (mask[size_t(z) * X + x] != 0)
            {
                float* column = values + size_t(z) * Y * X + x;
                for (int y = 0; y < Y; ++y)
                    column[size_t(y) * X] = std::min(column[size_t(y) * X], 0.5f * w);
            }
}

// Rows above top(x, z) and from bottom(x, z) down take the cost w (either may be empty).
void BoundByVoi(float* values, int X, int Y, int Z, float w, const std::function<int64_t(int, int)>& top,
                const std::function<int64_t(int, int)>& bottom)
{
    for (int z = 0; z < Z; ++z)
        for (int x = 0; x < X; ++x)
        {
            float* column = values + size_t(z) * Y * X + x;
            const int64_t last = top ? top(x, z) : -1;
            for (int64_t y = 0; y <= std::min<int64_t>(last, Y - 1); ++y)
                column[size_t(y) * X] = w;
            const int64_t first = bottom ? bottom(x, z) : Y;
            for (int64_t y = std::max<int64_t>(first, 0); y < Y; ++y)
                column[size_t(y) * X] = w;
        }
}

// values blended towards fine by the mask's weight of each column (255: fine alone).
void BlendByMask(float* values, const float* fine, const L2DData& mask, int X, int Y, int Z)
{
    const unsigned char* m = mask.Buffer();
    if (values == nullptr || fine == nullptr || m == nullptr || mask.width != X || mask.height != Z)
        return;
    for (int z = 0; z < Z; ++z)
        for (int y = 0; y < Y; ++y)
            for (int x = 0; x < X; ++x)
            {
                const float a = float(m[size_t(z) * X + x]) / 255.0f;
                const size_t i = (size_t(z) * Y + size_t(y)) * X + size_t(x);
                values[i] = (1.0f - a) * values[i] + a * fine[i];
            }
}

// The costs of ComputeSurfaceCost with the sigmas, of the band straightened
// by shear and moved back onto its rows; fineSigmaY above 0 blends them by the
// mask's weight towards those of that depth smoothing. False when the band
// cannot be copied (nothing computed).
bool PitWallCosts(LCost* cost, const OCTLib::IOCT& band, OCTLib::I3DPoint size, OCTLib::I3DPointf voxel,
                  const double sigmas[3], double fineSigmaY, LVOXELTRANSITION transition, float w,
                  const L2DData& mask, const LPitShear& shear)
{
    OCTLib::IOCT straightened;
    straightened.Create(size, IMANUFACTURER_NA, voxel, 2, ILATERALITY_NA, ISCANCENTERTYPE_NA);
    if (straightened.Buffer() == nullptr || band.Buffer() == nullptr)
        return false;
    shear.Shear(band.Buffer(), straightened.Buffer());
    LOCTLayerSegVOQ::DerivativeCache cache;
    LOCTLayerSegVOQ::ComputeSurfaceCost(cost, &straightened, size, voxel, sigmas[0], sigmas[1], sigmas[2],
                                        transition, w, cache);
    if (fineSigmaY > 0.0 && cost->Buffer() != nullptr)
    {
        LCost fine;
        LOCTLayerSegVOQ::ComputeSurfaceCost(&fine, &straightened, size, voxel, sigmas[0], fineSigmaY, sigmas[2],
                                            transition, w, cache);
        BlendByMask(cost->Buffer(), fine.Buffer(), mask, size.x, size.y, size.z);
    }
    shear.Unshear(cost->Buffer());
    return true;
}

// q of a column against an ellipse of half-axes ax, az around (cx, cz); an
// axis of one column takes no part.
float EllipseQ(int x, int z, float cx, float cz, float ax, float az, int width, int height)
{
    float q = 0.0f;
    if (width > 1)
        q += (x - cx) * (x - cx) / ax / ax;
    if (height > 1)
        q += (z - cz) * (z - cz) / az / az;
    return q;
}

} // namespace

int LOCTLayerSegVOQ::FinalCreateFlatOCT()
{
    const int X = origSize.x, H = origSize.y, Z = origSize.z;
    const unsigned short* full = origOCT->Buffer();
    if (full == nullptr || X < 1 || H < 1 || Z < 1 || !origSurfaces->isAllocated)
    {
        std::cerr << "LOCTLayerSegVOQ::FinalCreateFlatOCT(): no volume to flatten." << std::endl;
        return -1;
    }
    // REF must lie inside the volume everywhere; a failed or missing
    // pre-segmentation leaves the volume unflattened.
    for (int z = 0; z < Z; ++z)
        for (int x = 0; x < X; ++x)
        {
            const int r = DepthAt(origSurfaces, LSurfaceMap::refSource, x, z);
            if (r < 0 || r >= H)
            {
                std::cerr << "LOCTLayerSegVOQ::FinalCreateFlatOCT(): OB_RPE is not segmented at ("
                          << x << ", " << z << ")." << std::endl;
                return -1;
            }
        }
    for (int z = 0; z < Z; ++z)
        for (int x = 0; x < X; ++x)
            DepthAt(origSurfaces, referenceSurface, x, z) =
                DepthAt(origSurfaces, LSurfaceMap::refSource, x, z);

    const int R = (3 * H) / 5;
    flatSize = origSize;
    flatVoxelSize = origVoxelSize;
    flatOCT->Create(flatSize, manufacturer, flatVoxelSize, bytesPerVoxel, laterality, centerType);
    CreateSurfaceSet(flatSurfaces, flatSize, flatVoxelSize);
    unsigned short* flat = flatOCT->Buffer();
    if (flat == nullptr || !flatSurfaces->isAllocated)
        return -1;
    for (int z = 0; z < Z; ++z)
        for (int x = 0; x < X; ++x)
        {
            const int r = DepthAt(origSurfaces, referenceSurface, x, z);
            for (int y = 0; y < H; ++y)
            {
                const int s = std::clamp(y + r - R, 0, H - 1);
                flat[(size_t(z) * H + y) * X + x] = full[(size_t(z) * H + s) * X + x];
            }
            for (int s : preSurfaceIndices)
            {
                if (!IsSurface(s) || s == referenceSurface)
                    continue;
                const int d = DepthAt(origSurfaces, s, x, z);
                DepthAt(flatSurfaces, s, x, z) = d == -1 ? -1 : R + d - r;
            }
            DepthAt(flatSurfaces, referenceSurface, x, z) = (3 * flatSize.y) / 5;
        }
    return 0;
}

int LOCTLayerSegVOQ::FinalCreateBandOCT(LSEGMENTATION segmentation)
{
    const int b = BandOf(segmentation);
    if (b < 0)
        return -1;
    const int X = flatSize.x, H = flatSize.y, Z = flatSize.z;
    const int T = finalOctTopSurfaceIndex[b], B = finalOctBottomSurfaceIndex[b];
    const unsigned short* flat = flatOCT->Buffer();
    if (flat == nullptr || !flatSurfaces->isAllocated || !IsSurface(T) || !IsSurface(B) || X < 1 ||
        H < 1 || Z < 1)
    {
        std::cerr << "LOCTLayerSegVOQ::FinalCreateBandOCT(): no flattened volume." << std::endl;
        return -1;
    }
    int top = INT_MAX, bottom = INT_MIN;
    for (int z = 0; z < Z; ++z)
        for (int x = 0; x < X; ++x)
        {
            // A bound that the pre-segmentation did not find would cut the
            // band anywhere.
            for (const int s : {T, B})
                if (DepthAt(flatSurfaces, s, x, z) == -1)
                {
                    std::cerr << "LOCTLayerSegVOQ::FinalCreateBandOCT(): surface " << s
                              << ", a bound of band " << segmentation << ", is not segmented at ("
                              << x << ", " << z << ")." << std::endl;
                    return -1;
                }
            top = std::min(top, DepthAt(flatSurfaces, T, x, z));
            bottom = std::max(bottom, DepthAt(flatSurfaces, B, x, z));
        }
    const int64_t bandTop = int64_t(top) + finalOctTopMargin[b];
    const int64_t height = int64_t(bottom) + finalOctBottomMargin[b] + 1 - bandTop;
    // Rows beyond the flattened volume only repeat its edge rows: a band may
    // reach at most H rows past either end, so its costs stay of the
    // volume's order of size.
    if (height < 1 || bandTop < -int64_t(H) || bandTop + height > 2 * int64_t(H) ||
        uint64_t(height) * uint64_t(X) * uint64_t(Z) > OCTLib::kMaxVoxelCount)
    {
        std::cerr << "LOCTLayerSegVOQ::FinalCreateBandOCT(): band " << segmentation << " of "
                  << height << " rows cannot be cut." << std::endl;
        return -1;
    }
    // The band's surfaces hold only T and B: any other surface reads depth -1.
    // As the top of a volume of interest it marks rows from a margin of one
    // row on; as the bottom it marks the whole column unless the margin lies
    // below the band. Either would leave the surface anywhere.
    const float vy = flatVoxelSize.y;
    for (size_t i = 0; i < finalSurfaceIndices[b].size() && i < finalVoiTopSurfaceIndex[b].size() &&
                       i < finalVoiBottomSurfaceIndex[b].size() &&
                       i < finalVoiTopMargin[b].size() && i < finalVoiBottomMargin[b].size();
         ++i)
    {
        const int U = finalVoiTopSurfaceIndex[b][i], L = finalVoiBottomSurfaceIndex[b][i];
        const bool topMarks =
            IsSurface(U) && U != T && U != B && Truncated(finalVoiTopMargin[b][i] / vy + 0.5f) >= 1;
        const bool bottomMarks = IsSurface(L) && L != T && L != B &&
                                 int64_t(Truncated(finalVoiBottomMargin[b][i] / vy + 0.5f)) - 1 < height;
        if (topMarks || bottomMarks)
        {
            std::cerr << "LOCTLayerSegVOQ::FinalCreateBandOCT(): surface " << finalSurfaceIndices[b][i]
                      << " of band " << segmentation << " is bounded by surface "
                      << (topMarks ? U : L) << ", which does not bound the band." << std::endl;
            return -1;
        }
    }
    bandTops[b] = int(bandTop);
    bandSizes[b] = OCTLib::I3DPoint{X, int(height), Z};
    bandVoxelSizes[b] = flatVoxelSize;
    OCTLib::IOCT* band = bandOCTs[b];
    band->Create(bandSizes[b], manufacturer, bandVoxelSizes[b], bytesPerVoxel, laterality,
                 centerType);
    CreateSurfaceSet(bandSurfaces[b], bandSizes[b], bandVoxelSizes[b]);
    unsigned short* samples = band->Buffer();
    if (samples == nullptr || !bandSurfaces[b]->isAllocated)
        return -1;
    const int Y = bandSizes[b].y;
    for (int z = 0; z < Z; ++z)
        for (int y = 0; y < Y; ++y)
        {
            // Rows beyond the flattened volume repeat its edge row.
            const int source = int(std::clamp<int64_t>(int64_t(y) + bandTops[b], 0, H - 1));
            std::copy(flat + (size_t(z) * H + source) * X, flat + (size_t(z) * H + source + 1) * X,
                      samples + (size_t(z) * Y + y) * X);
        }
    for (int z = 0; z < Z; ++z)
        for (int x = 0; x < X; ++x)
        {
            DepthAt(bandSurfaces[b], T, x, z) = DepthAt(flatSurfaces, T, x, z) - bandTops[b];
            DepthAt(bandSurfaces[b], B, x, z) = DepthAt(flatSurfaces, B, x, z) - bandTops[b];
        }
    return 0;
}

// The band volume, its surfaces and its bounds, as the cost steps read them.
struct LOCTLayerSegVOQ::BandFrame
{
    BandFrame(const LOCTLayerSegVOQ& e, int band)
        : b(band), size(e.bandSizes[band]), X(size.x), Y(size.y), Z(size.z),
          vx(e.bandVoxelSizes[band].x), vy(e.bandVoxelSizes[band].y),
          vz(e.bandVoxelSizes[band].z), surfaces(e.bandSurfaces[band]),
          T(e.finalOctTopSurfaceIndex[band]), B(e.finalOctBottomSurfaceIndex[band])
    {
    }

    const int b;
    const OCTLib::I3DPoint size;
    const int X, Y, Z;
    const float vx, vy, vz;
    OCTLib::ISurfaces* const surfaces;
    const int T, B; // the band's bounding surfaces
    size_t voxels = 0;
    double noisy = 0.0; // 0 for an averaged band volume, 1 for an unaveraged one
};

void LOCTLayerSegVOQ::FinalCreateBandCosts(LSEGMENTATION segmentation)
{
    const int b = BandOf(segmentation);
    if (b < 0)
        return;
    BandFrame f(*this, b);
    const int X = f.X, Y = f.Y, Z = f.Z, T = f.T, B = f.B;
    OCTLib::ISurfaces* surfaces = f.surfaces;
    const bool usable = bandOCTs[b]->Buffer() != nullptr && surfaces->isAllocated &&
                        surfaces->surfaceSizeX == X && surfaces->surfaceSizeZ == Z && X > 0 &&
                        Y > 0 && Z > 0 && IsSurface(T) && IsSurface(B);
    foveaPoint = OCTLib::I3DPoint{-1, -1, -1};
    foveaIsPit = false;
    bandSpeckleShare[b] = 0.0;
    bandGridOriginZ[b] = 0;
    if (!usable)
        return;
    f.voxels = size_t(X) * Y * Z;
    const unsigned short* samples = bandOCTs[b]->Buffer();
    const double grainRows = f.vy > 0.0f ? std::ceil(kSpeckleGrain / f.vy - 1e-6) : 1.0;
    const uint64_t grain = uint64_t(std::clamp(grainRows, 1.0, 64.0));
    const double contrastLow = displaySamples ? kDisplaySpeckleLow : kContrastSpeckleLow;
    const double contrastHigh = displaySamples ? kDisplaySpeckleHigh : kContrastSpeckleHigh;
    bandSpeckleShare[b] = std::max(std::clamp((LNoiseMeasure::Vertical(samples, f.size, grain) - kFrameSpeckleLow) /
                                                  (kFrameSpeckleHigh - kFrameSpeckleLow),
                                              0.0, 1.0),
                                   std::clamp((LNoiseMeasure::Lateral(samples, f.size, kContrastColumns) - contrastLow) /
                                                  (contrastHigh - contrastLow),
                                              0.0, 1.0));
    f.noisy = std::max(bandSpeckleShare[b],
                       std::clamp((LNoiseMeasure::Vertical(samples, f.size, 1) - kAveragedSpeckle) /
                                      (kUnaveragedSpeckle - kAveragedSpeckle),
                                  0.0, 1.0));

    FinalFindFovea(f);
    if (segmentation != LSEGMENTATION_BAND2)
        bandGridOriginZ[b] = 0;
    FinalBandMask(f, segmentation);
    // The graph needs the mask, not the costs.
    if (searchOptions.graphsEarly)
        FinalPrepareBandGraph(b);
    FinalSurfaceCosts(f, FinalFoveaWeights(f));
    FinalRegionCosts(f);
}

void LOCTLayerSegVOQ::FinalFindFovea(const BandFrame& f)
{
    const int b = f.b;
    const int X = f.X, Z = f.Z, T = f.T, B = f.B;
    const float vx = f.vx, vz = f.vz;
    auto depth = [&](int s, int x, int z) { return DepthAt(f.surfaces, s, x, z); };

    // The fovea: the thinnest columns of the inner ellipse, when thinner than the ring.
    if (finalFoveaUse[b])
    {
        const float cx = X * 0.5f, cz = Z * 0.5f;
        auto inInner = [&](int x, int z) {
            return EllipseQ(x, z, cx, cz, 1.5f / vx, 1.5f / vz, X, Z) <= 1.0f;
        };
        auto inRing = [&](int x, int z) {
            return !inInner(x, z) && EllipseQ(x, z, cx, cz, 1.8f / vx, 1.8f / vz, X, Z) <= 1.0f;
        };
        auto thickness = [&](int x, int z) { return depth(B, x, z) - depth(T, x, z); };
        int innerLeast = INT_MAX, ringLeast = INT_MAX;
        for (int z = 0; z < Z; ++z)
            for (int x = 0; x < X; ++x)
                if (inInner(x, z))
                    innerLeast = std::min(innerLeast, thickness(x, z));
                else if (inRing(x, z))
                    ringLeast = std::min(ringLeast, thickness(x, z));
        if (innerLeast < ringLeast)
        {
            // The bounding surfaces come from the pre-segmentation, each known
            // to one down-sampled row (f rows, then smoothed and rounded): any
            // column at most 2 f rows thicker than the least may be the
            // thinnest. Their mean, not the deepest dent, is the fovea.
            const int64_t tolerance = 2 * int64_t(std::max(downFactorY, 1));
            float sumX = 0.0f, sumZ = 0.0f;
            int count = 0;
            for (int z = 0; z < Z; ++z)
                for (int x = 0; x < X; ++x)
                    if (inInner(x, z) && int64_t(thickness(x, z)) <= innerLeast + tolerance)
                    {
                        sumX += float(x);
                        sumZ += float(z);
                        ++count;
                    }
            const float n = float(count);
            const int xf = Truncated(sumX / n + 0.5f), zf = Truncated(sumZ / n + 0.5f);
            foveaPoint = OCTLib::I3DPoint{xf, depth(T, xf, zf), zf};
            const double ratio = f.noisy > 0.0 ? kPitRatio : kAveragedPitRatio;
            foveaIsPit = double(innerLeast) <= ratio * double(ringLeast);
            if (foveaIsPit)
            {
                std::vector<int64_t> least(size_t(Z), INT64_MAX);
                for (int z = 0; z < Z; ++z)
                    for (int x = 0; x < X; ++x)
                        if (inInner(x, z))
                            least[size_t(z)] = std::min<int64_t>(least[size_t(z)], thickness(x, z));
                bandGridOriginZ[b] = PitGridOrigin(least, finalGraphDownsamplingFactorZ[b]);
            }
        }
    }
}

std::vector<std::pair<size_t, float>> LOCTLayerSegVOQ::FinalFoveaWeights(
    const BandFrame& f) const
{
    const int b = f.b;
    const int X = f.X, Y = f.Y, Z = f.Z;
    const float vx = f.vx, vy = f.vy, vz = f.vz;
    const bool lowerFovea = finalFoveaUse[b] && foveaPoint.x != -1;

    // The fovea weights, the same for every surface of the band: voxel index and weight.
    std::vector<std::pair<size_t, float>> foveaWeights;
    if (lowerFovea)
    {
        const int rx = Truncated(finalFoveaMarginX[b] / vx + 0.5f);
        const int ry = Truncated(finalFoveaMarginY[b] / vy + 0.5f);
        const int rz = Truncated(finalFoveaMarginZ[b] / vz + 0.5f);
        auto squared = [](int r) { return r == 0 ? 1.0f : float(r) * float(r); };
        const float rx2 = squared(rx), ry2 = squared(ry), rz2 = squared(rz);
        const int yc = foveaPoint.y + Truncated(finalFoveaPosY[b] / vy + 0.5f);
        // Only offsets that land inside the band can take a weight.
        const int x0 = std::max(-rx, -foveaPoint.x), x1 = std::min(rx, X - 1 - foveaPoint.x);
        const int y0 = std::max(-ry, -yc), y1 = std::min(ry, Y - 1 - yc);
        const int z0 = std::max(-rz, -foveaPoint.z), z1 = std::min(rz, Z - 1 - foveaPoint.z);
        for (int dz = z0; dz <= z1; ++dz)
            for (int dy = y0; dy <= y1; ++dy)
                for (int dx = x0; dx <= x1; ++dx)
                {
                    const float q = float(dx) * float(dx) / rx2 + float(dy) * float(dy) / ry2 +
                                    float(dz) * float(dz) / rz2;
                    if (q > 1.0f)
                        continue;
                    const float w = std::min(finalFoveaDepthRatio[b],
                                             1.0f - std::sqrt(q) / std::sqrt(3.0f));
                    if (w > 0.0f)
                        foveaWeights.emplace_back(
                            size_t(foveaPoint.x + dx) +
                                size_t(X) * (size_t(yc + dy) + size_t(Y) * size_t(foveaPoint.z + dz)),
                            w);
                }
    }
    return foveaWeights;
}

void LOCTLayerSegVOQ::FinalSurfaceCosts(
    const BandFrame& f, const std::vector<std::pair<size_t, float>>& foveaWeights)
{
    const int b = f.b;
    const OCTLib::I3DPoint size = f.size;
    const int X = f.X, Y = f.Y, Z = f.Z;
    const float vy = f.vy;
    const size_t voxels = f.voxels;
    auto depth = [&](int s, int x, int z) { return DepthAt(f.surfaces, s, x, z); };

    // Surface costs with their volume of interest and the fovea lowering.
    DerivativeCache cache;
    const double noisy = f.noisy, frame = bandSpeckleShare[b];
    const float* ilmValues = nullptr;
    std::optional<LVesselWalls> walls;
    for (size_t i = 0; i < finalSurfaceIndices[b].size(); ++i)
    {
        const int s = finalSurfaceIndices[b][i];
        if (s < 0 || s >= costSurfaceCount)
            continue;
        const float alpha = finalRatioAlpha[b][i];
        const float w = 1.0f - alpha == 0.0f ? 1000.0f : alpha / (1.0f - alpha);
        LCost* cost = bandCosts[s];
        const bool inner = b == 0 && s != f.T;
        const double sigmaX = std::max(double(finalGaussianSigmaX[b][i]),
                                       std::max(noisy * kSpeckleSigmaX, inner ? frame * kSpeckleSigmaXInner : 0.0));
        const double sigmaY = std::max(noisy * kSpeckleSigmaY, inner ? frame * kSpeckleSigmaYInner : 0.0);
        // Averaged scans' strong speckle breaks faint inner edges (GCL-IPL): own smoothing up to twice.
        const double share = std::clamp((noisy - kOwnSmoothingLow) / (kOwnSmoothingHigh - kOwnSmoothingLow), 0.0, 1.0);
        const double own = inner ? 1.0 + share : 1.0;
        const double sigmas[3] = {std::max(finalGaussianSigmaX[b][i] * own, sigmaX),
                                  std::max(finalGaussianSigmaY[b][i] * own, sigmaY), finalGaussianSigmaZ[b][i] * own};
        const bool alongWalls = inner && s <= f.T + 2 && share > 0.0 && foveaIsPit;
        const LPitShear shear{size, bandMasks[b]->Buffer(), alongWalls ? kPitSlopeShare[s - f.T - 1] : 0.0,
                              [&](int x, int z) { return depth(f.T, x, z); }};
        const double fineSigmaY = finalGaussianSigmaY[b][i];
        if (!shear.Shifts() || !PitWallCosts(cost, *bandOCTs[b], size, bandVoxelSizes[b], sigmas, fineSigmaY,
                                             finalVoxelTransition[b][i], w, *bandMasks[b], shear))
            ComputeSurfaceCost(cost, bandOCTs[b], size, bandVoxelSizes[b], sigmas[0], sigmas[1], sigmas[2],
                               finalVoxelTransition[b][i], w, cache);
        SigKeepAlive();
        float* values = cost->Buffer();
        if (values == nullptr)
            continue;
        if (inner && s == kInlOpl && foveaIsPit && foveaPoint.x != -1)
            NeutralOtherEdges(values, *bandMasks[b], X, Y, Z, w);
        // Under unaveraged speckle the second derivative draws IB_OPR into its grains.
        if (b == 1 && s == kDarkGapSurface)
            LDarkGap::Lean(values, bandOCTs[b]->Buffer(), size, bandVoxelSizes[b], sigmaX, finalGaussianSigmaZ[b][i], w,
                           LDarkGap::Shares(bandOCTs[b]->Buffer(), size, bandVoxelSizes[b],
                                            [&](int x, int z) { return depth(kEllipsoidTop, x, z); },
                                            [&](int x, int z) { return depth(kBruchs, x, z); },
                                            LDarkGap::averagedShare * std::max(0.0, 1.0 - 2.0 * noisy)));
        if (inner && (s == f.T + 1 || s == f.T + 2) && noisy < kWallsNoisy)
        {
            // Large vessels' walls in the nerve fibre layer are no boundary of it.
            if (!walls)
                walls.emplace(bandOCTs[b]->Buffer(), size, bandVoxelSizes[b],
                              [&](int x, int z) { return depth(f.T, x, z); });
            if (s == f.T + 1)
                walls->NeutralFalls(values, w);
            else
                walls->NeutralRises(values, w);
        }
        const int tm = Truncated(finalVoiTopMargin[b][i] / vy + 0.5f);
        const int bm = Truncated(finalVoiBottomMargin[b][i] / vy + 0.5f);
        const int U = finalVoiTopSurfaceIndex[b][i], L = finalVoiBottomSurfaceIndex[b][i];
        using Bound = std::function<int64_t(int, int)>;
        BoundByVoi(values, X, Y, Z, w,
                   IsSurface(U) ? Bound([&](int x, int z) { return int64_t(depth(U, x, z)) + tm; }) : nullptr,
                   IsSurface(L) ? Bound([&](int x, int z) { return int64_t(depth(L, x, z)) + bm; }) : nullptr);
        if (inner && s == kOplHfl && foveaIsPit && foveaPoint.x != -1)
        {
            // At the pit's centre OPL-HFL no higher than the ILM reflex's fall.
            const LFoveaFall fall{size, bandVoxelSizes[b], foveaPoint.x, foveaPoint.z};
            fall.Neutral(values, bandOCTs[b]->Buffer(), [&](int x, int z) { return depth(f.T, x, z); }, w);
        }
        if (s == f.T)
            ilmValues = values;
        else if (inner && s == f.T + 1 && ilmValues != nullptr && foveaIsPit && foveaPoint.x != -1)
        {
            // Round a pit whose ILM reflex shows, RNFL-GCL lies on the ILM.
            const LFoveaReflex pit{size, bandVoxelSizes[b], foveaPoint.x, foveaPoint.z};
            if (pit.IsReflex(values, ilmValues, w, [&](int x, int z) { return depth(f.T, x, z); }))
                pit.TakeIlmCost(values, ilmValues, Truncated(finalMinSurfaceSeparation[b][i] / vy + 0.5f));
        }
        for (const auto& [index, weight] : foveaWeights)
            if (index < voxels)
                values[index] -= weight * finalFoveaDepth[b];
    }
}

void LOCTLayerSegVOQ::FinalBandMask(const BandFrame& f, LSEGMENTATION segmentation)
{
    const int b = f.b;
    const int X = f.X, Z = f.Z;
    const float vx = f.vx, vz = f.vz;

    // The local-constraint mask: band 2's on its fovea, and only where that
    // is a pit (elsewhere, as on a circle scan round the disc, its local
    // constraints would draw a false pit); band 3's at the centre.
    float mx = float(X / 2), mz = float(Z / 2);
    float radius = finalLocalMaskRadius[b];
    if (segmentation == LSEGMENTATION_BAND2)
    {
        mx = float(foveaPoint.x);
        mz = float(foveaPoint.z);
        if (foveaPoint.x == -1 || !foveaIsPit)
            radius = 0.0f;
    }
    FillEllipseMask(bandMasks[b], X, Z, mx, mz, radius / vx, radius / vz);
}

void LOCTLayerSegVOQ::FinalRegionCosts(const BandFrame& f)
{
    const int b = f.b;
    const OCTLib::I3DPoint size = f.size;
    const int X = f.X, Y = f.Y, Z = f.Z, T = f.T, B = f.B;
    const size_t voxels = f.voxels;
    auto depth = [&](int s, int x, int z) { return DepthAt(f.surfaces, s, x, z); };

    // Region costs, outside the band's bounds at cost 1.
    if (finalCostType[b] != LCOSTTYPE_IN_REGION && finalCostType[b] != LCOSTTYPE_ON_SURFACE_IN_REGION)
        return;
    for (size_t i = 0; i < finalRegionIndices[b].size(); ++i)
    {
        const int r = finalRegionIndices[b][i];
        if (r < 0 || regionSlot + r >= bandCostCount)
            continue;
        LCost* cost = bandCosts[regionSlot + r];
        cost->Create(size, bandVoxelSizes[b]);
        float* values = cost->Buffer();
        if (values == nullptr)
            continue;
        std::copy(bandOCTs[b]->Buffer(), bandOCTs[b]->Buffer() + voxels, values);
        LCostProcess process;
        process.SetImage(cost->image);
        process.RegionCosts(finalMeanVoxelIntensity[b][i], finalSdVoxelIntensity[b][i],
                            finalRegionClass[b][i], 1.0f);
        for (int z = 0; z < Z; ++z)
            for (int x = 0; x < X; ++x)
            {
                float* column = values + size_t(z) * Y * X + x;
                const int64_t last = int64_t(depth(T, x, z)) + finalOctTopMargin[b];
                if (last >= 0)
                    for (int64_t y = 0; y <= std::min<int64_t>(last, Y - 1); ++y)
                        column[size_t(y) * X] = 1.0f;
                const int64_t first = int64_t(depth(B, x, z)) + finalOctBottomMargin[b];
                if (first < Y)
                    for (int64_t y = std::max<int64_t>(first, 0); y < Y; ++y)
                        column[size_t(y) * X] = 1.0f;
            }
    }
}

void LOCTLayerSegVOQ::FinalSetUpBandGraph(int b)
{
    LQUORBISGraph* graph = finalGraphs[b];
    if (finalCostType[b] == LCOSTTYPE_ON_SURFACE)
        graph->SetSurfCosts(finalSurfaceIndices[b], bandCosts);
    else
        graph->SetSurfRegionCosts(finalCostType[b], finalSurfaceIndices[b], bandCosts,
                                  finalRegionIndices[b], bandCosts + regionSlot);
    std::vector<int> smoothX, smoothZ, lower, upper;
    // Speckle draws a surface into zig-zags of the largest slope allowed.
    std::vector<float> ratioX = finalSmoothnessRatioXToY[b];
    for (float& ratio : ratioX)
        ratio *= float(1.0 + kSpeckleSlopeGain * bandSpeckleShare[b]);
    ConstraintVoxels(ratioX, finalSmoothnessRatioZToY[b],
                     finalMinSurfaceSeparation[b], finalMaxSurfaceSeparation[b], bandVoxelSizes[b],
                     smoothX, smoothZ, lower, upper);
    graph->SetConstraints(smoothX, smoothZ, lower, upper);
    ConstraintVoxels(finalLocalSmoothnessRatioXToY[b], finalLocalSmoothnessRatioZToY[b],
                     finalLocalMinSurfaceSeparation[b], finalLocalMaxSurfaceSeparation[b],
                     bandVoxelSizes[b], smoothX, smoothZ, lower, upper);
    graph->SetLocalConstraints(bandMasks[b]->Buffer(), smoothX, smoothZ, lower, upper);
    graph->SetGraphDownFactors(finalGraphDownsamplingFactorX[b], finalGraphDownsamplingFactorZ[b],
                               bandGridOriginZ[b]);
}

int LOCTLayerSegVOQ::FinalSegmentSurfacesInBandOCT(LSEGMENTATION segmentation)
{
    const int b = BandOf(segmentation);
    if (b < 0)
        return -1;
    FinalJoinBandPreparation(b);
    LQUORBISGraph* graph = finalGraphs[b];
    FinalSetUpBandGraph(b);
    OCTLib::ISurfaces* surfaces = bandSurfaces[b];
    if (!surfaces->isAllocated || surfaces->surfaceSizeX != bandSizes[b].x ||
        surfaces->surfaceSizeZ != bandSizes[b].z)
        return -1;
    return graph->Search(surfaces->points);
}

void LOCTLayerSegVOQ::FinalReleasePreVolumes()
{
    PreJoinPreparation();
    preGraph->Delete();
    for (LCost* cost : downCosts)
    {
        cost->image = nullptr;
        cost->isCreated = false;
        cost->size = OCTLib::I3DPoint();
    }
    downOCT->image = nullptr;
    downOCT->isLoaded = false;
}

void LOCTLayerSegVOQ::FinalReleaseFlatOCT()
{
    flatOCT->image = nullptr;
    flatOCT->isLoaded = false;
}

void LOCTLayerSegVOQ::FinalTransformSurfacesInBandOCTToOrigOCT(LSEGMENTATION segmentation)
{
    const int b = BandOf(segmentation);
    if (b < 0 || !origSurfaces->isAllocated || !flatSurfaces->isAllocated ||
        !bandSurfaces[b]->isAllocated || bandSizes[b].x != origSize.x ||
        bandSizes[b].z != origSize.z || flatSize.x != origSize.x || flatSize.z != origSize.z)
        return;
    try
    {
        std::vector<int> listed;
        for (int s : finalSurfaceIndices[b])
            if (s >= 0 && s < costSurfaceCount)
                listed.push_back(s);
        // After an edit, only the B-scans whose band depths changed.
        if (MapChangedBScans(b, listed))
            return;
        MapBandBScans(b, listed, nullptr);
        RememberMapping(b, listed);
        return;
    }
    catch (const std::bad_alloc&)
    {
        mappedBands[b].band.Clear();
    }
    MapBandBScans(b, finalSurfaceIndices[b], nullptr);
}

void LOCTLayerSegVOQ::FinalSmoothSurfacesInOrigOCT(LSEGMENTATION segmentation, int option)
{
    const int b = BandOf(segmentation);
    if (b >= 0)
        SmoothChangedBScans(b + 1, finalSurfaceIndices[b], finalSmoothingSigmaX[b], option);
}

void LOCTLayerSegVOQ::FinalDeleteGraph(LSEGMENTATION segmentation)
{
    const int b = BandOf(segmentation);
    if (b < 0)
        return;
    FinalJoinBandPreparation(b);
    finalGraphs[b]->Delete();
}

void LOCTLayerSegVOQ::FinalCopyOrigSmoothSurfacesToOrigSurfaces(LSEGMENTATION segmentation)
{
    const int b = BandOf(segmentation);
    if (b >= 0)
        CopyListedSmoothSurfaces(finalSurfaceIndices[b]);
}
