// Editing through the real wiring of a study in the main window (both
// views, the panel, the driver): the surface the reader picks with the
// mouse is the one every later edit moves, in both views and through edits
// and undos, until the reader chooses another; a stray point is refused
// alone; points off the shown slice are kept, and an edit waits for them.
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QMouseEvent>
#include <QPushButton>
#include <QWheelEvent>

#include "studydata/DataModule.h"
#include "tests/guisupport/ModalBoxAnswerer.h"
#include "tests/viewer/StudyFixture.h"
#include "tests/viewer/WorkflowFixture.h"
#include "viewer/AppMainWindow.h"
#include "viewer/GeneralToolBar.h"
#include "viewer/SliceWindow.h"
#include "viewer/StudyContainer.h"
#include "workflow/SegControl.h"

namespace {

using StudyEditingTest = viewertest::ResourcesTest;

const QString kOffSlice = "All points must be defined on the same 2D slice.";
const QString kHidden = "The points of this edit lie on a slice that is not shown. Go back to "
                        "their slice to edit, or take them back there with Escape.";

void mouseEvent(QWidget& w, QEvent::Type type, Qt::MouseButton button, QPoint at)
{
    const Qt::MouseButtons buttons = type == QEvent::MouseButtonPress ? button : Qt::NoButton;
    QMouseEvent event(type, QPointF(at), QPointF(w.mapToGlobal(at)), button, buttons,
                      Qt::NoModifier);
    QApplication::sendEvent(&w, &event);
}

void wheel(QWidget& w, int delta)
{
    QWheelEvent event(QPointF(5, 5), QPointF(w.mapToGlobal(QPoint(5, 5))), QPoint(),
                      QPoint(0, delta), Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
    QApplication::sendEvent(&w, &event);
}

// The first study of a main window in EditPre on the small synthetic retina.
struct EditingWindow
{
    testsupport::TempDir dir;
    testsupport::TempDir configs;
    AppMainWindow window;
    StudyContainer* study = window.GetStudies()[0];
    SegControl* panel = study->GetSegControl();
    SliceWindow* xy = study->GetXYView();
    SliceWindow* yz = study->GetYZView();
    // The surface of every edit sent, and its points.
    std::vector<int> edited;
    std::vector<size_t> editPoints;
    int undos = 0;

    EditingWindow()
    {
        study->GetDataModule()->OpenDataFile(0, viewertest::WriteStudyFiles(dir, "case1"));
        study->GetToolBar()->SetZoom(1.0f);
        workflowtest::UseDefaultConfiguration(panel, configs);
        workflowtest::Next(panel, false, true);

        panel->SigEditGraphSeg.connect(
            [this](int surface, int, const std::vector<vnl_float_3>& points) {
                edited.push_back(surface);
                editPoints.push_back(points.size());
            });
        panel->SigUndoEditGraphSeg.connect([this](vnl_float_3&) { ++undos; });
    }

    // The rows at column of view where the mouse reports each surface: the
    // middle of each run of rows reporting it.
    std::map<int, int> surfaceRows(SliceWindow* view, int column)
    {
        std::vector<int> reported;
        auto c = view->SigSurfaceSelected.connect([&](int id) { reported.push_back(id); });
        panel->preMouseCheck->setChecked(true);
        for (int row = 0; row < view->sliceHeight; ++row)
            mouseEvent(*view, QEvent::MouseMove, Qt::NoButton, QPoint(column, row));
        // The combo box's choice unticks the box again.
        panel->preSurfaceCombo->setCurrentIndex(-1);
        c.disconnect();
        std::map<int, std::pair<int, int>> runs;
        for (int row = 0; row < int(reported.size()); ++row) {
            const int id = reported[size_t(row)];
            if (id < 0)
                continue;
            auto it = runs.find(id);
            if (it == runs.end())
                runs[id] = {row, row};
            else
                it->second.second = row;
        }
        std::map<int, int> middle;
        for (const auto& [id, run] : runs)
            middle[id] = (run.first + run.second) / 2;
        return middle;
    }
};

// ---- the surface picked with the mouse ----------------------------------------

enum class Do
{
    tick,       // the mouse-choice box ticked
    hoverXY,    // the mouse over surface a's contour in the B-scan
    hoverYZ,    // the same in the YZ view
    clickXY,    // a left click on surface a's contour in the B-scan
    clickYZ,
    pointsXY,   // two right clicks near surface a's contour in the B-scan
    pointOnXY,  // a right click on surface a's contour where the mouse is
    pointAwayXY, // the mouse to the top of the B-scan, far from every contour, and a right click
    edit,
    undo,
    combo,      // surface a chosen in the combo box
    probe,      // where the contours are now (edits move them); no choice after
};

struct Step
{
    Do what;
    int a = 0; // 0 the first surface found, 1 the second
};

struct PickRow
{
    const char* name;
    std::vector<Step> steps;
    std::vector<int> edited; // by index into the surfaces found
};

TEST_F(StudyEditingTest, thePickedSurfaceIsTheOneEditedInBothViewsThroughEditsAndUndos)
{
    const std::vector<PickRow> rows = {
        {"picked in XY, then moved over another in YZ and XY",
         {{Do::tick}, {Do::hoverXY, 0}, {Do::clickXY, 0}, {Do::hoverYZ, 1}, {Do::hoverXY, 1},
          {Do::pointsXY, 1}, {Do::edit}},
         {0}},
        {"picked in YZ, then moved over another in XY",
         {{Do::tick}, {Do::hoverYZ, 1}, {Do::clickYZ, 1}, {Do::hoverXY, 0}, {Do::pointsXY, 0},
          {Do::edit}},
         {1}},
        {"edit, undo, edit: the same surface each time",
         {{Do::tick}, {Do::hoverXY, 0}, {Do::clickXY, 0}, {Do::pointsXY, 1}, {Do::hoverXY, 1},
          {Do::edit}, {Do::hoverXY, 1}, {Do::hoverYZ, 1}, {Do::undo}, {Do::hoverXY, 1},
          {Do::hoverYZ, 1}, {Do::pointsXY, 1}, {Do::edit}},
         {0, 0}},
        {"the box ticked again picks anew",
         {{Do::tick}, {Do::hoverXY, 0}, {Do::clickXY, 0}, {Do::pointsXY, 1}, {Do::edit},
          {Do::probe}, {Do::tick}, {Do::hoverYZ, 1}, {Do::clickYZ, 1}, {Do::pointsXY, 0},
          {Do::edit}},
         {0, 1}},
        {"picked by hovering, the first point ends the choice",
         {{Do::tick}, {Do::hoverXY, 0}, {Do::pointOnXY, 0}, {Do::pointsXY, 1}, {Do::edit}},
         {0}},
        {"picked by hovering in YZ, points in XY, edit, undo, edit",
         {{Do::tick}, {Do::hoverYZ, 1}, {Do::pointOnXY, 1}, {Do::hoverXY, 0}, {Do::edit},
          {Do::hoverXY, 0}, {Do::undo}, {Do::pointsXY, 0}, {Do::edit}},
         {1, 1}},
        {"a first point far from every contour leaves the choice to the mouse",
         {{Do::tick}, {Do::hoverXY, 0}, {Do::pointAwayXY}, {Do::hoverXY, 1}, {Do::pointOnXY, 1},
          {Do::pointsXY, 0}, {Do::edit}},
         {1}},
        {"the combo box chooses another",
         {{Do::tick}, {Do::hoverXY, 0}, {Do::clickXY, 0}, {Do::combo, 1}, {Do::hoverXY, 0},
          {Do::pointsXY, 0}, {Do::edit}},
         {1}},
    };
    EditingWindow s;
    ASSERT_EQ(s.panel->CurrentStepName(), "EditPre");
    const int xyColumn = 100;
    const int yzColumn = 2;
    std::map<int, int> xyRows = s.surfaceRows(s.xy, xyColumn);
    std::map<int, int> yzRows = s.surfaceRows(s.yz, yzColumn);
    // Two surfaces that both views show.
    std::vector<int> ids;
    for (const auto& [id, row] : xyRows)
        if (yzRows.count(id) && ids.size() < 2)
            ids.push_back(id);
    ASSERT_EQ(ids.size(), 2u);
    auto probe = [&] {
        xyRows = s.surfaceRows(s.xy, xyColumn);
        yzRows = s.surfaceRows(s.yz, yzColumn);
        return xyRows.count(ids[0]) && xyRows.count(ids[1]) && yzRows.count(ids[0]) &&
               yzRows.count(ids[1]);
    };

    for (const PickRow& row : rows) {
        SCOPED_TRACE(row.name);
        ASSERT_TRUE(probe());
        s.edited.clear();
        int pointRow = 0;
        for (const Step& step : row.steps) {
            if (step.what == Do::probe) {
                ASSERT_TRUE(probe());
                continue;
            }
            const int id = ids[size_t(step.a)];
            const QPoint onXY(xyColumn, xyRows.at(id));
            const QPoint onYZ(yzColumn, yzRows.at(id));
            switch (step.what) {
            case Do::tick: s.panel->preMouseCheck->setChecked(true); break;
            case Do::hoverXY: mouseEvent(*s.xy, QEvent::MouseMove, Qt::NoButton, onXY); break;
            case Do::hoverYZ: mouseEvent(*s.yz, QEvent::MouseMove, Qt::NoButton, onYZ); break;
            case Do::clickXY:
                mouseEvent(*s.xy, QEvent::MouseButtonPress, Qt::LeftButton, onXY);
                mouseEvent(*s.xy, QEvent::MouseButtonRelease, Qt::LeftButton, onXY);
                break;
            case Do::clickYZ:
                mouseEvent(*s.yz, QEvent::MouseButtonPress, Qt::LeftButton, onYZ);
                mouseEvent(*s.yz, QEvent::MouseButtonRelease, Qt::LeftButton, onYZ);
                break;
            case Do::pointsXY:
                // The reader's mouse passes over the contour on its way.
                for (int k = 0; k < 2; ++k) {
                    const QPoint at(xyColumn + 30 * k + pointRow, xyRows.at(id) + 1);
                    mouseEvent(*s.xy, QEvent::MouseMove, Qt::NoButton, at);
                    mouseEvent(*s.xy, QEvent::MouseButtonRelease, Qt::RightButton, at);
                }
                ++pointRow;
                break;
            case Do::pointOnXY:
                mouseEvent(*s.xy, QEvent::MouseButtonRelease, Qt::RightButton,
                           onXY + QPoint(pointRow++, 0));
                break;
            case Do::pointAwayXY: {
                const QPoint at(xyColumn, 1);
                mouseEvent(*s.xy, QEvent::MouseMove, Qt::NoButton, at);
                mouseEvent(*s.xy, QEvent::MouseButtonRelease, Qt::RightButton, at);
                break;
            }
            case Do::edit: s.panel->preEditButton->click(); break;
            case Do::undo: s.panel->preUndoButton->click(); break;
            case Do::combo: s.panel->preSurfaceCombo->setCurrentIndex(id); break;
            case Do::probe: break;
            }
        }
        std::vector<int> expected;
        for (int k : row.edited)
            expected.push_back(ids[size_t(k)]);
        EXPECT_EQ(s.edited, expected);
        // The choice is made: neither view picks until the box is ticked again.
        EXPECT_FALSE(s.panel->preMouseCheck->isChecked());
        EXPECT_FALSE(s.xy->hasMouseTracking());
        EXPECT_FALSE(s.yz->hasMouseTracking());
    }
}

// ---- stray points and points off the shown slice -----------------------------

TEST_F(StudyEditingTest, aStrayPointIsRefusedAloneAndAnEditWaitsForItsSlice)
{
    enum class Answer { ok, escape };
    struct Row
    {
        const char* name;
        bool strayPoint;   // a YZ click that shares no coordinate with three XY points
        Answer answer;
        bool stepAway;     // the B-scan steps on before Edit, and back after
    };
    const Row rows[] = {
        {"stray point, message answered OK", true, Answer::ok, false},
        {"stray point, message closed with Escape", true, Answer::escape, false},
        {"edit while the points' B-scan is not shown", false, Answer::ok, true},
    };
    EditingWindow s;
    ASSERT_EQ(s.panel->CurrentStepName(), "EditPre");
    s.panel->preSurfaceCombo->setCurrentIndex(2);
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        s.edited.clear();
        s.editPoints.clear();
        for (int column : {100, 150, 200})
            mouseEvent(*s.xy, QEvent::MouseButtonRelease, Qt::RightButton, QPoint(column, 200));
        ASSERT_EQ(s.panel->NudgePoints().size(), 3u);
        if (row.strayPoint) {
            // The YZ view shows x = 256 and B-scans across: (2, 210) is
            // B-scan 2, column 256.
            ModalBoxAnswerer boxes;
            if (row.answer == Answer::ok)
                boxes.expect(kOffSlice, QMessageBox::Ok);
            else
                boxes.expectEscape(kOffSlice);
            mouseEvent(*s.yz, QEvent::MouseButtonRelease, Qt::RightButton, QPoint(2, 210));
            EXPECT_TRUE(boxes.allAnswered());
        }
        EXPECT_EQ(s.panel->NudgePoints().size(), 3u);
        EXPECT_EQ(s.xy->ClickedPoints(),
                  (std::vector<float>{100, 200, 150, 200, 200, 200}));
        EXPECT_TRUE(s.yz->ClickedPoints().empty());
        if (row.stepAway) {
            wheel(*s.xy, 120);
            // Kept, but not drawn on another B-scan.
            EXPECT_EQ(s.panel->NudgePoints().size(), 3u);
            EXPECT_TRUE(s.xy->ClickedPoints().empty());
            {
                ModalBoxAnswerer boxes;
                boxes.expect(kHidden, QMessageBox::Ok);
                s.panel->preEditButton->click();
                EXPECT_TRUE(boxes.allAnswered());
            }
            EXPECT_TRUE(s.edited.empty());
            EXPECT_EQ(s.panel->NudgePoints().size(), 3u);
            wheel(*s.xy, -120);
            EXPECT_EQ(s.xy->ClickedPoints().size(), 6u);
        }
        s.panel->preEditButton->click();
        EXPECT_EQ(s.edited, std::vector<int>({2}));
        EXPECT_EQ(s.editPoints, std::vector<size_t>({3}));
        EXPECT_TRUE(s.panel->NudgePoints().empty());
    }
}

// ---- the panel at the window's minimum size ------------------------------------

// Every instruction of the editing step is shown whole when the window is
// as small as it goes, in both layouts; the step buttons can be reached.
TEST_F(StudyEditingTest, thePanelsInstructionsAreWholeAtTheWindowsMinimumSize)
{
    EditingWindow s;
    ASSERT_EQ(s.panel->CurrentStepName(), "EditPre");
    s.window.show();
    for (bool vertical : {false, true}) {
        SCOPED_TRACE(vertical ? "vertical layout" : "grid layout");
        s.window.SetLayoutScheme(vertical);
        s.window.resize(s.window.minimumSizeHint());
        QApplication::processEvents();
        int shown = 0;
        for (QLabel* label : s.panel->findChildren<QLabel*>()) {
            if (!label->isVisible() || !label->wordWrap())
                continue;
            ++shown;
            EXPECT_GE(label->height(), label->heightForWidth(label->width()))
                << label->text().toStdString();
        }
        EXPECT_GE(shown, 2);
    }
}

} // namespace
