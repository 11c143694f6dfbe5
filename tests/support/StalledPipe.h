#ifndef TESTS_SUPPORT_STALLEDPIPE_H
#define TESTS_SUPPORT_STALLEDPIPE_H

// StalledPipe: a named pipe that no program writes, which blocks whoever
// opens it for reading. Every releaseAfter a writer opens and closes it, so
// that a reader that did block sees the end of the file instead of hanging
// the test; time the call under test against that delay.
//   StalledPipe pipe(dir.Path("scan.vol"));
//   auto start = std::chrono::steady_clock::now();
//   store.OpenDataFile(0, ...);   // must return well within the delay

#include <chrono>
#include <condition_variable>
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
    explicit StalledPipe(std::string path,
                         std::chrono::milliseconds releaseAfter = std::chrono::seconds(3))
        : path_(std::move(path))
    {
        made_ = ::mkfifo(path_.c_str(), 0600) == 0;
        if (made_)
            releaser_ = std::thread([this, releaseAfter] {
                std::unique_lock<std::mutex> lock(mutex_);
                while (!done_wait(lock, releaseAfter))
                {
                    const int fd = ::open(path_.c_str(), O_WRONLY | O_NONBLOCK);
                    if (fd >= 0)
                        ::close(fd);
                }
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
    }
    StalledPipe(const StalledPipe&) = delete;
    StalledPipe& operator=(const StalledPipe&) = delete;

    bool Made() const { return made_; }
    const std::string& Path() const { return path_; }

private:
    bool done_wait(std::unique_lock<std::mutex>& lock, std::chrono::milliseconds delay)
    {
        return wake_.wait_for(lock, delay, [this] { return done_; });
    }

    std::string path_;
    bool made_ = false;
    std::mutex mutex_;
    std::condition_variable wake_;
    bool done_ = false;
    std::thread releaser_;
};

} // namespace testsupport

#endif
