// The view controller: point, slices, alternative points.
#include "viewer/ControlModule.h"

#include <algorithm>
#include <cmath>
#include <exception>
#include <limits>
#include <new>

#include <itkBinaryMedianImageFilter.h>
#include <itkBinaryThresholdImageFilter.h>

#include <vtkCellArray.h>
#include <vtkCutter.h>
#include <vtkDoubleArray.h>
#include <vtkFloatArray.h>
#include <vtkIdList.h>
#include <vtkNew.h>
#include <vtkPlane.h>
#include <vtkPoints.h>
#include <vtkStripper.h>

namespace
{

// The contour depth of a column whose surface depth is undefined.
const float kUndefinedDepth = std::numeric_limits<float>::quiet_NaN();

// (int)(v + 0.5) for positions inside the grid; saturates instead of
// overflowing for anything else (NaN gives 0).
int roundHalfUp(double v)
{
    const double r = v + 0.5;
    if (std::isnan(r))
        return 0;
    if (r <= -2147483648.0)
        return std::numeric_limits<int>::min();
    if (r >= 2147483647.0)
        return std::numeric_limits<int>::max();
    return int(r);
}

// (value mod size) in [0, size); size > 0.
int wrap(int64_t value, uint64_t size)
{
    const int64_t n = int64_t(size);
    int64_t r = value % n;
    if (r < 0)
        r += n;
    return int(r);
}

// The display-grid index nearest to a coordinate in mm, clamped to [0, size);
// -1 on an empty axis.
int nearestIndex(double mm, double spacing, uint64_t size)
{
    if (size == 0)
        return -1;
    const int last = int(std::min<uint64_t>(size - 1, uint64_t(std::numeric_limits<int>::max())));
    if (!(spacing > 0.0) || !std::isfinite(spacing))
        return 0;
    const double q = double(mm) / spacing + 0.5;
    if (!(q >= 0.0))
        return 0;
    if (q >= double(last) + 1.0)
        return last;
    return int(q);
}

template <typename Image>
typename Image::PixelType sampleAt(const Image* image, int x, int y)
{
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

ControlModule::ControlModule() : imageSlices(3), labelSlices(3) {}

ControlModule::~ControlModule()
{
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

void ControlModule::updateImgVol(int view, bool updateImage, bool updateLabel)
{
    if (view < 0 || view > 2)
        return;
    const int t = point[3];
    PointType index(-1, -1, -1, t);
    index[view] = point[view];
    // In polar mode view 1 is the longitudinal section, the others the
    // cross-section at z.
    const int slot = polarMode && view != 1 ? 2 : view;

    if (updateImage)
    {
        if (!imageLoaded)
            imageSlices[slot] = nullptr;
        else if (!polarMode)
            SigGetImgSlice(index, imageSlices[slot]);
        else if (view == 1)
            SigGetIVUSImgZRSlice(polarAngle, t, imageSlices[slot]);
        else
            SigGetIVUSImgXYSlice(point[2], t, imageSlices[slot]);
    }
    if (updateLabel)
    {
        if (imageLoaded && altPtMode == 1)
            applyThresholds2D(imageSlices[slot], labelSlices[slot]);
        else if (labelLoaded)
            SigGetVolSlice(index, labelSlices[slot]);
        else
            labelSlices[slot] = nullptr;
    }

    SlicePointer image = imageSlices[slot];
    LabelSlicePointer label = labelSlices[slot];
    if (polarMode)
    {
        if (view == 1)
        {
            const double startX = polarCentreX - polarRadiusLimit * std::cos(polarAngle);
            const double startY = polarCentreY - polarRadiusLimit * std::sin(polarAngle);
            const double distance = std::hypot(point[0] - startX, point[1] - startY);
            SigSetSliceDataZR(image, label, point[2], roundHalfUp(distance));
        }
        else
        {
            const double nearest = std::floor(double(polarAngle) * 180.0 / 3.14159265 + 0.5);
            const int degrees = std::fabs(nearest) < 1e9 ? int(nearest) : 0;
            SigSetPolarXYSliceData(image, label, point[0], point[1], wrap(degrees, 360));
        }
        return;
    }
    if (view == 2)
        SigSetSliceDataXY(image, label, point[0], point[1]);
    else if (view == 1)
        SigSetSliceDataXZ(image, label, point[0], point[2]);
    else
        SigSetSliceDataYZ(image, label, point[1], point[2]);
}

void ControlModule::SetDataInfo(char kind, bool opened, const DataInfo& info)
{
    if (kind == 0)
    {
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
            const auto half = [](uint64_t n) {
                return int(std::min<uint64_t>(n / 2, uint64_t(std::numeric_limits<int>::max())));
            };
            point = PointType(half(displaySize[0]), half(displaySize[1]),
                              displaySize[2] < 6 ? 0 : half(displaySize[2]), 0);
            if (thresholdBoxSize < 0)
                thresholdBoxSize = 5;
            if (polarMode)
            {
                frameStep = std::max(1, info.zFactor);
                point[2] -= point[2] % frameStep;
                polarRadiusLimit = int(std::min(displaySize[0], displaySize[1]) / 2);
                polarCentreX = float(displaySize[0]) / 2.0f;
                polarCentreY = float(displaySize[1]) / 2.0f;
                polarRadius = float(polarRadiusLimit);
                polarAngle = 0.0f;
            }
        }
        meshes.clear();
        renderMeshes.clear();
        for (int v = 0; v < 3; ++v)
        {
            if (polarMode && v == 0)
                continue;
            updateImgVol(v, true, !polarMode);
        }
        for (int v = 0; v < 3; ++v)
            updateContours(v, 2);
        SigImgSlices(imageSlices);
        SigPoint4D(point);
    }
    else if (kind == 1)
    {
        altPtMode = 0;
        labelLoaded = imageLoaded && opened;
        for (int v = 0; v < 3; ++v)
            updateImgVol(v, true, true);
    }
    else if (kind == 2)
    {
        surfacesLoaded = imageLoaded && opened;
        if (surfacesLoaded)
        {
            const size_t count = size_t(std::max(0, info.surfaceCount));
            try
            {
                meshes.resize(count);
                meshVisible.assign(count, true);
            }
            catch (const std::bad_alloc&)
            {
                meshes.clear();
                meshVisible.clear();
            }
            for (size_t i = 0; i < count; ++i)
            {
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
    if (altPtMode == 3)
        SigSetRenderDataVec(MeshList(), false, std::vector<bool>());
}

void ControlModule::sendPointValues()
{
    const unsigned short intensity =
        imageLoaded ? sampleAt(imageSlices[2].GetPointer(), point[0], point[1]) : 0;
    const unsigned char label =
        labelLoaded ? sampleAt(labelSlices[2].GetPointer(), point[0], point[1]) : 0;
    SigSetPtValues(intensity, label);
}

void ControlModule::PointChanged4D(const PointType& p)
{
    if (p[3] != point[3])
        rereadMeshes(p[3]);

    if (polarMode)
    {
        const int step = std::max(1, frameStep);
        const bool changed = p[0] != point[0] || p[1] != point[1] ||
                             p[2] / step != point[2] / step || p[3] != point[3];
        if (!changed)
            return;
        point = p;
        polarRadius = float(std::hypot(point[0] - polarCentreX, point[1] - polarCentreY));
        if (angleGiven)
            angleGiven = false;
        else
            polarAngle = float(std::atan2(point[1] - polarCentreY, point[0] - polarCentreX));
        for (int v = 1; v < 3; ++v)
        {
            updateImgVol(v, true, true);
            updateContours(v, 2);
        }
    }
    else
    {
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

    sendPointValues();
}

void ControlModule::PointChangedSliceXY(float x, float y, int action)
{
    pointChangedSlice(x, y, action, 2);
}

void ControlModule::PointChangedSliceYZ(float x, float y, int action)
{
    pointChangedSlice(x, y, action, 0);
}

void ControlModule::pointChangedSlice(float x, float y, int action, int view)
{
    if (view < 0 || view > 2)
        return;
    const auto physical = [this](const PointType& p) {
        return vnl_float_3(float(p[0] * displaySpacing[0]), float(p[1] * displaySpacing[1]),
                           float(p[2] * displaySpacing[2]));
    };

    if (polarMode)
    {
        // The longitudinal section is view 1; the cross-section any other.
        PointType copy = point;
        bool moved = false;
        const float cosA = std::cos(polarAngle);
        const float sinA = std::sin(polarAngle);
        const int step = std::max(1, frameStep);
        const uint64_t zSize = displaySize[2];
        if (action == 2)
        {
            if (altPtMode == 1)
            {
                updateThresholds2D(imageSlices[view == 1 ? 1 : 2], roundHalfUp(x),
                                   roundHalfUp(y));
                return;
            }
            vnl_float_3 mm;
            if (view == 1)
            {
                const double d = double(y) - polarRadiusLimit;
                mm = vnl_float_3(float((polarCentreX + d * cosA) * displaySpacing[0]),
                                 float((polarCentreY + d * sinA) * displaySpacing[1]),
                                 float(x * displaySpacing[2]));
            }
            else
            {
                mm = vnl_float_3(float(x * displaySpacing[0]), float(y * displaySpacing[1]),
                                 float(point[2] * displaySpacing[2]));
            }
            SigSetAltPoint(mm, point[3]);
            SigIVUSPhyPointChanged(mm, point[3], altPtMode, polarAngle);
            return;
        }
        if (view == 1)
        {
            if (action == 0)
            {
                const double d = double(y) - polarRadiusLimit;
                copy[0] = roundHalfUp(polarCentreX + d * cosA);
                copy[1] = roundHalfUp(polarCentreY + d * sinA);
                copy[2] = roundHalfUp(x);
                moved = true;
            }
            else if (action == 1 || action == -1)
            {
                polarAngle += float(action * 3.14159265358979 / 90.0);
                copy[0] = roundHalfUp(polarCentreX + polarRadius * std::cos(polarAngle));
                copy[1] = roundHalfUp(polarCentreY + polarRadius * std::sin(polarAngle));
            }
            else if ((action == 3 || action == -3) && zSize > 0)
            {
                copy[2] = wrap(int64_t(copy[2]) + (action > 0 ? step : -step), zSize);
                moved = true;
            }
        }
        else
        {
            if (action == 0)
            {
                copy[0] = roundHalfUp(x);
                copy[1] = roundHalfUp(y);
                moved = true;
            }
            else if (action == 3 || action == -3)
            {
                polarAngle += action > 0 ? 0.034906585f : -0.034906585f;
            }
            else if (zSize > 0)
            {
                copy[2] = wrap(int64_t(copy[2]) + int64_t(action) * step, zSize);
            }
        }
        ivusPointChanged(copy, view, moved);
        SigIVUSPhyPointChanged(physical(point), point[3], altPtMode, polarAngle);
        return;
    }

    const int first = view == 0 ? 1 : 0;
    const int second = view == 2 ? 1 : 2;
    if (action == 0)
    {
        PointType copy = point;
        copy[first] = roundHalfUp(x);
        copy[second] = roundHalfUp(y);
        PointChanged4D(copy);
        SigPhyPointChanged(physical(copy), copy[3], 0);
    }
    else if (action == 2)
    {
        if (altPtMode == 1)
        {
            updateThresholds2D(imageSlices[view], roundHalfUp(x), roundHalfUp(y));
            return;
        }
        vnl_float_3 mm;
        mm[first] = float(x * displaySpacing[first]);
        mm[second] = float(y * displaySpacing[second]);
        mm[view] = float(point[view] * displaySpacing[view]);
        NudgePoint clicked;
        clicked.view = view;
        clicked.u = x;
        clicked.v = y;
        clicked.plane = point[view];
        clicked.timePoint = point[3];
        clicked.mm = mm;
        SigSetNudgePoint(clicked);
        SigSetAltPoint(mm, point[3]);
        SigPhyPointChanged(mm, point[3], altPtMode);
    }
    else
    {
        // A step on an empty axis has nowhere to go.
        const uint64_t size = displaySize[view];
        if (size == 0)
            return;
        PointType copy = point;
        copy[view] = wrap(int64_t(action) + int64_t(copy[view]) + int64_t(size), size);
        PointChanged4D(copy);
        SigPhyPointChanged(physical(copy), copy[3], 0);
    }
}

void ControlModule::ivusPointChanged(const PointType& p, int view, bool moved)
{
    if (p[3] != point[3])
        rereadMeshes(p[3]);
    const bool zChanged = p[2] != point[2] || p[3] != point[3];
    point = p;
    const auto refresh = [this](int v, bool slices) {
        updateImgVol(v, slices, slices);
        if (slices)
            updateContours(v, 2);
    };
    if (view == 1)
    {
        if (moved)
        {
            polarRadius = float(std::hypot(point[0] - polarCentreX, point[1] - polarCentreY));
            refresh(1, false);
            if (zChanged)
                refresh(2, true);
        }
        else
        {
            refresh(1, true);
        }
    }
    else
    {
        if (moved)
        {
            polarRadius = float(std::hypot(point[0] - polarCentreX, point[1] - polarCentreY));
            polarAngle = float(std::atan2(point[1] - polarCentreY, point[0] - polarCentreX));
        }
        refresh(1, true);
        refresh(2, zChanged);
    }
    SigPoint4D(point);
    sendPointValues();
}

void ControlModule::SetPhyPoint(const vnl_float_3& p, int t)
{
    PointType q;
    for (int a = 0; a < 3; ++a)
        q[a] = nearestIndex(p[a], displaySpacing[a], displaySize[a]);
    if (displaySize[3] == 0)
        q[3] = -1;
    else
        q[3] = std::max(0, std::min(t, int(std::min<uint64_t>(displaySize[3] - 1,
                                                               uint64_t(std::numeric_limits<int>::max())))));
    PointChanged4D(q);
}

void ControlModule::SetIVUSPhyPoint(const vnl_float_3& p, int t, float angle)
{
    polarAngle = angle;
    angleGiven = true;
    SetPhyPoint(p, t);
}

void ControlModule::PhaseChanged(int t)
{
    PointChanged4D(PointType(point[0], point[1], point[2], t));
}

void ControlModule::SetAltPtMode(char mode)
{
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
    if (size % 2 == 0)
        ++size;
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
    if (overlay == surfaceOverlay)
        return;
    surfaceOverlay = overlay;
    for (int v = 0; v < 3; ++v)
        updateContours(v, 2);
}

void ControlModule::SetContourFlags(bool firstSet, const std::vector<bool>& visible)
{
    if (firstSet)
        meshVisible = visible;
    else
        renderMeshVisible = visible;
    for (int v = 0; v < 3; ++v)
        updateContours(v, firstSet ? 0 : 1);
}

// Contours and thresholds.

namespace
{

// Depth (y) of mesh point ids, read straight from float or double points.
class PointDepths
{
public:
    explicit PointDepths(vtkPoints* points)
    {
        if (!points)
            return;
        vtkDataArray* data = points->GetData();
        if (auto* f = vtkFloatArray::SafeDownCast(data); f && f->GetNumberOfComponents() == 3)
            floats = f->GetPointer(0);
        else if (auto* d = vtkDoubleArray::SafeDownCast(data);
                 d && d->GetNumberOfComponents() == 3)
            doubles = d->GetPointer(0);
        else
            generic = points;
    }
    float operator()(vtkIdType id) const
    {
        if (floats)
            return floats[3 * id + 1];
        if (doubles)
            return float(doubles[3 * id + 1]);
        double xyz[3];
        generic->GetPoint(id, xyz);
        return float(xyz[1]);
    }

private:
    const float* floats = nullptr;
    const double* doubles = nullptr;
    vtkPoints* generic = nullptr;
};

bool flagSet(const std::vector<bool>& flags, size_t j)
{
    // Meshes without a flag entry are shown, as all are at the start.
    return j >= flags.size() || flags[j];
}

} // namespace

void ControlModule::updateContours(int view, int which)
{
    if (polarMode && view == 0)
        return;
    if (octContours)
        updateOCTContours(view, which);
    else
        updateCutContours(view, which);
}

void ControlModule::updateOCTContours(int view, int which)
{
    if (view != 0 && view != 2)
        return;
    const uint64_t lines = imageSize[view];
    if (lines == 0 || displaySize[view] == 0)
        return;
    float ratio[3];
    for (int a = 0; a < 3; ++a)
        ratio[a] = imageSize[a] ? float(displaySize[a]) / float(imageSize[a]) : 0.0f;

    // The plane in image voxels; outside the image the old contours stay.
    const double p = double(point[view]) / double(ratio[view]);
    if (!(p >= 0.0) || p >= double(lines))
        return;
    const double w = std::min(double(lines - 1), p);
    const uint64_t k = uint64_t(w);
    // The second line never leaves the image (at the last line it is k).
    const uint64_t k2 = std::min<uint64_t>(lines - 1, uint64_t(w + 0.5));
    const double f = w - double(k);
    const double rowSpacing = displaySpacing[1];
    const bool depthKnown = rowSpacing > 0.0 && std::isfinite(rowSpacing);
    const float w1 = depthKnown ? float((1.0 - f) / rowSpacing) : 0.0f;
    const float w2 = depthKnown ? float(f / rowSpacing) : 0.0f;

    const uint64_t nx = imageSize[0];
    const uint64_t nz = imageSize[2];
    const uint64_t gridPoints = nx * nz;
    const uint64_t n = view == 2 ? nx : nz;
    const uint64_t start1 = view == 2 ? k * nx : k;
    const uint64_t start2 = view == 2 ? k2 * nx : k2;
    const uint64_t stride = view == 2 ? 1 : nx;
    const int fixedOffset = view == 2 ? 0 : 1;
    const int depthOffset = 1 - fixedOffset;
    const float fixedRatio = view == 2 ? ratio[0] : ratio[2];

    for (int set = 0; set < 2; ++set)
    {
        if (which != 2 && which != set)
            continue;
        ContourList& list = set == 0 ? contours[size_t(view)] : renderContours[size_t(view)];
        const MeshList& source = set == 0 ? meshes : renderMeshes;
        const std::vector<bool>& visible = set == 0 ? meshVisible : renderMeshVisible;
        list.clear();
        if (source.empty() || !surfaceOverlay || !depthKnown)
            continue;
        try
        {
            for (size_t j = 0; j < source.size(); ++j)
            {
                vtkPolyData* mesh = source[j];
                if (!mesh || !flagSet(visible, j) ||
                    uint64_t(mesh->GetNumberOfPoints()) < gridPoints)
                    continue;
                const PointDepths depth(mesh->GetPoints());
                vnl_vector<float> line(unsigned(2 * n + 1), 0.0f);
                float* values = line.data_block();
                for (uint64_t i = 0; i < n; ++i)
                {
                    values[2 * i + fixedOffset] = float(i) * fixedRatio;
                    float v = 0.0f;
                    bool defined = true;
                    if (w1 != 0.0f)
                    {
                        const float y = depth(vtkIdType(start1 + i * stride));
                        defined = defined && y >= 0.0f;
                        v += w1 * y;
                    }
                    if (w2 != 0.0f)
                    {
                        const float y = depth(vtkIdType(start2 + i * stride));
                        defined = defined && y >= 0.0f;
                        v += w2 * y;
                    }
                    // An undefined depth (-1, a negative y) breaks the
                    // contour: the view draws no line to or from it.
                    values[2 * i + depthOffset] = defined ? v : kUndefinedDepth;
                }
                values[2 * n] = float(j);
                list.push_back(std::move(line));
            }
        }
        catch (const std::exception&)
        {
            list.clear();
        }
    }

    if (view == 2)
        SigSetSliceContoursXY(&contours[2], &renderContours[2]);
    else
        SigSetSliceContoursYZ(&contours[0], &renderContours[0]);
}

void ControlModule::updateCutContours(int view, int which)
{
    if (view < 0 || view > 2)
        return;
    const bool polarSection = polarMode && view == 1;
    // Slice axes of the view.
    const int first = view == 0 ? 1 : 0;
    const int second = view == 2 ? 1 : 2;

    vtkNew<vtkPlane> plane;
    plane->SetOrigin(point[0] * displaySpacing[0], point[1] * displaySpacing[1],
                     point[2] * displaySpacing[2]);
    double normal[3] = {0.0, 0.0, 0.0};
    double startX = 0.0;
    double startY = 0.0;
    if (polarSection)
    {
        // The vertical plane through the centre at the angle.
        normal[0] = -std::sin(polarAngle);
        normal[1] = std::cos(polarAngle);
        plane->SetOrigin(polarCentreX * displaySpacing[0], polarCentreY * displaySpacing[1], 0.0);
        startX = polarCentreX - polarRadiusLimit * std::cos(polarAngle);
        startY = polarCentreY - polarRadiusLimit * std::sin(polarAngle);
    }
    else
    {
        normal[view] = 1.0;
    }
    plane->SetNormal(normal);

    const bool spaced = displaySpacing[0] > 0.0 && displaySpacing[1] > 0.0 &&
                        displaySpacing[2] > 0.0;
    for (int set = 0; set < 2; ++set)
    {
        if (which != 2 && which != set)
            continue;
        ContourList& list = set == 0 ? contours[size_t(view)] : renderContours[size_t(view)];
        const MeshList& source = set == 0 ? meshes : renderMeshes;
        const std::vector<bool>& visible = set == 0 ? meshVisible : renderMeshVisible;
        list.clear();
        if (!surfaceOverlay || !spaced)
            continue;
        try
        {
            for (size_t j = 0; j < source.size(); ++j)
            {
                if (!source[j] || !flagSet(visible, j))
                    continue;
                vtkNew<vtkCutter> cutter;
                cutter->SetCutFunction(plane);
                cutter->SetInputData(source[j]);
                vtkNew<vtkStripper> stripper;
                stripper->SetInputConnection(cutter->GetOutputPort());
                stripper->Update();
                vtkPolyData* cut = stripper->GetOutput();
                vtkCellArray* cells = cut->GetLines();
                if (!cells)
                    continue;
                vtkNew<vtkIdList> ids;
                cells->InitTraversal();
                while (cells->GetNextCell(ids))
                {
                    const vtkIdType count = ids->GetNumberOfIds();
                    vnl_vector<float> line(unsigned(2 * count + 1), 0.0f);
                    for (vtkIdType i = 0; i < count; ++i)
                    {
                        double xyz[3];
                        cut->GetPoint(ids->GetId(i), xyz);
                        if (polarSection)
                        {
                            line[unsigned(2 * i)] = float(xyz[2] / displaySpacing[2]);
                            line[unsigned(2 * i + 1)] =
                                float(std::hypot(xyz[0] / displaySpacing[0] - startX,
                                                 xyz[1] / displaySpacing[1] - startY));
                        }
                        else
                        {
                            line[unsigned(2 * i)] = float(xyz[first] / displaySpacing[first]);
                            line[unsigned(2 * i + 1)] =
                                float(xyz[second] / displaySpacing[second]);
                        }
                    }
                    line[unsigned(2 * count)] = float(j);
                    list.push_back(std::move(line));
                }
            }
        }
        catch (const std::exception&)
        {
            list.clear();
        }
    }

    ContourList* firstList = &contours[size_t(view)];
    ContourList* secondList = &renderContours[size_t(view)];
    if (polarSection)
        SigSetSliceContoursZR(firstList, secondList);
    else if (view == 0)
        SigSetSliceContoursYZ(firstList, secondList);
    else if (view == 1)
        SigSetSliceContoursXZ(firstList, secondList);
    else
        SigSetSliceContoursXY(firstList, secondList);
}

void ControlModule::ShowSliceContours(int highlightRow, std::vector<int> rows, int mesh,
                                      int rowLength, int rowCount)
{
    if (rowLength < 1 && rowCount < 1)
        return;
    if (meshes.empty() || mesh < 0 || size_t(mesh) >= meshes.size() || !meshes[size_t(mesh)])
    {
        SigSetRenderDataVec(MeshList(), true, std::vector<bool>());
        SigSetRenderDataVec(MeshList(), false, std::vector<bool>());
        return;
    }
    vtkPolyData* tube = meshes[size_t(mesh)];
    const int64_t count = tube->GetNumberOfPoints();
    int64_t length = rowLength;
    int64_t rowsInMesh = rowCount;
    if (rowCount < 1)
        rowsInMesh = count / length;
    else if (rowLength < 1)
        length = count / rowsInMesh;
    else if (count != length * rowsInMesh && count != length * rowsInMesh + 2)
        return;
    if (length < 1 || rowsInMesh < 1 || length * rowsInMesh > count)
        return;

    try
    {
        const auto rowPoint = [&](int64_t row, int64_t i, double xyz[3]) {
            tube->GetPoint(vtkIdType(row * length + i), xyz);
        };
        const auto addRow = [&](int64_t row, vtkPoints* points) {
            double centroid[3] = {0.0, 0.0, 0.0};
            for (int64_t i = 0; i < length; ++i)
            {
                double xyz[3];
                rowPoint(row, i, xyz);
                points->InsertNextPoint(xyz);
                for (int a = 0; a < 3; ++a)
                    centroid[a] += xyz[a] / double(length);
            }
            points->InsertNextPoint(centroid);
        };

        MeshPointer rowSet;
        vtkNew<vtkPoints> rowPoints;
        for (int row : rows)
        {
            if (row >= 0 && row < rowsInMesh)
                addRow(row, rowPoints);
        }
        if (rowPoints->GetNumberOfPoints() > 0)
        {
            rowSet = MeshPointer::New();
            rowSet->SetPoints(rowPoints);
            rowSet->SetPolys(vtkSmartPointer<vtkCellArray>::New());
        }

        MeshPointer disc;
        double centre[3] = {0.0, 0.0, 0.0};
        if (highlightRow >= 0 && highlightRow < rowsInMesh)
        {
            vtkNew<vtkPoints> discPoints;
            addRow(highlightRow, discPoints);
            discPoints->GetPoint(vtkIdType(length), centre);
            vtkNew<vtkCellArray> triangles;
            for (int64_t i = 0; i < length; ++i)
            {
                const vtkIdType triangle[3] = {vtkIdType(i), vtkIdType((i + 1) % length),
                                               vtkIdType(length)};
                triangles->InsertNextCell(3, triangle);
            }
            disc = MeshPointer::New();
            disc->SetPoints(discPoints);
            disc->SetPolys(triangles);
        }

        SigSetRenderDataVec(MeshList{nullptr, disc, rowSet}, false, std::vector<bool>());
        if (disc)
        {
            PointType p = point;
            for (int a = 0; a < 3; ++a)
            {
                if (!(displaySpacing[a] > 0.0))
                    return;
                p[a] = roundHalfUp(centre[a] / displaySpacing[a]);
            }
            PointChanged4D(p);
        }
    }
    catch (const std::exception&)
    {
    }
}

void ControlModule::updateThresholds2D(SlicePointer slice, int column, int row)
{
    if (!slice)
        return;
    const auto region = slice->GetBufferedRegion();
    const int64_t width = int64_t(region.GetSize(0));
    const int64_t height = int64_t(region.GetSize(1));
    const int64_t h = std::max(0, (thresholdBoxSize - 1) / 2);
    const int64_t c0 = std::max<int64_t>(0, int64_t(column) - h);
    const int64_t c1 = std::min<int64_t>(width - 1, int64_t(column) + h);
    const int64_t r0 = std::max<int64_t>(0, int64_t(row) - h);
    const int64_t r1 = std::min<int64_t>(height - 1, int64_t(row) + h);
    if (c0 > c1 || r0 > r1)
        return;

    const unsigned short* samples = slice->GetBufferPointer();
    const float n = float((c1 - c0 + 1) * (r1 - r0 + 1));
    float sum = 0.0f;
    for (int64_t r = r0; r <= r1; ++r)
        for (int64_t c = c0; c <= c1; ++c)
            sum += float(samples[r * width + c]);
    const float m = sum / n;
    float squares = 0.0f;
    for (int64_t r = r0; r <= r1; ++r)
        for (int64_t c = c0; c <= c1; ++c)
        {
            const float d = float(samples[r * width + c]) - m;
            squares += d * d;
        }
    const float s = std::sqrt(squares / n);

    const float low = std::max(0.0f, m - 2.0f * s);
    if (lowThreshold == 0 || low < float(lowThreshold))
        lowThreshold = (unsigned short)low;
    const float high = std::min(65535.0f, m + 2.0f * s);
    if (highThreshold == 0 || high > float(highThreshold))
        highThreshold = (unsigned short)high;

    SigThresholds(lowThreshold, highThreshold);
    for (int v = 0; v < 3; ++v)
        updateImgVol(v, false, true);
}

void ControlModule::applyThresholds2D(SlicePointer slice, LabelSlicePointer& label)
{
    if (altPtMode != 1 || lowThreshold == highThreshold || !slice)
    {
        label = nullptr;
        return;
    }
    try
    {
        using Threshold = itk::BinaryThresholdImageFilter<SliceType, LabelSliceType>;
        using Median = itk::BinaryMedianImageFilter<LabelSliceType, LabelSliceType>;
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
        result->DisconnectPipeline();
        label = result;
    }
    catch (const std::exception&)
    {
        label = nullptr;
    }
}
