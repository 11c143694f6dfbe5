#ifndef TESTS_SUPPORT_VENDORFIXTURES_H
#define TESTS_SUPPORT_VENDORFIXTURES_H

// Writers of raw vendor volume files for tests, benchmarks and fuzz seeds.
// Each writer lays out the file byte by byte as the instrument does, taking
// the samples from a function of the volume position (x, y, z), so that a
// reader's result can be compared with the same function.

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace lamivex_test
{

// Little-endian bytes of a header under construction.
struct ByteWriter
{
    std::vector<unsigned char> bytes;

    void Int32(int32_t value);
    void Double(double value);
    void Float(float value);
    void Text(const std::string& text);
    void Zeros(size_t count);
    // Overwrites 4 bytes at offset with a little-endian int32.
    void PutInt32(size_t offset, int32_t value);
};

using ByteSample = std::function<uint8_t(int x, int y, int z)>;
using WordSample = std::function<uint16_t(int x, int y, int z)>;
using FloatSample = std::function<float(int x, int y, int z)>;

bool WriteBytes(const std::string& path, const std::vector<unsigned char>& bytes);
// A file of size zero bytes (a hole: it takes no disk space).
bool WriteSparseFile(const std::string& path, int64_t size);

// Zeiss: fileSize bytes, B-scans of sizeY rows of sizeX bytes, both axes reversed.
bool WriteZeissFile(const std::string& path, int sizeX, int sizeY, int sizeZ,
                    const ByteSample& sample);

// Topcon: prefix bytes, the "@IMG_SCAN" marker with its fields, big-endian
// samples, then trailing bytes.
struct TopconLayout
{
    int markerOffset = 100;
    int32_t sizeX = 0;
    int32_t sizeY = 0;
    int32_t bits = 16;
    int32_t sizeZ = 0;
    int64_t trailing = 0;
};
bool WriteTopconFile(const std::string& path, const TopconLayout& layout, const WordSample& sample);

// Heidelberg: the 2048-byte header, an SLO image, B-scan headers (each from
// the marker "HSF-BS-103" on) and float rows;
// the function gives the float of volume position (x, y, z).
struct HeidelbergLayout
{
    int32_t sizeX = 0;
    int32_t sizeY = 0;
    int32_t sizeZ = 0;
    double voxelX = 0.01;
    double voxelY = 0.0039;
    double voxelZ = 0.12;
    int32_t sloWidth = 16;
    int32_t sloHeight = 12;
    char eye[4] = {'O', 'S', 0, 0};
    int32_t bscanHeaderSize = 256;
    int64_t trailing = 0;
};
std::vector<unsigned char> HeidelbergHeader(const HeidelbergLayout& layout);
bool WriteHeidelbergFile(const std::string& path, const HeidelbergLayout& layout,
                         const FloatSample& sample);

// Optovue: a file of fileSize bytes whose B-scans listed in written hold the
// function's floats (A-scans in order, each from the deepest sample up); the
// rest of the file is a hole that reads as zeros.
bool WriteOptovueFile(const std::string& path, int64_t fileSize, int sizeX, int sizeY,
                      const std::vector<int>& written, const FloatSample& sample);

// Bioptigen: the tagged header (fields as given), then frames of A-scans with
// an optional second image.
struct BioptigenField
{
    std::string key;
    std::vector<unsigned char> data;
};
BioptigenField IntField(const std::string& key, int32_t value);
BioptigenField DoubleField(const std::string& key, double value);
BioptigenField TextField(const std::string& key, const std::string& text);
// The 22 fields of a tidy file: sizes, bits, extents in mm and the flag.
std::vector<BioptigenField> BioptigenFields(int32_t sizeX, int32_t sizeY, int32_t sizeZ,
                                            double extentX, double extentY, double extentZ,
                                            int32_t secondImage);
// Header bytes; the frames start at the header's end plus gap.
std::vector<unsigned char> BioptigenHeader(const std::vector<BioptigenField>& fields, int gap = 3);
bool WriteBioptigenFile(const std::string& path, const std::vector<BioptigenField>& fields,
                        int sizeX, int sizeY, int sizeZ, bool secondImage,
                        const WordSample& sample);

// A fresh file path in the temporary folder, removed by the caller.
std::string TempPath(const std::string& name);

} // namespace lamivex_test

#endif
