// The view controller: the point, study data, meshes and thresholds.
#include "viewer/ControlModule.h"

#include <algorithm>
#include <cmath>
#include <exception>
#include <limits>
#include <new>

#include <itkBinaryMedianImageFilter.h>
#include <itkBinaryThresholdImageFilter.h>

namespace
{

// The display-grid index nearest to a coordinate in mm, clamped to [0, size);
// -1 on an empty axis.
int nearestIndex(double mm, double spacing, uint64_t size)
{
    // An empty axis has no index at all; every other axis answers some index inside [0, size),
    // even for a spacing that is zero, negative, infinite or NaN.
    if (size == 0)
        return -1;
    // The last index is capped at the int maximum so the final int(q) can never overflow, however
    // large the axis is.
    const int last = int(std::min<uint64_t>(size - 1, uint64_t(std::numeric_limits<int>::max())));
    if (!(spacing > 0.0) || !std::isfinite(spacing))
        return 0;
    // Adding 0.5 and truncating rounds half up: 2.6 mm at 0.5 mm spacing gives 5.2 + 0.5 = 5.7, so
    // index 5; 2.75 mm gives 6.0, so index 6.
    const double q = double(mm) / spacing + 0.5;
    // Negative and NaN values both fail this test and go to index 0.
    if (!(q >= 0.0))
        return 0;
    // The comparison is made in double before any cast, so a huge q is clamped rather than
    // converted out of int range.
    if (q >= double(last) + 1.0)
        return last;
    return int(q);
}

template <typename Image>
typename Image::PixelType sampleAt(const Image* image, int x, int y)
{
    // A null slice or an index outside its buffered region answers 0, so the caller never reads
    // outside the pixel buffer.
    if (!image)
        return 0;
    typename Image::IndexType index;
    index[0] = x;
    index[1] = y;
    if (!image->GetBufferedRegion().IsInside(index))
        return 0;
    return image->GetPixel(index);
}

} // namespace

// One slot per view, indexed 0 to 2 like the views; sendPointValues reads slot 2, the B-scan.
ControlModule::ControlModule() : imageSlices(3), labelSlices(3) {}

ControlModule::~ControlModule()
{
    // Slices and meshes are released first, so the contour lists rebuilt and sent below come out
    // empty; the catch keeps any exception thrown by a connected slot inside the destructor.
    try
    {
        for (auto& slice : imageSlices)
            slice = nullptr;
        for (auto& slice : labelSlices)
            slice = nullptr;
        meshes.clear();
        renderMeshes.clear();
        for (int v = 0; v < 3; ++v)
            updateContours(v, 2);
    }
    catch (...)
    {
    }
}

void ControlModule::SetDataInfo(char kind, bool opened, const DataInfo& info)
{
    if (kind == 0)
    {
        // Opening or closing an image resets everything that depends on it: the alternative-point
        // mode, the label and surface flags and both thresholds.
        altPtMode = 0;
        imageLoaded = opened;
        labelLoaded = false;
        surfacesLoaded = false;
        lowThreshold = highThreshold = 0;
        if (opened)
        {
            displaySize = info.displaySize;
            displaySpacing = info.displaySpacing;
            imageSize = info.imageSize;
            // Halves are capped at the int maximum because the grid sizes are 64-bit.
            const auto half = [](uint64_t n) {
                return int(std::min<uint64_t>(n / 2, uint64_t(std::numeric_limits<int>::max())));
            };
            // The point starts at the grid centre at time 0, but on z = 0 when there are fewer
            // than 6 slices; sizes (512, 1024, 5) give (256, 512, 0, 0).
            point = PointType(half(displaySize[0]), half(displaySize[1]),
                              displaySize[2] < 6 ? 0 : half(displaySize[2]), 0);
            // A negative box size means none was ever set, so a size chosen before this image is
            // kept.
            if (thresholdBoxSize < 0)
                thresholdBoxSize = 5;
            if (polarMode)
            {
                frameStep = std::max(1, info.zFactor);
                // z is snapped down to the first slice of its frame: with a step of 5, z = 37
                // becomes 35.
                point[2] -= point[2] % frameStep;
                // The radius limit is half the smaller of the x and y sizes, and the section
                // starts at angle 0 with that full radius.
                polarRadiusLimit = int(std::min(displaySize[0], displaySize[1]) / 2);
                polarCentreX = float(displaySize[0]) / 2.0f;
                polarCentreY = float(displaySize[1]) / 2.0f;
                polarRadius = float(polarRadiusLimit);
                polarAngle = 0.0f;
            }
        }
        meshes.clear();
        renderMeshes.clear();
        // Polar mode has no view 0; images are always re-fetched, while labels are re-fetched only
        // in plain mode.
        for (int v = 0; v < 3; ++v)
        {
            if (polarMode && v == 0)
                continue;
            updateImgVol(v, true, !polarMode);
        }
        for (int v = 0; v < 3; ++v)
            updateContours(v, 2);
        // The slices go out before the point, so receivers of the point already hold the matching
        // slices.
        SigImgSlices(imageSlices);
        SigPoint4D(point);
    }
    else if (kind == 1)
    {
        altPtMode = 0;
        // A label volume counts only while an image is loaded.
        labelLoaded = imageLoaded && opened;
        for (int v = 0; v < 3; ++v)
            updateImgVol(v, true, true);
    }
    else if (kind == 2)
    {
        // Surfaces likewise count only on top of a loaded image.
        surfacesLoaded = imageLoaded && opened;
        if (surfacesLoaded)
        {
            // A negative surface count is treated as none.
            const size_t count = size_t(std::max(0, info.surfaceCount));
            try
            {
                meshes.resize(count);
                meshVisible.assign(count, true);
            }
            catch (const std::bad_alloc&)
            {
                // On an allocation failure both the mesh list and its visibility flags are left
                // empty.
                meshes.clear();
                meshVisible.clear();
            }
            for (size_t i = 0; i < count; ++i)
            {
                // Each mesh is fetched for the current time point; Modified marks it changed so
                // VTK pipelines that use it re-execute.
                SigGetMesh(int(i), point[3], meshes[i]);
                if (meshes[i])
                    meshes[i]->Modified();
            }
        }
        else
        {
            meshes.clear();
        }
        for (int v = 0; v < 3; ++v)
            updateContours(v, 2);
        // Flag true announces the study's own meshes; the empty vector passes no visibility flags.
        SigSetRenderDataVec(meshes, true, std::vector<bool>());
        SigPoint4D(point);
    }
}

void ControlModule::rereadMeshes(int t)
{
    if (!surfacesLoaded || meshes.empty())
        return;
    for (size_t i = 0; i < meshes.size(); ++i)
        SigGetMesh(int(i), t, meshes[i]);
    SigSetRenderDataVec(meshes, true, std::vector<bool>());
    // In alternative-point mode 3 the second render list is also cleared after the meshes change.
    if (altPtMode == 3)
        SigSetRenderDataVec(MeshList(), false, std::vector<bool>());
}

void ControlModule::sendPointValues()
{
    // The values sent are those of the B-scan and its label slice under the crosshair's x and y;
    // an unloaded volume or a point outside the slice answers 0.
    const unsigned short intensity =
        imageLoaded ? sampleAt(imageSlices[2].GetPointer(), point[0], point[1]) : 0;
    const unsigned char label =
        labelLoaded ? sampleAt(labelSlices[2].GetPointer(), point[0], point[1]) : 0;
    SigSetPtValues(intensity, label);
}

void ControlModule::PointChanged4D(const PointType& p)
{
    // Meshes of a new time point are re-read before slices and contours are rebuilt, so the
    // contours match the new phase.
    if (p[3] != point[3])
        rereadMeshes(p[3]);

    if (polarMode)
    {
        const int step = std::max(1, frameStep);
        // z is compared in whole frames: with a step of 5, moving from z 35 to 37 stays in frame 7
        // and, with x, y and t unchanged, returns without re-sending anything.
        const bool changed = p[0] != point[0] || p[1] != point[1] ||
                             p[2] / step != point[2] / step || p[3] != point[3];
        if (!changed)
            return;
        point = p;
        // Radius and angle are measured from the section centre in grid units.
        polarRadius = float(std::hypot(point[0] - polarCentreX, point[1] - polarCentreY));
        // An angle given by SetIVUSPhyPoint is used once in place of the angle computed from the
        // point.
        if (angleGiven)
            angleGiven = false;
        else
            polarAngle = float(std::atan2(point[1] - polarCentreY, point[0] - polarCentreX));
        // Only views 1 and 2 exist in polar mode.
        for (int v = 1; v < 3; ++v)
        {
            updateImgVol(v, true, true);
            updateContours(v, 2);
        }
    }
    else
    {
        // View v shows the plane where coordinate v is fixed, so its slice is re-fetched only when
        // that coordinate or the time point changes: moving only x re-fetches view 0 alone, yet
        // all three views get their contours rebuilt.
        bool moved[3];
        moved[0] = p[0] != point[0] || p[3] != point[3];
        moved[1] = p[1] != point[1] || p[3] != point[3];
        moved[2] = p[2] != point[2] || p[3] != point[3];
        point = p;
        for (int v = 0; v < 3; ++v)
        {
            updateImgVol(v, moved[v], moved[v]);
            updateContours(v, 2);
        }
    }
    SigImgSlices(imageSlices);
    SigPoint4D(point);

    // The first and last records of the frame table are never matched, so at least three records
    // are needed; an unmatched frame sends markers (-1, -1).
    if (frameTable.size() >= 3)
    {
        std::vector<int> markers{-1, -1};
        const int frame = point[2] / std::max(1, frameStep);
        for (size_t r = 1; r + 1 < frameTable.size(); ++r)
        {
            if (frameTable[r].frame == frame)
            {
                markers = {frameTable[r].markerA, frameTable[r].markerB};
                break;
            }
        }
        SigFrameMarkers(markers);
    }

    // Point values are sent last, after the slices they are read from have been re-fetched.
    sendPointValues();
}

void ControlModule::SetPhyPoint(const vnl_float_3& p, int t)
{
    PointType q;
    // Each axis is rounded to its nearest grid index and clamped; an empty axis gives -1.
    for (int a = 0; a < 3; ++a)
        q[a] = nearestIndex(p[a], displaySpacing[a], displaySize[a]);
    // The time point is clamped into [0, count - 1]: t = 7 with 5 time points gives 4; with no
    // time axis it is -1.
    if (displaySize[3] == 0)
        q[3] = -1;
    else
        q[3] = std::max(0, std::min(t, int(std::min<uint64_t>(displaySize[3] - 1,
                                                               uint64_t(std::numeric_limits<int>::max())))));
    PointChanged4D(q);
}

void ControlModule::SetIVUSPhyPoint(const vnl_float_3& p, int t, float angle)
{
    // The angle is stored before SetPhyPoint so the PointChanged4D it triggers uses this angle
    // instead of computing one.
    polarAngle = angle;
    angleGiven = true;
    SetPhyPoint(p, t);
}

void ControlModule::PhaseChanged(int t)
{
    // Only the time point changes; x, y and z are kept.
    PointChanged4D(PointType(point[0], point[1], point[2], t));
}

void ControlModule::SetAltPtMode(char mode)
{
    // The new mode is announced before local state changes; thresholds are reset and the label
    // slices dropped and re-fetched, while image slices are kept.
    SigSetAltPtMode(mode);
    altPtMode = mode;
    if (thresholdBoxSize < 0)
        thresholdBoxSize = 5;
    lowThreshold = highThreshold = 0;
    for (auto& slice : labelSlices)
        slice = nullptr;
    for (int v = 0; v < 3; ++v)
        updateImgVol(v, false, true);
}

void ControlModule::SetThresholdingSize(int size)
{
    // Even sizes become odd so the box has a centre pixel: 4 becomes 5.
    if (size % 2 == 0)
        ++size;
    // Thresholds are reset only while thresholding (mode 1) runs and the size really changes; the
    // highlight size is sent in every case.
    if (altPtMode == 1 && size != thresholdBoxSize)
    {
        lowThreshold = highThreshold = 0;
        for (int v = 0; v < 3; ++v)
            updateImgVol(v, false, true);
    }
    thresholdBoxSize = size;
    SigSetHighlightSize(size);
}

void ControlModule::MeshChanged(int t)
{
    // Changes to any time point other than the current one are ignored.
    if (t != point[3])
        return;
    for (size_t i = 0; i < meshes.size(); ++i)
    {
        SigGetMesh(int(i), t, meshes[i]);
        if (meshes[i])
            meshes[i]->Modified();
    }
    for (int v = 0; v < 3; ++v)
        updateContours(v, 2);
    SigSetRenderDataVec(meshes, true, std::vector<bool>());
}

void ControlModule::SetRenderDataVec(std::vector<MeshPointer> meshList, bool flag,
                                     std::vector<bool> visible)
{
    // Lists with flag true are dropped; any other list becomes the render set, all shown, and is
    // passed on with its own flags.
    if (flag)
        return;
    renderMeshes = meshList;
    renderMeshVisible.assign(renderMeshes.size(), true);
    for (int v = 0; v < 3; ++v)
        updateContours(v, 1);
    SigSetRenderDataVec(meshList, false, visible);
}

void ControlModule::SetDisplayOptions(bool, bool, bool, bool, bool overlay)
{
    // Nothing is rebuilt when the overlay flag does not change.
    if (overlay == surfaceOverlay)
        return;
    surfaceOverlay = overlay;
    for (int v = 0; v < 3; ++v)
        updateContours(v, 2);
}

void ControlModule::SetContourFlags(bool firstSet, const std::vector<bool>& visible)
{
    // Only the chosen set's flags are replaced and only that set's contours rebuilt (0: own
    // meshes, 1: render meshes).
    if (firstSet)
        meshVisible = visible;
    else
        renderMeshVisible = visible;
    for (int v = 0; v < 3; ++v)
        updateContours(v, firstSet ? 0 : 1);
}

void ControlModule::updateThresholds2D(SlicePointer slice, int column, int row)
{
    if (!slice)
        return;
    const auto region = slice->GetBufferedRegion();
    const int64_t width = int64_t(region.GetSize(0));
    const int64_t height = int64_t(region.GetSize(1));
    // The box is clamped to the slice: a size of 5 gives h = 2, so at column 1 of a 100-wide slice
    // it covers columns 0 to 3.
    const int64_t h = std::max(0, (thresholdBoxSize - 1) / 2);
    const int64_t c0 = std::max<int64_t>(0, int64_t(column) - h);
    const int64_t c1 = std::min<int64_t>(width - 1, int64_t(column) + h);
    const int64_t r0 = std::max<int64_t>(0, int64_t(row) - h);
    const int64_t r1 = std::min<int64_t>(height - 1, int64_t(row) + h);
    if (c0 > c1 || r0 > r1)
        return;

    // The buffer is read row by row with width pixels per row, so pixel (c, r) sits at r * width +
    // c.
    const unsigned short* samples = slice->GetBufferPointer();
    const float n = float((c1 - c0 + 1) * (r1 - r0 + 1));
    float sum = 0.0f;
    for (int64_t r = r0; r <= r1; ++r)
        for (int64_t c = c0; c <= c1; ++c)
            sum += float(samples[r * width + c]);
    // Mean and population standard deviation of the box.
    const float m = sum / n;
    float squares = 0.0f;
    for (int64_t r = r0; r <= r1; ++r)
        for (int64_t c = c0; c <= c1; ++c)
        {
            const float d = float(samples[r * width + c]) - m;
            squares += d * d;
        }
    const float s = std::sqrt(squares / n);

    // The range m ± 2s, clamped to [0, 65535], only ever widens, with 0 meaning unset: m = 1000, s
    // = 50 gives 900 to 1100, and a later box giving 950 to 1200 widens it to 900 to 1200.
    const float low = std::max(0.0f, m - 2.0f * s);
    if (lowThreshold == 0 || low < float(lowThreshold))
        lowThreshold = (unsigned short)low;
    const float high = std::min(65535.0f, m + 2.0f * s);
    if (highThreshold == 0 || high > float(highThreshold))
        highThreshold = (unsigned short)high;

    // Views get the new range first, then every view re-fetches its labels.
    SigThresholds(lowThreshold, highThreshold);
    for (int v = 0; v < 3; ++v)
        updateImgVol(v, false, true);
}

void ControlModule::applyThresholds2D(SlicePointer slice, LabelSlicePointer& label)
{
    // Labels are made only while thresholding with a non-empty range; after a reset both
    // thresholds are 0, so the label is cleared.
    if (altPtMode != 1 || lowThreshold == highThreshold || !slice)
    {
        label = nullptr;
        return;
    }
    try
    {
        using Threshold = itk::BinaryThresholdImageFilter<SliceType, LabelSliceType>;
        using Median = itk::BinaryMedianImageFilter<LabelSliceType, LabelSliceType>;
        // Pixels inside [low, high] become 1; a 3x3 binary median then removes isolated pixels and
        // fills single-pixel holes.
        auto threshold = Threshold::New();
        threshold->SetInput(slice);
        threshold->SetLowerThreshold(lowThreshold);
        threshold->SetUpperThreshold(highThreshold);
        threshold->SetInsideValue(1);
        threshold->SetOutsideValue(0);
        auto median = Median::New();
        median->SetInput(threshold->GetOutput());
        LabelSliceType::SizeType radius;
        radius.Fill(1);
        median->SetRadius(radius);
        median->SetForegroundValue(1);
        median->SetBackgroundValue(0);
        median->Update();
        LabelSlicePointer result = median->GetOutput();
        // DisconnectPipeline detaches the result so it outlives the filters and is not overwritten
        // by a later update.
        result->DisconnectPipeline();
        label = result;
    }
    catch (const std::exception&)
    {
        // Any filter failure leaves no label slice.
        label = nullptr;
    }
}
