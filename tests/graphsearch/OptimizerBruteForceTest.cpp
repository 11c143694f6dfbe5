// Fresh solves of tiny random problems against an exhaustive search.
//
// The exhaustive search models the constraints exactly as the graph encodes
// them (OptimizerProblem.cpp). Without separations of their own all columns
// of a surface share one depth range and smoothness is |Y_p - Y_q| <= delta.
// Where neighbouring columns have different ranges (local separations), an
// arc whose target lies below the other column's last node is left out of
// the graph, so there the model asks only Y_q >= min(Y_p - delta, bottom_q),
// and nothing when even p's top depth minus delta lies below q's bottom.

#include <gtest/gtest.h>

#include <climits>
#include <sstream>
#include <string>

#include "OptimizerProblem.h"

using namespace optimizertest;

namespace
{

std::string describe(const Problem& p)
{
    std::ostringstream out;
    out << "surfaces " << p.surfaces << " size " << p.sizeX << "x" << p.sizeY << "x" << p.sizeZ << " colDir "
        << p.colDir << " cirDir " << p.cirDir << " costType " << p.costType << " local "
        << p.localSeparations.size() << " smoothness calls " << p.smoothnessCalls.size();
    return out.str();
}

void runRandomProblems(unsigned seed, const RandomOptions& options, int cases)
{
    std::mt19937 rng(seed);
    int solved = 0;
    for (int i = 0; i < cases; ++i)
    {
        const Problem p = randomProblem(rng, options);
        const Model m = modelOf(p);
        SCOPED_TRACE("case " + std::to_string(i) + ": " + describe(p));
        Results r;
        bool built = false;
        testing::internal::CaptureStderr();
        auto opt = solveProblem(p, &r, &built);
        testing::internal::GetCapturedStderr();
        if (!m.feasibleNumbering)
        {
            // A surface without a node in some column: the graph is refused.
            EXPECT_EQ(opt->solver, nullptr);
            continue;
        }
        ASSERT_NE(opt->solver, nullptr);
        ASSERT_TRUE(built);
        ASSERT_TRUE(satisfies(m, r));
        const double cost = totalCost(p, m, r);
        if (i % 8 == 0)
            ASSERT_EQ(cost, bruteForceMinimum(p, m));
        else
            ASSERT_EQ(cost, bruteForceMinimum(p, m, cost)); // nothing cheaper exists
        ++solved;
    }
    EXPECT_GT(solved, cases / 2);
}

} // namespace

TEST(OptimizerBruteForce, GlobalConstraintsReachTheExhaustiveMinimum)
{
    RandomOptions options;
    runRandomProblems(20261216u, options, 600 / kSanitizerDivisor);
}

TEST(OptimizerBruteForce, LocalSeparationsReachTheExhaustiveMinimum)
{
    RandomOptions options;
    options.localSeparations = true;
    runRandomProblems(4242u, options, 600 / kSanitizerDivisor);
}

TEST(OptimizerBruteForce, SmoothnessAsLargeAsAnIntLeavesColumnsFree)
{
    // A smoothness ratio near 0 gives a constraint near INT_MAX voxels: the
    // graph must be built as for any smoothness beyond every column (no
    // bound), without overflowing its row arithmetic.
    std::mt19937 rng(30u);
    RandomOptions options;
    options.localSeparations = true;
    const int kBeyondEveryColumn = 1000;
    int compared = 0;
    for (int i = 0; i < 200 / kSanitizerDivisor; ++i)
    {
        Problem free = randomProblem(rng, options);
        Problem huge = free;
        for (auto* list : {&free.smoothPrimary, &free.smoothSecondary})
            list->assign(list->size(), kBeyondEveryColumn);
        for (auto* list : {&huge.smoothPrimary, &huge.smoothSecondary})
            list->assign(list->size(), INT_MAX);
        for (size_t c = 0; c < free.smoothnessCalls.size(); ++c)
        {
            std::get<3>(free.smoothnessCalls[c]) = kBeyondEveryColumn;
            std::get<3>(huge.smoothnessCalls[c]) = INT_MAX;
        }
        SCOPED_TRACE("case " + std::to_string(i) + ": " + describe(free));
        Results expected, got;
        bool builtFree = false, builtHuge = false;
        testing::internal::CaptureStderr();
        auto a = solveProblem(free, &expected, &builtFree);
        auto b = solveProblem(huge, &got, &builtHuge);
        testing::internal::GetCapturedStderr();
        ASSERT_EQ(a->solver == nullptr, b->solver == nullptr);
        ASSERT_EQ(builtFree, builtHuge);
        if (!builtFree)
            continue;
        const Model m = modelOf(free);
        EXPECT_TRUE(satisfies(m, got));
        EXPECT_TRUE(satisfies(m, expected));
        EXPECT_EQ(got, expected);
        EXPECT_EQ(totalCost(free, m, got), bruteForceMinimum(free, m));
        ++compared;
    }
    EXPECT_GT(compared, 50);
}
