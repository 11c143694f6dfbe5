// Times IOCT::Open of one volume written in each general image format.
//   bench_volume_open [x y z [runs]]     default 512 496 49, 3 runs
// Prints the best time per format in milliseconds; exits non-zero when a
// volume does not read back sample for sample.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <string>
#include <vector>

#include "octlib/IOCT.h"
#include "tests/support/ITKVolumeFiles.h"
#include "tests/support/TempDir.h"

int main(int argc, char** argv)
{
    OCTLib::I3DPoint size{512, 496, 49};
    int runs = 3;
    if (argc >= 4)
        size = {std::atoi(argv[1]), std::atoi(argv[2]), std::atoi(argv[3])};
    if (argc >= 5)
        runs = std::max(1, std::atoi(argv[4]));

    testsupport::TempDir dir;
    const auto samples = testsupport::PatternSamples(size, 65535);
    std::printf("volume %d x %d x %d, 16-bit, best of %d\n", size.x, size.y, size.z, runs);
    int failures = 0;
    for (const char* name : {"v.mha", "v.mhd", "v.nii", "v.nii.gz", "v.hdr", "v.tif", "c.mha"})
    {
        const bool compress = name[0] == 'c';
        const std::string path = dir.Path(name);
        if (!testsupport::WriteITKVolume(path, size, {{0.01, 0.004, 0.1}}, 2, samples, compress))
            return 2;
        double best = 1e300;
        for (int r = 0; r < runs; ++r)
        {
            OCTLib::IOCT volume;
            std::cout.setstate(std::ios::failbit); // the TIFF warning
            const auto start = std::chrono::steady_clock::now();
            const int status = volume.Open(path.c_str());
            const auto stop = std::chrono::steady_clock::now();
            std::cout.clear();
            best = std::min(best, std::chrono::duration<double, std::milli>(stop - start).count());
            if (status != 0 ||
                !std::equal(samples.begin(), samples.end(), volume.Buffer()))
            {
                std::printf("%-10s FAILED (status %d)\n", name, status);
                ++failures;
                break;
            }
        }
        std::printf("%-10s %9.1f ms\n", name, best);
    }
    return failures == 0 ? 0 : 1;
}
