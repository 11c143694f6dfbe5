/*
 * Chooses the reader for a path from its extension, and for ".oct" files also from the file's
 * size. ToLower and EndsWith serve the suffix tests, and FileSize stats the path once. The size is
 * handed back with the choice, so callers need not stat the path again. IOCTReaderName turns the
 * chosen reader into text.
 */
#include "octlib/ReaderChoice.h"

#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <iterator>
#include <string>

namespace OCTLib
{

namespace
{

std::string ToLower(std::string text)
{
    // The lambda takes unsigned char so that tolower stays defined for bytes above 127, which are
    // negative as plain char.
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return char(std::tolower(c)); });
    return text;
}

bool EndsWith(const std::string& text, const char* suffix)
{
    const size_t n = std::strlen(suffix);
    // The length test comes first, so a suffix longer than the text never makes compare start
    // before the text's first character.
    return text.size() >= n && text.compare(text.size() - n, n, suffix) == 0;
}

// The sizes of the Optovue exports; every other ".oct" file is Bioptigen's.
bool IsOptovueSize(int64_t fileSize)
{
    static const int64_t kSizes[] = {139207680, 141926400, 167049216,
                                     236584960, 314572800, 317521920};
    return std::find(std::begin(kSizes), std::end(kSizes), fileSize) != std::end(kSizes);
}

int64_t FileSize(const char* path)
{
    struct stat info;
    // A missing or unreadable path gives 0, which is none of the Optovue sizes, so such a ".oct"
    // path goes to Bioptigen.
    if (stat(path, &info) != 0)
        return 0;
    return static_cast<int64_t>(info.st_size);
}

} // namespace

ReaderChoice ChooseReader(const char* path)
{
    ReaderChoice choice;
    if (path == nullptr)
        return choice;
    const std::string fullPath(path);
    const size_t dot = fullPath.rfind('.');
    // The extension runs from the last dot to the end, dot included: "a/b.IMG" gives ".IMG", and a
    // path with no dot gives an empty extension that matches no rule.
    const std::string extension = dot == std::string::npos ? std::string() : fullPath.substr(dot);
    const std::string ext = ToLower(extension);
    const std::string lowerPath = ToLower(fullPath);
    choice.fileSize = FileSize(path);

    IOCTReader& r = choice.reader;
    // Most rules test the lower-cased extension. Canon and ".nii.gz" hold two dots, so they are
    // tested on the whole lower-cased path. The exact ".dicom" test comes before the lower-cased
    // one, so only other letter cases reach DICOMOtherCase.
    if (ext == ".img" || ext == ".raw")
        r = IOCTReader::Zeiss;
    else if (ext == ".fds")
        r = IOCTReader::Topcon;
    else if (ext == ".vol")
        r = IOCTReader::Heidelberg;
    else if (ext == ".oct")
        r = IsOptovueSize(choice.fileSize) ? IOCTReader::Optovue : IOCTReader::Bioptigen;
    else if (EndsWith(lowerPath, ".scanparameters.dat"))
        r = IOCTReader::Canon;
    else if (extension == ".dicom")
        r = IOCTReader::DICOMExact;
    else if (ext == ".dicom")
        r = IOCTReader::DICOMOtherCase;
    else if (ext == ".dcm")
        r = IOCTReader::DCM;
    else if (ext == ".mhd" || ext == ".mha")
        r = IOCTReader::MetaImage;
    else if (ext == ".hdr")
        r = IOCTReader::Analyze;
    else if (ext == ".nii" || EndsWith(lowerPath, ".nii.gz"))
        r = IOCTReader::NIfTI;
    else if (ext == ".tif" || ext == ".tiff")
        r = IOCTReader::TIFF;
    return choice;
}

const char* IOCTReaderName(IOCTReader reader)
{
    switch (reader)
    {
    case IOCTReader::None: return "None";
    case IOCTReader::Zeiss: return "Zeiss";
    case IOCTReader::Topcon: return "Topcon";
    case IOCTReader::Heidelberg: return "Heidelberg";
    case IOCTReader::Optovue: return "Optovue";
    case IOCTReader::Bioptigen: return "Bioptigen";
    case IOCTReader::Canon: return "Canon";
    case IOCTReader::DICOMExact: return "DICOMExact";
    case IOCTReader::DICOMOtherCase: return "DICOMOtherCase";
    case IOCTReader::DCM: return "DCM";
    case IOCTReader::MetaImage: return "MetaImage";
    case IOCTReader::Analyze: return "Analyze";
    case IOCTReader::NIfTI: return "NIfTI";
    case IOCTReader::TIFF: return "TIFF";
    }
    // Reached only for a value outside the listed enumerators, such as one cast from an integer.
    return "None";
}

} // namespace OCTLib
