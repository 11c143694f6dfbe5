// The view controller: surface contours of both views and their variants.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/viewer/ControlModuleFixture.h"

namespace
{

using namespace controltest;

// ---------------------------------------------------------------------------
// Contours

TEST(ControlModuleTest, AnOpenedSurfacesFileBringsContoursToBothViews)
{
    Study study;
    study.open({6, 10, 4}, {0.01f, 0.004f, 0.1f}, [](int, int, int) { return 1; });
    // Three surfaces; surface s at column (x, z) has the depth 2 s + x + z.
    const int count = 3;
    std::vector<ISURFACELABEL> labels(count, ISURFACELABEL_ILM);
    std::vector<ISURFACENAME> names(count, ISURFACENAME_ILM);
    std::vector<std::string> instances(count, "NA");
    OCTLib::ISurfaces set;
    set.Create(6, 4, count, labels.data(), names.data(), instances.data(), "4.0.0", "Lamivex",
               "5.0.0", "NA", "NA", "", "", "", "", "", "", false, IMANUFACTURER_METAIMAGE,
               OCTLib::I3DPoint{6, 10, 4}, OCTLib::I3DPointf{0.01f, 0.004f, 0.1f},
               ILATERALITY_NA, ISCANCENTERTYPE_NA);
    for (int s = 0; s < count; ++s)
        for (int z = 0; z < 4; ++z)
            for (int x = 0; x < 6; ++x)
                set.points[(s * 4 + z) * 6 + x].y = 2 * s + x + z;
    const QString path = study.dir.path() + "/layers.xml";
    ASSERT_EQ(set.SaveXML(path.toStdString().c_str()), 0);

    study.log.clear();
    study.store.OpenDataFile(2, path);
    EXPECT_EQ(study.entries("mesh"),
              (std::vector<std::string>{"mesh 0 0", "mesh 1 0", "mesh 2 0"}));
    EXPECT_EQ(study.log.back(), "point 256 256 0 0");
    const double rows = study.store.spacing[1] * study.rowsPerMm();
    ASSERT_EQ(study.contoursXY.size(), 3u);
    ASSERT_EQ(study.contoursYZ.size(), 3u);
    for (int s = 0; s < count; ++s)
    {
        SCOPED_TRACE(s);
        const auto& xy = study.contoursXY[size_t(s)];
        ASSERT_EQ(xy.size(), 13u);
        for (int x = 0; x < 6; ++x)
            EXPECT_NEAR(xy[2 * x + 1], (2 * s + x) * rows, 1e-3); // B-scan 0
        const auto& yz = study.contoursYZ[size_t(s)];
        ASSERT_EQ(yz.size(), 9u);
        for (int z = 0; z < 4; ++z)
            EXPECT_NEAR(yz[2 * z], (2 * s + 3 + z) * rows, 1e-3); // column 3 (x 256)
    }
    // A new image drops the surfaces and their contours.
    study.open({6, 10, 4});
    EXPECT_TRUE(study.contoursXY.empty());
    EXPECT_TRUE(study.contoursYZ.empty());
}

TEST(ControlModuleTest, BScanContoursFollowTheGridLineInDisplayUnits)
{
    Study study;
    // 1024 wide: two image columns per display column; 8 deep: 64 display
    // rows per image row.
    study.open({1024, 8, 4});
    const auto depth = [](int s, int x, int z) { return s + (x + z) % 5; };
    study.addSurfaces(3, depth);
    study.ctl.PointChanged4D({0, 0, 2, 0});
    ASSERT_EQ(study.contoursXY.size(), 3u);
    const double rows = study.store.spacing[1] * study.rowsPerMm();
    EXPECT_NEAR(rows, 64.0, 1e-3);
    for (int s = 0; s < 3; ++s)
    {
        const auto& line = study.contoursXY[size_t(s)];
        ASSERT_EQ(line.size(), 2049u);
        EXPECT_EQ(line[2048], float(s));
        for (int i = 0; i < 1024; ++i)
        {
            ASSERT_FLOAT_EQ(line[2 * i], 0.5f * i) << i;
            ASSERT_NEAR(line[2 * i + 1], depth(s, i, 2) * rows, 1e-3) << i;
        }
    }
    // The YZ view walks one column across the four B-scans: z, then depth
    // first in each pair.
    ASSERT_EQ(study.contoursYZ.size(), 3u);
    ASSERT_EQ(study.contoursYZ[1].size(), 9u);
    for (int z = 0; z < 4; ++z)
    {
        EXPECT_NEAR(study.contoursYZ[1][2 * z], depth(1, 0, z) * rows, 1e-3);
        EXPECT_FLOAT_EQ(study.contoursYZ[1][2 * z + 1], float(z));
    }
    EXPECT_TRUE(study.renderXY.empty());
}

TEST(ControlModuleTest, YZContoursBlendTheTwoNearestColumnsFromHalfwayOn)
{
    Study study;
    study.open({200, 8, 3}); // 2.56 display columns per image column
    const auto depth = [](int, int x, int z) { return 1 + x % 7 + 2 * z; };
    study.addSurfaces(1, depth);
    const double rows = study.store.spacing[1] * study.rowsPerMm();
    struct Case
    {
        int x;
        int column;
        double second; // weight of the next column
    } cases[] = {
        {100, 39, 0.0},       // p = 39.0625
        {101, 39, 0.0},       // p = 39.453125
        {102, 39, 0.84375},   // p = 39.84375
        {256, 100, 0.0},      // p = 100
        {511, 199, 0.0},      // p = 199.6: the last column alone
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.x);
        study.ctl.PointChanged4D({c.x, 10, 1, 0});
        ASSERT_EQ(study.contoursYZ.size(), 1u);
        const auto& line = study.contoursYZ[0];
        ASSERT_EQ(line.size(), 7u);
        for (int z = 0; z < 3; ++z)
        {
            const double expected = ((1.0 - c.second) * depth(0, c.column, z) +
                                     c.second * depth(0, c.column + 1, z)) * rows;
            EXPECT_NEAR(line[2 * z], expected, 1e-3) << z;
        }
    }
}

// An undefined depth (-1) gives a NaN depth, which the views draw as a gap,
// instead of a row above the image; depth 0 is a depth like any other.
TEST(ControlModuleTest, UndefinedDepthsAreGapsInTheContours)
{
    Study study;
    study.open({200, 8, 3}); // 2.56 display columns per image column
    // Undefined at column 10 of every B-scan and at column 40 of B-scan 1.
    const auto depth = [](int, int x, int z) {
        return x == 10 || (x == 40 && z == 1) ? -1 : x == 11 ? 0 : 3;
    };
    study.addSurfaces(1, depth);
    const double rows = study.store.spacing[1] * study.rowsPerMm();
    study.ctl.PointChanged4D({100, 10, 1, 0});
    ASSERT_EQ(study.contoursXY.size(), 1u);
    const auto& bscan = study.contoursXY[0];
    for (int x = 0; x < 200; ++x)
    {
        SCOPED_TRACE(x);
        if (depth(0, x, 1) < 0)
        {
            EXPECT_TRUE(std::isnan(bscan[2 * x + 1]));
        }
        else
        {
            EXPECT_NEAR(bscan[2 * x + 1], depth(0, x, 1) * rows, 1e-3);
        }
        EXPECT_FLOAT_EQ(bscan[2 * x], float(x) * 2.56f);
    }
    // Across the B-scans: column 39 alone keeps B-scan 1; the blend of 39
    // and 40 has no depth there.
    struct Case
    {
        int x;
        bool gapAtBScan1;
    } cases[] = {{100, false}, {102, true}};
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.x);
        study.ctl.PointChanged4D({c.x, 10, 1, 0});
        ASSERT_EQ(study.contoursYZ.size(), 1u);
        const auto& line = study.contoursYZ[0];
        EXPECT_EQ(std::isnan(line[2]), c.gapAtBScan1);
        EXPECT_NEAR(line[0], 3 * rows, 1e-3);
        EXPECT_NEAR(line[4], 3 * rows, 1e-3);
    }
}

TEST(ControlModuleTest, HiddenMissingAndShortMeshesGiveNoPolyline)
{
    Study study;
    study.open({16, 8, 4});
    study.addSurfaces(4, [](int s, int x, int) { return s + x % 2; });
    study.ctl.PointChanged4D({10, 10, 1, 0});
    ASSERT_EQ(study.contoursXY.size(), 4u);

    const auto ids = [](const Contours& list) {
        std::vector<float> out;
        for (const auto& line : list)
            out.push_back(line[line.size() - 1]);
        return out;
    };
    study.ctl.SetContourFlags(true, {true, true, false, true});
    EXPECT_EQ(ids(study.contoursXY), (std::vector<float>{0, 1, 3}));
    EXPECT_EQ(ids(study.contoursYZ), (std::vector<float>{0, 1, 3}));
    // Meshes beyond a shorter flag list are shown.
    study.ctl.SetContourFlags(true, {true, false});
    EXPECT_EQ(ids(study.contoursXY), (std::vector<float>{0, 2, 3}));
    study.ctl.SetContourFlags(true, {true, true, false, true});

    // A mesh with fewer points than the grid is skipped.
    study.store.meshes[1] = ControlModule::MeshPointer::New();
    study.ctl.MeshChanged(0);
    EXPECT_EQ(ids(study.contoursXY), (std::vector<float>{0, 3}));

    // Overlay off: both views get empty lists; on again: the contours return.
    study.log.clear();
    study.ctl.SetDisplayOptions(true, true, true, true, false);
    EXPECT_EQ(study.entries("contours"), (std::vector<std::string>{"contoursYZ", "contoursXY"}));
    EXPECT_TRUE(study.contoursXY.empty());
    EXPECT_TRUE(study.contoursYZ.empty());
    study.ctl.SetDisplayOptions(true, true, true, true, true);
    EXPECT_EQ(ids(study.contoursXY), (std::vector<float>{0, 3}));

    // Closing the surfaces empties the contours.
    study.store.CloseData(2);
    EXPECT_TRUE(study.contoursXY.empty());
}

TEST(ControlModuleTest, APlaneOutsideTheImageSendsNothingAndKeepsTheContours)
{
    Study study;
    study.open({16, 8, 4});
    study.addSurfaces(2, [](int s, int x, int) { return s + x % 2; });
    study.ctl.PointChanged4D({10, 10, 1, 0});
    ASSERT_EQ(study.contoursXY.size(), 2u);
    const Point stale[] = {{10, 10, 4, 0}, {10, 10, 900, 0}, {512, 10, 1, 0}, {-7, 10, -1, 0}};
    for (const auto& p : stale)
    {
        SCOPED_TRACE(text(p));
        study.log.clear();
        study.ctl.PointChanged4D(p);
        const bool xInside = p[0] >= 0 && p[0] < 512;
        const bool zInside = p[2] >= 0 && p[2] < 4;
        EXPECT_EQ(study.entries("contoursXY").size(), zInside ? 1u : 0u);
        EXPECT_EQ(study.entries("contoursYZ").size(), xInside ? 1u : 0u);
        EXPECT_EQ(study.contoursXY.size(), 2u);
    }
}

// A smaller volume opened after a larger one: the old point is replaced by
// the centre before any contour is read.
TEST(ControlModuleTest, OpeningASmallerVolumeNeverReadsTheOldPlane)
{
    Study study;
    study.open({16, 8, 40});
    study.addSurfaces(2, [](int s, int, int z) { return s + z % 3; });
    study.ctl.PointChanged4D({10, 10, 39, 0});
    study.open({16, 8, 3});
    study.addSurfaces(2, [](int s, int, int z) { return s + z; });
    study.ctl.MeshChanged(0);
    ASSERT_EQ(study.contoursYZ.size(), 2u);
    EXPECT_EQ(study.contoursYZ[1].size(), 7u);
}

TEST(ControlModuleTest, TheSecondSetComesFromTheRenderMeshes)
{
    Study study;
    study.open({16, 8, 4});
    study.addSurfaces(2, [](int s, int x, int) { return 1 + s + x % 2; });
    std::vector<std::pair<size_t, bool>> relayed;
    study.ctl.SigSetRenderDataVec.connect(
        [&](std::vector<ControlModule::MeshPointer> list, bool flag, std::vector<bool>) {
            relayed.push_back({list.size(), flag});
        });
    study.ctl.PointChanged4D({16, 10, 1, 0});
    study.ctl.SetRenderDataVec({study.store.meshes[1], nullptr}, true, {}); // ignored
    EXPECT_TRUE(study.renderXY.empty());
    study.ctl.SetRenderDataVec({study.store.meshes[1], nullptr}, false, {});
    // The same line as the first set's, with the id in the second list.
    const auto withId = [](vnl_vector<float> line, float id) {
        line[line.size() - 1] = id;
        return line;
    };
    ASSERT_EQ(study.renderXY.size(), 1u);
    EXPECT_EQ(study.renderXY[0], withId(study.contoursXY[1], 0.0f));
    ASSERT_EQ(study.renderYZ.size(), 1u);
    EXPECT_EQ(study.renderYZ[0], withId(study.contoursYZ[1], 0.0f));
    EXPECT_EQ(relayed, (std::vector<std::pair<size_t, bool>>{{2, false}}));
    // Hiding the second set leaves the first alone.
    study.ctl.SetContourFlags(false, {false});
    EXPECT_TRUE(study.renderXY.empty());
    EXPECT_EQ(study.contoursXY.size(), 2u);
}

TEST(ControlModuleTest, TheDestructorSendsEmptyContoursLast)
{
    std::vector<size_t> sent;
    {
        Study study;
        study.open({16, 8, 4});
        study.addSurfaces(2, [](int s, int, int) { return s; });
        study.ctl.SigSetSliceContoursXY.connect(
            [&](Contours* first, Contours*) { sent.push_back(first->size()); });
        study.ctl.MeshChanged(0);
        study.store.SigSetDataInfo.disconnect_all_slots();
    }
    EXPECT_EQ(sent, (std::vector<size_t>{2, 0}));
}

TEST(ControlModuleTest, TheCuttingVariantCutsTheMeshWithTheViewsPlane)
{
    Study study;
    study.open({16, 8, 4});
    const auto depth = [](int, int x, int z) { return 2 + x + z; };
    study.addSurfaces(1, depth);
    ControlModuleTestAccess::setCutting(study.ctl, true);
    // x = 16 on the display grid is half way between image columns 0 and 1.
    study.ctl.PointChanged4D({16, 10, 1, 0});
    EXPECT_EQ(study.entries("contoursXZ").size(), 1u);
    ASSERT_EQ(study.contoursYZ.size(), 1u);
    const auto& line = study.contoursYZ[0];
    ASSERT_EQ(line.size(), 9u);
    EXPECT_EQ(line[8], 0.0f);
    const double rows = study.store.spacing[1] * study.rowsPerMm();
    std::vector<std::pair<float, float>> points, expected;
    for (int i = 0; i < 4; ++i)
    {
        points.push_back({std::round(line[2 * i + 1] * 1000) / 1000,
                          std::round(line[2 * i] * 1000) / 1000});
        const float d = float(0.5 * (depth(0, 0, i) + depth(0, 1, i)) * rows);
        expected.push_back({float(i), std::round(d * 1000) / 1000});
    }
    std::sort(points.begin(), points.end());
    EXPECT_EQ(points, expected);
}

} // namespace
