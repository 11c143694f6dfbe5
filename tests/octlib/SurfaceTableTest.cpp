// The fixed table of the 25 retinal surfaces that every surface set holds.

#include <gtest/gtest.h>

#include "octlib/ISurfaces.h"

using OCTLib::ISurfaces;

// Builds its own copy of the expected table and compares it row by row against the three text
// arrays of a default-constructed set. Any change to a label, long name, legacy number or row
// order fails here, and the failure names its row index.
TEST(SurfaceTable, EveryRowHoldsItsLabelNameAndLegacyNumber)
{
    struct Row
    {
        const char* label;
        const char* name;
        const char* legacy;
    };
    // Row 0 is the "NA" placeholder and rows 1 to 4 are the pre-retinal boundaries with negative
    // labels. Rows 5 to 23 run from label 10 to 190 in steps of 10, and row 24, the flattening
    // reference, has no label. Only nine rows carry a legacy number: 1 at row 5, 2 to 5 at rows 7
    // to 10, 6 and 7 at rows 14 and 15, and 8 and 9 at rows 18 and 19.
    const Row rows[ISURFACE_TABLE_SIZE] = {
        {"NA", "NA (NA)", "NA"},
        {"-40", "Inner boundary of posterior hyaloid border (IB_PHB)", "NA"},
        {"-30", "Outer boundary of posterior hyaloid border (OB_PHB)", "NA"},
        {"-20", "Inner boundary of ERM (IB_ERM)", "NA"},
        {"-10", "Outer boundary of ERM (OB_ERM)", "NA"},
        {"10", "ILM (ILM)", "1"},
        {"20", "RNFL-GCL (RNFL-GCL)", "NA"},
        {"30", "GCL-IPL (GCL-IPL)", "2"},
        {"40", "IPL-INL (IPL-INL)", "3"},
        {"50", "INL-OPL (INL-OPL)", "4"},
        {"60", "OPL-Henles fiber layer (OPL-HFL)", "5"},
        {"70", "Henles fiber layer-ONL (HFL-ONL)", "NA"},
        {"80", "Inner boundary of ELM (IB_ELM)", "NA"},
        {"90", "Outer boundary of ELM (OB_ELM)", "NA"},
        {"100", "Boundary of myoid and ellipsoid of inner segments (BMEIS)", "6"},
        {"110", "IS/OS junction (IS/OSJ)", "7"},
        {"120", "Inner boundary of OPR (IB_OPR)", "NA"},
        {"130", "Outer boundary of OPR (OB_OPR)", "NA"},
        {"140", "Inner boundary of RPE (IB_RPE)", "8"},
        {"150", "Outer boundary of RPE (OB_RPE)", "9"},
        {"160", "Bruchs membrane (BM)", "NA"},
        {"170", "Choriocapillaris-Sattlers layer (C-SL)", "NA"},
        {"180", "Sattlers layer-Hallers layer (SL-HL)", "NA"},
        {"190", "Hallers layer-Sclera (HL-S)", "NA"},
        {"NA", "Reference surface for OCT flattening (REF)", "NA"},
    };
    ISurfaces set;
    // Each row is read by index from 0 to ISURFACE_TABLE_SIZE - 1, so the initializer above must
    // list the rows in the same order as the set's arrays.
    for (int i = 0; i < ISURFACE_TABLE_SIZE; ++i)
    {
        EXPECT_EQ(set.labelTexts[i], rows[i].label) << "row " << i;
        EXPECT_EQ(set.nameTexts[i], rows[i].name) << "row " << i;
        EXPECT_EQ(set.legacyNumbers[i], rows[i].legacy) << "row " << i;
    }
}

// The label and name enumerations are both indices into the same 25 rows. ISURFACELABEL_REF
// therefore reads the label "NA", because the reference row has no label.
TEST(SurfaceTable, EnumerationsIndexTheSameRows)
{
    ISurfaces set;
    EXPECT_EQ(set.labelTexts[ISURFACELABEL_REF], "NA");
    EXPECT_EQ(set.nameTexts[ISURFACENAME_REF], "Reference surface for OCT flattening (REF)");
    EXPECT_EQ(set.legacyNumbers[ISURFACENAME_IS_OSJ], "7");
    EXPECT_EQ(set.nameTexts[ISURFACENAME_ILM], "ILM (ILM)");
    EXPECT_EQ(set.labelTexts[ISURFACELABEL_OB_RPE], "150");
    // The engine's thirteen surfaces sit at these table indices.
    const int engine[13] = {ISURFACENAME_ILM,    ISURFACENAME_RNFL_GCL, ISURFACENAME_GCL_IPL,
                            ISURFACENAME_IPL_INL, ISURFACENAME_INL_OPL, ISURFACENAME_OPL_HFL,
                            ISURFACENAME_BMEIS,  ISURFACENAME_IS_OSJ,  ISURFACENAME_IB_OPR,
                            ISURFACENAME_OB_OPR, ISURFACENAME_IB_RPE,  ISURFACENAME_OB_RPE,
                            ISURFACENAME_REF};
    // The gaps are the rows the engine leaves out: 0 to 4 lie before ILM, 11 to 13 are HFL-ONL and
    // both ELM boundaries, and 20 to 23 are Bruchs membrane and the choroidal boundaries.
    const int expected[13] = {5, 6, 7, 8, 9, 10, 14, 15, 16, 17, 18, 19, 24};
    for (int i = 0; i < 13; ++i)
        EXPECT_EQ(engine[i], expected[i]) << "global surface " << i;
}

// The text functions return C strings, so EXPECT_STREQ compares their contents and not pointers.
// The manufacturer texts are checked for every value from 0 to IMANUFACTURER_COUNT - 1, built with
// IMANUFACTURER(i).
TEST(SurfaceTable, HeaderTextsOfTheScanEnumerations)
{
    const char* const makers[IMANUFACTURER_COUNT] = {
        "NA",     "Carl Zeiss Meditec, Inc.", "Topcon",   "Heidelberg Engineering", "Optovue",
        "Nidek",  "Bioptigen",                "Canon",    "Optos",                  "MetaImage",
        "Analyze", "NIFTI",                   "TIFF"};
    for (int i = 0; i < IMANUFACTURER_COUNT; ++i)
        EXPECT_STREQ(IManufacturerText(IMANUFACTURER(i)), makers[i]) << i;
    // Laterality and center type each have three texts, with "NA" at value 0.
    EXPECT_STREQ(ILateralityText(ILATERALITY_NA), "NA");
    EXPECT_STREQ(ILateralityText(ILATERALITY_OD), "OD");
    EXPECT_STREQ(ILateralityText(ILATERALITY_OS), "OS");
    EXPECT_STREQ(IScanCenterTypeText(ISCANCENTERTYPE_NA), "NA");
    EXPECT_STREQ(IScanCenterTypeText(ISCANCENTERTYPE_MACULA), "macula");
    EXPECT_STREQ(IScanCenterTypeText(ISCANCENTERTYPE_ONH), "ONH");
}
