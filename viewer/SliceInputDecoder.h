#ifndef VIEWER_SLICEINPUTDECODER_H
#define VIEWER_SLICEINPUTDECODER_H

// SliceInputDecoder: what a slice view does with a mouse button, a mouse
// move, the wheel or a key, decided from the view's state alone (no widget).
//   SliceInputDecoder::View view = ...;   // the slice view's state now
//   const auto command = SliceInputDecoder::Release(view, button, modifiers, pos);
//   switch (command.kind) { ... }         // the view carries it out
// Mouse positions are widget pixels; the commands of the mouse carry slice
// pixels as shown (zoom undone, rows mirrored in a flipped view; positions
// of drags and releases clamped into the slice), those that send a position
// (Send) carry the controller's slice axes and the action to send. Pure and
// cheap. It holds no state and does not check the nudge points' list (the
// view drops a repeated click on the newest point itself).

#include <QPoint>
#include <QPointF>
#include <Qt>

class SliceInputDecoder
{
public:
    // The slice view's state as it bears on input.
    struct View
    {
        int sliceWidth = 0;
        int sliceHeight = 0;
        float zoom = 1.0f;
        bool flipVertical = false;
        bool transposed = false;
        // 0 ordinary, 1 unrolled ring, 2 en-face disc.
        int polarMode = 0;
        bool hasSlice = false;
        // The crosshair in the view's slice pixels.
        int crossH = 0;
        int crossV = 0;
        bool rectDragging = false;
        bool crossDragging = false;
        char altPtMode = 0;
        bool mouseTracking = false;
    };

    enum class Kind
    {
        Nothing,           // the input is taken, nothing happens
        Ignore,            // the input is left to the parent
        StartCrossDrag,    // move the crosshair to (x, y), send it, drag on
        StartRectangle,    // a grey-window rectangle from (x, y)
        DragRectangle,     // the rectangle's far corner to (x, y)
        DragCross,         // the crosshair to (x, y), sent
        PickSurface,       // the contour under (x, y) selected
        MoveHighlight,     // the threshold square to (x, y)
        AltPoint,          // an alternative point at (x, y)
        EndRectangle,      // the rectangle ends at (x, y)
        EndPicking,        // picking under the mouse ends
        MoveCross,         // the crosshair to (x, y), sent; a drag ends
        Send,              // (x, y, action) sent in the controller's axes
        Zoom,              // a zoom step, in when action is 1
        RemoveNewestPoint, // the study's newest nudge point goes
    };

    struct Command
    {
        Kind kind = Kind::Nothing;
        float x = 0.0f;
        float y = 0.0f;
        int action = 0;
    };

    // The slice pixel under a widget position (not clamped).
    static QPointF SlicePosition(const View& view, const QPoint& widgetPosition);

    static Command Press(const View& view, Qt::MouseButton button,
                         Qt::KeyboardModifiers modifiers, const QPoint& position);
    static Command Move(const View& view, Qt::KeyboardModifiers modifiers,
                        const QPoint& position);
    static Command Release(const View& view, Qt::MouseButton button,
                           Qt::KeyboardModifiers modifiers, const QPoint& position);
    // delta: the wheel's vertical angle delta.
    static Command Wheel(const View& view, int delta, Qt::KeyboardModifiers modifiers);
    // key: a Qt::Key.
    static Command Key(const View& view, int key);
};

#endif
