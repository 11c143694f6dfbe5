// A re-search refills only the grid cells around the columns that changed:
// on thinned grids with right and bottom edges, after every edit and undo
// the whole surface equals that of a fresh search on the same costs.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/graphsearch/AdapterFixture.h"

namespace
{

using namespace adapter_test;

struct FillCase
{
    const char* name;
    int fx, fz;
    std::vector<std::pair<int, int>> edits; // grid column (x, z) of each nudge, in order
};

TEST(GraphAdapter, ResearchRewritesOnlyWhatAWholeFillingChanges)
{
    // 14 x 14 columns: with a factor of 3 the last grid column and B-scan are
    // 12, and column 13 and B-scan 13 copy them.
    const OCTLib::I3DPoint size{14, 26, 14};
    const std::vector<FillCase> cases = {
        {"3 x 2, first, middle and last grid rows", 3, 2, {{0, 0}, {6, 6}, {12, 12}, {3, 2}}},
        {"2 x 3, edges and the row before the last", 2, 3, {{12, 12}, {0, 9}, {6, 3}, {4, 12}}},
        {"3 x 1, every B-scan a grid row", 3, 1, {{3, 13}, {9, 0}, {6, 7}}},
        {"1 x 3, every A-scan a grid column", 1, 3, {{13, 6}, {0, 12}, {7, 0}}},
    };
    for (const FillCase& c : cases)
    {
        SCOPED_TRACE(c.name);
        const NoisyGraph noisy(LCOSTTYPE_ON_SURFACE, c.fx, c.fz);
        Inputs in(size);
        noisy.fill(in, {0, 1});
        LQUORBISGraph graph;
        ASSERT_EQ(noisy.search(graph, in, {0, 1}), 0);
        std::vector<Edit> history;
        auto expectFresh = [&](const std::string& when) {
            Inputs fresh(size);
            for (int s = 0; s < kSurfaceSlots; ++s)
                fresh.surf[s] = in.surf[s];
            LQUORBISGraph other;
            ASSERT_EQ(noisy.search(other, fresh, {0, 1}), 0);
            for (int g = 0; g < 2; ++g)
                for (int z = 0; z < size.z; ++z)
                    for (int x = 0; x < size.x; ++x)
                        ASSERT_EQ(in.depth(g, x, z), fresh.depth(g, x, z))
                            << when << ", surface " << g << " at " << x << "," << z;
        };
        for (size_t k = 0; k < c.edits.size(); ++k)
        {
            const auto [x, z] = c.edits[k];
            const int surface = int(k % 2);
            history.push_back(nudge(in, in.surf[surface], LSEGMENTATION_BAND2, surface,
                                    {x + size.x * z}, surface == 0 ? 2 : 22, 30.0f));
            ASSERT_EQ(research(graph, in, LSEGMENTATION_BAND2, history, false), 0);
            expectFresh("edit " + std::to_string(k));
        }
        // Undo, newest first.
        while (!history.empty())
        {
            const Edit edit = history.back();
            LCost* cost = in.surf[edit.surface];
            const int x = edit.columns[0] % size.x, z = edit.columns[0] / size.x;
            for (int y = 0; y < size.y; ++y)
                cost->Buffer()[x + size.x * (y + size.y * z)] = edit.oldCosts[0][y];
            ASSERT_EQ(research(graph, in, LSEGMENTATION_BAND2, {edit}, false, true), 0);
            history.pop_back();
            expectFresh("undo to " + std::to_string(history.size()));
        }
    }
}

} // namespace
