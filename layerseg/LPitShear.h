#ifndef LAYERSEG_LPITSHEAR_H
#define LAYERSEG_LPITSHEAR_H

// LPitShear: straightens the walls of a foveal pit in a band volume (x
// fastest, then y, then z) so that smoothing along x and z runs along a
// layer instead of across it. Every column is shifted in depth by a share
// of its top surface's dip below the pit's rim, weighted by the band's
// local-constraint mask (255 at the pit's centre, 0 outside it).
//
//   const LPitShear shear{size, mask, share, topDepth};
//   shear.Shear(samples, straightened);    // then costs of straightened
//   shear.Unshear(costs);                  // back onto the band's rows
//
// Rows shifted in from beyond the band repeat its first or last row. A mask
// without a set column, or a share of 0, shifts nothing.

#include <functional>
#include <vector>

#include "octlib/OCTTypes.h"

class LPitShear
{
public:
    // The rim is the mean top depth of the mask's outer half (values below 128).
    LPitShear(OCTLib::I3DPoint size, const unsigned char* mask, double share,
              const std::function<int(int, int)>& top);

    bool Shifts() const { return shifts; }
    // Shift in rows of column (x, z): straightened row y holds band row y + Shift.
    int Shift(int x, int z) const;
    // in and out: size.x * size.y * size.z samples.
    void Shear(const unsigned short* in, unsigned short* out) const;
    // costs computed on the straightened samples, moved back in place (left as
    // they are when memory is exhausted).
    void Unshear(float* costs) const;

private:
    OCTLib::I3DPoint size;
    std::vector<int> shift; // per column, x + X * z
    bool shifts = false;
};

#endif
