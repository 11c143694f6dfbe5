/*
 * Converts little-endian float samples to 16-bit values, transposes stored A-scans into B-scan
 * rows and checks layouts against the file size for the vendor readers. The block conversions take
 * four samples per step with SSE2 on little-endian targets and leave the remainder, or every
 * sample on other builds, to the scalar rules, so both paths write the same values. Where the
 * Heidelberg fast path could round differently, it redoes those four samples with the scalar rule.
 */
#include "octlib/VendorFormats.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <iostream>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "octlib/BinaryFileReader.h"

namespace OCTLib
{

uint16_t HeidelbergSample(float v)
{
    // The negated test also catches NaN, which fails every comparison. Example: v = 0.0625 has a
    // fourth root of 0.5, giving 32767.5 + 0.5 = 32768.0, floor 32768.
    if (!(v >= 0.0f && v <= 1.0f))
        return 0;
    return static_cast<uint16_t>(std::floor(std::pow(double(v), 0.25) * 65535.0 + 0.5));
}

uint16_t OptovueSample(float v)
{
    const float q = v / 10.0f;
    // Converting a float outside the int32 range is undefined, so those values and NaN give 0.
    // Example: v = 1234 gives q = 123.4, truncated to 123; v = -25 gives -2, whose low 16 bits
    // 65534 are capped to 255.
    if (!(q >= -2147483648.0f && q < 2147483648.0f))
        return 0;
    const uint32_t low = static_cast<uint32_t>(static_cast<int32_t>(q)) & 0xFFFFu;
    return static_cast<uint16_t>(low > 255u ? 255u : low);
}

#if defined(__SSE2__) && defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
#define LAMIVEX_VENDOR_SSE2 1
#endif

#ifdef LAMIVEX_VENDOR_SSE2
namespace
{
// Four int32 values of 0 to 65535 as four uint16 values.
inline __m128i PackUnsigned16(__m128i values)
{
    // Shifting 0..65535 down by 32768 lets the signed saturating pack keep each value exactly;
    // adding -32768 in 16 bits wraps it back, so 65535 becomes 32767 and then 0xFFFF.
    const __m128i shifted = _mm_sub_epi32(values, _mm_set1_epi32(32768));
    const __m128i packed = _mm_packs_epi32(shifted, shifted);
    return _mm_add_epi16(packed, _mm_set1_epi16(-32768));
}
} // namespace
#endif

// sqrt(sqrt(v)) in double differs from pow(v, 0.25) by far less than 1e-9
// after scaling, so its floor is the same unless the scaled value lies
// within 1e-9 of an integer; those few samples take the defining formula.
void ConvertHeidelbergSamples(const unsigned char* floatsLE, size_t count, uint16_t* out)
{
    size_t i = 0;
#ifdef LAMIVEX_VENDOR_SSE2
    const __m128 zero = _mm_setzero_ps();
    const __m128 one = _mm_set1_ps(1.0f);
    const __m128d scale = _mm_set1_pd(65535.0);
    const __m128d half = _mm_set1_pd(0.5);
    const __m128d low = _mm_set1_pd(1e-9);
    const __m128d high = _mm_set1_pd(1.0 - 1e-9);
    for (; i + 4 <= count; i += 4)
    {
        const __m128 v = _mm_loadu_ps(reinterpret_cast<const float*>(floatsLE + 4 * i));
        // Lanes outside [0, 1] or NaN are zeroed before the roots, so no NaN reaches the
        // conversion, and they are masked to 0 after it.
        const __m128 inRange = _mm_and_ps(_mm_cmpge_ps(v, zero), _mm_cmple_ps(v, one));
        const __m128 clean = _mm_and_ps(v, inRange);
        const __m128d d0 = _mm_add_pd(
            _mm_mul_pd(_mm_sqrt_pd(_mm_sqrt_pd(_mm_cvtps_pd(clean))), scale), half);
        const __m128d d1 = _mm_add_pd(
            _mm_mul_pd(_mm_sqrt_pd(_mm_sqrt_pd(_mm_cvtps_pd(_mm_movehl_ps(clean, clean)))), scale),
            half);
        const __m128i t0 = _mm_cvttpd_epi32(d0);
        const __m128i t1 = _mm_cvttpd_epi32(d1);
        const __m128d f0 = _mm_sub_pd(d0, _mm_cvtepi32_pd(t0));
        const __m128d f1 = _mm_sub_pd(d1, _mm_cvtepi32_pd(t1));
        // Bit k is set when lane k's fraction lies within 1e-9 of an integer; any set bit sends
        // all four lanes through HeidelbergSample, overwriting the stored values.
        const int nearInteger =
            _mm_movemask_pd(_mm_or_pd(_mm_cmplt_pd(f0, low), _mm_cmpgt_pd(f0, high))) |
            _mm_movemask_pd(_mm_or_pd(_mm_cmplt_pd(f1, low), _mm_cmpgt_pd(f1, high))) << 2;
        const __m128i samples =
            _mm_and_si128(_mm_unpacklo_epi64(t0, t1), _mm_castps_si128(inRange));
        // Stores four uint16 values (8 bytes) per step, so out needs room for count values.
        _mm_storel_epi64(reinterpret_cast<__m128i*>(out + i), PackUnsigned16(samples));
        if (nearInteger != 0)
            for (size_t j = i; j < i + 4; ++j)
                out[j] = HeidelbergSample(LoadFloatLE(floatsLE + 4 * j));
    }
#endif
    for (; i < count; ++i)
        out[i] = HeidelbergSample(LoadFloatLE(floatsLE + 4 * i));
}

void ConvertOptovueSamples(const unsigned char* floatsLE, size_t count, uint16_t* out)
{
    size_t i = 0;
#ifdef LAMIVEX_VENDOR_SSE2
    const __m128 ten = _mm_set1_ps(10.0f);
    const __m128 lowest = _mm_set1_ps(-2147483648.0f);
    const __m128 beyond = _mm_set1_ps(2147483648.0f);
    const __m128i mask16 = _mm_set1_epi32(0xFFFF);
    const __m128i cap = _mm_set1_epi32(255);
    for (; i + 4 <= count; i += 4)
    {
        const __m128 v = _mm_loadu_ps(reinterpret_cast<const float*>(floatsLE + 4 * i));
        // Single-precision division as in OptovueSample, so both paths produce the same quotients.
        const __m128 q = _mm_div_ps(v, ten);
        const __m128 inRange = _mm_and_ps(_mm_cmpge_ps(q, lowest), _mm_cmplt_ps(q, beyond));
        const __m128i truncated =
            _mm_and_si128(_mm_cvttps_epi32(_mm_and_ps(q, inRange)), _mm_castps_si128(inRange));
        const __m128i low = _mm_and_si128(truncated, mask16);
        // low lies in 0..65535, so the signed compare is exact; lanes above 255 take the cap.
        const __m128i over = _mm_cmpgt_epi32(low, cap);
        const __m128i capped = _mm_or_si128(_mm_andnot_si128(over, low), _mm_and_si128(over, cap));
        _mm_storel_epi64(reinterpret_cast<__m128i*>(out + i), PackUnsigned16(capped));
    }
#endif
    for (; i < count; ++i)
        out[i] = OptovueSample(LoadFloatLE(floatsLE + 4 * i));
}

void TransposeAscans(const uint16_t* ascans, int sizeX, int sizeY, bool reverseDepth,
                     unsigned short* out)
{
    // Tiles keep both sides in cache.
    constexpr int kTile = 64;
    for (int x0 = 0; x0 < sizeX; x0 += kTile)
    {
        const int x1 = std::min(sizeX, x0 + kTile);
        for (int y0 = 0; y0 < sizeY; y0 += kTile)
        {
            const int y1 = std::min(sizeY, y0 + kTile);
            for (int y = y0; y < y1; ++y)
            {
                unsigned short* row = out + size_t(sizeX) * size_t(y);
                // A-scan x starts at ascans + x * sizeY, and output row y takes its sample y, or
                // sample sizeY - 1 - y with reverseDepth; for example, sizeY 4 fills row 0 from
                // sample 3.
                const uint16_t* in = ascans + size_t(reverseDepth ? sizeY - 1 - y : y);
                for (int x = x0; x < x1; ++x)
                    row[x] = in[size_t(x) * size_t(sizeY)];
            }
        }
    }
}

float NarrowToFloat(double value)
{
    // Casting a double outside the float range is undefined, so such values are mapped to
    // infinities first.
    if (std::isnan(value))
        return NAN;
    if (value > double(FLT_MAX))
        return INFINITY;
    if (value < -double(FLT_MAX))
        return -INFINITY;
    return static_cast<float>(value);
}

bool LayoutFits(int64_t offset, int64_t count, int64_t stride, int64_t tail, int64_t fileSize)
{
    // Example: offset 2048, count 3, stride 100 and tail 0 end at 2348, which fits a 2348-byte
    // file but not a 2347-byte one.
    if (offset < 0 || count < 0 || stride < 0 || tail < 0 || fileSize < 0)
        return false;
    int64_t body = 0;
    int64_t end = 0;
    if (__builtin_mul_overflow(count, stride, &body) || __builtin_add_overflow(offset, body, &end) ||
        __builtin_add_overflow(end, tail, &end))
        return false;
    return end <= fileSize;
}

int PrintOutOfMemory()
{
    std::cout << "Error: not enough memory for the volume" << std::endl;
    return -1;
}

} // namespace OCTLib
