/*
 * Validates the geometry of volumes read from files, and counts voxels and bytes in 64 bits. Any
 * overflow in a count saturates to UINT64_MAX. VoxelCount feeds both ByteCount and
 * IsValidGeometry. CheckVolumeGeometry wraps IsValidGeometry with the shared unsupported message
 * and status -2.
 */
#include "octlib/GeometryCheck.h"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <iostream>

namespace OCTLib
{

uint64_t VoxelCount(const I3DPoint& size)
{
    if (size.x < 1 || size.y < 1 || size.z < 1)
        return 0;
    uint64_t count = 0;
    // Either product overflowing saturates the count. For example, 2^32 x 2^32 x 1 overflows the
    // first product and gives UINT64_MAX, which IsValidGeometry then rejects as above
    // kMaxVoxelCount.
    if (__builtin_mul_overflow(uint64_t(size.x), uint64_t(size.y), &count) ||
        __builtin_mul_overflow(count, uint64_t(size.z), &count))
        return UINT64_MAX;
    return count;
}

uint64_t ByteCount(const I3DPoint& size, int bytesPerSample)
{
    uint64_t bytes = 0;
    if (bytesPerSample < 1 ||
        __builtin_mul_overflow(VoxelCount(size), uint64_t(bytesPerSample), &bytes))
        return bytesPerSample < 1 ? 0 : UINT64_MAX;
    return bytes;
}

namespace
{
bool IsValidAxis(int samples, float voxelSize)
{
    if (samples < 1 || !std::isfinite(voxelSize) || voxelSize < 0.0f)
        return false;
    // A zero voxel size passes only on a single-sample axis: 1 sample at size 0 is valid, 2
    // samples at size 0 are not.
    return voxelSize > 0.0f || samples == 1;
}
} // namespace

bool IsValidGeometry(const I3DPoint& size, const I3DPointf& voxelSize)
{
    const uint64_t count = VoxelCount(size);
    if (count == 0 || count > kMaxVoxelCount)
        return false;
    return IsValidAxis(size.x, voxelSize.x) && IsValidAxis(size.y, voxelSize.y) &&
           IsValidAxis(size.z, voxelSize.z);
}

int CheckVolumeGeometry(const I3DPoint& size, const I3DPointf& voxelSize)
{
    if (IsValidGeometry(size, voxelSize))
        return 0;
    PrintUnsupported();
    return -2;
}

void PrintUnsupported()
{
    std::cout << "Error: Unsupported OCT" << std::endl;
}

int PrintFileError(const char* path)
{
    // The same line as perror, on the C++ stream, so that a caller that
    // keeps what the readers print sees it too.
    const int error = errno;
    std::cerr << (path ? path : "") << ": " << std::strerror(error) << std::endl;
    // Put back so that the caller still sees the original error after the stream output.
    errno = error;
    return -1;
}

} // namespace OCTLib
