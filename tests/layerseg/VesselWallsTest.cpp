// The walls of a large vessel inside the nerve fibre layer: the notch over
// the vessel's upper wall is no boundary of the layer (RNFL-GCL lies under
// the vessel), while the layer's own lower edge and the inner plexiform
// layer's upper edge keep their costs.

#include <vector>

#include <gtest/gtest.h>

#include "layerseg/LVesselWalls.h"

namespace
{

struct Run
{
    int from, to; // rows [from, to)
    unsigned short level;
};

struct WallsCase
{
    const char* name;
    std::vector<Run> runs; // the column's layers below the ILM at row 10
    std::vector<int> wallFalls, wallRises, keptFalls, keptRises;
};

constexpr int kX = 5, kY = 80, kIlm = 10;
constexpr float kEdge = 0.2f, kWeight = 1.0f;

// Costs after the walls of a band of kX equal columns (3.9 um rows) are set to no edge.
void Costs(const std::vector<Run>& runs, std::vector<float>& falls, std::vector<float>& rises,
           size_t& fallCount)
{
    std::vector<unsigned short> samples(size_t(kX) * kY, 2000);
    for (const Run& r : runs)
        for (int y = r.from; y < r.to; ++y)
            for (int x = 0; x < kX; ++x)
                samples[size_t(y) * kX + x] = r.level;
    const LVesselWalls walls(samples.data(), {kX, kY, 1}, {0.0117f, 0.0039f, 0.0f},
                             [](int, int) { return kIlm; });
    falls.assign(samples.size(), kEdge);
    rises.assign(samples.size(), kEdge);
    walls.NeutralFalls(falls.data(), kWeight);
    walls.NeutralRises(rises.data(), kWeight);
    fallCount = walls.FallCount();
}

TEST(VesselWalls, NotchOverAVesselIsNoBoundaryButTheLayersEdgesAre)
{
    const WallsCase cases[] = {
        {"plain layer: NFL, GCL, IPL, INL",
         {{10, 20, 50000}, {20, 28, 30000}, {28, 36, 37500}, {36, 80, 22500}},
         {},
         {},
         {19, 20},
         {27, 28}},
        {"vessel under a notch in a thick layer",
         {{10, 18, 50000}, {18, 21, 35000}, {21, 35, 51000}, {35, 41, 30000}, {41, 49, 37500},
          {49, 80, 22500}},
         {17, 18},
         {20, 21},
         {34, 35},
         {40, 41}},
        {"thin layer by a pit over a bright inner plexiform layer",
         {{10, 13, 50000}, {13, 16, 30000}, {16, 23, 49000}, {23, 80, 22500}},
         {},
         {},
         {12, 13},
         {15}},
    };
    for (const WallsCase& c : cases)
    {
        std::vector<float> falls, rises;
        size_t count = 0;
        Costs(c.runs, falls, rises, count);
        const int x = kX / 2;
        for (int y : c.wallFalls)
            EXPECT_FLOAT_EQ(falls[size_t(y) * kX + x], 0.5f * kWeight) << c.name << ", fall row " << y;
        for (int y : c.wallRises)
            EXPECT_FLOAT_EQ(rises[size_t(y) * kX + x], 0.5f * kWeight) << c.name << ", rise row " << y;
        for (int y : c.keptFalls)
            EXPECT_FLOAT_EQ(falls[size_t(y) * kX + x], kEdge) << c.name << ", fall row " << y;
        for (int y : c.keptRises)
            EXPECT_FLOAT_EQ(rises[size_t(y) * kX + x], kEdge) << c.name << ", rise row " << y;
        // Nothing above the layer's top part or below the reach is touched.
        for (int y = 0; y < kIlm + 6; ++y)
            EXPECT_FLOAT_EQ(falls[size_t(y) * kX + x], kEdge) << c.name << ", row " << y;
    }
}

TEST(VesselWalls, CostsAboveNoEdgeStayAndAnEmptyBandMarksNothing)
{
    std::vector<unsigned short> samples(size_t(kX) * kY, 40000);
    const LVesselWalls walls(samples.data(), {kX, kY, 1}, {0.0117f, 0.0039f, 0.0f},
                             [](int, int) { return kIlm; });
    std::vector<float> costs(samples.size(), 0.9f);
    walls.NeutralFalls(costs.data(), kWeight);
    for (float c : costs)
        EXPECT_FLOAT_EQ(c, 0.9f);
    EXPECT_GT(walls.FallCount(), 0u); // a uniform layer: every fall in it is a wall

    const LVesselWalls none(nullptr, {kX, kY, 1}, {0.0117f, 0.0039f, 0.0f}, [](int, int) { return kIlm; });
    EXPECT_EQ(none.FallCount(), 0u);
    none.NeutralFalls(costs.data(), kWeight);
    const LVesselWalls outside(samples.data(), {kX, kY, 1}, {0.0117f, 0.0039f, 0.0f},
                               [](int, int) { return -1; });
    EXPECT_EQ(outside.FallCount(), 0u);
    EXPECT_EQ(outside.RiseCount(), 0u);
}

} // namespace
