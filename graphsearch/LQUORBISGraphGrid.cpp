// The thinned grid of the graph's columns and the filling between them.

#include "graphsearch/LQUORBISGraph.h"

#include <algorithm>
#include <cmath>
#include <cstddef>

int LQUORBISGraph::GridX() const
{
    return int(std::ceil(float(graphSize.x) / float(downFactorX)));
}

int LQUORBISGraph::GridBScan(int gz) const
{
    if (gridOriginZ == 0)
        return gz * downFactorZ;
    return gz == 0 ? 0 : std::min(gridOriginZ + (gz - 1) * downFactorZ, graphSize.z - 1);
}

int LQUORBISGraph::GridRowOf(int z) const
{
    if (gridOriginZ == 0)
        return z / downFactorZ;
    if (z < gridOriginZ)
        return 0;
    const int last = GridZ() - 1;
    return z >= graphSize.z - 1 ? last : std::min(1 + (z - gridOriginZ) / downFactorZ, last);
}

int LQUORBISGraph::GridZ() const
{
    if (gridOriginZ == 0)
        return int(std::ceil(float(graphSize.z) / float(downFactorZ)));
    // B-scan 0, those from the origin on every fz-th, and the last one.
    const int regular = (graphSize.z - 1 - gridOriginZ) / downFactorZ + 1;
    return 1 + regular + ((graphSize.z - 1 - gridOriginZ) % downFactorZ != 0 ? 1 : 0);
}

void LQUORBISGraph::FillSurface(int g, OCTLib::I3DPoint* result) const
{
    FillSurface(g, result, 0, GridZ() - 1);
}

void LQUORBISGraph::FillSurface(int g, OCTLib::I3DPoint* result, int firstRow, int lastRow) const
{
    const int X = graphSize.x, Z = graphSize.z;
    const int fx = downFactorX;
    const int Xg = GridX(), Zg = GridZ();
    auto D = [&](int x, int z) -> int& { return result[(size_t(g) * Z + z) * X + x].y; };
    auto B = [this](int gz) { return GridBScan(gz); };

    // A grid depth of -1 fills as 0 in one cell and as -1 in the next, so a
    // second filling differs from the first: only then is all filled again.
    bool partial = Xg >= 2 && Zg >= 2 && (firstRow > 0 || lastRow < Zg - 1);
    for (int z = 0; z < Zg && partial; ++z)
        for (int x = 0; x < Xg && partial; ++x)
            partial = D(x * fx, B(z)) >= 0;
    if (!partial)
    {
        firstRow = 0;
        lastRow = Zg - 1;
    }
    if (firstRow > lastRow)
        return;
    // Cells with a corner on the grid rows, and the B-scans they span.
    const int firstCell = std::max(firstRow - 1, 0), lastCell = std::min(lastRow, Zg - 2);
    const int firstZ = partial ? B(firstCell) : 0;
    const int lastZ = partial ? std::min(B(lastCell + 1), Z - 1) : Z - 1;
    const int z0 = B(Zg - 1);

    if (Xg >= 2 && Zg >= 2)
    {
        for (int cz = firstCell; cz <= lastCell; ++cz)
            for (int cx = 0; cx + 1 < Xg; ++cx)
            {
                const int za = B(cz), step = B(cz + 1) - za;
                const float p00 = float(D(cx * fx, za));
                const float p10 = float(D((cx + 1) * fx, za));
                const float p01 = float(D(cx * fx, za + step));
                const float p11 = float(D((cx + 1) * fx, za + step));
                for (int dz = 0; dz <= step; ++dz)
                    for (int dx = 0; dx <= fx; ++dx)
                    {
                        const float c = float(dz) / float(step);
                        const float f = float(dx) / float(fx);
                        D(cx * fx + dx, za + dz) =
                            int(((p00 * (1 - c) * (1 - f) + p10 * (1 - c) * f) + p01 * c * (1 - f)) +
                                p11 * c * f + 0.5f);
                    }
            }
    }
    else if (Xg >= 2)
    {
        // A single grid row: interpolate along x.
        for (int cx = 0; cx + 1 < Xg; ++cx)
        {
            const float p0 = float(D(cx * fx, B(0)));
            const float p1 = float(D((cx + 1) * fx, B(0)));
            for (int dx = 0; dx <= fx; ++dx)
            {
                const float f = float(dx) / float(fx);
                D(cx * fx + dx, B(0)) = int(p0 * (1 - f) + p1 * f + 0.5f);
            }
        }
    }
    else if (Zg >= 2)
    {
        // A single grid column: interpolate along z.
        for (int cz = 0; cz + 1 < Zg; ++cz)
        {
            const int za = B(cz), step = B(cz + 1) - za;
            const float p0 = float(D(0, za));
            const float p1 = float(D(0, za + step));
            for (int dz = 0; dz <= step; ++dz)
            {
                const float c = float(dz) / float(step);
                D(0, za + dz) = int(p0 * (1 - c) + p1 * c + 0.5f);
            }
        }
    }

    const int x0 = X - 1 - ((X - 1) % fx);
    for (int z = firstZ; z <= lastZ; ++z)
        for (int x = x0 + 1; x < X; ++x)
            D(x, z) = D(x0, z);
    // Before the first grid B-scan (a single one) and past the last.
    if (firstZ <= B(0))
        for (int z = 0; z < B(0); ++z)
            for (int x = 0; x < X; ++x)
                D(x, z) = D(x, B(0));
    if (lastZ < z0)
        return;
    for (int z = z0 + 1; z < Z; ++z)
        for (int x = 0; x < X; ++x)
            D(x, z) = D(x, z0);
}
