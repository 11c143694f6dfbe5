// Truncated and hostile headers: a non-zero status, nothing loaded, no read
// outside the file or a buffer (the sanitizer build runs these too), and the
// members the failure rules name.

#include <functional>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "octlib/IOCT.h"
#include "tests/octlib/VendorTestUtil.h"
#include "tests/support/VendorFixtures.h"

using OCTLib::I3DPoint;
using OCTLib::IOCT;
using namespace lamivex_test;

namespace
{

// bytes is a generator, so each case builds its file only when it runs. status is the exact value
// Open must return.
struct HostileCase
{
    const char* name;
    std::function<std::vector<unsigned char>()> bytes;
    int status;
};

// Each case is written to a temporary file of the given extension and opened through IOCT::Open.
// The check then confirms that the status matches, that isLoaded stays false and, if a check is
// given, which members the failed open still set.
void RunCases(const char* extension, const std::vector<HostileCase>& cases,
              const std::function<void(const IOCT&)>& check = nullptr)
{
    for (const HostileCase& c : cases)
    {
        SCOPED_TRACE(c.name);
        ScopedFile file(TempPath(std::string("hostile") + extension));
        // ASSERT inside a void function returns from RunCases, so a failed write skips the
        // remaining cases.
        ASSERT_TRUE(WriteBytes(file.path, c.bytes()));
        IOCT oct;
        EXPECT_EQ(oct.Open(file.c_str()), c.status);
        EXPECT_FALSE(oct.isLoaded);
        if (check)
            check(oct);
    }
}

// Returns an empty vector if the file cannot be opened; otherwise it appends 4096-byte reads until
// fread returns 0.
std::vector<unsigned char> ReadAll(const std::string& path)
{
    std::vector<unsigned char> bytes;
    std::FILE* file = std::fopen(path.c_str(), "rb");
    if (file == nullptr)
        return bytes;
    unsigned char block[4096];
    size_t n;
    while ((n = std::fread(block, 1, sizeof(block), file)) > 0)
        bytes.insert(bytes.end(), block, block + n);
    std::fclose(file);
    return bytes;
}

// Layout: a 6-byte prefix, then a 37-byte marker block (9 bytes of text, 8 zero bytes, then x, y,
// bits fixed at 16 and z as 32-bit values, then 4 zero bytes), then dataBytes of zero samples. So
// the bits field sits at offset 6 + 25 and the samples start at 6 + 37.
std::vector<unsigned char> Topcon(int32_t x, int32_t y, int32_t z, int64_t dataBytes)
{
    ByteWriter w;
    w.Text("prefix");
    w.Text("@IMG_SCAN");
    w.Zeros(8);
    w.Int32(x);
    w.Int32(y);
    w.Int32(16);
    w.Int32(z);
    w.Zeros(4 + size_t(dataBytes));
    return w.bytes;
}

// Builds a tidy .vol file from a 4 x 3 x 2 layout, which change may alter, and then removes cut
// bytes from its end.
std::vector<unsigned char> Heidelberg(const std::function<void(HeidelbergLayout&)>& change,
                                      int64_t cut = 0)
{
    HeidelbergLayout layout;
    layout.sizeX = 4;
    layout.sizeY = 3;
    layout.sizeZ = 2;
    change(layout);
    std::vector<unsigned char> bytes = HeidelbergHeader(layout);
    // Negative sizes in hostile layouts count as 0 here, so the file size and the marker positions
    // stay computable.
    const int64_t bscanHeader = std::max(0, layout.bscanHeaderSize);
    // The body is 2048 header bytes, the SLO bytes and two B-scans, each with its header and 4 x 3
    // floats of 4 bytes. For example, a 16 x 12 SLO and a 256-byte B-scan header give 2048 + 192 +
    // 2 * (256 + 48) = 2848.
    const int64_t tidy = 2048 + int64_t(std::max(0, layout.sloWidth)) * std::max(0, layout.sloHeight) +
                         2 * (bscanHeader + 4 * 4 * 3);
    // The file never shrinks below the 2048-byte header, so a cut only ever shortens B-scan data.
    bytes.resize(size_t(std::max<int64_t>(2048, tidy - cut)), 0);
    // Each B-scan header starts with its marker.
    const int64_t slo = int64_t(std::max(0, layout.sloWidth)) * std::max(0, layout.sloHeight);
    const char marker[] = "HSF-BS-103";
    // A marker is written only where the B-scan header can hold its 10 bytes and the file reaches
    // that far.
    for (int64_t at = 2048 + slo; bscanHeader >= 10 && at + 10 <= int64_t(bytes.size());
         at += bscanHeader + 4 * 4 * 3)
        std::copy(marker, marker + 10, bytes.begin() + at);
    return bytes;
}

// The default frameBytes holds three frames, each 130 bytes plus 2 * 4 * 5 = 40 sample bytes, so 3
// * 170 = 510.
std::vector<unsigned char> Bioptigen(const std::function<void(std::vector<BioptigenField>&)>& change,
                                     int64_t frameBytes = 3 * (130 + 2 * 4 * 5))
{
    auto fields = BioptigenFields(4, 5, 3, 1.0, 1.0, 1.0, 0);
    change(fields);
    std::vector<unsigned char> bytes = BioptigenHeader(fields);
    bytes.resize(bytes.size() + size_t(frameBytes), 0);
    return bytes;
}

} // namespace

TEST(VendorHostile, TopconHeaders)
{
    // 2147483647 * 992 * 2147483647 voxels is far past 2^34. In the next case 65536 * 480 * 200 =
    // 6,291,456,000 voxels stays under 2^34, but the 12,582,912,000 bytes of 2-byte samples exceed
    // 2^32.
    const int32_t big = std::numeric_limits<int32_t>::max();
    // The bits field of a whole file of 3 x 480 x 2 samples.
    const auto topconBits = [](int32_t bits) {
        return [bits] {
            ByteWriter w;
            w.bytes = Topcon(3, 480, 2, 2 * 3 * 480 * 2);
            w.PutInt32(6 + 25, bits);
            return w.bytes;
        };
    };
    // Every case in this format expects -2, the empty file included. The .vol and .oct cases below
    // instead expect -1 when the header itself cannot be read.
    RunCases(".fds", {
        {"empty file", [] { return std::vector<unsigned char>(); }, -2},
        {"no marker", [] { return std::vector<unsigned char>(500, 'A'); }, -2},
        {"marker at the very end", [] {
             ByteWriter w;
             w.Zeros(50);
             w.Text("@IMG_SCAN");
             return w.bytes;
         }, -2},
        {"marker with 36 of its 37 bytes", [] {
             // The marker block is cut at 36 of its 37 bytes, so the last field lies past the end
             // of the file.
             auto b = Topcon(1, 480, 1, 0);
             b.resize(6 + 36);
             return b;
         }, -2},
        {"last sample cut", [] { return Topcon(3, 480, 2, 2 * 3 * 480 * 2 - 1); }, -2},
        {"negative size x", [] { return Topcon(-3, 480, 2, 100); }, -2},
        {"zero frames", [] { return Topcon(3, 480, 0, 100); }, -2},
        {"voxel count beyond 2^34", [&] { return Topcon(big, 992, big, 100); }, -2},
        {"byte count beyond 2^32, within 2^34 voxels", [] { return Topcon(65536, 480, 200, 100); }, -2},
        {"0 bits per sample", topconBits(0), -2},
        {"7 bits per sample", topconBits(7), -2},
        {"24 bits per sample", topconBits(24), -2},
        {"2040 bits per sample", topconBits(2040), -2},
        {"524288 bits per sample", topconBits(524288), -2},
        {"negative bits per sample", topconBits(-16), -2},
    });
}

TEST(VendorHostile, HeidelbergHeaders)
{
    const int32_t big = std::numeric_limits<int32_t>::max();
    // Header bytes missing from the file give -1; a complete header that describes an impossible
    // or mismatched scan gives -2.
    RunCases(".vol", {
        {"empty file", [] { return std::vector<unsigned char>(); }, -1},
        {"header one byte short", [] {
             // One byte short of the fixed 2048-byte header.
             auto b = Heidelberg([](HeidelbergLayout&) {});
             b.resize(2047);
             return b;
         }, -1},
        {"last B-scan one byte short", [] { return Heidelberg([](HeidelbergLayout&) {}, 1); }, -2},
        {"negative size x", [] { return Heidelberg([](HeidelbergLayout& l) { l.sizeX = -4; }); }, -2},
        {"zero B-scans", [] { return Heidelberg([](HeidelbergLayout& l) { l.sizeZ = 0; }); }, -2},
        {"sizes beyond 2^34 voxels", [&] {
             // big * big * 2 voxels is far beyond 2^34.
             return Heidelberg([&](HeidelbergLayout& l) { l.sizeX = big; l.sizeY = big; });
         }, -2},
        {"sizes whose bytes overflow 32 bits", [] {
             // 65536 * 32768 = 2^31 samples per B-scan; at 4 bytes per float that is 2^33 bytes
             // for each B-scan.
             return Heidelberg([](HeidelbergLayout& l) { l.sizeX = 1 << 16; l.sizeY = 1 << 15; });
         }, -2},
        {"negative SLO width", [] { return Heidelberg([](HeidelbergLayout& l) { l.sloWidth = -16; }); }, -2},
        {"huge SLO image", [&] {
             // The header is built directly and padded to 4096 bytes, because a big * big SLO
             // could never be written out. The file is therefore far shorter than the header
             // claims.
             HeidelbergLayout l;
             l.sizeX = 4;
             l.sizeY = 3;
             l.sizeZ = 2;
             l.sloWidth = big;
             l.sloHeight = big;
             auto b = HeidelbergHeader(l);
             b.resize(4096, 0);
             return b;
         }, -2},
        {"huge B-scan header", [&] {
             // Same padding for a B-scan header size of big.
             HeidelbergLayout l;
             l.sizeX = 4;
             l.sizeY = 3;
             l.sizeZ = 2;
             l.bscanHeaderSize = big;
             auto b = HeidelbergHeader(l);
             b.resize(4096, 0);
             return b;
         }, -2},
        {"voxel not a number", [] {
             return Heidelberg([](HeidelbergLayout& l) { l.voxelX = std::nan(""); });
         }, -2},
        {"voxel beyond float range", [] {
             return Heidelberg([](HeidelbergLayout& l) { l.voxelY = 1e300; });
         }, -2},
        {"negative voxel", [] { return Heidelberg([](HeidelbergLayout& l) { l.voxelX = -0.01; }); }, -2},
        {"B-scan distance 0 with two B-scans", [] {
             // A zero B-scan distance is refused here with two B-scans; a variant in
             // VendorReaderTest accepts it for a single B-scan.
             return Heidelberg([](HeidelbergLayout& l) { l.voxelZ = 0.0; });
         }, -2},
        // A foreign or shifted file is never read as a scan.
        {"no file magic", [] {
             auto b = Heidelberg([](HeidelbergLayout&) {});
             // Byte 4 lies inside the file magic of the header, so only the magic differs from a
             // tidy file.
             b[4] = 'X';
             return b;
         }, -2},
        {"second B-scan without its marker", [] {
             auto b = Heidelberg([](HeidelbergLayout&) {});
             // With the layout's default 16 x 12 SLO and 256-byte B-scan header, this offset is 3
             // bytes into the second B-scan's marker.
             b[2048 + 16 * 12 + 256 + 48 + 3] = 'X';
             return b;
         }, -2},
        {"two bytes inserted after the header", [] {
             auto b = Heidelberg([](HeidelbergLayout&) {});
             // Inserting 2 bytes moves every marker off its computed position, so the reader must
             // refuse the file rather than read shifted data.
             b.insert(b.begin() + 2048, 2, 0x11);
             return b;
         }, -2},
        {"B-scan header too small for its marker", [] {
             // 6 bytes cannot hold the marker, so the builder writes none.
             return Heidelberg([](HeidelbergLayout& l) { l.bscanHeaderSize = 6; });
         }, -2},
        {"no B-scan header", [] {
             return Heidelberg([](HeidelbergLayout& l) { l.bscanHeaderSize = 0; });
         }, -2},
        {"negative B-scan header size", [] {
             return Heidelberg([](HeidelbergLayout& l) { l.bscanHeaderSize = -1; });
         }, -2},
    }, [](const IOCT& oct) {
        EXPECT_EQ(oct.manufacturer, IMANUFACTURER_HEIDELBERG);
        EXPECT_EQ(oct.centerType, ISCANCENTERTYPE_NA);
    });
}

TEST(VendorHostile, BioptigenHeaders)
{
    const int32_t big = std::numeric_limits<int32_t>::max();
    // Truncates a fixture with no frame data to its first keep bytes.
    auto cut = [](int64_t keep) {
        return [keep] {
            auto b = Bioptigen([](std::vector<BioptigenField>&) {}, 0);
            b.resize(size_t(keep));
            return b;
        };
    };
    // Overwrites one 32-bit header value of an otherwise tidy file at the given offset.
    auto patched = [](size_t offset, int32_t value) {
        return [offset, value] {
            auto b = Bioptigen([](std::vector<BioptigenField>&) {});
            ByteWriter w;
            w.bytes = b;
            w.PutInt32(offset, value);
            return w.bytes;
        };
    };
    // A length pointing past the end of the file gives -1, like a short read; a negative length or
    // a bad frame position gives -2.
    RunCases(".oct", {
        {"empty file", [] { return std::vector<unsigned char>(); }, -1},
        {"six bytes", cut(6), -1},
        {"cut inside the fields", cut(100), -1},
        {"negative skip length", patched(6, -5), -2},
        {"skip length beyond the file", patched(6, big), -1},
        {"frames before the file start", patched(15, -100), -2},
        {"frames beyond the file", patched(15, big), -2},
        {"negative key length", patched(19, -1), -2},
        {"key length beyond the file", patched(19, big), -1},
        {"negative data length", patched(19 + 4 + 6, -4), -2},
        {"data length beyond the file", patched(19 + 4 + 6, big - 1), -1},
        {"last frame one byte short", [] {
             // 3 * (130 + 40) - 1 = 509 bytes, one byte short of the last frame.
             return Bioptigen([](std::vector<BioptigenField>&) {}, 3 * (130 + 40) - 1);
         }, -2},
        {"negative size", [] {
             return Bioptigen([](std::vector<BioptigenField>& f) { f[1] = IntField("LINES", -4); });
         }, -2},
        {"zero frames", [] {
             return Bioptigen([](std::vector<BioptigenField>& f) { f[0] = IntField("FRAMES", 0); });
         }, -2},
        {"sizes beyond 2^34 voxels", [&] {
             return Bioptigen([&](std::vector<BioptigenField>& f) {
                 f[0] = IntField("FRAMES", big);
                 f[1] = IntField("LINES", big);
             });
         }, -2},
        {"second image promised but missing", [] {
             // The flag promises a second image in each frame, but the frame bytes are sized
             // without one.
             return Bioptigen([](std::vector<BioptigenField>& f) { f[20] = IntField("SECOND", 1); });
         }, -2},
        {"voxel depth not a number", [] {
             return Bioptigen([](std::vector<BioptigenField>& f) { f[12] = DoubleField("DEPTH", std::nan("")); });
         }, -2},
        {"0 bytes per voxel", [] {
             return Bioptigen([](std::vector<BioptigenField>& f) { f[3] = IntField("BYTES", 0); });
         }, -2},
        {"3 bytes per voxel", [] {
             return Bioptigen([](std::vector<BioptigenField>& f) { f[3] = IntField("BYTES", 3); });
         }, -2},
        {"255 bytes per voxel", [] {
             return Bioptigen([](std::vector<BioptigenField>& f) { f[3] = IntField("BYTES", 255); });
         }, -2},
        {"65536 bytes per voxel", [] {
             return Bioptigen([](std::vector<BioptigenField>& f) { f[3] = IntField("BYTES", 65536); });
         }, -2},
        {"voxel width beyond float range", [] {
             return Bioptigen([](std::vector<BioptigenField>& f) { f[14] = DoubleField("WIDTH", 1e300); });
         }, -2},
    }, [](const IOCT& oct) {
        EXPECT_EQ(oct.manufacturer, IMANUFACTURER_BIOPTIGEN);
        EXPECT_EQ(oct.laterality, ILATERALITY_NA);
    });
}

// The header the fixtures write opens; the cases above differ from it in one field.
TEST(VendorHostile, UnchangedFixturesOpen)
{
    // The tidy output of each builder must open with status 0, so the hostile cases fail only
    // through the field they change.
    ScopedFile heidelberg(TempPath("tidy.vol"));
    ASSERT_TRUE(WriteBytes(heidelberg.path, Heidelberg([](HeidelbergLayout&) {})));
    ScopedFile bioptigen(TempPath("tidy.oct"));
    ASSERT_TRUE(WriteBytes(bioptigen.path, Bioptigen([](std::vector<BioptigenField>&) {})));
    ScopedFile topcon(TempPath("tidy.fds"));
    ASSERT_TRUE(WriteBytes(topcon.path, Topcon(3, 480, 2, 2 * 3 * 480 * 2)));
    for (const ScopedFile* file : {&heidelberg, &bioptigen, &topcon})
    {
        IOCT oct;
        EXPECT_EQ(oct.Open(file->c_str()), 0) << file->path;
        EXPECT_TRUE(oct.isLoaded);
    }
    // The offsets patched above: the skip length, h and the first key length.
    const auto bytes = ReadAll(bioptigen.path);
    // The size check comes before reading bytes up to index 28.
    ASSERT_GT(bytes.size(), 40u);
    EXPECT_EQ(bytes[6], 5);
    // The first key text starts at 19 + 4, after the 4-byte key length, which is why the
    // data-length case patches offset 19 + 4 + 6.
    EXPECT_EQ(std::string(bytes.begin() + 23, bytes.begin() + 29), "FRAMES");
}

TEST(VendorHostile, MissingFilesLeaveTheMembersTheRulesName)
{
    // The path is never created, so each Open method fails at the file read.
    const std::string missing = TempPath("no-such-file");
    {
        IOCT oct;
        // The Open method sets manufacturer, laterality and centerType before opening the file, so
        // they survive the -1.
        EXPECT_EQ(oct.OpenTopcon(missing.c_str()), -1);
        EXPECT_EQ(oct.manufacturer, IMANUFACTURER_TOPCON);
        EXPECT_EQ(oct.laterality, ILATERALITY_NA);
        EXPECT_EQ(oct.centerType, ISCANCENTERTYPE_NA);
        EXPECT_FALSE(oct.isLoaded);
    }
    {
        IOCT oct;
        EXPECT_EQ(oct.OpenHeidelberg(missing.c_str()), -1);
        EXPECT_EQ(oct.manufacturer, IMANUFACTURER_HEIDELBERG);
        EXPECT_EQ(oct.centerType, ISCANCENTERTYPE_NA);
        EXPECT_FALSE(oct.isLoaded);
    }
    {
        IOCT oct;
        EXPECT_EQ(oct.OpenBioptigen(missing.c_str()), -1);
        EXPECT_EQ(oct.manufacturer, IMANUFACTURER_BIOPTIGEN);
        // This Open method sets bytesPerVoxel to 2 before its read fails.
        EXPECT_EQ(oct.bytesPerVoxel, 2);
        EXPECT_EQ(oct.laterality, ILATERALITY_NA);
        EXPECT_FALSE(oct.isLoaded);
    }
}

// A failed read keeps isLoaded (and the earlier members) of a filled volume.
TEST(VendorHostile, FailedReadDoesNotResetLoaded)
{
    ScopedFile good(TempPath("good.fds"));
    TopconLayout layout;
    layout.sizeX = 3;
    layout.sizeY = 480;
    layout.sizeZ = 2;
    // Samples are x + y + z cast to 16 bits; only the size and the status matter here.
    ASSERT_TRUE(WriteTopconFile(good.path, layout, [](int x, int y, int z) { return uint16_t(x + y + z); }));
    ScopedFile bad(TempPath("bad.fds"));
    // 64 'Z' bytes contain no marker, so the open is refused with -2.
    ASSERT_TRUE(WriteBytes(bad.path, std::vector<unsigned char>(64, 'Z')));
    IOCT oct;
    ASSERT_EQ(oct.Open(good.c_str()), 0);
    EXPECT_EQ(oct.Open(bad.c_str()), -2);
    // The refused open left isLoaded and the size from the earlier successful load unchanged.
    EXPECT_TRUE(oct.isLoaded);
    EXPECT_EQ(oct.size, (I3DPoint{3, 480, 2}));
}

TEST(VendorHostile, FilesShorterThanTheirSizeClaimGiveReadErrors)
{
    ScopedFile file(TempPath("short.img"));
    // 1000 bytes is far less than the sizes passed below, so each read runs short and gives -1.
    ASSERT_TRUE(WriteBytes(file.path, std::vector<unsigned char>(1000, 7)));
    IOCT zeiss;
    EXPECT_EQ(zeiss.OpenZeiss(file.c_str(), 5242880), -1);
    EXPECT_FALSE(zeiss.isLoaded);
    IOCT optovue;
    EXPECT_EQ(optovue.OpenOptovue(file.c_str(), 139207680), -1);
    EXPECT_FALSE(optovue.isLoaded);
}

TEST(VendorHostile, TopconFileLargerThanItsBufferIsRefusedUnread)
{
    ScopedFile file(TempPath("huge.fds"));
    // A sparse file reaches 384000001 bytes without using that much disk space. Open refuses it
    // with -2 but still sets manufacturer.
    ASSERT_TRUE(WriteSparseFile(file.path, 384000001));
    IOCT oct;
    EXPECT_EQ(oct.Open(file.c_str()), -2);
    EXPECT_FALSE(oct.isLoaded);
    EXPECT_EQ(oct.manufacturer, IMANUFACTURER_TOPCON);
}
