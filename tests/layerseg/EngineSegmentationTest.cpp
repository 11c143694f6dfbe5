#include <cmath>
#include <cstdio>
#include <vector>

#include <gtest/gtest.h>

#include "layerseg/LConfiguration.h"
#include "layerseg/LOCTLayerSegVOQ.h"
#include "octlib/VolumeGeometry.h"
#include "tests/support/EngineRun.h"
#include "tests/support/SyntheticRetina.h"
#include "tests/support/TempDir.h"

using OCTLib::I3DPoint;

TEST(EngineSegmentation, CompactSyntheticRetinaWithinTwoRowsOfItsTruth)
{
    const SyntheticRetina retina(SyntheticRetinaParams::Compact(1));
    LConfiguration config;
    ASSERT_EQ(config.OpenJSON(LAMIVEX_DEFAULT_CONFIGURATION), 0);
    testsupport::TempDir dir;
    GraphSeg driver;
    driver.SigGetResultPath.connect([&](std::string& folder) { folder = dir.Folder(); });
    driver.ChooseConfiguration(&config, "Configuration-Default.json");
    // The fovea of band 2, found by its costs on the band built from the pre
    // step (the final run's band 3 costs reset it, and its results replace
    // the pre surfaces the band is built from): computed once between the
    // steps; the final step then builds its bands anew.
    LOCTLayerSegVOQ& e = driver.Engine();
    I3DPoint fovea{-1, -1, -1};
    EngineRun run;
    run.afterStage = [&](const EngineStage& stage) {
        if (stage.name != "save pre")
            return;
        if (e.FinalCreateFlatOCT() == 0 && e.FinalCreateBandOCT(LSEGMENTATION_BAND2) == 0)
        {
            e.FinalCreateBandCosts(LSEGMENTATION_BAND2);
            fovea = e.foveaPoint;
        }
    };
    testing::internal::CaptureStdout();
    const int status = run.Run(driver, StudyImageOf(retina.oct), "case");
    testing::internal::GetCapturedStdout();
    ASSERT_EQ(status, 0) << run.stages.back().name;

    const I3DPoint size = retina.oct.size;
    const float um = retina.oct.voxelSize.y * 1000.0f;
    for (int s = 0; s < 12; ++s)
    {
        double sum = 0, signedSum = 0, preSum = 0;
        int within = 0;
        for (int z = 0; z < size.z; ++z)
            for (int x = 0; x < size.x; ++x)
            {
                const int found = e.DepthAt(e.origSmoothSurfaces, s, x, z);
                const int error = std::abs(found - retina.Depth(s, x, z));
                sum += error;
                signedSum += found - retina.Depth(s, x, z);
                within += error <= 2;
            }
        const int columns = size.x * size.z;
        // Goal: within 2 rows in 98% of the columns, a mean error of at most 1 row.
        EXPECT_GE(within, 0.98 * columns) << "surface " << s;
        EXPECT_LE(sum / columns, 1.0) << "surface " << s;
        std::printf("surface %2d: mean %.2f rows (%.1f um), signed %.2f, %.1f%% within 2 rows\n", s,
                    sum / columns, sum / columns * um, signedSum / columns, 100.0 * within / columns);
        (void)preSum;
    }
    EXPECT_LE(std::abs(fovea.x - retina.fovea.x), 1);
    EXPECT_LE(std::abs(fovea.z - retina.fovea.z), 1);
    std::printf("fovea found (%d, %d, %d), true (%d, %d, %d)\n", fovea.x, fovea.y, fovea.z, retina.fovea.x, retina.fovea.y, retina.fovea.z);
}
