/*
 * Keeps the data of one study and the folders and suffixes its files are found by. Five folder and
 * suffix values, three remote flags, the image with its geometry, the display grid and the mesh
 * list are shared by every method here. The constructor sets home-folder defaults, then lets
 * DataModuleConfig.json replace them. An open runs from OpenDataFile (folder and suffix taken from
 * the path) or OpenOCTData through openData to openImage or openSurfaces. Those read the new data
 * whole, ask SigMayReplace*, close the old data through CloseData and only then announce the new
 * state; on failure, refuseOpen reports it instead.
 */
#include "studydata/DataModule.h"

#include <algorithm>
#include <cstring>
#include <exception>
#include <iostream>
#include <memory>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonValue>

#include "octlib/IOCT.h"
#include "octlib/ISurfaces.h"
#include "octlib/VolumeGeometry.h"
#include "studydata/ReaderMessages.h"

namespace
{

constexpr int kDisplayGridSize = 512;
// A configuration larger than this is not read as JSON.
constexpr qint64 kMaxConfigBytes = qint64(1) << 20;
const QString kRemote = QStringLiteral("<remote>");

// Leaves config untouched for anything but a JSON object, a parse error included. Each key that is
// missing or holds a non-string gives an empty value.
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
    // Reset before any check, so an oversized or malformed file yields all-empty values rather
    // than what the caller passed in.
    config = DataModuleConfig();
    if (file.size() > kMaxConfigBytes)
        return true;
    // Reads one byte past the limit, so a file that has grown since size() was checked is still
    // caught and not parsed.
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
    // A '<' anywhere in the value marks the kind remote, and the value itself is dropped.
    remote = value.contains(QLatin1Char('<'));
    if (remote)
        return kRemote;
    return QDir(value).canonicalPath();
}

} // namespace

bool DataModule::readableFile(const char* path)
{
    const QFileInfo info(QString::fromUtf8(path));
    // Only an existing path that is not a regular file is refused. A missing path passes, so the
    // reader reports that failure itself.
    if (!info.exists() || info.isFile())
        return true;
    std::cerr << path << ": not a regular file" << std::endl;
    return false;
}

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
    // SetConfig replaces all five values, so a key missing from an opened file leaves that folder
    // or suffix empty rather than at its default.
    if (readConfigFile(configPath, config))
        SetConfig(config);
}

DataModule::~DataModule() = default;

void DataModule::SetConfig(const DataModuleConfig& config)
{
    ImgSuffix = config.ImgSuffix;
    VolSuffix = config.VolSuffix;
    // Each call also recomputes the remote flag of its kind.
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
    // Snapshot taken before the path changes anything, so a refused open can put the folders and
    // suffixes back.
    const Folders before = folders();
    QString name = path;
    const int slash = path.lastIndexOf(QLatin1Char('/'));
    // A path without '/' keeps every folder, and the file is looked for in the current folder of
    // its kind.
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
            // An image path moves all three folders and ends every remote flag, so its label
            // volume and surfaces are sought beside it.
            SurPath = VolPath = ImgPath = folder;
            surRemote = volRemote = imgRemote = false;
        }
    }
    // The file chosen is the file read, whatever its extension.
    const QString chosenFile =
        (kind == 2 ? SurPath : kind == 0 ? ImgPath : QString()) + "/" + name;
    QString baseName;
    QString suffix;
    // For kind 0, "scan_img.nii.gz" sets ImgSuffix to ".nii.gz" and the name to "scan_img". For
    // kind 2 the suffix is split off but not kept.
    if (SplitFileName(name, baseName, suffix))
    {
        if (kind == 1)
            VolSuffix = suffix;
        else if (kind == 0)
            ImgSuffix = suffix;
        name = baseName;
    }
    const OpenOutcome outcome = openData(kind, name, chosenFile);
    // A study that keeps its image keeps the folders of that image: its
    // results go where they went before.
    if (outcome != OpenOutcome::opened && outcome != OpenOutcome::ignored && image)
        restoreFolders(before);
}

DataModule::Folders DataModule::folders() const
{
    return {ImgPath, VolPath, SurPath, ImgSuffix, VolSuffix, imgRemote, volRemote, surRemote};
}

void DataModule::restoreFolders(const Folders& f)
{
    ImgPath = f.imgPath;
    VolPath = f.volPath;
    SurPath = f.surPath;
    ImgSuffix = f.imgSuffix;
    VolSuffix = f.volSuffix;
    imgRemote = f.imgRemote;
    volRemote = f.volRemote;
    surRemote = f.surRemote;
}

bool DataModule::SplitFileName(const QString& fileName, QString& baseName, QString& suffix)
{
    const int dot = fileName.lastIndexOf(QLatin1Char('.'));
    if (dot < 0)
        return false;
    int start = dot;
    // The compound endings are checked only after a '.' is known to exist. "Eye.NII.GZ" gives
    // "Eye" and ".NII.GZ", and ".nii.gz" alone gives an empty base name with true.
    for (const char* compound : {".nii.gz", ".ScanParameters.dat"})
    {
        if (fileName.endsWith(QLatin1String(compound), Qt::CaseInsensitive))
        {
            start = fileName.size() - int(std::strlen(compound));
            break;
        }
    }
    baseName = fileName.left(start);
    suffix = fileName.mid(start);
    return true;
}

void DataModule::OpenData(char kind, const QString& name)
{
    OpenOCTData(kind, name);
}

void DataModule::OpenOCTData(char kind, const QString& name)
{
    openData(kind, name, QString());
}

DataModule::OpenOutcome DataModule::openData(char kind, const QString& name,
                                             const QString& chosenFile)
{
    // Kind 1 and any other value are ignored here, since no reader for them is reached.
    if (kind != 0 && kind != 2)
        return OpenOutcome::ignored;
    // A remote kind is not read from a local folder.
    if ((kind == 0 && imgRemote) || (kind == 2 && surRemote))
        return OpenOutcome::ignored;
    return kind == 0 ? openImage(name, chosenFile) : openSurfaces(name, chosenFile);
}

void DataModule::refuseOpen(char kind, const QString& name, const QString& file,
                            const std::string& reason, bool announce)
{
    // The (kind, false) announcement goes out before SigOpenFailed. An empty reason is replaced by
    // a generic text.
    if (announce)
        SigSetDataInfo(kind, false, openedInfo(name));
    SigOpenFailed(kind, file,
                  reason.empty() ? QStringLiteral("The file cannot be read.")
                                 : QString::fromStdString(reason));
}

DataModule::OpenOutcome DataModule::openImage(const QString& name, const QString& chosenFile)
{
    // The new image is read whole before the open one is closed: a file
    // that cannot be read leaves the study as it was.
    const QString file = chosenFile.isEmpty() ? ImgPath + "/" + name + ImgSuffix : chosenFile;
    const std::string path = file.toStdString();
    ImageType::Pointer read;
    std::string reason;
    {
        // The reason is taken while messages is still in scope, and only when the read failed.
        ReaderMessages messages;
        read = readOCTImage(path.c_str());
        if (!read)
            reason = messages.Text();
    }
    if (!read)
    {
        // With no image open, the failure is announced as before.
        refuseOpen(0, name, file, reason, !image);
        return OpenOutcome::failed;
    }
    bool proceed = true;
    // Any receiver may set proceed to false. The read image is then dropped and nothing in the
    // study changes.
    SigMayReplaceImage(proceed);
    if (!proceed)
        return OpenOutcome::declined;

    // Closes and announces the old image, label volume and meshes before the new image's state is
    // set.
    CloseData(0);
    takeImage(read);
    // Every result of the case goes beside its image, wherever surfaces are
    // opened from later.
    resultFolder = ImgPath;
    // Drops the last four characters: "P1_img" gives "P1", and a name of four or fewer characters
    // gives an empty study name.
    studyName = name.size() > 4 ? name.left(name.size() - 4) : QString();

    for (int i = 0; i < 2; ++i)
    {
        // x and y are stretched to the 512 grid. For 1024 voxels of 0.01, ratio 0.5 gives display
        // spacing 0.02 and size 1024 * 0.01 / 0.02 + 0.5 = 512.5, truncated to 512.
        const float ratio = float(kDisplayGridSize) / float(imageSize[i]);
        displaySpacing[i] = spacing[i] / double(ratio);
        displaySize[i] = uint64_t(double(imageSize[i]) * spacing[i] / displaySpacing[i] + 0.5);
    }
    // z and t keep the image's own size and spacing.
    for (int i = 2; i < 4; ++i)
    {
        displaySize[i] = imageSize[i];
        displaySpacing[i] = spacing[i];
    }
    const unsigned short* samples = image->GetBufferPointer();
    // The range covers every sample in the pixel container.
    const auto range = std::minmax_element(samples, samples + image->GetPixelContainer()->Size());
    sampleRange = {*range.first, *range.second};
    // Announced last, so a receiver that calls back sees the new image in place.
    SigSetDataInfo(0, true, openedInfo(name));
    return OpenOutcome::opened;
}

DataModule::OpenOutcome DataModule::openSurfaces(const QString& name, const QString& chosenFile)
{
    const QString file = chosenFile.isEmpty() ? SurPath + "/" + name + ".xml" : chosenFile;
    // Surfaces are built over the image's geometry and checked against its x and z sizes, so none
    // can open without an image.
    if (!image)
    {
        refuseOpen(2, name, file, "No image is open: surfaces are opened over their image.",
                   true);
        return OpenOutcome::failed;
    }
    const std::string path = file.toStdString();
    std::string reason;
    std::vector<MeshPointer> built;
    bool ok = false;
    try
    {
        OCTLib::ISurfaces surfaces;
        int status = 0;
        {
            ReaderMessages messages;
            status = surfaces.OpenXML(path.c_str());
            if (status != 0)
                reason = messages.Text();
        }
        // Compared as int64_t, so a negative size read from the file can never match an unsigned
        // image size.
        if (status == 0 && (int64_t(surfaces.surfaceSizeX) != int64_t(imageSize[0]) ||
                            int64_t(surfaces.surfaceSizeZ) != int64_t(imageSize[2])))
        {
            status = -1;
            reason = "The surfaces are of " + std::to_string(surfaces.surfaceSizeX) + " x " +
                     std::to_string(surfaces.surfaceSizeZ) + " columns, the image of " +
                     std::to_string(imageSize[0]) + " x " + std::to_string(imageSize[2]) +
                     " (A-scans x B-scans).";
        }
        else if (status == 0 && (surfaces.surfaceNum <= 0 || surfaces.points == nullptr))
        {
            status = -1;
            reason = "The file holds no surfaces.";
        }
        if (status == 0)
        {
            // Each surface takes a block of nx * nz points, surface s starting at s * columns.
            // Only each point's y is used, as its depth.
            const int nx = surfaces.surfaceSizeX;
            const int nz = surfaces.surfaceSizeZ;
            const size_t columns = size_t(nx) * size_t(nz);
            built.reserve(size_t(surfaces.surfaceNum));
            // One depth buffer is reused for every surface, since createOCTSurface gets it by
            // const reference.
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
            ok = true;
        }
    }
    catch (const std::exception& e)
    {
        std::cerr << "Error: " << path << ": " << e.what() << std::endl;
        reason = std::string("Error: ") + e.what();
        // A throw part way through drops every mesh already built, so a partial set never replaces
        // the open one.
        built.clear();
        ok = false;
    }
    if (!ok)
    {
        // Surfaces on show stay; without any, the failure is announced as before.
        const bool announce = meshes.empty();
        if (announce)
            surfaceSetName.clear();
        refuseOpen(2, name, file, reason, announce);
        return OpenOutcome::failed;
    }
    bool proceed = true;
    SigMayReplaceSurfaces(proceed);
    if (!proceed)
        return OpenOutcome::declined;
    // Closes the old set, clearing its meshes and ivusCenters, and announces it before the new
    // meshes are swapped in.
    CloseData(2);
    meshes.swap(built);
    surfaceSetName = name;
    SigSetDataInfo(2, true, openedInfo(name));
    return OpenOutcome::opened;
}

DataInfo DataModule::peripheryInfo(const QString& name) const
{
    DataInfo info;
    info.name = name;
    info.displaySize = displaySize;
    info.displaySpacing = displaySpacing;
    info.origin = origin;
    info.direction = direction;
    // Meshes per time point: 22 meshes over 2 time points give 11. With t at 0 the count is 0, not
    // a division by zero.
    info.surfaceCount = imageSize[3] == 0 ? 0 : int(meshes.size() / imageSize[3]);
    info.zFactor = int(zFactor);
    if (image)
        info.sampleRange = sampleRange;
    return info;
}

DataInfo DataModule::openedInfo(const QString& name) const
{
    DataInfo info = peripheryInfo(name);
    info.imageSize = imageSize;
    // The member zFactor is replaced by 1 here, whatever the periphery grid uses.
    info.zFactor = 1;
    return info;
}

// The display grid and the meshes are left as they are. CloseData deals with the meshes.
void DataModule::clearImageState()
{
    image = nullptr;
    sampleRange = {};
    imageSize.fill(0);
    spacing.fill(0.0);
    origin.fill(0.0);
    direction = DataInfo().direction;
}

void DataModule::CloseData(char kind)
{
    // Taken as unsigned, so a negative kind (-1 becomes 255) is ignored along with every value
    // above 2.
    const unsigned char k = static_cast<unsigned char>(kind);
    if (k > 2)
        return;
    if ((k == 0 && imgRemote) || (k == 1 && volRemote) || (k == 2 && surRemote))
        return;
    // Every close announcement carries a default record with only the name set.
    DataInfo info;
    if (k == 0)
    {
        if (!image)
            return;
        clearImageState();
        info.name = studyName;
        SigSetDataInfo(0, false, info);
        // Closing the image also closes the label volume and the meshes, each announced only when
        // it held data. The label volume is named after the study.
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
        ivusCenters.clear();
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
    // While an image is open, its folder is used even after SurPath has moved to surfaces opened
    // from elsewhere.
    folder = (image ? resultFolder : SurPath).toStdString();
}

void DataModule::GetImage(ImageType::Pointer& studyImage)
{
    studyImage = image;
}

DataModule::ImageType::Pointer DataModule::readOCTImage(const char* path)
{
    try
    {
        // A null or non-regular path returns null before any reader is created.
        if (path == nullptr || !readableFile(path))
            return nullptr;
        auto volume = std::make_unique<OCTLib::IOCT>();
        if (volume->Open(path) != 0)
            return nullptr;

        // A valid geometry gives a positive, finite spacing on every axis, as
        // the display grid needs; the samples must fill the volume's buffer.
        const OCTLib::I3DPoint size = volume->size;
        const uint64_t count = OCTLib::VoxelCount(size);
        const auto volumeSpacing = OCTLib::ImageSpacing(size, volume->voxelSize);
        // Sizes are clamped at 0 before the comparison, so a negative size from the file cannot
        // wrap to a huge unsigned value.
        const bool buffered =
            volume->image && volume->image->GetBufferPointer() != nullptr &&
            volume->image->GetPixelContainer()->Size() >= count &&
            volume->image->GetBufferedRegion().GetSize() ==
                OCTLib::IOCT::ImageType::SizeType{
                    {itk::SizeValueType(std::max(size.x, 0)), itk::SizeValueType(std::max(size.y, 0)),
                     itk::SizeValueType(std::max(size.z, 0))}};
        if (!OCTLib::IsValidGeometry(size, volume->voxelSize) || !buffered)
        {
            OCTLib::PrintUnsupported();
            return nullptr;
        }

        auto studyImage = ImageType::New();
        ImageType::RegionType region;
        // Built as x, y, z with one time point. The study's origin and direction are set later by
        // takeImage.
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
        // The container is adopted only when it frees its own buffer and holds exactly count
        // samples. A larger or borrowed buffer is copied instead.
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
        // An adopted container stays alive through the study image's reference after the volume is
        // released.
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
