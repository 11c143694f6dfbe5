#ifndef OCTLIB_GEOMETRYCHECK_H
#define OCTLIB_GEOMETRYCHECK_H

// The one geometry check of volumes read from files. Every reader calls
// CheckVolumeGeometry before it allocates anything: sizes at least 1, a voxel
// count that fits in memory arithmetic, voxel sizes finite and not negative,
// and positive along every axis with more than one sample (a single B-scan
// export stores a B-scan distance of 0). Free of the image library, so that
// the file parsers built alone for fuzzing can use it; VolumeGeometry.h adds
// the image spacing.

#include <cstdint>

#include "octlib/OCTTypes.h"

namespace OCTLib
{

// Largest voxel count a reader accepts (2^34 samples, 32 GiB of 16-bit samples).
constexpr uint64_t kMaxVoxelCount = uint64_t(1) << 34;

// Number of voxels of a size, computed in 64 bits; 0 when any size is below 1,
// UINT64_MAX when the product does not fit.
uint64_t VoxelCount(const I3DPoint& size);

// Bytes of size's samples at bytesPerSample each (0 for bytesPerSample < 1),
// saturating at UINT64_MAX like VoxelCount.
uint64_t ByteCount(const I3DPoint& size, int bytesPerSample);

// True when the geometry may be opened.
bool IsValidGeometry(const I3DPoint& size, const I3DPointf& voxelSize);

// 0 when valid; else prints "Error: Unsupported OCT" and returns -2.
int CheckVolumeGeometry(const I3DPoint& size, const I3DPointf& voxelSize);

// The one-line status messages shared by the readers (standard output, flushed).
void PrintUnsupported();
// The system's error text for path, as perror prints it (on std::cerr);
// returns -1.
int PrintFileError(const char* path);

} // namespace OCTLib

#endif
