#include "layerseg/LNudgeLines.h"

#include <algorithm>
#include <new>

#include "layerseg/LSurfaceMap.h"
#include "octlib/AtomicFileWriter.h"
#include "octlib/ISurfaces.h"
#include "octlib/XMLScanHeader.h"

using OCTLib::I3DPoint;
using tinyxml2::XMLElement;

int LEngineSurfaceIndex(int tableIndex) { return LSurfaceMap::GlobalOfTable(tableIndex); }

int LTableSurfaceIndex(int engineIndex) { return LSurfaceMap::TableIndexOf(engineIndex); }

LNudgeLines::LNudgeLines()
    : isCreated(false), lineNum(0), approval(false), manufacturer(IMANUFACTURER_NA),
      laterality(ILATERALITY_NA), centerType(ISCANCENTERTYPE_NA)
{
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
    if (!isCreated)
        return;
    labels.clear();
    names.clear();
    instances.clear();
    surfaceIndices.clear();
    strengths.clear();
    linePoints.clear();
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
    Delete();
    lineNum = lineCount;
    labels = std::move(newLabels);
    names = std::move(newNames);
    instances = std::move(newInstances);
    strengths = std::move(newStrengths);
    linePoints = std::move(newPoints);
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

int LNudgeLines::SaveXML(const char* path)
{
    OCTLib::AtomicFileWriter file;
    if (!file.Open(path))
        return file.Commit();

    // Never more lines than every list holds.
    size_t lines = size_t(std::max(lineNum, 0));
    for (size_t n : {labels.size(), names.size(), instances.size(), strengths.size(),
                     linePoints.size()})
        lines = std::min(lines, n);
    const auto tableText = [](const std::string* table, int index) {
        return (index >= 0 && index < ISURFACE_TABLE_SIZE) ? table[index].c_str() : nullptr;
    };

    OCTLib::XMLFilePrinter printer(file);
    printer.PushDefaultDeclaration();
    printer.OpenElement("nudge_lines");
    WriteXMLScanHeader(printer, OCTLib::ScanHeaderOf(*this));
    printer.Element("unit", "voxel");
    printer.IntElement("nudge_line_num", int(lines));
    for (size_t i = 0; i < lines; ++i)
    {
        printer.OpenElement("nudge_line");
        printer.OpenElement("surface");
        printer.Element("label", tableText(labelTexts, labels[i]));
        printer.Element("name", tableText(nameTexts, names[i]));
        printer.Element("instance", instances[i]);
        printer.CloseElement();
        printer.IntElement("strength", strengths[i]);
        printer.IntElement("point_num", int(std::min<size_t>(linePoints[i].size(), INT32_MAX)));
        for (const I3DPoint& p : linePoints[i])
        {
            printer.OpenElement("point");
            printer.IntElement("x", p.x);
            printer.IntElement("y", p.y);
            printer.IntElement("z", p.z);
            printer.CloseElement();
        }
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

} // namespace

int LNudgeLines::OpenXML(const char* path)
{
    tinyxml2::XMLDocument doc(true, tinyxml2::PRESERVE_WHITESPACE);
    if (OCTLib::LoadXMLDocument(path, doc) != 0)
        return -1;
    const XMLElement* root = doc.FirstChildElement("nudge_lines");
    if (root == nullptr)
    {
        OCTLib::PrintMessage("Error: No splines tag");
        return -2;
    }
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

    std::deque<ISURFACELABEL> newLabels;
    std::deque<ISURFACENAME> newNames;
    std::deque<std::string> newInstances;
    std::deque<int> newIndices;
    std::deque<int> newStrengths;
    std::deque<std::vector<I3DPoint>> newPoints;
    try
    {
        int read = 0;
        for (const XMLElement* line = root->FirstChildElement("nudge_line"); line && read < count;
             line = line->NextSiblingElement("nudge_line"), ++read)
        {
            const XMLElement* surface = line->FirstChildElement("surface");
            const char* name = OCTLib::ElementText(surface, "name");
            const int index = name ? OCTLib::MatchSurfaceName(name, nameTexts, legacyNumbers) : 0;
            newLabels.push_back(ISURFACELABEL(index));
            newNames.push_back(ISURFACENAME(index));
            newInstances.push_back(OCTLib::TextOrNA(surface, "instance"));
            newIndices.push_back(LEngineSurfaceIndex(index));
            const char* strength = OCTLib::ElementText(line, "strength");
            newStrengths.push_back(strength ? OCTLib::ParseInt(strength) : -1);

            const int pointNum = OCTLib::ParseInt(OCTLib::ElementText(line, "point_num"));
            if (pointNum < 0 || !OCTLib::FitsInMemory(uint64_t(pointNum) * sizeof(I3DPoint)))
            {
                OCTLib::PrintMessage("Error: Unsupported point count");
                return -2;
            }
            std::vector<I3DPoint> points;
            int n = 0;
            for (const XMLElement* point = line->FirstChildElement("point"); point && n < pointNum;
                 point = point->NextSiblingElement("point"), ++n)
                points.push_back(
                    I3DPoint{Coordinate(point, "x"), Coordinate(point, "y"), Coordinate(point, "z")});
            newPoints.push_back(std::move(points));
        }
    }
    catch (const std::bad_alloc&)
    {
        OCTLib::PrintMessage("Error: Unsupported point count");
        return -2;
    }

    Delete();
    StoreScanHeader(std::move(header), *this);
    lineNum = int(newLabels.size());
    labels = std::move(newLabels);
    names = std::move(newNames);
    instances = std::move(newInstances);
    surfaceIndices = std::move(newIndices);
    strengths = std::move(newStrengths);
    linePoints = std::move(newPoints);
    isCreated = true;
    return 0;
}
