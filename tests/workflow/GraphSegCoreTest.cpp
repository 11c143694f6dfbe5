// The driver on the small synthetic retina: what each step sends to the
// study store, the files of a case after each step and their contents, edit
// and undo protocol, ticks.

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "layerseg/LNudgeLines.h"
#include "octlib/ISurfaces.h"
#include "tests/support/StalledPipe.h"
#include "tests/support/XMLFileFixture.h"
#include "tests/workflow/GraphSegFixture.h"

namespace
{

using OCTLib::I3DPoint;
using testsupport::FolderEntries;

// These suffixes follow the case name in the result folder, as the folder listing at the end of
// the first test shows.
const std::string kPreLines = "_NudgeLines_Retina-VOQ-Pre.xml";
const std::string kFinalLines = "_NudgeLines_Retina-VOQ-Final.xml";
const std::string kPreSurfaces = "_Surfaces_Retina-VOQ-Pre.xml";
const std::string kFinalSurfaces = "_Surfaces_Retina-VOQ-Final.xml";

// The depth map of global surface g in a surface set.
std::vector<int> MapOf(const OCTLib::ISurfaces* set, int g)
{
    std::vector<int> depths;
    for (int z = 0; z < set->surfaceSizeZ; ++z)
        for (int x = 0; x < set->surfaceSizeX; ++x)
            depths.push_back(set->points[(size_t(g) * set->surfaceSizeZ + z) * set->surfaceSizeX + x].y);
    return depths;
}

std::vector<int> Range(int from, int to)
{
    // Both ends are included: Range(0, 5) gives the six ids 0 to 5.
    std::vector<int> ids;
    for (int i = from; i <= to; ++i)
        ids.push_back(i);
    return ids;
}

bool Contains(const std::string& text, const std::string& part)
{
    return text.find(part) != std::string::npos;
}

} // namespace

TEST(GraphSegRun, PreAndFinalStepsSendTheirSurfacesAndWriteTheCaseFiles)
{
    DriverFixture f;
    // 64 columns times 8 B-scans: each surface sent holds 512 depths.
    const size_t columns = size_t(64) * 8;

    // Pre step: ILM, BMEIS, OB_RPE as ids 0, 1, 2, the smoothed surfaces.
    ASSERT_TRUE(f.Run(true)) << f.err;
    EXPECT_EQ(f.meshes.ids, std::vector<int>({0, 1, 2}));
    // Display ids 0, 1 and 2 of the pre step stand for global surfaces 0, 6 and 11 of the engine.
    const int preGlobal[3] = {0, 6, 11};
    for (int id = 0; id < 3; ++id)
    {
        ASSERT_EQ(f.meshes.depths[id].size(), columns);
        EXPECT_EQ(f.meshes.depths[id], MapOf(f.driver.Engine().origSmoothSurfaces, preGlobal[id]));
    }
    EXPECT_TRUE(Contains(f.out, "total seg time=")) << f.out;
    // A pre run alone writes nothing; files appear only after an edit or a save.
    EXPECT_TRUE(FolderEntries(f.folder).empty());
    EXPECT_EQ(f.driver.PreNudgeLinesPath(), f.File(kPreLines));
    EXPECT_EQ(f.driver.PreSurfacesPath(), f.File(kPreSurfaces));
    // No final editing-data path is given until the final step has run.
    EXPECT_EQ(f.driver.FinalNudgeLinesPath(), "");

    // A pre edit of display surface 1 (BMEIS) rewrites the pre file.
    f.Edit(1, 2, f.PointsMM(6, 4, 12));
    EXPECT_EQ(f.meshes.ids, std::vector<int>({0, 1, 2}));
    EXPECT_TRUE(Contains(f.out, "GraphSeg::EditGraphSeg(): saving to " + f.File(kPreLines)));
    LNudgeLines pre;
    ASSERT_EQ(pre.OpenXML(f.File(kPreLines).c_str()), 0);
    ASSERT_EQ(pre.lineNum, 1);
    EXPECT_EQ(pre.labels[0], ISURFACELABEL(14)); // BMEIS by table index
    const std::vector<I3DPoint> prePoints = pre.linePoints[0];
    // Kept to compare against the saved surfaces file, which must hold what was last displayed.
    const std::map<int, std::vector<int>> shownPre = f.meshes.depths;

    // Leaving the pre step writes the three surfaces as last shown.
    ASSERT_TRUE(f.Save()) << f.err;
    EXPECT_TRUE(Contains(f.out, "GraphSeg::SaveSegResult(): saving to " + f.File(kPreSurfaces)));
    OCTLib::ISurfaces preSet;
    ASSERT_EQ(preSet.OpenXML(f.File(kPreSurfaces).c_str()), 0);
    ASSERT_EQ(preSet.surfaceNum, 3);
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(MapOf(&preSet, i), shownPre.at(i)) << i;
    // The step is over: a further edit is refused.
    f.Edit(1, 2, f.PointsMM(6, 2, 12));
    // After a successful save the step is closed: the edit sends nothing and the history keeps its
    // single entry.
    EXPECT_TRUE(f.meshes.ids.empty());
    EXPECT_EQ(f.driver.Engine().preNudgePoints.size(), 1u);

    // Final step: twelve surfaces by global index; the pre edit is carried
    // over, so the final file is written at once.
    ASSERT_TRUE(f.Run(false)) << f.err;
    // In the final step display ids are global indices, so all twelve surfaces are sent.
    EXPECT_EQ(f.meshes.ids, Range(0, 11));
    for (int id = 0; id < 12; ++id)
        EXPECT_EQ(f.meshes.depths[id].size(), columns) << id;
    EXPECT_TRUE(Contains(f.out, "GraphSeg::GraphSegOCT(): saving to " + f.File(kFinalLines)));
    EXPECT_TRUE(Contains(f.out, "total seg time="));
    EXPECT_EQ(f.driver.PreNudgeLinesPath(), f.File(kPreLines));
    LNudgeLines carried;
    ASSERT_EQ(carried.OpenXML(f.File(kFinalLines).c_str()), 0);
    ASSERT_EQ(carried.lineNum, 1);
    EXPECT_EQ(carried.linePoints[0], prePoints);

    // A final edit of surface 3 re-sends band 2 only and follows the carried edit.
    f.Edit(3, 1, f.PointsMM(3, 5, 5, 25));
    // Editing surface 3 re-sends ids 0 to 5 and editing surface 8 re-sends 6 to 11, so band 2
    // holds globals 0–5 and band 3 holds 6–11.
    EXPECT_EQ(f.meshes.ids, Range(0, 5));
    LNudgeLines fin;
    ASSERT_EQ(fin.OpenXML(f.File(kFinalLines).c_str()), 0);
    // The carried pre edit stays first in the file and the new edit comes after it.
    ASSERT_EQ(fin.lineNum, 2);
    EXPECT_EQ(fin.linePoints[0], prePoints);
    EXPECT_EQ(fin.labels[0], ISURFACELABEL(14));
    EXPECT_EQ(fin.labels[1], ISURFACELABEL(8)); // IPL-INL
    f.Edit(8, 1, f.PointsMM(8, 3, -4));
    EXPECT_EQ(f.meshes.ids, Range(6, 11));
    const std::map<int, std::vector<int>> shownFinal = f.meshes.depths;

    ASSERT_TRUE(f.Save()) << f.err;
    OCTLib::ISurfaces finalSet;
    ASSERT_EQ(finalSet.OpenXML(f.File(kFinalSurfaces).c_str()), 0);
    ASSERT_EQ(finalSet.surfaceNum, 12);
    // Only surfaces 6 to 11 are compared, the ones the last edit re-sent.
    for (int i = 6; i < 12; ++i)
        EXPECT_EQ(MapOf(&finalSet, i), shownFinal.at(i)) << i;

    // The four case files, in name order, and nothing else in the folder.
    EXPECT_EQ(FolderEntries(f.folder),
              std::vector<std::string>({"case" + kFinalLines, "case" + kPreLines,
                                        "case" + kFinalSurfaces, "case" + kPreSurfaces}));
}

TEST(GraphSegRun, TicksOfEveryGraphReachTheRelay)
{
    DriverFixture f;
    ASSERT_TRUE(f.Run(true));
    const int preTicks = f.ticks;
    EXPECT_GT(preTicks, 0);
    ASSERT_TRUE(f.Save());
    ASSERT_TRUE(f.Run(false));
    EXPECT_GT(f.ticks, preTicks);

    // One tick of each adapter gives one relayed tick.
    const LOCTLayerSegVOQ& e = f.driver.Engine();
    // Firing each graph's own SigGraphSolving once must raise the relayed ticks by exactly one, so
    // all three graphs are wired to the relay.
    for (LQUORBISGraph* graph : {e.preGraph, e.finalGraphs[0], e.finalGraphs[1]})
    {
        const int before = f.ticks;
        graph->SigGraphSolving();
        EXPECT_EQ(f.ticks, before + 1);
    }
}

TEST(GraphSegRun, SegmentsTimePointZeroOfAStudyImage)
{
    DriverFixture one, two;
    // Both fixtures must send the same depths, so only time point 0 of the two-point image is
    // segmented.
    two.image = StudyImage(two.retina, 2); // time point 1 is a flat bright volume
    ASSERT_TRUE(one.Run(true));
    ASSERT_TRUE(two.Run(true));
    EXPECT_EQ(two.meshes.depths, one.meshes.depths);
}

TEST(GraphSegEdit, DisplayIdsMapToEngineSurfacesInEachStep)
{
    DriverFixture f;
    ASSERT_TRUE(f.Run(true));
    struct Case
    {
        int id;
        int global; // -1: refused
    };
    // Ids past the three pre surfaces, or negative, are refused. Those edits still take their
    // points on global 6, so only the id decides.
    const Case pre[] = {{0, 0}, {1, 6}, {2, 11}, {3, -1}, {-1, -1}};
    for (const Case& c : pre)
    {
        SCOPED_TRACE(c.id);
        const size_t before = f.driver.Engine().preNudgePoints.size();
        const int g = c.global < 0 ? 6 : c.global;
        f.Edit(c.id, 1, f.PointsMM(g, 3, 4));
        if (c.global < 0)
        {
            EXPECT_EQ(f.driver.Engine().preNudgePoints.size(), before);
            EXPECT_TRUE(f.meshes.ids.empty());
            continue;
        }
        ASSERT_EQ(f.driver.Engine().preNudgePoints.size(), before + 1);
        EXPECT_EQ(f.driver.Engine().preNudgeSurfaces.back(), c.global);
    }
    ASSERT_TRUE(f.Save());
    ASSERT_TRUE(f.Run(false));
    // Id 12 lies one past the last of the twelve final surfaces and is refused.
    const Case final[] = {{0, 0}, {5, 5}, {6, 6}, {11, 11}, {12, -1}};
    for (const Case& c : final)
    {
        SCOPED_TRACE(c.id);
        const size_t before = f.driver.Engine().finalNudgePoints.size();
        f.Edit(c.id, 0, f.PointsMM(c.global < 0 ? 11 : c.global, 2, 3));
        if (c.global < 0)
        {
            EXPECT_EQ(f.driver.Engine().finalNudgePoints.size(), before);
            EXPECT_TRUE(f.meshes.ids.empty());
            continue;
        }
        ASSERT_EQ(f.driver.Engine().finalNudgePoints.size(), before + 1);
        EXPECT_EQ(f.driver.Engine().finalNudgeSurfaces.back(), c.global);
        // Each accepted final edit re-sends only the band that holds the edited surface.
        EXPECT_EQ(f.meshes.ids, c.global < 6 ? Range(0, 5) : Range(6, 11));
    }
}

TEST(GraphSegEdit, PointsRoundToTheNearestVoxelAndStayInsideTheVolume)
{
    DriverFixture f;
    ASSERT_TRUE(f.Run(true));
    const int y = f.retina.Depth(0, 30, 4);
    struct Case
    {
        const char* name;
        vnl_float_3 mm;
        I3DPoint voxel;
    };
    // x and z round to the nearest voxel (30.4 to 30, 30.6 to 31, 4.4 and 3.6 to 4), and any point
    // is clamped to columns 0–63, depths 0–191 and B-scans 0–7.
    const Case cases[] = {
        {"0.4 of a voxel rounds down", f.MM(30.4f, float(y) + 0.4f, 4.4f), {30, y, 4}},
        {"0.6 of a voxel rounds up", f.MM(30.6f, float(y) + 0.6f, 3.6f), {31, y + 1, 4}},
        {"one past the last column and B-scan", f.MM(64.0f, float(y), 8.0f), {63, y, 7}},
        {"negative millimetres", f.MM(-3.0f, -1.0f, -0.7f), {0, 0, 0}},
        {"far beyond the volume", f.MM(1e9f, 1e9f, 1e9f), {63, 191, 7}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        f.Edit(0, 0, {c.mm});
        ASSERT_FALSE(f.driver.Engine().preNudgePoints.empty());
        // Each edit appends one entry to the history, so back() holds this case's rounded voxel.
        EXPECT_EQ(f.driver.Engine().preNudgePoints.back(), std::vector<I3DPoint>({c.voxel}));
    }
}

TEST(GraphSegEdit, SmoothingOptionRedisplaysTheStep)
{
    DriverFixture f;
    ASSERT_TRUE(f.Run(true));
    const std::map<int, std::vector<int>> smoothed = f.meshes.depths;
    const LOCTLayerSegVOQ& e = f.driver.Engine();

    // Cleared first, so only what the smoothing change itself sends is seen.
    f.meshes.Clear();
    Captured(f.out, f.err, [&] { f.driver.SetSurfaceSmoothingOption(0); });
    EXPECT_TRUE(Contains(f.out, "SetSurfaceSmoothingOption(0)"));
    // Option 0 redisplays the unsmoothed surfaces at globals 0, 6 and 11.
    EXPECT_EQ(f.meshes.depths[0], MapOf(e.origSurfaces, 0));
    EXPECT_EQ(f.meshes.depths[1], MapOf(e.origSurfaces, 6));
    EXPECT_EQ(f.meshes.depths[2], MapOf(e.origSurfaces, 11));

    f.meshes.Clear();
    Captured(f.out, f.err, [&] { f.driver.SetSurfaceSmoothingOption(7); });
    // Option 7 sends nothing, and option 3 gives back exactly what the run first displayed.
    EXPECT_TRUE(f.meshes.ids.empty());
    Captured(f.out, f.err, [&] { f.driver.SetSurfaceSmoothingOption(3); });
    EXPECT_EQ(f.meshes.depths, smoothed);
}

TEST(GraphSegEdit, LoadEditDataReplacesTheEditsWhenTheFileReads)
{
    DriverFixture f;
    ASSERT_TRUE(f.Run(true));
    f.Edit(0, 1, f.PointsMM(0, 2, -5));
    f.Edit(1, 2, f.PointsMM(6, 4, 12));
    // Another file of two edits, then one edit of this step.
    const std::string other = f.dir.Path("other.xml");
    // other.xml takes over the two-edit file (globals 0 and 6). The undo and the new edit on
    // global 11 leave the step's own file with edits on 0 and 11.
    ASSERT_EQ(std::rename(f.File(kPreLines).c_str(), other.c_str()), 0);
    vnl_float_3 unused;
    Captured(f.out, f.err, [&] { f.driver.UndoEditGraphSeg(unused); });
    f.Edit(2, 0, f.PointsMM(11, 6, 6));
    const std::string own = testsupport::ReadTextFile(f.File(kPreLines));

    // Missing, unreadable or a pipe that would block the read: nothing changes.
    testsupport::WriteTextFile(f.dir.Path("bad.xml"), "<nudge_lines>");
    const testsupport::StalledPipe pipe(f.dir.Path("pipe.xml"));
    ASSERT_TRUE(pipe.Made());
    for (const std::string& path :
         {f.dir.Path("missing.xml"), f.dir.Path("bad.xml"), pipe.Path()})
    {
        f.meshes.Clear();
        const auto start = std::chrono::steady_clock::now();
        Captured(f.out, f.err, [&] { f.driver.LoadEditData(path); });
        // A pipe nobody writes would block a plain read, so each load must return within a second,
        // print the path, and keep both the two edits and the own file.
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(1)) << path;
        EXPECT_TRUE(Contains(f.out, "GraphSeg:LoadEditData(): " + path));
        EXPECT_EQ(f.driver.Engine().preNudgePoints.size(), 2u);
        EXPECT_EQ(testsupport::ReadTextFile(f.File(kPreLines)), own);
    }

    f.meshes.Clear();
    Captured(f.out, f.err, [&] { f.driver.LoadEditData(other); });
    EXPECT_TRUE(Contains(f.out, "GraphSeg::LoadEditData(): saving to " + f.File(kPreLines)));
    EXPECT_EQ(f.meshes.ids, std::vector<int>({0, 1, 2}));
    // The loaded history replaces the step's own: globals 0 and 6 instead of 0 and 11. The own
    // file is rewritten to match.
    EXPECT_EQ(f.driver.Engine().preNudgeSurfaces, std::deque<int>({0, 6}));
    LNudgeLines rewritten;
    ASSERT_EQ(rewritten.OpenXML(f.File(kPreLines).c_str()), 0);
    EXPECT_EQ(rewritten.lineNum, 2);

    // Saving editing data by hand only prints.
    Captured(f.out, f.err, [&] { f.driver.SaveEditData(f.dir.Path("hand.xml")); });
    EXPECT_EQ(f.out, "GraphSeg:SaveEditData(): " + f.dir.Path("hand.xml") + "\n");
    // Nothing is written to hand.xml; it reads back as empty.
    EXPECT_TRUE(testsupport::ReadTextFile(f.dir.Path("hand.xml")).empty());
}
