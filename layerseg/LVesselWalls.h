#ifndef LAYERSEG_LVESSELWALLS_H
#define LAYERSEG_LVESSELWALLS_H

// LVesselWalls: the edges of large vessels inside the nerve fibre layer, on
// the surface costs of a band volume (x fastest, then y, then z). A vessel
// lies as bright as the layer in it; the dark notch over its upper wall
// shows a fall and a rise that are no layer boundary. RNFL-GCL lies under
// the vessel, GCL-IPL in the darker ganglion cell layer below it.
//
//   const LVesselWalls walls(samples, size, voxelSize, ilmDepth);
//   walls.NeutralFalls(nerveFibreCosts, weight);  // RNFL-GCL
//   walls.NeutralRises(ganglionCosts, weight);    // GCL-IPL
//
// Both calls set costs of the marked rows to half the weight, the cost of
// no edge, where they are lower. Columns whose layer has dimmed within its
// top 0.025 mm (a thin layer, as round a pit) are left alone. Without the
// memory for the marks nothing is marked; nothing here throws.

#include <functional>
#include <vector>

#include "octlib/OCTTypes.h"

class LVesselWalls
{
public:
    // samples: the band volume; top(x, z) its top row (the ILM).
    LVesselWalls(const unsigned short* samples, OCTLib::I3DPoint size, OCTLib::I3DPointf voxel,
                 const std::function<int(int, int)>& top);

    void NeutralFalls(float* costs, float weight) const;
    void NeutralRises(float* costs, float weight) const;

    // Rows marked so far (falls, rises), for tests and benches.
    size_t FallCount() const;
    size_t RiseCount() const;

private:
    void Neutral(const std::vector<unsigned char>& marks, float* costs, float weight) const;

    OCTLib::I3DPoint size;
    std::vector<unsigned char> falls, rises; // one per voxel
};

#endif
