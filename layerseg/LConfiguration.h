#ifndef LAYERSEG_LCONFIGURATION_H
#define LAYERSEG_LCONFIGURATION_H

// LConfiguration: one segmentation configuration as read from its JSON file:
// the pre-segmentation block and the two final-segmentation blocks (band 2,
// then band 3), with per-surface cost, constraint and smoothing values.
// OpenJSON() fills the record or refuses the file (-1, one line on standard
// error, the record unchanged); SaveJSON() writes a file that reads back equal.
// Nothing here throws.
//
// A file is refused when a key that is read is missing or a list holds fewer
// entries than its count ("surface" and "region" lists are read only for a
// count of at least 1), and when a length lies outside its bounds, which are
// far beyond what a retina can need yet keep the solve short:
//   Gaussian sigmas of the costs and of the smoothing      0 to 5 mm
//   local mask radii                                       0 to 10 mm
//   separations, local separations                       -10 to 10 mm
//   nudge and fovea margins, fovea position, band margins -10 to 10 mm
//   down-sampled voxel size in y                      0.0001 to 1 mm
//   smoothness ratios, local smoothness ratios          0.001 to 1000
// and when a list of surfaces is not in strictly increasing order of index
// (top to bottom), a band with region costs lists a region twice, or a
// "ratio_alpha" lies outside 0 to 1.

#include <string>

#include "layercost/LTypes.h"

// One surface of a graph, top to bottom.
struct LSurfaceParams
{
    int index = 0;                  // global surface index 0 to 11
    float ratioAlpha = 0.0f;        // final blocks only
    int voiTopSurfaceIndex = 0;     // final blocks only
    float voiTopMargin = 0.0f;      // mm, final blocks only
    int voiBottomSurfaceIndex = 0;  // final blocks only
    float voiBottomMargin = 0.0f;   // mm, final blocks only
    float gaussianSigmaX = 0.0f;    // mm
    float gaussianSigmaY = 0.0f;    // mm
    float gaussianSigmaZ = 0.0f;    // mm
    LVOXELTRANSITION voxelTransition = LVOXELTRANSITION_NONE;
    float smoothnessRatioXToY = 0.0f;
    float smoothnessRatioZToY = 0.0f;
    float minSurfaceSeparation = 0.0f; // mm, from the entry before
    float maxSurfaceSeparation = 0.0f; // mm
    float localSmoothnessRatioXToY = 0.0f;
    float localSmoothnessRatioZToY = 0.0f;
    float localMinSurfaceSeparation = 0.0f;
    float localMaxSurfaceSeparation = 0.0f;
    float smoothingSigmaX = 0.0f;   // mm
};

// One region between two surfaces; entry i lies above surface entry i.
struct LRegionParams
{
    int index = 0;                  // region index 0 to 13
    LREGIONCLASS regionClass = LREGIONCLASS_NONE;
    float meanVoxelIntensity = 0.0f; // on the normalised scale 0 to 65535
    float sdVoxelIntensity = 0.0f;
};

struct LPreSegParams
{
    static constexpr int surfaceRoom = 4;

    LCOSTTYPE costType = LCOSTTYPE_NONE;
    float downsampledOctVoxelSizeY = 0.0f; // mm
    int graphDownsamplingFactorX = 0;
    int graphDownsamplingFactorZ = 0;
    float localMaskRadius = 0.0f;   // mm
    float nudgeMarginX = 0.0f;      // mm
    float nudgeMarginY = 0.0f;
    float nudgeMarginZ = 0.0f;
    float nudgeDepth = 0.0f;
    float nudgeDepthRatio = 0.0f;
    int surfaceNum = 0;
    LSurfaceParams surfaces[surfaceRoom];
};

struct LFinalSegParams
{
    static constexpr int surfaceRoom = 6;
    static constexpr int regionRoom = 7;

    LCOSTTYPE costType = LCOSTTYPE_NONE;
    int octTopSurfaceIndex = 0;     // global index 0 to 12
    int octTopMargin = 0;           // rows
    int octBottomSurfaceIndex = 0;
    int octBottomMargin = 0;
    int graphDownsamplingFactorX = 0;
    int graphDownsamplingFactorZ = 0;
    float localMaskRadius = 0.0f;   // mm
    float foveaMarginX = 0.0f;      // mm
    float foveaMarginY = 0.0f;
    float foveaMarginZ = 0.0f;
    float foveaDepth = 0.0f;
    float foveaDepthRatio = 0.0f;
    float foveaPosY = 0.0f;         // mm
    bool foveaUse = false;
    float nudgeMarginX = 0.0f;
    float nudgeMarginY = 0.0f;
    float nudgeMarginZ = 0.0f;
    float nudgeDepth = 0.0f;
    float nudgeDepthRatio = 0.0f;
    int surfaceNum = 0;
    LSurfaceParams surfaces[surfaceRoom];
    int regionNum = 0;
    LRegionParams regions[regionRoom];
};

class LConfiguration
{
public:
    LConfiguration();
    ~LConfiguration();

    // 0: the file's values are in the record and isOpen is set. -1: the file
    // cannot be read or is refused; one line naming the file and the cause is
    // printed on standard error and the record stays exactly as it was.
    int OpenJSON(const char* path);

    // Writes the record in the format OpenJSON reads, replacing an earlier
    // file only once the whole text is written; -1 (the system's error text
    // after the path on standard error, an earlier file unchanged) when the
    // file cannot be written.
    int SaveJSON(const char* path);

    bool GetOpen();

    bool isOpen;
    std::string version;
    LPreSegParams preSegmentation;
    LFinalSegParams finalSegmentation[2];
};

#endif
