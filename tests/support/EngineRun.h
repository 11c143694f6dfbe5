#ifndef TESTS_SUPPORT_ENGINERUN_H
#define TESTS_SUPPORT_ENGINERUN_H

// The automatic pre and final segmentation in the driver's order, for tests
// and benchmarks, with per-stage timing and graph sizes. Header only: the
// user links layerseg.
//
//   EngineRun run;
//   int status = run.Run(engine, config, size, voxels, voxelSize);

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "graphsearch/graph_optimizer.h"
#include "layerseg/LConfiguration.h"
#include "layerseg/LOCTLayerSegVOQ.h"

struct EngineStage
{
    std::string name;
    double seconds = 0.0;
    unsigned nodes = 0; // graph size after a search
    unsigned arcs = 0;
};

struct EngineRun
{
    std::vector<EngineStage> stages;
    // Called after every stage (for example to sample the resident memory).
    std::function<void(const EngineStage&)> afterStage;
    int smoothingOption = 3;

    // 0, or the status of the first stage that failed (its name is the last stage).
    int Run(LOCTLayerSegVOQ& e, LConfiguration& config, OCTLib::I3DPoint size,
            unsigned short* voxels, OCTLib::I3DPointf voxelSize)
    {
        stages.clear();
        e.ChooseConfiguration(&config);
        e.SetExeConfiguration("Configuration-Default.json");
        int status = 0;
        auto stage = [&](const char* name, const std::function<int()>& work,
                         LQUORBISGraph* graph = nullptr) {
            if (status != 0)
                return;
            EngineStage s;
            s.name = name;
            const auto start = std::chrono::steady_clock::now();
            status = work();
            s.seconds =
                std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
            if (graph != nullptr && graph->optimizer != nullptr && graph->optimizer->solver)
            {
                s.nodes = graph->optimizer->solver->get_node_num();
                s.arcs = graph->optimizer->solver->get_edge_num();
            }
            stages.push_back(s);
            if (afterStage)
                afterStage(stages.back());
        };
        auto done = [](const std::function<void()>& f) {
            return [f]() {
                f();
                return 0;
            };
        };
        stage("CreateOrigOCT", done([&] {
                  e.CreateOrigOCT(size, voxels, IMANUFACTURER_NA, voxelSize, 2, ILATERALITY_NA,
                                  ISCANCENTERTYPE_NA);
              }));
        stage("PreFillZeroRegions", done([&] { e.PreFillZeroRegions(); }));
        stage("PreNormalizeOrigOCT", done([&] { e.PreNormalizeOrigOCT(); }));
        stage("PreCreateDownOCT", done([&] { e.PreCreateDownOCT(); }));
        stage("PreCreateDownCosts", done([&] { e.PreCreateDownCosts(); }));
        stage("PreSegmentSurfacesInDownOCT", [&] { return e.PreSegmentSurfacesInDownOCT(); },
              e.preGraph);
        stage("PreTransformSurfacesInDownOCTToOrigOCT",
              done([&] { e.PreTransformSurfacesInDownOCTToOrigOCT(); }));
        stage("PreSmoothSurfacesInOrigOCT", done([&] { e.PreSmoothSurfacesInOrigOCT(smoothingOption); }));
        // Accepting the pre step: the smoothed surfaces become the results
        // and the pre graph is freed.
        stage("PreCopyOrigSmoothSurfacesToOrigSurfaces", done([&] {
                  e.PreCopyOrigSmoothSurfacesToOrigSurfaces();
                  e.PreDeleteGraph();
              }));
        stage("FinalCreateFlatOCT", [&] { return e.FinalCreateFlatOCT(); });
        stage("FinalCreateBandOCT(2)", [&] { return e.FinalCreateBandOCT(LSEGMENTATION_BAND2); });
        stage("FinalCreateBandCosts(2)", done([&] { e.FinalCreateBandCosts(LSEGMENTATION_BAND2); }));
        stage("FinalCreateBandOCT(3)", [&] { return e.FinalCreateBandOCT(LSEGMENTATION_BAND3); });
        stage("FinalCreateBandCosts(3)", done([&] { e.FinalCreateBandCosts(LSEGMENTATION_BAND3); }));
        stage("FinalSegmentSurfacesInBandOCT(2)",
              [&] { return e.FinalSegmentSurfacesInBandOCT(LSEGMENTATION_BAND2); }, e.finalGraphs[0]);
        stage("FinalTransformSurfacesInBandOCTToOrigOCT(2)",
              done([&] { e.FinalTransformSurfacesInBandOCTToOrigOCT(LSEGMENTATION_BAND2); }));
        stage("FinalSegmentSurfacesInBandOCT(3)",
              [&] { return e.FinalSegmentSurfacesInBandOCT(LSEGMENTATION_BAND3); }, e.finalGraphs[1]);
        stage("FinalTransformSurfacesInBandOCTToOrigOCT(3)",
              done([&] { e.FinalTransformSurfacesInBandOCTToOrigOCT(LSEGMENTATION_BAND3); }));
        stage("FinalSmoothSurfacesInOrigOCT", done([&] {
                  e.FinalSmoothSurfacesInOrigOCT(LSEGMENTATION_BAND2, smoothingOption);
                  e.FinalSmoothSurfacesInOrigOCT(LSEGMENTATION_BAND3, smoothingOption);
              }));
        return status;
    }
};

#endif
