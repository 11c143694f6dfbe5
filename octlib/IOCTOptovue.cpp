#include "octlib/BinaryFileReader.h"
#include "octlib/IOCT.h"
#include "octlib/VendorFiles.h"
#include "octlib/VendorFormats.h"
#include "octlib/VolumeGeometry.h"

namespace OCTLib
{

namespace
{

struct OptovueGeometry
{
    int64_t fileSize;
    I3DPoint size;
    I3DPointf voxelSize;
};

const OptovueGeometry kOptovueGeometries[] = {
    {139207680, {513, 640, 101}, {0.011695906f, 0.003f, 0.05940594f}},
    {141926400, {385, 640, 141}, {0.018181818f, 0.003f, 0.04964539f}},
    {167049216, {513, 768, 101}, {0.011695906f, 0.003f, 0.05940594f}},
    {236584960, {304, 640, 304}, {0.009868421f, 0.003135938f, 0.01f}},
    {314572800, {320, 768, 320}, {0.0375f, 0.003135417f, 0.028f}},
    {317521920, {320, 768, 320}, {0.0375f, 0.003f, 0.028125f}},
};

} // namespace

// No header: the geometry follows from the file size; the reader takes the
// first size.x * size.y * size.z floats and ignores the rest.
int IOCT::OpenOptovue(const char* path, int64_t fileSize)
{
    manufacturer = IMANUFACTURER_OPTOVUE;
    bytesPerVoxel = 1;
    laterality = ILATERALITY_NA;
    centerType = ISCANCENTERTYPE_NA;

    const OptovueGeometry* geometry = nullptr;
    for (const OptovueGeometry& g : kOptovueGeometries)
        if (g.fileSize == fileSize)
            geometry = &g;
    if (geometry == nullptr)
    {
        PrintUnsupported();
        return -2;
    }
    size = geometry->size;
    voxelSize = geometry->voxelSize;
    if (CheckVolumeGeometry(size, voxelSize) != 0)
        return -2;
    if (!CreateITKImage(size, voxelSize))
        return -1;
    AdviseHugePages(image->GetBufferPointer(), 2 * VoxelCount(size));

    BinaryFileReader reader;
    if (!reader.Open(path))
        return PrintFileError(path);
    const SampleRead result = ReadOptovueSamples(reader, size, image->GetBufferPointer());
    if (result != SampleRead::done)
        return PrintSampleReadError(result, path, reader);
    isLoaded = true;
    return 0;
}

} // namespace OCTLib
