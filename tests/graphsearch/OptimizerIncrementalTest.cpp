// Incremental re-solves against fresh solves of the same costs: random
// sequences of cost changes, each followed by Resolve.

#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>

#include "OptimizerProblem.h"

using namespace optimizertest;
using QUORBIS::graph_optimizer;

namespace
{

struct Change
{
    int surface, column;
    std::vector<float> before, after;
};
using Edit = std::vector<Change>;

// Applies the edit to the optimizer and to the problem's costs.
void apply(graph_optimizer& g, Problem& p, const Edit& edit)
{
    for (const Change& c : edit)
    {
        g.UpdateColumnCost(c.surface, c.column, c.before.data(), c.after.data());
        p.costOf(c.surface, c.column) = c.after;
    }
}

Edit reversed(const Edit& edit)
{
    Edit out;
    for (auto it = edit.rbegin(); it != edit.rend(); ++it)
        out.push_back({it->surface, it->column, it->after, it->before});
    return out;
}

Results readAll(graph_optimizer& g, int surfaces, int columns)
{
    Results r(static_cast<size_t>(surfaces), std::vector<int>(static_cast<size_t>(columns)));
    for (int s = 0; s < surfaces; ++s)
        g.GetResult(s, r[s].data());
    return r;
}

// A random edit of one of the kinds a reader's corrections and their undo
// produce, from the current costs.
Edit randomEdit(std::mt19937& rng, const Problem& p)
{
    auto pick = [&rng](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
    const int columns = p.columns();
    const int H = p.height();
    const int s = pick(0, p.surfaces - 1);
    Edit edit;
    const int kind = pick(0, 4);
    if (kind == 0)
    {
        // Nudge-like: costs lowered around one depth in neighbouring columns.
        const int first = pick(0, columns - 1);
        const int width = pick(1, 3);
        const int depth = pick(0, H - 1);
        const int strength = pick(2, 8);
        for (int c = first; c < std::min(columns, first + width); ++c)
        {
            Change ch{s, c, p.cost[size_t(s) * columns + c], {}};
            ch.after = ch.before;
            for (int y = 0; y < H; ++y)
                ch.after[y] -= float(std::max(0, strength - 3 * std::abs(y - depth)));
            edit.push_back(ch);
        }
    }
    else if (kind == 1)
    {
        // Costs raised at random depths of one column.
        const int c = pick(0, columns - 1);
        Change ch{s, c, p.cost[size_t(s) * columns + c], {}};
        ch.after = ch.before;
        for (int y = 0; y < H; ++y)
            if (pick(0, 2) == 0)
                ch.after[y] += float(pick(1, 6));
        edit.push_back(ch);
    }
    else if (kind == 2)
    {
        // The same column changed twice before one re-solve.
        const int c = pick(0, columns - 1);
        Change a{s, c, p.cost[size_t(s) * columns + c], {}};
        a.after = a.before;
        for (int y = 0; y < H; ++y)
            a.after[y] = float(pick(0, 12));
        Change b{s, c, a.after, a.after};
        for (int y = 0; y < H; ++y)
            b.after[y] += float(pick(-3, 3));
        edit.push_back(a);
        edit.push_back(b);
    }
    else if (kind == 3)
    {
        // Rising costs: the column's weights all become sink capacities.
        const int c = pick(0, columns - 1);
        Change ch{s, c, p.cost[size_t(s) * columns + c], {}};
        for (int y = 0; y < H; ++y)
            ch.after.push_back(float(y + pick(0, 1)));
        edit.push_back(ch);
    }
    else
    {
        // No change at all.
        const int c = pick(0, columns - 1);
        edit.push_back({s, c, p.cost[size_t(s) * columns + c], p.cost[size_t(s) * columns + c]});
    }
    return edit;
}

// Re-solves and checks the outcome against a fresh optimizer on the current
// costs; 'shown' holds the results as reported so far and is brought up to
// date from the reported columns.
void resolveAndCompare(graph_optimizer& g, const Problem& p, const Model& m, Results& shown)
{
    std::vector<std::vector<int>> changed, results;
    g.Resolve(changed, results);
    ASSERT_EQ(changed.size(), size_t(p.surfaces));
    ASSERT_EQ(results.size(), size_t(p.surfaces));
    const Results now = readAll(g, p.surfaces, p.columns());
    for (int s = 0; s < p.surfaces; ++s)
    {
        ASSERT_EQ(changed[s].size(), results[s].size());
        std::set<int> reported;
        for (size_t i = 0; i < changed[s].size(); ++i)
        {
            EXPECT_TRUE(reported.insert(changed[s][i]).second) << "column reported twice";
            EXPECT_EQ(results[s][i], now[s][changed[s][i]]);
        }
        std::set<int> differing;
        for (int c = 0; c < p.columns(); ++c)
            if (now[s][c] != shown[s][c])
                differing.insert(c);
        EXPECT_EQ(reported, differing) << "surface " << s;
    }
    shown = now;
    ASSERT_TRUE(satisfies(m, now));
    Results fresh;
    testing::internal::CaptureStderr();
    solveProblem(p, &fresh);
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(totalCost(p, m, now), totalCost(p, m, fresh));
}

void runSequences(unsigned seed, bool monotoneStart, int cases)
{
    std::mt19937 rng(seed);
    RandomOptions options;
    options.maxColumns = 12;
    options.maxHeight = 10;
    options.maxCells = 360;
    options.allCostTypes = false;
    int sessions = 0;
    for (int i = 0; i < cases; ++i)
    {
        options.localSeparations = !monotoneStart && i % 2 == 1;
        Problem p = randomProblem(rng, options);
        if (i % 3 == 2)
            p.costType = 3; // region costs stay, surface costs change
        if (monotoneStart)
        {
            // Rising costs everywhere (and one depth range per surface): the
            // first maximum flow is 0.
            for (auto& column : p.cost)
                for (size_t y = 0; y < column.size(); ++y)
                    column[y] = float(y);
            p.costType = 1;
        }
        const Model m = modelOf(p);
        if (!m.feasibleNumbering)
            continue;
        SCOPED_TRACE("case " + std::to_string(i));
        Results shown;
        bool built = false;
        testing::internal::CaptureStderr();
        auto g = solveProblem(p, &shown, &built);
        testing::internal::GetCapturedStderr();
        ASSERT_TRUE(built);
        if (monotoneStart)
        {
            ASSERT_EQ(g->solver->get_flow(), 0.0f);
        }
        const Results first = shown;
        std::vector<Edit> history;
        for (int step = 0; step < 10; ++step)
        {
            SCOPED_TRACE("step " + std::to_string(step));
            Edit edit;
            if (!history.empty() && std::uniform_int_distribution<int>(0, 3)(rng) == 0)
            {
                // Undo of the newest edit.
                edit = reversed(history.back());
                history.pop_back();
            }
            else
            {
                edit = randomEdit(rng, p);
                history.push_back(edit);
            }
            apply(*g, p, edit);
            resolveAndCompare(*g, p, m, shown);
            if (::testing::Test::HasFatalFailure())
                return;
        }
        // Every remaining edit undone at once: the first surfaces come back.
        Edit undo;
        for (auto it = history.rbegin(); it != history.rend(); ++it)
        {
            const Edit back = reversed(*it);
            undo.insert(undo.end(), back.begin(), back.end());
        }
        apply(*g, p, undo);
        resolveAndCompare(*g, p, m, shown);
        EXPECT_EQ(shown, first);
        ++sessions;
    }
    EXPECT_GT(sessions, cases / 2);
}

} // namespace

TEST(OptimizerIncremental, RandomEditsMatchAFreshSolve)
{
    runSequences(77u, false, 160 / kSanitizerDivisor);
}

TEST(OptimizerIncremental, EditsAfterAFirstFlowOfZeroMatchAFreshSolve)
{
    runSequences(31337u, true, 80 / kSanitizerDivisor);
}

TEST(OptimizerIncremental, EditAndUndoBringTheFlowBackToZero)
{
    // One surface over four columns with rising costs: no flow. A dip in
    // column 1 draws the surface down; its undo returns the flow to 0, and a
    // later dip elsewhere must still be found.
    Problem p;
    p.surfaces = 1;
    p.sizeX = 4;
    p.sizeY = 6;
    p.sizeZ = 1;
    p.smoothPrimary = {1};
    p.smoothSecondary = {1};
    p.lower = {-1};
    p.upper = {-1};
    for (int c = 0; c < 4; ++c)
        p.cost.push_back({0, 1, 2, 3, 4, 5});
    const Model m = modelOf(p);
    Results shown;
    auto g = solveProblem(p, &shown);
    ASSERT_EQ(g->solver->get_flow(), 0.0f);
    const Results first = shown;

    const Edit dip{{0, 1, p.cost[1], {0, 1, 2, -20, 4, 5}}};
    apply(*g, p, dip);
    resolveAndCompare(*g, p, m, shown);
    EXPECT_EQ(shown[0], (std::vector<int>{3, 4, 3, 2}));

    apply(*g, p, reversed(dip));
    std::vector<std::vector<int>> changed, results;
    EXPECT_EQ(g->Resolve(changed, results), 0.0f);
    EXPECT_EQ(readAll(*g, 1, 4), first);

    const Edit other{{0, 3, p.cost[3], {0, 1, 2, 3, -30, 5}}};
    apply(*g, p, other);
    shown = first;
    resolveAndCompare(*g, p, m, shown);
    EXPECT_EQ(shown[0], (std::vector<int>{2, 3, 4, 5}));
}

TEST(OptimizerIncremental, UnchangedCostsReportNothingAndTickNothing)
{
    Problem p;
    p.surfaces = 2;
    p.sizeX = 3;
    p.sizeY = 8;
    p.sizeZ = 2;
    p.smoothPrimary = {1, 1};
    p.smoothSecondary = {2, 2};
    p.lower = {-1, 1};
    p.upper = {-1, 4};
    std::mt19937 rng(5);
    for (int i = 0; i < 12; ++i)
    {
        std::vector<float> column;
        for (int y = 0; y < 8; ++y)
            column.push_back(float(std::uniform_int_distribution<int>(0, 9)(rng)));
        p.cost.push_back(column);
    }
    Results shown;
    auto g = solveProblem(p, &shown);
    int ticks = 0;
    g->SigGraphSolving.connect([&ticks] { ++ticks; });
    for (int c = 0; c < 6; ++c)
        g->UpdateColumnCost(1, c, p.cost[6 + c].data(), p.cost[6 + c].data());
    std::vector<std::vector<int>> changed{{7}}, results{{7}};
    g->Resolve(changed, results);
    EXPECT_EQ(ticks, 0);
    EXPECT_EQ(changed, (std::vector<std::vector<int>>{{}, {}}));
    EXPECT_EQ(results, (std::vector<std::vector<int>>{{}, {}}));
    EXPECT_EQ(readAll(*g, 2, 6), shown);
}
