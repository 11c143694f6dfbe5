/*
 * Builds and solves a graph_optimizer from a Problem, and beside it a plain Model of the same
 * columns, depth ranges, separations and neighbour pairs. A test can then check a result against
 * the Model (satisfies), price it (totalCost) and search for the exact minimum
 * (bruteForceMinimum). randomProblem draws small problems for such comparisons. Results hold
 * absolute depths per surface and column, and the node count a column takes is that depth minus
 * its range offset. Model arrays are indexed surface first, s * columns + c, so modelOf must run
 * before any of the checks.
 */
#include "OptimizerProblem.h"

#include <algorithm>
#include <limits>

namespace optimizertest
{

namespace
{

int effectiveColDir(const Problem& p)
{
    // Any column axis outside 0..2 becomes 2, as the constructor does after its warning.
    return p.colDir >= 0 && p.colDir <= 2 ? p.colDir : 2;
}

int axisSize(const Problem& p, int axis)
{
    return axis == 0 ? p.sizeX : axis == 1 ? p.sizeY : p.sizeZ;
}

int primaryAxis(int colDir)
{
    // Primary is the lower of the two other axes and secondary the higher: colDir 0 gives y and z,
    // 1 gives x and z, 2 gives x and y.
    return colDir == 0 ? 1 : 0;
}

int secondaryAxis(int colDir)
{
    return colDir == 2 ? 1 : 2;
}

// Depth range of every surface when the linked surfaces above and below
// need room for their least separations.
void ranges(const std::vector<int>& lower, int surfaces, int height, std::vector<Model::Range>& out)
{
    out.resize(size_t(surfaces));
    for (int s = 0; s < surfaces; ++s)
    {
        // Surface t is linked to t - 1 when lower[t] is not negative. above sums the links up the
        // chain ending at s, and below sums those running down from s + 1, so entry 0 is never
        // read. Worked: lower {-1, 2} at height 10 gives {0, 8} and {2, 8}.
        int above = 0;
        for (int t = s; t >= 1 && lower[t] >= 0; --t)
            above += lower[t];
        int below = 0;
        for (int t = s + 1; t < surfaces && lower[t] >= 0; ++t)
            below += lower[t];
        out[s] = {above, height - above - below};
    }
}

// Can column q follow column p's surface under smoothness delta, as the arcs
// from p to q enforce it: wherever p's surface lies at depth Y, q's reaches
// Y - delta, except that a target below q's last node is left out (then q
// need only reach its last node, and nothing at all when even p's top node
// minus delta lies below q).
bool followsSmoothly(const Model::Range& rp, int mp, const Model::Range& rq, int mq, int delta)
{
    // Worked: rp {0, 8}, rq {2, 8}, delta 1 and mp 5 put p at depth 4, so q must reach depth 3,
    // that is mq of at least 2.
    const int bottomQ = rq.offset + rq.count - 1;
    if (rp.offset - delta > bottomQ)
        return true;
    const int yp = rp.offset + mp - 1;
    const int yq = rq.offset + mq - 1;
    return yq >= std::min(yp - delta, bottomQ);
}

bool pairHolds(const Model& m, const Model::Pair& pair, int s, int mp, int mq)
{
    if ((mp >= 1) != (mq >= 1))
        return false; // the top nodes of neighbouring columns are tied
    if (mp == 0)
        return true;
    // Both directions are checked with the same delta, since each column of the pair bounds the
    // other.
    const Model::Range& rp = m.range[size_t(s) * m.columns + pair.p];
    const Model::Range& rq = m.range[size_t(s) * m.columns + pair.q];
    const int d = pair.delta[s];
    return followsSmoothly(rp, mp, rq, mq, d) && followsSmoothly(rq, mq, rp, mp, d);
}

bool separationHolds(const Model& m, int s, int c, int ma, int mb)
{
    const Model::Separation& sep = m.separation[size_t(s) * m.columns + c];
    if (sep.lower < 0)
        return true;
    if ((ma >= 1) != (mb >= 1))
        return false;
    if (ma == 0)
        return true;
    const Model::Range& ra = m.range[size_t(s - 1) * m.columns + c];
    const Model::Range& rb = m.range[size_t(s) * m.columns + c];
    // The gap is in depths, with surface s below s - 1; an upper bound below 0 means no upper
    // limit.
    const int gap = (rb.offset + mb - 1) - (ra.offset + ma - 1);
    if (gap < sep.lower)
        return false;
    return sep.upper < 0 || gap <= sep.upper;
}

} // namespace

int Problem::columns() const
{
    const int cd = effectiveColDir(*this);
    // Columns span the two axes other than the column axis.
    return axisSize(*this, primaryAxis(cd)) * axisSize(*this, secondaryAxis(cd));
}

int Problem::height() const
{
    return axisSize(*this, effectiveColDir(*this));
}

std::unique_ptr<QUORBIS::graph_optimizer> solveProblem(const Problem& p, Results* results, bool* built)
{
    // built is cleared first and set only after a successful build; results are filled only when
    // the solver ran.
    if (built)
        *built = false;
    auto opt = std::make_unique<QUORBIS::graph_optimizer>(p.surfaces, p.sizeX, p.sizeY, p.sizeZ, p.colDir,
                                                          p.cirDir);
    // Local separations go in before SetConstraints, which numbers the nodes and after which they
    // are refused.
    for (const auto& entry : p.localSeparations)
        opt->SetSeparations(entry.first, entry.second.first, entry.second.second);
    opt->SetConstraints(p.smoothPrimary, p.smoothSecondary, p.lower, p.upper);
    // A refused numbering leaves the solver null; the optimizer is still returned so its fields
    // can be inspected.
    if (!opt->solver)
        return opt;
    for (const auto& call : p.smoothnessCalls)
        opt->SetSmoothness(std::get<0>(call), std::get<1>(call), std::get<2>(call), std::get<3>(call));
    const int columns = p.columns();
    for (int s = 0; s < p.surfaces; ++s)
    {
        for (int c = 0; c < columns; ++c)
        {
            const size_t i = size_t(s) * columns + c;
            // Type 1 gives on-surface costs only, 2 region costs only, and 3 both through the
            // five-argument SetColumnCost.
            if (p.costType == 1)
                opt->SetColumnCost(s, c, p.cost[i].data());
            else if (p.costType == 2)
                opt->SetColumnInRegionCost(s, c, p.above[i].data(), p.below[i].data());
            else
                opt->SetColumnCost(s, c, p.cost[i].data(), p.above[i].data(), p.below[i].data());
        }
    }
    if (!opt->BuildGraph())
        return opt;
    if (built)
        *built = true;
    opt->solver->solve(true);
    if (results)
    {
        // One zeroed row per surface, a column wide, for GetResult to write into.
        results->assign(size_t(p.surfaces), std::vector<int>(size_t(columns), 0));
        for (int s = 0; s < p.surfaces; ++s)
            opt->GetResult(s, (*results)[s].data());
    }
    return opt;
}

Model modelOf(const Problem& p)
{
    Model m;
    m.surfaces = p.surfaces;
    m.columns = p.columns();
    const int H = p.height();
    const int cd = effectiveColDir(p);
    // A wrap along the column axis is dropped, matching the constructor's fallback.
    const int cirDir = p.cirDir == cd ? -1 : p.cirDir;

    std::vector<Model::Range> global;
    ranges(p.lower, p.surfaces, H, global);
    for (const Model::Range& r : global)
        m.feasibleNumbering = m.feasibleNumbering && r.count >= 1;

    m.range.resize(size_t(p.surfaces) * m.columns);
    m.separation.assign(size_t(p.surfaces) * m.columns, {-1, -1});
    for (int c = 0; c < m.columns; ++c)
    {
        const auto local = p.localSeparations.find(c);
        // A column with its own entry uses its lists for every surface in place of the global
        // ones.
        const std::vector<int>& lo = local != p.localSeparations.end() ? local->second.first : p.lower;
        const std::vector<int>& up = local != p.localSeparations.end() ? local->second.second : p.upper;
        std::vector<Model::Range> own;
        ranges(lo, p.surfaces, H, own);
        for (int s = 0; s < p.surfaces; ++s)
        {
            m.range[size_t(s) * m.columns + c] = own[s];
            m.feasibleNumbering = m.feasibleNumbering && own[s].count >= 1;
            // Surface 0 keeps {-1, -1}, since a separation links a surface only to the one above
            // it.
            if (s >= 1)
                m.separation[size_t(s) * m.columns + c] = {lo[s], up[s]};
        }
    }

    // Neighbours on the grid; a wrap-around pair is never a column with itself.
    const int U = axisSize(p, primaryAxis(cd));
    const int V = axisSize(p, secondaryAxis(cd));
    std::map<std::pair<int, int>, bool> topology;
    for (int v = 0; v < V; ++v)
    {
        for (int u = 0; u < U; ++u)
        {
            // Column ids follow the optimizer's, u + v * U. A wrap pair joins the first and last
            // column of a row or of a column; when that axis has two columns, the pair already
            // exists and assigning it again adds nothing.
            const int a = u + v * U;
            if (u + 1 < U)
                topology[{a, a + 1}] = true;
            else if (cirDir == primaryAxis(cd) && U > 1)
                topology[{v * U, a}] = true;
            if (v + 1 < V)
                topology[{a, a + U}] = false;
            else if (cirDir == secondaryAxis(cd) && V > 1)
                topology[{u, a}] = false;
        }
    }
    // Pair smoothness of its own: the first value that differs from the
    // global one of the pair's axis; unknown pairs join as secondary.
    std::map<std::tuple<int, int, int>, int> own;
    for (const auto& call : p.smoothnessCalls)
    {
        const int s = std::get<0>(call);
        const int d = std::get<3>(call);
        if (d < 0)
            continue;
        const std::pair<int, int> key(std::min(std::get<1>(call), std::get<2>(call)),
                                      std::max(std::get<1>(call), std::get<2>(call)));
        // emplace leaves a known pair's flag as it is and adds an unknown pair as secondary, even
        // when d equals the global value.
        const bool primary = topology.emplace(key, false).first->second;
        const int globalDelta = primary ? p.smoothPrimary[s] : p.smoothSecondary[s];
        // own.emplace keeps the first differing value; later calls for the same surface and pair
        // are ignored.
        if (d != globalDelta)
            own.emplace(std::make_tuple(s, key.first, key.second), d);
    }
    for (const auto& entry : topology)
    {
        // A smoothness call naming one column twice would add a pair of a column with itself,
        // which is left out here.
        if (entry.first.first == entry.first.second)
            continue;
        Model::Pair pair{entry.first.first, entry.first.second, std::vector<int>(size_t(p.surfaces))};
        for (int s = 0; s < p.surfaces; ++s)
        {
            const auto found = own.find(std::make_tuple(s, pair.p, pair.q));
            pair.delta[s] = found != own.end() ? found->second
                                               : (entry.second ? p.smoothPrimary[s] : p.smoothSecondary[s]);
        }
        m.pairs.push_back(pair);
    }
    return m;
}

bool satisfies(const Model& m, const Results& r)
{
    // Node count taken by surface s in column c, from the absolute depth in the result.
    auto count = [&](int s, int c) { return r[s][c] - m.range[size_t(s) * m.columns + c].offset; };
    for (int s = 0; s < m.surfaces; ++s)
    {
        for (int c = 0; c < m.columns; ++c)
        {
            const int k = count(s, c);
            if (k < 0 || k > m.range[size_t(s) * m.columns + c].count)
                return false;
        }
    }
    for (const Model::Pair& pair : m.pairs)
    {
        for (int s = 0; s < m.surfaces; ++s)
        {
            if (!pairHolds(m, pair, s, count(s, pair.p), count(s, pair.q)))
                return false;
        }
    }
    for (int s = 1; s < m.surfaces; ++s)
    {
        for (int c = 0; c < m.columns; ++c)
        {
            if (!separationHolds(m, s, c, count(s - 1, c), count(s, c)))
                return false;
        }
    }
    return true;
}

double columnCost(const Problem& p, const Model& m, int s, int c, int r)
{
    const Model::Range& range = m.range[size_t(s) * m.columns + c];
    const size_t i = size_t(s) * m.columns + c;
    const int o = range.offset;
    const int end = o + range.count;
    double total = 0.0;
    if (p.costType == 1 || p.costType == 3)
        total += r > o ? p.cost[i][r - 1] : p.cost[i][o] + 1.0;
    if (p.costType == 2)
    {
        // Each depth of the range above r pays its above weight, and each depth at or below r pays
        // its below weight.
        for (int d = o; d < end; ++d)
            total += d < r ? p.above[i][d] : p.below[i][d];
    }
    if (p.costType == 3)
    {
        // The top voxel's region weight is left out with on-surface costs.
        for (int d = o + 1; d < end; ++d)
            total += d < r ? p.above[i][d] : p.below[i][d];
    }
    return total;
}

double totalCost(const Problem& p, const Model& m, const Results& r)
{
    double total = 0.0;
    for (int s = 0; s < m.surfaces; ++s)
        for (int c = 0; c < m.columns; ++c)
            total += columnCost(p, m, s, c, r[s][c]);
    return total;
}

double bruteForceMinimum(const Problem& p, const Model& m, double incumbent)
{
    // Variables column by column, surfaces inside, so that every constraint
    // can be checked once both of its columns have values.
    const int S = m.surfaces;
    const int C = m.columns;
    const int n = S * C;
    std::vector<std::vector<double>> cost(static_cast<size_t>(n));
    // bound[v] sums the cheapest choice of every variable from v on, a lower bound on what the
    // rest can add; bound[n] stays 0.
    std::vector<double> bound(size_t(n) + 1, 0.0);
    for (int c = 0; c < C; ++c)
        for (int s = 0; s < S; ++s)
        {
            const Model::Range& range = m.range[size_t(s) * C + c];
            for (int k = 0; k <= range.count; ++k)
                cost[size_t(c) * S + s].push_back(columnCost(p, m, s, c, range.offset + k));
        }
    for (int v = n - 1; v >= 0; --v)
        bound[v] = bound[v + 1] + *std::min_element(cost[v].begin(), cost[v].end());
    std::vector<std::vector<int>> pairsEndingAt(static_cast<size_t>(C));
    // Topology keys put the lower column first, so each pair is filed under its higher column q.
    // Once q's surface s gets a value, p's value for that surface is already set.
    for (size_t i = 0; i < m.pairs.size(); ++i)
        pairsEndingAt[m.pairs[i].q].push_back(int(i));

    std::vector<int> k(size_t(n), 0); // node count taken per variable
    double best = incumbent;
    auto at = [&](int s, int c) { return k[size_t(c) * S + s]; };
    auto search = [&](auto&& self, int v, double sum) -> void {
        // Pruning with >= keeps the incumbent unless some assignment is strictly cheaper.
        if (sum + bound[v] >= best)
            return;
        if (v == n)
        {
            best = sum;
            return;
        }
        const int c = v / S;
        const int s = v % S;
        for (int value = 0; value < int(cost[v].size()); ++value)
        {
            k[v] = value;
            // The surface above in the same column was set just before, since surfaces run inside
            // columns.
            if (s >= 1 && !separationHolds(m, s, c, at(s - 1, c), value))
                continue;
            bool ok = true;
            for (int pi : pairsEndingAt[c])
            {
                const Model::Pair& pair = m.pairs[pi];
                if (!pairHolds(m, pair, s, at(s, pair.p), value))
                {
                    ok = false;
                    break;
                }
            }
            if (ok)
                self(self, v + 1, sum + cost[v][value]);
        }
    };
    search(search, 0, 0.0);
    return best;
}

Problem randomProblem(std::mt19937& rng, const RandomOptions& o)
{
    auto pick = [&rng](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
    Problem p;
    p.surfaces = pick(1, o.maxSurfaces);
    // One problem in ten uses the out-of-range colDir 5, which the optimizer replaces with 2.
    p.colDir = pick(0, 9) == 0 ? 5 : pick(0, 2);
    const int cd = effectiveColDir(p);
    int U = 1;
    int V = 1;
    do
    {
        U = pick(1, std::min(4, o.maxColumns));
        V = pick(1, std::min(3, o.maxColumns));
    } while (U * V < 2 || U * V > o.maxColumns);
    // Height runs from 3 to maxHeight and is capped so that surfaces × columns × height stays
    // within maxCells, unless that cap falls below 3.
    const int H = pick(3, std::max(3, std::min(o.maxHeight, o.maxCells / (p.surfaces * U * V))));
    int sizes[3] = {0, 0, 0};
    sizes[cd] = H;
    sizes[primaryAxis(cd)] = U;
    sizes[secondaryAxis(cd)] = V;
    p.sizeX = sizes[0];
    p.sizeY = sizes[1];
    p.sizeZ = sizes[2];
    const int wrap = pick(0, 9);
    // Six in ten have no wrap, two wrap the primary axis, one the secondary and one the column
    // axis, which the constructor turns into no wrap.
    p.cirDir = wrap < 6 ? -1 : wrap < 8 ? primaryAxis(cd) : wrap < 9 ? secondaryAxis(cd) : cd;

    auto separations = [&](std::vector<int>& lo, std::vector<int>& up) {
        lo.assign(size_t(p.surfaces), -1);
        up.assign(size_t(p.surfaces), -1);
        for (int s = 1; s < p.surfaces; ++s)
        {
            // A lower bound is none three times in ten, else 0 to 2; an upper bound is none four
            // times in ten, else the lower bound (or 0) plus 0 to 3, so the bounds never cross.
            lo[s] = pick(0, 9) < 3 ? -1 : pick(0, 2);
            const int u = pick(0, 9);
            up[s] = u < 4 ? -1 : std::max(lo[s], 0) + pick(0, 3);
        }
    };
    for (int s = 0; s < p.surfaces; ++s)
    {
        p.smoothPrimary.push_back(pick(0, 9) == 0 ? H : pick(0, 3));
        p.smoothSecondary.push_back(pick(0, 9) == 0 ? H : pick(0, 3));
    }
    separations(p.lower, p.upper);
    const int columns = U * V;
    if (o.localSeparations)
    {
        for (int c = 0; c < columns; ++c)
        {
            if (pick(0, 9) < 4)
                separations(p.localSeparations[c].first, p.localSeparations[c].second);
        }
    }
    const int calls = pick(0, 3);
    for (int i = 0; i < calls; ++i)
    {
        const int a = pick(0, columns - 1);
        int b = pick(0, columns - 1);
        // columns is at least 2, so the next column always differs from a.
        if (b == a)
            b = (a + 1) % columns;
        p.smoothnessCalls.emplace_back(pick(0, p.surfaces - 1), a, b, pick(0, 3));
    }
    p.costType = o.allCostTypes ? pick(1, 3) : 1;
    const size_t n = size_t(p.surfaces) * columns;
    p.cost.assign(n, std::vector<float>(size_t(H)));
    p.above.assign(n, std::vector<float>(size_t(H)));
    p.below.assign(n, std::vector<float>(size_t(H)));
    for (size_t i = 0; i < n; ++i)
        for (int y = 0; y < H; ++y)
        {
            p.cost[i][y] = float(pick(0, 12));
            p.above[i][y] = float(pick(0, 6));
            p.below[i][y] = float(pick(0, 6));
        }
    return p;
}

} // namespace optimizertest
