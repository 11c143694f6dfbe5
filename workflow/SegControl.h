#ifndef WORKFLOW_SEGCONTROL_H
#define WORKFLOW_SEGCONTROL_H

// SegControl: the segmentation panel of one study, the widget of its
// SegWorkflow. It shows the wizard's state (the frame of the step, the step
// buttons, the progress bar, the stopwatch, the editing choices and the
// configurations), turns clicks, keys and choices into calls on the
// workflow, and answers the workflow's questions with message boxes and
// file dialogs. The state, the transitions and the signals are the
// workflow's; the panel's signals below are the workflow's own, so the
// study connects them here.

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
#include "workflow/SegWorkflow.h"

class QCheckBox;
class QComboBox;
class QListWidget;
class QProgressBar;
class QPushButton;
class QToolButton;
class StopWatch;

class SegControl : public QWidget, private SegWorkflow::Reader, private SegWorkflow::Host
{
    Q_OBJECT

public:
    using ImageType = SegWorkflow::ImageType;

    explicit SegControl(int number, QWidget* parent = nullptr);
    ~SegControl() override;
    SegControl(const SegControl&) = delete;
    SegControl& operator=(const SegControl&) = delete;

    SegWorkflow& Workflow() { return workflow; }
    const SegWorkflow& Workflow() const { return workflow; }

    // Announcements of the study (passed on to the workflow).
    void SetDataInfo(char kind, bool opened, const DataInfo& info);
    void Activate(int number);
    void ConfirmImageChange(bool& proceed);

    // From the views, the view controller and the driver.
    void SetAltPoint(const vnl_float_3& point, int timePoint);
    void SetNudgePoint(const NudgePoint& point);
    void SurfaceSelected(int id);
    void GraphSolving();
    void KeepAlive();
    void StopWatchPaused(bool paused);

    // Adds the step's interaction time to the log at path.
    void SaveVOQTime(const char* path);

    bool IsBusy() const { return workflow.IsBusy(); }
    bool IsActive() const { return workflow.IsActive(); }
    int Step() const { return workflow.Step(); }
    const std::string& CurrentStepName() const { return workflow.CurrentStepName(); }
    // The millimetres an edit would send now.
    std::vector<vnl_float_3> NudgePoints() const { return workflow.Points().Millimetres(); }
    NudgePointList& Points() { return workflow.Points(); }
    const std::vector<char>& ContourFlags() const { return workflow.ContourFlags(); }
    const std::string& CaseName() const { return workflow.CaseName(); }
    QString ConfigFolder() const;
    // Lists the configurations of folder (as after a folder choice).
    void SetConfigFolder(const QString& folder);
    // Tests: the clock of the step's interaction time.
    void SetClock(InteractionTime::Clock clock);
    // Events are processed during a run at most once per this many
    // milliseconds (0: on every progress tick).
    void SetProgressEventInterval(int milliseconds)
    {
        workflow.SetProgressEventInterval(milliseconds);
    }

private:
    SegWorkflow workflow;

public:
    const int number;
    std::vector<QWidget*> stepWidgets;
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
    QListWidget* configList = nullptr;

    // The workflow's signals.
    decltype(SegWorkflow::SigGraphSegOCT)& SigGraphSegOCT;
    decltype(SegWorkflow::SigSaveSegResult)& SigSaveSegResult;
    decltype(SegWorkflow::SigEditGraphSeg)& SigEditGraphSeg;
    decltype(SegWorkflow::SigUndoEditGraphSeg)& SigUndoEditGraphSeg;
    decltype(SegWorkflow::SigSaveEditData)& SigSaveEditData;
    decltype(SegWorkflow::SigLoadEditData)& SigLoadEditData;
    decltype(SegWorkflow::SigReset)& SigReset;
    decltype(SegWorkflow::SigPreDeleteGraph)& SigPreDeleteGraph;
    decltype(SegWorkflow::SigChooseConfiguration)& SigChooseConfiguration;
    decltype(SegWorkflow::SigMeshChanged)& SigMeshChanged;
    decltype(SegWorkflow::SigSetPhyPoint)& SigSetPhyPoint;
    decltype(SegWorkflow::SigSwitchToTab)& SigSwitchToTab;
    decltype(SegWorkflow::SigGetImage)& SigGetImage;
    decltype(SegWorkflow::SigCloseData)& SigCloseData;
    decltype(SegWorkflow::SigSetAltPtMode)& SigSetAltPtMode;
    decltype(SegWorkflow::SigGetResultPath)& SigGetResultPath;
    decltype(SegWorkflow::SigSetContourFlags)& SigSetContourFlags;
    decltype(SegWorkflow::SigSetSurfaceSmoothingOption)& SigSetSurfaceSmoothingOption;
    decltype(SegWorkflow::SigStartStopWatch)& SigStartStopWatch;
    decltype(SegWorkflow::SigResetStopWatch)& SigResetStopWatch;
    decltype(SegWorkflow::SigSetBusy)& SigSetBusy;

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
    void initializeGUI();
    void createStartPreSegGroup();
    void createEditPreSegGroup();
    void createEditFinalSegGroup();
    void createStepGroup();
    void updateStepGroup();

    // SegWorkflow::Reader
    bool Ask(const std::string& question) override;
    void Tell(const std::string& text, bool critical) override;
    std::string ChooseFolder(const std::string& title, const std::string& start) override;
    std::string ChooseFileToSave(const std::string& title, const std::string& proposed,
                                 const std::string& filter) override;
    std::string ChooseFileToOpen(const std::string& title, const std::string& proposed,
                                 const std::string& filter) override;
    // SegWorkflow::Host
    void ProcessEvents() override;
    void SetWorking(bool working) override;
    void StepChanged() override;
    void ProgressChanged() override;
    void SelectionChanged() override;
    void ConfigurationsChanged() override;
    void BusyChanged() override;
};

#endif
