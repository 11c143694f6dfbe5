// The toolbar in its two modes: layout, check states, zoom rules, the zoom
// box, spin boxes and point feedback, the cine player, the data menu with its
// dialogs and busy guard, palettes and the interface size.
#include <algorithm>

#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QIcon>
#include <QImage>
#include <QLineEdit>
#include <QMenu>
#include <QSpinBox>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include "tests/guisupport/ModalBoxAnswerer.h"
#include "viewer/GeneralToolBar.h"

// Q_INIT_RESOURCE has to be called outside any namespace, so it sits in this free function.
static void initResources()
{
    Q_INIT_RESOURCE(resources);
}

namespace {

using Point = GeneralToolBar::PointType;

// The visible items left to right: texts of actions, prefixes of spin boxes,
// "zoombox", and "|" for separators.
QStringList visibleItems(GeneralToolBar& bar)
{
    QStringList items;
    // Actions come out in insertion order, which is their order from left to right on the toolbar.
    for (QAction* action : bar.actions()) {
        if (!action->isVisible())
            continue;
        if (action->isSeparator()) {
            items << "|";
        } else if (QWidget* widget = bar.widgetForAction(action)) {
            // A spin box is named by its prefix, or by its action's text when the prefix is empty.
            if (auto* spin = qobject_cast<QSpinBox*>(widget))
                items << (spin->prefix().isEmpty() ? action->text() : spin->prefix());
            else if (qobject_cast<QComboBox*>(widget))
                items << "zoombox";
            else
                items << action->text();
        } else {
            items << action->text();
        }
    }
    return items;
}

// Searches every child action, menu entries included, and returns the first with that exact text.
// When none matches it records a non-fatal failure and returns nullptr.
QAction* action(GeneralToolBar& bar, const QString& text)
{
    for (QAction* a : bar.findChildren<QAction*>())
        if (a->text() == text)
            return a;
    ADD_FAILURE() << "no action " << text.toStdString();
    return nullptr;
}

QSpinBox* spin(GeneralToolBar& bar, const QString& prefix)
{
    for (QSpinBox* s : bar.findChildren<QSpinBox*>())
        if (s->prefix() == prefix)
            return s;
    ADD_FAILURE() << "no spin box " << prefix.toStdString();
    return nullptr;
}

// Image size and display size are set to the same four values.
DataInfo imageInfo(uint64_t x, uint64_t y, uint64_t z, uint64_t t)
{
    DataInfo info;
    info.name = "case1";
    info.displaySize = {x, y, z, t};
    info.imageSize = {x, y, z, t};
    return info;
}

// Creates an empty file; QFile closes it when it goes out of scope.
void touch(const QString& path)
{
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
}

// Records every point the toolbar sends.
struct PointLog
{
    explicit PointLog(GeneralToolBar& bar)
    {
        bar.SigPointChanged4D.connect([this](const Point& p) { points.push_back(p); });
    }
    std::vector<Point> points;
};

class ToolBarTest : public ::testing::Test
{
protected:
    // Runs once for the suite, before any toolbar loads its icons.
    static void SetUpTestSuite() { initResources(); }
};

} // namespace

TEST_F(ToolBarTest, StudyAndMainToolbarsShowTheirItemsInOrder)
{
    // The third argument picks the toolbar: 1 builds the study toolbar and 2 the main one.
    GeneralToolBar study(false, false, 1);
    EXPECT_EQ(visibleItems(study),
              QStringList({"File", "|", "Zoom out", "Zoom fit", "Zoom in", "zoombox", "|",
                           "x=", "y=", "z=", "t=", "|"}));
    GeneralToolBar main(false, false, 2);
    EXPECT_EQ(visibleItems(main),
              QStringList({"Data", "|", "Zoom out", "Zoom fit", "Zoom in", "zoombox", "|",
                           "Smooth image", "Crosshair (C)", "Surface/contour overlay (M)",
                           "Dark theme", "Vertical layout (L)", "|", "w=",
                           "Color scheme for surfaces/contours. (BQ: Brewer qualitative)",
                           "Interface text and icon size", "Synchronize crosshair"}));

    // Menus of the two modes.
    auto menuTexts = [](QAction* carrier) {
        QStringList texts;
        for (QAction* a : carrier->menu()->actions())
            texts << (a->isSeparator() ? "|" : a->text());
        return texts;
    };
    EXPECT_EQ(menuTexts(action(study, "File")),
              QStringList({"Open image", "Close image", "|", "Open surface", "Close surface"}));
    // The main toolbar's data menu holds "New study" alone.
    EXPECT_EQ(menuTexts(action(main, "Data")), QStringList({"New study"}));
    EXPECT_EQ(menuTexts(action(main, "Interface text and icon size")),
              QStringList({"Small", "Medium", "Large", "Extra large"}));
    // Out of the box, the RGBYCM scheme and the Small size are checked.
    EXPECT_TRUE(action(main, "RGBYCM")->isChecked());
    EXPECT_TRUE(action(main, "Small")->isChecked());
    // No stereo menu in this system.
    for (QAction* a : main.findChildren<QAction*>())
        EXPECT_NE(a->text(), "Stereo type for 3D rendering");
}

TEST_F(ToolBarTest, ActionsCarryTheirCheckStatesShortcutsAndIcons)
{
    struct Case
    {
        int mode;
        const char* text;
        bool checked;
        const char* shortcut;
    };
    const Case cases[] = {
        {2, "Smooth image", true, ""},
        {2, "Crosshair (C)", true, "C"},
        {2, "Label overlay", true, ""},
        {2, "Label as 2D border", true, ""},
        {2, "Surface/contour overlay (M)", true, "M"},
        {2, "Dark theme", false, ""},
        {2, "Vertical layout (L)", false, "L"},
        {2, "Synchronize crosshair", true, ""},
        {1, "Grid layout (L)", true, "L"},
        {1, "Synchronize crosshair", false, ""},
    };
    GeneralToolBar study(false, false, 1);
    GeneralToolBar main(false, false, 2);
    for (const Case& c : cases) {
        QAction* a = action(c.mode == 1 ? study : main, c.text);
        ASSERT_NE(a, nullptr);
        EXPECT_TRUE(a->isCheckable()) << c.text;
        EXPECT_EQ(a->isChecked(), c.checked) << c.text;
        EXPECT_EQ(a->shortcut().toString(), QString(c.shortcut)) << c.text;
        // Every checked action must draw a non-null 18 pixel icon.
        EXPECT_FALSE(a->icon().pixmap(18, 18).isNull()) << c.text;
    }
    // "Label overlay" exists and is checkable but is hidden.
    EXPECT_FALSE(action(main, "Label overlay")->isVisible());
    EXPECT_EQ(study.iconSize(), QSize(18, 18));
    EXPECT_FALSE(study.isMovable());
    EXPECT_FALSE(study.isFloatable());

    QSpinBox* width = spin(main, "w=");
    // The line width runs from 1 to 5 pixels.
    EXPECT_EQ(width->minimum(), 1);
    EXPECT_EQ(width->maximum(), 5);
    EXPECT_EQ(width->toolTip(), "Line width (pixels) of surface/contour overlay");
    QComboBox* box = main.GetZoomBox();
    EXPECT_EQ(box->currentText(), "100%");
    EXPECT_EQ(box->toolTip(), "Select Zoom");
}

TEST_F(ToolBarTest, EveryBuiltInImageLoads)
{
    const char* names[] = {
        "zoom_in", "zoom_out", "zoom_fit", "interp", "cross", "volume", "border", "mesh",
        "bulb", "split", "four_squares", "player_previous", "player_play", "player_pause",
        "player_stop", "player_next", "color_selection", "stereo", "interface_size",
        "sync", "folder", "load_edit", "save_edit"};
    for (const char* name : names) {
        const QString path = QString(":/%1.svg").arg(name);
        // A null image here most often means the SVG image plug-in could not be loaded.
        EXPECT_FALSE(QImage(path).isNull()) << path.toStdString() << " (SVG plug-in missing?)";
        EXPECT_FALSE(QIcon(path).pixmap(24, 24).isNull()) << path.toStdString();
    }
    const QImage logo(":/logo.png");
    ASSERT_FALSE(logo.isNull());
    EXPECT_GE(logo.width(), 32);
}

TEST_F(ToolBarTest, ZoomStepsAreBoundedAndShownRounded)
{
    struct Case
    {
        float start;
        bool in;
        float zoom;
        const char* shown;
    };
    // Steps multiply or divide by 1.5 within 0.01..10. So 8 × 1.5 = 12 is held at 10, 0.015 / 1.5
    // = 0.01 hits the minimum, and 1 / 1.5 ≈ 0.667 is shown as "67%". A step that stays at the
    // bound is still sent once.
    const Case cases[] = {
        {8.0f, true, 10.0f, "1000%"},   {10.0f, true, 10.0f, "1000%"},
        {0.015f, false, 0.01f, "1%"},   {1.0f, false, 1.0f / 1.5f, "67%"},
        {1.0f, true, 1.5f, "150%"},
    };
    for (const Case& c : cases) {
        GeneralToolBar bar(false, false, 1);
        bar.SetZoom(c.start);
        std::vector<float> sent;
        bar.SigZoom.connect([&sent](float z) { sent.push_back(z); });
        bar.ZoomInOut(c.in);
        EXPECT_FLOAT_EQ(bar.GetZoom(), c.zoom) << c.start;
        EXPECT_EQ(bar.GetZoomBox()->currentText(), QString(c.shown)) << c.start;
        ASSERT_EQ(sent.size(), 1u);
        EXPECT_FLOAT_EQ(sent[0], c.zoom);
    }
}

TEST_F(ToolBarTest, ZoomFitTakesTheAnswerOfTheRequest)
{
    GeneralToolBar bar(false, false, 2);
    std::vector<float> sent;
    bar.SigZoom.connect([&sent](float z) { sent.push_back(z); });
    // With no handler on the request, the current zoom 1.0 is sent.
    bar.zoomFit(); // unconnected: the current zoom again
    // The handler gets the current zoom through the reference and writes its answer back. 0.78125
    // is shown as 78%, rounded from 78.125.
    bar.SigFindOptimalZoom.connect([](float& z) {
        EXPECT_FLOAT_EQ(z, 1.0f);
        z = 0.78125f;
    });
    action(bar, "Zoom fit")->trigger();
    EXPECT_EQ(sent, (std::vector<float>{1.0f, 0.78125f}));
    EXPECT_EQ(bar.GetZoomBox()->currentText(), "78%");
}

TEST_F(ToolBarTest, TypedZoomTextIsCheckedAndNeverRenamesAnEntry)
{
    struct Case
    {
        const char* typed;
        bool accepted;
        float zoom;
        const char* shown;
    };
    // Accepted text lies between 10% and 1000%, with or without the % sign. Anything else,
    // including nan and inf, is dropped: nothing is sent, the zoom stays 1.0 and the box is left
    // empty.
    const Case cases[] = {
        {"5%", false, 1.0f, ""},        {"1000%", true, 10.0f, "1000%"},
        {"1001%", false, 1.0f, ""},     {"wide", false, 1.0f, ""},
        {"150", true, 1.5f, "150%"},    {"10%", true, 0.1f, "10%"},
        {"nan", false, 1.0f, ""},       {"inf%", false, 1.0f, ""},
        {"-inf", false, 1.0f, ""},      {"42%", true, 0.42f, "42%"},
        {"200%", true, 2.0f, "200%"},
        // Read as typed: no entry completes the text before Enter.
        {"20", true, 0.2f, "20%"},      {"5", false, 1.0f, ""},
        {"30", true, 0.3f, "30%"},
    };
    // The preset list must come through every case unchanged.
    const QStringList entries{"25%", "50%", "75%", "100%", "150%", "200%", "250%", "300%"};
    for (const Case& c : cases) {
        GeneralToolBar bar(false, false, 1);
        std::vector<float> sent;
        bar.SigZoom.connect([&sent](float z) { sent.push_back(z); });
        QComboBox* box = bar.GetZoomBox();
        // Typed into the focused box of a shown toolbar, as a user types.
        bar.show();
        bar.activateWindow();
        box->setFocus();
        ASSERT_TRUE(QTest::qWaitForWindowActive(&bar));
        // Selecting everything first lets the typed text replace what was there.
        box->lineEdit()->selectAll();
        QTest::keyClicks(box, c.typed);
        QTest::keyClick(box, Qt::Key_Return);
        EXPECT_FLOAT_EQ(bar.GetZoom(), c.zoom) << c.typed;
        EXPECT_EQ(box->currentText(), QString(c.shown)) << c.typed;
        EXPECT_EQ(sent.size(), c.accepted ? 1u : 0u) << c.typed;
        QStringList items;
        for (int i = 0; i < box->count(); ++i)
            items << box->itemText(i);
        EXPECT_EQ(items, entries) << c.typed;
    }
}

TEST_F(ToolBarTest, ChoosingAnEntryOfTheZoomBoxSetsItsZoom)
{
    GeneralToolBar bar(false, false, 1);
    std::vector<float> sent;
    bar.SigZoom.connect([&sent](float z) { sent.push_back(z); });
    // Changing the index from code does not emit textActivated, so the signal is emitted by hand
    // after it.
    bar.GetZoomBox()->setCurrentIndex(1);
    emit bar.GetZoomBox()->textActivated("50%");
    EXPECT_EQ(sent, std::vector<float>{0.5f});
    EXPECT_EQ(bar.GetZoomBox()->currentText(), "50%");
}

TEST_F(ToolBarTest, SpinRangesComeFromAnOpenedImageBeforeThePoint)
{
    GeneralToolBar bar(false, false, 1);
    PointLog log(bar);
    bar.SetDataInfo(0, true, imageInfo(512, 512, 49, 1));
    // Each maximum is the size minus one: 512 becomes 511 and 49 B-scans become 48.
    EXPECT_EQ(spin(bar, "x=")->maximum(), 511);
    EXPECT_EQ(spin(bar, "y=")->maximum(), 511);
    EXPECT_EQ(spin(bar, "z=")->maximum(), 48);
    EXPECT_EQ(spin(bar, "t=")->maximum(), 0);
    EXPECT_TRUE(spin(bar, "z=")->isEnabled());
    // With one time point, the t box is disabled and its maximum is 0.
    EXPECT_FALSE(spin(bar, "t=")->isEnabled());
    EXPECT_FALSE(action(bar, "Play cine")->isVisible());

    // The controller's announcement is shown, not sent back.
    bar.SetPoint4D(Point(256, 256, 24, 0));
    EXPECT_EQ(spin(bar, "x=")->value(), 256);
    EXPECT_EQ(spin(bar, "z=")->value(), 24);
    EXPECT_TRUE(log.points.empty());

    // An edit sends the new point.
    spin(bar, "y=")->setValue(100);
    ASSERT_EQ(log.points.size(), 1u);
    EXPECT_EQ(log.points[0], Point(256, 100, 24, 0));

    // A close, a failed open, surfaces and the main toolbar change nothing.
    bar.SetDataInfo(0, false, DataInfo());
    bar.SetDataInfo(0, false, imageInfo(10, 10, 1, 1));
    bar.SetDataInfo(2, true, imageInfo(10, 10, 1, 1));
    EXPECT_EQ(spin(bar, "x=")->maximum(), 511);
    EXPECT_TRUE(spin(bar, "z=")->isEnabled());

    bar.SetDataInfo(0, true, imageInfo(512, 512, 1, 10));
    // One B-scan with ten time points disables z and enables t.
    EXPECT_FALSE(spin(bar, "z=")->isEnabled());
    EXPECT_TRUE(spin(bar, "t=")->isEnabled());
    EXPECT_TRUE(action(bar, "Play cine")->isVisible());
    // z = 24 lay outside 0..0: moved to the bound and sent like an edit.
    ASSERT_FALSE(log.points.empty());
    EXPECT_EQ(log.points.back()[2], 0);

    GeneralToolBar main(false, false, 2);
    main.SetDataInfo(0, true, imageInfo(512, 512, 49, 1));
    // The main toolbar ignores the image: its x maximum stays at 99.
    EXPECT_EQ(spin(main, "x=")->maximum(), 99);
}

TEST_F(ToolBarTest, PointsBeyondTheRangeGoToTheNearestBoundAndNeverWrap)
{
    GeneralToolBar bar(false, false, 1);
    PointLog log(bar);
    // Before any image a shown point is shown at the nearest bound of the
    // spin boxes and never sent back.
    struct Shown
    {
        Point point;
        std::vector<int> values;
    } shown[] = {{Point(-1, -1, -1, -1), {0, 0, 0, 0}},
                 {Point(150, 120, 400, 100), {99, 99, 99, 99}}};
    for (const Shown& c : shown) {
        bar.SetPoint4D(c.point);
        EXPECT_EQ((std::vector<int>{spin(bar, "x=")->value(), spin(bar, "y=")->value(),
                                    spin(bar, "z=")->value(), spin(bar, "t=")->value()}),
                  c.values);
    }
    EXPECT_TRUE(log.points.empty());

    // 40 B-scans at z = 35, then 8 B-scans: z goes to the last one, 7.
    bar.SetDataInfo(0, true, imageInfo(512, 496, 40, 1));
    bar.SetPoint4D(Point(256, 248, 35, 0));
    log.points.clear();
    // Going from 40 to 8 B-scans moves z from 35 to 7, and the new point is sent once.
    bar.SetDataInfo(0, true, imageInfo(512, 496, 8, 1));
    EXPECT_EQ(spin(bar, "z=")->value(), 7);
    ASSERT_EQ(log.points.size(), 1u);
    EXPECT_EQ(log.points[0], Point(256, 248, 7, 0));

    // A step past either end stays at that end.
    log.points.clear();
    // Steps past either end are held there. Only the setValue(0) sends a point, because the steps
    // change nothing.
    spin(bar, "z=")->stepBy(1);
    EXPECT_EQ(spin(bar, "z=")->value(), 7);
    spin(bar, "x=")->setValue(0);
    spin(bar, "x=")->stepBy(-1);
    EXPECT_EQ(spin(bar, "x=")->value(), 0);
    ASSERT_EQ(log.points.size(), 1u);
    EXPECT_EQ(log.points[0], Point(0, 248, 7, 0));
}

TEST_F(ToolBarTest, CinePlayerWrapsAndReturnsToItsStart)
{
    GeneralToolBar bar(false, false, 1);
    PointLog log(bar);
    // Before an image the player does nothing.
    bar.playerNext();
    // With no image, next and play neither move the point nor start the timer.
    bar.playerPlay();
    EXPECT_FALSE(bar.IsCineRunning());
    EXPECT_TRUE(log.points.empty());

    bar.SetDataInfo(0, true, imageInfo(512, 512, 1, 10));
    bar.SetPoint4D(Point(1, 2, 0, 0));
    // Previous from 0 wraps to 9, and next from 9 wraps back to 0.
    bar.playerPrevious();
    EXPECT_EQ(bar.GetPoint()[3], 9);
    EXPECT_EQ(spin(bar, "t=")->value(), 9);
    bar.playerNext();
    EXPECT_EQ(bar.GetPoint()[3], 0);

    bar.SetPoint4D(Point(1, 2, 0, 3));
    log.points.clear();
    action(bar, "Play cine")->trigger();
    EXPECT_TRUE(bar.IsCineRunning());
    // QTRY keeps processing events, so the cine timer can tick, for up to 2000 ms.
    QTRY_VERIFY_WITH_TIMEOUT(log.points.size() >= 2, 2000);
    // While playing, previous, next and play change nothing. The loop below checks that the ticks
    // ran on from 4 as 4, 5, ... with no gap.
    bar.playerPrevious();
    bar.playerNext();
    bar.playerPlay();
    for (const Point& p : log.points)
        EXPECT_EQ(p, Point(1, 2, 0, 4 + static_cast<int>(&p - log.points.data())));
    // Stopping goes back to the start, t = 3, and sends it.
    action(bar, "Stop cine")->trigger();
    EXPECT_FALSE(bar.IsCineRunning());
    EXPECT_EQ(bar.GetPoint(), Point(1, 2, 0, 3));
    EXPECT_EQ(spin(bar, "t=")->value(), 3);
    EXPECT_EQ(log.points.back(), Point(1, 2, 0, 3));

    // From the last time point a tick wraps to 0.
    bar.SetPoint4D(Point(1, 2, 0, 9));
    bar.playerPlay();
    // playerLoop stands in for one timer tick here.
    bar.playerLoop();
    EXPECT_EQ(bar.GetPoint()[3], 0);
    bar.playerStop();
    EXPECT_EQ(bar.GetPoint()[3], 9);
}

TEST_F(ToolBarTest, DataMenuSendsItsRequestsAndOpensTheChosenFile)
{
    GeneralToolBar study(false, false, 1);
    std::vector<int> closed;
    std::vector<std::pair<int, QString>> opened;
    // An answer that names no existing folder under the working directory.
    QString folder = "<remote>";
    study.SigGetPath.connect([&folder](char, QString& out) { out = folder; });
    study.SigCloseData.connect([&closed](char kind) { closed.push_back(kind); });
    study.SigOpenDataFile.connect(
        [&opened](char kind, const QString& path) { opened.emplace_back(kind, path); });

    action(study, "Close image")->trigger();
    action(study, "Close surface")->trigger();
    // Closing the image sends kind 0 and closing the surface sends kind 2.
    EXPECT_EQ(closed, (std::vector<int>{0, 2}));

    // The dialog accepts existing files only.
    QTemporaryDir work;
    ASSERT_TRUE(work.isValid());
    const QString startDir = QDir::currentPath();
    // Working inside the temporary directory makes the relative touch calls and the dialog's
    // starting directory both point there. It is restored at the end.
    QDir::setCurrent(work.path());
    touch("scan.mhd");
    touch("case1_Surfaces.xml");
    const QString chosen = QDir::current().absoluteFilePath("scan.mhd");
    {
        // A remote folder: the dialog opens in the current directory.
        ModalBoxAnswerer boxes;
        boxes.expectDialog([&](QWidget* w) {
            auto* dialog = qobject_cast<QFileDialog*>(w);
            ASSERT_NE(dialog, nullptr);
            EXPECT_EQ(dialog->windowTitle(), "Open image file");
            EXPECT_EQ(QDir(dialog->directory()).absolutePath(), QDir::currentPath());
            dialog->selectFile(chosen);
            // accept is reached through QDialog, where it is public.
            static_cast<QDialog*>(dialog)->accept();
        });
        action(study, "Open image")->trigger();
        EXPECT_TRUE(boxes.allAnswered());
    }
    const QString surfaces = QDir::current().absoluteFilePath("case1_Surfaces.xml");
    folder = work.path();
    {
        ModalBoxAnswerer boxes;
        boxes.expectDialog([&](QWidget* w) {
            auto* dialog = qobject_cast<QFileDialog*>(w);
            ASSERT_NE(dialog, nullptr);
            EXPECT_EQ(dialog->windowTitle(), "Open surface file");
            EXPECT_EQ(dialog->nameFilters(), QStringList("Surface (*.xml)"));
            EXPECT_EQ(QDir(dialog->directory()).absolutePath(), QDir(folder).absolutePath());
            dialog->selectFile(surfaces);
            static_cast<QDialog*>(dialog)->accept();
        });
        // The second dialog, for the image, is cancelled, so only two opens are recorded.
        boxes.expectDialog([](QWidget* w) { static_cast<QDialog*>(w)->reject(); });
        action(study, "Open surface")->trigger();
        action(study, "Open image")->trigger(); // cancelled
        EXPECT_TRUE(boxes.allAnswered());
    }
    ASSERT_EQ(opened.size(), 2u);
    EXPECT_EQ(opened[0], std::make_pair(0, chosen));
    EXPECT_EQ(opened[1], std::make_pair(2, surfaces));
    QDir::setCurrent(startDir);

    GeneralToolBar main(false, false, 2);
    int added = 0;
    // "New study" sends SigAddNewStudy and carries nothing else.
    main.SigAddNewStudy.connect([&added] { ++added; });
    action(main, "New study")->trigger();
    EXPECT_EQ(added, 1);
}

TEST_F(ToolBarTest, BusyStudyOpensAndClosesNothing)
{
    GeneralToolBar study(false, false, 1);
    bool busy = true;
    int requests = 0;
    study.SigGetBusy.connect([&busy](bool& out) { out = busy; });
    study.SigGetPath.connect([&requests](char, QString&) { ++requests; });
    study.SigCloseData.connect([&requests](char) { ++requests; });
    study.SigOpenDataFile.connect([&requests](char, const QString&) { ++requests; });
    {
        ModalBoxAnswerer boxes;
        // Each of the four actions shows the busy message once and is answered Ok.
        for (int i = 0; i < 4; ++i)
            boxes.expect(GeneralToolBar::BusyMessage(), QMessageBox::Ok);
        for (const char* text : {"Open image", "Close image", "Open surface", "Close surface"})
            action(study, text)->trigger();
        EXPECT_TRUE(boxes.allAnswered());
    }
    // While busy, not even the folder is asked for.
    EXPECT_EQ(requests, 0);

    // A run that starts while the dialog is open holds the file off too.
    QTemporaryDir work;
    ASSERT_TRUE(work.isValid());
    const QString scan = work.filePath("scan.mhd");
    touch(scan);
    busy = false;
    {
        ModalBoxAnswerer boxes;
        // Busy turns on while the dialog is open. After accept the toolbar checks again and shows
        // the busy message instead of opening the file.
        boxes.expectDialog([&busy, &scan](QWidget* w) {
            auto* dialog = qobject_cast<QFileDialog*>(w);
            ASSERT_NE(dialog, nullptr);
            dialog->selectFile(scan);
            busy = true;
            static_cast<QDialog*>(dialog)->accept();
        });
        boxes.expect(GeneralToolBar::BusyMessage(), QMessageBox::Ok);
        action(study, "Open image")->trigger();
        EXPECT_TRUE(boxes.allAnswered());
    }
    EXPECT_EQ(requests, 1); // the folder request alone
}

TEST_F(ToolBarTest, DisplayOptionsColourSchemeLayoutAndLineWidthAreSent)
{
    GeneralToolBar main(false, false, 2);
    std::vector<std::vector<bool>> options;
    std::vector<int> schemes, widths;
    std::vector<bool> layouts;
    main.SigSetDisplayOptions.connect([&options](bool a, bool b, bool c, bool d, bool e) {
        options.push_back({a, b, c, d, e});
    });
    main.SigSetColorScheme.connect([&schemes](int s) { schemes.push_back(s); });
    main.SigSetOverlayLineWidth.connect([&widths](int w) { widths.push_back(w); });
    main.SigSetLayoutScheme.connect([&layouts](bool v) { layouts.push_back(v); });

    // Each trigger sends all five options. Crosshair off clears the second value, then smooth
    // image off clears the first.
    action(main, "Crosshair (C)")->trigger();
    action(main, "Smooth image")->trigger();
    EXPECT_EQ(options, (std::vector<std::vector<bool>>{{true, false, true, true, true},
                                                       {false, false, true, true, true}}));
    action(main, "BQ Set3")->trigger();
    action(main, "RGBYCM")->trigger();
    // The scheme indexes expected for the two entries are 8 and 0.
    EXPECT_EQ(schemes, (std::vector<int>{8, 0}));
    spin(main, "w=")->setValue(3);
    EXPECT_EQ(widths, std::vector<int>{3});
    action(main, "Vertical layout (L)")->trigger();
    EXPECT_EQ(layouts, std::vector<bool>{true});
}

// The lightest opaque pixel of an action's icon as shown at 18 pixels.
int lightestStroke(QAction* a)
{
    const QImage image = a->icon().pixmap(18, 18).toImage().convertToFormat(QImage::Format_ARGB32);
    int lightest = -1;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x) {
            const QColor c = image.pixelColor(x, y);
            if (c.alpha() > 200)
                lightest = std::max(lightest, c.lightness());
        }
    return lightest;
}

TEST_F(ToolBarTest, TheDarkThemeDrawsIconsLightAndDisabledWidgetsDimmed)
{
    GeneralToolBar main(false, false, 2);
    GeneralToolBar study(false, false, 1);
    QAction* theme = action(main, "Dark theme");
    // Light, dark, light again; the trigger happens only when the state differs, so each pass
    // toggles at most once.
    for (bool dark : {false, true, false}) {
        SCOPED_TRACE(dark ? "dark" : "light");
        if (theme->isChecked() != dark)
            theme->trigger();
        for (GeneralToolBar* bar : {&main, &study}) {
            for (const char* text : {"Zoom in", "Zoom out"}) {
                const int lightest = lightestStroke(action(*bar, text));
                ASSERT_GE(lightest, 0) << text;
                // Icons of both toolbars are redrawn for the theme: light strokes on dark, dark
                // strokes on light.
                if (dark)
                    EXPECT_GT(lightest, 200) << text;
                else
                    EXPECT_LT(lightest, 128) << text;
            }
        }
        const QPalette palette = QApplication::palette();
        // In either theme, disabled text colours must differ from the active ones.
        for (QPalette::ColorRole role : {QPalette::Text, QPalette::ButtonText, QPalette::WindowText})
            EXPECT_NE(palette.color(QPalette::Disabled, role), palette.color(QPalette::Active, role));
    }
}

TEST_F(ToolBarTest, ThemeAndInterfaceSizeChangeTheApplication)
{
    const QFont startFont = QApplication::font();
    GeneralToolBar main(false, false, 2);
    // These are the colours of the light palette, set when the toolbar is built.
    EXPECT_EQ(QApplication::palette().color(QPalette::Base), QColor(243, 239, 232));
    EXPECT_EQ(QApplication::palette().color(QPalette::AlternateBase), QColor(249, 246, 243));

    int paletteSignals = 0;
    // paletteChanged is counted to show that the application was told of the switch.
    QObject::connect(qGuiApp, &QGuiApplication::paletteChanged,
                     [&paletteSignals](const QPalette&) { ++paletteSignals; });
    QAction* theme = action(main, "Dark theme");
    theme->trigger();
    EXPECT_EQ(QApplication::palette().color(QPalette::Base), QColor(37, 37, 37));
    EXPECT_EQ(QApplication::palette().color(QPalette::Highlight), QColor(42, 130, 218));
    EXPECT_GE(paletteSignals, 1);

    // A new toolbar (a new study) keeps the theme chosen.
    {
        // Building another toolbar does not reset the palette the main toolbar chose.
        GeneralToolBar study(false, false, 1);
        EXPECT_EQ(QApplication::palette().color(QPalette::Base), QColor(37, 37, 37));
        EXPECT_EQ(QApplication::palette().color(QPalette::Window), QColor(37, 37, 37));
        EXPECT_TRUE(theme->isChecked());
    }
    // Off and on again ends dark; the last trigger leaves the light theme set.
    theme->trigger();
    theme->trigger();
    EXPECT_EQ(QApplication::palette().color(QPalette::Window), QColor(37, 37, 37));
    theme->trigger();

    // Skipped when the font is pixel-sized, where pointSize is -1. Large sets 30 pixel icons and
    // the font 6 points up; Small brings both back.
    if (startFont.pointSize() > 0) {
        action(main, "Large")->trigger();
        EXPECT_EQ(main.iconSize(), QSize(30, 30));
        EXPECT_EQ(QApplication::font().pointSize(), startFont.pointSize() + 6);
        action(main, "Small")->trigger();
        EXPECT_EQ(main.iconSize(), QSize(18, 18));
        EXPECT_EQ(QApplication::font().pointSize(), startFont.pointSize());
    }
    // The application font is shared by later tests, so it is put back.
    QApplication::setFont(startFont);
}
