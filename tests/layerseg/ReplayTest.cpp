// Results of the engine: surfaces files of both steps, editing-data files
// written from the histories, their replay in a fresh engine, the carry-over
// of pre edits into the final step, and files that are missing or damaged.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <iterator>
#include <string>
#include <vector>

#include "layerseg/LNudgeLines.h"
#include "octlib/ISurfaces.h"
#include "tests/layerseg/EditFixture.h"
#include "tests/support/TempDir.h"
#include "tests/support/XMLFileFixture.h"

namespace
{

using OCTLib::I3DPoint;
using Points = std::vector<I3DPoint>;
using testsupport::ReadTextFile;
using testsupport::TempDir;
using testsupport::WriteTextFile;

using Edit = FixtureEdit;
// Short names for the fixture's four edits. The hand-written files below give kA's line table
// index 14 and kB's table index 5, and CarriesThePreEditsOver shows that kA lies in band 3 and kB
// in band 2.
const Edit& kA = kFixtureEditA;
const Edit& kB = kFixtureEditB;
const Edit& kC = kFixtureEditC;
const Edit& kD = kFixtureEditD;

// Makes one pre edit the way the live engine does: change the down-sampled costs, re-segment, then
// carry the surfaces back to the original volume. Each status must be 0. An ASSERT that fails here
// ends only this helper, so the calling test is marked failed but keeps running.
void PreEdit(LOCTLayerSegVOQ& e, const Edit& edit)
{
    ASSERT_EQ(e.PreChangeDownCosts(edit.surface, edit.strength, edit.points), 0);
    ASSERT_EQ(e.PreResegmentSurfacesInDownOCT(false), 0);
    e.PreRetransformSurfacesInDownOCTToOrigOCT();
}

// Does the same for the final step on the band volumes. The change and the re-segment are separate
// calls, so several cost changes can come before one re-segment, as ReplayFinal.RepeatedLine does
// by hand.
void FinalEdit(LOCTLayerSegVOQ& e, const Edit& edit)
{
    ASSERT_EQ(e.FinalChangeBandCosts(edit.surface, edit.strength, edit.points), 0);
    ASSERT_EQ(e.FinalResegmentSurfacesInBandOCT(false), 0);
    e.FinalRetransformSurfacesInBandOCTToOrigOCT(false);
}

// Both histories hold the same edits, with equal cost arrays.
void ExpectSameHistory(const LOCTLayerSegVOQ& a, const LOCTLayerSegVOQ& b, bool finalStep)
{
    const auto& surfaces = finalStep ? a.finalNudgeSurfaces : a.preNudgeSurfaces;
    ASSERT_EQ(surfaces, finalStep ? b.finalNudgeSurfaces : b.preNudgeSurfaces);
    EXPECT_EQ(finalStep ? a.finalNudgeStrengths : a.preNudgeStrengths,
              finalStep ? b.finalNudgeStrengths : b.preNudgeStrengths);
    EXPECT_EQ(finalStep ? a.finalNudgeSegmentations : a.preNudgeSegmentations,
              finalStep ? b.finalNudgeSegmentations : b.preNudgeSegmentations);
    EXPECT_EQ(finalStep ? a.finalNudgePoints : a.preNudgePoints,
              finalStep ? b.finalNudgePoints : b.preNudgePoints);
    EXPECT_EQ(finalStep ? a.finalNudgeGraphPoints : a.preNudgeGraphPoints,
              finalStep ? b.finalNudgeGraphPoints : b.preNudgeGraphPoints);
    const auto& columns = finalStep ? a.finalNudgeColumns : a.preNudgeColumns;
    ASSERT_EQ(columns, finalStep ? b.finalNudgeColumns : b.preNudgeColumns);
    for (size_t i = 0; i < columns.size(); ++i)
    {
        // In the final step each edit's segmentation picks the band whose height bounds its cost
        // columns. The index s - 2 pairs a band segmentation with bandSizes, in the same order in
        // which bandSurfaces[0] and [1] go with BAND2 and BAND3 further down. In the pre step s is
        // not used, and the height is that of the down-sampled volume.
        const LSEGMENTATION s = finalStep ? a.finalNudgeSegmentations[i] : LSEGMENTATION_PRE;
        const int height = finalStep ? a.bandSizes[s - 2].y : a.downSize.y;
        // For each edited column n the old and the new cost arrays must agree in every row, so a
        // replay must rebuild the costs exactly, not just the surfaces.
        for (size_t n = 0; n < columns[i].size(); ++n)
            for (int y = 0; y < height; ++y)
            {
                ASSERT_EQ((finalStep ? a.finalNudgeOldCosts : a.preNudgeOldCosts)[i][n][y],
                          (finalStep ? b.finalNudgeOldCosts : b.preNudgeOldCosts)[i][n][y]);
                ASSERT_EQ((finalStep ? a.finalNudgeNewCosts : a.preNudgeNewCosts)[i][n][y],
                          (finalStep ? b.finalNudgeNewCosts : b.preNudgeNewCosts)[i][n][y]);
            }
    }
}

// Results of both engines compared at every stage: the costs of the pre step (false) and of the
// final step (true), the down-sampled surfaces, both band surfaces and the surfaces of the
// original volume.
void ExpectSameResult(const LOCTLayerSegVOQ& a, const LOCTLayerSegVOQ& b)
{
    EXPECT_TRUE(StepCosts(a, false) == StepCosts(b, false));
    EXPECT_TRUE(StepCosts(a, true) == StepCosts(b, true));
    EXPECT_TRUE(PointsOf(a.downSurfaces) == PointsOf(b.downSurfaces));
    EXPECT_TRUE(PointsOf(a.bandSurfaces[0]) == PointsOf(b.bandSurfaces[0]));
    EXPECT_TRUE(PointsOf(a.bandSurfaces[1]) == PointsOf(b.bandSurfaces[1]));
    EXPECT_TRUE(PointsOf(a.origSurfaces) == PointsOf(b.origSurfaces));
}

// Fixture parameters that leave out the final search. The engines built with them are only used
// for pre-step replay.
EditFixtureParams PreOnly()
{
    EditFixtureParams params;
    params.searchFinal = false;
    return params;
}

// Editing data written by hand: lines of (table index, strength, points).
struct Line
{
    int table;
    int strength;
    Points points;
};

// Writes editing data directly, so tests can hold lines the engine would never save: unknown
// surfaces, strengths or points out of range. The default scan size, 16 by 64 by 4, is the
// fixture's, so such a file is replayed. Its 16 times 4 gives the 64 columns per surface read in
// ResultsSurfaces. Every line gets the instance "NA".
void WriteLines(const std::string& path, const std::vector<Line>& lines,
                I3DPoint scanSize = {16, 64, 4})
{
    std::deque<ISURFACELABEL> labels;
    std::deque<ISURFACENAME> names;
    std::deque<std::string> instances;
    std::deque<int> strengths;
    std::deque<Points> points;
    for (const Line& l : lines)
    {
        labels.push_back(ISURFACELABEL(l.table));
        names.push_back(ISURFACENAME(l.table));
        instances.push_back("NA");
        strengths.push_back(l.strength);
        points.push_back(l.points);
    }
    LNudgeLines file;
    file.Create(int(lines.size()), labels, names, instances, strengths, points, "4.0.0", "Lamivex",
                "5.0.0", "11/03/2017", "NA", "NA", "NA", "NA", "NA", "NA", "NA", false,
                IMANUFACTURER_NA, scanSize, {0.01f, 0.004f, 0.05f}, ILATERALITY_NA,
                ISCANCENTERTYPE_NA);
    ASSERT_EQ(file.SaveXML(path.c_str()), 0);
}

// A live engine makes three pre edits and saves them. A fresh engine that opens the file must end
// with the same history, cost arrays included, and the same surfaces.
TEST(ReplayPre, FreshEngineReplaysLiveEditsExactly)
{
    TempDir dir;
    const std::string path = dir.Path("case_NudgeLines_Retina-VOQ-Pre.xml");
    LOCTLayerSegVOQ live;
    ASSERT_TRUE(SearchedEngine(live, PreOnly()));
    PreEdit(live, kA);
    PreEdit(live, kB);
    // A third edit, of strength 0, with two points on B-scan 0, goes through save and replay like
    // the others.
    PreEdit(live, {8, 0, {{1, 36, 0}, {15, 38, 0}}});
    ASSERT_EQ(live.PreSaveNudgeLinesXML(path.c_str()), 0);

    LOCTLayerSegVOQ fresh;
    ASSERT_TRUE(SearchedEngine(fresh, PreOnly()));
    ASSERT_EQ(fresh.PreOpenNudgeLinesXML(path.c_str()), 0);
    ExpectSameHistory(live, fresh, false);
    ExpectSameResult(live, fresh);

    // Replaying again replaces the history instead of adding to it.
    ASSERT_EQ(fresh.PreOpenNudgeLinesXML(path.c_str()), 0);
    // Three, not six: the second open starts from an empty history.
    EXPECT_EQ(fresh.preNudgePoints.size(), 3u);
    ExpectSameResult(live, fresh);
}

// The file names surfaces by table index, not by the engine's index. Engine surface 6 is written
// as label 14 and surface 8 as label 16, and two edits of the same surface stay two lines.
TEST(ReplayPre, FileNamesTheEditedSurfacesByTableIndex)
{
    TempDir dir;
    const std::string path = dir.Path("pre.xml");
    LOCTLayerSegVOQ e;
    ASSERT_TRUE(SearchedEngine(e, PreOnly()));
    PreEdit(e, {6, 1, {{4, 20, 1}}});
    PreEdit(e, {6, 1, {{5, 22, 2}, {7, 22, 2}}});
    PreEdit(e, {8, 2, {{3, 36, 0}}});
    ASSERT_EQ(e.PreSaveNudgeLinesXML(path.c_str()), 0);
    LNudgeLines file;
    ASSERT_EQ(file.OpenXML(path.c_str()), 0);
    ASSERT_EQ(file.lineNum, 3);
    EXPECT_EQ(file.labels, std::deque<ISURFACELABEL>({ISURFACELABEL(14), ISURFACELABEL(14),
                                                      ISURFACELABEL(16)}));
    EXPECT_EQ(file.strengths, std::deque<int>({1, 1, 2}));
    EXPECT_EQ(file.instances, std::deque<std::string>({"NA", "NA", "NA"}));
    EXPECT_EQ(file.linePoints, e.preNudgePoints);
    const std::string text = ReadTextFile(path);
    EXPECT_NE(text.find("Boundary of myoid and ellipsoid of inner segments (BMEIS)"),
              std::string::npos);
    EXPECT_NE(text.find("Inner boundary of OPR (IB_OPR)"), std::string::npos);
}

// Of the nine lines only the ILM and BMEIS lines are applied. The other seven are each named in a
// single warning line and kept for the rewrite.
TEST(ReplayPre, UnusableLinesAreDroppedAndTheOthersKeepTheirValues)
{
    TempDir dir;
    const std::string path = dir.Path("pre.xml");
    WriteLines(path, {
                         {24, 2, {{3, 20, 1}}},                         // REF
                         {7, 2, {{3, 20, 1}}},                          // GCL-IPL: not in the pre graph
                         {14, 5, {{3, 20, 1}}},                         // strength 5
                         {14, 2, {{3, 20, 1}, {16, 20, 1}}},            // x = 16 is outside
                         {14, 2, {{0, 0, 0}, {2000000000, 0, 0}}},      // billions of points
                         {14, 1, {{-1, 20, 1}}},                        // negative x
                         {5, kB.strength, kB.points},                   // ILM
                         {14, kA.strength, kA.points},                  // BMEIS
                         {3, 2, {{3, 20, 1}}},                          // not a retinal surface
                     });
    LOCTLayerSegVOQ replayed, byHand;
    ASSERT_TRUE(SearchedEngine(replayed, PreOnly()));
    ASSERT_TRUE(SearchedEngine(byHand, PreOnly()));
    testing::internal::CaptureStderr();
    ASSERT_EQ(replayed.PreOpenNudgeLinesXML(path.c_str()), 0);
    const std::string warnings = testing::internal::GetCapturedStderr();
    // One warning names every line not applied.
    EXPECT_EQ(std::count(warnings.begin(), warnings.end(), '\n'), 1) << warnings;
    for (const char* note : {"line 1 is of no edited surface", "line 2 is of a surface the",
                             "line 3 strength outside", "line 5 point outside", "line 9 is of"})
        EXPECT_NE(warnings.find(note), std::string::npos) << note << "\n" << warnings;
    // B before A, as the ILM line comes before the BMEIS line in the file: replay keeps the file's
    // order.
    PreEdit(byHand, kB);
    PreEdit(byHand, kA);
    ExpectSameHistory(replayed, byHand, false);
    ExpectSameResult(replayed, byHand);

    // The lines not applied stay in the file, unchanged, after the edits.
    ASSERT_EQ(replayed.PreSaveNudgeLinesXML(path.c_str()), 0);
    LNudgeLines rewritten;
    ASSERT_EQ(rewritten.OpenXML(path.c_str()), 0);
    // The two applied lines come first, in history order (labels 5, 14). The seven kept lines
    // follow in their file order: 24, 7, then four of 14, then 3. Their strengths follow them:
    // kB's, kA's, 2, 2, 5, 2, 2, 1, 2.
    ASSERT_EQ(rewritten.lineNum, 9);
    EXPECT_EQ(rewritten.labels, std::deque<ISURFACELABEL>({ISURFACELABEL(5), ISURFACELABEL(14),
                                                           ISURFACELABEL(24), ISURFACELABEL(7),
                                                           ISURFACELABEL(14), ISURFACELABEL(14),
                                                           ISURFACELABEL(14), ISURFACELABEL(14),
                                                           ISURFACELABEL(3)}));
    EXPECT_EQ(rewritten.strengths, std::deque<int>({kB.strength, kA.strength, 2, 2, 5, 2, 2, 1, 2}));
    // Kept index 6 is the fifth line of the file: 2 applied lines plus 24, 7, the strength-5 line
    // and the x = 16 line come before it.
    EXPECT_EQ(rewritten.linePoints[6], Points({{0, 0, 0}, {2000000000, 0, 0}}));
}

TEST(ReplayPre, MissingFileUndoesTheEditsDamagedFileKeepsThem)
{
    TempDir dir;
    LOCTLayerSegVOQ automatic;
    ASSERT_TRUE(SearchedEngine(automatic, PreOnly()));

    {
        LOCTLayerSegVOQ e;
        ASSERT_TRUE(SearchedEngine(e, PreOnly()));
        PreEdit(e, kA);
        testing::internal::CaptureStderr();
        // A missing file is not an error to keep edits through: it returns -1 and empties the pre
        // history, so the results equal those of an engine never edited.
        EXPECT_EQ(e.PreOpenNudgeLinesXML(dir.Path("missing.xml").c_str()), -1);
        testing::internal::GetCapturedStderr();
        EXPECT_TRUE(e.preNudgePoints.empty());
        ExpectSameResult(e, automatic);
    }

    struct Damaged
    {
        const char* name;
        std::string text;
        int status;
    };
    // Each damaged form has its own status, -1, -2 or -3. For all three the history and results
    // stay those of the reference engine.
    const Damaged cases[] = {
        {"not XML", "<nudge_lines><version>4.0.0", -1},
        {"wrong root", "<?xml version=\"1.0\"?><surfaces><version>4.0.0</version></surfaces>", -2},
        {"old version",
         "<?xml version=\"1.0\"?><nudge_lines>" +
             testsupport::ScanHeaderXML("<version>3.9.9</version>") +
             "<nudge_line_num>0</nudge_line_num></nudge_lines>",
         -3},
    };
    // Each damaged file is kept under the first free name: the kept ones
    // of the cases before it are never overwritten.
    const char* keptAs[] = {"damaged.xml.unreadable", "damaged.xml.unreadable-2",
                            "damaged.xml.unreadable-3"};
    // The directory is shared by all three cases, so each pass finds the earlier kept copies on
    // disk. It must pick the next free suffix and leave those copies byte for byte.
    for (size_t i = 0; i < std::size(cases); ++i)
    {
        const Damaged& c = cases[i];
        SCOPED_TRACE(c.name);
        const std::string path = dir.Path("damaged.xml");
        WriteTextFile(path, c.text);
        LOCTLayerSegVOQ e, reference;
        ASSERT_TRUE(SearchedEngine(e, PreOnly()));
        ASSERT_TRUE(SearchedEngine(reference, PreOnly()));
        PreEdit(e, kA);
        PreEdit(reference, kA);
        // Stderr stays captured over both the open and the save, so the "kept as" warning of the
        // save is in the text read back.
        testing::internal::CaptureStderr();
        EXPECT_EQ(e.PreOpenNudgeLinesXML(path.c_str()), c.status);
        ExpectSameHistory(e, reference, false);
        ExpectSameResult(e, reference);
        // A later rewrite keeps the damaged file under a new name, says so,
        // and writes the edits.
        PreEdit(e, kB);
        EXPECT_EQ(e.PreSaveNudgeLinesXML(path.c_str()), 0);
        const std::string warning = testing::internal::GetCapturedStderr();
        EXPECT_NE(warning.find("kept as " + dir.Path(keptAs[i])), std::string::npos) << warning;
        for (size_t k = 0; k <= i; ++k)
            EXPECT_EQ(ReadTextFile(dir.Path(keptAs[k])), cases[k].text) << keptAs[k];
        LNudgeLines written;
        ASSERT_EQ(written.OpenXML(path.c_str()), 0);
        // Two lines, A and B: the damaged content is not merged into the new file.
        EXPECT_EQ(written.lineNum, 2);
    }
}

// Editing data of a scan of another size (another scan of the same case
// name) belongs to another volume: it is not replayed, and a rewrite keeps
// it beside. A file that states no size is replayed.
TEST(ReplayOtherScan, EditingDataOfAnotherScanSizeIsKeptAndNotReplayed)
{
    // Each case gets its own temporary directory, so a rejected file is always kept as plain
    // ".unreadable" without a counter.
    struct Case
    {
        const char* name;
        I3DPoint scanSize;
        int status;
    };
    // Any one dimension that differs from the engine's scan size gives -2. An all-zero size counts
    // as no size stated and is replayed.
    const Case cases[] = {
        {"wider", {32, 64, 4}, -2},
        {"deeper", {16, 128, 4}, -2},
        {"more B-scans", {16, 64, 8}, -2},
        {"no size stated", {0, 0, 0}, 0},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        TempDir dir;
        const std::string path = dir.Path("case_NudgeLines.xml");
        WriteLines(path, {{5, kB.strength, kB.points}}, c.scanSize);
        const std::string text = ReadTextFile(path);

        LOCTLayerSegVOQ e, reference;
        for (LOCTLayerSegVOQ* engine : {&e, &reference})
        {
            ASSERT_TRUE(SearchedEngine(*engine));
            PreEdit(*engine, kA);
        }
        if (c.status == 0)
            PreEdit(reference, kB); // what the replay gives: B alone
        testing::internal::CaptureStderr();
        EXPECT_EQ(e.PreOpenNudgeLinesXML(path.c_str()), c.status);
        std::string err = testing::internal::GetCapturedStderr();
        if (c.status != 0)
        {
            EXPECT_NE(err.find(path + ": editing data of a scan of another size"),
                      std::string::npos)
                << err;
            ExpectSameHistory(e, reference, false);
            ExpectSameResult(e, reference);
        }
        else
            EXPECT_EQ(e.preNudgePoints, std::deque<Points>({kB.points}));

        // At the start of the final step the pre edits are carried over
        // (a file line that repeats one is not applied again).
        testing::internal::CaptureStderr();
        // The final open returns the same status as the pre open. In both kinds of case the final
        // history then equals the pre history. For a rejected file that is the carried A. For the
        // replayed one it is B, because the file's B line repeats the carried edit and is skipped.
        EXPECT_EQ(e.FinalOpenNudgeLinesXML(path.c_str()), c.status);
        testing::internal::GetCapturedStderr();
        EXPECT_EQ(e.finalNudgePoints, e.preNudgePoints);

        testing::internal::CaptureStderr();
        EXPECT_EQ(e.PreSaveNudgeLinesXML(path.c_str()), 0);
        err = testing::internal::GetCapturedStderr();
        if (c.status != 0)
        {
            EXPECT_NE(err.find("kept as " + path + ".unreadable"), std::string::npos) << err;
            EXPECT_EQ(ReadTextFile(path + ".unreadable"), text);
        }
    }
}

// A replay whose re-solve fails (here: the graphs are gone) reports -1 and
// keeps no edit, with the costs as before it: the history holds only what
// the graph has seen.
TEST(ReplayFailedResolve, DropsTheEditsAndReportsTheFailure)
{
    TempDir dir;
    const std::string path = dir.Path("edits.xml");
    // Lines with table indices 14 and 8 carry kA and kC, so one file serves the pre open and the
    // final open.
    WriteLines(path, {{14, kA.strength, kA.points}, {8, kC.strength, kC.points}});
    LOCTLayerSegVOQ automaticPre, automatic;
    ASSERT_TRUE(SearchedEngine(automaticPre, PreOnly()));
    ASSERT_TRUE(SearchedEngine(automatic));

    {
        LOCTLayerSegVOQ e;
        ASSERT_TRUE(SearchedEngine(e, PreOnly()));
        // With the graph deleted the re-solve cannot run. The open must report -1 and leave no
        // edit in the history, with the costs and surfaces of an engine that was never edited.
        e.PreDeleteGraph();
        testing::internal::CaptureStderr();
        EXPECT_EQ(e.PreOpenNudgeLinesXML(path.c_str()), -1);
        const std::string err = testing::internal::GetCapturedStderr();
        EXPECT_NE(err.find("re-segmentation failed"), std::string::npos) << err;
        EXPECT_TRUE(e.preNudgePoints.empty());
        EXPECT_TRUE(StepCosts(e, false) == StepCosts(automaticPre, false));
        EXPECT_TRUE(PointsOf(e.origSurfaces) == PointsOf(automaticPre.origSurfaces));
    }
    {
        LOCTLayerSegVOQ e;
        ASSERT_TRUE(SearchedEngine(e));
        e.FinalDeleteGraphs();
        testing::internal::CaptureStderr();
        EXPECT_EQ(e.FinalOpenNudgeLinesXML(path.c_str()), -1);
        testing::internal::GetCapturedStderr();
        EXPECT_TRUE(e.finalNudgePoints.empty());
        EXPECT_TRUE(StepCosts(e, true) == StepCosts(automatic, true));
        EXPECT_TRUE(PointsOf(e.origSurfaces) == PointsOf(automatic.origSurfaces));
    }
}

// Without a final file the open returns -1. The pre edits are still carried over, with the band
// each belongs to, and the bands are re-solved from them.
TEST(ReplayFinal, CarriesThePreEditsOver)
{
    TempDir dir;
    const std::string path = dir.Path("case_NudgeLines_Retina-VOQ-Final.xml");

    // Pre edits only, no final file: the final history holds them.
    LOCTLayerSegVOQ live;
    ASSERT_TRUE(SearchedEngine(live));
    PreEdit(live, kA);
    PreEdit(live, kB);
    testing::internal::CaptureStderr();
    EXPECT_EQ(live.FinalOpenNudgeLinesXML(path.c_str()), -1);
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(live.finalNudgeSurfaces, std::deque<int>({kA.surface, kB.surface}));
    EXPECT_EQ(live.finalNudgeStrengths, std::deque<int>({kA.strength, kB.strength}));
    EXPECT_EQ(live.finalNudgePoints, std::deque<Points>({kA.points, kB.points}));
    EXPECT_EQ(live.finalNudgeSegmentations,
              std::deque<LSEGMENTATION>({LSEGMENTATION_BAND3, LSEGMENTATION_BAND2}));
    EXPECT_TRUE(PointsOf(live.bandSurfaces[0]) == FreshSearch(live, LSEGMENTATION_BAND2));
    EXPECT_TRUE(PointsOf(live.bandSurfaces[1]) == FreshSearch(live, LSEGMENTATION_BAND3));

    // Final edits, written after the carried-over ones.
    FinalEdit(live, kC);
    FinalEdit(live, kD);
    // Four lines: the two carried edits first, then C and D.
    ASSERT_EQ(live.FinalSaveNudgeLinesXML(path.c_str()), 0);
    LNudgeLines file;
    ASSERT_EQ(file.OpenXML(path.c_str()), 0);
    EXPECT_EQ(file.lineNum, 4);

    // A fresh engine with the same pre edits: the two carried-over lines are
    // skipped, so every edit is applied once.
    LOCTLayerSegVOQ fresh;
    ASSERT_TRUE(SearchedEngine(fresh));
    PreEdit(fresh, kA);
    PreEdit(fresh, kB);
    // With the same pre edits the two carried lines each match one of them and are not applied
    // again, so the status is 0 and every edit is applied once.
    ASSERT_EQ(fresh.FinalOpenNudgeLinesXML(path.c_str()), 0);
    ExpectSameHistory(live, fresh, true);
    ExpectSameResult(live, fresh);

    // Without pre edits the carried lines are dropped, the final edits applied.
    LOCTLayerSegVOQ noPre;
    ASSERT_TRUE(SearchedEngine(noPre));
    testing::internal::CaptureStderr();
    // With no pre edits the carried lines match nothing and are dropped with a warning. Only C and
    // D enter the history.
    ASSERT_EQ(noPre.FinalOpenNudgeLinesXML(path.c_str()), 0);
    EXPECT_NE(testing::internal::GetCapturedStderr().find("line 2 is a carried pre edit"),
              std::string::npos);
    EXPECT_EQ(noPre.finalNudgePoints, std::deque<Points>({kC.points, kD.points}));
}

TEST(ReplayFinal, RepeatedLineNeedsOneUnmatchedPreEditEqualInEverything)
{
    TempDir dir;
    const std::string path = dir.Path("final.xml");
    // Pre edits A and B. File lines: A, B, A again, and a line with A's
    // surface and strength but B's points: only A and B are carried-over
    // repeats; the second A and the mixed line are edits of their own.
    const Edit mixed{kA.surface, kA.strength, kB.points};
    // Four lines against pre edits A and B. Each pre edit can absorb at most one line that is
    // equal in surface, strength and points. The first A and the B are absorbed. The second A
    // finds no unmatched pre edit left, and the mixed line differs in its points.
    WriteLines(path, {{14, kA.strength, kA.points},
                      {5, kB.strength, kB.points},
                      {14, kA.strength, kA.points},
                      {14, mixed.strength, mixed.points}});
    LOCTLayerSegVOQ replayed, byHand;
    for (LOCTLayerSegVOQ* e : {&replayed, &byHand})
    {
        ASSERT_TRUE(SearchedEngine(*e));
        PreEdit(*e, kA);
        PreEdit(*e, kB);
    }
    ASSERT_EQ(replayed.FinalOpenNudgeLinesXML(path.c_str()), 0);

    // The replay must equal these four cost changes in file order followed by one re-segment, so
    // the history holds four entries.
    for (const Edit& edit : {kA, kB, kA, mixed})
        ASSERT_EQ(byHand.FinalChangeBandCosts(edit.surface, edit.strength, edit.points), 0);
    ASSERT_EQ(byHand.FinalResegmentSurfacesInBandOCT(true), 0);
    byHand.FinalRetransformSurfacesInBandOCTToOrigOCT(true);
    ExpectSameHistory(replayed, byHand, true);
    ExpectSameResult(replayed, byHand);
}

TEST(ReplayFinal, DamagedFileLeavesTheHistoryMissingFileIsEmpty)
{
    TempDir dir;
    const std::string damaged = dir.Path("damaged.xml");
    // An opening tag alone: the file is not readable XML.
    WriteTextFile(damaged, "<nudge_lines>");
    LOCTLayerSegVOQ e, reference;
    for (LOCTLayerSegVOQ* engine : {&e, &reference})
    {
        ASSERT_TRUE(SearchedEngine(*engine));
        PreEdit(*engine, kA);
        FinalEdit(*engine, kC);
    }
    testing::internal::CaptureStderr();
    // A damaged final file returns -1 and leaves the final history and the results as they were.
    EXPECT_EQ(e.FinalOpenNudgeLinesXML(damaged.c_str()), -1);
    ExpectSameHistory(e, reference, true);
    ExpectSameResult(e, reference);
    // Saving keeps the damaged file beside the new one.
    EXPECT_EQ(e.FinalSaveNudgeLinesXML(damaged.c_str()), 0);
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(ReadTextFile(damaged + ".unreadable"), "<nudge_lines>");
    LNudgeLines written;
    ASSERT_EQ(written.OpenXML(damaged.c_str()), 0);
    // The new file holds one line. The damaged text is kept beside it as ".unreadable".
    EXPECT_EQ(written.lineNum, 1);

    // A missing file: the final edit is undone, the pre edit carried over.
    testing::internal::CaptureStderr();
    // Unlike a damaged file, a missing one resets the final history: final edit C is gone, and
    // only the carried pre edit A is left.
    EXPECT_EQ(e.FinalOpenNudgeLinesXML(dir.Path("missing.xml").c_str()), -1);
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(e.finalNudgeSurfaces, std::deque<int>({kA.surface}));
    EXPECT_EQ(e.finalNudgePoints, std::deque<Points>({kA.points}));
}

TEST(ReplayFinal, DamagedFileAtTheStartStillCarriesThePreEditsOver)
{
    TempDir dir;
    const std::string damaged = dir.Path("damaged.xml");
    WriteTextFile(damaged, "<nudge_lines>");
    LOCTLayerSegVOQ e, missing;
    for (LOCTLayerSegVOQ* engine : {&e, &missing})
    {
        ASSERT_TRUE(SearchedEngine(*engine));
        PreEdit(*engine, kA);
        PreEdit(*engine, kB);
    }
    testing::internal::CaptureStderr();
    // At the start of the step a damaged file and a missing one both return -1 and give the same
    // state, with both pre edits carried over. Opening does not rename the damaged file; only a
    // save does that.
    EXPECT_EQ(e.FinalOpenNudgeLinesXML(damaged.c_str()), -1);
    EXPECT_EQ(missing.FinalOpenNudgeLinesXML(dir.Path("missing.xml").c_str()), -1);
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(e.finalNudgePoints, std::deque<Points>({kA.points, kB.points}));
    ExpectSameHistory(e, missing, true);
    ExpectSameResult(e, missing);
    EXPECT_TRUE(PointsOf(e.bandSurfaces[0]) == FreshSearch(e, LSEGMENTATION_BAND2));
    EXPECT_TRUE(PointsOf(e.bandSurfaces[1]) == FreshSearch(e, LSEGMENTATION_BAND3));
    EXPECT_EQ(ReadTextFile(damaged), "<nudge_lines>");
}

TEST(ResultsSurfaces, PreFileHoldsThreeSurfacesFinalFileTheBandSurfaces)
{
    TempDir dir;
    LOCTLayerSegVOQ e;
    ASSERT_TRUE(SearchedEngine(e));
    // Band 2 is given three surfaces, so the final file is expected to hold the nine surfaces 0 to
    // 8.
    e.finalSurfaceIndices[1] = {6, 7, 8}; // a configuration of nine surfaces
    const std::vector<I3DPoint> orig = PointsOf(e.origSurfaces);

    // A file that cannot be written is a failure, and the step stays open.
    testing::internal::CaptureStderr();
    // None of these four saves can create a file under a folder that does not exist. Each returns
    // -1, and the graphs stay built and the surface count unchanged, so the step can be saved
    // again.
    EXPECT_EQ(e.PreSaveSurfacesXML(dir.Path("no/such/folder/pre.xml").c_str()), -1);
    EXPECT_EQ(e.FinalSaveSurfacesXML(dir.Path("no/such/folder/final.xml").c_str()), -1);
    EXPECT_EQ(e.PreSaveNudgeLinesXML(dir.Path("no/such/folder/nl.xml").c_str()), -1);
    EXPECT_EQ(e.FinalSaveNudgeLinesXML(dir.Path("no/such/folder/nl.xml").c_str()), -1);
    testing::internal::GetCapturedStderr();
    EXPECT_TRUE(e.preGraph->isBuilt);
    EXPECT_TRUE(e.finalGraphs[0]->isBuilt);
    EXPECT_TRUE(e.finalGraphs[1]->isBuilt);
    EXPECT_EQ(e.origSurfaces->surfaceNum, LOCTLayerSegVOQ::surfaceCount);

    // A successful pre save releases the pre graph.
    ASSERT_EQ(e.PreSaveSurfacesXML(dir.Path("pre.xml").c_str()), 0);
    EXPECT_FALSE(e.preGraph->isBuilt);
    OCTLib::ISurfaces pre;
    ASSERT_EQ(pre.OpenXML(dir.Path("pre.xml").c_str()), 0);
    ASSERT_EQ(pre.surfaceNum, 3);
    // The pre file holds global surfaces 0, 6 and 11 in that order, with 64 columns each. Column c
    // of surface i is at i * 64 + c in the file and at global * 64 + c in the saved copy.
    const int preGlobals[3] = {0, 6, 11};
    for (int i = 0; i < 3; ++i)
    {
        EXPECT_EQ(pre.names[i], e.names[preGlobals[i]]);
        EXPECT_EQ(pre.instances[i], "NA");
        for (int c = 0; c < 64; ++c)
            ASSERT_EQ(pre.points[i * 64 + c].y, orig[preGlobals[i] * 64 + c].y);
    }

    // A successful final save releases both band graphs and writes the configured surfaces in
    // global order.
    ASSERT_EQ(e.FinalSaveSurfacesXML(dir.Path("final.xml").c_str()), 0);
    EXPECT_FALSE(e.finalGraphs[0]->isBuilt);
    EXPECT_FALSE(e.finalGraphs[1]->isBuilt);
    OCTLib::ISurfaces final;
    ASSERT_EQ(final.OpenXML(dir.Path("final.xml").c_str()), 0);
    const std::vector<int> globals = {0, 1, 2, 3, 4, 5, 6, 7, 8};
    ASSERT_EQ(final.surfaceNum, int(globals.size()));
    for (size_t i = 0; i < globals.size(); ++i)
    {
        EXPECT_EQ(final.labels[i], e.labels[globals[i]]);
        for (int c = 0; c < 64; ++c)
            ASSERT_EQ(final.points[i * 64 + c].y, orig[globals[i] * 64 + c].y);
    }
    // The set counts what was written; a second save writes the same file.
    EXPECT_EQ(e.origSurfaces->surfaceNum, final.surfaceNum);
    ASSERT_EQ(e.FinalSaveSurfacesXML(dir.Path("again.xml").c_str()), 0);
    OCTLib::ISurfaces again;
    ASSERT_EQ(again.OpenXML(dir.Path("again.xml").c_str()), 0);
    EXPECT_EQ(PointsOf(&again), PointsOf(&final));
}

// The final save leaves twelve surfaces: a pre file written afterwards still
// holds the segmented ILM, BMEIS and OB_RPE, never a set of zero depths.
TEST(ResultsSurfaces, PreFileAfterTheFinalSaveHoldsTheSegmentedSurfaces)
{
    TempDir dir;
    LOCTLayerSegVOQ e;
    ASSERT_TRUE(SearchedEngine(e));
    const std::vector<I3DPoint> orig = PointsOf(e.origSurfaces);
    ASSERT_EQ(e.FinalSaveSurfacesXML(dir.Path("final.xml").c_str()), 0);
    // With the default configuration the final save leaves twelve surfaces. The pre save that
    // follows must still take surfaces 0, 6 and 11 from the segmented depths saved before.
    ASSERT_EQ(e.origSurfaces->surfaceNum, 12);

    ASSERT_EQ(e.PreSaveSurfacesXML(dir.Path("pre.xml").c_str()), 0);
    OCTLib::ISurfaces pre;
    ASSERT_EQ(pre.OpenXML(dir.Path("pre.xml").c_str()), 0);
    ASSERT_EQ(pre.surfaceNum, 3);
    const int preGlobals[3] = {0, 6, 11};
    for (int i = 0; i < 3; ++i)
        for (int c = 0; c < 64; ++c)
            ASSERT_EQ(pre.points[i * 64 + c].y, orig[preGlobals[i] * 64 + c].y) << i;
}

} // namespace
