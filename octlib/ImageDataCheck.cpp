// The completeness and header checks of MetaImage, NIfTI and Analyze files,
// and the dispatch of TIFF files to their walk.
#include "octlib/ImageDataCheck.h"

#include <strings.h>
#include <sys/stat.h>

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <cstdio>
#include <cstring>
#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include <fcntl.h>
#include <unistd.h>
#include <zlib.h>

#include <itkImageIOFactory.h>
#include <itkMetaImageIO.h>

#include "octlib/FileProbe.h"
#include "octlib/RegularFile.h"
#include "octlib/TiffStructureCheck.h"

namespace OCTLib
{

namespace
{

using fileprobe::FileBytes;
using fileprobe::FilePtr;
using fileprobe::OpenFile;

// Up to count bytes of the file from its start.
std::string ReadHead(const std::string& path, size_t count)
{
    std::string head(count, '\0');
    FilePtr file = OpenFile(path);
    if (!file)
        return std::string();
    head.resize(std::fread(&head[0], 1, count, file.get()));
    return head;
}

// True when the zlib or gzip stream that starts at offset in the file
// inflates to at least needed bytes and ends with a matching checksum.
bool InflatesToAtLeast(const std::string& path, int64_t offset, uint64_t needed)
{
    FilePtr file = OpenFile(path);
    if (!file || std::fseek(file.get(), long(offset), SEEK_SET) != 0)
        return false;
    z_stream stream;
    std::memset(&stream, 0, sizeof(stream));
    if (inflateInit2(&stream, 15 + 32) != Z_OK)
        return false;
    std::vector<unsigned char> in(1 << 16);
    std::vector<unsigned char> out(1 << 18);
    uint64_t produced = 0;
    int result = Z_OK;
    while (result != Z_STREAM_END)
    {
        if (stream.avail_in == 0)
        {
            stream.avail_in = uInt(std::fread(in.data(), 1, in.size(), file.get()));
            stream.next_in = in.data();
            if (stream.avail_in == 0)
                break; // the file ends inside the stream
        }
        stream.next_out = out.data();
        stream.avail_out = uInt(out.size());
        result = inflate(&stream, Z_NO_FLUSH);
        produced += out.size() - stream.avail_out;
        if (result != Z_OK && result != Z_STREAM_END)
            break;
    }
    inflateEnd(&stream);
    return result == Z_STREAM_END && produced >= needed;
}

std::string Folder(const std::string& path)
{
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

std::string ResolveBeside(const std::string& header, const std::string& name)
{
    return !name.empty() && name[0] == '/' ? name : Folder(header) + name;
}

// MetaImage: data in the header file after its last field (ElementDataFile =
// LOCAL) or in one data file, raw or compressed, from its start, from the
// offset HeaderSize or (HeaderSize -1) at its end. Slice lists and file
// patterns never get here (MetaImageHeaderIsReadable).
bool MetaImageIsShort(itk::MetaImageIO* io, const std::string& path, uint64_t dataBytes)
{
    MetaImage* meta = io->GetMetaImagePointer();
    if (meta == nullptr)
        return false;
    const int headerSize = meta->HeaderSize();
    if (headerSize != 0 && meta->CompressedData())
        return true;
    const std::string dataFile = meta->ElementDataFileName();
    if (dataFile.empty() || strncasecmp(dataFile.c_str(), "LIST", 4) == 0 ||
        dataFile.find('%') != std::string::npos)
        return true;
    std::string dataPath;
    int64_t dataStart = 0;
    if (headerSize == -1)
    {
        dataPath = strcasecmp(dataFile.c_str(), "LOCAL") == 0 ? path : ResolveBeside(path, dataFile);
        const int64_t total = FileBytes(dataPath);
        return total < 0 || uint64_t(total) < dataBytes;
    }
    if (headerSize > 0)
    {
        dataPath = strcasecmp(dataFile.c_str(), "LOCAL") == 0 ? path : ResolveBeside(path, dataFile);
        const int64_t total = FileBytes(dataPath);
        return total < int64_t(headerSize) || uint64_t(total - headerSize) < dataBytes;
    }
    if (headerSize < 0)
        return true;
    if (strcasecmp(dataFile.c_str(), "LOCAL") == 0)
    {
        const std::string head = ReadHead(path, 1 << 16);
        const size_t field = head.compare(0, 15, "ElementDataFile") == 0
                                 ? 0
                                 : head.find("\nElementDataFile");
        const size_t lineEnd = field == std::string::npos ? field : head.find('\n', field + 1);
        if (lineEnd == std::string::npos)
            return true; // no line end: where the data start is unknown
        dataPath = path;
        dataStart = int64_t(lineEnd + 1);
    }
    else
    {
        dataPath = ResolveBeside(path, dataFile);
    }
    const int64_t total = FileBytes(dataPath);
    if (total < dataStart)
        return true;
    if (meta->CompressedData())
        return !InflatesToAtLeast(dataPath, dataStart, dataBytes);
    return uint64_t(total - dataStart) < dataBytes;
}

// NIfTI-1, NIfTI-2 and Analyze 7.5 headers: sample bytes and their offset.
struct NiftiLayout
{
    bool known = false;
    uint64_t dataBytes = 0;
    int64_t offset = 0;
};

template <typename T>
T Field(const std::string& head, size_t at, bool swap)
{
    T value;
    unsigned char bytes[sizeof(T)];
    std::memcpy(bytes, head.data() + at, sizeof(T));
    if (swap)
        for (size_t i = 0; i < sizeof(T) / 2; ++i)
            std::swap(bytes[i], bytes[sizeof(T) - 1 - i]);
    std::memcpy(&value, bytes, sizeof(T));
    return value;
}

bool MultiplyInto(uint64_t& total, uint64_t factor)
{
    return !__builtin_mul_overflow(total, factor, &total);
}

// Bytes of one voxel of a NIfTI or Analyze datatype (the library's reader
// goes by the datatype, not by the bits field); 0 when unknown.
int DatatypeBytes(int datatype)
{
    switch (datatype)
    {
    case 2: case 256: return 1;       // 8-bit
    case 4: case 512: return 2;       // 16-bit
    case 8: case 16: case 768: case 2304: return 4;
    case 128: return 3;               // RGB
    case 32: case 64: case 1024: case 1280: return 8;
    case 1536: case 1792: return 16;
    case 2048: return 32;
    default: return 0;
    }
}

NiftiLayout ReadNiftiLayout(const std::string& head)
{
    NiftiLayout layout;
    if (head.size() < 348)
        return layout;
    const int32_t native = Field<int32_t>(head, 0, false);
    const int32_t swapped = Field<int32_t>(head, 0, true);
    const bool swap = native != 348 && native != 540;
    const int32_t headerSize = swap ? swapped : native;
    uint64_t bytes = 1;
    double offset = 0;
    int bitpix = 0;
    if (headerSize == 348)
    {
        const int rank = Field<int16_t>(head, 40, swap);
        if (rank < 1 || rank > 7)
            return layout;
        for (int i = 1; i <= rank; ++i)
        {
            const int16_t n = Field<int16_t>(head, 40 + 2 * i, swap);
            if (n < 1 || !MultiplyInto(bytes, uint64_t(n)))
                return layout;
        }
        bitpix = 8 * DatatypeBytes(Field<int16_t>(head, 70, swap));
        offset = Field<float>(head, 108, swap);
    }
    else if (headerSize == 540 && head.size() >= 540)
    {
        const int64_t rank = Field<int64_t>(head, 16, swap);
        if (rank < 1 || rank > 7)
            return layout;
        for (int i = 1; i <= rank; ++i)
        {
            const int64_t n = Field<int64_t>(head, 16 + 8 * i, swap);
            if (n < 1 || !MultiplyInto(bytes, uint64_t(n)))
                return layout;
        }
        bitpix = 8 * DatatypeBytes(Field<int16_t>(head, 12, swap));
        offset = double(Field<int64_t>(head, 168, swap));
    }
    else
    {
        return layout;
    }
    if (bitpix < 8 || bitpix % 8 != 0 || !std::isfinite(offset) || offset < 0 || offset > 1e15 ||
        !MultiplyInto(bytes, uint64_t(bitpix / 8)))
        return layout;
    layout.known = true;
    layout.dataBytes = bytes;
    layout.offset = int64_t(offset);
    return layout;
}

bool EndsWithNoCase(const std::string& text, const char* suffix)
{
    const size_t n = std::strlen(suffix);
    return text.size() >= n && strcasecmp(text.c_str() + text.size() - n, suffix) == 0;
}

// The header through zlib's reader, which reads plain files as they are.
std::string ReadHeadMaybeCompressed(const std::string& path, size_t count)
{
    const int fd = OpenRegularFile(path.c_str());
    gzFile file = fd < 0 ? nullptr : gzdopen(fd, "rb");
    if (file == nullptr)
    {
        if (fd >= 0)
            close(fd);
        return std::string();
    }
    std::string head(count, '\0');
    const int got = gzread(file, &head[0], unsigned(count));
    gzclose(file);
    head.resize(got > 0 ? size_t(got) : 0);
    return head;
}

bool HoldsBytes(const std::string& path, uint64_t needed)
{
    const std::string head = ReadHead(path, 2);
    const bool gzip = head.size() == 2 && head[0] == '\x1f' && head[1] == '\x8b';
    if (gzip)
        return InflatesToAtLeast(path, 0, needed);
    const int64_t total = FileBytes(path);
    return total >= 0 && uint64_t(total) >= needed;
}

bool NiftiIsShort(const std::string& path)
{
    const NiftiLayout layout = ReadNiftiLayout(ReadHeadMaybeCompressed(path, 540));
    if (!layout.known)
        return false;
    std::string dataPath = path;
    uint64_t needed = uint64_t(layout.offset);
    const bool pair = EndsWithNoCase(path, ".hdr") || EndsWithNoCase(path, ".hdr.gz");
    if (pair)
    {
        const std::string base = path.substr(0, path.size() - (EndsWithNoCase(path, ".gz") ? 7 : 4));
        dataPath = base + ".img";
        if (FileBytes(dataPath) < 0)
            dataPath = base + ".img.gz";
        if (FileBytes(dataPath) < 0)
            return true;
    }
    if (__builtin_add_overflow(needed, layout.dataBytes, &needed))
        return true;
    return !HoldsBytes(dataPath, needed);
}

bool TiffIsShort(const std::string& path)
{
    const TiffFacts facts = WalkTiff(path);
    return !facts.intact;
}

// NIfTI-1, NIfTI-2 and Analyze headers: the values that the library's
// reader computes with before anything is checked. A header size of 348 or
// 540 and a sample offset of 0 or more, so that the completeness check can
// follow the layout; each axis of the rank
// holds at least one sample, the voxel sizes are finite, and a NIfTI file's
// quaternion and affine transforms (when their codes say they are given)
// hold finite numbers of a sane magnitude: the library loops forever or
// aborts on others.
bool NiftiHeaderIsReadable(const std::string& path)
{
    constexpr double kLargestCoordinate = 1e6; // mm
    const std::string head = ReadHeadMaybeCompressed(path, 540);
    if (head.size() < 348)
        return true; // not a header the library reads
    const int32_t native = Field<int32_t>(head, 0, false);
    const bool swap = native != 348 && native != 540;
    const int32_t headerSize = swap ? Field<int32_t>(head, 0, true) : native;
    const auto sane = [&](double v) { return std::isfinite(v) && std::fabs(v) <= kLargestCoordinate; };
    if (headerSize == 348)
    {
        // Where the samples start: the completeness check needs it.
        const float offset = Field<float>(head, 108, swap);
        if (!std::isfinite(offset) || offset < 0 || offset > 1e15f)
            return false;
        const int rank = Field<int16_t>(head, 40, swap);
        if (rank < 1 || rank > 7)
            return false;
        for (int i = 1; i <= rank; ++i)
            if (Field<int16_t>(head, 40 + 2 * i, swap) < 1)
                return false;
        for (int i = 0; i <= rank; ++i)
            if (!std::isfinite(Field<float>(head, 76 + 4 * i, swap)))
                return false;
        const bool nifti = head.compare(344, 4, std::string("n+1\0", 4)) == 0 ||
                           head.compare(344, 4, std::string("ni1\0", 4)) == 0;
        if (!nifti)
            return true;
        if (Field<int16_t>(head, 252, swap) != 0)
            for (int i = 0; i < 6; ++i)
                if (!sane(Field<float>(head, 256 + 4 * i, swap)))
                    return false;
        if (Field<int16_t>(head, 254, swap) != 0)
            for (int i = 0; i < 12; ++i)
                if (!sane(Field<float>(head, 280 + 4 * i, swap)))
                    return false;
        return true;
    }
    if (headerSize == 540 && head.size() >= 540)
    {
        const int64_t offset = Field<int64_t>(head, 168, swap);
        if (offset < 0 || offset > int64_t(1e15))
            return false;
        const int64_t rank = Field<int64_t>(head, 16, swap);
        if (rank < 1 || rank > 7)
            return false;
        for (int i = 1; i <= rank; ++i)
            if (Field<int64_t>(head, 16 + 8 * i, swap) < 1)
                return false;
        for (int i = 0; i <= rank; ++i)
            if (!std::isfinite(Field<double>(head, 104 + 8 * i, swap)))
                return false;
        if (Field<int32_t>(head, 344, swap) != 0)
            for (int i = 0; i < 6; ++i)
                if (!sane(Field<double>(head, 352 + 8 * i, swap)))
                    return false;
        if (Field<int32_t>(head, 348, swap) != 0)
            for (int i = 0; i < 12; ++i)
                if (!sane(Field<double>(head, 400 + 8 * i, swap)))
                    return false;
        return true;
    }
    // A header size that is neither: the library may still read the file,
    // but no check could follow its layout.
    return false;
}

// MetaImage keys whose values are lists of numbers, one or more per axis.
bool IsNumberListKey(const std::string& key)
{
    static const char* const kKeys[] = {"DimSize",   "ElementSpacing",   "ElementSize", "Offset",
                                        "Position",  "Origin",           "TransformMatrix",
                                        "Rotation",  "Orientation",      "CenterOfRotation",
                                        "Color",     "SequenceID"};
    for (const char* k : kKeys)
        if (key == k)
            return true;
    return false;
}

// Element types of binary samples that the volume can convert.
bool IsStorableElementType(const std::string& value)
{
    static const char* const kTypes[] = {"MET_CHAR",  "MET_UCHAR", "MET_SHORT",     "MET_USHORT",
                                         "MET_INT",   "MET_UINT",  "MET_LONG",      "MET_ULONG",
                                         "MET_LONG_LONG", "MET_ULONG_LONG", "MET_FLOAT", "MET_DOUBLE"};
    std::string scalar = value;
    const std::string array = "_ARRAY";
    if (scalar.size() > array.size() && scalar.compare(scalar.size() - array.size(), array.size(), array) == 0)
        scalar.resize(scalar.size() - array.size());
    for (const char* type : kTypes)
        if (scalar == type)
            return true;
    return false;
}

// The value of a "Key = value" line, without surrounding blanks.
std::string Trimmed(const std::string& text)
{
    const size_t begin = text.find_first_not_of(" \t\r");
    if (begin == std::string::npos)
        return std::string();
    const size_t end = text.find_last_not_of(" \t\r");
    return text.substr(begin, end - begin + 1);
}

// An integer of the whole text within low..high.
bool IntegerWithin(const std::string& text, long low, long high)
{
    if (text.empty())
        return false;
    char* end = nullptr;
    errno = 0;
    const long value = std::strtol(text.c_str(), &end, 10);
    return errno == 0 && end == text.c_str() + text.size() && value >= low && value <= high;
}

} // namespace

bool MetaImageHeaderIsReadable(const char* path)
{
    constexpr size_t kHeaderRoom = 1 << 16;
    constexpr long kMostDimensions = 8;
    constexpr long kMostChannels = 4;
    // The parser keeps a key in a fixed buffer of 255 characters; the
    // longest key it knows has 23.
    constexpr size_t kLongestKey = 64;
    constexpr size_t kLongestText = 250;
    constexpr size_t kLongestLine = 4096;
    if (path == nullptr)
        return false;
    const std::string head = ReadHead(path, kHeaderRoom);
    bool dimensionsSeen = false;
    bool dataFileSeen = false;
    std::string dataFile;
    long long compressedBytes = -1;
    size_t at = 0;
    while (at < head.size() && !dataFileSeen)
    {
        size_t end = head.find('\n', at);
        if (end == std::string::npos)
            end = head.size();
        const std::string line = head.substr(at, end - at);
        at = end + 1;
        // The parser reads its fields as C strings: a NUL ends one early.
        if (line.size() > kLongestLine || line.find('\0') != std::string::npos)
            return false;
        const size_t equals = line.find('=');
        if (equals == std::string::npos)
        {
            // The parser reads a key up to the next '=', across line ends:
            // text without one would join the next line's key (and hide it).
            if (line.find_first_not_of(" \t\r") != std::string::npos)
                return false;
            continue;
        }
        const std::string key = Trimmed(line.substr(0, equals));
        const std::string value = Trimmed(line.substr(equals + 1));
        if (equals > kLongestKey)
            return false;
        // Text values go into buffers of 255 characters too; only lists of
        // numbers may be longer.
        if (value.size() >= kLongestText && !IsNumberListKey(key))
            return false;
        if (key == "ElementType")
        {
            if (!IsStorableElementType(value))
                return false;
        }
        else if (key == "BinaryData" || key == "BinaryDataByteOrderMSB" || key == "ElementByteOrderMSB" ||
                 key == "CompressedData")
        {
            // Samples as text cannot be checked against the file: binary only.
            if (key == "BinaryData" && (value.empty() || (value[0] != 'T' && value[0] != 't' && value[0] != '1')))
                return false;
        }
        else if (key == "NDims")
        {
            if (!IntegerWithin(value, 1, kMostDimensions))
                return false;
            dimensionsSeen = true;
        }
        else if (key == "ElementNumberOfChannels")
        {
            if (!IntegerWithin(value, 1, kMostChannels))
                return false;
        }
        else if (key == "HeaderSize")
        {
            if (!IntegerWithin(value, -1, std::numeric_limits<int>::max()))
                return false;
        }
        else if (key == "CompressedDataSize")
        {
            // The library allocates this many bytes before it reads them.
            char* end = nullptr;
            errno = 0;
            compressedBytes = std::strtoll(value.c_str(), &end, 10);
            if (value.empty() || errno != 0 || end != value.c_str() + value.size() || compressedBytes < 0)
                return false;
        }
        else if (key == "ElementDataFile")
        {
            // Slice lists and numbered file patterns name files that the
            // completeness check cannot follow.
            if (value.empty() || strncasecmp(value.c_str(), "LIST", 4) == 0 ||
                value.find('%') != std::string::npos)
                return false;
            dataFile = value;
            dataFileSeen = true;
            // Local data start after the line end of this field.
            if (strcasecmp(value.c_str(), "LOCAL") == 0 && end >= head.size())
                return false;
        }
    }
    if (!dimensionsSeen || !dataFileSeen)
        return false;
    if (compressedBytes > 0)
    {
        const int64_t available =
            FileBytes(strcasecmp(dataFile.c_str(), "LOCAL") == 0 ? path : ResolveBeside(path, dataFile));
        if (available < 0 || compressedBytes > available)
            return false;
    }
    return true;
}

int CheckTiffStructure(const char* path)
{
    if (path == nullptr)
        return 0;
    const TiffFacts facts = WalkTiff(path);
    if (!facts.tiff)
        return 0;
    return !facts.intact ? -1 : !facts.pagesAgree ? -2 : 0;
}

bool ImageHeaderIsReadable(itk::ImageIOBase* io, const char* path)
{
    if (io == nullptr || path == nullptr)
        return false;
    const std::string kind = io->GetNameOfClass();
    if (dynamic_cast<itk::MetaImageIO*>(io) != nullptr)
        return MetaImageHeaderIsReadable(path);
    if (kind == "NiftiImageIO")
        return NiftiHeaderIsReadable(path);
    if (kind == "TIFFImageIO")
    {
        const TiffFacts facts = WalkTiff(path);
        return !facts.intact || facts.pagesAgree; // a broken chain fails as short
    }
    return true;
}

bool ImageDataIsShort(itk::ImageIOBase* io, const char* path, uint64_t dataBytes)
{
    if (io == nullptr || path == nullptr)
        return false;
    const std::string kind = io->GetNameOfClass();
    if (auto* meta = dynamic_cast<itk::MetaImageIO*>(io))
        return MetaImageIsShort(meta, path, dataBytes);
    if (kind == "NiftiImageIO")
        return NiftiIsShort(path);
    if (kind == "TIFFImageIO")
        return TiffIsShort(path);
    return false;
}

namespace
{

bool IsMetaImagePath(const char* path)
{
    const size_t n = std::strlen(path);
    return n >= 4 && (strcasecmp(path + n - 4, ".mhd") == 0 || strcasecmp(path + n - 4, ".mha") == 0);
}

ImageFileHeader Refused(ImageFileRefusal why, int error = 0)
{
    ImageFileHeader header;
    header.refusal = why;
    header.error = error;
    return header;
}

} // namespace

ImageFileHeader ReadImageFileHeader(const char* path)
{
    if (path == nullptr)
        return Refused(ImageFileRefusal::NotOpened, ENOENT);
    const int probe = OpenRegularFile(path);
    if (probe < 0)
        return Refused(ImageFileRefusal::NotOpened, errno);
    close(probe);
    if (IsMetaImagePath(path) && !MetaImageHeaderIsReadable(path))
        return Refused(ImageFileRefusal::Unsupported);
    // Any reader may be handed a TIFF file (the library chooses by content).
    if (const int tiff = CheckTiffStructure(path))
        return Refused(tiff == -1 ? ImageFileRefusal::Short : ImageFileRefusal::Unsupported);
    itk::ImageIOBase::Pointer io =
        itk::ImageIOFactory::CreateImageIO(path, itk::ImageIOFactory::IOFileModeEnum::ReadMode);
    if (!io)
        return Refused(ImageFileRefusal::NotImage);
    io->SetFileName(path);
    if (!ImageHeaderIsReadable(io.GetPointer(), path))
        return Refused(ImageFileRefusal::Unsupported);
    io->ReadImageInformation();

    const unsigned dims = io->GetNumberOfDimensions();
    const uint64_t components = io->GetNumberOfComponents();
    const uint64_t componentBytes = io->GetComponentSize();
    if (dims < 1 || components < 1 || components > 4 || componentBytes < 1 || componentBytes > 8)
        return Refused(ImageFileRefusal::Unsupported);
    uint64_t bytes = components * componentBytes;
    for (unsigned i = 0; i < dims; ++i)
    {
        const uint64_t n = io->GetDimensions(i);
        if (n == 0 || bytes > std::numeric_limits<uint64_t>::max() / n)
            return Refused(ImageFileRefusal::Unsupported);
        bytes *= n;
    }
    if (uint64_t(io->GetImageSizeInBytes()) != bytes)
        return Refused(ImageFileRefusal::Unsupported);
    ImageFileHeader header;
    header.io = io;
    header.dataBytes = bytes;
    return header;
}

std::string ImageFileRefusalText(const ImageFileHeader& header)
{
    switch (header.refusal)
    {
    case ImageFileRefusal::None: return std::string();
    case ImageFileRefusal::NotOpened: return std::strerror(header.error);
    case ImageFileRefusal::NotImage: return "not an image file that can be read";
    case ImageFileRefusal::Unsupported: return "a header that cannot be read safely";
    case ImageFileRefusal::Short: return "the file holds fewer samples than its header says";
    }
    return std::string();
}

} // namespace OCTLib
