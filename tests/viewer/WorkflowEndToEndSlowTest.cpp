// A reader's whole case through the application's main window: open a scan
// with the File menu, choose the configuration folder, segment, edit in both
// steps with points clicked in the B-scan view, leave each step. Checks the
// result files and the contours drawn.
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <QAction>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QImage>
#include <QMenu>
#include <QPushButton>
#include <QTabWidget>
#include <QTest>
#include <QToolButton>

#include "layerseg/LNudgeLines.h"
#include "octlib/ISurfaces.h"
#include "studydata/DataModule.h"
#include "tests/guisupport/ModalBoxAnswerer.h"
#include "tests/support/SyntheticRetina.h"
#include "tests/support/TempDir.h"
#include "tests/viewer/WorkflowFixture.h"
#include "viewer/AppMainWindow.h"
#include "viewer/GeneralToolBar.h"
#include "viewer/SliceWindow.h"
#include "viewer/StudyContainer.h"
#include "workflow/SegControl.h"

// Q_INIT_RESOURCE cannot be used inside a namespace, so this wrapper at file scope lets the
// fixture inside the anonymous namespace call it.
static void initResources()
{
    Q_INIT_RESOURCE(resources);
}

namespace {

// Searches the bar's own actions first, then the actions of its menus. The text must match
// exactly, and the first match is returned, or null if none matches.
QAction* menuAction(GeneralToolBar* bar, const QString& text)
{
    for (QAction* a : bar->findChildren<QAction*>())
        if (a->text() == text)
            return a;
    for (QMenu* m : bar->findChildren<QMenu*>())
        for (QAction* a : m->actions())
            if (a->text() == text)
                return a;
    return nullptr;
}

// A point of the B-scan shown in the XY view, in display-grid units.
struct DisplayPoint
{
    float x, y;
};

void rightClick(SliceWindow* view, const DisplayPoint& p)
{
    // Display-grid units are scaled by the view's zoom, and adding 0.5 before truncation rounds
    // positive coordinates. For example, x 42.5 at zoom 1.5 gives 63.75 + 0.5 = 64.25, and
    // truncation gives 64.
    const float zoom = view->Zoom();
    QTest::mouseClick(view, Qt::RightButton, Qt::NoModifier,
                      QPoint(int(p.x * zoom + 0.5f), int(p.y * zoom + 0.5f)));
}

// Colours in the XY view that are not grey: the contours.
size_t contourColours(SliceWindow* view, int* pixels)
{
    const QImage image = view->grab().toImage();
    std::set<QRgb> colours;
    *pixels = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x) {
            const QRgb c = image.pixel(x, y);
            // A pixel counts as contour colour whenever its three channels are not all equal. Both
            // the number of distinct colours and the number of such pixels are returned.
            if (qRed(c) != qGreen(c) || qGreen(c) != qBlue(c)) {
                colours.insert(c);
                ++*pixels;
            }
        }
    return colours.size();
}

// With LAMIVEX_SCREENSHOT_DIR set, the window as the reader sees it.
void screenshot(QWidget* window, const std::string& name)
{
    const QString folder = qEnvironmentVariable("LAMIVEX_SCREENSHOT_DIR");
    if (folder.isEmpty())
        return;
    QDir().mkpath(folder);
    // Pending paint events are processed first, so the grab shows the latest state.
    QApplication::processEvents();
    window->grab().save(folder + "/" + QString::fromStdString(name) + ".png");
}

struct CaseRun
{
    // Four points per step, display-grid units of the B-scan shown.
    std::vector<DisplayPoint> prePoints, finalPoints;
    int preSurface = 1;   // BMEIS
    int finalSurface = 3; // IPL-INL
    std::string name;     // of the screenshots
};

class WorkflowEndToEnd : public ::testing::Test
{
protected:
    static void SetUpTestSuite() { initResources(); }

    // Runs the case of the scan at path (in its own folder); returns the
    // case name.
    void runCase(const QString& path, const CaseRun& run)
    {
        // Each run gets its own main window, so nothing carries over between cases.
        AppMainWindow window;
        window.move(150, 150);
        window.resize(850, 1000);
        window.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
        ASSERT_FALSE(window.GetStudies().isEmpty());
        StudyContainer* study = window.GetStudies().front();
        SegControl* panel = study->GetSegControl();
        SliceWindow* xy = study->GetXYView();
        ASSERT_TRUE(panel->isVisible());

        // The configuration folder, chosen with the panel's folder button.
        testsupport::TempDir configs;
        // Only the default configuration is copied into a fresh folder, so the chosen folder holds
        // just that one.
        QFile::copy(workflowtest::DefaultConfigurationFolder() + "/Configuration-Default.json",
                    QString::fromStdString(configs.Path("Configuration-Default.json")));
        const QString configFolder = QString::fromStdString(configs.Folder());
        {
            ModalBoxAnswerer boxes;
            // The callback points the folder dialog at the copy and accepts it. A failed ASSERT
            // inside it returns only from the callback; the path check after the block still
            // catches the result.
            boxes.expectDialog([&](QWidget* w) {
                auto* dialog = qobject_cast<QFileDialog*>(w);
                ASSERT_NE(dialog, nullptr);
                EXPECT_EQ(dialog->windowTitle(), "Select folder that contains configurations");
                dialog->setDirectory(configFolder);
                dialog->selectFile(configFolder);
                static_cast<QDialog*>(dialog)->accept();
            });
            panel->folderButton->click();
        }
        // Compared as canonical paths, so a temporary folder reached through a link still matches.
        ASSERT_EQ(QDir(panel->ConfigFolder()).canonicalPath(), QDir(configFolder).canonicalPath());

        // The scan, opened with the File menu.
        QAction* open = menuAction(study->GetToolBar(), "Open image");
        ASSERT_NE(open, nullptr);
        {
            ModalBoxAnswerer boxes;
            boxes.expectDialog([&](QWidget* w) {
                auto* dialog = qobject_cast<QFileDialog*>(w);
                ASSERT_NE(dialog, nullptr);
                dialog->selectFile(path);
                static_cast<QDialog*>(dialog)->accept();
            });
            open->trigger();
        }
        // A non-empty case name shows that the scan was opened.
        ASSERT_FALSE(panel->CaseName().empty());

        workflowtest::Next(panel, false, true);
        ASSERT_EQ(panel->CurrentStepName(), "EditPre");
        panel->preSurfaceCombo->setCurrentIndex(run.preSurface);
        for (const DisplayPoint& p : run.prePoints)
            rightClick(xy, p);
        // Every click must have reached the panel before the edit uses the points.
        ASSERT_EQ(panel->NudgePoints().size(), run.prePoints.size());
        screenshot(&window, run.name + "-EditPre-points");
        panel->preEditButton->click();
        screenshot(&window, run.name + "-EditPre-edited");

        workflowtest::Next(panel, true, true);
        ASSERT_EQ(panel->CurrentStepName(), "EditFinal");
        panel->finalSurfaceCombo->setCurrentIndex(run.finalSurface);
        for (const DisplayPoint& p : run.finalPoints)
            rightClick(xy, p);
        ASSERT_EQ(panel->NudgePoints().size(), run.finalPoints.size());
        screenshot(&window, run.name + "-EditFinal-points");
        panel->finalEditButton->click();
        screenshot(&window, run.name + "-EditFinal-edited");

        // Twelve contours drawn over the B-scan.
        QApplication::processEvents();
        // Twelve meshes after the final edit, matching the twelve surfaces that checkFiles expects
        // in the Final file.
        EXPECT_EQ(study->GetDataModule()->meshes.size(), 12u);
        int pixels = 0;
        EXPECT_GE(contourColours(xy, &pixels), 6u);
        // 12 * 256 means at least 256 coloured pixels per contour, on average.
        EXPECT_GE(pixels, 12 * 256) << "12 contours across the view";
        drawnPixels = pixels;

        // Leaving the final step returns the panel to StartPre, and only then is the case name
        // read.
        workflowtest::Next(panel, true, false);
        EXPECT_EQ(panel->CurrentStepName(), "StartPre");
        EXPECT_FALSE(study->GetDataModule()->IsBusy());
        caseName = panel->CaseName();
    }

    // The folder must hold exactly the scan and six result files. The expected names are sorted to
    // compare with the listing's name order.
    void checkFiles(const testsupport::TempDir& dir, const QString& scanName)
    {
        const std::string c = caseName;
        std::vector<std::string> names;
        for (const QString& n : QDir(QString::fromStdString(dir.Folder())).entryList(QDir::Files))
            names.push_back(n.toStdString());
        std::vector<std::string> expected = {
            scanName.toStdString(), c + "_NudgeLines_Retina-VOQ-Final.xml",
            c + "_NudgeLines_Retina-VOQ-Pre.xml", c + "_Surfaces_Retina-VOQ-Final.xml",
            c + "_Surfaces_Retina-VOQ-Pre.xml", c + "_Time_Retina-VOQ-Final.txt",
            c + "_Time_Retina-VOQ-Pre.txt"};
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(names, expected);
        OCTLib::ISurfaces pre, fin;
        ASSERT_EQ(pre.OpenXML(dir.Path(c + "_Surfaces_Retina-VOQ-Pre.xml").c_str()), 0);
        EXPECT_EQ(pre.surfaceNum, 3);
        ASSERT_EQ(fin.OpenXML(dir.Path(c + "_Surfaces_Retina-VOQ-Final.xml").c_str()), 0);
        EXPECT_EQ(fin.surfaceNum, 12);
        LNudgeLines preLines, finalLines;
        ASSERT_EQ(preLines.OpenXML(dir.Path(c + "_NudgeLines_Retina-VOQ-Pre.xml").c_str()), 0);
        ASSERT_EQ(finalLines.OpenXML(dir.Path(c + "_NudgeLines_Retina-VOQ-Final.xml").c_str()), 0);
        // The Pre file holds one nudge line and the Final file two. The Final file's first line
        // repeats the Pre line, both its label and its points.
        ASSERT_EQ(preLines.lineNum, 1);
        ASSERT_EQ(finalLines.lineNum, 2);
        EXPECT_EQ(finalLines.labels[0], preLines.labels[0]);
        EXPECT_EQ(finalLines.linePoints[0], preLines.linePoints[0]);
        // Each time file must be non-empty, end in a newline, and contain a '.'.
        for (const char* step : {"Pre", "Final"}) {
            const auto bytes = dir.ReadFile(c + "_Time_Retina-VOQ-" + step + ".txt");
            const std::string text(bytes.begin(), bytes.end());
            EXPECT_FALSE(text.empty());
            EXPECT_EQ(text.back(), '\n');
            EXPECT_NE(text.find('.'), std::string::npos);
        }
    }

    // Set by runCase and read by checkFiles, so runCase must run first.
    std::string caseName;
    int drawnPixels = 0;
};

TEST_F(WorkflowEndToEnd, aSyntheticRetinaFromOpeningToFinish)
{
    testsupport::TempDir dir;
    const SyntheticRetina retina(SyntheticRetinaParams::Small(5));
    const std::string path = dir.Path("retina5.mha");
    ASSERT_EQ(retina.Save(path.c_str()), 0);
    // The B-scan shown is the middle one; the display grid is 512 x 512.
    const int z = retina.params.size.z / 2;
    const float sx = 512.0f / retina.params.size.x;
    const float sy = 512.0f / retina.params.size.y;
    CaseRun run;
    run.name = "retina";
    for (int x = 20; x < 24; ++x) {
        // Pre points sit six rows below surface 6 at columns 20 to 23. Final points sit three rows
        // below surface 3, ten columns further right.
        run.prePoints.push_back({x * sx, (retina.Depth(6, x, z) + 6) * sy});
        run.finalPoints.push_back({x * sx, (retina.Depth(3, x + 10, z) + 3) * sy});
        run.finalPoints.back().x = (x + 10) * sx;
    }
    runCase(QString::fromStdString(path), run);
    EXPECT_EQ(caseName, "retina5");
    checkFiles(dir, "retina5.mha");
}

TEST_F(WorkflowEndToEnd, aRealHeidelbergCircleScanFromOpeningToFinish)
{
    const QString source = qEnvironmentVariable("LAMIVEX_REALDATA") + "/heidelberg-circle-scan.vol";
    // The test is skipped when the real scan is not found under LAMIVEX_REALDATA.
    if (!QFile::exists(source))
        GTEST_SKIP() << "no " << source.toStdString();
    testsupport::TempDir dir;
    const QString path = QString::fromStdString(dir.Path("circle.vol"));
    ASSERT_TRUE(QFile::copy(source, path));
    CaseRun run;
    run.name = "circle";
    for (int i = 0; i < 4; ++i) {
        // Fixed display-grid points, 8 apart, the same on each run.
        run.prePoints.push_back({200.0f + 8 * i, 260.0f});
        run.finalPoints.push_back({300.0f + 8 * i, 230.0f});
    }
    runCase(path, run);
    EXPECT_EQ(caseName, "circle");
    checkFiles(dir, "circle.vol");
}

} // namespace
