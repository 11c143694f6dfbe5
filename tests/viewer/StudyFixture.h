#ifndef TESTS_VIEWER_STUDYFIXTURE_H
#define TESTS_VIEWER_STUDYFIXTURE_H

// Files for the study and main-window tests: a small synthetic retina as
// MetaImage with its twelve surfaces as a surfaces XML file, drops, the
// built-in images and a recorder of the receivers a study's signals reach.

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <QApplication>
#include <QDropEvent>
#include <QMimeData>
#include <QStringList>
#include <QUrl>

#include "octlib/ISurfaces.h"
#include "tests/support/SyntheticRetina.h"
#include "tests/support/TempDir.h"
#include "viewer/StudyContainer.h"

// The icons and images the widgets load.
inline void InitViewerResources()
{
    Q_INIT_RESOURCE(resources);
}

namespace viewertest {

// A suite whose widgets need the built-in images.
class ResourcesTest : public ::testing::Test
{
protected:
    static void SetUpTestSuite() { InitViewerResources(); }
};

using Trace = std::vector<std::string>;

// Records the receivers of outside emissions while it lives (the slots
// that those receivers set off are left out).
struct TraceRecorder
{
    TraceRecorder()
    {
        StudyContainer::SetConnectionTrace([this](const char* r, int depth) {
            if (depth == 0)
                trace.push_back(r);
        });
    }
    ~TraceRecorder() { StudyContainer::SetConnectionTrace(nullptr); }
    TraceRecorder(const TraceRecorder&) = delete;
    TraceRecorder& operator=(const TraceRecorder&) = delete;
    Trace take()
    {
        Trace t;
        t.swap(trace);
        return t;
    }
    Trace trace;
};

// Writes <dir>/<name>.mhd and <dir>/<name>_Surfaces.xml; returns the image path.
inline QString WriteStudyFiles(const testsupport::TempDir& dir, const std::string& name)
{
    const SyntheticRetina retina(SyntheticRetinaParams::Small(1));
    const std::string image = dir.Path(name + ".mhd");
    if (retina.Save(image.c_str()) != 0)
        return QString();
    OCTLib::ISurfaces surfaces;
    retina.FillSurfaces(surfaces);
    if (surfaces.SaveXML(dir.Path(name + "_Surfaces.xml").c_str()) != 0)
        return QString();
    return QString::fromStdString(image);
}

// Drops the local files, in order, on the widget.
inline void DropFiles(QWidget* target, const QStringList& paths)
{
    QMimeData data;
    QList<QUrl> urls;
    for (const QString& path : paths)
        urls << QUrl::fromLocalFile(path);
    data.setUrls(urls);
    QDragEnterEvent enter(QPoint(5, 5), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(target, &enter);
    QDropEvent drop(QPointF(5, 5), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(target, &drop);
}

} // namespace viewertest

#endif
