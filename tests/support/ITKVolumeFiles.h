#ifndef TESTS_SUPPORT_ITKVOLUMEFILES_H
#define TESTS_SUPPORT_ITKVOLUMEFILES_H

// Volume fixtures written by the image library itself, in the format that
// the path's extension chooses (.mha, .mhd + .raw, .nii, .nii.gz, .hdr + .img,
// .tif as one page per B-scan):
//   auto samples = PatternSamples({5, 4, 3}, 255);
//   WriteITKVolume(dir.Path("v.nii.gz"), {5, 4, 3}, {0.01, 0.002, 0.1}, 1, samples);

#include <array>
#include <string>
#include <vector>

#include "octlib/OCTTypes.h"

namespace testsupport
{

// size.x * size.y * size.z samples, x fastest, all different from their
// neighbours and spread over 0..maxValue (maxValue itself included).
std::vector<unsigned short> PatternSamples(const OCTLib::I3DPoint& size, unsigned maxValue);

struct ITKVolumeFrame
{
    std::array<double, 3> spacing{{1.0, 1.0, 1.0}};
    std::array<double, 3> origin{{0.0, 0.0, 0.0}};
    // Row-major 3 x 3; the identity by default.
    std::array<double, 9> direction{{1, 0, 0, 0, 1, 0, 0, 0, 1}};
};

// A frame with a non-zero origin and a rotated direction, as scanners write.
ITKVolumeFrame UnusualFrame(const std::array<double, 3>& spacing);

// Writes the samples as unsigned 8-bit (bytesPerVoxel 1) or 16-bit (2)
// samples; compress asks the writer to compress (MetaImage). False when the
// library's writer fails.
bool WriteITKVolumeWithFrame(const std::string& path, const OCTLib::I3DPoint& size,
                             const ITKVolumeFrame& frame, int bytesPerVoxel,
                    const std::vector<unsigned short>& samples, bool compress = false);
bool WriteITKVolume(const std::string& path, const OCTLib::I3DPoint& size,
                    const std::array<double, 3>& spacing, int bytesPerVoxel,
                    const std::vector<unsigned short>& samples, bool compress = false);

// Float samples (size.x * size.y * size.z values, x fastest).
bool WriteITKFloatVolume(const std::string& path, const OCTLib::I3DPoint& size,
                         const std::vector<float>& samples);

// A single 2-D image of width x height 8-bit samples (a one-page TIFF).
bool WriteITKSlice(const std::string& path, int width, int height,
                   const std::vector<unsigned char>& samples);

} // namespace testsupport

#endif
