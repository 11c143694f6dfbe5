// Writes one small, tidy file of each fuzzed format into <folder>/<format>/,
// the first corpus of the fuzz targets.

#include <sys/stat.h>

#include <cstdio>
#include <string>

#include <dcmtk/config/osconfig.h>
#include <dcmtk/dcmdata/dcdeftag.h>
#include <dcmtk/dcmdata/dcfilefo.h>
#include <dcmtk/dcmjpeg/djencode.h>
#include <dcmtk/dcmjpeg/djrplol.h>
#include <dcmtk/dcmjpeg/djrploss.h>

#include "tests/support/VendorFixtures.h"

using namespace lamivex_test;

namespace
{

// A 4 x 3 x 2 16-bit multi-frame OCT data set with every attribute read.
// With a transfer syntax of JPEG the frames are compressed (lossless or
// baseline, the decoder's two common roads).
bool WriteDicomSeed(const std::string& path, E_TransferSyntax xfer = EXS_LittleEndianExplicit)
{
    DcmFileFormat file;
    DcmDataset* d = file.getDataset();
    d->putAndInsertString(DCM_Manufacturer, "Heidelberg Engineering");
    d->putAndInsertUint16(DCM_Columns, 4);
    d->putAndInsertUint16(DCM_Rows, 3);
    d->putAndInsertString(DCM_NumberOfFrames, "2");
    d->putAndInsertString(DCM_PixelSpacing, "0.0039\\0.0117");
    d->putAndInsertString(DCM_SliceThickness, "0.2");
    d->putAndInsertUint16(DCM_BitsAllocated, 16);
    d->putAndInsertString(DCM_Laterality, "OD");
    d->putAndInsertString(DCM_DerivationDescription, "DECRYPTED\\UNCOMPRESSED\\ROTATED");
    Uint16 pixels[24];
    for (int i = 0; i < 24; ++i)
        pixels[i] = Uint16(i * 100);
    d->putAndInsertUint16Array(DCM_PixelData, pixels, 24);
    if (xfer != EXS_LittleEndianExplicit)
    {
        d->putAndInsertUint16(DCM_SamplesPerPixel, 1);
        d->putAndInsertString(DCM_PhotometricInterpretation, "MONOCHROME2");
        d->putAndInsertUint16(DCM_PixelRepresentation, 0);
        d->putAndInsertUint16(DCM_BitsStored, xfer == EXS_JPEGProcess1 ? 8 : 16);
        d->putAndInsertUint16(DCM_HighBit, xfer == EXS_JPEGProcess1 ? 7 : 15);
        if (xfer == EXS_JPEGProcess1)
        {
            Uint8 bytes[24];
            for (int i = 0; i < 24; ++i)
                bytes[i] = Uint8(i * 10);
            d->putAndInsertUint16(DCM_BitsAllocated, 8);
            d->putAndInsertUint8Array(DCM_PixelData, bytes, 24);
        }
        DJEncoderRegistration::registerCodecs();
        DJ_RPLossless lossless;
        DJ_RPLossy lossy;
        const DcmRepresentationParameter* params =
            xfer == EXS_JPEGProcess1 ? static_cast<const DcmRepresentationParameter*>(&lossy)
                                     : &lossless;
        const bool encoded = d->chooseRepresentation(xfer, params).good();
        DJEncoderRegistration::cleanup();
        if (!encoded)
            return false;
    }
    return file.saveFile(path.c_str(), xfer).good();
}

// The Canon target's input: two bytes of XML length, the XML, then the
// decompressed tomogram bytes.
bool WriteCanonSeed(const std::string& path)
{
    const std::string xml =
        "<Params><BScanWidth>4</BScanWidth><BScanHeight>3</BScanHeight><BScanCount>2</BScanCount>"
        "<Raster1 ScanningWidth=\"6000\" ScanningHeight=\"3000\"/><BScanHeightUm>2000</BScanHeightUm>"
        "<EyeKind>Left</EyeKind><FixationPosition>Macula</FixationPosition>"
        "<ScanningDirection>Vertical</ScanningDirection></Params>";
    std::string bytes;
    bytes.push_back(char(xml.size() & 0xFF));
    bytes.push_back(char(xml.size() >> 8));
    bytes += xml;
    bytes.append(40, '\0');
    for (int b = 0; b < 2; ++b)
    {
        for (int i = 0; i < 12; ++i)
            bytes.push_back(char(b * 12 + i));
        bytes.append(152, '\0');
    }
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f)
        return false;
    const bool ok = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
    return std::fclose(f) == 0 && ok;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 2)
    {
        std::fprintf(stderr, "usage: fuzz_seeds <folder>\n");
        return 2;
    }
    const std::string folder = argv[1];
    for (const char* sub : {"", "/topcon", "/heidelberg", "/bioptigen", "/dicom", "/canon"})
        mkdir((folder + sub).c_str(), 0755);

    TopconLayout topcon;
    topcon.markerOffset = 8;
    topcon.sizeX = 3;
    topcon.sizeY = 480;
    topcon.sizeZ = 2;
    HeidelbergLayout heidelberg;
    heidelberg.sizeX = 4;
    heidelberg.sizeY = 3;
    heidelberg.sizeZ = 2;
    heidelberg.sloWidth = 4;
    heidelberg.sloHeight = 4;
    heidelberg.bscanHeaderSize = 16;
    const auto fields = BioptigenFields(4, 3, 2, 1.0, 1.0, 1.0, 1);
    auto word = [](int x, int y, int z) { return uint16_t(x + 7 * y + 31 * z); };
    const bool ok =
        WriteTopconFile(folder + "/topcon/tidy.fds", topcon, word) &&
        WriteHeidelbergFile(folder + "/heidelberg/tidy.vol", heidelberg,
                            [](int x, int y, int z) { return float(x + y + z) / 16.0f; }) &&
        WriteBioptigenFile(folder + "/bioptigen/tidy.oct", fields, 4, 3, 2, true, word) &&
        WriteDicomSeed(folder + "/dicom/tidy.dcm") &&
        WriteDicomSeed(folder + "/dicom/lossless.dcm", EXS_JPEGProcess14SV1) &&
        WriteDicomSeed(folder + "/dicom/baseline.dcm", EXS_JPEGProcess1) &&
        WriteCanonSeed(folder + "/canon/tidy.bin");
    if (!ok)
    {
        std::perror(folder.c_str());
        return 1;
    }
    return 0;
}
