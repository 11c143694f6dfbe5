#ifndef VIEWER_SLICEIMAGEMAP_H
#define VIEWER_SLICEIMAGEMAP_H

// SliceImageMap: the zoomed, windowed grey image of one slice, made part by
// part as painting needs it (a zoomed B-scan is mostly outside its scroll
// area).
//   SliceImageMap map;
//   map.Begin(slice, sliceSize, inputs);  // after any change of its inputs
//   map.Fill(slice, paintedRect);         // before drawing that part
//   painter.drawImage(0, 0, *map.Image());
// Begin starts a new map only when the inputs differ from the last map's
// (or there is none): it allocates (reusing the old image while the size
// holds) and counts a build; no pixel is made yet. Fill makes the missing
// pixels of a rectangle: the slice resampled there (unless at zoom 1), then
// windowed through a 65536-entry grey table kept until the window changes.
// A part that fails, or a slice no longer of the size the map was begun for,
// stays black and is not tried again; a slice refilled in place (a new
// modification time) makes every part anew. Errors go to stderr, nothing
// throws. It does not own, copy or transpose the slice: Fill gets the same
// slice object Begin got.

#include <memory>
#include <vector>

#include <QImage>
#include <QRegion>
#include <QSize>

#include <itkImage.h>

class SliceImageMap
{
public:
    using ImageSliceType = itk::Image<unsigned short, 2>;

    // What a map is made from: the slice content's version, the zoom, the
    // grey window [low, high] and linear (smooth) or nearest resampling.
    struct Inputs
    {
        unsigned long long version = 0;
        float zoom = 0.0f;
        unsigned short low = 0;
        unsigned short high = 0;
        bool smooth = false;
        bool operator==(const Inputs& o) const;
    };

    SliceImageMap() = default;
    SliceImageMap(const SliceImageMap&) = delete;
    SliceImageMap& operator=(const SliceImageMap&) = delete;

    // sliceSize is the slice's size as the view took it (the map is
    // sliceSize times the zoom).
    void Begin(const ImageSliceType* slice, QSize sliceSize, const Inputs& inputs);
    void Fill(const ImageSliceType* slice, const QRect& wanted);
    // Null until a map was begun, and after a map that could not be.
    const QImage* Image() const { return map.get(); }
    // How often a map has been begun.
    int Builds() const { return builds; }

    // The toolkit's drawing (AVX code) can leave the upper halves of the
    // vector registers in use; until they are cleared, every SSE
    // instruction that follows pays for them (the resampling ran about
    // three times slower after a paint). Call after painting; it costs
    // next to nothing.
    static void ClearVectorRegisters();

private:
    bool fillPart(const ImageSliceType* slice, const QRect& part);
    bool sliceFits(const ImageSliceType* slice) const;
    // The opaque grey of every sample under the window [low, high].
    const QRgb* greyTable(unsigned short low, unsigned short high);

    std::unique_ptr<QImage> map;
    Inputs inputs;
    bool begun = false;
    QSize size;
    // The parts made from the slice as it was at stamp.
    QRegion done;
    unsigned long long stamp = 0;
    std::vector<QRgb> greyColors;
    unsigned short greyColorsLow = 0;
    unsigned short greyColorsHigh = 0;
    int builds = 0;
};

#endif
