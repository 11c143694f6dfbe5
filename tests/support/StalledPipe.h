#ifndef TESTS_SUPPORT_STALLEDPIPE_H
#define TESTS_SUPPORT_STALLEDPIPE_H

// StalledPipe: a named pipe that no program writes (or, made with
// blocksWriters, that no program reads), which blocks whoever opens it for
// reading (writing). Every releaseAfter the other side is opened and closed,
// so that a call that did block sees the end of the file (fails its write;
// SIGPIPE is ignored while a writer-blocking pipe lives) instead of hanging
// the test; time the call under test against that delay.
//   StalledPipe pipe(dir.Path("scan.vol"));
//   auto start = std::chrono::steady_clock::now();
//   store.OpenDataFile(0, ...);   // must return well within the delay
//   StalledPipe unread(dir.Path("case_report.json"), std::chrono::seconds(3),
//                      StalledPipe::blocksWriters);

#include <chrono>
#include <condition_variable>
#include <csignal>
#include <mutex>
#include <string>
#include <thread>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace testsupport
{

class StalledPipe
{
public:
    enum Blocked { blocksReaders, blocksWriters };

    explicit StalledPipe(std::string path,
                         std::chrono::milliseconds releaseAfter = std::chrono::seconds(3),
                         Blocked blocked = blocksReaders)
        : path_(std::move(path)), blocked_(blocked)
    {
        if (blocked_ == blocksWriters)
            previous_ = std::signal(SIGPIPE, SIG_IGN);
        made_ = ::mkfifo(path_.c_str(), 0600) == 0;
        if (made_)
            releaser_ = std::thread([this, releaseAfter] {
                std::unique_lock<std::mutex> lock(mutex_);
                while (!wake_.wait_for(lock, releaseAfter, [this] { return done_; }))
                    release();
            });
    }
    ~StalledPipe()
    {
        {
            const std::lock_guard<std::mutex> lock(mutex_);
            done_ = true;
        }
        wake_.notify_all();
        if (releaser_.joinable())
            releaser_.join();
        ::unlink(path_.c_str());
        if (blocked_ == blocksWriters)
            std::signal(SIGPIPE, previous_);
    }
    StalledPipe(const StalledPipe&) = delete;
    StalledPipe& operator=(const StalledPipe&) = delete;

    bool Made() const { return made_; }
    const std::string& Path() const { return path_; }

private:
    // Opens the other side once: a blocked reader sees the end of the file,
    // a blocked writer gets its open and then fails to write.
    void release()
    {
        if (blocked_ == blocksReaders)
        {
            const int fd = ::open(path_.c_str(), O_WRONLY | O_NONBLOCK);
            if (fd >= 0)
                ::close(fd);
            return;
        }
        const int fd = ::open(path_.c_str(), O_RDONLY | O_NONBLOCK);
        if (fd >= 0)
        {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            ::close(fd);
        }
    }

    std::string path_;
    Blocked blocked_;
    bool made_ = false;
    void (*previous_)(int) = SIG_DFL;
    std::mutex mutex_;
    std::condition_variable wake_;
    bool done_ = false;
    std::thread releaser_;
};

} // namespace testsupport

#endif
