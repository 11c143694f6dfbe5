// Tube topology, mesh points, refinement, smoothing and tube measurements.
#include "studydata/GraphHelper.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdint>
#include <exception>
#include <iostream>
#include <unordered_set>

#include <vtkCellArray.h>
#include <vtkDataArray.h>
#include <vtkDistancePolyDataFilter.h>
#include <vtkIdList.h>
#include <vtkNew.h>
#include <vtkPointData.h>
#include <vtkPoints.h>
#include <vtkCellArrayIterator.h>
#include <vtkQuadricDecimation.h>
#include <vtkTriangleFilter.h>
#include <vtkWindowedSincPolyDataFilter.h>

namespace
{

// Largest point count of a ring mesh: ids are handed out as int.
constexpr int64_t kMaxRingPoints = int64_t(INT_MAX) - 2;

// Following point around a ring, wrapping from the last back to 0.
int next(int i, int pointsPerRing)
{
    return i + 1 == pointsPerRing ? 0 : i + 1;
}

// The four statistics of values into column of statistics; zeros for none.
void setStatistics(vnl_matrix<double>& statistics, unsigned int column,
                   const std::vector<double>& values)
{
    // Rows 0 to 3 hold minimum, maximum, mean and the population standard deviation (divided by
    // the count): values {1, 3} give 1, 3, 2, 1.
    double low = 0.0, high = 0.0, mean = 0.0, deviation = 0.0;
    if (!values.empty())
    {
        low = *std::min_element(values.begin(), values.end());
        high = *std::max_element(values.begin(), values.end());
        for (double v : values)
            mean += v;
        mean /= double(values.size());
        for (double v : values)
            deviation += (v - mean) * (v - mean);
        deviation = std::sqrt(deviation / double(values.size()));
    }
    statistics(0, column) = low;
    statistics(1, column) = high;
    statistics(2, column) = mean;
    statistics(3, column) = deviation;
}

// wa is the weight of a: wa = 0.25 gives a quarter of a and three quarters of b.
vnl_float_3 blend(const vnl_float_3& a, const vnl_float_3& b, float wa)
{
    return a * wa + b * (1.0f - wa);
}

// Mean of count consecutive points starting at first; count must be positive.
vnl_float_3 ringMean(const GraphHelper::PointList& points, size_t first, int count)
{
    vnl_float_3 sum(0.0f, 0.0f, 0.0f);
    for (int j = 0; j < count; ++j)
        sum += points[first + size_t(j)];
    return sum / float(count);
}

void reportException(const char* where, const std::exception& e)
{
    std::cerr << "GraphHelper::" << where << ": " << e.what() << std::endl;
}

// Whether every cell of the mesh's polygons is a triangle and it has no strips.
bool onlyTriangles(vtkPolyData* mesh)
{
    // A mesh with no polygon array counts as triangles only and goes to the decimation as is.
    if (mesh->GetNumberOfStrips() > 0)
        return false;
    vtkCellArray* polys = mesh->GetPolys();
    if (polys == nullptr)
        return true;
    auto cells = vtk::TakeSmartPointer(polys->NewIterator());
    for (cells->GoToFirstCell(); !cells->IsDoneWithTraversal(); cells->GoToNextCell())
    {
        vtkIdType count = 0;
        const vtkIdType* ids = nullptr;
        cells->GetCurrentCell(count, ids);
        if (count != 3)
            return false;
    }
    return true;
}

} // namespace

// Builds cells for rings of pointsPerRing points; ring r point i has id r x P + i, and all points
// start at the origin for setSurfacePoints to fill. Neighbouring rings are joined by quads or
// pairs of triangles, wrapping around each ring; a closed mesh adds ids R x P and R x P + 1 fanned
// to the first and last rings. Example: 2 rings of 4 as closed triangles give 10 points and 8 + 8
// triangles.
void GraphHelper::setupRegularMeshTopology(MeshPointer mesh, int rings, int pointsPerRing,
                                           bool open, bool triangles)
{
    // Bad sizes leave the mesh unchanged; the limit keeps every id within int.
    if (!mesh || rings < 1 || pointsPerRing < 1 ||
        int64_t(rings) * pointsPerRing > kMaxRingPoints)
        return;
    try
    {
        const vtkIdType ringPoints = vtkIdType(rings) * pointsPerRing;
        vtkNew<vtkPoints> points;
        points->SetDataTypeToFloat();
        points->SetNumberOfPoints(open ? ringPoints : ringPoints + 2);
        for (vtkIdType i = 0; i < points->GetNumberOfPoints(); ++i)
            points->SetPoint(i, 0.0, 0.0, 0.0);

        vtkNew<vtkCellArray> polygons;
        const int P = pointsPerRing;
        // rings - 1 bands; a single ring gets no band cells.
        for (int r = 0; r + 1 < rings; ++r)
        {
            const vtkIdType t = vtkIdType(r) * P;
            const vtkIdType u = t + P;
            for (int i = 0; i < P; ++i)
            {
                const int n = next(i, P);
                if (triangles)
                {
                    // Both triangles share the diagonal from t + n to u + i and together cover the
                    // quad t+i, t+n, u+n, u+i.
                    const vtkIdType first[3] = {t + i, t + n, u + i};
                    const vtkIdType second[3] = {t + n, u + n, u + i};
                    polygons->InsertNextCell(3, first);
                    polygons->InsertNextCell(3, second);
                }
                else
                {
                    const vtkIdType quad[4] = {t + i, t + n, u + n, u + i};
                    polygons->InsertNextCell(4, quad);
                }
            }
        }
        if (!open)
        {
            const vtkIdType start = ringPoints;
            const vtkIdType end = ringPoints + 1;
            const vtkIdType last = vtkIdType(rings - 1) * P;
            for (int i = 0; i < P; ++i)
            {
                // Each cap edge runs opposite to the band cell sharing it (n to i here, i to n in
                // the band), so orientation stays consistent across both seams.
                const vtkIdType cap[3] = {start, next(i, P), i};
                polygons->InsertNextCell(3, cap);
            }
            for (int i = 0; i < P; ++i)
            {
                const vtkIdType cap[3] = {last + i, last + next(i, P), end};
                polygons->InsertNextCell(3, cap);
            }
        }
        // Clears old points, cells and attribute data before the new ones are set.
        mesh->Initialize();
        mesh->SetPoints(points);
        mesh->SetPolys(polygons);
    }
    catch (const std::exception& e)
    {
        reportException("setupRegularMeshTopology", e);
    }
}

// A null mesh or one without points yields an empty list; coordinates are narrowed to float.
void GraphHelper::getSurfacePoints(MeshPointer mesh, PointList& points)
{
    vtkPoints* source = mesh ? mesh->GetPoints() : nullptr;
    const vtkIdType count = source ? source->GetNumberOfPoints() : 0;
    points.resize(size_t(count));
    for (vtkIdType i = 0; i < count; ++i)
    {
        double p[3];
        source->GetPoint(i, p);
        points[size_t(i)] = vnl_float_3(float(p[0]), float(p[1]), float(p[2]));
    }
}

void GraphHelper::setSurfacePoints(MeshPointer mesh, const PointList& points)
{
    vtkPoints* target = mesh ? mesh->GetPoints() : nullptr;
    if (!target)
        return;
    // Only as many points as both sides have are written; surplus entries on either side are left
    // alone.
    const vtkIdType count = std::min<vtkIdType>(target->GetNumberOfPoints(), vtkIdType(points.size()));
    for (vtkIdType i = 0; i < count; ++i)
    {
        const vnl_float_3& p = points[size_t(i)];
        target->SetPoint(i, p[0], p[1], p[2]);
    }
    // Both are marked so filters downstream see the moved points.
    target->Modified();
    mesh->Modified();
}

// Lists each distinct undirected edge of the polygons as flat pairs with the lower id first,
// including each polygon's closing edge. A triangle (0, 1, 2) gives 0-2, 0-1, 1-2; an edge shared
// by two cells appears once.
void GraphHelper::getMeshTopology(MeshPointer mesh, std::vector<int>& edges)
{
    edges.clear();
    vtkCellArray* polygons = mesh ? mesh->GetPolys() : nullptr;
    if (!polygons)
        return;
    try
    {
        std::unordered_set<uint64_t> seen;
        auto add = [&](vtkIdType a, vtkIdType b) {
            if (a > b)
                std::swap(a, b);
            // Ids that do not fit an int are skipped, which also keeps the two halves of the key
            // apart.
            if (a < 0 || b > INT_MAX)
                return;
            // The pair packed into one 64-bit key; insert reports whether it is new.
            if (seen.insert((uint64_t(a) << 32) | uint64_t(b)).second)
            {
                edges.push_back(int(a));
                edges.push_back(int(b));
            }
        };
        vtkNew<vtkIdList> ids;
        for (polygons->InitTraversal(); polygons->GetNextCell(ids);)
        {
            const vtkIdType n = ids->GetNumberOfIds();
            if (n < 2)
                continue;
            add(ids->GetId(n - 1), ids->GetId(0));
            for (vtkIdType k = 0; k + 1 < n; ++k)
                add(ids->GetId(k), ids->GetId(k + 1));
        }
    }
    catch (const std::exception& e)
    {
        edges.clear();
        reportException("getMeshTopology", e);
    }
}

// input is ring-major, R x P points, optionally followed by two cap points. ringFactor adds a - 1
// rings between neighbouring rings and, with caps, between the start cap and ring 0; pointFactor
// adds b - 1 points between neighbours around each ring, including the wrap. Example: R = 2, P =
// 4, a = 2, b = 1 without caps gives ring 0, their midpoint ring, ring 1: 12 points. Invalid sizes
// give an empty output.
void GraphHelper::upsampleSurfacePoints(const PointList& input, PointList& output, int rings,
                                        int pointsPerRing, int ringFactor, int pointFactor)
{
    const int R = rings;
    const int P = pointsPerRing;
    const int a = ringFactor;
    const int b = pointFactor;
    const int64_t ringPoints = int64_t(R) * P;
    // Output points: at most a x R rings of b x P points and two caps.
    if (R < 1 || P < 1 || a < 1 || b < 1 ||
        int64_t(a) * R * int64_t(b) * P > kMaxRingPoints ||
        (int64_t(input.size()) != ringPoints && int64_t(input.size()) != ringPoints + 2))
    {
        output.clear();
        return;
    }
    if (a == 1 && b == 1)
    {
        output = input;
        return;
    }
    try
    {
        // With caps, the cap points are the last two input entries.
        const bool caps = int64_t(input.size()) != ringPoints;
        const vnl_float_3 start =
            caps ? input[size_t(ringPoints)] : ringMean(input, 0, P);
        const vnl_float_3 end =
            caps ? input[size_t(ringPoints) + 1] : ringMean(input, size_t(ringPoints - P), P);
        auto ring = [&](const PointList& set, int r, int j) -> const vnl_float_3& {
            return set[size_t(r) * size_t(P) + size_t(j)];
        };

        PointList rings2;
        if (a != 1)
        {
            rings2.reserve(size_t(a) * size_t(R) * size_t(P) + 2);
            if (caps)
                for (int i = 1; i < a; ++i)
                    for (int j = 0; j < P; ++j)
                        rings2.push_back(blend(ring(input, 0, j), start, float(i) / float(a)));
            for (int r = 0; r + 1 < R; ++r)
            {
                for (int j = 0; j < P; ++j)
                    rings2.push_back(ring(input, r, j));
                // Weight i/a on ring r + 1, so the added rings advance from ring r toward ring r +
                // 1.
                for (int i = 1; i < a; ++i)
                    for (int j = 0; j < P; ++j)
                        rings2.push_back(
                            blend(ring(input, r + 1, j), ring(input, r, j), float(i) / float(a)));
            }
            for (int j = 0; j < P; ++j)
                rings2.push_back(ring(input, R - 1, j));
            if (caps)
            {
                rings2.push_back(start);
                rings2.push_back(end);
            }
        }
        else
        {
            rings2 = input;
        }
        if (b == 1)
        {
            output.swap(rings2);
            return;
        }
        // The caps are not a ring; they are appended again after the point blending.
        const size_t ringCount = (rings2.size() - (caps ? 2 : 0)) / size_t(P);
        output.clear();
        output.reserve(ringCount * size_t(P) * size_t(b) + 2);
        for (size_t r = 0; r < ringCount; ++r)
        {
            for (int k = 0; k < P; ++k)
            {
                const vnl_float_3& p = rings2[r * size_t(P) + size_t(k)];
                const vnl_float_3& q = rings2[r * size_t(P) + size_t(next(k, P))];
                output.push_back(p);
                // Added points advance from p toward q, the next point around the ring.
                for (int i = 1; i < b; ++i)
                    output.push_back(blend(q, p, float(i) / float(b)));
            }
        }
        if (caps)
        {
            output.push_back(start);
            output.push_back(end);
        }
    }
    catch (const std::exception& e)
    {
        output.clear();
        reportException("upsampleSurfacePoints", e);
    }
}

// Runs windowed sinc smoothing, moving boundary points too, and copies the result into the same
// object so existing pointers to mesh stay valid; a negative count leaves it unchanged.
void GraphHelper::smoothPolyData(MeshPointer mesh, int iterations, float passBand)
{
    if (!mesh || iterations < 0)
        return;
    try
    {
        vtkNew<vtkWindowedSincPolyDataFilter> smoother;
        smoother->SetInputData(mesh);
        smoother->SetNumberOfIterations(iterations);
        smoother->SetPassBand(passBand);
        smoother->BoundarySmoothingOn();
        smoother->Update();
        vtkSmartPointer<vtkPolyData> result = smoother->GetOutput();
        mesh->Initialize();
        mesh->DeepCopy(result);
    }
    catch (const std::exception& e)
    {
        reportException("smoothPolyData", e);
    }
}

void GraphHelper::decimatePolyData(MeshPointer mesh, float targetReduction)
{
    if (!mesh)
        return;
    try
    {
        // The decimation takes triangles only and gives an empty mesh for
        // anything else (the quads of a tube): other polygons and strips are
        // cut into triangles first.
        vtkSmartPointer<vtkPolyData> input = mesh;
        // Meshes already made of triangles skip the triangle filter.
        if (!onlyTriangles(mesh))
        {
            vtkNew<vtkTriangleFilter> triangles;
            triangles->SetInputData(mesh);
            // Vertices and lines are dropped, leaving only the surface.
            triangles->PassVertsOff();
            triangles->PassLinesOff();
            triangles->Update();
            input = triangles->GetOutput();
        }
        vtkNew<vtkQuadricDecimation> decimation;
        decimation->SetInputData(input);
        // Fraction of the triangles the decimation aims to remove.
        decimation->SetTargetReduction(targetReduction);
        decimation->Update();
        vtkSmartPointer<vtkPolyData> result = decimation->GetOutput();
        mesh->Initialize();
        mesh->DeepCopy(result);
    }
    catch (const std::exception& e)
    {
        reportException("decimatePolyData", e);
    }
}

// Scales each point per axis with no origin shift: (10, 4, 2) with (0.5, 0.5, 2) becomes (5, 2,
// 4).
void GraphHelper::indexToPhysicalSurface(MeshPointer mesh, float sx, float sy, float sz)
{
    vtkPoints* points = mesh ? mesh->GetPoints() : nullptr;
    if (!points)
        return;
    for (vtkIdType i = 0; i < points->GetNumberOfPoints(); ++i)
    {
        double p[3];
        points->GetPoint(i, p);
        points->SetPoint(i, p[0] * sx, p[1] * sy, p[2] * sz);
    }
    points->Modified();
    mesh->Modified();
}

// Each ring area is a fan of triangles from its centre: a ring (±1, ±1, 0) around the origin gives
// four triangles of area 1, total 4. Ring points are split evenly, m = size / n per centre; any
// remainder is ignored and m = 0 gives zero areas.
void GraphHelper::computeSliceArea(const PointList& centres, const PointList& ringPoints,
                                   vnl_vector<double>& areas)
{
    const size_t n = centres.size();
    areas.set_size(unsigned(n));
    areas.fill(0.0);
    if (n == 0)
        return;
    const size_t m = ringPoints.size() / n;
    for (size_t i = 0; i < n; ++i)
    {
        double area = 0.0;
        for (size_t k = 0; k < m; ++k)
        {
            const vnl_float_3 p = ringPoints[i * m + k] - centres[i];
            const vnl_float_3 q = ringPoints[i * m + (k + 1 == m ? 0 : k + 1)] - centres[i];
            area += 0.5 * double(vnl_cross_3d(p, q).magnitude());
        }
        areas[unsigned(i)] = area;
    }
}

// Point l is paired with the point half a ring on, l + P/2, giving P/2 diameters per ring; P = 8
// gives 4. With odd P the last point has no partner, P = 1 gives zero statistics, and a trailing
// partial ring is ignored.
void GraphHelper::computeSliceDiameters(const PointList& ringPoints, vnl_matrix<double>& statistics,
                                        int pointsPerRing)
{
    const int P = pointsPerRing;
    const size_t rings = P > 0 ? ringPoints.size() / size_t(P) : 0;
    statistics.set_size(4, unsigned(rings));
    std::vector<double> values;
    for (size_t r = 0; r < rings; ++r)
    {
        values.clear();
        const size_t first = r * size_t(P);
        for (int l = 0; l < P / 2; ++l)
            values.push_back(
                double((ringPoints[first + size_t(l)] - ringPoints[first + size_t(l + P / 2)])
                           .magnitude()));
        setStatistics(statistics, unsigned(r), values);
    }
}

// Wall thickness statistics per ring of second. Point-wise, each point is measured to the same
// index of the other list; otherwise both lists become quad meshes of the same shape and each
// first point gets its unsigned distance to the second surface.
void GraphHelper::computeWallThick(const PointList& first, const PointList& second,
                                   vnl_matrix<double>& statistics, int pointsPerRing,
                                   bool pointWise)
{
    const int P = pointsPerRing;
    const size_t rings = P > 0 ? second.size() / size_t(P) : 0;
    statistics.set_size(4, unsigned(rings));
    statistics.fill(0.0);
    if (rings == 0 || int64_t(rings) * P > kMaxRingPoints)
        return;
    std::vector<double> values;
    if (pointWise)
    {
        for (size_t r = 0; r < rings; ++r)
        {
            values.clear();
            // A shorter first list gives fewer values for its last ring and zeros for rings it
            // does not reach.
            for (size_t i = r * size_t(P); i < (r + 1) * size_t(P) && i < first.size(); ++i)
                values.push_back(double((first[i] - second[i]).magnitude()));
            setStatistics(statistics, unsigned(r), values);
        }
        return;
    }
    try
    {
        // A second list of exactly whole rings is treated as open; anything longer is taken to
        // carry two cap points.
        const bool open = second.size() == rings * size_t(P);
        auto inner = MeshPointer::New();
        auto outer = MeshPointer::New();
        setupRegularMeshTopology(inner, int(rings), P, open, false);
        setupRegularMeshTopology(outer, int(rings), P, open, false);
        setSurfacePoints(inner, first);
        setSurfacePoints(outer, second);
        vtkNew<vtkDistancePolyDataFilter> distance;
        distance->SetInputData(0, inner);
        distance->SetInputData(1, outer);
        distance->SignedDistanceOff();
        distance->ComputeSecondDistanceOff();
        distance->Update();
        // The filter stores one distance per point of input 0; a missing array leaves all zeros.
        vtkDataArray* scalars = distance->GetOutput()->GetPointData()->GetArray("Distance");
        if (!scalars)
            return;
        const vtkIdType count = scalars->GetNumberOfTuples();
        for (size_t r = 0; r < rings; ++r)
        {
            values.clear();
            // Only ring points are read; cap distances past rings x P are not used.
            for (vtkIdType i = vtkIdType(r) * P; i < vtkIdType(r + 1) * P && i < count; ++i)
                values.push_back(scalars->GetTuple1(i));
            setStatistics(statistics, unsigned(r), values);
        }
    }
    catch (const std::exception& e)
    {
        statistics.fill(0.0);
        reportException("computeWallThick", e);
    }
}

// Curvature at each point from differences over w points each way, w being the rounded window
// fraction of the line length: n = 100 and 0.05 give reach 5.5, so w = 5. Near the ends the
// indices are clamped and the differences become one-sided.
void GraphHelper::computeCenterlineCurvature(const PointList& centreline,
                                             vnl_vector<double>& curvature, float windowFraction)
{
    const int64_t n = int64_t(centreline.size());
    curvature.set_size(unsigned(n));
    curvature.fill(0.0);
    if (n == 0)
        return;
    // A window of the whole line at most; none for a negative or NaN fraction.
    const double reach = double(n) * double(windowFraction) + 0.5;
    const int64_t w = reach >= 1.0 ? int64_t(std::min(reach, double(n))) : 0;
    for (int64_t i = 0; i < n; ++i)
    {
        const vnl_float_3& p = centreline[size_t(std::min(i + w, n - 1))];
        const vnl_float_3& q = centreline[size_t(std::max<int64_t>(i - w, 0))];
        const vnl_float_3& c = centreline[size_t(i)];
        const vnl_float_3 d1 = (p - q) / 2.0f;
        // d1 approximates w times the first derivative and d2 w squared times the second, so w
        // cancels in |d1 x d2| / |d1|^3 and needs no division.
        const vnl_float_3 d2 = p - c * 2.0f + q;
        const double length = d1.magnitude();
        // A zero first difference, as with w = 0 or repeated points, gives curvature 0.
        curvature[unsigned(i)] =
            length == 0.0 ? 0.0
                          : double(vnl_cross_3d(d1, d2).magnitude()) / (length * length * length);
    }
}
