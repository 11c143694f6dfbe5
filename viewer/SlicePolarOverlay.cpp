/*
 * Draws the polar views' decorations and crosshair with a QPainter, using the mode fixed at
 * construction, the angle set by SetAngle and the frame markers. The constructor fills the cosine
 * and sine tables only when the mode is not 0. PaintCrosshair falls back to angle 0 (cosine 1,
 * sine 0) when the tables are empty. PaintDecorations branches on the mode: mode 1 draws the mid
 * line and markers and returns, and any other mode draws the centred circle and square.
 */
#include "viewer/SlicePolarOverlay.h"

#include <algorithm>
#include <cmath>

#include <QPainter>
#include <QString>

SlicePolarOverlay::SlicePolarOverlay(int polarMode) : mode(polarMode), frameMarkers{-1, -1}
{
    // Mode 0 leaves both tables empty, and PaintCrosshair detects this by their size.
    if (mode == 0)
        return;
    cosines.set_size(360);
    sines.set_size(360);
    for (unsigned int i = 0; i < 360; ++i)
    {
        // Index i is the angle in whole degrees; the factor turns it into radians.
        cosines[i] = std::cos(float(i) * 0.017453292f);
        sines[i] = std::sin(float(i) * 0.017453292f);
    }
}

void SlicePolarOverlay::PaintDecorations(QPainter& painter, const Frame& frame) const
{
    const int mapWidth = frame.mapWidth;
    const int mapHeight = frame.mapHeight;
    if (mode == 1)
    {
        if (frame.showCrosshair)
        {
            painter.setPen(QPen(frame.highlight, frame.lineWidth, Qt::DashLine));
            painter.drawLine(0, mapHeight / 2, mapWidth - 1, mapHeight / 2);
        }
        const char* names[2] = {"start", "end"};
        // Negative markers are skipped, and at most two are drawn, labelled start and end with
        // their frame number.
        for (size_t i = 0; i < frameMarkers.size() && i < 2; ++i)
        {
            if (frameMarkers[i] < 0)
                continue;
            // A frame index is turned into a map column by zooming and truncating: frame 10 at
            // zoom 2.5 draws at x 25.
            const int x = int(float(frameMarkers[i]) * frame.zoom);
            painter.setPen(QPen(Qt::white, 1));
            painter.drawLine(x, 0, x, mapHeight - 1);
            painter.drawText(x + 2, 12,
                             QString::fromLatin1(names[i]) + " " + QString::number(frameMarkers[i]));
        }
        return;
    }
    const int cx = mapWidth / 2;
    const int cy = mapHeight / 2;
    // The circle fits the shorter half-side: a 300 x 200 map gives centre (150, 100) and radius
    // 100.
    const int radius = std::min(cx, cy);
    painter.setBrush(Qt::NoBrush);
    painter.setPen(QPen(frame.highlight, 1, Qt::DashLine));
    painter.drawEllipse(QPoint(cx, cy), radius, radius);
    painter.setPen(QPen(frame.highlight, 1, Qt::SolidLine));
    painter.drawRect(cx - 4, cy - 4, 9, 9);
}

void SlicePolarOverlay::PaintCrosshair(QPainter& painter, const Frame& frame, int crossH,
                                       int crossV) const
{
    const int cx = frame.mapWidth / 2;
    const int cy = frame.mapHeight / 2;
    const float radius = float(std::min(cx, cy));
    // Wraps any integer angle into 0..359: -90 gives ((-90 % 360) + 360) % 360 = 270.
    const int degrees = ((angle % 360) + 360) % 360;
    const float c = cosines.size() == 360 ? cosines[unsigned(degrees)] : 1.0f;
    const float sn = sines.size() == 360 ? sines[unsigned(degrees)] : 0.0f;
    painter.setPen(
        QPen(frame.highlight, frame.lineWidth, Qt::SolidLine, Qt::SquareCap, Qt::BevelJoin));
    // The line runs through the centre in direction (c, sn) and ends on the circle on both sides.
    painter.drawLine(QPointF(cx - radius * c, cy - radius * sn),
                     QPointF(cx + radius * c, cy + radius * sn));
    // Slice pixel to map pixel by truncating the zoomed position: (10, 7) at zoom 1.5 gives (15,
    // 10).
    const int px = int(float(crossH) * frame.zoom);
    const int py = int(float(crossV) * frame.zoom);
    painter.setBrush(Qt::NoBrush);
    painter.drawEllipse(QRect(QPoint(px - 4, py - 4), QPoint(px + 3, py + 3)));
}
