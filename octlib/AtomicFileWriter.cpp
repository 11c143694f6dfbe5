/*
 * Writes a file through a temporary in the target's folder and renames it over the target only
 * after every byte is written and synced, so a failed write leaves any earlier file in place.
 * PrepareTarget is the common start of Open and OpenStaged: it drops any earlier write, follows
 * links, picks the mode and decides whether the target is written directly. Write and Put fill a 1
 * MiB buffer that Flush empties into fd_, and the first error, kept in error_, silences later
 * writes. Commit either finishes a staged folder through CommitStaged or flushes, syncs and
 * renames the single temporary, and then Abandon removes whatever is left.
 */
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
    // The umask can only be read by setting it, so it is set to 0 and put back at once; a mask of
    // 022 gives 0644.
    const mode_t mask = umask(0);
    umask(mask);
    return 0666 & ~mask;
}

const char kTemporaryTag[] = ".lamivex-tmp-";

std::string FolderOf(const std::string& path)
{
    const size_t slash = path.rfind('/');
    // A bare name "b" gives ".", "/b" gives "/" and "a/b" gives "a", so the result is always a
    // folder that opendir and rename can use.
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
    // The pid sits between the tag and the X's so RemoveStaleTemporaries can tell whose temporary
    // a name is; mkostemp and mkdtemp replace the X's in place, which is why callers pass &s[0].
    return path + kTemporaryTag + std::to_string(long(getpid())) + "-XXXXXX";
}

// Removes the temporaries in folder (of any target) whose process has ended;
// those of running processes (this one included) stay.
void RemoveStaleTemporaries(const std::string& folder)
{
    DIR* dir = opendir(folder.c_str());
    if (dir == nullptr)
        return;
    std::vector<std::string> stale;
    while (const dirent* entry = readdir(dir))
    {
        const std::string entryName = entry->d_name;
        const size_t tag = entryName.find(kTemporaryTag);
        // Only names with the tag after some target name are considered; others are left alone.
        if (tag == std::string::npos || tag == 0)
            continue;
        // sizeof counts the terminating NUL, hence the -1 to land on the first digit of the pid.
        const char* digits = entryName.c_str() + tag + sizeof(kTemporaryTag) - 1;
        char* end = nullptr;
        errno = 0;
        const long pid = std::strtol(digits, &end, 10);
        // The pid must end at '-', as in the template, and must not be this process's own, so
        // writes in progress here are never removed.
        if (errno != 0 || end == digits || *end != '-' || pid <= 0 || pid == long(getpid()))
            continue;
        // Signal 0 only probes the pid; only ESRCH (no such process) marks a temporary stale,
        // while EPERM, a process of another user, counts as alive.
        if (kill(pid_t(pid), 0) != 0 && errno == ESRCH)
            stale.push_back(folder + "/" + entryName);
    }
    closedir(dir);
    // Removal waits until the folder is closed so readdir never sees entries vanish under it;
    // remove_all handles both temporary files and staged folders.
    for (const std::string& path : stale)
    {
        std::error_code ignored;
        std::filesystem::remove_all(path, ignored);
    }
}

// The file that path names once its symbolic links are followed (a link is
// written through, not replaced); path itself when it is no link, and the
// link's target when that does not exist yet.
std::string FollowLinks(const std::string& path)
{
    std::string current = path;
    // The hop count bounds a loop of links; once it is used up the last path reached is returned.
    for (int hops = 0; hops < 40; ++hops)
    {
        struct stat info;
        if (lstat(current.c_str(), &info) != 0 || !S_ISLNK(info.st_mode))
            return current;
        // The st_size of a link is the length of its target; when it reports 0, 255 bytes are
        // allowed, and the extra byte lets a cut-off readlink be noticed.
        std::vector<char> target(size_t(info.st_size > 0 ? info.st_size : 255) + 1);
        const ssize_t n = readlink(current.c_str(), target.data(), target.size());
        // A result that fills the whole buffer may be cut short, for example when the link changed
        // since lstat, so the link itself is returned rather than a wrong target.
        if (n <= 0 || size_t(n) >= target.size())
            return current;
        const std::string next(target.data(), size_t(n));
        // A relative target is resolved against the link's own folder, so "d/l" pointing to "f"
        // becomes "d/f"; for a link path without a slash the target is used as it stands.
        current = next[0] == '/' || current.find('/') == std::string::npos
                      ? next
                      : current.substr(0, current.rfind('/') + 1) + next;
    }
    return current;
}

// A file size limit must fail the write (EFBIG), not end the process.
void IgnoreFileSizeSignal()
{
    // The static initialiser makes the change once per process, and a handler the program
    // installed itself is left untouched.
    static const bool done = [] {
        struct sigaction current;
        if (sigaction(SIGXFSZ, nullptr, &current) == 0 && current.sa_handler == SIG_DFL &&
            !(current.sa_flags & SA_SIGINFO))
            signal(SIGXFSZ, SIG_IGN);
        return true;
    }();
    (void)done;
}

// Flushes a written file to the disk; 0 or the error number.
int SyncFile(const std::string& path)
{
    // The file is reopened by its path because staged files were written by a library through its
    // own descriptors.
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return errno;
    const int error = fsync(fd) == 0 ? 0 : errno;
    close(fd);
    return error;
}
} // namespace

AtomicFileWriter::AtomicFileWriter() : fd_(-1), direct_(false), error_(0), mode_(0), used_(0) {}

AtomicFileWriter::~AtomicFileWriter()
{
    Abandon();
}

bool AtomicFileWriter::PrepareTarget(const char* path)
{
    // Abandon comes first, so an unfinished earlier write on this object loses its descriptor and
    // temporary before the new target is set up.
    Abandon();
    IgnoreFileSizeSignal();
    shownPath_ = path ? path : "";
    path_ = FollowLinks(shownPath_);
    error_ = 0;
    used_ = 0;
    mode_ = NewFileMode();
    stagedPath_.clear();
    try
    {
        // The buffer is allocated here rather than in the constructor, so running out of memory
        // becomes an error that Commit reports instead of an exception.
        buffer_.resize(kBufferSize);
    }
    catch (const std::bad_alloc&)
    {
        Fail(ENOMEM);
        return false;
    }
    struct stat target;
    const bool exists = stat(path_.c_str(), &target) == 0;
    if (exists && (S_ISFIFO(target.st_mode) || S_ISSOCK(target.st_mode) || S_ISDIR(target.st_mode)))
    {
        // A pipe would block the write; a folder cannot be replaced.
        Fail(S_ISDIR(target.st_mode) ? EISDIR : EINVAL);
        return false;
    }
    // After the check above, an existing target that is not a regular file, such as a device, is
    // written in place; a new or regular target goes through a temporary.
    direct_ = exists && !S_ISREG(target.st_mode);
    if (exists && !direct_)
        mode_ = target.st_mode & 07777;
    if (!direct_)
        RemoveStaleTemporaries(FolderOf(path_));
    return true;
}

bool AtomicFileWriter::OpenStaged(const char* path, const std::string& stagedName)
{
    if (!PrepareTarget(path))
        return false;
    if (direct_)
    {
        // The library writes the target itself, so Commit has nothing to rename and only reports
        // error_.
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
    // Without a stagedName the staged file takes the target's base name, so companions that a
    // library derives from it carry that name too.
    stagedName_ = stagedName.empty() ? NameOf(path_) : stagedName;
    stagedPath_ = tempFolder_ + "/" + stagedName_;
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
        // O_NONBLOCK is needed only for the open; clearing it lets writes block normally, and
        // failing to clear it fails the write.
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
    // The file created by mkostemp has owner-only permissions; fchmod gives it the target's mode,
    // or the umask-derived one for a new file, before any data goes in.
    if (fchmod(fd_, mode_) != 0)
        Fail(errno);
    return error_ == 0;
}

void AtomicFileWriter::WriteLarge(const char* data, size_t size)
{
    // An empty buffer ends the loop at once, so the data is dropped.
    while (size > 0 && !buffer_.empty())
    {
        // Flush sets used_ to 0 even when it fails, so each pass copies something and the loop
        // always ends.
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
    // used_ is reset before writing, so after a failure the unwritten bytes are discarded and the
    // buffer is reused.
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
    // Only the first error is kept, and an error number of 0 becomes EIO so that a failure is
    // never lost.
    if (error_ == 0)
        error_ = error != 0 ? error : EIO;
}

void AtomicFileWriter::Abandon()
{
    if (fd_ >= 0)
        close(fd_);
    fd_ = -1;
    // After a successful rename tempPath_ is already empty, so the file now standing at the target
    // is not unlinked.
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
    // The companions first, the file that names them last (under the
    // target's name), each with the target's mode.
    std::vector<std::string> names;
    std::error_code listError;
    for (std::filesystem::directory_iterator it(tempFolder_, listError), end; !listError && it != end;
         it.increment(listError))
    {
        const std::string name = it->path().filename().string();
        if (name != stagedName_)
            names.push_back(name);
    }
    if (listError)
        Fail(listError.value());
    names.push_back(stagedName_);
    const std::string folder = FolderOf(path_);
    for (const std::string& name : names)
        if (error_ == 0)
        {
            const std::string staged = tempFolder_ + "/" + name;
            if (chmod(staged.c_str(), mode_) != 0)
                Fail(errno);
            else if (const int error = SyncFile(staged))
                Fail(error);
        }
    for (const std::string& name : names)
    {
        // Companions land in the target's folder under their own names; only the staged name maps
        // to path_, the path with its links followed.
        const std::string target = name == stagedName_ ? path_ : folder + "/" + name;
        if (error_ == 0 && rename((tempFolder_ + "/" + name).c_str(), target.c_str()) != 0)
            Fail(errno);
    }
    return error_;
}

int AtomicFileWriter::Commit()
{
    // A staged write holds no descriptor or buffered bytes: a staged folder is committed file by
    // file, and a direct staged write only has its error to report.
    if (!tempFolder_.empty() || (direct_ && !stagedPath_.empty()))
    {
        if (!tempFolder_.empty())
            CommitStaged();
        Abandon();
        if (error_ == 0)
            return 0;
        errno = error_;
        std::perror(shownPath_.c_str());
        return -1;
    }
    Flush();
    // fsync is skipped for a direct target such as a device.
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
    // tempPath_ is cleared only after a successful rename, so Abandon unlinks the temporary on any
    // failure.
    if (error_ == 0)
        tempPath_.clear();
    Abandon();
    if (error_ == 0)
        return 0;
    errno = error_;
    std::perror(shownPath_.c_str());
    return -1;
}

} // namespace OCTLib
