// Editing-data files written before final files marked their carried lines
// replay as they always did: the results below were written from them by
// the engine of that time.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "layerseg/LNudgeLines.h"
#include "tests/layerseg/EditFixture.h"
#include "tests/support/TempDir.h"
#include "tests/support/XMLFileFixture.h"

using testsupport::MaskDateTime;
using testsupport::ReadTextFile;
using testsupport::TempDir;
using testsupport::TestDataFile;

TEST(ReplayOldFiles, ResultsAreByteEqualToThoseOfBefore)
{
    TempDir dir;
    LOCTLayerSegVOQ e;
    ASSERT_TRUE(SearchedEngine(e));
    testing::internal::CaptureStderr();
    ASSERT_EQ(e.PreOpenNudgeLinesXML(TestDataFile("NudgeLines-OldPre.xml").c_str()), 0);
    ASSERT_EQ(e.preNudgePoints.size(), 2u);
    ASSERT_EQ(e.PreSaveNudgeLinesXML(dir.Path("pre.xml").c_str()), 0);
    ASSERT_EQ(e.PreSaveSurfacesXML(dir.Path("preSurfaces.xml").c_str()), 0);
    ASSERT_EQ(e.FinalOpenNudgeLinesXML(TestDataFile("NudgeLines-OldFinal.xml").c_str()), 0);
    ASSERT_EQ(e.FinalSaveSurfacesXML(dir.Path("finalSurfaces.xml").c_str()), 0);
    testing::internal::GetCapturedStderr();
    // The two lines that repeat the pre edits are not applied again.
    EXPECT_EQ(e.finalNudgePoints.size(), 4u);

    const std::pair<const char*, std::string> results[] = {
        {"OldReplay-PreNudgeLines.xml", dir.Path("pre.xml")},
        {"OldReplay-PreSurfaces.xml", dir.Path("preSurfaces.xml")},
        {"OldReplay-FinalSurfaces.xml", dir.Path("finalSurfaces.xml")},
    };
    for (const auto& [golden, written] : results)
    {
        EXPECT_EQ(MaskDateTime(ReadTextFile(written)), ReadTextFile(TestDataFile(golden)))
            << golden;
    }
}
