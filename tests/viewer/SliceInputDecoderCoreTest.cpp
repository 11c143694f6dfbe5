// What a slice view does with each mouse, wheel and key input, decided
// without a widget.
#include <gtest/gtest.h>

#include "viewer/SliceInputDecoder.h"

namespace
{

using Kind = SliceInputDecoder::Kind;
using View = SliceInputDecoder::View;

// A 10 x 8 slice shown at zoom 2 (20 x 16 widget pixels), crosshair (3, 4).
View shown(void (*change)(View&))
{
    // Every case starts from these base values; the zoom of 2 is why each expected slice
    // coordinate is the widget point halved, e.g. (5, 6) becomes (2.5, 3.0).
    View view;
    view.sliceWidth = 10;
    view.sliceHeight = 8;
    view.zoom = 2.0f;
    view.hasSlice = true;
    view.crossH = 3;
    view.crossV = 4;
    // The change runs after the base values are set, so it can override any of them, as noSlice
    // does with hasSlice; a null change keeps the base view.
    if (change)
        change(view);
    return view;
}

// Picks which of the decoder's five entry points decode calls.
enum class Event
{
    Press,
    Move,
    Release,
    Wheel,
    Key
};

// One record serves all five events; fields an event does not use keep their defaults.
struct Input
{
    Event event;
    Qt::MouseButton button = Qt::LeftButton;
    Qt::KeyboardModifiers modifiers = Qt::NoModifier;
    QPoint at;
    // The wheel's delta or the key.
    int value = 0;
};

// Forwards to the decoder with only the arguments each entry point takes: Move gets no button,
// Wheel no position, Key only the value.
SliceInputDecoder::Command decode(const View& view, const Input& in)
{
    switch (in.event)
    {
    case Event::Press:
        return SliceInputDecoder::Press(view, in.button, in.modifiers, in.at);
    case Event::Move:
        return SliceInputDecoder::Move(view, in.modifiers, in.at);
    case Event::Release:
        return SliceInputDecoder::Release(view, in.button, in.modifiers, in.at);
    case Event::Wheel:
        return SliceInputDecoder::Wheel(view, in.value, in.modifiers);
    case Event::Key:
        return SliceInputDecoder::Key(view, in.value);
    }
    // Reached only if the event lies outside the enumerators; it yields the value-initialised
    // Command that the cases write as {}.
    return {};
}

Input mouse(Event event, Qt::KeyboardModifiers modifiers, QPoint at,
            Qt::MouseButton button = Qt::LeftButton)
{
    // The braces follow the field order of Input, so the wheel and key value is 0 here.
    return {event, button, modifiers, at, 0};
}

Input wheel(int delta, Qt::KeyboardModifiers modifiers = Qt::NoModifier)
{
    return {Event::Wheel, Qt::NoButton, modifiers, QPoint(), delta};
}

Input key(int k)
{
    return {Event::Key, Qt::NoButton, Qt::NoModifier, QPoint(), k};
}

// One table row: a name for failure messages, an optional change to the base view, one input and
// the command the decoder must return.
struct Case
{
    const char* name;
    void (*change)(View&);
    Input input;
    SliceInputDecoder::Command expected;
};

void flip(View& v)
{
    v.flipVertical = true;
}
void transpose(View& v)
{
    v.transposed = true;
}
void rectangle(View& v)
{
    v.rectDragging = true;
}
void crossDrag(View& v)
{
    v.crossDragging = true;
}
void picking(View& v)
{
    // Picking differs from pickMode only in mouseTracking, and the cases show that this decides a
    // release between EndPicking and MoveCross.
    v.altPtMode = 3;
    v.mouseTracking = true;
}
void pickMode(View& v)
{
    v.altPtMode = 3;
}
void threshold(View& v)
{
    v.altPtMode = 1;
}
void thresholdNoSlice(View& v)
{
    v.altPtMode = 1;
    v.hasSlice = false;
}
void noSlice(View& v)
{
    v.hasSlice = false;
}
void emptySlice(View& v)
{
    v.sliceWidth = 0;
}
void lastColumn(View& v)
{
    v.crossH = 9;
}
// With the view transposed and crossV at 0, Left has to wrap to row 7, the last of the 8 rows.
void transposedTop(View& v)
{
    v.transposed = true;
    v.crossV = 0;
}
void ring(View& v)
{
    v.polarMode = 1;
}
void disc(View& v)
{
    v.polarMode = 2;
}

void expectCases(const std::vector<Case>& cases)
{
    for (const Case& c : cases)
    {
        // Each case builds a fresh view, so no change leaks into the next case.
        const auto got = decode(shown(c.change), c.input);
        // The kind is compared as an int so a mismatch prints as a number, and streaming the name
        // marks which row failed; these checks are non-fatal, so later rows still run.
        EXPECT_EQ(int(got.kind), int(c.expected.kind)) << c.name;
        EXPECT_FLOAT_EQ(got.x, c.expected.x) << c.name;
        EXPECT_FLOAT_EQ(got.y, c.expected.y) << c.name;
        EXPECT_EQ(got.action, c.expected.action) << c.name;
    }
}

// Short names that keep each row of the case tables on one line.
const Qt::KeyboardModifiers none = Qt::NoModifier;
const Qt::KeyboardModifiers shift = Qt::ShiftModifier;
const Qt::KeyboardModifiers ctrl = Qt::ControlModifier;

} // namespace

// Flipped rows map y to sliceHeight - 1 - y / zoom, so (4, 2) gives 7 - 1 = 6. A shift press at x
// 19 gives 9.5, which the test counts as past the last column, 9. A release while a rectangle is
// dragged clamps (40, -6) to (9, 0), but a right click at y 17 is dropped rather than clamped.
TEST(SliceInputDecoder, MouseButtonsStartDragsAndEndThem)
{
    expectCases({
        {"a plain press does nothing", nullptr, mouse(Event::Press, none, {5, 6}), {}},
        {"shift press starts the crosshair drag at the slice pixel", nullptr,
         mouse(Event::Press, shift, {5, 6}), {Kind::StartCrossDrag, 2.5f, 3.0f, 0}},
        {"ctrl press starts a rectangle", nullptr, mouse(Event::Press, ctrl, {5, 6}),
         {Kind::StartRectangle, 2.5f, 3.0f, 0}},
        {"alt press does nothing", nullptr, mouse(Event::Press, Qt::AltModifier, {5, 6}), {}},
        {"shift press beyond the slice does nothing", nullptr,
         mouse(Event::Press, shift, {19, 6}), {}},
        {"shift press with the right button does nothing", nullptr,
         mouse(Event::Press, shift, {5, 6}, Qt::RightButton), {}},
        {"a press during a rectangle does nothing", rectangle,
         mouse(Event::Press, shift, {5, 6}), {}},
        {"a press during a crosshair drag does nothing", crossDrag,
         mouse(Event::Press, ctrl, {5, 6}), {}},
        {"a flipped view mirrors the rows", flip, mouse(Event::Press, shift, {4, 2}),
         {Kind::StartCrossDrag, 2.0f, 6.0f, 0}},
        {"a right click is an alternative point, not clamped", nullptr,
         mouse(Event::Release, none, {7, 5}, Qt::RightButton), {Kind::AltPoint, 3.5f, 2.5f, 0}},
        {"a right click beyond the slice does nothing", nullptr,
         mouse(Event::Release, none, {7, 17}, Qt::RightButton), {}},
        {"a right click with shift moves the crosshair", nullptr,
         mouse(Event::Release, shift, {7, 5}, Qt::RightButton), {Kind::MoveCross, 3.5f, 2.5f, 0}},
        {"a release ends the rectangle inside the slice", rectangle,
         mouse(Event::Release, ctrl, {40, -6}), {Kind::EndRectangle, 9.0f, 0.0f, 0}},
        {"a release while picking ends the picking", picking, mouse(Event::Release, none, {4, 4}),
         {Kind::EndPicking, 0.0f, 0.0f, 0}},
        {"a release in pick mode without tracking moves the crosshair", pickMode,
         mouse(Event::Release, none, {4, 4}), {Kind::MoveCross, 2.0f, 2.0f, 0}},
        {"a left release moves the crosshair, clamped", nullptr,
         mouse(Event::Release, none, {40, 40}), {Kind::MoveCross, 9.0f, 7.0f, 0}},
        {"a left release in a flipped view mirrors the row", flip,
         mouse(Event::Release, none, {6, 4}), {Kind::MoveCross, 3.0f, 5.0f, 0}},
    });
}

// Moves are decided by the drag or mode already set in the view; with no drag and no mode set, a
// move returns the empty command.
TEST(SliceInputDecoder, MouseMovesFollowTheDragOrTheMode)
{
    expectCases({
        {"the rectangle's corner follows, clamped", rectangle, mouse(Event::Move, none, {40, -6}),
         {Kind::DragRectangle, 9.0f, 0.0f, 0}},
        {"the crosshair follows while shift is held", crossDrag,
         mouse(Event::Move, shift, {7, 5}), {Kind::DragCross, 3.5f, 2.5f, 0}},
        {"the crosshair stops when shift is released", crossDrag,
         mouse(Event::Move, none, {7, 5}), {}},
        {"picking follows the pointer", picking, mouse(Event::Move, none, {7, 5}),
         {Kind::PickSurface, 3.5f, 2.5f, 0}},
        {"pick mode without tracking does nothing", pickMode, mouse(Event::Move, none, {7, 5}),
         {}},
        {"the threshold square follows the pointer", threshold, mouse(Event::Move, none, {7, 5}),
         {Kind::MoveHighlight, 3.5f, 2.5f, 0}},
        {"the threshold square needs a slice", thresholdNoSlice,
         mouse(Event::Move, none, {7, 5}), {}},
        {"a plain move does nothing", nullptr, mouse(Event::Move, none, {7, 5}), {}},
    });
}

// With ctrl the action is 1 only for a positive delta, so 0 and negative deltas both zoom out.
// Without a modifier the crosshair (3, 4) is sent with action 1 or -1, a zero delta counting as
// forward. A transposed view swaps the pair to (4, 3). Shift, or a view without a slice, gives
// Ignore.
TEST(SliceInputDecoder, WheelZoomsOrStepsThroughSlices)
{
    expectCases({
        {"ctrl and up zooms in", nullptr, wheel(120, ctrl), {Kind::Zoom, 0.0f, 0.0f, 1}},
        {"ctrl and down zooms out", nullptr, wheel(-120, ctrl), {Kind::Zoom, 0.0f, 0.0f, 0}},
        {"ctrl and no delta zooms out", nullptr, wheel(0, ctrl), {Kind::Zoom, 0.0f, 0.0f, 0}},
        {"up steps forward at the crosshair", nullptr, wheel(120), {Kind::Send, 3.0f, 4.0f, 1}},
        {"down steps back", nullptr, wheel(-120), {Kind::Send, 3.0f, 4.0f, -1}},
        {"no delta steps forward", nullptr, wheel(0), {Kind::Send, 3.0f, 4.0f, 1}},
        {"a transposed view sends the controller's axes", transpose, wheel(120),
         {Kind::Send, 4.0f, 3.0f, 1}},
        {"without a slice the wheel is left to the parent", noSlice, wheel(120),
         {Kind::Ignore, 0.0f, 0.0f, 0}},
        {"shift and the wheel is left to the parent", nullptr, wheel(120, shift),
         {Kind::Ignore, 0.0f, 0.0f, 0}},
    });
}

// Escape is decided even without a slice. Left and Right move the first sent coordinate by one and
// wrap: from column 9, Right gives 9 + 1, which wraps to 0. In a transposed view Left lowers
// crossV, and the pair is sent swapped, so crossV 4 gives (3, 3). In the ring and disc views the
// crosshair stays put and only the action changes. Arrows need a slice of nonzero width, and other
// keys give Ignore.
TEST(SliceInputDecoder, KeysStepMoveAndRemovePoints)
{
    expectCases({
        {"escape removes the newest point", noSlice, key(Qt::Key_Escape),
         {Kind::RemoveNewestPoint, 0.0f, 0.0f, 0}},
        {"up steps forward", nullptr, key(Qt::Key_Up), {Kind::Send, 3.0f, 4.0f, 1}},
        {"down steps back", nullptr, key(Qt::Key_Down), {Kind::Send, 3.0f, 4.0f, -1}},
        {"up in a transposed view", transpose, key(Qt::Key_Up), {Kind::Send, 4.0f, 3.0f, 1}},
        {"left moves back along the first axis", nullptr, key(Qt::Key_Left),
         {Kind::Send, 2.0f, 4.0f, 0}},
        {"right at the last column wraps to the first", lastColumn, key(Qt::Key_Right),
         {Kind::Send, 0.0f, 4.0f, 0}},
        {"left in a transposed view moves up its rows", transpose, key(Qt::Key_Left),
         {Kind::Send, 3.0f, 3.0f, 0}},
        {"left at a transposed view's top wraps to its bottom", transposedTop, key(Qt::Key_Left),
         {Kind::Send, 7.0f, 3.0f, 0}},
        {"ring: left", ring, key(Qt::Key_Left), {Kind::Send, 3.0f, 4.0f, -3}},
        {"ring: right", ring, key(Qt::Key_Right), {Kind::Send, 3.0f, 4.0f, 3}},
        {"ring: up", ring, key(Qt::Key_Up), {Kind::Send, 3.0f, 4.0f, 1}},
        {"ring: down", ring, key(Qt::Key_Down), {Kind::Send, 3.0f, 4.0f, -1}},
        {"disc: left", disc, key(Qt::Key_Left), {Kind::Send, 3.0f, 4.0f, -1}},
        {"disc: right", disc, key(Qt::Key_Right), {Kind::Send, 3.0f, 4.0f, 1}},
        {"disc: up", disc, key(Qt::Key_Up), {Kind::Send, 3.0f, 4.0f, 3}},
        {"disc: down", disc, key(Qt::Key_Down), {Kind::Send, 3.0f, 4.0f, -3}},
        {"another key is left to the parent", nullptr, key(Qt::Key_A),
         {Kind::Ignore, 0.0f, 0.0f, 0}},
        {"arrows without a slice are left to the parent", noSlice, key(Qt::Key_Left),
         {Kind::Ignore, 0.0f, 0.0f, 0}},
        {"arrows over an empty slice are left to the parent", emptySlice, key(Qt::Key_Right),
         {Kind::Ignore, 0.0f, 0.0f, 0}},
    });
}
