// Each vendor format: a fixture written byte by byte with non-square sizes and
// distinct samples, opened through IOCT::Open and compared whole.

#include <unistd.h>

#include <cmath>
#include <limits>

#include <gtest/gtest.h>

#include "octlib/IOCT.h"
#include "tests/octlib/VendorTestUtil.h"
#include "tests/support/VendorFixtures.h"

using OCTLib::I3DPoint;
using OCTLib::IOCT;
using namespace lamivex_test;

namespace
{

// Compares all three voxel sizes, then checks that the image spacing along x matches voxelSize.x.
// The ASSERT stops here if no image exists.
void ExpectVoxelSize(const IOCT& oct, float x, float y, float z)
{
    EXPECT_FLOAT_EQ(oct.voxelSize.x, x);
    EXPECT_FLOAT_EQ(oct.voxelSize.y, y);
    EXPECT_FLOAT_EQ(oct.voxelSize.z, z);
    ASSERT_TRUE(oct.image);
    EXPECT_DOUBLE_EQ(oct.image->GetSpacing()[0], double(oct.voxelSize.x));
}

// The x * y term makes the pattern nonlinear, and the mask keeps it within the single byte each
// voxel holds.
uint8_t ZeissPattern(int x, int y, int z)
{
    return uint8_t((x * 131 + y * 29 + z * 71 + ((x * y) >> 3)) & 0xFF);
}

// A float whose Heidelberg sample is exactly s.
float HeidelbergFloatFor(int s)
{
    // Inverse of the fourth-root rule: for example s = 32768 gives (32768 / 65535)^4, about
    // 0.0625.
    return float(std::pow(s / 65535.0, 4.0));
}

// Within the fixture sizes used (x < 6, y < 7, z < 4) every value is distinct and stays between
// 3000 and 6450.
int HeidelbergPattern(int x, int y, int z)
{
    return 3000 + x * 7 + y * 97 + z * 1009;
}

// The offset 258 is 0x0102, whose two bytes differ, so a byte-order mistake changes the value the
// test compares.
uint16_t TopconPattern(int x, int y, int z)
{
    return uint16_t(x + 11 * y + 7001 * z + 258);
}

uint16_t BioptigenPattern(int x, int y, int z)
{
    return uint16_t(1000 * z + 100 * x + y + 0x0101);
}

} // namespace

TEST(VendorZeiss, RealSizeFileIsReversedAlongDepthAndAscans)
{
    ScopedFile file(TempPath("zeiss.img"));
    ASSERT_TRUE(WriteZeissFile(file.path, 1024, 1024, 5, ZeissPattern));
    IOCT oct;
    ASSERT_EQ(oct.Open(file.c_str()), 0);
    EXPECT_TRUE(oct.isLoaded);
    EXPECT_EQ(oct.size, (I3DPoint{1024, 1024, 5}));
    // The file holds 1024 * 1024 * 5 = 5242880 bytes, the first row of the geometry table below.
    ExpectVoxelSize(oct, 0.008797654f, 0.001955034f, 0.5f);
    EXPECT_EQ(oct.manufacturer, IMANUFACTURER_ZEISS);
    EXPECT_EQ(oct.bytesPerVoxel, 1);
    EXPECT_EQ(oct.laterality, ILATERALITY_NA);
    EXPECT_EQ(oct.centerType, ISCANCENTERTYPE_NA);
    EXPECT_TRUE(VolumeMatches(oct, ZeissPattern));
}

// The geometry is set before the file is opened, so a missing file shows it
// (status -1, with a new, unfilled image).
TEST(VendorZeiss, GeometryFollowsFileSize)
{
    struct Row
    {
        int64_t fileSize;
        I3DPoint size;
        float voxelX, voxelZ;
    };
    // Each file size equals the product of the three sizes at one byte per voxel; for example 200
    // * 1024 * 200 = 40960000 and 512 * 1024 * 128 = 67108864.
    const Row rows[] = {
        {5242880, {1024, 1024, 5}, 0.008797654f, 0.5f},
        {20971520, {4096, 1024, 5}, 0.001465201f, 0.25f},
        {40960000, {200, 1024, 200}, 0.03015075f, 0.03015075f},
        {67108864, {512, 1024, 128}, 0.01174168f, 0.04724409f},
    };
    for (const Row& row : rows)
    {
        SCOPED_TRACE(row.fileSize);
        IOCT oct;
        EXPECT_EQ(oct.OpenZeiss(TempPath("missing.img").c_str(), row.fileSize), -1);
        EXPECT_FALSE(oct.isLoaded);
        EXPECT_EQ(oct.size, row.size);
        ExpectVoxelSize(oct, row.voxelX, 0.001955034f, row.voxelZ);
        EXPECT_EQ(oct.manufacturer, IMANUFACTURER_ZEISS);
        EXPECT_EQ(oct.bytesPerVoxel, 1);
    }
    IOCT unknown;
    // A size one byte past a known one matches no row: status -2, and no image is created.
    EXPECT_EQ(unknown.OpenZeiss(TempPath("missing.img").c_str(), 5242881), -2);
    EXPECT_EQ(unknown.manufacturer, IMANUFACTURER_ZEISS);
    EXPECT_FALSE(unknown.image);
}

TEST(VendorTopcon, SamplesAreBigEndianInVolumeOrder)
{
    ScopedFile file(TempPath("scan.fds"));
    TopconLayout layout;
    layout.sizeX = 12;
    layout.sizeY = 650;
    layout.sizeZ = 5;
    // trailing adds 77 bytes after the samples; the reader must ignore them.
    layout.trailing = 77;
    ASSERT_TRUE(WriteTopconFile(file.path, layout, TopconPattern));
    IOCT oct;
    ASSERT_EQ(oct.Open(file.c_str()), 0);
    EXPECT_EQ(oct.size, (I3DPoint{12, 650, 5}));
    ExpectVoxelSize(oct, 0.5f, 0.0035f, 1.2f);
    EXPECT_EQ(oct.manufacturer, IMANUFACTURER_TOPCON);
    EXPECT_EQ(oct.bytesPerVoxel, 2);
    EXPECT_TRUE(VolumeMatches(oct, TopconPattern));
}

TEST(VendorTopcon, DepthChoosesVoxelHeightAndBitsGiveBytesPerVoxel)
{
    struct Row
    {
        int32_t sizeY;
        int32_t bits;
        int status;
        float voxelY;
        int bytesPerVoxel;
    };
    // Depths 480 and 650 give a voxel height of 0.0035, and depths 885 and 992 give 0.0026. Depth
    // 496 is refused with -2. 8 and 12 bits give one byte per voxel, and 16 bits give two.
    const Row rows[] = {
        {480, 16, 0, 0.0035f, 2}, {650, 8, 0, 0.0035f, 1}, {885, 16, 0, 0.0026f, 2},
        {992, 12, 0, 0.0026f, 1}, {496, 16, -2, 0.0f, 2},
    };
    for (const Row& row : rows)
    {
        SCOPED_TRACE(row.sizeY);
        ScopedFile file(TempPath("depth.FDS"));
        TopconLayout layout;
        // The marker sits at offset 3, so it is found by searching rather than at a fixed
        // position.
        layout.markerOffset = 3;
        layout.sizeX = 4;
        layout.sizeY = row.sizeY;
        layout.bits = row.bits;
        layout.sizeZ = 3;
        ASSERT_TRUE(WriteTopconFile(file.path, layout, TopconPattern));
        IOCT oct;
        ASSERT_EQ(oct.Open(file.c_str()), row.status);
        EXPECT_EQ(oct.isLoaded, row.status == 0);
        // A refused depth still leaves the size, bytes per voxel and voxel x and z.
        EXPECT_EQ(oct.size, (I3DPoint{4, row.sizeY, 3}));
        EXPECT_EQ(oct.bytesPerVoxel, row.bytesPerVoxel);
        EXPECT_FLOAT_EQ(oct.voxelSize.x, 1.5f);
        EXPECT_FLOAT_EQ(oct.voxelSize.z, 2.0f);
        if (row.status == 0)
        {
            EXPECT_FLOAT_EQ(oct.voxelSize.y, row.voxelY);
            EXPECT_TRUE(VolumeMatches(oct, TopconPattern));
        }
    }
}

TEST(VendorTopcon, FirstMarkerCountsAndBufferHoldsNoEarlierFile)
{
    // A large file first, then a small one: the small one must not see the
    // bytes the large one left in the shared buffer.
    ScopedFile large(TempPath("large.fds"));
    TopconLayout big;
    big.sizeX = 64;
    big.sizeY = 480;
    big.sizeZ = 8;
    ASSERT_TRUE(WriteTopconFile(large.path, big, TopconPattern));
    IOCT first;
    ASSERT_EQ(first.Open(large.c_str()), 0);

    ScopedFile small(TempPath("small.fds"));
    TopconLayout layout;
    layout.sizeX = 64;
    layout.sizeY = 480;
    layout.sizeZ = 8;
    ASSERT_TRUE(WriteTopconFile(small.path, layout, TopconPattern));
    // Cut the small file one byte short of its last sample.
    ASSERT_EQ(truncate(small.c_str(), 100 + 37 + 2 * 64 * 480 * 8 - 1), 0);
    IOCT second;
    EXPECT_EQ(second.Open(small.c_str()), -2);
    EXPECT_FALSE(second.isLoaded);

    // Two markers: the first one's fields are used.
    ScopedFile twice(TempPath("twice.fds"));
    TopconLayout inner;
    inner.markerOffset = 0;
    inner.sizeX = 2;
    inner.sizeY = 480;
    inner.sizeZ = 1;
    // Every sample has the value 0x4049.
    ASSERT_TRUE(WriteTopconFile(twice.path, inner, [](int, int, int) { return uint16_t(0x4049); }));
    // The samples spell "@I..." repeatedly but hold no full second marker;
    // put one after the data.
    std::vector<unsigned char> bytes;
    {
        std::FILE* f = std::fopen(twice.c_str(), "rb");
        ASSERT_NE(f, nullptr);
        // 37 + 2 * 2 * 480 = 1957 bytes: the marker block and the samples of the first scan.
        bytes.resize(37 + 2 * 2 * 480);
        ASSERT_EQ(std::fread(bytes.data(), 1, bytes.size(), f), bytes.size());
        std::fclose(f);
    }
    // The second marker block declares 1 x 992 x 1 and carries its 1984 sample bytes, so it is
    // complete and only the order of the markers decides which is used.
    ByteWriter tail;
    tail.Text("@IMG_SCAN");
    tail.Zeros(8);
    tail.Int32(1);
    tail.Int32(992);
    tail.Int32(16);
    tail.Int32(1);
    tail.Zeros(4 + 2 * 992);
    bytes.insert(bytes.end(), tail.bytes.begin(), tail.bytes.end());
    ASSERT_TRUE(WriteBytes(twice.path, bytes));
    IOCT both;
    ASSERT_EQ(both.Open(twice.c_str()), 0);
    EXPECT_EQ(both.size, (I3DPoint{2, 480, 1}));
}

TEST(VendorHeidelberg, BscansAreReversedAndFloatsConverted)
{
    ScopedFile file(TempPath("scan.vol"));
    HeidelbergLayout layout;
    layout.sizeX = 6;
    layout.sizeY = 5;
    layout.sizeZ = 4;
    layout.trailing = 19;
    // Special floats at a few places; every other sample is distinct.
    auto value = [](int x, int y, int z) -> float {
        if (x == 0 && y == 0 && z == 0)
            return 1.0f;
        if (x == 5 && y == 4 && z == 3)
            return std::numeric_limits<float>::quiet_NaN();
        if (x == 1 && y == 2 && z == 3)
            return 2.0f;
        if (x == 2 && y == 2 && z == 1)
            return -0.25f;
        if (x == 3 && y == 1 && z == 2)
            return 0.0625f;
        return HeidelbergFloatFor(HeidelbergPattern(x, y, z));
    };
    // 1.0 maps to the top sample, 0.0625 to 32768, and NaN, 2.0 and -0.25 to 0; all other voxels
    // keep their pattern value.
    auto expected = [](int x, int y, int z) -> int {
        if (x == 0 && y == 0 && z == 0)
            return 65535;
        if ((x == 5 && y == 4 && z == 3) || (x == 1 && y == 2 && z == 3) ||
            (x == 2 && y == 2 && z == 1))
            return 0;
        if (x == 3 && y == 1 && z == 2)
            return 32768;
        return HeidelbergPattern(x, y, z);
    };
    ASSERT_TRUE(WriteHeidelbergFile(file.path, layout, value));
    IOCT oct;
    ASSERT_EQ(oct.Open(file.c_str()), 0);
    EXPECT_EQ(oct.size, (I3DPoint{6, 5, 4}));
    ExpectVoxelSize(oct, 0.01f, 0.0039f, 0.12f);
    EXPECT_EQ(oct.manufacturer, IMANUFACTURER_HEIDELBERG);
    EXPECT_EQ(oct.bytesPerVoxel, 2);
    EXPECT_EQ(oct.laterality, ILATERALITY_OS);
    EXPECT_EQ(oct.centerType, ISCANCENTERTYPE_NA);
    EXPECT_TRUE(VolumeMatches(oct, expected));
}

TEST(VendorHeidelberg, HeaderVariantsThatOpen)
{
    struct Row
    {
        const char* name;
        char eye[4];
        int32_t bscanHeader;
        int32_t sloWidth, sloHeight;
        int32_t sizeZ;
        double voxelZ;
        ILATERALITY laterality;
    };
    // The eye field is read as text ending at its first zero byte: "OD" followed by a zero and
    // junk still gives OD, while four letters with no zero, or lower case, give not available.
    const Row rows[] = {
        {"right eye", {'O', 'D', 0, 0}, 256, 16, 12, 3, 0.12, ILATERALITY_OD},
        {"right eye, junk after zero", {'O', 'D', 0, 'X'}, 256, 16, 12, 3, 0.12, ILATERALITY_OD},
        {"eye text of four letters", {'O', 'D', 'X', 'X'}, 256, 16, 12, 3, 0.12, ILATERALITY_NA},
        {"lower-case eye", {'o', 's', 0, 0}, 256, 16, 12, 3, 0.12, ILATERALITY_NA},
        {"smallest B-scan header: its marker", {'O', 'S', 0, 0}, 7, 16, 12, 3, 0.12, ILATERALITY_OS},
        {"no SLO image", {'O', 'S', 0, 0}, 100, 0, 0, 3, 0.12, ILATERALITY_OS},
        {"single B-scan with distance 0", {'O', 'S', 0, 0}, 256, 16, 12, 1, 0.0, ILATERALITY_OS},
    };
    for (const Row& row : rows)
    {
        SCOPED_TRACE(row.name);
        ScopedFile file(TempPath("variant.VOL"));
        HeidelbergLayout layout;
        layout.sizeX = 3;
        layout.sizeY = 7;
        layout.sizeZ = row.sizeZ;
        layout.voxelZ = row.voxelZ;
        std::copy(row.eye, row.eye + 4, layout.eye);
        layout.bscanHeaderSize = row.bscanHeader;
        layout.sloWidth = row.sloWidth;
        layout.sloHeight = row.sloHeight;
        auto value = [](int x, int y, int z) { return HeidelbergFloatFor(HeidelbergPattern(x, y, z)); };
        ASSERT_TRUE(WriteHeidelbergFile(file.path, layout, value));
        IOCT oct;
        ASSERT_EQ(oct.Open(file.c_str()), 0);
        EXPECT_EQ(oct.laterality, row.laterality);
        EXPECT_EQ(oct.size, (I3DPoint{3, 7, row.sizeZ}));
        EXPECT_FLOAT_EQ(oct.voxelSize.z, float(row.voxelZ));
        EXPECT_TRUE(VolumeMatches(oct, HeidelbergPattern));
    }
}

TEST(VendorOptovue, SparseFileOfTheSmallestSizeIsTransposedAndDepthReversed)
{
    ScopedFile file(TempPath("scan.oct"));
    // The pattern stays below 256, the largest value a sample can take after the cap.
    auto pattern = [](int x, int y, int z) { return (x * 3 + y * 5 + z * 7) % 256; };
    // Only these four depth slices are written to the sparse file; the rest of the file stays
    // zero.
    const std::vector<int> written = {0, 1, 57, 100};
    // Each float is pattern * 10 + 3, which divides by 10 and truncates back to the pattern value:
    // 25 gives 253.0, then 25.3, then 25.
    ASSERT_TRUE(WriteOptovueFile(file.path, 139207680, 513, 640, written,
                                 [&](int x, int y, int z) { return float(pattern(x, y, z)) * 10.0f + 3.0f; }));
    IOCT oct;
    ASSERT_EQ(oct.Open(file.c_str()), 0);
    EXPECT_EQ(oct.size, (I3DPoint{513, 640, 101}));
    ExpectVoxelSize(oct, 0.011695906f, 0.003f, 0.05940594f);
    EXPECT_EQ(oct.manufacturer, IMANUFACTURER_OPTOVUE);
    EXPECT_EQ(oct.bytesPerVoxel, 1);
    // Slices never written hold zero bytes, which convert to the sample 0.
    EXPECT_TRUE(VolumeMatches(oct, [&](int x, int y, int z) {
        const bool isWritten = z == 0 || z == 1 || z == 57 || z == 100;
        return isWritten ? pattern(x, y, z) : 0;
    }));
}

// The geometry is set before the file is opened, so a missing file shows it.
TEST(VendorOptovue, GeometryFollowsFileSize)
{
    struct Row
    {
        int64_t fileSize;
        I3DPoint size;
        float voxelX, voxelY, voxelZ;
    };
    // Some file sizes share a volume size but differ in voxel size, as the last two rows show.
    const Row rows[] = {
        {139207680, {513, 640, 101}, 0.011695906f, 0.003f, 0.05940594f},
        {141926400, {385, 640, 141}, 0.018181818f, 0.003f, 0.04964539f},
        {167049216, {513, 768, 101}, 0.011695906f, 0.003f, 0.05940594f},
        {236584960, {304, 640, 304}, 0.009868421f, 0.003135938f, 0.01f},
        {314572800, {320, 768, 320}, 0.0375f, 0.003135417f, 0.028f},
        {317521920, {320, 768, 320}, 0.0375f, 0.003f, 0.028125f},
    };
    for (const Row& row : rows)
    {
        SCOPED_TRACE(row.fileSize);
        IOCT oct;
        EXPECT_EQ(oct.OpenOptovue(TempPath("missing.oct").c_str(), row.fileSize), -1);
        EXPECT_FALSE(oct.isLoaded);
        EXPECT_EQ(oct.size, row.size);
        ExpectVoxelSize(oct, row.voxelX, row.voxelY, row.voxelZ);
        EXPECT_EQ(oct.manufacturer, IMANUFACTURER_OPTOVUE);
        EXPECT_EQ(oct.bytesPerVoxel, 1);
    }
    IOCT unknown;
    // A size matching no row gives -2, and manufacturer is still set.
    EXPECT_EQ(unknown.OpenOptovue(TempPath("missing.oct").c_str(), 139207681), -2);
    EXPECT_EQ(unknown.manufacturer, IMANUFACTURER_OPTOVUE);
}

TEST(VendorBioptigen, FramesWithAndWithoutSecondImage)
{
    for (int second : {0, 1})
    {
        SCOPED_TRACE(second);
        ScopedFile file(TempPath("bioptigen.oct"));
        const auto fields = BioptigenFields(5, 7, 3, 3.0, 1.4, 0.6, second);
        ASSERT_TRUE(WriteBioptigenFile(file.path, fields, 5, 7, 3, second == 1, BioptigenPattern));
        IOCT oct;
        ASSERT_EQ(oct.Open(file.c_str()), 0);
        EXPECT_EQ(oct.size, (I3DPoint{5, 7, 3}));
        // Each voxel size is the extent divided by the count along that axis; for example 3.0 / 5
        // = 0.6.
        ExpectVoxelSize(oct, 3.0f / 5.0f, 1.4f / 7.0f, 0.6f / 3.0f);
        EXPECT_EQ(oct.manufacturer, IMANUFACTURER_BIOPTIGEN);
        EXPECT_EQ(oct.bytesPerVoxel, 2);
        EXPECT_EQ(oct.laterality, ILATERALITY_NA);
        EXPECT_TRUE(VolumeMatches(oct, BioptigenPattern));
    }
}

TEST(VendorBioptigen, IntValueCarriesFromFieldToField)
{
    // Field 1 (size x) and field 20 (second image) hold text: size x takes
    // the frame count of field 0, the flag the value 1 of field 19.
    auto fields = BioptigenFields(0, 6, 4, 2.0, 1.2, 0.8, 0);
    fields[1] = TextField("LINES", "abc");
    fields[19] = IntField("RESERVED", 1);
    fields[20] = TextField("SECOND", "yes");
    // A value of 1 in field 3 gives one byte per voxel.
    fields[3] = IntField("BITS", 1);
    ScopedFile file(TempPath("carry.oct"));
    // The file is written with 4 frames of 6 x 4 samples and a second image in each frame, as the
    // carried flag requires.
    ASSERT_TRUE(WriteBioptigenFile(file.path, fields, 4, 6, 4, true, BioptigenPattern));
    IOCT oct;
    ASSERT_EQ(oct.Open(file.c_str()), 0);
    EXPECT_EQ(oct.size, (I3DPoint{4, 6, 4}));
    EXPECT_EQ(oct.bytesPerVoxel, 1);
    EXPECT_TRUE(VolumeMatches(oct, BioptigenPattern));
}

TEST(VendorBioptigen, SecondImageAfterTheLastFrameIsNeverRead)
{
    ScopedFile file(TempPath("no-last-second.oct"));
    const auto fields = BioptigenFields(5, 7, 3, 3.0, 1.4, 0.6, 1);
    ASSERT_TRUE(WriteBioptigenFile(file.path, fields, 5, 7, 3, true, BioptigenPattern));
    const int64_t full = IOCT::GetFileSize64(file.c_str());
    // The final 22 + 2 * 5 * 7 = 92 bytes are cut from the end of the file. The open still
    // succeeds, so the reader stops after the last frame's main image and never reads past it.
    ASSERT_EQ(truncate(file.c_str(), off_t(full - (22 + 2 * 5 * 7))), 0);
    IOCT oct;
    ASSERT_EQ(oct.Open(file.c_str()), 0);
    EXPECT_TRUE(VolumeMatches(oct, BioptigenPattern));
}
