// Volumes of the general image formats, written by the image library and
// read back through IOCT::Open: geometry, sample width, every sample, the
// normalised frame, the TIFF messages, and refusal of damaged files.

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "octlib/IOCT.h"
#include "octlib/VolumeGeometry.h"
#include "tests/support/ITKVolumeFiles.h"
#include "tests/support/StalledPipe.h"
#include "tests/support/TempDir.h"

using OCTLib::I3DPoint;
using OCTLib::IOCT;
using testsupport::TempDir;

namespace
{

// Each test writes files into a TempDir, through the testsupport writers or from hand-built header
// bytes, opens them with OpenQuietly, and checks the IOCT fields, the image's frame and samples,
// and the exact text printed. OpenQuietly is the single way files are opened, except in the
// missing-file test, which reads standard error itself. ExpectNormalisedFrame checks what
// successful reads share: a zero origin, an identity direction and a region matching volume.size.
// Failure tests check the status (-1, -2 or -4) and that isLoaded stays false. Put and TiffEntries
// patch binary headers at fixed offsets to build damaged inputs from good files.
const char* const kTiffWarning =
    "Warning: Please input the correct voxel size using SetVoxelSize(), Default voxle size = "
    "1.0 1.0 1.0 mm3\n";

// One format under test: the file name, whose extension selects the format the writer uses, and
// the manufacturer Open must report for it.
struct FormatCase
{
    const char* name;
    IMANUFACTURER kind;
    // When false, the exact spacing is not checked, but the image spacing must still equal
    // whatever voxelSize Open chose.
    bool keepsSpacing; // TIFF has no voxel size of its own
};

// Six cases: two MetaImage forms (.mha with the samples inside, .mhd with a separate raw file),
// plain and gzip NIfTI, Analyze and TIFF.
const FormatCase kFormats[] = {
    {"volume.mha", IMANUFACTURER_METAIMAGE, true},
    {"volume.mhd", IMANUFACTURER_METAIMAGE, true},
    {"volume.nii", IMANUFACTURER_NIFTI, true},
    {"volume.nii.gz", IMANUFACTURER_NIFTI, true},
    {"volume.hdr", IMANUFACTURER_ANALYZE, true},
    {"volume.tif", IMANUFACTURER_TIFF, false},
};

// Opens path with standard output captured; returns the status.
int OpenQuietly(IOCT& volume, const std::string& path, std::string* out = nullptr)
{
    // Both streams are captured so that nothing Open prints reaches the test log; the messages the
    // tests compare, such as the TIFF warning and "Error: Unsupported OCT", arrive on standard
    // output.
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    const int status = volume.Open(path.c_str());
    const std::string printed = testing::internal::GetCapturedStdout();
    // The standard error text is thrown away, but the call is still needed to end that capture
    // before the next OpenQuietly starts one.
    testing::internal::GetCapturedStderr();
    if (out)
        *out = printed;
    return status;
}

// Checks the frame that Open gives every image it loads, whatever origin, direction or start index
// the file stated; what names the case in failure messages.
void ExpectNormalisedFrame(const IOCT& volume, const std::string& what)
{
    const auto origin = volume.image->GetOrigin();
    const auto direction = volume.image->GetDirection();
    const auto region = volume.image->GetLargestPossibleRegion();
    for (int i = 0; i < 3; ++i)
    {
        EXPECT_EQ(origin[i], 0.0) << what;
        EXPECT_EQ(region.GetIndex(i), 0) << what;
        for (int j = 0; j < 3; ++j)
            EXPECT_EQ(direction[i][j], i == j ? 1.0 : 0.0) << what;
    }
    // Comparing the region size with volume.size ensures the image and the IOCT's own size
    // describe the same grid.
    EXPECT_EQ(int(region.GetSize(0)), volume.size.x) << what;
    EXPECT_EQ(int(region.GetSize(1)), volume.size.y) << what;
    EXPECT_EQ(int(region.GetSize(2)), volume.size.z) << what;
}

} // namespace

// Writes every format in 8-bit and 16-bit form and checks that Open reports the file's geometry,
// width and spacing, prints only the TIFF warning, and returns every sample unchanged.
TEST(ITKImageRead, EveryFormatReadsBackSampleForSampleInBothWidths)
{
    TempDir dir;
    const I3DPoint size{7, 5, 3};
    // The spacings are not exact in float, so they are compared after the same float cast that
    // voxelSize holds.
    const std::array<double, 3> spacing{{0.0117, 0.0039, 0.125}};
    for (int bytesPerVoxel : {1, 2})
    {
        // The maximum passed to PatternSamples is the full range of the width, so the pattern
        // reaches 255 or 65535 and any narrowing would show.
        const auto samples = testsupport::PatternSamples(size, bytesPerVoxel == 1 ? 255 : 65535);
        for (const FormatCase& format : kFormats)
        {
            const std::string what = std::string(format.name) + ", " +
                                     std::to_string(bytesPerVoxel) + " byte(s) per voxel";
            // The width prefix keeps the two passes apart without touching the extension, e.g.
            // "1volume.nii.gz" and "2volume.nii.gz".
            const std::string path = dir.Path(std::to_string(bytesPerVoxel) + format.name);
            ASSERT_TRUE(testsupport::WriteITKVolume(path, size, spacing, bytesPerVoxel, samples))
                << what;

            IOCT volume;
            // Starting from the other width (2 before an 8-bit file, 1 before a 16-bit one) shows
            // Open takes the width from the file instead of keeping the old value.
            volume.bytesPerVoxel = 3 - bytesPerVoxel; // must be replaced by the file's width
            std::string printed;
            ASSERT_EQ(OpenQuietly(volume, path, &printed), 0) << what;
            EXPECT_TRUE(volume.isLoaded) << what;
            EXPECT_EQ(volume.manufacturer, format.kind) << what;
            EXPECT_EQ(volume.laterality, ILATERALITY_NA) << what;
            EXPECT_EQ(volume.centerType, ISCANCENTERTYPE_NA) << what;
            EXPECT_EQ(volume.bytesPerVoxel, bytesPerVoxel) << what;
            EXPECT_EQ(volume.size, size) << what;
            if (format.keepsSpacing)
            {
                EXPECT_FLOAT_EQ(volume.voxelSize.x, float(spacing[0])) << what;
                EXPECT_FLOAT_EQ(volume.voxelSize.y, float(spacing[1])) << what;
                EXPECT_FLOAT_EQ(volume.voxelSize.z, float(spacing[2])) << what;
            }
            // Image spacing must match voxelSize for every format, including TIFF, where voxelSize
            // is not the written spacing.
            const auto imageSpacing = volume.image->GetSpacing();
            EXPECT_DOUBLE_EQ(imageSpacing[0], double(volume.voxelSize.x)) << what;
            EXPECT_DOUBLE_EQ(imageSpacing[1], double(volume.voxelSize.y)) << what;
            EXPECT_DOUBLE_EQ(imageSpacing[2], double(volume.voxelSize.z)) << what;
            ExpectNormalisedFrame(volume, what);
            // Only TIFF prints the voxel-size warning; every other format must print nothing to
            // standard output.
            EXPECT_EQ(printed, format.kind == IMANUFACTURER_TIFF ? kTiffWarning : "") << what;

            // Buffer() is read as unsigned short for both widths, so 8-bit samples are compared as
            // widened values against the same pattern.
            const std::vector<unsigned short> read(volume.Buffer(),
                                                   volume.Buffer() + samples.size());
            EXPECT_EQ(read, samples) << what;
        }
    }
}

TEST(ITKImageRead, MhdKeepsItsSamplesInARawFileBesideIt)
{
    TempDir dir;
    const I3DPoint size{4, 3, 2};
    const auto samples = testsupport::PatternSamples(size, 65535);
    ASSERT_TRUE(testsupport::WriteITKVolume(dir.Path("v.mhd"), size, {{1, 1, 1}}, 2, samples));
    // The samples go to v.raw beside the header: 4 × 3 × 2 = 24 samples of 2 bytes each gives 48
    // bytes.
    EXPECT_EQ(dir.ReadFile("v.raw").size(), samples.size() * 2);

    IOCT volume;
    ASSERT_EQ(OpenQuietly(volume, dir.Path("v.mhd")), 0);
    EXPECT_EQ(std::vector<unsigned short>(volume.Buffer(), volume.Buffer() + samples.size()),
              samples);
}

TEST(ITKImageRead, PlainAnalyzeHeaderAndImageRead)
{
    // An Analyze 7.5 pair as older tools write it: no NIfTI magic.
    std::vector<unsigned char> header(348, 0);
    // The two lambdas store host-order values at the byte offsets of the Analyze header fields.
    const auto put16 = [&](size_t at, int16_t v) { std::memcpy(&header[at], &v, 2); };
    const auto putFloat = [&](size_t at, float v) { std::memcpy(&header[at], &v, 4); };
    // sizeof_hdr (offset 0) must be 348, and extents (32) and regular ('r' at 38) are the values
    // older Analyze writers set.
    const int32_t headerSize = 348, extents = 16384;
    std::memcpy(&header[0], &headerSize, 4);
    std::memcpy(&header[32], &extents, 4);
    header[38] = 'r';
    // dim[0] = 3 axes, then 4, 3 and 2 samples, giving the size {4, 3, 2} checked below.
    const int16_t dims[4] = {3, 4, 3, 2};
    for (int i = 0; i < 4; ++i)
        put16(40 + 2 * i, dims[i]);
    put16(70, 2); // unsigned char
    // bitpix of 8 matches the unsigned-char datatype set just above.
    put16(72, 8);
    // pixdim[0] sits at 76; pixdim[1] to [3] at 80, 84 and 88 give the voxel size 0.5 × 0.25 ×
    // 2.0.
    putFloat(76, 1.0f);
    putFloat(80, 0.5f);
    putFloat(84, 0.25f);
    putFloat(88, 2.0f);
    std::vector<unsigned char> data(24);
    // Values run 200, 195, … down to 85 at i = 23, so all 24 fit in a byte and differ from each
    // other.
    for (size_t i = 0; i < data.size(); ++i)
        data[i] = static_cast<unsigned char>(200 - 5 * i);

    TempDir dir;
    dir.WriteFile("plain.hdr", header);
    dir.WriteFile("plain.img", data);
    IOCT volume;
    ASSERT_EQ(OpenQuietly(volume, dir.Path("plain.hdr")), 0);
    EXPECT_EQ(volume.manufacturer, IMANUFACTURER_ANALYZE);
    EXPECT_EQ(volume.size, (I3DPoint{4, 3, 2}));
    EXPECT_EQ(volume.bytesPerVoxel, 1);
    EXPECT_FLOAT_EQ(volume.voxelSize.x, 0.5f);
    EXPECT_FLOAT_EQ(volume.voxelSize.z, 2.0f);
    EXPECT_EQ(std::vector<unsigned short>(volume.Buffer(), volume.Buffer() + 24),
              std::vector<unsigned short>(data.begin(), data.end()));

    // Keeping 20 of the 24 data bytes must make the same header fail with -1 and load nothing.
    dir.Truncate("plain.img", 20);
    IOCT cut;
    EXPECT_EQ(OpenQuietly(cut, dir.Path("plain.hdr")), -1);
    EXPECT_FALSE(cut.isLoaded);
}

TEST(ITKImageRead, OriginAndDirectionOfTheFileAreDropped)
{
    TempDir dir;
    const I3DPoint size{6, 4, 3};
    const auto samples = testsupport::PatternSamples(size, 65535);
    // UnusualFrame builds an origin and direction that are not the normalised ones, with the given
    // spacing; only the x spacing, 0.02, is checked afterwards.
    const auto frame = testsupport::UnusualFrame({{0.02, 0.005, 0.2}});
    for (const char* name : {"turned.mha", "turned.nii.gz", "turned.hdr"})
    {
        const std::string path = dir.Path(name);
        ASSERT_TRUE(testsupport::WriteITKVolumeWithFrame(path, size, frame, 2, samples)) << name;
        IOCT volume;
        ASSERT_EQ(OpenQuietly(volume, path), 0) << name;
        // Whatever frame was written, the loaded image must have a zero origin and an identity
        // direction.
        ExpectNormalisedFrame(volume, name);
        // The samples stay in the file's own order, whatever its direction.
        EXPECT_EQ(std::vector<unsigned short>(volume.Buffer(), volume.Buffer() + samples.size()),
                  samples)
            << name;
        // Dropping the frame must not drop the spacing.
        EXPECT_FLOAT_EQ(volume.voxelSize.x, 0.02f) << name;
    }
}

TEST(ITKImageRead, TiffOfOnePageIsRefusedAsTwoDimensional)
{
    TempDir dir;
    std::vector<unsigned char> slice(6 * 4);
    for (size_t i = 0; i < slice.size(); ++i)
        slice[i] = static_cast<unsigned char>(i * 10);
    const std::string path = dir.Path("slice.tif");
    ASSERT_TRUE(testsupport::WriteITKSlice(path, 6, 4, slice));

    IOCT volume;
    std::string printed;
    // A single page is refused with -4 and its own message, not the general unsupported message.
    EXPECT_EQ(OpenQuietly(volume, path, &printed), -4);
    EXPECT_EQ(printed, "Error: 2D TIFF\n");
    // The status is -4, but the volume holds the slice.
    EXPECT_TRUE(volume.isLoaded);
    // The slice is held as a volume one B-scan deep.
    EXPECT_EQ(volume.size, (I3DPoint{6, 4, 1}));
    EXPECT_EQ(volume.manufacturer, IMANUFACTURER_TIFF);
    EXPECT_EQ(volume.Buffer()[23], 230);
}

// A volume that held an 8-bit file takes the width of the 16-bit samples
// that it now holds, so that saving it keeps them whole.
TEST(ITKImageRead, FloatSamplesAreClampedIntoSixteenBitsAndSaveWhole)
{
    TempDir dir;
    // Values chosen to cover each clamp case: fractions, just above the top, negatives, beyond the
    // range, NaN and a very large number.
    const std::vector<float> values = {0.0f, 12.7f, 65535.0f, 65535.9f, -3.0f, 70000.0f,
                                       std::numeric_limits<float>::quiet_NaN(), 1e30f};
    // Traced per value: 12.7 truncates to 12, 65535.9 to 65535, -3.0 clamps to 0, 70000 and 1e30
    // clamp to 65535, and NaN becomes 0.
    const std::vector<unsigned short> expected = {0, 12, 65535, 65535, 0, 65535, 0, 65535};
    const std::string path = dir.Path("float.mha");
    ASSERT_TRUE(testsupport::WriteITKFloatVolume(path, {2, 2, 2}, values));

    IOCT volume;
    // Starting at 1 shows Open raises the width to 2 for the converted samples.
    volume.bytesPerVoxel = 1;
    ASSERT_EQ(OpenQuietly(volume, path), 0);
    EXPECT_EQ(volume.bytesPerVoxel, 2);
    EXPECT_EQ(std::vector<unsigned short>(volume.Buffer(), volume.Buffer() + 8), expected);

    // Saving and reopening shows that the width of 2 reaches the written file, so 65535 does not
    // come back cut to a byte.
    ASSERT_EQ(volume.Save(dir.Path("saved.mha").c_str()), 0);
    IOCT saved;
    ASSERT_EQ(OpenQuietly(saved, dir.Path("saved.mha")), 0);
    EXPECT_EQ(saved.bytesPerVoxel, 2);
    EXPECT_EQ(std::vector<unsigned short>(saved.Buffer(), saved.Buffer() + 8), expected);
}

TEST(ITKImageRead, SingleBScanWithZeroDistanceOpensWithUnitImageSpacing)
{
    // A line scan export: one B-scan, a B-scan distance of 0 in the header.
    TempDir dir;
    // A MetaImage with 12 inline bytes 0, 3, … 33 after the header; the last, Buffer()[11], is 11
    // × 3 = 33.
    std::string header =
        "ObjectType = Image\nNDims = 3\nDimSize = 4 3 1\nElementSpacing = 0.5 0.25 0\n"
        "ElementType = MET_UCHAR\nElementDataFile = LOCAL\n";
    for (int i = 0; i < 12; ++i)
        header.push_back(char(i * 3));
    const std::string path = dir.WriteFile("line.mha", header);

    IOCT volume;
    ASSERT_EQ(OpenQuietly(volume, path), 0);
    EXPECT_EQ(volume.size, (I3DPoint{4, 3, 1}));
    // voxelSize.z keeps the header's 0, while the image spacing on that axis becomes 1.0, as the
    // next check shows.
    EXPECT_EQ(volume.voxelSize.z, 0.0f);
    EXPECT_FLOAT_EQ(volume.voxelSize.x, 0.5f);
    EXPECT_EQ(volume.image->GetSpacing()[2], 1.0);
    EXPECT_EQ(volume.Buffer()[11], 33);
}

TEST(ITKImageRead, HeadersWithUnusableGeometryAreUnsupported)
{
    struct HeaderCase
    {
        const char* why;
        const char* dimSize;
        const char* spacing;
    };
    // The last case asks for 65536 × 65536 × 8 = 2^35 samples, while only 24 data bytes follow
    // each header.
    const HeaderCase cases[] = {
        {"zero distance between several B-scans", "4 3 2", "0.5 0.25 0"},
        {"zero depth spacing", "4 3 2", "0.5 0 1"},
        {"negative spacing", "4 3 2", "0.5 -0.25 1"},
        {"infinite spacing", "4 3 2", "0.5 inf 1"},
        {"spacing too large for a float", "4 3 2", "0.5 1e300 1"},
        {"more samples than a volume may hold", "65536 65536 8", "1 1 1"},
    };
    TempDir dir;
    for (const HeaderCase& c : cases)
    {
        const std::string header = std::string("ObjectType = Image\nNDims = 3\nDimSize = ") +
                                   c.dimSize + "\nElementSpacing = " + c.spacing +
                                   "\nElementType = MET_UCHAR\nElementDataFile = LOCAL\n" +
                                   std::string(24, '\x01');
        const std::string path = dir.WriteFile("bad.mha", header);
        IOCT volume;
        std::string printed;
        const int status = OpenQuietly(volume, path, &printed);
        // Any non-zero status counts as refused; the message is only required when the status is
        // -2.
        EXPECT_NE(status, 0) << c.why;
        if (status == -2)
        {
            EXPECT_EQ(printed, "Error: Unsupported OCT\n") << c.why;
        }
        EXPECT_FALSE(volume.isLoaded) << c.why;
        // A refused header must leave the image pointer empty as well as isLoaded false.
        EXPECT_FALSE(volume.image) << c.why;
        EXPECT_EQ(volume.manufacturer, IMANUFACTURER_NA) << c.why;
    }
}

TEST(ITKImageRead, DamagedAndTruncatedFilesFailWithoutHarm)
{
    TempDir dir;
    const I3DPoint size{16, 12, 6};
    const auto samples = testsupport::PatternSamples(size, 65535);
    struct DamageCase
    {
        const char* name;     // the file that is written
        const char* damaged;  // the file that is cut
        bool compress;
    };
    // name is the file opened and damaged the file cut: for .mhd only the raw file is cut, Analyze
    // appears twice so the header and the image are each cut on their own, and c.mha is the only
    // compressed MetaImage.
    const DamageCase cases[] = {
        {"v.mha", "v.mha", false},       {"v.mhd", "v.raw", false},
        {"c.mha", "c.mha", true},        {"v.nii", "v.nii", false},
        {"v.nii.gz", "v.nii.gz", false}, {"v.hdr", "v.img", false},
        {"v.hdr", "v.hdr", false},       {"v.tif", "v.tif", false},
    };
    for (const DamageCase& c : cases)
    {
        // Keep fractions run from an empty file to one missing only its last 3 percent.
        for (double keep : {0.0, 0.1, 0.5, 0.97})
        {
            // The file is written again in each round because the previous round truncated it.
            ASSERT_TRUE(testsupport::WriteITKVolume(dir.Path(c.name), size, {{1, 1, 1}}, 2,
                                                    samples, c.compress));
            const size_t full = dir.ReadFile(c.damaged).size();
            // The cut length is the given fraction of the full size, e.g. 0.5 of a 1000-byte file
            // keeps 500 bytes.
            dir.Truncate(c.damaged, uint64_t(double(full) * keep));
            IOCT volume;
            EXPECT_NE(OpenQuietly(volume, dir.Path(c.name)), 0)
                << c.damaged << " cut to " << keep * 100 << "%";
            EXPECT_FALSE(volume.isLoaded) << c.damaged << " cut to " << keep * 100 << "%";
        }
    }
}

TEST(ITKImageRead, DamagedCompressedDataFail)
{
    TempDir dir;
    const I3DPoint size{16, 12, 6};
    const auto samples = testsupport::PatternSamples(size, 65535);
    for (const char* name : {"c.mha", "v.nii.gz"})
    {
        ASSERT_TRUE(testsupport::WriteITKVolume(dir.Path(name), size, {{1, 1, 1}}, 2, samples,
                                                true));
        // The file length stays the same, so only damage inside the compressed stream can make the
        // read fail.
        std::vector<unsigned char> bytes = dir.ReadFile(name);
        // Overwrite a run of the compressed stream behind the header.
        for (size_t i = bytes.size() / 2; i < bytes.size() / 2 + 40; ++i)
            bytes[i] = static_cast<unsigned char>(i * 37);
        // Written back over the good file so Open sees the damaged bytes under the same name.
        dir.WriteFile(name, bytes);
        IOCT volume;
        EXPECT_NE(OpenQuietly(volume, dir.Path(name)), 0) << name;
        EXPECT_FALSE(volume.isLoaded) << name;
    }
}

TEST(ITKImageRead, MutatedHeadersNeverCrashAndNeverHalfLoad)
{
    // A few bytes of the header region set to random values, many times
    // over: whatever the reader makes of it, it either fails and loads
    // nothing, or loads a volume whose image matches its size.
    TempDir dir;
    const I3DPoint size{8, 6, 4};
    const auto samples = testsupport::PatternSamples(size, 65535);
    // A fixed seed makes every run apply the same sequence of mutations, so a failing round can be
    // repeated.
    std::mt19937 random(20240611);
    for (const char* name : {"m.mha", "m.nii", "m.nii.gz", "m.hdr", "m.tif"})
    {
        ASSERT_TRUE(testsupport::WriteITKVolume(dir.Path(name), size, {{0.1, 0.1, 0.1}}, 2,
                                                samples));
        const std::vector<unsigned char> original = dir.ReadFile(name);
        // Mutations fall in the first 400 bytes, or in the whole file if it is shorter, where the
        // headers lie.
        const size_t region = std::min<size_t>(original.size(), 400);
        for (int round = 0; round < 60; ++round)
        {
            std::vector<unsigned char> bytes = original;
            // Each round changes between one and four bytes, each to a random byte value.
            const int changes = 1 + int(random() % 4);
            for (int c = 0; c < changes; ++c)
                bytes[random() % region] = static_cast<unsigned char>(random());
            // Every round starts from a fresh copy of the original, so mutations do not build up
            // across rounds.
            dir.WriteFile(name, bytes);
            IOCT volume;
            const int status = OpenQuietly(volume, dir.Path(name));
            // A -4 status also leaves a loaded volume, as with the single-page TIFF, so it is
            // checked like success.
            if (status == 0 || status == -4)
            {
                ASSERT_TRUE(volume.image) << name << " round " << round;
                // A loaded volume's image must hold exactly the voxel count of the size the IOCT
                // reports.
                EXPECT_EQ(volume.image->GetLargestPossibleRegion().GetNumberOfPixels(),
                          OCTLib::VoxelCount(volume.size))
                    << name << " round " << round;
            }
            else
            {
                EXPECT_FALSE(volume.isLoaded) << name << " round " << round;
            }
        }
    }
}

TEST(ITKImageRead, AFailedReadLeavesAFilledVolumeAsItWas)
{
    TempDir dir;
    const I3DPoint size{4, 4, 2};
    const auto samples = testsupport::PatternSamples(size, 255);
    ASSERT_TRUE(testsupport::WriteITKVolume(dir.Path("good.nii"), size, {{0.1, 0.1, 0.1}}, 1,
                                            samples));
    IOCT volume;
    ASSERT_EQ(OpenQuietly(volume, dir.Path("good.nii")), 0);
    // The image pointer is kept so the test can show the failed opens below leave the same image
    // in place.
    const auto image = volume.image;

    // Eleven bytes: the little-endian TIFF signature followed by text, too short to hold any
    // directory.
    dir.WriteFile("bad.tif", std::string("II*\0garbage", 11));
    EXPECT_EQ(OpenQuietly(volume, dir.Path("bad.tif")), -1);
    // A missing file is a second kind of failure that must also leave the loaded volume untouched.
    EXPECT_EQ(OpenQuietly(volume, dir.Path("missing.mha")), -1);
    EXPECT_TRUE(volume.isLoaded);
    EXPECT_EQ(volume.image, image);
    EXPECT_EQ(volume.manufacturer, IMANUFACTURER_NIFTI);
    EXPECT_EQ(volume.size, size);
    EXPECT_EQ(volume.bytesPerVoxel, 1);
}

TEST(ITKImageRead, AMissingFileIsReportedWithTheSystemsText)
{
    IOCT volume;
    testing::internal::CaptureStderr();
    EXPECT_EQ(volume.Open("/no/such/folder/volume.nii.gz"), -1);
    // The message is the path, ": " and the system's text for a missing file, on standard error.
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "/no/such/folder/volume.nii.gz: No such file or directory\n");
    EXPECT_FALSE(volume.isLoaded);
}

// MetaImage headers that the image library would trust to its harm: counts
// that make its parser hang, and data-file forms whose completeness cannot be
// checked (slice lists, numbered patterns). All are refused at once.
TEST(ITKImageRead, HostileMetaImageHeadersAreRefusedAtOnce)
{
    struct HeaderCase
    {
        const char* why;
        std::string fields; // between ObjectType and the data
    };
    // Shared by every case, so each differs from a readable header only in the fields under test.
    const std::string geometry = "DimSize = 4 3 2\nElementType = MET_UCHAR\n";
    const HeaderCase cases[] = {
        {"dimension count of 2^31 - 1", "NDims = 2147483647\n" + geometry + "ElementDataFile = LOCAL\n"},
        {"dimension count -1", "NDims = -1\n" + geometry + "ElementDataFile = LOCAL\n"},
        {"dimension count 65536", "NDims = 65536\n" + geometry + "ElementDataFile = LOCAL\n"},
        {"dimension count 0", "NDims = 0\n" + geometry + "ElementDataFile = LOCAL\n"},
        {"dimension count not a number", "NDims = three\n" + geometry + "ElementDataFile = LOCAL\n"},
        {"dimension count repeated", "NDims = 3\nNDims = 9999\n" + geometry + "ElementDataFile = LOCAL\n"},
        {"no dimension count", geometry + "ElementDataFile = LOCAL\n"},
        {"channel count of 2^31 - 1",
         "NDims = 3\n" + geometry + "ElementNumberOfChannels = 2147483647\nElementDataFile = LOCAL\n"},
        {"slice list with slices missing",
         "NDims = 3\n" + geometry + "ElementDataFile = LIST\nslice0.raw\n"},
        {"slice list of 2-D files", "NDims = 3\n" + geometry + "ElementDataFile = LIST 2D\n"},
        {"numbered file pattern", "NDims = 3\n" + geometry + "ElementDataFile = s%03d.raw 1 2 1\n"},
        {"one changed byte of LOCAL", "NDims = 3\n" + geometry + "ElementDataFile = LOC%L\n"},
        {"no data file", "NDims = 3\n" + geometry},
        // The parser would read the line into the next key, and the samples
        // (up to a run of 300 bytes without '=') as header.
        {"a NUL before the value of BinaryData",
         "NDims = 3\n" + geometry + std::string("BinaryData =\0True\n", 18) + "ElementDataFile = LOCAL\n"},
        {"a line without '='", "NDims = 3\nDimSize = 4 3 2\nElementType MET_UCHAR\nElementDataFile = LOCAL\n" +
                                    std::string(300, 'K') + "\n"},
    };
    TempDir dir;
    // slice0.raw holds 12 bytes, one 4 × 3 slice, while the header asks for 2 slices, so the
    // one-file list is incomplete.
    dir.WriteFile("slice0.raw", std::string(12, '\x02'));
    for (const HeaderCase& c : cases)
    {
        SCOPED_TRACE(c.why);
        // Each header follows ObjectType with the case's fields and ends with 24 sample bytes,
        // enough for 4 × 3 × 2 unsigned chars.
        const std::string path =
            dir.WriteFile("hostile.mhd", "ObjectType = Image\n" + c.fields + std::string(24, '\x01'));
        IOCT volume;
        std::string printed;
        // Every case must give -2 with the unsupported message, never a hang or a partial load.
        EXPECT_EQ(OpenQuietly(volume, path, &printed), -2);
        EXPECT_EQ(printed, "Error: Unsupported OCT\n");
        EXPECT_FALSE(volume.isLoaded);
    }
}

// A compressed size that the file cannot hold would make the library
// allocate that much before reading: refused at once.
TEST(ITKImageRead, CompressedSizeBeyondTheFileIsRefused)
{
    TempDir dir;
    const I3DPoint size{16, 12, 6};
    ASSERT_TRUE(testsupport::WriteITKVolume(dir.Path("c.mha"), size, {{1, 1, 1}}, 2,
                                            testsupport::PatternSamples(size, 65535), true));
    const std::vector<unsigned char> bytes = dir.ReadFile("c.mha");
    std::string text(bytes.begin(), bytes.end());
    // The field's line is located once in the intact text so each claim can replace just its
    // value.
    const size_t field = text.find("CompressedDataSize = ");
    ASSERT_NE(field, std::string::npos);
    const size_t end = text.find('\n', field);
    IOCT intact;
    // The unpatched file opens, so each failure below comes only from the changed size claim.
    ASSERT_EQ(OpenQuietly(intact, dir.Path("c.mha")), 0);
    // Claims tested: a size far beyond the file, a negative size, and a value that is not a
    // number.
    for (const char* claim : {"100000000000000", "-1", "12x"})
    {
        SCOPED_TRACE(claim);
        std::string patched = text;
        // Replaces from the field's start up to, but not including, its newline, keeping the
        // header's line structure.
        patched.replace(field, end - field, std::string("CompressedDataSize = ") + claim);
        IOCT volume;
        std::string printed;
        EXPECT_EQ(OpenQuietly(volume, dir.WriteFile("p.mha", patched), &printed), -2);
        EXPECT_EQ(printed, "Error: Unsupported OCT\n");
    }
}

// Data that start at HeaderSize, or end the file (HeaderSize -1), are read
// when the file holds them and refused when it is short.
TEST(ITKImageRead, MetaImageHeaderSizeIsCheckedAgainstTheDataFile)
{
    struct SizeCase
    {
        const char* why;
        const char* headerSize;
        size_t dataFileBytes;
        int status;
    };
    // A HeaderSize of 8 needs 8 + 24 = 32 bytes; -1 takes the last 24 bytes, so 40 bytes work and
    // 23 do not; -2 is not a valid value and is refused as unsupported.
    const SizeCase cases[] = {
        {"offset 8, whole data", "8", 8 + 24, 0},
        {"offset 8, one byte short", "8", 8 + 23, -1},
        {"offset beyond the file", "100", 24, -1},
        {"data at the end", "-1", 40, 0},
        {"data at the end, short", "-1", 23, -1},
        {"offset below -1", "-2", 40, -2},
    };
    TempDir dir;
    for (const SizeCase& c : cases)
    {
        SCOPED_TRACE(c.why);
        std::string data(c.dataFileBytes, '\x09');
        // The 24 samples are the file's last bytes, numbered 0 to 23.
        for (size_t i = 0; i < 24 && i < data.size(); ++i)
            data[data.size() - 1 - i] = char(23 - i);
        dir.WriteFile("v.raw", data);
        const std::string path = dir.WriteFile(
            "v.mhd", std::string("ObjectType = Image\nNDims = 3\nDimSize = 4 3 2\nHeaderSize = ") +
                         c.headerSize + "\nElementType = MET_UCHAR\nElementDataFile = v.raw\n");
        IOCT volume;
        EXPECT_EQ(OpenQuietly(volume, path), c.status);
        // isLoaded must be true exactly when the status is 0.
        EXPECT_EQ(volume.isLoaded, c.status == 0);
        if (c.status == 0)
        {
            // Sample i must equal i, which is only true if reading starts at the right offset.
            for (int i = 0; i < 24; ++i)
                ASSERT_EQ(volume.Buffer()[i], i) << i;
        }
    }
}

// Header values on which the image library's MetaImage parser overflows its
// buffers, or reads samples that no check can follow (text samples), are
// refused before the library sees them.
TEST(ITKImageRead, MetaImageHeadersTheParserCannotTakeAreRefused)
{
    const std::string start = "ObjectType = Image\nNDims = 3\nDimSize = 4 3 2\n";
    const std::string data(24, '\x01');
    struct HeaderCase
    {
        const char* why;
        std::string text;
    };
    const HeaderCase cases[] = {
        {"string elements as text",
         start + "BinaryData = False\nElementType = MET_STRING\nElementDataFile = LOCAL\n" + data},
        {"string elements", start + "ElementType = MET_STRING\nElementDataFile = LOCAL\n" + data},
        {"no element type", start + "ElementType = MET_NONE\nElementDataFile = LOCAL\n" + data},
        {"samples as text",
         start + "BinaryData = False\nElementType = MET_UCHAR\nElementDataFile = LOCAL\n1 2 3 4 5\n"},
        {"a key of 255 characters",
         start + std::string(255, 'K') + " = 1\nElementType = MET_UCHAR\nElementDataFile = LOCAL\n" + data},
        {"a key of 999 characters",
         start + std::string(999, 'K') + " = 1\nElementType = MET_UCHAR\nElementDataFile = LOCAL\n" + data},
        {"a line of 300 characters without '='",
         start + std::string(300, 'K') + "\nElementType = MET_UCHAR\nElementDataFile = LOCAL\n" + data},
        {"LOCAL without a line end", start + "ElementType = MET_UCHAR\nElementDataFile = LOCAL"},
        {"a text value of 300 characters",
         "ObjectType = " + std::string(300, 'K') + "\nNDims = 3\nDimSize = 4 3 2\nElementType = MET_UCHAR\n"
         "ElementDataFile = LOCAL\n" + data},
    };
    TempDir dir;
    for (const HeaderCase& c : cases)
    {
        SCOPED_TRACE(c.why);
        IOCT volume;
        std::string printed;
        EXPECT_EQ(OpenQuietly(volume, dir.WriteFile("h.mha", c.text), &printed), -2);
        EXPECT_EQ(printed, "Error: Unsupported OCT\n");
        EXPECT_FALSE(volume.isLoaded);
    }
    // The same header with a storable type and binary samples opens.
    IOCT volume;
    // The same header with binary unsigned-char samples must open, so the refusals above come from
    // the changed fields.
    EXPECT_EQ(OpenQuietly(volume, dir.WriteFile("h.mha", start + "BinaryData = True\nElementType = "
                                                        "MET_UCHAR\nElementDataFile = LOCAL\n" + data)),
              0);
}

// A data file that is a folder, a pipe, or a file under /sys (whose stated
// size is not what it holds) gives -1, never a volume of unwritten samples.
TEST(ITKImageRead, MetaImageDataFileMustBeARegularFileThatHoldsTheSamples)
{
    TempDir dir;
    // A directory named like a raw file is the first data file that must be refused.
    ASSERT_EQ(mkdir(dir.Path("folder.raw").c_str(), 0755), 0);
    const testsupport::StalledPipe pipe(dir.Path("pipe.raw"));
    ASSERT_TRUE(pipe.Made());
    // /proc/self/stat is a third data file that must be refused.
    std::vector<std::string> dataFiles = {dir.Path("folder.raw"), dir.Path("pipe.raw"), "/proc/self/stat"};
    // At most one /sys file is added: the first of these whose stat size is 4096; if none
    // qualifies, the test runs without one.
    for (const char* sys : {"/sys/kernel/mm/transparent_hugepage/enabled", "/sys/kernel/profiling",
                            "/sys/devices/system/cpu/online"})
    {
        struct stat info;
        if (stat(sys, &info) == 0 && info.st_size == 4096)
        {
            dataFiles.push_back(sys);
            break;
        }
    }
    for (const std::string& data : dataFiles)
    {
        SCOPED_TRACE(data);
        const std::string path = dir.WriteFile(
            "d.mhd", "ObjectType = Image\nNDims = 3\nDimSize = 4 3 2\nElementType = MET_UCHAR\n"
                     "ElementDataFile = " + data + "\n");
        IOCT volume;
        const auto start = std::chrono::steady_clock::now();
        EXPECT_EQ(OpenQuietly(volume, path), -1);
        // Finishing within a second shows the pipe is not read until it delivers data.
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(1));
        EXPECT_FALSE(volume.isLoaded);
    }
}

namespace
{

// Copies the raw bytes of value at the offset in host byte order; at + sizeof(T) must lie within
// the vector.
template <typename T>
void Put(std::vector<unsigned char>& bytes, size_t at, T value)
{
    std::memcpy(bytes.data() + at, &value, sizeof(T));
}

} // namespace

// NIfTI values on which the library aborts or never returns (a NaN or a
// huge number in a transform), an infinite voxel size, and an axis of 0
// samples (which the library reads as a volume of zeros far larger than the
// file) are refused before the library reads the header.
TEST(ITKImageRead, NiftiHeadersTheLibraryCannotTakeAreRefused)
{
    TempDir dir;
    const I3DPoint size{8, 6, 4};
    ASSERT_TRUE(testsupport::WriteITKVolume(dir.Path("n.nii"), size, {{0.1, 0.1, 0.1}}, 2,
                                            testsupport::PatternSamples(size, 65535)));
    const std::vector<unsigned char> original = dir.ReadFile("n.nii");
    // The file must hold at least the 348-byte header and the 4 bytes after it that the patches
    // reach.
    ASSERT_GE(original.size(), 352u);
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    struct PatchCase
    {
        const char* why;
        std::function<void(std::vector<unsigned char>&)> patch;
    };
    // Sets sform_code (offset 254) to 1 so the sform is used, then writes value into the twelve
    // srow floats from offset 280; index 11 is the last of srow_z.
    const auto sform = [](float value, size_t index) {
        return [=](std::vector<unsigned char>& b) {
            Put<int16_t>(b, 254, 1);
            Put<float>(b, 280 + 4 * index, value);
        };
    };
    // Sets qform_code (offset 252) to 1, then writes value into the quaternion and offset floats
    // from 256; index 0 is quatern_b and index 3 is qoffset_x.
    const auto qform = [](float value, size_t index) {
        return [=](std::vector<unsigned char>& b) {
            Put<int16_t>(b, 252, 1);
            Put<float>(b, 256 + 4 * index, value);
        };
    };
    // pixdim[1] and pixdim[2] lie at 80 and 84; dim[0], dim[2] and dim[3] lie at 40, 44 and 46.
    const PatchCase cases[] = {
        {"NaN in srow_x", sform(nan, 0)},
        {"2.3e38 in srow_x", sform(2.3e38f, 0)},
        {"infinity in srow_z", sform(inf, 11)},
        {"NaN as quaternion b", qform(nan, 0)},
        {"2.3e38 as qoffset_x", qform(2.3e38f, 3)},
        {"infinite voxel size", [&](std::vector<unsigned char>& b) { Put<float>(b, 76 + 4, inf); }},
        {"NaN voxel size", [&](std::vector<unsigned char>& b) { Put<float>(b, 76 + 8, nan); }},
        {"an axis of 0 samples", [](std::vector<unsigned char>& b) { Put<int16_t>(b, 44, 0); }},
        {"a negative axis", [](std::vector<unsigned char>& b) { Put<int16_t>(b, 46, -4); }},
        {"rank 0", [](std::vector<unsigned char>& b) { Put<int16_t>(b, 40, 0); }},
    };
    for (const PatchCase& c : cases)
    {
        SCOPED_TRACE(c.why);
        std::vector<unsigned char> bytes = original;
        c.patch(bytes);
        IOCT volume;
        std::string printed;
        const auto start = std::chrono::steady_clock::now();
        EXPECT_EQ(OpenQuietly(volume, dir.WriteFile("p.nii", bytes), &printed), -2);
        // Finishing within two seconds shows the refusal happens before the library could hang on
        // the header.
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
        EXPECT_EQ(printed, "Error: Unsupported OCT\n");
        EXPECT_FALSE(volume.isLoaded);
    }
    IOCT intact;
    // The unpatched file opens, so each refusal comes from its patch.
    EXPECT_EQ(OpenQuietly(intact, dir.WriteFile("p.nii", original)), 0);
}

namespace
{

// The offsets of the entries of each directory of a little-endian TIFF file.
std::vector<std::map<uint16_t, size_t>> TiffEntries(const std::vector<unsigned char>& b)
{
    // Both readers decode little-endian values, matching the 'I' byte order check below.
    const auto u16 = [&](size_t at) { return uint16_t(b[at] | b[at + 1] << 8); };
    const auto u32 = [&](size_t at) {
        return uint32_t(b[at]) | uint32_t(b[at + 1]) << 8 | uint32_t(b[at + 2]) << 16 | uint32_t(b[at + 3]) << 24;
    };
    std::vector<std::map<uint16_t, size_t>> pages;
    // Files shorter than the 8-byte TIFF header, or not little-endian, give no pages.
    if (b.size() < 8 || b[0] != 'I')
        return pages;
    // The first directory's offset is at byte 4; the walk ends at an offset of 0, when the entry
    // count would lie beyond the file, or after 100 pages, so a directory chain that loops cannot
    // run forever.
    for (uint32_t at = u32(4); at != 0 && at + 2 <= b.size() && pages.size() < 100;)
    {
        const uint16_t count = u16(at);
        std::map<uint16_t, size_t> entries;
        for (uint16_t e = 0; e < count; ++e)
            entries[u16(at + 2 + 12 * e)] = at + 2 + 12 * e;
        pages.push_back(entries);
        // The next directory's offset follows the last entry.
        at = u32(at + 2 + 12 * count);
    }
    return pages;
}

} // namespace

// A page after the first whose geometry or sample layout differs from the
// first page's made the library's reader write beyond its buffer (or read
// beyond a strip): such a file is refused, as is a page whose strips are
// too short for its samples or whose values lie beyond the file.
TEST(ITKImageRead, TiffPagesThatDifferFromTheFirstAreRefused)
{
    TempDir dir;
    const I3DPoint size{16, 12, 4};
    ASSERT_TRUE(testsupport::WriteITKVolume(dir.Path("t.tif"), size, {{1, 1, 1}}, 1,
                                            testsupport::PatternSamples(size, 255)));
    const std::vector<unsigned char> original = dir.ReadFile("t.tif");
    const auto pages = TiffEntries(original);
    // A volume 4 deep must have been written as four pages.
    ASSERT_EQ(pages.size(), 4u);
    struct TagCase
    {
        const char* why;
        uint16_t tag;
        uint32_t value; // written as the entry's first value, in its own type
    };
    // Baseline TIFF tags: 256 width, 257 length, 258 bits per sample, 277 samples per pixel, 259
    // compression, 279 strip byte counts, 339 sample format, 262 photometric interpretation, 254
    // subfile type, 305 software, 306 date and time.
    const TagCase cases[] = {
        {"wider", 256, 64},         {"longer", 257, 48},          {"16 bits per sample", 258, 16},
        {"three samples", 277, 3},  {"compressed", 259, 5},       {"strip bytes short", 279, 10},
        {"signed samples", 339, 2},
        {"no photometric interpretation", 262, 0},
        {"a reduced-resolution page", 254, 1},
        {"no subfile type", 254, 0},
        {"a text said to hold 2 GB", 305, 0x7D00000F},
        {"a date stored as a number", 306, 1},
    };
    for (const TagCase& c : cases)
    {
        SCOPED_TRACE(c.why);
        std::vector<unsigned char> bytes = original;
        // Only the third page is changed, so the first page, which the others are compared with,
        // stays valid.
        const auto& page = pages[2];
        // For removal cases the entry's tag is renumbered to 268, so the page no longer holds the
        // tag.
        if ((c.tag == 262 || c.tag == 254) && c.value == 0)
            Put<uint16_t>(bytes, page.at(c.tag), 268); // the tag itself goes
        else if (c.tag == 305)
            Put<uint32_t>(bytes, page.at(305) + 4, c.value); // the count
        else if (page.count(c.tag) == 0)
        {
            // A tag the writer left out: take over an unused entry of the page.
            const auto spare = page.find(305) != page.end() ? page.find(305) : page.find(269);
            ASSERT_NE(spare, page.end());
            Put<uint16_t>(bytes, spare->second, c.tag);
            Put<uint16_t>(bytes, spare->second + 2, 3);
            Put<uint32_t>(bytes, spare->second + 4, 1);
            Put<uint32_t>(bytes, spare->second + 8, c.value);
        }
        else
        {
            // For an existing entry the type decides the width: type 3 stores a 2-byte value,
            // others 4 bytes, both at entry offset 8.
            const size_t entry = page.at(c.tag);
            const uint16_t type = uint16_t(bytes[entry + 2] | bytes[entry + 3] << 8);
            if (type == 3)
                Put<uint16_t>(bytes, entry + 8, uint16_t(c.value));
            else
                Put<uint32_t>(bytes, entry + 8, c.value);
        }
        IOCT volume;
        const auto start = std::chrono::steady_clock::now();
        // Any non-zero status is accepted, within a second and without loading.
        EXPECT_NE(OpenQuietly(volume, dir.WriteFile("p.tif", bytes)), 0);
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(1));
        EXPECT_FALSE(volume.isLoaded);
    }
    IOCT intact;
    EXPECT_EQ(OpenQuietly(intact, dir.WriteFile("p.tif", original)), 0);
    // The unpatched file must open with all four pages as B-scans.
    EXPECT_EQ(intact.size.z, 4);
}
