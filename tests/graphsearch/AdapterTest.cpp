/*
 * Runs whole searches on cost volumes built so that each surface has a known best depth, and
 * compares the depths written back with those depths. The cases cover the full grid, thinned grids
 * filled between grid columns and copied past the last one, grid origins along z, the smoothness
 * scaling of SetGraphDownFactors, spoiled inputs that make Search and Research fail without
 * touching any depth, and smoothness at the int limit. Every test configures the graph before
 * Search, and Research only succeeds on a graph that a successful Search built and Delete has not
 * freed.
 */
#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "tests/graphsearch/AdapterFixture.h"

using namespace adapter_test;

TEST(GraphAdapter, RampCostsGiveTheirDepthsBackOnTheFullGrid)
{
    Inputs in({7, 30, 5});
    // The bottom surface lies 6 or 7 rows below the top one, for example 8 and 14 at x = 0, z = 0,
    // so it stays inside the separation bounds 3 to 12 of the constraints below.
    const Depth top = [](int x, int z) { return 8 + x / 2 + z; };
    const Depth bottom = [&](int x, int z) { return top(x, z) + 6 + x % 2; };
    in.surf[0] = in.make(ramp(top));
    in.surf[2] = in.make(ramp(bottom));
    Constraints c = uniform(2, 2, 3, 12);
    LQUORBISGraph graph;
    configure(graph, in, LCOSTTYPE_ON_SURFACE, {0, 2}, {}, c);
    // With factors of 1 the graph has one node column per A-scan, so its size equals the volume's
    // size.
    EXPECT_EQ(graph.graphSize, in.size);
    ASSERT_EQ(graph.Search(in.points.data()), 0);
    EXPECT_TRUE(graph.isBuilt);
    for (int z = 0; z < in.size.z; ++z)
        for (int x = 0; x < in.size.x; ++x)
        {
            EXPECT_EQ(in.depth(0, x, z), top(x, z)) << x << "," << z;
            EXPECT_EQ(in.depth(2, x, z), bottom(x, z)) << x << "," << z;
            // Slot 1 is not in the surface list, so its depths keep the fixture's starting value.
            EXPECT_EQ(in.depth(1, x, z), kUntouched); // not a graph surface
        }
    // Only depths are written.
    for (size_t i = 0; i < in.points.size(); ++i)
    {
        // The test expects the x and z fields to keep the pattern they start with, i % 1000 and
        // its negation, so a search that wrote anything but y would be caught here.
        ASSERT_EQ(in.points[i].x, int(i % 1000));
        ASSERT_EQ(in.points[i].z, -int(i % 1000));
    }
}

TEST(GraphAdapter, ThinnedGridsAreFilledBetweenAndCopiedAtTheEdges)
{
    // A plane is reproduced exactly by bilinear filling; edges beyond the last
    // grid column or row copy it.
    const Depth plane = [](int x, int z) { return 6 + x + 2 * z; };
    struct Case
    {
        const char* name;
        OCTLib::I3DPoint size;
        int fx, fz;
        // The last grid position is the largest multiple of the factor inside the size: 10 columns
        // with fx = 4 give grid columns 0, 4 and 8, so lastGridX is 8.
        int lastGridX, lastGridZ;
    };
    const std::vector<Case> cases = {
        {"4 x 2 on 10 x 6", {10, 40, 6}, 4, 2, 8, 4},
        {"one grid row", {10, 40, 3}, 4, 4, 8, 0},
        {"one grid column", {3, 40, 6}, 4, 2, 0, 4},
        {"a single grid column and row", {3, 40, 2}, 4, 4, 0, 0},
        {"factors 1", {5, 40, 3}, 1, 1, 4, 2},
    };
    for (const Case& k : cases)
    {
        SCOPED_TRACE(k.name);
        Inputs in(k.size);
        in.surf[4] = in.make(ramp(plane));
        in.surf[5] = in.make(ramp([&](int x, int z) { return plane(x, z) + 5; }));
        // The plane rises 1 row per x and 2 per z; after the factors scale the smoothness, a step
        // of fx columns may jump fx rows and a step of fz B-scans 2 * fz rows, which is exactly
        // what the plane needs.
        Constraints c = uniform(2, 2, 2, -1);
        c.smoothX = c.localSmoothX = {1, 1};
        LQUORBISGraph graph;
        configure(graph, in, LCOSTTYPE_ON_SURFACE, {4, 5}, {}, c, nullptr, k.fx, k.fz);
        // The count of grid columns, for example ceil(10 / 4) * ceil(6 / 2) = 9; the case on 3 x 2
        // with factors 4 gives 1 * 1 = 1 and goes the refused way.
        const int gridColumns = int(std::ceil(float(k.size.x) / k.fx) * std::ceil(float(k.size.z) / k.fz));
        if (gridColumns < 2)
        {
            // One column has no neighbours: the optimizer refuses the graph.
            EXPECT_EQ(graph.Search(in.points.data()), -1);
            EXPECT_EQ(in.depth(4, 0, 0), kUntouched);
            continue;
        }
        ASSERT_EQ(graph.Search(in.points.data()), 0);
        for (int z = 0; z < k.size.z; ++z)
            for (int x = 0; x < k.size.x; ++x)
            {
                // Past the last grid column or row the depth is copied, so on the 10 x 6 volume x
                // = 9 takes the depth of x = 8.
                const int want = plane(std::min(x, k.lastGridX), std::min(z, k.lastGridZ));
                EXPECT_EQ(in.depth(4, x, z), want) << x << "," << z;
                EXPECT_EQ(in.depth(5, x, z), want + 5) << x << "," << z;
            }
    }
}

TEST(GraphAdapter, AGridOriginSearchesItsBScanAndBothEnds)
{
    // A dent on B-scan 3 alone: the grid of origin 1 (B-scans 0, 1, 3, 5, 6)
    // finds it, that of origin 0 (0, 2, 4, 6) fills it in from B-scans 2 and 4.
    // A plane is filled exactly between grid B-scans of either spacing.
    const OCTLib::I3DPoint size{10, 60, 7};
    const Depth plane = [](int x, int z) { return 6 + x + 2 * z; };
    const Depth dented = [](int x, int z) { return 20 + x + 2 * z + (z == 3 ? 8 : 0); };
    struct Case
    {
        int oz;
        int dentAtX4;
    };
    // With origin 0, x = 4 on B-scan 3 is filled from B-scans 2 and 4, at depths 28 and 32, giving
    // 30; with origin 1, B-scan 3 is on the grid and keeps its dent of 8, giving 38.
    for (const Case& k : std::vector<Case>{{0, 20 + 4 + 6}, {1, 20 + 4 + 6 + 8}})
    {
        SCOPED_TRACE("origin " + std::to_string(k.oz));
        Inputs in(size);
        in.surf[0] = in.make(ramp(plane));
        in.surf[1] = in.make(ramp(dented));
        LQUORBISGraph graph;
        // A smoothness of 12 lets the dent's jump of 8 through, and a lower separation of 0 lets
        // the two surfaces pass each other freely.
        configure(graph, in, LCOSTTYPE_ON_SURFACE, {0, 1}, {}, uniform(2, 12, 0, -1), nullptr, 4, 2,
                  k.oz);
        ASSERT_EQ(graph.Search(in.points.data()), 0);
        EXPECT_EQ(in.depth(1, 4, 3), k.dentAtX4);
        for (int z = 0; z < size.z; ++z)
            for (int x = 0; x < size.x; ++x)
                EXPECT_EQ(in.depth(0, x, z), plane(std::min(x, 8), z)) << x << "," << z;
    }
    // An origin outside the first step is refused.
    Inputs in(size);
    in.surf[0] = in.make(ramp(plane));
    LQUORBISGraph graph;
    // With fz = 2 the only valid origins are 0 and 1; origin 2 fails the search before any depth
    // is written.
    configure(graph, in, LCOSTTYPE_ON_SURFACE, {0}, {}, uniform(1, 2, 0, -1), nullptr, 4, 2, 2);
    EXPECT_EQ(graph.Search(in.points.data()), -1);
    EXPECT_EQ(in.depth(0, 0, 0), kUntouched);
}

// SetConstraints takes smoothness X, smoothness Z, minimum and maximum separations, and the local
// ones follow in the same order after the mask; the factors multiply only the smoothness, X by 4
// and Z by 2, so {1, 2} becomes {4, 8} and {3, 4} becomes {6, 8}, while the separations keep their
// values.
TEST(GraphAdapter, SetGraphDownFactorsScalesSmoothnessOnly)
{
    LQUORBISGraph graph;
    graph.SetSurfCosts({0, 1}, nullptr);
    graph.SetConstraints({1, 2}, {3, 4}, {5, 6}, {7, 8});
    graph.SetLocalConstraints(nullptr, {1, 1}, {2, 2}, {3, 3}, {4, 4});
    graph.SetGraphDownFactors(4, 2);
    EXPECT_EQ(graph.smoothnessX, (std::vector<int>{4, 8}));
    EXPECT_EQ(graph.smoothnessZ, (std::vector<int>{6, 8}));
    EXPECT_EQ(graph.localSmoothnessX, (std::vector<int>{4, 4}));
    EXPECT_EQ(graph.localSmoothnessZ, (std::vector<int>{4, 4}));
    EXPECT_EQ(graph.minSeparations, (std::vector<int>{5, 6}));
    EXPECT_EQ(graph.localMaxSeparations, (std::vector<int>{4, 4}));
    EXPECT_EQ(graph.surfaceNum, 2);
    EXPECT_EQ(graph.downFactorX, 4);
}

TEST(GraphAdapter, FailedOrMissingSearchesChangeNothing)
{
    const NoisyGraph noisy(LCOSTTYPE_ON_SURFACE);
    Inputs in(kNoisySize);
    noisy.fill(in, {0, 1});
    Inputs scratch(kNoisySize);
    noisy.fill(scratch, {0, 1});
    const Edit edit = nudge(scratch, scratch.surf[1], LSEGMENTATION_BAND2, 1, {4 + 9 * 2}, 11, 12.0f);
    const std::vector<int> untouched = depths(in);

    LQUORBISGraph graph;
    // A graph that was never searched has nothing to re-search.
    EXPECT_EQ(research(graph, in, LSEGMENTATION_BAND2, {edit}, false), -1); // never searched

    struct Case
    {
        const char* name;
        std::function<void(LQUORBISGraph&)> spoil;
    };
    const std::vector<Case> cases = {
        {"crossed separation bounds", [](LQUORBISGraph& g) { g.SetConstraints({2, 2}, {2, 2}, {-1, 9}, {-1, 4}); }},
        {"a constraint list too short", [](LQUORBISGraph& g) { g.localMinSeparations = {3}; }},
        {"a cost volume of another size", [&](LQUORBISGraph& g) {
             // Static, so that the volume and the pointer array still exist when Search reads them
             // after the lambda has returned.
             static LCost other;
             other.Create({9, 25, 5}, {1.0f, 1.0f, 1.0f});
             static LCost* costs[2];
             costs[0] = in.surf[0];
             costs[1] = &other;
             g.surfaceCosts = costs;
         }},
        {"no surface", [](LQUORBISGraph& g) { g.SetSurfCosts({}, nullptr); }},
        {"in-region costs without regions", [&](LQUORBISGraph& g) {
             g.SetSurfRegionCosts(LCOSTTYPE_ON_SURFACE_IN_REGION, {0, 1}, in.surf, {0, 1}, in.region);
         }},
        {"a zero factor", [](LQUORBISGraph& g) { g.downFactorZ = 0; }},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        LQUORBISGraph failing;
        ASSERT_EQ(noisy.search(failing, in, {0, 1}), 0);
        const std::vector<int> searched = depths(in);
        configure(failing, in, LCOSTTYPE_ON_SURFACE, {0, 1}, {}, uniform(2, 2, 3, 14));
        // Each spoil comes after a successful search and a fresh configure, so a failing Search
        // must leave the depths of that earlier search in place and the graph unbuilt.
        c.spoil(failing);
        EXPECT_EQ(failing.Search(in.points.data()), -1);
        EXPECT_FALSE(failing.isBuilt);
        EXPECT_EQ(depths(in), searched);
        EXPECT_EQ(research(failing, in, LSEGMENTATION_BAND2, {edit}, false), -1);
        EXPECT_EQ(depths(in), searched);
    }

    // Delete frees the graph but keeps the inputs.
    ASSERT_EQ(noisy.search(graph, in, {0, 1}), 0);
    // Delete drops the built graph and its optimizer; the inputs stay, so a later Search can
    // rebuild without configuring again.
    graph.Delete();
    EXPECT_FALSE(graph.isBuilt);
    EXPECT_EQ(graph.optimizer, nullptr);
    const std::vector<int> searched = depths(in);
    EXPECT_EQ(research(graph, in, LSEGMENTATION_BAND2, {edit}, false), -1);
    EXPECT_EQ(depths(in), searched);
    EXPECT_EQ(graph.Search(in.points.data()), 0);
    EXPECT_EQ(research(graph, in, LSEGMENTATION_BAND2, {edit}, false), 0);
    (void)untouched;
}

TEST(GraphAdapter, SmoothnessAsLargeAsAnIntLeavesEveryColumnToItsOwnCosts)
{
    // A zigzag that no bounded smoothness of 1 to 3 rows would allow; with
    // the global and the local smoothness as large as an int (scaled by the
    // factors, and blended under a mask that covers half the columns) every
    // column takes the depth of its own cost minimum.
    const Depth zigzag = [](int x, int z) { return 5 + ((x + z) % 2) * 20; };
    const OCTLib::I3DPoint size{6, 40, 4};
    for (int factor : {1, 2})
    {
        SCOPED_TRACE(factor);
        Inputs in(size);
        in.surf[4] = in.make(ramp(zigzag));
        in.surf[5] = in.make(ramp([&](int x, int z) { return zigzag(x, z) + 5; }));
        Constraints c = uniform(2, INT_MAX, 2, -1);
        c.localSmoothX = c.localSmoothZ = {INT_MAX, INT_MAX};
        // Global smoothness Z is INT_MAX / 2 and the local one is INT_MAX; the blend under the 255
        // mask entries must mix the two without leaving the int range.
        c.smoothZ = {INT_MAX / 2, INT_MAX / 2};
        // Every even entry is 255, so local and global constraints alternate along the columns.
        std::vector<unsigned char> mask(size_t(size.x) * size.y * size.z, 0);
        for (size_t i = 0; i < mask.size(); i += 2)
            mask[i] = 255;
        LQUORBISGraph graph;
        configure(graph, in, LCOSTTYPE_ON_SURFACE, {4, 5}, {}, c, mask.data(), factor, 1);
        testing::internal::CaptureStderr();
        testing::internal::CaptureStdout();
        const int status = graph.Search(in.points.data());
        testing::internal::GetCapturedStdout();
        // A blend that left the int range would turn into a negative smoothness.
        EXPECT_EQ(testing::internal::GetCapturedStderr().find("Negative smoothness"), std::string::npos);
        ASSERT_EQ(status, 0);
        for (int z = 0; z < size.z; ++z)
            for (int x = 0; x < size.x; x += factor)
            {
                EXPECT_EQ(in.depth(4, x, z), zigzag(x, z)) << x << "," << z;
                EXPECT_EQ(in.depth(5, x, z), zigzag(x, z) + 5) << x << "," << z;
            }
    }
}
