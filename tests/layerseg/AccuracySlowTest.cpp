// Accuracy of the automatic segmentation with the default configuration:
// against the instrument's own lines on real scans, and against the truth on
// realistic synthetic retinas of several seeds.

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "layerseg/LConfiguration.h"
#include "layerseg/LOCTLayerSegVOQ.h"
#include "octlib/IOCT.h"
#include "tests/support/InstrumentLines.h"
#include "tests/support/QuietSegmentation.h"
#include "tests/support/SegmentationScore.h"
#include "tests/support/SyntheticRetina.h"

namespace
{

struct RealScanCase
{
    const char* file;
    int surface;     // global surface index
    int line;        // the instrument's line it is scored against
    double goal;     // largest mean error, rows
    // Those of one file follow each other: it is segmented once.
};

} // namespace

TEST(AccuracyRealScan, InstrumentLinesAndNoFalseFovea)
{
    // ILM against the instrument's ILM, OB_RPE against its Bruch's membrane,
    // RNFL-GCL against its nerve fibre boundary where it drew one.
    const RealScanCase cases[] = {
        {"heidelberg-macula-line.vol", 0, InstrumentLines::ilm, 1.0},
        {"heidelberg-macula-line.vol", 11, InstrumentLines::bruchsMembrane, 1.0},
        {"heidelberg-disc-circle.vol", 0, InstrumentLines::ilm, 1.0},
        // 1.4 px while OB_RPE could sink 0.02 mm below the pre step's into the choroid.
        {"heidelberg-disc-circle.vol", 11, InstrumentLines::bruchsMembrane, 1.0},
        {"heidelberg-disc-circle.vol", 1, InstrumentLines::nerveFibre, 3.0},
    };
    LConfiguration config;
    ASSERT_EQ(config.OpenJSON(LAMIVEX_DEFAULT_CONFIGURATION), 0);
    std::string done;
    LOCTLayerSegVOQ engine;
    InstrumentLines lines;
    for (const RealScanCase& c : cases)
    {
        SCOPED_TRACE(std::string(c.file) + ", surface " + std::to_string(c.surface));
        const std::string path = RealDataFile(c.file);
        if (path.empty())
            GTEST_SKIP() << c.file << " not found (set LAMIVEX_REALDATA)";
        if (done != c.file)
        {
            OCTLib::IOCT volume;
            ASSERT_EQ(volume.Open(path.c_str()), 0);
            ASSERT_EQ(lines.Open(path), 0);
            AutomaticSegmentation run;
            const int status = RunQuietly(run, engine, config, volume);
            ASSERT_EQ(status, 0) << run.stages.back().name;
            done = c.file;
        }
        const InstrumentScoredColumns scored(engine, lines);
        const SurfaceScore score = ScoreSurface(
            engine, c.surface, [&](int x, int z) { return lines.Depth(c.line, x, z); },
            [&](int x, int z) { return scored(c.line, x, z); });
        ASSERT_GT(score.columns, 500);
        EXPECT_LE(score.meanError, c.goal);
        std::printf("%s surface %d: mean %.2f px, %.1f%% within 2 px, %ld columns\n", c.file,
                    c.surface, score.meanError, 100.0 * score.within2, score.columns);
    }

    // The circle scan has no fovea: the inner surfaces never close up on the ILM
    // (a false fovea drew them together into a tent).
    int thinnest = 1 << 30;
    for (int x = 0; x < engine.origSize.x; ++x)
        thinnest = std::min(thinnest, engine.DepthAt(engine.origSmoothSurfaces, 5, x, 0) -
                                          engine.DepthAt(engine.origSmoothSurfaces, 0, x, 0));
    std::printf("thinnest ILM to OPL-HFL on the circle scan: %d rows\n", thinnest);
    EXPECT_GE(thinnest, 30);

    // Nor do they fall onto the outer plexiform layer where the retina is
    // thinnest: a fovea's local constraints drew the inner and the inner
    // nuclear layer together there into a false pit (4 rows; 8 without it).
    int innerLayers = 1 << 30;
    for (int x = 0; x < engine.origSize.x; ++x)
        innerLayers = std::min(innerLayers, engine.DepthAt(engine.origSmoothSurfaces, 4, x, 0) -
                                                engine.DepthAt(engine.origSmoothSurfaces, 2, x, 0));
    std::printf("thinnest GCL-IPL to INL-OPL on the circle scan: %d rows\n", innerLayers);
    EXPECT_GE(innerLayers, 6);
}

TEST(AccuracyRealScan, CircleScanWithSteepCup)
{
    // ILM against the instrument's ILM on the columns where its lines lie on the
    // retina (the cup's floor and its right wall). The inner surfaces once rose
    // into a tent about 14 px above the floor's ILM near column 410, where the
    // retina is thinner than the least ILM-to-BMEIS distance of the pre step.
    const std::string path = RealDataFile("heidelberg-circle-scan.vol");
    if (path.empty())
        GTEST_SKIP() << "heidelberg-circle-scan.vol not found (set LAMIVEX_REALDATA)";
    LConfiguration config;
    ASSERT_EQ(config.OpenJSON(LAMIVEX_DEFAULT_CONFIGURATION), 0);
    OCTLib::IOCT volume;
    InstrumentLines lines;
    ASSERT_EQ(volume.Open(path.c_str()), 0);
    ASSERT_EQ(lines.Open(path), 0);
    LOCTLayerSegVOQ engine;
    AutomaticSegmentation run;
    const int status = RunQuietly(run, engine, config, volume);
    ASSERT_EQ(status, 0) << run.stages.back().name;
    const InstrumentScoredColumns scored(engine, lines);
    auto line = [&](int l) { return [&lines, l](int x, int z) { return lines.Depth(l, x, z); }; };
    auto keep = [&](int l) { return [&scored, l](int x, int z) { return scored(l, x, z); }; };
    const SurfaceScore ilm = ScoreSurface(engine, 0, line(InstrumentLines::ilm), keep(InstrumentLines::ilm));
    const SurfaceScore rpe = ScoreSurface(engine, 11, line(InstrumentLines::bruchsMembrane),
                                          keep(InstrumentLines::bruchsMembrane));
    std::printf("circle scan: ILM mean %.2f px, %.1f%% within 2 px; OB_RPE mean %.2f px, %.1f%% "
                "within 2 px; %ld columns\n",
                ilm.meanError, 100.0 * ilm.within2, rpe.meanError, 100.0 * rpe.within2, ilm.columns);
    ASSERT_GT(ilm.columns, 240);
    EXPECT_LE(ilm.meanError, 1.0);
    // The instrument's Bruch's membrane on this scan is a smooth curve that
    // lies on the RPE's brightest row in some stretches and below its lower
    // edge in others, and dives 12 to 50 px below the band at columns 336 to
    // 350; OB_RPE follows the edge. Held near the level reached (4.7 px) so
    // that a step back shows; it was 6.0 px while the band search could leave
    // the pre step's OB_RPE by 0.02 mm downwards and the flattening reference
    // was barely smoothed.
    EXPECT_LE(rpe.meanError, 5.0);

    // No tent: across the floor the ILM never leaves the instrument's by more than 3 px.
    double worst = 0.0;
    int floorColumns = 0;
    for (int x = 350; x < 580; ++x)
        if (scored(InstrumentLines::ilm, x, 0))
        {
            ++floorColumns;
            worst = std::max(worst, std::fabs(engine.DepthAt(engine.origSmoothSurfaces, 0, x, 0) -
                                              double(lines.Depth(InstrumentLines::ilm, x, 0))));
        }
    EXPECT_GT(floorColumns, 200);
    EXPECT_LE(worst, 3.0);
}

TEST(AccuracyRealScan, OuterPlexiformLayerReachesTheFovealFloor)
{
    // At the foveal centre the inner layers give way and the outer nuclear
    // layer reaches the floor. INL-OPL and OPL-HFL dipped into it instead,
    // 12 to 17 px below the floor, which made that layer thinnest there.
    const std::string path = RealDataFile("heidelberg-macula-line.vol");
    if (path.empty())
        GTEST_SKIP() << "heidelberg-macula-line.vol not found (set LAMIVEX_REALDATA)";
    LConfiguration config;
    ASSERT_EQ(config.OpenJSON(LAMIVEX_DEFAULT_CONFIGURATION), 0);
    OCTLib::IOCT volume;
    ASSERT_EQ(volume.Open(path.c_str()), 0);
    LOCTLayerSegVOQ engine;
    AutomaticSegmentation run;
    const int status = RunQuietly(run, engine, config, volume);
    ASSERT_EQ(status, 0) << run.stages.back().name;
    const int xf = run.fovea.x;
    ASSERT_GT(xf, 340);
    ASSERT_LT(xf, 400);
    auto depth = [&](int s, int x) { return double(engine.DepthAt(engine.origSmoothSurfaces, s, x, 0)); };
    // Mean depth of surface s below surface above over columns [x0, x1).
    auto below = [&](int s, int above, int x0, int x1) {
        double sum = 0.0;
        for (int x = x0; x < x1; ++x)
            sum += depth(s, x) - depth(above, x);
        return sum / (x1 - x0);
    };
    const double inlOpl = below(4, 0, xf - 8, xf + 9), oplHfl = below(5, 0, xf - 8, xf + 9);
    // The outer nuclear layer (OPL-HFL to BMEIS) at the centre and 1 to 1.5 mm away.
    const int mm = int(std::lround(1.0 / volume.voxelSize.x));
    const double centre = below(6, 5, xf - 8, xf + 9);
    const double left = below(6, 5, xf - 3 * mm / 2, xf - mm), right = below(6, 5, xf + mm, xf + 3 * mm / 2);
    std::printf("fovea at %d: INL-OPL %.1f px and OPL-HFL %.1f px below the ILM; outer nuclear "
                "layer %.1f px, %.1f and %.1f px 1 to 1.5 mm away\n",
                xf, inlOpl, oplHfl, centre, left, right);
    EXPECT_LE(inlOpl, 6.0);
    EXPECT_LE(oplHfl, 6.0);
    EXPECT_GT(centre, left + 2.0);
    EXPECT_GT(centre, right + 2.0);
}

TEST(AccuracyRealScan, MaculaLineGanglionBoundaryAndDiscEnd)
{
    // The macula line reaches the disc margin at its right end: the RPE ends
    // near column 712. Figures per column of the smoothed surfaces.
    const std::string path = RealDataFile("heidelberg-macula-line.vol");
    if (path.empty())
        GTEST_SKIP() << "heidelberg-macula-line.vol not found (set LAMIVEX_REALDATA)";
    LConfiguration config;
    ASSERT_EQ(config.OpenJSON(LAMIVEX_DEFAULT_CONFIGURATION), 0);
    OCTLib::IOCT volume;
    ASSERT_EQ(volume.Open(path.c_str()), 0);
    LOCTLayerSegVOQ engine;
    AutomaticSegmentation run;
    const int status = RunQuietly(run, engine, config, volume);
    ASSERT_EQ(status, 0) << run.stages.back().name;
    ASSERT_EQ(engine.origSize.x, 768);
    auto depth = [&](int s, int x) { return engine.DepthAt(engine.origSmoothSurfaces, s, x, 0); };

    // Past the RPE's end the outer surfaces run on near their level before it
    // (they dived up to 23 rows after the faint edges they found in the disc).
    for (int s = 6; s < 12; ++s)
    {
        double level = 0.0;
        for (int x = 690; x < 706; ++x)
            level += depth(s, x) / 16.0;
        int worst = 0;
        for (int x = 712; x < 768; ++x)
            worst = std::max(worst, int(std::lround(std::fabs(depth(s, x) - level))));
        EXPECT_LE(worst, 8) << "surface " << s;
    }

    // Where the nerve fibre layer thickens towards the disc, IPL-INL and
    // GCL-IPL keep below it (IPL-INL took the layer's lower edge, 16 rows
    // under the ILM, with RNFL-GCL and GCL-IPL inside the layer above it).
    int thinnest = 1 << 30;
    for (int x = 620; x < 700; ++x)
        thinnest = std::min(thinnest, depth(3, x) - depth(0, x));
    EXPECT_GE(thinnest, 22);
    int shallowest = 1 << 30;
    for (int x = 680; x < 700; ++x)
        shallowest = std::min(shallowest, depth(2, x) - depth(0, x));
    EXPECT_GE(shallowest, 14);

    // GCL-IPL of low contrast beside the fovea (x 200 to 320) stays within 3
    // rows of its running median over 41 columns (a notch and a plateau on
    // bright vessels left it by 5), and the IPL stays thinner than 17 rows.
    for (int x = 200; x < 320; ++x)
    {
        std::vector<int> window;
        for (int k = x - 20; k <= x + 20; ++k)
            window.push_back(depth(2, k));
        std::nth_element(window.begin(), window.begin() + 20, window.end());
        EXPECT_LE(std::abs(depth(2, x) - window[20]), 3) << "column " << x;
        EXPECT_LE(depth(3, x) - depth(2, x), 17) << "column " << x;
    }
}

TEST(AccuracyRealScan, FoldedImageIsNotScored)
{
    // The retina of this circle scan reaches the top border near columns 165
    // and 640 and folds back beyond them; on the steep wall between 200 and
    // 330 a second image of the retina lies over the instrument's line. The
    // instrument's lines there are not drawn on the retina that borders the
    // vitreous; across the cup's floor and the right wall they are.
    const std::string path = RealDataFile("heidelberg-circle-scan.vol");
    if (path.empty())
        GTEST_SKIP() << "heidelberg-circle-scan.vol not found (set LAMIVEX_REALDATA)";
    OCTLib::IOCT volume;
    InstrumentLines lines;
    ASSERT_EQ(volume.Open(path.c_str()), 0);
    ASSERT_EQ(lines.Open(path), 0);
    LOCTLayerSegVOQ engine;
    LoadScan(engine, volume);
    const InstrumentScoredColumns scored(engine, lines);
    int folded = 0, wall = 0, floor = 0;
    for (int x = 0; x < lines.sizeX; ++x)
        for (int line : {InstrumentLines::ilm, InstrumentLines::bruchsMembrane})
        {
            folded += (x < 196 || x > 610) && scored(line, x, 0);
            wall += x >= 200 && x < 300 && scored(line, x, 0);
            floor += x >= 340 && x < 600 && scored(line, x, 0);
        }
    EXPECT_EQ(folded, 0);
    EXPECT_EQ(wall, 0);
    EXPECT_GE(floor, 2 * 240);
}

TEST(AccuracySynthetic, RealisticCompactRetinasOfThreeSeeds)
{
    LConfiguration config;
    ASSERT_EQ(config.OpenJSON(LAMIVEX_DEFAULT_CONFIGURATION), 0);
    for (uint64_t seed = 1; seed <= 3; ++seed)
    {
        SCOPED_TRACE("seed " + std::to_string(seed));
        const SyntheticRetina retina(
            SyntheticRetinaParams::Realistic(SyntheticRetinaParams::Compact(seed)));
        LOCTLayerSegVOQ engine;
        AutomaticSegmentation run;
        const int status = RunQuietly(run, engine, config, retina.oct);
        ASSERT_EQ(status, 0) << run.stages.back().name;
        for (int s = 0; s < SyntheticRetina::surfaceCount; ++s)
        {
            const SurfaceScore score =
                ScoreSurface(engine, s, [&](int x, int z) { return float(retina.Depth(s, x, z)); });
            // A mean error of at most 1 row; 2 rows in 95% of the columns of
            // this small volume around the pit (98% on the full-size presets).
            EXPECT_LE(score.meanError, 1.0) << "surface " << s;
            EXPECT_GE(score.within2, 0.95) << "surface " << s;
        }
        EXPECT_LE(std::abs(run.fovea.x - retina.fovea.x), 2);
        EXPECT_LE(std::abs(run.fovea.z - retina.fovea.z), 2);
    }
}

namespace
{

// Largest errors allowed by region: mean near the fovea, |even - odd|, mean
// of the worst B-scan (rows).
struct RegionLimits
{
    double fovea = 1.5;
    double evenOdd = 0.05;
    double bScan = 1.0;
};

struct PitCase
{
    const char* name;
    SyntheticRetinaParams params;
    RegionLimits limits;
};

// Every surface within 1 row mean and 2 rows in nearly every column, and the
// limits by region.
void ExpectRegionGoals(const SyntheticRetina& retina, LOCTLayerSegVOQ& engine, const RegionLimits& limits)
{
    for (int s = 0; s < SyntheticRetina::surfaceCount; ++s)
    {
        SCOPED_TRACE("surface " + std::to_string(s));
        auto truth = [&](int x, int z) { return float(retina.Depth(s, x, z)); };
        const SurfaceScore all = ScoreSurface(engine, s, truth);
        const RegionScore region =
            ScoreRegions(engine, s, truth, retina.foveaCentre.x, retina.foveaCentre.z);
        EXPECT_LE(all.meanError, 1.0);
        EXPECT_GE(all.within2, 0.95);
        EXPECT_GT(region.fovea.columns, 100);
        EXPECT_LE(region.fovea.meanError, limits.fovea);
        EXPECT_LT(std::fabs(region.evenMinusOdd), limits.evenOdd);
        EXPECT_LE(region.worstBScan, limits.bScan) << "B-scan " << region.worstBScanIndex;
    }
}

} // namespace

TEST(AccuracySynthetic, FovealPitsAndBScansOnBothGrids)
{
    // Compact volumes around the fovea on the voxel sizes of the 512 x 496 x 49
    // and 200 x 1024 x 200 volumes: the realistic retina, and pits from
    // shallow to steep and deep. Every filled B-scan sat a quarter row below
    // the searched ones, the B-scans beside a pit's centre were cut flat
    // across it, and on the 2 um grid the thin ganglion cell layer of a pit's
    // slopes was absorbed by IPL-INL (RNFL-GCL 5 rows off within 0.5 mm).
    // INL-OPL and OPL-HFL stopped short of a steep pit's floor and dipped
    // into the outer nuclear layer below it (OPL-HFL 20 rows off at the
    // centre of the steep Cirrus pit, 2.3 rows in its central B-scan).
    //
    // The goals (fovea 1.5 rows, |even - odd| 0.05, every B-scan 1 row) hold on
    // the full-size volumes. These volumes are mostly pit: the B-scans through
    // it weigh more, and 17 B-scans measure even against odd less closely.
    using P = SyntheticRetinaParams;
    const RegionLimits coarse{1.5, 0.1, 1.2};
    const PitCase cases[] = {
        {"realistic, Spectralis grid, seed 1", P::Realistic(P::CompactSpectralis(1)), coarse},
        {"realistic, Cirrus grid, seed 1", P::Realistic(P::CompactCirrus(1)), {1.5, 0.07, 1.2}},
        {"wide pit, Spectralis grid (seed 3)", P::RealisticPit(P::CompactSpectralis(3)), coarse},
        // Its centre lies on B-scan 7: off a grid of B-scans 0, 2, 4, ... the
        // B-scan missed it (ILM 1.09 rows); on the grid 0.56 at most.
        {"steep pit, Spectralis grid (seed 2)", P::RealisticPit(P::CompactSpectralis(2)), {1.5, 0.1, 0.8}},
        {"wide pit, Cirrus grid (seed 3)", P::RealisticPit(P::CompactCirrus(3)), {1.5, 0.05, 1.0}},
        // RNFL-GCL 1.23 rows in the B-scan beside this steep pit's centre,
        // 0.84 at most on the full-size volumes of five steep to wide pits.
        {"steep pit, Cirrus grid (seed 2)", P::RealisticPit(P::CompactCirrus(2)), {1.5, 0.05, 1.25}},
    };
    LConfiguration config;
    ASSERT_EQ(config.OpenJSON(LAMIVEX_DEFAULT_CONFIGURATION), 0);
    for (const PitCase& c : cases)
    {
        SCOPED_TRACE(c.name);
        const SyntheticRetina retina(c.params);
        LOCTLayerSegVOQ engine;
        AutomaticSegmentation run;
        const int status = RunQuietly(run, engine, config, retina.oct);
        ASSERT_EQ(status, 0) << run.stages.back().name;
        ExpectRegionGoals(retina, engine, c.limits);
    }
}

TEST(AccuracySynthetic, GrainyRetinasOnBothGrids)
{
    // Twice the speckle of the averaged presets and a fainter GCL-IPL step,
    // as other generators' phantoms of 512 x 496 x 49 and 200 x 1024 x 200:
    // GCL-IPL was within 2 rows in 94.5% and 91.2% of the columns (the
    // ganglion cell layer's dark to bright edge broken by the speckle), then
    // 98.6% and 98.0% with most of the rest within 0.5 mm of the pit's
    // centre, where smoothing across the pit's steep walls drew RNFL-GCL into
    // a V (26% of the Cirrus grid's columns there within 2 rows) and GCL-IPL
    // onto it (56% and 54%); 99.0% and 98.9% now.
    using P = SyntheticRetinaParams;
    const struct
    {
        const char* name;
        SyntheticRetinaParams params;
        double ganglion, others;       // least shares within 2 rows
        double ganglionPit, fibrePit;  // the same within 0.5 mm of the pit's centre
    } cases[] = {
        {"Spectralis grid", P::RealisticGrainy(P::Spectralis(1)), 0.987, 0.99, 0.65, 0.95},
        {"Cirrus grid", P::RealisticGrainy(P::Cirrus(1)), 0.985, 0.985, 0.9, 0.9},
    };
    LConfiguration config;
    ASSERT_EQ(config.OpenJSON(LAMIVEX_DEFAULT_CONFIGURATION), 0);
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        const SyntheticRetina retina(c.params);
        LOCTLayerSegVOQ engine;
        AutomaticSegmentation run;
        const int status = RunQuietly(run, engine, config, retina.oct);
        ASSERT_EQ(status, 0) << run.stages.back().name;
        for (int s = 0; s < SyntheticRetina::surfaceCount; ++s)
        {
            auto truth = [&](int x, int z) { return float(retina.Depth(s, x, z)); };
            const SurfaceScore score = ScoreSurface(engine, s, truth);
            EXPECT_LE(score.meanError, 1.0) << "surface " << s;
            EXPECT_GE(score.within2, s == 2 ? c.ganglion : c.others) << "surface " << s;
            if (s == 1 || s == 2)
            {
                const RegionScore region =
                    ScoreRegions(engine, s, truth, retina.foveaCentre.x, retina.foveaCentre.z);
                EXPECT_GE(region.fovea.within2, s == 2 ? c.ganglionPit : c.fibrePit)
                    << "surface " << s << " round the pit";
            }
        }
    }
}
