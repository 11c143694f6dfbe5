/*
 * Builds a label slice's coloured overlay in one go, unlike the part-by-part grey map. Build skips
 * unchanged inputs and zooms the labels when needed. It can reduce them to outlines with
 * findBoundary. paint then turns each label value into a colour through a 256-entry table.
 */
#include "viewer/SliceLabelMap.h"

#include <exception>
#include <iostream>

#include "viewer/SliceResampler.h"

bool SliceLabelMap::Inputs::operator==(const Inputs& o) const
{
    return version == o.version && zoom == o.zoom && border == o.border;
}

void SliceLabelMap::Build(const LabelSliceType* labels, const Inputs& wanted,
                          const std::vector<QRgb>& colors)
{
    // A build that failed leaves map null, so it is retried even with the same inputs.
    if (map && valid && wanted == inputs)
        return;
    inputs = wanted;
    valid = true;
    ++builds;
    std::unique_ptr<QImage> previous = std::move(map);

    const auto labelSize = labels->GetLargestPossibleRegion().GetSize();
    const unsigned int width = SliceResampler::MapSide(int(labelSize[0]), inputs.zoom);
    const unsigned int height = SliceResampler::MapSide(int(labelSize[1]), inputs.zoom);
    // An unusable size returns with map null and prints no message.
    if (!SliceResampler::UsableMap(width, height))
        return;
    try
    {
        LabelSliceType::ConstPointer source = labels;
        LabelSliceType::Pointer zoomed;
        if (inputs.zoom != 1.0f)
        {
            // Resampled with smoothing off, so label values are never blended into values that are
            // not labels.
            zoomed = SliceResampler::Zoomed(labels, {width, height, inputs.zoom, false, true});
            source = zoomed;
        }
        // Sizes are read from the actual source, since at a zoom other than 1 they come from the
        // resampled result.
        const auto size = source->GetBufferedRegion().GetSize();
        const int w = int(size[0]);
        const int h = int(size[1]);
        const unsigned char* values = source->GetBufferPointer();
        if (!values)
            return;
        std::vector<unsigned char> border;
        if (inputs.border)
        {
            border.resize(size_t(w) * size_t(h));
            findBoundary(border.data(), values, w, h);
            values = border.data();
        }
        paint(values, w, h, colors, std::move(previous));
    }
    catch (const itk::ExceptionObject& e)
    {
        std::cerr << "Error: slice view: " << e.GetDescription() << std::endl;
    }
    catch (const std::exception& e)
    {
        std::cerr << "Error: slice view: " << e.what() << std::endl;
    }
}

void SliceLabelMap::paint(const unsigned char* values, int w, int h,
                          const std::vector<QRgb>& colors, std::unique_ptr<QImage> previous)
{
    auto image = SliceResampler::MapImage(std::move(previous), w, h, QImage::Format_ARGB32);
    if (image->isNull())
        return;
    const size_t n = colors.size();
    QRgb table[256];
    // Label 0, the background, stays fully transparent.
    table[0] = 0;
    for (int v = 1; v < 256; ++v)
    {
        // Colours repeat: with 3 colours, label 4 takes the first colour again. Every label gets
        // the same fixed alpha, so the slice shows through.
        const QRgb c = colors[size_t(v - 1) % n];
        table[v] = qRgba(qRed(c), qGreen(c), qBlue(c), 0xC0);
    }
    for (int r = 0; r < h; ++r)
    {
        QRgb* out = reinterpret_cast<QRgb*>(image->scanLine(r));
        const unsigned char* row = values + size_t(r) * size_t(w);
        for (int c = 0; c < w; ++c)
            out[c] = table[row[c]];
    }
    map = std::move(image);
}

void SliceLabelMap::findBoundary(unsigned char* out, const unsigned char* labels, int width,
                                 int height)
{
    // A pixel of label v stays when it lies on the image border or touches
    // the background or a higher label.
    for (int r = 0; r < height; ++r)
        for (int c = 0; c < width; ++c)
        {
            const size_t i = size_t(r) * size_t(width) + size_t(c);
            const unsigned char v = labels[i];
            bool keep = false;
            if (v != 0)
            {
                // Pixels on the image edge are kept, since they lack four neighbours.
                if (r == 0 || c == 0 || r == height - 1 || c == width - 1)
                {
                    keep = true;
                }
                else
                {
                    const unsigned char nb[4] = {labels[i - 1], labels[i + 1],
                                                 labels[i - size_t(width)],
                                                 labels[i + size_t(width)]};
                    for (unsigned char u : nb)
                        if (u == 0 || u > v)
                            keep = true;
                }
            }
            out[i] = keep ? v : 0;
        }
}
