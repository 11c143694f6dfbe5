#ifndef WORKFLOW_GRAPHSEG_H
#define WORKFLOW_GRAPHSEG_H

// GraphSeg: the driver of one study's segmentation. It owns the engine and is
// the one place that knows the order of its operations:
//
//   GraphSeg driver;                        // the result folder comes from
//   driver.SigGetResultPath.connect(...);   // the study store
//   driver.ChooseConfiguration(&config, "Configuration-Default.json");
//   bool done = false;
//   driver.GraphSegOCT(image, caseName, true, done);   // pre step
//   driver.EditGraphSeg(surface, strength, points);    // edits, undo ...
//   bool saved = false;
//   driver.SaveSegResult(saved);                       // leave the step
//   driver.GraphSegOCT(image, caseName, false, done);  // final step
//
// A run names the step's files (result folder + "/" + case name + suffix),
// hands the volume to the engine (pre step), searches, replays the step's
// editing-data file and sends every displayed surface through SigSetOCTMesh
// under its display id from the engine's LSurfaceMap (default configuration,
// pre step: 0 ILM, 1 BMEIS, 2 OB_RPE; final step: the global index).
// Every edit and undo keeps the step's editing-data file in step with the
// engine's history. Progress and file lines go to standard output, failures
// to standard error.
//
// A run that fails (no image, no result folder, a failed search, a final step
// without a completed pre step) reports done false, sends no surface and
// leaves no step open for edits; edits, undo, smoothing changes and saving
// are then refused. An editing-data file that exists but cannot be read is
// never overwritten or deleted: the engine keeps it under a new name at the
// first save of the step.
//
// No Qt here: the benches run it headless. Slots run to their end on the
// calling thread; a run may process events through SigGraphSolving and
// SigKeepAlive, both sent on that thread only (its volume and cost stages
// run on workers meanwhile). Nothing here throws.

#include <cstdint>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include <boost/signals2/signal.hpp>

#include <itkImage.h>
#include <vnl/vnl_float_3.h>

#include "layerseg/LConfiguration.h"
#include "layerseg/LOCTLayerSegVOQ.h"
#include "octlib/OCTTypes.h"

class GraphSeg
{
public:
    using ImageType = itk::Image<unsigned short, 4>;

    GraphSeg();
    ~GraphSeg();
    GraphSeg(const GraphSeg&) = delete;
    GraphSeg& operator=(const GraphSeg&) = delete;

    // Slots.
    // Runs the pre (pre true) or the final step on time point 0 of the
    // image; done is true when the step ran to its end and may be edited.
    void GraphSegOCT(ImageType::Pointer image, const std::string& caseName, bool pre,
                     bool& done);
    // Writes the step's surfaces XML file (the smoothed surfaces as last
    // displayed); saved is true when it was written. A failed write keeps the
    // step open with its graphs and its surfaces as segmented.
    void SaveSegResult(bool& saved);
    // Points in millimetres; strength 0 "Low", 1 "Medium", 2 "High".
    void EditGraphSeg(int surface, int strength, const std::vector<vnl_float_3>& points);
    // Undoes the step's newest edit; the point is not read.
    void UndoEditGraphSeg(vnl_float_3& point);
    // Prints the path only; nothing is written.
    void SaveEditData(const std::string& path);
    // Replaces the step's edits by those of the file; the step's own file is
    // rewritten when the file was read.
    void LoadEditData(const std::string& path);
    // Drops the three graphs and both edit histories.
    void Reset();
    void PreDeleteGraph();
    // The engine copies the configuration's values; name is the text of
    // `configuration` in every XML header written later.
    void ChooseConfiguration(LConfiguration* configuration, const std::string& name);
    // Option 0 (none) to 3; redisplays the step's surfaces.
    void SetSurfaceSmoothingOption(int option);

    // For tests and benches; a stage called alone on the engine bypasses the
    // driver's files and signals.
    const LOCTLayerSegVOQ& Engine() const { return *engine; }
    LOCTLayerSegVOQ& Engine() { return *engine; }
    bool PreStep() const { return preStep; }
    const std::string& CaseName() const { return caseName; }
    const std::string& PreNudgeLinesPath() const { return plans[0].nudgeLinesPath; }
    const std::string& FinalNudgeLinesPath() const { return plans[1].nudgeLinesPath; }
    const std::string& PreSurfacesPath() const { return plans[0].surfacesPath; }
    const std::string& FinalSurfacesPath() const { return plans[1].surfacesPath; }

private:
    ImageType::Pointer studyImage;
    uint64_t imageSize[4] = {0, 0, 0, 0};
    double imageSpacing[4] = {0.0, 0.0, 0.0, 0.0};
    std::string caseName;
    bool preStep = true;
    LOCTLayerSegVOQ* engine = nullptr;
    // What a step keeps besides the engine's state: its two files and its
    // smoothing option; plans[0] is the pre step, plans[1] the final step.
    struct StepPlan
    {
        std::string nudgeLinesPath;
        std::string surfacesPath;
        int smoothingOption = 3;
    };
    StepPlan plans[2];

public:
    // Signals, in this order.
    // One displayed surface: one depth per column (-1 undefined), x fastest.
    boost::signals2::signal<void(int, const std::vector<int>&)> SigSetOCTMesh;
    // A partial mesh update (surface, point ids, depths); never emitted here.
    boost::signals2::signal<void(int, const std::vector<int>&, const std::vector<int>&)>
        SigSetPartialOCTMesh;
    // Request of the result folder, once at the start of each run.
    boost::signals2::signal<void(std::string&)> SigGetResultPath;
    // Progress tick, relayed from the pre graph, then band 2, then band 3.
    boost::signals2::signal<void()> SigGraphSolving;
    // Keep-alive during a run: between the engine's operations and, relayed
    // from the solver, within long growth passes. It carries no progress; a
    // handler may process events.
    boost::signals2::signal<void()> SigKeepAlive;

private:
    void PreDisplaySurfaces();
    void FinalDisplaySurfaces(LSEGMENTATION band);
    // Millimetres to voxel indices (rounded), clamped into the volume.
    std::vector<OCTLib::I3DPoint> GetNudgePoints(const std::vector<vnl_float_3>& points) const;

    bool RunPre();
    bool RunFinal();
    // One stage of a run on a worker while this thread sends a keep-alive
    // every 16 ms, then one at its end; on this thread when no worker can
    // start. The stage's exception reaches the caller.
    void Stage(const std::function<void()>& work);

    // The current step's plan and its engine operations: every rule below
    // them is written once for both steps.
    StepPlan& Plan() { return plans[preStep ? 0 : 1]; }
    // The step's edit count.
    size_t EditCount() const;
    // A cost change of the surface shown under displayId; 0 or -1.
    int ChangeCosts(int displayId, int strength, const std::vector<OCTLib::I3DPoint>& points);
    // Re-solves with the newest edit and maps the surfaces back; 0 or -1.
    int Resegment();
    int Undo(bool all);
    // Replays the step's file or a chosen one; the engine's status.
    int ReplayNudgeLines(const std::string& path);
    // Rewrites the step's editing-data file, announced as by caller.
    void SaveNudgeLines(const char* caller);
    // Writes the step's surfaces file; the engine's status.
    int SaveSurfaces();
    // Shows the step's surfaces (in the final step only the band of the
    // shown surface displayId, when one is given).
    void DisplaySurfaces(int displayId = -1);
    // Sends one global surface of the smoothed full-resolution set.
    void SendSurface(int displayId, int globalSurface);

    // The last run ended well (its surfaces may be shown) ...
    bool runDone = false;
    // ... and its step has not been saved or reset: edits are taken.
    bool stepOpen = false;
    // The engine's keep-alives go out only from the thread of the run: a
    // stage on a worker leaves them to Stage.
    std::thread::id runThread;
};

#endif
