// The workflow inside a study: the tab, the order of the receivers of every
// workflow signal, the busy flag during runs and a new image while editing.
#include <gtest/gtest.h>

#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QSpinBox>
#include <QListWidget>
#include <QTabWidget>
#include <QTest>
#include <QTimer>

#include "octlib/ISurfaces.h"
#include "studydata/DataModule.h"
#include "tests/guisupport/ModalBoxAnswerer.h"
#include "tests/support/SyntheticRetina.h"
#include "tests/support/VendorFixtures.h"
#include "tests/viewer/SliceWindowFixture.h"
#include "tests/viewer/StudyFixture.h"
#include "tests/viewer/WorkflowFixture.h"
#include "viewer/ControlModule.h"
#include "viewer/GeneralStatusBar.h"
#include "viewer/GeneralToolBar.h"
#include "viewer/SliceWindow.h"
#include "viewer/StudyContainer.h"
#include "workflow/GraphSeg.h"
#include "workflow/SegControl.h"

namespace {

using StudyWorkflowTest = viewertest::ResourcesTest;
using viewertest::Trace;
using viewertest::TraceRecorder;

// A new study has exactly one tab, and that tab wraps the workflow panel in a scroll area. The
// panel is numbered 1, starts active, and has a segmentation driver beside it. Switching to tab 2
// must deactivate the panel, so its active state follows the current tab.
TEST_F(StudyWorkflowTest, thePanelIsTabOneAndActive)
{
    StudyContainer study(0);
    QTabWidget* tabs = study.GetTabWidget();
    ASSERT_EQ(tabs->count(), 1);
    EXPECT_EQ(tabs->tabText(0), QString("RIDUzu"));
    // The tab scrolls the panel where the window is too small for it.
    auto* area = qobject_cast<QScrollArea*>(tabs->widget(0));
    ASSERT_NE(area, nullptr);
    EXPECT_EQ(area->widget(), study.GetSegControl());
    EXPECT_EQ(study.GetSegControl()->number, 1);
    EXPECT_TRUE(study.GetSegControl()->IsActive());
    EXPECT_NE(study.GetGraphSeg(), nullptr);
    study.SwitchToTab(2);
    EXPECT_FALSE(study.GetSegControl()->IsActive());
}

// Each case sends one signal and lists, in order, the receivers the recorder must see. An empty
// list means that no traced receiver may hear the signal at all. A new signal connected in the
// study needs its own case here.
TEST_F(StudyWorkflowTest, receiversOfEveryWorkflowSignalRunInTheirOrder)
{
    StudyContainer study(0);
    GraphSeg* driver = study.GetGraphSeg();
    SegControl* panel = study.GetSegControl();
    ControlModule* control = study.GetControlModule();
    SliceWindow* xy = study.GetXYView();
    SliceWindow* yz = study.GetYZView();
    // These locals serve as arguments and out-parameters of the signals. Every lambda captures
    // them by reference, so they must outlive the loop below.
    std::string folder;
    bool flag = false;
    vnl_float_3 point(0.0f, 0.0f, 0.0f);
    DataModule::ImageType::Pointer image;
    LConfiguration configuration;
    struct Case
    {
        const char* signal;
        std::function<void()> send;
        Trace receivers;
    };
    const std::vector<Case> cases = {
        {"GraphSeg::SigSetOCTMesh", [&] { driver->SigSetOCTMesh(0, {}); }, {"DataModule::SetOCTMesh"}},
        {"GraphSeg::SigSetPartialOCTMesh", [&] { driver->SigSetPartialOCTMesh(0, {}, {}); },
         {"DataModule::SetPartialOCTMesh"}},
        {"GraphSeg::SigGetResultPath", [&] { driver->SigGetResultPath(folder); },
         {"DataModule::GetResultPath"}},
        {"GraphSeg::SigGraphSolving", [&] { driver->SigGraphSolving(); }, {"SegControl::GraphSolving"}},
        {"GraphSeg::SigKeepAlive", [&] { driver->SigKeepAlive(); }, {"SegControl::KeepAlive"}},
        {"SegControl::SigGraphSegOCT", [&] { panel->SigGraphSegOCT(nullptr, "c", true, flag); },
         {"GraphSeg::GraphSegOCT"}},
        {"SegControl::SigSaveSegResult", [&] { panel->SigSaveSegResult(flag); },
         {"GraphSeg::SaveSegResult"}},
        {"SegControl::SigEditGraphSeg", [&] { panel->SigEditGraphSeg(0, 0, {}); },
         {"GraphSeg::EditGraphSeg"}},
        {"SegControl::SigUndoEditGraphSeg", [&] { panel->SigUndoEditGraphSeg(point); },
         {"GraphSeg::UndoEditGraphSeg"}},
        {"SegControl::SigSaveEditData", [&] { panel->SigSaveEditData("x.edt"); },
         {"GraphSeg::SaveEditData"}},
        {"SegControl::SigLoadEditData", [&] { panel->SigLoadEditData("/nonexistent/x.xml"); },
         {"GraphSeg::LoadEditData"}},
        {"SegControl::SigReset", [&] { panel->SigReset(); }, {"GraphSeg::Reset"}},
        {"SegControl::SigPreDeleteGraph", [&] { panel->SigPreDeleteGraph(); },
         {"GraphSeg::PreDeleteGraph"}},
        {"SegControl::SigChooseConfiguration",
         [&] { panel->SigChooseConfiguration(&configuration, "c.json"); },
         {"GraphSeg::ChooseConfiguration"}},
        {"SegControl::SigSetSurfaceSmoothingOption", [&] { panel->SigSetSurfaceSmoothingOption(3); },
         {"GraphSeg::SetSurfaceSmoothingOption"}},
        {"SegControl::SigSwitchToTab", [&] { panel->SigSwitchToTab(1); },
         {"StudyContainer::SwitchToTab"}},
        {"SegControl::SigGetImage", [&] { panel->SigGetImage(image); }, {"DataModule::GetImage"}},
        {"SegControl::SigCloseData", [&] { panel->SigCloseData(2); }, {"DataModule::CloseData"}},
        {"SegControl::SigGetResultPath", [&] { panel->SigGetResultPath(folder); },
         {"DataModule::GetResultPath"}},
        {"SegControl::SigMeshChanged", [&] { panel->SigMeshChanged(0); },
         {"ControlModule::MeshChanged"}},
        {"SegControl::SigSetAltPtMode", [&] { panel->SigSetAltPtMode(0); },
         {"ControlModule::SetAltPtMode"}},
        {"SegControl::SigSetPhyPoint", [&] { panel->SigSetPhyPoint(point, 0); },
         {"ControlModule::SetPhyPoint"}},
        {"SegControl::SigSetContourFlags", [&] { panel->SigSetContourFlags({}, false); },
         {"SliceWindow::SetContourFlags (XY)", "SliceWindow::SetContourFlags (YZ)"}},
        {"StudyContainer::SigActivate", [&] { study.SigActivate(1); }, {"SegControl::Activate"}},
        {"ControlModule::SigSetNudgePoint", [&] { control->SigSetNudgePoint(NudgePoint()); },
         {"SegControl::SetNudgePoint"}},
        {"ControlModule::SigSetAltPoint", [&] { control->SigSetAltPoint(point, 0); }, {}},
        {"SliceWindow::SigSurfaceSelected (XY)", [&] { xy->SigSurfaceSelected(-1); },
         {"SegControl::SurfaceSelected (XY)"}},
        {"SliceWindow::SigSurfaceSelected (YZ)", [&] { yz->SigSurfaceSelected(-1); },
         {"SegControl::SurfaceSelected (YZ)"}},
        {"SliceWindow::SigPickingEnded (XY)", [&] { xy->SigPickingEnded(); },
         {"SegControl::PickingEnded (XY)"}},
        {"SliceWindow::SigPickingEnded (YZ)", [&] { yz->SigPickingEnded(); },
         {"SegControl::PickingEnded (YZ)"}},
        // The guard is the one busy state: nothing else hears of it.
        {"SegControl::SigSetBusy", [&] { panel->SigSetBusy(false); }, {}},
        {"StudyContainer::SigConfirmImageChange", [&] { study.SigConfirmImageChange(flag); },
         {"SegControl::ConfirmImageChange"}},
    };
    // The recorder starts after the cases are built and before any is sent, so only the sends are
    // traced. The loop relies on take() returning just what the current send recorded, so that
    // each comparison covers one signal.
    TraceRecorder recorder;
    for (const Case& c : cases) {
        c.send();
        // The signal name goes into the failure message, so a failing case names itself.
        EXPECT_EQ(recorder.take(), c.receivers) << c.signal;
    }
}

// A study on the small retina in EditPre.
struct EditingStudy
{
    // Holds the study files; the tests write later cases, such as case2 and case3, into the same
    // folder beside case1.
    testsupport::TempDir dir;
    testsupport::TempDir configs;
    // Declared after both folders, so the folders exist before the study is built and are
    // destroyed only after it, since members are destroyed in reverse order.
    StudyContainer study{0};
    // Both pointers are taken from study, which its earlier declaration builds first.
    SegControl* panel = study.GetSegControl();
    DataModule* data = study.GetDataModule();

    // The configuration is set before the file is opened, and one Next then moves the panel on.
    // Each test asserts that this leaves it at EditPre before relying on it.
    EditingStudy()
    {
        workflowtest::UseDefaultConfiguration(panel, configs);
        data->OpenDataFile(0, viewertest::WriteStudyFiles(dir, "case1"));
        workflowtest::Next(panel, false, true);
    }
};

// The first open, through the tool bar, is refused with No: the title, step and case all stay as
// they were. The second, by a drop, is accepted with Yes: the study takes case2 and the workflow
// starts again at StartPre. Both ways of opening must ask the same question first.
TEST_F(StudyWorkflowTest, aNewImageWhileEditingIsConfirmedBeforeItIsOpened)
{
    EditingStudy s;
    ASSERT_EQ(s.panel->CurrentStepName(), "EditPre");
    const QString other = viewertest::WriteStudyFiles(s.dir, "case2");
    {
        // The answerer lives only for this block, so its expected box must appear during the send
        // inside it.
        ModalBoxAnswerer boxes;
        boxes.expect("?", "Restart workflow?", QMessageBox::No);
        s.study.GetToolBar()->SigOpenDataFile(0, other);
    }
    // The title still reads as it did before the refused open.
    EXPECT_EQ(s.study.windowTitle(), QString("case1 result"));
    EXPECT_EQ(s.panel->CurrentStepName(), "EditPre");
    EXPECT_EQ(s.panel->CaseName(), "case1");
    {
        ModalBoxAnswerer boxes;
        boxes.expect("?", "Restart workflow?", QMessageBox::Yes);
        viewertest::DropFiles(&s.study, {other});
    }
    EXPECT_EQ(s.study.windowTitle(), QString("case2 "));
    EXPECT_EQ(s.panel->CurrentStepName(), "StartPre");
    EXPECT_EQ(s.panel->CaseName(), "case2");
}

// What a reader sees of a study, to compare before and after an open.
struct StudySnapshot
{
    // Rendered images of both views, so any change in what is drawn shows up as a pixel
    // difference.
    QImage xy, yz;
    QString title;
    std::string step, caseName;
    // The image and the meshes are compared by address. That shows whether the same objects are
    // still held, not merely whether their contents match.
    const void* image = nullptr;
    std::vector<const void*> meshes;
    // The texts of every status-bar label and tool-bar spin box, in findChildren order. A changed
    // count or value makes the lists unequal.
    QStringList status, spins;
    QString imgPath, surPath, imgSuffix;

    explicit StudySnapshot(StudyContainer& study)
    {
        xy = slicetest::grabbed(*study.GetXYView());
        yz = slicetest::grabbed(*study.GetYZView());
        title = study.windowTitle();
        step = study.GetSegControl()->CurrentStepName();
        caseName = study.GetSegControl()->CaseName();
        DataModule* data = study.GetDataModule();
        image = data->image.GetPointer();
        for (const auto& mesh : data->meshes)
            meshes.push_back(mesh.GetPointer());
        for (QLabel* label : study.GetStatusBar()->findChildren<QLabel*>())
            status << label->text();
        for (QSpinBox* spin : study.GetToolBar()->findChildren<QSpinBox*>())
            spins << spin->text();
        imgPath = data->ImgPath;
        surPath = data->SurPath;
        imgSuffix = data->ImgSuffix;
    }
    // Compares field by field. The tests wrap it in EXPECT_TRUE, so a failure does not say which
    // field differs.
    bool operator==(const StudySnapshot& o) const
    {
        return xy == o.xy && yz == o.yz && title == o.title && step == o.step &&
               caseName == o.caseName && image == o.image && meshes == o.meshes &&
               status == o.status && spins == o.spins && imgPath == o.imgPath &&
               surPath == o.surPath && imgSuffix == o.imgSuffix;
    }
};

// A file that cannot be read, chosen while an editing step runs, leaves the
// study exactly as it was (no "Restart workflow?" either) and says why in
// one box: the reader's own message and the file.
TEST_F(StudyWorkflowTest, aFailedOpenKeepsTheStudyAndShowsTheReason)
{
    // Each unreadable image, then each unreadable surfaces file, is opened through the tool bar.
    // Each one must raise exactly the expected box, which is answered Ok, and must leave the
    // snapshot unchanged.
    EditingStudy s;
    ASSERT_EQ(s.panel->CurrentStepName(), "EditPre");
    // Meshes are present, so a failed open that dropped them would change the snapshot.
    ASSERT_FALSE(s.data->meshes.empty());
    const testsupport::TempDir other;
    const std::string text = other.Path("notes.txt");
    const std::string empty = other.Path("empty.vol");
    const std::string truncated = other.Path("truncated.vol");
    const std::string folder = other.Path("scans.vol");
    // Returns false if the file cannot be opened or the write fails. Writing "" writes 0 bytes,
    // which passes the >= 0 test and leaves an empty file.
    auto write = [](const std::string& path, const char* content) {
        QFile file(QString::fromStdString(path));
        return file.open(QIODevice::WriteOnly) && file.write(content) >= 0;
    };
    ASSERT_TRUE(write(text, "a note, not a scan\n"));
    ASSERT_TRUE(write(empty, ""));
    lamivex_test::HeidelbergLayout layout;
    layout.sizeX = 64;
    layout.sizeY = 48;
    layout.sizeZ = 3;
    ASSERT_TRUE(lamivex_test::WriteHeidelbergFile(truncated, layout,
                                                 [](int x, int y, int) { return 0.01f * (x + y); }));
    // The file is first written complete and then has its tail cut off. Its start stays readable,
    // so the reader gets as far as counting B-scans, as the expected reason shows.
    ASSERT_TRUE(QFile::resize(QString::fromStdString(truncated),
                              QFileInfo(QString::fromStdString(truncated)).size() - 5000));
    // A folder with a .vol name, which must be refused as not a regular file.
    ASSERT_TRUE(QDir().mkpath(QString::fromStdString(folder)));
    struct Case
    {
        std::string file;
        QString reason;
    } cases[] = {
        {text, "Error: Unsupported OCT"},
        {empty, QString::fromStdString(empty) + ": the file is empty"},
        // 64 x 48 floats and the B-scan header a record: 5000 bytes less
        // leave two of the three.
        {truncated, "Error: Unsupported OCT: the file ends after 2 of 3 B-scans"},
        {folder, QString::fromStdString(folder) + ": not a regular file"},
    };
    // One snapshot is taken before both loops and compared after every case. Each failed open must
    // therefore leave the study as it was before the first attempt, not merely as it was after the
    // previous one.
    const StudySnapshot before(s.study);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        const QString path = QString::fromStdString(c.file);
        {
            ModalBoxAnswerer boxes;
            // The expected text joins the path, a blank line, and the reader's own reason.
            boxes.expect("Lamivex", "The image file " + path + " cannot be opened.\n\n" + c.reason,
                         QMessageBox::Ok);
            s.study.GetToolBar()->SigOpenDataFile(0, path);
            // On failure, the boxes actually seen are joined into the message.
            EXPECT_TRUE(boxes.allAnswered()) << boxes.seen().join(" | ").toStdString();
        }
        EXPECT_TRUE(StudySnapshot(s.study) == before);
    }
    // The same for surfaces files: of another image size, not XML, empty,
    // or holding no surfaces.
    const std::string narrow = other.Path("narrow.xml");
    {
        OCTLib::ISurfaces surfaces;
        const SyntheticRetina retina(SyntheticRetinaParams::Compact(1));
        retina.FillSurfaces(surfaces);
        // Surfaces from the compact retina do not match the size of the study's image; the
        // expected reason names both sizes.
        ASSERT_EQ(surfaces.SaveXML(narrow.c_str()), 0);
    }
    const std::string notXML = other.Path("notes.xml");
    ASSERT_TRUE(write(notXML, "a note,\nnot surfaces\n"));
    const std::string emptyXML = other.Path("empty.xml");
    ASSERT_TRUE(write(emptyXML, ""));
    const std::string none = other.Path("none.xml");
    {
        OCTLib::ISurfaces surfaces;
        const SyntheticRetina retina(SyntheticRetinaParams::Small(1));
        retina.FillSurfaces(surfaces);
        // Cleared after filling, so the saved file is still valid XML but holds no surfaces.
        surfaces.surfaceNum = 0;
        ASSERT_EQ(surfaces.SaveXML(none.c_str()), 0);
    }
    const Case surfaceCases[] = {
        {narrow, "The surfaces are of 160 x 5 columns, the image of 64 x 8 (A-scans x B-scans)."},
        {notXML, QString::fromStdString(notXML) +
                     ": not a surfaces file: text where an XML element should be (line 1)"},
        {emptyXML, QString::fromStdString(emptyXML) + ": not a surfaces file: the file is empty"},
        {none, "The file holds no surfaces."},
    };
    for (const Case& c : surfaceCases) {
        SCOPED_TRACE(c.file);
        const QString path = QString::fromStdString(c.file);
        {
            ModalBoxAnswerer boxes;
            boxes.expect("Lamivex",
                         "The surfaces file " + path + " cannot be opened.\n\n" + c.reason,
                         QMessageBox::Ok);
            // The first argument here is 2, against 0 for the images above; the expected box text
            // shows that the path is then treated as a surfaces file.
            s.study.GetToolBar()->SigOpenDataFile(2, path);
            EXPECT_TRUE(boxes.allAnswered()) << boxes.seen().join(" | ").toStdString();
        }
        // Still compared with the snapshot taken before the image cases.
        EXPECT_TRUE(StudySnapshot(s.study) == before);
    }
}

// "Open image" opens the file chosen, also when its name has no '.': not
// that name with the suffix of the image before.
TEST_F(StudyWorkflowTest, anImageChosenWithoutADotIsTheFileOpened)
{
    testsupport::TempDir dir;
    StudyContainer study(0);
    const QString image = viewertest::WriteStudyFiles(dir, "case1");
    study.GetDataModule()->OpenDataFile(0, image);
    ASSERT_EQ(study.windowTitle(), QString("case1 "));
    // "scan" holds a Heidelberg volume; "scan.mhd" beside it another image.
    const std::string scan = dir.Path("scan");
    lamivex_test::HeidelbergLayout layout;
    layout.sizeX = 64;
    layout.sizeY = 48;
    layout.sizeZ = 3;
    ASSERT_TRUE(lamivex_test::WriteHeidelbergFile(scan, layout,
                                                 [](int x, int y, int) { return 0.01f * (x + y); }));
    // A readable image now sits beside scan under the old image's suffix. If the open fell back to
    // that name, it would succeed and change the title.
    ASSERT_TRUE(QFile::copy(image, QString::fromStdString(dir.Path("scan.mhd"))));
    {
        // Without a '.' the file has no extension a reader knows.
        ModalBoxAnswerer boxes;
        boxes.expect("Lamivex",
                     "The image file " + QString::fromStdString(scan) +
                         " cannot be opened.\n\nError: Unsupported OCT",
                     QMessageBox::Ok);
        study.GetToolBar()->SigOpenDataFile(0, QString::fromStdString(scan));
        EXPECT_TRUE(boxes.allAnswered()) << boxes.seen().join(" | ").toStdString();
    }
    // The title still names case1, so neither scan nor scan.mhd was opened.
    EXPECT_EQ(study.windowTitle(), QString("case1 "));
}

// Next starts the final run. The first solving signal records the busy flag and the button states,
// then queues a drop and a close. Both must be held off with the busy box. Afterwards the study
// must be at EditFinal, still on case1, with that step's buttons enabled again.
TEST_F(StudyWorkflowTest, theStudyIsBusyDuringARunAndHoldsOffDropsAndClosing)
{
    EditingStudy s;
    std::vector<bool> busyDuringRun;
    std::vector<bool> enabledDuringRun;
    bool dropTried = false;
    // At the first event processing of the final run.
    s.study.GetGraphSeg()->SigGraphSolving.connect([&] {
        // Later emissions are ignored, so only one drop and one close are queued, however often
        // the run reports solving.
        if (dropTried)
            return;
        dropTried = true;
        busyDuringRun.push_back(s.data->IsBusy());
        // The buttons held off look it.
        SegControl* p = s.panel;
        for (QPushButton* b : {p->nextButton, p->backButton, p->cancelButton, p->preEditButton,
                               p->preUndoButton, p->finalEditButton, p->finalUndoButton})
            enabledDuringRun.push_back(b->isEnabled());
        // The zero-delay timer runs the drop and the close from the run's own event processing,
        // while the study is still busy, not from inside the signal handler.
        QTimer::singleShot(0, [&] {
            viewertest::DropFiles(&s.study, {viewertest::WriteStudyFiles(s.dir, "case3")});
            s.study.close();
        });
    });
    {
        ModalBoxAnswerer boxes;
        // One expected box per event: the done-editing question (Yes starts the run), a busy box
        // for the drop, a busy box for the close, then the start-editing notice.
        boxes.expect("?", workflowtest::kDoneEditing, QMessageBox::Yes);
        boxes.expect(GeneralToolBar::BusyMessage(), QMessageBox::Ok);
        boxes.expect(GeneralToolBar::BusyMessage(), QMessageBox::Ok);
        boxes.expect(workflowtest::kStartEditing, QMessageBox::Ok);
        s.panel->nextButton->click();
        EXPECT_TRUE(boxes.allAnswered());
    }
    // Exactly one entry, so the handler ran once, and the flag was set at that moment.
    EXPECT_EQ(busyDuringRun, std::vector<bool>{true});
    // One false for each of the seven buttons listed in the handler.
    EXPECT_EQ(enabledDuringRun, std::vector<bool>(7, false));
    EXPECT_FALSE(s.data->IsBusy());
    // Only these four buttons are checked after the run; the back and pre-edit buttons are not.
    for (QPushButton* b : {s.panel->nextButton, s.panel->cancelButton, s.panel->finalEditButton,
                           s.panel->finalUndoButton})
        EXPECT_TRUE(b->isEnabled());
    EXPECT_EQ(s.panel->CurrentStepName(), "EditFinal");
    EXPECT_EQ(s.panel->CaseName(), "case1");
}

TEST_F(StudyWorkflowTest, thePanelKeepsTheNudgePointsTheViewShows)
{
    EditingStudy s;
    s.study.GetTabWidget()->show();
    s.study.show();
    SliceWindow* xy = s.study.GetXYView();
    // The clicks below rely on the view already being in this point mode at EditPre.
    ASSERT_EQ(xy->AltPtMode(), 3);
    for (int x : {10, 20, 30})
        slicetest::release(*xy, {x, 40}, Qt::NoModifier, Qt::RightButton);
    ASSERT_EQ(s.panel->NudgePoints().size(), 3u);
    const vnl_float_3 second = s.panel->NudgePoints()[1];
    // Escape takes the last point off the view and out of the next edit.
    slicetest::key(*xy, Qt::Key_Escape);
    EXPECT_EQ(xy->ClickedPoints().size(), 4u);
    ASSERT_EQ(s.panel->NudgePoints().size(), 2u);
    // The second point is unchanged, so Escape removed the last point and not another.
    EXPECT_EQ(s.panel->NudgePoints()[1], second);
    // A step to the next B-scan keeps the points of the old one, drawn
    // again when it is shown again.
    slicetest::wheel(*xy, 120);
    EXPECT_TRUE(xy->ClickedPoints().empty());
    EXPECT_EQ(s.panel->NudgePoints().size(), 2u);
    slicetest::wheel(*xy, -120);
    EXPECT_EQ(xy->ClickedPoints().size(), 4u);
}

// A right click still pending when an undo processes events is drawn by the
// view; the panel takes it too, so the next edit uses the points shown.
TEST_F(StudyWorkflowTest, aPointClickedWhileAnUndoStartsIsKeptByViewAndPanel)
{
    EditingStudy s;
    s.study.GetTabWidget()->show();
    s.study.show();
    SliceWindow* xy = s.study.GetXYView();
    ASSERT_EQ(xy->AltPtMode(), 3);
    slicetest::release(*xy, {10, 40}, Qt::NoModifier, Qt::RightButton);
    ASSERT_EQ(s.panel->NudgePoints().size(), 1u);

    std::vector<size_t> edited;
    s.panel->SigEditGraphSeg.connect(
        [&edited](int, int, const std::vector<vnl_float_3>& points) {
            edited.push_back(points.size());
        });
    // The zero-delay timer makes the release run when the undo processes events, so the click
    // lands while the undo is under way.
    QTimer::singleShot(0, [xy] {
        slicetest::release(*xy, {20, 40}, Qt::NoModifier, Qt::RightButton);
    });
    s.panel->preUndoButton->click();
    EXPECT_EQ(xy->ClickedPoints().size(), 4u);
    // One earlier point plus the queued one: 1 + 1 = 2.
    ASSERT_EQ(s.panel->NudgePoints().size(), 2u);

    s.panel->preSurfaceCombo->setCurrentIndex(0);
    s.panel->preEditButton->click();
    // The edit sends exactly the two points shown.
    EXPECT_EQ(edited, std::vector<size_t>{2});
    EXPECT_TRUE(xy->ClickedPoints().empty());
    // The edit clears both the view's points and the panel's points.
    EXPECT_TRUE(s.panel->NudgePoints().empty());
}

} // namespace

namespace {

TEST_F(StudyWorkflowTest, theNKeyStepsForwardFromAnyWidgetOfTheWindow)
{
    testsupport::TempDir dir;
    testsupport::TempDir configs;
    StudyContainer study(0);
    SegControl* panel = study.GetSegControl();
    workflowtest::UseDefaultConfiguration(panel, configs);
    study.GetDataModule()->OpenDataFile(0, viewertest::WriteStudyFiles(dir, "case1"));
    study.GetTabWidget()->show();
    study.show();
    // The window must be active for the key click to reach it.
    ASSERT_TRUE(QTest::qWaitForWindowActive(&study));
    // Focus is put on a widget that is not a button, to check that N still reaches the step.
    panel->configList->setFocus();
    {
        ModalBoxAnswerer boxes;
        boxes.expect(workflowtest::kStartEditing, QMessageBox::Ok);
        QTest::keyClick(panel->configList, Qt::Key_N);
    }
    EXPECT_EQ(panel->CurrentStepName(), "EditPre");
}

} // namespace
