// The fovea of band 2 on synthetic retinas: runs only the pre-segmentation
// and the costs of band 2 (what the fovea depends on), and prints per seed
// the fovea found against the pit's centre.
//
// Usage:
//   fovea_bench <preset> <first seed> <last seed> [configuration.json] [window]
//       preset as for accuracy_bench (small, compact, spectralis, cirrus or
//       realistic-<one of them>); a window > 0 prints the band thickness found
//       and true, and the ILM and BMEIS errors, within that many columns of
//       the pit.
//   FOVEA_TRUTH=1 fovea_bench <preset> <first seed> <last seed>
//       the true anatomy only: the pit's centre against the deepest ILM and
//       the thinnest inner retina (ILM to BMEIS) and retina (ILM to OB_RPE).
//   FOVEA_DUMP=<prefix>: writes <prefix>-<seed>.txt, the grid, the pit's
//       centre, the column voxel sizes, then the depths of the band's bounding
//       surfaces at every column (x fastest), to try other fovea rules on.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "layerseg/LConfiguration.h"
#include "layerseg/LOCTLayerSegVOQ.h"
#include "octlib/IOCT.h"
#include "octlib/VolumeGeometry.h"
#include "tests/support/SegmentationScore.h"
#include "tests/support/SyntheticRetina.h"

namespace
{

void PrintTruth(int seed, const SyntheticRetina& retina)
{
    const OCTLib::I3DPoint pit = retina.fovea;
    const int X = retina.oct.size.x, Z = retina.oct.size.z;
    float deepest = -1e30f, inner = 1e30f, whole = 1e30f;
    OCTLib::I3DPoint at[3] = {};
    for (int z = std::max(0, pit.z - 30); z < std::min(Z, pit.z + 31); ++z)
        for (int x = std::max(0, pit.x - 30); x < std::min(X, pit.x + 31); ++x)
        {
            const float ilm = retina.ExactDepth(0, x, z);
            const float a = retina.ExactDepth(6, x, z) - ilm, b = retina.ExactDepth(11, x, z) - ilm;
            if (ilm > deepest)
                deepest = ilm, at[0] = {x, 0, z};
            if (a < inner)
                inner = a, at[1] = {x, 0, z};
            if (b < whole)
                whole = b, at[2] = {x, 0, z};
        }
    std::printf("seed %d: pit centre (%.2f, %.2f); deepest ILM (%d, %d), thinnest ILM-BMEIS (%d, %d), "
                "thinnest ILM-OB_RPE (%d, %d)\n",
                seed, retina.foveaCentre.x, retina.foveaCentre.z, at[0].x, at[0].z, at[1].x, at[1].z,
                at[2].x, at[2].z);
}

// The pre-segmentation and the band 2 costs, as the driver runs them.
void FindFovea(LOCTLayerSegVOQ& e, LConfiguration& config, const OCTLib::IOCT& volume)
{
    e.ChooseConfiguration(&config);
    LoadScan(e, volume);
    e.PreCreateDownOCT();
    e.PreCreateDownCosts();
    e.PreSegmentSurfacesInDownOCT();
    e.PreTransformSurfacesInDownOCTToOrigOCT();
    e.PreSmoothSurfacesInOrigOCT(3);
    e.PreCopyOrigSmoothSurfacesToOrigSurfaces();
    e.PreDeleteGraph();
    e.FinalCreateFlatOCT();
    e.FinalCreateBandOCT(LSEGMENTATION_BAND2);
    e.FinalCreateBandCosts(LSEGMENTATION_BAND2);
}

void Dump(const std::string& path, LOCTLayerSegVOQ& e, const SyntheticRetina& retina, int T, int B)
{
    FILE* out = std::fopen(path.c_str(), "w");
    if (out == nullptr)
        return;
    const int X = e.origSize.x, Z = e.origSize.z;
    std::fprintf(out, "%d %d %g %g %g %g\n", X, Z, double(retina.foveaCentre.x),
                 double(retina.foveaCentre.z), double(e.origVoxelSize.x), double(e.origVoxelSize.z));
    for (int z = 0; z < Z; ++z)
        for (int x = 0; x < X; ++x)
            std::fprintf(out, "%d %d\n", LOCTLayerSegVOQ::DepthAt(e.origSurfaces, T, x, z),
                         LOCTLayerSegVOQ::DepthAt(e.origSurfaces, B, x, z));
    std::fclose(out);
}

template <typename F>
void Table(const char* title, const OCTLib::I3DPoint& pit, int window, int X, int Z, F value)
{
    std::printf("  %s, x %d to %d across, z down\n", title, pit.x - window, pit.x + window);
    for (int z = std::max(0, pit.z - window); z <= std::min(Z - 1, pit.z + window); ++z)
    {
        std::printf("  %4d:", z);
        for (int x = std::max(0, pit.x - window); x <= std::min(X - 1, pit.x + window); ++x)
            std::printf(" %5.1f", double(value(x, z)));
        std::printf("\n");
    }
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 4)
    {
        std::fprintf(stderr, "usage: fovea_bench <preset> <first seed> <last seed> [config.json] [window]\n");
        return 2;
    }
    const std::string preset = argv[1];
    const int first = std::atoi(argv[2]), last = std::atoi(argv[3]);
    const char* configPath = argc > 4 ? argv[4] : LAMIVEX_DEFAULT_CONFIGURATION;
    const int window = argc > 5 ? std::atoi(argv[5]) : 0;
    LConfiguration config;
    if (config.OpenJSON(configPath) != 0)
        return 1;
    int worst = 0;
    for (int seed = first; seed <= last; ++seed)
    {
        const auto start = std::chrono::steady_clock::now();
        std::unique_ptr<SyntheticRetina> retina =
            MakeSyntheticRetina("synthetic:" + preset + ":" + std::to_string(seed));
        if (!retina || retina->oct.Buffer() == nullptr)
        {
            std::fprintf(stderr, "fovea_bench: unknown preset %s\n", preset.c_str());
            return 2;
        }
        if (std::getenv("FOVEA_TRUTH") != nullptr)
        {
            PrintTruth(seed, *retina);
            continue;
        }
        LOCTLayerSegVOQ e;
        FindFovea(e, config, retina->oct);
        const OCTLib::I3DPoint f = e.foveaPoint, pit = retina->fovea;
        const double seconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        const int off = f.x < 0 ? 1 << 30 : std::max(std::abs(f.x - pit.x), std::abs(f.z - pit.z));
        worst = std::max(worst, off);
        std::printf("%s seed %d: fovea (%d, %d), pit centre column (%d, %d): off %+d, %+d (%.1f s)\n",
                    preset.c_str(), seed, f.x, f.z, pit.x, pit.z, f.x - pit.x, f.z - pit.z, seconds);
        std::fflush(stdout);
        const int T = e.finalOctTopSurfaceIndex[0], B = e.finalOctBottomSurfaceIndex[0];
        if (const char* prefix = std::getenv("FOVEA_DUMP"))
            Dump(std::string(prefix) + "-" + std::to_string(seed) + ".txt", e, *retina, T, B);
        if (window <= 0)
            continue;
        const int X = e.origSize.x, Z = e.origSize.z;
        auto found = [&](int s, int x, int z) { return float(LOCTLayerSegVOQ::DepthAt(e.origSurfaces, s, x, z)); };
        Table("found thickness", pit, window, X, Z,
              [&](int x, int z) { return found(B, x, z) - found(T, x, z); });
        Table("true thickness", pit, window, X, Z,
              [&](int x, int z) { return retina->ExactDepth(B, x, z) - retina->ExactDepth(T, x, z); });
        Table("top surface found - true", pit, window, X, Z,
              [&](int x, int z) { return found(T, x, z) - retina->ExactDepth(T, x, z); });
        Table("bottom surface found - true", pit, window, X, Z,
              [&](int x, int z) { return found(B, x, z) - retina->ExactDepth(B, x, z); });
    }
    if (std::getenv("FOVEA_TRUTH") == nullptr)
        std::printf("worst fovea error %d columns\n", worst);
    return 0;
}
