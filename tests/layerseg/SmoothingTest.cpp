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
