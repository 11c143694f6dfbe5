/*
 * Two grain measures on samples laid out x fastest, then y, then z: Vertical compares samples a
 * fixed number of rows apart, and Lateral compares neighbouring columns inside short runs. Each
 * one visits at most about 2^20 evenly strided positions across the whole volume. It reserves its
 * vectors up front and returns 0 when that reservation fails, before touching any sample.
 */
#include "layerseg/LNoiseMeasure.h"

#include <algorithm>
#include <cmath>
#include <new>
#include <vector>

double LNoiseMeasure::Vertical(const unsigned short* samples, const OCTLib::I3DPoint& size, uint64_t lag)
{
    const uint64_t X = uint64_t(std::max(size.x, 0)), Y = uint64_t(std::max(size.y, 0)),
                   Z = uint64_t(std::max(size.z, 0));
    if (samples == nullptr || X == 0 || lag == 0 || Y <= lag || Z == 0)
        return 0.0;
    // Example: 4,194,304 pairs give a step of 4 and 1,048,576 samples; fewer than 2^20 pairs give
    // a step of 1, so every pair is taken.
    const uint64_t pairs = X * (Y - lag) * Z, step = std::max<uint64_t>(1, pairs / (1u << 20));
    std::vector<float> differences, values;
    try
    {
        differences.reserve(size_t(pairs / step + 1));
        values.reserve(size_t(pairs / step + 1));
    }
    catch (const std::bad_alloc&)
    {
        return 0.0;
    }
    for (uint64_t i = 0; i < pairs; i += step)
    {
        // Pair i: column x, rows y and y + lag of B-scan z.
        const uint64_t x = i % X, y = (i / X) % (Y - lag), z = i / X / (Y - lag);
        const float a = samples[(z * Y + y) * X + x], b = samples[(z * Y + y + lag) * X + x];
        differences.push_back(std::fabs(a - b));
        values.push_back(a);
    }
    auto median = [](std::vector<float>& v) {
        std::nth_element(v.begin(), v.begin() + v.size() / 2, v.end());
        return double(v[v.size() / 2]);
    };
    // A median level of 0, as in an all-zero volume, gives 0 rather than a division by zero.
    const double level = median(values);
    return level > 0.0 ? median(differences) / level : 0.0;
}

double LNoiseMeasure::Lateral(const unsigned short* samples, const OCTLib::I3DPoint& size, uint64_t columns)
{
    const uint64_t X = uint64_t(std::max(size.x, 0)), Y = uint64_t(std::max(size.y, 0)),
                   Z = uint64_t(std::max(size.z, 0)), W = columns;
    if (samples == nullptr || W < 2 || X < W || Y == 0 || Z == 0)
        return 0.0;
    const uint64_t count = (X - W + 1) * Y * Z, step = std::max<uint64_t>(1, count / (1u << 20));
    std::vector<float> differences, means;
    try
    {
        differences.reserve(size_t(count / step + 1));
        means.reserve(size_t(count / step + 1));
    }
    catch (const std::bad_alloc&)
    {
        return 0.0;
    }
    for (uint64_t i = 0; i < count; i += step)
    {
        // Sample i: the run of W columns from x in row y of B-scan z.
        const uint64_t x = i % (X - W + 1), row = i / (X - W + 1);
        // row runs over y and z together, because row y of B-scan z starts at (z * Y + y) * X.
        const unsigned short* run = samples + row * X + x;
        float sum = 0.0f;
        for (uint64_t k = 0; k < W; ++k)
            sum += run[k];
        differences.push_back(std::fabs(float(run[W / 2]) - float(run[W / 2 + 1])));
        means.push_back(sum / float(W));
    }
    auto quantile = [](std::vector<float>& v, double q) {
        // k is the floor of q * (n - 1): with 11 values, q = 0.9 gives k = 9, the tenth smallest.
        const size_t k = size_t(q * double(v.size() - 1));
        std::nth_element(v.begin(), v.begin() + k, v.end());
        return double(v[k]);
    };
    // Each quantile call reorders the vector in place; the next call on the same vector still
    // works, because nth_element needs no prior order.
    const double spread = quantile(means, 0.9) - quantile(means, 0.1);
    return spread > 0.0 ? quantile(differences, 0.5) / spread : 0.0;
}
