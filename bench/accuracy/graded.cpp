// The graded mode of the accuracy bench:
//   accuracy_bench graded [folder] [configuration.json]
// segments every subjectS_MM.png of the folder (S = 1 to 9, MM = 01 to 10) as
// a volume of one B-scan and prints per grader's boundary the mean error per
// B-scan (rows) over all B-scans, within 0.5 mm of the foveal centre (B-scans
// through the pit) and outside it, the share within 2 rows, and the share of
// columns where BMEIS lies more than 3.5 rows above the ellipsoid line.
// ACCURACY_ONLY=subject1_05 takes only B-scans whose name starts so;
// ACCURACY_PICTURES=<folder> writes each B-scan as <name>.png with the found
// surfaces in colour and the grader's boundaries in white (every other column);
// ACCURACY_BSCANS=1 prints every B-scan's mean error per boundary and the
// engine's fovea;
// ACCURACY_COLUMN=<x> prints the found and graded depths along column x (all:
// every column); ACCURACY_BAND3_COLUMN=<x> band 3's samples and the costs of
// BMEIS to OB_RPE along column x, with the found and the grader's rows
// (ACCURACY_BAND2_COLUMN=<x> band 2's, ILM to OPL-HFL);
// ACCURACY_PRE=1 scores the pre-segmentation (ILM, BMEIS, IB_OPR, OB_RPE);
// ACCURACY_CROP=<n> segments every B-scan again without n columns either side
// and prints, per distance from those new edges, the mean error of the
// cropped and the whole run over the same columns and between them (what
// the edge itself does, apart from what the image shows there).

#include "bench/accuracy/graded.h"

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>

#include <itkImage.h>
#include <itkImageFileWriter.h>
#include <itkPNGImageIO.h>
#include <itkRGBPixel.h>

#include "layercost/L2DData.h"
#include "layerseg/LConfiguration.h"
#include "tests/support/GradedScore.h"
#include "tests/support/SegmentationScore.h"

namespace
{

const char* const kBoundaryNames[GradedBScan::count][2] = {
    {"ILM", "ILM"},         {"NFL/GCL", "RNFL-GCL"}, {"IPL/INL", "IPL-INL"},
    {"INL/OPL", "INL-OPL"}, {"OPL/ONL", "OPL-HFL"},  {"ellipsoid top", "BMEIS"},
    {"gap above RPE", "IB_OPR"}, {"Bruch's", "OB_RPE"}};

void WritePicture(const std::string& path, const GradedBScan& scan, const LOCTLayerSegVOQ& e)
{
    using RGB = itk::RGBPixel<unsigned char>;
    using Image = itk::Image<RGB, 2>;
    const int X = scan.oct.size.x, Y = scan.oct.size.y;
    auto image = Image::New();
    Image::SizeType size;
    size[0] = X;
    size[1] = Y;
    image->SetRegions(size);
    image->Allocate();
    RGB* p = image->GetBufferPointer();
    const unsigned short* samples = scan.oct.Buffer();
    for (size_t i = 0; i < size_t(X) * Y; ++i)
        p[i].Fill(static_cast<unsigned char>(samples[i] >> 8));
    static const unsigned char colours[12][3] = {
        {255, 0, 0}, {255, 128, 0}, {255, 255, 0}, {0, 255, 0},   {0, 255, 255}, {0, 128, 255},
        {0, 0, 255}, {128, 0, 255}, {255, 0, 255}, {255, 0, 128}, {128, 255, 0}, {255, 64, 64}};
    auto put = [&](int x, double y, const unsigned char* c) {
        const int row = int(std::lround(y));
        if (row < 0 || row >= Y)
            return;
        RGB& q = p[size_t(row) * X + x];
        q[0] = c[0], q[1] = c[1], q[2] = c[2];
    };
    static const unsigned char white[3] = {255, 255, 255};
    for (int x = 0; x < X; ++x)
    {
        for (int s = 0; s < 12; ++s)
            put(x, e.DepthAt(e.origSmoothSurfaces, s, x, 0), colours[s]);
        if (x % 2 == 0)
            for (int k = 0; k < GradedBScan::count; ++k)
                put(x, scan.Row(k, x), white);
    }
    try
    {
        auto writer = itk::ImageFileWriter<Image>::New();
        writer->SetImageIO(itk::PNGImageIO::New());
        writer->SetFileName(path);
        writer->SetInput(image);
        writer->Update();
    }
    catch (const std::exception& error)
    {
        std::fprintf(stderr, "accuracy_bench: %s not written: %s\n", path.c_str(), error.what());
    }
}

// Along column x: the found depths of the twelve surfaces, the grader's rows
// and the samples around the outer retina.
void PrintColumn(const GradedBScan& scan, const LOCTLayerSegVOQ& e, int x)
{
    if (x < 0 || x >= scan.oct.size.x)
        return;
    std::printf("%s column %d: found", scan.name.c_str(), x);
    for (int s = 0; s < 12; ++s)
        std::printf(" %d", e.DepthAt(e.origSmoothSurfaces, s, x, 0));
    std::printf(" | grader");
    for (int k = 0; k < GradedBScan::count; ++k)
        std::printf(" %.1f", double(scan.Row(k, x)));
    std::printf("\n");
}

// The column of the band 2 mask's largest value (the engine's fovea), -1 for an empty mask.
int MaskCentre(const L2DData& mask)
{
    const unsigned char* m = mask.Buffer();
    int best = -1;
    for (int x = 0; m != nullptr && x < mask.width; ++x)
        if (m[x] > 0 && (best < 0 || m[x] > m[best]))
            best = x;
    return best;
}

// Band 2 or 3 (b 0 or 1) along column x of a single B-scan: per row the
// band's sample and the costs of its surfaces (0 to 5, 6 to 11), the found
// surfaces (f) and the grader's lines of the band (g) marked on their rows.
void PrintBandColumn(const GradedBScan& scan, const LOCTLayerSegVOQ& e, int b, int x)
{
    const int X = e.bandSizes[b].x, Y = e.bandSizes[b].y;
    const unsigned short* samples = e.bandOCTs[b]->Buffer();
    if (samples == nullptr || x < 0 || x >= X || e.origSize.z != 1)
        return;
    const int R = e.DepthAt(e.flatSurfaces, LOCTLayerSegVOQ::referenceSurface, 0, 0);
    const int shift = R - e.bandTops[b] - e.DepthAt(e.origSurfaces, LOCTLayerSegVOQ::referenceSurface, x, 0);
    const int first = 6 * b, firstLine = b == 0 ? 0 : GradedBScan::ellipsoid;
    const int endLine = b == 0 ? GradedBScan::ellipsoid : GradedBScan::count;
    std::printf("%s band %d, column %d: row sample | costs of surfaces %d-%d | marks\n", scan.name.c_str(), b + 2,
                x, first, first + 5);
    for (int y = 0; y < Y; ++y)
    {
        std::printf("   %3d %6u |", y, samples[size_t(y) * X + x]);
        for (int s = first; s < first + 6; ++s)
        {
            const float* c = e.bandCosts[s]->Buffer();
            std::printf(" %6.3f", c ? double(c[size_t(y) * X + x]) : -1.0);
        }
        std::printf(" |");
        for (int s = first; s < first + 6; ++s)
            if (e.DepthAt(e.bandSurfaces[b], s, x, 0) == y)
                std::printf(" f%d", s);
        for (int k = firstLine; k < endLine; ++k)
            if (int(std::lround(scan.Row(k, x))) + shift == y)
                std::printf(" g%d", GradedBScan::Surface(k));
        std::printf("\n");
    }
}

// What the image's edge itself does: each B-scan is segmented again with
// ACCURACY_CROP columns cut off either side, and per distance from the new
// edges the mean error of both runs over the same columns is summed.
struct CropSums
{
    static constexpr int bins = 6;
    static constexpr int from[bins + 1] = {0, 3, 8, 15, 30, 60, 1 << 30};
    double cropped[bins][GradedBScan::count] = {}, full[bins][GradedBScan::count] = {},
           apart[bins][GradedBScan::count] = {};
    int count[bins][GradedBScan::count] = {};

    void Add(const GradedBScan& scan, const LOCTLayerSegVOQ& whole, LConfiguration& config, int cut)
    {
        GradedBScan inner = scan;
        if (inner.Crop(cut, scan.oct.size.x - 2 * cut) != 0)
            return;
        LOCTLayerSegVOQ engine;
        AutomaticSegmentation run;
        if (run.Run(engine, config, inner.oct) != 0)
            return;
        const int X = inner.oct.size.x;
        for (int x = 0; x < X; ++x)
        {
            int bin = 0;
            while (std::min(x, X - 1 - x) >= from[bin + 1])
                ++bin;
            for (int k = 0; k < GradedBScan::count; ++k)
            {
                const int s = GradedBScan::Surface(k);
                const float g = inner.Row(k, x), c = float(engine.DepthAt(engine.origSmoothSurfaces, s, x, 0)),
                            f = float(whole.DepthAt(whole.origSmoothSurfaces, s, x + cut, 0));
                cropped[bin][k] += std::fabs(c - g);
                full[bin][k] += std::fabs(f - g);
                apart[bin][k] += std::fabs(c - f);
                ++count[bin][k];
            }
        }
    }

    void Print() const
    {
        std::printf("columns from the cut edge | per boundary: mean error cropped / whole, and between them\n");
        for (int b = 0; b < bins; ++b)
        {
            std::printf("  %3d+ ", from[b]);
            for (int k = 0; k < GradedBScan::count; ++k)
            {
                const double n = std::max(count[b][k], 1);
                std::printf(" %4.2f/%4.2f %4.2f", cropped[b][k] / n, full[b][k] / n, apart[b][k] / n);
            }
            std::printf("\n");
        }
    }
};

} // namespace

int Graded(const char* folder, const char* configPath)
{
    LConfiguration config;
    if (config.OpenJSON(configPath) != 0)
        return 1;
    const char* only = std::getenv("ACCURACY_ONLY");
    const char* pictures = std::getenv("ACCURACY_PICTURES");
    const bool perBScan = std::getenv("ACCURACY_BSCANS") != nullptr;
    const int cut = std::getenv("ACCURACY_CROP") ? std::atoi(std::getenv("ACCURACY_CROP")) : 0;
    CropSums crops;
    GradedScores scores;
    double slowest = 0.0, total = 0.0;
    int count = 0;
    for (int subject = 1; subject <= 9; ++subject)
        for (int b = 1; b <= 10; ++b)
        {
            GradedBScan scan;
            if (scan.Open(folder, subject, b) != 0)
                continue;
            if (only != nullptr && scan.name.rfind(only, 0) != 0)
                continue;
            LOCTLayerSegVOQ engine;
            AutomaticSegmentation run;
            run.preOnly = std::getenv("ACCURACY_PRE") != nullptr;
            const auto start = std::chrono::steady_clock::now();
            if (run.Run(engine, config, scan.oct) != 0)
            {
                std::printf("%s: failed at %s\n", scan.name.c_str(), run.stages.back().name.c_str());
                continue;
            }
            const double seconds =
                std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
            slowest = std::max(slowest, seconds);
            total += seconds;
            ++count;
            const bool pit = GradedScores::ThroughPit(scan);
            GradedScores one;
            one.Add(scan, engine, pit);
            scores.Add(scan, engine, pit);
            if (perBScan)
            {
                std::printf("%s%s %5.2f s, fovea column %d (engine's %d):", scan.name.c_str(), pit ? " (pit)" : "",
                            seconds, scan.FoveaColumn(), MaskCentre(*engine.bandMasks[0]));
                for (int k = 0; k < GradedBScan::count; ++k)
                    std::printf(" %5.2f(%+.1f)", one.Boundary(k).all.Mean(), one.Boundary(k).signedAll.Mean());
                std::printf(" | jump %4.1f%%\n", 100.0 * one.BandJumpShare());
                if (pit)
                {
                    std::printf("    fovea:");
                    for (int k = 0; k < GradedBScan::count; ++k)
                        std::printf(" %5.2f", one.Boundary(k).fovea.Mean());
                    std::printf("\n");
                }
                std::fflush(stdout);
            }
            if (const char* column = std::getenv("ACCURACY_COLUMN"))
            {
                if (std::string(column) == "all")
                    for (int x = 0; x < scan.oct.size.x; ++x)
                        PrintColumn(scan, engine, x);
                else
                    PrintColumn(scan, engine, std::atoi(column));
            }
            if (const char* column = std::getenv("ACCURACY_BAND2_COLUMN"); column && !run.preOnly)
                PrintBandColumn(scan, engine, 0, std::atoi(column));
            if (const char* column = std::getenv("ACCURACY_BAND3_COLUMN"); column && !run.preOnly)
                PrintBandColumn(scan, engine, 1, std::atoi(column));
            if (cut > 0)
                crops.Add(scan, engine, config, cut);
            if (pictures != nullptr)
                WritePicture(std::string(pictures) + "/" + scan.name + ".png", scan, engine);
        }
    if (count == 0)
    {
        std::fprintf(stderr, "accuracy_bench: no graded B-scan in %s\n", folder);
        return 1;
    }
    std::printf("%d B-scans, mean error per B-scan (rows): boundary | ours | all | fovea (0.5 mm) | "
                "outside | within 2 rows | signed\n",
                count);
    for (int k = 0; k < GradedBScan::count; ++k)
    {
        const GradedBoundaryScore& s = scores.Boundary(k);
        std::printf("  %-14s %-9s %6.4f  %6.4f  %6.4f  %5.1f%%  %+5.2f\n", kBoundaryNames[k][0],
                    kBoundaryNames[k][1], s.all.Mean(), s.fovea.Mean(), s.outside.Mean(), 100.0 * s.Within2(),
                    s.signedAll.Mean());
    }
    std::printf("  BMEIS more than 3.5 rows above the ellipsoid line: %.1f%% of columns\n",
                100.0 * scores.BandJumpShare());
    std::printf("  time per B-scan: mean %.2f s, slowest %.2f s\n", total / count, slowest);
    if (cut > 0)
        crops.Print();
    return 0;
}
