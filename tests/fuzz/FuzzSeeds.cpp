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
    // By default the set is saved uncompressed as explicit little endian, and the image-pixel
    // attributes below are added only for the JPEG syntaxes.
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
    // 24 = 4 columns x 3 rows x 2 frames; the values 0, 100, ..., 2300 make each sample distinct.
    Uint16 pixels[24];
    for (int i = 0; i < 24; ++i)
        pixels[i] = Uint16(i * 100);
    d->putAndInsertUint16Array(DCM_PixelData, pixels, 24);
    if (xfer != EXS_LittleEndianExplicit)
    {
        d->putAndInsertUint16(DCM_SamplesPerPixel, 1);
        d->putAndInsertString(DCM_PhotometricInterpretation, "MONOCHROME2");
        d->putAndInsertUint16(DCM_PixelRepresentation, 0);
        // Baseline JPEG here carries 8-bit samples (bits stored 8, high bit 7); lossless keeps 16
        // and 15.
        d->putAndInsertUint16(DCM_BitsStored, xfer == EXS_JPEGProcess1 ? 8 : 16);
        d->putAndInsertUint16(DCM_HighBit, xfer == EXS_JPEGProcess1 ? 7 : 15);
        if (xfer == EXS_JPEGProcess1)
        {
            // For baseline the 16-bit pixels are replaced by 24 bytes 0, 10, ..., 230, and bits
            // allocated drops to 8 to match.
            Uint8 bytes[24];
            for (int i = 0; i < 24; ++i)
                bytes[i] = Uint8(i * 10);
            d->putAndInsertUint16(DCM_BitsAllocated, 8);
            d->putAndInsertUint8Array(DCM_PixelData, bytes, 24);
        }
        // Codecs are registered just around chooseRepresentation and cleaned up before either
        // return, so each call leaves none registered.
        DJEncoderRegistration::registerCodecs();
        DJ_RPLossless lossless;
        DJ_RPLossy lossy;
        // Lossy parameters go with baseline and lossless ones with the lossless syntax; the cast
        // gives both branches of ?: one pointer type.
        const DcmRepresentationParameter* params =
            xfer == EXS_JPEGProcess1 ? static_cast<const DcmRepresentationParameter*>(&lossy)
                                     : &lossless;
        const bool encoded = d->chooseRepresentation(xfer, params).good();
        DJEncoderRegistration::cleanup();
        if (!encoded)
            return false;
    }
    // Saved in the same transfer syntax the pixel data was converted to.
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
    // Length low byte first, matching the Canon target's split data[0] | data[1] << 8; this XML is
    // far below 65536 bytes, so two bytes hold its size.
    std::string bytes;
    bytes.push_back(char(xml.size() & 0xFF));
    bytes.push_back(char(xml.size() >> 8));
    bytes += xml;
    // 40 zero bytes, then for each of the two B-scans twelve counting bytes (0..11, then 12..23)
    // padded by 152 zero bytes.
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
    // fclose is the left operand, so it runs whatever fwrite did; the seed counts as written only
    // on a full write and a successful close.
    return std::fclose(f) == 0 && ok;
}

// Same full-write-then-close rule as the Canon seed.
bool WriteText(const std::string& path, const std::string& bytes)
{
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f)
        return false;
    const bool ok = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
    return std::fclose(f) == 0 && ok;
}

// Legacy meshes of two triangles: ASCII in both cell forms, and binary (big
// endian) in the offsets form with normals.
bool WriteLegacyMeshSeeds(const std::string& folder)
{
    const std::string head = "mesh\n";
    // Four points of a unit square; both files use triangles (0,1,2) and (1,3,2), which share the
    // edge 1-2.
    const std::string points = "POINTS 4 float\n0 0 0 1 0 0 0 1 0 1 1 0\n";
    // Version 5.1 form: POLYGONS 3 6 means three offsets and six connectivity entries, and offsets
    // 0 3 6 bound the two triangles.
    const std::string modern = "# vtk DataFile Version 5.1\n" + head + "ASCII\nDATASET POLYDATA\n" + points +
                               "POLYGONS 3 6\nOFFSETS vtktypeint64\n0 3 6\nCONNECTIVITY vtktypeint64\n0 1 2 1 3 2\n"
                               "POINT_DATA 4\nSCALARS s float 1\nLOOKUP_TABLE default\n1 2 3 4\n";
    // Version 3.0 counted form: POLYGONS 2 8 is two cells in eight integers, each written as its
    // count 3 then three indices; one normal per cell follows.
    const std::string counted = "# vtk DataFile Version 3.0\n" + head + "ASCII\nDATASET POLYDATA\n" + points +
                                "POLYGONS 2 8\n3 0 1 2\n3 1 3 2\nCELL_DATA 2\nNORMALS n float\n0 0 1 0 0 1\n";
    std::string binary = "# vtk DataFile Version 5.1\n" + head + "BINARY\nDATASET POLYDATA\nPOINTS 4 float\n";
    // Appends value's low bytes, most significant first; e.g. big(6, 8) adds seven zero bytes,
    // then 6.
    const auto big = [&](uint64_t value, int bytes) {
        for (int i = bytes - 1; i >= 0; --i)
            binary.push_back(char(value >> (8 * i)));
    };
    // The same twelve coordinates as 32-bit float bit patterns.
    const uint32_t one = 0x3F800000;
    for (const uint32_t v : {0u, 0u, 0u, one, 0u, 0u, 0u, one, 0u, one, one, 0u})
        big(v, 4);
    binary += "\nPOLYGONS 3 6\nOFFSETS vtktypeint64\n";
    for (const uint64_t v : {0, 3, 6})
        big(v, 8);
    binary += "\nCONNECTIVITY vtktypeint64\n";
    for (const uint64_t v : {0, 1, 2, 1, 3, 2})
        big(v, 8);
    // Each binary block ends with a newline before the next keyword.
    binary += "\n";
    return WriteText(folder + "modern.vtk", modern) && WriteText(folder + "counted.vtk", counted) &&
           WriteText(folder + "binary.vtk", binary);
}

std::string Base64(const std::string& bytes)
{
    // Base64 with '=' padding: each group of up to three bytes becomes a 24-bit value, read six
    // bits at a time. With n bytes left, n + 1 digits are written and the rest are '='; e.g. two
    // final bytes give three digits and one '='.
    static const char kDigits[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    for (size_t i = 0; i < bytes.size(); i += 3)
    {
        const size_t n = bytes.size() - i < 3 ? bytes.size() - i : 3;
        uint32_t v = 0;
        for (size_t k = 0; k < 3; ++k)
            v = v << 8 | (k < n ? static_cast<unsigned char>(bytes[i + k]) : 0);
        for (size_t k = 0; k < 4; ++k)
            out += k <= n ? kDigits[(v >> (18 - 6 * k)) & 63] : '=';
    }
    return out;
}

// value in bytes bytes, little or big endian.
std::string Word(uint64_t value, int bytes, bool big)
{
    std::string out;
    // Byte i takes bits from the low end for little endian and from the high end for big; e.g.
    // Word(0x0102, 2, true) is 01 02, and with false it is 02 01.
    for (int i = 0; i < bytes; ++i)
        out.push_back(char(value >> (8 * (big ? bytes - 1 - i : i))));
    return out;
}

// A zlib stream of one stored (uncompressed) deflate block.
std::string StoredZlib(const std::string& bytes)
{
    // a and b are the Adler-32 sums of the data, which a zlib stream ends with, big endian.
    uint32_t a = 1, b = 0;
    for (const char c : bytes)
    {
        a = (a + static_cast<unsigned char>(c)) % 65521;
        b = (b + a) % 65521;
    }
    // The block length and its one's complement follow, little endian as deflate stores them; the
    // arrays here are 48, 48 and 16 bytes, well within 16 bits.
    const uint16_t n = uint16_t(bytes.size());
    return std::string("\x78\x01\x01", 3) + Word(n, 2, false) + Word(uint16_t(~n), 2, false) + bytes +
           Word(uint64_t(b) << 16 | a, 4, true);
}

// XML meshes of two triangles: ASCII with point data, zlib inline binary,
// uncompressed big-endian binary of 64-bit headers, and raw appended data.
bool WriteXMLMeshSeeds(const std::string& folder)
{
    // Builds one .vtp of the square from three DataArrays (points, connectivity, offsets). The
    // caller's data strings close each opening tag, with '>' or an offset attribute and '>', then
    // give the body; tail goes before </VTKFile> for appended data.
    const auto file = [](const std::string& attributes, const std::string& format, const std::string (&data)[3],
                         const std::string& tail) {
        // The points name closes its own quote and adds NumberOfComponents, so one pattern serves
        // all three arrays.
        const char* names[] = {"Points\" NumberOfComponents=\"3", "connectivity", "offsets"};
        const char* types[] = {"Float32", "Int64", "Int64"};
        std::string arrays[3];
        for (int i = 0; i < 3; ++i)
            arrays[i] = std::string("<DataArray type=\"") + types[i] + "\" Name=\"" + names[i] + "\" format=\"" +
                        format + "\"" + data[i] + "</DataArray>\n";
        return "<?xml version=\"1.0\"?>\n<VTKFile type=\"PolyData\" version=\"1.0\" " + attributes +
               ">\n<PolyData>\n<Piece NumberOfPoints=\"4\" NumberOfPolys=\"2\">\n"
               "<PointData Scalars=\"s\"><DataArray type=\"Float64\" Name=\"s\" format=\"ascii\">1 2 3 4"
               "</DataArray></PointData>\n<Points>" + arrays[0] + "</Points>\n<Polys>" + arrays[1] + arrays[2] +
               "</Polys>\n</Piece>\n</PolyData>\n" + tail + "</VTKFile>\n";
    };
    // Little-endian raw arrays: 12 floats (48 bytes), 6 Int64 connectivity entries (48) and 2
    // Int64 offsets (16).
    std::string raw[3];
    const uint32_t one = 0x3F800000;
    for (const uint32_t v : {0u, 0u, 0u, one, 0u, 0u, 0u, one, 0u, one, one, 0u})
        raw[0] += Word(v, 4, false);
    for (const uint64_t v : {0, 1, 2, 1, 3, 2})
        raw[1] += Word(v, 8, false);
    // Offsets here are cell ends, 3 and 6, unlike the legacy OFFSETS with their leading 0.
    for (const uint64_t v : {3, 6})
        raw[2] += Word(v, 8, false);
    const std::string ascii[3] = {">0 0 0 1 0 0 0 1 0 1 1 0", ">0 1 2 1 3 2", ">3 6"};
    std::string zlib[3], big[3], appended[3], tail = "<AppendedData encoding=\"raw\">\n_";
    // start is the length through the '_' marker, so offsets count from the first byte after it.
    const size_t start = tail.size();
    for (int i = 0; i < 3; ++i)
    {
        const std::string packed = StoredZlib(raw[i]);
        // The compressed header holds four little-endian 32-bit words (one block, a block size of
        // 32768, the block's raw size and its packed size); it is base64-encoded apart from the
        // data.
        zlib[i] = ">" + Base64(Word(1, 4, false) + Word(32768, 4, false) + Word(raw[i].size(), 4, false) +
                               Word(packed.size(), 4, false)) + Base64(packed);
        std::string swapped;
        const size_t width = i == 0 ? 4 : 8;
        // Each slice runs backwards over one element, so every element's bytes are reversed in
        // place; width is 4 for the floats and 8 for the Int64 arrays.
        for (size_t at = 0; at < raw[i].size(); at += width)
            swapped += std::string(raw[i].rend() - at - width, raw[i].rend() - at);
        // The header is the raw byte count as a 64-bit big-endian word, as declared by header_type
        // UInt64 and byte_order BigEndian.
        big[i] = ">" + Base64(Word(raw[i].size(), 8, true) + swapped);
        // Each block is a 4-byte count plus its data, so the offsets come out as 0, 52 (4 + 48)
        // and 104 (52 + 4 + 48).
        appended[i] = " offset=\"" + std::to_string(tail.size() - start) + "\">";
        tail += Word(raw[i].size(), 4, false) + raw[i];
    }
    tail += "\n</AppendedData>\n";
    return WriteText(folder + "ascii.vtp", file("", "ascii", ascii, "")) &&
           WriteText(folder + "zlib.vtp", file("compressor=\"vtkZLibDataCompressor\"", "binary", zlib, "")) &&
           WriteText(folder + "big.vtp", file("byte_order=\"BigEndian\" header_type=\"UInt64\"", "binary", big, "")) &&
           WriteText(folder + "appended.vtp", file("", "appended", appended, tail));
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
    // The first entry creates the folder itself. mkdir's result is ignored, so existing folders
    // pass, and a folder that cannot be made shows up as a failed write below.
    for (const char* sub : {"", "/topcon", "/heidelberg", "/bioptigen", "/dicom", "/canon", "/legacymesh", "/xmlmesh"})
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
    // Gives each voxel of a 4 x 3 x 2 grid a distinct value: x + 7y stays below 31, so the z step
    // never collides; e.g. (3, 2, 1) is 48.
    auto word = [](int x, int y, int z) { return uint16_t(x + 7 * y + 31 * z); };
    // && stops at the first writer that fails, and later seeds are left unwritten.
    const bool ok =
        WriteTopconFile(folder + "/topcon/tidy.fds", topcon, word) &&
        WriteHeidelbergFile(folder + "/heidelberg/tidy.vol", heidelberg,
                            [](int x, int y, int z) { return float(x + y + z) / 16.0f; }) &&
        WriteBioptigenFile(folder + "/bioptigen/tidy.oct", fields, 4, 3, 2, true, word) &&
        WriteDicomSeed(folder + "/dicom/tidy.dcm") &&
        WriteDicomSeed(folder + "/dicom/lossless.dcm", EXS_JPEGProcess14SV1) &&
        WriteDicomSeed(folder + "/dicom/baseline.dcm", EXS_JPEGProcess1) &&
        WriteCanonSeed(folder + "/canon/tidy.bin") && WriteLegacyMeshSeeds(folder + "/legacymesh/") &&
        WriteXMLMeshSeeds(folder + "/xmlmesh/");
    // perror prints the folder followed by the text of the current errno.
    if (!ok)
    {
        std::perror(folder.c_str());
        return 1;
    }
    return 0;
}
