// Hostile files through the store's own readers: general image files (the
// IVUS and knee images and the label volume), legacy and XML meshes, and
// reports read under a memory limit.

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <fstream>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <vtkCellArray.h>
#include <vtkPoints.h>
#include <vtkXMLPolyDataWriter.h>

#include "StudyFixtures.h"
#include "studydata/DataModule.h"
#include "studydata/MeshFileCheck.h"
#include "tests/support/ITKVolumeFiles.h"

namespace
{

using Bytes = std::vector<unsigned char>;

// Joins a file name onto the temporary folder's path.
std::string text(const QTemporaryDir& dir, const char* name)
{
    return (dir.path() + "/" + name).toStdString();
}

Bytes readBytes(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void writeBytes(const std::string& path, const Bytes& bytes)
{
    // The file is truncated, so the bytes written replace whatever the path held.
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

// Writes value over b at offset at in host byte order; at + sizeof(T) must lie within b, because
// nothing checks it.
template <typename T>
void put(Bytes& b, size_t at, T value)
{
    std::memcpy(&b[at], &value, sizeof(T));
}

// The offset of the entry of tag in directory page of a little-endian TIFF.
size_t tiffEntry(const Bytes& b, int page, uint16_t tag)
{
    // TIFF fields here are read as little-endian, low byte first, whatever the host order.
    const auto u16 = [&](size_t at) { return size_t(b[at] | b[at + 1] << 8); };
    const auto u32 = [&](size_t at) { return size_t(u16(at) | u16(at + 2) << 16); };
    // Bytes 4 to 7 of a TIFF header hold the offset of the first directory.
    size_t at = u32(4);
    for (int p = 0; p < page; ++p)
        at = u32(at + 2 + 12 * u16(at));
    for (size_t e = 0; e < u16(at); ++e)
        if (u16(at + 2 + 12 * e) == tag)
            return at + 2 + 12 * e;
    // Zero means the tag was not found. No entry can sit at zero, because the header occupies the
    // first bytes.
    return 0;
}

// Builds a MetaImage with inline data: the given header lines, then 24 sample bytes, which matches
// a 4 x 3 x 2 image of unsigned chars.
std::string metaImage(const std::string& lines)
{
    return "ObjectType = Image\n" + lines + "ElementType = MET_UCHAR\nElementDataFile = LOCAL\n" +
           std::string(4 * 3 * 2, '\x07');
}

// A hostile-image case: a label for the trace, the file name it writes to, and a function that
// writes the file at a given path.
struct ImageCase
{
    const char* why;
    const char* name;
    std::function<void(const std::string& path)> write;
};

// Each case is refused quickly by both image reads and the store's opens.
TEST(PeripheryFiles, HostileGeneralImagesAreRefusedWithinASecond)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const OCTLib::I3DPoint size{8, 6, 4};
    const std::string nii = text(dir, "seed.nii"), tif = text(dir, "seed.tif");
    // Two well-formed seeds are written, a NIfTI file and a TIFF file. The hostile NIfTI and TIFF
    // cases are copies of these seeds with a few bytes changed.
    ASSERT_TRUE(testsupport::WriteITKVolume(nii, size, {{0.1, 0.1, 0.1}}, 2,
                                            testsupport::PatternSamples(size, 65535)));
    ASSERT_TRUE(testsupport::WriteITKVolume(tif, size, {{1, 1, 1}}, 1,
                                            testsupport::PatternSamples(size, 255)));
    const Bytes niiBytes = readBytes(nii), tifBytes = readBytes(tif);
    // Returns a writer that puts a MetaImage with the given header lines at whatever path it is
    // handed.
    const auto header = [](const std::string& lines) {
        return [lines](const std::string& path) { writeFile(QString::fromStdString(path), metaImage(lines)); };
    };
    // Returns a writer that copies the NIfTI seed, puts value as a float at offset at and, when
    // codeAt is not zero, first writes 1 as a 16-bit value at codeAt.
    const auto nifti = [&](size_t at, float value, size_t codeAt) {
        return [=](const std::string& path) {
            Bytes b = niiBytes;
            if (codeAt != 0)
                put<int16_t>(b, codeAt, 1);
            put<float>(b, at, value);
            writeBytes(path, b);
        };
    };
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const std::string dims = "NDims = 3\nDimSize = 4 3 2\n";
    const ImageCase cases[] = {
        {"NaN in the transform", "a.mha", header(dims + "TransformMatrix = nan 0 0 0 1 0 0 0 1\n")},
        {"a huge transform", "a.mha", header(dims + "TransformMatrix = 1e300 0 0 0 1e300 0 0 0 1e300\n")},
        {"a singular transform", "a.mha", header(dims + "TransformMatrix = 1 0 0 1 0 0 0 0 1\n")},
        {"a huge origin", "a.mha", header(dims + "Offset = 1e300 0 0\n")},
        {"a line of 300 characters", "a.mha", header(dims + "Name = " + std::string(300, 'x') + "\n")},
        {"NDims 65536", "a.mha", header("NDims = 65536\nDimSize = 4 3 2\n")},
        {"NDims 200000", "a.mha", header("NDims = 200000\nDimSize = 4 3 2\n")},
        {"more samples than the data file holds", "big.mhd",
         [&](const std::string& path) {
             writeFile(QString::fromStdString(path),
                       "ObjectType = Image\nNDims = 3\nDimSize = 20 24 1000000\n"
                       "ElementType = MET_UCHAR\nElementDataFile = big.raw\n");
             writeFile(dir.path() + "/big.raw", std::string(4800, '\x01'));
         }},
        {"NaN in the NIfTI sform", "a.nii", nifti(280, nan, 254)},
        {"a huge NIfTI quaternion offset", "a.nii", nifti(268, 2.3e38f, 252)},
        {"a NaN NIfTI voxel size", "a.nii", nifti(80, nan, 0)},
        {"a TIFF page wider than the first", "a.tif",
         [&](const std::string& path) {
             Bytes b = tifBytes;
             // Tag 256 of the third page is its width, and bytes 8 onward of an entry hold its
             // value, so the page is made 64 wide.
             const size_t entry = tiffEntry(b, 2, 256);
             ASSERT_NE(entry, 0u);
             put<uint16_t>(b, entry + 8, 64);
             writeBytes(path, b);
         }},
        {"a TIFF date of 15 characters", "a.tif",
         [&](const std::string& path) {
             Bytes b = tifBytes;
             const size_t entry = tiffEntry(b, 0, 305); // the software text becomes the date
             ASSERT_NE(entry, 0u);
             // Only the entry's tag number is changed, so the existing text is read under the date
             // tag.
             put<uint16_t>(b, entry, 306);
             writeBytes(path, b);
         }},
        {"a TIFF cut short in its last page", "a.tif",
         [&](const std::string& path) {
             Bytes b = tifBytes;
             // Dropping the last 40 bytes cuts into the data of the final page.
             b.resize(b.size() - 40);
             writeBytes(path, b);
         }},
    };
    for (const ImageCase& c : cases)
    {
        SCOPED_TRACE(c.why);
        const std::string path = text(dir, c.name);
        // Several cases share a file name; each write replaces the previous file at that path.
        c.write(path);
        const auto start = std::chrono::steady_clock::now();
        testing::internal::CaptureStderr();
        // Both pixel types must refuse the file, and each refusal prints the readITKImage error
        // line that the next check finds.
        EXPECT_FALSE(DataModule::readITKImage<DataModule::ImageType>(path.c_str()));
        EXPECT_FALSE(DataModule::readITKImage<DataModule::LabelVolumeType>(path.c_str()));
        EXPECT_NE(testing::internal::GetCapturedStderr().find("***DataModule::readITKImage() error: "),
                  std::string::npos);
        // The one-second bound catches readers that accept the header and then loop or allocate
        // for the sizes it claims.
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(1));
    }
    // The seeds themselves read, as 4-D images of one time point.
    for (const std::string& path : {nii, tif})
    {
        SCOPED_TRACE(path);
        const auto image = DataModule::readITKImage<DataModule::ImageType>(path.c_str());
        ASSERT_TRUE(image);
        // A 3-D seed comes back as a 4-D image whose fourth size is 1.
        EXPECT_EQ(image->GetLargestPossibleRegion().GetSize(), (itk::Size<4>{{8, 6, 4, 1}}));
        EXPECT_TRUE(DataModule::readITKImage<DataModule::LabelVolumeType>(path.c_str()));
    }
}

// The knee and IVUS opens go through the same reads: a refused file is a
// failed open, not a crash.
TEST(PeripheryFiles, PeripheryOpensRefuseAHostileImage)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    DataModule store;
    store.ImgPath = dir.path();
    store.ImgSuffix = "_img.mha";
    // This is the huge-transform header from the general-image test, which both periphery opens
    // must refuse.
    writeFile(dir.path() + "/knee_img.mha",
              metaImage("NDims = 3\nDimSize = 4 3 2\nTransformMatrix = 1e300 0 0 0 1e300 0 0 0 1e300\n"));
    testing::internal::CaptureStderr();
    store.OpenKneeData(0, "knee");
    EXPECT_FALSE(store.image);
    store.OpenIVUSData(0, "knee");
    EXPECT_FALSE(store.image);
    // Stderr is captured only to keep the refusal messages out of the test output; its contents
    // are not checked.
    testing::internal::GetCapturedStderr();
}

// A legacy mesh case: a label for the trace, the text after the header, and whether reading must
// give the 3 points.
struct MeshCase
{
    const char* why;
    std::string body; // after the three header lines and "DATASET POLYDATA"
    bool reads;
};

// Builds a legacy VTK file: the version line, a title, the encoding, the POLYDATA dataset line,
// and then the body.
std::string legacy(const char* version, const char* form, const std::string& body)
{
    return std::string("# vtk DataFile Version ") + version + "\nmesh\n" + form + "\nDATASET POLYDATA\n" + body;
}

// A field array of point or cell data holds one tuple per point or cell; the
// data set's own field data may hold any count. The check alone decides.
TEST(PeripheryFiles, LegacyFieldArraysHoldTheirDataCount)
{
    // This is one triangle over 3 points, so point data needs 3 tuples per array and cell data
    // needs 1.
    const std::string mesh = "POINTS 3 float\n0 0 0 1 0 0 0 1 0\nPOLYGONS 1 4\n3 0 1 2\n";
    const struct
    {
        const char* why;
        std::string body;
        bool passes;
    } cases[] = {
        {"cell data, one tuple per cell", mesh + "CELL_DATA 1\nFIELD f 1\na 2 1 float\n0 1\n", true},
        {"cell data, more tuples than cells",
         mesh + "CELL_DATA 1\nFIELD f 1\na 3 4 float\n0 0 0 0 0 0 0 0 0 0 0 0\n", false},
        {"point data, fewer tuples than points", mesh + "POINT_DATA 3\nFIELD f 1\na 1 2 float\n0 1\n", false},
        {"the data set's field data, any count", "FIELD f 1\na 1 5 float\n0 1 2 3 4\n" + mesh, true},
        {"an array without components", "FIELD f 1\na 0 1 char\n" + mesh, false},
        {"an array without components in cell data", mesh + "CELL_DATA 1\nFIELD f 1\na 0 1 float\n", false},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.why);
        EXPECT_EQ(LegacyMeshFault(legacy("3.0", "ASCII", c.body)).empty(), c.passes)
            << LegacyMeshFault(legacy("3.0", "ASCII", c.body));
    }
}

// A binary file whose cell section ends unreadably (the mesh library's
// reader read on past it into a null stream) is refused by the check.
TEST(PeripheryFiles, LegacyCellSectionCutShortIsRefused)
{
    const unsigned char xyz[] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0,   0, 63, 128, 0, 76, 0, 0, 0, 0, 0, 0, 0, 0, 0,
                                 0, 0, 0, 63, 128, 0, 0, 0, 0, 0, 0, 63, 128, 0, 0, 63, 128, 0, 0, 0, 0, 0, 0, 10};
    std::string body = "POINTS 4 float\n";
    body.append(reinterpret_cast<const char*>(xyz), sizeof(xyz));
    body += "POLYGONS 0\n0 0 0 1 0 0 0 1 0 1 kkkkkkkkkk";
    // The closing NUL byte is appended by hand, because a string literal's terminator is not part
    // of the std::string.
    body.push_back('\0');
    EXPECT_NE(LegacyMeshFault(legacy("2.1", "BINARY", body)), "");
}

// After an empty array of a binary file the reader goes on in the same line
// (a name there is the next array's; it crashed on what followed).
TEST(PeripheryFiles, LegacyBinaryEmptyArraysEndWhereTheReaderGoesOn)
{
    // Here the array lines are separated by carriage returns, and the check must report a fault.
    EXPECT_NE(LegacyMeshFault(legacy("5.1", "BINARY", "FIELD S 3\n4 1 0\rchar\n4 1 0\rchar\rS\n4 1 0\rchar")), "");
    // Two empty arrays on lines of their own pass the check.
    EXPECT_EQ(LegacyMeshFault(legacy("5.1", "BINARY", "FIELD S 2\na 1 0 char\nb 1 0 char\n")), "");
}

// Legacy meshes are checked before the reader parses them and after.
TEST(PeripheryFiles, LegacyMeshesAreCheckedBeforeAndAfterParsing)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const std::string points = "POINTS 3 float\n0 0 0 1 0 0 0 1 0\n";
    // The 5.1 form lists 2 offsets and 3 connectivity entries. Offsets 0 and 3 make one cell from
    // entries 0 to 2.
    const std::string offsets = "POLYGONS 2 3\nOFFSETS vtktypeint64\n0 3\nCONNECTIVITY vtktypeint64\n";
    const MeshCase modern[] = {
        {"a sound triangle", points + offsets + "0 1 2\n", true},
        {"with normals", points + offsets + "0 1 2\nPOINT_DATA 3\nNORMALS n float\n0 0 1 0 0 1 0 0 1\n", true},
        {"a point beyond the points", points + offsets + "0 1 7\n", false},
        {"a negative point", points + offsets + "0 -1 2\n", false},
        {"offsets past the connectivity",
         points + "POLYGONS 2 3\nOFFSETS vtktypeint64\n0 5\nCONNECTIVITY vtktypeint64\n0 1 2\n", false},
        {"offsets that fall",
         points + "POLYGONS 3 3\nOFFSETS vtktypeint64\n0 3 1\nCONNECTIVITY vtktypeint64\n0 1 2\n", false},
        {"a billion points in a small file", "POINTS 1000000000 float\n0 0 0\n", false},
        {"a billion connectivity entries", points + "POLYGONS 2 1000000000\nOFFSETS vtktypeint64\n0 3\n", false},
        {"point data of more points", points + offsets + "0 1 2\nPOINT_DATA 5\nNORMALS n float\n0 0 1\n", false},
        {"cells before the points", offsets + "0 1 2\n" + points, false},
        {"an unknown section", points + "CELL_TYPES 1\n5\n", false},
    };
    const MeshCase counted[] = {
        {"a sound triangle in the count form", points + "POLYGONS 1 4\n3 0 1 2\n", true},
        {"a point beyond the points", points + "POLYGONS 1 4\n3 0 1 9\n", false},
        {"a cell that runs past its section", points + "POLYGONS 1 4\n7 0 1 2\n", false},
        {"fewer cells than said", points + "POLYGONS 2 4\n3 0 1 2\n", false},
        {"a huge section", points + "POLYGONS 1 2000000000\n3 0 1 2\n", false},
    };
    const std::string path = text(dir, "m.vtk");
    // Every case must read as a non-null mesh. A refused one comes back empty and prints an error
    // that begins with "Error: " and the path; a sound one prints no such line.
    const auto check = [&](const MeshCase& c, const std::string& file) {
        SCOPED_TRACE(c.why);
        writeFile(QString::fromStdString(path), file);
        const auto start = std::chrono::steady_clock::now();
        testing::internal::CaptureStderr();
        const DataModule::MeshPointer mesh = DataModule::readVTKsurface(path.c_str());
        const std::string printed = testing::internal::GetCapturedStderr();
        ASSERT_TRUE(mesh);
        EXPECT_EQ(mesh->GetNumberOfPoints(), c.reads ? 3 : 0);
        EXPECT_EQ(printed.find("Error: " + path + ": ") == 0, !c.reads) << printed;
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(1));
    };
    for (const MeshCase& c : modern)
        check(c, legacy("5.1", "ASCII", c.body));
    for (const MeshCase& c : counted)
        check(c, legacy("3.0", "ASCII", c.body));
    // A dataset other than POLYDATA is refused, even when it is followed by valid points.
    check({"another dataset", "", false},
          "# vtk DataFile Version 5.1\nmesh\nASCII\nDATASET UNSTRUCTURED_GRID\n" + points);

    // Binary files as the writer makes them read; a cell naming a point
    // that is not there is found in the binary connectivity too.
    auto mesh = DataModule::MeshPointer::New();
    auto meshPoints = vtkSmartPointer<vtkPoints>::New();
    for (int i = 0; i < 3; ++i)
        meshPoints->InsertNextPoint(i, i * i, 1);
    auto cells = vtkSmartPointer<vtkCellArray>::New();
    const vtkIdType triangle[3] = {0, 1, 2};
    cells->InsertNextCell(3, triangle);
    mesh->SetPoints(meshPoints);
    mesh->SetPolys(cells);
    DataModule::writeVTKSurface(mesh, path.c_str(), false);
    // An unchanged binary file written by the store's own writer reads back all 3 points.
    EXPECT_EQ(DataModule::readVTKsurface(path.c_str())->GetNumberOfPoints(), 3);
    std::string bytes;
    {
        const Bytes b = readBytes(path);
        bytes.assign(b.begin(), b.end());
    }
    const size_t connectivity = bytes.find("CONNECTIVITY vtktypeint64\n");
    ASSERT_NE(connectivity, std::string::npos);
    // The keyword line takes 26 bytes, and legacy binary is big-endian with 8 bytes per id, so
    // byte 23 after it is the low byte of the third id.
    bytes[connectivity + 26 + 23] = 3; // the last index: 2 becomes 3
    writeFile(QString::fromStdString(path), bytes);
    testing::internal::CaptureStderr();
    EXPECT_EQ(DataModule::readVTKsurface(path.c_str())->GetNumberOfPoints(), 0);
    // The binary connectivity is checked too, and the refusal message names the missing point.
    EXPECT_NE(testing::internal::GetCapturedStderr().find("a point that does not exist"), std::string::npos);
}

// An XML mesh whose cells name points that do not exist is refused after
// the reader has parsed it.
TEST(PeripheryFiles, XMLMeshWithCellsBeyondItsPointsIsRefused)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    // A last id of 2 gives a valid triangle, while 5 names a point that does not exist among the
    // 3.
    for (const vtkIdType last : {vtkIdType(2), vtkIdType(5)})
    {
        auto mesh = DataModule::MeshPointer::New();
        auto points = vtkSmartPointer<vtkPoints>::New();
        for (int i = 0; i < 3; ++i)
            points->InsertNextPoint(i, 0, i);
        auto cells = vtkSmartPointer<vtkCellArray>::New();
        const vtkIdType triangle[3] = {0, 1, last};
        cells->InsertNextCell(3, triangle);
        mesh->SetPoints(points);
        mesh->SetPolys(cells);
        const std::string path = text(dir, "m.vtp");
        vtkNew<vtkXMLPolyDataWriter> writer;
        writer->SetInputData(mesh);
        writer->SetFileName(path.c_str());
        // ASCII mode writes the bad id 5 into the XML file exactly as given.
        writer->SetDataModeToAscii();
        ASSERT_EQ(writer->Write(), 1);
        testing::internal::CaptureStderr();
        // Only the valid file keeps its 3 points; the other reads as an empty mesh.
        EXPECT_EQ(DataModule::readVTPSurface(path.c_str())->GetNumberOfPoints(), last < 3 ? 3 : 0);
        testing::internal::GetCapturedStderr();
    }
}

// A report is read in as many bytes as it holds: under an address-space
// limit far below the largest report a small one still reads.
TEST(PeripheryFiles, SmallReportReadsUnderAnAddressSpaceLimit)
{
#if defined(__SANITIZE_ADDRESS__)
    // The test is skipped under the address sanitizer because its shadow memory cannot fit within
    // the limit set below.
    GTEST_SKIP() << "the address sanitizer needs more address space than the limit leaves";
#else
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const std::string content = R"({"thickness": [1, 2, 3], "ok": true})";
    writeFile(dir.path() + "/case_report.json", content);
    DataModule store;
    store.SurPath = dir.path();
    // The limit is set in a forked child so that it cannot affect the test process itself.
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0)
    {
        // What the process holds now, and 256 MiB more.
        std::ifstream status("/proc/self/statm");
        unsigned long pages = 0;
        // The first field of statm is the process's total size in pages.
        status >> pages;
        // For example, 50000 pages of 4096 bytes is about 195 MiB, so the limit becomes about 451
        // MiB.
        const rlim_t limit = rlim_t(pages) * rlim_t(sysconf(_SC_PAGESIZE)) + (rlim_t(256) << 20);
        const rlimit room{limit, limit};
        setrlimit(RLIMIT_AS, &room);
        QByteArray bytes;
        store.GetReport(bytes, "case");
        // _exit ends the child without running the parent's test framework teardown. The exit code
        // is 0 only if the report read back exactly.
        _exit(bytes.toStdString() == content ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    // A crash, or a failed allocation under the limit, shows up as a non-zero status.
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
#endif
}

} // namespace
