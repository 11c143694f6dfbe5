/*
 * Tests of the layer segmentation engine's pipeline steps. Most build a small volume straight into
 * an LOCTLayerSegVOQ, call one step and check its samples or surface depths; a few run the whole
 * pipeline on a synthetic retina through GraphSeg and EngineRun. Volume, At and SetDepths all use
 * the same layout: x fastest, then y (depth), then z (B-scan). The steps depend on each other's
 * fields, so each test sets them in pipeline order. Flattening needs preSurfaceIndices and
 * origSurfaces, band cutting needs the flattened volume, and band costs need a band volume with
 * its surfaces.
 */
#include <climits>
#include <cmath>
#include <cstdio>
#include <functional>
#include <vector>

#include <gtest/gtest.h>

#include "layerseg/LConfiguration.h"
#include "layerseg/LCostProcess.h"
#include <cstring>
#include "layerseg/LOCTLayerSegVOQ.h"
#include "octlib/VolumeGeometry.h"
#include "tests/support/EngineRun.h"
#include "tests/support/QuietSegmentation.h"
#include "tests/support/SyntheticRetina.h"
#include "tests/support/TempDir.h"

using OCTLib::I3DPoint;
using OCTLib::I3DPointf;

namespace
{

// An engine holding a volume of that size whose sample (x, y, z) is f(x, y, z).
template <typename F>
void Volume(LOCTLayerSegVOQ& e, I3DPoint size, I3DPointf voxel, F f)
{
    // Filled in the layout CreateOrigOCT reads, index (z · size.y + y) · size.x + x; f's result is
    // truncated to 16 bits by the cast.
    std::vector<unsigned short> v(OCTLib::VoxelCount(size));
    for (int z = 0; z < size.z; ++z)
        for (int y = 0; y < size.y; ++y)
            for (int x = 0; x < size.x; ++x)
                v[(size_t(z) * size.y + y) * size.x + x] = static_cast<unsigned short>(f(x, y, z));
    // Called again on the same engine in one test, so it must replace any earlier volume.
    e.CreateOrigOCT(size, v.data(), IMANUFACTURER_NA, voxel, 2, ILATERALITY_NA, ISCANCENTERTYPE_NA);
}

// No bounds check: callers keep x, y and z inside oct->size.
unsigned short At(const OCTLib::IOCT* oct, int x, int y, int z)
{
    return oct->Buffer()[(size_t(z) * oct->size.y + y) * oct->size.x + x];
}

// Writes depth into every column (x, z) of surface s through the reference DepthAt returns; tests
// use -1 to mark a surface with no depth found.
void SetDepths(OCTLib::ISurfaces* set, int s, int depth)
{
    for (int z = 0; z < set->surfaceSizeZ; ++z)
        for (int x = 0; x < set->surfaceSizeX; ++x)
            LOCTLayerSegVOQ::DepthAt(set, s, x, z) = depth;
}

} // namespace

// Only column 0 carries the case's samples; column 1 stays at 100 to show that bright columns are
// left alone.
TEST(EnginePipeline, DarkRunsAtBothEndsTakeTheNearestBrightSample)
{
    struct Case
    {
        const char* name;
        std::vector<int> in, out;
    };
    // Samples of 20 or less count as dark. In "dark top" the leading 0, 0 take 30, the first
    // bright sample below them. In "20 counts as dark" the leading 20s take 21 and the trailing
    // 20, 0 take 25, the last bright sample. Only runs at the ends are filled: the inner 0 of the
    // second case stays. A column with no sample above 20 is left unchanged.
    const std::vector<Case> cases = {
        {"dark top", {0, 0, 30, 25, 40, 50}, {30, 30, 30, 25, 40, 50}},
        {"bright at the top keeps it", {21, 0, 30, 25, 40, 50}, {21, 0, 30, 25, 40, 50}},
        {"20 counts as dark", {20, 20, 21, 25, 20, 0}, {21, 21, 21, 25, 25, 25}},
        {"no bright sample", {0, 20, 5, 20, 0, 1}, {0, 20, 5, 20, 0, 1}},
    };
    for (const Case& row : cases)
    {
        SCOPED_TRACE(row.name);
        LOCTLayerSegVOQ e;
        // The voxel size does not matter here; one B-scan of 2 columns by 6 rows.
        Volume(e, {2, 6, 1}, {0.01f, 0.004f, 0.1f},
               [&](int x, int y, int) { return x == 0 ? row.in[y] : 100; });
        e.PreFillZeroRegions();
        for (int y = 0; y < 6; ++y)
        {
            EXPECT_EQ(At(e.origOCT, 0, y, 0), row.out[y]) << y;
            EXPECT_EQ(At(e.origOCT, 1, y, 0), 100);
        }
    }
}

TEST(EnginePipeline, NormalisationSpansTheWholeRange)
{
    LOCTLayerSegVOQ e;
    // The least value 100 maps to 0 and the greatest 40100 to 65535. 20100 lies (20100 − 100) /
    // 40000 = 0.5 of the way, and 0.5 · 65535 = 32767.5 truncates to 32767.
    const int values[4] = {100, 40100, 20100, 100};
    Volume(e, {4, 1, 1}, {0.01f, 0.004f, 0.1f}, [&](int x, int, int) { return values[x]; });
    e.PreNormalizeOrigOCT();
    EXPECT_EQ(At(e.origOCT, 0, 0, 0), 0);
    EXPECT_EQ(At(e.origOCT, 1, 0, 0), 65535);
    EXPECT_EQ(At(e.origOCT, 2, 0, 0), 32767);
    EXPECT_EQ(e.bytesPerVoxel, 2);

    // The product (v - m) * 65535 needs 64 bits.
    const int wide[3] = {0, 65534, 65535};
    // (65534 − 0) · 65535 = 4294836225 is above INT_MAX. The expected 65534 holds only if that
    // product is computed without overflow before the division by the range 65535.
    Volume(e, {3, 1, 1}, {0.01f, 0.004f, 0.1f}, [&](int x, int, int) { return wide[x]; });
    e.PreNormalizeOrigOCT();
    EXPECT_EQ(At(e.origOCT, 1, 0, 0), 65534);

    // The range here is 0, so no division by it can take place.
    Volume(e, {3, 1, 1}, {0.01f, 0.004f, 0.1f}, [](int, int, int) { return 700; });
    e.PreNormalizeOrigOCT();
    EXPECT_EQ(At(e.origOCT, 0, 0, 0), 0); // one value everywhere maps to 0
}

TEST(EnginePipeline, DepthFactorIsThePowerOfTwoReachingTheConfiguredSize)
{
    struct Case
    {
        const char* name;
        float voxelY, target;
        int rows, factor, downRows;
    };
    // The factor is the least power of two f with f · voxelY at or above the target. For 0.002 mm
    // to 0.005 mm, 2 · 0.002 = 0.004 falls short and 4 · 0.002 = 0.008 reaches it, so f = 4 and
    // 1001 / 4 = 250 rows, with the leftover row dropped. With 37 rows, 32 is the largest power of
    // two that fits, giving 1 row. A voxel size of 0 stops at f = 1.
    const Case cases[] = {
        {"0.002 to 0.005 mm", 0.002f, 0.005f, 1001, 4, 250},
        {"target at the voxel size", 0.004f, 0.004f, 100, 1, 100},
        {"target below the voxel size", 0.004f, 0.001f, 100, 1, 100},
        {"voxel size 0 ends at once", 0.0f, 0.01f, 64, 1, 64},
        {"never more than the rows", 0.001f, 1000.0f, 37, 32, 1},
    };
    for (const Case& row : cases)
    {
        SCOPED_TRACE(row.name);
        LOCTLayerSegVOQ e;
        // Each sample equals its row index, so a down-sampled row's value shows which original
        // rows it averages.
        Volume(e, {2, row.rows, 2}, {0.01f, 0.004f, 0.1f}, [](int, int y, int) { return y; });
        e.origVoxelSize.y = row.voxelY;
        e.preDownsampledOctVoxelSizeY = row.target;
        e.PreCreateDownOCT();
        EXPECT_EQ(e.downFactorY, row.factor);
        EXPECT_EQ(e.downSize, (I3DPoint{2, row.downRows, 2}));
        EXPECT_FLOAT_EQ(e.downVoxelSize.y, row.factor * row.voxelY);
        // PreCreateDownOCT also allocates the surface set of the down-sampled volume.
        EXPECT_TRUE(e.downSurfaces->isAllocated);
        // Each down-sampled row is the integer mean of its block.
        if (row.voxelY > 0.0f)
        {
            // The first block holds rows 0 … f − 1. For f = 4 its sum 6 divided by 4 gives the
            // integer mean 1 = (4 − 1) / 2.
            EXPECT_EQ(At(e.downOCT, 1, 0, 1), (row.factor - 1) / 2);
        }
    }
}

TEST(EnginePipeline, EllipseMaskAndMappingBack)
{
    L2DData mask;
    // 7 by 7 mask with centre (3, 3) and half-axes 1 and 1: 255 at the centre, 1 on the point one
    // half-axis along x, 0 past it.
    LOCTLayerSegVOQ::FillEllipseMask(&mask, 7, 7, 3.0f, 3.0f, 1.0f, 1.0f);
    EXPECT_EQ(mask.Buffer()[3 * 7 + 3], 255);
    EXPECT_EQ(mask.Buffer()[3 * 7 + 4], 1);
    EXPECT_EQ(mask.Buffer()[3 * 7 + 5], 0);
    // A single B-scan: the ellipse is an interval along x.
    LOCTLayerSegVOQ::FillEllipseMask(&mask, 7, 1, 3.0f, 0.5f, 2.0f, 0.0f);
    EXPECT_EQ(mask.Buffer()[3], 255);
    EXPECT_EQ(mask.Buffer()[5], 1);
    EXPECT_EQ(mask.Buffer()[6], 0);

    // Pre: f (d + 1) - 1, -1 stays.
    LOCTLayerSegVOQ e;
    // 0.002 mm rows down-sampled to 0.008 mm give factor 4 and 64 / 4 = 16 down rows.
    Volume(e, {3, 64, 2}, {0.01f, 0.002f, 0.1f}, [](int, int, int) { return 50; });
    e.preDownsampledOctVoxelSizeY = 0.008f;
    e.PreCreateDownOCT();
    ASSERT_EQ(e.downFactorY, 4);
    e.preSurfaceIndices = {0, 11};
    SetDepths(e.downSurfaces, 0, 10);
    SetDepths(e.downSurfaces, 11, -1);
    e.PreTransformSurfacesInDownOCTToOrigOCT();
    // Down depth 10 maps to 4 · (10 + 1) − 1 = 43.
    EXPECT_EQ(e.DepthAt(e.origSurfaces, 0, 2, 1), 43);
    EXPECT_EQ(e.DepthAt(e.origSurfaces, 11, 0, 0), -1);
}

TEST(EnginePipeline, FlatteningAndBands)
{
    LOCTLayerSegVOQ e;
    Volume(e, {2, 10, 1}, {0.01f, 0.004f, 0.1f}, [](int, int y, int) { return 100 + y; });
    e.preSurfaceIndices = {0, 11};
    // Without OB_RPE everywhere nothing is flattened.
    SetDepths(e.origSurfaces, 11, 8);
    e.DepthAt(e.origSurfaces, 11, 1, 0) = -1;
    testing::internal::CaptureStderr();
    // One column of OB_RPE at -1 makes flattening fail and print a message naming OB_RPE.
    EXPECT_EQ(e.FinalCreateFlatOCT(), -1);
    EXPECT_NE(testing::internal::GetCapturedStderr().find("OB_RPE"), std::string::npos);
    // On that failure surface 12, REF, is not filled in.
    EXPECT_EQ(e.DepthAt(e.origSurfaces, 12, 0, 0), -1);

    // R = 6: REF 8 shows rows 2 to 9, then 9 again; REF 0 repeats row 0.
    e.DepthAt(e.origSurfaces, 11, 1, 0) = 0;
    SetDepths(e.origSurfaces, 0, 3);
    ASSERT_EQ(e.FinalCreateFlatOCT(), 0);
    for (int y = 0; y < 10; ++y)
    {
        // Flattened row y shows original row y + REF − R. Column 0: y + 8 − 6 = y + 2, clamped to
        // the last row 9. Column 1: y − 6, clamped to row 0.
        EXPECT_EQ(At(e.flatOCT, 0, y, 0), 100 + std::min(y + 2, 9)) << y;
        EXPECT_EQ(At(e.flatOCT, 1, y, 0), 100 + std::max(y - 6, 0)) << y;
    }
    // Surface depths move the other way, d + R − REF, so REF itself lands on row R = 6 in every
    // column.
    EXPECT_EQ(e.DepthAt(e.flatSurfaces, 12, 0, 0), 6);
    EXPECT_EQ(e.DepthAt(e.flatSurfaces, 12, 1, 0), 6);
    EXPECT_EQ(e.DepthAt(e.flatSurfaces, 0, 0, 0), 1);  // 6 + 3 - 8
    EXPECT_EQ(e.DepthAt(e.flatSurfaces, 0, 1, 0), 9);  // 6 + 3 - 0
    // flatSurfaces and origSurfaces both gain REF; in origSurfaces it holds OB_RPE's depth.
    EXPECT_EQ(e.DepthAt(e.origSurfaces, 12, 0, 0), 8); // REF is OB_RPE

    // Band from the least top depth + margin to the greatest bottom depth + margin.
    e.finalOctTopSurfaceIndex[0] = 0;
    e.finalOctBottomSurfaceIndex[0] = 11;
    e.finalOctTopMargin[0] = -3;
    e.finalOctBottomMargin[0] = 2;
    ASSERT_EQ(e.FinalCreateBandOCT(LSEGMENTATION_BAND2), 0);
    // The least flattened depth of surface 0 is 1 (column 0; column 1 has 9), plus the top margin
    // −3.
    EXPECT_EQ(e.bandTops[0], -2);                      // 1 - 3
    // The bottom bound is OB_RPE at flattened depth 6 in both columns plus 2, that is 8. The band
    // spans rows −2 … 8, 8 + 1 − (−2) = 11 rows.
    EXPECT_EQ(e.bandSizes[0], (I3DPoint{2, 11, 1}));   // 6 + 2 + 1 - (-2)
    // Rows outside the flattened volume repeat its edge rows.
    EXPECT_EQ(At(e.bandOCTs[0], 0, 0, 0), At(e.flatOCT, 0, 0, 0));
    // Band row r is flattened row r + bandTops = r − 2. Rows 0 and 1 fall at −2 and −1 and repeat
    // row 0; row 10 falls at 8.
    EXPECT_EQ(At(e.bandOCTs[0], 0, 1, 0), At(e.flatOCT, 0, 0, 0));
    EXPECT_EQ(At(e.bandOCTs[0], 0, 10, 0), At(e.flatOCT, 0, 8, 0));
    // Band depth = flattened depth − bandTops: 1 − (−2) = 3 for surface 0, 6 + 2 = 8 for OB_RPE.
    EXPECT_EQ(e.DepthAt(e.bandSurfaces[0], 0, 0, 0), 3);
    EXPECT_EQ(e.DepthAt(e.bandSurfaces[0], 11, 1, 0), 8);
    // Surface 5 is not among the surfaces copied into the band, so it stays -1.
    EXPECT_EQ(e.DepthAt(e.bandSurfaces[0], 5, 1, 0), -1);

    // Band depth 5 maps back through bandTops, REF and R, clamped to the rows.
    e.finalSurfaceIndices[0] = {0, 1};
    SetDepths(e.bandSurfaces[0], 0, 5);
    SetDepths(e.bandSurfaces[0], 1, 40);
    e.FinalTransformSurfacesInBandOCTToOrigOCT(LSEGMENTATION_BAND2);
    EXPECT_EQ(e.DepthAt(e.origSurfaces, 0, 0, 0), 5); // 8 + 5 - 2 - 6
    EXPECT_EQ(e.DepthAt(e.origSurfaces, 0, 1, 0), 0); // 0 + 5 - 2 - 6, clamped
    // 8 + 40 − 2 − 6 = 40 is past the last row, so the result is clamped to 9.
    EXPECT_EQ(e.DepthAt(e.origSurfaces, 1, 0, 0), 9); // beyond the volume, clamped

    // A bottom bound above the top bound cuts no band.
    e.finalOctBottomMargin[0] = -20;
    testing::internal::CaptureStderr();
    EXPECT_EQ(e.FinalCreateBandOCT(LSEGMENTATION_BAND2), -1);
    // The captured text is read only to end the capture.
    testing::internal::GetCapturedStderr();
}

// A band is cut only when its costs can be made from it: it reaches at most
// the flattened volume's height past either end, and each volume of interest
// is bounded by the band's own bounding surfaces (the only ones it holds).
TEST(EnginePipeline, BandsBeyondTheVolumeOrWithForeignBoundsAreRefused)
{
    struct Case
    {
        const char* name;
        int top; // bounding surface above
        int topMargin, bottomMargin;
        // Volume of interest of the second band surface, margins in mm.
        int voiTop, voiBottom;
        float voiTopMargin, voiBottomMargin;
        int status;
        const char* cause;
    };
    // After flattening, surface 0 is at row 1 and REF at row 6, in a volume of 10 rows. A top
    // margin of −11 gives a top of −10, exactly the volume's height above it, and is accepted; −12
    // gives −11 and is refused. Volume-of-interest margins are in mm against 0.004 mm rows: 0.001
    // mm is less than one row and passes, 0.004 mm is one row and is refused.
    const Case cases[] = {
        {"usable band", 0, -3, 2, 0, 11, 0, 0, 0, ""},
        {"top margin reaching the volume's height above it", 0, -11, 2, 0, 11, 0, 0, 0, ""},
        {"top margin beyond that", 0, -12, 2, 0, 11, 0, 0, -1, "cannot be cut"},
        {"bottom margin of a million rows", 0, -3, 1000000, 0, 11, 0, 0, -1, "cannot be cut"},
        {"bottom margin of the largest integer", 0, -3, INT_MAX, 0, 11, 0, 0, -1, "cannot be cut"},
        {"volume of interest down to a surface the band lacks", 0, -3, 2, 0, 5, 0, 0, -1,
         "bounded by surface 5"},
        {"volume of interest down to REF", 0, -3, 2, 0, 12, 0, 0, -1, "bounded by surface 12"},
        {"down to a surface the band lacks, margin below the band", 0, -3, 2, 0, 5, 0, 1.0f, 0,
         ""},
        {"from a surface the band lacks, margin below one row", 0, -3, 2, 5, 11, 0.001f, 0, 0, ""},
        {"from a surface the band lacks, margin of one row", 0, -3, 2, 5, 11, 0.004f, 0, -1,
         "bounded by surface 5"},
        {"bound that the pre-segmentation did not find", 3, -3, 2, 0, 11, 0, 0, -1,
         "surface 3, a bound of band 2, is not segmented"},
        {"REF as a bound, volumes of interest from surface 0 without margin", 12, -3, 2, 0, 11,
         0, 0, 0, ""},
        {"REF as a bound, volume of interest from surface 0 a row down", 12, -3, 2, 0, 11,
         0.004f, 0, -1, "bounded by surface 0"},
    };
    for (const Case& row : cases)
    {
        SCOPED_TRACE(row.name);
        LOCTLayerSegVOQ e;
        // The same 2-column, 10-row volume and surface depths as the previous test, so the bounds
        // in the cases trace to the same numbers.
        Volume(e, {2, 10, 1}, {0.01f, 0.004f, 0.1f}, [](int, int y, int) { return 100 + y; });
        e.preSurfaceIndices = {0, 11};
        SetDepths(e.origSurfaces, 0, 3);
        SetDepths(e.origSurfaces, 11, 8);
        ASSERT_EQ(e.FinalCreateFlatOCT(), 0); // surface 0 at flattened row 1, REF at 6
        e.finalOctTopSurfaceIndex[0] = row.top;
        e.finalOctBottomSurfaceIndex[0] = 11;
        e.finalOctTopMargin[0] = row.topMargin;
        e.finalOctBottomMargin[0] = row.bottomMargin;
        // Band surface 1 gets its volume of interest from the case; surface 0 is bounded by 0 and
        // 11 with no margins, which the band holds.
        e.finalSurfaceIndices[0] = {0, 1};
        e.finalVoiTopSurfaceIndex[0] = {0, row.voiTop};
        e.finalVoiBottomSurfaceIndex[0] = {11, row.voiBottom};
        e.finalVoiTopMargin[0] = {0.0f, row.voiTopMargin};
        e.finalVoiBottomMargin[0] = {0.0f, row.voiBottomMargin};
        testing::internal::CaptureStderr();
        EXPECT_EQ(e.FinalCreateBandOCT(LSEGMENTATION_BAND2), row.status);
        const std::string err = testing::internal::GetCapturedStderr();
        // For accepted cases the cause is "", which find locates at position 0, so only the status
        // is checked.
        EXPECT_NE(err.find(row.cause), std::string::npos) << err;
        if (row.status != 0)
        {
            // A refused band leaves its size zeroed and its volume without a buffer.
            EXPECT_EQ(e.bandSizes[0], I3DPoint());
            EXPECT_EQ(e.bandOCTs[0]->Buffer(), nullptr);
        }
    }
}

TEST(EnginePipeline, BandCostWeightsAndFoveaTies)
{
    struct Case
    {
        float alpha, weight;
    };
    // The expected weights equal alpha / (1 − alpha) for alpha 0, 0.5 and 0.75, and 1000 for alpha
    // 1, where 1 − alpha is 0.
    const Case weights[] = {{0.5f, 1.0f}, {0.75f, 3.0f}, {1.0f, 1000.0f}, {0.0f, 0.0f}};
    for (const Case& row : weights)
    {
        SCOPED_TRACE(row.alpha);
        LOCTLayerSegVOQ e;
        Volume(e, {4, 8, 1}, {0.01f, 0.004f, 0.1f}, [](int, int y, int) { return 1000 * y; });
        e.bandSizes[0] = {4, 8, 1};
        e.bandVoxelSizes[0] = {0.01f, 0.004f, 0.1f};
        // The band volume is built over the original volume's buffer, with samples 1000 · y that
        // rise down each column.
        e.bandOCTs[0]->Create(e.bandSizes[0], e.origOCT->Buffer(), IMANUFACTURER_NA,
                              e.bandVoxelSizes[0], 2, ILATERALITY_NA, ISCANCENTERTYPE_NA);
        e.CreateSurfaceSet(e.bandSurfaces[0], e.bandSizes[0], e.bandVoxelSizes[0]);
        e.finalOctTopSurfaceIndex[0] = 0;
        e.finalOctBottomSurfaceIndex[0] = 6;
        e.finalSurfaceIndices[0] = {1};
        e.finalRatioAlpha[0] = {row.alpha};
        // Volume of interest above surface 0 at depth 7 with a margin of 0: every row.
        SetDepths(e.bandSurfaces[0], 0, 7);
        e.finalVoiTopSurfaceIndex[0] = {0};
        e.finalVoiTopMargin[0] = {0.0f};
        e.finalVoiBottomSurfaceIndex[0] = {6};
        e.finalVoiBottomMargin[0] = {0.0f};
        // Surface 6, the bottom bound, is set below the band's 8 rows.
        SetDepths(e.bandSurfaces[0], 6, 100);
        e.finalGaussianSigmaX[0] = {0.01f};
        e.finalGaussianSigmaY[0] = {0.004f};
        e.finalGaussianSigmaZ[0] = {0.1f};
        e.finalVoxelTransition[0] = {LVOXELTRANSITION_DARK_TO_BRIGHT};
        e.FinalCreateBandCosts(LSEGMENTATION_BAND2);
        // 32 = 4 · 8 · 1, every voxel of the band; surface 1's costs are in bandCosts[1].
        for (int i = 0; i < 32; ++i)
            ASSERT_FLOAT_EQ(e.bandCosts[1]->Buffer()[i], row.weight) << i;
    }

    // Thickness B - T: the least inner thickness at x = 10 and 13 gives x = 12;
    // a ring as thin as the centre finds no fovea.
    for (bool ringAsThin : {false, true})
    {
        LOCTLayerSegVOQ e;
        const I3DPoint size{30, 30, 1};
        e.bandSizes[0] = size;
        // Centre x = 15; inner half-axis 12 columns, outer 14.4: the ring is x = 1, 2, 28, 29.
        e.bandVoxelSizes[0] = {0.125f, 0.004f, 0.0f};
        e.bandOCTs[0]->Create(size, IMANUFACTURER_NA, e.bandVoxelSizes[0], 2, ILATERALITY_NA,
                              ISCANCENTERTYPE_NA);
        std::fill(e.bandOCTs[0]->Buffer(), e.bandOCTs[0]->Buffer() + OCTLib::VoxelCount(size), 0);
        e.CreateSurfaceSet(e.bandSurfaces[0], size, e.bandVoxelSizes[0]);
        e.finalOctTopSurfaceIndex[0] = 0;
        e.finalOctBottomSurfaceIndex[0] = 6;
        e.finalFoveaUse[0] = true;
        SetDepths(e.bandSurfaces[0], 0, 2);
        SetDepths(e.bandSurfaces[0], 6, 20);
        // Columns 10 and 13 are 9 − 2 = 7 rows thick, every other column 18.
        e.DepthAt(e.bandSurfaces[0], 6, 10, 0) = 9;
        e.DepthAt(e.bandSurfaces[0], 6, 13, 0) = 9;
        // The expected fovea's y, 3, is surface 0's depth at the chosen column 12.
        e.DepthAt(e.bandSurfaces[0], 0, 12, 0) = 3;
        if (ringAsThin)
            e.DepthAt(e.bandSurfaces[0], 6, 1, 0) = 9;
        e.FinalCreateBandCosts(LSEGMENTATION_BAND2);
        if (ringAsThin)
            EXPECT_EQ(e.foveaPoint, (I3DPoint{-1, -1, -1}));
        else
            EXPECT_EQ(e.foveaPoint, (I3DPoint{12, 3, 0}));
    }
}

TEST(EnginePipeline, FailedSearchFailsTheStep)
{
    struct Case
    {
        const char* name;
        // Edits the default configuration so that one graph search has no costs it can use.
        std::function<void(LConfiguration&)> change;
        const char* failedStage;
    };
    const Case cases[] = {
        {"pre graph without on-surface costs",
         [](LConfiguration& c) { c.preSegmentation.costType = LCOSTTYPE_IN_REGION; }, "pre"},
        // "On-Surface" in a file reads as no cost type.
        {"pre graph without a cost type",
         [](LConfiguration& c) { c.preSegmentation.costType = LCOSTTYPE_NONE; }, "pre"},
        {"band graph without a cost type",
         [](LConfiguration& c) { c.finalSegmentation[1].costType = LCOSTTYPE_NONE; }, "final"},
    };
    const SyntheticRetina retina(SyntheticRetinaParams::Small(2));
    for (const Case& row : cases)
    {
        SCOPED_TRACE(row.name);
        LConfiguration config;
        ASSERT_EQ(config.OpenJSON(LAMIVEX_DEFAULT_CONFIGURATION), 0);
        row.change(config);
        testsupport::TempDir dir;
        GraphSeg driver;
        // Results are written into the temporary folder, which is removed with dir.
        driver.SigGetResultPath.connect([&](std::string& folder) { folder = dir.Folder(); });
        driver.ChooseConfiguration(&config, "Configuration-Default.json");
        EngineRun run;
        // Both streams are captured to keep the run quiet and read back afterwards to end the
        // capture.
        testing::internal::CaptureStdout();
        testing::internal::CaptureStderr();
        EXPECT_EQ(run.Run(driver, StudyImageOf(retina.oct), "case"), -1);
        testing::internal::GetCapturedStderr();
        testing::internal::GetCapturedStdout();
        // The last stage recorded is the one that failed, so its name tells which step the failure
        // came from.
        EXPECT_EQ(run.stages.back().name, row.failedStage);
    }
}

TEST(EnginePipeline, SingleBScanSegments)
{
    SyntheticRetinaParams p = SyntheticRetinaParams::Compact(3);
    // A single B-scan.
    p.size.z = 1;
    p.voxelSize.z = 0.0f; // a line scan stores no B-scan distance (the study image says 1)
    const SyntheticRetina retina(p);
    LConfiguration config;
    ASSERT_EQ(config.OpenJSON(LAMIVEX_DEFAULT_CONFIGURATION), 0);
    testsupport::TempDir dir;
    GraphSeg driver;
    driver.SigGetResultPath.connect([&](std::string& folder) { folder = dir.Folder(); });
    driver.ChooseConfiguration(&config, "Configuration-Default.json");
    EngineRun run;
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    const int status = run.Run(driver, StudyImageOf(retina.oct), "case");
    testing::internal::GetCapturedStderr();
    testing::internal::GetCapturedStdout();
    // On failure the message names the last stage reached.
    ASSERT_EQ(status, 0) << run.stages.back().name;
    const LOCTLayerSegVOQ& e = driver.Engine();
    int within = 0;
    for (int x = 0; x < p.size.x; ++x)
        for (int s = 0; s < 12; ++s)
        {
            const int d = e.DepthAt(e.origSmoothSurfaces, s, x, 0);
            // Every smoothed depth lies inside the rows, and no surface lies above the one before
            // it.
            ASSERT_GE(d, 0);
            ASSERT_LT(d, p.size.y);
            if (s > 0)
            {
                ASSERT_GE(d, e.DepthAt(e.origSmoothSurfaces, s - 1, x, 0));
            }
            // A column counts as found when it lies within 2 rows of the synthetic truth.
            within += std::abs(d - retina.Depth(s, x, 0)) <= 2;
        }
    // At least 90% of the 12 · size.x surface columns must be found.
    EXPECT_GE(within, 0.9 * 12 * p.size.x);
}

TEST(EnginePipeline, SharedDerivativeGivesTheCostsOfTheCostProcess)
{
    const SyntheticRetina retina(SyntheticRetinaParams::Small(6));
    const I3DPoint size = retina.oct.size;
    const I3DPointf voxel = retina.oct.voxelSize;
    const uint64_t count = OCTLib::VoxelCount(size);
    LOCTLayerSegVOQ::DerivativeCache cache;
    const LVOXELTRANSITION transitions[3] = {LVOXELTRANSITION_DARK_TO_BRIGHT,
                                             LVOXELTRANSITION_BRIGHT_TO_DARK, LVOXELTRANSITION_NONE};
    for (LVOXELTRANSITION transition : transitions)
    {
        SCOPED_TRACE(transition);
        LCost engine, direct;
        // The engine's path, with a derivative cache shared across calls.
        LOCTLayerSegVOQ::ComputeSurfaceCost(&engine, &retina.oct, size, voxel, 0.1, 0.008, 0.8,
                                            transition, 2.5f, cache);
        direct.Create(size, voxel);
        std::copy(retina.oct.Buffer(), retina.oct.Buffer() + count, direct.Buffer());
        LCostProcess process;
        process.SetImage(direct.image);
        // The same three values are passed as one triple, with the same transition and 2.5f, so
        // the two results can be compared byte for byte.
        const auto result = process.SurfCosts(3, 1, {0.1, 0.008, 0.8}, transition, 2.5f);
        ASSERT_TRUE(result);
        ASSERT_EQ(std::memcmp(engine.Buffer(), result->GetBufferPointer(), count * sizeof(float)), 0);
    }
    // The cache records which volume its derivative came from.
    EXPECT_EQ(cache.volume, &retina.oct);
}

TEST(EnginePipeline, SmoothingCopiesListedSurfacesAndKeepsThemOrdered)
{
    LOCTLayerSegVOQ e;
    Volume(e, {16, 40, 2}, {0.01f, 0.004f, 0.1f}, [](int, int, int) { return 50; });
    // Surface 6 crosses above surface 0 at x >= 8; surface 11 is not listed.
    for (int z = 0; z < 2; ++z)
        for (int x = 0; x < 16; ++x)
        {
            e.DepthAt(e.origSurfaces, 0, x, z) = 10;
            e.DepthAt(e.origSurfaces, 6, x, z) = x < 8 ? 20 : 5;
            e.DepthAt(e.origSurfaces, 11, x, z) = 30;
        }
    e.preSurfaceIndices = {0, 6};
    e.preSmoothingSigmaX = {0.02f, 0.02f};
    // Listed surfaces are copied into origSmoothSurfaces and raised to keep order.
    e.PreSmoothSurfacesInOrigOCT(0); // option 0: no smoothing, only the copy and the order
    for (int x = 0; x < 16; ++x)
    {
        EXPECT_EQ(e.DepthAt(e.origSmoothSurfaces, 0, x, 1), 10);
        // Where surface 6 crossed above surface 0, it is raised to surface 0's depth 10.
        EXPECT_EQ(e.DepthAt(e.origSmoothSurfaces, 6, x, 1), x < 8 ? 20 : 10) << x;
        // Surface 11 is not in preSurfaceIndices, so its smoothed copy stays -1.
        EXPECT_EQ(e.DepthAt(e.origSmoothSurfaces, 11, x, 1), -1);
        EXPECT_EQ(e.DepthAt(e.origSurfaces, 6, x, 1), x < 8 ? 20 : 5); // results untouched
    }
    e.PreSmoothSurfacesInOrigOCT(3); // the step is smoothed, and still ordered
    // Smoothing spreads the step from 20 to 5 at x = 8, so column 6 lands strictly between 10 and
    // 20.
    EXPECT_GT(e.DepthAt(e.origSmoothSurfaces, 6, 6, 0), 10);
    EXPECT_LT(e.DepthAt(e.origSmoothSurfaces, 6, 6, 0), 20);
    for (int x = 0; x < 16; ++x)
        EXPECT_GE(e.DepthAt(e.origSmoothSurfaces, 6, x, 0), e.DepthAt(e.origSmoothSurfaces, 0, x, 0));
    e.PreCopyOrigSmoothSurfacesToOrigSurfaces();
    EXPECT_EQ(e.DepthAt(e.origSurfaces, 6, 6, 0), e.DepthAt(e.origSmoothSurfaces, 6, 6, 0));
    // Surface 11, which is not listed, keeps its original 30 after the copy back.
    EXPECT_EQ(e.DepthAt(e.origSurfaces, 11, 6, 0), 30);
}

TEST(EnginePipeline, BandMasksCentreOnTheFoveaOfBandTwoOnly)
{
    for (LSEGMENTATION band : {LSEGMENTATION_BAND2, LSEGMENTATION_BAND3})
    {
        SCOPED_TRACE(band);
        // LSEGMENTATION_BAND2 and BAND3 become array slots 0 and 1.
        const int b = band - 2;
        LOCTLayerSegVOQ e;
        const I3DPoint size{30, 30, 1};
        e.bandSizes[b] = size;
        e.bandVoxelSizes[b] = {0.125f, 0.004f, 0.0f};
        e.bandOCTs[b]->Create(size, IMANUFACTURER_NA, e.bandVoxelSizes[b], 2, ILATERALITY_NA,
                              ISCANCENTERTYPE_NA);
        std::fill(e.bandOCTs[b]->Buffer(), e.bandOCTs[b]->Buffer() + OCTLib::VoxelCount(size), 0);
        e.CreateSurfaceSet(e.bandSurfaces[b], size, e.bandVoxelSizes[b]);
        e.finalOctTopSurfaceIndex[b] = 6;
        e.finalOctBottomSurfaceIndex[b] = 11;
        e.finalFoveaUse[b] = true;
        // 0.25 mm / 0.125 mm per column gives the mask a radius of two columns.
        e.finalLocalMaskRadius[b] = 0.25f; // two columns
        SetDepths(e.bandSurfaces[b], 6, 2);
        SetDepths(e.bandSurfaces[b], 11, 20);
        // Column 9 is 8 − 2 = 6 rows thick against 18 elsewhere, so it is the fovea, with y = the
        // top depth 2.
        e.DepthAt(e.bandSurfaces[b], 11, 9, 0) = 8; // the thinnest column
        e.FinalCreateBandCosts(band);
        EXPECT_EQ(e.foveaPoint, (I3DPoint{9, 2, 0}));
        // Band 2's mask centres on the fovea column 9; band 3's centres on the middle column 15 of
        // 30.
        const int centre = band == LSEGMENTATION_BAND2 ? 9 : 15;
        EXPECT_EQ(e.bandMasks[b]->Buffer()[centre], 255);
        // With z size 1 the mask buffer is indexed by x alone: 1 at two columns out, 0 at three.
        EXPECT_EQ(e.bandMasks[b]->Buffer()[centre + 2], 1);
        EXPECT_EQ(e.bandMasks[b]->Buffer()[centre + 3], 0);
    }
}

TEST(EnginePipeline, BandsTellOneFrameOfSpeckleFromAveragedScans)
{
    // The speckle share of both bands: one unaveraged frame in linear
    // samples or in an instrument's 8-bit log display (whose speckle, over
    // the samples' level, is no larger than an averaged scan's) is smoothed
    // in full, a weaker frame of the display in most part; averaged scans,
    // in linear samples or in a display, not at all.
    struct Case
    {
        const char* name;
        SyntheticRetinaParams params;
        double least, most;
    };
    using P = SyntheticRetinaParams;
    // Disc B-scan parameters with the display mode and noise level chosen per case.
    auto disc = [](bool logDisplay, float noise) {
        P p = P::DiscBScan(3);
        p.logDisplay = logDisplay;
        p.noise = noise;
        return p;
    };
    P averagedDisplay = P::MaculaBScan(1);
    averagedDisplay.logDisplay = true;
    averagedDisplay.noise = 0.25f;
    const Case cases[] = {
        {"one frame, log display", disc(true, 1.0f), 1.0, 1.0},
        {"one frame, linear samples", disc(false, 1.0f), 1.0, 1.0},
        {"weaker frame, log display", disc(true, 0.7f), 0.6, 1.0},
        {"averaged, linear samples", P::MaculaBScan(1), 0.0, 0.0},
        {"averaged, log display", averagedDisplay, 0.0, 0.0},
    };
    LConfiguration config;
    ASSERT_EQ(config.OpenJSON(LAMIVEX_DEFAULT_CONFIGURATION), 0);
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        const SyntheticRetina retina(c.params);
        LOCTLayerSegVOQ engine;
        AutomaticSegmentation run;
        // Runs the whole segmentation with its output silenced; it must succeed before the shares
        // are read.
        ASSERT_EQ(RunQuietly(run, engine, config, retina.oct), 0);
        for (int b = 0; b < 2; ++b)
        {
            // Each band's speckle share must lie within the case's bounds; equal bounds demand an
            // exact share.
            EXPECT_GE(engine.bandSpeckleShare[b], c.least) << "band " << b;
            EXPECT_LE(engine.bandSpeckleShare[b], c.most) << "band " << b;
        }
    }
}
