#ifndef GRAPHSEARCH_LQUORBISGRAPH_H
#define GRAPHSEARCH_LQUORBISGRAPH_H

// LQUORBISGraph: runs one multi-surface graph search for the segmentation.
// Order: SetSurfCosts or SetSurfRegionCosts, SetConstraints,
// SetLocalConstraints, SetGraphDownFactors, Search; after cost edits any
// number of Research calls (incremental re-solve); Delete frees the graph.
// Search writes the depth of every listed surface at every A-scan, filling
// between the columns of a thinned grid. The cost volumes, their arrays and
// the mask belong to the caller. SigGraphSolving relays the solver's ticks.
// SetRowWindow lets a search build only the rows a caller knows the surfaces
// keep to (see there). PrepareSearch builds the graph before the cost values
// exist, so that the caller can make them meanwhile.
// Status results: 0 success, -1 failed search; nothing here throws.

#include <atomic>
#include <deque>
#include <vector>

#include <boost/signals2/signal.hpp>

#include "layercost/LCost.h"
#include "layercost/LTypes.h"
#include "octlib/OCTTypes.h"

namespace QUORBIS
{
class graph_optimizer;
}

class LQUORBISGraph
{
public:
    LQUORBISGraph();
    ~LQUORBISGraph();

    LQUORBISGraph(const LQUORBISGraph&) = delete;
    LQUORBISGraph& operator=(const LQUORBISGraph&) = delete;

    // Frees the graph of the last search; the inputs stay for a new search.
    void Delete();

    // On-surface costs: costs[surfaces[i]] is the cost volume of graph
    // surface i; the graph volume has the size of the first one.
    void SetSurfCosts(std::vector<int> surfaces, LCost** costs);
    // Costs of the given type; regions[i] lies above graph surface i and
    // regions[i + 1] below it (in-region types need surfaces + 1 entries).
    void SetSurfRegionCosts(LCOSTTYPE type, std::vector<int> surfaces, LCost** surfCosts,
                            std::vector<int> regions, LCost** regCosts);
    // Global smoothness (x, z) and separation bounds of each graph surface;
    // bound s is the distance below surface s - 1, negative for none.
    void SetConstraints(std::vector<int> smoothX, std::vector<int> smoothZ,
                        std::vector<int> minSeps, std::vector<int> maxSeps);
    // The local values of the same lists and the mask (one byte per column,
    // x + X * z; 0 global, 255 local, values between blend). The mask is read
    // by Search and must outlive it.
    void SetLocalConstraints(const unsigned char* mask, std::vector<int> smoothX,
                             std::vector<int> smoothZ, std::vector<int> minSeps,
                             std::vector<int> maxSeps);
    // Column grid thinning; scales the stored smoothness lists, so it is
    // called once after the constraints for each search. With originZ (1 to
    // fz - 1) the grid's B-scans are 0, originZ, originZ + fz, ... and the
    // last one; with 0, 0, fz, 2 fz, ... (those past the last take its depths).
    void SetGraphDownFactors(int fx, int fz, int originZ = 0);
    // Rows first to first + count - 1 of every column, which the caller knows
    // to hold the surfaces of the whole columns (count 0: the whole columns).
    // Search and Research then build and solve only those rows, and search
    // the whole columns instead wherever that knowledge fails visibly: a
    // surface on a cut edge of the window, an edit that changes costs outside
    // it, a window the constraints refuse. A better cut far outside a window
    // that nothing reaches is not looked for.
    void SetRowWindow(int first, int count);

    // Builds the graph that Search would try first (on the row window, if
    // one is set) on a volume of the given size, from everything set but
    // the cost values (the cost volumes
    // need not exist yet; nothing here reads them). The next Search takes
    // it when its inputs are then the same, and adds only the costs: the
    // graph, and so the cut, are those Search would build. Safe on another
    // thread while nothing else calls this object (see DeferSignals). 0, or
    // -1 (nothing kept; Search builds its own graph).
    int PrepareSearch(OCTLib::I3DPoint size);

    // Builds and solves the graph and writes result[(g * Z + z) * X + x].y
    // for every listed global surface g. 0, or -1 (result unchanged, no
    // searched graph left) when the inputs are refused or the solve fails.
    int Search(OCTLib::I3DPoint* result);

    // Applies the cost changes of the listed edits (all: those of segmentation;
    // else only the newest), re-solves incrementally and rewrites the depths
    // around the changed columns; the rest of result must hold what the last
    // Search or Research wrote there.
    // -1 (result unchanged) without a searched graph or when the solve fails.
    int Research(LSEGMENTATION segmentation, std::deque<LSEGMENTATION> segmentations,
                 std::deque<int> surfaces, std::deque<std::vector<int>> columns,
                 std::deque<std::vector<float*>> firstCosts,
                 std::deque<std::vector<float*>> secondCosts, bool all,
                 OCTLib::I3DPoint* result);

    // Graph surface to which Research sends the edits of a global surface
    // (pre: 0, 6, 8, 11; a band: from its first surface on), -1 for none.
    static int GraphSurface(LSEGMENTATION segmentation, int global);

    // For a search on another thread: while deferred, the solver's ticks and
    // keep-alives are counted instead of emitted. EmitDeferredSignals, on
    // the caller's thread, emits SigGraphSolving once per counted tick and
    // SigKeepAlive once when any keep-alive was counted; it returns the ticks.
    void DeferSignals(bool deferred);
    unsigned EmitDeferredSignals();
    // Rows of every column in the graph of the last search (first, count).
    int SearchedFirstRow() const { return searchedFirst; }
    int SearchedRowCount() const { return searchedRows; }
    // Whether the last Search took a graph of PrepareSearch.
    bool TookPreparedGraph() const { return tookPrepared; }

    bool isBuilt;
    QUORBIS::graph_optimizer* optimizer;
    LCOSTTYPE costType;
    OCTLib::I3DPoint graphSize;
    std::vector<int> surfaceIndices;
    std::vector<int> regionIndices;
    int surfaceNum;
    LCost** surfaceCosts;
    LCost** regionCosts;
    std::vector<int> smoothnessX;
    std::vector<int> smoothnessZ;
    std::vector<int> minSeparations;
    std::vector<int> maxSeparations;
    const unsigned char* localMask;
    std::vector<int> localSmoothnessX;
    std::vector<int> localSmoothnessZ;
    std::vector<int> localMinSeparations;
    std::vector<int> localMaxSeparations;
    int downFactorX;
    int downFactorZ;
    int gridOriginZ;
    boost::signals2::signal<void()> SigGraphSolving;
    // Relay of the solver's keep-alive (see graph_eibfs_ultra.h).
    boost::signals2::signal<void()> SigKeepAlive;

private:
    // Search on rows [first, first + rows): 0 written, -1 failed, 1 a surface
    // reached a cut edge of those rows (nothing written, no graph kept).
    int SearchRows(OCTLib::I3DPoint* result, int first, int rows);
    // The graph of rows [first, first + rows) without its costs: 0, or -1
    // (graph deleted). May throw std::bad_alloc.
    int BuildRows(int first, int rows);

    // What a graph is built from, but the cost values.
    struct SearchInputs
    {
        LCOSTTYPE costType = LCOSTTYPE_NONE;
        std::vector<int> surfaceIndices, regionIndices;
        OCTLib::I3DPoint size;
        std::vector<std::vector<int>> lists; // smoothness and separations, global and local
        std::vector<unsigned char> mask;
        std::vector<int> factors; // down factors, first row, rows
        bool operator==(const SearchInputs& o) const
        {
            return costType == o.costType && surfaceIndices == o.surfaceIndices &&
                   regionIndices == o.regionIndices && size == o.size && lists == o.lists &&
                   mask == o.mask && factors == o.factors;
        }
    };
    SearchInputs CurrentInputs(int first, int rows) const;
    // Whether the prepared graph is that of rows [first, first + rows) of
    // the current inputs; it is no longer prepared afterwards either way.
    bool TakePrepared(int first, int rows);
    bool prepared = false;
    bool tookPrepared = false;
    SearchInputs preparedInputs;
    // Research's way out of a cut window: a new search on the whole columns.
    int SearchWholeColumns(OCTLib::I3DPoint* result);
    bool WindowCut() const;
    bool AtCutEdge(int columnResult) const;
    void Tick();
    void KeepAliveTick();

    int windowFirst = 0;
    int windowRows = 0;
    int searchedFirst = 0;
    int searchedRows = 0;
    std::atomic<bool> signalsDeferred{false};
    std::atomic<unsigned> deferredTicks{0};
    std::atomic<unsigned> deferredKeepAlives{0};

    bool CheckInputs() const;
    bool Solved(float flow) const;
    void FillSurface(int globalSurface, OCTLib::I3DPoint* result) const;
    // Fills only the cells with a corner on grid rows firstRow to lastRow
    // (none when first > last), which is what the whole filling changes when
    // only those rows' grid columns changed since the last filling.
    void FillSurface(int globalSurface, OCTLib::I3DPoint* result, int firstRow, int lastRow) const;
    int GridX() const;
    int GridZ() const;
    // The B-scan of grid row gz, and the grid row that takes the edits of
    // B-scan z (the one at or before it).
    int GridBScan(int gz) const;
    int GridRowOf(int z) const;
};

#endif
