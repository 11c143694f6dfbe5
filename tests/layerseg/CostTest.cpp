/*
 * Checks cost volumes, 2D masks and the cost filters of LCostProcess on small synthetic volumes.
 * makeVolume fills an LCost from a field in x-fastest order. surfCosts runs SurfCosts on a fresh
 * LCostProcess and copies the output into a vector in that same order, and maxAbsDiff compares two
 * such vectors, so every test can index a result as x + size.x * (y + size.y * z). The tests cover
 * creating and refusing sizes, saving, where an edge's cost is least, the weight and transition
 * mappings, which smoothing passes run, chained calls and the region cost classes.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "layercost/L2DData.h"
#include "layercost/LCost.h"
#include "layerseg/LCostProcess.h"
#include "octlib/IOCT.h"

namespace
{

using Image = LCostProcess::ImageType;
using Field = std::function<float(int x, int y, int z)>;

// A cost volume filled with field(x, y, z).
LCost makeVolume(OCTLib::I3DPoint size, OCTLib::I3DPointf spacing, const Field& field)
{
    LCost cost;
    cost.Create(size, spacing);
    float* values = cost.Buffer();
    for (int z = 0; z < size.z; ++z)
        for (int y = 0; y < size.y; ++y)
            for (int x = 0; x < size.x; ++x)
                values[x + size.x * (y + size.y * z)] = field(x, y, z);
    return cost;
}

// Copies every pixel of the image's largest possible region in buffer order, so the vector lines
// up with makeVolume's indexing.
std::vector<float> values(const Image::Pointer& image)
{
    const size_t n = image->GetLargestPossibleRegion().GetNumberOfPixels();
    return std::vector<float>(image->GetBufferPointer(), image->GetBufferPointer() + n);
}

// A new LCostProcess per call keeps each result independent of earlier calls. A null result is
// reported as a test failure and gives an empty vector, so callers still run and maxAbsDiff then
// flags the size mismatch.
std::vector<float> surfCosts(const LCost& volume, int mode, int order, std::vector<double> sigmas,
                             LVOXELTRANSITION transition, float weight)
{
    LCostProcess process;
    process.SetImage(volume.image);
    Image::Pointer result = process.SurfCosts(mode, order, sigmas, transition, weight);
    EXPECT_TRUE(result);
    return result ? values(result) : std::vector<float>();
}

// Differing sizes are reported as a failure, but the common prefix is still compared; two empty
// vectors give 0.
float maxAbsDiff(const std::vector<float>& a, const std::vector<float>& b)
{
    EXPECT_EQ(a.size(), b.size());
    float most = 0.0f;
    for (size_t i = 0; i < std::min(a.size(), b.size()); ++i)
        most = std::max(most, std::fabs(a[i] - b[i]));
    return most;
}

const OCTLib::I3DPointf kUnit = {1.0f, 1.0f, 1.0f};

} // namespace

TEST(CostVolume, CreateAndMaskCreate)
{
    LCost cost;
    // A default LCost is not created and holds no image until Create succeeds.
    EXPECT_FALSE(cost.isCreated);
    EXPECT_FALSE(cost.image);
    // A zero z spacing is still accepted; 4 * 5 * 6 gives the 120 pixels checked below.
    cost.Create({4, 5, 6}, {0.01f, 0.002f, 0.0f});
    ASSERT_TRUE(cost.isCreated);
    EXPECT_EQ(cost.image->GetLargestPossibleRegion().GetNumberOfPixels(), 120u);
    EXPECT_EQ(cost.size, (OCTLib::I3DPoint{4, 5, 6}));
    EXPECT_FLOAT_EQ(float(cost.image->GetSpacing()[0]), 0.01f);
    EXPECT_FLOAT_EQ(float(cost.image->GetSpacing()[1]), 0.002f);

    // A size the volume could never have is refused without allocating.
    for (OCTLib::I3DPoint bad : {OCTLib::I3DPoint{-1, 5, 5}, OCTLib::I3DPoint{2000000000, 2000000000, 8}})
    {
        LCost refused;
        refused.Create(bad, kUnit);
        EXPECT_FALSE(refused.isCreated);
        EXPECT_FALSE(refused.image);
    }

    L2DData mask;
    EXPECT_FALSE(mask.isCreated);
    // Create returns 0 and zero-fills all 7 * 3 = 21 bytes of the mask.
    ASSERT_EQ(mask.Create(7, 3), 0);
    EXPECT_TRUE(mask.isCreated);
    EXPECT_EQ(mask.width, 7);
    EXPECT_EQ(mask.height, 3);
    EXPECT_TRUE(std::all_of(mask.Buffer(), mask.Buffer() + 21, [](unsigned char v) { return v == 0; }));
    // A failed Create on a mask that was already created returns -1 and leaves it marked as not
    // created.
    EXPECT_EQ(mask.Create(-2, 3), -1);
    EXPECT_FALSE(mask.isCreated);
}

TEST(CostVolume, SaveReportsWriterFailure)
{
    OCTLib::IOCT registersImageIO; // the OCT library registers the file writers
    (void)registersImageIO;
    LCost cost = makeVolume({3, 4, 2}, kUnit, [](int x, int y, int z) { return float(x + y + z); });
    const std::string path = testing::TempDir() + "lamivex_cost_save.mha";
    EXPECT_EQ(cost.Save(path.c_str()), 0);
    // Both the .mha file and its .raw companion are removed, so repeated runs start from an empty
    // temporary folder.
    std::remove(path.c_str());
    std::remove((testing::TempDir() + "lamivex_cost_save.raw").c_str());
    // An unwritable folder makes Save return -1, and so does a mask that was never created.
    EXPECT_EQ(cost.Save("/nonexistent-folder/cost.mha"), -1);
    L2DData mask;
    EXPECT_EQ(mask.Save("/tmp/never-written.mha"), -1); // no mask yet
}

TEST(SurfaceCosts, DarkToBrightEdgeHasItsMinimumAtTheEdge)
{
    // Dark above row 20, bright from row 20 down; voxel size 1 x 0.5 x 2 mm.
    const OCTLib::I3DPoint size = {6, 40, 5};
    // A step from 2000 to 50000 at row 20; the order-1, mode-3 costs are taken once per
    // transition, both with weight 3.
    LCost step = makeVolume(size, {1.0f, 0.5f, 2.0f},
                            [](int, int y, int) { return y < 20 ? 2000.0f : 50000.0f; });
    const std::vector<float> dark = surfCosts(step, 3, 1, {1.0, 1.5, 2.0},
                                              LVOXELTRANSITION_DARK_TO_BRIGHT, 3.0f);
    const std::vector<float> bright = surfCosts(step, 3, 1, {1.0, 1.5, 2.0},
                                                LVOXELTRANSITION_BRIGHT_TO_DARK, 3.0f);
    for (int z = 0; z < size.z; ++z)
        for (int x = 0; x < size.x; ++x)
        {
            // best starts at row 0 and moves only on a strictly lower cost, so ties keep the upper
            // row.
            int best = 0;
            for (int y = 0; y < size.y; ++y)
            {
                const size_t i = x + size.x * (y + size.y * size_t(z));
                if (dark[i] < dark[x + size.x * (best + size.y * size_t(z))])
                    best = y;
                // The two transitions mirror each other around half the weight.
                EXPECT_NEAR(dark[i] + bright[i], 3.0f, 1e-4f);
            }
            // The bound |best - 19.5| <= 1 accepts only rows 19 and 20, the rows on either side of
            // the step; the least cost must also be below half the weight, 1.5.
            EXPECT_LE(std::fabs(best - 19.5), 1.0) << "column " << x << ", " << z;
            EXPECT_LT(dark[x + size.x * (best + size.y * size_t(z))], 1.5f);
        }
}

TEST(SurfaceCosts, NoneTransitionKeepsTheDerivativePerSample)
{
    // A ramp of 100 per sample along y: its first derivative is 100 per sample
    // whatever the voxel size, and no weight applies.
    LCost ramp = makeVolume({5, 30, 4}, {0.5f, 0.25f, 3.0f},
                            [](int, int y, int) { return 100.0f * float(y); });
    // With LVOXELTRANSITION_NONE the weight is not applied, so weights 1 and 7 must give
    // bit-identical outputs.
    const std::vector<float> d1 = surfCosts(ramp, 1, 1, {1.0, 0.75, 1.0}, LVOXELTRANSITION_NONE, 1.0f);
    const std::vector<float> d7 = surfCosts(ramp, 1, 1, {1.0, 0.75, 1.0}, LVOXELTRANSITION_NONE, 7.0f);
    EXPECT_EQ(maxAbsDiff(d1, d7), 0.0f);
    // Only rows 10 to 19 of column 2 in B-scan 0 are checked, away from the first and last rows;
    // despite the 0.25 spacing the derivative stays 100 per sample.
    for (int y = 10; y < 20; ++y)
        EXPECT_NEAR(d1[2 + 5 * y], 100.0f, 1.0f) << "row " << y;

    // Dark to bright maps the same derivative linearly.
    const std::vector<float> mapped = surfCosts(ramp, 1, 1, {1.0, 0.75, 1.0},
                                                LVOXELTRANSITION_DARK_TO_BRIGHT, 2.0f);
    // Dark to bright maps a derivative d to (0.5 - 0.5 * d / 65535) * weight; for d = 100 and
    // weight 2 that is about 0.99847, so a rise costs less than half the weight.
    for (size_t i = 0; i < d1.size(); ++i)
        EXPECT_NEAR(mapped[i], (0.5f - 0.5f * d1[i] / 65535.0f) * 2.0f, 1e-5f);
}

TEST(SurfaceCosts, ModeThreeDiffersFromModeTwoOnlyWhereTheInputVariesAlongZ)
{
    const OCTLib::I3DPoint size = {8, 24, 9};
    const std::vector<double> sigmas = {1.0, 1.0, 1.5};
    // Every B-scan of this volume is the same, so smoothing across B-scans can move values only
    // slightly, by less than 0.05.
    LCost flatInZ = makeVolume(size, kUnit, [](int x, int y, int) {
        return float((x * 37 + y * y * 11) % 3000);
    });
    EXPECT_LT(maxAbsDiff(surfCosts(flatInZ, 2, 1, sigmas, LVOXELTRANSITION_NONE, 1.0f),
                         surfCosts(flatInZ, 3, 1, sigmas, LVOXELTRANSITION_NONE, 1.0f)),
              0.05f);

    LCost variesInZ = makeVolume(size, kUnit, [](int x, int y, int z) {
        // Adds 20000 to B-scan 4 below row 12. At voxel (3, 13, 4), index 3 + 8 * (13 + 24 * 4) =
        // 875, mode 3 also smooths across B-scans and mixes that B-scan with its neighbours, so
        // the two outputs must differ by more than 100.
        return float((x * 37 + y * y * 11) % 3000) + (z == 4 && y > 12 ? 20000.0f : 0.0f);
    });
    const std::vector<float> two = surfCosts(variesInZ, 2, 1, sigmas, LVOXELTRANSITION_NONE, 1.0f);
    const std::vector<float> three = surfCosts(variesInZ, 3, 1, sigmas, LVOXELTRANSITION_NONE, 1.0f);
    const size_t atEdge = 3 + size.x * (13 + size.y * size_t(4));
    EXPECT_GT(std::fabs(two[atEdge] - three[atEdge]), 100.0f);
}

TEST(SurfaceCosts, PassesThatCannotRunAreSkipped)
{
    // Each case names a run that must equal another run with other settings, or equal the
    // untouched input when sameAsMode is 0.
    struct Case
    {
        const char* name;
        OCTLib::I3DPoint size;
        int mode;
        std::vector<double> sigmas;
        int sameAsMode; // the mode whose result it must equal, 0: no filtering at all
        std::vector<double> sameAsSigmas;
    };
    const std::vector<Case> cases = {
        {"three B-scans skip the z pass", {6, 20, 3}, 3, {1.0, 1.0, 1.0}, 2, {1.0, 1.0, 1.0}},
        {"zero x sigma skips the x pass", {6, 20, 5}, 2, {0.0, 1.0, 1.0}, 1, {1.0, 1.0, 1.0}},
        {"negative z sigma skips the z pass", {6, 20, 5}, 3, {1.0, 1.0, -2.0}, 2, {1.0, 1.0, 1.0}},
        {"three samples along y skip every pass", {6, 3, 5}, 1, {1.0, 1.0, 1.0}, 0, {}},
        {"missing sigmas skip every pass", {6, 20, 5}, 3, {}, 0, {}},
        {"an unknown mode filters nothing", {6, 20, 5}, 9, {1.0, 1.0, 1.0}, 0, {}},
        {"a single A-scan skips the x pass", {1, 20, 5}, 2, {1.0, 1.0, 1.0}, 1, {1.0, 1.0, 1.0}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        // Every axis varies, so a pass that ran when it should have been skipped would change the
        // output.
        LCost volume = makeVolume(c.size, kUnit, [](int x, int y, int z) {
            return float(1000 * x + 50 * y * y + 300 * z);
        });
        // Copied before filtering, so it serves as the expected output for sameAsMode 0 and also
        // shows afterwards that the volume given to SetImage kept its values.
        const std::vector<float> input(volume.Buffer(), volume.Buffer() + volume.image->GetLargestPossibleRegion().GetNumberOfPixels());
        const std::vector<float> got = surfCosts(volume, c.mode, 1, c.sigmas, LVOXELTRANSITION_NONE, 1.0f);
        const std::vector<float> want = c.sameAsMode == 0
            ? input
            : surfCosts(volume, c.sameAsMode, 1, c.sameAsSigmas, LVOXELTRANSITION_NONE, 1.0f);
        EXPECT_EQ(maxAbsDiff(got, want), 0.0f);
        // The volume handed to SetImage is never changed.
        EXPECT_EQ(maxAbsDiff(input, std::vector<float>(volume.Buffer(), volume.Buffer() + input.size())), 0.0f);
    }
}

TEST(SurfaceCosts, SecondCallWorksOnTheFirstResultAndEmptyVolumesMapNothing)
{
    LCost ramp = makeVolume({4, 16, 4}, kUnit, [](int, int y, int) { return 10.0f * y; });
    LCostProcess process;
    process.SetImage(ramp.image);
    // SetImage records the image size, here 16 along y.
    EXPECT_EQ(process.size[1], 16);
    Image::Pointer first = process.SurfCosts(1, 0, {1.0, 1.0, 1.0}, LVOXELTRANSITION_DARK_TO_BRIGHT, 1.0f);
    ASSERT_TRUE(first);
    EXPECT_NE(first.GetPointer(), ramp.image.GetPointer());
    // SurfCosts returns a new image and also stores it as process.image, so a later call on this
    // process starts from this result, not from ramp.
    EXPECT_EQ(process.image.GetPointer(), first.GetPointer());

    LCost empty;
    // A zero width is accepted, unlike the negative size refused earlier, and gives a created
    // volume with no pixels.
    empty.Create({0, 10, 4}, kUnit);
    ASSERT_TRUE(empty.isCreated);
    LCostProcess emptyProcess;
    emptyProcess.SetImage(empty.image);
    Image::Pointer mapped = emptyProcess.SurfCosts(3, 1, {1.0, 1.0, 1.0}, LVOXELTRANSITION_BRIGHT_TO_DARK, 1.0f);
    ASSERT_TRUE(mapped);
    EXPECT_EQ(mapped->GetLargestPossibleRegion().GetNumberOfPixels(), 0u);
    // RegionCosts returns the image it works on, which after SurfCosts is that same empty result.
    EXPECT_EQ(emptyProcess.RegionCosts(1.0f, 1.0f, LREGIONCLASS_MEDIUM, 1.0f).GetPointer(),
              mapped.GetPointer());

    LCostProcess noImage;
    // Without SetImage, both calls return null.
    EXPECT_FALSE(noImage.SurfCosts(3, 1, {1.0, 1.0, 1.0}, LVOXELTRANSITION_NONE, 1.0f));
    EXPECT_FALSE(noImage.RegionCosts(1.0f, 1.0f, LREGIONCLASS_DARK, 1.0f));
}

TEST(RegionCosts, ClassesAsATable)
{
    // mean 1000, sd 100, weight 8.
    struct Case
    {
        LREGIONCLASS regionClass;
        float value;
        float cost;
    };
    // Each class runs on a fresh volume holding every value of the table, and only the rows of
    // that class are checked. With mean 1000, sd 100 and weight 8, MEDIUM costs 0 within one sd,
    // half the weight at 1.5 sd (1150 and 850 give 4) and the full weight from 2 sd on, so 5000 is
    // capped at 8. DARK charges only values above the mean, BRIGHT only values below it, and NONE
    // keeps each value as it was.
    const std::vector<Case> cases = {
        {LREGIONCLASS_MEDIUM, 1000.0f, 0.0f}, {LREGIONCLASS_MEDIUM, 900.0f, 0.0f},
        {LREGIONCLASS_MEDIUM, 1100.0f, 0.0f}, {LREGIONCLASS_MEDIUM, 1150.0f, 4.0f},
        {LREGIONCLASS_MEDIUM, 850.0f, 4.0f},  {LREGIONCLASS_MEDIUM, 1200.0f, 8.0f},
        {LREGIONCLASS_MEDIUM, 800.0f, 8.0f},  {LREGIONCLASS_MEDIUM, 5000.0f, 8.0f},
        {LREGIONCLASS_DARK, 1000.0f, 0.0f},   {LREGIONCLASS_DARK, 800.0f, 0.0f},
        {LREGIONCLASS_DARK, 0.0f, 0.0f},      {LREGIONCLASS_DARK, 1150.0f, 4.0f},
        {LREGIONCLASS_DARK, 1200.0f, 8.0f},   {LREGIONCLASS_BRIGHT, 1000.0f, 0.0f},
        {LREGIONCLASS_BRIGHT, 1200.0f, 0.0f}, {LREGIONCLASS_BRIGHT, 850.0f, 4.0f},
        {LREGIONCLASS_BRIGHT, 800.0f, 8.0f},  {LREGIONCLASS_NONE, 1234.0f, 1234.0f},
    };
    for (LREGIONCLASS regionClass : {LREGIONCLASS_NONE, LREGIONCLASS_DARK, LREGIONCLASS_MEDIUM, LREGIONCLASS_BRIGHT})
    {
        LCost copy = makeVolume({int(cases.size()), 1, 1}, kUnit, [&](int x, int, int) { return cases[x].value; });
        LCostProcess process;
        process.SetImage(copy.image);
        Image::Pointer result = process.RegionCosts(1000.0f, 100.0f, regionClass, 8.0f);
        // RegionCosts writes into the image given to SetImage and returns that same image.
        ASSERT_EQ(result.GetPointer(), copy.image.GetPointer()); // in place
        for (size_t i = 0; i < cases.size(); ++i)
        {
            if (cases[i].regionClass == regionClass)
            {
                EXPECT_NEAR(copy.Buffer()[i], cases[i].cost, 1e-5f)
                    << "class " << regionClass << ", value " << cases[i].value;
            }
        }
    }
}

TEST(RegionCosts, ZeroDeviationCostsNothingOnlyAtTheMean)
{
    LCost volume = makeVolume({3, 1, 1}, kUnit, [](int x, int, int) { return 999.0f + x; });
    LCostProcess process;
    process.SetImage(volume.image);
    // With zero deviation only the exact mean, 1000, costs 0; 999 and 1001 each get the full
    // weight, 5.
    process.RegionCosts(1000.0f, 0.0f, LREGIONCLASS_MEDIUM, 5.0f);
    EXPECT_EQ(volume.Buffer()[0], 5.0f);
    EXPECT_EQ(volume.Buffer()[1], 0.0f);
    EXPECT_EQ(volume.Buffer()[2], 5.0f);
}
