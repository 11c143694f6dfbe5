#include <algorithm>
#include <cstring>
#include <memory>
#include <new>

#include "octlib/BinaryFileReader.h"
#include "octlib/IOCT.h"
#include "octlib/VendorFormats.h"
#include "octlib/VolumeGeometry.h"

namespace OCTLib
{

namespace
{

constexpr int64_t kTopconBufferSize = 384000000;
constexpr char kTopconMarker[] = "@IMG_SCAN";
constexpr size_t kTopconMarkerLength = sizeof(kTopconMarker) - 1;
constexpr int64_t kTopconHeaderLength = 37;

// The whole-file buffer, made on the first Topcon read and kept for the
// process (one Topcon read at a time).
unsigned char* TopconBuffer()
{
    static std::unique_ptr<unsigned char[]> buffer;
    if (!buffer)
        buffer.reset(new (std::nothrow) unsigned char[kTopconBufferSize]);
    return buffer.get();
}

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

} // namespace

// The file is read whole; the scan follows the first "@IMG_SCAN" marker:
// sizes and bits at fixed offsets, then big-endian 16-bit samples in the
// volume's own order.
int IOCT::OpenTopcon(const char* path)
{
    manufacturer = IMANUFACTURER_TOPCON;
    laterality = ILATERALITY_NA;
    centerType = ISCANCENTERTYPE_NA;

    BinaryFileReader reader;
    if (!reader.Open(path))
        return PrintFileError(path);
    const int64_t length = reader.Size();
    if (length > kTopconBufferSize)
    {
        PrintUnsupported();
        return -2;
    }
    unsigned char* buffer = TopconBuffer();
    if (buffer == nullptr)
        return PrintOutOfMemory();
    constexpr size_t kBlock = size_t(1) << 22;
    for (int64_t done = 0; done < length;)
    {
        const size_t block = size_t(std::min<int64_t>(kBlock, length - done));
        if (!reader.Read(buffer + done, block))
            return PrintReadError(path, reader);
        done += int64_t(block);
    }

    // The marker must start below length - 9 and carry its 37 header bytes.
    const void* found = length > int64_t(kTopconMarkerLength)
                            ? memmem(buffer, size_t(length - 1), kTopconMarker, kTopconMarkerLength)
                            : nullptr;
    if (found == nullptr)
    {
        PrintUnsupported();
        return -2;
    }
    const unsigned char* marker = static_cast<const unsigned char*>(found);
    const int64_t markerOffset = marker - buffer;
    if (!LayoutFits(markerOffset, 0, 0, kTopconHeaderLength, length))
    {
        PrintUnsupported();
        return -2;
    }

    size = I3DPoint{LoadInt32LE(marker + 17), LoadInt32LE(marker + 21), LoadInt32LE(marker + 29)};
    bytesPerVoxel = LoadInt32LE(marker + 25) / 8;
    voxelSize.x = size.x > 0 ? 6.0f / float(size.x) : 0.0f;
    voxelSize.z = size.z > 0 ? 6.0f / float(size.z) : 0.0f;
    const float voxelY = TopconVoxelY(size.y);
    if (voxelY == 0.0f)
    {
        PrintUnsupported();
        return -2;
    }
    voxelSize.y = voxelY;
    if (CheckVolumeGeometry(size, voxelSize) != 0)
        return -2;
    const uint64_t count = VoxelCount(size);
    if (!LayoutFits(markerOffset + kTopconHeaderLength, int64_t(count), 2, 0, length))
    {
        PrintUnsupported();
        return -2;
    }
    if (!CreateITKImage(size, voxelSize))
        return -1;
    AdviseHugePages(image->GetBufferPointer(), 2 * VoxelCount(size));

    const unsigned char* in = marker + kTopconHeaderLength;
    unsigned short* out = image->GetBufferPointer();
    for (uint64_t i = 0; i < count; ++i)
        out[i] = LoadUInt16BE(in + 2 * i);
    isLoaded = true;
    return 0;
}

} // namespace OCTLib
