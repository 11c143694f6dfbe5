/*
 * Reads and writes the XML scan header block and the helpers it rests on: loading a file into a
 * document, locale-independent number parsing and formatting, matching surface names against a
 * table, sizing checks for counts read from a file, and a printer that streams the XML library's
 * output into an AtomicFileWriter. ReadXMLScanHeader fills a header from the parsed root and keeps
 * the values passed in wherever an enumerated text is unknown. WriteXMLScanHeader emits the same
 * element layout, with the modification date and time taken from the clock.
 */
#include "octlib/XMLScanHeader.h"

#include <algorithm>
#include <cerrno>
#include <cfloat>
#include <cmath>
#include <charconv>
#include <climits>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <iostream>
#include <new>

#include <locale.h>
#include <unistd.h>

#include "octlib/RegularFile.h"
#include "octlib/VolumeGeometry.h"

namespace OCTLib
{

namespace
{

char AsciiLower(char c)
{
    return (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c;
}

bool IsAsciiAlnum(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

std::string Lower(std::string text)
{
    for (char& c : text)
        c = AsciiLower(c);
    return text;
}

// Lower case, letters and digits only.
std::string NameKey(const std::string& text)
{
    std::string key;
    // Example: "Inner-Limiting Membrane" gives "innerlimitingmembrane"; bytes that are not ASCII
    // are dropped.
    for (char c : text)
        if (IsAsciiAlnum(c))
            key += AsciiLower(c);
    return key;
}

// The key of the abbreviation between the last '(' and the last ')'.
std::string AbbreviationKey(const std::string& nameText)
{
    const size_t open = nameText.rfind('(');
    const size_t close = nameText.rfind(')');
    // No parentheses, or a last ')' before the last '(', gives an empty key, which
    // MatchSurfaceName treats as no abbreviation. Example: "Inner Limiting Membrane (ILM)" gives
    // "ilm".
    if (open == std::string::npos || close == std::string::npos || close < open)
        return std::string();
    return NameKey(nameText.substr(open + 1, close - open - 1));
}

// The version as major * 10000 + minor * 100 + patch.
int64_t VersionNumber(const std::string& text)
{
    // Missing parts count as 0 and each part goes through ParseInt, so "4" and "4.0.0" both give
    // 40000 while "3.9.9" gives 30909.
    std::string parts[3] = {"0", "0", "0"};
    const size_t first = text.find('.');
    parts[0] = text.substr(0, first);
    if (first != std::string::npos)
    {
        const size_t second = text.find('.', first + 1);
        parts[1] = text.substr(first + 1, second == std::string::npos ? std::string::npos
                                                                       : second - first - 1);
        if (second != std::string::npos)
            parts[2] = text.substr(second + 1);
    }
    return int64_t(ParseInt(parts[0].c_str())) * 10000 + int64_t(ParseInt(parts[1].c_str())) * 100 +
           int64_t(ParseInt(parts[2].c_str()));
}

// The index of text (lower case) in the list, or current when unknown;
// missing gives 0.
template <class Enum>
Enum LookUp(const char* text, const char* const* lowerTexts, int count, Enum current)
{
    if (text == nullptr)
        return Enum(0);
    const std::string lower = Lower(text);
    for (int i = 0; i < count; ++i)
        if (lower == lowerTexts[i])
            return Enum(i);
    return current;
}

IMANUFACTURER ReadManufacturer(const char* text, IMANUFACTURER current)
{
    // Two legacy texts are tested first; any other text goes to the table, whose order must follow
    // the IMANUFACTURER values.
    static const char* const kLegacy[] = {"cirrus", "spectralis"};
    if (text != nullptr)
    {
        const std::string lower = Lower(text);
        if (lower == kLegacy[0])
            return IMANUFACTURER_ZEISS;
        if (lower == kLegacy[1])
            return IMANUFACTURER_HEIDELBERG;
    }
    static const char* const kTexts[IMANUFACTURER_COUNT] = {
        "na",      "carl zeiss meditec, inc.", "topcon",    "heidelberg engineering", "optovue",
        "nidek",   "bioptigen",                "canon",     "optos",                  "metaimage",
        "analyze", "nifti",                    "tiff"};
    return LookUp(text, kTexts, IMANUFACTURER_COUNT, current);
}

I3DPoint ReadSize(const tinyxml2::XMLElement* size)
{
    I3DPoint p;
    if (size != nullptr)
    {
        // A missing size element leaves the point default-constructed; a missing coordinate parses
        // as 0.
        p.x = ParseInt(ElementText(size, "x"));
        p.y = ParseInt(ElementText(size, "y"));
        p.z = ParseInt(ElementText(size, "z"));
    }
    return p;
}

I3DPointf ReadVoxelSize(const tinyxml2::XMLElement* voxelSize)
{
    I3DPointf p;
    if (voxelSize != nullptr)
    {
        p.x = ParseFloat(ElementText(voxelSize, "x"));
        p.y = ParseFloat(ElementText(voxelSize, "y"));
        p.z = ParseFloat(ElementText(voxelSize, "z"));
        const char* unit = ElementText(voxelSize, "unit");
        // Only the exact text "um" converts from micrometres, so 11.7 becomes 0.0117; any other or
        // missing unit is taken as millimetres as written.
        if (unit != nullptr && std::string(unit) == "um")
        {
            p.x /= 1000.0f;
            p.y /= 1000.0f;
            p.z /= 1000.0f;
        }
    }
    return p;
}

locale_t CLocale()
{
    // Created once on first use; if newlocale fails, the result is 0 and ParseFloat falls back to
    // the process locale.
    static const locale_t c = newlocale(LC_ALL_MASK, "C", locale_t(0));
    return c;
}

} // namespace

void PrintMessage(const char* message)
{
    std::cout << message << std::endl;
}

namespace
{

// What a parse error of the XML library means, for the reader of a file.
const char* XMLErrorWords(tinyxml2::XMLError error)
{
    switch (error)
    {
    case tinyxml2::XML_ERROR_PARSING_TEXT:
        return "text where an XML element should be";
    case tinyxml2::XML_ERROR_PARSING_ELEMENT:
        return "a broken XML element";
    case tinyxml2::XML_ERROR_PARSING_ATTRIBUTE:
        return "a broken XML attribute";
    case tinyxml2::XML_ERROR_MISMATCHED_ELEMENT:
        return "an XML element closed by another element's tag";
    case tinyxml2::XML_ERROR_PARSING_COMMENT:
        return "a broken XML comment";
    case tinyxml2::XML_ERROR_PARSING_DECLARATION:
        return "a broken XML declaration";
    case tinyxml2::XML_ERROR_PARSING_CDATA:
        return "a broken XML CDATA section";
    case tinyxml2::XML_ELEMENT_DEPTH_EXCEEDED:
        return "XML elements nested too deeply";
    default:
        return "not well-formed XML";
    }
}

} // namespace

int LoadXMLDocument(const char* path, tinyxml2::XMLDocument& doc, uint64_t* fileBytes,
                    const char* kind)
{
    // Opened without blocking and refused unless it is a regular file: a pipe
    // with no writer would otherwise block the caller for good.
    off_t size = 0;
    const int fd = OpenRegularFile(path, &size);
    if (fd < 0)
        return PrintFileError(path);
    // From here the FILE owns fd, so only a failed fdopen closes fd directly; errno is kept across
    // close so that the reported cause is fdopen's.
    FILE* file = fdopen(fd, "rb");
    if (file == nullptr)
    {
        const int error = errno;
        close(fd);
        errno = error;
        return PrintFileError(path);
    }
    // Cleared so that a read error that leaves errno unset is recognised below and reported as
    // EIO.
    errno = 0;
    tinyxml2::XMLError result;
    try
    {
        result = doc.LoadFile(file);
    }
    catch (const std::bad_alloc&)
    {
        // Out of memory while parsing: the partial document is cleared and the error is reported
        // as ENOMEM, like a system error.
        std::fclose(file);
        doc.Clear();
        errno = ENOMEM;
        return PrintFileError(path);
    }
    // Saved before fclose, which may change errno.
    const int error = errno;
    std::fclose(file);
    if (result == tinyxml2::XML_SUCCESS)
    {
        if (fileBytes != nullptr)
            *fileBytes = uint64_t(std::max<off_t>(size, 0));
        return 0;
    }
    if (result == tinyxml2::XML_ERROR_FILE_NOT_FOUND ||
        result == tinyxml2::XML_ERROR_FILE_COULD_NOT_BE_OPENED ||
        result == tinyxml2::XML_ERROR_FILE_READ_ERROR)
    {
        errno = error != 0 ? error : EIO;
        return PrintFileError(path);
    }
    if (kind == nullptr)
    {
        std::cerr << path << ": " << doc.ErrorStr() << std::endl;
        return -1;
    }
    std::cerr << path << ": not a " << kind << " file: ";
    // An empty file gets its own words; other parse errors give the kind of error in words and its
    // line.
    if (result == tinyxml2::XML_ERROR_EMPTY_DOCUMENT)
        std::cerr << "the file is empty" << std::endl;
    else
        std::cerr << XMLErrorWords(result) << " (line " << doc.ErrorLineNum() << ")" << std::endl;
    return -1;
}

const char* ElementText(const tinyxml2::XMLElement* parent, const char* name)
{
    // A null parent or missing child gives nullptr, so lookups can chain through absent elements;
    // an element without text also gives nullptr.
    const tinyxml2::XMLElement* e = parent ? parent->FirstChildElement(name) : nullptr;
    return e ? e->GetText() : nullptr;
}

std::string TextOrNA(const tinyxml2::XMLElement* parent, const char* name)
{
    const char* text = ElementText(parent, name);
    return text ? std::string(text) : std::string("NA");
}

int ReadXMLScanHeader(const tinyxml2::XMLElement* root, XMLScanHeader& h)
{
    // root must not be null: TextOrNA tolerates it, but the lookups below dereference it.
    h.version = TextOrNA(root, "version");
    if (h.version == "NA" || VersionNumber(h.version) < 40000)
    {
        PrintMessage("Error: XML version < 4.0.0");
        return -3;
    }

    const tinyxml2::XMLElement* executable = root->FirstChildElement("executable");
    h.executableName = TextOrNA(executable, "name");
    h.executableVersion = TextOrNA(executable, "version");
    h.executableDate = TextOrNA(executable, "date");
    h.configuration = TextOrNA(executable, "configuration");
    h.authors = TextOrNA(executable, "authors");
    h.institute = TextOrNA(executable, "institute");
    h.comment = TextOrNA(executable, "comment");

    const tinyxml2::XMLElement* modification = root->FirstChildElement("modification");
    h.modificationDate = TextOrNA(modification, "date");
    h.modificationTime = TextOrNA(modification, "time");
    h.modifier = TextOrNA(modification, "modifier");
    // A missing approval means false; "y" or "n" in any case sets it; any other text leaves the
    // value passed in.
    const char* approval = ElementText(modification, "approval");
    if (approval == nullptr)
        h.approval = false;
    else if (Lower(approval) == "y")
        h.approval = true;
    else if (Lower(approval) == "n")
        h.approval = false;

    const tinyxml2::XMLElement* scan = root->FirstChildElement("scan_characteristics");
    static const char* const kLaterality[] = {"na", "od", "os"};
    static const char* const kCenter[] = {"na", "macula", "onh"};
    // Each enumerated field falls back to the value passed in for unknown text and to the first
    // table entry when missing, while size and voxel size are always overwritten, with defaults
    // when their elements are missing.
    h.manufacturer = ReadManufacturer(ElementText(scan, "manufacturer"), h.manufacturer);
    h.scanSize = ReadSize(scan ? scan->FirstChildElement("size") : nullptr);
    h.voxelSize = ReadVoxelSize(scan ? scan->FirstChildElement("voxel_size") : nullptr);
    h.laterality = LookUp(ElementText(scan, "laterality"), kLaterality, 3, h.laterality);
    h.centerType = LookUp(ElementText(scan, "center_type"), kCenter, 3, h.centerType);
    return 0;
}

int ParseInt(const char* text)
{
    if (text == nullptr)
        return 0;
    const char* p = text;
    // Skips the same white space that isspace accepts in the C locale: space, and tab through
    // carriage return.
    while (*p == ' ' || (*p >= '\t' && *p <= '\r'))
        ++p;
    bool negative = false;
    if (*p == '+' || *p == '-')
        negative = *p++ == '-';
    int64_t value = 0;
    for (; *p >= '0' && *p <= '9'; ++p)
    {
        value = value * 10 + (*p - '0');
        // Saturating at INT_MAX + 1 keeps long digit runs from overflowing and lets "-2147483648"
        // give INT_MIN exactly; positive values are then clamped, so "99999999999" gives INT_MAX.
        if (value > int64_t(INT_MAX) + 1)
            value = int64_t(INT_MAX) + 1;
    }
    if (negative)
        value = -value;
    if (value > INT_MAX)
        value = INT_MAX;
    return int(value);
}

float ParseFloat(const char* text)
{
    if (text == nullptr)
        return 0.0f;
    const locale_t c = CLocale();
    // strtod_l reads a decimal point whatever the process locale; overflowing text gives HUGE_VAL,
    // which becomes an infinity below, and NaN passes through unchanged.
    const double value = c != locale_t(0) ? strtod_l(text, nullptr, c) : std::strtod(text, nullptr);
    if (value > FLT_MAX)
        return HUGE_VALF;
    if (value < -FLT_MAX)
        return -HUGE_VALF;
    return float(value);
}

std::string FormatInt(int value)
{
    char text[16];
    // to_chars ignores the locale; 16 characters hold any int, which needs at most 11.
    const auto end = std::to_chars(text, text + sizeof text, value).ptr;
    return std::string(text, end);
}

std::string FormatFloat(float value)
{
    // 128 characters hold FLT_MAX in fixed notation with six decimals, which is 39 integer digits
    // plus sign, point and decimals.
    char text[128];
    const auto end =
        std::to_chars(text, text + sizeof text, double(value), std::chars_format::fixed, 6).ptr;
    return std::string(text, end);
}

int MatchSurfaceName(const char* nameText, const std::string* nameTexts,
                     const std::string* legacyNumbers)
{
    const std::string key = NameKey(nameText ? nameText : "");
    // nameTexts and legacyNumbers need ISURFACE_TABLE_SIZE entries, and legacy numbers must be in
    // key form to compare equal. The first entry whose abbreviation appears anywhere in the key
    // wins, so "ILM surface" (key "ilmsurface") matches an entry abbreviated "(ILM)"; an entry
    // without an abbreviation matches only by legacy number.
    for (int j = 0; j < ISURFACE_TABLE_SIZE; ++j)
    {
        const std::string abbreviation = AbbreviationKey(nameTexts[j]);
        if ((!abbreviation.empty() && key.find(abbreviation) != std::string::npos) ||
            key == legacyNumbers[j])
            return j;
    }
    std::cout << "Warning: Unknown surface name = '" << (nameText ? nameText : "") << "'\n"
              << std::flush;
    return 0;
}

bool FitsInMemory(uint64_t bytes)
{
    // Computed once: half the physical memory, capped at 2^34 bytes (16 GiB), or the cap alone
    // when the system does not report its memory. Example: 8 GiB of RAM gives a 4 GiB limit.
    static const uint64_t limit = [] {
        const long pages = sysconf(_SC_PHYS_PAGES);
        const long pageSize = sysconf(_SC_PAGESIZE);
        const uint64_t cap = uint64_t(1) << 34;
        if (pages <= 0 || pageSize <= 0)
            return cap;
        return std::min(cap, uint64_t(pages) * uint64_t(pageSize) / 2);
    }();
    return bytes <= limit;
}

bool FileHolds(uint64_t fileBytes, uint64_t count, uint64_t leastBytes)
{
    // Dividing instead of multiplying count by leastBytes avoids overflow. Example: 100 bytes with
    // leastBytes 4 hold up to 25 elements; leastBytes 0 always holds.
    return leastBytes == 0 || count <= fileBytes / leastBytes;
}

void XMLFilePrinter::PushDefaultDeclaration()
{
    PushDeclaration("xml version=\"1.0\" encoding=\"UTF-8\"");
}

void XMLFilePrinter::Element(const char* name, const char* text)
{
    // With no text pushed, the library's printer closes the element as an empty tag.
    OpenElement(name);
    if (text != nullptr)
        PushText(text);
    CloseElement();
}

void XMLFilePrinter::IntElement(const char* name, int value)
{
    Element(name, FormatInt(value));
}

void XMLFilePrinter::Print(const char* format, ...)
{
    char text[256];
    va_list args;
    va_start(args, format);
    va_list again;
    // The copy is taken before the first vsnprintf consumes args, so the second pass for long
    // output can read them again.
    va_copy(again, args);
    const int n = std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    // n is the full length without the terminator: below 256 it fits the stack buffer, otherwise a
    // buffer of n + 1 is formatted again; a negative n (formatting error) or 0 writes nothing.
    if (n > 0 && size_t(n) < sizeof text)
        writer_.Write(text, size_t(n));
    else if (n > 0)
    {
        std::string longer(size_t(n) + 1, '\0');
        std::vsnprintf(&longer[0], longer.size(), format, again);
        writer_.Write(longer.data(), size_t(n));
    }
    va_end(again);
}

void WriteXMLScanHeader(XMLFilePrinter& printer, const XMLScanHeader& h)
{
    // The modification date is written as month/day/year of the local time now, so the header's
    // stored modification date and time are not written.
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    char date[64];
    char time[64];
    std::snprintf(date, sizeof date, "%02d/%02d/%04d", local.tm_mon + 1, local.tm_mday,
                  local.tm_year + 1900);
    std::snprintf(time, sizeof time, "%02d:%02d:%02d", local.tm_hour, local.tm_min,
                  local.tm_sec);

    printer.Element("version", h.version);
    printer.OpenElement("executable");
    printer.Element("name", h.executableName);
    printer.Element("version", h.executableVersion);
    printer.Element("date", h.executableDate);
    printer.Element("configuration", h.configuration);
    printer.Element("authors", h.authors);
    printer.Element("institute", h.institute);
    printer.Element("comment", h.comment);
    printer.CloseElement();

    printer.OpenElement("modification");
    printer.Element("date", date);
    printer.Element("time", time);
    printer.Element("modifier", h.modifier);
    printer.Element("approval", h.approval ? "Y" : "N");
    printer.CloseElement();

    // A manufacturer, laterality or center type outside its known range is written as an element
    // without text.
    const int m = int(h.manufacturer);
    printer.OpenElement("scan_characteristics");
    printer.Element("manufacturer", (m >= 0 && m < IMANUFACTURER_COUNT)
                                        ? IManufacturerText(h.manufacturer)
                                        : nullptr);
    printer.OpenElement("size");
    printer.Element("unit", "voxel");
    printer.IntElement("x", h.scanSize.x);
    printer.IntElement("y", h.scanSize.y);
    printer.IntElement("z", h.scanSize.z);
    printer.CloseElement();
    printer.OpenElement("voxel_size");
    printer.Element("unit", "mm");
    printer.Element("x", FormatFloat(h.voxelSize.x));
    printer.Element("y", FormatFloat(h.voxelSize.y));
    printer.Element("z", FormatFloat(h.voxelSize.z));
    printer.CloseElement();
    const int lat = int(h.laterality);
    const int center = int(h.centerType);
    printer.Element("laterality", (lat >= 0 && lat <= 2) ? ILateralityText(h.laterality) : nullptr);
    printer.Element("center_type",
                    (center >= 0 && center <= 2) ? IScanCenterTypeText(h.centerType) : nullptr);
    printer.CloseElement();
}

} // namespace OCTLib
