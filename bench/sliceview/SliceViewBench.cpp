// Times the two slice views of a study on the whole chain (study store ->
// view controller -> XY and YZ views), offscreen: Shift+drags of the
// crosshair on the XY view and wheel steps through its B-scans, each followed
// by a synchronous repaint of both views in their scroll areas, at zoom 1,
// 1.5 and 2. Per event it splits the time into the slice requests, the
// views' slice setters (the transposed copy), the contour copies, the making
// of the shown part of the grey maps (resampling and windowing, done as the
// views first paint them), the drawing and the controller's own work (mostly
// the contours). The fill is the first repaint less a second one of the same
// content, which only draws.
//   sliceview_bench                 512 x 496 x 128 synthetic retina, 12 surfaces
//   sliceview_bench --small         a tiny run for CTest
//   sliceview_bench --volume FILE   an OCT file, 12 synthetic surfaces on its grid
//   options: --events N (300 per kind), --threads N (ITK threads, 1), --seed S (1),
//            --png DIR (writes both views after each zoom as PNG files)
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include <QApplication>
#include <QElapsedTimer>
#include <QMouseEvent>
#include <QScrollArea>
#include <QTemporaryDir>
#include <QWheelEvent>
#include <QWindow>

#include <itkMultiThreaderBase.h>

#include "bench/support/BenchStudy.h"
#include "studydata/DataModule.h"
#include "viewer/ControlModule.h"
#include "viewer/SliceWindow.h"

namespace
{

using Clock = std::chrono::steady_clock;

double msSince(Clock::time_point start)
{
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// Time spent in each stage during one event.
struct Stages
{
    double slice = 0, maps = 0, copy = 0;
};

// Counts the paint events a widget receives.
class PaintCounter : public QObject
{
public:
    int count = 0;
    bool eventFilter(QObject*, QEvent* event) override
    {
        if (event->type() == QEvent::Paint)
            ++count;
        return false;
    }
};

void sendMouse(QWidget* w, QEvent::Type type, Qt::MouseButton button, Qt::MouseButtons buttons,
               Qt::KeyboardModifiers modifiers, QPoint pos)
{
    QMouseEvent event(type, QPointF(pos), QPointF(w->mapToGlobal(pos)), button, buttons,
                      modifiers);
    QApplication::sendEvent(w, &event);
}

void sendWheel(QWidget* w, int delta)
{
    const QPoint pos(20, 20);
    QWheelEvent event(QPointF(pos), QPointF(w->mapToGlobal(pos)), QPoint(), QPoint(0, delta),
                      Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
    QApplication::sendEvent(w, &event);
}

} // namespace

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication application(argc, argv);
    bool small = false;
    std::string volumePath;
    int events = 300;
    int threads = 1;
    unsigned seed = 1;
    QString pngFolder;
    for (int i = 1; i < argc; ++i)
    {
        if (std::strcmp(argv[i], "--small") == 0)
            small = true;
        else if (std::strcmp(argv[i], "--volume") == 0 && i + 1 < argc)
            volumePath = argv[++i];
        else if (std::strcmp(argv[i], "--events") == 0 && i + 1 < argc)
            events = std::max(1, std::atoi(argv[++i]));
        else if (std::strcmp(argv[i], "--threads") == 0 && i + 1 < argc)
            threads = std::max(1, std::atoi(argv[++i]));
        else if (std::strcmp(argv[i], "--seed") == 0 && i + 1 < argc)
            seed = unsigned(std::atoi(argv[++i]));
        else if (std::strcmp(argv[i], "--png") == 0 && i + 1 < argc)
            pngFolder = argv[++i];
        else
        {
            std::fprintf(stderr,
                         "usage: %s [--small] [--volume FILE] [--events N] [--threads N] "
                         "[--seed S] [--png DIR]\n",
                         argv[0]);
            return 2;
        }
    }
    if (small)
        events = std::min(events, 20);
    itk::MultiThreaderBase::SetGlobalDefaultNumberOfThreads(threads);

    // The views outlive the controller, whose destructor sends them empty
    // contours.
    DataModule store;
    // Two stacked views in scroll areas, as a study of 850 x 1000 shows them.
    QScrollArea xyArea, yzArea;
    auto* xy = new SliceWindow("x", "y", false, false, 0);
    auto* yz = new SliceWindow("y", "z", false, true, 0);
    xyArea.setWidget(xy);
    yzArea.setWidget(yz);
    xyArea.resize(830, 460);
    yzArea.resize(830, 460);
    xyArea.show();
    yzArea.show();
    // Until a window is exposed, repaint() paints nothing in it.
    const auto exposed = [](QWidget& w) { return w.windowHandle() && w.windowHandle()->isExposed(); };
    QElapsedTimer waited;
    waited.start();
    while (!(exposed(xyArea) && exposed(yzArea)) && waited.elapsed() < 5000)
        QApplication::processEvents();
    PaintCounter xyPaints, yzPaints;
    xy->installEventFilter(&xyPaints);
    yz->installEventFilter(&yzPaints);
    ControlModule ctl;

    Stages stages;
    auto timed = [](double& into, const std::function<void()>& f) {
        const auto start = Clock::now();
        f();
        into += msSince(start);
    };
    store.SigSetDataInfo.connect(
        [&](char kind, bool opened, const DataInfo& info) { ctl.SetDataInfo(kind, opened, info); });
    ctl.SigGetImgSlice.connect([&](const ControlModule::PointType& p,
                                   ControlModule::SlicePointer& s) {
        timed(stages.slice, [&] { store.GetImgSlice(p, s); });
    });
    ctl.SigGetVolSlice.connect(
        [&](const ControlModule::PointType& p, ControlModule::LabelSlicePointer& s) {
            store.GetVolSlice(p, s);
        });
    ctl.SigGetMesh.connect(
        [&](int s, int t, ControlModule::MeshPointer& m) { store.GetMesh(s, t, m); });
    ctl.SigSetSliceDataXY.connect([&](auto image, auto label, int a, int b) {
        timed(stages.maps, [&] { xy->SetSliceData(image, label, a, b); });
    });
    ctl.SigSetSliceDataYZ.connect([&](auto image, auto label, int a, int b) {
        timed(stages.maps, [&] { yz->SetSliceData(image, label, a, b); });
    });
    ctl.SigSetSliceContoursXY.connect([&](auto* a, auto* b) {
        timed(stages.copy, [&] { xy->SetSliceContours(a, b); });
    });
    ctl.SigSetSliceContoursYZ.connect([&](auto* a, auto* b) {
        timed(stages.copy, [&] { yz->SetSliceContours(a, b); });
    });
    ControlModule::PointType point(-1, -1, -1, -1);
    ctl.SigPoint4D.connect([&](const ControlModule::PointType& p) { point = p; });
    ctl.SigSetAltPtMode.connect([&](char m) { xy->SetAltPtMode(m); });
    ctl.SigSetAltPtMode.connect([&](char m) { yz->SetAltPtMode(m); });
    xy->SigSetGrayScales.connect([&](unsigned short l, unsigned short h) { yz->SetGrayScales(l, h); });
    yz->SigSetGrayScales.connect([&](unsigned short l, unsigned short h) { xy->SetGrayScales(l, h); });
    xy->SigPointChangedSlice.connect(
        [&](float x, float y, int a) { ctl.PointChangedSliceXY(x, y, a); });
    yz->SigPointChangedSlice.connect(
        [&](float x, float y, int a) { ctl.PointChangedSliceYZ(x, y, a); });

    QTemporaryDir folder;
    BenchStudyOptions options;
    options.small = small;
    options.seed = seed;
    options.volumePath = volumePath;
    const std::string what = OpenBenchStudy(store, folder.path(), options);
    if (what.empty())
        return 1;
    // The volume's range as the grey window of both views.
    {
        const unsigned short* v = store.image->GetBufferPointer();
        const size_t n = store.image->GetBufferedRegion().GetNumberOfPixels();
        const auto range = std::minmax_element(v, v + n);
        xy->SetGrayScales(*range.first, *range.second);
        yz->SetGrayScales(*range.first, *range.second);
    }
    const auto& ds = store.displaySize;
    std::printf("%s: image %llu x %llu x %llu, display %llu x %llu x %llu, %zu meshes, "
                "%d ITK thread(s)\n",
                what.c_str(), (unsigned long long)store.imageSize[0],
                (unsigned long long)store.imageSize[1], (unsigned long long)store.imageSize[2],
                (unsigned long long)ds[0], (unsigned long long)ds[1], (unsigned long long)ds[2],
                store.meshes.size(), threads);

    std::mt19937 random(seed);
    std::printf("%-5s %4s %6s %9s %9s | %8s %8s %8s %8s %8s %8s  (stage medians, ms)\n",
                "event", "zoom", "count", "median", "p95", "slice", "setters", "copy", "fill",
                "draw", "control");
    bool ok = true;
    bool unpainted = false;
    for (float zoom : {1.0f, 1.5f, 2.0f})
    {
        xy->SetZoom(zoom);
        yz->SetZoom(zoom);
        for (const char* kind : {"drag", "wheel"})
        {
            const bool drag = std::strcmp(kind, "drag") == 0;
            std::vector<double> total, slice, maps, copy, fill, draw, control;
            if (drag)
                sendMouse(xy, QEvent::MouseButtonPress, Qt::LeftButton, Qt::LeftButton,
                          Qt::ShiftModifier,
                          QPoint(int(xy->crossH * zoom), int(xy->crossV * zoom)));
            for (int e = 0; e < events; ++e)
            {
                stages = Stages();
                const auto start = Clock::now();
                if (drag)
                {
                    const QPoint at(int(float(random() % uint64_t(xy->sliceWidth)) * zoom),
                                    int(float(random() % uint64_t(xy->sliceHeight)) * zoom));
                    sendMouse(xy, QEvent::MouseMove, Qt::NoButton, Qt::LeftButton,
                              Qt::ShiftModifier, at);
                }
                else
                {
                    sendWheel(xy, (e / 10) % 2 == 0 ? 120 : -120);
                }
                const double beforePaint = msSince(start);
                const auto paintStart = Clock::now();
                const int painted = xyPaints.count + yzPaints.count;
                xy->repaint();
                yz->repaint();
                const double paint = msSince(paintStart);
                const double ms = msSince(start);
                if (xyPaints.count + yzPaints.count != painted + 2)
                    unpainted = true;
                // The same content again: drawing alone.
                const auto drawStart = Clock::now();
                xy->repaint();
                yz->repaint();
                const double drawn = msSince(drawStart);
                total.push_back(ms);
                slice.push_back(stages.slice);
                maps.push_back(stages.maps);
                copy.push_back(stages.copy);
                fill.push_back(std::max(0.0, paint - drawn));
                draw.push_back(drawn);
                control.push_back(beforePaint - stages.slice - stages.maps - stages.copy);
            }
            if (drag)
                sendMouse(xy, QEvent::MouseButtonRelease, Qt::LeftButton, Qt::NoButton,
                          Qt::ShiftModifier,
                          QPoint(int(xy->crossH * zoom), int(xy->crossV * zoom)));
            std::printf("%-5s %4.1f %6zu %9.3f %9.3f | %8.3f %8.3f %8.3f %8.3f %8.3f %8.3f\n",
                        kind, zoom, total.size(), Percentile(total, 0.5), Percentile(total, 0.95),
                        Percentile(slice, 0.5), Percentile(maps, 0.5), Percentile(copy, 0.5),
                        Percentile(fill, 0.5), Percentile(draw, 0.5), Percentile(control, 0.5));
        }
        if (!pngFolder.isEmpty())
        {
            const QString suffix = QString::number(double(zoom)) + ".png";
            xy->grab().save(pngFolder + "/sliceview-xy-zoom" + suffix);
            yz->grab().save(pngFolder + "/sliceview-yz-zoom" + suffix);
        }
        // The chain must have reached both views with their maps.
        const ControlModule::PointType p = point;
        if (!xy->ImageMap() || !yz->ImageMap() || xy->crossH != p[0] || xy->crossV != p[1] ||
            yz->crossH != p[2] || yz->crossV != p[1] ||
            xy->ImageMap()->width() != int(float(xy->sliceWidth) * zoom))
        {
            std::fprintf(stderr, "views out of step with the controller at zoom %.1f\n", zoom);
            ok = false;
        }
    }
    if (unpainted)
    {
        std::fprintf(stderr, "a view was not painted after an event\n");
        ok = false;
    }
    return ok ? 0 : 1;
}
