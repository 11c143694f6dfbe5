/*
 * A Qt panel that shows the segmentation workflow held in its member workflow: one frame per step
 * (start pre-segmentation, edit pre-segmentation, edit final segmentation) and a shared group of
 * Cancel, Back and Next/Finish with a progress bar and a stopwatch. Widget input is forwarded to
 * the workflow, which keeps the state and decides what it means. The view methods here
 * (StepChanged, ProgressChanged, SelectionChanged, ConfigurationsChanged, BusyChanged, the
 * dialogs, Ask and Tell) read the workflow's state back into the widgets. The panel's signals are
 * initialised from the workflow's signals of the same names.
 */
#include "workflow/SegControl.h"

#include <QCheckBox>
#include <QComboBox>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileDialog>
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

#include "layerseg/LSurfaceMap.h"
#include "workflow/StopWatch.h"

namespace
{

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

// Each signal member is initialised from the workflow's signal of the same name, so a connection
// made on the panel lands on the workflow's signal; the configuration folder then defaults to the
// canonical path of the executable's folder.
SegControl::SegControl(int number_, QWidget* parent)
    : QWidget(parent), workflow(number_, this, this), number(number_),
      SigGraphSegOCT(workflow.SigGraphSegOCT), SigSaveSegResult(workflow.SigSaveSegResult),
      SigEditGraphSeg(workflow.SigEditGraphSeg), SigUndoEditGraphSeg(workflow.SigUndoEditGraphSeg),
      SigSaveEditData(workflow.SigSaveEditData), SigLoadEditData(workflow.SigLoadEditData),
      SigReset(workflow.SigReset), SigPreDeleteGraph(workflow.SigPreDeleteGraph),
      SigChooseConfiguration(workflow.SigChooseConfiguration),
      SigMeshChanged(workflow.SigMeshChanged), SigSetPhyPoint(workflow.SigSetPhyPoint),
      SigSwitchToTab(workflow.SigSwitchToTab), SigGetImage(workflow.SigGetImage),
      SigCloseData(workflow.SigCloseData), SigSetAltPtMode(workflow.SigSetAltPtMode),
      SigGetResultPath(workflow.SigGetResultPath),
      SigSetContourFlags(workflow.SigSetContourFlags),
      SigSetSurfaceSmoothingOption(workflow.SigSetSurfaceSmoothingOption),
      SigStartStopWatch(workflow.SigStartStopWatch),
      SigResetStopWatch(workflow.SigResetStopWatch), SigSetBusy(workflow.SigSetBusy)
{
    initializeGUI();
    SetConfigFolder(QDir(QCoreApplication::applicationDirPath()).canonicalPath());
}

SegControl::~SegControl() = default;

void SegControl::SetClock(InteractionTime::Clock clock)
{
    // The workflow and the visible stopwatch get the same clock, so a test's injected clock drives
    // both.
    workflow.SetClock(clock);
    stopWatch->SetClock(std::move(clock));
}

// ---- construction ----------------------------------------------------------

void SegControl::initializeGUI()
{
    // Clearing first matters: each create function numbers its title from stepWidgets.size(), so
    // the three frames become Step 1, 2 and 3 in call order.
    stepWidgets.clear();
    createStartPreSegGroup();
    createEditPreSegGroup();
    createEditFinalSegGroup();
    createStepGroup();
    // updateStepGroup reads backButton, nextButton and stopWatch, so it must come after
    // createStepGroup.
    updateStepGroup();
    // A widget takes only one layout, so any earlier one is deleted before the new layout is
    // installed on this panel.
    delete layout();
    auto* layout = new QVBoxLayout(this);
    for (size_t i = 0; i < stepWidgets.size(); ++i)
    {
        layout->addWidget(stepWidgets[i]);
        // Only the frame of the workflow's current step starts visible; StepChanged switches them
        // later.
        stepWidgets[i]->setVisible(static_cast<int>(i) == workflow.Step());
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
    // The workflow receives the row index; ConfigurationsChanged blocks this connection while it
    // rebuilds the list, so clearing does not send row -1.
    connect(configList, &QListWidget::currentRowChanged, this,
            [this](int row) { workflow.SetCurrentConfiguration(row); });
    stepWidgets.push_back(frame);
}

namespace
{

// The five widgets of one editing step; editStep copies them into the panel's pre or final
// members.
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
    // Entries are numbered from 1 (Surface 1 to Surface 3 for a count of 3) while their indexes
    // start at 0.
    for (int i = 1; i <= surfaceCount; ++i)
        rows.surface->addItem(QString("Surface %1").arg(i));
    // Index -1 shows no surface chosen until the workflow or the user sets one.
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
    // The order gives Low index 0, Medium 1 and High 2, the same numbering GraphSeg::EditGraphSeg
    // documents for strength.
    rows.strength->addItems({"Low", "Medium", "High"});
    rows.strength->setCurrentIndex(0);
    auto* strengthRow = new QHBoxLayout;
    strengthRow->addStretch(1);
    strengthRow->addWidget(new QLabel("Strength"));
    strengthRow->addWidget(rows.strength);
    inner->addLayout(strengthRow);

    rows.undo = new QPushButton("Undo edit");
    // Both editing frames carry Ctrl+Z and E; Qt fires a button's shortcut only while the button
    // is visible and enabled, so a hidden or disabled frame stays silent.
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
    // The step number is one more than the frames built so far, which makes the pre editing frame
    // Step 2 and the final one Step 3.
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
    // No step is passed: both frames' Edit and Undo buttons reach the same panel slots, which
    // forward to the workflow without arguments.
    QObject::connect(rows.edit, &QPushButton::clicked, panel, &SegControl::EditSeg);
    QObject::connect(rows.undo, &QPushButton::clicked, panel, &SegControl::UndoEditSeg);
    return frame;
}

// The choices of editing step k reach the workflow.
void connectChoices(SegControl* panel, SegWorkflow& workflow, int k, const EditRows& rows)
{
    QObject::connect(rows.surface, QOverload<int>::of(&QComboBox::currentIndexChanged), panel,
                     [&workflow, k](int index) { workflow.SurfaceChosen(k, index); });
    QObject::connect(rows.mouse, &QCheckBox::stateChanged, panel,
                     [&workflow, k](int state) { workflow.MouseChoiceChanged(k, state != 0); });
    QObject::connect(rows.strength, QOverload<int>::of(&QComboBox::currentIndexChanged), panel,
                     [&workflow, k](int index) { workflow.StrengthChosen(k, index); });
}

// The frame of editing step k (0 EditPre, 1 EditFinal), its rows kept in
// the panel's members of that step.
QFrame* editStep(SegControl* panel, SegWorkflow& workflow, int k, QVBoxLayout*& inner)
{
    const bool pre = k == 0;
    EditRows rows{};
    // Each combo's surface count comes from LSurfaceMap::ShownRoom of its step.
    QFrame* frame =
        pre ? editStepFrame(panel, "Edit pre-segmentation",
                            "<p>Click <b>Next (N)</b> after editing to start final "
                            "segmentation.</p>",
                            LSurfaceMap::ShownRoom(LSurfaceMap::Step::Pre), inner, rows)
            : editStepFrame(panel, "Edit final segmentation",
                            "<p>Click <b>Finish</b> after editing is done.</p>",
                            LSurfaceMap::ShownRoom(LSurfaceMap::Step::Final), inner, rows);
    (pre ? panel->preSurfaceCombo : panel->finalSurfaceCombo) = rows.surface;
    (pre ? panel->preMouseCheck : panel->finalMouseCheck) = rows.mouse;
    (pre ? panel->preStrengthCombo : panel->finalStrengthCombo) = rows.strength;
    (pre ? panel->preEditButton : panel->finalEditButton) = rows.edit;
    (pre ? panel->preUndoButton : panel->finalUndoButton) = rows.undo;
    connectChoices(panel, workflow, k, rows);
    return frame;
}

} // namespace

void SegControl::createEditPreSegGroup()
{
    QVBoxLayout* inner = nullptr;
    QFrame* frame = editStep(this, workflow, 0, inner);
    // An empty stretched row ends the pre frame where the final frame has its smoothing row.
    auto* last = new QHBoxLayout;
    last->addStretch(1);
    inner->addLayout(last);

    // Both buttons are parented to the panel but hidden and in no layout; their clicks still go to
    // saveEditData and loadEditData.
    saveEditButton = hiddenToolButton(this, ":/save_edit.svg", "Save editing data");
    loadEditButton = hiddenToolButton(this, ":/load_edit.svg", "Load editing data");
    connect(saveEditButton, &QToolButton::clicked, this, &SegControl::saveEditData);
    connect(loadEditButton, &QToolButton::clicked, this, &SegControl::loadEditData);
    stepWidgets.push_back(frame);
}

void SegControl::createEditFinalSegGroup()
{
    QVBoxLayout* inner = nullptr;
    QFrame* frame = editStep(this, workflow, 1, inner);
    smoothingCombo = new QComboBox;
    smoothingCombo->addItems({"None", "Low", "Medium", "High"});
    // Index 3 (High) starts equal to a new GraphSeg step plan's smoothing option 3;
    // SelectionChanged later sets it from the workflow.
    smoothingCombo->setCurrentIndex(3);
    auto* last = new QHBoxLayout;
    last->addStretch(1);
    last->addWidget(new QLabel("Surface smoothing:"));
    last->addWidget(smoothingCombo);
    inner->addLayout(last);

    // The option index, 0 None to 3 High, goes to the workflow through SmoothingOptionChanged.
    connect(smoothingCombo, QOverload<int>::of(&QComboBox::currentIndexChanged), this,
            &SegControl::SmoothingOptionChanged);
    stepWidgets.push_back(frame);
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
    // A range of 0 to 10 with an empty format shows a bar without text; the value comes from
    // workflow.ProgressValue.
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

    // Pause toggles of the stopwatch go to the workflow, and the workflow's start and reset
    // signals come back to the stopwatch.
    stopWatch->SigStopWatchPaused.connect([this](bool paused) { StopWatchPaused(paused); });
    SigStartStopWatch.connect([this] { stopWatch->Start(); });
    SigResetStopWatch.connect([this] { stopWatch->Reset(); });

    // N works anywhere in the panel's window, matching the "Next (N)" of the instructions; the
    // Next button itself carries no shortcut.
    auto* shortcut = new QShortcut(QKeySequence("N"), this);
    shortcut->setContext(Qt::WindowShortcut);
    connect(shortcut, &QShortcut::activated, this, &SegControl::GotoNextStep);
}

void SegControl::updateStepGroup()
{
    const int step = workflow.Step();
    backButton->setVisible(step != 0);
    // With a StepCount of 3 the button reads Finish on step 2 and Next on steps 0 and 1.
    nextButton->setText(step + 1 == workflow.StepCount() ? "Finish" : "Next");
    // The stopwatch is shown only while the workflow is in an editing step.
    stopWatch->setVisible(workflow.InEditStep());
}

// ---- the workflow's view ---------------------------------------------------

void SegControl::StepChanged()
{
    // A nonnegative LeavingStep means a forward run from that step: its frame is only disabled and
    // stays in sight, and the step group is left as it is.
    const int leaving = workflow.LeavingStep();
    if (leaving >= 0)
    {
        // A forward run: the frame left stays in sight, disabled.
        stepWidgets[size_t(leaving)]->setEnabled(false);
        return;
    }
    const int step = workflow.Step();
    // Otherwise every frame is re-enabled, undoing a forward run's disabling, and all but the
    // current step's frame are hidden before it is shown.
    for (size_t i = 0; i < stepWidgets.size(); ++i)
    {
        stepWidgets[i]->setEnabled(true);
        if (static_cast<int>(i) != step)
            stepWidgets[i]->hide();
    }
    updateStepGroup();
    stepWidgets[size_t(step)]->show();
}

void SegControl::ProgressChanged()
{
    progressBar->setValue(workflow.ProgressValue());
    progressBar->setVisible(workflow.ProgressShown());
}

void SegControl::SelectionChanged()
{
    // The rows are indexed by step k, 0 pre and 1 final, matching workflow.Choice(k).
    QComboBox* surfaces[] = {preSurfaceCombo, finalSurfaceCombo};
    QCheckBox* mice[] = {preMouseCheck, finalMouseCheck};
    QComboBox* strengths[] = {preStrengthCombo, finalStrengthCombo};
    for (int k = 0; k < 2; ++k)
    {
        const SegWorkflow::EditChoice& choice = workflow.Choice(k);
        // Each blocker silences its widget until the end of the iteration, so writing the
        // workflow's choice back does not re-enter SurfaceChosen, MouseChoiceChanged or
        // StrengthChosen.
        const QSignalBlocker surfaceBlocker(surfaces[k]);
        surfaces[k]->setCurrentIndex(choice.surface);
        const QSignalBlocker mouseBlocker(mice[k]);
        mice[k]->setChecked(choice.mouseChooses);
        const QSignalBlocker strengthBlocker(strengths[k]);
        strengths[k]->setCurrentIndex(choice.strength);
    }
    // Blocked for the same reason: setting the index would otherwise call SmoothingOptionChanged
    // back into the workflow.
    const QSignalBlocker smoothingBlocker(smoothingCombo);
    smoothingCombo->setCurrentIndex(workflow.SmoothingOption());
}

void SegControl::ConfigurationsChanged()
{
    // Blocked while rebuilding, so clearing and refilling send no row changes to
    // SetCurrentConfiguration.
    const QSignalBlocker blocker(configList);
    configList->clear();
    for (const std::string& name : workflow.Configurations())
        configList->addItem(QFile::decodeName(name.c_str()));
    if (workflow.CurrentConfiguration() >= 0)
        configList->setCurrentRow(workflow.CurrentConfiguration());
}

void SegControl::BusyChanged()
{
    // While busy the buttons are held off: they show it.
    const bool idle = !workflow.IsBusy();
    // Only the push buttons are held off; the configuration list, folder button, hidden tool
    // buttons and combos stay enabled.
    for (QPushButton* button : {nextButton, backButton, cancelButton, preEditButton,
                                preUndoButton, finalEditButton, finalUndoButton})
        button->setEnabled(idle);
}

void SegControl::ProcessEvents()
{
    // Handles pending Qt events on the calling thread, so the window repaints and takes input
    // during long work that calls it.
    QCoreApplication::processEvents();
}

void SegControl::SetWorking(bool working)
{
    setCursor(working ? Qt::WaitCursor : Qt::ArrowCursor);
}

bool SegControl::Ask(const std::string& question)
{
    return QMessageBox::question(this, "?", QString::fromStdString(question),
                                 QMessageBox::Yes | QMessageBox::No,
                                 QMessageBox::No) == QMessageBox::Yes;
}

void SegControl::Tell(const std::string& text, bool critical)
{
    // A critical box has no parent, any other is placed over the panel; exec blocks until Ok is
    // pressed.
    QMessageBox box(critical ? QMessageBox::Critical : QMessageBox::NoIcon, QString(),
                    QString::fromStdString(text), QMessageBox::Ok, critical ? nullptr : this);
    box.exec();
}

std::string SegControl::ChooseFolder(const std::string& title, const std::string& start)
{
    const QString folder = QFileDialog::getExistingDirectory(
        this, QString::fromStdString(title), QFile::decodeName(start.c_str()),
        QFileDialog::ShowDirsOnly);
    // An empty string means cancelled; a chosen folder is converted to local 8-bit file-name
    // encoding.
    return folder.isEmpty() ? std::string() : QFile::encodeName(folder).toStdString();
}

namespace
{

using FileDialog = QString (*)(QWidget*, const QString&, const QString&, const QString&,
                               QString*, QFileDialog::Options);

// The file chosen in dialog (empty when cancelled).
std::string chosenFile(FileDialog dialog, QWidget* parent, const std::string& title,
                       const std::string& proposed, const std::string& filter)
{
    // The two static Qt file dialogs share this signature, so one helper serves both; it passes no
    // selected-filter pointer and default options, and the chosen path comes back as UTF-8 from
    // toStdString.
    return dialog(parent, QString::fromStdString(title), QString::fromStdString(proposed),
                  QString::fromStdString(filter), nullptr, QFileDialog::Options())
        .toStdString();
}

} // namespace

std::string SegControl::ChooseFileToSave(const std::string& title, const std::string& proposed,
                                         const std::string& filter)
{
    return chosenFile(&QFileDialog::getSaveFileName, this, title, proposed, filter);
}

std::string SegControl::ChooseFileToOpen(const std::string& title, const std::string& proposed,
                                         const std::string& filter)
{
    return chosenFile(&QFileDialog::getOpenFileName, this, title, proposed, filter);
}

// ---- forwarded input -------------------------------------------------------

QString SegControl::ConfigFolder() const
{
    return QFile::decodeName(workflow.ConfigFolder().c_str());
}

void SegControl::SetConfigFolder(const QString& folder)
{
    // The folder is stored in local 8-bit file-name encoding; ConfigFolder decodes it back.
    workflow.SetConfigFolder(QFile::encodeName(folder).toStdString());
}

void SegControl::SetDataInfo(char kind, bool opened, const DataInfo& info)
{
    workflow.SetDataInfo(kind, opened, info);
}

void SegControl::Activate(int announced)
{
    workflow.Activate(announced);
}

void SegControl::ConfirmImageChange(bool& proceed)
{
    workflow.ConfirmImageChange(proceed);
}

void SegControl::SetAltPoint(const vnl_float_3& point, int timePoint)
{
    workflow.SetAltPoint(point, timePoint);
}

void SegControl::SetNudgePoint(const NudgePoint& point)
{
    workflow.SetNudgePoint(point);
}

void SegControl::SurfaceSelected(int id)
{
    workflow.SurfaceSelected(id);
}

void SegControl::GraphSolving()
{
    workflow.GraphSolving();
}

void SegControl::KeepAlive()
{
    workflow.KeepAlive();
}

void SegControl::StopWatchPaused(bool paused)
{
    workflow.StopWatchPaused(paused);
}

void SegControl::SaveVOQTime(const char* path)
{
    workflow.SaveVOQTime(path);
}

void SegControl::GotoNextStep()
{
    workflow.GotoNextStep();
}

void SegControl::GotoPreviousStep()
{
    workflow.GotoPreviousStep();
}

void SegControl::GotoFirstStep()
{
    workflow.GotoFirstStep();
}

void SegControl::ChooseConfigurationPath()
{
    workflow.ChooseConfigurationFolder();
}

void SegControl::EditSeg()
{
    workflow.EditSeg();
}

void SegControl::UndoEditSeg()
{
    workflow.UndoEditSeg();
}

void SegControl::SurfaceSelectedInternal(int index)
{
    const QObject* from = sender();
    // Any sender other than the final combo, including none when called directly, counts as the
    // pre step 0.
    workflow.SurfaceChosen(from == finalSurfaceCombo ? 1 : 0, index);
}

void SegControl::SurfaceSelectionModeChanged(int state)
{
    const QObject* from = sender();
    workflow.MouseChoiceChanged(from == finalMouseCheck ? 1 : 0, state != 0);
}

void SegControl::SmoothingOptionChanged(int option)
{
    workflow.SmoothingOptionChanged(option);
}

void SegControl::saveEditData()
{
    workflow.SaveEditData();
}

void SegControl::loadEditData()
{
    workflow.LoadEditData();
}
