// Headless automatic segmentation: reads a volume (any file IOCT::Open reads,
// or "synthetic:small|compact|spectralis|cirrus[:seed]"), runs the whole pre and final
// segmentation with a configuration and prints per stage the elapsed time,
// the graph's node and arc counts and the resident memory; for a synthetic
// volume also the error of every surface against its truth.
// Usage: segment_bench <volume> <configuration.json> [out_Surfaces.xml]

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

#include "layerseg/LConfiguration.h"
#include "layerseg/LOCTLayerSegVOQ.h"
#include "octlib/IOCT.h"
#include "octlib/ISurfaces.h"
#include "octlib/VolumeGeometry.h"
#include "tests/support/EngineRun.h"
#include "tests/support/SyntheticRetina.h"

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
                             "<configuration.json> [out_Surfaces.xml]\n");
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
    std::vector<unsigned short> voxels(volume->Buffer(),
                                       volume->Buffer() + OCTLib::VoxelCount(volume->size));
    if (retina)
        retina->oct.image = nullptr; // the engine keeps its own copy

    LOCTLayerSegVOQ engine;
    EngineRun run;
    double total = 0.0;
    OCTLib::I3DPoint fovea{-1, -1, -1};
    run.afterStage = [&](const EngineStage& stage) {
        total += stage.seconds;
        if (stage.name == "FinalCreateBandCosts(2)")
            fovea = engine.foveaPoint;
        std::printf("%-46s %8.3f s", stage.name.c_str(), stage.seconds);
        if (stage.nodes > 0)
            std::printf("  nodes %u arcs %u", stage.nodes, stage.arcs);
        std::printf("  resident %.0f MiB\n", ResidentMiB());
        std::fflush(stdout);
    };
    const int status = run.Run(engine, config, volume->size, voxels.data(), volume->voxelSize);
    std::printf("total %.3f s, peak resident %.0f MiB\n", total, PeakMiB());
    if (status != 0)
    {
        std::printf("segmentation failed at %s\n", run.stages.back().name.c_str());
        return 1;
    }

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

    if (argc > 3)
    {
        // The twelve final surfaces with the engine's header.
        OCTLib::ISurfaces set;
        std::vector<OCTLib::I3DPoint> points(engine.origSmoothSurfaces->points,
                                             engine.origSmoothSurfaces->points +
                                                 size_t(12) * volume->size.x * volume->size.z);
        set.Create(volume->size.x, volume->size.z, 12, points.data(), nullptr, engine.labels,
                   engine.names, engine.instances, engine.version, engine.executableName,
                   engine.executableVersion, engine.executableDate, engine.configuration,
                   engine.authors, engine.institute, engine.comment, engine.modificationDate,
                   engine.modificationTime, engine.modifier, engine.approval, engine.manufacturer,
                   engine.origSize, engine.origVoxelSize, engine.laterality, engine.centerType);
        if (set.SaveXML(argv[3]) != 0)
        {
            std::fprintf(stderr, "segment_bench: %s not written\n", argv[3]);
            return 1;
        }
        std::printf("wrote %s\n", argv[3]);
    }
    return 0;
}
