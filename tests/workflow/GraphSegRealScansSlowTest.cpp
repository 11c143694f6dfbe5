// Real single-B-scan exports opened by the study store run through both
// steps of the driver with the default configuration: edits at the edge,
// undo, both result files.

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "layerseg/LNudgeLines.h"
#include "octlib/ISurfaces.h"
#include "studydata/DataModule.h"
#include "tests/workflow/GraphSegFixture.h"

TEST(GraphSegRealScans, SingleBScansRunThroughBothSteps)
{
    const char* env = std::getenv("LAMIVEX_REALDATA");
    // LAMIVEX_REALDATA overrides the data folder; otherwise a path relative to the working
    // directory is used.
    const std::string folder = env != nullptr ? env : "../shared/realdata";
    for (const char* name : {"heidelberg-circle-scan.vol", "heidelberg-macula-line.vol",
                             "heidelberg-disc-circle.vol"})
    {
        SCOPED_TRACE(name);
        const std::string path = folder + "/" + name;
        // A scan that is not present is reported and skipped, so the test still passes without the
        // data.
        if (!std::ifstream(path))
        {
            std::printf("skipped: %s not found\n", path.c_str());
            continue;
        }
        DriverFixture f;
        // The fast configuration loaded by the fixture is replaced with the default one; the open
        // result is not checked here.
        f.config.OpenJSON(DefaultConfigurationPath().c_str());
        f.driver.ChooseConfiguration(&f.config, "Configuration-Default.json");
        // The fixture's synthetic image is replaced by the scan read from disk, with the reader's
        // output captured.
        Captured(f.out, f.err, [&] { f.image = DataModule::readOCTImage(path.c_str()); });
        ASSERT_TRUE(f.image);
        const auto size = f.image->GetLargestPossibleRegion().GetSize();
        const auto spacing = f.image->GetSpacing();
        // One column per A-scan across all B-scans: surface 2's pre mesh must carry one depth for
        // each.
        const size_t columns = size[0] * size[2];

        ASSERT_TRUE(f.Run(true)) << f.err;
        ASSERT_EQ(f.meshes.depths[2].size(), columns);
        // A click one column past the last A-scan edits the last one.
        const float depth = float(f.meshes.depths[1][size[0] - 1]) * float(spacing[1]);
        // The first point's x is size[0] columns, one past the last index size[0] - 1; the second
        // lies 40 columns inside.
        f.Edit(1, 2, {vnl_float_3(float(size[0]) * float(spacing[0]), depth, 0.0f),
                      vnl_float_3(float(size[0] - 40) * float(spacing[0]), depth, 0.0f)});
        ASSERT_EQ(f.driver.Engine().preNudgePoints.size(), 1u);
        // The out-of-range first point must have been clamped to column size[0] - 1.
        EXPECT_EQ(f.driver.Engine().preNudgePoints[0][0].x, int(size[0]) - 1);
        ASSERT_TRUE(f.Save()) << f.err;

        ASSERT_TRUE(f.Run(false)) << f.err;
        // The final step sends twelve surface ids.
        EXPECT_EQ(f.meshes.ids.size(), 12u);
        for (const auto& [id, depths] : f.meshes.depths)
            for (int d : depths)
                ASSERT_TRUE(d >= 0 && d < int(size[1])) << id;
        // An edit three rows below surface 0 at column 10, undone straight after, so only the pre
        // edit should remain.
        f.Edit(0, 1, {vnl_float_3(10.0f * float(spacing[0]), float(f.meshes.depths[0][10] + 3) *
                                                               float(spacing[1]), 0.0f)});
        f.Undo();
        ASSERT_TRUE(f.Save()) << f.err;
        OCTLib::ISurfaces set;
        ASSERT_EQ(set.OpenXML(f.File("_Surfaces_Retina-VOQ-Final.xml").c_str()), 0);
        EXPECT_EQ(set.surfaceNum, 12);
        LNudgeLines carried;
        ASSERT_EQ(carried.OpenXML(f.File("_NudgeLines_Retina-VOQ-Final.xml").c_str()), 0);
        // With the final edit undone, the final nudge-line file holds a single line.
        EXPECT_EQ(carried.lineNum, 1);
    }
}
