#ifndef OCTLIB_READERCHOICE_H
#define OCTLIB_READERCHOICE_H

// The dispatch of IOCT::Open: which reader a path goes to, chosen by its
// extension and, for ".oct", by the file's size (the only rule that looks at
// the file). The first rule that holds wins; see ChooseReader.

#include <cstdint>

namespace OCTLib
{

enum class IOCTReader
{
    None, // no rule holds: "Error: Unsupported OCT"
    Zeiss,
    Topcon,
    Heidelberg,
    Optovue,
    Bioptigen,
    Canon,
    DICOMExact,     // ".dicom" in exactly this letter case (IDICOM 1)
    DICOMOtherCase, // ".dicom" in any other letter case (IDICOM 2)
    DCM,            // ".dcm" in any letter case (IDICOM 3)
    MetaImage,
    Analyze,
    NIfTI,
    TIFF
};

struct ReaderChoice
{
    IOCTReader reader = IOCTReader::None;
    // The file's size in bytes, 0 when it cannot be obtained.
    int64_t fileSize = 0;
};

// The reader for path (a null path chooses none).
ReaderChoice ChooseReader(const char* path);

// The reader's name, for messages and test output ("Zeiss", "None", ...).
const char* IOCTReaderName(IOCTReader reader);

} // namespace OCTLib

#endif
