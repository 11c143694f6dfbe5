#ifndef TESTS_SUPPORT_MAXFLOWHARNESS_H
#define TESTS_SUPPORT_MAXFLOWHARNESS_H

// A differential harness for the max-flow solver: one graph description that
// loads into our solver (LoadFlowGraph) and into the Boost Graph Library
// (BglFlowGraph: Boykov-Kolmogorov and push-relabel on the identical graph),
// random graphs, and checks of a cut from the weights alone. Weights follow
// the solver: negative = source capacity, positive = sink capacity; every
// pair is an infinite arc from -> to with a zero arc back.

#include <cstdint>
#include <limits>
#include <memory>
#include <random>
#include <utility>
#include <vector>

namespace LamivexTest
{

struct FlowGraph
{
    std::vector<float> weights;                          // one per node
    std::vector<std::pair<uint32_t, uint32_t>> pairs;   // in add_edge order

    uint32_t NodeCount() const { return uint32_t(weights.size()); }
    // Arcs per node (each pair end counts one); saturates at 255.
    std::vector<unsigned char> ArcCounts() const;
};

// Builds g into solver s with the solver's building calls (add_node,
// add_terminal_weight, set_edge_numbers, add_edge). False when it refuses.
template <class Solver>
bool LoadFlowGraph(const FlowGraph& g, Solver& s)
{
    if (!s.nodes_allocated() || s.add_node(g.NodeCount()) != 0)
        return false;
    for (uint32_t i = 0; i < g.NodeCount(); ++i)
        if (g.weights[i] != 0)
            s.add_terminal_weight(i, g.weights[i]);
    std::vector<unsigned char> counts = g.ArcCounts();
    if (s.set_edge_numbers(unsigned(2 * g.pairs.size()), counts.data()) != 0)
        return false;
    for (const auto& p : g.pairs)
        s.add_edge(p.first, p.second);
    return true;
}

// Random graph: nodes, pairs between distinct random nodes (at most
// maxArcsPerNode arcs per node), integer weights in [-maxWeight, maxWeight],
// a share of them 0. Integer weights keep every float sum exact.
FlowGraph RandomFlowGraph(std::mt19937& rng, uint32_t nodes, uint32_t pairs, int maxWeight,
                          double zeroShare = 0.2, int maxArcsPerNode = 127);

// An OCT-like layered graph in the optimizer's shape: per surface, columns of
// `count` nodes over an x-z grid (surface s starts `separation` deeper than
// s - 1), arcs inside columns, smoothness arcs between neighbouring columns,
// separation arcs between neighbouring surfaces, stored in the optimizer's
// order. Costs are distances to a smooth random surface plus noise; node 0 of
// a column has weight -1, node k the cost difference C[o + k] - C[o + k - 1].
struct LayeredShape
{
    int surfaces = 3, sizeX = 8, sizeZ = 8, height = 20;
    int separation = 4, smoothX = 2, smoothZ = 3;
    float noise = 3.0f;
    bool integerCosts = true;
};

struct LayeredGraph
{
    LayeredShape shape;
    FlowGraph graph;
    std::vector<int> offset, count; // per surface
    std::vector<uint32_t> base;     // per surface
    std::vector<float> costs;       // (s * columns + c) * height + depth

    int Columns() const { return shape.sizeX * shape.sizeZ; }
    uint32_t Node(int s, int c, int k) const { return base[s] + uint32_t(c) * count[s] + uint32_t(k); }
    float* Cost(int s, int c) { return costs.data() + (size_t(s) * Columns() + c) * shape.height; }
    // Weight of node k of column (s, c) for a cost array of that column.
    float Weight(int s, int k, const float* cost) const
    {
        return k == 0 ? -1.0f : cost[offset[s] + k] - cost[offset[s] + k - 1];
    }
};

LayeredGraph MakeLayeredGraph(std::mt19937& rng, const LayeredShape& shape);

// Capacity of the cut whose sink side is sinkSide[i] != 0, from the weights
// alone; +infinity when an infinite arc leaves the source side.
double CutCapacity(const FlowGraph& g, const std::vector<char>& sinkSide);
// True when no infinite arc runs from the source side to the sink side.
bool SourceSideClosed(const FlowGraph& g, const std::vector<char>& sinkSide);
// Minimum cut capacity over every subset (at most 20 nodes).
double BruteForceMinCut(const FlowGraph& g);

// The identical graph in BGL's compressed sparse row form, with a source and
// a sink vertex and one terminal arc pair per weighted node.
class BglFlowGraph
{
public:
    explicit BglFlowGraph(const FlowGraph& g);
    ~BglFlowGraph();
    BglFlowGraph(const BglFlowGraph&) = delete;
    BglFlowGraph& operator=(const BglFlowGraph&) = delete;

    // Each run starts from the original capacities.
    double BoykovKolmogorov();
    // After BoykovKolmogorov: per node, 1 when it is not in the source tree
    // (the source tree is the source side of a minimum cut).
    std::vector<char> SinkSide() const;
    double PushRelabel();
    // After either run: per node, 1 when the sink is reachable from it in
    // the residual graph. Every maximum flow leaves the same set, the
    // smallest sink side of a minimum cut.
    std::vector<char> SinkReachers() const;
    size_t EdgeCount() const;

private:
    struct Impl;
    std::unique_ptr<Impl> impl;
};

} // namespace LamivexTest

#endif
