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
    size_t EdgeCount() const;

private:
    struct Impl;
    std::unique_ptr<Impl> impl;
};

} // namespace LamivexTest

#endif
