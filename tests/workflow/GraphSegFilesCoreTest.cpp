// The driver's files when things go wrong or are taken back: undo and
// restart with sentinel files, failed runs, failed saves, and editing-data
// files that exist but cannot be read.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "layerseg/LNudgeLines.h"
#include "octlib/ISurfaces.h"
#include "tests/support/StalledPipe.h"
#include "tests/support/XMLFileFixture.h"
#include "tests/workflow/GraphSegFixture.h"

namespace
{

using testsupport::FolderEntries;
using testsupport::ReadTextFile;
using testsupport::WriteTextFile;

const std::string kPreLines = "_NudgeLines_Retina-VOQ-Pre.xml";
const std::string kFinalLines = "_NudgeLines_Retina-VOQ-Final.xml";
const std::string kPreSurfaces = "_Surfaces_Retina-VOQ-Pre.xml";
const std::string kFinalSurfaces = "_Surfaces_Retina-VOQ-Final.xml";
const std::string kDamaged = "<nudge_lines><version>4.0.0";

// Editing data without a line, of no stated scan size: replayed as no edit.
std::string EmptyEditingData()
{
    return "<?xml version=\"1.0\"?><nudge_lines>" +
           testsupport::ScanHeaderXML("<version>4.0.0</version>",
                                      "<manufacturer>Topcon</manufacturer>") +
           "<nudge_line_num>0</nudge_line_num></nudge_lines>";
}

int LinesIn(const std::string& path)
{
    LNudgeLines lines;
    return lines.OpenXML(path.c_str()) == 0 ? lines.lineNum : -1;
}

bool Contains(const std::string& text, const std::string& part)
{
    return text.find(part) != std::string::npos;
}

} // namespace

TEST(GraphSegFiles, UndoAndRestartTouchOnlyTheStepsEditingData)
{
    enum Action
    {
        undo,
        restart, // Cancel in the panel
        back,    // Back to the first step
    };
    enum PreFile
    {
        untouched,
        deleted,
        oneLine,
    };
    struct Case
    {
        const char* name;
        int edits;
        Action action;
        PreFile expected;
        bool editsAfter; // an edit is taken afterwards
    };
    const Case cases[] = {
        {"undo without edits", 0, undo, untouched, true},
        {"undo of the only edit", 1, undo, deleted, true},
        {"undo of the newer of two", 2, undo, oneLine, true},
        {"restart", 2, restart, untouched, false},
        {"back to the first step", 1, back, untouched, false},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        DriverFixture f;
        // Sentinels at every file of the case; the pre file replays as no edit.
        const std::string sentinel = "<!-- sentinel -->";
        WriteTextFile(f.File(kPreLines), EmptyEditingData());
        for (const std::string& suffix : {kFinalLines, kPreSurfaces, kFinalSurfaces})
            WriteTextFile(f.File(suffix), sentinel + suffix);
        ASSERT_TRUE(f.Run(true)) << f.err;
        const auto automatic = f.meshes.depths;
        if (c.edits > 0)
            f.Edit(0, 2, f.PointsMM(0, 3, -8));
        if (c.edits > 1)
            f.Edit(2, 1, f.PointsMM(11, 5, 6));
        const std::string before = ReadTextFile(f.File(kPreLines));

        f.meshes.Clear();
        if (c.action == undo)
            f.Undo();
        else if (c.action == restart)
            f.driver.Reset();
        else
            f.driver.PreDeleteGraph();

        switch (c.expected)
        {
        case untouched:
            EXPECT_EQ(ReadTextFile(f.File(kPreLines)), before);
            if (c.action == undo)
            {
                EXPECT_EQ(f.meshes.depths, automatic); // nothing to undo
            }
            break;
        case deleted:
            EXPECT_TRUE(Contains(f.out, "GraphSeg::UndoEditGraphSeg(): deleting " +
                                            f.File(kPreLines)));
            EXPECT_EQ(FolderEntries(f.folder).size(), 3u);
            // The surfaces are the automatic ones again.
            EXPECT_EQ(f.meshes.depths, automatic);
            break;
        case oneLine:
            EXPECT_TRUE(Contains(f.out, "GraphSeg::UndoEditGraphSeg(): saving to " +
                                            f.File(kPreLines)));
            EXPECT_EQ(LinesIn(f.File(kPreLines)), 1);
            break;
        }
        for (const std::string& suffix : {kFinalLines, kPreSurfaces, kFinalSurfaces})
            EXPECT_EQ(ReadTextFile(f.File(suffix)), sentinel + suffix) << suffix;

        const size_t count = f.driver.Engine().preNudgePoints.size();
        f.Edit(1, 1, f.PointsMM(6, 2, 6));
        EXPECT_EQ(f.driver.Engine().preNudgePoints.size(), count + (c.editsAfter ? 1 : 0));
    }
}

TEST(GraphSegFiles, UndoneStepStartsAgainFromTheAutomaticResult)
{
    DriverFixture f;
    ASSERT_TRUE(f.Run(true));
    const auto automatic = f.meshes.depths;
    f.Edit(1, 2, f.PointsMM(6, 4, 12));
    EXPECT_NE(f.meshes.depths, automatic);
    f.Undo();
    ASSERT_TRUE(f.Run(true));
    EXPECT_EQ(f.meshes.depths, automatic);
    EXPECT_TRUE(f.driver.Engine().preNudgePoints.empty());
}

TEST(GraphSegFiles, FailedRunsReportNotDoneAndShowNothing)
{
    struct Case
    {
        const char* name;
        bool pre;
        std::string folder;      // empty: the fixture's folder
        bool noSearchCosts;      // the pre graph gets no costs: its search fails
        bool noImage;
    };
    const Case cases[] = {
        {"failed pre search", true, "", true, false},
        {"final step without a pre step", false, "", false, false},
        {"no result folder", true, "-", false, false},
        {"no image", true, "", false, true},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        DriverFixture f;
        if (c.folder == "-")
            f.folder.clear();
        if (c.noSearchCosts)
        {
            f.config.preSegmentation.costType = LCOSTTYPE_IN_REGION;
            f.driver.ChooseConfiguration(&f.config, "x.json");
        }
        if (c.noImage)
            f.image = nullptr;
        const std::string preLines = f.dir.Path("case" + kPreLines);
        WriteTextFile(preLines, EmptyEditingData());
        EXPECT_FALSE(f.Run(c.pre));
        EXPECT_TRUE(f.meshes.ids.empty());
        EXPECT_TRUE(Contains(f.err, "GraphSeg::GraphSegOCT(): ")) << f.err;
        EXPECT_TRUE(Contains(f.out, "total seg time="));

        // No editing, no saving, no file, no display after it.
        f.Edit(0, 1, f.PointsMM(0, 3, 4));
        f.Undo();
        EXPECT_FALSE(f.Save());
        Captured(f.out, f.err, [&] { f.driver.SetSurfaceSmoothingOption(1); });
        EXPECT_TRUE(f.meshes.ids.empty());
        EXPECT_EQ(FolderEntries(f.dir.Folder()), std::vector<std::string>({"case" + kPreLines}));
        EXPECT_EQ(ReadTextFile(preLines), EmptyEditingData());
    }
}

TEST(GraphSegFiles, FailedSaveKeepsTheStepOpen)
{
    DriverFixture f;
    // Results under a regular file cannot be written, not even by root.
    WriteTextFile(f.dir.Path("plain"), "x");
    f.folder = f.dir.Path("plain");
    ASSERT_TRUE(f.Run(true));
    f.Edit(1, 2, f.PointsMM(6, 4, 12));
    EXPECT_EQ(f.meshes.ids, std::vector<int>({0, 1, 2}));
    EXPECT_TRUE(Contains(f.err, "was not written")) << f.err;

    EXPECT_FALSE(f.Save());
    EXPECT_TRUE(Contains(f.err, "GraphSeg::SaveSegResult(): " + f.File(kPreSurfaces) +
                                    " was not written"))
        << f.err;
    // The graph is still there: edits and undo go on.
    f.Edit(0, 1, f.PointsMM(0, 3, -6));
    EXPECT_EQ(f.meshes.ids, std::vector<int>({0, 1, 2}));
    EXPECT_EQ(f.driver.Engine().preNudgePoints.size(), 2u);
    f.Undo();
    EXPECT_EQ(f.driver.Engine().preNudgePoints.size(), 1u);
    EXPECT_EQ(FolderEntries(f.dir.Folder()), std::vector<std::string>({"plain"}));

    // Once the folder can be written the same step saves.
    std::filesystem::remove(f.folder);
    std::filesystem::create_directory(f.folder);
    EXPECT_TRUE(f.Save()) << f.err;
    OCTLib::ISurfaces written;
    EXPECT_EQ(written.OpenXML(f.File(kPreSurfaces).c_str()), 0);
}

// A pipe that nobody reads in place of a step's surfaces file would block
// the window for good: the save fails at once and the step stays open.
TEST(GraphSegFiles, PipeInPlaceOfTheSurfacesFileFailsTheSaveAtOnce)
{
    DriverFixture f;
    for (bool pre : {true, false})
    {
        SCOPED_TRACE(pre ? "pre" : "final");
        ASSERT_TRUE(f.Run(pre)) << f.err;
        const std::string surfaces = f.File(pre ? kPreSurfaces : kFinalSurfaces);
        {
            const testsupport::StalledPipe pipe(surfaces, std::chrono::seconds(3),
                                               testsupport::StalledPipe::blocksWriters);
            ASSERT_TRUE(pipe.Made());
            const auto start = std::chrono::steady_clock::now();
            EXPECT_FALSE(f.Save());
            EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(1));
            EXPECT_TRUE(Contains(f.err, surfaces + " was not written")) << f.err;
        }
        // The step is still open: it saves once the pipe is gone.
        EXPECT_TRUE(f.Save()) << f.err;
        OCTLib::ISurfaces written;
        EXPECT_EQ(written.OpenXML(surfaces.c_str()), 0);
    }
}

// A failed save leaves the step's surfaces as they were: a smoothing chosen
// afterwards starts from the segmented surfaces, not from smoothed ones.
TEST(GraphSegFiles, FailedSaveLeavesTheSurfacesUnsmoothed)
{
    DriverFixture f;
    ASSERT_TRUE(f.Run(true));
    ASSERT_TRUE(f.Save());
    WriteTextFile(f.dir.Path("plain"), "x");
    f.folder = f.dir.Path("plain");
    for (bool pre : {true, false})
    {
        SCOPED_TRACE(pre ? "pre" : "final");
        ASSERT_TRUE(f.Run(pre));
        Captured(f.out, f.err, [&] { f.driver.SetSurfaceSmoothingOption(0); });
        const std::map<int, std::vector<int>> unsmoothed = f.meshes.depths;
        Captured(f.out, f.err, [&] { f.driver.SetSurfaceSmoothingOption(3); });
        ASSERT_NE(f.meshes.depths, unsmoothed);

        EXPECT_FALSE(f.Save());
        f.meshes.Clear();
        Captured(f.out, f.err, [&] { f.driver.SetSurfaceSmoothingOption(0); });
        EXPECT_EQ(f.meshes.depths, unsmoothed);
        Captured(f.out, f.err, [&] { f.driver.SetSurfaceSmoothingOption(3); });
    }
}

TEST(GraphSegFiles, UnreadableEditingDataIsKeptThroughAWholeCase)
{
    DriverFixture f;
    WriteTextFile(f.File(kPreLines), kDamaged);
    WriteTextFile(f.File(kFinalLines), kDamaged + "final");

    // Pre step: not replayed, not touched.
    ASSERT_TRUE(f.Run(true)) << f.err;
    EXPECT_TRUE(Contains(f.err, f.File(kPreLines) + " cannot be read")) << f.err;
    EXPECT_TRUE(f.driver.Engine().preNudgePoints.empty());
    EXPECT_EQ(ReadTextFile(f.File(kPreLines)), kDamaged);

    // The first edit keeps it under a new name and writes the edit.
    f.Edit(1, 2, f.PointsMM(6, 4, 12));
    const std::string keptPre = f.File(kPreLines) + ".unreadable";
    EXPECT_TRUE(Contains(f.err, "kept as " + keptPre)) << f.err;
    EXPECT_EQ(ReadTextFile(keptPre), kDamaged);
    EXPECT_EQ(LinesIn(f.File(kPreLines)), 1);
    // Undo of that edit removes only the new file.
    f.Undo();
    EXPECT_EQ(ReadTextFile(f.File(kPreLines)), "");
    EXPECT_EQ(ReadTextFile(keptPre), kDamaged);
    f.Edit(1, 2, f.PointsMM(6, 4, 12));
    ASSERT_TRUE(f.Save());

    // Final step: the pre edit is carried over although the final file
    // cannot be read, and the rewrite keeps the old file beside. The final
    // surfaces are those of a case whose final file is missing.
    DriverFixture missing;
    ASSERT_TRUE(missing.Run(true));
    missing.Edit(1, 2, missing.PointsMM(6, 4, 12));
    ASSERT_TRUE(missing.Save());
    ASSERT_TRUE(missing.Run(false));
    ASSERT_TRUE(f.Run(false)) << f.err;
    EXPECT_EQ(f.meshes.depths, missing.meshes.depths);
    EXPECT_EQ(f.driver.Engine().finalNudgePoints, missing.driver.Engine().finalNudgePoints);
    EXPECT_EQ(f.driver.Engine().finalNudgePoints.size(), 1u);
    const std::string keptFinal = f.File(kFinalLines) + ".unreadable";
    EXPECT_TRUE(Contains(f.err, "kept as " + keptFinal)) << f.err;
    EXPECT_EQ(ReadTextFile(keptFinal), kDamaged + "final");
    EXPECT_EQ(LinesIn(f.File(kFinalLines)), 1);

    // Edits and undos of the final step, down to none, leave both kept files.
    f.Edit(4, 1, f.PointsMM(4, 6, 4));
    f.Undo();
    f.Undo();
    // The carried pre edit undone is what the file still tells.
    LNudgeLines undone;
    ASSERT_EQ(undone.OpenXML(f.File(kFinalLines).c_str()), 0);
    EXPECT_EQ(undone.lineNum, 0);
    EXPECT_EQ(undone.undoneCarried.size(), 1u);
    EXPECT_EQ(ReadTextFile(keptFinal), kDamaged + "final");
    EXPECT_EQ(ReadTextFile(keptPre), kDamaged);
    ASSERT_TRUE(f.Save());
}

TEST(GraphSegFiles, UnreadableFileWithNoFreeNameIsNeverDeleted)
{
    DriverFixture f;
    WriteTextFile(f.File(kPreLines), kDamaged);
    WriteTextFile(f.File(kPreLines) + ".unreadable", "taken");
    for (int n = 2; n <= 1000; ++n)
        WriteTextFile(f.File(kPreLines) + ".unreadable-" + std::to_string(n), "taken");
    ASSERT_TRUE(f.Run(true));
    f.Edit(1, 2, f.PointsMM(6, 4, 12));
    EXPECT_TRUE(Contains(f.err, "not overwritten")) << f.err;
    f.Undo();
    EXPECT_FALSE(Contains(f.out, "deleting")) << f.out;
    EXPECT_EQ(ReadTextFile(f.File(kPreLines)), kDamaged);
}

namespace
{

// Every file of folder with its bytes.
std::vector<std::pair<std::string, std::string>> FolderBytes(const std::string& folder)
{
    std::vector<std::pair<std::string, std::string>> files;
    for (const std::string& name : FolderEntries(folder))
        files.emplace_back(name, ReadTextFile(folder + "/" + name));
    return files;
}

} // namespace

// Editing data of a scan of another size is refused as a whole: neither the
// history (also a final one whose edits were all undone, which a replay
// would refill with the pre edits), nor the display, nor a file changes.
TEST(GraphSegFiles, EditingDataOfAnotherScanSizeChangesNothing)
{
    for (bool pre : {true, false})
    {
        SCOPED_TRACE(pre ? "pre step" : "final step, its edits undone");
        DriverFixture f;
        ASSERT_TRUE(f.Run(true));
        f.Edit(1, 2, f.PointsMM(6, 4, 12));
        // The same edit, stated for a volume one column wider.
        std::string foreign = ReadTextFile(f.File(kPreLines));
        const size_t size = foreign.find("<x>64</x>");
        ASSERT_NE(size, std::string::npos);
        foreign.replace(size, 9, "<x>65</x>");
        const std::string path = f.dir.Path("foreign.xml");
        WriteTextFile(path, foreign);
        if (!pre)
        {
            ASSERT_TRUE(f.Run(false));
            ASSERT_EQ(f.driver.Engine().finalNudgePoints.size(), 1u); // the carried edit
            f.Undo();
            ASSERT_TRUE(f.driver.Engine().finalNudgePoints.empty());
        }
        const LOCTLayerSegVOQ& engine = f.driver.Engine();
        const std::vector<std::vector<OCTLib::I3DPoint>> prePoints(engine.preNudgePoints.begin(), engine.preNudgePoints.end());
        const std::vector<std::vector<OCTLib::I3DPoint>> finalPoints(engine.finalNudgePoints.begin(),
                                                                     engine.finalNudgePoints.end());
        const std::vector<int> finalSurfaces(engine.finalNudgeSurfaces.begin(), engine.finalNudgeSurfaces.end());
        const auto files = FolderBytes(f.folder);
        f.meshes.Clear();
        Captured(f.out, f.err, [&] { f.driver.LoadEditData(path); });
        EXPECT_TRUE(Contains(f.err, "another size")) << f.err;
        EXPECT_EQ(engine.preNudgePoints, prePoints);
        EXPECT_EQ(engine.finalNudgePoints, finalPoints);
        EXPECT_EQ(engine.finalNudgeSurfaces, finalSurfaces);
        EXPECT_TRUE(f.meshes.ids.empty());
        EXPECT_EQ(FolderBytes(f.folder), files);
    }
}
