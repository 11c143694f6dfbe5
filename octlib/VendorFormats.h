#ifndef OCTLIB_VENDORFORMATS_H
#define OCTLIB_VENDORFORMATS_H

// Sample conversions and layout arithmetic shared by the raw vendor readers.
// The scalar conversions define the rules; the block conversions give the
// same values, faster, for whole rows of file samples.

#include <cstddef>
#include <cstdint>

#include "octlib/HugePages.h"

namespace OCTLib
{

// Heidelberg: 0 for v above 1, below 0 or not a number, else
// floor(v^0.25 * 65535 + 0.5) in double precision.
uint16_t HeidelbergSample(float v);

// Optovue: v / 10 in single precision truncated to a 32-bit int (0 when the
// quotient lies outside that range or is not a number), its low 16 bits,
// capped at 255.
uint16_t OptovueSample(float v);

// Converts count little-endian floats to Heidelberg samples.
void ConvertHeidelbergSamples(const unsigned char* floatsLE, size_t count, uint16_t* out);

// Converts count little-endian floats to Optovue samples.
void ConvertOptovueSamples(const unsigned char* floatsLE, size_t count, uint16_t* out);

// One B-scan stored as size x A-scans of size y contiguous samples into the
// volume's B-scan (x fastest); with reverseDepth an A-scan's first sample is
// the deepest.
void TransposeAscans(const uint16_t* ascans, int sizeX, int sizeY, bool reverseDepth,
                     unsigned short* out);

// A double as a float without undefined behaviour: values beyond the float
// range become infinities, NaN stays NaN.
float NarrowToFloat(double value);

// True when offset + count * stride + tail fits within fileSize (all in
// 64 bits, overflow counted as not fitting). Negative inputs never fit.
bool LayoutFits(int64_t offset, int64_t count, int64_t stride, int64_t tail, int64_t fileSize);

// Prints that memory for a reader's buffer is exhausted; returns -1.
int PrintOutOfMemory();

} // namespace OCTLib

#endif
