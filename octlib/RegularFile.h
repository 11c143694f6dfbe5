#ifndef OCTLIB_REGULARFILE_H
#define OCTLIB_REGULARFILE_H

// Opening a file that outside input names, for reading, so that a pipe with
// no writer, a device or a folder at the path never blocks or misleads the
// caller:
//   off_t size = 0;
//   const int fd = OCTLib::OpenRegularFile(path, &size);
//   if (fd < 0) ... errno tells why
//   ... read(fd, ...); close(fd);

#include <sys/types.h>

namespace OCTLib
{

// A descriptor of the regular file at path, opened without blocking (which
// changes nothing for a regular file); size gets its size when not null.
// -1 with errno set when it cannot be opened, EISDIR for a folder and EINVAL
// for anything else that is not a regular file.
int OpenRegularFile(const char* path, off_t* size = nullptr);

} // namespace OCTLib

#endif
