#include "octlib/TiffStructureCheck.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <set>
#include <utility>
#include <vector>

#include "octlib/FileProbe.h"

namespace OCTLib
{

namespace
{

using fileprobe::FileBytes;
using fileprobe::FilePtr;
using fileprobe::OpenFile;

// False when a baseline tag is stored in a type that the standard does not
// give it: the library's tag reader copies such a value as its standard type
// (a number read as text runs beyond it).
bool TiffTypeFits(uint32_t tag, uint32_t type)
{
    constexpr uint32_t kAscii = 1u << 2, kShort = 1u << 3, kLong = 1u << 4, kRational = 1u << 5;
    uint32_t allowed = 0;
    switch (tag)
    {
    case 269: case 270: case 271: case 272: case 285: case 305: case 306: case 315: case 316:
    case 33432:
        allowed = kAscii;
        break;
    case 254:
        allowed = kLong | kShort;
        break;
    case 255: case 258: case 259: case 262: case 263: case 266: case 274: case 277: case 280:
    case 281: case 284: case 296: case 297: case 317: case 320: case 338: case 339: case 530:
        allowed = kShort;
        break;
    case 256: case 257: case 273: case 278: case 279: case 322: case 323: case 324: case 325:
        allowed = kShort | kLong;
        break;
    case 282: case 283: case 286: case 287: case 318: case 319: case 532:
        allowed = kRational;
        break;
    default:
        return true;
    }
    return type < 32 && (allowed & (1u << type)) != 0;
}

// The tags that fix a page's geometry and sample layout, with the defaults
// of a missing tag.
struct LayoutTag
{
    uint32_t tag;
    uint64_t missing;
};
const LayoutTag kLayoutTags[] = {
    {254, 0}, // new subfile type: the library counts pages by it
    {255, 0}, // subfile type
    {256, 0}, // width
    {257, 0}, // length
    {258, 1}, // bits per sample
    {259, 1}, // compression
    {262, ~uint64_t(0)}, // photometric interpretation
    {277, 1}, // samples per pixel
    {284, 1}, // planar configuration
    {322, 0}, // tile width
    {323, 0}, // tile length
    {339, 1}, // sample format
};
constexpr size_t kLayoutCount = sizeof(kLayoutTags) / sizeof(kLayoutTags[0]);
using PageLayout = std::array<uint64_t, kLayoutCount>;

// A classic TIFF file read in its byte order; every read stays inside the
// file's size.
class TiffFile
{
public:
    TiffFile(FilePtr file, int64_t total, bool little)
        : file(std::move(file)), total(total), little(little)
    {
    }

    int64_t size() const { return total; }
    uint32_t u16(const unsigned char* p) const
    {
        return little ? uint32_t(p[0] | p[1] << 8) : uint32_t(p[0] << 8 | p[1]);
    }
    uint32_t u32(const unsigned char* p) const
    {
        return little ? uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 |
                            uint32_t(p[3]) << 24
                      : uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 |
                            uint32_t(p[3]);
    }
    bool readAt(uint64_t at, size_t count, std::vector<unsigned char>& into)
    {
        into.resize(count);
        return at + count <= uint64_t(total) && std::fseek(file.get(), long(at), SEEK_SET) == 0 &&
               std::fread(into.data(), 1, count, file.get()) == count;
    }
    // Values of a BYTE, SHORT or LONG entry (inline when they fit in four bytes).
    bool values(const unsigned char* entry, std::vector<uint64_t>& out)
    {
        const uint32_t type = u16(entry + 2);
        const uint32_t count = u32(entry + 4);
        const size_t width = type == 1 ? 1 : type == 3 ? 2 : type == 4 ? 4 : 0;
        if (width == 0 || count == 0 || count > (1u << 24))
            return false;
        std::vector<unsigned char> raw;
        if (count * width <= 4)
            raw.assign(entry + 8, entry + 12);
        else if (!readAt(u32(entry + 8), count * width, raw))
            return false;
        out.resize(count);
        for (uint32_t i = 0; i < count; ++i)
            out[i] = width == 1 ? raw[i] : width == 2 ? u16(raw.data() + 2 * i) : u32(raw.data() + 4 * i);
        return true;
    }

private:
    FilePtr file;
    int64_t total;
    bool little;
};

// What one directory says of its page.
struct TiffPage
{
    PageLayout layout;
    std::vector<uint64_t> offsets; // of strips or tiles
    std::vector<uint64_t> counts;
    uint64_t subfileType = 0;
    uint64_t rowsPerStrip = ~uint64_t(0);
    bool foreign = false; // a tag in a foreign type, or samples unlike each other
    uint32_t next = 0;
};

// Reads one entry into page; false when it names anything beyond the file.
bool ReadTiffEntry(TiffFile& tiff, const unsigned char* entry, TiffPage& page,
                   std::vector<uint64_t>& tagValues)
{
    const uint32_t tag = tiff.u16(entry);
    // Every value lies in the file (the library reads and allocates what a
    // count says, up to gigabytes).
    static const uint64_t kTypeBytes[] = {0, 1, 1, 2, 4, 8, 1, 1, 2, 4, 8, 4, 8, 4};
    const uint32_t type = tiff.u16(entry + 2);
    if (type < sizeof(kTypeBytes) / sizeof(kTypeBytes[0]))
    {
        const uint64_t bytes = kTypeBytes[type] * uint64_t(tiff.u32(entry + 4));
        if (bytes > 4 && uint64_t(tiff.u32(entry + 8)) + bytes > uint64_t(tiff.size()))
            return false;
    }
    // A date holds 20 characters by the standard, and the library's tag
    // reader copies 20 whatever the count says.
    if (!TiffTypeFits(tag, type) || (tag == 306 && tiff.u32(entry + 4) != 20))
        page.foreign = true;
    if ((tag == 273 || tag == 324) && !tiff.values(entry, page.offsets))
        return false;
    if ((tag == 279 || tag == 325) && !tiff.values(entry, page.counts))
        return false;
    if (tag == 254 || tag == 278)
    {
        if (!tiff.values(entry, tagValues))
            return false;
        (tag == 254 ? page.subfileType : page.rowsPerStrip) = tagValues[0];
    }
    for (size_t t = 0; t < kLayoutCount; ++t)
        if (tag == kLayoutTags[t].tag)
        {
            if (!tiff.values(entry, tagValues))
                return false;
            // Bits and formats per sample: all alike, or the page is foreign.
            for (uint64_t v : tagValues)
                if (v != tagValues[0])
                    page.foreign = true;
            page.layout[t] = tagValues[0];
        }
    return true;
}

// Reads the directory at offset at; false when it lies beyond the file.
bool ReadTiffPage(TiffFile& tiff, uint32_t at, std::vector<unsigned char>& directory,
                  TiffPage& page)
{
    std::vector<unsigned char> countBytes;
    if (!tiff.readAt(at, 2, countBytes))
        return false;
    const uint32_t entries = tiff.u16(countBytes.data());
    if (!tiff.readAt(uint64_t(at) + 2, size_t(entries) * 12 + 4, directory))
        return false;
    for (size_t t = 0; t < kLayoutCount; ++t)
        page.layout[t] = kLayoutTags[t].missing;
    std::vector<uint64_t> tagValues;
    for (uint32_t e = 0; e < entries; ++e)
        if (!ReadTiffEntry(tiff, directory.data() + 12 * e, page, tagValues))
            return false;
    page.next = tiff.u32(directory.data() + size_t(entries) * 12);
    return true;
}

// True when every strip or tile of the page lies in the file and the strips
// of an uncompressed page hold its samples.
bool TiffStripsFit(const TiffPage& page, uint64_t total)
{
    if (page.offsets.size() != page.counts.size())
        return false;
    uint64_t stripBytes = 0;
    for (size_t i = 0; i < page.offsets.size(); ++i)
    {
        if (page.offsets[i] + page.counts[i] > total)
            return false;
        stripBytes += page.counts[i];
    }
    const PageLayout& layout = page.layout;
    const uint64_t width = layout[2], length = layout[3], bits = layout[4], spp = layout[7];
    if (layout[5] == 1 && layout[9] == 0 && width > 0 && length > 0 && bits > 0 && spp > 0 &&
        width < (1u << 24) && length < (1u << 24) && bits <= 64 && spp <= 64)
    {
        const uint64_t rowBytes = (width * spp * bits + 7) / 8;
        const uint64_t rows = std::min<uint64_t>(length, std::max<uint64_t>(page.rowsPerStrip, 1));
        const uint64_t strips = (length + rows - 1) / rows;
        if (page.offsets.size() < strips || stripBytes < rowBytes * length)
            return false;
    }
    return true;
}

} // namespace

TiffFacts WalkTiff(const std::string& path)
{
    TiffFacts facts;
    const int64_t total = FileBytes(path);
    FilePtr file = OpenFile(path);
    if (!file || total < 8)
        return facts;
    unsigned char header[8];
    if (std::fread(header, 1, 8, file.get()) != 8)
        return facts;
    const bool little = header[0] == 'I' && header[1] == 'I';
    if (!little && !(header[0] == 'M' && header[1] == 'M'))
        return facts;
    TiffFile tiff(std::move(file), total, little);
    if (tiff.u16(header + 2) != 42)
    {
        // BigTIFF or unknown: the library's reader decides
        facts.intact = facts.pagesAgree = true;
        return facts;
    }
    facts.tiff = true;

    bool firstSeen = false;
    PageLayout first{};
    bool agree = true;
    std::set<uint32_t> seen;
    uint32_t at = tiff.u32(header + 4);
    std::vector<unsigned char> directory;
    while (at != 0)
    {
        if (!seen.insert(at).second || seen.size() > 100000)
            return facts; // a loop in the chain
        TiffPage page;
        if (!ReadTiffPage(tiff, at, directory, page) || !TiffStripsFit(page, uint64_t(total)))
            return facts;
        if (page.foreign)
            agree = false;
        // The library counts reduced-resolution pages out of the volume but
        // takes its layout from the first page, whatever it is: none may be
        // one, and every page must be laid out as the first.
        if ((page.subfileType & 1) != 0)
            agree = false;
        if (!firstSeen)
        {
            first = page.layout;
            firstSeen = true;
        }
        else if (page.layout != first)
            agree = false;
        at = page.next;
    }
    facts.intact = true;
    facts.pagesAgree = agree;
    return facts;
}

} // namespace OCTLib
