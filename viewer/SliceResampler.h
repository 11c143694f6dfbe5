#ifndef VIEWER_SLICERESAMPLER_H
#define VIEWER_SLICERESAMPLER_H

// SliceResampler: the zoomed copy of a slice that the slice views' maps are
// made from, and the size rules those maps share.
//   const unsigned int w = SliceResampler::MapSide(sliceWidth, zoom);  // 0: no map
//   SliceResampler::Target target{w, h, zoom, linear, keepFrame};
//   auto zoomed = SliceResampler::Zoomed(slice, target, &part);
// Zoomed runs the toolkit's resample filter on a graft of the slice (never an
// update of the pipeline that made it), linear or nearest; sampling positions
// past the last input pixel take the nearest pixel. With a part, only that
// region of the output is computed, holding the same values the whole map
// holds there. Costs one filter run per call; it throws what the toolkit
// throws (callers catch). It does not window, colour or cache anything.

#include <cstdint>
#include <memory>

#include <QImage>

#include <itkImage.h>

class SliceResampler
{
public:
    using ImageSliceType = itk::Image<unsigned short, 2>;
    using LabelSliceType = itk::Image<unsigned char, 2>;

    // Largest map the views build (pixels); beyond it the map is left out.
    static constexpr uint64_t MaxMapPixels = uint64_t(1) << 28;

    // The output of a resampling: its size in pixels, the zoom (output
    // spacing is the slice's over it), linear or nearest, and whether it
    // keeps the slice's origin and direction (else zero and identity).
    struct Target
    {
        unsigned int width = 0;
        unsigned int height = 0;
        float zoom = 1.0f;
        bool linear = false;
        bool keepFrame = false;
    };

    // One side of a zoomed map: the truncated single-precision product, at
    // least 1; 0 when it is not a usable size.
    static unsigned int MapSide(int slicePixels, float zoom);
    // Both sides usable and the whole within MaxMapPixels.
    static bool UsableMap(unsigned int width, unsigned int height);

    static ImageSliceType::Pointer Zoomed(const ImageSliceType* slice, const Target& target,
                                          const ImageSliceType::RegionType* part = nullptr);
    static LabelSliceType::Pointer Zoomed(const LabelSliceType* slice, const Target& target);

    // A width x height image of the format, reusing previous while it fits.
    static std::unique_ptr<QImage> MapImage(std::unique_ptr<QImage> previous, int width,
                                            int height, QImage::Format format);
};

#endif
