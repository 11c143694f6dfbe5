#ifndef OCTLIB_DICOMOCTFILE_H
#define OCTLIB_DICOMOCTFILE_H

// A multi-frame DICOM OCT file through DCMTK, free of the image library so
// that it can be fuzzed alone: Load loads the file and decodes
// JPEG pixel data (in a helper process with a time limit), ReadHeader reads the attributes in their
// fixed order, the caller checks the geometry and allocates, then
// FindPixels and PlaceFrames copy the frames into the volume's order. Status
// results: 0, -1 (cannot load), -2 (unsupported), -6 (attribute missing,
// with its message). Nothing of DCMTK's failures leaves as an exception.

#include <cstdint>
#include <memory>
#include <vector>

#include "octlib/OCTTypes.h"

class DcmFileFormat;

namespace OCTLib
{

// Where the samples of file frame f go.
enum class DicomFramePlacement
{
    FileOrder,
    Reversed, // B-scan z = frame size z - 1 - z
    Rotated   // file order, each B-scan rotated by 180 degrees
};

struct DicomOCTHeader
{
    // How many of the volume's members have been read, in this order:
    // 1 manufacturer, 2 size x, 3 size y, 4 size z, 5 voxel x and y,
    // 6 voxel z, 7 bytesPerVoxel, 8 laterality.
    int membersRead = 0;
    IMANUFACTURER manufacturer = IMANUFACTURER_NA;
    I3DPoint size;
    I3DPointf voxelSize;
    int bytesPerVoxel = 0;
    ILATERALITY laterality = ILATERALITY_NA;
    DicomFramePlacement placement = DicomFramePlacement::FileOrder;
};

class DicomOCTFile
{
public:
    DicomOCTFile();
    ~DicomOCTFile();

    int Load(const char* path);
    int ReadHeader(IDICOM flavour, DicomOCTHeader& header);
    // Finds the pixel data; -6 with its message when it is missing or holds
    // fewer than the header's size.x * size.y * size.z values.
    int FindPixels(const DicomOCTHeader& header);
    // Writes the header's size.x * size.y * size.z samples at out (after FindPixels).
    void PlaceFrames(const DicomOCTHeader& header, uint16_t* out) const;

    // Seconds that the decoding of compressed frames may take, at least
    // (one more for each 32 MB of samples).
    static constexpr unsigned kDecodeSeconds = 5;

    // The decoding helper's side: loads the file at path, decodes its
    // compressed frames and writes to fd the samples' width (1 or 2 bytes,
    // 0 when they cannot be had), their count and the samples. 0 once sent.
    static int DecodeForParent(const char* path, int fd);

private:
    // Decodes the compressed frames in a helper process
    // (lamivex_dicom_decode), ended after the time limit; the samples go to decoded. False (with a message after a
    // timeout) when they cannot be had.
    bool DecodeWithinTimeLimit(const char* filePath);

    std::unique_ptr<DcmFileFormat> file;
    std::vector<uint8_t> decoded; // 16-bit samples in this machine's order when decodedWidth is 2
    int decodedWidth = 0;         // 0: no samples decoded
    // NumberOfFrames as the file declares it: the JPEG decoder lowers it to
    // the frames that it found.
    int32_t declaredFrames = 0;
    bool framesDeclared = false;
    const char* path = "";
    const uint8_t* bytes = nullptr;
    const uint16_t* words = nullptr;
};

} // namespace OCTLib

#endif
