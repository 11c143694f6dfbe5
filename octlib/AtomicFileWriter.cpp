#include "octlib/AtomicFileWriter.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <new>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace OCTLib
{

namespace
{
constexpr size_t kBufferSize = size_t(1) << 20;

// Permissions that a plain fopen() would give a new file.
mode_t NewFileMode()
{
    const mode_t mask = umask(0);
    umask(mask);
    return 0666 & ~mask;
}
} // namespace

AtomicFileWriter::AtomicFileWriter() : fd_(-1), direct_(false), error_(0), used_(0) {}

AtomicFileWriter::~AtomicFileWriter()
{
    Abandon();
}

bool AtomicFileWriter::Open(const char* path)
{
    Abandon();
    path_ = path ? path : "";
    error_ = 0;
    used_ = 0;
    try
    {
        buffer_.resize(kBufferSize);
    }
    catch (const std::bad_alloc&)
    {
        Fail(ENOMEM);
        return false;
    }

    struct stat target;
    direct_ = stat(path_.c_str(), &target) == 0 && !S_ISREG(target.st_mode);
    if (direct_)
    {
        fd_ = open(path_.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
        if (fd_ < 0)
            Fail(errno);
        return fd_ >= 0;
    }

    tempPath_ = path_ + ".XXXXXX";
    fd_ = mkostemp(&tempPath_[0], O_CLOEXEC);
    if (fd_ < 0)
    {
        Fail(errno);
        tempPath_.clear();
        return false;
    }
    if (fchmod(fd_, NewFileMode()) != 0)
        Fail(errno);
    return error_ == 0;
}

void AtomicFileWriter::WriteLarge(const char* data, size_t size)
{
    while (size > 0 && !buffer_.empty())
    {
        if (used_ == buffer_.size())
            Flush();
        size_t n = buffer_.size() - used_;
        if (n > size)
            n = size;
        std::copy(data, data + n, buffer_.data() + used_);
        used_ += n;
        data += n;
        size -= n;
    }
}

void AtomicFileWriter::Flush()
{
    const char* data = buffer_.data();
    size_t left = used_;
    used_ = 0;
    while (error_ == 0 && fd_ >= 0 && left > 0)
    {
        const ssize_t n = write(fd_, data, left);
        if (n < 0)
        {
            if (errno == EINTR)
                continue;
            Fail(errno);
            return;
        }
        data += n;
        left -= size_t(n);
    }
}

void AtomicFileWriter::Fail(int error)
{
    if (error_ == 0)
        error_ = error != 0 ? error : EIO;
}

void AtomicFileWriter::Abandon()
{
    if (fd_ >= 0)
        close(fd_);
    fd_ = -1;
    if (!tempPath_.empty())
        unlink(tempPath_.c_str());
    tempPath_.clear();
}

int AtomicFileWriter::Commit()
{
    Flush();
    if (error_ == 0 && fd_ >= 0 && !direct_ && fsync(fd_) != 0)
        Fail(errno);
    if (fd_ >= 0)
    {
        if (close(fd_) != 0)
            Fail(errno);
        fd_ = -1;
    }
    if (error_ == 0 && !direct_ && rename(tempPath_.c_str(), path_.c_str()) != 0)
        Fail(errno);
    if (error_ == 0)
        tempPath_.clear();
    Abandon();
    if (error_ == 0)
        return 0;
    errno = error_;
    std::perror(path_.c_str());
    return -1;
}

} // namespace OCTLib
