/*
 * Reads and writes a surface set as XML. OpenXML loads the document, reads the scan header, and
 * checks the declared counts against the file size. It then fills local arrays with defaults,
 * overlays the parsed names, instances and depths, sorts the surfaces by label, and reads the
 * undefined columns. Only at the end does it free the old set and hand the arrays over, so a
 * failure leaves the previous set in place, apart from the version on a header failure. SaveXML
 * writes the same elements through an atomic file writer.
 */
#include "octlib/ISurfaces.h"

#include <algorithm>
#include <memory>
#include <new>
#include <numeric>
#include <vector>

#include "octlib/XMLScanHeader.h"

namespace OCTLib
{

namespace
{

using tinyxml2::XMLElement;

// An empty set's grid holds no depths, only the undefined-region flags: it
// may be this large whatever the file's size.
constexpr uint64_t kEmptyGridColumns = uint64_t(4096) * 4096;
// The least bytes of one depth ("<y/>") and of one surface ("<surface/>").
constexpr uint64_t kLeastDepthBytes = 4;
constexpr uint64_t kLeastSurfaceBytes = 10;

// Whether the counts describe a set that a file of fileBytes can hold: every
// depth of every surface at least an empty element. A file that declares
// more than it has room for is refused before anything is allocated.
bool CountsFitFile(int sizeX, int sizeZ, int num, uint64_t fileBytes)
{
    // Negative counts are refused.
    if (sizeX < 0 || sizeZ < 0 || num < 0)
        return false;
    // Both factors are at most 2^31 - 1, so the product fits in uint64_t.
    const uint64_t columns = uint64_t(sizeX) * uint64_t(sizeZ);
    // An empty set may declare up to 16,777,216 columns, or more when the file has 4 bytes per
    // column: a 100,000,000-byte file allows 25,000,000.
    if (num == 0)
        return columns <= std::max(kEmptyGridColumns, fileBytes / kLeastDepthBytes);
    // A non-empty set needs at least one column and room for num surfaces of 10 bytes. Each
    // surface's share of the file must also have room for its columns at 4 bytes each; for
    // example, 1,000,000 bytes and 10 surfaces give a share of 100,000 bytes.
    return columns > 0 && FileHolds(fileBytes, uint64_t(num), kLeastSurfaceBytes) &&
           FileHolds(fileBytes / uint64_t(num), columns, kLeastDepthBytes);
}

// The arrays of a set being read, handed over only when the file is accepted.
struct SetArrays
{
    std::unique_ptr<I3DPoint[]> points;
    std::unique_ptr<bool[]> undefinedRegion;
    std::unique_ptr<ISURFACELABEL[]> labels;
    std::unique_ptr<ISURFACENAME[]> names;
    std::unique_ptr<std::string[]> instances;
};

// Allocates the five arrays for num surfaces of columns points. On bad_alloc, the arrays already
// made stay in a and are freed along with it. The product is not checked here, so callers pass
// counts already approved by CountsFitFile.
bool Allocate(SetArrays& a, size_t columns, size_t num)
{
    try
    {
        a.points.reset(new I3DPoint[columns * num]);
        // The trailing () value-initializes every flag to false.
        a.undefinedRegion.reset(new bool[columns]());
        a.labels.reset(new ISURFACELABEL[num]);
        a.names.reset(new ISURFACENAME[num]);
        a.instances.reset(new std::string[num]);
    }
    catch (const std::bad_alloc&)
    {
        return false;
    }
    return true;
}

// Surfaces in ascending order of label, equal labels in file order.
bool SortByLabel(SetArrays& a, size_t columns, int num)
{
    // A set already in order is left as it is, with no extra allocation.
    if (std::is_sorted(a.labels.get(), a.labels.get() + num))
        return true;
    std::vector<int> order;
    try
    {
        order.resize(static_cast<size_t>(num));
    }
    catch (const std::bad_alloc&)
    {
        return false;
    }
    // Sorting indices moves each surface's points together with its label. stable_sort keeps file
    // order among equal labels: labels {7, 5, 7} give the order {1, 0, 2}.
    std::iota(order.begin(), order.end(), 0);
    std::stable_sort(order.begin(), order.end(),
                     [&](int l, int r) { return a.labels[l] < a.labels[r]; });
    // The sorted arrays are built separately, so a failed allocation leaves a unchanged.
    SetArrays sorted;
    if (!Allocate(sorted, columns, size_t(num)))
        return false;
    for (int s = 0; s < num; ++s)
    {
        const int from = order[size_t(s)];
        std::copy(a.points.get() + size_t(from) * columns,
                  a.points.get() + size_t(from + 1) * columns,
                  sorted.points.get() + size_t(s) * columns);
        sorted.labels[s] = a.labels[from];
        sorted.names[s] = a.names[from];
        // Instances are moved, because a's arrays are replaced right after.
        sorted.instances[s] = std::move(a.instances[from]);
    }
    // The undefined-region flags belong to columns, not surfaces, so they keep their order;
    // sorted's unused flag array is freed along with sorted.
    a.points = std::move(sorted.points);
    a.labels = std::move(sorted.labels);
    a.names = std::move(sorted.names);
    a.instances = std::move(sorted.instances);
    return true;
}

} // namespace

int ISurfaces::OpenXML(const char* path)
{
    tinyxml2::XMLDocument doc(true, tinyxml2::PRESERVE_WHITESPACE);
    uint64_t fileBytes = 0;
    if (LoadXMLDocument(path, doc, &fileBytes, "surfaces") != 0)
        return -1;
    const XMLElement* root = doc.FirstChildElement("surfaces");
    if (root == nullptr)
    {
        PrintMessage("Error: No surfaces tag");
        return -2;
    }
    // The header starts from this set's current header. On a read failure only its version is
    // copied back, and -3 is returned.
    XMLScanHeader header = ScanHeaderOf(*this);
    if (ReadXMLScanHeader(root, header) != 0)
    {
        version = header.version;
        return -3;
    }

    const XMLElement* size = root->FirstChildElement("surface_size");
    const int sizeX = ParseInt(ElementText(size, "x"));
    const int sizeZ = ParseInt(ElementText(size, "z"));
    const int num = ParseInt(ElementText(root, "surface_num"));
    // Counts are checked against the file size before anything is allocated.
    if (!CountsFitFile(sizeX, sizeZ, num, fileBytes))
    {
        PrintMessage("Error: Unsupported surface size");
        return -2;
    }

    const size_t columns = size_t(sizeX) * size_t(sizeZ);
    SetArrays a;
    if (!Allocate(a, columns, size_t(num)))
    {
        PrintMessage("Error: Unsupported surface size");
        return -2;
    }
    // Surfaces, rows or depths missing from the file keep these defaults: NA label and name, and
    // points at (x, -1, z).
    for (int s = 0; s < num; ++s)
    {
        a.labels[s] = ISURFACELABEL_NA;
        a.names[s] = ISURFACENAME_NA;
        I3DPoint* surface = a.points.get() + size_t(s) * columns;
        for (int z = 0; z < sizeZ; ++z)
            for (int x = 0; x < sizeX; ++x)
                surface[size_t(z) * size_t(sizeX) + size_t(x)] = I3DPoint{x, -1, z};
    }

    int s = 0;
    // surface elements beyond surface_num are ignored, as are bscan elements beyond sizeZ and y
    // elements beyond sizeX.
    for (const XMLElement* surface = root->FirstChildElement("surface"); surface && s < num;
         surface = surface->NextSiblingElement("surface"), ++s)
    {
        const char* name = ElementText(surface, "name");
        // A surface without a name keeps NA; a matched table row sets both its label and its name.
        if (name != nullptr)
        {
            const int index = MatchSurfaceName(name, nameTexts, legacyNumbers);
            a.labels[s] = ISURFACELABEL(index);
            a.names[s] = ISURFACENAME(index);
        }
        a.instances[s] = TextOrNA(surface, "instance");
        I3DPoint* points = a.points.get() + size_t(s) * columns;
        int z = 0;
        for (const XMLElement* bscan = surface->FirstChildElement("bscan"); bscan && z < sizeZ;
             bscan = bscan->NextSiblingElement("bscan"), ++z)
        {
            I3DPoint* row = points + size_t(z) * size_t(sizeX);
            int x = 0;
            for (const XMLElement* y = bscan->FirstChildElement("y"); y && x < sizeX;
                 y = y->NextSiblingElement("y"), ++x)
                row[x].y = ParseInt(y->GetText());
        }
    }
    if (!SortByLabel(a, columns, num))
    {
        PrintMessage("Error: Unsupported surface size");
        return -2;
    }

    // An ascan needs both x and z, and both inside the grid; any other is skipped. A missing
    // undefined_region leaves every flag false.
    const XMLElement* undefined = root->FirstChildElement("undefined_region");
    for (const XMLElement* ascan = undefined ? undefined->FirstChildElement("ascan") : nullptr;
         ascan; ascan = ascan->NextSiblingElement("ascan"))
    {
        const char* xText = ElementText(ascan, "x");
        const char* zText = ElementText(ascan, "z");
        if (xText == nullptr || zText == nullptr)
            continue;
        const int x = ParseInt(xText);
        const int z = ParseInt(zText);
        if (x >= 0 && x < sizeX && z >= 0 && z < sizeZ)
            a.undefinedRegion[size_t(z) * size_t(sizeX) + size_t(x)] = true;
    }

    // Only from here does the object change: the old set and row table are freed, then the header,
    // sizes and arrays are installed.
    Delete();
    StoreScanHeader(std::move(header), *this);
    surfaceSizeX = sizeX;
    surfaceSizeZ = sizeZ;
    surfaceNum = num;
    points = a.points.release();
    undefinedRegion = a.undefinedRegion.release();
    labels = a.labels.release();
    names = a.names.release();
    instances = a.instances.release();
    isAllocated = true;
    return 0;
}

int ISurfaces::SaveXML(const char* path)
{
    // The writer's Commit gives the returned status both when Open fails and at the end.
    AtomicFileWriter file;
    if (!file.Open(path))
        return file.Commit();

    XMLFilePrinter printer(file);
    printer.PushDefaultDeclaration();
    printer.OpenElement("surfaces");
    WriteXMLScanHeader(printer, ScanHeaderOf(*this));
    printer.Element("unit", "voxel");
    printer.OpenElement("surface_size");
    printer.IntElement("x", surfaceSizeX);
    printer.IntElement("z", surfaceSizeZ);
    printer.CloseElement();
    // An unallocated set is written with surface_num 0 and no ascan elements, whatever its sizes.
    const int num = isAllocated ? surfaceNum : 0;
    printer.IntElement("surface_num", num);

    // Indices outside the table give a null text.
    const auto tableText = [](const std::string* table, int index) {
        return (index >= 0 && index < ISURFACE_TABLE_SIZE) ? table[index].c_str() : nullptr;
    };
    const size_t columns = size_t(surfaceSizeX) * size_t(surfaceSizeZ);
    // Surfaces are written in the order of points, one bscan per row and one y per column, which
    // is the layout OpenXML reads back.
    for (int s = 0; s < num; ++s)
    {
        printer.OpenElement("surface");
        printer.Element("label", tableText(labelTexts, labels[s]));
        printer.Element("name", tableText(nameTexts, names[s]));
        printer.Element("instance", instances[s]);
        const I3DPoint* surface = points + size_t(s) * columns;
        for (int z = 0; z < surfaceSizeZ; ++z)
        {
            printer.OpenElement("bscan");
            const I3DPoint* row = surface + size_t(z) * size_t(surfaceSizeX);
            for (int x = 0; x < surfaceSizeX; ++x)
                printer.IntElement("y", row[x].y);
            printer.CloseElement();
        }
        printer.CloseElement();
    }

    printer.OpenElement("undefined_region");
    // Only flagged columns are written, one ascan each: the flag at z 1, x 2 becomes an ascan with
    // x 2 and z 1.
    for (int z = 0; isAllocated && z < surfaceSizeZ; ++z)
        for (int x = 0; x < surfaceSizeX; ++x)
        {
            if (!undefinedRegion[size_t(z) * size_t(surfaceSizeX) + size_t(x)])
                continue;
            printer.OpenElement("ascan");
            printer.IntElement("x", x);
            printer.IntElement("z", z);
            printer.CloseElement();
        }
    printer.CloseElement();
    printer.CloseElement();
    return file.Commit();
}

} // namespace OCTLib
