// Mutation run over the system's own file kinds: tidy seed files made here
// are mutated (bits, bytes, spans, lines, numbers swapped for hostile ones)
// and each mutant is read as the application reads it. A file that is read
// must hold content that can be right (checked by the kind's oracle, and by
// writing it back and reading it again); a refused file must leave the
// reader's record as it was. A configuration that is read is also used for
// a whole segmentation of a tiny synthetic volume (each distinct record
// once), whose surfaces must lie inside the volume.
//
// Usage: mutation_run <surfaces|nudge|config> <count> [seed] [folder]
//   [--timeout seconds]   a file read (or segmentation) running longer is a hang
//   [--segment-limit n]   at most n segmentations (0: none)
//   [--recheck file...]   tries these files (kept by an earlier run) instead
// The file being tried is kept as <folder>/current.<ext>, so a crash under
// the sanitizers leaves it behind; a hang copies it to hang.<ext> and ends
// the run with status 3. Prints the counts of files read and refused, and
// for the configuration the segmentations run. Status 1 on a wrong result.

#include <atomic>
#include <cctype>
#include <deque>
#include <iterator>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <iostream>
#include <memory>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

#include "bench/mutation/Mutator.h"
#include "layerseg/LConfiguration.h"
#include "layerseg/LNudgeLines.h"
#include "layerseg/LOCTLayerSegVOQ.h"
#include "octlib/ISurfaces.h"
#include "tests/support/EngineRun.h"
#include "tests/support/SyntheticRetina.h"
#include "tests/support/TempDir.h"
#include "workflow/GraphSeg.h"

namespace
{

using OCTLib::I3DPoint;
using OCTLib::I3DPointf;
using OCTLib::ISurfaces;

std::string ReadAll(const std::string& path)
{
    // Binary mode keeps every byte as read, line ends and high bytes included.
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

void WriteAll(const std::string& path, const std::string& bytes)
{
    // Truncates first, so a shorter mutant never keeps the tail of the file written before it.
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), std::streamsize(bytes.size()));
}

// Silences standard output and error around the readers' messages.
class Quiet
{
public:
    // Output already buffered by C stdio is flushed before the redirect so it still reaches the
    // real streams; the saved copies of descriptors 1 and 2 let the destructor put them back.
    Quiet()
    {
        std::fflush(stdout);
        std::fflush(stderr);
        out_ = dup(1);
        err_ = dup(2);
        const int null = open("/dev/null", O_WRONLY);
        dup2(null, 1);
        dup2(null, 2);
        // The null descriptor is no longer needed once duplicated onto 1 and 2.
        close(null);
    }
    ~Quiet()
    {
        // Flushing both iostreams and stdio before restoring sends whatever the readers wrote
        // while silenced to /dev/null instead of letting it appear after the streams come back.
        std::cout.flush();
        std::cerr.flush();
        std::fflush(stdout);
        std::fflush(stderr);
        dup2(out_, 1);
        dup2(err_, 2);
        close(out_);
        close(err_);
    }

private:
    int out_ = -1;
    int err_ = -1;
};

// ---- Surfaces XML ---------------------------------------------------------

// Voxel sizes as the writers keep them ("%f"): a size below a millionth of
// a millimetre is written as 0, by the format.
std::string AsWritten(const I3DPointf& v)
{
    char text[256];
    // With six decimals, 0.0117f prints as "0.011700", so two sizes that differ only beyond the
    // sixth decimal compare equal, as they would after a save and read.
    std::snprintf(text, sizeof text, "%f,%f,%f", double(v.x), double(v.y), double(v.z));
    return text;
}

// A surface the file does not supply keeps an empty instance, which is
// written as an element without text and so read back as "NA".
std::string Instance(const std::string& text)
{
    return text.empty() ? std::string("NA") : text;
}

// Thrown by Require for a wrong result; main keeps it apart from a thrown int, which means the
// reader refused the file.
struct Failure
{
    std::string what;
};

void Require(bool condition, const std::string& what)
{
    if (!condition)
        throw Failure{what};
}

std::string Header(const ISurfaces& s)
{
    std::ostringstream out;
    // Fields are joined with '|' in a fixed order, so two sets compare as one string.
    out << s.version << '|' << s.executableName << '|' << s.executableVersion << '|'
        << s.executableDate << '|' << s.configuration << '|' << s.authors << '|' << s.institute
        << '|' << s.comment << '|' << s.modifier << '|' << s.approval << '|' << s.manufacturer
        << '|' << s.scanSize.x << ',' << s.scanSize.y << ',' << s.scanSize.z << '|'
        << AsWritten(s.voxelSize) << '|' << s.laterality << '|' << s.centerType;
    return out.str();
}

// Everything a set holds but the modification date and time.
std::string Dump(const ISurfaces& s)
{
    std::ostringstream out;
    // Sizes and isAllocated come first; for a set that is not allocated the dump stops here and
    // the arrays are never touched.
    out << Header(s) << '|' << s.isAllocated << '|' << s.surfaceSizeX << 'x' << s.surfaceSizeZ
        << 'x' << s.surfaceNum << '\n';
    if (!s.isAllocated)
        return out.str();
    // Points are stored surface after surface: surface i at column c sits at i * columns + c, so
    // with a 5 x 2 grid surface 1, column 3 is point 13.
    const size_t columns = size_t(s.surfaceSizeX) * size_t(s.surfaceSizeZ);
    for (int i = 0; i < s.surfaceNum; ++i)
    {
        out << s.labels[i] << ' ' << s.names[i] << ' ' << Instance(s.instances[i]) << ':';
        for (size_t c = 0; c < columns; ++c)
        {
            const I3DPoint& p = s.points[size_t(i) * columns + c];
            out << ' ' << p.x << ',' << p.y << ',' << p.z;
        }
        out << '\n';
    }
    // One '0' or '1' per column for the undefined region.
    for (size_t c = 0; c < columns; ++c)
        out << (s.undefinedRegion[c] ? '1' : '0');
    return out.str();
}

void FillSeedSet(ISurfaces& set, int variant)
{
    // Variant 0 is an 8 x 3 grid with 12 surfaces, variant 1 a 5 x 2 grid with 3.
    const int X = variant == 0 ? 8 : 5, Z = variant == 0 ? 3 : 2, N = variant == 0 ? 12 : 3;
    std::vector<ISURFACELABEL> labels(static_cast<size_t>(N));
    std::vector<ISURFACENAME> names(static_cast<size_t>(N));
    std::vector<std::string> instances(static_cast<size_t>(N), "NA");
    for (int i = 0; i < N; ++i)
    {
        // Variant 0 gives labels 5 to 10 and then 14 to 19 (i = 6 gives 14); variant 1 gives 19,
        // 12, 5.
        const int index = variant == 0 ? (i < 6 ? i + 5 : i + 8) : 19 - 7 * i;
        labels[size_t(i)] = ISURFACELABEL(index);
        names[size_t(i)] = ISURFACENAME(index);
    }
    // A '&' and a '<' that XML text can only carry escaped.
    instances[0] = "first & <second>";
    set.Create(X, Z, N, labels.data(), names.data(), instances.data(), "4.0.0", "Lamivex", "5.0.0",
               "2026-12-01", "Configuration-Default.json", "A. Author", "Eye Lab", "a comment",
               "d", "t", "reader", variant == 0, IMANUFACTURER_HEIDELBERG, I3DPoint{X, 496, Z},
               I3DPointf{0.0117f, 0.0039f, 0.12f}, ILATERALITY_OS, ISCANCENTERTYPE_MACULA);
    for (int i = 0; i < N * X * Z; ++i)
        set.points[i].y = (i % 7 == 3) ? -1 : 40 + 3 * i;
    set.undefinedRegion[1] = true;
    // Column 1 and the last column are marked undefined.
    set.undefinedRegion[X * Z - 1] = true;
}

// Reads into a set already filled with seed variant 1, and compares against a second, identical
// set, so a refusal can be checked against a known earlier state.
void CheckSurfaces(const std::string& path, uint64_t fileBytes, const std::string& folder)
{
    ISurfaces before;
    FillSeedSet(before, 1);
    const std::string snapshot = Dump(before);
    ISurfaces set;
    FillSeedSet(set, 1);
    int status;
    {
        Quiet quiet;
        status = set.OpenXML(path.c_str());
    }
    if (status != 0)
    {
        // For status -3 the version alone may have changed; it is put back before the comparison
        // so only the other fields count.
        if (status == -3)
            set.version = before.version;
        Require(Dump(set) == snapshot, "a refused file changed the set");
        // The int status tells main the file was refused.
        throw status;
    }
    Require(set.isAllocated, "read but not allocated");
    Require(set.surfaceNum >= 0 && set.surfaceSizeX >= 0 && set.surfaceSizeZ >= 0, "negative count");
    const uint64_t columns = uint64_t(set.surfaceSizeX) * uint64_t(set.surfaceSizeZ);
    // Each stored depth needs at least four bytes of file: 3 surfaces over 10 columns need at
    // least 120 bytes.
    Require(set.surfaceNum == 0 || uint64_t(set.surfaceNum) * columns * 4 <= fileBytes,
            "more depths than the file can hold");
    // With no surfaces nothing is stored per column, so the grid is only bounded by the larger of
    // 4096 x 4096 and a quarter of the file size.
    Require(set.surfaceNum > 0 || columns <= std::max<uint64_t>(uint64_t(4096) * 4096, fileBytes / 4),
            "an empty set over a grid the file cannot hold");
    for (int i = 0; i < set.surfaceNum; ++i)
    {
        Require(set.labels[i] >= 0 && set.labels[i] < ISURFACE_TABLE_SIZE, "label outside the table");
        Require(int(set.labels[i]) == int(set.names[i]), "label and name differ");
        // Labels must be in nondecreasing order as read.
        Require(i == 0 || set.labels[i - 1] <= set.labels[i], "labels out of order");
        for (uint64_t c = 0; c < columns; ++c)
        {
            const I3DPoint& p = set.points[size_t(i) * columns + c];
            // Column c lies at x = c mod X, z = c div X: with X = 5, column 7 must hold x 2, z 1.
            Require(p.x == int(c % uint64_t(set.surfaceSizeX)) && p.z == int(c / uint64_t(set.surfaceSizeX)),
                    "a point off its column");
        }
    }
    // What was read is written and read back the same.
    const std::string again = folder + "/again.xml";
    // The round trip goes through again.xml in the run's folder, overwritten for each file.
    ISurfaces back;
    int saved, reread;
    {
        Quiet quiet;
        saved = set.SaveXML(again.c_str());
        reread = back.OpenXML(again.c_str());
    }
    Require(saved == 0, "the set read cannot be written");
    Require(reread == 0, "the file written from the set cannot be read");
    // Setting MUTATION_EXPLAIN prints both dumps before the failure is thrown.
    if (Dump(back) != Dump(set) && std::getenv("MUTATION_EXPLAIN"))
        std::cerr << "read:\n" << Dump(set) << "\nread back:\n" << Dump(back) << "\n";
    Require(Dump(back) == Dump(set), "the set read back differs");
}

// ---- Editing data ---------------------------------------------------------

std::string Dump(const LNudgeLines& n)
{
    std::ostringstream out;
    out << n.version << '|' << n.executableName << '|' << n.executableVersion << '|'
        << n.executableDate << '|' << n.configuration << '|' << n.authors << '|' << n.institute
        << '|' << n.comment << '|' << n.modifier << '|' << n.approval << '|' << n.manufacturer
        << '|' << n.scanSize.x << ',' << n.scanSize.y << ',' << n.scanSize.z << '|'
        << AsWritten(n.voxelSize) << '|' << n.laterality
        << '|' << n.centerType << '|' << n.isCreated << '|' << n.lineNum << '\n';
    for (size_t i = 0; i < n.labels.size(); ++i)
    {
        // The lists may have other lengths than labels; a missing entry prints as -99 or "?" so a
        // mismatch shows up in the dump without reading past a list's end.
        out << n.labels[i] << ' ' << (i < n.names.size() ? int(n.names[i]) : -99) << ' '
            << (i < n.instances.size() ? n.instances[i] : "?") << ' '
            << (i < n.strengths.size() ? n.strengths[i] : -99) << ':';
        if (i < n.linePoints.size())
            for (const I3DPoint& p : n.linePoints[i])
                out << ' ' << p.x << ',' << p.y << ',' << p.z;
        out << '\n';
    }
    for (int s : n.surfaceIndices)
        out << s << ' ';
    return out.str();
}

void FillSeedLines(LNudgeLines& lines)
{
    // Three lines with labels 5, 19 and 24, holding two, one and no points; the second has an
    // instance text with '&'.
    std::deque<ISURFACELABEL> labels = {ISURFACELABEL(5), ISURFACELABEL(19), ISURFACELABEL(24)};
    std::deque<ISURFACENAME> names = {ISURFACENAME(5), ISURFACENAME(19), ISURFACENAME(24)};
    std::deque<std::string> instances = {"NA", "x & y", "NA"};
    std::deque<int> strengths = {1, 0, 2};
    std::deque<std::vector<I3DPoint>> points = {
        {I3DPoint{100, 250, 64}, I3DPoint{140, 262, 64}}, {I3DPoint{300, 700, 64}}, {}};
    lines.Create(3, labels, names, instances, strengths, points, "4.0.0", "Lamivex", "5.0.0",
                 "2026-12-01", "Configuration-Default.json", "A. Author", "Eye Lab", "c", "d", "t",
                 "reader", true, IMANUFACTURER_NIFTI, I3DPoint{512, 496, 49},
                 I3DPointf{0.0117f, 0.0039f, 0.12f}, ILATERALITY_OD, ISCANCENTERTYPE_ONH);
}

// Labels 5 to 10 map to 0 to 5 and 14 to 19 to 6 to 11; any other label gives -1. The seed lines
// therefore give 0, 11, -1.
int EngineIndex(int label)
{
    if (label >= 5 && label <= 10)
        return label - 5;
    if (label >= 14 && label <= 19)
        return label - 8;
    return -1;
}

void CheckNudge(const std::string& path, uint64_t, const std::string& folder)
{
    LNudgeLines before;
    FillSeedLines(before);
    const std::string snapshot = Dump(before);
    LNudgeLines lines;
    FillSeedLines(lines);
    int status;
    {
        Quiet quiet;
        // As with the surfaces, the lines start as the seed so that a refusal can be compared with
        // it; the file size is not used here.
        status = lines.OpenXML(path.c_str());
    }
    if (status != 0)
    {
        if (status == -3)
            lines.version = before.version;
        Require(Dump(lines) == snapshot, "a refused file changed the lines");
        throw status;
    }
    const size_t n = size_t(lines.lineNum);
    Require(lines.isCreated && lines.lineNum >= 0, "read but not created");
    // Every list must be exactly lineNum long, which also lets the loops below index them.
    Require(lines.labels.size() == n && lines.names.size() == n && lines.instances.size() == n &&
                lines.strengths.size() == n && lines.linePoints.size() == n,
            "lists of other lengths than the line count");
    std::vector<int> engine;
    for (size_t i = 0; i < n; ++i)
    {
        Require(lines.labels[i] >= 0 && lines.labels[i] < ISURFACE_TABLE_SIZE, "label outside the table");
        Require(int(lines.labels[i]) == int(lines.names[i]), "label and name differ");
        engine.push_back(EngineIndex(lines.labels[i]));
    }
    // surfaceIndices must list, in line order, the engine index of each line's label.
    Require(std::vector<int>(lines.surfaceIndices.begin(), lines.surfaceIndices.end()) == engine,
            "engine indices not those of the lines' labels (one per line, -1 for none)");
    const std::string again = folder + "/again.xml";
    LNudgeLines back;
    int saved, reread;
    {
        Quiet quiet;
        saved = lines.SaveXML(again.c_str());
        reread = back.OpenXML(again.c_str());
    }
    Require(saved == 0, "the lines read cannot be written");
    Require(reread == 0, "the file written from the lines cannot be read");
    if (Dump(back) != Dump(lines) && std::getenv("MUTATION_EXPLAIN"))
        std::cerr << "read:\n" << Dump(lines) << "\nread back:\n" << Dump(back) << "\n";
    Require(Dump(back) == Dump(lines), "the lines read back differ");
}

// ---- Configuration --------------------------------------------------------

void DumpSurface(std::ostream& out, const LSurfaceParams& s)
{
    out << s.index << ' ' << s.ratioAlpha << ' ' << s.voiTopSurfaceIndex << ' ' << s.voiTopMargin
        << ' ' << s.voiBottomSurfaceIndex << ' ' << s.voiBottomMargin << ' ' << s.gaussianSigmaX
        << ' ' << s.gaussianSigmaY << ' ' << s.gaussianSigmaZ << ' ' << s.voxelTransition << ' '
        << s.smoothnessRatioXToY << ' ' << s.smoothnessRatioZToY << ' ' << s.minSurfaceSeparation
        << ' ' << s.maxSurfaceSeparation << ' ' << s.localSmoothnessRatioXToY << ' '
        << s.localSmoothnessRatioZToY << ' ' << s.localMinSurfaceSeparation << ' '
        << s.localMaxSurfaceSeparation << ' ' << s.smoothingSigmaX << '\n';
}

// The record as the engine uses it: the entries up to each count (entries
// beyond a count keep what an earlier file gave them and are never read).
std::string Dump(const LConfiguration& c)
{
    std::ostringstream out;
    // Nine significant digits tell any two floats apart, so a value that changes in a save and
    // read shows in the dump.
    out.precision(9);
    const LPreSegParams& p = c.preSegmentation;
    out << c.isOpen << ' ' << c.version << '\n'
        << p.costType << ' ' << p.downsampledOctVoxelSizeY << ' ' << p.graphDownsamplingFactorX
        << ' ' << p.graphDownsamplingFactorZ << ' ' << p.localMaskRadius << ' ' << p.nudgeMarginX
        << ' ' << p.nudgeMarginY << ' ' << p.nudgeMarginZ << ' ' << p.nudgeDepth << ' '
        << p.nudgeDepthRatio << ' ' << p.surfaceNum << '\n';
    // Clamping to the room keeps a count larger than the array from indexing past it.
    for (int i = 0; i < std::min(p.surfaceNum, LPreSegParams::surfaceRoom); ++i)
        DumpSurface(out, p.surfaces[i]);
    for (const LFinalSegParams& f : c.finalSegmentation)
    {
        out << f.costType << ' ' << f.octTopSurfaceIndex << ' ' << f.octTopMargin << ' '
            << f.octBottomSurfaceIndex << ' ' << f.octBottomMargin << ' '
            << f.graphDownsamplingFactorX << ' ' << f.graphDownsamplingFactorZ << ' '
            << f.localMaskRadius << ' ' << f.foveaMarginX << ' ' << f.foveaMarginY << ' '
            << f.foveaMarginZ << ' ' << f.foveaDepth << ' ' << f.foveaDepthRatio << ' '
            << f.foveaPosY << ' ' << f.foveaUse << ' ' << f.nudgeMarginX << ' ' << f.nudgeMarginY
            << ' ' << f.nudgeMarginZ << ' ' << f.nudgeDepth << ' ' << f.nudgeDepthRatio << ' '
            << f.surfaceNum << ' ' << f.regionNum << '\n';
        for (int i = 0; i < std::min(f.surfaceNum, LFinalSegParams::surfaceRoom); ++i)
            DumpSurface(out, f.surfaces[i]);
        for (int i = 0; i < std::min(f.regionNum, LFinalSegParams::regionRoom); ++i)
            out << f.regions[i].index << ' ' << f.regions[i].regionClass << ' '
                << f.regions[i].meanVoxelIntensity << ' ' << f.regions[i].sdVoxelIntensity << '\n';
    }
    return out.str();
}

// Every value of the record, the entries beyond the counts included.
std::string FullDump(const LConfiguration& c)
{
    // The copy has every count raised to its room, so dumping it covers every entry; the dump of
    // the record itself is added so the real counts are compared too.
    LConfiguration all = c;
    all.preSegmentation.surfaceNum = LPreSegParams::surfaceRoom;
    for (LFinalSegParams& f : all.finalSegmentation)
    {
        f.surfaceNum = LFinalSegParams::surfaceRoom;
        f.regionNum = LFinalSegParams::regionRoom;
    }
    return Dump(c) + Dump(all);
}

// One per run, shared by every configuration file; main builds the retina and its image once for
// the kind "config".
struct SegmentationRun
{
    std::unique_ptr<SyntheticRetina> retina;
    GraphSeg::ImageType::Pointer image;
    std::set<std::string> done; // records already segmented
    // -1 means no limit; completed plus failedCleanly always equals runs.
    long limit = -1;
    long runs = 0, completed = 0, failedCleanly = 0, repeats = 0;
};

void Segment(const LConfiguration& config, const std::string& record, SegmentationRun& seg,
             const std::string& folder)
{
    // Once the limit is reached, further records are neither run nor counted as repeats.
    if (seg.limit >= 0 && seg.runs >= seg.limit)
        return;
    // The record is added before the run, so a record whose segmentation failed is not run again
    // either.
    if (!seg.done.insert(record).second)
    {
        ++seg.repeats;
        return;
    }
    ++seg.runs;
    // The driver gets its own copy of the record to work on.
    LConfiguration copy = config;
    GraphSeg driver;
    // The driver's results are written under the run's folder.
    driver.SigGetResultPath.connect([&](std::string& path) { path = folder; });
    int status;
    {
        Quiet quiet;
        driver.ChooseConfiguration(&copy, "mutant.json");
        EngineRun run;
        status = run.Run(driver, seg.image, "mutant");
    }
    // A segmentation that returns a nonzero status counts as failed cleanly, and its surfaces are
    // not checked.
    if (status != 0)
    {
        ++seg.failedCleanly;
        return;
    }
    ++seg.completed;
    LOCTLayerSegVOQ& engine = driver.Engine();
    const I3DPoint size = seg.retina->oct.size;
    // Both the original and the smoothed surfaces must span the volume's X and Z, and every depth
    // must be -1 to Y - 1; here Y is 128, so -1 to 127.
    for (OCTLib::ISurfaces* set : {engine.origSurfaces, engine.origSmoothSurfaces})
    {
        Require(set->isAllocated && set->surfaceSizeX == size.x && set->surfaceSizeZ == size.z,
                "the segmented surfaces do not cover the volume");
        const size_t cells = size_t(set->surfaceNum) * size_t(size.x) * size_t(size.z);
        for (size_t i = 0; i < cells; ++i)
            Require(set->points[i].y >= -1 && set->points[i].y < size.y,
                    "a segmented depth outside the volume");
    }
}

void CheckConfig(const std::string& path, uint64_t, const std::string& folder, SegmentationRun& seg)
{
    // The record is first filled from the default configuration, the same file that serves as the
    // seed.
    LConfiguration before;
    {
        Quiet quiet;
        before.OpenJSON(LAMIVEX_DEFAULT_CONFIGURATION);
    }
    // FullDump also covers entries beyond the counts, so a refused file must leave even those
    // unchanged.
    const std::string snapshot = FullDump(before);
    LConfiguration config = before;
    int status;
    {
        Quiet quiet;
        status = config.OpenJSON(path.c_str());
    }
    if (status != 0)
    {
        Require(FullDump(config) == snapshot, "a refused file changed the record");
        throw status;
    }
    const LPreSegParams& p = config.preSegmentation;
    Require(p.surfaceNum >= 1 && p.surfaceNum <= 4, "pre surface count");
    Require(p.graphDownsamplingFactorX >= 1 && p.graphDownsamplingFactorZ >= 1, "pre factors");
    auto sound = [](const LSurfaceParams& s) {
        // The !(r > 0) form also rejects NaN, which compares false with everything.
        for (float r : {s.smoothnessRatioXToY, s.smoothnessRatioZToY, s.localSmoothnessRatioXToY,
                        s.localSmoothnessRatioZToY})
            if (!(r > 0.0f) || !std::isfinite(r))
                return false;
        return s.index >= 0 && s.index <= 11;
    };
    for (int i = 0; i < p.surfaceNum; ++i)
        Require(sound(p.surfaces[i]), "a pre surface with an unsafe value");
    for (const LFinalSegParams& f : config.finalSegmentation)
    {
        Require(f.surfaceNum >= 1 && f.surfaceNum <= 6 && f.regionNum <= 7, "band counts");
        Require(f.graphDownsamplingFactorX >= 1 && f.graphDownsamplingFactorZ >= 1, "band factors");
        for (int i = 0; i < f.surfaceNum; ++i)
            Require(sound(f.surfaces[i]), "a band surface with an unsafe value");
        for (int i = 0; i < f.regionNum; ++i)
            Require(f.regions[i].index >= 0 && f.regions[i].index <= 13, "region index");
    }
    const std::string again = folder + "/again.json";
    LConfiguration back;
    int saved, reread;
    {
        Quiet quiet;
        saved = config.SaveJSON(again.c_str());
        reread = back.OpenJSON(again.c_str());
    }
    // Only the counted entries are compared after the round trip; this same dump is the key that
    // stops Segment from running a record twice.
    Require(saved == 0 && reread == 0, "the record read cannot be written and read again");
    const std::string record = Dump(config);
    Require(Dump(back) == record, "the record read back differs");
    Segment(config, record, seg, folder);
}

// ---- The run --------------------------------------------------------------

std::atomic<long> progress{0};
std::atomic<bool> finished{false};

void Watchdog(double seconds, std::string current, std::string hang)
{
    // Polls every 100 ms; any change of progress restarts the clock, so the timeout applies to one
    // file, not to the run.
    long last = -1;
    auto since = std::chrono::steady_clock::now();
    while (!finished)
    {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        const long now = progress;
        if (now != last)
        {
            last = now;
            since = std::chrono::steady_clock::now();
            continue;
        }
        if (std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count() > seconds)
        {
            // The file still under test is copied to the hang file before the process ends.
            WriteAll(hang, ReadAll(current));
            std::fprintf(stderr, "HANG: file %ld ran longer than %.0f s; kept as %s\n", now, seconds,
                         hang.c_str());
            // _Exit ends at once, without destructors or exit handlers, since the main thread is
            // still stuck in the read.
            std::_Exit(3);
        }
    }
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 3)
    {
        std::fprintf(stderr, "usage: mutation_run <surfaces|nudge|config> <count> [seed] [folder] "
                             "[--timeout s] [--segment-limit n]\n");
        return 2;
    }
    const std::string kind = argv[1];
    // A count that atol cannot parse gives 0, and then no files are tried.
    const long count = std::atol(argv[2]);
    uint64_t seed = 1;
    std::string folder;
    double timeout = 10.0;
    long segmentLimit = -1;
    std::vector<std::string> positional, recheck;
    for (int i = 3; i < argc; ++i)
    {
        const std::string a = argv[i];
        // Every argument after --recheck is a file whose contents are tried; no option after it is
        // parsed.
        if (a == "--recheck")
        {
            for (++i; i < argc; ++i)
                recheck.push_back(ReadAll(argv[i]));
            break;
        }
        // --timeout and --segment-limit need a value after them; without one the flag is taken as
        // a positional argument.
        if (a == "--timeout" && i + 1 < argc)
            timeout = std::atof(argv[++i]);
        else if (a == "--segment-limit" && i + 1 < argc)
            segmentLimit = std::atol(argv[++i]);
        else
            positional.push_back(a);
    }
    // The first positional is the seed and the second the folder; without a folder, a temporary
    // folder is used.
    if (!positional.empty())
        seed = std::strtoull(positional[0].c_str(), nullptr, 10);
    const testsupport::TempDir scratch;
    folder = positional.size() > 1 ? positional[1] : scratch.Folder();

    const std::string ext = kind == "config" ? ".json" : ".xml";
    const std::string current = folder + "/current" + ext;
    std::vector<std::string> seeds;
    SegmentationRun seg;
    seg.limit = segmentLimit;
    if (kind == "surfaces")
    {
        // Each surface seed is the text SaveXML writes for a seed set, one for each variant.
        for (int v = 0; v < 2; ++v)
        {
            ISurfaces set;
            FillSeedSet(set, v);
            set.SaveXML(current.c_str());
            seeds.push_back(ReadAll(current));
        }
    }
    else if (kind == "nudge")
    {
        LNudgeLines lines;
        FillSeedLines(lines);
        lines.SaveXML(current.c_str());
        seeds.push_back(ReadAll(current));
    }
    else if (kind == "config")
    {
        seeds.push_back(ReadAll(LAMIVEX_DEFAULT_CONFIGURATION));
        // A tiny retina: each whole segmentation takes a fraction of a second.
        SyntheticRetinaParams params = SyntheticRetinaParams::Small(3);
        // A 24 x 128 x 3 volume.
        params.size = I3DPoint{24, 128, 3};
        params.voxelSize = I3DPointf{0.25f, 0.0059f, 2.0f};
        seg.retina = std::make_unique<SyntheticRetina>(params);
        seg.image = StudyImageOf(seg.retina->oct);
    }
    else
    {
        std::fprintf(stderr, "mutation_run: unknown kind %s\n", kind.c_str());
        return 2;
    }
    if (seeds.empty() || seeds[0].empty())
    {
        std::fprintf(stderr, "mutation_run: no seed file\n");
        return 2;
    }

    // Started only once the seeds exist, so building them is not timed; it reads progress, which
    // rises after each file.
    std::thread watchdog(Watchdog, timeout, current, folder + "/hang" + ext);
    // One mutator serves every file, so each mutant depends on the seed and on how many mutations
    // came before it.
    Mutator mutator(seed);
    long accepted = 0, refused = 0, wrong = 0;
    const auto start = std::chrono::steady_clock::now();
    // With --recheck, the number of kept files replaces the count.
    const long total = recheck.empty() ? count : long(recheck.size());
    for (long i = 0; i < total; ++i)
    {
        // Every 64th file is a seed itself, which must read.
        const std::string& seedText = seeds[size_t(i) % seeds.size()];
        const std::string text = !recheck.empty() ? recheck[size_t(i)]
                                 : i % 64 == 0    ? seedText
                                                  : mutator.Mutate(seedText);
        // The file is written before it is read, so a crash during the read leaves it as current.
        WriteAll(current, text);
        try
        {
            if (kind == "surfaces")
                CheckSurfaces(current, text.size(), folder);
            else if (kind == "nudge")
                CheckNudge(current, text.size(), folder);
            else
                CheckConfig(current, text.size(), folder, seg);
            ++accepted;
        }
        catch (int)
        {
            ++refused;
            // A refused seed is also a wrong result, except when rechecking kept files.
            if (i % 64 == 0 && recheck.empty())
            {
                std::fprintf(stderr, "WRONG: file %ld: a seed file was refused\n", i);
                ++wrong;
            }
        }
        catch (const Failure& f)
        {
            ++wrong;
            // Kept as wrong-<number>, so it can be tried again with --recheck.
            const std::string kept = folder + "/wrong-" + std::to_string(i) + ext;
            WriteAll(kept, text);
            std::fprintf(stderr, "WRONG: file %ld: %s; kept as %s\n", i, f.what.c_str(), kept.c_str());
        }
        // Counts every file, whatever its outcome, which is what the watchdog watches.
        ++progress;
    }
    finished = true;
    // The watchdog sees finished within one poll, about 100 ms.
    watchdog.join();
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::printf("%s: %ld files (seed %llu) in %.1f s: %ld read, %ld refused, %ld wrong\n",
                kind.c_str(), total, static_cast<unsigned long long>(seed), seconds, accepted,
                refused, wrong);
    if (kind == "config")
        std::printf("segmentations: %ld run (%ld completed, %ld failed cleanly), %ld records "
                    "repeated and not run again\n",
                    seg.runs, seg.completed, seg.failedCleanly, seg.repeats);
    // Status 1 when any file gave a wrong result, refused seeds included.
    return wrong == 0 ? 0 : 1;
}
