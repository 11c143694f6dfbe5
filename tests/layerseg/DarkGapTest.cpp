// IB_OPR's costs leaning towards the foot of the rise out of the dark gap
// above the RPE band, where graders draw it.

#include <algorithm>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "layercost/LCost.h"
#include "layerseg/LCostProcess.h"
#include "layerseg/LDarkGap.h"

namespace
{

// IB_OPR's sigmas (mm) on 3.87 um rows, five columns 11.7 um apart.
const OCTLib::I3DPointf kVoxel = {0.0117f, 0.00387f, 0.0f};
constexpr double kSigmaX = 0.03, kSigmaY = 0.004, kSigmaZ = 0.02;
constexpr int kColumns = 5;

struct Column
{
    std::vector<unsigned short> samples; // every column the same profile
    std::vector<float> costs;            // IB_OPR's rising-edge costs
    OCTLib::I3DPoint size;
};

Column EdgeCosts(const std::vector<unsigned short>& profile)
{
    Column c;
    c.size = {kColumns, int(profile.size()), 1};
    for (unsigned short v : profile)
        c.samples.insert(c.samples.end(), kColumns, v);
    LCost volume;
    volume.Create(c.size, kVoxel);
    std::copy(c.samples.begin(), c.samples.end(), volume.Buffer());
    LCostProcess process;
    process.SetImage(volume.image);
    const auto result =
        process.SurfCosts(3, 1, {kSigmaX, kSigmaY, kSigmaZ}, LVOXELTRANSITION_DARK_TO_BRIGHT, 1.0f);
    if (result)
        c.costs.assign(result->GetBufferPointer(), result->GetBufferPointer() + c.samples.size());
    return c;
}

// One share for every column.
std::vector<float> Shares(double share) { return std::vector<float>(kColumns, float(share)); }

// The cheapest row from first to last of the middle column.
int Cheapest(const Column& c, int first, int last)
{
    int best = first;
    for (int y = first; y <= last; ++y)
        if (c.costs[size_t(y) * kColumns + 2] < c.costs[size_t(best) * kColumns + 2])
            best = y;
    return best;
}

} // namespace

float CostAt(const Column& c, int y) { return c.costs[size_t(y) * kColumns + 2]; }

TEST(DarkGap, SlowRiseOutOfAThinDarkLineLeansToItsFoot)
{
    // Under the ellipsoid zone (rows 4 to 8) a thin dark line at row 10, then
    // a slow rise into the RPE band (rows 15 to 17), as on real macular
    // B-scans; graders draw the boundary at rows 10 to 11. The first
    // derivative is least at the rise's steepest row, 15; against it the
    // line's lower edge gains by more than a quarter of their difference,
    // which the search, with IB_RPE taking the rise into the RPE, turns
    // into the line's edge.
    Column column = EdgeCosts({22000, 22000, 22000, 26000, 34000, 46000, 51000, 51000,
                               48000, 44000, 41000, 44000, 46500, 48000, 49000, 52000,
                               58000, 58500, 54000, 46000, 38000, 30000, 28000, 28000});
    ASSERT_EQ(column.costs.size(), column.samples.size());
    EXPECT_EQ(Cheapest(column, 9, 19), 15);
    const float before = CostAt(column, 10) - CostAt(column, 15);
    const float footBefore = CostAt(column, 10);
    ASSERT_TRUE(LDarkGap::Lean(column.costs.data(), column.samples.data(), column.size, kVoxel,
                               kSigmaX, kSigmaZ, 1.0f, Shares(LDarkGap::averagedShare)));
    EXPECT_LT(CostAt(column, 10) - CostAt(column, 15), 0.75f * before);
    EXPECT_LT(CostAt(column, 10), footBefore);
    // Within the line and the first rise, rows 9 to 13, the foot is cheapest.
    const int foot = Cheapest(column, 9, 13);
    EXPECT_GE(foot, 10);
    EXPECT_LE(foot, 11);
}

TEST(DarkGap, SharpStepMovesAtMostARowUp)
{
    // Dark rows 0 to 10, bright from 11: the first derivative is least on
    // rows 10 and 11 alike; the lean may take the last dark row, no other.
    std::vector<unsigned short> profile(20, 21000);
    std::fill(profile.begin() + 11, profile.end(), 40000);
    Column column = EdgeCosts(profile);
    ASSERT_EQ(column.costs.size(), column.samples.size());
    const int edge = Cheapest(column, 2, 17);
    EXPECT_GE(edge, 10);
    EXPECT_LE(edge, 11);
    ASSERT_TRUE(LDarkGap::Lean(column.costs.data(), column.samples.data(), column.size, kVoxel,
                               kSigmaX, kSigmaZ, 1.0f, Shares(LDarkGap::averagedShare)));
    EXPECT_EQ(Cheapest(column, 2, 17), 10);
}

TEST(DarkGap, TooFewRowsKeepTheCosts)
{
    Column column = EdgeCosts({20000, 40000, 40000});
    ASSERT_EQ(column.costs.size(), column.samples.size());
    const std::vector<float> before = column.costs;
    EXPECT_FALSE(LDarkGap::Lean(column.costs.data(), column.samples.data(), column.size, kVoxel,
                                kSigmaX, kSigmaZ, 1.0f, Shares(LDarkGap::averagedShare)));
    EXPECT_EQ(column.costs, before);
}

TEST(DarkGap, ClearGapsKeepTheRiseFaintOnesLean)
{
    // Ellipsoid zone (rows 4 to 6) and RPE band (rows 13 to 15) round a gap
    // whose darkest row is the given share of the fainter band: where it is
    // clear, graders draw IB_OPR on the rise itself (the lean drew it 2 to 3
    // rows up into a wide gap); where it is faint, on the gap.
    struct Case
    {
        const char* name;
        unsigned short gap; // darkest row; bands 40000 and 44000
        double least, most; // share of the blend
    };
    const Case cases[] = {
        {"clear", 22000, 0.0, 0.0},
        {"half way", 29000, 0.3, 0.7},
        {"faint", 36000, 1.0, 1.0},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        std::vector<unsigned short> profile = {15000, 15000, 15000, 20000, 40000, 40000, 40000, 34000,
                                               c.gap, c.gap, c.gap, c.gap, 36000, 44000, 44000, 44000,
                                               30000, 20000, 20000, 20000};
        const Column column = EdgeCosts(profile);
        const std::vector<float> shares = LDarkGap::Shares(
            column.samples.data(), column.size, kVoxel, [](int, int) { return 2; }, [](int, int) { return 17; }, 0.2);
        ASSERT_EQ(shares.size(), size_t(kColumns));
        for (float share : shares)
        {
            EXPECT_GE(share, 0.2 * c.least - 1e-6);
            EXPECT_LE(share, 0.2 * c.most + 1e-6);
        }
    }
    // Too few rows between the bands to tell: the blend is kept.
    const Column column = EdgeCosts(std::vector<unsigned short>(20, 30000));
    const std::vector<float> shares = LDarkGap::Shares(
        column.samples.data(), column.size, kVoxel, [](int, int) { return 8; }, [](int, int) { return 12; }, 0.2);
    EXPECT_EQ(shares, std::vector<float>(kColumns, 0.2f));
}

TEST(DarkGap, NoShareKeepsTheCosts)
{
    Column column = EdgeCosts({22000, 22000, 51000, 51000, 41000, 44000, 49000, 58000, 54000, 28000});
    ASSERT_EQ(column.costs.size(), column.samples.size());
    const std::vector<float> before = column.costs;
    EXPECT_TRUE(LDarkGap::Lean(column.costs.data(), column.samples.data(), column.size, kVoxel,
                               kSigmaX, kSigmaZ, 1.0f, Shares(0.0)));
    EXPECT_EQ(column.costs, before);
    EXPECT_FALSE(LDarkGap::Lean(column.costs.data(), column.samples.data(), column.size, kVoxel,
                                kSigmaX, kSigmaZ, 1.0f, std::vector<float>(2, 0.2f)));
    EXPECT_EQ(column.costs, before);
}

TEST(DarkGap, WideClearGapKeepsTheRiseCheapest)
{
    // A clear gap 4 rows wide (rows 9 to 12) under the ellipsoid zone, then
    // a slow rise into the RPE band: graders draw IB_OPR on the rise (rows
    // 13 to 14). The faint gaps' blend took a quarter of the rise's margin
    // over the gap's floor, which the search, with OB_OPR taking a speckle
    // fall inside the gap, gave up for the floor 2 to 3 rows higher.
    const std::vector<unsigned short> profile = {15000, 15000, 15000, 20000, 44000, 47000, 47000, 40000,
                                                 32000, 27000, 26000, 26000, 27000, 31000, 37000, 42000,
                                                 46000, 47000, 47000, 40000, 25000, 20000, 20000, 20000};
    Column column = EdgeCosts(profile);
    ASSERT_EQ(column.costs.size(), column.samples.size());
    const std::vector<float> shares = LDarkGap::Shares(column.samples.data(), column.size, kVoxel,
                                                       [](int, int) { return 3; }, [](int, int) { return 21; },
                                                       LDarkGap::averagedShare);
    ASSERT_EQ(shares.size(), size_t(kColumns));
    const float margin = CostAt(column, 11) - CostAt(column, 14);
    ASSERT_GT(margin, 0.0f);
    Column faint = column;
    ASSERT_TRUE(LDarkGap::Lean(column.costs.data(), column.samples.data(), column.size, kVoxel, kSigmaX, kSigmaZ,
                               1.0f, shares));
    EXPECT_NEAR(CostAt(column, 11) - CostAt(column, 14), margin, 1e-6);
    EXPECT_EQ(Cheapest(column, 8, 17), 14);
    ASSERT_TRUE(LDarkGap::Lean(faint.costs.data(), faint.samples.data(), faint.size, kVoxel, kSigmaX, kSigmaZ, 1.0f,
                               Shares(LDarkGap::averagedShare)));
    EXPECT_LT(CostAt(faint, 11) - CostAt(faint, 14), 0.8f * margin);
}
