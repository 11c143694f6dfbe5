#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "tests/graphsearch/AdapterFixture.h"

using namespace adapter_test;

TEST(GraphAdapter, MaskBlendsGlobalAndLocalConstraints)
{
    // Two columns; column 0 is held firmly at depth 3 and column 1 pulled to
    // 25, so the jump between them is exactly the smoothness of the pair.
    // Surface 1 is pulled up against surface 0, so its distance below is
    // exactly the lower separation bound.
    struct Case
    {
        int mask;
        int globalSmooth, localSmooth, smoothWant;
        int globalLo, localLo, loWant;
    };
    const std::vector<Case> cases = {
        {0, 10, 2, 10, 2, 8, 2},
        {128, 10, 2, 6, 2, 8, 5},
        {255, 10, 2, 2, 2, 8, 8},
        {128, 3, 9, 6, 8, 2, 5},
        {255, 4, 4, 4, 3, 3, 3},
    };
    for (const Case& k : cases)
    {
        SCOPED_TRACE("mask " + std::to_string(k.mask) + ", smoothness " +
                     std::to_string(k.globalSmooth) + "/" + std::to_string(k.localSmooth));
        Inputs in({2, 40, 1});
        in.surf[0] = in.make([](int x, int y, int) {
            return x == 0 ? 2.0f * std::fabs(float(y - 3)) : std::fabs(float(y - 25));
        });
        in.surf[1] = in.make([](int x, int y, int) {
            return x == 0 ? std::fabs(float(y - 4)) : 0.5f * std::fabs(float(y - 26));
        });
        Constraints c = uniform(2, k.globalSmooth, k.globalLo, -1);
        c.localSmoothX = {k.localSmooth, k.localSmooth};
        c.localLo = {k.localLo, k.localLo};
        c.localUp = {30, 30}; // blends with -1 globally; stays above every lower bound
        if (k.mask == 0)
            c.localUp = {-1, -1};
        const unsigned char mask[2] = {(unsigned char)k.mask, (unsigned char)k.mask};
        LQUORBISGraph graph;
        configure(graph, in, LCOSTTYPE_ON_SURFACE, {0, 1}, {}, c, mask);
        ASSERT_EQ(graph.Search(in.points.data()), 0);
        EXPECT_EQ(in.depth(0, 0, 0), 3);
        EXPECT_EQ(in.depth(0, 1, 0) - in.depth(0, 0, 0), k.smoothWant);
        EXPECT_EQ(in.depth(1, 0, 0) - in.depth(0, 0, 0), k.loWant);
        // A mask of 0 leaves every column on the global separations.
        EXPECT_EQ(graph.optimizer->hasLocalSeparations, k.mask != 0);
    }
}

TEST(GraphAdapter, ResearchAfterEditsEqualsAFreshSearch)
{
    // Columns of local constraints (255) and blended ones (128) number the
    // nodes column by column instead of surface by surface.
    std::vector<unsigned char> mask(size_t(kNoisySize.x) * kNoisySize.z, 0);
    for (size_t i = 0; i < mask.size(); ++i)
        mask[i] = i % 3 == 0 ? 255 : (i % 3 == 1 ? 128 : 0);
    struct Case
    {
        LCOSTTYPE type;
        const unsigned char* mask;
    };
    for (const Case& k : {Case{LCOSTTYPE_ON_SURFACE, nullptr}, Case{LCOSTTYPE_ON_SURFACE_IN_REGION, nullptr},
                          Case{LCOSTTYPE_ON_SURFACE, mask.data()}})
    {
        SCOPED_TRACE("cost type " + std::to_string(k.type) + (k.mask ? " with a mask" : ""));
        const NoisyGraph noisy(k.type, 1, 1, k.mask);
        Inputs in(kNoisySize);
        noisy.fill(in, {0, 1});
        LQUORBISGraph graph;
        ASSERT_EQ(noisy.search(graph, in, {0, 1}), 0);
        const std::vector<int> before = depths(in);

        // A nudge pulls surface 1 up in three neighbouring columns.
        const Edit edit = nudge(in, in.surf[1], LSEGMENTATION_BAND2, 1, {3 + 9 * 2, 4 + 9 * 2, 4 + 9 * 3}, 12, 12.0f);
        ASSERT_EQ(research(graph, in, LSEGMENTATION_BAND2, {edit}, false), 0);
        const std::vector<int> edited = depths(in);
        EXPECT_NE(edited, before);

        Inputs fresh(kNoisySize);
        noisy.fill(fresh, {0, 1});
        nudge(fresh, fresh.surf[1], LSEGMENTATION_BAND2, 1, edit.columns, 12, 12.0f);
        LQUORBISGraph freshGraph;
        ASSERT_EQ(noisy.search(freshGraph, fresh, {0, 1}), 0);
        EXPECT_EQ(edited, depths(fresh));

        // Undo: the same edit with the lists swapped brings the first result back.
        ASSERT_EQ(research(graph, in, LSEGMENTATION_BAND2, {edit}, false, true), 0);
        EXPECT_EQ(depths(in), before);
    }
}

TEST(GraphAdapter, ResearchPicksTheEditsOfItsGraph)
{
    // Pre-segmentation graph of global surfaces 0 and 6. The history holds an
    // edit of surface 6, one of surface 5 (no graph surface) and one of
    // another graph; with all, only the first applies; without, only the newest.
    const NoisyGraph noisy(LCOSTTYPE_ON_SURFACE);
    Inputs in(kNoisySize);
    noisy.fill(in, {0, 6});
    LQUORBISGraph graph;
    ASSERT_EQ(noisy.search(graph, in, {0, 6}), 0);

    Inputs scratch(kNoisySize);
    noisy.fill(scratch, {0, 6});
    const Edit onSix = nudge(scratch, scratch.surf[6], LSEGMENTATION_PRE, 6, {2 + 9 * 1, 3 + 9 * 1}, 10, 12.0f);
    const Edit onFive = nudge(scratch, scratch.surf[6], LSEGMENTATION_PRE, 5, {6 + 9 * 3}, 10, 12.0f);
    const Edit otherGraph = nudge(scratch, scratch.surf[6], LSEGMENTATION_BAND3, 6, {7 + 9 * 4}, 10, 12.0f);
    const Edit onZero = nudge(scratch, scratch.surf[0], LSEGMENTATION_PRE, 0, {5 + 9 * 4}, 12, 12.0f);

    ASSERT_EQ(research(graph, in, LSEGMENTATION_PRE, {onSix, onFive, otherGraph}, true), 0);
    Inputs want(kNoisySize);
    noisy.fill(want, {0, 6});
    nudge(want, want.surf[6], LSEGMENTATION_PRE, 6, onSix.columns, 10, 12.0f);
    LQUORBISGraph wantGraph;
    ASSERT_EQ(noisy.search(wantGraph, want, {0, 6}), 0);
    EXPECT_EQ(depths(in), depths(want));

    // Newest only, whatever the older entries.
    ASSERT_EQ(research(graph, in, LSEGMENTATION_PRE, {otherGraph, onFive, onZero}, false), 0);
    nudge(want, want.surf[0], LSEGMENTATION_PRE, 0, onZero.columns, 12, 12.0f);
    LQUORBISGraph wantGraph2;
    ASSERT_EQ(noisy.search(wantGraph2, want, {0, 6}), 0);
    EXPECT_EQ(depths(in), depths(want));
}

TEST(GraphAdapter, ResearchOnAThinnedGridChangesTheGridColumnOfAListedColumn)
{
    // With fx = 4 the column x = 2 falls into the graph column of x = 0: its
    // cost change acts on that column.
    const NoisyGraph noisy(LCOSTTYPE_ON_SURFACE, 4, 2);
    Inputs in(kNoisySize);
    noisy.fill(in, {0, 1});
    LQUORBISGraph graph;
    ASSERT_EQ(noisy.search(graph, in, {0, 1}), 0);
    Inputs scratch(kNoisySize);
    noisy.fill(scratch, {0, 1});
    const Edit edit = nudge(scratch, scratch.surf[1], LSEGMENTATION_BAND2, 1, {2 + 9 * 2}, 10, 14.0f);
    ASSERT_EQ(research(graph, in, LSEGMENTATION_BAND2, {edit}, false), 0);

    Inputs want(kNoisySize);
    noisy.fill(want, {0, 1});
    for (int y = 0; y < kNoisySize.y; ++y)
        want.surf[1]->Buffer()[0 + 9 * (y + kNoisySize.y * 2)] += edit.newCosts[0][y] - edit.oldCosts[0][y];
    LQUORBISGraph wantGraph;
    ASSERT_EQ(noisy.search(wantGraph, want, {0, 1}), 0);
    EXPECT_EQ(depths(in), depths(want));
}

TEST(GraphAdapter, RelaysEverySolverTick)
{
    const NoisyGraph noisy(LCOSTTYPE_ON_SURFACE);
    Inputs in(kNoisySize);
    noisy.fill(in, {0, 1});
    LQUORBISGraph graph;
    int adapterTicks = 0;
    graph.SigGraphSolving.connect([&]() { ++adapterTicks; });
    ASSERT_EQ(noisy.search(graph, in, {0, 1}), 0);
    EXPECT_GT(adapterTicks, 0);

    adapterTicks = 0;
    int solverTicks = 0;
    graph.optimizer->solver->SigGraphSolving.connect([&]() { ++solverTicks; });
    const Edit edit = nudge(in, in.surf[1], LSEGMENTATION_BAND2, 1, {4 + 9 * 2}, 18, 20.0f);
    ASSERT_EQ(research(graph, in, LSEGMENTATION_BAND2, {edit}, false), 0);
    EXPECT_GT(solverTicks, 0);
    EXPECT_EQ(adapterTicks, solverTicks);

    // A second search replaces the optimizer and relays again.
    adapterTicks = 0;
    ASSERT_EQ(noisy.search(graph, in, {0, 1}), 0);
    EXPECT_GT(adapterTicks, 0);
}

TEST(GraphAdapter, LevelOverflowFailsTheResearch)
{
    // Edits undone and redone over and over raise the solver's levels until
    // they overflow; that re-search fails and leaves the depths as they were.
    // Tall columns and far moves make each re-solve climb many levels.
    const OCTLib::I3DPoint size = {2, 400, 1};
    const Field base = [](int x, int y, int) { return std::fabs(float(y - 5 - x)) + 0.1f * noise(3, x, y, 0); };
    Inputs in(size);
    in.surf[0] = in.make(base);
    LQUORBISGraph graph;
    configure(graph, in, LCOSTTYPE_ON_SURFACE, {0}, {}, uniform(1, 400, -1, -1));
    ASSERT_EQ(graph.Search(in.points.data()), 0);
    Inputs scratch(size);
    scratch.surf[0] = scratch.make(base);
    const Edit edit = nudge(scratch, scratch.surf[0], LSEGMENTATION_BAND2, 0, {0, 1}, 390, 2000.0f);

    int status = 0;
    int calls = 0;
    std::vector<int> before;
    while (status == 0 && calls < 20000)
    {
        before = depths(in);
        status = research(graph, in, LSEGMENTATION_BAND2, {edit}, false, calls % 2 == 1);
        ++calls;
    }
    ASSERT_EQ(status, -1) << "after " << calls << " re-searches";
    EXPECT_EQ(depths(in), before);
    EXPECT_EQ(research(graph, in, LSEGMENTATION_BAND2, {edit}, false, calls % 2 == 1), -1);
    // A new search builds a fresh graph.
    EXPECT_EQ(graph.Search(in.points.data()), 0);
    EXPECT_EQ(research(graph, in, LSEGMENTATION_BAND2, {edit}, false), 0);
}

TEST(GraphAdapter, EverySeriesOfEditsAndUndosMatchesFreshSearches)
{
    // Random nudges on grid columns, each undone with a chance, on a thinned
    // grid with local constraints: after every step the incremental result
    // equals a fresh search on the costs as they stand.
    std::vector<unsigned char> mask(size_t(kNoisySize.x) * kNoisySize.z);
    for (size_t i = 0; i < mask.size(); ++i)
        mask[i] = (i * 7) % 5 == 0 ? 255 : ((i * 7) % 5 == 1 ? 100 : 0);
    // The grid's B-scans: 0, 2, 4 from origin 0; 0, 1, 3, 4 from origin 1.
    const std::vector<std::vector<int>> gridBScans = {{0, 2, 4}, {0, 1, 3, 4}};
    const std::vector<std::pair<LCOSTTYPE, int>> cases = {{LCOSTTYPE_ON_SURFACE, 0},
                                                          {LCOSTTYPE_ON_SURFACE_IN_REGION, 0},
                                                          {LCOSTTYPE_ON_SURFACE, 1},
                                                          {LCOSTTYPE_ON_SURFACE_IN_REGION, 1}};
    for (const auto& [type, oz] : cases)
    {
        SCOPED_TRACE("cost type " + std::to_string(type) + ", origin " + std::to_string(oz));
        NoisyGraph noisy(type, 2, 2, mask.data());
        noisy.oz = oz;
        const std::vector<int>& zs = gridBScans[size_t(oz)];
        Inputs in(kNoisySize);
        noisy.fill(in, {0, 1});
        LQUORBISGraph graph;
        ASSERT_EQ(noisy.search(graph, in, {0, 1}), 0);
        std::vector<Edit> history;
        uint32_t state = 12345;
        auto next = [&state](int n) {
            state = state * 1103515245u + 12345u;
            return int((state >> 8) % uint32_t(n));
        };
        for (int step = 0; step < 24; ++step)
        {
            SCOPED_TRACE("step " + std::to_string(step));
            if (!history.empty() && next(3) == 0)
            {
                // Undo the newest edit: old costs back into the volume, then the
                // graph goes from the new costs to the old ones.
                const Edit edit = history.back();
                LCost* cost = in.surf[edit.surface];
                for (size_t n = 0; n < edit.columns.size(); ++n)
                {
                    const int x = edit.columns[n] % kNoisySize.x, z = edit.columns[n] / kNoisySize.x;
                    for (int y = 0; y < kNoisySize.y; ++y)
                        cost->Buffer()[x + kNoisySize.x * (y + kNoisySize.y * z)] = edit.oldCosts[n][y];
                }
                ASSERT_EQ(research(graph, in, LSEGMENTATION_BAND2, {edit}, false, true), 0);
                history.pop_back();
            }
            else
            {
                const int surface = next(2);
                std::vector<int> columns;
                for (int c = 0, count = 1 + next(3); c < count; ++c)
                {
                    const int k = 2 * next(5) + kNoisySize.x * zs[size_t(next(int(zs.size())))];
                    if (std::find(columns.begin(), columns.end(), k) == columns.end())
                        columns.push_back(k);
                }
                history.push_back(nudge(in, in.surf[surface], LSEGMENTATION_BAND2, surface, columns,
                                        4 + next(18), 4.0f + float(next(12))));
                ASSERT_EQ(research(graph, in, LSEGMENTATION_BAND2, history, false), 0);
            }
            LQUORBISGraph fresh;
            Inputs freshPoints(kNoisySize);
            for (int s = 0; s < kSurfaceSlots; ++s)
                freshPoints.surf[s] = in.surf[s];
            for (int r = 0; r < kRegionSlots; ++r)
                freshPoints.region[r] = in.region[r];
            ASSERT_EQ(noisy.search(fresh, freshPoints, {0, 1}), 0);
            for (int g = 0; g < 2; ++g)
                for (int z = 0; z < kNoisySize.z; ++z)
                    for (int x = 0; x < kNoisySize.x; ++x)
                        ASSERT_EQ(in.depth(g, x, z), freshPoints.depth(g, x, z)) << g << ": " << x << "," << z;
        }
    }
}

// Costs that are not finite numbers, or so large that the solver's sums
// overflow, fail the search or the re-search (-1) with the depths and the
// graph as they were: an edit that lowered a cost to -inf made the re-solve
// run forever.
TEST(GraphAdapter, CostsBeyondTheSolversRangeFailTheSearch)
{
    const std::vector<int> edited = {3 + 9 * 2, 4 + 9 * 2, 4 + 9 * 3};
    for (const float bad : {std::nanf(""), INFINITY, -INFINITY, 3e38f, -1e31f})
    {
        SCOPED_TRACE(std::to_string(bad));
        const NoisyGraph noisy(LCOSTTYPE_ON_SURFACE_IN_REGION);
        {
            Inputs in(kNoisySize);
            noisy.fill(in, {0, 1});
            in.region[1]->Buffer()[7 + kNoisySize.x * (9 + kNoisySize.y * 3)] = bad;
            LQUORBISGraph graph;
            testing::internal::CaptureStderr();
            EXPECT_EQ(noisy.search(graph, in, {0, 1}), -1);
            EXPECT_NE(testing::internal::GetCapturedStderr().find("LQUORBISGraph::Search(): "),
                      std::string::npos);
            EXPECT_EQ(depths(in), depths(Inputs(kNoisySize)));
        }

        Inputs in(kNoisySize);
        noisy.fill(in, {0, 1});
        LQUORBISGraph graph;
        ASSERT_EQ(noisy.search(graph, in, {0, 1}), 0);
        const std::vector<int> before = depths(in);
        Edit edit = nudge(in, in.surf[1], LSEGMENTATION_BAND2, 1, edited, 12, 12.0f);
        const float kept = edit.newCosts[1][5];
        edit.newCosts[1][5] = bad;
        testing::internal::CaptureStderr();
        EXPECT_EQ(research(graph, in, LSEGMENTATION_BAND2, {edit}, false), -1);
        EXPECT_NE(testing::internal::GetCapturedStderr().find("LQUORBISGraph::Research(): "),
                  std::string::npos);
        EXPECT_EQ(depths(in), before);

        // Nothing of the refused edit reached the graph.
        edit.newCosts[1][5] = kept;
        ASSERT_EQ(research(graph, in, LSEGMENTATION_BAND2, {edit}, false), 0);
        Inputs fresh(kNoisySize);
        noisy.fill(fresh, {0, 1});
        nudge(fresh, fresh.surf[1], LSEGMENTATION_BAND2, 1, edited, 12, 12.0f);
        LQUORBISGraph freshGraph;
        ASSERT_EQ(noisy.search(freshGraph, fresh, {0, 1}), 0);
        EXPECT_EQ(depths(in), depths(fresh));
    }
}
