// Times the surface cost computation of one surface (mode 3, first
// derivative along depth) on a synthetic layered volume.
// Usage: surfcosts_bench [X Y Z [repeats]]   (default 512 496 49, 3 repeats)
// Prints wall time per run, the processor time over wall time (the number of
// cores the image library kept busy) and its thread count, then the same for
// each filter pass and the cost mapping on their own.

#include <sys/resource.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include <itkMultiThreaderBase.h>
#include <itkRecursiveGaussianImageFilter.h>

#include "layercost/LCost.h"
#include "layerseg/LCostProcess.h"

namespace
{

// User plus system processor time of the whole process, summed over all its threads, so dividing
// by wall time gives the number of cores kept busy.
double ProcessorSeconds()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           1e-6 * double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec);
}

} // namespace

int main(int argc, char** argv)
{
    OCTLib::I3DPoint size = {512, 496, 49};
    int repeats = 3;
    // Sizes are read only when all three are given. std::atoi yields 0 for text that is not a
    // number, which the check below rejects.
    if (argc >= 4)
        size = {std::atoi(argv[1]), std::atoi(argv[2]), std::atoi(argv[3])};
    if (argc >= 5)
        repeats = std::atoi(argv[4]);
    if (size.x < 1 || size.y < 1 || size.z < 1 || repeats < 1)
    {
        std::fprintf(stderr, "usage: surfcosts_bench [X Y Z [repeats]]\n");
        return 2;
    }
    const OCTLib::I3DPointf voxel = {0.0117f, 0.0039f, 0.1225f};
    // Per-axis widths, indexed by axis in the separate passes below: 0.03 along x, 0.008 along
    // depth y, 0.12 along z.
    const std::vector<double> sigmas = {0.03, 0.008, 0.12};

    LCost volume;
    volume.Create(size, voxel);
    if (!volume.isCreated)
        return 1;
    const size_t n = size_t(size.x) * size.y * size.z;
    std::vector<float> intensities(n);
    for (int z = 0; z < size.z; ++z)
        for (int y = 0; y < size.y; ++y)
            for (int x = 0; x < size.x; ++x)
            {
                // The top boundary waves around 0.3 of the depth. With size.y = 496 it lies at
                // about 148.8 ± 24.8 rows.
                const double top = 0.3 * size.y + 0.05 * size.y * std::sin(0.02 * x + 0.1 * z);
                // Above the top boundary is dark; below it, bands alternate every 20 rows between
                // bright and middle. Example: 25 rows below the top gives fmod 25, so 15000.
                const double layer = y < top ? 3000.0 : (std::fmod(y - top, 40.0) < 20.0 ? 40000.0 : 15000.0);
                // Adds a repeatable 0 .. 4095 offset per voxel from its coordinates, with no
                // random state.
                const double speckle = double((x * 7919 + y * 104729 + z * 1299709) % 4096);
                intensities[x + size.x * (y + size_t(size.y) * z)] = float(layer + speckle);
            }

    double best = 1e30, checksum = 0.0;
    for (int r = 0; r < repeats; ++r)
    {
        // Each run starts from the intensities because the previous run copied its costs over the
        // buffer.
        std::copy(intensities.begin(), intensities.end(), volume.Buffer());
        const double cpuStart = ProcessorSeconds();
        const auto start = std::chrono::steady_clock::now();
        // The processor and its setup are inside the timed region.
        LCostProcess process;
        process.SetImage(volume.image);
        LCostProcess::ImageType::Pointer costs =
            process.SurfCosts(3, 1, sigmas, LVOXELTRANSITION_DARK_TO_BRIGHT, 1.0f);
        const std::chrono::duration<double> wall = std::chrono::steady_clock::now() - start;
        const double cpu = ProcessorSeconds() - cpuStart;
        if (!costs)
            return 1;
        // Costs are copied back into the volume buffer, and every 997th value is summed. The sum
        // is reset each run, so only the last run's checksum is printed.
        std::copy(costs->GetBufferPointer(), costs->GetBufferPointer() + n, volume.Buffer());
        checksum = 0.0;
        for (size_t i = 0; i < n; i += 997)
            checksum += volume.Buffer()[i];
        best = std::min(best, wall.count());
        std::printf("run %d: %.3f s wall, %.3f s processor, %.2f cores busy\n", r, wall.count(), cpu,
                    wall.count() > 0 ? cpu / wall.count() : 0.0);
    }
    // The parts on their own: the three filter passes, then the mapping.
    using Filter = itk::RecursiveGaussianImageFilter<LCostProcess::ImageType, LCostProcess::ImageType>;
    // Restores the intensities, which the runs above overwrote with costs.
    std::copy(intensities.begin(), intensities.end(), volume.Buffer());
    LCostProcess::ImageType::Pointer current = volume.image;
    // The order is x, then z, then depth y; only the depth pass takes the first derivative, and
    // each pass takes its sigma by axis.
    const unsigned directions[3] = {0, 2, 1};
    for (unsigned direction : directions)
    {
        // If any axis is shorter than 4 voxels, all passes are skipped, and the mapping then runs
        // on the raw volume.
        if (size.x < 4 || size.y < 4 || size.z < 4)
            break;
        auto filter = Filter::New();
        filter->SetInput(current);
        // With in-place processing off, the first pass leaves volume.image untouched and writes to
        // a new image.
        filter->InPlaceOff();
        filter->SetDirection(direction);
        filter->SetSigma(sigmas[direction]);
        if (direction == 1)
            filter->SetFirstOrder();
        const double cpuStart = ProcessorSeconds();
        const auto start = std::chrono::steady_clock::now();
        filter->Update();
        const std::chrono::duration<double> wall = std::chrono::steady_clock::now() - start;
        const double cpu = ProcessorSeconds() - cpuStart;
        std::printf("  pass along axis %u: %.3f s wall, %.2f cores busy\n", direction, wall.count(),
                    wall.count() > 0 ? cpu / wall.count() : 0.0);
        current = filter->GetOutput();
        // Detached, the output stands alone as the next pass's input, and the filter that made it
        // can be released at the end of the iteration.
        current->DisconnectPipeline();
    }
    {
        float* values = current->GetBufferPointer();
        const auto start = std::chrono::steady_clock::now();
        for (size_t i = 0; i < n; ++i)
            values[i] = (0.5f - 0.5f * values[i] / 65535.0f);
        const std::chrono::duration<double> wall = std::chrono::steady_clock::now() - start;
        std::printf("  cost mapping: %.3f s wall (one thread)\n", wall.count());
    }

    std::printf("SurfCosts %d x %d x %d: best %.3f s; image library threads %u; checksum %.4f\n",
                size.x, size.y, size.z, best,
                itk::MultiThreaderBase::GetGlobalDefaultNumberOfThreads(), checksum);
    // The exit status fails only when the checksum is not finite.
    return std::isfinite(checksum) ? 0 : 1;
}
