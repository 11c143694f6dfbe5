// The paint of a slice view, one layer per function, in the order drawn.
#include "viewer/SliceWindow.h"

#include <QPaintEvent>
#include <QPainter>

namespace
{

// The widget coordinate of a slice coordinate (times zoom, half added,
// truncated); false for a value that cannot be drawn.
bool drawnCoordinate(float value, float zoom, int& out)
{
    // Half a pixel is added before truncating, so positive values round to the nearest widget
    // pixel. For example, 3.4 at zoom 2 gives 7.3 and is drawn at 7. Negative values truncate
    // toward zero, so -0.3 at zoom 1 gives 0.
    const float scaled = value * zoom + 0.5f;
    // The negated test also rejects NaN, because every comparison with NaN is false. It keeps the
    // int conversion below within int's range, where that conversion is defined.
    if (!(scaled > -1.0e6f && scaled < 1.0e6f))
        return false;
    out = static_cast<int>(scaled);
    return true;
}

} // namespace

void SliceWindow::paintEvent(QPaintEvent* event)
{
    QPainter painter(this);
    if (!imageSlice)
    {
        // Without a slice, only the widget's own background is shown: no map, legend or overlay.
        painter.fillRect(rect(), palette().brush(backgroundRole()));
        return;
    }
    // Source composition writes the black, alpha included, over whatever was there, so the ground
    // is opaque. SourceOver is restored so that the later layers blend.
    painter.setCompositionMode(QPainter::CompositionMode_Source);
    painter.fillRect(rect(), Qt::black);
    painter.setCompositionMode(QPainter::CompositionMode_SourceOver);

    // Without a grey map, the crosshair and polar overlays span the widget's size instead.
    const QSize map = greyMap.Image() ? greyMap.Image()->size() : size();
    paintImages(painter, event->rect(), map);
    // The legend is placed from the visible region, which moves with each scroll step. The
    // container's slider-release handler clears the flag and calls RefreshWindow, which brings the
    // legend back.
    if (!scrollBarDragging)
        paintLegend(painter);
    // The polar decorations are drawn before the flip transform below, in unflipped widget
    // coordinates.
    if (polar.Mode() != 0)
        polar.PaintDecorations(painter, polarFrame(map));

    // Overlays map row y to mapHeight - 1 - y, so that row r of the slice
    // meets the pointer rows of the input handlers.
    if (flipVertical)
        painter.setWorldTransform(QTransform(1, 0, 0, -1, 0, map.height() - 1));
    paintCrosshair(painter, map);
    if (rectDragging)
        paintRectangle(painter);
    if (altPtMode == 1 && hasMouseTracking())
        paintHighlight(painter);
    paintPoints(painter);
    if (surfaceOverlay)
        paintContours(painter);
    // What runs next (the study's slice sampling, the contours, the next
    // map) is SSE code.
    painter.end();
    SliceImageMap::ClearVectorRegisters();
}

// Built fresh for each paint, so a new zoom, line width, palette or crosshair option reaches the
// polar overlay on the next paint.
SlicePolarOverlay::Frame SliceWindow::polarFrame(const QSize& map) const
{
    SlicePolarOverlay::Frame frame;
    frame.mapWidth = map.width();
    frame.mapHeight = map.height();
    frame.zoom = zoom;
    frame.lineWidth = lineWidth;
    frame.highlight = palette().color(QPalette::Highlight);
    frame.showCrosshair = showCrosshair;
    return frame;
}

void SliceWindow::paintImages(QPainter& painter, const QRect& painted, const QSize& map)
{
    // The images are mirrored as whole pixel areas, which is the same row
    // for every pixel.
    const QTransform imageFlip(1, 0, 0, -1, 0, map.height());
    const QImage* grey = greyMap.Image();
    if (grey)
    {
        // Only the painted part of the grey map (and a margin) is needed.
        QRect wanted = painted.adjusted(-2, -2, 2, 2);
        // Flipped, the exposed widget rows are mapped back to map rows. With a map 100 high, rows
        // 10 to 19 become 8 to 21 with the margin, and 78 to 91 flipped.
        if (flipVertical)
            wanted = imageFlip.mapRect(wanted);
        greyMap.Fill(imageSlice, wanted);
    }
    // The transform is set only after the fill rectangle is worked out, so that rectangle stays in
    // unflipped terms.
    if (flipVertical)
        painter.setWorldTransform(imageFlip);
    if (grey)
        painter.drawImage(0, 0, *grey);
    // The label map is drawn over the grey map with the same transform. It needs a label slice,
    // the overlay option and a built label map.
    if (labelSlice && labelOverlay && labelMap.Image())
        painter.drawImage(0, 0, *labelMap.Image());
    // Reset so that the legend and polar layers draw in plain widget coordinates.
    painter.resetTransform();
}

void SliceWindow::paintLegend(QPainter& painter)
{
    // The legend is anchored to the visible part of the widget, so it stays in sight inside a
    // scrolled area.
    const QRect visible = visibleRegion().boundingRect();
    const int l = visible.left();
    const int t = visible.top();
    const int b = visible.bottom();
    const QColor highlight = palette().color(QPalette::Highlight);
    painter.setPen(QPen(highlight, 1, Qt::SolidLine, Qt::SquareCap, Qt::BevelJoin));
    if (!flipVertical)
    {
        // Each arrow is a 20-pixel shaft with two 5-pixel head strokes, 2 pixels off the axis,
        // ending at the tip.
        painter.drawLine(l + 10, t + 10, l + 30, t + 10);
        painter.drawLine(l + 30, t + 10, l + 25, t + 8);
        painter.drawLine(l + 30, t + 10, l + 25, t + 12);
        painter.drawStaticText(l + 32, t + 5, hAxisText);
        painter.drawLine(l + 10, t + 10, l + 10, t + 30);
        painter.drawLine(l + 10, t + 30, l + 8, t + 25);
        painter.drawLine(l + 10, t + 30, l + 12, t + 25);
        painter.drawStaticText(l + 7, t + 30, vAxisText);
    }
    else
    {
        // Flipped, the legend sits at the bottom-left and its vertical arrow points up, because
        // slice rows grow upward on screen.
        painter.drawLine(l + 10, b - 10, l + 30, b - 10);
        painter.drawLine(l + 30, b - 10, l + 25, b - 8);
        painter.drawLine(l + 30, b - 10, l + 25, b - 12);
        painter.drawStaticText(l + 32, b - 15, hAxisText);
        painter.drawLine(l + 10, b - 10, l + 10, b - 30);
        painter.drawLine(l + 10, b - 30, l + 8, b - 25);
        painter.drawLine(l + 10, b - 30, l + 12, b - 25);
        painter.drawStaticText(l + 7, b - 45, vAxisText);
    }
}

void SliceWindow::paintCrosshair(QPainter& painter, const QSize& map)
{
    if (!showCrosshair)
        return;
    if (polar.Mode() == 2)
    {
        // The longitudinal section's diameter and a ring about the point.
        polar.PaintCrosshair(painter, polarFrame(map), crossH, crossV);
        return;
    }
    const QColor highlight = palette().color(QPalette::Highlight);
    painter.setPen(QPen(highlight, lineWidth, Qt::SolidLine, Qt::SquareCap, Qt::BevelJoin));
    // Slice coordinates are truncated after scaling. For example, crossV 10 at zoom 1.5 gives row
    // 15. Under the flip set in paintEvent, that row is mirrored with the overlays.
    const int row = int(float(crossV) * zoom);
    const int column = int(float(crossH) * zoom);
    painter.drawLine(0, row, map.width() - 1, row);
    painter.drawLine(column, 0, column, map.height() - 1);
}

void SliceWindow::paintRectangle(QPainter& painter)
{
    painter.setPen(QPen(palette().color(QPalette::Highlight), 1, Qt::DashLine));
    painter.setBrush(Qt::NoBrush);
    // The corners are kept in slice pixels and scaled here; the size comes from the corner
    // differences.
    painter.drawRect(int(float(rectX0) * zoom), int(float(rectY0) * zoom),
                     int(float(rectX1 - rectX0) * zoom), int(float(rectY1 - rectY0) * zoom));
}

void SliceWindow::paintHighlight(QPainter& painter)
{
    const int r = highlightRadius;
    painter.setPen(QPen(Qt::cyan, 2, Qt::SolidLine));
    painter.setBrush(Qt::NoBrush);
    // The square is 2r+1 slice pixels wide, centred on the highlight pixel. With r = 2 at zoom 3,
    // the side is 15 and the corner is at (x-2)*3.
    const int side = int(float(2 * r + 1) * zoom);
    painter.drawRect(int(float(highlightX - r) * zoom), int(float(highlightY - r) * zoom), side,
                     side);
}

void SliceWindow::paintPoints(QPainter& painter)
{
    // The points are copied once per paint. They are read in x, y pairs, and a trailing unpaired
    // value is skipped by the loop test.
    const std::vector<float> clickedPoints = ClickedPoints();
    if (clickedPoints.empty())
        return;
    const QPen dot(Qt::cyan, lineWidth + 3, Qt::SolidLine, Qt::SquareCap);
    const QPen line(Qt::cyan, lineWidth, Qt::SolidLine, Qt::RoundCap);
    QPoint previous;
    for (size_t i = 0; i + 1 < clickedPoints.size(); i += 2)
    {
        // Points round to the nearest widget pixel, unlike the truncated crosshair.
        const QPoint p(int(clickedPoints[i] * zoom + 0.5f),
                       int(clickedPoints[i + 1] * zoom + 0.5f));
        if (i > 0)
        {
            painter.setPen(line);
            painter.drawLine(previous, p);
        }
        // The dot is drawn after the connecting line, with a pen 3 pixels wider, so it covers the
        // line's end.
        painter.setPen(dot);
        painter.drawPoint(p);
        previous = p;
    }
}

void SliceWindow::paintContours(QPainter& painter)
{
    // The second set is drawn after the first and lies on top of it; only the first set follows
    // the contour flags.
    paintContourSet(painter, contours, true);
    paintContourSet(painter, renderContours, false);
}

void SliceWindow::paintContourSet(QPainter& painter, const ContourList& set, bool first)
{
    std::vector<QPoint> points;
    const long long colorCount = (long long)schemeColors.size();
    for (const vnl_vector<float>& polyline : set)
    {
        const size_t n = polyline.size();
        int id = 0;
        // An odd-length polyline carries its surface id in its last element; a NaN or huge value
        // gives id 0.
        if (n % 2 == 1)
        {
            const float last = polyline[n - 1];
            id = (last > -1.0e6f && last < 1.0e6f) ? int(last) : 0;
        }
        const size_t pointCount = n / 2;
        // A polyline with fewer than two points has nothing to join.
        if (pointCount < 2)
            continue;
        // The double modulo wraps negative ids into the colour table. With 5 colours, id -2 gives
        // (-2 % 5 + 5) % 5 = 3.
        const QColor color(schemeColors[size_t(((id % colorCount) + colorCount) % colorCount)]);
        QPen pen(color, lineWidth, Qt::SolidLine, Qt::RoundCap, Qt::BevelJoin);
        if (first)
        {
            // Flag 1: a dotted thin line, 2: a wider one.
            const char flag =
                id >= 0 && size_t(id) < contourFlags.size() ? contourFlags[size_t(id)] : 0;
            if (flag == 1)
            {
                pen.setWidth(1);
                pen.setStyle(Qt::DotLine);
            }
            else if (flag == 2)
            {
                pen.setWidth(lineWidth + 2);
            }
        }
        painter.setPen(pen);
        points.clear();
        for (size_t k = 0; k < pointCount; ++k)
        {
            int u = 0;
            int v = 0;
            if (!drawnCoordinate(polyline[2 * k], zoom, u) ||
                !drawnCoordinate(polyline[2 * k + 1], zoom, v))
            {
                // An undefined point (an unknown depth) breaks the line:
                // nothing is drawn to or from it.
                if (points.size() >= 2)
                    painter.drawPolyline(points.data(), int(points.size()));
                points.clear();
                continue;
            }
            // Contours come in the received slice's axes; a transposed view shows the transpose,
            // so u and v swap.
            points.push_back(transposed ? QPoint(v, u) : QPoint(u, v));
        }
        if (points.size() >= 2)
            painter.drawPolyline(points.data(), int(points.size()));
    }
}
