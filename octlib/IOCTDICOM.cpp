/*
 * Loads an OCT volume from a DICOM file of the given flavour. The header's members are copied in a
 * fixed order, up to the count the header reports as read, before its status is checked. The
 * geometry is then checked, the pixel data located, and the frames placed into the new image.
 */
#include "octlib/IOCT.h"

#include "octlib/DicomOCTFile.h"
#include "octlib/VolumeGeometry.h"

namespace OCTLib
{

int IOCT::OpenDICOM(const char* path, IDICOM flavour)
{
    centerType = ISCANCENTERTYPE_NA;
    DicomOCTFile file;
    if (file.Load(path) != 0)
        return -1;

    DicomOCTHeader header;
    const int status = file.ReadHeader(flavour, header);
    // The members read before a missing attribute stay set.
    const int read = header.membersRead;
    // For example, membersRead 4 sets the manufacturer and all three sizes, and leaves voxelSize,
    // bytesPerVoxel and laterality as they were.
    if (read >= 1) manufacturer = header.manufacturer;
    if (read >= 2) size.x = header.size.x;
    if (read >= 3) size.y = header.size.y;
    if (read >= 4) size.z = header.size.z;
    if (read >= 5) { voxelSize.x = header.voxelSize.x; voxelSize.y = header.voxelSize.y; }
    if (read >= 6) voxelSize.z = header.voxelSize.z;
    if (read >= 7) bytesPerVoxel = header.bytesPerVoxel;
    if (read >= 8) laterality = header.laterality;
    if (status != 0)
        return status;
    if (CheckVolumeGeometry(size, voxelSize) != 0)
        return -2;

    // Failing to locate the pixel data returns -6, distinct from the header statuses.
    if (file.FindPixels(header) != 0)
        return -6;
    if (!CreateITKImage(size, voxelSize))
        return -1;
    file.PlaceFrames(header, image->GetBufferPointer());
    isLoaded = true;
    return 0;
}

} // namespace OCTLib
