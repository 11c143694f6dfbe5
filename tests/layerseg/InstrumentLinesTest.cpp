/*
 * Checks the reader of boundary lines drawn by the instrument. On a real single line scan it
 * expects the image size, three lines, a nerve fibre line that is NaN in every column, and the ILM
 * above Bruch's membrane wherever both have a value. A column or line index out of range also
 * gives NaN. A truncated file and a missing file both return -1 and leave no lines.
 */
#include <cmath>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/InstrumentLines.h"
#include "tests/support/TempDir.h"

TEST(InstrumentLines, ReadsTheLinesOfARealScan)
{
    const std::string path = RealDataFile("heidelberg-macula-line.vol");
    if (path.empty())
        GTEST_SKIP() << "heidelberg-macula-line.vol not found (set LAMIVEX_REALDATA)";
    InstrumentLines lines;
    ASSERT_EQ(lines.Open(path), 0);
    EXPECT_EQ(lines.sizeX, 768);
    EXPECT_EQ(lines.sizeY, 496);
    EXPECT_EQ(lines.sizeZ, 1);
    EXPECT_EQ(lines.lineCount, 3);
    // Counts the columns where the ILM and Bruch's membrane both have a value; more than 600 of
    // the 768 must.
    int both = 0;
    for (int x = 0; x < lines.sizeX; ++x)
    {
        // The line scan has no nerve fibre line: every value is the "no line" mark.
        EXPECT_TRUE(std::isnan(lines.Depth(InstrumentLines::nerveFibre, x, 0)));
        const float ilm = lines.Depth(InstrumentLines::ilm, x, 0);
        const float bm = lines.Depth(InstrumentLines::bruchsMembrane, x, 0);
        if (std::isnan(ilm) || std::isnan(bm))
            continue;
        ++both;
        EXPECT_LT(ilm, bm);
    }
    EXPECT_GT(both, 600);
    EXPECT_TRUE(std::isnan(lines.Depth(0, -1, 0)));
    EXPECT_TRUE(std::isnan(lines.Depth(3, 0, 0)));

    // A file cut inside the first B-scan header is refused.
    std::ifstream in(path, std::ios::binary);
    std::vector<unsigned char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    bytes.resize(2048 + 768 * 768 + 100);
    testsupport::TempDir dir;
    dir.WriteFile("cut.vol", bytes);
    InstrumentLines cut;
    // A refused Open leaves lineCount at 0.
    EXPECT_EQ(cut.Open(dir.Path("cut.vol")), -1);
    EXPECT_EQ(cut.lineCount, 0);
    EXPECT_EQ(cut.Open(dir.Path("missing.vol")), -1);
}
