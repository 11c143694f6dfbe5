#ifndef VIEWER_SLICELABELMAP_H
#define VIEWER_SLICELABELMAP_H

// SliceLabelMap: the zoomed, coloured label overlay of one slice.
//   SliceLabelMap map;
//   map.Build(labels, inputs, schemeColors);  // after any change of its inputs
//   painter.drawImage(0, 0, *map.Image());
// Build makes the whole map at once, and only when the inputs differ from
// the last map's (or Invalidate was called, or there is no map): the labels
// resampled by nearest neighbour (unless at zoom 1), optionally reduced to
// the border pixels of each region, then label v painted in colour
// (v - 1) modulo the colour count at alpha 0xC0 and label 0 transparent.
// Costs one resampling and two passes over the map. A map that cannot be
// made is left out (Image() null); errors go to stderr, nothing throws. It
// does not keep the labels.

#include <memory>
#include <vector>

#include <QImage>

#include <itkImage.h>

class SliceLabelMap
{
public:
    using LabelSliceType = itk::Image<unsigned char, 2>;

    // What a map is made from: the label content's version, the zoom and
    // whether only region borders are shown.
    struct Inputs
    {
        unsigned long long version = 0;
        float zoom = 0.0f;
        bool border = false;
        bool operator==(const Inputs& o) const;
    };

    SliceLabelMap() = default;
    SliceLabelMap(const SliceLabelMap&) = delete;
    SliceLabelMap& operator=(const SliceLabelMap&) = delete;

    // colors must not be empty.
    void Build(const LabelSliceType* labels, const Inputs& inputs,
               const std::vector<QRgb>& colors);
    // The next Build makes a new map (for new colours).
    void Invalidate() { valid = false; }
    const QImage* Image() const { return map.get(); }
    // How often a map has been (re)begun.
    int Builds() const { return builds; }

private:
    // Keeps only the border pixels of the label regions of labels
    // (width x height) in out.
    static void findBoundary(unsigned char* out, const unsigned char* labels, int width,
                             int height);
    void paint(const unsigned char* values, int width, int height,
               const std::vector<QRgb>& colors, std::unique_ptr<QImage> previous);

    std::unique_ptr<QImage> map;
    Inputs inputs;
    bool valid = false;
    int builds = 0;
};

#endif
