// What the reader leaves is what the next visit shows: sequences of pre and
// final edits, undos, Back, Next and Finish through the main window, the
// study, both views, the panel and the driver, each followed by a new window
// that opens the case again. The surfaces shown are compared depth for depth
// with the step's own surfaces file and with the contours the views got.
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <QComboBox>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QListWidget>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMouseEvent>
#include <QPushButton>

#include <vtkPoints.h>

#include "layerseg/LNudgeLines.h"
#include "octlib/ISurfaces.h"
#include "studydata/DataModule.h"
#include "tests/guisupport/ModalBoxAnswerer.h"
#include "tests/support/SyntheticRetina.h"
#include "tests/support/TempDir.h"
#include "tests/support/XMLFileFixture.h"
#include "tests/viewer/StudyFixture.h"
#include "viewer/AppMainWindow.h"
#include "viewer/ControlModule.h"
#include "viewer/GeneralToolBar.h"
#include "viewer/SliceWindow.h"
#include "viewer/StudyContainer.h"
#include "workflow/SegControl.h"

namespace {

using Depths = std::map<int, std::vector<int>>; // display id -> depth per column

const QString kStart = "Click OK to start editing.";
const QString kDone = "Are you done with the editing?";
const QString kBack = "Back to previous step?";
const char* const kDefault = "Configuration-Default.json";
// Band 3 without OPR-RPE (global 9).
const char* const kFewer = "Configuration-Fewer.json";

// The fast configuration of the driver tests, and one whose band 3 leaves
// out surface 9.
void WriteConfigurations(const testsupport::TempDir& folder)
{
    QFile source(QString(LAMIVEX_WORKFLOW_TEST_DIR) + "/GraphSegFast.json");
    ASSERT_TRUE(source.open(QIODevice::ReadOnly));
    const QByteArray text = source.readAll();
    folder.WriteFile(kDefault, text.toStdString());
    QJsonObject root = QJsonDocument::fromJson(text).object();
    QJsonArray bands = root["final_segmentation"].toArray();
    QJsonObject band = bands[1].toObject();
    QJsonArray surfaces;
    for (const QJsonValue& s : band["surface"].toArray())
        if (s.toObject()["index"].toInt() != 9)
            surfaces.append(s);
    band["surface"] = surfaces;
    band["surface_num"] = surfaces.size();
    bands[1] = band;
    root["final_segmentation"] = bands;
    folder.WriteFile(kFewer, QJsonDocument(root).toJson().toStdString());
}

// One edit: a display surface and four points on B-scan z, `rows` below
// global surface g (of the synthetic truth), from column x0.
struct Edit
{
    int display;
    int g, z, rows, x0;
};

enum class Act { next, back, edit, undo, openSurfaces, closeSurfaces, cancel, closeStudy, failedFinish };

struct Action
{
    Act act;
    Edit edit{};
};

Action Next() { return {Act::next}; }
Action Back() { return {Act::back}; }
Action Undo() { return {Act::undo}; }
Action Do(Edit e) { return {Act::edit, e}; }
// "Open surface" of a file in another folder; in an editing step answered
// "No" to restarting.
Action OpenSurfaces() { return {Act::openSurfaces}; }
// The toolbar's closing of the surfaces in an editing step, answered "No".
Action CloseSurfaces() { return {Act::closeSurfaces}; }
// Cancel in an editing step, "Restart workflow?" answered Yes.
Action Cancel() { return {Act::cancel}; }
// Closing the study's dock in an editing step, answered "No".
Action CloseStudy() { return {Act::closeStudy}; }
// Finish while the final surfaces file cannot be written: refused, the step
// stays open; the path is freed again after.
Action FailedFinish() { return {Act::failedFinish}; }

// Pre edits (display 1 BMEIS, 0 ILM) and final edits (display = global).
const Edit kPreA{1, 6, 4, 12, 20};
const Edit kPreB{0, 0, 3, -8, 30};
const Edit kFinalC{3, 3, 5, 5, 25};
const Edit kFinalD{9, 9, 2, 4, 10};

// One window of the study: the real wiring, with the contours the XY view
// was handed recorded.
struct Visit
{
    explicit Visit(const std::string& configs)
    {
        study = window.GetStudies().first();
        study->GetSegControl()->SetConfigFolder(QString::fromStdString(configs));
        study->GetControlModule()->SigSetSliceContoursXY.connect(
            [this](ControlModule::ContourList* first, ControlModule::ContourList*) {
                shownXY = first ? *first : ControlModule::ContourList();
            });
        study->GetControlModule()->SigPoint4D.connect(
            [this](const ControlModule::PointType& p) { bScan = int(p[2]); });
        study->GetXYView()->SetZoom(1.0f);
    }
    SegControl& panel() { return *study->GetSegControl(); }
    DataModule& data() { return *study->GetDataModule(); }

    void open(const std::string& image, const char* configuration)
    {
        data().OpenDataFile(0, QString::fromStdString(image));
        const auto& names = panel().Workflow().Configurations();
        for (size_t i = 0; i < names.size(); ++i)
            if (names[i] == configuration)
                panel().configList->setCurrentRow(int(i));
    }
    void act(const Action& a, const SyntheticRetina& retina, const std::string& surfaces = "")
    {
        ModalBoxAnswerer boxes;
        const std::string step = panel().CurrentStepName();
        switch (a.act) {
        case Act::next:
            if (step != "StartPre")
                boxes.expect("?", kDone, QMessageBox::Yes);
            if (step != "EditFinal")
                boxes.expect(kStart, QMessageBox::Ok);
            panel().GotoNextStep();
            break;
        case Act::back:
            boxes.expect("?", kBack, QMessageBox::Yes);
            if (step == "EditFinal")
                boxes.expect(kStart, QMessageBox::Ok);
            panel().GotoPreviousStep();
            break;
        case Act::undo:
            panel().UndoEditSeg();
            break;
        case Act::edit:
            click(a.edit, retina);
            break;
        case Act::openSurfaces:
            if (step != "StartPre")
                boxes.expect("?", "Restart workflow?", QMessageBox::No);
            study->GetToolBar()->SigOpenDataFile(2, QString::fromStdString(surfaces));
            break;
        case Act::closeSurfaces:
            boxes.expect("?", "Restart workflow?", QMessageBox::No);
            study->GetToolBar()->SigCloseData(2);
            break;
        case Act::cancel:
            boxes.expect("?", "Restart workflow?", QMessageBox::Yes);
            panel().cancelButton->click();
            break;
        case Act::closeStudy:
            boxes.expect("?", "Restart workflow?", QMessageBox::No);
            EXPECT_FALSE(study->close());
            break;
        case Act::failedFinish: {
            const QString blocked = QString::fromStdString(finalSurfaces);
            QFile::remove(blocked);
            ASSERT_TRUE(QDir().mkpath(blocked + "/blocked"));
            boxes.expect("?", kDone, QMessageBox::Yes);
            boxes.expect("The results of this step could not be saved; the step stays open.",
                         QMessageBox::Ok);
            panel().GotoNextStep();
            EXPECT_EQ(panel().CurrentStepName(), "EditFinal");
            EXPECT_TRUE(QDir(blocked).removeRecursively());
            break;
        }
        }
        EXPECT_TRUE(boxes.allAnswered());
    }
    // Right clicks in the XY view on the edit's B-scan, then Edit.
    void click(const Edit& e, const SyntheticRetina& retina)
    {
        const bool pre = panel().CurrentStepName() == "EditPre";
        (pre ? panel().preSurfaceCombo : panel().finalSurfaceCombo)->setCurrentIndex(e.display);
        const OCTLib::I3DPointf v = retina.oct.voxelSize;
        study->GetControlModule()->SetPhyPoint(vnl_float_3(0.0f, 0.0f, float(e.z) * v.z), 0);
        SliceWindow* xy = study->GetXYView();
        const double toX = 512.0 / retina.oct.size.x, toY = 512.0 / retina.oct.size.y;
        for (int x = e.x0; x < e.x0 + 20; x += 5) {
            const QPoint at(int(x * toX + 0.5), int((retina.Depth(e.g, x, e.z) + e.rows) * toY + 0.5));
            QMouseEvent release(QEvent::MouseButtonRelease, QPointF(at), QPointF(xy->mapToGlobal(at)),
                                Qt::RightButton, Qt::NoButton, Qt::NoModifier);
            QApplication::sendEvent(xy, &release);
        }
        ASSERT_EQ(panel().NudgePoints().size(), 4u);
        panel().EditSeg();
    }

    // The surfaces the study holds, by display id, in voxel rows.
    Depths shown()
    {
        Depths depths;
        const double dy = data().spacing[1];
        for (size_t id = 0; id < data().meshes.size(); ++id) {
            vtkPolyData* mesh = data().meshes[id];
            if (mesh == nullptr)
                continue;
            std::vector<int>& d = depths[int(id)];
            for (vtkIdType i = 0; i < mesh->GetNumberOfPoints(); ++i)
                d.push_back(int(std::lround(mesh->GetPoint(i)[1] / dy)));
        }
        return depths;
    }
    // The XY view's contours against depths, on its B-scan.
    void expectViewShows(const Depths& depths)
    {
        const int z = bScan;
        const int X = int(data().imageSize[0]);
        const double toRows = data().displaySpacing[1] / data().spacing[1];
        ASSERT_FALSE(shownXY.empty());
        for (const vnl_vector<float>& line : shownXY) {
            const int id = int(line[line.size() - 1]);
            ASSERT_TRUE(depths.count(id)) << "contour " << id;
            for (int x = 0; x < X; ++x)
                ASSERT_EQ(int(std::lround(line[unsigned(2 * x + 1)] * toRows)),
                          depths.at(id)[size_t(z) * size_t(X) + size_t(x)])
                    << "surface " << id << " column " << x;
        }
    }

    // Before the window: its studies report to them until they are gone.
    ControlModule::ContourList shownXY;
    int bScan = 0; // the XY view's B-scan
    std::string finalSurfaces; // the case's final surfaces file
    AppMainWindow window;
    StudyContainer* study = nullptr;
};

// The surfaces of a step's file by display id.
Depths FileDepths(const std::string& path, bool pre)
{
    OCTLib::ISurfaces set;
    Depths depths;
    if (set.OpenXML(path.c_str()) != 0)
        return depths;
    const size_t columns = size_t(set.surfaceSizeX) * size_t(set.surfaceSizeZ);
    for (int s = 0; s < set.surfaceNum; ++s) {
        const int id = pre ? s : LEngineSurfaceIndex(set.labels[s]);
        for (size_t i = 0; i < columns; ++i)
            depths[id].push_back(set.points[size_t(s) * columns + i].y);
    }
    return depths;
}

const char* const kPreSurfaces = "_Surfaces_Retina-VOQ-Pre.xml";
const char* const kFinalSurfaces = "_Surfaces_Retina-VOQ-Final.xml";

struct CaseRevisit : viewertest::ResourcesTest
{
    void SetUp() override
    {
        WriteConfigurations(configs);
        image = data.Path("case7.mha");
        ASSERT_EQ(retina.Save(image.c_str()), 0);
        OCTLib::ISurfaces truth;
        retina.FillSurfaces(truth);
        surfaces = elsewhere.Path("case7.xml");
        ASSERT_EQ(truth.SaveXML(surfaces.c_str()), 0);
    }
    // A visit that runs the actions and Finish; the surfaces of both files
    // and what was shown before Finish.
    void Run(const char* configuration, const std::vector<Action>& actions, Depths& pre,
             Depths& fin)
    {
        Visit v(configs.Folder());
        v.finalSurfaces = file(kFinalSurfaces);
        v.open(image, configuration);
        for (const Action& a : actions)
            ASSERT_NO_FATAL_FAILURE(v.act(a, retina, surfaces));
        ASSERT_EQ(v.panel().CurrentStepName(), "EditFinal");
        const Depths shown = v.shown();
        v.expectViewShows(shown);
        v.act(Next(), retina); // Finish
        ASSERT_EQ(v.panel().CurrentStepName(), "StartPre");
        pre = FileDepths(file(kPreSurfaces), true);
        fin = FileDepths(file(kFinalSurfaces), false);
        // What Finish saved is what was shown.
        ASSERT_FALSE(fin.empty());
        for (const auto& [id, depths] : fin)
            EXPECT_EQ(depths, shown.at(id)) << "surface " << id;
    }
    void RemoveEditingData() const
    {
        for (const char* suffix : {"_NudgeLines_Retina-VOQ-Pre.xml", "_NudgeLines_Retina-VOQ-Final.xml"})
            QFile::remove(QString::fromStdString(file(suffix)));
    }
    std::string file(const char* suffix) const { return data.Path(std::string("case7") + suffix); }

    testsupport::TempDir data;
    testsupport::TempDir configs;
    testsupport::TempDir elsewhere;
    SyntheticRetina retina{SyntheticRetinaParams::Small(3)};
    std::string image;
    std::string surfaces;
};

} // namespace

// Every row ends with Finish; a new window then opens the case with the
// row's configuration (after a visit with another one, when given) and
// must show what the reader left.
TEST_F(CaseRevisit, TheNextVisitShowsWhatTheReaderLeft)
{
    struct Row
    {
        const char* name;
        const char* configuration;
        std::vector<Action> actions; // from StartPre; Finish is added
        const char* between;         // a visit with this configuration first, or null
        std::vector<Action> sameAs;  // a case without editing data that must end alike
        std::vector<Action> later{}; // a second visit's actions before the check
    };
    const std::vector<Row> rows = {
        {"pre and final edits", kDefault,
         {Next(), Do(kPreA), Next(), Do(kFinalC)}, nullptr, {}},
        {"carried edit undone in the final step", kDefault,
         {Next(), Do(kPreA), Next(), Undo(), Do(kFinalC)}, nullptr, {}},
        {"pre edit undone after Back", kDefault,
         {Next(), Do(kPreA), Next(), Do(kFinalC), Back(), Undo(), Next()}, nullptr,
         {Next(), Next(), Do(kFinalC)}},
        {"pre edit added after Back, final edit undone", kDefault,
         {Next(), Do(kPreA), Next(), Do(kFinalC), Back(), Do(kPreB), Next(), Undo()}, nullptr,
         {Next(), Do(kPreA), Do(kPreB), Next()}},
        {"fewer surfaces", kFewer,
         {Next(), Do(kPreB), Next(), Do(kFinalC), Undo(), Do(kFinalC)}, nullptr, {}},
        {"edit of a surface another configuration leaves out", kDefault,
         {Next(), Do(kPreA), Next(), Do(kFinalD), Do(kFinalC)}, kFewer, {}},
        {"surfaces opened from another folder, before and while editing, and closed", kDefault,
         {OpenSurfaces(), Next(), Do(kPreA), OpenSurfaces(), CloseSurfaces(), Next(), Do(kFinalC),
          OpenSurfaces(), CloseSurfaces()},
         nullptr, {}},
        {"every edit undone in the final step", kDefault,
         {Next(), Do(kPreA), Next(), Do(kFinalC), Undo(), Undo()}, nullptr, {}},
        {"the pre edit undone to nothing", kDefault,
         {Next(), Do(kPreA), Undo(), Next(), Do(kFinalC)}, nullptr,
         {Next(), Next(), Do(kFinalC)}},
        {"edits in both steps, Cancel, then through again", kDefault,
         {Next(), Do(kPreA), Next(), Do(kFinalC), Cancel(), Next(), Next()}, nullptr,
         {Next(), Do(kPreA), Next(), Do(kFinalC)}},
        {"Back twice and forward again", kDefault,
         {Next(), Do(kPreA), Next(), Do(kFinalC), Back(), Back(), Next(), Next()}, nullptr,
         {Next(), Do(kPreA), Next(), Do(kFinalC)}},
        {"a pre edit made after a final edit", kDefault,
         {Next(), Next(), Do(kFinalC), Back(), Do(kPreA), Next()}, nullptr,
         {Next(), Do(kPreA), Next(), Do(kFinalC)}},
        {"Finish, then through the steps again in the same window", kDefault,
         {Next(), Do(kPreA), Next(), Do(kFinalC), Next(), Next(), Next()}, nullptr,
         {Next(), Do(kPreA), Next(), Do(kFinalC)}},
        {"closing the study answered No", kDefault,
         {Next(), Do(kPreA), CloseStudy(), Next(), Do(kFinalC), CloseStudy()}, nullptr,
         {Next(), Do(kPreA), Next(), Do(kFinalC)}},
        {"a failed Finish, then an edit", kDefault,
         {Next(), Do(kPreA), Next(), Do(kFinalC), FailedFinish(), Do(kFinalD)}, nullptr, {}},
        {"carried edit undone, Back, the pre edit undone too", kDefault,
         {Next(), Do(kPreA), Next(), Undo(), Back(), Undo(), Next()}, nullptr, {Next(), Next()}},
        {"Back to the start after a pre edit, then on", kDefault,
         {Next(), Do(kPreA), Back(), Next(), Next(), Do(kFinalC)}, nullptr,
         {Next(), Do(kPreA), Next(), Do(kFinalC)}},
        {"a later visit undoes the final and the carried edit", kDefault,
         {Next(), Do(kPreA), Next(), Do(kFinalC)}, nullptr, {},
         {Next(), Next(), Undo(), Undo()}},
        {"a later visit undoes the pre edit", kDefault,
         {Next(), Do(kPreA), Next(), Do(kFinalC)}, nullptr, {Next(), Next(), Do(kFinalC)},
         {Next(), Undo(), Next()}},
        {"a later visit edits both steps again", kDefault,
         {Next(), Do(kPreA), Next(), Do(kFinalC)}, nullptr,
         {Next(), Do(kPreA), Do(kPreB), Next(), Do(kFinalC), Do(kFinalD)},
         {Next(), Next(), Back(), Do(kPreB), Next(), Do(kFinalD)}},
        {"a later visit with fewer surfaces undoes a final edit", kFewer,
         {Next(), Do(kPreB), Next(), Do(kFinalC)}, nullptr, {Next(), Do(kPreB), Next()},
         {Next(), Next(), Undo()}},
        {"fewer surfaces, every edit undone", kFewer,
         {Next(), Do(kPreB), Next(), Do(kFinalC), Undo(), Undo(), Back(), Next()}, nullptr,
         {Next(), Do(kPreB), Next(), Undo()}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        RemoveEditingData();
        Depths pre, fin;
        ASSERT_NO_FATAL_FAILURE(Run(row.configuration, row.actions, pre, fin));
        if (!row.later.empty()) {
            ASSERT_NO_FATAL_FAILURE(Run(row.configuration, row.later, pre, fin));
        }
        if (row.between) {
            Visit v(configs.Folder());
            v.open(image, row.between);
            for (int i = 0; i < 3; ++i)
                ASSERT_NO_FATAL_FAILURE(v.act(Next(), retina));
        }
        {
            Visit again(configs.Folder());
            again.open(image, row.configuration);
            again.act(Next(), retina);
            ASSERT_EQ(again.panel().CurrentStepName(), "EditPre");
            EXPECT_EQ(again.shown(), pre);
            again.expectViewShows(pre);
            again.act(Next(), retina);
            ASSERT_EQ(again.panel().CurrentStepName(), "EditFinal");
            EXPECT_EQ(again.shown(), fin);
            again.expectViewShows(fin);
        }
        if (!row.sameAs.empty()) {
            RemoveEditingData();
            Depths refPre, refFin;
            ASSERT_NO_FATAL_FAILURE(Run(row.configuration, row.sameAs, refPre, refFin));
            EXPECT_EQ(refFin, fin);
        }
    }
}

TEST_F(CaseRevisit, ASecondStudyOfACaseBeingEditedIsNotSegmented)
{
    const QString elsewhere =
        "The case case7 is being edited in another study of this window. It is not segmented "
        "here, so that the edits of neither study are lost.";
    Visit v(configs.Folder());
    v.open(image, kDefault);
    v.act(Next(), retina);
    v.act(Do(kPreA), retina);
    const std::string preFile = file("_NudgeLines_Retina-VOQ-Pre.xml");
    const std::string before = testsupport::ReadTextFile(preFile);
    ASSERT_FALSE(before.empty());

    v.window.AddNewStudy();
    StudyContainer* second = v.window.GetStudies().last();
    SegControl& panel = *second->GetSegControl();
    panel.SetConfigFolder(QString::fromStdString(configs.Folder()));
    {
        ModalBoxAnswerer boxes;
        boxes.expect(elsewhere, QMessageBox::Ok);
        second->GetDataModule()->OpenDataFile(0, QString::fromStdString(image));
        EXPECT_TRUE(boxes.allAnswered());
    }
    {
        ModalBoxAnswerer boxes;
        boxes.expect(elsewhere, QMessageBox::Ok);
        panel.GotoNextStep();
        EXPECT_TRUE(boxes.allAnswered());
    }
    EXPECT_EQ(panel.CurrentStepName(), "StartPre");
    EXPECT_TRUE(second->GetDataModule()->meshes.empty());
    EXPECT_EQ(testsupport::ReadTextFile(preFile), before);

    // Once the first study has left its editing steps, the second may start.
    v.act(Back(), retina);
    ASSERT_EQ(v.panel().CurrentStepName(), "StartPre");
    {
        ModalBoxAnswerer boxes;
        boxes.expect(kStart, QMessageBox::Ok);
        panel.GotoNextStep();
        EXPECT_TRUE(boxes.allAnswered());
    }
    EXPECT_EQ(panel.CurrentStepName(), "EditPre");
    // And the first is now the one refused.
    {
        ModalBoxAnswerer boxes;
        boxes.expect(elsewhere, QMessageBox::Ok);
        v.panel().GotoNextStep();
        EXPECT_TRUE(boxes.allAnswered());
    }
    EXPECT_EQ(v.panel().CurrentStepName(), "StartPre");
}

TEST_F(CaseRevisit, ClosingTheWindowInAnEditingStepAsksOnceNamingTheStep)
{
    Visit v(configs.Folder());
    v.window.show();
    // A study without an image is not asked about.
    v.window.AddNewStudy();
    v.open(image, kDefault);
    v.act(Next(), retina);
    const QString question = "Quit while editing?\n\ncase7: step 2, Edit pre-segmentation\n\n"
                             "The surfaces and the editing time of these steps are not saved.";
    {
        ModalBoxAnswerer boxes;
        boxes.expect("?", question, QMessageBox::No);
        EXPECT_FALSE(v.window.close());
        EXPECT_TRUE(boxes.allAnswered());
    }
    EXPECT_TRUE(v.window.isVisible());
    EXPECT_EQ(v.panel().CurrentStepName(), "EditPre");
    {
        ModalBoxAnswerer boxes;
        boxes.expect("?", question, QMessageBox::Yes);
        EXPECT_TRUE(v.window.close());
        EXPECT_TRUE(boxes.allAnswered());
    }
    EXPECT_FALSE(v.window.isVisible());

    // In StartPre the window closes without a question.
    Visit idle(configs.Folder());
    idle.window.show();
    idle.open(image, kDefault);
    EXPECT_TRUE(idle.window.close());
}

// Closing the study in the final step: "No" keeps everything as shown;
// "Yes" closes it, and a new window shows the edits the reader left.
TEST_F(CaseRevisit, ClosingTheStudyInAnEditingStepKeepsItsEditsForTheNextVisit)
{
    Depths shown;
    {
        Visit v(configs.Folder());
        v.open(image, kDefault);
        for (const Action& a : {Next(), Do(kPreA), Next(), Do(kFinalC)})
            ASSERT_NO_FATAL_FAILURE(v.act(a, retina));
        shown = v.shown();
        v.act(CloseStudy(), retina);
        EXPECT_EQ(v.panel().CurrentStepName(), "EditFinal");
        EXPECT_EQ(v.shown(), shown);
        {
            ModalBoxAnswerer boxes;
            boxes.expect("?", "Restart workflow?", QMessageBox::Yes);
            EXPECT_TRUE(v.study->close());
            EXPECT_TRUE(boxes.allAnswered());
        }
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        EXPECT_TRUE(v.window.GetStudies().isEmpty());
        v.study = nullptr;
    }
    Visit again(configs.Folder());
    again.open(image, kDefault);
    again.act(Next(), retina);
    ASSERT_EQ(again.panel().CurrentStepName(), "EditPre");
    EXPECT_EQ(again.shown(), FileDepths(file(kPreSurfaces), true));
    again.act(Next(), retina);
    ASSERT_EQ(again.panel().CurrentStepName(), "EditFinal");
    EXPECT_EQ(again.shown(), shown);
    again.expectViewShows(shown);
}

// An edit the panel cannot send (a surface the configuration leaves out, no
// surface chosen) is refused with a message before it reaches the driver:
// the points stay for the surface the reader chooses next, and nothing shown
// changes.
TEST_F(CaseRevisit, RefusedEditsKeepThePointsForTheSurfaceChosenNext)
{
    struct Case
    {
        const char* name;
        const char* configuration;
        Edit edit;
        QString refused;
    };
    const Case cases[] = {
        {"surface left out", kFewer, kFinalD,
         "Surface 10 is not segmented with the configuration of this step. Choose another "
         "surface to edit; the points are kept."},
        {"no surface chosen", kDefault, Edit{-1, kFinalD.g, kFinalD.z, kFinalD.rows, kFinalD.x0},
         "No surface is chosen. Choose the surface to edit; the points are kept."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Visit v(configs.Folder());
        v.open(image, c.configuration);
        v.act(Next(), retina);
        v.act(Next(), retina);
        ASSERT_EQ(v.panel().CurrentStepName(), "EditFinal");
        std::vector<int> edited;
        size_t sent = 0;
        v.panel().SigEditGraphSeg.connect([&](int surface, int, const std::vector<vnl_float_3>& p) {
            edited.push_back(surface);
            sent = p.size();
        });
        const Depths before = v.shown();
        {
            ModalBoxAnswerer boxes;
            boxes.expect(c.refused, QMessageBox::Ok);
            ASSERT_NO_FATAL_FAILURE(v.click(c.edit, retina));
            EXPECT_TRUE(boxes.allAnswered());
        }
        EXPECT_TRUE(edited.empty());
        EXPECT_EQ(v.panel().NudgePoints().size(), 4u);
        EXPECT_EQ(v.shown(), before);

        // The reader chooses a surface that is segmented: the same points go.
        v.panel().finalSurfaceCombo->setCurrentIndex(10);
        v.panel().EditSeg();
        EXPECT_EQ(edited, std::vector<int>({10}));
        EXPECT_EQ(sent, 4u);
        EXPECT_TRUE(v.panel().NudgePoints().empty());
    }
}

// Editing data that cannot be read is told when its step opens: the reader
// knows why the edits left there are not shown. The file stays as it was.
TEST_F(CaseRevisit, EditingDataThatCannotBeReadIsToldWhenItsStepOpens)
{
    const char* const kSuffixes[] = {"_NudgeLines_Retina-VOQ-Pre.xml",
                                     "_NudgeLines_Retina-VOQ-Final.xml"};
    for (const char* suffix : kSuffixes)
        data.WriteFile(std::string("case7") + suffix, "<nudge_lines>cut short");
    Visit v(configs.Folder());
    v.open(image, kDefault);
    for (int k = 0; k < 2; ++k) {
        SCOPED_TRACE(kSuffixes[k]);
        const std::string path = file(kSuffixes[k]);
        ModalBoxAnswerer boxes;
        if (k == 1)
            boxes.expect("?", kDone, QMessageBox::Yes);
        boxes.expect(QString::fromStdString("The editing data " + path +
                                            " cannot be read, so the edits it holds are not "
                                            "shown. The file is kept as it is."),
                     QMessageBox::Ok);
        boxes.expect(kStart, QMessageBox::Ok);
        v.panel().GotoNextStep();
        EXPECT_TRUE(boxes.allAnswered());
        EXPECT_EQ(testsupport::ReadTextFile(path), "<nudge_lines>cut short");
    }
    EXPECT_EQ(v.panel().CurrentStepName(), "EditFinal");
}
