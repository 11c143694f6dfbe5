// Times crosshair moves of the view controller against the study store: each
// move asks for the slices of the planes that moved, recomputes the contours
// of every surface on both shown views and hands everything to two sinks
// that copy the contour lists, as the views do.
//   viewcontrol_bench                    512 x 496 x 128, 12 surfaces, 1000 moves
//   viewcontrol_bench --small            a tiny run for CTest
//   viewcontrol_bench --volume FILE      an OCT file, 12 synthetic surfaces on its grid
//   viewcontrol_bench --retina synthetic:cirrus[:seed]   another synthetic retina
//   options: --moves N (1000), --seed S (1)
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <map>
#include <random>
#include <string>
#include <vector>

#include <QCoreApplication>
#include <QTemporaryDir>

#include "bench/support/BenchStudy.h"
#include "studydata/DataModule.h"
#include "viewer/ControlModule.h"

namespace
{

using Clock = std::chrono::steady_clock;
using Point = ControlModule::PointType;

struct Sink
{
    ControlModule::ContourList first, second;
    ControlModule::SlicePointer image;
    size_t floats = 0;
    void contours(ControlModule::ContourList* a, ControlModule::ContourList* b)
    {
        first = *a;
        second = *b;
        for (const auto& line : first)
            floats += line.size();
    }
};

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication application(argc, argv);
    bool small = false;
    std::string volumePath;
    std::string retinaSpec;
    int moves = 1000;
    unsigned seed = 1;
    for (int i = 1; i < argc; ++i)
    {
        if (std::strcmp(argv[i], "--small") == 0)
            small = true;
        else if (std::strcmp(argv[i], "--volume") == 0 && i + 1 < argc)
            volumePath = argv[++i];
        else if (std::strcmp(argv[i], "--retina") == 0 && i + 1 < argc)
            retinaSpec = argv[++i];
        else if (std::strcmp(argv[i], "--moves") == 0 && i + 1 < argc)
            moves = std::max(1, std::atoi(argv[++i]));
        else if (std::strcmp(argv[i], "--seed") == 0 && i + 1 < argc)
            seed = unsigned(std::atoi(argv[++i]));
        else
        {
            std::fprintf(stderr, "usage: %s [--small] [--volume FILE] [--retina SPEC] [--moves N] [--seed S]\n",
                         argv[0]);
            return 2;
        }
    }
    if (small)
        moves = std::min(moves, 40);

    // The sinks outlive the controller, whose destructor sends empty contours.
    DataModule store;
    Sink xy, yz;
    ControlModule ctl;
    store.SigSetDataInfo.connect(
        [&](char kind, bool opened, const DataInfo& info) { ctl.SetDataInfo(kind, opened, info); });
    // Time spent in the store's slice requests, to tell the controller's own
    // share of a move.
    double sliceMs = 0.0;
    ctl.SigGetImgSlice.connect([&](const Point& p, ControlModule::SlicePointer& s) {
        const auto start = Clock::now();
        store.GetImgSlice(p, s);
        sliceMs += std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    });
    ctl.SigGetVolSlice.connect(
        [&](const Point& p, ControlModule::LabelSlicePointer& s) { store.GetVolSlice(p, s); });
    ctl.SigGetMesh.connect(
        [&](int s, int t, ControlModule::MeshPointer& m) { store.GetMesh(s, t, m); });
    ctl.SigSetSliceContoursXY.connect([&](auto* a, auto* b) { xy.contours(a, b); });
    ctl.SigSetSliceContoursYZ.connect([&](auto* a, auto* b) { yz.contours(a, b); });
    ctl.SigSetSliceDataXY.connect([&](auto image, auto, int, int) { xy.image = image; });
    ctl.SigSetSliceDataYZ.connect([&](auto image, auto, int, int) { yz.image = image; });

    QTemporaryDir folder;
    BenchStudyOptions options;
    options.small = small;
    options.seed = seed;
    options.volumePath = volumePath;
    options.retinaSpec = retinaSpec;
    const std::string what = OpenBenchStudy(store, folder.path(), options);
    if (what.empty())
        return 1;

    const auto& ds = store.displaySize;
    std::printf("%s: image %llu x %llu x %llu, display %llu x %llu x %llu, %zu meshes\n",
                what.c_str(), (unsigned long long)store.imageSize[0],
                (unsigned long long)store.imageSize[1], (unsigned long long)store.imageSize[2],
                (unsigned long long)ds[0], (unsigned long long)ds[1], (unsigned long long)ds[2],
                store.meshes.size());

    std::mt19937 random(seed);
    const auto pick = [&](uint64_t n) { return int(random() % std::max<uint64_t>(1, n)); };
    const char* kinds[] = {"x", "y", "z", "xyz"};
    std::map<std::string, std::vector<double>> times;
    std::vector<double> all;
    std::vector<double> own; // a move without the store's slice requests
    Point p(int(ds[0] / 2), int(ds[1] / 2), int(ds[2] / 2), 0);
    ctl.PointChanged4D(p);
    for (int m = 0; m < moves; ++m)
    {
        const int kind = m % 4;
        if (kind == 0 || kind == 3)
            p[0] = pick(ds[0]);
        if (kind == 1 || kind == 3)
            p[1] = pick(ds[1]);
        if (kind == 2 || kind == 3)
            p[2] = pick(ds[2]);
        sliceMs = 0.0;
        const auto start = Clock::now();
        ctl.PointChanged4D(p);
        const double ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
        times[kinds[kind]].push_back(ms);
        all.push_back(ms);
        own.push_back(ms - sliceMs);
    }

    // Every move must have brought 12 contours to both views.
    if (xy.first.size() != 12 || yz.first.size() != 12 || !xy.image || !yz.image)
    {
        std::fprintf(stderr, "contours or slices missing: XY %zu, YZ %zu\n", xy.first.size(),
                     yz.first.size());
        return 1;
    }
    std::printf("%-4s %6s %10s %10s %10s\n", "move", "count", "median ms", "p99 ms", "max ms");
    for (const char* k : kinds)
    {
        const auto& t = times[k];
        std::printf("%-4s %6zu %10.3f %10.3f %10.3f\n", k, t.size(), Percentile(t, 0.5),
                    Percentile(t, 0.99), Percentile(t, 1.0));
    }
    std::printf("%-4s %6zu %10.3f %10.3f %10.3f\n", "all", all.size(), Percentile(all, 0.5),
                Percentile(all, 0.99), Percentile(all, 1.0));
    std::printf("%-4s %6zu %10.3f %10.3f %10.3f  (all moves without the slice requests)\n",
                "own", own.size(), Percentile(own, 0.5), Percentile(own, 0.99),
                Percentile(own, 1.0));
    return 0;
}
