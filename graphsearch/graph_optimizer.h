#ifndef GRAPHSEARCH_GRAPH_OPTIMIZER_H
#define GRAPHSEARCH_GRAPH_OPTIMIZER_H

// Optimal search of several interacting surfaces, each crossing every column
// of a grid once, as one minimum s-t cut of graph_eibfs_ultra.
// Call order: constructor, SetSeparations per column with bounds of its own,
// SetConstraints, SetSmoothness per neighbouring pair, the column costs,
// BuildGraph, solver->solve, GetResult per surface; afterwards any number of
// UpdateColumnCost calls followed by one Resolve.
// A column result is the depth just below the surface. Messages go to
// standard error; nothing here throws. Out-of-grid surfaces or columns are
// not checked: callers keep within the grid.

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <tuple>
#include <utility>
#include <vector>

#include <boost/signals2/signal.hpp>

#include "graphsearch/graph_eibfs_ultra.h"

namespace QUORBIS
{

class graph_optimizer
{
public:
    // Relay of the solver's progress tick (connected by SetConstraints).
    boost::signals2::signal<void()> SigGraphSolving;
    // Relay of the solver's keep-alive, also emitted while the graph is built.
    boost::signals2::signal<void()> SigKeepAlive;
    // Emits SigKeepAlive unless it was emitted less than 16 ms ago; for
    // loops over columns, every thousand or so.
    void KeepAlive() const;

    bool hasTopology = false;
    int colDir = 2;
    int sizeX = 0;
    int sizeY = 0;
    int sizeZ = 0;
    int surfaceNum = 0;
    int columnNum = 0;
    int columnHeight = 0;
    // (smaller column, larger column) -> true: primary axis, false: secondary.
    std::map<std::pair<int, int>, bool> topology;
    std::vector<int> smoothPrimary;
    std::vector<int> smoothSecondary;
    // (surface, smaller column, larger column) -> smoothness of that pair.
    std::map<std::tuple<int, int, int>, int> localSmoothness;
    bool hasLocalSeparations = false;
    std::vector<int> minSeparation;
    std::vector<int> maxSeparation;
    std::vector<int> nodeOffset;
    std::vector<int> columnNodeNum;
    std::vector<int> surfaceBaseNode;
    // column -> entry number (from 1) of its own separation lists.
    std::map<int, int> localSeparationIndex;
    std::vector<std::vector<int>> localMinSeparation;
    std::vector<std::vector<int>> localMaxSeparation;
    std::vector<std::vector<int>> localNodeOffset;
    std::vector<std::vector<int>> localColumnNodeNum;
    // With local separations: node id of node 0, at surface * columnNum + column.
    std::vector<int> columnBaseNode;
    std::unique_ptr<graph_eibfs_ultra> solver;

    // cirDir: axis (0 x, 1 y, 2 z) along which the column grid wraps around,
    // -1 for none.
    graph_optimizer(int surfaceCount, int sizeX, int sizeY, int sizeZ, int colDir, int cirDir);
    ~graph_optimizer();

    graph_optimizer(const graph_optimizer&) = delete;
    graph_optimizer& operator=(const graph_optimizer&) = delete;

    // Sets up the grid and its neighbouring column pairs; drops any graph.
    void Create(int surfaceCount, int sizeX, int sizeY, int sizeZ, int colDir, int cirDir);
    // Separation bounds of one column that differ from the global ones; before
    // SetConstraints. Entry s bounds the distance of surface s below s - 1.
    void SetSeparations(int column, const std::vector<int>& lower, const std::vector<int>& upper);
    // Global constraints; numbers the nodes and creates the solver. Afterwards
    // solver is null when the graph was refused.
    void SetConstraints(const std::vector<int>& primary, const std::vector<int>& secondary,
                        const std::vector<int>& lower, const std::vector<int>& upper);
    // Smoothness of one column pair; a pair that is not in the topology is
    // added as a secondary pair. The first value differing from the global one
    // is kept.
    void SetSmoothness(int surface, int columnA, int columnB, int smoothness);
    // Cost arrays hold columnHeight values, indexed by depth.
    void SetColumnCost(int surface, int column, const float* costs);
    void SetColumnCost(int surface, int column, const float* costs, const float* regionAbove,
                       const float* regionBelow);
    void SetColumnInRegionCost(int surface, int column, const float* regionAbove, const float* regionBelow);

    // Stores every arc in the solver; false when the graph cannot be solved.
    // Consumes the topology: a second call fails.
    bool BuildGraph();
    // out[c] = column result of every column c (columnNum entries).
    void GetResult(int surface, int* out);

    // Replaces the on-surface costs of one column (old costs as last given).
    void UpdateColumnCost(int surface, int column, const float* oldCosts, const float* newCosts);
    // Re-solves after UpdateColumnCost calls and returns the flow. changed[s]
    // lists, once each, the columns of surface s whose result changed since
    // the last GetResult or Resolve, results[s] their new results. After a
    // memory failure it returns -1: with no lists at all when the failure came
    // before the re-solve (the cut is the old one; the changed weights enter
    // the next Resolve), with one empty list per surface when it came after
    // (then read every surface again with GetResult).
    float Resolve(std::vector<std::vector<int>>& changed, std::vector<std::vector<int>>& results);

private:
    struct column_record
    {
        int count;
        int offset;
        int base;
    };

    column_record columnRecord(int surface, int column) const;
    bool buildGraph(bool pass);
    template <class ArcFn, class SectionEnd>
    bool buildSections(ArcFn& arc, SectionEnd& sectionEnd) const;
    int getColumnResult(int surface, int column) const;
    void locateNode(int node, int& surface, int& column) const;
    void clear();
    void computeRoom(const std::vector<int>& lower, std::vector<int>& offsets, std::vector<int>& counts) const;
    void setColumnWeights(int surface, int column, int mode, const float* costs, const float* regionAbove,
                          const float* regionBelow);
    void fillResultCache(int surface);

    // Set after a memory failure while setting up: SetConstraints or
    // BuildGraph refuses the graph.
    bool memoryFailed = false;
    // Column results as last reported, surface * columnNum + column; a surface
    // whose flag is 0 has not been read yet.
    std::vector<int> lastResults;
    std::vector<char> lastResultsValid;
    mutable std::chrono::steady_clock::time_point lastKeepAlive{};
};

} // namespace QUORBIS

#endif
