#ifndef TESTS_SUPPORT_UNREADPIPE_H
#define TESTS_SUPPORT_UNREADPIPE_H

// UnreadPipe: a named pipe that no program reads, which blocks whoever
// opens it for writing. Every releaseAfter a reader opens and closes it, so
// that a writer that did block fails (SIGPIPE is ignored while the pipe
// lives) instead of hanging the test; time the call under test against that
// delay.
//   UnreadPipe pipe(dir.Path("case_report.json"));
//   auto start = std::chrono::steady_clock::now();
//   store.SaveReport(bytes, "case");   // must return well within the delay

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

class UnreadPipe
{
public:
    explicit UnreadPipe(std::string path,
                        std::chrono::milliseconds releaseAfter = std::chrono::seconds(3))
        : path_(std::move(path))
    {
        previous_ = std::signal(SIGPIPE, SIG_IGN);
        made_ = ::mkfifo(path_.c_str(), 0600) == 0;
        if (made_)
            releaser_ = std::thread([this, releaseAfter] {
                std::unique_lock<std::mutex> lock(mutex_);
                while (!wake_.wait_for(lock, releaseAfter, [this] { return done_; }))
                {
                    const int fd = ::open(path_.c_str(), O_RDONLY | O_NONBLOCK);
                    if (fd >= 0)
                    {
                        std::this_thread::sleep_for(std::chrono::milliseconds(50));
                        ::close(fd);
                    }
                }
            });
    }
    ~UnreadPipe()
    {
        {
            const std::lock_guard<std::mutex> lock(mutex_);
            done_ = true;
        }
        wake_.notify_all();
        if (releaser_.joinable())
            releaser_.join();
        ::unlink(path_.c_str());
        std::signal(SIGPIPE, previous_);
    }
    UnreadPipe(const UnreadPipe&) = delete;
    UnreadPipe& operator=(const UnreadPipe&) = delete;

    bool Made() const { return made_; }
    const std::string& Path() const { return path_; }

private:
    std::string path_;
    bool made_ = false;
    void (*previous_)(int) = SIG_DFL;
    std::mutex mutex_;
    std::condition_variable wake_;
    bool done_ = false;
    std::thread releaser_;
};

} // namespace testsupport

#endif
