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
#include <cstddef>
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

// The scan in the engine as the driver gives it to the pre step: its zero
// regions filled and its samples normalised (the engine copies them).
inline void LoadScan(LOCTLayerSegVOQ& e, const OCTLib::IOCT& volume)
{
    e.CreateOrigOCT(volume.size, const_cast<unsigned short*>(volume.Buffer()), IMANUFACTURER_NA,
                    volume.voxelSize, 2, ILATERALITY_NA, ISCANCENTERTYPE_NA);
    e.PreFillZeroRegions();
    e.PreNormalizeOrigOCT();
}

struct AutomaticSegmentation
{
    std::vector<SegmentationStage> stages;
    OCTLib::I3DPoint fovea{-1, -1, -1}; // found by the costs of band 2
    int smoothingOption = 3;
    bool preOnly = false; // stop after the pre-segmentation (its surfaces are displayed)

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
                  LoadScan(e, volume);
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
        if (preOnly)
            return status == 0 ? 0 : -1;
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

// Where a surface goes wrong: around the fovea, elsewhere, in the outer
// B-scans, between even and odd B-scans, and in its worst B-scan.
struct RegionScore
{
    SurfaceScore fovea;         // columns within foveaRadius mm of the foveal centre
    SurfaceScore rest;          // all other columns
    SurfaceScore outer;         // the first and last 10% of the B-scans
    double evenMinusOdd = 0.0;  // signed mean of even B-scans minus that of odd ones, rows
    double worstBScan = 0.0;    // largest mean error of one B-scan, rows
    int worstBScanIndex = -1;
};

// Scores of displayed surface s against truth(x, z) by region; the foveal
// centre (cx, cz) is in columns, its radius in mm.
inline RegionScore ScoreRegions(LOCTLayerSegVOQ& e, int s, const std::function<float(int, int)>& truth,
                                float cx, float cz, double foveaRadius = 0.5)
{
    RegionScore r;
    const int Z = e.origSize.z;
    const double vx = e.origVoxelSize.x, vz = e.origVoxelSize.z;
    const int outerCount = std::max(1, int(std::ceil(0.1 * Z)));
    auto nearFovea = [&](int x, int z) {
        const double dx = (x - cx) * vx, dz = Z > 1 ? (z - cz) * vz : 0.0;
        return dx * dx + dz * dz <= foveaRadius * foveaRadius;
    };
    r.fovea = ScoreSurface(e, s, truth, nearFovea);
    r.rest = ScoreSurface(e, s, truth, [&](int x, int z) { return !nearFovea(x, z); });
    r.outer = ScoreSurface(e, s, truth,
                           [&](int, int z) { return z < outerCount || z >= Z - outerCount; });
    double signedSum[2] = {0.0, 0.0};
    long count[2] = {0, 0};
    for (int z = 0; z < Z; ++z)
    {
        const SurfaceScore b = ScoreSurface(e, s, truth, [z](int, int zz) { return zz == z; });
        if (b.columns == 0)
            continue;
        signedSum[z % 2] += b.meanSigned * double(b.columns);
        count[z % 2] += b.columns;
        if (b.meanError > r.worstBScan)
        {
            r.worstBScan = b.meanError;
            r.worstBScanIndex = z;
        }
    }
    if (count[0] > 0 && count[1] > 0)
        r.evenMinusOdd = signedSum[0] / double(count[0]) - signedSum[1] / double(count[1]);
    return r;
}

// Columns where an instrument's lines are scored, decided once per scan:
//   - the line lies inside the image with some room;
//   - the instrument's ILM borders the vitreous: the rows just below it are
//     clearly brighter than those above, and the 80 rows above it (over five
//     columns) are no brighter than twice the B-scan's vitreous (the lower
//     quartile of that mean over its columns). Where the retina folds back at the top border,
//     or a second image of the retina lies over it, there is tissue above
//     the line and the line is not drawn on the retina that reaches the
//     vitreous;
//   - the instrument's ILM to Bruch's membrane is at most 1.5 times the
//     B-scan's median thickness: a pair of lines further apart follows the
//     folded image.
class InstrumentScoredColumns
{
public:
    InstrumentScoredColumns(LOCTLayerSegVOQ& e, const InstrumentLines& lines) : lines_(lines)
    {
        const int X = lines.sizeX, Y = lines.sizeY, Z = lines.sizeZ;
        const unsigned short* samples = e.origOCT != nullptr ? e.origOCT->Buffer() : nullptr;
        if (samples == nullptr || e.origSize.x != X || e.origSize.y != Y || e.origSize.z != Z)
            return;
        retina_.assign(size_t(X) * Z, false);
        for (int z = 0; z < Z; ++z)
        {
            auto mean = [&](int x, int from, int to) {
                double sum = 0.0;
                for (int y = from; y <= to; ++y)
                    sum += samples[(size_t(z) * Y + size_t(std::clamp(y, 0, Y - 1))) * X + x];
                return sum / double(to - from + 1);
            };
            std::vector<double> above(size_t(X), -1.0), thickness;
            std::vector<double> vitreous;
            for (int x = 0; x < X; ++x)
            {
                const float ilm = lines.Depth(InstrumentLines::ilm, x, z);
                const float bm = lines.Depth(InstrumentLines::bruchsMembrane, x, z);
                if (std::isnan(ilm) || ilm < 12.0f)
                    continue;
                // Five columns wide, for a steady mean over the speckle.
                const int i = int(ilm);
                double sum = 0.0;
                for (int dx = -2; dx <= 2; ++dx)
                    sum += mean(std::clamp(x + dx, 0, X - 1), std::max(0, i - 80), i - 3);
                above[x] = sum / 5.0;
                vitreous.push_back(above[x]);
                if (!std::isnan(bm) && bm > ilm)
                    thickness.push_back(double(bm - ilm));
            }
            if (vitreous.empty())
                continue;
            auto quantile = [](std::vector<double> v, double q) {
                auto k = v.begin() + std::ptrdiff_t(q * double(v.size() - 1));
                std::nth_element(v.begin(), k, v.end());
                return *k;
            };
            const double floor = quantile(vitreous, 0.25);
            const double median = thickness.empty() ? 0.0 : quantile(thickness, 0.5);
            for (int x = 0; x < X; ++x)
            {
                if (above[x] < 0.0)
                    continue;
                const int i = int(lines.Depth(InstrumentLines::ilm, x, z));
                const float bm = lines.Depth(InstrumentLines::bruchsMembrane, x, z);
                const bool edge = mean(x, i + 1, i + 8) >= 1.5 * mean(x, i - 10, i - 3);
                const bool clear = above[x] <= 2.0 * floor;
                const bool thin = std::isnan(bm) || double(bm) - i <= 1.5 * median;
                retina_[size_t(z) * X + x] = edge && clear && thin;
            }
        }
    }

    bool operator()(int line, int x, int z) const
    {
        const float depth = lines_.Depth(line, x, z);
        if (retina_.empty() || std::isnan(depth) || depth < 4.0f || depth > float(lines_.sizeY - 5))
            return false;
        return retina_[size_t(z) * lines_.sizeX + x];
    }

private:
    const InstrumentLines& lines_;
    std::vector<bool> retina_;
};

#endif
