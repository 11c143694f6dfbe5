#include "layerseg/LRetinaRows.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdint>
#include <new>
#include <vector>

namespace
{

// Columns averaged together across x (mm), and where between the median and
// the brightest samples a run's row counts as tissue.
constexpr double kRunWidthMM = 0.05;
constexpr double kBrightShare = 0.35;
constexpr double kTopQuantile = 0.995;
// Runs that must show tissue, and the share of the column beyond which the
// window would save too little to be worth its risk.
constexpr double kLeastFoundShare = 0.5;
constexpr double kMostRowsShare = 0.8;

LRetinaRows Whole(int rows)
{
    LRetinaRows r;
    r.first = 0;
    r.count = std::max(rows, 0);
    return r;
}

// The sample value below which the share q of the samples lies.
unsigned Quantile(const std::vector<uint64_t>& histogram, uint64_t total, double q)
{
    const uint64_t rank = uint64_t(q * double(total));
    uint64_t seen = 0;
    for (size_t v = 0; v < histogram.size(); ++v)
    {
        seen += histogram[v];
        if (seen > rank)
            return unsigned(v);
    }
    return unsigned(histogram.size() - 1);
}

} // namespace

LRetinaRows LRetinaRows::Find(const unsigned short* samples, OCTLib::I3DPoint size,
                              OCTLib::I3DPointf voxelSize, float marginMM)
{
    const int X = size.x, Y = size.y, Z = size.z;
    if (samples == nullptr || X < 1 || Y < 1 || Z < 1)
        return LRetinaRows();
    const LRetinaRows whole = Whole(Y);
    if (!(voxelSize.x > 0.0f) || !(voxelSize.y > 0.0f) || !(marginMM >= 0.0f) || Y < 4)
        return whole;
    try
    {
        const uint64_t total = uint64_t(X) * uint64_t(Y) * uint64_t(Z);
        std::vector<uint64_t> histogram(65536, 0);
        for (uint64_t i = 0; i < total; ++i)
            ++histogram[samples[i]];
        const double median = Quantile(histogram, total, 0.5);
        const double top = Quantile(histogram, total, kTopQuantile);
        if (!(top - median >= 64.0))
            return whole; // no contrast to tell tissue from background
        const double threshold = median + kBrightShare * (top - median);

        const int width = std::clamp(int(std::lround(kRunWidthMM / voxelSize.x)), 1, X);
        const int runs = (X + width - 1) / width;
        int shallowest = INT_MAX, deepest = INT_MIN;
        uint64_t found = 0;
        std::vector<double> sums(size_t(runs) * size_t(Y));
        for (int z = 0; z < Z; ++z)
        {
            std::fill(sums.begin(), sums.end(), 0.0);
            for (int y = 0; y < Y; ++y)
            {
                const unsigned short* row = samples + (size_t(z) * Y + y) * X;
                for (int x = 0; x < X; ++x)
                    sums[size_t(x / width) * Y + y] += row[x];
            }
            for (int r = 0; r < runs; ++r)
            {
                const double n = double(std::min(width, X - r * width));
                const double* sum = sums.data() + size_t(r) * Y;
                // Tissue: two bright rows in a row, so that a lone bright
                // speckle row does not count.
                auto bright = [&](int y) {
                    return sum[y] > threshold * n && sum[y + 1] > threshold * n;
                };
                int first = -1, last = -1;
                for (int y = 0; y + 1 < Y; ++y)
                    if (bright(y))
                    {
                        if (first < 0)
                            first = y;
                        last = y + 1;
                    }
                if (first < 0)
                    continue;
                ++found;
                shallowest = std::min(shallowest, first);
                deepest = std::max(deepest, last);
            }
        }
        if (double(found) < kLeastFoundShare * double(runs) * double(Z))
            return whole;
        const int margin = int(std::ceil(double(marginMM) / double(voxelSize.y)));
        const int first = std::max(0, shallowest - margin);
        const int last = int(std::min<int64_t>(Y - 1, int64_t(deepest) + margin));
        const int count = last - first + 1;
        if (double(count) > kMostRowsShare * double(Y))
            return whole;
        LRetinaRows rows;
        rows.first = first;
        rows.count = count;
        return rows;
    }
    catch (const std::bad_alloc&)
    {
        return whole;
    }
}
