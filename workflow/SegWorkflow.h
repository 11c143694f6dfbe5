#ifndef WORKFLOW_SEGWORKFLOW_H
#define WORKFLOW_SEGWORKFLOW_H

// SegWorkflow: the state of one study's segmentation wizard, without
// widgets. It holds the step ("StartPre", "EditPre", "EditFinal"), whether
// a run or another operation is under way (busy), the image and case name,
// the configurations of the chosen folder and the configuration read, the
// step's nudge points, the surface, strength and mouse choice of each
// editing step, the contour flags, the smoothing option, the progress of a
// run and the step's interaction time. Its operations are the wizard's
// transitions, each asking its question first; every request and command
// is one of its boost signals, connected by the study.
//
// The reader is asked through Reader (message boxes in the panel, scripted
// answers in tests); Host lets the panel process events, show the wait
// cursor and repaint what changed. Both may be null: every question is
// answered No, messages and dialogs are left out.
//   SegWorkflow workflow(1, &reader, nullptr);
//   workflow.Activate(1);
//   workflow.SetDataInfo(0, true, info);   // an image: StartPre
//   workflow.GotoNextStep();               // the pre run, then EditPre
//
// While busy (a run, edit, undo, smoothing change or load: they process
// events) the step operations, Edit, Undo and the configuration choice do
// nothing, points are ignored during runs only, a new image is refused by
// ConfirmImageChange and a new image announced meanwhile is taken up when
// the operation returns. The busy state is a StudyGuard: the workflow's own,
// or the study's once shared; SigSetBusy and the host tell each change. Nothing here
// throws but std::bad_alloc.

#include <functional>
#include <string>
#include <vector>

#include <boost/signals2.hpp>

#include <itkImage.h>
#include <vnl/vnl_float_3.h>

#include "layerseg/LConfiguration.h"
#include "studydata/DataInfo.h"
#include "studydata/StudyGuard.h"
#include "workflow/InteractionTime.h"
#include "studydata/StudyModel.h"

class SegWorkflow
{
public:
    using ImageType = itk::Image<unsigned short, 4>;

    // The reader's side of the wizard.
    class Reader
    {
    public:
        virtual ~Reader() = default;
        // A question (title "?", Yes and No, default No): true for Yes.
        virtual bool Ask(const std::string& question) = 0;
        // A message with an OK button; critical ones carry the Critical icon.
        virtual void Tell(const std::string& text, bool critical) = 0;
        // Dialogs: the chosen path, empty when cancelled.
        virtual std::string ChooseFolder(const std::string& title, const std::string& start);
        virtual std::string ChooseFileToSave(const std::string& title,
                                             const std::string& proposed,
                                             const std::string& filter);
        virtual std::string ChooseFileToOpen(const std::string& title,
                                             const std::string& proposed,
                                             const std::string& filter);
    };

    // What the workflow needs of the window it is shown in.
    class Host
    {
    public:
        virtual ~Host() = default;
        // Processes pending events once.
        virtual void ProcessEvents() {}
        // The wait cursor while true.
        virtual void SetWorking(bool) {}
        // The step, the step being left or the step buttons changed.
        virtual void StepChanged() {}
        // The progress bar (shown or not, value) changed.
        virtual void ProgressChanged() {}
        // A surface, strength, mouse choice or the smoothing option changed.
        virtual void SelectionChanged() {}
        // The list of configurations changed.
        virtual void ConfigurationsChanged() {}
        // The study became busy or idle again (IsBusy tells which).
        virtual void BusyChanged() {}
    };

    // The editing steps' choices, by step: 0 EditPre, 1 EditFinal.
    struct EditChoice
    {
        int surface = -1;  // display surface id, -1 none
        int strength = 0;  // 0 "Low", 1 "Medium", 2 "High"
        bool mouseChooses = false;
    };

    SegWorkflow(int number, Reader* reader, Host* host);
    ~SegWorkflow();
    SegWorkflow(const SegWorkflow&) = delete;
    SegWorkflow& operator=(const SegWorkflow&) = delete;

    // Holds and asks the study's guard from now on, in place of its own
    // (before any operation).
    void ShareGuard(StudyGuard& studyGuard);
    // Keeps the nudge points in the study's model from now on, in place of
    // its own (before any operation).
    void ShareModel(StudyModel& studyModel) { model = &studyModel; }

    // Announcements of the study.
    void SetDataInfo(char kind, bool opened, const DataInfo& info);
    void Activate(int number);
    // Before a new image replaces the open one, or the image or the study
    // is closed: false while busy, or when the reader answers "No" to
    // "Restart workflow?" in an editing step; on "Yes" the workflow has
    // been ended (back to StartPre, nothing written).
    void ConfirmImageChange(bool& proceed);

    // The steps.
    void GotoNextStep();
    void GotoPreviousStep();
    void GotoFirstStep();

    // Configurations: the "*.json" files of the folder, sorted by name,
    // "Configuration-Default.json" preselected, else the first.
    void SetConfigFolder(const std::string& folder);
    void ChooseConfigurationFolder();
    void SetCurrentConfiguration(int row);

    // Editing.
    // A right click in nudge mode with where it was clicked. A point added
    // while a surface is chosen ends the choice with the mouse, as a click
    // on a contour does.
    void SetNudgePoint(const NudgePoint& point);
    // A point known only by its millimetres (drawn by no view).
    void SetAltPoint(const vnl_float_3& point, int timePoint);
    // The views' planes moved (display grid x, z, t): the points stay,
    // drawn only while their plane is shown.
    void PlanesChanged(int x, int z, int timePoint);
    // Sends the points for the chosen surface. Refused with a message, the
    // points kept, while their slice is not shown, when no surface is chosen
    // or when the configuration read does not segment that surface.
    void EditSeg();
    void UndoEditSeg();
    // The surface under the mouse (-1 none), from the views.
    void SurfaceSelected(int id);
    // A click ended the choice with the mouse: the surface reported last
    // stays chosen, and the mouse chooses again only when the reader ticks
    // the step's mouse-choice box again.
    void PickingEnded();
    // The choices of editing step k (0 EditPre, 1 EditFinal) in its widgets.
    void SurfaceChosen(int k, int index);
    void StrengthChosen(int k, int strength);
    void MouseChoiceChanged(int k, bool mouseChooses);
    void SmoothingOptionChanged(int option);
    void SaveEditData();
    void LoadEditData();

    // Progress.
    void GraphSolving();
    void KeepAlive();
    // Events are processed during a run at most once per this many
    // milliseconds (0: on every progress tick).
    void SetProgressEventInterval(int milliseconds) { progressEventInterval = milliseconds; }

    // Time.
    void StopWatchPaused(bool paused);
    void SaveVOQTime(const char* path);
    void SetClock(InteractionTime::Clock clock);

    // State.
    int Number() const { return number; }
    bool IsActive() const { return active; }
    bool IsImageLoaded() const { return imageLoaded; }
    bool IsBusy() const { return guard->IsBusy(); }
    bool IsRunning() const { return runInProgress; }
    int Step() const { return step; }
    int StepCount() const { return int(stepNames.size()); }
    const std::vector<std::string>& StepNames() const { return stepNames; }
    const std::string& CurrentStepName() const { return stepNames[size_t(step)]; }
    bool InEditStep() const;
    // In an editing step of the case named by key (see CaseKey).
    bool EditsCase(const std::string& key) const { return InEditStep() && editedCase == key; }
    // The open case: its result folder made canonical, "/", its name.
    std::string CaseKey();
    // The step whose frame is disabled during the forward run (-1 none).
    int LeavingStep() const { return leavingStep; }
    const std::string& CaseName() const { return caseName; }
    const std::string& ConfigFolder() const { return configFolder; }
    const std::vector<std::string>& Configurations() const { return configurations; }
    int CurrentConfiguration() const { return currentConfiguration; }
    LConfiguration& Configuration() { return configuration; }
    NudgePointList& Points() { return model->Points(); }
    const NudgePointList& Points() const { return model->Points(); }
    StudyModel& Model() { return *model; }
    const std::vector<char>& ContourFlags() const { return contourFlags; }
    // Flags set from outside the panel (a surface freezing).
    void SetContourFlags(const std::vector<char>& flags) { contourFlags = flags; }
    const EditChoice& Choice(int k) const { return choices[k == 0 ? 0 : 1]; }
    int SmoothingOption() const { return smoothingOption; }
    bool ProgressShown() const { return progressShown; }
    int ProgressValue() const { return progressValue; }
    static constexpr int progressMaximum = 10;
    // Edit sends something: an editing step, idle, points collected.
    bool CanEdit() const { return InEditStep() && !IsBusy() && !Points().Empty(); }
    // Undo reaches the driver: an editing step, idle (UndoEditSeg asks this).
    bool CanUndo() const { return InEditStep() && !IsBusy(); }

    // Signals, in this order.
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
    // true when the workflow becomes busy, false when it is idle again.
    boost::signals2::signal<void(bool)> SigSetBusy;
    // Request: elsewhere is set when another study of the window is in an
    // editing step of the case key. Such a case is not segmented here: two
    // histories would overwrite each other's editing data.
    boost::signals2::signal<void(const std::string&, bool&)> SigCaseEditedElsewhere;

private:
    // Which of the two display signals of leaving a step goes first.
    enum class ClearOrder
    {
        modeFirst,
        surfacesFirst
    };

    void busyChanged(bool busy);
    bool inStep(const char* name) const;
    // The index of the current editing step's choices (0 or 1), -1 in StartPre.
    int editIndex() const;
    std::string timeLogPath(const std::string& folder) const;
    std::string resultFolder();
    // The editing-data file of the current editing step in folder.
    std::string nudgeLinesPath(const std::string& folder) const;
    // Tells the reader when the step's editing-data file exists but cannot
    // be read (its edits are not replayed).
    void tellUnreadableEditingData(const std::string& folder);
    void sendFlags();
    // Whether the configuration read segments the display surface of
    // editing step k (true before any was read).
    bool segmentedHere(int k, int surface) const;
    // True, after telling the reader, when another study edits this case.
    bool caseEditedElsewhere();
    void selectFlag(int id);
    bool ask(const std::string& question);
    void tell(const std::string& text, bool critical);
    void processEventsOnce();
    void setWorking(bool working);
    // With the wait cursor and after processing events once: send, then the
    // contours redrawn when send says it sent.
    void sendAndRedraw(const std::function<bool()>& send);
    bool startGraphseg();
    // Runs the step entered and sets up its editing; folder is the result folder.
    bool runAndEnter(int k, const std::string& folder);
    void editingSetUp(int k);
    void clearDisplay(ClearOrder order);
    void closeEditVisit(const std::string& folder);
    void restartSignals();
    void showStep(int newStep);
    void imageChanged();
    // Leaves the workflow at StartPre after a failed run or a lost image.
    void endAtStart();

    int number;
    Reader* reader;
    Host* host;
    bool active = false;
    bool imageLoaded = false;
    int step = 0;
    int leavingStep = -1;
    std::vector<std::string> stepNames;
    std::string caseName;
    std::string pendingCaseName;
    // The case of the editing steps, from the start of the pre run.
    std::string editedCase;
    bool imageChangedWhileBusy = false;
    StudyGuard ownGuard;
    StudyGuard* guard = &ownGuard;
    bool runInProgress = false;
    std::vector<char> contourFlags;
    StudyModel ownModel;
    StudyModel* model = &ownModel;
    EditChoice choices[2];
    int smoothingOption = 3;
    LConfiguration configuration;
    bool configurationRead = false;
    std::string configFolder;
    std::vector<std::string> configurations;
    int currentConfiguration = -1;
    bool progressShown = false;
    int progressValue = 0;
    int progressEventInterval = 16;
    double lastProgressEvents = 0.0;
    InteractionTime stepTime;
};

#endif
