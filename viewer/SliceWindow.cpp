#include "viewer/SliceWindow.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <exception>
#include <iostream>
#include <limits>
#include <memory>
#include <stdexcept>

#include <QAction>
#include <QCursor>
#include <QImage>
#include <QKeyEvent>
#include <QMenu>
#include <QMouseEvent>
#include <QPaintEvent>
#include <QPainter>
#include <QWheelEvent>

#include <itkLinearInterpolateImageFunction.h>
#include <itkNearestNeighborExtrapolateImageFunction.h>
#include <itkNearestNeighborInterpolateImageFunction.h>
#include <itkResampleImageFilter.h>
#include <vtkColorSeries.h>

#include "workflow/NudgePointList.h"

#if defined(__GNUC__) && (defined(__x86_64__) || defined(__i386__))
#include <immintrin.h>
#endif

namespace
{

// Largest map the view builds (pixels); beyond it the map is left out.
constexpr uint64_t maxMapPixels = uint64_t(1) << 28;

// One side of a zoomed map: the truncated single-precision product, at
// least 1; 0 when it is not a usable size.
unsigned int mapSide(int slicePixels, float zoom)
{
    const float side = float(slicePixels) * zoom;
    if (!(side < float(1 << 24)))
        return 0;
    return std::max(1u, static_cast<unsigned int>(side));
}

// The slice resampled to width x height at spacing / zoom. The sampling
// positions past the last input pixel (zoom 2 and above) take the nearest
// pixel instead of the default value. With part, only that region of the
// output is computed: each output pixel depends on its own position alone,
// so a part holds the same values as the whole map there.
template <typename Image>
typename Image::Pointer zoomedSlice(const Image* slice, unsigned int width, unsigned int height,
                                    float zoom, bool linear, bool keepFrame,
                                    const typename Image::RegionType* part = nullptr)
{
    using Filter = itk::ResampleImageFilter<Image, Image, double>;
    // The filter reads a graft of the slice: its buffer as it is, never an
    // update of whatever pipeline made it.
    auto input = Image::New();
    input->Graft(slice);
    auto filter = Filter::New();
    filter->SetDefaultPixelValue(0);
    filter->SetExtrapolator(itk::NearestNeighborExtrapolateImageFunction<Image, double>::New());
    filter->SetInput(input);
    typename Image::SizeType size;
    size[0] = width;
    size[1] = height;
    filter->SetSize(size);
    typename Image::SpacingType spacing = slice->GetSpacing();
    spacing[0] /= zoom;
    spacing[1] /= zoom;
    filter->SetOutputSpacing(spacing);
    if (keepFrame)
    {
        filter->SetOutputOrigin(slice->GetOrigin());
        filter->SetOutputDirection(slice->GetDirection());
    }
    else
    {
        typename Image::PointType origin;
        origin.Fill(0.0);
        filter->SetOutputOrigin(origin);
        typename Image::DirectionType direction;
        direction.SetIdentity();
        filter->SetOutputDirection(direction);
    }
    if (linear)
        filter->SetInterpolator(itk::LinearInterpolateImageFunction<Image, double>::New());
    else
        filter->SetInterpolator(
            itk::NearestNeighborInterpolateImageFunction<Image, double>::New());
    if (part)
    {
        filter->GetOutput()->SetRequestedRegion(*part);
        filter->Update();
    }
    else
    {
        filter->UpdateLargestPossibleRegion();
    }
    return filter->GetOutput();
}

// The toolkit's drawing (AVX code) can leave the upper halves of the vector
// registers in use; until they are cleared, every SSE instruction that
// follows pays for them, which made the resampling about three times slower
// after a paint. Clearing them costs next to nothing.
#if defined(__GNUC__) && (defined(__x86_64__) || defined(__i386__))
__attribute__((target("avx"))) void zeroUpperHalves()
{
    _mm256_zeroupper();
}

void clearUpperVectorHalves()
{
    static const bool avx = __builtin_cpu_supports("avx");
    if (avx)
        zeroUpperHalves();
}
#else
void clearUpperVectorHalves()
{
}
#endif

// A width x height image of the format, reusing image while it fits.
std::unique_ptr<QImage> mapImage(QImage*& image, int width, int height, QImage::Format format)
{
    std::unique_ptr<QImage> map(image);
    image = nullptr;
    if (!map || map->width() != width || map->height() != height || map->format() != format)
        map = std::make_unique<QImage>(width, height, format);
    return map;
}

// Makes copy the transpose of source (reusing copy while its size fits);
// a null source gives a null copy.
template <typename Image>
void transposeInto(typename Image::Pointer& copy, const Image* source)
{
    if (!source)
    {
        copy = nullptr;
        return;
    }
    const auto size = source->GetLargestPossibleRegion().GetSize();
    const itk::SizeValueType width = size[0];
    const itk::SizeValueType height = size[1];
    if (!copy || copy->GetLargestPossibleRegion().GetSize(0) != height ||
        copy->GetLargestPossibleRegion().GetSize(1) != width ||
        copy->GetBufferedRegion() != copy->GetLargestPossibleRegion())
    {
        copy = Image::New();
        typename Image::RegionType region;
        region.SetSize(0, height);
        region.SetSize(1, width);
        copy->SetRegions(region);
        copy->Allocate();
    }
    typename Image::SpacingType spacing;
    spacing[0] = source->GetSpacing()[1];
    spacing[1] = source->GetSpacing()[0];
    copy->SetSpacing(spacing);
    typename Image::PointType origin;
    origin[0] = source->GetOrigin()[1];
    origin[1] = source->GetOrigin()[0];
    copy->SetOrigin(origin);
    const auto* in = source->GetBufferPointer();
    auto* out = copy->GetBufferPointer();
    if (!in || !out)
        return;
    // Blocks keep both the reads and the writes in cache.
    constexpr itk::SizeValueType block = 32;
    for (itk::SizeValueType r0 = 0; r0 < height; r0 += block)
        for (itk::SizeValueType c0 = 0; c0 < width; c0 += block)
        {
            const itk::SizeValueType r1 = std::min(height, r0 + block);
            const itk::SizeValueType c1 = std::min(width, c0 + block);
            for (itk::SizeValueType r = r0; r < r1; ++r)
                for (itk::SizeValueType c = c0; c < c1; ++c)
                    out[c * height + r] = in[r * width + c];
        }
    copy->Modified();
}

// The widget coordinate of a slice coordinate (times zoom, half added,
// truncated); false for a value that cannot be drawn.
bool drawnCoordinate(float value, float zoom, int& out)
{
    const float scaled = value * zoom + 0.5f;
    if (!(scaled > -1.0e6f && scaled < 1.0e6f))
        return false;
    out = static_cast<int>(scaled);
    return true;
}

int rounded(float value)
{
    return static_cast<int>(value + 0.5f);
}

// Distance in slice pixels from the shown position (x, y) to a polyline of
// count points as drawn, each point (u, v) shown at column u and row v, or
// (v, u) when transposed. A layer contour (columns rising from point to
// point) is measured vertically in the pointer's column; elsewhere, and
// for other lines, the distance is that to the nearest drawn segment.
// Points with an undefined coordinate break the line. Infinite when
// nothing is drawn.
float contourDistance(const float* values, size_t count, bool transposed, float x, float y)
{
    const int c = transposed ? 1 : 0;
    const int r = 1 - c;
    auto column = [&](size_t k) { return values[2 * k + size_t(c)]; };
    auto row = [&](size_t k) { return values[2 * k + size_t(r)]; };
    // As the painter: a value beyond a million pixels is not drawn.
    auto usable = [](float v) { return v > -1.0e6f && v < 1.0e6f; };
    auto drawn = [&](size_t k) { return usable(column(k)) && usable(row(k)); };
    const float none = std::numeric_limits<float>::infinity();
    if (count < 2)
        return none;

    bool layer = usable(column(0));
    for (size_t k = 1; layer && k < count; ++k)
        layer = usable(column(k)) && column(k) > column(k - 1);
    if (layer && x >= column(0) && x <= column(count - 1))
    {
        // The last point whose column is not beyond the pointer's.
        size_t lo = 0;
        size_t hi = count - 1;
        while (hi - lo > 1)
        {
            const size_t mid = lo + (hi - lo) / 2;
            if (column(mid) <= x)
                lo = mid;
            else
                hi = mid;
        }
        if (drawn(lo) && column(lo) == x)
            return std::fabs(row(lo) - y);
        if (drawn(hi) && column(hi) == x)
            return std::fabs(row(hi) - y);
        if (drawn(lo) && drawn(hi))
        {
            const float f = (x - column(lo)) / (column(hi) - column(lo));
            return std::fabs(row(lo) + f * (row(hi) - row(lo)) - y);
        }
    }

    float best = none;
    for (size_t k = 1; k < count; ++k)
    {
        if (!drawn(k - 1) || !drawn(k))
            continue;
        const float ax = column(k - 1);
        const float ay = row(k - 1);
        const float dx = column(k) - ax;
        const float dy = row(k) - ay;
        const float length2 = dx * dx + dy * dy;
        float t = length2 > 0.0f ? ((x - ax) * dx + (y - ay) * dy) / length2 : 0.0f;
        t = std::max(0.0f, std::min(1.0f, t));
        best = std::min(best, std::hypot(ax + t * dx - x, ay + t * dy - y));
    }
    return best;
}

} // namespace

bool SliceWindow::MapInputs::operator==(const MapInputs& o) const
{
    return valid && o.valid && version == o.version && zoom == o.zoom && low == o.low &&
           high == o.high && option == o.option;
}

SliceWindow::SliceWindow(const QString& firstLabel, const QString& secondLabel, bool flip,
                         bool transpose, int polar, QWidget* parent)
    : QWidget(parent), polarMode(polar)
{
    hAxisText.setText(transpose ? secondLabel : firstLabel);
    vAxisText.setText(transpose ? firstLabel : secondLabel);
    if (polarMode == 0)
    {
        flipVertical = flip;
        transposed = transpose;
    }
    applyColorScheme(0);
    frameMarkers = {-1, -1};
    if (polarMode != 0)
    {
        polarCos.set_size(360);
        polarSin.set_size(360);
        for (unsigned int i = 0; i < 360; ++i)
        {
            polarCos[i] = std::cos(float(i) * 0.017453292f);
            polarSin[i] = std::sin(float(i) * 0.017453292f);
        }
    }
    setFocusPolicy(Qt::ClickFocus);
    setAutoFillBackground(true);
    if (polarMode == 0)
    {
        setContextMenuPolicy(Qt::CustomContextMenu);
        connect(this, &QWidget::customContextMenuRequested, this, &SliceWindow::contextMenu);
    }
}

SliceWindow::~SliceWindow()
{
    delete imageMap;
    delete labelMap;
}

void SliceWindow::applyColorScheme(int scheme)
{
    auto series = vtkSmartPointer<vtkColorSeries>::New();
    if (scheme >= 1 && scheme <= 8)
    {
        series->SetColorScheme(scheme + 53);
    }
    else
    {
        series->SetColorSchemeByName("RGBYCM");
        series->ClearColors();
        const bool polar = polarMode != 0;
        const unsigned char colors[6][3] = {{255, 0, 0},   {0, 255, 0},
                                            {polar ? (unsigned char)255 : (unsigned char)0,
                                             polar ? (unsigned char)128 : (unsigned char)0,
                                             polar ? (unsigned char)0 : (unsigned char)255},
                                            {255, 255, 0}, {0, 255, 255}, {255, 0, 255}};
        for (const auto& c : colors)
            series->AddColor(vtkColor3ub(c[0], c[1], c[2]));
    }
    lookupTable.TakeReference(series->CreateLookupTable(vtkColorSeries::CATEGORICAL));
    schemeColors.clear();
    const vtkIdType n = lookupTable->GetNumberOfTableValues();
    for (vtkIdType i = 0; i < n; ++i)
    {
        double rgba[4];
        lookupTable->GetTableValue(i, rgba);
        schemeColors.push_back(qRgb(int(rgba[0] * 255), int(rgba[1] * 255), int(rgba[2] * 255)));
    }
    if (schemeColors.empty())
        schemeColors.push_back(qRgb(255, 0, 0));
}

void SliceWindow::SetSliceData(ImageSliceType::Pointer image, LabelSliceType::Pointer label,
                               int a, int b)
{
    if (polarMode == 2)
        return;
    takeSlices(image, label);
    if (transposed)
    {
        crossH = b;
        crossV = a;
    }
    else
    {
        crossH = a;
        crossV = b;
    }
    finishSlices();
}

void SliceWindow::SetPolarXYSliceData(ImageSliceType::Pointer image,
                                      LabelSliceType::Pointer label, int x, int y, int angle)
{
    if (polarMode != 2)
        return;
    takeSlices(image, label);
    crossH = x;
    crossV = y;
    polarAngleIndex = angle;
    finishSlices();
}

void SliceWindow::takeSlices(const ImageSliceType::Pointer& image,
                             const LabelSliceType::Pointer& label)
{
    // The controller refills its slice objects in place: new content shows
    // as a new modification time of the same object.
    const unsigned long long imageStamp = image ? image->GetMTime() : 0;
    if (image.GetPointer() != imageSource || imageStamp != imageSourceVersion)
    {
        imageSource = image.GetPointer();
        imageSourceVersion = imageStamp;
        ++imageVersion;
        try
        {
            if (transposed)
                transposeInto<ImageSliceType>(imageSlice, image.GetPointer());
            else
                imageSlice = image;
        }
        catch (const std::exception& e)
        {
            std::cerr << "Error: slice view: " << e.what() << std::endl;
            imageSlice = nullptr;
        }
    }
    const unsigned long long labelStamp = label ? label->GetMTime() : 0;
    if (label.GetPointer() != labelSource || labelStamp != labelSourceVersion)
    {
        labelSource = label.GetPointer();
        labelSourceVersion = labelStamp;
        ++labelVersion;
        try
        {
            if (transposed)
                transposeInto<LabelSliceType>(labelSlice, label.GetPointer());
            else
                labelSlice = label;
        }
        catch (const std::exception& e)
        {
            std::cerr << "Error: slice view: " << e.what() << std::endl;
            labelSlice = nullptr;
        }
    }
}

void SliceWindow::finishSlices()
{
    mapsDirty = true;
    if (imageSlice)
    {
        const auto size = imageSlice->GetLargestPossibleRegion().GetSize();
        sliceWidth = int(size[0]);
        sliceHeight = int(size[1]);
    }
    else
    {
        sliceWidth = 0;
        sliceHeight = 0;
    }
    if (highlightRadius < 0)
        highlightRadius = 2;
    RefreshWindow();
}

void SliceWindow::SetNudgePoints(NudgePointList* list, int view)
{
    nudgePointsChanged.disconnect();
    nudgePoints = list;
    nudgeView = view;
    if (list)
        nudgePointsChanged = list->SigChanged.connect([this] { RefreshWindow(); });
    RefreshWindow();
}

std::vector<float> SliceWindow::ClickedPoints() const
{
    std::vector<float> drawn;
    if (!nudgePoints)
        return drawn;
    for (const NudgePoint& p : nudgePoints->Points())
    {
        if (p.view != nudgeView)
            continue;
        drawn.push_back(transposed ? p.v : p.u);
        drawn.push_back(transposed ? p.u : p.v);
    }
    return drawn;
}

void SliceWindow::SetSliceContours(const ContourList* first, const ContourList* second)
{
    contours = first ? *first : ContourList();
    renderContours = second ? *second : ContourList();
    RefreshWindow();
}

void SliceWindow::SetContourFlags(const std::vector<char>& flags, bool mouseChooses)
{
    contourFlags = flags;
    setMouseTracking(mouseChooses);
    RefreshWindow();
}

void SliceWindow::SetDisplayOptions(bool smooth, bool crosshair, bool overlay, bool border,
                                    bool surfaces)
{
    if (smooth == smoothImage && crosshair == showCrosshair && overlay == labelOverlay &&
        border == labelBorder && surfaces == surfaceOverlay)
        return;
    if (smooth != smoothImage || border != labelBorder)
        mapsDirty = true;
    smoothImage = smooth;
    showCrosshair = crosshair;
    labelOverlay = overlay;
    labelBorder = border;
    surfaceOverlay = surfaces;
    RefreshWindow();
}

void SliceWindow::SetZoom(float z)
{
    if (!(std::isfinite(z) && z > 0.0f) || z == zoom)
        return;
    zoom = z;
    mapsDirty = true;
    RefreshWindow();
}

void SliceWindow::SetGrayScales(unsigned short low, unsigned short high)
{
    if (low == grayLow && high == grayHigh)
        return;
    grayLow = low;
    grayHigh = high;
    mapsDirty = true;
    RefreshWindow();
}

void SliceWindow::SetAltPtMode(char mode)
{
    altPtMode = mode;
    if (mode == 1 && underMouse())
    {
        setMouseTracking(true);
        const QPoint p = mapFromGlobal(QCursor::pos());
        highlightX = int(float(p.x()) / zoom + 0.5f);
        highlightY = int(float(p.y()) / zoom + 0.5f);
        if (flipVertical)
            highlightY = sliceHeight - 1 - highlightY;
    }
}

void SliceWindow::SetHighlightSize(int size)
{
    const int r = (size - 1) / 2;
    if (altPtMode != 1)
    {
        highlightRadius = r;
        return;
    }
    if (r != highlightRadius)
    {
        highlightRadius = r;
        RefreshWindow();
    }
}

void SliceWindow::SetColorScheme(int scheme)
{
    if (scheme < 0 || scheme > 8)
        return;
    applyColorScheme(scheme);
    labelMapInputs.valid = false;
    if (labelSlice)
        BuildVolMap();
    update();
}

void SliceWindow::RefreshWindow()
{
    if (mapsDirty)
    {
        if (imageSlice)
            BuildImgMap();
        if (labelSlice)
            BuildVolMap();
        mapsDirty = false;
    }
    if (imageSlice && imageMap)
        setFixedSize(imageMap->size());
    update();
}

void SliceWindow::BuildImgMap()
{
    MapInputs inputs;
    inputs.version = imageVersion;
    inputs.zoom = zoom;
    inputs.low = grayLow;
    inputs.high = grayHigh;
    inputs.option = smoothImage;
    inputs.valid = true;
    if (imageMap && inputs == imageMapInputs)
        return;
    imageMapInputs = inputs;
    ++imageMapBuilds;
    std::unique_ptr<QImage> previous(imageMap);
    imageMap = nullptr;
    imageMapDone = QRegion();

    const unsigned int width = mapSide(sliceWidth, zoom);
    const unsigned int height = mapSide(sliceHeight, zoom);
    if (!sliceFitsMap())
    {
        std::cerr << "Error: slice view: the slice holds no samples" << std::endl;
        return;
    }
    if (width == 0 || height == 0 || uint64_t(width) * height > maxMapPixels)
    {
        std::cerr << "Error: slice view: no map of " << sliceWidth << " x " << sliceHeight
                  << " at zoom " << zoom << std::endl;
        return;
    }
    try
    {
        QImage* reused = previous.release();
        auto map = mapImage(reused, int(width), int(height), QImage::Format_RGB32);
        if (map->isNull())
            return;
        imageMap = map.release();
        imageMapStamp = imageSlice->GetMTime();
    }
    catch (const std::exception& e)
    {
        std::cerr << "Error: slice view: " << e.what() << std::endl;
    }
}

const QImage* SliceWindow::ImageMap()
{
    if (imageMap)
        fillImageMap(imageMap->rect());
    return imageMap;
}

void SliceWindow::fillImageMap(const QRect& wanted)
{
    if (!imageMap || !imageSlice)
        return;
    // A slice refilled in place since the map was begun: the parts made so
    // far are of the old content.
    if (imageSlice->GetMTime() != imageMapStamp)
    {
        imageMapDone = QRegion();
        imageMapStamp = imageSlice->GetMTime();
    }
    const QRegion missing = QRegion(wanted & imageMap->rect()) - imageMapDone;
    if (missing.isEmpty())
        return;
    clearUpperVectorHalves();
    // A slice resized in place waits black for its own map.
    const bool fits = sliceFitsMap();
    for (const QRect& part : missing)
    {
        if (!fits || !fillImagePart(part))
            for (int r = part.top(); r <= part.bottom(); ++r)
                std::fill_n(reinterpret_cast<QRgb*>(imageMap->scanLine(r)) + part.x(),
                            part.width(), QRgb(0xFF000000u));
        // A part that failed stays black rather than being tried on every
        // paint.
        imageMapDone += part;
    }
}

const QRgb* SliceWindow::greyTable(unsigned short low, unsigned short high)
{
    if (greyColors.size() == 65536 && greyColorsLow == low && greyColorsHigh == high)
        return greyColors.data();
    // Window [low, high] onto 0..255; equal bounds are a one-step window.
    int lo = low;
    int hi = high;
    if (hi <= lo)
    {
        if (lo < 65535)
            hi = lo + 1;
        else
            lo = 65534;
    }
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
        greyColors[size_t(v)] = 0xFF000000u | (g << 16) | (g << 8) | g;
    }
    greyColorsLow = low;
    greyColorsHigh = high;
    return greyColors.data();
}

bool SliceWindow::sliceFitsMap() const
{
    if (!imageSlice || sliceWidth < 1 || sliceHeight < 1 || !imageSlice->GetBufferPointer())
        return false;
    const auto largest = imageSlice->GetLargestPossibleRegion();
    return imageSlice->GetBufferedRegion() == largest &&
           largest.GetSize(0) == itk::SizeValueType(sliceWidth) &&
           largest.GetSize(1) == itk::SizeValueType(sliceHeight);
}

bool SliceWindow::fillImagePart(const QRect& part)
{
    const int w = part.width();
    const int h = part.height();
    try
    {
        ImageSliceType::Pointer zoomed;
        const unsigned short* in = nullptr;
        size_t stride = 0;
        if (imageMapInputs.zoom != 1.0f)
        {
            ImageSliceType::RegionType region;
            region.SetIndex(0, part.x());
            region.SetIndex(1, part.y());
            region.SetSize(0, itk::SizeValueType(w));
            region.SetSize(1, itk::SizeValueType(h));
            zoomed = zoomedSlice<ImageSliceType>(imageSlice, unsigned(imageMap->width()),
                                                 unsigned(imageMap->height()),
                                                 imageMapInputs.zoom, imageMapInputs.option,
                                                 false, &region);
            if (zoomed->GetBufferedRegion() != region || !zoomed->GetBufferPointer())
                throw std::runtime_error("resampled part out of place");
            in = zoomed->GetBufferPointer();
            stride = size_t(w);
        }
        else
        {
            stride = size_t(sliceWidth);
            in = imageSlice->GetBufferPointer() + size_t(part.y()) * stride + size_t(part.x());
        }
        const QRgb* grey = greyTable(imageMapInputs.low, imageMapInputs.high);
        for (int r = 0; r < h; ++r)
        {
            QRgb* out = reinterpret_cast<QRgb*>(imageMap->scanLine(part.y() + r)) + part.x();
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
    return false;
}

void SliceWindow::BuildVolMap()
{
    MapInputs inputs;
    inputs.version = labelVersion;
    inputs.zoom = zoom;
    inputs.option = labelBorder;
    inputs.valid = true;
    if (labelMap && inputs == labelMapInputs)
        return;
    labelMapInputs = inputs;
    ++labelMapBuilds;
    std::unique_ptr<QImage> previous(labelMap);
    labelMap = nullptr;

    const auto labelSize = labelSlice->GetLargestPossibleRegion().GetSize();
    const unsigned int width = mapSide(int(labelSize[0]), zoom);
    const unsigned int height = mapSide(int(labelSize[1]), zoom);
    if (width == 0 || height == 0 || uint64_t(width) * height > maxMapPixels)
        return;
    try
    {
        LabelSliceType::Pointer source = labelSlice;
        if (zoom != 1.0f)
            source = zoomedSlice<LabelSliceType>(labelSlice, width, height, zoom,
                                                 false, true);
        const auto size = source->GetBufferedRegion().GetSize();
        const int w = int(size[0]);
        const int h = int(size[1]);
        const unsigned char* values = source->GetBufferPointer();
        if (!values)
            return;
        std::vector<unsigned char> border;
        if (labelBorder)
        {
            border.resize(size_t(w) * size_t(h));
            findBoundary(border.data(), values, w, h);
            values = border.data();
        }
        QImage* reused = previous.release();
        auto map = mapImage(reused, w, h, QImage::Format_ARGB32);
        if (map->isNull())
            return;
        const size_t n = schemeColors.size();
        QRgb colors[256];
        colors[0] = 0;
        for (int v = 1; v < 256; ++v)
        {
            const QRgb c = schemeColors[size_t(v - 1) % n];
            colors[v] = qRgba(qRed(c), qGreen(c), qBlue(c), 0xC0);
        }
        for (int r = 0; r < h; ++r)
        {
            QRgb* out = reinterpret_cast<QRgb*>(map->scanLine(r));
            const unsigned char* row = values + size_t(r) * size_t(w);
            for (int c = 0; c < w; ++c)
                out[c] = colors[row[c]];
        }
        labelMap = map.release();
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

void SliceWindow::findBoundary(unsigned char* out, const unsigned char* labels, int width,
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

void SliceWindow::paintEvent(QPaintEvent* event)
{
    QPainter painter(this);
    if (!imageSlice)
    {
        painter.fillRect(rect(), palette().brush(backgroundRole()));
        return;
    }
    painter.setCompositionMode(QPainter::CompositionMode_Source);
    painter.fillRect(rect(), Qt::black);
    painter.setCompositionMode(QPainter::CompositionMode_SourceOver);

    const int mapWidth = imageMap ? imageMap->width() : width();
    const int mapHeight = imageMap ? imageMap->height() : height();
    // Overlays map row y to mapHeight - 1 - y, so that row r of the slice
    // meets the pointer rows of the input handlers; the images are mirrored
    // as whole pixel areas, which is the same row for every pixel.
    const QTransform overlayFlip(1, 0, 0, -1, 0, mapHeight - 1);
    const QTransform imageFlip(1, 0, 0, -1, 0, mapHeight);

    if (imageMap)
    {
        // Only the painted part of the grey map (and a margin) is needed.
        QRect wanted = event->rect().adjusted(-2, -2, 2, 2);
        if (flipVertical)
            wanted = imageFlip.mapRect(wanted);
        fillImageMap(wanted);
    }
    if (flipVertical)
        painter.setWorldTransform(imageFlip);
    if (imageMap)
        painter.drawImage(0, 0, *imageMap);
    if (labelSlice && labelOverlay && labelMap)
        painter.drawImage(0, 0, *labelMap);
    painter.resetTransform();

    const QColor highlight = palette().color(QPalette::Highlight);
    if (!scrollBarDragging)
    {
        const QRect visible = visibleRegion().boundingRect();
        const int l = visible.left();
        const int t = visible.top();
        const int b = visible.bottom();
        painter.setPen(QPen(highlight, 1, Qt::SolidLine, Qt::SquareCap, Qt::BevelJoin));
        if (!flipVertical)
        {
            painter.drawLine(l + 10, t + 10, l + 30, t + 10);
            painter.drawLine(l + 30, t + 10, l + 25, t + 8);
            painter.drawLine(l + 30, t + 10, l + 25, t + 12);
            painter.drawStaticText(l + 32, t + 5, hAxisText);
            painter.drawLine(l + 10, t + 10, l + 10, t + 30);
            painter.drawLine(l + 10, t + 30, l + 8, t + 25);
            painter.drawLine(l + 10, t + 30, l + 12, t + 25);
            painter.drawStaticText(l + 7, t + 30, vAxisText);
        }
        else
        {
            painter.drawLine(l + 10, b - 10, l + 30, b - 10);
            painter.drawLine(l + 30, b - 10, l + 25, b - 8);
            painter.drawLine(l + 30, b - 10, l + 25, b - 12);
            painter.drawStaticText(l + 32, b - 15, hAxisText);
            painter.drawLine(l + 10, b - 10, l + 10, b - 30);
            painter.drawLine(l + 10, b - 30, l + 8, b - 25);
            painter.drawLine(l + 10, b - 30, l + 12, b - 25);
            painter.drawStaticText(l + 7, b - 45, vAxisText);
        }
    }
    if (polarMode != 0)
        paintPolarDecorations(painter, mapWidth, mapHeight);

    if (flipVertical)
        painter.setWorldTransform(overlayFlip);

    if (showCrosshair && polarMode == 2)
    {
        // The longitudinal section's diameter and a ring about the point.
        const int cx = mapWidth / 2;
        const int cy = mapHeight / 2;
        const float radius = float(std::min(cx, cy));
        const int angle = ((polarAngleIndex % 360) + 360) % 360;
        const float c = polarCos.size() == 360 ? polarCos[unsigned(angle)] : 1.0f;
        const float sn = polarSin.size() == 360 ? polarSin[unsigned(angle)] : 0.0f;
        painter.setPen(QPen(highlight, lineWidth, Qt::SolidLine, Qt::SquareCap, Qt::BevelJoin));
        painter.drawLine(QPointF(cx - radius * c, cy - radius * sn),
                         QPointF(cx + radius * c, cy + radius * sn));
        const int px = int(float(crossH) * zoom);
        const int py = int(float(crossV) * zoom);
        painter.setBrush(Qt::NoBrush);
        painter.drawEllipse(QRect(QPoint(px - 4, py - 4), QPoint(px + 3, py + 3)));
    }
    else if (showCrosshair)
    {
        painter.setPen(QPen(highlight, lineWidth, Qt::SolidLine, Qt::SquareCap, Qt::BevelJoin));
        const int row = int(float(crossV) * zoom);
        const int column = int(float(crossH) * zoom);
        painter.drawLine(0, row, mapWidth - 1, row);
        painter.drawLine(column, 0, column, mapHeight - 1);
    }

    if (rectDragging)
    {
        painter.setPen(QPen(highlight, 1, Qt::DashLine));
        painter.setBrush(Qt::NoBrush);
        painter.drawRect(int(float(rectX0) * zoom), int(float(rectY0) * zoom),
                         int(float(rectX1 - rectX0) * zoom), int(float(rectY1 - rectY0) * zoom));
    }

    if (altPtMode == 1 && hasMouseTracking())
    {
        const int r = highlightRadius;
        painter.setPen(QPen(Qt::cyan, 2, Qt::SolidLine));
        painter.setBrush(Qt::NoBrush);
        const int side = int(float(2 * r + 1) * zoom);
        painter.drawRect(int(float(highlightX - r) * zoom), int(float(highlightY - r) * zoom),
                         side, side);
    }

    const std::vector<float> clickedPoints = ClickedPoints();
    if (!clickedPoints.empty())
    {
        const QPen dot(Qt::cyan, lineWidth + 3, Qt::SolidLine, Qt::SquareCap);
        const QPen line(Qt::cyan, lineWidth, Qt::SolidLine, Qt::RoundCap);
        QPoint previous;
        for (size_t i = 0; i + 1 < clickedPoints.size(); i += 2)
        {
            const QPoint p(int(clickedPoints[i] * zoom + 0.5f),
                           int(clickedPoints[i + 1] * zoom + 0.5f));
            if (i > 0)
            {
                painter.setPen(line);
                painter.drawLine(previous, p);
            }
            painter.setPen(dot);
            painter.drawPoint(p);
            previous = p;
        }
    }

    if (surfaceOverlay)
    {
        std::vector<QPoint> points;
        const size_t colorCount = schemeColors.size();
        auto drawSet = [&](const ContourList& set, bool first) {
            for (const vnl_vector<float>& polyline : set)
            {
                const size_t n = polyline.size();
                int id = 0;
                if (n % 2 == 1)
                {
                    const float last = polyline[n - 1];
                    id = (last > -1.0e6f && last < 1.0e6f) ? int(last) : 0;
                }
                const size_t pointCount = n / 2;
                if (pointCount < 2)
                    continue;
                const long long m = (long long)colorCount;
                const QColor color(schemeColors[size_t(((id % m) + m) % m)]);
                QPen pen(color, lineWidth, Qt::SolidLine, Qt::RoundCap, Qt::BevelJoin);
                if (first)
                {
                    const char flag =
                        id >= 0 && size_t(id) < contourFlags.size() ? contourFlags[size_t(id)] : 0;
                    if (flag == 1)
                    {
                        pen.setWidth(1);
                        pen.setStyle(Qt::DotLine);
                    }
                    else if (flag == 2)
                    {
                        pen.setWidth(lineWidth + 2);
                    }
                }
                painter.setPen(pen);
                points.clear();
                for (size_t k = 0; k < pointCount; ++k)
                {
                    int u = 0;
                    int v = 0;
                    if (!drawnCoordinate(polyline[2 * k], zoom, u) ||
                        !drawnCoordinate(polyline[2 * k + 1], zoom, v))
                    {
                        // An undefined point (an unknown depth) breaks the
                        // line: nothing is drawn to or from it.
                        if (points.size() >= 2)
                            painter.drawPolyline(points.data(), int(points.size()));
                        points.clear();
                        continue;
                    }
                    points.push_back(transposed ? QPoint(v, u) : QPoint(u, v));
                }
                if (points.size() >= 2)
                    painter.drawPolyline(points.data(), int(points.size()));
            }
        };
        drawSet(contours, true);
        drawSet(renderContours, false);
    }
    // What runs next (the study's slice sampling, the contours, the next
    // map) is SSE code.
    painter.end();
    clearUpperVectorHalves();
}

void SliceWindow::paintPolarDecorations(QPainter& painter, int mapWidth, int mapHeight)
{
    const QColor highlight = palette().color(QPalette::Highlight);
    if (polarMode == 1)
    {
        if (showCrosshair)
        {
            painter.setPen(QPen(highlight, lineWidth, Qt::DashLine));
            painter.drawLine(0, mapHeight / 2, mapWidth - 1, mapHeight / 2);
        }
        const char* names[2] = {"start", "end"};
        for (size_t i = 0; i < frameMarkers.size() && i < 2; ++i)
        {
            if (frameMarkers[i] < 0)
                continue;
            const int x = int(float(frameMarkers[i]) * zoom);
            painter.setPen(QPen(Qt::white, 1));
            painter.drawLine(x, 0, x, mapHeight - 1);
            painter.drawText(x + 2, 12,
                             QString::fromLatin1(names[i]) + " " + QString::number(frameMarkers[i]));
        }
        return;
    }
    const int cx = mapWidth / 2;
    const int cy = mapHeight / 2;
    const int radius = std::min(cx, cy);
    painter.setBrush(Qt::NoBrush);
    painter.setPen(QPen(highlight, 1, Qt::DashLine));
    painter.drawEllipse(QPoint(cx, cy), radius, radius);
    painter.setPen(QPen(highlight, 1, Qt::SolidLine));
    painter.drawRect(cx - 4, cy - 4, 9, 9);
}

QPointF SliceWindow::slicePosition(const QPoint& widgetPosition) const
{
    const float x = float(widgetPosition.x()) / zoom;
    float y = float(widgetPosition.y()) / zoom;
    if (flipVertical)
        y = float(sliceHeight - 1) - y;
    return QPointF(x, y);
}

QPointF SliceWindow::clamped(const QPointF& p) const
{
    const float x = std::max(0.0f, std::min(float(p.x()), float(sliceWidth - 1)));
    const float y = std::max(0.0f, std::min(float(p.y()), float(sliceHeight - 1)));
    return QPointF(x, y);
}

bool SliceWindow::insideSlice(const QPointF& p) const
{
    return !(p.x() < 0 || p.y() < 0 || p.x() > sliceWidth - 1 || p.y() > sliceHeight - 1);
}

void SliceWindow::sendPosition(float x, float y, int action)
{
    if (transposed)
        SigPointChangedSlice(y, x, action);
    else
        SigPointChangedSlice(x, y, action);
}

void SliceWindow::mousePressEvent(QMouseEvent* event)
{
    if (inputBlocked || rectDragging || crossDragging || event->button() != Qt::LeftButton)
        return;
    const Qt::KeyboardModifiers modifiers = event->modifiers();
    if (modifiers == Qt::NoModifier)
        return;
    const QPointF p = slicePosition(event->pos());
    if (!insideSlice(p))
        return;
    const float x = float(p.x());
    const float y = float(p.y());
    if (modifiers == Qt::ShiftModifier)
    {
        crossH = rounded(x);
        crossV = rounded(y);
        crossDragging = true;
        sendPosition(x, y, 0);
    }
    else if (modifiers == Qt::ControlModifier)
    {
        rectX0 = rectX1 = rounded(x);
        rectY0 = rectY1 = rounded(y);
        rectDragging = true;
    }
}

void SliceWindow::mouseMoveEvent(QMouseEvent* event)
{
    if (inputBlocked)
        return;
    const QPointF p = clamped(slicePosition(event->pos()));
    const float x = float(p.x());
    const float y = float(p.y());
    if (rectDragging)
    {
        rectX1 = rounded(x);
        rectY1 = rounded(y);
        RefreshWindow();
    }
    else if (crossDragging && event->modifiers() == Qt::ShiftModifier)
    {
        crossH = rounded(x);
        crossV = rounded(y);
        RefreshWindow();
        sendPosition(x, y, 0);
    }
    else
    {
        if (altPtMode == 3 && hasMouseTracking())
            SigSurfaceSelected(findClosestContour(x, y));
        if (altPtMode == 1 && imageSlice)
        {
            highlightX = int(x);
            highlightY = int(y);
            RefreshWindow();
        }
    }
}

void SliceWindow::mouseReleaseEvent(QMouseEvent* event)
{
    if (inputBlocked)
        return;
    if (event->button() == Qt::RightButton && event->modifiers() == Qt::NoModifier)
    {
        const QPointF p = slicePosition(event->pos());
        if (!insideSlice(p))
            return;
        const float x = float(p.x());
        const float y = float(p.y());
        if (altPtMode == 3 && nudgePoints)
        {
            // A second click on the newest point's spot is the same point:
            // nothing is sent (the panel would take it back).
            const NudgePoint* newest = nudgePoints->Newest();
            if (newest && newest->view == nudgeView && (transposed ? newest->v : newest->u) == x &&
                (transposed ? newest->u : newest->v) == y)
                return;
        }
        // In nudge mode the panel adds the point to the list drawn here.
        sendPosition(x, y, 2);
        return;
    }
    const QPointF p = clamped(slicePosition(event->pos()));
    const float x = float(p.x());
    const float y = float(p.y());
    if (rectDragging)
    {
        rectDragging = false;
        rectX1 = rounded(x);
        rectY1 = rounded(y);
        if (rectX0 > rectX1)
            std::swap(rectX0, rectX1);
        if (rectY0 > rectY1)
            std::swap(rectY0, rectY1);
        if ((rectX1 - rectX0 > 5 || rectY1 - rectY0 > 5) && imageSlice &&
            imageSlice->GetBufferPointer())
        {
            // The slice may have changed size during the drag.
            const int x1 = std::min(rectX1, sliceWidth - 1);
            const int y1 = std::min(rectY1, sliceHeight - 1);
            const unsigned short* samples = imageSlice->GetBufferPointer();
            unsigned short low = 65535;
            unsigned short high = 0;
            for (int r = std::max(0, rectY0); r <= y1; ++r)
                for (int c = std::max(0, rectX0); c <= x1; ++c)
                {
                    const unsigned short v = samples[size_t(r) * size_t(sliceWidth) + size_t(c)];
                    low = std::min(low, v);
                    high = std::max(high, v);
                }
            if (low <= high)
            {
                grayLow = low;
                grayHigh = high;
                mapsDirty = true;
                RefreshWindow();
                SigSetGrayScales(grayLow, grayHigh);
                return;
            }
        }
        RefreshWindow();
        return;
    }
    crossDragging = false;
    if (altPtMode == 3 && hasMouseTracking())
    {
        setMouseTracking(false);
        RefreshWindow();
        return;
    }
    crossH = rounded(x);
    crossV = rounded(y);
    RefreshWindow();
    sendPosition(x, y, 0);
}

void SliceWindow::mouseDoubleClickEvent(QMouseEvent* event)
{
    if (inputBlocked)
        return;
    if (event->button() == Qt::LeftButton)
        SigDoubleClicked();
}

void SliceWindow::wheelEvent(QWheelEvent* event)
{
    if (inputBlocked)
        return;
    const int d = event->angleDelta().y();
    const Qt::KeyboardModifiers modifiers = event->modifiers();
    if (modifiers == Qt::ControlModifier)
    {
        SigZoomInOut(d > 0);
        event->accept();
    }
    else if (modifiers == Qt::NoModifier && imageSlice)
    {
        // Without a slice there is no plane to step through.
        sendPosition(float(crossH), float(crossV), d >= 0 ? 1 : -1);
        event->accept();
    }
    else
    {
        event->ignore();
    }
}

void SliceWindow::keyPressEvent(QKeyEvent* event)
{
    if (inputBlocked)
    {
        event->ignore();
        return;
    }
    const int key = event->key();
    if (key == Qt::Key_Escape)
    {
        // The newest point of the study goes, in whichever view it was
        // clicked.
        if (!nudgePoints || !nudgePoints->RemoveNewest())
            event->ignore();
        return;
    }
    const bool arrow =
        key == Qt::Key_Left || key == Qt::Key_Right || key == Qt::Key_Up || key == Qt::Key_Down;
    // Without a slice the arrows have nothing to move through.
    if (!arrow || !imageSlice || sliceWidth < 1 || sliceHeight < 1)
    {
        event->ignore();
        return;
    }
    if (polarMode != 0)
    {
        int action = 0;
        if (polarMode == 2)
            action = key == Qt::Key_Left ? -1 : key == Qt::Key_Right ? 1 : key == Qt::Key_Up ? 3 : -3;
        else
            action = key == Qt::Key_Left ? -3 : key == Qt::Key_Right ? 3 : key == Qt::Key_Up ? 1 : -1;
        sendPosition(float(crossH), float(crossV), action);
        return;
    }
    if (key == Qt::Key_Up || key == Qt::Key_Down)
    {
        sendPosition(float(crossH), float(crossV), key == Qt::Key_Up ? 1 : -1);
        return;
    }
    const int d = key == Qt::Key_Left ? -1 : 1;
    if (transposed)
    {
        // The first slice axis runs down this view.
        const int first = ((crossV + d) % sliceHeight + sliceHeight) % sliceHeight;
        SigPointChangedSlice(float(first), float(crossH), 0);
    }
    else
    {
        const int first = ((crossH + d) % sliceWidth + sliceWidth) % sliceWidth;
        SigPointChangedSlice(float(first), float(crossV), 0);
    }
}

void SliceWindow::enterEvent(QEvent*)
{
    if (altPtMode != 1)
        return;
    setMouseTracking(true);
    RefreshWindow();
}

void SliceWindow::leaveEvent(QEvent*)
{
    if (altPtMode != 1)
        return;
    setMouseTracking(false);
    RefreshWindow();
}

int SliceWindow::findClosestContour(float x, float y) const
{
    if (contours.empty() || contourFlags.empty())
        return -1;
    // Within 10 screen pixels; ties keep the earlier contour.
    float best = 10.0f / zoom;
    int result = -1;
    for (const vnl_vector<float>& polyline : contours)
    {
        const size_t n = polyline.size();
        if (n % 2 == 0)
            continue;
        const float last = polyline[n - 1];
        if (!(last >= 0.0f && last < float(contourFlags.size())))
            continue;
        const int id = int(last);
        if (contourFlags[size_t(id)] == 1)
            continue;
        const float d = contourDistance(polyline.data_block(), n / 2, transposed, x, y);
        if (d < best)
        {
            best = d;
            result = id;
        }
    }
    return result;
}

void SliceWindow::contextMenu(const QPoint& position)
{
    if (inputBlocked || altPtMode != 0 || rectDragging || crossDragging)
        return;
    QMenu menu(this);
    QAction* flip = menu.addAction(tr("Flip vertically"));
    flip->setCheckable(true);
    flip->setChecked(flipVertical);
    connect(&menu, &QMenu::triggered, this, &SliceWindow::contextMenuTriggered);
    menu.exec(mapToGlobal(position));
}

void SliceWindow::contextMenuTriggered(QAction*)
{
    flipVertical = !flipVertical;
    RefreshWindow();
    SigFlipVertically(flipVertical);
}
