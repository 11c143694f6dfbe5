#ifndef LAYERSEG_LDARKGAP_H
#define LAYERSEG_LDARKGAP_H

// LDarkGap: the costs of the rise out of the photoreceptors' dark gap above
// the RPE band (IB_OPR), on a band volume (x fastest, then y, then z).
// Graders draw that boundary on the gap: at the foot of the rise, or, where
// the gap is a thin, faint line under a thick ellipsoid zone, at its top.
// The first derivative puts it at the rise's steepest row, which under a
// slow rise into the RPE lies 2 to 4 rows deeper. Lean blends the costs with
// those of the second derivative, least at the bottom of a thin dark line
// and at the corners of a gap; Shares gives that blend per column, falling
// to none where the gap is clear, whose lower edge is the rise itself.
//
//   std::vector<float> shares = LDarkGap::Shares(samples, size, voxel, ellipsoid, bruchs, blend);
//   LDarkGap::Lean(costs, samples, size, voxelSize, sigmaX, sigmaZ, weight, shares);
//
// Both arrays hold size.x * size.y * size.z values. Nothing here throws.

#include <functional>
#include <vector>

#include "octlib/OCTTypes.h"

class LDarkGap
{
public:
    // Share of the second derivative's costs under a faint gap of an averaged
    // B-scan of 3.9 um rows, and its sigma along the depth (mm). Both derivatives are taken
    // per row, the second shrinking faster on finer rows: there it weighs less.
    static constexpr double averagedShare = 0.22, sigmaY = 0.003;
    // The gap's darkest row over the fainter of the bands round it: up to
    // clearGap the gap is clear (no blend), from faintGap on faint (all of it).
    static constexpr double clearGap = 0.65, faintGap = 0.8;

    // Per column (x fastest, then z) the blend: the gap's darkest row lies
    // between the brightest rows of the upper 0.45 and of the rest of the
    // rows from ellipsoid(x, z) to bruchs(x, z), in samples averaged over
    // 3 rows and 0.03 mm along x; the shares are averaged over 0.1 mm along
    // x and z. Columns of fewer than 6 rows, or no bright bands, keep blend.
    // Empty when no memory is left.
    static std::vector<float> Shares(const unsigned short* samples, OCTLib::I3DPoint size,
                                     OCTLib::I3DPointf voxel, const std::function<int(int, int)>& ellipsoid,
                                     const std::function<int(int, int)>& bruchs, double blend);

    // costs := (1 - blend) costs + blend (0.5 - 0.5 d / 65535) weight, with d
    // the second depth derivative (per row) of the samples smoothed with
    // sigmaX, sigmaY and sigmaZ (mm) and blend the column's share. False, the
    // costs kept, when the volume has fewer than 4 rows, the shares are not
    // one per column or no memory is left.
    static bool Lean(float* costs, const unsigned short* samples, OCTLib::I3DPoint size,
                     OCTLib::I3DPointf voxel, double sigmaX, double sigmaZ, float weight,
                     const std::vector<float>& shares);
};

#endif
