// The study model: the one list of nudge points with its rules (one slice,
// a repeat takes back, a stray point is refused alone), the planes the
// views show, Escape per view and whether an edit may go.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "studydata/StudyModel.h"

namespace
{

NudgePoint at(int view, float x, float y, float z, int plane = 0, int t = 0)
{
    NudgePoint p;
    p.view = view;
    p.plane = plane;
    p.timePoint = t;
    p.mm = vnl_float_3(x, y, z);
    return p;
}

TEST(NudgePointList, addKeepsOneSliceTakesBackARepeatAndRefusesAStrayPointAlone)
{
    using A = NudgePointList::Added;
    struct Case
    {
        const char* name;
        std::vector<NudgePoint> points;
        std::vector<A> results;
        size_t kept;
    };
    const std::vector<Case> cases = {
        {"one B-scan", {at(2, 1, 2, 5), at(2, 3, 4, 5)}, {A::appended, A::appended}, 2},
        {"a repeat takes the newest back",
         {at(2, 1, 2, 5), at(2, 3, 4, 5), at(2, 3, 4, 5)},
         {A::appended, A::appended, A::takenBack}, 1},
        {"an x slice crossing the B-scan's points", {at(2, 1, 2, 5), at(0, 1, 7, 6)},
         {A::appended, A::appended}, 2},
        {"a stray point is refused, the three before stay",
         {at(2, 1, 2, 5), at(2, 3, 4, 5), at(2, 5, 6, 5), at(0, 3, 7, 9)},
         {A::appended, A::appended, A::appended, A::refused}, 3},
        {"after a refusal the slice goes on",
         {at(2, 1, 2, 5), at(0, 3, 7, 9), at(2, 8, 2, 5)},
         {A::appended, A::refused, A::appended}, 2},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        NudgePointList list;
        int changes = 0;
        list.SigChanged.connect([&] { ++changes; });
        std::vector<A> results;
        for (const NudgePoint& p : c.points)
            results.push_back(list.Add(p));
        EXPECT_EQ(results, c.results);
        EXPECT_EQ(list.Size(), c.kept);
        int expectedChanges = 0;
        for (A r : results)
            expectedChanges += r == A::refused ? 0 : 1;
        EXPECT_EQ(changes, expectedChanges);
    }
}

TEST(StudyModel, pointsOffTheShownPlanesStayHiddenAndEscapeTakesTheViewsNewestShown)
{
    StudyModel model;
    int changes = 0;
    model.SigChanged.connect([&] { ++changes; });
    NudgePointList& list = model.Points();
    // Interleaved: B-scan 4 points on column 7, x = 7 slice points.
    list.Add(at(2, 7, 1, 4, 4));
    list.Add(at(0, 7, 2, 3, 7));
    list.Add(at(2, 7, 3, 4, 4));
    list.Add(at(0, 7, 4, 5, 7));
    EXPECT_EQ(changes, 4);
    // Before any plane is known every point counts as shown.
    EXPECT_TRUE(model.AllPointsShown());
    model.SetShownPlanes(7, 4, 0);
    EXPECT_EQ(model.ShownIn(2).size(), 2u);
    EXPECT_EQ(model.ShownIn(0).size(), 2u);

    // Escape in the XY view takes the XY point, though a YZ point is newer.
    EXPECT_TRUE(model.TakeBackNewest(2));
    ASSERT_EQ(list.Size(), 3u);
    EXPECT_EQ(list.Millimetres(), (std::vector<vnl_float_3>{vnl_float_3(7, 1, 4),
                                                            vnl_float_3(7, 2, 3),
                                                            vnl_float_3(7, 4, 5)}));

    // The YZ view steps on: its points stay, hidden, and Escape there has
    // none to take; the edit may not go until they are shown again.
    model.SetShownPlanes(8, 4, 0);
    EXPECT_TRUE(model.ShownIn(0).empty());
    EXPECT_FALSE(model.TakeBackNewest(0));
    EXPECT_FALSE(model.AllPointsShown());
    EXPECT_EQ(list.Size(), 3u);
    model.SetShownPlanes(7, 4, 1); // another time point hides them all
    EXPECT_TRUE(model.ShownIn(2).empty());
    model.SetShownPlanes(7, 4, 0);
    EXPECT_TRUE(model.AllPointsShown());
    EXPECT_EQ(model.ShownIn(0).size(), 2u);
    const int before = changes;
    model.SetShownPlanes(7, 4, 0); // no change, no announcement
    EXPECT_EQ(changes, before);

    // A point of no view is always shown and never taken back by Escape.
    StudyModel other;
    other.SetShownPlanes(1, 1, 0);
    other.Points().Add(at(-1, 3, 3, 3));
    EXPECT_TRUE(other.AllPointsShown());
    EXPECT_FALSE(other.TakeBackNewest(2));
}

TEST(StudyModel, greyWindowOfARectangle)
{
    // Sample (c, r) of a 20 x 10 slice holds c + 20 r.
    std::vector<unsigned short> samples(200);
    for (size_t i = 0; i < samples.size(); ++i)
        samples[i] = static_cast<unsigned short>(i);
    struct Case
    {
        StudyModel::Rectangle r;
        bool set;
        unsigned short low, high;
    };
    const Case cases[] = {
        {{2, 2, 7, 6}, false, 0, 0},     // 5 x 4: too small
        {{2, 2, 8, 2}, true, 42, 48},    // 6 wide, one row, corners included
        {{8, 6, 2, 2}, true, 42, 128},   // corners in any order
        {{15, 0, 40, 1}, true, 15, 39},  // cut to the slice
        {{30, 0, 40, 9}, false, 0, 0},   // outside the slice
    };
    for (const Case& c : cases)
    {
        unsigned short low = 0;
        unsigned short high = 0;
        EXPECT_EQ(StudyModel::GreyWindow(samples.data(), 20, 10, c.r, low, high), c.set);
        EXPECT_EQ(low, c.low);
        EXPECT_EQ(high, c.high);
    }
}

} // namespace
