#include "layerseg/LFoveaReflex.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace
{

// The residue of fibres at the pit's centre is at most a few um thick: the
// band under the ILM's edge then measures at most two rows of 3.9 um. A
// bright band there of kReflexThickness mm or more is the reflex (11 to
// 23 um on real averaged B-scans, whose pits are bare of fibres out to 0.2
// to 0.3 mm). Rows finer than kReflexRow mm resolve those thin layers as
// bands of their own, so there a band is taken for layers, not for the
// reflex. The band is measured over the columns within kReflexReach mm of
// the centre: the ILM's cheapest row within kReflexReach of the band's top,
// then the first local minimum of RNFL-GCL's cost below it that marks an
// edge (under half the weight); their median distance.
constexpr double kReflexThickness = 0.01, kReflexReach = 0.03, kReflexRow = 0.003;
// With a reflex, within kBareRadius mm of the centre RNFL-GCL takes the
// ILM's cost, blending back to its own by kBareFade mm farther out (real
// pits are graded bare of fibres out to 0.2 to 0.37 mm, with the layer
// 3 to 5 rows thick again by 0.4 to 0.47 mm).
constexpr double kBareRadius = 0.2, kBareFade = 0.3;

} // namespace

double LFoveaReflex::Distance(int x, int z) const
{
    const double dx = double(x - xf) * voxel.x, dz = size.z > 1 ? double(z - zf) * voxel.z : 0.0;
    return std::sqrt(dx * dx + dz * dz);
}

bool LFoveaReflex::IsReflex(const float* own, const float* ilm, float weight,
                            const std::function<int(int, int)>& top) const
{
    return voxel.y >= kReflexRow && BandThickness(own, ilm, weight, top) >= kReflexThickness;
}

double LFoveaReflex::BandThickness(const float* own, const float* ilm, float weight,
                                   const std::function<int(int, int)>& top) const
{
    const int X = size.x, Y = size.y, Z = size.z;
    if (own == nullptr || ilm == nullptr || !(voxel.y > 0.0f) || X < 1 || Y < 3 || Z < 1)
        return 0.0;
    const int reach = std::max(1, int(kReflexReach / voxel.y + 0.5));
    std::vector<double> bands;
    for (int z = 0; z < Z; ++z)
        for (int x = 0; x < X; ++x)
        {
            if (Distance(x, z) > kReflexReach)
                continue;
            auto at = [&](const float* c, int y) { return c[(size_t(z) * Y + size_t(y)) * X + size_t(x)]; };
            int best = -1;
            for (int y = std::max(0, top(x, z) - reach); y <= std::min(Y - 1, top(x, z) + reach); ++y)
                if (best < 0 || at(ilm, y) < at(ilm, best))
                    best = y;
            if (best < 0)
                continue;
            for (int y = best + 1; y < std::min(Y - 1, best + reach); ++y)
                if (at(own, y) < 0.5f * weight && at(own, y) <= at(own, y - 1) && at(own, y) <= at(own, y + 1))
                {
                    bands.push_back((y - best) * double(voxel.y));
                    break;
                }
        }
    if (bands.empty())
        return 0.0;
    std::nth_element(bands.begin(), bands.begin() + bands.size() / 2, bands.end());
    return bands[bands.size() / 2];
}

void LFoveaReflex::TakeIlmCost(float* own, const float* ilm, int below) const
{
    const int X = size.x, Y = size.y, Z = size.z;
    if (own == nullptr || ilm == nullptr || below < 0 || below >= Y)
        return;
    for (int z = 0; z < Z; ++z)
        for (int x = 0; x < X; ++x)
        {
            const double a = std::clamp((kBareRadius + kBareFade - Distance(x, z)) / kBareFade, 0.0, 1.0);
            if (a <= 0.0)
                continue;
            const size_t first = size_t(z) * Y * X + size_t(x);
            for (int y = Y - 1; y >= below; --y)
            {
                const size_t i = first + size_t(y) * X;
                own[i] = float((1.0 - a) * own[i] + a * ilm[i - size_t(below) * X]);
            }
        }
}
