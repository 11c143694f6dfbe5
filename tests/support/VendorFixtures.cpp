/*
 * Builds raw volume files byte by byte for tests. ByteWriter collects little-endian integers,
 * floats, text and padding in a vector, and each writer streams a header followed by samples taken
 * from a caller's function of (x, y, z). Files are held in a unique_ptr with a closing deleter, so
 * any early return on a failed write still closes the stream. The success path closes explicitly
 * through Close, so a failing fclose is reported. The writers differ in sample width, byte order
 * and axis order.
 */
#include "tests/support/VendorFixtures.h"

#include <unistd.h>

#include <cstdio>
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>

namespace lamivex_test
{

namespace
{

// This deleter lets early returns close the stream; fclose's result is dropped on that path.
struct FileCloser
{
    void operator()(std::FILE* file) const
    {
        if (file != nullptr)
            std::fclose(file);
    }
};
using FilePtr = std::unique_ptr<std::FILE, FileCloser>;

FilePtr OpenForWriting(const std::string& path)
{
    return FilePtr(std::fopen(path.c_str(), "wb"));
}

bool Put(std::FILE* file, const std::vector<unsigned char>& bytes)
{
    // Empty input succeeds without calling fwrite; otherwise success means fwrite accepted every
    // byte.
    return bytes.empty() || std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
}

bool PutZeros(std::FILE* file, int64_t count)
{
    // Writes count zero bytes in 64 KiB chunks; for example, 100000 is written as 65536 and then
    // 34464. A count of zero or less writes nothing and succeeds.
    const std::vector<unsigned char> zeros(size_t(1) << 16, 0);
    for (; count > 0; count -= int64_t(zeros.size()))
    {
        const size_t n = size_t(std::min<int64_t>(count, int64_t(zeros.size())));
        if (std::fwrite(zeros.data(), 1, n, file) != n)
            return false;
    }
    return true;
}

bool Close(FilePtr file)
{
    // Ownership is released first so the deleter cannot close the stream a second time; a null
    // stream counts as failure.
    std::FILE* raw = file.release();
    return raw != nullptr && std::fclose(raw) == 0;
}

} // namespace

void ByteWriter::Int32(int32_t value)
{
    // The unsigned cast makes the shifts well defined for negative values; -1 becomes FF FF FF FF,
    // least significant byte first.
    const uint32_t v = uint32_t(value);
    for (int i = 0; i < 4; ++i)
        bytes.push_back(uint8_t(v >> (8 * i)));
}

void ByteWriter::Double(double value)
{
    uint64_t v;
    // memcpy takes the double's bit pattern, which is then emitted least significant byte first
    // like the integers.
    std::memcpy(&v, &value, sizeof(v));
    for (int i = 0; i < 8; ++i)
        bytes.push_back(uint8_t(v >> (8 * i)));
}

void ByteWriter::Float(float value)
{
    uint32_t v;
    std::memcpy(&v, &value, sizeof(v));
    for (int i = 0; i < 4; ++i)
        bytes.push_back(uint8_t(v >> (8 * i)));
}

void ByteWriter::Text(const std::string& text)
{
    bytes.insert(bytes.end(), text.begin(), text.end());
}

void ByteWriter::Zeros(size_t count)
{
    bytes.insert(bytes.end(), count, 0);
}

void ByteWriter::PutInt32(size_t offset, int32_t value)
{
    // Grows the buffer with zeros when offset is past the end, so a slot can be patched before the
    // bytes around it exist.
    if (bytes.size() < offset + 4)
        bytes.resize(offset + 4, 0);
    const uint32_t v = uint32_t(value);
    for (int i = 0; i < 4; ++i)
        bytes[offset + size_t(i)] = uint8_t(v >> (8 * i));
}

bool WriteBytes(const std::string& path, const std::vector<unsigned char>& bytes)
{
    FilePtr file = OpenForWriting(path);
    return file && Put(file.get(), bytes) && Close(std::move(file));
}

bool WriteSparseFile(const std::string& path, int64_t size)
{
    // truncate extends the empty file to size, so it reads back as zeros without those bytes being
    // written.
    return WriteBytes(path, {}) && truncate(path.c_str(), off_t(size)) == 0;
}

bool WriteZeissFile(const std::string& path, int sizeX, int sizeY, int sizeZ,
                    const ByteSample& sample)
{
    FilePtr file = OpenForWriting(path);
    if (!file)
        return false;
    std::vector<unsigned char> row(static_cast<size_t>(sizeX));
    for (int z = 0; z < sizeZ; ++z)
        for (int r = 0; r < sizeY; ++r)
        {
            for (int c = 0; c < sizeX; ++c)
                row[size_t(c)] = sample(sizeX - 1 - c, sizeY - 1 - r, z);
            if (!Put(file.get(), row))
                return false;
        }
    return Close(std::move(file));
}

bool WriteTopconFile(const std::string& path, const TopconLayout& layout, const WordSample& sample)
{
    FilePtr file = OpenForWriting(path);
    if (!file)
        return false;
    ByteWriter header;
    // Filler of repeating letters A to Z, so the marker starts exactly markerOffset bytes into the
    // file.
    for (int i = 0; i < layout.markerOffset; ++i)
        header.bytes.push_back(uint8_t('A' + i % 26));
    header.Text("@IMG_SCAN");
    // After the nine-byte marker come 8 zero bytes, sizeX, sizeY, bits and sizeZ as little-endian
    // int32, and 4 more zeros: 37 bytes in all.
    header.Zeros(8);
    header.Int32(layout.sizeX);
    header.Int32(layout.sizeY);
    header.Int32(layout.bits);
    header.Int32(layout.sizeZ);
    header.Zeros(4);
    if (!Put(file.get(), header.bytes))
        return false;
    // Each sample takes two bytes, high byte first, unlike the little-endian header; a negative
    // sizeX gives empty rows.
    std::vector<unsigned char> row(2 * size_t(std::max(layout.sizeX, 0)));
    for (int z = 0; z < layout.sizeZ; ++z)
        for (int y = 0; y < layout.sizeY; ++y)
        {
            for (int x = 0; x < layout.sizeX; ++x)
            {
                const uint16_t v = sample(x, y, z);
                row[2 * size_t(x)] = uint8_t(v >> 8);
                row[2 * size_t(x) + 1] = uint8_t(v);
            }
            if (!Put(file.get(), row))
                return false;
        }
    return PutZeros(file.get(), layout.trailing) && Close(std::move(file));
}

std::vector<unsigned char> HeidelbergHeader(const HeidelbergLayout& layout)
{
    ByteWriter header;
    header.Text("HSF-OCT-103");
    // Magic text plus one zero make 12 bytes; the sizes follow in x, z, y order, and the voxel
    // sizes follow in the same order.
    header.Zeros(1);
    header.Int32(layout.sizeX);
    header.Int32(layout.sizeZ);
    header.Int32(layout.sizeY);
    header.Double(layout.voxelX);
    header.Double(layout.voxelZ);
    header.Double(layout.voxelY);
    header.Int32(layout.sloWidth);
    header.Int32(layout.sloHeight);
    header.Zeros(28);
    header.bytes.insert(header.bytes.end(), layout.eye, layout.eye + 4);
    header.Zeros(12);
    header.Int32(layout.bscanHeaderSize);
    // The fields end at byte 104, so this pads the header with 0x5A up to exactly 2048 bytes.
    header.bytes.resize(2048, 0x5A);
    return header.bytes;
}

bool WriteHeidelbergFile(const std::string& path, const HeidelbergLayout& layout,
                         const FloatSample& sample)
{
    FilePtr file = OpenForWriting(path);
    if (!file || !Put(file.get(), HeidelbergHeader(layout)))
        return false;
    std::vector<unsigned char> slo(size_t(std::max(0, layout.sloWidth)) *
                                   size_t(std::max(0, layout.sloHeight)));
    // The SLO bytes follow i*37+11 modulo 256, giving 11, 48, 85 and so on; negative dimensions
    // give no SLO bytes.
    for (size_t i = 0; i < slo.size(); ++i)
        slo[i] = uint8_t(i * 37 + 11);
    if (!Put(file.get(), slo))
        return false;
    ByteWriter row;
    for (int k = 0; k < layout.sizeZ; ++k)
    {
        std::vector<unsigned char> bscanHeader(size_t(std::max(0, layout.bscanHeaderSize)), 0xC3);
        const char marker[] = "HSF-BS-103";
        // The marker is copied with its terminating zero (11 bytes) and is cut short when the
        // header is smaller than that.
        std::copy(marker, marker + std::min(sizeof(marker), bscanHeader.size()), bscanHeader.begin());
        if (!Put(file.get(), bscanHeader))
            return false;
        for (int y = 0; y < layout.sizeY; ++y)
        {
            row.bytes.clear();
            for (int x = 0; x < layout.sizeX; ++x)
                row.Float(sample(x, y, layout.sizeZ - 1 - k));
            if (!Put(file.get(), row.bytes))
                return false;
        }
    }
    return PutZeros(file.get(), layout.trailing) && Close(std::move(file));
}

bool WriteOptovueFile(const std::string& path, int64_t fileSize, int sizeX, int sizeY,
                      const std::vector<int>& written, const FloatSample& sample)
{
    // The sparse file is created first, so unlisted B-scans read as zeros; r+b then reopens it for
    // writing without truncation.
    if (!WriteSparseFile(path, fileSize))
        return false;
    FilePtr file(std::fopen(path.c_str(), "r+b"));
    if (!file)
        return false;
    ByteWriter bscan;
    for (int z : written)
    {
        bscan.bytes.clear();
        for (int x = 0; x < sizeX; ++x)
            for (int y = sizeY - 1; y >= 0; --y)
                bscan.Float(sample(x, y, z));
        // The offset is z times one B-scan's size of sizeX*sizeY*4 bytes; for example, sizeX 2 and
        // sizeY 3 put z 5 at byte 120. The order of written does not matter.
        if (fseeko(file.get(), off_t(bscan.bytes.size()) * z, SEEK_SET) != 0 ||
            !Put(file.get(), bscan.bytes))
            return false;
    }
    return Close(std::move(file));
}

BioptigenField IntField(const std::string& key, int32_t value)
{
    ByteWriter data;
    data.Int32(value);
    return {key, data.bytes};
}

BioptigenField DoubleField(const std::string& key, double value)
{
    ByteWriter data;
    data.Double(value);
    return {key, data.bytes};
}

BioptigenField TextField(const std::string& key, const std::string& text)
{
    return {key, std::vector<unsigned char>(text.begin(), text.end())};
}

std::vector<BioptigenField> BioptigenFields(int32_t sizeX, int32_t sizeY, int32_t sizeZ,
                                            double extentX, double extentY, double extentZ,
                                            int32_t secondImage)
{
    // Sizes map as FRAMES = sizeZ, LINES = sizeX and POINTS = sizeY; the remaining fields are
    // fixed values placed between them.
    return {IntField("FRAMES", sizeZ),       IntField("LINES", sizeX),
            IntField("POINTS", sizeY),       IntField("BITS", 2),
            TextField("DATE", "2026-12-16"), IntField("SCANTYPE", 1),
            DoubleField("START", 1.5),       TextField("OPERATOR", "tech"),
            IntField("REFS", 4),             DoubleField("RANGE", 7.25),
            TextField("NOTE", "x"),          IntField("AVG", 3),
            DoubleField("DEPTH", extentY),   TextField("EMPTY", ""),
            DoubleField("WIDTH", extentX),   DoubleField("LENGTH", extentZ),
            IntField("ANGLE", 90),           TextField("EYE", "OD"),
            DoubleField("GAIN", 0.5),        IntField("RESERVED", 17),
            IntField("SECOND", secondImage), TextField("END", "done")};
}

std::vector<unsigned char> BioptigenHeader(const std::vector<BioptigenField>& fields, int gap)
{
    ByteWriter header;
    header.Text("BIOPT1");
    header.Int32(5);
    header.Text("magic");
    // The slot starts at byte 15, after the 6-byte tag, a length of 5 and the 5-byte text; it is
    // patched once the total size is known.
    const size_t hOffset = header.bytes.size();
    header.Int32(0);
    for (const BioptigenField& field : fields)
    {
        // Each field is written as its key length, the key, its data length and the data, with
        // lengths as little-endian int32.
        header.Int32(int32_t(field.key.size()));
        header.Text(field.key);
        header.Int32(int32_t(field.data.size()));
        header.bytes.insert(header.bytes.end(), field.data.begin(), field.data.end());
    }
    header.Zeros(size_t(gap));
    // Stores the total header size, gap included, minus 25; a 100-byte header stores 75.
    header.PutInt32(hOffset, int32_t(header.bytes.size()) - 25);
    return header.bytes;
}

bool WriteBioptigenFile(const std::string& path, const std::vector<BioptigenField>& fields,
                        int sizeX, int sizeY, int sizeZ, bool secondImage,
                        const WordSample& sample)
{
    FilePtr file = OpenForWriting(path);
    if (!file || !Put(file.get(), BioptigenHeader(fields)))
        return false;
    std::vector<unsigned char> frame(2 * size_t(sizeX) * size_t(sizeY));
    for (int z = 0; z < sizeZ; ++z)
    {
        // Every frame is preceded by 130 bytes all equal to z+1, which wraps past 255.
        std::vector<unsigned char> frameHeader(130, uint8_t(z + 1));
        if (!Put(file.get(), frameHeader))
            return false;
        size_t i = 0;
        for (int x = 0; x < sizeX; ++x)
            for (int y = 0; y < sizeY; ++y, i += 2)
            {
                const uint16_t v = sample(x, y, z);
                frame[i] = uint8_t(v);
                frame[i + 1] = uint8_t(v >> 8);
            }
        if (!Put(file.get(), frame))
            return false;
        if (secondImage)
        {
            // When secondImage is set, each frame is followed by 22 plus the frame's size in bytes
            // of 0xEE.
            std::vector<unsigned char> second(22 + frame.size(), 0xEE);
            if (!Put(file.get(), second))
                return false;
        }
    }
    return Close(std::move(file));
}

std::string TempPath(const std::string& name)
{
    const char* folder = std::getenv("TMPDIR");
    // Uses TMPDIR when it is set and non-empty, otherwise /tmp. The process id separates
    // concurrent runs, and no file is created here.
    std::string path = folder != nullptr && *folder != 0 ? folder : "/tmp";
    return path + "/lamivex-" + std::to_string(getpid()) + "-" + name;
}

} // namespace lamivex_test
