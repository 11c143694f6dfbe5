/*
 * Loads a Bioptigen scan into the image. The header parsed from the open file gives the layout,
 * and the layout's geometry and sample extent are checked against the file before the image is
 * allocated. The samples are then read straight into the image buffer.
 */
#include "octlib/BinaryFileReader.h"
#include "octlib/IOCT.h"
#include "octlib/VendorFiles.h"
#include "octlib/VendorFormats.h"
#include "octlib/VolumeGeometry.h"

namespace OCTLib
{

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
    VendorScanLayout layout;
    const int status = ParseBioptigenHeader(reader, layout);
    if (status == -1)
        return PrintReadError(path, reader);
    // A status of -1 from the parser is a read error; any other nonzero status means an
    // unsupported header and returns -2.
    if (status != 0)
    {
        PrintUnsupported();
        return -2;
    }
    bytesPerVoxel = layout.bytesPerVoxel;
    size = layout.size;
    voxelSize = layout.voxelSize;
    if (CheckVolumeGeometry(size, voxelSize) != 0)
        return -2;
    if (!VendorSamplesFit(layout, reader.Size()))
    {
        PrintUnsupported();
        return -2;
    }
    if (!CreateITKImage(size, voxelSize))
        return -1;
    AdviseHugePages(image->GetBufferPointer(), 2 * VoxelCount(size));
    const SampleRead result = ReadBioptigenSamples(reader, layout, image->GetBufferPointer());
    if (result != SampleRead::done)
        return PrintSampleReadError(result, path, reader);
    // isLoaded is set only after every sample has been read.
    isLoaded = true;
    return 0;
}

} // namespace OCTLib
