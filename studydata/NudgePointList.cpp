/*
 * Keeps the nudge points in click order and holds them to one slice; each call that changes the
 * vector fires SigChanged once, and Clear on an empty list fires nothing.
 */
#include "studydata/NudgePointList.h"

#include <iterator>

NudgePointList::Added NudgePointList::Add(const NudgePoint& point)
{
    const vnl_float_3& p = point.mm;
    if (!points.empty())
    {
        const vnl_float_3& last = points.back().mm;
        // Exact float equality with the newest point only: an equal point further back is not
        // taken back.
        if (last[0] == p[0] && last[1] == p[1] && last[2] == p[2])
        {
            points.pop_back();
            SigChanged();
            return Added::takenBack;
        }
        bool sameX = true;
        bool sameZ = true;
        for (const NudgePoint& q : points)
        {
            sameX = sameX && q.mm[0] == p[0];
            sameZ = sameZ && q.mm[2] == p[2];
        }
        // Checked against every stored point, so the first point is always appended.
        if (!sameX && !sameZ)
            return Added::refused;
    }
    points.push_back(point);
    SigChanged();
    return Added::appended;
}

bool NudgePointList::RemoveNewest(const std::function<bool(const NudgePoint&)>& which)
{
    for (auto it = points.rbegin(); it != points.rend(); ++it)
    {
        if (!which(*it))
            continue;
        // std::next(it).base() is the forward iterator of the element the reverse iterator points
        // at.
        points.erase(std::next(it).base());
        SigChanged();
        return true;
    }
    return false;
}

void NudgePointList::Clear()
{
    if (points.empty())
        return;
    points.clear();
    SigChanged();
}

std::vector<vnl_float_3> NudgePointList::Millimetres() const
{
    std::vector<vnl_float_3> mm;
    mm.reserve(points.size());
    for (const NudgePoint& q : points)
        mm.push_back(q.mm);
    return mm;
}
