#ifndef OCTLIB_OCTTYPES_H
#define OCTLIB_OCTTYPES_H

// Small types shared by the OCT data library and the segmentation: voxel
// positions and sizes, and the enumerations of the scan header.

#include <cstdint>

namespace OCTLib
{

// A volume size (A-scans per B-scan, samples per A-scan, B-scans) or a voxel position.
struct I3DPoint
{
    int x = 0;
    int y = 0;
    int z = 0;
};

// A voxel size in millimetres.
struct I3DPointf
{
    float x = 0.0f;
    float y = 0.0f;
    float z = 0.0f;
};

inline bool operator==(const I3DPoint& a, const I3DPoint& b)
{
    return a.x == b.x && a.y == b.y && a.z == b.z;
}
inline bool operator!=(const I3DPoint& a, const I3DPoint& b) { return !(a == b); }

} // namespace OCTLib

// Maker or file kind of a volume; IManufacturerText gives its header text.
enum IMANUFACTURER
{
    IMANUFACTURER_NA = 0,
    IMANUFACTURER_ZEISS = 1,
    IMANUFACTURER_TOPCON = 2,
    IMANUFACTURER_HEIDELBERG = 3,
    IMANUFACTURER_OPTOVUE = 4,
    IMANUFACTURER_NIDEK = 5,
    IMANUFACTURER_BIOPTIGEN = 6,
    IMANUFACTURER_CANON = 7,
    IMANUFACTURER_OPTOS = 8,
    IMANUFACTURER_METAIMAGE = 9,
    IMANUFACTURER_ANALYZE = 10,
    IMANUFACTURER_NIFTI = 11,
    IMANUFACTURER_TIFF = 12
};
constexpr int IMANUFACTURER_COUNT = 13;

enum ILATERALITY
{
    ILATERALITY_NA = 0,
    ILATERALITY_OD = 1, // right eye
    ILATERALITY_OS = 2  // left eye
};

enum ISCANCENTERTYPE
{
    ISCANCENTERTYPE_NA = 0,
    ISCANCENTERTYPE_MACULA = 1,
    ISCANCENTERTYPE_ONH = 2 // optic nerve head
};

// DICOM flavour chosen by the extension: ".dicom" exactly, ".dicom" in another
// letter case, ".dcm" in any letter case.
enum IDICOM
{
    IDICOM_DICOM = 1,
    IDICOM_DICOM_OTHERCASE = 2,
    IDICOM_DCM = 3
};

// Parallel indices 0 to 24 into the retinal surface table of OCTLib::ISurfaces.
enum ISURFACELABEL
{
    ISURFACELABEL_NA = 0,
    ISURFACELABEL_IB_PHB, ISURFACELABEL_OB_PHB, ISURFACELABEL_IB_ERM, ISURFACELABEL_OB_ERM,
    ISURFACELABEL_ILM, ISURFACELABEL_RNFL_GCL, ISURFACELABEL_GCL_IPL, ISURFACELABEL_IPL_INL,
    ISURFACELABEL_INL_OPL, ISURFACELABEL_OPL_HFL, ISURFACELABEL_HFL_ONL, ISURFACELABEL_IB_ELM,
    ISURFACELABEL_OB_ELM, ISURFACELABEL_BMEIS, ISURFACELABEL_IS_OSJ, ISURFACELABEL_IB_OPR,
    ISURFACELABEL_OB_OPR, ISURFACELABEL_IB_RPE, ISURFACELABEL_OB_RPE, ISURFACELABEL_BM,
    ISURFACELABEL_C_SL, ISURFACELABEL_SL_HL, ISURFACELABEL_HL_S, ISURFACELABEL_REF
};

enum ISURFACENAME
{
    ISURFACENAME_NA = 0,
    ISURFACENAME_IB_PHB, ISURFACENAME_OB_PHB, ISURFACENAME_IB_ERM, ISURFACENAME_OB_ERM,
    ISURFACENAME_ILM, ISURFACENAME_RNFL_GCL, ISURFACENAME_GCL_IPL, ISURFACENAME_IPL_INL,
    ISURFACENAME_INL_OPL, ISURFACENAME_OPL_HFL, ISURFACENAME_HFL_ONL, ISURFACENAME_IB_ELM,
    ISURFACENAME_OB_ELM, ISURFACENAME_BMEIS, ISURFACENAME_IS_OSJ, ISURFACENAME_IB_OPR,
    ISURFACENAME_OB_OPR, ISURFACENAME_IB_RPE, ISURFACENAME_OB_RPE, ISURFACENAME_BM,
    ISURFACENAME_C_SL, ISURFACENAME_SL_HL, ISURFACENAME_HL_S, ISURFACENAME_REF
};
constexpr int ISURFACE_TABLE_SIZE = 25;

// Header texts of the enumerations, as written into XML files.
const char* IManufacturerText(IMANUFACTURER manufacturer);
const char* ILateralityText(ILATERALITY laterality);
const char* IScanCenterTypeText(ISCANCENTERTYPE centerType);

#endif
