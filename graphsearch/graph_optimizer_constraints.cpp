// The graph's constraints: the node range of every column (separations
// between surfaces, per column or for all) and the smoothness of surfaces.
#include "graphsearch/graph_optimizer.h"

#include "graphsearch/graph_optimizer_report.h"

#include <algorithm>
#include <climits>
#include <cstdio>
#include <exception>
#include <new>
#include <stdexcept>

namespace QUORBIS
{

using report::printLine;
using report::printMemoryFailure;

// Derives where each surface's node range starts in a column (offsets) and, before the caller
// subtracts those offsets, where it ends (counts, given as columnHeight). A negative lo[s] leaves
// surfaces s - 1 and s unlinked, and lo[0] is never read. Example: three surfaces, columnHeight
// 100, lo = {-, 5, 3}: offsets become {0, 5, 8} and counts {92, 97, 100}, so after the caller's
// subtraction each surface keeps 92 nodes per column.
void graph_optimizer::computeRoom(const std::vector<int>& lo, std::vector<int>& offsets,
                                  std::vector<int>& counts) const
{
    // Each linked pair pushes the whole chain below it down and pulls the whole chain above it up,
    // so every surface of one chain loses the same total.
    for (int s = 1; s < surfaceNum; ++s)
    {
        if (lo[s] < 0)
            continue;
        // The chain of linked surfaces below s starts lo[s] deeper.
        for (int m = s; m < surfaceNum && lo[m] >= 0; ++m)
            offsets[m] += lo[s];
        // The chain of linked surfaces above s ends lo[s] higher.
        for (int m = s - 1; m >= 0 && lo[m + 1] >= 0; --m)
            counts[m] -= lo[s];
    }
}

void graph_optimizer::SetSeparations(int column, const std::vector<int>& lower, const std::vector<int>& upper)
{
    if (int(lower.size()) != surfaceNum || int(upper.size()) != surfaceNum)
    {
        printLine("graph_optimizer::SetConstraints(): Wrong size of input constraint vector(s).");
        return;
    }
    // The nodes are numbered already: a new column range would not fit them.
    if (solver)
    {
        printLine("graph_optimizer::SetSeparations(): Cannot add constraints to existing graph!");
        return;
    }
    for (int s = 1; s < surfaceNum; ++s)
    {
        // Negative bounds mean no bound, so only two non-negative bounds are compared; on a bad
        // pair nothing of this column is stored.
        if (lower[s] >= 0 && upper[s] >= 0 && upper[s] < lower[s])
        {
            std::fprintf(stderr,
                         "graph_optimizer::SetSeparations(%d): Separation upper bound is smaller than lower bound.\n",
                         column);
            std::fflush(stderr);
            return;
        }
    }
    try
    {
        std::vector<int> offsets(surfaceNum, 0);
        // The column's own ranges start as the full column height with no offset, the same start
        // SetConstraints uses for the global ranges.
        std::vector<int> counts(surfaceNum, columnHeight);
        computeRoom(lower, offsets, counts);
        for (int s = 0; s < surfaceNum; ++s)
        {
            counts[s] -= offsets[s];
            // A thin band is only reported here; a band with no node left is refused later, by
            // SetConstraints.
            if (counts[s] <= 4)
            {
                std::fprintf(stderr,
                             "graph_optimizer::SetSeparations(): After 'removing' deficient nodes on surface %d "
                             "column %d, there are only %d nodes left in the column.\n",
                             s, column, counts[s]);
                std::fflush(stderr);
            }
        }
        // From now on SetConstraints numbers the nodes per column, through columnBaseNode, instead
        // of per surface.
        hasLocalSeparations = true;
        auto found = localSeparationIndex.find(column);
        if (found != localSeparationIndex.end())
        {
            std::fprintf(stderr,
                         "graph_optimizer::SetSeparations(): Local separation constraints on column %d will be "
                         "overwritten.\n",
                         column);
            std::fflush(stderr);
            // Index entries count from 1, so the list slot is one less; replacing in place keeps
            // every other column's entry valid.
            const int e = found->second - 1;
            localMinSeparation[e] = lower;
            localMaxSeparation[e] = upper;
            localNodeOffset[e] = std::move(offsets);
            localColumnNodeNum[e] = std::move(counts);
        }
        else
        {
            // With room reserved in all four lists, the push_backs below need not reallocate after
            // the index entry already points at the new slot.
            localMinSeparation.reserve(localMinSeparation.size() + 1);
            localMaxSeparation.reserve(localMaxSeparation.size() + 1);
            localNodeOffset.reserve(localNodeOffset.size() + 1);
            localColumnNodeNum.reserve(localColumnNodeNum.size() + 1);
            // Example: with two columns already stored, the third gets entry 3 and lands in slot
            // 2.
            localSeparationIndex[column] = int(localMinSeparation.size()) + 1;
            localMinSeparation.push_back(lower);
            localMaxSeparation.push_back(upper);
            localNodeOffset.push_back(std::move(offsets));
            localColumnNodeNum.push_back(std::move(counts));
        }
    }
    catch (const std::exception& e)
    {
        printMemoryFailure("SetSeparations", e);
        // SetConstraints returns at once on this flag and leaves solver null.
        memoryFailed = true;
    }
}

void graph_optimizer::SetConstraints(const std::vector<int>& p, const std::vector<int>& q,
                                     const std::vector<int>& lo, const std::vector<int>& up)
{
    if (solver)
    {
        printLine("graph_optimizer::SetConstraints(): Cannot add constraints to existing graph!");
        return;
    }
    if (int(p.size()) != surfaceNum || int(q.size()) != surfaceNum || int(lo.size()) != surfaceNum ||
        int(up.size()) != surfaceNum)
    {
        printLine("graph_optimizer::SetConstraints(): Wrong size of input constraint vector(s).");
        return;
    }
    // After an earlier memory failure the call returns without a message, and the graph stays
    // refused.
    if (memoryFailed)
        return;
    try
    {
        smoothPrimary = p;
        // Without a topology every pair is held to the primary values, and q is not used.
        smoothSecondary = hasTopology ? q : p;
        localSmoothness.clear();
        for (int s = 1; s < surfaceNum; ++s)
        {
            if (lo[s] >= 0 && up[s] >= 0 && up[s] < lo[s])
            {
                printLine("graph_optimizer::SetConstraints(): Separation upper bound is smaller than lower bound.");
                return;
            }
        }
        minSeparation = lo;
        maxSeparation = up;
        nodeOffset.assign(surfaceNum, 0);
        columnNodeNum.assign(surfaceNum, columnHeight);
        computeRoom(lo, nodeOffset, columnNodeNum);

        bool refused = false;
        for (int s = 0; s < surfaceNum; ++s)
        {
            columnNodeNum[s] -= nodeOffset[s];
            const int n = columnNodeNum[s];
            // Thin columns and a smoothness not below the node count only give warnings; only a
            // surface with no node at all refuses the graph.
            if (n < 3 || n <= smoothPrimary[s] || n <= smoothSecondary[s])
            {
                std::fprintf(stderr,
                             "graph_optimizer::SetConstraints(): After 'removing' deficient nodes on surface %d, "
                             "there are only %d nodes left in each column.\n",
                             s, n);
                if (n <= smoothPrimary[s])
                    std::fprintf(stderr, "But the primary smoothness constraint is %d\n", smoothPrimary[s]);
                if (n <= smoothSecondary[s])
                    std::fprintf(stderr, "But the secondary smoothness constraint is %d\n", smoothSecondary[s]);
                std::fflush(stderr);
            }
            if (n < 1)
            {
                std::fprintf(stderr,
                             "graph_optimizer::SetConstraints(): Surface %d has no node left in its columns, the "
                             "graph is refused.\n",
                             s);
                std::fflush(stderr);
                refused = true;
            }
        }
        // A band thinner than its own separations leaves a surface without a
        // place in that column.
        for (const auto& entry : localSeparationIndex)
        {
            const std::vector<int>& counts = localColumnNodeNum[entry.second - 1];
            for (int s = 0; s < surfaceNum; ++s)
            {
                if (counts[s] < 1)
                {
                    std::fprintf(stderr,
                                 "graph_optimizer::SetConstraints(): Surface %d has no node left in column %d, the "
                                 "graph is refused.\n",
                                 s, entry.first);
                    std::fflush(stderr);
                    refused = true;
                }
            }
        }
        // Every surface and column is checked before refusing, so each empty one is reported.
        if (refused)
            return;

        // Node numbering; ids must stay within int and the solver's 32 bits.
        long long total = 0;
        // With local separations the columns of one surface can differ in length, so each
        // (surface, column) gets its own first node id; otherwise all columnNum * columnNodeNum[s]
        // nodes of surface s start at surfaceBaseNode[s]. Example: two surfaces, 1000 columns, 92
        // nodes each: bases 0 and 92000, total 184000.
        if (hasLocalSeparations)
        {
            columnBaseNode.assign(size_t(surfaceNum) * size_t(columnNum), 0);
            // The outer loop stops once total passes INT_MAX, and the clamp keeps the stored ids
            // within int until the refusal below.
            for (int s = 0; s < surfaceNum && total <= INT_MAX; ++s)
            {
                for (int c = 0; c < columnNum; ++c)
                {
                    columnBaseNode[size_t(s) * columnNum + c] = int(std::min<long long>(total, INT_MAX));
                    total += columnRecord(s, c).count;
                }
            }
        }
        else
        {
            for (int s = 0; s < surfaceNum && total <= INT_MAX; ++s)
            {
                surfaceBaseNode[s] = int(total);
                total += (long long)columnNum * columnNodeNum[s];
            }
        }
        if (total > INT_MAX)
        {
            printLine("graph_optimizer::SetConstraints(): Too many nodes, the graph is refused.");
            columnBaseNode.clear();
            return;
        }

        // The solver must report its nodes allocated and add_node must return 0; otherwise solver
        // is left null, which SetSmoothness treats as no graph.
        solver.reset(new graph_eibfs_ultra(unsigned(total)));
        if (!solver->nodes_allocated() || solver->add_node(unsigned(total)) != 0)
        {
            solver.reset();
            return;
        }
        // The relays capture this, and they live in the solver, which this object owns.
        solver->SigGraphSolving.connect([this]() { SigGraphSolving(); });
        solver->SigKeepAlive.connect([this]() { SigKeepAlive(); });
    }
    catch (const std::exception& e)
    {
        printMemoryFailure("SetConstraints", e);
        // A half-built solver is dropped, so the graph counts as refused.
        solver.reset();
    }
}

void graph_optimizer::SetSmoothness(int surface, int a, int b, int d)
{
    if (!solver)
    {
        printLine("graph_optimizer::SetSmoothness(): No node in graph, call SetConstraints() first!");
        return;
    }
    if (d < 0)
    {
        printLine("graph_optimizer::SetSmoothness(): Negative smoothness constraint has no effects.");
        return;
    }
    // Pairs are keyed with the smaller column first, so (a, b) and (b, a) name the same entry.
    const int lo = std::min(a, b);
    const int hi = std::max(a, b);
    try
    {
        // emplace leaves the axis of a known pair as it is and adds an unknown pair as secondary,
        // so a new pair is compared against smoothSecondary.
        auto pair = topology.emplace(std::make_pair(lo, hi), false).first;
        const int global = pair->second ? smoothPrimary[surface] : smoothSecondary[surface];
        // A value equal to the global one needs no entry; the emplace below never replaces an
        // entry already stored.
        if (d == global)
            return;
        localSmoothness.emplace(std::make_tuple(surface, lo, hi), d);
    }
    catch (const std::exception& e)
    {
        // The graph would lack a constraint: BuildGraph gives it up.
        printMemoryFailure("SetSmoothness", e);
        memoryFailed = true;
    }
}

} // namespace QUORBIS
