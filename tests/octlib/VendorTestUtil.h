/*
 * Test helpers shared by the vendor reader tests. VolumeMatches walks every sample of a loaded
 * IOCT and compares it with a caller's expected(x, y, z). It first checks that the image exists
 * and that its region agrees with size, then reads Buffer() as one flat array. ScopedFile deletes
 * its path when it leaves scope.
 */
#ifndef TESTS_OCTLIB_VENDORTESTUTIL_H
#define TESTS_OCTLIB_VENDORTESTUTIL_H

// Shared checks of the vendor reader tests.

#include <cstdio>
#include <string>

#include <gtest/gtest.h>

#include "octlib/IOCT.h"

namespace lamivex_test
{

// Compares every sample of the volume with expected(x, y, z).
template <class Expected>
::testing::AssertionResult VolumeMatches(const OCTLib::IOCT& oct, Expected expected)
{
    if (!oct.image)
        return ::testing::AssertionFailure() << "no image";
    // The region is compared with size before any read, so the loop bounds taken from size match
    // the buffer's length.
    const auto region = oct.image->GetLargestPossibleRegion().GetSize();
    if (int(region[0]) != oct.size.x || int(region[1]) != oct.size.y ||
        int(region[2]) != oct.size.z)
        return ::testing::AssertionFailure() << "image region differs from size";
    const unsigned short* samples = oct.Buffer();
    size_t i = 0;
    size_t mismatches = 0;
    std::string first;
    // i advances in the innermost loop, so the buffer is read with x varying fastest: i = x +
    // size.x * (y + size.y * z).
    for (int z = 0; z < oct.size.z; ++z)
        for (int y = 0; y < oct.size.y; ++y)
            for (int x = 0; x < oct.size.x; ++x, ++i)
            {
                const unsigned want = expected(x, y, z);
                // mismatches++ == 0 is true only on the first mismatch, so every mismatch is
                // counted but only the first location is kept as text.
                if (samples[i] != want && mismatches++ == 0)
                    first = "(" + std::to_string(x) + ", " + std::to_string(y) + ", " +
                            std::to_string(z) + "): " + std::to_string(samples[i]) + " != " +
                            std::to_string(want);
            }
    if (mismatches == 0)
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << mismatches << " samples differ, first at " << first;
}

// A temporary file removed at the end of the test.
struct ScopedFile
{
    explicit ScopedFile(std::string p) : path(std::move(p)) {}
    // The path is removed on destruction even if no file was ever written. Copying is deleted so
    // that two objects never remove the same path.
    ~ScopedFile() { std::remove(path.c_str()); }
    ScopedFile(const ScopedFile&) = delete;
    ScopedFile& operator=(const ScopedFile&) = delete;
    const char* c_str() const { return path.c_str(); }
    std::string path;
};

} // namespace lamivex_test

#endif
