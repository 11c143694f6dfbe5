#ifndef LAYERSEG_LSPECKLE_H
#define LAYERSEG_LSPECKLE_H

// Measures of a volume's speckle (x fastest, then y, then z), which tell an
// unaveraged B-scan from an averaged one. Both read a sample of at most
// about a million values and return 0 when they cannot measure.

#include <cstdint>

#include "octlib/OCTTypes.h"

// The median difference between samples lag rows apart over the median
// sample; 0 for a volume of at most lag rows.
double Speckle(const unsigned short* samples, const OCTLib::I3DPoint& size, uint64_t lag);

// Speckle against the layers' contrast, the same for linear and log
// samples: the median difference between neighbouring columns over the
// spread (10th to 90th percentile) of the samples averaged over 9 columns;
// 0 for a volume narrower than that.
double LateralSpeckle(const unsigned short* samples, const OCTLib::I3DPoint& size);

#endif
