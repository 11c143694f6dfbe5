// Times the two slice views of a study on the whole chain (study store ->
// view controller -> XY and YZ views), offscreen: Shift+drags of the
// crosshair on the XY view and wheel steps through its B-scans, each followed
// by a synchronous repaint of both views in their scroll areas, at zoom 1,
// 1.5 and 2. Per event it splits the time into the slice requests, the
// views' maps (transposed copy, resampling and windowing), the contour copies,
// the painting and the controller's own work (mostly the contours).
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
#include <QMouseEvent>
#include <QScrollArea>
#include <QTemporaryDir>
#include <QWheelEvent>

#include <itkMultiThreaderBase.h>
#include <itkResampleImageFilter.h>
#include <itkLinearInterpolateImageFunction.h>

#include "studydata/DataModule.h"
#include "tests/support/SyntheticRetina.h"
#include "viewer/ControlModule.h"
#include "viewer/SliceWindow.h"

namespace
{

using Clock = std::chrono::steady_clock;

double msSince(Clock::time_point start)
{
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

double percentile(std::vector<double> v, double q)
{
    if (v.empty())
        return 0.0;
    std::sort(v.begin(), v.end());
    const size_t i = std::min(v.size() - 1, size_t(std::ceil(q * double(v.size()))) - 1);
    return v[i];
}

std::vector<int> waveDepths(int s, int nx, int ny, int nz)
{
    std::vector<int> depths(size_t(nx) * size_t(nz));
    for (int z = 0; z < nz; ++z)
        for (int x = 0; x < nx; ++x)
        {
            const double base = ny * (0.25 + 0.04 * s);
            const double wave = 0.03 * ny * std::sin(0.02 * x + 0.1 * z);
            depths[size_t(z) * nx + x] = std::clamp(int(base + wave), 0, ny - 1);
        }
    return depths;
}

// Time spent in each stage during one event.
struct Stages
{
    double slice = 0, maps = 0, copy = 0, paint = 0;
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

// The zoomed grey slice alone, as the view resamples it.
double resampleMs(const SliceWindow::ImageSliceType* slice, float zoom, int repeats)
{
    using Filter = itk::ResampleImageFilter<SliceWindow::ImageSliceType,
                                            SliceWindow::ImageSliceType, double>;
    std::vector<double> times;
    const auto size = slice->GetLargestPossibleRegion().GetSize();
    for (int i = 0; i < repeats; ++i)
    {
        const auto start = Clock::now();
        auto f = Filter::New();
        f->SetInput(slice);
        Filter::SizeType out;
        out[0] = itk::SizeValueType(float(size[0]) * zoom);
        out[1] = itk::SizeValueType(float(size[1]) * zoom);
        f->SetSize(out);
        auto spacing = slice->GetSpacing();
        spacing[0] /= zoom;
        spacing[1] /= zoom;
        f->SetOutputSpacing(spacing);
        f->SetInterpolator(
            itk::LinearInterpolateImageFunction<SliceWindow::ImageSliceType, double>::New());
        f->Update();
        times.push_back(msSince(start));
    }
    return percentile(times, 0.5);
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
    std::string what;
    if (volumePath.empty())
    {
        SyntheticRetinaParams params;
        params.size = small ? OCTLib::I3DPoint{64, 64, 8} : OCTLib::I3DPoint{512, 496, 128};
        params.voxelSize = {0.01172f, 0.0039f, 0.047f};
        params.seed = seed;
        SyntheticRetina retina(params);
        volumePath = (folder.path() + "/retina.mha").toStdString();
        if (retina.Save(volumePath.c_str()) != 0)
        {
            std::fprintf(stderr, "cannot write %s\n", volumePath.c_str());
            return 1;
        }
        store.OpenDataFile(0, QString::fromStdString(volumePath));
        for (int s = 0; s < SyntheticRetina::surfaceCount; ++s)
        {
            std::vector<int> depths(size_t(params.size.x) * size_t(params.size.z));
            for (int z = 0; z < params.size.z; ++z)
                for (int x = 0; x < params.size.x; ++x)
                    depths[size_t(z) * params.size.x + x] = retina.Depth(s, x, z);
            store.SetOCTMesh(s, depths);
        }
        what = "synthetic retina, seed " + std::to_string(seed);
    }
    else
    {
        store.OpenDataFile(0, QString::fromStdString(volumePath));
        if (!store.image)
        {
            std::fprintf(stderr, "cannot open %s\n", volumePath.c_str());
            return 1;
        }
        const int nx = int(store.imageSize[0]), ny = int(store.imageSize[1]),
                  nz = int(store.imageSize[2]);
        for (int s = 0; s < 12; ++s)
            store.SetOCTMesh(s, waveDepths(s, nx, ny, nz));
        what = volumePath;
    }
    if (!store.image || store.meshes.size() < 12)
    {
        std::fprintf(stderr, "the study did not open with 12 surfaces\n");
        return 1;
    }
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
    std::printf("%-5s %4s %6s %9s %9s | %8s %8s %8s %8s %8s  (stage medians, ms)\n", "event",
                "zoom", "count", "median", "p95", "slice", "maps", "copy", "paint", "control");
    bool ok = true;
    for (float zoom : {1.0f, 1.5f, 2.0f})
    {
        xy->SetZoom(zoom);
        yz->SetZoom(zoom);
        for (const char* kind : {"drag", "wheel"})
        {
            const bool drag = std::strcmp(kind, "drag") == 0;
            std::vector<double> total, slice, maps, copy, paint, control;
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
                xy->repaint();
                yz->repaint();
                stages.paint = msSince(paintStart);
                const double ms = msSince(start);
                total.push_back(ms);
                slice.push_back(stages.slice);
                maps.push_back(stages.maps);
                copy.push_back(stages.copy);
                paint.push_back(stages.paint);
                control.push_back(beforePaint - stages.slice - stages.maps - stages.copy);
            }
            if (drag)
                sendMouse(xy, QEvent::MouseButtonRelease, Qt::LeftButton, Qt::NoButton,
                          Qt::ShiftModifier,
                          QPoint(int(xy->crossH * zoom), int(xy->crossV * zoom)));
            std::printf("%-5s %4.1f %6zu %9.3f %9.3f | %8.3f %8.3f %8.3f %8.3f %8.3f\n", kind,
                        zoom, total.size(), percentile(total, 0.5), percentile(total, 0.95),
                        percentile(slice, 0.5), percentile(maps, 0.5), percentile(copy, 0.5),
                        percentile(paint, 0.5), percentile(control, 0.5));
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
    // The resampler's share of a map at each zoom (one 512 x 512 B-scan).
    ControlModule::SlicePointer bscan;
    store.GetImgSlice(ControlModule::PointType(-1, -1, int(ds[2] / 2), 0), bscan);
    if (bscan)
        std::printf("ITK resampling of one %llu x %llu B-scan: zoom 1.5 %.3f ms, zoom 2 %.3f ms\n",
                    (unsigned long long)ds[0], (unsigned long long)ds[1],
                    resampleMs(bscan, 1.5f, small ? 3 : 30), resampleMs(bscan, 2.0f, small ? 3 : 30));
    return ok ? 0 : 1;
}
