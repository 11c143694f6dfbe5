/*
 * Keeps a set of layer surfaces in flat arrays. points holds surfaceNum surfaces one after
 * another, each made of surfaceSizeZ rows of surfaceSizeX points. undefinedRegion holds one flag
 * per column, shared by all surfaces. Create() replaces the whole set. The lookups find the single
 * surface with a given name (and instance) and return a pointer into points, a table of row
 * pointers, or one depth; when zero or several surfaces match, they end the process. The
 * constructor copies the fixed surface table into per-object text arrays, which the XML code uses
 * to map indices to text and back.
 */
#include "octlib/ISurfaces.h"

#include <algorithm>
#include <cstdlib>
#include <iostream>
#include <limits>
#include <new>
#include <vector>

#include "octlib/XMLScanHeader.h"

namespace OCTLib
{

namespace
{

// One row of the surface table: the label text, the descriptive name with its abbreviation, and
// the legacy number, or NA where there is none.
struct SurfaceTableRow
{
    const char* label;
    const char* name;
    const char* legacy;
};

// A row's position is its enum value. SaveXML prints labelTexts[labels[s]], and OpenXML casts a
// matched row index to both ISURFACELABEL and ISURFACENAME. For example, row 5 has label 10 and
// legacy number 1.
const SurfaceTableRow kSurfaceTable[ISURFACE_TABLE_SIZE] = {
    {"NA", "NA (NA)", "NA"},
    {"-40", "Inner boundary of posterior hyaloid border (IB_PHB)", "NA"},
    {"-30", "Outer boundary of posterior hyaloid border (OB_PHB)", "NA"},
    {"-20", "Inner boundary of ERM (IB_ERM)", "NA"},
    {"-10", "Outer boundary of ERM (OB_ERM)", "NA"},
    {"10", "ILM (ILM)", "1"},
    {"20", "RNFL-GCL (RNFL-GCL)", "NA"},
    {"30", "GCL-IPL (GCL-IPL)", "2"},
    {"40", "IPL-INL (IPL-INL)", "3"},
    {"50", "INL-OPL (INL-OPL)", "4"},
    {"60", "OPL-Henles fiber layer (OPL-HFL)", "5"},
    {"70", "Henles fiber layer-ONL (HFL-ONL)", "NA"},
    {"80", "Inner boundary of ELM (IB_ELM)", "NA"},
    {"90", "Outer boundary of ELM (OB_ELM)", "NA"},
    {"100", "Boundary of myoid and ellipsoid of inner segments (BMEIS)", "6"},
    {"110", "IS/OS junction (IS/OSJ)", "7"},
    {"120", "Inner boundary of OPR (IB_OPR)", "NA"},
    {"130", "Outer boundary of OPR (OB_OPR)", "NA"},
    {"140", "Inner boundary of RPE (IB_RPE)", "8"},
    {"150", "Outer boundary of RPE (OB_RPE)", "9"},
    {"160", "Bruchs membrane (BM)", "NA"},
    {"170", "Choriocapillaris-Sattlers layer (C-SL)", "NA"},
    {"180", "Sattlers layer-Hallers layer (SL-HL)", "NA"},
    {"190", "Hallers layer-Sclera (HL-S)", "NA"},
    {"NA", "Reference surface for OCT flattening (REF)", "NA"},
};

// Prints the lookup failure and ends the process, as the lookups promise.
[[noreturn]] void LookupFailure(const char* operation, int matches)
{
    // Callers reach this only when matches is not one, so 0 means no surface and any larger count
    // means several.
    std::cout << "Error: " << operation << " - "
              << (matches == 0 ? "No surface exists" : "Multiple surfaces exist") << std::endl;
    std::exit(1);
}

} // namespace

// Every pointer starts null and both flags false, so the destructor's Delete() frees nothing on a
// set that was never created.
ISurfaces::ISurfaces()
    : isAllocated(false), surfaceSizeX(0), surfaceSizeZ(0), surfaceNum(0), points(nullptr),
      isSurface2DAllocated(false), surface2D(nullptr), undefinedRegion(nullptr), labels(nullptr),
      names(nullptr), instances(nullptr), approval(false), manufacturer(IMANUFACTURER_NA),
      scanSize(), voxelSize(), laterality(ILATERALITY_NA), centerType(ISCANCENTERTYPE_NA)
{
    // Each row's three texts are copied into the object, where OpenXML and SaveXML look them up by
    // index.
    for (int i = 0; i < ISURFACE_TABLE_SIZE; ++i)
    {
        labelTexts[i] = kSurfaceTable[i].label;
        nameTexts[i] = kSurfaceTable[i].name;
        legacyNumbers[i] = kSurfaceTable[i].legacy;
    }
}

ISurfaces::~ISurfaces()
{
    Delete();
}

void ISurfaces::Delete()
{
    // The five arrays are freed only when the flag says they are owned. The row table has its own
    // flag because GetSurface2D creates it apart from Create().
    if (isAllocated)
    {
        delete[] points;
        delete[] undefinedRegion;
        delete[] labels;
        delete[] names;
        delete[] instances;
    }
    if (isSurface2DAllocated)
        delete[] surface2D;
    // Nulling every pointer and clearing both flags lets a later Delete(), from Create() or the
    // destructor, run without freeing anything twice.
    points = nullptr;
    undefinedRegion = nullptr;
    labels = nullptr;
    names = nullptr;
    instances = nullptr;
    surface2D = nullptr;
    isAllocated = false;
    isSurface2DAllocated = false;
}

// Builds the default set through the other overload, then overwrites the points and flags from the
// given arrays when they are non-null. newPoints must hold surfaceSizeX * surfaceSizeZ *
// surfaceNum points in surface, row, column order, and newUndefinedRegion must hold one flag per
// column.
void ISurfaces::Create(int sizeX, int sizeZ, int num, const I3DPoint* newPoints,
                       const bool* newUndefinedRegion, const ISURFACELABEL* newLabels,
                       const ISURFACENAME* newNames, const std::string* newInstances,
                       std::string newVersion, std::string newExecutableName,
                       std::string newExecutableVersion, std::string newExecutableDate,
                       std::string newConfiguration, std::string newAuthors,
                       std::string newInstitute, std::string newComment,
                       std::string newModificationDate, std::string newModificationTime,
                       std::string newModifier, bool newApproval, IMANUFACTURER newManufacturer,
                       I3DPoint newScanSize, I3DPointf newVoxelSize, ILATERALITY newLaterality,
                       ISCANCENTERTYPE newCenterType)
{
    Create(sizeX, sizeZ, num, newLabels, newNames, newInstances, std::move(newVersion),
           std::move(newExecutableName), std::move(newExecutableVersion),
           std::move(newExecutableDate), std::move(newConfiguration), std::move(newAuthors),
           std::move(newInstitute), std::move(newComment), std::move(newModificationDate),
           std::move(newModificationTime), std::move(newModifier), newApproval, newManufacturer,
           newScanSize, newVoxelSize, newLaterality, newCenterType);
    // When allocation failed, nothing is copied and the set stays empty.
    if (!isAllocated)
        return;
    // The clamped sizes are used here, so a sizeX of -3 gives 0 columns and nothing is copied.
    const size_t columns = size_t(surfaceSizeX) * size_t(surfaceSizeZ);
    if (newPoints != nullptr)
        std::copy(newPoints, newPoints + columns * size_t(surfaceNum), points);
    if (newUndefinedRegion != nullptr)
        std::copy(newUndefinedRegion, newUndefinedRegion + columns, undefinedRegion);
}

// Frees the old arrays and row table and stores the header fields. It then allocates the arrays,
// gives every surface its label, name and instance (NA, NA and empty when no array is given), and
// sets every point to (x, -1, z).
void ISurfaces::Create(int sizeX, int sizeZ, int num, const ISURFACELABEL* newLabels,
                       const ISURFACENAME* newNames, const std::string* newInstances,
                       std::string newVersion, std::string newExecutableName,
                       std::string newExecutableVersion, std::string newExecutableDate,
                       std::string newConfiguration, std::string newAuthors,
                       std::string newInstitute, std::string newComment,
                       std::string newModificationDate, std::string newModificationTime,
                       std::string newModifier, bool newApproval, IMANUFACTURER newManufacturer,
                       I3DPoint newScanSize, I3DPointf newVoxelSize, ILATERALITY newLaterality,
                       ISCANCENTERTYPE newCenterType)
{
    Delete();
    // Negative sizes and counts become 0. Zero gives zero-length arrays, and isAllocated is still
    // set.
    surfaceSizeX = std::max(sizeX, 0);
    surfaceSizeZ = std::max(sizeZ, 0);
    surfaceNum = std::max(num, 0);
    StoreScanHeader(XMLScanHeader{std::move(newVersion), std::move(newExecutableName),
                                  std::move(newExecutableVersion), std::move(newExecutableDate),
                                  std::move(newConfiguration), std::move(newAuthors),
                                  std::move(newInstitute), std::move(newComment),
                                  std::move(newModificationDate), std::move(newModificationTime),
                                  std::move(newModifier), newApproval, newManufacturer,
                                  newScanSize, newVoxelSize, newLaterality, newCenterType},
                    *this);

    size_t columns = 0;
    size_t count = 0;
    // The point count must fit in size_t, and so must its size in bytes. For example, 4096 by 4096
    // columns with 100 surfaces is 1,677,721,600 points.
    if (__builtin_mul_overflow(size_t(surfaceSizeX), size_t(surfaceSizeZ), &columns) ||
        __builtin_mul_overflow(columns, size_t(surfaceNum), &count) ||
        count > std::numeric_limits<size_t>::max() / sizeof(I3DPoint))
    {
        std::cout << "Error: not enough memory for " << surfaceNum << " surfaces" << std::endl;
        // On overflow the header is already stored and the sizes keep their values. Only
        // surfaceNum is reset, and isAllocated stays false from Delete().
        surfaceNum = 0;
        return;
    }
    try
    {
        points = new I3DPoint[count];
        undefinedRegion = new bool[columns]();
        labels = new ISURFACELABEL[size_t(surfaceNum)];
        names = new ISURFACENAME[size_t(surfaceNum)];
        instances = new std::string[size_t(surfaceNum)];
    }
    catch (const std::bad_alloc&)
    {
        std::cout << "Error: not enough memory for " << surfaceNum << " surfaces" << std::endl;
        // Arrays made before the failure are freed. instances is the last allocation, so when it
        // throws, none of its memory exists.
        delete[] points;
        delete[] undefinedRegion;
        delete[] labels;
        delete[] names;
        points = nullptr;
        undefinedRegion = nullptr;
        labels = nullptr;
        names = nullptr;
        surfaceNum = 0;
        return;
    }
    // isAllocated is set only after all five arrays exist, so Delete() never sees a partly built
    // set as owned.
    isAllocated = true;

    for (int s = 0; s < surfaceNum; ++s)
    {
        labels[s] = newLabels ? newLabels[s] : ISURFACELABEL_NA;
        names[s] = newNames ? newNames[s] : ISURFACENAME_NA;
        if (newInstances)
            instances[s] = newInstances[s];
        // Surface s starts s * columns points in, and point (x, z) sits at z * surfaceSizeX + x
        // within it. Its x and z name its own column, so only y is a depth.
        I3DPoint* surface = points + size_t(s) * columns;
        for (int z = 0; z < surfaceSizeZ; ++z)
            for (int x = 0; x < surfaceSizeX; ++x)
                surface[size_t(z) * size_t(surfaceSizeX) + size_t(x)] = I3DPoint{x, -1, z};
    }
}

namespace
{
// Index of the one surface of that name (and instance), or the failure.
int FindSurface(const ISurfaces& set, ISURFACENAME name, const std::string* instance,
                const char* operation)
{
    int found = -1;
    int matches = 0;
    // Every match is counted rather than stopping at the first, so duplicates are caught. For
    // example, two ILM surfaces with instances a and b fail a lookup without an instance and
    // succeed with one. The isAllocated test makes an empty set report no surface instead of
    // reading null arrays.
    for (int s = 0; set.isAllocated && s < set.surfaceNum; ++s)
    {
        if (set.names[s] != name || (instance && set.instances[s] != *instance))
            continue;
        found = s;
        ++matches;
    }
    // Any count other than one ends the process, so -1 is never returned.
    if (matches != 1)
        LookupFailure(operation, matches);
    return found;
}
} // namespace

I3DPoint* ISurfaces::GetSurface(ISURFACENAME name)
{
    const int s = FindSurface(*this, name, nullptr, "GetSurface()");
    // The pointer stays valid until the next Create(), a successful OpenXML(), or Delete().
    return points + size_t(s) * size_t(surfaceSizeX) * size_t(surfaceSizeZ);
}

I3DPoint* ISurfaces::GetSurface(ISURFACENAME name, const std::string& instance)
{
    const int s = FindSurface(*this, name, &instance, "GetSurface()");
    return points + size_t(s) * size_t(surfaceSizeX) * size_t(surfaceSizeZ);
}

namespace
{
// Builds surfaceSizeZ row pointers into surface s and stores them in surface2D, which the set
// owns.
I3DPoint** BuildRows(ISurfaces& set, int s)
{
    I3DPoint** rows = new (std::nothrow) I3DPoint*[size_t(set.surfaceSizeZ)];
    if (rows == nullptr)
    {
        // The lookups either succeed or end the process.
        std::cout << "Error: GetSurface2D() - not enough memory" << std::endl;
        std::exit(1);
    }
    // Each call replaces the previous table, so rows returned by an earlier GetSurface2D call are
    // freed and must not be used afterwards.
    if (set.isSurface2DAllocated)
        delete[] set.surface2D;
    set.surface2D = rows;
    set.isSurface2DAllocated = true;
    // Row z starts z * surfaceSizeX points into the surface; with surfaceSizeX 4, row 2 starts at
    // point 8.
    I3DPoint* first = set.points + size_t(s) * size_t(set.surfaceSizeX) * size_t(set.surfaceSizeZ);
    for (int z = 0; z < set.surfaceSizeZ; ++z)
        set.surface2D[z] = first + size_t(z) * size_t(set.surfaceSizeX);
    return set.surface2D;
}
} // namespace

I3DPoint** ISurfaces::GetSurface2D(ISURFACENAME name)
{
    return BuildRows(*this, FindSurface(*this, name, nullptr, "GetSurface2D()"));
}

I3DPoint** ISurfaces::GetSurface2D(ISURFACENAME name, const std::string& instance)
{
    return BuildRows(*this, FindSurface(*this, name, &instance, "GetSurface2D()"));
}

int ISurfaces::GetSurfaceY(ISURFACENAME name, int x, int z)
{
    const int s = FindSurface(*this, name, nullptr, "GetSurfaceY()");
    // Point (x, z) of surface s is at (s * surfaceSizeZ + z) * surfaceSizeX + x. For example, with
    // sizes 4 by 3, s 1, z 2 and x 3 give (3 + 2) * 4 + 3 = 23. x and z must lie inside the grid,
    // since nothing here checks them.
    return points[(size_t(s) * size_t(surfaceSizeZ) + size_t(z)) * size_t(surfaceSizeX) + size_t(x)].y;
}

int ISurfaces::GetSurfaceY(ISURFACENAME name, const std::string& instance, int x, int z)
{
    const int s = FindSurface(*this, name, &instance, "GetSurfaceY()");
    return points[(size_t(s) * size_t(surfaceSizeZ) + size_t(z)) * size_t(surfaceSizeX) + size_t(x)].y;
}

} // namespace OCTLib
