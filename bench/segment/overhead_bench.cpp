// What the driver adds to a run: the automatic pre and final steps through
// GraphSeg (depth maps, mesh signals, checks, paths) against the engine's own
// operations of those steps called directly, the reference. The two variants
// alternate (A B, then B A, ...) so that a shared machine's load falls on
// both; every time is printed, then per step the median, minimum and maximum
// of each variant and the median overhead.
// Usage: overhead_bench <synthetic:small|compact|spectralis|cirrus[:seed]>
//        <configuration.json> [repetitions] [driver|engine]
// With a variant named only that one runs, for instruction counts:
//   valgrind --tool=callgrind --toggle-collect='*GraphSegOCT*' overhead_bench ... 1 driver
//   valgrind --tool=callgrind --toggle-collect='*EnginePre*'
//       --toggle-collect='*EngineFinal*' overhead_bench ... 1 engine

#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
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

// Processor seconds of the process (every thread), user and system.
double CpuSeconds()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           1e-6 * double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec);
}

// Elapsed seconds of work; its processor seconds into cpu.
double Seconds(const std::function<bool()>& work, bool& ok, double& cpu)
{
    const double cpuStart = CpuSeconds();
    const auto start = std::chrono::steady_clock::now();
    ok = work() && ok;
    const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    cpu = CpuSeconds() - cpuStart;
    return wall;
}

// The reference: the engine calls of a driver run without its display
// (never inlined, so that an instruction count can name it).
[[gnu::noinline]] bool EnginePre(LOCTLayerSegVOQ& e, const OCTLib::IOCT& v, const std::string& missing)
{
    e.CreateOrigOCT(v.size, const_cast<unsigned short*>(v.Buffer()), IMANUFACTURER_NA,
                    v.voxelSize, 2, ILATERALITY_NA, ISCANCENTERTYPE_NA);
    e.PreFillZeroRegions();
    e.PreNormalizeOrigOCT();
    e.PreCreateDownOCT();
    e.PreCreateDownCosts();
    if (e.PreSegmentSurfacesInDownOCT() != 0)
        return false;
    e.PreTransformSurfacesInDownOCTToOrigOCT();
    e.PreOpenNudgeLinesXML(missing.c_str());
    e.PreSmoothSurfacesInOrigOCT(3);
    return true;
}

[[gnu::noinline]] bool EngineFinal(LOCTLayerSegVOQ& e, const std::string& missing)
{
    e.FinalInitNudgeParams();
    if (e.FinalCreateFlatOCT() != 0)
        return false;
    for (LSEGMENTATION band : {LSEGMENTATION_BAND2, LSEGMENTATION_BAND3})
    {
        if (e.FinalCreateBandOCT(band) != 0)
            return false;
        e.FinalCreateBandCosts(band);
    }
    for (LSEGMENTATION band : {LSEGMENTATION_BAND2, LSEGMENTATION_BAND3})
    {
        if (e.FinalSegmentSurfacesInBandOCT(band) != 0)
            return false;
        e.FinalTransformSurfacesInBandOCTToOrigOCT(band);
    }
    e.FinalOpenNudgeLinesXML(missing.c_str());
    e.FinalSmoothSurfacesInOrigOCT(LSEGMENTATION_BAND2, 3);
    e.FinalSmoothSurfacesInOrigOCT(LSEGMENTATION_BAND3, 3);
    return true;
}

struct Spread
{
    double median, low, high;
};

Spread Of(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return {v[v.size() / 2], v.front(), v.back()};
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 3)
    {
        std::fprintf(stderr, "usage: overhead_bench <synthetic:...> <configuration.json> "
                             "[repetitions]\n");
        return 2;
    }
    std::unique_ptr<SyntheticRetina> retina = MakeSyntheticRetina(argv[1]);
    if (!retina || retina->oct.Buffer() == nullptr)
    {
        std::fprintf(stderr, "overhead_bench: unknown synthetic volume %s\n", argv[1]);
        return 2;
    }
    LConfiguration config;
    if (config.OpenJSON(argv[2]) != 0)
        return 1;
    const int repetitions = argc > 3 ? std::max(1, std::atoi(argv[3])) : 5;
    const std::string only = argc > 4 ? argv[4] : "";
    if (!only.empty() && only != "driver" && only != "engine")
    {
        std::fprintf(stderr, "overhead_bench: variant %s is neither driver nor engine\n",
                     only.c_str());
        return 2;
    }
    const GraphSeg::ImageType::Pointer image = StudyImageOf(retina->oct);
    const testsupport::TempDir folder;
    const std::string missing = folder.Path("none.xml");

    GraphSeg driver;
    driver.SigGetResultPath.connect([&](std::string& path) { path = folder.Folder(); });
    int meshes = 0;
    driver.SigSetOCTMesh.connect([&](int, const std::vector<int>&) { ++meshes; });
    driver.ChooseConfiguration(&config, "configuration.json");
    LOCTLayerSegVOQ engine;
    engine.ChooseConfiguration(&config);

    std::vector<double> times[2][2]; // [driver, engine][pre, final], elapsed
    std::vector<double> cpus[2][2];  // the same, processor seconds
    bool ok = true;
    std::printf("volume %d x %d x %d, %d repetitions\n", retina->oct.size.x, retina->oct.size.y,
                retina->oct.size.z, repetitions);
    std::printf("%3s %-7s %9s %9s %9s %9s\n", "#", "variant", "pre s", "final s", "pre cpu",
                "final cpu");
    for (int r = 0; r < repetitions; ++r)
        for (int k = 0; k < 2; ++k)
        {
            const int variant = (r + k) % 2; // 0 driver, 1 engine
            if (!only.empty() && (variant == 0) != (only == "driver"))
                continue;
            double pre = 0.0, fin = 0.0, preCpu = 0.0, finCpu = 0.0;
            if (variant == 0)
            {
                auto step = [&](bool isPre) {
                    bool done = false;
                    driver.GraphSegOCT(image, "bench", isPre, done);
                    return done;
                };
                pre = Seconds([&] { return step(true); }, ok, preCpu);
                fin = Seconds([&] { return step(false); }, ok, finCpu);
            }
            else
            {
                pre = Seconds([&] { return EnginePre(engine, retina->oct, missing); }, ok, preCpu);
                fin = Seconds([&] { return EngineFinal(engine, missing); }, ok, finCpu);
            }
            times[variant][0].push_back(pre);
            times[variant][1].push_back(fin);
            cpus[variant][0].push_back(preCpu);
            cpus[variant][1].push_back(finCpu);
            std::printf("%3d %-7s %9.3f %9.3f %9.3f %9.3f\n", r, variant == 0 ? "driver" : "engine",
                        pre, fin, preCpu, finCpu);
            std::fflush(stdout);
        }
    for (int s = 0; s < 2 && only.empty(); ++s)
    {
        const Spread d = Of(times[0][s]), e = Of(times[1][s]);
        std::printf("%-5s driver median %.3f s (%.3f-%.3f), engine median %.3f s (%.3f-%.3f), "
                    "overhead %+.2f%%\n",
                    s == 0 ? "pre" : "final", d.median, d.low, d.high, e.median, e.low, e.high,
                    100.0 * (d.median - e.median) / e.median);
        const Spread dc = Of(cpus[0][s]), ec = Of(cpus[1][s]);
        std::printf("%-5s processor: driver median %.3f s (%.3f-%.3f), engine median %.3f s "
                    "(%.3f-%.3f), overhead %+.2f%%\n",
                    s == 0 ? "pre" : "final", dc.median, dc.low, dc.high, ec.median, ec.low,
                    ec.high, 100.0 * (dc.median - ec.median) / ec.median);
    }
    std::printf("%d meshes sent\n", meshes);
    return ok ? 0 : 1;
}
