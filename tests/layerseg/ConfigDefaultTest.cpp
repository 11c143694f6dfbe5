#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <unistd.h>

#include "layerseg/LConfiguration.h"

namespace
{

std::string FileText(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::vector<int> Indices(const LSurfaceParams* surfaces, int count)
{
    std::vector<int> indices;
    for (int i = 0; i < count; ++i)
        indices.push_back(surfaces[i].index);
    return indices;
}

void CheckSurface(const LSurfaceParams& s, bool first)
{
    SCOPED_TRACE("surface " + std::to_string(s.index));
    EXPECT_GT(s.gaussianSigmaX, 0.0f);
    EXPECT_GT(s.gaussianSigmaY, 0.0f);
    EXPECT_GT(s.gaussianSigmaZ, 0.0f);
    EXPECT_GT(s.smoothingSigmaX, 0.0f);
    // Even surfaces are crossed from dark to bright, odd ones from bright to dark.
    EXPECT_EQ(s.voxelTransition,
              s.index % 2 == 0 ? LVOXELTRANSITION_DARK_TO_BRIGHT : LVOXELTRANSITION_BRIGHT_TO_DARK);
    EXPECT_GT(s.smoothnessRatioXToY, 0.0f);
    EXPECT_GT(s.smoothnessRatioZToY, 0.0f);
    EXPECT_GT(s.localSmoothnessRatioXToY, 0.0f);
    EXPECT_GT(s.localSmoothnessRatioZToY, 0.0f);
    if (!first)
    {
        EXPECT_GE(s.minSurfaceSeparation, 0.0f);
        EXPECT_GT(s.maxSurfaceSeparation, s.minSurfaceSeparation);
        EXPECT_LE(s.localMinSurfaceSeparation, s.minSurfaceSeparation);
        EXPECT_GT(s.localMaxSurfaceSeparation, s.localMinSurfaceSeparation);
        // Around the fovea the inner layers vanish: RNFL-GCL to OPL-HFL are
        // held close to the surface above, to close up on the floor; the
        // outer surfaces are not.
        if (s.index >= 1 && s.index <= 5)
            EXPECT_LT(s.localMaxSurfaceSeparation, s.maxSurfaceSeparation);
        else
            EXPECT_GE(s.localMaxSurfaceSeparation, s.maxSurfaceSeparation);
        // Anatomy: no retinal layer is thicker than 0.6 mm.
        EXPECT_LE(s.maxSurfaceSeparation, 0.6f);
    }
}

} // namespace

TEST(ConfigDefault, SegmentsTheTwelveSurfaces)
{
    LConfiguration c;
    ASSERT_EQ(c.OpenJSON(LAMIVEX_DEFAULT_CONFIGURATION), 0);

    const LPreSegParams& pre = c.preSegmentation;
    EXPECT_EQ(pre.costType, LCOSTTYPE_ON_SURFACE);
    EXPECT_EQ(Indices(pre.surfaces, pre.surfaceNum), (std::vector<int>{0, 6, 8, 11}));
    EXPECT_GE(pre.graphDownsamplingFactorX, 1);
    EXPECT_GE(pre.graphDownsamplingFactorZ, 1);
    // Depth factor 2 for 0.0039 mm voxels and 4 for 0.00195 mm ones: one
    // down-sampled row per column is the steepest a surface may climb.
    EXPECT_GT(pre.downsampledOctVoxelSizeY, 0.0039f);
    EXPECT_LE(pre.downsampledOctVoxelSizeY, 2 * 0.0039f);
    EXPECT_LE(pre.downsampledOctVoxelSizeY, 4 * 0.00195f);
    EXPECT_GT(pre.localMaskRadius, 0.0f);
    EXPECT_GT(pre.nudgeDepth, 0.0f);
    for (int i = 0; i < pre.surfaceNum; ++i)
        CheckSurface(pre.surfaces[i], i == 0);

    const std::vector<int> bands[2] = {{0, 1, 2, 3, 4, 5}, {6, 7, 8, 9, 10, 11}};
    for (int b = 0; b < 2; ++b)
    {
        SCOPED_TRACE("band " + std::to_string(b + 2));
        const LFinalSegParams& f = c.finalSegmentation[b];
        EXPECT_EQ(f.costType, LCOSTTYPE_ON_SURFACE);
        EXPECT_EQ(Indices(f.surfaces, f.surfaceNum), bands[b]);
        EXPECT_GE(f.graphDownsamplingFactorX, 1);
        EXPECT_GE(f.graphDownsamplingFactorZ, 1);
        // The band bounds are pre-segmented surfaces, the top one above the bottom one.
        EXPECT_EQ(f.octTopSurfaceIndex, b == 0 ? 0 : 6);
        EXPECT_EQ(f.octBottomSurfaceIndex, b == 0 ? 6 : 11);
        EXPECT_LT(f.octTopMargin, 0);
        EXPECT_GT(f.octBottomMargin, 0);
        for (int i = 0; i < f.surfaceNum; ++i)
        {
            const LSurfaceParams& s = f.surfaces[i];
            CheckSurface(s, i == 0);
            EXPECT_GT(s.ratioAlpha, 0.0f);
            EXPECT_LT(s.ratioAlpha, 1.0f);
            // Only the band's bounding surfaces have depths in the band.
            for (const int voi : {s.voiTopSurfaceIndex, s.voiBottomSurfaceIndex})
                EXPECT_TRUE(voi == f.octTopSurfaceIndex || voi == f.octBottomSurfaceIndex)
                    << "surface " << s.index << " bounded by " << voi;
        }
        EXPECT_EQ(f.foveaUse, b == 0);
    }
}

TEST(ConfigDefault, SavesAndReadsBackEqual)
{
    LConfiguration c, back;
    ASSERT_EQ(c.OpenJSON(LAMIVEX_DEFAULT_CONFIGURATION), 0);
    const auto dir = std::filesystem::temp_directory_path();
    const std::string tag = std::to_string(getpid());
    const auto first = dir / ("lamivex_default_1_" + tag + ".json");
    const auto second = dir / ("lamivex_default_2_" + tag + ".json");
    ASSERT_EQ(c.SaveJSON(first.string().c_str()), 0);
    ASSERT_EQ(back.OpenJSON(first.string().c_str()), 0);
    ASSERT_EQ(back.SaveJSON(second.string().c_str()), 0);
    EXPECT_EQ(FileText(first), FileText(second));
    std::filesystem::remove(first);
    std::filesystem::remove(second);
}

TEST(ConfigDefault, InstalledBesideTheExecutables)
{
    // The test binary lies in <build>/tests/layerseg; the file in <build>.
    const auto root = std::filesystem::canonical("/proc/self/exe").parent_path().parent_path().parent_path();
    const auto installed = root / "Configuration-Default.json";
    ASSERT_TRUE(std::filesystem::exists(installed)) << installed;
    EXPECT_EQ(FileText(installed), FileText(LAMIVEX_DEFAULT_CONFIGURATION));
}
