#ifndef LAYERSEG_LEDITRECORD_H
#define LAYERSEG_LEDITRECORD_H

// LEditRecord: one nudge edit as the edit history keeps it: what the user
// asked for (surface, strength, points), where it landed in the graph volume,
// and the costs of every column it changed, before and after, so that the
// graph can take the change incrementally and undo needs no recomputation.
// The record owns its cost arrays (new[]-allocated, one array of the graph
// volume's height per changed column) and frees them; it moves, never copies.

#include <cstdint>
#include <vector>

#include "layercost/LTypes.h"
#include "octlib/OCTTypes.h"

struct LEditRecord
{
    int surface = -1;  // global surface index of the edited surface
    int strength = 0;  // 0 to 2; a replayed file may give -1
    LSEGMENTATION segmentation = LSEGMENTATION_PRE; // the graph of the edit
    std::vector<OCTLib::I3DPoint> points;      // full-resolution voxels, as received
    std::vector<OCTLib::I3DPoint> graphPoints; // the same points in the graph volume
    std::vector<int> columns;  // z * width + x in the graph volume, no duplicates
    std::vector<float*> oldCosts; // per column, in list order: its costs before the edit
    std::vector<float*> newCosts; // per column: its costs after the edit
    bool carried = false; // a pre edit carried into the final step

    LEditRecord() = default;
    ~LEditRecord();
    LEditRecord(LEditRecord&& other) noexcept;
    LEditRecord& operator=(LEditRecord&& other) noexcept;
    LEditRecord(const LEditRecord&) = delete;
    LEditRecord& operator=(const LEditRecord&) = delete;

    // Bytes that the cost arrays take for columns of that height.
    uint64_t CostBytes(int height) const;
};

#endif
