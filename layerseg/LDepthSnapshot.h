#ifndef LAYERSEG_LDEPTHSNAPSHOT_H
#define LAYERSEG_LDEPTHSNAPSHOT_H

// LDepthSnapshot: a digest per B-scan of the depths of some surfaces of a
// surface point array ([surface][z][x], y the depth) as they were when
// taken, to tell later which B-scans have changed since. Take records them;
// Same and ChangedBScans compare an array of the same grid with the record.
//
//   snapshot.Take(points, X, Z, {0, 1, 2});
//   ... the array changes ...
//   std::vector<char> changed = snapshot.ChangedBScans(points);
//
// Each call costs one pass over the listed surfaces; the record holds 8
// bytes per B-scan (a 64-bit digest: two different B-scans share one with a
// chance of about 2^-64). Nothing here throws: a snapshot that could not be
// taken is empty and matches nothing.

#include <cstdint>
#include <vector>

#include "octlib/OCTTypes.h"

class LDepthSnapshot
{
public:
    // False (and an empty snapshot) when memory runs out or a surface index
    // is negative.
    bool Take(const OCTLib::I3DPoint* points, int sizeX, int sizeZ, const std::vector<int>& surfaces);
    void Clear();
    // Taken, of that grid and those surfaces.
    bool Holds(int sizeX, int sizeZ, const std::vector<int>& surfaces) const;
    // The array's depths of the surfaces equal the snapshot's everywhere.
    bool Same(const OCTLib::I3DPoint* points) const;
    // One flag per B-scan: 1 where a depth of a listed surface differs.
    // Empty when the snapshot is empty or memory runs out.
    std::vector<char> ChangedBScans(const OCTLib::I3DPoint* points) const;

    // The same in steps, so that a caller passes over the array once: the
    // digests of the array now (empty as above), the B-scans where they
    // differ from the record, and the record replaced by them.
    std::vector<uint64_t> Digests(const OCTLib::I3DPoint* points) const;
    std::vector<char> Differing(const std::vector<uint64_t>& now) const;
    void Keep(std::vector<uint64_t> now);
    // Takes the flagged B-scans (one flag per B-scan) of the array anew.
    void Retake(const OCTLib::I3DPoint* points, const std::vector<char>& bscans);

private:
    uint64_t Digest(const OCTLib::I3DPoint* points, int z) const;

    int sizeX = 0;
    int sizeZ = 0;
    std::vector<int> surfaces;
    std::vector<uint64_t> digests; // per B-scan
};

#endif
