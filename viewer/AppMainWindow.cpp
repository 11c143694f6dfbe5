/*
 * A main window holds a list of study docks and passes toolbar actions on to their views. The
 * constructor connects the toolbar signals and opens the first study. Each study added connects
 * its own signals back, so gray scales and physical points spread to every study while the
 * toolbar's sync box is checked. The studies list is the state they share: layout, tab visibility,
 * the close check and the edited-elsewhere check all walk it, and StudyClosing drops an entry when
 * its dock announces closing.
 */
#include "viewer/AppMainWindow.h"

#include <algorithm>

#include <QCloseEvent>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QMessageBox>
#include <QMimeData>
#include <QUrl>

#include "studydata/DataModule.h"
#include "viewer/ControlModule.h"
#include "viewer/GeneralToolBar.h"
#include "viewer/SliceWindow.h"
#include "viewer/StudyContainer.h"
#include "workflow/SegControl.h"

AppMainWindow::AppMainWindow() : QMainWindow(nullptr)
{
    mainToolBar = new GeneralToolBar(false, false, 2, this);

    GeneralToolBar* bar = mainToolBar;
    bar->SigAddNewStudy.connect([this] { AddNewStudy(); });
    bar->SigZoom.connect([this](float zoom) { SetZoomGlobal(zoom); });
    bar->SigSetColorScheme.connect([this](int scheme) { SetColorScheme(scheme); });
    bar->SigSetLayoutScheme.connect([this](bool vertical) { SetLayoutScheme(vertical); });
    bar->SigFindOptimalZoom.connect([this](float& zoom) { FindOptimalZoomGlobal(zoom); });
    bar->SigSetOverlayLineWidth.connect([this](int width) { SetOverlayLineWidth(width); });
    bar->SigSetDisplayOptions.connect([this](bool a, bool b, bool c, bool d, bool e) {
        SetDisplayOptions(a, b, c, d, e);
    });

    setAcceptDrops(true);
    addToolBar(mainToolBar);
    setWindowTitle("Lamivex");
    setContextMenuPolicy(Qt::NoContextMenu);
    // Docks can be neither nested nor tabbed.
    setDockOptions(QMainWindow::AnimatedDocks);
    // The maximize hint alone would drop the title, the minimize and the close
    // button under X11 window managers: keep every button a desktop window has.
    setWindowFlags(Qt::Window | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                   Qt::WindowMinMaxButtonsHint | Qt::WindowCloseButtonHint);

    // The window always opens with one empty study.
    AddNewStudy();
}

AppMainWindow::~AppMainWindow()
{
    // The docks go before this window's members: each announces its closing.
    const QList<StudyContainer*> docks = studies;
    // Cleared first, so the StudyClosing calls from dying docks find nothing to remove, while
    // qDeleteAll walks its own copy.
    studies.clear();
    qDeleteAll(docks);
}

void AppMainWindow::AddNewStudy()
{
    // The new number is one above the highest open one. With 0 and 2 open, the next is 3; with
    // none open, it is 0. Closing the top study frees its number for reuse.
    int highest = -1;
    for (const StudyContainer* study : studies)
        highest = std::max(highest, study->GetStudyNumber());
    auto* study = new StudyContainer(highest + 1);
    studies.append(study);
    // Called with the current orientation, so no sorting happens. Every dock, the new one
    // included, is added again in list order.
    SetLayoutScheme(verticalLayout);

    study->SigStudyClosing.connect([this](int number) { StudyClosing(number); });
    study->SigSetGrayScales.connect(
        [this](unsigned short low, unsigned short high) { SetGrayScales(low, high); });
    study->SigPhyPointChanged.connect(
        [this](const vnl_float_3& p, int t, int flag, int number) {
            PhyPointChanged(p, t, flag, number);
        });
    study->SigTopLevelChanged.connect([this] { TopLevelChanged(); });
    // The answer is OR-ed, so a true from any handler stays true.
    study->GetSegControl()->Workflow().SigCaseEditedElsewhere.connect(
        [this, study](const std::string& key, bool& elsewhere) {
            elsewhere = elsewhere || caseEditedElsewhere(study, key);
        });

    TopLevelChanged();
}

bool AppMainWindow::caseEditedElsewhere(const StudyContainer* asking,
                                        const std::string& caseKey) const
{
    // The asking study is skipped, so it never counts as editing elsewhere itself.
    for (StudyContainer* study : studies)
        if (study != asking && study->GetSegControl()->Workflow().EditsCase(caseKey))
            return true;
    return false;
}

void AppMainWindow::closeEvent(QCloseEvent* event)
{
    QStringList editing;
    for (StudyContainer* study : studies) {
        // Admits shows each text it reports in a warning. The first study that does not admit
        // stops the close at once, before any question.
        const bool idle = study->GetDataModule()->Guard().Admits([this](const std::string& text) {
            QMessageBox::warning(this, "Lamivex", QString::fromStdString(text));
        });
        if (!idle) {
            event->ignore();
            return;
        }
        SegWorkflow& workflow = study->GetSegControl()->Workflow();
        if (!workflow.InEditStep())
            continue;
        const bool pre = workflow.CurrentStepName() == "EditPre";
        editing << QString("%1: step %2, %3")
                       .arg(QString::fromStdString(workflow.CaseName()))
                       .arg(workflow.Step() + 1)
                       .arg(pre ? "Edit pre-segmentation" : "Edit final segmentation");
    }
    // No is the default, and any answer but Yes keeps the window open.
    if (!editing.isEmpty() &&
        QMessageBox::question(this, "?",
                              "Quit while editing?\n\n" + editing.join("\n") +
                                  "\n\nThe surfaces and the editing time of these steps are "
                                  "not saved.",
                              QMessageBox::Yes | QMessageBox::No,
                              QMessageBox::No) != QMessageBox::Yes) {
        event->ignore();
        return;
    }
    QMainWindow::closeEvent(event);
}

// Calls the given function on the XY view and the YZ view of every study, in list order.
template <typename ViewCall>
void AppMainWindow::forEachView(ViewCall call)
{
    for (StudyContainer* study : studies) {
        call(study->GetXYView());
        call(study->GetYZView());
    }
}

void AppMainWindow::SetZoomGlobal(float zoom)
{
    for (StudyContainer* study : studies) {
        // Every study is given the docked zoom, but only docked studies update their own toolbar
        // with it.
        study->SetDockedZoom(zoom);
        if (!study->isFloating())
            study->GetToolBar()->SetZoom(zoom);
    }
}

void AppMainWindow::SetColorScheme(int scheme)
{
    forEachView([scheme](SliceWindow* view) { view->SetColorScheme(scheme); });
}

void AppMainWindow::SetDisplayOptions(bool smoothImage, bool crosshair, bool labelOverlay,
                                      bool labelBorder, bool surfaceOverlay)
{
    forEachView([&](SliceWindow* view) {
        view->SetDisplayOptions(smoothImage, crosshair, labelOverlay, labelBorder,
                                surfaceOverlay);
    });
}

void AppMainWindow::SetOverlayLineWidth(int width)
{
    forEachView([width](SliceWindow* view) {
        view->lineWidth = width;
        view->RefreshWindow();
    });
}

// Floating studies are skipped. The same zoom variable goes to each docked study in turn, and then
// back to the toolbar through the reference.
void AppMainWindow::FindOptimalZoomGlobal(float& zoom)
{
    for (StudyContainer* study : studies)
        if (!study->isFloating())
            study->FindOptimalZoom(zoom);
}

void AppMainWindow::SetGrayScales(unsigned short low, unsigned short high)
{
    // Gray scales are only shared while the toolbar's sync box is checked.
    if (!mainToolBar->IsSyncChecked())
        return;
    forEachView([low, high](SliceWindow* view) { view->SetGrayScales(low, high); });
}

void AppMainWindow::PhyPointChanged(const vnl_float_3& point, int timePoint, int flag,
                                    int /*study*/)
{
    // Any flag but 0 is ignored. The sending study is not excluded, so it is also given the point.
    if (!mainToolBar->IsSyncChecked() || flag != 0)
        return;
    // A study without an image has no point to move.
    for (StudyContainer* study : studies)
        if (study->GetDataModule()->image)
            study->GetControlModule()->SetPhyPoint(point, timePoint);
}

void AppMainWindow::SetLayoutScheme(bool vertical)
{
    // When the orientation changes, the list is sorted by where the docks are now, by top edge
    // when leaving vertical and by left edge when leaving horizontal, so the docks keep their
    // order on screen along the new axis. Ties keep their list order.
    if (studies.size() >= 2 && vertical != verticalLayout) {
        const bool byTop = verticalLayout;
        std::stable_sort(studies.begin(), studies.end(),
                         [byTop](const StudyContainer* a, const StudyContainer* b) {
                             const QRect ga = a->geometry();
                             const QRect gb = b->geometry();
                             return byTop ? ga.top() < gb.top() : ga.left() < gb.left();
                         });
    }
    verticalLayout = vertical;
    for (StudyContainer* study : studies) {
        // A study's inner layout runs across the dock orientation.
        study->SetInternalLayoutScheme(!vertical);
        study->setAllowedAreas(Qt::RightDockWidgetArea);
        // The long side of the minimum size runs along the row of docks: 600 wide when they are
        // stacked, 600 high when they are side by side.
        study->setMinimumSize(vertical ? QSize(600, 200) : QSize(200, 600));
        // Adding a dock that is already in place moves it, so the docks end up in list order.
        addDockWidget(Qt::RightDockWidgetArea, study, vertical ? Qt::Vertical : Qt::Horizontal);
    }
}

void AppMainWindow::TopLevelChanged()
{
    // Floating studies always show their tabs. Among docked ones, only the first does: with docked
    // A, floating B and docked C, A and B show their tabs and C does not.
    bool firstDocked = true;
    for (StudyContainer* study : studies) {
        if (study->isFloating()) {
            study->GetTabWidget()->show();
        } else {
            study->GetTabWidget()->setVisible(firstDocked);
            firstDocked = false;
        }
    }
}

void AppMainWindow::StudyClosing(int number)
{
    // Only the first match is removed. AddNewStudy never gives two open studies the same number.
    for (int i = 0; i < studies.size(); ++i) {
        if (studies[i]->GetStudyNumber() == number) {
            studies.removeAt(i);
            break;
        }
    }
    TopLevelChanged();
}

void AppMainWindow::dragEnterEvent(QDragEnterEvent* event)
{
    // Only URI lists are accepted, so only file drops are taken.
    if (event->mimeData()->hasFormat("text/uri-list"))
        event->acceptProposedAction();
}

void AppMainWindow::dropEvent(QDropEvent* event)
{
    const QList<QUrl> urls = event->mimeData()->urls();
    if (urls.isEmpty())
        return;
    const QString path = urls.first().toLocalFile();
    // Only the first URL is used. A URL that is not a local file, or an .xml file, is ignored.
    if (path.isEmpty() || path.endsWith(".xml"))
        return;
    AddNewStudy();
    // studies.last() is the study that AddNewStudy has just appended.
    studies.last()->GetDataModule()->OpenDataFile(0, path);
}
