#include "layerseg/LDepthSnapshot.h"

#include <cstddef>
#include <new>

bool LDepthSnapshot::Take(const OCTLib::I3DPoint* points, int X, int Z,
                          const std::vector<int>& list)
{
    Clear();
    if (points == nullptr || X < 1 || Z < 1)
        return false;
    for (int s : list)
        if (s < 0)
            return false;
    const size_t columns = size_t(X) * size_t(Z);
    try
    {
        depths.resize(columns * list.size());
        surfaces = list;
    }
    catch (const std::bad_alloc&)
    {
        Clear();
        return false;
    }
    for (size_t i = 0; i < list.size(); ++i)
    {
        const OCTLib::I3DPoint* from = points + size_t(list[i]) * columns;
        int* to = depths.data() + i * columns;
        for (size_t c = 0; c < columns; ++c)
            to[c] = from[c].y;
    }
    sizeX = X;
    sizeZ = Z;
    return true;
}

void LDepthSnapshot::Clear()
{
    sizeX = sizeZ = 0;
    surfaces.clear();
    depths.clear();
    depths.shrink_to_fit();
}

bool LDepthSnapshot::Holds(int X, int Z, const std::vector<int>& list) const
{
    return sizeX > 0 && sizeX == X && sizeZ == Z && surfaces == list;
}

bool LDepthSnapshot::Same(const OCTLib::I3DPoint* points) const
{
    if (points == nullptr || sizeX < 1)
        return false;
    const size_t columns = size_t(sizeX) * size_t(sizeZ);
    for (size_t i = 0; i < surfaces.size(); ++i)
    {
        const OCTLib::I3DPoint* now = points + size_t(surfaces[i]) * columns;
        const int* then = depths.data() + i * columns;
        for (size_t c = 0; c < columns; ++c)
            if (now[c].y != then[c])
                return false;
    }
    return true;
}

std::vector<char> LDepthSnapshot::ChangedBScans(const OCTLib::I3DPoint* points) const
{
    std::vector<char> changed;
    if (points == nullptr || sizeX < 1)
        return changed;
    try
    {
        changed.assign(size_t(sizeZ), 0);
    }
    catch (const std::bad_alloc&)
    {
        return changed;
    }
    const size_t X = size_t(sizeX), columns = X * size_t(sizeZ);
    for (size_t i = 0; i < surfaces.size(); ++i)
    {
        const OCTLib::I3DPoint* now = points + size_t(surfaces[i]) * columns;
        const int* then = depths.data() + i * columns;
        for (size_t z = 0; z < size_t(sizeZ); ++z)
        {
            if (changed[z])
                continue;
            for (size_t x = 0; x < X; ++x)
                if (now[z * X + x].y != then[z * X + x])
                {
                    changed[z] = 1;
                    break;
                }
        }
    }
    return changed;
}
