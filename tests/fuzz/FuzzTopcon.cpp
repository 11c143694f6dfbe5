// Fuzzes the Topcon header parser and sample reader on the file's bytes.

#include <cstdint>
#include <cstdlib>

#include "tests/fuzz/FuzzInput.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    OCTLib::VendorScanLayout layout;
    bool fieldsRead = false;
    if (OCTLib::ParseTopconHeader(data, int64_t(size), layout, fieldsRead) != 0)
        return 0;
    if (!fieldsRead)
        std::abort();
    std::vector<uint16_t> samples = lamivex_fuzz::SamplesFor(layout, int64_t(size));
    if (!samples.empty())
        OCTLib::ReadTopconSamples(data, layout, samples.data());
    return 0;
}
