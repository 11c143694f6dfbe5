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

TEST(FoveaFall, LowersOplHflOnlyNearTheCentreAndByABoundedStep)
{
    const struct
    {
        const char* name;
        int fallRows, found, expected; // at the centre column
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
        std::vector<int> opl(kX, c.found);
        Pit().Lower(samples.data(), [](int, int) { return kIlm; },
                    [&](int x, int) -> int& { return opl[size_t(x)]; });
        EXPECT_EQ(opl[kCentre], c.expected) << c.name;
        // 0.23 mm from the centre, beyond the radius.
        EXPECT_EQ(opl[0], c.found) << c.name;
        EXPECT_EQ(opl[kX - 1], c.found) << c.name;
    }
}

} // namespace
