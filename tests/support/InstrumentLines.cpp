/*
 * Reads the layer-line depths stored in the header of each B-scan of a binary volume file. Open
 * checks the fixed 2048-byte file header, then reads each B-scan's own header, takes the line
 * count and offset found there, and decodes the little-endian floats into one [z][line][x] array
 * that Depth indexes. The members change only after every B-scan has been read, so a failed Open
 * leaves the previous contents in place. RealDataFile resolves the input paths.
 */
#include "tests/support/InstrumentLines.h"

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <limits>

namespace
{

constexpr int64_t kFileHeader = 2048;
constexpr int kMaxLines = 16;

// Assembles the four bytes least significant first, so the result does not depend on host byte
// order, then copies the bits into a signed value.
int32_t Int32At(const char* p)
{
    uint32_t v = 0;
    for (int i = 3; i >= 0; --i)
        v = (v << 8) | uint8_t(p[i]);
    int32_t out;
    std::memcpy(&out, &v, sizeof(out));
    return out;
}

// Reuses the same little-endian bytes as the bit pattern of a float.
float FloatAt(const char* p)
{
    const int32_t bits = Int32At(p);
    float out;
    std::memcpy(&out, &bits, sizeof(out));
    return out;
}

} // namespace

int InstrumentLines::Open(const std::string& path)
{
    std::ifstream file(path, std::ios::binary);
    char header[kFileHeader];
    if (!file || !file.read(header, kFileHeader))
        return -1;
    const int32_t x = Int32At(header + 12), z = Int32At(header + 16), y = Int32At(header + 20);
    const int32_t sloX = Int32At(header + 48), sloY = Int32At(header + 52);
    const int32_t bscanHeader = Int32At(header + 100);
    // Sizes are bounded before anything is allocated: x and y at most 16384, z at most 4096.
    if (x < 1 || y < 1 || z < 1 || x > 1 << 14 || y > 1 << 14 || z > 1 << 12 || sloX < 0 ||
        sloY < 0 || sloX > 1 << 14 || sloY > 1 << 14 || bscanHeader < 256 || bscanHeader > 1 << 20)
        return -1;
    // Each B-scan takes its header plus 4 bytes per sample: with x 512, y 496 and a 256-byte
    // header that is 256 + 1015808 = 1016064 bytes.
    const int64_t bscanBytes = int64_t(bscanHeader) + 4 * int64_t(x) * y;
    std::vector<char> block(static_cast<size_t>(bscanHeader));
    std::vector<float> read;
    int lines = -1;
    for (int k = 0; k < z; ++k)
    {
        file.seekg(kFileHeader + int64_t(sloX) * sloY + k * bscanBytes);
        if (!file.read(block.data(), bscanHeader))
            return -1;
        const int32_t count = Int32At(block.data() + 48), offset = Int32At(block.data() + 52);
        // The lines must lie inside the B-scan header, and every B-scan must report the same count
        // as the first.
        if (count < 1 || count > kMaxLines || offset < 0 ||
            int64_t(offset) + int64_t(count) * 4 * x > bscanHeader || (lines != -1 && count != lines))
            return -1;
        lines = count;
        if (read.empty())
            read.assign(size_t(z) * count * x, std::numeric_limits<float>::quiet_NaN());
        // The file's B-scan k is stored at volume index z - 1 - k, so the file's first B-scan
        // becomes the volume's last.
        float* out = read.data() + size_t(z - 1 - k) * count * x;
        for (int i = 0; i < count * x; ++i)
        {
            // Negative, non-finite or too deep values (at least y) all become NaN, just like a
            // missing line.
            const float v = FloatAt(block.data() + offset + 4 * i);
            // 3.4e38 marks an A-scan without a line.
            out[i] = std::isfinite(v) && v >= 0.0f && v < float(y) ? v
                                                                    : std::numeric_limits<float>::quiet_NaN();
        }
    }
    sizeX = x;
    sizeY = y;
    sizeZ = z;
    lineCount = lines;
    depths.swap(read);
    return 0;
}

float InstrumentLines::Depth(int line, int x, int z) const
{
    // An out-of-range request returns NaN, the same answer as an A-scan without a line.
    if (line < 0 || line >= lineCount || x < 0 || x >= sizeX || z < 0 || z >= sizeZ)
        return std::numeric_limits<float>::quiet_NaN();
    return depths[(size_t(z) * lineCount + line) * sizeX + x];
}

std::string RealDataFile(const std::string& name)
{
    const char* folder = std::getenv("LAMIVEX_REALDATA");
    // The file name is appended to the folder; the path is returned only if the file can be
    // opened.
    const std::string path = std::string(folder != nullptr ? folder : "../shared/realdata") + "/" + name;
    std::ifstream file(path, std::ios::binary);
    return file ? path : std::string();
}
