// Results of the segmentation engine: the surfaces XML files of both steps,
// the editing-data files of the edit histories and their replay, with the
// carry-over of the pre step's edits into the final step.

#include "layerseg/LOCTLayerSegVOQ.h"

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <iostream>
#include <system_error>
#include <utility>

#include "layerseg/LNudgeLines.h"

namespace
{

using OCTLib::I3DPoint;

bool HoldsGrid(const OCTLib::ISurfaces* set, int width, int depth, int surfaces)
{
    return set != nullptr && set->isAllocated && set->points != nullptr &&
           set->surfaceSizeX == width && set->surfaceSizeZ == depth && set->surfaceNum >= surfaces;
}

// Copies surface `from` of one set into surface `to` of another on the same grid.
void CopySurface(const OCTLib::ISurfaces& source, int from, OCTLib::ISurfaces& target, int to)
{
    const size_t columns = size_t(source.surfaceSizeX) * size_t(source.surfaceSizeZ);
    std::copy_n(source.points + size_t(from) * columns, columns,
                target.points + size_t(to) * columns);
}

enum class FileState
{
    missing,
    present,
};

FileState StateOf(const char* path)
{
    std::error_code error;
    if (path == nullptr || !std::filesystem::exists(path, error))
        return error ? FileState::present : FileState::missing;
    return FileState::present;
}

bool Exists(const std::string& path)
{
    std::error_code error;
    return std::filesystem::exists(path, error) || error;
}

// Moves the file to target unless target exists; false when it did not move.
bool MoveAside(const std::string& path, const std::string& target)
{
    std::error_code error;
    std::filesystem::create_hard_link(path, target, error);
    if (!error)
    {
        std::filesystem::remove(path, error);
        if (!error)
            return true;
        std::filesystem::remove(target, error); // keep one name only
        return false;
    }
    if (error == std::errc::file_exists || Exists(target))
        return false;
    // A file system without hard links: rename after the check above.
    std::filesystem::rename(path, target, error);
    return !error;
}

// Editing data stating a scan size other than the volume's belongs to
// another scan (another scan of the same case name): its points would land
// in the wrong places.
bool OfAnotherScan(const LNudgeLines& lines, const I3DPoint& size)
{
    const I3DPoint& s = lines.scanSize;
    const bool stated = s.x != 0 || s.y != 0 || s.z != 0;
    return stated && (s.x != size.x || s.y != size.y || s.z != size.z);
}

// OpenXML() for a replay on a volume of the given size: editing data of
// another scan size is refused with -2.
int OpenForVolume(LNudgeLines& lines, const char* path, const I3DPoint& size)
{
    const int status = lines.OpenXML(path);
    if (status != 0 || !OfAnotherScan(lines, size))
        return status;
    std::cerr << "Error: " << path << ": editing data of a scan of another size ("
              << lines.scanSize.x << " x " << lines.scanSize.y << " x " << lines.scanSize.z
              << ", not " << size.x << " x " << size.y << " x " << size.z << ")" << std::endl;
    return -2;
}

// An existing file that is not readable editing data (damaged, an older
// version) is not overwritten: it is kept beside, as path + ".unreadable" or
// the first free ".unreadable-N", so that it may still be repaired by hand.
// Editing data of another scan size is kept the same way. False when it
// could be kept under no name (the path is then not written).
bool MayOverwrite(const char* path, const I3DPoint& size)
{
    if (path == nullptr || StateOf(path) == FileState::missing)
        return true;
    LNudgeLines existing;
    if (existing.OpenXML(path) == 0 && !OfAnotherScan(existing, size))
        return true;
    const std::string from = path;
    for (int n = 1; n <= 1000; ++n)
    {
        const std::string target =
            from + ".unreadable" + (n == 1 ? std::string() : "-" + std::to_string(n));
        if (Exists(target))
            continue;
        if (MoveAside(from, target))
        {
            std::cerr << "Warning: " << from << ": editing data that cannot be read, kept as "
                      << target << std::endl;
            return true;
        }
    }
    std::cerr << "Error: " << path
              << ": not overwritten, it holds editing data that cannot be read" << std::endl;
    return false;
}

// A file line that cannot be applied safely: a strength outside -1 to 2, or a
// point outside the full-resolution volume (which also bounds the line).
bool IsApplicable(int strength, const std::vector<I3DPoint>& points, const I3DPoint& size,
                  int line)
{
    const char* problem = nullptr;
    if (strength < -1 || strength > 2)
        problem = "strength outside -1 to 2";
    for (const I3DPoint& p : points)
        if (problem == nullptr && (p.x < 0 || p.y < 0 || p.z < 0 || p.x >= size.x ||
                                   p.y >= size.y || p.z >= size.z))
            problem = "point outside the volume";
    if (problem == nullptr)
        return true;
    std::cerr << "Warning: nudge line " << line << " dropped: " << problem << std::endl;
    return false;
}

int WritePreSurfaces(const LOCTLayerSegVOQ& e, const char* path)
{
    const std::vector<int> shown = e.SurfaceMap().Shown(LSurfaceMap::Step::Pre);
    const int count = int(shown.size());
    // Without the segmented surfaces there is nothing to write (the final
    // save keeps twelve, which is enough).
    if (shown.empty() || !HoldsGrid(e.origSurfaces, e.origSize.x, e.origSize.z, shown.back() + 1))
    {
        std::cerr << "LOCTLayerSegVOQ::PreSaveSurfacesXML(): no segmented surfaces to write."
                  << std::endl;
        return -1;
    }
    ISURFACELABEL setLabels[LSurfaceMap::surfaceCount];
    ISURFACENAME setNames[LSurfaceMap::surfaceCount];
    std::string setInstances[LSurfaceMap::surfaceCount];
    for (int i = 0; i < count; ++i)
    {
        setLabels[i] = e.labels[shown[i]];
        setNames[i] = e.names[shown[i]];
        setInstances[i] = "NA";
    }
    OCTLib::ISurfaces set;
    set.Create(e.origSize.x, e.origSize.z, count, setLabels, setNames, setInstances, e.version,
               e.executableName, e.executableVersion, e.executableDate, e.configuration, e.authors,
               e.institute, e.comment, e.modificationDate, e.modificationTime, e.modifier, e.approval,
               e.manufacturer, e.origSize, e.origVoxelSize, e.laterality, e.centerType);
    if (!HoldsGrid(&set, e.origSize.x, e.origSize.z, count))
        return -1;
    for (int i = 0; i < count; ++i)
        CopySurface(*e.origSurfaces, shown[i], set, i);
    return set.SaveXML(path);
}

// The edited surfaces of both bands, by global index.
std::vector<int> FinalGlobals(const LOCTLayerSegVOQ& e)
{
    return e.SurfaceMap().Shown(LSurfaceMap::Step::Final);
}

int FinalSurfaceCount(const LOCTLayerSegVOQ& e)
{
    return int(FinalGlobals(e).size());
}

int WriteFinalSurfaces(const LOCTLayerSegVOQ& e, const char* path)
{
    const std::vector<int> globals = FinalGlobals(e);
    const int needed = globals.empty() ? 0 : globals.back() + 1;
    if (!HoldsGrid(e.origSurfaces, e.origSize.x, e.origSize.z, needed))
        return -1;

    const OCTLib::ISurfaces& o = *e.origSurfaces;
    const int n = int(globals.size());
    std::vector<ISURFACELABEL> setLabels(size_t(n) + 1);
    std::vector<ISURFACENAME> setNames(size_t(n) + 1);
    std::vector<std::string> setInstances(size_t(n) + 1);
    for (int i = 0; i < n; ++i)
    {
        setLabels[i] = o.labels[globals[i]];
        setNames[i] = o.names[globals[i]];
        setInstances[i] = o.instances[globals[i]];
    }
    OCTLib::ISurfaces set;
    set.Create(o.surfaceSizeX, o.surfaceSizeZ, n, setLabels.data(), setNames.data(),
               setInstances.data(), o.version, o.executableName, o.executableVersion,
               o.executableDate, o.configuration, o.authors, o.institute, o.comment,
               o.modificationDate, o.modificationTime, o.modifier, o.approval, o.manufacturer,
               o.scanSize, o.voxelSize, o.laterality, o.centerType);
    if (n > 0 && !HoldsGrid(&set, o.surfaceSizeX, o.surfaceSizeZ, n))
        return -1;
    for (int i = 0; i < n; ++i)
        CopySurface(o, globals[i], set, i);
    return set.SaveXML(path);
}

} // namespace

int LOCTLayerSegVOQ::PreSaveSurfacesXML(const char* path)
{
    const int status = WritePreSurfaces(*this, path);
    // Written, the step is over; a failed write leaves it open for edits.
    if (status == 0)
        PreDeleteGraph();
    return status;
}

int LOCTLayerSegVOQ::FinalSaveSurfacesXML(const char* path)
{
    const int status = WriteFinalSurfaces(*this, path);
    if (status == 0)
    {
        // The set counts the surfaces written (REF, the last, is not).
        origSurfaces->surfaceNum = std::min(origSurfaces->surfaceNum, FinalSurfaceCount(*this));
        FinalDeleteGraphs();
    }
    return status;
}

namespace
{

int SaveNudgeLines(const LOCTLayerSegVOQ& e, const LEditHistory& history, const char* path)
{
    if (!MayOverwrite(path, e.origSize))
        return -1;
    std::deque<ISURFACELABEL> labels;
    std::deque<ISURFACENAME> names;
    std::deque<std::string> instances;
    std::deque<int> strengths;
    std::deque<std::vector<I3DPoint>> points;
    for (size_t i = 0; i < history.Count(); ++i)
    {
        const int table = LTableSurfaceIndex(history[i].surface);
        labels.push_back(ISURFACELABEL(table));
        names.push_back(ISURFACENAME(table));
        instances.push_back("NA");
        strengths.push_back(history[i].strength);
        points.push_back(history[i].points);
    }
    const int count = int(points.size());
    LNudgeLines lines;
    lines.Create(count, labels, names, instances, std::move(strengths), std::move(points),
                 e.version, e.executableName, e.executableVersion, e.executableDate,
                 e.configuration, e.authors, e.institute, e.comment, e.modificationDate,
                 e.modificationTime, e.modifier, e.approval, e.manufacturer, e.origSize,
                 e.origVoxelSize, e.laterality, e.centerType);
    return lines.SaveXML(path);
}

} // namespace

int LOCTLayerSegVOQ::PreSaveNudgeLinesXML(const char* path)
{
    return SaveNudgeLines(*this, preHistory, path);
}

int LOCTLayerSegVOQ::FinalSaveNudgeLinesXML(const char* path)
{
    return SaveNudgeLines(*this, finalHistory, path);
}

int LOCTLayerSegVOQ::PreOpenNudgeLinesXML(const char* path)
{
    LNudgeLines lines;
    const int status = OpenForVolume(lines, path, origSize);
    if (status != 0 && StateOf(path) == FileState::present)
        return status; // a damaged file leaves the edits as they are
    PreUndo(true);
    if (status != 0)
        return status;

    const size_t count = std::min({size_t(std::max(lines.lineNum, 0)), lines.surfaceIndices.size(),
                                   lines.strengths.size(), lines.linePoints.size()});
    for (size_t i = 0; i < count; ++i)
    {
        const int surface = lines.surfaceIndices[i];
        if (surface < 0 ||
            !IsApplicable(lines.strengths[i], lines.linePoints[i], origSize, int(i) + 1))
            continue;
        PreChangeDownCosts(surface, lines.strengths[i], lines.linePoints[i]);
    }
    if (PreResegmentSurfacesInDownOCT(true) != 0)
    {
        // The history keeps only what the graph has seen.
        std::cerr << "LOCTLayerSegVOQ::PreOpenNudgeLinesXML(): re-segmentation failed; the edits of "
                  << path << " are dropped." << std::endl;
        PreUndo(true);
        return -1;
    }
    PreRetransformSurfacesInDownOCTToOrigOCT();
    return 0;
}

int LOCTLayerSegVOQ::FinalOpenNudgeLinesXML(const char* path)
{
    LNudgeLines lines;
    const int status = OpenForVolume(lines, path, origSize);
    // A damaged file leaves the edits as they are; a step that holds none
    // yet (its start) still begins with the carried-over pre edits.
    if (status != 0 && StateOf(path) == FileState::present && !finalHistory.Empty())
        return status;
    FinalUndo(true);

    // The pre edits come first, so that every final file begins with them.
    const size_t preCount = preHistory.Count();
    for (size_t i = 0; i < preCount; ++i)
        FinalChangeBandCosts(preHistory[i].surface, preHistory[i].strength, preHistory[i].points);

    if (status == 0)
    {
        // A file line repeats a carried-over edit when one pre edit not yet
        // matched has its surface, strength and points.
        std::vector<bool> matched(preCount, false);
        const size_t count =
            std::min({size_t(std::max(lines.lineNum, 0)), lines.surfaceIndices.size(),
                      lines.strengths.size(), lines.linePoints.size()});
        for (size_t i = 0; i < count; ++i)
        {
            const int surface = lines.surfaceIndices[i];
            if (surface < 0)
                continue;
            bool repeated = false;
            for (size_t k = 0; k < preCount && !repeated; ++k)
                if (!matched[k] && preHistory[k].surface == surface &&
                    preHistory[k].strength == lines.strengths[i] &&
                    preHistory[k].points == lines.linePoints[i])
                    matched[k] = repeated = true;
            if (repeated ||
                !IsApplicable(lines.strengths[i], lines.linePoints[i], origSize, int(i) + 1))
                continue;
            FinalChangeBandCosts(surface, lines.strengths[i], lines.linePoints[i]);
        }
    }

    if (FinalResegmentSurfacesInBandOCT(true) != 0)
    {
        std::cerr << "LOCTLayerSegVOQ::FinalOpenNudgeLinesXML(): re-segmentation failed; the edits "
                     "are dropped."
                  << std::endl;
        FinalUndo(true);
        return -1;
    }
    FinalRetransformSurfacesInBandOCTToOrigOCT(true);
    return status;
}
