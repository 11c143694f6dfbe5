#include "layerseg/LFoveaFall.h"

#include <algorithm>
#include <cmath>
#include <new>
#include <vector>

namespace
{

constexpr double kHalfWidth = 0.047;    // mm, columns averaged each side
constexpr double kAbove = 0.012;        // mm above the ILM where the profile starts
constexpr double kReflex = 0.039;       // mm from there, within which the reflex peaks
constexpr double kSmoothing = 0.004;    // mm, rows averaged each side against the speckle
constexpr double kNuclearTop = 0.06;    // mm below the ILM, where the level is sampled
constexpr double kNuclearBottom = 0.12; // mm below the ILM
constexpr double kShare = 0.5;          // of the fall from the peak to the level

int Rows(double mm, float vy) { return int(std::lround(mm / double(vy))); }

} // namespace

double LFoveaFall::Distance(int x, int z) const
{
    const double dx = (x - xf) * double(voxel.x), dz = size.z > 1 ? (z - zf) * double(voxel.z) : 0.0;
    return std::sqrt(dx * dx + dz * dz);
}

int LFoveaFall::HalfWay(const unsigned short* samples, int x, int z, int ilm) const
{
    const int X = size.x, Y = size.y;
    if (samples == nullptr || !(voxel.x > 0.0f) || !(voxel.y > 0.0f) || x < 0 || x >= X || z < 0 || z >= size.z)
        return -1;
    const int above = Rows(kAbove, voxel.y), reflex = std::max(1, Rows(kReflex, voxel.y));
    const int first = ilm - above, last = ilm + Rows(kNuclearBottom, voxel.y);
    const size_t top = size_t(above + Rows(kNuclearTop, voxel.y));
    const int half = Rows(kHalfWidth, voxel.x), smoothing = Rows(kSmoothing, voxel.y);
    if (first < 0 || last >= Y || size_t(last - first) <= top || top <= size_t(reflex))
        return -1;
    try
    {
        std::vector<double> profile;
        for (int y = first; y < last; ++y)
        {
            double sum = 0.0;
            int n = 0;
            for (int c = std::max(0, x - half); c <= std::min(X - 1, x + half); ++c, ++n)
                sum += samples[(size_t(z) * Y + size_t(y)) * X + size_t(c)];
            profile.push_back(sum / n);
        }
        std::vector<double> smooth(profile.size());
        for (size_t i = 0; i < profile.size(); ++i)
        {
            const size_t a = i >= size_t(smoothing) ? i - size_t(smoothing) : 0;
            const size_t b = std::min(profile.size() - 1, i + size_t(smoothing));
            double sum = 0.0;
            for (size_t k = a; k <= b; ++k)
                sum += profile[k];
            smooth[i] = sum / double(b - a + 1);
        }
        const size_t peak = size_t(std::max_element(smooth.begin(), smooth.begin() + reflex) - smooth.begin());
        // The level: the lower quartile of the outer nuclear layer's rows.
        std::vector<double> nuclear(smooth.begin() + long(top), smooth.end());
        std::nth_element(nuclear.begin(), nuclear.begin() + long(nuclear.size() / 4), nuclear.end());
        const double level = nuclear[nuclear.size() / 4];
        const double threshold = level + kShare * (smooth[peak] - level);
        for (size_t i = peak; i < smooth.size(); ++i)
            if (smooth[i] <= threshold)
                return first + int(i);
    }
    catch (const std::bad_alloc&)
    {
    }
    return -1;
}

void LFoveaFall::Neutral(float* costs, const unsigned short* samples, const std::function<int(int, int)>& ilm,
                         float w) const
{
    if (costs == nullptr || samples == nullptr || xf < 0 || zf < 0 || !(voxel.y > 0.0f))
        return;
    const int least = std::max(1, int(std::lround(kLeastLowering / voxel.y)));
    const int most = int(std::lround(kMostLowering / voxel.y));
    const size_t X = size_t(size.x), Y = size_t(size.y);
    // Per column near the centre: the half-way row, or -1 where the rule does
    // not hold. Without the memory for it the costs stay as they are.
    std::vector<int> rows;
    try
    {
        rows.assign(X * size_t(size.z), -1);
    }
    catch (const std::bad_alloc&)
    {
        return;
    }
    for (int z = 0; z < size.z; ++z)
        for (int x = 0; x < size.x; ++x)
        {
            if (Distance(x, z) >= kRadius)
                continue;
            const int row = HalfWay(samples, x, z, ilm(x, z));
            const float* column = costs + size_t(z) * Y * X + size_t(x);
            size_t edge = 0;
            for (size_t y = 1; y < Y; ++y)
                if (column[y * X] < column[edge * X])
                    edge = y;
            if (row >= 0 && row - int(edge) >= least && row - int(edge) <= most)
                rows[size_t(z) * X + size_t(x)] = row;
        }
    // Only where both neighbours agree: a lone column's pull tipped the
    // whole pit's OPL-HFL onto the Henle fibres' lower edge.
    for (int z = 0; z < size.z; ++z)
        for (int x = 1; x + 1 < size.x; ++x)
        {
            const size_t c = size_t(z) * X + size_t(x);
            const int row = rows[c];
            if (row < 0 || rows[c - 1] < 0 || rows[c + 1] < 0)
                continue;
            float* column = costs + size_t(z) * Y * X + size_t(x);
            float strongest = column[0];
            for (size_t y = 0; y < size_t(row); ++y)
            {
                strongest = std::min(strongest, column[y * X]);
                column[y * X] = std::max(column[y * X], 0.5f * w);
            }
            column[size_t(row) * X] = std::min(column[size_t(row) * X], strongest);
        }
}
