#ifndef STUDYDATA_DATAINFO_H
#define STUDYDATA_DATAINFO_H

// DataInfo: the record announced with every open and close of study data.
// A default-constructed record is the empty one: no name, zero sizes,
// spacings and origin, the identity direction, no surfaces, z factor 1.

#include <array>
#include <cstdint>

#include <QString>

struct DataInfo
{
    // Case name of an image (file name without its extension), base name of
    // a surfaces file, or "result" for surfaces from the segmentation.
    QString name;
    // Display grid x, y, z, t (x and y are 512 for an image).
    std::array<uint64_t, 4> displaySize{};
    std::array<double, 4> displaySpacing{};
    std::array<double, 4> origin{};
    // 4 x 4, row-major.
    std::array<double, 16> direction{1.0, 0.0, 0.0, 0.0, 0.0, 1.0, 0.0, 0.0,
                                     0.0, 0.0, 1.0, 0.0, 0.0, 0.0, 0.0, 1.0};
    // Surface meshes per time point.
    int surfaceCount = 0;
    // Voxels of the image x, y, z, t.
    std::array<uint64_t, 4> imageSize{};
    // Display slices per image slice.
    int zFactor = 1;
    // Smallest and largest sample of the open image (0, 0 without one).
    std::array<unsigned short, 2> sampleRange{};
};

#endif
