#ifndef LAYERCOST_LCOST_H
#define LAYERCOST_LCOST_H

// LCost: one cost volume, a float per voxel of the volume being segmented
// (x fastest, then y, then z: voxel (x, y, z) at x + size.x * (y + size.y * z)).
// Create() allocates an uninitialised volume that the caller fills; the graph
// search reads it column by column. Nothing here throws.

#include <itkImage.h>
#include <itkSmartPointer.h>

#include "octlib/OCTTypes.h"

class LCost
{
public:
    using ImageType = itk::Image<float, 3>;

    LCost();
    ~LCost();

    // Replaces the image by an uninitialised one of that size and voxel size
    // (mm). When the size is negative or larger than
    // a readable volume, or memory is exhausted, the volume is
    // left empty: isCreated false, image null, size 0.
    void Create(OCTLib::I3DPoint size, OCTLib::I3DPointf spacing);

    // Writes the image with the writer the file name's extension chooses;
    // 0 when written, -1 otherwise.
    int Save(const char* path);

    // The float buffer, null before Create.
    float* Buffer() const;

    bool isCreated;
    OCTLib::I3DPoint size;
    OCTLib::I3DPointf spacing;
    ImageType::Pointer image;
};

#endif
