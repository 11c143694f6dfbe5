/*
 * Exercises DataModule's file handling for a study opened from "case_img.mha": listing files by
 * kind, opening several mesh sets named "_sNN_tNN" as one, saving meshes, label volumes and
 * reports so that a write failing partway keeps the earlier file, refusing named pipes, and
 * reading images by time point. The MeshSetsTest fixture writes a 6 x 5 x 3 image and opens it by
 * path, which gives the study name "case" that files must start with to belong to it. taggedMesh
 * marks a mesh by the x of its first point, and firstX reads it back to show which file or call
 * each list entry came from. writeWithFileLimit and StalledPipe come from the test support code
 * and stand in for a full disk and a blocking reader or writer. MeshSetRows builds its own store
 * for each case, from an image with many time points.
 */
#include <chrono>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include "StudyFixtures.h"
#include "studydata/DataModule.h"
#include "studydata/GraphHelper.h"
#include "tests/support/StalledPipe.h"

namespace
{

// A ring mesh with points*rings points whose first point is at (tag, 0, 0).
DataModule::MeshPointer taggedMesh(int tag, int rings = 2, int points = 3)
{
    auto mesh = DataModule::MeshPointer::New();
    GraphHelper::setupRegularMeshTopology(mesh, rings, points, true, false);
    // Only point 0 is moved, keeping the ring topology for the reader.
    mesh->GetPoints()->SetPoint(0, tag, 0, 0);
    return mesh;
}

double firstX(const DataModule::MeshPointer& mesh)
{
    double p[3];
    mesh->GetPoint(0, p);
    return p[0];
}

// A store with the image "case_img.mha" open: study name "case".
class MeshSetsTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(folder.isValid());
        // The spacings differ per axis; opening by full path takes the study name from the file
        // name.
        writeVolume(folder.path() + "/case_img.mha", {6, 5, 3}, {0.01f, 0.004f, 0.1f},
                    rampSample);
        store.OpenDataFile(0, folder.path() + "/case_img.mha");
        ASSERT_TRUE(store.image);
        ASSERT_EQ(store.studyName, "case");
    }
    QString path(const QString& name) const { return folder.path() + "/" + name; }
    void writeMesh(const QString& name, int tag)
    {
        DataModule::writeVTKSurface(taggedMesh(tag), path(name).toStdString().c_str(), false);
    }
    QTemporaryDir folder;
    DataModule store;
};

TEST_F(MeshSetsTest, DataListsByKind)
{
    // Covers each kind: ".img" images, a ".vol" file that is no image, XML files in and out of the
    // study, a label volume, and reports of the study and of another name.
    for (const char* name : {"a.img", "b.img", "c.vol", "case_Surfaces.xml", "case_x.xml",
                             "other.xml", "case_l_vol.nii", "case_a_report.json",
                             "case_b_report.json", "zz_report.json"})
        writeFile(path(name), "x");
    // The symbolic link "link.img" is not listed with kind 0, only the two regular files.
    ASSERT_TRUE(QFile::link(path("a.img"), path("link.img")));
    store.ImgSuffix = ".img";
    store.VolSuffix = "_vol.nii";
    // Kind 0 lists images without ImgSuffix, kind 1 the study's label volumes without VolSuffix,
    // kind 2 the study's XML files, kind 3 the study's reports without "_report.json"; these
    // replace the list, while kind 4 leaves it as it was.
    struct Case
    {
        char kind;
        QStringList expected;
    } cases[] = {
        {0, {"a", "b"}},
        {1, {"case_l"}},
        {2, {"case_Surfaces", "case_x"}},
        {3, {"case_a", "case_b"}},
        {4, {"untouched"}},
    };
    for (const Case& c : cases)
    {
        QStringList names{"untouched"};
        store.GetDataList(c.kind, names);
        EXPECT_EQ(names, c.expected) << int(c.kind);
    }
    // ImageFileExist looks for the name plus ImgSuffix: "b.img" exists, while "c" has only
    // "c.vol".
    bool exists = false;
    store.ImageFileExist("b", exists);
    EXPECT_TRUE(exists);
    store.ImageFileExist("c", exists);
    EXPECT_FALSE(exists);
}

TEST_F(MeshSetsTest, SetsOpenTogetherAndMalformedNamesAreSkipped)
{
    writeMesh("case_left_s00_t00.vtk", 10);
    writeMesh("case_left_s01_t00.vtk", 11);
    writeMesh("case_right_s00_t00.vtk", 20);
    // Not of the form _sNN_tNN.vtk, or of a time point the image lacks.
    writeMesh("case_left_sAB_tCD.vtk", 90);
    writeMesh("case_left_s-1_t00.vtk", 91);
    writeMesh("case_left_s00_t01.vtk", 92);
    writeMesh("case_left_s0_t00.vtk", 93);
    AnnouncementRecorder recorder(store);
    // "other_set" has no files and is passed over; the two sets open as one, named
    // "(case_left+case_right)", with case_right's surface after case_left's two.
    store.OpenMeshSets({"case_left", "other_set", "case_right"});

    ASSERT_EQ(recorder.announcements.size(), 1u);
    const Announcement& a = recorder.announcements[0];
    EXPECT_EQ(a.kind, 2);
    EXPECT_TRUE(a.opened);
    EXPECT_EQ(a.info.name, "(case_left+case_right)");
    EXPECT_EQ(a.info.surfaceCount, 3);
    EXPECT_TRUE(a.meshAnswered);
    ASSERT_EQ(store.meshes.size(), 3u);
    EXPECT_EQ(firstX(store.meshes[0]), 10.0);
    EXPECT_EQ(firstX(store.meshes[1]), 11.0);
    EXPECT_EQ(firstX(store.meshes[2]), 20.0);
    EXPECT_EQ(store.surfaceSetName, "(case_left+case_right)");
}

TEST_F(MeshSetsTest, SetsWithoutAReadableMeshAreNotOpened)
{
    // Opens a valid set first, so a later failed open is seen to close it.
    writeMesh("case_left_s00_t00.vtk", 10);
    store.OpenMeshSets({"case_left"});
    ASSERT_EQ(store.meshes.size(), 1u);
    // An empty file and a VTK header followed by junk are both unreadable meshes.
    writeFile(path("case_empty_s00_t00.vtk"), "");
    writeFile(path("case_junk_s00_t00.vtk"), "# vtk DataFile Version 3.0\ngarbage\n");
    AnnouncementRecorder recorder(store);

    store.OpenMeshSets({"elsewhere"}); // no name of this study: nothing at all
    EXPECT_TRUE(recorder.announcements.empty());
    EXPECT_EQ(store.meshes.size(), 1u);

    // Neither set yields a mesh, so nothing opens; the one announcement closes the earlier set,
    // still named "(case_left)".
    store.OpenMeshSets({"case_empty", "case_junk"});
    ASSERT_EQ(recorder.announcements.size(), 1u); // the close only
    EXPECT_FALSE(recorder.announcements[0].opened);
    EXPECT_EQ(recorder.announcements[0].info.name, "(case_left)");
}

TEST_F(MeshSetsTest, SavedMeshesAreNumberedAndReadBack)
{
    // Setting surface 2 with no surface 1 sizes the list to three with a null entry 1.
    store.SetMesh(0, 0, taggedMesh(1));
    store.SetMesh(2, 0, taggedMesh(3));
    ASSERT_EQ(store.meshes.size(), 3u);
    writeFile(path("out_s01_t00.vtk"), "stale");
    // "case_out" belongs to the study and is reopened below; "out" shows the numbering and the
    // stale file's removal.
    store.SaveMesh("case_out");
    store.SaveMesh("out");
    EXPECT_TRUE(QFileInfo::exists(path("out_s00_t00.vtk")));
    EXPECT_FALSE(QFileInfo::exists(path("out_s01_t00.vtk"))); // null entry: deleted
    EXPECT_TRUE(QFileInfo::exists(path("out_s02_t00.vtk")));

    // Reading back restores the null entry 1 and the tags 1 and 3 at entries 0 and 2.
    store.OpenMeshSets({"case_out"});
    ASSERT_EQ(store.meshes.size(), 3u);
    EXPECT_EQ(firstX(store.meshes[0]), 1.0);
    EXPECT_FALSE(store.meshes[1]);
    EXPECT_EQ(firstX(store.meshes[2]), 3.0);

    // Without an image (no time points) nothing is written.
    store.CloseData(0);
    store.meshes.push_back(taggedMesh(5));
    store.SaveMesh("none");
    EXPECT_TRUE(QDir(folder.path()).entryList({"none*"}).isEmpty());
}

// A write that fails midway (a full disk) keeps the earlier mesh file.
TEST_F(MeshSetsTest, AFailedMeshWriteKeepsTheEarlierFile)
{
    // contents gives an empty array for a file that cannot be opened, so the check below shows the
    // first save wrote one.
    const auto contents = [&](const QString& name) {
        QFile file(path(name));
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    };
    store.SetMesh(0, 0, taggedMesh(1));
    store.SaveMesh("out");
    const QByteArray before = contents("out_s00_t00.vtk");
    ASSERT_FALSE(before.isEmpty());

    store.SetMesh(0, 0, taggedMesh(2, 40, 40)); // far more than the limit
    // After the save fails under a 4096-byte file limit, the file must equal before and be the
    // only "out" entry, with nothing partial left beside it.
    ASSERT_TRUE(writeWithFileLimit(4096, [&] { store.SaveMesh("out"); }));
    EXPECT_EQ(contents("out_s00_t00.vtk"), before);
    EXPECT_EQ(QDir(folder.path()).entryList({"out*"}, QDir::AllEntries | QDir::NoDotAndDotDot),
              QStringList({"out_s00_t00.vtk"}));

    // Without the limit the larger mesh replaces the earlier file.
    store.SaveMesh("out");
    EXPECT_GT(contents("out_s00_t00.vtk").size(), before.size());
}

// A label volume write that fails midway (a full disk) keeps the earlier
// files, companions included.
TEST_F(MeshSetsTest, AFailedLabelVolumeWriteKeepsTheEarlierFile)
{
    // An all-zero cube of the given edge with value at (1, 1, 1), the voxel checked after the
    // failed write.
    const auto labelsOf = [](unsigned size, unsigned char value) {
        auto labels = DataModule::LabelVolumeType::New();
        DataModule::LabelVolumeType::RegionType region;
        region.SetSize({{size, size, size, 1}});
        labels->SetRegions(region);
        labels->Allocate(true);
        labels->SetPixel({{1, 1, 1, 0}}, value);
        return labels;
    };
    // ".mhd" keeps its samples in a companion file and ".nii.gz" compresses; each must come
    // through the failed write whole.
    for (const char* suffix : {"_vol.mha", "_vol.mhd", "_vol.nii.gz"})
    {
        SCOPED_TRACE(suffix);
        store.VolSuffix = suffix;
        const std::string file = path(QString("case_k") + suffix).toStdString();
        store.labelVolume = labelsOf(4, 7);
        store.SaveVol("case_k");
        // Random samples do not compress: far more than the limit.
        auto large = labelsOf(64, 9);
        unsigned char* samples = large->GetBufferPointer();
        for (size_t i = 0; i < large->GetPixelContainer()->Size(); ++i)
            samples[i] = static_cast<unsigned char>((i * 2654435761u) >> 13);
        // Index 64 x 64 + 64 + 1 is voxel (1, 1, 1) of the 64-wide cube, set to 9 as labelsOf
        // would.
        samples[64 * 64 + 64 + 1] = 9;
        store.labelVolume = large;
        ASSERT_TRUE(writeWithFileLimit(4096, [&] { store.SaveVol("case_k"); }));

        // The file read back must still be the 4-wide cube holding 7, not the 64-wide one.
        auto back = DataModule::readITKImage<DataModule::LabelVolumeType>(file.c_str());
        ASSERT_TRUE(back);
        EXPECT_EQ(back->GetLargestPossibleRegion().GetSize()[0], 4u);
        EXPECT_EQ(back->GetPixel({{1, 1, 1, 0}}), 7);
    }
}

TEST_F(MeshSetsTest, ReportsAreReadAndWrittenWhole)
{
    // The 16 bytes include a NUL and a 0xff byte, so the round trip must keep every byte past the
    // NUL.
    const QByteArray report("{\"a\":1}\0binary\xff", 16);
    store.SaveReport(report, "case_r");
    // GetReport replaces read: "stale" gives way to the report, and a missing report leaves it
    // empty.
    QByteArray read("stale");
    store.GetReport(read, "case_r");
    EXPECT_EQ(read, report);
    store.GetReport(read, "missing");
    EXPECT_TRUE(read.isEmpty());

    // A write that fails midway (a full disk) keeps the earlier report.
    ASSERT_TRUE(writeWithFileLimit(4096, [&] { store.SaveReport(QByteArray(100000, 'x'), "case_r"); }));
    store.GetReport(read, "case_r");
    EXPECT_EQ(read, report);

    // With the third configured folder changed to "<remote>", GetReport neither reads nor clears.
    store.SetConfig({folder.path(), folder.path(), "<remote>", "", ""});
    read = "untouched";
    store.GetReport(read, "case_r");
    EXPECT_EQ(read, "untouched");
}

// A pipe in place of a report would block the window for good, reading or
// writing: nothing is read, nothing is written, at once.
TEST_F(MeshSetsTest, PipeInPlaceOfAReportIsNeitherReadNorWrittenAndBlocksNothing)
{
    {
        // A named pipe stands at the report path; GetReport must return within a second and leave
        // read empty.
        const testsupport::StalledPipe pipe(path("case_p_report.json").toStdString());
        ASSERT_TRUE(pipe.Made());
        QByteArray read("stale");
        const auto start = std::chrono::steady_clock::now();
        store.GetReport(read, "case_p");
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(1));
        EXPECT_TRUE(read.isEmpty());
    }
    {
        // This pipe, made with blocksWriters, would hold a writer; SaveReport must return within a
        // second.
        const testsupport::StalledPipe pipe(path("case_p_report.json").toStdString(),
                                           std::chrono::seconds(3),
                                           testsupport::StalledPipe::blocksWriters);
        ASSERT_TRUE(pipe.Made());
        const auto start = std::chrono::steady_clock::now();
        store.SaveReport(QByteArray("{}"), "case_p");
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(1));
    }
}

TEST_F(MeshSetsTest, ImageFilesAndTimePoints)
{
    DataModule::Image3DType::Pointer volume;
    // Time point 0 comes back as the 6 x 5 x 3 volume with its ramp samples; 1 and -1 lie outside
    // the one time point and give null.
    store.GetImage3D(volume, 0);
    ASSERT_TRUE(volume);
    EXPECT_EQ(volume->GetLargestPossibleRegion().GetSize()[2], 3u);
    EXPECT_EQ(volume->GetPixel({{5, 4, 2}}), rampSample(5, 4, 2));
    for (int t : {1, -1})
    {
        store.GetImage3D(volume, t);
        EXPECT_FALSE(volume) << t;
    }

    // The label volume round trip; without one the write fails.
    store.VolSuffix = "_vol.mha";
    // No label volume is set yet, so SaveVol writes no file.
    store.SaveVol("case_none");
    EXPECT_FALSE(QFileInfo::exists(path("case_none_vol.mha")));
    auto labels = DataModule::LabelVolumeType::New();
    DataModule::LabelVolumeType::RegionType region;
    region.SetSize({{4, 3, 2, 1}});
    labels->SetRegions(region);
    labels->Allocate(true);
    labels->SetPixel({{3, 2, 1, 0}}, 7);
    store.labelVolume = labels;
    store.SaveVol("case_l");
    auto back = DataModule::readITKImage<DataModule::LabelVolumeType>(
        path("case_l_vol.mha").toStdString().c_str());
    ASSERT_TRUE(back);
    EXPECT_EQ(back->GetPixel({{3, 2, 1, 0}}), 7);
    EXPECT_FALSE(DataModule::readITKImage<DataModule::ImageType>(
        path("missing.mha").toStdString().c_str()));
    // The header declares 10^15 samples and no data; readITKImage returns null for it, as for a
    // missing file.
    writeFile(path("huge.mha"), "ObjectType = Image\nNDims = 3\nDimSize = 100000 100000 100000\n"
                                "ElementType = MET_USHORT\nElementDataFile = LOCAL\n");
    EXPECT_FALSE(DataModule::readITKImage<DataModule::ImageType>(
        path("huge.mha").toStdString().c_str()));
}

} // namespace

namespace
{

// A folder holding name.mha: an image of timePoints time points of 2 x 2 x 1.
void writeTimeSeries(const QString& file, itk::SizeValueType timePoints)
{
    // Each time point is a 2 x 2 x 1 slab of zeros; the test below only needs the count of time
    // points.
    auto image = DataModule::ImageType::New();
    DataModule::ImageType::RegionType region;
    region.SetSize({{2, 2, 1, timePoints}});
    image->SetRegions(region);
    image->Allocate(true);
    ASSERT_TRUE(DataModule::writeITKImage(image, file.toStdString().c_str()));
}

} // namespace

// A file's surface number sizes the mesh list by whole rows of time points:
// a set never gets more rows than it has files, unless they stay small.
TEST(MeshSetRows, SurfaceNumbersBeyondTheSetsFilesAreSkipped)
{
    // The list holds rows of timePoints entries: s00 and s01 at 100000 time points give 2 x 100000
    // = 200000; s00 with s999 gives one row and s999 goes unread; at one time point s05 gives six
    // rows and s1000 gives 1001.
    struct Case
    {
        const char* name;
        itk::SizeValueType timePoints;
        std::vector<const char*> files;
        size_t meshes;   // list entries
        int readMeshes;  // non-null entries
    } cases[] = {
        {"_s999 beside 100000 time points", 100000, {"many_s00_t00.vtk", "many_s999_t00.vtk"},
         100000, 1},
        {"surfaces of every file", 100000, {"many_s00_t00.vtk", "many_s01_t00.vtk"}, 200000, 2},
        {"a gap in a set of one time point", 1, {"many_s05_t00.vtk"}, 6, 1},
        {"four-digit surface, one time point", 1, {"many_s1000_t00.vtk"}, 1001, 1},
    };
    for (const Case& c : cases)
    {
        QTemporaryDir folder;
        DataModule store;
        store.SetConfig({folder.path(), folder.path(), folder.path(), ".mha", "_vol.mha"});
        writeTimeSeries(folder.path() + "/many.mha", c.timePoints);
        store.OpenKneeData(0, "many");
        ASSERT_TRUE(store.image) << c.name;
        for (const char* file : c.files)
            DataModule::writeVTKSurface(taggedMesh(7), (folder.path() + "/" + file).toStdString().c_str(),
                                        false);
        const auto start = std::chrono::steady_clock::now();
        // Whatever opening the set prints to standard error is captured and discarded.
        testing::internal::CaptureStderr();
        store.OpenMeshSets({"many"});
        testing::internal::GetCapturedStderr();
        // The time limit checks that opening a set beside 100000 time points does not stall.
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2)) << c.name;
        EXPECT_EQ(store.meshes.size(), c.meshes) << c.name;
        EXPECT_EQ(std::count_if(store.meshes.begin(), store.meshes.end(),
                                [](const DataModule::MeshPointer& m) { return bool(m); }),
                  c.readMeshes)
            << c.name;
    }
}
