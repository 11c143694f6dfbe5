// Memory exhaustion at every allocation of a re-search, one allocation at a
// time: the re-search either succeeds with the result of an undisturbed one
// or fails (-1) with the surfaces as they were. This binary replaces the
// global operator new with one that fails on request.

#include <gtest/gtest.h>

#include <cstdlib>
#include <deque>
#include <new>
#include <vector>

#include "tests/graphsearch/AdapterFixture.h"

namespace
{

// Allocations left before the one that fails; negative: none fails.
long allocationsBeforeFailure = -1;
bool failureInjected = false;

void* Allocate(std::size_t bytes)
{
    if (allocationsBeforeFailure >= 0 && allocationsBeforeFailure-- == 0)
    {
        failureInjected = true;
        throw std::bad_alloc();
    }
    if (void* p = std::malloc(bytes != 0 ? bytes : 1))
        return p;
    throw std::bad_alloc();
}

} // namespace

void* operator new(std::size_t bytes) { return Allocate(bytes); }
void* operator new[](std::size_t bytes) { return Allocate(bytes); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }

using namespace adapter_test;

TEST(GraphAdapterMemory, ResearchOutOfMemoryFailsWholeOrSucceedsWhole)
{
    // One edit of a whole row of columns of surface 1; its cost arrays live in scratch.
    const NoisyGraph noisy(LCOSTTYPE_ON_SURFACE);
    Inputs scratch(kNoisySize);
    noisy.fill(scratch, {0, 1});
    std::vector<int> row;
    for (int x = 0; x < kNoisySize.x; ++x)
        row.push_back(x + kNoisySize.x * 2);
    const Edit edit = nudge(scratch, scratch.surf[1], LSEGMENTATION_BAND2, 1, row, 11, 40.0f);
    auto searched = [&](Inputs& in, LQUORBISGraph& graph) {
        noisy.fill(in, {0, 1});
        EXPECT_EQ(noisy.search(graph, in, {0, 1}), 0);
    };
    Inputs want(kNoisySize);
    LQUORBISGraph wantGraph;
    searched(want, wantGraph);
    const Edit& wantEdit = edit;
    const std::vector<int> unedited = depths(want);
    ASSERT_EQ(research(wantGraph, want, LSEGMENTATION_BAND2, {wantEdit}, false), 0);
    ASSERT_NE(depths(want), unedited) << "the edit must move the surface";

    int failures = 0;
    for (long n = 0; n < 100000; ++n)
    {
        SCOPED_TRACE("allocation " + std::to_string(n) + " fails");
        Inputs in(kNoisySize);
        LQUORBISGraph graph;
        searched(in, graph);
        const std::vector<int> before = depths(in);
        std::deque<LSEGMENTATION> segmentations{edit.segmentation};
        std::deque<int> surfaces{edit.surface};
        std::deque<std::vector<int>> columns{edit.columns};
        std::deque<std::vector<float*>> first{edit.oldCosts}, second{edit.newCosts};

        testing::internal::CaptureStderr();
        failureInjected = false;
        allocationsBeforeFailure = n;
        int status = 0;
        bool reached = true;
        try
        {
            status = graph.Research(LSEGMENTATION_BAND2, segmentations, surfaces, columns, first, second,
                                    false, in.points.data());
        }
        catch (const std::bad_alloc&)
        {
            reached = false; // a copy of the arguments failed, before the call
        }
        allocationsBeforeFailure = -1;
        testing::internal::GetCapturedStderr();
        if (!failureInjected)
        {
            EXPECT_EQ(status, 0);
            EXPECT_EQ(depths(in), depths(want));
            break;
        }
        if (!reached)
            continue;
        ++failures;
        if (status == 0)
            EXPECT_EQ(depths(in), depths(want));
        else
            EXPECT_EQ(depths(in), before);
        EXPECT_TRUE(status == 0 || status == -1) << status;
    }
    EXPECT_GT(failures, 0);
}
