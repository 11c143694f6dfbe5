/*
 * Loads a format with no header, shared by the Optovue and Zeiss openers. The geometry is the
 * table entry whose fileSize equals the given file size, and the supplied sample reader fills the
 * image through a BinaryFileReader.
 */
#include "octlib/BinaryFileReader.h"
#include "octlib/IOCT.h"
#include "octlib/VendorFiles.h"
#include "octlib/VendorFormats.h"
#include "octlib/VolumeGeometry.h"

namespace OCTLib
{

int IOCT::OpenHeaderless(const char* path, int64_t fileSize, IMANUFACTURER kind,
                         const HeaderlessGeometry* geometries, size_t count,
                         HeaderlessSampleReader readSamples)
{
    manufacturer = kind;
    bytesPerVoxel = 1;
    laterality = ILATERALITY_NA;
    centerType = ISCANCENTERTYPE_NA;

    const HeaderlessGeometry* geometry = nullptr;
    // The loop does not stop at a match, so with duplicate file sizes the last entry wins; no
    // match at all is an unsupported file.
    for (size_t i = 0; i < count; ++i)
        if (geometries[i].fileSize == fileSize)
            geometry = &geometries[i];
    if (geometry == nullptr)
    {
        PrintUnsupported();
        return -2;
    }
    size = geometry->size;
    voxelSize = geometry->voxelSize;
    if (CheckVolumeGeometry(size, voxelSize) != 0)
        return -2;
    // The image is allocated before the file is opened, so an open failure returns after the
    // allocation.
    if (!CreateITKImage(size, voxelSize))
        return -1;
    AdviseHugePages(image->GetBufferPointer(), 2 * VoxelCount(size));

    BinaryFileReader reader;
    if (!reader.Open(path))
        return PrintFileError(path);
    const SampleRead result = readSamples(reader, size, image->GetBufferPointer());
    if (result != SampleRead::done)
        return PrintSampleReadError(result, path, reader);
    isLoaded = true;
    return 0;
}

} // namespace OCTLib
