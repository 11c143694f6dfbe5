#ifndef OCTLIB_ATOMICFILEWRITER_H
#define OCTLIB_ATOMICFILEWRITER_H

// AtomicFileWriter: writes a file so that a failed write never harms an
// earlier file of that name. Open() creates a temporary file in the target's
// folder, Write() buffers, Commit() flushes, syncs and renames the temporary
// file over the target. Any failure (full disk, unwritable folder, a file
// size limit, whose signal is ignored so that the write fails with EFBIG)
// removes the temporary file, prints the system's error text after the path
// on standard error and makes Commit() return -1. A symbolic link is written
// through: the file it names is replaced and the link stays. The new file
// takes the mode of the file it replaces. A target that exists and is a
// device (such as /dev/full) is written directly, as renaming over it would
// replace the device; a pipe, a socket or a folder fails at once (EINVAL,
// EISDIR) instead of blocking.
//
// For a library that writes its file by name (and perhaps companion files of
// the same base name, as MetaImage and Analyze do), OpenStaged() makes a
// temporary folder beside the target; the library writes StagedPath() (named
// as the target, or stagedName when given), and Commit() syncs each file
// there and renames the companions under their own names, then the staged
// file under the target's name, into the target's folder.
//
// Temporaries are named after the target: "<name>.lamivex-tmp-<pid>-<random>".
// Those left by processes that no longer run (writes killed midway) are
// removed when the next write in the same folder opens.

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
    bool OpenStaged(const char* path, const std::string& stagedName = std::string());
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

    std::string shownPath_; // the path as given, for messages
    std::string path_;      // the file written, links followed
    std::string tempPath_;
    std::string tempFolder_;
    std::string stagedPath_;
    std::string stagedName_;
    int fd_;
    bool direct_;
    int error_;
    unsigned mode_;
    std::vector<char> buffer_;
    size_t used_;
};

} // namespace OCTLib

#endif
