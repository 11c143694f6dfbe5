/*
 * Turns the scan header enumerations into the texts written to XML, giving "NA" for any value that
 * has no text of its own.
 */
#include "octlib/OCTTypes.h"

namespace
{
const char* const kManufacturerTexts[IMANUFACTURER_COUNT] = {
    "NA", "Carl Zeiss Meditec, Inc.", "Topcon", "Heidelberg Engineering", "Optovue", "Nidek",
    "Bioptigen", "Canon", "Optos", "MetaImage", "Analyze", "NIFTI", "TIFF"};
} // namespace

const char* IManufacturerText(IMANUFACTURER manufacturer)
{
    const int i = static_cast<int>(manufacturer);
    // The range check keeps a value cast from an arbitrary integer inside the 13-entry table; for
    // example, 13 or -1 both give "NA".
    return (i >= 0 && i < IMANUFACTURER_COUNT) ? kManufacturerTexts[i] : "NA";
}

const char* ILateralityText(ILATERALITY laterality)
{
    switch (laterality)
    {
    case ILATERALITY_OD: return "OD";
    case ILATERALITY_OS: return "OS";
    default: return "NA";
    }
}

const char* IScanCenterTypeText(ISCANCENTERTYPE centerType)
{
    switch (centerType)
    {
    case ISCANCENTERTYPE_MACULA: return "macula";
    case ISCANCENTERTYPE_ONH: return "ONH";
    default: return "NA";
    }
}
