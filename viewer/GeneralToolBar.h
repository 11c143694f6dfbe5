#ifndef VIEWER_GENERALTOOLBAR_H
#define VIEWER_GENERALTOOLBAR_H

// GeneralToolBar: the toolbar of the main window (mode 2: new study, global
// zoom, display options, theme, dock layout, line width, colour scheme,
// interface size, crosshair synchronisation) and of each study (mode 1: the
// "File" menu, the study's zoom, the current point in spin boxes and a cine
// player). It calls no other component: it emits its boost signals and is
// driven through SetDataInfo, SetPoint4D, ZoomInOut and SetZoom. Building the
// main window's toolbar applies its light palette to the application; a
// study's toolbar leaves the chosen theme alone.
//
// Zoom: zoom in multiplies by 1.5 up to 10, zoom out divides by 1.5 down to
// 0.01, the zoom box accepts 10 % to 1000 %; every accepted change is shown
// in the box and emitted as SigZoom.

#include <array>
#include <cstdint>

#include <QPalette>
#include <QString>
#include <QToolBar>

#include <boost/signals2.hpp>

#include <vnl/vnl_vector_fixed.h>

#include "studydata/DataInfo.h"

class QAction;
class QComboBox;
class QSpinBox;
class QTimer;

class GeneralToolBar : public QToolBar
{
    Q_OBJECT

public:
    using PointType = vnl_vector_fixed<int, 4>;

    // mode 1: study toolbar, mode 2: main-window toolbar.
    GeneralToolBar(bool showLabelOverlay, bool showStereo, int mode,
                   QWidget* parent = nullptr);
    ~GeneralToolBar() override;

    // From DataModule::SigSetDataInfo: an opened image (kind 0) of a study
    // sets the spin ranges and the cine player's time points; anything else
    // changes nothing.
    void SetDataInfo(char kind, bool opened, const DataInfo& info);
    // From ControlModule::SigPoint4D: shows the point without re-emitting it.
    void SetPoint4D(const PointType& p);
    // From the views' Ctrl+wheel.
    void ZoomInOut(bool in);
    // Sets, shows and emits the zoom.
    void SetZoom(float z);

    int GetMode() const { return mode; }
    float GetZoom() const { return zoom; }
    const PointType& GetPoint() const { return point; }
    bool IsSyncChecked() const;
    bool IsCineRunning() const;
    QComboBox* GetZoomBox() const { return zoomBox; }

    boost::signals2::signal<void()> SigAddNewStudy;
    boost::signals2::signal<void(char, QString&)> SigGetPath;
    boost::signals2::signal<void(char, const QString&)> SigOpenDataFile;
    boost::signals2::signal<void(char)> SigCloseData;
    boost::signals2::signal<void(const PointType&)> SigPointChanged4D;
    boost::signals2::signal<void(bool, bool, bool, bool, bool)> SigSetDisplayOptions;
    boost::signals2::signal<void(int)> SigSetOverlayLineWidth;
    boost::signals2::signal<void(float)> SigZoom;
    boost::signals2::signal<void(float&)> SigFindOptimalZoom;
    boost::signals2::signal<void(int)> SigStereoType;
    boost::signals2::signal<void(int)> SigSetColorScheme;
    boost::signals2::signal<void(bool)> SigSetLayoutScheme;
    boost::signals2::signal<void(bool)> SigSyncCrosshair;
    boost::signals2::signal<void(int)> SigInterfaceSize;
    // Request: true while the study runs a segmentation; the data menu then
    // opens and closes nothing. Unconnected, the study counts as idle.
    boost::signals2::signal<void(bool&)> SigGetBusy;

    // The study guard's busy message, shown when data input is held off.
    static QString BusyMessage();

public slots:
    void dataMenuAction(QAction* action);
    void zoomOut();
    void zoomIn();
    void zoomFit();
    void zoomCombo(const QString& text);
    void colorChanged(QAction* action);
    void stereoChanged(QAction* action);
    void sizeChanged(QAction* action);
    void optionChanged();
    void toggleTheme(bool dark);
    void toggleLayout(bool vertical);
    void toggleSync(bool on);
    void valueChangedX(int v);
    void valueChangedY(int v);
    void valueChangedZ(int v);
    void valueChangedT(int v);
    void valueChangedW(int width);
    void playerPrevious();
    void playerNext();
    void playerPlay();
    void playerLoop();
    void playerStop();

protected:
    // A palette change (the theme) recolours the icons.
    void changeEvent(QEvent* event) override;

private:
    // Gives action the icon at path, drawn for the palette in force.
    QAction* withIcon(QAction* action, const QString& path);
    void buildPalettes();
    void buildDataMenu();
    void buildZoom();
    void buildDisplayActions(bool showLabelOverlay);
    void buildPointAndCine();
    void buildMainSettings(bool showStereo);
    // A menu of exclusive checkable entries (the first checked), carried by
    // one action with an icon and a text, added to the toolbar.
    QAction* addChoiceMenu(const QStringList& entries, const QString& icon,
                           const QString& text);
    void showZoom();
    void showZoom(const QString& text);
    void typedZoom();
    bool studyBusy();
    void stepPhase(int step);
    int timePoints() const;

    int mode;
    bool polarMode = false;
    int zFactor = 1;
    std::array<uint64_t, 4> displaySize{};
    PointType point;
    float zoom = 1.0f;
    int cineStartPhase = -1;
    QTimer* cineTimer = nullptr;
    QPalette darkPalette;
    QPalette lightPalette;
    QSpinBox* spinX = nullptr;
    QSpinBox* spinY = nullptr;
    QSpinBox* spinZ = nullptr;
    QSpinBox* spinT = nullptr;
    QComboBox* zoomBox = nullptr;
    QAction* dataAction = nullptr;
    QAction* smoothAction = nullptr;
    QAction* crosshairAction = nullptr;
    QAction* labelOverlayAction = nullptr;
    QAction* labelBorderAction = nullptr;
    QAction* surfaceOverlayAction = nullptr;
    QAction* previousAction = nullptr;
    QAction* playAction = nullptr;
    QAction* stopAction = nullptr;
    QAction* nextAction = nullptr;
    QAction* syncAction = nullptr;
    int baseIconSize = 18;
    int baseFontSize = 0;
};

#endif
