// Memory exhaustion ends an optimizer operation as a failure with a message.
// Each case runs in a child process whose address space is capped just above
// what it already uses. The sanitizers reserve far more address space than
// any cap allows, so the cases run in plain builds only.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include <sys/resource.h>
#include <unistd.h>

#include "graphsearch/graph_optimizer.h"

using QUORBIS::graph_optimizer;

#if !defined(__SANITIZE_ADDRESS__)

namespace
{

// Caps the address space at the current size plus extra bytes.
bool capAddressSpace(long extra)
{
    std::FILE* f = std::fopen("/proc/self/statm", "r");
    if (!f)
        return false;
    long pages = 0;
    const bool read = std::fscanf(f, "%ld", &pages) == 1;
    std::fclose(f);
    if (!read)
        return false;
    const rlim_t limit = rlim_t(pages) * rlim_t(sysconf(_SC_PAGESIZE)) + rlim_t(extra);
    const rlimit r{limit, limit};
    return setrlimit(RLIMIT_AS, &r) == 0;
}

} // namespace

TEST(OptimizerMemory, BuildGraphWithoutRoomForTheCountsFails)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            // 4 million nodes: the byte counts alone need 4 MB.
            graph_optimizer g(1, 2000, 2000, 1, 1, -1);
            g.SetConstraints({1}, {1}, {-1}, {-1});
            if (!g.solver || !capAddressSpace(1 << 20))
                std::exit(2);
            std::exit(g.BuildGraph() ? 3 : 0);
        },
        testing::ExitedWithCode(0), "graph_optimizer::buildGraph\\(\\): not enough memory! ");
}

TEST(OptimizerMemory, ConstraintsWithoutRoomForTheNumberingAreRefused)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            // One column with separations of its own: the base of every
            // column of 64 surfaces needs 16 MB.
            const std::vector<int> none(64, -1);
            graph_optimizer g(64, 256, 8, 256, 1, -1);
            g.SetSeparations(5, none, none);
            if (!capAddressSpace(1 << 20))
                std::exit(2);
            g.SetConstraints(std::vector<int>(64, 1), std::vector<int>(64, 1), none, none);
            std::exit(g.solver ? 3 : 0);
        },
        testing::ExitedWithCode(0), "graph_optimizer::SetConstraints\\(\\): not enough memory! ");
}

TEST(OptimizerMemory, SmoothnessWithoutRoomForItsRecordFailsTheBuild)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            graph_optimizer g(1, 3000, 4, 1, 1, -1);
            g.SetConstraints({1}, {1}, {-1}, {-1});
            if (!g.solver || !capAddressSpace(1 << 20))
                std::exit(2);
            // Pairs of their own until a record cannot be stored.
            bool stored = true;
            for (int a = 0; a < 3000 && stored; ++a)
                for (int b = a + 2; b < std::min(3000, a + 400) && stored; ++b)
                {
                    const size_t pairs = g.topology.size();
                    const size_t own = g.localSmoothness.size();
                    g.SetSmoothness(0, a, b, 2);
                    stored = g.topology.size() > pairs && g.localSmoothness.size() > own;
                }
            std::exit(stored ? 2 : g.BuildGraph() ? 3 : 0);
        },
        testing::ExitedWithCode(0), "graph_optimizer::SetSmoothness\\(\\): not enough memory! ");
}

#endif
