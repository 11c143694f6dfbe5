#ifndef GRAPHSEARCH_GRAPH_EIBFS_ULTRA_H
#define GRAPHSEARCH_GRAPH_EIBFS_ULTRA_H

// Maximum flow / minimum s-t cut by excesses incremental breadth-first search.
// Call order: construct with the node capacity, add_node, add_terminal_weight
// (negative: source capacity, positive: sink capacity), set_edge_numbers with
// each node's arc count (at most 127), add_edge once per pair (infinite
// capacity forward, zero back), solve; then read the cut with is_in_sink_tree.
// After a solve, change_terminal_weight and resolve continue from the trees
// already grown instead of solving again. The first solve starts from a flow
// up each run of nodes whose first arc is the forward one to the node before
// (the optimizer's columns). The sink side is the set of nodes that reach
// the sink in the residual graph, the same for every maximum flow; only
// float rounding depends on the order of the work. Memory: 16 bytes per node
// and 9 bytes per arc, plus lists of about 1.5 bytes per node. Nothing here
// throws: a failed allocation prints a message, nodes_allocated() or the
// result of set_edge_numbers tells it while building, has_failed() after
// solve, resolve or change_terminal_weight. Single-threaded.

#include <chrono>
#include <cstdint>
#include <limits>
#include <vector>

#include <boost/signals2/signal.hpp>

namespace QUORBIS
{

class graph_eibfs_ultra
{
public:
    typedef uint32_t node_id;

    struct node
    {
        float excess;        // > 0: source capacity left, < 0: sink capacity left
        uint32_t first_arc;  // arcs run up to the next node's first_arc
        uint32_t parent_arc; // total_edge_cnt: none
        uint16_t label;      // 0 free, else level in its tree
        uint8_t flags;       // see the flag constants below
    };

    // Both arcs of a pair hold the pair's flow: the forward arc's residual
    // capacity is infinite, the backward arc's is that flow.
    struct arc
    {
        uint32_t head;
        float flow;
    };

    // Per-level lists of node ids; LIFO within a level.
    struct level_queue
    {
        bool empty = true;
        uint16_t low = 0;
        uint16_t high = 0;
        std::vector<std::vector<node_id>> levels;
    };

    // Node flag bits.
    static constexpr uint8_t FLAG_SINK = 1;
    static constexpr uint8_t FLAG_ORPHAN = 2;
    static constexpr uint8_t FLAG_EXCESS = 4;
    static constexpr uint8_t FLAG_CHANGED = 8;
    static constexpr uint8_t FLAG_LOGGED = 16;
    // Bit of an arc's sister position: the arc is the forward one of its pair.
    static constexpr uint8_t ARC_FORWARD = 0x80;

    // Highest level; reaching it stops a solve with the overflow message.
    static constexpr uint16_t LEVEL_LIMIT = 65535;

    // One tick per growth pass whose frontier is not empty.
    boost::signals2::signal<void()> SigGraphSolving;
    // Keep-alive within a long growth pass: the pass looks at a steady clock
    // every 4096 frontier nodes and emits at most once per 16 ms. Handlers
    // may process events (a window stays responsive) but must not touch this
    // solver. The cut does not depend on it.
    boost::signals2::signal<void()> SigKeepAlive;

    // Allocates n free nodes (none in use yet). On memory exhaustion prints a
    // message and leaves nodes_allocated() false.
    explicit graph_eibfs_ultra(unsigned int n);
    ~graph_eibfs_ultra();

    graph_eibfs_ultra(const graph_eibfs_ultra&) = delete;
    graph_eibfs_ultra& operator=(const graph_eibfs_ultra&) = delete;

    // Takes num more nodes into use, growing the array when needed.
    // 0 on success, -1 when no room can be made.
    int add_node(unsigned int num);
    // Grows the node array by extra records (prints a warning).
    void resize_nodes(unsigned int extra);
    // Adds a terminal weight: negative joins the node to the source, positive
    // to the sink. Before set_edge_numbers / solve only.
    void add_terminal_weight(node_id node, float weight);
    // Allocates total arcs, count[i] of them for node i (count has one entry
    // per node in use). 0 on success, -1 on too many arcs per node, a wrong
    // total, or memory exhaustion.
    int set_edge_numbers(unsigned int total, const unsigned char* count);
    // Stores the arc pair from -> to (infinite) and to -> from (zero).
    void add_edge(node_id from, node_id to);
    // Runs to a maximum flow and returns it; 0 after a level overflow or
    // memory exhaustion (then the cut is that of the interrupted run).
    float solve(bool full_augmentation);
    // True when the node is on the sink side of the cut.
    bool is_in_sink_tree(node_id node) const
    {
        return (nodes[node].flags & FLAG_SINK) && nodes[node].label != 0;
    }

    // Changes one node's terminal weight from old_weight to new_weight after
    // a solve; takes effect at the next resolve.
    void change_terminal_weight(node_id node, float old_weight, float new_weight);
    // Re-inserts the changed nodes and continues the solve; returns the flow.
    // When log is given it is emptied and receives every node whose tree
    // membership changed, once each.
    float resolve(std::vector<node_id>* log);

    // Read-only state, for callers and tests.
    bool nodes_allocated() const { return nodes != nullptr; }
    float get_flow() const { return flow; }
    unsigned int get_node_num() const { return node_num; }
    unsigned int get_node_max() const { return node_max; }
    unsigned int get_edge_num() const { return total_edge_cnt; }
    uint16_t get_source_level() const { return source_level; }
    uint16_t get_sink_level() const { return sink_level; }
    bool is_initialised() const { return initialised; }
    const node& get_node(node_id id) const { return nodes[id]; }
    const arc& get_arc(uint32_t index) const { return arcs[index]; }
    // Residual capacity of an arc.
    float residual(uint32_t a) const
    {
        return sister_pos[a] & ARC_FORWARD ? std::numeric_limits<float>::infinity() : arcs[a].flow;
    }
    // True after memory ran out in solve, resolve or change_terminal_weight;
    // every later solve then returns 0 at once.
    bool has_failed() const { return out_of_memory; }
    // Bytes held by the arrays, lists and queues.
    size_t memory_bytes() const;

private:
    uint32_t sister(uint32_t a) const
    {
        return nodes[arcs[a].head].first_arc + (sister_pos[a] & 0x7f);
    }
    // Residual capacity of the sister of a, read from a's own record.
    float sister_residual(uint32_t a) const
    {
        return sister_pos[a] & ARC_FORWARD ? arcs[a].flow : std::numeric_limits<float>::infinity();
    }
    // Sends d along arc a, whose sister is s.
    void push_arc(uint32_t a, uint32_t s, float d)
    {
        const float f = sister_pos[a] & ARC_FORWARD ? arcs[a].flow + d : arcs[a].flow - d;
        arcs[a].flow = f;
        arcs[s].flow = f;
    }
    bool solve_loop();
    bool linked_up(node_id v) const;
    // Before the first solve: the flow up the runs of linked nodes.
    void carry_up_chains();
    bool source_pass();
    bool sink_pass();
    void augment(uint32_t bridge, node_id v, node_id w);
    void push_source_excess(node_id v, float d);
    void push_sink_excess(node_id v, float d);
    void adopt_source_orphans();
    void adopt_sink_orphans();
    template <bool Sink>
    void adopt_orphans();
    void make_orphan(node_id v);
    void make_root_or_free(node_id v);
    void orphan_children(uint32_t first, const uint8_t* children, unsigned count);
    void reinsert_free(node_id v);
    void push_excess_queue(node_id v);
    void log_node(node_id v);
    template <bool Sink>
    void reinsert_tree();
    void memory_failure(const char* where, const char* what);
    // Called every few thousand steps of a pass; emits SigKeepAlive when due.
    void keep_alive();

    static void queue_push(level_queue& q, node_id v, uint16_t level);
    static node_id queue_pop_low(level_queue& q);
    static node_id queue_pop_high(level_queue& q);
    static void queue_clear(level_queue& q);

    node* nodes = nullptr;
    arc* arcs = nullptr;
    uint8_t* sister_pos = nullptr;
    uint8_t* fill_count = nullptr;
    uint32_t node_num = 0;
    uint32_t node_max = 0;
    uint32_t total_edge_cnt = 0;
    uint16_t source_level = 0;
    uint16_t sink_level = 0;
    float flow = 0.0f;
    bool full_augment = true;
    bool initialised = false;
    std::vector<node_id> active_list;
    std::vector<node_id> source_frontier;
    std::vector<node_id> sink_frontier;
    level_queue orphan_queue;
    level_queue excess_queue;
    std::vector<node_id>* changed_log = nullptr;
    bool out_of_memory = false;
    std::chrono::steady_clock::time_point last_keep_alive{};
};

} // namespace QUORBIS

#endif
