/*
 * Carries out the segmentation wizard's transitions and editing actions without any widget: each
 * operation checks the busy guard, asks the reader through Reader when it needs to, and emits the
 * boost signals the study connects. Host callbacks come after state changes so the panel can
 * repaint. GotoNextStep and GotoPreviousStep both reach runAndEnter, which runs the engine through
 * startGraphseg and then sets up editing. While a run is under way, runInProgress gates
 * GraphSolving, KeepAlive and SetNudgePoint. The step index selects the name in stepNames, and
 * that name in turn picks the time-log and editing-data file suffixes, so those paths must be
 * built before the step changes.
 */
#include "workflow/SegWorkflow.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <string>
#include <system_error>

#include "layerseg/LNudgeLines.h"
#include "layerseg/LSurfaceMap.h"
#include "workflow/SaveVOQTime.h"

namespace
{

// SetConfigFolder preselects a file with exactly this name when the folder has one; otherwise it
// preselects the first name in sorted order.
const char* const kDefaultConfiguration = "Configuration-Default.json";

// The "*.json" regular files of folder (symbolic links left out), by name.
std::vector<std::string> listConfigurations(const std::string& folder)
{
    namespace fs = std::filesystem;
    // A folder that cannot be opened, or an iteration error, ends the listing quietly with the
    // names gathered so far, which may be none.
    std::vector<std::string> names;
    std::error_code error;
    fs::directory_iterator it(folder, error), end;
    for (; !error && it != end; it.increment(error))
    {
        const fs::directory_entry& entry = *it;
        std::error_code e;
        // The error code is not checked: an entry whose status cannot be read counts as not
        // regular and is skipped.
        if (entry.is_symlink(e) || !entry.is_regular_file(e))
            continue;
        const std::string name = entry.path().filename().string();
        // The name must be longer than the suffix, so a file called just ".json" is left out;
        // "a.json" (6 characters) is compared on its last 5 and kept.
        if (name.size() > 5 && name.compare(name.size() - 5, 5, ".json") == 0)
            names.push_back(name);
    }
    // Plain std::string order is byte-wise, so "B.json" sorts before "a.json".
    std::sort(names.begin(), names.end());
    return names;
}

} // namespace

// These defaults return the empty string, which every caller reads as a cancelled dialog, so a
// Reader that only answers questions never starts a save, load or folder change.
std::string SegWorkflow::Reader::ChooseFolder(const std::string&, const std::string&)
{
    return std::string();
}

std::string SegWorkflow::Reader::ChooseFileToSave(const std::string&, const std::string&,
                                                  const std::string&)
{
    return std::string();
}

std::string SegWorkflow::Reader::ChooseFileToOpen(const std::string&, const std::string&,
                                                  const std::string&)
{
    return std::string();
}

// The order of stepNames fixes the step indexes 0, 1 and 2 that step, StepCount and the wrap in
// GotoNextStep rely on.
SegWorkflow::SegWorkflow(int number_, Reader* reader_, Host* host_)
    : number(number_), reader(reader_), host(host_),
      stepNames{"StartPre", "EditPre", "EditFinal"}
{
    // The observer is set here, so busy changes reach SigSetBusy and the host even when ShareGuard
    // is never called.
    ownGuard.SetObserver([this](bool busy) { busyChanged(busy); });
}

SegWorkflow::~SegWorkflow() = default;

void SegWorkflow::ShareGuard(StudyGuard& studyGuard)
{
    // The previous guard's observer is removed first, so that guard no longer calls back into this
    // workflow.
    guard->SetObserver(nullptr);
    guard = &studyGuard;
    guard->SetObserver([this](bool busy) { busyChanged(busy); });
}

void SegWorkflow::busyChanged(bool busy)
{
    // The signal and the host hear of the change before any deferred image is taken up, so they
    // see the idle state first.
    SigSetBusy(busy);
    if (host)
        host->BusyChanged();
    // An image announced meanwhile is taken up once idle again.
    if (!busy && imageChangedWhileBusy)
        imageChanged();
}

void SegWorkflow::SetClock(InteractionTime::Clock clock)
{
    // A fresh InteractionTime replaces the old one, so any time already counted for the step is
    // dropped.
    stepTime = InteractionTime(std::move(clock));
}

// ---- helpers ---------------------------------------------------------------

bool SegWorkflow::inStep(const char* name) const
{
    // step must be a valid index into stepNames; showStep and endAtStart keep it between 0 and 2.
    return stepNames[size_t(step)] == name;
}

bool SegWorkflow::InEditStep() const
{
    return inStep("EditPre") || inStep("EditFinal");
}

int SegWorkflow::editIndex() const
{
    // Example: step 1 (EditPre) gives 0, step 2 (EditFinal) gives 1, and step 0 gives -1.
    return inStep("EditPre") ? 0 : inStep("EditFinal") ? 1 : -1;
}

std::string SegWorkflow::timeLogPath(const std::string& folder) const
{
    // Any step other than EditPre, StartPre included, gets the Final suffix; for example folder
    // "/r" and case "c" in EditPre give "/r/c_Time_Retina-VOQ-Pre.txt".
    const char* suffix =
        inStep("EditPre") ? "_Time_Retina-VOQ-Pre.txt" : "_Time_Retina-VOQ-Final.txt";
    return folder + "/" + caseName + suffix;
}

std::string SegWorkflow::nudgeLinesPath(const std::string& folder) const
{
    // This follows the same rule as timeLogPath: only EditPre gives the Pre file.
    return folder + "/" + caseName + "_NudgeLines_Retina-VOQ-" +
           (inStep("EditPre") ? "Pre.xml" : "Final.xml");
}

void SegWorkflow::tellUnreadableEditingData(const std::string& folder)
{
    // The driver keeps such a file and starts from the automatic result.
    const std::string path = nudgeLinesPath(folder);
    std::error_code error;
    // When existence cannot be checked, the file is treated as absent and nothing is said.
    if (!std::filesystem::exists(path, error))
        return;
    LNudgeLines lines;
    // A zero result from OpenXML means the file was read, so there is nothing to tell.
    if (lines.OpenXML(path.c_str()) == 0)
        return;
    tell("The editing data " + path +
             " cannot be read, so the edits it holds are not shown. The file is kept as it is.",
         false);
}

std::string SegWorkflow::resultFolder()
{
    std::string folder;
    // With no slot connected the folder stays empty, and the paths built from it start with "/".
    SigGetResultPath(folder);
    return folder;
}

std::string SegWorkflow::CaseKey()
{
    const std::string folder = resultFolder();
    std::error_code error;
    // When canonicalisation fails the raw folder is used, so the key stays defined. Two spellings
    // of one folder, such as "/r/./x" and "/r/x", give the same key only when it succeeds.
    const std::filesystem::path canonical = std::filesystem::weakly_canonical(folder, error);
    return (error ? folder : canonical.string()) + "/" + caseName;
}

bool SegWorkflow::caseEditedElsewhere()
{
    // Without a window that answers, no other study can edit the case.
    if (SigCaseEditedElsewhere.empty())
        return false;
    // It starts false, so slots that do not answer mean no other study holds the case.
    bool elsewhere = false;
    SigCaseEditedElsewhere(CaseKey(), elsewhere);
    if (elsewhere)
        tell("The case " + caseName +
                 " is being edited in another study of this window. It is not segmented here, "
                 "so that the edits of neither study are lost.",
             false);
    return elsewhere;
}

void SegWorkflow::sendFlags()
{
    const int k = editIndex();
    // The mouse-choice flag is sent true only in an editing step whose mouseChooses is set; in
    // StartPre it is always false.
    SigSetContourFlags(contourFlags, k >= 0 && choices[k].mouseChooses);
}

void SegWorkflow::selectFlag(int id)
{
    // Flags equal to 1 are left as they are. Each other flag becomes 2 for id and 0 otherwise; for
    // example {0,1,0} with id 2 gives {0,1,2}, and id -1 sets every non-1 flag to 0.
    for (size_t i = 0; i < contourFlags.size(); ++i)
        if (contourFlags[i] != 1)
            contourFlags[i] = static_cast<int>(i) == id ? 2 : 0;
}

bool SegWorkflow::ask(const std::string& question)
{
    // With no reader every question is answered No, so the guarded transitions do nothing.
    return reader && reader->Ask(question);
}

void SegWorkflow::tell(const std::string& text, bool critical)
{
    if (reader)
        reader->Tell(text, critical);
}

void SegWorkflow::processEventsOnce()
{
    if (host)
        host->ProcessEvents();
    // This timestamp is what KeepAlive measures its interval from.
    lastProgressEvents = InteractionTime::SteadySeconds();
}

void SegWorkflow::setWorking(bool working)
{
    if (host)
        host->SetWorking(working);
}

void SegWorkflow::sendAndRedraw(const std::function<bool()>& send)
{
    setWorking(true);
    // Events are processed before send, so points clicked meanwhile are already in the list the
    // lambda reads.
    processEventsOnce();
    if (send())
        SigMeshChanged(0);
    setWorking(false);
}

void SegWorkflow::editingSetUp(int k)
{
    // This is the same mode EditSeg sets again after sending.
    SigSetAltPtMode(3);
    SigSetContourFlags(contourFlags, choices[k].mouseChooses);
    Points().Clear();
    tell("Click OK to start editing.", false);
    // The stopwatch and stepTime start only after the message box is closed, so the wait on it is
    // not counted as interaction time.
    SigStartStopWatch();
    stepTime.Start();
}

void SegWorkflow::clearDisplay(ClearOrder order)
{
    if (order == ClearOrder::modeFirst)
        SigSetAltPtMode(0);
    SigCloseData(2);
    if (order == ClearOrder::surfacesFirst)
        SigSetAltPtMode(0);
}

void SegWorkflow::closeEditVisit(const std::string& folder)
{
    // This must run while step is still the editing step being left, because timeLogPath picks the
    // Pre or Final log from the current step.
    Points().Clear();
    SigResetStopWatch();
    // SaveVOQTime reads the step's seconds and then stops stepTime.
    SaveVOQTime(timeLogPath(folder).c_str());
}

void SegWorkflow::restartSignals()
{
    // Unlike closeEditVisit, this writes no time log; the step's time is stopped and the history
    // is reset.
    clearDisplay(ClearOrder::surfacesFirst);
    Points().Clear();
    SigResetStopWatch();
    SigReset();
    stepTime.Stop();
}

void SegWorkflow::showStep(int newStep)
{
    step = newStep;
    // Clearing leavingStep lets the panel enable the frame it disabled during the forward run.
    leavingStep = -1;
    if (host)
        host->StepChanged();
}

void SegWorkflow::endAtStart()
{
    clearDisplay(ClearOrder::modeFirst);
    Points().Clear();
    // The host is not told here; each caller follows with showStep.
    step = 0;
}

// ---- steps -----------------------------------------------------------------

bool SegWorkflow::startGraphseg()
{
    ImageType::Pointer image;
    // With no image returned, no run is started and done stays false, so the caller ends at
    // StartPre.
    SigGetImage(image);
    progressValue = 0;
    progressShown = true;
    if (host)
        host->ProgressChanged();
    // While this is set, GraphSolving and KeepAlive act and SetNudgePoint ignores points.
    runInProgress = true;
    setWorking(true);
    processEventsOnce();
    // The step was already advanced by the caller, so this tells the engine which run is wanted.
    const bool pre = inStep("EditPre");
    bool done = false;
    if (image)
        SigGraphSegOCT(image, caseName, pre, done);
    runInProgress = false;
    setWorking(false);
    progressShown = false;
    if (host)
        host->ProgressChanged();
    return done;
}

bool SegWorkflow::runAndEnter(int k, const std::string& folder)
{
    // A failed run, or one whose image was replaced meanwhile, is not edited.
    if (!startGraphseg() || imageChangedWhileBusy)
        return false;
    // The warning comes before editing starts, so the reader knows that earlier edits are missing.
    tellUnreadableEditingData(folder);
    editingSetUp(k);
    return true;
}

void SegWorkflow::GotoNextStep()
{
    // Inactive studies, missing images and busy states leave the step unchanged.
    if (!guard->Admits() || !imageLoaded || !active)
        return;
    // The scope keeps the study busy until the function returns, including on every early return.
    StudyGuard::Scope busy(*guard);
    // The folder is read once, before the step changes, and serves both the time log and the
    // editing-data check.
    const std::string folder = resultFolder();

    if (inStep("StartPre"))
    {
        if (caseEditedElsewhere())
            return;
        // The case key is recorded only when some window answers the question; EditsCase compares
        // against it.
        if (!SigCaseEditedElsewhere.empty())
            editedCase = CaseKey();
        clearDisplay(ClearOrder::modeFirst);
        if (configurations.empty())
        {
            tell("No configuration", false);
            return;
        }
        const std::string& name =
            configurations[size_t(std::max(0, currentConfiguration))];
        const std::string path = configFolder + "/" + name;
        std::printf("config file=%s\n", path.c_str());
        std::fflush(stdout);
        // It is cleared before the read, so a failed read makes segmentedHere leave the decision
        // to the driver.
        configurationRead = false;
        if (configuration.OpenJSON(path.c_str()) != 0)
        {
            tell("The configuration file " + name +
                     " cannot be read; please choose another configuration.",
                 false);
            return;
        }
        configurationRead = true;
        // The configuration is announced here and again on entering EditPre.
        SigChooseConfiguration(&configuration, name);
    }
    else
    {
        if (!ask("Are you done with the editing?"))
            return;
        bool saved = false;
        // saved starts false, so a missing slot counts as a failed save.
        SigSaveSegResult(saved);
        if (!saved)
        {
            // Nothing is lost: the step stays open with its graphs and edits.
            tell("The results of this step could not be saved; the step stays open.", false);
            return;
        }
        clearDisplay(ClearOrder::modeFirst);
        // Only a saved step writes its time log and clears its points.
        closeEditVisit(folder);
    }

    // The panel disables the frame of the step being left while the run of the next one goes on.
    leavingStep = step;
    // Example: step 2 (EditFinal) wraps to (2 + 1) % 3 = 0, StartPre, where no run starts.
    step = (step + 1) % StepCount();
    // The host is told before the run, so the new step is shown while the engine works.
    if (host)
        host->StepChanged();
    bool entered = true;
    if (inStep("EditPre"))
    {
        // currentConfiguration is -1 only for an empty list, and the name sent is then empty.
        const std::string name = currentConfiguration >= 0
                                     ? configurations[size_t(currentConfiguration)]
                                     : std::string();
        SigChooseConfiguration(&configuration, name);
        entered = runAndEnter(0, folder);
    }
    else if (inStep("EditFinal"))
        entered = runAndEnter(1, folder);
    // A failed run never enters editing: back to the start.
    if (!entered)
        endAtStart();
    // Whether entered or not, showStep repaints the final step and clears leavingStep.
    showStep(step);
}

void SegWorkflow::GotoPreviousStep()
{
    if (!guard->Admits() || !imageLoaded || !active)
        return;
    StudyGuard::Scope busy(*guard);
    const std::string folder = resultFolder();

    // Going back from StartPre needs no question and writes no time log.
    const bool editing = !inStep("StartPre");
    if (editing && !ask("Back to previous step?"))
        return;
    clearDisplay(ClearOrder::surfacesFirst);
    if (editing)
        closeEditVisit(folder);

    // Step 0 stays at 0; there is no wrap backwards.
    step = step > 0 ? step - 1 : 0;
    // Back at StartPre the pre graph is deleted; back at EditPre the pre run is repeated and
    // editing is set up again.
    if (inStep("StartPre"))
        SigPreDeleteGraph();
    else if (inStep("EditPre") && !runAndEnter(0, folder))
        endAtStart();
    showStep(step);
}

void SegWorkflow::GotoFirstStep()
{
    if (!guard->Admits())
        return;
    // Outside an editing step, or when inactive, nothing is asked or reset; only the step display
    // returns to 0.
    if (active && InEditStep())
    {
        StudyGuard::Scope busy(*guard);
        if (!ask("Restart workflow?"))
            return;
        restartSignals();
    }
    showStep(0);
}

void SegWorkflow::ConfirmImageChange(bool& proceed)
{
    // While busy the replacement is always refused.
    if (!guard->Admits())
    {
        proceed = false;
        return;
    }
    if (active && InEditStep())
    {
        StudyGuard::Scope busy(*guard);
        if (!ask("Restart workflow?"))
        {
            proceed = false;
            return;
        }
        // On Yes the edits are dropped without a time log, and StartPre is shown before the image
        // changes.
        restartSignals();
        showStep(0);
    }
    proceed = true;
}

void SegWorkflow::SetDataInfo(char kind, bool opened, const DataInfo& info)
{
    if (kind == 2 && opened)
    {
        // A negative surface count gives an empty list; for example 3 surfaces give {0,0,0}.
        contourFlags.assign(info.surfaceCount > 0 ? static_cast<size_t>(info.surfaceCount) : 0,
                            0);
        return;
    }
    // Kinds other than 0 and 2, and kind 2 being closed, change nothing.
    if (kind != 0)
        return;
    imageLoaded = opened;
    if (!opened)
    {
        // The image is gone under an editing step (a close that was not
        // confirmed first): nothing is left to edit, the workflow ends.
        if (InEditStep() && !IsBusy())
        {
            restartSignals();
            showStep(0);
        }
        return;
    }
    // The name is kept even while busy; the last image announced wins when imageChanged runs.
    pendingCaseName = info.name.toUtf8().toStdString();
    if (IsBusy())
    {
        // Taken up once the current operation has returned.
        imageChangedWhileBusy = true;
        return;
    }
    imageChanged();
}

void SegWorkflow::imageChanged()
{
    // The flag is cleared first, so busyChanged does not take this image up a second time.
    imageChangedWhileBusy = false;
    caseName = pendingCaseName;
    if (InEditStep())
    {
        // The image changed under an editing step without being confirmed
        // first: the engine still holds the old volume, so editing cannot go
        // on under the new case's name.
        restartSignals();
        showStep(0);
        return;
    }
    // In StartPre this only shows step 0, then warns at once when another study already edits the
    // case.
    GotoFirstStep();
    caseEditedElsewhere();
}

void SegWorkflow::Activate(int announced)
{
    // Only the study whose number was announced takes steps or points.
    active = announced == number;
}

void SegWorkflow::SetConfigFolder(const std::string& folder)
{
    configFolder = folder;
    configurations = listConfigurations(folder);
    // Example: {"A.json", "Configuration-Default.json"} selects 1; without the default it selects
    // 0; an empty list keeps -1.
    currentConfiguration = -1;
    for (size_t i = 0; i < configurations.size(); ++i)
        if (configurations[i] == kDefaultConfiguration)
            currentConfiguration = int(i);
    if (currentConfiguration < 0 && !configurations.empty())
        currentConfiguration = 0;
    if (host)
        host->ConfigurationsChanged();
}

void SegWorkflow::ChooseConfigurationFolder()
{
    if (!guard->Admits() || !reader)
        return;
    StudyGuard::Scope busy(*guard);
    const std::string folder =
        reader->ChooseFolder("Select folder that contains configurations", configFolder);
    // A cancelled dialog keeps the current folder and list.
    if (!folder.empty())
        SetConfigFolder(folder);
}

void SegWorkflow::SetCurrentConfiguration(int row)
{
    // Out-of-range rows, such as -1 from an empty list widget, are ignored.
    if (row >= 0 && row < int(configurations.size()))
        currentConfiguration = row;
}

// ---- editing ---------------------------------------------------------------

void SegWorkflow::SetNudgePoint(const NudgePoint& point)
{
    // Points clicked while an edit or undo processes events are kept (the
    // views draw them); during a run the views are in plain mode.
    if (runInProgress || !active || !InEditStep())
        return;
    // A stray point is refused alone: the points so far stay.
    const NudgePointList::Added added = Points().Add(point);
    // Only the stray point is refused; the earlier points stay.
    if (added == NudgePointList::Added::refused)
        tell(StudyModel::OffSliceMessage(), true);
    // The points are for the surface chosen now: moving on to the next
    // point does not choose another. Without a surface under the mouse the
    // mouse goes on choosing.
    else if (added == NudgePointList::Added::appended && editIndex() >= 0 &&
             choices[editIndex()].surface >= 0)
        PickingEnded();
}

void SegWorkflow::SetAltPoint(const vnl_float_3& mm, int timePoint)
{
    NudgePoint point;
    point.timePoint = timePoint;
    point.mm = mm;
    SetNudgePoint(point);
}

void SegWorkflow::PlanesChanged(int x, int z, int timePoint)
{
    // The points are kept when the planes move; only their display depends on the planes shown.
    model->SetShownPlanes(x, z, timePoint);
}

void SegWorkflow::EditSeg()
{
    if (!guard->Admits() || Points().Empty())
        return;
    StudyGuard::Scope busy(*guard);
    // Points on hidden slices block the whole edit rather than sending part of it.
    if (!model->AllPointsShown())
    {
        // Nothing is sent and the points stay for their slice.
        tell(StudyModel::HiddenPointsMessage(), false);
        return;
    }
    const int k = editIndex();
    if (k >= 0 && choices[k].surface < 0)
    {
        // Clearing them would lose the reader's points for a missing choice.
        tell("No surface is chosen. Choose the surface to edit; the points are kept.", false);
        return;
    }
    if (k >= 0 && !segmentedHere(k, choices[k].surface))
    {
        // The driver would drop the edit: the points stay for another surface.
        tell("Surface " + std::to_string(choices[k].surface + 1) +
                 " is not segmented with the configuration of this step. Choose another "
                 "surface to edit; the points are kept.",
             false);
        return;
    }
    if (k >= 0)
    {
        // The lambda reads the points after events were processed, so an empty list sends nothing
        // and skips the redraw.
        sendAndRedraw([this, k] {
            // The points as shown now, after the events just processed.
            const std::vector<vnl_float_3> mm = Points().Millimetres();
            if (mm.empty())
                return false;
            SigEditGraphSeg(choices[k].surface, choices[k].strength, mm);
            return true;
        });
    }
    // Outside an editing step the points are cleared without being sent.
    Points().Clear();
    SigSetAltPtMode(3);
    if (InEditStep())
        sendFlags();
}

bool SegWorkflow::segmentedHere(int k, int surface) const
{
    // Before a configuration was read the driver decides alone.
    if (!configurationRead)
        return true;
    // The map is built on each call from the configuration last read; a negative global index
    // means this step does not segment the surface.
    const LSurfaceMap map(configuration);
    return map.GlobalOf(k == 0 ? LSurfaceMap::Step::Pre : LSurfaceMap::Step::Final, surface) >= 0;
}

void SegWorkflow::UndoEditSeg()
{
    if (!guard->Admits() || !CanUndo())
        return;
    StudyGuard::Scope busy(*guard);
    sendAndRedraw([this] {
        // The undo signal takes an out-argument; its value is not read here.
        vnl_float_3 unused(0.0f, 0.0f, 0.0f);
        SigUndoEditGraphSeg(unused);
        return true;
    });
}

void SegWorkflow::SurfaceSelected(int id)
{
    // The flags follow the views even outside an editing step; the choices change only inside one.
    selectFlag(id);
    const int k = editIndex();
    if (k < 0)
        return;
    sendFlags();
    const LSurfaceMap::Step step = k == 0 ? LSurfaceMap::Step::Pre : LSurfaceMap::Step::Final;
    // Ids outside the step's shown range clear the choice to -1, so EditSeg will ask for a
    // surface.
    choices[k].surface = id >= 0 && id < LSurfaceMap::ShownRoom(step) ? id : -1;
    if (host)
        host->SelectionChanged();
}

void SegWorkflow::PickingEnded()
{
    const int k = editIndex();
    // This acts only once per tick of the mouse-choice box; later points leave the choice alone.
    if (k < 0 || !choices[k].mouseChooses)
        return;
    choices[k].mouseChooses = false;
    if (host)
        host->SelectionChanged();
    sendFlags();
}

void SegWorkflow::SurfaceChosen(int k, int index)
{
    // Any k other than 0 selects the EditFinal choice.
    choices[k == 0 ? 0 : 1].surface = index;
    selectFlag(index);
    const int current = editIndex();
    if (current < 0)
        return;
    choices[current].mouseChooses = false;
    if (host)
        host->SelectionChanged();
    sendFlags();
}

void SegWorkflow::StrengthChosen(int k, int strength)
{
    choices[k == 0 ? 0 : 1].strength = strength;
}

void SegWorkflow::MouseChoiceChanged(int k, bool mouseChooses)
{
    choices[k == 0 ? 0 : 1].mouseChooses = mouseChooses;
    if (InEditStep())
        sendFlags();
}

void SegWorkflow::SmoothingOptionChanged(int option)
{
    if (!guard->Admits())
    {
        // The choice shown goes back to the option in force.
        if (host)
            host->SelectionChanged();
        return;
    }
    StudyGuard::Scope busy(*guard);
    // The option is stored before it is sent, so a repaint during the processed events already
    // shows it.
    smoothingOption = option;
    sendAndRedraw([this, option] {
        SigSetSurfaceSmoothingOption(option);
        return true;
    });
}

void SegWorkflow::SaveEditData()
{
    if (!guard->Admits() || !reader)
        return;
    StudyGuard::Scope busy(*guard);
    const std::string folder = resultFolder();
    const std::string path = reader->ChooseFileToSave(
        "Save editing data to file", folder + "/" + caseName + ".edt", "Editing data (*.edt)");
    if (!path.empty())
        SigSaveEditData(path);
}

void SegWorkflow::LoadEditData()
{
    if (!guard->Admits() || !reader)
        return;
    StudyGuard::Scope busy(*guard);
    const std::string folder = resultFolder();
    const std::string proposed = nudgeLinesPath(folder);
    // The dialog and the load are not interaction time.
    stepTime.Hold();
    const std::string path =
        reader->ChooseFileToOpen("Load editing data from file", proposed, "Editing data (*.xml)");
    if (!path.empty())
        sendAndRedraw([this, &path] {
            SigLoadEditData(path);
            return true;
        });
    stepTime.Release();
}

// ---- progress --------------------------------------------------------------

void SegWorkflow::GraphSolving()
{
    if (!runInProgress)
        return;
    // The value wraps within 0 to progressMaximum: at 10, (10 + 1) % 11 gives 0.
    progressValue = (progressValue + 1) % (progressMaximum + 1);
    if (host)
        host->ProgressChanged();
    KeepAlive();
}

void SegWorkflow::KeepAlive()
{
    if (!runInProgress)
        return;
    const double now = InteractionTime::SteadySeconds();
    // Example with the default 16 ms: a previous run of events at 1.000 s and now 1.010 s gives 10
    // ms, so events are not processed this time.
    if (progressEventInterval <= 0 ||
        (now - lastProgressEvents) * 1000.0 >= double(progressEventInterval))
        processEventsOnce();
}

// ---- time ------------------------------------------------------------------

void SegWorkflow::StopWatchPaused(bool paused)
{
    if (paused)
        stepTime.Hold();
    else
        stepTime.Release();
}

void SegWorkflow::SaveVOQTime(const char* path)
{
    // The seconds are read before Stop, since they may not be available once the time is stopped.
    const double seconds = stepTime.Seconds();
    stepTime.Stop();
    ::SaveVOQTime(path, seconds);
}
