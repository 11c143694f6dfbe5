/*
 * Tests the nudge line store. It covers filling the store with Create, and the two-way map between
 * surface-table and engine indices. It checks XML written by SaveXML against a reference file with
 * the date and time masked, then reads that file back. It also checks how OpenXML treats surface
 * names, missing or inconsistent counts, wrong roots, old versions, broken files and named pipes.
 * The helpers wrap each case's lines in a nudge_lines root after a shared scan header. A failed
 * read must leave earlier contents in place, and a failed write must leave the earlier file.
 */
#include <gtest/gtest.h>

#include <chrono>

#include <string>

#include <sys/stat.h>
#include <vector>

#include "layerseg/LNudgeLines.h"
#include "octlib/ISurfaces.h"
#include "tests/support/StalledPipe.h"
#include "tests/support/XMLFileFixture.h"

using OCTLib::I3DPoint;
using OCTLib::I3DPointf;
using testsupport::MaskDateTime;
using testsupport::ReadTextFile;
using testsupport::ScanHeaderXML;
using testsupport::TempDir;
using testsupport::WriteTextFile;

namespace
{

// Three lines: ILM with two points, OB_RPE with one, REF without points.
void FillThreeLines(LNudgeLines& lines)
{
    // Later tests compare against these values: strengths 1, 0, 2, and a modification date of "old
    // date", which a save replaces and a failed read keeps.
    lines.Create(3, {ISURFACELABEL_ILM, ISURFACELABEL_OB_RPE, ISURFACELABEL_REF},
                 {ISURFACENAME_ILM, ISURFACENAME_OB_RPE, ISURFACENAME_REF}, {"NA", "NA", "b&w"},
                 {1, 0, 2}, {{{100, 250, 64}, {140, 262, 64}}, {{300, 700, 64}}, {}}, "4.0.0",
                 "Lamivex", "5.0.0", "2026-12-01", "Configuration-Default.json", "A. Author",
                 "Eye Lab", "a comment", "old date", "old time", "reader", false,
                 IMANUFACTURER_NIFTI, I3DPoint{512, 1024, 128},
                 I3DPointf{0.011719f, 0.001955f, 0.047244f}, ILATERALITY_OD,
                 ISCANCENTERTYPE_MACULA);
}

// Passing an empty version string is how the "missing version" case builds a file whose version
// reads back as NA.
std::string NudgeFile(const std::string& body,
                      const std::string& version = "<version>4.0.0</version>")
{
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<nudge_lines>" +
           ScanHeaderXML(version) + body + "</nudge_lines>\n";
}

// The rest argument holds what follows the surface inside one line: strength, point_num and point
// elements.
std::string Line(const std::string& surface, const std::string& rest)
{
    return "<nudge_line>" + surface + rest + "</nudge_line>";
}

// The label is always 0, so every label the tests expect comes from the name text alone.
std::string Named(const std::string& name)
{
    return "<surface><label>0</label><name>" + name + "</name><instance>NA</instance></surface>";
}

} // namespace

TEST(NudgeLines, EngineAndTableIndicesMapBothWays)
{
    for (int table = 0; table < ISURFACE_TABLE_SIZE; ++table)
    {
        // The engine map: table 5 to 10 gives 0 to 5, table 14 to 19 gives 6 to 11, and every
        // other table index gives -1. For example, 14 gives 6 and 19 gives 11.
        const int expected = (table >= 5 && table <= 10) ? table - 5
                             : (table >= 14 && table <= 19) ? table - 8
                                                            : -1;
        EXPECT_EQ(LEngineSurfaceIndex(table), expected) << table;
    }
    // The inverse is not the exact reverse at its last entry: engine 12 gives table 24, yet
    // LEngineSurfaceIndex(24) gives -1.
    const int tables[] = {5, 6, 7, 8, 9, 10, 14, 15, 16, 17, 18, 19, 24};
    for (int g = 0; g < 13; ++g)
        EXPECT_EQ(LTableSurfaceIndex(g), tables[g]) << g;
    // Engine indices outside 0 to 12 give -1.
    EXPECT_EQ(LTableSurfaceIndex(-1), -1);
    EXPECT_EQ(LTableSurfaceIndex(13), -1);
}

TEST(NudgeLines, CreateDerivesEngineIndicesAndDeleteKeepsTheHeader)
{
    LNudgeLines lines;
    EXPECT_FALSE(lines.isCreated);
    // The name and legacy-number tables are filled before Create, while isCreated is still false.
    EXPECT_EQ(lines.nameTexts[24], "Reference surface for OCT flattening (REF)");
    EXPECT_EQ(lines.legacyNumbers[19], "9");
    FillThreeLines(lines);
    EXPECT_TRUE(lines.isCreated);
    // Create derives engine indices from the labels through the map: ILM gives 0, OB_RPE gives 11,
    // and REF gives -1.
    EXPECT_EQ(lines.surfaceIndices, (std::deque<int>{0, 11, -1}));
    lines.Delete();
    EXPECT_FALSE(lines.isCreated);
    // Delete clears the per-line lists but keeps header fields such as executableName.
    EXPECT_TRUE(lines.labels.empty() && lines.linePoints.empty() && lines.surfaceIndices.empty());
    EXPECT_EQ(lines.executableName, "Lamivex");
}

TEST(NudgeLines, WriterMatchesGoldenFile)
{
    LNudgeLines lines;
    FillThreeLines(lines);
    TempDir folder;
    ASSERT_EQ(lines.SaveXML(folder.Path("n.xml").c_str()), 0);
    // The date and time are masked because SaveXML writes the current modification date, as the
    // round trip's check of modificationDate shows.
    EXPECT_EQ(MaskDateTime(ReadTextFile(folder.Path("n.xml"))),
              ReadTextFile(testsupport::TestDataFile("NudgeLinesXML-golden.xml")));
}

TEST(NudgeLines, RoundTripKeepsEveryField)
{
    testsupport::CommaLocale comma; // numbers must not follow the process locale
    LNudgeLines lines;
    FillThreeLines(lines);
    TempDir folder;
    ASSERT_EQ(lines.SaveXML(folder.Path("n.xml").c_str()), 0);
    LNudgeLines back;
    ASSERT_EQ(back.OpenXML(folder.Path("n.xml").c_str()), 0);
    EXPECT_TRUE(back.isCreated);
    EXPECT_EQ(back.lineNum, 3);
    EXPECT_EQ(back.labels, lines.labels);
    EXPECT_EQ(back.names, lines.names);
    EXPECT_EQ(back.instances, lines.instances);
    EXPECT_EQ(back.surfaceIndices, (std::deque<int>{0, 11, -1}));
    EXPECT_EQ(back.strengths, lines.strengths);
    EXPECT_EQ(back.linePoints, lines.linePoints);
    EXPECT_EQ(back.version, "4.0.0");
    EXPECT_EQ(back.executableName, "Lamivex");
    EXPECT_EQ(back.executableVersion, "5.0.0");
    EXPECT_EQ(back.executableDate, "2026-12-01");
    EXPECT_EQ(back.configuration, "Configuration-Default.json");
    EXPECT_EQ(back.authors, "A. Author");
    EXPECT_EQ(back.institute, "Eye Lab");
    EXPECT_EQ(back.comment, "a comment");
    // A save replaces the modification date, while the modifier is kept as given.
    EXPECT_NE(back.modificationDate, "old date");
    EXPECT_EQ(back.modifier, "reader");
    EXPECT_FALSE(back.approval);
    EXPECT_EQ(back.manufacturer, IMANUFACTURER_NIFTI);
    EXPECT_EQ(back.scanSize, (I3DPoint{512, 1024, 128}));
    // Voxel sizes pass through text, so they are compared within float tolerance rather than
    // exactly.
    EXPECT_FLOAT_EQ(back.voxelSize.x, 0.011719f);
    EXPECT_FLOAT_EQ(back.voxelSize.y, 0.001955f);
    EXPECT_FLOAT_EQ(back.voxelSize.z, 0.047244f);
    EXPECT_EQ(back.laterality, ILATERALITY_OD);
    EXPECT_EQ(back.centerType, ISCANCENTERTYPE_MACULA);

    // Lists shorter than lineNum: only the lines they hold are written.
    lines.lineNum = 7;
    lines.strengths.pop_back();
    ASSERT_EQ(lines.SaveXML(folder.Path("n.xml").c_str()), 0);
    ASSERT_EQ(back.OpenXML(folder.Path("n.xml").c_str()), 0);
    // Strengths now hold 2 entries while the other lists hold 3, and 2 lines come back rather than
    // 7 or 3.
    EXPECT_EQ(back.lineNum, 2);
}

TEST(NudgeLines, SurfaceNamesGiveLabelAndEngineIndex)
{
    // Each case gives one surface element, the index expected as both label and name, the engine
    // index, and the exact warning text the reader prints.
    const struct
    {
        std::string surface;
        int index;
        int engine;
        std::string warning;
    } cases[] = {
        {Named("ILM (ILM)"), 5, 0, ""},
        {Named("ILM"), 5, 0, ""},
        {Named("ilm"), 5, 0, ""},
        {Named("1"), 5, 0, ""},
        {Named("Outer boundary of RPE (OB_RPE)"), 19, 11, ""},
        {Named("Boundary of myoid and ellipsoid of inner segments (BMEIS)"), 14, 6, ""},
        {Named("Reference surface for OCT flattening (REF)"), 24, -1, ""},
        {Named("Bruchs membrane (BM)"), 20, -1, ""},
        {Named("RPE"), 0, -1, "Warning: Unknown surface name = 'RPE'\n"},
        {"<surface><label>10</label></surface>", 0, -1, ""},
        {Named(""), 0, -1, ""},
        {"", 0, -1, ""},
    };
    // The surface may be named by its full table text, its abbreviation, in any letter case, or by
    // its legacy number, as with "1" for ILM. BM and REF get table indices but no engine index. An
    // unknown name prints a warning and reads as 0. A missing or empty name reads as 0 without a
    // warning.
    for (const auto& c : cases)
    {
        LNudgeLines lines;
        std::string printed;
        ASSERT_EQ(testsupport::OpenXMLText(lines, NudgeFile("<nudge_line_num>1</nudge_line_num>" +
                                             Line(c.surface, "<strength>2</strength>")),
                           &printed),
                  0)
            << c.surface;
        ASSERT_EQ(lines.lineNum, 1) << c.surface;
        EXPECT_EQ(int(lines.labels[0]), c.index) << c.surface;
        EXPECT_EQ(int(lines.names[0]), c.index) << c.surface;
        EXPECT_EQ(lines.surfaceIndices, std::deque<int>{c.engine}) << c.surface;
        // The instance reads as "NA" even when the surface element has none.
        EXPECT_EQ(lines.instances[0], "NA") << c.surface;
        EXPECT_EQ(lines.strengths[0], 2) << c.surface;
        EXPECT_EQ(printed, c.warning) << c.surface;
    }
}

// Shows how gaps and mismatches are filled in. A missing or empty strength or coordinate reads as
// -1. point_num sets the most points read: 0 reads none even when points follow, and extra points
// are dropped. A large point_num with fewer points keeps those present. Numbers outside int are
// clamped, and the leading digits of "+12abc" give 12. A count of 0, or no count at all, reads no
// lines. A count above the lines present keeps only those present; a count below them drops the
// rest.
TEST(NudgeLines, MissingValuesAndCountsAgainstElements)
{
    const std::string ilm = Named("ILM");
    const struct
    {
        const char* name;
        std::string body;
        std::deque<int> strengths;
        std::deque<std::vector<I3DPoint>> points;
    } cases[] = {
        {"missing strength", "<nudge_line_num>1</nudge_line_num>" + Line(ilm, ""), {-1}, {{}}},
        {"strength without text",
         "<nudge_line_num>1</nudge_line_num>" + Line(ilm, "<strength/>"), {-1}, {{}}},
        {"point without y",
         "<nudge_line_num>1</nudge_line_num>" +
             Line(ilm, "<strength>0</strength><point_num>1</point_num>"
                       "<point><x>5</x><z>7</z></point>"),
         {0}, {{{5, -1, 7}}}},
        {"coordinate without text",
         "<nudge_line_num>1</nudge_line_num>" +
             Line(ilm, "<point_num>1</point_num><point><x/><y>3</y><z>-9</z></point>"),
         {-1}, {{{-1, 3, -9}}}},
        {"point_num 0 with points",
         "<nudge_line_num>1</nudge_line_num>" +
             Line(ilm, "<point_num>0</point_num><point><x>1</x><y>2</y><z>3</z></point>"),
         {-1}, {{}}},
        {"fewer points than point_num",
         "<nudge_line_num>1</nudge_line_num>" +
             Line(ilm, "<point_num>1000000</point_num><point><x>1</x><y>2</y><z>3</z></point>"),
         {-1}, {{{1, 2, 3}}}},
        {"more points than point_num",
         "<nudge_line_num>1</nudge_line_num>" +
             Line(ilm, "<point_num>1</point_num><point><x>1</x><y>2</y><z>3</z></point>"
                       "<point><x>4</x><y>5</y><z>6</z></point>"),
         {-1}, {{{1, 2, 3}}}},
        {"points outside any scan are kept",
         "<nudge_line_num>1</nudge_line_num>" +
             Line(ilm, "<point_num>1</point_num><point><x>-2147483648</x>"
                       "<y>99999999999999</y><z>+12abc</z></point>"),
         {-1}, {{{-2147483647 - 1, 2147483647, 12}}}},
        {"nudge_line_num 0", "<nudge_line_num>0</nudge_line_num>" + Line(ilm, ""), {}, {}},
        {"missing nudge_line_num", Line(ilm, ""), {}, {}},
        {"no nudge_line", "<nudge_line_num>3</nudge_line_num>", {}, {}},
        {"fewer lines than the count",
         "<nudge_line_num>5</nudge_line_num>" + Line(ilm, "<strength>1</strength>") +
             Line(ilm, "<strength>2</strength>"),
         {1, 2}, {{}, {}}},
        {"more lines than the count",
         "<nudge_line_num>1</nudge_line_num>" + Line(ilm, "<strength>1</strength>") +
             Line(ilm, "<strength>2</strength>"),
         {1}, {{}}},
    };
    // Every case returns 0 and counts as created, with labels and engine indices as long as the
    // strengths.
    for (const auto& c : cases)
    {
        LNudgeLines lines;
        ASSERT_EQ(testsupport::OpenXMLText(lines, NudgeFile(c.body)), 0) << c.name;
        EXPECT_TRUE(lines.isCreated) << c.name;
        EXPECT_EQ(lines.lineNum, int(c.strengths.size())) << c.name;
        EXPECT_EQ(lines.strengths, c.strengths) << c.name;
        EXPECT_EQ(lines.linePoints, c.points) << c.name;
        EXPECT_EQ(lines.labels.size(), c.strengths.size()) << c.name;
        EXPECT_EQ(lines.surfaceIndices.size(), c.strengths.size()) << c.name;
    }
}

// A wrong root returns -2, and so does a negative line count or a negative or huge point count;
// each prints its message. An older or missing version returns -3. A truncated, non-XML or empty
// file returns -1 and prints nothing.
TEST(NudgeLines, RootsVersionsAndHostileFilesLeaveTheObjectUnchanged)
{
    const std::string valid = NudgeFile("<nudge_line_num>1</nudge_line_num>" +
                                        Line(Named("ILM"), "<strength>1</strength>"));
    const struct
    {
        const char* name;
        std::string file;
        int status;
        const char* message;
        const char* version;
    } cases[] = {
        {"surfaces root", "<surfaces>" + ScanHeaderXML() + "</surfaces>", -2,
         "Error: No splines tag\n", "4.0.0"},
        {"older", NudgeFile("", "<version>3.9.9</version>"), -3, "Error: XML version < 4.0.0\n",
         "3.9.9"},
        {"missing version", NudgeFile("", ""), -3, "Error: XML version < 4.0.0\n", "NA"},
        {"negative line count", NudgeFile("<nudge_line_num>-1</nudge_line_num>"), -2,
         "Error: Unsupported nudge line count\n", "4.0.0"},
        {"negative point count",
         NudgeFile("<nudge_line_num>1</nudge_line_num>" +
                   Line(Named("ILM"), "<point_num>-5</point_num>")),
         -2, "Error: Unsupported point count\n", "4.0.0"},
        {"huge point count",
         NudgeFile("<nudge_line_num>1</nudge_line_num>" +
                   Line(Named("ILM"), "<point_num>2147483647</point_num>")),
         -2, "Error: Unsupported point count\n", "4.0.0"},
        {"truncated", valid.substr(0, valid.size() - 30), -1, "", "4.0.0"},
        {"binary", std::string("\x89PNG\r\n\x1a\n\x00\x00\x00\rIHDR", 16), -1, "", "4.0.0"},
        {"empty", "", -1, "", "4.0.0"},
    };
    for (const auto& c : cases)
    {
        LNudgeLines lines;
        // The store is filled first, so any change made by a failed read would show in the line
        // count, strengths, executable name or date.
        FillThreeLines(lines);
        std::string printed;
        EXPECT_EQ(testsupport::OpenXMLText(lines, c.file, &printed), c.status) << c.name;
        EXPECT_EQ(printed, c.message) << c.name;
        // The one field a failed read changes is the version: the refused cases set it to the
        // version they found, 3.9.9, or NA when there was none.
        EXPECT_EQ(lines.version, c.version) << c.name;
        EXPECT_TRUE(lines.isCreated) << c.name;
        EXPECT_EQ(lines.lineNum, 3) << c.name;
        EXPECT_EQ(lines.strengths, (std::deque<int>{1, 0, 2})) << c.name;
        EXPECT_EQ(lines.executableName, "Lamivex") << c.name;
        EXPECT_EQ(lines.modificationDate, "old date") << c.name;
    }
}

TEST(NudgeLines, FailedWritesReturnMinusOneAndKeepTheEarlierFile)
{
    LNudgeLines lines;
    FillThreeLines(lines);
    TempDir folder;
    WriteTextFile(folder.Path("old.xml"), "earlier file");
    // Stderr is captured because each failed save prints the path, then ": ", then the system's
    // error text.
    testing::internal::CaptureStderr();
    EXPECT_EQ(lines.SaveXML(folder.Path("none/n.xml").c_str()), -1);
    EXPECT_EQ(lines.SaveXML("/dev/full"), -1);
    {
        testsupport::FileSizeLimit limit(1024);
        // The file size limit applies only inside this block, so the save of the full file over
        // old.xml fails partway.
        EXPECT_EQ(lines.SaveXML(folder.Path("old.xml").c_str()), -1);
    }
    const std::string printed = testing::internal::GetCapturedStderr();
    EXPECT_NE(printed.find(folder.Path("none/n.xml") + ": No such file or directory\n"),
              std::string::npos)
        << printed;
    EXPECT_NE(printed.find("/dev/full: No space left on device\n"), std::string::npos) << printed;
    EXPECT_NE(printed.find(folder.Path("old.xml") + ": File too large\n"), std::string::npos)
        << printed;
    EXPECT_EQ(ReadTextFile(folder.Path("old.xml")), "earlier file");
    // After the three failures old.xml keeps its text and is still the only entry in the folder.
    EXPECT_EQ(testsupport::FolderEntries(folder.Folder()), std::vector<std::string>{"old.xml"});
    EXPECT_EQ(lines.lineNum, 3);

    // A folder without write rights, though the file itself may be written.
    TempDir errors;
    // The file itself is made writable, yet the save fails with Permission denied: it needs write
    // rights on the folder, not only on the file.
    chmod(folder.Path("old.xml").c_str(), 0666);
    EXPECT_EQ(testsupport::RunWithoutWriteRights(
                  folder.Folder(), errors.Path("stderr"),
                  [&] { return lines.SaveXML(folder.Path("old.xml").c_str()); }),
              -1);
    EXPECT_EQ(ReadTextFile(errors.Path("stderr")), folder.Path("old.xml") + ": Permission denied\n");
    EXPECT_EQ(ReadTextFile(folder.Path("old.xml")), "earlier file");

    // And a write that succeeds replaces it.
    ASSERT_EQ(lines.SaveXML(folder.Path("old.xml").c_str()), 0);
    EXPECT_NE(ReadTextFile(folder.Path("old.xml")).find("<nudge_line_num>3</nudge_line_num>"),
              std::string::npos);
}

TEST(NudgeLines, EveryTableNameReadsBackToItsIndex)
{
    // This unfilled store only supplies the name table.
    LNudgeLines table;
    // The count 25 is written as a literal; the assert on lineNum fails if the table size differs
    // from it.
    std::string body = "<nudge_line_num>25</nudge_line_num>";
    for (int i = 0; i < ISURFACE_TABLE_SIZE; ++i)
        body += Line(Named(table.nameTexts[i]), "<strength>" + std::to_string(i) + "</strength>");
    LNudgeLines lines;
    std::string printed;
    // No name in the table may print a warning.
    ASSERT_EQ(testsupport::OpenXMLText(lines, NudgeFile(body), &printed), 0);
    EXPECT_EQ(printed, "");
    ASSERT_EQ(lines.lineNum, ISURFACE_TABLE_SIZE);
    for (int i = 0; i < ISURFACE_TABLE_SIZE; ++i)
    {
        EXPECT_EQ(int(lines.labels[i]), i);
        EXPECT_EQ(int(lines.names[i]), i);
        EXPECT_EQ(lines.surfaceIndices[i], LEngineSurfaceIndex(i)) << i;
        EXPECT_EQ(lines.strengths[i], i);
    }
}

// Editing data and surfaces files are read through one opener: a named pipe
// in place of either (the case's own editing data at the start of a run, a
// chosen file) is refused at once instead of blocking until a writer comes.
TEST(XMLFiles, PipesAreRefusedWithoutBlocking)
{
    TempDir folder;
    // The pipe stands at the path of a case's editing data file and has no writer, so an ordinary
    // open for reading would wait.
    testsupport::StalledPipe pipe(folder.Path("case_NudgeLines.xml"));
    ASSERT_TRUE(pipe.Made());
    const auto start = std::chrono::steady_clock::now();
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    LNudgeLines lines;
    OCTLib::ISurfaces surfaces;
    EXPECT_NE(lines.OpenXML(pipe.Path().c_str()), 0);
    EXPECT_NE(surfaces.OpenXML(pipe.Path().c_str()), 0);
    // The captured output is discarded; it is taken only to keep the readers' messages out of the
    // test log.
    testing::internal::GetCapturedStdout();
    testing::internal::GetCapturedStderr();
    // One second covers both opens, so either reader blocking on the pipe fails the test.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(1));
}
