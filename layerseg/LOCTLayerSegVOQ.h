#ifndef LAYERSEG_LOCTLAYERSEGVOQ_H
#define LAYERSEG_LOCTLAYERSEGVOQ_H

// LOCTLayerSegVOQ: the segmentation engine of one volume. It holds the
// full-resolution volume, the depth-down-sampled volume with its graph (the
// pre-segmentation), the volume flattened to REF with its two band volumes and
// their graphs (the final segmentation), the 13 surfaces (global index 0 ILM
// to 11 OB_RPE, 12 REF) on each, the smoothed results, both edit histories
// and the header texts of every file it writes.
// Order: ChooseConfiguration (the values are copied), CreateOrigOCT, then the
// Pre... operations, then the Final... operations; edits and undo after a
// step's search. Owned objects live as long as the engine and are re-filled
// by each run. Nothing here throws.

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <boost/signals2/signal.hpp>

#include "graphsearch/LQUORBISGraph.h"
#include "layercost/L2DData.h"
#include "layerseg/LConfiguration.h"
#include "layerseg/LDepthSnapshot.h"
#include "layerseg/LEditHistory.h"
#include "layerseg/LNudgeLines.h"
#include "layerseg/LSurfaceMap.h"
#include "layercost/LCost.h"
#include "layercost/LTypes.h"
#include "octlib/IOCT.h"
#include "octlib/ISurfaces.h"
#include "octlib/OCTTypes.h"

class LOCTLayerSegVOQ
{
public:
    static constexpr int surfaceCount = LSurfaceMap::surfaceCount; // global surfaces 0 to 12
    static constexpr int referenceSurface = LSurfaceMap::refSurface;
    static constexpr int costSurfaceCount = LSurfaceMap::segmentedCount;
    static constexpr int bandCostCount = 26; // 12 surface slots, then 14 region slots
    static constexpr int regionSlot = 12;    // band cost slot of region 0

    LOCTLayerSegVOQ();
    ~LOCTLayerSegVOQ();
    LOCTLayerSegVOQ(const LOCTLayerSegVOQ&) = delete;
    LOCTLayerSegVOQ& operator=(const LOCTLayerSegVOQ&) = delete;

    // Set-up.
    void InitSurfacesParams();
    // Keeps the pointer and replaces every configuration copy; a later change
    // of the record does not reach the engine.
    void ChooseConfiguration(LConfiguration* configuration);
    void SetExeConfiguration(std::string name);
    // The numbering of the surface lists the engine holds now.
    LSurfaceMap SurfaceMap() const;
    // Copies the volume (x fastest, then y, then z), empties every surface
    // set, deletes the graphs and clears both edit histories.
    void CreateOrigOCT(OCTLib::I3DPoint size, unsigned short* voxels, IMANUFACTURER manufacturer,
                       OCTLib::I3DPointf voxelSize, int bytesPerVoxel, ILATERALITY laterality,
                       ISCANCENTERTYPE centerType);
    // Reads the volume from a file instead; the status of IOCT::Open.
    int OpenOrigOCT(const char* path, ISCANCENTERTYPE centerType);
    void PreInitNudgeParams();
    void FinalInitNudgeParams();
    void PreDeleteGraph();
    void FinalDeleteGraphs();
    // Makes set a surface set of the 13 engine surfaces for a volume of that
    // size and voxel size, with the engine's header; every depth -1.
    void CreateSurfaceSet(OCTLib::ISurfaces* set, OCTLib::I3DPoint size,
                          OCTLib::I3DPointf voxelSize);

    // Helpers of the pipeline steps.
    // Mask of an ellipse of half-axes rx, rz columns around (cx, cz): the
    // integer part of (1 - sqrt(q)) * 254 + 1 inside, 0 outside. An axis of
    // one column takes no part in q.
    static void FillEllipseMask(L2DData* mask, int width, int height, float cx, float cz, float rx,
                                float rz);
    // The derivatives of one volume already computed, one per set of sigmas
    // (the surfaces of a graph share a few sets).
    struct DerivativeCache
    {
        struct Entry
        {
            double sigmas[3] = {0.0, 0.0, 0.0};
            LCost::ImageType::Pointer derivative;
        };
        const OCTLib::IOCT* volume = nullptr;
        std::vector<Entry> entries;
    };
    // Surface costs of a volume into cost: its samples as floats, smoothed
    // along x, z and y (sigmas in mm) with the first derivative along y,
    // mapped by the transition with the weight, as LCostProcess::SurfCosts
    // with mode 3 and order 1 gives them.
    static void ComputeSurfaceCost(LCost* cost, const OCTLib::IOCT* volume, OCTLib::I3DPoint size,
                                   OCTLib::I3DPointf voxelSize, double sigmaX, double sigmaY,
                                   double sigmaZ, LVOXELTRANSITION transition, float weight,
                                   DerivativeCache& cache);
    // Constraints in voxels: smoothness max(1, trunc(v / ratio / vy + 0.5)),
    // separations trunc(value / vy + 0.5).
    static void ConstraintVoxels(const std::vector<float>& ratioX, const std::vector<float>& ratioZ,
                                 const std::vector<float>& minSeparation,
                                 const std::vector<float>& maxSeparation,
                                 OCTLib::I3DPointf voxelSize, std::vector<int>& smoothX,
                                 std::vector<int>& smoothZ, std::vector<int>& lower,
                                 std::vector<int>& upper);
    // Copies the listed surfaces from origSurfaces into origSmoothSurfaces,
    // smooths each along x with its sigma * option / 3 and lifts each where it
    // lies above the one listed before it; endsAlongLine runs each row on
    // past its ends along its slope instead of repeating the end depth.
    // False when a surface's smoothing failed (that surface is left as
    // copied).
    bool SmoothListedSurfaces(const std::vector<int>& surfaces, const std::vector<float>& sigmas,
                              int option, bool endsAlongLine = false);
    // Copies the listed surfaces from origSmoothSurfaces back into origSurfaces.
    void CopyListedSmoothSurfaces(const std::vector<int>& surfaces);
    // Where the pre step's deepest surface runs under no RPE for a stretch
    // (past the disc margin), its columns take the costs of the nearest
    // column with an RPE, for every pre surface but the first; true when a
    // column changed.
    bool PreFillCostsPastRPE();
    // One search of the pre graph with its costs and constraints.
    int PreSearchDownOCT();
    // Depth of surface s at column (x, z) in set.
    static int& DepthAt(OCTLib::ISurfaces* set, int s, int x, int z);
    // trunc(v) as an int, saturated at half the int range; NaN gives 0.
    static int Truncated(double v);
    // Takes the attributes of origOCT, empties both full-resolution surface
    // sets, deletes the graphs and clears both edit histories.
    void StartRun();

    // Pre-segmentation, in this order. The search returns the adapter's
    // status: 0, or -1 for a failed search (a failed step).
    void PreFillZeroRegions();
    void PreNormalizeOrigOCT();
    void PreCreateDownOCT();
    void PreCreateDownCosts();
    int PreSegmentSurfacesInDownOCT();
    void PreTransformSurfacesInDownOCTToOrigOCT();
    void PreSmoothSurfacesInOrigOCT(int option);

    // Final segmentation: flattening, then per band (2, then 3) the band
    // volume and its costs, then per band the search and the mapping back.
    // -1 from any of them fails the step: OB_RPE not segmented everywhere,
    // an empty or oversized band, a failed search.
    int FinalCreateFlatOCT();
    int FinalCreateBandOCT(LSEGMENTATION segmentation);
    void FinalCreateBandCosts(LSEGMENTATION segmentation);
    int FinalSegmentSurfacesInBandOCT(LSEGMENTATION segmentation);
    // Both band searches, each as FinalSegmentSurfacesInBandOCT gives its
    // status (band 2 first). With bandsAtOnce they run at the same time on
    // worker threads while the calling thread alone emits their progress
    // ticks and keep-alives (between which handlers may process events);
    // without it, or where no thread can be started, one after the other on
    // the calling thread. A failed band 2 leaves band 3 unsearched.
    std::array<int, 2> FinalSegmentSurfacesInBandOCTs();
    // With bandsAtOnce, band 2's search starts on a worker thread as soon as
    // its costs are made (call after FinalCreateBandCosts(2)), while band 3
    // is cut and its costs made; FinalSegmentSurfacesInBandOCTs takes its
    // status instead of searching band 2 again, FinalEndBandPreparations
    // waits for it in a step that ends before. Meanwhile nothing may touch
    // band 2's costs, mask, surfaces or graph. Without bandsAtOnce, nothing.
    void FinalStartBand2Search();
    // With graphsEarly, FinalCreateBandCosts builds the band's graph on a
    // thread of its own while it makes the costs (LQUORBISGraph::PrepareSearch;
    // the search takes it). This waits for both and emits what they deferred,
    // for a step that ends before its searches; the searches wait themselves.
    void FinalEndBandPreparations();
    // What the final step no longer needs once it has begun: the
    // down-sampled volume, its cost volumes and graph (the pre edits stay
    // recorded for the carry-over), and, once both bands are cut, the
    // flattened volume.
    void FinalReleasePreVolumes();
    void FinalReleaseFlatOCT();
    void FinalTransformSurfacesInBandOCTToOrigOCT(LSEGMENTATION segmentation);
    void FinalSmoothSurfacesInOrigOCT(LSEGMENTATION segmentation, int option);
    void FinalDeleteGraph(LSEGMENTATION segmentation);

    // Edits, re-segmentation and undo.
    // A cost change lowers the surface's costs around the polyline through
    // the points (full-resolution voxels) and records one edit in the step's
    // history; it does not re-solve. -1, with nothing recorded or changed,
    // for a surface without a cost volume in the step, a polyline whose
    // rasterised length runs far beyond the volume, or a step's history that
    // would grow beyond historyBytesLimit.
    int PreChangeDownCosts(int surface, int strength, std::vector<OCTLib::I3DPoint> points);
    int FinalChangeBandCosts(int surface, int strength, std::vector<OCTLib::I3DPoint> points);
    // Appends the points from the first end up to one step before the second.
    void Bresenham3D(int x1, int y1, int z1, int x2, int y2, int z2, std::vector<int>& out);
    // Incremental re-solve with the edits that the step's graphs have not
    // taken yet, the newest after each cost change (false), or with every
    // edit (true, only on graphs that have taken none); 0, or -1 when a
    // re-solve failed.
    int PreResegmentSurfacesInDownOCT(bool all);
    int FinalResegmentSurfacesInBandOCT(bool all);
    void PreRetransformSurfacesInDownOCTToOrigOCT();
    void FinalRetransformSurfacesInBandOCTToOrigOCT(bool all);
    // Restores the costs of the newest or of all edits, re-solves (the graph
    // goes back only from edits it has taken), maps back and removes them;
    // 0 with nothing to undo.
    int PreUndo(bool all);
    int FinalUndo(bool all);
    // Bytes of recorded costs that the history of one step may hold: a
    // replayed file of a few thousand long lines would otherwise exhaust
    // memory. An edit beyond it is refused (-1) with a message.
    uint64_t historyBytesLimit = uint64_t(2) << 30;

    // How the searches run; the surfaces are the same either way.
    // preRowWindow: the pre graph holds only the rows the retina can occupy
    // (LRetinaRows, a margin of 0.2 mm); bandsAtOnce: see
    // FinalSegmentSurfacesInBandOCTs; graphsEarly: each graph is built on a
    // thread of its own while its costs are made (PreCreateDownCosts,
    // FinalCreateBandCosts, FinalEndBandPreparations).
    struct SearchOptions
    {
        bool preRowWindow = true;
        bool bandsAtOnce = true;
        bool graphsEarly = true;
    };
    SearchOptions searchOptions;

    // Results.
    void PreCopyOrigSmoothSurfacesToOrigSurfaces();
    void FinalCopyOrigSmoothSurfacesToOrigSurfaces(LSEGMENTATION segmentation);
    int PreSaveSurfacesXML(const char* path);
    // A written surfaces file frees the step's graphs; a failed write keeps
    // them for further edits. The pre file holds ILM, BMEIS and OB_RPE, the
    // final file the surfaces of both bands by global index. 0 or -1.
    int FinalSaveSurfacesXML(const char* path);
    // The step's edits as editing data, then the lines its last replay kept
    // and, in the final file, which lines are carried pre edits and which
    // carried edits were undone; 0 or -1. A file at the path that is
    // not readable editing data (or states another scan size than the
    // volume's) is first kept under a new name beside it
    // (path + ".unreadable", else the first free ".unreadable-N"; never over
    // an existing file, named in a warning); -1 when it could not be kept.
    int PreSaveNudgeLinesXML(const char* path);
    int FinalSaveNudgeLinesXML(const char* path);
    // The lines those files would hold; a file of none is not needed.
    size_t PreNudgeLineCount() const;
    size_t FinalNudgeLineCount() const;
    // Replay: the file is read first; a file that exists but cannot be read
    // leaves the edits as they are and gives the reader's status (in a final
    // step that holds no edit yet the pre edits are still carried over and
    // re-solved, as for a missing file). Editing data that states another
    // scan size than the volume's counts as such a file, with -2. Otherwise
    // the step's edits are undone, the final step carries the pre edits over
    // (all of them, and a file line that repeats one is skipped; in a file
    // that marks its carried lines, all but those it says were undone, a
    // carried line whose pre edit is gone is dropped and every other line is
    // a final edit), the file's lines are applied and the graphs re-solved
    // once. A missing file gives -1 after the undo (and the carry-over).
    // Lines the engine does not apply (no surface of the step, a point
    // outside the volume, a strength outside -1 to 2, an edit refused) are
    // kept for the next save of the file, reported once on standard error.
    // A re-solve that fails drops every edit of the step again, keeps every
    // line and gives -1.
    int PreOpenNudgeLinesXML(const char* path);
    int FinalOpenNudgeLinesXML(const char* path);

    LConfiguration* config;

    OCTLib::IOCT* origOCT;
    OCTLib::ISurfaces* origSurfaces;
    OCTLib::ISurfaces* origSmoothSurfaces;
    OCTLib::I3DPoint origSize;
    OCTLib::I3DPointf origVoxelSize;

    OCTLib::IOCT* downOCT;
    OCTLib::ISurfaces* downSurfaces;
    OCTLib::I3DPoint downSize;
    OCTLib::I3DPointf downVoxelSize;
    LCost* downCosts[costSurfaceCount];
    L2DData* preMask;
    LQUORBISGraph* preGraph;
    // Emitted between the costs of two surfaces; a handler may process
    // events but must not call the engine.
    boost::signals2::signal<void()> SigKeepAlive;

    OCTLib::IOCT* flatOCT;
    OCTLib::ISurfaces* flatSurfaces;
    OCTLib::I3DPoint flatSize;
    OCTLib::I3DPointf flatVoxelSize;

    OCTLib::IOCT* bandOCTs[2];
    OCTLib::ISurfaces* bandSurfaces[2];
    OCTLib::I3DPoint bandSizes[2];
    OCTLib::I3DPointf bandVoxelSizes[2];
    LCost* bandCosts[bandCostCount];
    L2DData* bandMasks[2];
    LQUORBISGraph* finalGraphs[2];

    // Edit histories, one per step: one record per edit, oldest first, and
    // how many of them the step's graphs have taken.
    LEditHistory preHistory;
    LEditHistory finalHistory;
    // Lines of the step's editing-data file that its last replay did not
    // apply, as XML text: saved again after the history, unchanged.
    std::vector<std::string> preKeptLines;
    std::vector<std::string> finalKeptLines;
    // Carried pre edits undone in the final step, so that a replay carries
    // them no more.
    std::vector<LNudgeEdit> finalUndoneCarried;
    // The histories read as lists of one field per edit, oldest first.
    const LEditHistory::Field<int> preNudgeSurfaces{preHistory, &LEditRecord::surface};
    const LEditHistory::Field<int> finalNudgeSurfaces{finalHistory, &LEditRecord::surface};
    const LEditHistory::Field<int> preNudgeStrengths{preHistory, &LEditRecord::strength};
    const LEditHistory::Field<int> finalNudgeStrengths{finalHistory, &LEditRecord::strength};
    const LEditHistory::Field<LSEGMENTATION> preNudgeSegmentations{preHistory,
                                                                   &LEditRecord::segmentation};
    const LEditHistory::Field<LSEGMENTATION> finalNudgeSegmentations{finalHistory,
                                                                     &LEditRecord::segmentation};
    const LEditHistory::Field<std::vector<OCTLib::I3DPoint>> preNudgePoints{preHistory,
                                                                             &LEditRecord::points};
    const LEditHistory::Field<std::vector<OCTLib::I3DPoint>> finalNudgePoints{
        finalHistory, &LEditRecord::points};
    const LEditHistory::Field<std::vector<OCTLib::I3DPoint>> preNudgeGraphPoints{
        preHistory, &LEditRecord::graphPoints};
    const LEditHistory::Field<std::vector<OCTLib::I3DPoint>> finalNudgeGraphPoints{
        finalHistory, &LEditRecord::graphPoints};
    const LEditHistory::Field<std::vector<int>> preNudgeColumns{preHistory, &LEditRecord::columns};
    const LEditHistory::Field<std::vector<int>> finalNudgeColumns{finalHistory,
                                                                  &LEditRecord::columns};
    const LEditHistory::Field<std::vector<float*>> preNudgeOldCosts{preHistory,
                                                                    &LEditRecord::oldCosts};
    const LEditHistory::Field<std::vector<float*>> finalNudgeOldCosts{finalHistory,
                                                                      &LEditRecord::oldCosts};
    const LEditHistory::Field<std::vector<float*>> preNudgeNewCosts{preHistory,
                                                                    &LEditRecord::newCosts};
    const LEditHistory::Field<std::vector<float*>> finalNudgeNewCosts{finalHistory,
                                                                      &LEditRecord::newCosts};

    int bytesPerVoxel;
    IMANUFACTURER manufacturer;
    ILATERALITY laterality;
    ISCANCENTERTYPE centerType;
    int downFactorY;
    int bandTops[2];
    OCTLib::I3DPoint foveaPoint;
    // Whether band 2's fovea is a pit, clearly thinner than the ring around
    // it. Only a pit takes band 2's local constraints, which close the inner
    // layers up on its floor.
    bool foveaIsPit = false;
    // Per band, the first B-scan of its graph's thinned grid: band 2's is
    // that of a pit's centre (a narrow pit between two grid B-scans is in
    // neither), else 0.
    int bandGridOriginZ[2] = {0, 0};
    // Per band, how far its image lies towards the speckle of one
    // unaveraged frame: 0 for averaged scans, 1 for a single frame.
    double bandSpeckleShare[2] = {0.0, 0.0};
    // Whether the volume came with samples of 0 to 255 at most, as an
    // instrument's 8-bit (log) display holds them.
    bool displaySamples = false;

    // Copies of the pre-segmentation block.
    LCOSTTYPE preCostType;
    float preDownsampledOctVoxelSizeY;
    int preGraphDownsamplingFactorX;
    int preGraphDownsamplingFactorZ;
    float preLocalMaskRadius;
    float preNudgeMarginX;
    float preNudgeMarginY;
    float preNudgeMarginZ;
    float preNudgeDepth;
    float preNudgeDepthRatio;
    int preSurfaceNum;
    std::vector<int> preSurfaceIndices;
    std::vector<float> preGaussianSigmaX;
    std::vector<float> preGaussianSigmaY;
    std::vector<float> preGaussianSigmaZ;
    std::vector<LVOXELTRANSITION> preVoxelTransition;
    std::vector<float> preSmoothnessRatioXToY;
    std::vector<float> preSmoothnessRatioZToY;
    std::vector<float> preMinSurfaceSeparation;
    std::vector<float> preMaxSurfaceSeparation;
    std::vector<float> preLocalSmoothnessRatioXToY;
    std::vector<float> preLocalSmoothnessRatioZToY;
    std::vector<float> preLocalMinSurfaceSeparation;
    std::vector<float> preLocalMaxSurfaceSeparation;
    std::vector<float> preSmoothingSigmaX;

    // Copies of the two final-segmentation blocks, by band (0: band 2, 1: band 3).
    LCOSTTYPE finalCostType[2];
    int finalOctTopSurfaceIndex[2];
    int finalOctTopMargin[2];
    int finalOctBottomSurfaceIndex[2];
    int finalOctBottomMargin[2];
    int finalGraphDownsamplingFactorX[2];
    int finalGraphDownsamplingFactorZ[2];
    float finalLocalMaskRadius[2];
    float finalFoveaMarginX[2];
    float finalFoveaMarginY[2];
    float finalFoveaMarginZ[2];
    float finalFoveaDepth[2];
    float finalFoveaDepthRatio[2];
    float finalFoveaPosY[2];
    bool finalFoveaUse[2];
    float finalNudgeMarginX[2];
    float finalNudgeMarginY[2];
    float finalNudgeMarginZ[2];
    float finalNudgeDepth[2];
    float finalNudgeDepthRatio[2];
    int finalSurfaceNum[2];
    std::vector<int> finalSurfaceIndices[2];
    std::vector<float> finalRatioAlpha[2];
    std::vector<int> finalVoiTopSurfaceIndex[2];
    std::vector<float> finalVoiTopMargin[2];
    std::vector<int> finalVoiBottomSurfaceIndex[2];
    std::vector<float> finalVoiBottomMargin[2];
    std::vector<float> finalGaussianSigmaX[2];
    std::vector<float> finalGaussianSigmaY[2];
    std::vector<float> finalGaussianSigmaZ[2];
    std::vector<LVOXELTRANSITION> finalVoxelTransition[2];
    std::vector<float> finalSmoothnessRatioXToY[2];
    std::vector<float> finalSmoothnessRatioZToY[2];
    std::vector<float> finalMinSurfaceSeparation[2];
    std::vector<float> finalMaxSurfaceSeparation[2];
    std::vector<float> finalLocalSmoothnessRatioXToY[2];
    std::vector<float> finalLocalSmoothnessRatioZToY[2];
    std::vector<float> finalLocalMinSurfaceSeparation[2];
    std::vector<float> finalLocalMaxSurfaceSeparation[2];
    std::vector<float> finalSmoothingSigmaX[2];
    int finalRegionNum[2];
    std::vector<int> finalRegionIndices[2];
    std::vector<LREGIONCLASS> finalRegionClass[2];
    std::vector<float> finalMeanVoxelIntensity[2];
    std::vector<float> finalSdVoxelIntensity[2];

    // Header texts of every file written.
    std::string version;
    std::string executableName;
    std::string executableVersion;
    std::string executableDate;
    std::string configuration;
    ISURFACELABEL labels[surfaceCount];
    ISURFACENAME names[surfaceCount];
    std::string instances[surfaceCount];
    std::string authors;
    std::string institute;
    std::string comment;
    std::string modificationDate;
    std::string modificationTime;
    std::string modifier;
    bool approval;

private:
    // Steps of ChooseConfiguration.
    void ClearConfigurationCopies();
    void CopyPreBlock(const LPreSegParams& pre);
    void CopyFinalBlock(int b, const LFinalSegParams& f);

    // Steps of FinalCreateBandCosts, in this order, on one band.
    struct BandFrame;
    void FinalFindFovea(const BandFrame& f);
    // The origin (0 to fz - 1) of a grid of every fz-th B-scan that holds a
    // pit's B-scan, from the least thickness of the inner columns per B-scan
    // (INT64_MAX for a B-scan without any).
    static int PitGridOrigin(const std::vector<int64_t>& least, int fz);
    std::vector<std::pair<size_t, float>> FinalFoveaWeights(const BandFrame& f) const;
    void FinalBandMask(const BandFrame& f, LSEGMENTATION segmentation);
    void FinalSurfaceCosts(const BandFrame& f,
                           const std::vector<std::pair<size_t, float>>& foveaWeights);
    void FinalRegionCosts(const BandFrame& f);
    // The band graph's inputs but the cost values, as its search reads them.
    void FinalSetUpBandGraph(int b);
    void FinalPrepareBandGraph(int b);
    void FinalJoinBandPreparation(int b);
    std::thread bandPreparations[2];
    // Emits the band workers' deferred signals on this thread until
    // waitForEnd (which waits a little for them) tells that all have ended.
    void FinalEmitWhileSearching(const std::function<bool()>& waitForEnd);
    // Band 2's search started by FinalStartBand2Search, and its status once done.
    void FinalJoinBand2Search();
    std::thread band2Search;
    std::atomic<bool> band2Searched{false};
    int band2Status = -1;
    // The pre graph's inputs but the costs; its early build and the wait for it.
    bool PreSetUpGraph();
    void PrePrepareGraph();
    void PreJoinPreparation();
    std::thread prePreparation;
    // Builds graph's arcs for size on a thread of its own, kept in worker; a
    // failed build deletes the graph, and without a thread its search builds it.
    static void StartPreparation(LQUORBISGraph* graph, OCTLib::I3DPoint size, std::thread& worker);
    bool preRowsKnown = false;
    int preRowsFirst = 0, preRowsCount = 0;

    // What the last mapping back of each band and the last smoothing of each
    // surface list (0 pre, 1 band 2, 2 band 3) read and wrote: a later call
    // redoes only the B-scans whose inputs changed since, and the whole
    // surfaces when anything else (an output, the reference, a setting)
    // differs from what it left.
    struct MappedBand
    {
        LDepthSnapshot band, full, reference, flatReference;
        int top = 0, fx = 0, fz = 0, oz = 0, rows = 0;
    };
    struct SmoothedList
    {
        LDepthSnapshot in, out;
        int option = 0;
        float voxelX = 0.0f;
        std::vector<float> sigmas;
    };
    MappedBand mappedBands[2];
    MappedBand mappedPre; // band: the down-sampled surfaces; top: the depth factor
    SmoothedList smoothedLists[3];
    // The mapping back of band b on the B-scans that changed since its last
    // mapping; false (nothing written) when that mapping cannot be trusted.
    bool MapChangedBScans(int b, const std::vector<int>& surfaces);
    // Maps the listed band surfaces back on the flagged B-scans (all without
    // flags), filling between the graph's B-scans.
    void MapBandBScans(int b, const std::vector<int>& surfaces, const std::vector<char>* bscans);
    void RememberMapping(int b, const std::vector<int>& surfaces);
    // The same for the pre step, whose mapping knows no reference.
    bool MapChangedPreBScans(const std::vector<int>& surfaces);
    void MapPreBScans(const std::vector<int>& surfaces, const std::vector<char>* bscans);
    void RememberPreMapping(const std::vector<int>& surfaces);
    void SmoothChangedBScans(int list, const std::vector<int>& surfaces,
                             const std::vector<float>& sigmas, int option);
    // True when only the changed B-scans needed smoothing and were; may
    // throw std::bad_alloc.
    bool SmoothOnlyChanged(int list, const std::vector<int>& surfaces,
                           const std::vector<float>& sigmas, int option);
    void SmoothWhole(int list, const std::vector<int>& surfaces, const std::vector<float>& sigmas,
                     int option);
    // INL-OPL and OPL-HFL, just smoothed on the listed B-scans: away from a
    // pit (beyond band 2's local mask, and everywhere without a pit) the
    // Gaussian gives way to a wider local parabola of the raw depths. Any
    // other surface is left alone; false when the fit failed (the surface
    // keeps its Gaussian).
    bool SmoothPlexiformEdge(int s, int option, const std::vector<int>& bscans);
};

#endif
