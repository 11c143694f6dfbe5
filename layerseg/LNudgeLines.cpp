/*
 * Reads and writes a scan's nudge lines as XML under a nudge_lines root: the scan header, the
 * unit, the line count, and each nudge_line with its surface, strength and points. It also writes
 * lines kept verbatim and, when carried edits are marked, carried flags and undone carried lines.
 * Create fills the per-line lists from the caller; OpenXML parses into a scratch object and moves
 * its lists in only after every line has read. SaveXML writes the lists back through an atomic
 * writer. Labels in the file are table indices, while surfaceIndices and undone carried edits hold
 * engine indices mapped through LSurfaceMap.
 */
#include "layerseg/LNudgeLines.h"

#include <algorithm>
#include <new>

#include "layerseg/LSurfaceMap.h"
#include "octlib/AtomicFileWriter.h"
#include "octlib/ISurfaces.h"
#include "octlib/XMLScanHeader.h"

using OCTLib::I3DPoint;
using tinyxml2::XMLElement;

// Maps a table index to an engine index for every line read or created; LTableSurfaceIndex is the
// reverse, used when writing undone carried lines.
int LEngineSurfaceIndex(int tableIndex) { return LSurfaceMap::GlobalOfTable(tableIndex); }

int LTableSurfaceIndex(int engineIndex) { return LSurfaceMap::TableIndexOf(engineIndex); }

LNudgeLines::LNudgeLines()
    : isCreated(false), lineNum(0), approval(false), manufacturer(IMANUFACTURER_NA),
      laterality(ILATERALITY_NA), centerType(ISCANCENTERTYPE_NA)
{
    // The surface tables are copied so that SaveXML can turn label and name indices into text, and
    // OpenXML can match a file's surface name, legacy numbers included, back to an index.
    const OCTLib::ISurfaces table;
    for (int i = 0; i < ISURFACE_TABLE_SIZE; ++i)
    {
        labelTexts[i] = table.labelTexts[i];
        nameTexts[i] = table.nameTexts[i];
        legacyNumbers[i] = table.legacyNumbers[i];
    }
}

LNudgeLines::~LNudgeLines()
{
    Delete();
}

void LNudgeLines::Delete()
{
    // The lists are cleared only for a created object; lineNum and the scan header stay as they
    // are.
    if (!isCreated)
        return;
    labels.clear();
    names.clear();
    instances.clear();
    surfaceIndices.clear();
    strengths.clear();
    linePoints.clear();
    carried.clear();
    sources.clear();
    keptLines.clear();
    undoneCarried.clear();
    // With marksCarried cleared, a later save writes no carried flags and no undone carried lines.
    marksCarried = false;
    isCreated = false;
}

void LNudgeLines::Create(int lineCount, std::deque<ISURFACELABEL> newLabels,
                         std::deque<ISURFACENAME> newNames, std::deque<std::string> newInstances,
                         std::deque<int> newStrengths,
                         std::deque<std::vector<I3DPoint>> newPoints, std::string newVersion,
                         std::string newExecutableName, std::string newExecutableVersion,
                         std::string newExecutableDate, std::string newConfiguration,
                         std::string newAuthors, std::string newInstitute, std::string newComment,
                         std::string newModificationDate, std::string newModificationTime,
                         std::string newModifier, bool newApproval,
                         IMANUFACTURER newManufacturer, I3DPoint newScanSize,
                         OCTLib::I3DPointf newVoxelSize, ILATERALITY newLaterality,
                         ISCANCENTERTYPE newCenterType)
{
    // Create starts from an empty object, so carried flags, sources, kept lines and undone carried
    // edits from an earlier load do not survive.
    Delete();
    lineNum = lineCount;
    labels = std::move(newLabels);
    names = std::move(newNames);
    instances = std::move(newInstances);
    strengths = std::move(newStrengths);
    linePoints = std::move(newPoints);
    // surfaceIndices is derived here: one engine index per label, in the labels' order.
    for (ISURFACELABEL label : labels)
        surfaceIndices.push_back(LEngineSurfaceIndex(label));
    StoreScanHeader(
        OCTLib::XMLScanHeader{std::move(newVersion), std::move(newExecutableName),
                              std::move(newExecutableVersion), std::move(newExecutableDate),
                              std::move(newConfiguration), std::move(newAuthors),
                              std::move(newInstitute), std::move(newComment),
                              std::move(newModificationDate), std::move(newModificationTime),
                              std::move(newModifier), newApproval, newManufacturer,
                              newScanSize, newVoxelSize, newLaterality, newCenterType},
        *this);
    isCreated = true;
}

namespace
{

// The children of a nudge line: surface, strength and points.
void WriteLine(OCTLib::XMLFilePrinter& printer, const char* label, const char* name,
               const std::string& instance, int strength, const std::vector<I3DPoint>& points)
{
    printer.OpenElement("surface");
    printer.Element("label", label);
    printer.Element("name", name);
    printer.Element("instance", instance);
    printer.CloseElement();
    printer.IntElement("strength", strength);
    // The count is capped at INT32_MAX to fit an int element; the loop below still writes every
    // point.
    printer.IntElement("point_num", int(std::min<size_t>(points.size(), INT32_MAX)));
    for (const I3DPoint& p : points)
    {
        printer.OpenElement("point");
        printer.IntElement("x", p.x);
        printer.IntElement("y", p.y);
        printer.IntElement("z", p.z);
        printer.CloseElement();
    }
}

} // namespace

int LNudgeLines::SaveXML(const char* path)
{
    OCTLib::AtomicFileWriter file;
    // Both exits return Commit's result.
    if (!file.Open(path))
        return file.Commit();

    // Never more lines than every list holds.
    size_t lines = size_t(std::max(lineNum, 0));
    for (size_t n : {labels.size(), names.size(), instances.size(), strengths.size(),
                     linePoints.size()})
        lines = std::min(lines, n);
    // An index outside the surface table gives a null text instead of reading past labelTexts or
    // nameTexts.
    const auto tableText = [](const std::string* table, int index) {
        return (index >= 0 && index < ISURFACE_TABLE_SIZE) ? table[index].c_str() : nullptr;
    };
    // Kept lines are written as they were read: only whole nudge lines.
    std::deque<tinyxml2::XMLDocument> kept;
    // Each kept line is parsed into its own document, held in a deque whose emplace_back leaves
    // earlier documents in place. Text that fails to parse, or whose root is not nudge_line, is
    // dropped and not counted.
    for (const std::string& text : keptLines)
    {
        kept.emplace_back(true, tinyxml2::PRESERVE_WHITESPACE);
        const XMLElement* root = kept.back().Parse(text.c_str()) == tinyxml2::XML_SUCCESS
                                     ? kept.back().RootElement()
                                     : nullptr;
        if (root == nullptr || std::string(root->Name()) != "nudge_line")
            kept.pop_back();
    }

    OCTLib::XMLFilePrinter printer(file);
    printer.PushDefaultDeclaration();
    printer.OpenElement("nudge_lines");
    WriteXMLScanHeader(printer, OCTLib::ScanHeaderOf(*this));
    printer.Element("unit", "voxel");
    // The count covers the regular lines plus the kept ones that parsed, but not the undone
    // carried lines.
    printer.IntElement("nudge_line_num", int(std::min<size_t>(lines + kept.size(), INT32_MAX)));
    if (marksCarried)
        printer.Element("carried_marked", "Y");
    for (size_t i = 0; i < lines; ++i)
    {
        printer.OpenElement("nudge_line");
        WriteLine(printer, tableText(labelTexts, labels[i]), tableText(nameTexts, names[i]),
                  instances[i], strengths[i], linePoints[i]);
        // A line's carried flag is written only when carried marks are on and the carried list
        // reaches that line.
        if (marksCarried && i < carried.size() && carried[i])
            printer.Element("carried", "Y");
        printer.CloseElement();
    }
    for (const tinyxml2::XMLDocument& line : kept)
        line.RootElement()->Accept(&printer);
    if (marksCarried)
        for (const LNudgeEdit& edit : undoneCarried)
        {
            // Undone carried edits hold engine indices, so they go back to table indices for their
            // label and name; their instance is always NA.
            const int table = LTableSurfaceIndex(edit.surface);
            printer.OpenElement("undone_carried_line");
            WriteLine(printer, tableText(labelTexts, table), tableText(nameTexts, table), "NA",
                      edit.strength, edit.points);
            printer.CloseElement();
        }
    printer.CloseElement();
    return file.Commit();
}

namespace
{

// A coordinate: -1 when the element or its text is missing.
int Coordinate(const XMLElement* point, const char* name)
{
    const char* text = OCTLib::ElementText(point, name);
    return text ? OCTLib::ParseInt(text) : -1;
}

// The strength and the points of a line (or an undone carried line); false
// for a point count that is negative or cannot be held.
bool ReadEdit(const XMLElement* line, int& strength, std::vector<I3DPoint>& points)
{
    const char* text = OCTLib::ElementText(line, "strength");
    strength = text ? OCTLib::ParseInt(text) : -1;
    // The point count is checked against the available memory before any point is stored.
    const int pointNum = OCTLib::ParseInt(OCTLib::ElementText(line, "point_num"));
    if (pointNum < 0 || !OCTLib::FitsInMemory(uint64_t(pointNum) * sizeof(I3DPoint)))
    {
        OCTLib::PrintMessage("Error: Unsupported point count");
        return false;
    }
    int n = 0;
    // Points beyond point_num are ignored; fewer point elements than that give a shorter list, and
    // a coordinate missing from a point becomes -1.
    for (const XMLElement* point = line->FirstChildElement("point"); point && n < pointNum;
         point = point->NextSiblingElement("point"), ++n)
        points.push_back(
            I3DPoint{Coordinate(point, "x"), Coordinate(point, "y"), Coordinate(point, "z")});
    return true;
}

bool IsYes(const XMLElement* parent, const char* name)
{
    const char* text = OCTLib::ElementText(parent, name);
    return text != nullptr && std::string(text) == "Y";
}

} // namespace

int LNudgeLines::OpenXML(const char* path)
{
    tinyxml2::XMLDocument doc(true, tinyxml2::PRESERVE_WHITESPACE);
    // Return codes: -1 when the file cannot be loaded; -2 for a missing root, a negative line
    // count or a bad point count; -3 when the scan header does not read.
    if (OCTLib::LoadXMLDocument(path, doc) != 0)
        return -1;
    const XMLElement* root = doc.FirstChildElement("nudge_lines");
    if (root == nullptr)
    {
        OCTLib::PrintMessage("Error: No splines tag");
        return -2;
    }
    // The header is read into a copy of the current one, so a failed read changes nothing here but
    // the version.
    OCTLib::XMLScanHeader header = OCTLib::ScanHeaderOf(*this);
    if (OCTLib::ReadXMLScanHeader(root, header) != 0)
    {
        version = header.version;
        return -3;
    }
    const int count = OCTLib::ParseInt(OCTLib::ElementText(root, "nudge_line_num"));
    if (count < 0)
    {
        OCTLib::PrintMessage("Error: Unsupported nudge line count");
        return -2;
    }
    // A line whose surface has no name element gets surface index 0.
    const auto surfaceOf = [this](const XMLElement* line) {
        const char* name = OCTLib::ElementText(line->FirstChildElement("surface"), "name");
        return name ? OCTLib::MatchSurfaceName(name, nameTexts, legacyNumbers) : 0;
    };

    // Lines are gathered in a scratch object, so any error return below leaves this object's
    // lines, header and flags unchanged.
    LNudgeLines read;
    try
    {
        int n = 0;
        // At most nudge_line_num lines are read and extra elements are ignored. Fewer are
        // accepted, and lineNum then takes the number actually read.
        for (const XMLElement* line = root->FirstChildElement("nudge_line"); line && n < count;
             line = line->NextSiblingElement("nudge_line"), ++n)
        {
            const int index = surfaceOf(line);
            read.labels.push_back(ISURFACELABEL(index));
            read.names.push_back(ISURFACENAME(index));
            read.instances.push_back(
                OCTLib::TextOrNA(line->FirstChildElement("surface"), "instance"));
            read.surfaceIndices.push_back(LEngineSurfaceIndex(index));
            int strength = -1;
            std::vector<I3DPoint> points;
            if (!ReadEdit(line, strength, points))
                return -2;
            read.strengths.push_back(strength);
            read.linePoints.push_back(std::move(points));
            read.carried.push_back(IsYes(line, "carried"));
            // Each line's own XML is also kept as text in sources, in file order.
            tinyxml2::XMLPrinter text;
            line->Accept(&text);
            read.sources.emplace_back(text.CStr());
        }
        // Undone carried lines are read whatever nudge_line_num says; one whose surface maps to an
        // engine index below 0 is dropped.
        for (const XMLElement* line = root->FirstChildElement("undone_carried_line"); line;
             line = line->NextSiblingElement("undone_carried_line"))
        {
            LNudgeEdit edit;
            edit.surface = LEngineSurfaceIndex(surfaceOf(line));
            if (!ReadEdit(line, edit.strength, edit.points))
                return -2;
            if (edit.surface >= 0)
                read.undoneCarried.push_back(std::move(edit));
        }
    }
    catch (const std::bad_alloc&)
    {
        // Running out of memory while the lists grow is reported like a bad point count.
        OCTLib::PrintMessage("Error: Unsupported point count");
        return -2;
    }

    // Only here is the old content dropped and the scratch lists moved in; marksCarried comes from
    // the root's carried_marked element.
    Delete();
    StoreScanHeader(std::move(header), *this);
    lineNum = int(read.labels.size());
    labels = std::move(read.labels);
    names = std::move(read.names);
    instances = std::move(read.instances);
    surfaceIndices = std::move(read.surfaceIndices);
    strengths = std::move(read.strengths);
    linePoints = std::move(read.linePoints);
    carried = std::move(read.carried);
    sources = std::move(read.sources);
    undoneCarried = std::move(read.undoneCarried);
    marksCarried = IsYes(root, "carried_marked");
    isCreated = true;
    return 0;
}
