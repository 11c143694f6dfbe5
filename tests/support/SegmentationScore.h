#ifndef TESTS_SUPPORT_SEGMENTATIONSCORE_H
#define TESTS_SUPPORT_SEGMENTATIONSCORE_H

// The whole automatic segmentation of a volume, stage by stage with its
// times, and the scores of its surfaces against a truth (a synthetic
// retina's depths or an instrument's lines). Header only: the user links
// layerseg.
//
//   AutomaticSegmentation run;
//   if (run.Run(engine, config, volume) == 0)
//       SurfaceScore ilm = ScoreSurface(engine, 0, [&](int x, int z) { return truth(x, z); });

#include <algorithm>
#include <chrono>
#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "graphsearch/graph_optimizer.h"
#include "layerseg/LConfiguration.h"
#include "layerseg/LOCTLayerSegVOQ.h"
#include "octlib/IOCT.h"
#include "octlib/VolumeGeometry.h"
#include "tests/support/InstrumentLines.h"

struct SegmentationStage
{
    std::string name;
    double seconds = 0.0;
    unsigned nodes = 0; // graph size after a search
};

struct AutomaticSegmentation
{
    std::vector<SegmentationStage> stages;
    OCTLib::I3DPoint fovea{-1, -1, -1}; // found by the costs of band 2
    int smoothingOption = 3;

    double Seconds(const std::string& prefix) const
    {
        double sum = 0.0;
        for (const SegmentationStage& s : stages)
            if (s.name.rfind(prefix, 0) == 0)
                sum += s.seconds;
        return sum;
    }

    // 0, or -1 when a stage failed (its name is the last stage's).
    int Run(LOCTLayerSegVOQ& e, LConfiguration& config, const OCTLib::IOCT& volume)
    {
        stages.clear();
        fovea = OCTLib::I3DPoint{-1, -1, -1};
        if (volume.Buffer() == nullptr)
            return -1;
        std::vector<unsigned short> voxels(volume.Buffer(),
                                           volume.Buffer() + OCTLib::VoxelCount(volume.size));
        e.ChooseConfiguration(&config);
        int status = 0;
        auto stage = [&](const char* name, const std::function<int()>& work,
                         LQUORBISGraph* graph = nullptr) {
            if (status != 0)
                return;
            SegmentationStage s;
            s.name = name;
            const auto start = std::chrono::steady_clock::now();
            status = work();
            s.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
            if (graph != nullptr && graph->optimizer != nullptr && graph->optimizer->solver)
                s.nodes = graph->optimizer->solver->get_node_num();
            stages.push_back(s);
        };
        auto done = [](const std::function<void()>& f) {
            return [f]() {
                f();
                return 0;
            };
        };
        stage("pre: volume", done([&] {
                  e.CreateOrigOCT(volume.size, voxels.data(), IMANUFACTURER_NA, volume.voxelSize, 2,
                                  ILATERALITY_NA, ISCANCENTERTYPE_NA);
                  e.PreFillZeroRegions();
                  e.PreNormalizeOrigOCT();
                  e.PreCreateDownOCT();
              }));
        stage("pre: costs", done([&] { e.PreCreateDownCosts(); }));
        stage("pre: search", [&] { return e.PreSegmentSurfacesInDownOCT(); }, e.preGraph);
        stage("pre: map and smooth", done([&] {
                  e.PreTransformSurfacesInDownOCTToOrigOCT();
                  e.PreSmoothSurfacesInOrigOCT(smoothingOption);
                  e.PreCopyOrigSmoothSurfacesToOrigSurfaces();
                  e.PreDeleteGraph();
              }));
        stage("final: flatten and bands", [&] {
            if (e.FinalCreateFlatOCT() != 0 || e.FinalCreateBandOCT(LSEGMENTATION_BAND2) != 0)
                return -1;
            return 0;
        });
        stage("final: costs 2", done([&] {
                  e.FinalCreateBandCosts(LSEGMENTATION_BAND2);
                  fovea = e.foveaPoint;
              }));
        stage("final: band 3", [&] { return e.FinalCreateBandOCT(LSEGMENTATION_BAND3); });
        stage("final: costs 3", done([&] { e.FinalCreateBandCosts(LSEGMENTATION_BAND3); }));
        stage("final: search 2", [&] { return e.FinalSegmentSurfacesInBandOCT(LSEGMENTATION_BAND2); },
              e.finalGraphs[0]);
        stage("final: search 3", [&] { return e.FinalSegmentSurfacesInBandOCT(LSEGMENTATION_BAND3); },
              e.finalGraphs[1]);
        stage("final: map and smooth", done([&] {
                  e.FinalTransformSurfacesInBandOCTToOrigOCT(LSEGMENTATION_BAND2);
                  e.FinalTransformSurfacesInBandOCTToOrigOCT(LSEGMENTATION_BAND3);
                  e.FinalSmoothSurfacesInOrigOCT(LSEGMENTATION_BAND2, smoothingOption);
                  e.FinalSmoothSurfacesInOrigOCT(LSEGMENTATION_BAND3, smoothingOption);
              }));
        return status == 0 ? 0 : -1;
    }
};

struct SurfaceScore
{
    double meanError = 0.0;   // rows
    double meanSigned = 0.0;  // rows, found minus truth
    double within2 = 0.0;     // share of the columns within 2 rows
    long columns = 0;         // columns scored
};

// Score of displayed surface s of the engine against truth(x, z) in rows, on
// the columns where the truth is a number and keep(x, z) holds.
inline SurfaceScore ScoreSurface(LOCTLayerSegVOQ& e, int s, const std::function<float(int, int)>& truth,
                                 const std::function<bool(int, int)>& keep = nullptr)
{
    SurfaceScore score;
    double sum = 0.0, signedSum = 0.0;
    long within = 0;
    for (int z = 0; z < e.origSize.z; ++z)
        for (int x = 0; x < e.origSize.x; ++x)
        {
            const float t = truth(x, z);
            if (std::isnan(t) || (keep && !keep(x, z)))
                continue;
            const double d = double(e.DepthAt(e.origSmoothSurfaces, s, x, z)) - double(t);
            sum += std::fabs(d);
            signedSum += d;
            within += std::fabs(d) <= 2.0;
            ++score.columns;
        }
    if (score.columns > 0)
    {
        score.meanError = sum / double(score.columns);
        score.meanSigned = signedSum / double(score.columns);
        score.within2 = double(within) / double(score.columns);
    }
    return score;
}

// Columns where an instrument's line is scored: the line lies inside the
// image with some room, and the image shows the retina there: the rows just
// below the instrument's ILM are clearly brighter than the vitreous above it
// (a line drawn on a clipped or folded image fails this).
inline bool InstrumentLineScored(LOCTLayerSegVOQ& e, const InstrumentLines& lines, int line, int x, int z)
{
    const int Y = lines.sizeY;
    const float depth = lines.Depth(line, x, z), ilm = lines.Depth(InstrumentLines::ilm, x, z);
    if (std::isnan(depth) || std::isnan(ilm) || depth < 4.0f || depth > float(Y - 5) || ilm < 12.0f)
        return false;
    const unsigned short* samples = e.origOCT->Buffer();
    if (samples == nullptr || e.origSize.x != lines.sizeX || e.origSize.y != Y || e.origSize.z != lines.sizeZ)
        return false;
    auto mean = [&](int from, int to) {
        double sum = 0.0;
        for (int y = from; y <= to; ++y)
            sum += samples[(size_t(z) * Y + size_t(std::clamp(y, 0, Y - 1))) * e.origSize.x + x];
        return sum / double(to - from + 1);
    };
    const int i = int(ilm);
    return mean(i + 1, i + 8) >= 1.5 * mean(i - 10, i - 3);
}

#endif
