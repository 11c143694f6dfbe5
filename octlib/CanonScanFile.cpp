/*
 * Reads a scan stored as two gzip files: a parameter stream of XML, whose first byte is dropped,
 * and a tomogram stream of 8-bit B-scans, each followed by a trailer. The parameter reader parses
 * the XML into CanonParameters, CanonTomogramsMayHold checks that a tomogram file could hold the
 * declared sample count before a caller allocates the volume, and ReadCanonTomograms then fills
 * that volume. It widens each byte to uint16 and places it in the axis order of VolumeSize, which
 * swaps x and z for vertical scans.
 */
#include "octlib/CanonScanFile.h"
#include "octlib/GeometryCheck.h"

#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <new>
#include <vector>

#include <tinyxml2.h>

#include <unistd.h>

#include "octlib/RegularFile.h"

namespace OCTLib
{

namespace
{

const size_t kTomogramHeaderBytes = 40;
const size_t kTomogramTrailerBytes = 152;
// A parameter file is a few kilobytes of XML; anything far beyond is no Canon file.
const size_t kMaxParameterBytes = size_t(64) << 20;

// Closes a gzip stream when it goes out of scope.
struct GzFile
{
    gzFile file;
    ~GzFile()
    {
        if (file)
            gzclose(file);
    }
};

// Reads a whole gzip stream, dropping its first byte; false on a read error
// or when the content exceeds the limit.
bool ReadParameterStream(gzFile file, std::string& content)
{
    // The first byte is read and discarded before any XML; a stream without even that byte returns
    // true with empty content.
    char first;
    if (gzread(file, &first, 1) != 1)
        return true; // an empty stream holds no parameters
    std::vector<char> chunk(16384);
    for (;;)
    {
        const int n = gzread(file, chunk.data(), unsigned(chunk.size()));
        if (n < 0)
            return false;
        if (n == 0)
            return true;
        // The limit is checked before appending, so content never grows past kMaxParameterBytes.
        if (content.size() + size_t(n) > kMaxParameterBytes)
            return false;
        content.append(chunk.data(), size_t(n));
    }
}

const char* ChildText(const tinyxml2::XMLElement* parent, const char* name)
{
    const tinyxml2::XMLElement* child = parent->FirstChildElement(name);
    return child ? child->GetText() : nullptr;
}

int ChildInt(const tinyxml2::XMLElement* parent, const char* name)
{
    const char* text = ChildText(parent, name);
    // A missing element, missing text or text atoi cannot read gives 0, which the later checks of
    // width, height and count reject.
    return text ? std::atoi(text) : 0;
}

bool ChildTextIs(const tinyxml2::XMLElement* parent, const char* name, const char* value)
{
    const char* text = ChildText(parent, name);
    return text && std::strcmp(text, value) == 0;
}

float VoxelMillimetres(int extentUm, int samples)
{
    // Micrometres become millimetres per sample: 6000 um over 512 samples gives 6/512, about
    // 0.0117 mm, and 0 samples gives 0 instead of a division by zero.
    return samples == 0 ? 0.0f : (float(extentUm) / 1000.0f) / float(samples);
}

// Reads exactly byteCount bytes, in pieces small enough for gzread; false
// when the stream ends first or reports an error.
bool ReadExactly(gzFile file, unsigned char* out, size_t byteCount)
{
    // gzread takes an unsigned count and returns an int, so each piece is at most 1 GiB to keep
    // the returned count positive.
    const size_t kPiece = size_t(1) << 30;
    while (byteCount > 0)
    {
        const int n = gzread(file, out, unsigned(std::min(byteCount, kPiece)));
        // 0 means the stream ended early and a negative value means an error; both fail the read.
        if (n <= 0)
            return false;
        out += n;
        byteCount -= size_t(n);
    }
    return true;
}

// A gzip stream of the regular file at path, opened without blocking; null
// with errno set otherwise.
gzFile OpenRegularGzip(const char* path)
{
    const int fd = OpenRegularFile(path);
    if (fd < 0)
        return nullptr;
    gzFile file = gzdopen(fd, "rb");
    if (file == nullptr)
    {
        // A failed gzdopen leaves the descriptor open, so it is closed here, and ENOMEM is
        // reported as the cause.
        close(fd);
        errno = ENOMEM;
    }
    return file;
}

} // namespace

I3DPoint CanonParameters::VolumeSize() const
{
    // A vertical scan stacks its B-scans along x with each B-scan's columns along z, so its volume
    // is count by height by width.
    return vertical ? I3DPoint{count, height, width} : I3DPoint{width, height, count};
}

I3DPointf CanonParameters::VolumeVoxelSize() const
{
    const float x = VoxelMillimetres(scanWidthUm, width);
    const float y = VoxelMillimetres(scanDepthUm, height);
    const float z = VoxelMillimetres(scanHeightUm, count);
    // The voxel sizes swap in the same way, so every axis keeps its own millimetres.
    return vertical ? I3DPointf{z, y, x} : I3DPointf{x, y, z};
}

int ParseCanonParameters(const std::string& xml, CanonParameters& p, std::string& error)
{
    tinyxml2::XMLDocument document(true, tinyxml2::PRESERVE_WHITESPACE);
    if (document.Parse(xml.data(), xml.size()) != tinyxml2::XML_SUCCESS)
    {
        error = document.ErrorStr() ? document.ErrorStr() : "XML parse error";
        return -1;
    }
    const tinyxml2::XMLElement* params = document.FirstChildElement("Params");
    if (!params)
    {
        error = "no Params element";
        return -2;
    }
    // p is reset only once Params is found, so a failed parse leaves it as it was; values absent
    // from the XML keep their defaults.
    p = CanonParameters();
    p.width = ChildInt(params, "BScanWidth");
    p.height = ChildInt(params, "BScanHeight");
    p.count = ChildInt(params, "BScanCount");
    if (const tinyxml2::XMLElement* raster = params->FirstChildElement("Raster1"))
    {
        // The scan extents are attributes of Raster1, unlike the sample counts, which are child
        // texts; without Raster1 they keep their defaults.
        p.scanWidthUm = raster->IntAttribute("ScanningWidth", 0);
        p.scanHeightUm = raster->IntAttribute("ScanningHeight", 0);
    }
    p.scanDepthUm = ChildInt(params, "BScanHeightUm");
    if (ChildTextIs(params, "EyeKind", "Right"))
        p.laterality = ILATERALITY_OD;
    else if (ChildTextIs(params, "EyeKind", "Left"))
        p.laterality = ILATERALITY_OS;
    if (ChildTextIs(params, "FixationPosition", "Macula"))
        p.centerType = ISCANCENTERTYPE_MACULA;
    else if (ChildTextIs(params, "FixationPosition", "Disc"))
        p.centerType = ISCANCENTERTYPE_ONH;
    p.vertical = ChildTextIs(params, "ScanningDirection", "Vertical");
    return 0;
}

int ReadCanonParameters(const char* path, CanonParameters& parameters)
{
    std::string xml;
    {
        GzFile file{OpenRegularGzip(path)};
        if (!file.file)
            return PrintFileError(path);
        if (!ReadParameterStream(file.file, xml))
        {
            std::cerr << path << ": damaged or oversized scan parameter stream" << std::endl;
            return -1;
        }
    }
    std::string error;
    const int status = ParseCanonParameters(xml, parameters, error);
    // Only -1 prints the parser's message here; -2, no Params element, is returned without a
    // message.
    if (status == -1)
        std::cerr << path << ": " << error << std::endl;
    return status;
}

bool CanonTomogramsMayHold(int64_t fileBytes, const CanonParameters& p)
{
    constexpr uint64_t kMaxInflation = 1032;
    // A size that could not come from this file is rejected: 512 x 1024 x 128 = 67108864 samples
    // divided by 1032 gives 65027, so the file must hold at least 65027 bytes.
    if (fileBytes < 0 || p.width < 1 || p.height < 1 || p.count < 1)
        return false;
    // The product is formed in 64 bits so that large declared sizes cannot overflow.
    const uint64_t samples = uint64_t(p.width) * uint64_t(p.height) * uint64_t(p.count);
    return samples / kMaxInflation <= uint64_t(fileBytes);
}

int ReadCanonTomograms(const char* path, const CanonParameters& p, uint16_t* out)
{
    GzFile file{OpenRegularGzip(path)};
    if (!file.file)
        return PrintFileError(path);
    if (p.width < 1 || p.height < 1 || p.count < 1)
        return -2;
    const size_t sx = size_t(p.width), sy = size_t(p.height), sz = size_t(p.count);
    const size_t bscanBytes = sx * sy;
    std::vector<unsigned char> bscan;
    try
    {
        // The buffer is at least as large as a trailer, since trailers are read into it too; a
        // tiny B-scan would otherwise let a trailer overrun it.
        bscan.resize(std::max(bscanBytes, kTomogramTrailerBytes));
    }
    catch (const std::bad_alloc&)
    {
        std::cout << path << ": not enough memory for a B-scan" << std::endl;
        return -1;
    }
    // The whole output is zeroed first, so when B-scans are missing the ones already read stay and
    // the rest are 0.
    std::fill(out, out + bscanBytes * sz, uint16_t(0));

    // Every declared B-scan must be there (the trailer of the last may be
    // missing); B-scans beyond the declared count are ignored.
    const auto missing = [&](size_t found) {
        std::cerr << path << ": the file holds " << found << " of the " << sz
                  << " B-scans of its parameters" << std::endl;
        return -1;
    };
    if (!ReadExactly(file.file, bscan.data(), kTomogramHeaderBytes))
        return missing(0);
    for (size_t b = 0; b < sz; ++b)
    {
        if (!ReadExactly(file.file, bscan.data(), bscanBytes))
            return missing(b);
        const unsigned char* in = bscan.data();
        for (size_t i = 0; i < sy; ++i)
            for (size_t k = 0; k < sx; ++k)
            {
                // Horizontal scans give x = k, y = i, z = b. Vertical ones make B-scan b the x
                // index and column k the z index: with sz = 128 and sy = 1024, sample i = 2, k = 3
                // of b = 5 lands at 5 + 2*128 + 3*1024*128.
                const size_t index = p.vertical ? b + i * sz + k * sy * sz : k + i * sx + b * sx * sy;
                out[index] = in[i * sx + k];
            }
        // No trailer is required after the last B-scan; each trailer read is discarded.
        if (b + 1 < sz && !ReadExactly(file.file, bscan.data(), kTomogramTrailerBytes))
            return missing(b + 1);
    }
    return 0;
}

} // namespace OCTLib
