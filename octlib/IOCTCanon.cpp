#include "octlib/IOCT.h"

#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <new>
#include <string>
#include <vector>

#include <tinyxml2.h>

#include "octlib/VolumeGeometry.h"

namespace OCTLib
{

namespace
{

const char kParameterSuffix[] = ".ScanParameters.dat";
const size_t kParameterSuffixLength = sizeof(kParameterSuffix) - 1;
const size_t kTomogramHeaderBytes = 40;
const size_t kTomogramTrailerBytes = 152;
// A parameter file is a few kilobytes of XML; anything far beyond is no Canon file.
const size_t kMaxParameterBytes = size_t(64) << 20;

// What the scan-parameter XML tells.
struct CanonParameters
{
    bool hasParams = false;
    int width = 0;      // A-scans per B-scan
    int height = 0;     // samples per A-scan
    int count = 0;      // B-scans
    int scanWidthUm = 0;
    int scanHeightUm = 0;
    int scanDepthUm = 0;
    ILATERALITY laterality = ILATERALITY_NA;
    ISCANCENTERTYPE centerType = ISCANCENTERTYPE_NA;
    bool vertical = false;
};

// Reads a whole gzip stream, dropping its first byte; false on a read error
// or when the content exceeds limit.
bool ReadParameterStream(gzFile file, std::string& content, size_t limit)
{
    char first;
    if (gzread(file, &first, 1) != 1)
        return true; // an empty stream leaves no parameters
    std::vector<char> chunk(16384);
    for (;;)
    {
        const int n = gzread(file, chunk.data(), unsigned(chunk.size()));
        if (n < 0)
            return false;
        if (n == 0)
            return true;
        if (content.size() + size_t(n) > limit)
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
    return text ? std::atoi(text) : 0;
}

bool ChildTextIs(const tinyxml2::XMLElement* parent, const char* name, const char* value)
{
    const char* text = ChildText(parent, name);
    return text && std::strcmp(text, value) == 0;
}

CanonParameters ParseParameters(const tinyxml2::XMLDocument& document)
{
    CanonParameters p;
    const tinyxml2::XMLElement* params = document.FirstChildElement("Params");
    if (!params)
        return p;
    p.hasParams = true;
    p.width = ChildInt(params, "BScanWidth");
    p.height = ChildInt(params, "BScanHeight");
    p.count = ChildInt(params, "BScanCount");
    if (const tinyxml2::XMLElement* raster = params->FirstChildElement("Raster1"))
    {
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
    return p;
}

float VoxelMillimetres(int extentUm, int samples)
{
    return samples == 0 ? 0.0f : (float(extentUm) / 1000.0f) / float(samples);
}

// Reads exactly byteCount bytes (in pieces small enough for gzread); false
// when the stream ends first or reports an error.
bool ReadExactly(gzFile file, unsigned char* out, size_t byteCount)
{
    const size_t kPiece = size_t(1) << 30;
    while (byteCount > 0)
    {
        const unsigned piece = unsigned(std::min(byteCount, kPiece));
        const int n = gzread(file, out, piece);
        if (n <= 0)
            return false;
        out += n;
        byteCount -= size_t(n);
    }
    return true;
}

// Closes a gzip stream when it goes out of scope.
struct GzCloser
{
    gzFile file;
    ~GzCloser()
    {
        if (file)
            gzclose(file);
    }
};

} // namespace

int IOCT::OpenCanon(const char* path)
{
    manufacturer = IMANUFACTURER_CANON;
    bytesPerVoxel = 1;

    const std::string parameterPath(path);
    if (parameterPath.size() < kParameterSuffixLength ||
        parameterPath.compare(parameterPath.size() - kParameterSuffixLength,
                              kParameterSuffixLength, kParameterSuffix) != 0)
    {
        std::cout << "Error: No .ScanParameters.dat file" << std::endl;
        return -5;
    }

    // The parameters are decompressed and parsed in memory: no file is written.
    std::string xml;
    {
        errno = 0;
        GzCloser parameters{gzopen(path, "rb")};
        if (!parameters.file)
            return PrintFileError(path);
        if (!ReadParameterStream(parameters.file, xml, kMaxParameterBytes))
        {
            std::cerr << path << ": damaged or oversized scan parameter stream" << std::endl;
            return -1;
        }
    }
    tinyxml2::XMLDocument document(true, tinyxml2::PRESERVE_WHITESPACE);
    if (document.Parse(xml.data(), xml.size()) != tinyxml2::XML_SUCCESS)
    {
        std::cerr << path << ": " << document.ErrorStr() << std::endl;
        return -1;
    }
    const CanonParameters p = ParseParameters(document);
    if (!p.hasParams)
    {
        PrintUnsupported();
        return -2;
    }

    // The file's geometry; a vertical scan exchanges x and z.
    I3DPoint fileSize{p.width, p.height, p.count};
    I3DPointf fileVoxel{VoxelMillimetres(p.scanWidthUm, p.width),
                        VoxelMillimetres(p.scanDepthUm, p.height),
                        VoxelMillimetres(p.scanHeightUm, p.count)};
    I3DPoint volumeSize = fileSize;
    I3DPointf volumeVoxel = fileVoxel;
    if (p.vertical)
    {
        std::swap(volumeSize.x, volumeSize.z);
        std::swap(volumeVoxel.x, volumeVoxel.z);
    }
    if (CheckVolumeGeometry(volumeSize, volumeVoxel) != 0)
        return -2;

    const std::string tomogramPath =
        parameterPath.substr(0, parameterPath.size() - kParameterSuffixLength) + ".Tomograms.dat";
    errno = 0;
    GzCloser tomograms{gzopen(tomogramPath.c_str(), "rb")};
    size = volumeSize;
    voxelSize = volumeVoxel;
    laterality = p.laterality;
    centerType = p.centerType;
    if (!tomograms.file)
        return PrintFileError(tomogramPath.c_str());

    const size_t bscanBytes = size_t(fileSize.x) * size_t(fileSize.y);
    std::vector<unsigned char> bscan;
    try
    {
        bscan.resize(std::max(bscanBytes, kTomogramTrailerBytes));
    }
    catch (const std::bad_alloc&)
    {
        std::cerr << path << ": not enough memory for a B-scan" << std::endl;
        return -1;
    }
    if (!CreateITKImage(volumeSize, volumeVoxel))
        return -1;
    unsigned short* samples = image->GetBufferPointer();
    // B-scans missing from a short file read as 0.
    std::fill(samples, samples + VoxelCount(volumeSize), static_cast<unsigned short>(0));

    if (!ReadExactly(tomograms.file, bscan.data(), kTomogramHeaderBytes))
    {
        isLoaded = true;
        return 0;
    }
    const size_t sx = size_t(fileSize.x), sy = size_t(fileSize.y), sz = size_t(fileSize.z);
    for (size_t b = 0; b < sz; ++b) // B-scans beyond the declared count are ignored
    {
        if (!ReadExactly(tomograms.file, bscan.data(), bscanBytes))
            break;
        const unsigned char* in = bscan.data();
        for (size_t i = 0; i < sy; ++i)
            for (size_t k = 0; k < sx; ++k)
            {
                const size_t index = p.vertical ? b + i * sz + k * sy * sz : k + i * sx + b * sx * sy;
                samples[index] = in[i * sx + k];
            }
        if (!ReadExactly(tomograms.file, bscan.data(), kTomogramTrailerBytes))
            break;
    }
    isLoaded = true;
    return 0;
}

} // namespace OCTLib
