#include "octlib/IOCT.h"

#include <iostream>
#include <string>

#include "octlib/CanonScanFile.h"
#include "octlib/VolumeGeometry.h"

namespace OCTLib
{

namespace
{
const char kParameterSuffix[] = ".ScanParameters.dat";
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
    const std::string tomogramPath =
        parameterPath.substr(0, parameterPath.size() - kParameterSuffixLength) + ".Tomograms.dat";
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
