/*
 * Builds multi-frame ophthalmic tomography DICOM data sets with DCMTK, saves them uncompressed or
 * through DCMTK's JPEG and JPEG-LS encoders, and opens them through IOCT. DicomScan describes a
 * data set and the attributes to leave out, Fill writes it with samples from FrameSample, and
 * WriteDicom encodes and saves it. ExpectVolume recomputes each voxel from its frame and pixel,
 * allowing reversed frame order and rotated frames. Other tests edit saved files in place,
 * rewriting header attributes or bytes inside compressed fragments, to check status codes, printed
 * messages, refusal before decoding, and that a failed open leaves an earlier volume whole. The
 * last test opens JPEG files from several threads while ITK's thread pool runs.
 */
#include <gtest/gtest.h>

#include <chrono>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include <dcmtk/config/osconfig.h>
#include <dcmtk/dcmdata/dcdatset.h>
#include <dcmtk/dcmdata/dcdeftag.h>
#include <dcmtk/dcmdata/dcfilefo.h>
#include <dcmtk/dcmdata/dcpixel.h>
#include <dcmtk/dcmdata/dcpixseq.h>
#include <dcmtk/dcmdata/dcpxitem.h>
#include <dcmtk/dcmdata/dcuid.h>
#include <dcmtk/dcmjpeg/djencode.h>
#include <dcmtk/dcmjpeg/djrplol.h>
#include <dcmtk/dcmjpeg/djrploss.h>
#include <dcmtk/dcmjpls/djencode.h>
#include <dcmtk/dcmjpls/djrparam.h>

#include <itkImage.h>
#include <itkMedianImageFilter.h>
#include <itkMultiThreaderBase.h>

#include "octlib/IOCT.h"
#include "tests/support/TempDir.h"

using OCTLib::IOCT;
using testsupport::TempDir;

namespace
{

// A small multi-frame OCT data set; every attribute can be left out by name.
struct DicomScan
{
    int columns = 5;
    int rows = 3;
    int frames = 4;
    int bits = 16;
    std::string manufacturer = "Carl Zeiss Meditec";
    // Two values split by a backslash; the reader puts the second in voxel x and the first in
    // voxel y, as the first test expects.
    std::string pixelSpacing = "0.0039\\0.0117";
    // Becomes voxel z. The placement cases open without it, and leaving out both it and
    // SliceThickness names both in the error.
    std::string spacingBetweenSlices = "0.047";
    std::string sliceThickness = "0.2";
    std::string laterality = "OD";
    // Written only when non-empty, unlike Laterality, which is written unless left out.
    std::string imageLaterality;
    std::string derivation;
    // Kept apart from derivation so that an empty DerivationDescription can still be written.
    bool withDerivation = false;
    int pixelCount = -1; // -1: columns * rows * frames
    std::vector<std::string> leaveOut;

    // Linear search; each attribute that Fill guards is asked for by its attribute name.
    bool Has(const std::string& name) const
    {
        for (const std::string& n : leaveOut)
            if (n == name)
                return false;
        return true;
    }
};

unsigned FrameSample(int f, int y, int x, int bits)
{
    // Frame-major and distinct within the default sizes. At 8 bits the value is scaled by 7 and
    // keeps its low byte, so f = 1, y = 2, x = 3 gives 1090, or 7630 & 255 = 206.
    const unsigned v = unsigned(f * 1000 + y * 37 + x * 5 + 1);
    return bits == 8 ? (v * 7u) & 0xFFu : v;
}

void Fill(DcmDataset* d, const DicomScan& s)
{
    char uid[100];
    d->putAndInsertString(DCM_SOPClassUID, UID_OphthalmicTomographyImageStorage);
    d->putAndInsertString(DCM_SOPInstanceUID, dcmGenerateUniqueIdentifier(uid, SITE_INSTANCE_UID_ROOT));
    d->putAndInsertUint16(DCM_SamplesPerPixel, 1);
    d->putAndInsertString(DCM_PhotometricInterpretation, "MONOCHROME2");
    d->putAndInsertUint16(DCM_PixelRepresentation, 0);
    if (s.Has("Manufacturer"))
        d->putAndInsertString(DCM_Manufacturer, s.manufacturer.c_str());
    if (s.Has("Columns"))
        d->putAndInsertUint16(DCM_Columns, Uint16(s.columns));
    if (s.Has("Rows"))
        d->putAndInsertUint16(DCM_Rows, Uint16(s.rows));
    if (s.Has("NumberOfFrames"))
        d->putAndInsertString(DCM_NumberOfFrames, std::to_string(s.frames).c_str());
    if (s.Has("PixelSpacing"))
        d->putAndInsertString(DCM_PixelSpacing, s.pixelSpacing.c_str());
    if (s.Has("SpacingBetweenSlices"))
        d->putAndInsertString(DCM_SpacingBetweenSlices, s.spacingBetweenSlices.c_str());
    if (s.Has("SliceThickness"))
        d->putAndInsertString(DCM_SliceThickness, s.sliceThickness.c_str());
    if (s.Has("BitsAllocated"))
        d->putAndInsertUint16(DCM_BitsAllocated, Uint16(s.bits));
    // BitsStored and HighBit are always written, so leaving out BitsAllocated removes that
    // attribute only.
    d->putAndInsertUint16(DCM_BitsStored, Uint16(s.bits));
    d->putAndInsertUint16(DCM_HighBit, Uint16(s.bits - 1));
    if (s.Has("Laterality"))
        d->putAndInsertString(DCM_Laterality, s.laterality.c_str());
    if (!s.imageLaterality.empty())
        d->putAndInsertString(DCM_ImageLaterality, s.imageLaterality.c_str());
    if (s.withDerivation)
        d->putAndInsertString(DCM_DerivationDescription, s.derivation.c_str());
    // Without PixelData no samples are built; the reader must then report the missing attribute.
    if (!s.Has("PixelData"))
        return;
    // pixelCount lets a test write fewer samples than the geometry declares, or give a count when
    // frames is zero or negative.
    const size_t count = s.pixelCount >= 0 ? size_t(s.pixelCount)
                                           : size_t(s.columns) * size_t(s.rows) * size_t(s.frames);
    std::vector<Uint16> words(count);
    std::vector<Uint8> bytes(count);
    for (size_t i = 0; i < count; ++i)
    {
        // Splits the flat index into frame, row and column in the order ExpectVolume indexes: with
        // 5 x 3 frames, i = 17 gives frame 1, row 0, column 2.
        const int frameSamples = s.columns * s.rows;
        const int f = int(i) / frameSamples, y = (int(i) % frameSamples) / s.columns,
                  x = int(i) % s.columns;
        words[i] = Uint16(FrameSample(f, y, x, s.bits));
        bytes[i] = Uint8(FrameSample(f, y, x, s.bits));
    }
    // Both arrays are filled, but only the one matching the sample width is inserted.
    if (s.bits == 8)
        d->putAndInsertUint8Array(DCM_PixelData, bytes.data(), (unsigned long)count);
    else
        d->putAndInsertUint16Array(DCM_PixelData, words.data(), (unsigned long)count);
}

std::string WriteDicom(const TempDir& dir, const std::string& name, const DicomScan& s,
                       E_TransferSyntax xfer = EXS_LittleEndianExplicit)
{
    DcmFileFormat file;
    Fill(file.getDataset(), s);
    const std::string path = dir.Path(name);
    // The two compressed syntaxes need the data set converted to their representation before
    // saving. Their encoders are registered only around that conversion; other syntaxes go
    // straight to saveFile.
    if (xfer == EXS_JPEGProcess14SV1)
    {
        DJEncoderRegistration::registerCodecs();
        DJ_RPLossless params;
        EXPECT_TRUE(file.getDataset()->chooseRepresentation(xfer, &params).good());
        DJEncoderRegistration::cleanup();
    }
    else if (xfer == EXS_JPEGLSLossless)
    {
        DJLSEncoderRegistration::registerCodecs();
        DJLSRepresentationParameter params(2, OFTrue);
        EXPECT_TRUE(file.getDataset()->chooseRepresentation(xfer, &params).good());
        DJLSEncoderRegistration::cleanup();
    }
    EXPECT_TRUE(file.saveFile(path.c_str(), xfer).good());
    return path;
}

// The expected sample (x, y, z) given which frame and pixel it comes from.
void ExpectVolume(const IOCT& v, const DicomScan& s, bool reversed, bool rotated)
{
    // An ASSERT returns from ExpectVolume only. Sizes are checked first so the sample loop stays
    // inside the buffer.
    ASSERT_EQ(v.size.x, s.columns);
    ASSERT_EQ(v.size.y, s.rows);
    ASSERT_EQ(v.size.z, s.frames);
    const unsigned short* b = v.Buffer();
    for (int z = 0; z < s.frames; ++z)
        for (int y = 0; y < s.rows; ++y)
            for (int x = 0; x < s.columns; ++x)
            {
                // reversed reads slice z from the frame counted from the end, so with 4 frames
                // slice 0 holds frame 3. rotated mirrors both column and row within the frame.
                const int f = reversed ? s.frames - 1 - z : z;
                const int fx = rotated ? s.columns - 1 - x : x;
                const int fy = rotated ? s.rows - 1 - y : y;
                // Voxels are x-fastest, then y, then z.
                ASSERT_EQ(b[x + s.columns * (y + s.rows * z)], FrameSample(f, fy, fx, s.bits))
                    << x << " " << y << " " << z;
            }
}

} // namespace

TEST(DICOMReader, ReadsWithTheInstalledDictionaryWhenDCMDICTPATHIsUnset)
{
    // Removes any dictionary path from the environment, so the open relies on the dictionary DCMTK
    // finds without it.
    unsetenv("DCMDICTPATH");
    TempDir dir;
    DicomScan s;
    IOCT v;
    ASSERT_EQ(v.Open(WriteDicom(dir, "a.dcm", s).c_str()), 0);
    EXPECT_EQ(v.manufacturer, IMANUFACTURER_ZEISS);
    EXPECT_EQ(v.bytesPerVoxel, 2);
    EXPECT_EQ(v.laterality, ILATERALITY_OD);
    EXPECT_EQ(v.centerType, ISCANCENTERTYPE_NA);
    EXPECT_FLOAT_EQ(v.voxelSize.x, 0.0117f);
    EXPECT_FLOAT_EQ(v.voxelSize.y, 0.0039f);
    EXPECT_FLOAT_EQ(v.voxelSize.z, 0.047f);
    ExpectVolume(v, s, false, false);
}

TEST(DICOMReader, PlacementTable)
{
    struct Case
    {
        const char* name;
        const char* file;
        int bits;
        const char* maker;
        bool derivation;
        const char* derivationText;
        bool dropSpacing;
        bool reversed;
        bool rotated;
    };
    // Each case fixes manufacturer, suffix with its letter case, derivation text and bit depth;
    // reversed and rotated record the placement expected. HEIDELBERG ENGINEERING in a.DICOM reads
    // reversed, but in a.dicom or a.dcm it reads in file order. Optovue at 8 bits is reversed only
    // without SpacingBetweenSlices.
    const Case cases[] = {
        {"zeiss rotated", "a.Dicom", 16, "Carl Zeiss Meditec", true,
         "DECRYPTED\\UNCOMPRESSED\\ROTATED", false, false, true},
        {"zeiss rotated flipped", "a.DICOM", 16, "Carl Zeiss Meditec", true,
         "DECRYPTED\\UNCOMPRESSED\\ROTATED\\FLIPPED", false, true, false},
        {"zeiss empty derivation", "a.DICOM", 16, "Carl Zeiss Meditec", true, "", false, false, false},
        {"heidelberg other case", "a.DICOM", 16, "HEIDELBERG ENGINEERING", false, "", false, true, false},
        {"heidelberg exact case", "a.dicom", 16, "HEIDELBERG ENGINEERING", false, "", false, false, false},
        {"heidelberg dcm", "a.dcm", 16, "HEIDELBERG ENGINEERING", false, "", false, false, false},
        {"topcon other case", "a.DICOM", 16, "TOPCON", false, "", false, false, false},
        {"8-bit dcm from slice thickness", "a.dcm", 8, "Optovue", false, "", true, true, false},
        {"16-bit dcm from slice thickness", "a.dcm", 16, "Optovue", false, "", true, false, false},
        {"8-bit dcm with spacing", "a.dcm", 8, "Optovue", false, "", false, false, false},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        TempDir dir;
        DicomScan s;
        s.bits = c.bits;
        s.manufacturer = c.maker;
        s.withDerivation = c.derivation;
        s.derivation = c.derivationText;
        if (c.dropSpacing)
            s.leaveOut = {"SpacingBetweenSlices"};
        IOCT v;
        ASSERT_EQ(v.Open(WriteDicom(dir, c.file, s).c_str()), 0);
        // 1 for 8-bit and 2 for 16-bit samples.
        EXPECT_EQ(v.bytesPerVoxel, c.bits / 8);
        ExpectVolume(v, s, c.reversed, c.rotated);
    }
}

TEST(DICOMReader, ManufacturerSpacingAndLateralityRules)
{
    struct Case
    {
        const char* maker;
        IMANUFACTURER expected;
    };
    // Both the full company text and CIRRUS map to Zeiss; a maker outside the table opens as NA
    // instead of failing.
    const Case makers[] = {{"Carl Zeiss Meditec", IMANUFACTURER_ZEISS},
                           {"CIRRUS", IMANUFACTURER_ZEISS},
                           {"HEIDELBERG ENGINEERING", IMANUFACTURER_HEIDELBERG},
                           {"Nidek", IMANUFACTURER_NIDEK},
                           {"Canon Inc.", IMANUFACTURER_CANON},
                           {"Acme", IMANUFACTURER_NA}};
    for (const Case& c : makers)
    {
        TempDir dir;
        DicomScan s;
        s.manufacturer = c.maker;
        IOCT v;
        ASSERT_EQ(v.Open(WriteDicom(dir, "m.dcm", s).c_str()), 0) << c.maker;
        EXPECT_EQ(v.manufacturer, c.expected) << c.maker;
    }
    {
        // One value with a comma; flavour 1 derives voxel z from the B-scan width.
        TempDir dir;
        DicomScan s;
        s.columns = 512;
        s.rows = 2;
        s.frames = 128;
        // A comma instead of a backslash still yields voxel x 0.0117 and voxel y 0.0039, the same
        // order as with a backslash.
        s.pixelSpacing = "0.0117,0.0039";
        IOCT v;
        // With this suffix and maker, voxel z comes out as 512 * 0.0117 / 128 = 0.0468 instead of
        // the written 0.047.
        ASSERT_EQ(v.Open(WriteDicom(dir, "w.dicom", s).c_str()), 0);
        EXPECT_FLOAT_EQ(v.voxelSize.x, 0.0117f);
        EXPECT_FLOAT_EQ(v.voxelSize.y, 0.0039f);
        EXPECT_FLOAT_EQ(v.voxelSize.z, 512 * 0.0117f / 128);
    }
    {
        TempDir dir;
        DicomScan s;
        s.leaveOut = {"Laterality"};
        // ImageLaterality serves when Laterality is absent; L maps to OS.
        s.imageLaterality = "L";
        IOCT v;
        ASSERT_EQ(v.Open(WriteDicom(dir, "l.dcm", s).c_str()), 0);
        EXPECT_EQ(v.laterality, ILATERALITY_OS);
    }
}

TEST(DICOMReader, EachMissingAttributeGivesItsMessage)
{
    struct Case
    {
        std::vector<std::string> leaveOut;
        const char* file;
        const char* message;
    };
    // The message lists every alternative checked for an attribute, so dropping spacing and
    // thickness, or Laterality with no ImageLaterality, names both. The a.DICOM case writes no
    // DerivationDescription for the default Zeiss maker and fails on that.
    const Case cases[] = {
        {{"Manufacturer"}, "a.dcm", "Manufacturer"},
        {{"Columns"}, "a.dcm", "Columns"},
        {{"Rows"}, "a.dcm", "Rows"},
        {{"NumberOfFrames"}, "a.dcm", "NumberOfFrames"},
        {{"PixelSpacing"}, "a.dcm", "PixelSpacing"},
        {{"SpacingBetweenSlices", "SliceThickness"}, "a.dcm", "SpacingBetweenSlices, SliceThickness"},
        {{"BitsAllocated"}, "a.dcm", "BitsAllocated"},
        {{"Laterality"}, "a.dcm", "Laterality, ImageLaterality"},
        {{}, "a.DICOM", "DerivationDescription"},
        {{"PixelData"}, "a.dcm", "PixelData"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.message);
        TempDir dir;
        DicomScan s;
        s.leaveOut = c.leaveOut;
        const std::string path = WriteDicom(dir, c.file, s);
        IOCT v;
        testing::internal::CaptureStdout();
        const int status = v.Open(path.c_str());
        // The error goes to standard output and is compared whole, newline included.
        const std::string out = testing::internal::GetCapturedStdout();
        EXPECT_EQ(status, -6);
        EXPECT_EQ(out, std::string("Error: No DICOM header - ") + c.message + "\n");
    }
}

TEST(DICOMReader, HostileGeometryIsRefused)
{
    struct Case
    {
        const char* name;
        int frames;
        int bits;
        int pixelCount;
        const char* spacing;
        int status;
    };
    // Too few pixels (59 of 5 x 3 x 4 = 60) gives -6 like missing pixel data. Impossible frame
    // counts, 32-bit samples, and zero, nan or out-of-float-range spacings give -2; 1e39 exceeds
    // the largest float, about 3.4e38.
    const Case cases[] = {
        {"too few pixels", 4, 16, 59, "0.0039\\0.0117", -6},
        {"zero frames", 0, 16, 0, "0.0039\\0.0117", -2},
        {"negative frames", -3, 16, 0, "0.0039\\0.0117", -2},
        {"huge frames", 2000000000, 16, 60, "0.0039\\0.0117", -2},
        {"32-bit samples", 4, 32, 60, "0.0039\\0.0117", -2},
        {"zero spacing", 4, 16, 60, "0\\0", -2},
        {"second spacing not a number", 4, 16, 60, "0.0039\\nan", -2},
        {"first spacing not a number", 4, 16, 60, "nan\\0.0117", -2},
        {"spacing beyond the float range", 4, 16, 60, "1e39,0.0039", -2},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        TempDir dir;
        DicomScan s;
        s.frames = c.frames;
        // Fill writes 16-bit data; the 32-bit case then rewrites only BitsAllocated in the saved
        // file.
        s.bits = c.bits == 32 ? 16 : c.bits;
        s.pixelCount = c.pixelCount;
        s.pixelSpacing = c.spacing;
        std::string path = WriteDicom(dir, "h.dcm", s);
        if (c.bits == 32)
        {
            DcmFileFormat f;
            ASSERT_TRUE(f.loadFile(path.c_str()).good());
            f.getDataset()->putAndInsertUint16(DCM_BitsAllocated, 32);
            ASSERT_TRUE(f.saveFile(path.c_str(), EXS_LittleEndianExplicit).good());
        }
        IOCT v;
        EXPECT_EQ(v.Open(path.c_str()), c.status);
        EXPECT_FALSE(v.isLoaded);
    }
    TempDir dir;
    IOCT v;
    // A file of 300 x bytes and a missing path both give -1, with the same IOCT reused.
    EXPECT_EQ(v.Open(dir.WriteFile("junk.dcm", std::string(300, 'x')).c_str()), -1);
    EXPECT_EQ(v.Open(dir.Path("missing.dcm").c_str()), -1);
}

TEST(DICOMReader, JpegLosslessGivesTheSameSamplesAndJpegLsIsRefused)
{
    for (int bits : {8, 16})
    {
        SCOPED_TRACE(bits);
        TempDir dir;
        DicomScan s;
        s.bits = bits;
        IOCT plain, jpeg;
        ASSERT_EQ(plain.Open(WriteDicom(dir, "p.dcm", s).c_str()), 0);
        ASSERT_EQ(jpeg.Open(WriteDicom(dir, "j.dcm", s, EXS_JPEGProcess14SV1).c_str()), 0);
        // Lossless JPEG must reproduce the plain file's samples exactly at both bit depths.
        const size_t n = size_t(s.columns) * s.rows * s.frames;
        EXPECT_TRUE(std::equal(plain.Buffer(), plain.Buffer() + n, jpeg.Buffer()));
    }
    TempDir dir;
    DicomScan s;
    IOCT ls;
    // DCMTK writes JPEG-LS, but the reader refuses it with -2.
    EXPECT_EQ(ls.Open(WriteDicom(dir, "ls.dcm", s, EXS_JPEGLSLossless).c_str()), -2);
    EXPECT_FALSE(ls.isLoaded);
}

// Frames split into fragments of 1 KB, lossless and baseline: the frame
// checks before decoding take the fragments that begin a frame and the
// data of all, so such files still open.
TEST(DICOMReader, JpegFramesInSeveralFragmentsOpen)
{
    for (const E_TransferSyntax xfer : {EXS_JPEGProcess14SV1, EXS_JPEGProcess1})
    {
        SCOPED_TRACE(DcmXfer(xfer).getXferName());
        TempDir dir;
        DicomScan s;
        s.columns = 64;
        s.rows = 48;
        s.frames = 3;
        s.bits = 8;
        DcmFileFormat file;
        Fill(file.getDataset(), s);
        // Registered so the saved frames come in several fragments, which the card check below
        // confirms.
        DJEncoderRegistration::registerCodecs(ECC_lossyYCbCr, EUC_default, OFFalse, 0, 0, 1);
        DJ_RPLossless lossless;
        DJ_RPLossy lossy(95);
        // Baseline needs the lossy parameter, here quality 95; lossless takes its own parameter.
        const DcmRepresentationParameter* params =
            xfer == EXS_JPEGProcess1 ? static_cast<const DcmRepresentationParameter*>(&lossy)
                                     : &lossless;
        EXPECT_TRUE(file.getDataset()->chooseRepresentation(xfer, params).good());
        DJEncoderRegistration::cleanup();
        const std::string path = dir.Path("f.dcm");
        ASSERT_TRUE(file.saveFile(path.c_str(), xfer).good());
        DcmFileFormat check;
        ASSERT_TRUE(check.loadFile(path.c_str()).good());
        DcmElement* pixels = nullptr;
        DcmPixelSequence* sequence = nullptr;
        ASSERT_TRUE(check.getDataset()->findAndGetElement(DCM_PixelData, pixels).good());
        ASSERT_TRUE(static_cast<DcmPixelData*>(pixels)
                        ->getEncapsulatedRepresentation(xfer, nullptr, sequence)
                        .good());
        // card also counts the offset table item, hence 1 + 3 for three frames.
        EXPECT_GT(sequence->card(), 1u + 3u); // more fragments than frames

        IOCT v;
        ASSERT_EQ(v.Open(path.c_str()), 0);
        EXPECT_EQ(v.size.x, 64);
        EXPECT_EQ(v.size.y, 48);
        EXPECT_EQ(v.size.z, 3);
        // Only lossless samples are compared, since baseline JPEG changes them.
        if (xfer == EXS_JPEGProcess14SV1)
            ExpectVolume(v, s, false, false);
    }
}

// Black B-scans, the most compressible frames (baseline and progressive,
// optimised Huffman codes), stay within the compressed-size bound.
TEST(DICOMReader, BlackJpegFramesOpen)
{
    for (const E_TransferSyntax xfer : {EXS_JPEGProcess1, EXS_JPEGProcess10_12})
    {
        SCOPED_TRACE(DcmXfer(xfer).getXferName());
        TempDir dir;
        DicomScan s;
        s.columns = 512;
        s.rows = 496;
        s.frames = 2;
        s.bits = 8;
        DcmFileFormat file;
        Fill(file.getDataset(), s);
        // 512 x 496 x 2 zero bytes replace the pixel data Fill wrote, before encoding.
        std::vector<Uint8> black(size_t(s.columns) * s.rows * s.frames, 0);
        file.getDataset()->putAndInsertUint8Array(DCM_PixelData, black.data(), black.size());
        DJEncoderRegistration::registerCodecs(ECC_lossyYCbCr, EUC_default, OFTrue);
        DJ_RPLossy lossy(50);
        EXPECT_TRUE(file.getDataset()->chooseRepresentation(xfer, &lossy).good());
        DJEncoderRegistration::cleanup();
        const std::string path = dir.Path("b.dcm");
        ASSERT_TRUE(file.saveFile(path.c_str(), xfer).good());
        IOCT v;
        ASSERT_EQ(v.Open(path.c_str()), 0);
        EXPECT_EQ(v.size.z, 2);
        // Every decoded sample must stay 0.
        EXPECT_EQ(*std::max_element(v.Buffer(), v.Buffer() + black.size()), 0);
    }
}

// Compressed frames of another size than Columns x Rows are refused: the
// decoder pads smaller frames to the declared size, so the volume would be
// mostly samples that no file gave.
TEST(DICOMReader, JpegFramesOfAnotherSizeThanTheHeaderAreRefused)
{
    struct Case
    {
        int columns, rows;
    };
    // Cases widen, heighten, enlarge both to 2048 and narrow to 4, while the compressed frames
    // stay 5 x 3.
    for (const Case c : {Case{40, 3}, Case{5, 6}, Case{2048, 2048}, Case{4, 3}})
    {
        SCOPED_TRACE(std::to_string(c.columns) + " x " + std::to_string(c.rows));
        TempDir dir;
        DicomScan s; // frames of 5 x 3
        const std::string path = WriteDicom(dir, "j.dcm", s, EXS_JPEGProcess14SV1);
        DcmFileFormat f;
        ASSERT_TRUE(f.loadFile(path.c_str()).good());
        // Only the DICOM header changes; the JPEG frame headers still declare 5 x 3.
        f.getDataset()->putAndInsertUint16(DCM_Columns, Uint16(c.columns));
        f.getDataset()->putAndInsertUint16(DCM_Rows, Uint16(c.rows));
        ASSERT_TRUE(f.saveFile(path.c_str(), EXS_JPEGProcess14SV1).good());
        IOCT v;
        testing::internal::CaptureStderr();
        testing::internal::CaptureStdout();
        EXPECT_EQ(v.Open(path.c_str()), -2);
        const std::string out = testing::internal::GetCapturedStdout();
        const std::string err = testing::internal::GetCapturedStderr();
        // The general error goes to stdout, and the detail naming the frames' real size goes to
        // stderr.
        EXPECT_NE(out.find("Error: Unsupported OCT"), std::string::npos);
        EXPECT_NE(err.find("a compressed frame of 5 x 3 samples"), std::string::npos) << err;
        EXPECT_FALSE(v.isLoaded);
    }
}

// A compressed file that declares more frames than it holds has short pixel
// data, as an uncompressed one has (the decoder lowers the count to the
// frames it finds); more frames than declared are ignored.
TEST(DICOMReader, JpegFileWithFewerFramesThanDeclaredHasShortPixelData)
{
    struct Case
    {
        int declared;
        int status;
    };
    // Four frames are written. Declaring 5 or 1000 must fail on PixelData like short uncompressed
    // data, while declaring 3 opens three slices.
    for (const Case c : {Case{5, -6}, Case{1000, -6}, Case{3, 0}})
    {
        SCOPED_TRACE(c.declared);
        TempDir dir;
        DicomScan s; // four frames
        const std::string path = WriteDicom(dir, "j.dcm", s, EXS_JPEGProcess14SV1);
        DcmFileFormat f;
        ASSERT_TRUE(f.loadFile(path.c_str()).good());
        f.getDataset()->putAndInsertString(DCM_NumberOfFrames, std::to_string(c.declared).c_str());
        ASSERT_TRUE(f.saveFile(path.c_str(), EXS_JPEGProcess14SV1).good());
        IOCT v;
        testing::internal::CaptureStdout();
        EXPECT_EQ(v.Open(path.c_str()), c.status);
        const std::string out = testing::internal::GetCapturedStdout();
        if (c.status == -6)
        {
            EXPECT_NE(out.find("Error: No DICOM header - PixelData"), std::string::npos) << out;
            EXPECT_FALSE(v.isLoaded);
        }
        else
        {
            EXPECT_EQ(v.size.z, c.declared);
        }
    }
}

// Frames whose JPEG headers declare the file's own Columns x Rows, but whose
// data are a few bytes: refused before the decoder allocates the frames.
TEST(DICOMReader, JpegFramesFarTooShortForTheirSizeAreRefused)
{
    TempDir dir;
    DicomScan s;
    s.frames = 1;
    const std::string path = WriteDicom(dir, "j.dcm", s, EXS_JPEGProcess14SV1);
    DcmFileFormat f;
    ASSERT_TRUE(f.loadFile(path.c_str()).good());
    DcmDataset* data = f.getDataset();
    DcmElement* pixels = nullptr;
    DcmPixelSequence* sequence = nullptr;
    ASSERT_TRUE(data->findAndGetElement(DCM_PixelData, pixels).good());
    ASSERT_TRUE(static_cast<DcmPixelData*>(pixels)
                    ->getEncapsulatedRepresentation(data->getOriginalXfer(), nullptr, sequence)
                    .good());
    DcmPixelItem* item = nullptr;
    Uint8* b = nullptr;
    ASSERT_TRUE(sequence->getItem(item, 1).good() && item->getUint8Array(b).good());
    // 2048 goes into the lossless frame header and into Columns and Rows alike, so the size check
    // passes and only the data-length check can refuse.
    const Uint16 size = 2048;
    bool patched = false;
    // After the FF C3 marker come a two-byte length and a one-byte precision. The line count
    // therefore sits at i + 5 and i + 6 and samples per line at i + 7 and i + 8, each big-endian;
    // i + 9 < length keeps i + 8 inside the fragment.
    for (size_t i = 0; i + 9 < item->getLength() && !patched; ++i)
        if (b[i] == 0xFF && b[i + 1] == 0xC3) // lossless frame header: lines, samples
        {
            b[i + 5] = b[i + 7] = Uint8(size >> 8);
            b[i + 6] = b[i + 8] = Uint8(size & 0xFF);
            patched = true;
        }
    ASSERT_TRUE(patched);
    data->putAndInsertUint16(DCM_Columns, size);
    data->putAndInsertUint16(DCM_Rows, size);
    ASSERT_TRUE(f.saveFile(path.c_str(), EXS_JPEGProcess14SV1).good());

    IOCT v;
    testing::internal::CaptureStderr();
    testing::internal::CaptureStdout();
    EXPECT_EQ(v.Open(path.c_str()), -2);
    testing::internal::GetCapturedStdout();
    const std::string err = testing::internal::GetCapturedStderr();
    // 2048 x 2048 samples cannot come from the few bytes of one 5 x 3 frame, and the reader must
    // say so before decoding.
    EXPECT_NE(err.find("bytes of compressed data for 1 frames of 2048 x 2048 samples"),
              std::string::npos)
        << err;
    EXPECT_FALSE(v.isLoaded);
}

// The library's decoder walks each frame's JPEG header before it decodes
// and never returns from some damaged ones (a TEM marker after the start of
// the image, which 870 bytes suffice for). Headers that are not a plain
// chain of segments up to the frame header are refused at once, before the
// decoder sees them; the rest decode within seconds.
TEST(DICOMReader, JpegFramesWithoutASoundHeaderAreRefusedAtOnce)
{
    struct Case
    {
        const char* why;
        std::vector<Uint8> afterStart; // bytes written after the start-of-image marker
    };
    // Each case overwrites the bytes right after one fragment's start-of-image marker, breaking
    // the segment chain at its first step.
    const Case cases[] = {
        {"a TEM marker", {0xFF, 0x01}},
        {"fill bytes", {0xFF, 0xFF, 0xFF}},
        {"no marker", {0x00, 0x14, 0x70, 0x6A}},
        {"a segment longer than the fragment", {0xFF, 0xE0, 0xFF, 0xFE}},
        {"a segment of length 0", {0xFF, 0xE0, 0x00, 0x00}},
        {"a second start of image", {0xFF, 0xD8}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.why);
        TempDir dir;
        DicomScan s;
        const std::string path = WriteDicom(dir, "j.dcm", s, EXS_JPEGProcess14SV1);
        DcmFileFormat f;
        ASSERT_TRUE(f.loadFile(path.c_str()).good());
        DcmDataset* data = f.getDataset();
        DcmElement* pixels = nullptr;
        DcmPixelSequence* sequence = nullptr;
        ASSERT_TRUE(data->findAndGetElement(DCM_PixelData, pixels).good());
        ASSERT_TRUE(static_cast<DcmPixelData*>(pixels)
                        ->getEncapsulatedRepresentation(data->getOriginalXfer(), nullptr, sequence)
                        .good());
        DcmPixelItem* item = nullptr;
        Uint8* b = nullptr;
        // Index 2 passes over the offset table item and the first fragment; the next check proves
        // this fragment begins a frame.
        ASSERT_TRUE(sequence->getItem(item, 2).good() && item->getUint8Array(b).good());
        ASSERT_TRUE(b[0] == 0xFF && b[1] == 0xD8);
        // The fragment must be longer than the bytes copied so the copy stays inside it.
        ASSERT_GT(item->getLength(), 2 + c.afterStart.size());
        std::copy(c.afterStart.begin(), c.afterStart.end(), b + 2);
        ASSERT_TRUE(f.saveFile(path.c_str(), EXS_JPEGProcess14SV1).good());

        IOCT v;
        testing::internal::CaptureStderr();
        testing::internal::CaptureStdout();
        const auto start = std::chrono::steady_clock::now();
        EXPECT_EQ(v.Open(path.c_str()), -2);
        // The refusal has to come before the decoder runs, so the open is timed under one second.
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(1));
        testing::internal::GetCapturedStdout();
        const std::string err = testing::internal::GetCapturedStderr();
        EXPECT_NE(err.find("a compressed frame without a sound JPEG header"), std::string::npos) << err;
        EXPECT_FALSE(v.isLoaded);
    }
}

// Pixel data that are missing or short fail the read without leaving the new
// geometry beside the old image.
TEST(DICOMReader, MissingOrShortPixelDataLeaveTheVolumeConsistent)
{
    TempDir dir;
    const std::string good = WriteDicom(dir, "good.dcm", DicomScan());
    DicomScan shortData;
    shortData.columns = 7;
    // 7 * 3 * 4 - 1 = 83 samples, one short of the geometry; noData declares 2 frames and holds no
    // pixel data.
    shortData.pixelCount = 7 * 3 * 4 - 1;
    DicomScan noData;
    noData.frames = 2;
    noData.leaveOut = {"PixelData"};
    for (const DicomScan& bad : {shortData, noData})
    {
        // 7 * 4 = 28 and 5 * 2 = 10 tell the two cases apart in failure output.
        SCOPED_TRACE(bad.columns * bad.frames);
        const std::string path = WriteDicom(dir, "bad.dcm", bad);
        IOCT v;
        // Each round loads the 5 x 3 x 4 good file first, so the failed open has a whole volume to
        // keep.
        ASSERT_EQ(v.Open(good.c_str()), 0);
        const std::vector<unsigned short> samples(v.Buffer(), v.Buffer() + 5 * 3 * 4);
        EXPECT_EQ(v.Open(path.c_str()), -6);
        EXPECT_TRUE(v.isLoaded);
        EXPECT_EQ(v.size.x, 5);
        EXPECT_EQ(v.size.z, 4);
        ASSERT_TRUE(v.image);
        EXPECT_EQ(v.image->GetLargestPossibleRegion().GetSize()[0], 5u);
        EXPECT_EQ(std::vector<unsigned short>(v.Buffer(), v.Buffer() + samples.size()), samples);

        IOCT empty;
        // A fresh volume failing the same way stays without an image.
        EXPECT_EQ(empty.Open(path.c_str()), -6);
        EXPECT_FALSE(empty.isLoaded);
        EXPECT_FALSE(empty.image);
    }
}

namespace
{

// A median filter over a small volume, run by the image library's pool.
void RunFilter()
{
    using Image = itk::Image<unsigned short, 3>;
    // 32 x 32 x 32 voxels, all 7, median radius 1; the output is unused, only the threads running
    // the filter matter.
    auto image = Image::New();
    image->SetRegions(Image::RegionType({{0, 0, 0}}, {{32, 32, 32}}));
    image->Allocate();
    image->FillBuffer(7);
    auto median = itk::MedianImageFilter<Image, Image>::New();
    median->SetInput(image);
    median->SetRadius(1);
    median->Update();
}

// Opens path count times; the number of opens that read it whole.
int OpenRepeatedly(const std::string& path, int count, const DicomScan& s)
{
    int read = 0;
    for (int i = 0; i < count; ++i)
    {
        IOCT volume;
        // Checks the slice count and compares the last voxel with the last frame's last sample, so
        // a partly decoded volume does not count.
        if (volume.Open(path.c_str()) == 0 && volume.size.z == s.frames &&
            volume.Buffer()[volume.size.x * volume.size.y * volume.size.z - 1] ==
                FrameSample(s.frames - 1, s.rows - 1, s.columns - 1, s.bits))
            ++read;
    }
    return read;
}

} // namespace

// JPEG frames are decoded beside other threads: after the image library's
// thread pool has started, two threads opening at once and one thread
// opening while a filter runs read every file.
TEST(DICOMReader, JpegOpensReadBesideThreads)
{
    // Selects ITK's pool threader with two threads and runs one filter, so the pool's threads
    // exist before any JPEG open.
    itk::MultiThreaderBase::SetGlobalDefaultThreader(itk::MultiThreaderBase::ThreaderEnum::Pool);
    itk::MultiThreaderBase::SetGlobalDefaultNumberOfThreads(2);
    RunFilter();
    TempDir dir;
    DicomScan s;
    const std::string path = WriteDicom(dir, "j.dcm", s, EXS_JPEGProcess14SV1);

    // Each thread writes only its own element, which is read after both joins.
    int read[2] = {0, 0};
    std::thread first([&] { read[0] = OpenRepeatedly(path, 40, s); });
    std::thread second([&] { read[1] = OpenRepeatedly(path, 40, s); });
    first.join();
    second.join();
    EXPECT_EQ(read[0], 40);
    EXPECT_EQ(read[1], 40);

    // opening ends the filter loop after the 200 opens, and filters shows the filter ran at least
    // once beside them.
    std::atomic<bool> opening{true};
    std::atomic<int> filters{0};
    std::thread filter([&] {
        while (opening)
        {
            RunFilter();
            ++filters;
        }
    });
    EXPECT_EQ(OpenRepeatedly(path, 200, s), 200);
    opening = false;
    filter.join();
    EXPECT_GT(filters.load(), 0);
}
