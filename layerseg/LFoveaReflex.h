#ifndef LAYERSEG_LFOVEAREFLEX_H
#define LAYERSEG_LFOVEAREFLEX_H

// LFoveaReflex: the nerve fibre boundary round a foveal pit, on the surface
// costs of a band volume (x fastest, then y, then z). Round the pit the
// nerve fibres are absent and the ILM's bright reflex, a few rows thick,
// would draw RNFL-GCL onto its lower edge; there the boundary is the ILM.
//
//   const LFoveaReflex pit{size, voxelSize, foveaX, foveaZ};
//   if (pit.IsReflex(nerveFibreCosts, ilmCosts, weight, topDepth))
//       pit.TakeIlmCost(nerveFibreCosts, ilmCosts, separationRows);
//
// Both cost volumes hold size.x * size.y * size.z values.

#include <functional>

#include "octlib/OCTTypes.h"

class LFoveaReflex
{
public:
    const OCTLib::I3DPoint size;
    const OCTLib::I3DPointf voxel; // mm
    const int xf, zf;              // the pit's centre column

    // Whether the bright band under the ILM at the pit's centre is the ILM's
    // reflex; top(x, z) is the band's top row (the pre-segmentation's ILM),
    // weight the costs' weight.
    bool IsReflex(const float* own, const float* ilm, float weight,
                  const std::function<int(int, int)>& top) const;
    // The band's thickness at the pit's centre in mm, 0 when no column shows one.
    double BandThickness(const float* own, const float* ilm, float weight,
                         const std::function<int(int, int)>& top) const;
    // RNFL-GCL's costs take the ILM's near the pit's centre, shifted down by
    // below rows (its least separation from the ILM, which otherwise pushes
    // the ILM up), blending back to their own farther out.
    void TakeIlmCost(float* own, const float* ilm, int below) const;

private:
    double Distance(int x, int z) const; // mm from the centre column
};

#endif
