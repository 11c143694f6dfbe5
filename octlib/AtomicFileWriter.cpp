#include "octlib/AtomicFileWriter.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <new>
#include <string>
#include <system_error>

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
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

const char kTemporaryTag[] = ".lamivex-tmp-";

std::string FolderOf(const std::string& path)
{
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? std::string(".") : slash == 0 ? std::string("/") : path.substr(0, slash);
}

std::string NameOf(const std::string& path)
{
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The template of a temporary for path, for mkostemp and mkdtemp.
std::string TemporaryTemplate(const std::string& path)
{
    return path + kTemporaryTag + std::to_string(long(getpid())) + "-XXXXXX";
}

// Removes the temporaries of the target name in folder whose process has
// ended; those of running processes (this one included) stay.
void RemoveStaleTemporaries(const std::string& folder, const std::string& name)
{
    const std::string prefix = name + kTemporaryTag;
    DIR* dir = opendir(folder.c_str());
    if (dir == nullptr)
        return;
    std::vector<std::string> stale;
    while (const dirent* entry = readdir(dir))
    {
        const std::string entryName = entry->d_name;
        if (entryName.compare(0, prefix.size(), prefix) != 0)
            continue;
        const char* digits = entryName.c_str() + prefix.size();
        char* end = nullptr;
        errno = 0;
        const long pid = std::strtol(digits, &end, 10);
        if (errno != 0 || end == digits || *end != '-' || pid <= 0 || pid == long(getpid()))
            continue;
        if (kill(pid_t(pid), 0) != 0 && errno == ESRCH)
            stale.push_back(folder + "/" + entryName);
    }
    closedir(dir);
    for (const std::string& path : stale)
    {
        std::error_code ignored;
        std::filesystem::remove_all(path, ignored);
    }
}

// Flushes a written file to the disk; 0 or the error number.
int SyncFile(const std::string& path)
{
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return errno;
    const int error = fsync(fd) == 0 ? 0 : errno;
    close(fd);
    return error;
}
} // namespace

AtomicFileWriter::AtomicFileWriter() : fd_(-1), direct_(false), error_(0), used_(0) {}

AtomicFileWriter::~AtomicFileWriter()
{
    Abandon();
}

bool AtomicFileWriter::PrepareTarget(const char* path)
{
    Abandon();
    path_ = path ? path : "";
    error_ = 0;
    used_ = 0;
    stagedPath_.clear();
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
    if (!direct_)
        RemoveStaleTemporaries(FolderOf(path_), NameOf(path_));
    return true;
}

bool AtomicFileWriter::OpenStaged(const char* path)
{
    if (!PrepareTarget(path))
        return false;
    if (direct_)
    {
        stagedPath_ = path_;
        return true;
    }
    std::string folder = TemporaryTemplate(path_);
    if (mkdtemp(&folder[0]) == nullptr)
    {
        Fail(errno);
        return false;
    }
    tempFolder_ = folder;
    stagedPath_ = tempFolder_ + "/" + NameOf(path_);
    return true;
}

bool AtomicFileWriter::Open(const char* path)
{
    if (!PrepareTarget(path))
        return false;
    if (direct_)
    {
        // A pipe that nobody reads would block the open for good: it fails
        // at once (ENXIO); the writes then block as usual.
        fd_ = open(path_.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC | O_NONBLOCK);
        if (fd_ < 0)
        {
            Fail(errno);
            return false;
        }
        const int flags = fcntl(fd_, F_GETFL);
        if (flags < 0 || fcntl(fd_, F_SETFL, flags & ~O_NONBLOCK) != 0)
            Fail(errno);
        return error_ == 0;
    }

    tempPath_ = TemporaryTemplate(path_);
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
    if (!tempFolder_.empty())
    {
        std::error_code ignored;
        std::filesystem::remove_all(tempFolder_, ignored);
    }
    tempFolder_.clear();
}

int AtomicFileWriter::CommitStaged()
{
    // The companions first, the file that names them last.
    std::vector<std::string> names;
    std::error_code listError;
    for (std::filesystem::directory_iterator it(tempFolder_, listError), end; !listError && it != end;
         it.increment(listError))
    {
        const std::string name = it->path().filename().string();
        if (name != NameOf(path_))
            names.push_back(name);
    }
    if (listError)
        Fail(listError.value());
    names.push_back(NameOf(path_));
    const std::string folder = FolderOf(path_);
    for (const std::string& name : names)
        if (error_ == 0)
            if (const int error = SyncFile(tempFolder_ + "/" + name))
                Fail(error);
    for (const std::string& name : names)
        if (error_ == 0 && rename((tempFolder_ + "/" + name).c_str(), (folder + "/" + name).c_str()) != 0)
            Fail(errno);
    return error_;
}

int AtomicFileWriter::Commit()
{
    if (!tempFolder_.empty() || (direct_ && !stagedPath_.empty()))
    {
        if (!tempFolder_.empty())
            CommitStaged();
        Abandon();
        if (error_ == 0)
            return 0;
        errno = error_;
        std::perror(path_.c_str());
        return -1;
    }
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
