#include "layerseg/LDarkGap.h"

#include <algorithm>
#include <cstdint>

#include "layercost/LCost.h"
#include "layerseg/LCostProcess.h"
#include "octlib/VolumeGeometry.h"

bool LDarkGap::Lean(float* costs, const unsigned short* samples, OCTLib::I3DPoint size,
                    OCTLib::I3DPointf voxel, double sigmaX, double sigmaZ, float weight,
                    double blend)
{
    if (costs == nullptr || samples == nullptr || size.x < 1 || size.y < 4 || size.z < 1 ||
        !(voxel.y > 0.0f) || !(blend > 0.0))
        return false;
    LCost curvature;
    curvature.Create(size, voxel);
    float* values = curvature.Buffer();
    if (values == nullptr)
        return false;
    const uint64_t n = OCTLib::VoxelCount(size);
    std::copy(samples, samples + n, values);
    LCostProcess process;
    process.SetImage(curvature.image);
    const LCostProcess::ImageType::Pointer d =
        process.SurfCosts(3, 2, {sigmaX, sigmaY, sigmaZ}, LVOXELTRANSITION_NONE, 1.0f);
    if (!d || d.GetPointer() == curvature.image.GetPointer() ||
        d->GetLargestPossibleRegion().GetNumberOfPixels() != n)
        return false;
    const float* second = d->GetBufferPointer();
    const double own = 1.0 - std::min(blend, 1.0);
    for (uint64_t i = 0; i < n; ++i)
    {
        const double line = (0.5 - 0.5 * double(second[i]) / 65535.0) * weight;
        costs[i] = float(own * costs[i] + blend * line);
    }
    return true;
}
