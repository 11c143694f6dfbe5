/*
 * Tests DataModule's IVUS handling: taking 3-D and 4-D pull-back images, the display grid
 * stretched along the frames, writing and reopening image files by base name, contour (.plt) files
 * and their meshes, and cross and longitudinal slices. The IVUSTest fixture gives each test a
 * fresh temporary folder and a DataModule configured to use it. Checks read both the store's
 * public fields and the announcements an AnnouncementRecorder collects while it is alive. Refusals
 * are tested by leaving the open study and its files unchanged. pullBack, contours and
 * volumeWithColumn build the inputs; line and contents read written files back.
 */
#include <chrono>
#include <cmath>
#include <fstream>
#include <iterator>
#include <string>

#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include "StudyFixtures.h"
#include "studydata/DataModule.h"
#include "tests/support/StalledPipe.h"

namespace
{

using Image = DataModule::ImageType;

// A pull-back of nx x ny x frames voxels with the ramp samples.
Image::Pointer pullBack(int nx, int ny, int frames, double sx, double sy, double sz)
{
    // The fourth axis is one time point with spacing 1. Each voxel holds rampSample(x, y, z), so a
    // slice pixel can be checked against the sample at the index it should have read.
    auto image = Image::New();
    Image::RegionType region;
    region.SetSize({{itk::SizeValueType(nx), itk::SizeValueType(ny), itk::SizeValueType(frames), 1}});
    image->SetRegions(region);
    Image::SpacingType spacing;
    spacing[0] = sx;
    spacing[1] = sy;
    spacing[2] = sz;
    spacing[3] = 1.0;
    image->SetSpacing(spacing);
    image->Allocate();
    for (int z = 0; z < frames; ++z)
        for (int y = 0; y < ny; ++y)
            for (int x = 0; x < nx; ++x)
                image->SetPixel({{x, y, z, 0}}, rampSample(x, y, z));
    return image;
}

std::string line(const QString& path, int number)
{
    // number counts from 1: line(path, 4) reads four lines and returns the fourth.
    std::ifstream file(path.toStdString());
    std::string text;
    for (int i = 0; i < number; ++i)
        std::getline(file, text);
    return text;
}

class IVUSTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // An ASSERT in SetUp stops the test if the folder could not be made.
        ASSERT_TRUE(folder.isValid());
        // Every path in the config is the temporary folder and both suffixes are .mha, so files
        // the tests write and open land there.
        store.SetConfig({folder.path(), folder.path(), folder.path(), ".mha", ".mha"});
    }
    QString path(const QString& name) const { return folder.path() + "/" + name; }
    QTemporaryDir folder;
    DataModule store;
};

TEST_F(IVUSTest, DisplayGridIsStretchedAlongTheFrames)
{
    struct Case
    {
        int nx, ny, frames;
        double sx, sy;
        std::array<uint64_t, 4> displaySize;
        uint32_t zFactor;
        uint32_t radius;
    } cases[] = {
        {50, 50, 200, 0.02, 0.02, {50, 50, 400, 1}, 2, 25},  // 50 x 1.5 / 200 = 0: raised to 2
        {50, 50, 10, 0.02, 0.02, {50, 50, 70, 1}, 7, 25},    // trunc(7.5)
        {40, 20, 10, 0.02, 0.04, {40, 40, 60, 1}, 6, 20},    // isotropic at the finer spacing
    };
    AnnouncementRecorder recorder(store);
    for (const Case& c : cases)
    {
        // false means the image is taken, not only saved. The zFactor follows width x 1.5 /
        // frames, truncated and at least 2: 50 x 1.5 / 200 = 0.375 becomes 2, so 200 frames show
        // as 400 display slices of 0.1 / 2 = 0.05. In case 3, y at 0.04 is resampled to 0.02, so
        // its 20 rows become 40.
        store.SetIVUSImage4D(pullBack(c.nx, c.ny, c.frames, c.sx, c.sy, 0.1), "run", false);
        ASSERT_TRUE(store.image);
        EXPECT_EQ(store.displaySize, c.displaySize) << c.frames;
        EXPECT_EQ(store.zFactor, c.zFactor) << c.frames;
        EXPECT_DOUBLE_EQ(store.displaySpacing[2], 0.1 / c.zFactor) << c.frames;
        EXPECT_DOUBLE_EQ(store.displaySpacing[1], 0.02) << c.frames;
        // The radius and the x centre are half the display width: 25, 25 and 20.
        EXPECT_EQ(store.ivusRadius, c.radius) << c.frames;
        EXPECT_EQ(store.ivusCenterX, float(c.displaySize[0]) / 2) << c.frames;
        ASSERT_FALSE(recorder.announcements.empty());
        const Announcement& a = recorder.announcements.back();
        EXPECT_TRUE(a.opened);
        EXPECT_EQ(a.info.zFactor, int(c.zFactor));
        EXPECT_EQ(a.info.name, "run");
        // The announcement's imageSize is expected to stay all zero for these opens.
        EXPECT_EQ(a.info.imageSize, (std::array<uint64_t, 4>{}));
    }
}

TEST_F(IVUSTest, ImagesAreWrittenAndOpenedByBaseName)
{
    // The 3-D image becomes the study and its file.
    auto volume = DataModule::Image3DType::New();
    DataModule::Image3DType::RegionType region;
    region.SetSize({{8, 6, 4}});
    volume->SetRegions(region);
    // Allocate(true) zero-fills, so reading 4321 back at (7, 5, 3, 0) shows the samples land at
    // the same indices in time point 0.
    volume->Allocate(true);
    volume->SetPixel({{7, 5, 3}}, 4321);
    store.SetIVUSImage3D(volume, "pull3");
    ASSERT_TRUE(store.image);
    EXPECT_EQ(store.imageSize, (std::array<uint64_t, 4>{8, 6, 4, 1}));
    EXPECT_EQ(store.studyName, "pull3");
    EXPECT_EQ(store.image->GetPixel({{7, 5, 3, 0}}), 4321);
    ASSERT_TRUE(QFileInfo::exists(path("pull3.mha")));

    // Save-only writes the file and keeps the open study.
    AnnouncementRecorder recorder(store);
    // The raw pointer is kept to prove that the open study object is not replaced.
    const Image* open = store.image.GetPointer();
    store.SetIVUSImage4D(pullBack(5, 5, 3, 0.02, 0.02, 0.1), "other", true);
    EXPECT_EQ(store.image.GetPointer(), open);
    EXPECT_EQ(store.studyName, "pull3");
    EXPECT_TRUE(recorder.announcements.empty());
    EXPECT_TRUE(QFileInfo::exists(path("other.mha")));

    // Reopening by base name reads other.mha written above: zFactor = trunc(5 x 1.5 / 3) =
    // trunc(2.5) = 2.
    store.OpenIVUSData(0, "other");
    ASSERT_TRUE(store.image);
    EXPECT_EQ(store.studyName, "other");
    EXPECT_EQ(store.imageSize, (std::array<uint64_t, 4>{5, 5, 3, 1}));
    EXPECT_EQ(recorder.announcements.back().info.zFactor, 2);

    // A missing file is a failed open; a copy is not shared with the caller.
    store.OpenIVUSData(0, "missing");
    // The failed open clears the study and announces with opened false.
    EXPECT_FALSE(store.image);
    EXPECT_FALSE(recorder.announcements.back().opened);
    auto given = pullBack(5, 5, 3, 0.02, 0.02, 0.1);
    store.SetIVUSImage4D(given, "copy", false);
    EXPECT_NE(store.image.GetPointer(), given.GetPointer());
}

// An image that holds only part of its region (a streamed read) is not
// taken as the study: its slices would be read past the samples it has.
TEST_F(IVUSTest, ImageWithOnlyPartOfItsRegionIsRefused)
{
    auto partial = pullBack(8, 8, 6, 0.02, 0.02, 0.1);
    Image::RegionType firstFrame = partial->GetLargestPossibleRegion();
    // SetSize(2, 1) sets dimension 2, the frames, to 1, so after Allocate only frame 0 of 6 is
    // buffered while the largest region still claims 6.
    firstFrame.SetSize(2, 1);
    partial->SetBufferedRegion(firstFrame);
    partial->Allocate();
    AnnouncementRecorder recorder(store);
    store.SetIVUSImage4D(partial, "part", false);
    EXPECT_FALSE(store.image);
    ASSERT_FALSE(recorder.announcements.empty());
    EXPECT_FALSE(recorder.announcements.back().opened);
}

std::string contents(const QString& path)
{
    // The whole file is read in binary, so compressed .nii.gz bytes compare exactly.
    std::ifstream file(path.toStdString(), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

// A write that fails midway (a full disk) keeps the earlier image file.
TEST_F(IVUSTest, ImageWriteThatFailsMidwayKeepsTheEarlierFile)
{
    // Samples vary with the index, so volumes of different widths give files with different bytes.
    auto volume = [](int nx) {
        auto image = DataModule::Image3DType::New();
        DataModule::Image3DType::RegionType region;
        region.SetSize({{itk::SizeValueType(nx), 40, 10}});
        image->SetRegions(region);
        image->Allocate();
        unsigned short* samples = image->GetBufferPointer();
        for (size_t i = 0; i < region.GetNumberOfPixels(); ++i)
            samples[i] = static_cast<unsigned short>(i * 7919);
        return image;
    };
    // ImgSuffix picks the written file's extension, and so the format ITK writes.
    for (const char* suffix : {".mha", ".nii.gz"})
    {
        SCOPED_TRACE(suffix);
        store.ImgSuffix = suffix;
        // The 10-wide volume is written first; its bytes are the reference for both later writes.
        store.SetIVUSImage3D(volume(10), "pull");
        const std::string earlier = contents(path(QString("pull") + suffix));
        ASSERT_FALSE(earlier.empty());
        // Both the 40 x 40 x 10 volume and the save-only 4-D write must leave the file byte for
        // byte as before.
        EXPECT_TRUE(writeWithFileLimit(4096, [&] { store.SetIVUSImage3D(volume(40), "pull"); }));
        EXPECT_EQ(contents(path(QString("pull") + suffix)), earlier);
        EXPECT_TRUE(writeWithFileLimit(4096, [&] {
            store.SetIVUSImage4D(pullBack(40, 40, 10, 0.02, 0.02, 0.1), "pull", true);
        }));
        EXPECT_EQ(contents(path(QString("pull") + suffix)), earlier);
    }
}

// Radii 1 + 0.1 k + 0.01 j + f / 8 and centres (f, -f) for the contours.
void contours(int layers, int frames, int points, vnl_matrix<float>& radii,
              vnl_matrix<float>& centres)
{
    // radii has one row per (frame, point), at f x points + j, and one column per layer. centres
    // has one row per frame, with x = f + 0.25 and y = -f.
    radii.set_size(unsigned(frames * points), unsigned(layers));
    centres.set_size(unsigned(frames), 2);
    for (int f = 0; f < frames; ++f)
    {
        centres(f, 0) = float(f) + 0.25f;
        centres(f, 1) = -float(f);
        for (int j = 0; j < points; ++j)
            for (int k = 0; k < layers; ++k)
                radii(f * points + j, k) = 1.0f + 0.1f * k + 0.01f * j + float(f) / 8.0f;
    }
}

TEST_F(IVUSTest, ContourFilesReadBackWhatWasWritten)
{
    // The open study, named vessel, has z spacing 0.1, which fixes the contour z positions checked
    // below.
    store.SetIVUSImage4D(pullBack(20, 20, 6, 0.02, 0.02, 0.1), "vessel", false);
    ASSERT_TRUE(store.image);
    AnnouncementRecorder recorder(store);
    for (int layers : {3, 12})
    {
        vnl_matrix<float> radii, centres;
        contours(layers, 4, 8, radii, centres);
        recorder.announcements.clear();
        // Start frame 2, 4 frames and 8 points per frame, as the ZONE K=2 J=4 I=8 checked below.
        // The last true writes vessel_pre.plt, named after the study; the later false call does
        // not write it.
        store.SetIVUSMeshes(false, 2, 4, 8, radii, centres, true);
        ASSERT_EQ(recorder.announcements.size(), 1u);
        EXPECT_EQ(recorder.announcements[0].info.name, "vessel_pre");
        EXPECT_EQ(recorder.announcements[0].info.surfaceCount, layers);
        ASSERT_EQ(store.meshes.size(), size_t(layers));
        // 4 frames x 8 points = 32 points; 3 gaps between frames x 8 quads = 24 cells.
        EXPECT_EQ(store.meshes[0]->GetNumberOfPoints(), 32);
        EXPECT_EQ(store.meshes[0]->GetNumberOfPolys(), 24);

        const QString file = path("vessel_pre.plt");
        // A write that fails midway (a full disk) keeps the earlier file.
        const std::string written = line(file, 4);
        ASSERT_TRUE(writeWithFileLimit(256, [&] {
            store.SetIVUSMeshes(false, 2, 4, 8, radii * 3.0f, centres, true);
        }));
        EXPECT_EQ(line(file, 4), written);
        const std::string variables = line(file, 2);
        // Two quotes per layer name plus two each for center_X and center_Y: 2 x layers + 4, the
        // format manyLayers writes.
        EXPECT_EQ(std::count(variables.begin(), variables.end(), '"'), 2 * layers + 4);
        EXPECT_EQ(line(file, 3),
                  "ZONE T=\"Radial Values for Contours; Center for each slice\" I=8 J=4 K=2 F=POINT");

        // The same counts again move the points of the same meshes.
        const vtkPolyData* first = store.meshes[0].GetPointer();
        radii *= 2.0f;
        store.SetIVUSMeshes(false, 2, 4, 8, radii, centres, false);
        EXPECT_EQ(recorder.announcements.size(), 1u);
        EXPECT_EQ(store.meshes[0].GetPointer(), first);
        double moved[3];
        store.meshes[layers - 1]->GetPoint(0, moved);
        // Point 0 of frame 0 lies at angle 0, so x = doubled radius 2 x (1 + 0.1 k) plus centre x
        // 0.25.
        EXPECT_NEAR(moved[0], 2.0 * (1.0 + 0.1 * (layers - 1)) + 0.25, 1e-5);

        store.CloseData(2);
        // The reopened file still holds the radii written first, since the false call after the
        // doubling did not write it.
        store.OpenIVUSData(2, "vessel_pre");
        EXPECT_TRUE(recorder.announcements.back().opened);
        ASSERT_EQ(store.meshes.size(), size_t(layers));
        EXPECT_EQ(store.ivusStartFrame, 2);
        EXPECT_EQ(store.surfaceSetName, "vessel_pre");
        // Point (frame 3, point 5) of the last layer, as written (radii / 2).
        const int k = layers - 1;
        const float r = 1.0f + 0.1f * k + 0.05f + 3.0f / 8.0f;
        const float angle = 5 * float(6.2831853 / 8);
        double p[3];
        store.meshes[k]->GetPoint(3 * 8 + 5, p);
        EXPECT_NEAR(p[0], r * std::cos(angle) + 3.25, 1e-4);
        EXPECT_NEAR(p[1], r * std::sin(angle) - 3.0, 1e-4);
        // z = (start frame 2 + frame 3) x spacing 0.1 = 0.5, and point j sits at angle j x 2π / 8.
        EXPECT_NEAR(p[2], 5 * 0.1, 1e-6);
        store.CloseData(2);
    }
}

TEST_F(IVUSTest, ContoursThatDoNotFitTheirCountsChangeNothing)
{
    store.SetIVUSImage4D(pullBack(20, 20, 6, 0.02, 0.02, 0.1), "vessel", false);
    struct Case
    {
        const char* name;
        unsigned radiiRows, centreRows, centreColumns;
    } cases[] = {
        {"radii one row short", 31, 4, 2},
        {"centres of one column", 32, 4, 1},
        {"centres one frame short", 32, 3, 2},
    };
    for (const Case& c : cases)
    {
        vnl_matrix<float> radii, centres;
        contours(3, 4, 8, radii, centres);
        // Start frame 0 and the 3-layer contours are the state that must survive the bad call.
        store.SetIVUSMeshes(false, 0, 4, 8, radii, centres, true);
        const std::string written = line(path("vessel_pre.plt"), 4);
        const vtkPolyData* first = store.meshes[0].GetPointer();

        AnnouncementRecorder recorder(store);
        // Two layers instead of three: meshes that fit would be rebuilt.
        const vnl_matrix<float> badRadii(c.radiiRows, 2, 7.0f);
        const vnl_matrix<float> badCentres(c.centreRows, c.centreColumns, 9.0f);
        // 4 frames x 8 points need 32 radius rows and 4 centre rows of 2 columns; each case breaks
        // one of these. No announcement may follow, and meshes, start frame, centres and file stay
        // as they were.
        store.SetIVUSMeshes(false, 1, 4, 8, badRadii, badCentres, true);
        EXPECT_TRUE(recorder.announcements.empty()) << c.name;
        ASSERT_EQ(store.meshes.size(), 3u) << c.name;
        EXPECT_EQ(store.meshes[0].GetPointer(), first) << c.name;
        EXPECT_EQ(store.ivusStartFrame, 0) << c.name;
        EXPECT_EQ(store.ivusCenters, centres) << c.name;
        EXPECT_EQ(line(path("vessel_pre.plt"), 4), written) << c.name;
    }
}

// The variables line of a contour file of n layers, and a data line of n numbers.
std::string manyLayers(int n)
{
    // Each layer name adds two quotes, and the two centre names follow.
    std::string line = "VARIABLES=";
    for (int k = 0; k < n; ++k)
        line += " \"Layer_" + std::to_string(k) + "_Radius(mm)\"";
    return line + " \"center_X(mm)\" \"center_Y(mm)\"\n";
}

std::string numbers(int n)
{
    // n values of 1 on one line; the thousand-layer case needs 1000 radii + 2 centres = 1002.
    std::string line;
    for (int i = 0; i < n; ++i)
        line += "1 ";
    return line + "\n";
}

TEST_F(IVUSTest, MalformedContourFilesAreRefused)
{
    store.SetIVUSImage4D(pullBack(20, 20, 6, 0.02, 0.02, 0.1), "vessel", false);
    const std::string title = "TITLE=\"t\"\n";
    const std::string vars = "VARIABLES= \"Layer_0_Radius(mm)\" \"center_X(mm)\" \"center_Y(mm)\"\n";
    struct Case
    {
        const char* name;
        std::string text;
        bool opened;
    } cases[] = {
        {"two quotes", title + "VARIABLES= \"a\"\n" + "ZONE I=2 J=1 K=0 F=POINT\n", false},
        {"zero points", title + vars + "ZONE I=0 J=1 K=0 F=POINT\n", false},
        {"no J", title + vars + "ZONE I=2 K=0 F=POINT\n", false},
        {"no F", title + vars + "ZONE I=2 J=1 K=0\n", false},
        {"huge counts", title + vars + "ZONE I=100000 J=100000 F=POINT\n", false},
        {"counts beyond the file", title + vars + "ZONE I=1000 J=1000 F=POINT\n1 5 5\n", false},
        {"header only", title + vars, false},
        {"no data", title + vars + "ZONE I=2 J=1 F=POINT\n", false},
        {"more layers than the data", title + vars + "ZONE I=2 J=1 F=POINT\n1 5\n2 5 5\n", false},
        {"short data", title + vars + "ZONE I=2 J=3 F=POINT\n1 5 5\nnot numbers\n", true},
        {"a thousand layers", title + manyLayers(1000) + "ZONE I=1 J=1 F=POINT\n" + numbers(1002),
         true},
        {"a thousand and one layers",
         title + manyLayers(1001) + "ZONE I=1 J=1 F=POINT\n" + numbers(1003), false},
        {"good", title + vars + "ZONE I=2 J=1 K=1 F=POINT\n1 5 5\n2 5 5\n", true},
    };
    for (const Case& c : cases)
    {
        // Each case overwrites the same file and reopens it. A refused file leaves no meshes and
        // an empty surfaceSetName. huge counts asks for 10^10 rows; a thousand layers opens while
        // a thousand and one is refused.
        writeFile(path("vessel_bad.plt"), c.text);
        store.OpenIVUSData(2, "vessel_bad");
        EXPECT_EQ(!store.meshes.empty(), c.opened) << c.name;
        EXPECT_EQ(store.surfaceSetName, c.opened ? "vessel_bad" : "") << c.name;
    }
    double p[3];
    // The last case, good, stays open: I=2 points, J=1 frame, K=1 start. Point 1 has radius 2 and
    // centre (5, 5) at angle 2π / 2, so x = 5 + 2 cos π = 3 and z = (1 + 0) x 0.1.
    store.meshes[0]->GetPoint(1, p);
    EXPECT_NEAR(p[0], 5.0 + 2.0 * std::cos(float(6.2831853 / 2)), 1e-5);
    EXPECT_NEAR(p[2], 0.1, 1e-6);

    // Names of another study are not opened at all.
    AnnouncementRecorder recorder(store);
    store.OpenIVUSData(2, "elsewhere");
    EXPECT_TRUE(recorder.announcements.empty());
}

// A named pipe at the contour file's name would block the read for good.
TEST_F(IVUSTest, ContourFilePipeIsAFailedOpenWithoutBlocking)
{
    store.SetIVUSImage4D(pullBack(20, 20, 6, 0.02, 0.02, 0.1), "vessel", false);
    const testsupport::StalledPipe pipe(path("vessel_pipe.plt").toStdString());
    ASSERT_TRUE(pipe.Made());
    AnnouncementRecorder recorder(store);
    const auto start = std::chrono::steady_clock::now();
    store.OpenIVUSData(2, "vessel_pipe");
    // The open must return within a second, announce a failure and leave no meshes.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(1));
    ASSERT_FALSE(recorder.announcements.empty());
    EXPECT_FALSE(recorder.announcements.back().opened);
    EXPECT_TRUE(store.meshes.empty());
}

TEST_F(IVUSTest, CrossAndLongitudinalSlices)
{
    // spacing x = y and two display slices per frame: every slice is sampled.
    store.SetIVUSImage4D(pullBack(8, 8, 6, 0.02, 0.02, 0.1), "v", false);
    // zFactor = trunc(8 x 1.5 / 6) = 2 gives 12 display slices for 6 frames.
    ASSERT_EQ(store.displaySize, (std::array<uint64_t, 4>{8, 8, 12, 1}));
    DataModule::SliceType::Pointer slice;
    store.GetIVUSImgXYSlice(5, 0, slice); // frame 5: image slice trunc(2.5 + 0.5) = 3
    ASSERT_TRUE(slice);
    EXPECT_EQ(slice->GetLargestPossibleRegion().GetSize(), (itk::Size<2>{{8, 8}}));
    EXPECT_EQ(slice->GetPixel({{7, 6}}), rampSample(7, 6, 3));
    // The last display slice rounds past the frames: it shows the last frame.
    store.GetIVUSImgXYSlice(11, 0, slice);
    // 11 / 2 + 0.5 = 6 truncates to 6, one past the last frame, and the pixel expected is that of
    // frame 5.
    EXPECT_EQ(slice->GetPixel({{7, 6}}), rampSample(7, 6, 5));

    store.GetIVUSImgZRSlice(0.0f, 0, slice);
    ASSERT_TRUE(slice);
    // 12 columns, one per display slice, and 9 rows = 2 x radius 4 + 1 across the vessel.
    EXPECT_EQ(slice->GetLargestPossibleRegion().GetSize(), (itk::Size<2>{{12, 9}}));
    // Angle 0: row i runs along x = i at y = 4, column c reads slice trunc(c / 2 + 0.5).
    EXPECT_EQ(slice->GetPixel({{3, 2}}), rampSample(2, 4, 2));
    EXPECT_EQ(slice->GetPixel({{7, 8}}), 0); // x = 8 lies outside

    // Frames and time points outside the image leave the slice as it is.
    DataModule::SliceType::Pointer untouched;
    // Frame 12 equals the display depth, and only time point 0 exists. The slice pointer must stay
    // null.
    for (auto [frame, timePoint] : {std::pair{12, 0}, {-1, 0}, {0, 1}, {0, -1}})
    {
        store.GetIVUSImgXYSlice(frame, timePoint, untouched);
        EXPECT_FALSE(untouched) << frame << " " << timePoint;
    }
    store.GetIVUSImgZRSlice(0.0f, 1, untouched);
    EXPECT_FALSE(untouched);
}

} // namespace

namespace
{

// A 3-D volume of nx x ny x frames voxels, all 0 but the column at (cx, cy).
DataModule::Image3DType::Pointer volumeWithColumn(int nx, int ny, int frames, double sx,
                                                  double sy, int cx, int cy)
{
    // Allocate(true) zero-fills; then the column at (cx, cy) is set to 1000 in every frame.
    auto volume = DataModule::Image3DType::New();
    DataModule::Image3DType::RegionType region;
    region.SetSize({{itk::SizeValueType(nx), itk::SizeValueType(ny), itk::SizeValueType(frames)}});
    volume->SetRegions(region);
    DataModule::Image3DType::SpacingType spacing;
    spacing[0] = sx;
    spacing[1] = sy;
    spacing[2] = 0.1;
    volume->SetSpacing(spacing);
    volume->Allocate(true);
    for (int z = 0; z < frames; ++z)
        volume->SetPixel({{cx, cy, z}}, 1000);
    return volume;
}

} // namespace

// The longitudinal slice runs through the vessel centre whatever the
// spacings: its middle row is the centre column of the image.
TEST_F(IVUSTest, LongitudinalSliceCrossesTheCentreWithUnequalSpacings)
{
    struct Case
    {
        const char* name;
        int nx, ny;
        double sx, sy;
    } cases[] = {
        {"equal spacings", 20, 20, 0.02, 0.02},
        {"y twice as coarse", 20, 10, 0.02, 0.04},
        {"x twice as coarse", 10, 20, 0.04, 0.02},
    };
    for (const Case& c : cases)
    {
        // The column sits at the index centre (nx / 2, ny / 2). Radius 10 holds in all cases: each
        // grid covers 20 x 0.02 = 10 x 0.04, which shows as 20 display voxels at the finer
        // spacing, half of which is 10.
        store.SetIVUSImage3D(volumeWithColumn(c.nx, c.ny, 4, c.sx, c.sy, c.nx / 2, c.ny / 2), "v");
        ASSERT_TRUE(store.image) << c.name;
        ASSERT_EQ(store.ivusRadius, 10u) << c.name;
        for (float angle : {0.0f, 1.5707964f, 0.7853982f, 3.1415927f})
        {
            DataModule::SliceType::Pointer slice;
            store.GetIVUSImgZRSlice(angle, 0, slice);
            ASSERT_TRUE(slice) << c.name;
            // 21 rows = 2 x 10 + 1; row 10 is the middle, where the column must show at every
            // angle in the first 8 columns.
            ASSERT_EQ(slice->GetLargestPossibleRegion().GetSize()[1], 21u) << c.name;
            for (itk::IndexValueType column = 0; column < 8; ++column)
                EXPECT_EQ(slice->GetPixel({{column, 10}}), 1000)
                    << c.name << " angle " << angle << " column " << column;
        }
    }
}

// A refused 3-D image leaves the open study as it was, writes nothing and
// says why; an accepted one replaces it.
TEST_F(IVUSTest, RefusedImageKeepsTheOpenStudyAndRaisesAWarning)
{
    store.SetIVUSImage3D(volumeWithColumn(8, 8, 4, 0.02, 0.02, 4, 4), "first");
    ASSERT_TRUE(store.image);
    const Image* open = store.image.GetPointer();
    std::vector<QString> warnings;
    // Each SigWarning text is collected so the refusals can be counted and read.
    store.SigWarning.connect([&](const QString& text) { warnings.push_back(text); });
    AnnouncementRecorder recorder(store);

    // As in the partial-region test, only frame 0 of the 4 is buffered.
    auto partial = volumeWithColumn(8, 8, 4, 0.02, 0.02, 4, 4);
    DataModule::Image3DType::RegionType oneFrame = partial->GetLargestPossibleRegion();
    oneFrame.SetSize(2, 1);
    partial->SetBufferedRegion(oneFrame);
    partial->Allocate();
    const struct
    {
        const char* name;
        DataModule::Image3DType::Pointer volume;
        const char* cause;
    } cases[] = {
        {"no image", nullptr, "there is no image"},
        {"negative spacing", volumeWithColumn(8, 8, 4, -0.02, 0.02, 4, 4), "no display grid"},
        {"part of its region", partial, "does not hold its whole region"},
    };
    for (const auto& c : cases)
    {
        warnings.clear();
        // Anything written to stderr during the refused call is captured and dropped.
        testing::internal::CaptureStderr();
        store.SetIVUSImage3D(c.volume, "second");
        testing::internal::GetCapturedStderr();
        // Each refusal keeps first's image, name and size, announces nothing, writes no second.mha
        // and gives one warning that names the image and the cause.
        EXPECT_EQ(store.image.GetPointer(), open) << c.name;
        EXPECT_EQ(store.studyName, "first") << c.name;
        EXPECT_EQ(store.imageSize, (std::array<uint64_t, 4>{8, 8, 4, 1})) << c.name;
        EXPECT_TRUE(recorder.announcements.empty()) << c.name;
        ASSERT_EQ(warnings.size(), 1u) << c.name;
        EXPECT_TRUE(warnings[0].startsWith("The IVUS image second was not taken: ")) << c.name;
        EXPECT_TRUE(warnings[0].contains(c.cause)) << c.name;
        EXPECT_FALSE(QFileInfo::exists(path("second.mha"))) << c.name;
    }

    warnings.clear();
    // A valid 6 x 6 x 3 volume then replaces the study, with no warning, and writes second.mha.
    store.SetIVUSImage3D(volumeWithColumn(6, 6, 3, 0.02, 0.02, 3, 3), "second");
    EXPECT_NE(store.image.GetPointer(), open);
    EXPECT_EQ(store.studyName, "second");
    EXPECT_TRUE(warnings.empty());
    ASSERT_EQ(recorder.announcements.size(), 2u); // the close of the first, the open
    EXPECT_FALSE(recorder.announcements[0].opened);
    EXPECT_TRUE(recorder.announcements[1].opened);
    EXPECT_EQ(recorder.announcements[1].info.name, "second");
    EXPECT_TRUE(QFileInfo::exists(path("second.mha")));
}
