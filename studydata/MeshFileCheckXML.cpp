/*
 * Checks the bytes of an XML poly-data mesh file before it is parsed, and gives an empty text when
 * they are sound, else the first reason found. XMLScan::Run cuts the markup away from any appended
 * data, parses the markup with tinyxml2 and refuses unknown nodes and '>' in attribute values. It
 * then walks the file, the poly data, the piece, its cell sections and its arrays, in that order.
 * Each array has its counts and byte totals bounded, then its ASCII values checked token by token
 * or its binary data decoded through DataStream and, when compressed, Blocks. Cell arrays pass
 * each integer through CellValues. The byte order, header width, compressor and appended encoding
 * that File and Split read are shared by every later array check.
 */
#include "studydata/MeshFileCheckXML.h"

#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <algorithm>
#include <array>
#include <type_traits>
#include <set>

#include <lz4.h>
#include <tinyxml2.h>
#include <zlib.h>

namespace
{

using tinyxml2::XMLElement;

// Counts, components and decoded bytes (of one array and of all) above
// these are refused whatever the file's size.
constexpr uint64_t kMostValues = uint64_t(1) << 31;
// Also bounds each appended offset and the running total of all arrays' bytes.
constexpr uint64_t kMostBytes = uint64_t(1) << 31;
// Count takes its bound as exclusive, so callers pass these plus one to allow up to 64.
constexpr uint64_t kMostComponents = 64;
constexpr uint64_t kMostInformation = 64;
// Deflate makes at most 1032 bytes of one, LZ4 at most 255.
constexpr uint64_t kZlibRatio = 1032;
constexpr uint64_t kLZ4Ratio = 255;

// Width is in bytes. Floating types are marked signed, but they never reach the switch in Array,
// because cells must be integers.
struct WordType
{
    const char* name;
    unsigned width;
    bool integer;
    bool isSigned;
};

const WordType kWordTypes[] = {
    {"Int8", 1, true, true},    {"UInt8", 1, true, false},   {"Int16", 2, true, true},
    {"UInt16", 2, true, false}, {"Int32", 4, true, true},    {"UInt32", 4, true, false},
    {"Int64", 8, true, true},   {"UInt64", 8, true, false},  {"Float32", 4, false, true},
    {"Float64", 8, false, true},
};

// Looks the name up by exact match in the table. A missing type attribute (null) matches nothing
// and gives nullptr.
const WordType* WordTypeNamed(const char* name)
{
    for (const WordType& t : kWordTypes)
        if (name != nullptr && std::strcmp(name, t.name) == 0)
            return &t;
    return nullptr;
}

// Plain decimal digits of a value below most: the reader takes any prefix
// of a number, so only the one spelling both read alike passes.
bool Count(const char* text, uint64_t most, uint64_t& n)
{
    if (text == nullptr)
        return false;
    const size_t length = std::strlen(text);
    // The 19-digit limit keeps strtoull from overflowing, since any 19 digits are below 2^64.
    // Leading zeros pass, so "007" reads as 7, while "+7", " 7" and "7e0" are refused.
    if (length == 0 || length > 19 || std::strspn(text, "0123456789") != length)
        return false;
    n = std::strtoull(text, nullptr, 10);
    // The bound is exclusive: Count(text, 65, n) accepts 0 through 64.
    return n < most;
}

// The blanks that the value, binary and appended-data scans skip. Any other control character
// counts as part of a token.
bool IsSpace(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

// The value of each base64 digit, -1 for other characters.
struct Base64Digits
{
    int8_t value[256];
    Base64Digits()
    {
        static const char kDigits[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
        std::memset(value, -1, sizeof(value));
        for (int i = 0; i < 64; ++i)
            value[static_cast<unsigned char>(kDigits[i])] = int8_t(i);
    }
};

int Base64Value(char c)
{
    // The table is built once, on the first call, as a function-local static.
    static const Base64Digits kTable;
    return kTable.value[static_cast<unsigned char>(c)];
}

// The bytes of an array's binary data, base64 or raw, read in the units
// that the reader reads: each base64 unit is whole groups of four
// characters, padded only in its last group.
class DataStream
{
public:
    // at_ only moves forward, so successive Reads take consecutive units, such as a block table
    // and then its blocks.
    DataStream(const char* p, size_t n, bool raw) : p_(p), n_(n), raw_(raw) {}

    bool Read(uint64_t bytes, std::string& out)
    {
        out.clear();
        if (raw_)
        {
            // n_ - at_ cannot wrap, because at_ never passes n_.
            if (bytes > n_ - at_)
                return false;
            out.assign(p_ + at_, size_t(bytes));
            at_ += size_t(bytes);
            return true;
        }
        // A base64 read of 10 bytes takes (10 + 2) / 3 = 4 groups, which is 16 characters. It
        // decodes up to 12 bytes and keeps the first 10.
        const uint64_t groups = (bytes + 2) / 3;
        if (groups > (n_ - at_) / 4)
            return false;
        out.resize(size_t(groups * 3));
        char* o = &out[0];
        for (uint64_t g = 0; g < groups; ++g, at_ += 4)
        {
            const char* c = p_ + at_;
            const int v0 = Base64Value(c[0]), v1 = Base64Value(c[1]);
            const bool pad2 = c[2] == '=', pad3 = c[3] == '=';
            const int v2 = pad2 ? 0 : Base64Value(c[2]), v3 = pad3 ? 0 : Base64Value(c[3]);
            // The whole unit is refused for any character that is not a digit, for a '=' third
            // without a '=' fourth, or for padding before the unit's last group.
            if ((v0 | v1 | v2 | v3) < 0 || (pad2 && !pad3) || ((pad2 || pad3) && g + 1 != groups))
                return false;
            *o++ = char(v0 << 2 | v1 >> 4);
            if (!pad2)
                *o++ = char((v1 & 15) << 4 | v2 >> 2);
            if (!pad3)
                *o++ = char((v2 & 3) << 6 | v3);
        }
        // Padding can leave fewer bytes than asked. 'QQ==' decodes to one byte, so a 2-byte read
        // of it fails here.
        const size_t got = size_t(o - out.data());
        if (got < bytes)
            return false;
        // Drops the extra bytes that rounding up to whole groups decoded.
        out.resize(size_t(bytes));
        return true;
    }

    // Bytes that may still follow.
    uint64_t Left() const { return raw_ ? n_ - at_ : (n_ - at_) / 4 * 3; }

private:
    const char* p_;
    size_t n_;
    bool raw_;
    // The position within p_, counted in characters for base64 and in bytes for raw data.
    size_t at_ = 0;
};

// What the integer values of a cell array must be: offsets that never fall
// (each below 2^31), or indices of points that exist.
struct CellValues
{
    // True for an offsets array, which is checked for order. False for connectivity, which is
    // checked against points.
    bool offsets;
    // The number of points. Valid indices run from 0 to points - 1.
    uint64_t points;
    // The largest offset taken so far. After a whole offsets array it is the connectivity length
    // that Cells asks for.
    int64_t last = 0;

    bool Take(int64_t v)
    {
        if (!offsets)
            return v >= 0 && uint64_t(v) < points;
        // Equal offsets pass, so a cell with no points is allowed, and the first offset only has
        // to be non-negative. For example 3, 3, 7 pass, while 3, 2 fails at the 2.
        if (v < last || uint64_t(v) >= kMostValues)
            return false;
        last = v;
        return true;
    }
    const char* Why() const
    {
        return offsets ? "cell offsets that fall or run out of range" : "a cell names a point that does not exist";
    }
};

// Takes the values of binary integer data of type T, in the file's byte
// order; false at the first that does not do.
template <typename T>
bool TakeAll(const std::string& data, bool swap, CellValues& cells)
{
    // Binary has already made data exactly the array's byte count, which is a multiple of
    // sizeof(T).
    const size_t n = data.size() / sizeof(T);
    for (size_t i = 0; i < n; ++i)
    {
        T v;
        std::memcpy(&v, data.data() + i * sizeof(T), sizeof(T));
        if (swap)
        {
            unsigned char b[sizeof(T)];
            std::memcpy(b, &v, sizeof(T));
            std::reverse(b, b + sizeof(T));
            std::memcpy(&v, b, sizeof(T));
        }
        // Unsigned values above INT64_MAX become -1, which Take refuses both as an offset and as a
        // point index.
        const int64_t x = std::is_unsigned<T>::value && uint64_t(v) > uint64_t(INT64_MAX) ? -1 : int64_t(v);
        if (!cells.Take(x))
            return false;
    }
    return true;
}

bool HostIsBigEndian()
{
    // On a little-endian host the low byte, 1, is stored first, so a first byte of 0 means the
    // host is big-endian.
    const uint16_t one = 1;
    unsigned char first;
    std::memcpy(&first, &one, 1);
    return first == 0;
}

// Holds the settings that File reads from the root element and the running byte total. One object
// serves one file, and XMLMeshFault makes a new one for each call.
class XMLScan
{
public:
    explicit XMLScan(const std::string& bytes) : b_(bytes) {}

    std::string Run();

private:
    // Keeps only the first reason and always returns false, so callers can write return
    // Refuse(...). Failures reported further up the chain do not overwrite it.
    bool Refuse(const std::string& why)
    {
        if (why_.empty())
            why_ = why;
        return false;
    }
    bool Split(std::string& xml);
    bool Nodes(const tinyxml2::XMLNode* node);
    bool File(const XMLElement* root);
    bool Piece(const XMLElement* piece);
    bool Cells(const XMLElement* cells, const char* name, uint64_t count, uint64_t points);
    bool Arrays(const XMLElement* data, uint64_t tuples, const char* what);
    bool Information(const XMLElement* array);
    // An array of tuples tuples (of components components, or as its own
    // attribute says when 0), its values checked as cells if set.
    bool Array(const XMLElement* array, uint64_t tuples, uint64_t components, CellValues* cells);
    bool Ascii(const XMLElement* array, const WordType& type, uint64_t values, CellValues* cells);
    bool Binary(DataStream& stream, uint64_t bytes, std::string& data);
    bool Blocks(DataStream& stream, uint64_t bytes, std::string& data);
    uint64_t Word(const std::string& data, size_t at, unsigned width) const;

    // Held by reference, so the bytes must outlive the scan, as they do inside XMLMeshFault.
    const std::string& b_;
    // First byte of the appended data, or npos without any.
    size_t appended_ = std::string::npos;
    // Set by File from the AppendedData encoding; otherwise appended data are read as base64.
    bool appendedRaw_ = false;
    // Set by File from byte_order and header_type. Without them the defaults are little-endian and
    // 4-byte headers.
    bool bigEndian_ = false;
    unsigned headerWidth_ = 4;
    // 0 none, 1 zlib, 2 LZ4.
    int compressor_ = 0;
    // The bytes of all arrays checked so far, held at or below kMostBytes.
    uint64_t total_ = 0;
    std::string why_;
};

// The reader parses the markup up to the first "<AppendedData" and the rest
// of that tag, then closes it and the file itself; its data begin after
// blanks and one underscore.
bool XMLScan::Split(std::string& xml)
{
    // Only the first such tag counts. Nothing after it is parsed as markup.
    const size_t tag = b_.find("<AppendedData");
    if (tag == std::string::npos)
    {
        xml = b_;
        return true;
    }
    const size_t end = b_.find('>', tag);
    if (end == std::string::npos)
        return Refuse("an appended data tag that does not end");
    // '<AppendedData encoding="raw">' becomes '<AppendedData encoding="raw"/>' followed by a
    // closing VTKFile tag, so the parser sees an empty element and a closed document. end - 1 is
    // never before the tag.
    xml = b_.substr(0, end) + (b_[end - 1] == '/' ? ">" : "/>") + "\n</VTKFile>\n";
    size_t at = end + 1;
    while (at < b_.size() && IsSpace(b_[at]))
        ++at;
    if (at >= b_.size() || b_[at] != '_')
        return Refuse("appended data that do not begin with an underscore");
    // Appended arrays' offsets count from the byte after the underscore.
    appended_ = at + 1;
    return true;
}

// No declarations of document types (the reader's parser would expand
// their entities), no '>' inside attribute values (the reader finds an
// element's data after the first '>' of its tag).
bool XMLScan::Nodes(const tinyxml2::XMLNode* node)
{
    // Walks the whole tree, depth first, before any structure is checked.
    for (const tinyxml2::XMLNode* child = node->FirstChild(); child != nullptr; child = child->NextSibling())
    {
        if (child->ToUnknown() != nullptr)
            return Refuse("a document type declaration");
        if (const XMLElement* element = child->ToElement())
        {
            for (const tinyxml2::XMLAttribute* a = element->FirstAttribute(); a != nullptr; a = a->Next())
                if (std::strchr(a->Value(), '>') != nullptr)
                    return Refuse("an attribute value with '>'");
            if (!Nodes(element))
                return false;
        }
    }
    return true;
}

// Builds an unsigned value from width bytes at at, in the file's byte order. With width 4, the
// little-endian bytes 10 00 00 00 (hex) give 16. Every caller reads a unit of at least at + width
// bytes first.
uint64_t XMLScan::Word(const std::string& data, size_t at, unsigned width) const
{
    uint64_t v = 0;
    for (unsigned i = 0; i < width; ++i)
    {
        const unsigned k = bigEndian_ ? i : width - 1 - i;
        v = v << 8 | static_cast<unsigned char>(data[at + k]);
    }
    return v;
}

// Uncompressed: one header word of the byte count, then the bytes, one
// base64 unit. Compressed: the block table (count, block size, last block
// size, compressed sizes) as one unit, then the compressed blocks.
bool XMLScan::Binary(DataStream& stream, uint64_t bytes, std::string& data)
{
    if (compressor_ != 0)
        return Blocks(stream, bytes, data);
    std::string unit;
    // The header and the data are read as one unit, so in base64 they share one padding. A 4-byte
    // header and 10 bytes make 14 bytes, which is 5 groups.
    if (!stream.Read(headerWidth_ + bytes, unit))
        return Refuse("binary data that end before their size");
    // The header must equal the array's exact size in bytes.
    if (Word(unit, 0, headerWidth_) != bytes)
        return Refuse("binary data of another size than the array holds");
    data = unit.substr(headerWidth_);
    return true;
}

bool XMLScan::Blocks(DataStream& stream, uint64_t bytes, std::string& data)
{
    const unsigned w = headerWidth_;
    std::string head, sizes;
    if (!stream.Read(3 * w, head))
        return Refuse("compressed data without their block table");
    const uint64_t blocks = Word(head, 0, w), blockSize = Word(head, w, w), last = Word(head, 2 * w, w);
    // Bounding blocks by Left() / w ensures that the size table could fit in what the stream still
    // holds before that table is read. A zero block size with blocks, or a last size larger than a
    // block, is refused.
    if (blocks > stream.Left() / w || blockSize > kMostBytes || last > blockSize || (blocks > 0 && blockSize == 0) ||
        (blocks == 0 && last != 0))
        return Refuse("a compressed block table that cannot be right");
    // With 3 blocks of 32768 and a last size of 100 the total is 2 * 32768 + 100 = 65636. A last
    // size of 0 means every block is full, here 3 * 32768.
    const uint64_t total = blocks == 0 ? 0 : (blocks - (last != 0 ? 1 : 0)) * blockSize + last;
    if (total != bytes)
        return Refuse("compressed data of another size than the array holds");
    if (!stream.Read(blocks * w, sizes))
        return Refuse("compressed data without their block table");
    // Every block could give its size, before any is decompressed.
    const uint64_t ratio = compressor_ == 1 ? kZlibRatio : kLZ4Ratio;
    uint64_t compressed = 0;
    for (uint64_t i = 0; i < blocks; ++i)
    {
        const uint64_t size = Word(sizes, size_t(i * w), w);
        const uint64_t plain = (i + 1 == blocks && last != 0) ? last : blockSize;
        if (size > kMostBytes)
            return Refuse("compressed blocks beyond the data");
        // A 10-byte zlib block may give at most 10 * 1032 + 64 = 10384 bytes, and a block that
        // claims more is refused before anything is decompressed.
        if (plain > size * ratio + 64)
            return Refuse("a compressed block that cannot give its size");
        compressed += size;
    }
    std::string packed;
    // The sum of the sizes is checked against what remains before the packed bytes are copied.
    if (compressed > stream.Left() || !stream.Read(compressed, packed))
        return Refuse("compressed blocks beyond the data");
    // The output is sized to the array once, and each block decompresses into its own slot at out.
    // The blocks therefore fill it in order, and together they fill it exactly.
    data.assign(size_t(bytes), '\0');
    size_t in = 0, out = 0;
    for (uint64_t i = 0; i < blocks; ++i)
    {
        const uint64_t size = Word(sizes, size_t(i * w), w);
        const uint64_t plain = (i + 1 == blocks && last != 0) ? last : blockSize;
        bool ok = false;
        if (compressor_ == 1)
        {
            uLongf length = uLongf(plain);
            // A zlib block must produce exactly plain bytes. A shorter stream is refused even when
            // uncompress succeeds.
            ok = uncompress(reinterpret_cast<Bytef*>(&data[out]), &length,
                            reinterpret_cast<const Bytef*>(packed.data() + in), uLong(size)) == Z_OK &&
                 length == plain;
        }
        else
            ok = size <= INT_MAX && plain <= INT_MAX &&
                 LZ4_decompress_safe(packed.data() + in, &data[out], int(size), int(plain)) == int64_t(plain);
        if (!ok)
            return Refuse("a compressed block that does not decompress to its size");
        in += size_t(size);
        out += size_t(plain);
    }
    return true;
}

// The values as the reader's stream parse takes them: plain numbers of
// the type, separated by blanks, exactly as many as the array holds.
bool XMLScan::Ascii(const XMLElement* array, const WordType& type, uint64_t values, CellValues* cells)
{
    // Only the first child is read as the values. An array without text holds zero values.
    const tinyxml2::XMLText* text = array->FirstChild() ? array->FirstChild()->ToText() : nullptr;
    if (text != nullptr && text->CData())
        return Refuse("array values in a character data section");
    const char* p = text ? text->Value() : "";
    // Characters of a number: digits and signs, and for floating point the
    // point and the exponent.
    static const auto kNumber = [](bool real) {
        std::array<bool, 256> table{};
        for (const char c : std::string(real ? "+-.0123456789eE" : "+-0123456789"))
            table[static_cast<unsigned char>(c)] = true;
        return table;
    };
    // Both tables are built once. Integer types refuse '.', 'e' and 'E', so 1.0 and 1e3 fail for
    // Int32.
    static const std::array<bool, 256> kInteger = kNumber(false), kReal = kNumber(true);
    const std::array<bool, 256>& allowed = type.integer ? kInteger : kReal;
    uint64_t count = 0;
    while (true)
    {
        while (IsSpace(*p))
            ++p;
        if (*p == '\0')
            break;
        const char* begin = p;
        while (*p != '\0' && !IsSpace(*p))
            ++p;
        // Up to 40 characters of the token go into the reason.
        const std::string shown(begin, std::min<size_t>(size_t(p - begin), 40));
        for (const char* c = begin; c != p; ++c)
            if (!allowed[static_cast<unsigned char>(*c)])
                return Refuse("an array value that is not a number: " + shown);
        // Each parse stops at the blank or the end after its token.
        char* end = nullptr;
        errno = 0;
        int64_t v = 0;
        bool ok = true;
        if (!type.integer)
            ok = std::isfinite(type.width == 4 ? double(std::strtof(begin, &end)) : std::strtod(begin, &end));
        else if (type.isSigned)
        {
            v = std::strtoll(begin, &end, 10);
            // For Int16, width 2 gives a range of -32768 to 32767. 8-byte types rely on strtoll's
            // errno for their range.
            ok = type.width == 8 || (v >= -(int64_t(1) << (8 * type.width - 1)) && v < int64_t(1) << (8 * type.width - 1));
        }
        else
        {
            const unsigned long long u = std::strtoull(begin, &end, 10);
            // strtoull accepts a leading '-' and negates the result, so unsigned types refuse any
            // '-' outright.
            ok = *begin != '-' && (type.width == 8 || u < (1ull << (8 * type.width)));
            v = u > uint64_t(INT64_MAX) ? -1 : int64_t(u);
        }
        // end != p catches tokens made only of allowed characters that the parse stops inside.
        // "1-2" stops after the 1, and a lone "+" parses nothing.
        if (!ok || errno != 0 || end != p)
            return Refuse("an array value that is not a number of its type: " + shown);
        // Refuses at the first surplus value rather than after reading the whole text.
        if (++count > values)
            return Refuse("an array of more values than it holds");
        if (cells != nullptr && !cells->Take(v))
            return Refuse(cells->Why());
    }
    // An array that holds zero values passes with empty text.
    return count == values || Refuse("an array of fewer values than it holds");
}

bool XMLScan::Information(const XMLElement* array)
{
    // Each child must be an InformationKey with a name and a location. Without a length attribute,
    // length stays 0, so any Value child is refused by its index check.
    for (const XMLElement* key = array->FirstChildElement(); key != nullptr; key = key->NextSiblingElement())
    {
        if (std::strcmp(key->Name(), "InformationKey") != 0 || key->Attribute("name") == nullptr ||
            key->Attribute("location") == nullptr)
            return Refuse("an array element that the check does not know: " + std::string(key->Name()));
        uint64_t length = 0, values = 0;
        const char* lengthText = key->Attribute("length");
        if (lengthText != nullptr && !Count(lengthText, kMostInformation + 1, length))
            return Refuse("an information key of an unusable length");
        for (const XMLElement* value = key->FirstChildElement(); value != nullptr; value = value->NextSiblingElement())
        {
            uint64_t index = 0;
            if (std::strcmp(value->Name(), "Value") != 0 || value->FirstChildElement() != nullptr ||
                !Count(value->Attribute("index"), length, index) || ++values > length)
                return Refuse("an information key of unusable values");
        }
    }
    return true;
}

bool XMLScan::Array(const XMLElement* array, uint64_t tuples, uint64_t components, CellValues* cells)
{
    if (std::strcmp(array->Name(), "DataArray") != 0)
        return Refuse("an array that the check does not know: " + std::string(array->Name()));
    const WordType* type = WordTypeNamed(array->Attribute("type"));
    if (type == nullptr)
        return Refuse("an array of an unknown type");
    if (cells != nullptr && !type->integer)
        return Refuse("cells of values that are not integers");
    if (array->Attribute("TimeStep") != nullptr)
        return Refuse("an array of time steps");
    // One component is the default when NumberOfComponents is absent.
    uint64_t own = 1;
    const char* ownText = array->Attribute("NumberOfComponents");
    // components of 0 lets the array choose. Points pass 3 and cell arrays pass 1.
    if ((ownText != nullptr && !Count(ownText, kMostComponents + 1, own)) || own == 0 ||
        (components != 0 && own != components))
        return Refuse("an array of an unusable number of components");
    // Dividing first keeps tuples * own from overflowing. 2^31 - 1 tuples of 3 components are
    // refused here.
    if (tuples > kMostValues / own)
        return Refuse("an array of too many values");
    // For example, 1000 tuples of 3 Float32 components are 3000 values and 12000 bytes.
    const uint64_t values = tuples * own, bytes = values * type->width;
    if (bytes > kMostBytes)
        return Refuse("an array of too many values");
    // The reader holds every array at once.
    total_ += bytes;
    if (total_ > kMostBytes)
        return Refuse("arrays of more than 2 GiB in all");
    if (!Information(array))
        return false;
    const char* format = array->Attribute("format");
    // ASCII arrays are checked as text and have nothing to decode. A missing or unknown format
    // falls through to the refusal below.
    if (format != nullptr && std::strcmp(format, "ascii") == 0)
        return Ascii(array, *type, values, cells);
    std::string data;
    if (format != nullptr && std::strcmp(format, "binary") == 0)
    {
        const tinyxml2::XMLText* text = array->FirstChild() ? array->FirstChild()->ToText() : nullptr;
        // Inline binary data are always base64 after leading blanks. Text in a character data
        // section is read as empty.
        const char* p = text && !text->CData() ? text->Value() : "";
        while (IsSpace(*p))
            ++p;
        DataStream stream(p, std::strlen(p), false);
        if (!Binary(stream, bytes, data))
            return false;
    }
    else if (format != nullptr && std::strcmp(format, "appended") == 0)
    {
        uint64_t offset = 0;
        // The offset must lie within the bytes that follow the underscore.
        if (appended_ == std::string::npos || !Count(array->Attribute("offset"), kMostBytes, offset) ||
            offset > b_.size() - appended_)
            return Refuse("appended array data outside the file");
        DataStream stream(b_.data() + appended_ + offset, b_.size() - appended_ - size_t(offset), appendedRaw_);
        if (!Binary(stream, bytes, data))
            return false;
    }
    else
        return Refuse("an array of an unknown format");
    if (cells == nullptr)
        return true;
    // Binary values are in the file's byte order. They are reversed only when the file's order and
    // the host's differ.
    const bool swap = bigEndian_ != HostIsBigEndian();
    bool ok = false;
    // The key is width * 2, plus 1 when signed: UInt8 gives 2, Int8 3, up to UInt64 at 16. Int64,
    // at 17, takes the default.
    switch (type->width * 2 + (type->isSigned ? 1 : 0))
    {
    case 2: ok = TakeAll<uint8_t>(data, swap, *cells); break;
    case 3: ok = TakeAll<int8_t>(data, swap, *cells); break;
    case 4: ok = TakeAll<uint16_t>(data, swap, *cells); break;
    case 5: ok = TakeAll<int16_t>(data, swap, *cells); break;
    case 8: ok = TakeAll<uint32_t>(data, swap, *cells); break;
    case 9: ok = TakeAll<int32_t>(data, swap, *cells); break;
    case 16: ok = TakeAll<uint64_t>(data, swap, *cells); break;
    default: ok = TakeAll<int64_t>(data, swap, *cells); break;
    }
    return ok || Refuse(cells->Why());
}

// A cell section: its offsets (the end of each cell) never fall, and its
// connectivity holds as many points as the last offset says, all existing.
bool XMLScan::Cells(const XMLElement* cells, const char* name, uint64_t count, uint64_t points)
{
    if (cells == nullptr)
        return count == 0 || Refuse(std::string("cells without their section: ") + name);
    const XMLElement* offsets = nullptr;
    const XMLElement* connectivity = nullptr;
    int arrays = 0;
    for (const XMLElement* a = cells->FirstChildElement(); a != nullptr; a = a->NextSiblingElement(), ++arrays)
    {
        const char* arrayName = a->Attribute("Name");
        if (arrayName != nullptr && std::strcmp(arrayName, "offsets") == 0)
            offsets = a;
        if (arrayName != nullptr && std::strcmp(arrayName, "connectivity") == 0)
            connectivity = a;
    }
    // There must be exactly two arrays, one named offsets and one named connectivity. Two arrays
    // with the same name leave one of them null and are refused.
    if (arrays != 2 || offsets == nullptr || connectivity == nullptr)
        return Refuse(std::string("a cell section without its offsets and connectivity: ") + name);
    // Offsets are checked first, so that their last and largest value fixes the connectivity
    // length. With no cells, ends.last stays 0 and the connectivity must be empty.
    CellValues ends{true, 0};
    if (!Array(offsets, count, 1, &ends))
        return false;
    CellValues ids{false, points};
    return Array(connectivity, uint64_t(ends.last), 1, &ids);
}

bool XMLScan::Arrays(const XMLElement* data, uint64_t tuples, const char* what)
{
    // Names must be present and unique within one section.
    std::set<std::string> names;
    for (const XMLElement* a = data->FirstChildElement(); a != nullptr; a = a->NextSiblingElement())
    {
        const char* name = a->Attribute("Name");
        if (name == nullptr || *name == '\0')
            return Refuse(std::string(what) + " of an array without a name");
        if (!names.insert(name).second)
            return Refuse(std::string(what) + " of two arrays of one name");
        uint64_t count = tuples;
        // Passing UINT64_MAX makes each array give its own NumberOfTuples, as field data do.
        if (tuples == UINT64_MAX && !Count(a->Attribute("NumberOfTuples"), kMostValues, count))
            return Refuse(std::string(what) + " without a usable number of tuples");
        if (!Array(a, count, 0, nullptr))
            return false;
    }
    return true;
}

bool XMLScan::Piece(const XMLElement* piece)
{
    static const char* const kCells[] = {"Verts", "Lines", "Strips", "Polys"};
    static const char* const kParts[] = {"PointData", "CellData", "Points", "Verts", "Lines", "Strips", "Polys"};
    // Each count is below 2^31, so the sum of the four cannot overflow, and the sum itself must
    // stay below 2^31.
    uint64_t points = 0, counts[4] = {0, 0, 0, 0}, cells = 0;
    if (!Count(piece->Attribute("NumberOfPoints"), kMostValues, points))
        return Refuse("a piece without a usable number of points");
    for (int i = 0; i < 4; ++i)
    {
        const std::string key = std::string("NumberOf") + kCells[i];
        if (piece->Attribute(key.c_str()) != nullptr && !Count(piece->Attribute(key.c_str()), kMostValues, counts[i]))
            return Refuse("a piece without a usable " + key);
        cells += counts[i];
    }
    if (cells >= kMostValues)
        return Refuse("a piece of too many cells");
    // parts is indexed like kParts: 0 is point data, 1 cell data, 2 points, and 3 to 6 the cell
    // sections in kCells order. A repeated element is refused.
    const XMLElement* parts[7] = {};
    for (const XMLElement* e = piece->FirstChildElement(); e != nullptr; e = e->NextSiblingElement())
    {
        int k = 0;
        while (k < 7 && std::strcmp(e->Name(), kParts[k]) != 0)
            ++k;
        if (k == 7 || parts[k] != nullptr)
            return Refuse("a piece element that the check does not know: " + std::string(e->Name()));
        parts[k] = e;
    }
    if (parts[2] != nullptr)
    {
        const XMLElement* array = parts[2]->FirstChildElement();
        if (array == nullptr || array->NextSiblingElement() != nullptr)
            return Refuse("points of other than one array");
        // The points must be a single array of 3 components per point.
        if (!Array(array, points, 3, nullptr))
            return false;
    }
    else if (points > 0)
        return Refuse("a piece without its points");
    // Cell indices are checked against the piece's point count.
    for (int i = 0; i < 4; ++i)
        if (!Cells(parts[3 + i], kCells[i], counts[i], points))
            return false;
    // Point data need one tuple per point, and cell data one tuple per cell across all four kinds.
    return (parts[0] == nullptr || Arrays(parts[0], points, "point data")) &&
           (parts[1] == nullptr || Arrays(parts[1], cells, "cell data"));
}

bool XMLScan::File(const XMLElement* root)
{
    const char* type = root->Attribute("type");
    if (std::strcmp(root->Name(), "VTKFile") != 0 || type == nullptr || std::strcmp(type, "PolyData") != 0)
        return Refuse("not a poly-data file");
    const char* order = root->Attribute("byte_order");
    if (order != nullptr && std::strcmp(order, "LittleEndian") != 0 && std::strcmp(order, "BigEndian") != 0)
        return Refuse("an unknown byte order");
    bigEndian_ = order != nullptr && std::strcmp(order, "BigEndian") == 0;
    const char* header = root->Attribute("header_type");
    if (header != nullptr && std::strcmp(header, "UInt32") != 0 && std::strcmp(header, "UInt64") != 0)
        return Refuse("an unknown header type");
    // 8-byte headers only for UInt64; 4-byte headers otherwise.
    headerWidth_ = header != nullptr && std::strcmp(header, "UInt64") == 0 ? 8 : 4;
    const char* compressor = root->Attribute("compressor");
    if (compressor != nullptr && std::strcmp(compressor, "vtkZLibDataCompressor") != 0 &&
        std::strcmp(compressor, "vtkLZ4DataCompressor") != 0)
        return Refuse("a compressor that the check does not read: " + std::string(compressor).substr(0, 40));
    compressor_ = compressor == nullptr ? 0 : std::strcmp(compressor, "vtkZLibDataCompressor") == 0 ? 1 : 2;
    const XMLElement* polyData = nullptr;
    for (const XMLElement* e = root->FirstChildElement(); e != nullptr; e = e->NextSiblingElement())
    {
        // AppendedData is accepted only when Split found its tag, and only as the last element.
        // Any encoding other than raw is read as base64.
        const bool appended = std::strcmp(e->Name(), "AppendedData") == 0 && appended_ != std::string::npos &&
                              e->NextSiblingElement() == nullptr;
        if (appended)
        {
            const char* encoding = e->Attribute("encoding");
            appendedRaw_ = encoding != nullptr && std::strcmp(encoding, "raw") == 0;
        }
        else if (std::strcmp(e->Name(), "PolyData") != 0 || polyData != nullptr)
            return Refuse("a file element that the check does not know: " + std::string(e->Name()));
        else
            polyData = e;
    }
    if (polyData == nullptr)
        return Refuse("a file without its poly data");
    if (polyData->Attribute("TimeValues") != nullptr)
        return Refuse("poly data of time steps");
    const XMLElement* piece = nullptr;
    for (const XMLElement* e = polyData->FirstChildElement(); e != nullptr; e = e->NextSiblingElement())
    {
        if (std::strcmp(e->Name(), "FieldData") == 0)
        {
            // Field data may appear any number of times alongside the one Piece.
            if (!Arrays(e, UINT64_MAX, "field data"))
                return false;
        }
        else if (std::strcmp(e->Name(), "Piece") != 0 || piece != nullptr)
            return Refuse("poly data of other than one piece");
        else
            piece = e;
    }
    // Piece runs only when exactly one piece was found.
    return (piece != nullptr || Refuse("poly data of other than one piece")) && Piece(piece);
}

std::string XMLScan::Run()
{
    std::string xml;
    if (!Split(xml))
        return why_;
    if (xml.find('\0') != std::string::npos)
        return "a nul byte in the markup";
    // Entities are left as written: a number spelled with one is refused.
    tinyxml2::XMLDocument document(false, tinyxml2::PRESERVE_WHITESPACE);
    // Only the markup is parsed. The appended bytes never reach the parser.
    if (document.Parse(xml.data(), xml.size()) != tinyxml2::XML_SUCCESS || document.RootElement() == nullptr)
        return "not an XML file";
    if (document.RootElement()->NextSiblingElement() != nullptr)
        return "markup after the file element";
    // Nodes runs over the whole document first, so an unknown node or a bad attribute anywhere is
    // reported before any structure check.
    if (!Nodes(&document) || !File(document.RootElement()))
        return why_;
    return std::string();
}

} // namespace

// Each call builds a fresh scan, because its settings and byte total belong to a single file.
std::string XMLMeshFault(const std::string& bytes)
{
    return XMLScan(bytes).Run();
}
