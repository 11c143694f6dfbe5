/*
 * Finds a stack of surfaces through cost volumes with a max-flow graph, optionally down-sampled in
 * x and z and limited to a window of rows. The setters store the costs and the global and
 * mask-weighted local constraints; SetGraphDownFactors scales the smoothness lists already set, so
 * it follows them. Search checks the inputs, tries the row window and falls back to whole columns
 * when a surface reaches the window's cut edge or the window fails. PrepareSearch can build the
 * graph ahead, and SearchRows takes it only if a snapshot of every input still matches. Research
 * applies cost edits to the graph of the last search, re-solves it and rewrites the changed
 * columns. Progress signals go out at once or are counted until EmitDeferredSignals.
 */
#include "graphsearch/LQUORBISGraph.h"

#include <algorithm>
#include <chrono>
#include <climits>
#include <cmath>
#include <cstdint>
#include <exception>
#include <iostream>
#include <sstream>

#include "graphsearch/graph_eibfs_ultra.h"
#include "graphsearch/graph_optimizer.h"

namespace
{

// The value of a constraint at mask value m: g at 0, l at 255, rounded between.
int Blend(int global, int local, int m)
{
    // The constraint moves linearly from global at m 0 to local at m 255. With global 10 and local
    // 20, m 128 gives -1280 / -255 + 10 + 0.5 = 15.52, which becomes 15, and m 255 gives 20.
    const int64_t product = int64_t(m) * (int64_t(global) - int64_t(local));
    // Single precision as before; the sum is held to the int range, which a
    // constraint near INT_MAX (no bound) would otherwise leave.
    const double blended = double(float(product) / -255.0f + float(global) + 0.5f);
    if (!(blended < 2147483647.0))
        return INT_MAX;
    if (!(blended > -2147483648.0))
        return INT_MIN;
    return int(blended);
}

// Multiplies in 64 bits and clamps to the int range. For example, a smoothness of 3 with factor 4
// becomes 12, and one near INT_MAX stays INT_MAX.
int Scaled(int value, int factor)
{
    const int64_t product = int64_t(value) * int64_t(factor);
    if (product > INT_MAX)
        return INT_MAX;
    if (product < INT_MIN)
        return INT_MIN;
    return int(product);
}

// A volume is usable only when the array and its entry exist, the entry is created and has an
// image, and its size equals the graph's.
bool IsUsableVolume(LCost** costs, int index, const OCTLib::I3DPoint& size)
{
    if (costs == nullptr || index < 0)
        return false;
    const LCost* cost = costs[index];
    return cost != nullptr && cost->isCreated && cost->image && cost->size == size;
}

// Costs beyond this magnitude, and those that are no numbers, would overflow
// the solver's sums of terminal weights: a cost of -inf makes a re-solve run
// forever, NaN makes any solve meaningless. No cost the engine makes comes near.
constexpr float kMostCost = 1e30f;

bool UsableCosts(const float* costs, int count)
{
    // The negated comparison also rejects NaN, since any comparison with NaN is false.
    for (int y = 0; y < count; ++y)
        if (!(std::fabs(costs[y]) <= kMostCost))
            return false;
    return true;
}


} // namespace

// Maps a surface number of the whole segmentation to its index in this graph: PRE keeps 0, 6, 8
// and 11 as 0 to 3, BAND2 keeps the number, BAND3 subtracts 6. -1 means the surface is not in this
// graph.
int LQUORBISGraph::GraphSurface(LSEGMENTATION segmentation, int global)
{
    switch (segmentation)
    {
    case LSEGMENTATION_PRE:
        switch (global)
        {
        case 0: return 0;
        case 6: return 1;
        case 8: return 2;
        case 11: return 3;
        default: return -1;
        }
    case LSEGMENTATION_BAND2:
        return global;
    case LSEGMENTATION_BAND3:
        return global - 6;
    }
    return -1;
}

LQUORBISGraph::LQUORBISGraph()
    : isBuilt(false), optimizer(nullptr), costType(LCOSTTYPE_NONE), graphSize(), surfaceNum(0),
      surfaceCosts(nullptr), regionCosts(nullptr), localMask(nullptr), downFactorX(1),
      downFactorZ(1), gridOriginZ(0)
{
}

LQUORBISGraph::~LQUORBISGraph()
{
    delete optimizer;
}

// Also drops a prepared graph, so any later search builds its own.
void LQUORBISGraph::Delete()
{
    delete optimizer;
    optimizer = nullptr;
    isBuilt = false;
    prepared = false;
}

void LQUORBISGraph::SetSurfCosts(std::vector<int> surfaces, LCost** costs)
{
    SetSurfRegionCosts(LCOSTTYPE_ON_SURFACE, std::move(surfaces), costs, std::vector<int>(),
                       nullptr);
}

// The cost arrays are kept as pointers, not copied, so they must stay valid until the search ends.
// The graph size comes from the first surface's volume and stays zero when that volume is missing,
// which CheckInputs then reports.
void LQUORBISGraph::SetSurfRegionCosts(LCOSTTYPE type, std::vector<int> surfaces,
                                       LCost** surfCosts, std::vector<int> regions,
                                       LCost** regCosts)
{
    costType = type;
    surfaceIndices = std::move(surfaces);
    regionIndices = std::move(regions);
    surfaceCosts = surfCosts;
    regionCosts = regCosts;
    surfaceNum = int(surfaceIndices.size());
    graphSize = OCTLib::I3DPoint();
    if (!surfaceIndices.empty() && surfaceCosts != nullptr && surfaceIndices[0] >= 0 &&
        surfaceCosts[surfaceIndices[0]] != nullptr)
        graphSize = surfaceCosts[surfaceIndices[0]]->size;
}

void LQUORBISGraph::SetConstraints(std::vector<int> smoothX, std::vector<int> smoothZ,
                                   std::vector<int> minSeps, std::vector<int> maxSeps)
{
    smoothnessX = std::move(smoothX);
    smoothnessZ = std::move(smoothZ);
    minSeparations = std::move(minSeps);
    maxSeparations = std::move(maxSeps);
}

void LQUORBISGraph::SetLocalConstraints(const unsigned char* mask, std::vector<int> smoothX,
                                        std::vector<int> smoothZ, std::vector<int> minSeps,
                                        std::vector<int> maxSeps)
{
    localMask = mask;
    localSmoothnessX = std::move(smoothX);
    localSmoothnessZ = std::move(smoothZ);
    localMinSeparations = std::move(minSeps);
    localMaxSeparations = std::move(maxSeps);
}

// Scales the x and z smoothness by the grid steps, so a bound between neighbouring original
// columns becomes one between neighbouring grid columns; separations are not scaled. Only the
// first surfaceNum entries change, so the costs must be set first, and a second call scales again.
void LQUORBISGraph::SetGraphDownFactors(int fx, int fz, int originZ)
{
    downFactorX = fx;
    downFactorZ = fz;
    gridOriginZ = originZ;
    for (int s = 0; s < surfaceNum; ++s)
    {
        if (size_t(s) < smoothnessX.size())
            smoothnessX[s] = Scaled(smoothnessX[s], fx);
        if (size_t(s) < localSmoothnessX.size())
            localSmoothnessX[s] = Scaled(localSmoothnessX[s], fx);
        if (size_t(s) < smoothnessZ.size())
            smoothnessZ[s] = Scaled(smoothnessZ[s], fz);
        if (size_t(s) < localSmoothnessZ.size())
            localSmoothnessZ[s] = Scaled(localSmoothnessZ[s], fz);
    }
}

// The first failed check sets the message. The per-volume checks run only for the volumes the cost
// type uses. Region costs need n + 1 volumes, because surface i lies between region i and region i
// + 1.
bool LQUORBISGraph::CheckInputs() const
{
    const char* problem = nullptr;
    const size_t n = size_t(surfaceNum);
    if (surfaceNum < 1 || surfaceIndices.size() != n)
        problem = "no surface";
    else if (graphSize.x < 1 || graphSize.y < 1 || graphSize.z < 1)
        problem = "no cost volume for the first surface";
    else if (downFactorX < 1 || downFactorZ < 1)
        problem = "down-sampling factors below 1";
    else if (gridOriginZ < 0 || gridOriginZ >= downFactorZ || gridOriginZ >= graphSize.z)
        problem = "grid origin outside the first down-sampling step";
    else if (costType == LCOSTTYPE_NONE)
        problem = "no cost type (a graph without costs places its surfaces anywhere)";
    else if (costType < LCOSTTYPE_NONE || costType > LCOSTTYPE_ON_SURFACE_IN_REGION)
        problem = "unknown cost type";
    else if (smoothnessX.size() != n || smoothnessZ.size() != n || minSeparations.size() != n ||
             maxSeparations.size() != n || localSmoothnessX.size() != n ||
             localSmoothnessZ.size() != n || localMinSeparations.size() != n ||
             localMaxSeparations.size() != n)
        problem = "Wrong size of constraint vector(s)";
    if (problem == nullptr && (costType == LCOSTTYPE_ON_SURFACE ||
                               costType == LCOSTTYPE_ON_SURFACE_IN_REGION))
    {
        for (int g : surfaceIndices)
            if (!IsUsableVolume(surfaceCosts, g, graphSize))
                problem = "surface cost volume missing or of another size";
    }
    if (problem == nullptr &&
        (costType == LCOSTTYPE_IN_REGION || costType == LCOSTTYPE_ON_SURFACE_IN_REGION))
    {
        if (regionIndices.size() < n + 1)
            problem = "too few regions";
        else
            for (size_t i = 0; i <= n; ++i)
                if (!IsUsableVolume(regionCosts, regionIndices[i], graphSize))
                    problem = "region cost volume missing or of another size";
    }
    if (problem == nullptr)
        return true;
    std::cerr << "LQUORBISGraph::Search(): " << problem << "." << std::endl;
    return false;
}

bool LQUORBISGraph::Solved(float flow) const
{
    // The solver returns 0 instead of its flow when a solve was interrupted
    // by a level overflow or by memory exhaustion.
    const QUORBIS::graph_eibfs_ultra* solver = optimizer->solver.get();
    // A solver that flags failure, or whose source or sink level has reached LEVEL_LIMIT, has no
    // usable cut.
    if (solver->has_failed() ||
        solver->get_source_level() >= QUORBIS::graph_eibfs_ultra::LEVEL_LIMIT ||
        solver->get_sink_level() >= QUORBIS::graph_eibfs_ultra::LEVEL_LIMIT)
        return false;
    return !(flow == 0.0f && solver->get_flow() != 0.0f);
}

// Snapshots everything the built graph depends on, including a copy of the mask's contents and the
// row window, so TakePrepared can detect any change made after PrepareSearch.
LQUORBISGraph::SearchInputs LQUORBISGraph::CurrentInputs(int first, int rows) const
{
    SearchInputs in;
    in.costType = costType;
    in.surfaceIndices = surfaceIndices;
    in.regionIndices = regionIndices;
    in.size = graphSize;
    in.lists = {smoothnessX, smoothnessZ, minSeparations, maxSeparations,
                localSmoothnessX, localSmoothnessZ, localMinSeparations, localMaxSeparations};
    if (localMask != nullptr && graphSize.x > 0 && graphSize.z > 0)
        in.mask.assign(localMask, localMask + size_t(graphSize.x) * size_t(graphSize.z));
    in.factors = {downFactorX, downFactorZ, gridOriginZ, first, rows};
    return in;
}

// Builds the graph for size ahead of Search, choosing rows by the same window rule Search uses, so
// that SearchRows can take it. Any unusable input returns -1 without a graph.
int LQUORBISGraph::PrepareSearch(OCTLib::I3DPoint size)
{
    Delete();
    try
    {
        graphSize = size;
        const bool usable = surfaceNum >= 1 && size.x >= 1 && size.y >= 1 && size.z >= 1 &&
                            downFactorX >= 1 && downFactorZ >= 1 && gridOriginZ >= 0 &&
                            gridOriginZ < downFactorZ && gridOriginZ < size.z;
        const size_t n = size_t(std::max(surfaceNum, 0));
        for (const std::vector<int>* list :
             {&smoothnessX, &smoothnessZ, &minSeparations, &maxSeparations, &localSmoothnessX,
              &localSmoothnessZ, &localMinSeparations, &localMaxSeparations})
            if (list->size() != n)
                return -1;
        // The rows of Search's first try.
        const bool windowed = windowRows > 0 && windowFirst >= 0 && windowFirst < size.y &&
                              (windowFirst > 0 || windowRows < size.y);
        const int first = windowed ? windowFirst : 0;
        const int rows = windowed ? std::min(windowRows, size.y - windowFirst) : size.y;
        if (!usable || BuildRows(first, rows) != 0)
            return -1;
        preparedInputs = CurrentInputs(first, rows);
        prepared = true;
        return 0;
    }
    catch (const std::exception& e)
    {
        std::cerr << "LQUORBISGraph::PrepareSearch(): " << e.what() << std::endl;
    }
    Delete();
    return -1;
}

// A prepared graph serves at most one search: it is cleared whether or not it fits, and
// tookPrepared records whether it did.
bool LQUORBISGraph::TakePrepared(int first, int rows)
{
    const bool fits = prepared && optimizer != nullptr && CurrentInputs(first, rows) == preparedInputs;
    tookPrepared = fits;
    prepared = false;
    preparedInputs = SearchInputs();
    return fits;
}

// Builds a graph of GridX by rows by GridZ nodes per surface for window rows first to first + rows
// - 1, recording the window for AtCutEdge and Research. The solver's signals are routed through
// Tick and KeepAliveTick so they can be deferred.
int LQUORBISGraph::BuildRows(int first, int rows)
{
    Delete();
    searchedFirst = first;
    searchedRows = rows;
    const int X = graphSize.x, Y = rows;
    const int fx = downFactorX;
    const int Xg = GridX(), Zg = GridZ();
    optimizer = new QUORBIS::graph_optimizer(surfaceNum, Xg, Y, Zg, 1, -1);
    isBuilt = true;
    optimizer->SigGraphSolving.connect([this]() { Tick(); });
    optimizer->SigKeepAlive.connect([this]() { KeepAliveTick(); });

    // The mask is laid out with x fastest over full-resolution B-scans, so grid column (x, z)
    // reads the original column x * fx of B-scan GridBScan(z).
    auto maskAt = [&](int x, int z) -> int {
        return localMask == nullptr ? 0 : localMask[size_t(GridBScan(z)) * X + size_t(x) * fx];
    };

    // Entry 0 stays -1 because separations are set only from surface 1 on.
    std::vector<int> lo(localMinSeparations.size(), -1);
    std::vector<int> up(localMaxSeparations.size(), -1);
    for (int z = 0; z < Zg; ++z)
        for (int x = 0; x < Xg; ++x)
        {
            const int m = maskAt(x, z);
            // Columns where the mask is 0 keep the global separations passed to SetConstraints
            // below.
            if (m == 0)
                continue;
            for (int s = 1; s < surfaceNum; ++s)
            {
                lo[s] = Blend(minSeparations[s], localMinSeparations[s], m);
                up[s] = Blend(maxSeparations[s], localMaxSeparations[s], m);
            }
            optimizer->SetSeparations(x + z * Xg, lo, up);
        }

    optimizer->SetConstraints(smoothnessX, smoothnessZ, minSeparations, maxSeparations);
    if (optimizer->solver == nullptr)
    {
        Delete();
        return -1;
    }

    // Each arc is weighted by the mask at its left or upper column. Z arcs exist only when there
    // are at least two grid rows.
    for (int s = 0; s < surfaceNum; ++s)
    {
        for (int z = 0; z < Zg; ++z)
            for (int x = 0; x + 1 < Xg; ++x)
                optimizer->SetSmoothness(s, x + z * Xg, x + 1 + z * Xg,
                                         Blend(smoothnessX[s], localSmoothnessX[s], maskAt(x, z)));
        if (Xg >= 1 && Zg >= 2)
            for (int z = 0; z + 1 < Zg; ++z)
                for (int x = 0; x < Xg; ++x)
                    optimizer->SetSmoothness(s, x + z * Xg, x + (z + 1) * Xg,
                                             Blend(smoothnessZ[s], localSmoothnessZ[s], maskAt(x, z)));
    }
    // The arcs hold no cost: the terminal weights may come after them.
    if (!optimizer->BuildGraph())
    {
        Delete();
        return -1;
    }
    return 0;
}

// Returns 0 with the surfaces written, 1 when a surface touches a cut edge of the window, and -1
// on failure. Costs of rows first to first + rows - 1 are copied column by column into the graph.
int LQUORBISGraph::SearchRows(OCTLib::I3DPoint* result, int first, int rows)
{
    const int X = graphSize.x, Y = rows, Z = graphSize.z;
    const int fullY = graphSize.y;
    const int fx = downFactorX;
    const int Xg = GridX();
    const int columnNum = Xg * GridZ();
    try
    {
        const auto start = std::chrono::steady_clock::now();
        if (!TakePrepared(first, rows) && BuildRows(first, rows) != 0)
            return -1;
        std::vector<float> surfaceColumn(Y), aboveColumn(Y), belowColumn(Y);
        const bool onSurface =
            costType == LCOSTTYPE_ON_SURFACE || costType == LCOSTTYPE_ON_SURFACE_IN_REGION;
        const bool inRegion =
            costType == LCOSTTYPE_IN_REGION || costType == LCOSTTYPE_ON_SURFACE_IN_REGION;
        for (int i = 0; i < surfaceNum; ++i)
        {
            const float* surface = onSurface ? surfaceCosts[surfaceIndices[i]]->Buffer() : nullptr;
            const float* above = inRegion ? regionCosts[regionIndices[i]]->Buffer() : nullptr;
            const float* below = inRegion ? regionCosts[regionIndices[i + 1]]->Buffer() : nullptr;
            for (int j = 0; j < columnNum; ++j)
            {
                // KeepAlive is called once every 256 columns, when j's low 8 bits are all set.
                if ((j & 255) == 255)
                    optimizer->KeepAlive();
                // The volumes are indexed x fastest, then full y, then z. With Xg 128 and fx 4,
                // column j 130 reads x 8 of B-scan GridBScan(1).
                const size_t x = size_t(j % Xg) * fx, z = size_t(GridBScan(j / Xg));
                for (int y = 0; y < Y; ++y)
                {
                    const size_t voxel = x + size_t(X) * (size_t(first + y) + size_t(fullY) * z);
                    if (onSurface)
                        surfaceColumn[y] = surface[voxel];
                    if (inRegion)
                    {
                        aboveColumn[y] = above[voxel];
                        belowColumn[y] = below[voxel];
                    }
                }
                // One bad column aborts the whole search before the solver runs.
                if ((onSurface && !UsableCosts(surfaceColumn.data(), Y)) ||
                    (inRegion &&
                     (!UsableCosts(aboveColumn.data(), Y) || !UsableCosts(belowColumn.data(), Y))))
                {
                    std::cerr << "LQUORBISGraph::Search(): a cost of surface " << i
                              << " is not a finite number of a usable size." << std::endl;
                    Delete();
                    return -1;
                }
                if (costType == LCOSTTYPE_ON_SURFACE)
                    optimizer->SetColumnCost(i, j, surfaceColumn.data());
                else if (costType == LCOSTTYPE_IN_REGION)
                    optimizer->SetColumnInRegionCost(i, j, aboveColumn.data(), belowColumn.data());
                else
                    optimizer->SetColumnCost(i, j, surfaceColumn.data(), aboveColumn.data(),
                                             belowColumn.data());
            }
        }

        const float flow = optimizer->solver->solve(true);
        const std::chrono::duration<float> elapsed = std::chrono::steady_clock::now() - start;
        // One write: the two bands may be solved at once.
        std::ostringstream line;
        line << "  graph solving time = " << elapsed.count() << " seconds\n";
        std::cout << line.str() << std::flush;
        if (!Solved(flow))
        {
            Delete();
            return -1;
        }

        std::vector<std::vector<int>> columnResults(surfaceNum, std::vector<int>(columnNum));
        for (int i = 0; i < surfaceNum; ++i)
            optimizer->GetResult(i, columnResults[i].data());
        // A surface on the window's cut edge may belong beyond it, so the result is discarded and
        // 1 tells Search to retry the whole columns.
        for (const std::vector<int>& results : columnResults)
            if (std::any_of(results.begin(), results.end(),
                            [this](int v) { return AtCutEdge(v); }))
            {
                Delete();
                return 1;
            }
        // Result points are indexed by the volume's surface number g, then z, then x. The solver's
        // row v counts from 1, so with first 100, v 1 gives row 100. Only grid columns are written
        // before FillSurface(g) is called.
        for (int i = 0; i < surfaceNum; ++i)
        {
            const int g = surfaceIndices[i];
            for (int j = 0; j < columnNum; ++j)
            {
                const size_t x = size_t(j % Xg) * fx, z = size_t(GridBScan(j / Xg));
                result[(size_t(g) * Z + z) * X + x].y = first + columnResults[i][j] - 1;
            }
            FillSurface(g, result);
        }
        return 0;
    }
    catch (const std::exception& e)
    {
        std::cerr << "LQUORBISGraph::Search(): " << e.what() << std::endl;
    }
    Delete();
    return -1;
}

// Returns 0 or -1; a window that fails for any reason is retried over every row.
int LQUORBISGraph::Search(OCTLib::I3DPoint* result)
{
    // A prepared graph stays for SearchRows to take when its inputs are these.
    tookPrepared = false;
    if (!prepared)
        Delete();
    if (result == nullptr)
    {
        std::cerr << "LQUORBISGraph::Search(): result pointer is null." << std::endl;
        Delete();
        return -1;
    }
    if (!CheckInputs())
    {
        Delete();
        return -1;
    }
    const int Y = graphSize.y;
    // This window test matches PrepareSearch's, so a prepared graph can match the first try.
    const bool windowed =
        windowRows > 0 && windowFirst >= 0 && windowFirst < Y && (windowFirst > 0 || windowRows < Y);
    if (windowed)
    {
        // Any failure of the window, not only a surface at its edge, leaves
        // the answer to the whole columns.
        if (SearchRows(result, windowFirst, std::min(windowRows, Y - windowFirst)) == 0)
            return 0;
        std::cout << "LQUORBISGraph::Search(): the surfaces do not keep to rows " << windowFirst
                  << " to " << windowFirst + windowRows - 1 << "; searching the whole columns."
                  << std::endl;
    }
    return SearchRows(result, 0, Y) == 0 ? 0 : -1;
}

// Runs a new full search from the current cost volumes, which already hold the edits.
int LQUORBISGraph::SearchWholeColumns(OCTLib::I3DPoint* result)
{
    std::cout << "LQUORBISGraph::Research(): the edits or the surfaces leave rows " << searchedFirst
              << " to " << searchedFirst + searchedRows - 1 << "; searching the whole columns."
              << std::endl;
    if (!CheckInputs())
    {
        Delete();
        return -1;
    }
    return SearchRows(result, 0, graphSize.y) == 0 ? 0 : -1;
}

void LQUORBISGraph::SetRowWindow(int first, int count)
{
    windowFirst = first;
    windowRows = count;
}

// True when the last searched rows exclude any row above or below.
bool LQUORBISGraph::WindowCut() const
{
    return searchedFirst > 0 || searchedFirst + searchedRows < graphSize.y;
}

// With searchedFirst 100, 200 rows and 496 rows in all, v 1 (row 100) and v 200 (row 299) are both
// at a cut edge.
bool LQUORBISGraph::AtCutEdge(int v) const
{
    // v is the row just below the surface within the window.
    return (searchedFirst > 0 && v <= 1) ||
           (searchedFirst + searchedRows < graphSize.y && v >= searchedRows);
}

// While deferred, each tick is only counted; EmitDeferredSignals replays it later.
void LQUORBISGraph::Tick()
{
    if (signalsDeferred.load())
        deferredTicks.fetch_add(1);
    else
        SigGraphSolving();
}

void LQUORBISGraph::KeepAliveTick()
{
    if (signalsDeferred.load())
        deferredKeepAlives.fetch_add(1);
    else
        SigKeepAlive();
}

void LQUORBISGraph::DeferSignals(bool deferred)
{
    signalsDeferred.store(deferred);
}

// Replays every counted solving tick, but at most one keep-alive however many were counted, and
// returns the number of ticks.
unsigned LQUORBISGraph::EmitDeferredSignals()
{
    const unsigned ticks = deferredTicks.exchange(0);
    for (unsigned i = 0; i < ticks; ++i)
        SigGraphSolving();
    if (deferredKeepAlives.exchange(0) > 0)
        SigKeepAlive();
    return ticks;
}

// Re-solves the graph of the last search after cost edits. The edit deques are read in parallel,
// up to the shortest. With all set, every edit of this segmentation is applied; otherwise only the
// last edit is.
int LQUORBISGraph::Research(LSEGMENTATION segmentation, std::deque<LSEGMENTATION> segmentations,
                            std::deque<int> surfaces, std::deque<std::vector<int>> columns,
                            std::deque<std::vector<float*>> firstCosts,
                            std::deque<std::vector<float*>> secondCosts, bool all,
                            OCTLib::I3DPoint* result)
{
    // Without a built graph there is nothing to re-solve; a graph discarded by a failed search
    // also ends here.
    if (!isBuilt || optimizer == nullptr || optimizer->solver == nullptr || result == nullptr)
        return -1;
    const int X = graphSize.x, Z = graphSize.z;
    const int fx = downFactorX;
    const int Xg = GridX();
    try
    {
        const size_t edits = std::min({segmentations.size(), surfaces.size(), columns.size(),
                                       firstCosts.size(), secondCosts.size()});
        // Checks the edit's columns (update false), or applies them.
        auto visit = [&](size_t i, bool update) {
            const int s = GraphSurface(segmentations[i], surfaces[i]);
            if (s < 0 || s >= surfaceNum)
                return true;
            const size_t count =
                std::min({columns[i].size(), firstCosts[i].size(), secondCosts[i].size()});
            for (size_t n = 0; n < count; ++n)
            {
                const int k = columns[i][n];
                if (k < 0 || int64_t(k) >= int64_t(X) * Z || firstCosts[i][n] == nullptr ||
                    secondCosts[i][n] == nullptr)
                    continue;
                if (!update)
                {
                    if (!UsableCosts(firstCosts[i][n], graphSize.y) ||
                        !UsableCosts(secondCosts[i][n], graphSize.y))
                        return false;
                    continue;
                }
                // k is z * X + x at full resolution. With X 512 and fx 4, k 1030 is x 6, z 2, and
                // becomes grid column 1 + GridRowOf(2) * Xg. The cost pointers are advanced by
                // searchedFirst so the graph receives only its window rows.
                const int column = (k % X) / fx + GridRowOf(k / X) * Xg;
                optimizer->UpdateColumnCost(s, column, firstCosts[i][n] + searchedFirst,
                                            secondCosts[i][n] + searchedFirst);
            }
            return true;
        };
        // An edit that changes costs outside the graph's rows needs the whole
        // columns: the cost volumes already hold every edit, so a new search
        // gives what the re-solve would.
        const int lastRow = searchedFirst + searchedRows - 1;
        // An edit fits the window only if its first and second costs are equal, with no NaN, at
        // every row outside the searched rows.
        auto insideRows = [&](size_t i) {
            const size_t count =
                std::min({columns[i].size(), firstCosts[i].size(), secondCosts[i].size()});
            for (size_t n = 0; n < count; ++n)
            {
                const float* a = firstCosts[i][n];
                const float* b = secondCosts[i][n];
                if (a == nullptr || b == nullptr)
                    continue;
                for (int y = 0; y < graphSize.y; ++y)
                    if ((y < searchedFirst || y > lastRow) && !(a[y] == b[y]))
                        return false;
            }
            return true;
        };
        std::vector<size_t> applied;
        if (all)
        {
            for (size_t i = 0; i < edits; ++i)
                if (segmentations[i] == segmentation)
                    applied.push_back(i);
        }
        else if (edits > 0)
        {
            applied.push_back(edits - 1);
        }
        for (size_t i : applied)
            if (!visit(i, false))
            {
                std::cerr << "LQUORBISGraph::Research(): a cost of an edit is not a finite number "
                             "of a usable size."
                          << std::endl;
                return -1;
            }
        if (WindowCut())
            for (size_t i : applied)
                if (!insideRows(i))
                    return SearchWholeColumns(result);
        for (size_t i : applied)
            visit(i, true);

        std::vector<std::vector<int>> changed, values;
        const float flow = optimizer->Resolve(changed, values);
        if (!Solved(flow))
            return -1;
        // Memory ran out before the re-solve: the surfaces stay as they were.
        if (flow == -1.0f && changed.size() != size_t(surfaceNum))
            return -1;
        // When the re-solve reports no changed columns, every column's result is read as if all
        // had changed.
        if (flow == -1.0f && std::all_of(changed.begin(), changed.end(),
                                         [](const std::vector<int>& c) { return c.empty(); }))
        {
            // The optimizer could not list the changed columns: read them all.
            const int columnNum = Xg * GridZ();
            changed.assign(surfaceNum, std::vector<int>(columnNum));
            values.assign(surfaceNum, std::vector<int>(columnNum));
            for (int i = 0; i < surfaceNum; ++i)
            {
                for (int j = 0; j < columnNum; ++j)
                    changed[i][j] = j;
                optimizer->GetResult(i, values[i].data());
            }
        }
        // A re-solved surface that touches the cut edge falls back to a full search, as in
        // SearchRows.
        for (const std::vector<int>& results : values)
            if (std::any_of(results.begin(), results.end(),
                            [this](int v) { return AtCutEdge(v); }))
                return SearchWholeColumns(result);
        for (int i = 0; i < surfaceNum && size_t(i) < changed.size(); ++i)
        {
            const int g = surfaceIndices[i];
            const size_t count = std::min(changed[i].size(), values[i].size());
            for (size_t n = 0; n < count; ++n)
            {
                const int j = changed[i][n];
                const size_t x = size_t(j % Xg) * fx, z = size_t(GridBScan(j / Xg));
                result[(size_t(g) * Z + z) * X + x].y = searchedFirst + values[i][n] - 1;
            }
        }
        // The rest of every surface holds what the last filling gave it.
        int firstRow = GridZ(), lastChanged = -1;
        for (const std::vector<int>& columnsOf : changed)
            for (int j : columnsOf)
            {
                firstRow = std::min(firstRow, j / Xg);
                lastChanged = std::max(lastChanged, j / Xg);
            }
        for (int i = 0; i < surfaceNum; ++i)
            FillSurface(surfaceIndices[i], result, firstRow, lastChanged);
        return 0;
    }
    catch (const std::exception& e)
    {
        std::cerr << "LQUORBISGraph::Research(): " << e.what() << std::endl;
    }
    return -1;
}
