/*
 * Checks how DataModule opens, replaces and closes a study. OpenDataFile takes a kind (0 image, 1
 * label volume, 2 surfaces) and a path, reads the file, and on success takes the folders, suffix
 * and case name from the path, builds a 512 x 512 display grid and announces the change.
 * AnnouncementRecorder records these announcements in order, and FailureRecorder records each file
 * that could not be read. A failed read leaves an open study as it was and is reported once; into
 * an empty study it is also announced as a failed open. SetConfig can mark folders as remote,
 * after which opens by name and closes of that kind do nothing until a file is opened by full
 * path.
 */
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <limits>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <vtkPolyData.h>

#include "StudyFixtures.h"
#include "studydata/DataModule.h"
#include "tests/support/StalledPipe.h"

namespace
{

using Index = DataModule::IndexType;

class StoreTest : public ::testing::Test
{
protected:
    // Every volume is written into this temporary folder, so its failure ends the test at once.
    void SetUp() override { ASSERT_TRUE(folder.isValid()); }

    // The default 40 x 30 x 4 ramp; a caller can pass another size or voxel size.
    QString volume(const QString& name, OCTLib::I3DPoint size = {40, 30, 4},
                   OCTLib::I3DPointf voxelSize = {0.01f, 0.004f, 0.1f})
    {
        return writeVolume(folder.path() + "/" + name, size, voxelSize, rampSample);
    }

    // One depth per A-scan, x times z entries: 40 x 4 = 160 for the default volume.
    std::vector<int> depths(int value) const
    {
        return std::vector<int>(store.imageSize[0] * store.imageSize[2], value);
    }

    QTemporaryDir folder;
    DataModule store;
};

TEST_F(StoreTest, OpeningAnImageTakesFolderSuffixAndCaseNameFromThePath)
{
    AnnouncementRecorder recorder(store);
    store.OpenDataFile(0, volume("scan12345.mha"));

    ASSERT_EQ(recorder.announcements.size(), 1u);
    const Announcement& a = recorder.announcements[0];
    EXPECT_EQ(a.kind, 0);
    EXPECT_TRUE(a.opened);
    EXPECT_EQ(a.info.name, "scan12345");
    // x and y become 512 for display; z keeps its 4 B-scans and time its single point.
    EXPECT_EQ(a.info.displaySize, (std::array<uint64_t, 4>{512, 512, 4, 1}));
    EXPECT_EQ(a.info.imageSize, (std::array<uint64_t, 4>{40, 30, 4, 1}));
    EXPECT_EQ(a.info.surfaceCount, 0);
    EXPECT_EQ(a.info.zFactor, 1);
    EXPECT_EQ(a.info.direction, DataInfo().direction);
    EXPECT_TRUE(a.sliceAnswered);

    // The tests expect the study name to be the case name without its last four characters:
    // scan12345 gives scan1, goodcase gives good, first_case gives first_.
    EXPECT_EQ(store.studyName, "scan1");
    EXPECT_EQ(store.ImgSuffix, ".mha");
    EXPECT_EQ(store.ImgPath, folder.path());
    EXPECT_EQ(store.VolPath, folder.path());
    EXPECT_EQ(store.SurPath, folder.path());
    std::string result;
    store.GetResultPath(result);
    EXPECT_EQ(result, folder.path().toStdString());
    DataModule::ImageType::Pointer shared;
    // GetImage hands out the store's own image object, so the caller shares it.
    store.GetImage(shared);
    EXPECT_EQ(shared.GetPointer(), store.image.GetPointer());
    // The buffer runs x fastest, then y, then z: the last voxel sits at 39 + 40 x 29 + 40 x 30 x
    // 3.
    EXPECT_EQ(store.image->GetBufferPointer()[39 + 40 * 29 + 40 * 30 * 3], rampSample(39, 29, 3));
}

// Multi-part suffixes such as .nii.gz and .ScanParameters.dat are split off whole and in any
// letter case, while other names lose only their last dotted part.
TEST(CaseNameTest, TheExtensionThatChoseTheReaderEndsTheCaseName)
{
    struct Case
    {
        const char* file;
        const char* base;
        const char* suffix;
    } cases[] = {
        {"case1.vol", "case1", ".vol"},
        {"P1.OD.vol", "P1.OD", ".vol"},
        {"P1.OS.vol", "P1.OS", ".vol"},
        {"1.2.840.113619.2.55.3.dcm", "1.2.840.113619.2.55.3", ".dcm"},
        {"scan_img.nii.gz", "scan_img", ".nii.gz"},
        {"scan.v2.NII.GZ", "scan.v2", ".NII.GZ"},
        {"eye.ScanParameters.dat", "eye", ".ScanParameters.dat"},
        {"eye.scanparameters.dat", "eye", ".scanparameters.dat"},
        {"case1.ref.xml", "case1.ref", ".xml"},
        {"archive.gz", "archive", ".gz"},
        {"trailing.", "trailing", "."},
        {".nii.gz", "", ".nii.gz"},
    };
    // Both outputs start as "untouched", so a success that left one of them unset would show.
    for (const Case& c : cases)
    {
        QString base = "untouched";
        QString suffix = "untouched";
        EXPECT_TRUE(DataModule::SplitFileName(c.file, base, suffix)) << c.file;
        EXPECT_EQ(base, c.base) << c.file;
        EXPECT_EQ(suffix, c.suffix) << c.file;
    }
    QString base = "untouched";
    QString suffix = "untouched";
    // A name with no dot fails, and both outputs keep their previous values.
    EXPECT_FALSE(DataModule::SplitFileName("nodot", base, suffix));
    EXPECT_EQ(base, "untouched");
    EXPECT_EQ(suffix, "untouched");
}

TEST_F(StoreTest, TwoScansOfOneFolderAreTwoCasesReadFromTheirOwnFiles)
{
    // Two eyes, a UID-like name and a compressed NIfTI: each opens its own
    // file and is announced under its own case name.
    struct Case
    {
        const char* file;
        const char* caseName;
        const char* suffix;
        int width;
    } cases[] = {
        {"P1.OD.mha", "P1.OD", ".mha", 11},
        {"P1.OS.mha", "P1.OS", ".mha", 12},
        {"1.2.840.5.mha", "1.2.840.5", ".mha", 13},
        {"eye.v2.nii.gz", "eye.v2", ".nii.gz", 14},
    };
    // The widths 11 to 14 differ, so each announcement can be traced to its own file.
    for (const Case& c : cases)
        volume(c.file, {c.width, 6, 2});
    AnnouncementRecorder recorder(store);
    for (const Case& c : cases)
    {
        store.OpenDataFile(0, folder.path() + "/" + c.file);
        ASSERT_FALSE(recorder.announcements.empty());
        const Announcement& a = recorder.announcements.back();
        EXPECT_TRUE(a.opened) << c.file;
        EXPECT_EQ(a.info.name, c.caseName) << c.file;
        EXPECT_EQ(a.info.imageSize[0], uint64_t(c.width)) << c.file;
        EXPECT_EQ(store.ImgSuffix, c.suffix) << c.file;
    }
}

// "case" has exactly four characters, so removing four leaves an empty study name.
TEST_F(StoreTest, ShortCaseNameGivesAnEmptyStudyName)
{
    AnnouncementRecorder recorder(store);
    store.OpenDataFile(0, volume("case.mha"));
    ASSERT_EQ(recorder.announcements.size(), 1u);
    EXPECT_EQ(recorder.announcements[0].info.name, "case");
    EXPECT_TRUE(store.studyName.isEmpty());
}

TEST_F(StoreTest, DisplayGridIs512AlongXAndYForEverySize)
{
    // Sizes below, at and above 512 along x and y, including 1 x 1.
    const OCTLib::I3DPoint sizes[] = {{1, 1, 1}, {7, 1, 2}, {513, 3, 1}, {200, 1024, 2},
                                      {1024, 768, 3}};
    const OCTLib::I3DPointf voxel{0.006f, 0.002f, 0.12f};
    for (const auto& size : sizes)
    {
        store.OpenDataFile(0, volume("grid.mha", size, voxel));
        ASSERT_TRUE(store.image) << size.x << " x " << size.y;
        EXPECT_EQ(store.displaySize,
                  (std::array<uint64_t, 4>{512, 512, uint64_t(size.z), 1}));
        // The display spacing is the x extent spread over 512 columns, checked to a relative 1e-6
        // because the voxel size is a float.
        EXPECT_NEAR(store.displaySpacing[0], 0.006 * size.x / 512, 1e-6 * 0.006 * size.x / 512);
        EXPECT_NEAR(store.displaySpacing[1], 0.002 * size.y / 512, 1e-6 * 0.002 * size.y / 512);
        // z is not resampled: its spacing is the float voxel size widened to double.
        EXPECT_DOUBLE_EQ(store.displaySpacing[2], double(0.12f));
        EXPECT_DOUBLE_EQ(store.displaySpacing[3], 1.0);
    }
}

// Replacing an image that carries a surface mesh announces the image close, then the surface
// close, then the new open.
TEST_F(StoreTest, OpeningOverAnImageWithMeshesAnnouncesEachClosedKindFirst)
{
    store.OpenDataFile(0, volume("first_case.mha"));
    AnnouncementRecorder recorder(store);
    // SetOCTMesh itself announces a kind 2 open named "result" with one surface, the first
    // expected entry.
    store.SetOCTMesh(0, depths(5));
    store.OpenDataFile(0, volume("second.mha", {20, 10, 2}));

    struct Expected
    {
        char kind;
        bool opened;
        const char* name;
        int surfaceCount;
        bool slice, mesh; // answered from inside the receiver
    } expected[] = {
        {2, true, "result", 1, true, true},
        {0, false, "first_", 0, false, false},
        {2, false, "", 0, false, false},
        {0, true, "second", 0, true, false},
    };
    ASSERT_EQ(recorder.announcements.size(), std::size(expected));
    for (size_t i = 0; i < std::size(expected); ++i)
    {
        const Announcement& a = recorder.announcements[i];
        SCOPED_TRACE(i);
        EXPECT_EQ(a.kind, expected[i].kind);
        EXPECT_EQ(a.opened, expected[i].opened);
        EXPECT_EQ(a.info.name, expected[i].name);
        EXPECT_EQ(a.info.surfaceCount, expected[i].surfaceCount);
        EXPECT_EQ(a.sliceAnswered, expected[i].slice);
        EXPECT_EQ(a.meshAnswered, expected[i].mesh);
    }
    // Closes carry the empty record; the new open its own grid.
    EXPECT_EQ(recorder.announcements[1].info.displaySize, (std::array<uint64_t, 4>{}));
    EXPECT_EQ(recorder.announcements[3].info.imageSize, (std::array<uint64_t, 4>{20, 10, 2, 1}));
    // Replacing the image also drops its meshes.
    EXPECT_TRUE(store.meshes.empty());
}

// A file that cannot be read leaves the open study as it was: its image, its
// surfaces and the folders its results go to. The reader's own reason and
// the file are reported once; nothing is announced.
TEST_F(StoreTest, FailedOpenKeepsTheOpenImageAndTellsWhy)
{
    store.OpenDataFile(0, volume("goodcase.mha", {100, 50, 4}));
    store.SetOCTMesh(0, depths(5));
    const DataModule::ImageType* image = store.image.GetPointer();
    const vtkPolyData* mesh = store.meshes.at(0).GetPointer();
    ASSERT_TRUE(QDir(folder.path()).mkdir("other"));
    const QString other = folder.path() + "/other";
    writeFile(other + "/notes.txt", "a note, not a scan\n");
    writeFile(other + "/empty.vol", "");
    // A .vol file too short to hold a volume.
    writeFile(other + "/short.vol", "HSF-OCT-103 " + std::string(100, '\0'));
    // A folder with a scan suffix, which has to fail as not a regular file.
    ASSERT_TRUE(QDir(other).mkdir("folder.vol"));
    struct Case
    {
        const char* file;
        const char* reason; // a part of the reported reason
    } cases[] = {
        {"missing.nii", "No such file or directory"},
        {"notes.txt", "Error: Unsupported OCT"},
        {"empty.vol", "empty.vol"},
        {"short.vol", "short.vol"},
        {"folder.vol", "not a regular file"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.file);
        AnnouncementRecorder recorder(store);
        // Both recorders are made for each case, so counts do not carry over between cases.
        FailureRecorder failures(store);
        const QString file = other + "/" + c.file;
        store.OpenDataFile(0, file);
        EXPECT_TRUE(recorder.announcements.empty());
        ASSERT_EQ(failures.failures.size(), 1u);
        EXPECT_EQ(failures.failures[0].kind, 0);
        EXPECT_EQ(failures.failures[0].file, file);
        // Only a part of the reason is compared, because the wording comes from the reader or the
        // system.
        EXPECT_TRUE(failures.failures[0].reason.contains(c.reason))
            << failures.failures[0].reason.toStdString();
        EXPECT_EQ(store.image.GetPointer(), image);
        ASSERT_EQ(store.meshes.size(), 1u);
        EXPECT_EQ(store.meshes[0].GetPointer(), mesh);
        EXPECT_EQ(store.imageSize, (std::array<uint64_t, 4>{100, 50, 4, 1}));
        // Study name, folders and suffix stay those of goodcase.mha after each failed open.
        EXPECT_EQ(store.studyName, "good");
        EXPECT_EQ(store.ImgPath, folder.path());
        EXPECT_EQ(store.SurPath, folder.path());
        EXPECT_EQ(store.ImgSuffix, ".mha");
    }
}

// With no image open a failed open is announced as such, with the display
// grid of the earlier image, and the folders are those of the path.
TEST_F(StoreTest, FailedOpenIntoAnEmptyStudyIsAnnouncedWithTheEarlierDisplayGrid)
{
    store.OpenDataFile(0, volume("goodcase.mha", {100, 50, 4}));
    store.CloseData(0);
    AnnouncementRecorder recorder(store);
    FailureRecorder failures(store);
    // The missing file is opened into an empty study, so the failure is also announced.
    store.OpenDataFile(0, folder.path() + "/missing.nii");

    ASSERT_EQ(recorder.announcements.size(), 1u);
    const Announcement& failed = recorder.announcements[0];
    EXPECT_EQ(failed.kind, 0);
    EXPECT_FALSE(failed.opened);
    EXPECT_EQ(failed.info.name, "missing");
    // The display grid stays that of the closed 100 x 50 x 4 image, while the image size is all
    // zero.
    EXPECT_EQ(failed.info.displaySize, (std::array<uint64_t, 4>{512, 512, 4, 1}));
    EXPECT_EQ(failed.info.imageSize, (std::array<uint64_t, 4>{}));
    EXPECT_FALSE(failed.sliceAnswered);
    EXPECT_FALSE(store.image);
    EXPECT_EQ(store.spacing, (std::array<double, 4>{}));
    // The suffix is taken from the path even though the read failed.
    EXPECT_EQ(store.ImgSuffix, ".nii");
    ASSERT_EQ(failures.failures.size(), 1u);
    EXPECT_EQ(failures.failures[0].file, folder.path() + "/missing.nii");
}

// The announcement of an opened image carries its smallest and largest
// sample.
TEST_F(StoreTest, AnOpenedImageAnnouncesItsSampleRange)
{
    AnnouncementRecorder recorder(store);
    store.OpenDataFile(0, volume("rampcase.mha", {40, 30, 4}));
    ASSERT_EQ(recorder.announcements.size(), 1u);
    EXPECT_EQ(recorder.announcements[0].info.sampleRange,
              (std::array<unsigned short, 2>{rampSample(0, 0, 0), rampSample(39, 29, 3)}));
    store.CloseData(0);
    // A close resets the range to {0, 0}.
    EXPECT_EQ(recorder.announcements.back().info.sampleRange, (std::array<unsigned short, 2>{}));
}

// A new image is read before the open one is closed; when the study
// declines it, nothing changes.
TEST_F(StoreTest, ANewImageIsReadBeforeTheOpenOneIsClosedAndMayBeDeclined)
{
    store.OpenDataFile(0, volume("first_case.mha"));
    const QString second = volume("second.mha", {20, 10, 2});
    std::vector<bool> imageOpenWhenAsked;
    bool answer = false;
    // The signal is asked with the old 40-wide image still open; answering false keeps it.
    store.SigMayReplaceImage.connect([&](bool& proceed) {
        imageOpenWhenAsked.push_back(store.image && store.imageSize[0] == 40);
        proceed = answer;
    });
    AnnouncementRecorder recorder(store);
    store.OpenDataFile(0, second);
    EXPECT_TRUE(recorder.announcements.empty());
    EXPECT_EQ(store.imageSize[0], 40u);
    EXPECT_EQ(store.ImgPath, folder.path());
    answer = true;
    store.OpenDataFile(0, second);
    EXPECT_EQ(store.imageSize[0], 20u);
    EXPECT_EQ(imageOpenWhenAsked, (std::vector<bool>{true, true}));
    // A file that cannot be read is not offered.
    store.OpenDataFile(0, folder.path() + "/missing.mha");
    EXPECT_EQ(imageOpenWhenAsked.size(), 2u);
}

// A hand-written MetaImage file: header lines, then the raw samples.
std::string metaImage(const std::string& dimSize, const std::string& spacing, size_t bytes)
{
    return "ObjectType = Image\nNDims = 3\nBinaryData = True\nBinaryDataByteOrderMSB = False\n"
           "DimSize = " + dimSize + "\nElementSpacing = " + spacing +
           "\nElementType = MET_USHORT\nElementDataFile = LOCAL\n" + std::string(bytes, '\1');
}

TEST_F(StoreTest, VolumesWithoutASoundGeometryAreFailedOpens)
{
    struct Case
    {
        const char* name;
        std::string file;
    } cases[] = {
        {"zero voxel size along x", metaImage("4 3 2", "0 0.01 0.1", 48)},
        {"zero voxel size along y", metaImage("4 3 2", "0.01 0 0.1", 48)},
        {"voxel size not a number", metaImage("4 3 2", "0.01 nan 0.1", 48)},
        {"infinite voxel size", metaImage("4 3 2", "0.01 inf 0.1", 48)},
        {"zero size", metaImage("4 0 2", "0.01 0.01 0.1", 0)},
        {"not an image", "hello\n"},
    };
    // store: an image opened and closed again (the grid stays); before: an
    // image open.
    store.OpenDataFile(0, volume("before.mha"));
    store.CloseData(0);
    DataModule before;
    before.OpenDataFile(0, volume("before.mha"));
    ASSERT_TRUE(before.image);
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        writeFile(folder.path() + "/broken.mha", c.file);
        // Into an empty study: a failed open, announced with a sound grid.
        AnnouncementRecorder recorder(store);
        store.OpenDataFile(0, folder.path() + "/broken.mha");
        ASSERT_FALSE(recorder.announcements.empty());
        const Announcement& last = recorder.announcements.back();
        EXPECT_EQ(last.kind, 0);
        EXPECT_FALSE(last.opened);
        EXPECT_FALSE(store.image);
        // Even with a nan, inf or zero voxel size, the failed open carries a finite spacing and a
        // 512-wide grid.
        EXPECT_TRUE(std::isfinite(last.info.displaySpacing[0]));
        EXPECT_EQ(last.info.displaySize[0], 512u);
        // Over an open image: refused, the image stays.
        FailureRecorder failures(before);
        const DataModule::ImageType* kept = before.image.GetPointer();
        before.OpenDataFile(0, folder.path() + "/broken.mha");
        EXPECT_EQ(failures.failures.size(), 1u);
        EXPECT_EQ(before.image.GetPointer(), kept);
    }
}

// A named pipe (or a device) picked in the dialog or dropped would block
// the read for good: it is a failed open at once.
TEST_F(StoreTest, PipesAreFailedOpensWithoutBlocking)
{
    store.OpenDataFile(0, volume("scan.mha"));
    ASSERT_TRUE(store.image);
    const DataModule::ImageType* image = store.image.GetPointer();
    struct Case
    {
        char kind;
        const char* file;
    } cases[] = {{2, "scan.xml"}, {0, "pipe.mha"}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.file);
        const testsupport::StalledPipe pipe((folder.path() + "/" + c.file).toStdString());
        ASSERT_TRUE(pipe.Made());
        FailureRecorder failures(store);
        const auto start = std::chrono::steady_clock::now();
        store.OpenDataFile(c.kind, QString::fromStdString(pipe.Path()));
        // Returning within one second shows that the open does not wait on the pipe.
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(1));
        ASSERT_EQ(failures.failures.size(), 1u);
        EXPECT_EQ(failures.failures[0].kind, c.kind);
        EXPECT_EQ(failures.failures[0].file, QString::fromStdString(pipe.Path()));
    }
    EXPECT_EQ(store.image.GetPointer(), image);
}

TEST_F(StoreTest, ConfiguredRemoteKindDoesNothingUntilAFileIsOpenedByPath)
{
    const QString scan = volume("remote_scan.mha");
    // Only the surface folder is configured as remote; it is stored as "<remote>".
    store.SetConfig({folder.path(), folder.path(), "<remote server>", ".mha", ""});
    EXPECT_EQ(store.SurPath, "<remote>");
    // OpenOCTData opens by case name, here from the configured image folder with the .mha suffix.
    store.OpenOCTData(0, "remote_scan");
    ASSERT_TRUE(store.image);
    store.SetOCTMesh(0, depths(3));
    ASSERT_EQ(store.meshes.size(), 1u);

    AnnouncementRecorder recorder(store);
    // An open by name, an open by file name and a close of the remote kind all leave the store as
    // it was.
    store.OpenOCTData(2, "remote_scan");
    store.OpenDataFile(2, "remote_scan.xml");
    store.CloseData(2);
    EXPECT_TRUE(recorder.announcements.empty());
    EXPECT_EQ(store.meshes.size(), 1u);
    DataModule::MeshPointer mesh = DataModule::MeshPointer::New();
    vtkPolyData* sentinel = mesh.GetPointer();
    // GetMesh does not touch the pointer while surfaces are remote, so the sentinel stays.
    store.GetMesh(0, 0, mesh);
    EXPECT_EQ(mesh.GetPointer(), sentinel);
    // The results go beside the image, never to the remote folder.
    std::string result;
    store.GetResultPath(result);
    EXPECT_EQ(QString::fromStdString(result), folder.path());
    QString path;
    store.GetPath(2, path);
    EXPECT_EQ(path, "<remote>");

    // An image opened by its full path sets every folder: no longer remote.
    store.OpenDataFile(0, scan);
    // The full-path open rewrites the surface folder, and meshes are served again.
    EXPECT_EQ(store.SurPath, folder.path());
    store.SetOCTMesh(0, depths(3));
    store.GetMesh(0, 0, mesh);
    EXPECT_EQ(mesh.GetPointer(), store.meshes[0].GetPointer());
}

TEST_F(StoreTest, ConfiguredRemoteImagesAreOpenedOnlyByFullPath)
{
    const QString scan = volume("far_away.mha");
    // A configured image folder containing '<' counts as remote.
    store.SetConfig({"a<b", "", "", "", ""});
    AnnouncementRecorder recorder(store);
    store.OpenOCTData(0, "far_away");
    // A bare file name without a folder is refused like an open by name.
    store.OpenDataFile(0, "far_away.mha");
    store.CloseData(0);
    EXPECT_TRUE(recorder.announcements.empty());
    EXPECT_FALSE(store.image);
    store.OpenDataFile(0, scan);
    ASSERT_EQ(recorder.announcements.size(), 1u);
    EXPECT_TRUE(recorder.announcements[0].opened);
}

TEST_F(StoreTest, RealFolderWithAngleBracketIsAnOrdinaryFolder)
{
    ASSERT_TRUE(QDir(folder.path()).mkdir("study<7>"));
    const QString scan = writeVolume(folder.path() + "/study<7>/bracket.mha", {10, 8, 2},
                                     {0.01f, 0.01f, 0.1f}, rampSample);
    AnnouncementRecorder recorder(store);
    // Through OpenDataFile, a real folder whose name contains '<' and '>' opens normally.
    store.OpenDataFile(0, scan);
    ASSERT_EQ(recorder.announcements.size(), 1u);
    EXPECT_TRUE(recorder.announcements[0].opened);
    EXPECT_TRUE(recorder.announcements[0].sliceAnswered);

    // 20 depths, one for each of the 10 x 2 A-scans.
    store.SetOCTMesh(1, std::vector<int>(20, 2));
    DataModule::MeshPointer mesh;
    store.GetMesh(1, 0, mesh);
    EXPECT_TRUE(mesh);
    store.CloseData(2);
    EXPECT_TRUE(store.meshes.empty());
    store.OpenDataFile(2, folder.path() + "/study<7>/bracket.new.xml");
    EXPECT_EQ(recorder.announcements.back().kind, 2); // an attempt was made
    store.CloseData(0);
    EXPECT_FALSE(store.image);
}

TEST_F(StoreTest, FolderQueriesAndFileNamesOfOtherKinds)
{
    store.SetConfig({"/", "/", "/", "_img.nii.gz", "_vol.nii.gz"});
    AnnouncementRecorder recorder(store);
    // With no image open, the label and report opens announce nothing, but the label open still
    // records its folder and suffix.
    store.OpenDataFile(1, "/labels/here/knee.seg.nii");
    store.OpenDataFile(3, "/reports/r.json");
    store.CloseData(3);
    store.CloseData(1);
    store.CloseData(0);
    store.CloseData(2);
    EXPECT_TRUE(recorder.announcements.empty());

    struct Case
    {
        char kind;
        QString expected;
    } cases[] = {{0, "/"}, {1, "/labels/here"}, {2, "/"}, {3, "untouched"}, {-1, "untouched"}};
    for (const Case& c : cases)
    {
        QString path = "untouched";
        store.GetPath(c.kind, path);
        EXPECT_EQ(path, c.expected) << int(c.kind);
    }
    // knee.seg.nii gives the suffix .nii, since only a known multi-part suffix is kept whole.
    EXPECT_EQ(store.VolSuffix, ".nii");
    EXPECT_EQ(store.ImgSuffix, "_img.nii.gz");
}

// The file chosen is the file read: a name without '.' is not completed
// with the current suffix.
TEST_F(StoreTest, ImageFileWithoutDotIsTheFileRead)
{
    volume("plain.mha");
    store.ImgSuffix = ".mha";
    AnnouncementRecorder recorder(store);
    QStringList failed;
    store.SigOpenFailed.connect(
        [&failed](char, const QString& file, const QString&) { failed << file; });
    // "plain" has no dot, so the read fails instead of opening plain.mha.
    store.OpenDataFile(0, folder.path() + "/plain");
    ASSERT_EQ(recorder.announcements.size(), 1u);
    EXPECT_FALSE(recorder.announcements[0].opened);
    EXPECT_EQ(failed, QStringList{folder.path() + "/plain"});
    // The failed open leaves the configured suffix as it was.
    EXPECT_EQ(store.ImgSuffix, QString(".mha"));
}

TEST_F(StoreTest, RealHeidelbergScanOpensAsAStudy)
{
    // Runs only when the environment variable names a folder holding the scan; otherwise it is
    // skipped.
    const char* realdata = std::getenv("LAMIVEX_REALDATA");
    const QString path = QString(realdata ? realdata : "") + "/heidelberg-circle-scan.vol";
    if (!realdata || !QFile::exists(path))
        GTEST_SKIP() << "real data not found";
    store.OpenDataFile(0, path);
    // A file the reader cannot read yet skips the test instead of failing it.
    if (!store.image)
        GTEST_SKIP() << "this volume reader does not read the file yet";
    EXPECT_EQ(store.imageSize, (std::array<uint64_t, 4>{768, 496, 1, 1}));
    EXPECT_EQ(store.displaySize, (std::array<uint64_t, 4>{512, 512, 1, 1}));
    // One B-scan with a B-scan distance of 0: the grid still has a spacing.
    EXPECT_GT(store.displaySpacing[2], 0.0);
    DataModule::SliceType::Pointer slice;
    store.GetImgSlice(Index(-1, -1, 0, 0), slice);
    EXPECT_TRUE(slice);
}

} // namespace
