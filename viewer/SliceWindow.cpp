/*
 * Shows one slice as a zoomed grey map with a label overlay and polar decorations, and turns
 * mouse, wheel and key input into signals. Slices arrive through SetSliceData or
 * SetPolarXYSliceData. Both use takeSlices to detect new content by pointer and modification time,
 * transposing when needed, and then finishSlices to mark the maps dirty, take the size and
 * refresh. RefreshWindow rebuilds the maps only while mapsDirty is set, then sizes the widget to
 * the grey map. Each input event is decoded by SliceInputDecoder from an inputView snapshot, and
 * the command kind picks the state change and signal.
 */
#include "viewer/SliceWindow.h"

#include <algorithm>
#include <cmath>
#include <exception>
#include <iostream>
#include <limits>

#include <QAction>
#include <QCursor>
#include <QKeyEvent>
#include <QMenu>
#include <QMouseEvent>
#include <QWheelEvent>

#include <vtkColorSeries.h>

#include "studydata/StudyModel.h"

namespace
{

// Makes copy the transpose of source (reusing copy while its size fits);
// a null source gives a null copy.
template <typename Image>
void transposeInto(typename Image::Pointer& copy, const Image* source)
{
    // A null source clears copy, so the caller's slice becomes null too.
    if (!source)
    {
        copy = nullptr;
        return;
    }
    const auto size = source->GetLargestPossibleRegion().GetSize();
    const itk::SizeValueType width = size[0];
    const itk::SizeValueType height = size[1];
    // The existing copy is reused only if its sides are already swapped relative to source and its
    // whole region is buffered. Otherwise a fresh buffer is allocated.
    if (!copy || copy->GetLargestPossibleRegion().GetSize(0) != height ||
        copy->GetLargestPossibleRegion().GetSize(1) != width ||
        copy->GetBufferedRegion() != copy->GetLargestPossibleRegion())
    {
        copy = Image::New();
        typename Image::RegionType region;
        region.SetSize(0, height);
        region.SetSize(1, width);
        copy->SetRegions(region);
        copy->Allocate();
    }
    // Spacing and origin swap axes along with the pixels, so each axis keeps its own physical
    // spacing.
    typename Image::SpacingType spacing;
    spacing[0] = source->GetSpacing()[1];
    spacing[1] = source->GetSpacing()[0];
    copy->SetSpacing(spacing);
    typename Image::PointType origin;
    origin[0] = source->GetOrigin()[1];
    origin[1] = source->GetOrigin()[0];
    copy->SetOrigin(origin);
    const auto* in = source->GetBufferPointer();
    auto* out = copy->GetBufferPointer();
    if (!in || !out)
        return;
    // Blocks keep both the reads and the writes in cache.
    constexpr itk::SizeValueType block = 32;
    for (itk::SizeValueType r0 = 0; r0 < height; r0 += block)
        for (itk::SizeValueType c0 = 0; c0 < width; c0 += block)
        {
            const itk::SizeValueType r1 = std::min(height, r0 + block);
            const itk::SizeValueType c1 = std::min(width, c0 + block);
            for (itk::SizeValueType r = r0; r < r1; ++r)
                for (itk::SizeValueType c = c0; c < c1; ++c)
                    out[c * height + r] = in[r * width + c];
        }
    // The buffer was written directly, so Modified gives the copy a new modification time.
    copy->Modified();
}

int rounded(float value)
{
    // Adds 0.5 and truncates: 2.5 gives 3 and 2.4 gives 2, but -0.7 gives 0 because the cast
    // truncates toward zero.
    return static_cast<int>(value + 0.5f);
}

} // namespace

SliceWindow::SliceWindow(const QString& firstLabel, const QString& secondLabel, bool flip,
                         bool transpose, int polarMode, QWidget* parent)
    : QWidget(parent), polar(polarMode)
{
    // In a transposed view, the horizontal axis shows the second label.
    hAxisText.setText(transpose ? secondLabel : firstLabel);
    vAxisText.setText(transpose ? firstLabel : secondLabel);
    // Flip and transpose are taken only in mode 0; polar views leave both at their defaults.
    if (polarMode == 0)
    {
        flipVertical = flip;
        transposed = transpose;
    }
    // This runs after polar is constructed, because the default scheme's third colour depends on
    // polar.Mode().
    applyColorScheme(0);
    setFocusPolicy(Qt::ClickFocus);
    setAutoFillBackground(true);
    if (polarMode == 0)
    {
        // Only the ordinary view offers the flip menu.
        setContextMenuPolicy(Qt::CustomContextMenu);
        connect(this, &QWidget::customContextMenuRequested, this, &SliceWindow::contextMenu);
    }
}

SliceWindow::~SliceWindow() = default;

void SliceWindow::applyColorScheme(int scheme)
{
    auto series = vtkSmartPointer<vtkColorSeries>::New();
    // Schemes 1 to 8 pick a built-in vtkColorSeries scheme by a fixed offset; any other value
    // builds six colours by hand.
    if (scheme >= 1 && scheme <= 8)
    {
        series->SetColorScheme(scheme + 53);
    }
    else
    {
        series->SetColorSchemeByName("RGBYCM");
        series->ClearColors();
        const bool orange = polar.Mode() != 0;
        // The third colour is blue in the ordinary view and orange in polar views.
        const unsigned char colors[6][3] = {{255, 0, 0},   {0, 255, 0},
                                            {orange ? (unsigned char)255 : (unsigned char)0,
                                             orange ? (unsigned char)128 : (unsigned char)0,
                                             orange ? (unsigned char)0 : (unsigned char)255},
                                            {255, 255, 0}, {0, 255, 255}, {255, 0, 255}};
        for (const auto& c : colors)
            series->AddColor(vtkColor3ub(c[0], c[1], c[2]));
    }
    // TakeReference adopts the table that CreateLookupTable returns without adding a second
    // reference.
    lookupTable.TakeReference(series->CreateLookupTable(vtkColorSeries::CATEGORICAL));
    schemeColors.clear();
    const vtkIdType n = lookupTable->GetNumberOfTableValues();
    for (vtkIdType i = 0; i < n; ++i)
    {
        double rgba[4];
        lookupTable->GetTableValue(i, rgba);
        // Table values are doubles in 0..1. Scaling by 255 and truncating gives byte channels, and
        // alpha is dropped.
        schemeColors.push_back(qRgb(int(rgba[0] * 255), int(rgba[1] * 255), int(rgba[2] * 255)));
    }
    // Keeps schemeColors non-empty, as SliceLabelMap::Build requires.
    if (schemeColors.empty())
        schemeColors.push_back(qRgb(255, 0, 0));
}

void SliceWindow::SetSliceData(ImageSliceType::Pointer image, LabelSliceType::Pointer label,
                               int a, int b)
{
    // The disc view (mode 2) ignores this call and takes its data through SetPolarXYSliceData
    // instead.
    if (polar.Mode() == 2)
        return;
    takeSlices(image, label);
    // a and b arrive in slice axis order and swap with the axes in a transposed view.
    if (transposed)
    {
        crossH = b;
        crossV = a;
    }
    else
    {
        crossH = a;
        crossV = b;
    }
    finishSlices();
}

void SliceWindow::SetPolarXYSliceData(ImageSliceType::Pointer image,
                                      LabelSliceType::Pointer label, int x, int y, int angle)
{
    if (polar.Mode() != 2)
        return;
    takeSlices(image, label);
    crossH = x;
    crossV = y;
    polar.SetAngle(angle);
    finishSlices();
}

void SliceWindow::takeSlices(const ImageSliceType::Pointer& image,
                             const LabelSliceType::Pointer& label)
{
    // The controller refills its slice objects in place: new content shows
    // as a new modification time of the same object.
    const unsigned long long imageStamp = image ? image->GetMTime() : 0;
    // A different object, or the same one with a new time, counts as new content. It bumps
    // imageVersion, which the grey map's inputs carry.
    if (image.GetPointer() != imageSource || imageStamp != imageSourceVersion)
    {
        imageSource = image.GetPointer();
        imageSourceVersion = imageStamp;
        ++imageVersion;
        try
        {
            if (transposed)
                transposeInto<ImageSliceType>(imageSlice, image.GetPointer());
            else
                imageSlice = image;
        }
        catch (const std::exception& e)
        {
            std::cerr << "Error: slice view: " << e.what() << std::endl;
            imageSlice = nullptr;
        }
    }
    const unsigned long long labelStamp = label ? label->GetMTime() : 0;
    // Labels follow the same rule with their own source, time and labelVersion.
    if (label.GetPointer() != labelSource || labelStamp != labelSourceVersion)
    {
        labelSource = label.GetPointer();
        labelSourceVersion = labelStamp;
        ++labelVersion;
        try
        {
            if (transposed)
                transposeInto<LabelSliceType>(labelSlice, label.GetPointer());
            else
                labelSlice = label;
        }
        catch (const std::exception& e)
        {
            std::cerr << "Error: slice view: " << e.what() << std::endl;
            labelSlice = nullptr;
        }
    }
}

void SliceWindow::finishSlices()
{
    // Every call marks the maps dirty, even when neither version changed. The label map still
    // skips its rebuild when its inputs match.
    mapsDirty = true;
    if (imageSlice)
    {
        const auto size = imageSlice->GetLargestPossibleRegion().GetSize();
        sliceWidth = int(size[0]);
        sliceHeight = int(size[1]);
    }
    else
    {
        sliceWidth = 0;
        sliceHeight = 0;
    }
    // Any negative radius becomes 2 here.
    if (highlightRadius < 0)
        highlightRadius = 2;
    RefreshWindow();
}

void SliceWindow::SetModel(StudyModel* studyModel, int view)
{
    // Drops the earlier connection first, so the view never refreshes for two models. The lambda
    // captures this, and the connection is held in modelChanged.
    modelChanged.disconnect();
    model = studyModel;
    modelView = view;
    if (model)
        modelChanged = model->SigChanged.connect([this] { RefreshWindow(); });
    RefreshWindow();
}

std::vector<float> SliceWindow::ClickedPoints() const
{
    std::vector<float> drawn;
    if (!model)
        return drawn;
    // Each point adds two floats, swapped in a transposed view, so the vector reads x0, y0, x1, y1
    // in this view's axes.
    for (const NudgePoint& p : model->ShownIn(modelView))
    {
        drawn.push_back(transposed ? p.v : p.u);
        drawn.push_back(transposed ? p.u : p.v);
    }
    return drawn;
}

void SliceWindow::SetSliceContours(const ContourList* first, const ContourList* second)
{
    // Both lists are copied; a null pointer gives an empty list.
    contours = first ? *first : ContourList();
    renderContours = second ? *second : ContourList();
    RefreshWindow();
}

void SliceWindow::SetContourFlags(const std::vector<char>& flags, bool mouseChooses)
{
    contourFlags = flags;
    setMouseTracking(mouseChooses);
    RefreshWindow();
}

void SliceWindow::SetDisplayOptions(bool smooth, bool crosshair, bool overlay, bool border,
                                    bool surfaces)
{
    if (smooth == smoothImage && crosshair == showCrosshair && overlay == labelOverlay &&
        border == labelBorder && surfaces == surfaceOverlay)
        return;
    // Only smoothing and border mode mark the maps dirty. The other three flags just refresh.
    if (smooth != smoothImage || border != labelBorder)
        mapsDirty = true;
    smoothImage = smooth;
    showCrosshair = crosshair;
    labelOverlay = overlay;
    labelBorder = border;
    surfaceOverlay = surfaces;
    RefreshWindow();
}

void SliceWindow::SetZoom(float z)
{
    // NaN, infinite, zero and negative zooms are ignored, and so is the current zoom, so no map is
    // rebuilt.
    if (!(std::isfinite(z) && z > 0.0f) || z == zoom)
        return;
    zoom = z;
    mapsDirty = true;
    RefreshWindow();
}

void SliceWindow::SetGrayScales(unsigned short low, unsigned short high)
{
    if (low == grayLow && high == grayHigh)
        return;
    grayLow = low;
    grayHigh = high;
    mapsDirty = true;
    RefreshWindow();
}

void SliceWindow::SetAltPtMode(char mode)
{
    altPtMode = mode;
    // Entering mode 1 with the cursor already inside starts tracking at once. The highlight is
    // placed at the cursor's slice pixel: (25, 10) at zoom 2 gives (13, 5), or y 94 when flipped
    // in a 100-row slice.
    if (mode == 1 && underMouse())
    {
        setMouseTracking(true);
        const QPoint p = mapFromGlobal(QCursor::pos());
        highlightX = int(float(p.x()) / zoom + 0.5f);
        highlightY = int(float(p.y()) / zoom + 0.5f);
        if (flipVertical)
            highlightY = sliceHeight - 1 - highlightY;
    }
}

void SliceWindow::SetHighlightSize(int size)
{
    // Size to radius by integer division: 5 gives 2, and 4 gives 1.
    const int r = (size - 1) / 2;
    if (altPtMode != 1)
    {
        highlightRadius = r;
        return;
    }
    // Only in mode 1 does a changed radius refresh the view.
    if (r != highlightRadius)
    {
        highlightRadius = r;
        RefreshWindow();
    }
}

void SliceWindow::SetColorScheme(int scheme)
{
    if (scheme < 0 || scheme > 8)
        return;
    applyColorScheme(scheme);
    // Colours are not part of the label map's inputs, so Invalidate is what forces a rebuild with
    // the new scheme.
    labelMap.Invalidate();
    if (labelSlice)
        BuildVolMap();
    update();
}

void SliceWindow::RefreshWindow()
{
    // Both maps rebuild together. A missing slice leaves its map untouched, and the flag is
    // cleared either way.
    if (mapsDirty)
    {
        if (imageSlice)
            BuildImgMap();
        if (labelSlice)
            BuildVolMap();
        mapsDirty = false;
    }
    // The widget takes the grey map's size, so zoom and slice size set the view's extent.
    if (imageSlice && greyMap.Image())
        setFixedSize(greyMap.Image()->size());
    update();
}

void SliceWindow::BuildImgMap()
{
    SliceImageMap::Inputs inputs;
    inputs.version = imageVersion;
    inputs.zoom = zoom;
    inputs.low = grayLow;
    inputs.high = grayHigh;
    inputs.smooth = smoothImage;
    greyMap.Begin(imageSlice, QSize(sliceWidth, sliceHeight), inputs);
}

const QImage* SliceWindow::ImageMap()
{
    // Asks the grey map to fill its whole rectangle from imageSlice before handing it out; returns
    // null when there is no map.
    if (const QImage* map = greyMap.Image())
        greyMap.Fill(imageSlice, map->rect());
    return greyMap.Image();
}

void SliceWindow::BuildVolMap()
{
    SliceLabelMap::Inputs inputs;
    inputs.version = labelVersion;
    inputs.zoom = zoom;
    inputs.border = labelBorder;
    labelMap.Build(labelSlice, inputs, schemeColors);
}

void SliceWindow::sendPosition(float x, float y, int action)
{
    // Positions leave in slice axis order, so a transposed view swaps them back.
    if (transposed)
        SigPointChangedSlice(y, x, action);
    else
        SigPointChangedSlice(x, y, action);
}

SliceInputDecoder::View SliceWindow::inputView() const
{
    // Built fresh for each event, so the decoder sees the current drag, tracking and cross state.
    SliceInputDecoder::View view;
    view.sliceWidth = sliceWidth;
    view.sliceHeight = sliceHeight;
    view.zoom = zoom;
    view.flipVertical = flipVertical;
    view.transposed = transposed;
    view.polarMode = polar.Mode();
    view.hasSlice = bool(imageSlice);
    view.crossH = crossH;
    view.crossV = crossV;
    view.rectDragging = rectDragging;
    view.crossDragging = crossDragging;
    view.altPtMode = altPtMode;
    view.mouseTracking = hasMouseTracking();
    return view;
}

void SliceWindow::mousePressEvent(QMouseEvent* event)
{
    if (inputBlocked)
        return;
    using Kind = SliceInputDecoder::Kind;
    const auto command =
        SliceInputDecoder::Press(inputView(), event->button(), event->modifiers(), event->pos());
    if (command.kind == Kind::StartCrossDrag)
    {
        // The cross is stored rounded, but the unrounded position is sent.
        crossH = rounded(command.x);
        crossV = rounded(command.y);
        crossDragging = true;
        sendPosition(command.x, command.y, 0);
    }
    else if (command.kind == Kind::StartRectangle)
    {
        // Both corners start at the press point; later moves update only the second corner.
        rectX0 = rectX1 = rounded(command.x);
        rectY0 = rectY1 = rounded(command.y);
        rectDragging = true;
    }
}

void SliceWindow::mouseMoveEvent(QMouseEvent* event)
{
    if (inputBlocked)
        return;
    using Kind = SliceInputDecoder::Kind;
    const auto command = SliceInputDecoder::Move(inputView(), event->modifiers(), event->pos());
    switch (command.kind)
    {
    case Kind::DragRectangle:
        rectX1 = rounded(command.x);
        rectY1 = rounded(command.y);
        RefreshWindow();
        break;
    case Kind::DragCross:
        crossH = rounded(command.x);
        crossV = rounded(command.y);
        RefreshWindow();
        sendPosition(command.x, command.y, 0);
        break;
    case Kind::PickSurface:
        // In picking mode, every move sends the index of the contour nearest the pointer.
        SigSurfaceSelected(findClosestContour(command.x, command.y));
        break;
    case Kind::MoveHighlight:
        // The highlight position is truncated, unlike the cross, which is rounded.
        highlightX = int(command.x);
        highlightY = int(command.y);
        RefreshWindow();
        break;
    default:
        break;
    }
}

void SliceWindow::mouseReleaseEvent(QMouseEvent* event)
{
    if (inputBlocked)
        return;
    using Kind = SliceInputDecoder::Kind;
    const auto command =
        SliceInputDecoder::Release(inputView(), event->button(), event->modifiers(), event->pos());
    const float x = command.x;
    const float y = command.y;
    switch (command.kind)
    {
    case Kind::AltPoint:
        // In nudge mode the panel adds the point to the list drawn here.
        sendPosition(x, y, 2);
        break;
    case Kind::EndRectangle:
        endRectangle(x, y);
        break;
    case Kind::EndPicking:
        // The panel ends the picking in both views.
        crossDragging = false;
        setMouseTracking(false);
        RefreshWindow();
        SigPickingEnded();
        break;
    case Kind::MoveCross:
        crossDragging = false;
        crossH = rounded(x);
        crossV = rounded(y);
        RefreshWindow();
        sendPosition(x, y, 0);
        break;
    default:
        break;
    }
}

void SliceWindow::endRectangle(float x, float y)
{
    // The corners are replaced by the result of StudyModel::Ordered.
    rectDragging = false;
    rectX1 = rounded(x);
    rectY1 = rounded(y);
    const StudyModel::Rectangle r = StudyModel::Ordered({rectX0, rectY0, rectX1, rectY1});
    rectX0 = r.x0;
    rectY0 = r.y0;
    rectX1 = r.x1;
    rectY1 = r.y1;
    unsigned short low = 0;
    unsigned short high = 0;
    // When GreyWindow yields limits from the rectangle's pixels, they are applied, the maps are
    // rebuilt and the limits are sent out. Otherwise the view only refreshes.
    if (imageSlice &&
        StudyModel::GreyWindow(imageSlice->GetBufferPointer(), sliceWidth, sliceHeight, r, low,
                               high))
    {
        grayLow = low;
        grayHigh = high;
        mapsDirty = true;
        RefreshWindow();
        SigSetGrayScales(grayLow, grayHigh);
        return;
    }
    RefreshWindow();
}

void SliceWindow::mouseDoubleClickEvent(QMouseEvent* event)
{
    if (inputBlocked)
        return;
    // Only a left double-click is reported.
    if (event->button() == Qt::LeftButton)
        SigDoubleClicked();
}

void SliceWindow::wheelEvent(QWheelEvent* event)
{
    if (inputBlocked)
        return;
    using Kind = SliceInputDecoder::Kind;
    const auto command =
        SliceInputDecoder::Wheel(inputView(), event->angleDelta().y(), event->modifiers());
    // The decoder's action 1 is sent as true, and any other action as false.
    if (command.kind == Kind::Zoom)
        SigZoomInOut(command.action == 1);
    else if (command.kind == Kind::Send)
        SigPointChangedSlice(command.x, command.y, command.action);
    // An ignored wheel event propagates to the parent widget.
    if (command.kind == Kind::Ignore)
        event->ignore();
    else
        event->accept();
}

void SliceWindow::keyPressEvent(QKeyEvent* event)
{
    // Blocked keys are ignored rather than consumed, so the parent still receives them.
    if (inputBlocked)
    {
        event->ignore();
        return;
    }
    using Kind = SliceInputDecoder::Kind;
    const auto command = SliceInputDecoder::Key(inputView(), event->key());
    if (command.kind == Kind::RemoveNewestPoint)
    {
        // The newest point drawn in this view goes.
        if (!model || !model->TakeBackNewest(modelView))
            event->ignore();
    }
    else if (command.kind == Kind::Send)
    {
        SigPointChangedSlice(command.x, command.y, command.action);
    }
    else
    {
        event->ignore();
    }
}


void SliceWindow::enterEvent(QEvent*)
{
    // In mode 1, pointer tracking follows the cursor's presence: entering turns it on and leaving
    // turns it off.
    if (altPtMode != 1)
        return;
    setMouseTracking(true);
    RefreshWindow();
}

void SliceWindow::leaveEvent(QEvent*)
{
    if (altPtMode != 1)
        return;
    setMouseTracking(false);
    RefreshWindow();
}

int SliceWindow::findClosestContour(float x, float y) const
{
    return StudyModel::ClosestContour(contours, contourFlags, transposed, zoom, x, y);
}

void SliceWindow::contextMenu(const QPoint& position)
{
    // No menu is shown while input is blocked, a point mode is active, or a drag is under way.
    if (inputBlocked || altPtMode != 0 || rectDragging || crossDragging)
        return;
    QMenu menu(this);
    QAction* flip = menu.addAction(tr("Flip vertically"));
    flip->setCheckable(true);
    flip->setChecked(flipVertical);
    connect(&menu, &QMenu::triggered, this, &SliceWindow::contextMenuTriggered);
    menu.exec(mapToGlobal(position));
}

void SliceWindow::contextMenuTriggered(QAction*)
{
    // The menu holds only the flip action, so any trigger toggles the flip.
    flipVertical = !flipVertical;
    RefreshWindow();
    SigFlipVertically(flipVertical);
}
