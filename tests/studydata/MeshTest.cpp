/*
 * Tests the mesh side of DataModule. It covers building OCT surface grids from per-column depths,
 * storing meshes by surface index, updating only some points, the announcements sent as the
 * surface list grows, and writing and reading legacy VTK and XML VTP mesh files. Every test starts
 * from a fixture that writes a 5 x 7 x 3 image into a temporary folder and opens it as data set 0.
 * SetOCTMesh therefore takes exactly 15 depths (5 columns by 3 slices) and scales them by that
 * image's voxel size. Once CloseData has run, the mesh setters leave the list empty.
 */
#include <fstream>
#include <iterator>
#include <string>

#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <vtkCellArray.h>
#include <vtkIdList.h>
#include <vtkPointData.h>
#include <vtkPoints.h>

#include "StudyFixtures.h"
#include "studydata/DataModule.h"

namespace
{

using Mesh = DataModule::MeshPointer;

// Lists each polygon of the mesh as its point ids, in cell order, so two meshes' connectivity can
// be compared with one equality.
std::vector<std::vector<vtkIdType>> quadsOf(vtkPolyData* mesh)
{
    std::vector<std::vector<vtkIdType>> quads;
    auto cells = mesh->GetPolys();
    // The traversal cursor has to be reset before GetNextCell, or cells read by an earlier
    // traversal would be skipped.
    cells->InitTraversal();
    vtkNew<vtkIdList> ids;
    while (cells->GetNextCell(ids))
    {
        std::vector<vtkIdType> quad;
        for (vtkIdType i = 0; i < ids->GetNumberOfIds(); ++i)
            quad.push_back(ids->GetId(i));
        quads.push_back(quad);
    }
    return quads;
}

// A store with a 5 x 7 x 3 image of voxel size (0.01, 0.004, 0.1).
class MeshTest : public ::testing::Test
{
protected:
    // Any assertion failing here aborts the test before its body runs, so no test body ever works
    // on a store without an image.
    void SetUp() override
    {
        ASSERT_TRUE(folder.isValid());
        writeVolume(folder.path() + "/meshcase.mha", {5, 7, 3}, {0.01f, 0.004f, 0.1f},
                    rampSample);
        store.OpenDataFile(0, folder.path() + "/meshcase.mha");
        ASSERT_TRUE(store.image);
    }

    // Builds the 15 depths that a 5 x 3 grid needs, rising by one from first; for example
    // ramp(100) gives 100..114.
    static std::vector<int> ramp(int first)
    {
        std::vector<int> depths(15);
        for (int j = 0; j < 15; ++j)
            depths[j] = first + j;
        return depths;
    }

    // The temporary folder is removed with the fixture, taking the written image and any mesh
    // files with it.
    QTemporaryDir folder;
    DataModule store;
};

TEST_F(MeshTest, SurfaceGridHasOnePointPerColumnAndQuadsRowByRow)
{
    // Sets the spacing by hand, so createOCTSurface scales x by 0.5, depth by 0.25 and z by 2.0
    // regardless of the opened image.
    store.spacing = {0.5, 0.25, 2.0, 1.0};
    Mesh mesh = Mesh::New();
    // With a width of 3 and a height of 2, point k sits at column k % 3 of row k / 3. Its y is its
    // depth times 0.25, so the depth -1 of point 4 becomes y -0.25 and is not treated specially.
    store.createOCTSurface(3, 2, {4, 5, 6, 7, -1, 9}, mesh);
    ASSERT_EQ(mesh->GetNumberOfPoints(), 6);
    const double expected[6][3] = {{0, 1, 0},   {0.5, 1.25, 0}, {1, 1.5, 0},
                                   {0, 1.75, 2}, {0.5, -0.25, 2}, {1, 2.25, 2}};
    for (int j = 0; j < 6; ++j)
    {
        double p[3];
        mesh->GetPoint(j, p);
        for (int a = 0; a < 3; ++a)
            EXPECT_DOUBLE_EQ(p[a], expected[j][a]) << "point " << j << " axis " << a;
    }
    // A 3 x 2 grid gives (3-1)*(2-1) = 2 quads. Each quad is wound as (k, k+1, k+1+width,
    // k+width), so the first one is 0, 1, 4, 3.
    EXPECT_EQ(quadsOf(mesh), (std::vector<std::vector<vtkIdType>>{{0, 1, 4, 3}, {1, 2, 5, 4}}));
    EXPECT_EQ(mesh->GetNumberOfCells(), 2);
    // The surface carries geometry and quads only, with no per-point arrays.
    EXPECT_EQ(mesh->GetPointData()->GetNumberOfArrays(), 0);

    // A single row or column has points and no quads.
    Mesh line = Mesh::New();
    store.createOCTSurface(4, 1, {1, 2, 3, 4}, line);
    EXPECT_EQ(line->GetNumberOfPoints(), 4);
    EXPECT_EQ(line->GetNumberOfCells(), 0);
}

TEST_F(MeshTest, SetOCTMeshBuildsThenUpdatesTheSameMeshInPlace)
{
    // The image is 5 x 7 x 3, so the mesh is laid out 5 columns wide by 3 slices, and ramp(0) puts
    // depth k on point k.
    store.SetOCTMesh(0, ramp(0));
    ASSERT_EQ(store.meshes.size(), 1u);
    Mesh built;
    store.GetMesh(0, 0, built);
    ASSERT_TRUE(built);
    EXPECT_EQ(built->GetNumberOfPoints(), 15);
    // A 5 x 3 grid has 4 x 2 quads.
    EXPECT_EQ(built->GetNumberOfCells(), 4 * 2);
    double p[3];
    // The point index is z * 5 + x, so 13 = 2 * 5 + 3.
    built->GetPoint(13, p); // x 3, z 2, depth 13
    EXPECT_FLOAT_EQ(p[0], 3 * 0.01f);
    // The voxel size is stored from floats, so the expected value widens 0.004f to double before
    // multiplying, just as the store does.
    EXPECT_FLOAT_EQ(p[1], float(13 * double(0.004f)));
    EXPECT_FLOAT_EQ(p[2], float(2 * double(0.1f)));

    // The modification time of the points is recorded so the second call can be shown to edit them
    // rather than replace them.
    const vtkMTimeType before = built->GetPoints()->GetMTime();
    store.SetOCTMesh(0, ramp(100));
    Mesh updated;
    store.GetMesh(0, 0, updated);
    // The second call reuses the same vtkPolyData object rather than making a new one.
    EXPECT_EQ(updated.GetPointer(), built.GetPointer());
    built->GetPoint(13, p);
    EXPECT_FLOAT_EQ(p[0], 3 * 0.01f);
    EXPECT_FLOAT_EQ(p[1], float(113 * double(0.004f)));
    EXPECT_FLOAT_EQ(p[2], float(2 * double(0.1f)));
    // A larger time shows that the existing points were modified in place.
    EXPECT_GT(built->GetPoints()->GetMTime(), before);
    EXPECT_EQ(built->GetNumberOfCells(), 8);
}

// Twelve first-time builds each grow the list and announce once. The twelve rebuilds that follow
// change no count and announce nothing, giving 12 announcements in all.
TEST_F(MeshTest, TwelveSurfacesAnnounceTheGrowingCountOnce)
{
    AnnouncementRecorder recorder(store);
    for (int s = 0; s < 12; ++s)
        store.SetOCTMesh(s, ramp(s));
    for (int s = 0; s < 12; ++s)
        store.SetOCTMesh(s, ramp(2 * s));
    ASSERT_EQ(recorder.announcements.size(), 12u);
    for (int s = 0; s < 12; ++s)
    {
        const Announcement& a = recorder.announcements[s];
        EXPECT_EQ(a.kind, 2);
        EXPECT_TRUE(a.opened);
        EXPECT_EQ(a.info.name, "result");
        // Each announcement carries the list length after growth, from 1 up to 12.
        EXPECT_EQ(a.info.surfaceCount, s + 1);
        EXPECT_EQ(a.info.displaySize, (std::array<uint64_t, 4>{}));
        EXPECT_TRUE(a.meshAnswered);
    }
}

TEST_F(MeshTest, MeshIntoAGapIsBuiltWithoutAnnouncement)
{
    AnnouncementRecorder recorder(store);
    // Writing to index 2 of an empty list grows it to three and leaves entries 0 and 1 null.
    store.SetOCTMesh(2, ramp(0));
    ASSERT_EQ(store.meshes.size(), 3u);
    EXPECT_FALSE(store.meshes[0]);
    EXPECT_FALSE(store.meshes[1]);
    ASSERT_EQ(recorder.announcements.size(), 1u);
    EXPECT_EQ(recorder.announcements[0].info.surfaceCount, 3);
    // The single announcement already reports the count of 3, even though only the last entry
    // holds a mesh.
    EXPECT_FALSE(recorder.announcements[0].meshAnswered); // mesh 0 is still a gap

    Mesh gap = Mesh::New();
    // GetMesh resets the pointer it is given when the entry is a gap, so a pre-made mesh comes
    // back null.
    store.GetMesh(1, 0, gap);
    EXPECT_FALSE(gap);
    // Filling the gap does not change the count, so no second announcement follows.
    store.SetOCTMesh(0, ramp(0));
    EXPECT_TRUE(store.meshes[0]);
    EXPECT_EQ(recorder.announcements.size(), 1u);
}

TEST_F(MeshTest, RefusedDepthsChangeNothing)
{
    store.SetOCTMesh(0, ramp(0));
    AnnouncementRecorder recorder(store);
    // Depth lists of 14 and of 16 are both refused, because the 5 x 3 grid needs exactly 15.
    store.SetOCTMesh(1, std::vector<int>(14, 1));
    store.SetOCTMesh(1, std::vector<int>(16, 1));
    store.SetOCTMesh(-1, ramp(0));
    // These are refused too: a partial update whose index and depth lists differ in length (2
    // against 1), and one aimed past the end of the list.
    store.SetPartialOCTMesh(0, {1, 2}, {9});
    store.SetPartialOCTMesh(5, {1}, {9});
    EXPECT_EQ(store.meshes.size(), 1u);
    EXPECT_TRUE(recorder.announcements.empty());
    double p[3];
    // Point 1 still holds its depth from ramp(0), which shows that none of the refused calls
    // touched the mesh.
    store.meshes[0]->GetPoint(1, p);
    EXPECT_FLOAT_EQ(p[1], float(1 * double(0.004f)));

    // Closing the data empties the mesh list, and with no image SetOCTMesh then adds nothing.
    store.CloseData(0);
    store.SetOCTMesh(0, ramp(0));
    EXPECT_TRUE(store.meshes.empty());
}

// Each case lies outside the list or outside the image's single time point, and each must leave
// the caller's pre-made mesh null.
TEST_F(MeshTest, GetMeshGivesNullOutsideTheList)
{
    store.SetOCTMesh(0, ramp(0));
    struct Case
    {
        const char* name;
        int surface, timePoint;
    } cases[] = {{"past the last mesh", 1, 0},
                 {"negative surface", -1, 0},
                 {"second time point of one", 0, 1},
                 {"negative time point", 0, -1}};
    for (const auto& c : cases)
    {
        Mesh mesh = Mesh::New();
        store.GetMesh(c.surface, c.timePoint, mesh);
        EXPECT_FALSE(mesh) << c.name;
    }
}

TEST_F(MeshTest, PartialUpdatesMoveOnlyTheGivenPoints)
{
    store.SetOCTMesh(0, ramp(0));
    // The indices -1 and 99 lie outside the 15 points and are skipped together with their depths,
    // so only points 2 and 4 move.
    store.SetPartialOCTMesh(0, {2, -1, 99, 4}, {50, 1, 1, 60});
    double p[3];
    store.meshes[0]->GetPoint(2, p);
    EXPECT_FLOAT_EQ(p[1], float(50 * double(0.004f)));
    // A partial depth update changes y only, so x stays at column 2 times 0.01.
    EXPECT_FLOAT_EQ(p[0], 2 * 0.01f);
    store.meshes[0]->GetPoint(4, p);
    EXPECT_FLOAT_EQ(p[1], float(60 * double(0.004f)));
    store.meshes[0]->GetPoint(3, p);
    // Point 3 sits between the two updated points and keeps its original depth of 3.
    EXPECT_FLOAT_EQ(p[1], float(3 * double(0.004f)));

    // SetPartialMesh sets whole coordinates rather than depths, and it skips index 1000 because
    // that lies past the 15 points.
    store.SetPartialMesh(0, 0, {7, 1000}, {vnl_float_3(1, 2, 3), vnl_float_3(4, 5, 6)});
    store.meshes[0]->GetPoint(7, p);
    EXPECT_EQ(p[0], 1);
    EXPECT_EQ(p[1], 2);
    EXPECT_EQ(p[2], 3);
}

TEST_F(MeshTest, SetMeshStoresACopyAndReturnsAtOnceWithoutImage)
{
    Mesh source = Mesh::New();
    // With ramp(1), point k has depth k + 1.
    store.createOCTSurface(5, 3, ramp(1), source);
    AnnouncementRecorder recorder(store);
    store.SetMesh(3, 0, source);
    ASSERT_EQ(store.meshes.size(), 4u);
    ASSERT_TRUE(store.meshes[3]);
    // The stored mesh is a separate object from source, so later edits to source do not reach the
    // list.
    EXPECT_NE(store.meshes[3].GetPointer(), source.GetPointer());
    EXPECT_EQ(store.meshes[3]->GetNumberOfPoints(), 15);
    ASSERT_EQ(recorder.announcements.size(), 1u);
    EXPECT_EQ(recorder.announcements[0].info.surfaceCount, 4);

    // Replacing keeps the stored object; a null mesh grows the list silently.
    vtkPolyData* stored = store.meshes[3].GetPointer();
    // Setting the same slot again copies into the object already stored rather than swapping in a
    // new one.
    store.SetMesh(3, 0, source);
    EXPECT_EQ(store.meshes[3].GetPointer(), stored);
    // A null mesh still extends the list to index 5, but unlike a real mesh it sends no
    // announcement.
    store.SetMesh(5, 0, nullptr);
    EXPECT_EQ(store.meshes.size(), 6u);
    EXPECT_EQ(recorder.announcements.size(), 1u);

    // No image: no time points to lay the entries out by.
    store.CloseData(0);
    // After CloseData there is no image, so neither setter adds an entry.
    store.SetMesh(0, 0, source);
    store.SetPartialMesh(0, 0, {0}, {vnl_float_3(1, 1, 1)});
    EXPECT_TRUE(store.meshes.empty());
}

TEST_F(MeshTest, MeshFilesRoundTrip)
{
    Mesh mesh = Mesh::New();
    // Depths start at 3, so point 14 has depth 17, which is the value checked after each read.
    store.createOCTSurface(5, 3, ramp(3), mesh);
    struct Case
    {
        const char* file;
        // The legacy flag picks the .vtk or the .vtp writer and reader, and ascii picks text or
        // binary encoding, giving all four pairings.
        bool legacy, ascii;
    } cases[] = {{"a.vtk", true, true}, {"b.vtk", true, false},
                 {"c.vtp", false, true}, {"d.vtp", false, false}};
    for (const auto& c : cases)
    {
        const std::string path = (folder.path() + "/" + c.file).toStdString();
        if (c.legacy)
            DataModule::writeVTKSurface(mesh, path.c_str(), c.ascii);
        else
            DataModule::writeVTPSurface(mesh, path.c_str(), c.ascii);
        Mesh read = c.legacy ? DataModule::readVTKsurface(path.c_str())
                             : DataModule::readVTPSurface(path.c_str());
        ASSERT_TRUE(read) << c.file;
        EXPECT_EQ(read->GetNumberOfPoints(), 15) << c.file;
        // The round trip must keep the quad connectivity as well as the point count.
        EXPECT_EQ(quadsOf(read), quadsOf(mesh)) << c.file;
        double p[3];
        read->GetPoint(14, p);
        EXPECT_FLOAT_EQ(p[1], float(17 * double(0.004f))) << c.file;
    }
}

// Reads the whole file as bytes; a file that cannot be opened gives an empty string.
std::string contents(const std::string& path)
{
    std::ifstream file(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

// A write that fails midway (a full disk) keeps the earlier file, and the
// process survives it.
TEST_F(MeshTest, MeshFileWriteThatFailsMidwayKeepsTheEarlierFile)
{
    Mesh small = Mesh::New();
    store.createOCTSurface(5, 3, ramp(3), small);
    Mesh large = Mesh::New();
    // The large mesh of 10000 points is the one cut short by the 4096-byte limit.
    store.createOCTSurface(100, 100, std::vector<int>(10000, 4), large);
    for (const bool legacy : {true, false})
    {
        SCOPED_TRACE(legacy ? "vtk" : "vtp");
        const QString name = legacy ? "/full.vtk" : "/full.vtp";
        const std::string path = (folder.path() + name).toStdString();
        auto write = [&](Mesh mesh) {
            if (legacy)
                DataModule::writeVTKSurface(mesh, path.c_str(), false);
            else
                DataModule::writeVTPSurface(mesh, path.c_str(), false);
        };
        // The small mesh is written first so that an earlier file exists for the failed write to
        // leave alone.
        write(small);
        const std::string earlier = contents(path);
        ASSERT_FALSE(earlier.empty());
        EXPECT_TRUE(writeWithFileLimit(4096, [&] { write(large); }));
        // The file must still hold exactly the small mesh's bytes after the cut-short write.
        EXPECT_EQ(contents(path), earlier);
        // Without the limit the same write succeeds, so the earlier failure came from the limit
        // alone.
        write(large);
        Mesh read = legacy ? DataModule::readVTKsurface(path.c_str())
                           : DataModule::readVTPSurface(path.c_str());
        EXPECT_EQ(read->GetNumberOfPoints(), 10000);
    }
}

TEST_F(MeshTest, MeshFilesWithoutMeshOrWithoutFile)
{
    const std::string vtk = (folder.path() + "/none.vtk").toStdString();
    const std::string vtp = (folder.path() + "/none.vtp").toStdString();
    // The .vtk file is given old contents first so that the null write can be seen to empty it.
    writeFile(folder.path() + "/none.vtk", "old contents");
    DataModule::writeVTKSurface(nullptr, vtk.c_str(), true);
    DataModule::writeVTPSurface(nullptr, vtp.c_str(), true);
    // A null mesh leaves the .vtk path as an empty file, while the .vtp writer creates no file.
    EXPECT_TRUE(QFileInfo::exists(QString::fromStdString(vtk)));
    EXPECT_EQ(QFileInfo(QString::fromStdString(vtk)).size(), 0);
    EXPECT_FALSE(QFileInfo::exists(QString::fromStdString(vtp)));

    writeFile(folder.path() + "/garbage.vtp", "<VTKFile nonsense");
    const std::string missing = (folder.path() + "/missing.vtk").toStdString();
    const std::string garbage = (folder.path() + "/garbage.vtp").toStdString();
    // A missing file, an unparsable XML file and the emptied legacy file each read as a non-null
    // mesh with no points.
    for (Mesh read : {DataModule::readVTKsurface(missing.c_str()),
                      DataModule::readVTPSurface(garbage.c_str()),
                      DataModule::readVTKsurface(vtk.c_str())})
    {
        ASSERT_TRUE(read);
        EXPECT_EQ(read->GetNumberOfPoints(), 0);
    }
}

} // namespace
