// Times the study data store on OCT-sized volumes: display-grid slices while
// stepping through a volume with one reused slice object, 12 surface meshes
// built fresh and updated in place, and the peak memory of an image open.
//   studydata_bench           512 x 496 x 128 and 200 x 1024 x 200, meshes 512 x 128
//   studydata_bench --small   a tiny run for CTest
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include <QCoreApplication>
#include <QTemporaryDir>

#include "octlib/IOCT.h"
#include "octlib/VolumeGeometry.h"
#include "studydata/DataModule.h"

namespace
{

using Clock = std::chrono::steady_clock;

// Elapsed time since start in milliseconds, as a double, so sub-millisecond slices still register.
double millisecondsSince(Clock::time_point start)
{
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// A field of /proc/self/status in kB ("VmHWM", "VmRSS"), -1 when unknown.
long statusKilobytes(const char* field)
{
    std::ifstream status("/proc/self/status");
    std::string line;
    const size_t n = std::strlen(field);
    while (std::getline(status, line))
        if (line.compare(0, n, field) == 0 && line.size() > n && line[n] == ':')
            return std::stol(line.substr(n + 1));
    return -1;
}

// Builds a MetaImage volume of the given size in memory, fills it and saves it. Returns false when
// the buffer could not be allocated or Save reports a non-zero result.
bool writeVolume(const std::string& path, OCTLib::I3DPoint size)
{
    OCTLib::IOCT volume;
    volume.Create(size, IMANUFACTURER_METAIMAGE, {0.006f, 0.002f, 0.05f}, 2, ILATERALITY_NA,
                  ISCANCENTERTYPE_NA);
    unsigned short* p = volume.Buffer();
    if (!p)
        return false;
    const uint64_t count = OCTLib::VoxelCount(size);
    for (uint64_t i = 0; i < count; ++i)
        p[i] = static_cast<unsigned short>((i * 2654435761u) >> 16);
    return volume.Save(path.c_str()) == 0;
}

// Opens the file in a child process and prints its peak memory above the
// resident size before the open.
bool measureOpenMemory(const std::string& path, uint64_t voxels)
{
    // Flushing first keeps the parent's buffered output from being copied into the child and
    // printed twice.
    std::fflush(stdout);
    const pid_t child = fork();
    if (child < 0)
        return false;
    if (child == 0)
    {
        // Writing "5" to clear_refs resets the child's peak resident size to its current size, so
        // the VmHWM read after the open reflects only the open.
        std::ofstream("/proc/self/clear_refs") << "5";
        const long before = statusKilobytes("VmRSS");
        DataModule store;
        store.OpenDataFile(0, QString::fromStdString(path));
        const long peak = statusKilobytes("VmHWM");
        // Voxels are 2-byte unsigned shorts, so a 512 x 496 x 128 volume is 62.0 MiB.
        const double volumeMiB = double(voxels) * 2.0 / (1024.0 * 1024.0);
        std::printf("  open: volume %.1f MiB, peak memory above start %.1f MiB (%.2f x the "
                    "volume)%s\n",
                    volumeMiB, (peak - before) / 1024.0, (peak - before) / 1024.0 / volumeMiB,
                    store.image ? "" : "  OPEN FAILED");
        std::fflush(stdout);
        // _exit leaves the forked copy without running static destructors or atexit handlers. Its
        // status, 0 only when an image opened, is the parent's result.
        _exit(store.image ? 0 : 1);
    }
    int status = 0;
    waitpid(child, &status, 0);
    // A child that crashed or was killed counts as a failure, like one that exited with 1.
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// Per-slice times in milliseconds. best starts huge so the first slice always replaces it, and it
// stays huge when count is 0.
struct Timing
{
    double mean = 0.0;
    double best = 1e300;
    double worst = 0.0;
};

// Steps through positions 0 .. count - 1 of one plane with one slice object.
Timing stepSlices(DataModule& store, int plane, int count)
{
    // One slice pointer is reused across all requests, so the loop times refilling an existing
    // slice rather than making a new one each step.
    DataModule::SliceType::Pointer slice;
    Timing timing;
    for (int k = 0; k < count; ++k)
    {
        // Only the stepped plane's coordinate is set; the other three keep the values given here.
        DataModule::IndexType index(-1, -1, -1, 0);
        index[plane] = k;
        const auto start = Clock::now();
        store.GetImgSlice(index, slice);
        const double ms = millisecondsSince(start);
        timing.mean += ms;
        timing.worst = std::max(timing.worst, ms);
        timing.best = std::min(timing.best, ms);
    }
    // std::max guards the division when count is 0, leaving mean at 0.
    timing.mean /= std::max(count, 1);
    return timing;
}

bool benchVolume(const QString& folder, OCTLib::I3DPoint size, bool meshes)
{
    // Every call writes to the same file name in the folder, overwriting the previous volume.
    const std::string path = (folder + "/bench.mha").toStdString();
    std::printf("volume %d x %d x %d\n", size.x, size.y, size.z);
    if (!writeVolume(path, size))
        return false;
    // Memory is measured in a child before this process opens the file, so the figure excludes the
    // store opened below.
    if (!measureOpenMemory(path, OCTLib::VoxelCount(size)))
        return false;

    DataModule store;
    auto start = Clock::now();
    store.OpenDataFile(0, QString::fromStdString(path));
    std::printf("  open: %.1f ms\n", millisecondsSince(start));
    if (!store.image)
        return false;

    // Plane 2 steps through size.z positions, while planes 0 and 1 step through the display grid's
    // extent on their axis.
    const Timing bscan = stepSlices(store, 2, size.z);
    const Timing cross = stepSlices(store, 0, int(store.displaySize[0]));
    const Timing depth = stepSlices(store, 1, int(store.displaySize[1]));
    std::printf("  B-scan slice (512 x 512):        best %.3f, mean %.3f, worst %.3f ms over %d\n",
                bscan.best, bscan.mean, bscan.worst, size.z);
    std::printf("  cross-section slice (512 x %d): best %.3f, mean %.3f, worst %.3f ms over 512\n",
                size.z, cross.best, cross.mean, cross.worst);
    std::printf("  depth slice (512 x %d):         best %.3f, mean %.3f, worst %.3f ms over 512\n",
                size.z, depth.best, depth.mean, depth.worst);

    if (meshes)
    {
        // One depth per (x, z) column of the image grid: 512 x 128 = 65536 for the first default
        // volume.
        const uint64_t columns = store.imageSize[0] * store.imageSize[2];
        std::vector<std::vector<int>> depths(12, std::vector<int>(columns));
        for (int s = 0; s < 12; ++s)
            for (uint64_t j = 0; j < columns; ++j)
                depths[s][j] = int((j * 7 + s * 31) % uint64_t(size.y));
        std::vector<double> fresh, inPlace;
        for (int round = 0; round < 7; ++round)
        {
            // Each of the 7 rounds calls CloseData(2) before the first batch, which is reported as
            // fresh. The second batch sets the same 12 surfaces again with the depth sets in
            // reverse order and is reported as in place.
            store.CloseData(2);
            start = Clock::now();
            for (int s = 0; s < 12; ++s)
                store.SetOCTMesh(s, depths[s]);
            fresh.push_back(millisecondsSince(start));
            start = Clock::now();
            for (int s = 0; s < 12; ++s)
                store.SetOCTMesh(s, depths[11 - s]);
            inPlace.push_back(millisecondsSince(start));
        }
        // With 7 rounds, index 3 is the median.
        std::sort(fresh.begin(), fresh.end());
        std::sort(inPlace.begin(), inPlace.end());
        std::printf("  12 SetOCTMesh on %llu x %llu, fresh:    min %.2f ms, median %.2f ms\n",
                    (unsigned long long)store.imageSize[0], (unsigned long long)store.imageSize[2],
                    fresh.front(), fresh[fresh.size() / 2]);
        std::printf("  12 SetOCTMesh on %llu x %llu, in place: min %.2f ms, median %.2f ms\n",
                    (unsigned long long)store.imageSize[0], (unsigned long long)store.imageSize[2],
                    inPlace.front(), inPlace[inPlace.size() / 2]);
        // The store must hold exactly 12 meshes, and the last must have one point per column.
        if (store.meshes.size() != 12 || store.meshes[11]->GetNumberOfPoints() != vtkIdType(columns))
            return false;
    }
    return true;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication application(argc, argv);
    // --small is recognised only as the first argument.
    const bool small = argc > 1 && std::strcmp(argv[1], "--small") == 0;
    QTemporaryDir folder;
    if (!folder.isValid())
        return 1;
    bool ok = true;
    if (small)
    {
        // && stops at the first failed volume. Only the first volume times meshes; the second,
        // deeper volume times slices and opening only.
        ok = benchVolume(folder.path(), {64, 48, 8}, true) &&
             benchVolume(folder.path(), {20, 100, 20}, false);
    }
    else
    {
        ok = benchVolume(folder.path(), {512, 496, 128}, true) &&
             benchVolume(folder.path(), {200, 1024, 200}, false);
    }
    std::printf(ok ? "ok\n" : "FAILED\n");
    return ok ? 0 : 1;
}
