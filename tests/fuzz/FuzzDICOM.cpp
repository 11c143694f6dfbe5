// Fuzzes the DICOM OCT loader, attribute reader and frame placement in all
// three flavours.

#include <cstdint>
#include <vector>

#include "octlib/DicomOCTFile.h"
#include "tests/fuzz/FuzzInput.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const char* path = lamivex_fuzz::WriteInput(data, size, "dicom");
    if (!path)
        return 0;
    OCTLib::DicomOCTFile file;
    if (file.Load(path) != 0)
        return 0;
    // Each flavour is tried on the same loaded file; a failure in one skips only that flavour and
    // moves to the next.
    for (IDICOM flavour : {IDICOM_DICOM, IDICOM_DICOM_OTHERCASE, IDICOM_DCM})
    {
        OCTLib::DicomOCTHeader header;
        if (file.ReadHeader(flavour, header) != 0)
            continue;
        const OCTLib::I3DPoint s = header.size;
        // The product is taken in 64 bits before allocating, so a header of 65536 x 65536 x 2 is
        // skipped instead of overflowing; the 2^22 bound matches SamplesFor.
        if (s.x < 1 || s.y < 1 || s.z < 1 ||
            uint64_t(s.x) * uint64_t(s.y) * uint64_t(s.z) > (uint64_t(1) << 22))
            continue;
        if (file.FindPixels(header) != 0)
            continue;
        // Sized from header.size, the buffer PlaceFrames writes the frames into.
        std::vector<uint16_t> samples(size_t(s.x) * size_t(s.y) * size_t(s.z));
        file.PlaceFrames(header, samples.data());
    }
    return 0;
}
