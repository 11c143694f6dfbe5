/*
 * Turns one input event into one Command, using only the view's state. SlicePosition undoes zoom
 * and flip. The mouse handlers check drags, modifiers and bounds in a fixed order. Wheel and Key
 * build Send commands through sendCross, which swaps to the controller's axes in a transposed
 * view. Nothing here reads or changes a widget; the caller acts on the Command.
 */
#include "viewer/SliceInputDecoder.h"

#include <algorithm>

namespace
{

using Command = SliceInputDecoder::Command;
using Kind = SliceInputDecoder::Kind;
using View = SliceInputDecoder::View;

Command at(Kind kind, const QPointF& p)
{
    // Mouse commands carry action 0; only Send and Zoom use it.
    return {kind, float(p.x()), float(p.y()), 0};
}

QPointF clamped(const View& view, const QPointF& p)
{
    // Example: sliceWidth 200 clamps x to [0, 199]. A slice with no columns clamps x to 0.
    const float x = std::max(0.0f, std::min(float(p.x()), float(view.sliceWidth - 1)));
    const float y = std::max(0.0f, std::min(float(p.y()), float(view.sliceHeight - 1)));
    return QPointF(x, y);
}

bool inside(const View& view, const QPointF& p)
{
    // Same bounds as clamped, but a point outside is rejected instead of moved.
    return !(p.x() < 0 || p.y() < 0 || p.x() > view.sliceWidth - 1 ||
             p.y() > view.sliceHeight - 1);
}

// The crosshair sent with an action, in the controller's axes.
Command sendCross(const View& view, int action)
{
    const float h = float(view.crossH);
    const float v = float(view.crossV);
    if (view.transposed)
        return {Kind::Send, v, h, action};
    return {Kind::Send, h, v, action};
}

} // namespace

QPointF SliceInputDecoder::SlicePosition(const View& view, const QPoint& widgetPosition)
{
    // Example: zoom 2, widget position (50, 30) and a flipped slice 100 rows high give x 25 and y
    // 99 - 15 = 84.
    const float x = float(widgetPosition.x()) / view.zoom;
    float y = float(widgetPosition.y()) / view.zoom;
    if (view.flipVertical)
        y = float(view.sliceHeight - 1) - y;
    return QPointF(x, y);
}

Command SliceInputDecoder::Press(const View& view, Qt::MouseButton button,
                                 Qt::KeyboardModifiers modifiers, const QPoint& position)
{
    // No new drag starts while one is running, and only the left button starts one.
    if (view.rectDragging || view.crossDragging || button != Qt::LeftButton)
        return {};
    // Exactly Shift or exactly Ctrl is needed; Shift plus Ctrl, or no modifier, starts nothing.
    if (modifiers != Qt::ShiftModifier && modifiers != Qt::ControlModifier)
        return {};
    const QPointF p = SlicePosition(view, position);
    // A press outside the slice is dropped unclamped, so no drag starts from the margin.
    if (!inside(view, p))
        return {};
    return at(modifiers == Qt::ShiftModifier ? Kind::StartCrossDrag : Kind::StartRectangle, p);
}

Command SliceInputDecoder::Move(const View& view, Qt::KeyboardModifiers modifiers,
                                const QPoint& position)
{
    const QPointF p = clamped(view, SlicePosition(view, position));
    // The order decides. A running rectangle drag wins, then a crosshair drag (which needs Shift
    // still held), then surface picking, then moving the highlight.
    if (view.rectDragging)
        return at(Kind::DragRectangle, p);
    if (view.crossDragging && modifiers == Qt::ShiftModifier)
        return at(Kind::DragCross, p);
    if (view.altPtMode == 3 && view.mouseTracking)
        return at(Kind::PickSurface, p);
    if (view.altPtMode == 1 && view.hasSlice)
        return at(Kind::MoveHighlight, p);
    return {};
}

Command SliceInputDecoder::Release(const View& view, Qt::MouseButton button,
                                   Qt::KeyboardModifiers modifiers, const QPoint& position)
{
    // A plain right click is checked on the raw position and dropped when outside, rather than
    // clamped.
    if (button == Qt::RightButton && modifiers == Qt::NoModifier)
    {
        const QPointF p = SlicePosition(view, position);
        return inside(view, p) ? at(Kind::AltPoint, p) : Command{};
    }
    const QPointF p = clamped(view, SlicePosition(view, position));
    if (view.rectDragging)
        return at(Kind::EndRectangle, p);
    if (view.altPtMode == 3 && view.mouseTracking)
        return {Kind::EndPicking, 0.0f, 0.0f, 0};
    // Every other release, such as a plain left click or the end of a crosshair drag, moves the
    // crosshair to the clamped position.
    return at(Kind::MoveCross, p);
}

Command SliceInputDecoder::Wheel(const View& view, int delta, Qt::KeyboardModifiers modifiers)
{
    // A delta of 0 zooms out with Ctrl but steps forward without a modifier.
    if (modifiers == Qt::ControlModifier)
        return {Kind::Zoom, 0.0f, 0.0f, delta > 0 ? 1 : 0};
    // Without a slice there is no plane to step through.
    if (modifiers == Qt::NoModifier && view.hasSlice)
        return sendCross(view, delta >= 0 ? 1 : -1);
    return {Kind::Ignore, 0.0f, 0.0f, 0};
}

Command SliceInputDecoder::Key(const View& view, int key)
{
    // Escape acts even when there is no slice.
    if (key == Qt::Key_Escape)
        return {Kind::RemoveNewestPoint, 0.0f, 0.0f, 0};
    const bool arrow =
        key == Qt::Key_Left || key == Qt::Key_Right || key == Qt::Key_Up || key == Qt::Key_Down;
    // Without a slice the arrows have nothing to move through.
    if (!arrow || !view.hasSlice || view.sliceWidth < 1 || view.sliceHeight < 1)
        return {Kind::Ignore, 0.0f, 0.0f, 0};
    // Disc mode steps 1 with left and right and 3 with up and down; ring mode, below, swaps them.
    if (view.polarMode == 2)
        return sendCross(view, key == Qt::Key_Left    ? -1
                               : key == Qt::Key_Right ? 1
                               : key == Qt::Key_Up    ? 3
                                                      : -3);
    if (view.polarMode != 0)
        return sendCross(view, key == Qt::Key_Left    ? -3
                               : key == Qt::Key_Right ? 3
                               : key == Qt::Key_Up    ? 1
                                                      : -1);
    if (key == Qt::Key_Up || key == Qt::Key_Down)
        return sendCross(view, key == Qt::Key_Up ? 1 : -1);
    // Left and right move along the controller's first slice axis, which
    // runs down a transposed view; they wrap at the ends.
    const int d = key == Qt::Key_Left ? -1 : 1;
    if (view.transposed)
    {
        // Example: sliceWidth 200, crossH 0 and Left give ((-1 % 200) + 200) % 200 = 199. The
        // double modulo is needed because % keeps the sign of a negative operand.
        const int first = ((view.crossV + d) % view.sliceHeight + view.sliceHeight) %
                          view.sliceHeight;
        // The pair is already in the controller's axes, so it bypasses sendCross and is sent with
        // action 0.
        return {Kind::Send, float(first), float(view.crossH), 0};
    }
    const int first =
        ((view.crossH + d) % view.sliceWidth + view.sliceWidth) % view.sliceWidth;
    return {Kind::Send, float(first), float(view.crossV), 0};
}
