// Fuzzes the Bioptigen tagged-header parser and frame reader through a file.

#include <cstdint>

#include "tests/fuzz/FuzzInput.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // The reader takes a path, so the bytes go through the shared in-memory file first; a null
    // path means the write failed.
    const char* path = lamivex_fuzz::WriteInput(data, size, ".oct");
    OCTLib::BinaryFileReader reader;
    if (path == nullptr || !reader.Open(path))
        return 0;
    OCTLib::VendorScanLayout layout;
    if (OCTLib::ParseBioptigenHeader(reader, layout) != 0)
        return 0;
    // Empty unless the layout fits reader.Size() and stays within 2^22 samples, so the reader only
    // gets a buffer of the layout's size.
    std::vector<uint16_t> samples = lamivex_fuzz::SamplesFor(layout, reader.Size());
    if (!samples.empty())
        OCTLib::ReadBioptigenSamples(reader, layout, samples.data());
    return 0;
}
