// The slice view's mouse, wheel and key handling: what each input sends.
#include <gtest/gtest.h>

#include <QMenu>
#include <QTimer>

#include "tests/viewer/SliceWindowFixture.h"

using namespace slicetest;

namespace
{

// A shown view of a slice (v = c + 2r, as shown) with a recorder.
struct View
{
    SliceWindow view;
    Recorder rec{view};
    View(bool transpose, float zoom, bool flip = false, int width = 120, int height = 100)
        : view(transpose ? "y" : "x", transpose ? "z" : "y", flip, transpose, 0)
    {
        view.SetZoom(zoom);
        // A transposed view receives the transpose of what it shows.
        if (transpose)
            view.SetSliceData(makeSlice<ImageSlice>(height, width,
                                                    [](int c, int r) { return r + 2 * c; }),
                              nullptr, 30, 40);
        else
            view.SetSliceData(makeSlice<ImageSlice>(width, height,
                                                    [](int c, int r) { return c + 2 * r; }),
                              nullptr, 40, 30);
        view.show();
    }
};

void expectPoints(const Recorder& rec, const std::vector<Recorder::Point>& expected,
                  const char* name)
{
    ASSERT_EQ(rec.points.size(), expected.size()) << name;
    for (size_t i = 0; i < expected.size(); ++i)
    {
        EXPECT_FLOAT_EQ(rec.points[i].x, expected[i].x) << name << " #" << i;
        EXPECT_FLOAT_EQ(rec.points[i].y, expected[i].y) << name << " #" << i;
        EXPECT_EQ(rec.points[i].action, expected[i].action) << name << " #" << i;
    }
}

} // namespace

TEST(SliceWindowInput, LeftReleaseMovesTheCrosshair)
{
    struct Case
    {
        const char* name;
        bool transpose;
        float zoom;
        bool flip;
        int height;
        QPoint at;
        Recorder::Point sent;
        int crossH, crossV;
    };
    const Case cases[] = {
        {"zoom 2", false, 2.0f, false, 100, {101, 50}, {50.5f, 25, 0}, 51, 25},
        {"flipped, height 496", false, 2.0f, true, 496, {101, 50}, {50.5f, 470, 0}, 51, 470},
        {"left of the slice clamps to column 0", false, 1.0f, false, 100, {-20, 10}, {0, 10, 0}, 0,
         10},
        {"below the slice clamps to the last row", false, 1.0f, false, 100, {10, 300}, {10, 99, 0},
         10, 99},
        {"transposed view sends (row, column)", true, 1.0f, false, 100, {70, 20}, {20, 70, 0}, 70,
         20},
    };
    for (const Case& c : cases)
    {
        View v(c.transpose, c.zoom, c.flip, 120, c.height);
        release(v.view, c.at);
        expectPoints(v.rec, {c.sent}, c.name);
        EXPECT_EQ(v.view.crossH, c.crossH) << c.name;
        EXPECT_EQ(v.view.crossV, c.crossV) << c.name;
    }
}

TEST(SliceWindowInput, ShiftDragFollowsTheMouseUntilShiftIsReleased)
{
    View v(false, 1.0f);
    press(v.view, {10, 20}, Qt::ShiftModifier);
    move(v.view, {15, 25}, Qt::ShiftModifier, Qt::LeftButton);
    move(v.view, {500, 25}, Qt::ShiftModifier, Qt::LeftButton); // clamped
    move(v.view, {30, 30}, Qt::NoModifier, Qt::LeftButton);     // Shift let go: no update
    expectPoints(v.rec, {{10, 20, 0}, {15, 25, 0}, {119, 25, 0}}, "drag");
    EXPECT_EQ(v.view.crossH, 119);
    release(v.view, {30, 30}, Qt::NoModifier);
    expectPoints(v.rec, {{10, 20, 0}, {15, 25, 0}, {119, 25, 0}, {30, 30, 0}}, "release");
    // Presses without a modifier, outside the slice or with other buttons do nothing.
    v.rec.points.clear();
    press(v.view, {10, 20});
    press(v.view, {10, 20}, Qt::ShiftModifier, Qt::MiddleButton);
    press(v.view, {10, 20}, Qt::ShiftModifier | Qt::ControlModifier);
    press(v.view, {130, 20}, Qt::ShiftModifier);
    EXPECT_TRUE(v.rec.points.empty());
}

TEST(SliceWindowInput, CtrlRectangleSetsTheGreyWindowFromItsSamples)
{
    struct Case
    {
        const char* name;
        QPoint from, to;
        bool changes;
        int low, high; // of v = c + 2r
    };
    const Case cases[] = {
        {"5 x 4 pixels change nothing", {10, 10}, {15, 14}, false, 0, 255},
        {"7 x 1 pixels", {10, 10}, {16, 10}, true, 30, 36},
        {"dragged from bottom right", {16, 12}, {10, 10}, true, 30, 40},
        {"from top left", {10, 10}, {16, 12}, true, 30, 40},
        {"tall and narrow", {20, 10}, {20, 16}, true, 40, 52},
        {"clamped to the slice", {110, 90}, {300, 300}, true, 290, 317},
    };
    for (const Case& c : cases)
    {
        View v(false, 1.0f);
        View other(false, 1.0f);
        v.view.SigSetGrayScales.connect(
            [&other](unsigned short l, unsigned short h) { other.view.SetGrayScales(l, h); });
        const int builds = v.view.ImageMapBuilds();
        press(v.view, c.from, Qt::ControlModifier);
        move(v.view, c.to, Qt::ControlModifier, Qt::LeftButton);
        release(v.view, c.to, Qt::ControlModifier);
        EXPECT_TRUE(v.rec.points.empty()) << c.name;
        EXPECT_EQ(v.view.GrayLow(), c.low) << c.name;
        EXPECT_EQ(v.view.GrayHigh(), c.high) << c.name;
        EXPECT_EQ(other.view.GrayHigh(), c.high) << c.name;
        EXPECT_EQ(v.rec.grays.size(), c.changes ? 1u : 0u) << c.name;
        EXPECT_EQ(v.view.ImageMapBuilds(), builds + (c.changes ? 1 : 0)) << c.name;
    }
}

TEST(SliceWindowInput, RectangleInTheTransposedViewReadsTheShownSlice)
{
    View v(true, 1.0f);
    // Shown pixel (c, r) holds c + 2r here too.
    press(v.view, {10, 10}, Qt::ControlModifier);
    release(v.view, {16, 10}, Qt::ControlModifier);
    EXPECT_EQ(v.view.GrayLow(), 30);
    EXPECT_EQ(v.view.GrayHigh(), 36);
}

TEST(SliceWindowInput, RightClicksAreAlternativePoints)
{
    StudyModel model;
    View v(false, 2.0f);
    attachModel(v.view, model, false);
    release(v.view, {300, 20}, Qt::NoModifier, Qt::RightButton); // outside
    EXPECT_TRUE(v.rec.points.empty());
    release(v.view, {41, 20}, Qt::NoModifier, Qt::RightButton);
    expectPoints(v.rec, {{20.5f, 10, 2}}, "mode 0");
    EXPECT_TRUE(v.view.ClickedPoints().empty());
    EXPECT_EQ(v.view.crossH, 40); // the crosshair stays

    v.view.SetAltPtMode(3);
    v.rec.points.clear();
    release(v.view, {41, 20}, Qt::NoModifier, Qt::RightButton);
    release(v.view, {61, 20}, Qt::NoModifier, Qt::RightButton);
    // A second click on the same spot is sent as well: the list takes the
    // point back.
    release(v.view, {61, 20}, Qt::NoModifier, Qt::RightButton);
    release(v.view, {61, 20}, Qt::ShiftModifier, Qt::RightButton); // not a right click
    EXPECT_EQ(v.view.ClickedPoints(), (std::vector<float>{20.5f, 10}));
    expectPoints(v.rec, {{20.5f, 10, 2}, {30.5f, 10, 2}, {30.5f, 10, 2}, {30.5f, 10, 0}},
                 "mode 3");
}

TEST(SliceWindowInput, EscapeRemovesTheNewestPointOfTheView)
{
    StudyModel model;
    const NudgePointList& points = model.Points();
    View v(false, 1.0f);
    attachModel(v.view, model, false);
    EXPECT_FALSE(key(v.view, Qt::Key_Escape)); // no points: not handled
    v.view.SetAltPtMode(3);
    for (int x : {10, 20, 30})
        release(v.view, {x, 40}, Qt::NoModifier, Qt::RightButton);
    v.rec.points.clear();
    EXPECT_TRUE(key(v.view, Qt::Key_Escape));
    EXPECT_EQ(v.view.ClickedPoints(), (std::vector<float>{10, 40, 20, 40}));
    EXPECT_EQ(points.Size(), 2u);
    EXPECT_TRUE(v.rec.points.empty()); // the removed point is not sent again
    // Clicking it again adds it again.
    release(v.view, {30, 40}, Qt::NoModifier, Qt::RightButton);
    EXPECT_EQ(v.view.ClickedPoints().size(), 6u);

    // The view's own newest point goes, also when another view clicked a
    // newer one.
    NudgePoint other;
    other.view = 0;
    other.mm = vnl_float_3(30, 41, 0);
    model.Points().Add(other);
    ASSERT_EQ(points.Size(), 4u);
    EXPECT_TRUE(key(v.view, Qt::Key_Escape));
    EXPECT_EQ(points.Size(), 3u);
    EXPECT_EQ(points.Points().back().view, 0);
    EXPECT_EQ(v.view.ClickedPoints(), (std::vector<float>{10, 40, 20, 40}));
}

TEST(SliceWindowInput, TheViewDrawsItsPointsOnItsShownPlaneOnly)
{
    StudyModel model;
    NudgePointList& points = model.Points();
    View v(true, 1.0f); // transposed: shown (x, y) is the controller's (y, x)
    attachModel(v.view, model, true);
    auto slice = makeSlice<ImageSlice>(100, 120, [](int c, int r) { return c + r; });
    v.view.SetSliceData(slice, nullptr, 5, 5);
    v.view.SetAltPtMode(3);
    release(v.view, {10, 40}, Qt::NoModifier, Qt::RightButton);
    release(v.view, {10, 50}, Qt::NoModifier, Qt::RightButton);
    ASSERT_EQ(points.Size(), 2u);
    EXPECT_EQ(points.Points()[0].u, 40.0f);
    EXPECT_EQ(v.view.ClickedPoints(), (std::vector<float>{10, 40, 10, 50}));
    // New slice content is no business of the view: the list decides.
    slice->FillBuffer(3);
    slice->Modified();
    v.view.SetSliceData(slice, nullptr, 50, 60);
    EXPECT_EQ(v.view.ClickedPoints().size(), 4u);
    // A point of the other view is not drawn here.
    NudgePoint other;
    other.view = 2;
    other.mm = vnl_float_3(0, 1, 2);
    points.Add(other);
    EXPECT_EQ(v.view.ClickedPoints().size(), 4u);
    // Another plane shown: the points stay but are not drawn, and Escape
    // has none to take back; their plane again: drawn again.
    model.SetShownPlanes(1, 0, 0);
    EXPECT_TRUE(v.view.ClickedPoints().empty());
    EXPECT_FALSE(key(v.view, Qt::Key_Escape));
    EXPECT_EQ(points.Size(), 3u);
    model.SetShownPlanes(0, 7, 0);
    EXPECT_EQ(v.view.ClickedPoints().size(), 4u);
    // Unset, the view draws nothing and Escape is not handled.
    v.view.SetModel(nullptr, -1);
    EXPECT_FALSE(key(v.view, Qt::Key_Escape));
}

TEST(SliceWindowInput, ContourPickingUnderTheMouse)
{
    struct Case
    {
        const char* name;
        float zoom;
        QPoint at;
        int expected;
    };
    // Surface 0 at depth 50, surface 1 at depth 40 (flag 1), surface 2 at 60.
    const Case cases[] = {
        {"3 pixels above surface 0", 1.0f, {50, 47}, 0},
        {"12 pixels away from everything", 1.0f, {50, 72}, -1},
        {"near the unpickable surface 1 only", 1.0f, {50, 37}, -1},
        {"6 below surface 0 and 4 above surface 2: the nearer wins", 1.0f, {50, 56}, 2},
        {"5 from surfaces 0 and 2: a tie keeps the earlier", 1.0f, {50, 55}, 0},
        {"zoom 0.5: 10 screen pixels are 20 slice pixels", 0.5f, {25, 38}, 2},
        {"zoom 2: 10 screen pixels are 5 slice pixels", 2.0f, {100, 88}, -1},
        {"zoom 2 within 5 slice pixels", 2.0f, {100, 92}, 0},
    };
    for (const Case& c : cases)
    {
        View v(false, c.zoom);
        const SliceWindow::ContourList first = {row(50, 0, 119, 0), row(40, 0, 119, 1),
                                                row(60, 0, 119, 2)};
        v.view.SetSliceContours(&first, nullptr);
        v.view.SetAltPtMode(3);
        v.view.SetContourFlags({0, 1, 0}, true);
        move(v.view, c.at);
        ASSERT_EQ(v.rec.surfaces.size(), 1u) << c.name;
        EXPECT_EQ(v.rec.surfaces[0], c.expected) << c.name;
    }
}

// Twelve layer contours 2 to 4 rows apart, sloping and curved as surfaces
// of a scan are: a pointer on a contour picks that contour, one a row off
// the one it is nearer to, in both views and at two zooms.
TEST(SliceWindowInput, ThePointerOnAContourPicksThatContour)
{
    const float gaps[11] = {3, 2, 4, 2, 3, 4, 2, 3, 2, 4, 3};
    std::vector<float> base(12, 20.0f);
    for (int s = 1; s < 12; ++s)
        base[size_t(s)] = base[size_t(s) - 1] + gaps[s - 1];
    // Depth of surface s at column u (half a row of slope every 10 columns,
    // and a bend), one point per column.
    auto depth = [&base](int s, float u) {
        return base[size_t(s)] + 0.05f * u + 0.0004f * (u - 60.0f) * (u - 60.0f);
    };
    auto contours = [&depth](bool transpose) {
        SliceWindow::ContourList list;
        for (int s = 0; s < 12; ++s)
        {
            vnl_vector<float> line(2 * 120 + 1);
            for (int u = 0; u < 120; ++u)
            {
                const float d = depth(s, float(u));
                line[2 * u] = transpose ? d : float(u);
                line[2 * u + 1] = transpose ? float(u) : d;
            }
            line[240] = float(s);
            list.push_back(line);
        }
        return list;
    };
    struct Case
    {
        const char* name;
        bool transpose;
        float zoom;
    } cases[] = {{"XY view", false, 1.0f}, {"XY view at zoom 2", false, 2.0f},
                 {"YZ view", true, 1.0f}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        View v(c.transpose, c.zoom);
        const SliceWindow::ContourList first = contours(c.transpose);
        v.view.SetSliceContours(&first, nullptr);
        v.view.SetAltPtMode(3);
        v.view.SetContourFlags(std::vector<char>(12, 0), true);
        struct Pointer
        {
            int column;   // slice pixels as shown
            float offset; // rows from the contour
            int surface;
            int expected;
        };
        std::vector<Pointer> pointers;
        for (int s = 0; s < 12; ++s)
            for (int column : {5, 37, 60, 91})
                pointers.push_back({column, 0.0f, s, s});
        // A row below surface 0 is nearer to it than to surface 1 (3 below).
        pointers.push_back({60, 1.0f, 0, 0});
        // A row above surface 3 (4 below surface 2).
        pointers.push_back({60, -1.0f, 3, 3});
        // Three rows below surface 2 is one above surface 3.
        pointers.push_back({60, 3.0f, 2, 3});
        for (const Pointer& p : pointers)
        {
            // The widget pixel whose slice position is nearest to the point
            // on the contour; the surface then lies within half a pixel.
            const float row = depth(p.surface, float(p.column)) + p.offset;
            const QPoint at(int(float(p.column) * c.zoom + 0.5f), int(row * c.zoom + 0.5f));
            move(v.view, at);
            ASSERT_FALSE(v.rec.surfaces.empty());
            EXPECT_EQ(v.rec.surfaces.back(), p.expected)
                << "surface " << p.surface << " column " << p.column << " offset " << p.offset;
        }
    }
}

TEST(SliceWindowInput, PickingInTheTransposedViewAndEndingIt)
{
    View v(true, 1.0f);
    // Depth 30 for B-scans 0..119, as (depth, B-scan) points: a horizontal
    // line at row 30 as shown.
    vnl_vector<float> line(2 * 120 + 1);
    for (unsigned z = 0; z < 120; ++z)
    {
        line[2 * z] = 30;
        line[2 * z + 1] = float(z);
    }
    line[240] = 4;
    const SliceWindow::ContourList first = {line};
    v.view.SetSliceContours(&first, nullptr);
    v.view.SetAltPtMode(3);
    v.view.SetContourFlags({0, 0, 0, 0, 2}, true);
    move(v.view, {60, 33});
    EXPECT_EQ(v.rec.surfaces, (std::vector<int>{4}));
    // The release that chooses the surface ends tracking and leaves the crosshair.
    release(v.view, {60, 33});
    EXPECT_FALSE(v.view.hasMouseTracking());
    EXPECT_TRUE(v.rec.points.empty());
    move(v.view, {60, 30});
    EXPECT_EQ(v.rec.surfaces.size(), 1u);
    // Without flags nothing is pickable.
    v.view.SetContourFlags({}, true);
    move(v.view, {60, 30});
    EXPECT_EQ(v.rec.surfaces.back(), -1);
}

TEST(SliceWindowInput, WheelStepsAndZooms)
{
    struct Case
    {
        const char* name;
        bool transpose;
        int delta;
        Qt::KeyboardModifiers modifiers;
        std::vector<Recorder::Point> sent;
        std::vector<bool> zooms;
        bool accepted;
    };
    const Case cases[] = {
        {"forward steps +1", false, 120, Qt::NoModifier, {{40, 30, 1}}, {}, true},
        {"backward steps -1", false, -120, Qt::NoModifier, {{40, 30, -1}}, {}, true},
        {"a delta of 0 steps +1", false, 0, Qt::NoModifier, {{40, 30, 1}}, {}, true},
        {"transposed view sends (y, z)", true, 120, Qt::NoModifier, {{30, 40, 1}}, {}, true},
        {"Ctrl forward zooms in", false, 120, Qt::ControlModifier, {}, {true}, true},
        {"Ctrl backward zooms out", false, -120, Qt::ControlModifier, {}, {false}, true},
        {"Shift does nothing", false, 120, Qt::ShiftModifier, {}, {}, false},
    };
    for (const Case& c : cases)
    {
        View v(c.transpose, 1.0f);
        EXPECT_EQ(wheel(v.view, c.delta, c.modifiers), c.accepted) << c.name;
        expectPoints(v.rec, c.sent, c.name);
        EXPECT_EQ(v.rec.zooms, c.zooms) << c.name;
    }
}

TEST(SliceWindowInput, ArrowKeysMoveAlongTheFirstAxisAndStep)
{
    struct Case
    {
        const char* name;
        bool transpose;
        int crossH, crossV; // as shown
        int key;
        Recorder::Point sent;
    };
    // Shown 120 x 100 in both views.
    const Case cases[] = {
        {"Right", false, 40, 30, Qt::Key_Right, {41, 30, 0}},
        {"Left", false, 40, 30, Qt::Key_Left, {39, 30, 0}},
        {"Right at the last column wraps to 0", false, 119, 30, Qt::Key_Right, {0, 30, 0}},
        {"Left at column 0 wraps to the last", false, 0, 30, Qt::Key_Left, {119, 30, 0}},
        {"Up steps +1", false, 40, 30, Qt::Key_Up, {40, 30, 1}},
        {"Down steps -1", false, 40, 30, Qt::Key_Down, {40, 30, -1}},
        {"YZ Right moves one row down", true, 40, 30, Qt::Key_Right, {31, 40, 0}},
        {"YZ Left at row 0 wraps", true, 40, 0, Qt::Key_Left, {99, 40, 0}},
        {"YZ Up steps", true, 40, 30, Qt::Key_Up, {30, 40, 1}},
    };
    for (const Case& c : cases)
    {
        View v(c.transpose, 1.0f);
        v.view.crossH = c.crossH;
        v.view.crossV = c.crossV;
        EXPECT_TRUE(key(v.view, c.key)) << c.name;
        expectPoints(v.rec, {c.sent}, c.name);
    }
    View v(false, 1.0f);
    EXPECT_FALSE(key(v.view, Qt::Key_A));
    // Without a slice there is nothing to move through.
    SliceWindow empty("x", "y", false, false, 0);
    Recorder rec(empty);
    EXPECT_FALSE(key(empty, Qt::Key_Right));
    EXPECT_FALSE(wheel(empty, 120));
    EXPECT_TRUE(rec.points.empty());
}

TEST(SliceWindowInput, DoubleClickAndContextMenu)
{
    View v(false, 1.0f);
    mouse(v.view, QEvent::MouseButtonDblClick, Qt::LeftButton, Qt::LeftButton, Qt::NoModifier,
          {10, 10});
    mouse(v.view, QEvent::MouseButtonDblClick, Qt::RightButton, Qt::RightButton, Qt::NoModifier,
          {10, 10});
    EXPECT_EQ(v.rec.doubleClicks, 1);

    // The menu opens in mode 0 with its one action; choosing it flips.
    QString seen;
    bool checked = true;
    QTimer::singleShot(0, [&] {
        auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
        if (!menu || menu->actions().size() != 1)
            return;
        seen = menu->actions()[0]->text();
        checked = menu->actions()[0]->isChecked();
        menu->actions()[0]->trigger();
        menu->close();
    });
    v.view.contextMenu({20, 20});
    EXPECT_EQ(seen, "Flip vertically");
    EXPECT_FALSE(checked);
    EXPECT_TRUE(v.view.flipVertical);
    EXPECT_EQ(v.rec.flips, (std::vector<bool>{true}));

    // Refused in nudge-point mode and during a drag.
    bool opened = false;
    auto watch = [&] {
        QTimer::singleShot(0, [&] {
            if (QWidget* popup = QApplication::activePopupWidget())
            {
                opened = true;
                popup->close();
            }
        });
    };
    v.view.SetAltPtMode(3);
    watch();
    v.view.contextMenu({20, 20});
    v.view.SetAltPtMode(0);
    press(v.view, {10, 10}, Qt::ControlModifier);
    watch();
    v.view.contextMenu({20, 20});
    QApplication::processEvents();
    EXPECT_FALSE(opened);
}

TEST(SliceWindowInput, RectangleStaysInsideASliceThatShrankDuringTheDrag)
{
    View v(false, 1.0f);
    press(v.view, {100, 80}, Qt::ControlModifier);
    // A new, smaller slice arrives while the rectangle is drawn.
    v.view.SetSliceData(makeSlice<ImageSlice>(20, 10, [](int c, int r) { return 1000 + c + r; }),
                        nullptr, 0, 0);
    release(v.view, {5, 2}, Qt::ControlModifier);
    EXPECT_EQ(v.view.GrayLow(), 1000 + 5 + 2);
    EXPECT_EQ(v.view.GrayHigh(), 1000 + 19 + 9);
}

TEST(SliceWindowInput, ThresholdModeDrawsTheHighlightSquareWhileTracked)
{
    View v(false, 1.0f);
    v.view.scrollBarDragging = true; // no legend
    v.view.SetDisplayOptions(true, false, true, true, true);
    v.view.SetAltPtMode(1);
    v.view.SetHighlightSize(5); // r = 2: a 5 x 5 square
    QEvent enter(QEvent::Enter);
    QApplication::sendEvent(&v.view, &enter);
    EXPECT_TRUE(v.view.hasMouseTracking());
    move(v.view, {60, 50});
    const QRgb cyan = qRgb(0, 255, 255) & 0xFFFFFFu;
    QImage shot = grabbed(v.view);
    // The square's left edge at column 58 (60 - 2), from row 48 down.
    EXPECT_EQ(rgb(shot, 58, 50), cyan);
    EXPECT_EQ(rgb(shot, 63, 50), cyan); // right edge, side 5
    EXPECT_NE(rgb(shot, 60, 50), cyan); // inside stays the slice
    EXPECT_TRUE(v.rec.points.empty());
    // A bigger box follows the size in mode 1 at once.
    v.view.SetHighlightSize(9);
    EXPECT_EQ(rgb(grabbed(v.view), 56, 50), cyan);
    QEvent leave(QEvent::Leave);
    QApplication::sendEvent(&v.view, &leave);
    EXPECT_FALSE(v.view.hasMouseTracking());
    EXPECT_NE(rgb(grabbed(v.view), 56, 50), cyan);
    // In other modes entering changes nothing.
    v.view.SetAltPtMode(0);
    QApplication::sendEvent(&v.view, &enter);
    EXPECT_FALSE(v.view.hasMouseTracking());
}
