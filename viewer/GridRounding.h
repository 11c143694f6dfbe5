#ifndef VIEWER_GRIDROUNDING_H
#define VIEWER_GRIDROUNDING_H

// Rounding and wrapping of display-grid positions for the view controller:
//   roundHalfUp(v)     (int)(v + 0.5) for positions inside the grid; saturates
//                      instead of overflowing for anything else (NaN gives 0)
//   wrap(value, size)  value mod size in [0, size); the caller makes sure
//                      that size > 0

#include <cmath>
#include <cstdint>
#include <limits>

namespace grid_rounding
{

inline int roundHalfUp(double v)
{
    const double r = v + 0.5;
    if (std::isnan(r))
        return 0;
    if (r <= -2147483648.0)
        return std::numeric_limits<int>::min();
    if (r >= 2147483647.0)
        return std::numeric_limits<int>::max();
    return int(r);
}

inline int wrap(int64_t value, uint64_t size)
{
    const int64_t n = int64_t(size);
    int64_t r = value % n;
    if (r < 0)
        r += n;
    return int(r);
}

} // namespace grid_rounding

#endif
