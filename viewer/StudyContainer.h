#ifndef VIEWER_STUDYCONTAINER_H
#define VIEWER_STUDYCONTAINER_H

// StudyContainer: one study, a dock widget of the main window. Its
// constructor creates the study's components (data store, view controller,
// toolbar, status bar, the XY and YZ views, the workflow), lays them out and
// makes every connection inside the study once; slots of one signal run in
// the order of connection, which is part of the behaviour. The study keeps
// its dock title from the data names, one zoom for the docked and one for
// the floating state, keeps the crosshair in sight, opens files dropped on
// it and tells the main window when it floats, docks or closes. Both views
// draw the nudge points of the study's one model.
//
// While the study's guard is busy (a segmentation run that processes
// events), opening, dropping and closing data and closing the dock are held
// off with its message.

#include <array>
#include <cstdint>
#include <functional>

#include <QDockWidget>
#include <QString>

#include <boost/signals2.hpp>

#include <vnl/vnl_float_3.h>

#include "studydata/DataInfo.h"
#include "studydata/StudyModel.h"

class ControlModule;
class DataModule;
class GeneralStatusBar;
class GeneralToolBar;
class GraphSeg;
class QScrollArea;
class QSplitter;
class QTabWidget;
class SegControl;
class SliceWindow;

class StudyContainer : public QDockWidget
{
    Q_OBJECT

public:
    explicit StudyContainer(int number);
    ~StudyContainer() override;
    StudyContainer(const StudyContainer&) = delete;
    StudyContainer& operator=(const StudyContainer&) = delete;

    // Boost slots.
    void SetDataInfo(char kind, bool opened, const DataInfo& info);
    // Scrolls both views so that the crosshair lies 50 pixels inside sight.
    void Scroll();
    void PhyPointChanged(const vnl_float_3& point, int timePoint, int flag);
    // The largest zoom at which both views fit their scroll areas, within
    // the zoom box's range; zoom is left alone before the first image.
    void FindOptimalZoom(float& zoom);
    void SetZoomLocal(float zoom);
    void SwitchToTab(int n);
    // Direct calls of the main window.
    void SetInternalLayoutScheme(bool stacked);
    void SetDockedZoom(float zoom) { zoomDocked = zoom; }

    int GetStudyNumber() const { return studyNumber; }
    bool IsInternalLayoutStacked() const { return internalLayoutScheme; }
    float GetDockedZoom() const { return zoomDocked; }
    float GetFloatingZoom() const { return zoomFloating; }
    const std::array<uint64_t, 4>& GetDisplaySize() const { return displaySize; }
    DataModule* GetDataModule() const { return dataModule; }
    ControlModule* GetControlModule() const { return controlModule; }
    GeneralToolBar* GetToolBar() const { return toolBar; }
    SegControl* GetSegControl() const { return segControl; }
    GraphSeg* GetGraphSeg() const { return graphSeg; }
    GeneralStatusBar* GetStatusBar() const { return statusBar; }
    QTabWidget* GetTabWidget() const { return tabWidget; }
    SliceWindow* GetXYView() const { return xyView; }
    SliceWindow* GetYZView() const { return yzView; }
    QScrollArea* GetXYScrollArea() const { return xyScrollArea; }
    QScrollArea* GetYZScrollArea() const { return yzScrollArea; }
    QSplitter* GetViewSplitter() const { return viewSplitter; }

    StudyModel& Model() { return model; }

    // Test hook: when set, called with the receiver's name each time a slot
    // connected inside a study runs, before the slot; depth is the number of
    // such slots running around it (0 for the receivers of an outside call).
    using ConnectionTrace = std::function<void(const char* receiver, int depth)>;
    static void SetConnectionTrace(ConnectionTrace trace);

    boost::signals2::signal<void(int)> SigActivate;
    boost::signals2::signal<void()> SigTopLevelChanged;
    boost::signals2::signal<void(int)> SigStudyClosing;
    boost::signals2::signal<void(unsigned short, unsigned short)> SigSetGrayScales;
    boost::signals2::signal<void(const vnl_float_3&, int, int, int)> SigPhyPointChanged;
    // Request before a new image or surfaces, once read, replace the open
    // ones, or the image, the surfaces or the study are closed: proceed stays true unless the workflow
    // refuses (a run under way, or "No" to restarting).
    boost::signals2::signal<void(bool&)> SigConfirmImageChange;

public slots:
    void SetFloating(bool floating);
    void XYSliceSliderPressed();
    void YZSliceSliderPressed();
    void XYSliceSliderReleased();
    void YZSliceSliderReleased();

protected:
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dropEvent(QDropEvent* event) override;
    // Refused while the study is busy or when the reader keeps an editing
    // step.
    void closeEvent(QCloseEvent* event) override;

private:
    void connectDataViewerSignals();
    void addWorkflow();
    // The study's guard: false, after telling the user, while busy.
    bool admitted();
    // False when the open image may not be replaced or closed (kind 0), or
    // the surfaces replaced or closed (kind 2): the workflow refuses while
    // busy or on "No" to "Restart workflow?".
    bool mayReplaceData(char kind);
    // The message box of a file that the data store could not open.
    void ShowOpenFailure(char kind, const QString& path, const QString& reason);
    template <typename Signal, typename Slot>
    void wire(Signal& signal, const char* receiver, Slot slot);

    int studyNumber;
    // Declared first: the views and the panel refer to it until they go.
    StudyModel model;
    bool internalLayoutScheme = true;
    float zoomFloating = 1.0f;
    float zoomDocked = 1.0f;
    QString imageName;
    QString surfaceName;
    std::array<uint64_t, 4> displaySize{};
    DataModule* dataModule = nullptr;
    ControlModule* controlModule = nullptr;
    SegControl* segControl = nullptr;
    GraphSeg* graphSeg = nullptr;
    GeneralToolBar* toolBar = nullptr;
    GeneralStatusBar* statusBar = nullptr;
    QTabWidget* tabWidget = nullptr;
    SliceWindow* xyView = nullptr;
    SliceWindow* yzView = nullptr;
    QScrollArea* xyScrollArea = nullptr;
    QScrollArea* yzScrollArea = nullptr;
    QSplitter* viewSplitter = nullptr;
};

#endif
