/*
 * Runs a two-step (pre and final) layered-surface segmentation of a 4-D image through an engine it
 * owns, and lets the reader edit the result with nudge points. GraphSegOCT records the image's
 * size and spacing, gets a result folder through SigGetResultPath, sets Plan()'s nudge-line and
 * surface paths and runs RunPre or RunFinal. Long engine stages go through Stage, which keeps
 * SigKeepAlive ticking while they run. A successful run sets stepOpen, which admits EditGraphSeg,
 * UndoEditGraphSeg, LoadEditData and SaveSegResult; a save clears it again. preStep picks the
 * engine's Pre or Final call throughout, and the final step needs the engine to still hold the pre
 * step's volume of the same image.
 */
#include "workflow/GraphSeg.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <climits>
#include <condition_variable>
#include <exception>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <mutex>
#include <new>
#include <system_error>
#include <thread>

#include "layerseg/LNudgeLines.h"

namespace
{

// A path whose check fails counts as existing, so callers treat it like a present file and never
// as a missing one.
bool Exists(const std::string& path)
{
    std::error_code error;
    return std::filesystem::exists(path, error) || error;
}

// Whether every column of the listed surfaces holds a depth inside the volume.
bool Defined(const LOCTLayerSegVOQ& e, const OCTLib::ISurfaces* set,
             const std::vector<int>& surfaces)
{
    // X by Z is the grid of columns and Y the depth range: in a 512 x 496 x 128 volume each
    // surface has 65536 columns, and each depth must lie in [0, 496).
    const int X = e.origSize.x, Z = e.origSize.z, Y = e.origSize.y;
    if (set == nullptr || !set->isAllocated || set->points == nullptr ||
        set->surfaceSizeX != X || set->surfaceSizeZ != Z)
        return false;
    const size_t columns = size_t(X) * size_t(Z);
    for (int s : surfaces)
    {
        if (s < 0 || s >= set->surfaceNum)
            return false;
        // Surfaces are stored one after another, X * Z points each, so surface s starts at s *
        // columns.
        const OCTLib::I3DPoint* points = set->points + size_t(s) * columns;
        for (size_t c = 0; c < columns; ++c)
            if (points[c].y < 0 || points[c].y >= Y)
                return false;
    }
    return true;
}

// Whether the image holds every voxel of its whole extent in its buffer.
bool Buffered(const GraphSeg::ImageType::Pointer& image)
{
    // A partly buffered image is refused, because the engine reads the buffer as the whole volume.
    if (!image || image->GetBufferPointer() == nullptr || image->GetPixelContainer() == nullptr)
        return false;
    const auto whole = image->GetLargestPossibleRegion();
    if (image->GetBufferedRegion() != whole)
        return false;
    uint64_t count = 1;
    for (unsigned i = 0; i < 4; ++i)
    {
        const uint64_t n = whole.GetSize()[i];
        // A zero extent, or a product of the four sizes that would overflow 64 bits, counts as not
        // buffered.
        if (n == 0 || count > UINT64_MAX / n)
            return false;
        count *= n;
    }
    return image->GetPixelContainer()->Size() >= count;
}

// The points of every surface of a set (empty when it holds none).
std::vector<OCTLib::I3DPoint> Snapshot(const OCTLib::ISurfaces* set)
{
    // An unallocated set or a negative size gives an empty snapshot, and so does a failed
    // allocation; Restore treats empty as nothing to restore.
    if (set == nullptr || !set->isAllocated || set->points == nullptr || set->surfaceNum < 0 ||
        set->surfaceSizeX < 0 || set->surfaceSizeZ < 0)
        return {};
    const size_t count =
        size_t(set->surfaceNum) * size_t(set->surfaceSizeX) * size_t(set->surfaceSizeZ);
    try
    {
        return std::vector<OCTLib::I3DPoint>(set->points, set->points + count);
    }
    catch (const std::bad_alloc&)
    {
        return {};
    }
}

void Restore(OCTLib::ISurfaces* set, const std::vector<OCTLib::I3DPoint>& saved)
{
    // Copies back only when the set still has as many points as the snapshot, so a set that was
    // reshaped in between is left alone.
    if (!saved.empty() && Snapshot(set).size() == saved.size())
        std::copy(saved.begin(), saved.end(), set->points);
}

} // namespace

// runThread starts as the constructing thread; each run resets it to its own calling thread.
GraphSeg::GraphSeg() : engine(new LOCTLayerSegVOQ()), runThread(std::this_thread::get_id())
{
    // The adapters live as long as the engine; their ticks reach the panel
    // through this one signal.
    engine->preGraph->SigGraphSolving.connect([this] { SigGraphSolving(); });
    engine->finalGraphs[0]->SigGraphSolving.connect([this] { SigGraphSolving(); });
    engine->finalGraphs[1]->SigGraphSolving.connect([this] { SigGraphSolving(); });
    // Keep-alive ticks raised on Stage's worker thread are dropped here, since Stage ticks from
    // the waiting thread itself; solving ticks are forwarded from any thread.
    auto relay = [this] {
        if (std::this_thread::get_id() == runThread)
            SigKeepAlive();
    };
    engine->SigKeepAlive.connect(relay);
    engine->preGraph->SigKeepAlive.connect(relay);
    engine->finalGraphs[0]->SigKeepAlive.connect(relay);
    engine->finalGraphs[1]->SigKeepAlive.connect(relay);
}

GraphSeg::~GraphSeg() { delete engine; }

// done stays false on every failure path; only a run that ends with its surfaces shown sets it.
void GraphSeg::GraphSegOCT(ImageType::Pointer image, const std::string& name, bool pre,
                           bool& done)
{
    studyImage = image;
    // Size and spacing are zeroed first, so a null image leaves nothing of an earlier image
    // behind.
    std::fill(std::begin(imageSize), std::end(imageSize), 0);
    std::fill(std::begin(imageSpacing), std::end(imageSpacing), 0.0);
    if (studyImage)
    {
        const ImageType::SizeType size = studyImage->GetLargestPossibleRegion().GetSize();
        const ImageType::SpacingType spacing = studyImage->GetSpacing();
        for (unsigned i = 0; i < 4; ++i)
        {
            imageSize[i] = uint64_t(size[i]);
            imageSpacing[i] = spacing[i];
        }
    }
    caseName = name;
    preStep = pre;
    runThread = std::this_thread::get_id();
    done = false;
    // Both flags are cleared before the run, so a failed run leaves no step open for edits and no
    // redisplay on smoothing changes.
    runDone = false;
    stepOpen = false;
    const auto start = std::chrono::steady_clock::now();

    std::string folder;
    SigGetResultPath(folder);

    bool ran = false;
    if (!Buffered(studyImage))
        std::cerr << "GraphSeg::GraphSegOCT(): no image to segment." << std::endl;
    else if (folder.empty())
        std::cerr << "GraphSeg::GraphSegOCT(): no result folder." << std::endl;
    else
    {
        // With folder "/r", name "c1" and the pre step, the edits file is
        // "/r/c1_NudgeLines_Retina-VOQ-Pre.xml".
        const std::string stem = folder + "/" + caseName;
        const char* step = pre ? "Pre" : "Final";
        Plan().nudgeLinesPath = stem + "_NudgeLines_Retina-VOQ-" + step + ".xml";
        Plan().surfacesPath = stem + "_Surfaces_Retina-VOQ-" + step + ".xml";
        ran = pre ? RunPre() : RunFinal();
    }

    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    // The time is printed on failure as well.
    std::cout << "total seg time=" << float(seconds) << std::endl;
    if (!ran)
    {
        std::cerr << "GraphSeg::GraphSegOCT(): the " << (pre ? "pre" : "final")
                  << " segmentation failed; nothing is shown." << std::endl;
        return;
    }
    runDone = true;
    stepOpen = true;
    done = true;
}

// Runs work on a worker thread and waits in 16 ms slices, emitting SigKeepAlive between them. If
// no thread can be started, the work runs inline followed by one tick. An exception from the work
// is rethrown here after the join; one from a keep-alive slot is rethrown only after the join too,
// since the lambda refers to this frame's locals and a joinable std::thread must not be destroyed.
void GraphSeg::Stage(const std::function<void()>& work)
{
    std::mutex lock;
    std::condition_variable ended;
    bool finished = false;
    std::exception_ptr failure;
    std::thread worker;
    try
    {
        worker = std::thread([&] {
            try
            {
                work();
            }
            catch (...)
            {
                failure = std::current_exception();
            }
            // finished is set under the lock so the waiting predicate cannot miss it between its
            // check and its sleep.
            std::lock_guard<std::mutex> hold(lock);
            finished = true;
            ended.notify_all();
        });
    }
    catch (const std::system_error&)
    {
        work();
        SigKeepAlive();
        return;
    }
    try
    {
        for (;;)
        {
            {
                std::unique_lock<std::mutex> wait(lock);
                if (ended.wait_for(wait, std::chrono::milliseconds(16), [&] { return finished; }))
                    break;
            }
            SigKeepAlive();
        }
    }
    catch (...)
    {
        worker.join();
        throw;
    }
    worker.join();
    if (failure)
        std::rethrow_exception(failure);
    SigKeepAlive();
}

bool GraphSeg::RunPre()
{
    // Only the three spatial axes are checked; each must fit the engine's int sizes.
    for (int i = 0; i < 3; ++i)
        if (imageSize[i] < 1 || imageSize[i] > uint64_t(INT_MAX))
        {
            std::cerr << "GraphSeg::GraphSegOCT(): image size out of range." << std::endl;
            return false;
        }
    const OCTLib::I3DPoint size = {int(imageSize[0]), int(imageSize[1]), int(imageSize[2])};
    const OCTLib::I3DPointf voxelSize = {float(imageSpacing[0]), float(imageSpacing[1]),
                                         float(imageSpacing[2])};
    // Time point 0 is the first x * y * z voxels of the buffer.
    Stage([&] {
        engine->CreateOrigOCT(size, studyImage->GetBufferPointer(), IMANUFACTURER_NA, voxelSize, 2,
                              ILATERALITY_NA, ISCANCENTERTYPE_NA);
    });
    Stage([&] { engine->PreFillZeroRegions(); });
    Stage([&] { engine->PreNormalizeOrigOCT(); });
    Stage([&] { engine->PreCreateDownOCT(); });
    Stage([&] { engine->PreCreateDownCosts(); });
    // The search runs on this thread, where the relay forwards the engine's own keep-alive ticks.
    if (engine->PreSegmentSurfacesInDownOCT() != 0)
        return false;
    SigKeepAlive();
    engine->PreTransformSurfacesInDownOCTToOrigOCT();
    SigKeepAlive();

    // A saved edits file of this step is replayed onto the fresh result; a missing one only
    // returns nonzero and the run goes on.
    ReplayNudgeLines(Plan().nudgeLinesPath);
    // Every shown pre surface must have a depth in every column, or the run fails and nothing is
    // sent.
    if (!Defined(*engine, engine->origSurfaces,
                 engine->SurfaceMap().Shown(LSurfaceMap::Step::Pre)))
    {
        std::cerr << "GraphSeg::GraphSegOCT(): ILM, BMEIS or OB_RPE is not segmented everywhere."
                  << std::endl;
        return false;
    }
    PreDisplaySurfaces();
    return true;
}

bool GraphSeg::RunFinal()
{
    // If the pre step ran on 512 x 496 x 128 and this image is 512 x 496 x 64, the check below
    // fails; origSize.x below 1 means no pre volume is held.
    const LOCTLayerSegVOQ& e = *engine;
    // The engine keeps the volume of the pre step: the image must be that one.
    if (imageSize[0] != uint64_t(std::max(e.origSize.x, 0)) ||
        imageSize[1] != uint64_t(std::max(e.origSize.y, 0)) ||
        imageSize[2] != uint64_t(std::max(e.origSize.z, 0)) || e.origSize.x < 1)
    {
        std::cerr << "GraphSeg::GraphSegOCT(): the final step needs the pre step of this image."
                  << std::endl;
        return false;
    }
    // A new run rebuilds the bands and their costs: edits of an earlier run
    // no longer belong to them.
    engine->FinalInitNudgeParams();
    // The pre step's search is over: going back to it runs it again.
    engine->FinalReleasePreVolumes();
    SigKeepAlive();
    int status = 0;
    // status is written on the worker and read here only after Stage has joined it.
    Stage([&] { status = engine->FinalCreateFlatOCT(); });
    if (status != 0)
        return false;
    // Band 2 is prepared first so that its search can start while band 3's volume and costs are
    // built.
    for (LSEGMENTATION band : {LSEGMENTATION_BAND2, LSEGMENTATION_BAND3})
    {
        Stage([&] { status = engine->FinalCreateBandOCT(band); });
        if (status != 0)
        {
            // Ends the band work already begun before the run is given up.
            engine->FinalEndBandPreparations();
            return false;
        }
        Stage([&] {
            engine->FinalCreateBandCosts(band);
            // Band 2's search needs nothing of band 3.
            if (band == LSEGMENTATION_BAND2)
                engine->FinalStartBand2Search();
        });
    }
    engine->FinalReleaseFlatOCT();
    SigKeepAlive();
    // Entry 0 is band 2's result and entry 1 band 3's; a failed band 2 stops the run before either
    // band is transformed.
    const std::array<int, 2> searched = engine->FinalSegmentSurfacesInBandOCTs();
    for (LSEGMENTATION band : {LSEGMENTATION_BAND2, LSEGMENTATION_BAND3})
    {
        if (searched[band == LSEGMENTATION_BAND2 ? 0 : 1] != 0)
            return false;
        SigKeepAlive();
        engine->FinalTransformSurfacesInBandOCTToOrigOCT(band);
    }
    SigKeepAlive();

    ReplayNudgeLines(Plan().nudgeLinesPath);

    if (!Defined(e, e.origSurfaces, e.SurfaceMap().Shown(LSurfaceMap::Step::Final)))
    {
        std::cerr << "GraphSeg::GraphSegOCT(): the final surfaces are not segmented everywhere."
                  << std::endl;
        return false;
    }

    // The file begins with the carried pre edits.
    if (!e.preHistory.Empty())
        SaveNudgeLines("GraphSeg::GraphSegOCT()");
    DisplaySurfaces();
    return true;
}

size_t GraphSeg::EditCount() const
{
    return preStep ? engine->preHistory.Count() : engine->finalHistory.Count();
}

// The display id is mapped through the surface map to the engine's global surface of the current
// step.
int GraphSeg::ChangeCosts(int displayId, int strength, const std::vector<OCTLib::I3DPoint>& points)
{
    const LSurfaceMap::Step step = preStep ? LSurfaceMap::Step::Pre : LSurfaceMap::Step::Final;
    const int global = engine->SurfaceMap().GlobalOf(step, displayId);
    return preStep ? engine->PreChangeDownCosts(global, strength, points)
                   : engine->FinalChangeBandCosts(global, strength, points);
}

// Returns 0 on success and -1 when the graph search fails; the surfaces are transformed back only
// after a successful search.
int GraphSeg::Resegment()
{
    if (preStep)
    {
        if (engine->PreResegmentSurfacesInDownOCT(false) != 0)
            return -1;
        engine->PreRetransformSurfacesInDownOCTToOrigOCT();
        return 0;
    }
    if (engine->FinalResegmentSurfacesInBandOCT(false) != 0)
        return -1;
    engine->FinalRetransformSurfacesInBandOCTToOrigOCT(false);
    return 0;
}

int GraphSeg::Undo(bool all)
{
    return preStep ? engine->PreUndo(all) : engine->FinalUndo(all);
}

// Reports only when the plan's own file exists and cannot be read; a missing own file is silent,
// and LoadEditData reports its chosen file itself.
int GraphSeg::ReplayNudgeLines(const std::string& path)
{
    const int status = preStep ? engine->PreOpenNudgeLinesXML(path.c_str())
                               : engine->FinalOpenNudgeLinesXML(path.c_str());
    if (status != 0 && path == Plan().nudgeLinesPath && Exists(path))
        std::cerr << "GraphSeg::GraphSegOCT(): " << path
                  << " cannot be read; it is kept and not replayed." << std::endl;
    return status;
}

void GraphSeg::SaveNudgeLines(const char* caller)
{
    const std::string& path = Plan().nudgeLinesPath;
    std::cout << caller << ": saving to " << path << std::endl;
    const int status = preStep ? engine->PreSaveNudgeLinesXML(path.c_str())
                               : engine->FinalSaveNudgeLinesXML(path.c_str());
    if (status != 0)
        std::cerr << caller << ": " << path << " was not written." << std::endl;
}

// Copies the smoothed surfaces over the segmented ones before writing, both bands in the final
// step; SaveSegResult snapshots them first for that reason.
int GraphSeg::SaveSurfaces()
{
    const std::string& path = Plan().surfacesPath;
    if (preStep)
        engine->PreCopyOrigSmoothSurfacesToOrigSurfaces();
    else
    {
        engine->FinalCopyOrigSmoothSurfacesToOrigSurfaces(LSEGMENTATION_BAND2);
        engine->FinalCopyOrigSmoothSurfacesToOrigSurfaces(LSEGMENTATION_BAND3);
    }
    std::cout << "GraphSeg::SaveSegResult(): saving to " << path << std::endl;
    return preStep ? engine->PreSaveSurfacesXML(path.c_str())
                   : engine->FinalSaveSurfacesXML(path.c_str());
}

void GraphSeg::DisplaySurfaces(int displayId)
{
    if (preStep)
    {
        PreDisplaySurfaces();
        return;
    }
    // In the final step the display id is the global surface.
    const int band = displayId >= 0 ? engine->SurfaceMap().BandOf(displayId) : -1;
    if (band != 1)
        FinalDisplaySurfaces(LSEGMENTATION_BAND2);
    if (band != 0)
        FinalDisplaySurfaces(LSEGMENTATION_BAND3);
}

// Sends the depth of each column in the set's point order; when the set does not match the volume
// or the surface index is out of range, an empty list is sent.
void GraphSeg::SendSurface(int displayId, int globalSurface)
{
    const OCTLib::ISurfaces* set = engine->origSmoothSurfaces;
    const int X = std::max(engine->origSize.x, 0), Z = std::max(engine->origSize.z, 0);
    std::vector<int> depths;
    if (set != nullptr && set->isAllocated && set->points != nullptr && set->surfaceSizeX == X &&
        set->surfaceSizeZ == Z && globalSurface >= 0 && globalSurface < set->surfaceNum)
    {
        const size_t columns = size_t(X) * size_t(Z);
        const OCTLib::I3DPoint* points = set->points + size_t(globalSurface) * columns;
        depths.resize(columns);
        for (size_t c = 0; c < columns; ++c)
            depths[c] = points[c].y;
    }
    SigSetOCTMesh(displayId, depths);
}

void GraphSeg::PreDisplaySurfaces()
{
    const LSurfaceMap map = engine->SurfaceMap();
    // Smoothing is redone before each display, so a changed option shows at once.
    engine->PreSmoothSurfacesInOrigOCT(plans[0].smoothingOption);
    for (int s : map.Shown(LSurfaceMap::Step::Pre))
        SendSurface(map.DisplayOf(LSurfaceMap::Step::Pre, s), s);
}

void GraphSeg::FinalDisplaySurfaces(LSEGMENTATION band)
{
    const LSurfaceMap map = engine->SurfaceMap();
    engine->FinalSmoothSurfacesInOrigOCT(band, plans[1].smoothingOption);
    // Surfaces of the band without a display id are not sent.
    for (int s : map.BandSurfaces(band == LSEGMENTATION_BAND2 ? 0 : 1))
        if (map.DisplayOf(LSurfaceMap::Step::Final, s) >= 0)
            SendSurface(map.DisplayOf(LSurfaceMap::Step::Final, s), s);
}

// Rounds mm / spacing to the nearest voxel and clamps it: with spacing 0.01 and x = 5.126, 512.6 +
// 0.5 truncates to 513, which in a 512-wide volume becomes 511. A non-finite value, such as one
// from a zero spacing, becomes 0, and negatives clamp to 0.
std::vector<OCTLib::I3DPoint> GraphSeg::GetNudgePoints(
    const std::vector<vnl_float_3>& points) const
{
    // A click on the last display column can land one voxel past the last
    // A-scan: every index is clamped into the volume.
    auto index = [&](float mm, int axis) {
        const double last = double(std::max<uint64_t>(imageSize[axis], 1) - 1);
        double v = double(mm) / imageSpacing[axis] + 0.5;
        if (!std::isfinite(v))
            v = 0.0;
        return int(std::clamp(std::trunc(v), 0.0, std::min(last, double(INT_MAX))));
    };
    std::vector<OCTLib::I3DPoint> voxels;
    voxels.reserve(points.size());
    for (const vnl_float_3& p : points)
        voxels.push_back({index(p[0], 0), index(p[1], 1), index(p[2], 2)});
    return voxels;
}

// Costs change first, then the graph is searched again, the surfaces redrawn and the edits file
// written; a refused cost change leaves everything as it was.
void GraphSeg::EditGraphSeg(int surface, int strength, const std::vector<vnl_float_3>& points)
{
    if (!stepOpen)
    {
        std::cerr << "GraphSeg::EditGraphSeg(): no step to edit." << std::endl;
        return;
    }
    if (ChangeCosts(surface, strength, GetNudgePoints(points)) != 0)
    {
        std::cerr << "GraphSeg::EditGraphSeg(): edit of surface " << surface << " refused."
                  << std::endl;
        return;
    }
    if (Resegment() != 0)
    {
        // The history keeps only what the graph has seen.
        std::cerr << "GraphSeg::EditGraphSeg(): re-segmentation failed; edit dropped."
                  << std::endl;
        // Undoes the cost change the failed search did not take in.
        Undo(false);
        DisplaySurfaces(surface);
        return;
    }
    DisplaySurfaces(surface);
    SaveNudgeLines("GraphSeg::EditGraphSeg()");
}

void GraphSeg::UndoEditGraphSeg(vnl_float_3&)
{
    if (!stepOpen)
    {
        std::cerr << "GraphSeg::UndoEditGraphSeg(): no step to edit." << std::endl;
        return;
    }
    // Taken before the undo: with no edit held, the edits file is not touched.
    const bool held = EditCount() > 0;
    const int status = Undo(false);
    DisplaySurfaces();
    if (status != 0)
        std::cerr << "GraphSeg::UndoEditGraphSeg(): re-segmentation failed." << std::endl;
    if (!held)
        return;

    // The file goes only when it would hold nothing: no edit, no kept line
    // and no undone carried edit.
    if (preStep ? engine->PreNudgeLineCount() > 0 : engine->FinalNudgeLineCount() > 0)
    {
        SaveNudgeLines("GraphSeg::UndoEditGraphSeg()");
        return;
    }
    // Only a file of ours goes: one that cannot be read is kept.
    const std::string& path = Plan().nudgeLinesPath;
    // The file is removed only when it is absent or reads back as nudge lines.
    LNudgeLines existing;
    if (Exists(path) && existing.OpenXML(path.c_str()) != 0)
    {
        std::cerr << "GraphSeg::UndoEditGraphSeg(): " << path
                  << " cannot be read; it is kept." << std::endl;
        return;
    }
    std::cout << "GraphSeg::UndoEditGraphSeg(): deleting " << path << std::endl;
    std::remove(path.c_str());
}

// Snapshots the segmented surfaces, writes the result, and closes the step on success; runDone
// stays true, so a smoothing change still redraws.
void GraphSeg::SaveSegResult(bool& saved)
{
    saved = false;
    if (!stepOpen)
    {
        std::cerr << "GraphSeg::SaveSegResult(): no segmentation to save." << std::endl;
        return;
    }
    // The save writes the smoothed surfaces over the segmented ones; a step
    // that stays open gets its segmented surfaces back.
    const std::vector<OCTLib::I3DPoint> segmented = Snapshot(engine->origSurfaces);
    if (SaveSurfaces() != 0)
    {
        // The graphs stay: the reader may edit on and save again.
        std::cerr << "GraphSeg::SaveSegResult(): " << Plan().surfacesPath << " was not written."
                  << std::endl;
        Restore(engine->origSurfaces, segmented);
        return;
    }
    stepOpen = false;
    saved = true;
}

// Only logs the path; nothing is written.
void GraphSeg::SaveEditData(const std::string& path)
{
    std::cout << "GraphSeg:SaveEditData(): " << path << std::endl;
}

void GraphSeg::LoadEditData(const std::string& path)
{
    std::cout << "GraphSeg:LoadEditData(): " << path << std::endl;
    if (!stepOpen)
    {
        std::cerr << "GraphSeg::LoadEditData(): no step to edit." << std::endl;
        return;
    }
    // A file that is missing or cannot be read changes nothing; the reader
    // refuses a pipe or a device without reading it.
    LNudgeLines chosen;
    if (chosen.OpenXML(path.c_str()) != 0)
    {
        std::cerr << "GraphSeg::LoadEditData(): " << path << " cannot be read." << std::endl;
        return;
    }
    // Editing data of a scan of another size is refused before the engine
    // sees it: the step's edits, its display and its file stay as they are.
    const OCTLib::I3DPoint& stated = chosen.scanSize;
    const OCTLib::I3DPoint& size = engine->origSize;
    // A scan size of all zeros states no size and is accepted.
    if ((stated.x != 0 || stated.y != 0 || stated.z != 0) &&
        (stated.x != size.x || stated.y != size.y || stated.z != size.z))
    {
        std::cerr << "Error: " << path << ": editing data of a scan of another size ("
                  << stated.x << " x " << stated.y << " x " << stated.z << ", not " << size.x
                  << " x " << size.y << " x " << size.z << ")" << std::endl;
        return;
    }
    // The step's own file is rewritten only when the replay succeeds; the surfaces are redrawn
    // either way.
    if (ReplayNudgeLines(path) == 0)
        SaveNudgeLines("GraphSeg::LoadEditData()");
    DisplaySurfaces();
}

// Clears the graphs and nudge parameters of both steps and closes any open step.
void GraphSeg::Reset()
{
    engine->PreDeleteGraph();
    engine->FinalDeleteGraphs();
    engine->PreInitNudgeParams();
    engine->FinalInitNudgeParams();
    runDone = false;
    stepOpen = false;
}

void GraphSeg::PreDeleteGraph()
{
    engine->PreDeleteGraph();
    // Closes the step only when the current step is the pre step; a final step stays open.
    if (preStep)
        runDone = stepOpen = false;
}

void GraphSeg::ChooseConfiguration(LConfiguration* configuration, const std::string& name)
{
    // A null configuration is ignored and the engine keeps its current one.
    if (configuration == nullptr)
        return;
    engine->ChooseConfiguration(configuration);
    engine->SetExeConfiguration(name);
}

void GraphSeg::SetSurfaceSmoothingOption(int option)
{
    std::cout << "SetSurfaceSmoothingOption(" << option << ")" << std::endl;
    // Options outside 0 to 3 are refused and the plan keeps its earlier value.
    if (option < 0 || option > 3)
    {
        std::cerr << "GraphSeg::SetSurfaceSmoothingOption(): option " << option
                  << " outside 0 to 3." << std::endl;
        return;
    }
    Plan().smoothingOption = option;
    if (runDone)
        DisplaySurfaces();
}
