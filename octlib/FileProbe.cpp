/*
 * Opens paths only through OpenRegularFile, so a folder, pipe or device gives -1 or a null stream,
 * and a stated size counts only if its last byte reads.
 */
#include "octlib/FileProbe.h"

#include <unistd.h>

#include "octlib/RegularFile.h"

namespace OCTLib
{
namespace fileprobe
{

int64_t FileBytes(const std::string& path)
{
    off_t size = 0;
    const int fd = OpenRegularFile(path.c_str(), &size);
    if (fd < 0)
        return -1;
    char last;
    // An empty file needs no read; a 100-byte file must give one byte at offset 99.
    const bool holds = size == 0 || pread(fd, &last, 1, size - 1) == 1;
    close(fd);
    return holds ? int64_t(size) : -1;
}

FilePtr OpenFile(const std::string& path)
{
    const int fd = OpenRegularFile(path.c_str());
    std::FILE* file = fd < 0 ? nullptr : fdopen(fd, "rb");
    // Only a failed fdopen leaves the descriptor to close here; otherwise fclose closes it.
    if (fd >= 0 && file == nullptr)
        close(fd);
    return FilePtr(file, &std::fclose);
}

} // namespace fileprobe
} // namespace OCTLib
