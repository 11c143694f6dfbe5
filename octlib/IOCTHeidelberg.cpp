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

constexpr int64_t kHeidelbergHeaderSize = 2048;
// Rows per read call: whole rows, about 1 MiB.
constexpr int64_t kHeidelbergChunkBytes = int64_t(1) << 20;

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

} // namespace

// A 2048-byte header, an SLO image, then per B-scan a header and size.y rows
// of size.x floats; the file's first B-scan is the volume's last.
int IOCT::OpenHeidelberg(const char* path)
{
    manufacturer = IMANUFACTURER_HEIDELBERG;
    centerType = ISCANCENTERTYPE_NA;

    BinaryFileReader reader;
    if (!reader.Open(path))
        return PrintFileError(path);
    unsigned char header[kHeidelbergHeaderSize];
    if (!reader.Read(header, sizeof(header)))
        return PrintReadError(path, reader);

    laterality = HeidelbergEye(header + 84);
    bytesPerVoxel = 2;
    size = I3DPoint{LoadInt32LE(header + 12), LoadInt32LE(header + 20), LoadInt32LE(header + 16)};
    voxelSize = I3DPointf{NarrowToFloat(LoadDoubleLE(header + 24)),
                          NarrowToFloat(LoadDoubleLE(header + 40)),
                          NarrowToFloat(LoadDoubleLE(header + 32))};
    const int32_t sloWidth = LoadInt32LE(header + 48);
    const int32_t sloHeight = LoadInt32LE(header + 52);
    const int64_t bscanHeader = std::max<int32_t>(0, LoadInt32LE(header + 100));
    if (CheckVolumeGeometry(size, voxelSize) != 0)
        return -2;

    // Everything the header promises must lie in the file; bytes after the
    // last B-scan are ignored.
    const int64_t rowBytes = 4 * int64_t(size.x);
    const int64_t bscanBytes = rowBytes * size.y;
    const int64_t sloBytes = int64_t(sloWidth) * int64_t(sloHeight);
    if (sloWidth < 0 || sloHeight < 0 ||
        !LayoutFits(kHeidelbergHeaderSize + sloBytes, size.z, bscanHeader + bscanBytes, 0,
                    reader.Size()))
    {
        PrintUnsupported();
        return -2;
    }
    if (!CreateITKImage(size, voxelSize))
        return -1;
    AdviseHugePages(image->GetBufferPointer(), 2 * VoxelCount(size));
    if (!reader.Seek(kHeidelbergHeaderSize + sloBytes))
        return PrintReadError(path, reader);

    const int64_t rowsPerChunk = std::max<int64_t>(1, kHeidelbergChunkBytes / rowBytes);
    std::unique_ptr<unsigned char[]> chunk(
        new (std::nothrow) unsigned char[size_t(std::min<int64_t>(size.y, rowsPerChunk) * rowBytes)]);
    if (!chunk)
        return PrintOutOfMemory();
    const size_t bscanSamples = size_t(size.x) * size_t(size.y);
    for (int k = 0; k < size.z; ++k)
    {
        if (!reader.Skip(bscanHeader))
            return PrintReadError(path, reader);
        unsigned short* out = image->GetBufferPointer() + bscanSamples * size_t(size.z - 1 - k);
        for (int64_t y = 0; y < size.y; y += rowsPerChunk)
        {
            const int64_t rows = std::min<int64_t>(rowsPerChunk, size.y - y);
            if (!reader.Read(chunk.get(), size_t(rows * rowBytes)))
                return PrintReadError(path, reader);
            ConvertHeidelbergSamples(chunk.get(), size_t(rows * size.x), out + y * size.x);
        }
    }
    isLoaded = true;
    return 0;
}

} // namespace OCTLib
