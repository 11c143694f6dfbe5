#include "workflow/GraphSeg.h"

#include <algorithm>
#include <chrono>
#include <climits>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <new>
#include <system_error>

#include "layerseg/LNudgeLines.h"

namespace
{

bool Exists(const std::string& path)
{
    std::error_code error;
    return std::filesystem::exists(path, error) || error;
}

// Whether every column of the listed surfaces holds a depth inside the volume.
bool Defined(const LOCTLayerSegVOQ& e, const OCTLib::ISurfaces* set,
             const std::vector<int>& surfaces)
{
    const int X = e.origSize.x, Z = e.origSize.z, Y = e.origSize.y;
    if (set == nullptr || !set->isAllocated || set->points == nullptr ||
        set->surfaceSizeX != X || set->surfaceSizeZ != Z)
        return false;
    const size_t columns = size_t(X) * size_t(Z);
    for (int s : surfaces)
    {
        if (s < 0 || s >= set->surfaceNum)
            return false;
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
    if (!image || image->GetBufferPointer() == nullptr || image->GetPixelContainer() == nullptr)
        return false;
    const auto whole = image->GetLargestPossibleRegion();
    if (image->GetBufferedRegion() != whole)
        return false;
    uint64_t count = 1;
    for (unsigned i = 0; i < 4; ++i)
    {
        const uint64_t n = whole.GetSize()[i];
        if (n == 0 || count > UINT64_MAX / n)
            return false;
        count *= n;
    }
    return image->GetPixelContainer()->Size() >= count;
}

// The points of every surface of a set (empty when it holds none).
std::vector<OCTLib::I3DPoint> Snapshot(const OCTLib::ISurfaces* set)
{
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
    if (!saved.empty() && Snapshot(set).size() == saved.size())
        std::copy(saved.begin(), saved.end(), set->points);
}

} // namespace

GraphSeg::GraphSeg() : engine(new LOCTLayerSegVOQ())
{
    // The adapters live as long as the engine; their ticks reach the panel
    // through this one signal.
    engine->preGraph->SigGraphSolving.connect([this] { SigGraphSolving(); });
    engine->finalGraphs[0]->SigGraphSolving.connect([this] { SigGraphSolving(); });
    engine->finalGraphs[1]->SigGraphSolving.connect([this] { SigGraphSolving(); });
    engine->SigKeepAlive.connect([this] { SigKeepAlive(); });
    engine->preGraph->SigKeepAlive.connect([this] { SigKeepAlive(); });
    engine->finalGraphs[0]->SigKeepAlive.connect([this] { SigKeepAlive(); });
    engine->finalGraphs[1]->SigKeepAlive.connect([this] { SigKeepAlive(); });
}

GraphSeg::~GraphSeg() { delete engine; }

void GraphSeg::GraphSegOCT(ImageType::Pointer image, const std::string& name, bool pre,
                           bool& done)
{
    studyImage = image;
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
    done = false;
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
        const std::string stem = folder + "/" + caseName;
        if (pre)
        {
            preNudgeLinesPath = stem + "_NudgeLines_Retina-VOQ-Pre.xml";
            preSurfacesPath = stem + "_Surfaces_Retina-VOQ-Pre.xml";
            ran = RunPre();
        }
        else
        {
            finalNudgeLinesPath = stem + "_NudgeLines_Retina-VOQ-Final.xml";
            finalSurfacesPath = stem + "_Surfaces_Retina-VOQ-Final.xml";
            ran = RunFinal();
        }
    }

    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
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

bool GraphSeg::RunPre()
{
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
    engine->CreateOrigOCT(size, studyImage->GetBufferPointer(), IMANUFACTURER_NA, voxelSize, 2,
                          ILATERALITY_NA, ISCANCENTERTYPE_NA);
    SigKeepAlive();
    engine->PreFillZeroRegions();
    SigKeepAlive();
    engine->PreNormalizeOrigOCT();
    SigKeepAlive();
    engine->PreCreateDownOCT();
    SigKeepAlive();
    engine->PreCreateDownCosts();
    SigKeepAlive();
    if (engine->PreSegmentSurfacesInDownOCT() != 0)
        return false;
    SigKeepAlive();
    engine->PreTransformSurfacesInDownOCTToOrigOCT();
    SigKeepAlive();

    const int replay = engine->PreOpenNudgeLinesXML(preNudgeLinesPath.c_str());
    if (replay != 0 && Exists(preNudgeLinesPath))
        std::cerr << "GraphSeg::GraphSegOCT(): " << preNudgeLinesPath
                  << " cannot be read; it is kept and not replayed." << std::endl;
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
    SigKeepAlive();
    if (engine->FinalCreateFlatOCT() != 0)
        return false;
    for (LSEGMENTATION band : {LSEGMENTATION_BAND2, LSEGMENTATION_BAND3})
    {
        SigKeepAlive();
        if (engine->FinalCreateBandOCT(band) != 0)
            return false;
        SigKeepAlive();
        engine->FinalCreateBandCosts(band);
    }
    for (LSEGMENTATION band : {LSEGMENTATION_BAND2, LSEGMENTATION_BAND3})
    {
        SigKeepAlive();
        if (engine->FinalSegmentSurfacesInBandOCT(band) != 0)
            return false;
        SigKeepAlive();
        engine->FinalTransformSurfacesInBandOCTToOrigOCT(band);
    }
    SigKeepAlive();

    const int replay = engine->FinalOpenNudgeLinesXML(finalNudgeLinesPath.c_str());
    if (replay != 0 && Exists(finalNudgeLinesPath))
        std::cerr << "GraphSeg::GraphSegOCT(): " << finalNudgeLinesPath
                  << " cannot be read; it is kept and not replayed." << std::endl;

    if (!Defined(e, e.origSurfaces, e.SurfaceMap().Shown(LSurfaceMap::Step::Final)))
    {
        std::cerr << "GraphSeg::GraphSegOCT(): the final surfaces are not segmented everywhere."
                  << std::endl;
        return false;
    }

    if (!e.preHistory.Empty())
    {
        std::cout << "GraphSeg::GraphSegOCT(): saving to " << finalNudgeLinesPath << std::endl;
        if (engine->FinalSaveNudgeLinesXML(finalNudgeLinesPath.c_str()) != 0)
            std::cerr << "GraphSeg::GraphSegOCT(): " << finalNudgeLinesPath
                      << " was not written." << std::endl;
    }
    FinalDisplaySurfaces(LSEGMENTATION_BAND2);
    FinalDisplaySurfaces(LSEGMENTATION_BAND3);
    return true;
}

size_t GraphSeg::EditCount() const
{
    return preStep ? engine->preHistory.Count() : engine->finalHistory.Count();
}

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
    engine->PreSmoothSurfacesInOrigOCT(preSmoothingOption);
    for (int s : map.Shown(LSurfaceMap::Step::Pre))
        SendSurface(map.DisplayOf(LSurfaceMap::Step::Pre, s), s);
}

void GraphSeg::FinalDisplaySurfaces(LSEGMENTATION band)
{
    const LSurfaceMap map = engine->SurfaceMap();
    engine->FinalSmoothSurfacesInOrigOCT(band, finalSmoothingOption);
    for (int s : map.BandSurfaces(band == LSEGMENTATION_BAND2 ? 0 : 1))
        if (map.DisplayOf(LSurfaceMap::Step::Final, s) >= 0)
            SendSurface(map.DisplayOf(LSurfaceMap::Step::Final, s), s);
}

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

void GraphSeg::EditGraphSeg(int surface, int strength, const std::vector<vnl_float_3>& points)
{
    if (!stepOpen)
    {
        std::cerr << "GraphSeg::EditGraphSeg(): no step to edit." << std::endl;
        return;
    }
    const std::vector<OCTLib::I3DPoint> voxels = GetNudgePoints(points);
    if (preStep)
    {
        const int global = engine->SurfaceMap().GlobalOf(LSurfaceMap::Step::Pre, surface);
        if (engine->PreChangeDownCosts(global, strength, voxels) != 0)
        {
            std::cerr << "GraphSeg::EditGraphSeg(): edit of surface " << surface << " refused."
                      << std::endl;
            return;
        }
        if (engine->PreResegmentSurfacesInDownOCT(false) != 0)
        {
            // The history keeps only what the graph has seen.
            std::cerr << "GraphSeg::EditGraphSeg(): re-segmentation failed; edit dropped."
                      << std::endl;
            engine->PreUndo(false);
            PreDisplaySurfaces();
            return;
        }
        engine->PreRetransformSurfacesInDownOCTToOrigOCT();
        PreDisplaySurfaces();
        std::cout << "GraphSeg::EditGraphSeg(): saving to " << preNudgeLinesPath << std::endl;
        if (engine->PreSaveNudgeLinesXML(preNudgeLinesPath.c_str()) != 0)
            std::cerr << "GraphSeg::EditGraphSeg(): " << preNudgeLinesPath << " was not written."
                      << std::endl;
        return;
    }

    if (engine->FinalChangeBandCosts(surface, strength, voxels) != 0)
    {
        std::cerr << "GraphSeg::EditGraphSeg(): edit of surface " << surface << " refused."
                  << std::endl;
        return;
    }
    // In the final step the display id is the global surface.
    const LSEGMENTATION band =
        engine->SurfaceMap().BandOf(surface) == 0 ? LSEGMENTATION_BAND2 : LSEGMENTATION_BAND3;
    if (engine->FinalResegmentSurfacesInBandOCT(false) != 0)
    {
        std::cerr << "GraphSeg::EditGraphSeg(): re-segmentation failed; edit dropped."
                  << std::endl;
        engine->FinalUndo(false);
        FinalDisplaySurfaces(band);
        return;
    }
    engine->FinalRetransformSurfacesInBandOCTToOrigOCT(false);
    FinalDisplaySurfaces(band);
    std::cout << "GraphSeg::EditGraphSeg(): saving to " << finalNudgeLinesPath << std::endl;
    if (engine->FinalSaveNudgeLinesXML(finalNudgeLinesPath.c_str()) != 0)
        std::cerr << "GraphSeg::EditGraphSeg(): " << finalNudgeLinesPath << " was not written."
                  << std::endl;
}

void GraphSeg::UndoEditGraphSeg(vnl_float_3&)
{
    if (!stepOpen)
    {
        std::cerr << "GraphSeg::UndoEditGraphSeg(): no step to edit." << std::endl;
        return;
    }
    const bool held = EditCount() > 0;
    int status = 0;
    if (preStep)
    {
        status = engine->PreUndo(false);
        PreDisplaySurfaces();
    }
    else
    {
        status = engine->FinalUndo(false);
        FinalDisplaySurfaces(LSEGMENTATION_BAND2);
        FinalDisplaySurfaces(LSEGMENTATION_BAND3);
    }
    if (status != 0)
        std::cerr << "GraphSeg::UndoEditGraphSeg(): re-segmentation failed." << std::endl;
    if (!held)
        return;

    const std::string& path = preStep ? preNudgeLinesPath : finalNudgeLinesPath;
    if (EditCount() > 0)
    {
        std::cout << "GraphSeg::UndoEditGraphSeg(): saving to " << path << std::endl;
        const int saved = preStep ? engine->PreSaveNudgeLinesXML(path.c_str())
                                  : engine->FinalSaveNudgeLinesXML(path.c_str());
        if (saved != 0)
            std::cerr << "GraphSeg::UndoEditGraphSeg(): " << path << " was not written."
                      << std::endl;
        return;
    }
    // Only a file of ours goes: one that cannot be read is kept.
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

void GraphSeg::SaveSegResult(bool& saved)
{
    saved = false;
    if (!stepOpen)
    {
        std::cerr << "GraphSeg::SaveSegResult(): no segmentation to save." << std::endl;
        return;
    }
    const std::string& path = preStep ? preSurfacesPath : finalSurfacesPath;
    // The save writes the smoothed surfaces over the segmented ones; a step
    // that stays open gets its segmented surfaces back.
    const std::vector<OCTLib::I3DPoint> segmented = Snapshot(engine->origSurfaces);
    int status = -1;
    if (preStep)
    {
        engine->PreCopyOrigSmoothSurfacesToOrigSurfaces();
        std::cout << "GraphSeg::SaveSegResult(): saving to " << path << std::endl;
        status = engine->PreSaveSurfacesXML(path.c_str());
    }
    else
    {
        engine->FinalCopyOrigSmoothSurfacesToOrigSurfaces(LSEGMENTATION_BAND2);
        engine->FinalCopyOrigSmoothSurfacesToOrigSurfaces(LSEGMENTATION_BAND3);
        std::cout << "GraphSeg::SaveSegResult(): saving to " << path << std::endl;
        status = engine->FinalSaveSurfacesXML(path.c_str());
    }
    if (status != 0)
    {
        // The graphs stay: the reader may edit on and save again.
        std::cerr << "GraphSeg::SaveSegResult(): " << path << " was not written." << std::endl;
        Restore(engine->origSurfaces, segmented);
        return;
    }
    stepOpen = false;
    saved = true;
}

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
    if ((stated.x != 0 || stated.y != 0 || stated.z != 0) &&
        (stated.x != size.x || stated.y != size.y || stated.z != size.z))
    {
        std::cerr << "Error: " << path << ": editing data of a scan of another size ("
                  << stated.x << " x " << stated.y << " x " << stated.z << ", not " << size.x
                  << " x " << size.y << " x " << size.z << ")" << std::endl;
        return;
    }
    const std::string& own = preStep ? preNudgeLinesPath : finalNudgeLinesPath;
    const int status = preStep ? engine->PreOpenNudgeLinesXML(path.c_str())
                               : engine->FinalOpenNudgeLinesXML(path.c_str());
    if (status == 0)
    {
        std::cout << "GraphSeg::LoadEditData(): saving to " << own << std::endl;
        const int saved = preStep ? engine->PreSaveNudgeLinesXML(own.c_str())
                                  : engine->FinalSaveNudgeLinesXML(own.c_str());
        if (saved != 0)
            std::cerr << "GraphSeg::LoadEditData(): " << own << " was not written." << std::endl;
    }
    if (preStep)
        PreDisplaySurfaces();
    else
    {
        FinalDisplaySurfaces(LSEGMENTATION_BAND2);
        FinalDisplaySurfaces(LSEGMENTATION_BAND3);
    }
}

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
    if (preStep)
        runDone = stepOpen = false;
}

void GraphSeg::ChooseConfiguration(LConfiguration* configuration, const std::string& name)
{
    if (configuration == nullptr)
        return;
    engine->ChooseConfiguration(configuration);
    engine->SetExeConfiguration(name);
}

void GraphSeg::SetSurfaceSmoothingOption(int option)
{
    std::cout << "SetSurfaceSmoothingOption(" << option << ")" << std::endl;
    if (option < 0 || option > 3)
    {
        std::cerr << "GraphSeg::SetSurfaceSmoothingOption(): option " << option
                  << " outside 0 to 3." << std::endl;
        return;
    }
    if (preStep)
        preSmoothingOption = option;
    else
        finalSmoothingOption = option;
    if (!runDone)
        return;
    if (preStep)
        PreDisplaySurfaces();
    else
    {
        FinalDisplaySurfaces(LSEGMENTATION_BAND2);
        FinalDisplaySurfaces(LSEGMENTATION_BAND3);
    }
}
