#include <gtest/gtest.h>

#include "octlib/ISurfaces.h"

using OCTLib::ISurfaces;

TEST(SurfaceTable, ReferenceAndLegacyRows)
{
    ISurfaces set;
    EXPECT_FALSE(set.isAllocated);
    EXPECT_EQ(set.labelTexts[24], "NA");
    EXPECT_EQ(set.nameTexts[24], "Reference surface for OCT flattening (REF)");
    EXPECT_EQ(set.legacyNumbers[15], "7");
}
