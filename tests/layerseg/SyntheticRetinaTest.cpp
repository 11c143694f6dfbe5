#include <algorithm>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <unistd.h>

#include "octlib/IOCT.h"
#include "octlib/ISurfaces.h"
#include "tests/support/SyntheticRetina.h"

namespace
{

unsigned short Sample(const SyntheticRetina& r, int x, int y, int z)
{
    const OCTLib::I3DPoint& s = r.oct.size;
    return r.oct.Buffer()[(size_t(z) * s.y + y) * s.x + x];
}

// Mean sample of the rows strictly between two surfaces of one A-scan.
double MeanBetween(const SyntheticRetina& r, int x, int z, int upper, int lower)
{
    const int from = r.Depth(upper, x, z) + 1, to = r.Depth(lower, x, z);
    double sum = 0;
    for (int y = from; y < to; ++y)
        sum += Sample(r, x, y, z);
    return to > from ? sum / (to - from) : -1.0;
}

} // namespace

TEST(SyntheticRetina, SameSeedSameVolume)
{
    const SyntheticRetina a(SyntheticRetinaParams::Small(7));
    const SyntheticRetina b(SyntheticRetinaParams::Small(7));
    const SyntheticRetina c(SyntheticRetinaParams::Small(8));
    EXPECT_EQ(a.Hash(), b.Hash());
    EXPECT_NE(a.Hash(), c.Hash());
    // Pinned: a change of the generator changes every figure measured on it.
    EXPECT_EQ(a.Hash(), 0x12cfd77706d8f30dull) << std::hex << a.Hash();
}

TEST(SyntheticRetina, SurfacesAreOrderedInsideTheLitRows)
{
    for (uint64_t seed : {1, 2, 3})
    {
        const SyntheticRetina r(SyntheticRetinaParams::Small(seed));
        const OCTLib::I3DPoint& size = r.oct.size;
        ASSERT_EQ(size.x, 64);
        ASSERT_EQ(size.y, 192);
        ASSERT_EQ(size.z, 8);
        EXPECT_EQ(r.anatomyScale, 1.0f);
        for (int z = 0; z < size.z; ++z)
            for (int x = 0; x < size.x; ++x)
            {
                const int topDark = r.topDarkRows[size_t(z) * size.x + x];
                EXPECT_GT(r.Depth(0, x, z), topDark);
                EXPECT_LT(r.Depth(11, x, z), size.y - r.bottomDarkRows);
                for (int s = 1; s < SyntheticRetina::surfaceCount; ++s)
                    ASSERT_LE(r.Depth(s - 1, x, z), r.Depth(s, x, z)) << s << " " << x << " " << z;
                // Zero rows at the top and bottom; nothing dark in between.
                for (int y = 0; y < size.y; ++y)
                {
                    const bool dark = y < topDark || y >= size.y - r.bottomDarkRows;
                    ASSERT_EQ(Sample(r, x, y, z) == 0, dark) << x << " " << y << " " << z;
                    ASSERT_TRUE(dark || Sample(r, x, y, z) > 20);
                }
            }
    }
}

TEST(SyntheticRetina, LayersAlternateAndThinAtThePit)
{
    SyntheticRetinaParams clean = SyntheticRetinaParams::Spectralis(4);
    clean.size = {128, 496, 5};
    clean.voxelSize.x = 0.047f;
    clean.voxelSize.z = 0.3f;
    clean.noise = 0.0f;
    const SyntheticRetina r(clean);
    const int z = r.fovea.z, far = 10;
    // Even surfaces are crossed from dark to bright, odd ones from bright to dark.
    for (int s = 0; s + 1 < SyntheticRetina::surfaceCount; ++s)
    {
        const double above = s == 0 ? double(Sample(r, far, r.Depth(0, far, z) - 3, z))
                                    : MeanBetween(r, far, z, s - 1, s);
        const double below = MeanBetween(r, far, z, s, s + 1);
        ASSERT_GT(below, 0) << s;
        if (s % 2 == 0)
            EXPECT_GT(below, above) << "surface " << s;
        else
            EXPECT_LT(below, above) << "surface " << s;
    }
    // The inner retina is thinnest at the pit, and the ILM deepest there
    // relative to the RPE.
    const int pit = r.fovea.x;
    auto inner = [&](int x) { return r.ExactDepth(6, x, z) - r.ExactDepth(0, x, z); };
    EXPECT_LT(inner(pit), 0.7f * inner(far));
    EXPECT_LT(inner(pit), 0.7f * inner(clean.size.x - 1 - far));
    EXPECT_EQ(r.fovea.y, r.Depth(0, pit, z));
}

TEST(SyntheticRetina, PitCentreIsAClearMinimumOfThickness)
{
    // The true fovea is the pit's centre: the inner retina is thinnest within
    // one column of it and clearly thicker 0.1 mm away, on every seed and grid.
    std::vector<SyntheticRetinaParams> cases;
    for (uint64_t seed : {1, 2, 3, 4})
    {
        cases.push_back(SyntheticRetinaParams::Compact(seed));
        SyntheticRetinaParams fine = SyntheticRetinaParams::Spectralis(seed);
        fine.size = {512, 64, 9};
        fine.voxelSize.y *= 496.0f / 64.0f;
        cases.push_back(fine);
    }
    for (const SyntheticRetinaParams& p : cases)
    {
        const SyntheticRetina r(p);
        const OCTLib::I3DPointf c = r.foveaCentre;
        EXPECT_EQ(r.fovea.x, int(std::lround(c.x)));
        EXPECT_EQ(r.fovea.z, int(std::lround(c.z)));
        auto inner = [&](int x, int z) { return r.ExactDepth(6, x, z) - r.ExactDepth(0, x, z); };
        int bestX = -1, bestZ = -1;
        float least = 1e30f;
        for (int z = 0; z < p.size.z; ++z)
            for (int x = 0; x < p.size.x; ++x)
                if (inner(x, z) < least)
                {
                    least = inner(x, z);
                    bestX = x;
                    bestZ = z;
                }
        EXPECT_LE(std::abs(bestX - c.x), 1.0f) << p.seed << " " << p.size.x;
        EXPECT_LE(std::abs(bestZ - c.z), 1.0f) << p.seed << " " << p.size.x;
        const int away = int(std::lround(0.1f / p.voxelSize.x));
        const float row = p.voxelSize.y * 1000.0f; // um
        for (int x : {r.fovea.x - away, r.fovea.x + away})
            EXPECT_GT((inner(x, r.fovea.z) - inner(r.fovea.x, r.fovea.z)) * row, 3.0f)
                << p.seed << " " << p.size.x << " " << x;
    }
}

TEST(SyntheticRetina, MetaImageAndSurfaceSetCarryTheVolume)
{
    const SyntheticRetina r(SyntheticRetinaParams::Small(5));
    const std::string path = (std::filesystem::temp_directory_path() /
                              ("lamivex_retina_" + std::to_string(getpid()) + ".mha"))
                                 .string();
    ASSERT_EQ(r.Save(path.c_str()), 0);
    OCTLib::IOCT back;
    ASSERT_EQ(back.Open(path.c_str()), 0);
    std::filesystem::remove(path);
    EXPECT_EQ(back.size, r.oct.size);
    EXPECT_NEAR(back.voxelSize.y, r.oct.voxelSize.y, 1e-6);
    const size_t count = size_t(r.oct.size.x) * r.oct.size.y * r.oct.size.z;
    EXPECT_EQ(std::memcmp(back.Buffer(), r.oct.Buffer(), count * 2), 0);

    OCTLib::ISurfaces set;
    r.FillSurfaces(set);
    ASSERT_TRUE(set.isAllocated);
    EXPECT_EQ(set.surfaceNum, 12);
    EXPECT_EQ(set.labels[6], ISURFACELABEL_BMEIS);
    EXPECT_EQ(set.GetSurfaceY(ISURFACENAME_OB_RPE, 3, 2), r.Depth(11, 3, 2));
}

TEST(SyntheticRetina, RealSizePresets)
{
    const SyntheticRetinaParams s = SyntheticRetinaParams::Spectralis();
    const SyntheticRetinaParams c = SyntheticRetinaParams::Cirrus();
    EXPECT_EQ(s.size, (OCTLib::I3DPoint{512, 496, 49}));
    EXPECT_EQ(c.size, (OCTLib::I3DPoint{200, 1024, 200}));
    EXPECT_NEAR(s.size.y * s.voxelSize.y, 1.93, 0.01);
    EXPECT_NEAR(c.size.x * c.voxelSize.x, 6.0, 0.01);
}

TEST(SyntheticRetina, ShallowVolumeSqueezesTheLayers)
{
    SyntheticRetinaParams p = SyntheticRetinaParams::Small(2);
    p.size.y = 48;
    const SyntheticRetina r(p);
    EXPECT_LT(r.anatomyScale, 1.0f);
    for (int x = 0; x < p.size.x; ++x)
    {
        EXPECT_GE(r.Depth(0, x, 0), r.topDarkRows[x]);
        EXPECT_LT(r.Depth(11, x, 0), p.size.y - r.bottomDarkRows);
    }
}

TEST(SyntheticRetina, RealisticVariantLooksLikeAnInstrumentsScan)
{
    SyntheticRetinaParams clean = SyntheticRetinaParams::Spectralis(3);
    clean.size.z = 3; // three B-scans of the full width
    const SyntheticRetina r(SyntheticRetinaParams::Realistic(clean));
    const SyntheticRetina again(SyntheticRetinaParams::Realistic(clean));
    EXPECT_EQ(r.Hash(), again.Hash());
    const int X = r.oct.size.x, z = r.fovea.z;
    // No dark rows: a speckled noise floor in the vitreous, from row 0 on.
    EXPECT_EQ(r.bottomDarkRows, 0);
    double vitreous = 0.0, nuclear = 0.0;
    for (int x = 0; x < X; ++x)
    {
        EXPECT_EQ(r.topDarkRows[size_t(z) * X + x], 0);
        vitreous += Sample(r, x, 0, z) + Sample(r, x, 1, z);
        nuclear += MeanBetween(r, x, z, 5, 6);
    }
    vitreous /= 2.0 * X;
    nuclear /= X;
    EXPECT_GT(vitreous, 0.3 * nuclear);
    EXPECT_LT(vitreous, 0.7 * nuclear);
    // The nerve fibre layer thickens from the pit towards x = 0 to about 0.2 mm
    // and the retina there is thicker than 0.4 mm.
    const float mmPerRow = r.oct.voxelSize.y;
    const float fibre0 = (r.ExactDepth(1, 0, z) - r.ExactDepth(0, 0, z)) * mmPerRow;
    const float fibreFar = (r.ExactDepth(1, X - 1, z) - r.ExactDepth(0, X - 1, z)) * mmPerRow;
    EXPECT_GT(fibre0, 0.15f);
    EXPECT_LT(fibreFar, 0.06f);
    EXPECT_GT((r.ExactDepth(11, 0, z) - r.ExactDepth(0, 0, z)) * mmPerRow, 0.4f);
    // Vessels: below a vessel every layer is darker than beside it.
    int checked = 0;
    for (float vessel : r.vesselX)
    {
        const int v = int(std::lround(vessel));
        if (v < 40 || v >= X - 40)
            continue;
        ++checked;
        const double under = MeanBetween(r, v, 0, 6, 7);
        const double beside = std::max(MeanBetween(r, v - 30, 0, 6, 7), MeanBetween(r, v + 30, 0, 6, 7));
        EXPECT_LT(under, 0.75 * beside) << "vessel at column " << v;
    }
    EXPECT_GT(checked, 0);
}

TEST(SyntheticRetina, FovealPitsFromShallowToSteepAndDeep)
{
    // The pit's shape is drawn from the seed. At the floor of a steep pit the
    // inner layers (RNFL to OPL) are a few um thin; the outer nuclear layer
    // with the Henle fibres is thickest under the fovea, where the outer
    // plexiform layer rises.
    double leastSigma = 1.0, mostSigma = 0.0;
    for (uint64_t seed = 1; seed <= 5; ++seed)
    {
        SCOPED_TRACE("seed " + std::to_string(seed));
        const SyntheticRetinaParams p =
            SyntheticRetinaParams::RealisticPit(SyntheticRetinaParams::CompactCirrus(seed));
        EXPECT_TRUE(p.realistic);
        leastSigma = std::min(leastSigma, p.pitSigma);
        mostSigma = std::max(mostSigma, p.pitSigma);
        const SyntheticRetina r(p);
        const int x = r.fovea.x, z = r.fovea.z, far = std::max(0, x - int(std::lround(1.0 / p.voxelSize.x)));
        const float um = p.voxelSize.y * 1000.0f;
        auto thickness = [&](int upper, int lower, int column) {
            return (r.ExactDepth(lower, column, z) - r.ExactDepth(upper, column, z)) * um;
        };
        EXPECT_LT(thickness(0, 5, x), (1.0 - p.pitThinning) * 200.0 + 1.0);
        EXPECT_GT(thickness(0, 5, far), 150.0f);
        EXPECT_GT(thickness(5, 6, x), thickness(5, 6, far) + 25.0f);
        if (p.pitThinning > 0.95)
        {
            EXPECT_LT(thickness(1, 4, x), 8.0f); // GCL to INL a few um at the floor
        }
    }
    EXPECT_LT(leastSigma, 0.2);
    EXPECT_GT(mostSigma, 0.3);
}

TEST(SyntheticRetina, BScansWithTheFeaturesOfRealScans)
{
    const SyntheticRetina macula(SyntheticRetinaParams::MaculaBScan(1));
    const SyntheticRetina disc(SyntheticRetinaParams::DiscBScan(1));
    ASSERT_EQ(macula.oct.size.z, 1);
    ASSERT_EQ(disc.oct.size.y, 1024);
    const int X = macula.oct.size.x;
    // The external limiting membrane: brighter than the outer nuclear layer
    // around it, far darker than the ellipsoid zone below it.
    const double vy = macula.params.voxelSize.y;
    int brighter = 0, darker = 0, columns = 0;
    for (int x = 0; x < X; x += 4)
    {
        const int bmeis = macula.Depth(6, x, 0);
        const int elm = bmeis - int(std::lround(0.018 / vy * macula.anatomyScale));
        if (elm - 3 <= macula.Depth(5, x, 0))
            continue;
        const double line = Sample(macula, x, elm, 0), above = Sample(macula, x, elm - 3, 0);
        const double ellipsoid = Sample(macula, x, bmeis + 1, 0);
        brighter += line > above;
        darker += line < 0.7 * ellipsoid;
        ++columns;
    }
    ASSERT_GT(columns, X / 8);
    EXPECT_GT(brighter, columns * 2 / 3);
    EXPECT_GT(darker, columns * 2 / 3);
    // The steep edge: the retina falls by rows per column at the last columns.
    EXPECT_GT(macula.ExactDepth(11, X - 1, 0) - macula.ExactDepth(11, X - 11, 0), 10.0f);
    // A deep pit: the inner layers vanish at its floor.
    const OCTLib::I3DPoint f = macula.fovea;
    EXPECT_LE(macula.ExactDepth(5, f.x, f.z) - macula.ExactDepth(0, f.x, f.z), 2.0f);
    // A large vessel's shadow darkens the outer bands under it by more than half.
    double least = 1e9, typical = 0.0;
    for (int x = 0; x < X; ++x)
    {
        const double band = MeanBetween(macula, x, 0, 6, 11);
        least = std::min(least, band);
        typical += band / X;
    }
    EXPECT_LT(least, 0.5 * typical);
    // The disc's B-scan: 8-bit samples (0 to 255 in the log display, steps
    // of 257 in linear samples) and a nerve fibre layer of 0.1 mm or more at
    // its thickest.
    SyntheticRetinaParams linearParams = SyntheticRetinaParams::DiscBScan(1);
    linearParams.logDisplay = false;
    const SyntheticRetina linear(linearParams);
    const size_t count = size_t(disc.oct.size.x) * disc.oct.size.y;
    const unsigned short* samples = disc.oct.Buffer();
    EXPECT_TRUE(std::all_of(samples, samples + count, [](unsigned short v) { return v <= 255; }));
    EXPECT_GT(*std::max_element(samples, samples + count), 200);
    samples = linear.oct.Buffer();
    EXPECT_TRUE(std::all_of(samples, samples + count, [](unsigned short v) { return v % 257 == 0; }));
    float thickest = 0.0f;
    for (int x = 0; x < disc.oct.size.x; ++x)
        thickest = std::max(thickest, disc.ExactDepth(1, x, 0) - disc.ExactDepth(0, x, 0));
    EXPECT_GT(thickest * disc.params.voxelSize.y / disc.anatomyScale, 0.1f);
}

TEST(SyntheticRetina, DiscBScanHasAThickDarkeningNerveFibreLayerAndGrainySpeckle)
{
    for (uint64_t seed : {1u, 2u, 3u, 4u, 5u, 6u})
    {
        // The log display and linear samples, by turns.
        SyntheticRetinaParams params = SyntheticRetinaParams::DiscBScan(seed);
        params.logDisplay = seed % 2 == 1;
        SCOPED_TRACE("seed " + std::to_string(seed));
        const SyntheticRetina disc(params);
        const int X = disc.oct.size.x;
        const double um = disc.params.voxelSize.y * 1000.0 / disc.anatomyScale;
        auto nfl = [&](int x) { return (disc.ExactDepth(1, x, 0) - disc.ExactDepth(0, x, 0)) * um; };
        // Thickest at the disc's side (x = 0), 40% thinner or more at the far side.
        EXPECT_GT(nfl(0), 0.75 * disc.params.nerveFibreThickness * 1000.0);
        EXPECT_LE(nfl(0), 181.0);
        EXPECT_LT(nfl(X - 1), 0.6 * nfl(0));
        // The thick layer darkens with depth: its lower rows are darker than
        // its upper ones, and still brighter than the ganglion cell layer.
        double upper = 0.0, lower = 0.0, ganglion = 0.0;
        int rows = 0;
        for (int x = 0; x < X / 4; ++x)
        {
            const int top = disc.Depth(0, x, 0), bottom = disc.Depth(1, x, 0);
            for (int y = 2; y < 12; ++y)
            {
                upper += Sample(disc, x, top + y, 0);
                lower += Sample(disc, x, bottom - y, 0);
                ++rows;
            }
            ganglion += MeanBetween(disc, x, 0, 1, 2) / (X / 4);
        }
        EXPECT_LT(lower, 0.9 * upper);
        EXPECT_GT(lower / rows, 1.1 * ganglion);
        // A speckle grain spans rows: neighbouring rows of the outer nuclear
        // layer correlate (not at all in averaged scans), rows three apart hardly.
        std::vector<double> a1, b1, a3, b3;
        for (int x = 0; x < X; ++x)
            for (int y = disc.Depth(5, x, 0) + 2; y + 3 < disc.Depth(6, x, 0) - 12; ++y)
            {
                a1.push_back(Sample(disc, x, y, 0));
                b1.push_back(Sample(disc, x, y + 1, 0));
                a3.push_back(Sample(disc, x, y, 0));
                b3.push_back(Sample(disc, x, y + 3, 0));
            }
        auto correlation = [](const std::vector<double>& a, const std::vector<double>& b) {
            double ma = 0, mb = 0;
            for (size_t i = 0; i < a.size(); ++i)
                ma += a[i] / a.size(), mb += b[i] / b.size();
            double ab = 0, aa = 0, bb = 0;
            for (size_t i = 0; i < a.size(); ++i)
                ab += (a[i] - ma) * (b[i] - mb), aa += (a[i] - ma) * (a[i] - ma), bb += (b[i] - mb) * (b[i] - mb);
            return ab / std::sqrt(aa * bb);
        };
        ASSERT_GT(a1.size(), 1000u);
        EXPECT_GT(correlation(a1, b1), 0.5);
        EXPECT_LT(correlation(a3, b3), 0.2);
    }
}

TEST(SyntheticRetina, HenleFibresBrightenTheOuterNuclearLayerRoundThePit)
{
    // The same retina with and without the Henle fibres: the rows just under
    // OPL-HFL grow brighter 0.3 mm from the pit's centre and stay as they
    // were 1.5 mm away; the surfaces stay where they were.
    const SyntheticRetina plain(SyntheticRetinaParams::MaculaBScan(1));
    const SyntheticRetina henle(SyntheticRetinaParams::MaculaBScanHenle(1));
    ASSERT_GT(henle.params.henleContrast, 0.0f);
    EXPECT_EQ(plain.surfaces.size(), henle.surfaces.size());
    EXPECT_TRUE(std::equal(plain.exactDepths.begin(), plain.exactDepths.end(), henle.exactDepths.begin()));
    const int X = plain.oct.size.x;
    const double vx = plain.params.voxelSize.x;
    // Mean sample of the 3 rows under OPL-HFL over 9 columns around column x.
    auto underOpl = [](const SyntheticRetina& r, int x) {
        double sum = 0.0;
        for (int c = x - 4; c <= x + 4; ++c)
            for (int y = r.Depth(5, c, 0) + 1; y <= r.Depth(5, c, 0) + 3; ++y)
                sum += Sample(r, c, y, 0);
        return sum / 27.0;
    };
    struct Case
    {
        double mm;        // from the pit's centre, towards x = 0
        double gainAbove; // least brightening over the plain retina's
        double gainBelow; // largest
    };
    const Case cases[] = {{0.3, 1.15, 1.6}, {1.5, 0.0, 1.02}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(std::to_string(c.mm) + " mm");
        const int x = int(std::lround(henle.foveaCentre.x - c.mm / vx));
        ASSERT_GT(x, 4);
        ASSERT_LT(x, X - 4);
        const double gain = underOpl(henle, x) / underOpl(plain, x);
        EXPECT_GE(gain, c.gainAbove);
        EXPECT_LE(gain, c.gainBelow);
    }
}

TEST(SyntheticRetina, RealPitFloorKeepsTheInnerLayersThin)
{
    // Graders draw OPL-HFL 4 to 11 rows under the ILM at a real pit's
    // centre and the outer plexiform layer 0 to 6 rows thick; the deep pit
    // of the macular B-scan lets both vanish, the real floor keeps them.
    for (uint64_t seed = 1; seed <= 5; ++seed)
    {
        SCOPED_TRACE("seed " + std::to_string(seed));
        const SyntheticRetina deep(SyntheticRetinaParams::MaculaBScan(seed));
        const SyntheticRetina floor(SyntheticRetinaParams::MaculaBScanFloor(seed));
        const int x = floor.fovea.x;
        ASSERT_EQ(deep.fovea.x, x);
        EXPECT_LT(deep.ExactDepth(5, x, 0) - deep.ExactDepth(0, x, 0), 2.0f);
        const float toOpl = floor.ExactDepth(5, x, 0) - floor.ExactDepth(0, x, 0);
        const float opl = floor.ExactDepth(5, x, 0) - floor.ExactDepth(4, x, 0);
        EXPECT_GE(toOpl, 4.0f);
        EXPECT_LE(toOpl, 11.0f);
        EXPECT_GE(opl, 0.5f);
        EXPECT_LE(opl, 3.0f);
        // Away from the pit both retinas are the same.
        EXPECT_NEAR(floor.ExactDepth(5, 20, 0), deep.ExactDepth(5, 20, 0), 0.01);
    }
}

TEST(SyntheticRetina, GrainyVariantHasMoreSpeckleAndAFainterGanglionBoundary)
{
    SyntheticRetinaParams grid = SyntheticRetinaParams::Spectralis(2);
    grid.size.z = 3;
    const SyntheticRetina usual(SyntheticRetinaParams::Realistic(grid));
    const SyntheticRetina grainy(SyntheticRetinaParams::RealisticGrainy(grid));
    const int X = usual.oct.size.x, z = 1;
    // Same anatomy; off the pit the GCL and IPL means and the spread of the
    // nuclear layer's samples around their column's mean.
    double gcl[2] = {0.0, 0.0}, ipl[2] = {0.0, 0.0}, spread[2] = {0.0, 0.0};
    for (int k = 0; k < 2; ++k)
        for (int x = 20; x < X - 20; x += 4)
        {
            const SyntheticRetina& r = k == 0 ? usual : grainy;
            if (std::abs(x - usual.fovea.x) < 80)
                continue;
            ASSERT_EQ(r.Depth(3, x, z), usual.Depth(3, x, z));
            gcl[k] += MeanBetween(r, x, z, 1, 2);
            ipl[k] += MeanBetween(r, x, z, 2, 3);
            const double mean = MeanBetween(r, x, z, 5, 6);
            double sum = 0.0;
            const int from = r.Depth(5, x, z) + 2, to = r.Depth(6, x, z) - 1;
            for (int y = from; y < to; ++y)
                sum += (Sample(r, x, y, z) - mean) * (Sample(r, x, y, z) - mean);
            spread[k] += std::sqrt(sum / std::max(1, to - from)) / mean;
        }
    EXPECT_NEAR(spread[1] / spread[0], 2.0, 0.3);
    EXPECT_NEAR((ipl[1] / gcl[1] - 1.0) / (ipl[0] / gcl[0] - 1.0), 0.75, 0.05);
}

TEST(SyntheticRetina, EmbeddedVesselsBowTheNerveFibreBoundaryAndShadowTheOuterBands)
{
    // Over a large vessel in a thick nerve fibre layer graders draw RNFL-GCL
    // under the vessel, bowed down round it, and the outer bands straight on
    // through its shadow; the vessel shows bright under a dark notch over
    // its upper wall.
    for (uint64_t seed = 1; seed <= 6; ++seed)
    {
        SCOPED_TRACE("seed " + std::to_string(seed));
        const SyntheticRetina plain(SyntheticRetinaParams::MaculaBScan(seed));
        const SyntheticRetina r(SyntheticRetinaParams::MaculaBScanVessel(seed));
        ASSERT_FALSE(r.largeVesselX.empty());
        ASSERT_EQ(r.largeVesselX.size(), r.largeVesselWidth.size());
        for (size_t v = 0; v < r.largeVesselX.size(); ++v)
        {
            const int c = int(std::lround(r.largeVesselX[v]));
            const float w = r.largeVesselWidth[v];
            // On the thick side of the pit, 1.5 to 2.2 mm from it.
            const float fromPit = (r.foveaCentre.x - r.largeVesselX[v]) * r.params.voxelSize.x;
            EXPECT_GE(fromPit, 1.49f);
            EXPECT_LE(fromPit, 2.21f);
            // The boundary bows down under the vessel; the ILM and the outer
            // bands do not. far: a column beside it, clear of every vessel's bow.
            auto clear = [&](int x) {
                for (size_t k = 0; k < r.largeVesselX.size(); ++k)
                    if (std::fabs(x - r.largeVesselX[k]) <= 1.6f * r.largeVesselWidth[k])
                        return false;
                return true;
            };
            int far = c - int(2.0f * w);
            while (far > 0 && !clear(far))
                --far;
            ASSERT_GT(far, 0);
            EXPECT_GT(r.ExactDepth(1, c, 0) - plain.ExactDepth(1, c, 0), 3.0f);
            EXPECT_NEAR(r.ExactDepth(1, far, 0), plain.ExactDepth(1, far, 0), 0.01);
            EXPECT_NEAR(r.ExactDepth(0, c, 0), plain.ExactDepth(0, c, 0), 0.01);
            EXPECT_NEAR(r.ExactDepth(6, c, 0), plain.ExactDepth(6, c, 0), 0.01);
            // Down the vessel's centre: the layer's brightness above, a
            // notch under 0.4 of it, then a lumen over half as bright (the
            // layer is dimmer in its lower part round the vessel).
            double layer = 0.0;
            const int top = r.Depth(0, c, 0) + 2;
            for (int y = top; y < top + 4; ++y)
                layer += Sample(r, c, y, 0) / 4.0;
            int notch = -1;
            for (int y = top + 4; y + 1 < r.Depth(1, c, 0) && notch < 0; ++y)
                if ((Sample(r, c, y, 0) + Sample(r, c, y + 1, 0)) / 2.0 < 0.4 * layer)
                    notch = y;
            ASSERT_GE(notch, 0);
            double lumen = 0.0;
            for (int y = notch + 3; y < r.Depth(1, c, 0); ++y)
                lumen += Sample(r, c, y, 0) / double(r.Depth(1, c, 0) - notch - 3);
            EXPECT_GT(lumen, 0.5 * layer);
            // The shadow darkens the outer bands by more than half.
            EXPECT_LT(MeanBetween(r, c, 0, 6, 11), 0.5 * MeanBetween(r, far, 0, 6, 11));
        }
    }
}

TEST(SyntheticRetina, DarkGapRisesSlowlyFromIbOpr)
{
    // Real scans: the rise out of the gap above the RPE band spreads over 3
    // to 5 rows, and graders of its lower edge draw IB_OPR a third of the way
    // up. Sums of the samples per row offset from IB_OPR along the B-scan.
    for (uint64_t seed = 1; seed <= 3; ++seed)
    {
        SCOPED_TRACE("seed " + std::to_string(seed));
        const SyntheticRetina step(SyntheticRetinaParams::MaculaBScan(seed));
        const SyntheticRetina gap(SyntheticRetinaParams::MaculaBScanGap(seed));
        const int X = gap.oct.size.x;
        double rows[2][7] = {};
        for (int k = 0; k < 2; ++k)
        {
            const SyntheticRetina& r = k == 0 ? step : gap;
            for (int x = 10; x < X - 10; ++x)
            {
                ASSERT_EQ(r.Depth(8, x, 0), step.Depth(8, x, 0));
                for (int d = -3; d <= 3; ++d)
                    rows[k][d + 3] += r.oct.Buffer()[size_t(r.Depth(8, x, 0) + d) * X + x];
            }
        }
        // The step is taken at row 0; the slow rise has come less than half
        // its way there and climbs on to row 2.
        const double stepRise = rows[0][3] - rows[0][2], rise = rows[1][5] - rows[1][2];
        EXPECT_GT(stepRise, 0.0);
        EXPECT_LT(rows[1][3] - rows[1][2], 0.5 * rise);
        EXPECT_GT(rows[1][5] - rows[1][3], 0.4 * rise);
        EXPECT_LT(rows[1][3] - rows[1][2], 0.6 * stepRise);
    }
}
