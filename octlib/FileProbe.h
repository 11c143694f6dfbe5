#ifndef OCTLIB_FILEPROBE_H
#define OCTLIB_FILEPROBE_H

// Reading the files that a general image header names, for the completeness
// checks: the size of a file that can be read to its end, and a stdio stream
// on a regular file that closes itself.
//   const int64_t total = OCTLib::fileprobe::FileBytes(path);   // -1: none
//   OCTLib::fileprobe::FilePtr file = OCTLib::fileprobe::OpenFile(path);
//   if (file) std::fread(..., file.get());
// Neither throws; neither blocks on a pipe or a device.

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>

namespace OCTLib
{
namespace fileprobe
{

using FilePtr = std::unique_ptr<std::FILE, int (*)(std::FILE*)>;

// The size of a regular file whose last byte can be read (a file under /sys
// or /proc states a size that it does not hold), -1 for anything else: a
// folder, a pipe, a device, a missing file.
int64_t FileBytes(const std::string& path);

// A regular file only, opened without blocking; null when it cannot be.
FilePtr OpenFile(const std::string& path);

} // namespace fileprobe
} // namespace OCTLib

#endif
