// Nudge edits on a synthetic retina: after the automatic search of each
// step, scripted edits of 5 points on several surfaces, then as many undos,
// then a replay of the step's editing data. Prints per edit the time of the
// cost change, the re-solve and the mapping back, and their sum as a share
// of the full search of the edited graph; then the medians and maxima.
// Usage: edits_bench <synthetic:small|compact|spectralis|cirrus[:seed]> <configuration.json> [edits]

#include <malloc.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "layerseg/LConfiguration.h"
#include "layerseg/LOCTLayerSegVOQ.h"
#include "octlib/VolumeGeometry.h"
#include "tests/support/SyntheticRetina.h"
#include "tests/support/TempDir.h"

namespace
{

using Clock = std::chrono::steady_clock;

double Seconds(const std::function<void()>& work)
{
    const auto start = Clock::now();
    work();
    return std::chrono::duration<double>(Clock::now() - start).count();
}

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
    int surface;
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

double Median(std::vector<double> v)
{
    if (v.empty())
        return 0.0;
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

// Columns of the full-resolution grid where surface g changed.
int Moved(const LOCTLayerSegVOQ& e, const std::vector<OCTLib::I3DPoint>& before, int g)
{
    const size_t columns = size_t(e.origSize.x) * e.origSize.z;
    int moved = 0;
    for (size_t c = 0; c < columns; ++c)
        moved += e.origSurfaces->points[g * columns + c].y != before[g * columns + c].y;
    return moved;
}

std::vector<OCTLib::I3DPoint> Surfaces(const LOCTLayerSegVOQ& e)
{
    const size_t n = size_t(e.origSurfaces->surfaceNum) * e.origSize.x * e.origSize.z;
    return std::vector<OCTLib::I3DPoint>(e.origSurfaces->points, e.origSurfaces->points + n);
}

struct StepReport
{
    std::vector<double> ratios;
    double undoMax = 0.0, undoSum = 0.0;
};

void PrintSummary(const char* step, const StepReport& r, double replaySeconds, double full)
{
    const double worst = r.ratios.empty() ? 0.0 : *std::max_element(r.ratios.begin(), r.ratios.end());
    std::printf("%s: median edit %.2f%% of the full search, slowest %.2f%%; undo mean %.4f s, "
                "slowest %.4f s; replay %.3f s = %.1f%% of the full search (%.3f s)\n",
                step, 100.0 * Median(r.ratios), 100.0 * worst,
                r.ratios.empty() ? 0.0 : r.undoSum / double(r.ratios.size()), r.undoMax,
                replaySeconds, 100.0 * replaySeconds / full, full);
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
    std::vector<unsigned short> voxels(retina->oct.Buffer(),
                                       retina->oct.Buffer() + OCTLib::VoxelCount(size));
    std::printf("volume %d x %d x %d, %d edits per step\n", size.x, size.y, size.z, editCount);

    const testsupport::TempDir folder;
    const std::string preFile = folder.Path("bench_NudgeLines_Retina-VOQ-Pre.xml");
    const std::string finalFile = folder.Path("bench_NudgeLines_Retina-VOQ-Final.xml");
    int failures = 0;

    LOCTLayerSegVOQ e;
    e.ChooseConfiguration(&config);
    e.CreateOrigOCT(size, voxels.data(), IMANUFACTURER_NA, retina->oct.voxelSize, 2,
                    ILATERALITY_NA, ISCANCENTERTYPE_NA);
    e.PreFillZeroRegions();
    e.PreNormalizeOrigOCT();
    e.PreCreateDownOCT();
    e.PreCreateDownCosts();
    int status = 0;
    const double preFull = Seconds([&] { status = e.PreSegmentSurfacesInDownOCT(); });
    if (status != 0)
        return 1;
    e.PreTransformSurfacesInDownOCTToOrigOCT();
    std::printf("pre search %.3f s, resident %.0f MiB\n", preFull, ResidentMiB());
    const double preHeap = HeapKiB();

    std::printf("%-5s %3s %7s %7s %6s %9s %9s %9s %8s\n", "step", "#", "surface", "columns",
                "moved", "change s", "solve s", "map s", "share");
    StepReport pre;
    for (int k = 0; k < editCount; ++k)
    {
        const Edit edit = ScriptedEdit(*retina, {0, 6, 11}, k);
        const std::vector<OCTLib::I3DPoint> before = Surfaces(e);
        int changed = 0, solved = 0;
        const double change =
            Seconds([&] { changed = e.PreChangeDownCosts(edit.surface, edit.strength, edit.points); });
        const double solve = Seconds([&] { solved = e.PreResegmentSurfacesInDownOCT(false); });
        const double map = Seconds([&] { e.PreRetransformSurfacesInDownOCTToOrigOCT(); });
        failures += changed != 0 || solved != 0;
        const double share = (change + solve + map) / preFull;
        pre.ratios.push_back(share);
        std::printf("%-5s %3d %7d %7zu %6d %9.4f %9.4f %9.4f %7.2f%%\n", "pre", k,
                    edit.surface, e.preNudgeColumns.back().size(), Moved(e, before, edit.surface), change,
                    solve, map, 100.0 * share);
    }
    failures += e.PreSaveNudgeLinesXML(preFile.c_str()) != 0;
    for (int k = 0; k < editCount; ++k)
    {
        const double undo = Seconds([&] { failures += e.PreUndo(false) != 0; });
        pre.undoSum += undo;
        pre.undoMax = std::max(pre.undoMax, undo);
    }
    std::printf("pre heap in use: %.0f KiB before the edits, %.0f KiB after their undo\n",
                preHeap, HeapKiB());
    const double preReplay = Seconds([&] { failures += e.PreOpenNudgeLinesXML(preFile.c_str()) != 0; });
    failures += e.preNudgePoints.size() != size_t(editCount);
    failures += e.PreUndo(true) != 0;
    std::printf("after pre edits, undos and replay: resident %.0f MiB\n", ResidentMiB());

    e.PreSmoothSurfacesInOrigOCT(3);
    e.PreCopyOrigSmoothSurfacesToOrigSurfaces();
    e.PreDeleteGraph();
    if (e.FinalCreateFlatOCT() != 0 || e.FinalCreateBandOCT(LSEGMENTATION_BAND2) != 0)
        return 1;
    e.FinalCreateBandCosts(LSEGMENTATION_BAND2);
    if (e.FinalCreateBandOCT(LSEGMENTATION_BAND3) != 0)
        return 1;
    e.FinalCreateBandCosts(LSEGMENTATION_BAND3);
    double bandFull[2] = {};
    for (int b = 0; b < 2; ++b)
    {
        const LSEGMENTATION s = LSEGMENTATION(b + 2);
        bandFull[b] = Seconds([&] { status = e.FinalSegmentSurfacesInBandOCT(s); });
        if (status != 0)
            return 1;
        e.FinalTransformSurfacesInBandOCTToOrigOCT(s);
    }
    std::printf("band searches %.3f s and %.3f s, resident %.0f MiB\n", bandFull[0], bandFull[1],
                ResidentMiB());
    const double finalHeap = HeapKiB();

    StepReport fin;
    const std::vector<int> finalSurfaces = {0, 7, 3, 10, 5, 6, 2, 11, 1, 8};
    for (int k = 0; k < editCount; ++k)
    {
        const Edit edit = ScriptedEdit(*retina, finalSurfaces, k);
        const std::vector<OCTLib::I3DPoint> before = Surfaces(e);
        int changed = 0, solved = 0;
        const double change = Seconds(
            [&] { changed = e.FinalChangeBandCosts(edit.surface, edit.strength, edit.points); });
        const double solve = Seconds([&] { solved = e.FinalResegmentSurfacesInBandOCT(false); });
        const double map = Seconds([&] { e.FinalRetransformSurfacesInBandOCTToOrigOCT(false); });
        failures += changed != 0 || solved != 0;
        const double share = (change + solve + map) / bandFull[edit.surface <= 5 ? 0 : 1];
        fin.ratios.push_back(share);
        std::printf("%-5s %3d %7d %7zu %6d %9.4f %9.4f %9.4f %7.2f%%\n", "final", k,
                    edit.surface, e.finalNudgeColumns.back().size(), Moved(e, before, edit.surface), change,
                    solve, map, 100.0 * share);
    }
    failures += e.FinalSaveNudgeLinesXML(finalFile.c_str()) != 0;
    for (int k = 0; k < editCount; ++k)
    {
        const double undo = Seconds([&] { failures += e.FinalUndo(false) != 0; });
        fin.undoSum += undo;
        fin.undoMax = std::max(fin.undoMax, undo);
    }
    std::printf("final heap in use: %.0f KiB before the edits, %.0f KiB after their undo\n",
                finalHeap, HeapKiB());
    const double finalReplay =
        Seconds([&] { failures += e.FinalOpenNudgeLinesXML(finalFile.c_str()) != 0; });
    failures += e.finalNudgePoints.size() != size_t(editCount);
    std::printf("after final edits, undos and replay: resident %.0f MiB\n", ResidentMiB());

    PrintSummary("pre", pre, preReplay, preFull);
    PrintSummary("final", fin, finalReplay, bandFull[0] + bandFull[1]);
    if (failures != 0)
        std::printf("%d edit operations failed\n", failures);
    return failures == 0 ? 0 : 1;
}
