// Writes and reads a surfaces XML file of a final result (12 surfaces over
// x by z columns) and prints the times and the peak memory of each phase.
// Usage: xml_bench [--x 1024] [--z 200] [--surfaces 12] [--dir /tmp]
// Exit status 1 when the file read back differs from the set written.

#include <chrono>
#include <ctime>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "octlib/ISurfaces.h"

using OCTLib::I3DPoint;
using OCTLib::I3DPointf;
using OCTLib::ISurfaces;

namespace
{

// Peak resident memory since the last reset, in MiB.
double PeakMiB()
{
    // Scans for the VmHWM line, whose value the kernel gives in kB, so dividing by 1024 yields
    // MiB; a system without that file or line reports 0.
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmHWM:", 0) == 0)
            return std::atof(line.c_str() + 6) / 1024.0;
    return 0.0;
}

void ResetPeak()
{
    // Writing 5 to clear_refs resets the process's peak resident size, so each phase's VmHWM
    // starts from the memory resident at that moment rather than from earlier peaks.
    std::ofstream("/proc/self/clear_refs") << "5";
}

double Seconds(std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Processor time of the process, which a busy machine disturbs less.
double CpuSeconds(std::clock_t start)
{
    // std::clock counts processor time in ticks of CLOCKS_PER_SEC, unlike the steady clock, which
    // counts wall time.
    return double(std::clock() - start) / CLOCKS_PER_SEC;
}

} // namespace

int main(int argc, char** argv)
{
    int sizeX = 1024;
    int sizeZ = 200;
    int num = 12;
    std::string dir = "/tmp";
    // Options are read as pairs; an unknown option is skipped with its value, and a trailing
    // option without a value is ignored.
    for (int i = 1; i + 1 < argc; i += 2)
    {
        if (!std::strcmp(argv[i], "--x"))
            sizeX = std::atoi(argv[i + 1]);
        else if (!std::strcmp(argv[i], "--z"))
            sizeZ = std::atoi(argv[i + 1]);
        else if (!std::strcmp(argv[i], "--surfaces"))
            num = std::atoi(argv[i + 1]);
        else if (!std::strcmp(argv[i], "--dir"))
            dir = argv[i + 1];
    }
    // The upper limit of 25 is the number of entries in the table below, which is indexed by
    // surface number.
    if (sizeX < 1 || sizeZ < 1 || num < 1 || num > 25)
    {
        std::fprintf(stderr, "xml_bench: sizes must be positive, surfaces 1 to 25\n");
        return 2;
    }

    std::vector<ISURFACELABEL> labels;
    std::vector<ISURFACENAME> names;
    std::vector<std::string> instances(size_t(num), "NA");
    // Each entry serves as both the label and the name enumerator of surface s, so surface 0 gets
    // 5, surface 12 gets 0, and so on.
    const int tables[] = {5, 6, 7, 8, 9, 10, 14, 15, 16, 17, 18, 19, 0, 1, 2, 3, 4, 11, 12, 13, 20, 21, 22, 23, 24};
    for (int s = 0; s < num; ++s)
    {
        labels.push_back(ISURFACELABEL(tables[s]));
        names.push_back(ISURFACENAME(tables[s]));
    }
    ISurfaces set;
    set.Create(sizeX, sizeZ, num, labels.data(), names.data(), instances.data(), "4.0.0",
               "xml_bench", "1", "NA", "NA", "NA", "NA", "NA", "NA", "NA", "NA", false,
               IMANUFACTURER_NA, I3DPoint{sizeX, 1024, sizeZ}, I3DPointf{0.0117f, 0.0020f, 0.03f},
               ILATERALITY_NA, ISCANCENTERTYPE_NA);
    if (!set.isAllocated)
        return 2;
    // A fixed-seed linear congruential generator makes every run write the same surfaces, so times
    // are comparable between runs.
    uint32_t seed = 12345;
    const size_t count = size_t(num) * size_t(sizeX) * size_t(sizeZ);
    for (size_t i = 0; i < count; ++i)
    {
        seed = seed * 1664525u + 1013904223u;
        // The top 10 bits of the seed give 0 to 1023; subtracting one shifts the range to -1 to
        // 1022.
        set.points[i].y = int(seed >> 22) - 1; // -1 to 1022
    }

    const std::string path = dir + "/xml_bench_Surfaces.xml";
    // Each phase resets the peak and reads it right after, so write and read report separate
    // peaks.
    ResetPeak();
    auto start = std::chrono::steady_clock::now();
    std::clock_t cpuStart = std::clock();
    if (set.SaveXML(path.c_str()) != 0)
        return 1;
    const double writeSeconds = Seconds(start);
    const double writeCpu = CpuSeconds(cpuStart);
    const double writePeak = PeakMiB();

    // Opening at the end makes tellg return the file size in bytes.
    std::ifstream file(path, std::ios::binary | std::ios::ate);
    const double fileMiB = double(file.tellg()) / (1024.0 * 1024.0);

    ISurfaces back;
    ResetPeak();
    start = std::chrono::steady_clock::now();
    cpuStart = std::clock();
    const int status = back.OpenXML(path.c_str());
    const double readSeconds = Seconds(start);
    const double readCpu = CpuSeconds(cpuStart);
    const double readPeak = PeakMiB();
    // Setting XML_BENCH_KEEP leaves the written file in place for inspection.
    if (!std::getenv("XML_BENCH_KEEP"))
        std::remove(path.c_str());

    // The file round-trips only when it opens, reports the same surface count and column sizes,
    // and every point compares equal.
    bool same = status == 0 && back.surfaceNum == num && back.surfaceSizeX == sizeX &&
                back.surfaceSizeZ == sizeZ;
    for (size_t i = 0; same && i < count; ++i)
        same = back.points[i] == set.points[i];

    std::printf("columns %d x %d, %d surfaces, %zu y elements, file %.1f MiB\n", sizeX, sizeZ,
                num, count, fileMiB);
    std::printf("write %.3f s (cpu %.3f s, peak RSS %.1f MiB)  read %.3f s (cpu %.3f s, peak RSS "
                "%.1f MiB)  %s\n",
                writeSeconds, writeCpu, writePeak, readSeconds, readCpu, readPeak,
                same ? "round trip ok" : "ROUND TRIP DIFFERS");
    return same ? 0 : 1;
}
