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
