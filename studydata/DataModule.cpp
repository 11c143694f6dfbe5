#include "studydata/DataModule.h"

#include <algorithm>
#include <cmath>
#include <exception>
#include <fstream>
#include <iostream>
#include <memory>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonValue>

#include <itkExtractImageFilter.h>

#include <vtkCellArray.h>
#include <vtkFloatArray.h>
#include <vtkIdTypeArray.h>
#include <vtkTypeInt32Array.h>
#include <vtkTypeInt64Array.h>
#include <vtkPoints.h>
#include <vtkPolyDataReader.h>
#include <vtkPolyDataWriter.h>
#include <vtkXMLPolyDataReader.h>
#include <vtkXMLPolyDataWriter.h>

#include "octlib/IOCT.h"
#include "octlib/ISurfaces.h"
#include "octlib/VolumeGeometry.h"

namespace
{

constexpr int kDisplayGridSize = 512;
// A configuration larger than this is not read as JSON.
constexpr qint64 kMaxConfigBytes = qint64(1) << 20;
const QString kRemote = QStringLiteral("<remote>");

void parseConfigJson(const QJsonDocument& document, DataModuleConfig& config)
{
    if (!document.isObject())
        return;
    const QJsonObject object = document.object();
    auto member = [&object](const char* key) {
        const QJsonValue value = object.value(QLatin1String(key));
        return value.isString() ? value.toString() : QString();
    };
    config.ImgPath = member("ImgPath");
    config.VolPath = member("VolPath");
    config.SurPath = member("SurPath");
    config.ImgSuffix = member("ImgSuffix");
    config.VolSuffix = member("VolSuffix");
}

// True when the file could be opened; config then holds its five values.
bool readConfigFile(const QString& path, DataModuleConfig& config)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text))
        return false;
    config = DataModuleConfig();
    if (file.size() > kMaxConfigBytes)
        return true;
    const QByteArray text = file.read(kMaxConfigBytes + 1);
    file.close();
    if (text.size() > kMaxConfigBytes)
        return true;
    QJsonParseError error;
    parseConfigJson(QJsonDocument::fromJson(text, &error), config);
    return true;
}

// A configured folder: "<remote>" for a value with '<', else its canonical
// form (relative to the current folder; empty when it does not exist).
QString configuredFolder(const QString& value, bool& remote)
{
    remote = value.contains(QLatin1Char('<'));
    if (remote)
        return kRemote;
    return QDir(value).canonicalPath();
}

// How one axis of a sample position reads the volume.
struct AxisSample
{
    int64_t offset = 0; // chosen voxel x stride
    int64_t stride = 0;
    float w0 = 1.0f;
    float w1 = 0.0f;
    bool inside = false;
    bool interpolated = false;
};

AxisSample describeAxis(float q, uint64_t samples, int64_t stride)
{
    AxisSample axis;
    axis.stride = stride;
    if (!(q >= 0.0f) || q >= float(samples))
        return axis;
    axis.inside = true;
    const float last = float(samples - 1);
    if (q > last)
        q = last;
    const int64_t k = int64_t(q);
    const float f = q - float(k);
    const double fraction = f;
    axis.offset = (fraction >= 0.99 ? k + 1 : k) * stride;
    axis.interpolated = fraction > 0.01 && fraction < 0.99;
    axis.w0 = 1.0f - f;
    axis.w1 = f;
    return axis;
}

inline unsigned short cut(float value)
{
    return static_cast<unsigned short>(static_cast<int>(value));
}

// The interpolated axes of one sample, in x, y, z order.
struct Blend
{
    int count = 0;
    int64_t stride[3] = {0, 0, 0};
    float w0[3] = {1.0f, 1.0f, 1.0f};
    float w1[3] = {0.0f, 0.0f, 0.0f};

    void add(const AxisSample& axis)
    {
        stride[count] = axis.stride;
        w0[count] = axis.w0;
        w1[count] = axis.w1;
        ++count;
    }
};

// The sample at p blended along the first N axes of b, with the partial
// sums truncated at every step.
template <int N>
inline unsigned short blendSample(const unsigned short* p, const Blend& b)
{
    if constexpr (N == 0)
    {
        return *p;
    }
    else
    {
        const int64_t sa = b.stride[0];
        const float w0a = b.w0[0];
        const float w1a = b.w1[0];
        if constexpr (N == 1)
        {
            return cut(float(p[0]) * w0a + float(p[sa]) * w1a);
        }
        else
        {
            const int64_t sb = b.stride[1];
            if constexpr (N == 2)
            {
                const unsigned short s = cut((float(p[0]) * w0a + float(p[sa]) * w1a) * b.w0[1]);
                return cut(float(s) + (float(p[sb]) * w0a + float(p[sa + sb]) * w1a) * b.w1[1]);
            }
            else
            {
                const int64_t sc = b.stride[2];
                const unsigned short s1 =
                    cut((float(p[0]) * w0a + float(p[sa]) * w1a) * b.w0[1] * b.w0[2]);
                const unsigned short s2 = cut(
                    float(s1) + (float(p[sb]) * w0a + float(p[sa + sb]) * w1a) * b.w1[1] * b.w0[2]);
                const unsigned short s3 = cut(
                    float(s2) + (float(p[sc]) * w0a + float(p[sa + sc]) * w1a) * b.w0[1] * b.w1[2]);
                return cut(float(s3) + (float(p[sb + sc]) * w0a + float(p[sa + sb + sc]) * w1a) *
                                           b.w1[1] * b.w1[2]);
            }
        }
    }
}

inline unsigned short blendSample(const unsigned short* p, const Blend& b)
{
    switch (b.count)
    {
    case 0:
        return blendSample<0>(p, b);
    case 1:
        return blendSample<1>(p, b);
    case 2:
        return blendSample<2>(p, b);
    default:
        return blendSample<3>(p, b);
    }
}

// One slice row: columns vary u; others holds the row's and the fixed
// axis's blends, withU the same with u inserted at uSlot.
template <int N>
void sampleRow(unsigned short* out, const unsigned short* base, const AxisSample* columns,
               uint64_t width, const Blend& others, Blend withU, int uSlot, bool strided)
{
    for (uint64_t i = 0; i < width; ++i)
    {
        const AxisSample& column = columns[i];
        // Cross-sections stride through the volume: fetch ahead.
        if (strided && i + 8 < width)
            __builtin_prefetch(base + columns[i + 8].offset);
        if (!column.inside)
        {
            out[i] = 0;
        }
        else if (!column.interpolated)
        {
            out[i] = blendSample<N>(base + column.offset, others);
        }
        else
        {
            withU.w0[uSlot] = column.w0;
            withU.w1[uSlot] = column.w1;
            out[i] = blendSample<N + 1>(base + column.offset, withU);
        }
    }
}

// The sample at three axes given in x, y, z order.
inline unsigned short combineSample(const unsigned short* volume, const AxisSample& x,
                                    const AxisSample& y, const AxisSample& z)
{
    if (!(x.inside && y.inside && z.inside))
        return 0;
    Blend blend;
    for (const AxisSample* axis : {&x, &y, &z})
        if (axis->interpolated)
            blend.add(*axis);
    return blendSample(volume + x.offset + y.offset + z.offset, blend);
}

template <typename InputImage, typename OutputImage>
typename OutputImage::Pointer extractSubImage(InputImage* input,
                                              const typename InputImage::RegionType& region)
{
    auto filter = itk::ExtractImageFilter<InputImage, OutputImage>::New();
    filter->SetInput(input);
    filter->SetExtractionRegion(region);
    filter->SetDirectionCollapseToIdentity();
    filter->Update();
    typename OutputImage::Pointer output = filter->GetOutput();
    output->DisconnectPipeline();
    return output;
}

bool isPositiveFinite(double value)
{
    return std::isfinite(value) && value > 0.0;
}

} // namespace

DataModule::DataModule()
{
    ImgPath = QDir::homePath();
    VolPath = ImgPath;
    SurPath = ImgPath;
    ImgSuffix = QStringLiteral("_img.nii.gz");
    VolSuffix = QStringLiteral("_vol.nii.gz");

    const QString configPath =
        QDir(QCoreApplication::applicationDirPath()).canonicalPath() + "/DataModuleConfig.json";
    DataModuleConfig config;
    if (readConfigFile(configPath, config))
        SetConfig(config);
}

DataModule::~DataModule() = default;

void DataModule::SetConfig(const DataModuleConfig& config)
{
    ImgSuffix = config.ImgSuffix;
    VolSuffix = config.VolSuffix;
    ImgPath = configuredFolder(config.ImgPath, imgRemote);
    VolPath = configuredFolder(config.VolPath, volRemote);
    SurPath = configuredFolder(config.SurPath, surRemote);
}

void DataModule::GetConfig(DataModuleConfig& config)
{
    config.ImgPath = ImgPath;
    config.VolPath = VolPath;
    config.SurPath = SurPath;
    config.ImgSuffix = ImgSuffix;
    config.VolSuffix = VolSuffix;
}

void DataModule::OpenDataFile(char kind, const QString& path)
{
    QString name = path;
    const int slash = path.lastIndexOf(QLatin1Char('/'));
    if (slash >= 0)
    {
        const QString folder = path.left(slash);
        name = path.mid(slash + 1);
        if (kind == 2)
        {
            SurPath = folder;
            surRemote = false;
        }
        else if (kind == 1)
        {
            VolPath = folder;
            volRemote = false;
        }
        else if (kind == 0)
        {
            SurPath = VolPath = ImgPath = folder;
            surRemote = volRemote = imgRemote = false;
        }
    }
    const int dot = name.indexOf(QLatin1Char('.'));
    if (dot >= 0)
    {
        if (kind == 1)
            VolSuffix = name.mid(dot);
        else if (kind == 0)
            ImgSuffix = name.mid(dot);
        name = name.left(dot);
    }
    OpenOCTData(kind, name);
}

void DataModule::OpenData(char kind, const QString& name)
{
    OpenOCTData(kind, name);
}

void DataModule::OpenOCTData(char kind, const QString& name)
{
    if (kind != 0 && kind != 2)
        return;
    if ((kind == 0 && imgRemote) || (kind == 2 && surRemote))
        return;
    CloseData(kind);
    const bool opened = kind == 0 ? openImage(name) : openSurfaces(name);
    SigSetDataInfo(kind, opened, openedInfo(name));
}

bool DataModule::openImage(const QString& name)
{
    const std::string path = (ImgPath + "/" + name + ImgSuffix).toStdString();
    ImageType::Pointer read = readOCTImage(path.c_str());
    if (!read)
        return false;
    image = read;
    studyName = name.size() > 4 ? name.left(name.size() - 4) : QString();

    const auto size = image->GetLargestPossibleRegion().GetSize();
    const auto imageSpacing = image->GetSpacing();
    const auto imageOrigin = image->GetOrigin();
    const auto imageDirection = image->GetDirection();
    for (unsigned int i = 0; i < 4; ++i)
    {
        imageSize[i] = size[i];
        spacing[i] = imageSpacing[i];
        origin[i] = imageOrigin[i];
        for (unsigned int j = 0; j < 4; ++j)
            direction[i * 4 + j] = imageDirection[i][j];
    }
    ImageType::PointType zeroOrigin;
    zeroOrigin.Fill(0.0);
    image->SetOrigin(zeroOrigin);
    ImageType::DirectionType identity;
    identity.SetIdentity();
    image->SetDirection(identity);

    for (int i = 0; i < 2; ++i)
    {
        const float ratio = float(kDisplayGridSize) / float(imageSize[i]);
        displaySpacing[i] = spacing[i] / double(ratio);
        displaySize[i] = uint64_t(double(imageSize[i]) * spacing[i] / displaySpacing[i] + 0.5);
    }
    for (int i = 2; i < 4; ++i)
    {
        displaySize[i] = imageSize[i];
        displaySpacing[i] = spacing[i];
    }
    return true;
}

bool DataModule::openSurfaces(const QString& name)
{
    if (!image)
        return false;
    const std::string path = (SurPath + "/" + name + ".xml").toStdString();
    bool opened = false;
    try
    {
        OCTLib::ISurfaces surfaces;
        if (surfaces.OpenXML(path.c_str()) == 0 &&
            int64_t(surfaces.surfaceSizeX) == int64_t(imageSize[0]) &&
            int64_t(surfaces.surfaceSizeZ) == int64_t(imageSize[2]) && surfaces.surfaceNum >= 0 &&
            (surfaces.surfaceNum == 0 || surfaces.points != nullptr))
        {
            const int nx = surfaces.surfaceSizeX;
            const int nz = surfaces.surfaceSizeZ;
            const size_t columns = size_t(nx) * size_t(nz);
            std::vector<MeshPointer> built;
            built.reserve(size_t(surfaces.surfaceNum));
            std::vector<int> depths(columns);
            for (int s = 0; s < surfaces.surfaceNum; ++s)
            {
                const OCTLib::I3DPoint* points = surfaces.points + size_t(s) * columns;
                for (size_t i = 0; i < columns; ++i)
                    depths[i] = points[i].y;
                auto mesh = MeshPointer::New();
                createOCTSurface(nx, nz, depths, mesh);
                built.push_back(mesh);
            }
            meshes.swap(built);
            opened = true;
        }
    }
    catch (const std::exception& e)
    {
        std::cerr << "Error: " << path << ": " << e.what() << std::endl;
        meshes.clear();
        opened = false;
    }
    surfaceSetName = opened ? name : QString();
    return opened;
}

DataInfo DataModule::openedInfo(const QString& name) const
{
    DataInfo info;
    info.name = name;
    info.displaySize = displaySize;
    info.displaySpacing = displaySpacing;
    info.origin = origin;
    info.direction = direction;
    info.surfaceCount = imageSize[3] == 0 ? 0 : int(meshes.size() / imageSize[3]);
    info.imageSize = imageSize;
    info.zFactor = 1;
    return info;
}

void DataModule::clearImageState()
{
    image = nullptr;
    imageSize.fill(0);
    spacing.fill(0.0);
    origin.fill(0.0);
    direction = DataInfo().direction;
}

void DataModule::CloseData(char kind)
{
    const unsigned char k = static_cast<unsigned char>(kind);
    if (k > 2)
        return;
    if ((k == 0 && imgRemote) || (k == 1 && volRemote) || (k == 2 && surRemote))
        return;
    DataInfo info;
    if (k == 0)
    {
        if (!image)
            return;
        clearImageState();
        info.name = studyName;
        SigSetDataInfo(0, false, info);
        if (labelVolume)
        {
            labelVolume = nullptr;
            SigSetDataInfo(1, false, info);
        }
        if (!meshes.empty())
        {
            info.name = surfaceSetName;
            meshes.clear();
            SigSetDataInfo(2, false, info);
        }
        studyName.clear();
    }
    else if (k == 1)
    {
        if (!labelVolume)
            return;
        info.name = studyName;
        labelVolume = nullptr;
        SigSetDataInfo(1, false, info);
    }
    else
    {
        if (meshes.empty())
            return;
        info.name = surfaceSetName;
        meshes.clear();
        SigSetDataInfo(2, false, info);
    }
}

void DataModule::GetPath(char kind, QString& folder)
{
    if (kind == 0)
        folder = ImgPath;
    else if (kind == 1)
        folder = VolPath;
    else if (kind == 2)
        folder = SurPath;
}

void DataModule::GetResultPath(std::string& folder)
{
    folder = SurPath.toStdString();
}

void DataModule::GetImage(ImageType::Pointer& studyImage)
{
    studyImage = image;
}

DataModule::ImageType::Pointer DataModule::readOCTImage(const char* path)
{
    try
    {
        auto volume = std::make_unique<OCTLib::IOCT>();
        if (volume->Open(path) != 0)
            return nullptr;

        // The volume's own checks admit only sound sizes; the study also needs
        // a positive, finite spacing on every axis for its display grid.
        const OCTLib::I3DPoint size = volume->size;
        const uint64_t count = OCTLib::VoxelCount(size);
        const auto volumeSpacing = OCTLib::ImageSpacing(size, volume->voxelSize);
        if (count == 0 || count > OCTLib::kMaxVoxelCount || !volume->image ||
            volume->image->GetBufferPointer() == nullptr ||
            volume->image->GetPixelContainer()->Size() < count ||
            !isPositiveFinite(volumeSpacing[0]) || !isPositiveFinite(volumeSpacing[1]) ||
            !isPositiveFinite(volumeSpacing[2]))
        {
            OCTLib::PrintUnsupported();
            return nullptr;
        }

        auto studyImage = ImageType::New();
        ImageType::RegionType region;
        region.SetSize({{itk::SizeValueType(size.x), itk::SizeValueType(size.y),
                         itk::SizeValueType(size.z), 1}});
        studyImage->SetRegions(region);
        ImageType::SpacingType studySpacing;
        for (int i = 0; i < 3; ++i)
            studySpacing[i] = volumeSpacing[i];
        studySpacing[3] = 1.0;
        studyImage->SetSpacing(studySpacing);

        // The samples are taken over without a second copy when the volume
        // owns its buffer outright; otherwise copied in one pass.
        auto* container = volume->image->GetPixelContainer();
        if (container->GetContainerManageMemory() && container->Size() == count)
        {
            studyImage->SetPixelContainer(container);
        }
        else
        {
            studyImage->Allocate();
            const unsigned short* samples = volume->image->GetBufferPointer();
            std::copy(samples, samples + count, studyImage->GetBufferPointer());
        }
        volume.reset();
        return studyImage;
    }
    catch (const itk::ExceptionObject& e)
    {
        std::cerr << "Error: " << (path ? path : "") << ": " << e.GetDescription() << std::endl;
    }
    catch (const std::exception& e)
    {
        std::cerr << "Error: " << (path ? path : "") << ": " << e.what() << std::endl;
    }
    return nullptr;
}

unsigned short DataModule::fastSampleImage(const itk::ContinuousIndex<float, 3>& position,
                                           const unsigned short* volume) const
{
    const int64_t strideY = int64_t(imageSize[0]);
    const int64_t strideZ = strideY * int64_t(imageSize[1]);
    return combineSample(volume, describeAxis(position[0], imageSize[0], 1),
                         describeAxis(position[1], imageSize[1], strideY),
                         describeAxis(position[2], imageSize[2], strideZ));
}

void DataModule::GetImgSlice(const IndexType& index, SliceType::Pointer& slice)
{
    if (imgRemote || !image)
        return;
    const int t = index[3];
    if (t < 0 || uint64_t(t) >= imageSize[3])
        return;
    int inPlane[2] = {0, 0};
    int inPlaneCount = 0;
    int fixedAxis = 0;
    for (int a = 0; a < 3; ++a)
    {
        if (index[a] < 0)
        {
            if (inPlaneCount < 2)
                inPlane[inPlaneCount] = a;
            ++inPlaneCount;
        }
        else
        {
            fixedAxis = a;
        }
    }
    if (inPlaneCount != 2)
        return;
    const int u = inPlane[0];
    const int v = inPlane[1];
    const float fixedPosition =
        float(double(float(index[fixedAxis])) * displaySpacing[fixedAxis] / spacing[fixedAxis]);

    const uint64_t width = displaySize[u];
    const uint64_t height = displaySize[v];
    try
    {
        if (!slice)
            slice = SliceType::New();
        const auto sliceSpacing = slice->GetSpacing();
        const auto largest = slice->GetLargestPossibleRegion();
        const bool fits = sliceSpacing[0] == displaySpacing[u] &&
                          sliceSpacing[1] == displaySpacing[v] && largest.GetSize(0) == width &&
                          largest.GetSize(1) == height && slice->GetBufferPointer() != nullptr &&
                          slice->GetBufferedRegion() == largest;
        if (!fits)
        {
            SliceType::RegionType region;
            region.SetSize({{itk::SizeValueType(width), itk::SizeValueType(height)}});
            slice->SetRegions(region);
            SliceType::SpacingType newSpacing;
            newSpacing[0] = displaySpacing[u];
            newSpacing[1] = displaySpacing[v];
            slice->SetSpacing(newSpacing);
            slice->Allocate();
        }
    }
    catch (const std::exception& e)
    {
        std::cerr << "Error: slice of " << width << " x " << height << ": " << e.what()
                  << std::endl;
        return;
    }

    const unsigned short* volume = image->GetBufferPointer() +
                                   uint64_t(t) * imageSize[0] * imageSize[1] * imageSize[2];
    const int64_t strides[3] = {1, int64_t(imageSize[0]),
                                int64_t(imageSize[0]) * int64_t(imageSize[1])};
    const float du = float(displaySpacing[u] / spacing[u]);
    const float dv = float(displaySpacing[v] / spacing[v]);

    // Each axis decides its voxels and weights independently, so the row and
    // column positions are worked out once per slice.
    std::vector<AxisSample> columns(width);
    float position = 0.0f;
    for (uint64_t i = 0; i < width; ++i)
    {
        columns[i] = describeAxis(position, imageSize[u], strides[u]);
        position += du;
    }
    std::vector<AxisSample> rows(height);
    position = 0.0f;
    for (uint64_t j = 0; j < height; ++j)
    {
        rows[j] = describeAxis(position, imageSize[v], strides[v]);
        position += dv;
    }
    const AxisSample fixed =
        describeAxis(fixedPosition, imageSize[fixedAxis], strides[fixedAxis]);

    // Along a row only u changes. In x, y, z order u comes first, except
    // after an interpolated fixed x.
    unsigned short* out = slice->GetBufferPointer();
    const bool strided = u != 0;
    for (uint64_t j = 0; j < height; ++j)
    {
        const AxisSample& row = rows[j];
        if (!row.inside || !fixed.inside)
        {
            std::fill(out, out + width, 0);
            out += width;
            continue;
        }
        const unsigned short* base = volume + row.offset + fixed.offset;
        Blend others;
        if (fixedAxis == 2)
        {
            if (row.interpolated)
                others.add(row);
            if (fixed.interpolated)
                others.add(fixed);
        }
        else
        {
            if (fixed.interpolated)
                others.add(fixed);
            if (row.interpolated)
                others.add(row);
        }
        const int uSlot = fixedAxis == 0 && fixed.interpolated ? 1 : 0;
        Blend withU;
        for (int k = 0, o = 0; k <= others.count; ++k)
        {
            if (k == uSlot)
            {
                withU.stride[withU.count++] = strides[u];
                continue;
            }
            withU.stride[withU.count] = others.stride[o];
            withU.w0[withU.count] = others.w0[o];
            withU.w1[withU.count] = others.w1[o];
            ++withU.count;
            ++o;
        }
        if (others.count == 0)
            sampleRow<0>(out, base, columns.data(), width, others, withU, uSlot, strided);
        else if (others.count == 1)
            sampleRow<1>(out, base, columns.data(), width, others, withU, uSlot, strided);
        else
            sampleRow<2>(out, base, columns.data(), width, others, withU, uSlot, strided);
        out += width;
    }
    slice->Modified();
}

void DataModule::GetVolSlice(const IndexType& index, LabelSliceType::Pointer& slice)
{
    if (volRemote)
        return;
    if (!labelVolume)
    {
        slice = nullptr;
        return;
    }
    const auto largest = labelVolume->GetLargestPossibleRegion();
    LabelVolumeType::RegionType region = largest;
    int fixedCount = 0;
    bool inside = index[3] >= 0;
    for (unsigned int a = 0; a < 4; ++a)
    {
        if (index[a] < 0)
            continue;
        if (a < 3)
            ++fixedCount;
        const int64_t first = largest.GetIndex(a);
        if (index[a] < first || index[a] >= first + int64_t(largest.GetSize(a)))
            inside = false;
        region.SetIndex(a, index[a]);
        region.SetSize(a, 0);
    }
    if (fixedCount != 1 || !inside)
    {
        slice = nullptr;
        return;
    }
    try
    {
        slice = extractSubImage<LabelVolumeType, LabelSliceType>(labelVolume, region);
    }
    catch (const itk::ExceptionObject& e)
    {
        std::cerr << "Error: label slice: " << e.GetDescription() << std::endl;
        slice = nullptr;
    }
    catch (const std::exception& e)
    {
        std::cerr << "Error: label slice: " << e.what() << std::endl;
        slice = nullptr;
    }
}

void DataModule::GetMesh(int surface, int timePoint, MeshPointer& mesh)
{
    if (surRemote)
        return;
    const uint64_t timePoints = imageSize[3];
    mesh = nullptr;
    if (meshes.empty() || !image || surface < 0 || timePoint < 0 ||
        uint64_t(timePoint) >= timePoints)
        return;
    const uint64_t entry = uint64_t(surface) * timePoints + uint64_t(timePoint);
    if (entry < meshes.size())
        mesh = meshes[entry];
}

namespace
{

// The quads (n, n + 1, n + nx + 1, n + nx) of an nx x nz grid, row by row,
// written straight into the cell array's offsets and connectivity.
template <typename IdArray>
void fillQuads(vtkCellArray* polygons, vtkIdType nx, vtkIdType nz, vtkIdType quads)
{
    using Value = typename IdArray::ValueType;
    vtkNew<IdArray> offsets;
    offsets->SetNumberOfValues(quads + 1);
    Value* offset = offsets->GetPointer(0);
    for (vtkIdType q = 0; q <= quads; ++q)
        offset[q] = Value(4 * q);
    vtkNew<IdArray> connectivity;
    connectivity->SetNumberOfValues(4 * quads);
    Value* ids = connectivity->GetPointer(0);
    for (vtkIdType r = 0; r < nz - 1; ++r)
    {
        for (vtkIdType c = 0; c < nx - 1; ++c)
        {
            const vtkIdType n = r * nx + c;
            *ids++ = Value(n);
            *ids++ = Value(n + 1);
            *ids++ = Value(n + nx + 1);
            *ids++ = Value(n + nx);
        }
    }
    polygons->SetData(offsets, connectivity);
}

} // namespace

void DataModule::createOCTSurface(int nx, int nz, const std::vector<int>& depths,
                                  MeshPointer mesh)
{
    if (!mesh || nx < 0 || nz < 0)
        return;
    const vtkIdType count = vtkIdType(nx) * vtkIdType(nz);
    if (depths.size() < size_t(count))
        return;

    vtkNew<vtkPoints> points;
    points->SetDataTypeToFloat();
    points->SetNumberOfPoints(count);
    float* xyz = vtkFloatArray::SafeDownCast(points->GetData())->GetPointer(0);
    for (int z = 0; z < nz; ++z)
    {
        const float pz = float(double(z) * spacing[2]);
        for (int x = 0; x < nx; ++x)
        {
            const vtkIdType j = vtkIdType(z) * nx + x;
            xyz[3 * j] = float(double(x) * spacing[0]);
            xyz[3 * j + 1] = float(double(depths[size_t(j)]) * spacing[1]);
            xyz[3 * j + 2] = pz;
        }
    }

    vtkNew<vtkCellArray> polygons;
    if (nx >= 2 && nz >= 2)
    {
        const vtkIdType quads = vtkIdType(nx - 1) * vtkIdType(nz - 1);
        if (4 * quads < vtkIdType(INT32_MAX) && count < vtkIdType(INT32_MAX))
            fillQuads<vtkTypeInt32Array>(polygons, nx, nz, quads);
        else
            fillQuads<vtkTypeInt64Array>(polygons, nx, nz, quads);
    }
    mesh->SetPoints(points);
    mesh->SetPolys(polygons);
}

namespace
{

// Sets the y of point id to depth x spacing, keeping x and z.
inline void setPointDepth(vtkPoints* points, vtkIdType id, double y)
{
    double xyz[3];
    points->GetPoint(id, xyz);
    xyz[1] = y;
    points->SetPoint(id, xyz);
}

} // namespace

void DataModule::SetOCTMesh(int surface, const std::vector<int>& depths)
{
    if (!image || surface < 0)
        return;
    const uint64_t columns = imageSize[0] * imageSize[2];
    if (depths.size() != columns)
        return;
    try
    {
        bool grown = false;
        if (meshes.size() <= size_t(surface))
        {
            meshes.resize(size_t(surface) + 1);
            grown = true;
        }
        MeshPointer& entry = meshes[size_t(surface)];
        vtkPoints* points = entry ? entry->GetPoints() : nullptr;
        if (entry && points)
        {
            const vtkIdType count = std::min<vtkIdType>(points->GetNumberOfPoints(), columns);
            auto* data = vtkFloatArray::SafeDownCast(points->GetData());
            if (data && data->GetNumberOfComponents() == 3)
            {
                float* xyz = data->GetPointer(0);
                for (vtkIdType j = 0; j < count; ++j)
                    xyz[3 * j + 1] = float(double(depths[size_t(j)]) * spacing[1]);
            }
            else
            {
                for (vtkIdType j = 0; j < count; ++j)
                    setPointDepth(points, j, double(depths[size_t(j)]) * spacing[1]);
            }
            points->Modified();
            entry->Modified();
        }
        else if (!entry)
        {
            auto mesh = MeshPointer::New();
            createOCTSurface(int(imageSize[0]), int(imageSize[2]), depths, mesh);
            entry = mesh;
        }
        if (grown)
        {
            DataInfo info;
            info.name = QStringLiteral("result");
            info.surfaceCount = int(meshes.size());
            SigSetDataInfo(2, true, info);
        }
    }
    catch (const std::exception& e)
    {
        std::cerr << "Error: mesh of surface " << surface << ": " << e.what() << std::endl;
    }
}

void DataModule::SetPartialOCTMesh(int surface, const std::vector<int>& pointIds,
                                   const std::vector<int>& depths)
{
    if (!image || surface < 0 || size_t(surface) >= meshes.size() ||
        pointIds.size() != depths.size())
        return;
    const MeshPointer& mesh = meshes[size_t(surface)];
    vtkPoints* points = mesh ? mesh->GetPoints() : nullptr;
    if (!points)
        return;
    const vtkIdType count = points->GetNumberOfPoints();
    for (size_t i = 0; i < pointIds.size(); ++i)
    {
        if (pointIds[i] >= 0 && pointIds[i] < count)
            setPointDepth(points, pointIds[i], double(depths[i]) * spacing[1]);
    }
    points->Modified();
    mesh->Modified();
}

void DataModule::SetMesh(int surface, int timePoint, MeshPointer mesh)
{
    if (surRemote)
        return;
    // Entries are laid out per time point: without an image there are none.
    const uint64_t timePoints = imageSize[3];
    if (!image || timePoints == 0 || surface < 0 || timePoint < 0 ||
        uint64_t(timePoint) >= timePoints)
        return;
    const uint64_t entry = uint64_t(surface) * timePoints + uint64_t(timePoint);
    try
    {
        bool grown = false;
        if (meshes.size() < entry + 1)
        {
            const uint64_t blocks = (entry + 1 - meshes.size() + timePoints - 1) / timePoints;
            meshes.resize(meshes.size() + blocks * timePoints);
            grown = true;
        }
        if (!mesh)
            return;
        MeshPointer& stored = meshes[entry];
        if (stored)
            stored->Initialize();
        else
            stored = MeshPointer::New();
        stored->DeepCopy(mesh);
        if (grown)
        {
            DataInfo info;
            info.name = QStringLiteral("result");
            info.surfaceCount = surface + 1;
            SigSetDataInfo(2, true, info);
        }
    }
    catch (const std::exception& e)
    {
        std::cerr << "Error: mesh of surface " << surface << ": " << e.what() << std::endl;
    }
}

void DataModule::SetPartialMesh(int surface, int timePoint, const std::vector<int>& pointIds,
                                const std::vector<vnl_float_3>& newPoints)
{
    if (surRemote)
        return;
    const uint64_t timePoints = imageSize[3];
    if (!image || timePoints == 0 || surface < 0 || timePoint < 0 ||
        uint64_t(timePoint) >= timePoints)
        return;
    const uint64_t entry = uint64_t(surface) * timePoints + uint64_t(timePoint);
    if (entry >= meshes.size() || !meshes[entry] || !meshes[entry]->GetPoints())
        return;
    vtkPoints* points = meshes[entry]->GetPoints();
    const vtkIdType count = points->GetNumberOfPoints();
    const size_t n = std::min(pointIds.size(), newPoints.size());
    for (size_t i = 0; i < n; ++i)
    {
        if (pointIds[i] >= 0 && pointIds[i] < count)
            points->SetPoint(pointIds[i], newPoints[i][0], newPoints[i][1], newPoints[i][2]);
    }
    points->Modified();
    meshes[entry]->Modified();
}

namespace
{

template <typename Reader>
DataModule::MeshPointer readPolyData(const char* path)
{
    try
    {
        if (path != nullptr && QFile::exists(QString::fromUtf8(path)))
        {
            vtkNew<Reader> reader;
            reader->SetFileName(path);
            reader->Update();
            if (reader->GetErrorCode() == 0 && reader->GetOutput())
            {
                DataModule::MeshPointer mesh = reader->GetOutput();
                return mesh;
            }
        }
    }
    catch (const std::exception& e)
    {
        std::cerr << "Error: " << (path ? path : "") << ": " << e.what() << std::endl;
    }
    return DataModule::MeshPointer::New();
}

} // namespace

DataModule::MeshPointer DataModule::readVTKsurface(const char* path)
{
    return readPolyData<vtkPolyDataReader>(path);
}

DataModule::MeshPointer DataModule::readVTPSurface(const char* path)
{
    return readPolyData<vtkXMLPolyDataReader>(path);
}

void DataModule::writeVTKSurface(MeshPointer mesh, const char* path, bool ascii)
{
    if (path == nullptr)
        return;
    try
    {
        if (!mesh)
        {
            std::ofstream empty(path, std::ios::binary | std::ios::trunc);
            return;
        }
        vtkNew<vtkPolyDataWriter> writer;
        writer->SetInputData(mesh);
        writer->SetFileName(path);
        if (ascii)
            writer->SetFileTypeToASCII();
        else
            writer->SetFileTypeToBinary();
        writer->Write();
    }
    catch (const std::exception& e)
    {
        std::cerr << "Error: " << path << ": " << e.what() << std::endl;
    }
}

void DataModule::writeVTPSurface(MeshPointer mesh, const char* path, bool ascii)
{
    if (!mesh || path == nullptr)
        return;
    try
    {
        vtkNew<vtkXMLPolyDataWriter> writer;
        writer->SetInputData(mesh);
        writer->SetFileName(path);
        if (ascii)
            writer->SetDataModeToAscii();
        else
            writer->SetDataModeToBinary();
        writer->Write();
    }
    catch (const std::exception& e)
    {
        std::cerr << "Error: " << path << ": " << e.what() << std::endl;
    }
}
