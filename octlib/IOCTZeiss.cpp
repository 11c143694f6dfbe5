#include "octlib/BinaryFileReader.h"
#include "octlib/IOCT.h"
#include "octlib/VendorFiles.h"
#include "octlib/VendorFormats.h"
#include "octlib/VolumeGeometry.h"

namespace OCTLib
{

namespace
{

struct ZeissGeometry
{
    int64_t fileSize;
    int sizeX;
    int sizeZ;
    float voxelX;
    float voxelZ;
};

const ZeissGeometry kZeissGeometries[] = {
    {5242880, 1024, 5, 0.008797654f, 0.5f},
    {20971520, 4096, 5, 0.001465201f, 0.25f},
    {40960000, 200, 200, 0.03015075f, 0.03015075f},
    {67108864, 512, 128, 0.01174168f, 0.04724409f},
};

constexpr int kZeissDepth = 1024;
constexpr float kZeissVoxelY = 0.001955034f;

} // namespace

// No header: the geometry follows from the file size; 8-bit samples.
int IOCT::OpenZeiss(const char* path, int64_t fileSize)
{
    manufacturer = IMANUFACTURER_ZEISS;
    bytesPerVoxel = 1;
    laterality = ILATERALITY_NA;
    centerType = ISCANCENTERTYPE_NA;

    const ZeissGeometry* geometry = nullptr;
    for (const ZeissGeometry& g : kZeissGeometries)
        if (g.fileSize == fileSize)
            geometry = &g;
    if (geometry == nullptr)
    {
        PrintUnsupported();
        return -2;
    }
    size = I3DPoint{geometry->sizeX, kZeissDepth, geometry->sizeZ};
    voxelSize = I3DPointf{geometry->voxelX, kZeissVoxelY, geometry->voxelZ};
    if (CheckVolumeGeometry(size, voxelSize) != 0)
        return -2;
    if (!CreateITKImage(size, voxelSize))
        return -1;
    AdviseHugePages(image->GetBufferPointer(), 2 * VoxelCount(size));

    BinaryFileReader reader;
    if (!reader.Open(path))
        return PrintFileError(path);
    const SampleRead result = ReadZeissSamples(reader, size, image->GetBufferPointer());
    if (result != SampleRead::done)
        return PrintSampleReadError(result, path, reader);
    isLoaded = true;
    return 0;
}

} // namespace OCTLib
