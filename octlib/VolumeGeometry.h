#ifndef OCTLIB_VOLUMEGEOMETRY_H
#define OCTLIB_VOLUMEGEOMETRY_H

// The geometry check of volumes read from files (GeometryCheck.h) and the
// image library's spacing of a voxel size.

#include <itkImage.h>

#include "octlib/GeometryCheck.h"
#include "octlib/OCTTypes.h"

namespace OCTLib
{

// The image spacing for a voxel size: the voxel size, with 1.0 on an axis of a
// single sample whose voxel size is 0 (the image library refuses 0).
itk::Image<unsigned short, 3>::SpacingType ImageSpacing(const I3DPoint& size,
                                                          const I3DPointf& voxelSize);

} // namespace OCTLib

#endif
