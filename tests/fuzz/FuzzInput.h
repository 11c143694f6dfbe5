#ifndef TESTS_FUZZ_FUZZINPUT_H
#define TESTS_FUZZ_FUZZINPUT_H

// Shared steps of the fuzz targets: the readers take a path, so an input is
// written to one file of this process; the geometry check of the volume
// readers is replaced by a small bound on the allocation.

#include <cstddef>
#include <cstdint>
#include <vector>

#include "octlib/VendorFiles.h"

namespace lamivex_fuzz
{

// Writes the input to this process's file (named after the extension);
// returns its path, or null when it cannot be written.
const char* WriteInput(const uint8_t* data, size_t size, const char* extension);

// A sample buffer for the layout when it is small (at most 2^22 samples) and
// lies in a file of fileSize bytes; empty otherwise.
std::vector<uint16_t> SamplesFor(const OCTLib::VendorScanLayout& layout, int64_t fileSize);

} // namespace lamivex_fuzz

#endif
