/*
 * Writes Canon scans as a gzip-compressed XML parameter file and a gzip-compressed tomogram file
 * side by side, opens the parameter file through IOCT, and checks the geometry, voxel sizes,
 * laterality, fixation and every sample read. WriteCanonScan builds both files from a CanonScan
 * description. FileSample gives each written sample, so a test can recompute what lands at any
 * voxel. Tests vary one field at a time, cut the tomogram stream at chosen byte counts, strip
 * parameters or make sizes huge. Failed opens must keep a loaded volume whole and an empty one
 * empty.
 */
#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <sys/stat.h>
#include <vector>

#include "octlib/IOCT.h"
#include "tests/support/TempDir.h"

using OCTLib::IOCT;
using testsupport::TempDir;

namespace
{

// The ASSERTs return from this helper only, so on failure the caller still runs on while gtest
// records the failure.
void WriteGzip(const std::string& path, const std::string& bytes)
{
    gzFile f = gzopen(path.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    ASSERT_EQ(gzwrite(f, bytes.data(), unsigned(bytes.size())), int(bytes.size()));
    gzclose(f);
}

// The defaults give 5 x 3 samples per B-scan over 4 B-scans, and the first test's expected sizes
// rest on them. written may differ from count, so the tomogram file can hold more or fewer B-scans
// than the parameters declare. withParams and withRaster drop parts of the XML.
struct CanonScan
{
    int width = 5;  // A-scans per file B-scan
    int height = 3; // samples per A-scan
    int count = 4;  // declared B-scans
    int written = 4;
    bool vertical = false;
    std::string eye = "Right";
    std::string fixation = "Disc";
    bool withParams = true;
    bool withRaster = true;
};

// The sample of file B-scan b, row i, column k.
unsigned char FileSample(int b, int i, int k)
{
    // Distinct for each position within a few B-scans, masked to a byte; for example b = 1, i = 2,
    // k = 3 gives 37 + 22 + 9 + 1 = 69.
    return static_cast<unsigned char>((b * 37 + i * 11 + k * 3 + 1) & 0xFF);
}

// Writes stem.ScanParameters.dat and stem.Tomograms.dat; returns the parameter path.
std::string WriteCanonScan(const TempDir& dir, const CanonScan& s, const std::string& stem = "scan")
{
    // One byte before the declaration, which the reader is expected to skip, as the bad-parameters
    // case in Refusals shows.
    std::string xml = "X<?xml version=\"1.0\"?>\n";
    if (s.withParams)
    {
        xml += "<Params><BScanWidth>" + std::to_string(s.width) + "</BScanWidth><BScanHeight>" +
               std::to_string(s.height) + "</BScanHeight><BScanCount>" +
               std::to_string(s.count) + "</BScanCount>";
        if (s.withRaster)
            xml += "<Raster1 ScanningWidth=\"6000\" ScanningHeight=\"3000\"/>";
        // BScanHeightUm 2400 over height 3 gives the expected voxel y of 2.4 / 3.
        xml += "<BScanHeightUm>2400</BScanHeightUm><EyeKind>" + s.eye +
               "</EyeKind><FixationPosition>" + s.fixation + "</FixationPosition>";
        xml += std::string("<ScanningDirection>") + (s.vertical ? "Vertical" : "Horizontal") +
               "</ScanningDirection></Params>";
    }
    else
        xml += "<Other/>";
    const std::string parameterPath = dir.Path(stem + ".ScanParameters.dat");
    WriteGzip(parameterPath, xml);

    // A 40-byte filler header comes first. Each B-scan is height rows of width samples followed by
    // a 152-byte trailer, so the default file decompresses to 40 + 4 * (15 + 152) = 708 bytes.
    std::string tomograms(40, '\x7f');
    for (int b = 0; b < s.written; ++b)
    {
        for (int i = 0; i < s.height; ++i)
            for (int k = 0; k < s.width; ++k)
                tomograms.push_back(char(FileSample(b, i, k)));
        tomograms.append(152, '\x55');
    }
    WriteGzip(dir.Path(stem + ".Tomograms.dat"), tomograms);
    return parameterPath;
}

bool Exists(const std::string& path)
{
    struct stat info;
    return stat(path.c_str(), &info) == 0;
}

} // namespace

TEST(CanonReader, HorizontalScanFillsEveryVoxelInFileOrder)
{
    TempDir dir;
    CanonScan s;
    s.written = 5; // one B-scan more than declared: ignored
    const std::string path = WriteCanonScan(dir, s);
    IOCT volume;
    ASSERT_EQ(volume.Open(path.c_str()), 0);
    EXPECT_EQ(volume.size.x, 5);
    EXPECT_EQ(volume.size.y, 3);
    EXPECT_EQ(volume.size.z, 4);
    EXPECT_FLOAT_EQ(volume.voxelSize.x, 6.0f / 5);
    EXPECT_FLOAT_EQ(volume.voxelSize.y, 2.4f / 3);
    EXPECT_FLOAT_EQ(volume.voxelSize.z, 3.0f / 4);
    EXPECT_EQ(volume.manufacturer, IMANUFACTURER_CANON);
    EXPECT_EQ(volume.bytesPerVoxel, 1);
    EXPECT_EQ(volume.laterality, ILATERALITY_OD);
    EXPECT_EQ(volume.centerType, ISCANCENTERTYPE_ONH);
    const unsigned short* v = volume.Buffer();
    // Horizontal scans keep file order: column k is x, row i is y and B-scan b is z, so b = 2, i =
    // 1, k = 4 sits at 4 + 5 + 30 = 39.
    for (int b = 0; b < 4; ++b)
        for (int i = 0; i < 3; ++i)
            for (int k = 0; k < 5; ++k)
                ASSERT_EQ(v[k + 5 * i + 15 * b], FileSample(b, i, k)) << b << " " << i << " " << k;
}

TEST(CanonReader, VerticalScanIsReslicedAndIgnoresExtraBScans)
{
    TempDir dir;
    CanonScan s;
    s.vertical = true;
    s.written = 6; // two more than declared: must not overwrite good samples
    const std::string path = WriteCanonScan(dir, s);
    IOCT volume;
    ASSERT_EQ(volume.Open(path.c_str()), 0);
    // Vertical scans swap the B-scan and column axes: x takes the 4 declared B-scans and z the 5
    // columns. Voxel x then comes from ScanningHeight over count, and voxel z from ScanningWidth
    // over width.
    EXPECT_EQ(volume.size.x, 4);
    EXPECT_EQ(volume.size.y, 3);
    EXPECT_EQ(volume.size.z, 5);
    EXPECT_FLOAT_EQ(volume.voxelSize.x, 3.0f / 4);
    EXPECT_FLOAT_EQ(volume.voxelSize.z, 6.0f / 5);
    // The ITK image's region and spacing must agree with size and voxelSize after reslicing, not
    // only the IOCT fields.
    const auto region = volume.image->GetLargestPossibleRegion().GetSize();
    EXPECT_EQ(region[0], 4u);
    EXPECT_EQ(region[2], 5u);
    EXPECT_DOUBLE_EQ(volume.image->GetSpacing()[0], double(3.0f / 4));
    const unsigned short* v = volume.Buffer();
    // B-scan b becomes x, row i stays y and column k becomes z. With x of 4 and y of 3 a z step is
    // 12, so b = 1, i = 2, k = 3 reads index 1 + 8 + 36 = 45.
    for (int b = 0; b < 4; ++b)
        for (int i = 0; i < 3; ++i)
            for (int k = 0; k < 5; ++k)
                ASSERT_EQ(v[b + 4 * i + 12 * k], FileSample(b, i, k)) << b << " " << i << " " << k;
}

TEST(CanonReader, EyeAndFixationTexts)
{
    struct Case
    {
        const char* eye;
        const char* fixation;
        ILATERALITY laterality;
        ISCANCENTERTYPE center;
    };
    // Matching is letter-case sensitive: lower-case right and macula map to NA, as do texts
    // outside the known pairs.
    const Case cases[] = {{"Right", "Macula", ILATERALITY_OD, ISCANCENTERTYPE_MACULA},
                          {"Left", "Disc", ILATERALITY_OS, ISCANCENTERTYPE_ONH},
                          {"right", "macula", ILATERALITY_NA, ISCANCENTERTYPE_NA},
                          {"Both", "Wide", ILATERALITY_NA, ISCANCENTERTYPE_NA}};
    for (const Case& c : cases)
    {
        TempDir dir;
        CanonScan s;
        s.eye = c.eye;
        s.fixation = c.fixation;
        IOCT volume;
        ASSERT_EQ(volume.Open(WriteCanonScan(dir, s).c_str()), 0) << c.eye;
        EXPECT_EQ(volume.laterality, c.laterality) << c.eye;
        EXPECT_EQ(volume.centerType, c.center) << c.fixation;
    }
}

// A tomogram file that lacks any declared B-scan (empty, cut inside its
// stream or short of B-scans) is refused instead of opening with zeros; only
// the trailer of the last B-scan may be missing.
TEST(CanonReader, TomogramsLackingADeclaredBScanAreRefused)
{
    struct CutCase
    {
        const char* why;
        size_t keep; // bytes of the decompressed tomogram stream kept
        bool compressed;
        int status;
    };
    // Byte counts of the decompressed stream as WriteCanonScan lays it out; whole is 40 + 4 * 167
    // = 708.
    const size_t header = 40, bscan = 5 * 3, trailer = 152;
    const size_t whole = header + 4 * (bscan + trailer);
    // Keeping exactly whole - trailer = 556 bytes still opens. Keeping 555 cuts a sample of the
    // last B-scan and is refused.
    const CutCase cases[] = {
        {"an empty file", 0, false, -1},
        {"an empty stream", 0, true, -1},
        {"the header only", header, true, -1},
        {"two of four B-scans", header + 2 * (bscan + trailer), true, -1},
        {"the last B-scan cut", whole - trailer - 1, true, -1},
        {"the last trailer missing", whole - trailer, true, 0},
        {"the stream cut inside its compressed data", whole, false, -1},
        {"whole", whole, true, 0},
    };
    TempDir dir;
    for (const CutCase& c : cases)
    {
        SCOPED_TRACE(c.why);
        const std::string path = WriteCanonScan(dir, CanonScan());
        // Reads the freshly written file back through zlib in 4096-byte chunks to get its
        // decompressed stream; the f test keeps a failed gzopen from being read or closed.
        const std::vector<unsigned char> full = [&] {
            std::vector<unsigned char> bytes;
            gzFile f = gzopen(dir.Path("scan.Tomograms.dat").c_str(), "rb");
            unsigned char chunk[4096];
            for (int n; f && (n = gzread(f, chunk, sizeof(chunk))) > 0;)
                bytes.insert(bytes.end(), chunk, chunk + n);
            if (f)
                gzclose(f);
            return bytes;
        }();
        ASSERT_EQ(full.size(), whole);
        // Compressed cases rewrite the file as a valid gzip stream of the first keep bytes. The
        // others write an empty file, or half of the gzip bytes so the stream ends inside its
        // compressed data.
        if (c.compressed)
            WriteGzip(dir.Path("scan.Tomograms.dat"), std::string(full.begin(), full.begin() + long(c.keep)));
        else if (c.keep == 0)
            dir.WriteFile("scan.Tomograms.dat", std::string());
        else
        {
            // The gzip file itself cut short of its end.
            const std::vector<unsigned char> packed = dir.ReadFile("scan.Tomograms.dat");
            dir.WriteFile("scan.Tomograms.dat",
                          std::string(packed.begin(), packed.begin() + long(packed.size() / 2)));
        }
        IOCT volume;
        testing::internal::CaptureStderr();
        EXPECT_EQ(volume.Open(path.c_str()), c.status);
        const std::string err = testing::internal::GetCapturedStderr();
        // Each case opens into a fresh IOCT, so isLoaded must follow the status exactly.
        EXPECT_EQ(volume.isLoaded, c.status == 0);
        if (c.status != 0)
        {
            EXPECT_NE(err.find("scan.Tomograms.dat: the file holds "), std::string::npos) << err;
            EXPECT_FALSE(volume.image);
        }
        else
        {
            // 5 * 3 * 3 + 14 = 59 is the last voxel (B-scan 3, row 2, column 4), which must arrive
            // even when the last trailer is absent.
            EXPECT_EQ(volume.Buffer()[5 * 3 * 3 + 14], FileSample(3, 2, 4));
        }
    }
}

TEST(CanonReader, Refusals)
{
    TempDir dir;
    {
        // Letter case of the suffix counts.
        IOCT volume;
        const std::string path = dir.WriteFile("a.scanparameters.dat", std::string("x"));
        // Even when refusing on the suffix, the reader has already set the Canon manufacturer and
        // one byte per voxel.
        EXPECT_EQ(volume.Open(path.c_str()), -5);
        EXPECT_EQ(volume.manufacturer, IMANUFACTURER_CANON);
        EXPECT_EQ(volume.bytesPerVoxel, 1);
    }
    {
        IOCT volume;
        EXPECT_EQ(volume.Open(dir.Path("missing.ScanParameters.dat").c_str()), -1);
    }
    {
        CanonScan s;
        s.withParams = false;
        IOCT volume;
        EXPECT_EQ(volume.Open(WriteCanonScan(dir, s, "noparams").c_str()), -2);
        EXPECT_FALSE(volume.isLoaded);
    }
    {
        CanonScan s;
        s.withRaster = false; // voxel x and z of 0 over several samples
        IOCT volume;
        EXPECT_EQ(volume.Open(WriteCanonScan(dir, s, "noraster").c_str()), -2);
    }
    {
        CanonScan s;
        s.width = 70000;
        s.height = 70000;
        // 70000 x 70000 x 70000 is about 3.4e14 samples, each an unsigned short in the buffer.
        s.count = 70000; // far beyond memory: refused before any allocation
        s.written = 0;
        IOCT volume;
        EXPECT_EQ(volume.Open(WriteCanonScan(dir, s, "huge").c_str()), -2);
    }
    {
        // Not XML after the dropped byte.
        WriteGzip(dir.Path("bad.ScanParameters.dat"), "X<Params><BScanWidth>");
        IOCT volume;
        EXPECT_EQ(volume.Open(dir.Path("bad.ScanParameters.dat").c_str()), -1);
    }
    {
        // Parameters without their tomogram file.
        CanonScan s;
        const std::string path = WriteCanonScan(dir, s, "lonely");
        ASSERT_EQ(std::remove(dir.Path("lonely.Tomograms.dat").c_str()), 0);
        IOCT volume;
        EXPECT_EQ(volume.Open(path.c_str()), -1);
        // The parameters were read before the missing tomogram file was found, so this fresh
        // volume keeps their width.
        EXPECT_EQ(volume.size.x, 5);
    }
}

// Parameters of a large scan beside a tomogram file of a few bytes: refused at
// once, without allocating the declared volume (256 MB here).
TEST(CanonReader, TomogramFileTooSmallForItsParametersIsRefused)
{
    TempDir dir;
    CanonScan s;
    // 2048 x 1024 x 64 = 134217728 samples; written = 0 leaves only the 40-byte header in the
    // tomogram file.
    s.width = 2048;
    s.height = 1024;
    s.count = 64;
    s.written = 0;
    IOCT volume;
    testing::internal::CaptureStderr();
    EXPECT_EQ(volume.Open(WriteCanonScan(dir, s).c_str()), -1);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("scan.Tomograms.dat: the file cannot hold the 64 B-scans"), std::string::npos)
        << err;
    EXPECT_FALSE(volume.isLoaded);
    EXPECT_FALSE(volume.image);
}

TEST(CanonReader, WritesNoFileNextToTheParameters)
{
    TempDir dir;
    CanonScan s;
    const std::string path = WriteCanonScan(dir, s);
    // A user file of the name a temporary file would take stays untouched.
    dir.WriteFile("scan.ScanParameters.dat.xml", std::string("mine"));
    IOCT volume;
    ASSERT_EQ(volume.Open(path.c_str()), 0);
    EXPECT_EQ(dir.ReadFile("scan.ScanParameters.dat.xml"),
              std::vector<unsigned char>({'m', 'i', 'n', 'e'}));

    // A read-only folder reads as well.
    TempDir other;
    const std::string readOnlyPath = WriteCanonScan(other, s);
    // 0555 keeps the folder readable but stops file creation in it. The chmod at the end restores
    // write permission so TempDir can remove the folder.
    ASSERT_EQ(chmod(other.Folder().c_str(), 0555), 0);
    IOCT again;
    EXPECT_EQ(again.Open(readOnlyPath.c_str()), 0);
    // No file named after the parameter file with .xml appended appears.
    EXPECT_FALSE(Exists(readOnlyPath + ".xml"));
    chmod(other.Folder().c_str(), 0755);
}

// A failed read never leaves the geometry of the new scan beside the image of
// the old one: a loaded volume stays whole, an empty one stays empty.
TEST(CanonReader, MissingTomogramLeavesTheVolumeConsistent)
{
    TempDir dir;
    // good opens as 5 x 3 x 4, while lost declares 7 x 3 x 2, so any leaked geometry would show as
    // size.x 7 or size.z 2.
    const std::string good = WriteCanonScan(dir, CanonScan(), "good");
    CanonScan other;
    other.width = 7;
    other.count = 2;
    other.written = 2;
    const std::string lost = WriteCanonScan(dir, other, "lost");
    ASSERT_EQ(std::remove(dir.Path("lost.Tomograms.dat").c_str()), 0);

    IOCT volume;
    ASSERT_EQ(volume.Open(good.c_str()), 0);
    // Copies the loaded samples so they can be compared after the failed open.
    const std::vector<unsigned short> samples(volume.Buffer(), volume.Buffer() + 5 * 3 * 4);
    testing::internal::CaptureStderr();
    EXPECT_EQ(volume.Open(lost.c_str()), -1);
    testing::internal::GetCapturedStderr();
    EXPECT_TRUE(volume.isLoaded);
    EXPECT_EQ(volume.size.x, 5);
    EXPECT_EQ(volume.size.z, 4);
    EXPECT_FLOAT_EQ(volume.voxelSize.x, 6.0f / 5);
    ASSERT_TRUE(volume.image);
    EXPECT_EQ(volume.image->GetLargestPossibleRegion().GetSize()[0], 5u);
    EXPECT_EQ(std::vector<unsigned short>(volume.Buffer(), volume.Buffer() + samples.size()), samples);

    // A fresh volume failing the same way must stay without an image.
    IOCT empty;
    testing::internal::CaptureStderr();
    EXPECT_EQ(empty.Open(lost.c_str()), -1);
    testing::internal::GetCapturedStderr();
    EXPECT_FALSE(empty.isLoaded);
    EXPECT_FALSE(empty.image);
}
