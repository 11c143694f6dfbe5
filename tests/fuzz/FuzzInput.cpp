/*
 * Gives the fuzz targets a file path for each input and a bounded sample buffer. WriteInput keeps
 * one in-memory file for the whole process and empties and rewrites it for each input, so every
 * call returns the same path. SamplesFor allocates only after the vendor fit check.
 */
#include "tests/fuzz/FuzzInput.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cstdio>
#include <string>

namespace lamivex_fuzz
{

// An in-memory file, reached through its /proc path, keeps the disk out of
// the loop.
const char* WriteInput(const uint8_t* data, size_t size, const char* extension)
{
    static int fd = -1;
    static std::string path;
    if (fd < 0)
    {
        // The extension only names the file on the first call; later calls ignore it.
        fd = memfd_create(extension, 0);
        if (fd < 0)
            return nullptr;
        path = "/proc/self/fd/" + std::to_string(fd);
    }
    // Truncating first drops the tail of a longer earlier input.
    if (ftruncate(fd, 0) != 0)
        return nullptr;
    for (size_t done = 0; done < size;)
    {
        // pwrite may write fewer bytes than asked, so the loop resumes at done until all are in.
        const ssize_t n = pwrite(fd, data + done, size - done, off_t(done));
        if (n <= 0)
            return nullptr;
        done += size_t(n);
    }
    return path.c_str();
}

std::vector<uint16_t> SamplesFor(const OCTLib::VendorScanLayout& layout, int64_t fileSize)
{
    if (!OCTLib::VendorSamplesFit(layout, fileSize))
        return {};
    const uint64_t count = uint64_t(layout.size.x) * uint64_t(layout.size.y) * uint64_t(layout.size.z);
    if (count > (uint64_t(1) << 22))
        return {};
    return std::vector<uint16_t>(size_t(count));
}

} // namespace lamivex_fuzz
