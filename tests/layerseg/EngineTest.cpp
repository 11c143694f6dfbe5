/*
 * Exercises the LOCTLayerSegVOQ engine's life cycle: the header defaults of a fresh engine,
 * copying a chosen configuration into the pre and final parameter lists, and creating or opening a
 * volume, which clears the previous run's graphs, edits and surfaces. A failed open leaves the
 * engine's state as it was. Helpers in the anonymous namespace load the default configuration,
 * push edit records into either history, search a tiny pre graph, and check that a surface set
 * holds only undefined depths.
 */
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <unistd.h>
#include <cstdio>

#include "layerseg/LConfiguration.h"
#include "layerseg/LOCTLayerSegVOQ.h"
#include "tests/support/SyntheticRetina.h"

using OCTLib::I3DPoint;

namespace
{

// Uses EXPECT rather than ASSERT because gtest's ASSERT macros can only be used in functions
// returning void, and this one returns the configuration.
LConfiguration DefaultConfiguration()
{
    LConfiguration c;
    EXPECT_EQ(c.OpenJSON(LAMIVEX_DEFAULT_CONFIGURATION), 0);
    return c;
}

// One recorded edit of `columns` columns of `height` costs each.
void RecordEdit(LOCTLayerSegVOQ& e, bool pre, int columns, int height)
{
    // Each cost array is value-initialised to zeros by new[]() and is not freed here; the
    // life-cycle test leaves such records for the engine to free on reset or destruction.
    LEditRecord record;
    for (int c = 0; c < columns; ++c)
    {
        record.columns.push_back(c);
        record.oldCosts.push_back(new float[height]());
        record.newCosts.push_back(new float[height]());
    }
    record.surface = 0;
    record.strength = 1;
    // The flag picks both the history and the segmentation tag, so pre records always carry
    // LSEGMENTATION_PRE and final ones LSEGMENTATION_BAND2.
    record.segmentation = pre ? LSEGMENTATION_PRE : LSEGMENTATION_BAND2;
    record.points = {{1, 2, 3}};
    record.graphPoints = record.points;
    // A failed Push aborts only this helper, not the calling test, since ASSERT returns from the
    // current function.
    ASSERT_TRUE((pre ? e.preHistory : e.finalHistory).Push(record));
}

// A searched pre graph: one surface that wants to lie on row 2 of a 4 x 6 x 3 volume.
void SearchPreGraph(LOCTLayerSegVOQ& e)
{
    const I3DPoint size{4, 6, 3};
    e.downCosts[0]->Create(size, {1.0f, 1.0f, 1.0f});
    // The cost is |y - 2| in every column, e.g. 2 on row 0, 0 on row 2 and 3 on row 5, so row 2 is
    // the unique cheapest depth.
    for (int z = 0; z < size.z; ++z)
        for (int y = 0; y < size.y; ++y)
            for (int x = 0; x < size.x; ++x)
                e.downCosts[0]->Buffer()[x + size.x * (y + size.y * z)] = std::fabs(y - 2.0f);
    // Room for 13 surfaces per column, matching the 13-surface sets, though only one surface is
    // searched.
    std::vector<I3DPoint> points(size_t(13) * size.x * size.z);
    e.preGraph->SetSurfCosts({0}, e.downCosts);
    e.preGraph->SetConstraints({1}, {1}, {-1}, {-1});
    e.preGraph->SetLocalConstraints(nullptr, {1}, {1}, {-1}, {-1});
    e.preGraph->SetGraphDownFactors(1, 1);
    // Captured only to keep the search's console output out of the test log; the text is
    // discarded.
    testing::internal::CaptureStdout();
    ASSERT_EQ(e.preGraph->Search(points.data()), 0);
    testing::internal::GetCapturedStdout();
    ASSERT_TRUE(e.preGraph->isBuilt);
    // The searched surface must land on row 2, where the cost is zero.
    EXPECT_EQ(points[5].y, 2);
}

void ExpectAllUndefined(const OCTLib::ISurfaces& set, const I3DPoint& size)
{
    // A depth of -1 marks an undefined point; the loop stops at the first index that breaks this
    // and reports it.
    ASSERT_TRUE(set.isAllocated);
    EXPECT_EQ(set.surfaceNum, 13);
    EXPECT_EQ(set.surfaceSizeX, size.x);
    EXPECT_EQ(set.surfaceSizeZ, size.z);
    const size_t count = size_t(13) * size.x * size.z;
    for (size_t i = 0; i < count; ++i)
        ASSERT_EQ(set.points[i].y, -1) << i;
}

} // namespace

TEST(Engine, FreshEngineHoldsEmptyObjectsAndHeaderDefaults)
{
    LOCTLayerSegVOQ e;
    EXPECT_EQ(e.config, nullptr);
    ASSERT_NE(e.origOCT, nullptr);
    ASSERT_NE(e.preGraph, nullptr);
    for (LCost* cost : e.bandCosts)
    {
        ASSERT_NE(cost, nullptr);
        EXPECT_FALSE(cost->isCreated);
    }
    EXPECT_FALSE(e.finalGraphs[1]->isBuilt);
    EXPECT_TRUE(e.preNudgePoints.empty());
    EXPECT_TRUE(e.finalNudgeNewCosts.empty());
    // -1 in every coordinate means no fovea has been found yet.
    EXPECT_EQ(e.foveaPoint, (I3DPoint{-1, -1, -1}));

    EXPECT_EQ(e.version, "4.0.0");
    EXPECT_EQ(e.executableName, "Lamivex");
    EXPECT_EQ(e.executableVersion, "5.0.0");
    EXPECT_EQ(e.executableDate, "11/03/2017");
    EXPECT_EQ(e.configuration, "NA");
    EXPECT_EQ(e.authors, "NA");
    EXPECT_EQ(e.institute, "NA");
    EXPECT_EQ(e.comment, "For investigational use only, not FDA approved");
    EXPECT_EQ(e.modificationDate, "NA");
    EXPECT_EQ(e.modificationTime, "NA");
    EXPECT_EQ(e.modifier, "NA");
    EXPECT_FALSE(e.approval);
    // Both the labels and the names are expected to hold the same 13 numbers.
    const int table[13] = {5, 6, 7, 8, 9, 10, 14, 15, 16, 17, 18, 19, 24};
    for (int s = 0; s < 13; ++s)
    {
        EXPECT_EQ(e.labels[s], table[s]);
        EXPECT_EQ(e.names[s], table[s]);
        EXPECT_EQ(e.instances[s], "NA");
    }
    // Only the configuration string changes; it is stored as given.
    e.SetExeConfiguration("Configuration-Default.json");
    EXPECT_EQ(e.configuration, "Configuration-Default.json");
}

TEST(Engine, ChoosingAConfigurationCopiesItsValues)
{
    LConfiguration c = DefaultConfiguration();
    c.preSegmentation.surfaces[1].ratioAlpha = 0.9f; // not taken by the pre lists
    c.finalSegmentation[0].regionNum = 2;
    c.finalSegmentation[0].regions[1] = {5, LREGIONCLASS_BRIGHT, 3000.0f, 200.0f};
    LOCTLayerSegVOQ e;
    e.ChooseConfiguration(&c);
    e.ChooseConfiguration(&c); // a second choice leaves one element per entry
    EXPECT_EQ(e.config, &c);

    EXPECT_EQ(e.preCostType, LCOSTTYPE_ON_SURFACE);
    EXPECT_EQ(e.preGraphDownsamplingFactorX, c.preSegmentation.graphDownsamplingFactorX);
    EXPECT_EQ(e.preNudgeDepthRatio, c.preSegmentation.nudgeDepthRatio);
    EXPECT_EQ(e.preSurfaceNum, 4);
    // The default configuration gives the pre step four surfaces, taken from surface indices 0, 6,
    // 8 and 11.
    EXPECT_EQ(e.preSurfaceIndices, (std::vector<int>{0, 6, 8, 11}));
    EXPECT_EQ(e.preGaussianSigmaY.size(), 4u);
    EXPECT_EQ(e.preVoxelTransition[3], LVOXELTRANSITION_BRIGHT_TO_DARK);
    EXPECT_EQ(e.preLocalMaxSurfaceSeparation[2], c.preSegmentation.surfaces[2].localMaxSurfaceSeparation);
    EXPECT_EQ(e.preSmoothingSigmaX.size(), 4u);

    for (int b = 0; b < 2; ++b)
    {
        const LFinalSegParams& f = c.finalSegmentation[b];
        EXPECT_EQ(e.finalCostType[b], f.costType);
        EXPECT_EQ(e.finalOctTopMargin[b], f.octTopMargin);
        EXPECT_EQ(e.finalFoveaUse[b], f.foveaUse);
        EXPECT_EQ(e.finalSurfaceNum[b], 6);
        EXPECT_EQ(e.finalSurfaceIndices[b].size(), 6u);
        // Band 0's surfaces start at index 0 and band 1's at 6, six per band.
        EXPECT_EQ(e.finalSurfaceIndices[b][0], 6 * b);
        EXPECT_EQ(e.finalRatioAlpha[b].size(), 6u);
        EXPECT_EQ(e.finalVoiBottomSurfaceIndex[b][5], f.surfaces[5].voiBottomSurfaceIndex);
        EXPECT_EQ(e.finalSmoothingSigmaX[b][4], f.surfaces[4].smoothingSigmaX);
        EXPECT_EQ(e.finalLocalMinSurfaceSeparation[b].size(), 6u);
    }
    EXPECT_EQ(e.finalRegionNum[0], 2);
    // Region 0 comes from the default configuration; region 1 carries the index 5 set by hand
    // above.
    EXPECT_EQ(e.finalRegionIndices[0], (std::vector<int>{0, 5}));
    EXPECT_EQ(e.finalRegionClass[0][1], LREGIONCLASS_BRIGHT);
    EXPECT_EQ(e.finalSdVoxelIntensity[0][1], 200.0f);
    // Band 1 has no regions under the default configuration.
    EXPECT_TRUE(e.finalRegionIndices[1].empty());

    // The engine keeps its copies; a changed record reaches it only by choosing again.
    c.preSegmentation.surfaceNum = 2;
    c.finalSegmentation[1].surfaces[0].gaussianSigmaX = 7.0f;
    EXPECT_EQ(e.preSurfaceIndices.size(), 4u);
    EXPECT_NE(e.finalGaussianSigmaX[1][0], 7.0f);
    e.ChooseConfiguration(&c);
    EXPECT_EQ(e.preSurfaceIndices, (std::vector<int>{0, 6}));
    EXPECT_EQ(e.finalGaussianSigmaX[1][0], 7.0f);

    // A record filled by hand beyond its room is copied up to the room.
    c.preSegmentation.surfaceNum = 9;
    c.finalSegmentation[0].regionNum = 40;
    e.ChooseConfiguration(&c);
    // The pre lists hold at most 4 entries and the region lists at most 7, so counts of 9 and 40
    // are cut to those sizes.
    EXPECT_EQ(e.preSurfaceIndices.size(), 4u);
    EXPECT_EQ(e.finalRegionIndices[0].size(), 7u);
}

// The life cycle: construct, choose twice, create the volume, edit, reset,
// create again; clean under the sanitizers (the leak check included).
TEST(Engine, CreatingTheVolumeStartsAFreshRun)
{
    const SyntheticRetina retina(SyntheticRetinaParams::Small(3));
    LConfiguration c = DefaultConfiguration();
    LOCTLayerSegVOQ e;
    e.ChooseConfiguration(&c);
    e.ChooseConfiguration(&c);

    // The driver's arguments: manufacturer, laterality and scan centre 0.
    const I3DPoint size = retina.oct.size;
    std::vector<unsigned short> voxels(retina.oct.Buffer(),
                                       retina.oct.Buffer() + size_t(size.x) * size.y * size.z);
    // bytesPerVoxel is 2, matching the unsigned short samples.
    e.CreateOrigOCT(size, voxels.data(), IMANUFACTURER_NA, retina.oct.voxelSize, 2, ILATERALITY_NA,
                    ISCANCENTERTYPE_NA);
    voxels.assign(voxels.size(), 0); // the engine holds a copy
    EXPECT_EQ(e.origSize, size);
    EXPECT_EQ(e.origVoxelSize.y, retina.oct.voxelSize.y);
    EXPECT_EQ(e.bytesPerVoxel, 2);
    EXPECT_EQ(e.manufacturer, IMANUFACTURER_NA);
    EXPECT_EQ(e.laterality, ILATERALITY_NA);
    EXPECT_EQ(e.centerType, ISCANCENTERTYPE_NA);
    // The comparison covers voxel count times two bytes, and the buffer it reads was zeroed just
    // above, so equality shows the engine kept its own copy.
    EXPECT_EQ(std::memcmp(e.origOCT->Buffer(), retina.oct.Buffer(), voxels.size() * 2), 0);
    ExpectAllUndefined(*e.origSurfaces, size);
    ExpectAllUndefined(*e.origSmoothSurfaces, size);
    EXPECT_EQ(e.origSurfaces->version, "4.0.0");
    EXPECT_EQ(e.origSurfaces->comment, "For investigational use only, not FDA approved");
    // The thirteenth surface carries the reference label.
    EXPECT_EQ(e.origSurfaces->labels[12], ISURFACELABEL_REF);
    EXPECT_EQ(e.origSurfaces->scanSize, size);
    EXPECT_EQ(e.origSurfaces->manufacturer, IMANUFACTURER_NA);

    // A finished run: a searched pre graph and recorded edits in both steps.
    SearchPreGraph(e);
    RecordEdit(e, true, 3, 6);
    RecordEdit(e, true, 1, 6);
    RecordEdit(e, false, 2, 6);
    // One depth is defined here so that the reset of the surfaces by the next CreateOrigOCT can be
    // seen.
    e.origSurfaces->points[0].y = 40;
    e.CreateOrigOCT(size, retina.oct.Buffer(), IMANUFACTURER_NA, retina.oct.voxelSize, 2,
                    ILATERALITY_NA, ISCANCENTERTYPE_NA);
    // Creating the volume again drops the searched graph and every recorded edit of both steps.
    EXPECT_FALSE(e.preGraph->isBuilt);
    EXPECT_EQ(e.preNudgePoints.size(), 0u);
    EXPECT_EQ(e.finalNudgePoints.size(), 0u);
    EXPECT_TRUE(e.preNudgeOldCosts.empty());
    EXPECT_TRUE(e.finalNudgeColumns.empty());
    ExpectAllUndefined(*e.origSurfaces, size);

    // The driver's reset, then edits left for the destructor to free.
    SearchPreGraph(e);
    RecordEdit(e, true, 2, 6);
    // The reset is done through the engine's four public calls; afterwards the graph is unbuilt
    // and every nudge list is empty.
    e.PreDeleteGraph();
    e.FinalDeleteGraphs();
    e.PreInitNudgeParams();
    e.FinalInitNudgeParams();
    EXPECT_FALSE(e.preGraph->isBuilt);
    EXPECT_TRUE(e.preNudgeSurfaces.empty());
    EXPECT_TRUE(e.preNudgeStrengths.empty());
    EXPECT_TRUE(e.preNudgeSegmentations.empty());
    EXPECT_TRUE(e.preNudgeGraphPoints.empty());
    // These records remain at the end of the test and are freed only when the engine is destroyed.
    RecordEdit(e, false, 4, 6);
    RecordEdit(e, true, 1, 6);
}

TEST(Engine, OpeningAVolumeFileReportsItsStatus)
{
    const SyntheticRetina retina(SyntheticRetinaParams::Small(4));
    // The process id keeps concurrent runs from writing to the same temporary file.
    const std::string path = ::testing::TempDir() + "lamivex_engine_" + std::to_string(getpid()) + ".mha";
    ASSERT_EQ(retina.Save(path.c_str()), 0);
    LOCTLayerSegVOQ e;
    // An edit recorded before the open shows that a successful open clears the history.
    RecordEdit(e, true, 1, 4);
    ASSERT_EQ(e.OpenOrigOCT(path.c_str(), ISCANCENTERTYPE_MACULA), 0);
    // The file is deleted right after it is read, so later checks use only the engine's state.
    std::remove(path.c_str());
    EXPECT_EQ(e.origSize, retina.oct.size);
    EXPECT_EQ(e.centerType, ISCANCENTERTYPE_MACULA);
    // Reading a .mha file sets the manufacturer to IMANUFACTURER_METAIMAGE, whatever was set
    // before.
    EXPECT_EQ(e.manufacturer, IMANUFACTURER_METAIMAGE);
    EXPECT_TRUE(e.preNudgePoints.empty());
    ExpectAllUndefined(*e.origSmoothSurfaces, retina.oct.size);

    RecordEdit(e, true, 1, 4);
    testing::internal::CaptureStderr();
    testing::internal::CaptureStdout();
    // Both streams are captured to silence the error report about the missing file.
    EXPECT_NE(e.OpenOrigOCT((path + ".missing.mha").c_str(), ISCANCENTERTYPE_NA), 0);
    testing::internal::GetCapturedStdout();
    testing::internal::GetCapturedStderr();
    // The edit recorded before the failed open is still there, and the centre type keeps the
    // earlier successful open's value.
    EXPECT_EQ(e.preNudgePoints.size(), 1u); // nothing else changes
    EXPECT_EQ(e.centerType, ISCANCENTERTYPE_MACULA);
}
