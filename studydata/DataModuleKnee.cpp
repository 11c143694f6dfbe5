// Knee studies: isotropic display grid, label volume, bone mesh files,
// regions of interest, threshold masks and calcification.
#include "studydata/DataModule.h"

#include <algorithm>
#include <cmath>
#include <exception>
#include <fstream>
#include <iostream>

#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace
{

// Every axis of the display grid and of a threshold mask must stay below this.
constexpr uint64_t kMaxKneeAxis = uint64_t(1) << 16;
// Label volumes and masks on the grid: at most this many voxels.
constexpr uint64_t kMaxKneeVoxels = uint64_t(1) << 31;

// Sent when no .vtp mesh matches and the .vtk files are tried instead.
const char* const kVtkWarning =
    " Input files are in vtk format. Test have shown to produce inaccuracies when using .vtk. "
    "It is suggested to use .vtp format for saving instead. ";

// One pass of the majority filter: a voxel becomes 1 when its box of
// (2 radius + 1)^3 voxels (edges replicated) holds more than half 1s.
void majorityPass(std::vector<unsigned char>& mask, const uint64_t size[3], int radius)
{
    const int64_t nx = int64_t(size[0]), ny = int64_t(size[1]), nz = int64_t(size[2]);
    const int64_t box = 2 * int64_t(radius) + 1;
    // Integer half: with radius 1, 27 / 2 = 13, so a voxel needs at least 14 ones to become 1.
    const int64_t half = box * box * box / 2;
    // Sums stay small: with radius at most 2, an x sum is at most 5 and an x-y sum at most 25.
    std::vector<uint16_t> sumX(mask.size()), sumXY(mask.size());
    // Neighbours outside the volume are replaced by the nearest edge voxel.
    auto clamp = [](int64_t v, int64_t n) { return std::min(std::max<int64_t>(v, 0), n - 1); };
    for (int64_t z = 0; z < nz; ++z)
        for (int64_t y = 0; y < ny; ++y)
        {
            const int64_t row = (z * ny + y) * nx;
            for (int64_t x = 0; x < nx; ++x)
            {
                uint16_t sum = 0;
                for (int64_t d = -radius; d <= radius; ++d)
                    sum = uint16_t(sum + mask[size_t(row + clamp(x + d, nx))]);
                sumX[size_t(row + x)] = sum;
            }
        }
    for (int64_t z = 0; z < nz; ++z)
        for (int64_t y = 0; y < ny; ++y)
            for (int64_t x = 0; x < nx; ++x)
            {
                uint16_t sum = 0;
                for (int64_t d = -radius; d <= radius; ++d)
                    sum = uint16_t(sum + sumX[size_t((z * ny + clamp(y + d, ny)) * nx + x)]);
                sumXY[size_t((z * ny + y) * nx + x)] = sum;
            }
    for (int64_t z = 0; z < nz; ++z)
        for (int64_t y = 0; y < ny; ++y)
            for (int64_t x = 0; x < nx; ++x)
            {
                int64_t sum = 0;
                for (int64_t d = -radius; d <= radius; ++d)
                    sum += sumXY[size_t((clamp(z + d, nz) * ny + y) * nx + x)];
                // Writing into mask is safe here, because the z pass reads only sumXY.
                mask[size_t((z * ny + y) * nx + x)] = sum > half ? 1 : 0;
            }
}

} // namespace

bool DataModule::setKneeDisplayGrid()
{
    if (!soundSpacing(spacing[0]) || !soundSpacing(spacing[1]) || !soundSpacing(spacing[2]))
        return false;
    const double finest = std::min({spacing[0], spacing[1], spacing[2]});
    std::array<uint64_t, 4> size{};
    uint64_t voxels = std::max<uint64_t>(imageSize[3], 1);
    for (int a = 0; a < 3; ++a)
    {
        // Rounded, so that a spacing read in single precision still gives
        // the whole number of display voxels.
        const double extent = double(imageSize[a]) * spacing[a] / finest + 0.5;
        if (!(extent >= 1.0 && extent < double(kMaxKneeAxis)))
            return false;
        size[a] = uint64_t(extent);
        voxels *= size[a];
        if (voxels > kMaxKneeVoxels)
            return false;
    }
    // The time axis keeps its length and spacing; knee grids use no z stretch.
    size[3] = imageSize[3];
    displaySize = size;
    displaySpacing = {finest, finest, finest, spacing[3]};
    return true;
}

// Kind 0 is the image, 1 the label volume and 2 the bone meshes; other kinds return without a
// signal. Label volumes and meshes need a study image already open, a name that starts with the
// study name, and local storage.
void DataModule::OpenKneeData(char kind, const QString& name)
{
    if (kind == 0)
    {
        if (imgRemote)
            return;
    }
    else if (kind == 1 || kind == 2)
    {
        const bool remote = kind == 1 ? volRemote : surRemote;
        if (remote || !name.startsWith(studyName))
            return;
    }
    else
    {
        return;
    }
    CloseData(kind);
    bool opened = false;
    if (kind == 0)
    {
        opened = openGriddedImage(name, &DataModule::setKneeDisplayGrid);
        SigImage(image);
    }
    else if (kind == 1 && image)
    {
        const std::string path = (VolPath + "/" + name + VolSuffix).toStdString();
        LabelVolumeType::Pointer read = readITKImage<LabelVolumeType>(path.c_str());
        if (read)
        {
            const auto size = read->GetLargestPossibleRegion().GetSize();
            const auto readSpacing = read->GetSpacing();
            // A label volume is taken only if its size and spacing match the display grid exactly
            // on all four axes; otherwise it is dropped and reported as not opened.
            bool fits = read->GetBufferPointer() != nullptr;
            for (unsigned int a = 0; a < 4; ++a)
                fits = fits && size[a] == displaySize[a] && readSpacing[a] == displaySpacing[a];
            if (fits)
                labelVolume = read;
            opened = fits;
        }
    }
    else if (kind == 2 && image)
    {
        QStringList files = matchingFiles(SurPath, name, QStringLiteral(".vtp"));
        if (files.isEmpty())
        {
            SigWarning(QString::fromLatin1(kVtkWarning));
            files = matchingFiles(SurPath, name, QStringLiteral(".vtk"));
        }
        try
        {
            opened = readMeshFiles(files, 0, true);
        }
        catch (const std::exception& e)
        {
            std::cerr << "Error: knee meshes: " << e.what() << std::endl;
            meshes.clear();
            opened = false;
        }
        surfaceSetName = opened ? name : QString();

        CornerList firstCorners, secondCorners;
        // Region files are matched by the study name, not by the mesh set name. Each file holds
        // six numbers, the first corner's x, y, z and then the second's. A short file leaves the
        // remaining values at 0.
        for (const QString& file : matchingFiles(SurPath, studyName, QStringLiteral(".roi")))
        {
            const QString path = SurPath + "/" + file;
            std::ifstream box(path.toStdString());
            if (!box)
            {
                std::cerr << "Unable to open " << path.toStdString() << std::endl;
                continue;
            }
            double values[6] = {0, 0, 0, 0, 0, 0};
            for (double& v : values)
                if (!(box >> v))
                {
                    v = 0.0;
                    break;
                }
            itk::Point<double, 4> first, second;
            for (int a = 0; a < 3; ++a)
            {
                first[a] = values[a];
                second[a] = values[3 + a];
            }
            // Corners lie at time coordinate 0.
            first[3] = second[3] = 0.0;
            firstCorners.push_back(first);
            secondCorners.push_back(second);
        }
        // SetROI is called even when the lists are empty or the meshes failed to open.
        SetROI(firstCorners, secondCorners);
    }
    DataInfo info = peripheryInfo(name);
    // zFactor 1 tells the receivers that knee display slices are not stretched.
    info.zFactor = 1;
    SigSetDataInfo(kind, opened, info);
}

namespace
{

// Keeps a corner inside an image of size (x, y, z) voxels.
void clampCorner(itk::Point<double, 4>& corner, const std::array<uint64_t, 4>& size)
{
    // Clamps each spatial axis to 0 .. size - 1; the time coordinate is left as it is.
    for (int a = 0; a < 3; ++a)
        corner[a] = std::min(std::max(corner[a], 0.0), double(size[a]) - 1.0);
}

} // namespace

// Widens the first region: the first corner moves 10 back in x and y, and the second 15 forward in
// x. A moved value at or beyond size - 4 falls back to 0 for the first corner and to size - 5 for
// the second. With X = 384, a second x of 380 gives 379.
void DataModule::ExtendFemurROI(itk::Point<double, 4>& first, itk::Point<double, 4>& second)
{
    if (!image)
        return;
    const double X = double(imageSize[0]);
    const double Y = double(imageSize[1]);
    first[1] = first[1] - 10.0 < Y - 4.0 ? first[1] - 10.0 : 0.0;
    first[0] = first[0] - 10.0 < X - 4.0 ? first[0] - 10.0 : 0.0;
    second[0] = second[0] + 15.0 < X - 4.0 ? second[0] + 15.0 : X - 5.0;
    clampCorner(first, imageSize);
    clampCorner(second, imageSize);
}

// Like ExtendFemurROI, but it extends the second corner 10 forward in y instead of moving the
// first corner's y.
void DataModule::ExtendTibiaROI(itk::Point<double, 4>& first, itk::Point<double, 4>& second)
{
    if (!image)
        return;
    const double X = double(imageSize[0]);
    const double Y = double(imageSize[1]);
    first[0] = first[0] - 10.0 < X - 4.0 ? first[0] - 10.0 : 0.0;
    second[0] = second[0] + 15.0 < X - 4.0 ? second[0] + 15.0 : X - 5.0;
    second[1] = second[1] + 10.0 < Y - 4.0 ? second[1] + 10.0 : Y - 5.0;
    clampCorner(first, imageSize);
    clampCorner(second, imageSize);
}

// The first corner pair is extended as the femur region and the second as the tibia region;
// further pairs are passed on unchanged. The lists are taken by value, so the caller's corners
// stay as they were.
void DataModule::SetROI(CornerList firstCorners, CornerList secondCorners)
{
    if (!image)
        return;
    if (firstCorners.size() > 0 && secondCorners.size() > 0)
        ExtendFemurROI(firstCorners[0], secondCorners[0]);
    if (firstCorners.size() > 1 && secondCorners.size() > 1)
        ExtendTibiaROI(firstCorners[1], secondCorners[1]);
    SigROI(firstCorners, secondCorners);
}

void DataModule::SaveVTPMesh(const std::string& name)
{
    if (surRemote)
        return;
    writeMeshFiles(name, true);
}

// Makes an isotropic mask at voxelSize that covers the image. Each mask voxel takes the image
// sample at the index below it and becomes 1 when low < sample < high. With a radius, two majority
// passes smooth the result. Any refusal or failure leaves mask null.
void DataModule::GetThresVol(int timePoint, unsigned short low, unsigned short high, int radius,
                             MaskType::Pointer& mask, float voxelSize)
{
    if (imgRemote)
        return;
    // Counts of a box are held in 8 bits: (2 x 2 + 1)^3 = 125 at most.
    if (!image || timePoint < 0 || uint64_t(timePoint) >= imageSize[3] || radius < 0 ||
        radius > 2 || !soundSpacing(voxelSize))
    {
        mask = nullptr;
        return;
    }
    const double r = voxelSize;
    uint64_t size[3];
    uint64_t voxels = 1;
    for (int a = 0; a < 3; ++a)
    {
        // Unlike the display grid, the mask extent is truncated, not rounded.
        const double extent = double(imageSize[a]) * spacing[a] / r;
        if (!(extent >= 1.0 && extent < double(kMaxKneeAxis)))
        {
            mask = nullptr;
            return;
        }
        size[a] = uint64_t(extent);
        voxels *= size[a];
    }
    if (voxels > kMaxKneeVoxels)
    {
        mask = nullptr;
        return;
    }
    try
    {
        if (!mask)
            mask = MaskType::New();
        const auto largest = mask->GetLargestPossibleRegion().GetSize();
        const auto maskSpacing = mask->GetSpacing();
        // A buffer shorter than the region is replaced, never written past.
        bool fits = holdsWholeRegion(*mask, voxels);
        for (int a = 0; a < 3; ++a)
            fits = fits && largest[a] == size[a] && maskSpacing[a] == r;
        if (!fits)
        {
            // Initialize drops the old region and buffer before the new geometry is allocated.
            mask->Initialize();
            MaskType::RegionType region;
            region.SetSize({{size[0], size[1], size[2]}});
            mask->SetRegions(region);
            MaskType::SpacingType newSpacing;
            newSpacing.Fill(r);
            mask->SetSpacing(newSpacing);
            mask->Allocate();
        }

        std::vector<unsigned char> values(static_cast<size_t>(voxels));
        const uint64_t volumeSize = imageSize[0] * imageSize[1] * imageSize[2];
        const unsigned short* volume = image->GetBufferPointer() + uint64_t(timePoint) * volumeSize;
        auto sourceIndex = [&](uint64_t i, int a) {
            // Source index is floor(i x voxelSize / spacing): at voxelSize 0.5 and spacing 0.3,
            // mask voxel 3 reads image voxel 5; the index is clamped to the last voxel.
            const uint64_t k = uint64_t(double(float(i) * voxelSize) / spacing[a]);
            return std::min(k, imageSize[a] - 1);
        };
        size_t out = 0;
        for (uint64_t z = 0; z < size[2]; ++z)
        {
            const uint64_t sz = sourceIndex(z, 2);
            for (uint64_t y = 0; y < size[1]; ++y)
            {
                const uint64_t sy = sourceIndex(y, 1);
                const unsigned short* row = volume + (sz * imageSize[1] + sy) * imageSize[0];
                for (uint64_t x = 0; x < size[0]; ++x)
                {
                    const unsigned short sample = row[sourceIndex(x, 0)];
                    values[out++] = low < sample && sample < high ? 1 : 0;
                }
            }
        }
        if (radius > 0)
        {
            majorityPass(values, size, radius);
            majorityPass(values, size, radius);
        }
        std::copy(values.begin(), values.end(), mask->GetBufferPointer());
        mask->Modified();
    }
    catch (const std::exception& e)
    {
        std::cerr << "Error: threshold mask: " << e.what() << std::endl;
        mask = nullptr;
    }
}

// Each row of points is a physical x, y, z, divided by the spacing to give a continuous index; the
// origin is not subtracted. values must hold one entry per row.
void DataModule::SampleImgIntensities(int timePoint, const vnl_matrix<float>& points,
                                      unsigned short* values)
{
    if (imgRemote || !image || values == nullptr || timePoint < 0 ||
        uint64_t(timePoint) >= imageSize[3] || points.cols() < 3)
        return;
    const uint64_t volumeSize = imageSize[0] * imageSize[1] * imageSize[2];
    const unsigned short* volume = image->GetBufferPointer() + uint64_t(timePoint) * volumeSize;
    for (unsigned int i = 0; i < points.rows(); ++i)
    {
        itk::ContinuousIndex<float, 3> position;
        for (unsigned int a = 0; a < 3; ++a)
            position[a] = float(double(points(i, a)) / spacing[a]);
        values[i] = fastSampleImage(position, volume);
    }
}

// Within the mask's region voxels (value 2), counts the voxels whose image sample is above 1.1 x
// threshold. Each such voxel is labelled 3 in the label volume for that time point. Other labels
// are left as they were. Volumes are returned through regionVolume and calcifiedVolume.
void DataModule::FindCalcification(MaskType::Pointer mask, int timePoint,
                                   unsigned short threshold, double& regionVolume,
                                   double& calcifiedVolume)
{
    if (imgRemote || volRemote)
        return;
    if (!image || !mask || timePoint < 0 || uint64_t(timePoint) >= imageSize[3])
        return;
    const auto maskSize = mask->GetLargestPossibleRegion().GetSize();
    const auto maskSpacing = mask->GetSpacing();
    // A mask whose buffer is shorter than its region is not read past.
    const uint64_t gridVoxels = displaySize[0] * displaySize[1] * displaySize[2];
    bool fits = holdsWholeRegion(*mask, gridVoxels);
    for (int a = 0; a < 3; ++a)
        fits = fits && maskSize[a] == displaySize[a] && maskSpacing[a] == displaySpacing[a];
    if (!fits)
    {
        std::cerr << "Incorrect input size or spacing" << std::endl;
        return;
    }
    try
    {
        // A missing label volume is made on the display grid, filled with zeros, and given the
        // study's origin and direction.
        if (!labelVolume)
        {
            auto labels = LabelVolumeType::New();
            LabelVolumeType::RegionType region;
            region.SetSize({{displaySize[0], displaySize[1], displaySize[2], displaySize[3]}});
            labels->SetRegions(region);
            LabelVolumeType::SpacingType labelSpacing;
            LabelVolumeType::PointType labelOrigin;
            LabelVolumeType::DirectionType labelDirection;
            for (unsigned int a = 0; a < 4; ++a)
            {
                labelSpacing[a] = displaySpacing[a];
                labelOrigin[a] = origin[a];
                for (unsigned int b = 0; b < 4; ++b)
                    labelDirection[a][b] = direction[a * 4 + b];
            }
            labels->SetSpacing(labelSpacing);
            labels->SetOrigin(labelOrigin);
            labels->SetDirection(labelDirection);
            labels->Allocate(true);
            labelVolume = labels;
        }
    }
    catch (const std::exception& e)
    {
        std::cerr << "Error: label volume: " << e.what() << std::endl;
        return;
    }
    const auto labelSize = labelVolume->GetLargestPossibleRegion().GetSize();
    for (unsigned int a = 0; a < 4; ++a)
        if (labelSize[a] != displaySize[a])
        {
            std::cerr << "Incorrect input size or spacing" << std::endl;
            return;
        }

    // A limit beyond the sample range marks nothing as calcified.
    const double limitValue = std::floor(double(threshold) * 1.1);
    const unsigned short limit = limitValue > 65535.0 ? 65535 : static_cast<unsigned short>(limitValue);
    const uint64_t volumeSize = imageSize[0] * imageSize[1] * imageSize[2];
    const unsigned short* volume = image->GetBufferPointer() + uint64_t(timePoint) * volumeSize;
    // Labels for one time point begin gridVoxels × timePoint into the label buffer.
    unsigned char* labels = labelVolume->GetBufferPointer() + uint64_t(timePoint) * gridVoxels;
    const unsigned char* maskValues = mask->GetBufferPointer();
    // Image index steps per display voxel; positions advance by these steps rather than being
    // recomputed for each voxel.
    float step[3];
    for (int a = 0; a < 3; ++a)
        step[a] = float(displaySpacing[a] / spacing[a]);

    uint64_t region = 0;
    uint64_t calcified = 0;
    uint64_t i = 0;
    itk::ContinuousIndex<float, 3> position;
    position[2] = 0.0f;
    for (uint64_t z = 0; z < displaySize[2]; ++z)
    {
        position[1] = 0.0f;
        for (uint64_t y = 0; y < displaySize[1]; ++y)
        {
            position[0] = 0.0f;
            for (uint64_t x = 0; x < displaySize[0]; ++x, ++i)
            {
                if (maskValues[i] == 2)
                {
                    ++region;
                    if (fastSampleImage(position, volume) > limit)
                    {
                        ++calcified;
                        labels[i] = 3;
                    }
                }
                position[0] += step[0];
            }
            position[1] += step[1];
        }
        position[2] += step[2];
    }
    labelVolume->Modified();
    // Each display voxel adds its spacing product divided by 1000: at spacing 0.3 that is 0.027 /
    // 1000 per voxel.
    const double voxel = displaySpacing[0] * displaySpacing[1] * displaySpacing[2] / 1000.0;
    regionVolume = double(region) * voxel;
    calcifiedVolume = double(calcified) * voxel;
}
