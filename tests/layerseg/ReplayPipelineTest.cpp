// Edits, undo and replay on a synthetic retina segmented through the driver:
// pre edits, the pre file, the final step with the carried-over pre edits, a
// final edit and its file, and a second driver that replays both files.

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "layerseg/LConfiguration.h"
#include "layerseg/LOCTLayerSegVOQ.h"
#include "tests/layerseg/EditFixture.h"
#include "tests/support/EngineRun.h"
#include "tests/support/SyntheticRetina.h"
#include "tests/support/TempDir.h"
#include "workflow/GraphSeg.h"

namespace
{

using OCTLib::I3DPoint;
using Points = std::vector<I3DPoint>;

// Points on B-scan z, rows off the true surface g.
Points Off(const SyntheticRetina& r, int g, int z, int x0, int rows)
{
    Points points;
    for (int x = x0; x < x0 + 20; x += 5)
        points.push_back({x, r.Depth(g, x, z) + rows, z});
    return points;
}

// The points in millimetres, as the panel sends them.
std::vector<vnl_float_3> MM(const SyntheticRetina& r, const Points& points)
{
    const OCTLib::I3DPointf v = r.oct.voxelSize;
    std::vector<vnl_float_3> mm;
    for (const I3DPoint& p : points)
        mm.emplace_back(p.x * v.x, p.y * v.y, p.z * v.z);
    return mm;
}

struct Driver
{
    Driver(LConfiguration& config, const std::string& folder)
    {
        driver.SigGetResultPath.connect([folder](std::string& path) { path = folder; });
        driver.ChooseConfiguration(&config, "Configuration-Default.json");
    }
    bool Run(const GraphSeg::ImageType::Pointer& image, bool pre)
    {
        bool done = false;
        driver.GraphSegOCT(image, "case", pre, done);
        return done;
    }
    bool Save()
    {
        bool saved = false;
        driver.SaveSegResult(saved);
        return saved;
    }
    void Undo()
    {
        vnl_float_3 unused(0.0f, 0.0f, 0.0f);
        driver.UndoEditGraphSeg(unused);
    }
    const LOCTLayerSegVOQ& e() const { return driver.Engine(); }
    GraphSeg driver;
};

TEST(ReplayPipeline, EditsUndoAndReplayOnASegmentedRetina)
{
    const SyntheticRetina retina(SyntheticRetinaParams::Small(3));
    const GraphSeg::ImageType::Pointer image = StudyImageOf(retina.oct);
    LConfiguration config;
    ASSERT_EQ(config.OpenJSON(LAMIVEX_DEFAULT_CONFIGURATION), 0);
    testsupport::TempDir dir;
    const std::string preFile = dir.Path("case_NudgeLines_Retina-VOQ-Pre.xml");
    const std::string preCopy = dir.Path("pre-copy.xml");

    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    Driver live(config, dir.Folder());
    ASSERT_TRUE(live.Run(image, true));
    const std::vector<float> automaticCosts = StepCosts(live.e(), false);
    const std::vector<I3DPoint> automatic = PointsOf(live.e().origSurfaces);

    // BMEIS (display surface 1) drawn 12 rows down on B-scan 4: it follows the points.
    const Points bmeis = Off(retina, 6, 4, 20, 12);
    live.driver.EditGraphSeg(1, 2, MM(retina, bmeis));
    ASSERT_EQ(live.e().preNudgePoints.size(), 1u);
    EXPECT_EQ(live.e().preNudgePoints.back(), bmeis);
    for (const I3DPoint& p : bmeis)
    {
        const int before = automatic[(size_t(6) * 8 + p.z) * 64 + p.x].y;
        const int after = Depth(live.e().origSurfaces, 6, p.x, p.z);
        EXPECT_LT(std::abs(after - p.y), std::abs(before - p.y)) << p.x;
    }
    live.driver.EditGraphSeg(0, 1, MM(retina, Off(retina, 0, 2, 30, -6)));
    live.driver.EditGraphSeg(2, 1, MM(retina, Off(retina, 11, 6, 10, 8)));
    ASSERT_EQ(live.e().preNudgePoints.size(), 3u);
    std::filesystem::copy_file(preFile, preCopy);
    const std::vector<float> editedCosts = StepCosts(live.e(), false);
    const std::vector<I3DPoint> edited = PointsOf(live.e().origSurfaces);

    // Undoing every edit gives back the automatic costs and surfaces.
    for (int i = 0; i < 3; ++i)
        live.Undo();
    EXPECT_TRUE(StepCosts(live.e(), false) == automaticCosts);
    EXPECT_TRUE(PointsOf(live.e().origSurfaces) == automatic);
    // Loading the editing data gives back the edited ones.
    live.driver.LoadEditData(preCopy);
    EXPECT_TRUE(StepCosts(live.e(), false) == editedCosts);
    EXPECT_TRUE(PointsOf(live.e().origSurfaces) == edited);

    // Final step: no final file yet, the three pre edits are carried over.
    ASSERT_TRUE(live.Save());
    ASSERT_TRUE(live.Run(image, false));
    ASSERT_EQ(live.e().finalNudgePoints.size(), 3u);
    live.driver.EditGraphSeg(3, 2, MM(retina, Off(retina, 3, 5, 25, 5)));
    ASSERT_EQ(live.e().finalNudgePoints.size(), 4u);

    // A second driver replays both files and ends in the same state.
    Driver fresh(config, dir.Folder());
    ASSERT_TRUE(fresh.Run(image, true));
    ASSERT_TRUE(fresh.Save());
    ASSERT_TRUE(fresh.Run(image, false));
    testing::internal::GetCapturedStderr();
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(fresh.e().preNudgePoints, live.e().preNudgePoints);
    EXPECT_EQ(fresh.e().finalNudgeSurfaces, live.e().finalNudgeSurfaces);
    EXPECT_EQ(fresh.e().finalNudgePoints, live.e().finalNudgePoints);
    EXPECT_TRUE(StepCosts(fresh.e(), true) == StepCosts(live.e(), true));
    EXPECT_TRUE(PointsOf(fresh.e().origSurfaces) == PointsOf(live.e().origSurfaces));

    // Undoing the four final edits in both gives the same automatic state.
    testing::internal::CaptureStdout();
    for (int i = 0; i < 4; ++i)
    {
        fresh.Undo();
        live.Undo();
    }
    testing::internal::GetCapturedStdout();
    EXPECT_TRUE(fresh.e().finalNudgePoints.empty());
    EXPECT_TRUE(StepCosts(fresh.e(), true) == StepCosts(live.e(), true));
    EXPECT_TRUE(PointsOf(fresh.e().origSurfaces) == PointsOf(live.e().origSurfaces));
}

} // namespace
