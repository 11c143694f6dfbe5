#include <algorithm>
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

constexpr int kBioptigenFields = 22;
constexpr int64_t kBioptigenFrameHeader = 130;
constexpr int64_t kBioptigenSecondImageHeader = 22;

} // namespace

// A header of 22 tagged fields, then one frame per B-scan, each with an
// optional second image that is skipped.
int IOCT::OpenBioptigen(const char* path)
{
    manufacturer = IMANUFACTURER_BIOPTIGEN;
    bytesPerVoxel = 2;
    laterality = ILATERALITY_NA;
    centerType = ISCANCENTERTYPE_NA;

    BinaryFileReader reader;
    if (!reader.Open(path))
        return PrintFileError(path);

    int32_t skipped = 0;
    int32_t intValue = 0;
    if (!reader.Skip(6) || !reader.ReadInt32(skipped))
        return PrintReadError(path, reader);
    if (skipped < 0)
    {
        PrintUnsupported();
        return -2;
    }
    if (!reader.Skip(skipped) || !reader.ReadInt32(intValue))
        return PrintReadError(path, reader);
    const int64_t framesStart = int64_t(intValue) + 25;

    I3DPoint newSize;
    I3DPointf newVoxelSize;
    int32_t secondImage = 0;
    for (int k = 0; k < kBioptigenFields; ++k)
    {
        double doubleValue = 0.0;
        int32_t keyLength = 0;
        int32_t dataLength = 0;
        if (!reader.ReadInt32(keyLength))
            return PrintReadError(path, reader);
        if (keyLength < 0)
        {
            PrintUnsupported();
            return -2;
        }
        if (!reader.Skip(keyLength) || !reader.ReadInt32(dataLength))
            return PrintReadError(path, reader);
        if (dataLength < 0)
        {
            PrintUnsupported();
            return -2;
        }
        bool ok = true;
        if (dataLength == 4)
            ok = reader.ReadInt32(intValue);
        else if (dataLength == 8)
            ok = reader.ReadDouble(doubleValue);
        else
            ok = reader.Skip(dataLength);
        if (!ok)
            return PrintReadError(path, reader);

        switch (k)
        {
        case 0: newSize.z = intValue; break;
        case 1: newSize.x = intValue; break;
        case 2: newSize.y = intValue; break;
        case 3: bytesPerVoxel = intValue; break;
        case 12:
            newVoxelSize.y = newSize.y != 0 ? NarrowToFloat(doubleValue) / float(newSize.y) : 0.0f;
            break;
        case 14:
            newVoxelSize.x = newSize.x != 0 ? NarrowToFloat(doubleValue) / float(newSize.x) : 0.0f;
            break;
        case 15:
            newVoxelSize.z = newSize.z != 0 ? NarrowToFloat(doubleValue) / float(newSize.z) : 0.0f;
            break;
        case 20: secondImage = intValue; break;
        default: break;
        }
    }
    size = newSize;
    voxelSize = newVoxelSize;
    if (CheckVolumeGeometry(size, voxelSize) != 0)
        return -2;

    // Every frame read must lie in the file; the second image after the last
    // frame is never read.
    const int64_t imageBytes = 2 * int64_t(size.x) * int64_t(size.y);
    const int64_t frameBytes = kBioptigenFrameHeader + imageBytes;
    const int64_t secondBytes = secondImage == 1 ? kBioptigenSecondImageHeader + imageBytes : 0;
    if (!LayoutFits(framesStart, size.z - 1, frameBytes + secondBytes, frameBytes, reader.Size()))
    {
        PrintUnsupported();
        return -2;
    }
    if (!CreateITKImage(size, voxelSize))
        return -1;
    AdviseHugePages(image->GetBufferPointer(), 2 * VoxelCount(size));

    const size_t bscanSamples = size_t(size.x) * size_t(size.y);
    std::unique_ptr<uint16_t[]> frame(new (std::nothrow) uint16_t[bscanSamples]);
    if (!frame)
        return PrintOutOfMemory();
    if (!reader.Seek(framesStart))
        return PrintReadError(path, reader);
    unsigned short* out = image->GetBufferPointer();
    for (int z = 0; z < size.z; ++z, out += bscanSamples)
    {
        if (!reader.Skip(kBioptigenFrameHeader) || !reader.Read(frame.get(), size_t(imageBytes)))
            return PrintReadError(path, reader);
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
        for (size_t i = 0; i < bscanSamples; ++i)
            frame[i] = uint16_t(frame[i] << 8 | frame[i] >> 8);
#endif
        TransposeAscans(frame.get(), size.x, size.y, false, out);
        if (z + 1 < size.z && secondBytes > 0 && !reader.Skip(secondBytes))
            return PrintReadError(path, reader);
    }
    isLoaded = true;
    return 0;
}

} // namespace OCTLib
