/*
 * Builds a per-column depth shift from a pit mask and a top surface, then moves sample columns by
 * it (Shear) and moves cost columns back by the same amount (Unshear). The constructor fills
 * `shift` and `shifts` once. Both later calls read them through Shift, which gives 0 outside the
 * volume or when no shift was built.
 */
#include "layerseg/LPitShear.h"

#include <algorithm>
#include <cmath>
#include <new>

LPitShear::LPitShear(OCTLib::I3DPoint bandSize, const unsigned char* mask, double share,
                     const std::function<int(int, int)>& top)
    : size(bandSize)
{
    const int X = size.x, Z = size.z;
    // Any rejected input leaves `shift` empty. Shift then gives 0 everywhere, so Shear only copies
    // and Unshear does nothing.
    if (mask == nullptr || X < 1 || size.y < 1 || Z < 1 || !(share > 0.0) || !std::isfinite(share))
        return;
    double rim = 0.0;
    int count = 0;
    for (int z = 0; z < Z; ++z)
        for (int x = 0; x < X; ++x)
        {
            const unsigned char m = mask[size_t(z) * X + x];
            // Only mask values 1 to 127 count toward the rim, because 0 lies outside the pit.
            if (m > 0 && m < 128)
            {
                rim += top(x, z);
                ++count;
            }
        }
    // A mask with no rim column shifts nothing.
    if (count == 0)
        return;
    rim /= count;
    try
    {
        shift.assign(size_t(X) * Z, 0);
    }
    catch (const std::bad_alloc&)
    {
        // If memory runs out, `shifts` stays false and every shift reads 0.
        shift.clear();
        return;
    }
    for (int z = 0; z < Z; ++z)
        for (int x = 0; x < X; ++x)
        {
            const double m = mask[size_t(z) * X + x] / 255.0;
            // The dip is clamped to ±Y rows. With share 0.5, mask 255 and a top 40 rows below the
            // rim, the shift is lround(0.5 * 1 * 40) = 20, so straightened row y reads band row y
            // + 20.
            const double dip = std::clamp(top(x, z) - rim, -double(size.y), double(size.y));
            const int s = int(std::lround(share * m * dip));
            shift[size_t(z) * X + x] = s;
            shifts = shifts || s != 0;
        }
}

int LPitShear::Shift(int x, int z) const
{
    if (shift.empty() || x < 0 || x >= size.x || z < 0 || z >= size.z)
        return 0;
    return shift[size_t(z) * size.x + x];
}

void LPitShear::Shear(const unsigned short* in, unsigned short* out) const
{
    const int X = size.x, Y = size.y, Z = size.z;
    if (in == nullptr || out == nullptr)
        return;
    for (int z = 0; z < Z; ++z)
        for (int x = 0; x < X; ++x)
        {
            const int s = Shift(x, z);
            const size_t first = size_t(z) * Y * X + size_t(x);
            for (int y = 0; y < Y; ++y)
                out[first + size_t(y) * X] = in[first + size_t(std::clamp(y + s, 0, Y - 1)) * X];
        }
}

void LPitShear::Unshear(float* costs) const
{
    const int X = size.x, Y = size.y, Z = size.z;
    if (costs == nullptr || !shifts)
        return;
    // Each cost column is copied out first because it is rewritten in place. Reading rows y - s
    // from the column itself would pick up rows already overwritten.
    std::vector<float> column;
    try
    {
        column.resize(size_t(std::max(Y, 0)));
    }
    catch (const std::bad_alloc&)
    {
        return;
    }
    for (int z = 0; z < Z; ++z)
        for (int x = 0; x < X; ++x)
        {
            const int s = Shift(x, z);
            if (s == 0)
                continue;
            const size_t first = size_t(z) * Y * X + size_t(x);
            for (int y = 0; y < Y; ++y)
                column[y] = costs[first + size_t(y) * X];
            // This moves values by -s, the reverse of Shear's y + s. Rows that fall beyond the
            // band repeat its first or last row.
            for (int y = 0; y < Y; ++y)
                costs[first + size_t(y) * X] = column[size_t(std::clamp(y - s, 0, Y - 1))];
        }
}
