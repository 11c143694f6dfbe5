// The view controller: the slices of the views and their clicks.
#include "viewer/ControlModule.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "viewer/GridRounding.h"

using grid_rounding::roundHalfUp;
using grid_rounding::wrap;

// Turns crosshair moves and clicks in the three 2D views into new slices. pointChangedSlice routes
// each click by mode and action. In plain mode a click becomes a move, a step along the view's own
// axis or an alternate point. In polar mode it goes to polarSliceClick or polarAltPoint, which
// work in the cross-section at z and in the longitudinal section that polarAngle sets. Moves end
// in PointChanged4D or ivusPointChanged, which store the shared point and call updateImgVol.
// updateImgVol fetches a view's image and label slice into a cached slot and hands them on with
// the crosshair's position in that slice.
void ControlModule::updateImgVol(int view, bool updateImage, bool updateLabel)
{
    // Only views 0, 1 and 2 have slices; any other value returns without touching the cached
    // slots.
    if (view < 0 || view > 2)
        return;
    const int t = point[3];
    // The index fixes only the view's own axis and the time point; the other two coordinates stay
    // -1.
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
        // In alternate-point mode 1 the label slice is thresholded from the cached image slot, so
        // the image block above must run first when both are refreshed.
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
            // The longitudinal line starts polarRadiusLimit from the centre, opposite polarAngle.
            // The crosshair's distance from that start is its row in the section: with a limit of
            // 100, a point at the centre lands on row 100.
            const double startX = polarCentreX - polarRadiusLimit * std::cos(polarAngle);
            const double startY = polarCentreY - polarRadiusLimit * std::sin(polarAngle);
            const double distance = std::hypot(point[0] - startX, point[1] - startY);
            SigSetSliceDataZR(image, label, point[2], roundHalfUp(distance));
        }
        else
        {
            // polarAngle is in radians; it is rounded half up to whole degrees before wrap with
            // 360, so -π/2 becomes -90 first.
            const double nearest = std::floor(double(polarAngle) * 180.0 / 3.14159265 + 0.5);
            // A NaN or huge angle would overflow the int cast, so it falls back to 0 degrees.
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

void ControlModule::PointChangedSliceXY(float x, float y, int action)
{
    pointChangedSlice(x, y, action, 2);
}

void ControlModule::PointChangedSliceYZ(float x, float y, int action)
{
    pointChangedSlice(x, y, action, 0);
}

vnl_float_3 ControlModule::physicalPoint(const PointType& p) const
{
    return vnl_float_3(float(p[0] * displaySpacing[0]), float(p[1] * displaySpacing[1]),
                       float(p[2] * displaySpacing[2]));
}

void ControlModule::pointChangedSlice(float x, float y, int action, int view)
{
    if (view < 0 || view > 2)
        return;
    if (polarMode)
    {
        // Action 2 sets the alternate point; every other action moves, turns or steps in polar
        // geometry.
        if (action == 2)
            polarAltPoint(x, y, view);
        else
            polarSliceClick(x, y, action, view);
        return;
    }
    if (action == 0)
        plainMove(x, y, view);
    else if (action == 2)
        plainAltPoint(x, y, view);
    else
        plainStep(action, view);
}

void ControlModule::polarAltPoint(float x, float y, int view)
{
    if (altPtMode == 1)
    {
        // The threshold seed reads the slot that updateImgVol fills: slot 1 for the longitudinal
        // section, slot 2 for the cross-section.
        updateThresholds2D(imageSlices[view == 1 ? 1 : 2], roundHalfUp(x), roundHalfUp(y));
        return;
    }
    vnl_float_3 mm;
    if (view == 1)
    {
        const float cosA = std::cos(polarAngle);
        const float sinA = std::sin(polarAngle);
        // In the longitudinal section y runs along the line, offset so that row polarRadiusLimit
        // is the centre, and x is the z slice. With a limit of 100, y = 130 lies 30 pixels from
        // the centre along polarAngle.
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
}

void ControlModule::polarSliceClick(float x, float y, int action, int view)
{
    // The longitudinal section is view 1; the cross-section any other.
    PointType copy = point;
    bool moved = false;
    // A frameStep below 1 still steps one slice.
    const int step = std::max(1, frameStep);
    const uint64_t zSize = displaySize[2];
    if (view == 1)
    {
        if (action == 0)
        {
            const float cosA = std::cos(polarAngle);
            const float sinA = std::sin(polarAngle);
            const double d = double(y) - polarRadiusLimit;
            copy[0] = roundHalfUp(polarCentreX + d * cosA);
            copy[1] = roundHalfUp(polarCentreY + d * sinA);
            copy[2] = roundHalfUp(x);
            moved = true;
        }
        else if (action == 1 || action == -1)
        {
            // Actions ±1 turn the section by π/90 (2 degrees) and put the crosshair at the same
            // radius on the new line. moved stays false, so ivusPointChanged refetches the
            // section.
            polarAngle += float(action * 3.14159265358979 / 90.0);
            copy[0] = roundHalfUp(polarCentreX + polarRadius * std::cos(polarAngle));
            copy[1] = roundHalfUp(polarCentreY + polarRadius * std::sin(polarAngle));
        }
        else if ((action == 3 || action == -3) && zSize > 0)
        {
            // Actions ±3 walk z by frameStep and wrap around the stack.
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
            // Actions ±3 turn the angle by the same 2 degrees as in the longitudinal view.
            polarAngle += action > 0 ? 0.034906585f : -0.034906585f;
        }
        else if (zSize > 0)
        {
            // Other actions step z by action times frameStep, wrapped; an empty stack leaves z as
            // it is.
            copy[2] = wrap(int64_t(copy[2]) + int64_t(action) * step, zSize);
        }
    }
    ivusPointChanged(copy, view, moved);
    // The physical point is taken after ivusPointChanged has stored the copy.
    SigIVUSPhyPointChanged(physicalPoint(point), point[3], altPtMode, polarAngle);
}

void ControlModule::plainMove(float x, float y, int view)
{
    PointType copy = point;
    // The view's own axis is dropped: view 0 shows (y, z), view 1 (x, z) and view 2 (x, y). A
    // click at (10, 20) in view 0 sets y to 10 and z to 20.
    copy[view == 0 ? 1 : 0] = roundHalfUp(x);
    copy[view == 2 ? 1 : 2] = roundHalfUp(y);
    PointChanged4D(copy);
    SigPhyPointChanged(physicalPoint(copy), copy[3], 0);
}

void ControlModule::plainAltPoint(float x, float y, int view)
{
    if (altPtMode == 1)
    {
        updateThresholds2D(imageSlices[view], roundHalfUp(x), roundHalfUp(y));
        return;
    }
    const int first = view == 0 ? 1 : 0;
    const int second = view == 2 ? 1 : 2;
    vnl_float_3 mm;
    // Click coordinates are scaled to millimetres; the view's own axis comes from the current
    // slice.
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

void ControlModule::plainStep(int action, int view)
{
    // A step on an empty axis has nowhere to go.
    const uint64_t size = displaySize[view];
    if (size == 0)
        return;
    PointType copy = point;
    // Adding size before wrap keeps the sum non-negative when stepping back from slice 0: 0 - 1 +
    // 128 = 127 on 128 slices.
    copy[view] = wrap(int64_t(action) + int64_t(copy[view]) + int64_t(size), size);
    PointChanged4D(copy);
    SigPhyPointChanged(physicalPoint(copy), copy[3], 0);
}

void ControlModule::ivusPointChanged(const PointType& p, int view, bool moved)
{
    // Meshes are reread for a new time point before point is replaced, because the comparison
    // needs the old value.
    if (p[3] != point[3])
        rereadMeshes(p[3]);
    // The cross-section depends only on z and time, so it is refetched only when one of them
    // changed.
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
            // A click in the longitudinal section keeps the angle and takes only the new radius.
            // Its own slice is unchanged, so view 1 only gets the new crosshair.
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
            // A click in the cross-section sets both the radius and the angle from the centre.
            // That moves the longitudinal line, so view 1 is refetched.
            polarAngle = float(std::atan2(point[1] - polarCentreY, point[0] - polarCentreX));
        }
        refresh(1, true);
        refresh(2, zChanged);
    }
    SigPoint4D(point);
    sendPointValues();
}
