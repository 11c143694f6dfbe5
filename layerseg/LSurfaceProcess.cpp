/*
 * Post-processes layer surface depths in place, in a point array the caller owns that is laid out
 * as [surface][z][x]; only the y depth of each point is rewritten. SetSurfaces must come first,
 * and each surface filter checks HasSurface and its own arguments before it touches memory.
 * Gaussian1D pads each chosen row past its ends, runs the image library's recursive Gaussian along
 * x, and writes the clamped, rounded depths back only after every row has succeeded.
 * LocalQuadratic1D fits a weighted parabola at each column instead, and FillBetweenGridColumns
 * interpolates in exact integer arithmetic. Fitting1D and Fitting2D build control points for
 * computeTPS, which solves its system with SolveLU; small 4 x 4 matrix builders follow.
 */
#include "layerseg/LSurfaceProcess.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdint>
#include <exception>
#include <iostream>
#include <utility>
#include <vector>

#include <itkImage.h>
#include <itkRecursiveGaussianImageFilter.h>

namespace
{

using SmoothImage = itk::Image<double, 2>;

// Longest sigma, in A-scans, handed to the recursive Gaussian. Up to a few
// thousand A-scans the filter is exact to a row or so; beyond about 10^4 its
// coefficients lose their precision and the depths run off the surface. A
// sigma this long already smooths a B-scan almost flat.
constexpr double kMostSigmaAScans = 4096.0;

// Each end of a row runs on past the row along the line fitted to its last
// kEndFitSigmas sigmas of A-scans (at least kEndFitMM, and kEndFitLeast
// A-scans), over kEndPadSigmas sigmas. The filter's own ends repeat the end
// depth, which bends a surface sloping into the image's edge towards the
// level over the last two sigmas (0.4 sigma times the slope at the end:
// 7 rows for a slope of one row per A-scan under a sigma of 0.2 mm).
constexpr double kEndFitSigmas = 2.0, kEndFitMM = 0.4, kEndPadSigmas = 4.0;
constexpr int kEndFitLeast = 3;

// Depths on the line fitted to the m depths from a row's end inwards, at
// t A-scans from the end (inwards positive).
struct EndLine
{
    double at = 0.0, slope = 0.0;
    // Ordinary least squares over t = 0..m-1, reading row[end + t*step], so step 1 walks in from
    // the left end and step -1 from the right end. Example: depths 10, 12, 14 give st 3, sd 36,
    // stt 5, std 40, den 6, slope 2 and at 10, so Depth(-1) is 8, one A-scan past the end.
    EndLine(const int* row, int64_t end, int64_t step, int64_t m)
    {
        double st = 0.0, sd = 0.0, stt = 0.0, std = 0.0;
        for (int64_t t = 0; t < m; ++t)
        {
            const double d = row[end + t * step];
            st += double(t);
            sd += d;
            stt += double(t) * double(t);
            std += double(t) * d;
        }
        const double n = double(m), den = n * stt - st * st;
        // With m = 1 den is 0, so the slope is 0 and at is the end depth itself: this is the
        // Repeated padding.
        slope = den > 0.0 ? (n * std - st * sd) / den : 0.0;
        at = (sd - slope * st) / n;
    }
    double Depth(double t) const { return at + slope * t; }
};

// A whole-numbered depth as a row; false when it does not fit an int.
bool RowOf(double rounded, int& row)
{
    // Written as a negated range test so that NaN, for which both comparisons are false, is
    // refused too; infinities fall outside the range.
    if (!(rounded >= double(INT_MIN) && rounded <= double(INT_MAX)))
        return false;
    row = static_cast<int>(rounded);
    return true;
}

// Nearest row of a real depth.
bool NearestRow(double value, int& row) { return RowOf(std::floor(value + 0.5), row); }

// A fitted depth as the fit writes it: trunc(value + 0.5).
bool FittedRow(double value, int& row) { return RowOf(std::trunc(value + 0.5), row); }

// Thin-plate kernel r^2 ln r, with U(0) = 0.
double Kernel(float r)
{
    // Also covers r = 0 from coincident points, where r^2 ln r tends to 0 but std::log would give
    // minus infinity.
    if (r <= 0.0f)
        return 0.0;
    const double d = r;
    return d * d * std::log(d);
}

// Computed in float, like the control coordinates that computeTPS keeps.
float Distance(float x0, float z0, float x1, float z1)
{
    const float dx = x0 - x1;
    const float dz = z0 - z1;
    return std::sqrt(dx * dx + dz * dz);
}

// Solves a * c = b in place by LU decomposition with partial pivoting;
// false on a zero pivot.
bool SolveLU(std::vector<double>& a, std::vector<double>& b, size_t n)
{
    // Doolittle elimination in place: afterwards the strict lower triangle of a holds the
    // multipliers of L (unit diagonal implied) and the upper triangle holds U, both in the row
    // order left by the swaps.
    std::vector<size_t> pivot(n);
    for (size_t k = 0; k < n; ++k)
    {
        size_t best = k;
        for (size_t i = k + 1; i < n; ++i)
            if (std::fabs(a[i * n + k]) > std::fabs(a[best * n + k]))
                best = i;
        // The largest entry in the column is zero, so the whole column from k down is zero and the
        // matrix is singular.
        if (a[best * n + k] == 0.0)
            return false;
        pivot[k] = best;
        if (best != k)
            for (size_t j = 0; j < n; ++j)
                std::swap(a[k * n + j], a[best * n + j]);
        for (size_t i = k + 1; i < n; ++i)
        {
            const double factor = a[i * n + k] / a[k * n + k];
            a[i * n + k] = factor;
            for (size_t j = k + 1; j < n; ++j)
                a[i * n + j] -= factor * a[k * n + j];
        }
    }
    // Whole rows were swapped, so the permutation applies to b before L.
    for (size_t k = 0; k < n; ++k)
        std::swap(b[k], b[pivot[k]]);
    // Forward substitution with the unit lower triangle, then back substitution with U; on return
    // b holds the solution.
    for (size_t k = 0; k < n; ++k)
        for (size_t i = k + 1; i < n; ++i)
            b[i] -= a[i * n + k] * b[k];
    // k-- > 0 counts from n-1 down to 0 without wrapping the unsigned index.
    for (size_t k = n; k-- > 0;)
    {
        double sum = b[k];
        for (size_t j = k + 1; j < n; ++j)
            sum -= a[k * n + j] * b[j];
        b[k] = sum / a[k * n + k];
    }
    return true;
}

// The integer nearest to num / den (den > 0), ties to the even one.
int64_t NearestQuotient(int64_t num, int64_t den)
{
    // C++ division truncates towards zero, so a negative remainder is moved into [0, den) by
    // stepping q down; r/den is then the fraction above q. Example: -7/2 gives q -3, r -1,
    // corrected to q -4, r 1; 2r equals den and q is even, so -3.5 gives -4, while 7/2 (q 3, odd)
    // gives 4.
    int64_t q = num / den, r = num % den;
    if (r < 0)
    {
        r += den;
        --q;
    }
    if (2 * r > den || (2 * r == den && (q & 1) != 0))
        ++q;
    return q;
}

float Radians(float degrees) { return static_cast<float>(degrees * 3.1415926 / 180); }

// Mtx zero-initialises its elements, so only the diagonal needs setting.
Mtx Identity()
{
    Mtx r;
    for (int i = 0; i < 4; ++i)
        r.m[i][i] = 1.0f;
    return r;
}

Vec Cross(const Vec& a, const Vec& b)
{
    Vec r;
    r.x = a.y * b.z - a.z * b.y;
    r.y = a.z * b.x - a.x * b.z;
    r.z = a.x * b.y - a.y * b.x;
    return r;
}

} // namespace

LSurfaceProcess::LSurfaceProcess()
    : surfaceSizeX(0), surfaceSizeZ(0), surfaceNum(0), points(nullptr), voxelSize()
{
}

// The point array is not owned, so nothing is released.
LSurfaceProcess::~LSurfaceProcess() = default;

void LSurfaceProcess::SetSurfaces(int sizeX, int sizeZ, int count, OCTLib::I3DPoint* surfacePoints,
                                  OCTLib::I3DPointf surfaceVoxelSize)
{
    surfaceSizeX = sizeX;
    surfaceSizeZ = sizeZ;
    surfaceNum = count;
    points = surfacePoints;
    voxelSize = surfaceVoxelSize;
}

bool LSurfaceProcess::HasSurface(int surface) const
{
    // Also refuses a grid with no A-scans or no B-scans.
    return points != nullptr && surface >= 0 && surface < surfaceNum && surfaceSizeX > 0 &&
           surfaceSizeZ > 0;
}

bool LSurfaceProcess::Gaussian1D(int surface, double sigma, Ends ends)
{
    std::vector<int> all;
    // These cases return true: the surface is left as it is, and that counts as success.
    if (!(sigma > 0.0) || !HasSurface(surface) || surfaceSizeX < 4)
        return true;
    try
    {
        // The list 0..Z-1, so that the list overload smooths every B-scan.
        all.resize(size_t(surfaceSizeZ));
    }
    catch (const std::exception& e)
    {
        std::cerr << "LSurfaceProcess::Gaussian1D(): " << e.what() << std::endl;
        return false;
    }
    for (int z = 0; z < surfaceSizeZ; ++z)
        all[size_t(z)] = z;
    return Gaussian1D(surface, sigma, all, ends);
}

bool LSurfaceProcess::Gaussian1D(int surface, double sigma, const std::vector<int>& bscans,
                                Ends ends)
{
    // The same no-op cases as the whole-surface call, plus an empty list; an index outside the
    // grid is a failure instead, checked before any write.
    if (!(sigma > 0.0) || !HasSurface(surface) || surfaceSizeX < 4 || bscans.empty())
        return true;
    const int64_t X = surfaceSizeX;
    for (int z : bscans)
        if (z < 0 || z >= surfaceSizeZ)
            return false;
    const int64_t columns = X * int64_t(bscans.size());
    // First point of this surface; surfaces are stacked X*Z points apart.
    OCTLib::I3DPoint* depths = points + int64_t(surface) * X * surfaceSizeZ;
    try
    {
        // Each B-scan is filtered by itself: an image of the listed ones
        // gives each the depths of the whole surface's image.
        const double sigmaX = std::min(sigma, kMostSigmaAScans * double(voxelSize.x));
        const double sigmaAScans = voxelSize.x > 0.0f ? sigmaX / double(voxelSize.x) : 0.0;
        // Example: an A-scan width of 0.01 mm and a sigma of 0.05 mm give sigmaAScans 5, a pad of
        // ceil(20) = 20 A-scans on each side and fitAScans max(10, 40) = 40; with X = 500 the fit
        // stays 40, within [3, 250]. The pad never exceeds 4X.
        const int64_t pad = std::min<int64_t>(int64_t(std::ceil(kEndPadSigmas * sigmaAScans)), 4 * X);
        const double fitAScans = std::max(kEndFitSigmas * sigmaAScans, kEndFitMM / double(voxelSize.x));
        // Each end's line comes from at most its own half of the row.
        const int64_t fit = std::clamp<int64_t>(int64_t(std::lround(std::min(fitAScans, double(X / 2)))),
                                                std::min<int64_t>(kEndFitLeast, X / 2), X / 2);
        // Each image row holds one listed B-scan, in list order: its X depths with pad
        // extrapolated values on each side.
        const int64_t W = X + 2 * pad;
        auto image = SmoothImage::New();
        SmoothImage::RegionType region;
        region.SetSize({{itk::SizeValueType(W), itk::SizeValueType(bscans.size())}});
        image->SetRegions(region);
        // A single B-scan stores a B-scan distance of 0, which the image
        // library refuses; the spacing across B-scans plays no part here.
        SmoothImage::SpacingType spacing;
        spacing[0] = voxelSize.x;
        spacing[1] = voxelSize.z > 0.0f && std::isfinite(voxelSize.z) ? voxelSize.z : 1.0f;
        image->SetSpacing(spacing);
        image->Allocate();
        double* in = image->GetBufferPointer();
        // row holds the integer depths of one B-scan and is reused for each listed B-scan; range
        // keeps its minimum and maximum for the final clamp.
        std::vector<int> row(static_cast<size_t>(X));
        std::vector<std::pair<int, int>> range(bscans.size());
        for (size_t k = 0; k < bscans.size(); ++k)
        {
            for (int64_t x = 0; x < X; ++x)
                row[size_t(x)] = depths[int64_t(bscans[k]) * X + x].y;
            const auto [low, high] = std::minmax_element(row.begin(), row.end());
            range[k] = {*low, *high};
            double* line = in + int64_t(k) * W;
            for (int64_t x = 0; x < X; ++x)
                line[pad + x] = row[size_t(x)];
            // A repeated end is the line through the end depth alone.
            const int64_t m = ends == Ends::AlongLine ? fit : 1;
            // Both lines count t inwards, so Depth(-t) lies t A-scans outside the row on either
            // side.
            const EndLine left(row.data(), 0, 1, m), right(row.data(), X - 1, -1, m);
            for (int64_t t = 1; t <= pad; ++t)
            {
                line[pad - t] = left.Depth(-double(t));
                line[pad + X - 1 + t] = right.Depth(-double(t));
            }
        }

        auto filter = itk::RecursiveGaussianImageFilter<SmoothImage, SmoothImage>::New();
        filter->SetInput(image);
        // Direction 0 filters along x only, so image rows never mix and each B-scan is smoothed by
        // itself.
        filter->SetDirection(0);
        // Sigma is in physical units; the filter measures it against the image spacing, which is
        // why spacing[0] is the A-scan width.
        filter->SetSigma(sigmaX);
        filter->SetOrder(itk::GaussianOrderEnum::ZeroOrder);
        filter->SetNormalizeAcrossScale(false);
        filter->Update();

        // Smoothing keeps each depth within the depths of its row.
        const double* out = filter->GetOutput()->GetBufferPointer();
        // Results go to a separate buffer first, so a depth that does not fit an int returns false
        // before any B-scan has changed.
        std::vector<int> rows(static_cast<size_t>(columns));
        for (size_t k = 0; k < bscans.size(); ++k)
            for (int64_t x = 0; x < X; ++x)
            {
                // Only columns pad..pad+X-1 are read back; the padding is dropped.
                const double v = std::clamp(out[int64_t(k) * W + pad + x], double(range[k].first),
                                            double(range[k].second));
                if (!NearestRow(v, rows[k * size_t(X) + size_t(x)]))
                    return false;
            }
        for (size_t k = 0; k < bscans.size(); ++k)
            for (int64_t x = 0; x < X; ++x)
                depths[int64_t(bscans[k]) * X + x].y = rows[k * size_t(X) + size_t(x)];
        return true;
    }
    catch (const itk::ExceptionObject& e)
    {
        std::cerr << "LSurfaceProcess::Gaussian1D(): " << e.GetDescription() << std::endl;
    }
    catch (const std::exception& e)
    {
        std::cerr << "LSurfaceProcess::Gaussian1D(): " << e.what() << std::endl;
    }
    // Any exception from building or running the filter, allocation included, ends here with the
    // surface untouched.
    return false;
}

bool LSurfaceProcess::LocalQuadratic1D(int surface, double sigma, const std::vector<int>& bscans)
{
    // The conversion of sigma to A-scans needs a positive A-scan width, so without one the surface
    // is left as is.
    if (!(sigma > 0.0) || !HasSurface(surface) || !(voxelSize.x > 0.0f))
        return true;
    for (int z : bscans)
        if (z < 0 || z >= surfaceSizeZ)
            return false;
    const int X = surfaceSizeX;
    // a is sigma in A-scans and reach is the window half-width of 3a. Example: sigma 0.03 mm at
    // 0.01 mm per A-scan gives a = 3 and reach 9, so up to 19 columns take part.
    const double a = std::min(sigma / double(voxelSize.x), kMostSigmaAScans);
    const int reach = int(std::ceil(3.0 * a));
    std::vector<int> fitted;
    try
    {
        // fitted collects one B-scan's results, so each fit reads only original depths and never a
        // value written earlier in the same row.
        fitted.resize(static_cast<size_t>(X));
    }
    catch (const std::exception& e)
    {
        std::cerr << "LSurfaceProcess::LocalQuadratic1D(): " << e.what() << std::endl;
        return false;
    }
    for (int z : bscans)
    {
        // Start of B-scan z of this surface; each listed B-scan reads and writes only its own row.
        OCTLib::I3DPoint* row = points + (int64_t(surface) * surfaceSizeZ + z) * X;
        for (int x = 0; x < X; ++x)
        {
            // Weighted moments of t = (k - x) / a and the normal equations of c0 + c1 t + c2 t^2.
            double m[5] = {0.0, 0.0, 0.0, 0.0, 0.0}, r[3] = {0.0, 0.0, 0.0};
            for (int k = std::max(0, x - reach); k <= std::min(X - 1, x + reach); ++k)
            {
                if (row[k].y == -1)
                    continue;
                // t is the offset in sigmas; the Gaussian weight falls to exp(-4.5) at the
                // window's edge.
                const double t = (k - x) / a, w = std::exp(-0.5 * t * t), d = row[k].y;
                m[0] += w, m[1] += w * t, m[2] += w * t * t, m[3] += w * t * t * t, m[4] += w * t * t * t * t;
                r[0] += w * d, r[1] += w * t * d, r[2] += w * t * t * d;
            }
            // Cramer's rule for c0; too few depths for a parabola keep the depth.
            const double det = m[0] * (m[2] * m[4] - m[3] * m[3]) - m[1] * (m[1] * m[4] - m[3] * m[2]) +
                               m[2] * (m[1] * m[3] - m[2] * m[2]);
            const double c0 = (r[0] * (m[2] * m[4] - m[3] * m[3]) - m[1] * (r[1] * m[4] - m[3] * r[2]) +
                               m[2] * (r[1] * m[3] - m[2] * r[2])) / det;
            int depth = row[x].y;
            // The fit replaces only a defined depth whose system is far from singular relative to
            // m0 cubed, and only when c0 rounds to an int; otherwise the depth stays, -1 included.
            if (row[x].y != -1 && std::fabs(det) > 1e-9 * m[0] * m[0] * m[0] && !NearestRow(c0, depth))
                depth = row[x].y;
            fitted[size_t(x)] = depth;
        }
        for (int x = 0; x < X; ++x)
            row[x].y = fitted[size_t(x)];
    }
    return true;
}

void LSurfaceProcess::FillBetweenGridColumns(int surface, int fx, int fz, bool withinGridBScans,
                                             const std::vector<char>* bscans)
{
    // A mask must have one flag per B-scan; otherwise, or with no surface or a step below 1,
    // nothing changes.
    if (!HasSurface(surface) || fx < 1 || fz < 1 ||
        (bscans != nullptr && bscans->size() != size_t(std::max(surfaceSizeZ, 0))))
        return;
    // Without a mask every B-scan counts as written.
    auto written = [bscans](int z) { return bscans == nullptr || (*bscans)[size_t(z)] != 0; };
    const int X = surfaceSizeX, Z = surfaceSizeZ;
    OCTLib::I3DPoint* depths = points + int64_t(surface) * X * Z;
    auto D = [&](int x, int z) -> int& { return depths[int64_t(z) * X + x].y; };
    // lastX and lastZ are the last grid column and the last grid B-scan. Example: X = 10 and fx =
    // 4 give lastX 8; column 9 takes x0 4, x1 8 and dx 5, so it gets the extrapolated (5*D(8) -
    // D(4)) / 4.
    const int lastX = (X - 1) / fx * fx, lastZ = (Z - 1) / fz * fz;
    // wx is the divisor of the line along x. With a single grid column (lastX 0), x0 = x1 = 0 and
    // dx = 0, so every column gets that column's depth, scaled by 1.
    const int64_t wx = lastX > 0 ? fx : 1;
    if (withinGridBScans && fx > 1)
    {
        // The grid B-scans first: the line between their grid columns.
        std::vector<int> row(static_cast<size_t>(X));
        for (int z = 0; z <= lastZ; z += fz)
        {
            if (!written(z))
                continue;
            bool defined = true;
            for (int x = 0; x < X && defined; ++x)
            {
                const int x0 = std::min(x / fx * fx, std::max(lastX - fx, 0));
                const int x1 = lastX > 0 ? x0 + fx : x0, dx = lastX > 0 ? x - x0 : 0;
                // Widened to 64 bits so the products with wx, and later with the cubic weights,
                // stay in range.
                const int64_t a = D(x0, z), b = D(x1, z);
                defined = a >= 0 && b >= 0;
                // The loop stops at the first undefined grid column; a negative extrapolated depth
                // is raised to row 0.
                row[x] = defined ? int(std::max<int64_t>(0, NearestQuotient(a * (wx - dx) + b * dx, wx))) : 0;
            }
            // Only non-grid columns are written, and only when the whole row could be computed, so
            // a grid B-scan with an undefined grid column stays untouched.
            if (defined)
                for (int x = 0; x < X; ++x)
                    if (x % fx != 0 || x > lastX)
                        D(x, z) = row[x];
        }
    }
    if (fz < 2 || lastZ == 0)
        return; // no B-scan lies between grid B-scans
    // Depth of grid B-scan gz at column x times wx, from its grid columns (on
    // along the line through the last two past the last one); -1 when a grid
    // column it needs is undefined.
    auto alongX = [&](int x, int gz) -> int64_t {
        const int x0 = std::min(x / fx * fx, std::max(lastX - fx, 0));
        const int x1 = lastX > 0 ? x0 + fx : x0, dx = lastX > 0 ? x - x0 : 0;
        const int64_t a = D(x0, gz), b = D(x1, gz);
        if (a < 0 || b < 0)
            return -1;
        return a * (wx - dx) + b * dx;
    };
    // t is the cell height in B-scans.
    const int64_t t = fz;
    // z = 0 is always a grid B-scan, so the loop starts at 1; B-scans past lastZ are not grid
    // B-scans and get filled too.
    for (int z = 1; z < Z; ++z)
    {
        if ((z % fz == 0 && z <= lastZ) || !written(z))
            continue; // a grid B-scan keeps its depths
        // Capping z0 at lastZ - fz makes B-scans past lastZ use the last cell, where dz reaches t
        // or more and the line extrapolates.
        const int z0 = std::min(z / fz * fz, lastZ - fz), z1 = z0 + fz;
        const int64_t dz = z - z0;
        for (int x = 0; x < X; ++x)
        {
            const int64_t p0 = alongX(x, z0), p1 = alongX(x, z1);
            if (p0 < 0 || p1 < 0)
                continue;
            // The outer neighbours are used only inside a cell (dz < t) and only when they lie on
            // the grid; otherwise the line below applies.
            const int64_t pm = z0 - fz >= 0 && dz < t ? alongX(x, z0 - fz) : -1;
            const int64_t pp = z1 + fz <= lastZ && dz < t ? alongX(x, z1 + fz) : -1;
            int64_t num, den;
            if (pm >= 0 && pp >= 0)
            {
                // The cubic through the four grid B-scans around (Catmull-Rom),
                // which follows the bend of a surface across B-scans; each
                // weight is scaled by 2 t^3.
                const int64_t wm = -dz * dz * dz + 2 * dz * dz * t - dz * t * t;
                const int64_t w0 = 3 * dz * dz * dz - 5 * dz * dz * t + 2 * t * t * t;
                const int64_t w1 = -3 * dz * dz * dz + 4 * dz * dz * t + dz * t * t;
                const int64_t wp = dz * dz * dz - dz * dz * t;
                num = wm * pm + w0 * p0 + w1 * p1 + wp * pp;
                // The p values already carry the factor wx from alongX, so multiplying den by wx
                // rounds the combined x and z interpolation only once.
                den = 2 * t * t * t * wx;
            }
            else
            {
                // The outer cells and past the last grid B-scan: the line
                // through their two grid B-scans.
                num = p0 * (t - dz) + p1 * dz;
                den = t * wx;
            }
            // A negative result, possible where the cubic overshoots or the line extrapolates, is
            // raised to row 0.
            D(x, z) = int(std::max<int64_t>(0, NearestQuotient(num, den)));
        }
    }
}

void LSurfaceProcess::Fitting1D(int surface, int step, float lambda)
{
    // Depths are scaled to millimetres by voxelSize.y for the fit and divided by it afterwards, so
    // it must be positive.
    if (!HasSurface(surface) || step < 1 || !(voxelSize.y > 0.0f))
        return;
    const int64_t columns = int64_t(surfaceSizeX) * surfaceSizeZ;
    OCTLib::I3DPoint* depths = points + int64_t(surface) * columns;
    try
    {
        std::vector<double> evaluationX(static_cast<size_t>(surfaceSizeX));
        // Every evaluation point lies on the line z = 0.
        std::vector<double> evaluationZ(static_cast<size_t>(surfaceSizeX), 0.0);
        for (int x = 0; x < surfaceSizeX; ++x)
            evaluationX[x] = x * voxelSize.x;
        for (int z = 0; z < surfaceSizeZ; ++z)
        {
            OCTLib::I3DPoint* row = depths + int64_t(z) * surfaceSizeX;
            std::vector<double> controlX, controlZ, values;
            // The same control depths are laid on the two lines z = 0 and z = 1, so the data do
            // not vary across z and the spline in the plane serves as a fit along x.
            for (int j = 0; j <= 1; ++j)
            {
                auto add = [&](int x) {
                    controlX.push_back(x * voxelSize.x);
                    controlZ.push_back(j);
                    values.push_back(double(row[x].y) * voxelSize.y);
                };
                // Control columns at step/2, step/2 + step and so on, then both end columns so the
                // fit spans the row. Example: X = 10 and step 4 give columns 2, 6, 0 and 9 on each
                // line, eight control points.
                for (int64_t x = step / 2; x < surfaceSizeX; x += step)
                    add(static_cast<int>(x));
                add(0);
                add(surfaceSizeX - 1);
            }
            const std::vector<double> fit =
                computeTPS(controlX, controlZ, values, evaluationX, evaluationZ, lambda);
            // An empty result (too few points or a singular system) leaves this B-scan unchanged
            // and moves on to the next.
            if (fit.size() != evaluationX.size())
                continue;
            for (int x = 0; x < surfaceSizeX; ++x)
            {
                int depth;
                // FittedRow truncates after adding 0.5, so -0.7 becomes 0 where NearestRow would
                // give -1; a value that does not fit an int leaves the old depth.
                if (FittedRow(fit[x] / voxelSize.y, depth))
                    row[x].y = depth;
            }
        }
    }
    catch (const std::exception& e)
    {
        // An exception stops the remaining B-scans; those already fitted keep their new depths.
        std::cerr << "LSurfaceProcess::Fitting1D(): " << e.what() << std::endl;
    }
}

void LSurfaceProcess::Fitting2D(int surface, int stepX, int stepZ, float lambda)
{
    if (!HasSurface(surface) || stepX < 1 || stepZ < 1 || !(voxelSize.y > 0.0f))
        return;
    const int64_t columns = int64_t(surfaceSizeX) * surfaceSizeZ;
    OCTLib::I3DPoint* depths = points + int64_t(surface) * columns;
    try
    {
        std::vector<double> controlX, controlZ, values;
        // Control points lie on the grid starting half a step in from the first column and B-scan,
        // in millimetres in x and z, with depths in millimetres too.
        for (int64_t z = stepZ / 2; z < surfaceSizeZ; z += stepZ)
            for (int64_t x = stepX / 2; x < surfaceSizeX; x += stepX)
            {
                controlX.push_back(x * voxelSize.x);
                controlZ.push_back(z * voxelSize.z);
                values.push_back(double(depths[z * surfaceSizeX + x].y) * voxelSize.y);
            }
        std::vector<double> evaluationX, evaluationZ;
        evaluationX.reserve(static_cast<size_t>(columns));
        evaluationZ.reserve(static_cast<size_t>(columns));
        for (int z = 0; z < surfaceSizeZ; ++z)
            for (int x = 0; x < surfaceSizeX; ++x)
            {
                evaluationX.push_back(x * voxelSize.x);
                evaluationZ.push_back(z * voxelSize.z);
            }
        // The system has one row per control point plus three, and each evaluation point sums over
        // all control points, so the cost grows with both counts.
        const std::vector<double> fit =
            computeTPS(controlX, controlZ, values, evaluationX, evaluationZ, lambda);
        // A failed fit leaves the whole surface unchanged.
        if (fit.size() != evaluationX.size())
            return;
        for (int64_t i = 0; i < columns; ++i)
        {
            int depth;
            // Only depths that fit an int are replaced.
            if (FittedRow(fit[i] / voxelSize.y, depth))
                depths[i].y = depth;
        }
    }
    catch (const std::exception& e)
    {
        std::cerr << "LSurfaceProcess::Fitting2D(): " << e.what() << std::endl;
    }
}

std::vector<double> LSurfaceProcess::computeTPS(std::vector<double> controlX,
                                                std::vector<double> controlZ,
                                                std::vector<double> controlValues,
                                                std::vector<double> evaluationX,
                                                std::vector<double> evaluationZ, float lambda)
{
    const size_t n = controlX.size();
    // These cases return an empty vector, which the callers take as a failed fit.
    if (n < 3 || controlZ.size() != n || controlValues.size() != n ||
        evaluationX.size() != evaluationZ.size())
        return {};
    try
    {
        // Control coordinates are narrowed to float for the kernel distances; the affine part
        // below uses the double evaluation coordinates.
        std::vector<float> px(n), pz(n);
        for (size_t i = 0; i < n; ++i)
        {
            px[i] = static_cast<float>(controlX[i]);
            pz[i] = static_cast<float>(controlZ[i]);
        }
        // The system is [[K + lambda alpha^2 I, P], [P^T, 0]] with P = [1, x, z]; the last three
        // rows make the kernel weights sum to zero against the affine terms.
        const size_t size = n + 3;
        std::vector<double> l(size * size, 0.0);
        std::vector<double> c(size, 0.0);
        double sum = 0.0;
        for (size_t i = 0; i < n; ++i)
            for (size_t j = 0; j < n; ++j)
                if (i != j)
                {
                    const float r = Distance(px[i], pz[i], px[j], pz[j]);
                    sum += r;
                    l[i * size + j] = Kernel(r);
                }
        // alpha is the mean distance over all n^2 ordered pairs, including the n zero
        // self-distances, so lambda scales with the spread of the points. Example: three points at
        // mutual distance 1 give sum 6 and alpha 6/9.
        const double alpha = sum / (double(n) * double(n));
        for (size_t i = 0; i < n; ++i)
        {
            l[i * size + i] = double(lambda) * alpha * alpha;
            // The last three entries of c stay 0, the right-hand side of the side conditions.
            l[i * size + n] = l[n * size + i] = 1.0;
            l[i * size + n + 1] = l[(n + 1) * size + i] = px[i];
            l[i * size + n + 2] = l[(n + 2) * size + i] = pz[i];
            c[i] = controlValues[i];
        }
        // After the solve, c holds the n kernel weights followed by the constant, x and z
        // coefficients.
        if (!SolveLU(l, c, size))
            return {};

        std::vector<double> result;
        result.reserve(evaluationX.size());
        for (size_t k = 0; k < evaluationX.size(); ++k)
        {
            const float x = static_cast<float>(evaluationX[k]);
            const float z = static_cast<float>(evaluationZ[k]);
            double value = c[n] + c[n + 1] * evaluationX[k] + c[n + 2] * evaluationZ[k];
            for (size_t i = 0; i < n; ++i)
                value += c[i] * Kernel(Distance(x, z, px[i], pz[i]));
            result.push_back(value);
        }
        return result;
    }
    catch (const std::exception& e)
    {
        std::cerr << "LSurfaceProcess::computeTPS(): " << e.what() << std::endl;
        return {};
    }
}

// Only the diagonal is set; the other elements keep Mtx's zero initialisation.
Mtx scale(const Vec& v)
{
    Mtx r;
    r.m[0][0] = v.x;
    r.m[1][1] = v.y;
    r.m[2][2] = v.z;
    r.m[3][3] = 1.0f;
    return r;
}

// The offset sits in column 3, as transforms act on column vectors.
Mtx translate(const Vec& v)
{
    Mtx r = Identity();
    r.m[0][3] = v.x;
    r.m[1][3] = v.y;
    r.m[2][3] = v.z;
    return r;
}

// For a positive angle, y turns towards z.
Mtx rotateX(float a)
{
    const float t = Radians(a);
    Mtx r;
    r.m[0][0] = 1.0f;
    r.m[1][1] = std::cos(t);
    r.m[1][2] = -std::sin(t);
    r.m[2][1] = std::sin(t);
    r.m[2][2] = std::cos(t);
    r.m[3][3] = 1.0f;
    return r;
}

Mtx rotateY(float b)
{
    const float t = Radians(b);
    Mtx r;
    r.m[0][0] = std::cos(t);
    r.m[0][2] = std::sin(t);
    r.m[1][1] = 1.0f;
    r.m[2][0] = -std::sin(t);
    r.m[2][2] = std::cos(t);
    r.m[3][3] = 1.0f;
    return r;
}

Mtx rotateZ(float c)
{
    const float t = Radians(c);
    Mtx r;
    r.m[0][0] = std::cos(t);
    r.m[0][1] = -std::sin(t);
    r.m[1][0] = std::sin(t);
    r.m[1][1] = std::cos(t);
    r.m[2][2] = 1.0f;
    r.m[3][3] = 1.0f;
    return r;
}

// Each angle is converted once, and the entries are written out directly rather than formed by
// multiplying the three matrices.
Mtx rotate(float a, float b, float c)
{
    const float ta = Radians(a), tb = Radians(b), tc = Radians(c);
    const float ca = std::cos(ta), sa = std::sin(ta);
    const float cb = std::cos(tb), sb = std::sin(tb);
    const float cc = std::cos(tc), sc = std::sin(tc);
    Mtx r;
    r.m[0][0] = cc * cb - sc * sa * sb;
    r.m[0][1] = -sc * ca;
    r.m[0][2] = cc * sb + sc * sa * cb;
    r.m[1][0] = sc * cb + cc * sa * sb;
    r.m[1][1] = cc * ca;
    r.m[1][2] = sc * sb - cc * sa * cb;
    r.m[2][0] = -ca * sb;
    r.m[2][1] = sa;
    r.m[2][2] = ca * cb;
    r.m[3][3] = 1.0f;
    return r;
}

// side = u x d and up = d x side; with d and u of unit length and perpendicular the rows are
// orthonormal, otherwise they carry the lengths of the cross products.
Mtx makeRotationMatrix(const Vec& d, const Vec& u)
{
    const Vec side = Cross(u, d);
    const Vec up = Cross(d, side);
    Mtx r;
    r.m[0][0] = side.x;
    r.m[0][1] = side.y;
    r.m[0][2] = side.z;
    r.m[1][0] = up.x;
    r.m[1][1] = up.y;
    r.m[1][2] = up.z;
    r.m[2][0] = d.x;
    r.m[2][1] = d.y;
    r.m[2][2] = d.z;
    r.m[3][3] = 1.0f;
    return r;
}

// r starts at zero, so the triple loop accumulates r[i][j] as the sum over k of a[i][k] b[k][j];
// on a column vector, b acts first and then a.
Mtx operator*(const Mtx& a, const Mtx& b)
{
    Mtx r;
    for (int i = 0; i < 4; ++i)
        for (int k = 0; k < 4; ++k)
            for (int j = 0; j < 4; ++j)
                r.m[i][j] += a.m[i][k] * b.m[k][j];
    return r;
}
