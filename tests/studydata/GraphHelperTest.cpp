/*
 * Tests GraphHelper's mesh and volume routines: ring topologies, edge lists, point get/set, point
 * upsampling, slice bounds, voxel-to-mesh extraction, smoothing, decimation, painting a mesh into
 * a label image and tube measurements. Most tests are table-driven: a local Case array is looped
 * over and every check streams the case name, so a failure names its row. polygonsOf and edgeUse
 * read polygons back and count how many polygons share each undirected edge. Many tests use that
 * count to tell a closed surface (every edge twice) from an open one. boxVolume and tube build the
 * inputs: a labelled byte volume laid out x fastest, and a cylinder mesh.
 */
#include <algorithm>
#include <cmath>
#include <map>
#include <set>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include <vtkCellArray.h>
#include <vtkIdList.h>
#include <vtkNew.h>
#include <vtkPoints.h>

#include "studydata/GraphHelper.h"

namespace
{

using Mesh = GraphHelper::MeshPointer;
using Points = GraphHelper::PointList;

// Reads a mesh's polygon cells back in cell order, each as its point ids in stored order, so whole
// cells can be compared; strips and other cell kinds are not read.
std::vector<std::vector<vtkIdType>> polygonsOf(const Mesh& mesh)
{
    std::vector<std::vector<vtkIdType>> cells;
    // One id list is reused: GetNextCell refills it for every cell, so its ids are copied out
    // before the next call.
    vtkNew<vtkIdList> ids;
    vtkCellArray* polys = mesh->GetPolys();
    for (polys->InitTraversal(); polys->GetNextCell(ids);)
    {
        std::vector<vtkIdType> cell;
        for (vtkIdType k = 0; k < ids->GetNumberOfIds(); ++k)
            cell.push_back(ids->GetId(k));
        cells.push_back(cell);
    }
    return cells;
}

// How many polygons hold each undirected edge.
std::map<std::pair<vtkIdType, vtkIdType>, int> edgeUse(const Mesh& mesh)
{
    std::map<std::pair<vtkIdType, vtkIdType>, int> use;
    for (const auto& cell : polygonsOf(mesh))
        for (size_t k = 0; k < cell.size(); ++k)
        {
            // The (k + 1) % size wrap counts the edge from the last vertex back to the first: cell
            // {0, 1, 5, 4} gives 0-1, 1-5, 5-4 and 4-0.
            vtkIdType a = cell[k], b = cell[(k + 1) % cell.size()];
            // Keying with the smaller id first makes two neighbouring cells that run a shared edge
            // in opposite directions add to the same entry.
            ++use[{std::min(a, b), std::max(a, b)}];
        }
    return use;
}

// nx x ny x nz bytes with the voxels of a box set to label.
std::vector<unsigned char> boxVolume(int nx, int ny, int nz, int x0, int y0, int z0, int x1,
                                     int y1, int z1, unsigned char label = 1)
{
    // Index is (z * ny + y) * nx + x, with box bounds inclusive; the size_t casts keep the product
    // from overflowing int on large volumes. For example boxVolume(4, 3, 6, 1, 1, 2, 2, 1, 4) sets
    // x 1..2, y 1, z 2..4: 6 voxels.
    std::vector<unsigned char> v(size_t(nx) * ny * nz, 0);
    for (int z = z0; z <= z1; ++z)
        for (int y = y0; y <= y1; ++y)
            for (int x = x0; x <= x1; ++x)
                v[(size_t(z) * ny + y) * nx + x] = label;
    return v;
}

TEST(GraphHelperTest, RingTopologiesOpenAndClosed)
{
    // Counts for 3 rings of 4 points: open quads give 12 points and 2 x 4 = 8 quads; closing adds
    // two cap points (14) and a fan of 4 triangles at each end (16 cells); with triangles each
    // quad becomes two (16 open, 16 + 8 = 24 closed).
    struct Case
    {
        bool open;
        bool triangles;
        vtkIdType points;
        size_t cells;
        std::vector<vtkIdType> firstCell;
        size_t wrapIndex; // a cell that closes ring 0
        // Open wrap cells join ring 0's last point back to point 0, as {3, 0, 4, 7}. Closed, index
        // 8 is the first cap triangle, whose cap id 12 is rings x points, and index 23 is the last
        // cell, a triangle on cap 13 and ring 2 (points 8 to 11).
        std::vector<vtkIdType> wrapCell;
    } cases[] = {
        {true, false, 12, 8, {0, 1, 5, 4}, 3, {3, 0, 4, 7}},
        {false, false, 14, 16, {0, 1, 5, 4}, 8, {12, 1, 0}},
        {true, true, 12, 16, {0, 1, 4}, 7, {0, 4, 7}},
        {false, true, 14, 24, {0, 1, 4}, 23, {11, 8, 13}},
    };
    for (const Case& c : cases)
    {
        auto mesh = Mesh::New();
        GraphHelper::setupRegularMeshTopology(mesh, 3, 4, c.open, c.triangles);
        EXPECT_EQ(mesh->GetNumberOfPoints(), c.points);
        const auto cells = polygonsOf(mesh);
        ASSERT_EQ(cells.size(), c.cells);
        EXPECT_EQ(cells.front(), c.firstCell);
        EXPECT_EQ(cells[c.wrapIndex], c.wrapCell);
        // A closed tube is a closed surface: every edge in exactly two cells.
        if (!c.open)
        {
            for (const auto& [edge, count] : edgeUse(mesh))
                EXPECT_EQ(count, 2) << edge.first << "-" << edge.second;
        }
    }
    // Sizes that cannot make a ring leave the mesh alone.
    auto mesh = Mesh::New();
    // A valid 12-point mesh is built first, so a refused call shows up as that count not changing.
    GraphHelper::setupRegularMeshTopology(mesh, 3, 4, true, false);
    // Zero rings and -1 points are empty or negative sizes, and 2^16 x 2^16 = 2^32 points do not
    // fit in an int; each call must leave the 12 points in place.
    for (auto [rings, points] : {std::pair{0, 4}, {3, -1}, {1 << 16, 1 << 16}})
    {
        GraphHelper::setupRegularMeshTopology(mesh, rings, points, true, false);
        EXPECT_EQ(mesh->GetNumberOfPoints(), 12);
    }
}

TEST(GraphHelperTest, PointsAndEdgesOfAMesh)
{
    auto quad = Mesh::New();
    GraphHelper::setupRegularMeshTopology(quad, 2, 4, true, false);
    std::vector<int> edges;
    // Edges come out as flat id pairs, smaller id first. For cells {0, 1, 5, 4}, {1, 2, 6, 5}, ...
    // each cell starts with its closing edge (4-0 written as 0, 4), and edges an earlier cell
    // already gave are skipped, like 1-5 in the second cell.
    GraphHelper::getMeshTopology(quad, edges);
    // Ring 0 to ring 1: the closing edge first, each shared edge once.
    EXPECT_EQ(edges, (std::vector<int>{0, 4, 0, 1, 1, 5, 4, 5, 1, 2, 2, 6, 5, 6, 2, 3, 3, 7,
                                       6, 7, 0, 3, 4, 7}));

    // A single quad 0-1-2-3 on points along x; its edges come out as the closing edge 0-3, then
    // 0-1, 1-2 and 2-3.
    vtkNew<vtkPoints> four;
    for (int i = 0; i < 4; ++i)
        four->InsertNextPoint(i, 0, 0);
    auto single = Mesh::New();
    single->SetPoints(four);
    vtkNew<vtkCellArray> cell;
    const vtkIdType ids[4] = {0, 1, 2, 3};
    cell->InsertNextCell(4, ids);
    single->SetPolys(cell);
    // edges still held 24 values, so the expected 8 show that the call replaces the vector's
    // contents rather than appending.
    GraphHelper::getMeshTopology(single, edges);
    EXPECT_EQ(edges, (std::vector<int>{0, 3, 0, 1, 1, 2, 2, 3}));

    // More points than the mesh holds: only the mesh's own are written.
    Points many(10, vnl_float_3(1.0f, 2.0f, 3.0f));
    // Ten points given to a 4-point mesh: only 4 are written, so the read-back size stays 4.
    GraphHelper::setSurfacePoints(single, many);
    Points back;
    GraphHelper::getSurfacePoints(single, back);
    ASSERT_EQ(back.size(), 4u);
    EXPECT_EQ(back[3], vnl_float_3(1.0f, 2.0f, 3.0f));
    // A 2-point list overwrites only points 0 and 1; points 2 and 3 keep (1, 2, 3) from the
    // earlier call.
    GraphHelper::setSurfacePoints(single, Points(2, vnl_float_3(7.0f, 7.0f, 7.0f)));
    GraphHelper::getSurfacePoints(single, back);
    EXPECT_EQ(back[1], vnl_float_3(7.0f, 7.0f, 7.0f));
    EXPECT_EQ(back[2], vnl_float_3(1.0f, 2.0f, 3.0f));

    // Each coordinate is multiplied by its own factor: point 2 at (1, 2, 3) becomes (1 x 2, 2 x
    // 0.5, 3 x -1) = (2, 1, -3).
    GraphHelper::indexToPhysicalSurface(single, 2.0f, 0.5f, -1.0f);
    GraphHelper::getSurfacePoints(single, back);
    EXPECT_EQ(back[2], vnl_float_3(2.0f, 1.0f, -3.0f));
}

// Two rings of 2 points along z, with caps at z = -1 and z = 2.
Points twoRings(bool caps)
{
    // Points are stored ring by ring, 2 per ring; with caps, the bottom and then the top cap point
    // follow the rings.
    Points p = {{0, 0, 0}, {2, 0, 0}, {0, 0, 1}, {2, 0, 1}};
    if (caps)
    {
        p.push_back({1, 0, -1});
        p.push_back({1, 0, 2});
    }
    return p;
}

TEST(GraphHelperTest, UpsampledRingSets)
{
    struct Case
    {
        const char* name;
        bool caps;
        int ringFactor;
        int pointFactor;
        Points expected;
    } cases[] = {
        {"copy", false, 1, 1, twoRings(false)},
        {"rings", false, 2, 1, {{0, 0, 0}, {2, 0, 0}, {0, 0, 0.5f}, {2, 0, 0.5f}, {0, 0, 1},
                                 {2, 0, 1}}},
        {"points", false, 1, 2, {{0, 0, 0}, {1, 0, 0}, {2, 0, 0}, {1, 0, 0}, {0, 0, 1},
                                  {1, 0, 1}, {2, 0, 1}, {1, 0, 1}}},
        {"rings with caps", true, 2, 1, {{0.5f, 0, -0.5f}, {1.5f, 0, -0.5f}, {0, 0, 0},
                                          {2, 0, 0}, {0, 0, 0.5f}, {2, 0, 0.5f}, {0, 0, 1},
                                          {2, 0, 1}, {1, 0, -1}, {1, 0, 2}}},
    };
    for (const Case& c : cases)
    {
        Points out;
        // Ring factor 2 inserts one midpoint ring between the 2 rings (3 rings, 6 points), not a
        // doubling. Point factor 2 gives 4 points per ring, the last being the midpoint of the
        // wrap from (2, 0, 0) back to (0, 0, 0). With caps, a ring half way between the bottom cap
        // and ring 0, e.g. (0.5, 0, -0.5), comes first, and the caps stay last: 2 + 6 + 2 = 10
        // points.
        GraphHelper::upsampleSurfacePoints(twoRings(c.caps), out, 2, 2, c.ringFactor,
                                           c.pointFactor);
        ASSERT_EQ(out.size(), c.expected.size()) << c.name;
        for (size_t i = 0; i < out.size(); ++i)
            EXPECT_LT((out[i] - c.expected[i]).magnitude(), 1e-6f) << c.name << " " << i;
    }
    // A set of neither size is refused.
    Points out(3);
    // 5 points fit neither 2 x 2 (no caps) nor 2 x 2 + 2 (caps). out held 3 points and must come
    // back empty, so a refusal clears the output.
    GraphHelper::upsampleSurfacePoints(Points(5), out, 2, 2, 2, 2);
    EXPECT_TRUE(out.empty());
}

TEST(GraphHelperTest, TopAndBottomSlices)
{
    struct Case
    {
        const char* name;
        std::vector<unsigned char> volume;
        int nx, ny, nz;
        int top, bottom;
    } cases[] = {
        {"box", boxVolume(4, 3, 6, 1, 1, 2, 2, 1, 4), 4, 3, 6, 2, 4},
        {"other label only", boxVolume(4, 3, 6, 1, 1, 2, 2, 1, 4, 5), 4, 3, 6, 6, 0},
        {"one column, empty", std::vector<unsigned char>(5, 0), 1, 1, 5, 5, -1},
    };
    for (const Case& c : cases)
    {
        // Both outputs start at -7, a value no case expects, so each check also proves the output
        // was written.
        int top = -7, bottom = -7;
        // Labels 1 and 2 count. In the box case the labelled z runs 2..4, giving top 2 (lowest
        // slice) and bottom 4 (highest); with no voxel of either label, top comes back as nz (6
        // and 5).
        GraphHelper::findTopAndBottomSlice(c.volume.data(), {1, 2}, c.nx, c.ny, c.nz, top,
                                           bottom);
        EXPECT_EQ(top, c.top) << c.name;
        EXPECT_EQ(bottom, c.bottom) << c.name;
    }
}

TEST(GraphHelperTest, ClosedMeshesAroundVoxelBlocks)
{
    struct Case
    {
        const char* name;
        int x1, y1, z1; // block from (2, 2, 2)
        vtkIdType points;
        vtkIdType triangles;
    } cases[] = {
        {"single voxel", 2, 2, 2, 14, 24},
        {"two voxels", 3, 2, 2, 26, 48},
        {"2 x 2 x 2 block", 3, 3, 3, 0, 0}, // counts checked by closure only
    };
    for (const Case& c : cases)
    {
        // Each block starts at (2, 2, 2) in a 7^3 volume, leaving empty voxels on every side; x1,
        // y1 and z1 are its inclusive far corner.
        const auto volume = boxVolume(7, 7, 7, 2, 2, 2, c.x1, c.y1, c.z1);
        auto mesh = Mesh::New();
        ASSERT_TRUE(GraphHelper::volumeToPolyData(mesh, volume.data(), {1}, 7, 7, 7, 0.0f, false))
            << c.name;
        // A zero count means the counts are not checked: the 2 x 2 x 2 block is checked only by
        // the position and closure loops.
        if (c.points > 0)
        {
            EXPECT_EQ(mesh->GetNumberOfPoints(), c.points) << c.name;
            EXPECT_EQ(mesh->GetNumberOfPolys(), c.triangles) << c.name;
        }
        // Every vertex at a distinct half-voxel position next to the block.
        std::set<std::vector<float>> seen;
        for (vtkIdType i = 0; i < mesh->GetNumberOfPoints(); ++i)
        {
            double p[3];
            mesh->GetPoint(i, p);
            for (int a = 0; a < 3; ++a)
            {
                // p * 2 equal to its floor means each coordinate is a multiple of 0.5, such as 1.5
                // or 3.0 but not 1.25.
                EXPECT_EQ(p[a] * 2.0, std::floor(p[a] * 2.0)) << c.name;
                EXPECT_GE(p[a], 1.5) << c.name;
                // Vertices lie at most half a voxel outside the block: from 2 - 0.5 = 1.5 up to
                // the largest far corner + 0.5.
                EXPECT_LE(p[a], std::max({c.x1, c.y1, c.z1}) + 0.5) << c.name;
            }
            // set::insert gives false for a position already seen, so two vertices at one position
            // fail the test.
            EXPECT_TRUE(seen.insert({float(p[0]), float(p[1]), float(p[2])}).second) << c.name;
        }
        // Two polygons on every edge means a closed surface without holes.
        for (const auto& [edge, count] : edgeUse(mesh))
        {
            EXPECT_EQ(count, 2) << c.name << " " << edge.first << "-" << edge.second;
        }
    }
}

TEST(GraphHelperTest, VolumesWithoutInsideOrWithLimitedSlices)
{
    // The box holds label 9 only, so asking for label 1 finds no inside voxel and the call must
    // fail.
    const auto empty = boxVolume(5, 5, 5, 1, 1, 1, 3, 3, 3, 9);
    auto mesh = Mesh::New();
    EXPECT_FALSE(GraphHelper::volumeToPolyData(mesh, empty.data(), {1}, 5, 5, 5, 0.0f, false));
    // A zero width and a null buffer must fail too; after three failed calls the new mesh still
    // has no points.
    EXPECT_FALSE(GraphHelper::volumeToPolyData(mesh, empty.data(), {9}, 0, 5, 5, 0.0f, false));
    EXPECT_FALSE(GraphHelper::volumeToPolyData(mesh, nullptr, {9}, 5, 5, 5, 0.0f, false));
    EXPECT_EQ(mesh->GetNumberOfPoints(), 0);

    // Limited to the inside slices, a tube through z stays open at its ends.
    const auto tube = boxVolume(5, 5, 6, 2, 2, 1, 2, 2, 4);
    // A column at x = y = 2 through z 1..4 of 6 slices. With the last argument true the mesh spans
    // only z 1.0 to 4.0, the centres of the first and last labelled slices, and some edges belong
    // to one polygon.
    ASSERT_TRUE(GraphHelper::volumeToPolyData(mesh, tube.data(), {1}, 5, 5, 6, 0.0f, true));
    double bounds[6];
    mesh->GetBounds(bounds);
    EXPECT_DOUBLE_EQ(bounds[4], 1.0);
    EXPECT_DOUBLE_EQ(bounds[5], 4.0);
    int open = 0;
    for (const auto& [edge, count] : edgeUse(mesh))
        open += count == 1;
    EXPECT_GT(open, 0);

    // Smoothing keeps the topology and moves the points.
    const auto block = boxVolume(8, 8, 8, 2, 2, 2, 5, 5, 5);
    auto plain = Mesh::New();
    auto smooth = Mesh::New();
    // The same block is meshed with smoothing 0 and 0.1. The counts must match, and some point id
    // must differ by more than 1e-3 summed over x, y and z.
    ASSERT_TRUE(GraphHelper::volumeToPolyData(plain, block.data(), {1}, 8, 8, 8, 0.0f, false));
    ASSERT_TRUE(GraphHelper::volumeToPolyData(smooth, block.data(), {1}, 8, 8, 8, 0.1f, false));
    EXPECT_EQ(smooth->GetNumberOfPoints(), plain->GetNumberOfPoints());
    EXPECT_EQ(smooth->GetNumberOfPolys(), plain->GetNumberOfPolys());
    double p[3], q[3];
    bool moved = false;
    for (vtkIdType i = 0; i < plain->GetNumberOfPoints() && !moved; ++i)
    {
        plain->GetPoint(i, p);
        smooth->GetPoint(i, q);
        moved = std::abs(p[0] - q[0]) + std::abs(p[1] - q[1]) + std::abs(p[2] - q[2]) > 1e-3;
    }
    EXPECT_TRUE(moved);
}

TEST(GraphHelperTest, VeryWideVolumesGiveTheSameMesh)
{
    // 4100 x 1100 voxels a slice keep their midpoint ids in a hash map.
    const int wide = 4100, deep = 1100;
    auto small = boxVolume(20, 20, 2, 9, 9, 0, 10, 9, 1);
    // The voxels are all zero except a copy of the small volume in the corner where x < 20 and y <
    // 20, so both meshes enclose the same voxels at the same indices.
    std::vector<unsigned char> large(size_t(wide) * deep * 2, 0);
    for (int z = 0; z < 2; ++z)
        for (int y = 0; y < 20; ++y)
            for (int x = 0; x < 20; ++x)
                large[(size_t(z) * deep + y) * wide + x] = small[(size_t(z) * 20 + y) * 20 + x];
    auto expected = Mesh::New();
    auto got = Mesh::New();
    ASSERT_TRUE(GraphHelper::volumeToPolyData(expected, small.data(), {1}, 20, 20, 2, 0.0f, false));
    ASSERT_TRUE(GraphHelper::volumeToPolyData(got, large.data(), {1}, wide, deep, 2, 0.0f, false));
    Points a, b;
    GraphHelper::getSurfacePoints(expected, a);
    GraphHelper::getSurfacePoints(got, b);
    EXPECT_GT(a.size(), 0u);
    // Equal point and polygon lists mean the point ids and their order do not depend on the
    // volume's width.
    EXPECT_EQ(a, b);
    EXPECT_EQ(polygonsOf(expected), polygonsOf(got));
}

TEST(GraphHelperTest, SmoothedAndDecimatedMeshesReplaceTheirInput)
{
    const auto block = boxVolume(10, 10, 10, 2, 2, 2, 7, 7, 7);
    auto mesh = Mesh::New();
    ASSERT_TRUE(GraphHelper::volumeToPolyData(mesh, block.data(), {1}, 10, 10, 10, 0.0f, false));
    const vtkIdType points = mesh->GetNumberOfPoints();
    const vtkIdType triangles = mesh->GetNumberOfPolys();
    double before[3], after[3];
    mesh->GetPoint(0, before);
    // Twenty iterations at 0.1 must keep the point and triangle counts and move point 0 by more
    // than 1e-3.
    GraphHelper::smoothPolyData(mesh, 20, 0.1f);
    EXPECT_EQ(mesh->GetNumberOfPoints(), points);
    EXPECT_EQ(mesh->GetNumberOfPolys(), triangles);
    mesh->GetPoint(0, after);
    EXPECT_GT(std::abs(after[0] - before[0]) + std::abs(after[1] - before[1]) +
                  std::abs(after[2] - before[2]),
              1e-3);

    // A target of 0.5 is expected to leave between 40% and 60% of the triangles.
    GraphHelper::decimatePolyData(mesh, 0.5f);
    EXPECT_LT(mesh->GetNumberOfPolys(), triangles * 6 / 10);
    EXPECT_GT(mesh->GetNumberOfPolys(), triangles * 4 / 10);
    // Null meshes are passed only to see that the calls return; nothing else is checked.
    GraphHelper::smoothPolyData(nullptr, 20, 0.1f);
    GraphHelper::decimatePolyData(nullptr, 0.5f);
}

// A tube of rings x points points on a cylinder of radius 2 along z.
Mesh tube(int rings, int points, bool triangles)
{
    auto mesh = Mesh::New();
    GraphHelper::setupRegularMeshTopology(mesh, rings, points, true, triangles);
    for (int r = 0; r < rings; ++r)
        for (int j = 0; j < points; ++j)
        {
            // Point r * points + j sits at angle 2π j / points on radius 2, at z = 0.5 r,
            // following the ring-by-ring ids of setupRegularMeshTopology.
            const double a = 2.0 * M_PI * j / points;
            mesh->GetPoints()->SetPoint(vtkIdType(r) * points + j, 2.0 * std::cos(a),
                                        2.0 * std::sin(a), 0.5 * r);
        }
    return mesh;
}

TEST(GraphHelperTest, DecimationTakesQuadsAndStripsAsTriangles)
{
    // The same tube as 2 x 19 x 24 triangles, as 19 x 24 quads and as one
    // triangle strip per ring pair: each is decimated to about half its
    // triangles, and the points stay on the cylinder.
    auto strips = tube(20, 24, true);
    {
        vtkNew<vtkCellArray> cells;
        // One strip per pair of neighbouring rings, 2 x 24 + 2 = 50 ids: j runs to 24, and j % 24
        // brings it back to point 0 so the strip closes around the tube.
        for (vtkIdType r = 0; r + 1 < 20; ++r)
        {
            cells->InsertNextCell(2 * 24 + 2);
            for (vtkIdType j = 0; j <= 24; ++j)
            {
                cells->InsertCellPoint(r * 24 + j % 24);
                cells->InsertCellPoint((r + 1) * 24 + j % 24);
            }
        }
        // Clearing the polys leaves only strips, so decimation has to read the strips to find any
        // triangles.
        strips->SetPolys(nullptr);
        strips->SetStrips(cells);
    }
    const struct
    {
        const char* name;
        Mesh mesh;
    } cases[] = {
        {"triangles", tube(20, 24, true)},
        {"quads", tube(20, 24, false)},
        {"strips", strips},
    };
    // 19 ring gaps x 24 quads, 2 triangles each: 912. The bounds 40% and 60% become 364 and 547
    // after integer division.
    const vtkIdType triangles = 2 * 19 * 24;
    for (const auto& c : cases)
    {
        GraphHelper::decimatePolyData(c.mesh, 0.5f);
        EXPECT_GT(c.mesh->GetNumberOfPolys(), triangles * 4 / 10) << c.name;
        EXPECT_LT(c.mesh->GetNumberOfPolys(), triangles * 6 / 10) << c.name;
        // After decimation no strips remain, and every polygon has 3 ids.
        EXPECT_EQ(c.mesh->GetNumberOfStrips(), 0) << c.name;
        for (const auto& cell : polygonsOf(c.mesh))
            ASSERT_EQ(cell.size(), 3u) << c.name;
        for (vtkIdType i = 0; i < c.mesh->GetNumberOfPoints(); ++i)
        {
            double p[3];
            c.mesh->GetPoint(i, p);
            // Every point must stay within 0.2 of radius 2 from the z axis.
            ASSERT_LT(std::abs(std::hypot(p[0], p[1]) - 2.0), 0.2) << c.name << " point " << i;
        }
    }
}

GraphHelper::LabelImageType::Pointer labelImage(int n, unsigned char fill)
{
    // A cube n voxels a side, with ITK's default origin 0 and spacing 1, so voxel indices and mesh
    // coordinates coincide; every voxel is set to fill.
    auto image = GraphHelper::LabelImageType::New();
    GraphHelper::LabelImageType::RegionType region;
    region.SetSize({{itk::SizeValueType(n), itk::SizeValueType(n), itk::SizeValueType(n)}});
    image->SetRegions(region);
    image->Allocate();
    image->FillBuffer(fill);
    return image;
}

TEST(GraphHelperTest, MeshPaintedIntoALabelVolume)
{
    // A closed tube of radius 3 around x = y = 5 from z = 2.2 to 7.2.
    auto mesh = Mesh::New();
    // 6 rings of 16 points, closed with triangles. The point list must hold the 96 ring points and
    // then the cap points at ids 96 and 97, bottom cap first.
    GraphHelper::setupRegularMeshTopology(mesh, 6, 16, false, true);
    Points points;
    for (int r = 0; r < 6; ++r)
        for (int j = 0; j < 16; ++j)
        {
            const double angle = j * 2.0 * M_PI / 16.0;
            points.push_back({float(5 + 3 * std::cos(angle)), float(5 + 3 * std::sin(angle)),
                              2.2f + r});
        }
    points.push_back({5.0f, 5.0f, 2.2f});
    points.push_back({5.0f, 5.0f, 7.2f});
    GraphHelper::setSurfacePoints(mesh, points);

    struct Case
    {
        const char* name;
        unsigned char fill;
        bool replace;
        bool overwrite;
        unsigned char insideExpected;
        unsigned char outsideExpected;
    } cases[] = {
        {"replace", 9, true, false, 4, 0},
        {"overwrite", 9, false, true, 4, 9},
        {"only empty voxels", 9, false, false, 9, 9},
        {"empty volume", 0, false, false, 4, 0},
    };
    for (const Case& c : cases)
    {
        auto labels = labelImage(10, c.fill);
        // replace sets voxels outside the mesh to 0 even where they held 9. overwrite paints 4
        // over the 9s and keeps 9 outside. With neither flag only voxels holding 0 are painted, so
        // a volume of 9 stays 9.
        ASSERT_TRUE(GraphHelper::polyDataToLabel(mesh, labels, 4, c.replace, c.overwrite))
            << c.name;
        // (5, 5, 4) on the axis and (7, 4, 7), 2.24 from the axis and below z 7.2, are inside. (5,
        // 5, 8) above the top cap, (9, 5, 4) at 4 from the axis, and (0, 0, 0) are outside.
        EXPECT_EQ(labels->GetPixel({{5, 5, 4}}), c.insideExpected) << c.name;
        EXPECT_EQ(labels->GetPixel({{7, 4, 7}}), c.insideExpected) << c.name;
        EXPECT_EQ(labels->GetPixel({{0, 0, 0}}), c.outsideExpected) << c.name;
        EXPECT_EQ(labels->GetPixel({{5, 5, 8}}), c.outsideExpected) << c.name;
        EXPECT_EQ(labels->GetPixel({{9, 5, 4}}), c.outsideExpected) << c.name;
    }
    // A mesh without triangles paints nothing; replace then clears.
    auto labels = labelImage(10, 9);
    auto bare = Mesh::New();
    bare->SetPoints(mesh->GetPoints());
    ASSERT_TRUE(GraphHelper::polyDataToLabel(bare, labels, 4, true, false));
    EXPECT_EQ(labels->GetPixel({{5, 5, 4}}), 0);
    // A mesh beside the volume covers no voxel: nothing is painted.
    GraphHelper::indexToPhysicalSurface(mesh, 1.0f, 1.0f, 10.0f);
    labels = labelImage(10, 0);
    ASSERT_TRUE(GraphHelper::polyDataToLabel(mesh, labels, 4, true, false));
    // 1000 is all 10^3 voxels: every one must remain 0.
    EXPECT_EQ(std::count(labels->GetBufferPointer(), labels->GetBufferPointer() + 1000, 0), 1000);
    // Label 300 is expected to be refused.
    EXPECT_FALSE(GraphHelper::polyDataToLabel(mesh, labels, 300, true, false));
}

TEST(GraphHelperTest, TubeMeasurements)
{
    // Two square rings of side 2 around (0, 0, z), and one larger around them.
    Points inner, outer, centres;
    for (int r = 0; r < 2; ++r)
    {
        // In ring r, inner has corners (±1, ±1) at z = r around centre (0, 0, r): a square of side
        // 2, area 4. outer has the same corners times 3.
        centres.push_back({0, 0, float(r)});
        for (auto [x, y] : {std::pair{1, 1}, {-1, 1}, {-1, -1}, {1, -1}})
        {
            inner.push_back({float(x), float(y), float(r)});
            outer.push_back({3.0f * x, 3.0f * y, float(r)});
        }
    }
    vnl_vector<double> areas;
    // One area per centre, so 2 here.
    GraphHelper::computeSliceArea(centres, inner, areas);
    ASSERT_EQ(areas.size(), 2u);
    EXPECT_DOUBLE_EQ(areas[0], 4.0);
    EXPECT_DOUBLE_EQ(areas[1], 4.0);

    vnl_matrix<double> stats;
    // 4 points per ring: the 8 inner points give 4 rows and a column per ring. stats(0, 0) equals
    // sqrt(8), the distance from (1, 1) to (-1, -1).
    GraphHelper::computeSliceDiameters(inner, stats, 4);
    ASSERT_EQ(stats.rows(), 4u);
    ASSERT_EQ(stats.cols(), 2u);
    EXPECT_NEAR(stats(0, 0), std::sqrt(8.0), 1e-6);
    EXPECT_NEAR(stats(2, 1), std::sqrt(8.0), 1e-6);
    EXPECT_NEAR(stats(3, 1), 0.0, 1e-6);

    // With true, the values equal the distance to the point at the same index in outer: (-1, -1)
    // to (-3, -3) is sqrt(8).
    GraphHelper::computeWallThick(inner, outer, stats, 4, true);
    EXPECT_NEAR(stats(2, 0), std::sqrt(8.0), 1e-5);
    // To the outer tube's walls every corner is 2 away.
    GraphHelper::computeWallThick(inner, outer, stats, 4, false);
    ASSERT_EQ(stats.cols(), 2u);
    EXPECT_NEAR(stats(0, 0), 2.0, 1e-4);
    EXPECT_NEAR(stats(1, 1), 2.0, 1e-4);
    // A first set shorter than the second is measured as far as it goes.
    GraphHelper::computeWallThick(Points(inner.begin(), inner.begin() + 5), outer, stats, 4,
                                  true);
    EXPECT_NEAR(stats(0, 1), std::sqrt(8.0), 1e-5);
    EXPECT_NEAR(stats(1, 1), std::sqrt(8.0), 1e-5);

    Points line, circle;
    for (int i = 0; i < 20; ++i)
    {
        // Line points advance by (1, 2, 0) each step, so their curvature is 0; circle points lie
        // on radius 5 at 0.1 rad steps.
        line.push_back({float(i), 2.0f * i, 1.0f});
        const double angle = i * 0.1;
        circle.push_back({float(5 * std::cos(angle)), float(5 * std::sin(angle)), 0.0f});
    }
    vnl_vector<double> curvature;
    // Windows that are tiny, negative, NaN or huge must still give 20 values, all 0 on the
    // straight line.
    for (float window : {0.1f, -1.0f, std::nanf(""), 1e30f})
    {
        GraphHelper::computeCenterlineCurvature(line, curvature, window);
        ASSERT_EQ(curvature.size(), 20u);
        EXPECT_NEAR(curvature.max_value(), 0.0, 1e-6) << window;
    }
    GraphHelper::computeCenterlineCurvature(circle, curvature, 0.05f);
    EXPECT_NEAR(curvature[10], 0.2, 0.01); // 1 / radius
}

} // namespace
