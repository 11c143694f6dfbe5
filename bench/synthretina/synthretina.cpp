// Makes a synthetic retina volume, times its generation and optionally writes
// it as MetaImage (with its true surfaces as a text table beside it), so that
// it can be opened in the application.
// Usage: synthretina [small|spectralis|cirrus] [seed] [out.mhd]

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>

#include "tests/support/SyntheticRetina.h"

int main(int argc, char** argv)
{
    const std::string preset = argc > 1 ? argv[1] : "small";
    const uint64_t seed = argc > 2 ? std::strtoull(argv[2], nullptr, 10) : 1;
    SyntheticRetinaParams params;
    if (preset == "small")
        params = SyntheticRetinaParams::Small(seed);
    else if (preset == "spectralis")
        params = SyntheticRetinaParams::Spectralis(seed);
    else if (preset == "cirrus")
        params = SyntheticRetinaParams::Cirrus(seed);
    else
    {
        std::fprintf(stderr, "usage: synthretina [small|spectralis|cirrus] [seed] [out.mhd]\n");
        return 2;
    }

    const auto start = std::chrono::steady_clock::now();
    const SyntheticRetina retina(params);
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (retina.oct.Buffer() == nullptr)
    {
        std::fprintf(stderr, "synthretina: not enough memory\n");
        return 1;
    }
    std::printf("%s %d x %d x %d seed %llu: %.3f s, hash %016llx, fovea (%d, %d, %d)\n",
                preset.c_str(), params.size.x, params.size.y, params.size.z,
                (unsigned long long)seed, seconds, (unsigned long long)retina.Hash(),
                retina.fovea.x, retina.fovea.y, retina.fovea.z);

    if (argc > 3)
    {
        if (retina.Save(argv[3]) != 0)
            return 1;
        // True depths: one line per column "x z d0 ... d11".
        std::ofstream table(std::string(argv[3]) + ".surfaces.txt");
        for (int z = 0; z < params.size.z; ++z)
            for (int x = 0; x < params.size.x; ++x)
            {
                table << x << ' ' << z;
                for (int s = 0; s < SyntheticRetina::surfaceCount; ++s)
                    table << ' ' << retina.Depth(s, x, z);
                table << '\n';
            }
        if (!table)
        {
            std::fprintf(stderr, "%s.surfaces.txt: cannot be written\n", argv[3]);
            return 1;
        }
    }
    return 0;
}
