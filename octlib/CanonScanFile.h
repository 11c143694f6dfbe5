#ifndef OCTLIB_CANONSCANFILE_H
#define OCTLIB_CANONSCANFILE_H

// The two gzip-compressed files of a Canon scan, free of the image library so
// that they can be fuzzed alone: ReadCanonParameters decompresses and parses
// the parameter XML in memory (no file is written), the caller checks the
// geometry and allocates, then ReadCanonTomograms fills the samples. Status
// results: 0, -1 (a file cannot be opened, read or parsed), -2 (no `Params`).

#include <cstdint>
#include <string>

#include "octlib/OCTTypes.h"

namespace OCTLib
{

struct CanonParameters
{
    int width = 0;  // A-scans per file B-scan
    int height = 0; // samples per A-scan
    int count = 0;  // B-scans
    int scanWidthUm = 0;
    int scanHeightUm = 0;
    int scanDepthUm = 0;
    ILATERALITY laterality = ILATERALITY_NA;
    ISCANCENTERTYPE centerType = ISCANCENTERTYPE_NA;
    bool vertical = false;

    // The volume's size and voxel size in mm; a vertical scan exchanges x and z.
    I3DPoint VolumeSize() const;
    I3DPointf VolumeVoxelSize() const;
};

// Parses the XML text that follows the dropped first byte.
int ParseCanonParameters(const std::string& xml, CanonParameters& parameters, std::string& error);

// Reads and parses the parameter file at path (messages name the path).
int ReadCanonParameters(const char* path, CanonParameters& parameters);

// False when a tomogram file of fileBytes bytes cannot hold the samples of
// the declared B-scans even at the largest ratio of gzip (1032 to 1): such a
// file must not make the reader allocate the declared volume.
bool CanonTomogramsMayHold(int64_t fileBytes, const CanonParameters& parameters);

// Fills the VolumeSize() samples at out from the tomogram file: B-scans
// beyond the declared count are ignored; a file that lacks one of the
// declared B-scans (empty, cut, damaged) gives -1 with a message.
int ReadCanonTomograms(const char* path, const CanonParameters& parameters, uint16_t* out);

} // namespace OCTLib

#endif
