/*
 * Builds a slice's grey display image lazily. Begin decides whether the inputs call for a new map
 * and allocates it. Fill then converts only the rectangles not yet in the done region, each
 * through fillPart and the cached grey table. Begin must come before Fill, and Fill does nothing
 * while the map is null. The stamp holds the slice's modification time and ties the done region to
 * the slice content it was made from.
 */
#include "viewer/SliceImageMap.h"

#include <algorithm>
#include <exception>
#include <iostream>
#include <stdexcept>

#include "viewer/SliceResampler.h"

#if defined(__GNUC__) && (defined(__x86_64__) || defined(__i386__))
#include <immintrin.h>
#endif

namespace
{

#if defined(__GNUC__) && (defined(__x86_64__) || defined(__i386__))
// Compiled for AVX on its own, so the rest of the file needs no AVX flag; it may only run on a CPU
// that has AVX.
__attribute__((target("avx"))) void zeroUpperHalves()
{
    _mm256_zeroupper();
}

void clearUpperVectorHalves()
{
    // The CPU check runs once, on the first call. Without it, the AVX instruction would fault on a
    // CPU lacking AVX.
    static const bool avx = __builtin_cpu_supports("avx");
    if (avx)
        zeroUpperHalves();
}
#else
void clearUpperVectorHalves()
{
}
#endif

} // namespace

bool SliceImageMap::Inputs::operator==(const Inputs& o) const
{
    return version == o.version && zoom == o.zoom && low == o.low && high == o.high &&
           smooth == o.smooth;
}

void SliceImageMap::ClearVectorRegisters()
{
    clearUpperVectorHalves();
}

void SliceImageMap::Begin(const ImageSliceType* slice, QSize sliceSize, const Inputs& wanted)
{
    // With the same inputs and a map in place, the existing map and its done parts stay. A failed
    // Begin leaves map null, so the next Begin with the same inputs tries again.
    if (map && begun && wanted == inputs)
        return;
    inputs = wanted;
    begun = true;
    ++builds;
    // The old image is handed to MapImage for reuse. On any early return below it is dropped, and
    // Image() turns null.
    std::unique_ptr<QImage> previous = std::move(map);
    done = QRegion();
    size = sliceSize;

    const unsigned int width = SliceResampler::MapSide(size.width(), inputs.zoom);
    const unsigned int height = SliceResampler::MapSide(size.height(), inputs.zoom);
    if (!sliceFits(slice))
    {
        std::cerr << "Error: slice view: the slice holds no samples" << std::endl;
        return;
    }
    if (!SliceResampler::UsableMap(width, height))
    {
        std::cerr << "Error: slice view: no map of " << size.width() << " x " << size.height()
                  << " at zoom " << inputs.zoom << std::endl;
        return;
    }
    try
    {
        auto image = SliceResampler::MapImage(std::move(previous), int(width), int(height),
                                              QImage::Format_RGB32);
        if (image->isNull())
            return;
        map = std::move(image);
        // The stamp taken here lets Fill notice a later in-place refill of the same slice object.
        stamp = slice->GetMTime();
    }
    catch (const std::exception& e)
    {
        std::cerr << "Error: slice view: " << e.what() << std::endl;
    }
}

void SliceImageMap::Fill(const ImageSliceType* slice, const QRect& wanted)
{
    if (!map || !slice)
        return;
    // A slice refilled in place since the map was begun: the parts made so
    // far are of the old content.
    if (slice->GetMTime() != stamp)
    {
        done = QRegion();
        stamp = slice->GetMTime();
    }
    // Example: a 100 x 50 map with rows 0 to 19 done and wanted (0, 10, 100, 20) leaves rows 20 to
    // 29 missing. Parts of wanted outside the map are clipped off first.
    const QRegion missing = QRegion(wanted & map->rect()) - done;
    if (missing.isEmpty())
        return;
    clearUpperVectorHalves();
    // A slice resized in place waits black for its own map.
    const bool fits = sliceFits(slice);
    for (const QRect& part : missing)
    {
        // A failed part is painted opaque black row by row, writing only its own columns of each
        // scan line.
        if (!fits || !fillPart(slice, part))
            for (int r = part.top(); r <= part.bottom(); ++r)
                std::fill_n(reinterpret_cast<QRgb*>(map->scanLine(r)) + part.x(), part.width(),
                            QRgb(0xFF000000u));
        // A part that failed stays black rather than being tried on every
        // paint.
        done += part;
    }
}

const QRgb* SliceImageMap::greyTable(unsigned short low, unsigned short high)
{
    // The cache is keyed on the requested bounds, not the adjusted ones below, so asking again for
    // the same window costs nothing.
    if (greyColors.size() == 65536 && greyColorsLow == low && greyColorsHigh == high)
        return greyColors.data();
    // Window [low, high] onto 0..255; equal bounds are a one-step window.
    int lo = low;
    int hi = high;
    // Example: low = high = 100 gives hi 101, so 100 and below are black and 101 and above are
    // white. With low = high = 65535, lo moves to 65534 instead, leaving only 65535 white. A low
    // above high becomes a one-step window at low in the same way.
    if (hi <= lo)
    {
        if (lo < 65535)
            hi = lo + 1;
        else
            lo = 65534;
    }
    // Example with window [1000, 2000]: scale is 0.255, so sample 1500 gives 127.5, truncated to
    // grey 127.
    const float scale = 255.0f / float(hi - lo);
    greyColors.resize(65536);
    for (int v = 0; v < 65536; ++v)
    {
        unsigned int g;
        if (v <= lo)
            g = 0;
        else if (v >= hi)
            g = 255;
        else
            g = static_cast<unsigned int>(float(v - lo) * scale);
        // The same grey goes into red, green and blue, with full alpha.
        greyColors[size_t(v)] = 0xFF000000u | (g << 16) | (g << 8) | g;
    }
    greyColorsLow = low;
    greyColorsHigh = high;
    return greyColors.data();
}

bool SliceImageMap::sliceFits(const ImageSliceType* slice) const
{
    if (!slice || size.width() < 1 || size.height() < 1 || !slice->GetBufferPointer())
        return false;
    const auto largest = slice->GetLargestPossibleRegion();
    // The zoom-1 path indexes the buffer with the stored width as row stride. That is right only
    // when the whole slice is buffered and its size still matches what Begin recorded.
    return slice->GetBufferedRegion() == largest &&
           largest.GetSize(0) == itk::SizeValueType(size.width()) &&
           largest.GetSize(1) == itk::SizeValueType(size.height());
}

bool SliceImageMap::fillPart(const ImageSliceType* slice, const QRect& part)
{
    const int w = part.width();
    const int h = part.height();
    try
    {
        ImageSliceType::Pointer zoomed;
        const unsigned short* in = nullptr;
        size_t stride = 0;
        // part is in map pixels, so the resampler is asked for just that region of the zoomed map,
        // whose full size it gets from target.
        if (inputs.zoom != 1.0f)
        {
            ImageSliceType::RegionType region;
            region.SetIndex(0, part.x());
            region.SetIndex(1, part.y());
            region.SetSize(0, itk::SizeValueType(w));
            region.SetSize(1, itk::SizeValueType(h));
            const SliceResampler::Target target{unsigned(map->width()), unsigned(map->height()),
                                                inputs.zoom, inputs.smooth, false};
            zoomed = SliceResampler::Zoomed(slice, target, &region);
            // The loop below reads w samples per row from a dense buffer, so the result must cover
            // exactly the requested region.
            if (zoomed->GetBufferedRegion() != region || !zoomed->GetBufferPointer())
                throw std::runtime_error("resampled part out of place");
            in = zoomed->GetBufferPointer();
            stride = size_t(w);
        }
        else
        {
            // At zoom 1 a map pixel is a slice pixel, so the part is read straight from the slice,
            // using the slice's width as stride.
            stride = size_t(size.width());
            in = slice->GetBufferPointer() + size_t(part.y()) * stride + size_t(part.x());
        }
        const QRgb* grey = greyTable(inputs.low, inputs.high);
        for (int r = 0; r < h; ++r)
        {
            QRgb* out = reinterpret_cast<QRgb*>(map->scanLine(part.y() + r)) + part.x();
            const unsigned short* row = in + size_t(r) * stride;
            for (int c = 0; c < w; ++c)
                out[c] = grey[row[c]];
        }
        return true;
    }
    catch (const itk::ExceptionObject& e)
    {
        std::cerr << "Error: slice view: " << e.GetDescription() << std::endl;
    }
    catch (const std::exception& e)
    {
        std::cerr << "Error: slice view: " << e.what() << std::endl;
    }
    // Reached only after a logged exception; Fill then paints the part black.
    return false;
}
