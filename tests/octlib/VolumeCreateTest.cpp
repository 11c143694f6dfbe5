// Working volumes made by Create, the helpers, and Save in both sample
// widths through the image library's writers.

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "octlib/IOCT.h"
#include "tests/support/ITKVolumeFiles.h"
#include "tests/support/TempDir.h"
#include "tests/support/XMLFileFixture.h"

using OCTLib::I3DPoint;
using OCTLib::I3DPointf;
using OCTLib::IOCT;
using testsupport::TempDir;


TEST(VolumeCreate, NewVolumeIsEmptyWithADefinedSampleWidth)
{
    // A fresh IOCT has no image and no buffer, yet already reports two bytes per voxel.
    IOCT volume;
    EXPECT_FALSE(volume.isLoaded);
    EXPECT_FALSE(volume.image);
    EXPECT_EQ(volume.Buffer(), nullptr);
    EXPECT_EQ(volume.bytesPerVoxel, 2);
}

TEST(VolumeCreate, CreateWithSamplesKeepsThemInOrderWithEveryMember)
{
    const I3DPoint size{5, 4, 3};
    const auto samples = testsupport::PatternSamples(size, 65535);
    IOCT volume;
    // The width passed is 1, but the samples are still kept as unsigned short, so all 60 values
    // compare unchanged below.
    volume.Create(size, samples.data(), IMANUFACTURER_HEIDELBERG, {0.01f, 0.004f, 0.2f}, 1,
                  ILATERALITY_OS, ISCANCENTERTYPE_ONH);
    ASSERT_TRUE(volume.isLoaded);
    EXPECT_EQ(volume.size, size);
    EXPECT_EQ(volume.manufacturer, IMANUFACTURER_HEIDELBERG);
    EXPECT_EQ(volume.voxelSize.y, 0.004f);
    EXPECT_EQ(volume.bytesPerVoxel, 1);
    EXPECT_EQ(volume.laterality, ILATERALITY_OS);
    EXPECT_EQ(volume.centerType, ISCANCENTERTYPE_ONH);
    EXPECT_EQ(std::vector<unsigned short>(volume.Buffer(), volume.Buffer() + samples.size()),
              samples);
    // Sample (x, y, z) lies at x + size.x * y + size.x * size.y * z.
    const IOCT::ImageType::IndexType index = {{3, 2, 1}};
    // Index {3, 2, 1} gives 3 + 5 * 2 + 5 * 4 * 1 = 33.
    EXPECT_EQ(volume.image->GetPixel(index), samples[3 + 5 * 2 + 5 * 4 * 1]);
    const auto spacing = volume.image->GetSpacing();
    // A nonzero voxelSize.z becomes the image's z spacing as a double.
    EXPECT_DOUBLE_EQ(spacing[2], double(0.2f));
    EXPECT_EQ(volume.image->GetOrigin()[0], 0.0);
}

TEST(VolumeCreate, CreateWithoutSamplesAllocatesAndReplacesTheImage)
{
    IOCT volume;
    volume.Create({2, 2, 2}, IMANUFACTURER_NA, {1, 1, 1}, 2, ILATERALITY_NA, ISCANCENTERTYPE_NA);
    // Keeps the first image to show that the second Create builds a new one rather than reusing
    // it.
    const auto first = volume.image;
    volume.Create({6, 3, 1}, IMANUFACTURER_NA, {0.5f, 0.5f, 0.0f}, 2, ILATERALITY_NA,
                  ISCANCENTERTYPE_NA);
    ASSERT_TRUE(volume.isLoaded);
    EXPECT_NE(volume.image, first);
    // 6 * 3 * 1 gives 18 pixels.
    EXPECT_EQ(volume.image->GetLargestPossibleRegion().GetNumberOfPixels(), 18u);
    EXPECT_EQ(volume.image->GetSpacing()[2], 1.0); // one B-scan of distance 0
    EXPECT_EQ(volume.voxelSize.z, 0.0f);
    // Writing all 18 samples checks that the new buffer is writable over its whole length.
    std::memset(volume.Buffer(), 0xFF, 18 * sizeof(unsigned short));
}

// Three B-scans at spacing 0: Create reports the error on standard output and leaves the volume
// unloaded instead of throwing.
TEST(VolumeCreate, CreateThatTheImageLibraryRefusesLeavesNoImageAndThrowsNothing)
{
    IOCT volume;
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    // Several B-scans at distance 0: the library refuses a zero spacing.
    volume.Create({4, 4, 3}, IMANUFACTURER_NA, {1, 1, 0}, 2, ILATERALITY_NA, ISCANCENTERTYPE_NA);
    // The library's reason is no system error text: standard output.
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    // rfind with start 0 returns 0 only when the captured output begins with "Error: ".
    EXPECT_EQ(testing::internal::GetCapturedStdout().rfind("Error: ", 0), 0u);
    EXPECT_FALSE(volume.isLoaded);
    EXPECT_FALSE(volume.image);
    EXPECT_EQ(volume.Buffer(), nullptr);
}

TEST(VolumeCreate, SaveWritesBothWidthsThatReadBack)
{
    TempDir dir;
    const I3DPoint size{5, 4, 3};
    auto samples = testsupport::PatternSamples(size, 65535);
    // Two widths times two formats, a single MetaImage file and gzip-compressed NIfTI, give four
    // files such as "1saved.mha".
    for (int bytesPerVoxel : {1, 2})
    {
        for (const char* name : {"saved.mha", "saved.nii.gz"})
        {
            IOCT volume;
            volume.Create(size, samples.data(), IMANUFACTURER_NA, {0.1f, 0.2f, 0.3f}, bytesPerVoxel,
                          ILATERALITY_NA, ISCANCENTERTYPE_NA);
            const std::string path = dir.Path(std::to_string(bytesPerVoxel) + name);
            ASSERT_EQ(volume.Save(path.c_str()), 0) << path;

            IOCT read;
            testing::internal::CaptureStdout();
            ASSERT_EQ(read.Open(path.c_str()), 0) << path;
            testing::internal::GetCapturedStdout();
            EXPECT_EQ(read.bytesPerVoxel, bytesPerVoxel) << path;
            EXPECT_FLOAT_EQ(read.voxelSize.z, 0.3f) << path;
            for (size_t i = 0; i < samples.size(); ++i)
            {
                // 8-bit files keep the low 8 bits of each sample.
                const unsigned expected = bytesPerVoxel == 1 ? samples[i] & 0xFF : samples[i];
                ASSERT_EQ(read.Buffer()[i], expected) << path << " sample " << i;
            }
        }
    }
}

TEST(VolumeCreate, SaveRefusesWhatItCannotWrite)
{
    TempDir dir;
    IOCT empty;
    testing::internal::CaptureStderr();
    // A volume with no image cannot be saved: -1.
    EXPECT_EQ(empty.Save(dir.Path("empty.mha").c_str()), -1);

    IOCT volume;
    volume.Create({2, 2, 2}, IMANUFACTURER_NA, {1, 1, 1}, 2, ILATERALITY_NA, ISCANCENTERTYPE_NA);
    std::memset(volume.Buffer(), 0, 8 * sizeof(unsigned short));
    // Any width other than 1 or 2 gives -2, and then no file is written at all.
    for (int width : {0, 3, 4, -1})
    {
        volume.bytesPerVoxel = width;
        EXPECT_EQ(volume.Save(dir.Path("odd.mha").c_str()), -2) << width;
    }
    EXPECT_TRUE(dir.ReadFile("odd.mha").empty());

    volume.bytesPerVoxel = 2;
    // A missing folder and an unknown extension both give -1, and the error text on standard error
    // names the path.
    EXPECT_EQ(volume.Save("/no/such/folder/v.mha"), -1);
    EXPECT_EQ(volume.Save(dir.Path("v.unknownformat").c_str()), -1);
    const std::string messages = testing::internal::GetCapturedStderr();
    EXPECT_NE(messages.find("/no/such/folder/v.mha"), std::string::npos) << messages;
}

TEST(VolumeCreate, SetSizeAndSetVoxelSizeChangeMembersAndImage)
{
    IOCT volume;
    volume.Create({4, 4, 4}, IMANUFACTURER_NA, {1, 1, 1}, 2, ILATERALITY_NA, ISCANCENTERTYPE_NA);
    unsigned short* buffer = volume.Buffer();
    // SetSize shrinks the region to 4 x 4 x 2 in place: the buffer pointer stays the same.
    volume.SetSize({4, 4, 2});
    EXPECT_EQ(volume.size, (I3DPoint{4, 4, 2}));
    EXPECT_EQ(volume.image->GetLargestPossibleRegion().GetSize(2), 2u);
    EXPECT_EQ(volume.Buffer(), buffer); // no new allocation
    volume.SetVoxelSize({0.5f, 0.25f, 2.0f});
    EXPECT_EQ(volume.voxelSize.y, 0.25f);
    EXPECT_EQ(volume.image->GetSpacing()[1], 0.25);
}

TEST(VolumeCreate, ByteSwapFloatReversesTheFourBytes)
{
    // 1.5f has the bits 0x3FC00000. On a little-endian host these lie in memory as 00 00 C0 3F, so
    // the swapped value reads 3F C0 00 00. A second swap restores the value.
    const float value = 1.5f; // 0x3FC00000
    const float swapped = IOCT::ByteSwapFloat(value);
    unsigned char bytes[4];
    std::memcpy(bytes, &swapped, 4);
    EXPECT_EQ(bytes[0], 0x3F);
    EXPECT_EQ(bytes[1], 0xC0);
    EXPECT_EQ(bytes[2], 0x00);
    EXPECT_EQ(bytes[3], 0x00);
    EXPECT_EQ(IOCT::ByteSwapFloat(swapped), value);
}

TEST(VolumeCreate, FileSizeIsSixtyFourBitsWithTheOldLowBitsForm)
{
    TempDir dir;
    // big is 2^32 + 1234 = 4294968530. GetFileSize64 returns all of it, while GetFileSize keeps
    // only the low 32 bits, 1234. A missing file gives -1 from the 64-bit form and 0 from the
    // other.
    const uint64_t big = (uint64_t(1) << 32) + 1234;
    const std::string path = dir.WriteSparseFile("big.oct", big);
    EXPECT_EQ(IOCT::GetFileSize64(path.c_str()), int64_t(big));
    EXPECT_EQ(IOCT::GetFileSize(path.c_str()), 1234);
    EXPECT_EQ(IOCT::GetFileSize64(dir.Path("missing").c_str()), -1);
    EXPECT_EQ(IOCT::GetFileSize(dir.Path("missing").c_str()), 0);
}

// A write that fails part of the way (a file size limit, as a full disk would
// end it) reports -1 and leaves the earlier files of that name and no
// temporary behind; pair formats keep both files of the earlier volume.
TEST(VolumeCreate, SaveThatFailsMidwayKeepsTheEarlierFiles)
{
    // 64 * 32 * 8 = 16384 samples at two bytes each, 32768 bytes, well above the 4096-byte limit
    // below.
    const I3DPoint size{64, 32, 8}; // 32 KiB of samples
    auto samples = testsupport::PatternSamples(size, 65535);
    IOCT volume;
    volume.Create(size, samples.data(), IMANUFACTURER_NA, {0.1f, 0.2f, 0.3f}, 2, ILATERALITY_NA,
                  ISCANCENTERTYPE_NA);
    struct Case
    {
        const char* name;
        std::vector<std::string> files; // what a write leaves
    };
    // MetaImage .mhd and Analyze .hdr are pair formats, so each lists both the header and its data
    // file.
    const Case cases[] = {
        {"v.mha", {"v.mha"}},
        {"v.mhd", {"v.mhd", "v.raw"}},
        {"v.nii", {"v.nii"}},
        {"v.nii.gz", {"v.nii.gz"}},
        {"v.hdr", {"v.hdr", "v.img"}},
        {"v.tif", {"v.tif"}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        TempDir dir;
        // Earlier files as a MetaImage header that names its data would be.
        const auto earlier = [](const std::string& file) {
            return "earlier " + file + "\nElementDataFile = v.raw\n";
        };
        for (const std::string& file : c.files)
            dir.WriteFile(file, earlier(file));
        testing::internal::CaptureStderr();
        int status = 0;
        {
            // The limit lives only in this block, so it is lifted again before the second Save.
            testsupport::FileSizeLimit limit(4096);
            status = volume.Save(dir.Path(c.name).c_str());
        }
        const std::string printed = testing::internal::GetCapturedStderr();
        EXPECT_EQ(status, -1);
        EXPECT_NE(printed.find(dir.Path(c.name)), std::string::npos) << printed;
        for (const std::string& file : c.files)
        {
            const std::vector<unsigned char> bytes = dir.ReadFile(file);
            EXPECT_EQ(std::string(bytes.begin(), bytes.end()), earlier(file));
        }
        // Exactly the earlier files remain: a failed save leaves no temporary file.
        EXPECT_EQ(testsupport::FolderEntries(dir.Folder()).size(), c.files.size());

        // Without the limit the same write replaces them with a volume that reads back.
        ASSERT_EQ(volume.Save(dir.Path(c.name).c_str()), 0);
        // A successful save replaces the files in place, again with no extra entry left in the
        // folder.
        EXPECT_EQ(testsupport::FolderEntries(dir.Folder()).size(), c.files.size());
        IOCT read;
        testing::internal::CaptureStdout();
        ASSERT_EQ(read.Open(dir.Path(c.name).c_str()), 0);
        testing::internal::GetCapturedStdout();
        EXPECT_EQ(std::vector<unsigned short>(read.Buffer(), read.Buffer() + samples.size()), samples);
    }
}

// Two processes saving one MetaImage header at once leave one whole pair:
// the header names a data file that is there and holds one save's samples.
TEST(VolumeCreate, SavesOfOneHeaderFromTwoProcessesLeaveOneWholePair)
{
    const I3DPoint size{64, 64, 8};
    // Each sample of second is 65535 minus that of first, so the two volumes differ at every
    // sample.
    std::vector<unsigned short> first = testsupport::PatternSamples(size, 65535), second = first;
    for (unsigned short& s : second)
        s = static_cast<unsigned short>(65535 - s);
    IOCT mine, theirs;
    mine.Create(size, first.data(), IMANUFACTURER_NA, {0.1f, 0.2f, 0.3f}, 2, ILATERALITY_NA, ISCANCENTERTYPE_NA);
    theirs.Create(size, second.data(), IMANUFACTURER_NA, {0.1f, 0.2f, 0.3f}, 2, ILATERALITY_NA,
                  ISCANCENTERTYPE_NA);
    TempDir dir;
    const std::string path = dir.Path("v.mhd");
    // Forty rounds make it likely that the two saves overlap at least once.
    for (int round = 0; round < 40; ++round)
    {
        SCOPED_TRACE(round);
        // The pipe is a start signal: the child blocks in read until the parent writes, so both
        // saves begin close together.
        int go[2];
        ASSERT_EQ(pipe(go), 0);
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0)
        {
            char c;
            const bool started = read(go[0], &c, 1) == 1;
            // _exit leaves without running the test framework's exit handlers in the child. The
            // status is 0 only if the start byte arrived and the child's Save succeeded.
            _exit(started && theirs.Save(path.c_str()) == 0 ? 0 : 1);
        }
        close(go[0]);
        EXPECT_EQ(write(go[1], "g", 1), 1);
        close(go[1]);
        EXPECT_EQ(mine.Save(path.c_str()), 0);
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);

        IOCT read;
        ASSERT_EQ(read.Open(path.c_str()), 0);
        const std::vector<unsigned short> got(read.Buffer(), read.Buffer() + first.size());
        // The samples must be wholly one process's volume, never a mix. The folder must hold
        // exactly the header and its data file.
        EXPECT_TRUE(got == first || got == second);
        EXPECT_EQ(testsupport::FolderEntries(dir.Folder()).size(), 2u);
    }
}
