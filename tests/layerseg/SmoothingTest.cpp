#include <algorithm>
#include <cmath>
#include <vector>

#include <gtest/gtest.h>

#include "layerseg/LSurfaceProcess.h"

using OCTLib::I3DPoint;
using OCTLib::I3DPointf;

namespace
{

// Surfaces over an x-z grid with depth(s, x, z) from a function.
template <typename F>
std::vector<I3DPoint> Surfaces(int sizeX, int sizeZ, int count, F depth)
{
    std::vector<I3DPoint> points(size_t(sizeX) * sizeZ * count);
    for (int s = 0; s < count; ++s)
        for (int z = 0; z < sizeZ; ++z)
            for (int x = 0; x < sizeX; ++x)
            {
                I3DPoint& p = points[(size_t(s) * sizeZ + z) * sizeX + x];
                p.x = x;
                p.y = depth(s, x, z);
                p.z = z;
            }
    return points;
}

int Depth(const std::vector<I3DPoint>& points, int sizeX, int sizeZ, int s, int x, int z)
{
    return points[(size_t(s) * sizeZ + z) * sizeX + x].y;
}

const I3DPointf voxel{0.01f, 0.004f, 0.05f};

} // namespace

TEST(Smoothing, NonPositiveSigmaOrNarrowGridLeavesTheSurface)
{
    struct Case
    {
        const char* name;
        int sizeX;
        int surface;
        double sigma;
    };
    const Case cases[] = {
        {"sigma 0 (option 0)", 32, 0, 0.0},
        {"negative sigma", 32, 0, -0.1},
        {"grid of three A-scans", 3, 0, 0.05},
        {"surface outside the array", 32, 2, 0.05},
        {"negative surface index", 32, -1, 0.05},
    };
    for (const Case& row : cases)
    {
        SCOPED_TRACE(row.name);
        auto points = Surfaces(row.sizeX, 2, 2, [](int, int x, int z) { return (x * 7 + z) % 13; });
        const auto before = points;
        LSurfaceProcess process;
        process.SetSurfaces(row.sizeX, 2, 2, points.data(), voxel);
        process.Gaussian1D(row.surface, row.sigma);
        for (size_t i = 0; i < points.size(); ++i)
            ASSERT_EQ(points[i].y, before[i].y) << i;
    }
}

TEST(Smoothing, FlatSurfaceStaysOnItsRow)
{
    // Truncating the filtered value would move most columns one row up.
    for (int depth : {0, 1, 100, 613})
    {
        auto points = Surfaces(200, 3, 1, [depth](int, int, int) { return depth; });
        LSurfaceProcess process;
        process.SetSurfaces(200, 3, 1, points.data(), voxel);
        process.Gaussian1D(0, 0.08);
        for (const I3DPoint& p : points)
            ASSERT_EQ(p.y, depth) << "column " << p.x << ", " << p.z;
    }
}

TEST(Smoothing, StepIsSmoothedAlongXOnly)
{
    const int sizeX = 64, sizeZ = 3;
    // B-scan 1 holds a step from row 50 to row 90; B-scans 0 and 2 are flat.
    auto points = Surfaces(sizeX, sizeZ, 2, [](int s, int x, int z) {
        if (s == 0)
            return 7;
        return z == 1 && x >= 32 ? 90 : 50;
    });
    LSurfaceProcess process;
    process.SetSurfaces(sizeX, sizeZ, 2, points.data(), voxel);
    process.Gaussian1D(1, 0.05); // five A-scans

    for (int x = 0; x < sizeX; ++x)
    {
        EXPECT_EQ(Depth(points, sizeX, sizeZ, 1, x, 0), 50);
        EXPECT_EQ(Depth(points, sizeX, sizeZ, 1, x, 2), 50);
        EXPECT_EQ(Depth(points, sizeX, sizeZ, 0, x, 1), 7); // other surfaces untouched
    }
    int previous = Depth(points, sizeX, sizeZ, 1, 0, 1);
    EXPECT_EQ(previous, 50);
    for (int x = 1; x < sizeX; ++x)
    {
        const int d = Depth(points, sizeX, sizeZ, 1, x, 1);
        EXPECT_GE(d, previous) << x;
        previous = d;
    }
    EXPECT_EQ(Depth(points, sizeX, sizeZ, 1, sizeX - 1, 1), 90);
    const int left = Depth(points, sizeX, sizeZ, 1, 31, 1);
    const int right = Depth(points, sizeX, sizeZ, 1, 32, 1);
    EXPECT_GT(left, 55);
    EXPECT_LT(right, 85);
    EXPECT_NEAR(left + right, 140, 1); // symmetric about the step
}

TEST(Smoothing, SurfaceSlopingIntoTheEdgeRunsOnToIt)
{
    // A retina that slopes steeply into the image's edge: run on along the
    // line, a straight stretch stays straight up to the last A-scan.
    // Repeating the end depth past the row bends it towards the level by
    // 0.4 sigma times the slope (7 rows here at the last A-scan, 3 rows 17
    // A-scans in).
    struct Case
    {
        const char* name;
        double slope; // rows per A-scan towards the edge over the last 80 A-scans
        bool left;
    };
    const Case cases[] = {
        {"falling into the right edge", 1.0, false},
        {"rising into the right edge", -1.0, false},
        {"falling into the left edge", 1.0, true},
        {"gentle slope into the left edge", 0.3, true},
    };
    const int sizeX = 300;
    const I3DPointf grid{0.0117f, 0.0039f, 0.05f};
    for (const Case& row : cases)
    {
        SCOPED_TRACE(row.name);
        auto truth = [&](int x) {
            const int fromEdge = row.left ? x : sizeX - 1 - x;
            return 200.0 + row.slope * std::max(0, 80 - fromEdge);
        };
        auto points = Surfaces(sizeX, 1, 1, [&](int, int x, int) { return int(std::lround(truth(x))); });
        LSurfaceProcess process;
        process.SetSurfaces(sizeX, 1, 1, points.data(), grid);
        auto repeated = points;
        process.Gaussian1D(0, 0.2, LSurfaceProcess::Ends::AlongLine); // 17 A-scans
        for (int k = 0; k < 40; ++k)
        {
            const int x = row.left ? k : sizeX - 1 - k;
            EXPECT_NEAR(Depth(points, sizeX, 1, 0, x, 0), truth(x), 1.0) << "column " << x;
        }
        // The repeated end keeps the filter's bend towards the level.
        process.SetSurfaces(sizeX, 1, 1, repeated.data(), grid);
        process.Gaussian1D(0, 0.2);
        const int end = row.left ? 0 : sizeX - 1;
        EXPECT_GT(std::fabs(Depth(repeated, sizeX, 1, 0, end, 0) - truth(end)), 1.5 * std::fabs(row.slope));
    }
}

TEST(Smoothing, SigmaOfManyThousandAScansKeepsDepthsWithinTheSurface)
{
    // A sigma far longer than the B-scan (a voxel size in metres, or a
    // configured 5 mm over sub-micron A-scans) smooths the row towards its
    // mean; it never moves a depth outside the depths of the row.
    struct Case
    {
        const char* name;
        float voxelX;
        double sigma;
    };
    const Case cases[] = {
        {"3 x 10^4 A-scans", 1e-5f, 0.3},
        {"2 x 10^5 A-scans (voxel size in metres)", 1e-6f, 0.2},
        {"5 x 10^6 A-scans (configured maximum)", 1e-6f, 5.0},
    };
    const int sizeX = 512, sizeZ = 2;
    for (const Case& row : cases)
    {
        SCOPED_TRACE(row.name);
        // Surface 0 flat at row 500, surface 1 a step from row 100 to 900.
        auto points = Surfaces(sizeX, sizeZ, 2, [](int s, int x, int) {
            return s == 0 ? 500 : (x >= sizeX / 2 ? 900 : 100);
        });
        LSurfaceProcess process;
        process.SetSurfaces(sizeX, sizeZ, 2, points.data(), I3DPointf{row.voxelX, 0.004f, 0.05f});
        process.Gaussian1D(0, row.sigma);
        process.Gaussian1D(1, row.sigma);
        for (int z = 0; z < sizeZ; ++z)
        {
            int previous = 100;
            for (int x = 0; x < sizeX; ++x)
            {
                ASSERT_EQ(Depth(points, sizeX, sizeZ, 0, x, z), 500) << x << ", " << z;
                const int d = Depth(points, sizeX, sizeZ, 1, x, z);
                ASSERT_GE(d, previous) << x << ", " << z;
                ASSERT_LE(d, 900) << x << ", " << z;
                previous = d;
            }
            // Nearly flattened: both ends within 50 rows of the mean 500.
            EXPECT_GT(Depth(points, sizeX, sizeZ, 1, 0, z), 450);
            EXPECT_LT(Depth(points, sizeX, sizeZ, 1, sizeX - 1, z), 550);
        }
    }
}

TEST(Smoothing, SingleBScanWithoutBScanDistanceIsSmoothed)
{
    // A line or circle scan: one B-scan, a B-scan distance of 0.
    const int sizeX = 64;
    auto points = Surfaces(sizeX, 1, 1, [](int, int x, int) { return x >= 32 ? 90 : 50; });
    LSurfaceProcess process;
    process.SetSurfaces(sizeX, 1, 1, points.data(), I3DPointf{0.01f, 0.004f, 0.0f});
    process.Gaussian1D(0, 0.05);
    EXPECT_GT(Depth(points, sizeX, 1, 0, 31, 0), 55);
    EXPECT_LT(Depth(points, sizeX, 1, 0, 32, 0), 85);
}

TEST(Smoothing, ThinPlateSplineFitsAPlaneExactly)
{
    LSurfaceProcess process;
    EXPECT_TRUE(process.computeTPS({0, 1}, {0, 1}, {1, 2}, {0.5}, {0.5}, 0.0f).empty());
    EXPECT_TRUE(process.computeTPS({0, 1, 2}, {0, 1}, {1, 2, 3}, {0.5}, {0.5}, 0.0f).empty());
    // Three points on one line make the affine part singular.
    EXPECT_TRUE(process.computeTPS({0, 1, 2}, {0, 0, 0}, {1, 2, 3}, {0.5}, {0.5}, 0.0f).empty());

    std::vector<double> cx, cz, v;
    for (int i = 0; i < 5; ++i)
        for (int j = 0; j < 4; ++j)
        {
            cx.push_back(i * 0.3);
            cz.push_back(j * 0.7 + 0.1 * i);
            v.push_back(2.0 + 3.0 * cx.back() - cz.back());
        }
    const std::vector<double> ex = {0.0, 0.45, 1.2, 0.9}, ez = {0.0, 1.3, 0.2, 2.0};
    for (float lambda : {0.0f, 0.5f})
    {
        const auto fit = process.computeTPS(cx, cz, v, ex, ez, lambda);
        ASSERT_EQ(fit.size(), ex.size());
        for (size_t k = 0; k < ex.size(); ++k)
            EXPECT_NEAR(fit[k], 2.0 + 3.0 * ex[k] - ez[k], 1e-4) << k;
    }
}

TEST(Smoothing, FittingReproducesATiltedSurface)
{
    const int sizeX = 40, sizeZ = 6;
    auto points = Surfaces(sizeX, sizeZ, 1, [](int, int x, int z) { return 100 + x / 2 + 3 * z; });
    const auto expected = points;
    LSurfaceProcess process;
    process.SetSurfaces(sizeX, sizeZ, 1, points.data(), voxel);
    process.Fitting1D(0, 8, 0.0f);
    process.Fitting2D(0, 2, 2, 0.0f);
    for (size_t i = 0; i < points.size(); ++i)
        EXPECT_NEAR(points[i].y, expected[i].y, 1) << i;
    process.Fitting1D(0, 0, 0.0f); // no step: nothing to fit
}

TEST(Smoothing, MatrixHelpers)
{
    const Mtx r = rotate(0, 0, 90), z = rotateZ(90);
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j)
            EXPECT_NEAR(r.m[i][j], z.m[i][j], 1e-6) << i << j;
    const Mtx general = rotate(30, 40, 50);
    const Mtx product = rotateZ(50) * rotateX(30) * rotateY(40);
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j)
            EXPECT_NEAR(general.m[i][j], product.m[i][j], 1e-6) << i << j;

    const Mtx m = makeRotationMatrix({0, 0, 1}, {0, 1, 0});
    const float rows[3][3] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
            EXPECT_EQ(m.m[i][j], rows[i][j]);
    EXPECT_EQ(m.m[3][3], 1.0f);

    // Scale then translate, applied to the point (1, 1, 1).
    const Mtx t = translate({1, 2, 3}) * scale({2, 3, 4});
    EXPECT_EQ(t.m[0][0] + t.m[0][3], 3.0f);
    EXPECT_EQ(t.m[1][1] + t.m[1][3], 5.0f);
    EXPECT_EQ(t.m[2][2] + t.m[2][3], 7.0f);
    EXPECT_EQ(t.m[3][3], 1.0f);
    EXPECT_NEAR(rotateX(90).m[2][1], 1.0f, 1e-6); // y turns into z
}

TEST(GridFilling, BScansBetweenGridBScansFollowTheGridColumnsAroundThem)
{
    // Grid B-scans keep every depth. The others take, along x, the line
    // between their grid B-scans' grid columns (on along the last two past
    // the last one) and, across B-scans, the cubic through the four grid
    // B-scans around (Catmull-Rom), the line in the outer cells and past the
    // last grid B-scan; rounded once to the nearest row, ties to the even row.
    struct Case
    {
        const char* name;
        int sizeX, sizeZ, fx, fz;
    };
    const Case cases[] = {
        {"3 x 2 on 10 x 9", 10, 9, 3, 2},
        {"6 x 2 on 17 x 8 (beyond the last grid column and B-scan)", 17, 8, 6, 2},
        {"1 x 3 on 4 x 13", 4, 13, 1, 3},
        {"one grid column", 3, 9, 4, 2},
    };
    auto corner = [](int x, int z) { return 40 + (x * 37 + z * 11) % 9; };
    for (const Case& k : cases)
    {
        SCOPED_TRACE(k.name);
        auto input = [&](int x, int z) { return x % k.fx == 0 ? corner(x, z) : 60 + x; };
        auto points = Surfaces(k.sizeX, k.sizeZ, 1, [&](int, int x, int z) { return z % k.fz == 0 ? input(x, z) : -7; });
        LSurfaceProcess process;
        process.SetSurfaces(k.sizeX, k.sizeZ, 1, points.data(), voxel);
        process.FillBetweenGridColumns(0, k.fx, k.fz);
        const int lastX = (k.sizeX - 1) / k.fx * k.fx, lastZ = (k.sizeZ - 1) / k.fz * k.fz;
        auto row = [&](int x, int gz) {
            const int x0 = std::min(x / k.fx * k.fx, std::max(lastX - k.fx, 0));
            const int x1 = lastX > 0 ? x0 + k.fx : x0;
            const double u = x1 > x0 ? double(x - x0) / k.fx : 0.0;
            return corner(x0, gz) * (1 - u) + corner(x1, gz) * u;
        };
        auto nearest = [](double v) {
            const double below = std::floor(v);
            const bool tie = std::fabs(v - below - 0.5) < 1e-9;
            return tie ? int(below) + int(below) % 2 : int(std::lround(v));
        };
        for (int z = 0; z < k.sizeZ; ++z)
            for (int x = 0; x < k.sizeX; ++x)
            {
                int want = input(x, z);
                if (z % k.fz != 0 || z > lastZ)
                {
                    const int z0 = std::min(z / k.fz * k.fz, lastZ - k.fz), z1 = z0 + k.fz;
                    const double t = double(z - z0) / k.fz;
                    double v = row(x, z0) * (1 - t) + row(x, z1) * t;
                    if (t < 1.0 && z0 - k.fz >= 0 && z1 + k.fz <= lastZ)
                    {
                        const double pm = row(x, z0 - k.fz), p0 = row(x, z0), p1 = row(x, z1),
                                     pp = row(x, z1 + k.fz);
                        v = 0.5 * ((2 * p0) + (-pm + p1) * t + (2 * pm - 5 * p0 + 4 * p1 - pp) * t * t +
                                   (-pm + 3 * p0 - 3 * p1 + pp) * t * t * t);
                    }
                    want = nearest(v);
                }
                EXPECT_EQ(Depth(points, k.sizeX, k.sizeZ, 0, x, z), want) << x << "," << z;
            }
    }
}

TEST(GridFilling, BentSurfaceIsFollowedAcrossBScans)
{
    // A bowl across B-scans on a grid of every second B-scan: the filled
    // B-scans lie on it, where the straight line between grid B-scans would
    // cut the bend by h^2 / 8 times its curvature (a row here). Only the
    // outer cells, which have no grid row beyond, take the straight line.
    const int X = 4, Z = 41;
    auto bowl = [](int z) { return 500 - (z - 20) * (z - 20); };
    auto points = Surfaces(X, Z, 1, [&](int, int, int z) { return z % 2 == 0 ? bowl(z) : -1; });
    LSurfaceProcess process;
    process.SetSurfaces(X, Z, 1, points.data(), voxel);
    process.FillBetweenGridColumns(0, 3, 2);
    for (int x = 0; x < X; ++x)
        for (int z = 1; z < Z; z += 2)
            EXPECT_EQ(Depth(points, X, Z, 0, x, z), bowl(z) - (z == 1 || z == Z - 2 ? 1 : 0)) << x << "," << z;
}

TEST(GridFilling, FilledBScansSitNeitherHigherNorLowerOnAverage)
{
    // Grid B-scans at depths that differ by odd and even counts: the B-scans
    // between them average to the mean of their neighbours (rounding up at
    // every tie lowered them by a quarter row).
    const int X = 64, Z = 33;
    auto depth = [](int x, int z) { return 100 + (x * 7 + z * 3) % 5; };
    auto points = Surfaces(X, Z, 1, [&](int, int x, int z) { return z % 2 == 0 ? depth(x, z) : -1; });
    LSurfaceProcess process;
    process.SetSurfaces(X, Z, 1, points.data(), voxel);
    process.FillBetweenGridColumns(0, 1, 2);
    double filled = 0.0, blend = 0.0;
    for (int z = 1; z < Z; z += 2)
        for (int x = 0; x < X; ++x)
        {
            filled += Depth(points, X, Z, 0, x, z);
            blend += 0.5 * (depth(x, z - 1) + depth(x, z + 1));
        }
    const double n = double(X) * (Z / 2);
    EXPECT_NEAR(filled / n, blend / n, 0.02);
}

TEST(GridFilling, UndefinedGridColumnsSingleGridBScansAndFactorsOfOneLeaveTheSurface)
{
    // A 3 x 2 grid on 7 x 5: grid columns x = 0, 3, 6 and B-scans z = 0, 2, 4.
    auto points = Surfaces(7, 5, 2, [](int s, int x, int z) { return s == 0 && x == 6 && z == 4 ? -1 : x + z; });
    auto at = [&](int s, int x, int z) -> int& { return points[(size_t(s) * 5 + z) * 7 + x].y; };
    at(0, 1, 1) = 99;
    at(0, 4, 3) = 99; // between the grid columns 3 and 6, and 6 is undefined in B-scan 4
    const auto before = points;
    LSurfaceProcess process;
    process.SetSurfaces(7, 5, 2, points.data(), voxel);
    process.FillBetweenGridColumns(1, 3, 1);
    process.FillBetweenGridColumns(2, 3, 2); // no such surface
    process.FillBetweenGridColumns(0, 0, 2);
    for (size_t i = 0; i < points.size(); ++i)
        ASSERT_EQ(points[i].y, before[i].y) << i;
    process.FillBetweenGridColumns(0, 3, 2);
    EXPECT_EQ(at(0, 1, 1), 2);
    EXPECT_EQ(at(0, 4, 3), 99);
    EXPECT_EQ(at(0, 6, 4), -1);

    // One grid B-scan (a single B-scan, or fewer than fz + 1): nothing between.
    auto single = Surfaces(7, 2, 1, [](int, int x, int z) { return z == 0 ? x : 50; });
    const auto untouched = single;
    process.SetSurfaces(7, 2, 1, single.data(), voxel);
    process.FillBetweenGridColumns(0, 3, 2);
    for (size_t i = 0; i < single.size(); ++i)
        ASSERT_EQ(single[i].y, untouched[i].y) << i;
}

TEST(GridFilling, WithinGridBScansTheColumnsBetweenGridColumnsFollowTheirLine)
{
    // Grid columns every 6th A-scan: the column half-way between takes the
    // even one of its two nearest rows, never always the lower one; past the
    // last grid column the line goes on. B-scans between grid B-scans then
    // follow as without.
    const int X = 15, Z = 3;
    auto grid = [](int x, int z) { return 100 + x / 6 * 3 + z; }; // odd steps: ties half-way
    auto points = Surfaces(X, Z, 1, [&](int, int x, int z) { return x % 6 == 0 ? grid(x, z) : -9; });
    LSurfaceProcess process;
    process.SetSurfaces(X, Z, 1, points.data(), voxel);
    process.FillBetweenGridColumns(0, 6, 1, true);
    for (int z = 0; z < Z; ++z)
        for (int x = 0; x < X; ++x)
        {
            const int twice = 2 * (100 + z) + x; // twice the line 100 + z + x / 2
            const int want = twice % 2 == 0 ? twice / 2 : (twice / 2) % 2 == 0 ? twice / 2 : twice / 2 + 1;
            EXPECT_EQ(Depth(points, X, Z, 0, x, z), want) << x << "," << z;
        }
}

TEST(Smoothing, LocalParabolaKeepsABendThatTheGaussianCuts)
{
    // A bend as deep as a narrow pit's floor: the Gaussian of the same sigma
    // (16 A-scans) lifts its bottom by a * sigma^2, 16 rows.
    const int X = 81;
    auto bend = [](int, int x, int) { return 200 - ((x - 40) * (x - 40)) / 16; };
    auto fitted = Surfaces(X, 1, 1, bend);
    auto blurred = fitted;
    LSurfaceProcess process;
    process.SetSurfaces(X, 1, 1, fitted.data(), voxel);
    ASSERT_TRUE(process.LocalQuadratic1D(0, 0.16, {0}));
    for (int x = 0; x < X; ++x)
        EXPECT_NEAR(Depth(fitted, X, 1, 0, x, 0), 200.0 - (x - 40) * (x - 40) / 16.0, 1.0) << x;
    process.SetSurfaces(X, 1, 1, blurred.data(), voxel);
    ASSERT_TRUE(process.Gaussian1D(0, 0.16));
    EXPECT_LE(Depth(blurred, X, 1, 0, 40, 0), 190);
}

TEST(Smoothing, LocalParabolaFlattensSpeckleAndSkipsUndefinedDepths)
{
    // Rows 2 up and 2 down by turns around row 100, one column undefined;
    // only B-scan 1 is listed.
    const int X = 120, Z = 2, hole = 57;
    auto zigzag = [](int, int x, int) { return x == hole ? -1 : 100 + (x % 2 == 0 ? 2 : -2); };
    auto points = Surfaces(X, Z, 1, zigzag);
    const auto before = points;
    LSurfaceProcess process;
    process.SetSurfaces(X, Z, 1, points.data(), voxel);
    ASSERT_TRUE(process.LocalQuadratic1D(0, 0.08, {1}));
    for (int x = 0; x < X; ++x)
    {
        EXPECT_EQ(Depth(points, X, Z, 0, x, 0), Depth(before, X, Z, 0, x, 0)) << x;
        if (x == hole)
            EXPECT_EQ(Depth(points, X, Z, 0, x, 1), -1);
        else
            EXPECT_NEAR(Depth(points, X, Z, 0, x, 1), 100, x < 8 || x >= X - 8 ? 1 : 0) << x;
    }
    // A B-scan outside the grid changes nothing.
    const auto smoothed = points;
    EXPECT_FALSE(process.LocalQuadratic1D(0, 0.08, {0, 2}));
    for (size_t i = 0; i < points.size(); ++i)
        ASSERT_EQ(points[i].y, smoothed[i].y) << i;
}
