/*
 * Exercises DataModule's knee studies, found by study name in a temporary folder: opening the
 * image and resampling it onto an isotropic display grid, label volumes that must match that grid,
 * mesh sets and region-of-interest files, threshold masks with majority smoothing, intensities at
 * points and calcified volumes. The KneeTest fixture points every configured folder at that
 * folder, keeps the last pair of corner lists sent by SigROI and counts the sends. openKnee writes
 * "knee.mha" and opens it as kind 0, and each test calls it before anything else. blockSample and
 * majorityOracle build masks without the store, so smoothing results can be compared voxel by
 * voxel.
 */
#include <algorithm>

#include <QDir>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include "StudyFixtures.h"
#include "studydata/DataModule.h"
#include "studydata/GraphHelper.h"

namespace
{

using Corners = DataModule::CornerList;

// Builds a 4-D corner with the time coordinate at 0, like the corners the store sends, so whole
// points can be compared with EXPECT_EQ.
itk::Point<double, 4> corner(double x, double y, double z)
{
    itk::Point<double, 4> p;
    p[0] = x;
    p[1] = y;
    p[2] = z;
    p[3] = 0.0;
    return p;
}

class KneeTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(folder.isValid());
        // The ".mha" and "_vol.mha" suffixes are what make "knee.mha" the study image and
        // "knee_l_vol.mha" a label volume of it in the tests below.
        store.SetConfig({folder.path(), folder.path(), folder.path(), ".mha", "_vol.mha"});
        // Only the latest pair is kept; roiCount tells a single send from several.
        store.SigROI.connect([this](Corners first, Corners second) {
            roiFirst = first;
            roiSecond = second;
            ++roiCount;
        });
    }
    QString path(const QString& name) const { return folder.path() + "/" + name; }
    // Each call overwrites "knee.mha", so a test can reopen the study with another size, spacing
    // or sample function.
    void openKnee(OCTLib::I3DPoint size, OCTLib::I3DPointf voxel,
                  const SampleFunction& sample = rampSample)
    {
        writeVolume(path("knee.mha"), size, voxel, sample);
        store.OpenKneeData(0, "knee");
        ASSERT_TRUE(store.image);
    }
    QTemporaryDir folder;
    DataModule store;
    Corners roiFirst, roiSecond;
    int roiCount = 0;
};

TEST_F(KneeTest, DisplayGridIsIsotropicAndRounded)
{
    // displaySize is the voxel count per axis once every axis takes the finest spacing, with one
    // time point last; in the second case x and y keep 40 and z becomes 20 x 0.4 / 0.3 = 26.67,
    // rounded to 27; the third gives 10 x 0.5 / 0.25 = 20, then 20 and 30.
    struct Case
    {
        OCTLib::I3DPoint size;
        OCTLib::I3DPointf voxel;
        std::array<uint64_t, 4> displaySize;
    } cases[] = {
        // 12 x 1.0 / 0.3f is 39.99999...: rounded to 40, not cut to 39.
        {{40, 40, 12}, {0.3f, 0.3f, 1.0f}, {40, 40, 40, 1}},
        {{40, 40, 20}, {0.3f, 0.3f, 0.4f}, {40, 40, 27, 1}},
        {{10, 20, 30}, {0.5f, 0.25f, 0.25f}, {20, 20, 30, 1}},
    };
    // announced holds what SigImage last sent, so it can be compared with store.image and, after a
    // failed open, seen to be null.
    DataModule::ImageType::Pointer announced;
    store.SigImage.connect([&announced](DataModule::ImageType::Pointer image) { announced = image; });
    AnnouncementRecorder recorder(store);
    for (const Case& c : cases)
    {
        openKnee(c.size, c.voxel);
        EXPECT_EQ(store.displaySize, c.displaySize);
        const double finest = std::min({double(c.voxel.x), double(c.voxel.y), double(c.voxel.z)});
        for (int a = 0; a < 3; ++a)
            EXPECT_DOUBLE_EQ(store.displaySpacing[a], finest);
        EXPECT_EQ(announced.GetPointer(), store.image.GetPointer());
        EXPECT_EQ(store.studyName, "knee");
        EXPECT_TRUE(recorder.announcements.back().opened);
        EXPECT_EQ(recorder.announcements.back().info.displaySize, c.displaySize);
    }
    // A study with no file clears the image: SigImage sends a null pointer and the last
    // announcement reports a failed open.
    store.OpenKneeData(0, "missing");
    EXPECT_FALSE(announced);
    EXPECT_FALSE(recorder.announcements.back().opened);
}

TEST_F(KneeTest, LabelVolumeMustLieOnTheDisplayGrid)
{
    // Three slices at 1.0 over the finest spacing 0.3 give 10, so the display grid is 10 x 10 x 10
    // with one time point.
    openKnee({10, 10, 3}, {0.3f, 0.3f, 1.0f});
    ASSERT_EQ(store.displaySize, (std::array<uint64_t, 4>{10, 10, 10, 1}));
    // Builds an all-zero label volume with the display spacing and nz slices; only nz = 10 matches
    // the grid.
    auto labels = [this](uint64_t nz) {
        auto volume = DataModule::LabelVolumeType::New();
        DataModule::LabelVolumeType::RegionType region;
        region.SetSize({{10, 10, nz, 1}});
        volume->SetRegions(region);
        DataModule::LabelVolumeType::SpacingType spacing;
        for (int a = 0; a < 4; ++a)
            spacing[a] = store.displaySpacing[a];
        volume->SetSpacing(spacing);
        volume->Allocate(true);
        return volume;
    };
    // "knee_l" matches the grid and opens, "knee_s" is one slice short and is refused, and
    // "knee_missing" has no file; each still gets a kind-1 announcement.
    ASSERT_TRUE(DataModule::writeITKImage(labels(10), path("knee_l_vol.mha").toStdString().c_str()));
    ASSERT_TRUE(DataModule::writeITKImage(labels(9), path("knee_s_vol.mha").toStdString().c_str()));
    AnnouncementRecorder recorder(store);
    struct Case
    {
        const char* name;
        bool opened;
    } cases[] = {{"knee_l", true}, {"knee_s", false}, {"knee_missing", false}};
    for (const Case& c : cases)
    {
        store.OpenKneeData(1, c.name);
        EXPECT_EQ(recorder.announcements.back().kind, 1) << c.name;
        EXPECT_EQ(recorder.announcements.back().opened, c.opened) << c.name;
        EXPECT_EQ(bool(store.labelVolume), c.opened) << c.name;
    }
    // A name that does not begin with the study name is dropped before any announcement, so the
    // count is unchanged.
    const size_t count = recorder.announcements.size();
    store.OpenKneeData(1, "other_l"); // not of this study
    EXPECT_EQ(recorder.announcements.size(), count);
}

TEST_F(KneeTest, MeshesByPatternAndRegionsOfInterest)
{
    // At unit spacing the display grid equals the 400 x 300 x 2 image, so ROI corners are in
    // voxels and z has only the indices 0 and 1.
    openKnee({400, 300, 2}, {1.0f, 1.0f, 1.0f});
    auto mesh = DataModule::MeshPointer::New();
    GraphHelper::setupRegularMeshTopology(mesh, 2, 3, true, false);
    // The surface number 2 sizes the list to three entries; entry 0 has no file and stays null.
    for (const char* name : {"knee_bone_s02_t00.vtp", "knee_bone_sXY_t00.vtp", "knee_s1_t00.vtp"})
        DataModule::writeVTPSurface(mesh, path(name).toStdString().c_str(), false);
    // "knee_c" reads two numbers before the "x"; "other.roi" does not start with the study name
    // and is left out of the single SigROI send, which lists a, b and c in that order.
    writeFile(path("knee_a.roi"), "5 20 3 30 40 1");
    writeFile(path("knee_b.roi"), "100 0 0\n395 295 1\n");
    writeFile(path("knee_c.roi"), "1 2 x");
    writeFile(path("other.roi"), "9 9 9 9 9 9");

    AnnouncementRecorder recorder(store);
    store.OpenKneeData(2, "knee");
    ASSERT_EQ(recorder.announcements.size(), 1u);
    EXPECT_TRUE(recorder.announcements[0].opened);
    EXPECT_EQ(recorder.announcements[0].info.surfaceCount, 3);
    ASSERT_EQ(store.meshes.size(), 3u);
    EXPECT_FALSE(store.meshes[0]);
    EXPECT_TRUE(store.meshes[2]);
    EXPECT_EQ(store.surfaceSetName, "knee");

    // Femur: y - 10, x - 10 (kept inside the image), second x + 15; tibia:
    // x - 10, second x and y at the fallbacks X - 5 and Y - 5.
    ASSERT_EQ(roiCount, 1);
    ASSERT_EQ(roiFirst.size(), 3u);
    // x 5 - 10 = -5 is clamped to 0, y 20 - 10 = 10, and the second corner's x is 30 + 15 = 45.
    EXPECT_EQ(roiFirst[0], corner(0, 10, 1)); // z kept inside 2 slices
    EXPECT_EQ(roiSecond[0], corner(45, 40, 1));
    // The tibia's x is 100 - 10 = 90; the second corner's 395 and 295 equal the fallbacks 400 - 5
    // and 300 - 5.
    EXPECT_EQ(roiFirst[1], corner(90, 0, 0));
    EXPECT_EQ(roiSecond[1], corner(395, 295, 1));
    EXPECT_EQ(roiFirst[2], corner(1, 2, 0)); // unread numbers are 0
    EXPECT_EQ(roiSecond[2], corner(0, 0, 0));

    // Boxes reaching past the image are pulled back into it.
    store.SetROI({corner(-50, 500, 9), corner(2, 3, 0)}, {corner(390, 400, 1), corner(5, 5, 1)});
    // SetROI sends its limited boxes through SigROI, which is what refreshes roiFirst and
    // roiSecond here.
    EXPECT_EQ(roiFirst[0], corner(0, 0, 1));
    EXPECT_EQ(roiSecond[0], corner(395, 299, 1));
    EXPECT_EQ(roiFirst[1], corner(0, 3, 0));
    EXPECT_EQ(roiSecond[1], corner(20, 15, 1));
}

TEST_F(KneeTest, LegacyMeshFilesAndNumberedVTPFiles)
{
    // An 8 x 8 x 2 image has one time point, so the single "_s00_t00" file fills the list.
    openKnee({8, 8, 2}, {1.0f, 1.0f, 1.0f});
    auto mesh = DataModule::MeshPointer::New();
    GraphHelper::setupRegularMeshTopology(mesh, 2, 3, true, false);
    DataModule::writeVTKSurface(mesh, path("knee_s00_t00.vtk").toStdString().c_str(), false);
    // Legacy files are read with the warning raised for the application's
    // box; a set in ".vtp" files raises none.
    std::vector<QString> warnings;
    // Collects every warning text, showing both that the legacy read warns once and that the
    // ".vtp" read adds none.
    store.SigWarning.connect([&](const QString& text) { warnings.push_back(text); });
    store.OpenKneeData(2, "knee");
    ASSERT_EQ(store.meshes.size(), 1u);
    EXPECT_EQ(store.meshes[0]->GetNumberOfPoints(), 6);
    ASSERT_EQ(warnings.size(), 1u);
    EXPECT_EQ(warnings[0], " Input files are in vtk format. Test have shown to produce inaccuracies "
                           "when using .vtk. It is suggested to use .vtp format for saving instead. ");
    // Writes the set as "knee_s00_t00.vtp"; reopening gives the same single mesh with no new
    // warning.
    store.SaveVTPMesh("knee");
    store.OpenKneeData(2, "knee");
    EXPECT_EQ(store.meshes.size(), 1u);
    EXPECT_EQ(warnings.size(), 1u);

    // With entries 0, a null 1 and 2, saving "out" writes files 0 and 2 and removes the stale file
    // 1.
    store.meshes.push_back(nullptr);
    store.meshes.push_back(mesh);
    writeFile(path("out_s01_t00.vtp"), "stale");
    store.SaveVTPMesh("out");
    EXPECT_TRUE(QFileInfo::exists(path("out_s00_t00.vtp")));
    EXPECT_FALSE(QFileInfo::exists(path("out_s01_t00.vtp")));
    EXPECT_TRUE(QFileInfo::exists(path("out_s02_t00.vtp")));

    // Closing kind 0 drops the image and its time points, so SaveVTPMesh writes nothing though
    // meshes is not empty.
    store.CloseData(0);
    store.meshes.push_back(mesh);
    store.SaveVTPMesh("none"); // no time points: nothing written
    EXPECT_TRUE(QDir(folder.path()).entryList({"none*"}).isEmpty());
}

// 10^3 voxels: a 5^3 block of 500 at 2..6 with a hole at (4, 4, 4), and a
// lone 500 at (8, 8, 8).
unsigned short blockSample(int x, int y, int z)
{
    if (x == 8 && y == 8 && z == 8)
        return 500;
    if (x == 4 && y == 4 && z == 4)
        return 0;
    // The block spans indices 2 to 6 on each axis, 125 voxels, less the hole (4, 4, 4) cleared
    // above.
    const bool inBlock = x >= 2 && x <= 6 && y >= 2 && y <= 6 && z >= 2 && z <= 6;
    return inBlock ? 500 : 0;
}

// Two majority passes, voxel by voxel, with positions outside clamped.
std::vector<unsigned char> majorityOracle(std::vector<unsigned char> mask, int n, int radius)
{
    // A cube of box^3 voxels votes; a voxel becomes 1 only when strictly more than half are set,
    // for radius 1 at least 14 of 27.
    const int box = 2 * radius + 1;
    auto at = [n](const std::vector<unsigned char>& m, int x, int y, int z) {
        // Neighbours outside the volume read the nearest edge voxel.
        auto c = [n](int v) { return std::min(std::max(v, 0), n - 1); };
        // x runs fastest, the same order as the mask buffer compared against it.
        return m[(size_t(c(z)) * n + c(y)) * n + c(x)];
    };
    for (int pass = 0; pass < 2; ++pass)
    {
        // Each pass writes into a fresh buffer, so every vote in a pass reads the previous pass
        // only.
        std::vector<unsigned char> next(mask.size());
        for (int z = 0; z < n; ++z)
            for (int y = 0; y < n; ++y)
                for (int x = 0; x < n; ++x)
                {
                    int count = 0;
                    for (int dz = -radius; dz <= radius; ++dz)
                        for (int dy = -radius; dy <= radius; ++dy)
                            for (int dx = -radius; dx <= radius; ++dx)
                                count += at(mask, x + dx, y + dy, z + dz);
                    next[(size_t(z) * n + y) * n + x] = count > box * box * box / 2 ? 1 : 0;
                }
        mask = next;
    }
    return mask;
}

TEST_F(KneeTest, ThresholdMasksWithMajoritySmoothing)
{
    openKnee({10, 10, 10}, {1.0f, 1.0f, 1.0f}, blockSample);
    // plain is the unsmoothed threshold result: 1 where the sample 500 lies between 100 and 1000.
    std::vector<unsigned char> plain(1000);
    for (int z = 0; z < 10; ++z)
        for (int y = 0; y < 10; ++y)
            for (int x = 0; x < 10; ++x)
                plain[(z * 10 + y) * 10 + x] = blockSample(x, y, z) == 500 ? 1 : 0;
    // Radius 2 counts up to 5^3 = 125 voxels and is made; radius 3 would count up to 343 and is
    // refused, like a negative radius or a zero voxel size, all of which leave mask null.
    struct Case
    {
        int radius;
        float voxelSize;
        bool made;
    } cases[] = {
        {0, 1.0f, true},  {1, 1.0f, true},   {2, 1.0f, true},
        {3, 1.0f, false}, // counts beyond 8 bits
        {-1, 1.0f, false}, {0, 0.0f, false},
    };
    for (const Case& c : cases)
    {
        DataModule::MaskType::Pointer mask;
        // Thresholds time point 0 between 100 and 1000, smooths with the given radius and samples
        // at voxelSize; mask is replaced or set to null.
        store.GetThresVol(0, 100, 1000, c.radius, mask, c.voxelSize);
        ASSERT_EQ(bool(mask), c.made) << c.radius;
        if (!mask)
            continue;
        // Radius 0 skips smoothing, so the expected mask is the plain threshold.
        const auto expected = c.radius == 0 ? plain : majorityOracle(plain, 10, c.radius);
        // The mask is 10 x 10 x 10, 1000 samples in the same x-fastest order as plain.
        const std::vector<unsigned char> got(mask->GetBufferPointer(),
                                             mask->GetBufferPointer() + 1000);
        EXPECT_EQ(got, expected) << c.radius;
        if (c.radius == 1)
        {
            EXPECT_EQ(mask->GetPixel({{4, 4, 4}}), 1); // the hole is filled
            EXPECT_EQ(mask->GetPixel({{8, 8, 8}}), 0); // the lone voxel goes
        }
    }
    // 444 and 888 are the flat indices (z x 10 + y) x 10 + x of (4, 4, 4) and (8, 8, 8),
    // confirming the hole and the lone voxel before smoothing.
    EXPECT_EQ(plain[444], 0);
    EXPECT_EQ(plain[888], 1);

    // A coarser grid samples every other voxel; a missing time point gives none.
    DataModule::MaskType::Pointer mask;
    // At 2.0 the 10 voxels per axis become 5; mask voxel (1, 1, 1) lies on image voxel (2, 2, 2)
    // inside the block, and (2, 2, 2) on the hole at (4, 4, 4).
    store.GetThresVol(0, 100, 1000, 0, mask, 2.0f);
    ASSERT_TRUE(mask);
    EXPECT_EQ(mask->GetLargestPossibleRegion().GetSize(), (itk::Size<3>{{5, 5, 5}}));
    EXPECT_EQ(mask->GetPixel({{1, 1, 1}}), 1);
    EXPECT_EQ(mask->GetPixel({{2, 2, 2}}), 0);
    // The image has one time point, so time point 1 leaves the mask null.
    store.GetThresVol(1, 100, 1000, 0, mask, 1.0f);
    EXPECT_FALSE(mask);
}

TEST_F(KneeTest, IntensitiesAtPoints)
{
    openKnee({10, 8, 4}, {0.5f, 0.5f, 1.0f});
    // Point (1.0, 1.5, 2.0) over the image spacing 0.5, 0.5, 1.0 gives voxel (2, 3, 2); (-1, 0, 0)
    // lies outside and reads 0.
    vnl_matrix<float> points(3, 3);
    points.set_row(0, vnl_vector<float>(std::vector<float>{1.0f, 1.5f, 2.0f}.data(), 3));
    points.set_row(1, vnl_vector<float>(std::vector<float>{0.0f, 0.0f, 0.0f}.data(), 3));
    points.set_row(2, vnl_vector<float>(std::vector<float>{-1.0f, 0.0f, 0.0f}.data(), 3));
    // Starting at 7 shows which entries are written: all three at time point 0, none at the absent
    // time point 1.
    unsigned short values[3] = {7, 7, 7};
    store.SampleImgIntensities(0, points, values);
    EXPECT_EQ(values[0], rampSample(2, 3, 2));
    EXPECT_EQ(values[1], rampSample(0, 0, 0));
    EXPECT_EQ(values[2], 0);
    unsigned short untouched[3] = {7, 7, 7};
    store.SampleImgIntensities(1, points, untouched);
    EXPECT_EQ(untouched[0], 7);
}

TEST_F(KneeTest, CalcifiedPartOfALabelledRegion)
{
    // 1100 left of x = 3, 1101 and up from there, 60000 at x = 5.
    openKnee({6, 6, 6}, {1.0f, 1.0f, 1.0f}, [](int x, int, int) {
        return static_cast<unsigned short>(x == 5 ? 60000 : x < 3 ? 1100 : 1101);
    });
    auto mask = DataModule::MaskType::New();
    DataModule::MaskType::RegionType region;
    region.SetSize({{6, 6, 6}});
    mask->SetRegions(region);
    mask->Allocate(true);
    // Label 2 on slices z = 0 and 1 covers 2 x 36 = 72 voxels of volume 1, reported as 72 / 1000.
    for (int z = 0; z < 2; ++z)
        for (int y = 0; y < 6; ++y)
            for (int x = 0; x < 6; ++x)
                mask->SetPixel({{x, y, z}}, 2);
    // With threshold 1000 only samples above 1100 count: columns x = 3, 4 and 5, half the region,
    // 36 voxels; with 65000, past the largest sample 60000, none do.
    struct Case
    {
        unsigned short threshold;
        double region, calcified;
    } cases[] = {
        {1000, 72, 36},  // limit 1100
        {65000, 72, 0},  // the limit stays within the sample range
    };
    for (const Case& c : cases)
    {
        // Closing kind 1 first makes each case start with no label volume, so the one checked
        // below comes from this call.
        store.CloseData(1);
        double regionVolume = -1, calcifiedVolume = -1;
        store.FindCalcification(mask, 0, c.threshold, regionVolume, calcifiedVolume);
        EXPECT_DOUBLE_EQ(regionVolume, c.region / 1000) << c.threshold;
        EXPECT_DOUBLE_EQ(calcifiedVolume, c.calcified / 1000) << c.threshold;
        ASSERT_TRUE(store.labelVolume);
        // Calcified voxels in the region get label 3; the uncalcified (2, 1, 1) and (4, 1, 2),
        // outside the region, read 0.
        EXPECT_EQ(store.labelVolume->GetPixel({{4, 1, 1, 0}}), c.calcified > 0 ? 3 : 0);
        EXPECT_EQ(store.labelVolume->GetPixel({{2, 1, 1, 0}}), 0);
        EXPECT_EQ(store.labelVolume->GetPixel({{4, 1, 2, 0}}), 0);
    }
    // A mask off the display grid, or a missing time point, changes nothing.
    auto small = DataModule::MaskType::New();
    // Reuses region as 5 x 6 x 6, which does not match the 6 x 6 x 6 display grid.
    region.SetSize({{5, 6, 6}});
    small->SetRegions(region);
    small->Allocate(true);
    // -1 marks untouched outputs; both calls must leave them so.
    double regionVolume = -1, calcifiedVolume = -1;
    store.FindCalcification(small, 0, 1000, regionVolume, calcifiedVolume);
    store.FindCalcification(mask, 1, 1000, regionVolume, calcifiedVolume);
    EXPECT_EQ(regionVolume, -1);
    EXPECT_EQ(calcifiedVolume, -1);
}

// A mask whose buffer is shorter than its region (as a failed allocation
// leaves it) is given a whole buffer, or refused, instead of being written
// or read past.
TEST_F(KneeTest, MasksWithAShortBufferAreNeverWrittenOrReadPast)
{
    openKnee({6, 6, 6}, {1.0f, 1.0f, 1.0f}, [](int x, int, int) {
        return static_cast<unsigned short>(x < 3 ? 500 : 1500);
    });
    // The region claims 6 x 6 x 6 = 216 voxels while the container holds 4, filled with label 2.
    auto shortMask = [] {
        auto mask = DataModule::MaskType::New();
        DataModule::MaskType::RegionType region;
        region.SetSize({{6, 6, 6}});
        mask->SetRegions(region);
        auto buffer = DataModule::MaskType::PixelContainer::New();
        buffer->Reserve(4);
        std::fill_n(buffer->GetBufferPointer(), 4, 2);
        mask->SetPixelContainer(buffer);
        return mask;
    };
    DataModule::MaskType::Pointer mask = shortMask();
    // The result has a buffer for all 216 voxels: x < 3 holds 500, within 100 to 1000, and is
    // marked; x >= 3 holds 1500 and is not.
    store.GetThresVol(0, 100, 1000, 0, mask, 1.0f);
    ASSERT_TRUE(mask);
    ASSERT_GE(mask->GetPixelContainer()->Size(), 216u);
    EXPECT_EQ(mask->GetPixel({{2, 5, 5}}), 1);
    EXPECT_EQ(mask->GetPixel({{3, 5, 5}}), 0);

    double regionVolume = -1, calcifiedVolume = -1;
    // FindCalcification refuses the short mask and leaves both outputs at -1.
    store.FindCalcification(shortMask(), 0, 1000, regionVolume, calcifiedVolume);
    EXPECT_EQ(regionVolume, -1);
    EXPECT_EQ(calcifiedVolume, -1);
}

} // namespace
