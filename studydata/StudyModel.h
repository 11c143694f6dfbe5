#ifndef STUDYDATA_STUDYMODEL_H
#define STUDYDATA_STUDYMODEL_H

// StudyModel: what both slice views and the segmentation panel of one study
// share about the reader's input, and the rules that decide it. It holds
// the editing step's nudge points and the planes the views show; it decides
// which points a view draws, which one Escape takes back, whether an edit
// may go, the contour under the mouse and the grey window of a rectangle.
// The views forward their input here and repaint on SigChanged; the panel
// adds the points and sends them.
//   StudyModel model;
//   model.SetShownPlanes(256, 4, 0);        // the crosshair's x, z, t
//   model.Points().Add(clicked);            // a right click in a view
//   model.TakeBackNewest(2);                // Escape in the XY view
//   if (!model.AllPointsShown()) ...        // HiddenPointsMessage()
// Views are the view controller's numbers: 0 the YZ view (plane x), 2 the
// XY view (plane z). Before the first SetShownPlanes every plane counts as
// shown. No Qt; nothing here throws but std::bad_alloc.

#include <string>
#include <vector>

#include <boost/signals2.hpp>

#include <vnl/vnl_vector.h>

#include "studydata/NudgePointList.h"

class StudyModel
{
public:
    using ContourList = std::vector<vnl_vector<float>>;

    StudyModel();
    StudyModel(const StudyModel&) = delete;
    StudyModel& operator=(const StudyModel&) = delete;

    // The one refusal of a point off the slice of the points so far.
    static const std::string& OffSliceMessage();
    // Told when an edit is asked for while its points' slice is not shown.
    static const std::string& HiddenPointsMessage();

    NudgePointList& Points() { return points; }
    const NudgePointList& Points() const { return points; }

    // The views' planes: the YZ view shows x, the XY view z, both time point t.
    void SetShownPlanes(int x, int z, int t);
    // Whether point lies on the plane its view shows now (true for a point
    // of no view).
    bool IsShown(const NudgePoint& point) const;
    bool AllPointsShown() const;
    // The points view draws now, oldest first.
    std::vector<NudgePoint> ShownIn(int view) const;
    // Escape in view: its newest point drawn goes; false when it draws none.
    bool TakeBackNewest(int view);

    // The display surface id of the pickable contour nearest to (x, y) in
    // slice pixels as shown, within 10 screen pixels, or -1. Each polyline
    // holds (u, v) pairs in the view's slice axes, shown at column u and row
    // v, or (v, u) when transposed, then its id; a flag of 1 is not
    // pickable, an id without a flag is not picked. A layer contour (columns
    // rising from point to point) is measured vertically in the pointer's
    // column, other lines by the nearest segment; equal distances keep the
    // earlier contour.
    static int ClosestContour(const ContourList& contours, const std::vector<char>& flags,
                              bool transposed, float zoom, float x, float y);

    // A grey-window rectangle in slice pixels, corners in any order.
    struct Rectangle
    {
        int x0 = 0;
        int y0 = 0;
        int x1 = 0;
        int y1 = 0;
    };
    // The corners ordered so that x0 <= x1 and y0 <= y1.
    static Rectangle Ordered(const Rectangle& r);
    // The smallest and largest sample of a slice of width x height samples
    // (rows of width) under a rectangle more than 5 pixels wide or high,
    // corners included and cut to the slice; false (nothing set) for a
    // smaller rectangle or one outside the slice.
    static bool GreyWindow(const unsigned short* samples, int width, int height,
                           const Rectangle& rectangle, unsigned short& low, unsigned short& high);

    // The points or the shown planes changed.
    boost::signals2::signal<void()> SigChanged;

private:
    NudgePointList points;
    bool planesKnown = false;
    int shownX = 0;
    int shownZ = 0;
    int shownT = 0;
    boost::signals2::scoped_connection pointsChanged;
};

#endif
