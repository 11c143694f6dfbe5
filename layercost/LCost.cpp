/*
 * Holds a 3-D float cost volume in an ITK image: Create checks the size, allocates the volume with
 * a spacing the image library accepts, Buffer exposes the voxels, and Save passes the image to the
 * shared writer.
 */
#include "layercost/LCost.h"

#include <iostream>
#include <new>

#include "layercost/LImageFile.h"
#include "octlib/VolumeGeometry.h"

LCost::LCost() : isCreated(false), size(), spacing(), image(nullptr) {}

LCost::~LCost() = default;

void LCost::Create(OCTLib::I3DPoint newSize, OCTLib::I3DPointf newSpacing)
{
    isCreated = false;
    image = nullptr;
    size = OCTLib::I3DPoint();
    // The spacing is kept even when the size check below fails; size stays empty then.
    spacing = newSpacing;
    // Negative sizes and voxel counts above kMaxVoxelCount are refused before any allocation.
    if (newSize.x < 0 || newSize.y < 0 || newSize.z < 0 ||
        OCTLib::VoxelCount(newSize) > OCTLib::kMaxVoxelCount)
    {
        std::cerr << "LCost::Create(): unsupported size " << newSize.x << " x " << newSize.y
                  << " x " << newSize.z << std::endl;
        return;
    }
    try
    {
        auto created = ImageType::New();
        ImageType::SizeType regionSize = {{itk::SizeValueType(newSize.x),
                                           itk::SizeValueType(newSize.y),
                                           itk::SizeValueType(newSize.z)}};
        ImageType::RegionType region;
        region.SetSize(regionSize);
        created->SetRegions(region);
        // The image library refuses a spacing of 0; a single-sample axis gets 1.
        const auto safe = OCTLib::ImageSpacing(newSize, newSpacing);
        ImageType::SpacingType imageSpacing;
        for (unsigned i = 0; i < 3; ++i)
            imageSpacing[i] = safe[i] > 0.0 ? safe[i] : 1.0;
        created->SetSpacing(imageSpacing);
        // Allocated without initialisation, so the costs must all be written before use.
        created->Allocate();
        image = created;
        size = newSize;
        isCreated = true;
    }
    catch (const std::bad_alloc&)
    {
        std::cerr << "LCost::Create(): not enough memory" << std::endl;
    }
    catch (const itk::ExceptionObject& e)
    {
        std::cerr << "LCost::Create(): " << e.GetDescription() << std::endl;
    }
}

int LCost::Save(const char* path)
{
    return LWriteImage(image.GetPointer(), path, "LCost::Save()");
}

float* LCost::Buffer() const
{
    return image ? image->GetBufferPointer() : nullptr;
}
