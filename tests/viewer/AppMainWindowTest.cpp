// The main window: numbering of studies, layouts, broadcasts, crosshair
// synchronisation, the two zoom states, panel visibility and drops.
#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QImage>
#include <QPointer>
#include <QScrollArea>
#include <QSpinBox>
#include <QTabWidget>

#include "studydata/DataModule.h"
#include "tests/guisupport/ModalBoxAnswerer.h"
#include "tests/viewer/StudyFixture.h"
#include "viewer/AppMainWindow.h"
#include "viewer/ControlModule.h"
#include "viewer/GeneralToolBar.h"
#include "viewer/SliceWindow.h"
#include "viewer/StudyContainer.h"

namespace {

// Gives the study numbers in the order GetStudies returns them, so the tests below check both
// which numbers exist and the order of the docks, for example {1, 0, 2} after a layout switch.
std::vector<int> numbers(const AppMainWindow& window)
{
    std::vector<int> n;
    for (const StudyContainer* study : window.GetStudies())
        n.push_back(study->GetStudyNumber());
    return n;
}

// Closes the study with the given number and flushes deferred deletes, so the QPointer proves the
// container is really destroyed, not just hidden. If no study has that number, a non-fatal failure
// is recorded and the test goes on.
void closeStudy(AppMainWindow& window, int number)
{
    for (StudyContainer* study : window.GetStudies())
        if (study->GetStudyNumber() == number) {
            QPointer<StudyContainer> guard(study);
            ASSERT_TRUE(study->close());
            // Runs pending deleteLater requests now; without this the container would still exist
            // and the guard check below could not pass.
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
            ASSERT_TRUE(guard.isNull());
            return;
        }
    ADD_FAILURE() << "no study " << number;
}

// Looks an action up by its visible text, so a renamed action makes this return nullptr. Most
// callers trigger the result directly, so the texts must match exactly.
QAction* action(GeneralToolBar* bar, const QString& text)
{
    for (QAction* a : bar->findChildren<QAction*>())
        if (a->text() == text)
            return a;
    return nullptr;
}

using MainWindowTest = viewertest::ResourcesTest;

} // namespace

// Numbering trace: start {0}; the "New study" action and AddNewStudy give {0, 1, 2}. Closing 2 and
// adding gives 2 again, one above the highest left (1). Closing 0 and adding gives 3, not 0, so
// numbers below the highest are never reused.
TEST_F(MainWindowTest, StartsWithOneStudyAndNumbersNewOnesAfterTheHighest)
{
    AppMainWindow window;
    EXPECT_EQ(window.windowTitle(), "Lamivex");
    EXPECT_TRUE(window.acceptDrops());
    EXPECT_EQ(window.dockOptions(), QMainWindow::AnimatedDocks);
    EXPECT_EQ(window.contextMenuPolicy(), Qt::NoContextMenu);
    const Qt::WindowFlags flags = window.windowFlags();
    for (Qt::WindowType hint : {Qt::WindowTitleHint, Qt::WindowCloseButtonHint,
                                Qt::WindowMinimizeButtonHint, Qt::WindowMaximizeButtonHint})
        EXPECT_TRUE(flags.testFlag(hint)) << hint;
    EXPECT_EQ(window.GetMainToolBar()->GetMode(), 2);
    EXPECT_TRUE(window.GetMainToolBar()->IsSyncChecked());
    EXPECT_FALSE(window.IsVerticalLayout());
    EXPECT_EQ(numbers(window), std::vector<int>{0});
    EXPECT_EQ(window.dockWidgetArea(window.GetStudies()[0]), Qt::RightDockWidgetArea);

    action(window.GetMainToolBar(), "New study")->trigger();
    window.AddNewStudy();
    EXPECT_EQ(numbers(window), (std::vector<int>{0, 1, 2}));
    closeStudy(window, 2);
    window.AddNewStudy();
    EXPECT_EQ(numbers(window), (std::vector<int>{0, 1, 2}));
    closeStudy(window, 0);
    window.AddNewStudy();
    EXPECT_EQ(numbers(window), (std::vector<int>{1, 2, 3}));
    // A closing report for a number not in the list must change nothing.
    window.StudyClosing(42); // not in the list
    EXPECT_EQ(numbers(window), (std::vector<int>{1, 2, 3}));
}

// Each case gives the left x of each dock in list order and the study numbers expected after
// switching to the side-by-side layout. For "three" the lefts 300, 0, 600 sort to study 1, study
// 0, study 2. Equal lefts keep list order, so the sort must be stable.
TEST_F(MainWindowTest, LayoutSwitchReordersDocksByTheirPlace)
{
    struct Case
    {
        const char* name;
        std::vector<int> lefts; // left coordinate of each dock, in list order
        std::vector<int> order;
    };
    const Case cases[] = {
        {"single study", {0}, {0}},
        {"right one first", {420, 0}, {1, 0}},
        {"equal keys keep their order", {0, 0, 0}, {0, 1, 2}},
        {"three", {300, 0, 600}, {1, 0, 2}},
    };
    for (const Case& c : cases) {
        AppMainWindow window;
        while (window.GetStudies().size() < int(c.lefts.size()))
            window.AddNewStudy();
        for (int i = 0; i < int(c.lefts.size()); ++i)
            window.GetStudies()[i]->setGeometry(c.lefts[i], 40, 200, 600);
        window.SetLayoutScheme(true);
        EXPECT_EQ(numbers(window), c.order) << c.name;
        for (StudyContainer* study : window.GetStudies()) {
            EXPECT_EQ(study->minimumSize(), QSize(600, 200)) << c.name;
            EXPECT_FALSE(study->IsInternalLayoutStacked()) << c.name;
            EXPECT_EQ(study->allowedAreas(), Qt::RightDockWidgetArea) << c.name;
        }
        // Back: stacked docks are ordered by their tops.
        const int count = int(c.order.size());
        // List index i gets top 100 * (count - i), so the first dock is lowest. For count 3 the
        // tops are 300, 200, 100, and sorting by top must reverse the order left by the
        // side-by-side switch.
        for (int i = 0; i < count; ++i)
            window.GetStudies()[i]->setGeometry(0, 100 * (count - i), 600, 200);
        window.SetLayoutScheme(false);
        std::vector<int> reversed(c.order.rbegin(), c.order.rend());
        EXPECT_EQ(numbers(window), reversed) << c.name;
        for (StudyContainer* study : window.GetStudies()) {
            EXPECT_EQ(study->minimumSize(), QSize(200, 600)) << c.name;
            EXPECT_TRUE(study->IsInternalLayoutStacked()) << c.name;
        }
    }
}

TEST_F(MainWindowTest, WorkflowPanelOfTheFirstDockedStudyAloneIsShown)
{
    AppMainWindow window;
    window.AddNewStudy();
    window.AddNewStudy();
    // Uses isHidden rather than isVisible: the window is never shown, so isVisible would be false
    // for every panel. Only an explicit hide is visible through isHidden.
    auto shown = [&window] {
        std::vector<bool> s;
        for (StudyContainer* study : window.GetStudies())
            s.push_back(!study->GetTabWidget()->isHidden());
        return s;
    };
    // Only study 0's panel shows at first. Floating study 2 shows its own panel too. After study 0
    // is closed, study 1 becomes the first docked study and shows its panel, giving {true, true}
    // for studies 1 and 2.
    EXPECT_EQ(shown(), (std::vector<bool>{true, false, false}));
    window.GetStudies()[2]->setFloating(true); // the study tells the window
    EXPECT_EQ(shown(), (std::vector<bool>{true, false, true}));
    closeStudy(window, 0);
    EXPECT_EQ(shown(), (std::vector<bool>{true, true}));
}

// A floating study keeps two zooms. SetZoomGlobal 1.5 reaches only docked views, but the floating
// study records 1.5 as its docked zoom. Zooming out from 1.0 gives 1/1.5. Docking restores 1.5,
// and floating again restores 1/1.5.
TEST_F(MainWindowTest, ZoomReachesDockedStudiesAndFloatingOnesKeepTheirOwn)
{
    AppMainWindow window;
    window.AddNewStudy();
    StudyContainer* docked = window.GetStudies()[0];
    StudyContainer* floating = window.GetStudies()[1];

    // Floating the first time applies the floating zoom 1.0.
    floating->GetToolBar()->SetZoom(2.0f);
    floating->setFloating(true);
    EXPECT_FLOAT_EQ(floating->GetToolBar()->GetZoom(), 1.0f);
    EXPECT_FLOAT_EQ(floating->GetXYView()->Zoom(), 1.0f);

    window.SetZoomGlobal(1.5f);
    EXPECT_FLOAT_EQ(docked->GetToolBar()->GetZoom(), 1.5f);
    EXPECT_FLOAT_EQ(docked->GetYZView()->Zoom(), 1.5f);
    EXPECT_FLOAT_EQ(floating->GetToolBar()->GetZoom(), 1.0f);
    EXPECT_FLOAT_EQ(floating->GetDockedZoom(), 1.5f);

    floating->GetToolBar()->ZoomInOut(false);
    EXPECT_FLOAT_EQ(floating->GetFloatingZoom(), 1.0f / 1.5f);
    floating->setFloating(false);
    EXPECT_FLOAT_EQ(floating->GetToolBar()->GetZoom(), 1.5f);
    EXPECT_FLOAT_EQ(floating->GetXYView()->Zoom(), 1.5f);
    floating->setFloating(true);
    EXPECT_FLOAT_EQ(floating->GetToolBar()->GetZoom(), 1.0f / 1.5f);
}

TEST_F(MainWindowTest, ZoomFitOfTheLastDockedStudyWithAnImageDecides)
{
    AppMainWindow window;
    window.AddNewStudy();
    window.AddNewStudy();
    const QList<StudyContainer*> studies = window.GetStudies();
    DataInfo info;
    info.name = "case";
    info.displaySize = {512, 512, 64, 1};
    studies[0]->SetDataInfo(0, true, info);
    studies[1]->SetDataInfo(0, true, info);
    // studies[2] holds no image.
    for (int i = 0; i < 3; ++i) {
        // With sides 259, 515 and 771, the XY areas fit zooms of 0.5, 1.0 and 1.5 as the comment
        // says. The YZ areas are 2000 square so they never limit the fit.
        const int side = 259 + 256 * i; // fits 0.5, 1.0, 1.5
        studies[i]->GetXYScrollArea()->setGeometry(0, 0, side, side);
        studies[i]->GetYZScrollArea()->setGeometry(0, 0, 2000, 2000);
    }
    // Starts at 3.0 so the test can tell that the call overwrote the value. Study 2 has no image
    // and is skipped, so study 1, the last docked study with an image, decides 1.0. Once study 1
    // floats, study 0 decides 0.5.
    float zoom = 3.0f;
    window.FindOptimalZoomGlobal(zoom);
    EXPECT_FLOAT_EQ(zoom, 1.0f);
    studies[1]->setFloating(true);
    zoom = 3.0f;
    window.FindOptimalZoomGlobal(zoom);
    EXPECT_FLOAT_EQ(zoom, 0.5f);

    // "Zoom fit" of the main toolbar applies it to the docked studies.
    action(window.GetMainToolBar(), "Zoom fit")->trigger();
    // Zoom fit sets 0.5 on both docked studies, including study 2, which has no image. The
    // floating study keeps the 1.0 it got when it first floated.
    EXPECT_FLOAT_EQ(studies[0]->GetToolBar()->GetZoom(), 0.5f);
    EXPECT_FLOAT_EQ(studies[2]->GetToolBar()->GetZoom(), 0.5f);
    EXPECT_FLOAT_EQ(studies[1]->GetToolBar()->GetZoom(), 1.0f);
}

TEST_F(MainWindowTest, CrosshairIsSynchronisedOnlyWhileTheActionIsChecked)
{
    testsupport::TempDir dir;
    const QString image = viewertest::WriteStudyFiles(dir, "case1");
    ASSERT_FALSE(image.isEmpty());
    AppMainWindow window;
    window.AddNewStudy();
    std::vector<int> moves(2, 0);
    for (int i = 0; i < 2; ++i) {
        StudyContainer* study = window.GetStudies()[i];
        study->GetDataModule()->OpenDataFile(0, image);
        study->GetControlModule()->SigPoint4D.connect(
            [&moves, i](const ControlModule::PointType&) { ++moves[i]; });
    }
    std::vector<std::pair<unsigned short, unsigned short>> windows;
    window.GetStudies()[1]->GetYZView()->SigSetGrayScales.connect(
        [&windows](unsigned short l, unsigned short h) { windows.emplace_back(l, h); });

    struct Case
    {
        bool sync;
        int flag;
        std::vector<int> moves;
    };
    // With sync on and flag 0, each study's controller gets one move. Flag 3 moves nothing even
    // when synchronised. With sync off not even study 0 moves, so the reported move goes through
    // the window before it reaches any controller.
    const Case cases[] = {{true, 0, {1, 1}}, {true, 3, {0, 0}}, {false, 0, {0, 0}}};
    QAction* sync = action(window.GetMainToolBar(), "Synchronize crosshair");
    for (const Case& c : cases) {
        sync->setChecked(c.sync);
        // The counters are reset per case so each case counts only its own moves.
        moves.assign(2, 0);
        // Study 0 reports a move of its crosshair.
        window.GetStudies()[0]->SigPhyPointChanged(vnl_float_3(1.0f, 0.5f, 2.0f), 0, c.flag, 0);
        EXPECT_EQ(moves, c.moves) << c.sync << " " << c.flag;
    }
    // A point moved inside study 0 by its own view reaches study 1 too.
    sync->setChecked(true);
    moves.assign(2, 0);
    // A point picked in study 0's own XY view must reach study 1 as well; at least one move is
    // expected there.
    window.GetStudies()[0]->GetXYView()->SigPointChangedSlice(100.0f, 200.0f, 0);
    EXPECT_GE(moves[1], 1);
}

// A study without an image has no point to move: a synchronised move
// leaves its spin boxes at rest and sends nothing into its controller.
TEST_F(MainWindowTest, AStudyWithoutAnImageIgnoresSynchronisedPoints)
{
    testsupport::TempDir dir;
    const QString image = viewertest::WriteStudyFiles(dir, "case1");
    ASSERT_FALSE(image.isEmpty());
    AppMainWindow window;
    window.AddNewStudy();
    StudyContainer* full = window.GetStudies()[0];
    StudyContainer* empty = window.GetStudies()[1];
    full->GetDataModule()->OpenDataFile(0, image);
    int emptyMoves = 0;
    int emptyEdits = 0;
    empty->GetControlModule()->SigPoint4D.connect(
        [&emptyMoves](const ControlModule::PointType&) { ++emptyMoves; });
    empty->GetToolBar()->SigPointChanged4D.connect(
        [&emptyEdits](const ControlModule::PointType&) { ++emptyEdits; });
    int fullMoves = 0;
    full->GetControlModule()->SigPoint4D.connect(
        [&fullMoves](const ControlModule::PointType&) { ++fullMoves; });

    full->GetXYView()->SigPointChangedSlice(100.0f, 200.0f, 0);
    full->SigPhyPointChanged(vnl_float_3(1.0f, 0.5f, 2.0f), 0, 0, 0);
    // At least two moves reach the full study, one from its view and one from the physical point.
    // The empty study's controller and toolbar get none, and every spin box stays at 0.
    EXPECT_GE(fullMoves, 2);
    EXPECT_EQ(emptyMoves, 0);
    EXPECT_EQ(emptyEdits, 0);
    for (QSpinBox* spin : empty->GetToolBar()->findChildren<QSpinBox*>())
        EXPECT_EQ(spin->value(), 0) << spin->prefix().toStdString();

    // Once it holds an image it follows again.
    empty->GetDataModule()->OpenDataFile(0, image);
    emptyMoves = 0;
    full->SigPhyPointChanged(vnl_float_3(1.0f, 0.5f, 2.0f), 0, 0, 0);
    // After its image is opened, one synchronised point gives exactly one move in the formerly
    // empty study.
    EXPECT_EQ(emptyMoves, 1);
}

// The theme chosen on the main toolbar stays for every study added later,
// down to the pixels of its empty views.
TEST_F(MainWindowTest, TheThemeChosenStaysForStudiesAddedLater)
{
    AppMainWindow window;
    QAction* dark = action(window.GetMainToolBar(), "Dark theme");
    ASSERT_NE(dark, nullptr);
    dark->trigger();
    // The dark theme sets the application palette, so studies added afterwards must still carry
    // it, down to the view's pixels.
    ASSERT_EQ(QApplication::palette().color(QPalette::Window), QColor(37, 37, 37));
    window.AddNewStudy();
    window.AddNewStudy();
    EXPECT_TRUE(dark->isChecked());
    EXPECT_EQ(QApplication::palette().color(QPalette::Window), QColor(37, 37, 37));
    EXPECT_EQ(QApplication::palette().color(QPalette::Base), QColor(37, 37, 37));
    SliceWindow* view = window.GetStudies().back()->GetXYView();
    // A fixed 40 by 30 size makes (20, 15) the centre. The pixel is compared on RGB only, with
    // alpha masked out by 0xFFFFFF.
    view->resize(40, 30);
    const QImage shot = view->grab().toImage().convertToFormat(QImage::Format_RGB32);
    EXPECT_EQ(shot.pixel(20, 15) & 0xFFFFFFu, qRgb(37, 37, 37) & 0xFFFFFFu);
    // Triggering again returns to the light palette.
    dark->trigger();
    EXPECT_EQ(QApplication::palette().color(QPalette::Base), QColor(243, 239, 232));
}

TEST_F(MainWindowTest, LineWidthOfTheMainToolbarReachesEveryView)
{
    AppMainWindow window;
    window.AddNewStudy();
    QSpinBox* width = nullptr;
    // Finds the width spin box by its "w=" prefix; if several match, the last one found is used.
    for (QSpinBox* s : window.GetMainToolBar()->findChildren<QSpinBox*>())
        if (s->prefix() == "w=")
            width = s;
    ASSERT_NE(width, nullptr);
    width->setValue(4);
    for (StudyContainer* study : window.GetStudies()) {
        EXPECT_EQ(study->GetXYView()->lineWidth, 4);
        EXPECT_EQ(study->GetYZView()->lineWidth, 4);
    }
}

TEST_F(MainWindowTest, GreyWindowReachesOtherStudiesOnlyWhileSynchronised)
{
    testsupport::TempDir dir;
    const QString image = viewertest::WriteStudyFiles(dir, "case1");
    ASSERT_FALSE(image.isEmpty());
    AppMainWindow window;
    window.AddNewStudy();
    // The window is shown and events are processed so that grab renders real image content.
    window.resize(1200, 900);
    window.show();
    for (StudyContainer* study : window.GetStudies())
        study->GetDataModule()->OpenDataFile(0, image);
    QApplication::processEvents();
    StudyContainer* first = window.GetStudies()[0];
    StudyContainer* second = window.GetStudies()[1];
    // Processes events before grabbing so pending repaints are in the image.
    auto pixels = [](SliceWindow* view) {
        QApplication::processEvents();
        return view->grab().toImage();
    };
    QAction* sync = action(window.GetMainToolBar(), "Synchronize crosshair");

    // A window chosen in study 0's B-scan: its YZ view follows, study 1 not.
    sync->setChecked(false);
    const QImage before = pixels(second->GetXYView());
    const QImage ownBefore = pixels(first->GetYZView());
    // Unsynchronised: a grey window chosen in study 0's XY view changes its own YZ view but leaves
    // study 1's XY view as before.
    first->GetXYView()->SigSetGrayScales(0, 1);
    EXPECT_EQ(pixels(second->GetXYView()), before);
    EXPECT_NE(pixels(first->GetYZView()), ownBefore);

    // Synchronised: both views of every study.
    sync->setChecked(true);
    // Synchronised: a different window (0, 2) must now change study 1's XY view compared with its
    // first image.
    first->GetXYView()->SigSetGrayScales(0, 2);
    EXPECT_NE(pixels(second->GetXYView()), before);
}

TEST_F(MainWindowTest, DropOnTheWindowOpensTheFirstFileAsAnImageInANewStudy)
{
    testsupport::TempDir dir;
    const QString image = viewertest::WriteStudyFiles(dir, "case1");
    ASSERT_FALSE(image.isEmpty());
    const QString surfaces = QString::fromStdString(dir.Path("case1_Surfaces.xml"));
    const QString upper = QString::fromStdString(dir.Path("case1_Surfaces.XML"));

    struct Case
    {
        const char* name;
        QStringList files;
        int studies;
        const char* title; // of the last study
    };
    // Only the first dropped file counts. An image first opens a new study titled "case1 ". A
    // surfaces file first adds no study. An upper-case ".XML" is opened as an image in a new study
    // that keeps "New Study" and reports the error. An empty drop adds nothing.
    const Case cases[] = {
        {"volume first", {image, surfaces}, 2, "case1 "},
        {"surfaces first", {surfaces, image}, 1, "New Study"},
        {"upper-case extension", {upper}, 2, "New Study"},
        {"nothing", {}, 1, "New Study"},
    };
    for (const Case& c : cases) {
        AppMainWindow window;
        // A file that cannot be read is opened in its new study, which says why.
        ModalBoxAnswerer boxes;
        // Only the upper-case case expects the error box; in every other case any box is
        // unexpected.
        if (c.files == QStringList{upper})
            boxes.expect("Lamivex",
                         "The image file " + upper +
                             " cannot be opened.\n\nError: Unsupported OCT",
                         QMessageBox::Ok);
        viewertest::DropFiles(&window, c.files);
        // On failure, prints every box that appeared, to explain what was unanswered.
        EXPECT_TRUE(boxes.allAnswered()) << boxes.seen().join(" | ").toStdString();
        EXPECT_EQ(window.GetStudies().size(), c.studies) << c.name;
        EXPECT_EQ(window.GetStudies().last()->windowTitle(), QString(c.title)) << c.name;
    }
}
