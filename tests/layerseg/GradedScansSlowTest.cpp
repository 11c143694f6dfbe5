// Accuracy of the automatic segmentation with the default configuration
// against a grader's boundaries on real macular B-scans, and on synthetic
// B-scans with the features of real scans: the external limiting membrane
// line, large vessels, a steep edge, a deep pit, unaveraged speckle.

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "layerseg/LConfiguration.h"
#include "layerseg/LOCTLayerSegVOQ.h"
#include "tests/support/GradedScore.h"
#include "tests/support/ManualGrading.h"
#include "tests/support/QuietSegmentation.h"
#include "tests/support/SegmentationScore.h"
#include "tests/support/SyntheticRetina.h"

namespace
{

struct GradedLimit
{
    int boundary;
    double all;   // largest mean error per B-scan, rows
    double fovea; // the same within 0.5 mm of the foveal centre
};

} // namespace

TEST(GradedScans, MacularBScansAgainstTheGrader)
{
    const std::string folder = ManualGradingFolder();
    if (folder.empty())
        GTEST_SKIP() << "manual-macula not found (set LAMIVEX_REALDATA)";
    LConfiguration config;
    ASSERT_EQ(config.OpenJSON(LAMIVEX_DEFAULT_CONFIGURATION), 0);
    GradedScores scores;
    int count = 0, pits = 0;
    for (int subject = 1; subject <= 3; ++subject)
        for (int b = 1; b <= 10; ++b)
        {
            GradedBScan scan;
            ASSERT_EQ(scan.Open(folder, subject, b), 0) << "subject " << subject << ", B-scan " << b;
            LOCTLayerSegVOQ engine;
            AutomaticSegmentation run;
            const int status = RunQuietly(run, engine, config, scan.oct);
            ASSERT_EQ(status, 0) << scan.name << ": " << run.stages.back().name;
            const bool pit = GradedScores::ThroughPit(scan);
            scores.Add(scan, engine, pit);
            ++count;
            pits += pit;
        }
    EXPECT_EQ(pits, 6);
    // The outer bands took the external limiting membrane for the ellipsoid
    // zone on a quarter of the columns, one band too high (BMEIS 1.8 rows off).
    EXPECT_LE(scores.BandJumpShare(), 0.02);
    // The goals, 1 row and 1.5 rows at the fovea, where they hold; elsewhere
    // the level reached, that it does not slip back. At the fovea the inner
    // surfaces kept their spacing down into the outer nuclear layer (RNFL-GCL
    // 3.7 rows off, IPL-INL 2.3, INL-OPL 2.7, OPL-HFL 4.0); RNFL-GCL then
    // lay on the lower edge of the ILM's reflex round the pit (3.2 rows off),
    // and on a reflex of 12 um, taken for a layer, 3 rows below the ILM;
    // where the bare floor reached 0.4 mm, 3 to 4 rows below it; INL-OPL
    // and OPL-HFL lay below the outer plexiform layer on the pit's slopes,
    // in the Henle fibres (INL-OPL 1.49 rows off, OPL-HFL 2.39). With
    // RNFL-GCL on the ILM's reflex, IPL-INL comes up 2 rows at a pit's centre
    // (1.21 rows off at the fovea before) and INL-OPL, held close to it
    // there, 1 row with it: INL-OPL's 0.86 had that error of IPL-INL below it.
    // IB_OPR took the steepest row of the slow rise into the RPE band, 2 to
    // 4 rows under the dark gap where the grader draws it (1.45 rows off);
    // then, leaning towards the gap, the floor of a clear, wide gap 2 to 3
    // rows above the rise out of it, where graders draw it there (1.03 rows
    // off, 0.99 at the fovea).
    // OPL-HFL, held within 5 um of INL-OPL round a pit, was 1.61 rows off at
    // the fovea where graders draw the outer plexiform layer up to 6 rows thick.
    // INL-OPL and OPL-HFL, smoothed only as much as their bends round a pit
    // allow, ran rougher than the grader's lines away from it (1.00 and 1.08
    // rows off); OPL-HFL took the lower edge of the Henle fibres under a thin
    // dark line, up to 18 rows below INL-OPL (10 rows under the grader's line
    // over 60 columns). At a pit's centre, where the ILM's reflex falls
    // slowly into the outer nuclear layer, OPL-HFL took the steepest part of
    // that fall, up to 7 rows above the grader's line (1.52 rows off at the
    // fovea, 1.003 overall).
    // Over large vessels in a thick nerve fibre layer RNFL-GCL took the dark
    // notch over the vessel's upper wall and GCL-IPL the vessel's top, up to
    // 26 rows above the grader's line under the vessel (1.04 rows off).
    using B = GradedBScan;
    const GradedLimit limits[] = {
        {B::ilm, 1.0, 1.5},    {B::nflGcl, 0.98, 1.2},       {B::iplInl, 1.0, 1.15},
        {B::inlOpl, 0.95, 0.95},  {B::oplOnl, 1.002, 1.5},    {B::ellipsoid, 1.0, 1.5},
        {B::gapAboveRpe, 0.94, 0.6}, {B::bruchs, 1.0, 1.5},
    };
    for (const GradedLimit& l : limits)
    {
        SCOPED_TRACE("boundary " + std::to_string(l.boundary + 1));
        EXPECT_LE(scores.Boundary(l.boundary).all.Mean(), l.all);
        EXPECT_LE(scores.Boundary(l.boundary).fovea.Mean(), l.fovea);
    }
}

TEST(GradedScans, SyntheticBScansOfRealFeatures)
{
    // The macular B-scan: the outer bands stay on the ellipsoid zone under
    // the faint external limiting membrane (seeds 1 and 2 took it on 20 to
    // 40% of the columns). The disc's B-scan: unaveraged speckle drew every
    // inner surface 25 to 60 rows up into the thick nerve fibre layer. Where
    // the macular B-scan drops steeply at its sides, OB_RPE followed the
    // pre-segmentation 3 to 5 rows into the choroid (93% within 2 rows).
    struct Case
    {
        const char* name;
        SyntheticRetinaParams params;
        double mean;          // largest mean error of every surface, rows
        double within2;       // least share within 2 rows of BMEIS to IB_RPE
        double bruchsWithin2; // least share within 2 rows of OB_RPE
    };
    using P = SyntheticRetinaParams;
    const Case cases[] = {
        {"macula, seed 1", P::MaculaBScan(1), 1.0, 0.97, 0.97},
        {"macula, seed 2", P::MaculaBScan(2), 1.0, 0.97, 0.97},
        {"disc, seed 1", P::DiscBScan(1), 2.0, 0.85, 0.9},
        {"disc, seed 2", P::DiscBScan(2), 2.0, 0.85, 0.9},
    };
    LConfiguration config;
    ASSERT_EQ(config.OpenJSON(LAMIVEX_DEFAULT_CONFIGURATION), 0);
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        const SyntheticRetina retina(c.params);
        LOCTLayerSegVOQ engine;
        AutomaticSegmentation run;
        const int status = RunQuietly(run, engine, config, retina.oct);
        ASSERT_EQ(status, 0) << run.stages.back().name;
        for (int s = 0; s < SyntheticRetina::surfaceCount; ++s)
        {
            const SurfaceScore score =
                ScoreSurface(engine, s, [&](int x, int z) { return float(retina.Depth(s, x, z)); });
            EXPECT_LE(score.meanError, c.mean) << "surface " << s;
            if (s >= 6 && s <= 10)
            {
                EXPECT_GE(score.within2, c.within2) << "surface " << s;
            }
            if (s == 11)
            {
                EXPECT_GE(score.within2, c.bruchsWithin2);
            }
        }
    }
}

TEST(GradedScans, IbOprOnTheGapsLowerEdge)
{
    // Out of the dark gap above the RPE band the rise spreads over 3 to 5
    // rows; at its steepest row (the first derivative alone) IB_OPR lay up to
    // 1.9 rows under the foot, and its errors spread to OB_OPR and IB_RPE.
    // Under a sharp step out of a clear gap the lean towards the gap drew
    // IB_OPR up to a row up (0.43 rows off on the worst seed).
    struct Case
    {
        const char* name;
        SyntheticRetinaParams params;
        double ibOpr; // largest mean error of IB_OPR, rows
    };
    using P = SyntheticRetinaParams;
    std::vector<Case> cases;
    for (uint64_t seed = 1; seed <= 5; ++seed)
        cases.push_back({"slow rise", P::MaculaBScanGap(seed), 0.7});
    for (uint64_t seed = 1; seed <= 3; ++seed)
        cases.push_back({"sharp step", P::Realistic(P::Compact(seed)), 0.25});
    LConfiguration config;
    ASSERT_EQ(config.OpenJSON(LAMIVEX_DEFAULT_CONFIGURATION), 0);
    for (const Case& c : cases)
    {
        SCOPED_TRACE(std::string(c.name) + ", seed " + std::to_string(c.params.seed));
        const SyntheticRetina retina(c.params);
        LOCTLayerSegVOQ engine;
        AutomaticSegmentation run;
        ASSERT_EQ(RunQuietly(run, engine, config, retina.oct), 0) << run.stages.back().name;
        for (int s = 6; s <= 11; ++s)
        {
            const SurfaceScore score =
                ScoreSurface(engine, s, [&](int x, int z) { return float(retina.Depth(s, x, z)); });
            EXPECT_LE(score.meanError, s == 8 ? c.ibOpr : 0.85) << "surface " << s;
            EXPECT_GE(score.within2, 0.97) << "surface " << s;
        }
    }
}

TEST(GradedScans, NoisyDiscBScansOnTwoMicronRows)
{
    // Unaveraged 8-bit B-scans beside the disc: speckle grains of three rows
    // hid the speckle from its measure, so that the inner surfaces were drawn
    // 25 to 50 rows up into the thick, darkening nerve fibre layer and
    // zig-zagged. In the instrument's log display the speckle is no larger
    // than the samples' level shows in averaged scans, and was taken for
    // theirs: RNFL-GCL lay 7 rows too high on one seed, INL-OPL and OPL-HFL
    // 3 to 3.5; with 0.7 of that speckle RNFL-GCL 3.2 rows. The goal is 2 rows mean on every surface; where a seed of
    // linear samples misses it (the thickest layer at the image's edge, the
    // faint edge of the inner plexiform layer), its level reached.
    struct Limit
    {
        double average; // mean error over the seeds, rows
        double worst;   // largest mean error of one seed
    };
    struct Variant
    {
        const char* name;
        bool logDisplay;
        float noise;
        Limit limits[SyntheticRetina::surfaceCount];
    };
    const Variant variants[] = {
        {"log display", true, 1.0f,
         {{0.5, 0.6}, {1.05, 1.5}, {1.25, 1.5}, {0.7, 0.9}, {0.95, 1.1}, {1.0, 1.4},
          {0.6, 1.0}, {0.95, 1.1}, {0.6, 0.7}, {0.8, 0.95}, {0.9, 0.95}, {0.6, 0.8}}},
        {"log display, weaker speckle", true, 0.7f,
         {{0.45, 0.5}, {0.8, 1.15}, {0.95, 1.15}, {0.5, 0.6}, {0.7, 0.9}, {0.7, 0.9},
          {0.4, 0.5}, {0.6, 0.75}, {0.6, 0.7}, {0.75, 0.9}, {0.95, 1.05}, {0.4, 0.55}}},
        {"linear samples", false, 1.0f,
         {{2.0, 2.0}, {2.0, 2.7}, {2.3, 3.5}, {2.0, 2.0}, {2.0, 2.0}, {2.0, 2.0},
          {2.0, 2.0}, {2.0, 2.0}, {2.0, 2.0}, {2.0, 2.0}, {2.0, 2.0}, {2.0, 2.25}}},
    };
    constexpr int kSeeds = 6;
    LConfiguration config;
    ASSERT_EQ(config.OpenJSON(LAMIVEX_DEFAULT_CONFIGURATION), 0);
    for (const Variant& v : variants)
    {
        SCOPED_TRACE(v.name);
        double sum[SyntheticRetina::surfaceCount] = {}, worst[SyntheticRetina::surfaceCount] = {};
        for (uint64_t seed = 1; seed <= kSeeds; ++seed)
        {
            SyntheticRetinaParams params = SyntheticRetinaParams::DiscBScan(seed);
            params.logDisplay = v.logDisplay;
            params.noise = v.noise;
            const SyntheticRetina retina(params);
            LOCTLayerSegVOQ engine;
            AutomaticSegmentation run;
            ASSERT_EQ(RunQuietly(run, engine, config, retina.oct), 0) << "seed " << seed;
            for (int s = 0; s < SyntheticRetina::surfaceCount; ++s)
            {
                const double mean =
                    ScoreSurface(engine, s, [&](int x, int z) { return float(retina.Depth(s, x, z)); }).meanError;
                sum[s] += mean / kSeeds;
                worst[s] = std::max(worst[s], mean);
            }
        }
        for (int s = 0; s < SyntheticRetina::surfaceCount; ++s)
        {
            EXPECT_LE(sum[s], v.limits[s].average) << "surface " << s;
            EXPECT_LE(worst[s], v.limits[s].worst) << "surface " << s;
        }
    }
}

TEST(GradedScans, OuterPlexiformLayerRoundTheMacularPit)
{
    // Round the deep, narrow pit of the macular B-scans INL-OPL and OPL-HFL
    // lay below the outer plexiform layer, in the outer nuclear layer
    // (OPL-HFL 0.9 to 1.04 rows off within 0.5 mm of the centre on four of
    // five seeds, all of it too deep). On a real pit's floor, where the
    // outer plexiform layer keeps 1 to 2 rows, OPL-HFL held within 5 um of
    // INL-OPL missed it (1.44 rows off on the worst seed, INL-OPL 1.08).
    LConfiguration config;
    ASSERT_EQ(config.OpenJSON(LAMIVEX_DEFAULT_CONFIGURATION), 0);
    using P = SyntheticRetinaParams;
    for (const bool floor : {false, true})
        for (uint64_t seed = 1; seed <= 5; ++seed)
        {
            SCOPED_TRACE("seed " + std::to_string(seed) + (floor ? ", real floor" : ""));
            const SyntheticRetina retina(floor ? P::MaculaBScanFloor(seed) : P::MaculaBScan(seed));
            LOCTLayerSegVOQ engine;
            AutomaticSegmentation run;
            ASSERT_EQ(RunQuietly(run, engine, config, retina.oct), 0) << run.stages.back().name;
            for (int s : {4, 5})
            {
                auto truth = [&](int x, int z) { return float(retina.Depth(s, x, z)); };
                const RegionScore score = ScoreRegions(engine, s, truth, retina.foveaCentre.x, retina.foveaCentre.z);
                EXPECT_LE(score.fovea.meanError, 0.8) << "surface " << s;
            }
        }
    // With the Henle fibres under the outer plexiform layer, OPL-HFL took
    // their lower edge up to 18 rows below INL-OPL (within 0.5 mm of the
    // centre 1.33 rows off over the five seeds, 1.64 on the worst).
    double sum = 0.0, worst = 0.0;
    for (uint64_t seed = 1; seed <= 5; ++seed)
    {
        const SyntheticRetina retina(P::MaculaBScanHenle(seed));
        LOCTLayerSegVOQ engine;
        AutomaticSegmentation run;
        ASSERT_EQ(RunQuietly(run, engine, config, retina.oct), 0) << run.stages.back().name;
        auto truth = [&](int x, int z) { return float(retina.Depth(5, x, z)); };
        const double e = ScoreRegions(engine, 5, truth, retina.foveaCentre.x, retina.foveaCentre.z).fovea.meanError;
        sum += e;
        worst = std::max(worst, e);
    }
    EXPECT_LE(sum / 5.0, 1.2);
    EXPECT_LE(worst, 1.55);
}

namespace
{

// Mean absolute error of surface s over the columns of one B-scan where in(x) holds; 0 without any.
template <typename Truth, typename In>
double MeanErrorWhere(const LOCTLayerSegVOQ& engine, int s, int X, Truth truth, In in, int* count = nullptr)
{
    double sum = 0.0;
    int n = 0;
    for (int x = 0; x < X; ++x)
        if (in(x))
        {
            sum += std::fabs(engine.DepthAt(engine.origSmoothSurfaces, s, x, 0) - double(truth(x)));
            ++n;
        }
    if (count != nullptr)
        *count += n;
    return n > 0 ? sum / n : 0.0;
}

// Columns of a graded B-scan under a vessel's shadow: its outer band (the
// grader's ellipsoid line to Bruch's membrane) darker than 0.7 of the median
// of the columns within 0.5 mm.
std::vector<bool> ShadowedColumns(const GradedBScan& scan)
{
    const int X = scan.oct.size.x, Y = scan.oct.size.y;
    std::vector<double> band(size_t(X), 0.0);
    for (int x = 0; x < X; ++x)
    {
        const int from = std::max(0, int(std::lround(scan.Row(GradedBScan::ellipsoid, x))));
        const int to = std::min(Y - 1, int(std::lround(scan.Row(GradedBScan::bruchs, x))));
        for (int y = from; y <= to; ++y)
            band[size_t(x)] += scan.oct.Buffer()[size_t(y) * X + x] / double(to - from + 1);
    }
    const int reach = int(std::lround(0.5 / GradedBScan::columnMillimetres));
    std::vector<bool> shadowed(size_t(X), false);
    for (int x = 0; x < X; ++x)
    {
        std::vector<double> around(band.begin() + std::max(0, x - reach), band.begin() + std::min(X, x + reach + 1));
        std::nth_element(around.begin(), around.begin() + around.size() / 2, around.end());
        shadowed[size_t(x)] = band[size_t(x)] < 0.7 * around[around.size() / 2];
    }
    return shadowed;
}

} // namespace

TEST(GradedScans, LargeVesselsAndTheirShadows)
{
    // A large vessel's shadow darkens every layer under it; graders draw the
    // outer bands straight on through it (the outer surfaces once dipped 3 to
    // 8 rows there), and RNFL-GCL under the vessel. Worst mean error per
    // vessel, rows: of BMEIS to OB_RPE within the shadow, of RNFL-GCL within
    // 1.5 vessel widths. The limits hold today's level (embedded vessels
    // 1.54 and 0.83, the macular B-scan's bright-walled ones 1.04 and 2.23).
    struct Case
    {
        const char* name;
        SyntheticRetinaParams (*params)(uint64_t);
        double outer, nerve;
    };
    const Case cases[] = {
        {"embedded vessels", &SyntheticRetinaParams::MaculaBScanVessel, 1.6, 0.9},
        {"bright-walled vessels", &SyntheticRetinaParams::MaculaBScan, 1.1, 2.3},
    };
    LConfiguration config;
    ASSERT_EQ(config.OpenJSON(LAMIVEX_DEFAULT_CONFIGURATION), 0);
    for (const Case& c : cases)
        for (uint64_t seed = 1; seed <= 6; ++seed)
        {
            SCOPED_TRACE(std::string(c.name) + ", seed " + std::to_string(seed));
            const SyntheticRetina retina(c.params(seed));
            LOCTLayerSegVOQ engine;
            AutomaticSegmentation run;
            ASSERT_EQ(RunQuietly(run, engine, config, retina.oct), 0) << run.stages.back().name;
            ASSERT_FALSE(retina.largeVesselX.empty());
            const int X = retina.oct.size.x;
            for (size_t v = 0; v < retina.largeVesselX.size(); ++v)
            {
                const float centre = retina.largeVesselX[v], width = retina.largeVesselWidth[v];
                auto truth = [&](int s) { return [&retina, s](int x) { return retina.ExactDepth(s, x, 0); }; };
                for (int s = 6; s < SyntheticRetina::surfaceCount; ++s)
                    EXPECT_LE(MeanErrorWhere(engine, s, X, truth(s),
                                             [&](int x) { return std::fabs(x - centre) <= 0.5f * width; }),
                              c.outer)
                        << "surface " << s << ", vessel at column " << centre;
                EXPECT_LE(MeanErrorWhere(engine, 1, X, truth(1),
                                         [&](int x) { return std::fabs(x - centre) <= 1.5f * width; }),
                          c.nerve)
                    << "vessel at column " << centre;
            }
        }

    // The graded B-scans' columns under a vessel's shadow (256 of them):
    // mean error against the grader at today's level, rows (the whole
    // table's in brackets). RNFL-GCL lies over the vessel, 2.67 rows off (0.97).
    const std::string folder = ManualGradingFolder();
    if (folder.empty())
        GTEST_SKIP() << "manual-macula not found (set LAMIVEX_REALDATA)";
    using B = GradedBScan;
    double sum[B::count] = {};
    int columns = 0;
    for (int subject = 1; subject <= 3; ++subject)
        for (int b = 1; b <= 10; ++b)
        {
            GradedBScan scan;
            ASSERT_EQ(scan.Open(folder, subject, b), 0) << "subject " << subject << ", B-scan " << b;
            LOCTLayerSegVOQ engine;
            AutomaticSegmentation run;
            ASSERT_EQ(RunQuietly(run, engine, config, scan.oct), 0) << scan.name;
            const std::vector<bool> shadowed = ShadowedColumns(scan);
            int count = 0;
            for (int k = 0; k < B::count; ++k)
            {
                count = 0;
                const double mean = MeanErrorWhere(engine, B::Surface(k), scan.oct.size.x,
                                                   [&](int x) { return scan.Row(k, x); },
                                                   [&](int x) { return bool(shadowed[size_t(x)]); }, &count);
                sum[k] += mean * count;
            }
            columns += count;
        }
    ASSERT_GT(columns, 100);
    const double limits[B::count] = {
        0.95, // ILM (0.74)
        2.7,  // RNFL-GCL (0.97)
        1.3,  // IPL-INL (0.88)
        1.3,  // INL-OPL (1.00)
        1.1,  // OPL-HFL (1.08)
        0.8,  // BMEIS (0.52)
        1.65, // IB_OPR (1.03)
        0.92, // OB_RPE (0.84)
    };
    for (int k = 0; k < B::count; ++k)
        EXPECT_LE(sum[k] / columns, limits[k]) << "boundary " << k + 1;
}

TEST(GradedScans, SurfacesRunOnToASteepEdge)
{
    // The macular B-scan's retina drops by up to 0.1 mm over the last 0.5 mm
    // of the side of the largest x. Smoothing that repeated the end depth
    // past the row held the outer surfaces above the drop there (BMEIS to
    // OB_RPE, smoothed over 0.05 to 0.1 mm). Mean error over the last 40
    // columns, mean over seeds 1 to 6, rows; in brackets the level when the
    // ends were repeated. The inner surfaces, which keep the repeated ends,
    // are held at their level.
    const double limits[SyntheticRetina::surfaceCount] = {
        0.5,                          // ILM (0.43)
        0.6, 0.95, 1.1, 1.3, 0.95,    // RNFL-GCL to OPL-HFL (0.56 0.90 1.05 1.24 0.90)
        0.67, 0.9,                    // BMEIS, IS/OSJ (0.70 0.93)
        1.65, 1.25, 1.52,             // IB_OPR, OB_OPR, IB_RPE (1.88 1.28 1.56)
        2.0,                          // OB_RPE (2.35)
    };
    constexpr int kSeeds = 6, kColumns = 40;
    LConfiguration config;
    ASSERT_EQ(config.OpenJSON(LAMIVEX_DEFAULT_CONFIGURATION), 0);
    double sum[SyntheticRetina::surfaceCount] = {};
    for (uint64_t seed = 1; seed <= kSeeds; ++seed)
    {
        const SyntheticRetina retina(SyntheticRetinaParams::MaculaBScan(seed));
        LOCTLayerSegVOQ engine;
        AutomaticSegmentation run;
        ASSERT_EQ(RunQuietly(run, engine, config, retina.oct), 0) << "seed " << seed;
        const int X = retina.oct.size.x;
        for (int s = 0; s < SyntheticRetina::surfaceCount; ++s)
            sum[s] += MeanErrorWhere(
                          engine, s, X, [&](int x) { return retina.ExactDepth(s, x, 0); },
                          [&](int x) { return x >= X - kColumns; }) /
                      kSeeds;
    }
    for (int s = 0; s < SyntheticRetina::surfaceCount; ++s)
        EXPECT_LE(sum[s], limits[s]) << "surface " << s;
}
