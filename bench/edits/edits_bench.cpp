// Nudge edits through the driver on a synthetic retina: after the automatic
// run of each step, scripted edits of 5 points (in millimetres, as the panel
// sends them) on several surfaces, then as many undos, then the step's
// editing data loaded back. Each edit and undo is timed from the call to the
// last surface the driver sends (what a reader waits for before the contours
// are redrawn); prints every one, then per step the median, the 90th
// percentile and the maximum. Each line also gives a digest of the surfaces
// the driver sent for it, to compare two builds' runs line by line.
// Usage: edits_bench <synthetic:small|compact|spectralis|cirrus[:seed]> <configuration.json> [edits]

#include <malloc.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "layerseg/LConfiguration.h"
#include "layerseg/LOCTLayerSegVOQ.h"
#include "tests/support/EngineRun.h"
#include "tests/support/SyntheticRetina.h"
#include "tests/support/TempDir.h"
#include "workflow/GraphSeg.h"

namespace
{

using Clock = std::chrono::steady_clock;

double ResidentMiB()
{
    std::ifstream statm("/proc/self/statm");
    long pages = 0, resident = 0;
    statm >> pages >> resident;
    return double(resident) * double(sysconf(_SC_PAGESIZE)) / (1024.0 * 1024.0);
}

double HeapKiB() { return double(mallinfo2().uordblks) / 1024.0; }

struct Edit
{
    int surface; // global index
    int strength;
    std::vector<OCTLib::I3DPoint> points;
};

// Edit k of a step: 5 points on one B-scan, a few rows off the true surface.
Edit ScriptedEdit(const SyntheticRetina& r, const std::vector<int>& surfaces, int k)
{
    const OCTLib::I3DPoint size = r.oct.size;
    Edit e;
    e.surface = surfaces[size_t(k) % surfaces.size()];
    e.strength = k % 3;
    const int z = (k * 7 + 3) % size.z;
    const int step = std::max(1, size.x / 40);
    const int span = 4 * step;
    const int x0 = size.x > span + 2 ? (k * 37) % (size.x - span - 1) : 0;
    const int offset = (k % 2 == 0 ? 1 : -1) * std::max(2, size.y / 120);
    for (int i = 0; i < 5; ++i)
    {
        const int x = std::min(size.x - 1, x0 + i * step);
        const int y = std::clamp(r.Depth(e.surface, x, z) + offset, 0, size.y - 1);
        e.points.push_back({x, y, z});
    }
    return e;
}

std::vector<vnl_float_3> Millimetres(const SyntheticRetina& r, const Edit& edit)
{
    const OCTLib::I3DPointf v = r.oct.voxelSize;
    std::vector<vnl_float_3> points;
    for (const OCTLib::I3DPoint& p : edit.points)
        points.emplace_back(p.x * v.x, p.y * v.y, p.z * v.z);
    return points;
}

struct Latencies
{
    std::vector<double> edits, undos;
};

double Quantile(std::vector<double> v, double q)
{
    if (v.empty())
        return 0.0;
    std::sort(v.begin(), v.end());
    return v[std::min(v.size() - 1, size_t(q * double(v.size())))];
}

void PrintSummary(const char* step, const Latencies& l, double load, double run)
{
    for (const auto& [name, v] : {std::make_pair("edit", &l.edits), std::make_pair("undo", &l.undos)})
        std::printf("%s %s: median %.1f ms, 90%% %.1f ms, slowest %.1f ms (%zu)\n", step, name,
                    1000.0 * Quantile(*v, 0.5), 1000.0 * Quantile(*v, 0.9),
                    1000.0 * Quantile(*v, 1.0), v->size());
    std::printf("%s loading the editing data: %.3f s; automatic run %.3f s\n", step, load, run);
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 3)
    {
        std::fprintf(stderr, "usage: edits_bench <synthetic:small|compact|spectralis|cirrus[:seed]> "
                             "<configuration.json> [edits]\n");
        return 2;
    }
    std::unique_ptr<SyntheticRetina> retina = MakeSyntheticRetina(argv[1]);
    if (!retina || retina->oct.Buffer() == nullptr)
    {
        std::fprintf(stderr, "edits_bench: unknown synthetic volume %s\n", argv[1]);
        return 2;
    }
    const int editCount = argc > 3 ? std::max(1, std::atoi(argv[3])) : 20;
    LConfiguration config;
    if (config.OpenJSON(argv[2]) != 0)
        return 1;
    const OCTLib::I3DPoint size = retina->oct.size;
    std::printf("volume %d x %d x %d, %d edits per step\n", size.x, size.y, size.z, editCount);

    const testsupport::TempDir folder;
    GraphSeg driver;
    driver.SigGetResultPath.connect([&](std::string& path) { path = folder.Folder(); });
    Clock::time_point lastMesh;
    uint64_t digest = 1469598103934665603ull; // FNV-1a over the ids and depths sent
    auto mix = [&digest](uint64_t v) { digest = (digest ^ v) * 1099511628211ull; };
    driver.SigSetOCTMesh.connect([&](int id, const std::vector<int>& depths) {
        lastMesh = Clock::now();
        mix(uint64_t(id));
        for (int d : depths)
            mix(uint32_t(d));
    });
    driver.ChooseConfiguration(&config, "configuration.json");
    const GraphSeg::ImageType::Pointer image = StudyImageOf(retina->oct);
    int failures = 0;

    auto run = [&](bool pre) {
        bool done = false;
        const auto start = Clock::now();
        driver.GraphSegOCT(image, "bench", pre, done);
        failures += !done;
        return std::chrono::duration<double>(Clock::now() - start).count();
    };
    // Time from the call to the last mesh sent.
    auto latency = [&](const std::function<void()>& call) {
        const auto start = Clock::now();
        lastMesh = start;
        digest = 1469598103934665603ull;
        call();
        return std::chrono::duration<double>(lastMesh - start).count();
    };
    auto edits = [&](bool pre) {
        return pre ? driver.Engine().preNudgePoints.size() : driver.Engine().finalNudgePoints.size();
    };

    auto step = [&](bool pre, const std::vector<int>& globals, Latencies& l, double& load) {
        const std::string own = pre ? driver.PreNudgeLinesPath() : driver.FinalNudgeLinesPath();
        const std::string copy = folder.Path(pre ? "pre-copy.xml" : "final-copy.xml");
        const double heap = HeapKiB();
        std::printf("%-5s %3s %7s %10s %16s\n", "step", "#", "surface", "latency ms", "digest");
        for (int k = 0; k < editCount; ++k)
        {
            const Edit edit = ScriptedEdit(*retina, globals, k);
            // Pre step: display ids 0, 1, 2 for ILM, BMEIS, OB_RPE.
            const int id = pre ? int(size_t(k) % globals.size()) : edit.surface;
            const size_t before = edits(pre);
            const double t = latency(
                [&] { driver.EditGraphSeg(id, edit.strength, Millimetres(*retina, edit)); });
            failures += edits(pre) != before + 1;
            l.edits.push_back(t);
            std::printf("%-5s %3d %7d %10.1f %016llx\n", pre ? "pre" : "final", k, edit.surface,
                        1000.0 * t, (unsigned long long)digest);
        }
        std::error_code error;
        std::filesystem::copy_file(own, copy, std::filesystem::copy_options::overwrite_existing,
                                   error);
        failures += bool(error);
        for (int k = 0; k < editCount; ++k)
        {
            vnl_float_3 unused(0.0f, 0.0f, 0.0f);
            l.undos.push_back(latency([&] { driver.UndoEditGraphSeg(unused); }));
            std::printf("%-5s %3d %7s %10.1f %016llx\n", pre ? "pre" : "final", k, "undo",
                        1000.0 * l.undos.back(), (unsigned long long)digest);
        }
        std::printf("%s heap in use: %.0f KiB before the edits, %.0f KiB after their undo\n",
                    pre ? "pre" : "final", heap, HeapKiB());
        const auto start = Clock::now();
        driver.LoadEditData(copy);
        load = std::chrono::duration<double>(Clock::now() - start).count();
        failures += edits(pre) < size_t(editCount);
        std::printf("after the %s edits, undos and loading: resident %.0f MiB\n",
                    pre ? "pre" : "final", ResidentMiB());
    };

    Latencies pre, fin;
    double preLoad = 0.0, finalLoad = 0.0;
    const double preRun = run(true);
    std::printf("pre run %.3f s, resident %.0f MiB\n", preRun, ResidentMiB());
    step(true, {0, 6, 11}, pre, preLoad);
    // The pre edits go again, so that the final step starts automatic.
    for (int k = 0; k < editCount; ++k)
    {
        vnl_float_3 unused(0.0f, 0.0f, 0.0f);
        driver.UndoEditGraphSeg(unused);
    }
    bool saved = false;
    driver.SaveSegResult(saved);
    failures += !saved;
    const double finalRun = run(false);
    std::printf("final run %.3f s, resident %.0f MiB\n", finalRun, ResidentMiB());
    step(false, {0, 7, 3, 10, 5, 6, 2, 11, 1, 8}, fin, finalLoad);

    PrintSummary("pre", pre, preLoad, preRun);
    PrintSummary("final", fin, finalLoad, finalRun);
    if (failures != 0)
        std::printf("%d operations failed\n", failures);
    return failures == 0 ? 0 : 1;
}
