// XML poly-data files (".vtp"): every form that the mesh library writes is
// read, and hostile files (counts, components, block tables, offsets and
// markup that the library's reader trusts) are refused before it parses
// them.

#include <chrono>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <functional>
#include <string>

#include <QTemporaryDir>

#include <gtest/gtest.h>
#include <zlib.h>

#include <vtkCellArray.h>
#include <vtkCellData.h>
#include <vtkFloatArray.h>
#include <vtkIntArray.h>
#include <vtkPointData.h>
#include <vtkPoints.h>
#include <vtkXMLPolyDataWriter.h>

#include "studydata/DataModule.h"
#include "studydata/MeshFileCheckXML.h"

namespace
{

// Standard base64 with padding: each 3 input bytes become 4 digits. For a last group of n bytes, n
// + 1 digits are written and the rest are '='. For example, one byte gives two digits and "==".
std::string base64(const std::string& bytes)
{
    static const char kDigits[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    for (size_t i = 0; i < bytes.size(); i += 3)
    {
        // Count of real bytes in this group, 1 to 3.
        const size_t n = std::min<size_t>(3, bytes.size() - i);
        uint32_t v = 0;
        for (size_t k = 0; k < 3; ++k)
            v = v << 8 | (k < n ? static_cast<unsigned char>(bytes[i + k]) : 0);
        for (size_t k = 0; k < 4; ++k)
            out += k <= n ? kDigits[(v >> (18 - 6 * k)) & 63] : '=';
    }
    return out;
}

// Copies the in-memory bytes of each value in host byte order, so on little-endian hosts this
// matches byte_order="LittleEndian".
template <typename T>
std::string raw(std::initializer_list<T> values)
{
    std::string out;
    for (T v : values)
        out.append(reinterpret_cast<const char*>(&v), sizeof(T));
    return out;
}

std::string words(std::initializer_list<uint32_t> values)
{
    return raw<uint32_t>(values);
}

// The block table of zlib data in one block, as the writer makes it, with
// any of its words replaced (-1 keeps the writer's).
struct Table
{
    // The four UInt32 words of the header in file order: number of blocks, block size, size of the
    // last block and compressed size of the one block.
    int64_t blocks = -1, blockSize = -1, last = -1, compressed = -1;
};

// Compresses bytes into one zlib block. It returns the base64 header and the base64 data, each
// encoded on its own, and puts any Table word that is zero or more in place of the computed one.
std::string zlibArray(const std::string& bytes, Table t = {})
{
    // compressBound gives room for the worst case; size then holds the real length and packed is
    // cut to it.
    uLongf size = compressBound(uLong(bytes.size()));
    std::string packed(size, '\0');
    compress(reinterpret_cast<Bytef*>(&packed[0]), &size, reinterpret_cast<const Bytef*>(bytes.data()),
             uLong(bytes.size()));
    packed.resize(size);
    // A negative field keeps the computed value; any other is written as given, truncated to 32
    // bits.
    const auto pick = [](int64_t v, uint64_t tidy) { return uint32_t(v < 0 ? tidy : uint64_t(v)); };
    return base64(words({pick(t.blocks, 1), pick(t.blockSize, 32768), pick(t.last, bytes.size()),
                         pick(t.compressed, packed.size())})) +
           base64(packed);
}

// Four points of three floats: the corners (0,0,0), (1,0,0), (0,1,0) and (1,1,0).
const std::string kPoints = raw<float>({0, 0, 0, 1, 0, 0, 0, 1, 0, 1, 1, 0});
// Two triangles, (0,1,2) and (1,3,2).
const std::string kConnectivity = raw<int64_t>({0, 1, 2, 1, 3, 2});
// Each offset is the end of a cell in the connectivity, 3 then 6.
const std::string kOffsets = raw<int64_t>({3, 6});

// Four points and two triangles, compressed inline binary arrays.
std::string meshFile(const std::string& points = zlibArray(kPoints),
                     const std::string& connectivity = zlibArray(kConnectivity),
                     const std::string& offsets = zlibArray(kOffsets))
{
    // Every count and attribute here matches the arrays, so with the default arguments the file
    // reads as 4 points and 2 polys.
    return "<?xml version=\"1.0\"?>\n"
           "<VTKFile type=\"PolyData\" version=\"0.1\" byte_order=\"LittleEndian\" header_type=\"UInt32\" "
           "compressor=\"vtkZLibDataCompressor\">\n"
           "  <PolyData>\n"
           "    <Piece NumberOfPoints=\"4\" NumberOfVerts=\"0\" NumberOfLines=\"0\" NumberOfStrips=\"0\" "
           "NumberOfPolys=\"2\">\n"
           "      <Points>\n"
           "        <DataArray type=\"Float32\" Name=\"Points\" NumberOfComponents=\"3\" format=\"binary\">\n"
           "          " + points + "\n"
           "        </DataArray>\n"
           "      </Points>\n"
           "      <Polys>\n"
           "        <DataArray type=\"Int64\" Name=\"connectivity\" format=\"binary\">\n"
           "          " + connectivity + "\n"
           "        </DataArray>\n"
           "        <DataArray type=\"Int64\" Name=\"offsets\" format=\"binary\">\n"
           "          " + offsets + "\n"
           "        </DataArray>\n"
           "      </Polys>\n"
           "    </Piece>\n"
           "  </PolyData>\n"
           "</VTKFile>\n";
}

// Replaces only the first occurrence. If from is missing, the test fails and text is returned
// unchanged.
std::string replaced(std::string text, const std::string& from, const std::string& to)
{
    const size_t at = text.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    return at == std::string::npos ? text : text.replace(at, from.size(), to);
}

std::string asciiFile()
{
    // Without the compressor attribute, the arrays are read as uncompressed.
    std::string text = replaced(meshFile(), "compressor=\"vtkZLibDataCompressor\"", "");
    // Each compressed array is swapped for its values as text.
    text = replaced(text, zlibArray(kPoints), "0 0 0 1 0 0 0 1 0 1 1 0");
    text = replaced(text, zlibArray(kConnectivity), "0 1 2 1 3 2");
    text = replaced(text, zlibArray(kOffsets), "3 6");
    // Three passes, because each call changes only the first of the three binary formats.
    for (int i = 0; i < 3; ++i)
        text = replaced(text, "format=\"binary\"", "format=\"ascii\"");
    return text;
}

// Puts the three arrays uncompressed after a '_' in an AppendedData block. Each array has a UInt32
// byte count in front: 48 for 12 floats, 48 for 6 Int64 and 16 for 2 Int64. That gives offsets 0,
// 4 + 48 = 52 and 52 + 4 + 48 = 104. pointsOffset lets a case point the first array elsewhere.
std::string appendedFile(const std::string& pointsOffset)
{
    std::string text = replaced(meshFile(), "compressor=\"vtkZLibDataCompressor\"", "");
    text = replaced(text, "</PolyData>", "</PolyData>\n  <AppendedData encoding=\"raw\">\n   _" +
                                             words({48}) + kPoints + words({48}) + kConnectivity + words({16}) +
                                             kOffsets + "\n  </AppendedData>");
    const std::string offsets[] = {pointsOffset, "52", "104"};
    const std::string data[] = {zlibArray(kPoints), zlibArray(kConnectivity), zlibArray(kOffsets)};
    for (int i = 0; i < 3; ++i)
    {
        // Removes the inline data along with the format, leaving the DataArray empty with only its
        // offset.
        text = replaced(text, "format=\"binary\">\n          " + data[i],
                        "format=\"appended\" offset=\"" + offsets[i] + "\">\n");
    }
    return text;
}

// One file for the reading test, built fresh for each run of the loop.
struct Case
{
    const char* name;
    std::function<std::string()> file;
    // why is matched as a substring of the fault text.
    const char* why; // a part of the reason; null for a file that reads
};

// A change to the tidy compressed file.
std::string piece(const std::string& from, const std::string& to)
{
    return replaced(meshFile(), from, to);
}

// The first three cases must read as 4 points and 2 polys. Every other case must be refused with a
// fault that contains its why.
const Case kCases[] = {
    {"tidy compressed", [] { return meshFile(); }, nullptr},
    {"tidy ASCII", [] { return asciiFile(); }, nullptr},
    {"tidy appended raw", [] { return appendedFile("0"); }, nullptr},
    // Counts that the reader allocates for.
    {"points beyond 32 bits", [] { return piece("NumberOfPoints=\"4\"", "NumberOfPoints=\"4294967296\""); },
     "number of points"},
    {"points beyond the data", [] { return piece("NumberOfPoints=\"4\"", "NumberOfPoints=\"2147483647\""); },
     "too many values"},
    {"verts beyond 32 bits", [] { return piece("NumberOfVerts=\"0\"", "NumberOfVerts=\"4294967296\""); },
     "NumberOfVerts"},
    {"polys beyond their offsets", [] { return piece("NumberOfPolys=\"2\"", "NumberOfPolys=\"2147483647\""); },
     "many"},
    {"a count with a suffix", [] { return piece("NumberOfPolys=\"2\"", "NumberOfPolys=\"2e9\""); },
     "NumberOfPolys"},
    {"lines of no section", [] { return piece("NumberOfLines=\"0\"", "NumberOfLines=\"3\""); },
     "without their section"},
    // Components of the points.
    {"points of 2^31 components",
     [] { return piece("NumberOfComponents=\"3\"", "NumberOfComponents=\"2147483647\""); }, "components"},
    {"points of one component", [] { return piece("NumberOfComponents=\"3\"", "NumberOfComponents=\"1\""); },
     "components"},
    // Block tables of compressed data.
    {"no blocks", [] { return meshFile(zlibArray(kPoints), zlibArray(kConnectivity, Table{0, -1, -1, -1})); },
     "block table"},
    {"millions of blocks", [] { return meshFile(zlibArray(kPoints, Table{14000000, -1, -1, -1})); },
     "block table"},
    {"a last block larger than a block", [] { return meshFile(zlibArray(kPoints, Table{-1, 16, 48, -1})); },
     "block table"},
    {"blocks of another size", [] { return meshFile(zlibArray(kPoints, Table{-1, -1, 36, -1})); },
     "another size"},
    {"a compressed size beyond the data", [] { return meshFile(zlibArray(kPoints, Table{-1, -1, -1, 4000})); },
     "beyond the data"},
    {"a block that claims 2 GiB of a few bytes",
     [] {
         // A block table of one block claiming 2147483640 bytes, with only 12 bytes of data. The
         // point count is 178956970, so 178956970 points times 3 floats times 4 bytes is exactly
         // 2147483640, agreeing with the claim.
         std::string text = replaced(meshFile(base64(words({1, 2147483640, 2147483640, 12})) +
                                              base64(std::string(12, 'x'))),
                                     "NumberOfPoints=\"4\"", "NumberOfPoints=\"178956970\"");
         return text;
     },
     "cannot give its size"},
    {"a block that is not zlib",
     [] { return meshFile(base64(words({1, 32768, 48, 12})) + base64(std::string(12, 'x'))); },
     "decompress"},
    {"a header that is not base64",
     [] { return meshFile("AyDa" + zlibArray(kPoints)); }, "block table"},
    // Offsets and connectivity.
    {"a last offset of 2^31",
     [] { return meshFile(zlibArray(kPoints), zlibArray(kConnectivity), zlibArray(raw<int64_t>({3, 2147483648}))); },
     "offset"},
    {"offsets that fall",
     [] { return meshFile(zlibArray(kPoints), zlibArray(kConnectivity), zlibArray(raw<int64_t>({6, 3}))); },
     "offsets that fall"},
    {"a point that does not exist",
     [] { return meshFile(zlibArray(kPoints), zlibArray(raw<int64_t>({0, 1, 2, 1, 4, 2}))); },
     "does not exist"},
    {"offsets without connectivity", [] { return piece("Name=\"connectivity\"", "Name=\"links\""); },
     "connectivity"},
    // Values the reader does not support or reads another way.
    {"an LZMA compressor", [] { return piece("vtkZLibDataCompressor", "vtkLZMADataCompressor"); }, "compressor"},
    {"a header of 16 bits", [] { return piece("\"UInt32\"", "\"UInt16\""); }, "header type"},
    {"an unknown format", [] { return piece("format=\"binary\"", "format=\"base64\""); }, "format"},
    {"an unknown type", [] { return piece("type=\"Float32\"", "type=\"Float16\""); }, "type"},
    {"ASCII values of text", [] { return replaced(asciiFile(), "3 6", "3 6x"); }, "not a number"},
    {"ASCII values short", [] { return replaced(asciiFile(), "0 1 2 1 3 2", "0 1 2 1 3"); }, "fewer"},
    {"ASCII value out of its type", [] { return replaced(asciiFile(), "3 6", "3 99999999999999999999"); },
     "its type"},
    {"an information key of 2^31 values",
     [] {
         // Appends an InformationKey after the points data that declares 2147483647 values.
         return piece("Name=\"Points\" NumberOfComponents=\"3\" format=\"binary\">",
                      "Name=\"Points\" NumberOfComponents=\"3\" format=\"binary\">" + zlibArray(kPoints) +
                          "<InformationKey name=\"L2_NORM_RANGE\" location=\"vtkDataArray\" length=\"2147483647\"/>");
     },
     "information key"},
    {"an entity declared by the document", [] {
         // An internal DTD that declares an entity.
         return piece("<VTKFile", "<!DOCTYPE VTKFile [<!ENTITY n \"99999\">]>\n<VTKFile");
     }, "document type"},
    {"a '>' inside an attribute", [] { return piece("Name=\"Points\"", "Name=\"a>AyDa\""); }, "'>'"},
    {"appended data beyond the file", [] { return appendedFile("999999"); }, "outside the file"},
    {"two cell arrays of one name",
     [] {
         // The same named cell array twice in CellData.
         const std::string label = "<DataArray type=\"Int32\" Name=\"label\" format=\"ascii\">1 2</DataArray>";
         return piece("<Polys>", "<CellData>" + label + label + "</CellData><Polys>");
     },
     "one name"},
    {"a cell array of no name",
     [] { return piece("<Polys>", "<CellData><DataArray type=\"Int32\" format=\"ascii\">1 2</DataArray></CellData><Polys>"); },
     "without a name"},
    {"two pieces", [] { return piece("</PolyData>", "<Piece NumberOfPoints=\"0\"/></PolyData>"); }, "one piece"},
};

// Each case is checked twice. XMLMeshFault is asked directly, then the same bytes go through
// readVTPSurface. A refused file must still give a mesh object, but an empty one, within a second,
// with the fault text on stderr.
TEST(XMLMeshFile, HostileFilesAreRefusedBeforeParsingAndTidyOnesRead)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const std::string path = (dir.path() + "/m.vtp").toStdString();
    for (const Case& c : kCases)
    {
        SCOPED_TRACE(c.name);
        const std::string bytes = c.file();
        const std::string why = XMLMeshFault(bytes);
        if (c.why == nullptr)
        {
            // A tidy file gives an empty fault string.
            EXPECT_EQ(why, "");
        }
        else
        {
            EXPECT_NE(why.find(c.why), std::string::npos) << why;
        }
        {
            // The stream is closed at the end of this block, so the whole file is on disk before
            // it is read.
            std::ofstream out(path, std::ios::binary | std::ios::trunc);
            out << bytes;
        }
        // stderr is captured, so the reader's report of a refusal can be matched against the
        // fault.
        testing::internal::CaptureStderr();
        const auto start = std::chrono::steady_clock::now();
        const DataModule::MeshPointer mesh = DataModule::readVTPSurface(path.c_str());
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        const std::string messages = testing::internal::GetCapturedStderr();
        ASSERT_TRUE(mesh);
        // Reading must not take a second, so a hostile count must not lead to a large allocation
        // or a long parse.
        EXPECT_LT(seconds, 1.0);
        EXPECT_EQ(mesh->GetNumberOfPoints(), c.why ? 0 : 4);
        // Refused files give 0 points and 0 polys; tidy files give the 4 and 2 of meshFile.
        EXPECT_EQ(mesh->GetNumberOfPolys(), c.why ? 0 : 2);
        if (c.why != nullptr)
        {
            // The fault text itself must appear in what the reader printed.
            EXPECT_NE(messages.find(why), std::string::npos) << messages;
        }
    }
}

// A mesh with point normals and integer cell data, written by the library
// in every data mode, compressor, header width and byte order.
TEST(XMLMeshFile, EveryFormOfTheLibrarysWriterReads)
{
    // Builds 40 points on a grid 8 wide with z rising by 0.25, each with normal (0, 0, 1).
    auto mesh = DataModule::MeshPointer::New();
    auto points = vtkSmartPointer<vtkPoints>::New();
    auto normals = vtkSmartPointer<vtkFloatArray>::New();
    normals->SetName("Normals");
    normals->SetNumberOfComponents(3);
    for (int i = 0; i < 40; ++i)
    {
        points->InsertNextPoint(i % 8, i / 8, 0.25 * i);
        normals->InsertNextTuple3(0, 0, 1);
    }
    auto polys = vtkSmartPointer<vtkCellArray>::New();
    auto labels = vtkSmartPointer<vtkIntArray>::New();
    labels->SetName("label");
    // Triangles (i, i+1, i+8) for i from 0 to 30, giving 31 cells. Cell i has the label i - 7, so
    // cell 30 has 23.
    for (vtkIdType i = 0; i + 9 < 40; ++i)
    {
        const vtkIdType triangle[3] = {i, i + 1, i + 8};
        polys->InsertNextCell(3, triangle);
        labels->InsertNextValue(int(i) - 7);
    }
    mesh->SetPoints(points);
    mesh->SetPolys(polys);
    mesh->GetPointData()->SetNormals(normals);
    mesh->GetCellData()->AddArray(labels);

    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const std::string path = (dir.path() + "/w.vtp").toStdString();
    // 4 modes times 3 compressors times 2 header widths times 2 byte orders gives 48 files, each
    // written over the same path.
    for (int mode = 0; mode < 4; ++mode)
        for (int compressor = 0; compressor < 3; ++compressor)
            for (const bool wide : {false, true})
                for (const bool big : {false, true})
                {
                    SCOPED_TRACE("mode " + std::to_string(mode) + " compressor " + std::to_string(compressor) +
                                 (wide ? " UInt64" : " UInt32") + (big ? " big" : " little"));
                    vtkNew<vtkXMLPolyDataWriter> writer;
                    writer->SetInputData(mesh);
                    writer->SetFileName(path.c_str());
                    if (mode == 0)
                        writer->SetDataModeToAscii();
                    else if (mode == 1)
                        writer->SetDataModeToBinary();
                    else
                        writer->SetDataModeToAppended();
                    // Modes 2 and 3 are both appended: mode 2 raw, mode 3 base64-encoded.
                    writer->SetEncodeAppendedData(mode == 3);
                    if (compressor == 0)
                        writer->SetCompressorTypeToNone();
                    else if (compressor == 1)
                        writer->SetCompressorTypeToZLib();
                    else
                        writer->SetCompressorTypeToLZ4();
                    // Without wide, the writer's own header type is kept.
                    if (wide)
                        writer->SetHeaderTypeToUInt64();
                    if (big)
                        writer->SetByteOrderToBigEndian();
                    ASSERT_EQ(writer->Write(), 1);
                    std::ifstream in(path, std::ios::binary);
                    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
                    // Every file the writer makes must pass the check with no fault.
                    EXPECT_EQ(XMLMeshFault(bytes), "");
                    const DataModule::MeshPointer read = DataModule::readVTPSurface(path.c_str());
                    ASSERT_EQ(read->GetNumberOfPoints(), 40);
                    ASSERT_EQ(read->GetNumberOfPolys(), 31);
                    vtkDataArray* label = read->GetCellData()->GetArray("label");
                    ASSERT_NE(label, nullptr);
                    // The last cell's label and the last point's normal z are read back, checking
                    // values as well as counts in every form.
                    EXPECT_EQ(label->GetComponent(30, 0), 23);
                    EXPECT_EQ(read->GetPointData()->GetNormals()->GetComponent(39, 2), 1);
                }
}

} // namespace
