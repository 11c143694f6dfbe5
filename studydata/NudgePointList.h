#ifndef STUDYDATA_NUDGEPOINTLIST_H
#define STUDYDATA_NUDGEPOINTLIST_H

// NudgePointList: the nudge points of one study's editing step, oldest
// first; the only list of them (StudyModel holds it). The segmentation
// panel fills it, both slice views draw it and take their points back from
// it, and "Edit" sends its millimetres, so what the reader sees is what an
// edit uses.
//
// Each point remembers where it was clicked: the view (the view
// controller's numbers, 0 the YZ view, 2 the XY view, -1 none), its
// position (u, v) in that view's slice axes as the controller takes them
// (YZ view: depth, then B-scan), the view's plane (its display-grid index
// across the slice) and time point, and its millimetres.
//   NudgePointList points;
//   points.Add(NudgePoint{2, 10.5f, 40.0f, 3, 0, mm});  // a click in the B-scan 3
//   points.Add(sameAgain);                            // taken back
//   points.RemoveNewest([](const NudgePoint& p) { return p.view == 2; });
// Every change is announced through SigChanged (once per call that changes
// the list). Nothing here throws beyond std::bad_alloc of the vector.

#include <functional>
#include <vector>

#include <boost/signals2.hpp>

#include <vnl/vnl_float_3.h>

struct NudgePoint
{
    int view = -1;
    float u = 0.0f;
    float v = 0.0f;
    int plane = -1;
    int timePoint = 0;
    vnl_float_3 mm{0.0f, 0.0f, 0.0f};
};

class NudgePointList
{
public:
    // What Add did with a point.
    enum class Added
    {
        appended,
        // The newest point clicked again: it is taken back.
        takenBack,
        // Not on the slice of the points so far: the point is refused, the
        // others stay.
        refused,
    };

    NudgePointList() = default;
    NudgePointList(const NudgePointList&) = delete;
    NudgePointList& operator=(const NudgePointList&) = delete;

    // The points of one edit lie on one slice of a view: they all share x
    // (a YZ slice) or all share z (a B-scan), in millimetres. The same
    // millimetres as the newest point take that point back.
    Added Add(const NudgePoint& point);
    // The newest point for which which is true goes; false when none is.
    bool RemoveNewest(const std::function<bool(const NudgePoint&)>& which);
    void Clear();

    bool Empty() const { return points.empty(); }
    size_t Size() const { return points.size(); }
    const std::vector<NudgePoint>& Points() const { return points; }
    // The millimetres of every point, in order: what an edit sends.
    std::vector<vnl_float_3> Millimetres() const;

    boost::signals2::signal<void()> SigChanged;

private:
    std::vector<NudgePoint> points;
};

#endif
