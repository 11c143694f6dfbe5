// The solver: level queues, the tree passes, augmentation, adoption of
// orphans and the incremental re-solve.
#include "graphsearch/graph_eibfs_ultra.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <new>

#include <sys/mman.h>
#include <unistd.h>

namespace QUORBIS
{

// ---------------------------------------------------------------------------
// Level queues

void graph_eibfs_ultra::queue_push(level_queue& q, node_id v, uint16_t level)
{
    // Buckets are indexed by level and grow on demand, so a push at level 40 into a queue with 10
    // buckets first resizes it to 41. low and high then bound the levels that may hold entries.
    if (q.levels.size() <= level)
        q.levels.resize(size_t(level) + 1);
    q.levels[level].push_back(v);
    if (q.empty)
    {
        q.low = q.high = level;
        q.empty = false;
    }
    else
    {
        if (level < q.low)
            q.low = level;
        if (level > q.high)
            q.high = level;
    }
}

graph_eibfs_ultra::node_id graph_eibfs_ultra::queue_pop_low(level_queue& q)
{
    // Callers check q.empty first. Within one bucket the order is last in, first out.
    std::vector<node_id>& list = q.levels[q.low];
    node_id v = list.back();
    list.pop_back();
    if (list.empty())
    {
        // The emptied bucket is skipped by walking low up towards high. If even the bucket at high
        // is empty, the queue returns to its empty state.
        while (q.low < q.high && q.levels[q.low].empty())
            ++q.low;
        if (q.levels[q.low].empty())
        {
            q.empty = true;
            q.low = q.high = 0;
        }
    }
    return v;
}

graph_eibfs_ultra::node_id graph_eibfs_ultra::queue_pop_high(level_queue& q)
{
    std::vector<node_id>& list = q.levels[q.high];
    node_id v = list.back();
    list.pop_back();
    if (list.empty())
    {
        // Mirror of queue_pop_low: high walks down towards low.
        while (q.high > q.low && q.levels[q.high].empty())
            --q.high;
        if (q.levels[q.high].empty())
        {
            q.empty = true;
            q.low = q.high = 0;
        }
    }
    return v;
}

void graph_eibfs_ultra::queue_clear(level_queue& q)
{
    // shrink_to_fit releases the buckets' memory and not only their entries, so a cleared queue
    // holds nothing between solves.
    q.levels.clear();
    q.levels.shrink_to_fit();
    q.empty = true;
    q.low = q.high = 0;
}

// ---------------------------------------------------------------------------
// Tree bookkeeping

inline void graph_eibfs_ultra::make_orphan(node_id v)
{
    node& n = nodes[v];
    // FLAG_ORPHAN keeps a node from being queued twice. The node is queued at the level it has
    // now, so adoption takes orphans in order of that level.
    if (n.flags & FLAG_ORPHAN)
        return;
    n.flags |= FLAG_ORPHAN;
    queue_push(orphan_queue, v, n.label);
}

inline void graph_eibfs_ultra::push_excess_queue(node_id v)
{
    node& n = nodes[v];
    // Callers test FLAG_EXCESS before calling, so the flag marks membership in the queue;
    // push_source_excess and push_sink_excess clear it once the node's excess is moved.
    n.flags |= FLAG_EXCESS;
    queue_push(excess_queue, v, n.label);
}

inline void graph_eibfs_ultra::log_node(node_id v)
{
    // Each node enters a log at most once. resolve clears FLAG_LOGGED on the logged nodes after
    // its solve.
    if (changed_log && !(nodes[v].flags & FLAG_LOGGED))
    {
        nodes[v].flags |= FLAG_LOGGED;
        changed_log->push_back(v);
    }
}

// ---------------------------------------------------------------------------
// Solve

float graph_eibfs_ultra::solve(bool full_augmentation)
{
    // A missing graph or an earlier allocation failure makes every solve report 0 flow.
    if (!nodes || out_of_memory)
        return 0.0f;
    full_augment = full_augmentation;
    try
    {
        if (!initialised)
        {
            active_list.reserve(node_num / 8);
            source_frontier.reserve(node_num / 8);
            sink_frontier.reserve(node_num / 8);
            // total_edge_cnt is one past the last arc index and serves throughout as the mark for
            // "no parent".
            const uint32_t none = total_edge_cnt;
            for (uint32_t v = 0; v < node_num; ++v)
            {
                node& n = nodes[v];
                // Each node's first_arc is rewound by its fill_count entry. The array is then
                // freed and initialised is set, so this setup runs once per graph.
                if (fill_count)
                    n.first_arc -= fill_count[v];
                // Free nodes (label 0) and label-1 roots start without a parent arc.
                if (n.label <= 1)
                    n.parent_arc = none;
            }
            std::free(fill_count);
            fill_count = nullptr;
            carry_up_chains();
            initialised = true;
            // Label-1 nodes form the first frontier of the side their FLAG_SINK names, and both
            // trees then stand at level 1.
            for (uint32_t v = 0; v < node_num; ++v)
                if (nodes[v].label == 1)
                    (nodes[v].flags & FLAG_SINK ? sink_frontier : source_frontier).push_back(v);
            source_level = sink_level = 1;
        }
        else if (source_level == LEVEL_LIMIT)
        {
            // A later call whose source tree already stands at LEVEL_LIMIT cannot grow it further,
            // so it reports the overflow at once.
            std::fprintf(stderr, "QUORBIS::graph_eibfs_ultra::solve(): tree level overflow!\n");
            std::fflush(stderr);
            return 0.0f;
        }
        if (solve_loop())
            return flow;
        std::fprintf(stderr, "QUORBIS::graph_eibfs_ultra::solve(): tree level overflow!\n");
        std::fflush(stderr);
        return 0.0f;
    }
    catch (const std::bad_alloc& e)
    {
        out_of_memory = true;
        memory_failure("solve", e.what());
        return 0.0f;
    }
}

void graph_eibfs_ultra::keep_alive()
{
    const auto now = std::chrono::steady_clock::now();
    // Throttled: SigKeepAlive fires at most once per 16 ms, however often the passes call this.
    if (now - last_keep_alive < std::chrono::milliseconds(16))
        return;
    last_keep_alive = now;
    SigKeepAlive();
}

// True when the flow is maximal, false on a level overflow.
bool graph_eibfs_ultra::solve_loop()
{
    // Passes alternate, source tree first and then sink tree, each adding one level. The search
    // ends when a pass leaves both frontiers empty. It fails once a level counter reaches
    // LEVEL_LIMIT.
    while (sink_level != LEVEL_LIMIT)
    {
        for (int side = 0; side < 2; ++side)
        {
            if (side == 0)
                source_pass();
            else
                sink_pass();
            if (source_frontier.empty() && sink_frontier.empty())
            {
                queue_clear(orphan_queue);
                queue_clear(excess_queue);
                return true;
            }
            if (source_level == LEVEL_LIMIT)
                return false;
        }
    }
    return false;
}

bool graph_eibfs_ultra::source_pass()
{
    if (source_frontier.empty())
        return false;
    SigGraphSolving();
    // The frontier becomes the list to scan, and the emptied active_list takes its place, so the
    // nodes reached now gather as the next frontier.
    active_list.swap(source_frontier);
    ++source_level;
    // Only nodes still at the level they were queued with are scanned, because adoption may have
    // relabelled a frontier node or moved it to the sink tree since.
    const uint16_t scan_label = uint16_t(source_level - 1);
    for (size_t i = 0; i < active_list.size(); ++i)
    {
        // keep_alive is offered a chance every 4096 scanned nodes.
        if ((i & 4095) == 4095)
            keep_alive();
        const node_id v = active_list[i];
        node* nv = nodes + v;
        if ((nv->flags & FLAG_SINK) || nv->label != scan_label)
            continue;
        uint32_t a = nv->first_arc;
        // The arcs of v run up to the next node's first_arc, so the node array needs a record past
        // the last node.
        const uint32_t end = nodes[v + 1].first_arc;
        while (a < end)
        {
            const uint8_t sp = sister_pos[a];
            // An arc without ARC_FORWARD that carries no flow is passed over before its head is
            // read.
            if (!(sp & ARC_FORWARD) && arcs[a].flow == 0)
            {
                ++a;
                continue;
            }
            const node_id w = arcs[a].head;
            node& nw = nodes[w];
            // A free head joins the source tree one level down. Its parent arc is the sister of a,
            // the arc from w back to v, found at w's first_arc plus the low 7 bits of
            // sister_pos[a].
            if (nw.label == 0)
            {
                nw.flags &= uint8_t(~FLAG_SINK);
                nw.parent_arc = nw.first_arc + (sp & 0x7f);
                nw.label = uint16_t(scan_label + 1);
                source_frontier.push_back(w);
                log_node(w);
                ++a;
                continue;
            }
            if (!(nw.flags & FLAG_SINK))
            {
                ++a;
                continue;
            }
            // A head in the sink tree makes a a bridge. augment may orphan, relabel or move v, and
            // then the rest of v's arcs no longer belong to this scan.
            augment(a, v, w);
            if (nv->label != scan_label || (nv->flags & FLAG_SINK))
                break;
        }
    }
    active_list.clear();
    return true;
}

bool graph_eibfs_ultra::sink_pass()
{
    if (sink_frontier.empty())
        return false;
    SigGraphSolving();
    active_list.swap(sink_frontier);
    ++sink_level;
    const uint16_t scan_label = uint16_t(sink_level - 1);
    for (size_t i = 0; i < active_list.size(); ++i)
    {
        if ((i & 4095) == 4095)
            keep_alive();
        const node_id v = active_list[i];
        node* nv = nodes + v;
        if (!(nv->flags & FLAG_SINK) || nv->label != scan_label)
            continue;
        uint32_t a = nv->first_arc;
        const uint32_t end = nodes[v + 1].first_arc;
        while (a < end)
        {
            // The sister's residual is in a's record: no look at the head
            // when it is 0.
            const uint8_t sp = sister_pos[a];
            // The test is the reverse of the source pass: here a forward arc with no flow is
            // skipped.
            if ((sp & ARC_FORWARD) && arcs[a].flow == 0)
            {
                ++a;
                continue;
            }
            const node_id w = arcs[a].head;
            node& nw = nodes[w];
            // A head in the sink tree is passed over whatever the arc holds.
            if (nw.label != 0 && (nw.flags & FLAG_SINK))
            {
                ++a;
                continue;
            }
            // s is the arc from w into v, the direction in which sink-tree nodes pass flow. It
            // becomes w's parent, or, when w is in the source tree, the bridge handed to augment
            // with w as its source end.
            const uint32_t s = nw.first_arc + (sp & 0x7f);
            if (nw.label == 0)
            {
                nw.flags |= FLAG_SINK;
                nw.parent_arc = s;
                nw.label = uint16_t(scan_label + 1);
                sink_frontier.push_back(w);
                log_node(w);
                ++a;
                continue;
            }
            augment(s, w, v);
            if (nv->label != scan_label || !(nv->flags & FLAG_SINK))
                break;
        }
    }
    active_list.clear();
    return true;
}

// Augments along bridge b from source-tree node v to sink-tree node w.
void graph_eibfs_ultra::augment(uint32_t b, node_id v, node_id w)
{
    const uint32_t none = total_edge_cnt;
    // Both walks stop at the first node with nonzero excess or without a parent. beta_s is the
    // least parent-to-child capacity on the source path, read as the sister of each parent arc.
    // beta_t is the least child-to-parent capacity on the sink path. Both start at the bridge's
    // residual.
    const float cap = residual(b);

    float beta_s = cap;
    node_id rs = v;
    while (nodes[rs].excess == 0)
    {
        const uint32_t p = nodes[rs].parent_arc;
        if (p == none)
            break;
        const float r = sister_residual(p);
        if (r < beta_s)
            beta_s = r;
        rs = arcs[p].head;
    }
    float beta_t = cap;
    node_id rt = w;
    while (nodes[rt].excess == 0)
    {
        const uint32_t p = nodes[rt].parent_arc;
        if (p == none)
            break;
        const float r = residual(p);
        if (r < beta_t)
            beta_t = r;
        rt = arcs[p].head;
    }

    float delta;
    // Full mode pushes straight from root to root. For example, source root excess 5, beta_s 3,
    // sink root excess -4 and beta_t 7 give delta = min(5, 3, 4, 7) = 3. It is also taken whenever
    // either root's label is not 1.
    const bool full = full_augment || nodes[rs].label != 1 || nodes[rt].label != 1;
    if (full)
    {
        delta = std::min(std::min(nodes[rs].excess, beta_s), std::min(-nodes[rt].excess, beta_t));
    }
    else
    {
        // An infinite bridge cannot be pushed whole: it carries at most the
        // excess of the source root.
        float A = cap;
        // Otherwise delta is what the bridge can take. For example, v being its own root with
        // excess 2 across an infinite bridge gives A = 2. The sink side's smaller B is used only
        // when w is its own root.
        if (rs == v)
            A = std::min(nodes[v].excess, cap);
        else if (std::isinf(cap))
            A = nodes[rs].excess;
        const float B = std::min(-nodes[rt].excess, beta_t);
        delta = (B < A && w == rt) ? B : A;
    }

    const uint32_t sb = sister(b);
    // flow loses delta here, and each side adds back what it delivers to a root, so a fully
    // delivered push nets +delta, as the two additions in full mode show.
    flow -= delta;
    push_arc(b, sb, delta);

    if (full)
    {
        flow += delta;
        // Along the source path flow goes from parent to child, on the sister of each parent arc.
        // A child whose link saturates becomes an orphan, and so does the root once its excess is
        // spent.
        for (node_id u = v; u != rs;)
        {
            const uint32_t p = nodes[u].parent_arc;
            const uint32_t s = sister(p);
            push_arc(s, p, delta);
            if (sister_residual(p) == 0)
                make_orphan(u);
            u = arcs[p].head;
        }
        nodes[rs].excess -= delta;
        if (nodes[rs].excess == 0)
            make_orphan(rs);
        // Source orphans are adopted before the sink side is touched, since both trees share the
        // one orphan queue.
        adopt_source_orphans();
        flow += delta;
        for (node_id u = w; u != rt;)
        {
            const uint32_t p = nodes[u].parent_arc;
            const uint32_t s = sister(p);
            push_arc(p, s, delta);
            if (residual(p) == 0)
                make_orphan(u);
            u = arcs[p].head;
        }
        nodes[rt].excess += delta;
        if (nodes[rt].excess == 0)
            make_orphan(rt);
        adopt_sink_orphans();
    }
    else
    {
        // Non-full mode: push_source_excess pulls delta from v up towards its root and leaves
        // deficits where arcs run short. The queued excesses are then settled highest level first,
        // with an adoption after each.
        push_source_excess(v, delta);
        adopt_source_orphans();
        while (!excess_queue.empty)
        {
            push_source_excess(queue_pop_high(excess_queue), 0.0f);
            adopt_source_orphans();
        }
        push_sink_excess(w, delta);
        adopt_sink_orphans();
        while (!excess_queue.empty)
        {
            push_sink_excess(queue_pop_high(excess_queue), 0.0f);
            adopt_sink_orphans();
        }
    }
}

void graph_eibfs_ultra::push_source_excess(node_id v, float d)
{
    // Without new flow, a node is worked on only when it was queued with FLAG_EXCESS.
    if (d == 0 && !(nodes[v].flags & FLAG_EXCESS))
        return;
    const uint32_t none = total_edge_cnt;
    nodes[v].flags &= uint8_t(~FLAG_EXCESS);
    node_id u = v;
    while (nodes[u].excess <= 0)
    {
        node& n = nodes[u];
        n.flags &= uint8_t(~FLAG_EXCESS);
        const uint32_t p = n.parent_arc;
        if (p == none)
        {
            // No parent to pull from: the deficit stays on the node.
            n.excess -= d;
            make_orphan(u);
            return;
        }
        const uint32_t s = sister(p);
        // need is d plus this node's deficit. For example, with excess 0, d 5 and a parent link of
        // 3, pull is 3 and the excess becomes -2. The link saturates, so the node is orphaned, and
        // the parent is asked for 3.
        const float need = d - n.excess;
        const float r = sister_residual(p);
        const float pull = std::min(r, need);
        n.excess = r < need ? r - need : 0.0f;
        push_arc(s, p, pull);
        if (sister_residual(p) == 0)
            make_orphan(u);
        u = arcs[p].head;
        d = pull;
    }
    node& top = nodes[u];
    // At a node with positive excess, flow grows by as much of d as that excess covers. Any rest
    // stays as a deficit, and the node is orphaned.
    flow += std::min(d, top.excess);
    top.excess -= d;
    if (top.excess <= 0)
        make_orphan(u);
}

void graph_eibfs_ultra::push_sink_excess(node_id v, float d)
{
    if (d == 0 && !(nodes[v].flags & FLAG_EXCESS))
        return;
    const uint32_t none = total_edge_cnt;
    nodes[v].flags &= uint8_t(~FLAG_EXCESS);
    node_id u = v;
    while (nodes[u].excess >= 0)
    {
        node& n = nodes[u];
        n.flags &= uint8_t(~FLAG_EXCESS);
        const uint32_t p = n.parent_arc;
        if (p == none)
        {
            n.excess += d;
            make_orphan(u);
            return;
        }
        // Mirror of push_source_excess: give is d plus the node's surplus, and whatever the
        // child-to-parent link cannot carry stays as positive excess.
        const float give = d + n.excess;
        const float r = residual(p);
        const float push = std::min(r, give);
        n.excess = r < give ? give - r : 0.0f;
        push_arc(p, sister(p), push);
        if (residual(p) == 0)
            make_orphan(u);
        u = arcs[p].head;
        d = push;
    }
    node& top = nodes[u];
    flow += std::min(d, -top.excess);
    top.excess += d;
    if (top.excess >= 0)
        make_orphan(u);
}

// Makes orphans of the listed children (arc positions from first), in order.
inline void graph_eibfs_ultra::orphan_children(uint32_t first, const uint8_t* children, unsigned count)
{
    for (unsigned i = 0; i < count; ++i)
    {
        // Each child's queued-excess mark is dropped before it is orphaned, because adoption
        // decides anew whether it is queued.
        const node_id w = arcs[first + children[i]].head;
        nodes[w].flags &= uint8_t(~FLAG_EXCESS);
        make_orphan(w);
    }
}

// Finds new parents for the queued orphans of one tree (Sink: the sink
// tree), lowest level first.
template <bool Sink>
void graph_eibfs_ultra::adopt_orphans()
{
    const uint32_t none = total_edge_cnt;
    const uint16_t level = Sink ? sink_level : source_level;
    std::vector<node_id>& frontier = Sink ? sink_frontier : source_frontier;
    while (!orphan_queue.empty)
    {
        // Orphans come out lowest level first, so a parent is settled before the children that may
        // look to it. Entries whose FLAG_ORPHAN is already cleared are skipped.
        const node_id v = queue_pop_low(orphan_queue);
        node& nv = nodes[v];
        if (!(nv.flags & FLAG_ORPHAN))
            continue;
        nv.flags &= uint8_t(~FLAG_ORPHAN);

        const uint32_t first = nv.first_arc;
        const uint32_t end = nodes[v + 1].first_arc;
        const uint16_t want = uint16_t(nv.label - 1);
        uint32_t best = none;
        // Only neighbours in the same tree below level can become the parent. A neighbour at label
        // - 1 keeps the orphan's label and ends the search at once.
        uint16_t best_label = level;
        // Children are noted on the way; the list is complete when the scan
        // does not stop early, which is when it is needed.
        uint8_t children[128];
        unsigned child_count = 0;
        for (uint32_t a = first; a < end; ++a)
            __builtin_prefetch(nodes + arcs[a].head);
        for (uint32_t a = first; a < end; ++a)
        {
            const node& nw = nodes[arcs[a].head];
            // back is the arc from the neighbour to v, and a neighbour whose parent arc is that
            // one is a child of v.
            const uint32_t back = nw.first_arc + (sister_pos[a] & 0x7f);
            if (nw.parent_arc == back)
                children[child_count++] = uint8_t(a - first);
            if (bool(nw.flags & FLAG_SINK) != Sink || nw.label == 0 || nw.label >= best_label)
                continue;
            // The arc that would carry flow towards the tree's root.
            if ((Sink ? residual(a) : sister_residual(a)) == 0)
                continue;
            best = a;
            best_label = nw.label;
            if (best_label == want)
                break;
        }

        if (best != none)
        {
            // With a higher parent, the label rises to best_label + 1, and every child is orphaned
            // too, because its label rested on the old one.
            if (best_label != want)
            {
                orphan_children(first, children, child_count);
                nv.label = uint16_t(best_label + 1);
            }
            nv.parent_arc = best;
            // A node that lands on the newest level joins the frontier, so the next pass scans its
            // arcs. In non-full mode, its nonzero excess is queued for pushing.
            if (nv.label == level)
                frontier.push_back(v);
            if (nv.excess != 0 && !full_augment && !(nv.flags & FLAG_EXCESS))
                push_excess_queue(v);
            continue;
        }

        // A node at the newest level has not been scanned, and no adoption picks a parent at that
        // level, so it has no children to orphan.
        if (nv.label != level)
            orphan_children(first, children, child_count);
        nv.parent_arc = none;
        nv.flags &= uint8_t(~FLAG_EXCESS);
        log_node(v);
        make_root_or_free(v);
    }
}

void graph_eibfs_ultra::adopt_source_orphans()
{
    adopt_orphans<false>();
}

void graph_eibfs_ultra::adopt_sink_orphans()
{
    adopt_orphans<true>();
}

// An orphan without a new parent: free in full mode or without excess, else
// a root at the newest level of the side its excess calls for.
void graph_eibfs_ultra::make_root_or_free(node_id v)
{
    node& nv = nodes[v];
    if (full_augment || nv.excess == 0)
    {
        nv.label = 0;
    }
    else if (nv.excess > 0)
    {
        nv.flags &= uint8_t(~FLAG_SINK);
        nv.label = source_level;
        source_frontier.push_back(v);
    }
    else
    {
        nv.flags |= FLAG_SINK;
        nv.label = sink_level;
        sink_frontier.push_back(v);
    }
}

// ---------------------------------------------------------------------------
// Incremental re-solve

void graph_eibfs_ultra::change_terminal_weight(node_id v, float old_weight, float new_weight)
{
    if (!nodes || out_of_memory)
        return;
    // Negative weights are source capacity and positive ones sink capacity, and ds and dt are the
    // changes of each.
    float ds = std::max(-new_weight, 0.0f) - std::max(-old_weight, 0.0f);
    float dt = std::max(new_weight, 0.0f) - std::max(old_weight, 0.0f);
    if (ds == 0 && dt == 0)
        return;
    // A lowered capacity first takes its lost flow off and adds the same amount to the other side,
    // so neither change stays negative. For example, weight -5 to -2 gives ds -3 and dt 0, which
    // becomes flow -3, ds 0 and dt 3.
    if (ds < 0)
    {
        flow += ds;
        dt -= ds;
        ds = 0;
    }
    if (dt < 0)
    {
        flow += dt;
        ds -= dt;
        dt = 0;
    }
    node& n = nodes[v];
    const float e = n.excess;
    // The node's standing excess joins the side of its sign. The common part of ds and dt passes
    // straight through as flow, and the rest becomes the new excess, so the example with excess 0
    // ends with flow +0 and excess -3.
    if (e > 0)
        ds += e;
    else
        dt -= e;
    flow += std::min(ds, dt);
    n.excess = ds - dt;
    // FLAG_CHANGED lists each node once in active_list, which each pass clears on finishing, until
    // resolve takes the list.
    if (!(n.flags & FLAG_CHANGED))
    {
        try
        {
            active_list.push_back(v);
            n.flags |= FLAG_CHANGED;
        }
        catch (const std::bad_alloc& e)
        {
            out_of_memory = true;
            memory_failure("change_terminal_weight", e.what());
        }
    }
}

void graph_eibfs_ultra::reinsert_free(node_id v)
{
    // A free node with zero excess stays free but is still logged.
    node& n = nodes[v];
    log_node(v);
    if (n.excess > 0)
    {
        n.flags &= uint8_t(~FLAG_SINK);
        n.label = source_level;
        source_frontier.push_back(v);
    }
    else if (n.excess < 0)
    {
        n.flags |= FLAG_SINK;
        n.label = sink_level;
        sink_frontier.push_back(v);
    }
}

// Re-inserts the changed nodes of one tree (Sink: the sink tree), then
// settles their orphans and excesses.
template <bool Sink>
void graph_eibfs_ultra::reinsert_tree()
{
    const uint32_t none = total_edge_cnt;
    for (size_t i = 0; i < active_list.size(); ++i)
    {
        const node_id v = active_list[i];
        node& n = nodes[v];
        // Each changed node is handled in the round of the tree its FLAG_SINK names. FLAG_CHANGED
        // is cleared there, so the node is handled only once.
        if (!(n.flags & FLAG_CHANGED) || bool(n.flags & FLAG_SINK) != Sink)
            continue;
        n.flags &= uint8_t(~FLAG_CHANGED);
        if (n.label == 0)
        {
            reinsert_free(v);
            continue;
        }
        // Excess of the tree's own sign makes the node a root. Otherwise the node is orphaned when
        // its parent link is missing or saturated, or else queued to push its excess towards the
        // root.
        if (Sink ? n.excess < 0 : n.excess > 0)
            n.parent_arc = none;
        else if (n.parent_arc == none || (Sink ? residual(n.parent_arc) : sister_residual(n.parent_arc)) == 0)
            make_orphan(v);
        else if (n.excess != 0 && !(n.flags & FLAG_EXCESS))
            push_excess_queue(v);
    }
    // Orphans are adopted first. The queued excesses are then pushed highest level first, with an
    // adoption after each push.
    adopt_orphans<Sink>();
    while (!excess_queue.empty)
    {
        const node_id v = queue_pop_high(excess_queue);
        if (Sink)
            push_sink_excess(v, 0.0f);
        else
            push_source_excess(v, 0.0f);
        adopt_orphans<Sink>();
    }
}

float graph_eibfs_ultra::resolve(std::vector<node_id>* log)
{
    if (!nodes || out_of_memory)
        return 0.0f;
    if (log)
        log->clear();
    // Before the first solve, changed nodes become level-1 roots of the side their excess sign
    // picks, or free nodes at zero. The solve then starts from them as it would from any terminal
    // weights.
    if (!initialised)
    {
        // Not solved yet: the changed weights simply enter the first solve.
        for (node_id v : active_list)
        {
            node& n = nodes[v];
            n.flags &= uint8_t(~(FLAG_CHANGED | FLAG_SINK));
            if (n.excess < 0)
                n.flags |= FLAG_SINK;
            n.label = n.excess != 0 ? 1 : 0;
        }
        active_list.clear();
        changed_log = log;
        solve(full_augment);
        changed_log = nullptr;
        return flow;
    }
    const bool kept = full_augment;
    // Reinsertion runs in non-full mode, so orphans with excess become roots instead of being
    // freed. The solve that follows uses the caller's mode again.
    full_augment = false;
    changed_log = log;
    try
    {
        reinsert_tree<false>();
        reinsert_tree<true>();
        queue_clear(excess_queue);
        active_list.clear();
    }
    catch (const std::bad_alloc& e)
    {
        out_of_memory = true;
        changed_log = nullptr;
        full_augment = kept;
        memory_failure("resolve", e.what());
        return 0.0f;
    }
    solve(kept);
    changed_log = nullptr;
    // FLAG_LOGGED is cleared on the logged nodes so that the next log can record them again.
    if (log)
        for (node_id v : *log)
            nodes[v].flags &= uint8_t(~FLAG_LOGGED);
    // An allocation failure inside solve also makes resolve report 0.
    return out_of_memory ? 0.0f : flow;
}

} // namespace QUORBIS
