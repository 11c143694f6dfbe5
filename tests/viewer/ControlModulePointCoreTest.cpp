// The view controller: point, slices, clicks, thresholds and the polar variant.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/viewer/ControlModuleFixture.h"

namespace
{

using namespace controltest;

// ---------------------------------------------------------------------------
// Point, slices and clicks

TEST(ControlModuleTest, OpeningAnImageCentresThePointAndRefreshesEveryView)
{
    // The expected centre of a 16 by 8 image is x = y = 256, because the display grid is 512 wide,
    // as the last check shows. z is half the B-scan count (128 gives 64, 6 gives 3), but 5 B-scans
    // keep z at 0.
    struct Case
    {
        int slices;
        Point expected;
    } cases[] = {{128, {256, 256, 64, 0}}, {5, {256, 256, 0, 0}}, {6, {256, 256, 3, 0}}};
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.slices);
        Study study;
        study.open({16, 8, c.slices});
        // There is one request per plane, with -1 on the two axes the plane spans. For the x plane
        // at 256 that is "img 256 -1 -1 0".
        EXPECT_EQ(study.entries("img"),
                  (std::vector<std::string>{"img " + text({c.expected[0], -1, -1, 0}),
                                            "img " + text({-1, c.expected[1], -1, 0}),
                                            "img " + text({-1, -1, c.expected[2], 0})}));
        EXPECT_EQ(study.entries("point"), (std::vector<std::string>{"point " + text(c.expected)}));
        // The XY view is sent the point's x and y.
        EXPECT_EQ(study.entries("XY"), (std::vector<std::string>{"XY 256 256"}));
        // The YZ view is sent y, then z.
        EXPECT_EQ(study.entries("YZ"),
                  (std::vector<std::string>{"YZ 256 " + std::to_string(c.expected[2])}));
        ASSERT_TRUE(study.lastImage["XY"]);
        EXPECT_EQ(study.lastImage["XY"]->GetBufferedRegion().GetSize(0), 512u);
    }
}

TEST(ControlModuleTest, AMoveAsksOnlyForThePlanesThatMovedButResendsEveryView)
{
    struct Case
    {
        const char* name;
        Point to;
        std::vector<std::string> requests;
    } cases[] = {
        {"x only", {100, 256, 2, 0}, {"img 100 -1 -1 0"}},
        {"y only", {256, 100, 2, 0}, {"img -1 100 -1 0"}},
        {"z only", {256, 256, 3, 0}, {"img -1 -1 3 0"}},
        {"all three", {1, 2, 0, 0}, {"img 1 -1 -1 0", "img -1 2 -1 0", "img -1 -1 0 0"}},
        {"none", {256, 256, 2, 0}, {}},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        Study study;
        study.open({16, 8, 5}); // centre (256, 256, 0): z = 0 below 6 slices
        // The first move to z = 2 gives the "none" case a known start. Clearing the log afterwards
        // means only the second move is counted.
        study.ctl.PointChanged4D({256, 256, 2, 0});
        study.log.clear();
        study.ctl.PointChanged4D(c.to);
        EXPECT_EQ(study.entries("img"), c.requests);
        // Six entries come on every move, plus one request per moved plane. So "all three" gives 9
        // entries and "none" gives 6.
        EXPECT_EQ(study.log.size(), c.requests.size() + 6)
            << "YZ, XZ, XY slices, two contour lists and the point";
        EXPECT_EQ(study.entries("YZ"),
                  (std::vector<std::string>{"YZ " + std::to_string(c.to[1]) + ' ' +
                                            std::to_string(c.to[2])}));
        EXPECT_EQ(study.entries("XZ").size(), 1u);
        EXPECT_EQ(study.entries("contours").size(), 2u);
        // The point is announced last, after the slices and contours.
        EXPECT_EQ(study.log.back(), "point " + text(c.to));
    }
}

TEST(ControlModuleTest, ViewPositionsAreRoundedHalfUpInTheViewsSliceAxes)
{
    struct Case
    {
        const char* name;
        bool xyView;
        float u, v;
        // Rounded half up: YZ 10.4 and 20.6 become y 10 and z 21, while x stays at the centre 256.
        // XY 10.5 and 3.49 become x 11 and y 3, while z stays 64.
        Point expected;
    } cases[] = {
        {"YZ sends y then z", false, 10.4f, 20.6f, {256, 10, 21, 0}},
        {"XY sends x then y", true, 10.5f, 3.49f, {11, 3, 64, 0}},
        {"XY at the origin", true, 0.0f, 0.0f, {0, 0, 64, 0}},
        {"YZ at the far corner", false, 511.4f, 127.2f, {256, 511, 127, 0}},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        Study study;
        study.open({16, 8, 128});
        if (c.xyView)
            study.ctl.PointChangedSliceXY(c.u, c.v, 0);
        else
            study.ctl.PointChangedSliceYZ(c.u, c.v, 0);
        EXPECT_EQ(study.log.back(), "point " + text(c.expected));
        ASSERT_EQ(study.phyPoints.size(), 1u);
        const auto& phy = study.phyPoints[0];
        EXPECT_EQ(phy.flag, 0);
        // The physical point is the rounded voxel index times the display spacing on each axis,
        // not the clicked coordinates.
        for (int a = 0; a < 3; ++a)
            EXPECT_FLOAT_EQ(phy.mm[a], float(c.expected[a] * study.store.displaySpacing[a]));
    }
}

TEST(ControlModuleTest, SliceStepsWrapAroundAtBothEnds)
{
    struct Case
    {
        const char* name;
        bool xyView;
        Point from;
        // ±1 steps the slice the view shows; the clicked (100, 100) is ignored and x, y or z keep
        // their start values.
        int action;
        Point expected;
    } cases[] = {
        {"XY -1 at z 0", true, {5, 6, 0, 0}, -1, {5, 6, 127, 0}},
        {"XY +1 at the last z", true, {5, 6, 127, 0}, 1, {5, 6, 0, 0}},
        {"XY +1 inside", true, {5, 6, 40, 0}, 1, {5, 6, 41, 0}},
        {"YZ -1 at x 0", false, {0, 6, 7, 0}, -1, {511, 6, 7, 0}},
        {"YZ +1 at the last x", false, {511, 6, 7, 0}, 1, {0, 6, 7, 0}},
        {"YZ a step far beyond the grid", false, {3, 6, 7, 0}, -1027, {0, 6, 7, 0}},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        Study study;
        study.open({16, 8, 128});
        study.ctl.PointChanged4D(c.from);
        study.log.clear();
        if (c.xyView)
            study.ctl.PointChangedSliceXY(100.0f, 100.0f, c.action);
        else
            study.ctl.PointChangedSliceYZ(100.0f, 100.0f, c.action);
        EXPECT_EQ(study.log.back(), "point " + text(c.expected));
        ASSERT_EQ(study.phyPoints.size(), 1u);
        EXPECT_EQ(study.phyPoints[0].flag, 0);
        EXPECT_FLOAT_EQ(study.phyPoints[0].mm[2],
                        float(c.expected[2] * study.store.displaySpacing[2]));
    }
}

TEST(ControlModuleTest, RightClickSendsTheUnroundedPhysicalPointAndKeepsThePoint)
{
    struct Case
    {
        // Modes 0 and 3 are both checked; the flag of the physical point echoes the mode.
        char mode;
        bool xyView;
        float u, v;
    } cases[] = {{0, true, 10.3f, 20.7f}, {3, true, 10.3f, 20.7f}, {0, false, 40.25f, 3.6f},
                 {3, false, 40.25f, 3.6f}};
    for (const auto& c : cases)
    {
        SCOPED_TRACE(std::string("mode ") + char('0' + c.mode) + (c.xyView ? " XY" : " YZ"));
        Study study;
        study.open({16, 8, 128});
        study.ctl.PointChanged4D({30, 40, 50, 0});
        study.ctl.SetAltPtMode(c.mode);
        study.log.clear();
        study.phyPoints.clear();
        if (c.xyView)
            study.ctl.PointChangedSliceXY(c.u, c.v, 2);
        else
            study.ctl.PointChangedSliceYZ(c.u, c.v, 2);
        EXPECT_TRUE(study.log.empty()) << "no request, no slice, no point change";
        const auto& s = study.store.displaySpacing;
        // XY clicks give x and y unrounded and keep z = 50 from the current point. YZ clicks keep
        // x = 30 and give y and z.
        const vnl_float_3 expected =
            c.xyView ? vnl_float_3(float(c.u * s[0]), float(c.v * s[1]), float(50 * s[2]))
                     : vnl_float_3(float(30 * s[0]), float(c.u * s[1]), float(c.v * s[2]));
        ASSERT_EQ(study.altPoints.size(), 1u);
        ASSERT_EQ(study.phyPoints.size(), 1u);
        EXPECT_EQ(study.phyPoints[0].flag, c.mode);
        for (int a = 0; a < 3; ++a)
        {
            EXPECT_FLOAT_EQ(study.altPoints[0].mm[a], expected[a]) << a;
            EXPECT_FLOAT_EQ(study.phyPoints[0].mm[a], expected[a]) << a;
        }
        // The point did not move.
        study.ctl.PointChanged4D({30, 40, 50, 0});
        EXPECT_TRUE(study.entries("img").empty());
    }
}

TEST(ControlModuleTest, PhysicalPointsGoToTheNearestVoxelClampedToTheGrid)
{
    // One study serves every case; the log is cleared before each.
    Study study;
    study.open({16, 8, 128});
    const auto& s = study.store.displaySpacing;
    struct Case
    {
        const char* name;
        vnl_float_3 mm;
        int t;
        Point expected;
    } cases[] = {
        {"inside", vnl_float_3(float(10.4 * s[0]), float(20.6 * s[1]), float(3 * s[2])), 0,
         {10, 21, 3, 0}},
        {"beyond every border", vnl_float_3(1e6f, 1e6f, 1e6f), 5, {511, 511, 127, 0}},
        {"before every border", vnl_float_3(-1.0f, -1e6f, -0.001f), -3, {0, 0, 0, 0}},
        {"not a number", vnl_float_3(NAN, INFINITY, -INFINITY), 0, {0, 511, 0, 0}},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        study.log.clear();
        study.ctl.SetPhyPoint(c.mm, c.t);
        EXPECT_EQ(study.log.back(), "point " + text(c.expected));
    }
}

TEST(ControlModuleTest, ATimePointChangeRereadsTheMeshesBeforeTheSlices)
{
    Study study;
    study.open({16, 8, 6});
    study.addSurfaces(3, [](int s, int x, int) { return 2 + s + x % 3; });
    study.log.clear();
    // Moving from t = 0 to t = 1 re-reads all three surfaces before the first slice request.
    study.ctl.PointChanged4D({256, 256, 3, 1});
    const std::vector<std::string> expected = {"mesh 0 1", "mesh 1 1", "mesh 2 1",
                                               "img 256 -1 -1 1"};
    ASSERT_GE(study.log.size(), expected.size());
    EXPECT_EQ(std::vector<std::string>(study.log.begin(), study.log.begin() + 4), expected);
    // All three planes are requested even though x, y and z are unchanged.
    EXPECT_EQ(study.entries("img").size(), 3u) << "every plane moves with the time point";
    // The store has one time point: the meshes of time point 1 are null.
    EXPECT_TRUE(study.contoursXY.empty());

    // Meshes of another time point than the current one are not re-read.
    study.log.clear();
    // The study is now at t = 1, so a mesh change at time point 0 asks for nothing.
    study.ctl.MeshChanged(0);
    EXPECT_TRUE(study.log.empty());
    study.ctl.PointChanged4D({256, 256, 3, 0});
    // Back at t = 0 there is one XY contour list per surface, three in all.
    EXPECT_EQ(study.contoursXY.size(), 3u);
    study.log.clear();
    study.ctl.MeshChanged(0);
    // A change to surface 0 re-reads every surface, and the YZ contours are sent before the XY
    // ones.
    EXPECT_EQ(study.entries("mesh"), (std::vector<std::string>{"mesh 0 0", "mesh 1 0", "mesh 2 0"}));
    EXPECT_EQ(study.entries("contours"), (std::vector<std::string>{"contoursYZ", "contoursXY"}));
}

TEST(ControlModuleTest, PointValuesComeFromTheBScanAtTheCrosshair)
{
    Study study;
    // 512 wide and 512 deep: the display grid is the image grid in x and y.
    study.open({512, 512, 2}, {0.01f, 0.004f, 0.1f},
               [](int x, int y, int z) { return (unsigned short)(x + 3 * y + 1000 * z); });
    study.ptValues.clear();
    study.ctl.PointChanged4D({7, 9, 1, 0});
    ASSERT_EQ(study.ptValues.size(), 1u);
    // The sample x + 3y + 1000z at (7, 9, 1) is 7 + 27 + 1000 = 1034.
    EXPECT_EQ(study.ptValues[0], 7 + 27 + 1000);
    // A point off the grid reads 0 instead of outside the slice.
    study.ctl.PointChanged4D({600, -4, 1, 0});
    EXPECT_EQ(study.ptValues.back(), 0);
}

// An empty study (no image ever opened: zero sizes and spacings) receives
// synchronised points from other studies; nothing divides by zero.
TEST(ControlModuleTest, AnEmptyStudyAnswersEveryCallWithNoPoint)
{
    // A study with no image: the fixture never calls open.
    Study study;
    study.ctl.SetPhyPoint(vnl_float_3(1.0f, 2.0f, 3.0f), 0);
    EXPECT_EQ(study.log.back(), "point " + text({-1, -1, -1, -1}));
    study.ctl.PointChangedSliceXY(3.0f, 4.0f, 1);
    study.ctl.PointChangedSliceYZ(3.0f, 4.0f, -1);
    study.ctl.PointChangedSliceXY(3.0f, 4.0f, 2);
    study.ctl.SetAltPtMode(1);
    study.ctl.PointChangedSliceXY(3.0f, 4.0f, 2);
    study.ctl.SetThresholdingSize(8);
    study.ctl.MeshChanged(-1);
    study.ctl.SetDisplayOptions(true, true, true, true, false);
    study.ctl.PointChangedSliceXY(3.0f, 4.0f, 0);
    // A plain click takes the rounded 3 and 4 as x and y while z and t stay -1.
    EXPECT_EQ(study.log.back(), "point " + text({3, 4, -1, -1}));
    EXPECT_TRUE(study.entries("contours").empty());
    EXPECT_TRUE(study.entries("img").empty());
    EXPECT_TRUE(study.thresholds.empty());
    // Zero spacings make every millimetre coordinate 0.
    for (const auto& phy : study.phyPoints)
        for (int a = 0; a < 3; ++a)
            EXPECT_EQ(phy.mm[a], 0.0f);
    // Closing an image that was never there keeps the point.
    study.store.CloseData(0);
    // The closing announcement is sent to the controller by hand as well.
    study.ctl.SetDataInfo(0, false, DataInfo());
    EXPECT_EQ(study.log.back(), "point " + text({3, 4, -1, -1}));
}

// ---------------------------------------------------------------------------
// Thresholds

TEST(ControlModuleTest, ThresholdIntervalOnlyWidensWithEveryRightClick)
{
    // Three 4 x 4 corner boxes of the B-scan, each half a, half b.
    struct Box
    {
        // Top-left corner, the two alternating values, and the click position inside the box.
        int x0, y0, a, b, clickX, clickY;
    };
    // (x + y) % 2 picks a or b, so each 4 by 4 box holds eight of each value.
    const Box boxes[] = {{0, 0, 90, 110, 1, 1},     // mean 100, deviation 10
                         {508, 0, 145, 155, 510, 1}, // mean 150, deviation 5
                         {0, 508, 99, 101, 1, 510}}; // mean 100, deviation 1
    Study study;
    study.open({512, 512, 1}, {0.01f, 0.004f, 0.1f}, [&](int x, int y, int) {
        for (const auto& box : boxes)
            if (x >= box.x0 && x < box.x0 + 4 && y >= box.y0 && y < box.y0 + 4)
                return (unsigned short)((x + y) % 2 ? box.a : box.b);
        return (unsigned short)30000;
    });
    // Mode 1 makes a right click measure a threshold interval instead of sending a point.
    study.ctl.SetAltPtMode(1);
    EXPECT_FALSE(study.lastLabel["XY"]) << "no label slice while the interval is unset";
    EXPECT_FALSE(study.lastLabel["YZ"]);

    // Each interval is the mean ± 2 deviations, joined with the one before. The first box gives
    // 100 ± 20 = 80..120. The second gives 150 ± 10 = 140..160, which widens the interval to
    // 80..160. The third gives 98..102, which leaves it as it is.
    const std::pair<int, int> expected[] = {{80, 120}, {80, 160}, {80, 160}};
    for (int i = 0; i < 3; ++i)
    {
        SCOPED_TRACE(i);
        study.log.clear();
        // Action 2 is the right click.
        study.ctl.PointChangedSliceXY(float(boxes[i].clickX), float(boxes[i].clickY), 2);
        ASSERT_EQ(study.thresholds.size(), size_t(i + 1));
        EXPECT_EQ(study.thresholds.back(), expected[i]);
        EXPECT_TRUE(study.altPoints.empty());
        EXPECT_TRUE(study.phyPoints.empty());
        // Only the two label slices are sent again; no image plane is asked for.
        EXPECT_TRUE(study.entries("img").empty()) << "label slices only";
        EXPECT_EQ(study.entries("XY").size(), 1u);
        EXPECT_EQ(study.entries("YZ").size(), 1u);
    }
    // The label slice is the median-filtered interval of the B-scan: inside
    // the first box (values 90 and 110) 1, the background 30000 gives 0.
    const auto label = study.lastLabel["XY"];
    ASSERT_TRUE(label);
    EXPECT_EQ(label->GetBufferedRegion().GetSize(0), 512u);
    // (1, 1) lies inside the first box, within 80..160; (256, 256) holds 30000, outside it.
    EXPECT_EQ(label->GetPixel({{1, 1}}), 1);
    EXPECT_EQ(label->GetPixel({{256, 256}}), 0);
    // A lone pixel inside the interval is removed by the 3 x 3 median.
    EXPECT_EQ(label->GetPixel({{3, 3}}), 0);

    // Leaving the mode drops the thresholds and the label slices.
    study.ctl.SetAltPtMode(0);
    EXPECT_FALSE(study.lastLabel["XY"]);
}

TEST(ControlModuleTest, ChangingTheBoxSizeInThresholdModeResetsTheInterval)
{
    Study study;
    study.open({512, 512, 1}, {0.01f, 0.004f, 0.1f},
               [](int x, int y, int) { return (unsigned short)(100 + (x + y) % 3); });
    std::vector<int> highlight;
    study.ctl.SigSetHighlightSize.connect([&](int size) { highlight.push_back(size); });
    study.ctl.SetAltPtMode(1);
    study.ctl.PointChangedSliceXY(100.0f, 100.0f, 2);
    ASSERT_TRUE(study.lastLabel["XY"]);
    // Five is taken to be the starting box size, since setting it changes nothing here.
    study.ctl.SetThresholdingSize(5); // unchanged: the interval stays
    EXPECT_TRUE(study.lastLabel["XY"]);
    study.ctl.SetThresholdingSize(8); // made odd: 9
    EXPECT_FALSE(study.lastLabel["XY"]);
    // The second value is 8 made odd; the first is 5, the starting size, sent before any change.
    EXPECT_EQ(highlight, (std::vector<int>{5, 9}));
}

// ---------------------------------------------------------------------------
// Label volumes, the second contour set, the destructor

TEST(ControlModuleTest, ALabelVolumeIsAskedForInEveryViewAndResetsTheMode)
{
    Study study;
    study.open({16, 8, 6});
    // Mode 3 is set first, to show that a label volume puts it back to 0.
    study.ctl.SetAltPtMode(3);
    std::vector<char> modes;
    study.ctl.SigSetAltPtMode.connect([&](char mode) { modes.push_back(mode); });
    study.log.clear();
    // Kind 1 with opened set announces a label volume.
    study.ctl.SetDataInfo(1, true, DataInfo());
    // The label volume is asked for at the current point (256, 256, 3, 0), one plane at a time.
    EXPECT_EQ(study.entries("vol"),
              (std::vector<std::string>{"vol 256 -1 -1 0", "vol -1 256 -1 0", "vol -1 -1 3 0"}));
    EXPECT_TRUE(study.entries("contours").empty());
    EXPECT_TRUE(study.entries("point").empty());
    EXPECT_TRUE(modes.empty()) << "the views are not told";
    // Mode 0 again: a right click is a plain alternative point.
    study.ctl.PointChangedSliceXY(1.0f, 2.0f, 2);
    ASSERT_EQ(study.phyPoints.size(), 1u);
    EXPECT_EQ(study.phyPoints[0].flag, 0);
}

// ---------------------------------------------------------------------------
// Variants no component switches on

TEST(ControlModuleTest, PolarModeShowsACrossSectionAndALongitudinalSection)
{
    Study study;
    // Switched on before open, so the first refresh takes the polar path.
    ControlModuleTestAccess::setPolar(study.ctl, true);
    study.open({16, 8, 6});
    // View 0 is left out; the cross-section and the section at angle 0 are
    // asked for through the polar requests.
    EXPECT_TRUE(study.entries("img").empty());
    EXPECT_TRUE(study.entries("YZ").empty());
    // The longitudinal section is asked for at time point 0, then the cross-section at z = 3.
    EXPECT_EQ(study.entries("ivus"), (std::vector<std::string>{"ivusZR 0", "ivusXY 3 0"}));
    EXPECT_EQ(study.entries("ZR"), (std::vector<std::string>{"ZR 3 256"}));
    EXPECT_EQ(study.entries("polarXY"), (std::vector<std::string>{"polarXY 256 256 0"}));

    struct Case
    {
        float angle;
        int degrees;
    } cases[] = {{-1.5707963f, 270}, {3.1415927f, 180}, {0.5f, 29}};
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.degrees);
        study.log.clear();
        const auto& s = study.store.displaySpacing;
        study.ctl.SetIVUSPhyPoint(vnl_float_3(float(100 * s[0]), float(200 * s[1]), 0.0f), 0,
                                  c.angle);
        EXPECT_FLOAT_EQ(ControlModuleTestAccess::angle(study.ctl), c.angle);
        const auto polar = study.entries("polarXY");
        ASSERT_FALSE(polar.empty());
        EXPECT_EQ(polar.back(), "polarXY 100 200 " + std::to_string(c.degrees));
        // Moving back to the origin puts every case back at the same place.
        study.ctl.SetIVUSPhyPoint(vnl_float_3(0.0f, 0.0f, 0.0f), 0, 0.0f); // move away
    }
}

} // namespace
