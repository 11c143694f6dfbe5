// Edits, undo and replay on a synthetic retina segmented by the whole
// automatic pipeline, in the driver's order: pre edits, the pre file, the
// final step with the carried-over pre edits, a final edit and its file, and
// a second engine that replays both files.

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "layerseg/LConfiguration.h"
#include "layerseg/LOCTLayerSegVOQ.h"
#include "octlib/VolumeGeometry.h"
#include "tests/layerseg/EditFixture.h"
#include "tests/support/SyntheticRetina.h"
#include "tests/support/TempDir.h"

namespace
{

using OCTLib::I3DPoint;
using Points = std::vector<I3DPoint>;

// The pre step up to its displayed surfaces; the pre graph stays.
bool RunPre(LOCTLayerSegVOQ& e, LConfiguration& config, const SyntheticRetina& retina,
            std::vector<unsigned short>& voxels)
{
    e.ChooseConfiguration(&config);
    e.CreateOrigOCT(retina.oct.size, voxels.data(), IMANUFACTURER_NA, retina.oct.voxelSize, 2,
                    ILATERALITY_NA, ISCANCENTERTYPE_NA);
    e.PreFillZeroRegions();
    e.PreNormalizeOrigOCT();
    e.PreCreateDownOCT();
    e.PreCreateDownCosts();
    if (e.PreSegmentSurfacesInDownOCT() != 0)
        return false;
    e.PreTransformSurfacesInDownOCTToOrigOCT();
    return true;
}

// Accepting the pre step, then the automatic final step.
bool RunFinal(LOCTLayerSegVOQ& e)
{
    e.PreSmoothSurfacesInOrigOCT(3);
    e.PreCopyOrigSmoothSurfacesToOrigSurfaces();
    e.PreDeleteGraph();
    if (e.FinalCreateFlatOCT() != 0)
        return false;
    for (LSEGMENTATION s : {LSEGMENTATION_BAND2, LSEGMENTATION_BAND3})
    {
        if (e.FinalCreateBandOCT(s) != 0)
            return false;
        e.FinalCreateBandCosts(s);
    }
    for (LSEGMENTATION s : {LSEGMENTATION_BAND2, LSEGMENTATION_BAND3})
    {
        if (e.FinalSegmentSurfacesInBandOCT(s) != 0)
            return false;
        e.FinalTransformSurfacesInBandOCTToOrigOCT(s);
    }
    return true;
}

// Points on B-scan z, rows off the true surface g.
Points Off(const SyntheticRetina& r, int g, int z, int x0, int rows)
{
    Points points;
    for (int x = x0; x < x0 + 20; x += 5)
        points.push_back({x, r.Depth(g, x, z) + rows, z});
    return points;
}

TEST(ReplayPipeline, EditsUndoAndReplayOnASegmentedRetina)
{
    const SyntheticRetina retina(SyntheticRetinaParams::Small(3));
    std::vector<unsigned short> voxels(retina.oct.Buffer(),
                                       retina.oct.Buffer() + OCTLib::VoxelCount(retina.oct.size));
    LConfiguration config;
    ASSERT_EQ(config.OpenJSON(LAMIVEX_DEFAULT_CONFIGURATION), 0);
    testsupport::TempDir dir;
    const std::string preFile = dir.Path("case_NudgeLines_Retina-VOQ-Pre.xml");
    const std::string finalFile = dir.Path("case_NudgeLines_Retina-VOQ-Final.xml");

    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    LOCTLayerSegVOQ live;
    ASSERT_TRUE(RunPre(live, config, retina, voxels));
    const std::vector<float> automaticCosts = StepCosts(live, false);
    const std::vector<I3DPoint> automatic = PointsOf(live.origSurfaces);

    // BMEIS drawn 12 rows down on B-scan 4: it follows the points.
    const Points bmeis = Off(retina, 6, 4, 20, 12);
    ASSERT_EQ(live.PreChangeDownCosts(6, 2, bmeis), 0);
    ASSERT_EQ(live.PreResegmentSurfacesInDownOCT(false), 0);
    live.PreRetransformSurfacesInDownOCTToOrigOCT();
    for (const I3DPoint& p : bmeis)
    {
        const int before = automatic[(size_t(6) * 8 + p.z) * 64 + p.x].y;
        const int after = Depth(live.origSurfaces, 6, p.x, p.z);
        EXPECT_LT(std::abs(after - p.y), std::abs(before - p.y)) << p.x;
    }
    for (const auto& edit : {std::make_pair(0, Off(retina, 0, 2, 30, -6)),
                             std::make_pair(11, Off(retina, 11, 6, 10, 8))})
    {
        ASSERT_EQ(live.PreChangeDownCosts(edit.first, 1, edit.second), 0);
        ASSERT_EQ(live.PreResegmentSurfacesInDownOCT(false), 0);
        live.PreRetransformSurfacesInDownOCTToOrigOCT();
    }
    ASSERT_EQ(live.PreSaveNudgeLinesXML(preFile.c_str()), 0);
    const std::vector<float> editedCosts = StepCosts(live, false);
    const std::vector<I3DPoint> edited = PointsOf(live.origSurfaces);

    // Undo of all gives back the automatic costs and surfaces.
    ASSERT_EQ(live.PreUndo(true), 0);
    EXPECT_TRUE(StepCosts(live, false) == automaticCosts);
    EXPECT_TRUE(PointsOf(live.origSurfaces) == automatic);
    // The replay gives back the edited ones.
    ASSERT_EQ(live.PreOpenNudgeLinesXML(preFile.c_str()), 0);
    EXPECT_TRUE(StepCosts(live, false) == editedCosts);
    EXPECT_TRUE(PointsOf(live.origSurfaces) == edited);

    // Final step: no final file yet, the three pre edits are carried over.
    ASSERT_TRUE(RunFinal(live));
    EXPECT_EQ(live.FinalOpenNudgeLinesXML(finalFile.c_str()), -1);
    ASSERT_EQ(live.finalNudgePoints.size(), 3u);
    ASSERT_EQ(live.FinalChangeBandCosts(3, 2, Off(retina, 3, 5, 25, 5)), 0);
    ASSERT_EQ(live.FinalResegmentSurfacesInBandOCT(false), 0);
    live.FinalRetransformSurfacesInBandOCTToOrigOCT(false);
    ASSERT_EQ(live.FinalSaveNudgeLinesXML(finalFile.c_str()), 0);

    // A second engine replays both files and ends in the same state.
    LOCTLayerSegVOQ fresh;
    ASSERT_TRUE(RunPre(fresh, config, retina, voxels));
    ASSERT_EQ(fresh.PreOpenNudgeLinesXML(preFile.c_str()), 0);
    ASSERT_TRUE(RunFinal(fresh));
    ASSERT_EQ(fresh.FinalOpenNudgeLinesXML(finalFile.c_str()), 0);
    testing::internal::GetCapturedStderr();
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(fresh.preNudgePoints, live.preNudgePoints);
    EXPECT_EQ(fresh.finalNudgeSurfaces, live.finalNudgeSurfaces);
    EXPECT_EQ(fresh.finalNudgePoints, live.finalNudgePoints);
    EXPECT_TRUE(StepCosts(fresh, true) == StepCosts(live, true));
    EXPECT_TRUE(PointsOf(fresh.origSurfaces) == PointsOf(live.origSurfaces));

    // Single undos of the four final edits equal one undo of all.
    for (int i = 0; i < 4; ++i)
        ASSERT_EQ(fresh.FinalUndo(false), 0);
    ASSERT_EQ(live.FinalUndo(true), 0);
    EXPECT_TRUE(StepCosts(fresh, true) == StepCosts(live, true));
    EXPECT_TRUE(PointsOf(fresh.origSurfaces) == PointsOf(live.origSurfaces));
}

} // namespace
