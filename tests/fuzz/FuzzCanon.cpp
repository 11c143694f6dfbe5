// Fuzzes the Canon parameter parser and, for small parsed geometries, the
// tomogram reader on the rest of the input written as a gzip stream.

#include <zlib.h>

#include <cstdint>
#include <string>
#include <unistd.h>
#include <vector>

#include "octlib/CanonScanFile.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // The first two bytes tell where the XML ends and the tomograms begin.
    if (size < 2)
        return 0;
    const size_t split = std::min(size - 2, size_t(data[0]) | (size_t(data[1]) << 8));
    const std::string xml(reinterpret_cast<const char*>(data + 2), split);
    OCTLib::CanonParameters parameters;
    std::string error;
    if (OCTLib::ParseCanonParameters(xml, parameters, error) != 0)
        return 0;
    const OCTLib::I3DPoint s = parameters.VolumeSize();
    if (s.x < 1 || s.y < 1 || s.z < 1 || uint64_t(s.x) * uint64_t(s.y) * uint64_t(s.z) > (1u << 20))
        return 0;

    static const std::string path = "/tmp/lamivex-fuzz-canon-" + std::to_string(getpid()) + ".gz";
    gzFile out = gzopen(path.c_str(), "wb");
    if (!out)
        return 0;
    const size_t rest = size - 2 - split;
    if (rest > 0)
        gzwrite(out, data + 2 + split, unsigned(rest));
    gzclose(out);
    std::vector<uint16_t> samples(size_t(s.x) * size_t(s.y) * size_t(s.z));
    OCTLib::ReadCanonTomograms(path.c_str(), parameters, samples.data());
    return 0;
}
