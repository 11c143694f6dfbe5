// The B-scans a snapshot of surface depths finds changed: exactly those
// where a listed surface's depth differs, whatever the change.

#include <gtest/gtest.h>

#include <vector>

#include "layerseg/LDepthSnapshot.h"

namespace
{

using OCTLib::I3DPoint;

struct ChangeCase
{
    const char* name;
    std::vector<I3DPoint> writes; // (x, surface, z) of each depth changed, by +1 unless swapped
    bool swap;                    // swap the depths of the first two writes instead
    std::vector<char> expected;
};

TEST(DepthSnapshot, FindsTheBScansWhereAListedSurfaceChanged)
{
    const int X = 7, Z = 5, surfaces = 4;
    std::vector<I3DPoint> base(size_t(surfaces) * X * Z);
    for (size_t i = 0; i < base.size(); ++i)
        base[i] = {int(i % X), int(i * 37 % 101), 0};
    auto at = [&](std::vector<I3DPoint>& p, const I3DPoint& w) -> int& {
        return p[(size_t(w.y) * Z + w.z) * X + w.x].y;
    };
    const std::vector<ChangeCase> cases = {
        {"nothing", {}, false, {0, 0, 0, 0, 0}},
        {"one depth of a listed surface", {{3, 1, 2}}, false, {0, 0, 1, 0, 0}},
        {"the last A-scan of the last B-scan", {{6, 3, 4}}, false, {0, 0, 0, 0, 1}},
        {"a surface not listed", {{3, 2, 1}}, false, {0, 0, 0, 0, 0}},
        {"two depths swapped in one B-scan", {{0, 0, 3}, {1, 0, 3}}, true, {0, 0, 0, 1, 0}},
        {"the same depth moved between listed surfaces", {{2, 0, 0}, {2, 1, 0}}, true,
         {1, 0, 0, 0, 0}},
    };
    for (const ChangeCase& c : cases)
    {
        SCOPED_TRACE(c.name);
        std::vector<I3DPoint> points = base;
        if (c.swap)
        {
            // Differing values, so that the swap changes both.
            at(points, c.writes[1]) = at(points, c.writes[0]) + 5;
            LDepthSnapshot before;
            ASSERT_TRUE(before.Take(points.data(), X, Z, {0, 1, 3}));
            std::swap(at(points, c.writes[0]), at(points, c.writes[1]));
            EXPECT_EQ(before.ChangedBScans(points.data()), c.expected);
            EXPECT_FALSE(before.Same(points.data()));
            continue;
        }
        LDepthSnapshot before;
        ASSERT_TRUE(before.Take(points.data(), X, Z, {0, 1, 3}));
        EXPECT_TRUE(before.Holds(X, Z, {0, 1, 3}));
        EXPECT_FALSE(before.Holds(X, Z, {0, 1}));
        for (const I3DPoint& w : c.writes)
            at(points, w) += 1;
        EXPECT_EQ(before.ChangedBScans(points.data()), c.expected);
        EXPECT_EQ(before.Same(points.data()), c.expected == std::vector<char>(Z, 0));
    }
    // In steps: the changed B-scans taken anew, or the new digests kept,
    // leave a snapshot of the array as it is now.
    std::vector<I3DPoint> points = base;
    LDepthSnapshot retaken, kept;
    ASSERT_TRUE(retaken.Take(points.data(), X, Z, {1, 3}));
    ASSERT_TRUE(kept.Take(points.data(), X, Z, {1, 3}));
    at(points, {4, 1, 1}) -= 3;
    at(points, {0, 3, 3}) += 2;
    const std::vector<uint64_t> now = kept.Digests(points.data());
    const std::vector<char> changed = kept.Differing(now);
    EXPECT_EQ(changed, std::vector<char>({0, 1, 0, 1, 0}));
    kept.Keep(now);
    EXPECT_TRUE(kept.Same(points.data()));
    retaken.Retake(points.data(), {0, 1, 0, 0, 0});
    EXPECT_EQ(retaken.ChangedBScans(points.data()), std::vector<char>({0, 0, 0, 1, 0}));
    retaken.Retake(points.data(), changed);
    EXPECT_TRUE(retaken.Same(points.data()));

    LDepthSnapshot empty;
    EXPECT_FALSE(empty.Same(base.data()));
    EXPECT_TRUE(empty.ChangedBScans(base.data()).empty());
    EXPECT_FALSE(empty.Take(base.data(), X, Z, {0, -1}));
}

} // namespace
