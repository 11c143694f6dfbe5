/*
 * Records and compares one 64-bit digest per B-scan of the depths of a chosen list of surfaces.
 * Take stores the grid, the list and the digests. Same, ChangedBScans, Digests, Differing, Keep
 * and Retake all recompute digests with the same Digest and compare or replace them, so they need
 * a snapshot taken on an array of the same layout. A size of 0 in x marks an empty snapshot, which
 * every comparison treats as matching nothing.
 */
#include "layerseg/LDepthSnapshot.h"

#include <cstddef>
#include <new>
#include <utility>

namespace
{

constexpr uint64_t kPrime1 = 0x9E3779B185EBCA87ull;
constexpr uint64_t kPrime2 = 0xC2B2AE3D27D4EB4Full;

uint64_t Rotl(uint64_t v, int r) { return (v << r) | (v >> (64 - r)); }

// One round of a 64-bit multiply-rotate hash over two depths.
uint64_t Round(uint64_t acc, int a, int b)
{
    // Each depth fills 32 bits of the word; the casts keep negative values distinct.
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
    // Four lanes, so that the multiplications of one B-scan overlap.
    uint64_t lane[4] = {kPrime1 ^ uint64_t(z), kPrime2, 0, 0 - kPrime1};
    for (int s : surfaces)
    {
        // The layout is [surface][z][x]: the array must hold at least the highest listed index
        // plus one surfaces of X * Z points.
        const OCTLib::I3DPoint* row = points + size_t(s) * columns + size_t(z) * X;
        size_t x = 0;
        // Eight points per step, two per lane.
        for (; x + 8 <= X; x += 8)
            for (int k = 0; k < 4; ++k)
                lane[k] = Round(lane[k], row[x + 2 * k].y, row[x + 2 * k + 1].y);
        // The remaining points are paired with their column, so the position of a depth in the
        // tail counts.
        for (; x < X; ++x)
            lane[x & 3] = Round(lane[x & 3], row[x].y, int(x));
        // The surface index closes its run, so the same depths under another list digest
        // differently.
        lane[0] = Round(lane[0], s, -1);
    }
    // Folds the lanes together and mixes each lane in once more; the final xor-shift and multiply
    // steps spread high bits into low ones.
    uint64_t h = Rotl(lane[0], 1) + Rotl(lane[1], 7) + Rotl(lane[2], 12) + Rotl(lane[3], 18);
    for (uint64_t v : lane)
        h = (h ^ Round(0, int(uint32_t(v)), int(uint32_t(v >> 32)))) * kPrime1;
    return Final(h);
}

bool LDepthSnapshot::Take(const OCTLib::I3DPoint* points, int X, int Z,
                          const std::vector<int>& list)
{
    // Cleared first, so any refusal leaves an empty snapshot.
    Clear();
    if (points == nullptr || X < 1 || Z < 1)
        return false;
    // Negative indices are refused before any memory is taken.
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
    // Set only after allocation, since a sizeX above 0 is what marks the snapshot as taken.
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
    // Lists must match entry by entry, in order.
    return sizeX > 0 && sizeX == X && sizeZ == Z && surfaces == list;
}

bool LDepthSnapshot::Same(const OCTLib::I3DPoint* points) const
{
    // An empty snapshot matches nothing.
    if (points == nullptr || sizeX < 1)
        return false;
    for (int z = 0; z < sizeZ; ++z)
        if (Digest(points, z) != digests[size_t(z)])
            return false;
    return true;
}

std::vector<char> LDepthSnapshot::ChangedBScans(const OCTLib::I3DPoint* points) const
{
    return Differing(Digests(points));
}

std::vector<uint64_t> LDepthSnapshot::Digests(const OCTLib::I3DPoint* points) const
{
    std::vector<uint64_t> now;
    if (points == nullptr || sizeX < 1)
        return now;
    try
    {
        now.resize(size_t(sizeZ));
    }
    catch (const std::bad_alloc&)
    {
        return now;
    }
    for (int z = 0; z < sizeZ; ++z)
        now[size_t(z)] = Digest(points, z);
    return now;
}

std::vector<char> LDepthSnapshot::Differing(const std::vector<uint64_t>& now) const
{
    std::vector<char> changed;
    // A count that differs from the record, including an empty one from Digests, gives no flags.
    if (sizeX < 1 || now.size() != digests.size())
        return changed;
    try
    {
        changed.resize(now.size());
    }
    catch (const std::bad_alloc&)
    {
        return changed;
    }
    for (size_t z = 0; z < now.size(); ++z)
        changed[z] = now[z] != digests[z];
    return changed;
}

void LDepthSnapshot::Keep(std::vector<uint64_t> now)
{
    // Digests of another count cannot belong to this grid, so the snapshot is dropped rather than
    // left inconsistent.
    if (sizeX < 1 || now.size() != digests.size())
        Clear();
    else
        digests = std::move(now);
}

void LDepthSnapshot::Retake(const OCTLib::I3DPoint* points, const std::vector<char>& bscans)
{
    // Bad input clears the snapshot, so later comparisons fail instead of using stale digests.
    if (points == nullptr || sizeX < 1 || bscans.size() != digests.size())
    {
        Clear();
        return;
    }
    for (int z = 0; z < sizeZ; ++z)
        if (bscans[size_t(z)])
            digests[size_t(z)] = Digest(points, z);
}
