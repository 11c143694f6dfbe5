#ifndef TESTS_GRAPHSEARCH_OPTIMIZERPROBLEM_H
#define TESTS_GRAPHSEARCH_OPTIMIZERPROBLEM_H

// Small multi-surface problems for the optimizer tests: a description, the
// optimizer built and solved from it, and an independent model of the
// constraints with an exhaustive search for the minimum total cost.

#include <limits>
#include <map>
#include <memory>
#include <random>
#include <tuple>
#include <utility>
#include <vector>

#include "graphsearch/graph_optimizer.h"

namespace optimizertest
{

// Random-case counts are divided by this under the sanitizers.
#if defined(__SANITIZE_ADDRESS__)
constexpr int kSanitizerDivisor = 3;
#else
constexpr int kSanitizerDivisor = 1;
#endif

// Per surface, per column: one result (depth just below the surface).
using Results = std::vector<std::vector<int>>;

struct Problem
{
    int surfaces = 1;
    int sizeX = 1;
    int sizeY = 1;
    int sizeZ = 1;
    int colDir = 1;
    int cirDir = -1;
    int costType = 1; // 1 on-surface, 2 in-region, 3 both
    std::vector<int> smoothPrimary, smoothSecondary, lower, upper;
    // column -> (lower, upper) of its own
    std::map<int, std::pair<std::vector<int>, std::vector<int>>> localSeparations;
    // SetSmoothness calls in order: surface, column a, column b, smoothness
    std::vector<std::tuple<int, int, int, int>> smoothnessCalls;
    // [surface * columns + column][depth]
    std::vector<std::vector<float>> cost, above, below;

    int columns() const;
    int height() const;
    std::vector<float>& costOf(int s, int c) { return cost[size_t(s) * columns() + c]; }
};

// Builds, solves (full augmentation) and reads every surface. Returns the
// optimizer; its solver is null when the constraints were refused, and
// *built tells whether BuildGraph succeeded.
std::unique_ptr<QUORBIS::graph_optimizer> solveProblem(const Problem& p, Results* results, bool* built = nullptr);

// The constraints as the graph encodes them, derived from the problem alone.
struct Model
{
    struct Range
    {
        int offset;
        int count;
    };
    struct Pair
    {
        int p, q;
        std::vector<int> delta; // per surface
    };
    struct Separation
    {
        int lower, upper;
    };
    int surfaces = 0;
    int columns = 0;
    std::vector<Range> range;           // [s * columns + c]
    std::vector<Pair> pairs;
    std::vector<Separation> separation; // [s * columns + c], lower < 0: none
    bool feasibleNumbering = true;      // every surface has a node in every column
};

Model modelOf(const Problem& p);
// Every constraint of the model holds for the results.
bool satisfies(const Model& m, const Results& r);
// Cost of a column at a result, in the terms the weights encode: the surface
// at depth r - 1 costs C[r - 1]; an empty column (r = offset) is charged one
// more than its top depth; voxels above r count as the region above.
double columnCost(const Problem& p, const Model& m, int s, int c, int r);
double totalCost(const Problem& p, const Model& m, const Results& r);
// Exhaustive minimum of totalCost over every result set that satisfies m.
// A known feasible cost as incumbent spares the search every branch that
// cannot beat it; the result is then at most the incumbent.
double bruteForceMinimum(const Problem& p, const Model& m,
                         double incumbent = std::numeric_limits<double>::infinity());

struct RandomOptions
{
    int maxSurfaces = 3;
    int maxColumns = 6;
    int maxHeight = 9;
    // Largest surfaces x columns x height; keeps the exhaustive search short.
    int maxCells = 120;
    bool localSeparations = false;
    bool allCostTypes = true;
};
Problem randomProblem(std::mt19937& rng, const RandomOptions& options);

} // namespace optimizertest

#endif
