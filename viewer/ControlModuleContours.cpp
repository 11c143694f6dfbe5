// The view controller: surface contours on the views' planes and the
// highlighted rows of a tube mesh.
#include "viewer/ControlModule.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <exception>
#include <limits>

#include <vtkCellArray.h>
#include <vtkCutter.h>
#include <vtkDoubleArray.h>
#include <vtkFloatArray.h>
#include <vtkIdList.h>
#include <vtkNew.h>
#include <vtkPlane.h>
#include <vtkPoints.h>
#include <vtkStripper.h>

#include "viewer/GridRounding.h"

using grid_rounding::roundHalfUp;

namespace
{

// The contour depth of a column whose surface depth is undefined.
const float kUndefinedDepth = std::numeric_limits<float>::quiet_NaN();

// Depth (y) of mesh point ids, read straight from float or double points.
class PointDepths
{
public:
    // Float or double point arrays with three components are read straight from their buffers; any
    // other layout falls back to GetPoint.
    explicit PointDepths(vtkPoints* points)
    {
        if (!points)
            return;
        vtkDataArray* data = points->GetData();
        if (auto* f = vtkFloatArray::SafeDownCast(data); f && f->GetNumberOfComponents() == 3)
            floats = f->GetPointer(0);
        else if (auto* d = vtkDoubleArray::SafeDownCast(data);
                 d && d->GetNumberOfComponents() == 3)
            doubles = d->GetPointer(0);
        else
            generic = points;
    }
    float operator()(vtkIdType id) const
    {
        // The y component of point id is element 3 * id + 1 of the interleaved xyz buffer.
        if (floats)
            return floats[3 * id + 1];
        if (doubles)
            return float(doubles[3 * id + 1]);
        double xyz[3];
        generic->GetPoint(id, xyz);
        return float(xyz[1]);
    }

private:
    const float* floats = nullptr;
    const double* doubles = nullptr;
    vtkPoints* generic = nullptr;
};

bool flagSet(const std::vector<bool>& flags, size_t j)
{
    // Meshes without a flag entry are shown, as all are at the start.
    return j >= flags.size() || flags[j];
}

// Where the cut points of a view go: (first, second) slice axes on the
// display grid, or for the longitudinal polar section (depth, distance from
// the start of the section).
struct CutFrame
{
    bool polarSection = false;
    int first = 0;
    int second = 0;
    double startX = 0.0;
    double startY = 0.0;
    std::array<double, 4> spacing{};
};

// Appends one polyline per line of mesh cut by plane, each ending in id; may
// throw what VTK or the allocation throws.
void appendCutLines(vtkPolyData* mesh, vtkPlane* plane, const CutFrame& frame, float id,
                    ControlModule::ContourList& list)
{
    // The cutter gives the plane's intersection with the mesh as line segments; the stripper joins
    // them into polylines, so each cell is one connected line.
    vtkNew<vtkCutter> cutter;
    cutter->SetCutFunction(plane);
    cutter->SetInputData(mesh);
    vtkNew<vtkStripper> stripper;
    stripper->SetInputConnection(cutter->GetOutputPort());
    stripper->Update();
    vtkPolyData* cut = stripper->GetOutput();
    vtkCellArray* cells = cut->GetLines();
    if (!cells)
        return;
    const std::array<double, 4>& spacing = frame.spacing;
    vtkNew<vtkIdList> ids;
    cells->InitTraversal();
    while (cells->GetNextCell(ids))
    {
        const vtkIdType count = ids->GetNumberOfIds();
        // A cell of count points takes 2 * count + 1 floats: 3 points give 7, with the id at index
        // 6.
        vnl_vector<float> line(unsigned(2 * count + 1), 0.0f);
        for (vtkIdType i = 0; i < count; ++i)
        {
            double xyz[3];
            cut->GetPoint(ids->GetId(i), xyz);
            if (frame.polarSection)
            {
                // For the polar section the first value is z in grid units and the second the grid
                // distance from the section start.
                line[unsigned(2 * i)] = float(xyz[2] / spacing[2]);
                line[unsigned(2 * i + 1)] = float(
                    std::hypot(xyz[0] / spacing[0] - frame.startX, xyz[1] / spacing[1] - frame.startY));
            }
            else
            {
                // Plain views keep the two in-plane axes, converted from mm to grid units.
                line[unsigned(2 * i)] = float(xyz[frame.first] / spacing[frame.first]);
                line[unsigned(2 * i + 1)] = float(xyz[frame.second] / spacing[frame.second]);
            }
        }
        line[unsigned(2 * count)] = id;
        list.push_back(std::move(line));
    }
}

} // namespace

void ControlModule::updateContours(int view, int which)
{
    // Polar mode has no view 0, so nothing is built or sent for it.
    if (polarMode && view == 0)
        return;
    if (octContours)
        updateOCTContours(view, which);
    else
        updateCutContours(view, which);
}

void ControlModule::updateOCTContours(int view, int which)
{
    // Only the YZ and XY views get depth contours; view 1 is left as it is.
    if (view != 0 && view != 2)
        return;
    const uint64_t lines = imageSize[view];
    if (lines == 0 || displaySize[view] == 0)
        return;
    float ratio[3];
    for (int a = 0; a < 3; ++a)
        ratio[a] = imageSize[a] ? float(displaySize[a]) / float(imageSize[a]) : 0.0f;

    // The plane in image voxels; outside the image the old contours stay.
    const double p = double(point[view]) / double(ratio[view]);
    if (!(p >= 0.0) || p >= double(lines))
        return;
    const double w = std::min(double(lines - 1), p);
    const uint64_t k = uint64_t(w);
    // The second line never leaves the image (at the last line it is k).
    const uint64_t k2 = std::min<uint64_t>(lines - 1, uint64_t(w + 0.5));
    const double f = w - double(k);
    const double rowSpacing = displaySpacing[1];
    const bool depthKnown = rowSpacing > 0.0 && std::isfinite(rowSpacing);
    // The weights also divide by the row spacing, turning mesh y into display rows: y = 10 at
    // spacing 0.5 gives row 20.
    const float w1 = depthKnown ? float((1.0 - f) / rowSpacing) : 0.0f;
    const float w2 = depthKnown ? float(f / rowSpacing) : 0.0f;

    // The mesh is read as an nx by nz grid with x fastest, id = z * nx + x: the XY view walks x
    // along line k from k * nx with stride 1, the YZ view walks z from k with stride nx.
    const uint64_t nx = imageSize[0];
    const uint64_t nz = imageSize[2];
    const uint64_t gridPoints = nx * nz;
    const uint64_t n = view == 2 ? nx : nz;
    const uint64_t start1 = view == 2 ? k * nx : k;
    const uint64_t start2 = view == 2 ? k2 * nx : k2;
    const uint64_t stride = view == 2 ? 1 : nx;
    // The XY view stores (x, depth) and the YZ view (depth, z); the position along the line is
    // scaled to the display grid by its ratio.
    const int fixedOffset = view == 2 ? 0 : 1;
    const int depthOffset = 1 - fixedOffset;
    const float fixedRatio = view == 2 ? ratio[0] : ratio[2];

    // Set 0 builds contours from the study's own meshes, set 1 renderContours from the render
    // meshes; which = 2 rebuilds both.
    for (int set = 0; set < 2; ++set)
    {
        if (which != 2 && which != set)
            continue;
        ContourList& list = set == 0 ? contours[size_t(view)] : renderContours[size_t(view)];
        const MeshList& source = set == 0 ? meshes : renderMeshes;
        const std::vector<bool>& visible = set == 0 ? meshVisible : renderMeshVisible;
        // The list is cleared even when nothing is drawn, so the views get an empty list rather
        // than stale contours.
        list.clear();
        if (source.empty() || !surfaceOverlay || !depthKnown)
            continue;
        try
        {
            for (size_t j = 0; j < source.size(); ++j)
            {
                vtkPolyData* mesh = source[j];
                // Meshes with fewer points than the grid are skipped, so no id reads past the
                // point array.
                if (!mesh || !flagSet(visible, j) ||
                    uint64_t(mesh->GetNumberOfPoints()) < gridPoints)
                    continue;
                const PointDepths depth(mesh->GetPoints());
                vnl_vector<float> line(unsigned(2 * n + 1), 0.0f);
                float* values = line.data_block();
                for (uint64_t i = 0; i < n; ++i)
                {
                    values[2 * i + fixedOffset] = float(i) * fixedRatio;
                    float v = 0.0f;
                    bool defined = true;
                    // A zero weight skips its read entirely, so an undefined depth on an unused
                    // line cannot break the contour.
                    if (w1 != 0.0f)
                    {
                        const float y = depth(vtkIdType(start1 + i * stride));
                        defined = defined && y >= 0.0f;
                        v += w1 * y;
                    }
                    if (w2 != 0.0f)
                    {
                        const float y = depth(vtkIdType(start2 + i * stride));
                        defined = defined && y >= 0.0f;
                        v += w2 * y;
                    }
                    // An undefined depth (-1, a negative y) breaks the
                    // contour: the view draws no line to or from it.
                    values[2 * i + depthOffset] = defined ? v : kUndefinedDepth;
                }
                // The last float is the mesh's index j.
                values[2 * n] = float(j);
                list.push_back(std::move(line));
            }
        }
        catch (const std::exception&)
        {
            // A failure leaves this set's list empty instead of half built.
            list.clear();
        }
    }

    // Both lists are sent even when only one set was rebuilt.
    if (view == 2)
        SigSetSliceContoursXY(&contours[2], &renderContours[2]);
    else
        SigSetSliceContoursYZ(&contours[0], &renderContours[0]);
}

void ControlModule::updateCutContours(int view, int which)
{
    if (view < 0 || view > 2)
        return;
    CutFrame frame;
    frame.polarSection = polarMode && view == 1;
    // View 0 keeps axes (y, z), view 1 (x, z) and view 2 (x, y).
    frame.first = view == 0 ? 1 : 0;
    frame.second = view == 2 ? 1 : 2;
    frame.spacing = displaySpacing;

    vtkNew<vtkPlane> plane;
    // The plane passes through the current point in mm; plain views use the unit normal of their
    // fixed axis.
    plane->SetOrigin(point[0] * displaySpacing[0], point[1] * displaySpacing[1],
                     point[2] * displaySpacing[2]);
    double normal[3] = {0.0, 0.0, 0.0};
    if (frame.polarSection)
    {
        // The vertical plane through the centre at the angle.
        normal[0] = -std::sin(polarAngle);
        normal[1] = std::cos(polarAngle);
        plane->SetOrigin(polarCentreX * displaySpacing[0], polarCentreY * displaySpacing[1], 0.0);
        frame.startX = polarCentreX - polarRadiusLimit * std::cos(polarAngle);
        frame.startY = polarCentreY - polarRadiusLimit * std::sin(polarAngle);
    }
    else
    {
        normal[view] = 1.0;
    }
    plane->SetNormal(normal);

    // A zero spacing would divide by zero when converting cut points, so no contours are made
    // then.
    const bool spaced = displaySpacing[0] > 0.0 && displaySpacing[1] > 0.0 &&
                        displaySpacing[2] > 0.0;
    for (int set = 0; set < 2; ++set)
    {
        if (which != 2 && which != set)
            continue;
        ContourList& list = set == 0 ? contours[size_t(view)] : renderContours[size_t(view)];
        const MeshList& source = set == 0 ? meshes : renderMeshes;
        const std::vector<bool>& visible = set == 0 ? meshVisible : renderMeshVisible;
        list.clear();
        if (!surfaceOverlay || !spaced)
            continue;
        try
        {
            for (size_t j = 0; j < source.size(); ++j)
            {
                if (source[j] && flagSet(visible, j))
                    appendCutLines(source[j], plane, frame, float(j), list);
            }
        }
        catch (const std::exception&)
        {
            list.clear();
        }
    }

    ContourList* firstList = &contours[size_t(view)];
    ContourList* secondList = &renderContours[size_t(view)];
    // The polar section goes to the ZR view; plain views go by their index.
    if (frame.polarSection)
        SigSetSliceContoursZR(firstList, secondList);
    else if (view == 0)
        SigSetSliceContoursYZ(firstList, secondList);
    else if (view == 1)
        SigSetSliceContoursXZ(firstList, secondList);
    else
        SigSetSliceContoursXY(firstList, secondList);
}

void ControlModule::ShowSliceContours(int highlightRow, std::vector<int> rows, int mesh,
                                      int rowLength, int rowCount)
{
    // At least one of row length and row count is needed.
    if (rowLength < 1 && rowCount < 1)
        return;
    // An invalid mesh index clears both render lists.
    if (meshes.empty() || mesh < 0 || size_t(mesh) >= meshes.size() || !meshes[size_t(mesh)])
    {
        SigSetRenderDataVec(MeshList(), true, std::vector<bool>());
        SigSetRenderDataVec(MeshList(), false, std::vector<bool>());
        return;
    }
    vtkPolyData* tube = meshes[size_t(mesh)];
    const int64_t count = tube->GetNumberOfPoints();
    int64_t length = rowLength;
    int64_t rowsInMesh = rowCount;
    // A missing value is derived from the point count: 1000 points with rows of 100 give 10 rows;
    // when both are given, the count must equal their product or the product plus 2.
    if (rowCount < 1)
        rowsInMesh = count / length;
    else if (rowLength < 1)
        length = count / rowsInMesh;
    else if (count != length * rowsInMesh && count != length * rowsInMesh + 2)
        return;
    // Rows must fit inside the mesh, so no point id read below is out of range.
    if (length < 1 || rowsInMesh < 1 || length * rowsInMesh > count)
        return;

    try
    {
        const auto rowPoint = [&](int64_t row, int64_t i, double xyz[3]) {
            tube->GetPoint(vtkIdType(row * length + i), xyz);
        };
        // Each row adds its length ring points and then their centroid, so a row contributes
        // length + 1 points.
        const auto addRow = [&](int64_t row, vtkPoints* points) {
            double centroid[3] = {0.0, 0.0, 0.0};
            for (int64_t i = 0; i < length; ++i)
            {
                double xyz[3];
                rowPoint(row, i, xyz);
                points->InsertNextPoint(xyz);
                for (int a = 0; a < 3; ++a)
                    centroid[a] += xyz[a] / double(length);
            }
            points->InsertNextPoint(centroid);
        };

        MeshPointer rowSet;
        vtkNew<vtkPoints> rowPoints;
        // Rows outside the mesh are ignored; a repeated row is added again.
        for (int row : rows)
        {
            if (row >= 0 && row < rowsInMesh)
                addRow(row, rowPoints);
        }
        // The row set has points and an empty polygon array, so it carries no faces.
        if (rowPoints->GetNumberOfPoints() > 0)
        {
            rowSet = MeshPointer::New();
            rowSet->SetPoints(rowPoints);
            rowSet->SetPolys(vtkSmartPointer<vtkCellArray>::New());
        }

        MeshPointer disc;
        double centre[3] = {0.0, 0.0, 0.0};
        // The highlighted row becomes a disc fanned from its centroid at index length: length 4
        // gives triangles (0,1,4), (1,2,4), (2,3,4) and (3,0,4).
        if (highlightRow >= 0 && highlightRow < rowsInMesh)
        {
            vtkNew<vtkPoints> discPoints;
            addRow(highlightRow, discPoints);
            discPoints->GetPoint(vtkIdType(length), centre);
            vtkNew<vtkCellArray> triangles;
            for (int64_t i = 0; i < length; ++i)
            {
                const vtkIdType triangle[3] = {vtkIdType(i), vtkIdType((i + 1) % length),
                                               vtkIdType(length)};
                triangles->InsertNextCell(3, triangle);
            }
            disc = MeshPointer::New();
            disc->SetPoints(discPoints);
            disc->SetPolys(triangles);
        }

        // Sent as the render list (flag false) with an empty first slot, then the disc, then the
        // row set; a missing part is a null entry.
        SigSetRenderDataVec(MeshList{nullptr, disc, rowSet}, false, std::vector<bool>());
        // The crosshair then moves to the disc centre rounded to the grid; a non-positive spacing
        // on any axis leaves the point where it is.
        if (disc)
        {
            PointType p = point;
            for (int a = 0; a < 3; ++a)
            {
                if (!(displaySpacing[a] > 0.0))
                    return;
                p[a] = roundHalfUp(centre[a] / displaySpacing[a]);
            }
            PointChanged4D(p);
        }
    }
    catch (const std::exception&)
    {
    }
}
