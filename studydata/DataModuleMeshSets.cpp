// Data listing, numbered mesh sets, reports, label volume files and the
// generic image file functions.
#include "studydata/DataModule.h"

#include <algorithm>
#include <cmath>
#include <exception>
#include <iostream>
#include <limits>
#include <new>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

#include <itkImageFileReader.h>
#include <itkImageFileWriter.h>
#include <vnl/algo/vnl_determinant.h>

#include "octlib/AtomicFileWriter.h"
#include "octlib/ImageDataCheck.h"

namespace
{

// A report larger than this is not read.
constexpr qint64 kMaxReportBytes = qint64(512) << 20;
// An image file larger than this in memory is not read.
constexpr uint64_t kMaxImageBytes = uint64_t(16) << 30;
// Mesh list entries that any set may fill, whatever its number of files.
constexpr uint64_t kMeshRowEntries = uint64_t(1) << 16;

QString meshFileName(const std::string& name, uint64_t surface, uint64_t timePoint,
                     const char* extension)
{
    return QString::fromStdString(name) + QString("_s%1").arg(surface, 2, 10, QLatin1Char('0')) +
           QString("_t%1").arg(timePoint, 2, 10, QLatin1Char('0')) + QLatin1String(extension);
}

} // namespace

QStringList DataModule::matchingFiles(const QString& folder, const QString& prefix,
                                      const QString& suffix)
{
    QStringList names;
    const QStringList entries =
        QDir(folder).entryList(QDir::Files | QDir::NoSymLinks, QDir::Name);
    for (const QString& entry : entries)
        if (entry.size() >= prefix.size() + suffix.size() && entry.startsWith(prefix) &&
            entry.endsWith(suffix))
            names.push_back(entry);
    return names;
}

namespace
{

void PrintReadError(const char* path, const std::string& reason)
{
    std::cerr << "***DataModule::readITKImage() error: " << path << ": " << reason << std::endl;
}

// Why the image library cannot be given the frame of io's header: the
// reader inverts the direction matrix (and aborts on a non-finite or
// singular one), and spacing, origin and direction of absurd magnitude make
// any later use of the frame overflow. Empty when it may.
std::string FrameFault(itk::ImageIOBase* io)
{
    constexpr double kLargest = 1e6; // mm, per axis and per coordinate
    const unsigned dims = io->GetNumberOfDimensions();
    vnl_matrix<double> direction(dims, dims);
    for (unsigned i = 0; i < dims; ++i)
    {
        const double step = io->GetSpacing(i), at = io->GetOrigin(i);
        if (!std::isfinite(step) || step == 0.0 || std::fabs(step) > kLargest || !std::isfinite(at) ||
            std::fabs(at) > kLargest)
            return "a voxel size or origin that is not a usable number";
        const std::vector<double> axis = io->GetDirection(i);
        for (unsigned j = 0; j < dims; ++j)
        {
            const double v = j < axis.size() ? axis[j] : 0.0;
            if (!std::isfinite(v) || std::fabs(v) > kLargest)
                return "an orientation that is not a usable number";
            direction(j, i) = v;
        }
    }
    const double determinant = vnl_determinant(direction);
    if (!std::isfinite(determinant) || std::fabs(determinant) < 1e-6)
        return "an orientation whose axes are not independent";
    return std::string();
}

} // namespace

template <typename TImage>
typename TImage::Pointer DataModule::readITKImage(const char* path)
{
    if (path == nullptr || !readableFile(path))
        return nullptr;
    try
    {
        // The checks of every general-format read run before the library's
        // reader sees the file.
        const OCTLib::ImageFileHeader header = OCTLib::ReadImageFileHeader(path);
        if (header.refusal != OCTLib::ImageFileRefusal::None)
        {
            PrintReadError(path, OCTLib::ImageFileRefusalText(header));
            return nullptr;
        }
        itk::ImageIOBase* io = header.io.GetPointer();
        uint64_t bytes = sizeof(typename TImage::PixelType);
        for (unsigned int a = 0; a < io->GetNumberOfDimensions(); ++a)
        {
            const uint64_t n = io->GetDimensions(a);
            // Axes beyond the image's own must be single.
            if ((a >= TImage::ImageDimension && n != 1) || bytes > kMaxImageBytes / n)
            {
                PrintReadError(path, "image size not supported");
                return nullptr;
            }
            bytes *= n;
        }
        const std::string frame = FrameFault(io);
        if (!frame.empty())
        {
            PrintReadError(path, frame);
            return nullptr;
        }
        if (OCTLib::ImageDataIsShort(io, path, header.dataBytes))
        {
            PrintReadError(path, "the file holds fewer samples than its header says");
            return nullptr;
        }
        auto reader = itk::ImageFileReader<TImage>::New();
        reader->SetFileName(path);
        reader->SetImageIO(header.io);
        reader->Update();
        typename TImage::Pointer image = reader->GetOutput();
        if (image)
            image->DisconnectPipeline();
        return image;
    }
    catch (const itk::ExceptionObject& e)
    {
        std::cerr << "***DataModule::readITKImage() error: " << e << std::endl;
    }
    catch (const std::exception& e)
    {
        std::cerr << "***DataModule::readITKImage() error: " << e.what() << std::endl;
    }
    return nullptr;
}

namespace
{

// True when the file at path holds the size and the samples of image.
template <typename TImage>
bool readsBack(const std::string& path, const itk::SmartPointer<TImage>& image)
{
    try
    {
        auto reader = itk::ImageFileReader<TImage>::New();
        reader->SetFileName(path);
        reader->Update();
        const TImage* back = reader->GetOutput();
        const auto region = image->GetBufferedRegion();
        if (back->GetLargestPossibleRegion().GetSize() != region.GetSize() ||
            back->GetBufferPointer() == nullptr)
            return false;
        const auto* written = image->GetBufferPointer();
        return std::equal(written, written + region.GetNumberOfPixels(), back->GetBufferPointer());
    }
    catch (const std::exception&)
    {
        return false;
    }
}

} // namespace

template <typename TImage>
bool DataModule::writeITKImage(const itk::SmartPointer<TImage>& image, const char* path)
{
    try
    {
        if (!image)
        {
            std::cerr << "***DataModule::writeITKImage() error: " << (path ? path : "")
                      << ": no image" << std::endl;
            return false;
        }
        // The file (and its companions) is written in a temporary folder and
        // replaces the earlier one only once it reads back whole: the image
        // library does not report every failed write (a full disk).
        const std::string target = path ? path : "";
        OCTLib::AtomicFileWriter file;
        if (!file.OpenStaged(target.c_str()))
            return file.Commit() == 0;
        auto writer = itk::ImageFileWriter<TImage>::New();
        writer->SetFileName(file.StagedPath());
        writer->SetInput(image);
        writer->Update();
        // A target that is not a regular file (a device) is written directly.
        const bool staged = file.StagedPath() != target;
        if (staged && !readsBack<TImage>(file.StagedPath(), image))
        {
            std::cerr << "***DataModule::writeITKImage() error: " << target
                      << ": the file written does not read back whole" << std::endl;
            return false;
        }
        return file.Commit() == 0;
    }
    catch (const itk::ExceptionObject& e)
    {
        std::cerr << "***DataModule::writeITKImage() error: " << e << std::endl;
    }
    catch (const std::exception& e)
    {
        std::cerr << "***DataModule::writeITKImage() error: " << e.what() << std::endl;
    }
    return false;
}

template DataModule::ImageType::Pointer DataModule::readITKImage<DataModule::ImageType>(const char*);
template DataModule::LabelVolumeType::Pointer
DataModule::readITKImage<DataModule::LabelVolumeType>(const char*);
template bool DataModule::writeITKImage<DataModule::ImageType>(const ImageType::Pointer&,
                                                               const char*);
template bool DataModule::writeITKImage<DataModule::LabelVolumeType>(
    const LabelVolumeType::Pointer&, const char*);

void DataModule::GetDataList(char kind, QStringList& names)
{
    QString folder, prefix, suffix;
    int cut = 0;
    switch (kind)
    {
    case 0:
        if (imgRemote)
            return;
        folder = ImgPath;
        suffix = ImgSuffix;
        cut = ImgSuffix.size();
        break;
    case 1:
        if (volRemote)
            return;
        folder = VolPath;
        prefix = studyName;
        suffix = VolSuffix;
        cut = VolSuffix.size();
        break;
    case 2:
        if (surRemote)
            return;
        folder = SurPath;
        prefix = studyName;
        suffix = QStringLiteral(".xml");
        cut = 4;
        break;
    case 3:
        if (surRemote)
            return;
        folder = SurPath;
        prefix = studyName;
        suffix = QStringLiteral("_report.json");
        cut = 12;
        break;
    default:
        return;
    }
    names.clear();
    for (const QString& file : matchingFiles(folder, prefix, suffix))
    {
        const QString name = file.left(file.size() - cut);
        if (kind == 3 && !names.isEmpty() && names.back() == name)
            continue;
        names.push_back(name);
    }
}

void DataModule::ImageFileExist(const QString& name, bool& exists)
{
    exists = QFileInfo::exists(ImgPath + "/" + name + ImgSuffix);
}

bool DataModule::readMeshFiles(const QStringList& files, uint64_t offset, bool announceReads)
{
    const uint64_t timePoints = imageSize[3];
    if (timePoints == 0)
        return false;
    // Surface and time point as the writers form them: _sNN_tNN.vtk / .vtp.
    static const QRegularExpression pattern(QStringLiteral("_s(\\d{2,4})_t(\\d{2,4})\\.(vtk|vtp)$"));
    // A file's surface number sizes the list: one row of timePoints entries
    // per surface up to it. The rows of a set never outnumber its files (or
    // fill more than kMeshRowEntries entries), so one file named _s999_t00
    // beside many time points cannot make a list of millions of entries.
    const uint64_t rows =
        std::max<uint64_t>(uint64_t(files.size()), std::max<uint64_t>(kMeshRowEntries / timePoints, 1));
    bool read = false;
    for (const QString& file : files)
    {
        const QRegularExpressionMatch match = pattern.match(file);
        if (!match.hasMatch())
            continue;
        const uint64_t surface = match.captured(1).toULongLong();
        const uint64_t timePoint = match.captured(2).toULongLong();
        if (timePoint >= timePoints)
            continue;
        if (surface >= rows)
        {
            std::cerr << "Error: " << file.toStdString() << ": surface " << surface
                      << " lies beyond the " << files.size() << " files of its set" << std::endl;
            continue;
        }
        const QString path = SurPath + "/" + file;
        if (announceReads)
            std::cout << "Reading Mesh " << path.toStdString() << std::endl;
        const uint64_t entry = offset + surface * timePoints + timePoint;
        while (meshes.size() < entry + 1)
            meshes.resize(meshes.size() + timePoints);
        if (QFileInfo(path).size() <= 0)
            continue;
        const std::string utf8 = path.toStdString();
        MeshPointer mesh = match.captured(3) == QLatin1String("vtp") ? readVTPSurface(utf8.c_str())
                                                                     : readVTKsurface(utf8.c_str());
        if (mesh && mesh->GetNumberOfPoints() > 0)
        {
            meshes[entry] = mesh;
            read = true;
        }
    }
    return read;
}

void DataModule::OpenMeshSets(const QStringList& names)
{
    if (!image || surRemote)
        return;
    QStringList kept;
    for (const QString& name : names)
        if (name.startsWith(studyName))
            kept.push_back(name);
    if (kept.isEmpty())
        return;
    CloseData(2);
    QStringList opened;
    try
    {
        for (const QString& name : kept)
        {
            const uint64_t offset = meshes.size();
            if (readMeshFiles(matchingFiles(SurPath, name, QStringLiteral(".vtk")), offset, false))
                opened.push_back(name);
        }
    }
    catch (const std::exception& e)
    {
        std::cerr << "Error: mesh sets: " << e.what() << std::endl;
    }
    if (opened.isEmpty())
        return;
    surfaceSetName = "(" + opened.join('+') + ")";
    DataInfo info = peripheryInfo(surfaceSetName);
    info.zFactor = 1;
    SigSetDataInfo(2, true, info);
}

void DataModule::writeMeshFiles(const std::string& name, bool vtp)
{
    const uint64_t timePoints = imageSize[3];
    if (timePoints == 0)
        return;
    for (uint64_t i = 0; i < meshes.size(); ++i)
    {
        const QString path = SurPath + "/" +
                             meshFileName(name, i / timePoints, i % timePoints, vtp ? ".vtp" : ".vtk");
        const std::string utf8 = path.toStdString();
        if (!meshes[i])
        {
            QFile::remove(path);
            continue;
        }
        // Each writer replaces the file whole: a failed write (a full disk)
        // keeps the earlier mesh.
        if (vtp)
            writeVTPSurface(meshes[i], utf8.c_str(), false);
        else
            writeVTKSurface(meshes[i], utf8.c_str(), false);
    }
}

void DataModule::SaveMesh(const std::string& name)
{
    if (surRemote)
        return;
    writeMeshFiles(name, false);
}

void DataModule::GetReport(QByteArray& bytes, const std::string& name)
{
    if (surRemote)
        return;
    bytes.clear();
    const QString path = SurPath + "/" + QString::fromStdString(name) + "_report.json";
    // A pipe or a device would block the read or never end.
    if (!readableFile(path.toUtf8().constData()))
        return;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly) || file.size() > kMaxReportBytes)
        return;
    // As many bytes as the file holds, never the largest report's room.
    try
    {
        bytes = file.read(file.size());
    }
    catch (const std::bad_alloc&)
    {
        bytes.clear();
        std::cerr << "Error: " << path.toStdString() << ": not enough memory for the report" << std::endl;
    }
}

void DataModule::SaveReport(const QByteArray& bytes, const std::string& name)
{
    if (surRemote)
        return;
    // A failed write (a full disk) keeps the earlier report.
    const std::string path =
        (SurPath + "/" + QString::fromStdString(name) + "_report.json").toStdString();
    OCTLib::AtomicFileWriter writer;
    if (writer.Open(path.c_str()))
        writer.Write(bytes.constData(), size_t(bytes.size()));
    writer.Commit();
}

void DataModule::SaveVol(const std::string& name)
{
    if (volRemote)
        return;
    const std::string path =
        (VolPath + "/" + QString::fromStdString(name) + VolSuffix).toStdString();
    // Replaced only once written whole: a failed write (a full disk) keeps
    // the earlier label volume.
    if (!writeITKImage(labelVolume, path.c_str()))
        std::cerr << "Error: " << path << ": label volume not written" << std::endl;
}

bool DataModule::openGriddedImage(const QString& name, bool (DataModule::*setGrid)())
{
    const std::string path = (ImgPath + "/" + name + ImgSuffix).toStdString();
    ImageType::Pointer read = readITKImage<ImageType>(path.c_str());
    if (!read)
        return false;
    takeImage(read);
    if (!(this->*setGrid)())
    {
        std::cerr << "Error: " << path << ": no display grid for this geometry" << std::endl;
        clearImageState();
        return false;
    }
    studyName = name;
    return true;
}

void DataModule::takeImage(ImageType::Pointer read)
{
    image = read;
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
}
