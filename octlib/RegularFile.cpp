/*
 * Opens a path read-only and keeps the descriptor only when fstat shows a regular file; otherwise
 * it closes the descriptor and reports why through errno.
 */
#include "octlib/RegularFile.h"

#include <cerrno>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace OCTLib
{

int OpenRegularFile(const char* path, off_t* size)
{
    if (path == nullptr)
    {
        errno = EINVAL;
        return -1;
    }
    const int fd = open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return -1;
    struct stat info;
    const int error = fstat(fd, &info) != 0  ? errno
                      : S_ISDIR(info.st_mode)  ? EISDIR
                      : !S_ISREG(info.st_mode) ? EINVAL
                                               : 0;
    if (error != 0)
    {
        close(fd);
        // errno is set after close, so anything close does to errno cannot replace the reason the
        // caller sees.
        errno = error;
        return -1;
    }
    if (size != nullptr)
        *size = info.st_size;
    return fd;
}

} // namespace OCTLib
