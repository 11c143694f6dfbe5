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

// Why a file line cannot be applied safely (nullptr when it can): a strength
// outside -1 to 2, or a point outside the full-resolution volume (which also
// bounds the line).
const char* Unsafe(int strength, const std::vector<I3DPoint>& points, const I3DPoint& size)
{
    if (strength < -1 || strength > 2)
        return "strength outside -1 to 2";
    for (const I3DPoint& p : points)
        if (p.x < 0 || p.y < 0 || p.z < 0 || p.x >= size.x || p.y >= size.y || p.z >= size.z)
            return "point outside the volume";
    return nullptr;
}

// The lines of a replayed file that the engine does not apply: kept as they
// were read, and reported once.
class KeptLines
{
public:
    KeptLines(const LNudgeLines& lines, std::vector<std::string>& kept)
        : lines(lines), kept(kept)
    {
        kept.clear();
    }
    void Keep(size_t line, const char* why)
    {
        if (line < lines.sources.size())
            kept.push_back(lines.sources[line]);
        Note(line, why);
    }
    void Drop(size_t line, const char* why) { Note(line, why); }
    // Every line of the file, as when none could be applied.
    void KeepAll() { kept.assign(lines.sources.begin(), lines.sources.end()); }
    void Report(const char* path) const
    {
        if (!notes.empty())
            std::cerr << "Warning: " << path << ": nudge lines not applied (kept in the file "
                      << "unless dropped): " << notes << std::endl;
    }

private:
    void Note(size_t line, const char* why)
    {
        notes += (notes.empty() ? "" : "; ") + ("line " + std::to_string(line + 1)) + " " + why;
    }
    const LNudgeLines& lines;
    std::vector<std::string>& kept;
    std::string notes;
};

// The lines of a read file, by its shortest list.
size_t LineCount(const LNudgeLines& lines)
{
    return std::min({size_t(std::max(lines.lineNum, 0)), lines.surfaceIndices.size(),
                     lines.strengths.size(), lines.linePoints.size()});
}

bool Contains(const std::vector<int>& list, int value)
{
    return std::find(list.begin(), list.end(), value) != list.end();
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

// undone: the carried pre edits undone in the final step; null for the pre
// file, which has no carried lines.
int SaveNudgeLines(const LOCTLayerSegVOQ& e, const LEditHistory& history,
                   const std::vector<std::string>& kept, const std::vector<LNudgeEdit>* undone,
                   const char* path)
{
    if (!MayOverwrite(path, e.origSize))
        return -1;
    std::deque<ISURFACELABEL> labels;
    std::deque<ISURFACENAME> names;
    std::deque<std::string> instances;
    std::deque<int> strengths;
    std::deque<std::vector<I3DPoint>> points;
    std::deque<bool> carried;
    try
    {
        for (size_t i = 0; i < history.Count(); ++i)
        {
            const int table = LTableSurfaceIndex(history[i].surface);
            labels.push_back(ISURFACELABEL(table));
            names.push_back(ISURFACENAME(table));
            instances.push_back("NA");
            strengths.push_back(history[i].strength);
            points.push_back(history[i].points);
            carried.push_back(history[i].carried);
        }
        const int count = int(points.size());
        LNudgeLines lines;
        lines.Create(count, labels, names, instances, std::move(strengths), std::move(points),
                     e.version, e.executableName, e.executableVersion, e.executableDate,
                     e.configuration, e.authors, e.institute, e.comment, e.modificationDate,
                     e.modificationTime, e.modifier, e.approval, e.manufacturer, e.origSize,
                     e.origVoxelSize, e.laterality, e.centerType);
        lines.keptLines = kept;
        if (undone != nullptr)
        {
            lines.marksCarried = true;
            lines.carried = std::move(carried);
            lines.undoneCarried = *undone;
        }
        return lines.SaveXML(path);
    }
    catch (const std::bad_alloc&)
    {
        std::cerr << "Error: " << path << ": out of memory; not written" << std::endl;
        return -1;
    }
}

} // namespace

int LOCTLayerSegVOQ::PreSaveNudgeLinesXML(const char* path)
{
    return SaveNudgeLines(*this, preHistory, preKeptLines, nullptr, path);
}

int LOCTLayerSegVOQ::FinalSaveNudgeLinesXML(const char* path)
{
    return SaveNudgeLines(*this, finalHistory, finalKeptLines, &finalUndoneCarried, path);
}

size_t LOCTLayerSegVOQ::PreNudgeLineCount() const
{
    return preHistory.Count() + preKeptLines.size();
}

size_t LOCTLayerSegVOQ::FinalNudgeLineCount() const
{
    return finalHistory.Count() + finalKeptLines.size() + finalUndoneCarried.size();
}

int LOCTLayerSegVOQ::PreOpenNudgeLinesXML(const char* path)
{
    LNudgeLines lines;
    const int status = OpenForVolume(lines, path, origSize);
    if (status != 0 && StateOf(path) == FileState::present)
        return status; // a damaged file leaves the edits as they are
    PreUndo(true);
    KeptLines kept(lines, preKeptLines);
    if (status != 0)
        return status;

    for (size_t i = 0; i < LineCount(lines); ++i)
    {
        const int surface = lines.surfaceIndices[i];
        const char* unsafe = Unsafe(lines.strengths[i], lines.linePoints[i], origSize);
        if (surface < 0)
            kept.Keep(i, "is of no edited surface");
        else if (!Contains(preSurfaceIndices, surface))
            kept.Keep(i, "is of a surface the pre-segmentation does not segment");
        else if (unsafe != nullptr)
            kept.Keep(i, unsafe);
        else if (PreChangeDownCosts(surface, lines.strengths[i], lines.linePoints[i]) != 0)
            kept.Keep(i, "was refused");
    }
    kept.Report(path);
    if (PreResegmentSurfacesInDownOCT(true) != 0)
    {
        // The history keeps only what the graph has seen.
        std::cerr << "LOCTLayerSegVOQ::PreOpenNudgeLinesXML(): re-segmentation failed; the edits of "
                  << path << " are dropped." << std::endl;
        PreUndo(true);
        kept.KeepAll();
        return -1;
    }
    PreRetransformSurfacesInDownOCTToOrigOCT();
    return 0;
}

namespace
{

// A carried pre edit at a replay: its index in the pre history and whether
// a file line repeated it.
struct CarriedEdit
{
    size_t pre;
    bool repeated;
};

bool SameEdit(const LEditRecord& r, int surface, int strength, const std::vector<I3DPoint>& p)
{
    return r.surface == surface && r.strength == strength && r.points == p;
}

} // namespace

int LOCTLayerSegVOQ::FinalOpenNudgeLinesXML(const char* path)
{
    LNudgeLines lines;
    const int status = OpenForVolume(lines, path, origSize);
    // A damaged file leaves the edits as they are; a step that holds none
    // yet (its start) still begins with the carried-over pre edits.
    if (status != 0 && StateOf(path) == FileState::present && !finalHistory.Empty())
        return status;
    FinalUndo(true);
    finalUndoneCarried.clear();
    KeptLines kept(lines, finalKeptLines);
    // Only a file that marks its carried lines can say which were undone.
    const bool marked = status == 0 && lines.marksCarried;

    // The pre edits come first, so that every final file begins with them;
    // each undone one the file names cancels one of them.
    std::vector<bool> cancelled(marked ? lines.undoneCarried.size() : 0, false);
    std::vector<CarriedEdit> carried;
    for (size_t k = 0; k < preHistory.Count(); ++k)
    {
        const LEditRecord& pre = preHistory[k];
        bool undone = false;
        for (size_t j = 0; j < cancelled.size() && !undone; ++j)
        {
            const LNudgeEdit& u = lines.undoneCarried[j];
            if (!cancelled[j] && SameEdit(pre, u.surface, u.strength, u.points))
                cancelled[j] = undone = true;
        }
        if (undone)
            continue;
        const int band = LSurfaceMap::BandOfRange(pre.surface) == 0 ? 0 : 1;
        if (Contains(finalSurfaceIndices[band], pre.surface) &&
            FinalChangeBandCosts(pre.surface, pre.strength, pre.points) == 0)
            finalHistory.Newest().carried = true;
        carried.push_back(CarriedEdit{k, false});
    }
    // The undone marks that cancelled a pre edit stay, in their order.
    for (size_t j = 0; j < cancelled.size(); ++j)
        if (cancelled[j])
            finalUndoneCarried.push_back(lines.undoneCarried[j]);

    for (size_t i = 0; status == 0 && i < LineCount(lines); ++i)
    {
        const int surface = lines.surfaceIndices[i];
        const int strength = lines.strengths[i];
        const std::vector<I3DPoint>& points = lines.linePoints[i];
        // A line of a carried edit: in a marked file the lines it marks, in
        // any other the lines that repeat one not yet matched.
        const bool carriedLine = marked ? i < lines.carried.size() && lines.carried[i]
                                        : !preHistory.Empty();
        if (surface >= 0 && carriedLine)
        {
            CarriedEdit* match = nullptr;
            for (CarriedEdit& c : carried)
                if (match == nullptr && !c.repeated &&
                    SameEdit(preHistory[c.pre], surface, strength, points))
                    match = &c;
            // The pre history holds it: it is carried again at every replay,
            // also where this configuration cannot take it.
            if (match != nullptr)
            {
                match->repeated = true;
                continue;
            }
            if (marked)
            {
                kept.Drop(i, "is a carried pre edit that the pre step no longer holds: dropped");
                continue;
            }
        }
        const int band = LSurfaceMap::BandOfRange(surface) == 0 ? 0 : 1;
        const char* unsafe = Unsafe(strength, points, origSize);
        if (surface < 0)
            kept.Keep(i, "is of no edited surface");
        else if (!Contains(finalSurfaceIndices[band], surface))
            kept.Keep(i, "is of a surface this configuration does not segment");
        else if (unsafe != nullptr)
            kept.Keep(i, unsafe);
        else if (FinalChangeBandCosts(surface, strength, points) != 0)
            kept.Keep(i, "was refused");
    }
    kept.Report(path);

    if (FinalResegmentSurfacesInBandOCT(true) != 0)
    {
        std::cerr << "LOCTLayerSegVOQ::FinalOpenNudgeLinesXML(): re-segmentation failed; the edits "
                     "are dropped."
                  << std::endl;
        FinalUndo(true);
        kept.KeepAll();
        finalUndoneCarried = lines.undoneCarried;
        return -1;
    }
    FinalRetransformSurfacesInBandOCTToOrigOCT(true);
    return status;
}
