/*
 * Parses Topcon, Heidelberg and Bioptigen headers into a VendorScanLayout, and reads Topcon,
 * Heidelberg, Bioptigen, Zeiss and Optovue samples into a 16-bit buffer of size.x × size.y ×
 * size.z samples, one B-scan at a time. The layout a parser fills is what VendorSamplesFit checks
 * against the file size and what the sample readers walk. Topcon works on a file already in
 * memory; the other readers go through a BinaryFileReader. Parsers return 0, -1 where a read
 * fails, or -2 for unsupported values. Readers return a SampleRead, which PrintSampleReadError
 * turns into a message and a code.
 */
#include "octlib/VendorFiles.h"

#include <algorithm>
#include <cstring>
#include <iostream>
#include <memory>
#include <new>
#include <string.h>

#include "octlib/VendorFormats.h"
#include "octlib/GeometryCheck.h"

namespace OCTLib
{

namespace
{

constexpr char kTopconMarker[] = "@IMG_SCAN";
constexpr size_t kTopconMarkerLength = sizeof(kTopconMarker) - 1;
// The Bioptigen header holds this many key and value fields after its skipped block;
// ParseBioptigenHeader keeps only some of them by index.
constexpr int kBioptigenFields = 22;
constexpr int64_t kBioptigenFrameHeader = 130;
constexpr int64_t kBioptigenSecondImageHeader = 22;
// Rows per read call: whole rows, about 1 MiB.
constexpr int64_t kChunkBytes = int64_t(1) << 20;

// Only these four depths have a known voxel height; any other gives 0, which ParseTopconHeader
// rejects with -2.
float TopconVoxelY(int sizeY)
{
    switch (sizeY)
    {
    case 480:
    case 650:
        return 0.0035f;
    case 885:
    case 992:
        return 0.0026f;
    default:
        return 0.0f;
    }
}

// The field is four bytes with no terminator of its own, so it is copied into a zeroed five-byte
// buffer. "OD" matches only when the two bytes after it are zero.
ILATERALITY HeidelbergEye(const unsigned char* field)
{
    char eye[5] = {};
    std::memcpy(eye, field, 4);
    if (std::strcmp(eye, "OD") == 0)
        return ILATERALITY_OD;
    if (std::strcmp(eye, "OS") == 0)
        return ILATERALITY_OS;
    return ILATERALITY_NA;
}

const char kHeidelbergMagic[] = "HSF-OCT-";
const char kHeidelbergBscanMarker[] = "HSF-BS-";

// Both sizes are widened before multiplying, so the product is formed in size_t rather than int.
size_t BscanSamples(const I3DPoint& size)
{
    return size_t(size.x) * size_t(size.y);
}

} // namespace

// A foreign result prints the unsupported message and gives -2; noMemory and shortRead give
// whatever their printers return.
int PrintSampleReadError(SampleRead result, const char* path, const BinaryFileReader& reader)
{
    if (result == SampleRead::foreign)
    {
        PrintUnsupported();
        return -2;
    }
    return result == SampleRead::noMemory ? PrintOutOfMemory() : PrintReadError(path, reader);
}

bool VendorSamplesFit(const VendorScanLayout& layout, int64_t fileSize)
{
    const I3DPoint& size = layout.size;
    // Empty sizes and negative header, trailer or sample widths are rejected before any
    // arithmetic, so the products below are of positive numbers.
    if (size.x < 1 || size.y < 1 || size.z < 1 || layout.bscanHeader < 0 ||
        layout.bscanTrailer < 0 || layout.sampleBytes < 1)
        return false;
    int64_t samples = 0;
    int64_t record = 0;
    // samples ends up as one B-scan's samples plus its header, and record adds the trailer. For
    // example, 512 × 496 × 4 + 256 + 0 gives 1,016,064 bytes for both.
    if (__builtin_mul_overflow(int64_t(size.x) * int64_t(size.y), int64_t(layout.sampleBytes),
                               &samples) ||
        __builtin_add_overflow(samples, layout.bscanHeader, &samples) ||
        __builtin_add_overflow(samples, layout.bscanTrailer, &record))
        return false;
    // The last B-scan is passed as samples, without a trailer; ReadBioptigenSamples likewise skips
    // no trailer after its last frame.
    return LayoutFits(layout.dataOffset, int64_t(size.z) - 1, record, samples, fileSize);
}

// Reports how many whole records fit after dataOffset, capped at size.z. For example, 1,000,000
// bytes after the offset with 300,000-byte records reports 3. It reports 0 when the record size
// overflows or is not positive, or when the file ends at or before dataOffset.
void PrintHeidelbergShort(const VendorScanLayout& layout, int64_t fileSize)
{
    const I3DPoint& size = layout.size;
    // One record: the B-scan header, then size.y rows of size.x floats.
    int64_t record = 0;
    const bool fits =
        !__builtin_mul_overflow(int64_t(size.x) * int64_t(size.y), int64_t(layout.sampleBytes),
                                &record) &&
        !__builtin_add_overflow(record, layout.bscanHeader, &record);
    int64_t whole = 0;
    if (fits && record > 0 && fileSize > layout.dataOffset)
        whole = std::min<int64_t>((fileSize - layout.dataOffset) / record, size.z);
    std::cout << "Error: Unsupported OCT: the file ends after " << whole << " of " << size.z
              << " B-scans" << std::endl;
}

// Finds the marker in the in-memory file and reads the dimensions at fixed offsets after it. It
// returns -2 when the marker or its header is missing, the bit depth is unsupported, or the depth
// has no known voxel height. fieldsRead tells the caller whether the layout was filled, even when
// the result is -2.
int ParseTopconHeader(const unsigned char* file, int64_t length, VendorScanLayout& layout,
                      bool& fieldsRead)
{
    fieldsRead = false;
    // The marker must start below length - 9 and carry its 37 header bytes.
    const void* found = length > int64_t(kTopconMarkerLength)
                            ? memmem(file, size_t(length - 1), kTopconMarker, kTopconMarkerLength)
                            : nullptr;
    if (found == nullptr)
        return -2;
    const unsigned char* marker = static_cast<const unsigned char*>(found);
    const int64_t offset = marker - file;
    if (!LayoutFits(offset, 0, 0, kTopconHeaderLength, length))
        return -2;

    fieldsRead = true;
    layout.size = I3DPoint{LoadInt32LE(marker + 17), LoadInt32LE(marker + 21), LoadInt32LE(marker + 29)};
    // Integer division: 16 bits give 2 and 8 bits give 1.
    layout.bytesPerVoxel = LoadInt32LE(marker + 25) / 8;
    // x and z share the fixed 6.0 spread over their count, so 512 A-scans give 0.01171875. A zero
    // count leaves 0 instead of dividing by zero.
    layout.voxelSize.x = layout.size.x > 0 ? 6.0f / float(layout.size.x) : 0.0f;
    layout.voxelSize.z = layout.size.z > 0 ? 6.0f / float(layout.size.z) : 0.0f;
    layout.voxelSize.y = TopconVoxelY(layout.size.y);
    layout.laterality = ILATERALITY_NA;
    layout.dataOffset = offset + kTopconHeaderLength;
    layout.bscanHeader = 0;
    layout.bscanTrailer = 0;
    layout.sampleBytes = 2;
    // The samples are 16-bit whatever the header says; it may say 8 or 16 bits.
    if (layout.bytesPerVoxel != 1 && layout.bytesPerVoxel != 2)
        return -2;
    return layout.voxelSize.y == 0.0f ? -2 : 0;
}

// Decodes big-endian 16-bit samples in file order with no bounds check, so size.x · size.y ·
// size.z · 2 bytes must lie after dataOffset.
void ReadTopconSamples(const unsigned char* file, const VendorScanLayout& layout, uint16_t* out)
{
    const unsigned char* in = file + layout.dataOffset;
    const size_t count = BscanSamples(layout.size) * size_t(layout.size.z);
    for (size_t i = 0; i < count; ++i)
        out[i] = LoadUInt16BE(in + 2 * i);
}

// The fields are loaded before the magic is checked, so layout is filled even on -2. dataOffset
// skips the fixed header and a sloWidth × sloHeight block at one byte per pixel: for example, 768
// × 768 adds 589,824 bytes. Because bscanHeader is clamped at 0 and then must hold the B-scan
// marker, a B-scan header is never shorter than the marker.
int ParseHeidelbergHeader(const unsigned char* header, VendorScanLayout& layout)
{
    layout.laterality = HeidelbergEye(header + 84);
    layout.bytesPerVoxel = 2;
    layout.size = I3DPoint{LoadInt32LE(header + 12), LoadInt32LE(header + 20), LoadInt32LE(header + 16)};
    layout.voxelSize = I3DPointf{NarrowToFloat(LoadDoubleLE(header + 24)),
                                 NarrowToFloat(LoadDoubleLE(header + 40)),
                                 NarrowToFloat(LoadDoubleLE(header + 32))};
    const int32_t sloWidth = LoadInt32LE(header + 48);
    const int32_t sloHeight = LoadInt32LE(header + 52);
    layout.dataOffset = kHeidelbergHeaderSize + int64_t(sloWidth) * int64_t(sloHeight);
    layout.bscanHeader = std::max<int32_t>(0, LoadInt32LE(header + 100));
    layout.bscanTrailer = 0;
    layout.sampleBytes = 4;
    if (std::memcmp(header, kHeidelbergMagic, sizeof(kHeidelbergMagic) - 1) != 0 ||
        layout.bscanHeader < int64_t(sizeof(kHeidelbergBscanMarker) - 1))
        return -2;
    return sloWidth < 0 || sloHeight < 0 ? -2 : 0;
}

// The file's first B-scan is the volume's last.
SampleRead ReadHeidelbergSamples(BinaryFileReader& reader, const VendorScanLayout& layout,
                                 uint16_t* out)
{
    // Each B-scan's marker is read and checked, the rest of its header is skipped, and its rows
    // are read in chunks of whole rows, with the 4-byte samples converted into 16-bit ones.
    const I3DPoint& size = layout.size;
    const int64_t rowBytes = 4 * int64_t(size.x);
    // For example, size.x 512 gives 2048-byte rows and so 512 rows per chunk. A row longer than 1
    // MiB still gets one row per chunk.
    const int64_t rowsPerChunk = std::max<int64_t>(1, kChunkBytes / rowBytes);
    std::unique_ptr<unsigned char[]> chunk(
        new (std::nothrow) unsigned char[size_t(std::min<int64_t>(size.y, rowsPerChunk) * rowBytes)]);
    if (!chunk)
        return SampleRead::noMemory;
    if (!reader.Seek(layout.dataOffset))
        return SampleRead::shortRead;
    constexpr size_t kMarker = sizeof(kHeidelbergBscanMarker) - 1;
    for (int k = 0; k < size.z; ++k)
    {
        unsigned char marker[kMarker];
        // ParseHeidelbergHeader rejects a bscanHeader shorter than the marker, so this skip is
        // never negative.
        if (!reader.Read(marker, kMarker) || !reader.Skip(layout.bscanHeader - int64_t(kMarker)))
            return SampleRead::shortRead;
        if (std::memcmp(marker, kHeidelbergBscanMarker, kMarker) != 0)
            return SampleRead::foreign;
        // The k-th B-scan in the file fills slot size.z − 1 − k: with 49 B-scans, the first one
        // read goes to slot 48.
        uint16_t* bscan = out + BscanSamples(size) * size_t(size.z - 1 - k);
        for (int64_t y = 0; y < size.y; y += rowsPerChunk)
        {
            const int64_t rows = std::min<int64_t>(rowsPerChunk, size.y - y);
            if (!reader.Read(chunk.get(), size_t(rows * rowBytes)))
                return SampleRead::shortRead;
            ConvertHeidelbergSamples(chunk.get(), size_t(rows * size.x), bscan + y * size.x);
        }
    }
    return SampleRead::done;
}

// Skips 6 bytes and a length-prefixed block, then reads the int that sets dataOffset. It then
// walks the fields, each a length-prefixed key and a length-prefixed value read as int32 when 4
// bytes long, as a double when 8, and skipped otherwise. Negative lengths and a bytesPerVoxel
// other than 1 or 2 give -2; failed reads give -1.
int ParseBioptigenHeader(BinaryFileReader& reader, VendorScanLayout& layout)
{
    int32_t skipped = 0;
    int32_t intValue = 0;
    if (!reader.Seek(0) || !reader.Skip(6) || !reader.ReadInt32(skipped))
        return -1;
    if (skipped < 0)
        return -2;
    if (!reader.Skip(skipped) || !reader.ReadInt32(intValue))
        return -1;
    layout.dataOffset = int64_t(intValue) + 25;

    I3DPoint size;
    I3DPointf voxelSize;
    int32_t secondImage = 0;
    for (int k = 0; k < kBioptigenFields; ++k)
    {
        double doubleValue = 0.0;
        int32_t keyLength = 0;
        int32_t dataLength = 0;
        if (!reader.ReadInt32(keyLength))
            return -1;
        if (keyLength < 0)
            return -2;
        if (!reader.Skip(keyLength) || !reader.ReadInt32(dataLength))
            return -1;
        if (dataLength < 0)
            return -2;
        bool ok = true;
        if (dataLength == 4)
            ok = reader.ReadInt32(intValue);
        else if (dataLength == 8)
            ok = reader.ReadDouble(doubleValue);
        else
            ok = reader.Skip(dataLength);
        if (!ok)
            return -1;

        switch (k)
        {
        case 0: size.z = intValue; break;
        case 1: size.x = intValue; break;
        case 2: size.y = intValue; break;
        case 3: layout.bytesPerVoxel = intValue; break;
        // Field 12 is divided by size.y, which field 2 has already set because the fields are read
        // in order. For example, 2.0 over 1024 gives about 0.00195.
        case 12: voxelSize.y = size.y != 0 ? NarrowToFloat(doubleValue) / float(size.y) : 0.0f; break;
        case 14: voxelSize.x = size.x != 0 ? NarrowToFloat(doubleValue) / float(size.x) : 0.0f; break;
        case 15: voxelSize.z = size.z != 0 ? NarrowToFloat(doubleValue) / float(size.z) : 0.0f; break;
        case 20: secondImage = intValue; break;
        default: break;
        }
    }
    layout.size = size;
    layout.voxelSize = voxelSize;
    layout.laterality = ILATERALITY_NA;
    layout.bscanHeader = kBioptigenFrameHeader;
    // With a second image, each frame is followed by 22 bytes and 2 bytes per sample: a 1000 ×
    // 1024 frame is followed by 2,048,022 bytes.
    layout.bscanTrailer =
        secondImage == 1 ? kBioptigenSecondImageHeader + 2 * int64_t(size.x) * int64_t(size.y) : 0;
    layout.sampleBytes = 2;
    return layout.bytesPerVoxel == 1 || layout.bytesPerVoxel == 2 ? 0 : -2;
}

// A frame holds A-scans of size.y contiguous samples.
SampleRead ReadBioptigenSamples(BinaryFileReader& reader, const VendorScanLayout& layout,
                                uint16_t* out)
{
    // Skips each frame's header, reads its samples, puts them in host byte order and transposes
    // the A-scans into out. Trailers are skipped only between frames.
    const I3DPoint& size = layout.size;
    const size_t bscanSamples = BscanSamples(size);
    std::unique_ptr<uint16_t[]> frame(new (std::nothrow) uint16_t[bscanSamples]);
    if (!frame)
        return SampleRead::noMemory;
    if (!reader.Seek(layout.dataOffset))
        return SampleRead::shortRead;
    for (int z = 0; z < size.z; ++z, out += bscanSamples)
    {
        if (!reader.Skip(layout.bscanHeader) || !reader.Read(frame.get(), 2 * bscanSamples))
            return SampleRead::shortRead;
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
        for (size_t i = 0; i < bscanSamples; ++i)
            frame[i] = uint16_t(frame[i] << 8 | frame[i] >> 8);
#endif
        TransposeAscans(frame.get(), size.x, size.y, false, out);
        // No trailer is skipped after the last frame, so a file that ends right after that frame's
        // samples still reads in full.
        if (z + 1 < size.z && !reader.Skip(layout.bscanTrailer))
            return SampleRead::shortRead;
    }
    return SampleRead::done;
}

// Both the depth and the A-scan axis are reversed, so a B-scan is the
// volume's B-scan read backwards.
SampleRead ReadZeissSamples(BinaryFileReader& reader, const I3DPoint& size, uint16_t* out)
{
    // Reads from the reader's current position, one byte per sample. Each B-scan is copied out
    // backwards, so its last byte in the file becomes sample 0, widened to 16 bits.
    const size_t bscanSamples = BscanSamples(size);
    std::unique_ptr<unsigned char[]> bscan(new (std::nothrow) unsigned char[bscanSamples]);
    if (!bscan)
        return SampleRead::noMemory;
    for (int z = 0; z < size.z; ++z, out += bscanSamples)
    {
        if (!reader.Read(bscan.get(), bscanSamples))
            return SampleRead::shortRead;
        const unsigned char* in = bscan.get() + bscanSamples;
        for (size_t i = 0; i < bscanSamples; ++i)
            out[i] = *--in;
    }
    return SampleRead::done;
}

// A-scans in order, each from the deepest sample up.
SampleRead ReadOptovueSamples(BinaryFileReader& reader, const I3DPoint& size, uint16_t* out)
{
    // The file holds 4 bytes per sample. Both buffers are allocated before the check, so either
    // failing gives noMemory, and unique_ptr frees the other.
    const size_t bscanSamples = BscanSamples(size);
    std::unique_ptr<unsigned char[]> bscan(new (std::nothrow) unsigned char[4 * bscanSamples]);
    std::unique_ptr<uint16_t[]> converted(new (std::nothrow) uint16_t[bscanSamples]);
    if (!bscan || !converted)
        return SampleRead::noMemory;
    for (int z = 0; z < size.z; ++z, out += bscanSamples)
    {
        if (!reader.Read(bscan.get(), 4 * bscanSamples))
            return SampleRead::shortRead;
        ConvertOptovueSamples(bscan.get(), bscanSamples, converted.get());
        // The true flag makes the transpose take each A-scan from its deepest sample up.
        TransposeAscans(converted.get(), size.x, size.y, true, out);
    }
    return SampleRead::done;
}

} // namespace OCTLib
