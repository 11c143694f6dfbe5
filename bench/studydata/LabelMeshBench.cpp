// Times GraphHelper::volumeToPolyData (marching tetrahedra) on a label
// volume holding a sphere, with and without the windowed-sinc smoothing, and
// prints the process's peak memory.
//   labelmesh_bench [--small] [nx ny nz radius seed]
// Default 256 x 256 x 128 with a sphere of radius 60; a seed other than 0
// roughens the sphere's boundary (each voxel near it flips at random).
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "studydata/GraphHelper.h"

namespace
{

using Clock = std::chrono::steady_clock;

// Scans /proc/self/status for the line whose name equals field exactly and is followed by a colon,
// so "VmHWM" cannot match a longer field name; std::stol skips the spaces after the colon and
// stops before " kB". Returns -1 when the file cannot be read or the field is absent.
long statusKilobytes(const char* field)
{
    std::ifstream status("/proc/self/status");
    std::string line;
    const size_t n = std::strlen(field);
    while (std::getline(status, line))
        if (line.compare(0, n, field) == 0 && line.size() > n && line[n] == ':')
            return std::stol(line.substr(n + 1));
    return -1;
}

// Labels are stored x fastest, then y, then z, so voxel (x, y, z) sits at (z * ny + y) * nx + x
// and the whole volume takes nx * ny * nz bytes.
std::vector<unsigned char> sphere(int nx, int ny, int nz, double radius, unsigned seed)
{
    std::vector<unsigned char> labels(size_t(nx) * ny * nz, 0);
    std::mt19937 random(seed);
    std::uniform_real_distribution<double> jitter(-1.5, 1.5);
    for (int z = 0; z < nz; ++z)
        for (int y = 0; y < ny; ++y)
            for (int x = 0; x < nx; ++x)
            {
                // The centre is at n / 2.0 on each axis, so for nx = 256 the voxel x = 128 lies on
                // it and a voxel at (188, 128, 64) in the default volume is exactly 60 from it.
                const double d = std::sqrt(std::pow(x - nx / 2.0, 2) + std::pow(y - ny / 2.0, 2) +
                                           std::pow(z - nz / 2.0, 2));
                // Only voxels within 2 of the radius draw a jitter, and only when seed is
                // non-zero, so seed 0 gives a clean sphere and a given seed always yields the same
                // volume because the draws follow the scan order. Example: radius 60 and d = 61
                // give a limit between 58.5 and 61.5, so the voxel is inside only when the jitter
                // is at least 1.
                const double limit = seed != 0 && std::abs(d - radius) < 2.0 ? radius + jitter(random)
                                                                          : radius;
                labels[(size_t(z) * ny + y) * nx + x] = d <= limit ? 1 : 0;
            }
    return labels;
}

} // namespace

int main(int argc, char** argv)
{
    int nx = 256, ny = 256, nz = 128;
    double radius = 60.0;
    unsigned seed = 0;
    int repeats = 5;
    int arg = 1;
    // --small is recognised only as the first argument; numbers after it still override its sizes.
    if (arg < argc && std::strcmp(argv[arg], "--small") == 0)
    {
        nx = ny = nz = 24;
        radius = 8.0;
        repeats = 1;
        ++arg;
    }
    // The sizes and radius are read only when all four are given. std::atoi yields 0 for text that
    // is not a number, and the check below rejects a size of 0 with exit code 2.
    if (argc - arg >= 4)
    {
        nx = std::atoi(argv[arg]);
        ny = std::atoi(argv[arg + 1]);
        nz = std::atoi(argv[arg + 2]);
        radius = std::atof(argv[arg + 3]);
        if (argc - arg >= 5)
            seed = unsigned(std::atoi(argv[arg + 4]));
    }
    if (nx < 1 || ny < 1 || nz < 1)
        return 2;
    const auto labels = sphere(nx, ny, nz, radius, seed);
    std::printf("volume %d x %d x %d, sphere radius %.1f, seed %u\n", nx, ny, nz, radius, seed);

    for (float passBand : {0.0f, 0.1f})
    {
        std::vector<double> times;
        vtkIdType points = 0, triangles = 0;
        for (int r = 0; r < repeats; ++r)
        {
            // A new mesh for each repeat keeps one run's output from feeding into the next.
            auto mesh = GraphHelper::MeshPointer::New();
            const auto start = Clock::now();
            if (!GraphHelper::volumeToPolyData(mesh, labels.data(), {1}, nx, ny, nz, passBand,
                                               false))
            {
                std::printf("nothing inside\n");
                return 1;
            }
            // Only the conversion itself is timed; the printed counts come from the last repeat.
            times.push_back(std::chrono::duration<double>(Clock::now() - start).count());
            points = mesh->GetNumberOfPoints();
            triangles = mesh->GetNumberOfPolys();
        }
        // After sorting, the element at size / 2 is the median: index 2 of 5 runs, or index 0 for
        // the single --small run.
        std::sort(times.begin(), times.end());
        std::printf("pass band %.2f: %lld points, %lld triangles, median %.3f s (min %.3f, max "
                    "%.3f, %d runs)\n",
                    double(passBand), static_cast<long long>(points),
                    static_cast<long long>(triangles), times[times.size() / 2], times.front(),
                    times.back(), repeats);
        // A closed surface of a sphere: V = 2 + F / 2.
        if (points != 2 + triangles / 2)
        {
            // Each edge of a closed genus-zero triangle mesh borders two triangles, so E = 3F / 2
            // and Euler's V - E + F = 2 gives the check. An octahedron passes it with 6 = 2 + 8 /
            // 2; a hole or a handle fails it.
            std::printf("not a closed surface\n");
            return 1;
        }
    }
    // VmHWM is the process's peak resident size in kB, divided by 1024 here; -1 would print as a
    // small negative number.
    std::printf("peak memory %.1f MB\n", double(statusKilobytes("VmHWM")) / 1024.0);
    return 0;
}
