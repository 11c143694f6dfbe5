#ifndef TESTS_SUPPORT_ENGINERUN_H
#define TESTS_SUPPORT_ENGINERUN_H

// Timing around the driver for tests and benchmarks: the automatic pre and
// final segmentation of a study image through GraphSeg, which alone knows
// the engine's order. Header only: the user links workflow.
//
//   GraphSeg driver;
//   driver.SigGetResultPath.connect([&](std::string& f) { f = folder; });
//   driver.ChooseConfiguration(&config, "Configuration-Default.json");
//   EngineRun run;
//   int status = run.Run(driver, StudyImageOf(volume), "case");

#include <algorithm>
#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "graphsearch/graph_optimizer.h"
#include "octlib/IOCT.h"
#include "octlib/VolumeGeometry.h"
#include "workflow/GraphSeg.h"

// A study image (x, y, z, t) holding the volume as time point 0, with the
// spacing that the study store gives it.
inline GraphSeg::ImageType::Pointer StudyImageOf(const OCTLib::IOCT& volume, int timePoints = 1)
{
    using Image = GraphSeg::ImageType;
    Image::Pointer image = Image::New();
    Image::SizeType extent;
    extent[0] = std::max(volume.size.x, 0);
    extent[1] = std::max(volume.size.y, 0);
    extent[2] = std::max(volume.size.z, 0);
    extent[3] = timePoints;
    image->SetRegions(Image::RegionType(extent));
    // As the study store makes it: 1.0 on a single-sample axis of voxel size 0.
    const auto volumeSpacing = OCTLib::ImageSpacing(volume.size, volume.voxelSize);
    Image::SpacingType spacing;
    for (unsigned i = 0; i < 3; ++i)
        spacing[i] = volumeSpacing[i];
    spacing[3] = 1.0;
    image->SetSpacing(spacing);
    image->Allocate(true);
    if (volume.Buffer() != nullptr)
        std::copy_n(volume.Buffer(), OCTLib::VoxelCount(volume.size), image->GetBufferPointer());
    return image;
}

struct EngineStage
{
    std::string name; // "pre", "final", "save pre", "save final"
    double seconds = 0.0;
    unsigned nodes = 0; // graph sizes after the step's search
    unsigned arcs = 0;
};

struct EngineRun
{
    std::vector<EngineStage> stages;
    // Called after every stage (for example to sample the resident memory).
    std::function<void(const EngineStage&)> afterStage;
    // Leaving each step writes its surfaces file, as the panel's Next does.
    bool save = true;

    // 0, or -1 when a step failed or was not saved (its name is the last stage).
    int Run(GraphSeg& driver, GraphSeg::ImageType::Pointer image, const std::string& caseName)
    {
        stages.clear();
        auto stage = [&](const char* name, const std::function<bool()>& work) {
            EngineStage s;
            s.name = name;
            const auto start = std::chrono::steady_clock::now();
            const bool ok = work();
            s.seconds =
                std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
            const LOCTLayerSegVOQ& e = driver.Engine();
            for (LQUORBISGraph* graph : {e.preGraph, e.finalGraphs[0], e.finalGraphs[1]})
                if (graph->optimizer != nullptr && graph->optimizer->solver)
                {
                    s.nodes += graph->optimizer->solver->get_node_num();
                    s.arcs += graph->optimizer->solver->get_edge_num();
                }
            stages.push_back(s);
            if (afterStage)
                afterStage(stages.back());
            return ok;
        };
        auto run = [&](bool pre) {
            bool done = false;
            driver.GraphSegOCT(image, caseName, pre, done);
            return done;
        };
        auto saveStep = [&] {
            bool saved = false;
            driver.SaveSegResult(saved);
            return saved;
        };
        if (!stage("pre", [&] { return run(true); }))
            return -1;
        if (save && !stage("save pre", saveStep))
            return -1;
        if (!stage("final", [&] { return run(false); }))
            return -1;
        if (save && !stage("save final", saveStep))
            return -1;
        return 0;
    }
};

#endif
