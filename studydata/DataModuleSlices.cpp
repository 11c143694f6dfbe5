// Display-grid slices of the study image and slices of the label volume.
#include "studydata/DataModule.h"

#include <algorithm>
#include <exception>
#include <iostream>

#include <itkExtractImageFilter.h>

namespace
{

// No view draws a slice of more samples than this (a volume of a million
// B-scans would otherwise ask for gigabytes at every repaint).
constexpr uint64_t kMaxSliceSamples = uint64_t(1) << 28;

// How one axis of a sample position reads the volume.
struct AxisSample
{
    int64_t offset = 0; // chosen voxel x stride
    // Samples between neighbouring voxels on this axis; blendSample uses it to reach the second
    // voxel of an interpolated pair.
    int64_t stride = 0;
    // Weights of the voxel at offset (w0) and of the next voxel along the axis (w1); they only
    // matter when interpolated is set.
    float w0 = 1.0f;
    float w1 = 0.0f;
    // False for a position below zero, at or past the axis length, or NaN; such a sample reads as
    // 0.
    bool inside = false;
    bool interpolated = false;
};

// Maps a continuous voxel coordinate q to a voxel and weights, snapping positions within 0.01 of a
// voxel: q = 2.995 gives offset 3 x stride with no interpolation, q = 2.005 gives voxel 2, and q =
// 2.5 gives voxel 2 with w0 = w1 = 0.5, interpolated.
AxisSample describeAxis(float q, uint64_t samples, int64_t stride)
{
    AxisSample axis;
    axis.stride = stride;
    // Written as !(q >= 0) so that NaN is rejected too.
    if (!(q >= 0.0f) || q >= float(samples))
        return axis;
    axis.inside = true;
    const float last = float(samples - 1);
    // Positions between the last voxel and the axis end count as inside but are pinned to the last
    // voxel, so an interpolated axis always has voxel k + 1 inside the volume.
    if (q > last)
        q = last;
    const int64_t k = int64_t(q);
    const float f = q - float(k);
    const double fraction = f;
    axis.offset = (fraction >= 0.99 ? k + 1 : k) * stride;
    axis.interpolated = fraction > 0.01 && fraction < 0.99;
    axis.w0 = 1.0f - f;
    axis.w1 = f;
    return axis;
}

// Truncates toward zero, so 127.9 becomes 127; every partial sum in blendSample passes through
// here.
inline unsigned short cut(float value)
{
    return static_cast<unsigned short>(static_cast<int>(value));
}

// The interpolated axes of one sample, in x, y, z order.
struct Blend
{
    // Number of interpolated axes held, 0 to 3; unused slots keep the weights 1 and 0.
    int count = 0;
    int64_t stride[3] = {0, 0, 0};
    float w0[3] = {1.0f, 1.0f, 1.0f};
    float w1[3] = {0.0f, 0.0f, 0.0f};

    // Appends in call order, so callers add axes in x, y, z order to match the corner layout
    // blendSample reads; a Blend takes at most three calls.
    void add(const AxisSample& axis)
    {
        stride[count] = axis.stride;
        w0[count] = axis.w0;
        w1[count] = axis.w1;
        ++count;
    }
};

// The sample at p blended along the first N axes of b, with the partial
// sums truncated at every step.
template <int N>
inline unsigned short blendSample(const unsigned short* p, const Blend& b)
{
    // Reads the corners spanned by the first N strides from p, blending along axis 0 first, then
    // adding the axis-1 and axis-2 edges one at a time. Example N = 1: p[0] = 100, p[sa] = 200, w0
    // = 0.75, w1 = 0.25 gives 125.
    if constexpr (N == 0)
    {
        return *p;
    }
    else
    {
        const int64_t sa = b.stride[0];
        const float w0a = b.w0[0];
        const float w1a = b.w1[0];
        if constexpr (N == 1)
        {
            return cut(float(p[0]) * w0a + float(p[sa]) * w1a);
        }
        else
        {
            const int64_t sb = b.stride[1];
            if constexpr (N == 2)
            {
                // The near edge along axis 1 is weighted and truncated, then the far edge is added
                // and truncated again, so the result can land slightly below an exact bilinear
                // value.
                const unsigned short s = cut((float(p[0]) * w0a + float(p[sa]) * w1a) * b.w0[1]);
                return cut(float(s) + (float(p[sb]) * w0a + float(p[sa + sb]) * w1a) * b.w1[1]);
            }
            else
            {
                const int64_t sc = b.stride[2];
                // The four edges of the cube along axes 1 and 2 in the order (near, near), (far,
                // near), (near, far), (far, far), each added to the truncated running sum.
                const unsigned short s1 =
                    cut((float(p[0]) * w0a + float(p[sa]) * w1a) * b.w0[1] * b.w0[2]);
                const unsigned short s2 = cut(
                    float(s1) + (float(p[sb]) * w0a + float(p[sa + sb]) * w1a) * b.w1[1] * b.w0[2]);
                const unsigned short s3 = cut(
                    float(s2) + (float(p[sc]) * w0a + float(p[sa + sc]) * w1a) * b.w0[1] * b.w1[2]);
                return cut(float(s3) + (float(p[sb + sc]) * w0a + float(p[sa + sb + sc]) * w1a) *
                                           b.w1[1] * b.w1[2]);
            }
        }
    }
}

inline unsigned short blendSample(const unsigned short* p, const Blend& b)
{
    // Turns the runtime axis count into the template argument.
    switch (b.count)
    {
    case 0:
        return blendSample<0>(p, b);
    case 1:
        return blendSample<1>(p, b);
    case 2:
        return blendSample<2>(p, b);
    default:
        return blendSample<3>(p, b);
    }
}

// One slice row: columns vary u; others holds the row's and the fixed
// axis's blends, withU the same with u inserted at uSlot.
template <int N>
void sampleRow(unsigned short* out, const unsigned short* base, const AxisSample* columns,
               uint64_t width, const Blend& others, Blend withU, int uSlot, bool strided)
{
    // others leaves out u; withU is a copy whose u slot weights are overwritten per column, so the
    // caller's Blend is untouched. A column that is not interpolated needs only the N other axes,
    // an interpolated one N + 1.
    for (uint64_t i = 0; i < width; ++i)
    {
        const AxisSample& column = columns[i];
        // Cross-sections stride through the volume: fetch ahead.
        if (strided && i + 8 < width)
            __builtin_prefetch(base + columns[i + 8].offset);
        if (!column.inside)
        {
            out[i] = 0;
        }
        else if (!column.interpolated)
        {
            out[i] = blendSample<N>(base + column.offset, others);
        }
        else
        {
            // Only the weights change per column; withU already holds u's stride.
            withU.w0[uSlot] = column.w0;
            withU.w1[uSlot] = column.w1;
            out[i] = blendSample<N + 1>(base + column.offset, withU);
        }
    }
}

// The sample at three axes given in x, y, z order.
inline unsigned short combineSample(const unsigned short* volume, const AxisSample& x,
                                    const AxisSample& y, const AxisSample& z)
{
    // Any axis outside the volume makes the whole sample 0.
    if (!(x.inside && y.inside && z.inside))
        return 0;
    Blend blend;
    // Only interpolated axes are blended, in x, y, z order; the summed offsets point at the lowest
    // corner.
    for (const AxisSample* axis : {&x, &y, &z})
        if (axis->interpolated)
            blend.add(*axis);
    return blendSample(volume + x.offset + y.offset + z.offset, blend);
}

// Runs an ITK extract filter over region; a region axis of size 0 is dropped, which turns a 4-D
// image into a 3-D volume or a 3-D label volume into a 2-D slice. DisconnectPipeline lets the
// result outlive the filter, and ITK exceptions reach the caller.
template <typename InputImage, typename OutputImage>
typename OutputImage::Pointer extractSubImage(InputImage* input,
                                              const typename InputImage::RegionType& region)
{
    auto filter = itk::ExtractImageFilter<InputImage, OutputImage>::New();
    filter->SetInput(input);
    filter->SetExtractionRegion(region);
    filter->SetDirectionCollapseToIdentity();
    filter->Update();
    typename OutputImage::Pointer output = filter->GetOutput();
    output->DisconnectPipeline();
    return output;
}

} // namespace

// Makes slice a width x height image with the given spacing, keeping it unchanged when it already
// matches; returns false for an empty or oversize request or a failed allocation.
bool DataModule::fitSlice(SliceType::Pointer& slice, uint64_t width, uint64_t height,
                          double spacingU, double spacingV)
{
    // Written as width > limit / height so the product is never formed when it could overflow.
    if (width == 0 || height == 0 || width > kMaxSliceSamples / height)
        return false;
    // A match keeps the existing buffer, so repeated repaints at the same zoom allocate nothing.
    if (slice && slice->GetSpacing()[0] == spacingU && slice->GetSpacing()[1] == spacingV &&
        slice->GetLargestPossibleRegion().GetSize(0) == width &&
        slice->GetLargestPossibleRegion().GetSize(1) == height &&
        holdsWholeRegion(*slice, width * height))
        return true;
    try
    {
        // The buffer comes first: a failed allocation leaves the caller's
        // slice as it was.
        auto buffer = SliceType::PixelContainer::New();
        buffer->Reserve(width * height);
        // An existing slice object is reshaped in place, so other holders of the same pointer see
        // the new size.
        SliceType::Pointer target = slice ? slice : SliceType::New();
        SliceType::RegionType region;
        region.SetSize({{itk::SizeValueType(width), itk::SizeValueType(height)}});
        target->SetRegions(region);
        SliceType::SpacingType newSpacing;
        newSpacing[0] = spacingU;
        newSpacing[1] = spacingV;
        target->SetSpacing(newSpacing);
        target->SetPixelContainer(buffer);
        slice = target;
        return true;
    }
    catch (const std::exception& e)
    {
        std::cerr << "Error: slice of " << width << " x " << height << ": " << e.what()
                  << std::endl;
        return false;
    }
}

// position is in voxel coordinates of the 3-D volume of imageSize[0..2] starting at volume,
// sampled with the same snapping and truncation as the slices.
unsigned short DataModule::fastSampleImage(const itk::ContinuousIndex<float, 3>& position,
                                           const unsigned short* volume) const
{
    const int64_t strideY = int64_t(imageSize[0]);
    const int64_t strideZ = strideY * int64_t(imageSize[1]);
    return combineSample(volume, describeAxis(position[0], imageSize[0], 1),
                         describeAxis(position[1], imageSize[1], strideY),
                         describeAxis(position[2], imageSize[2], strideZ));
}

// Negative entries among the first three index components mark the two in-plane axes, the
// remaining entry is the fixed display index and index[3] the time point; (-1, -1, 40, 0) draws
// the x-y plane at display z = 40 of time 0. Any other shape, a remote or absent image, or a bad
// time leaves slice as it was.
void DataModule::GetImgSlice(const IndexType& index, SliceType::Pointer& slice)
{
    if (imgRemote || !image)
        return;
    const int t = index[3];
    if (t < 0 || uint64_t(t) >= imageSize[3])
        return;
    int inPlane[2] = {0, 0};
    int inPlaneCount = 0;
    int fixedAxis = 0;
    for (int a = 0; a < 3; ++a)
    {
        if (index[a] < 0)
        {
            // Counting continues past two so a third negative axis is still seen and rejected
            // below.
            if (inPlaneCount < 2)
                inPlane[inPlaneCount] = a;
            ++inPlaneCount;
        }
        else
        {
            fixedAxis = a;
        }
    }
    if (inPlaneCount != 2)
        return;
    const int u = inPlane[0];
    const int v = inPlane[1];
    // Display index to voxel coordinate: index 40 with display spacing 0.5 and voxel spacing 1.0
    // gives 20.0.
    const float fixedPosition =
        float(double(float(index[fixedAxis])) * displaySpacing[fixedAxis] / spacing[fixedAxis]);

    const uint64_t width = displaySize[u];
    const uint64_t height = displaySize[v];
    if (width == 0 || height == 0 || width > kMaxSliceSamples / height)
        return;
    // The axis tables are allocated before fitSlice, so a failure here leaves the caller's slice
    // untouched.
    std::vector<AxisSample> columns;
    std::vector<AxisSample> rows;
    try
    {
        columns.resize(width);
        rows.resize(height);
    }
    catch (const std::exception& e)
    {
        std::cerr << "Error: slice of " << width << " x " << height << ": " << e.what()
                  << std::endl;
        return;
    }
    if (!fitSlice(slice, width, height, displaySpacing[u], displaySpacing[v]))
        return;

    // Skips to time point t; volumes are stored one after another.
    const unsigned short* volume = image->GetBufferPointer() +
                                   uint64_t(t) * imageSize[0] * imageSize[1] * imageSize[2];
    const int64_t strides[3] = {1, int64_t(imageSize[0]),
                                int64_t(imageSize[0]) * int64_t(imageSize[1])};
    // Voxel step per display column: display spacing 0.25 over voxel spacing 1.0 gives 0.25.
    const float du = float(displaySpacing[u] / spacing[u]);
    const float dv = float(displaySpacing[v] / spacing[v]);

    // Each axis decides its voxels and weights independently, so the row and
    // column positions are worked out once per slice.
    float position = 0.0f;
    for (uint64_t i = 0; i < width; ++i)
    {
        columns[i] = describeAxis(position, imageSize[u], strides[u]);
        position += du;
    }
    position = 0.0f;
    for (uint64_t j = 0; j < height; ++j)
    {
        rows[j] = describeAxis(position, imageSize[v], strides[v]);
        position += dv;
    }
    const AxisSample fixed =
        describeAxis(fixedPosition, imageSize[fixedAxis], strides[fixedAxis]);

    // Along a row only u changes. In x, y, z order u comes first, except
    // after an interpolated fixed x.
    unsigned short* out = slice->GetBufferPointer();
    // When u is y or z, neighbouring columns lie a row or a plane apart, which is when prefetching
    // pays.
    const bool strided = u != 0;
    for (uint64_t j = 0; j < height; ++j)
    {
        const AxisSample& row = rows[j];
        // A row or fixed plane outside the volume is drawn as zeros.
        if (!row.inside || !fixed.inside)
        {
            std::fill(out, out + width, 0);
            out += width;
            continue;
        }
        const unsigned short* base = volume + row.offset + fixed.offset;
        Blend others;
        // others follows x, y, z order: with z fixed the row axis (x or y) precedes it; with x or
        // y fixed the row axis is z and comes after.
        if (fixedAxis == 2)
        {
            if (row.interpolated)
                others.add(row);
            if (fixed.interpolated)
                others.add(fixed);
        }
        else
        {
            if (fixed.interpolated)
                others.add(fixed);
            if (row.interpolated)
                others.add(row);
        }
        // u precedes both other axes unless x is fixed and interpolated; then x stays first and u
        // (y) takes slot 1.
        const int uSlot = fixedAxis == 0 && fixed.interpolated ? 1 : 0;
        Blend withU;
        // Builds withU as others with a gap at uSlot; the gap gets u's stride now and its weights
        // per column in sampleRow.
        for (int k = 0, o = 0; k <= others.count; ++k)
        {
            if (k == uSlot)
            {
                withU.stride[withU.count++] = strides[u];
                continue;
            }
            withU.stride[withU.count] = others.stride[o];
            withU.w0[withU.count] = others.w0[o];
            withU.w1[withU.count] = others.w1[o];
            ++withU.count;
            ++o;
        }
        // others holds at most the row and fixed axes, so N is at most 2.
        if (others.count == 0)
            sampleRow<0>(out, base, columns.data(), width, others, withU, uSlot, strided);
        else if (others.count == 1)
            sampleRow<1>(out, base, columns.data(), width, others, withU, uSlot, strided);
        else
            sampleRow<2>(out, base, columns.data(), width, others, withU, uSlot, strided);
        out += width;
    }
    // Marks the image changed so pipelines reading it update.
    slice->Modified();
}

// Extracts a label slice without interpolation: negative first-three entries keep an axis whole, a
// non-negative entry fixes that axis at that index, and index[3] must be a valid time. Exactly one
// spatial axis must be fixed, e.g. (-1, 12, -1, 0) gives the x-z plane at y = 12. A remote volume
// leaves slice alone; a missing volume, a bad index or a failed extraction leaves it null.
void DataModule::GetVolSlice(const IndexType& index, LabelSliceType::Pointer& slice)
{
    if (volRemote)
        return;
    if (!labelVolume)
    {
        slice = nullptr;
        return;
    }
    const auto largest = labelVolume->GetLargestPossibleRegion();
    LabelVolumeType::RegionType region = largest;
    int fixedCount = 0;
    // Time must always be fixed, so a negative time index already makes the request invalid.
    bool inside = index[3] >= 0;
    for (unsigned int a = 0; a < 4; ++a)
    {
        if (index[a] < 0)
            continue;
        if (a < 3)
            ++fixedCount;
        const int64_t first = largest.GetIndex(a);
        if (index[a] < first || index[a] >= first + int64_t(largest.GetSize(a)))
            inside = false;
        region.SetIndex(a, index[a]);
        region.SetSize(a, 0);
    }
    if (fixedCount != 1 || !inside)
    {
        slice = nullptr;
        return;
    }
    try
    {
        slice = extractSubImage<LabelVolumeType, LabelSliceType>(labelVolume, region);
    }
    catch (const itk::ExceptionObject& e)
    {
        std::cerr << "Error: label slice: " << e.GetDescription() << std::endl;
        slice = nullptr;
    }
    catch (const std::exception& e)
    {
        std::cerr << "Error: label slice: " << e.what() << std::endl;
        slice = nullptr;
    }
}

// volume is cleared first, so a bad time point or a failed extraction leaves it null; the size-0
// time axis is dropped by the extraction.
void DataModule::GetImage3D(Image3DType::Pointer& volume, int timePoint)
{
    volume = nullptr;
    if (!image || timePoint < 0 || uint64_t(timePoint) >= imageSize[3])
        return;
    ImageType::RegionType region = image->GetLargestPossibleRegion();
    region.SetIndex(3, timePoint);
    region.SetSize(3, 0);
    try
    {
        volume = extractSubImage<ImageType, Image3DType>(image, region);
    }
    catch (const itk::ExceptionObject& e)
    {
        std::cerr << "Error: time point " << timePoint << ": " << e.GetDescription() << std::endl;
    }
    catch (const std::exception& e)
    {
        std::cerr << "Error: time point " << timePoint << ": " << e.what() << std::endl;
    }
}
