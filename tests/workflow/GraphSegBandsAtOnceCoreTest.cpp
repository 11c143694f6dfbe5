/*
 * Checks that searching the two final band graphs at once gives the same statuses, depths and tick
 * count as searching them one after the other, with every SigGraphSolving and SigKeepAlive call on
 * the caller's thread. SearchBands reruns FinalSegmentSurfacesInBandOCTs on the bands and costs
 * left by the last final run, with the bandsAtOnce option set as asked. It then reads back each
 * band's depths and whether band 3's graph was built. The second test instead runs whole final
 * steps in fresh fixtures and compares what they send to the study store.
 */
#include <gtest/gtest.h>

#include <array>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "tests/workflow/GraphSegFixture.h"

namespace
{

std::vector<int> BandDepths(const LOCTLayerSegVOQ& e, int b)
{
    const OCTLib::ISurfaces* set = e.bandSurfaces[b];
    std::vector<int> depths;
    // Reads the set in storage order, every surface of sizeX × sizeZ points, keeping only the
    // depth y; two surfaces of 64 × 8 give 1024 values.
    for (size_t i = 0; i < size_t(set->surfaceNum) * set->surfaceSizeX * set->surfaceSizeZ; ++i)
        depths.push_back(set->points[i].y);
    return depths;
}

// The two band searches again, on the bands and costs of the last final run.
struct Searched
{
    std::array<int, 2> status{};
    std::vector<int> depths[2];
    int ticks = 0;
    bool band3Built = false;
};

Searched SearchBands(DriverFixture& f, bool atOnce)
{
    LOCTLayerSegVOQ& e = f.driver.Engine();
    e.searchOptions.bandsAtOnce = atOnce;
    // The fixture's tick count only grows, so the difference taken after the search gives the
    // ticks of this search alone.
    const int ticks = f.ticks;
    Searched s;
    std::string out, err;
    Captured(out, err, [&] { s.status = e.FinalSegmentSurfacesInBandOCTs(); });
    s.ticks = f.ticks - ticks;
    s.depths[0] = BandDepths(e, 0);
    s.depths[1] = BandDepths(e, 1);
    // Index 1 of finalGraphs is band 3, the band the failure cases below expect to stay unbuilt.
    s.band3Built = e.finalGraphs[1]->isBuilt;
    return s;
}

} // namespace

TEST(GraphSegBandsAtOnce, BothBandsAtOnceAsOneAfterTheOtherWithSignalsOnTheCallersThread)
{
    DriverFixture f;
    std::vector<std::thread::id> signalThreads;
    f.driver.SigGraphSolving.connect([&] { signalThreads.push_back(std::this_thread::get_id()); });
    f.driver.SigKeepAlive.connect([&] { signalThreads.push_back(std::this_thread::get_id()); });
    LOCTLayerSegVOQ& e = f.driver.Engine();
    ASSERT_TRUE(f.Run(true));
    // Each graph was built while its costs were made.
    EXPECT_TRUE(e.preGraph->TookPreparedGraph());
    ASSERT_TRUE(f.Run(false));
    EXPECT_TRUE(e.finalGraphs[0]->TookPreparedGraph());
    EXPECT_TRUE(e.finalGraphs[1]->TookPreparedGraph());

    // Forgets the threads seen during the pre and final runs, so the loop below checks only the
    // two searches.
    signalThreads.clear();
    const Searched plain = SearchBands(f, false);
    const Searched fast = SearchBands(f, true);
    EXPECT_EQ(plain.status, (std::array<int, 2>{0, 0}));
    EXPECT_EQ(fast.status, plain.status);
    EXPECT_EQ(fast.depths[0], plain.depths[0]);
    EXPECT_EQ(fast.depths[1], plain.depths[1]);
    EXPECT_GT(fast.ticks, 0);
    // Searching at once must relay exactly as many ticks as the plain search, and at least one.
    EXPECT_EQ(fast.ticks, plain.ticks);
    ASSERT_FALSE(signalThreads.empty());
    for (const std::thread::id& id : signalThreads)
        EXPECT_EQ(id, std::this_thread::get_id());

    // A band whose search fails fails as it did one after the other: band 3
    // alone, or band 2, which leaves band 3 unsearched.
    struct Case
    {
        const char* name;
        int band; // whose first surface loses its costs
        std::array<int, 2> status;
        bool band3Built;
    };
    // Band index 0 is band 2 and index 1 is band 3. When band 2 fails, band 3 is never searched,
    // so both statuses are -1. Band 3's costs, emptied in the first case, stay empty in the
    // second.
    for (const Case& c : {Case{"band 3 fails", 1, {0, -1}, false},
                          Case{"band 2 fails", 0, {-1, -1}, false}})
    {
        SCOPED_TRACE(c.name);
        // Replaces the costs of the band's first surface with an empty volume, so that band's
        // search fails in both modes.
        e.bandCosts[e.finalSurfaceIndices[c.band][0]]->Create(OCTLib::I3DPoint(), {1.0f, 1.0f, 1.0f});
        for (bool atOnce : {false, true})
        {
            const Searched s = SearchBands(f, atOnce);
            EXPECT_EQ(s.status, c.status) << atOnce;
            EXPECT_EQ(s.band3Built, c.band3Built) << atOnce;
        }
    }
}

TEST(GraphSegBandsAtOnce, Band2SearchedWhileBand3IsCutGivesTheStepsSurfacesAndTicks)
{
    // Band 2's search starts with its costs only when the bands go at once.
    struct Run
    {
        std::map<int, std::vector<int>> sent;
        int ticks = 0;
        bool callerThreadOnly = true;
    };
    // Each mode gets a fresh fixture, so no graph, cost or option carries over from the other run.
    auto runFinal = [](bool atOnce) {
        DriverFixture f;
        f.driver.Engine().searchOptions.bandsAtOnce = atOnce;
        const std::thread::id caller = std::this_thread::get_id();
        Run r;
        f.driver.SigGraphSolving.connect([&] { r.callerThreadOnly &= std::this_thread::get_id() == caller; });
        f.driver.SigKeepAlive.connect([&] { r.callerThreadOnly &= std::this_thread::get_id() == caller; });
        EXPECT_TRUE(f.Run(true));
        // Ticks are counted from the end of the pre step, so r.ticks holds the final step's ticks
        // only.
        const int ticks = f.ticks;
        EXPECT_TRUE(f.Run(false));
        r.ticks = f.ticks - ticks;
        r.sent = f.meshes.depths;
        return r;
    };
    const Run plain = runFinal(false);
    const Run early = runFinal(true);
    ASSERT_FALSE(plain.sent.empty());
    EXPECT_EQ(early.sent, plain.sent);
    EXPECT_GT(early.ticks, 0);
    EXPECT_EQ(early.ticks, plain.ticks);
    EXPECT_TRUE(early.callerThreadOnly);
}
