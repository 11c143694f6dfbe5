// Label volumes to meshes (marching tetrahedra) and meshes to label volumes.
#include "studydata/GraphHelper.h"

#include <array>
#include <climits>
#include <cstdint>
#include <exception>
#include <iostream>
#include <unordered_map>

#include <itkMesh.h>
#include <itkTriangleCell.h>
#include <itkTriangleMeshToBinaryImageFilter.h>

#include <vtkCellArray.h>
#include <vtkFloatArray.h>
#include <vtkIdList.h>
#include <vtkIdTypeArray.h>
#include <vtkNew.h>
#include <vtkPoints.h>
#include <vtkWindowedSincPolyDataFilter.h>

namespace
{

using InsideTable = std::array<bool, 256>;

// Each listed byte value is marked inside. With 256 entries any label byte indexes the table
// directly, a value listed twice changes nothing, and an empty list leaves every voxel outside.
InsideTable insideTable(const std::vector<unsigned char>& labelValues)
{
    InsideTable table{};
    for (unsigned char v : labelValues)
        table[v] = true;
    return table;
}

// The cube's corners as offsets (0 or 1) along x, y, z.
constexpr int kCornerX[8] = {0, 1, 1, 0, 0, 1, 1, 0};
constexpr int kCornerY[8] = {0, 0, 1, 1, 0, 0, 1, 1};
constexpr int kCornerZ[8] = {0, 0, 0, 0, 1, 1, 1, 1};
// Six tetrahedra, each given as four of the cube's corner numbers; volumeToPolyData surfaces each
// of them on its own for every mixed cube.
constexpr int kTetrahedra[6][4] = {{1, 4, 5, 6}, {0, 1, 2, 6}, {0, 1, 4, 6},
                                   {0, 2, 3, 7}, {0, 4, 7, 6}, {0, 2, 6, 7}};
// A tetrahedron's six edges as pairs of its vertex slots 0 to 3. Edge e sets bit e of the crossing
// mask, which is why the mask table has 64 entries.
constexpr int kTetEdges[6][2] = {{0, 1}, {1, 2}, {2, 0}, {0, 3}, {1, 3}, {2, 3}};

// Triangles (as tetrahedron edge numbers) of each edge mask; count 0 for
// masks without triangles.
struct MaskTriangles
{
    int count = 0;
    int edges[2][3] = {{0, 0, 0}, {0, 0, 0}};
};

// Two corner states in a tetrahedron cross either the three edges at one odd corner or the four
// edges between two pairs, so these seven masks are all that occur. For example, 13 sets bits 0, 2
// and 3, the edges {0,1}, {2,0} and {0,3} at slot 0, and gives one triangle. 30 sets bits 1 to 4,
// slots 0 and 1 against slots 2 and 3, and gives a quadrilateral split into two triangles.
std::array<MaskTriangles, 64> maskTable()
{
    std::array<MaskTriangles, 64> table{};
    table[13] = {1, {{0, 2, 3}, {0, 0, 0}}};
    table[19] = {1, {{0, 4, 1}, {0, 0, 0}}};
    table[38] = {1, {{1, 5, 2}, {0, 0, 0}}};
    table[56] = {1, {{3, 5, 4}, {0, 0, 0}}};
    table[30] = {2, {{1, 2, 3}, {1, 3, 4}}};
    table[43] = {2, {{0, 1, 5}, {0, 5, 3}}};
    table[53] = {2, {{0, 2, 5}, {0, 5, 4}}};
    return table;
}

// Rasteriser that says whether it found any inside voxel: without one the
// image library leaves its output buffer unset.
template <typename TMesh, typename TImage>
class CheckedRasterizer : public itk::TriangleMeshToBinaryImageFilter<TMesh, TImage>
{
public:
    using Self = CheckedRasterizer;
    using Pointer = itk::SmartPointer<Self>;
    itkNewMacro(Self);
    // Reads the base filter's stencil index list; an empty list is taken to mean that no voxel was
    // found inside.
    bool FoundInside() const { return !this->m_StencilIndex.empty(); }
};

} // namespace

void GraphHelper::findTopAndBottomSlice(const unsigned char* labels,
                                        const std::vector<unsigned char>& labelValues, int nx,
                                        int ny, int nz, int& top, int& bottom)
{
    top = nz;
    const int64_t sliceSize = int64_t(nx) * int64_t(ny);
    if (labels == nullptr || nx < 1 || ny < 1 || nz < 1)
    {
        // Integer division truncates toward zero, so -1 / sliceSize is 0 for slices of two or more
        // voxels and -1 only for a one-voxel slice, as when nx = ny = 1.
        bottom = sliceSize > 0 ? int(-1 / sliceSize) : -1;
        return;
    }
    const InsideTable inside = insideTable(labelValues);
    const int64_t count = sliceSize * nz;
    int64_t first = -1;
    // Finds the first inside voxel in memory order. With x fastest, its index divided by the slice
    // size is its slice: nx = ny = 4 and first = 37 give top = 2.
    for (int64_t i = 0; i < count; ++i)
        if (inside[labels[i]])
        {
            first = i;
            break;
        }
    if (first < 0)
    {
        bottom = int(-1 / sliceSize);
        return;
    }
    top = int(first / sliceSize);
    // The backward scan needs no lower bound, because it stops at index first at the latest, and
    // that voxel is known to be inside.
    int64_t last = count - 1;
    while (!inside[labels[last]])
        --last;
    bottom = int(last / sliceSize);
}

bool GraphHelper::volumeToPolyData(MeshPointer mesh, const unsigned char* labels,
                                   const std::vector<unsigned char>& labelValues, int nx, int ny,
                                   int nz, float passBand, bool limitToSlices)
{
    if (!mesh || labels == nullptr || nx < 1 || ny < 1 || nz < 1)
        return false;
    try
    {
        const int64_t sliceSize = int64_t(nx) * int64_t(ny);
        const int64_t count = sliceSize * nz;
        const InsideTable table = insideTable(labelValues);
        // Flags are stored as 0 or 1, so summing a cube's corners counts its inside corners.
        std::vector<unsigned char> inside(size_t(count), 0);
        bool any = false;
        for (int64_t i = 0; i < count; ++i)
        {
            inside[size_t(i)] = table[labels[i]] ? 1 : 0;
            any = any || inside[size_t(i)];
        }
        if (!any)
            return false;

        // Without limitToSlices the cubes cover every pair of neighbouring slices. With it, top
        // and bottom come from the inside slices; when they are equal no cube is examined and the
        // result has no triangles.
        int top = 0;
        int bottom = nz - 1;
        if (limitToSlices)
            findTopAndBottomSlice(labels, labelValues, nx, ny, nz, top, bottom);

        int64_t cornerOffset[8];
        // Flat offsets of the cube's corners from its first corner: with nx = ny = 4, corner 6 at
        // (1,1,1) has the offset 1 + 4 + 16 = 21.
        for (int c = 0; c < 8; ++c)
            cornerOffset[c] = kCornerX[c] + kCornerY[c] * int64_t(nx) + kCornerZ[c] * sliceSize;
        static const std::array<MaskTriangles, 64> kMasks = maskTable();

        // A midpoint is known by its doubled coordinates, as one 64-bit key.
        const int64_t spanX = 2 * int64_t(nx) - 1;
        // Doubled coordinates run from 0 to 2n - 2, which is 2n - 1 values per axis, so each
        // midpoint gets its own key. With nx = ny = 4, the midpoint between (1,2,3) and (2,2,3)
        // has doubled coordinates (3,4,6) and the key 3 + (4 + 6 x 7) x 7 = 325.
        const int64_t spanY = 2 * int64_t(ny) - 1;
        // Maps a midpoint key to its point id, so an edge shared by tetrahedra of one cube or by
        // neighbouring cubes yields a single shared vertex.
        std::unordered_map<int64_t, vtkIdType> vertexIds;
        std::vector<float> coordinates;
        std::vector<vtkIdType> triangles;

        // Each cube spans slices z and z + 1, so z stops one before bottom; y and x stop the same
        // way.
        for (int z = top; z < bottom; ++z)
        {
            for (int y = 0; y + 1 < ny; ++y)
            {
                const int64_t row = (int64_t(z) * ny + y) * nx;
                for (int x = 0; x + 1 < nx; ++x)
                {
                    const unsigned char* base = inside.data() + row + x;
                    unsigned char corner[8];
                    int insideCorners = 0;
                    for (int c = 0; c < 8; ++c)
                    {
                        corner[c] = base[cornerOffset[c]];
                        insideCorners += corner[c];
                    }
                    if (insideCorners == 0 || insideCorners == 8)
                        continue;
                    for (const auto& tet : kTetrahedra)
                    {
                        int mask = 0;
                        vtkIdType edgeVertex[6] = {0, 0, 0, 0, 0, 0};
                        for (int e = 0; e < 6; ++e)
                        {
                            const int a = tet[kTetEdges[e][0]];
                            const int b = tet[kTetEdges[e][1]];
                            // Only edges whose ends differ carry the surface. edgeVertex stays 0
                            // for the other edges, and the mask table names only crossing edges.
                            if (corner[a] == corner[b])
                                continue;
                            mask |= 1 << e;
                            const int64_t x2 = 2 * int64_t(x) + kCornerX[a] + kCornerX[b];
                            const int64_t y2 = 2 * int64_t(y) + kCornerY[a] + kCornerY[b];
                            const int64_t z2 = 2 * int64_t(z) + kCornerZ[a] + kCornerZ[b];
                            const int64_t key = x2 + (y2 + z2 * spanY) * spanX;
                            // An existing key keeps its id. A new key gets the current point
                            // count, which is the index of the three coordinates pushed just
                            // below.
                            const auto found = vertexIds.emplace(
                                key, vtkIdType(coordinates.size() / 3));
                            if (found.second)
                            {
                                coordinates.push_back(float(x2) * 0.5f);
                                coordinates.push_back(float(y2) * 0.5f);
                                coordinates.push_back(float(z2) * 0.5f);
                            }
                            edgeVertex[e] = found.first->second;
                        }
                        const MaskTriangles& made = kMasks[size_t(mask)];
                        for (int t = 0; t < made.count; ++t)
                            for (int k = 0; k < 3; ++k)
                                triangles.push_back(edgeVertex[made.edges[t][k]]);
                    }
                }
            }
        }

        const vtkIdType pointCount = vtkIdType(coordinates.size() / 3);
        const vtkIdType triangleCount = vtkIdType(triangles.size() / 3);
        vtkNew<vtkPoints> points;
        // Float storage makes the data array a vtkFloatArray, so the downcast succeeds and the
        // float coordinates can be copied straight into it.
        points->SetDataTypeToFloat();
        points->SetNumberOfPoints(pointCount);
        float* xyz = vtkFloatArray::SafeDownCast(points->GetData())->GetPointer(0);
        std::copy(coordinates.begin(), coordinates.end(), xyz);
        vtkNew<vtkIdTypeArray> offsets;
        // Offsets have one more entry than there are cells, so cell t takes connectivity entries
        // 3t to 3t + 2; two triangles give 0, 3, 6.
        offsets->SetNumberOfValues(triangleCount + 1);
        for (vtkIdType t = 0; t <= triangleCount; ++t)
            offsets->SetValue(t, 3 * t);
        vtkNew<vtkIdTypeArray> connectivity;
        connectivity->SetNumberOfValues(vtkIdType(triangles.size()));
        std::copy(triangles.begin(), triangles.end(), connectivity->GetPointer(0));
        vtkNew<vtkCellArray> cells;
        cells->SetData(offsets, connectivity);

        auto surface = MeshPointer::New();
        surface->SetPoints(points);
        surface->SetPolys(cells);
        // A pass band outside the open range 0 to 2 skips smoothing and keeps the midpoint
        // vertices as they are.
        if (passBand > 0.0f && passBand < 2.0f)
        {
            vtkNew<vtkWindowedSincPolyDataFilter> smoother;
            smoother->SetInputData(surface);
            smoother->SetNumberOfIterations(20);
            smoother->SetPassBand(passBand);
            smoother->BoundarySmoothingOn();
            smoother->Update();
            surface = smoother->GetOutput();
        }
        // The mesh is written only here, after all other work has succeeded; Initialize drops its
        // old points, cells and data before the copy.
        mesh->Initialize();
        mesh->DeepCopy(surface);
        return true;
    }
    catch (const std::exception& e)
    {
        std::cerr << "GraphHelper::volumeToPolyData: " << e.what() << std::endl;
        return false;
    }
}

bool GraphHelper::polyDataToLabel(MeshPointer mesh, LabelImageType::Pointer labels, int labelValue,
                                  bool replace, bool overwrite)
{
    // A mesh without points, an absent image or a label outside 0 to 255 is refused before
    // anything is written.
    vtkPoints* sourcePoints = mesh ? mesh->GetPoints() : nullptr;
    if (!sourcePoints || !labels || labelValue < 0 || labelValue > 255)
        return false;
    const auto region = labels->GetLargestPossibleRegion();
    const auto size = region.GetSize();
    // Counts the voxels in 64 bits. Requiring the buffered region to equal the whole image makes
    // the buffer hold exactly these voxels.
    const uint64_t voxels = uint64_t(size[0]) * size[1] * size[2];
    // The rasteriser counts voxels and rows in int.
    if (voxels == 0 || voxels > uint64_t(INT_MAX) || !labels->GetBufferPointer() ||
        labels->GetBufferedRegion() != region)
        return false;
    try
    {
        using TriangleMesh = itk::Mesh<float, 3>;
        using CellType = TriangleMesh::CellType;
        using TriangleType = itk::TriangleCell<CellType>;
        auto triangleMesh = TriangleMesh::New();
        const vtkIdType pointCount = sourcePoints->GetNumberOfPoints();
        triangleMesh->GetPoints()->Reserve(TriangleMesh::PointIdentifier(pointCount));
        for (vtkIdType i = 0; i < pointCount; ++i)
        {
            double p[3];
            sourcePoints->GetPoint(i, p);
            TriangleMesh::PointType point;
            point[0] = float(p[0]);
            point[1] = float(p[1]);
            point[2] = float(p[2]);
            triangleMesh->SetPoint(TriangleMesh::PointIdentifier(i), point);
        }
        TriangleMesh::CellIdentifier cellId = 0;
        // Triangles that name a missing point are dropped. cellId counts only the triangles added,
        // so cell ids stay consecutive from 0.
        auto addTriangle = [&](vtkIdType a, vtkIdType b, vtkIdType c) {
            for (vtkIdType id : {a, b, c})
                if (id < 0 || id >= pointCount)
                    return;
            CellType::CellAutoPointer cell;
            cell.TakeOwnership(new TriangleType);
            cell->SetPointId(0, TriangleMesh::PointIdentifier(a));
            cell->SetPointId(1, TriangleMesh::PointIdentifier(b));
            cell->SetPointId(2, TriangleMesh::PointIdentifier(c));
            triangleMesh->SetCell(cellId++, cell);
        };
        vtkNew<vtkIdList> ids;
        // Every run of three consecutive ids in a strip is a triangle: ids a, b, c, d give (a, b,
        // c) and (b, c, d).
        if (vtkCellArray* strips = mesh->GetStrips())
            for (strips->InitTraversal(); strips->GetNextCell(ids);)
                for (vtkIdType i = 0; i + 2 < ids->GetNumberOfIds(); ++i)
                    addTriangle(ids->GetId(i), ids->GetId(i + 1), ids->GetId(i + 2));
        // Only polygons of exactly three ids are taken; larger polygons are left out.
        if (vtkCellArray* polygons = mesh->GetPolys())
            for (polygons->InitTraversal(); polygons->GetNextCell(ids);)
                if (ids->GetNumberOfIds() == 3)
                    addTriangle(ids->GetId(0), ids->GetId(1), ids->GetId(2));

        // Stays all 0 when no triangle was added or the rasteriser found nothing inside; with
        // replace, this clears the whole volume.
        std::vector<unsigned char> painted(size_t(voxels), 0);
        if (cellId > 0)
        {
            using Rasterizer = CheckedRasterizer<TriangleMesh, LabelImageType>;
            auto rasterizer = Rasterizer::New();
            rasterizer->SetInput(triangleMesh);
            rasterizer->SetTolerance(1e-10);
            rasterizer->SetSize(size);
            // The volume's origin and spacing place the physical mesh on the voxel grid.
            rasterizer->SetOrigin(labels->GetOrigin());
            rasterizer->SetSpacing(labels->GetSpacing());
            rasterizer->SetInsideValue(static_cast<unsigned char>(labelValue));
            rasterizer->SetOutsideValue(0);
            rasterizer->Update();
            const unsigned char* result = rasterizer->GetOutput()->GetBufferPointer();
            if (rasterizer->FoundInside() && result)
                std::copy(result, result + voxels, painted.begin());
        }

        unsigned char* out = labels->GetBufferPointer();
        // For example, a voxel holding 2 with painted 5 becomes 5 under replace or overwrite and
        // stays 2 otherwise. A painted 0 changes a voxel only under replace.
        for (uint64_t i = 0; i < voxels; ++i)
        {
            const unsigned char value = painted[size_t(i)];
            if (replace)
                out[i] = value;
            else if (value != 0 && (overwrite || out[i] == 0))
                out[i] = value;
        }
        // Marks the image as changed for anything downstream in the image pipeline.
        labels->Modified();
        return true;
    }
    catch (const itk::ExceptionObject& e)
    {
        std::cerr << "GraphHelper::polyDataToLabel: " << e.GetDescription() << std::endl;
    }
    catch (const std::exception& e)
    {
        std::cerr << "GraphHelper::polyDataToLabel: " << e.what() << std::endl;
    }
    return false;
}
