// The row window of a search and its deferred signals: the depths are those
// of the whole columns, whatever the window and whatever the edits.

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "tests/graphsearch/AdapterFixture.h"

using namespace adapter_test;

namespace
{

// Rows per A-scan; the windows below are measured against it, so a window of fewer searched rows
// shows up as SearchedRowCount() < kRows.
constexpr int kRows = 60;

// Two surfaces with noisy costs: the first wants depth 24 + x % 3, the
// second 32 + (x + z) % 2; far from them the costs are flat noise.
void fill(Inputs& in)
{
    // Capping the distance at 6 makes every row more than 6 away from a surface cost the same
    // before the noise, so only the rows near 24 to 26 and 32 to 33 pull the surfaces.
    in.surf[0] = in.make([](int x, int y, int z) {
        return std::min(6.0f, std::fabs(float(y - 24 - x % 3))) + 2.0f * noise(3, x, y, z);
    });
    in.surf[1] = in.make([](int x, int y, int z) {
        return std::min(6.0f, std::fabs(float(y - 32 - (x + z) % 2))) + 2.0f * noise(4, x, y, z);
    });
}

// A first and count of 0 and 0 search the whole column; the output of Search is captured and
// thrown away.
int search(LQUORBISGraph& graph, Inputs& in, int first, int count)
{
    configure(graph, in, LCOSTTYPE_ON_SURFACE, {0, 1}, {}, uniform(2, 2, 2, 20));
    graph.SetRowWindow(first, count);
    testing::internal::CaptureStdout();
    const int status = graph.Search(in.points.data());
    testing::internal::GetCapturedStdout();
    return status;
}

// The same inputs searched twice: on the whole columns and in a window.
struct Twins
{
    // Both inputs are filled the same way, so any difference between the two results comes from
    // the window alone.
    Twins(int first, int count)
    {
        fill(whole);
        fill(windowed);
        wholeStatus = search(plain, whole, 0, 0);
        windowStatus = search(graph, windowed, first, count);
    }

    // Volumes are 8 A-scans by kRows by 3 B-scans, so a column index k is x = k % 8, z = k / 8.
    Inputs whole{{8, kRows, 3}}, windowed{{8, kRows, 3}};
    LQUORBISGraph plain, graph;
    int wholeStatus = -1, windowStatus = -1;
};

} // namespace

TEST(GraphAdapterRowWindow, WindowedSearchesGiveTheDepthsOfTheWholeColumns)
{
    struct Case
    {
        const char* name;
        int first, count;
        // False where the search fell back to the whole column, which the test reads from
        // SearchedRowCount.
        bool windowKept; // the graph of the search holds the window's rows only
    };
    // A window counts as cutting a surface when rows that surface wants lie outside it: rows 26 to
    // 45 miss depths 24 and 25 of the first surface, and rows 10 to 30 miss depths 32 and 33 of
    // the second; both are expected to be searched on the whole column. A window running past the
    // column still drops rows 0 to 4, so it is kept.
    const std::vector<Case> cases = {
        {"window around the surfaces", 14, 30, true},
        {"window from the top", 0, 44, true},
        {"window to the bottom", 10, kRows - 10, true},
        {"whole column", 0, 0, false},
        {"window longer than the column", 5, 500, true},
        {"window cutting the first surface", 26, 20, false},
        {"window cutting the second surface", 10, 21, false},
        {"window too short for the separations", 30, 2, false},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        Twins t(c.first, c.count);
        ASSERT_EQ(t.wholeStatus, 0);
        ASSERT_EQ(t.windowStatus, 0);
        EXPECT_EQ(depths(t.windowed), depths(t.whole));
        EXPECT_EQ(t.graph.SearchedRowCount() < kRows, c.windowKept);
        if (c.windowKept) {
            // A kept window holds fewer rows, so its solver has fewer nodes than the one of the
            // whole column.
            EXPECT_LT(t.graph.optimizer->solver->get_node_num(),
                      t.plain.optimizer->solver->get_node_num());
        }
    }
}

TEST(GraphAdapterRowWindow, EditsInsideAndOutsideTheWindowResolveAsTheWholeColumns)
{
    struct Case
    {
        const char* name;
        int column, target;
        bool windowKept;
    };
    // Target 28 lies well inside the window; 15 is one row below its first row 14, and 48 would
    // put the second surface at row 50 or lower with a lower separation of 2, which is the
    // window's last row. For both of these the window is expected to be dropped.
    const std::vector<Case> cases = {
        {"edit inside the window", 9, 28, true},
        {"edit reaching above the window", 9, 15, false},
        {"edit drawing a surface onto the window's edge", 9, 48, false},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        // The window covers rows 14 to 50; every case starts with it kept at 37 rows.
        Twins t(14, 37);
        ASSERT_EQ(t.wholeStatus, 0);
        ASSERT_EQ(t.windowStatus, 0);
        ASSERT_EQ(t.graph.SearchedRowCount(), 37);
        Inputs& whole = t.whole;
        Inputs& windowed = t.windowed;
        LQUORBISGraph& plain = t.plain;
        LQUORBISGraph& graph = t.graph;

        // The same edit on both, then its undo.
        const std::vector<int> columns = {c.column, c.column + 1};
        // The same nudge on each volume, with a large weight so that it surely moves the surface,
        // gives each graph its own record of old and new costs.
        const Edit a = nudge(whole, whole.surf[0], LSEGMENTATION_BAND2, 0, columns, c.target, 300.0f);
        const Edit b =
            nudge(windowed, windowed.surf[0], LSEGMENTATION_BAND2, 0, columns, c.target, 300.0f);
        testing::internal::CaptureStdout();
        ASSERT_EQ(research(plain, whole, LSEGMENTATION_BAND2, {a}, true), 0);
        ASSERT_EQ(research(graph, windowed, LSEGMENTATION_BAND2, {b}, true), 0);
        testing::internal::GetCapturedStdout();
        EXPECT_EQ(depths(windowed), depths(whole));
        // The windowed graph either kept its 37 rows or went over to the whole column; its depths
        // must match either way.
        EXPECT_EQ(graph.SearchedRowCount() == 37, c.windowKept);

        // The old costs go back into both volumes before the undo re-search, which takes the
        // edit's lists the other way round.
        for (size_t n = 0; n < columns.size(); ++n)
        {
            // The buffer index is x + 8 * (y + kRows * z), matching the 8-wide volume.
            const int x = columns[n] % 8, z = columns[n] / 8;
            for (int y = 0; y < kRows; ++y)
            {
                whole.surf[0]->Buffer()[x + 8 * (y + kRows * z)] = a.oldCosts[n][y];
                windowed.surf[0]->Buffer()[x + 8 * (y + kRows * z)] = b.oldCosts[n][y];
            }
        }
        testing::internal::CaptureStdout();
        ASSERT_EQ(research(plain, whole, LSEGMENTATION_BAND2, {a}, true, true), 0);
        ASSERT_EQ(research(graph, windowed, LSEGMENTATION_BAND2, {b}, true, true), 0);
        testing::internal::GetCapturedStdout();
        EXPECT_EQ(depths(windowed), depths(whole));
    }
}

// Deferred ticks reach the listeners only when the caller emits them, and then as many as an
// undeferred search sends.
TEST(GraphAdapterRowWindow, DeferredTicksAreEmittedByTheCallerOnly)
{
    Inputs in({8, kRows, 3});
    fill(in);
    LQUORBISGraph direct;
    int directTicks = 0;
    direct.SigGraphSolving.connect([&] { ++directTicks; });
    ASSERT_EQ(search(direct, in, 0, 0), 0);
    ASSERT_GT(directTicks, 0);

    LQUORBISGraph deferred;
    int ticks = 0;
    deferred.SigGraphSolving.connect([&] { ++ticks; });
    deferred.DeferSignals(true);
    ASSERT_EQ(search(deferred, in, 0, 0), 0);
    EXPECT_EQ(ticks, 0);
    // EmitDeferredSignals returns how many ticks it sent, which equals those of the same
    // undeferred search; after that nothing is queued, so a second call returns 0.
    EXPECT_EQ(deferred.EmitDeferredSignals(), unsigned(directTicks));
    EXPECT_EQ(ticks, directTicks);
    EXPECT_EQ(deferred.EmitDeferredSignals(), 0u);

    // Undeferred again, the ticks go straight through.
    deferred.DeferSignals(false);
    ticks = 0;
    ASSERT_EQ(search(deferred, in, 0, 0), 0);
    EXPECT_EQ(ticks, directTicks);
    EXPECT_EQ(deferred.EmitDeferredSignals(), 0u);
}
