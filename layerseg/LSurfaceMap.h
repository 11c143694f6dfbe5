#ifndef LAYERSEG_LSURFACEMAP_H
#define LAYERSEG_LSURFACEMAP_H

// LSurfaceMap: the numbering of the retinal surfaces, in one place.
//
// The engine works on thirteen global surfaces, top to bottom:
//   0 ILM, 1 RNFL-GCL, ... 5 OPL-HFL      band 2 (the first final graph)
//   6 BMEIS, 7 IS/OSJ, 8 IB_OPR, ... 11 OB_RPE   band 3 (the second)
//   12 REF, a copy of OB_RPE (refSource) on which the volume is flattened
// Each has a table index in the surface and editing-data files
// (TableIndexOf, GlobalOfTable). This part is fixed and static.
//
// A configuration chooses which of these surfaces each graph segments, and
// from that follows what each editing step shows under which display id
// (the index of a mesh in the study data, of a contour in the views, and of
// the entry "Surface id + 1" in the panel):
//   pre step    the pre graph's surfaces among ILM, BMEIS and OB_RPE, top to
//               bottom, with ids 0, 1, ...; IB_OPR and any other surface of
//               the pre graph is segmented but never shown or written
//   final step  the surfaces of both bands; the display id is the global index
//
//   LSurfaceMap map(configuration);             // the default configuration:
//   map.Shown(LSurfaceMap::Step::Pre);          //   {0, 6, 11}
//   map.GlobalOf(LSurfaceMap::Step::Pre, 1);    //   6 (BMEIS)
//   map.DisplayOf(LSurfaceMap::Step::Pre, 11);  //   2
//   map.BandOf(7);                              //   1 (band 3)
//   LSurfaceMap::BandOfRange(7);                //   1: where a band's block may list it
//
// A map holds copies; a later change of the configuration does not reach it.
// An index that no surface has gives -1. Nothing here throws beyond
// std::bad_alloc of its few short lists.

#include <vector>

#include "layerseg/LConfiguration.h"

class LSurfaceMap
{
public:
    enum class Step
    {
        Pre,
        Final
    };

    static constexpr int surfaceCount = 13;   // global surfaces 0 to 12
    static constexpr int segmentedCount = 12; // 0 to 11: every one but REF
    static constexpr int refSurface = 12;     // REF
    static constexpr int refSource = 11;      // OB_RPE, which REF copies
    static constexpr int bandCount = 2;       // band 2, band 3
    static constexpr int bandRoom = 6;        // global surfaces per band

    // The global surfaces a band's block may list: first to first + bandRoom - 1.
    static constexpr int BandFirst(int band) { return band * bandRoom; }
    // The band whose block may list the global surface; -1 for REF and beyond.
    static constexpr int BandOfRange(int global)
    {
        return global >= 0 && global < segmentedCount ? global / bandRoom : -1;
    }
    // The most display ids a step can have (the entries of the panel's lists).
    static int ShownRoom(Step step);
    // Global surface <-> table index (ISURFACELABEL) of the files.
    static int TableIndexOf(int global);
    static int GlobalOfTable(int table);

    // A map of no surface.
    LSurfaceMap();
    // The surface lists of the configuration, each up to its block's room.
    explicit LSurfaceMap(const LConfiguration& configuration);
    // The lists as the engine keeps them: pre graph, band 2, band 3.
    LSurfaceMap(const std::vector<int>& pre, const std::vector<int>& band2,
                const std::vector<int>& band3);

    // The global surfaces the pre graph and each band's graph segment, top to bottom.
    const std::vector<int>& PreSurfaces() const { return preSurfaces; }
    const std::vector<int>& BandSurfaces(int band) const;
    // The band (0: band 2, 1: band 3) whose graph segments the global surface.
    int BandOf(int global) const;

    // The global surfaces a step shows, top to bottom. Their display ids:
    // in the pre step the position in this list, in the final step the
    // global index itself.
    const std::vector<int>& Shown(Step step) const;
    int GlobalOf(Step step, int displayId) const;
    int DisplayOf(Step step, int global) const;

private:
    std::vector<int> preSurfaces;
    std::vector<int> bandSurfaces[bandCount];
    std::vector<int> preShown;
    std::vector<int> finalShown;

    void Derive();
};

#endif
