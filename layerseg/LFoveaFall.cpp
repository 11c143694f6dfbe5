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

void LFoveaFall::Lower(const unsigned short* samples, const std::function<int(int, int)>& ilm,
                       const std::function<int&(int, int)>& oplHfl) const
{
    if (samples == nullptr || xf < 0 || zf < 0 || !(voxel.y > 0.0f))
        return;
    const int least = std::max(1, int(std::lround(kLeastLowering / voxel.y)));
    const int most = int(std::lround(kMostLowering / voxel.y));
    for (int z = 0; z < size.z; ++z)
        for (int x = 0; x < size.x; ++x)
        {
            if (Distance(x, z) >= kRadius)
                continue;
            int& depth = oplHfl(x, z);
            const int row = HalfWay(samples, x, z, ilm(x, z));
            if (depth >= 0 && row - depth >= least && row - depth <= most)
                depth = row;
        }
}
