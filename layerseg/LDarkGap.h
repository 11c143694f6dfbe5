#ifndef LAYERSEG_LDARKGAP_H
#define LAYERSEG_LDARKGAP_H

// LDarkGap: the costs of the rise out of the photoreceptors' dark gap above
// the RPE band (IB_OPR), on a band volume (x fastest, then y, then z).
// Graders draw that boundary on the gap: at the foot of the rise, or, where
// the gap is a thin, faint line under a thick ellipsoid zone, at its top.
// The first derivative puts it at the rise's steepest row, which under a
// slow rise into the RPE lies 2 to 4 rows deeper. Lean blends the costs with
// those of the second derivative, least at the bottom of a thin dark line
// and at the corners of a gap.
//
//   LDarkGap::Lean(costs, samples, size, voxelSize, sigmaX, sigmaZ, weight, blend);
//
// Both arrays hold size.x * size.y * size.z values. Nothing here throws.

#include "octlib/OCTTypes.h"

class LDarkGap
{
public:
    // Share of the second derivative's costs on an averaged B-scan of 3.9 um
    // rows, and its sigma along the depth (mm). Both derivatives are taken
    // per row, the second shrinking faster on finer rows: there it weighs less.
    static constexpr double averagedShare = 0.18, sigmaY = 0.003;

    // costs := (1 - blend) costs + blend (0.5 - 0.5 d / 65535) weight, with d
    // the second depth derivative (per row) of the samples smoothed with
    // sigmaX, sigmaY and sigmaZ (mm). False, the costs kept, when the volume
    // has fewer than 4 rows or no memory is left.
    static bool Lean(float* costs, const unsigned short* samples, OCTLib::I3DPoint size,
                     OCTLib::I3DPointf voxel, double sigmaX, double sigmaZ, float weight,
                     double blend);
};

#endif
