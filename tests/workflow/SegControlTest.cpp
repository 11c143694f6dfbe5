/*
 * Tests the segmentation panel SegControl through a PanelRig that records the panel's outgoing
 * signals as text, supplies a settable clock and a results folder, and lets tests make runs or
 * saves fail. Each test usually brings the rig to a step with reach, advances the clock, and then
 * drives input inside answer so that every message box the input opens is answered by script. It
 * then compares rig.take(), which drains the recorded log, with the expected signals, and checks
 * the resulting step and the per-case time log files. Tables cover every step transition. Further
 * tests cover configuration listing, the slice rule for points, surface choice, progress ticks,
 * input during a run, image changes and how editing time is measured.
 */
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include <QCheckBox>
#include <QComboBox>
#include <QFileDialog>
#include <QLabel>
#include <QListWidget>
#include <QProgressBar>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <QToolButton>

#include "tests/guisupport/ModalBoxAnswerer.h"
#include "tests/workflow/PanelRig.h"
#include "workflow/StopWatch.h"

namespace
{

using Log = std::vector<std::string>;
using Answers = std::vector<std::pair<QString, QMessageBox::StandardButton>>;

// Texts of the boxes the panel shows. The last three are yes/no questions, and answer registers
// them differently from plain messages.
const QString kStart = "Click OK to start editing.";
const QString kDone = "Are you done with the editing?";
const QString kBack = "Back to previous step?";
const QString kRestart = "Restart workflow?";

// Registers each expected box with a ModalBoxAnswerer, runs action, and then fails the test if any
// registered box was never answered. Questions are registered with "?" as an extra first argument
// and other texts with the text alone. An empty answers list runs action with nothing registered.
void answer(const Answers& answers, const std::function<void()>& action)
{
    // The answerer lives only for this call, so expectations never leak into the next answer call.
    ModalBoxAnswerer boxes;
    for (const auto& a : answers)
    {
        if (a.first == kDone || a.first == kBack || a.first == kRestart)
            boxes.expect("?", a.first, a.second);
        else
            boxes.expect(a.first, a.second);
    }
    // The action runs while the answerer is alive, so the modal boxes it opens are answered
    // instead of blocking the test.
    action();
    EXPECT_TRUE(boxes.allAnswered());
}

// Brings the rig to step 0, 1 or 2 with case1 open; each editing visit so
// far lasted 10 s on the rig's clock.
void reach(PanelRig& rig, int step)
{
    rig.openImage("case1");
    if (step >= 1)
        answer({{kStart, QMessageBox::Ok}}, [&] { rig.panel.GotoNextStep(); });
    if (step >= 2)
    {
        // These 10 s are the EditPre visit written when reach leaves step 1. That is why rows
        // starting at step 2 expect "10.000\n" in the pre time log.
        rig.clock.Advance(10);
        answer({{kDone, QMessageBox::Yes}, {kStart, QMessageBox::Ok}},
               [&] { rig.panel.GotoNextStep(); });
    }
    rig.results.ReadFile("x"); // nothing
    // Drains everything reach caused, so the next take() in the test holds only the signals of the
    // input under test.
    rig.take();
    // A failed ASSERT inside a helper returns from reach only; the calling test goes on and
    // reports its own checks.
    ASSERT_EQ(rig.panel.Step(), step);
}

// Signals for entering EditPre: the default configuration is chosen, the image is fetched and
// pre-segmented, the point mode is set to 3, the contour flags are cleared and the stopwatch
// starts.
const Log kEnterPre = {"ChooseConfiguration(Configuration-Default.json)", "GetImage",
                       "GraphSegOCT(case1,pre=1)", "SetAltPtMode(3)", "SetContourFlags(,0)",
                       "StartStopWatch"};

// Joins the logs in the given order, so expected logs can reuse shared pieces such as kEnterPre.
Log concat(std::initializer_list<Log> parts)
{
    Log out;
    for (const Log& part : parts)
        out.insert(out.end(), part.begin(), part.end());
    return out;
}

// One transition case: the step to start from, the input to apply, the boxes to answer, the
// expected signal log, the resulting step and the expected contents of the pre and final time
// logs.
struct Row
{
    const char* name;
    int from;
    std::function<void(SegControl&)> input;
    Answers answers;
    Log expected;
    int to;
    const char* preTime;   // expected pre time log ("" none)
    const char* finalTime; // expected final time log
};

TEST(SegControlSteps, everyTransitionEmitsItsSignalsInOrder)
{
    // Cancel maps to GotoFirstStep, which asks kRestart in the editing steps.
    auto next = [](SegControl& p) { p.GotoNextStep(); };
    auto back = [](SegControl& p) { p.GotoPreviousStep(); };
    auto cancel = [](SegControl& p) { p.GotoFirstStep(); };
    // Every row first spends 5 s in its start step. From step 1, Next Yes writes that 5 s as
    // "5.000\n" to the pre log. From step 2, the pre log already holds 10 s from reach, and Finish
    // Yes adds "5.000\n" as the final time. Rows answered No expect only SetBusy and
    // GetResultPath, so no time is written. StartPre Cancel expects no signals at all, not even
    // SetBusy.
    const std::vector<Row> rows = {
        {"StartPre Next", 0, next, {{kStart, QMessageBox::Ok}},
         concat({{"SetBusy(1)", "GetResultPath", "SetAltPtMode(0)", "CloseData(2)",
                  "ChooseConfiguration(Configuration-Default.json)"},
                 kEnterPre, {"SetBusy(0)"}}),
         1, "", ""},
        {"EditPre Next Yes", 1, next, {{kDone, QMessageBox::Yes}, {kStart, QMessageBox::Ok}},
         {"SetBusy(1)", "GetResultPath", "SaveSegResult", "SetAltPtMode(0)", "CloseData(2)",
          "ResetStopWatch", "GetImage", "GraphSegOCT(case1,pre=0)", "SetAltPtMode(3)",
          "SetContourFlags(,0)", "StartStopWatch", "SetBusy(0)"},
         2, "5.000\n", ""},
        {"EditPre Next No", 1, next, {{kDone, QMessageBox::No}},
         {"SetBusy(1)", "GetResultPath", "SetBusy(0)"}, 1, "", ""},
        {"EditFinal Finish Yes", 2, next, {{kDone, QMessageBox::Yes}},
         {"SetBusy(1)", "GetResultPath", "SaveSegResult", "SetAltPtMode(0)", "CloseData(2)",
          "ResetStopWatch", "SetBusy(0)"},
         0, "10.000\n", "5.000\n"},
        {"EditFinal Finish No", 2, next, {{kDone, QMessageBox::No}},
         {"SetBusy(1)", "GetResultPath", "SetBusy(0)"}, 2, "10.000\n", ""},
        {"EditPre Back Yes", 1, back, {{kBack, QMessageBox::Yes}},
         {"SetBusy(1)", "GetResultPath", "CloseData(2)", "SetAltPtMode(0)", "ResetStopWatch",
          "PreDeleteGraph", "SetBusy(0)"},
         0, "5.000\n", ""},
        {"EditFinal Back Yes", 2, back, {{kBack, QMessageBox::Yes}, {kStart, QMessageBox::Ok}},
         {"SetBusy(1)", "GetResultPath", "CloseData(2)", "SetAltPtMode(0)", "ResetStopWatch",
          "GetImage", "GraphSegOCT(case1,pre=1)", "SetAltPtMode(3)", "SetContourFlags(,0)",
          "StartStopWatch", "SetBusy(0)"},
         1, "10.000\n", "5.000\n"},
        {"EditFinal Back No", 2, back, {{kBack, QMessageBox::No}},
         {"SetBusy(1)", "GetResultPath", "SetBusy(0)"}, 2, "10.000\n", ""},
        {"StartPre Back", 0, back, {},
         {"SetBusy(1)", "GetResultPath", "CloseData(2)", "SetAltPtMode(0)", "PreDeleteGraph",
          "SetBusy(0)"},
         0, "", ""},
        {"EditPre Cancel Yes", 1, cancel, {{kRestart, QMessageBox::Yes}},
         {"SetBusy(1)", "CloseData(2)", "SetAltPtMode(0)", "ResetStopWatch", "Reset",
          "SetBusy(0)"},
         0, "", ""},
        {"EditFinal Cancel Yes", 2, cancel, {{kRestart, QMessageBox::Yes}},
         {"SetBusy(1)", "CloseData(2)", "SetAltPtMode(0)", "ResetStopWatch", "Reset",
          "SetBusy(0)"},
         0, "10.000\n", ""},
        {"EditPre Cancel No", 1, cancel, {{kRestart, QMessageBox::No}},
         {"SetBusy(1)", "SetBusy(0)"}, 1, "", ""},
        {"StartPre Cancel", 0, cancel, {}, {}, 0, "", ""},
    };
    // Each row gets a fresh rig, so no step, log or time file carries over from the previous row.
    for (const Row& row : rows)
    {
        SCOPED_TRACE(row.name);
        PanelRig rig;
        reach(rig, row.from);
        // The editing time of the visit this row ends. In StartPre no stopwatch runs, so rows from
        // step 0 write no time.
        rig.clock.Advance(5);
        answer(row.answers, [&] { row.input(rig.panel); });
        EXPECT_EQ(rig.take(), row.expected);
        EXPECT_EQ(rig.panel.Step(), row.to);
        // Time logs are files named after the case and the stage. An empty string means the file
        // has no content.
        EXPECT_EQ(rig.timeLog("case1_Time_Retina-VOQ-Pre.txt"), row.preTime);
        EXPECT_EQ(rig.timeLog("case1_Time_Retina-VOQ-Final.txt"), row.finalTime);
        EXPECT_FALSE(rig.panel.IsBusy());
        // The stopwatch is visible exactly when the resulting step is an editing step.
        EXPECT_EQ(rig.panel.stopWatch->isVisibleTo(&rig.panel), row.to != 0);
    }
}

TEST(SegControlSteps, aFailedSaveKeepsTheStepOpen)
{
    PanelRig rig;
    reach(rig, 1);
    // From here on, the rig makes SaveSegResult report failure.
    rig.saveSucceeds = false;
    rig.panel.show();
    // A collected point lets the test check that a failed save keeps the points.
    rig.panel.SetAltPoint(vnl_float_3(1, 2, 3), 0);
    answer({{kDone, QMessageBox::Yes},
            {"The results of this step could not be saved; the step stays open.",
             QMessageBox::Ok}},
           [&] { rig.panel.GotoNextStep(); });
    // After the failed save no CloseData, stopwatch reset or new run follows; only the busy flag
    // is cleared.
    EXPECT_EQ(rig.take(), (Log{"SetBusy(1)", "GetResultPath", "SaveSegResult", "SetBusy(0)"}));
    EXPECT_EQ(rig.panel.Step(), 1);
    EXPECT_EQ(rig.panel.NudgePoints().size(), 1u);
    EXPECT_TRUE(rig.panel.stopWatch->IsRunning());
    // A kept step writes no time, so the stopwatch goes on counting the same visit.
    EXPECT_EQ(rig.timeLog("case1_Time_Retina-VOQ-Pre.txt"), "");
}

TEST(SegControlSteps, nothingHappensWithoutAnImageOrWhenInactive)
{
    PanelRig rig;
    // With no image open, neither Next nor Back emits anything, not even SetBusy.
    rig.panel.GotoNextStep();
    rig.panel.GotoPreviousStep();
    EXPECT_TRUE(rig.take().empty());

    rig.openImage("case1");
    rig.panel.Activate(2); // another tab is active
    // Drains the signals of opening the image and switching the tab, so the check after Next sees
    // only what Next caused.
    rig.take();
    rig.panel.GotoNextStep();
    EXPECT_TRUE(rig.take().empty());
    EXPECT_EQ(rig.panel.Step(), 0);
}

TEST(SegControlSteps, aFailedRunNeverEntersEditing)
{
    // Covers the run started from StartPre (pre run) and the one started from EditPre after
    // answering kDone (final run).
    for (int from = 0; from < 2; ++from)
    {
        SCOPED_TRACE(from);
        PanelRig rig;
        reach(rig, from);
        // Makes the next run report failure, so the panel must fall back instead of entering an
        // editing step.
        rig.runSucceeds = false;
        Answers answers;
        if (from == 1)
            answers.push_back({kDone, QMessageBox::Yes});
        answer(answers, [&] { rig.panel.GotoNextStep(); }); // no "Click OK" box
        const Log log = rig.take();
        // Only the tail is compared, because the first part of the log differs between the two
        // start steps.
        ASSERT_GE(log.size(), 3u);
        EXPECT_EQ(Log(log.end() - 3, log.end()),
                  (Log{"SetAltPtMode(0)", "CloseData(2)", "SetBusy(0)"}));
        // Even from EditPre a failed run ends in StartPre, with the stopwatch stopped.
        EXPECT_EQ(rig.panel.CurrentStepName(), "StartPre");
        EXPECT_FALSE(rig.panel.stopWatch->IsRunning());
    }
}

TEST(SegControlSteps, stepTitlesButtonsAndControls)
{
    PanelRig rig;
    SegControl& p = rig.panel;
    // The workflow exposes its step names in this order, and indexes 0, 1 and 2 used across these
    // tests refer to them.
    ASSERT_EQ(p.Workflow().StepNames(), (std::vector<std::string>{"StartPre", "EditPre", "EditFinal"}));
    const char* titles[] = {"<h3>Step 1: Start pre-segmentation</h3>",
                            "<h3>Step 2: Edit pre-segmentation</h3>",
                            "<h3>Step 3: Edit final segmentation</h3>"};
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(p.stepWidgets[i]->findChildren<QLabel*>().front()->text(), QString(titles[i]));
    EXPECT_TRUE(p.backButton->isHidden());
    EXPECT_EQ(p.nextButton->text(), QString("Next"));
    EXPECT_EQ(p.preSurfaceCombo->count(), 3);
    // The final stage offers 12 surfaces and the pre stage 3. No pre surface is preselected (index
    // -1).
    EXPECT_EQ(p.finalSurfaceCombo->count(), 12);
    EXPECT_EQ(p.finalSurfaceCombo->itemText(11), QString("Surface 12"));
    EXPECT_EQ(p.preSurfaceCombo->currentIndex(), -1);
    EXPECT_EQ(p.preStrengthCombo->currentText(), QString("Low"));
    EXPECT_EQ(p.smoothingCombo->currentText(), QString("High"));
    EXPECT_TRUE(p.saveEditButton->isHidden());
    EXPECT_TRUE(p.loadEditButton->isHidden());
    EXPECT_TRUE(p.progressBar->isHidden());
    // The bar's maximum of 10 explains why ticks wrap after 10 in the progress test.
    EXPECT_EQ(p.progressBar->maximum(), 10);

    reach(rig, 2);
    // On the last step Next reads Finish, and Back is shown.
    EXPECT_EQ(p.nextButton->text(), QString("Finish"));
    EXPECT_FALSE(p.backButton->isHidden());
}

TEST(SegControlSteps, theNKeyStepsForward)
{
    PanelRig rig;
    rig.openImage("case1");
    rig.panel.show();
    QApplication::setActiveWindow(&rig.panel);
    // The N key is expected to act like Next, including the start box.
    answer({{kStart, QMessageBox::Ok}}, [&] { QTest::keyClick(&rig.panel, Qt::Key_N); });
    EXPECT_EQ(rig.panel.CurrentStepName(), "EditPre");
}

// ---- configurations --------------------------------------------------------

TEST(SegControlConfiguration, listsJsonFilesSortedWithTheExactDefaultPreselected)
{
    // files are written into a fresh folder; listed is the expected order of the list and current
    // is the expected current item, empty when none is.
    struct Case
    {
        const char* name;
        std::vector<std::string> files;
        std::vector<std::string> listed;
        const char* current;
    };
    // notes.txt and X.JSON are left out, so only names ending in lower-case .json are listed. The
    // expected orders match a byte-wise sort, in which upper-case letters come before lower-case.
    // With no files, nothing is listed and nothing is current.
    const std::vector<Case> cases = {
        {"default present", {"b.json", "Configuration-Default.json", "a.json", "notes.txt"},
         {"Configuration-Default.json", "a.json", "b.json"}, "Configuration-Default.json"},
        {"letter case counts", {"configuration-default.json", "zz.json", "X.JSON"},
         {"configuration-default.json", "zz.json"}, "configuration-default.json"},
        {"no default: first by name", {"m.json", "c.json"}, {"c.json", "m.json"}, "c.json"},
        {"empty", {}, {}, ""},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        PanelRig rig(false);
        testsupport::TempDir folder;
        for (const std::string& f : c.files)
            folder.WriteFile(f, std::string("{}"));
        rig.useConfigFolder(folder.Folder());
        std::vector<std::string> listed;
        for (int i = 0; i < rig.panel.configList->count(); ++i)
            listed.push_back(rig.panel.configList->item(i)->text().toStdString());
        EXPECT_EQ(listed, c.listed);
        QListWidgetItem* current = rig.panel.configList->currentItem();
        // A null current item compares as the empty string, which the "empty" case expects.
        EXPECT_EQ(current ? current->text().toStdString() : std::string(), c.current);
    }
}

TEST(SegControlConfiguration, anEmptyFolderOrARefusedFileKeepsStartPre)
{
    struct Case
    {
        const char* name;
        const char* content; // nullptr: empty folder
        QString box;
    };
    const std::vector<Case> cases = {
        {"empty folder", nullptr, "No configuration"},
        {"refused file", "{ not json",
         "The configuration file Configuration-Default.json cannot be read; please choose "
         "another configuration."},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        PanelRig rig(false);
        if (c.content)
            rig.configs.WriteFile("Configuration-Default.json", std::string(c.content));
        rig.useConfigFolder(rig.configs.Folder());
        rig.openImage("case1");
        rig.take();
        // Next shows the box and stops before any configuration is chosen or any run starts, so
        // the step stays 0.
        answer({{c.box, QMessageBox::Ok}}, [&] { rig.panel.GotoNextStep(); });
        EXPECT_EQ(rig.take(), (Log{"SetBusy(1)", "GetResultPath", "SetAltPtMode(0)",
                                   "CloseData(2)", "SetBusy(0)"}));
        EXPECT_EQ(rig.panel.Step(), 0);
    }
}

TEST(SegControlConfiguration, theDefaultFolderIsTheApplicationFolder)
{
    // Built without a rig, so no configuration folder is set and the default applies.
    SegControl panel(1);
    EXPECT_EQ(panel.ConfigFolder(), QDir(QCoreApplication::applicationDirPath()).canonicalPath());
}

// ---- points, edits and surfaces --------------------------------------------

struct PointCase
{
    // clicks are fed to SetAltPoint in order; kept is the number of points left; refused adds one
    // expected slice box.
    const char* name;
    std::vector<vnl_float_3> clicks;
    size_t kept;
    bool refused;
};

TEST(SegControlEditing, pointsMustLieOnTheSliceOfOneView)
{
    // a, b and c share z = 5, so they lie on one B-scan; the cases below vary one coordinate at a
    // time against them.
    const vnl_float_3 a(1, 2, 5), b(3, 4, 5), c(6, 1, 5);
    const std::vector<PointCase> cases = {
        {"three on one B-scan", {a, b, c}, 3, false},
        {"the same point twice takes it back", {a, a}, 0, false},
        {"three on one x slice", {{1, 2, 5}, {1, 3, 6}, {1, 9, 9}}, 3, false},
        // A refused point goes alone: the points before it stay.
        {"differs in x, y and z", {a, {2, 3, 4}}, 1, true},
        // Shares x with the last point only, not the B-scan of the others.
        {"leaves the slice of the earlier points", {a, b, {3, 7, 9}}, 2, true},
        // Sharing only depth y is no slice of a view.
        {"shares only depth", {a, {2, 2, 6}}, 1, true},
        {"three, then a stray one", {a, b, c, {2, 3, 4}}, 3, true},
    };
    for (const PointCase& pc : cases)
    {
        SCOPED_TRACE(pc.name);
        PanelRig rig;
        reach(rig, 1);
        rig.panel.show();
        Answers answers;
        if (pc.refused)
            answers.push_back({"All points must be defined on the same 2D slice.", QMessageBox::Ok});
        answer(answers, [&] {
            for (const vnl_float_3& p : pc.clicks)
                rig.panel.SetAltPoint(p, 0);
        });
        EXPECT_EQ(rig.panel.NudgePoints().size(), pc.kept);
        // The views keep drawing the points kept.
        EXPECT_EQ(rig.take(), Log{});
    }
}

// A panel hidden by the window's layout (another study docked first) still
// collects the points its views draw; an inactive one does not.
TEST(SegControlEditing, pointsAreIgnoredInStartPreOrWhenInactiveNotWhenHidden)
{
    PanelRig rig;
    rig.openImage("case1");
    rig.panel.show();
    // In StartPre a point is dropped.
    rig.panel.SetAltPoint(vnl_float_3(1, 2, 3), 0);
    EXPECT_TRUE(rig.panel.NudgePoints().empty());
    reach(rig, 1);
    // Once the panel is in EditPre, hiding it does not stop point collection.
    rig.panel.hide();
    rig.panel.SetAltPoint(vnl_float_3(1, 2, 3), 0);
    EXPECT_EQ(rig.panel.NudgePoints().size(), 1u);
    // Activating another id makes the panel inactive, so the next point is ignored.
    rig.panel.Activate(2);
    rig.panel.SetAltPoint(vnl_float_3(1, 2, 4), 0);
    EXPECT_EQ(rig.panel.NudgePoints().size(), 1u);
}

TEST(SegControlEditing, editSendsThePointsOnlyWithAChosenSurface)
{
    PanelRig rig;
    reach(rig, 2);
    // Announces 12 surfaces, which sets the length of the contour flag string "000020000000".
    rig.announceSurfaces(12);
    rig.panel.show();
    rig.panel.SetAltPoint(vnl_float_3(1, 2, 5), 0);
    rig.panel.SetAltPoint(vnl_float_3(2, 2, 5), 0);
    // No surface chosen: refused with a message, the points kept.
    answer({{"No surface is chosen. Choose the surface to edit; the points are kept.",
             QMessageBox::Ok}},
           [&] { rig.panel.EditSeg(); });
    // The refusal happens inside the busy bracket, and no EditGraphSeg is sent.
    EXPECT_EQ(rig.take(), (Log{"SetBusy(1)", "SetBusy(0)"}));
    EXPECT_EQ(rig.panel.NudgePoints().size(), 2u);

    // Index 4 appears as the first number in the expected EditGraphSeg and as the 2 at position 4
    // of the flag string.
    rig.panel.finalSurfaceCombo->setCurrentIndex(4);
    rig.panel.finalStrengthCombo->setCurrentIndex(2);
    rig.take();
    rig.panel.finalEditButton->click();
    // After the edit, the mesh is redrawn and the point mode goes back to 3 for the next points.
    EXPECT_EQ(rig.take(), (Log{"SetBusy(1)", "EditGraphSeg(4,2,2)", "MeshChanged(0)",
                               "SetAltPtMode(3)", "SetContourFlags(000020000000,0)",
                               "SetBusy(0)"}));
    // The edit used up the points, so a second edit emits nothing, not even SetBusy.
    rig.panel.EditSeg(); // no points: nothing
    EXPECT_TRUE(rig.take().empty());
    rig.panel.finalUndoButton->click();
    EXPECT_EQ(rig.take(), (Log{"SetBusy(1)", "UndoEditGraphSeg", "MeshChanged(0)", "SetBusy(0)"}));
}

TEST(SegControlEditing, surfaceChoiceByComboAndByMouse)
{
    PanelRig rig;
    reach(rig, 1);
    rig.announceSurfaces(3);
    SegControl& p = rig.panel;
    // Ticking the mouse box sends the flags with 1 as the second value; no surface is marked yet,
    // so all three flags are 0.
    p.preMouseCheck->setChecked(true);
    EXPECT_EQ(rig.take(), Log{"SetContourFlags(000,1)"});

    p.SurfaceSelected(2); // the mouse: combo follows, box stays ticked
    EXPECT_EQ(rig.take(), Log{"SetContourFlags(002,1)"});
    EXPECT_EQ(p.preSurfaceCombo->currentIndex(), 2);
    EXPECT_TRUE(p.preMouseCheck->isChecked());

    // -1 clears the choice: all flags return to 0 and the combo shows no item.
    p.SurfaceSelected(-1);
    EXPECT_EQ(rig.take(), Log{"SetContourFlags(000,1)"});
    EXPECT_EQ(p.preSurfaceCombo->currentIndex(), -1);

    p.preSurfaceCombo->setCurrentIndex(1); // the combo: box unticked, no second signal
    EXPECT_EQ(rig.take(), Log{"SetContourFlags(020,0)"});
    EXPECT_FALSE(p.preMouseCheck->isChecked());

    // Worked case: the flags start as {1, 0, 2}. Choosing surface 0 by mouse leaves the 1 at index
    // 0 and clears the 2 at index 2, giving {1, 0, 0}.
    p.Workflow().SetContourFlags({1, 0, 2});
    p.SurfaceSelected(0); // flag 1 stays
    EXPECT_EQ(p.ContourFlags(), (std::vector<char>{1, 0, 0}));
}

TEST(SegControlEditing, smoothingChangeReachesTheDriverAndRedraws)
{
    PanelRig rig;
    reach(rig, 2);
    // Index 0 reaches the driver as SetSurfaceSmoothingOption(0), followed by a redraw, inside one
    // busy bracket.
    rig.panel.smoothingCombo->setCurrentIndex(0);
    EXPECT_EQ(rig.take(), (Log{"SetBusy(1)", "SetSurfaceSmoothingOption(0)", "MeshChanged(0)",
                               "SetBusy(0)"}));
}

// ---- progress and re-entrancy ----------------------------------------------

TEST(SegControlProgress, ticksCycleTheBarOnlyDuringARunEvenWhenHidden)
{
    PanelRig rig; // never shown: the main window may hide the panel
    // 13 ticks against the bar's maximum of 10 give 1 to 10, then 0, 1 and 2, so the bar wraps to
    // 0 after reaching its maximum.
    rig.ticksPerRun = 13;
    int timerEvents = 0;
    // Checked on each run hook call: the bar is visible during a run even though the panel was
    // never shown.
    rig.duringRun = [&] { EXPECT_TRUE(rig.panel.progressBar->isVisibleTo(&rig.panel)); };
    QTimer timer;
    QObject::connect(&timer, &QTimer::timeout, [&] { ++timerEvents; });
    // A 0 ms timer counts how often the event loop ran during reach; at least 13 events show that
    // events were processed on every tick.
    timer.start(0);
    reach(rig, 1);
    timer.stop();
    EXPECT_EQ(rig.progressValues,
              (std::vector<int>{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 0, 1, 2}));
    EXPECT_GE(timerEvents, 13); // events were processed on every tick
    EXPECT_TRUE(rig.panel.progressBar->isHidden());

    const int value = rig.panel.progressBar->value();
    // Outside a run, a tick leaves the bar's value unchanged.
    rig.panel.GraphSolving(); // outside a run: nothing
    EXPECT_EQ(rig.panel.progressBar->value(), value);
}

TEST(SegControlProgress, inputDuringARunReachesNothing)
{
    PanelRig rig;
    rig.openImage("case1");
    rig.take();
    Log duringLog;
    // Starts true, so the check below proves the request during the run was refused.
    bool confirmed = true;
    rig.duringRun = [&] {
        // The hook clears itself, so only the first run is disturbed and later runs go through
        // normally.
        rig.duringRun = nullptr; // only the first run
        EXPECT_TRUE(rig.panel.IsBusy());
        const size_t before = rig.log.size();
        rig.panel.nextButton->click();
        rig.panel.backButton->click();
        rig.panel.cancelButton->click();
        QTest::keyClick(&rig.panel, Qt::Key_N);
        rig.panel.SetAltPoint(vnl_float_3(1, 1, 1), 0);
        rig.panel.EditSeg();
        rig.panel.UndoEditSeg();
        rig.panel.smoothingCombo->setCurrentIndex(1);
        rig.panel.ConfirmImageChange(confirmed);
        rig.panel.loadEditButton->click();
        // Only entries logged after before count, so the run's own signals are excluded.
        duringLog.assign(rig.log.begin() + before, rig.log.end());
    };
    answer({{kStart, QMessageBox::Ok}}, [&] { rig.panel.GotoNextStep(); });
    EXPECT_TRUE(duringLog.empty());
    EXPECT_FALSE(confirmed);
    // The combo shows index 3 again after the attempted change to 1 during the run.
    EXPECT_EQ(rig.panel.smoothingCombo->currentIndex(), 3);
    EXPECT_EQ(rig.panel.Step(), 1);
    EXPECT_FALSE(rig.panel.IsBusy());

    // The same during an edit.
    rig.panel.show();
    // A chosen surface and one point give EditSeg something to send, so the hook below runs during
    // that edit.
    rig.panel.preSurfaceCombo->setCurrentIndex(0);
    rig.panel.SetAltPoint(vnl_float_3(1, 2, 5), 0);
    rig.take();
    rig.duringRun = [&] {
        rig.duringRun = nullptr;
        const size_t before = rig.log.size();
        rig.panel.preEditButton->click();
        rig.panel.preUndoButton->click();
        rig.panel.nextButton->click();
        duringLog.assign(rig.log.begin() + before, rig.log.end());
    };
    rig.panel.EditSeg();
    EXPECT_TRUE(duringLog.empty());
}

// ---- a new image -----------------------------------------------------------

TEST(SegControlImage, aNewImageIsConfirmedBeforeItReplacesTheOldOne)
{
    {
        PanelRig rig;
        reach(rig, 2);
        bool proceed = true;
        // Answering No refuses the change: only the busy bracket is signalled, and the step and
        // case stay.
        answer({{kRestart, QMessageBox::No}}, [&] { rig.panel.ConfirmImageChange(proceed); });
        EXPECT_FALSE(proceed);
        EXPECT_EQ(rig.take(), (Log{"SetBusy(1)", "SetBusy(0)"}));
        EXPECT_EQ(rig.panel.Step(), 2);
        EXPECT_EQ(rig.panel.CaseName(), "case1");
    }
    {
        PanelRig rig;
        reach(rig, 1);
        bool proceed = false;
        // Answering Yes resets the workflow to StartPre; opening case2 afterwards asks nothing
        // more.
        answer({{kRestart, QMessageBox::Yes}}, [&] { rig.panel.ConfirmImageChange(proceed); });
        EXPECT_TRUE(proceed);
        rig.openImage("case2"); // no second question
        EXPECT_EQ(rig.take(), (Log{"SetBusy(1)", "CloseData(2)", "SetAltPtMode(0)",
                                   "ResetStopWatch", "Reset", "SetBusy(0)"}));
        EXPECT_EQ(rig.panel.Step(), 0);
        EXPECT_EQ(rig.panel.CaseName(), "case2");
    }
    {
        // Not asked first: the engine's old volume is never edited under the
        // new name.
        PanelRig rig;
        reach(rig, 1);
        rig.openImage("case2");
        // Opened without asking, the image still resets the workflow, but outside any busy
        // bracket.
        EXPECT_EQ(rig.take(), (Log{"CloseData(2)", "SetAltPtMode(0)", "ResetStopWatch", "Reset"}));
        EXPECT_EQ(rig.panel.Step(), 0);
    }
    {
        // Announced during a run: the run ends under the old name, is not
        // edited, and the workflow starts again under the new one.
        PanelRig rig;
        rig.openImage("case1");
        std::string nameDuringRun;
        rig.duringRun = [&] {
            rig.duringRun = nullptr;
            // Opening case2 inside the run leaves the case name unchanged until the run ends.
            rig.openImage("case2");
            nameDuringRun = rig.panel.CaseName();
        };
        answer({}, [&] { rig.panel.GotoNextStep(); });
        EXPECT_EQ(nameDuringRun, "case1");
        EXPECT_EQ(rig.panel.CaseName(), "case2");
        EXPECT_EQ(rig.panel.Step(), 0);
        const Log log = rig.take();
        // The run finishes under case1 and its result is closed instead of edited; the panel then
        // sits in StartPre under case2.
        EXPECT_EQ(Log(log.end() - 4, log.end()),
                  (Log{"GraphSegOCT(case1,pre=1)", "SetAltPtMode(0)", "CloseData(2)", "SetBusy(0)"}));
    }
    {
        PanelRig rig;
        bool proceed = false;
        rig.panel.ConfirmImageChange(proceed); // StartPre: no question
        EXPECT_TRUE(proceed);
    }
}

// ---- time ------------------------------------------------------------------

TEST(SegControlTime, pausedTimeIsLeftOutAndVisitsAddUp)
{
    PanelRig rig;
    reach(rig, 1);
    // Worked number: 4 s running, 100 s paused (left out), 2 s running, then 30 s paused until
    // Back. That gives 4 + 2 = 6 s.
    rig.clock.Advance(4);
    rig.panel.stopWatch->PauseButton()->setChecked(true);
    rig.clock.Advance(100);
    rig.panel.stopWatch->PauseButton()->setChecked(false);
    rig.clock.Advance(2);
    rig.panel.stopWatch->PauseButton()->setChecked(true);
    rig.clock.Advance(30); // left while paused: the pause counts up to leaving
    answer({{kBack, QMessageBox::Yes}}, [&] { rig.panel.GotoPreviousStep(); });
    EXPECT_EQ(rig.timeLog("case1_Time_Retina-VOQ-Pre.txt"), "6.000\n");
    // Leaving the step clears the pause, so the next visit starts counting unpaused.
    EXPECT_FALSE(rig.panel.stopWatch->IsPaused());

    answer({{kStart, QMessageBox::Ok}}, [&] { rig.panel.GotoNextStep(); });
    // A second EditPre visit of 1.125 s adds to the first: 6 + 1.125 = 7.125. The file holds one
    // total line, not one line per visit.
    rig.clock.Advance(1.125);
    answer({{kBack, QMessageBox::Yes}}, [&] { rig.panel.GotoPreviousStep(); });
    EXPECT_EQ(rig.timeLog("case1_Time_Retina-VOQ-Pre.txt"), "7.125\n");
}

TEST(SegControlTime, loadingEditingDataIsNotInteractionTime)
{
    PanelRig rig;
    reach(rig, 1);
    // The editing data file the load dialog will pick; WriteFile returns its full path.
    const std::string file = rig.results.WriteFile("case1_NudgeLines_Retina-VOQ-Pre.xml", std::string("x"));
    rig.clock.Advance(2);
    {
        ModalBoxAnswerer boxes;
        // The dialog callback checks the title and filter, spends 50 s of clock inside the dialog,
        // then picks the file and accepts.
        boxes.expectDialog([&](QWidget* w) {
            auto* dialog = qobject_cast<QFileDialog*>(w);
            // A failed ASSERT here returns from the callback only.
            ASSERT_NE(dialog, nullptr);
            EXPECT_EQ(dialog->windowTitle(), QString("Load editing data from file"));
            EXPECT_EQ(dialog->nameFilters(), QStringList("Editing data (*.xml)"));
            rig.clock.Advance(50); // the reader looks for the file
            dialog->selectFile(QString::fromStdString(file));
            static_cast<QDialog*>(dialog)->accept();
        });
        rig.panel.loadEditButton->click();
        EXPECT_TRUE(boxes.allAnswered());
    }
    // The chosen path reaches LoadEditData, and the loaded edits are redrawn.
    EXPECT_EQ(rig.take(), (Log{"SetBusy(1)", "GetResultPath", "LoadEditData(" + file + ")",
                               "MeshChanged(0)", "SetBusy(0)"}));
    {
        ModalBoxAnswerer boxes;
        boxes.expectDialog([&](QWidget* w) {
            auto* dialog = qobject_cast<QFileDialog*>(w);
            ASSERT_NE(dialog, nullptr);
            EXPECT_EQ(dialog->windowTitle(), QString("Save editing data to file"));
            static_cast<QDialog*>(dialog)->reject(); // cancelled: nothing sent
        });
        rig.panel.saveEditButton->click();
    }
    // A cancelled save dialog sends nothing between GetResultPath and the end of the busy bracket.
    EXPECT_EQ(rig.take(), (Log{"SetBusy(1)", "GetResultPath", "SetBusy(0)"}));
    rig.clock.Advance(1);
    answer({{kBack, QMessageBox::Yes}}, [&] { rig.panel.GotoPreviousStep(); });
    // Worked number: 2 s before the load dialog and 1 s after the save dialog count. The 50 s
    // spent in the dialog do not, so the total is 3.000.
    EXPECT_EQ(rig.timeLog("case1_Time_Retina-VOQ-Pre.txt"), "3.000\n");
}

} // namespace
