// The study container: its parts, the order of the receivers of every
// signal it wires, titles, zoom fit, scrolling, drops and the busy guard.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>

#include <QMainWindow>
#include <QPointer>
#include <QScrollArea>
#include <QScrollBar>
#include <QSpinBox>
#include <QSplitter>
#include <QTabWidget>
#include <QTest>

#include "studydata/DataModule.h"
#include "octlib/IOCT.h"
#include "tests/guisupport/ModalBoxAnswerer.h"
#include "tests/support/InstrumentLines.h"
#include "tests/support/SyntheticRetina.h"
#include "tests/viewer/StudyFixture.h"
#include "viewer/ControlModule.h"
#include "viewer/GeneralStatusBar.h"
#include "viewer/GeneralToolBar.h"
#include "viewer/SliceWindow.h"
#include "viewer/StudyContainer.h"

namespace {

// Image size equals display size, so no axis is resampled. The spacing is the same for every
// image.
DataInfo imageInfo(const char* name, uint64_t x, uint64_t y, uint64_t z)
{
    DataInfo info;
    info.name = name;
    info.displaySize = {x, y, z, 1};
    info.imageSize = {x, y, z, 1};
    info.displaySpacing = {0.01, 0.01, 0.1, 1.0};
    return info;
}

// Only the name is set. It is used for surface and label announcements and for a failed open.
DataInfo named(const char* name)
{
    DataInfo info;
    info.name = name;
    return info;
}

using StudyTest = viewertest::ResourcesTest;
using viewertest::Trace;
using viewertest::TraceRecorder;

} // namespace

TEST_F(StudyTest, StudyIsBuiltWithItsPartsInPlace)
{
    // The number given to the constructor comes back from GetStudyNumber.
    StudyContainer study(4);
    EXPECT_EQ(study.GetStudyNumber(), 4);
    EXPECT_EQ(study.windowTitle(), "New Study");
    EXPECT_TRUE(study.acceptDrops());
    EXPECT_TRUE(study.testAttribute(Qt::WA_DeleteOnClose));
    EXPECT_EQ(study.features(), QDockWidget::DockWidgetClosable | QDockWidget::DockWidgetMovable |
                                    QDockWidget::DockWidgetFloatable);
    EXPECT_EQ(study.GetToolBar()->GetMode(), 1);
    EXPECT_TRUE(study.GetTabWidget()->isHidden());
    EXPECT_EQ(study.GetTabWidget()->maximumWidth(), 300);
    EXPECT_EQ(study.GetXYScrollArea()->widget(), study.GetXYView());
    EXPECT_EQ(study.GetYZScrollArea()->widget(), study.GetYZView());

    // The two views are stacked in a vertical splitter, XY above YZ. The tab widget sits to its
    // left in a horizontal outer splitter, and neither splitter lets a part collapse.
    QSplitter* views = study.GetViewSplitter();
    EXPECT_EQ(views->orientation(), Qt::Vertical);
    EXPECT_EQ(views->widget(0), study.GetXYScrollArea());
    EXPECT_EQ(views->widget(1), study.GetYZScrollArea());
    EXPECT_FALSE(views->childrenCollapsible());
    auto* outer = qobject_cast<QSplitter*>(views->parentWidget());
    ASSERT_NE(outer, nullptr);
    EXPECT_EQ(outer->orientation(), Qt::Horizontal);
    EXPECT_EQ(outer->widget(0), study.GetTabWidget());
    EXPECT_FALSE(outer->childrenCollapsible());

    auto* inner = qobject_cast<QMainWindow*>(study.widget());
    ASSERT_NE(inner, nullptr);
    EXPECT_EQ(inner->statusBar(), study.GetStatusBar());

    // Passing false lays the two views side by side.
    study.SetInternalLayoutScheme(false);
    EXPECT_EQ(views->orientation(), Qt::Horizontal);
    EXPECT_FALSE(study.IsInternalLayoutStacked());

    // Dragging a scroll bar of a view sets its flag until the release.
    struct Bar
    {
        QScrollBar* bar;
        SliceWindow* view;
        SliceWindow* other;
    };
    // Each of the four scroll bars flags only the view it scrolls, never the other one.
    const Bar bars[] = {
        {study.GetXYScrollArea()->verticalScrollBar(), study.GetXYView(), study.GetYZView()},
        {study.GetXYScrollArea()->horizontalScrollBar(), study.GetXYView(), study.GetYZView()},
        {study.GetYZScrollArea()->verticalScrollBar(), study.GetYZView(), study.GetXYView()},
        {study.GetYZScrollArea()->horizontalScrollBar(), study.GetYZView(), study.GetXYView()},
    };
    for (const Bar& b : bars) {
        emit b.bar->sliderPressed();
        EXPECT_TRUE(b.view->scrollBarDragging);
        EXPECT_FALSE(b.other->scrollBarDragging);
        emit b.bar->sliderReleased();
        EXPECT_FALSE(b.view->scrollBarDragging);
    }
}

// Every signal the study wires, emitted once: its receivers run in the
// order of connection.
TEST_F(StudyTest, ReceiversOfEverySignalRunInTheirOrder)
{
    StudyContainer study(0);
    DataModule* data = study.GetDataModule();
    ControlModule* control = study.GetControlModule();
    GeneralToolBar* bar = study.GetToolBar();
    SliceWindow* xy = study.GetXYView();
    SliceWindow* yz = study.GetYZView();
    // Any point will do here: the cases check which slots run, not what they compute.
    const ControlModule::PointType point(1, 2, 0, 0);
    // Empty holders passed by reference, so every signal can be emitted without data.
    ControlModule::SlicePointer slice;
    ControlModule::LabelSlicePointer label;
    ControlModule::MeshPointer mesh;
    ControlModule::ContourList contours;
    QString folder;
    float zoom = 1.0f;

    struct Case
    {
        const char* signal;
        std::function<void()> send;
        Trace receivers;
    };
    // Each case lists its receivers in connection order. Ones to keep: the data announcement
    // reaches the study, then the status bar, the toolbar and the controller before the
    // segmentation. A view's grey window goes to the other view before the study re-emits it. A
    // zoom sets both views before Scroll and SetZoomLocal.
    const std::vector<Case> cases = {
        {"DataModule::SigSetDataInfo", [&] { data->SigSetDataInfo(3, false, DataInfo()); },
         {"StudyContainer::SetDataInfo", "GeneralStatusBar::SetDataInfo",
          "GeneralToolBar::SetDataInfo", "ControlModule::SetDataInfo", "SegControl::SetDataInfo"}},
        {"ControlModule::SigGetImgSlice", [&] { control->SigGetImgSlice(point, slice); },
         {"DataModule::GetImgSlice"}},
        {"ControlModule::SigGetVolSlice", [&] { control->SigGetVolSlice(point, label); },
         {"DataModule::GetVolSlice"}},
        {"ControlModule::SigGetMesh", [&] { control->SigGetMesh(0, 0, mesh); },
         {"DataModule::GetMesh"}},
        {"ControlModule::SigSetSliceDataXY",
         [&] { control->SigSetSliceDataXY(nullptr, nullptr, 0, 0); },
         {"SliceWindow::SetSliceData (XY)"}},
        {"ControlModule::SigSetSliceDataYZ",
         [&] { control->SigSetSliceDataYZ(nullptr, nullptr, 0, 0); },
         {"SliceWindow::SetSliceData (YZ)"}},
        {"ControlModule::SigSetSliceContoursXY",
         [&] { control->SigSetSliceContoursXY(&contours, &contours); },
         {"SliceWindow::SetSliceContours (XY)"}},
        {"ControlModule::SigSetSliceContoursYZ",
         [&] { control->SigSetSliceContoursYZ(&contours, &contours); },
         {"SliceWindow::SetSliceContours (YZ)"}},
        {"ControlModule::SigPoint4D", [&] { control->SigPoint4D(point); },
         {"GeneralToolBar::SetPoint4D", "StudyContainer::Scroll", "SegControl::PlanesChanged"}},
        {"ControlModule::SigSetPtValues", [&] { control->SigSetPtValues(7, 1); },
         {"GeneralStatusBar::SetPtValues"}},
        {"ControlModule::SigSetAltPtMode", [&] { control->SigSetAltPtMode(0); },
         {"SliceWindow::SetAltPtMode (XY)", "SliceWindow::SetAltPtMode (YZ)"}},
        {"SliceWindow::SigSetGrayScales (XY)", [&] { xy->SigSetGrayScales(10, 90); },
         {"SliceWindow::SetGrayScales (YZ)", "StudyContainer::SigSetGrayScales (XY)"}},
        {"SliceWindow::SigSetGrayScales (YZ)", [&] { yz->SigSetGrayScales(20, 80); },
         {"SliceWindow::SetGrayScales (XY)", "StudyContainer::SigSetGrayScales (YZ)"}},
        {"ControlModule::SigPhyPointChanged",
         [&] { control->SigPhyPointChanged(vnl_float_3(0.0f, 0.0f, 0.0f), 0, 0); },
         {"StudyContainer::PhyPointChanged"}},
        {"GeneralToolBar::SigGetPath", [&] { bar->SigGetPath(0, folder); },
         {"DataModule::GetPath"}},
        {"GeneralToolBar::SigCloseData", [&] { bar->SigCloseData(1); },
         {"DataModule::CloseData"}},
        {"GeneralToolBar::SigPointChanged4D", [&] { bar->SigPointChanged4D(point); },
         {"ControlModule::PointChanged4D"}},
        {"GeneralToolBar::SigFindOptimalZoom", [&] { bar->SigFindOptimalZoom(zoom); },
         {"StudyContainer::FindOptimalZoom"}},
        {"GeneralToolBar::SigZoom", [&] { bar->SigZoom(2.0f); },
         {"SliceWindow::SetZoom (XY)", "SliceWindow::SetZoom (YZ)", "StudyContainer::Scroll",
          "StudyContainer::SetZoomLocal"}},
        {"SliceWindow::SigPointChangedSlice (XY)", [&] { xy->SigPointChangedSlice(1, 1, 0); },
         {"ControlModule::PointChangedSliceXY"}},
        {"SliceWindow::SigPointChangedSlice (YZ)", [&] { yz->SigPointChangedSlice(1, 1, 0); },
         {"ControlModule::PointChangedSliceYZ"}},
        {"SliceWindow::SigZoomInOut (XY)", [&] { xy->SigZoomInOut(true); },
         {"GeneralToolBar::ZoomInOut (XY)"}},
        {"SliceWindow::SigZoomInOut (YZ)", [&] { yz->SigZoomInOut(false); },
         {"GeneralToolBar::ZoomInOut (YZ)"}},
    };
    TraceRecorder recorder;
    for (const Case& c : cases) {
        c.send();
        // What take returns after each emission must be exactly that signal's receivers, in order.
        EXPECT_EQ(recorder.take(), c.receivers) << c.signal;
    }

    // An open image: the toolbar takes its ranges before the controller
    // announces the centre, so x = 256 is shown, not clamped to 99.
    testsupport::TempDir dir;
    const QString image = viewertest::WriteStudyFiles(dir, "case1");
    ASSERT_FALSE(image.isEmpty());
    // A real open must end with the five data announcement receivers of the first case, in the
    // same order.
    data->OpenDataFile(0, image);
    const Trace opened = recorder.take();
    ASSERT_FALSE(opened.empty());
    // The min keeps the slice inside the trace if it holds fewer than five entries.
    EXPECT_EQ(Trace(opened.end() - std::min<size_t>(5, opened.size()), opened.end()),
              cases[0].receivers);
    QSpinBox* spinX = nullptr;
    // The x spin box is the one whose prefix is "x=".
    for (QSpinBox* s : bar->findChildren<QSpinBox*>())
        if (s->prefix() == "x=")
            spinX = s;
    ASSERT_NE(spinX, nullptr);
    EXPECT_EQ(spinX->value(), 256);
    // The spin box and the toolbar's point both hold the centre.
    EXPECT_EQ(bar->GetPoint()[0], 256);
}

TEST_F(StudyTest, TitleFollowsTheImageAndSurfaceNames)
{
    struct Step
    {
        char kind;
        bool opened;
        DataInfo info;
        const char* title;
    };
    // The title is the image name, a space, then the surface name, each empty when closed. Label
    // announcements (kind 1) leave it alone. It becomes "New Study" once neither is open. A close
    // announcement of the image with a name, as after a failed open, also gives "New Study" when
    // no surfaces are open.
    const Step steps[] = {
        {0, true, imageInfo("case1", 512, 512, 8), "case1 "},
        {2, true, named("result"), "case1 result"},
        {1, true, named("labels"), "case1 result"},
        {2, false, DataInfo(), "case1 "},
        {2, true, named("case1_Surfaces"), "case1 case1_Surfaces"},
        {0, false, DataInfo(), " case1_Surfaces"},
        {2, false, DataInfo(), "New Study"},
        {0, true, imageInfo("case2", 512, 512, 8), "case2 "},
        {0, false, named("broken"), "New Study"}, // a failed open
    };
    StudyContainer study(0);
    for (const Step& s : steps) {
        study.SetDataInfo(s.kind, s.opened, s.info);
        EXPECT_EQ(study.windowTitle(), QString(s.title)) << s.title;
    }
    // The display size of the last opened image stays.
    EXPECT_EQ(study.GetDisplaySize()[0], 512u);
}

TEST_F(StudyTest, ZoomFitIsTheSmallestFitWithinTheZoomRange)
{
    struct Case
    {
        const char* name;
        QSize xy, yz;
        std::array<uint64_t, 3> grid;
        float zoom;
    };
    // Worked through the first case, the zoom is the smallest fit over both views. XY gives 600 /
    // 512 across and 400 / 512 down. YZ gives 600 / 128 across and 400 / 512 down. The smallest is
    // 0.78125, so each area is 3 pixels larger than the space fitted. Fits that are not positive
    // are ignored. When none is left, the zoom is unchanged. The result is then kept between 0.1
    // and 10.
    const Case cases[] = {
        {"both areas 603 x 403", {603, 403}, {603, 403}, {512, 512, 128}, 0.78125f},
        // The YZ view shows B-scans across and depth down.
        {"YZ across by B-scans", {2003, 2003}, {203, 1003}, {512, 512, 200}, 1.0f},
        {"areas too small: unchanged", {2, 3}, {3, 1}, {512, 512, 49}, 1.5f},
        {"only positive fits", {2, 603}, {1003, 1003}, {512, 512, 49}, 600.0f / 512.0f},
        {"clamped to 1000 %", {9003, 9003}, {9003, 9003}, {512, 512, 1}, 10.0f},
        {"clamped to 10 %", {53, 53}, {53, 53}, {512, 512, 49}, 0.1f},
    };
    for (const Case& c : cases) {
        StudyContainer study(0);
        float zoom = 1.5f;
        // With no image announced yet, the zoom passed in stays as it was.
        study.FindOptimalZoom(zoom); // no image yet
        EXPECT_FLOAT_EQ(zoom, 1.5f) << c.name;
        study.SetDataInfo(0, true, imageInfo("case1", c.grid[0], c.grid[1], c.grid[2]));
        study.SetDataInfo(0, false, DataInfo()); // a closed image keeps its grid
        study.GetXYScrollArea()->setGeometry(QRect(QPoint(0, 0), c.xy));
        study.GetYZScrollArea()->setGeometry(QRect(QPoint(0, 0), c.yz));
        // The same variable is passed, so an unchanged result shows as the 1.5 left over from the
        // first call.
        study.FindOptimalZoom(zoom);
        EXPECT_FLOAT_EQ(zoom, c.zoom) << c.name;
    }
}

TEST_F(StudyTest, ScrollKeepsTheCrosshairInSight)
{
    struct Case
    {
        bool flipped;
        int expected; // vertical scroll bar value
    };
    // Slice 100 x 200, crosshair row 50, zoom 2, viewport 60 high: the
    // target row is 100, or 298 when flipped, kept 50 pixels inside.
    for (const Case c : {Case{false, 100 + 50 - 60}, Case{true, 298 + 50 - 60}}) {
        StudyContainer study(0);
        study.resize(400, 400);
        study.show();
        SliceWindow* view = study.GetXYView();
        auto slice = SliceWindow::ImageSliceType::New();
        SliceWindow::ImageSliceType::SizeType size = {{100, 200}};
        slice->SetRegions(size);
        slice->Allocate(true);
        // The crosshair is put at column 30, row 50 of the 100 x 200 slice.
        view->SetSliceData(slice, nullptr, 30, 50);
        view->SetZoom(2.0f);
        view->flipVertical = c.flipped;
        QScrollArea* area = study.GetXYScrollArea();
        area->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
        area->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
        view->setFixedSize(200, 400);
        // The area's height adds its frame and scroll bar overhead to 60, so the viewport itself
        // is 60 high.
        area->setFixedSize(area->width(), 60 + area->height() - area->viewport()->height());
        QApplication::processEvents();
        ASSERT_EQ(area->viewport()->height(), 60);
        // Starting from the top, so that any value after Scroll comes from Scroll.
        area->verticalScrollBar()->setValue(0);
        study.Scroll();
        EXPECT_EQ(area->verticalScrollBar()->value(), c.expected) << c.flipped;
    }
}

TEST_F(StudyTest, DropsOpenSurfacesByTheirLowerCaseExtension)
{
    testsupport::TempDir dir;
    const QString image = viewertest::WriteStudyFiles(dir, "case1");
    ASSERT_FALSE(image.isEmpty());
    const QString surfaces = QString::fromStdString(dir.Path("case1_Surfaces.xml"));
    const QString upper = QString::fromStdString(dir.Path("case1_Surfaces.XML"));
    // The same surface file, under an upper-case extension.
    QFile::copy(surfaces, upper);

    StudyContainer study(0);
    std::vector<std::pair<int, bool>> announced;
    study.GetDataModule()->SigSetDataInfo.connect(
        [&announced](char kind, bool opened, const DataInfo&) {
            announced.emplace_back(kind, opened);
        });
    // Only the first dropped file is opened, here the image.
    viewertest::DropFiles(&study, {image, surfaces});
    EXPECT_EQ(study.windowTitle(), "case1 ");
    announced.clear();
    viewertest::DropFiles(&study, {surfaces, image}); // the first file counts
    ASSERT_FALSE(announced.empty());
    // The last announcement is kind 2 opened: the surfaces, 12 meshes of them.
    EXPECT_EQ(announced.back(), std::make_pair(2, true));
    EXPECT_EQ(study.windowTitle(), "case1 case1_Surfaces");
    EXPECT_EQ(study.GetDataModule()->meshes.size(), 12u);

    // Upper-case letters: an image, which this file is not. It is refused
    // with its reason and the study stays as it was.
    announced.clear();
    {
        // The upper-case file is tried as an image and refused. The box names the file and the
        // error.
        ModalBoxAnswerer boxes;
        boxes.expect("Lamivex",
                     "The image file " + upper + " cannot be opened.\n\nError: Unsupported OCT",
                     QMessageBox::Ok);
        viewertest::DropFiles(&study, {upper});
        EXPECT_TRUE(boxes.allAnswered()) << boxes.seen().join(" | ").toStdString();
    }
    EXPECT_TRUE(announced.empty());
    EXPECT_EQ(study.windowTitle(), "case1 case1_Surfaces");
    EXPECT_EQ(study.GetDataModule()->meshes.size(), 12u);

    announced.clear();
    // An empty drop announces nothing.
    viewertest::DropFiles(&study, {});
    EXPECT_TRUE(announced.empty());
}

TEST_F(StudyTest, BusyStudyHoldsOffDropsDataMenuAndClose)
{
    testsupport::TempDir dir;
    const QString image = viewertest::WriteStudyFiles(dir, "case1");
    ASSERT_FALSE(image.isEmpty());
    QPointer<StudyContainer> study = new StudyContainer(0);
    study->show();
    int announcements = 0;
    study->GetDataModule()->SigSetDataInfo.connect(
        [&announcements](char, bool, const DataInfo&) { ++announcements; });
    // While the guard is held, each of the three actions below answers with the busy box instead
    // of acting.
    study->GetDataModule()->Guard().Hold();
    {
        ModalBoxAnswerer boxes;
        boxes.expect(GeneralToolBar::BusyMessage(), QMessageBox::Ok);
        boxes.expect(GeneralToolBar::BusyMessage(), QMessageBox::Ok);
        boxes.expect(GeneralToolBar::BusyMessage(), QMessageBox::Ok);
        viewertest::DropFiles(study, {image});
        for (QAction* a : study->GetToolBar()->findChildren<QAction*>())
            if (a->text() == "Close image")
                a->trigger();
        // The close is refused, so the study must not be deleted.
        EXPECT_FALSE(study->close());
        EXPECT_TRUE(boxes.allAnswered());
    }
    // Runs pending deferred deletes, so a close that had gone ahead would show as a null pointer.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    ASSERT_FALSE(study.isNull());
    EXPECT_EQ(announcements, 0);

    study->GetDataModule()->Guard().Release();
    viewertest::DropFiles(study, {image});
    EXPECT_GT(announcements, 0);
    int closing = -1;
    study->SigStudyClosing.connect([&closing](int n) { closing = n; });
    // Once released, the close succeeds and reports the study number. WA_DeleteOnClose then
    // deletes the study, which the QPointer shows as null.
    EXPECT_TRUE(study->close());
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(study.isNull());
    EXPECT_EQ(closing, 0);
}

TEST_F(StudyTest, WarningsOfTheDataStoreAreShownInABox)
{
    StudyContainer study(0);
    study.show();
    const QString text = " Input files are in vtk format. Test have shown to produce "
                         "inaccuracies when using .vtk. It is suggested to use .vtp format for "
                         "saving instead. ";
    ModalBoxAnswerer boxes;
    boxes.expect("Lamivex", text, QMessageBox::Ok);
    // The warning text is shown word for word, under the application title.
    study.GetDataModule()->SigWarning(text);
    EXPECT_TRUE(boxes.allAnswered());
}

namespace {

// The share of the pixels of a grabbed B-scan between two depths (display
// rows per display column) that are neither black nor white.
double visibleShare(const QImage& shot, const std::function<float(int)>& top,
                    const std::function<float(int)>& bottom, int crossH, int crossV)
{
    // Columns within one pixel of the vertical crosshair are skipped, and so are columns where
    // either bound is not finite. Rows from ceil(top) to bottom are counted, leaving out negative
    // rows, rows near the horizontal crosshair and the top-left 50 x 50 corner.
    int64_t inside = 0;
    int64_t visible = 0;
    for (int c = 0; c < shot.width(); ++c) {
        if (std::abs(c - crossH) < 2 || !std::isfinite(top(c)) || !std::isfinite(bottom(c)))
            continue;
        for (int r = int(std::ceil(top(c))); r <= int(bottom(c)) && r < shot.height(); ++r) {
            if (r < 0 || std::abs(r - crossV) < 2 || (c < 50 && r < 50))
                continue;
            const QRgb p = shot.pixel(c, r);
            ++inside;
            if (qGray(p) > 0 && qGray(p) < 255)
                ++visible;
        }
    }
    // An empty region gives 0, so a test expecting a positive share fails.
    return inside == 0 ? 0.0 : double(visible) / double(inside);
}

QImage grabbedView(SliceWindow* view)
{
    // Converted to RGB32 so pixel reads do not depend on the format of the grab.
    return view->grab().toImage().convertToFormat(QImage::Format_RGB32);
}

} // namespace

// On every open both views get a grey window that shows the image: its
// smallest to largest sample, so that a scan of 16-bit samples is not white;
// an image of 8-bit samples keeps the window 0 to 255.
TEST_F(StudyTest, AnOpenedScanIsVisibleWithoutAGreyWindowOfItsOwn)
{
    // A realistic synthetic macular volume of 16-bit samples.
    testsupport::TempDir dir;
    const SyntheticRetina retina(SyntheticRetinaParams::Realistic(SyntheticRetinaParams::Small(3)));
    ASSERT_EQ(retina.Save(dir.Path("synthetic.mhd").c_str()), 0);
    StudyContainer study(0);
    study.GetDataModule()->OpenDataFile(0, QString::fromStdString(dir.Path("synthetic.mhd")));
    ASSERT_TRUE(study.GetDataModule()->image);
    const unsigned short* samples = study.GetDataModule()->image->GetBufferPointer();
    const size_t count = study.GetDataModule()->image->GetPixelContainer()->Size();
    // The smallest and largest sample over the whole volume, which both views must use as their
    // grey window.
    const auto range = std::minmax_element(samples, samples + count);
    ASSERT_GT(*range.second, 255) << "the volume holds 16-bit samples";
    for (SliceWindow* view : {study.GetXYView(), study.GetYZView()}) {
        EXPECT_EQ(view->GrayLow(), *range.first);
        EXPECT_EQ(view->GrayHigh(), *range.second);
    }
    // The B-scan at z = 4 between the ILM and the outer RPE boundary.
    const OCTLib::I3DPoint size = retina.params.size;
    // Display rows per sample row, and sample columns per display column, mapping the retina's
    // depths onto the 512 x 512 display.
    const float rows = 512.0f / float(size.y);
    const float columns = float(size.x) / 512.0f;
    SliceWindow* xy = study.GetXYView();
    const double share = visibleShare(
        grabbedView(xy), [&](int c) { return retina.ExactDepth(0, int(c * columns), 4) * rows; },
        [&](int c) { return retina.ExactDepth(11, int(c * columns), 4) * rows; }, xy->crossH,
        xy->crossV);
    RecordProperty("visibleShare", std::to_string(share));
    EXPECT_GT(share, 0.9);
}

TEST_F(StudyTest, TheRealMaculaScanIsVisibleOnOpen)
{
    const std::string path = RealDataFile("heidelberg-macula-line.vol");
    // Skipped, not failed, when the real file is absent.
    if (path.empty())
        GTEST_SKIP() << "real data not found (set LAMIVEX_REALDATA)";
    InstrumentLines lines;
    ASSERT_EQ(lines.Open(path), 0);
    StudyContainer study(0);
    study.GetDataModule()->OpenDataFile(0, QString::fromStdString(path));
    ASSERT_TRUE(study.GetDataModule()->image);
    SliceWindow* xy = study.GetXYView();
    // A window above 255 shows the window follows the 16-bit samples.
    EXPECT_GT(xy->GrayHigh(), 255);
    // Display column c shows A-scan 1.5 c; display row r depth r * 496 / 512.
    const float rows = 512.0f / float(lines.sizeY);
    const float columns = float(lines.sizeX) / 512.0f;
    const double share = visibleShare(
        grabbedView(xy),
        [&](int c) { return lines.Depth(InstrumentLines::ilm, int(c * columns), 0) * rows; },
        [&](int c) {
            return lines.Depth(InstrumentLines::bruchsMembrane, int(c * columns), 0) * rows;
        },
        xy->crossH, xy->crossV);
    RecordProperty("visibleShare", std::to_string(share));
    // A lower bar than for the synthetic volume.
    EXPECT_GT(share, 0.2);
}

TEST_F(StudyTest, AnImageOf8BitSamplesKeepsTheWindow0To255)
{
    // 512 x 512: the display grid is the image grid, pixel for pixel.
    testsupport::TempDir dir;
    OCTLib::IOCT volume;
    volume.Create({512, 512, 2}, IMANUFACTURER_METAIMAGE, {0.01f, 0.004f, 0.1f}, 2,
                  ILATERALITY_NA, ISCANCENTERTYPE_NA);
    unsigned short* out = volume.Buffer();
    ASSERT_NE(out, nullptr);
    // Every sample lies between 30 and 229, so all of them fit in 8 bits.
    auto sample = [](int x, int y) { return (x + 2 * y) % 200 + 30; }; // 30 .. 229
    for (int z = 0; z < 2; ++z)
        for (int y = 0; y < 512; ++y)
            for (int x = 0; x < 512; ++x)
                *out++ = (unsigned short)sample(x, y);
    ASSERT_EQ(volume.Save(dir.Path("eightbit.mha").c_str()), 0);
    StudyContainer study(0);
    // A window chosen before is replaced by the image's own.
    study.GetXYView()->SetGrayScales(100, 120);
    study.GetDataModule()->OpenDataFile(0, QString::fromStdString(dir.Path("eightbit.mha")));
    SliceWindow* xy = study.GetXYView();
    // The window is 0 to 255, not the samples' own 30 to 229.
    EXPECT_EQ(xy->GrayLow(), 0);
    EXPECT_EQ(xy->GrayHigh(), 255);
    EXPECT_EQ(study.GetYZView()->GrayHigh(), 255);
    const QImage shot = grabbedView(xy);
    // With a window of 0 to 255 and one display pixel per sample, each pixel's grey is the sample
    // itself. Alpha is masked off before comparing.
    for (const QPoint& p : {QPoint(60, 70), QPoint(300, 100), QPoint(511, 511), QPoint(100, 400)}) {
        const int g = sample(p.x(), p.y());
        EXPECT_EQ(shot.pixel(p) & 0xFFFFFFu, qRgb(g, g, g) & 0xFFFFFFu) << p.x() << ", " << p.y();
    }
}
