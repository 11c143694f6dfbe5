// State and set-up of the segmentation engine: construction, configuration,
// the full-resolution volume, graph deletion and the edit-history resets.

#include "layerseg/LOCTLayerSegVOQ.h"

#include <algorithm>
#include <cstdint>

#include "octlib/VolumeGeometry.h"

namespace
{

// Deletes the object and nulls the member, so a second call on the same member deletes nothing and
// any later null check of it sees no object.
template <typename T>
void DeleteOwned(T*& object)
{
    delete object;
    object = nullptr;
}

// Entries of a record's list that fit its room.
int EntriesToCopy(int count, int room) { return std::clamp(count, 0, room); }

} // namespace

// Every owned volume, surface set, cost, mask and graph is allocated once here and kept until the
// destructor; the later set-up calls refill them instead of replacing them. The value-initialised
// arrays start at zero, and the header texts start empty until InitSurfacesParams fills them.
LOCTLayerSegVOQ::LOCTLayerSegVOQ()
    : config(nullptr), origSize(), origVoxelSize(), downSize(), downVoxelSize(), flatSize(),
      flatVoxelSize(), bandSizes(), bandVoxelSizes(), bytesPerVoxel(0),
      manufacturer(IMANUFACTURER_NA), laterality(ILATERALITY_NA), centerType(ISCANCENTERTYPE_NA),
      downFactorY(1), bandTops(), foveaPoint{-1, -1, -1}, preCostType(LCOSTTYPE_NONE),
      preDownsampledOctVoxelSizeY(0.0f), preGraphDownsamplingFactorX(0),
      preGraphDownsamplingFactorZ(0), preLocalMaskRadius(0.0f), preNudgeMarginX(0.0f),
      preNudgeMarginY(0.0f), preNudgeMarginZ(0.0f), preNudgeDepth(0.0f),
      preNudgeDepthRatio(0.0f), preSurfaceNum(0), finalCostType(), finalOctTopSurfaceIndex(),
      finalOctTopMargin(), finalOctBottomSurfaceIndex(), finalOctBottomMargin(),
      finalGraphDownsamplingFactorX(), finalGraphDownsamplingFactorZ(), finalLocalMaskRadius(),
      finalFoveaMarginX(), finalFoveaMarginY(), finalFoveaMarginZ(), finalFoveaDepth(),
      finalFoveaDepthRatio(), finalFoveaPosY(), finalFoveaUse(), finalNudgeMarginX(),
      finalNudgeMarginY(), finalNudgeMarginZ(), finalNudgeDepth(), finalNudgeDepthRatio(),
      finalSurfaceNum(), finalRegionNum(), labels(), names(), approval(false)
{
    origOCT = new OCTLib::IOCT();
    origSurfaces = new OCTLib::ISurfaces();
    origSmoothSurfaces = new OCTLib::ISurfaces();
    downOCT = new OCTLib::IOCT();
    downSurfaces = new OCTLib::ISurfaces();
    // One cost volume for each surface of the pre step (costSurfaceCount slots).
    for (LCost*& cost : downCosts)
        cost = new LCost();
    preMask = new L2DData();
    preGraph = new LQUORBISGraph();
    flatOCT = new OCTLib::IOCT();
    flatSurfaces = new OCTLib::ISurfaces();
    // Band slot 0 holds band 2 and slot 1 holds band 3, matching the order of the final blocks.
    for (int b = 0; b < 2; ++b)
    {
        bandOCTs[b] = new OCTLib::IOCT();
        bandSurfaces[b] = new OCTLib::ISurfaces();
    }
    // bandCostCount slots: 12 surface slots first, then the region slots from regionSlot on.
    for (LCost*& cost : bandCosts)
        cost = new LCost();
    for (L2DData*& mask : bandMasks)
        mask = new L2DData();
    for (LQUORBISGraph*& graph : finalGraphs)
        graph = new LQUORBISGraph();
    // Fills the labels, names, instances and header texts; configuration stays "NA" until
    // SetExeConfiguration sets it.
    InitSurfacesParams();
}

// The worker threads are joined before anything is deleted. They may still be using graphs, costs
// or masks, and destroying a joinable std::thread calls std::terminate.
LOCTLayerSegVOQ::~LOCTLayerSegVOQ()
{
    if (band2Search.joinable())
        band2Search.join();
    for (std::thread& t : bandPreparations)
        if (t.joinable())
            t.join();
    if (prePreparation.joinable())
        prePreparation.join();
    DeleteOwned(origOCT);
    DeleteOwned(origSurfaces);
    DeleteOwned(origSmoothSurfaces);
    DeleteOwned(downOCT);
    DeleteOwned(downSurfaces);
    for (LCost*& cost : downCosts)
        DeleteOwned(cost);
    DeleteOwned(preMask);
    DeleteOwned(preGraph);
    DeleteOwned(flatOCT);
    DeleteOwned(flatSurfaces);
    for (int b = 0; b < 2; ++b)
    {
        DeleteOwned(bandOCTs[b]);
        DeleteOwned(bandSurfaces[b]);
    }
    for (LCost*& cost : bandCosts)
        DeleteOwned(cost);
    for (L2DData*& mask : bandMasks)
        DeleteOwned(mask);
    for (LQUORBISGraph*& graph : finalGraphs)
        DeleteOwned(graph);
    // Clears both edit histories and their kept lines, and the final step's undone carried list.
    PreInitNudgeParams();
    FinalInitNudgeParams();
}

// For each of the 13 engine surfaces, the label and the name both take that surface's
// surface-table index from LSurfaceMap::TableIndexOf, and the instance is "NA".
void LOCTLayerSegVOQ::InitSurfacesParams()
{
    for (int s = 0; s < surfaceCount; ++s)
    {
        labels[s] = static_cast<ISURFACELABEL>(LSurfaceMap::TableIndexOf(s));
        names[s] = static_cast<ISURFACENAME>(LSurfaceMap::TableIndexOf(s));
        instances[s] = "NA";
    }
    version = "4.0.0";
    executableName = "Lamivex";
    executableVersion = "5.0.0";
    executableDate = "11/03/2017";
    configuration = "NA";
    authors = "NA";
    institute = "NA";
    comment = "For investigational use only, not FDA approved";
    modificationDate = "NA";
    modificationTime = "NA";
    modifier = "NA";
    // These texts go into the header of every surfaces and editing-data file written after this.
    approval = false;
}

// The pointer is stored even when it is null. With null, the copies of an earlier configuration
// stay as they were.
void LOCTLayerSegVOQ::ChooseConfiguration(LConfiguration* configuration)
{
    config = configuration;
    if (configuration == nullptr)
        return;
    // The Copy steps append with push_back, so without this clear a second ChooseConfiguration
    // would double every list.
    ClearConfigurationCopies();
    CopyPreBlock(configuration->preSegmentation);
    for (int b = 0; b < 2; ++b)
        CopyFinalBlock(b, configuration->finalSegmentation[b]);
}

// Only the lists are emptied; the scalar copies are overwritten by CopyPreBlock and
// CopyFinalBlock.
void LOCTLayerSegVOQ::ClearConfigurationCopies()
{
    preSurfaceIndices.clear();
    preGaussianSigmaX.clear();
    preGaussianSigmaY.clear();
    preGaussianSigmaZ.clear();
    preVoxelTransition.clear();
    preSmoothnessRatioXToY.clear();
    preSmoothnessRatioZToY.clear();
    preMinSurfaceSeparation.clear();
    preMaxSurfaceSeparation.clear();
    preLocalSmoothnessRatioXToY.clear();
    preLocalSmoothnessRatioZToY.clear();
    preLocalMinSurfaceSeparation.clear();
    preLocalMaxSurfaceSeparation.clear();
    preSmoothingSigmaX.clear();
    for (int b = 0; b < 2; ++b)
    {
        finalSurfaceIndices[b].clear();
        finalRatioAlpha[b].clear();
        finalVoiTopSurfaceIndex[b].clear();
        finalVoiTopMargin[b].clear();
        finalVoiBottomSurfaceIndex[b].clear();
        finalVoiBottomMargin[b].clear();
        finalGaussianSigmaX[b].clear();
        finalGaussianSigmaY[b].clear();
        finalGaussianSigmaZ[b].clear();
        finalVoxelTransition[b].clear();
        finalSmoothnessRatioXToY[b].clear();
        finalSmoothnessRatioZToY[b].clear();
        finalMinSurfaceSeparation[b].clear();
        finalMaxSurfaceSeparation[b].clear();
        finalLocalSmoothnessRatioXToY[b].clear();
        finalLocalSmoothnessRatioZToY[b].clear();
        finalLocalMinSurfaceSeparation[b].clear();
        finalLocalMaxSurfaceSeparation[b].clear();
        finalSmoothingSigmaX[b].clear();
        finalRegionIndices[b].clear();
        finalRegionClass[b].clear();
        finalMeanVoxelIntensity[b].clear();
        finalSdVoxelIntensity[b].clear();
    }
}

// preSurfaceNum keeps the record's count as given, but the lists get only clamp(count, 0,
// surfaceRoom) entries. A count of -1 leaves the lists empty while preSurfaceNum is -1, and a
// count of surfaceRoom + 3 gives surfaceRoom entries. Code that loops over preSurfaceNum therefore
// cannot rely on the list sizes matching it.
void LOCTLayerSegVOQ::CopyPreBlock(const LPreSegParams& pre)
{
    preCostType = pre.costType;
    preDownsampledOctVoxelSizeY = pre.downsampledOctVoxelSizeY;
    preGraphDownsamplingFactorX = pre.graphDownsamplingFactorX;
    preGraphDownsamplingFactorZ = pre.graphDownsamplingFactorZ;
    preLocalMaskRadius = pre.localMaskRadius;
    preNudgeMarginX = pre.nudgeMarginX;
    preNudgeMarginY = pre.nudgeMarginY;
    preNudgeMarginZ = pre.nudgeMarginZ;
    preNudgeDepth = pre.nudgeDepth;
    preNudgeDepthRatio = pre.nudgeDepthRatio;
    preSurfaceNum = pre.surfaceNum;
    // Entry i of each list comes from surfaces[i], so the lists stay parallel, indexed by
    // pre-surface position.
    for (int i = 0; i < EntriesToCopy(pre.surfaceNum, LPreSegParams::surfaceRoom); ++i)
    {
        const LSurfaceParams& s = pre.surfaces[i];
        preSurfaceIndices.push_back(s.index);
        preGaussianSigmaX.push_back(s.gaussianSigmaX);
        preGaussianSigmaY.push_back(s.gaussianSigmaY);
        preGaussianSigmaZ.push_back(s.gaussianSigmaZ);
        preVoxelTransition.push_back(s.voxelTransition);
        preSmoothnessRatioXToY.push_back(s.smoothnessRatioXToY);
        preSmoothnessRatioZToY.push_back(s.smoothnessRatioZToY);
        preMinSurfaceSeparation.push_back(s.minSurfaceSeparation);
        preMaxSurfaceSeparation.push_back(s.maxSurfaceSeparation);
        preLocalSmoothnessRatioXToY.push_back(s.localSmoothnessRatioXToY);
        preLocalSmoothnessRatioZToY.push_back(s.localSmoothnessRatioZToY);
        preLocalMinSurfaceSeparation.push_back(s.localMinSurfaceSeparation);
        preLocalMaxSurfaceSeparation.push_back(s.localMaxSurfaceSeparation);
        preSmoothingSigmaX.push_back(s.smoothingSigmaX);
    }
}

// b is the band slot (0 for band 2, 1 for band 3). Surfaces and regions are each clamped to their
// own room, in the same way as CopyPreBlock.
void LOCTLayerSegVOQ::CopyFinalBlock(int b, const LFinalSegParams& f)
{
    finalCostType[b] = f.costType;
    finalOctTopSurfaceIndex[b] = f.octTopSurfaceIndex;
    finalOctTopMargin[b] = f.octTopMargin;
    finalOctBottomSurfaceIndex[b] = f.octBottomSurfaceIndex;
    finalOctBottomMargin[b] = f.octBottomMargin;
    finalGraphDownsamplingFactorX[b] = f.graphDownsamplingFactorX;
    finalGraphDownsamplingFactorZ[b] = f.graphDownsamplingFactorZ;
    finalLocalMaskRadius[b] = f.localMaskRadius;
    finalFoveaMarginX[b] = f.foveaMarginX;
    finalFoveaMarginY[b] = f.foveaMarginY;
    finalFoveaMarginZ[b] = f.foveaMarginZ;
    finalFoveaDepth[b] = f.foveaDepth;
    finalFoveaDepthRatio[b] = f.foveaDepthRatio;
    finalFoveaPosY[b] = f.foveaPosY;
    finalFoveaUse[b] = f.foveaUse;
    finalNudgeMarginX[b] = f.nudgeMarginX;
    finalNudgeMarginY[b] = f.nudgeMarginY;
    finalNudgeMarginZ[b] = f.nudgeMarginZ;
    finalNudgeDepth[b] = f.nudgeDepth;
    finalNudgeDepthRatio[b] = f.nudgeDepthRatio;
    finalSurfaceNum[b] = f.surfaceNum;
    for (int i = 0; i < EntriesToCopy(f.surfaceNum, LFinalSegParams::surfaceRoom); ++i)
    {
        const LSurfaceParams& s = f.surfaces[i];
        finalSurfaceIndices[b].push_back(s.index);
        finalRatioAlpha[b].push_back(s.ratioAlpha);
        finalVoiTopSurfaceIndex[b].push_back(s.voiTopSurfaceIndex);
        finalVoiTopMargin[b].push_back(s.voiTopMargin);
        finalVoiBottomSurfaceIndex[b].push_back(s.voiBottomSurfaceIndex);
        finalVoiBottomMargin[b].push_back(s.voiBottomMargin);
        finalGaussianSigmaX[b].push_back(s.gaussianSigmaX);
        finalGaussianSigmaY[b].push_back(s.gaussianSigmaY);
        finalGaussianSigmaZ[b].push_back(s.gaussianSigmaZ);
        finalVoxelTransition[b].push_back(s.voxelTransition);
        finalSmoothnessRatioXToY[b].push_back(s.smoothnessRatioXToY);
        finalSmoothnessRatioZToY[b].push_back(s.smoothnessRatioZToY);
        finalMinSurfaceSeparation[b].push_back(s.minSurfaceSeparation);
        finalMaxSurfaceSeparation[b].push_back(s.maxSurfaceSeparation);
        finalLocalSmoothnessRatioXToY[b].push_back(s.localSmoothnessRatioXToY);
        finalLocalSmoothnessRatioZToY[b].push_back(s.localSmoothnessRatioZToY);
        finalLocalMinSurfaceSeparation[b].push_back(s.localMinSurfaceSeparation);
        finalLocalMaxSurfaceSeparation[b].push_back(s.localMaxSurfaceSeparation);
        finalSmoothingSigmaX[b].push_back(s.smoothingSigmaX);
    }
    // As with the surfaces, finalRegionNum[b] keeps the raw count even when the region lists hold
    // fewer entries (clamped to regionRoom).
    finalRegionNum[b] = f.regionNum;
    for (int i = 0; i < EntriesToCopy(f.regionNum, LFinalSegParams::regionRoom); ++i)
    {
        const LRegionParams& r = f.regions[i];
        finalRegionIndices[b].push_back(r.index);
        finalRegionClass[b].push_back(r.regionClass);
        finalMeanVoxelIntensity[b].push_back(r.meanVoxelIntensity);
        finalSdVoxelIntensity[b].push_back(r.sdVoxelIntensity);
    }
}

void LOCTLayerSegVOQ::SetExeConfiguration(std::string name) { configuration = std::move(name); }

// Built from the current configuration copies, so another ChooseConfiguration can change the
// numbering it returns.
LSurfaceMap LOCTLayerSegVOQ::SurfaceMap() const
{
    return LSurfaceMap(preSurfaceIndices, finalSurfaceIndices[0], finalSurfaceIndices[1]);
}

// A null set is ignored. The set gets size.x by size.z columns for each of the surfaceCount
// surfaces, with the engine's current header texts.
void LOCTLayerSegVOQ::CreateSurfaceSet(OCTLib::ISurfaces* set, OCTLib::I3DPoint size,
                                       OCTLib::I3DPointf voxelSize)
{
    if (set == nullptr)
        return;
    set->Create(size.x, size.z, surfaceCount, labels, names, instances, version, executableName,
                executableVersion, executableDate, configuration, authors, institute, comment,
                modificationDate, modificationTime, modifier, approval, manufacturer, size,
                voxelSize, laterality, centerType);
}

void LOCTLayerSegVOQ::CreateOrigOCT(OCTLib::I3DPoint size, unsigned short* voxels,
                                    IMANUFACTURER volumeManufacturer, OCTLib::I3DPointf voxelSize,
                                    int volumeBytesPerVoxel, ILATERALITY volumeLaterality,
                                    ISCANCENTERTYPE volumeCenterType)
{
    // The volume's attributes are read back from origOCT only in StartRun, after this Create.
    origOCT->Create(size, voxels, volumeManufacturer, voxelSize, volumeBytesPerVoxel,
                    volumeLaterality, volumeCenterType);
    // A volume that could not be allocated is taken as empty, so that the
    // pipeline finds nothing to read.
    if (origOCT->Buffer() == nullptr)
        origOCT->size = OCTLib::I3DPoint();

    // Resets every run-dependent result, so the graphs and histories of a previous volume cannot
    // be applied to this one.
    StartRun();
}

void LOCTLayerSegVOQ::StartRun()
{
    // These copies are what the pipeline steps read; they change only when the next StartRun runs.
    origSize = origOCT->size;
    origVoxelSize = origOCT->voxelSize;
    bytesPerVoxel = origOCT->bytesPerVoxel;
    manufacturer = origOCT->manufacturer;
    laterality = origOCT->laterality;
    centerType = origOCT->centerType;
    const unsigned short* samples = origOCT->Buffer();
    // The count is zero without a buffer, which avoids max_element over a null range. For example,
    // a volume whose largest sample is 255 gives true, one with 256 gives false, and an empty
    // volume gives false.
    const uint64_t count = samples != nullptr ? OCTLib::VoxelCount(origSize) : 0;
    displaySamples = count > 0 && *std::max_element(samples, samples + count) <= 255;
    // Both full-resolution sets are rebuilt at the new size, with every depth -1, so no earlier
    // result survives.
    CreateSurfaceSet(origSurfaces, origSize, origVoxelSize);
    CreateSurfaceSet(origSmoothSurfaces, origSize, origVoxelSize);
    // The graph deletions join their worker threads first, so no early build or band search is
    // still using a graph when it is emptied.
    PreDeleteGraph();
    FinalDeleteGraphs();
    PreInitNudgeParams();
    FinalInitNudgeParams();
}

// A failed Open returns its status without StartRun, so the surfaces, graphs and histories of the
// previous run stay as they were.
int LOCTLayerSegVOQ::OpenOrigOCT(const char* path, ISCANCENTERTYPE volumeCenterType)
{
    const int status = origOCT->Open(path);
    if (status != 0)
        return status;
    // The caller's centre type replaces whatever Open set, before StartRun copies it into
    // centerType.
    origOCT->centerType = volumeCenterType;
    StartRun();
    return 0;
}

// After this, the next pre editing-data save writes no earlier edit and no kept line.
void LOCTLayerSegVOQ::PreInitNudgeParams()
{
    preHistory.Clear();
    preKeptLines.clear();
}

// Also forgets the undone carried edits, so a later replay carries every pre edit over again.
void LOCTLayerSegVOQ::FinalInitNudgeParams()
{
    finalHistory.Clear();
    finalKeptLines.clear();
    finalUndoneCarried.clear();
}

void LOCTLayerSegVOQ::PreDeleteGraph()
{
    // Waits for the early graph build before Delete, because that build runs on its own thread
    // using preGraph.
    PreJoinPreparation();
    if (preGraph != nullptr)
        preGraph->Delete();
}

void LOCTLayerSegVOQ::FinalDeleteGraphs()
{
    // Band 2's search may still be running on a worker thread, so it is joined before either graph
    // is deleted.
    FinalJoinBand2Search();
    for (LQUORBISGraph* graph : finalGraphs)
        if (graph != nullptr)
            graph->Delete();
}
