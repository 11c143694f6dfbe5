/*
 * Holds a 2-D byte mask in an ITK image: Create allocates a zero-filled width x height image,
 * Buffer exposes its pixels, and Save hands the image to the shared writer.
 */
#include "layercost/L2DData.h"

#include <iostream>
#include <new>

#include "layercost/LImageFile.h"

L2DData::L2DData() : isCreated(false), width(0), height(0), image(nullptr) {}

L2DData::~L2DData() = default;

int L2DData::Create(int newWidth, int newHeight)
{
    isCreated = false;
    image = nullptr;
    width = 0;
    height = 0;
    if (newWidth < 0 || newHeight < 0)
        return -1;
    try
    {
        auto created = ImageType::New();
        // Index 0 is the width and varies fastest, so pixel (x, z) sits at x + width * z in the
        // buffer.
        ImageType::SizeType regionSize = {
            {itk::SizeValueType(newWidth), itk::SizeValueType(newHeight)}};
        ImageType::RegionType region;
        region.SetSize(regionSize);
        created->SetRegions(region);
        // The true argument fills the new buffer with zeros.
        created->Allocate(true);
        image = created;
        width = newWidth;
        height = newHeight;
        isCreated = true;
        return 0;
    }
    catch (const std::bad_alloc&)
    {
        std::cerr << "L2DData::Create(): not enough memory" << std::endl;
    }
    catch (const itk::ExceptionObject& e)
    {
        std::cerr << "L2DData::Create(): " << e.GetDescription() << std::endl;
    }
    return -1;
}

int L2DData::Save(const char* path)
{
    return LWriteImage(image.GetPointer(), path, "L2DData::Save()");
}

unsigned char* L2DData::Buffer() const
{
    return image ? image->GetBufferPointer() : nullptr;
}
