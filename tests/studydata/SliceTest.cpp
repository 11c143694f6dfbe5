/*
 * Checks how DataModule cuts 2-D slices out of an opened volume. GetImgSlice resamples the image
 * onto a 512-wide display grid through fastSampleImage, which snaps to near voxels, blends
 * neighbours and truncates each partial sum. GetVolSlice cuts label slices at the label volume's
 * own size. Each fixture writes a small volume to a temporary folder and opens it with
 * OpenDataFile before any request. A request index marks its in-plane axes with -1 and ends with
 * the time point; refused requests must leave the caller's slice object alone or leave a null
 * pointer null.
 */
#include <cstring>
#include <random>

#include <QTemporaryDir>

#include <gtest/gtest.h>

#include "StudyFixtures.h"
#include "studydata/DataModule.h"

namespace
{

using Index = DataModule::IndexType;
using Slice = DataModule::SliceType;

// One expected slice pixel: i is the column, j the row, and name is streamed into the failure
// message.
struct PixelCase
{
    const char* name;
    int i, j;
    unsigned short expected;
};

// A 200 x 16 x 8 ramp (3 x + 200 y + 1000 z) opened in a store.
class RampSliceTest : public ::testing::Test
{
protected:
    // A fatal assertion here stops the test body, so no test runs with a null store.image.
    void SetUp() override
    {
        ASSERT_TRUE(folder.isValid());
        // With 200 voxels of 0.01 along x, the display spacing is 0.01 x 200 / 512, so each
        // display column advances 0.390625 voxels.
        writeVolume(folder.path() + "/ramp.mha", {200, 16, 8}, {0.01f, 0.004f, 0.1f}, rampSample);
        store.OpenDataFile(0, folder.path() + "/ramp.mha");
        ASSERT_TRUE(store.image);
    }

    unsigned short pixel(const Slice::Pointer& slice, int i, int j)
    {
        return slice->GetPixel({{i, j}});
    }

    // Requests a slice, checks its size, then the pixels of the cases.
    Slice::Pointer expectSlice(const Index& index, unsigned width, unsigned height,
                               std::initializer_list<PixelCase> cases)
    {
        // The pointer starts null, so GetImgSlice has to create the slice itself rather than reuse
        // one.
        Slice::Pointer slice;
        store.GetImgSlice(index, slice);
        EXPECT_TRUE(slice);
        // Stops before the size checks would dereference a null slice after the failed
        // expectation.
        if (!slice)
            return slice;
        const auto size = slice->GetLargestPossibleRegion().GetSize();
        EXPECT_EQ(size[0], width);
        EXPECT_EQ(size[1], height);
        // Each case reports its own name, so one run lists every wrong pixel instead of stopping
        // at the first.
        for (const PixelCase& c : cases)
            EXPECT_EQ(pixel(slice, c.i, c.j), c.expected) << c.name;
        return slice;
    }

    QTemporaryDir folder;
    DataModule store;
};

// Index(-1, -1, 3, 0) leaves x and y in the plane and fixes B-scan z = 3, whose samples all carry
// the offset 3000.
TEST_F(RampSliceTest, BScanPixelsTruncateAndClampAtTheLastColumns)
{
    // Column i samples x = i * 200 / 512, row j samples y = j * 16 / 512.
    Slice::Pointer slice = expectSlice(
        Index(-1, -1, 3, 0), 512, 512,
        {
            {"voxel (0, 0) alone", 0, 0, 3000},
            {"x 0.390625: 3000.6 + 0.4 x 3 = 3001.17, truncated", 1, 0, 3001},
            {"x 1.171875: exact 3003.52, truncated not rounded", 3, 0, 3003},
            {"x 0.390625, y 0.03125: the row sum is truncated first", 1, 1, 3007},
            {"x 25, y 1: both snap to voxels", 64, 32, 3275},
            {"x 199.21875 clamps to voxel 199", 510, 3, 3615},
            {"x 199.609375 clamps to voxel 199", 511, 15, 3690},
            {"rows past y 15 blend with nothing: clamped to 15", 0, 511, 6000},
        });
    ASSERT_TRUE(slice);
    // The B-scan takes the display grid's spacing along x and y, not the image's.
    EXPECT_DOUBLE_EQ(slice->GetSpacing()[0], store.displaySpacing[0]);
    EXPECT_DOUBLE_EQ(slice->GetSpacing()[1], store.displaySpacing[1]);
}

// x = 100 is fixed; the slice has 512 columns along y but only 8 rows, one per B-scan, because z
// is not resampled.
TEST_F(RampSliceTest, CrossSectionBlendsTheTwoNearestAScans)
{
    // x = 100 on the display grid is image x = 100 * 200 / 512 = 39.0625:
    // voxels 39 and 40 with the weights 0.9375 and 0.0625. Columns run along
    // y, rows along z.
    Slice::Pointer slice = expectSlice(
        Index(100, -1, -1, 0), 512, 8,
        {
            {"117.1875 truncated", 0, 0, 117},
            // s = cut((117 x 0.9375 + 120 x 0.0625) x 0.96875) = 113, then
            // cut(113 + (317 x 0.9375 + 320 x 0.0625) x 0.03125) = 122; a
            // standard bilinear interpolator gives 123.
            {"y 0.03125 with the partial sum truncated", 1, 0, 122},
            {"the same blend one B-scan further", 1, 1, 1123},
            {"z 7, y 0.15625", 5, 7, 7148},
        });
    ASSERT_TRUE(slice);
    // Rows run along z at the image's own B-scan spacing, since z keeps its native size.
    EXPECT_DOUBLE_EQ(slice->GetSpacing()[1], store.spacing[2]);
}

TEST_F(RampSliceTest, DepthSliceRunsAlongXAndZ)
{
    // y = 5 on the display grid is image y = 0.15625.
    expectSlice(Index(-1, 5, -1, 0), 512, 8,
                {
                    {"31.25 truncated", 0, 0, 31},
                    {"x 0.390625: 32.42 with the x sum truncated first", 1, 0, 31},
                    {"x 1.953125, z 7", 5, 7, 7036},
                    {"x clamped to 199, z 3", 510, 3, 3628},
                });
}

// Compares whole slices with fastSampleImage so that rounding in the slicer and in the sampler
// must agree bit for bit.
TEST_F(RampSliceTest, SlicesMatchTheSamplerAtEveryGridPosition)
{
    // On random samples each slice pixel equals fastSampleImage at the
    // position reached by adding the step once per pixel.
    std::mt19937 random(7);
    // Writes straight into the opened image, x fastest: 200 x 16 x 8 samples, random over the full
    // unsigned short range.
    unsigned short* buffer = store.image->GetBufferPointer();
    for (size_t i = 0; i < 200 * 16 * 8; ++i)
        buffer[i] = static_cast<unsigned short>(random() % 65536);

    // One request per plane: a B-scan at z = 5, a cross-section at x = 77 and a depth slice at y =
    // 300.
    const Index requests[] = {Index(-1, -1, 5, 0), Index(77, -1, -1, 0), Index(-1, 300, -1, 0)};
    for (const Index& request : requests)
    {
        Slice::Pointer slice;
        store.GetImgSlice(request, slice);
        ASSERT_TRUE(slice);
        // in[] collects the two -1 axes in increasing order, so in[0] is the column axis and in[1]
        // the row axis.
        int in[2], n = 0, fixedAxis = 0;
        for (int a = 0; a < 3; ++a)
            if (request[a] < 0)
                in[n++] = a;
            else
                fixedAxis = a;
        // Voxels per display pixel, e.g. along x (0.01 x 200 / 512) / 0.01 = 0.390625; along z it
        // is 1.
        const float du = float(store.displaySpacing[in[0]] / store.spacing[in[0]]);
        const float dv = float(store.displaySpacing[in[1]] / store.spacing[in[1]]);
        const auto size = slice->GetLargestPossibleRegion().GetSize();
        itk::ContinuousIndex<float, 3> position;
        // The fixed axis goes through the same float and double casts on every run; y = 300 maps
        // to 300 x 16 / 512 = 9.375.
        position[fixedAxis] = float(double(float(request[fixedAxis])) *
                                    store.displaySpacing[fixedAxis] / store.spacing[fixedAxis]);
        int mismatches = 0;
        float v = 0.0f;
        // u and v are accumulated by repeated addition, not computed as i x du, because the slice
        // is expected to match that sum and a product can differ in the last float bit.
        for (unsigned j = 0; j < size[1]; ++j, v += dv)
        {
            float u = 0.0f;
            for (unsigned i = 0; i < size[0]; ++i, u += du)
            {
                position[in[0]] = u;
                position[in[1]] = v;
                if (slice->GetPixel({{long(i), long(j)}}) !=
                    store.fastSampleImage(position, buffer))
                    ++mismatches;
            }
        }
        EXPECT_EQ(mismatches, 0) << "request " << request;
    }
}

// A repeated request on the same plane keeps the caller's object and buffer and only rewrites the
// pixels.
TEST_F(RampSliceTest, RepeatedRequestReusesTheSliceBuffer)
{
    Slice::Pointer slice;
    store.GetImgSlice(Index(-1, -1, 1, 0), slice);
    ASSERT_TRUE(slice);
    Slice* object = slice.GetPointer();
    const unsigned short* buffer = slice->GetBufferPointer();
    store.GetImgSlice(Index(-1, -1, 2, 0), slice);
    EXPECT_EQ(slice.GetPointer(), object);
    EXPECT_EQ(slice->GetBufferPointer(), buffer);
    // rampSample(0, 0, 2) = 2000, so the buffer now holds B-scan 2.
    EXPECT_EQ(slice->GetPixel({{0, 0}}), 2000);

    // Another plane changes the size: the same object gets a new buffer.
    store.GetImgSlice(Index(10, -1, -1, 0), slice);
    EXPECT_EQ(slice.GetPointer(), object);
    EXPECT_EQ(slice->GetLargestPossibleRegion().GetSize()[1], 8u);
}

// A slice whose buffer is smaller than its region (as a failed allocation
// used to leave it) gets a buffer of its own instead of being written past.
TEST_F(RampSliceTest, SliceWithAShortBufferIsGivenAWholeOne)
{
    // A slice whose region claims 512 x 512 pixels while its container holds only 4.
    Slice::Pointer slice = Slice::New();
    Slice::RegionType region;
    region.SetSize({{512, 512}});
    slice->SetRegions(region);
    Slice::SpacingType sliceSpacing;
    sliceSpacing[0] = store.displaySpacing[0];
    sliceSpacing[1] = store.displaySpacing[1];
    slice->SetSpacing(sliceSpacing);
    auto shortBuffer = Slice::PixelContainer::New();
    shortBuffer->Reserve(4);
    slice->SetPixelContainer(shortBuffer);

    store.GetImgSlice(Index(-1, -1, 1, 0), slice);
    // GetImgSlice must give the slice a container large enough for the whole region before writing
    // into it.
    ASSERT_GE(slice->GetPixelContainer()->Size(), 512u * 512u);
    EXPECT_EQ(pixel(slice, 0, 0), 1000);
    // Row 511 lies past y = 15 and clamps there, at B-scan 1.
    EXPECT_EQ(pixel(slice, 0, 511), rampSample(0, 15, 1));
}

TEST_F(RampSliceTest, RefusedRequestsLeaveTheSliceUntouched)
{
    struct Case
    {
        const char* name;
        Index index;
    } cases[] = {
        {"negative time point", Index(-1, -1, 0, -1)},
        {"time point past the last", Index(-1, -1, 0, 1)},
        {"three in-plane axes", Index(-1, -1, -1, 0)},
        {"one in-plane axis", Index(-1, 3, 3, 0)},
        {"no in-plane axis", Index(3, 3, 3, 0)},
    };
    for (const Case& c : cases)
    {
        // A 3 x 2 slice filled with 77 acts as a sentinel: a refused request must change neither
        // its size nor its pixels.
        Slice::Pointer slice = Slice::New();
        Slice::RegionType region;
        region.SetSize({{3, 2}});
        slice->SetRegions(region);
        slice->Allocate();
        slice->FillBuffer(77);
        Slice* object = slice.GetPointer();
        store.GetImgSlice(c.index, slice);
        EXPECT_EQ(slice.GetPointer(), object) << c.name;
        EXPECT_EQ(slice->GetLargestPossibleRegion().GetSize()[0], 3u) << c.name;
        EXPECT_EQ(slice->GetPixel({{1, 1}}), 77) << c.name;

        // A null pointer handed in must stay null on refusal: nothing is created.
        Slice::Pointer none;
        store.GetImgSlice(c.index, none);
        EXPECT_FALSE(none) << c.name;
    }

    // Nor for a configured remote image folder, nor without an image.
    store.SetConfig({"<remote>", "", "", "", ""});
    Slice::Pointer none;
    store.GetImgSlice(Index(-1, -1, 0, 0), none);
    EXPECT_FALSE(none);
    // Opening by full path and closing again leaves the store without an image, the second
    // refusal.
    store.OpenDataFile(0, folder.path() + "/ramp.mha");
    store.CloseData(0);
    store.GetImgSlice(Index(-1, -1, 0, 0), none);
    EXPECT_FALSE(none);
}

// A file of 600,000 one-voxel B-scans: its B-scans are served, but the
// sections along z (512 x 600,000 samples) are more than a view draws and
// are refused before anything is allocated.
TEST(SliceSizeTest, SectionsTooLargeToDrawAreRefusedAndLeaveTheSliceAlone)
{
    // A 1 x 1 x 600000 volume; its B-scans are still resampled to 512 x 512.
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    const QString path = writeVolume(folder.path() + "/long.mha", {1, 1, 600000},
                                     {0.01f, 0.01f, 0.001f}, rampSample);
    DataModule store;
    store.OpenDataFile(0, path);
    ASSERT_TRUE(store.image);

    Slice::Pointer bscan;
    store.GetImgSlice(Index(-1, -1, 7, 0), bscan);
    ASSERT_TRUE(bscan);
    EXPECT_EQ(bscan->GetPixel({{0, 0}}), rampSample(0, 0, 7));

    for (const Index& index : {Index(0, -1, -1, 0), Index(-1, 0, -1, 0)})
    {
        // Starts from the B-scan so that a refusal can be seen keeping its object, its buffer and
        // its 512 rows.
        Slice::Pointer slice = bscan;
        const unsigned short* buffer = bscan->GetBufferPointer();
        store.GetImgSlice(index, slice);
        EXPECT_EQ(slice.GetPointer(), bscan.GetPointer());
        EXPECT_EQ(slice->GetBufferPointer(), buffer);
        EXPECT_EQ(slice->GetLargestPossibleRegion().GetSize()[1], 512u);

        Slice::Pointer none;
        store.GetImgSlice(index, none);
        EXPECT_FALSE(none);
    }
}

// z = 8 is one past the last B-scan (0 to 7): the slice is served, but every pixel is 0.
TEST_F(RampSliceTest, SlicesBeyondTheVolumeAreBlack)
{
    Slice::Pointer slice;
    store.GetImgSlice(Index(-1, -1, 8, 0), slice);
    ASSERT_TRUE(slice);
    const unsigned short* p = slice->GetBufferPointer();
    // The maximum over all 512 x 512 pixels being 0 shows that no sample of the volume leaked in.
    EXPECT_EQ(*std::max_element(p, p + 512 * 512), 0);
}

// A store whose image is a small volume of chosen samples.
class SamplerTest : public ::testing::Test
{
protected:
    // Equal 0.01 voxel sizes along every axis; only the sample function differs between tests.
    void open(OCTLib::I3DPoint size, const SampleFunction& sample)
    {
        ASSERT_TRUE(folder.isValid());
        writeVolume(folder.path() + "/vol.mha", size, {0.01f, 0.01f, 0.01f}, sample);
        store.OpenDataFile(0, folder.path() + "/vol.mha");
        ASSERT_TRUE(store.image);
    }
    // Reads one continuous position through fastSampleImage from the opened image's buffer.
    unsigned short at(float x, float y, float z)
    {
        itk::ContinuousIndex<float, 3> position;
        position[0] = x;
        position[1] = y;
        position[2] = z;
        return store.fastSampleImage(position, store.image->GetBufferPointer());
    }
    QTemporaryDir folder;
    DataModule store;
};

TEST_F(SamplerTest, SnapsNearVoxelsAndTruncatesBlends)
{
    // Samples 100 and 101 along x, +10 per depth, +1000 per B-scan.
    open({2, 2, 2}, [](int x, int y, int z) { return 100 + x + 10 * y + 1000 * z; });
    struct Case
    {
        const char* name;
        float x, y, z;
        unsigned short expected;
    } cases[] = {
        {"halfway between 100 and 101 gives 100", 0.5f, 0, 0, 100},
        {"within 0.01 of voxel 0 reads it alone", 0.009f, 0, 0, 100},
        {"0.995 reads voxel 1 alone", 0.995f, 0, 0, 101},
        {"0.98 blends: 100.98 truncated", 0.98f, 0, 0, 100},
        {"the last voxel exactly", 1.0f, 1.0f, 1.0f, 1111},
        {"past the last voxel but inside the edge clamps", 1.5f, 0, 0, 101},
        {"negative position is outside", -0.001f, 0, 0, 0},
        {"position N is outside", 2.0f, 0, 0, 0},
        {"outside along z", 0, 0, 2.0f, 0},
        // s1 = cut(100.5 x 0.5 x 0.5) = 25, s2 = cut(25 + 110.5 x 0.25) = 52,
        // s3 = cut(52 + 1100.5 x 0.25) = 327, cut(327 + 1110.5 x 0.25) = 604;
        // the exact trilinear value is 605.5.
        {"three blended axes truncate each partial sum", 0.5f, 0.5f, 0.5f, 604},
        {"two blended axes: cut(50 + 55.25), not 105.5 rounded", 0.5f, 0.5f, 0, 105},
    };
    // Each position is sampled separately, and the case name marks which rule failed.
    for (const auto& c : cases)
        EXPECT_EQ(at(c.x, c.y, c.z), c.expected) << c.name;
}

} // namespace

namespace
{

// A 3 x 4 x 2 label volume with the label x + 10 y + 100 z.
DataModule::LabelVolumeType::Pointer labelVolume()
{
    // The region is 4-D with one time point, matching the fourth entry of every request index.
    auto labels = DataModule::LabelVolumeType::New();
    DataModule::LabelVolumeType::RegionType region;
    region.SetSize({{3, 4, 2, 1}});
    labels->SetRegions(region);
    labels->Allocate();
    // The largest label, 2 + 30 + 100 = 132, still fits an unsigned char.
    for (int z = 0; z < 2; ++z)
        for (int y = 0; y < 4; ++y)
            for (int x = 0; x < 3; ++x)
                labels->SetPixel({{x, y, z, 0}}, static_cast<unsigned char>(x + 10 * y + 100 * z));
    return labels;
}

// Label slices are cut at the label volume's 3 x 4 x 2 size, not at the 512-wide display grid of
// the image.
TEST_F(RampSliceTest, LabelSlicesAreCutAtTheLabelVolumesOwnResolution)
{
    store.labelVolume = labelVolume();
    DataModule::LabelSliceType::Pointer slice;
    // x = 1 is fixed: 4 columns along y and 2 rows along z.
    store.GetVolSlice(Index(1, -1, -1, 0), slice);
    ASSERT_TRUE(slice);
    EXPECT_EQ(slice->GetLargestPossibleRegion().GetSize()[0], 4u);
    EXPECT_EQ(slice->GetLargestPossibleRegion().GetSize()[1], 2u);
    // Pixel (3, 1) is y = 3, z = 1 at x = 1: 1 + 30 + 100.
    EXPECT_EQ(slice->GetPixel({{3, 1}}), 1 + 30 + 100);

    // The z = 1 plane is 3 x 4; pixel (2, 3) is x = 2, y = 3.
    store.GetVolSlice(Index(-1, -1, 1, 0), slice);
    ASSERT_TRUE(slice);
    EXPECT_EQ(slice->GetLargestPossibleRegion().GetSize()[0], 3u);
    EXPECT_EQ(slice->GetPixel({{2, 3}}), 2 + 30 + 100);

    // Refused in turn: two fixed axes, three in-plane axes, time point -1, x = 3 past a width of
    // 3, and time point 1.
    const Index refused[] = {Index(1, 1, -1, 0), Index(-1, -1, -1, 0), Index(-1, -1, 1, -1),
                             Index(3, -1, -1, 0), Index(-1, -1, 0, 1)};
    for (const Index& index : refused)
    {
        // Unlike image slices, a refused label request clears the pointer it is given, even one
        // holding a new object.
        DataModule::LabelSliceType::Pointer none = DataModule::LabelSliceType::New();
        store.GetVolSlice(index, none);
        EXPECT_FALSE(none) << index;
    }

    // Closing the image closes the label volume with it, in that order.
    AnnouncementRecorder recorder(store);
    store.CloseData(0);
    ASSERT_EQ(recorder.announcements.size(), 2u);
    EXPECT_EQ(recorder.announcements[0].kind, 0);
    EXPECT_EQ(recorder.announcements[1].kind, 1);
    EXPECT_EQ(recorder.announcements[1].info.name, "");
    EXPECT_FALSE(store.labelVolume);
    store.GetVolSlice(Index(1, -1, -1, 0), slice);
    EXPECT_FALSE(slice);
}

TEST_F(RampSliceTest, RemoteLabelFolderLeavesTheLabelSliceAlone)
{
    store.labelVolume = labelVolume();
    // The label folder is configured as remote while the other folders are local.
    store.SetConfig({folder.path(), "<remote>", folder.path(), ".mha", ""});
    DataModule::LabelSliceType::Pointer slice = DataModule::LabelSliceType::New();
    auto* object = slice.GetPointer();
    store.GetVolSlice(Index(1, -1, -1, 0), slice);
    EXPECT_EQ(slice.GetPointer(), object);
    AnnouncementRecorder recorder(store);
    // Closing the remote label kind announces nothing and keeps the label volume loaded.
    store.CloseData(1);
    EXPECT_TRUE(recorder.announcements.empty());
    EXPECT_TRUE(store.labelVolume);
}

} // namespace
