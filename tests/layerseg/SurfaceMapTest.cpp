/*
 * Checks LSurfaceMap, which numbers the engine's surfaces three ways: a fixed global index, an
 * index into the ISURFACELABEL table, and a display id for each step. The first test pins the
 * static tables between global and table indices. The second builds maps from the default and a
 * small configuration and compares Shown, BandSurfaces, GlobalOf, DisplayOf and BandOf with
 * expected lists. The third checks that a map copies the configuration's lists, clamped to their
 * room, and that the engine's map equals one built from the configuration it chose.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "layerseg/LConfiguration.h"
#include "layerseg/LOCTLayerSegVOQ.h"
#include "layerseg/LSurfaceMap.h"
#include "octlib/OCTTypes.h"

namespace
{

using Step = LSurfaceMap::Step;
using List = std::vector<int>;

// Loads the built-in default JSON; a nonzero return from OpenJSON fails the calling test, but the
// configuration is returned anyway.
LConfiguration DefaultConfiguration()
{
    LConfiguration c;
    EXPECT_EQ(c.OpenJSON(LAMIVEX_DEFAULT_CONFIGURATION), 0);
    return c;
}

// Pre graph {0, 8, 11} without BMEIS; band 2 {0, 2, 4}; band 3 {6, 11}.
LConfiguration SmallConfiguration()
{
    LConfiguration c;
    const List pre = {0, 8, 11}, band2 = {0, 2, 4}, band3 = {6, 11};
    c.preSegmentation.surfaceNum = int(pre.size());
    for (size_t i = 0; i < pre.size(); ++i)
        c.preSegmentation.surfaces[i].index = pre[i];
    // Pointers let one loop fill final band 0 from band2 and band 1 from band3, setting each count
    // before its indices.
    const List* bands[2] = {&band2, &band3};
    for (int b = 0; b < 2; ++b)
    {
        c.finalSegmentation[b].surfaceNum = int(bands[b]->size());
        for (size_t i = 0; i < bands[b]->size(); ++i)
            c.finalSegmentation[b].surfaces[i].index = (*bands[b])[i];
    }
    return c;
}

} // namespace

TEST(SurfaceMap, FixedNumbering)
{
    // Global surface, its table index, the band whose block may list it.
    struct Case
    {
        int global;
        int table;
        int band;
    };
    const Case cases[] = {
        {0, ISURFACELABEL_ILM, 0},      {5, ISURFACELABEL_OPL_HFL, 0},
        {6, ISURFACELABEL_BMEIS, 1},    {8, ISURFACELABEL_IB_OPR, 1},
        {11, ISURFACELABEL_OB_RPE, 1},  {12, ISURFACELABEL_REF, -1},
        {13, -1, -1},                   {-1, -1, -1},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.global);
        EXPECT_EQ(LSurfaceMap::TableIndexOf(c.global), c.table);
        EXPECT_EQ(LSurfaceMap::BandOfRange(c.global), c.band);
        // The reverse lookup is checked only for banded surfaces: global 12 maps to REF, but REF
        // maps back to -1, and a table index of -1 has no global.
        if (c.band >= 0)
        {
            EXPECT_EQ(LSurfaceMap::GlobalOfTable(c.table), c.global);
        }
    }
    // Table surfaces the engine does not segment, REF included, have no global index.
    for (int table : {int(ISURFACELABEL_NA), int(ISURFACELABEL_OB_ERM), int(ISURFACELABEL_HFL_ONL),
                      int(ISURFACELABEL_BM), int(ISURFACELABEL_REF), 25})
        EXPECT_EQ(LSurfaceMap::GlobalOfTable(table), -1) << table;
    // Band 1 starts at global 6, the BMEIS entry of the table above.
    EXPECT_EQ(LSurfaceMap::BandFirst(1), 6);
    EXPECT_EQ(LSurfaceMap::refSource, LSurfaceMap::GlobalOfTable(ISURFACELABEL_OB_RPE));
    // Pre has room for 3 display ids, Final for all 12 globals.
    EXPECT_EQ(LSurfaceMap::ShownRoom(Step::Pre), 3);
    EXPECT_EQ(LSurfaceMap::ShownRoom(Step::Final), 12);
}

TEST(SurfaceMap, StepsOfTheDefaultAndOfASmallConfiguration)
{
    struct Case
    {
        const char* name;
        LConfiguration configuration;
        List preShown;
        List finalShown;
        List band2;
        List band3;
    };
    const Case cases[] = {
        {"default", DefaultConfiguration(), {0, 6, 11}, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11},
         {0, 1, 2, 3, 4, 5}, {6, 7, 8, 9, 10, 11}},
        {"small", SmallConfiguration(), {0, 11}, {0, 2, 4, 6, 11}, {0, 2, 4}, {6, 11}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        const LSurfaceMap map(c.configuration);
        EXPECT_EQ(map.Shown(Step::Pre), c.preShown);
        EXPECT_EQ(map.Shown(Step::Final), c.finalShown);
        EXPECT_EQ(map.BandSurfaces(0), c.band2);
        EXPECT_EQ(map.BandSurfaces(1), c.band3);
        // Only two bands exist, so a third band index yields an empty list.
        EXPECT_EQ(map.BandSurfaces(2), List());

        // Pre: display id k is entry k; IB_OPR is segmented but has no id.
        for (int id = 0; id < int(c.preShown.size()); ++id)
        {
            EXPECT_EQ(map.GlobalOf(Step::Pre, id), c.preShown[size_t(id)]);
            EXPECT_EQ(map.DisplayOf(Step::Pre, c.preShown[size_t(id)]), id);
        }
        // Ids past either end of the shown list map to -1.
        EXPECT_EQ(map.GlobalOf(Step::Pre, int(c.preShown.size())), -1);
        EXPECT_EQ(map.GlobalOf(Step::Pre, -1), -1);
        EXPECT_EQ(map.DisplayOf(Step::Pre, 8), -1);

        // Final: the id is the global index of a shown surface.
        for (int g = -1; g <= LSurfaceMap::surfaceCount; ++g)
        {
            SCOPED_TRACE(g);
            const bool shown = std::find(c.finalShown.begin(), c.finalShown.end(), g) !=
                               c.finalShown.end();
            EXPECT_EQ(map.GlobalOf(Step::Final, g), shown ? g : -1);
            EXPECT_EQ(map.DisplayOf(Step::Final, g), shown ? g : -1);
            const bool in2 = std::find(c.band2.begin(), c.band2.end(), g) != c.band2.end();
            const bool in3 = std::find(c.band3.begin(), c.band3.end(), g) != c.band3.end();
            // In the small case global 8 is segmented in Pre but listed in neither band, so BandOf
            // gives -1, while 6 and 11 give 1.
            EXPECT_EQ(map.BandOf(g), in2 ? 0 : in3 ? 1 : -1);
        }
    }
}

TEST(SurfaceMap, CopiesTheListsUpToTheirRoomAndAgreesWithTheEngine)
{
    LConfiguration c = SmallConfiguration();
    const LSurfaceMap map(c);
    c.preSegmentation.surfaces[1].index = 6; // a later change does not reach the map
    EXPECT_EQ(map.PreSurfaces(), (List{0, 8, 11}));

    // A record filled by hand beyond its room.
    c.preSegmentation.surfaceNum = 40;
    c.finalSegmentation[0].surfaceNum = -3;
    const LSurfaceMap beyond(c);
    EXPECT_EQ(beyond.PreSurfaces().size(), size_t(LPreSegParams::surfaceRoom));
    EXPECT_EQ(beyond.BandSurfaces(0), List());
    // A default-constructed map has no surfaces to show.
    EXPECT_EQ(LSurfaceMap().Shown(Step::Pre), List());

    // The engine's map is that of the configuration it chose.
    LConfiguration defaults = DefaultConfiguration();
    LOCTLayerSegVOQ e;
    e.ChooseConfiguration(&defaults);
    const LSurfaceMap fromEngine = e.SurfaceMap(), fromFile(defaults);
    for (Step step : {Step::Pre, Step::Final})
        EXPECT_EQ(fromEngine.Shown(step), fromFile.Shown(step));
    // The engine segments 8 in Pre even though the default case above expects Shown(Pre) to be {0,
    // 6, 11}.
    EXPECT_EQ(fromEngine.PreSurfaces(), (List{0, 6, 8, 11}));
}
