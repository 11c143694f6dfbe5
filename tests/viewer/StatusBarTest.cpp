// The study status bar: image size, voxel size and the value under the crosshair.
#include <gtest/gtest.h>

#include <QLabel>

#include "viewer/GeneralStatusBar.h"

namespace
{

// An image announcement as the data store makes it (display x and y 512).
DataInfo imageInfo(std::array<uint64_t, 4> size, std::array<double, 4> voxel)
{
    DataInfo info;
    info.name = "case";
    info.imageSize = size;
    // Only x and y are resampled to 512; z and t keep the image size, so their display spacing
    // equals the voxel size.
    info.displaySize = {512, 512, size[2], size[3]};
    for (int a = 0; a < 4; ++a)
        info.displaySpacing[a] = voxel[a] * double(size[a]) / double(info.displaySize[a]);
    return info;
}

} // namespace

TEST(StatusBar, ImageAnnouncementsFillTheFields)
{
    struct Case
    {
        const char* name;
        bool compact;
        std::array<uint64_t, 4> size;
        std::array<double, 4> voxel;
        const char* sizeText;
        const char* spacingText;
    };
    // A fourth size and spacing appear only for two time points. Spacings use a short general
    // number form, so 0.00001 is written 1e-05. The full form adds the "image size: " and "voxel
    // size: " prefixes.
    const Case cases[] = {
        {"compact", true, {1024, 1024, 128, 1}, {0.00586, 0.00195, 0.047, 1},
         "1024x1024x128", "0.00586x0.00195x0.047"},
        {"full", false, {1024, 1024, 128, 1}, {0.00586, 0.00195, 0.047, 1},
         "image size: 1024x1024x128", "voxel size: 0.00586x0.00195x0.047"},
        {"two time points", true, {512, 496, 128, 2}, {0.0117, 0.0039, 0.047, 0.5},
         "512x496x128x2", "0.0117x0.0039x0.047x0.5"},
        {"small voxels", true, {200, 1024, 200, 1}, {0.0001, 0.00001, 0.03, 1},
         "200x1024x200", "0.0001x1e-05x0.03"},
        {"one B-scan", true, {768, 496, 1, 1}, {0.0114, 0.0039, 1, 1}, "768x496x1",
         "0.0114x0.0039x1"},
    };
    for (const Case& c : cases)
    {
        // A fresh bar for each case, so no text carries over from the previous case.
        GeneralStatusBar bar(c.compact);
        // Kind 0 with opened true is an image announcement.
        bar.SetDataInfo(0, true, imageInfo(c.size, c.voxel));
        EXPECT_EQ(bar.SizeText(), c.sizeText) << c.name;
        EXPECT_EQ(bar.SpacingText(), c.spacingText) << c.name;
    }
}

TEST(StatusBar, PointValuesAndTheCompactForm)
{
    GeneralStatusBar compact(true);
    GeneralStatusBar full(false);
    // The compact bar shows only the intensity. The full bar shows both intensity and label.
    compact.SetPtValues(1234, 0);
    full.SetPtValues(1234, 0);
    EXPECT_EQ(compact.ValueText(), "1234");
    EXPECT_EQ(full.ValueText(), "intensity=1234, label=0");
    // The largest 16-bit intensity and an 8-bit label are printed whole.
    full.SetPtValues(65535, 255);
    EXPECT_EQ(full.ValueText(), "intensity=65535, label=255");
}

TEST(StatusBar, ClosingEmptiesAndOtherKindsChangeNothing)
{
    GeneralStatusBar bar(true);
    bar.SetDataInfo(0, true, imageInfo({512, 496, 128, 1}, {0.0117, 0.0039, 0.047, 1}));
    bar.SetPtValues(77, 0);
    DataInfo surfaces;
    surfaces.surfaceCount = 12;
    // Kind 2 announcements, both the open and the close, leave the image size and the point value
    // as they were.
    bar.SetDataInfo(2, true, surfaces);
    bar.SetDataInfo(2, false, DataInfo());
    EXPECT_EQ(bar.SizeText(), "512x496x128");
    EXPECT_EQ(bar.ValueText(), "77");
    // Closing the image empties all three fields, the point value among them.
    bar.SetDataInfo(0, false, DataInfo());
    EXPECT_EQ(bar.SizeText(), "");
    EXPECT_EQ(bar.SpacingText(), "");
    EXPECT_EQ(bar.ValueText(), "");
}

TEST(StatusBar, ZFactorDividesTheSizeAndAZeroFactorCountsAsOne)
{
    GeneralStatusBar bar(true);
    DataInfo info = imageInfo({512, 496, 128, 1}, {0.0117, 0.0039, 0.05, 1});
    // With zFactor 2, the z size is 128 / 2 = 64 and the z spacing 0.05 * 2 = 0.1.
    info.zFactor = 2;
    bar.SetDataInfo(0, true, info);
    EXPECT_EQ(bar.SizeText(), "512x496x64");
    EXPECT_EQ(bar.SpacingText(), "0.0117x0.0039x0.1");
    // A zero factor gives the plain size 128 instead of a division by zero.
    info.zFactor = 0;
    bar.SetDataInfo(0, true, info);
    EXPECT_EQ(bar.SizeText(), "512x496x128");
}

TEST(StatusBar, ThreeSunkenFieldsShareTheWidth)
{
    GeneralStatusBar bar(true);
    const QList<QLabel*> labels = bar.findChildren<QLabel*>();
    // Counted before show, so these are the bar's own three fields.
    ASSERT_EQ(labels.size(), 3);
    bar.resize(600, 30);
    bar.show();
    bar.SetDataInfo(0, true, imageInfo({512, 496, 128, 1}, {0.0117, 0.0039, 0.047, 1}));
    for (QLabel* label : labels)
    {
        EXPECT_EQ(label->frameShadow(), QFrame::Sunken);
        EXPECT_EQ(label->frameShape(), QFrame::StyledPanel);
        // After a real layout at 600 wide, every field is within 2 pixels of the first one's
        // width.
        EXPECT_NEAR(label->width(), labels[0]->width(), 2);
    }
}
