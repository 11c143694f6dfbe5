// IVUS pull-backs: stretched display grid, tube meshes from lumen-centred
// contours, ".plt" contour files and the two IVUS slices.
#include "studydata/DataModule.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <exception>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>

#include <QFile>
#include <QStringList>

#include <itkImageDuplicator.h>

#include "octlib/AtomicFileWriter.h"
#include "studydata/GraphHelper.h"

namespace
{

// Display slices along x and y beyond this, or more display voxels than
// kMaxDisplayVoxels, make no sound grid.
constexpr uint64_t kMaxDisplayAxis = uint64_t(1) << 16;
constexpr uint64_t kMaxDisplayVoxels = uint64_t(1) << 33;
// Contour points of all layers together.
constexpr int64_t kMaxContourPoints = int64_t(1) << 26;
// Layers of a contour file: each is a tube mesh of its own, and a vessel
// wall has a handful.
constexpr int64_t kMaxContourLayers = 1000;

const char* const kPltTitle = "IVUS Lumen-centered Segmentation Results";
const char* const kPltZone = "Radial Values for Contours; Center for each slice";

// Whether layers x frames x points contour points stay within the limit,
// without overflowing on the way.
bool contourPointsFit(int64_t layers, int64_t frames, int64_t points)
{
    // Checks frames x points first, with both at least 1, so that the layer bound can divide by
    // it; layers may be 0. For example, 400 frames of 360 points give 144000, so at most 67108864
    // / 144000 = 466 layers pass.
    return layers >= 0 && frames >= 1 && points >= 1 && frames * points <= kMaxContourPoints &&
           layers <= kMaxContourPoints / (frames * points);
}

// An integer of a header field, blanks around it ignored; 0 otherwise.
int headerInteger(const QString& text)
{
    bool ok = false;
    // Text that is not a whole integer gives 0: " 12 " gives 12, while "12a" or an empty field
    // gives 0, which later count checks refuse.
    const int value = text.trimmed().toInt(&ok);
    return ok ? value : 0;
}

// The IVUS display grid of an image: x and y isotropic at the finer of
// their spacings, z stretched by zFactor; false for a geometry that gives no
// sound grid.
struct IVUSGrid
{
    // Voxels along x, y, z and time; the time count is copied from the image unchanged.
    std::array<uint64_t, 4> size{};
    std::array<double, 4> spacing{};
    // Display slices per image frame; at least 2 whenever ivusGridOf succeeds.
    uint32_t zFactor = 0;
};

// For example, a 512 x 512 x 200 image at spacing 0.02, 0.02, 0.1 gives finest 0.02 and x, y both
// 512. The factor is int(512 x 1.5 / 200) = 3, so the grid has 600 display slices of spacing 0.1 /
// 3 and spans the same length as the image. The grid is written only on success.
bool ivusGridOf(const std::array<uint64_t, 4>& imageSize, const std::array<double, 4>& spacing,
                IVUSGrid& grid)
{
    const auto sound = [](double v) { return std::isfinite(v) && v > 0.0; };
    // A zero frame count is refused because it divides the stretch factor below; the time spacing
    // is not checked.
    if (!sound(spacing[0]) || !sound(spacing[1]) || !sound(spacing[2]) || imageSize[2] == 0)
        return false;
    const double finest = std::min(spacing[0], spacing[1]);
    const double sizeX = double(imageSize[0]) * spacing[0] / finest + 0.5;
    const double sizeY = double(imageSize[1]) * spacing[1] / finest + 0.5;
    // Negated comparisons, so a size that became infinite or NaN is refused as well.
    if (!(sizeX < double(kMaxDisplayAxis)) || !(sizeY < double(kMaxDisplayAxis)))
        return false;
    const uint64_t gridX = uint64_t(sizeX);
    const uint64_t gridY = uint64_t(sizeY);
    int64_t factor = int64_t(double(gridX) * 1.5 / double(imageSize[2]));
    // A long pull-back with few display pixels per frame, for example 512 x 1.5 / 1000 = 0.77,
    // still gets two display slices per frame.
    if (factor <= 1)
        factor = 2;
    const uint64_t gridZ = imageSize[2] * uint64_t(factor);
    // Each product is checked by division so nothing overflows: the first test catches a wrapped
    // gridZ, the last bounds all voxels across every time point. A zero time count counts as 1.
    if (gridZ / uint64_t(factor) != imageSize[2] || gridX * gridY > kMaxDisplayVoxels / gridZ ||
        gridX * gridY * gridZ > kMaxDisplayVoxels / std::max<uint64_t>(imageSize[3], 1))
        return false;
    grid.size = {gridX, gridY, gridZ, imageSize[3]};
    grid.spacing = {finest, finest, spacing[2] / double(factor), spacing[3]};
    grid.zFactor = uint32_t(factor);
    return true;
}

} // namespace

// Display state changes only when the grid is sound, so a failure keeps the previous grid. The
// radius and centre are derived here, so a 512 x 512 grid gives radius 256 and centre (256, 256);
// GetIVUSImgZRSlice draws its line from these.
bool DataModule::setIVUSDisplayGrid()
{
    IVUSGrid grid;
    if (!ivusGridOf(imageSize, spacing, grid))
        return false;
    displaySize = grid.size;
    displaySpacing = grid.spacing;
    zFactor = grid.zFactor;
    ivusRadius = uint32_t(std::min(grid.size[0], grid.size[1]) / 2);
    ivusCenterX = float(grid.size[0]) / 2.0f;
    ivusCenterY = float(grid.size[1]) / 2.0f;
    return true;
}

// Only kind 0, the image, and kind 2, the contours, are handled; other kinds, and remote data,
// return without any signal. Contours must be named after the open study, and are read only while
// an image is open, because their z positions come from its frame spacing.
void DataModule::OpenIVUSData(char kind, const QString& name)
{
    if (kind != 0 && kind != 2)
        return;
    if (kind == 0 && imgRemote)
        return;
    if (kind == 2 && (surRemote || !name.startsWith(studyName)))
        return;
    CloseData(kind);
    bool opened = false;
    if (kind == 0)
    {
        opened = openGriddedImage(name, &DataModule::setIVUSDisplayGrid);
    }
    else
    {
        if (image)
        {
            const std::string path = (SurPath + "/" + name + ".plt").toStdString();
            opened = OpenIVUSSurfaces(path.c_str());
        }
        // A failed read leaves no surface set name behind.
        surfaceSetName = opened ? name : QString();
    }
    SigSetDataInfo(kind, opened, peripheryInfo(name));
}

void DataModule::SetIVUSImage3D(Image3DType::Pointer volume, const std::string& name)
{
    // The new image is checked and copied before the open one is closed: a
    // refused image leaves the study as it was and says why.
    const QString caseName = QString::fromStdString(name);
    const auto refuse = [&](const char* cause) {
        std::cerr << "Error: IVUS image " << name << ": " << cause << std::endl;
        SigWarning(QStringLiteral("The IVUS image %1 was not taken: %2.").arg(caseName, cause));
    };
    // Each refusal logs, warns and returns before any study state is touched.
    if (!volume)
        return refuse("there is no image");
    std::array<uint64_t, 4> newSize{};
    std::array<double, 4> newSpacing{};
    const auto size = volume->GetLargestPossibleRegion().GetSize();
    const auto volumeSpacing = volume->GetSpacing();
    for (int a = 0; a < 3; ++a)
    {
        newSize[a] = size[a];
        newSpacing[a] = volumeSpacing[a];
    }
    // The 3D volume becomes one time point of the 4D study image, with time spacing 1.
    newSize[3] = 1;
    newSpacing[3] = 1.0;
    IVUSGrid grid;
    // The grid is tried on the candidate geometry, so a geometry without a grid is refused while
    // the old image is still open.
    if (!ivusGridOf(newSize, newSpacing, grid))
        return refuse("its size and spacing give no display grid");
    const uint64_t count = newSize[0] * newSize[1] * newSize[2];
    if (!holdsWholeRegion(*volume, count))
        return refuse("the image does not hold its whole region");
    ImageType::Pointer study;
    try
    {
        study = ImageType::New();
        ImageType::RegionType region;
        region.SetSize({{size[0], size[1], size[2], 1}});
        study->SetRegions(region);
        ImageType::SpacingType studySpacing;
        for (int a = 0; a < 4; ++a)
            studySpacing[a] = newSpacing[a];
        study->SetSpacing(studySpacing);
        study->Allocate();
        // Both buffers hold x fastest and then y and z, so one flat copy of count samples moves
        // the whole volume.
        std::copy(volume->GetBufferPointer(), volume->GetBufferPointer() + count,
                  study->GetBufferPointer());
    }
    catch (const std::exception& e)
    {
        return refuse(e.what());
    }
    // The old image is closed only now, after the copy has succeeded.
    CloseData(0);
    image = study;
    imageSize = newSize;
    for (int a = 0; a < 4; ++a)
        spacing[a] = newSpacing[a];
    studyName = caseName;
    const std::string path = (ImgPath + "/" + studyName + ImgSuffix).toStdString();
    // The taken image is also written under the study name in the image folder.
    writeITKImage(image, path.c_str());
    // The same size and spacing passed ivusGridOf above, so this call cannot fail here and its
    // result is not checked.
    setIVUSDisplayGrid();
    SigSetDataInfo(0, true, peripheryInfo(studyName));
}

// With saveOnly set, the volume is only written under the given name; the open study is left
// unchanged.
void DataModule::SetIVUSImage4D(ImageType::Pointer volume, const std::string& name, bool saveOnly)
{
    const QString caseName = QString::fromStdString(name);
    if (saveOnly)
    {
        const std::string path = (ImgPath + "/" + caseName + ImgSuffix).toStdString();
        writeITKImage(volume, path.c_str());
        return;
    }
    // Unlike SetIVUSImage3D, the open image is closed first, so a refused volume leaves no image
    // open.
    CloseData(0);
    if (!volume)
        return;
    // An image that holds only part of its region (a streamed read) would
    // have its slices read past the samples it has.
    if (!holdsWholeRegion(*volume, volume->GetLargestPossibleRegion().GetNumberOfPixels()))
    {
        std::cerr << "Error: IVUS image: the image does not hold its whole region" << std::endl;
        SigSetDataInfo(0, false, peripheryInfo(caseName));
        return;
    }
    try
    {
        // The duplicator makes the study's own copy of the pixels, so later changes to the
        // caller's image do not reach it.
        auto duplicator = itk::ImageDuplicator<ImageType>::New();
        duplicator->SetInputImage(volume);
        duplicator->Update();
        takeImage(duplicator->GetOutput());
    }
    catch (const itk::ExceptionObject& e)
    {
        std::cerr << "Error: IVUS image: " << e.GetDescription() << std::endl;
        // A failed copy clears the image state and returns without sending a data info signal.
        clearImageState();
        return;
    }
    catch (const std::exception& e)
    {
        std::cerr << "Error: IVUS image: " << e.what() << std::endl;
        clearImageState();
        return;
    }
    // The name is set before the signal, which reports it, and is cleared again if no grid could
    // be made.
    studyName = caseName;
    const bool opened = setIVUSDisplayGrid();
    if (!opened)
        clearImageState();
    SigSetDataInfo(0, opened, peripheryInfo(studyName));
    if (!opened)
        studyName.clear();
}

// Returns true only when the meshes were rebuilt; it returns false both for counts that do not fit
// and for unchanged counts. Callers use the result to decide whether a new surface set is
// announced.
bool DataModule::UpdateIVUSSurfaceParameters(int layers, int frames, int points)
{
    if (!contourPointsFit(layers, frames, points))
        return false;
    bool rebuilt = false;
    try
    {
        // Meshes are rebuilt only when the frame count, point count or layer count changes, so a
        // same-size update keeps the existing mesh objects.
        if (frames != ivusFrameCount || points != ivusPointCount ||
            meshes.size() != size_t(layers))
        {
            meshes.clear();
            for (int k = 0; k < layers; ++k)
            {
                auto mesh = MeshPointer::New();
                GraphHelper::setupRegularMeshTopology(mesh, frames, points, true, false);
                meshes.push_back(mesh);
            }
            rebuilt = true;
        }
        // The centre table follows the frame count: one row per frame, holding x and y.
        if (frames != ivusFrameCount || ivusCenters.empty())
            ivusCenters.set_size(unsigned(frames), 2);
        if (points != ivusPointCount)
        {
            ivusCos.set_size(unsigned(points));
            ivusSin.set_size(unsigned(points));
            // Angles are j x 2π / points, accumulated in float; for 4 points they are 0, π/2, π
            // and 3π/2.
            const float step = float(6.2831853 / double(points));
            float angle = 0.0f;
            for (int j = 0; j < points; ++j)
            {
                ivusCos[unsigned(j)] = std::cos(angle);
                ivusSin[unsigned(j)] = std::sin(angle);
                angle += step;
            }
        }
        ivusFrameCount = frames;
        ivusPointCount = points;
    }
    catch (const std::exception& e)
    {
        std::cerr << "Error: IVUS meshes: " << e.what() << std::endl;
        meshes.clear();
        // Counts of -1 match no valid count, so the next call always rebuilds.
        ivusFrameCount = ivusPointCount = -1;
        return false;
    }
    return rebuilt;
}

// Reads a contour file with three header lines, then frames x points data lines. Each data line
// holds one radius per layer and then a centre x and y. Points are placed on every layer's mesh
// around the centre of their frame.
bool DataModule::OpenIVUSSurfaces(const char* path)
{
    if (path == nullptr || !readableFile(path))
        return false;
    std::ifstream file(path);
    if (!file)
        return false;
    // Header lines are read whole, however long.
    std::string title, variables, zone;
    if (!std::getline(file, title) || !std::getline(file, variables) || !std::getline(file, zone))
        return false;
    const int64_t quotes = std::count(variables.begin(), variables.end(), '"');
    // The two centre columns take four quotes, so fewer quotes cannot describe a valid file.
    if (quotes < 4)
        return false;
    // Each quoted name has two quotes, and the last two names are the centre columns. For example,
    // 'Layer_0', 'Layer_1', 'center_X' and 'center_Y' give 8 quotes and 2 layers.
    const int64_t layers = quotes / 2 - 2;

    const auto skip = Qt::SkipEmptyParts;
    const QStringList afterI = QString::fromStdString(zone).split(QStringLiteral("I="), skip);
    if (afterI.size() < 2)
        return false;
    const QStringList beforeF = afterI[1].split(QStringLiteral("F="), skip);
    if (beforeF.size() < 2)
        return false;
    const QStringList aroundJ = beforeF[0].split(QStringLiteral("J="), skip);
    if (aroundJ.size() < 2)
        return false;
    const int points = headerInteger(aroundJ[0]);
    const QStringList aroundK = aroundJ[1].split(QStringLiteral("K="), skip);
    const int frames = aroundK.isEmpty() ? 0 : headerInteger(aroundK[0]);
    // A header without a K value starts at frame 0.
    const int startFrame = aroundK.size() > 1 ? headerInteger(aroundK[1]) : 0;
    if (!contourPointsFit(layers, frames, points))
        return false;

    if (layers > kMaxContourLayers)
        return false;

    // Every data line and every contour point takes at least one byte of the
    // file: counts beyond its size are refused before the meshes are made.
    const std::streampos dataStart = file.tellg();
    file.seekg(0, std::ios::end);
    const int64_t dataBytes = int64_t(file.tellg()) - int64_t(dataStart);
    file.seekg(dataStart);
    // At least one layer is counted, so a file with no layers still needs one byte per contour
    // point.
    if (!file || int64_t(frames) * points * std::max<int64_t>(layers, 1) > dataBytes)
        return false;

    // The first data line must hold the radii of every layer and the centre.
    std::string firstLine;
    std::getline(file, firstLine);
    std::istringstream firstValues(firstLine);
    int64_t numbers = 0;
    for (float value = 0.0f; numbers < layers + 2 && firstValues >> value;)
        ++numbers;
    // A first line without every radius and both centre values is refused before any mesh is
    // changed.
    if (numbers < layers + 2)
        return false;
    // The flags from the first-line read are cleared so that the seek back succeeds and the loop
    // starts at the first data line.
    file.clear();
    file.seekg(dataStart);

    ivusStartFrame = startFrame;
    // The result is not needed: the checks below detect counts that were refused and meshes that
    // were cleared.
    UpdateIVUSSurfaceParameters(int(layers), frames, points);
    if (meshes.size() != size_t(layers) || ivusCenters.rows() != unsigned(frames))
        return false;
    for (const MeshPointer& mesh : meshes)
        if (!mesh || !mesh->GetPoints() || mesh->GetNumberOfPoints() < vtkIdType(frames) * points)
            return false;

    std::vector<float> radii(static_cast<size_t>(layers));
    float x = 0.0f, y = 0.0f;
    std::string line;
    for (int f = 0; f < frames && file; ++f)
    {
        // z is the absolute frame index times the image's frame spacing: start frame 12 at spacing
        // 0.1 puts frame 0 at z = 1.2.
        const float z = float(double(int64_t(startFrame) + f) * spacing[2]);
        for (int j = 0; j < points; ++j)
        {
            // A damaged data line leaves the rest of the contours as they are.
            if (!std::getline(file, line))
                break;
            std::istringstream values(line);
            for (float& r : radii)
                values >> r;
            values >> x >> y;
            // Only the first line of each frame sets its centre; the centre values on that frame's
            // later lines are read but not used.
            if (j == 0)
            {
                ivusCenters(unsigned(f), 0) = x;
                ivusCenters(unsigned(f), 1) = y;
            }
            const float cx = ivusCenters(unsigned(f), 0);
            const float cy = ivusCenters(unsigned(f), 1);
            // Points are stored frame-major: with 360 points, frame 2, point 5 is id 725.
            const vtkIdType id = vtkIdType(f) * points + j;
            for (size_t k = 0; k < radii.size(); ++k)
                meshes[k]->GetPoints()->SetPoint(id, radii[k] * ivusCos[unsigned(j)] + cx,
                                                 radii[k] * ivusSin[unsigned(j)] + cy, z);
        }
    }
    // Marking points and meshes as modified lets VTK pipelines that use them update.
    for (const MeshPointer& mesh : meshes)
    {
        mesh->GetPoints()->Modified();
        mesh->Modified();
    }
    return true;
}

// radii holds one row per contour point, ordered by frame and then by point, and one column per
// layer. centres needs at least frames rows of x and y. A data info signal is sent only when the
// meshes were rebuilt.
void DataModule::SetIVUSMeshes(bool final, int startFrame, int frames, int points,
                               const vnl_matrix<float>& radii, const vnl_matrix<float>& centres,
                               bool save)
{
    // Contours that do not fit their counts change nothing: rebuilt meshes
    // would stay at the origin and still be announced.
    if (!contourPointsFit(int64_t(radii.cols()), frames, points) ||
        uint64_t(radii.rows()) != uint64_t(frames) * uint64_t(points) ||
        centres.rows() < unsigned(frames) || centres.cols() < 2)
        return;
    const bool rebuilt = UpdateIVUSSurfaceParameters(int(radii.cols()), frames, points);
    ivusStartFrame = startFrame;
    // The whole centre matrix is copied; rows past the frame count are kept but not used.
    ivusCenters = centres;
    UpdateIVUSMeshes(final, radii, save);
    if (!rebuilt)
        return;
    DataInfo info;
    // Unsaved contours are called "result"; saved ones take the name of the file written, the
    // study name followed by _final or _pre.
    info.name = !save ? QStringLiteral("result")
                      : studyName + (final ? QStringLiteral("_final") : QStringLiteral("_pre"));
    info.surfaceCount = int(radii.cols());
    SigSetDataInfo(2, true, info);
}

// Uses the counts cached by UpdateIVUSSurfaceParameters, and refuses radii, centres or angle
// tables that do not match them. Then it places every point and, if asked, writes the contours in
// the format OpenIVUSSurfaces reads.
void DataModule::UpdateIVUSMeshes(bool final, const vnl_matrix<float>& radii, bool save)
{
    const int frames = ivusFrameCount;
    const int points = ivusPointCount;
    if (frames < 1 || points < 1 || radii.cols() != meshes.size() ||
        uint64_t(radii.rows()) != uint64_t(frames) * uint64_t(points) ||
        ivusCenters.rows() < unsigned(frames) || ivusCenters.cols() < 2 ||
        ivusCos.size() != unsigned(points) || ivusSin.size() != unsigned(points))
        return;
    const vtkIdType needed = vtkIdType(frames) * points;
    for (const MeshPointer& mesh : meshes)
        if (!mesh || !mesh->GetPoints() || mesh->GetNumberOfPoints() < needed)
            return;
    for (int f = 0; f < frames; ++f)
    {
        const float z = float(double(int64_t(ivusStartFrame) + f) * spacing[2]);
        const float cx = ivusCenters(unsigned(f), 0);
        const float cy = ivusCenters(unsigned(f), 1);
        for (int j = 0; j < points; ++j)
        {
            // f x points + j stays within int because contourPointsFit bounded frames x points by
            // 2^26.
            const unsigned row = unsigned(f * points + j);
            for (size_t k = 0; k < meshes.size(); ++k)
            {
                const float r = radii(row, unsigned(k));
                meshes[k]->GetPoints()->SetPoint(row, r * ivusCos[unsigned(j)] + cx,
                                                 r * ivusSin[unsigned(j)] + cy, z);
            }
        }
    }
    for (const MeshPointer& mesh : meshes)
    {
        mesh->GetPoints()->Modified();
        mesh->Modified();
    }
    if (!save)
        return;
    const std::string path =
        (SurPath + "/" + studyName + (final ? "_final.plt" : "_pre.plt")).toStdString();
    // The whole file is built in memory, so the writer gets the text in one piece.
    std::ostringstream file;
    file << "TITLE=\"" << kPltTitle << "\"\n";
    file << "VARIABLES=";
    for (size_t k = 0; k < meshes.size(); ++k)
        file << " \"Layer_" << k << "_Radius(mm)\"";
    file << " \"center_X(mm)\" \"center_Y(mm)\"\n";
    file << "ZONE T=\"" << kPltZone << "\" I=" << points << " J=" << frames
         << " K=" << ivusStartFrame << " F=POINT\n";
    for (int f = 0; f < frames; ++f)
        for (int j = 0; j < points; ++j)
        {
            const unsigned row = unsigned(f * points + j);
            for (size_t k = 0; k < meshes.size(); ++k)
                file << radii(row, unsigned(k)) << ' ';
            // The frame's centre is repeated on every line of that frame, although the reader
            // takes only the first.
            file << ivusCenters(unsigned(f), 0) << ' ' << ivusCenters(unsigned(f), 1) << '\n';
        }
    // A failed write (a full disk) keeps the earlier file.
    const std::string text = file.str();
    OCTLib::AtomicFileWriter writer;
    if (writer.Open(path.c_str()))
        writer.Write(text.data(), text.size());
    if (writer.Commit() != 0)
        std::cerr << "Error: " << path << ": cannot be written" << std::endl;
}

// frame is a display slice, from 0 to displaySize[2] - 1, not an image frame. The slice is sized
// to the display grid, and the samples are taken from the time point's volume within the image
// buffer.
void DataModule::GetIVUSImgXYSlice(int frame, int timePoint, SliceType::Pointer& slice)
{
    if (!image || timePoint < 0 || uint64_t(timePoint) >= imageSize[3] || frame < 0 ||
        uint64_t(frame) >= displaySize[2] || displaySize[0] == 0 || displaySize[1] == 0 ||
        imageSize[2] == 0)
        return;
    const uint64_t width = displaySize[0];
    const uint64_t height = displaySize[1];
    if (!fitSlice(slice, width, height, displaySpacing[0], displaySpacing[1]))
        return;
    const uint64_t volumeSize = imageSize[0] * imageSize[1] * imageSize[2];
    const unsigned short* volume = image->GetBufferPointer() + uint64_t(timePoint) * volumeSize;
    unsigned short* out = slice->GetBufferPointer();
    // When the display grid matches the image grid on every axis, the frame is copied directly
    // with no sampling.
    if (spacing[0] == spacing[1] && displaySpacing[2] == spacing[2] &&
        width == imageSize[0] && height == imageSize[1] && uint64_t(frame) < imageSize[2])
    {
        const unsigned short* first = volume + uint64_t(frame) * imageSize[0] * imageSize[1];
        std::copy(first, first + width * height, out);
        slice->Modified();
        return;
    }
    // The nearest frame; the last display slices round to one past the end.
    const uint64_t z = uint64_t(double(frame) * displaySpacing[2] / spacing[2] + 0.5);
    itk::ContinuousIndex<float, 3> position;
    position[2] = float(std::min(z, imageSize[2] - 1));
    // Image index steps per display pixel: spacing 0.02 in x and 0.04 in y give finest 0.02, du =
    // 1 and dv = 0.5.
    const float du = float(displaySpacing[0] / spacing[0]);
    const float dv = float(displaySpacing[1] / spacing[1]);
    position[1] = 0.0f;
    for (uint64_t j = 0; j < height; ++j)
    {
        position[0] = 0.0f;
        for (uint64_t i = 0; i < width; ++i)
        {
            *out++ = fastSampleImage(position, volume);
            position[0] += du;
        }
        position[1] += dv;
    }
    slice->Modified();
}

// Samples along a line through the vessel centre at angle (radians) in the x-y plane, 2 x radius +
// 1 samples long. Each display slice is one column and each point on the line is one row, so row
// ivusRadius passes through the centre.
void DataModule::GetIVUSImgZRSlice(float angle, int timePoint, SliceType::Pointer& slice)
{
    if (!image || timePoint < 0 || uint64_t(timePoint) >= imageSize[3] || displaySize[2] == 0 ||
        imageSize[2] == 0)
        return;
    const uint64_t width = displaySize[2];
    const uint64_t height = 2 * uint64_t(ivusRadius) + 1;
    if (!fitSlice(slice, width, height, spacing[2], displaySpacing[0]))
        return;
    const uint64_t volumeSize = imageSize[0] * imageSize[1] * imageSize[2];
    const unsigned short* volume = image->GetBufferPointer() + uint64_t(timePoint) * volumeSize;
    const float dx = float(std::cos(angle) * displaySpacing[0] / spacing[0]);
    const float dy = float(std::sin(angle) * displaySpacing[1] / spacing[1]);
    // The line runs through the vessel centre in image indices: the centre
    // on the display grid scaled to each axis's own spacing (the same where
    // x and y share their spacing).
    const float centreX = float(double(ivusCenterX) * displaySpacing[0] / spacing[0]);
    const float centreY = float(double(ivusCenterY) * displaySpacing[1] / spacing[1]);
    // The walk starts ivusRadius steps before the centre and ends the same distance after it: with
    // radius 256, rows 0 to 512 are sampled.
    float x = centreX - float(ivusRadius) * dx;
    float y = centreY - float(ivusRadius) * dy;
    unsigned short* out = slice->GetBufferPointer();
    const uint64_t lastSlice = imageSize[2] - 1;
    for (uint64_t row = 0; row < height; ++row)
    {
        itk::ContinuousIndex<float, 3> position;
        position[0] = x;
        position[1] = y;
        for (uint64_t c = 0; c < width; ++c)
        {
            // Columns map to image frames with the same nearest-frame rounding as the x-y slice,
            // clamped to the last frame.
            const uint64_t z = uint64_t(double(c) * displaySpacing[2] / spacing[2] + 0.5);
            position[2] = float(std::min(z, lastSlice));
            *out++ = fastSampleImage(position, volume);
        }
        x += dx;
        y += dy;
    }
    slice->Modified();
}
