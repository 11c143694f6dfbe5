/*
 * Turns a voxel size into the image library's spacing, axis by axis.
 */
#include "octlib/VolumeGeometry.h"

#include <cmath>

namespace OCTLib
{

itk::Image<unsigned short, 3>::SpacingType ImageSpacing(const I3DPoint& size,
                                                          const I3DPointf& voxelSize)
{
    itk::Image<unsigned short, 3>::SpacingType spacing;
    const int sizes[3] = {size.x, size.y, size.z};
    const float mm[3] = {voxelSize.x, voxelSize.y, voxelSize.z};
    for (int i = 0; i < 3; ++i)
        spacing[i] = (mm[i] > 0.0f && std::isfinite(mm[i])) || sizes[i] != 1 ? double(mm[i]) : 1.0;
    return spacing;
}

} // namespace OCTLib
