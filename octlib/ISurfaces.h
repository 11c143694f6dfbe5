#ifndef OCTLIB_ISURFACES_H
#define OCTLIB_ISURFACES_H

// ISurfaces: a set of layer surfaces over the column grid (A-scan x, B-scan z)
// of a volume: one depth per column and surface (-1 = undefined), the labels,
// names and instances, the undefined-region flags and the XML scan header.
// It also holds the fixed table of the 25 retinal surfaces. Create() fills a
// set, Delete() empties it; OpenXML()/SaveXML() read and write the file.

#include <string>

#include "octlib/OCTTypes.h"

namespace OCTLib
{

class ISurfaces
{
public:
    ISurfaces();
    ~ISurfaces();
    ISurfaces(const ISurfaces&) = delete;
    ISurfaces& operator=(const ISurfaces&) = delete;

    // Frees the arrays (when allocated) and clears both flags.
    void Delete();

    // Copies the points, flags, labels, names and instances of surfaceNum
    // surfaces. The previous arrays, and the rows of GetSurface2D that point
    // into them, are freed first. When the sizes cannot be allocated the set
    // stays empty (isAllocated false, surfaceNum 0) with a message.
    void Create(int surfaceSizeX, int surfaceSizeZ, int surfaceNum, const I3DPoint* points,
                const bool* undefinedRegion, const ISURFACELABEL* labels,
                const ISURFACENAME* names, const std::string* instances, std::string version,
                std::string executableName, std::string executableVersion,
                std::string executableDate, std::string configuration, std::string authors,
                std::string institute, std::string comment, std::string modificationDate,
                std::string modificationTime, std::string modifier, bool approval,
                IMANUFACTURER manufacturer, I3DPoint scanSize, I3DPointf voxelSize,
                ILATERALITY laterality, ISCANCENTERTYPE centerType);

    // The same, but every point is (x, -1, z) and every flag false.
    void Create(int surfaceSizeX, int surfaceSizeZ, int surfaceNum, const ISURFACELABEL* labels,
                const ISURFACENAME* names, const std::string* instances, std::string version,
                std::string executableName, std::string executableVersion,
                std::string executableDate, std::string configuration, std::string authors,
                std::string institute, std::string comment, std::string modificationDate,
                std::string modificationTime, std::string modifier, bool approval,
                IMANUFACTURER manufacturer, I3DPoint scanSize, I3DPointf voxelSize,
                ILATERALITY laterality, ISCANCENTERTYPE centerType);

    // The surfaces XML file: 0 on success, a negative status with its message.
    int OpenXML(const char* path);
    int SaveXML(const char* path);

    // Lookups by name (and instance); exactly one surface must match, else the
    // message is printed and the process ends with exit status 1.
    I3DPoint* GetSurface(ISURFACENAME name);
    I3DPoint* GetSurface(ISURFACENAME name, const std::string& instance);
    I3DPoint** GetSurface2D(ISURFACENAME name);
    I3DPoint** GetSurface2D(ISURFACENAME name, const std::string& instance);
    int GetSurfaceY(ISURFACENAME name, int x, int z);
    int GetSurfaceY(ISURFACENAME name, const std::string& instance, int x, int z);

    bool isAllocated;
    int surfaceSizeX;
    int surfaceSizeZ;
    int surfaceNum;
    I3DPoint* points;
    bool isSurface2DAllocated;
    I3DPoint** surface2D;
    bool* undefinedRegion;
    ISURFACELABEL* labels;
    ISURFACENAME* names;
    std::string* instances;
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
    I3DPoint scanSize;
    I3DPointf voxelSize;
    ILATERALITY laterality;
    ISCANCENTERTYPE centerType;
};

} // namespace OCTLib

#endif
