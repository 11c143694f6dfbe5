#ifndef OCTLIB_XMLSCANHEADER_H
#define OCTLIB_XMLSCANHEADER_H

// The XML scan header block shared by the surfaces file and the editing-data
// file, and the pieces both readers and writers need: loading a document,
// streaming a file through the XML library's printer, numbers in the C locale
// whatever the process locale is, surface-name matching and the check of
// counts read from a file. Read the header with ReadXMLScanHeader into a
// copy of the owner's values (ScanHeaderOf) and store it back only when the
// whole file has been accepted (StoreScanHeader).

#include <cstdint>
#include <string>

#include <tinyxml2.h>

#include "octlib/AtomicFileWriter.h"
#include "octlib/OCTTypes.h"

namespace OCTLib
{

struct XMLScanHeader
{
    std::string version;
    std::string executableName;
    std::string executableVersion;
    std::string executableDate;
    std::string configuration;
    std::string authors;
    std::string institute;
    std::string comment;
    std::string modificationDate;
    std::string modificationTime;
    std::string modifier;
    bool approval = false;
    IMANUFACTURER manufacturer = IMANUFACTURER_NA;
    I3DPoint scanSize;
    I3DPointf voxelSize;
    ILATERALITY laterality = ILATERALITY_NA;
    ISCANCENTERTYPE centerType = ISCANCENTERTYPE_NA;
};

// The header values of any owner with the header members (ISurfaces, LNudgeLines).
template <class Owner>
XMLScanHeader ScanHeaderOf(const Owner& o)
{
    return XMLScanHeader{o.version, o.executableName, o.executableVersion, o.executableDate,
                         o.configuration, o.authors, o.institute, o.comment,
                         o.modificationDate, o.modificationTime, o.modifier, o.approval,
                         o.manufacturer, o.scanSize, o.voxelSize, o.laterality, o.centerType};
}

template <class Owner>
void StoreScanHeader(XMLScanHeader h, Owner& o)
{
    o.version = std::move(h.version);
    o.executableName = std::move(h.executableName);
    o.executableVersion = std::move(h.executableVersion);
    o.executableDate = std::move(h.executableDate);
    o.configuration = std::move(h.configuration);
    o.authors = std::move(h.authors);
    o.institute = std::move(h.institute);
    o.comment = std::move(h.comment);
    o.modificationDate = std::move(h.modificationDate);
    o.modificationTime = std::move(h.modificationTime);
    o.modifier = std::move(h.modifier);
    o.approval = h.approval;
    o.manufacturer = h.manufacturer;
    o.scanSize = h.scanSize;
    o.voxelSize = h.voxelSize;
    o.laterality = h.laterality;
    o.centerType = h.centerType;
}

// Loads and parses path (entity processing on, white space preserved). 0, or
// -1 with the system's error text (file not readable) or the XML library's
// error text (not well-formed) after the path on standard error. fileBytes,
// when not null, gets the size of the file read: the most that its counts
// can describe.
// With kind (say "surfaces"), a file that is not well-formed is told in
// words instead: "not a <kind> file: ", what is wrong and its line.
int LoadXMLDocument(const char* path, tinyxml2::XMLDocument& doc, uint64_t* fileBytes = nullptr,
                    const char* kind = nullptr);

// Reads version, executable, modification and scan_characteristics of root
// into header, whose values stand for "as it was" where a text is unknown.
// 0, or -3 after printing "Error: XML version < 4.0.0" (header.version then
// holds the text read, or "NA").
int ReadXMLScanHeader(const tinyxml2::XMLElement* root, XMLScanHeader& header);

// The text of an element, nullptr when the element or its text is missing.
const char* ElementText(const tinyxml2::XMLElement* parent, const char* name);
// The text of a child, or "NA" when missing.
std::string TextOrNA(const tinyxml2::XMLElement* parent, const char* name);

// Integer as atoi reads it (leading white space, sign, digits; 0 when there
// are none), clamped to the int range instead of overflowing. nullptr gives 0.
int ParseInt(const char* text);
// Number as atof reads it in the C locale, converted to float (values beyond
// the float range become infinities). nullptr gives 0.
float ParseFloat(const char* text);
// "%d" and "%f" in the C locale.
std::string FormatInt(int value);
std::string FormatFloat(float value);

// Index of the surface table whose abbreviation key the name's key contains,
// or whose legacy number it equals, first match wins. No match prints
// "Warning: Unknown surface name = '...'" on standard output and gives 0.
int MatchSurfaceName(const char* nameText, const std::string* nameTexts,
                     const std::string* legacyNumbers);

// True when bytes can be held in memory: at most half the physical memory
// and at most 16 GiB.
bool FitsInMemory(uint64_t bytes);
// True when a file of fileBytes bytes has room for count elements of at
// least leastBytes bytes each (an empty element such as "<y/>" is 4 bytes).
bool FileHolds(uint64_t fileBytes, uint64_t count, uint64_t leastBytes);

// A message line on standard output, flushed.
void PrintMessage(const char* message);

// The XML library's printer streaming into an AtomicFileWriter: the same
// bytes as saving a document in the library's default indented form, without
// building the document.
class XMLFilePrinter : public tinyxml2::XMLPrinter
{
public:
    explicit XMLFilePrinter(AtomicFileWriter& writer) : writer_(writer) {}
    // The library's default declaration: version 1.0, encoding UTF-8.
    void PushDefaultDeclaration();
    // One element holding text (nullptr: the element without text).
    void Element(const char* name, const char* text);
    void Element(const char* name, const std::string& text) { Element(name, text.c_str()); }
    void IntElement(const char* name, int value);

protected:
    using tinyxml2::XMLPrinter::Write;
    void Print(const char* format, ...) override;
    void Write(const char* data, size_t size) override { writer_.Write(data, size); }
    void Putc(char ch) override { writer_.Put(ch); }

private:
    AtomicFileWriter& writer_;
};

// Writes the header block, with the local date and time of now, as children
// of the element just opened.
void WriteXMLScanHeader(XMLFilePrinter& printer, const XMLScanHeader& header);

} // namespace OCTLib

#endif
