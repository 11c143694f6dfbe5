// mutate_open: opens mutated copies of tidy volume files through IOCT::Open,
// one after the other in this process, and reports every file that hangs
// (more than the timeout), or opens with content that cannot be right: a
// volume that breaks its invariants, or more samples than the file's bytes
// can give. A crash ends the process with the sanitizer's report; run.sh
// resumes after the file that caused it.
//
//   mutate_open seeds <folder>            tidy MetaImage, NIfTI, Analyze, TIFF files
//   mutate_open run <out-folder> <first> <count> <timeout-s> <seed-file>...
//
// File i (first <= i < first + count) is the seed i % seeds mutated by the
// random stream of i, so any file can be made again from its number. Before
// each open, <out-folder>/at holds i; the file itself is
// <out-folder>/m<extension> (and its data file beside it).

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cinttypes>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <random>
#include <string>
#include <vector>

#include "octlib/IOCT.h"
#include "octlib/VolumeGeometry.h"
#include "tests/support/ITKVolumeFiles.h"

using OCTLib::I3DPoint;
using OCTLib::IOCT;

namespace
{

using Bytes = std::vector<unsigned char>;

Bytes ReadAll(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

bool WriteAll(const std::string& path, const Bytes& bytes)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    return bool(out);
}

// The extension that IOCT::Open dispatches on (".nii.gz" whole).
std::string ExtensionOf(const std::string& path)
{
    const std::string name = path.substr(path.rfind('/') + 1);
    if (name.size() > 7 && name.compare(name.size() - 7, 7, ".nii.gz") == 0)
        return ".nii.gz";
    const size_t dot = name.rfind('.');
    return dot == std::string::npos ? std::string() : name.substr(dot);
}

bool IsText(const std::string& ext)
{
    return ext == ".mha" || ext == ".mhd";
}

// Formats whose samples may be compressed: a byte may give many samples.
bool MayCompress(const std::string& ext)
{
    return ext == ".mha" || ext == ".mhd" || ext == ".nii.gz" || ext == ".nii" || ext == ".dcm" ||
           ext == ".dicom" || ext == ".tif" || ext == ".tiff";
}

struct Mutator
{
    std::mt19937_64 random;

    uint64_t Below(uint64_t n) { return n == 0 ? 0 : random() % n; }

    // A position, mostly in the header region.
    size_t Position(const Bytes& b)
    {
        if (b.empty())
            return 0;
        return Below(4) != 0 ? Below(std::min<size_t>(b.size(), 600)) : Below(b.size());
    }

    void Interesting(Bytes& b)
    {
        static const uint64_t kValues[] = {0,          1,          0xFF,        0x7F,       0x80,
                                           0xFFFF,     0x7FFF,     0x8000,      0xFFFFFFFF, 0x7FFFFFFF,
                                           0x80000000, 0x10000,    0x7F7FFFFF /* float max */,
                                           0x7FC00000 /* NaN */, 0x7F800000 /* inf */,
                                           0x7F2D0000 /* 2.3e38 */, 0x3F800000, 0xBF800000};
        if (b.empty())
            return;
        const uint64_t value = kValues[Below(sizeof(kValues) / sizeof(kValues[0]))];
        const size_t width = size_t(1) << Below(4);
        const size_t at = Position(b);
        for (size_t i = 0; i < width && at + i < b.size(); ++i)
            b[at + i] = static_cast<unsigned char>(value >> (8 * i));
    }

    void TextToken(Bytes& b)
    {
        static const char* const kTokens[] = {
            "0", "-1", "1", "2147483647", "-2147483648", "4294967296", "1e38", "2.3e38", "nan", "inf",
            "-inf", "1e-40", "MET_STRING", "MET_NONE", "MET_FLOAT", "MET_UCHAR_ARRAY", "False", "True",
            "LOCAL", "LIST", "/sys/kernel/notes", "/proc/self/status", ".", "/dev/zero", "m.mha",
            "9 9 9", "1 1 1 1 1", "", "%d", "\n", "="};
        const size_t headerEnd = std::min<size_t>(b.size(), 800);
        const size_t at = Below(headerEnd + 1);
        // The token under at: a run of characters without blanks or line ends.
        size_t begin = at, end = at;
        while (begin > 0 && !std::strchr(" \n=", b[begin - 1]))
            --begin;
        while (end < headerEnd && !std::strchr(" \n=", b[end]))
            ++end;
        std::string token;
        if (Below(8) == 0)
            token.assign(200 + Below(900), 'K'); // a long key or value
        else
            token = kTokens[Below(sizeof(kTokens) / sizeof(kTokens[0]))];
        b.erase(b.begin() + long(begin), b.begin() + long(end));
        b.insert(b.begin() + long(begin), token.begin(), token.end());
    }

    void Mutate(Bytes& b, bool text)
    {
        const int steps = 1 + int(Below(3));
        for (int s = 0; s < steps; ++s)
        {
            switch (Below(text ? 7 : 6))
            {
            case 0: // flip a few bytes
                for (int i = 0, n = 1 + int(Below(8)); i < n && !b.empty(); ++i)
                    b[Position(b)] = static_cast<unsigned char>(random());
                break;
            case 1: Interesting(b); break;
            case 2:
                if (!b.empty())
                    b.resize(Below(b.size()));
                break;
            case 3: { // insert a run
                const size_t at = Position(b);
                const size_t n = 1 + Below(64);
                Bytes run(n);
                for (auto& c : run)
                    c = static_cast<unsigned char>(Below(3) == 0 ? random() : 0);
                b.insert(b.begin() + long(std::min(at, b.size())), run.begin(), run.end());
                break;
            }
            case 4: { // delete a run
                if (b.empty())
                    break;
                const size_t at = Position(b);
                const size_t n = std::min<size_t>(1 + Below(64), b.size() - at);
                b.erase(b.begin() + long(at), b.begin() + long(at + n));
                break;
            }
            case 5: { // copy a run from elsewhere
                if (b.size() < 8)
                    break;
                const size_t from = Below(b.size() - 4), to = Position(b);
                const size_t n = std::min({size_t(1 + Below(32)), b.size() - from, b.size() - to});
                std::memmove(&b[to], &b[from], n);
                break;
            }
            default: TextToken(b); break;
            }
        }
    }
};

std::string gAtPath;

void OnAlarm(int)
{
    static const char kText[] = "mutate_open: HANG (timeout) on the file of the index in 'at'\n";
    ssize_t ignored = write(2, kText, sizeof(kText) - 1);
    (void)ignored;
    _exit(124);
}

// What is wrong with an accepted volume, or empty when nothing is.
std::string Wrongness(const IOCT& v, int status, uint64_t inputBytes, const std::string& ext)
{
    if (status != 0 && status != -4)
    {
        if (v.isLoaded || v.image)
            return "a failed open left a loaded volume";
        return "";
    }
    if (!v.isLoaded || !v.image)
        return "accepted without an image";
    const auto region = v.image->GetLargestPossibleRegion();
    const uint64_t count = OCTLib::VoxelCount(v.size);
    if (count == 0 || region.GetNumberOfPixels() != count || int(region.GetSize(0)) != v.size.x ||
        int(region.GetSize(1)) != v.size.y || int(region.GetSize(2)) != v.size.z)
        return "image region differs from the size";
    if (!OCTLib::IsValidGeometry(v.size, v.voxelSize))
        return "geometry that the check refuses";
    if (v.bytesPerVoxel != 1 && v.bytesPerVoxel != 2)
        return "bytes per voxel neither 1 nor 2";
    const uint64_t factor = MayCompress(ext) ? 2100 : 1;
    if (count > inputBytes * factor + 4096)
        return "more samples than the file can give";
    const unsigned short* s = v.image->GetBufferPointer();
    if (v.bytesPerVoxel == 1 && ext != ".vol" && ext != ".oct" && ext != ".fds")
        for (uint64_t i = 0; i < count; ++i)
            if (s[i] > 255)
                return "8-bit volume with a sample above 255";
    return "";
}

int Seeds(const std::string& folder)
{
    mkdir(folder.c_str(), 0755);
    const I3DPoint size{16, 12, 6};
    const auto samples16 = testsupport::PatternSamples(size, 65535);
    const auto samples8 = testsupport::PatternSamples(size, 255);
    bool ok = true;
    for (const char* name : {"v16.mha", "v16.nii", "v16.nii.gz", "v16.hdr", "v16.tif", "v16.mhd"})
        ok = ok && testsupport::WriteITKVolume(folder + "/" + name, size, {{0.01, 0.002, 0.1}}, 2, samples16);
    for (const char* name : {"v8.mha", "v8.nii", "v8.tif"})
        ok = ok && testsupport::WriteITKVolume(folder + "/" + name, size, {{0.01, 0.002, 0.1}}, 1, samples8);
    ok = ok && testsupport::WriteITKVolume(folder + "/z16.mha", size, {{0.01, 0.002, 0.1}}, 2, samples16, true);
    ok = ok && testsupport::WriteITKVolumeWithFrame(folder + "/f16.nii", size,
                                                    testsupport::UnusualFrame({{0.01, 0.002, 0.1}}), 2,
                                                    samples16);
    if (!ok)
        std::cerr << "mutate_open: a seed could not be written in " << folder << std::endl;
    return ok ? 0 : 1;
}

int Run(const std::string& out, uint64_t first, uint64_t count, unsigned timeout,
        const std::vector<std::string>& seedPaths)
{
    struct Seed
    {
        std::string path, ext;
        Bytes bytes;
    };
    std::vector<Seed> seeds;
    for (const std::string& path : seedPaths)
    {
        Seed s{path, ExtensionOf(path), ReadAll(path)};
        if (s.bytes.empty())
        {
            std::cerr << "mutate_open: cannot read seed " << path << std::endl;
            return 2;
        }
        // A header's data file goes beside the mutated copy, unchanged.
        if (s.ext == ".mhd" || s.ext == ".hdr")
        {
            const std::string base = path.substr(0, path.size() - 4);
            const std::string data = s.ext == ".mhd" ? ".raw" : ".img";
            const std::string stem = base.substr(base.rfind('/') + 1);
            WriteAll(out + "/" + stem + data, ReadAll(base + data));
            WriteAll(out + "/m" + data, ReadAll(base + data));
        }
        seeds.push_back(s);
    }
    gAtPath = out + "/at";
    signal(SIGALRM, OnAlarm);
    uint64_t opened = 0, refused = 0, wrong = 0;
    for (uint64_t i = first; i < first + count; ++i)
    {
        const Seed& seed = seeds[i % seeds.size()];
        Mutator m{std::mt19937_64(i * 0x9E3779B97F4A7C15ull + 12345)};
        Bytes bytes = seed.bytes;
        m.Mutate(bytes, IsText(seed.ext));
        // A MetaImage header names its data file: point it at the copy.
        std::string text(bytes.begin(), bytes.end());
        const std::string stem = seed.path.substr(seed.path.rfind('/') + 1, seed.path.size() - seed.path.rfind('/') - 5);
        if (seed.ext == ".mhd")
        {
            const size_t at = text.find(stem + ".raw");
            if (at != std::string::npos)
                text.replace(at, stem.size() + 4, "m.raw");
            bytes.assign(text.begin(), text.end());
        }
        const std::string path = out + "/m" + seed.ext;
        {
            std::ofstream at(gAtPath, std::ios::trunc);
            at << i << "\n";
        }
        if (!WriteAll(path, bytes))
        {
            std::cerr << "mutate_open: cannot write " << path << std::endl;
            return 2;
        }
        uint64_t inputBytes = bytes.size();
        if (seed.ext == ".mhd" || seed.ext == ".hdr")
        {
            struct stat info;
            if (stat((out + (seed.ext == ".mhd" ? "/m.raw" : "/m.img")).c_str(), &info) == 0)
                inputBytes += uint64_t(info.st_size);
        }
        IOCT volume;
        alarm(timeout);
        const int status = volume.Open(path.c_str());
        alarm(0);
        const std::string why = Wrongness(volume, status, inputBytes, seed.ext);
        if (!why.empty())
        {
            ++wrong;
            const std::string kept = out + "/wrong-" + std::to_string(i) + seed.ext;
            WriteAll(kept, bytes);
            std::cerr << "mutate_open: WRONG " << i << " (" << seed.path << "): " << why << " -> " << kept
                      << std::endl;
        }
        (status == 0 || status == -4 ? opened : refused) += 1;
    }
    std::printf("mutate_open: files %" PRIu64 " to %" PRIu64 ": opened %" PRIu64 ", refused %" PRIu64
                ", wrong %" PRIu64 "\n",
                first, first + count - 1, opened, refused, wrong);
    // Before a leak report at exit, which ends the process unflushed.
    std::fflush(stdout);
    return wrong == 0 ? 0 : 1;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc == 3 && std::string(argv[1]) == "seeds")
        return Seeds(argv[2]);
    if (argc >= 7 && std::string(argv[1]) == "run")
        return Run(argv[2], std::strtoull(argv[3], nullptr, 10), std::strtoull(argv[4], nullptr, 10),
                   unsigned(std::strtoul(argv[5], nullptr, 10)),
                   std::vector<std::string>(argv + 6, argv + argc));
    std::fprintf(stderr, "usage: mutate_open seeds <folder>\n"
                         "       mutate_open run <out-folder> <first> <count> <timeout-s> <seed-file>...\n");
    return 2;
}
