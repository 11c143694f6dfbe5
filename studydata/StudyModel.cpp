/*
 * Holds the nudge points and the shown planes, forwarding the list's SigChanged as its own and
 * firing it for plane changes; point visibility is decided per view against those planes. The
 * static helpers read only their arguments: ClosestContour filters the polylines and asks
 * contourDistance for each, GreyWindow scans a clipped rectangle.
 */
#include "studydata/StudyModel.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace
{

// Distance in slice pixels from the shown position (x, y) to a polyline of
// count points as drawn. Points with an undefined coordinate break the
// line. Infinite when nothing is drawn.
float contourDistance(const float* values, size_t count, bool transposed, float x, float y)
{
    // Pairs are stored (u, v); transposed makes the second value the screen column and the first
    // the row.
    const int c = transposed ? 1 : 0;
    const int r = 1 - c;
    auto column = [&](size_t k) { return values[2 * k + size_t(c)]; };
    auto row = [&](size_t k) { return values[2 * k + size_t(r)]; };
    // As the painter: a value beyond a million pixels is not drawn.
    auto usable = [](float v) { return v > -1.0e6f && v < 1.0e6f; };
    auto drawn = [&](size_t k) { return usable(column(k)) && usable(row(k)); };
    const float none = std::numeric_limits<float>::infinity();
    if (count < 2)
        return none;

    // A layer has every column usable and strictly rising, so each column meets it once and the
    // distance can be taken vertically.
    bool layer = usable(column(0));
    for (size_t k = 1; layer && k < count; ++k)
        layer = usable(column(k)) && column(k) > column(k - 1);
    if (layer && x >= column(0) && x <= column(count - 1))
    {
        // The last point whose column is not beyond the pointer's.
        size_t lo = 0;
        size_t hi = count - 1;
        // The search keeps column(lo) <= x; e.g. columns 0, 10, 20 and x 15 end with lo 1 and hi
        // 2, so f is 0.5, and rows 30 and 40 give 35.
        while (hi - lo > 1)
        {
            const size_t mid = lo + (hi - lo) / 2;
            if (column(mid) <= x)
                lo = mid;
            else
                hi = mid;
        }
        if (drawn(lo) && column(lo) == x)
            return std::fabs(row(lo) - y);
        if (drawn(hi) && column(hi) == x)
            return std::fabs(row(hi) - y);
        // An undefined row at either bracketing point falls through to the segment search below.
        if (drawn(lo) && drawn(hi))
        {
            const float f = (x - column(lo)) / (column(hi) - column(lo));
            return std::fabs(row(lo) + f * (row(hi) - row(lo)) - y);
        }
    }

    float best = none;
    for (size_t k = 1; k < count; ++k)
    {
        if (!drawn(k - 1) || !drawn(k))
            continue;
        const float ax = column(k - 1);
        const float ay = row(k - 1);
        const float dx = column(k) - ax;
        const float dy = row(k) - ay;
        const float length2 = dx * dx + dy * dy;
        // t is clamped to [0, 1] so the nearest point stays on the segment; a zero-length segment
        // measures to its start.
        float t = length2 > 0.0f ? ((x - ax) * dx + (y - ay) * dy) / length2 : 0.0f;
        t = std::max(0.0f, std::min(1.0f, t));
        best = std::min(best, std::hypot(ax + t * dx - x, ay + t * dy - y));
    }
    return best;
}

} // namespace

StudyModel::StudyModel()
{
    // pointsChanged is declared after points, so it disconnects before the list is destroyed.
    pointsChanged = points.SigChanged.connect([this] { SigChanged(); });
}

const std::string& StudyModel::OffSliceMessage()
{
    static const std::string message = "All points must be defined on the same 2D slice.";
    return message;
}

const std::string& StudyModel::HiddenPointsMessage()
{
    static const std::string message =
        "The points of this edit lie on a slice that is not shown. Go back to their slice "
        "to edit, or take them back there with Escape.";
    return message;
}

void StudyModel::SetShownPlanes(int x, int z, int t)
{
    // Repeating the same planes fires nothing; the first call always fires.
    if (planesKnown && x == shownX && z == shownZ && t == shownT)
        return;
    planesKnown = true;
    shownX = x;
    shownZ = z;
    shownT = t;
    SigChanged();
}

bool StudyModel::IsShown(const NudgePoint& point) const
{
    // Points of no view, and all points before the first SetShownPlanes, count as shown.
    if (!planesKnown || (point.view != 0 && point.view != 2))
        return true;
    return point.timePoint == shownT && point.plane == (point.view == 0 ? shownX : shownZ);
}

bool StudyModel::AllPointsShown() const
{
    const std::vector<NudgePoint>& all = points.Points();
    return std::all_of(all.begin(), all.end(), [this](const NudgePoint& p) { return IsShown(p); });
}

std::vector<NudgePoint> StudyModel::ShownIn(int view) const
{
    std::vector<NudgePoint> shown;
    for (const NudgePoint& p : points.Points())
        if (p.view == view && IsShown(p))
            shown.push_back(p);
    return shown;
}

bool StudyModel::TakeBackNewest(int view)
{
    // Only points the view draws can go, so Escape never removes a point on a hidden slice.
    return points.RemoveNewest(
        [this, view](const NudgePoint& p) { return p.view == view && IsShown(p); });
}

int StudyModel::ClosestContour(const ContourList& contours, const std::vector<char>& flags,
                               bool transposed, float zoom, float x, float y)
{
    // The negated test also refuses a NaN zoom; zoom 2 gives a reach of 5 slice pixels.
    if (contours.empty() || flags.empty() || !(zoom > 0.0f))
        return -1;
    // Within 10 screen pixels; ties keep the earlier contour.
    float best = 10.0f / zoom;
    int result = -1;
    for (const vnl_vector<float>& polyline : contours)
    {
        const size_t n = polyline.size();
        // Pairs plus a trailing id make an odd size; e.g. 7 values hold 3 points, and n / 2 is 3.
        if (n % 2 == 0)
            continue;
        const float last = polyline[n - 1];
        // The negated range test also refuses NaN; int() truncates, so 2.7 selects flag 2.
        if (!(last >= 0.0f && last < float(flags.size())))
            continue;
        const int id = int(last);
        if (flags[size_t(id)] == 1)
            continue;
        const float d = contourDistance(polyline.data_block(), n / 2, transposed, x, y);
        // Strict less-than: a distance exactly at the reach is not picked.
        if (d < best)
        {
            best = d;
            result = id;
        }
    }
    return result;
}

StudyModel::Rectangle StudyModel::Ordered(const Rectangle& r)
{
    return {std::min(r.x0, r.x1), std::min(r.y0, r.y1), std::max(r.x0, r.x1),
            std::max(r.y0, r.y1)};
}

bool StudyModel::GreyWindow(const unsigned short* samples, int width, int height,
                            const Rectangle& rectangle, unsigned short& low, unsigned short& high)
{
    const Rectangle r = Ordered(rectangle);
    // Refused only when both sides span 5 pixels or less; a 3-by-20 rectangle passes.
    if (!samples || (r.x1 - r.x0 <= 5 && r.y1 - r.y0 <= 5))
        return false;
    // The slice may have changed size during the drag.
    const int x0 = std::max(0, r.x0);
    const int y0 = std::max(0, r.y0);
    const int x1 = std::min(r.x1, width - 1);
    const int y1 = std::min(r.y1, height - 1);
    if (x0 > x1 || y0 > y1)
        return false;
    unsigned short smallest = 65535;
    unsigned short largest = 0;
    for (int row = y0; row <= y1; ++row)
        for (int c = x0; c <= x1; ++c)
        {
            // size_t keeps the row-major index from overflowing int.
            const unsigned short v = samples[size_t(row) * size_t(width) + size_t(c)];
            smallest = std::min(smallest, v);
            largest = std::max(largest, v);
        }
    low = smallest;
    high = largest;
    return true;
}
