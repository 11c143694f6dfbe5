#ifndef LAYERCOST_LTYPES_H
#define LAYERCOST_LTYPES_H

// Enumerations of the retinal layer segmentation.

// Change of intensity met when a surface is crossed towards increasing depth.
enum LVOXELTRANSITION
{
    LVOXELTRANSITION_NONE = 0,
    LVOXELTRANSITION_DARK_TO_BRIGHT = 1,
    LVOXELTRANSITION_BRIGHT_TO_DARK = 2
};

// Intensity class of a region between two surfaces.
enum LREGIONCLASS
{
    LREGIONCLASS_NONE = 0,
    LREGIONCLASS_DARK = 1,
    LREGIONCLASS_MEDIUM = 2,
    LREGIONCLASS_BRIGHT = 3
};

// How the costs of one graph are made.
enum LCOSTTYPE
{
    LCOSTTYPE_NONE = 0,
    LCOSTTYPE_ON_SURFACE = 1,
    LCOSTTYPE_IN_REGION = 2,
    LCOSTTYPE_ON_SURFACE_IN_REGION = 3
};

// The graph a search runs on: the pre-segmentation or one band of the final one.
enum LSEGMENTATION
{
    LSEGMENTATION_PRE = 1,
    LSEGMENTATION_BAND2 = 2,
    LSEGMENTATION_BAND3 = 3
};

#endif
