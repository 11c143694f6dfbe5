#ifndef LAYERSEG_LNUDGELINES_H
#define LAYERSEG_LNUDGELINES_H

// LNudgeLines: the nudge edits of one segmentation step as held in an
// editing-data XML file (root "nudge_lines"): per line the surface (label,
// name and instance as surface-table indices), the strength and the points
// in voxel indices of the full-resolution volume, plus the scan header.
// Create() fills it from an edit history, SaveXML() writes it, OpenXML()
// reads a file for replay. Lists are parallel: entry i of every list belongs
// to line i, and each holds lineNum entries.

#include <deque>
#include <string>
#include <vector>

#include "octlib/OCTTypes.h"

// Engine (global) index 0 to 11 of a surface-table index, or -1 for a table
// surface that the engine does not edit (REF included).
int LEngineSurfaceIndex(int tableIndex);
// Surface-table index of an engine index 0 to 12 (12, REF, is 24), or -1.
int LTableSurfaceIndex(int engineIndex);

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
};

#endif
