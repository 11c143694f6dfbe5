#ifndef LAYERSEG_LFOVEAFALL_H
#define LAYERSEG_LFOVEAFALL_H

// LFoveaFall: OPL-HFL at a foveal pit's centre, on a band volume's samples
// (x fastest, then y, then z). There the inner layers are gone and the ILM's
// bright reflex falls straight into the Henle fibres and the outer nuclear
// layer; OPL-HFL lies no higher than where that fall has come down half way
// to the outer nuclear layer's level, which its edge cost, drawn to the
// steepest part of a slow fall, can miss by several rows.
//
//   const LFoveaFall fall{size, voxelSize, foveaX, foveaZ};
//   fall.Neutral(oplHflCosts, samples, ilm, w);
//
// ilm(x, z) is a column's row of the ILM; the costs share the samples' layout.

#include <functional>

#include "octlib/OCTTypes.h"

class LFoveaFall
{
public:
    const OCTLib::I3DPoint size;
    const OCTLib::I3DPointf voxel; // mm
    const int xf, zf;              // the pit's centre column

    // Raises the edges above the fall's half-way row to the cost of no edge
    // (w / 2) and gives that row the strongest one's cost, in the columns near
    // the centre whose strongest OPL-HFL edge (least cost) lies at least
    // kLeastLowering above that row (closer, the three rows' smoothing cannot
    // tell it from OPL-HFL's own edge) and at most kMostLowering, as do both
    // their neighbours along x.
    void Neutral(float* costs, const unsigned short* samples, const std::function<int(int, int)>& ilm,
                 float w) const;
    // The row where the fall below the ILM's reflex in column (x, z) comes
    // half way down to the outer nuclear layer's level; -1 when the column's
    // samples do not reach that deep.
    int HalfWay(const unsigned short* samples, int x, int z, int ilm) const;

    static constexpr double kRadius = 0.15;         // mm round the centre
    static constexpr double kLeastLowering = 0.008; // mm
    static constexpr double kMostLowering = 0.025;  // mm
private:
    double Distance(int x, int z) const; // mm from the centre column
};

#endif
