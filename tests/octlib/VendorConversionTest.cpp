// The sample conversions of the float formats, as tables, and the block
// conversions against the scalar rules.

#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

#include <gtest/gtest.h>

#include "octlib/VendorFormats.h"

using namespace OCTLib;

namespace
{

// Quiet NaN and infinity feed both the scalar tables and the block input, where every special
// value must convert the same way.
const float kNaN = std::numeric_limits<float>::quiet_NaN();
const float kInf = std::numeric_limits<float>::infinity();

// One table row: an input float and the 16-bit sample the scalar rule must return; name is
// streamed into the failure message, so a failing row identifies itself.
struct ConversionRow
{
    const char* name;
    float value;
    uint16_t sample;
};

// Lays out each float's bit pattern as four bytes, least significant first, whatever the host byte
// order, so the block converters see the same bytes on any machine.
std::vector<unsigned char> AsLittleEndian(const std::vector<float>& values)
{
    std::vector<unsigned char> bytes(4 * values.size());
    for (size_t i = 0; i < values.size(); ++i)
    {
        uint32_t v;
        std::memcpy(&v, &values[i], 4);
        // Byte b takes bits 8b to 8b+7; for example 1.0f, bit pattern 0x3F800000, becomes 00 00 80
        // 3F.
        for (int b = 0; b < 4; ++b)
            bytes[4 * i + size_t(b)] = uint8_t(v >> (8 * b));
    }
    return bytes;
}

} // namespace

TEST(VendorConversion, HeidelbergFloats)
{
    // The rows for values in [0, 1] match round(65535 * value^(1/4)); for example 0.0625^(1/4) =
    // 0.5 gives 32767.5, rounded to 32768. 4e-20 gives about 0.93 and rounds to 1, while the
    // smallest normal float gives about 2e-5 and rounds to 0. Anything above 1, any negative
    // value, infinity and NaN give 0. Negative zero gives 0 like zero.
    const ConversionRow rows[] = {
        {"one is the top sample", 1.0f, 65535},
        {"a sixteenth is half way", 0.0625f, 32768},
        {"zero", 0.0f, 0},
        {"negative zero", -0.0f, 0},
        {"just above one", std::nextafter(1.0f, 2.0f), 0},
        {"two", 2.0f, 0},
        {"huge", 3.0e38f, 0},
        {"infinity", kInf, 0},
        {"negative", -0.25f, 0},
        {"minus infinity", -kInf, 0},
        {"not a number", kNaN, 0},
        {"smallest normal", std::numeric_limits<float>::min(), 0},
        {"rounds up to 1", 4.0e-20f, 1},
        {"0.5", 0.5f, 55108},
        {"0.001", 0.001f, 11654},
    };
    for (const ConversionRow& row : rows)
        EXPECT_EQ(HeidelbergSample(row.value), row.sample) << row.name;
}

TEST(VendorConversion, OptovueFloatsWrapInTheirLowBitsAndCapAt255)
{
    // The rows match this rule: divide by 10 and truncate toward zero to a 32-bit integer, with
    // any quotient outside that range or from NaN giving 0; keep the low 16 bits; cap at 255. For
    // example 1234.5 gives 123.45, truncated to 123. -10 gives -1, whose low 16 bits are 65535,
    // capped to 255. 655370 gives 65537, which wraps to 1. A quotient of -2^31 has all low 16 bits
    // zero, so it gives 0.
    const ConversionRow rows[] = {
        {"1234.5", 1234.5f, 123},
        {"5000 caps", 5000.0f, 255},
        {"-3 truncates to 0", -3.0f, 0},
        {"-10 wraps to 65535 and caps", -10.0f, 255},
        {"zero", 0.0f, 0},
        {"just below 2560", 2559.0f, 255},
        {"9.99 truncates to 0", 9.99f, 0},
        {"2550", 2550.0f, 255},
        {"2549", 2549.0f, 254},
        {"quotient 65536 wraps to 0", 655360.0f, 0},
        {"quotient 65537 wraps to 1", 655370.0f, 1},
        {"quotient 2^31 - 128 stays in range", 21474835000.0f, 255},
        {"quotient beyond 2^31", 3.0e10f, 0},
        {"quotient -2^31 is in range", -21474836480.0f, 0},
        {"quotient below -2^31", -3.0e10f, 0},
        {"infinity", kInf, 0},
        {"not a number", kNaN, 0},
    };
    for (const ConversionRow& row : rows)
        EXPECT_EQ(OptovueSample(row.value), row.sample) << row.name;
}

// The block conversions use other arithmetic; they must agree with the
// rules everywhere, including the boundaries between samples.
TEST(VendorConversion, BlockConversionsAgreeWithTheRules)
{
    // A fixed seed makes the random values, and so any failure, repeat from run to run.
    std::mt19937 random(11);
    std::uniform_real_distribution<float> unit(0.0f, 1.0f);
    std::uniform_real_distribution<float> wide(-1.0e5f, 1.0e5f);
    // The hand-picked values cover each special row of both tables, among them the wrap, the cap
    // and the out-of-range quotients.
    std::vector<float> values = {1.0f, 0.0625f, 0.0f, -0.0f, 2.0f, -1.0f, kNaN, kInf, -kInf,
                                 1234.5f, -10.0f, 655370.0f, 3.0e10f, -3.0e10f, 3.0e38f};
    // Floats on both sides of every 256th Heidelberg sample boundary.
    for (int s = 1; s < 65536; s += 255)
    {
        // The float nearest the midpoint between samples s-1 and s is mapped back through the
        // fourth power, and the three pushes straddle it. For s = 1 the edge is (0.5 / 65535)^4.
        // The loop visits 257 boundaries, giving 771 floats.
        const float edge = float(std::pow((s - 0.5) / 65535.0, 4.0));
        values.push_back(std::nextafter(edge, 0.0f));
        values.push_back(edge);
        values.push_back(std::nextafter(edge, 1.0f));
    }
    // Cubing crowds the unit draws toward zero, where the fourth-root mapping spreads them over
    // many samples. The wide draws cover negative values and values far past the 255 cap.
    for (int i = 0; i < 20000; ++i)
    {
        const float u = unit(random);
        values.push_back(u * u * u);
        values.push_back(wide(random));
    }
    // An odd count exercises the tail after the last full block.
    values.push_back(0.3f);
    // 15 fixed values, 771 boundary floats, 40000 random ones and 0.3 make 40787 floats. The count
    // is odd, and both converters read the same little-endian bytes.
    const std::vector<unsigned char> bytes = AsLittleEndian(values);
    std::vector<uint16_t> heidelberg(values.size()), optovue(values.size());
    ConvertHeidelbergSamples(bytes.data(), values.size(), heidelberg.data());
    ConvertOptovueSamples(bytes.data(), values.size(), optovue.data());
    // One mismatch count per format keeps a broken converter from printing a separate failure for
    // each element.
    size_t heidelbergWrong = 0, optovueWrong = 0;
    for (size_t i = 0; i < values.size(); ++i)
    {
        heidelbergWrong += heidelberg[i] != HeidelbergSample(values[i]);
        optovueWrong += optovue[i] != OptovueSample(values[i]);
    }
    EXPECT_EQ(heidelbergWrong, 0u);
    EXPECT_EQ(optovueWrong, 0u);
}

TEST(VendorConversion, LayoutArithmeticRefusesOverflowAndNegatives)
{
    // The rows fit first + second * third + fourth <= fifth: here 10 + 3 * 5 + 2 = 27, so a limit
    // of 27 fits and 26 does not. All zeros fit.
    EXPECT_TRUE(LayoutFits(10, 3, 5, 2, 27));
    EXPECT_FALSE(LayoutFits(10, 3, 5, 2, 26));
    EXPECT_TRUE(LayoutFits(0, 0, 0, 0, 0));
    EXPECT_FALSE(LayoutFits(-1, 0, 0, 0, 100));
    EXPECT_FALSE(LayoutFits(0, -1, 4, 0, 100));
    // 2^40 * 2^40 = 2^80 does not fit in int64, so it must be refused rather than wrap below the
    // limit.
    EXPECT_FALSE(LayoutFits(0, int64_t(1) << 40, int64_t(1) << 40, 0, INT64_MAX));
    // Adding 1 * 1 to INT64_MAX overflows, and so does adding 2 to INT64_MAX - 1; both must be
    // refused.
    EXPECT_FALSE(LayoutFits(INT64_MAX, 1, 1, 0, INT64_MAX));
    EXPECT_FALSE(LayoutFits(INT64_MAX - 1, 0, 0, 2, INT64_MAX));
    // Doubles beyond float range narrow to an infinity of the same sign and NaN stays NaN, while
    // an ordinary value lands on the nearest float.
    EXPECT_TRUE(std::isinf(NarrowToFloat(1e300)));
    EXPECT_TRUE(std::isinf(NarrowToFloat(-1e300)));
    EXPECT_TRUE(std::isnan(NarrowToFloat(std::nan(""))));
    EXPECT_FLOAT_EQ(NarrowToFloat(0.0039), 0.0039f);
}
