// Nudge points through the real wiring of two studies in the main window:
// whatever the reader clicks, removes, steps or moves, the points both
// views draw are the points "Edit" sends, in order; points off the shown
// slice are kept and drawn again when it is shown again. And closing the image
// or the study in each step, answered Yes and No, then opening again.
#include <algorithm>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <QComboBox>
#include <QDir>
#include <QPointer>
#include <QPushButton>
#include <QTabWidget>

#include "studydata/DataModule.h"
#include "tests/guisupport/ModalBoxAnswerer.h"
#include "tests/viewer/SliceWindowFixture.h"
#include "tests/viewer/StudyFixture.h"
#include "tests/viewer/WorkflowFixture.h"
#include "viewer/AppMainWindow.h"
#include "viewer/ControlModule.h"
#include "viewer/GeneralToolBar.h"
#include "viewer/SliceWindow.h"
#include "viewer/StudyContainer.h"
#include "workflow/SegControl.h"

namespace {

using StudyNudgePointsTest = viewertest::ResourcesTest;

enum class Act
{
    clickXY,  // right click at (column, row) of the B-scan
    clickYZ,  // right click at (column, row) as the YZ view shows it (z, depth)
    escXY,
    escYZ,
    wheelXY,  // one slice forward
    wheelYZ,
    wheelBackXY, // one slice back
    wheelBackYZ,
    moveXY,   // left click: the crosshair to (column, row)
    moveYZ,
    syncMove, // left click in the other study's B-scan
    hidePanel, // the other study docks first: this study's panel is hidden
    showPanel, // the other study floats again
};

struct Action
{
    Act act;
    int column = 0;
    int row = 0;
};

struct Row
{
    const char* name;
    std::vector<Action> actions;
    // The clicks (by number, in the order made) that the next edit sends.
    std::vector<int> kept;
};

// Study 1 in EditPre beside study 0 on the same image; study 0 floats, so
// study 1 is the first docked study and its panel is shown.
struct TwoStudies
{
    testsupport::TempDir dir;
    testsupport::TempDir configs;
    AppMainWindow window;
    StudyContainer* other = nullptr;
    StudyContainer* study = nullptr;
    SegControl* panel = nullptr;
    SliceWindow* xy = nullptr;
    SliceWindow* yz = nullptr;
    // The millimetres of each right click in study 1.
    std::vector<vnl_float_3> clickedMM;
    std::vector<std::vector<vnl_float_3>> edits;

    TwoStudies()
    {
        window.AddNewStudy();
        other = window.GetStudies()[0];
        study = window.GetStudies()[1];
        other->setFloating(true);
        panel = study->GetSegControl();
        xy = study->GetXYView();
        yz = study->GetYZView();
        const QString image = viewertest::WriteStudyFiles(dir, "case1");
        other->GetDataModule()->OpenDataFile(0, image);
        study->GetDataModule()->OpenDataFile(0, image);
        study->GetToolBar()->SetZoom(1.0f);
        other->GetToolBar()->SetZoom(1.0f);
        workflowtest::UseDefaultConfiguration(panel, configs);
        workflowtest::Next(panel, false, true);
        panel->preSurfaceCombo->setCurrentIndex(0);
        study->GetControlModule()->SigSetAltPoint.connect(
            [this](const vnl_float_3& mm, int) { clickedMM.push_back(mm); });
        panel->SigEditGraphSeg.connect(
            [this](int, int, const std::vector<vnl_float_3>& points) { edits.push_back(points); });
    }
};

void perform(TwoStudies& s, const Action& a)
{
    const QPoint at(a.column, a.row);
    switch (a.act)
    {
    case Act::clickXY: slicetest::release(*s.xy, at, Qt::NoModifier, Qt::RightButton); break;
    case Act::clickYZ: slicetest::release(*s.yz, at, Qt::NoModifier, Qt::RightButton); break;
    case Act::escXY: slicetest::key(*s.xy, Qt::Key_Escape); break;
    case Act::escYZ: slicetest::key(*s.yz, Qt::Key_Escape); break;
    case Act::wheelXY: slicetest::wheel(*s.xy, 120); break;
    case Act::wheelYZ: slicetest::wheel(*s.yz, 120); break;
    case Act::wheelBackXY: slicetest::wheel(*s.xy, -120); break;
    case Act::wheelBackYZ: slicetest::wheel(*s.yz, -120); break;
    case Act::moveXY: slicetest::release(*s.xy, at); break;
    case Act::moveYZ: slicetest::release(*s.yz, at); break;
    case Act::syncMove: slicetest::release(*s.other->GetXYView(), at); break;
    case Act::hidePanel: s.other->setFloating(false); break;
    case Act::showPanel: s.other->setFloating(true); break;
    }
}

TEST_F(StudyNudgePointsTest, theViewsDrawExactlyWhatEditSends)
{
    TwoStudies s;
    ASSERT_EQ(s.panel->CurrentStepName(), "EditPre");
    ASSERT_EQ(s.xy->AltPtMode(), 3);
    ASSERT_FALSE(s.study->GetTabWidget()->isHidden());
    const ControlModule::PointType centre(256, 256, 4, 0);
    // The crosshair column of the B-scan is the YZ view's plane x = 256;
    // the YZ view shows the 8 B-scans across.
    const Action xyOnColumn1{Act::clickXY, 256, 200};
    const Action yz1{Act::clickYZ, 2, 210};
    const std::vector<Row> rows = {
        {"XY only", {{Act::clickXY, 100, 200}, {Act::clickXY, 150, 210}, {Act::clickXY, 200, 220}},
         {0, 1, 2}},
        {"YZ only", {{Act::clickYZ, 2, 200}, {Act::clickYZ, 5, 230}}, {0, 1}},
        {"interleaved", {xyOnColumn1, yz1, {Act::clickXY, 256, 240}, {Act::clickYZ, 6, 250}},
         {0, 1, 2, 3}},
        {"Escape in XY takes the XY point, not the newer YZ one", {xyOnColumn1, yz1, {Act::escXY}},
         {1}},
        {"Escape in YZ takes the YZ point, not the newer XY one",
         {xyOnColumn1, yz1, {Act::clickXY, 256, 230}, {Act::escYZ}}, {0, 2}},
        {"Escape twice in YZ: the second finds none there",
         {xyOnColumn1, yz1, {Act::clickXY, 256, 230}, {Act::escYZ}, {Act::escYZ}}, {0, 2}},
        {"wheel in XY and back: the points are kept",
         {xyOnColumn1, yz1, {Act::wheelXY}, {Act::wheelBackXY}}, {0, 1}},
        {"wheel in YZ and back: the points are kept",
         {xyOnColumn1, yz1, {Act::wheelYZ}, {Act::wheelBackYZ}}, {0, 1}},
        {"crosshair to another x slice and back",
         {xyOnColumn1, yz1, {Act::moveXY, 300, 100}, {Act::moveXY, 256, 100}}, {0, 1}},
        {"crosshair to another B-scan and back",
         {xyOnColumn1, yz1, {Act::moveYZ, 6, 100}, {Act::moveYZ, 4, 100}}, {0, 1}},
        {"synchronised move from the other study and back",
         {xyOnColumn1, yz1, {Act::syncMove, 300, 100}, {Act::syncMove, 256, 100}}, {0, 1}},
        {"a repeated click takes the point back",
         {xyOnColumn1, {Act::clickXY, 256, 230}, {Act::clickXY, 256, 230}}, {0}},
        {"hidden and re-shown panel",
         {xyOnColumn1, {Act::hidePanel}, {Act::clickXY, 256, 220}, {Act::clickXY, 256, 230},
          {Act::escXY}, {Act::showPanel}, {Act::clickYZ, 3, 240}},
         {0, 1, 3}},
    };
    for (const Row& row : rows)
    {
        SCOPED_TRACE(row.name);
        s.study->GetControlModule()->PointChanged4D(centre);
        s.other->GetControlModule()->PointChanged4D(centre);
        ASSERT_TRUE(s.panel->NudgePoints().empty());
        s.clickedMM.clear();
        s.edits.clear();
        std::vector<Action> clicks;
        bool hidden = false;
        for (const Action& a : row.actions)
        {
            perform(s, a);
            if (a.act == Act::clickXY || a.act == Act::clickYZ)
                clicks.push_back(a);
            if (a.act == Act::hidePanel)
                hidden = s.study->GetTabWidget()->isHidden();
        }
        if (std::any_of(row.actions.begin(), row.actions.end(),
                        [](const Action& a) { return a.act == Act::hidePanel; }))
        {
            EXPECT_TRUE(hidden) << "the panel was not hidden";
        }
        ASSERT_EQ(s.clickedMM.size(), clicks.size());

        std::vector<float> drawnXY, drawnYZ;
        std::vector<vnl_float_3> sent;
        for (int k : row.kept)
        {
            auto& drawn = clicks[size_t(k)].act == Act::clickXY ? drawnXY : drawnYZ;
            drawn.push_back(float(clicks[size_t(k)].column));
            drawn.push_back(float(clicks[size_t(k)].row));
            sent.push_back(s.clickedMM[size_t(k)]);
        }
        EXPECT_EQ(s.xy->ClickedPoints(), drawnXY);
        EXPECT_EQ(s.yz->ClickedPoints(), drawnYZ);
        EXPECT_EQ(s.panel->NudgePoints(), sent);
        s.panel->preEditButton->click();
        ASSERT_EQ(s.edits.size(), 1u);
        EXPECT_EQ(s.edits[0], sent);
        EXPECT_TRUE(s.xy->ClickedPoints().empty());
        EXPECT_TRUE(s.yz->ClickedPoints().empty());
    }
}

// ---- closing in each step ---------------------------------------------------

std::vector<std::string> caseFiles(const testsupport::TempDir& dir, const QString& prefix)
{
    std::vector<std::string> names;
    for (const QString& name : QDir(QString::fromStdString(dir.Folder())).entryList(QDir::Files))
        if (name.startsWith(prefix))
            names.push_back(name.toStdString());
    return names;
}

TEST_F(StudyNudgePointsTest, closingTheImageOrTheStudyInEachStepThenOpeningAgain)
{
    struct Case
    {
        int step;
        bool closeStudy;
        bool yes; // the answer to "Restart workflow?" (asked in editing steps)
    };
    std::vector<Case> cases;
    for (int step = 0; step < 3; ++step)
        for (bool closeStudy : {false, true})
            for (bool yes : {true, false})
                if (step > 0 || yes)
                    cases.push_back({step, closeStudy, yes});
    for (const Case& c : cases)
    {
        SCOPED_TRACE("step " + std::to_string(c.step) + (c.closeStudy ? " study" : " image") +
                     (c.yes ? " yes" : " no"));
        testsupport::TempDir dir;
        testsupport::TempDir configs;
        QPointer<StudyContainer> study = new StudyContainer(0);
        SegControl* panel = study->GetSegControl();
        workflowtest::UseDefaultConfiguration(panel, configs);
        const QString case1 = viewertest::WriteStudyFiles(dir, "case1");
        const QString case2 = viewertest::WriteStudyFiles(dir, "case2");
        study->GetDataModule()->OpenDataFile(0, case1);
        if (c.step >= 1)
            workflowtest::Next(panel, false, true);
        if (c.step >= 2)
            workflowtest::Next(panel, true, true);
        const bool editing = c.step > 0;
        if (editing)
            slicetest::release(*study->GetXYView(), {100, 200}, Qt::NoModifier, Qt::RightButton);
        const size_t points = panel->NudgePoints().size();
        ASSERT_EQ(points, editing ? 1u : 0u);
        const std::vector<std::string> case1Files = caseFiles(dir, "case1_");

        {
            ModalBoxAnswerer boxes;
            if (editing)
                boxes.expect("?", "Restart workflow?", c.yes ? QMessageBox::Yes : QMessageBox::No);
            if (c.closeStudy)
            {
                study->close();
                QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
            }
            else
                study->GetToolBar()->SigCloseData(0);
            EXPECT_TRUE(boxes.allAnswered());
        }
        const bool closed = c.yes || !editing;
        if (!closed)
        {
            // Image, step and points are kept.
            ASSERT_FALSE(study.isNull());
            EXPECT_EQ(study->windowTitle(), QString("case1 result"));
            EXPECT_EQ(panel->Step(), c.step);
            EXPECT_EQ(panel->NudgePoints().size(), points);
            EXPECT_EQ(study->GetXYView()->ClickedPoints().size(), 2 * points);
        }
        else if (c.closeStudy)
        {
            EXPECT_TRUE(study.isNull());
        }
        else
        {
            EXPECT_EQ(study->windowTitle(), QString("New Study"));
            EXPECT_EQ(panel->CurrentStepName(), "StartPre");
            EXPECT_TRUE(panel->NudgePoints().empty());
        }

        // Opening again is never stuck: another case, then its pre step.
        if (study.isNull())
        {
            study = new StudyContainer(0);
            panel = study->GetSegControl();
            workflowtest::UseDefaultConfiguration(panel, configs);
        }
        {
            ModalBoxAnswerer boxes;
            if (!closed)
                boxes.expect("?", "Restart workflow?", QMessageBox::Yes);
            study->GetToolBar()->SigOpenDataFile(0, case2);
            EXPECT_TRUE(boxes.allAnswered());
        }
        EXPECT_EQ(panel->CaseName(), "case2");
        EXPECT_EQ(panel->CurrentStepName(), "StartPre");
        workflowtest::Next(panel, false, true);
        EXPECT_EQ(panel->CurrentStepName(), "EditPre");
        // Nothing more was written for the case closed.
        EXPECT_EQ(caseFiles(dir, "case1_"), case1Files);
        delete study.data();
    }
}

} // namespace
