/*
 * Decides per column how much second-derivative cost to mix into the surface costs of a band
 * volume, and mixes it in. Shares calls GapDepth for each column between the rows the ellipsoid
 * and bruchs functions give. It maps the gap's relative darkness onto 0 to blend and box-averages
 * the result over neighbouring columns. Lean takes the second derivative through LCostProcess and
 * blends it into costs with those shares, so Shares must run first on the same volume.
 */
#include "layerseg/LDarkGap.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <new>

#include "layercost/LCost.h"
#include "layerseg/LCostProcess.h"
#include "octlib/VolumeGeometry.h"

namespace
{

// The gap's darkest row over the fainter band's brightest, -1 when unknown;
// row is scratch space.
double GapDepth(const unsigned short* samples, OCTLib::I3DPoint size, int x, int z, int top, int bottom, int k,
                std::vector<double>& row)
{
    // Rows are clamped to the volume; a span of fewer than 7 rows is too short to hold two bands
    // and a gap.
    top = std::max(top, 0);
    bottom = std::min(bottom, size.y - 1);
    if (bottom - top < 6)
        return -1.0;
    // Means over the columns x - k to x + k, then over 3 rows.
    const int x0 = std::max(x - k, 0), x1 = std::min(x + k, size.x - 1);
    // One row beyond each end is averaged too, so the 3-row means at top and bottom have both
    // neighbours where the volume allows.
    const int y0 = std::max(top - 1, 0), y1 = std::min(bottom + 1, size.y - 1);
    row.assign(size_t(y1 - y0 + 1), 0.0);
    for (int y = y0; y <= y1; ++y)
    {
        // Samples are x fastest, then y, then z.
        const unsigned short* line = samples + (uint64_t(z) * size.y + y) * size.x;
        double sum = 0.0;
        for (int c = x0; c <= x1; ++c)
            sum += line[c];
        row[size_t(y - y0)] = sum / (x1 - x0 + 1);
    }
    auto at = [&](int y) {
        // At the ends of the averaged range, fewer rows enter the mean.
        const int a = std::max(y - 1, y0), b = std::min(y + 1, y1);
        double sum = 0.0;
        for (int r = a; r <= b; ++r)
            sum += row[size_t(r - y0)];
        return sum / (b - a + 1);
    };
    // Example: top 100 and bottom 120 give split 109, so the upper band's peak is sought in rows
    // 100 to 109 and the lower one's in 110 to 120; strict comparisons keep the first of equal
    // peaks.
    const int split = top + int(0.45 * (bottom - top));
    int upper = top, lower = split + 1;
    double upperPeak = at(top), lowerPeak = at(lower);
    for (int y = top; y <= bottom; ++y)
    {
        const double v = at(y);
        if (y <= split && v > upperPeak)
            upper = y, upperPeak = v;
        else if (y > split && v > lowerPeak)
            lower = y, lowerPeak = v;
    }
    const double fainter = std::min(upperPeak, lowerPeak);
    // Peaks closer than 2 rows leave no row between them, and a fainter peak of 0 or less would
    // make the ratio meaningless.
    if (lower - upper < 2 || !(fainter > 0.0))
        return -1.0;
    // Starting at the fainter peak caps the ratio at 1.
    double darkest = fainter;
    for (int y = upper + 1; y < lower; ++y)
        darkest = std::min(darkest, at(y));
    return darkest / fainter;
}

} // namespace

std::vector<float> LDarkGap::Shares(const unsigned short* samples, OCTLib::I3DPoint size,
                                    OCTLib::I3DPointf voxel, const std::function<int(int, int)>& ellipsoid,
                                    const std::function<int(int, int)>& bruchs, double blend)
{
    if (samples == nullptr || size.x < 1 || size.y < 1 || size.z < 1 || !ellipsoid || !bruchs)
        return {};
    try
    {
        const int X = size.x, Z = size.z;
        // A blend of 0 or less, or NaN, means no mixing anywhere.
        if (!(blend > 0.0))
            return std::vector<float>(size_t(X) * Z, 0.0f);
        // Half-width in columns of the row means: voxel.x 0.01 mm gives k 3, so seven columns.
        const int k = voxel.x > 0.0f ? int(std::lround(0.03 / voxel.x)) : 0;
        // Columns GapDepth cannot judge keep the full blend.
        std::vector<float> own(size_t(X) * Z, float(blend));
        std::vector<double> row;
        for (int z = 0; z < Z; ++z)
            for (int x = 0; x < X; ++x)
            {
                const double depth = GapDepth(samples, size, x, z, ellipsoid(x, z), bruchs(x, z), k, row);
                if (depth >= 0.0)
                    own[size_t(z) * X + x] =
                        float(blend * std::clamp((depth - clearGap) / (faintGap - clearGap), 0.0, 1.0));
            }
        // Radii of the box average: 0.01 mm voxels give 10, so up to 21 columns each way.
        const int rx = voxel.x > 0.0f ? int(std::lround(0.1 / voxel.x)) : 0;
        const int rz = voxel.z > 0.0f ? int(std::lround(0.1 / voxel.z)) : 0;
        std::vector<float> shares(own.size());
        for (int z = 0; z < Z; ++z)
            for (int x = 0; x < X; ++x)
            {
                double sum = 0.0;
                int n = 0;
                for (int dz = std::max(z - rz, 0); dz <= std::min(z + rz, Z - 1); ++dz)
                    for (int dx = std::max(x - rx, 0); dx <= std::min(x + rx, X - 1); ++dx, ++n)
                        sum += own[size_t(dz) * X + dx];
                shares[size_t(z) * X + x] = float(sum / n);
            }
        return shares;
    }
    catch (const std::bad_alloc&)
    {
        return {};
    }
}

bool LDarkGap::Lean(float* costs, const unsigned short* samples, OCTLib::I3DPoint size,
                    OCTLib::I3DPointf voxel, double sigmaX, double sigmaZ, float weight,
                    const std::vector<float>& shares)
{
    // Fewer than 4 rows is refused because the filter needs 4 samples along y and would otherwise
    // skip the derivative pass.
    if (costs == nullptr || samples == nullptr || size.x < 1 || size.y < 4 || size.z < 1 ||
        !(voxel.y > 0.0f) || shares.size() != uint64_t(size.x) * uint64_t(size.z))
        return false;
    // With no positive share the costs would not change, so the filtering is skipped and the call
    // succeeds.
    if (std::none_of(shares.begin(), shares.end(), [](float s) { return s > 0.0f; }))
        return true;
    LCost curvature;
    curvature.Create(size, voxel);
    float* values = curvature.Buffer();
    if (values == nullptr)
        return false;
    const uint64_t n = OCTLib::VoxelCount(size);
    // The integer samples are copied as floats into the image the filter reads.
    std::copy(samples, samples + n, values);
    LCostProcess process;
    process.SetImage(curvature.image);
    const LCostProcess::ImageType::Pointer d =
        process.SurfCosts(3, 2, {sigmaX, sigmaY, sigmaZ}, LVOXELTRANSITION_NONE, 1.0f);
    // The result must be a separate buffer of the full size; anything else is refused and the
    // costs stay as they were.
    if (!d || d.GetPointer() == curvature.image.GetPointer() ||
        d->GetLargestPossibleRegion().GetNumberOfPixels() != n)
        return false;
    const float* second = d->GetBufferPointer();
    const uint64_t X = uint64_t(size.x), plane = X * uint64_t(size.y);
    for (uint64_t i = 0; i < n; ++i)
    {
        // i / plane is z and i % X is x, since i = (z * rows + y) * X + x; shares above 1 are
        // capped.
        const double blend = std::min(double(shares[(i / plane) * X + i % X]), 1.0);
        // The dark-to-bright mapping of LCostProcess, applied here to the second derivative.
        const double line = (0.5 - 0.5 * double(second[i]) / 65535.0) * weight;
        costs[i] = float((1.0 - blend) * costs[i] + blend * line);
    }
    return true;
}
