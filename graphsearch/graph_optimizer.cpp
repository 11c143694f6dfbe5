// The graph optimizer: its grid, column costs, the graph's build and first
// solve, results and the incremental re-solve.
#include "graphsearch/graph_optimizer.h"

#include "graphsearch/graph_optimizer_report.h"

#include <algorithm>
#include <chrono>
#include <climits>
#include <cstdio>
#include <exception>
#include <new>
#include <stdexcept>

namespace QUORBIS
{

using report::printLine;
using report::printMemoryFailure;

graph_optimizer::graph_optimizer(int surfaceCount, int sizeX, int sizeY, int sizeZ, int colDir, int cirDir)
{
    Create(surfaceCount, sizeX, sizeY, sizeZ, colDir, cirDir);
}

graph_optimizer::~graph_optimizer()
{
    clear();
}

void graph_optimizer::clear()
{
    // Releases the solver and every table; sizes and flags such as hasTopology keep their values.
    solver.reset();
    topology.clear();
    localSmoothness.clear();
    smoothPrimary.clear();
    smoothSecondary.clear();
    minSeparation.clear();
    maxSeparation.clear();
    nodeOffset.clear();
    columnNodeNum.clear();
    surfaceBaseNode.clear();
    localSeparationIndex.clear();
    columnBaseNode.clear();
    localMinSeparation.clear();
    localMaxSeparation.clear();
    localNodeOffset.clear();
    localColumnNodeNum.clear();
    lastResults.clear();
    lastResultsValid.clear();
    memoryFailed = false;
}

void graph_optimizer::Create(int surfaceCount, int sizeX_, int sizeY_, int sizeZ_, int colDir_, int cirDir)
{
    clear();
    hasTopology = true;
    // An invalid column axis falls back to 2; a wrap axis equal to it becomes -1, which matches
    // neither cross axis below.
    if (colDir_ < 0 || colDir_ > 2)
    {
        printLine("graph_optimizer()::Create(): Wrong colDir, continue with 2.");
        colDir_ = 2;
    }
    if (cirDir == colDir_)
    {
        printLine("graph_optimizer()::Create(): cirDir cannot be the same as colDir, continue with no wrap around.");
        cirDir = -1;
    }
    colDir = colDir_;
    sizeX = sizeX_;
    sizeY = sizeY_;
    sizeZ = sizeZ_;
    surfaceNum = surfaceCount;
    hasLocalSeparations = false;

    // The two axes across the columns, primary first.
    const int sizes[3] = {sizeX, sizeY, sizeZ};
    // colDir 0 lays the columns over axes 1 and 2, colDir 1 over 0 and 2, colDir 2 over 0 and 1;
    // column A = u + v * U.
    const int primaryAxis = colDir == 0 ? 1 : 0;
    const int secondaryAxis = colDir == 2 ? 1 : 2;
    const int U = sizes[primaryAxis];
    const int V = sizes[secondaryAxis];
    columnHeight = sizes[colDir];
    const long long columns = (long long)U * (long long)V;
    // The product is formed in 64 bits so that a count above INT_MAX is caught rather than
    // wrapped; memoryFailed then makes BuildGraph refuse.
    if (U < 0 || V < 0 || columns > INT_MAX || surfaceNum < 0)
    {
        printLine("graph_optimizer()::Create(): Grid too large.");
        columnNum = 0;
        memoryFailed = true;
        return;
    }
    columnNum = int(columns);
    const bool wrapPrimary = cirDir == primaryAxis;
    const bool wrapSecondary = cirDir == secondaryAxis;

    try
    {
        // -1 per surface for smoothness and separation; a negative minimum separation makes the
        // build skip that surface's separation arcs.
        smoothPrimary.assign(surfaceNum, -1);
        smoothSecondary.assign(surfaceNum, -1);
        minSeparation.assign(surfaceNum, -1);
        maxSeparation.assign(surfaceNum, -1);
        nodeOffset.assign(surfaceNum, 0);
        columnNodeNum.assign(surfaceNum, 0);
        surfaceBaseNode.assign(surfaceNum, 0);

        // A column is never its own neighbour (a wrap-around axis of size 1).
        for (int v = 0; v < V; ++v)
        {
            for (int u = 0; u < U; ++u)
            {
                // Each pair is stored lower column first; true marks a primary-axis neighbour,
                // false a secondary one. With U = 4 and primary wrap, row v = 1 links 4-5, 5-6,
                // 6-7 and wraps 4-7.
                const int A = u + v * U;
                if (u < U - 1)
                    topology[std::make_pair(A, A + 1)] = true;
                else if (wrapPrimary && v * U != A)
                    topology[std::make_pair(v * U, A)] = true;
                if (v < V - 1)
                    topology[std::make_pair(A, A + U)] = false;
                else if (wrapSecondary && u != A)
                    topology[std::make_pair(u, A)] = false;
            }
        }
    }
    catch (const std::exception& e)
    {
        // Any allocation failure leaves an empty topology and memoryFailed, which BuildGraph
        // checks.
        printMemoryFailure("Create", e);
        topology.clear();
        memoryFailed = true;
    }
}

graph_optimizer::column_record graph_optimizer::columnRecord(int s, int c) const
{
    column_record r;
    if (hasLocalSeparations)
    {
        auto found = localSeparationIndex.find(c);
        if (found != localSeparationIndex.end())
        {
            // Local separation indices are stored one-based, hence the - 1.
            r.count = localColumnNodeNum[found->second - 1][s];
            r.offset = localNodeOffset[found->second - 1][s];
        }
        else
        {
            r.count = columnNodeNum[s];
            r.offset = nodeOffset[s];
        }
        r.base = columnBaseNode.empty() ? 0 : columnBaseNode[size_t(s) * columnNum + c];
    }
    else
    {
        r.count = columnNodeNum[s];
        r.offset = nodeOffset[s];
        // A surface's columns are consecutive blocks: base 1000 and 50 nodes per column put column
        // 3 at 1150.
        r.base = surfaceBaseNode[s] + c * columnNodeNum[s];
    }
    return r;
}

// mode 0: on-surface, 1: on-surface and in-region, 2: in-region only.
void graph_optimizer::setColumnWeights(int s, int c, int mode, const float* C, const float* R1, const float* R2)
{
    // Node k (row o + k) gets the rise in cost from the row below: a rise is sink capacity, a fall
    // source capacity. Costs 5, 3, 4 in mode 0 give weights -1, -2, +1. The arrays are indexed by
    // absolute row, o to o + count - 1, and a second call for a column adds to the first.
    const column_record r = columnRecord(s, c);
    if (r.count <= 0)
        return;
    const int o = r.offset;
    graph_eibfs_ultra& g = *solver;
    if (mode == 2)
        g.add_terminal_weight(graph_eibfs_ultra::node_id(r.base), R1[o] - R2[o]);
    else
        g.add_terminal_weight(graph_eibfs_ultra::node_id(r.base), -1.0f);
    for (int k = 1; k < r.count; ++k)
    {
        const int y = o + k;
        float w;
        if (mode == 0)
            w = C[y] - C[y - 1];
        else if (mode == 1)
            w = (C[y] - C[y - 1] + R1[y]) - R2[y];
        else
            w = R1[y] - R2[y];
        g.add_terminal_weight(graph_eibfs_ultra::node_id(r.base + k), w);
    }
}

void graph_optimizer::SetColumnCost(int surface, int column, const float* costs)
{
    if (!solver)
    {
        printLine("graph_optimizer::SetColumnCost(): No node in graph, call SetConstraints() first!");
        return;
    }
    setColumnWeights(surface, column, 0, costs, nullptr, nullptr);
}

void graph_optimizer::SetColumnCost(int surface, int column, const float* costs, const float* regionAbove,
                                    const float* regionBelow)
{
    if (!solver)
    {
        printLine("graph_optimizer::SetColumnCost(): No node in graph, call SetConstraints() first!");
        return;
    }
    setColumnWeights(surface, column, 1, costs, regionAbove, regionBelow);
}

void graph_optimizer::SetColumnInRegionCost(int surface, int column, const float* regionAbove,
                                            const float* regionBelow)
{
    if (!solver)
    {
        printLine("graph_optimizer::SetColumnInRegionCost(): No node in graph, call SetConstraints() first!");
        return;
    }
    setColumnWeights(surface, column, 2, nullptr, regionAbove, regionBelow);
}

void graph_optimizer::KeepAlive() const
{
    const auto now = std::chrono::steady_clock::now();
    // At most one emission per 16 ms; lastKeepAlive is changed inside a const method.
    if (now - lastKeepAlive < std::chrono::milliseconds(16))
        return;
    lastKeepAlive = now;
    SigKeepAlive();
}

bool graph_optimizer::BuildGraph()
{
    if (!solver || memoryFailed)
        return false;
    // buildGraph(true) empties the topology after storing the arcs, so with a topology in use a
    // second build stops here.
    if (hasTopology && topology.empty())
    {
        printLine("graph_optimizer::BuildGraph(): Surface topology not set.");
        return false;
    }
    // The first pass counts each node's arcs and allocates them; the second stores them, producing
    // the same arcs in the same order.
    if (!buildGraph(false))
        return false;
    return buildGraph(true);
}

// The three sections in the order in which each node's arcs are stored.
// sectionEnd() is asked after each section and stops the build when false.
template <class ArcFn, class SectionEnd>
bool graph_optimizer::buildSections(ArcFn& arc, SectionEnd& sectionEnd) const
{
    // Inside columns: a node's source side pulls every shallower node along.
    for (int s = 0; s < surfaceNum; ++s)
    {
        for (int c = 0; c < columnNum; ++c)
        {
            // Every 1024 columns; KeepAlive limits its own rate.
            if ((c & 1023) == 1023)
                KeepAlive();
            const column_record r = columnRecord(s, c);
            for (int k = 0; k + 1 < r.count; ++k)
                arc(r.base + k + 1, r.base + k);
        }
    }
    if (!sectionEnd())
        return false;

    // Smoothness between neighbouring columns.
    const bool anyLocal = !localSmoothness.empty();
    for (int s = 0; s < surfaceNum; ++s)
    {
        for (const auto& pair : topology)
        {
            const int p = pair.first.first;
            const int q = pair.first.second;
            if (p == q)
                continue;
            // A local smoothness for (s, p, q) overrides the surface's value.
            int delta = pair.second ? smoothPrimary[s] : smoothSecondary[s];
            if (anyLocal)
            {
                auto found = localSmoothness.find(std::make_tuple(s, p, q));
                if (found != localSmoothness.end())
                    delta = found->second;
            }
            const column_record rp = columnRecord(s, p);
            const column_record rq = columnRecord(s, q);
            if (rp.count <= 0 || rq.count <= 0)
                continue;
            arc(rp.base, rq.base);
            arc(rq.base, rp.base);
            // In 64 bits: a smoothness as large as an int (no bound at all)
            // would overflow the row arithmetic.
            const int64_t shiftQ = int64_t(rp.offset) - delta - rq.offset;
            const int64_t shiftP = int64_t(rq.offset) - rp.offset - delta;
            // Each node links to the other column's node at its own absolute row minus delta. With
            // rp.offset 10, rq.offset 12, delta 1, shiftQ is -3: node i of p (row 10 + i) links to
            // node i - 3 of q (row 9 + i); shiftP is 1: node i of q links to node i + 1 of p.
            // Targets outside the other column are skipped.
            for (int i = 0; i < rp.count; ++i)
            {
                const int64_t t = shiftQ + i;
                if (t >= 0 && t < rq.count)
                    arc(rp.base + i, rq.base + int(t));
            }
            for (int i = 0; i < rq.count; ++i)
            {
                const int64_t t = shiftP + i;
                if (t >= 0 && t < rp.count)
                    arc(rq.base + i, rp.base + int(t));
            }
        }
    }
    if (!sectionEnd())
        return false;

    // Separation between neighbouring surfaces.
    for (int s = 1; s < surfaceNum; ++s)
    {
        for (int c = 0; c < columnNum; ++c)
        {
            if ((c & 1023) == 1023)
                KeepAlive();
            // lo decides by its sign alone whether the column is linked; its value enters only
            // through the gap up - lo.
            int lo = minSeparation[s];
            int up = maxSeparation[s];
            if (hasLocalSeparations)
            {
                auto found = localSeparationIndex.find(c);
                if (found != localSeparationIndex.end())
                {
                    lo = localMinSeparation[found->second - 1][s];
                    up = localMaxSeparation[found->second - 1][s];
                }
            }
            if (lo < 0)
                continue;
            const column_record ra = columnRecord(s - 1, c);
            const column_record rb = columnRecord(s, c);
            if (ra.count <= 0 || rb.count <= 0)
                continue;
            // The base of s links to the base of s - 1, and each node of s - 1 to the node of s
            // with the same index.
            arc(rb.base, ra.base);
            // Linked surfaces have equal counts in a column; never reach past one.
            const int shared = std::min(ra.count, rb.count);
            for (int i = 0; i < shared; ++i)
                arc(ra.base + i, rb.base + i);
            // With lo 2 and up 5 the gap is 3: node i + 3 of surface s links to node i of s - 1.
            // Nothing is added when up is negative or the gap reaches the column height.
            if (up >= 0 && up - lo < rb.count)
            {
                const int gap = up - lo;
                for (int i = 0; i < rb.count - gap && i < ra.count; ++i)
                    arc(rb.base + gap + i, ra.base + i);
            }
        }
    }
    return sectionEnd();
}

bool graph_optimizer::buildGraph(bool pass)
{
    graph_eibfs_ultra& g = *solver;
    const unsigned nodeCount = g.get_node_num();
    if (pass)
    {
        auto store = [&g](int u, int w) {
            g.add_edge(graph_eibfs_ultra::node_id(u), graph_eibfs_ultra::node_id(w));
        };
        auto always = []() { return true; };
        buildSections(store, always);
        // Topology and local smoothness serve only the build and are released here.
        topology.clear();
        localSmoothness.clear();
        return true;
    }

    std::vector<unsigned char> nodeCnt;
    try
    {
        nodeCnt.assign(nodeCount, 0);
    }
    catch (const std::exception& e)
    {
        printMemoryFailure("buildGraph", e);
        return false;
    }
    uint64_t total = 0;
    unsigned char* counts = nodeCnt.data();
    // Every arc takes a slot at both ends, so the total rises by two.
    auto count = [counts, &total](int u, int w) {
        ++counts[u];
        ++counts[w];
        total += 2;
    };
    auto withinLimit = [&total, nodeCount]() {
        // Checked after each section: the arc total must fit the solver's 32-bit arc index.
        if (total > 4294967295ull)
        {
            std::fprintf(stderr, "graph_optimizer::buildGraph(): nodeCnt=%u, too many edges!\n", nodeCount);
            std::fflush(stderr);
            return false;
        }
        return true;
    };
    if (!buildSections(count, withinLimit))
        return false;
    uint32_t sum = 0;
    // Counts are bytes, so a node past 255 arcs wraps and the sum falls short of the total;
    // set_edge_numbers rejects any count of 128 or more.
    for (unsigned i = 0; i < nodeCount; ++i)
        sum += counts[i];
    if (sum != total)
    {
        printLine("graph_optimizer::buildGraph(): Error, too many edges on some nodes!");
        return false;
    }
    return g.set_edge_numbers(unsigned(total), counts) == 0;
}

int graph_optimizer::getColumnResult(int s, int c) const
{
    const column_record r = columnRecord(s, c);
    // The infinite arc from each column node to the one below keeps the source side a run from the
    // bottom, so the first sink node marks the surface: count 5 with nodes 0 to 2 on the source
    // side gives offset + 3; an empty column gives its offset.
    for (int k = 0; k < r.count; ++k)
    {
        if (solver->is_in_sink_tree(graph_eibfs_ultra::node_id(r.base + k)))
            return r.offset + k;
    }
    // Every node on the source side: the surface lies at the last node.
    return r.offset + std::max(r.count, 0);
}

void graph_optimizer::fillResultCache(int s)
{
    if (lastResults.empty())
    {
        // Allocated for all surfaces on first use; it may throw, which callers catch.
        lastResults.assign(size_t(surfaceNum) * size_t(columnNum), 0);
        lastResultsValid.assign(size_t(surfaceNum), 0);
    }
    int* row = lastResults.data() + size_t(s) * columnNum;
    for (int c = 0; c < columnNum; ++c)
        row[c] = getColumnResult(s, c);
    lastResultsValid[s] = 1;
}

void graph_optimizer::GetResult(int surface, int* out)
{
    if (!out)
    {
        printLine("graph_optimizer::GetResult(): result pointer is null!");
        return;
    }
    if (!solver)
    {
        printLine("graph_optimizer::GetResult(): No node in graph, call SetConstraints() first!");
        return;
    }
    try
    {
        fillResultCache(surface);
        const int* row = lastResults.data() + size_t(surface) * columnNum;
        // out must hold columnNum values.
        std::copy(row, row + columnNum, out);
    }
    catch (const std::exception& e)
    {
        // Without the record of reported results the columns are read directly.
        printMemoryFailure("GetResult", e);
        // Dropping the cache makes Resolve take a new baseline from the current cut.
        lastResults.clear();
        lastResultsValid.clear();
        for (int c = 0; c < columnNum; ++c)
            out[c] = getColumnResult(surface, c);
    }
}

void graph_optimizer::UpdateColumnCost(int surface, int column, const float* A, const float* B)
{
    if (!solver)
    {
        printLine("graph_optimizer::UpdateColumnCost(): No node in graph, call SetConstraints() first!");
        return;
    }
    const column_record r = columnRecord(surface, column);
    if (r.count < 2)
        return;
    const int o = r.offset;
    // Only nodes 1 and up change: A holds the costs set before, B the new ones, and each node
    // moves from A's rise to B's; node 0's weight does not depend on costs. Takes effect at the
    // next Resolve.
    for (int k = 1; k < r.count; ++k)
    {
        solver->change_terminal_weight(graph_eibfs_ultra::node_id(r.base + k), A[o + k] - A[o + k - 1],
                                       B[o + k] - B[o + k - 1]);
    }
}

void graph_optimizer::locateNode(int id, int& s, int& c) const
{
    if (hasLocalSeparations)
    {
        // Bases ascend; the last base not above the id holds it.
        const auto it = std::upper_bound(columnBaseNode.begin(), columnBaseNode.end(), id);
        const size_t index = size_t(it - columnBaseNode.begin()) - 1;
        s = int(index / size_t(columnNum));
        c = int(index % size_t(columnNum));
    }
    else
    {
        const auto it = std::upper_bound(surfaceBaseNode.begin(), surfaceBaseNode.end(), id);
        s = int(it - surfaceBaseNode.begin()) - 1;
        // With surfaceBaseNode {0, 500} and columnNodeNum[1] = 50, id 620 is surface 1, column 2.
        c = (id - surfaceBaseNode[s]) / columnNodeNum[s];
    }
}

float graph_optimizer::Resolve(std::vector<std::vector<int>>& changed, std::vector<std::vector<int>>& results)
{
    try
    {
        // changed[s] and results[s] are filled side by side: the k-th changed column of surface s
        // and its new row.
        changed.assign(size_t(surfaceNum), std::vector<int>());
        results.assign(size_t(surfaceNum), std::vector<int>());
    }
    catch (const std::exception& e)
    {
        printMemoryFailure("Resolve", e);
        changed.clear();
        results.clear();
        return -1.0f;
    }
    if (!solver)
    {
        printLine("graph_optimizer::Resolve(): No node in graph, call SetConstraints() first!");
        return 0.0f;
    }
    float flow = 0.0f;
    bool resolved = false;
    try
    {
        for (int s = 0; s < surfaceNum; ++s)
        {
            // Surfaces not yet reported get a baseline from the cut before the re-solve, so
            // changes are measured against it.
            if (lastResultsValid.empty() || !lastResultsValid[s])
                fillResultCache(s);
        }
        std::vector<graph_eibfs_ultra::node_id> log;
        flow = solver->resolve(&log);
        resolved = true;
        // The log names nodes, many per column; seen lets each column be read once, and is sized
        // only when the log has entries.
        std::vector<unsigned char> seen(log.empty() ? 0 : lastResults.size(), 0);
        for (const graph_eibfs_ultra::node_id id : log)
        {
            int s = 0;
            int c = 0;
            locateNode(int(id), s, c);
            const size_t index = size_t(s) * columnNum + c;
            if (seen[index])
                continue;
            seen[index] = 1;
            const int now = getColumnResult(s, c);
            // Nodes may leave their tree and come back: report real changes only.
            if (now == lastResults[index])
                continue;
            lastResults[index] = now;
            changed[s].push_back(c);
            results[s].push_back(now);
        }
    }
    catch (const std::exception& e)
    {
        printMemoryFailure("Resolve", e);
        for (auto& list : changed)
            list.clear();
        for (auto& list : results)
            list.clear();
        // Before the re-solve the cut is still the old one: no lists at all.
        if (!resolved)
        {
            changed.clear();
            results.clear();
        }
        // The cache may no longer match the reported rows; the next call refills it.
        lastResults.clear();
        lastResultsValid.clear();
        return -1.0f;
    }
    return flow;
}

} // namespace QUORBIS
