/*
 * Loads a Canon scan from two files with the same stem. The path must end in .ScanParameters.dat,
 * and that file supplies the geometry, laterality and center type. The sibling .Tomograms.dat
 * supplies the B-scans. The volume is allocated only after the geometry check and the tomogram
 * size test pass.
 */
#include "octlib/IOCT.h"

#include <sys/stat.h>

#include <iostream>
#include <string>

#include "octlib/CanonScanFile.h"
#include "octlib/VolumeGeometry.h"

namespace OCTLib
{

namespace
{
const char kParameterSuffix[] = ".ScanParameters.dat";
// sizeof counts the terminating null, hence the minus one: 19 characters.
const size_t kParameterSuffixLength = sizeof(kParameterSuffix) - 1;
} // namespace

int IOCT::OpenCanon(const char* path)
{
    manufacturer = IMANUFACTURER_CANON;
    bytesPerVoxel = 1;

    const std::string parameterPath(path);
    if (parameterPath.size() < kParameterSuffixLength ||
        parameterPath.compare(parameterPath.size() - kParameterSuffixLength,
                              kParameterSuffixLength, kParameterSuffix) != 0)
    {
        std::cout << "Error: No .ScanParameters.dat file" << std::endl;
        return -5;
    }

    CanonParameters parameters;
    const int status = ReadCanonParameters(path, parameters);
    // A status of -2 also prints the unsupported message; every nonzero status is returned
    // unchanged.
    if (status == -2)
        PrintUnsupported();
    if (status != 0)
        return status;
    const I3DPoint volumeSize = parameters.VolumeSize();
    const I3DPointf volumeVoxelSize = parameters.VolumeVoxelSize();
    if (CheckVolumeGeometry(volumeSize, volumeVoxelSize) != 0)
        return -2;

    size = volumeSize;
    voxelSize = volumeVoxelSize;
    laterality = parameters.laterality;
    centerType = parameters.centerType;
    // For example, a/b.ScanParameters.dat gives a/b.Tomograms.dat.
    const std::string tomogramPath =
        parameterPath.substr(0, parameterPath.size() - kParameterSuffixLength) + ".Tomograms.dat";
    // A tomogram file far too small for its parameters is refused before the
    // volume is allocated (one that cannot be opened is reported below).
    struct stat tomogramInfo;
    if (stat(tomogramPath.c_str(), &tomogramInfo) == 0 &&
        !CanonTomogramsMayHold(int64_t(tomogramInfo.st_size), parameters))
    {
        std::cerr << tomogramPath << ": the file cannot hold the " << parameters.count
                  << " B-scans of its parameters" << std::endl;
        return -1;
    }
    // The old image is kept so that a failed tomogram read can put it back. By this point size,
    // voxelSize, laterality and centerType already hold the new values.
    ImageType::Pointer previous = image;
    if (!CreateITKImage(volumeSize, volumeVoxelSize))
        return -1;
    if (ReadCanonTomograms(tomogramPath.c_str(), parameters, image->GetBufferPointer()) != 0)
    {
        image = previous;
        return -1;
    }
    isLoaded = true;
    return 0;
}

} // namespace OCTLib
