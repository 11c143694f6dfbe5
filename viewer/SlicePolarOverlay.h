#ifndef VIEWER_SLICEPOLAROVERLAY_H
#define VIEWER_SLICEPOLAROVERLAY_H

// SlicePolarOverlay: what a slice view draws in a polar mode, over the map.
// Mode 0 is the ordinary view (nothing here draws); mode 1 the unrolled
// ring (a dashed mid line with the crosshair, and frame markers); mode 2 the
// en-face disc (its circle and centre square, and as crosshair the diameter
// of the longitudinal section at the current angle with a ring about the
// point).
//   SlicePolarOverlay polar(mode);
//   polar.SetAngle(angleIndex);                 // degrees, any integer
//   polar.PaintDecorations(painter, frame);     // in widget coordinates
//   polar.PaintCrosshair(painter, frame, h, v); // mode 2, in the overlays' frame
// A few painter calls each; the cosine and sine of each whole degree are
// tabled once. It does not decode input or hold slices.

#include <vector>

#include <QColor>

#include <vnl/vnl_vector.h>

class QPainter;

class SlicePolarOverlay
{
public:
    // The drawn map and the view's drawing options.
    struct Frame
    {
        int mapWidth = 0;
        int mapHeight = 0;
        float zoom = 1.0f;
        int lineWidth = 1;
        QColor highlight;
        bool showCrosshair = true;
    };

    explicit SlicePolarOverlay(int mode);

    int Mode() const { return mode; }
    void SetAngle(int angleIndex) { angle = angleIndex; }

    // The circle and centre square (mode 2), or the mid line and frame
    // markers (mode 1).
    void PaintDecorations(QPainter& painter, const Frame& frame) const;
    // The diameter at the angle and a ring about the crosshair (crossH,
    // crossV) in slice pixels.
    void PaintCrosshair(QPainter& painter, const Frame& frame, int crossH, int crossV) const;

private:
    int mode = 0;
    int angle = 0;
    vnl_vector<float> cosines;
    vnl_vector<float> sines;
    std::vector<int> frameMarkers;
};

#endif
