#ifndef LAYERSEG_LNOISEMEASURE_H
#define LAYERSEG_LNOISEMEASURE_H

// LNoiseMeasure: how grainy a volume is, from its samples alone, to tell one
// unaveraged frame from an averaged B-scan. Each measure samples at most
// about a million values, needs no more memory than that, and gives 0 when
// the volume is too small to measure or the memory cannot be had.
//
//   const double rows = LNoiseMeasure::Vertical(samples, size, grainRows);
//   const double columns = LNoiseMeasure::Lateral(samples, size, 9);
//
// samples: x fastest, then y, then z. Nothing here throws.

#include <cstdint>

#include "octlib/OCTTypes.h"

struct LNoiseMeasure
{
    // The median difference between samples lag rows apart over the median
    // sample; 0 for a volume of at most lag rows.
    static double Vertical(const unsigned short* samples, const OCTLib::I3DPoint& size, uint64_t lag);
    // The grain against the layers' contrast, the same for linear and log
    // samples: the median difference between neighbouring columns over the
    // spread (10th to 90th percentile) of the samples averaged over runs of
    // that many columns (at least 2); 0 for a volume narrower than a run.
    static double Lateral(const unsigned short* samples, const OCTLib::I3DPoint& size, uint64_t columns);
};

#endif
