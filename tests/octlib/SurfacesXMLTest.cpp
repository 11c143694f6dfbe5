/*
 * Tests how ISurfaces reads and writes its XML form: SaveXML writes a set to a file, and OpenXML
 * reads one back, either from a path or from text through the OpenXMLText support helper. Most
 * tests start from FillSmallSet, a known two-surface set over 3 x 2 columns. SurfacesFile, Surface
 * and Counts assemble file texts piece by piece, so each case can leave out or corrupt a single
 * element. DocumentFormOf rebuilds the expected output with tinyxml2, which pins the writer's
 * layout. The cases cover round trips, header text matching, sorting by label, counts checked
 * against the file's size, refused files that must leave the set unchanged, and the stderr
 * messages for failed reads and writes.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include <tinyxml2.h>
#include <sys/stat.h>
#include <unistd.h>

#include "octlib/ISurfaces.h"
#include "tests/support/XMLFileFixture.h"

using OCTLib::I3DPoint;
using OCTLib::I3DPointf;
using OCTLib::ISurfaces;
using testsupport::MaskDateTime;
using testsupport::ReadTextFile;
using testsupport::ScanHeaderXML;
using testsupport::TempDir;
using testsupport::WriteTextFile;

namespace
{

// Two surfaces over 3 x 2 columns with distinct depths and one undefined column.
void FillSmallSet(ISurfaces& set)
{
    const ISURFACELABEL labels[] = {ISURFACELABEL_ILM, ISURFACELABEL_OB_RPE};
    const ISURFACENAME names[] = {ISURFACENAME_ILM, ISURFACENAME_OB_RPE};
    // The second instance contains XML special characters, so the writer must escape them and the
    // reader must turn them back into the same text.
    const std::string instances[] = {"NA", "second <&> pass"};
    // Builds a set of 3 columns by 2 B-scans by 2 surfaces. The "old date" and "old time" stamps
    // are replaced by SaveXML with the time of writing. The voxel z value has more than six
    // decimals, so it reads back as 0.123457.
    set.Create(3, 2, 2, labels, names, instances, "4.0.0", "Lamivex", "5.0.0", "2026-12-01",
               "Configuration-Default.json", "A. Author", "Eye Lab", "a comment", "old date",
               "old time", "reader", true, IMANUFACTURER_HEIDELBERG, I3DPoint{3, 496, 2},
               I3DPointf{0.0117f, 0.0039f, 0.1234567f}, ILATERALITY_OS,
               ISCANCENTERTYPE_ONH);
    // Points are stored surface by surface, then B-scan by B-scan, then column, at index (s * 2 +
    // z) * 3 + x, for 12 in all. Index 4 (surface 0, z 1, x 1) is -1, and index 3 holds 100 + 21 =
    // 121, a value later tests use to detect an unchanged set.
    for (int i = 0; i < 12; ++i)
        set.points[i].y = (i == 4) ? -1 : 100 + 7 * i;
    // Column flags are laid out as z * X + x, so this flags x 2 of B-scan 1 at flag index 5 of 6.
    set.undefinedRegion[1 * 3 + 2] = true;
}

// A surfaces file with the given header version and body after the header.
std::string SurfacesFile(const std::string& body,
                         const std::string& version = "<version>4.0.0</version>",
                         const std::string& scan = "")
{
    // The version argument is a whole element text. This lets a case pass a malformed version, an
    // empty element, or nothing at all.
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<surfaces>" + ScanHeaderXML(version, scan) +
           body + "</surfaces>\n";
}

// The label element is always 0. The tests below show the label index comes from the name instead.
// Name and instance are whole element texts, so "" leaves the element out, and each inner vector
// becomes one bscan of y elements.
std::string Surface(const std::string& name, const std::string& instance,
                    const std::vector<std::vector<int>>& bscans)
{
    std::string text = "<surface><label>0</label>" + name + instance;
    for (const auto& bscan : bscans)
    {
        text += "<bscan>";
        for (int y : bscan)
            text += "<y>" + std::to_string(y) + "</y>";
        text += "</bscan>";
    }
    return text + "</surface>";
}

// Values are written as given, so negative or oversized counts reach the reader unchanged.
std::string Counts(int x, int z, int num)
{
    return "<surface_size><x>" + std::to_string(x) + "</x><z>" + std::to_string(z) +
           "</z></surface_size><surface_num>" + std::to_string(num) + "</surface_num>";
}

// The same file built as a document with the XML library and saved.
std::string DocumentFormOf(const ISurfaces& set, const std::string& date, const std::string& time)
{
    // Entity processing is on, so the "<&>" instance is escaped on printing exactly as the writer
    // must escape it. The element order below mirrors the writer's. Date and time are parameters
    // so the result can match a file whose stamp was masked.
    tinyxml2::XMLDocument doc(true, tinyxml2::PRESERVE_WHITESPACE);
    doc.InsertEndChild(doc.NewDeclaration());
    auto* root = doc.NewElement("surfaces");
    doc.InsertEndChild(root);
    // A null text gives an element with no text. If it also gets no children, the printer closes
    // it on itself, as in "<undefined_region/>".
    auto add = [&](tinyxml2::XMLElement* parent, const char* name, const char* text) {
        auto* e = doc.NewElement(name);
        if (text)
            e->SetText(text);
        parent->InsertEndChild(e);
        return e;
    };
    add(root, "version", set.version.c_str());
    auto* exe = add(root, "executable", nullptr);
    for (auto [n, v] : {std::pair{"name", &set.executableName}, {"version", &set.executableVersion},
                        {"date", &set.executableDate}, {"configuration", &set.configuration},
                        {"authors", &set.authors}, {"institute", &set.institute},
                        {"comment", &set.comment}})
        add(exe, n, v->c_str());
    auto* mod = add(root, "modification", nullptr);
    add(mod, "date", date.c_str());
    add(mod, "time", time.c_str());
    add(mod, "modifier", set.modifier.c_str());
    // Approval is written as a single Y or N.
    add(mod, "approval", set.approval ? "Y" : "N");
    auto* scan = add(root, "scan_characteristics", nullptr);
    add(scan, "manufacturer", IManufacturerText(set.manufacturer));
    auto* size = add(scan, "size", nullptr);
    add(size, "unit", "voxel");
    add(size, "x", std::to_string(set.scanSize.x).c_str());
    add(size, "y", std::to_string(set.scanSize.y).c_str());
    add(size, "z", std::to_string(set.scanSize.z).c_str());
    auto* voxel = add(scan, "voxel_size", nullptr);
    add(voxel, "unit", "mm");
    char number[64];
    for (auto [n, v] : {std::pair{"x", set.voxelSize.x}, {"y", set.voxelSize.y}, {"z", set.voxelSize.z}})
    {
        // "%f" prints six decimals, so 0.0117 becomes 0.011700 and 0.1234567 becomes 0.123457. The
        // writer's numbers must match this form.
        std::snprintf(number, sizeof number, "%f", v);
        add(voxel, n, number);
    }
    add(scan, "laterality", ILateralityText(set.laterality));
    add(scan, "center_type", IScanCenterTypeText(set.centerType));
    add(root, "unit", "voxel");
    auto* ss = add(root, "surface_size", nullptr);
    add(ss, "x", std::to_string(set.surfaceSizeX).c_str());
    add(ss, "z", std::to_string(set.surfaceSizeZ).c_str());
    add(root, "surface_num", std::to_string(set.surfaceNum).c_str());
    for (int s = 0; s < set.surfaceNum; ++s)
    {
        auto* surface = add(root, "surface", nullptr);
        // labelTexts is indexed by the surface's label enumeration. The reference surface
        // therefore writes the label "NA".
        add(surface, "label", set.labelTexts[set.labels[s]].c_str());
        add(surface, "name", set.nameTexts[set.names[s]].c_str());
        add(surface, "instance", set.instances[s].c_str());
        for (int z = 0; z < set.surfaceSizeZ; ++z)
        {
            auto* bscan = add(surface, "bscan", nullptr);
            for (int x = 0; x < set.surfaceSizeX; ++x)
                add(bscan, "y",
                    std::to_string(set.points[(s * set.surfaceSizeZ + z) * set.surfaceSizeX + x].y)
                        .c_str());
        }
    }
    // The element is written even when no column is flagged. It holds one ascan per flagged
    // column, in z-then-x order.
    auto* undefined = add(root, "undefined_region", nullptr);
    for (int z = 0; z < set.surfaceSizeZ; ++z)
        for (int x = 0; x < set.surfaceSizeX; ++x)
            if (set.undefinedRegion[z * set.surfaceSizeX + x])
            {
                auto* ascan = add(undefined, "ascan", nullptr);
                add(ascan, "x", std::to_string(x).c_str());
                add(ascan, "z", std::to_string(z).c_str());
            }
    tinyxml2::XMLPrinter printer;
    doc.Print(&printer);
    return printer.CStr();
}

} // namespace

// The writer's output, with its date and time masked, must equal both the golden file and the
// tinyxml2 form. The folder must then hold only s.xml, so a successful save leaves no other file
// behind.
TEST(SurfacesXML, WriterMatchesGoldenFileAndTheLibrarysDocumentForm)
{
    ISurfaces set;
    FillSmallSet(set);
    TempDir folder;
    ASSERT_EQ(set.SaveXML(folder.Path("s.xml").c_str()), 0);
    const std::string written = ReadTextFile(folder.Path("s.xml"));
    EXPECT_EQ(MaskDateTime(written), ReadTextFile(testsupport::TestDataFile("SurfacesXML-golden.xml")));
    // MaskDateTime is expected to replace the stamp with these placeholder texts.
    EXPECT_EQ(MaskDateTime(written), DocumentFormOf(set, "MM/DD/YYYY", "HH:MM:SS"));
    EXPECT_EQ(testsupport::FolderEntries(folder.Folder()), std::vector<std::string>{"s.xml"});
}

TEST(SurfacesXML, WriterStampsTheLocalDateAndTimeOfWriting)
{
    ISurfaces set;
    FillSmallSet(set);
    TempDir folder;
    // The date is read before writing and formatted as two-digit month, two-digit day and
    // four-digit year. It must appear in a date element, and the date given to Create must not.
    const std::time_t before = std::time(nullptr);
    ASSERT_EQ(set.SaveXML(folder.Path("s.xml").c_str()), 0);
    std::tm local{};
    localtime_r(&before, &local);
    char date[64];
    std::snprintf(date, sizeof date, "%02d/%02d/%04d", local.tm_mon + 1, local.tm_mday,
                  local.tm_year + 1900);
    const std::string written = ReadTextFile(folder.Path("s.xml"));
    EXPECT_NE(written.find(std::string("<date>") + date + "</date>"), std::string::npos);
    EXPECT_EQ(written.find("old date"), std::string::npos);

    // No flagged column: the element is still written, empty.
    set.undefinedRegion[5] = false;
    ASSERT_EQ(set.SaveXML(folder.Path("s.xml").c_str()), 0);
    const std::string empty = ReadTextFile(folder.Path("s.xml"));
    // The empty element is printed closed on itself, with four-space indentation, right after the
    // last surface and before the root closes.
    EXPECT_NE(empty.find("    </surface>\n    <undefined_region/>\n</surfaces>\n"), std::string::npos);
}

TEST(SurfacesXML, RoundTripKeepsEveryField)
{
    ISurfaces set;
    FillSmallSet(set);
    TempDir folder;
    ASSERT_EQ(set.SaveXML(folder.Path("s.xml").c_str()), 0);
    ISurfaces back;
    ASSERT_EQ(back.OpenXML(folder.Path("s.xml").c_str()), 0);
    ASSERT_TRUE(back.isAllocated);
    EXPECT_EQ(back.surfaceSizeX, 3);
    EXPECT_EQ(back.surfaceSizeZ, 2);
    ASSERT_EQ(back.surfaceNum, 2);
    for (int i = 0; i < 12; ++i)
    {
        EXPECT_EQ(back.points[i], set.points[i]) << i;
        // x and z are not stored in the file. The reader derives them from the depth's position: i
        // % 3 is the column and (i / 3) % 2 the B-scan.
        EXPECT_EQ(back.points[i].x, i % 3);
        EXPECT_EQ(back.points[i].z, (i / 3) % 2);
    }
    for (int s = 0; s < 2; ++s)
    {
        EXPECT_EQ(back.labels[s], set.labels[s]);
        EXPECT_EQ(back.names[s], set.names[s]);
        EXPECT_EQ(back.instances[s], set.instances[s]);
    }
    // Only flag 5, set by FillSmallSet, comes back set.
    for (int c = 0; c < 6; ++c)
        EXPECT_EQ(back.undefinedRegion[c], c == 5) << c;
    EXPECT_EQ(back.version, "4.0.0");
    EXPECT_EQ(back.executableName, "Lamivex");
    EXPECT_EQ(back.executableVersion, "5.0.0");
    EXPECT_EQ(back.executableDate, "2026-12-01");
    EXPECT_EQ(back.configuration, "Configuration-Default.json");
    EXPECT_EQ(back.authors, "A. Author");
    EXPECT_EQ(back.institute, "Eye Lab");
    EXPECT_EQ(back.comment, "a comment");
    EXPECT_EQ(back.modifier, "reader");
    // The reader keeps the stamp the writer put in, so the date is not "old date" and the time has
    // eight characters, as in HH:MM:SS.
    EXPECT_NE(back.modificationDate, "old date");
    EXPECT_EQ(back.modificationTime.size(), 8u);
    EXPECT_TRUE(back.approval);
    EXPECT_EQ(back.manufacturer, IMANUFACTURER_HEIDELBERG);
    EXPECT_EQ(back.scanSize, (I3DPoint{3, 496, 2}));
    EXPECT_FLOAT_EQ(back.voxelSize.x, 0.011700f);
    EXPECT_FLOAT_EQ(back.voxelSize.y, 0.003900f);
    EXPECT_FLOAT_EQ(back.voxelSize.z, 0.123457f); // "%f" keeps six decimals
    EXPECT_EQ(back.laterality, ILATERALITY_OS);
    EXPECT_EQ(back.centerType, ISCANCENTERTYPE_ONH);
}

// CommaLocale switches the process to a locale whose decimal mark is a comma, and the test is
// skipped if none exists. Numbers must still be written with a point and parsed back from it.
TEST(SurfacesXML, NumbersUseTheCLocaleWhateverTheProcessLocale)
{
    testsupport::CommaLocale comma;
    if (!comma.Active())
        GTEST_SKIP() << "no locale with a decimal comma";
    ISurfaces set;
    FillSmallSet(set);
    TempDir folder;
    ASSERT_EQ(set.SaveXML(folder.Path("s.xml").c_str()), 0);
    const std::string written = ReadTextFile(folder.Path("s.xml"));
    EXPECT_NE(written.find("<x>0.011700</x>"), std::string::npos);
    ISurfaces back;
    ASSERT_EQ(back.OpenXML(folder.Path("s.xml").c_str()), 0);
    EXPECT_FLOAT_EQ(back.voxelSize.z, 0.123457f);
}

TEST(SurfacesXML, VersionsAndRoots)
{
    const struct
    {
        const char* name;
        std::string file;
        int status;
        const char* message;
        const char* version;
    } cases[] = {
        {"major only", SurfacesFile("", "<version>4</version>"), 0, "", "4"},
        {"major.minor", SurfacesFile("", "<version>4.0</version>"), 0, "", "4.0"},
        {"newer", SurfacesFile("", "<version>4.1.2.7</version>"), 0, "", "4.1.2.7"},
        {"older", SurfacesFile("", "<version>3.9.9</version>"), -3,
         "Error: XML version < 4.0.0\n", "3.9.9"},
        {"missing", SurfacesFile("", ""), -3, "Error: XML version < 4.0.0\n", "NA"},
        {"empty text", SurfacesFile("", "<version/>"), -3, "Error: XML version < 4.0.0\n", "NA"},
        {"editing-data root",
         "<?xml version=\"1.0\"?><nudge_lines>" + ScanHeaderXML() + "</nudge_lines>", -2,
         "Error: No surfaces tag\n", "before"},
    };
    for (const auto& c : cases)
    {
        ISurfaces set;
        set.version = "before";
        std::string printed;
        EXPECT_EQ(testsupport::OpenXMLText(set, c.file, &printed), c.status) << c.name;
        EXPECT_EQ(printed, c.message) << c.name;
        EXPECT_EQ(set.version, c.version) << c.name;
        // isAllocated is true only for the cases that return 0.
        EXPECT_EQ(set.isAllocated, c.status == 0) << c.name;
    }
}

TEST(SurfacesXML, EveryTableNameAndLegacyNumberReadsBackToItsIndex)
{
    ISurfaces table;
    // A single column and B-scan hold 34 surfaces: all 25 table names, then the nine legacy
    // numbers.
    std::string body = Counts(1, 1, 25 + 9);
    for (int i = 0; i < 25; ++i)
        body += Surface("<name>" + table.nameTexts[i] + "</name>", "", {{i}});
    // These are the nine rows that have a legacy number. Each surface's single depth is the row
    // index its name should map to.
    const int legacy[] = {5, 7, 8, 9, 10, 14, 15, 18, 19};
    for (int i : legacy)
        body += Surface("<name>" + table.legacyNumbers[i] + "</name>", "", {{i}});
    ISurfaces set;
    std::string printed;
    ASSERT_EQ(testsupport::OpenXMLText(set, SurfacesFile(body), &printed), 0);
    EXPECT_EQ(printed, "");
    // Sorted by label; each depth carried the index its name stands for.
    for (int s = 0; s < set.surfaceNum; ++s)
    {
        // Each depth equals its surface's label and name index. This shows every name and legacy
        // number was mapped to its own row, and that the depths moved with their surfaces when
        // they were sorted.
        EXPECT_EQ(int(set.labels[s]), set.points[s].y) << s;
        EXPECT_EQ(int(set.names[s]), set.points[s].y) << s;
    }
}

// A name matches by its full table text, by the abbreviation in parentheses whatever its letter
// case, or by its legacy number. "Retina" and an empty name both map to row 0 with no message,
// while "RPE" maps to row 0 and prints a warning quoting the text.
TEST(SurfacesXML, NameMatchingByAbbreviationKey)
{
    const struct
    {
        const char* name;
        int index;
        bool warning;
    } cases[] = {
        {"ILM (ILM)", 5, false}, {"ILM", 5, false},       {"ilm", 5, false},
        {"1", 5, false},         {"OB_RPE", 19, false},   {"IS/OSJ", 15, false},
        {"Retina", 0, false},    {"RPE", 0, true},        {"", 0, false}, // no text: no name
    };
    for (const auto& c : cases)
    {
        ISurfaces set;
        std::string printed;
        const std::string name = std::string("<name>") + c.name + "</name>";
        // Each case is a one-surface file over a single column.
        ASSERT_EQ(testsupport::OpenXMLText(set, SurfacesFile(Counts(1, 1, 1) + Surface(name, "", {{3}})), &printed),
                  0)
            << c.name;
        EXPECT_EQ(int(set.labels[0]), c.index) << c.name;
        EXPECT_EQ(int(set.names[0]), c.index) << c.name;
        EXPECT_EQ(printed, c.warning ? std::string("Warning: Unknown surface name = '") + c.name +
                                           "'\n"
                                     : "")
            << c.name;
    }
}

// Both surfaces that map to row 0, the unknown "RPE" and the one without a name, come first and
// keep their file order. ILM (5), BMEIS (14) and OB_RPE (19) follow. Depths and instances move
// with their surface, and a missing instance reads as "NA".
TEST(SurfacesXML, SurfacesAreReorderedStablyByLabel)
{
    ISurfaces set;
    const std::string body =
        Counts(2, 1, 5) + Surface("<name>OB_RPE</name>", "<instance>a</instance>", {{1, 2}}) +
        Surface("<name>ILM</name>", "<instance>b</instance>", {{3, 4}}) +
        Surface("<name>RPE</name>", "", {{5, 6}}) + Surface("", "", {{7, 8}}) +
        Surface("<name>BMEIS</name>", "<instance>c</instance>", {{9, 10}});
    ASSERT_EQ(testsupport::OpenXMLText(set, SurfacesFile(body)), 0);
    const int labels[] = {0, 0, 5, 14, 19};
    const int first[] = {5, 7, 3, 9, 1};
    const char* instances[] = {"NA", "NA", "b", "c", "a"};
    for (int s = 0; s < 5; ++s)
    {
        EXPECT_EQ(int(set.labels[s]), labels[s]) << s;
        EXPECT_EQ(set.points[2 * s].y, first[s]) << s;
        EXPECT_EQ(set.points[2 * s + 1].y, first[s] + 1) << s;
        EXPECT_EQ(set.instances[s], instances[s]) << s;
    }
}

// The set starts as Bioptigen (6), OS (2) and macula (1), so each case can tell an unknown text
// from a missing one. An unknown text keeps the earlier value, while an absent or empty element
// resets it to 0. Aliases also match: CIRRUS gives Zeiss (1) and Spectralis gives Heidelberg (3).
// Lower-case laterality and center type are accepted.
TEST(SurfacesXML, HeaderTextsMissingAgainstUnknown)
{
    const std::string sizes = "<size><x>1</x><y>2</y><z>3</z></size>";
    const struct
    {
        const char* name;
        std::string scan;
        int manufacturer;
        float voxelX;
        int laterality;
        int center;
    } cases[] = {
        {"zeiss", "<manufacturer>Carl Zeiss Meditec, Inc.</manufacturer>", 1, 0, 0, 0},
        {"cirrus", "<manufacturer>CIRRUS</manufacturer>", 1, 0, 0, 0},
        {"spectralis", "<manufacturer>Spectralis</manufacturer>", 3, 0, 0, 0},
        {"nifti", "<manufacturer>NIFTI</manufacturer>", 11, 0, 0, 0},
        {"unknown texts keep", "<manufacturer>Acme</manufacturer><laterality>OU</laterality>"
                               "<center_type>fovea</center_type>", 6, 0, 2, 1},
        {"empty texts are missing", "<manufacturer/><laterality/><center_type/>", 0, 0, 0, 0},
        {"lower case", "<laterality>os</laterality><center_type>onh</center_type>", 0, 0, 2, 2},
        {"um", "<voxel_size><unit>um</unit><x>11.7</x></voxel_size>", 0, 0.0117f, 0, 0},
        {"UM keeps letter case", "<voxel_size><unit>UM</unit><x>11.7</x></voxel_size>", 0, 11.7f,
         0, 0},
        {"mm", "<voxel_size><unit>mm</unit><x> 0.5e-1junk</x></voxel_size>", 0, 0.05f, 0, 0},
        {"not a number", "<voxel_size><x>abc</x></voxel_size>", 0, 0.0f, 0, 0},
    };
    for (const auto& c : cases)
    {
        ISurfaces set;
        set.manufacturer = IMANUFACTURER_BIOPTIGEN;
        set.laterality = ILATERALITY_OS;
        set.centerType = ISCANCENTERTYPE_MACULA;
        // Counts of 0 give an empty set, so only the header is tested. The size element follows
        // the case's texts inside scan_characteristics.
        ASSERT_EQ(testsupport::OpenXMLText(set, SurfacesFile(Counts(0, 0, 0), "<version>4.0.0</version>",
                                             c.scan + sizes)),
                  0)
            << c.name;
        EXPECT_EQ(int(set.manufacturer), c.manufacturer) << c.name;
        EXPECT_FLOAT_EQ(set.voxelSize.x, c.voxelX) << c.name;
        EXPECT_EQ(int(set.laterality), c.laterality) << c.name;
        EXPECT_EQ(int(set.centerType), c.center) << c.name;
        EXPECT_EQ(set.scanSize, (I3DPoint{1, 2, 3})) << c.name;
    }

    // A missing executable, modification and scan_characteristics.
    ISurfaces set;
    set.approval = true;
    set.manufacturer = IMANUFACTURER_CANON;
    set.scanSize = I3DPoint{5, 5, 5};
    ASSERT_EQ(testsupport::OpenXMLText(set, "<surfaces><version>4.0.0</version></surfaces>"), 0);
    EXPECT_EQ(set.executableName, "NA");
    EXPECT_EQ(set.comment, "NA");
    EXPECT_EQ(set.modificationDate, "NA");
    EXPECT_EQ(set.modifier, "NA");
    EXPECT_FALSE(set.approval);
    EXPECT_EQ(set.manufacturer, IMANUFACTURER_NA);
    EXPECT_EQ(set.scanSize, (I3DPoint{0, 0, 0}));
    EXPECT_EQ(set.surfaceNum, 0);
    EXPECT_TRUE(set.isAllocated);
}

// "y" and "N" match whatever their case. Any other text, such as "yes", keeps the earlier value,
// while a missing or empty element sets false.
TEST(SurfacesXML, ApprovalTexts)
{
    const struct
    {
        const char* element;
        bool before;
        bool after;
    } cases[] = {{"<approval>y</approval>", false, true},  {"<approval>N</approval>", true, false},
                 {"<approval>yes</approval>", true, true}, {"<approval>yes</approval>", false, false},
                 {"", true, false},                        {"<approval/>", true, false}};
    for (const auto& c : cases)
    {
        ISurfaces set;
        set.approval = c.before;
        const std::string file = std::string("<surfaces><version>4.0.0</version><modification>") +
                                 c.element + "</modification></surfaces>";
        ASSERT_EQ(testsupport::OpenXMLText(set, file), 0) << c.element;
        EXPECT_EQ(set.approval, c.after) << c.element << " from " << c.before;
    }
}

TEST(SurfacesXML, FewerElementsThanCountsKeepDefaultsAndExtraOnesAreIgnored)
{
    ISurfaces set;
    // In a 3 x 2 grid of 2 surfaces, a B-scan with too few depths leaves its other columns at -1.
    // Depths beyond 3 per B-scan, B-scans beyond 2 and surfaces beyond 2 are ignored. Of the
    // ascans, only (2, 1) is inside the grid with both x and z given, so only flag 5 is set.
    const std::string body =
        Counts(3, 2, 2) + Surface("<name>ILM</name>", "", {{10, 11}}) +
        Surface("<name>BMEIS</name>", "", {{20, 21, 22, 23}, {24, 25, 26}, {27}}) +
        Surface("<name>OB_RPE</name>", "", {{30}}) +
        "<undefined_region><ascan><x>3</x><z>0</z></ascan><ascan><x>0</x></ascan>"
        "<ascan><x>-1</x><z>0</z></ascan><ascan><x>2</x><z>1</z></ascan>"
        "<ascan><x/><z>0</z></ascan></undefined_region>";
    ASSERT_EQ(testsupport::OpenXMLText(set, SurfacesFile(body)), 0);
    ASSERT_EQ(set.surfaceNum, 2);
    // ILM (label 5) sorts before BMEIS (14). BMEIS's 23 and its third B-scan are dropped, and
    // OB_RPE, the third surface, is not read.
    const int depths[] = {10, 11, -1, -1, -1, -1, 20, 21, 22, 24, 25, 26};
    for (int i = 0; i < 12; ++i)
    {
        EXPECT_EQ(set.points[i].y, depths[i]) << i;
        EXPECT_EQ(set.points[i].x, i % 3) << i;
        EXPECT_EQ(set.points[i].z, (i / 3) % 2) << i;
    }
    for (int c = 0; c < 6; ++c)
        EXPECT_EQ(set.undefinedRegion[c], c == 5) << c;

    // An element without text reads as 0; a missing surface_size as 0 x 0.
    ISurfaces other;
    // Both the empty y and the non-numeric y read as 0.
    ASSERT_EQ(testsupport::OpenXMLText(other, SurfacesFile("<surface_size><x>2</x><z>1</z></surface_size>"
                                           "<surface_num>1</surface_num><surface><bscan><y/>"
                                           "<y>x</y></bscan></surface>")),
              0);
    EXPECT_EQ(other.points[0].y, 0);
    EXPECT_EQ(other.points[1].y, 0);
    EXPECT_EQ(other.instances[0], "NA");
}

// Each refusal must return its status and leave the filled set as it was: still allocated, with
// two surfaces, the depth 121 and the earlier header. Counts that are negative, zero or too large
// for int, for their product or for memory give -2. Malformed or overly nested XML gives -1.
TEST(SurfacesXML, HostileFilesAreRefusedAndLeaveTheSetUnchanged)
{
    // Cut in half for the "truncated" case.
    const std::string valid = SurfacesFile(Counts(2, 1, 1) + Surface("<name>ILM</name>", "", {{1, 2}}));
    const struct
    {
        const char* name;
        std::string file;
        int status;
    } cases[] = {
        {"negative x", SurfacesFile(Counts(-2, 1, 1)), -2},
        {"negative z", SurfacesFile(Counts(2, -1, 1)), -2},
        {"negative count", SurfacesFile(Counts(2, 1, -1)), -2},
        {"zero columns", SurfacesFile(Counts(0, 5, 1)), -2},
        {"huge counts", SurfacesFile(Counts(2147483647, 2147483647, 2147483647)), -2},
        {"huge grid", SurfacesFile(Counts(2147483647, 2147483647, 0)), -2},
        {"beyond memory", SurfacesFile(Counts(1000000, 1000000, 12)), -2},
        {"overflowing digits",
         SurfacesFile("<surface_size><x>1</x><z>1</z></surface_size>"
                      "<surface_num>99999999999999999999</surface_num>"),
         -2},
        {"truncated", valid.substr(0, valid.size() / 2), -1},
        {"binary", std::string("\x00\xff\xfe<\x01surfaces>\x00\x80", 12), -1},
        {"empty", "", -1},
        {"deep nesting", "<surfaces>" + std::string(200000, '<'), -1},
        {"nested too deep",
         [] {
             std::string deep;
             for (int i = 0; i < 5000; ++i)
                 deep += "<a>";
             return "<surfaces>" + deep;
         }(),
         -1},
        {"not xml", "surfaces", -1},
    };
    for (const auto& c : cases)
    {
        ISurfaces set;
        FillSmallSet(set);
        std::string printed;
        EXPECT_EQ(testsupport::OpenXMLText(set, c.file, &printed), c.status) << c.name;
        EXPECT_TRUE(set.isAllocated) << c.name;
        EXPECT_EQ(set.surfaceNum, 2) << c.name;
        EXPECT_EQ(set.points[3].y, 121) << c.name;
        EXPECT_EQ(set.executableName, "Lamivex") << c.name;
        EXPECT_EQ(set.modificationDate, "old date") << c.name;
        EXPECT_EQ(set.manufacturer, IMANUFACTURER_HEIDELBERG) << c.name;
    }
}

// A file of `bytes` bytes: the body padded with a comment before the root closes.
std::string PaddedSurfacesFile(const std::string& body, size_t bytes)
{
    // The bare file with an empty comment measures the fixed part. Padding the comment with bytes
    // - bare.size() spaces makes the file exactly `bytes` long, since "<!---->" and "<!--" plus
    // "-->" are both 7 bytes. The EXPECT_LE catches a request smaller than the bare file, where
    // the subtraction would wrap around.
    const std::string bare = SurfacesFile(body + "<!---->");
    EXPECT_LE(bare.size(), bytes);
    return SurfacesFile(body + "<!--" + std::string(bytes - bare.size(), ' ') + "-->");
}

TEST(SurfacesXML, CountsAreCheckedAgainstWhatTheFileCanHold)
{
    // Every depth takes at least "<y/>" (4 bytes), so 2 surfaces of 50 x 20
    // columns need a file of 8000 bytes; one byte less is refused before
    // anything is allocated. An empty set's grid holds only flags.
    const struct
    {
        const char* name;
        std::string file;
        int status;
        int sizeX;
        int num;
    } cases[] = {
        {"room for every depth", PaddedSurfacesFile(Counts(50, 20, 2), 8000), 0, 50, 2},
        {"one byte short", PaddedSurfacesFile(Counts(50, 20, 2), 7999), -2, 0, 0},
        {"a 170-byte file declaring 2.5 GB",
         "<surfaces><version>4</version><surface_size><x>16000</x><z>16000</z>"
         "</surface_size><surface_num>1</surface_num></surfaces>",
         -2, 0, 0},
        {"many surfaces of one column", SurfacesFile(Counts(1, 1, 100000000)), -2, 0, 0},
        {"an empty set over a scan's grid", SurfacesFile(Counts(1024, 1024, 0)), 0, 1024, 0},
        {"an empty set over a huge grid", SurfacesFile(Counts(65536, 65536, 0)), -2, 0, 0},
    };
    for (const auto& c : cases)
    {
        ISurfaces set;
        FillSmallSet(set);
        std::string printed;
        const auto start = std::chrono::steady_clock::now();
        EXPECT_EQ(testsupport::OpenXMLText(set, c.file, &printed), c.status) << c.name;
        // Each file, accepted or refused, must be handled within two seconds, so a refusal must
        // come before any large allocation or fill.
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2)) << c.name;
        if (c.status == 0)
        {
            EXPECT_EQ(set.surfaceSizeX, c.sizeX) << c.name;
            EXPECT_EQ(set.surfaceNum, c.num) << c.name;
            // The loop covers 50 * 20 * num points, so for the empty set it checks nothing.
            for (int i = 0; i < 50 * 20 * c.num; ++i)
                ASSERT_EQ(set.points[i].y, -1) << c.name << " " << i;
            continue;
        }
        EXPECT_EQ(printed, "Error: Unsupported surface size\n") << c.name;
        EXPECT_EQ(set.surfaceNum, 2) << c.name;
        EXPECT_EQ(set.points[3].y, 121) << c.name;
    }
}

// System errors print as the path, a colon and the system's error text. Parse errors print the
// path, "not a surfaces file:" and the fault in words, with its line number where there is one. A
// fresh set stays unallocated after all five failures.
TEST(SurfacesXML, UnreadableFilesGiveTheSystemErrorAndParseErrorsInWords)
{
    TempDir folder;
    ISurfaces set;
    testing::internal::CaptureStderr();
    EXPECT_EQ(set.OpenXML(folder.Path("missing.xml").c_str()), -1);
    EXPECT_EQ(set.OpenXML(folder.Folder().c_str()), -1);
    WriteTextFile(folder.Path("bad.xml"), "<surfaces>\n<version>4</surfaces>");
    EXPECT_EQ(set.OpenXML(folder.Path("bad.xml").c_str()), -1);
    WriteTextFile(folder.Path("text.xml"), "a note\n");
    EXPECT_EQ(set.OpenXML(folder.Path("text.xml").c_str()), -1);
    WriteTextFile(folder.Path("empty.xml"), "");
    EXPECT_EQ(set.OpenXML(folder.Path("empty.xml").c_str()), -1);
    const std::string printed = testing::internal::GetCapturedStderr();
    EXPECT_NE(printed.find(folder.Path("missing.xml") + ": No such file or directory\n"),
              std::string::npos)
        << printed;
    EXPECT_NE(printed.find(folder.Folder() + ": Is a directory\n"), std::string::npos) << printed;
    for (const std::string& line :
         {folder.Path("bad.xml") +
              ": not a surfaces file: an XML element closed by another element's tag (line 2)\n",
          folder.Path("text.xml") +
              ": not a surfaces file: text where an XML element should be (line 1)\n",
          folder.Path("empty.xml") + ": not a surfaces file: the file is empty\n"})
        EXPECT_NE(printed.find(line), std::string::npos) << printed;
    EXPECT_FALSE(set.isAllocated);
}

TEST(SurfacesXML, FailedWritesReturnMinusOneAndKeepTheEarlierFile)
{
    ISurfaces set;
    FillSmallSet(set);
    TempDir folder;
    // A plain file used as a folder makes the path fail with "Not a directory". Writing to
    // /dev/full fails with "No space left on device".
    WriteTextFile(folder.Path("notafolder"), "x");
    WriteTextFile(folder.Path("old.xml"), "earlier file");

    testing::internal::CaptureStderr();
    EXPECT_EQ(set.SaveXML(folder.Path("none/s.xml").c_str()), -1);
    EXPECT_EQ(set.SaveXML(folder.Path("notafolder/s.xml").c_str()), -1);
    EXPECT_EQ(set.SaveXML("/dev/full"), -1);
    {
        // A write that fails part of the way: the file size limit.
        testsupport::FileSizeLimit limit(1024);
        // A 1024-byte limit makes the save fail only part of the way through writing. The earlier
        // content must still be intact afterwards, and the folder must hold no extra file.
        EXPECT_EQ(set.SaveXML(folder.Path("old.xml").c_str()), -1);
    }
    const std::string printed = testing::internal::GetCapturedStderr();
    EXPECT_NE(printed.find(folder.Path("none/s.xml") + ": No such file or directory\n"),
              std::string::npos)
        << printed;
    EXPECT_NE(printed.find(folder.Path("notafolder/s.xml") + ": Not a directory\n"),
              std::string::npos)
        << printed;
    EXPECT_NE(printed.find("/dev/full: No space left on device\n"), std::string::npos) << printed;
    EXPECT_NE(printed.find(folder.Path("old.xml") + ": File too large\n"), std::string::npos)
        << printed;
    EXPECT_EQ(ReadTextFile(folder.Path("old.xml")), "earlier file");
    EXPECT_EQ(testsupport::FolderEntries(folder.Folder()), (std::vector<std::string>{"notafolder", "old.xml"}));
}

TEST(SurfacesXML, UnwritableFolderKeepsTheEarlierFile)
{
    ISurfaces set;
    FillSmallSet(set);
    TempDir folder;
    TempDir errors;
    WriteTextFile(folder.Path("old.xml"), "earlier file");
    chmod(folder.Path("old.xml").c_str(), 0666); // the file itself may be written
    // The save must fail with "Permission denied" even though old.xml itself may be written. It
    // must also leave old.xml and the folder as they were.
    const int status = testsupport::RunWithoutWriteRights(
        folder.Folder(), errors.Path("stderr"),
        [&] { return set.SaveXML(folder.Path("old.xml").c_str()); });
    ASSERT_NE(status, 300) << "cannot run without write rights";
    EXPECT_EQ(status, -1);
    EXPECT_EQ(ReadTextFile(errors.Path("stderr")), folder.Path("old.xml") + ": Permission denied\n");
    EXPECT_EQ(ReadTextFile(folder.Path("old.xml")), "earlier file");
    EXPECT_EQ(testsupport::FolderEntries(folder.Folder()), std::vector<std::string>{"old.xml"});
}

TEST(SurfacesXML, OutOfRangeEnumerationsAreWrittenWithoutText)
{
    ISurfaces set;
    FillSmallSet(set);
    // Each value is one past its last text: 13 manufacturers, 3 lateralities, 3 center types and
    // 25 table rows. The writer must still save the file, writing each of these elements with no
    // text.
    set.manufacturer = IMANUFACTURER(13);
    set.laterality = ILATERALITY(3);
    set.centerType = ISCANCENTERTYPE(3);
    set.labels[1] = ISURFACELABEL(25);
    TempDir folder;
    ASSERT_EQ(set.SaveXML(folder.Path("s.xml").c_str()), 0);
    const std::string written = ReadTextFile(folder.Path("s.xml"));
    EXPECT_NE(written.find("<manufacturer/>"), std::string::npos);
    EXPECT_NE(written.find("<laterality/>"), std::string::npos);
    EXPECT_NE(written.find("<center_type/>"), std::string::npos);
    EXPECT_NE(written.find("<label/>"), std::string::npos);
}
