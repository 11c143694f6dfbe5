#include "workflow/SegControl.h"

#include <cstdio>

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QShortcut>
#include <QSignalBlocker>
#include <QToolButton>
#include <QVBoxLayout>

#include "workflow/SaveVOQTime.h"
#include "workflow/StopWatch.h"

namespace
{

const char* const kDefaultConfiguration = "Configuration-Default.json";

qint64 monotonicMilliseconds()
{
    static QElapsedTimer clock;
    if (!clock.isValid())
        clock.start();
    return clock.elapsed();
}

// A step frame: the title above an inner frame that holds the rest.
QFrame* stepFrame(const QString& title, QVBoxLayout*& inner)
{
    auto* frame = new QFrame;
    frame->setFrameStyle(QFrame::StyledPanel | QFrame::Sunken);
    auto* layout = new QVBoxLayout(frame);
    auto* label = new QLabel(title);
    label->setWordWrap(true);
    layout->addWidget(label);
    auto* body = new QFrame;
    layout->addWidget(body);
    inner = new QVBoxLayout(body);
    return frame;
}

QLabel* wrappedText(const QStringList& paragraphs)
{
    auto* label = new QLabel(paragraphs.join(""));
    label->setWordWrap(true);
    return label;
}

QToolButton* hiddenToolButton(QWidget* parent, const char* icon, const char* tip)
{
    auto* button = new QToolButton(parent);
    button->setIcon(QIcon(icon));
    button->setIconSize(QSize(18, 18));
    button->setToolTip(tip);
    button->hide();
    return button;
}

} // namespace

// Marks the panel busy for the lifetime of the scope; nested scopes count.
class SegControl::BusyScope
{
public:
    explicit BusyScope(SegControl& panel) : panel(panel)
    {
        if (panel.busyDepth++ == 0)
            panel.SigSetBusy(true);
    }
    ~BusyScope()
    {
        if (--panel.busyDepth != 0)
            return;
        panel.SigSetBusy(false);
        if (panel.imageChangedWhileBusy)
            panel.imageChanged();
    }
    BusyScope(const BusyScope&) = delete;
    BusyScope& operator=(const BusyScope&) = delete;

private:
    SegControl& panel;
};

SegControl::SegControl(int number_, QWidget* parent)
    : QWidget(parent), number(number_)
{
    configFolder = QDir(QCoreApplication::applicationDirPath()).canonicalPath();
    initializeGUI();
}

SegControl::~SegControl() = default;

void SegControl::SetClock(InteractionTime::Clock clock)
{
    stepTime = InteractionTime(clock);
    stopWatch->SetClock(std::move(clock));
}

// ---- construction ----------------------------------------------------------

void SegControl::initializeGUI()
{
    stepWidgets.clear();
    stepNames.clear();
    createStartPreSegGroup();
    createEditPreSegGroup();
    createEditFinalSegGroup();
    step = 0;
    stepCount = 3;
    createStepGroup();
    updateStepGroup();
    delete layout();
    auto* layout = new QVBoxLayout(this);
    for (size_t i = 0; i < stepWidgets.size(); ++i)
    {
        layout->addWidget(stepWidgets[i]);
        stepWidgets[i]->setVisible(static_cast<int>(i) == step);
    }
    layout->addWidget(stepGroup);
    layout->addStretch(1);
}

void SegControl::createStartPreSegGroup()
{
    QVBoxLayout* inner = nullptr;
    QFrame* frame = stepFrame(
        QString("<h3>Step %1: Start pre-segmentation</h3>").arg(stepWidgets.size() + 1), inner);
    inner->addWidget(wrappedText(
        {"<p>Open image with File->Open image menu item or drag and drop image file into "
         "this window.</p>",
         "<p>Click <b>Next (N)</b> to set start pre-segmentation.</p>"}));
    inner->addSpacing(10);
    auto* row = new QHBoxLayout;
    row->addWidget(new QLabel("Available configurations:"));
    folderButton = new QToolButton;
    folderButton->setIcon(QIcon(":/folder.svg"));
    folderButton->setIconSize(QSize(18, 18));
    folderButton->setToolTip("Choose folder that contains configurations");
    connect(folderButton, &QToolButton::clicked, this, &SegControl::ChooseConfigurationPath);
    row->addWidget(folderButton);
    inner->addLayout(row);
    configList = new QListWidget;
    configList->setMaximumHeight(100);
    inner->addWidget(configList);
    updateConfigList();
    stepWidgets.push_back(frame);
    stepNames.push_back("StartPre");
}

namespace
{

struct EditRows
{
    QComboBox* surface;
    QCheckBox* mouse;
    QComboBox* strength;
    QPushButton* edit;
    QPushButton* undo;
};

EditRows addEditRows(QVBoxLayout* inner, int surfaceCount)
{
    EditRows rows{};
    rows.surface = new QComboBox;
    for (int i = 1; i <= surfaceCount; ++i)
        rows.surface->addItem(QString("Surface %1").arg(i));
    rows.surface->setCurrentIndex(-1);
    rows.mouse = new QCheckBox;
    rows.mouse->setToolTip("Checked: use mouse cursor to choose surface");
    rows.mouse->setChecked(false);
    auto* surfaceRow = new QHBoxLayout;
    surfaceRow->addStretch(1);
    surfaceRow->addWidget(new QLabel("Edit"));
    surfaceRow->addWidget(rows.surface);
    surfaceRow->addWidget(rows.mouse);
    inner->addLayout(surfaceRow);

    rows.strength = new QComboBox;
    rows.strength->addItems({"Low", "Medium", "High"});
    rows.strength->setCurrentIndex(0);
    auto* strengthRow = new QHBoxLayout;
    strengthRow->addStretch(1);
    strengthRow->addWidget(new QLabel("Strength"));
    strengthRow->addWidget(rows.strength);
    inner->addLayout(strengthRow);

    rows.undo = new QPushButton("Undo edit");
    rows.undo->setShortcut(QKeySequence("Ctrl+Z"));
    rows.edit = new QPushButton("Edit");
    rows.edit->setShortcut(QKeySequence("E"));
    auto* buttonRow = new QHBoxLayout;
    buttonRow->addWidget(rows.undo);
    buttonRow->addStretch(1);
    buttonRow->addWidget(rows.edit);
    inner->addLayout(buttonRow);
    return rows;
}

// The frame of an editing step: its title, the instructions ending with
// closing, and the edit rows wired to the panel.
QFrame* editStepFrame(SegControl* panel, const char* title, const char* closing,
                      int surfaceCount, QVBoxLayout*& inner, EditRows& rows)
{
    QFrame* frame = stepFrame(QString("<h3>Step %1: %2</h3>")
                                  .arg(panel->stepWidgets.size() + 1)
                                  .arg(title),
                              inner);
    inner->addWidget(wrappedText(
        {"<p>Select surface to edit and corresponding editing strength.</p>",
         "<p>Repeatedly right click on point that the actual surface should pass through and "
         "then click <b>Edit (E)</b> to update segmentation.</p>",
         closing}));
    rows = addEditRows(inner, surfaceCount);
    QObject::connect(rows.surface, QOverload<int>::of(&QComboBox::currentIndexChanged), panel,
                     &SegControl::SurfaceSelectedInternal);
    QObject::connect(rows.mouse, &QCheckBox::stateChanged, panel,
                     &SegControl::SurfaceSelectionModeChanged);
    QObject::connect(rows.edit, &QPushButton::clicked, panel, &SegControl::EditSeg);
    QObject::connect(rows.undo, &QPushButton::clicked, panel, &SegControl::UndoEditSeg);
    return frame;
}

} // namespace

void SegControl::createEditPreSegGroup()
{
    QVBoxLayout* inner = nullptr;
    EditRows rows{};
    QFrame* frame = editStepFrame(this, "Edit pre-segmentation",
                                  "<p>Click <b>Next (N)</b> after editing to start final "
                                  "segmentation.</p>",
                                  3, inner, rows);
    preSurfaceCombo = rows.surface;
    preMouseCheck = rows.mouse;
    preStrengthCombo = rows.strength;
    preEditButton = rows.edit;
    preUndoButton = rows.undo;
    auto* last = new QHBoxLayout;
    last->addStretch(1);
    inner->addLayout(last);

    saveEditButton = hiddenToolButton(this, ":/save_edit.svg", "Save editing data");
    loadEditButton = hiddenToolButton(this, ":/load_edit.svg", "Load editing data");
    connect(saveEditButton, &QToolButton::clicked, this, &SegControl::saveEditData);
    connect(loadEditButton, &QToolButton::clicked, this, &SegControl::loadEditData);
    stepWidgets.push_back(frame);
    stepNames.push_back("EditPre");
}

void SegControl::createEditFinalSegGroup()
{
    QVBoxLayout* inner = nullptr;
    EditRows rows{};
    QFrame* frame = editStepFrame(this, "Edit final segmentation",
                                  "<p>Click <b>Finish</b> after editing is done.</p>", 12, inner,
                                  rows);
    finalSurfaceCombo = rows.surface;
    finalMouseCheck = rows.mouse;
    finalStrengthCombo = rows.strength;
    finalEditButton = rows.edit;
    finalUndoButton = rows.undo;
    smoothingCombo = new QComboBox;
    smoothingCombo->addItems({"None", "Low", "Medium", "High"});
    smoothingCombo->setCurrentIndex(3);
    auto* last = new QHBoxLayout;
    last->addStretch(1);
    last->addWidget(new QLabel("Surface smoothing:"));
    last->addWidget(smoothingCombo);
    inner->addLayout(last);

    connect(smoothingCombo, QOverload<int>::of(&QComboBox::currentIndexChanged), this,
            &SegControl::SmoothingOptionChanged);
    stepWidgets.push_back(frame);
    stepNames.push_back("EditFinal");
}

void SegControl::createStepGroup()
{
    stepGroup = new QWidget;
    cancelButton = new QPushButton("Cancel");
    cancelButton->setToolTip("Restart from step 1");
    connect(cancelButton, &QPushButton::clicked, this, &SegControl::GotoFirstStep);
    backButton = new QPushButton("Back");
    backButton->setToolTip("Previous step");
    connect(backButton, &QPushButton::clicked, this, &SegControl::GotoPreviousStep);
    nextButton = new QPushButton("Next");
    nextButton->setToolTip("Next step");
    connect(nextButton, &QPushButton::clicked, this, &SegControl::GotoNextStep);
    auto* buttons = new QHBoxLayout;
    buttons->addWidget(cancelButton);
    buttons->addStretch(1);
    buttons->addWidget(backButton);
    buttons->addWidget(nextButton);

    progressBar = new QProgressBar;
    progressBar->setRange(0, 10);
    progressBar->setFormat("");
    progressBar->hide();
    stopWatch = new StopWatch(true);
    stopWatch->hide();

    auto* layout = new QVBoxLayout(stepGroup);
    layout->addWidget(progressBar);
    layout->addLayout(buttons);
    layout->addSpacing(10);
    layout->addWidget(stopWatch);

    stopWatch->SigStopWatchPaused.connect([this](bool paused) { StopWatchPaused(paused); });
    SigStartStopWatch.connect([this] { stopWatch->Start(); });
    SigResetStopWatch.connect([this] { stopWatch->Reset(); });

    auto* shortcut = new QShortcut(QKeySequence("N"), this);
    shortcut->setContext(Qt::WindowShortcut);
    connect(shortcut, &QShortcut::activated, this, &SegControl::GotoNextStep);
}

void SegControl::updateStepGroup()
{
    backButton->setVisible(step != 0);
    nextButton->setText(step + 1 == stepCount ? "Finish" : "Next");
    stopWatch->setVisible(inEditStep());
}

void SegControl::updateConfigList()
{
    const QFileInfoList entries =
        QDir(configFolder)
            .entryInfoList({"*.json"}, QDir::Files | QDir::NoSymLinks | QDir::CaseSensitive,
                           QDir::Name);
    configList->clear();
    for (const QFileInfo& entry : entries)
        configList->addItem(entry.fileName());
    if (configList->count() == 0)
        return;
    const QList<QListWidgetItem*> found =
        configList->findItems(kDefaultConfiguration, Qt::MatchExactly | Qt::MatchCaseSensitive);
    configList->setCurrentRow(found.isEmpty() ? 0 : configList->row(found.front()));
}

// ---- helpers ---------------------------------------------------------------

bool SegControl::inStep(const char* name) const
{
    return stepNames[step] == name;
}

bool SegControl::inEditStep() const
{
    return inStep("EditPre") || inStep("EditFinal");
}

QComboBox* SegControl::stepSurfaceCombo() const
{
    return inStep("EditPre") ? preSurfaceCombo : inStep("EditFinal") ? finalSurfaceCombo : nullptr;
}

QCheckBox* SegControl::stepMouseCheck() const
{
    return inStep("EditPre") ? preMouseCheck : inStep("EditFinal") ? finalMouseCheck : nullptr;
}

QComboBox* SegControl::stepStrengthCombo() const
{
    return inStep("EditPre") ? preStrengthCombo
                             : inStep("EditFinal") ? finalStrengthCombo : nullptr;
}

std::string SegControl::timeLogPath(const std::string& folder) const
{
    const char* suffix =
        inStep("EditPre") ? "_Time_Retina-VOQ-Pre.txt" : "_Time_Retina-VOQ-Final.txt";
    return folder + "/" + caseName + suffix;
}

void SegControl::sendFlags()
{
    QCheckBox* mouse = stepMouseCheck();
    SigSetContourFlags(contourFlags, mouse && mouse->isChecked());
}

void SegControl::selectFlag(int id)
{
    for (size_t i = 0; i < contourFlags.size(); ++i)
        if (contourFlags[i] != 1)
            contourFlags[i] = static_cast<int>(i) == id ? 2 : 0;
}

void SegControl::processEventsOnce()
{
    QCoreApplication::processEvents();
    lastProgressEvents = monotonicMilliseconds();
}

void SegControl::message(const QString& text, bool critical)
{
    QMessageBox box(critical ? QMessageBox::Critical : QMessageBox::NoIcon, QString(), text,
                    QMessageBox::Ok, critical ? nullptr : this);
    box.exec();
}

bool SegControl::ask(const QString& text)
{
    return QMessageBox::question(this, "?", text, QMessageBox::Yes | QMessageBox::No,
                                 QMessageBox::No) == QMessageBox::Yes;
}

void SegControl::editingSetUp(QCheckBox* mouseCheck)
{
    SigSetAltPtMode(3);
    SigSetContourFlags(contourFlags, mouseCheck->isChecked());
    nudgePoints.clear();
    message("Click OK to start editing.", false);
    SigStartStopWatch();
    stepTime.Start();
}

void SegControl::restartSignals()
{
    SigCloseData(2);
    SigSetAltPtMode(0);
    nudgePoints.clear();
    SigResetStopWatch();
    SigReset();
    stepTime.Stop();
}

void SegControl::showStep(int newStep)
{
    stepWidgets[step]->hide();
    step = newStep;
    updateStepGroup();
    stepWidgets[step]->show();
}

// ---- steps -----------------------------------------------------------------

bool SegControl::startGraphseg()
{
    ImageType::Pointer image;
    SigGetImage(image);
    progressBar->setValue(0);
    progressBar->show();
    runInProgress = true;
    setCursor(Qt::WaitCursor);
    processEventsOnce();
    const bool pre = inStep("EditPre");
    bool done = false;
    if (image)
        SigGraphSegOCT(image, caseName, pre, done);
    runInProgress = false;
    setCursor(Qt::ArrowCursor);
    progressBar->hide();
    return done;
}

bool SegControl::runAndEnter(QCheckBox* mouseCheck)
{
    // A failed run, or one whose image was replaced meanwhile, is not edited.
    if (!startGraphseg() || imageChangedWhileBusy)
        return false;
    editingSetUp(mouseCheck);
    return true;
}

void SegControl::GotoNextStep()
{
    if (IsBusy() || !imageLoaded || !active)
        return;
    BusyScope busy(*this);
    std::string folder;
    SigGetResultPath(folder);

    if (inStep("StartPre"))
    {
        SigSetAltPtMode(0);
        SigCloseData(2);
        if (configList->count() == 0)
        {
            message("No configuration", false);
            return;
        }
        QListWidgetItem* item = configList->currentItem();
        if (!item)
            item = configList->item(0);
        const QString path = configFolder + "/" + item->text();
        std::printf("config file=%s\n", path.toLocal8Bit().constData());
        std::fflush(stdout);
        if (configuration.OpenJSON(QFile::encodeName(path).constData()) != 0)
        {
            message("The configuration file " + item->text() +
                        " cannot be read; please choose another configuration.",
                    false);
            return;
        }
        SigChooseConfiguration(&configuration, item->text().toStdString());
    }
    else
    {
        if (!ask("Are you done with the editing?"))
            return;
        bool saved = false;
        SigSaveSegResult(saved);
        if (!saved)
        {
            // Nothing is lost: the step stays open with its graphs and edits.
            message("The results of this step could not be saved; the step stays open.",
                    false);
            return;
        }
        SigSetAltPtMode(0);
        SigCloseData(2);
        nudgePoints.clear();
        SigResetStopWatch();
        SaveVOQTime(timeLogPath(folder).c_str());
    }

    const int left = step;
    stepWidgets[left]->setEnabled(false);
    step = (step + 1) % stepCount;
    bool entered = true;
    if (inStep("EditPre"))
    {
        QListWidgetItem* item = configList->currentItem();
        SigChooseConfiguration(&configuration,
                               item ? item->text().toStdString() : std::string());
        entered = runAndEnter(preMouseCheck);
    }
    else if (inStep("EditFinal"))
        entered = runAndEnter(finalMouseCheck);
    stepWidgets[left]->hide();
    stepWidgets[left]->setEnabled(true);
    if (!entered)
    {
        // A failed run never enters editing: back to the start.
        SigSetAltPtMode(0);
        SigCloseData(2);
        step = 0;
    }
    updateStepGroup();
    stepWidgets[step]->show();
}

void SegControl::GotoPreviousStep()
{
    if (IsBusy() || !imageLoaded || !active)
        return;
    BusyScope busy(*this);
    std::string folder;
    SigGetResultPath(folder);

    if (inStep("StartPre"))
    {
        SigCloseData(2);
        SigSetAltPtMode(0);
    }
    else
    {
        if (!ask("Back to previous step?"))
            return;
        SigCloseData(2);
        SigSetAltPtMode(0);
        nudgePoints.clear();
        SigResetStopWatch();
        SaveVOQTime(timeLogPath(folder).c_str());
    }

    stepWidgets[step]->hide();
    step = step > 0 ? step - 1 : 0;
    if (inStep("StartPre"))
        SigPreDeleteGraph();
    else if (inStep("EditPre"))
    {
        if (!runAndEnter(preMouseCheck))
        {
            SigSetAltPtMode(0);
            SigCloseData(2);
            step = 0;
        }
    }
    updateStepGroup();
    stepWidgets[step]->show();
}

void SegControl::GotoFirstStep()
{
    if (IsBusy())
        return;
    if (active && inEditStep())
    {
        BusyScope busy(*this);
        if (!ask("Restart workflow?"))
            return;
        restartSignals();
    }
    showStep(0);
}

void SegControl::ConfirmImageChange(bool& proceed)
{
    if (IsBusy())
    {
        proceed = false;
        return;
    }
    if (active && inEditStep())
    {
        BusyScope busy(*this);
        if (!ask("Restart workflow?"))
        {
            proceed = false;
            return;
        }
        restartSignals();
        showStep(0);
    }
    proceed = true;
}

void SegControl::SetDataInfo(char kind, bool opened, const DataInfo& info)
{
    if (kind == 2 && opened)
    {
        contourFlags.assign(info.surfaceCount > 0 ? static_cast<size_t>(info.surfaceCount) : 0,
                            0);
        return;
    }
    if (kind != 0)
        return;
    imageLoaded = opened;
    if (!opened)
        return;
    pendingCaseName = info.name.toUtf8().toStdString();
    if (IsBusy())
    {
        // Taken up once the current operation has returned.
        imageChangedWhileBusy = true;
        return;
    }
    imageChanged();
}

void SegControl::imageChanged()
{
    imageChangedWhileBusy = false;
    caseName = pendingCaseName;
    if (inEditStep())
    {
        // The image changed under an editing step without being confirmed
        // first: the engine still holds the old volume, so editing cannot go
        // on under the new case's name.
        restartSignals();
        showStep(0);
        return;
    }
    GotoFirstStep();
}

void SegControl::Activate(int announced)
{
    active = announced == number;
}

void SegControl::ChooseConfigurationPath()
{
    if (IsBusy())
        return;
    BusyScope busy(*this);
    const QString folder = QFileDialog::getExistingDirectory(
        this, "Select folder that contains configurations", configFolder,
        QFileDialog::ShowDirsOnly);
    if (!folder.isEmpty())
        SetConfigFolder(folder);
}

void SegControl::SetConfigFolder(const QString& folder)
{
    configFolder = folder;
    updateConfigList();
}

// ---- editing ---------------------------------------------------------------

void SegControl::SetAltPoint(const vnl_float_3& point, int)
{
    // The views draw every point they send in nudge mode, also one clicked
    // while an edit or undo processes events: the panel keeps it as well.
    // During a run the views are in plain mode and draw nothing.
    if (runInProgress || !isVisible() || !inEditStep())
        return;
    if (nudgePoints.empty())
    {
        nudgePoints.push_back(point);
        return;
    }
    const vnl_float_3& last = nudgePoints.back();
    if (last[0] == point[0] && last[1] == point[1] && last[2] == point[2])
    {
        nudgePoints.pop_back();
        return;
    }
    // Every point of an edit lies on one slice of a view: they all share x
    // (the YZ view) or all share z (the XY view).
    bool sameX = true;
    bool sameZ = true;
    for (const vnl_float_3& p : nudgePoints)
    {
        sameX = sameX && p[0] == point[0];
        sameZ = sameZ && p[2] == point[2];
    }
    if (sameX || sameZ)
    {
        nudgePoints.push_back(point);
        return;
    }
    message("All points must be defined on the same 2D slice.", true);
    nudgePoints.clear();
    SigSetAltPtMode(3);
}

void SegControl::RemoveLastPoint()
{
    if (!nudgePoints.empty())
        nudgePoints.pop_back();
}

void SegControl::EditSeg()
{
    if (IsBusy() || nudgePoints.empty())
        return;
    BusyScope busy(*this);
    if (inEditStep())
    {
        const int surface = stepSurfaceCombo()->currentIndex();
        const int strength = stepStrengthCombo()->currentIndex();
        if (surface >= 0)
        {
            const std::vector<vnl_float_3> points = nudgePoints;
            setCursor(Qt::WaitCursor);
            processEventsOnce();
            SigEditGraphSeg(surface, strength, points);
            SigMeshChanged(0);
            setCursor(Qt::ArrowCursor);
        }
    }
    nudgePoints.clear();
    SigSetAltPtMode(3);
    if (inEditStep())
        sendFlags();
}

void SegControl::UndoEditSeg()
{
    if (IsBusy())
        return;
    BusyScope busy(*this);
    setCursor(Qt::WaitCursor);
    processEventsOnce();
    vnl_float_3 unused(0.0f, 0.0f, 0.0f);
    SigUndoEditGraphSeg(unused);
    SigMeshChanged(0);
    setCursor(Qt::ArrowCursor);
}

void SegControl::SurfaceSelected(int id)
{
    selectFlag(id);
    if (!inEditStep())
        return;
    sendFlags();
    QComboBox* combo = stepSurfaceCombo();
    const QSignalBlocker blocker(combo);
    combo->setCurrentIndex(id >= 0 && id < combo->count() ? id : -1);
}

void SegControl::SurfaceSelectedInternal(int index)
{
    selectFlag(index);
    if (!inEditStep())
        return;
    {
        QCheckBox* mouse = stepMouseCheck();
        const QSignalBlocker blocker(mouse);
        mouse->setChecked(false);
    }
    sendFlags();
}

void SegControl::SurfaceSelectionModeChanged(int)
{
    if (inEditStep())
        sendFlags();
}

void SegControl::SmoothingOptionChanged(int option)
{
    if (IsBusy())
    {
        const QSignalBlocker blocker(smoothingCombo);
        smoothingCombo->setCurrentIndex(smoothingOption);
        return;
    }
    BusyScope busy(*this);
    smoothingOption = option;
    setCursor(Qt::WaitCursor);
    processEventsOnce();
    SigSetSurfaceSmoothingOption(option);
    SigMeshChanged(0);
    setCursor(Qt::ArrowCursor);
}

void SegControl::GraphSolving()
{
    if (!runInProgress)
        return;
    progressBar->setValue((progressBar->value() + 1) % (progressBar->maximum() + 1));
    const qint64 now = monotonicMilliseconds();
    if (progressEventInterval <= 0 || now - lastProgressEvents >= progressEventInterval)
        processEventsOnce();
}

void SegControl::KeepAlive()
{
    if (!runInProgress)
        return;
    const qint64 now = monotonicMilliseconds();
    if (progressEventInterval <= 0 || now - lastProgressEvents >= progressEventInterval)
        processEventsOnce();
}

void SegControl::saveEditData()
{
    if (IsBusy())
        return;
    BusyScope busy(*this);
    std::string folder;
    SigGetResultPath(folder);
    const QString proposed = QString::fromStdString(folder + "/" + caseName + ".edt");
    const QString path = QFileDialog::getSaveFileName(this, "Save editing data to file", proposed,
                                                      "Editing data (*.edt)");
    if (!path.isEmpty())
        SigSaveEditData(path.toStdString());
}

void SegControl::loadEditData()
{
    if (IsBusy())
        return;
    BusyScope busy(*this);
    std::string folder;
    SigGetResultPath(folder);
    const QString proposed = QString::fromStdString(
        folder + "/" + caseName + "_NudgeLines_Retina-VOQ-" +
        (inStep("EditPre") ? "Pre.xml" : "Final.xml"));
    // The dialog and the load are not interaction time.
    stepTime.Hold();
    const QString path = QFileDialog::getOpenFileName(this, "Load editing data from file",
                                                      proposed, "Editing data (*.xml)");
    if (!path.isEmpty())
    {
        setCursor(Qt::WaitCursor);
        processEventsOnce();
        SigLoadEditData(path.toStdString());
        SigMeshChanged(0);
        setCursor(Qt::ArrowCursor);
    }
    stepTime.Release();
}

// ---- time ------------------------------------------------------------------

void SegControl::StopWatchPaused(bool paused)
{
    if (paused)
        stepTime.Hold();
    else
        stepTime.Release();
}

void SegControl::SaveVOQTime(const char* path)
{
    const double seconds = stepTime.Seconds();
    stepTime.Stop();
    ::SaveVOQTime(path, seconds);
}
