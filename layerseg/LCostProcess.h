#ifndef LAYERSEG_LCOSTPROCESS_H
#define LAYERSEG_LCOSTPROCESS_H

// LCostProcess: turns an intensity volume (float, 0 to 65535) into costs.
// SetImage, then one SurfCosts (smoothed depth derivative mapped by the voxel
// transition) or RegionCosts (distance from a region's expected intensity).
// One object per cost volume: SurfCosts replaces the object's image by its
// result, so a second call works on the first result. Nothing here throws.

#include <cstdint>
#include <vector>

#include <itkImage.h>
#include <itkSmartPointer.h>

#include "layercost/LTypes.h"

class LCostProcess
{
public:
    using ImageType = itk::Image<float, 3>;

    LCostProcess();
    ~LCostProcess();

    // Keeps a reference to image (the buffer is shared, not copied) and
    // records its size and spacing.
    void SetImage(ImageType::Pointer image);

    // Recursive Gaussian filtering with sigmas (mm) for x, y and z: mode 1
    // along y only, mode 2 along x then y, mode 3 along x, z, then y; the y
    // pass takes the derivative order (0, 1 or 2; any other order smooths).
    // A pass along an axis of fewer than 4 samples, or with a sigma of 0 or
    // less (or missing), is skipped. Then each value d becomes
    // (0.5 -/+ 0.5 * d / 65535) * weight for dark-to-bright / bright-to-dark;
    // a transition of none keeps d. The image given to SetImage is not
    // changed. Returns the result, null only when there is no image or
    // memory is exhausted.
    ImageType::Pointer SurfCosts(int mode, int order, std::vector<double> sigmas,
                                 LVOXELTRANSITION transition, float weight);

    // The transition mapping of SurfCosts on n values from in to out (which
    // may be the same array); a transition of none copies.
    static void MapTransition(const float* in, float* out, uint64_t n,
                              LVOXELTRANSITION transition, float weight);

    // Region costs, in place in the image given to SetImage: 0 within sd of
    // mean, rising linearly to weight at 2 sd, weight beyond; dark regions
    // cost 0 below mean, bright regions 0 above it; class none keeps the
    // values. With sd <= 0 only the mean itself costs 0. Returns the image.
    ImageType::Pointer RegionCosts(float mean, float sd, LREGIONCLASS regionClass, float weight);

    ImageType::Pointer image;
    int size[3];
    float spacing[3];
};

#endif
