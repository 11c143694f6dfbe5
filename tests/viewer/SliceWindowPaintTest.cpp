// The slice view's maps and painting, checked pixel by pixel on grab().
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include <QPainter>
#include <QScrollArea>
#include <QScrollBar>

#include "tests/viewer/SliceWindowFixture.h"

using namespace slicetest;

namespace
{

// A shown view without the legend (it sits in the top-left corner).
struct PlainView
{
    SliceWindow view{"x", "y", false, false, 0};
    explicit PlainView(bool flip = false, bool transpose = false)
        : view("x", "y", flip, transpose, 0)
    {
        view.scrollBarDragging = true;
        view.show();
    }
};

QRgb grey(int g)
{
    return qRgb(g, g, g) & 0xFFFFFFu;
}

QRgb highlightOf(const SliceWindow& view)
{
    return rgb(view.palette().color(QPalette::Highlight));
}

// The colour a pixel gets when c is drawn over background by the painter.
QRgb blended(QRgb background, QRgb c)
{
    QImage image(1, 1, QImage::Format_RGB32);
    image.fill(background);
    QPainter p(&image);
    p.setCompositionMode(QPainter::CompositionMode_SourceOver);
    p.fillRect(0, 0, 1, 1, QColor::fromRgba(c));
    p.end();
    return image.pixel(0, 0) & 0xFFFFFFu;
}

} // namespace

TEST(SliceWindowPaint, WindowingMapsBoundsToBlackAndWhite)
{
    struct Case
    {
        const char* name;
        unsigned short low, high;
        int sample;
        int expected;
    };
    const Case cases[] = {
        {"zero is black", 0, 255, 0, 0},
        {"inside the default window", 0, 255, 127, 127},
        {"upper bound is white", 0, 255, 255, 255},
        {"above the window is white", 0, 255, 300, 255},
        {"below a raised low is black", 100, 1100, 99, 0},
        {"raised low is black", 100, 1100, 100, 0},
        {"linear in between", 100, 1100, 600, 127},
        {"odd window, upper bound white", 3, 1003, 1003, 255},
        {"window 0..25: the bound is white, not 254.99 truncated", 0, 25, 25, 255},
        {"window 0..25: one below", 0, 25, 24, 244},
        {"odd window, one below", 3, 1003, 1002, 254},
        {"equal bounds: the bound is black", 100, 100, 100, 0},
        {"equal bounds: one above is white", 100, 100, 101, 255},
        {"equal bounds at the top", 65535, 65535, 65535, 255},
    };
    for (const Case& c : cases)
    {
        PlainView v;
        v.view.SetGrayScales(c.low, c.high);
        v.view.SetSliceData(greySlice(60, 50, c.sample), nullptr, 0, 0);
        v.view.SetDisplayOptions(true, false, true, true, true);
        const QImage shot = grabbed(v.view);
        EXPECT_EQ(rgb(shot, 30, 30), grey(c.expected)) << c.name;
    }
}

TEST(SliceWindowPaint, MapSizesFollowTheZoomAndRebuildOnlyOnChange)
{
    PlainView v;
    auto slice = makeSlice<ImageSlice>(512, 496, [](int c, int r) { return (c + r) % 256; });
    v.view.SetSliceData(slice, nullptr, 100, 100);
    EXPECT_EQ(v.view.ImageMapBuilds(), 1);
    ASSERT_NE(v.view.ImageMap(), nullptr);
    EXPECT_EQ(v.view.ImageMap()->size(), QSize(512, 496));
    EXPECT_EQ(v.view.size(), QSize(512, 496));

    v.view.SetZoom(1.5f);
    EXPECT_EQ(v.view.ImageMapBuilds(), 2);
    EXPECT_EQ(v.view.ImageMap()->size(), QSize(768, 744));
    EXPECT_EQ(v.view.size(), QSize(768, 744));

    // Unchanged inputs rebuild nothing.
    v.view.SetZoom(1.5f);
    v.view.SetSliceData(slice, nullptr, 200, 50); // the same slice re-sent, new crosshair
    v.view.SetDisplayOptions(true, false, true, true, true);
    v.view.SetGrayScales(0, 255);
    EXPECT_EQ(v.view.ImageMapBuilds(), 2);

    // The store refills the same object in place: new content is rebuilt.
    slice->FillBuffer(7);
    slice->Modified();
    v.view.SetSliceData(slice, nullptr, 200, 50);
    EXPECT_EQ(v.view.ImageMapBuilds(), 3);
    v.view.SetGrayScales(0, 100);
    EXPECT_EQ(v.view.ImageMapBuilds(), 4);
    v.view.SetDisplayOptions(false, false, true, true, true);
    EXPECT_EQ(v.view.ImageMapBuilds(), 5);
}

TEST(SliceWindowPaint, ZoomChangesOnOneViewGiveWholeMaps)
{
    PlainView v;
    v.view.SetDisplayOptions(true, false, true, false, true);
    auto labels = makeSlice<LabelSlice>(40, 30, [](int, int) { return 1; });
    v.view.SetSliceData(greySlice(40, 30, 200), labels, 0, 0);
    for (float z : {1.5f, 2.0f, 1.5f, 3.0f, 1.0f, 2.5f})
    {
        v.view.SetZoom(z);
        const QSize expected(int(40 * z), int(30 * z));
        ASSERT_NE(v.view.ImageMap(), nullptr) << z;
        ASSERT_NE(v.view.LabelMap(), nullptr) << z;
        EXPECT_EQ(v.view.ImageMap()->size(), expected) << z;
        EXPECT_EQ(v.view.LabelMap()->size(), expected) << z;
        const QImage* map = v.view.ImageMap();
        EXPECT_EQ(map->pixel(expected.width() - 1, expected.height() - 1) & 0xFFFFFFu, grey(200))
            << z;
        EXPECT_EQ(qAlpha(v.view.LabelMap()->pixel(expected.width() - 1, expected.height() - 1)),
                  192)
            << z;
    }
}

TEST(SliceWindowPaint, RefusesUnusableZoomsAndKeepsMapsAtLeastOnePixel)
{
    PlainView v;
    v.view.SetSliceData(greySlice(40, 30, 200), nullptr, 5, 5);
    for (float z : {0.0f, -1.0f, std::numeric_limits<float>::quiet_NaN(),
                    std::numeric_limits<float>::infinity()})
    {
        v.view.SetZoom(z);
        EXPECT_EQ(v.view.Zoom(), 1.0f) << z;
    }
    v.view.SetZoom(0.001f);
    ASSERT_NE(v.view.ImageMap(), nullptr);
    EXPECT_EQ(v.view.ImageMap()->size(), QSize(1, 1));
}

TEST(SliceWindowPaint, LastRowAndColumnStayLitAtHighZoom)
{
    for (float z : {2.0f, 3.0f, 4.0f})
        for (bool smooth : {true, false})
        {
            PlainView v;
            v.view.SetDisplayOptions(smooth, false, true, false, true);
            v.view.SetZoom(z);
            v.view.SetSliceData(greySlice(20, 10, 200), nullptr, 0, 0);
            const QImage* map = v.view.ImageMap();
            ASSERT_NE(map, nullptr);
            const int w = map->width();
            const int h = map->height();
            EXPECT_EQ(map->pixel(w - 1, h / 2) & 0xFFFFFFu, grey(200)) << z << smooth;
            EXPECT_EQ(map->pixel(w / 2, h - 1) & 0xFFFFFFu, grey(200)) << z << smooth;
            EXPECT_EQ(map->pixel(w - 1, h - 1) & 0xFFFFFFu, grey(200)) << z << smooth;
        }
}

TEST(SliceWindowPaint, CrosshairInHighlightColourInBothViews)
{
    struct Case
    {
        const char* name;
        bool transpose;
        float zoom;
        int a, b;          // as the controller sends them
        int column, row;   // where the lines are drawn
    };
    const Case cases[] = {
        {"XY view", false, 1.0f, 70, 55, 70, 55},
        {"XY view at zoom 2", false, 2.0f, 70, 55, 140, 110},
        {"XY view at zoom 1.5", false, 1.5f, 71, 55, 106, 82},
        {"YZ view shows (y, z) as column z, row y", true, 1.0f, 55, 70, 70, 55},
    };
    for (const Case& c : cases)
    {
        PlainView v(false, c.transpose);
        v.view.SetZoom(c.zoom);
        // 120 x 90 as shown: the transposed view receives 90 x 120.
        auto slice = c.transpose ? greySlice(90, 120, 0) : greySlice(120, 90, 0);
        v.view.SetSliceData(slice, nullptr, c.a, c.b);
        const QImage shot = grabbed(v.view);
        const QRgb h = highlightOf(v.view);
        EXPECT_EQ(rgb(shot, c.column, shot.height() - 3), h) << c.name;
        EXPECT_EQ(rgb(shot, shot.width() - 3, c.row), h) << c.name;
        EXPECT_EQ(rgb(shot, c.column + 1, shot.height() - 3), grey(0)) << c.name;
        EXPECT_EQ(rgb(shot, shot.width() - 3, c.row + 1), grey(0)) << c.name;
        EXPECT_EQ(rgb(shot, c.column - 1, c.row - 1), grey(0)) << c.name;

        v.view.SetDisplayOptions(true, false, true, true, true);
        EXPECT_EQ(rgb(grabbed(v.view), c.column, shot.height() - 3), grey(0)) << c.name;
    }
}

TEST(SliceWindowPaint, ContourColoursWidthsAndFlags)
{
    PlainView v;
    v.view.SetDisplayOptions(true, false, true, true, true);
    v.view.SetSliceData(greySlice(200, 120, 0), nullptr, 0, 0);
    // Ids 0, 1, 2 at rows 30, 60, 90; id 7 at row 110 takes colour 7 mod 6 = 1.
    const SliceWindow::ContourList first = {row(30, 50, 150, 0), row(60, 50, 150, 1),
                                            row(90, 50, 150, 2), row(110, 50, 150, 7)};
    const SliceWindow::ContourList second;
    v.view.SetSliceContours(&first, &second);
    v.view.SetContourFlags({0, 2, 1}, false);
    const QImage shot = grabbed(v.view);
    const QRgb red = qRgb(255, 0, 0) & 0xFFFFFFu;
    const QRgb green = qRgb(0, 255, 0) & 0xFFFFFFu;
    const QRgb blue = qRgb(0, 0, 255) & 0xFFFFFFu;
    const QRgb black = grey(0);

    // Flag 0: width 1.
    EXPECT_EQ(rgb(shot, 100, 30), red);
    EXPECT_EQ(rgb(shot, 100, 29), black);
    EXPECT_EQ(rgb(shot, 100, 31), black);
    // Flag 2: the line width plus 2.
    for (int y : {59, 60, 61})
        EXPECT_EQ(rgb(shot, 100, y), green) << y;
    EXPECT_EQ(rgb(shot, 100, 58), black);
    EXPECT_EQ(rgb(shot, 100, 62), black);
    // Flag 1: dotted, width 1.
    int lit = 0;
    for (int x = 60; x < 140; ++x)
        lit += rgb(shot, x, 90) == blue ? 1 : 0;
    EXPECT_GT(lit, 20);
    EXPECT_LT(lit, 60);
    EXPECT_EQ(rgb(shot, 100, 89), black);
    EXPECT_EQ(rgb(shot, 100, 91), black);
    // No flag entry: drawn as flag 0, in the colour of 7 mod 6.
    EXPECT_EQ(rgb(shot, 100, 110), green);
    EXPECT_EQ(rgb(shot, 100, 111), black);

    // The line width widens flag 0 contours; the surface overlay hides all.
    v.view.lineWidth = 3;
    v.view.update();
    const QImage wide = grabbed(v.view);
    EXPECT_EQ(rgb(wide, 100, 31), red);
    for (int y : {58, 62})
        EXPECT_EQ(rgb(wide, 100, y), green) << y;
    v.view.SetDisplayOptions(true, false, true, true, false);
    EXPECT_EQ(rgb(grabbed(v.view), 100, 30), black);
}

TEST(SliceWindowPaint, SecondContourSetAndTransposedPositions)
{
    // In the YZ view a point (depth 100, B-scan 40) is drawn at column 40,
    // row 100, times the zoom.
    PlainView v(false, true);
    v.view.SetDisplayOptions(true, false, true, true, true);
    v.view.SetZoom(2.0f);
    v.view.SetSliceData(greySlice(150, 80, 0), nullptr, 0, 0); // shown 80 x 150
    const SliceWindow::ContourList first = {polyline({{100, 40}, {100, 60}}, 0)};
    const SliceWindow::ContourList second = {polyline({{20, 10}, {20, 30}}, 3)};
    v.view.SetSliceContours(&first, &second);
    const QImage shot = grabbed(v.view);
    EXPECT_EQ(rgb(shot, 100, 200), qRgb(255, 0, 0) & 0xFFFFFFu);
    EXPECT_EQ(rgb(shot, 80, 200), qRgb(255, 0, 0) & 0xFFFFFFu);
    EXPECT_EQ(rgb(shot, 100, 201), grey(0));
    // Second set: width lineWidth, colour of id 3 (yellow).
    EXPECT_EQ(rgb(shot, 40, 40), qRgb(255, 255, 0) & 0xFFFFFFu);
}

TEST(SliceWindowPaint, UndrawableContourValuesBreakTheLine)
{
    // Surfaces read from files may carry any value; an undefined depth
    // reaches the view as NaN. No line is drawn to or from such a point.
    PlainView v;
    v.view.SetDisplayOptions(true, false, true, true, true);
    v.view.SetSliceData(greySlice(100, 50, 0), nullptr, 0, 0);
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    const SliceWindow::ContourList first = {
        polyline({{10, 20}, {30, 20}, {nan, 20}, {70, 20}, {90, 20}}, 0),
        polyline({{10, 30}, {30, 30}, {1e30f, 30}, {-inf, 30}, {70, 30}, {90, 30}}, 1),
        polyline({{10, 40}, {90, 40}}, 0) /* id replaced below */,
        polyline({{10, 10}, {20, nan}, {30, 10}}, 1)};
    SliceWindow::ContourList hostile = first;
    hostile[2][4] = nan; // a non-number as the surface id counts as 0
    v.view.SetContourFlags({0, 0}, true);
    v.view.SetSliceContours(&hostile, nullptr);
    const QImage shot = grabbed(v.view);
    const QRgb red = qRgb(255, 0, 0) & 0xFFFFFFu;
    const QRgb green = qRgb(0, 255, 0) & 0xFFFFFFu;
    struct Pixel
    {
        int x, y;
        QRgb expected;
    } pixels[] = {{20, 20, red},     {50, 20, grey(0)}, {80, 20, red}, {20, 30, green},
                  {50, 30, grey(0)}, {80, 30, green},   {50, 40, red}};
    for (const Pixel& p : pixels)
        EXPECT_EQ(rgb(shot, p.x, p.y), p.expected) << p.x << ", " << p.y;
    // The two points around the NaN at row 10 are single points: rows 0 to
    // 18 stay black.
    for (int y = 0; y < 19; ++y)
        for (int x = 0; x < 100; ++x)
            ASSERT_EQ(rgb(shot, x, y), grey(0)) << x << ", " << y;
    v.view.SetAltPtMode(3);
    EXPECT_EQ(v.view.findClosestContour(50, 41), -1); // no id, not pickable
    EXPECT_EQ(v.view.findClosestContour(85, 31), 1);
    EXPECT_EQ(v.view.findClosestContour(50, 21), -1); // the gap is 20 pixels wide
    EXPECT_EQ(v.view.findClosestContour(75, 21), 0);
}

TEST(SliceWindowPaint, ColourSchemesFollowTheBrewerSets)
{
    // The first colours of Accent, Dark2 and Set3 (schemes 1, 2 and 8).
    struct Case
    {
        int scheme;
        QRgb color;
    };
    const Case cases[] = {{0, qRgb(255, 0, 0)},
                          {1, qRgb(127, 201, 127)},
                          {2, qRgb(27, 158, 119)},
                          {8, qRgb(141, 211, 199)}};
    for (const Case& c : cases)
    {
        PlainView v;
        v.view.SetDisplayOptions(true, false, true, true, true);
        v.view.SetSliceData(greySlice(100, 50, 0), nullptr, 0, 0);
        const SliceWindow::ContourList first = {row(30, 10, 90, 0)};
        v.view.SetSliceContours(&first, nullptr);
        v.view.SetColorScheme(c.scheme);
        EXPECT_EQ(rgb(grabbed(v.view), 50, 30), c.color & 0xFFFFFFu) << c.scheme;
    }
}

TEST(SliceWindowPaint, LabelsBlendWithAlpha192InTheirColours)
{
    PlainView v;
    v.view.SetDisplayOptions(true, false, true, false, true);
    // Labels 0 | 1 | 7 in three column bands; label 7 takes (7 - 1) mod 6 = red.
    auto labels =
        makeSlice<LabelSlice>(90, 40, [](int c, int) { return c < 30 ? 0 : c < 60 ? 1 : 7; });
    v.view.SetSliceData(greySlice(90, 40, 100), labels, 0, 0);
    const QImage shot = grabbed(v.view);
    ASSERT_NE(v.view.LabelMap(), nullptr);
    EXPECT_EQ(qAlpha(v.view.LabelMap()->pixel(45, 20)), 192);
    EXPECT_EQ(qAlpha(v.view.LabelMap()->pixel(10, 20)), 0);
    EXPECT_EQ(rgb(shot, 10, 20), grey(100));
    EXPECT_EQ(rgb(shot, 45, 20), blended(grey(100), qRgba(255, 0, 0, 192)));
    EXPECT_EQ(rgb(shot, 75, 20), blended(grey(100), qRgba(255, 0, 0, 192)));
    // The overlay option hides the labels without rebuilding them.
    const int builds = v.view.LabelMapBuilds();
    v.view.SetDisplayOptions(true, false, false, false, true);
    EXPECT_EQ(rgb(grabbed(v.view), 45, 20), grey(100));
    EXPECT_EQ(v.view.LabelMapBuilds(), builds);
}

TEST(SliceWindowPaint, BorderModeKeepsTheLowerLabelOfASharedBorder)
{
    PlainView v;
    v.view.SetDisplayOptions(true, false, true, true, true);
    // Region 1 in columns 2..5, region 2 in columns 6..9, rows 2..7.
    auto labels = makeSlice<LabelSlice>(12, 10, [](int c, int r) {
        if (r < 2 || r > 7 || c < 2 || c > 9)
            return 0;
        return c <= 5 ? 1 : 2;
    });
    v.view.SetSliceData(greySlice(12, 10, 0), labels, 0, 0);
    const QImage* map = v.view.LabelMap();
    ASSERT_NE(map, nullptr);
    auto kept = [map](int c, int r) { return qAlpha(map->pixel(c, r)) != 0; };
    EXPECT_TRUE(kept(5, 4));  // region 1 beside region 2
    EXPECT_FALSE(kept(6, 4)); // region 2 beside region 1
    EXPECT_FALSE(kept(4, 4)); // inside region 1
    EXPECT_FALSE(kept(8, 4)); // inside region 2
    EXPECT_TRUE(kept(2, 4));  // region 1 beside the background
    EXPECT_TRUE(kept(9, 4));  // region 2 beside the background
    EXPECT_TRUE(kept(7, 2));  // top row of region 2
    // Regions touching the image border keep it.
    auto full = makeSlice<LabelSlice>(5, 5, [](int, int) { return 1; });
    v.view.SetSliceData(greySlice(5, 5, 0), full, 0, 0);
    map = v.view.LabelMap();
    EXPECT_TRUE(qAlpha(map->pixel(0, 2)) != 0);
    EXPECT_TRUE(qAlpha(map->pixel(2, 2)) == 0);
}

TEST(SliceWindowPaint, FlippedViewShowsRowsAndOverlaysTogether)
{
    PlainView v(true, false);
    v.view.SetDisplayOptions(true, true, true, true, true);
    // Row r of the slice has grey 2r + 1.
    v.view.SetSliceData(makeSlice<ImageSlice>(60, 50, [](int, int r) { return 2 * r + 1; }),
                        nullptr, 40, 10);
    const QImage shot = grabbed(v.view);
    // Slice row r is widget row 49 - r, for the image and the crosshair.
    for (int r : {0, 1, 25, 48, 49})
        EXPECT_EQ(rgb(shot, 20, 49 - r), grey(2 * r + 1)) << r;
    EXPECT_EQ(rgb(shot, 55, 49 - 10), highlightOf(v.view));
    EXPECT_EQ(rgb(shot, 55, 49 - 11), grey(2 * 11 + 1));
}

TEST(SliceWindowPaint, LegendSitsAtTheVisibleCornerUnlessScrolling)
{
    for (bool flip : {false, true})
    {
        SliceWindow view("x", "y", flip, false, 0);
        view.show();
        view.SetDisplayOptions(true, false, true, true, true);
        view.SetSliceData(greySlice(120, 100, 0), nullptr, 0, 0);
        const QRgb h = highlightOf(view);
        const int arrowRow = flip ? 99 - 10 : 10;
        const int tipRow = flip ? 99 - 30 : 30;
        QImage shot = grabbed(view);
        EXPECT_EQ(rgb(shot, 20, arrowRow), h) << flip;  // horizontal arrow
        EXPECT_EQ(rgb(shot, 10, (arrowRow + tipRow) / 2), h) << flip; // vertical arrow
        EXPECT_EQ(rgb(shot, 60, 60), grey(0));
        // The axis texts are drawn in the highlight colour too.
        int textPixels = 0;
        const int textTop = flip ? 99 - 15 : 5;
        for (int y = textTop; y < textTop + 12; ++y)
            for (int x = 32; x < 45; ++x)
                textPixels += rgb(shot, x, y) != grey(0) ? 1 : 0;
        EXPECT_GT(textPixels, 3) << flip;

        view.scrollBarDragging = true;
        view.update();
        shot = grabbed(view);
        EXPECT_EQ(rgb(shot, 20, arrowRow), grey(0)) << flip;
    }
}

TEST(SliceWindowPaint, NudgePointsOnlyInMode3AndEmptyViewOnlyBackground)
{
    StudyModel model;
    PlainView v;
    attachModel(v.view, model, false);
    v.view.SetDisplayOptions(true, false, true, true, true);
    v.view.SetSliceData(greySlice(100, 80, 0), nullptr, 0, 0);
    const QRgb cyan = qRgb(0, 255, 255) & 0xFFFFFFu;
    // Mode 0: a right click sends a point and draws nothing.
    release(v.view, QPoint(50, 40), Qt::NoModifier, Qt::RightButton);
    EXPECT_EQ(rgb(grabbed(v.view), 50, 40), grey(0));
    v.view.SetAltPtMode(3);
    release(v.view, QPoint(50, 40), Qt::NoModifier, Qt::RightButton);
    release(v.view, QPoint(70, 40), Qt::NoModifier, Qt::RightButton);
    const QImage shot = grabbed(v.view);
    EXPECT_EQ(rgb(shot, 50, 40), cyan);
    EXPECT_EQ(rgb(shot, 51, 41), cyan); // the dot is lineWidth + 3 wide
    EXPECT_EQ(rgb(shot, 60, 40), cyan); // joined to the next point
    EXPECT_EQ(rgb(shot, 60, 42), grey(0));

    SliceWindow empty("x", "y", false, false, 0);
    empty.resize(30, 20);
    empty.show();
    const QImage background = grabbed(empty);
    EXPECT_EQ(rgb(background, 15, 10), rgb(empty.palette().color(QPalette::Window)));
}

TEST(SliceWindowPaint, PolarViewsDrawTheirDecorations)
{
    // Cross-section: the diameter at the angle instead of the two lines.
    SliceWindow cross("x", "y", true, true, 2);
    cross.scrollBarDragging = true;
    cross.show();
    EXPECT_FALSE(cross.flipVertical); // flip and transposition are plain-view options
    cross.SetSliceData(greySlice(101, 101, 0), nullptr, 10, 10); // ignored here
    EXPECT_EQ(cross.sliceWidth, 0);
    cross.SetPolarXYSliceData(greySlice(101, 101, 0), nullptr, 80, 50, 0);
    const QImage shot = grabbed(cross);
    const QRgb h = highlightOf(cross);
    EXPECT_EQ(rgb(shot, 20, 50), h);      // diameter at 0 degrees
    EXPECT_EQ(rgb(shot, 80, 20), grey(0)); // no vertical crosshair line
    EXPECT_EQ(rgb(shot, 46, 46), h);      // corner of the centre square

    // Longitudinal section: a dashed line through the middle.
    SliceWindow along("x", "y", false, false, 1);
    along.scrollBarDragging = true;
    along.show();
    along.SetDisplayOptions(true, true, true, true, true);
    along.SetSliceData(greySlice(100, 60, 0), nullptr, 90, 10);
    const QImage line = grabbed(along);
    int lit = 0;
    for (int x = 0; x < 80; ++x)
        lit += rgb(line, x, 30) == highlightOf(along) ? 1 : 0;
    EXPECT_GT(lit, 20);
    EXPECT_LT(lit, 80);
}

TEST(SliceWindowPaint, MapMadeWhereItIsPaintedMatchesTheWholeMap)
{
    struct Case
    {
        float zoom;
        bool smooth;
        bool flip;
    };
    const Case cases[] = {{2.0f, true, false}, {1.5f, true, true}, {2.0f, false, true},
                          {1.0f, true, true}};
    const auto pattern = [](int c, int r) { return (c * 7 + r * 13) % 256; };
    for (const Case& c : cases)
    {
        const std::string name = std::to_string(c.zoom) + (c.smooth ? " smooth" : " nearest") +
                                 (c.flip ? " flipped" : "");
        // The whole map at once.
        SliceWindow whole("x", "y", c.flip, false, 0);
        whole.scrollBarDragging = true;
        whole.SetDisplayOptions(c.smooth, false, true, true, true);
        whole.SetZoom(c.zoom);
        whole.SetSliceData(makeSlice<ImageSlice>(90, 70, pattern), nullptr, 0, 0);
        const QImage expected = grabbed(whole);

        // The same map made part by part as a small scroll area shows it,
        // over a white map of the same size whose pixels would show through
        // any part left out or put in the wrong place.
        QScrollArea area;
        auto* view = new SliceWindow("x", "y", c.flip, false, 0);
        view->scrollBarDragging = true;
        view->SetDisplayOptions(c.smooth, false, true, true, true);
        view->SetZoom(c.zoom);
        area.setWidget(view);
        area.resize(70, 60);
        area.show();
        view->SetSliceData(greySlice(90, 70, 255), nullptr, 0, 0);
        ASSERT_NE(view->ImageMap(), nullptr) << name;
        view->SetSliceData(makeSlice<ImageSlice>(90, 70, pattern), nullptr, 0, 0);
        for (const QPoint& scroll : {QPoint(0, 0), QPoint(37, 41), QPoint(1000, 1000)})
        {
            area.horizontalScrollBar()->setValue(scroll.x());
            area.verticalScrollBar()->setValue(scroll.y());
            const QImage shown = area.viewport()->grab().toImage().convertToFormat(
                QImage::Format_RGB32);
            const QPoint at = view->pos();
            int wrong = 0;
            for (int y = 0; y < shown.height(); ++y)
                for (int x = 0; x < shown.width(); ++x)
                    wrong += rgb(shown, x, y) != rgb(expected, x - at.x(), y - at.y()) ? 1 : 0;
            EXPECT_EQ(wrong, 0) << name << " scrolled to " << scroll.x() << ", " << scroll.y();
        }
        ASSERT_NE(whole.ImageMap(), nullptr) << name;
        EXPECT_TRUE(*view->ImageMap() == *whole.ImageMap()) << name;
    }
}
