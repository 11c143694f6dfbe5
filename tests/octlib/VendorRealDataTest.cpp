// The real single-B-scan Heidelberg export (its B-scan distance is 0).

#include <cstdlib>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "octlib/BinaryFileReader.h"
#include "octlib/IOCT.h"
#include "octlib/VendorFormats.h"
#include "tests/octlib/VendorTestUtil.h"

using OCTLib::I3DPoint;
using OCTLib::IOCT;

namespace
{

// Looks in the LAMIVEX_REALDATA folder, or in ../shared/realdata relative to the working directory
// when the variable is unset. Returns an empty string when the file is missing or has size 0, and
// the test then skips.
std::string RealDataFile(const char* name)
{
    const char* folder = std::getenv("LAMIVEX_REALDATA");
    const std::string path = std::string(folder != nullptr ? folder : "../shared/realdata") + "/" + name;
    return IOCT::GetFileSize64(path.c_str()) > 0 ? path : std::string();
}

// Any failure to open the file or to read all of its bytes yields an empty vector, which the size
// assertion in the test then reports.
std::vector<unsigned char> ReadAll(const std::string& path)
{
    std::vector<unsigned char> bytes(size_t(IOCT::GetFileSize64(path.c_str())));
    std::FILE* file = std::fopen(path.c_str(), "rb");
    if (file == nullptr || std::fread(bytes.data(), 1, bytes.size(), file) != bytes.size())
        bytes.clear();
    if (file != nullptr)
        std::fclose(file);
    return bytes;
}

} // namespace

TEST(VendorRealData, HeidelbergCircleScanOpensWithEverySampleConverted)
{
    const std::string path = RealDataFile("heidelberg-circle-scan.vol");
    if (path.empty())
        GTEST_SKIP() << "heidelberg-circle-scan.vol not found (set LAMIVEX_REALDATA)";
    const std::vector<unsigned char> bytes = ReadAll(path);
    // The fixed header fields read below, at offsets up to 100, all lie within the first 2048
    // bytes.
    ASSERT_GT(bytes.size(), 2048u);
    const unsigned char* header = bytes.data();

    IOCT oct;
    ASSERT_EQ(oct.Open(path.c_str()), 0);
    EXPECT_TRUE(oct.isLoaded);
    EXPECT_EQ(oct.size, (I3DPoint{768, 496, 1}));
    // Size and voxel size must equal the header fields read directly: x at 12, z at 16, y at 20,
    // the x spacing at 24 and the y spacing at 40.
    EXPECT_EQ(oct.size.x, OCTLib::LoadInt32LE(header + 12));
    EXPECT_EQ(oct.size.z, OCTLib::LoadInt32LE(header + 16));
    EXPECT_EQ(oct.size.y, OCTLib::LoadInt32LE(header + 20));
    EXPECT_EQ(oct.voxelSize.x, float(OCTLib::LoadDoubleLE(header + 24)));
    // This export's B-scan distance is 0, so voxelSize.z stays 0 while the image spacing along z
    // is 1.
    EXPECT_EQ(oct.voxelSize.z, 0.0f);
    EXPECT_EQ(oct.voxelSize.y, float(OCTLib::LoadDoubleLE(header + 40)));
    EXPECT_EQ(oct.laterality, ILATERALITY_OD);
    EXPECT_EQ(oct.manufacturer, IMANUFACTURER_HEIDELBERG);
    // A single B-scan keeps spacing 1 along z in the image.
    EXPECT_EQ(oct.image->GetSpacing()[2], 1.0);

    const int32_t sloWidth = OCTLib::LoadInt32LE(header + 48);
    const int32_t sloHeight = OCTLib::LoadInt32LE(header + 52);
    const int32_t bscanHeader = OCTLib::LoadInt32LE(header + 100);
    // Samples start after the 2048-byte header, a one-byte-per-pixel SLO image of sloWidth *
    // sloHeight bytes, and one B-scan header of bscanHeader bytes.
    const size_t first = 2048 + size_t(sloWidth) * size_t(sloHeight) + size_t(bscanHeader);
    // The file must end exactly after one B-scan of 768 x 496 four-byte floats, so a second B-scan
    // or trailing bytes would fail here.
    ASSERT_EQ(first + 4 * 768 * 496, bytes.size());
    size_t outOfRange = 0;
    // The float for (x, y) lies at first + 4 * (y * 768 + x), so rows of 768 floats follow one
    // another. Every float outside [0, 1] is counted, NaN included, because both comparisons fail
    // for it. HeidelbergSample gives the stored integer that is expected.
    EXPECT_TRUE(lamivex_test::VolumeMatches(oct, [&](int x, int y, int) {
        const float v = OCTLib::LoadFloatLE(bytes.data() + first + 4 * (size_t(y) * 768 + size_t(x)));
        outOfRange += !(v >= 0.0f && v <= 1.0f);
        return OCTLib::HeidelbergSample(v);
    }));
    // The export marks samples outside the scan with a huge float; they give 0.
    RecordProperty("out-of-range floats", std::to_string(outOfRange));
}
