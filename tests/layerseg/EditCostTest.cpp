// Cost changes of nudge edits on small hand-set engines: the rasterised
// line, the neighbourhood, the strengths, the final step's rule for costs of
// 1.0, the eight history lists, and the edits that are refused.

#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <string>
#include <vector>

#include "layerseg/LOCTLayerSegVOQ.h"

namespace
{

using OCTLib::I3DPoint;
using OCTLib::I3DPointf;
using Points = std::vector<I3DPoint>;

// Values run from 0.1 to 0.59 in steps of 0.01 and are never 1.0, so the final step's rule for
// costs of 1.0 meets only the ones that Fill places.
float Pattern(int x, int y, int z) { return 0.1f + 0.01f * float((x * 7 + y * 3 + z * 11) % 50); }

std::vector<float> CostsOf(const LCost* cost)
{
    const size_t n = size_t(cost->size.x) * cost->size.y * cost->size.z;
    return std::vector<float>(cost->Buffer(), cost->Buffer() + n);
}

// With someOnes, voxels where (x + y) % 3 == 0, such as (0, 0), (1, 2) and (2, 1), hold 1.0 in
// every B-scan; the final-step setup uses this to exercise the halving.
void Fill(LCost* cost, I3DPoint size, I3DPointf voxel, bool someOnes)
{
    cost->Create(size, voxel);
    for (int z = 0; z < size.z; ++z)
        for (int y = 0; y < size.y; ++y)
            for (int x = 0; x < size.x; ++x)
                cost->Buffer()[x + size.x * (y + size.y * z)] =
                    someOnes && (x + y) % 3 == 0 ? 1.0f : Pattern(x, y, z);
}

// Margins share the voxel size's units and become semi-axes in voxels; depth scales the drop, and
// depthRatio caps the weight.
struct Nudge
{
    float marginX, marginY, marginZ, depth, depthRatio;
};

// A pre step of a down-sampled volume of `down` voxels and depth factor f.
void SetUpPre(LOCTLayerSegVOQ& e, I3DPoint down, int f, I3DPointf downVoxel, Nudge n)
{
    // The full-resolution height is down.y * f, so a full-resolution depth y maps to row y / f of
    // the down-sampled graph; for example 7 / 4 = 1.
    e.origSize = {down.x, down.y * f, down.z};
    e.downFactorY = f;
    e.downSize = down;
    e.downVoxelSize = downVoxel;
    // Only these four surfaces get down-sampled cost volumes, and edits of any other surface are
    // refused.
    e.preSurfaceIndices = {0, 6, 8, 11};
    for (int g : e.preSurfaceIndices)
        Fill(e.downCosts[g], down, downVoxel, false);
    e.preNudgeMarginX = n.marginX;
    e.preNudgeMarginY = n.marginY;
    e.preNudgeMarginZ = n.marginZ;
    e.preNudgeDepth = n.depth;
    e.preNudgeDepthRatio = n.depthRatio;
}

// A final step: full-resolution volume of X x fullY x Z, REF at refAt(x, z),
// flattening row R, two bands of the given heights and tops.
template <typename RefAt>
void SetUpFinal(LOCTLayerSegVOQ& e, int X, int fullY, int Z, RefAt refAt, int R, int top2,
                int height2, int top3, int height3, Nudge n2, Nudge n3)
{
    const I3DPointf voxel{1.0f, 1.0f, 1.0f};
    e.origSize = {X, fullY, Z};
    e.origVoxelSize = voxel;
    e.CreateSurfaceSet(e.origSurfaces, e.origSize, voxel);
    e.CreateSurfaceSet(e.flatSurfaces, e.origSize, voxel);
    for (int z = 0; z < Z; ++z)
        for (int x = 0; x < X; ++x)
        {
            // Points are stored surface by surface, then by B-scan, then by A-scan, and REF is
            // surface 12. The flattened set puts REF at row R everywhere, so full-resolution depth
            // y maps to band row y - refAt(x, z) + R - bandTops[b].
            e.origSurfaces->points[(12 * Z + z) * X + x].y = refAt(x, z);
            e.flatSurfaces->points[(12 * Z + z) * X + x].y = R;
        }
    // For example, with REF 15, R 15 and a band top of 5, depth 12 maps to band row 12 - 15 + 15 -
    // 5 = 7.
    e.bandTops[0] = top2;
    e.bandTops[1] = top3;
    e.bandSizes[0] = {X, height2, Z};
    e.bandSizes[1] = {X, height3, Z};
    e.bandVoxelSizes[0] = e.bandVoxelSizes[1] = voxel;
    // Band 0 takes surfaces 0 to 5 and band 1 takes surfaces 6 to 11; REF, surface 12, belongs to
    // neither.
    e.finalSurfaceIndices[0] = {0, 1, 2, 3, 4, 5};
    e.finalSurfaceIndices[1] = {6, 7, 8, 9, 10, 11};
    for (int b = 0; b < 2; ++b)
        for (int g : e.finalSurfaceIndices[b])
            Fill(e.bandCosts[g], e.bandSizes[b], voxel, true);
    const Nudge nudges[2] = {n2, n3};
    for (int b = 0; b < 2; ++b)
    {
        e.finalNudgeMarginX[b] = nudges[b].marginX;
        e.finalNudgeMarginY[b] = nudges[b].marginY;
        e.finalNudgeMarginZ[b] = nudges[b].marginZ;
        e.finalNudgeDepth[b] = nudges[b].depth;
        e.finalNudgeDepthRatio[b] = nudges[b].depthRatio;
    }
}

// The cost change written out the long way: a weight volume of the whole
// graph volume and a column list searched linearly.
struct Reference
{
    // Columns are stored as z * W + x in the order they are first reached; costs holds the whole
    // expected volume.
    std::vector<int> columns;
    std::vector<float> costs;
};

Reference ReferenceChange(std::vector<float> costs, I3DPoint size, I3DPointf voxel, Nudge n,
                          int strength, const std::vector<int>& line, bool finalStep)
{
    const int W = size.x, H = size.y, D = size.z;
    // Semi-axes in voxels, rounded: margin 2 at voxel size 1 gives 2, while margin -3 gives
    // int(-2.5) = -2, so the loops below run zero times and nothing is listed or lowered.
    const int ax = int(n.marginX / voxel.x + 0.5f);
    const int ay = int(n.marginY / voxel.y + 0.5f);
    const int az = int(n.marginZ / voxel.z + 0.5f);
    // A zero semi-axis uses 1 as its divisor; only offset 0 then runs on that axis, so its term
    // stays 0.
    const float Ax = ax == 0 ? 1.0f : float(ax * ax);
    const float Ay = ay == 0 ? 1.0f : float(ay * ay);
    const float Az = az == 0 ? 1.0f : float(az * az);
    Reference r;
    std::vector<float> weight(costs.size(), 0.0f);
    // The line is read in triples of x, y and z, and an incomplete trailing triple is ignored.
    for (size_t i = 0; i + 2 < line.size(); i += 3)
    {
        const int px = line[i], py = line[i + 1], pz = line[i + 2];
        // Columns come from the whole rectangle around each line point, clipped to the volume and
        // without duplicates. For example, point (5, 1, 2) with ax 1 and az 0 in a 12-wide volume
        // lists 28, 29 and 30. A column can be listed even where none of its voxels lies inside
        // the ellipsoid.
        for (int dz = -az; dz <= az; ++dz)
            for (int dx = -ax; dx <= ax; ++dx)
            {
                const int x = px + dx, z = pz + dz;
                if (x < 0 || x >= W || z < 0 || z >= D)
                    continue;
                bool known = false;
                for (int c : r.columns)
                    known = known || c == z * W + x;
                if (!known)
                    r.columns.push_back(z * W + x);
            }
        // Voxels with q <= 1 get weight 1 - sqrt(q) / sqrt(3), capped at depthRatio, which is 1 at
        // the centre and about 0.423 on the boundary; where points overlap, the largest weight is
        // kept rather than a sum.
        for (int dz = -az; dz <= az; ++dz)
            for (int dy = -ay; dy <= ay; ++dy)
                for (int dx = -ax; dx <= ax; ++dx)
                {
                    const float q = float(dx * dx) / Ax + float(dy * dy) / Ay + float(dz * dz) / Az;
                    const int x = px + dx, y = py + dy, z = pz + dz;
                    if (q > 1.0f || x < 0 || x >= W || y < 0 || y >= H || z < 0 || z >= D)
                        continue;
                    const float v = std::min(n.depthRatio, 1.0f - std::sqrt(q) / std::sqrt(3.0f));
                    float& w = weight[x + size_t(W) * (y + size_t(H) * z)];
                    if (v > w)
                        w = v;
                }
    }
    // Each weighted voxel drops by (strength + 1) * weight * depth / 3, so strength 2, weight 1
    // and depth 0.6 drop it by 0.6, and strength -1 drops nothing. In the final step a cost of
    // exactly 1.0 is halved first, but only where the weight is positive: with weight 1, strength
    // 0 and depth 0.3 it ends at 0.5 - 0.1 = 0.4.
    for (size_t i = 0; i < costs.size(); ++i)
        if (weight[i] > 0.0f)
        {
            if (finalStep && costs[i] == 1.0f)
                costs[i] = 0.5f;
            costs[i] = costs[i] + (float(strength + 1) * (weight[i] * n.depth)) / -3.0f;
        }
    r.costs = std::move(costs);
    return r;
}

// Every list of a step holds count entries, and the newest entry's arrays
// are its columns before and after.
void ExpectHistory(const LOCTLayerSegVOQ& e, bool finalStep, size_t count,
                   const std::vector<float>& before, const std::vector<float>& after,
                   I3DPoint size)
{
    // All eight history lists of the chosen step must hold count entries. In the newest entry,
    // each listed column's old and new arrays must hold that column's full height of values from
    // before and after.
    const auto& columns = finalStep ? e.finalNudgeColumns : e.preNudgeColumns;
    const auto& oldCosts = finalStep ? e.finalNudgeOldCosts : e.preNudgeOldCosts;
    const auto& newCosts = finalStep ? e.finalNudgeNewCosts : e.preNudgeNewCosts;
    const size_t sizes[8] = {
        finalStep ? e.finalNudgeSurfaces.size() : e.preNudgeSurfaces.size(),
        finalStep ? e.finalNudgeStrengths.size() : e.preNudgeStrengths.size(),
        finalStep ? e.finalNudgeSegmentations.size() : e.preNudgeSegmentations.size(),
        finalStep ? e.finalNudgePoints.size() : e.preNudgePoints.size(),
        finalStep ? e.finalNudgeGraphPoints.size() : e.preNudgeGraphPoints.size(),
        columns.size(), oldCosts.size(), newCosts.size()};
    for (size_t s : sizes)
        ASSERT_EQ(s, count);
    // With no entries, the empty before and after vectors are never read.
    if (count == 0)
        return;
    ASSERT_EQ(oldCosts.back().size(), columns.back().size());
    ASSERT_EQ(newCosts.back().size(), columns.back().size());
    for (size_t n = 0; n < columns.back().size(); ++n)
    {
        const int c = columns.back()[n];
        const int x = c % size.x, z = c / size.x;
        for (int y = 0; y < size.y; ++y)
        {
            const size_t voxel = x + size_t(size.x) * (y + size_t(size.y) * z);
            ASSERT_EQ(oldCosts.back()[n][y], before[voxel]) << "column " << c << " y " << y;
            ASSERT_EQ(newCosts.back()[n][y], after[voxel]) << "column " << c << " y " << y;
        }
    }
}

struct Bresenham
{
    const char* name;
    int from[3];
    int to[3];
    std::vector<int> expected;
};

TEST(EditLine, RasterisesFromTheStartToOneStepBeforeTheEnd)
{
    const Bresenham cases[] = {
        {"x drives", {0, 0, 0}, {3, 1, 0}, {0, 0, 0, 1, 0, 0, 2, 1, 0}},
        {"y drives", {0, 0, 0}, {1, 3, 0}, {0, 0, 0, 0, 1, 0, 1, 2, 0}},
        {"z drives", {0, 0, 0}, {0, 0, 2}, {0, 0, 0, 0, 0, 1}},
        {"backwards", {3, 0, 0}, {0, 0, 0}, {3, 0, 0, 2, 0, 0, 1, 0, 0}},
        {"ties go to x", {0, 0, 0}, {2, 2, 2}, {0, 0, 0, 1, 1, 1}},
        {"zero length", {4, 5, 6}, {4, 5, 6}, {}},
        {"ends of the int range", {INT_MAX - 2, INT_MIN, 0}, {INT_MAX, INT_MIN + 1, 0},
         {INT_MAX - 2, INT_MIN, 0, INT_MAX - 1, INT_MIN, 0}},
    };
    LOCTLayerSegVOQ e;
    for (const Bresenham& c : cases)
    {
        // Output is appended after the 7, 7, 7 prefix, three ints per voxel, from the start voxel
        // up to but not including the end. The axis with the largest change drives, ties go to x,
        // and values at the ends of the int range are stepped without overflow.
        std::vector<int> out = {7, 7, 7};
        e.Bresenham3D(c.from[0], c.from[1], c.from[2], c.to[0], c.to[1], c.to[2], out);
        std::vector<int> expected = {7, 7, 7};
        expected.insert(expected.end(), c.expected.begin(), c.expected.end());
        EXPECT_EQ(out, expected) << c.name;
    }
}

struct PreCase
{
    const char* name;
    Nudge nudge;
    int strength;
    Points points;
    std::vector<int> columns; // expected column list, when given
    // Tells an expected empty list apart from an unchecked one, since both leave columns empty.
    bool checkColumns;
};

TEST(EditPreCosts, ChangesTheNeighbourhoodOfTheLineAsTheLongForm)
{
    // Down-sampled volume 12 x 10 x 5 with f = 4; voxels 1 x 1 x 1 mm.
    const I3DPoint down{12, 10, 5};
    const I3DPointf voxel{1.0f, 1.0f, 1.0f};
    const Nudge usual{1.0f, 1.0f, 0.0f, 0.6f, 0.8f};
    // Point (13, 3, 5) with semi-axes 2 and 1 lists only column 4 * 12 + 11 = 59; there dx -2 and
    // dz -1 give q = 2, so no cost changes.
    const PreCase cases[] = {
        {"single point at its down-sampled depth", usual, 2, {{5, 7, 2}}, {}, false},
        {"single point columns in order", usual, 2, {{5, 7, 2}}, {28, 29, 30}, true},
        {"identical points change nothing", usual, 2, {{5, 7, 2}, {5, 7, 2}}, {}, true},
        {"no points", usual, 1, {}, {}, true},
        {"line ends before its last point", {0.0f, 0.0f, 0.0f, 0.6f, 1.0f}, 2,
         {{2, 8, 1}, {6, 8, 1}}, {14, 15, 16, 17}, true},
        {"polyline joins its segments", usual, 1, {{1, 4, 0}, {4, 16, 0}, {9, 20, 3}}, {}, false},
        {"rectangle corners and both axes", {2.0f, 1.0f, 1.0f, 0.9f, 0.7f}, 1, {{6, 20, 2}}, {},
         false},
        {"strength 0", usual, 0, {{5, 7, 2}}, {}, false},
        {"strength -1 lowers nothing", usual, -1, {{5, 7, 2}}, {}, false},
        {"depth_ratio 0 lowers nothing", {1.0f, 1.0f, 0.0f, 0.6f, 0.0f}, 2, {{5, 7, 2}}, {},
         false},
        {"depth_ratio above 1", {1.0f, 1.0f, 0.0f, 0.6f, 3.0f}, 2, {{5, 7, 2}}, {}, false},
        {"point at the corner of the volume", usual, 2, {{0, 0, 0}}, {0, 1}, true},
        {"point beyond the border", {2.0f, 1.0f, 1.0f, 0.6f, 0.8f}, 2, {{13, 3, 5}}, {59}, true},
        {"negative margin lists no column", {-3.0f, 1.0f, 0.0f, 0.6f, 0.8f}, 2, {{5, 7, 2}}, {},
         true},
    };
    for (const PreCase& c : cases)
    {
        SCOPED_TRACE(c.name);
        LOCTLayerSegVOQ e;
        SetUpPre(e, down, 4, voxel, c.nudge);
        const std::vector<float> before = CostsOf(e.downCosts[6]);
        const std::vector<float> untouched = CostsOf(e.downCosts[0]);
        ASSERT_EQ(e.PreChangeDownCosts(6, c.strength, c.points), 0);
        const std::vector<float> after = CostsOf(e.downCosts[6]);

        std::vector<int> line;
        // A single point becomes one voxel at its down-sampled depth. Two identical points
        // rasterise to nothing, so they change nothing.
        if (c.points.size() == 1)
            line = {c.points[0].x, c.points[0].y / 4, c.points[0].z};
        for (size_t i = 0; i + 1 < c.points.size(); ++i)
            e.Bresenham3D(c.points[i].x, c.points[i].y, c.points[i].z, c.points[i + 1].x,
                          c.points[i + 1].y, c.points[i + 1].z, line);
        // With several points, the line is rasterised at full resolution and only then divided by
        // 4. For example, (2, 8, 1) to (6, 8, 1) gives x 2 to 5 at row 2, which are columns 14 to
        // 17, with the end voxel left out.
        if (c.points.size() > 1)
            for (size_t i = 1; i < line.size(); i += 3)
                line[i] /= 4;
        const Reference r = ReferenceChange(before, down, voxel, c.nudge, c.strength, line, false);
        EXPECT_EQ(after, r.costs);
        EXPECT_EQ(e.preNudgeColumns.back(), r.columns);
        if (c.checkColumns)
        {
            EXPECT_EQ(e.preNudgeColumns.back(), c.columns);
        }
        // An edit touches only the named surface's volume.
        EXPECT_EQ(CostsOf(e.downCosts[0]), untouched);

        EXPECT_EQ(e.preNudgeSurfaces.back(), 6);
        EXPECT_EQ(e.preNudgeStrengths.back(), c.strength);
        EXPECT_EQ(e.preNudgeSegmentations.back(), LSEGMENTATION_PRE);
        EXPECT_EQ(e.preNudgePoints.back(), c.points);
        // Graph points are the given points with depth divided by 4.
        Points graph = c.points;
        for (I3DPoint& p : graph)
            p.y /= 4;
        EXPECT_EQ(e.preNudgeGraphPoints.back(), graph);
        ExpectHistory(e, false, 1, before, after, down);
    }
}

TEST(EditPreCosts, SinglePointValuesAndStrengthRatio)
{
    // One point at full-resolution depth 7, f = 4: down-sampled depth 1.
    const I3DPoint down{12, 10, 5};
    const I3DPointf voxel{1.0f, 1.0f, 1.0f};
    // Margins of 1, 1 and 0 give semi-axes of 1, 1 and 0, and point (5, 7, 2) sits at down-sampled
    // row 1.
    const Nudge nudge{1.0f, 1.0f, 0.0f, 0.6f, 1.0f};
    float drop[3] = {};
    for (int strength = 0; strength <= 2; ++strength)
    {
        LOCTLayerSegVOQ e;
        SetUpPre(e, down, 4, voxel, nudge);
        const std::vector<float> before = CostsOf(e.downCosts[11]);
        ASSERT_EQ(e.PreChangeDownCosts(11, strength, {{5, 7, 2}}), 0);
        const std::vector<float> after = CostsOf(e.downCosts[11]);
        auto at = [&](const std::vector<float>& v, int x, int y, int z) {
            return v[x + 12 * (y + 10 * z)];
        };
        drop[strength] = at(before, 5, 1, 2) - at(after, 5, 1, 2);
        // Boundary of the ellipsoid: weight 1 - 1/sqrt(3).
        const float edge = 1.0f - 1.0f / std::sqrt(3.0f);
        // (4, 1, 2) is one step along x, on the ellipsoid's boundary, so its weight is 1 -
        // 1/sqrt(3).
        EXPECT_FLOAT_EQ(at(before, 4, 1, 2) - at(after, 4, 1, 2),
                        float(strength + 1) * edge * 0.6f / 3.0f);
        EXPECT_EQ(at(after, 4, 0, 2), at(before, 4, 0, 2)); // corner of the rectangle
        EXPECT_EQ(at(after, 5, 1, 1), at(before, 5, 1, 1)); // semi-axis 0 along z
    }
    // At the centre the weight is 1, so the drop is (strength + 1) * 0.6 / 3: 0.2, 0.4 and 0.6 for
    // strengths 0, 1 and 2.
    EXPECT_FLOAT_EQ(drop[2], 0.6f);
    EXPECT_FLOAT_EQ(drop[0], drop[2] / 3.0f);
    EXPECT_FLOAT_EQ(drop[1], 2.0f * drop[2] / 3.0f);
}

TEST(EditPreCosts, EditsAccumulateInOrder)
{
    LOCTLayerSegVOQ e;
    SetUpPre(e, {12, 10, 5}, 4, {1.0f, 1.0f, 1.0f}, {1.0f, 1.0f, 1.0f, 0.6f, 0.8f});
    const std::vector<float> first = CostsOf(e.downCosts[0]);
    ASSERT_EQ(e.PreChangeDownCosts(0, 1, {{5, 7, 2}, {8, 7, 2}}), 0);
    const std::vector<float> second = CostsOf(e.downCosts[0]);
    ASSERT_EQ(e.PreChangeDownCosts(0, 2, {{6, 9, 2}}), 0);
    const std::vector<float> third = CostsOf(e.downCosts[0]);
    const std::vector<float> other = CostsOf(e.downCosts[8]);
    // Depth 30 maps to row 7. This edit becomes the newest entry, so the history is checked
    // against surface 8's volume.
    ASSERT_EQ(e.PreChangeDownCosts(8, 0, {{2, 30, 4}}), 0);
    ExpectHistory(e, false, 3, other, CostsOf(e.downCosts[8]), {12, 10, 5});
    // Surface 0's costs stay as the second edit left them.
    EXPECT_EQ(CostsOf(e.downCosts[0]), third);
    EXPECT_EQ(e.preNudgeSurfaces, std::deque<int>({0, 0, 8}));
    // Surfaces and strengths are kept in edit order.
    EXPECT_EQ(e.preNudgeStrengths, std::deque<int>({1, 2, 0}));
    // The second edit's arrays start from the first edit's new costs.
    for (size_t n = 0; n < e.preNudgeColumns[1].size(); ++n)
    {
        const int c = e.preNudgeColumns[1][n];
        for (int y = 0; y < 10; ++y)
        {
            const size_t voxel = c % 12 + 12 * (y + 10 * size_t(c / 12));
            EXPECT_EQ(e.preNudgeOldCosts[1][n][y], second[voxel]);
            EXPECT_EQ(e.preNudgeNewCosts[1][n][y], third[voxel]);
        }
    }
}

struct FinalCase
{
    const char* name;
    int surface;
    int strength;
    Points points;
};

TEST(EditFinalCosts, ChangesTheEditedBandThroughTheFlatteningShift)
{
    // Full volume 10 x 40 x 4; REF varies by column; R = 24; band 2 from
    // flattened row 10 (22 rows), band 3 from row 20 (16 rows).
    auto ref = [](int x, int z) { return 20 + x % 3 + z; };
    const Nudge n2{1.0f, 1.0f, 1.0f, 0.3f, 0.8f};
    const Nudge n3{2.0f, 2.0f, 0.0f, 0.9f, 1.0f};
    const FinalCase cases[] = {
        {"surface 5 edits band 2", 5, 1, {{4, 12, 1}}},
        {"surface 6 edits band 3 with its own values", 6, 1, {{4, 12, 1}}},
        {"line converted at each line point's own column", 3, 2, {{1, 14, 0}, {8, 18, 3}}},
        {"strength -1 still halves costs of 1.0", 2, -1, {{5, 16, 2}, {7, 16, 2}}},
        {"strength 0", 9, 0, {{2, 25, 1}, {6, 30, 2}}},
        {"point columns outside the volume are dropped", 1, 2, {{-3, 14, 1}, {3, 14, 1}}},
        {"single point outside the volume", 1, 2, {{3, 14, 9}}},
        {"identical points", 4, 2, {{3, 14, 1}, {3, 14, 1}}},
    };
    for (const FinalCase& c : cases)
    {
        SCOPED_TRACE(c.name);
        LOCTLayerSegVOQ e;
        SetUpFinal(e, 10, 40, 4, ref, 24, 10, 22, 20, 16, n2, n3);
        // Surfaces 0 to 5 edit band 0 and the rest edit band 1; other names a surface of the other
        // band, whose volume must keep its values.
        const int b = c.surface <= 5 ? 0 : 1;
        const I3DPoint size = e.bandSizes[b];
        const int other = b == 0 ? 7 : 0;
        const std::vector<float> before = CostsOf(e.bandCosts[c.surface]);
        const std::vector<float> untouched = CostsOf(e.bandCosts[other]);
        ASSERT_EQ(e.FinalChangeBandCosts(c.surface, c.strength, c.points), 0);
        const std::vector<float> after = CostsOf(e.bandCosts[c.surface]);

        // For example, point (4, 12, 1) has REF 20 + 1 + 1 = 22, so its band 0 row is 12 - 22 + 24
        // - 10 = 4.
        auto toBand = [&](int x, int y, int z) { return y - ref(x, z) + 24 - e.bandTops[b]; };
        auto inside = [](int x, int z) { return x >= 0 && x < 10 && z >= 0 && z < 4; };
        std::vector<int> line;
        Points graph;
        // Points in columns outside the volume are dropped from the graph points. A lone outside
        // point leaves an empty line, yet the edit is still recorded.
        for (const I3DPoint& p : c.points)
            if (inside(p.x, p.z))
                graph.push_back({p.x, toBand(p.x, p.y, p.z), p.z});
        if (c.points.size() == 1 && !graph.empty())
            line = {graph[0].x, graph[0].y, graph[0].z};
        std::vector<int> full;
        // Lines are rasterised in full-resolution coordinates. Each voxel is then converted with
        // the REF of its own column, and voxels whose column lies outside are dropped.
        for (size_t i = 0; i + 1 < c.points.size(); ++i)
            e.Bresenham3D(c.points[i].x, c.points[i].y, c.points[i].z, c.points[i + 1].x,
                          c.points[i + 1].y, c.points[i + 1].z, full);
        for (size_t i = 0; i < full.size(); i += 3)
            if (inside(full[i], full[i + 2]))
                line.insert(line.end(), {full[i], toBand(full[i], full[i + 1], full[i + 2]),
                                         full[i + 2]});
        const Reference r =
            ReferenceChange(before, size, {1.0f, 1.0f, 1.0f}, b == 0 ? n2 : n3, c.strength, line,
                            true);
        EXPECT_EQ(after, r.costs);
        EXPECT_EQ(e.finalNudgeColumns.back(), r.columns);
        EXPECT_EQ(CostsOf(e.bandCosts[other]), untouched);
        EXPECT_EQ(e.finalNudgeSegmentations.back(), b == 0 ? LSEGMENTATION_BAND2 : LSEGMENTATION_BAND3);
        EXPECT_EQ(e.finalNudgePoints.back(), c.points);
        EXPECT_EQ(e.finalNudgeGraphPoints.back(), graph);
        ExpectHistory(e, true, 1, before, after, size);
        // A final-step edit adds nothing to the pre step's history.
        EXPECT_TRUE(e.preNudgePoints.empty());
    }
}

TEST(EditFinalCosts, CostOfOneIsHalvedBeforeTheChange)
{
    // Weight 1 at the point, strength 0, depth 0.3: 1.0 ends at 0.4 and 0.9 at 0.8.
    for (float start : {1.0f, 0.9f})
    {
        LOCTLayerSegVOQ e;
        SetUpFinal(
            e, 6, 30, 3, [](int, int) { return 15; }, 15, 5, 20, 10, 15,
            {0.0f, 0.0f, 0.0f, 0.3f, 1.0f}, {0.0f, 0.0f, 0.0f, 0.3f, 1.0f});
        float* costs = e.bandCosts[2]->Buffer();
        const size_t voxel = 3 + 6 * (7 + 20 * 1); // full-resolution row 12 of column (3, 1)
        costs[voxel] = start;
        ASSERT_EQ(e.FinalChangeBandCosts(2, 0, {{3, 12, 1}}), 0);
        // 1.0 is halved to 0.5 and then lowered by 0.3 / 3 = 0.1 to 0.4; 0.9 is only lowered, to
        // 0.8.
        EXPECT_FLOAT_EQ(costs[voxel], start == 1.0f ? 0.4f : 0.8f);
    }
}

// n points alternating between two corners of the 12 x 40 x 5 volume.
Points ZigZag(int n)
{
    // Each step runs 39 voxels along y, the longest axis. So 40 points rasterise to 39 * 39 = 1521
    // voxels, which is refused, and 16 points to 585, which is accepted.
    Points points;
    for (int i = 0; i < n; ++i)
        points.push_back(i % 2 == 0 ? I3DPoint{0, 0, 0} : I3DPoint{11, 39, 4});
    return points;
}

TEST(EditRefused, SurfacesWithoutCostVolumeAndOverlongLines)
{
    const Nudge usual{1.0f, 1.0f, 1.0f, 0.6f, 0.8f};
    struct Refusal
    {
        const char* name;
        bool finalStep;
        int surface;
        Points points;
    };
    const Refusal cases[] = {
        {"pre: surface outside the pre graph", false, 3, {{1, 1, 1}}},
        {"pre: REF", false, 12, {{1, 1, 1}}},
        {"pre: negative surface", false, -1, {{1, 1, 1}}},
        {"pre: line of billions of points", false, 0, {{0, 0, 0}, {2000000000, 0, 0}}},
        {"pre: line across the int range", false, 0, {{INT_MIN, 0, 0}, {INT_MAX, 0, 0}}},
        {"pre: polyline running to and fro", false, 0, ZigZag(40)},
        {"final: REF", true, 12, {{1, 12, 1}}},
        {"final: surface 13", true, 13, {{1, 12, 1}}},
        {"final: surface missing from a short band list", true, 9, {{1, 12, 1}}},
        {"final: line of billions of points", true, 2, {{1, 12, 1}, {1, 12, -2100000000}}},
    };
    for (const Refusal& c : cases)
    {
        SCOPED_TRACE(c.name);
        LOCTLayerSegVOQ e;
        SetUpPre(e, {12, 10, 5}, 4, {1.0f, 1.0f, 1.0f}, usual);
        SetUpFinal(
            e, 12, 40, 5, [](int, int) { return 20; }, 24, 10, 22, 20, 16, usual, usual);
        // Band 1 now lists only surfaces 6 to 8, so surface 9 is refused even though its volume
        // was filled.
        e.finalSurfaceIndices[1] = {6, 7, 8};
        std::vector<std::vector<float>> before;
        // Volumes never created are skipped, both here and in the comparison after the refused
        // edit.
        for (int g = 0; g < LOCTLayerSegVOQ::bandCostCount; ++g)
            before.push_back(e.bandCosts[g]->isCreated ? CostsOf(e.bandCosts[g]) : std::vector<float>());
        const std::vector<float> pre0 = CostsOf(e.downCosts[0]);
        const int status = c.finalStep ? e.FinalChangeBandCosts(c.surface, 2, c.points)
                                       : e.PreChangeDownCosts(c.surface, 2, c.points);
        EXPECT_EQ(status, -1);
        // A refused edit adds no entry to either step's history and changes no costs.
        ExpectHistory(e, false, 0, {}, {}, {});
        ExpectHistory(e, true, 0, {}, {}, {});
        EXPECT_EQ(CostsOf(e.downCosts[0]), pre0);
        for (int g = 0; g < LOCTLayerSegVOQ::bandCostCount; ++g)
        {
            if (e.bandCosts[g]->isCreated)
            {
                EXPECT_EQ(CostsOf(e.bandCosts[g]), before[g]);
            }
        }
    }
}

// The history of a step holds at most historyBytesLimit bytes of recorded
// costs: a replayed file of thousands of long lines is refused edit by edit
// instead of exhausting memory; what was recorded stays.
TEST(EditRefused, EditsBeyondTheHistoryLimit)
{
    const Nudge usual{1.0f, 1.0f, 1.0f, 0.6f, 0.8f};
    for (const bool finalStep : {false, true})
    {
        SCOPED_TRACE(finalStep ? "final" : "pre");
        LOCTLayerSegVOQ e;
        SetUpPre(e, {12, 10, 5}, 4, {1.0f, 1.0f, 1.0f}, usual);
        SetUpFinal(
            e, 12, 40, 5, [](int, int) { return 20; }, 24, 10, 22, 20, 16, usual, usual);
        const Points line = finalStep ? Points{{0, 12, 2}, {11, 12, 2}} : Points{{0, 5, 2}, {11, 5, 2}};
        auto change = [&] {
            return finalStep ? e.FinalChangeBandCosts(2, 1, line) : e.PreChangeDownCosts(0, 1, line);
        };
        ASSERT_EQ(change(), 0);
        const auto& columns = finalStep ? e.finalNudgeColumns : e.preNudgeColumns;
        // Each recorded column holds one value per row: the band height in the final step, the
        // down-sampled height in the pre step.
        const int height = finalStep ? e.bandSizes[0].y : e.downSize.y;
        ASSERT_FALSE(columns.back().empty());
        // Leaves room for exactly three edits' old and new arrays. For the pre line, x 0 to 10
        // with semi-axis 1 spans 12 columns and z 2 with semi-axis 1 spans 3 B-scans, 36 columns
        // in all, so the limit is 3 * 36 * 2 * 10 * 4 = 8640 bytes.
        e.historyBytesLimit = 3 * uint64_t(columns.back().size()) * 2 * height * sizeof(float);
        EXPECT_EQ(change(), 0);
        EXPECT_EQ(change(), 0);
        const LCost* cost = finalStep ? e.bandCosts[2] : e.downCosts[0];
        const std::vector<float> full = CostsOf(cost);
        testing::internal::CaptureStderr();
        // The fourth edit is refused with a message on stderr, and the three recorded entries and
        // the costs stay as they were.
        EXPECT_EQ(change(), -1);
        const std::string err = testing::internal::GetCapturedStderr();
        EXPECT_NE(err.find("the edit history of the step is full; edit refused"), std::string::npos)
            << err;
        EXPECT_EQ((finalStep ? e.finalNudgePoints : e.preNudgePoints).size(), 3u);
        EXPECT_EQ(CostsOf(cost), full);
    }
}

TEST(EditRefused, PolylineOfUsualLengthIsAccepted)
{
    LOCTLayerSegVOQ e;
    SetUpPre(e, {12, 10, 5}, 4, {1.0f, 1.0f, 1.0f}, {1.0f, 1.0f, 1.0f, 0.6f, 0.8f});
    // Sixteen zigzag points, 585 voxels, are accepted as a single edit.
    EXPECT_EQ(e.PreChangeDownCosts(0, 2, ZigZag(16)), 0);
    EXPECT_EQ(e.preNudgePoints.size(), 1u);
}

TEST(EditRefused, NoCostVolumeYet)
{
    LOCTLayerSegVOQ e;
    e.preSurfaceIndices = {0, 6, 8, 11};
    // No cost volume exists, so both steps refuse an edit even of a listed surface and record
    // nothing.
    EXPECT_EQ(e.PreChangeDownCosts(0, 1, {{1, 1, 1}}), -1);
    EXPECT_EQ(e.FinalChangeBandCosts(0, 1, {{1, 1, 1}}), -1);
    EXPECT_TRUE(e.preNudgePoints.empty());
    EXPECT_TRUE(e.finalNudgePoints.empty());
    // Undo and re-segmentation of an empty history do nothing.
    EXPECT_EQ(e.PreUndo(false), 0);
    EXPECT_EQ(e.PreUndo(true), 0);
    EXPECT_EQ(e.FinalUndo(false), 0);
    EXPECT_EQ(e.PreResegmentSurfacesInDownOCT(true), 0);
    EXPECT_EQ(e.FinalResegmentSurfacesInBandOCT(false), 0);
}

} // namespace
