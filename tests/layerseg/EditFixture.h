#ifndef TESTS_LAYERSEG_EDITFIXTURE_H
#define TESTS_LAYERSEG_EDITFIXTURE_H

// Small searched engines for the edit, undo and replay tests: hand-set cost
// volumes with one clear row per surface and a little deterministic noise,
// real graphs searched on them, and the surfaces mapped to the
// full-resolution grid as the automatic segmentation leaves them.
//   LOCTLayerSegVOQ e;
//   SearchedEngine(e);               // pre graph and both band graphs searched
//   e.PreChangeDownCosts(6, 2, {...});

#include <vector>

#include "layerseg/LOCTLayerSegVOQ.h"

struct EditFixtureParams
{
    OCTLib::I3DPoint size{16, 64, 4}; // full-resolution volume
    int depthFactor = 4;
    int graphFactorX = 1;             // column-grid thinning of all graphs
    int graphFactorZ = 1;
    int band2OriginZ = 0;             // first B-scan of band 2's grid but 0
    bool searchPre = true;
    bool searchFinal = true;
};

// An edit of the fixture's volume: global surface, strength, points.
struct FixtureEdit
{
    int surface;
    int strength;
    std::vector<OCTLib::I3DPoint> points;
};

// Pre edits A (BMEIS) and B (ILM), final edits C (IPL-INL) and D (OPR-RPE),
// all inside the 16 x 64 x 4 volume.
inline const FixtureEdit kFixtureEditA{6, 2, {{4, 30, 1}, {10, 30, 1}}};
inline const FixtureEdit kFixtureEditB{0, 1, {{2, 18, 3}, {9, 16, 3}, {13, 18, 2}}};
inline const FixtureEdit kFixtureEditC{3, 2, {{5, 21, 2}, {12, 22, 2}}};
inline const FixtureEdit kFixtureEditD{9, 0, {{2, 40, 0}}};

// Sets up the pre step (surfaces 0, 6, 8, 11) and the final step (bands of
// surfaces 0 to 5 and 6 to 11) and searches the graphs; false when a search
// failed.
bool SearchedEngine(LOCTLayerSegVOQ& e, const EditFixtureParams& params = EditFixtureParams());

// A fresh search of the graph of a step on the engine's current costs, into
// a copy of the surface points (pre: the down-sampled grid; band 2 or 3).
std::vector<OCTLib::I3DPoint> FreshSearch(LOCTLayerSegVOQ& e, LSEGMENTATION segmentation);

// Every cost value of every created volume of a step, in slot order.
std::vector<float> StepCosts(const LOCTLayerSegVOQ& e, bool finalStep);

// The points of a surface set, for comparisons.
std::vector<OCTLib::I3DPoint> PointsOf(const OCTLib::ISurfaces* set);

// Depth of global surface g at column (x, z) of a surface set.
int Depth(const OCTLib::ISurfaces* set, int g, int x, int z);

#endif
