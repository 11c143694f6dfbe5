// The fovea of a band: the mean of its thinnest columns inside the inner
// ellipse, thicknesses at most two depth steps of the pre-segmentation (which
// gave the band's bounding surfaces) apart counting as equal.

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "layerseg/LConfiguration.h"
#include "layerseg/LOCTLayerSegVOQ.h"
#include "octlib/VolumeGeometry.h"
#include "tests/support/SyntheticRetina.h"

using OCTLib::I3DPoint;

namespace
{

// Band 2 of a grid of 0.125 mm columns bounded by ILM at row 2 and BMEIS at
// row 2 + thickness(x, z); no surfaces to cost, only the fovea is looked for.
// On a 30-column axis the inner ellipse spans columns 3 to 27 and the ring
// 1, 2, 28 and 29. The band's samples are 0, or sample(y) in row y; pit
// receives whether the fovea counts as a pit.
I3DPoint FoveaOf(I3DPoint size, int downFactorY, const std::function<int(int, int)>& thickness,
                 const std::function<unsigned short(int)>& sample = nullptr, bool* pit = nullptr,
                 int* gridOrigin = nullptr)
{
    LOCTLayerSegVOQ e;
    e.bandSizes[0] = size;
    e.bandVoxelSizes[0] = {0.125f, 0.004f, size.z > 1 ? 0.125f : 0.0f};
    e.bandOCTs[0]->Create(size, IMANUFACTURER_NA, e.bandVoxelSizes[0], 2, ILATERALITY_NA,
                          ISCANCENTERTYPE_NA);
    std::fill(e.bandOCTs[0]->Buffer(), e.bandOCTs[0]->Buffer() + OCTLib::VoxelCount(size), 0);
    if (sample)
        for (int z = 0; z < size.z; ++z)
            for (int y = 0; y < size.y; ++y)
                std::fill_n(e.bandOCTs[0]->Buffer() + (size_t(z) * size.y + y) * size.x, size.x,
                            sample(y));
    e.CreateSurfaceSet(e.bandSurfaces[0], size, e.bandVoxelSizes[0]);
    e.finalOctTopSurfaceIndex[0] = 0;
    e.finalOctBottomSurfaceIndex[0] = 6;
    e.finalFoveaUse[0] = true;
    e.downFactorY = downFactorY;
    e.finalGraphDownsamplingFactorZ[0] = 2;
    for (int z = 0; z < size.z; ++z)
        for (int x = 0; x < size.x; ++x)
        {
            LOCTLayerSegVOQ::DepthAt(e.bandSurfaces[0], 0, x, z) = 2;
            LOCTLayerSegVOQ::DepthAt(e.bandSurfaces[0], 6, x, z) = 2 + thickness(x, z);
        }
    e.FinalCreateBandCosts(LSEGMENTATION_BAND2);
    if (pit != nullptr)
        *pit = e.foveaIsPit;
    if (gridOrigin != nullptr)
        *gridOrigin = e.bandGridOriginZ[0];
    return e.foveaPoint;
}

} // namespace

TEST(Fovea, ThinnestColumnsWithinThePreSegmentationsDepthStep)
{
    struct Case
    {
        const char* name;
        int downFactorY;
        std::function<int(int)> thickness; // of column x; 30 columns, one B-scan
        int x;                             // the fovea's column, -1 none
    };
    // A plateau 16 rows thick over x = 10 to 20, one row thinner at x = 10 and 11.
    auto dented = [](int x) { return x < 10 || x > 20 ? 30 : x <= 11 ? 15 : 16; };
    const Case cases[] = {
        // With depths in steps of 2 rows a one-row dent is no thinner than the
        // plateau: the fovea is the plateau's centre, not the dent's.
        {"one-row dent, depth step 2", 2, dented, 15},
        // Full-resolution depths: two rows are within the rounding, three are not.
        {"one-row dent, full resolution", 1, dented, 15},
        {"three-row dent, full resolution", 1,
         [](int x) { return x < 10 || x > 20 ? 30 : x <= 11 ? 13 : 16; }, 11},
        // Depth step 2: up to 4 rows thicker counts (x = 10 to 16), 5 rows not.
        {"the step's limit", 2,
         [](int x) { return x < 10 || x > 20 ? 30 : x <= 11 ? 15 : x <= 16 ? 19 : 20; }, 13},
        // Depth step 4 (up to 8 rows): x = 6 to 8 are 5 rows thicker, x = 24 9 rows.
        {"depth step 4", 4,
         [](int x) { return x == 12 ? 20 : x >= 6 && x <= 8 ? 25 : x == 24 ? 29 : 40; }, 8},
        // The ring is within the step but thicker than the least: found.
        {"a ring thicker by one row", 2, [](int x) { return x == 20 ? 15 : x == 1 ? 16 : 30; }, 20},
        // The ring as thin as the least inner column: no fovea.
        {"a ring as thin", 4, [](int x) { return x == 20 || x == 29 ? 15 : 30; }, -1},
    };
    for (const Case& row : cases)
    {
        SCOPED_TRACE(row.name);
        const I3DPoint f =
            FoveaOf({30, 40, 1}, row.downFactorY, [&](int x, int) { return row.thickness(x); });
        if (row.x < 0)
            EXPECT_EQ(f, (I3DPoint{-1, -1, -1}));
        else
            EXPECT_EQ(f, (I3DPoint{row.x, 2, 0}));
    }
}

TEST(Fovea, BandTwosGridOfEverySecondBScanHoldsThePitsBScan)
{
    // Thickness per B-scan over columns 10 to 20 of 9 B-scans, 30 elsewhere;
    // the two B-scans round a centre between them tie at full resolution.
    struct Case
    {
        const char* name;
        std::vector<int> thickness;
        int origin;
    };
    const Case cases[] = {
        {"pit on B-scan 5", {16, 16, 16, 16, 16, 8, 16, 16, 16}, 1},
        {"pit on B-scan 4", {16, 16, 16, 16, 8, 16, 16, 16, 16}, 0},
        {"tie of 4 and 5, 3 thinner than 6", {16, 16, 16, 12, 10, 10, 14, 16, 16}, 0},
        {"tie of 4 and 5, 6 thinner than 3", {16, 16, 16, 14, 10, 10, 12, 16, 16}, 1},
        // The candidates' mean (B-scan 4.5) would take B-scan 5.
        {"tie of 4 and 5, 3 a row thinner than 6", {16, 16, 16, 11, 10, 10, 12, 16, 16}, 0},
        {"no pit", {30, 30, 30, 30, 30, 30, 30, 30, 30}, 0},
    };
    for (const Case& k : cases)
    {
        SCOPED_TRACE(k.name);
        int origin = -1;
        FoveaOf({30, 40, 9}, 1,
                [&](int x, int z) { return x < 10 || x > 20 ? 30 : k.thickness[size_t(z)]; }, nullptr,
                nullptr, &origin);
        EXPECT_EQ(origin, k.origin);
    }
}

TEST(Fovea, APitIsClearlyThinnerThanItsRing)
{
    // The thinnest inner column against the ring's 30 rows. Averaged B-scans
    // count wide, shallow pits to 0.9 of the ring; on unaveraged ones (rows
    // alternating between two levels) a disc's cup reaches that, so only
    // 0.85 counts.
    struct Case
    {
        int least;
        bool unaveraged;
        bool pit;
    };
    const Case cases[] = {
        {25, false, true}, {26, false, true}, {28, false, false},
        {25, true, true},  {26, true, false}, {27, true, false},
    };
    auto averaged = [](int) { return static_cast<unsigned short>(20000); };
    auto unaveraged = [](int y) { return static_cast<unsigned short>(y % 2 ? 12000 : 28000); };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(std::to_string(c.least) + (c.unaveraged ? " rows, unaveraged" : " rows"));
        bool pit = !c.pit;
        const I3DPoint f =
            FoveaOf({30, 40, 1}, 1, [&](int x, int) { return x == 15 ? c.least : 30; },
                    c.unaveraged ? std::function<unsigned short(int)>(unaveraged) : averaged, &pit);
        EXPECT_EQ(f, (I3DPoint{15, 2, 0}));
        EXPECT_EQ(pit, c.pit);
    }
}

TEST(Fovea, MeanOverBothAxesOfTheCandidates)
{
    // A 30 x 30 grid, depth step 2: a bowl 14 rows thick at (17, 12), one row
    // thinner in the single column (13, 16), and 15 rows over the 3 x 3 around
    // the bowl's centre. The candidates are the bowl's nine columns and the dent.
    auto thickness = [](int x, int z) {
        if (x == 13 && z == 16)
            return 13;
        if (std::abs(x - 17) <= 1 && std::abs(z - 12) <= 1)
            return x == 17 && z == 12 ? 14 : 15;
        return 30;
    };
    // Mean x (9 x 17 + 13) / 10 = 16.6, mean z (9 x 12 + 16) / 10 = 12.4.
    EXPECT_EQ(FoveaOf({30, 40, 30}, 2, thickness), (I3DPoint{17, 2, 12}));
}

TEST(Fovea, RealisticRetinaIsThinnestAtThePitCentre)
{
    // The fovea is measured against the pit's centre: the realistic retina's
    // inner layers (ILM to BMEIS) must be thinnest within a column of it, on
    // the grids of both instruments (few rows: only the depths are looked at;
    // the seeds where the layers' undulation once moved the thinnest column).
    std::vector<SyntheticRetinaParams> cases;
    for (uint64_t seed : {7, 12, 15})
    {
        SyntheticRetinaParams spectralis = SyntheticRetinaParams::Spectralis(seed);
        spectralis.size.y = 16;
        spectralis.voxelSize.y *= 496.0f / 16.0f;
        cases.push_back(SyntheticRetinaParams::Realistic(spectralis));
        SyntheticRetinaParams cirrus = SyntheticRetinaParams::Cirrus(seed);
        cirrus.size.y = 16;
        cirrus.voxelSize.y *= 1024.0f / 16.0f;
        cases.push_back(SyntheticRetinaParams::Realistic(cirrus));
    }
    for (const SyntheticRetinaParams& p : cases)
    {
        SCOPED_TRACE("seed " + std::to_string(p.seed) + ", " + std::to_string(p.size.x) + " columns");
        const SyntheticRetina r(p);
        const OCTLib::I3DPointf c = r.foveaCentre;
        int bestX = -1, bestZ = -1;
        float least = 1e30f;
        for (int z = 0; z < p.size.z; ++z)
            for (int x = 0; x < p.size.x; ++x)
            {
                const float inner = r.ExactDepth(6, x, z) - r.ExactDepth(0, x, z);
                if (inner < least)
                {
                    least = inner;
                    bestX = x;
                    bestZ = z;
                }
            }
        EXPECT_LE(std::abs(bestX - c.x), 1.0f);
        EXPECT_LE(std::abs(bestZ - c.z), 1.0f);
    }
}

TEST(Fovea, NerveFibreBoundaryOnTheIlmRoundThePit)
{
    // Band 2 of one B-scan of 0.0117 mm columns under the default
    // configuration: vitreous, a bright band under the ILM, then a dark
    // retina; with a pit of 0.3 mm sigma, 8 rows deep, the band 15 rows
    // thinner at its centre, or a flat retina without a fovea. A band of 8
    // or 20 um at a pit is the ILM's reflex: RNFL-GCL's cheapest row is the
    // ILM's near the centre, the band's lower edge from 0.5 mm on. A band of
    // one row is a layer, and so is one on rows of 2 um, which resolve the
    // thin layers at a pit: RNFL-GCL keeps its lower edge.
    struct Setup
    {
        bool pit;
        float rowMm;
        int bandRows;
    };
    struct Case
    {
        Setup setup;
        double offset; // mm from the centre
        bool onIlm;
    };
    const Case cases[] = {
        {{true, 0.0039f, 5}, 0.0, true},    {{true, 0.0039f, 5}, 0.15, true},
        {{true, 0.0039f, 5}, 0.5, false},   {{true, 0.0039f, 5}, -0.8, false},
        {{true, 0.0039f, 2}, 0.0, true},    {{true, 0.0039f, 2}, 0.5, false},
        {{true, 0.0039f, 1}, 0.0, false},   {{true, 0.002f, 10}, 0.0, false},
        {{false, 0.0039f, 5}, 0.0, false},  {{false, 0.0039f, 5}, 0.5, false},
    };
    LConfiguration config;
    ASSERT_EQ(config.OpenJSON(LAMIVEX_DEFAULT_CONFIGURATION), 0);
    for (const Case& c : cases)
    {
        const Setup& u = c.setup;
        SCOPED_TRACE(std::string(u.pit ? "pit" : "flat") + ", rows " + std::to_string(u.rowMm) + " mm, band " +
                     std::to_string(u.bandRows) + " rows, " + std::to_string(c.offset) + " mm");
        const float vx = 0.0117f, scale = 0.0039f / u.rowMm;
        const I3DPoint size{300, int(80 * scale), 1};
        LOCTLayerSegVOQ e;
        e.ChooseConfiguration(&config);
        e.bandSizes[0] = size;
        e.bandVoxelSizes[0] = {vx, u.rowMm, 0.0f};
        e.bandOCTs[0]->Create(size, IMANUFACTURER_NA, e.bandVoxelSizes[0], 2, ILATERALITY_NA,
                              ISCANCENTERTYPE_NA);
        e.CreateSurfaceSet(e.bandSurfaces[0], size, e.bandVoxelSizes[0]);
        auto dip = [&](int x) {
            const double d = (x - 150) * vx;
            return u.pit ? std::exp(-d * d / (2 * 0.3 * 0.3)) : 0.0;
        };
        for (int x = 0; x < size.x; ++x)
        {
            const int ilm = int(std::lround(scale * (20 + 8 * dip(x))));
            LOCTLayerSegVOQ::DepthAt(e.bandSurfaces[0], 0, x, 0) = ilm;
            LOCTLayerSegVOQ::DepthAt(e.bandSurfaces[0], 6, x, 0) =
                ilm + int(std::lround(scale * (40 - 15 * dip(x))));
            for (int y = 0; y < size.y; ++y)
                e.bandOCTs[0]->Buffer()[size_t(y) * size.x + x] =
                    y < ilm ? 5000 : y < ilm + u.bandRows ? 45000 : 20000;
        }
        e.FinalCreateBandCosts(LSEGMENTATION_BAND2);
        ASSERT_EQ(e.foveaIsPit, u.pit);
        auto cheapest = [&](int s, int x) {
            const float* cost = e.bandCosts[s]->Buffer();
            int best = 0;
            for (int y = 1; y < size.y; ++y)
                if (cost[size_t(y) * size.x + x] < cost[size_t(best) * size.x + x])
                    best = y;
            return best;
        };
        const int x = 150 + int(std::lround(c.offset / vx));
        const int ilm = LOCTLayerSegVOQ::DepthAt(e.bandSurfaces[0], 0, x, 0);
        EXPECT_LE(std::abs(cheapest(0, x) - ilm), 1);
        EXPECT_LE(std::abs(cheapest(1, x) - (c.onIlm ? ilm : ilm + u.bandRows)), 1);
    }
}
