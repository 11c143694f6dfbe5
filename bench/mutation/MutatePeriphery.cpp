// mutate_periphery: mutated copies of tidy files through the study store's
// own readers, one after the other in this process, like mutate_open:
//   image   general image files through the knee and IVUS image opens
//   label   general image files read as a label volume
//   mesh    legacy ".vtk" meshes (ASCII and binary, both cell forms)
//   vtp     XML ".vtp" meshes (ASCII, inline and appended binary, raw and
//           base64, zlib, LZ4 and none, both header widths and byte orders)
//   plt     IVUS contour files, read with an IVUS image open
//   report  report files
// A file that hangs (more than the timeout) ends the run (status 124); one
// that is read with content that cannot be right is kept as wrong-<i>.<ext>.
// A crash ends the process with the sanitizer's report; run.sh resumes after
// the file that caused it.
//
//   mutate_periphery run <out-folder> <first> <count> <timeout-s> <kind>
//
// File i is the seed i % seeds of the kind, mutated by the stream of i, so
// any file can be made again from its number; <out-folder>/at holds i.

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include <QCoreApplication>

#include <vtkCellArray.h>
#include <vtkCellData.h>
#include <vtkFloatArray.h>
#include <vtkIdList.h>
#include <vtkIntArray.h>
#include <vtkNew.h>
#include <vtkPointData.h>
#include <vtkPoints.h>
#include <vtkXMLPolyDataWriter.h>

#include "bench/mutation/Mutator.h"
#include "studydata/DataModule.h"
#include "studydata/GraphHelper.h"
#include "studydata/MeshFileCheck.h"
#include "tests/support/ITKVolumeFiles.h"

namespace
{

std::string ReadAll(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

void WriteAll(const std::string& path, const std::string& bytes)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), std::streamsize(bytes.size()));
}

uint64_t FileSize(const std::string& path)
{
    struct stat info;
    return stat(path.c_str(), &info) == 0 ? uint64_t(info.st_size) : 0;
}

struct Seed
{
    std::string ext;   // of the mutated copy, "m" + ext
    std::string bytes; // the seed file
};

// Tidy files of each kind, written in folder (with the companion data files
// of ".mhd" and ".hdr" headers, which the copies share unchanged).
std::vector<Seed> MakeSeeds(const std::string& kind, const std::string& folder)
{
    std::vector<Seed> seeds;
    const OCTLib::I3DPoint size{16, 12, 6};
    if (kind == "image" || kind == "label" || kind == "plt")
    {
        const int width = kind == "label" ? 1 : 2;
        const auto samples = testsupport::PatternSamples(size, width == 1 ? 255 : 65535);
        for (const char* ext : {".mha", ".nii", ".nii.gz", ".hdr", ".tif", ".mhd"})
        {
            const std::string path = folder + "/m" + ext;
            testsupport::WriteITKVolume(path, size, {{0.02, 0.02, 0.1}}, width, samples);
            seeds.push_back({ext, ReadAll(path)});
            if (kind == "plt")
                break;
        }
    }
    if (kind == "mesh" || kind == "vtp")
    {
        auto mesh = DataModule::MeshPointer::New();
        GraphHelper::setupRegularMeshTopology(mesh, 4, 6, true, false);
        for (const bool ascii : {true, false})
        {
            const std::string ext = kind == "mesh" ? ".vtk" : ".vtp";
            const std::string seed = folder + "/seed" + ext;
            if (kind == "mesh")
                DataModule::writeVTKSurface(mesh, seed.c_str(), ascii);
            else
                DataModule::writeVTPSurface(mesh, seed.c_str(), ascii);
            seeds.push_back({ext, ReadAll(seed)});
        }
    }
    if (kind == "vtp")
    {
        // The other forms of the library's writer, with point and cell data.
        auto mesh = DataModule::MeshPointer::New();
        GraphHelper::setupRegularMeshTopology(mesh, 4, 6, true, false);
        auto normals = vtkSmartPointer<vtkFloatArray>::New();
        normals->SetName("Normals");
        normals->SetNumberOfComponents(3);
        for (vtkIdType i = 0; i < mesh->GetNumberOfPoints(); ++i)
            normals->InsertNextTuple3(0, 0.6, 0.8);
        auto labels = vtkSmartPointer<vtkIntArray>::New();
        labels->SetName("label");
        for (vtkIdType i = 0; i < mesh->GetNumberOfCells(); ++i)
            labels->InsertNextValue(int(i % 5) - 2);
        mesh->GetPointData()->SetNormals(normals);
        mesh->GetCellData()->AddArray(labels);
        for (int form = 0; form < 4; ++form)
        {
            vtkNew<vtkXMLPolyDataWriter> writer;
            writer->SetInputData(mesh);
            writer->WriteToOutputStringOn();
            if (form < 2)
                writer->SetDataModeToAppended();
            else if (form == 2)
                writer->SetDataModeToBinary();
            else
                writer->SetDataModeToAscii();
            writer->SetEncodeAppendedData(form == 1);
            if (form == 1)
                writer->SetCompressorTypeToNone();
            if (form == 2)
                writer->SetCompressorTypeToLZ4();
            if (form == 0)
                writer->SetHeaderTypeToUInt64();
            if (form == 1)
                writer->SetByteOrderToBigEndian();
            writer->Write();
            seeds.push_back({".vtp", writer->GetOutputString()});
        }
    }
    if (kind == "mesh")
    {
        seeds.push_back({".vtk", "# vtk DataFile Version 3.0\nmesh\nASCII\nDATASET POLYDATA\n"
                                 "POINTS 4 float\n0 0 0 1 0 0 0 1 0 1 1 0\nPOLYGONS 2 8\n3 0 1 2\n3 1 3 2\n"
                                 "POINT_DATA 4\nSCALARS s float 1\nLOOKUP_TABLE default\n1 2 3 4\n"});
    }
    if (kind == "plt")
    {
        std::ostringstream plt;
        plt << "TITLE=\"IVUS Lumen-centered Segmentation Results\"\n"
            << "VARIABLES= \"Layer_0_Radius(mm)\" \"Layer_1_Radius(mm)\" \"center_X(mm)\" \"center_Y(mm)\"\n"
            << "ZONE T=\"Radial Values for Contours; Center for each slice\" I=8 J=3 K=1 F=POINT\n";
        for (int f = 0; f < 3; ++f)
            for (int j = 0; j < 8; ++j)
                plt << 0.1 + 0.01 * j << " " << 0.2 + 0.01 * f << " " << 0.15 << " " << 0.12 << "\n";
        seeds.assign(1, {".plt", plt.str()});
    }
    if (kind == "report")
        seeds.push_back({"_report.json", R"({"study": "m", "thickness": [1.5, 2.25], "ok": true})"});
    return seeds;
}

void OnAlarm(int)
{
    static const char kText[] = "mutate_periphery: HANG (timeout) on the file of the index in 'at'\n";
    ssize_t ignored = write(2, kText, sizeof(kText) - 1);
    (void)ignored;
    _exit(124);
}

// Formats whose samples may be compressed: a byte may give many samples.
bool MayCompress(const std::string& ext)
{
    return ext == ".mha" || ext == ".mhd" || ext == ".nii.gz" || ext == ".tif" || ext == ".vtp";
}

// The coordinates of every point that a cell names, summed (and printed)
// so that no read is left out.
double gPointSum = 0;
// Files that were read (not refused).
uint64_t gAccepted = 0;

template <typename TImage>
std::string ImageWrongness(const typename TImage::Pointer& image, uint64_t inputBytes, const std::string& ext)
{
    if (!image)
        return "";
    const auto region = image->GetLargestPossibleRegion();
    const uint64_t count = region.GetNumberOfPixels();
    if (count == 0 || image->GetBufferPointer() == nullptr || image->GetBufferedRegion() != region)
        return "an image without its samples";
    if (count > inputBytes * (MayCompress(ext) ? 2100 : 1) + 4096)
        return "more samples than the file can give";
    for (unsigned a = 0; a < TImage::ImageDimension; ++a)
        if (!std::isfinite(image->GetSpacing()[a]) || !std::isfinite(image->GetOrigin()[a]))
            return "a frame that is not finite";
    return "";
}


// Every point of every cell is read: a cell beyond the points is found by
// the sanitizers if not by the check.
std::string MeshWrongness(const DataModule::MeshPointer& mesh, uint64_t inputBytes, const std::string& ext)
{
    if (!mesh)
        return "no mesh object";
    const std::string fault = MeshFault(mesh);
    if (!fault.empty())
        return "accepted with " + fault;
    if (uint64_t(mesh->GetNumberOfPoints()) > inputBytes * (MayCompress(ext) ? 2100 : 1) + 4096)
        return "more points than the file can give";
    double sum = 0;
    for (vtkCellArray* cells : {mesh->GetVerts(), mesh->GetLines(), mesh->GetPolys(), mesh->GetStrips()})
    {
        if (cells == nullptr)
            continue;
        auto ids = vtkSmartPointer<vtkIdList>::New();
        for (vtkIdType c = 0; c < cells->GetNumberOfCells(); ++c)
        {
            cells->GetCellAtId(c, ids);
            for (vtkIdType k = 0; k < ids->GetNumberOfIds(); ++k)
            {
                double p[3];
                mesh->GetPoints()->GetPoint(ids->GetId(k), p);
                sum += p[0];
            }
        }
    }
    gPointSum += sum;
    return "";
}

struct Reader
{
    DataModule& store;
    const std::string& out;
    const std::string& kind;

    std::string Read(const std::string& ext, uint64_t inputBytes)
    {
        const std::string path = out + "/m" + ext;
        if (kind == "image")
        {
            store.ImgPath = QString::fromStdString(out);
            store.ImgSuffix = QString::fromStdString(ext);
            store.OpenKneeData(0, "m");
            gAccepted += store.image ? 1 : 0;
            std::string why = ImageWrongness<DataModule::ImageType>(store.image, inputBytes, ext);
            store.CloseData(0);
            store.OpenIVUSData(0, "m");
            if (why.empty())
                why = ImageWrongness<DataModule::ImageType>(store.image, inputBytes, ext);
            store.CloseData(0);
            return why;
        }
        if (kind == "label")
        {
            const auto label = DataModule::readITKImage<DataModule::LabelVolumeType>(path.c_str());
            gAccepted += label ? 1 : 0;
            return ImageWrongness<DataModule::LabelVolumeType>(label, inputBytes, ext);
        }
        if (kind == "mesh" || kind == "vtp")
        {
            const DataModule::MeshPointer mesh = ext == ".vtk" ? DataModule::readVTKsurface(path.c_str())
                                                               : DataModule::readVTPSurface(path.c_str());
            gAccepted += mesh && mesh->GetNumberOfPoints() > 0 ? 1 : 0;
            return MeshWrongness(mesh, inputBytes, ext);
        }
        if (kind == "plt")
        {
            if (!store.OpenIVUSSurfaces(path.c_str()))
                return "";
            ++gAccepted;
            for (const DataModule::MeshPointer& mesh : store.meshes)
            {
                const std::string why = MeshWrongness(mesh, inputBytes, ".plt");
                if (!why.empty())
                    return why;
            }
            return "";
        }
        QByteArray bytes;
        store.SurPath = QString::fromStdString(out);
        store.GetReport(bytes, "m");
        gAccepted += bytes.isEmpty() ? 0 : 1;
        return bytes.toStdString() == ReadAll(path) ? "" : "a report that differs from its file";
    }
};

int Run(const std::string& out, uint64_t first, uint64_t count, unsigned timeout, const std::string& kind)
{
    mkdir(out.c_str(), 0755);
    const std::vector<Seed> seeds = MakeSeeds(kind, out);
    if (seeds.empty())
    {
        std::cerr << "mutate_periphery: no kind " << kind << std::endl;
        return 2;
    }
    DataModule store;
    if (kind == "plt")
    {
        // The IVUS image that the contours are read beside.
        store.ImgPath = QString::fromStdString(out);
        store.ImgSuffix = ".mha";
        testsupport::WriteITKVolume(out + "/ivus.mha", {16, 12, 6}, {{0.02, 0.02, 0.1}}, 2,
                                    testsupport::PatternSamples({16, 12, 6}, 65535));
        store.OpenIVUSData(0, "ivus");
        if (!store.image)
        {
            std::cerr << "mutate_periphery: the IVUS image does not open" << std::endl;
            return 2;
        }
    }
    signal(SIGALRM, OnAlarm);
    Reader reader{store, out, kind};
    // Every tidy seed must read.
    for (const Seed& seed : seeds)
    {
        WriteAll(out + "/m" + seed.ext, seed.bytes);
        const uint64_t before = gAccepted;
        const std::string why = reader.Read(seed.ext, uint64_t(1) << 40);
        if (!why.empty() || gAccepted != before + 1)
        {
            std::cerr << "mutate_periphery: a " << kind << " seed (" << seed.ext << ") does not read: " << why
                      << std::endl;
            return 2;
        }
    }
    gAccepted = 0;
    uint64_t read = 0, wrong = 0;
    for (uint64_t i = first; i < first + count; ++i)
    {
        const Seed& seed = seeds[i % seeds.size()];
        Mutator mutator(i * 0x9E3779B97F4A7C15ull + std::hash<std::string>()(kind));
        const std::string bytes = mutator.Mutate(seed.bytes);
        {
            std::ofstream at(out + "/at", std::ios::trunc);
            at << i << "\n";
        }
        WriteAll(out + "/m" + seed.ext, bytes);
        uint64_t inputBytes = bytes.size();
        if (seed.ext == ".mhd" || seed.ext == ".hdr")
            inputBytes += FileSize(out + (seed.ext == ".mhd" ? "/m.raw" : "/m.img"));
        std::string why;
        {
            // The readers' messages go nowhere.
            std::fflush(stdout);
            std::cout.flush();
            std::cerr.flush();
            const int err = dup(2), outFd = dup(1);
            // MUTATE_VERBOSE=1 keeps them.
            const int null = open(std::getenv("MUTATE_VERBOSE") ? "/dev/stderr" : "/dev/null", O_WRONLY);
            dup2(null, 1);
            dup2(null, 2);
            close(null);
            alarm(timeout);
            why = reader.Read(seed.ext, inputBytes);
            alarm(0);
            std::cout.flush();
            std::cerr.flush();
            std::fflush(stdout);
            std::fflush(stderr);
            dup2(err, 2);
            dup2(outFd, 1);
            close(err);
            close(outFd);
        }
        if (!why.empty())
        {
            ++wrong;
            const std::string kept = out + "/wrong-" + std::to_string(i) + seed.ext;
            WriteAll(kept, bytes);
            std::cerr << "mutate_periphery: WRONG " << i << ": " << why << " -> " << kept << std::endl;
        }
        ++read;
    }
    std::printf("mutate_periphery: %s files %" PRIu64 " to %" PRIu64 ": tried %" PRIu64 ", read %" PRIu64 ", wrong %" PRIu64
                " (cell points' x summed: %g)\n",
                kind.c_str(), first, first + count - 1, read, gAccepted, wrong, gPointSum);
    // Before a leak report at exit, which ends the process unflushed.
    std::fflush(stdout);
    return wrong == 0 ? 0 : 1;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication application(argc, argv);
    if (argc == 7 && std::string(argv[1]) == "run")
        return Run(argv[2], std::strtoull(argv[3], nullptr, 10), std::strtoull(argv[4], nullptr, 10),
                   unsigned(std::strtoul(argv[5], nullptr, 10)), argv[6]);
    std::fprintf(stderr, "usage: mutate_periphery run <out-folder> <first> <count> <timeout-s> "
                         "<image|label|mesh|vtp|plt|report>\n");
    return 2;
}
