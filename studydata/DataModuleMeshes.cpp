// Surface meshes of the study and mesh files.
#include "studydata/DataModule.h"

#include <algorithm>
#include <cstdio>
#include <exception>
#include <fstream>
#include <iostream>
#include <stdexcept>
#include <string>
#include <type_traits>

#include <QFile>

#include <vtkCellArray.h>
#include <vtkFloatArray.h>
#include <vtkPoints.h>
#include <vtkPolyDataReader.h>
#include <vtkPolyDataWriter.h>
#include <vtkTypeInt32Array.h>
#include <vtkTypeInt64Array.h>
#include <vtkXMLPolyDataReader.h>
#include <vtkXMLPolyDataWriter.h>

#include "octlib/AtomicFileWriter.h"
#include "octlib/FileProbe.h"
#include "studydata/MeshFileCheck.h"
#include "studydata/MeshFileCheckXML.h"

// When the surface data is remote the caller's mesh is left as passed in. Otherwise it is reset to
// null first, so a bad index, an entry beyond the list or an empty slot all come back as null.
void DataModule::GetMesh(int surface, int timePoint, MeshPointer& mesh)
{
    if (surRemote)
        return;
    mesh = nullptr;
    uint64_t entry = 0;
    // meshEntry checks only the time point against imageSize[3] and sets no upper bound on the
    // surface, so the size test against meshes is what keeps this read in range.
    if (meshEntry(surface, timePoint, entry) && entry < meshes.size())
        mesh = meshes[entry];
}

// Maps surface and time point to an index into the flat meshes list, laid out surface by surface:
// with 5 time points, surface 2 at time 3 gives entry 2 * 5 + 3 = 13. It fails without an image,
// with zero time points, with a negative input or with a time point of at least imageSize[3], and
// then leaves entry untouched.
bool DataModule::meshEntry(int surface, int timePoint, uint64_t& entry) const
{
    const uint64_t timePoints = imageSize[3];
    if (!image || timePoints == 0 || surface < 0 || timePoint < 0 ||
        uint64_t(timePoint) >= timePoints)
        return false;
    entry = uint64_t(surface) * timePoints + uint64_t(timePoint);
    return true;
}

namespace
{

// The quads (n, n + 1, n + nx + 1, n + nx) of an nx x nz grid, row by row,
// written straight into the cell array's offsets and connectivity.
template <typename IdArray>
void fillQuads(vtkCellArray* polygons, vtkIdType nx, vtkIdType nz, vtkIdType quads)
{
    using Value = typename IdArray::ValueType;
    // Every cell takes four ids, so there are quads + 1 offsets: for 3 quads they are 0, 4, 8, 12.
    vtkNew<IdArray> offsets;
    offsets->SetNumberOfValues(quads + 1);
    Value* offset = offsets->GetPointer(0);
    for (vtkIdType q = 0; q <= quads; ++q)
        offset[q] = Value(4 * q);
    vtkNew<IdArray> connectivity;
    connectivity->SetNumberOfValues(4 * quads);
    Value* ids = connectivity->GetPointer(0);
    // Row r joins grid row r to row r + 1. With nx = 3 the first quad is 0, 1, 4, 3, going around
    // the cell rather than across it.
    for (vtkIdType r = 0; r < nz - 1; ++r)
    {
        for (vtkIdType c = 0; c < nx - 1; ++c)
        {
            const vtkIdType n = r * nx + c;
            *ids++ = Value(n);
            *ids++ = Value(n + 1);
            *ids++ = Value(n + nx + 1);
            *ids++ = Value(n + nx);
        }
    }
    polygons->SetData(offsets, connectivity);
}

} // namespace

// Builds a grid mesh of nx by nz points. x and z are the grid index times spacing[0] and
// spacing[2], and y is the point's depth times spacing[1]. Points are stored row by row along z. A
// null mesh, a negative size or too few depths leaves the mesh unchanged, and depths beyond nx *
// nz are ignored.
void DataModule::createOCTSurface(int nx, int nz, const std::vector<int>& depths,
                                  MeshPointer mesh)
{
    if (!mesh || nx < 0 || nz < 0)
        return;
    // The product is taken in vtkIdType so that two large int sizes do not overflow int.
    const vtkIdType count = vtkIdType(nx) * vtkIdType(nz);
    if (depths.size() < size_t(count))
        return;

    vtkNew<vtkPoints> points;
    points->SetDataTypeToFloat();
    points->SetNumberOfPoints(count);
    // Float points are stored as a 3-component vtkFloatArray, so the coordinates are written
    // straight into its buffer.
    float* xyz = vtkFloatArray::SafeDownCast(points->GetData())->GetPointer(0);
    for (int z = 0; z < nz; ++z)
    {
        const float pz = float(double(z) * spacing[2]);
        for (int x = 0; x < nx; ++x)
        {
            // With nx = 4, the point at x = 1, z = 2 is j = 9 and takes depths[9].
            const vtkIdType j = vtkIdType(z) * nx + x;
            xyz[3 * j] = float(double(x) * spacing[0]);
            xyz[3 * j + 1] = float(double(depths[size_t(j)]) * spacing[1]);
            xyz[3 * j + 2] = pz;
        }
    }

    vtkNew<vtkCellArray> polygons;
    // With fewer than two points along either axis no quads are made, and the mesh keeps its
    // points with an empty polygon array.
    if (nx >= 2 && nz >= 2)
    {
        const vtkIdType quads = vtkIdType(nx - 1) * vtkIdType(nz - 1);
        // 32-bit ids are used when every offset (up to 4 * quads) and every point id fits in
        // int32. For example, nx = nz = 1000 gives 998001 quads and 3992004 offsets, which still
        // fits.
        if (4 * quads < vtkIdType(INT32_MAX) && count < vtkIdType(INT32_MAX))
            fillQuads<vtkTypeInt32Array>(polygons, nx, nz, quads);
        else
            fillQuads<vtkTypeInt64Array>(polygons, nx, nz, quads);
    }
    mesh->SetPoints(points);
    mesh->SetPolys(polygons);
}

namespace
{

// Sets the y of point id to depth x spacing, keeping x and z.
inline void setPointDepth(vtkPoints* points, vtkIdType id, double y)
{
    double xyz[3];
    points->GetPoint(id, xyz);
    xyz[1] = y;
    points->SetPoint(id, xyz);
}

} // namespace

// The slot is indexed by surface alone, with no time point. depths must hold exactly one value per
// column, imageSize[0] * imageSize[2] of them. In a mesh that already has points only y is
// rewritten, in place. An empty slot gets a new grid.
void DataModule::SetOCTMesh(int surface, const std::vector<int>& depths)
{
    if (!image || surface < 0)
        return;
    // For a 512 by 128 image, exactly 65536 depths are needed; any other count is ignored.
    const uint64_t columns = imageSize[0] * imageSize[2];
    if (depths.size() != columns)
        return;
    try
    {
        bool grown = false;
        if (meshes.size() <= size_t(surface))
        {
            meshes.resize(size_t(surface) + 1);
            grown = true;
        }
        MeshPointer& entry = meshes[size_t(surface)];
        vtkPoints* points = entry ? entry->GetPoints() : nullptr;
        // A mesh that exists but has no points is left untouched. Only a null slot gets a new
        // grid.
        if (entry && points)
        {
            // A mesh with fewer points takes only the first depths, and points beyond the column
            // count keep their y.
            const vtkIdType count = std::min<vtkIdType>(points->GetNumberOfPoints(), columns);
            auto* data = vtkFloatArray::SafeDownCast(points->GetData());
            // When the points are floats, y is written straight into the buffer. Other point types
            // go through setPointDepth, which reads and writes doubles.
            if (data && data->GetNumberOfComponents() == 3)
            {
                float* xyz = data->GetPointer(0);
                for (vtkIdType j = 0; j < count; ++j)
                    xyz[3 * j + 1] = float(double(depths[size_t(j)]) * spacing[1]);
            }
            else
            {
                for (vtkIdType j = 0; j < count; ++j)
                    setPointDepth(points, j, double(depths[size_t(j)]) * spacing[1]);
            }
            // Both the points and the mesh are marked modified, so anything that reads them sees
            // the new depths.
            points->Modified();
            entry->Modified();
        }
        else if (!entry)
        {
            auto mesh = MeshPointer::New();
            createOCTSurface(int(imageSize[0]), int(imageSize[2]), depths, mesh);
            entry = mesh;
        }
        // The new surface count is announced only when the list grew, and it is the list's new
        // size.
        if (grown)
        {
            DataInfo info;
            info.name = QStringLiteral("result");
            info.surfaceCount = int(meshes.size());
            SigSetDataInfo(2, true, info);
        }
    }
    catch (const std::exception& e)
    {
        // Any standard exception, such as a failed resize, is reported, and the list keeps
        // whatever state it reached.
        std::cerr << "Error: mesh of surface " << surface << ": " << e.what() << std::endl;
    }
}

// Moves listed points of an existing surface to new depths. Ids outside the mesh are skipped, a
// size mismatch between the lists ignores the whole call, and the list never grows here.
void DataModule::SetPartialOCTMesh(int surface, const std::vector<int>& pointIds,
                                   const std::vector<int>& depths)
{
    if (!image || surface < 0 || size_t(surface) >= meshes.size() ||
        pointIds.size() != depths.size())
        return;
    const MeshPointer& mesh = meshes[size_t(surface)];
    vtkPoints* points = mesh ? mesh->GetPoints() : nullptr;
    if (!points)
        return;
    const vtkIdType count = points->GetNumberOfPoints();
    for (size_t i = 0; i < pointIds.size(); ++i)
    {
        if (pointIds[i] >= 0 && pointIds[i] < count)
            setPointDepth(points, pointIds[i], double(depths[i]) * spacing[1]);
    }
    points->Modified();
    mesh->Modified();
}

// Stores a copy of mesh at the entry. A null mesh still grows the list but leaves the slot and
// sends no announcement.
void DataModule::SetMesh(int surface, int timePoint, MeshPointer mesh)
{
    if (surRemote)
        return;
    // Entries are laid out per time point: without an image there are none.
    uint64_t entry = 0;
    if (!meshEntry(surface, timePoint, entry))
        return;
    const uint64_t timePoints = imageSize[3];
    try
    {
        bool grown = false;
        if (meshes.size() < entry + 1)
        {
            // The list grows in whole blocks of timePoints. With 5 time points, a list of 5 and
            // entry 13 give (14 - 5 + 4) / 5 = 2 blocks, so 15 entries.
            const uint64_t blocks = (entry + 1 - meshes.size() + timePoints - 1) / timePoints;
            meshes.resize(meshes.size() + blocks * timePoints);
            grown = true;
        }
        if (!mesh)
            return;
        MeshPointer& stored = meshes[entry];
        // An existing object is cleared and refilled rather than replaced, so every holder of that
        // pointer sees the new data. The caller's mesh is deep-copied, not shared.
        if (stored)
            stored->Initialize();
        else
            stored = MeshPointer::New();
        stored->DeepCopy(mesh);
        if (grown)
        {
            DataInfo info;
            info.name = QStringLiteral("result");
            // Unlike SetOCTMesh, the count announced is surface + 1, not the list size.
            info.surfaceCount = surface + 1;
            SigSetDataInfo(2, true, info);
        }
    }
    catch (const std::exception& e)
    {
        std::cerr << "Error: mesh of surface " << surface << ": " << e.what() << std::endl;
    }
}

// Moves points of a stored mesh to new positions. Only as many pairs as the shorter list holds are
// applied, ids outside the mesh are skipped, and nothing grows.
void DataModule::SetPartialMesh(int surface, int timePoint, const std::vector<int>& pointIds,
                                const std::vector<vnl_float_3>& newPoints)
{
    if (surRemote)
        return;
    uint64_t entry = 0;
    if (!meshEntry(surface, timePoint, entry) || entry >= meshes.size() || !meshes[entry] || !meshes[entry]->GetPoints())
        return;
    vtkPoints* points = meshes[entry]->GetPoints();
    const vtkIdType count = points->GetNumberOfPoints();
    const size_t n = std::min(pointIds.size(), newPoints.size());
    for (size_t i = 0; i < n; ++i)
    {
        if (pointIds[i] >= 0 && pointIds[i] < count)
            points->SetPoint(pointIds[i], newPoints[i][0], newPoints[i][1], newPoints[i][2]);
    }
    points->Modified();
    meshes[entry]->Modified();
}

namespace
{

// Mesh files larger than this are not read (the legacy reader takes its
// input as one string of int length).
constexpr int64_t kMostMeshBytes = int64_t(1) << 30;

// Reads the bytes of a regular file; the reason when they cannot be had,
// else empty.
std::string readMeshBytes(const char* path, std::string& bytes)
{
    // A negative size and a file that will not open give the same refusal.
    const int64_t size = OCTLib::fileprobe::FileBytes(path);
    OCTLib::fileprobe::FilePtr file = OCTLib::fileprobe::OpenFile(path);
    if (size < 0 || !file)
        return "not a file that can be read";
    // The limit keeps the size within the int length that the legacy reader takes.
    if (size > kMostMeshBytes)
        return "a mesh file larger than 1 GiB";
    bytes.resize(size_t(size));
    // The bytes come from one read of the probed size, and a short read refuses the file.
    if (std::fread(&bytes[0], 1, bytes.size(), file.get()) != bytes.size())
        return "the file cannot be read to its end";
    return std::string();
}

// Files are checked before the reader parses them (it reads their bytes as
// checked, not the file again), and every mesh after: a refused file gives
// an empty mesh and a message.
template <typename Reader>
DataModule::MeshPointer readPolyData(const char* path)
{
    constexpr bool legacy = std::is_same<Reader, vtkPolyDataReader>::value;
    std::string why;
    try
    {
        // A null path or a missing file prints nothing and returns an empty mesh.
        if (path != nullptr && QFile::exists(QString::fromUtf8(path)))
        {
            vtkNew<Reader> reader;
            std::string bytes;
            why = readMeshBytes(path, bytes);
            // The bytes are checked in the format of the chosen reader before any parsing.
            if (why.empty())
                why = legacy ? LegacyMeshFault(bytes) : XMLMeshFault(bytes);
            if (!why.empty())
                throw std::runtime_error(why);
            // The reader parses the checked bytes from memory, so it never opens the file again.
            reader->ReadFromInputStringOn();
            if constexpr (legacy)
                reader->SetBinaryInputString(bytes.data(), int(bytes.size()));
            else
                reader->SetInputString(bytes);
            reader->Update();
            // A reader error code or a null output falls through to an empty mesh without a
            // message.
            if (reader->GetErrorCode() == 0 && reader->GetOutput())
            {
                DataModule::MeshPointer mesh = reader->GetOutput();
                // The parsed mesh is checked too, and a refusal is reported through the catch
                // below.
                why = MeshFault(mesh);
                if (why.empty())
                    return mesh;
                throw std::runtime_error(why);
            }
        }
    }
    catch (const std::exception& e)
    {
        std::cerr << "Error: " << (path ? path : "") << ": " << e.what() << std::endl;
    }
    // A failure yields a new empty mesh rather than null, so callers such as readMeshFiles test
    // its point count.
    return DataModule::MeshPointer::New();
}

} // namespace

DataModule::MeshPointer DataModule::readVTKsurface(const char* path)
{
    return readPolyData<vtkPolyDataReader>(path);
}

DataModule::MeshPointer DataModule::readVTPSurface(const char* path)
{
    return readPolyData<vtkXMLPolyDataReader>(path);
}

namespace
{

// Runs a poly-data writer that setUp has configured into memory; the bytes
// replace the file only once complete, so a failed write (a full disk)
// keeps the earlier file. The toolkit's XML writer does not survive a file
// stream that fails midway.
template <typename Writer, typename SetUp, typename Bytes>
void writePolyData(DataModule::MeshPointer mesh, const char* path, SetUp setUp, Bytes bytes)
{
    try
    {
        vtkNew<Writer> writer;
        writer->SetInputData(mesh);
        // The writer fills a string in memory, so a failed Write leaves the file on disk as it
        // was.
        writer->WriteToOutputStringOn();
        setUp(writer.GetPointer());
        if (writer->Write() == 0)
        {
            std::cerr << "Error: " << path << ": cannot be written" << std::endl;
            return;
        }
        // bytes turns the writer's output string into the text to store.
        const std::string text = bytes(writer.GetPointer());
        OCTLib::AtomicFileWriter file;
        if (file.Open(path))
            file.Write(text.data(), text.size());
        file.Commit();
    }
    catch (const std::exception& e)
    {
        std::cerr << "Error: " << path << ": " << e.what() << std::endl;
    }
}

} // namespace

// A null mesh truncates the file to zero bytes directly, not through the staged writer.
// readMeshFiles skips such empty files. ascii chooses text or binary legacy output.
void DataModule::writeVTKSurface(MeshPointer mesh, const char* path, bool ascii)
{
    if (path == nullptr)
        return;
    if (!mesh)
    {
        std::ofstream empty(path, std::ios::binary | std::ios::trunc);
        return;
    }
    writePolyData<vtkPolyDataWriter>(mesh, path, [ascii](vtkPolyDataWriter* writer) {
        if (ascii)
            writer->SetFileTypeToASCII();
        else
            writer->SetFileTypeToBinary();
    }, [](vtkPolyDataWriter* writer) {
        // The length is taken from the writer because binary output may contain zero bytes.
        const char* text = writer->GetOutputString();
        return text ? std::string(text, size_t(writer->GetOutputStringLength())) : std::string();
    });
}

// Unlike writeVTKSurface, a null mesh writes nothing and leaves any earlier file in place.
void DataModule::writeVTPSurface(MeshPointer mesh, const char* path, bool ascii)
{
    if (!mesh || path == nullptr)
        return;
    writePolyData<vtkXMLPolyDataWriter>(mesh, path, [ascii](vtkXMLPolyDataWriter* writer) {
        if (ascii)
            writer->SetDataModeToAscii();
        else
            writer->SetDataModeToBinary();
    }, [](vtkXMLPolyDataWriter* writer) { return writer->GetOutputString(); });
}
