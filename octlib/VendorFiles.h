#ifndef OCTLIB_VENDORFILES_H
#define OCTLIB_VENDORFILES_H

// Header parsers and sample readers of the raw vendor files, free of the image
// library so that they can be fuzzed alone. A reader parses the header into a
// VendorScanLayout, checks the geometry (CheckVolumeGeometry) and that the
// samples lie in the file (VendorSamplesFit), allocates, then reads the
// samples into a buffer of size.x * size.y * size.z values, x fastest, then
// y (depth), then z. Parsers return 0, -1 for a short read or -2 for a header
// that is not supported; the sample readers tell a short read or exhausted
// memory apart.

#include <cstddef>
#include <cstdint>

#include "octlib/BinaryFileReader.h"
#include "octlib/OCTTypes.h"

namespace OCTLib
{

// What a header tells about the scan and where its samples lie: B-scan record
// k starts at dataOffset + k * (bscanHeader + samples + bscanTrailer); the
// trailer of the last record is never read.
struct VendorScanLayout
{
    I3DPoint size;
    I3DPointf voxelSize;
    int bytesPerVoxel = 2;
    ILATERALITY laterality = ILATERALITY_NA;
    int64_t dataOffset = 0;
    int64_t bscanHeader = 0;
    int64_t bscanTrailer = 0;
    int sampleBytes = 2;
};

enum class SampleRead
{
    done,
    shortRead,
    noMemory,
    foreign // a record lacks the marker that starts it
};

// Prints the message of a failed sample read of path; returns -2 for a
// foreign record (the file is not of the format), else -1.
int PrintSampleReadError(SampleRead result, const char* path, const BinaryFileReader& reader);

// True when size is positive and every B-scan record that is read lies within
// fileSize (64-bit arithmetic, overflow counted as not fitting).
bool VendorSamplesFit(const VendorScanLayout& layout, int64_t fileSize);
// Prints "Error: Unsupported OCT" with how many of the layout's B-scans a
// Heidelberg file of fileSize bytes holds whole (one line, standard output).
void PrintHeidelbergShort(const VendorScanLayout& layout, int64_t fileSize);

// Topcon, from the whole file in memory. fieldsRead tells whether the marker
// and its fields were found (size, bits and voxel x and z are then set even
// when the depth is refused).
constexpr int64_t kTopconHeaderLength = 37;
int ParseTopconHeader(const unsigned char* file, int64_t length, VendorScanLayout& layout,
                      bool& fieldsRead);
void ReadTopconSamples(const unsigned char* file, const VendorScanLayout& layout, uint16_t* out);

// Heidelberg, from the 2048-byte file header.
// Heidelberg: the file starts with "HSF-OCT-", each B-scan header with
// "HSF-BS-"; ParseHeidelbergHeader gives -2 without the first or with B-scan
// headers too small to hold the second, and ReadHeidelbergSamples gives
// foreign for a B-scan header without it.
constexpr int64_t kHeidelbergHeaderSize = 2048;
int ParseHeidelbergHeader(const unsigned char* header, VendorScanLayout& layout);
SampleRead ReadHeidelbergSamples(BinaryFileReader& reader, const VendorScanLayout& layout, uint16_t* out);

// Bioptigen, from the start of the file; layout.bytesPerVoxel is the int
// value of field 3, which must be 1 or 2 (as must Topcon's bits / 8).
int ParseBioptigenHeader(BinaryFileReader& reader, VendorScanLayout& layout);
SampleRead ReadBioptigenSamples(BinaryFileReader& reader, const VendorScanLayout& layout, uint16_t* out);

// Zeiss and Optovue carry no header: the geometry is the row of the file size
// and the samples start at byte 0.
struct HeaderlessGeometry
{
    int64_t fileSize;
    I3DPoint size;
    I3DPointf voxelSize;
};
using HeaderlessSampleReader = SampleRead (*)(BinaryFileReader& reader, const I3DPoint& size,
                                              uint16_t* out);
SampleRead ReadZeissSamples(BinaryFileReader& reader, const I3DPoint& size, uint16_t* out);
SampleRead ReadOptovueSamples(BinaryFileReader& reader, const I3DPoint& size, uint16_t* out);

} // namespace OCTLib

#endif
