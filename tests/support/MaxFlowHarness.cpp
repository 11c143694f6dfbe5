/*
 * Builds and solves minimum-closure test graphs. A FlowGraph gives each node a weight and lists
 * pairs that require: if the first node is on the source side, so is the second. A cut then costs
 * the positive weights on the source side plus the magnitudes of the negative weights on the sink
 * side. RandomFlowGraph and MakeLayeredGraph generate such graphs, CutCapacity and
 * BruteForceMinCut evaluate cuts directly, and BglFlowGraph turns a graph into a Boost CSR flow
 * network so that its Boykov-Kolmogorov and push-relabel results can be checked against the
 * brute-force answers.
 */
#include "tests/support/MaxFlowHarness.h"

#include <algorithm>
#include <cmath>

#include <boost/graph/boykov_kolmogorov_max_flow.hpp>
#include <boost/graph/compressed_sparse_row_graph.hpp>
#include <boost/graph/push_relabel_max_flow.hpp>
#include <boost/property_map/property_map.hpp>

namespace LamivexTest
{

std::vector<unsigned char> FlowGraph::ArcCounts() const
{
    // Counts both ends of each pair, so a node in three pairs gets 3; bytes cap the count at 255.
    std::vector<unsigned> counts(weights.size(), 0);
    for (const auto& p : pairs)
    {
        ++counts[p.first];
        ++counts[p.second];
    }
    std::vector<unsigned char> bytes(weights.size());
    for (size_t i = 0; i < counts.size(); ++i)
        bytes[i] = (unsigned char)std::min(counts[i], 255u);
    return bytes;
}

FlowGraph RandomFlowGraph(std::mt19937& rng, uint32_t nodes, uint32_t pairs, int maxWeight,
                          double zeroShare, int maxArcsPerNode)
{
    FlowGraph g;
    g.weights.resize(nodes);
    std::uniform_int_distribution<int> weight(-maxWeight, maxWeight);
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    for (auto& w : g.weights)
        w = unit(rng) < zeroShare ? 0.0f : float(weight(rng));
    if (nodes < 2)
        return g;
    std::vector<int> arcs(nodes, 0);
    std::uniform_int_distribution<uint32_t> pick(0, nodes - 1);
    for (uint32_t i = 0; i < pairs; ++i)
    {
        uint32_t a = pick(rng), b = pick(rng);
        // Self-pairs and pairs touching a node that already has maxArcsPerNode arcs are dropped,
        // so the result can hold fewer pairs than requested; duplicate pairs can occur.
        if (a == b || arcs[a] >= maxArcsPerNode || arcs[b] >= maxArcsPerNode)
            continue;
        ++arcs[a];
        ++arcs[b];
        g.pairs.emplace_back(a, b);
    }
    return g;
}

LayeredGraph MakeLayeredGraph(std::mt19937& rng, const LayeredShape& shape)
{
    LayeredGraph L;
    L.shape = shape;
    const int S = shape.surfaces, X = shape.sizeX, Z = shape.sizeZ, H = shape.height;
    const int columns = X * Z;
    L.offset.resize(S);
    L.count.resize(S);
    L.base.resize(S);
    uint64_t total = 0;
    // Every surface gets the same H - (S - 1) * separation nodes per column; its offset is s *
    // separation and base is its first node index. With H 20, S 3 and separation 4, each surface
    // has 12 nodes and the offsets are 0, 4 and 8.
    for (int s = 0; s < S; ++s)
    {
        L.offset[s] = s * shape.separation;
        L.count[s] = std::max(0, H - (S - 1) * shape.separation);
        L.base[s] = uint32_t(total);
        total += uint64_t(columns) * L.count[s];
    }
    FlowGraph& g = L.graph;
    g.weights.assign(total, 0.0f);
    L.costs.assign(size_t(S) * columns * H, 0.0f);

    std::normal_distribution<float> noise(0.0f, shape.noise);
    std::uniform_real_distribution<double> angle(0, 6.28);
    for (int s = 0; s < S; ++s)
    {
        const double phase = angle(rng);
        for (int c = 0; c < columns; ++c)
        {
            const int x = c % X, z = c / X;
            // The true depth is spread over the middle half of the column, H * (0.25 + 0.5 * s /
            // S), and is rippled by up to 4% of H in x and 3% in z: with H 100 and S 2 the
            // surfaces centre at rows 25 and 50.
            const double depth = H * (0.25 + 0.5 * s / std::max(1, S)) + 0.04 * H * std::sin(0.05 * x + phase) +
                                 0.03 * H * std::cos(0.07 * z + 0.5 * phase);
            float* cost = L.Cost(s, c);
            for (int y = 0; y < H; ++y)
            {
                // The cost grows with the distance from the true depth, plus Gaussian noise, and
                // is rounded when integer costs are asked for.
                cost[y] = float(std::fabs(y - depth)) + noise(rng);
                if (shape.integerCosts)
                    cost[y] = std::round(cost[y]);
            }
            for (int k = 0; k < L.count[s]; ++k)
                g.weights[L.Node(s, c, k)] = L.Weight(s, k, cost);
        }
    }

    // Only a capacity hint of 6.5 pairs per node; the real count can differ.
    g.pairs.reserve(size_t(total) * 13 / 2);
    // Inside columns.
    for (int s = 0; s < S; ++s)
        for (int c = 0; c < columns; ++c)
            for (int k = 0; k + 1 < L.count[s]; ++k)
                g.pairs.emplace_back(L.Node(s, c, k + 1), L.Node(s, c, k));
    // Smoothness, pairs in ascending order of (smaller, larger) column.
    for (int s = 0; s < S; ++s)
    {
        const int n = L.count[s];
        if (n == 0)
            continue;
        for (int c = 0; c < columns; ++c)
        {
            const int x = c % X, z = c / X;
            for (int dir = 0; dir < 2; ++dir)
            {
                if ((dir == 0 && x + 1 >= X) || (dir == 1 && z + 1 >= Z))
                    continue;
                const int q = dir == 0 ? c + 1 : c + X;
                const int delta = dir == 0 ? shape.smoothX : shape.smoothZ;
                // Links the two bottom nodes both ways, so neighbouring columns are either both
                // empty or both non-empty on the source side.
                g.pairs.emplace_back(L.Node(s, c, 0), L.Node(s, q, 0));
                g.pairs.emplace_back(L.Node(s, q, 0), L.Node(s, c, 0));
                for (int i = delta; i < n; ++i)
                    g.pairs.emplace_back(L.Node(s, c, i), L.Node(s, q, i - delta));
                for (int i = delta; i < n; ++i)
                    g.pairs.emplace_back(L.Node(s, q, i), L.Node(s, c, i - delta));
            }
        }
    }
    // Separation.
    for (int s = 1; s < S; ++s)
    {
        if (L.count[s] == 0 || L.count[s - 1] == 0)
            continue;
        for (int c = 0; c < columns; ++c)
        {
            g.pairs.emplace_back(L.Node(s, c, 0), L.Node(s - 1, c, 0));
            for (int i = 0; i < L.count[s - 1]; ++i)
                g.pairs.emplace_back(L.Node(s - 1, c, i), L.Node(s, c, i));
        }
    }
    return L;
}

double CutCapacity(const FlowGraph& g, const std::vector<char>& sinkSide)
{
    // A cut that breaks a pair would cross an arc of unbounded capacity, so it is reported as
    // infinite.
    if (!SourceSideClosed(g, sinkSide))
        return std::numeric_limits<double>::infinity();
    double cut = 0;
    for (uint32_t i = 0; i < g.NodeCount(); ++i)
    {
        double w = g.weights[i];
        if (sinkSide[i] && w < 0)
            cut -= w;
        else if (!sinkSide[i] && w > 0)
            cut += w;
    }
    return cut;
}

bool SourceSideClosed(const FlowGraph& g, const std::vector<char>& sinkSide)
{
    for (const auto& p : g.pairs)
        if (!sinkSide[p.first] && sinkSide[p.second])
            return false;
    return true;
}

double BruteForceMinCut(const FlowGraph& g)
{
    uint32_t n = g.NodeCount();
    // Enumerates all 2^n sides, about a million cuts at n 20; above that it returns -1 instead of
    // a cut value.
    if (n > 20)
        return -1;
    double best = std::numeric_limits<double>::infinity();
    std::vector<char> side(n);
    for (uint32_t mask = 0; mask < (1u << n); ++mask)
    {
        for (uint32_t i = 0; i < n; ++i)
            side[i] = (mask >> i) & 1;
        best = std::min(best, CutCapacity(g, side));
    }
    return best;
}

namespace
{

typedef boost::compressed_sparse_row_graph<boost::directedS, boost::no_property, boost::no_property,
                                           boost::no_property, uint32_t, uint32_t>
    CsrGraph;
typedef boost::graph_traits<CsrGraph>::edge_descriptor CsrEdge;
typedef boost::graph_traits<CsrGraph>::vertex_descriptor CsrVertex;
typedef boost::property_map<CsrGraph, boost::edge_index_t>::type CsrEdgeIndex;
typedef boost::property_map<CsrGraph, boost::vertex_index_t>::type CsrVertexIndex;
typedef boost::iterator_property_map<float*, CsrEdgeIndex> CapacityMap;

// Reverse edge of e, from the stored index of the reverse arc.
struct ReverseMap
{
    typedef CsrEdge key_type;
    typedef CsrEdge value_type;
    typedef CsrEdge reference;
    typedef boost::readable_property_map_tag category;
    const uint32_t* reverse;
    const uint32_t* column;
};

// Edge e runs from its source vertex to column[e], so its reverse starts at column[e] and has the
// stored index reverse[e].
inline CsrEdge get(const ReverseMap& m, const CsrEdge& e)
{
    return CsrEdge(m.column[e.idx], m.reverse[e.idx]);
}

} // namespace

struct BglFlowGraph::Impl
{
    CsrGraph graph;
    std::vector<float> capacity;
    std::vector<float> residual;
    std::vector<uint32_t> reverse;
    std::vector<boost::default_color_type> color;
    CsrVertex source = 0;
    CsrVertex sink = 0;
};

BglFlowGraph::BglFlowGraph(const FlowGraph& g) : impl(new Impl)
{
    const uint32_t n = g.NodeCount();
    impl->source = n;
    impl->sink = n + 1;
    // The pair capacity is 2 * (1 + the sum of the negative weights' magnitudes): weights {-3, 5,
    // -2} give 12. The source arcs sum to less than this, so the flow can never saturate a pair
    // arc, and a pair arc never lies in the minimum cut.
    double sourceTotal = 1;
    for (float w : g.weights)
        if (w < 0)
            sourceTotal -= w;
    const float big = float(sourceTotal) * 2.0f;

    // Out-degree of every vertex: pair ends, and one terminal arc per
    // weighted node (forward from the source or to the sink, reverse back).
    std::vector<uint32_t>& rowstart = impl->graph.m_forward.m_rowstart;
    std::vector<uint32_t>& column = impl->graph.m_forward.m_column;
    // The array has n + 3 entries: the n nodes, the source n, the sink n + 1, and the end. Degrees
    // are counted one slot ahead and then prefix-summed into row starts, filling Boost's CSR
    // arrays in place.
    rowstart.assign(size_t(n) + 3, 0);
    for (const auto& p : g.pairs)
    {
        ++rowstart[p.first + 1];
        ++rowstart[p.second + 1];
    }
    for (uint32_t i = 0; i < n; ++i)
        if (g.weights[i] != 0)
        {
            ++rowstart[i + 1];
            ++rowstart[(g.weights[i] < 0 ? impl->source : impl->sink) + 1];
        }
    for (size_t v = 1; v < rowstart.size(); ++v)
        rowstart[v] += rowstart[v - 1];
    const uint32_t edges = rowstart.back();
    column.assign(edges, 0);
    impl->capacity.assign(edges, 0.0f);
    impl->reverse.assign(edges, 0);
    // fill holds the next free slot in each vertex's row. Each addPair writes the forward arc into
    // a's row with its capacity and a zero-capacity reverse arc into b's row, and each records the
    // other's index.
    std::vector<uint32_t> fill(rowstart.begin(), rowstart.end() - 1);
    auto addPair = [&](uint32_t a, uint32_t b, float cap) {
        uint32_t ea = fill[a]++, eb = fill[b]++;
        column[ea] = b;
        column[eb] = a;
        impl->capacity[ea] = cap;
        impl->capacity[eb] = 0.0f;
        impl->reverse[ea] = eb;
        impl->reverse[eb] = ea;
    };
    for (uint32_t i = 0; i < n; ++i)
    {
        // Negative weights become source arcs and positive weights become sink arcs, matching the
        // cost counted by CutCapacity; zero-weight nodes get no terminal arc.
        if (g.weights[i] < 0)
            addPair(impl->source, i, -g.weights[i]);
        else if (g.weights[i] > 0)
            addPair(i, impl->sink, g.weights[i]);
    }
    for (const auto& p : g.pairs)
        addPair(p.first, p.second, big);
}

BglFlowGraph::~BglFlowGraph() = default;

size_t BglFlowGraph::EdgeCount() const
{
    return impl->capacity.size();
}

double BglFlowGraph::BoykovKolmogorov()
{
    CsrGraph& graph = impl->graph;
    // The residual is reset from the capacities each time, so either solver can be run again on
    // the same graph.
    impl->residual = impl->capacity;
    const size_t vertices = boost::num_vertices(graph);
    std::vector<CsrEdge> pred(vertices);
    std::vector<boost::default_color_type>& color = impl->color;
    // color is kept in impl because SinkSide reads it after the run.
    color.assign(vertices, boost::white_color);
    std::vector<uint32_t> distance(vertices);
    CsrVertexIndex vindex = boost::get(boost::vertex_index, graph);
    CsrEdgeIndex eindex = boost::get(boost::edge_index, graph);
    ReverseMap rev{impl->reverse.data(), graph.m_forward.m_column.data()};
    return boost::boykov_kolmogorov_max_flow(
        graph, CapacityMap(impl->capacity.data(), eindex), CapacityMap(impl->residual.data(), eindex), rev,
        boost::make_iterator_property_map(pred.begin(), vindex),
        boost::make_iterator_property_map(color.begin(), vindex),
        boost::make_iterator_property_map(distance.begin(), vindex), vindex, impl->source, impl->sink);
}

std::vector<char> BglFlowGraph::SinkSide() const
{
    // Only the n graph nodes are returned, without the terminals. Vertices the Boykov-Kolmogorov
    // run left black, its source tree, are on the source side; before any run color is empty and
    // every node counts as sink side.
    std::vector<char> side(impl->source, 1);
    if (impl->color.size() >= side.size())
        for (size_t i = 0; i < side.size(); ++i)
            side[i] = impl->color[i] != boost::black_color;
    return side;
}

std::vector<char> BglFlowGraph::SinkReachers() const
{
    const std::vector<uint32_t>& rowstart = impl->graph.m_forward.m_rowstart;
    const std::vector<uint32_t>& column = impl->graph.m_forward.m_column;
    std::vector<char> reaches(rowstart.size() - 1, 0);
    // Walks backwards from the sink through arcs with residual capacity left, using the residual
    // from the last solver run. Nodes that cannot reach the sink form the source side of a minimum
    // cut.
    std::vector<uint32_t> stack{uint32_t(impl->sink)};
    reaches[impl->sink] = 1;
    while (!stack.empty())
    {
        const uint32_t v = stack.back();
        stack.pop_back();
        // Edge e runs v -> u; its reverse runs u -> v.
        for (uint32_t e = rowstart[v]; e < rowstart[v + 1]; ++e)
        {
            const uint32_t u = column[e];
            // u can reach v when the arc u to v, the reverse of e, still has residual capacity.
            if (!reaches[u] && impl->residual[impl->reverse[e]] > 0)
            {
                reaches[u] = 1;
                stack.push_back(u);
            }
        }
    }
    reaches.resize(impl->source);
    return reaches;
}

double BglFlowGraph::PushRelabel()
{
    CsrGraph& graph = impl->graph;
    // Resets the residual as BoykovKolmogorov does, but leaves color alone, so SinkSide still
    // reflects the last Boykov-Kolmogorov run.
    impl->residual = impl->capacity;
    CsrVertexIndex vindex = boost::get(boost::vertex_index, graph);
    CsrEdgeIndex eindex = boost::get(boost::edge_index, graph);
    ReverseMap rev{impl->reverse.data(), graph.m_forward.m_column.data()};
    return boost::push_relabel_max_flow(graph, impl->source, impl->sink,
                                        CapacityMap(impl->capacity.data(), eindex),
                                        CapacityMap(impl->residual.data(), eindex), rev, vindex);
}

} // namespace LamivexTest
