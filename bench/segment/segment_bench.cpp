// Headless automatic segmentation: reads a volume (any file IOCT::Open reads,
// "synthetic:small|compact|spectralis|cirrus[:seed]", or a grey B-scan as
// ".png", taken as 0.0117 mm per column and 0.00387 mm per row), runs the pre and
// the final step through the driver with a configuration, leaving each step
// as the panel does (its surfaces file written by the step's own save), and
// prints per stage the elapsed time, the graphs' node and arc counts and the
// resident memory; for a synthetic volume also the error of every surface
// against its truth.
// Usage: segment_bench <volume> <configuration.json> [result folder]
//        segment_bench <volume> <configuration.json> --paired N [--against OTHER]
// With --paired, N pairs of runs of both steps, each pair the plain way (the
// whole pre columns, the bands one after the other, each graph after its
// costs) and the fast way, in
// turns A B, B A, ...: per run the step times, per pair whether the surfaces
// are the same and the ratio fast / plain, then the medians. With --against,
// the plain run is OTHER (another build's segment_bench) run on the same
// volume, and the surfaces compared are the files both wrote.
// The result folder receives <case>_Surfaces_Retina-VOQ-Pre.xml and
// ..._Final.xml (case: the file's name by the study store's rule, or
// "synthetic");
// without one a temporary folder is used and removed.

#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include <QImage>
#include <QString>

#include "layerseg/LConfiguration.h"
#include "layerseg/LOCTLayerSegVOQ.h"
#include "octlib/IOCT.h"
#include "octlib/ISurfaces.h"
#include "studydata/DataModule.h"
#include "tests/support/EngineRun.h"
#include "tests/support/SyntheticRetina.h"
#include "tests/support/TempDir.h"
#include "workflow/GraphSeg.h"

namespace
{

double ResidentMiB()
{
    std::ifstream statm("/proc/self/statm");
    long pages = 0, resident = 0;
    statm >> pages >> resident;
    return double(resident) * double(sysconf(_SC_PAGESIZE)) / (1024.0 * 1024.0);
}

double PeakMiB()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return double(usage.ru_maxrss) / 1024.0;
}

double Median(std::vector<double> v)
{
    if (v.empty())
        return 0.0;
    std::sort(v.begin(), v.end());
    return v.size() % 2 ? v[v.size() / 2] : 0.5 * (v[v.size() / 2 - 1] + v[v.size() / 2]);
}

struct PathRun
{
    bool ok = false;
    double pre = 0.0, final = 0.0;
    std::vector<int> depths; // every smoothed surface as last saved
};

// Both steps through a driver of its own with the engine's search options;
// what the driver prints goes to /dev/null.
PathRun RunPath(GraphSeg::ImageType::Pointer image, LConfiguration& config,
                const std::string& configName, const std::string& folder,
                const std::string& caseName, LOCTLayerSegVOQ::SearchOptions options)
{
    std::fflush(stdout);
    const int saved = dup(1);
    const int null = open("/dev/null", O_WRONLY);
    if (null >= 0)
        dup2(null, 1);
    PathRun r;
    {
        GraphSeg driver;
        driver.SigGetResultPath.connect([&](std::string& path) { path = folder; });
        driver.ChooseConfiguration(&config, configName);
        driver.Engine().searchOptions = options;
        EngineRun run;
        r.ok = run.Run(driver, image, caseName) == 0;
        for (const EngineStage& stage : run.stages)
        {
            if (stage.name == "pre")
                r.pre = stage.seconds;
            else if (stage.name == "final")
                r.final = stage.seconds;
        }
        const OCTLib::ISurfaces* set = driver.Engine().origSmoothSurfaces;
        if (set->isAllocated)
            for (size_t i = 0; i < size_t(set->surfaceNum) * set->surfaceSizeX * set->surfaceSizeZ; ++i)
                r.depths.push_back(set->points[i].y);
    }
    std::fflush(stdout);
    if (saved >= 0)
    {
        dup2(saved, 1);
        close(saved);
    }
    if (null >= 0)
        close(null);
    return r;
}

// The depths of both surfaces files of the case in a folder.
std::vector<int> WrittenDepths(const std::string& folder, const std::string& caseName)
{
    std::vector<int> depths;
    for (const char* step : {"Pre", "Final"})
    {
        OCTLib::ISurfaces set;
        const std::string path = folder + "/" + caseName + "_Surfaces_Retina-VOQ-" + step + ".xml";
        if (set.OpenXML(path.c_str()) != 0)
            return {};
        for (size_t i = 0; i < size_t(set.surfaceNum) * set.surfaceSizeX * set.surfaceSizeZ; ++i)
            depths.push_back(set.points[i].y);
    }
    return depths;
}

// Both steps by another build's segment_bench, writing into folder.
PathRun RunOther(const std::string& other, const std::string& source,
                 const std::string& configPath, const std::string& folder,
                 const std::string& caseName)
{
    PathRun r;
    const std::string command =
        "'" + other + "' '" + source + "' '" + configPath + "' '" + folder + "' 2>/dev/null";
    FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr)
        return r;
    char line[1024];
    double seconds = 0.0;
    while (std::fgets(line, sizeof line, pipe) != nullptr)
    {
        if (std::sscanf(line, "pre %lf s", &seconds) == 1)
            r.pre = seconds;
        else if (std::sscanf(line, "final %lf s", &seconds) == 1)
            r.final = seconds;
    }
    r.ok = pclose(pipe) == 0 && r.pre > 0.0 && r.final > 0.0;
    r.depths = WrittenDepths(folder, caseName);
    return r;
}

struct PairedRuns
{
    int pairs = 1;
    std::string other;      // empty: the plain way in this build
    std::string source;     // the volume as given on the command line
    std::string configPath;
};

int Paired(const PairedRuns& p, GraphSeg::ImageType::Pointer image, LConfiguration& config,
           const std::string& configName, const std::string& folder, const std::string& caseName)
{
    const LOCTLayerSegVOQ::SearchOptions plain{false, false, false}, fast{true, true, true};
    std::vector<double> plainPre, plainFinal, fastPre, fastFinal, ratio, ratioPre, ratioFinal;
    bool allSame = true;
    const testsupport::TempDir otherFolder;
    const char* name = p.other.empty() ? "plain" : "other";
    auto runPlain = [&] {
        if (p.other.empty())
            return RunPath(image, config, configName, folder, caseName, plain);
        return RunOther(p.other, p.source, p.configPath, otherFolder.Folder(), caseName);
    };
    auto runFast = [&] {
        PathRun r = RunPath(image, config, configName, folder, caseName, fast);
        if (!p.other.empty())
            r.depths = WrittenDepths(folder, caseName);
        return r;
    };
    for (int i = 0; i < p.pairs; ++i)
    {
        PathRun a, b;
        if (i % 2 == 0)
        {
            a = runPlain();
            b = runFast();
        }
        else
        {
            b = runFast();
            a = runPlain();
        }
        if (!a.ok || !b.ok)
        {
            std::printf("pair %d: a run failed (%s %s, fast %s)\n", i + 1, name,
                        a.ok ? "ok" : "failed", b.ok ? "ok" : "failed");
            return 1;
        }
        const bool same = a.depths == b.depths;
        allSame = allSame && same;
        plainPre.push_back(a.pre);
        plainFinal.push_back(a.final);
        fastPre.push_back(b.pre);
        fastFinal.push_back(b.final);
        ratio.push_back((b.pre + b.final) / (a.pre + a.final));
        ratioPre.push_back(b.pre / a.pre);
        ratioFinal.push_back(b.final / a.final);
        std::printf("pair %d: %s pre %.3f s final %.3f s | fast pre %.3f s final %.3f s | "
                    "ratio %.3f | surfaces %s\n",
                    i + 1, name, a.pre, a.final, b.pre, b.final, ratio.back(),
                    same ? "same" : "DIFFER");
        std::fflush(stdout);
    }
    std::printf("median %s: pre %.3f s, final %.3f s, both %.3f s\n", name, Median(plainPre),
                Median(plainFinal), Median(plainPre) + Median(plainFinal));
    std::printf("median fast:  pre %.3f s, final %.3f s, both %.3f s\n", Median(fastPre),
                Median(fastFinal), Median(fastPre) + Median(fastFinal));
    std::printf("paired ratio fast / %s (median): both %.3f, pre %.3f, final %.3f\n", name,
                Median(ratio), Median(ratioPre), Median(ratioFinal));
    std::printf("surfaces %s in every pair\n", allSame ? "the same" : "NOT the same");
    return allSame ? 0 : 1;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 3)
    {
        std::fprintf(stderr, "usage: segment_bench <volume|synthetic:small|compact|spectralis|cirrus[:seed]> "
                             "<configuration.json> [result folder]\n");
        return 2;
    }
    const std::string source = argv[1];
    std::unique_ptr<SyntheticRetina> retina;
    OCTLib::IOCT file;
    const OCTLib::IOCT* volume = nullptr;
    const auto loadStart = std::chrono::steady_clock::now();
    if (source.rfind("synthetic:", 0) == 0)
    {
        retina = MakeSyntheticRetina(source);
        if (!retina || retina->oct.Buffer() == nullptr)
        {
            std::fprintf(stderr, "segment_bench: unknown synthetic volume %s\n", source.c_str());
            return 2;
        }
        volume = &retina->oct;
    }
    else if (source.size() > 4 && source.compare(source.size() - 4, 4, ".png") == 0)
    {
        const QImage grey = QImage(QString::fromStdString(source)).convertToFormat(QImage::Format_Grayscale8);
        if (grey.isNull())
        {
            std::fprintf(stderr, "segment_bench: cannot read %s\n", source.c_str());
            return 1;
        }
        std::vector<unsigned short> samples;
        for (int y = 0; y < grey.height(); ++y)
            for (int x = 0; x < grey.width(); ++x)
                samples.push_back(grey.constScanLine(y)[x]);
        file.Create({grey.width(), grey.height(), 1}, samples.data(), IMANUFACTURER_NA,
                    {0.0117f, 0.00387f, 1.0f}, 2, ILATERALITY_NA, ISCANCENTERTYPE_NA);
        volume = &file;
    }
    else
    {
        if (file.Open(source.c_str()) != 0)
            return 1;
        volume = &file;
    }
    std::printf("volume %d x %d x %d, voxel %.5f x %.5f x %.5f mm, loaded in %.3f s\n",
                volume->size.x, volume->size.y, volume->size.z, volume->voxelSize.x,
                volume->voxelSize.y, volume->voxelSize.z,
                std::chrono::duration<double>(std::chrono::steady_clock::now() - loadStart).count());

    LConfiguration config;
    if (config.OpenJSON(argv[2]) != 0)
        return 1;
    GraphSeg::ImageType::Pointer image = StudyImageOf(*volume);
    if (retina)
        retina->oct.image = nullptr; // the study image holds its own copy
    else
        file.image = nullptr;

    const bool paired = argc > 4 && std::string(argv[3]) == "--paired";
    PairedRuns pairing;
    if (paired)
    {
        pairing.pairs = std::max(1, std::atoi(argv[4]));
        pairing.other = argc > 6 && std::string(argv[5]) == "--against" ? argv[6] : "";
        pairing.source = source;
        pairing.configPath = argv[2];
    }
    const testsupport::TempDir scratch;
    const std::string folder = argc > 3 && !paired ? std::string(argv[3]) : scratch.Folder();
    // The case name by the study store's rule.
    std::string caseName = "synthetic";
    if (!retina)
    {
        const size_t slash = source.find_last_of('/');
        QString base = QString::fromStdString(slash == std::string::npos ? source
                                                                         : source.substr(slash + 1));
        QString suffix;
        DataModule::SplitFileName(QString(base), base, suffix);
        caseName = base.toStdString();
    }
    const size_t slash = std::string(argv[2]).find_last_of('/');
    const std::string configName =
        slash == std::string::npos ? std::string(argv[2]) : std::string(argv[2]).substr(slash + 1);
    if (paired)
        return Paired(pairing, image, config, configName, folder, caseName);
    GraphSeg driver;
    driver.SigGetResultPath.connect([&](std::string& path) { path = folder; });
    driver.ChooseConfiguration(&config, configName);
    EngineRun run;
    double total = 0.0;
    run.afterStage = [&](const EngineStage& stage) {
        total += stage.seconds;
        std::printf("%-12s %8.3f s", stage.name.c_str(), stage.seconds);
        if (stage.nodes > 0)
            std::printf("  nodes %u arcs %u", stage.nodes, stage.arcs);
        std::printf("  resident %.0f MiB\n", ResidentMiB());
        std::fflush(stdout);
    };
    const int status = run.Run(driver, image, caseName);
    std::printf("total %.3f s, peak resident %.0f MiB\n", total, PeakMiB());
    if (status != 0)
    {
        std::printf("segmentation failed at %s\n", run.stages.back().name.c_str());
        return 1;
    }
    if (argc > 3 && !paired)
        std::printf("wrote %s and %s\n", driver.PreSurfacesPath().c_str(),
                    driver.FinalSurfacesPath().c_str());

    // The fovea of band 2 (the costs of band 3 reset it), from its costs alone.
    LOCTLayerSegVOQ& engine = driver.Engine();
    engine.FinalCreateBandCosts(LSEGMENTATION_BAND2);
    const OCTLib::I3DPoint fovea = engine.foveaPoint;

    std::printf("fovea of band 2 at column (%d, %d)", fovea.x, fovea.z);
    if (retina)
        std::printf(", true pit centre (%.1f, %.1f), column (%d, %d)", retina->foveaCentre.x,
                    retina->foveaCentre.z, retina->fovea.x, retina->fovea.z);
    std::printf("\n");
    if (retina)
    {
        const OCTLib::I3DPoint size = volume->size;
        const double um = volume->voxelSize.y * 1000.0;
        const size_t columns = size_t(size.x) * size.z;
        for (int s = 0; s < SyntheticRetina::surfaceCount; ++s)
        {
            double sum = 0.0;
            size_t within = 0;
            for (int z = 0; z < size.z; ++z)
                for (int x = 0; x < size.x; ++x)
                {
                    const int error = std::abs(engine.DepthAt(engine.origSmoothSurfaces, s, x, z) -
                                               retina->Depth(s, x, z));
                    sum += error;
                    within += error <= 2;
                }
            std::printf("surface %2d: mean error %.2f rows (%.1f um), %.1f%% within 2 rows\n", s,
                        sum / columns, sum / columns * um, 100.0 * within / columns);
        }
    }

    return 0;
}
