#ifndef LAYERSEG_LNUDGELINES_H
#define LAYERSEG_LNUDGELINES_H

// LNudgeLines: the nudge edits of one segmentation step as held in an
// editing-data XML file (root "nudge_lines"): per line the surface (label,
// name and instance as surface-table indices), the strength and the points
// in voxel indices of the full-resolution volume, plus the scan header.
// Create() fills it from an edit history, SaveXML() writes it, OpenXML()
// reads a file for replay. Lists are parallel: entry i of every list belongs
// to line i, and each holds lineNum entries.
//
// Final files also say which lines are pre edits carried into the final
// step and which carried edits the reader undid there; readers that know
// only the lines replay them as before:
//   <carried_marked>Y</carried_marked>   the file marks its carried lines
//   <nudge_line> ... <carried>Y</carried> </nudge_line>
//   <undone_carried_line> children as a nudge_line </undone_carried_line>
// Lines kept as text (keptLines) follow the lines, unchanged, and count in
// nudge_line_num.

#include <deque>
#include <string>
#include <vector>

#include "octlib/OCTTypes.h"

// Engine (global) index 0 to 11 of a surface-table index, or -1 for a table
// surface that the engine does not edit (REF included).
int LEngineSurfaceIndex(int tableIndex);
// Surface-table index of an engine index 0 to 12 (12, REF, is 24), or -1.
int LTableSurfaceIndex(int engineIndex);

// An edit as a file names it: engine surface (-1 none), strength, points.
struct LNudgeEdit
{
    int surface = -1;
    int strength = -1;
    std::vector<OCTLib::I3DPoint> points;
    bool operator==(const LNudgeEdit& o) const
    {
        return surface == o.surface && strength == o.strength && points == o.points;
    }
};

class LNudgeLines
{
public:
    LNudgeLines();
    ~LNudgeLines();

    // Empties the lists when created; the header members stay.
    void Delete();

    void Create(int lineCount, std::deque<ISURFACELABEL> labels, std::deque<ISURFACENAME> names,
                std::deque<std::string> instances, std::deque<int> strengths,
                std::deque<std::vector<OCTLib::I3DPoint>> points, std::string version,
                std::string executableName, std::string executableVersion,
                std::string executableDate, std::string configuration, std::string authors,
                std::string institute, std::string comment, std::string modificationDate,
                std::string modificationTime, std::string modifier, bool approval,
                IMANUFACTURER manufacturer, OCTLib::I3DPoint scanSize,
                OCTLib::I3DPointf voxelSize, ILATERALITY laterality,
                ISCANCENTERTYPE centerType);

    // 0, or -1 with the system's error text after the path; a failed write
    // keeps any earlier file of that name.
    int SaveXML(const char* path);
    // 0; -1 (not readable or not well-formed), -2 ("Error: No splines tag",
    // or a negative or oversized count), -3 ("Error: XML version < 4.0.0").
    // On failure the object is unchanged (for -3 but for version). Lines and
    // points are read as far as the file holds them, up to the counts;
    // lineNum is then the number of lines read.
    int OpenXML(const char* path);

    bool isCreated;
    int lineNum;
    std::deque<ISURFACELABEL> labels;
    std::deque<ISURFACENAME> names;
    std::deque<std::string> instances;
    // One entry per line: the line's engine index, -1 when its surface is not
    // one of the twelve engine surfaces; never written to the file.
    std::deque<int> surfaceIndices;
    std::deque<int> strengths;
    std::deque<std::vector<OCTLib::I3DPoint>> linePoints;
    std::string labelTexts[ISURFACE_TABLE_SIZE];
    std::string nameTexts[ISURFACE_TABLE_SIZE];
    std::string legacyNumbers[ISURFACE_TABLE_SIZE];
    std::string version;
    std::string executableName;
    std::string executableVersion;
    std::string executableDate;
    std::string configuration;
    std::string authors;
    std::string institute;
    std::string comment;
    std::string modificationDate;
    std::string modificationTime;
    std::string modifier;
    bool approval;
    IMANUFACTURER manufacturer;
    OCTLib::I3DPoint scanSize;
    OCTLib::I3DPointf voxelSize;
    ILATERALITY laterality;
    ISCANCENTERTYPE centerType;

    // The file marks its carried lines (written when set).
    bool marksCarried = false;
    // One entry per line (missing entries are false): a carried pre edit.
    std::deque<bool> carried;
    // One entry per line read: the line's element as XML text; never written.
    std::deque<std::string> sources;
    // Lines written after the lineNum lines, unchanged (elements as text).
    std::vector<std::string> keptLines;
    // Carried pre edits undone in the final step, of engine surfaces.
    std::vector<LNudgeEdit> undoneCarried;
};

#endif
