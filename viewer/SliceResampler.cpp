/*
 * Resamples a grey or label slice onto a zoomed grid through one templated helper, and holds the
 * size rules callers check before building a map. Callers use MapSide and UsableMap to decide
 * whether a map is built at all. Zoomed then runs the resample filter. MapImage supplies the
 * QImage the result is painted into, and it hands back the previous one when width, height and
 * format all match.
 */
#include "viewer/SliceResampler.h"

#include <algorithm>

#include <itkLinearInterpolateImageFunction.h>
#include <itkNearestNeighborExtrapolateImageFunction.h>
#include <itkNearestNeighborInterpolateImageFunction.h>
#include <itkResampleImageFilter.h>

namespace
{

// Builds the output grid from target: the size as given, and the slice's spacing divided by zoom.
// At zoom 2, a spacing of 0.5 becomes 0.25, so each input pixel covers two output pixels.
template <typename Image>
typename Image::Pointer zoomedSlice(const Image* slice, const SliceResampler::Target& target,
                                    const typename Image::RegionType* part)
{
    using Filter = itk::ResampleImageFilter<Image, Image, double>;
    auto input = Image::New();
    // The filter reads a graft, which shares the slice's buffer and region but not its pipeline.
    // Updating the filter therefore never re-runs whatever produced the slice.
    input->Graft(slice);
    auto filter = Filter::New();
    filter->SetDefaultPixelValue(0);
    filter->SetExtrapolator(itk::NearestNeighborExtrapolateImageFunction<Image, double>::New());
    filter->SetInput(input);
    typename Image::SizeType size;
    size[0] = target.width;
    size[1] = target.height;
    filter->SetSize(size);
    typename Image::SpacingType spacing = slice->GetSpacing();
    spacing[0] /= target.zoom;
    spacing[1] /= target.zoom;
    filter->SetOutputSpacing(spacing);
    if (target.keepFrame)
    {
        filter->SetOutputOrigin(slice->GetOrigin());
        filter->SetOutputDirection(slice->GetDirection());
    }
    else
    {
        // Without keepFrame, the output grid starts at origin zero with identity direction,
        // whatever the slice's own frame is.
        typename Image::PointType origin;
        origin.Fill(0.0);
        filter->SetOutputOrigin(origin);
        typename Image::DirectionType direction;
        direction.SetIdentity();
        filter->SetOutputDirection(direction);
    }
    if (target.linear)
        filter->SetInterpolator(itk::LinearInterpolateImageFunction<Image, double>::New());
    else
        filter->SetInterpolator(
            itk::NearestNeighborInterpolateImageFunction<Image, double>::New());
    if (part)
    {
        // Setting the requested region on the output before Update limits the run to part.
        filter->GetOutput()->SetRequestedRegion(*part);
        filter->Update();
    }
    else
    {
        filter->UpdateLargestPossibleRegion();
    }
    return filter->GetOutput();
}

} // namespace

unsigned int SliceResampler::MapSide(int slicePixels, float zoom)
{
    const float side = float(slicePixels) * zoom;
    // The negated comparison also rejects NaN. Sides of 2^24 or more give 0, since past that a
    // float no longer holds every integer.
    if (!(side < float(1 << 24)))
        return 0;
    // Tiny products are raised to one pixel: 200 pixels at zoom 0.001 gives 0.2, which becomes 1.
    return std::max(1u, static_cast<unsigned int>(side));
}

bool SliceResampler::UsableMap(unsigned int width, unsigned int height)
{
    // Widening to 64 bits keeps the product from wrapping: 65536 x 65536 is 2^32, past unsigned
    // int's range, and is rejected as above 2^28.
    return width != 0 && height != 0 && uint64_t(width) * height <= MaxMapPixels;
}

SliceResampler::ImageSliceType::Pointer
SliceResampler::Zoomed(const ImageSliceType* slice, const Target& target,
                       const ImageSliceType::RegionType* part)
{
    return zoomedSlice<ImageSliceType>(slice, target, part);
}

SliceResampler::LabelSliceType::Pointer SliceResampler::Zoomed(const LabelSliceType* slice,
                                                               const Target& target)
{
    return zoomedSlice<LabelSliceType>(slice, target, nullptr);
}

std::unique_ptr<QImage> SliceResampler::MapImage(std::unique_ptr<QImage> previous, int width,
                                                 int height, QImage::Format format)
{
    // A new image is made when there is none or when size or format differ. Otherwise the caller's
    // image comes back with its old pixels.
    if (!previous || previous->width() != width || previous->height() != height ||
        previous->format() != format)
        previous = std::make_unique<QImage>(width, height, format);
    return previous;
}
