/*
 * Converts surface numbers between global indices, file table indices and per-step display ids.
 * The static functions give the fixed global-to-table mapping. Both constructors gather the pre
 * and band surface lists, then Derive builds the shown lists that GlobalOf and DisplayOf search.
 */
#include "layerseg/LSurfaceMap.h"

#include <algorithm>

#include "octlib/OCTTypes.h"

namespace
{

// The first table index of each band's surfaces.
constexpr int kBandTable[LSurfaceMap::bandCount] = {ISURFACELABEL_ILM, ISURFACELABEL_BMEIS};

// The surfaces the pre step can show, top to bottom.
constexpr ISURFACELABEL kPreShowable[] = {ISURFACELABEL_ILM, ISURFACELABEL_BMEIS,
                                          ISURFACELABEL_OB_RPE};

std::vector<int> Listed(const LSurfaceParams* surfaces, int count, int room)
{
    std::vector<int> list;
    // The count is clamped to 0..room, so a negative count gives an empty list and an overlong one
    // stops at the block's room.
    for (int i = 0; i < std::clamp(count, 0, room); ++i)
        list.push_back(surfaces[i].index);
    return list;
}

int PositionIn(const std::vector<int>& list, int value)
{
    const auto at = std::find(list.begin(), list.end(), value);
    return at == list.end() ? -1 : int(at - list.begin());
}

} // namespace

int LSurfaceMap::ShownRoom(Step step)
{
    // The pre step can show at most the three kPreShowable surfaces. The final step can show every
    // segmented surface.
    return step == Step::Pre ? int(std::size(kPreShowable)) : segmentedCount;
}

int LSurfaceMap::TableIndexOf(int global)
{
    if (global == refSurface)
        return ISURFACELABEL_REF;
    const int band = BandOfRange(global);
    // Band surfaces keep their offset within the band. For example, global 7 is in band 1 at
    // offset 7 - 6 = 1, so it maps to ISURFACELABEL_BMEIS + 1.
    return band < 0 ? -1 : kBandTable[band] + global - BandFirst(band);
}

int LSurfaceMap::GlobalOfTable(int table)
{
    // Only table indices within a band's bandRoom block map back; any other index gives -1.
    for (int band = 0; band < bandCount; ++band)
        if (table >= kBandTable[band] && table < kBandTable[band] + bandRoom)
            return BandFirst(band) + table - kBandTable[band];
    return -1;
}

LSurfaceMap::LSurfaceMap() = default;

LSurfaceMap::LSurfaceMap(const LConfiguration& configuration)
{
    const LPreSegParams& pre = configuration.preSegmentation;
    preSurfaces = Listed(pre.surfaces, pre.surfaceNum, LPreSegParams::surfaceRoom);
    for (int b = 0; b < bandCount; ++b)
    {
        const LFinalSegParams& fin = configuration.finalSegmentation[b];
        bandSurfaces[b] = Listed(fin.surfaces, fin.surfaceNum, LFinalSegParams::surfaceRoom);
    }
    Derive();
}

LSurfaceMap::LSurfaceMap(const std::vector<int>& pre, const std::vector<int>& band2,
                         const std::vector<int>& band3)
    : preSurfaces(pre), bandSurfaces{band2, band3}
{
    Derive();
}

void LSurfaceMap::Derive()
{
    // preShown follows kPreShowable's order, not the order of the pre graph's list. A listed
    // surface outside those three is never shown.
    for (ISURFACELABEL label : kPreShowable)
    {
        const int global = GlobalOfTable(label);
        if (PositionIn(preSurfaces, global) >= 0)
            preShown.push_back(global);
    }
    // Surfaces listed by both bands appear once, and those outside 0..11 are dropped. Sorting
    // gives top-to-bottom order.
    for (const std::vector<int>& list : bandSurfaces)
        for (int g : list)
            if (BandOfRange(g) >= 0 && PositionIn(finalShown, g) < 0)
                finalShown.push_back(g);
    std::sort(finalShown.begin(), finalShown.end());
}

const std::vector<int>& LSurfaceMap::BandSurfaces(int band) const
{
    // An out-of-range band gets a shared empty list, so the returned reference stays valid.
    static const std::vector<int> none;
    return band >= 0 && band < bandCount ? bandSurfaces[band] : none;
}

int LSurfaceMap::BandOf(int global) const
{
    // A surface listed by both bands belongs to the lower-numbered band.
    for (int b = 0; b < bandCount; ++b)
        if (PositionIn(bandSurfaces[b], global) >= 0)
            return b;
    return -1;
}

const std::vector<int>& LSurfaceMap::Shown(Step step) const
{
    return step == Step::Pre ? preShown : finalShown;
}

int LSurfaceMap::GlobalOf(Step step, int displayId) const
{
    if (step == Step::Final)
        return PositionIn(finalShown, displayId) >= 0 ? displayId : -1;
    // In the pre step the display id is a position in preShown, so it must lie within that list.
    return displayId >= 0 && displayId < int(preShown.size()) ? preShown[size_t(displayId)] : -1;
}

int LSurfaceMap::DisplayOf(Step step, int global) const
{
    if (step == Step::Final)
        return PositionIn(finalShown, global) >= 0 ? global : -1;
    return PositionIn(preShown, global);
}
