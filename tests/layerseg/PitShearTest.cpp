// Round a foveal pit the inner surfaces' costs are smoothed along the pit's
// walls: the band is straightened by a share of the ILM's dip, weighted by
// the local-constraint mask, and the costs are moved back onto its rows.

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <vector>

#include <gtest/gtest.h>

#include "layercost/LCost.h"
#include "layerseg/LOCTLayerSegVOQ.h"
#include "layerseg/LPitShear.h"
#include "octlib/IOCT.h"

namespace
{

// Seven columns of one B-scan: the mask rises to 255 at the centre, the top
// surface dips 10 rows below the rim (mean of the columns of mask under 128).
const std::vector<unsigned char> kMask = {0, 64, 128, 255, 128, 64, 0};
const std::vector<int> kTop = {10, 12, 16, 22, 16, 12, 10};

LPitShear SevenColumns(double share, const unsigned char* mask = kMask.data())
{
    return LPitShear({7, 30, 1}, mask, share, [](int x, int) { return kTop[size_t(x)]; });
}

TEST(PitShear, ShiftsAShareOfTheDipWeightedByTheMask)
{
    const struct
    {
        const char* name;
        double share;
        std::vector<int> shifts;
    } cases[] = {
        {"the whole dip", 1.0, {0, 0, 2, 10, 2, 0, 0}},
        {"half of it", 0.5, {0, 0, 1, 5, 1, 0, 0}},
        {"no share", 0.0, {0, 0, 0, 0, 0, 0, 0}},
        {"a share that is no number", std::nan(""), {0, 0, 0, 0, 0, 0, 0}},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        const LPitShear shear = SevenColumns(c.share);
        std::vector<int> shifts;
        for (int x = 0; x < 7; ++x)
            shifts.push_back(shear.Shift(x, 0));
        EXPECT_EQ(shifts, c.shifts);
        EXPECT_EQ(shear.Shifts(), c.shifts[3] != 0);
    }
}

TEST(PitShear, NoMaskOrAnEmptyOneShiftsNothing)
{
    const std::vector<unsigned char> empty(7, 0);
    EXPECT_FALSE(SevenColumns(1.0, nullptr).Shifts());
    EXPECT_FALSE(SevenColumns(1.0, empty.data()).Shifts());
    EXPECT_EQ(SevenColumns(1.0, nullptr).Shift(3, 0), 0);
}

TEST(PitShear, CostsOfTheStraightenedBandReturnToTheBandsRows)
{
    // Every sample names its row; a cost computed on the straightened band
    // and moved back lands on the row it came from, except where the shift
    // ran past the band's edge (the edge row repeats there).
    const int X = 7, Y = 30;
    std::vector<unsigned short> band(size_t(X) * Y), straightened(band.size());
    for (int y = 0; y < Y; ++y)
        for (int x = 0; x < X; ++x)
            band[size_t(y) * X + x] = static_cast<unsigned short>(100 * y + x);
    const LPitShear shear = SevenColumns(1.0);
    shear.Shear(band.data(), straightened.data());
    EXPECT_EQ(straightened[size_t(12) * X + 3], band[size_t(22) * X + 3]);
    EXPECT_EQ(straightened[size_t(25) * X + 3], band[size_t(29) * X + 3]); // past the bottom
    EXPECT_EQ(straightened[size_t(12) * X + 0], band[size_t(12) * X + 0]);
    std::vector<float> costs(straightened.begin(), straightened.end());
    shear.Unshear(costs.data());
    for (int x = 0; x < X; ++x)
        for (int y = std::max(0, shear.Shift(x, 0)); y < Y; ++y)
            EXPECT_EQ(costs[size_t(y) * X + x], float(band[size_t(y) * X + x])) << x << ", " << y;
}

// The cheapest row of each column of a steep pit's edge (dark above, bright
// below, 30 rows deep over a few columns of 30 um), its costs smoothed over
// 0.11 mm along x as the speckle of grainy cube scans asks, without and
// with the band straightened along the edge.
std::vector<int> CheapestRows(bool straighten, std::vector<int>& edge)
{
    const int X = 41, Y = 100;
    const OCTLib::I3DPointf voxel = {0.03f, 0.002f, 0.03f};
    std::vector<unsigned char> mask(X);
    edge.assign(X, 0);
    for (int x = 0; x < X; ++x)
    {
        const double d = (x - 20) * 0.03;
        edge[size_t(x)] = 30 + int(std::lround(30.0 * std::exp(-d * d / (2 * 0.12 * 0.12))));
        mask[size_t(x)] = static_cast<unsigned char>((1.0 - std::abs(x - 20) / 21.0) * 254 + 1);
    }
    OCTLib::IOCT band;
    band.Create({X, Y, 1}, IMANUFACTURER_NA, voxel, 2, ILATERALITY_NA, ISCANCENTERTYPE_NA);
    for (int y = 0; y < Y; ++y)
        for (int x = 0; x < X; ++x)
            band.Buffer()[size_t(y) * X + x] = y < edge[size_t(x)] ? 2000 : 30000;
    const LPitShear shear({X, Y, 1}, mask.data(), straighten ? 1.0 : 0.0,
                          [&](int x, int) { return edge[size_t(x)]; });
    OCTLib::IOCT straightened;
    straightened.Create({X, Y, 1}, IMANUFACTURER_NA, voxel, 2, ILATERALITY_NA, ISCANCENTERTYPE_NA);
    shear.Shear(band.Buffer(), straightened.Buffer());
    LCost cost;
    LOCTLayerSegVOQ::DerivativeCache cache;
    LOCTLayerSegVOQ::ComputeSurfaceCost(&cost, &straightened, {X, Y, 1}, voxel, 0.11, 0.004, 0.0,
                                        LVOXELTRANSITION_DARK_TO_BRIGHT, 1.0f, cache);
    shear.Unshear(cost.Buffer());
    std::vector<int> rows(X, 0);
    for (int x = 0; x < X; ++x)
        for (int y = 0; y < Y; ++y)
            if (cost.Buffer()[size_t(y) * X + x] < cost.Buffer()[size_t(rows[size_t(x)]) * X + x])
                rows[size_t(x)] = y;
    return rows;
}

TEST(PitShear, SmoothingAlongTheWallsKeepsTheirEdge)
{
    std::vector<int> edge;
    const std::vector<int> across = CheapestRows(false, edge);
    const std::vector<int> along = CheapestRows(true, edge);
    int worstAcross = 0, worstAlong = 0;
    for (size_t x = 0; x < edge.size(); ++x)
    {
        worstAcross = std::max(worstAcross, std::abs(across[x] - edge[x]));
        worstAlong = std::max(worstAlong, std::abs(along[x] - edge[x]));
    }
    EXPECT_GE(worstAcross, 5);
    EXPECT_LE(worstAlong, 2);
}

} // namespace
