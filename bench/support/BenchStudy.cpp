/*
 * Opens a study for the viewer benchmarks in one of two ways. A synthetic retina, the default or a
 * named preset, is saved as a MetaImage file in the given folder, opened, and each of its true
 * surfaces becomes a mesh. Otherwise an OCT file is opened from its path and gets 12 parallel
 * waving layers on its own grid. Both paths end in one check: the image is open and at least 12
 * meshes exist, else an empty string. Percentile summarises timing lists by nearest rank.
 */
#include "bench/support/BenchStudy.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <memory>

#include "studydata/DataModule.h"
#include "tests/support/SyntheticRetina.h"

namespace
{

// The number of waving layers given to a file, and also the minimum mesh count OpenBenchStudy
// requires on either path.
constexpr int surfaceCount = 12;

// Depths of surface s on an nx x nz grid of ny rows: rising layers with a
// gentle wave.
std::vector<int> waveDepths(int s, int nx, int ny, int nz)
{
    // Depths are stored x fastest within each z row, one per column.
    std::vector<int> depths(size_t(nx) * size_t(nz));
    for (int z = 0; z < nz; ++z)
        for (int x = 0; x < nx; ++x)
        {
            // Layers sit 0.04 * ny apart and all share the same wave, so they never cross. With ny
            // = 496, surface 0 is at 124 and surface 11 at about 342, each with a swing of about
            // ±14.9 rows; the clamp keeps every depth within 0 .. ny - 1.
            const double base = ny * (0.25 + 0.04 * s);
            const double wave = 0.03 * ny * std::sin(0.02 * x + 0.1 * z);
            depths[size_t(z) * nx + x] = std::clamp(int(base + wave), 0, ny - 1);
        }
    return depths;
}

std::string openSynthetic(DataModule& store, const QString& folder,
                          const BenchStudyOptions& options)
{
    SyntheticRetinaParams defaults;
    // The defaults apply only without a preset: 64 x 64 x 8 for CTest, else 512 x 496 x 128.
    defaults.size = options.small ? OCTLib::I3DPoint{64, 64, 8} : OCTLib::I3DPoint{512, 496, 128};
    defaults.voxelSize = {0.01172f, 0.0039f, 0.047f};
    defaults.seed = options.seed;
    // MakeSyntheticRetina returns null for an unrecognised preset, which ends here with a message.
    const std::unique_ptr<SyntheticRetina> made =
        options.retinaSpec.empty() ? std::make_unique<SyntheticRetina>(defaults)
                                   : MakeSyntheticRetina(options.retinaSpec);
    if (!made)
    {
        std::fprintf(stderr, "unknown retina %s\n", options.retinaSpec.c_str());
        return std::string();
    }
    const SyntheticRetina& retina = *made;
    // The grid comes from the retina actually built, so a preset's own size is used instead of the
    // defaults.
    const SyntheticRetinaParams& params = retina.params;
    const std::string path = (folder + "/retina.mha").toStdString();
    if (retina.Save(path.c_str()) != 0)
    {
        std::fprintf(stderr, "cannot write %s\n", path.c_str());
        return std::string();
    }
    store.OpenDataFile(0, QString::fromStdString(path));
    if (!store.image)
        return std::string();
    for (int s = 0; s < SyntheticRetina::surfaceCount; ++s)
    {
        std::vector<int> depths(size_t(params.size.x) * size_t(params.size.z));
        for (int z = 0; z < params.size.z; ++z)
            for (int x = 0; x < params.size.x; ++x)
                depths[size_t(z) * params.size.x + x] = retina.Depth(s, x, z);
        // One mesh per synthetic surface, set from the retina's true depth at every column.
        store.SetOCTMesh(s, depths);
    }
    return "synthetic retina " + (options.retinaSpec.empty()
                                      ? "seed " + std::to_string(options.seed)
                                      : options.retinaSpec);
}

} // namespace

std::string OpenBenchStudy(DataModule& store, const QString& folder,
                           const BenchStudyOptions& options)
{
    std::string what;
    if (options.volumePath.empty())
    {
        what = openSynthetic(store, folder, options);
    }
    else
    {
        store.OpenDataFile(0, QString::fromStdString(options.volumePath));
        if (!store.image)
        {
            std::fprintf(stderr, "cannot open %s\n", options.volumePath.c_str());
            return std::string();
        }
        // The layers are laid on the opened image's own grid, not on the synthetic default size.
        const int nx = int(store.imageSize[0]);
        const int ny = int(store.imageSize[1]);
        const int nz = int(store.imageSize[2]);
        for (int s = 0; s < surfaceCount; ++s)
            store.SetOCTMesh(s, waveDepths(s, nx, ny, nz));
        what = options.volumePath;
    }
    // An empty description from openSynthetic, or fewer than 12 meshes, fails here.
    if (what.empty() || !store.image || store.meshes.size() < size_t(surfaceCount))
    {
        std::fprintf(stderr, "the study did not open with %d surfaces\n", surfaceCount);
        return std::string();
    }
    return what;
}

// values is taken by value, so sorting leaves the caller's list unchanged.
double Percentile(std::vector<double> values, double q)
{
    if (values.empty())
        return 0.0;
    std::sort(values.begin(), values.end());
    // Nearest rank: the ceil(q * n)-th smallest value. With 5 values and q = 0.5 the rank is 3,
    // the median; with 250 values and q = 0.99 it is 248, index 247.
    const double rank = std::ceil(q * double(values.size()));
    // A rank below 1, for q of 0 or less, gives the smallest value; a rank past the end, for q
    // over 1, gives the largest.
    const size_t i = rank < 1.0 ? 0 : std::min(values.size() - 1, size_t(rank) - 1);
    return values[i];
}
