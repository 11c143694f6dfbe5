// A graph prepared before its cost values exist: the search that takes it
// gives the depths of a search that builds its own, and a search whose
// inputs changed since builds its own.

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "tests/graphsearch/AdapterFixture.h"

using namespace adapter_test;

namespace
{

// The costs of NoisyGraph's first surface, shifted by a row: what the
// costs turn out to be after the graph was prepared.
void shiftCosts(Inputs& in)
{
    // Rows are copied from the bottom up, so each row takes the unshifted value of the row above
    // it; run top down, row 0 would be copied down the whole column. Row 0 keeps its value, and
    // for example the value at row 5 ends up at row 6.
    float* values = in.surf[0]->Buffer();
    for (int z = 0; z < in.size.z; ++z)
        for (int x = 0; x < in.size.x; ++x)
            for (int y = in.size.y - 1; y > 0; --y)
                values[x + in.size.x * (y + in.size.y * z)] = values[x + in.size.x * (y - 1 + in.size.y * z)];
}

// Two surfaces, with smoothness and separation values in the argument order the fixture's uniform
// takes elsewhere; both tests start from these.
Constraints constraints() { return uniform(2, 2, 3, 14); }

} // namespace

TEST(GraphAdapterPrepared, PreparedGraphsGiveTheDepthsOfGraphsBuiltBySearch)
{
    struct Case
    {
        const char* name;
        // Runs between PrepareSearch and the second configure, so any change it makes sets the
        // search's inputs apart from those that were prepared.
        std::function<void(LQUORBISGraph&, Constraints&, std::vector<unsigned char>&)> change;
        bool taken; // the search takes the prepared graph
    };
    const std::vector<Case> cases = {
        {"nothing changed", [](LQUORBISGraph&, Constraints&, std::vector<unsigned char>&) {}, true},
        {"smoothness changed", [](LQUORBISGraph&, Constraints& c, std::vector<unsigned char>&) { c.smoothX = {1, 1}; }, false},
        {"separation changed", [](LQUORBISGraph&, Constraints& c, std::vector<unsigned char>&) { c.up = {14, 9}; }, false},
        {"mask changed", [](LQUORBISGraph&, Constraints&, std::vector<unsigned char>& m) { m[13] = 255; }, false},
        {"row window set", [](LQUORBISGraph& g, Constraints&, std::vector<unsigned char>&) { g.SetRowWindow(2, 20); }, false},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        const NoisyGraph noisy(LCOSTTYPE_ON_SURFACE);
        Inputs built(kNoisySize), taken(kNoisySize);
        std::vector<unsigned char> mask(size_t(kNoisySize.x) * kNoisySize.z, 0);
        // Every fourth column is fully local, and localLo and localUp differ from the global
        // bounds, so the prepared graph has to carry local separations.
        for (size_t i = 0; i < mask.size(); i += 4)
            mask[i] = 255;
        Constraints local = constraints();
        local.localLo = {3, 5};
        local.localUp = {14, 8};

        LQUORBISGraph graph;
        noisy.fill(taken, {0, 1});
        configure(graph, taken, LCOSTTYPE_ON_SURFACE, {0, 1}, {}, local, mask.data());
        ASSERT_EQ(graph.PrepareSearch(kNoisySize), 0);
        ASSERT_NE(graph.optimizer, nullptr);
        // The costs change after preparation in every case, and in the "nothing changed" case the
        // prepared graph is still taken, so the cost values play no part in whether it is reused.
        shiftCosts(taken);
        // Entry 13 is not a multiple of 4, so it was 0 before the change and now turns a global
        // column into a local one.
        c.change(graph, local, mask);
        configure(graph, taken, LCOSTTYPE_ON_SURFACE, {0, 1}, {}, local, mask.data());
        // The search's console output is captured and thrown away to keep it out of the test log.
        testing::internal::CaptureStdout();
        ASSERT_EQ(graph.Search(taken.points.data()), 0);
        testing::internal::GetCapturedStdout();
        EXPECT_EQ(graph.TookPreparedGraph(), c.taken);

        LQUORBISGraph plain;
        noisy.fill(built, {0, 1});
        shiftCosts(built);
        configure(plain, built, LCOSTTYPE_ON_SURFACE, {0, 1}, {}, local, mask.data());
        // The plain search gets the same row window, so both graphs cover the same rows and their
        // depths and flows can be compared.
        if (std::string(c.name) == "row window set")
            plain.SetRowWindow(2, 20);
        testing::internal::CaptureStdout();
        ASSERT_EQ(plain.Search(built.points.data()), 0);
        testing::internal::GetCapturedStdout();
        EXPECT_EQ(depths(taken), depths(built));
        // Equal maximum flows show that the taken graph and the one the search built were solved
        // to the same value, not only to the same depths.
        EXPECT_EQ(graph.optimizer->solver->get_flow(), plain.optimizer->solver->get_flow());
    }
}

TEST(GraphAdapterPrepared, UnusableInputsPrepareNothing)
{
    LQUORBISGraph graph;
    Inputs in(kNoisySize);
    NoisyGraph(LCOSTTYPE_ON_SURFACE).fill(in, {0, 1});
    Constraints c = constraints();
    // A lower-bound list with one entry for two surfaces is refused: PrepareSearch returns -1 and
    // builds no optimizer.
    c.lo = {3};
    configure(graph, in, LCOSTTYPE_ON_SURFACE, {0, 1}, {}, c);
    EXPECT_EQ(graph.PrepareSearch(kNoisySize), -1);
    EXPECT_EQ(graph.optimizer, nullptr);
    configure(graph, in, LCOSTTYPE_ON_SURFACE, {0, 1}, {}, constraints());
    // A volume with no columns in x is refused in the same way, after the inputs have been
    // configured correctly.
    EXPECT_EQ(graph.PrepareSearch({0, 26, 5}), -1);
    EXPECT_EQ(graph.optimizer, nullptr);
}
