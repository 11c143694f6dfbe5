// Fuzzes the Heidelberg header parser and sample reader through a file.

#include <cstdint>

#include "tests/fuzz/FuzzInput.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const char* path = lamivex_fuzz::WriteInput(data, size, ".vol");
    OCTLib::BinaryFileReader reader;
    if (path == nullptr || !reader.Open(path))
        return 0;
    // The header has a fixed size and is read whole; a shorter input fails the read and stops
    // here.
    unsigned char header[OCTLib::kHeidelbergHeaderSize];
    if (!reader.Read(header, sizeof(header)))
        return 0;
    OCTLib::VendorScanLayout layout;
    if (OCTLib::ParseHeidelbergHeader(header, layout) != 0)
        return 0;
    // Samples are read only when the layout fits in reader.Size() bytes and stays within 2^22
    // samples.
    std::vector<uint16_t> samples = lamivex_fuzz::SamplesFor(layout, reader.Size());
    if (!samples.empty())
        OCTLib::ReadHeidelbergSamples(reader, layout, samples.data());
    return 0;
}
