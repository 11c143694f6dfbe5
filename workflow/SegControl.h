#ifndef WORKFLOW_SEGCONTROL_H
#define WORKFLOW_SEGCONTROL_H

// SegControl: the segmentation panel of one study. It leads the reader
// through "StartPre" (choose a configuration), "EditPre" and "EditFinal"
// (an automatic run, then nudge edits and undo), asks before a step is left
// or the workflow restarted, and adds each completed editing visit to the
// step's time log. It calls no other component: every request and command
// is one of its boost signals, connected by the study; announcements come
// in through its slots.
//
// While a run, edit, undo, smoothing change or load is under way (they
// process events), the panel is busy: step buttons, N, Edit, Undo and the
// configuration controls do nothing (points are ignored during runs only),
// a new image is refused (ConfirmImageChange) and SigSetBusy tells the
// study, which holds off opening, closing and dropping files. Nothing here
// throws.

#include <string>
#include <vector>

#include <boost/signals2.hpp>

#include <QString>
#include <QWidget>

#include <itkImage.h>
#include <vnl/vnl_float_3.h>

#include "layerseg/LConfiguration.h"
#include "studydata/DataInfo.h"
#include "workflow/InteractionTime.h"

class QCheckBox;
class QComboBox;
class QListWidget;
class QProgressBar;
class QPushButton;
class QToolButton;
class StopWatch;

class SegControl : public QWidget
{
    Q_OBJECT

public:
    using ImageType = itk::Image<unsigned short, 4>;

    explicit SegControl(int number, QWidget* parent = nullptr);
    ~SegControl() override;
    SegControl(const SegControl&) = delete;
    SegControl& operator=(const SegControl&) = delete;

    // Announcements of the study.
    void SetDataInfo(char kind, bool opened, const DataInfo& info);
    void Activate(int number);
    // Asked by the study before a new image replaces the open one: false
    // while busy, or when the reader answers "No" to "Restart workflow?" in
    // an editing step; on "Yes" the workflow has been restarted.
    void ConfirmImageChange(bool& proceed);

    // From the views, the view controller and the driver.
    void SetAltPoint(const vnl_float_3& point, int timePoint);
    // A view dropped its last nudge point (Escape, or a new plane): the
    // panel drops its own last point as well.
    void RemoveLastPoint();
    void SurfaceSelected(int id);
    void GraphSolving();
    // Between ticks: processes events as GraphSolving does, the bar stays.
    void KeepAlive();
    void StopWatchPaused(bool paused);

    // Adds the step's interaction time to the log at path.
    void SaveVOQTime(const char* path);

    bool IsBusy() const { return busyDepth > 0; }
    const std::string& CurrentStepName() const { return stepNames[step]; }
    const std::vector<vnl_float_3>& NudgePoints() const { return nudgePoints; }
    const std::vector<char>& ContourFlags() const { return contourFlags; }
    const std::string& CaseName() const { return caseName; }
    const QString& ConfigFolder() const { return configFolder; }
    // Lists the configurations of folder (as after a folder choice).
    void SetConfigFolder(const QString& folder);
    // Tests: the clock of the step's interaction time.
    void SetClock(InteractionTime::Clock clock);
    // Events are processed during a run at most once per this many
    // milliseconds (0: on every progress tick).
    void SetProgressEventInterval(int milliseconds) { progressEventInterval = milliseconds; }

    int number;
    bool active = false;
    bool imageLoaded = false;
    int step = 0;
    int stepCount = 0;
    std::vector<QWidget*> stepWidgets;
    std::vector<std::string> stepNames;
    QWidget* stepGroup = nullptr;
    QPushButton* cancelButton = nullptr;
    QPushButton* backButton = nullptr;
    QPushButton* nextButton = nullptr;
    QProgressBar* progressBar = nullptr;
    StopWatch* stopWatch = nullptr;
    QComboBox* preSurfaceCombo = nullptr;
    QCheckBox* preMouseCheck = nullptr;
    QComboBox* preStrengthCombo = nullptr;
    QComboBox* finalSurfaceCombo = nullptr;
    QCheckBox* finalMouseCheck = nullptr;
    QComboBox* finalStrengthCombo = nullptr;
    QComboBox* smoothingCombo = nullptr;
    QPushButton* preEditButton = nullptr;
    QPushButton* preUndoButton = nullptr;
    QPushButton* finalEditButton = nullptr;
    QPushButton* finalUndoButton = nullptr;
    QToolButton* folderButton = nullptr;
    QToolButton* saveEditButton = nullptr;
    QToolButton* loadEditButton = nullptr;
    std::string caseName;
    std::vector<char> contourFlags;
    std::vector<vnl_float_3> nudgePoints;
    LConfiguration configuration;
    QString configFolder;
    QListWidget* configList = nullptr;

    boost::signals2::signal<void(ImageType::Pointer, const std::string&, bool, bool&)>
        SigGraphSegOCT;
    // Request: saved is set when the step's surfaces file was written.
    boost::signals2::signal<void(bool&)> SigSaveSegResult;
    boost::signals2::signal<void(int, int, const std::vector<vnl_float_3>&)> SigEditGraphSeg;
    boost::signals2::signal<void(vnl_float_3&)> SigUndoEditGraphSeg;
    boost::signals2::signal<void(const std::string&)> SigSaveEditData;
    boost::signals2::signal<void(const std::string&)> SigLoadEditData;
    boost::signals2::signal<void()> SigReset;
    boost::signals2::signal<void()> SigPreDeleteGraph;
    boost::signals2::signal<void(LConfiguration*, const std::string&)> SigChooseConfiguration;
    boost::signals2::signal<void(int)> SigMeshChanged;
    boost::signals2::signal<void(const vnl_float_3&, int)> SigSetPhyPoint;
    boost::signals2::signal<void(int)> SigSwitchToTab;
    boost::signals2::signal<void(ImageType::Pointer&)> SigGetImage;
    boost::signals2::signal<void(char)> SigCloseData;
    boost::signals2::signal<void(char)> SigSetAltPtMode;
    boost::signals2::signal<void(std::string&)> SigGetResultPath;
    boost::signals2::signal<void(const std::vector<char>&, bool)> SigSetContourFlags;
    boost::signals2::signal<void(int)> SigSetSurfaceSmoothingOption;
    boost::signals2::signal<void()> SigStartStopWatch;
    boost::signals2::signal<void()> SigResetStopWatch;
    // true when the panel becomes busy, false when it is idle again.
    boost::signals2::signal<void(bool)> SigSetBusy;

public slots:
    void GotoNextStep();
    void GotoPreviousStep();
    void GotoFirstStep();
    void ChooseConfigurationPath();
    void EditSeg();
    void UndoEditSeg();
    void SurfaceSelectedInternal(int index);
    void SurfaceSelectionModeChanged(int state);
    void SmoothingOptionChanged(int option);
    void saveEditData();
    void loadEditData();

private:
    class BusyScope;

    void initializeGUI();
    void createStartPreSegGroup();
    void createEditPreSegGroup();
    void createEditFinalSegGroup();
    void createStepGroup();
    void updateStepGroup();
    void updateConfigList();
    bool startGraphseg();
    // Runs the step just entered and, when it ran well, sets up editing.
    bool runAndEnter(QCheckBox* mouseCheck);

    bool inEditStep() const;
    bool inStep(const char* name) const;
    QComboBox* stepSurfaceCombo() const;
    QCheckBox* stepMouseCheck() const;
    QComboBox* stepStrengthCombo() const;
    std::string timeLogPath(const std::string& folder) const;
    void sendFlags();
    void selectFlag(int id);
    void editingSetUp(QCheckBox* mouseCheck);
    // The confirmed restart of an editing step: surfaces closed, points
    // dropped, stopwatch and driver reset, nothing written.
    void restartSignals();
    void showStep(int newStep);
    // A newly opened image: the case name changes and the workflow starts
    // again (an editing step is restarted).
    void imageChanged();
    void processEventsOnce();
    void message(const QString& text, bool critical);
    bool ask(const QString& text);

    int busyDepth = 0;
    bool imageChangedWhileBusy = false;
    std::string pendingCaseName;
    bool runInProgress = false;
    int progressEventInterval = 16;
    qint64 lastProgressEvents = 0;
    int smoothingOption = 3;
    InteractionTime stepTime;
};

#endif
