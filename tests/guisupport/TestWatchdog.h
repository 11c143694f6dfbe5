#ifndef TESTS_GUISUPPORT_TESTWATCHDOG_H
#define TESTS_GUISUPPORT_TESTWATCHDOG_H

// TestWatchdog: a time limit on every test of a binary. A gtest listener
// starts the clock of each test; a thread ends the process, naming the
// test, when one runs longer than the limit (a test waiting on a dialog
// that nobody answers, say). The limit is LAMIVEX_TEST_TIME_LIMIT seconds,
// 300 when unset.
//   ::testing::InitGoogleTest(&argc, argv);
//   TestWatchdog::Install();
//   return RUN_ALL_TESTS();

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>

#include <gtest/gtest.h>

class TestWatchdog : public ::testing::EmptyTestEventListener
{
public:
    static void Install()
    {
        ::testing::UnitTest::GetInstance()->listeners().Append(new TestWatchdog);
        std::thread([] { watch(); }).detach();
    }

private:
    using Clock = std::chrono::steady_clock;

    // Outlives main: the watching thread is never joined, and gtest deletes
    // its listeners at exit.
    struct Clockwork
    {
        std::mutex mutex;
        std::string name;
        Clock::time_point started;
        bool running = false;
        std::chrono::seconds limit{300};
    };
    static Clockwork& clockwork()
    {
        static Clockwork* const kept = [] {
            auto* made = new Clockwork;
            const char* text = std::getenv("LAMIVEX_TEST_TIME_LIMIT");
            const long seconds = text ? std::strtol(text, nullptr, 10) : 0;
            made->limit = std::chrono::seconds(seconds > 0 ? seconds : 300);
            return made;
        }();
        return *kept;
    }

    void OnTestStart(const ::testing::TestInfo& info) override
    {
        Clockwork& c = clockwork();
        std::lock_guard<std::mutex> lock(c.mutex);
        c.name = std::string(info.test_suite_name()) + "." + info.name();
        c.started = Clock::now();
        c.running = true;
    }
    void OnTestEnd(const ::testing::TestInfo&) override
    {
        Clockwork& c = clockwork();
        std::lock_guard<std::mutex> lock(c.mutex);
        c.running = false;
    }

    static void watch()
    {
        Clockwork& c = clockwork();
        for (;;) {
            std::this_thread::sleep_for(std::chrono::milliseconds(500));
            std::lock_guard<std::mutex> lock(c.mutex);
            if (c.running && Clock::now() - c.started > c.limit) {
                std::fprintf(stderr, "%s: longer than the time limit of %lld s, ended\n",
                             c.name.c_str(), static_cast<long long>(c.limit.count()));
                std::fflush(stderr);
                std::_Exit(124);
            }
        }
    }
};

#endif
