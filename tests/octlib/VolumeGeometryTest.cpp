// The one geometry check of volumes read from files, and the image spacing
// that a voxel size gives.

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>

#include "octlib/VolumeGeometry.h"

using OCTLib::I3DPoint;
using OCTLib::I3DPointf;

namespace
{
// NaN and infinity serve as voxel sizes in the cases below.
const float kNaN = std::numeric_limits<float>::quiet_NaN();
const float kInf = std::numeric_limits<float>::infinity();
} // namespace

TEST(VolumeGeometry, CheckAcceptsOnlyUsableGeometry)
{
    struct Case
    {
        const char* why;
        I3DPoint size;
        I3DPointf voxelSize;
        bool valid;
    };
    // Every extent must be positive. A spacing may be 0 only where its extent is 1, as for z in a
    // single B-scan. Negative, NaN and infinite spacings fail even on an extent of 1. The count
    // limit is 2^34 = 16384 * 1024 * 1024 samples; one more B-scan already fails.
    const Case cases[] = {
        {"an ordinary volume", {512, 1024, 128}, {0.0117f, 0.00195f, 0.047f}, true},
        {"a single voxel with zero sizes", {1, 1, 1}, {0, 0, 0}, true},
        {"one B-scan with zero B-scan distance", {768, 496, 1}, {0.011f, 0.0039f, 0.0f}, true},
        {"several B-scans with zero distance", {768, 496, 2}, {0.011f, 0.0039f, 0.0f}, false},
        {"zero depth spacing", {768, 496, 1}, {0.011f, 0.0f, 0.0f}, false},
        {"zero A-scans", {0, 496, 1}, {0.011f, 0.0039f, 0.1f}, false},
        {"negative depth", {768, -1, 1}, {0.011f, 0.0039f, 0.1f}, false},
        {"zero B-scans", {768, 496, 0}, {0.011f, 0.0039f, 0.1f}, false},
        {"negative spacing", {4, 4, 4}, {0.1f, -0.1f, 0.1f}, false},
        {"negative spacing on a single sample", {4, 4, 1}, {0.1f, 0.1f, -0.1f}, false},
        {"NaN spacing", {4, 4, 4}, {kNaN, 0.1f, 0.1f}, false},
        {"NaN spacing on a single sample", {4, 4, 1}, {0.1f, 0.1f, kNaN}, false},
        {"infinite spacing", {4, 4, 4}, {0.1f, kInf, 0.1f}, false},
        {"2^34 samples", {1 << 14, 1 << 10, 1 << 10}, {1, 1, 1}, true},
        {"one B-scan more than 2^34 samples", {1 << 14, 1 << 10, (1 << 10) + 1}, {1, 1, 1}, false},
        {"largest sizes", {INT32_MAX, INT32_MAX, INT32_MAX}, {1, 1, 1}, false},
        // 2098173 * 2097155 * 4192257 wraps in 64 bits to about 1.5e10 samples.
        {"a count that wraps in 64 bits", {2098173, 2097155, 4192257}, {1, 1, 1}, false},
    };
    for (const Case& c : cases)
    {
        // IsValidGeometry gives a bool, while CheckVolumeGeometry returns 0 or -2 and prints
        // "Error: Unsupported OCT" on standard output only for invalid geometry.
        EXPECT_EQ(OCTLib::IsValidGeometry(c.size, c.voxelSize), c.valid) << c.why;
        testing::internal::CaptureStdout();
        EXPECT_EQ(OCTLib::CheckVolumeGeometry(c.size, c.voxelSize), c.valid ? 0 : -2) << c.why;
        EXPECT_EQ(testing::internal::GetCapturedStdout(), c.valid ? "" : "Error: Unsupported OCT\n")
            << c.why;
    }
}

TEST(VolumeGeometry, CountsSaturateInsteadOfWrapping)
{
    // The products saturate at UINT64_MAX instead of wrapping. A zero extent, or zero bytes per
    // voxel, gives 0.
    EXPECT_EQ(OCTLib::VoxelCount({512, 1024, 128}), uint64_t(512) * 1024 * 128);
    EXPECT_EQ(OCTLib::VoxelCount({0, 5, 5}), 0u);
    EXPECT_EQ(OCTLib::VoxelCount({2098173, 2097155, 4192257}), UINT64_MAX);
    EXPECT_EQ(OCTLib::ByteCount({512, 1024, 128}, 2), uint64_t(512) * 1024 * 128 * 2);
    EXPECT_EQ(OCTLib::ByteCount({4, 4, 4}, 0), 0u);
    // (2^31 - 1)^2 * 4 * 4 is about 2^66, beyond 64 bits, so ByteCount saturates.
    EXPECT_EQ(OCTLib::ByteCount({INT32_MAX, INT32_MAX, 4}, 4), UINT64_MAX);
}

TEST(VolumeGeometry, ImageSpacingIsOneOnlyForASingleSampleOfZeroSize)
{
    // With an extent of 1 along z and voxelSize.z of 0, the z spacing is 1. A nonzero z size
    // passes through unchanged, as 0.25 shows.
    const auto line = OCTLib::ImageSpacing({768, 496, 1}, {0.011f, 0.0039f, 0.0f});
    EXPECT_DOUBLE_EQ(line[0], double(0.011f));
    EXPECT_DOUBLE_EQ(line[1], double(0.0039f));
    EXPECT_EQ(line[2], 1.0);
    const auto single = OCTLib::ImageSpacing({768, 496, 1}, {0.011f, 0.0039f, 0.25f});
    EXPECT_EQ(single[2], 0.25);
}
