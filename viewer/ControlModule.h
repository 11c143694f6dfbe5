#ifndef VIEWER_CONTROLMODULE_H
#define VIEWER_CONTROLMODULE_H

// ControlModule: the view controller of one study (no widget). It keeps the
// crosshair point on the display grid, asks the data store for the slices of
// its three views (0: x = const, the YZ view; 1: y = const, no window; 2:
// z = const, the B-scan of the XY view) and for the surface meshes, turns
// each mesh into a contour polyline on the plane of each shown view, and
// turns the views' clicks into point changes and alternative points.
//
// It talks only through its signals (public members, in a fixed order) and
// slots; every request is answered synchronously by the one connected slot.
// Contour polylines hold (u, v) per point in the view's slice axes on the
// display grid (XY view: x, depth; YZ view: depth, z), then the display
// surface id: 2n + 1 floats for n points; a point whose depth is undefined
// (-1 in the surface) has a NaN depth, which breaks the contour there. The
// lists sent to the views stay owned by the controller; a view copies what
// it keeps.
//
// The destructor sends both shown views empty contour lists, so the views
// (or whatever receives the contours) must outlive the controller.
//
// Nothing here throws; an empty study (no image, zero sizes) answers every
// call with its "no point" results.

#include <array>
#include <cstdint>
#include <vector>

#include <boost/signals2.hpp>

#include <itkImage.h>
#include <vnl/vnl_float_3.h>
#include <vnl/vnl_vector.h>
#include <vnl/vnl_vector_fixed.h>

#include <vtkPolyData.h>
#include <vtkSmartPointer.h>

#include "studydata/DataInfo.h"
#include "studydata/NudgePointList.h"

struct ControlModuleTestAccess;

class ControlModule
{
public:
    using SliceType = itk::Image<unsigned short, 2>;
    using LabelSliceType = itk::Image<unsigned char, 2>;
    using SlicePointer = SliceType::Pointer;
    using LabelSlicePointer = LabelSliceType::Pointer;
    using PointType = vnl_vector_fixed<int, 4>;
    using MeshPointer = vtkSmartPointer<vtkPolyData>;
    using MeshList = std::vector<MeshPointer>;
    using ContourList = std::vector<vnl_vector<float>>;

    // One record of the polar frame table.
    struct FrameRecord
    {
        int markerA = 0;
        int markerB = 0;
        int frame = 0;
        int unused = 0;
    };

    ControlModule();
    ~ControlModule();
    ControlModule(const ControlModule&) = delete;
    ControlModule& operator=(const ControlModule&) = delete;

    // Slots.
    // Open or close of data kind 0 (image: the reset), 1 (label volume) or
    // 2 (surfaces); other kinds are ignored.
    void SetDataInfo(char kind, bool opened, const DataInfo& info);
    // Makes p the current point: every view is re-sent its slices and
    // contours, the store is asked only for the planes that moved.
    void PointChanged4D(const PointType& p);
    // Positions in slice pixels of the XY view (x, y) and the YZ view (y, z);
    // action 0 moves, 2 is an alternative point, any other steps the slice.
    void PointChangedSliceXY(float x, float y, int action);
    void PointChangedSliceYZ(float x, float y, int action);
    // Moves to the nearest display-grid voxel of a physical point (mm),
    // clamped to the grid; (-1, -1, -1, -1) when no image was ever opened.
    void SetPhyPoint(const vnl_float_3& p, int t);
    void SetAltPtMode(char mode);
    // Re-reads the meshes of time point t and redraws the contours; another
    // time point than the current one is ignored.
    void MeshChanged(int t);
    void PhaseChanged(int t);
    void SetIVUSPhyPoint(const vnl_float_3& p, int t, float angle);
    void SetRenderDataVec(std::vector<MeshPointer> meshList, bool flag,
                          std::vector<bool> visible);
    // Only the last flag (surface overlay) is used.
    void SetDisplayOptions(bool smooth, bool crosshair, bool labelOverlay, bool labelBorder,
                           bool overlay);
    void SetContourFlags(bool firstSet, const std::vector<bool>& visible);
    void SetThresholdingSize(int size);
    void ShowSliceContours(int highlightRow, std::vector<int> rows, int mesh, int rowLength,
                           int rowCount);

    // Signals, in member order.
    boost::signals2::signal<void(int, int, SlicePointer&)> SigGetIVUSImgXYSlice;
    boost::signals2::signal<void(float, int, SlicePointer&)> SigGetIVUSImgZRSlice;
    boost::signals2::signal<void(const PointType&, SlicePointer&)> SigGetImgSlice;
    boost::signals2::signal<void(const PointType&, LabelSlicePointer&)> SigGetVolSlice;
    boost::signals2::signal<void(int, int, MeshPointer&)> SigGetMesh;
    boost::signals2::signal<void(SlicePointer, LabelSlicePointer, int, int)> SigSetSliceDataXY;
    boost::signals2::signal<void(SlicePointer, LabelSlicePointer, int, int)> SigSetSliceDataXZ;
    boost::signals2::signal<void(SlicePointer, LabelSlicePointer, int, int)> SigSetSliceDataZR;
    boost::signals2::signal<void(SlicePointer, LabelSlicePointer, int, int)> SigSetSliceDataYZ;
    boost::signals2::signal<void(SlicePointer, LabelSlicePointer, int, int, int)>
        SigSetPolarXYSliceData;
    boost::signals2::signal<void(ContourList*, ContourList*)> SigSetSliceContoursXY;
    boost::signals2::signal<void(ContourList*, ContourList*)> SigSetSliceContoursXZ;
    boost::signals2::signal<void(ContourList*, ContourList*)> SigSetSliceContoursZR;
    boost::signals2::signal<void(ContourList*, ContourList*)> SigSetSliceContoursYZ;
    boost::signals2::signal<void(const std::vector<int>&)> SigFrameMarkers;
    boost::signals2::signal<void(const std::vector<int>&)> SigFrameMarkers2;
    boost::signals2::signal<void(std::vector<MeshPointer>, bool, std::vector<bool>)>
        SigSetRenderDataVec;
    boost::signals2::signal<void(const std::vector<SlicePointer>&)> SigImgSlices;
    boost::signals2::signal<void(const PointType&)> SigPoint4D;
    boost::signals2::signal<void(unsigned short, unsigned short)> SigSetGrayScales;
    boost::signals2::signal<void(const unsigned short&, const unsigned char&)> SigSetPtValues;
    boost::signals2::signal<void(const unsigned short&, const unsigned short&)> SigThresholds;
    boost::signals2::signal<void(const vnl_float_3&, int)> SigSetAltPoint;
    boost::signals2::signal<void(char)> SigSetAltPtMode;
    boost::signals2::signal<void(int)> SigSetHighlightSize;
    boost::signals2::signal<void(const vnl_float_3&, int, int)> SigPhyPointChanged;
    boost::signals2::signal<void(const vnl_float_3&, int, int, float)> SigIVUSPhyPointChanged;
    // An alternative point of a plain view with where it was clicked (view,
    // slice position, plane, time point); emitted just before the same
    // point's SigSetAltPoint.
    boost::signals2::signal<void(const NudgePoint&)> SigSetNudgePoint;

private:
    friend struct ControlModuleTestAccess;

    bool polarMode = false;
    bool octContours = true;
    bool imageLoaded = false;
    bool labelLoaded = false;
    bool surfacesLoaded = false;
    char altPtMode = 0;
    std::array<uint64_t, 4> displaySize{};
    std::array<double, 4> displaySpacing{};
    PointType point{-1, -1, -1, -1};
    int thresholdBoxSize = -1;
    unsigned short lowThreshold = 0;
    unsigned short highThreshold = 0;
    std::vector<SlicePointer> imageSlices;
    std::vector<LabelSlicePointer> labelSlices;
    MeshList meshes;
    MeshList renderMeshes;
    // Per view; the views are sent pointers to these lists.
    std::array<ContourList, 3> contours;
    std::array<ContourList, 3> renderContours;
    bool surfaceOverlay = true;
    std::vector<bool> meshVisible;
    std::vector<bool> renderMeshVisible;
    std::array<uint64_t, 4> imageSize{};
    bool angleGiven = false;
    int frameStep = 1;
    int polarRadiusLimit = 0;
    float polarCentreX = 0.0f;
    float polarCentreY = 0.0f;
    float polarRadius = 0.0f;
    float polarAngle = 0.0f;
    std::vector<FrameRecord> frameTable;

    void updateImgVol(int view, bool updateImage, bool updateLabel);
    void pointChangedSlice(float x, float y, int action, int view);
    // The steps of a click: an alternative point or a move or slice step, in a
    // polar or a plain view.
    void polarAltPoint(float x, float y, int view);
    void polarSliceClick(float x, float y, int action, int view);
    void plainMove(float x, float y, int view);
    void plainAltPoint(float x, float y, int view);
    void plainStep(int action, int view);
    // A display-grid point in mm.
    vnl_float_3 physicalPoint(const PointType& p) const;
    void ivusPointChanged(const PointType& p, int view, bool moved);
    // The meshes of time point t, announced as the render list.
    void rereadMeshes(int t);
    // The samples under the crosshair of the B-scan and its label slice.
    void sendPointValues();
    void updateContours(int view, int which);
    void updateOCTContours(int view, int which);
    void updateCutContours(int view, int which);
    void updateThresholds2D(SlicePointer slice, int column, int row);
    void applyThresholds2D(SlicePointer slice, LabelSlicePointer& label);
};

#endif
