/*
 * Loads a Topcon scan by reading the whole file into a temporary buffer and parsing the header
 * from it. The samples are copied from that same buffer into the image, so the file is read only
 * once. Files over kTopconBufferSize bytes are refused before any buffer is allocated.
 */
#include <algorithm>
#include <memory>
#include <new>

#include "octlib/BinaryFileReader.h"
#include "octlib/IOCT.h"
#include "octlib/VendorFiles.h"
#include "octlib/VendorFormats.h"
#include "octlib/VolumeGeometry.h"

namespace OCTLib
{

namespace
{

constexpr int64_t kTopconBufferSize = 384000000;

} // namespace

// The file is read whole (at most 384,000,000 bytes); the scan follows its
// first "@IMG_SCAN" marker.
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
    // A buffer of this file's size, for this read only.
    std::unique_ptr<unsigned char[]> whole(new (std::nothrow) unsigned char[size_t(std::max<int64_t>(length, 1))]);
    // The buffer is at least one byte, so an empty file still gets one; nothrow turns an
    // allocation failure into the null checked next.
    unsigned char* buffer = whole.get();
    if (buffer == nullptr)
        return PrintOutOfMemory();
    // Reads go in blocks of 4,194,304 bytes. For example, a 10,000,000-byte file takes three
    // reads, the last of 1,611,392 bytes.
    constexpr int64_t kBlock = int64_t(1) << 22;
    for (int64_t done = 0; done < length; done += kBlock)
    {
        if (!reader.Read(buffer + done, size_t(std::min(kBlock, length - done))))
            return PrintReadError(path, reader);
    }

    VendorScanLayout layout;
    bool fieldsRead = false;
    const int status = ParseTopconHeader(buffer, length, layout, fieldsRead);
    // fieldsRead tells whether the size, bytes per voxel and x and z voxel sizes were parsed, so
    // those are copied even when the status is nonzero. voxelSize.y is copied only on success.
    if (fieldsRead)
    {
        size = layout.size;
        bytesPerVoxel = layout.bytesPerVoxel;
        voxelSize.x = layout.voxelSize.x;
        voxelSize.z = layout.voxelSize.z;
    }
    if (status != 0)
    {
        PrintUnsupported();
        return -2;
    }
    voxelSize.y = layout.voxelSize.y;
    if (CheckVolumeGeometry(size, voxelSize) != 0)
        return -2;
    if (!VendorSamplesFit(layout, length))
    {
        PrintUnsupported();
        return -2;
    }
    if (!CreateITKImage(size, voxelSize))
        return -1;
    AdviseHugePages(image->GetBufferPointer(), 2 * VoxelCount(size));
    // ReadTopconSamples reports no status; VendorSamplesFit has already checked the layout against
    // the buffer length.
    ReadTopconSamples(buffer, layout, image->GetBufferPointer());
    isLoaded = true;
    return 0;
}

} // namespace OCTLib
