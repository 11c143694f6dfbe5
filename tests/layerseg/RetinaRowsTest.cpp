/*
 * Checks that LRetinaRows::Find, given a synthetic volume, returns the bright tissue rows widened
 * by the margin, or the whole column when no band can be found. Volume fills a buffer from a
 * per-voxel function, and the cases trace the expected rows from the band bounds plus or minus 25
 * rows.
 */
#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "layerseg/LRetinaRows.h"
#include "octlib/OCTTypes.h"

namespace
{

constexpr int kX = 120, kY = 250, kZ = 4;
const OCTLib::I3DPointf kVoxel{0.01f, 0.008f, 0.1f}; // a margin of 0.2 mm is 25 rows

using Sample = std::function<int(int x, int y, int z)>;

std::vector<unsigned short> Volume(const Sample& f)
{
    // Stored with x fastest, then y, then B-scan z, which is the layout Find is given.
    std::vector<unsigned short> v(size_t(kX) * kY * kZ);
    for (int z = 0; z < kZ; ++z)
        for (int y = 0; y < kY; ++y)
            for (int x = 0; x < kX; ++x)
                v[(size_t(z) * kY + y) * kX + x] = static_cast<unsigned short>(f(x, y, z));
    return v;
}

// Background with a little speckle, tissue bright between the rows given.
int Speckle(int x, int y, int z) { return 1000 + (x * 7 + y * 13 + z * 5) % 300; }
Sample Band(std::function<bool(int x, int y, int z)> inside)
{
    // Tissue at 20000 stands far above the speckle, which is 1000 to 1299.
    return [inside](int x, int y, int z) { return inside(x, y, z) ? 20000 : Speckle(x, y, z); };
}

} // namespace

TEST(RetinaRows, BrightRowsWidenedByTheMarginOrTheWholeColumn)
{
    struct Case
    {
        const char* name;
        Sample sample;
        int first, last; // expected rows; 0 and kY - 1: the whole column
    };
    // Tilted: the top is 60 - 25 = 35 at x = 0, z = 0, and the bottom is 100 + 119/2 + 5*3 = 174,
    // plus 25. Detached: 60 - 25 = 35 and 156 + 25 = 181, so the gap between the two bands stays
    // inside the result.
    const std::vector<Case> cases = {
        {"flat retina", Band([](int, int y, int) { return y >= 100 && y <= 140; }), 75, 165},
        {"tilted across the B-scan and between B-scans",
         Band([](int x, int y, int z) { return y >= 60 + x / 2 + 5 * z && y <= 100 + x / 2 + 5 * z; }),
         35, 100 + 59 + 15 + 25},
        {"detached: retina and RPE apart",
         Band([](int, int y, int) { return (y >= 60 && y <= 100) || (y >= 150 && y <= 156); }), 35,
         181},
        {"lone bright speckle rows count for nothing",
         [](int x, int y, int z) {
             if (y >= 100 && y <= 140)
                 return 20000;
             // Only every 17th column of rows 10 and 230 is bright, so these rows must not widen
             // the result.
             return (y == 10 || y == 230) && x % 17 == 0 ? 30000 : Speckle(x, y, z);
         },
         75, 165},
        {"retina at the top of the image", Band([](int, int y, int) { return y <= 40; }), 0, 65},
        {"a retina filling most of the column",
         Band([](int, int y, int) { return y >= 30 && y <= 200; }), 0, kY - 1},
        {"no contrast", [](int, int, int) { return 5000; }, 0, kY - 1},
        {"tissue in too few columns", Band([](int x, int y, int) { return x < 30 && y >= 100 && y < 120; }),
         0, kY - 1},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        const std::vector<unsigned short> v = Volume(c.sample);
        const LRetinaRows rows = LRetinaRows::Find(v.data(), {kX, kY, kZ}, kVoxel, 0.2f);
        EXPECT_EQ(rows.first, c.first);
        // The last row is derived from count, so this also checks that count matches the range.
        EXPECT_EQ(rows.first + rows.count - 1, c.last);
    }
}

TEST(RetinaRows, UnusableInputGivesTheWholeColumnOrNothing)
{
    const std::vector<unsigned short> v = Volume(Band([](int, int y, int) { return y > 100 && y < 120; }));
    // Null data yields an empty range, while a zero row height or a NaN margin yields the whole
    // column.
    LRetinaRows rows = LRetinaRows::Find(nullptr, {kX, kY, kZ}, kVoxel, 0.2f);
    EXPECT_EQ(rows.count, 0);
    rows = LRetinaRows::Find(v.data(), {kX, kY, kZ}, {0.01f, 0.0f, 0.1f}, 0.2f);
    EXPECT_EQ(rows.first, 0);
    EXPECT_EQ(rows.count, kY);
    rows = LRetinaRows::Find(v.data(), {kX, kY, kZ}, kVoxel, std::nanf(""));
    EXPECT_EQ(rows.count, kY);
}
