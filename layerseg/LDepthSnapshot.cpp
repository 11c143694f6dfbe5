#include "layerseg/LDepthSnapshot.h"

#include <cstddef>
#include <new>

namespace
{

constexpr uint64_t kPrime1 = 0x9E3779B185EBCA87ull;
constexpr uint64_t kPrime2 = 0xC2B2AE3D27D4EB4Full;

uint64_t Rotl(uint64_t v, int r) { return (v << r) | (v >> (64 - r)); }

// One round of a 64-bit multiply-rotate hash over two depths.
uint64_t Round(uint64_t acc, int a, int b)
{
    const uint64_t word = uint64_t(uint32_t(a)) | (uint64_t(uint32_t(b)) << 32);
    return Rotl(acc + word * kPrime2, 31) * kPrime1;
}

uint64_t Final(uint64_t h)
{
    h ^= h >> 33;
    h *= 0xff51afd7ed558ccdull;
    h ^= h >> 33;
    h *= 0xc4ceb9fe1a85ec53ull;
    h ^= h >> 33;
    return h;
}

} // namespace

uint64_t LDepthSnapshot::Digest(const OCTLib::I3DPoint* points, int z) const
{
    const size_t X = size_t(sizeX), columns = X * size_t(sizeZ);
    uint64_t h = kPrime1 ^ uint64_t(z);
    for (int s : surfaces)
    {
        const OCTLib::I3DPoint* row = points + size_t(s) * columns + size_t(z) * X;
        size_t x = 0;
        for (; x + 1 < X; x += 2)
            h = Round(h, row[x].y, row[x + 1].y);
        if (x < X)
            h = Round(h, row[x].y, 0);
        h = Round(h, s, -1);
    }
    return Final(h);
}

bool LDepthSnapshot::Take(const OCTLib::I3DPoint* points, int X, int Z,
                          const std::vector<int>& list)
{
    Clear();
    if (points == nullptr || X < 1 || Z < 1)
        return false;
    for (int s : list)
        if (s < 0)
            return false;
    try
    {
        digests.resize(size_t(Z));
        surfaces = list;
    }
    catch (const std::bad_alloc&)
    {
        Clear();
        return false;
    }
    sizeX = X;
    sizeZ = Z;
    for (int z = 0; z < Z; ++z)
        digests[size_t(z)] = Digest(points, z);
    return true;
}

void LDepthSnapshot::Clear()
{
    sizeX = sizeZ = 0;
    surfaces.clear();
    digests.clear();
}

bool LDepthSnapshot::Holds(int X, int Z, const std::vector<int>& list) const
{
    return sizeX > 0 && sizeX == X && sizeZ == Z && surfaces == list;
}

bool LDepthSnapshot::Same(const OCTLib::I3DPoint* points) const
{
    if (points == nullptr || sizeX < 1)
        return false;
    for (int z = 0; z < sizeZ; ++z)
        if (Digest(points, z) != digests[size_t(z)])
            return false;
    return true;
}

std::vector<char> LDepthSnapshot::ChangedBScans(const OCTLib::I3DPoint* points) const
{
    std::vector<char> changed;
    if (points == nullptr || sizeX < 1)
        return changed;
    try
    {
        changed.assign(size_t(sizeZ), 0);
    }
    catch (const std::bad_alloc&)
    {
        return changed;
    }
    for (int z = 0; z < sizeZ; ++z)
        changed[size_t(z)] = Digest(points, z) != digests[size_t(z)];
    return changed;
}
