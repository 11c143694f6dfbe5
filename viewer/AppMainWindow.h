#ifndef VIEWER_APPMAINWINDOW_H
#define VIEWER_APPMAINWINDOW_H

// AppMainWindow: the application's window. It holds the main toolbar and
// one dock per study, numbers the studies (one more than the highest open
// number, 0 for the first), lays their docks out side by side or stacked,
// forwards the main toolbar's settings into every study, synchronises the
// crosshair and the grey window between studies while "Synchronize
// crosshair" is checked, shows the workflow panel of one docked study only,
// and opens a file dropped on it as an image in a new study. It answers
// each study whether another study is editing its case, and asks once
// before it closes while any study is in an editing step.

#include <string>

#include <QList>
#include <QMainWindow>

#include <vnl/vnl_float_3.h>

class GeneralToolBar;
class StudyContainer;

class AppMainWindow : public QMainWindow
{
    Q_OBJECT

public:
    AppMainWindow();
    ~AppMainWindow() override;
    AppMainWindow(const AppMainWindow&) = delete;
    AppMainWindow& operator=(const AppMainWindow&) = delete;

    // Boost slots.
    void AddNewStudy();
    void SetZoomGlobal(float zoom);
    void SetColorScheme(int scheme);
    void SetLayoutScheme(bool vertical);
    void FindOptimalZoomGlobal(float& zoom);
    void SetOverlayLineWidth(int width);
    void SetDisplayOptions(bool smoothImage, bool crosshair, bool labelOverlay,
                           bool labelBorder, bool surfaceOverlay);
    void SetGrayScales(unsigned short low, unsigned short high);
    void PhyPointChanged(const vnl_float_3& point, int timePoint, int flag, int study);
    void TopLevelChanged();
    void StudyClosing(int number);

    GeneralToolBar* GetMainToolBar() const { return mainToolBar; }
    const QList<StudyContainer*>& GetStudies() const { return studies; }
    bool IsVerticalLayout() const { return verticalLayout; }

protected:
    // Refused while a study is busy; in an editing step of any study the
    // reader is asked once, naming the steps; "No" keeps the window open.
    void closeEvent(QCloseEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dropEvent(QDropEvent* event) override;

private:
    template <typename ViewCall>
    void forEachView(ViewCall call);
    // Whether a study other than asking is in an editing step of the case.
    bool caseEditedElsewhere(const StudyContainer* asking, const std::string& caseKey) const;

    bool verticalLayout = false;
    GeneralToolBar* mainToolBar = nullptr;
    QList<StudyContainer*> studies;
};

#endif
