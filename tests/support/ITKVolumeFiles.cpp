/*
 * Writes test volumes and slices through ITK's own image writers, so each fixture comes out in
 * whatever format the path's extension selects. Each volume writer builds an itk::Image with
 * MakeImage, which takes the size and an ITKVolumeFrame's spacing, origin and direction, then
 * copies the caller's samples into its buffer and passes it to Write. Write registers the
 * MetaImage, NIfTI and TIFF factories once and turns ITK exceptions into false. PatternSamples and
 * UnusualFrame build the inputs for these writers.
 */
#include "tests/support/ITKVolumeFiles.h"

#include <algorithm>
#include <iostream>

#include <itkImage.h>
#include <itkImageFileWriter.h>
#include <itkMetaImageIOFactory.h>
#include <itkNiftiImageIOFactory.h>
#include <itkTIFFImageIOFactory.h>

namespace testsupport
{

namespace
{

void RegisterWriters()
{
    // A function-local static is initialised once, on the first call, so every factory is
    // registered exactly once however many files are written; without this the writer finds no IO
    // for the extension.
    static const bool registered = [] {
        itk::MetaImageIOFactory::RegisterOneFactory();
        itk::NiftiImageIOFactory::RegisterOneFactory();
        itk::TIFFImageIOFactory::RegisterOneFactory();
        return true;
    }();
    (void)registered;
}

// Prints the path with ITK's description and returns false when any step throws, for example an
// unknown extension or a folder that cannot be written; compress is only passed on as a request to
// the chosen IO.
template <typename Image>
bool Write(const std::string& path, const typename Image::Pointer& image, bool compress)
{
    RegisterWriters();
    try
    {
        auto writer = itk::ImageFileWriter<Image>::New();
        writer->SetFileName(path);
        writer->SetInput(image);
        writer->SetUseCompression(compress);
        writer->Update();
        return true;
    }
    catch (const itk::ExceptionObject& e)
    {
        std::cerr << path << ": " << e.GetDescription() << std::endl;
        return false;
    }
}

// The buffer is allocated without initial values, so each caller must fill every voxel. Direction
// element [i][j] is taken from the row-major frame.direction at 3 * i + j.
template <typename Pixel>
typename itk::Image<Pixel, 3>::Pointer MakeImage(const OCTLib::I3DPoint& size,
                                                 const ITKVolumeFrame& frame)
{
    using Image = itk::Image<Pixel, 3>;
    auto image = Image::New();
    typename Image::RegionType region;
    region.SetSize({{itk::SizeValueType(size.x), itk::SizeValueType(size.y),
                     itk::SizeValueType(size.z)}});
    image->SetRegions(region);
    typename Image::SpacingType spacing;
    typename Image::PointType origin;
    typename Image::DirectionType direction;
    for (int i = 0; i < 3; ++i)
    {
        spacing[i] = frame.spacing[i];
        origin[i] = frame.origin[i];
        for (int j = 0; j < 3; ++j)
            direction[i][j] = frame.direction[3 * i + j];
    }
    image->SetSpacing(spacing);
    image->SetOrigin(origin);
    image->SetDirection(direction);
    image->Allocate();
    return image;
}

} // namespace

std::vector<unsigned short> PatternSamples(const OCTLib::I3DPoint& size, unsigned maxValue)
{
    // Computed in size_t so that large x * y * z products cannot overflow int.
    const size_t count = size_t(size.x) * size_t(size.y) * size_t(size.z);
    std::vector<unsigned short> samples(count);
    // A stride coprime with maxValue + 1 visits every value and keeps
    // neighbours apart; the last sample is maxValue itself.
    const unsigned modulus = maxValue + 1;
    for (size_t i = 0; i < count; ++i)
        samples[i] = static_cast<unsigned short>((i * 7919u + 13u) % modulus);
    if (count > 0)
        samples[count - 1] = static_cast<unsigned short>(maxValue);
    return samples;
}

ITKVolumeFrame UnusualFrame(const std::array<double, 3>& spacing)
{
    ITKVolumeFrame frame;
    frame.spacing = spacing;
    // A fixed origin away from zero; only the spacing comes from the caller.
    frame.origin = {{-12.5, 3.25, 40.0}};
    // A quarter turn about z.
    frame.direction = {{0, -1, 0, 1, 0, 0, 0, 0, 1}};
    return frame;
}

bool WriteITKVolumeWithFrame(const std::string& path, const OCTLib::I3DPoint& size,
                             const ITKVolumeFrame& frame, int bytesPerVoxel,
                    const std::vector<unsigned short>& samples, bool compress)
{
    // Any value other than 1 writes 16-bit samples. For 8-bit output each sample is narrowed by
    // static_cast, so a sample of 300 is stored as 44.
    if (bytesPerVoxel == 1)
    {
        auto image = MakeImage<unsigned char>(size, frame);
        std::transform(samples.begin(), samples.end(), image->GetBufferPointer(),
                       [](unsigned short v) { return static_cast<unsigned char>(v); });
        return Write<itk::Image<unsigned char, 3>>(path, image, compress);
    }
    auto image = MakeImage<unsigned short>(size, frame);
    std::copy(samples.begin(), samples.end(), image->GetBufferPointer());
    return Write<itk::Image<unsigned short, 3>>(path, image, compress);
}

bool WriteITKVolume(const std::string& path, const OCTLib::I3DPoint& size,
                    const std::array<double, 3>& spacing, int bytesPerVoxel,
                    const std::vector<unsigned short>& samples, bool compress)
{
    // The other frame fields keep their defaults: zero origin and identity direction.
    ITKVolumeFrame frame;
    frame.spacing = spacing;
    return WriteITKVolumeWithFrame(path, size, frame, bytesPerVoxel, samples, compress);
}

bool WriteITKFloatVolume(const std::string& path, const OCTLib::I3DPoint& size,
                         const std::vector<float>& samples)
{
    // Default frame (unit spacing, zero origin, identity direction), and never compressed.
    auto image = MakeImage<float>(size, ITKVolumeFrame());
    std::copy(samples.begin(), samples.end(), image->GetBufferPointer());
    return Write<itk::Image<float, 3>>(path, image, false);
}

bool WriteITKSlice(const std::string& path, int width, int height,
                   const std::vector<unsigned char>& samples)
{
    using Image = itk::Image<unsigned char, 2>;
    // A 2-D image whose spacing and origin are left at ITK's defaults; the samples are copied row
    // by row, x fastest.
    auto image = Image::New();
    Image::RegionType region;
    region.SetSize({{itk::SizeValueType(width), itk::SizeValueType(height)}});
    image->SetRegions(region);
    image->Allocate();
    std::copy(samples.begin(), samples.end(), image->GetBufferPointer());
    return Write<Image>(path, image, false);
}

} // namespace testsupport
