// After an edit only the B-scans it changed are mapped back and smoothed
// again: on thinned band graphs, after every edit and undo of a series, the
// full-resolution and the smoothed surfaces equal those that mapping and
// smoothing the whole surfaces gives.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/layerseg/EditFixture.h"

namespace
{

using OCTLib::I3DPoint;

struct Shown
{
    std::vector<I3DPoint> orig, smooth;
};

// Whole mapping and smoothing of both bands: every output the engine
// remembers is spoilt first, so that nothing of the last call is reused.
Shown Whole(LOCTLayerSegVOQ& e, int option)
{
    const size_t columns = size_t(e.origSize.x) * e.origSize.z;
    for (int b = 0; b < 2; ++b)
        for (int s : e.finalSurfaceIndices[b])
        {
            e.origSurfaces->points[s * columns].y += 1000;
            e.origSmoothSurfaces->points[s * columns].y += 1000;
        }
    for (LSEGMENTATION band : {LSEGMENTATION_BAND2, LSEGMENTATION_BAND3})
    {
        e.FinalTransformSurfacesInBandOCTToOrigOCT(band);
        e.FinalSmoothSurfacesInOrigOCT(band, option);
    }
    return {PointsOf(e.origSurfaces), PointsOf(e.origSmoothSurfaces)};
}

Shown Edited(LOCTLayerSegVOQ& e, int option)
{
    for (LSEGMENTATION band : {LSEGMENTATION_BAND2, LSEGMENTATION_BAND3})
        e.FinalSmoothSurfacesInOrigOCT(band, option);
    return {PointsOf(e.origSurfaces), PointsOf(e.origSmoothSurfaces)};
}

struct RowsCase
{
    const char* name;
    int surface, z, dy; // the edit: five points on B-scan z, dy rows off the surface
};

void EditsMapAsTheWholeSurfaces(int origin)
{
    EditFixtureParams params;
    params.size = {40, 96, 24};
    params.graphFactorX = 3;
    params.graphFactorZ = 2;
    params.band2OriginZ = origin;
    params.searchPre = false;
    LOCTLayerSegVOQ e;
    ASSERT_TRUE(SearchedEngine(e, params));
    for (int b = 0; b < 2; ++b)
    {
        e.finalGraphDownsamplingFactorX[b] = 3;
        e.finalGraphDownsamplingFactorZ[b] = 2;
        e.finalSmoothingSigmaX[b] = {0.01f, 0.2f, 0.01f, 0.2f, 0.01f, 0.2f};
    }
    const int option = 3;
    const Shown automatic = Whole(e, option);
    // From origin 0 B-scan 22 is the last of the graph, 23 copies it; 0 the
    // first; 11 lies between two graph B-scans (from origin 1, 12 and 22 do).
    const std::vector<RowsCase> cases = {
        {"band 2 in the middle", 3, 12, 6},  {"band 3 on the last graph B-scan", 8, 22, -6},
        {"band 2 past the last", 1, 23, 6},  {"band 3 on the first", 10, 0, 6},
        {"band 2 between graph B-scans", 4, 11, -6}, {"band 2 again nearby", 3, 13, -6},
    };
    for (size_t k = 0; k < cases.size(); ++k)
    {
        const RowsCase& c = cases[k];
        SCOPED_TRACE(c.name);
        std::vector<I3DPoint> points;
        for (int x = 8; x <= 28; x += 5)
            points.push_back({x, Depth(e.origSurfaces, c.surface, x, c.z) + c.dy, c.z});
        ASSERT_EQ(e.FinalChangeBandCosts(c.surface, int(k % 3), points), 0);
        ASSERT_EQ(e.FinalResegmentSurfacesInBandOCT(false), 0);
        e.FinalRetransformSurfacesInBandOCTToOrigOCT(false);
        const Shown edited = Edited(e, option);
        const Shown whole = Whole(e, option);
        ASSERT_TRUE(edited.orig == whole.orig);
        ASSERT_TRUE(edited.smooth == whole.smooth);
    }
    EXPECT_FALSE(Edited(e, option).smooth == automatic.smooth) << "the edits moved no surface";
    // Undo one by one, each as the whole surfaces give it, back to the
    // automatic surfaces.
    while (e.finalHistory.Count() > 0)
    {
        SCOPED_TRACE("undo to " + std::to_string(e.finalHistory.Count() - 1));
        ASSERT_EQ(e.FinalUndo(false), 0);
        const Shown edited = Edited(e, option);
        const Shown whole = Whole(e, option);
        ASSERT_TRUE(edited.orig == whole.orig);
        ASSERT_TRUE(edited.smooth == whole.smooth);
    }
    EXPECT_TRUE(Edited(e, option).smooth == automatic.smooth);
}

TEST(EditRows, AnEditMapsAndSmoothsAsTheWholeSurfacesDo)
{
    // Band 2's grid of origin 0 holds B-scans 0, 2, ..., 22; of origin 1
    // B-scans 0, 1, 3, ..., 23.
    for (int origin : {0, 1})
    {
        SCOPED_TRACE("band 2's grid origin " + std::to_string(origin));
        EditsMapAsTheWholeSurfaces(origin);
    }
}

// The same for the pre step's mapping (which fills the graph's B-scans
// between their grid columns too) and smoothing.
Shown WholePre(LOCTLayerSegVOQ& e, int option)
{
    const size_t columns = size_t(e.origSize.x) * e.origSize.z;
    for (int s : e.preSurfaceIndices)
    {
        e.origSurfaces->points[s * columns + columns - 1].y += 1000;
        e.origSmoothSurfaces->points[s * columns + columns - 1].y += 1000;
    }
    e.PreTransformSurfacesInDownOCTToOrigOCT();
    e.PreSmoothSurfacesInOrigOCT(option);
    return {PointsOf(e.origSurfaces), PointsOf(e.origSmoothSurfaces)};
}

TEST(EditRows, APreEditMapsAndSmoothsAsTheWholeSurfacesDo)
{
    EditFixtureParams params;
    params.size = {40, 96, 24};
    params.graphFactorX = 4;
    params.graphFactorZ = 3;
    params.searchFinal = false;
    LOCTLayerSegVOQ e;
    ASSERT_TRUE(SearchedEngine(e, params));
    e.preGraphDownsamplingFactorX = 4;
    e.preGraphDownsamplingFactorZ = 3;
    e.preSmoothingSigmaX = {0.01f, 0.2f, 0.01f, 0.2f};
    const int option = 2;
    WholePre(e, option);
    // B-scan 21 is the last of the graph, 22 and 23 copy it.
    const std::vector<RowsCase> cases = {
        {"BMEIS in the middle", 6, 12, 8}, {"OB_RPE on the last graph B-scan", 11, 21, -8},
        {"ILM past the last", 0, 23, 8},   {"BMEIS on the first", 6, 0, -8},
        {"ILM between graph B-scans", 0, 10, 8},
    };
    for (size_t k = 0; k < cases.size(); ++k)
    {
        const RowsCase& c = cases[k];
        SCOPED_TRACE(c.name);
        std::vector<I3DPoint> points;
        for (int x = 8; x <= 28; x += 5)
            points.push_back({x, Depth(e.origSurfaces, c.surface, x, c.z) + c.dy, c.z});
        const std::vector<I3DPoint> before = PointsOf(e.origSurfaces);
        ASSERT_EQ(e.PreChangeDownCosts(c.surface, 2, points), 0);
        ASSERT_EQ(e.PreResegmentSurfacesInDownOCT(false), 0);
        e.PreRetransformSurfacesInDownOCTToOrigOCT();
        e.PreSmoothSurfacesInOrigOCT(option);
        const Shown edited{PointsOf(e.origSurfaces), PointsOf(e.origSmoothSurfaces)};
        EXPECT_FALSE(edited.orig == before) << "the edit moved no surface";
        const Shown whole = WholePre(e, option);
        ASSERT_TRUE(edited.orig == whole.orig);
        ASSERT_TRUE(edited.smooth == whole.smooth);
    }
}

TEST(EditRows, ASmoothingOfAnotherOptionOrChangedOutputSmoothsEverything)
{
    EditFixtureParams params;
    params.size = {40, 96, 24};
    params.searchPre = false;
    LOCTLayerSegVOQ e;
    ASSERT_TRUE(SearchedEngine(e, params));
    for (int b = 0; b < 2; ++b)
        e.finalSmoothingSigmaX[b] = std::vector<float>(6, 0.04f);
    e.FinalSmoothSurfacesInOrigOCT(LSEGMENTATION_BAND2, 3);
    const std::vector<I3DPoint> three = PointsOf(e.origSmoothSurfaces);
    e.FinalSmoothSurfacesInOrigOCT(LSEGMENTATION_BAND2, 6);
    const std::vector<I3DPoint> six = PointsOf(e.origSmoothSurfaces);
    EXPECT_FALSE(six == three);
    e.FinalSmoothSurfacesInOrigOCT(LSEGMENTATION_BAND2, 3);
    EXPECT_TRUE(PointsOf(e.origSmoothSurfaces) == three);
    // A smoothed surface written over by someone else is smoothed again.
    const size_t columns = size_t(e.origSize.x) * e.origSize.z;
    e.origSmoothSurfaces->points[2 * columns + 5].y = -7;
    e.FinalSmoothSurfacesInOrigOCT(LSEGMENTATION_BAND2, 3);
    EXPECT_TRUE(PointsOf(e.origSmoothSurfaces) == three);
    // So is the set after the segmented surfaces took the smoothed ones.
    e.FinalCopyOrigSmoothSurfacesToOrigSurfaces(LSEGMENTATION_BAND2);
    e.FinalSmoothSurfacesInOrigOCT(LSEGMENTATION_BAND2, 3);
    const std::vector<I3DPoint> twice = PointsOf(e.origSmoothSurfaces);
    EXPECT_FALSE(twice == three);
    EXPECT_TRUE(e.SmoothListedSurfaces(e.finalSurfaceIndices[0], e.finalSmoothingSigmaX[0], 3));
    EXPECT_TRUE(PointsOf(e.origSmoothSurfaces) == twice);
}

} // namespace
