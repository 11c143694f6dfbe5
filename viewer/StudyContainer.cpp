/*
 * Builds one study's dock window: a data module, a control module, a toolbar, a status bar and two
 * slice views (XY, and a transposed YZ) in scroll areas, next to a tab panel. wire connects boost
 * signals through lambdas that can report each delivery, with its nesting depth, to one
 * process-wide trace. The constructor wires the data viewer before the segmentation workflow, and
 * the workflow's panel shares the container's model and the data module's guard. The container
 * itself handles zoom fitting, scrolling the crosshair into sight, drops and closing, with closing
 * and replacing data both needing the guard's admission and the workflow's confirmation.
 */
#include "viewer/StudyContainer.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include <QCloseEvent>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QMainWindow>
#include <QMessageBox>
#include <QMimeData>
#include <QScrollArea>
#include <QScrollBar>
#include <QSplitter>
#include <QTabWidget>
#include <QUrl>

#include "studydata/DataModule.h"
#include "viewer/ControlModule.h"
#include "viewer/GeneralStatusBar.h"
#include "viewer/GeneralToolBar.h"
#include "viewer/SliceWindow.h"
#include "workflow/GraphSeg.h"
#include "workflow/SegControl.h"

namespace {

// Shared by every container; while it is empty, wire's lambdas call their slot directly.
StudyContainer::ConnectionTrace& connectionTrace()
{
    static StudyContainer::ConnectionTrace trace;
    return trace;
}

// Shared by every container; it counts how many traced deliveries are running, so a signal sent
// from inside another slot is reported one level deeper.
int& traceDepth()
{
    static int depth = 0;
    return depth;
}

// The zoom box's range.
constexpr float minimumZoom = 0.1f;
// The range that FindOptimalZoom clamps its result to.
constexpr float maximumZoom = 10.0f;

QScrollArea* scrollAreaFor(SliceWindow* view)
{
    auto* area = new QScrollArea;
    // widgetResizable stays off, so the area scrolls the view at the view's own size instead of
    // stretching it.
    area->setWidget(view);
    area->setBackgroundRole(QPalette::Window);
    return area;
}

// The panel in a scroll area: scrolled where the window is too small to
// show it whole.
QScrollArea* panelScrollArea(QWidget* panel)
{
    auto* area = new QScrollArea;
    area->setWidget(panel);
    area->setWidgetResizable(true);
    area->setFrameShape(QFrame::NoFrame);
    // Resizable with no horizontal bar, the panel is fitted to the area's width and scrolls only
    // vertically.
    area->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    return area;
}

} // namespace

void StudyContainer::SetConnectionTrace(ConnectionTrace trace)
{
    // Each lambda reads the trace when it is delivered, so a new trace also covers connections
    // made earlier, in every container.
    connectionTrace() = std::move(trace);
}

// The receiver name and slot are captured by value, so the lambda keeps working after wire
// returns. The depth goes up around the slot, so traced calls made inside it report the next
// depth.
template <typename Signal, typename Slot>
void StudyContainer::wire(Signal& signal, const char* receiver, Slot slot)
{
    signal.connect([receiver, slot](auto&&... args) {
        if (!connectionTrace()) {
            slot(std::forward<decltype(args)>(args)...);
            return;
        }
        int& depth = traceDepth();
        connectionTrace()(receiver, depth);
        ++depth;
        slot(std::forward<decltype(args)>(args)...);
        --depth;
    });
}

StudyContainer::StudyContainer(int number) : QDockWidget(nullptr), studyNumber(number)
{
    dataModule = new DataModule;
    controlModule = new ControlModule;

    toolBar = new GeneralToolBar(false, false, 1);
    statusBar = new GeneralStatusBar(true);

    // The YZ view is built transposed; its positions go back through SigPointChangedSlice in the
    // controller's axes.
    xyView = new SliceWindow("x", "y", false, false, 0);
    yzView = new SliceWindow("y", "z", false, true, 0);

    xyScrollArea = scrollAreaFor(xyView);
    yzScrollArea = scrollAreaFor(yzView);

    viewSplitter = new QSplitter(Qt::Vertical);
    viewSplitter->addWidget(xyScrollArea);
    viewSplitter->addWidget(yzScrollArea);
    // A pane dragged to nothing would hide a view for good.
    viewSplitter->setChildrenCollapsible(false);

    tabWidget = new QTabWidget;
    tabWidget->setMaximumWidth(300);
    tabWidget->hide();

    auto* outerSplitter = new QSplitter(Qt::Horizontal);
    outerSplitter->addWidget(tabWidget);
    outerSplitter->addWidget(viewSplitter);
    outerSplitter->setChildrenCollapsible(false);

    auto* inner = new QMainWindow;
    inner->addToolBar(toolBar);
    inner->setStatusBar(statusBar);
    inner->setCentralWidget(outerSplitter);
    setWidget(inner);

    // Drops are filtered in dragEnterEvent and opened in dropEvent.
    setAcceptDrops(true);
    setWindowTitle("New Study");
    // Closing deletes the container, so the destructor runs once closeEvent accepts.
    setAttribute(Qt::WA_DeleteOnClose);
    setFeatures(QDockWidget::DockWidgetClosable | QDockWidget::DockWidgetMovable |
                QDockWidget::DockWidgetFloatable);

    // The views and modules must exist before wiring, and the workflow is added after the viewer
    // connections, so its handlers follow them on shared signals.
    connectDataViewerSignals();
    addWorkflow();

    // SigActivate is emitted after addWorkflow has connected the panel's Activate. Tab numbers are
    // 1-based: one tab selects index 0 and activates 1.
    const int tabs = tabWidget->count();
    if (tabs > 0)
        tabWidget->setCurrentIndex(tabs - 1);
    SigActivate(tabs);

    QScrollBar* xyVertical = xyScrollArea->verticalScrollBar();
    QScrollBar* yzVertical = yzScrollArea->verticalScrollBar();
    QScrollBar* xyHorizontal = xyScrollArea->horizontalScrollBar();
    QScrollBar* yzHorizontal = yzScrollArea->horizontalScrollBar();
    // Both bars of each area mark their view as dragged; the release handlers clear the mark and
    // repaint.
    connect(xyVertical, &QScrollBar::sliderPressed, this, &StudyContainer::XYSliceSliderPressed);
    connect(yzVertical, &QScrollBar::sliderPressed, this, &StudyContainer::YZSliceSliderPressed);
    connect(xyHorizontal, &QScrollBar::sliderPressed, this,
            &StudyContainer::XYSliceSliderPressed);
    connect(yzHorizontal, &QScrollBar::sliderPressed, this,
            &StudyContainer::YZSliceSliderPressed);
    connect(xyVertical, &QScrollBar::sliderReleased, this,
            &StudyContainer::XYSliceSliderReleased);
    connect(yzVertical, &QScrollBar::sliderReleased, this,
            &StudyContainer::YZSliceSliderReleased);
    connect(xyHorizontal, &QScrollBar::sliderReleased, this,
            &StudyContainer::XYSliceSliderReleased);
    connect(yzHorizontal, &QScrollBar::sliderReleased, this,
            &StudyContainer::YZSliceSliderReleased);
    // A change between docked and floating restores that state's zoom into the toolbar.
    connect(this, &QDockWidget::topLevelChanged, this, &StudyContainer::SetFloating);
}

StudyContainer::~StudyContainer()
{
    // The closing signal is sent first, while every member still exists.
    SigStudyClosing(studyNumber);
    // The views let go of the study's model first.
    xyView->SetModel(nullptr, -1);
    yzView->SetModel(nullptr, -1);
    // The modules, the driver and the panel are deleted explicitly; delete on a null driver or
    // panel does nothing.
    delete dataModule;
    delete controlModule;
    delete graphSeg;
    delete segControl;
}

void StudyContainer::connectDataViewerSignals()
{
    DataModule* data = dataModule;
    ControlModule* control = controlModule;
    GeneralToolBar* bar = toolBar;
    GeneralStatusBar* status = statusBar;
    SliceWindow* xy = xyView;
    SliceWindow* yz = yzView;

    // Slots on one signal run in the order connected here: the container, then the status bar, the
    // toolbar and the control module.
    auto& info = data->SigSetDataInfo;
    wire(info, "StudyContainer::SetDataInfo",
         [this](char k, bool o, const DataInfo& i) { SetDataInfo(k, o, i); });
    wire(info, "GeneralStatusBar::SetDataInfo",
         [status](char k, bool o, const DataInfo& i) { status->SetDataInfo(k, o, i); });
    wire(info, "GeneralToolBar::SetDataInfo",
         [bar](char k, bool o, const DataInfo& i) { bar->SetDataInfo(k, o, i); });
    wire(info, "ControlModule::SetDataInfo",
         [control](char k, bool o, const DataInfo& i) { control->SetDataInfo(k, o, i); });
    wire(data->SigWarning, "StudyContainer::ShowWarning",
         [this](const QString& text) { QMessageBox::critical(this, "Lamivex", text); });

    // The control module pulls slices and meshes from the data module through signals with output
    // parameters.
    wire(control->SigGetImgSlice, "DataModule::GetImgSlice",
         [data](const auto& p, auto& slice) { data->GetImgSlice(p, slice); });
    wire(control->SigGetVolSlice, "DataModule::GetVolSlice",
         [data](const auto& p, auto& slice) { data->GetVolSlice(p, slice); });
    wire(control->SigGetMesh, "DataModule::GetMesh",
         [data](int s, int t, auto& mesh) { data->GetMesh(s, t, mesh); });

    wire(control->SigSetSliceDataXY, "SliceWindow::SetSliceData (XY)",
         [xy](auto image, auto label, int a, int b) { xy->SetSliceData(image, label, a, b); });
    wire(control->SigSetSliceDataYZ, "SliceWindow::SetSliceData (YZ)",
         [yz](auto image, auto label, int a, int b) { yz->SetSliceData(image, label, a, b); });
    wire(control->SigSetSliceContoursXY, "SliceWindow::SetSliceContours (XY)",
         [xy](auto* first, auto* second) { xy->SetSliceContours(first, second); });
    wire(control->SigSetSliceContoursYZ, "SliceWindow::SetSliceContours (YZ)",
         [yz](auto* first, auto* second) { yz->SetSliceContours(first, second); });

    wire(control->SigPoint4D, "GeneralToolBar::SetPoint4D",
         [bar](const auto& p) { bar->SetPoint4D(p); });
    // On each 4D point, the toolbar is updated before the views are scrolled to the crosshair.
    wire(control->SigPoint4D, "StudyContainer::Scroll", [this](const auto&) { Scroll(); });
    wire(control->SigSetPtValues, "GeneralStatusBar::SetPtValues",
         [status](const unsigned short& v, const unsigned char& l) { status->SetPtValues(v, l); });
    wire(control->SigSetAltPtMode, "SliceWindow::SetAltPtMode (XY)",
         [xy](char mode) { xy->SetAltPtMode(mode); });
    wire(control->SigSetAltPtMode, "SliceWindow::SetAltPtMode (YZ)",
         [yz](char mode) { yz->SetAltPtMode(mode); });

    // A grey window set in one view is passed to the other, so both views show the same window.
    wire(xy->SigSetGrayScales, "SliceWindow::SetGrayScales (YZ)",
         [yz](unsigned short low, unsigned short high) { yz->SetGrayScales(low, high); });
    wire(yz->SigSetGrayScales, "SliceWindow::SetGrayScales (XY)",
         [xy](unsigned short low, unsigned short high) { xy->SetGrayScales(low, high); });
    wire(control->SigPhyPointChanged, "StudyContainer::PhyPointChanged",
         [this](const vnl_float_3& p, int t, int flag) { PhyPointChanged(p, t, flag); });

    wire(bar->SigGetPath, "DataModule::GetPath",
         [data](char kind, QString& folder) { data->GetPath(kind, folder); });
    wire(bar->SigOpenDataFile, "DataModule::OpenDataFile",
         [data](char kind, const QString& path) { data->OpenDataFile(kind, path); });
    // Closing the image or the surfaces first asks the workflow through mayReplaceData; a refusal
    // leaves the data open.
    wire(bar->SigCloseData, "DataModule::CloseData", [this, data](char kind) {
        if (mayReplaceData(kind))
            data->CloseData(kind);
    });
    wire(bar->SigPointChanged4D, "ControlModule::PointChanged4D",
         [control](const auto& p) { control->PointChanged4D(p); });
    wire(bar->SigFindOptimalZoom, "StudyContainer::FindOptimalZoom",
         [this](float& zoom) { FindOptimalZoom(zoom); });
    // Both views take the new zoom before Scroll reads it, and the zoom is then remembered for the
    // current dock state.
    wire(bar->SigZoom, "SliceWindow::SetZoom (XY)", [xy](float z) { xy->SetZoom(z); });
    wire(bar->SigZoom, "SliceWindow::SetZoom (YZ)", [yz](float z) { yz->SetZoom(z); });
    wire(bar->SigZoom, "StudyContainer::Scroll", [this](float) { Scroll(); });
    wire(bar->SigZoom, "StudyContainer::SetZoomLocal", [this](float z) { SetZoomLocal(z); });

    wire(xy->SigPointChangedSlice, "ControlModule::PointChangedSliceXY",
         [control](float x, float y, int a) { control->PointChangedSliceXY(x, y, a); });
    wire(yz->SigPointChangedSlice, "ControlModule::PointChangedSliceYZ",
         [control](float x, float y, int a) { control->PointChangedSliceYZ(x, y, a); });
    wire(xy->SigZoomInOut, "GeneralToolBar::ZoomInOut (XY)", [bar](bool in) { bar->ZoomInOut(in); });
    wire(yz->SigZoomInOut, "GeneralToolBar::ZoomInOut (YZ)", [bar](bool in) { bar->ZoomInOut(in); });
    // The container also passes each view's grey window on to its own listeners.
    wire(xy->SigSetGrayScales, "StudyContainer::SigSetGrayScales (XY)",
         [this](unsigned short low, unsigned short high) { SigSetGrayScales(low, high); });
    wire(yz->SigSetGrayScales, "StudyContainer::SigSetGrayScales (YZ)",
         [this](unsigned short low, unsigned short high) { SigSetGrayScales(low, high); });

    // The toolbar's data menu asks the study's guard before it opens or
    // closes anything, and tells the refusal itself.
    bar->SigGetBusy.connect([data](bool& busy) { busy = !data->Guard().Admits(); });
    // A new image, once read, is confirmed before it replaces the open one;
    // a file that cannot be opened is told to the user.
    wire(data->SigMayReplaceImage, "StudyContainer::SigConfirmImageChange",
         [this](bool& proceed) { SigConfirmImageChange(proceed); });
    // So are surfaces read from a file: in an editing step they would stand
    // for the step's own (what Next saves is what is shown).
    wire(data->SigMayReplaceSurfaces, "StudyContainer::SigConfirmImageChange",
         [this](bool& proceed) { SigConfirmImageChange(proceed); });
    wire(data->SigOpenFailed, "StudyContainer::ShowOpenFailure",
         [this](char kind, const QString& path, const QString& reason) {
             ShowOpenFailure(kind, path, reason);
         });
}

// Returns early if either part exists, so a second call adds no tab or connections.
void StudyContainer::addWorkflow()
{
    if (segControl || graphSeg)
        return;
    const int n = tabWidget->count();
    graphSeg = new GraphSeg;
    // The panel gets its 1-based tab number, matching SwitchToTab and SigActivate.
    segControl = new SegControl(n + 1);
    tabWidget->addTab(panelScrollArea(segControl), "RIDUzu");

    DataModule* data = dataModule;
    ControlModule* control = controlModule;
    GraphSeg* driver = graphSeg;
    SegControl* panel = segControl;
    SliceWindow* xy = xyView;
    SliceWindow* yz = yzView;

    // The driver writes whole or partial surface depths into the data module.
    wire(driver->SigSetOCTMesh, "DataModule::SetOCTMesh",
         [data](int id, const std::vector<int>& depths) { data->SetOCTMesh(id, depths); });
    wire(driver->SigSetPartialOCTMesh, "DataModule::SetPartialOCTMesh",
         [data](int id, const std::vector<int>& points, const std::vector<int>& depths) {
             data->SetPartialOCTMesh(id, points, depths);
         });
    wire(driver->SigGetResultPath, "DataModule::GetResultPath",
         [data](std::string& folder) { data->GetResultPath(folder); });
    wire(driver->SigGraphSolving, "SegControl::GraphSolving", [panel] { panel->GraphSolving(); });
    wire(driver->SigKeepAlive, "SegControl::KeepAlive", [panel] { panel->KeepAlive(); });
    wire(panel->SigGraphSegOCT, "GraphSeg::GraphSegOCT",
         [driver](SegControl::ImageType::Pointer image, const std::string& name, bool pre,
                  bool& done) { driver->GraphSegOCT(image, name, pre, done); });
    wire(panel->SigSaveSegResult, "GraphSeg::SaveSegResult",
         [driver](bool& saved) { driver->SaveSegResult(saved); });
    wire(panel->SigEditGraphSeg, "GraphSeg::EditGraphSeg",
         [driver](int surface, int strength, const std::vector<vnl_float_3>& points) {
             driver->EditGraphSeg(surface, strength, points);
         });
    wire(panel->SigUndoEditGraphSeg, "GraphSeg::UndoEditGraphSeg",
         [driver](vnl_float_3& point) { driver->UndoEditGraphSeg(point); });
    wire(panel->SigSaveEditData, "GraphSeg::SaveEditData",
         [driver](const std::string& path) { driver->SaveEditData(path); });
    wire(panel->SigLoadEditData, "GraphSeg::LoadEditData",
         [driver](const std::string& path) { driver->LoadEditData(path); });
    wire(panel->SigReset, "GraphSeg::Reset", [driver] { driver->Reset(); });
    wire(panel->SigPreDeleteGraph, "GraphSeg::PreDeleteGraph", [driver] { driver->PreDeleteGraph(); });
    wire(panel->SigChooseConfiguration, "GraphSeg::ChooseConfiguration",
         [driver](LConfiguration* configuration, const std::string& name) {
             driver->ChooseConfiguration(configuration, name);
         });
    wire(panel->SigSetSurfaceSmoothingOption, "GraphSeg::SetSurfaceSmoothingOption",
         [driver](int option) { driver->SetSurfaceSmoothingOption(option); });
    wire(panel->SigSwitchToTab, "StudyContainer::SwitchToTab", [this](int tab) { SwitchToTab(tab); });
    wire(panel->SigGetImage, "DataModule::GetImage",
         [data](DataModule::ImageType::Pointer& image) { data->GetImage(image); });
    wire(panel->SigCloseData, "DataModule::CloseData", [data](char kind) { data->CloseData(kind); });
    wire(panel->SigGetResultPath, "DataModule::GetResultPath",
         [data](std::string& folder) { data->GetResultPath(folder); });
    wire(panel->SigMeshChanged, "ControlModule::MeshChanged", [control](int t) { control->MeshChanged(t); });
    wire(panel->SigSetAltPtMode, "ControlModule::SetAltPtMode",
         [control](char mode) { control->SetAltPtMode(mode); });
    wire(panel->SigSetPhyPoint, "ControlModule::SetPhyPoint",
         [control](const vnl_float_3& point, int t) { control->SetPhyPoint(point, t); });
    wire(panel->SigSetContourFlags, "SliceWindow::SetContourFlags (XY)",
         [xy](const std::vector<char>& flags, bool mouse) { xy->SetContourFlags(flags, mouse); });
    wire(panel->SigSetContourFlags, "SliceWindow::SetContourFlags (YZ)",
         [yz](const std::vector<char>& flags, bool mouse) { yz->SetContourFlags(flags, mouse); });
    // Each activation, from the constructor or SwitchToTab, reaches the panel with the 1-based tab
    // number.
    wire(SigActivate, "SegControl::Activate", [panel](int tab) { panel->Activate(tab); });
    wire(data->SigSetDataInfo, "SegControl::SetDataInfo",
         [panel](char k, bool o, const DataInfo& i) { panel->SetDataInfo(k, o, i); });
    wire(control->SigSetNudgePoint, "SegControl::SetNudgePoint",
         [panel](const NudgePoint& point) { panel->SetNudgePoint(point); });
    wire(xy->SigSurfaceSelected, "SegControl::SurfaceSelected (XY)",
         [panel](int id) { panel->SurfaceSelected(id); });
    wire(yz->SigSurfaceSelected, "SegControl::SurfaceSelected (YZ)",
         [panel](int id) { panel->SurfaceSelected(id); });
    // One study model: the panel keeps its nudge points there, the views
    // draw those on the planes they show and send Escape there. A click that
    // ends the choice of a surface with the mouse ends it in both views.
    panel->Workflow().ShareModel(model);
    wire(control->SigPoint4D, "SegControl::PlanesChanged",
         [panel](const ControlModule::PointType& p) {
             // The workflow receives the first, third and fourth components of the 4D point.
             panel->Workflow().PlanesChanged(p[0], p[2], p[3]);
         });
    wire(xy->SigPickingEnded, "SegControl::PickingEnded (XY)",
         [panel] { panel->Workflow().PickingEnded(); });
    wire(yz->SigPickingEnded, "SegControl::PickingEnded (YZ)",
         [panel] { panel->Workflow().PickingEnded(); });
    // The views get the model only after the workflow shares it, each with the controller's number
    // for that view.
    xy->SetModel(&model, 2);
    yz->SetModel(&model, 0);

    // The panel holds the study's guard during its runs, edits and undos:
    // the one busy state of the study. A new image is confirmed by the
    // panel before it replaces the open one.
    panel->Workflow().ShareGuard(data->Guard());
    wire(SigConfirmImageChange, "SegControl::ConfirmImageChange",
         [panel](bool& proceed) { panel->ConfirmImageChange(proceed); });
}

bool StudyContainer::mayReplaceData(char kind)
{
    // Closing the image, or opening or closing surfaces, ends an editing
    // step (what Next saves is what is shown): the workflow asks.
    if (kind != 0 && kind != 2)
        return true;
    // Starts as true, so the data is replaced when no slot changes it.
    bool proceed = true;
    SigConfirmImageChange(proceed);
    return proceed;
}

void StudyContainer::ShowOpenFailure(char kind, const QString& path, const QString& reason)
{
    // Kind 2 is named surfaces; any other kind is named image.
    QMessageBox::warning(this, "Lamivex",
                         QString("The %1 file %2 cannot be opened.\n\n%3")
                             .arg(kind == 2 ? "surfaces" : "image", path, reason));
}

void StudyContainer::SetDataInfo(char kind, bool opened, const DataInfo& info)
{
    // Uses only the upper bound to tell 8-bit data. A range of 10 to 200 gives 0 to 255, while 100
    // to 4000 gives 100 to 4000.
    if (kind == 0 && opened) {
        // A grey window that shows the image: its smallest to largest
        // sample; an image of 8-bit samples keeps 0 to 255.
        const auto [low, high] = info.sampleRange;
        const bool eightBit = high <= 255;
        xyView->SetGrayScales(eightBit ? 0 : low, eightBit ? 255 : high);
        yzView->SetGrayScales(eightBit ? 0 : low, eightBit ? 255 : high);
    }
    if (kind == 2) {
        surfaceName = opened ? info.name : QString();
    } else if (kind == 0) {
        // The display size is kept when the image closes; only an opened image replaces it.
        if (opened)
            displaySize = info.displaySize;
        imageName = opened ? info.name : QString();
    }
    // The title joins the image and surface names with a space, or falls back to the default with
    // neither.
    if (!imageName.isEmpty() || !surfaceName.isEmpty())
        setWindowTitle(imageName + " " + surfaceName);
    else
        setWindowTitle("New Study");
}

// Scrolls each view so its crosshair is in sight, using the crosshair in slice pixels times the
// zoom.
void StudyContainer::Scroll()
{
    const std::pair<SliceWindow*, QScrollArea*> views[] = {{xyView, xyScrollArea},
                                                           {yzView, yzScrollArea}};
    for (const auto& [view, area] : views) {
        const int column = view->crossH;
        // A flipped view counts rows from the bottom. For example, height 200 with crossV 10 gives
        // row 189, which is y 378 at zoom 2.
        const int row = view->flipVertical ? view->sliceHeight - 1 - view->crossV : view->crossV;
        const float s = view->zoom;
        area->ensureVisible(static_cast<int>(column * s), static_cast<int>(row * s), 50, 50);
    }
}

void StudyContainer::PhyPointChanged(const vnl_float_3& point, int timePoint, int flag)
{
    SigPhyPointChanged(point, timePoint, flag, studyNumber);
}

void StudyContainer::FindOptimalZoom(float& zoom)
{
    // With no image size yet, the zoom is left as it was.
    if (displaySize[0] == 0)
        return;
    const QRect xy = xyScrollArea->geometry();
    const QRect yz = yzScrollArea->geometry();
    // The YZ view shows B-scans across and depth down.
    const std::pair<int, uint64_t> fits[] = {{xy.width() - 3, displaySize[0]},
                                             {xy.height() - 3, displaySize[1]},
                                             {yz.width() - 3, displaySize[2]},
                                             {yz.height() - 3, displaySize[1]}};
    float best = 0.0f;
    for (const auto& [pixels, samples] : fits) {
        // Empty areas and zero sizes are skipped; if all four are skipped, the zoom stays
        // unchanged.
        if (pixels <= 0 || samples == 0)
            continue;
        const float fit = static_cast<float>(pixels) / static_cast<float>(samples);
        if (best == 0.0f || fit < best)
            best = fit;
    }
    if (best > 0.0f)
        zoom = std::min(std::max(best, minimumZoom), maximumZoom);
}

void StudyContainer::SetZoomLocal(float zoom)
{
    // SetFloating reads these two values back when the dock state changes.
    if (isFloating())
        zoomFloating = zoom;
    else
        zoomDocked = zoom;
}

void StudyContainer::SwitchToTab(int n)
{
    // Tab numbers are 1-based, so tab n is index n - 1.
    tabWidget->setCurrentIndex(n - 1);
    SigActivate(n);
}

void StudyContainer::SetFloating(bool floating)
{
    toolBar->SetZoom(floating ? zoomFloating : zoomDocked);
    SigTopLevelChanged();
}

void StudyContainer::SetInternalLayoutScheme(bool stacked)
{
    internalLayoutScheme = stacked;
    // Stacked means one view above the other.
    viewSplitter->setOrientation(stacked ? Qt::Vertical : Qt::Horizontal);
}

void StudyContainer::XYSliceSliderPressed()
{
    xyView->scrollBarDragging = true;
}

void StudyContainer::YZSliceSliderPressed()
{
    yzView->scrollBarDragging = true;
}

void StudyContainer::XYSliceSliderReleased()
{
    // A release with no matching press does not repaint.
    if (!xyView->scrollBarDragging)
        return;
    xyView->scrollBarDragging = false;
    xyView->RefreshWindow();
}

void StudyContainer::YZSliceSliderReleased()
{
    if (!yzView->scrollBarDragging)
        return;
    yzView->scrollBarDragging = false;
    yzView->RefreshWindow();
}

bool StudyContainer::admitted()
{
    // The guard's refusal message is shown to the user, and false is returned.
    return dataModule->Guard().Admits([this](const std::string& message) {
        QMessageBox::warning(this, "Lamivex", QString::fromStdString(message));
    });
}

void StudyContainer::dragEnterEvent(QDragEnterEvent* event)
{
    if (event->mimeData()->hasFormat("text/uri-list"))
        event->acceptProposedAction();
}

void StudyContainer::dropEvent(QDropEvent* event)
{
    // Only the first dropped URL is opened; a non-local URL gives an empty path and is ignored.
    const QList<QUrl> urls = event->mimeData()->urls();
    if (urls.isEmpty())
        return;
    const QString path = urls.first().toLocalFile();
    if (path.isEmpty() || !admitted())
        return;
    // A path ending in .xml (case-sensitive) opens as surfaces (kind 2); any other opens as an
    // image.
    const char kind = path.endsWith(".xml") ? 2 : 0;
    dataModule->OpenDataFile(kind, path);
}

void StudyContainer::closeEvent(QCloseEvent* event)
{
    // Closing needs both the guard's admission and the workflow's consent to drop the image;
    // ignoring the event keeps the dock open.
    if (!admitted() || !mayReplaceData(0)) {
        event->ignore();
        return;
    }
    QDockWidget::closeEvent(event);
}
