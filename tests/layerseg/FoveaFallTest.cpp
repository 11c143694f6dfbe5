// At a pit's centre OPL-HFL lies no higher than half way down the fall from
// the ILM's reflex to the outer nuclear layer's level.

#include <algorithm>
#include <vector>

#include <gtest/gtest.h>

#include "layerseg/LFoveaFall.h"

namespace
{

constexpr int kX = 41, kY = 80, kIlm = 20, kCentre = 20;
const OCTLib::I3DPointf kVoxel{0.0117f, 0.00387f, 0.0f};

// One B-scan whose every column has the ILM at kIlm, a reflex of 200 on its
// first four rows, then a straight fall over fallRows rows to a level of 60.
std::vector<unsigned short> Fall(int fallRows)
{
    std::vector<unsigned short> samples(size_t(kX) * kY, 10);
    for (int y = kIlm; y < kY; ++y)
    {
        const int into = y - (kIlm + 3);
        const double value = into <= 0 ? 200.0 : std::max(60.0, 200.0 - 140.0 * into / fallRows);
        for (int x = 0; x < kX; ++x)
            samples[size_t(y) * kX + x] = static_cast<unsigned short>(value);
    }
    return samples;
}

LFoveaFall Pit() { return LFoveaFall{{kX, kY, 1}, kVoxel, kCentre, 0}; }

TEST(FoveaFall, HalfWayRowOfTheFall)
{
    // Half way from 200 to 60 lies fallRows / 2 below the reflex's last row.
    for (int fallRows : {2, 6, 12})
    {
        const std::vector<unsigned short> samples = Fall(fallRows);
        EXPECT_EQ(Pit().HalfWay(samples.data(), kCentre, 0, kIlm), kIlm + 3 + fallRows / 2) << fallRows;
    }
    // Too near the volume's bottom for the outer nuclear layer's level.
    const std::vector<unsigned short> samples = Fall(12);
    EXPECT_EQ(Pit().HalfWay(samples.data(), kCentre, 0, kY - 20), -1);
    EXPECT_EQ(Pit().HalfWay(nullptr, kCentre, 0, kIlm), -1);
}

// OPL-HFL's costs (w = 1, no edge 0.5): rows above kIlm - 4 out of bounds
// (w), a counter edge at kIlm, the strongest edge at found and a weaker one
// at kIlm + 10.
std::vector<float> Costs(int found)
{
    std::vector<float> costs(size_t(kX) * kY, 0.5f);
    for (int x = 0; x < kX; ++x)
    {
        for (int y = 0; y < kIlm - 4; ++y)
            costs[size_t(y) * kX + x] = 1.0f;
        costs[size_t(kIlm) * kX + x] = 0.8f;
        costs[size_t(kIlm + 10) * kX + x] = 0.3f;
        costs[size_t(found) * kX + x] = 0.1f;
    }
    return costs;
}

int LeastCostRow(const std::vector<float>& costs, int x)
{
    int best = 0;
    for (int y = 1; y < kY; ++y)
        if (costs[size_t(y) * kX + x] < costs[size_t(best) * kX + x])
            best = y;
    return best;
}

TEST(FoveaFall, NeutralisesEdgesAboveTheHalfOnlyNearTheCentreAndForABoundedStep)
{
    const struct
    {
        const char* name;
        int fallRows, found, expected; // least-cost row of the centre column
    } cases[] = {
        {"slow fall, edge above its half", 12, kIlm + 5, kIlm + 9},
        {"sharp fall, edge on it", 2, kIlm + 4, kIlm + 4},
        {"half way a row below the edge", 4, kIlm + 4, kIlm + 4},
        {"edge below the half", 12, kIlm + 12, kIlm + 12},
        {"half way beyond the largest step", 36, kIlm + 5, kIlm + 5},
    };
    for (const auto& c : cases)
    {
        const std::vector<unsigned short> samples = Fall(c.fallRows);
        const std::vector<float> before = Costs(c.found);
        std::vector<float> costs = before;
        Pit().Neutral(costs.data(), samples.data(), [](int, int) { return kIlm; }, 1.0f);
        EXPECT_EQ(LeastCostRow(costs, kCentre), c.expected) << c.name;
        // The half takes the strongest edge's cost; bounds and the counter
        // edge stay, nothing below the half changes.
        for (int y = 0; y < kY; ++y)
        {
            const size_t at = size_t(y) * kX + kCentre;
            if (y < c.expected)
            {
                EXPECT_GE(costs[at], before[at]) << c.name << " row " << y;
            }
            if (y > c.expected || (y < c.expected && before[at] >= 0.5f))
            {
                EXPECT_EQ(costs[at], before[at]) << c.name << " row " << y;
            }
        }
        EXPECT_EQ(costs[size_t(c.expected) * kX + kCentre], 0.1f) << c.name;
        // 0.23 mm from the centre, beyond the radius.
        for (int x : {0, kX - 1})
            for (int y = 0; y < kY; ++y)
                EXPECT_EQ(costs[size_t(y) * kX + x], before[size_t(y) * kX + x]) << c.name;
    }
}

TEST(FoveaFall, LeavesAColumnWhoseNeighboursHoldTheirEdge)
{
    // The slow fall's half-way row is kIlm + 9; only the centre column's
    // strongest edge lies above it.
    const std::vector<unsigned short> samples = Fall(12);
    std::vector<float> costs = Costs(kIlm + 9);
    costs[size_t(kIlm + 9) * kX + kCentre] = 0.5f;
    costs[size_t(kIlm + 5) * kX + kCentre] = 0.1f;
    const std::vector<float> before = costs;
    Pit().Neutral(costs.data(), samples.data(), [](int, int) { return kIlm; }, 1.0f);
    EXPECT_EQ(costs, before);
}

} // namespace
