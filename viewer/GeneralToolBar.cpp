/*
 * Builds the toolbar of a viewer and forwards each user choice as a signal. mode picks the layout:
 * mode 1 gets the file menu and hides the display actions; mode 2 gets the new-study menu, the
 * light palette and the sync action, and hides the point boxes. The shared point holds the last
 * crosshair. SetPoint4D shows it without echoing it, while the spin boxes and the cine player edit
 * it and send SigPointChanged4D. zoom is kept here, and each accepted zoom ends in showZoom and
 * SigZoom. SetDataInfo sets the spin ranges and the cine buttons from the display size.
 */
#include "viewer/GeneralToolBar.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

#include <QAction>
#include <QActionGroup>
#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QFileDialog>
#include <QLineEdit>
#include <QMenu>
#include <QPainter>
#include <QPixmap>
#include <QMessageBox>
#include <QSignalBlocker>
#include <QSpinBox>
#include <QStyle>
#include <QTimer>
#include <QToolButton>

#include "studydata/StudyGuard.h"

namespace {

const QStringList& colorSchemes()
{
    // The index of an entry in this list is what colorChanged sends, so reordering it changes the
    // scheme each entry selects.
    static const QStringList names{"RGBYCM",     "BQ Accent", "BQ Dark2",
                                   "BQ Set2",    "BQ Pastel2", "BQ Pastel1",
                                   "BQ Set1",    "BQ Paired", "BQ Set3"};
    return names;
}

const QStringList& stereoTypes()
{
    // The index of an entry is what stereoChanged sends; addChoiceMenu preselects entry 0.
    static const QStringList names{"No stereo",  "CrystalEyes", "RedBlue",
                                   "Interlaced", "StereoLeft",  "StereoRight",
                                   "Dresden",    "Anaglyph",    "Checkerboard",
                                   "HorizSplit"};
    return names;
}

const QStringList& interfaceSizes()
{
    // Entry index e sets icons to baseIconSize + 6e and the font to the base point size + 3e.
    static const QStringList names{"Small", "Medium", "Large", "Extra large"};
    return names;
}

void setAllGroups(QPalette& palette, QPalette::ColorRole role, const QColor& color)
{
    // QPalette::All sets the role in the active, inactive and disabled groups at once;
    // buildPalettes overrides the disabled colours afterwards.
    palette.setColor(QPalette::All, role, color);
}

// The icon of path as the palette shows it: on a dark window its strokes
// take the button text's colour, else the artwork's own.
QIcon themedIcon(const QString& path, const QPalette& palette)
{
    const QIcon artwork(path);
    // A window lightness of 128 or more counts as light and keeps the artwork unchanged.
    if (palette.color(QPalette::Window).lightness() >= 128)
        return artwork;
    QIcon icon;
    // Each size is rendered and recoloured separately, covering the 18 to 36 pixel icons the size
    // menu can choose.
    for (int side : {18, 24, 30, 36, 48}) {
        QPixmap pixmap = artwork.pixmap(side, side);
        QPainter painter(&pixmap);
        // SourceIn keeps each pixel's alpha and replaces its colour, so the strokes take
        // ButtonText while transparent pixels stay transparent.
        painter.setCompositionMode(QPainter::CompositionMode_SourceIn);
        painter.fillRect(pixmap.rect(), palette.color(QPalette::ButtonText));
        painter.end();
        icon.addPixmap(pixmap);
    }
    return icon;
}

// This is the dynamic property under which withIcon stores the icon path; changeEvent reads it
// back to recolour icons after a palette change.
const char* const kIconPath = "iconPath";

// A point coordinate: a value beyond the range goes to the nearest bound;
// stepping past the last slice stays there instead of jumping to the first.
QSpinBox* pointSpin(const QString& prefix, QWidget* parent)
{
    auto* spin = new QSpinBox(parent);
    spin->setPrefix(prefix);
    spin->setValue(0);
    spin->setWrapping(false);
    return spin;
}

} // namespace

GeneralToolBar::GeneralToolBar(bool showLabelOverlay, bool showStereo, int mode,
                               QWidget* parent)
    : QToolBar(parent), mode(mode), point(-1, -1, -1, -1)
{
    cineTimer = new QTimer(this);
    // The cine player advances one phase every 100 ms.
    cineTimer->setInterval(100);
    connect(cineTimer, &QTimer::timeout, this, &GeneralToolBar::playerLoop);

    baseIconSize = 18;
    // The starting font size is the base for the interface size menu; a pixel-sized font reports
    // -1, and sizeChanged then leaves fonts alone.
    baseFontSize = QApplication::font().pointSize();

    setFloatable(false);
    setMovable(false);
    setContextMenuPolicy(Qt::PreventContextMenu);
    setIconSize(QSize(baseIconSize, baseIconSize));

    buildPalettes();
    buildDataMenu();
    buildZoom();
    buildDisplayActions(showLabelOverlay);
    buildPointAndCine();
    // Mode 1 gets no line width, colour, stereo or interface size controls.
    if (mode != 1)
        buildMainSettings(showStereo);

    syncAction = withIcon(new QAction("Synchronize crosshair", this), ":/sync.svg");
    syncAction->setCheckable(true);
    // Only mode 2 shows the sync action, checked from the start. In other modes it stays hidden
    // and unchecked, so IsSyncChecked returns false.
    if (mode == 2) {
        syncAction->setChecked(true);
        addAction(syncAction);
        connect(syncAction, &QAction::toggled, this, &GeneralToolBar::toggleSync);
    } else {
        syncAction->setVisible(false);
    }
}

GeneralToolBar::~GeneralToolBar() = default;

QString GeneralToolBar::BusyMessage()
{
    return QString::fromStdString(StudyGuard::BusyMessage());
}

QAction* GeneralToolBar::withIcon(QAction* action, const QString& path)
{
    // The path is saved so that changeEvent can rebuild the icon for a later palette.
    action->setProperty(kIconPath, path);
    action->setIcon(themedIcon(path, QApplication::palette()));
    return action;
}

void GeneralToolBar::changeEvent(QEvent* event)
{
    QToolBar::changeEvent(event);
    if (event->type() != QEvent::PaletteChange)
        return;
    // withIcon is only called on actions parented to the toolbar, so findChildren reaches them;
    // actions without the property are skipped.
    for (QAction* action : findChildren<QAction*>()) {
        const QString path = action->property(kIconPath).toString();
        if (!path.isEmpty())
            action->setIcon(themedIcon(path, QApplication::palette()));
    }
}

void GeneralToolBar::buildPalettes()
{
    // The light palette is the style's standard palette with warmer bases. The dark palette starts
    // from the current application palette, so roles not set below keep their values.
    lightPalette = QApplication::style()->standardPalette();
    darkPalette = QApplication::palette();

    setAllGroups(lightPalette, QPalette::Base, QColor(243, 239, 232));
    setAllGroups(lightPalette, QPalette::AlternateBase, QColor(249, 246, 243));

    const QColor dark(37, 37, 37);
    const QColor light(241, 241, 241);
    const QColor blue(42, 130, 218);
    setAllGroups(darkPalette, QPalette::Base, dark);
    setAllGroups(darkPalette, QPalette::AlternateBase, QColor(47, 47, 47));
    setAllGroups(darkPalette, QPalette::Window, dark);
    setAllGroups(darkPalette, QPalette::WindowText, light);
    setAllGroups(darkPalette, QPalette::Text, light);
    setAllGroups(darkPalette, QPalette::Button, dark);
    setAllGroups(darkPalette, QPalette::ButtonText, light);
    setAllGroups(darkPalette, QPalette::BrightText, Qt::red);
    setAllGroups(darkPalette, QPalette::Link, blue);
    setAllGroups(darkPalette, QPalette::Highlight, blue);
    setAllGroups(darkPalette, QPalette::HighlightedText, Qt::black);
    setAllGroups(darkPalette, QPalette::ToolTipBase, Qt::white);
    setAllGroups(darkPalette, QPalette::ToolTipText, Qt::black);
    // Disabled widgets (a spin box of a single slice) look disabled.
    const QColor dimmed(128, 128, 128);
    for (QPalette::ColorRole role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText})
        darkPalette.setColor(QPalette::Disabled, role, dimmed);
    darkPalette.setColor(QPalette::Disabled, QPalette::Base, QColor(47, 47, 47));

    // The main window's toolbar starts the application light; a study's
    // toolbar keeps the theme the user chose.
    if (mode == 2)
        QApplication::setPalette(lightPalette);
}

void GeneralToolBar::buildDataMenu()
{
    auto* menu = new QMenu(this);
    dataAction = new QAction(this);
    // dataMenuAction matches entries by their text, so renaming an entry here needs the same
    // change there.
    if (mode == 1) {
        menu->addAction("Open image");
        menu->addAction("Close image");
        menu->addSeparator();
        menu->addAction("Open surface");
        menu->addAction("Close surface");
        dataAction->setText("File");
    } else {
        menu->addAction("New study");
        dataAction->setText("Data");
    }
    dataAction->setMenu(menu);
    addAction(dataAction);
    // A click on the text opens the menu.
    if (auto* button = qobject_cast<QToolButton*>(widgetForAction(dataAction)))
        button->setPopupMode(QToolButton::InstantPopup);
    addSeparator();
    // QMenu::triggered passes the chosen entry to dataMenuAction.
    connect(menu, &QMenu::triggered, this, &GeneralToolBar::dataMenuAction);
}

void GeneralToolBar::buildZoom()
{
    QAction* out = withIcon(addAction("Zoom out"), ":/zoom_out.svg");
    QAction* fit = withIcon(addAction("Zoom fit"), ":/zoom_fit.svg");
    QAction* in = withIcon(addAction("Zoom in"), ":/zoom_in.svg");

    zoomBox = new QComboBox(this);
    zoomBox->setEditable(true);
    // Typed text never becomes or renames an entry; typedZoom handles it.
    zoomBox->setInsertPolicy(QComboBox::NoInsert);
    // Typed text is read as typed: an inline completion would turn "20"
    // into "200%" before Enter reads it.
    zoomBox->setCompleter(nullptr);
    zoomBox->setToolTip("Select Zoom");
    zoomBox->addItems({"25%", "50%", "75%", "100%", "150%", "200%", "250%", "300%"});
    // Index 3 is the 100% entry.
    zoomBox->setCurrentIndex(3);
    addWidget(zoomBox);
    addSeparator();

    connect(out, &QAction::triggered, this, &GeneralToolBar::zoomOut);
    connect(fit, &QAction::triggered, this, &GeneralToolBar::zoomFit);
    connect(in, &QAction::triggered, this, &GeneralToolBar::zoomIn);
    // textActivated handles a picked entry and returnPressed handles typed text; both end in
    // zoomCombo.
    connect(zoomBox, &QComboBox::textActivated, this, &GeneralToolBar::zoomCombo);
    connect(zoomBox->lineEdit(), &QLineEdit::returnPressed, this,
            &GeneralToolBar::typedZoom);
}

void GeneralToolBar::buildDisplayActions(bool showLabelOverlay)
{
    // Mode 1 builds these actions but hides them; they stay connected.
    const bool shown = mode != 1;
    auto checkable = [this](const QString& icon, const QString& text, bool checked) {
        auto* action = withIcon(new QAction(text, this), icon);
        action->setCheckable(true);
        action->setChecked(checked);
        return action;
    };
    smoothAction = checkable(":/interp.svg", "Smooth image", true);
    crosshairAction = checkable(":/cross.svg", "Crosshair (C)", true);
    crosshairAction->setShortcut(QKeySequence(Qt::Key_C));
    labelOverlayAction = checkable(":/volume.svg", "Label overlay", true);
    labelBorderAction = checkable(":/border.svg", "Label as 2D border", true);
    surfaceOverlayAction = checkable(":/mesh.svg", "Surface/contour overlay (M)", true);
    surfaceOverlayAction->setShortcut(QKeySequence(Qt::Key_M));
    QAction* themeAction = checkable(":/bulb.svg", "Dark theme", false);
    // Mode 2 offers a vertical split, unchecked; other modes offer a grid layout, checked. Both
    // send their checked state to SigSetLayoutScheme.
    QAction* layoutAction = mode == 2
        ? checkable(":/split.svg", "Vertical layout (L)", false)
        : checkable(":/four_squares.svg", "Grid layout (L)", true);
    layoutAction->setShortcut(QKeySequence(Qt::Key_L));

    for (QAction* action : {smoothAction, crosshairAction, surfaceOverlayAction,
                            themeAction, layoutAction})
        action->setVisible(shown);
    labelOverlayAction->setVisible(shown && showLabelOverlay);
    labelBorderAction->setVisible(shown && showLabelOverlay);

    addActions({smoothAction, crosshairAction, labelOverlayAction, labelBorderAction,
                surfaceOverlayAction, themeAction, layoutAction});
    if (shown)
        addSeparator();

    // Each toggle sends all five states together, so the receiver always gets the full set.
    for (QAction* action : {smoothAction, crosshairAction, labelOverlayAction,
                            labelBorderAction, surfaceOverlayAction})
        connect(action, &QAction::toggled, this, &GeneralToolBar::optionChanged);
    connect(themeAction, &QAction::toggled, this, &GeneralToolBar::toggleTheme);
    connect(layoutAction, &QAction::toggled, this, &GeneralToolBar::toggleLayout);
}

void GeneralToolBar::buildPointAndCine()
{
    // Mode 2 hides the point boxes. The cine actions start hidden in every mode, and only
    // SetDataInfo outside mode 2 shows them.
    const bool shown = mode != 2;
    spinX = pointSpin("x=", this);
    spinY = pointSpin("y=", this);
    spinZ = pointSpin("z=", this);
    spinT = pointSpin("t=", this);
    for (QSpinBox* spin : {spinX, spinY, spinZ, spinT})
        addWidget(spin)->setVisible(shown);
    connect(spinX, QOverload<int>::of(&QSpinBox::valueChanged), this,
            &GeneralToolBar::valueChangedX);
    connect(spinY, QOverload<int>::of(&QSpinBox::valueChanged), this,
            &GeneralToolBar::valueChangedY);
    connect(spinZ, QOverload<int>::of(&QSpinBox::valueChanged), this,
            &GeneralToolBar::valueChangedZ);
    connect(spinT, QOverload<int>::of(&QSpinBox::valueChanged), this,
            &GeneralToolBar::valueChangedT);

    previousAction = withIcon(addAction("Previous phase"), ":/player_previous.svg");
    playAction = withIcon(addAction("Play cine"), ":/player_play.svg");
    stopAction = withIcon(addAction("Stop cine"), ":/player_stop.svg");
    nextAction = withIcon(addAction("Next phase"), ":/player_next.svg");
    for (QAction* action : {previousAction, playAction, stopAction, nextAction})
        action->setVisible(false);
    if (shown)
        addSeparator();
    connect(previousAction, &QAction::triggered, this, &GeneralToolBar::playerPrevious);
    connect(playAction, &QAction::triggered, this, &GeneralToolBar::playerPlay);
    connect(stopAction, &QAction::triggered, this, &GeneralToolBar::playerStop);
    connect(nextAction, &QAction::triggered, this, &GeneralToolBar::playerNext);
}

QAction* GeneralToolBar::addChoiceMenu(const QStringList& entries, const QString& icon,
                                       const QString& text)
{
    auto* menu = new QMenu(this);
    // The group is exclusive, so checking one entry unchecks the others. entries must not be
    // empty, because the first action is checked below.
    auto* group = new QActionGroup(menu);
    group->setExclusive(true);
    for (const QString& entry : entries) {
        QAction* action = menu->addAction(entry);
        action->setCheckable(true);
        group->addAction(action);
    }
    menu->actions().first()->setChecked(true);
    auto* carrier = withIcon(new QAction(text, this), icon);
    carrier->setMenu(menu);
    addAction(carrier);
    if (auto* button = qobject_cast<QToolButton*>(widgetForAction(carrier)))
        button->setPopupMode(QToolButton::InstantPopup);
    return carrier;
}

void GeneralToolBar::buildMainSettings(bool showStereo)
{
    auto* width = new QSpinBox(this);
    width->setPrefix("w=");
    // Line width runs from 1 to 5 pixels, and wrapping lets a step up from 5 return to 1.
    width->setRange(1, 5);
    width->setValue(1);
    width->setWrapping(true);
    width->setToolTip("Line width (pixels) of surface/contour overlay");
    addWidget(width);
    connect(width, QOverload<int>::of(&QSpinBox::valueChanged), this,
            &GeneralToolBar::valueChangedW);

    QAction* color = addChoiceMenu(colorSchemes(), ":/color_selection.svg",
                                   "Color scheme for surfaces/contours. (BQ: Brewer qualitative)");
    connect(color->menu(), &QMenu::triggered, this, &GeneralToolBar::colorChanged);
    if (showStereo) {
        QAction* stereo =
            addChoiceMenu(stereoTypes(), ":/stereo.svg", "Stereo type for 3D rendering");
        connect(stereo->menu(), &QMenu::triggered, this, &GeneralToolBar::stereoChanged);
    }
    QAction* size = addChoiceMenu(interfaceSizes(), ":/interface_size.svg",
                                  "Interface text and icon size");
    connect(size->menu(), &QMenu::triggered, this, &GeneralToolBar::sizeChanged);
}

bool GeneralToolBar::IsSyncChecked() const
{
    return syncAction->isChecked();
}

bool GeneralToolBar::IsCineRunning() const
{
    return cineTimer->isActive();
}

bool GeneralToolBar::studyBusy()
{
    bool busy = false;
    // SigGetBusy fills busy by reference; with no receiver it stays false and nothing is blocked.
    SigGetBusy(busy);
    if (busy)
        QMessageBox::warning(this, "Lamivex", BusyMessage());
    return busy;
}

void GeneralToolBar::dataMenuAction(QAction* action)
{
    const QString text = action->text();
    if (text == "New study") {
        SigAddNewStudy();
        return;
    }
    const bool open = text == "Open image" || text == "Open surface";
    const bool close = text == "Close image" || text == "Close surface";
    if (!open && !close)
        return;
    if (studyBusy())
        return;
    // Kind 0 is an image and kind 2 a surface, told apart by the entry's last word.
    const char kind = text.endsWith("image") ? 0 : 2;
    if (close) {
        SigCloseData(kind);
        return;
    }
    QString folder;
    SigGetPath(kind, folder);
    // An empty folder, or one containing '<', falls back to the working directory.
    if (folder.isEmpty() || folder.contains('<'))
        folder = QDir::currentPath();
    const QString path = kind == 0
        ? QFileDialog::getOpenFileName(this, "Open image file", folder)
        : QFileDialog::getOpenFileName(this, "Open surface file", folder,
                                       polarMode ? "Surface (*.plt)" : "Surface (*.xml)");
    if (path.isEmpty())
        return;
    // The dialog ran an event loop: a run may have started meanwhile.
    if (studyBusy())
        return;
    SigOpenDataFile(kind, path);
}

void GeneralToolBar::zoomOut()
{
    // Each step scales by 1.5 and is clamped to 0.01..10; 100% zoomed out gives 67%, then 44%.
    zoom = std::max(zoom / 1.5f, 0.01f);
    showZoom();
    SigZoom(zoom);
}

void GeneralToolBar::zoomIn()
{
    zoom = std::min(zoom * 1.5f, 10.0f);
    showZoom();
    SigZoom(zoom);
}

void GeneralToolBar::zoomFit()
{
    float value = zoom;
    // A receiver of SigFindOptimalZoom may overwrite value; with none the current zoom is kept.
    SigFindOptimalZoom(value);
    zoom = value;
    showZoom();
    SigZoom(zoom);
}

void GeneralToolBar::zoomCombo(const QString& text)
{
    QString t = text;
    if (t.endsWith('%'))
        t.remove('%');
    bool ok = false;
    const float z = t.toFloat(&ok) / 100.0f;
    // The trailing % is optional, so "150" and "150%" both give 1.5. Unreadable text or anything
    // outside 10%..1000% clears the edit text and keeps the current zoom.
    if (!ok || !std::isfinite(z) || z > 10.0f || z < 0.1f) {
        zoomBox->clearEditText();
        return;
    }
    zoom = z;
    // The box shows the text as typed, so "150.0" appears as "150.0%" rather than a rounded form.
    showZoom(t + "%");
    SigZoom(z);
}

void GeneralToolBar::typedZoom()
{
    zoomCombo(zoomBox->lineEdit()->text());
}

void GeneralToolBar::showZoom()
{
    // The zoom is rounded to a whole percent: 0.6667 shows as 67%.
    showZoom(QString::number(static_cast<int>(zoom * 100.0f + 0.5f)) + "%");
}

void GeneralToolBar::showZoom(const QString& text)
{
    // A text that names an entry selects it, so that the box finds nothing
    // left to activate when the edit ends.
    const int entry = zoomBox->findText(text);
    if (entry >= 0)
        zoomBox->setCurrentIndex(entry);
    zoomBox->setEditText(text);
}

void GeneralToolBar::colorChanged(QAction* action)
{
    // indexOf returns -1 for a text that is not in the list, and that value is sent unchanged.
    SigSetColorScheme(colorSchemes().indexOf(action->text()));
}

void GeneralToolBar::stereoChanged(QAction* action)
{
    SigStereoType(stereoTypes().indexOf(action->text()));
}

void GeneralToolBar::sizeChanged(QAction* action)
{
    const int e = interfaceSizes().indexOf(action->text());
    if (e < 0)
        return;
    // With a base of 18, Large (e = 2) gives 30-pixel icons and a font 6 points above the base.
    const int size = baseIconSize + 6 * e;
    setIconSize(QSize(size, size));
    SigInterfaceSize(size);
    if (baseFontSize > 0) {
        QFont font = QApplication::font();
        font.setPointSize(baseFontSize + 3 * e);
        QApplication::setFont(font);
    }
}

void GeneralToolBar::optionChanged()
{
    SigSetDisplayOptions(smoothAction->isChecked(), crosshairAction->isChecked(),
                         labelOverlayAction->isChecked(), labelBorderAction->isChecked(),
                         surfaceOverlayAction->isChecked());
}

void GeneralToolBar::toggleTheme(bool dark)
{
    const QPalette& palette = dark ? darkPalette : lightPalette;
    QApplication::setPalette(palette);
    // paletteChanged is emitted by hand with the new palette, so its listeners also update.
    emit qGuiApp->paletteChanged(palette);
}

void GeneralToolBar::toggleLayout(bool vertical)
{
    SigSetLayoutScheme(vertical);
}

void GeneralToolBar::toggleSync(bool on)
{
    SigSyncCrosshair(on);
}

void GeneralToolBar::valueChangedX(int v)
{
    // An unchanged value sends nothing, so a value already held does not announce the point again.
    if (v == point[0])
        return;
    point[0] = v;
    SigPointChanged4D(point);
}

void GeneralToolBar::valueChangedY(int v)
{
    if (v == point[1])
        return;
    point[1] = v;
    SigPointChanged4D(point);
}

void GeneralToolBar::valueChangedZ(int v)
{
    if (v == point[2])
        return;
    // The box shows z divided by zFactor, so the value is multiplied back before the point is
    // sent.
    point[2] = v * zFactor;
    SigPointChanged4D(point);
}

void GeneralToolBar::valueChangedT(int v)
{
    if (v == point[3])
        return;
    point[3] = v;
    SigPointChanged4D(point);
}

void GeneralToolBar::valueChangedW(int width)
{
    SigSetOverlayLineWidth(width);
}

int GeneralToolBar::timePoints() const
{
    return static_cast<int>(displaySize[3]);
}

void GeneralToolBar::stepPhase(int step)
{
    const int count = timePoints();
    // The double modulo keeps the phase in 0..count-1 for negative steps: phase 0 minus 1 on 10
    // phases gives 9. Every caller checks that count is not 0 first.
    point[3] = ((point[3] + step) % count + count) % count;
    spinT->setValue(point[3]);
    SigPointChanged4D(point);
}

void GeneralToolBar::playerPrevious()
{
    if (timePoints() != 0 && !cineTimer->isActive())
        stepPhase(-1);
}

void GeneralToolBar::playerNext()
{
    if (timePoints() != 0 && !cineTimer->isActive())
        stepPhase(1);
}

void GeneralToolBar::playerPlay()
{
    if (timePoints() == 0 || cineTimer->isActive())
        return;
    // playerStop returns the point to this phase.
    cineStartPhase = point[3];
    cineTimer->start();
}

void GeneralToolBar::playerLoop()
{
    if (timePoints() == 0)
        return;
    stepPhase(1);
    // processEvents lets the views draw the new phase before the next tick.
    QApplication::processEvents();
}

void GeneralToolBar::playerStop()
{
    if (timePoints() == 0 || !cineTimer->isActive())
        return;
    cineTimer->stop();
    // Stopping returns to the phase where playback began and announces it.
    point[3] = cineStartPhase;
    spinT->setValue(point[3]);
    SigPointChanged4D(point);
}

void GeneralToolBar::SetDataInfo(char kind, bool opened, const DataInfo& info)
{
    // Only an opened image sets the ranges, and mode 2 never does.
    if (kind != 0 || !opened || mode == 2)
        return;
    displaySize = info.displaySize;
    auto last = [](uint64_t size) {
        // Display sizes are far below INT_MAX; an empty axis keeps range 0..0.
        return size == 0 ? 0 : static_cast<int>(std::min<uint64_t>(size - 1, uint64_t{INT32_MAX}));
    };
    spinX->setRange(0, last(displaySize[0]));
    spinY->setRange(0, last(displaySize[1]));
    spinZ->setRange(0, last(displaySize[2]));
    spinT->setRange(0, last(displaySize[3]));
    // A single-slice or single-phase axis disables its box.
    spinZ->setEnabled(displaySize[2] != 1);
    spinT->setEnabled(displaySize[3] != 1);
    // A time axis of any size other than 1 shows the cine buttons.
    const bool cine = displaySize[3] != 1;
    for (QAction* action : {previousAction, playAction, stopAction, nextAction})
        action->setVisible(cine);
}

void GeneralToolBar::SetPoint4D(const PointType& p)
{
    point = p;
    // Showing a point never sends one, also when a spin box cannot show
    // the value (before the first image, say) and shows its nearest bound.
    const QSignalBlocker blockX(spinX);
    const QSignalBlocker blockY(spinY);
    const QSignalBlocker blockZ(spinZ);
    const QSignalBlocker blockT(spinT);
    spinX->setValue(point[0]);
    spinY->setValue(point[1]);
    // point holds display z, which the box shows divided by zFactor.
    spinZ->setValue(point[2] / zFactor);
    spinT->setValue(point[3]);
}

void GeneralToolBar::ZoomInOut(bool in)
{
    if (in)
        zoomIn();
    else
        zoomOut();
}

void GeneralToolBar::SetZoom(float z)
{
    zoom = z;
    // Unlike SetPoint4D, SetZoom also sends SigZoom, just as a user choice would.
    showZoom();
    SigZoom(z);
}
