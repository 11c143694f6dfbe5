// Headless automatic segmentation: reads a volume (any file IOCT::Open reads,
// or "synthetic:small|compact|spectralis|cirrus[:seed]"), runs the pre and
// the final step through the driver with a configuration, leaving each step
// as the panel does (its surfaces file written by the step's own save), and
// prints per stage the elapsed time, the graphs' node and arc counts and the
// resident memory; for a synthetic volume also the error of every surface
// against its truth.
// Usage: segment_bench <volume> <configuration.json> [result folder]
// The result folder receives <case>_Surfaces_Retina-VOQ-Pre.xml and
// ..._Final.xml (case: the file's name by the study store's rule, or
// "synthetic");
// without one a temporary folder is used and removed.

#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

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

    const testsupport::TempDir scratch;
    const std::string folder = argc > 3 ? std::string(argv[3]) : scratch.Folder();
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
    GraphSeg driver;
    driver.SigGetResultPath.connect([&](std::string& path) { path = folder; });
    const size_t slash = std::string(argv[2]).find_last_of('/');
    driver.ChooseConfiguration(&config, slash == std::string::npos
                                            ? std::string(argv[2])
                                            : std::string(argv[2]).substr(slash + 1));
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
    if (argc > 3)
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
