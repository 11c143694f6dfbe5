// Re-segmentation after edits and their undo on small searched graphs: the
// surface follows the points, the incremental result equals a fresh search,
// undo restores the costs byte for byte and the automatic surfaces.

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <vector>

#if defined(__GLIBC__) && !defined(__SANITIZE_ADDRESS__)
#include <malloc.h>
#define EDIT_TEST_MALLINFO 1
#endif

#include "tests/layerseg/EditFixture.h"

namespace
{

using OCTLib::I3DPoint;
using Points = std::vector<I3DPoint>;

// The state an undo must restore.
struct Snapshot
{
    std::vector<float> preCosts, finalCosts;
    std::vector<I3DPoint> down, band2, band3, orig;

    explicit Snapshot(const LOCTLayerSegVOQ& e)
        : preCosts(StepCosts(e, false)), finalCosts(StepCosts(e, true)),
          down(PointsOf(e.downSurfaces)), band2(PointsOf(e.bandSurfaces[0])),
          band3(PointsOf(e.bandSurfaces[1])), orig(PointsOf(e.origSurfaces))
    {
    }
};

// preMapped: the full-resolution pre surfaces are compared too (not when
// both steps were edited, as the two steps map into the same surfaces).
void ExpectSameState(const Snapshot& a, const Snapshot& b, bool preMapped = true)
{
    EXPECT_TRUE(a.preCosts == b.preCosts);
    EXPECT_TRUE(a.finalCosts == b.finalCosts);
    EXPECT_TRUE(a.down == b.down);
    EXPECT_TRUE(a.band2 == b.band2);
    EXPECT_TRUE(a.band3 == b.band3);
    if (preMapped)
    {
        EXPECT_TRUE(a.orig == b.orig);
        return;
    }
    ASSERT_EQ(a.orig.size(), b.orig.size());
    const size_t columns = a.orig.size() / LOCTLayerSegVOQ::surfaceCount;
    for (int g : {1, 2, 3, 4, 5, 7, 9, 10, 12})
        for (size_t c = 0; c < columns; ++c)
            ASSERT_EQ(a.orig[g * columns + c], b.orig[g * columns + c]) << g << " " << c;
}

// Only the pre step searched: the full-resolution surfaces are the pre ones.
EditFixtureParams PreOnly()
{
    EditFixtureParams params;
    params.searchFinal = false;
    return params;
}

int PreEdit(LOCTLayerSegVOQ& e, int surface, int strength, const Points& points)
{
    if (e.PreChangeDownCosts(surface, strength, points) != 0)
        return -1;
    const int status = e.PreResegmentSurfacesInDownOCT(false);
    e.PreRetransformSurfacesInDownOCTToOrigOCT();
    return status;
}

int FinalEdit(LOCTLayerSegVOQ& e, int surface, int strength, const Points& points)
{
    if (e.FinalChangeBandCosts(surface, strength, points) != 0)
        return -1;
    const int status = e.FinalResegmentSurfacesInBandOCT(false);
    e.FinalRetransformSurfacesInBandOCTToOrigOCT(false);
    return status;
}

// Every pre surface of the full-resolution set is the deepest row of its
// down-sampled row's block.
void ExpectPreMappedBack(const LOCTLayerSegVOQ& e)
{
    for (int g : e.preSurfaceIndices)
        for (int z = 0; z < e.origSize.z; ++z)
            for (int x = 0; x < e.origSize.x; ++x)
                ASSERT_EQ(Depth(e.origSurfaces, g, x, z), 4 * (Depth(e.downSurfaces, g, x, z) + 1) - 1);
}

TEST(EditResegment, PreSurfaceFollowsThePointsAsAFreshSearchDoes)
{
    LOCTLayerSegVOQ e;
    ASSERT_TRUE(SearchedEngine(e));
    const Snapshot automatic(e);
    for (int x = 4; x < 10; ++x)
        ASSERT_GE(Depth(e.downSurfaces, 6, x, 1), 7);

    // Full-resolution depth 20 is row 5 of the down-sampled volume.
    ASSERT_EQ(PreEdit(e, 6, 2, {{4, 20, 1}, {10, 20, 1}}), 0);
    for (int x = 4; x < 10; ++x)
    {
        EXPECT_EQ(Depth(e.downSurfaces, 6, x, 1), 5) << x;
        EXPECT_EQ(Depth(e.origSurfaces, 6, x, 1), 23) << x;
    }
    EXPECT_TRUE(PointsOf(e.downSurfaces) == FreshSearch(e, LSEGMENTATION_PRE));
    ExpectPreMappedBack(e);
    // The final step's graphs and surfaces are not touched.
    EXPECT_TRUE(PointsOf(e.bandSurfaces[0]) == automatic.band2);
    EXPECT_TRUE(StepCosts(e, true) == automatic.finalCosts);

    // A second edit of another surface, then of the first again.
    ASSERT_EQ(PreEdit(e, 11, 1, {{0, 52, 0}, {15, 44, 3}}), 0);
    ASSERT_EQ(PreEdit(e, 6, 0, {{6, 24, 2}}), 0);
    EXPECT_TRUE(PointsOf(e.downSurfaces) == FreshSearch(e, LSEGMENTATION_PRE));
    ExpectPreMappedBack(e);
}

TEST(EditResegment, FinalEditResolvesOnlyItsBand)
{
    LOCTLayerSegVOQ e;
    ASSERT_TRUE(SearchedEngine(e));
    const Snapshot automatic(e);
    // Surface 3 lies on band rows 12 and 13 on B-scan 2, between surfaces 2
    // and 4; the points lie on band row 10, at full-resolution rows
    // 10 + REF - R + top of their own columns.
    const int z = 2, R = 3 * 64 / 5;
    auto fullRow = [&](int x) { return 10 + Depth(e.origSurfaces, 12, x, z) - R + e.bandTops[0]; };
    Points points;
    for (int x = 5; x <= 12; ++x)
        points.push_back({x, fullRow(x), z});
    ASSERT_EQ(FinalEdit(e, 3, 2, points), 0);
    for (int x = 6; x <= 10; ++x)
    {
        // Drawn from rows 12 and 13 to the points, not forced onto them.
        const int d = Depth(e.bandSurfaces[0], 3, x, z);
        EXPECT_NEAR(d, 10, 1) << x;
        EXPECT_EQ(Depth(e.origSurfaces, 3, x, z), fullRow(x) + d - 10) << x;
    }
    EXPECT_TRUE(PointsOf(e.bandSurfaces[0]) == FreshSearch(e, LSEGMENTATION_BAND2));
    EXPECT_TRUE(PointsOf(e.bandSurfaces[1]) == automatic.band3);
    for (int g = 6; g < 12; ++g)
        for (int zz = 0; zz < e.origSize.z; ++zz)
            for (int xx = 0; xx < e.origSize.x; ++xx)
                ASSERT_EQ(Depth(e.origSurfaces, g, xx, zz), automatic.orig[(size_t(g) * 4 + zz) * 16 + xx].y);

    ASSERT_EQ(FinalEdit(e, 9, 1, {{2, 40, 0}, {12, 42, 3}}), 0);
    EXPECT_TRUE(PointsOf(e.bandSurfaces[1]) == FreshSearch(e, LSEGMENTATION_BAND3));

    ASSERT_EQ(e.FinalUndo(false), 0);
    EXPECT_TRUE(PointsOf(e.bandSurfaces[1]) == automatic.band3);
    EXPECT_EQ(e.finalNudgePoints.size(), 1u);
    ASSERT_EQ(e.FinalUndo(true), 0);
    EXPECT_TRUE(e.finalNudgePoints.empty());
    ExpectSameState(Snapshot(e), automatic);
}

TEST(EditResegment, EditWithoutColumnsResolvesToTheSameSurfaces)
{
    LOCTLayerSegVOQ e;
    ASSERT_TRUE(SearchedEngine(e, PreOnly()));
    const Snapshot automatic(e);
    ASSERT_EQ(PreEdit(e, 0, 2, {{3, 10, 1}, {3, 10, 1}}), 0);
    EXPECT_EQ(e.preNudgePoints.size(), 1u);
    EXPECT_TRUE(e.preNudgeColumns.back().empty());
    ExpectSameState(Snapshot(e), automatic);
}

TEST(EditUndo, RestoresCostsAndAutomaticSurfaces)
{
    // Three edits, the first and third on the same columns; undo of all, and
    // three single undos, in one engine each.
    LOCTLayerSegVOQ all, single;
    ASSERT_TRUE(SearchedEngine(all, PreOnly()));
    ASSERT_TRUE(SearchedEngine(single, PreOnly()));
    const Snapshot automatic(all);
    for (LOCTLayerSegVOQ* e : {&all, &single})
    {
        ASSERT_EQ(PreEdit(*e, 6, 2, {{4, 20, 1}, {10, 20, 1}}), 0);
        ASSERT_EQ(PreEdit(*e, 0, 1, {{2, 18, 3}, {9, 16, 3}, {13, 18, 2}}), 0);
        ASSERT_EQ(PreEdit(*e, 6, 2, {{4, 36, 1}, {10, 36, 1}}), 0);
        ASSERT_EQ(e->preNudgePoints.size(), 3u);
    }
    EXPECT_FALSE(StepCosts(all, false) == automatic.preCosts);

    ASSERT_EQ(all.PreUndo(true), 0);
    EXPECT_TRUE(all.preNudgePoints.empty());
    ExpectSameState(Snapshot(all), automatic);

    for (size_t left = 2; left + 1 > 0; --left)
    {
        ASSERT_EQ(single.PreUndo(false), 0);
        EXPECT_EQ(single.preNudgePoints.size(), left);
        EXPECT_EQ(single.preNudgeOldCosts.size(), left);
    }
    ExpectSameState(Snapshot(single), Snapshot(all));
    // One more undo is harmless.
    EXPECT_EQ(single.PreUndo(false), 0);
    ExpectSameState(Snapshot(single), automatic);
}

TEST(EditUndo, ThinnedGridGoesBackExactly)
{
    EditFixtureParams params;
    params.graphFactorX = 2;
    params.graphFactorZ = 2;
    LOCTLayerSegVOQ e;
    ASSERT_TRUE(SearchedEngine(e, params));
    const Snapshot automatic(e);
    ASSERT_EQ(PreEdit(e, 6, 2, {{3, 20, 1}, {11, 20, 1}}), 0);
    ASSERT_EQ(FinalEdit(e, 8, 2, {{1, 44, 1}, {9, 40, 2}}), 0);
    ASSERT_EQ(FinalEdit(e, 2, 1, {{5, 20, 0}}), 0);
    EXPECT_FALSE(PointsOf(e.downSurfaces) == automatic.down);
    ASSERT_EQ(e.PreUndo(false), 0);
    ASSERT_EQ(e.FinalUndo(false), 0);
    ASSERT_EQ(e.FinalUndo(false), 0);
    ExpectSameState(Snapshot(e), automatic, false);
}

#ifdef EDIT_TEST_MALLINFO
size_t HeapInUse() { return mallinfo2().uordblks; }
#endif

TEST(EditUndo, FiveHundredEditAndUndoPairs)
{
    LOCTLayerSegVOQ e;
    ASSERT_TRUE(SearchedEngine(e));
    const Snapshot automatic(e);
    uint32_t seed = 12345;
    auto next = [&seed](int n) {
        seed = seed * 1664525u + 1013904223u;
        return int((seed >> 8) % uint32_t(n));
    };
    const int preSurfaces[4] = {0, 6, 8, 11};
    const int pairs = std::getenv("EDIT_PAIRS") ? std::atoi(std::getenv("EDIT_PAIRS")) : 500;
    auto run = [&](int count) {
        for (int i = 0; i < count; ++i)
        {
            Points points;
            const int z = next(4), n = 1 + next(5);
            for (int k = 0; k < n; ++k)
                points.push_back({next(16), next(64), z});
            const int strength = next(3);
            if (i % 2 == 0)
            {
                ASSERT_EQ(PreEdit(e, preSurfaces[next(4)], strength, points), 0) << i;
                ASSERT_EQ(e.PreUndo(false), 0) << i;
            }
            else
            {
                ASSERT_EQ(FinalEdit(e, next(12), strength, points), 0) << i;
                ASSERT_EQ(e.FinalUndo(false), 0) << i;
            }
        }
    };
    // A first round grows the solver's work arrays to their size.
    run(100);
#ifdef EDIT_TEST_MALLINFO
    const size_t heap = HeapInUse();
#endif
    run(pairs);
    ExpectSameState(Snapshot(e), automatic, false);
#ifdef EDIT_TEST_MALLINFO
    // The solver's work arrays keep their largest size; a leak of one
    // edit's cost arrays per pair would be hundreds of kilobytes.
    EXPECT_LE(HeapInUse(), heap + 65536) << HeapInUse() - heap;
#endif
}

} // namespace

namespace
{

TEST(EditUndo, RefusedOrUnsolvedEditsNeverReachTheGraphTwice)
{
    // After a refused edit the re-segmentation that follows it must not apply
    // the edit before it again; an edit undone before any re-segmentation
    // only gives back its costs.
    LOCTLayerSegVOQ e, reference;
    ASSERT_TRUE(SearchedEngine(e, PreOnly()));
    ASSERT_TRUE(SearchedEngine(reference, PreOnly()));
    const Snapshot automatic(e);
    for (LOCTLayerSegVOQ* engine : {&e, &reference})
        ASSERT_EQ(PreEdit(*engine, 6, 2, {{4, 20, 1}, {10, 20, 1}}), 0);
    testing::internal::CaptureStderr();
    EXPECT_EQ(e.PreChangeDownCosts(3, 2, {{4, 20, 1}}), -1);
    testing::internal::GetCapturedStderr();
    ASSERT_EQ(e.PreResegmentSurfacesInDownOCT(false), 0);
    e.PreRetransformSurfacesInDownOCTToOrigOCT();
    ExpectSameState(Snapshot(e), Snapshot(reference));

    ASSERT_EQ(e.PreChangeDownCosts(0, 2, {{2, 18, 3}, {9, 16, 3}}), 0);
    ASSERT_EQ(e.PreUndo(false), 0);
    ExpectSameState(Snapshot(e), Snapshot(reference));
    EXPECT_TRUE(PointsOf(e.downSurfaces) == FreshSearch(e, LSEGMENTATION_PRE));

    ASSERT_EQ(e.PreChangeDownCosts(0, 2, {{2, 18, 3}, {9, 16, 3}}), 0);
    ASSERT_EQ(e.PreUndo(true), 0);
    ExpectSameState(Snapshot(e), automatic);

    // The same in the final step.
    LOCTLayerSegVOQ f;
    ASSERT_TRUE(SearchedEngine(f));
    const Snapshot finalAutomatic(f);
    ASSERT_EQ(FinalEdit(f, 3, 2, {{5, 21, 2}, {12, 22, 2}}), 0);
    testing::internal::CaptureStderr();
    EXPECT_EQ(f.FinalChangeBandCosts(12, 2, {{5, 21, 2}}), -1);
    testing::internal::GetCapturedStderr();
    ASSERT_EQ(f.FinalResegmentSurfacesInBandOCT(false), 0);
    EXPECT_TRUE(PointsOf(f.bandSurfaces[0]) == FreshSearch(f, LSEGMENTATION_BAND2));
    ASSERT_EQ(f.FinalChangeBandCosts(9, 1, {{2, 40, 0}}), 0);
    ASSERT_EQ(f.FinalUndo(true), 0);
    ExpectSameState(Snapshot(f), finalAutomatic);
}

TEST(EditResegment, EveryEditRecordedSinceTheLastResolveReachesItsGraph)
{
    // Two cost changes before one re-segmentation: the graphs take both
    // (each band its own), and single undos then go back to the automatic
    // surfaces.
    LOCTLayerSegVOQ e;
    ASSERT_TRUE(SearchedEngine(e, PreOnly()));
    const Snapshot automatic(e);
    ASSERT_EQ(e.PreChangeDownCosts(6, 2, {{4, 20, 1}, {10, 20, 1}}), 0);
    ASSERT_EQ(e.PreChangeDownCosts(11, 1, {{0, 52, 0}, {15, 44, 3}}), 0);
    ASSERT_EQ(e.PreResegmentSurfacesInDownOCT(false), 0);
    EXPECT_TRUE(PointsOf(e.downSurfaces) == FreshSearch(e, LSEGMENTATION_PRE));
    ASSERT_EQ(e.PreUndo(false), 0);
    ASSERT_EQ(e.PreUndo(false), 0);
    ExpectSameState(Snapshot(e), automatic);

    LOCTLayerSegVOQ f;
    ASSERT_TRUE(SearchedEngine(f));
    const Snapshot finalAutomatic(f);
    ASSERT_EQ(f.FinalChangeBandCosts(3, 2, {{5, 21, 2}, {12, 22, 2}}), 0);
    ASSERT_EQ(f.FinalChangeBandCosts(9, 1, {{2, 40, 0}}), 0);
    ASSERT_EQ(f.FinalResegmentSurfacesInBandOCT(false), 0);
    EXPECT_TRUE(PointsOf(f.bandSurfaces[0]) == FreshSearch(f, LSEGMENTATION_BAND2));
    EXPECT_TRUE(PointsOf(f.bandSurfaces[1]) == FreshSearch(f, LSEGMENTATION_BAND3));
    EXPECT_FALSE(PointsOf(f.bandSurfaces[0]) == finalAutomatic.band2);
    ASSERT_EQ(f.FinalUndo(false), 0);
    ASSERT_EQ(f.FinalUndo(false), 0);
    EXPECT_TRUE(PointsOf(f.bandSurfaces[0]) == finalAutomatic.band2);
    EXPECT_TRUE(PointsOf(f.bandSurfaces[1]) == finalAutomatic.band3);
    EXPECT_TRUE(StepCosts(f, true) == finalAutomatic.finalCosts);
}

} // namespace

// The graph search sends the edits of a surface to a fixed place of its
// graph (pre: 0, 6, 8, 11; a band: from its first surface on). A graph whose
// list puts the surface elsewhere would re-solve another surface with the
// edited costs, so the edit is refused and nothing changes.
TEST(EditPlace, SurfaceListedOutOfItsGraphPlaceIsNotEdited)
{
    struct Case
    {
        const char* name;
        LSEGMENTATION segmentation;
        std::vector<int> list;
        int surface;
        Points points;
    };
    const std::vector<Case> cases = {
        {"pre without BMEIS", LSEGMENTATION_PRE, {0, 8, 11}, 8, {{4, 44, 1}, {10, 44, 1}}},
        {"band 2 without surface 1", LSEGMENTATION_BAND2, {0, 2, 3}, 2, {{4, 30, 1}, {10, 30, 1}}},
        {"band 3 without surface 7", LSEGMENTATION_BAND3, {6, 8, 9}, 8, {{4, 40, 1}, {10, 40, 1}}},
    };
    for (const Case& row : cases)
    {
        SCOPED_TRACE(row.name);
        LOCTLayerSegVOQ e;
        ASSERT_TRUE(SearchedEngine(e));
        const bool pre = row.segmentation == LSEGMENTATION_PRE;
        const int b = row.segmentation - LSEGMENTATION_BAND2;
        LQUORBISGraph* graph = pre ? e.preGraph : e.finalGraphs[b];
        (pre ? e.preSurfaceIndices : e.finalSurfaceIndices[b]) = row.list;
        const size_t n = row.list.size();
        const std::vector<int> smooth(n, 2), minSeps(n, 1), maxSeps(n, -1);
        graph->SetSurfCosts(row.list, pre ? e.downCosts : e.bandCosts);
        graph->SetConstraints(smooth, smooth, minSeps, maxSeps);
        graph->SetLocalConstraints(nullptr, smooth, smooth, minSeps, maxSeps);
        graph->SetGraphDownFactors(1, 1);
        testing::internal::CaptureStdout();
        ASSERT_EQ(graph->Search(pre ? e.downSurfaces->points : e.bandSurfaces[b]->points), 0);
        const Snapshot searched(e);

        testing::internal::CaptureStderr();
        EXPECT_EQ(pre ? PreEdit(e, row.surface, 2, row.points)
                      : FinalEdit(e, row.surface, 2, row.points),
                  -1);
        const std::string err = testing::internal::GetCapturedStderr();
        testing::internal::GetCapturedStdout();
        EXPECT_NE(err.find("is not listed where its graph takes edits"), std::string::npos) << err;
        EXPECT_TRUE((pre ? e.preNudgePoints : e.finalNudgePoints).empty());
        if (pre)
            e.PreResegmentSurfacesInDownOCT(true);
        else
            e.FinalResegmentSurfacesInBandOCT(true);
        ExpectSameState(Snapshot(e), searched);
    }
}
