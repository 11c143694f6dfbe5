// The wizard's state without widgets: its transitions for every step,
// button and answer, during a run and not, with scripted answers.
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "studydata/StudyGuard.h"
#include "tests/support/TempDir.h"
#include "workflow/SegWorkflow.h"

namespace
{

using Log = std::vector<std::string>;

// Answers every question with answer and records questions and messages.
struct ScriptedReader : SegWorkflow::Reader
{
    // Every question gets this same answer; reach sets it to true, and a freshly made reader
    // starts with false.
    bool answer = false;
    Log asked;
    Log told;
    // Records the question text before answering, so tests can check which question, if any, was
    // asked.
    bool Ask(const std::string& question) override
    {
        asked.push_back(question);
        return answer;
    }
    // Records every message; the second argument is ignored.
    void Tell(const std::string& text, bool) override { told.push_back(text); }
};

// A workflow with its signals recorded as text and the study's requests
// answered: an image, a result folder, runs and saves that succeed. The
// configuration folder holds the fast configuration as the default.
struct Rig
{
    testsupport::TempDir configs;
    testsupport::TempDir results;
    ScriptedReader reader;
    // Built with id 1 and this reader; the constructor below activates id 1 so the workflow acts
    // on input.
    SegWorkflow workflow{1, &reader, nullptr};
    Log log;
    std::function<void()> duringRun;

    Rig()
    {
        // Copies the fast configuration from the test data folder into the default configuration
        // name the workflow looks for.
        std::ifstream in(std::string(LAMIVEX_WORKFLOW_TEST_DIR) + "/GraphSegFast.json");
        configs.WriteFile("Configuration-Default.json",
                          std::string(std::istreambuf_iterator<char>(in), {}));
        workflow.SetConfigFolder(configs.Folder());
        workflow.Activate(1);
        SegWorkflow& w = workflow;
        // Logs each run as Run(name,pre|final), calls the hook while the run is in progress, then
        // reports success.
        w.SigGraphSegOCT.connect([this](SegWorkflow::ImageType::Pointer, const std::string& name,
                                        bool pre, bool& done) {
            log.push_back("Run(" + name + "," + (pre ? "pre" : "final") + ")");
            // Copying the hook first lets it set rig.duringRun to nullptr while it runs without
            // destroying the function being executed.
            if (auto run = duringRun) // the hook may replace itself
                run();
            done = true;
        });
        w.SigSaveSegResult.connect([this](bool& saved) {
            log.push_back("Save");
            // Saves always succeed in this rig.
            saved = true;
        });
        // Logs the surface index and the number of points sent, e.g. Edit(0,1) for one point on
        // surface 0.
        w.SigEditGraphSeg.connect([this](int s, int, const std::vector<vnl_float_3>& p) {
            log.push_back("Edit(" + std::to_string(s) + "," + std::to_string(p.size()) + ")");
        });
        w.SigUndoEditGraphSeg.connect([this](vnl_float_3&) { log.push_back("Undo"); });
        w.SigReset.connect([this] { log.push_back("Reset"); });
        w.SigPreDeleteGraph.connect([this] { log.push_back("PreDeleteGraph"); });
        // Every CloseData is logged as CloseSurfaces whatever its argument, so the table does not
        // tell closes apart.
        w.SigCloseData.connect([this](char) { log.push_back("CloseSurfaces"); });
        // Each image request gets a new empty image, so runs have an image without real data.
        w.SigGetImage.connect(
            [](SegWorkflow::ImageType::Pointer& image) { image = SegWorkflow::ImageType::New(); });
        // Each result path request gets the rig's results folder.
        w.SigGetResultPath.connect([this](std::string& folder) { folder = results.Folder(); });
    }

    void openImage(const std::string& name)
    {
        DataInfo info;
        info.name = QString::fromStdString(name);
        // true announces the image; the tests pass false with an empty DataInfo to make it go.
        workflow.SetDataInfo(0, true, info);
    }

    // Step 0, 1 or 2 with case1 open and one point collected in an editing step.
    void reach(int step)
    {
        openImage("case1");
        // Accepts every question, so each Next moves on, including kDone from EditPre.
        reader.answer = true;
        for (int s = 0; s < step; ++s)
            workflow.GotoNextStep();
        if (step > 0)
        {
            // Chooses surface 0 in the current stage (index 0 for EditPre, 1 for EditFinal) and
            // adds one point, so the table starts with one point in editing steps.
            workflow.SurfaceChosen(step - 1, 0);
            workflow.SetAltPoint(vnl_float_3(1, 2, 3), 0);
        }
        // A fresh reader clears asked and told and sets the answer back to false, and the log is
        // cleared, so each transition is checked from a clean slate.
        reader = ScriptedReader();
        log.clear();
    }
};

enum class Button
{
    next,
    back,
    cancel,
    edit,
    undo,
    closeImage, // asked before the image goes, then closed when allowed
};

const char* const kDone = "Are you done with the editing?";
const char* const kBack = "Back to previous step?";
const char* const kRestart = "Restart workflow?";

void press(SegWorkflow& w, Button b)
{
    switch (b)
    {
    case Button::next: w.GotoNextStep(); break;
    case Button::back: w.GotoPreviousStep(); break;
    case Button::cancel: w.GotoFirstStep(); break;
    case Button::edit: w.EditSeg(); break;
    case Button::undo: w.UndoEditSeg(); break;
    case Button::closeImage:
    {
        bool proceed = true;
        w.ConfirmImageChange(proceed);
        // The image is removed only when the workflow allowed the change.
        if (proceed)
            w.SetDataInfo(0, false, DataInfo());
        break;
    }
    }
}

// One table row: start step, button, the reader's answer, the question expected (if any), the
// resulting step, the expected log and the number of points left afterwards.
struct Transition
{
    int from;
    Button button;
    bool yes;
    const char* question; // nullptr: none
    int to;
    Log log;
    size_t points; // left for the next edit
};

TEST(SegWorkflowSteps, everyStepButtonAndAnswer)
{
    // The signals of a confirmed restart: the surfaces are closed and the study is reset.
    const Log leave = {"CloseSurfaces", "Reset"};
    // Worked rows: from EditPre, Edit sends the single point from reach as Edit(0,1) and leaves 0
    // points. Undo logs Undo and keeps the point. Any refused question leaves the log empty and
    // the point kept.
    const std::vector<Transition> table = {
        // StartPre: no question; Yes and No alike.
        {0, Button::next, true, nullptr, 1, {"CloseSurfaces", "Run(case1,pre)"}, 0},
        {0, Button::next, false, nullptr, 1, {"CloseSurfaces", "Run(case1,pre)"}, 0},
        {0, Button::back, true, nullptr, 0, {"CloseSurfaces", "PreDeleteGraph"}, 0},
        {0, Button::back, false, nullptr, 0, {"CloseSurfaces", "PreDeleteGraph"}, 0},
        {0, Button::cancel, true, nullptr, 0, {}, 0},
        {0, Button::cancel, false, nullptr, 0, {}, 0},
        {0, Button::edit, true, nullptr, 0, {}, 0},
        // Outside editing Undo has nothing to reach, as CanUndo says.
        {0, Button::undo, true, nullptr, 0, {}, 0},
        {0, Button::closeImage, true, nullptr, 0, {}, 0},
        {0, Button::closeImage, false, nullptr, 0, {}, 0},
        // EditPre.
        {1, Button::next, true, kDone, 2, {"Save", "CloseSurfaces", "Run(case1,final)"}, 0},
        {1, Button::next, false, kDone, 1, {}, 1},
        {1, Button::back, true, kBack, 0, {"CloseSurfaces", "PreDeleteGraph"}, 0},
        {1, Button::back, false, kBack, 1, {}, 1},
        {1, Button::cancel, true, kRestart, 0, leave, 0},
        {1, Button::cancel, false, kRestart, 1, {}, 1},
        {1, Button::edit, true, nullptr, 1, {"Edit(0,1)"}, 0},
        {1, Button::undo, true, nullptr, 1, {"Undo"}, 1},
        {1, Button::closeImage, true, kRestart, 0, leave, 0},
        {1, Button::closeImage, false, kRestart, 1, {}, 1},
        // EditFinal.
        {2, Button::next, true, kDone, 0, {"Save", "CloseSurfaces"}, 0},
        {2, Button::next, false, kDone, 2, {}, 1},
        {2, Button::back, true, kBack, 1, {"CloseSurfaces", "Run(case1,pre)"}, 0},
        {2, Button::back, false, kBack, 2, {}, 1},
        {2, Button::cancel, true, kRestart, 0, leave, 0},
        {2, Button::cancel, false, kRestart, 2, {}, 1},
        {2, Button::edit, true, nullptr, 2, {"Edit(0,1)"}, 0},
        {2, Button::undo, true, nullptr, 2, {"Undo"}, 1},
        {2, Button::closeImage, true, kRestart, 0, leave, 0},
        {2, Button::closeImage, false, kRestart, 2, {}, 1},
    };
    for (const Transition& t : table)
    {
        SCOPED_TRACE("from " + std::to_string(t.from) + " button " +
                     std::to_string(int(t.button)) + (t.yes ? " yes" : " no"));
        Rig rig;
        rig.reach(t.from);
        rig.reader.answer = t.yes;
        press(rig.workflow, t.button);
        EXPECT_EQ(rig.reader.asked, t.question ? Log{t.question} : Log{});
        EXPECT_EQ(rig.workflow.Step(), t.to);
        EXPECT_EQ(rig.log, t.log);
        EXPECT_EQ(rig.workflow.Points().Size(), t.points);
        EXPECT_FALSE(rig.workflow.IsBusy());
        // Never a dead end: an image is open again, the workflow moves on.
        if (!rig.workflow.IsImageLoaded())
            rig.openImage("case2");
        rig.reader.answer = true;
        const int before = rig.workflow.Step();
        rig.workflow.GotoNextStep();
        // Next must always advance one step, wrapping from EditFinal back to 0 on Finish, so no
        // row leaves a step that cannot be left.
        EXPECT_EQ(rig.workflow.Step(), (before + 1) % 3);
    }
}

// Input that arrives while a run processes events reaches nothing, whatever
// the step and the answer; the run's own transition completes.
TEST(SegWorkflowSteps, everyButtonDuringARunDoesNothing)
{
    struct Run
    {
        int from;
        Button start;
        int to;
    };
    // The three transitions that start a run: pre from StartPre, final from EditPre, and pre again
    // when going back from EditFinal.
    const Run runs[] = {{0, Button::next, 1}, {1, Button::next, 2}, {2, Button::back, 1}};
    const Button buttons[] = {Button::next, Button::back, Button::cancel,
                              Button::edit, Button::undo, Button::closeImage};
    for (const Run& run : runs)
        for (Button b : buttons)
            for (bool yes : {true, false})
            {
                SCOPED_TRACE("run from " + std::to_string(run.from) + " button " +
                             std::to_string(int(b)) + (yes ? " yes" : " no"));
                Rig rig;
                rig.reach(run.from);
                // The run's own question, asked before the run, is accepted.
                rig.reader.answer = true;
                Log during;
                Log askedDuring;
                rig.duringRun = [&] {
                    rig.duringRun = nullptr;
                    EXPECT_TRUE(rig.workflow.IsRunning());
                    // The pressed button gets this row's answer, so both Yes and No are tried
                    // during the run. The answer is set back to true afterwards.
                    rig.reader.answer = yes;
                    const size_t logged = rig.log.size();
                    const size_t asked = rig.reader.asked.size();
                    press(rig.workflow, b);
                    // A point added during the run must be ignored, which the Empty check after
                    // the run confirms.
                    rig.workflow.SetAltPoint(vnl_float_3(1, 2, 3), 0);
                    during.assign(rig.log.begin() + long(logged), rig.log.end());
                    askedDuring.assign(rig.reader.asked.begin() + long(asked),
                                       rig.reader.asked.end());
                    rig.reader.answer = true;
                };
                press(rig.workflow, run.start);
                EXPECT_TRUE(during.empty());
                EXPECT_TRUE(askedDuring.empty());
                EXPECT_EQ(rig.workflow.Step(), run.to);
                // Leaving the start step drops the point from reach, and the point added during
                // the run was never collected.
                EXPECT_TRUE(rig.workflow.Points().Empty());
                EXPECT_FALSE(rig.workflow.IsBusy());
            }
}

// An image that goes without being asked about (closed from elsewhere) ends
// the editing step instead of leaving a step that nothing can leave.
TEST(SegWorkflowSteps, anImageGoneUnaskedEndsTheEditingStep)
{
    for (int step : {1, 2})
    {
        SCOPED_TRACE(step);
        Rig rig;
        rig.reach(step);
        // The image goes without ConfirmImageChange, so no question is asked and the step resets
        // directly.
        rig.workflow.SetDataInfo(0, false, DataInfo());
        EXPECT_TRUE(rig.reader.asked.empty());
        EXPECT_EQ(rig.workflow.Step(), 0);
        EXPECT_EQ(rig.log, (Log{"CloseSurfaces", "Reset"}));
        EXPECT_TRUE(rig.workflow.Points().Empty());
        rig.workflow.GotoNextStep(); // no image: nothing
        EXPECT_EQ(rig.workflow.Step(), 0);
        rig.openImage("case2");
        rig.workflow.GotoNextStep();
        EXPECT_EQ(rig.workflow.CurrentStepName(), "EditPre");
        EXPECT_EQ(rig.workflow.CaseName(), "case2");
    }
}

// Sharing the study's guard: the workflow holds it during a run, and an
// outside hold of the study holds off every button; an image announced
// meanwhile is taken up once the study is idle again.
TEST(SegWorkflowSteps, aSharedStudyGuardIsHeldByRunsAndHoldsTheButtonsOff)
{
    Rig rig;
    StudyGuard study;
    rig.workflow.ShareGuard(study);
    std::vector<bool> busy;
    rig.workflow.SigSetBusy.connect([&busy](bool b) { busy.push_back(b); });
    bool heldDuringRun = false;
    // Records whether the shared guard is held while the run is in progress.
    rig.duringRun = [&] { heldDuringRun = study.IsBusy(); };
    rig.reach(1);
    EXPECT_TRUE(heldDuringRun);
    // One true/false pair only: the run in reach is the sole busy period so far.
    EXPECT_EQ(busy, (std::vector<bool>{true, false}));

    busy.clear();
    rig.reader.answer = true;
    // An outside hold makes the workflow busy. Every button and the new image below must then do
    // nothing: no log, no question, step and case unchanged.
    study.Hold();
    EXPECT_TRUE(rig.workflow.IsBusy());
    for (Button b : {Button::next, Button::back, Button::cancel, Button::edit, Button::undo,
                     Button::closeImage})
        press(rig.workflow, b);
    rig.openImage("case2");
    EXPECT_TRUE(rig.log.empty());
    EXPECT_TRUE(rig.reader.asked.empty());
    EXPECT_EQ(rig.workflow.Step(), 1);
    EXPECT_EQ(rig.workflow.CaseName(), "case1");

    // On release the pending case2 is taken up: the workflow resets to StartPre with CloseSurfaces
    // and Reset, and no further SetBusy pair is signalled.
    study.Release();
    EXPECT_EQ(busy, (std::vector<bool>{true, false}));
    EXPECT_EQ(rig.workflow.Step(), 0);
    EXPECT_EQ(rig.workflow.CaseName(), "case2");
    EXPECT_EQ(rig.log, (Log{"CloseSurfaces", "Reset"}));
}

TEST(SegWorkflowSteps, availabilityOfEditAndUndo)
{
    Rig rig;
    rig.openImage("case1");
    // In StartPre neither Edit nor Undo is available, even with an image open.
    EXPECT_FALSE(rig.workflow.CanEdit());
    EXPECT_FALSE(rig.workflow.CanUndo());
    rig.reader.answer = true;
    rig.workflow.GotoNextStep();
    EXPECT_FALSE(rig.workflow.CanEdit()); // no points
    // Undo is available as soon as an editing step is entered, while Edit also needs at least one
    // point.
    EXPECT_TRUE(rig.workflow.CanUndo());
    rig.workflow.SetAltPoint(vnl_float_3(1, 2, 3), 0);
    EXPECT_TRUE(rig.workflow.CanEdit());
    bool duringEdit = true;
    rig.workflow.SigUndoEditGraphSeg.connect(
        [&](vnl_float_3&) { duringEdit = rig.workflow.CanEdit() || rig.workflow.CanUndo(); });
    rig.workflow.UndoEditSeg();
    EXPECT_FALSE(duringEdit);
}

} // namespace
