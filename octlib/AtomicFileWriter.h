#ifndef OCTLIB_ATOMICFILEWRITER_H
#define OCTLIB_ATOMICFILEWRITER_H

// AtomicFileWriter: writes a file so that a failed write never harms an
// earlier file of that name. Open() creates a temporary file in the target's
// folder, Write() buffers, Commit() flushes, syncs and renames the temporary
// file over the target. Any failure (full disk, unwritable folder, a file
// size limit) removes the temporary file, prints the system's error text
// after the path on standard error and makes Commit() return -1. A target
// that exists and is not a regular file (a device such as /dev/full) is
// written directly, as renaming over it would replace the device; a pipe
// that nobody reads fails at once instead of blocking.
//
// For a library that writes its file by name (and perhaps companion files of
// the same base name, as MetaImage and Analyze do), OpenStaged() makes a
// temporary folder beside the target; the library writes StagedPath(), and
// Commit() syncs each file there and renames the companions, then the target,
// into the target's folder.
//
// Temporaries are named after the target: "<name>.lamivex-tmp-<pid>-<random>".
// One left by a process that no longer runs (a write killed midway) is removed
// when the next write of the same target opens.

#include <cstddef>
#include <cstring>
#include <string>
#include <vector>

namespace OCTLib
{

class AtomicFileWriter
{
public:
    AtomicFileWriter();
    // Abandons an uncommitted write: the temporary file is removed.
    ~AtomicFileWriter();
    AtomicFileWriter(const AtomicFileWriter&) = delete;
    AtomicFileWriter& operator=(const AtomicFileWriter&) = delete;

    // True when the temporary (or device) file is open for writing; on
    // failure the error is kept for Commit() to report.
    bool Open(const char* path);

    // True when the temporary folder (or, for a target that is not a regular
    // file, the target itself) is ready for a library to write StagedPath().
    bool OpenStaged(const char* path);
    const std::string& StagedPath() const { return stagedPath_; }

    // Appends bytes; after the first failure further writes are ignored.
    void Write(const char* data, size_t size)
    {
        if (size == 0)
            return;
        if (size <= buffer_.size() - used_)
        {
            std::memcpy(buffer_.data() + used_, data, size);
            used_ += size;
        }
        else
            WriteLarge(data, size);
    }
    void Put(char c)
    {
        if (used_ == buffer_.size())
            Flush();
        if (used_ < buffer_.size())
            buffer_[used_++] = c;
    }

    // 0 when every byte reached the file and it replaced the target; else
    // prints "path: system error text" on standard error and returns -1.
    int Commit();

private:
    void WriteLarge(const char* data, size_t size);
    void Flush();
    void Fail(int error);
    void Abandon();
    bool PrepareTarget(const char* path);
    int CommitStaged();

    std::string path_;
    std::string tempPath_;
    std::string tempFolder_;
    std::string stagedPath_;
    int fd_;
    bool direct_;
    int error_;
    std::vector<char> buffer_;
    size_t used_;
};

} // namespace OCTLib

#endif
