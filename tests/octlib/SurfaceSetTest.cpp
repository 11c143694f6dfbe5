// Surface sets: Create with and without points, Delete, and the lookups by
// name and instance, which end the process when not exactly one matches.

#include <gtest/gtest.h>

#include <unistd.h>

#include <string>
#include <vector>

#include "octlib/ISurfaces.h"

using OCTLib::I3DPoint;
using OCTLib::ISurfaces;

namespace
{

// Creates a set without points over sizeX x sizeZ columns with these names
// and instances (labels follow the names) and a recognisable header.
void CreateSet(ISurfaces& set, int sizeX, int sizeZ, const std::vector<ISURFACENAME>& names,
               const std::vector<std::string>& instances)
{
    // Each label is cast from its name's integer value; the test at 315 relies on labels and names
    // sharing values.
    std::vector<ISURFACELABEL> labels;
    for (ISURFACENAME name : names)
        labels.push_back(ISURFACELABEL(int(name)));
    // Overload without points. The header strings go in a fixed order, and the scan size puts 885
    // between the column counts.
    set.Create(sizeX, sizeZ, int(names.size()), labels.data(), names.data(), instances.data(),
               "4.0.0", "exe", "1.2", "01/02/2024", "Configuration-Default.json", "authors",
               "institute", "comment", "03/04/2025", "10:11:12", "modifier", true,
               IMANUFACTURER_TOPCON, {sizeX, 885, sizeZ}, {0.01f, 0.0026f, 0.05f},
               ILATERALITY_OD, ISCANCENTERTYPE_MACULA);
}

// Sets depth y of every point to 1000 * surface + 10 * z + x.
void NumberDepths(ISurfaces& set)
{
    // Points are stored surface after surface, row z after row z, x fastest. For example, surface
    // 1, z 2, x 1 sits at index (1*3+2)*4+1 = 21 and gets depth 1021.
    for (int s = 0; s < set.surfaceNum; ++s)
        for (int z = 0; z < set.surfaceSizeZ; ++z)
            for (int x = 0; x < set.surfaceSizeX; ++x)
                set.points[(s * set.surfaceSizeZ + z) * set.surfaceSizeX + x].y =
                    1000 * s + 10 * z + x;
}

// Lookups print on standard output; the death tests read standard error.
void StdoutToStderr()
{
    // Run inside each EXPECT_EXIT statement, so only the death-test child sends its standard
    // output to standard error, where the regex looks.
    dup2(STDERR_FILENO, STDOUT_FILENO);
}

} // namespace

// Delete on a set that was never created does nothing and can be repeated.
TEST(SurfaceSet, NewSetIsEmptyAndDeletingItTwiceChangesNothing)
{
    ISurfaces set;
    EXPECT_FALSE(set.isAllocated);
    EXPECT_FALSE(set.isSurface2DAllocated);
    EXPECT_TRUE(set.version.empty());
    EXPECT_TRUE(set.modifier.empty());
    set.Delete();
    set.Delete();
    EXPECT_FALSE(set.isAllocated);
    EXPECT_FALSE(set.isSurface2DAllocated);
}

TEST(SurfaceSet, CreateWithoutPointsGivesUndefinedDepthsAtTheirColumns)
{
    ISurfaces set;
    CreateSet(set, 4, 2, {ISURFACENAME_ILM, ISURFACENAME_BMEIS, ISURFACENAME_OB_RPE},
              {"a", "b", "c"});
    ASSERT_TRUE(set.isAllocated);
    EXPECT_EQ(set.surfaceSizeX, 4);
    EXPECT_EQ(set.surfaceSizeZ, 2);
    EXPECT_EQ(set.surfaceNum, 3);
    // 24 points = 3 surfaces × 2 rows × 4 columns. For example, i = 13 gives x = 13 % 4 = 1 and z
    // = (13 / 4) % 2 = 1, with depth -1.
    for (int i = 0; i < 24; ++i)
    {
        const I3DPoint p = set.points[i];
        EXPECT_EQ(p.x, i % 4) << i;
        EXPECT_EQ(p.y, -1) << i;
        EXPECT_EQ(p.z, (i / 4) % 2) << i;
    }
    // undefinedRegion holds one flag per column (4 × 2 = 8), shared by all surfaces, and none is
    // set by the create without points.
    for (int i = 0; i < 8; ++i)
        EXPECT_FALSE(set.undefinedRegion[i]) << i;
    EXPECT_EQ(set.names[1], ISURFACENAME_BMEIS);
    EXPECT_EQ(set.labels[2], ISURFACELABEL_OB_RPE);
    EXPECT_EQ(set.instances[2], "c");
    EXPECT_EQ(set.version, "4.0.0");
    EXPECT_EQ(set.configuration, "Configuration-Default.json");
    EXPECT_EQ(set.modificationTime, "10:11:12");
    EXPECT_TRUE(set.approval);
    EXPECT_EQ(set.manufacturer, IMANUFACTURER_TOPCON);
    EXPECT_EQ(set.scanSize, (I3DPoint{4, 885, 2}));
    EXPECT_EQ(set.voxelSize.y, 0.0026f);
    EXPECT_EQ(set.laterality, ILATERALITY_OD);
    EXPECT_EQ(set.centerType, ISCANCENTERTYPE_MACULA);

    set.Delete();
    EXPECT_FALSE(set.isAllocated);
    set.Delete();
    EXPECT_FALSE(set.isAllocated);
}

TEST(SurfaceSet, CreateWithPointsCopiesPointsAndFlagsAndReplacesTheOldArrays)
{
    ISurfaces set;
    // Rows are built from the first set, so that the second Create has old rows to drop.
    CreateSet(set, 3, 3, {ISURFACENAME_ILM}, {""});
    set.GetSurface2D(ISURFACENAME_ILM);
    ASSERT_TRUE(set.isSurface2DAllocated);

    const int sizeX = 3, sizeZ = 2, count = 2;
    std::vector<I3DPoint> points;
    for (int s = 0; s < count; ++s)
        for (int z = 0; z < sizeZ; ++z)
            for (int x = 0; x < sizeX; ++x)
                points.push_back({x, 50 + s * 10 + z * 3 + x, z});
    // Six flags, one per column of the 3 × 2 grid, not one per point.
    const bool flags[6] = {false, true, false, false, false, true};
    const ISURFACELABEL labels[2] = {ISURFACELABEL_ILM, ISURFACELABEL_REF};
    const ISURFACENAME names[2] = {ISURFACENAME_ILM, ISURFACENAME_REF};
    const std::string instances[2] = {"first", "second"};
    set.Create(sizeX, sizeZ, count, points.data(), flags, labels, names, instances, "4.0.0", "", "",
               "", "", "", "", "", "", "", "", false, IMANUFACTURER_NA, {3, 100, 2}, {1, 1, 1},
               ILATERALITY_NA, ISCANCENTERTYPE_NA);
    ASSERT_TRUE(set.isAllocated);
    // The old rows pointed into the old points: they went with them.
    EXPECT_FALSE(set.isSurface2DAllocated);
    EXPECT_EQ(set.surfaceNum, 2);
    // Each point is copied field by field, in the same surface-row-column order.
    for (size_t i = 0; i < points.size(); ++i)
    {
        EXPECT_EQ(set.points[i].x, points[i].x) << i;
        EXPECT_EQ(set.points[i].y, points[i].y) << i;
        EXPECT_EQ(set.points[i].z, points[i].z) << i;
    }
    for (int i = 0; i < 6; ++i)
        EXPECT_EQ(set.undefinedRegion[i], flags[i]) << i;
    EXPECT_EQ(set.instances[1], "second");
    EXPECT_EQ(set.names[1], ISURFACENAME_REF);
    EXPECT_FALSE(set.approval);
}

TEST(SurfaceSet, CreateOfAnImpossibleSizeLeavesTheSetEmpty)
{
    ISurfaces set;
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    // 2^30 × 2^30 columns for 2^20 surfaces cannot be held. The message names the surface count
    // 1048576 (1 << 20), and the set stays empty with surfaceNum 0.
    set.Create(1 << 30, 1 << 30, 1 << 20, nullptr, nullptr, nullptr, "", "", "", "", "", "", "",
               "", "", "", "", false, IMANUFACTURER_NA, {}, {}, ILATERALITY_NA,
               ISCANCENTERTYPE_NA);
    // Not a system error text: the message goes to standard output.
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "Error: not enough memory for 1048576 surfaces\n");
    EXPECT_FALSE(set.isAllocated);
    EXPECT_EQ(set.surfaceNum, 0);
}

TEST(SurfaceSet, LookupsFindTheOneSurfaceByNameAndInstance)
{
    ISurfaces set;
    // The two OB_RPE surfaces differ only by instance, while ILM is unique and can be found by
    // name alone.
    CreateSet(set, 4, 3, {ISURFACENAME_ILM, ISURFACENAME_OB_RPE, ISURFACENAME_OB_RPE},
              {"", "left", "right"});
    NumberDepths(set);

    // A surface starts at surface index × sizeX × sizeZ, so "right" (index 2) starts 2 × 12 points
    // in.
    EXPECT_EQ(set.GetSurface(ISURFACENAME_ILM), set.points);
    EXPECT_EQ(set.GetSurface(ISURFACENAME_OB_RPE, "right"), set.points + 2 * 12);
    // The arguments are x then z: ILM at x 3, z 2 gives 0 + 20 + 3 = 23.
    EXPECT_EQ(set.GetSurfaceY(ISURFACENAME_ILM, 3, 2), 23);
    EXPECT_EQ(set.GetSurfaceY(ISURFACENAME_OB_RPE, "left", 1, 2), 1021);
    EXPECT_EQ(set.GetSurfaceY(ISURFACENAME_OB_RPE, "right", 0, 0), 2000);

    // The rows point into points, one per z, and are kept in surface2D, which the next lookup
    // replaces and Delete frees.
    I3DPoint** rows = set.GetSurface2D(ISURFACENAME_OB_RPE, "left");
    ASSERT_TRUE(set.isSurface2DAllocated);
    EXPECT_EQ(rows, set.surface2D);
    for (int z = 0; z < 3; ++z)
        EXPECT_EQ(rows[z], set.points + 12 + 4 * z) << z;
    // Surface 1, z 2, x 3 gives 1000 + 20 + 3 = 1023.
    EXPECT_EQ(rows[2][3].y, 1023);
    // A new lookup replaces the rows.
    rows = set.GetSurface2D(ISURFACENAME_ILM);
    EXPECT_EQ(rows[1], set.points + 4);
    set.Delete();
    EXPECT_FALSE(set.isSurface2DAllocated);
}

TEST(SurfaceSetDeathTest, LookupsEndTheProcessUnlessExactlyOneMatches)
{
    // The threadsafe style re-runs the test binary for each death test instead of forking the
    // current state.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    ISurfaces set;
    CreateSet(set, 4, 3, {ISURFACENAME_ILM, ISURFACENAME_OB_RPE, ISURFACENAME_OB_RPE},
              {"", "left", "right"});
    const auto exit1 = testing::ExitedWithCode(1);

    // The regex ends in $, so the error line must be the last output before exit code 1. A name
    // alone fails when two instances share it, and also when no surface has it.
    EXPECT_EXIT((StdoutToStderr(), set.GetSurfaceY(ISURFACENAME_OB_RPE, 0, 0)), exit1,
                "Error: GetSurfaceY\\(\\) - Multiple surfaces exist\n$");
    EXPECT_EXIT((StdoutToStderr(), set.GetSurfaceY(ISURFACENAME_BM, 0, 0)), exit1,
                "Error: GetSurfaceY\\(\\) - No surface exists\n$");
    EXPECT_EXIT((StdoutToStderr(), set.GetSurfaceY(ISURFACENAME_OB_RPE, "middle", 0, 0)), exit1,
                "Error: GetSurfaceY\\(\\) - No surface exists\n$");
    EXPECT_EXIT((StdoutToStderr(), set.GetSurface(ISURFACENAME_OB_RPE)), exit1,
                "Error: GetSurface\\(\\) - Multiple surfaces exist\n$");
    EXPECT_EXIT((StdoutToStderr(), set.GetSurface(ISURFACENAME_ILM, "left")), exit1,
                "Error: GetSurface\\(\\) - No surface exists\n$");
    EXPECT_EXIT((StdoutToStderr(), set.GetSurface2D(ISURFACENAME_OB_RPE)), exit1,
                "Error: GetSurface2D\\(\\) - Multiple surfaces exist\n$");
    // An empty instance does not match a name that is absent.
    EXPECT_EXIT((StdoutToStderr(), set.GetSurface2D(ISURFACENAME_REF, "")), exit1,
                "Error: GetSurface2D\\(\\) - No surface exists\n$");

    // Lookups on a set never created, and on one created with zero surfaces, fail with "No surface
    // exists".
    ISurfaces empty;
    EXPECT_EXIT((StdoutToStderr(), empty.GetSurface(ISURFACENAME_NA)), exit1,
                "Error: GetSurface\\(\\) - No surface exists\n$");
    ISurfaces none;
    CreateSet(none, 4, 3, {}, {});
    EXPECT_EXIT((StdoutToStderr(), none.GetSurfaceY(ISURFACENAME_NA, 0, 0)), exit1,
                "Error: GetSurfaceY\\(\\) - No surface exists\n$");
}
