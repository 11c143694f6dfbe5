// Accuracy of the automatic segmentation: runs it on synthetic retinas of
// several seeds and on real instrument scans, and prints per surface the mean
// error and the share of columns within 2 rows, the fovea's error and the
// time of every stage.
//
// Usage:
//   accuracy_bench synthetic <preset> <first seed> <last seed> [configuration.json]
//       preset: small, compact, spectralis, cirrus or realistic-<one of them>
//       (realistic-pit-, realistic-grainy-: the variants of SyntheticRetina.h)
//   accuracy_bench real <file.vol>... [configuration.json]
//       against the instrument's lines: ILM, Bruch's membrane (OB_RPE) and the
//       nerve fibre boundary (RNFL-GCL), on the columns where the line lies
//       on the retina; ACCURACY_BLOCKS=1 adds the signed error per 64 columns,
//       ACCURACY_COLUMNS=<step> the lines, surfaces and scoring per column,
//       ACCURACY_PRE=1 scores the pre-segmentation's surfaces instead,
//       ACCURACY_COSTS=1 prints OB_RPE's band costs along its scored columns,
//       ACCURACY_ONL=1 the outer nuclear layer's thickness per 16 columns (or per <n>;
//       ACCURACY_LAYER=<upper>,<lower> another layer's),
//       ACCURACY_BAND2_COLUMN=<x> band 2's samples and costs along column x,
//       ACCURACY_EDGES=1 where Bruch's membrane lies against the image's edge;
//   for synthetic retinas ACCURACY_BSCANS=<surface> prints that surface's
//   signed mean error per B-scan, ACCURACY_PROFILE=<surface> its found and
//   true depth per column of the pit's central B-scan (or ACCURACY_PROFILE_BSCAN),
//   ACCURACY_MAP=<surface> where it misses by more than 2 rows, per B-scan and
//   column (every ACCURACY_MAP_STEP-th), ACCURACY_BAND2_COLUMN=<x> band 2's
//   samples and costs along column x of that B-scan;
//   ACCURACY_EDGE_COLUMNS=<n> its mean error over the first and the last n
//   columns of every B-scan (the image's edges);
//   ACCURACY_NOISE=<factor> scales the speckle and background, ACCURACY_GCL_IPL=<share>
//   keeps that share of the GCL-IPL contrast
//   accuracy_bench graded [folder] [configuration.json]
//       against a grader's boundaries on real macular B-scans (graded.cpp)
//   accuracy_bench profile <file.vol> [column step]
//       normalised intensities along the instrument's lines, for modelling
//   accuracy_bench picture <file.vol|synthetic:...> <out.ppm> [B-scan] [configuration.json]
//       the B-scan with the found surfaces in colour and the reference
//       (instrument's lines or the synthetic truth) in white;
//       ACCURACY_SURFACES=0,11 draws only the listed surfaces, ACCURACY_LINE=1
//       only that instrument line, ACCURACY_PRE=1
//       those of the pre-segmentation; ACCURACY_DUMP=<file.txt> writes per
//       A-scan the found depths of the twelve surfaces, the reference depths
//       and the mean intensity between IS/OSJ and OB_RPE (low under a vessel
//       shadow)

#include <sys/resource.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "bench/accuracy/graded.h"
#include "layerseg/LConfiguration.h"
#include "layerseg/LOCTLayerSegVOQ.h"
#include "octlib/IOCT.h"
#include "tests/support/InstrumentLines.h"
#include "tests/support/ManualGrading.h"
#include "tests/support/SegmentationScore.h"
#include "tests/support/SyntheticRetina.h"

namespace
{

const char* const kSurfaceNames[12] = {"ILM",   "RNFL-GCL", "GCL-IPL", "IPL-INL", "INL-OPL", "OPL-HFL",
                                       "BMEIS", "IS/OSJ",   "IB_OPR",  "OB_OPR",  "IB_RPE",  "OB_RPE"};

double PeakMiB()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return double(usage.ru_maxrss) / 1024.0;
}

// The retina again with ACCURACY_NOISE's speckle factor and
// ACCURACY_GCL_IPL's share of the GCL-IPL contrast, when set.
std::unique_ptr<SyntheticRetina> Retuned(std::unique_ptr<SyntheticRetina> retina)
{
    const char* noise = std::getenv("ACCURACY_NOISE");
    const char* contrast = std::getenv("ACCURACY_GCL_IPL");
    if (!retina || (noise == nullptr && contrast == nullptr))
        return retina;
    SyntheticRetinaParams p = retina->params;
    if (noise != nullptr)
        p.noise = float(std::atof(noise));
    if (contrast != nullptr)
        p.gclIplContrast = float(std::atof(contrast));
    return std::make_unique<SyntheticRetina>(p);
}

void PrintStages(const AutomaticSegmentation& run)
{
    double total = 0.0;
    for (const SegmentationStage& s : run.stages)
    {
        std::printf("  %-26s %7.3f s", s.name.c_str(), s.seconds);
        if (s.nodes > 0)
            std::printf("  %u nodes", s.nodes);
        std::printf("\n");
        total += s.seconds;
    }
    std::printf("  total %.3f s, peak resident %.0f MiB\n", total, PeakMiB());
}

// Found and true depth of surface s per column of one B-scan
// (ACCURACY_PROFILE_BSCAN, the pit's centre when absent), to see where a
// surface leaves the truth.
void PrintProfile(const LOCTLayerSegVOQ& engine, const SyntheticRetina& retina, int s)
{
    const char* at = std::getenv("ACCURACY_PROFILE_BSCAN");
    const int z = std::clamp(at ? std::atoi(at) : retina.fovea.z, 0, retina.oct.size.z - 1);
    std::printf("            B-scan %d, x: found true\n", z);
    for (int x = 0; x < retina.oct.size.x; ++x)
        std::printf("             %4d %5d %8.2f\n", x, engine.DepthAt(engine.origSmoothSurfaces, s, x, z),
                    retina.ExactDepth(s, x, z));
}

void PrintBand2Column(const LOCTLayerSegVOQ& e, int x, int z = 0);

// Where surface s misses the truth by more than 2 rows, one character per
// column (every step-th): '-' found above it, '+' below, '.' within; one line
// per B-scan, the pit's centre marked 'o' when within.
void PrintErrorMap(const LOCTLayerSegVOQ& engine, const SyntheticRetina& retina, int s, int step)
{
    step = std::max(1, step);
    std::printf("            more than 2 rows off per column (every %d): - above, + below\n", step);
    for (int z = 0; z < retina.oct.size.z; ++z)
    {
        std::printf("             %3d ", z);
        for (int x = 0; x < retina.oct.size.x; x += step)
        {
            const double error = engine.DepthAt(engine.origSmoothSurfaces, s, x, z) - retina.Depth(s, x, z);
            const bool centre = z == retina.fovea.z && x / step == retina.fovea.x / step;
            std::printf("%c", error < -2.0 ? '-' : error > 2.0 ? '+' : centre ? 'o' : '.');
        }
        std::printf("\n");
    }
}

int Synthetic(const std::string& preset, int first, int last, const char* configPath)
{
    LConfiguration config;
    if (config.OpenJSON(configPath) != 0)
        return 1;
    std::vector<double> sumMean(12, 0.0), worstWithin(12, 1.0), worstMean(12, 0.0);
    // By region, worst over the seeds: mean errors, shares within 2 rows, |even - odd|.
    std::vector<double> foveaMean(12, 0.0), foveaWithin(12, 1.0), restMean(12, 0.0),
        restWithin(12, 1.0), outerMean(12, 0.0), outerWithin(12, 1.0), evenOdd(12, 0.0),
        worstBScan(12, 0.0);
    double worstFovea = 0.0, worstTime = 0.0;
    for (int seed = first; seed <= last; ++seed)
    {
        const std::string spec = "synthetic:" + preset + ":" + std::to_string(seed);
        std::unique_ptr<SyntheticRetina> retina = Retuned(MakeSyntheticRetina(spec));
        if (!retina || retina->oct.Buffer() == nullptr)
        {
            std::fprintf(stderr, "accuracy_bench: unknown preset %s\n", preset.c_str());
            return 2;
        }
        LOCTLayerSegVOQ engine;
        AutomaticSegmentation run;
        std::printf("%s: %d x %d x %d\n", spec.c_str(), retina->oct.size.x, retina->oct.size.y,
                    retina->oct.size.z);
        std::fflush(stdout);
        const int status = run.Run(engine, config, retina->oct);
        PrintStages(run);
        if (status != 0)
        {
            std::printf("  failed at %s\n", run.stages.back().name.c_str());
            return 1;
        }
        worstTime = std::max(worstTime, run.Seconds(""));
        for (int s = 0; s < 12; ++s)
        {
            const SurfaceScore score =
                ScoreSurface(engine, s, [&](int x, int z) { return float(retina->Depth(s, x, z)); });
            std::printf("  %-9s mean %5.2f rows (signed %+6.2f), %5.1f%% within 2 rows\n",
                        kSurfaceNames[s], score.meanError, score.meanSigned, 100.0 * score.within2);
            sumMean[s] += score.meanError;
            worstMean[s] = std::max(worstMean[s], score.meanError);
            worstWithin[s] = std::min(worstWithin[s], score.within2);
            const RegionScore region = ScoreRegions(
                engine, s, [&](int x, int z) { return float(retina->Depth(s, x, z)); },
                retina->foveaCentre.x, retina->foveaCentre.z);
            std::printf("            fovea %5.2f %5.1f%% (signed %+5.2f) | rest %5.2f %5.1f%% | outer "
                        "B-scans %5.2f %5.1f%% | even-odd %+5.2f | worst B-scan %d: %5.2f\n",
                        region.fovea.meanError, 100.0 * region.fovea.within2, region.fovea.meanSigned,
                        region.rest.meanError, 100.0 * region.rest.within2, region.outer.meanError,
                        100.0 * region.outer.within2, region.evenMinusOdd, region.worstBScanIndex,
                        region.worstBScan);
            if (const char* bscans = std::getenv("ACCURACY_BSCANS"); bscans && std::atoi(bscans) == s)
            {
                // Signed mean error of every B-scan, to see shifts of whole B-scans.
                std::printf("            signed per B-scan:");
                for (int z = 0; z < retina->oct.size.z; ++z)
                    std::printf("%s%+.2f", z % 20 ? " " : "\n             ",
                                ScoreSurface(engine, s,
                                             [&](int x, int zz) { return float(retina->Depth(s, x, zz)); },
                                             [z](int, int zz) { return zz == z; })
                                    .meanSigned);
                std::printf("\n");
            }
            if (const char* profile = std::getenv("ACCURACY_PROFILE");
                profile && std::atoi(profile) == s)
                PrintProfile(engine, *retina, s);
            if (const char* map = std::getenv("ACCURACY_MAP"); map && std::atoi(map) == s)
            {
                const char* step = std::getenv("ACCURACY_MAP_STEP");
                PrintErrorMap(engine, *retina, s, step ? std::atoi(step) : 1);
            }
            if (const char* column = std::getenv("ACCURACY_BAND2_COLUMN"); column && s == 0)
            {
                const char* at = std::getenv("ACCURACY_PROFILE_BSCAN");
                PrintBand2Column(engine, std::atoi(column), at ? std::atoi(at) : retina->fovea.z);
            }
            if (const char* edge = std::getenv("ACCURACY_EDGE_COLUMNS"); edge && std::atoi(edge) > 0)
            {
                const int n = std::atoi(edge), X = retina->oct.size.x;
                auto near = [&](bool left) {
                    return ScoreSurface(engine, s, [&](int x, int z) { return float(retina->Depth(s, x, z)); },
                                        [&](int x, int) { return left ? x < n : x >= X - n; });
                };
                const SurfaceScore left = near(true), right = near(false);
                std::printf("            first %d columns %5.2f (signed %+5.2f) | last %5.2f (signed %+5.2f)\n", n,
                            left.meanError, left.meanSigned, right.meanError, right.meanSigned);
            }
            foveaMean[s] = std::max(foveaMean[s], region.fovea.meanError);
            foveaWithin[s] = std::min(foveaWithin[s], region.fovea.within2);
            restMean[s] = std::max(restMean[s], region.rest.meanError);
            restWithin[s] = std::min(restWithin[s], region.rest.within2);
            outerMean[s] = std::max(outerMean[s], region.outer.meanError);
            outerWithin[s] = std::min(outerWithin[s], region.outer.within2);
            evenOdd[s] = std::max(evenOdd[s], std::fabs(region.evenMinusOdd));
            worstBScan[s] = std::max(worstBScan[s], region.worstBScan);
        }
        // The fovea's error: columns off the pit's centre column along the worse axis.
        const int foveaError = run.fovea.x < 0 ? 1 << 30
                                               : std::max(std::abs(run.fovea.x - retina->fovea.x),
                                                          std::abs(run.fovea.z - retina->fovea.z));
        worstFovea = std::max(worstFovea, double(foveaError));
        std::printf("  fovea (%d, %d), pit centre column (%d, %d): %d columns off\n", run.fovea.x,
                    run.fovea.z, retina->fovea.x, retina->fovea.z, foveaError);
        std::fflush(stdout);
    }
    const int n = last - first + 1;
    std::printf("summary %s seeds %d-%d: surface, mean of means, worst mean, worst share within 2\n",
                preset.c_str(), first, last);
    for (int s = 0; s < 12; ++s)
        std::printf("  %-9s %5.2f %5.2f %5.1f%%\n", kSurfaceNames[s], sumMean[s] / n, worstMean[s],
                    100.0 * worstWithin[s]);
    std::printf("by region, worst seed: fovea (0.5 mm) mean, within 2 | rest | first and last 10%% "
                "of B-scans | |even - odd| | worst B-scan mean\n");
    for (int s = 0; s < 12; ++s)
        std::printf("  %-9s %5.2f %5.1f%% | %5.2f %5.1f%% | %5.2f %5.1f%% | %5.3f | %5.2f\n",
                    kSurfaceNames[s], foveaMean[s], 100.0 * foveaWithin[s], restMean[s],
                    100.0 * restWithin[s], outerMean[s], 100.0 * outerWithin[s], evenOdd[s],
                    worstBScan[s]);
    std::printf("  worst fovea error %.0f columns, slowest run %.3f s\n", worstFovea, worstTime);
    return 0;
}

// OB_RPE's (or the ILM's) band costs along the scored columns, per 16 columns: at the found
// surface, at the instrument's Bruch's membrane, and the least within 3 rows
// of that line; whether the search missed a cheaper position or the line lies
// off the cost minimum.
void PrintBandCosts(LOCTLayerSegVOQ& e, const InstrumentLines& lines, const InstrumentScoredColumns& scored)
{
    // ACCURACY_COSTS_SURFACE=0 takes the ILM against the instrument's ILM instead.
    const bool ilm = std::getenv("ACCURACY_COSTS_SURFACE") && std::atoi(std::getenv("ACCURACY_COSTS_SURFACE")) == 0;
    const int s = ilm ? 0 : 11, b = ilm ? 0 : 1;
    const int lineIndex = ilm ? InstrumentLines::ilm : InstrumentLines::bruchsMembrane;
    const LCost* cost = e.bandCosts[s];
    const float* values = cost->Buffer();
    const int X = e.bandSizes[b].x, Y = e.bandSizes[b].y;
    if (values == nullptr || e.origSize.z != 1)
        return;
    const int R = e.DepthAt(e.flatSurfaces, LOCTLayerSegVOQ::referenceSurface, 0, 0);
    auto row = [&](int x, double full) {
        return int(std::lround(full)) - e.DepthAt(e.origSurfaces, LOCTLayerSegVOQ::referenceSurface, x, 0) +
               R - e.bandTops[b];
    };
    auto at = [&](int x, int y) { return y >= 0 && y < Y ? double(values[size_t(y) * X + x]) : -1.0; };
    std::printf("  %s band costs per 16 columns: found | line | least near line\n", kSurfaceNames[s]);
    double allFound = 0.0, allLine = 0.0;
    int inside = 0, outside = 0;
    for (int x0 = 0; x0 < X; x0 += 16)
    {
        double found = 0.0, line = 0.0, least = 0.0;
        int n = 0;
        for (int x = x0; x < std::min(X, x0 + 16); ++x)
        {
            const float bm = lines.Depth(lineIndex, x, 0);
            if (!scored(lineIndex, x, 0))
                continue;
            const int yl = row(x, bm);
            double m = at(x, yl);
            for (int dy = -3; dy <= 3; ++dy)
                if (at(x, yl + dy) >= 0.0)
                    m = std::min(m, at(x, yl + dy));
            found += at(x, row(x, e.DepthAt(e.origSurfaces, s, x, 0)));
            line += at(x, yl);
            // A line row outside the band reads -1; at the cost w it lies beyond a volume-of-interest bound.
            if (at(x, yl) >= 0.0 && at(x, yl) < 1.0)
            {
                allFound += at(x, row(x, e.DepthAt(e.origSurfaces, s, x, 0)));
                allLine += at(x, yl);
                ++inside;
            }
            else
                ++outside;
            least += m;
            ++n;
        }
        if (n > 0)
            std::printf("   %3d: %.3f | %.3f | %.3f\n", x0, found / n, line / n, least / n);
    }
    if (inside > 0)
        std::printf("  mean cost where the line lies inside the band's bounds (%d columns): found %.3f, "
                    "line %.3f; line outside them: %d columns\n",
                    inside, allFound / inside, allLine / inside, outside);
    if (const char* column = std::getenv("ACCURACY_COSTS_COLUMN"))
    {
        const int x = std::clamp(std::atoi(column), 0, X - 1);
        std::printf("  column %d: found row %d, line row %d, band rows and costs:\n", x,
                    row(x, e.DepthAt(e.origSurfaces, s, x, 0)),
                    row(x, lines.Depth(lineIndex, x, 0)));
        for (int y = 0; y < Y; ++y)
            std::printf("   %3d %7.3f\n", y, at(x, y));
    }
}

// Band 2 along one column of a single B-scan: per row the band's sample and
// the costs of surfaces 0 to 5, and the rows where they were found; to see
// why a surface takes one edge rather than another.
void PrintBand2Column(const LOCTLayerSegVOQ& e, int x, int z)
{
    const int X = e.bandSizes[0].x, Y = e.bandSizes[0].y, Z = e.bandSizes[0].z;
    const unsigned short* samples = e.bandOCTs[0]->Buffer();
    if (samples == nullptr || x < 0 || x >= X || z < 0 || z >= Z)
        return;
    std::printf("  band 2, column (%d, %d): found rows", x, z);
    for (int s = 0; s < 6; ++s)
        std::printf(" %d", e.DepthAt(e.bandSurfaces[0], s, x, z));
    std::printf(" (full-resolution row = band row %+d)\n   row sample | costs of surfaces 0-5\n",
                e.DepthAt(e.origSurfaces, 0, x, z) - e.DepthAt(e.bandSurfaces[0], 0, x, z));
    const size_t slice = size_t(X) * Y * z;
    for (int y = 0; y < Y; ++y)
    {
        std::printf("   %3d %6u |", y, samples[slice + size_t(y) * X + x]);
        for (int s = 0; s < 6; ++s)
        {
            const float* c = e.bandCosts[s]->Buffer();
            std::printf(" %6.3f", c ? double(c[slice + size_t(y) * X + x]) : -1.0);
        }
        std::printf("\n");
    }
}

// A layer's thickness on a single B-scan per step columns: the outer nuclear
// layer (OPL-HFL to BMEIS, thickest under the fovea in a healthy eye) or
// ACCURACY_LAYER=<upper>,<lower>.
void PrintLayerThickness(const LOCTLayerSegVOQ& engine, int step)
{
    if (engine.origSize.z != 1)
        return;
    step = std::max(2, step);
    int upper = 5, lower = 6;
    if (const char* layer = std::getenv("ACCURACY_LAYER"))
        std::sscanf(layer, "%d,%d", &upper, &lower);
    upper = std::clamp(upper, 0, 11);
    lower = std::clamp(lower, 0, 11);
    std::printf("  layer of surfaces %d to %d per %d columns (rows):", upper, lower, step);
    const int X = engine.origSize.x;
    for (int x0 = 0; x0 < X; x0 += step)
    {
        double sum = 0.0;
        int n = 0;
        for (int x = x0; x < std::min(X, x0 + step); ++x, ++n)
            sum += engine.DepthAt(engine.origSmoothSurfaces, lower, x, 0) -
                   engine.DepthAt(engine.origSmoothSurfaces, upper, x, 0);
        std::printf("%s%d: %.1f", (x0 / step) % 8 ? "  " : "\n   ", x0, sum / n);
    }
    std::printf("\n");
}

// Where the instrument's Bruch's membrane lies against the image: per scored
// column, the row of steepest bright-to-dark descent within 12 rows of the line
// (intensities averaged over 9 A-scans and 3 rows), and the brightest row
// there. A line drawn on the RPE's lower edge keeps within 2 rows of that edge.
void PrintLineEdges(const LOCTLayerSegVOQ& e, const InstrumentLines& lines, const InstrumentScoredColumns& scored)
{
    const unsigned short* samples = e.origOCT->Buffer();
    const int X = e.origSize.x, Y = e.origSize.y;
    if (samples == nullptr || e.origSize.z != 1)
        return;
    auto mean = [&](int x, int y) {
        double sum = 0.0;
        int n = 0;
        for (int dx = -4; dx <= 4; ++dx)
            for (int dy = -1; dy <= 1; ++dy)
                if (x + dx >= 0 && x + dx < X && y + dy >= 0 && y + dy < Y)
                {
                    sum += samples[size_t(y + dy) * X + x + dx];
                    ++n;
                }
        return n ? sum / n : 0.0;
    };
    const int line = InstrumentLines::bruchsMembrane;
    double sumEdge = 0.0, sumBright = 0.0;
    int n = 0, within2 = 0, above = 0, below = 0;
    for (int x = 0; x < X; ++x)
    {
        if (!scored(line, x, 0))
            continue;
        const double depth = lines.Depth(line, x, 0);
        const int yl = int(std::lround(depth));
        int edge = yl, bright = yl;
        double steepest = 0.0, brightest = -1.0;
        for (int y = std::max(1, yl - 12); y <= std::min(Y - 2, yl + 12); ++y)
        {
            const double descent = mean(x, y - 1) - mean(x, y + 1);
            if (descent > steepest)
                steepest = descent, edge = y;
            if (mean(x, y) > brightest)
                brightest = mean(x, y), bright = y;
        }
        const double off = depth - edge;
        sumEdge += std::fabs(off);
        sumBright += depth - bright;
        within2 += std::fabs(off) <= 2.0;
        above += off < -4.0;
        below += off > 4.0;
        ++n;
    }
    if (n > 0)
        std::printf("  line %d against the steepest bright-to-dark edge near it (%d columns): mean %.2f px, "
                    "%.1f%% within 2 px, %.1f%% more than 4 px above, %.1f%% more than 4 px below; "
                    "%.2f px below the brightest row on average\n",
                    line, n, sumEdge / n, 100.0 * within2 / n, 100.0 * above / n, 100.0 * below / n,
                    sumBright / n);
}

int Real(const std::vector<std::string>& files, const char* configPath)
{
    LConfiguration config;
    if (config.OpenJSON(configPath) != 0)
        return 1;
    for (const std::string& path : files)
    {
        OCTLib::IOCT volume;
        InstrumentLines lines;
        if (volume.Open(path.c_str()) != 0 || lines.Open(path) != 0)
        {
            std::fprintf(stderr, "accuracy_bench: %s not read\n", path.c_str());
            return 1;
        }
        LOCTLayerSegVOQ engine;
        AutomaticSegmentation run;
        run.preOnly = std::getenv("ACCURACY_PRE") != nullptr;
        std::printf("%s: %d x %d x %d\n", path.c_str(), volume.size.x, volume.size.y, volume.size.z);
        const int status = run.Run(engine, config, volume);
        PrintStages(run);
        if (status != 0)
        {
            std::printf("  failed at %s\n", run.stages.back().name.c_str());
            continue;
        }
        const struct
        {
            int surface;
            int line;
        } pairs[] = {{0, InstrumentLines::ilm}, {11, InstrumentLines::bruchsMembrane},
                     {1, InstrumentLines::nerveFibre}};
        const InstrumentScoredColumns scored(engine, lines);
        for (const auto& p : pairs)
        {
            const SurfaceScore score = ScoreSurface(
                engine, p.surface, [&](int x, int z) { return lines.Depth(p.line, x, z); },
                [&](int x, int z) { return scored(p.line, x, z); });
            if (score.columns == 0)
                continue;
            std::printf("  %-9s against line %d: mean %5.2f px (signed %+6.2f), %5.1f%% within 2 px, "
                        "%ld columns\n",
                        kSurfaceNames[p.surface], p.line, score.meanError, score.meanSigned,
                        100.0 * score.within2, score.columns);
            if (std::getenv("ACCURACY_BLOCKS") == nullptr)
                continue;
            // Signed mean error per block of 64 columns, to find where it goes wrong.
            std::printf("   ");
            for (int x0 = 0; x0 < volume.size.x; x0 += 64)
            {
                const SurfaceScore block = ScoreSurface(
                    engine, p.surface, [&](int x, int z) { return lines.Depth(p.line, x, z); },
                    [&](int x, int z) {
                        return x >= x0 && x < x0 + 64 && scored(p.line, x, z);
                    });
                std::printf(" %+6.1f", block.columns ? block.meanSigned : 0.0);
            }
            std::printf("\n");
        }
        std::printf("  fovea of band 2 at column (%d, %d)\n", run.fovea.x, run.fovea.z);
        if (std::getenv("ACCURACY_COSTS") != nullptr && !run.preOnly)
            PrintBandCosts(engine, lines, scored);
        if (const char* onl = std::getenv("ACCURACY_ONL"); onl && !run.preOnly)
            PrintLayerThickness(engine, std::atoi(onl) == 1 ? 16 : std::atoi(onl));
        if (const char* column = std::getenv("ACCURACY_BAND2_COLUMN"); column && !run.preOnly)
            PrintBand2Column(engine, std::atoi(column));
        if (std::getenv("ACCURACY_EDGES") != nullptr)
            PrintLineEdges(engine, lines, scored);
        if (const char* step = std::getenv("ACCURACY_COLUMNS"))
        {
            // Per column: the lines and the found surfaces, and whether ILM and OB_RPE are scored.
            std::printf("  x: line 0, ILM | line 1, OB_RPE | scored\n");
            for (int x = 0; x < volume.size.x; x += std::max(1, std::atoi(step)))
                std::printf("  %3d: %6.1f %6.1f | %6.1f %6.1f | %d %d\n", x, lines.Depth(0, x, 0),
                            double(engine.DepthAt(engine.origSmoothSurfaces, 0, x, 0)), lines.Depth(1, x, 0),
                            double(engine.DepthAt(engine.origSmoothSurfaces, 11, x, 0)),
                            int(scored(0, x, 0)),
                            int(scored(1, x, 0)));
        }
    }
    return 0;
}

int Profile(const std::string& path, int step)
{
    OCTLib::IOCT volume;
    InstrumentLines lines;
    if (volume.Open(path.c_str()) != 0 || lines.Open(path) != 0)
        return 1;
    LOCTLayerSegVOQ e;
    LoadScan(e, volume);
    const unsigned short* samples = e.origOCT->Buffer();
    const int X = volume.size.x, Y = volume.size.y;
    std::printf("%d x %d x %d, voxel %.5f x %.5f x %.5f mm\n", X, Y, volume.size.z, volume.voxelSize.x,
                volume.voxelSize.y, volume.voxelSize.z);
    // Speckle: the mean coefficient of variation in 5 x 3 windows of three regions.
    const char* const regions[3] = {"vitreous", "outer nuclear layer", "RPE band"};
    for (int r = 0; r < 3; ++r)
    {
        double cvSum = 0.0, meanSum = 0.0;
        int n = 0;
        for (int x = 2; x < X - 2; x += 3)
        {
            const float a = lines.Depth(0, x, 0), b = lines.Depth(1, x, 0);
            if (std::isnan(a) || std::isnan(b) || a < 40.0f || b <= a + 40.0f || b > Y - 4)
                continue;
            const int y0 = r == 0 ? int(a) - 25 : int(a + (b - a) * (r == 1 ? 10.5f : 14.5f) / 16.0f);
            double sum = 0.0, squares = 0.0;
            for (int dy = -1; dy <= 1; ++dy)
                for (int dx = -2; dx <= 2; ++dx)
                {
                    const double v = samples[size_t(y0 + dy) * X + x + dx];
                    sum += v;
                    squares += v * v;
                }
            const double m = sum / 15.0, sd = std::sqrt(std::max(0.0, squares / 15.0 - m * m));
            if (m > 0.0)
            {
                cvSum += sd / m;
                meanSum += m;
                ++n;
            }
        }
        if (n > 0)
            std::printf("%s: mean %.0f, speckle CV %.3f over %d windows\n", regions[r], meanSum / n,
                        cvSum / n, n);
    }
    std::printf("columns: x, ILM, BM, NFL rows | vitreous mean | 16 bins ILM to BM | choroid in 8-row steps\n");
    for (int x = 0; x < X; x += std::max(1, step))
    {
        const float a = lines.Depth(0, x, 0), b = lines.Depth(1, x, 0), n = lines.Depth(2, x, 0);
        std::printf("%3d %6.1f %6.1f %6.1f |", x, a, b, n);
        if (std::isnan(a) || std::isnan(b) || b <= a)
        {
            std::printf("\n");
            continue;
        }
        auto at = [&](int y) { return double(samples[size_t(std::clamp(y, 0, Y - 1)) * X + x]); };
        double vitreous = 0.0;
        int count = 0;
        for (int y = std::max(0, int(a) - 40); y < int(a) - 5; ++y, ++count)
            vitreous += at(y);
        std::printf(" %5.0f |", count ? vitreous / count : -1.0);
        for (int k = 0; k < 16; ++k)
        {
            double sum = 0.0;
            int c = 0;
            for (int y = int(a + (b - a) * k / 16); y < int(a + (b - a) * (k + 1) / 16); ++y, ++c)
                sum += at(y);
            std::printf(" %5.0f", c ? sum / c : at(int(a + (b - a) * k / 16)));
        }
        std::printf(" |");
        for (int k = 0; k < 6; ++k)
        {
            double sum = 0.0;
            for (int y = int(b) + 2 + 8 * k; y < int(b) + 10 + 8 * k; ++y)
                sum += at(y);
            std::printf(" %5.0f", sum / 8);
        }
        std::printf("\n");
    }
    return 0;
}

// One line per A-scan of B-scan z: x, the twelve found depths, the reference
// depths (twelve of a synthetic truth or the instrument's lines, nan where
// none) and the mean intensity between IS/OSJ and OB_RPE.
void DumpColumns(const char* path, const LOCTLayerSegVOQ& e, const SyntheticRetina* retina,
                 const InstrumentLines& lines, int z)
{
    FILE* f = std::fopen(path, "w");
    if (f == nullptr || !e.origSmoothSurfaces->isAllocated)
    {
        if (f != nullptr)
            std::fclose(f);
        return;
    }
    const int X = e.origSize.x, Y = e.origSize.y;
    const unsigned short* samples = e.origOCT->Buffer();
    for (int x = 0; x < X; ++x)
    {
        std::fprintf(f, "%d", x);
        for (int s = 0; s < 12; ++s)
            std::fprintf(f, " %d", e.DepthAt(e.origSmoothSurfaces, s, x, z));
        const int references = retina ? 12 : lines.lineCount;
        for (int r = 0; r < references; ++r)
            std::fprintf(f, " %.2f", retina ? double(retina->Depth(r, x, z)) : double(lines.Depth(r, x, z)));
        const int y0 = std::clamp(e.DepthAt(e.origSmoothSurfaces, 7, x, z), 0, Y - 1);
        const int y1 = std::clamp(e.DepthAt(e.origSmoothSurfaces, 11, x, z), y0, Y - 1);
        double sum = 0.0;
        for (int y = y0; y <= y1 && samples != nullptr; ++y)
            sum += samples[(size_t(z) * Y + y) * X + x];
        std::fprintf(f, " %.0f\n", sum / (y1 - y0 + 1));
    }
    // ACCURACY_DUMP_COLUMN=<x>: that column's band costs of every surface, by full-resolution row.
    if (const char* column = std::getenv("ACCURACY_DUMP_COLUMN"); column && e.flatSurfaces->isAllocated)
    {
        const int x = std::clamp(std::atoi(column), 0, X - 1);
        const int shift = e.DepthAt(e.origSurfaces, LOCTLayerSegVOQ::referenceSurface, x, z) -
                          e.DepthAt(e.flatSurfaces, LOCTLayerSegVOQ::referenceSurface, x, z);
        for (int y = 0; y < Y; ++y)
        {
            std::fprintf(f, "cost %d %d", x, y);
            for (int s = 0; s < 12; ++s)
            {
                const int b = s < 6 ? 0 : 1, by = y - shift - e.bandTops[b];
                const float* values = e.bandCosts[s]->Buffer();
                const OCTLib::I3DPoint size = e.bandSizes[b];
                std::fprintf(f, " %.3f", values && by >= 0 && by < size.y
                                             ? double(values[(size_t(z) * size.y + by) * size.x + x])
                                             : -1.0);
            }
            std::fprintf(f, "\n");
        }
    }
    std::fclose(f);
}

int Picture(const std::string& source, const std::string& out, int bscan, const char* configPath)
{
    LConfiguration config;
    if (config.OpenJSON(configPath) != 0)
        return 1;
    std::unique_ptr<SyntheticRetina> retina;
    OCTLib::IOCT file;
    InstrumentLines lines;
    const OCTLib::IOCT* volume = &file;
    if (source.rfind("synthetic:", 0) == 0)
    {
        retina = MakeSyntheticRetina(source);
        if (!retina || retina->oct.Buffer() == nullptr)
            return 2;
        volume = &retina->oct;
    }
    else if (file.Open(source.c_str()) != 0 || lines.Open(source) != 0)
        return 1;
    LOCTLayerSegVOQ engine;
    AutomaticSegmentation run;
    run.preOnly = std::getenv("ACCURACY_PRE") != nullptr;
    if (run.Run(engine, config, *volume) != 0)
        std::printf("failed at %s\n", run.stages.back().name.c_str());
    const int X = volume->size.x, Y = volume->size.y;
    const int z = bscan < 0 ? volume->size.z / 2 : std::min(bscan, volume->size.z - 1);
    std::vector<unsigned char> rgb(size_t(X) * Y * 3);
    const unsigned short* samples = engine.origOCT->Buffer();
    for (int y = 0; y < Y; ++y)
        for (int x = 0; x < X; ++x)
        {
            const unsigned char v = samples ? samples[(size_t(z) * Y + y) * X + x] >> 8 : 0;
            for (int k = 0; k < 3; ++k)
                rgb[(size_t(y) * X + x) * 3 + k] = v;
        }
    auto put = [&](int x, float y, unsigned char r, unsigned char g, unsigned char b) {
        if (std::isnan(y) || y < 0 || y >= Y)
            return;
        unsigned char* p = &rgb[(size_t(int(y)) * X + x) * 3];
        p[0] = r;
        p[1] = g;
        p[2] = b;
    };
    const unsigned char colours[12][3] = {{255, 0, 0},   {255, 128, 0}, {255, 255, 0}, {0, 255, 0},
                                          {0, 255, 255}, {0, 128, 255}, {0, 0, 255},   {128, 0, 255},
                                          {255, 0, 255}, {255, 0, 128}, {128, 255, 0}, {255, 64, 64}};
    const int onlyLine = std::getenv("ACCURACY_LINE") ? std::atoi(std::getenv("ACCURACY_LINE")) : -1;
    // ACCURACY_SURFACES=0,11 draws only those surfaces, ACCURACY_LINE=1 only that line.
    std::vector<bool> drawn(12, true);
    if (const char* list = std::getenv("ACCURACY_SURFACES"))
    {
        drawn.assign(12, false);
        for (const char* p = list; *p != '\0';)
        {
            char* end = nullptr;
            const long s = std::strtol(p, &end, 10);
            if (end == p)
                break;
            if (s >= 0 && s < 12)
                drawn[size_t(s)] = true;
            p = *end == ',' ? end + 1 : end;
        }
    }
    for (int x = 0; x < X; ++x)
    {
        for (int s = 0; s < 12; ++s)
            if (engine.origSmoothSurfaces->isAllocated && drawn[size_t(s)])
                put(x, float(engine.DepthAt(engine.origSmoothSurfaces, s, x, z)), colours[s][0],
                    colours[s][1], colours[s][2]);
        if (x % 3 != 0)
            continue;
        if (retina)
            for (int s = 0; s < 12; ++s)
                put(x, float(retina->Depth(s, x, z)), 255, 255, 255);
        else
            for (int l = 0; l < lines.lineCount; ++l)
                if (onlyLine < 0 || l == onlyLine)
                    put(x, lines.Depth(l, x, z), 255, 255, 255);
    }
    if (const char* dump = std::getenv("ACCURACY_DUMP"))
        DumpColumns(dump, engine, retina.get(), lines, z);
    FILE* f = std::fopen(out.c_str(), "wb");
    if (f == nullptr)
        return 1;
    std::fprintf(f, "P6\n%d %d\n255\n", X, Y);
    std::fwrite(rgb.data(), 1, rgb.size(), f);
    std::fclose(f);
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    const std::string mode = argc > 1 ? argv[1] : "";
    auto isConfig = [](const std::string& a) {
        return a.size() > 5 && a.compare(a.size() - 5, 5, ".json") == 0;
    };
    const char* defaultConfig = LAMIVEX_DEFAULT_CONFIGURATION;
    if (mode == "synthetic" && argc >= 5)
        return Synthetic(argv[2], std::atoi(argv[3]), std::atoi(argv[4]),
                         argc > 5 ? argv[5] : defaultConfig);
    if (mode == "real" && argc >= 3)
    {
        std::vector<std::string> files;
        const char* config = defaultConfig;
        for (int i = 2; i < argc; ++i)
            if (isConfig(argv[i]))
                config = argv[i];
            else
                files.push_back(argv[i]);
        return Real(files, config);
    }
    if (mode == "graded")
    {
        const std::string folder = argc > 2 && !isConfig(argv[2]) ? argv[2] : ManualGradingFolder();
        const char* config = argc > 2 && isConfig(argv[argc - 1]) ? argv[argc - 1] : defaultConfig;
        return Graded(folder.c_str(), config);
    }
    if (mode == "picture" && argc >= 4)
        return Picture(argv[2], argv[3], argc > 4 ? std::atoi(argv[4]) : -1,
                       argc > 5 ? argv[5] : defaultConfig);
    if (mode == "profile" && argc >= 3)
        return Profile(argv[2], argc > 3 ? std::atoi(argv[3]) : 32);
    std::fprintf(stderr, "usage: accuracy_bench synthetic <preset> <first seed> <last seed> [config.json]\n"
                         "       accuracy_bench real <file.vol>... [config.json]\n"
                         "       accuracy_bench graded [folder] [config.json]\n"
                         "       accuracy_bench profile <file.vol> [column step]\n"
                         "       accuracy_bench picture <file.vol|synthetic:...> <out.ppm> [B-scan] [config.json]\n");
    return 2;
}
