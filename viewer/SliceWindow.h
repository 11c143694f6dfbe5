#ifndef VIEWER_SLICEWINDOW_H
#define VIEWER_SLICEWINDOW_H

// SliceWindow: one slice view of a study. It shows the grey slice, an
// optional label overlay, the crosshair, the surface contours, the nudge
// points of the editing step and an orientation legend, and turns mouse and
// keys into its signals (crosshair moves, slice steps, alternative points,
// grey windows, zoom steps, the surface under the mouse).
//   SliceWindow xy("x", "y", false, false, 0, parent);
//   xy.SetSliceData(image, label, x, y);   // from the view controller
//   xy.SetSliceContours(&first, &second);
// A transposed view (the YZ view) shows the transpose of the slices it
// receives and sends its positions back in the controller's slice axes.
// The zoomed grey and label images (SliceImageMap, SliceLabelMap) are
// rebuilt only when the slice content, the zoom, the grey window or the
// smoothing or border option change; the grey pixels are made as painting
// first needs them. Painting draws one layer after another (images, legend,
// crosshair, rectangle, highlight, points, contours); the polar modes' extras
// are SlicePolarOverlay's, the decoding of input SliceInputDecoder's.
// Repaints are scheduled, never done inside a setter.

#include <vector>

#include <QColor>
#include <QStaticText>
#include <QWidget>

#include <boost/signals2.hpp>
#include <itkImage.h>
#include <vnl/vnl_vector.h>
#include <vtkLookupTable.h>
#include <vtkSmartPointer.h>

#include "viewer/SliceImageMap.h"
#include "viewer/SliceInputDecoder.h"
#include "viewer/SliceLabelMap.h"
#include "viewer/SlicePolarOverlay.h"

class StudyModel;
class QAction;
class QImage;
class QPainter;

class SliceWindow : public QWidget
{
    Q_OBJECT

public:
    using ImageSliceType = itk::Image<unsigned short, 2>;
    using LabelSliceType = itk::Image<unsigned char, 2>;
    using ContourList = std::vector<vnl_vector<float>>;

    SliceWindow(const QString& firstLabel, const QString& secondLabel, bool flip, bool transpose,
                int polarMode, QWidget* parent = nullptr);
    ~SliceWindow() override;
    SliceWindow(const SliceWindow&) = delete;
    SliceWindow& operator=(const SliceWindow&) = delete;

    // Slots, called by the view controller, the toolbars, the main window
    // and the segmentation panel.
    // New slices and the crosshair (a, b) in the slices' own axes.
    void SetSliceData(ImageSliceType::Pointer image, LabelSliceType::Pointer label, int a, int b);
    void SetPolarXYSliceData(ImageSliceType::Pointer image, LabelSliceType::Pointer label, int x,
                             int y, int angle);
    // Copies both contour sets (null pointers count as empty sets).
    void SetSliceContours(const ContourList* first, const ContourList* second);
    // Contour flags per display surface id; mouseChooses switches picking
    // the surface under the mouse on.
    void SetContourFlags(const std::vector<char>& flags, bool mouseChooses);
    void SetDisplayOptions(bool smoothImage, bool showCrosshair, bool labelOverlay,
                           bool labelBorder, bool surfaceOverlay);
    // A zoom that is not finite and positive is refused.
    void SetZoom(float zoom);
    void SetGrayScales(unsigned short low, unsigned short high);
    void SetAltPtMode(char mode);
    // The study's model: the view draws the nudge points it shows for this
    // view (view is the controller's number of this view), sends Escape and
    // its picking and grey-window input there, and repaints whenever the
    // model changes. Null: no points. The model must outlive the view or be
    // unset first.
    void SetModel(StudyModel* model, int view);
    void SetHighlightSize(int size);
    void SetColorScheme(int scheme);
    void RefreshWindow();

    // Read-outs for the study container and tests.
    float Zoom() const { return zoom; }
    unsigned short GrayLow() const { return grayLow; }
    unsigned short GrayHigh() const { return grayHigh; }
    char AltPtMode() const { return altPtMode; }
    // The nudge points drawn here, x0, y0, x1, y1, ... in slice pixels.
    std::vector<float> ClickedPoints() const;
    // How often the grey and the label map have been (re)begun.
    int ImageMapBuilds() const { return greyMap.Builds(); }
    int LabelMapBuilds() const { return labelMap.Builds(); }
    // The whole grey map (completing it first).
    const QImage* ImageMap();
    const QImage* LabelMap() const { return labelMap.Image(); }
    // The display surface id of the pickable contour nearest to (x, y) in
    // slice pixels as shown (StudyModel::ClosestContour), or -1.
    int findClosestContour(float x, float y) const;

public slots:
    void contextMenu(const QPoint& position);
    void contextMenuTriggered(QAction* action);

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void enterEvent(QEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    // Begins a new grey map when its inputs changed (its pixels are made as
    // painting needs them).
    void BuildImgMap();
    void BuildVolMap();

    // The layers of a paint, in their order. The map size is that of the
    // grey map (the widget's without one).
    void paintImages(QPainter& painter, const QRect& painted, const QSize& map);
    void paintLegend(QPainter& painter);
    void paintCrosshair(QPainter& painter, const QSize& map);
    void paintRectangle(QPainter& painter);
    void paintHighlight(QPainter& painter);
    void paintPoints(QPainter& painter);
    void paintContours(QPainter& painter);
    void paintContourSet(QPainter& painter, const ContourList& set, bool first);
    SlicePolarOverlay::Frame polarFrame(const QSize& map) const;

    QStaticText hAxisText;
    QStaticText vAxisText;

public:
    // Read by the study container to scroll the crosshair into sight.
    bool flipVertical = false;

private:
    bool transposed = false;
    bool inputBlocked = false;
    SlicePolarOverlay polar;
    StudyModel* model = nullptr;
    int modelView = -1;
    boost::signals2::scoped_connection modelChanged;
    vtkSmartPointer<vtkLookupTable> lookupTable;
    ImageSliceType::Pointer imageSlice;
    LabelSliceType::Pointer labelSlice;
    SliceImageMap greyMap;
    SliceLabelMap labelMap;
    ContourList contours;
    ContourList renderContours;
    char altPtMode = 0;

public:
    // Slice size and crosshair in slice pixels, read by the study container.
    int sliceWidth = 0;
    int sliceHeight = 0;
    int crossH = 10;
    int crossV = 10;

private:
    int highlightX = 0;
    int highlightY = 0;
    int highlightRadius = -1;
    int rectX0 = 0;
    int rectY0 = 0;
    int rectX1 = 0;
    int rectY1 = 0;
    bool mapsDirty = false;
    bool rectDragging = false;
    bool crossDragging = false;

public:
    // Set by the study container while a scroll bar of the view is dragged.
    bool scrollBarDragging = false;

private:
    unsigned short grayLow = 0;
    unsigned short grayHigh = 255;

public:
    // Contour line width in pixels; the main window writes it, then repaints.
    int lineWidth = 1;

public:
    // Widget pixels per slice pixel; read by the study container, changed
    // only through SetZoom.
    float zoom = 1.0f;

private:
    bool smoothImage = true;
    bool showCrosshair = true;
    bool labelOverlay = true;
    bool labelBorder = true;
    bool surfaceOverlay = true;
    std::vector<char> contourFlags;

public:
    boost::signals2::signal<void(bool)> SigFlipVertically;
    boost::signals2::signal<void()> SigDoubleClicked;
    // (x, y) in the controller's slice axes, action 0 move, +1/-1 step,
    // 2 alternative point.
    boost::signals2::signal<void(float, float, int)> SigPointChangedSlice;
    boost::signals2::signal<void(unsigned short, unsigned short)> SigSetGrayScales;
    boost::signals2::signal<void(bool)> SigZoomInOut;
    boost::signals2::signal<void(int)> SigSurfaceSelected;
    // A click while the mouse chooses the surface: the choice is made.
    boost::signals2::signal<void()> SigPickingEnded;

private:
    // The slices as received (before the transposed copy), to tell new
    // content from a re-sent slice.
    const void* imageSource = nullptr;
    unsigned long long imageSourceVersion = 0;
    const void* labelSource = nullptr;
    unsigned long long labelSourceVersion = 0;
    unsigned long long imageVersion = 0;
    unsigned long long labelVersion = 0;
    std::vector<QRgb> schemeColors;

    void applyColorScheme(int scheme);
    // Shares (or, transposed, copies) slices whose content is new.
    void takeSlices(const ImageSliceType::Pointer& image, const LabelSliceType::Pointer& label);
    void finishSlices();
    void sendPosition(float x, float y, int action);
    // The view's state as the input decoder reads it.
    SliceInputDecoder::View inputView() const;
    // Ends a Ctrl rectangle at (x, y): a large enough one sets the grey
    // window from the samples under it.
    void endRectangle(float x, float y);
};

#endif
