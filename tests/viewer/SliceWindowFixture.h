#ifndef TESTS_VIEWER_SLICEWINDOWFIXTURE_H
#define TESTS_VIEWER_SLICEWINDOWFIXTURE_H

// Small slices, contours and events for the slice view tests.

#include <functional>
#include <initializer_list>
#include <utility>
#include <vector>

#include <QApplication>
#include <QImage>
#include <QMouseEvent>
#include <QWheelEvent>

#include "viewer/SliceWindow.h"
#include "studydata/StudyModel.h"

namespace slicetest
{

using ImageSlice = SliceWindow::ImageSliceType;
using LabelSlice = SliceWindow::LabelSliceType;

// A width x height slice whose pixel (c, r) is value(c, r).
template <typename Image>
typename Image::Pointer makeSlice(int width, int height,
                                  const std::function<int(int, int)>& value)
{
    auto slice = Image::New();
    typename Image::RegionType region;
    region.SetSize(0, itk::SizeValueType(width));
    region.SetSize(1, itk::SizeValueType(height));
    slice->SetRegions(region);
    slice->Allocate();
    auto* p = slice->GetBufferPointer();
    for (int r = 0; r < height; ++r)
        for (int c = 0; c < width; ++c)
            p[r * width + c] = static_cast<typename Image::PixelType>(value(c, r));
    return slice;
}

inline ImageSlice::Pointer greySlice(int width, int height, int value)
{
    return makeSlice<ImageSlice>(width, height, [value](int, int) { return value; });
}

// A polyline through the (u, v) points with the surface id last.
inline vnl_vector<float> polyline(std::initializer_list<std::pair<float, float>> points, int id)
{
    vnl_vector<float> line(unsigned(2 * points.size() + 1));
    unsigned i = 0;
    for (const auto& p : points)
    {
        line[i++] = p.first;
        line[i++] = p.second;
    }
    line[i] = float(id);
    return line;
}

// A horizontal polyline at depth v from u0 to u1 (one point per column).
inline vnl_vector<float> row(float v, int u0, int u1, int id)
{
    vnl_vector<float> line(unsigned(2 * (u1 - u0 + 1) + 1));
    unsigned i = 0;
    for (int u = u0; u <= u1; ++u)
    {
        line[i++] = float(u);
        line[i++] = v;
    }
    line[i] = float(id);
    return line;
}

inline QImage grabbed(SliceWindow& view)
{
    return view.grab().toImage().convertToFormat(QImage::Format_RGB32);
}

inline QRgb rgb(const QImage& image, int x, int y)
{
    return image.pixel(x, y) & 0xFFFFFFu;
}

inline QRgb rgb(const QColor& c)
{
    return c.rgb() & 0xFFFFFFu;
}

// Sends one mouse event with the given button state and modifiers.
inline bool mouse(QWidget& w, QEvent::Type type, Qt::MouseButton button, Qt::MouseButtons buttons,
                  Qt::KeyboardModifiers modifiers, QPoint pos)
{
    QMouseEvent event(type, QPointF(pos), QPointF(w.mapToGlobal(pos)), button, buttons,
                      modifiers);
    QApplication::sendEvent(&w, &event);
    return event.isAccepted();
}

inline void press(QWidget& w, QPoint pos, Qt::KeyboardModifiers m = Qt::NoModifier,
                  Qt::MouseButton b = Qt::LeftButton)
{
    mouse(w, QEvent::MouseButtonPress, b, b, m, pos);
}

inline void release(QWidget& w, QPoint pos, Qt::KeyboardModifiers m = Qt::NoModifier,
                    Qt::MouseButton b = Qt::LeftButton)
{
    mouse(w, QEvent::MouseButtonRelease, b, Qt::NoButton, m, pos);
}

inline void move(QWidget& w, QPoint pos, Qt::KeyboardModifiers m = Qt::NoModifier,
                 Qt::MouseButtons buttons = Qt::NoButton)
{
    mouse(w, QEvent::MouseMove, Qt::NoButton, buttons, m, pos);
}

inline bool wheel(QWidget& w, int delta, Qt::KeyboardModifiers m = Qt::NoModifier)
{
    const QPoint pos(5, 5);
    QWheelEvent event(QPointF(pos), QPointF(w.mapToGlobal(pos)), QPoint(), QPoint(0, delta),
                      Qt::NoButton, m, Qt::NoScrollPhase, false);
    QApplication::sendEvent(&w, &event);
    return event.isAccepted();
}

inline bool key(QWidget& w, int k, Qt::KeyboardModifiers m = Qt::NoModifier)
{
    QKeyEvent event(QEvent::KeyPress, k, m);
    QApplication::sendEvent(&w, &event);
    return event.isAccepted();
}

// Records every emission of a view's signals.
struct Recorder
{
    struct Point
    {
        float x, y;
        int action;
    };
    std::vector<Point> points;
    std::vector<std::pair<int, int>> grays;
    std::vector<bool> zooms;
    std::vector<int> surfaces;
    int doubleClicks = 0;
    std::vector<bool> flips;

    explicit Recorder(SliceWindow& view)
    {
        view.SigPointChangedSlice.connect(
            [this](float x, float y, int a) { points.push_back({x, y, a}); });
        view.SigSetGrayScales.connect(
            [this](unsigned short l, unsigned short h) { grays.emplace_back(l, h); });
        view.SigZoomInOut.connect([this](bool in) { zooms.push_back(in); });
        view.SigSurfaceSelected.connect([this](int s) { surfaces.push_back(s); });
        view.SigDoubleClicked.connect([this] { ++doubleClicks; });
        view.SigFlipVertically.connect([this](bool f) { flips.push_back(f); });
    }
};

// Stands in for the view controller and the panel: in nudge mode the view's
// alternative points (action 2) go into the model's list, which the view
// draws (on plane 0). The model must be declared before the view (it
// outlives it).
inline void attachModel(SliceWindow& view, StudyModel& model, bool transposed)
{
    const int number = transposed ? 0 : 2;
    view.SetModel(&model, number);
    NudgePointList& list = model.Points();
    view.SigPointChangedSlice.connect([&view, &list, number](float a, float b, int action) {
        if (action != 2 || view.AltPtMode() != 3)
            return;
        NudgePoint p;
        p.view = number;
        p.u = a;
        p.v = b;
        p.plane = 0;
        p.mm = number == 2 ? vnl_float_3(a, b, 0.0f) : vnl_float_3(0.0f, a, b);
        list.Add(p);
    });
}

} // namespace slicetest

#endif
