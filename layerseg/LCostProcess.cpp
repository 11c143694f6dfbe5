/*
 * Builds cost volumes from a float intensity image the object holds. SurfCosts chains up to three
 * recursive Gaussian passes, along x, z and then y with the derivative order, each through
 * RunPass. It falls back to Duplicate when no pass ran, then maps the values in place with
 * MapTransition. RegionCosts rewrites the stored image directly. SetImage must come first, since
 * both read the size and buffer it records, and each SurfCosts call makes its result the stored
 * image for later calls; failures inside the image library are printed and become null results
 * rather than exceptions.
 */
#include "layerseg/LCostProcess.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <iostream>
#include <new>

#include <itkImageDuplicator.h>
#include <itkRecursiveGaussianImageFilter.h>

namespace
{

using ImageType = LCostProcess::ImageType;
using GaussianFilter = itk::RecursiveGaussianImageFilter<ImageType, ImageType>;

// The image library's recursive filter needs this many samples along its axis.
constexpr int kMinFilterSamples = 4;

// Direction 0, 1 or 2 selects x, y or z and also indexes size and the spacing; order is the
// derivative order, used only by the y pass.
struct GaussianPass
{
    unsigned direction;
    double sigma;
    int order;
};

// One filter pass on input; null when the pass cannot run.
ImageType::Pointer RunPass(const ImageType::Pointer& input, const GaussianPass& pass)
{
    try
    {
        auto filter = GaussianFilter::New();
        filter->SetInput(input);
        // Off so the filter writes a new buffer and the input, which may be the image given to
        // SetImage, keeps its values.
        filter->InPlaceOff();
        filter->SetDirection(pass.direction);
        filter->SetSigma(pass.sigma);
        // An order other than 0, 1 or 2 sets nothing and leaves the filter's own order in effect.
        if (pass.order == 1)
            filter->SetFirstOrder();
        else if (pass.order == 2)
            filter->SetSecondOrder();
        else if (pass.order == 0)
            filter->SetZeroOrder();
        filter->Update();
        ImageType::Pointer output = filter->GetOutput();
        // Detached so the output outlives the filter and is not recomputed by it; the next pass
        // takes it as plain input.
        output->DisconnectPipeline();
        return output;
    }
    catch (const itk::ExceptionObject& e)
    {
        std::cerr << "LCostProcess::SurfCosts(): " << e.GetDescription() << std::endl;
    }
    catch (const std::exception& e)
    {
        std::cerr << "LCostProcess::SurfCosts(): " << e.what() << std::endl;
    }
    // Reached only after an exception; SurfCosts then skips this pass and keeps the previous
    // image.
    return nullptr;
}

// A separate copy of input, so later in-place writes leave the original's buffer alone; null after
// an exception.
ImageType::Pointer Duplicate(const ImageType::Pointer& input)
{
    try
    {
        auto duplicator = itk::ImageDuplicator<ImageType>::New();
        duplicator->SetInputImage(input);
        duplicator->Update();
        return duplicator->GetOutput();
    }
    catch (const itk::ExceptionObject& e)
    {
        std::cerr << "LCostProcess::SurfCosts(): " << e.GetDescription() << std::endl;
    }
    catch (const std::exception& e)
    {
        std::cerr << "LCostProcess::SurfCosts(): " << e.what() << std::endl;
    }
    return nullptr;
}

// Voxel count in 64 bits so large volumes do not overflow int; 0 when any axis is empty, so the
// loops using it do nothing.
uint64_t ValueCount(const int size[3])
{
    if (size[0] <= 0 || size[1] <= 0 || size[2] <= 0)
        return 0;
    return uint64_t(size[0]) * uint64_t(size[1]) * uint64_t(size[2]);
}

} // namespace

LCostProcess::LCostProcess() : image(nullptr), size{0, 0, 0}, spacing{0.0f, 0.0f, 0.0f} {}

LCostProcess::~LCostProcess() = default;

void LCostProcess::SetImage(ImageType::Pointer newImage)
{
    // Fields are zeroed first so that a null image leaves size and spacing at 0.
    image = newImage;
    for (int i = 0; i < 3; ++i)
    {
        size[i] = 0;
        spacing[i] = 0.0f;
    }
    if (!image)
        return;
    const auto regionSize = image->GetLargestPossibleRegion().GetSize();
    const auto imageSpacing = image->GetSpacing();
    for (int i = 0; i < 3; ++i)
    {
        size[i] = int(regionSize[i]);
        spacing[i] = float(imageSpacing[i]);
    }
}

ImageType::Pointer LCostProcess::SurfCosts(int mode, int order, std::vector<double> sigmas,
                                           LVOXELTRANSITION transition, float weight)
{
    if (!image)
        return nullptr;

    // A missing sigma reads as 0, which the check below treats as a reason to skip that axis.
    auto sigmaOf = [&sigmas](unsigned axis) { return axis < sigmas.size() ? sigmas[axis] : 0.0; };
    const GaussianPass alongX = {0, sigmaOf(0), 0};
    const GaussianPass alongZ = {2, sigmaOf(2), 0};
    const GaussianPass alongY = {1, sigmaOf(1), order};
    GaussianPass passes[3];
    int passCount = 0;
    // Passes run in the order x, z, y, so the derivative is taken last on already smoothed data;
    // mode 1 gives only the y pass, and a mode outside 1 to 3 gives none, leaving only the
    // mapping.
    if (mode == 2 || mode == 3)
        passes[passCount++] = alongX;
    if (mode == 3)
        passes[passCount++] = alongZ;
    if (mode >= 1 && mode <= 3)
        passes[passCount++] = alongY;

    const auto imageSpacing = image->GetSpacing();
    // current holds the latest result; each pass reads the previous pass's output.
    ImageType::Pointer current = image;
    for (int p = 0; p < passCount; ++p)
    {
        const GaussianPass& pass = passes[p];
        // The filter refuses short axes, non-positive sigmas and vanishing
        // spacings; such a pass is left out and the others still run.
        const double axisSpacing = std::fabs(imageSpacing[pass.direction]);
        // The negated comparisons also reject NaN sigmas and spacings.
        if (size[pass.direction] < kMinFilterSamples || !(pass.sigma > 0.0) ||
            !std::isfinite(pass.sigma) || !(axisSpacing >= 1e-8) || !std::isfinite(axisSpacing))
            continue;
        ImageType::Pointer output = RunPass(current, pass);
        // A failed pass leaves current as it was, so the remaining passes still run.
        if (output)
            current = output;
    }
    // When no pass ran, current is still the stored image; copying it keeps the mapping below from
    // writing into the caller's buffer.
    if (current == image)
        current = Duplicate(image);
    if (!current)
        return nullptr;
    // The result becomes the stored image, so RegionCosts or another SurfCosts works on it.
    image = current;

    float* values = image->GetBufferPointer();
    // In place: MapTransition accepts the same array as input and output.
    MapTransition(values, values, ValueCount(size), transition, weight);
    return image;
}

void LCostProcess::MapTransition(const float* in, float* out, uint64_t n,
                                 LVOXELTRANSITION transition, float weight)
{
    if (transition == LVOXELTRANSITION_DARK_TO_BRIGHT)
        for (uint64_t i = 0; i < n; ++i)
            out[i] = (0.5f - 0.5f * in[i] / 65535.0f) * weight;
    else if (transition == LVOXELTRANSITION_BRIGHT_TO_DARK)
        for (uint64_t i = 0; i < n; ++i)
            out[i] = (0.5f + 0.5f * in[i] / 65535.0f) * weight;
    else if (in != out)
        std::copy(in, in + n, out);
}

ImageType::Pointer LCostProcess::RegionCosts(float mean, float sd, LREGIONCLASS regionClass,
                                             float weight)
{
    // A missing image, or any class but these three, returns the image untouched.
    if (!image || (regionClass != LREGIONCLASS_DARK && regionClass != LREGIONCLASS_MEDIUM &&
                   regionClass != LREGIONCLASS_BRIGHT))
        return image;
    float* values = image->GetBufferPointer();
    const uint64_t n = ValueCount(size);
    for (uint64_t i = 0; i < n; ++i)
    {
        const float v = values[i];
        // Dark regions accept every value below the mean at no cost, and bright regions every
        // value above it.
        if ((regionClass == LREGIONCLASS_DARK && v < mean) ||
            (regionClass == LREGIONCLASS_BRIGHT && v > mean))
        {
            values[i] = 0.0f;
            continue;
        }
        float cost;
        if (sd > 0.0f)
        {
            // r is the distance beyond one sd. With mean 1000, sd 100 and weight 1, v 1050 gives r
            // 0 and cost 0, v 1150 gives r 50 and cost 0.5, and v 1250 gives r 150 and the full
            // weight.
            const float r = std::max(0.0f, std::fabs(v - mean) - sd);
            cost = r <= sd ? r / sd * weight : weight;
        }
        else
        {
            // Without a positive sd there is no ramp, and the division by sd is avoided.
            cost = v == mean ? 0.0f : weight;
        }
        values[i] = cost;
    }
    return image;
}
