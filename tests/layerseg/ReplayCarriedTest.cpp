// The final editing-data file keeps what the reader left: which of its lines
// are carried pre edits, which carried edits were undone, and the lines the
// engine does not apply (a band of fewer surfaces, a surface of no band),
// written back unchanged.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "layerseg/LNudgeLines.h"
#include "tests/layerseg/EditFixture.h"
#include "tests/support/TempDir.h"
#include "tests/support/XMLFileFixture.h"

namespace
{

using OCTLib::I3DPoint;
using Points = std::vector<I3DPoint>;
using testsupport::ReadTextFile;
using testsupport::TempDir;

using Edit = FixtureEdit;
const Edit& kA = kFixtureEditA;
const Edit& kB = kFixtureEditB;
const Edit& kC = kFixtureEditC;
const Edit& kD = kFixtureEditD;

// One reader's action on the engine.
enum class Act
{
    preEdit,
    finalEnter, // the replay at the start of the final step
    finalEdit,
    finalUndo,
    preUndo,
};

struct Step
{
    Act act;
    const Edit* edit;
};

void Apply(LOCTLayerSegVOQ& e, const Step& s, const std::string& file)
{
    switch (s.act)
    {
    case Act::preEdit:
        ASSERT_EQ(e.PreChangeDownCosts(s.edit->surface, s.edit->strength, s.edit->points), 0);
        ASSERT_EQ(e.PreResegmentSurfacesInDownOCT(false), 0);
        e.PreRetransformSurfacesInDownOCTToOrigOCT();
        return;
    case Act::preUndo:
        ASSERT_EQ(e.PreUndo(false), 0);
        return;
    case Act::finalEnter:
        e.FinalOpenNudgeLinesXML(file.c_str());
        break;
    case Act::finalEdit:
        ASSERT_EQ(e.FinalChangeBandCosts(s.edit->surface, s.edit->strength, s.edit->points), 0);
        ASSERT_EQ(e.FinalResegmentSurfacesInBandOCT(false), 0);
        e.FinalRetransformSurfacesInBandOCTToOrigOCT(false);
        break;
    case Act::finalUndo:
        ASSERT_EQ(e.FinalUndo(false), 0);
        break;
    }
    // The driver rewrites the final file after each of these.
    ASSERT_EQ(e.FinalSaveNudgeLinesXML(file.c_str()), 0);
}

std::vector<Points> FinalPoints(const LOCTLayerSegVOQ& e)
{
    return std::vector<Points>(e.finalNudgePoints.begin(), e.finalNudgePoints.end());
}

} // namespace

// Each row: what the reader did, then a later visit that replays the files
// (the pre history as the pre file left it) must show the same final edits.
TEST(ReplayCarried, ALaterVisitShowsTheFinalEditsTheReaderLeft)
{
    struct Row
    {
        const char* name;
        std::vector<Step> steps;
        std::vector<const Edit*> laterPre; // the pre edits of the later visit
        std::vector<Points> expected;      // its final history
    };
    const std::vector<Row> rows = {
        {"carried edit undone, final edit",
         {{Act::preEdit, &kA}, {Act::finalEnter, nullptr}, {Act::finalUndo, nullptr},
          {Act::finalEdit, &kC}},
         {&kA},
         {kC.points}},
        {"every carried edit undone, no final edit",
         {{Act::preEdit, &kA}, {Act::preEdit, &kB}, {Act::finalEnter, nullptr},
          {Act::finalUndo, nullptr}, {Act::finalUndo, nullptr}},
         {&kA, &kB},
         {}},
        {"second carried edit undone",
         {{Act::preEdit, &kA}, {Act::preEdit, &kB}, {Act::finalEnter, nullptr},
          {Act::finalUndo, nullptr}, {Act::finalEdit, &kD}},
         {&kA, &kB},
         {kA.points, kD.points}},
        {"pre edit undone after Back",
         {{Act::preEdit, &kA}, {Act::finalEnter, nullptr}, {Act::finalEdit, &kC}},
         {},
         {kC.points}},
        {"one of two pre edits undone after Back",
         {{Act::preEdit, &kA}, {Act::preEdit, &kB}, {Act::finalEnter, nullptr},
          {Act::finalEdit, &kC}},
         {&kB},
         {kB.points, kC.points}},
        {"final edit equal to a pre edit is a final edit",
         {{Act::preEdit, &kA}, {Act::finalEnter, nullptr}, {Act::finalUndo, nullptr},
          {Act::finalEdit, &kA}},
         {&kA},
         {kA.points}},
        {"nothing undone",
         {{Act::preEdit, &kA}, {Act::finalEnter, nullptr}, {Act::finalEdit, &kC}},
         {&kA},
         {kA.points, kC.points}},
    };
    for (const Row& row : rows)
    {
        SCOPED_TRACE(row.name);
        TempDir dir;
        const std::string file = dir.Path("case_NudgeLines_Retina-VOQ-Final.xml");
        LOCTLayerSegVOQ first;
        ASSERT_TRUE(SearchedEngine(first));
        testing::internal::CaptureStderr();
        for (const Step& s : row.steps)
            Apply(first, s, file);

        LOCTLayerSegVOQ later;
        ASSERT_TRUE(SearchedEngine(later));
        for (const Edit* pre : row.laterPre)
            Apply(later, {Act::preEdit, pre}, file);
        later.FinalOpenNudgeLinesXML(file.c_str());
        testing::internal::GetCapturedStderr();
        EXPECT_EQ(FinalPoints(later), row.expected);
        if (row.laterPre.size() == first.preNudgePoints.size())
        {
            EXPECT_EQ(FinalPoints(later), FinalPoints(first));
            EXPECT_TRUE(PointsOf(later.bandSurfaces[0]) == PointsOf(first.bandSurfaces[0]));
            EXPECT_TRUE(PointsOf(later.bandSurfaces[1]) == PointsOf(first.bandSurfaces[1]));
        }
        // The file says as much as it did: replayed and rewritten, it reads the same.
        const std::string before = testsupport::MaskDateTime(ReadTextFile(file));
        ASSERT_EQ(later.FinalSaveNudgeLinesXML(file.c_str()), 0);
        if (row.laterPre.size() == first.preNudgePoints.size())
        {
            EXPECT_EQ(testsupport::MaskDateTime(ReadTextFile(file)), before);
        }
    }
}

TEST(ReplayCarried, UndoneCarriedEditsKeepTheFileAndAreMarkedInIt)
{
    TempDir dir;
    const std::string file = dir.Path("final.xml");
    LOCTLayerSegVOQ e;
    ASSERT_TRUE(SearchedEngine(e));
    testing::internal::CaptureStderr();
    Apply(e, {Act::preEdit, &kA}, file);
    Apply(e, {Act::finalEnter, nullptr}, file);
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(e.FinalNudgeLineCount(), 1u);
    Apply(e, {Act::finalUndo, nullptr}, file);
    // No edit left, but the undone carried edit must be told.
    EXPECT_EQ(e.FinalNudgeLineCount(), 1u);
    LNudgeLines read;
    ASSERT_EQ(read.OpenXML(file.c_str()), 0);
    EXPECT_TRUE(read.marksCarried);
    EXPECT_EQ(read.lineNum, 0);
    ASSERT_EQ(read.undoneCarried.size(), 1u);
    EXPECT_EQ(read.undoneCarried[0], (LNudgeEdit{kA.surface, kA.strength, kA.points}));
    const std::string text = ReadTextFile(file);
    EXPECT_NE(text.find("<carried_marked>Y</carried_marked>"), std::string::npos);
    EXPECT_NE(text.find("<undone_carried_line>"), std::string::npos);
}

// A band of fewer surfaces, or a line of no edited surface: the line stays
// in the file unchanged and a later visit with all surfaces applies it.
TEST(ReplayCarried, LinesTheEngineDoesNotApplyAreWrittenBackUnchanged)
{
    TempDir dir;
    const std::string file = dir.Path("final.xml");
    const std::string foreign = "<nudge_line>\n    <surface>\n        <label>x</label>\n"
                                "        <name>Choroid  (outer)</name>\n    </surface>\n"
                                "    <strength>1</strength>\n</nudge_line>";
    {
        LOCTLayerSegVOQ full;
        ASSERT_TRUE(SearchedEngine(full));
        testing::internal::CaptureStderr();
        Apply(full, {Act::finalEnter, nullptr}, file);
        Apply(full, {Act::finalEdit, &kD}, file);
        Apply(full, {Act::finalEdit, &kC}, file);
        testing::internal::GetCapturedStderr();
        full.finalKeptLines.push_back(foreign);
        ASSERT_EQ(full.FinalSaveNudgeLinesXML(file.c_str()), 0);
    }
    std::vector<I3DPoint> fullSurfaces;
    {
        LOCTLayerSegVOQ full;
        ASSERT_TRUE(SearchedEngine(full));
        testing::internal::CaptureStderr();
        full.FinalOpenNudgeLinesXML(file.c_str());
        testing::internal::GetCapturedStderr();
        fullSurfaces = PointsOf(full.origSurfaces);
    }
    const std::string written = testsupport::MaskDateTime(ReadTextFile(file));

    // Band 3 without surface 9 (D): D is kept, C applied, the foreign line kept.
    LOCTLayerSegVOQ fewer;
    ASSERT_TRUE(SearchedEngine(fewer));
    fewer.finalSurfaceIndices[1] = {6, 7, 8, 10, 11};
    testing::internal::CaptureStderr();
    ASSERT_EQ(fewer.FinalOpenNudgeLinesXML(file.c_str()), 0);
    const std::string warning = testing::internal::GetCapturedStderr();
    EXPECT_NE(warning.find("line 1 is of a surface this configuration does not segment"),
              std::string::npos)
        << warning;
    EXPECT_NE(warning.find("line 3 is of no edited surface"), std::string::npos) << warning;
    EXPECT_EQ(FinalPoints(fewer), std::vector<Points>({kC.points}));
    EXPECT_EQ(fewer.finalKeptLines.size(), 2u);
    // Rewritten (as entering the step or an edit does): nothing is lost.
    ASSERT_EQ(fewer.FinalSaveNudgeLinesXML(file.c_str()), 0);
    LNudgeLines read;
    ASSERT_EQ(read.OpenXML(file.c_str()), 0);
    ASSERT_EQ(read.lineNum, 3);
    EXPECT_EQ(read.linePoints[0], kC.points);
    EXPECT_EQ(read.linePoints[1], kD.points);
    EXPECT_NE(ReadTextFile(file).find("<name>Choroid  (outer)</name>"), std::string::npos);

    // Back to all surfaces: D applies again, the result is that of before.
    LOCTLayerSegVOQ back;
    ASSERT_TRUE(SearchedEngine(back));
    testing::internal::CaptureStderr();
    ASSERT_EQ(back.FinalOpenNudgeLinesXML(file.c_str()), 0);
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(FinalPoints(back), std::vector<Points>({kC.points, kD.points}));
    EXPECT_TRUE(PointsOf(back.origSurfaces) == fullSurfaces);
    ASSERT_EQ(back.FinalSaveNudgeLinesXML(file.c_str()), 0);
    LNudgeLines again;
    ASSERT_EQ(again.OpenXML(file.c_str()), 0);
    EXPECT_EQ(again.lineNum, 3);
    EXPECT_NE(written.find("Choroid  (outer)"), std::string::npos);
}
