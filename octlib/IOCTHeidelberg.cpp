/*
 * Loads a Heidelberg scan. A fixed-size header is read and parsed into a layout. The layout's
 * fields are copied into the object before both the geometry check and the parser's status check.
 * The layout's sample extent is then tested against the file size, and the image is allocated and
 * filled only after that.
 */
#include "octlib/BinaryFileReader.h"
#include "octlib/IOCT.h"
#include "octlib/VendorFiles.h"
#include "octlib/VendorFormats.h"
#include "octlib/VolumeGeometry.h"

namespace OCTLib
{

// A 2048-byte header, an SLO image, then per B-scan a header and size.y rows
// of size.x floats; bytes after the last B-scan are ignored.
int IOCT::OpenHeidelberg(const char* path)
{
    manufacturer = IMANUFACTURER_HEIDELBERG;
    centerType = ISCANCENTERTYPE_NA;

    BinaryFileReader reader;
    if (!reader.Open(path))
        return PrintFileError(path);
    // Exactly kHeidelbergHeaderSize bytes are read, so a file shorter than that fails here as a
    // read error.
    unsigned char header[kHeidelbergHeaderSize];
    if (!reader.Read(header, sizeof(header)))
        return PrintReadError(path, reader);

    VendorScanLayout layout;
    const int status = ParseHeidelbergHeader(header, layout);
    laterality = layout.laterality;
    bytesPerVoxel = layout.bytesPerVoxel;
    size = layout.size;
    voxelSize = layout.voxelSize;
    if (CheckVolumeGeometry(size, voxelSize) != 0)
        return -2;
    if (status != 0)
    {
        PrintUnsupported();
        return -2;
    }
    // A file too short for its layout gets its own message, giving the layout and the real size,
    // instead of the unsupported message.
    if (!VendorSamplesFit(layout, reader.Size()))
    {
        PrintHeidelbergShort(layout, reader.Size());
        return -2;
    }
    if (!CreateITKImage(size, voxelSize))
        return -1;
    AdviseHugePages(image->GetBufferPointer(), 2 * VoxelCount(size));
    const SampleRead result = ReadHeidelbergSamples(reader, layout, image->GetBufferPointer());
    if (result != SampleRead::done)
        return PrintSampleReadError(result, path, reader);
    isLoaded = true;
    return 0;
}

} // namespace OCTLib
