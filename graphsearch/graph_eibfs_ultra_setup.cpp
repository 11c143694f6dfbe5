// The solver's graph building: node and arc arrays, terminal weights,
// edges, the flow up the columns before the first solve, and what the
// arrays take in memory.
#include "graphsearch/graph_eibfs_ultra.h"

#include "octlib/HugePages.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <vector>

namespace QUORBIS
{

// These sizes give the 16 bytes per node; the arc record plus its one sister_pos byte gives the 9
// bytes per arc.
static_assert(sizeof(graph_eibfs_ultra::node) == 16, "node record is 16 bytes");
static_assert(sizeof(graph_eibfs_ultra::arc) == 8, "arc record is 8 bytes");

graph_eibfs_ultra::graph_eibfs_ultra(unsigned int n)
{
    // One record beyond n: set_edge_numbers stores the arc total in nodes[node_max].first_arc, so
    // the last node's range can end at nodes[v + 1].first_arc. calloc leaves every node at zero
    // excess, label 0 (free) and no flags.
    nodes = static_cast<node*>(std::calloc(size_t(n) + 1, sizeof(node)));
    if (!nodes)
    {
        memory_failure("graph_eibfs_ultra", "std::bad_alloc");
        return;
    }
    OCTLib::AdviseHugePages(nodes, (size_t(n) + 1) * sizeof(node));
    // Set only on success; after a failed allocation node_max stays 0 and add_node refuses.
    node_max = n;
}

graph_eibfs_ultra::~graph_eibfs_ultra()
{
    std::free(nodes);
    std::free(arcs);
    std::free(sister_pos);
    std::free(fill_count);
}

void graph_eibfs_ultra::memory_failure(const char* where, const char* what)
{
    std::fprintf(stderr, "ERROR: QUORBIS::graph_eibfs_ultra::%s(): not enough memory! %s\n", where, what);
    std::fflush(stderr);
}

int graph_eibfs_ultra::add_node(unsigned int num)
{
    if (!nodes)
        return -1;
    // Summed in 64 bits so that a large num cannot wrap past node_max.
    if (uint64_t(node_num) + num > node_max)
    {
        // Grows by a tenth of the capacity or by num, whichever is larger: with node_max 1000, num
        // 30 adds 100 records and num 300 adds 300.
        unsigned int extra = node_max / 10 > num ? node_max / 10 : num;
        resize_nodes(extra);
        // resize_nodes only prints on failure and leaves node_max as it was, so the room is
        // checked again.
        if (uint64_t(node_num) + num > node_max)
            return -1;
    }
    node_num += num;
    return 0;
}

void graph_eibfs_ultra::resize_nodes(unsigned int extra)
{
    std::fprintf(stderr, "Warning: QUORBIS::graph_eibfs_ultra::resize_nodes() is called.\n");
    std::fflush(stderr);
    uint64_t count = uint64_t(node_max) + extra;
    // The limit keeps count plus the spare record within 32-bit node ids.
    if (count > std::numeric_limits<uint32_t>::max() - 1u)
    {
        memory_failure("resize_nodes", "std::bad_array_new_length");
        return;
    }
    node* grown = static_cast<node*>(std::calloc(size_t(count) + 1, sizeof(node)));
    if (!grown)
    {
        memory_failure("resize_nodes", "std::bad_alloc");
        return;
    }
    OCTLib::AdviseHugePages(grown, (size_t(count) + 1) * sizeof(node));
    // Only the node_max used records are copied; the new records and the new spare come zeroed
    // from calloc. On either failure above, the old array stays.
    if (nodes)
        std::memcpy(grown, nodes, sizeof(node) * node_max);
    std::free(nodes);
    nodes = grown;
    node_max = uint32_t(count);
}

void graph_eibfs_ultra::add_terminal_weight(node_id v, float weight)
{
    node& n = nodes[v];
    // Weights add up across calls: weight -3 then +5 takes excess from 0 to 3 (source) and then to
    // -2 (sink). Label 1 marks any node with terminal capacity left; 0 leaves it free.
    n.excess -= weight;
    if (n.excess < 0)
        n.flags |= FLAG_SINK;
    else
        n.flags &= uint8_t(~FLAG_SINK);
    n.label = n.excess != 0 ? 1 : 0;
}

int graph_eibfs_ultra::set_edge_numbers(unsigned int total, const unsigned char* count)
{
    // Arrays from an earlier call are released, so the arc layout can be set again.
    std::free(arcs);
    std::free(sister_pos);
    std::free(fill_count);
    arcs = nullptr;
    sister_pos = nullptr;
    fill_count = nullptr;
    total_edge_cnt = total;
    // One spare record each, so that an empty graph still has arrays.
    arcs = static_cast<arc*>(std::calloc(size_t(total) + 1, sizeof(arc)));
    sister_pos = static_cast<uint8_t*>(std::calloc(size_t(total) + 1, 1));
    fill_count = static_cast<uint8_t*>(std::calloc(size_t(node_max) + 1, 1));
    if (!arcs || !sister_pos || !fill_count)
    {
        std::free(arcs);
        std::free(sister_pos);
        std::free(fill_count);
        arcs = nullptr;
        sister_pos = nullptr;
        fill_count = nullptr;
        total_edge_cnt = 0;
        memory_failure("set_edge_numbers", "std::bad_alloc");
        return -1;
    }
    uint64_t sum = 0;
    for (uint32_t i = 0; i < node_num; ++i)
    {
        // A position within a node must fit the 7 bits that sister_pos leaves beside ARC_FORWARD.
        if (count[i] >= 128)
        {
            std::fprintf(stderr, "ERROR: QUORBIS::graph_eibfs_ultra::set_edge_numbers(): too many edges per node!\n");
            std::fflush(stderr);
            return -1;
        }
        // Prefix sums: counts {2, 0, 3} give first_arc 0, 2, 2 and then 5 for every later node up
        // to the spare, so nodes beyond node_num have empty ranges.
        nodes[i].first_arc = uint32_t(sum);
        sum += count[i];
    }
    for (uint32_t i = node_num; i <= node_max; ++i)
        nodes[i].first_arc = uint32_t(sum);
    if (sum != total)
    {
        std::fprintf(stderr, "ERROR: QUORBIS::graph_eibfs_ultra::set_edge_numbers(): incorrect total_edge_cnt!\n");
        std::fflush(stderr);
        return -1;
    }
    nodes[node_max].first_arc = total;
    OCTLib::AdviseHugePages(arcs, (size_t(total) + 1) * sizeof(arc));
    OCTLib::AdviseHugePages(sister_pos, size_t(total) + 1);
    return 0;
}

void graph_eibfs_ultra::add_edge(node_id from, node_id to)
{
    node& f = nodes[from];
    node& t = nodes[to];
    // first_arc serves as a write cursor here, moving one past each stored arc, so each node takes
    // exactly its count from set_edge_numbers. The forward arc records fill_count[to], the slot
    // its sister takes in to's range, with ARC_FORWARD set; the back arc records from's slot. The
    // first edge between empty nodes 3 and 2 stores head 2, position 0x80 in 3's slot and head 3,
    // position 0 in 2's slot.
    arcs[f.first_arc] = arc{to, 0.0f};
    sister_pos[f.first_arc] = uint8_t(fill_count[to] | ARC_FORWARD);
    arcs[t.first_arc] = arc{from, 0.0f};
    sister_pos[t.first_arc] = fill_count[from];
    ++f.first_arc;
    ++t.first_arc;
    ++fill_count[from];
    ++fill_count[to];
}

// True when v's first arc is the forward one to v - 1.
bool graph_eibfs_ultra::linked_up(node_id v) const
{
    const uint32_t a = nodes[v].first_arc;
    return v > 0 && a < nodes[v + 1].first_arc && (sister_pos[a] & ARC_FORWARD) && arcs[a].head == v - 1;
}

// Runs of nodes each linked to the one before (the optimizer's columns)
// carry their source capacity up along those arcs into the sink capacities
// before them; what no sink capacity takes stays with the nearest of the
// nodes it came from.
void graph_eibfs_ultra::carry_up_chains()
{
    // Nodes are walked from the highest id down; bottom is the highest node of the current run.
    // Excesses 1, -2, 5 on nodes 0, 1, 2, with 1 and 2 linked up: node 2 carries 5 onto its arc,
    // node 1 takes 2 (flow 2) and passes 3 on, node 0 heads the run, so the 3 goes back down: both
    // arcs lose 3, the arc from node 2 keeps 2, node 2 keeps excess 3.
    float carry = 0.0f;
    uint32_t bottom = node_num;
    for (uint32_t v = node_num; v-- > 0;)
    {
        if (bottom == node_num)
            bottom = v;
        node& n = nodes[v];
        if (carry > 0.0f && n.excess < 0.0f)
        {
            const float taken = std::min(carry, -n.excess);
            flow += taken;
            n.excess += taken;
            carry -= taken;
        }
        if (linked_up(v))
        {
            // The excess joins carry without being cleared; the walk back down sets it to the part
            // that returns to it, zero when none does.
            if (n.excess > 0.0f)
                carry += n.excess;
            if (carry > 0.0f)
            {
                const uint32_t a = n.first_arc;
                push_arc(a, nodes[v - 1].first_arc + (sister_pos[a] & 0x7f), carry);
            }
            continue;
        }
        // v heads the run down to bottom: what is left goes back down.
        for (uint32_t u = v;; ++u)
        {
            node& m = nodes[u];
            // The head's own excess never joined carry, so it is left as it is.
            if (u != v && m.excess > 0.0f)
            {
                const float back = std::min(carry, m.excess);
                m.excess = back;
                carry -= back;
            }
            if (u == bottom)
                break;
            const uint32_t b = nodes[u + 1].first_arc;
            // b is the arc from u + 1 to u; no more can go back down it than the flow it holds,
            // and the rest stays with u.
            const float back = std::min(carry, arcs[b].flow);
            if (carry > back)
                m.excess += carry - back;
            if (back > 0.0f)
                push_arc(b, m.first_arc + (sister_pos[b] & 0x7f), -back);
            carry = back;
        }
        if (carry > 0.0f)
            nodes[bottom].excess += carry;
        carry = 0.0f;
        bottom = node_num;
    }
    // Excesses have moved, so side and label are set again as add_terminal_weight sets them.
    for (uint32_t v = 0; v < node_num; ++v)
    {
        node& n = nodes[v];
        if (n.excess < 0.0f)
            n.flags |= FLAG_SINK;
        else
            n.flags &= uint8_t(~FLAG_SINK);
        n.label = n.excess != 0 ? 1 : 0;
    }
}

size_t graph_eibfs_ultra::memory_bytes() const
{
    size_t bytes = sizeof(*this);
    if (nodes)
        bytes += sizeof(node) * (size_t(node_max) + 1);
    // Each arc counts its sister_pos byte; the spare records are left out, and vectors count by
    // capacity.
    if (arcs)
        bytes += (sizeof(arc) + 1) * size_t(total_edge_cnt);
    if (fill_count)
        bytes += size_t(node_max) + 1;
    bytes += sizeof(node_id) * (active_list.capacity() + source_frontier.capacity() + sink_frontier.capacity());
    for (const level_queue* q : {&orphan_queue, &excess_queue})
    {
        bytes += sizeof(std::vector<node_id>) * q->levels.capacity();
        for (const auto& l : q->levels)
            bytes += sizeof(node_id) * l.capacity();
    }
    return bytes;
}

} // namespace QUORBIS
