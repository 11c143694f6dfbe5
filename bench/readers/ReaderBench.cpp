// Times each raw vendor reader on a synthesised file of its real size, read
// from the page cache, next to a plain read of the same bytes into a fresh
// buffer. Usage: bench_readers [--tiny] [--runs N] [--dir folder]
// Exit status 1 when a reader fails; the times are only printed.

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "octlib/IOCT.h"
#include "tests/support/VendorFixtures.h"

using namespace lamivex_test;

namespace
{

using Clock = std::chrono::steady_clock;

// Pairs a name for the report with the file path and a writer that creates the file and reports
// success.
struct Case
{
    std::string name;
    std::string file;
    std::function<bool(const std::string&)> write;
};

double Milliseconds(Clock::duration d)
{
    return std::chrono::duration<double, std::milli>(d).count();
}

// Reads the whole file into a freshly allocated buffer, 4 MiB per call.
bool PlainRead(const std::string& path)
{
    std::FILE* file = std::fopen(path.c_str(), "rb");
    if (file == nullptr)
        return false;
    std::fseek(file, 0, SEEK_END);
    const long length = std::ftell(file);
    std::fseek(file, 0, SEEK_SET);
    // The buffer is allocated on every call, so each timed plain read includes the allocation.
    std::unique_ptr<unsigned char[]> buffer(new unsigned char[size_t(length)]);
    // 1 << 22 bytes is 4 MiB; for example, a 10 MiB file is read as 4, 4 and 2 MiB.
    constexpr long kBlock = 1L << 22;
    bool ok = true;
    for (long done = 0; ok && done < length; done += kBlock)
    {
        const size_t n = size_t(std::min(kBlock, length - done));
        // A short read clears ok, which ends the loop.
        ok = std::fread(buffer.get() + done, 1, n, file) == n;
    }
    std::fclose(file);
    return ok;
}

double Median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    // Takes the upper middle value. Here the vector is never empty, because every run pushes both
    // times before the failure check.
    return v[v.size() / 2];
}

} // namespace

int main(int argc, char** argv)
{
    bool tiny = false;
    int runs = 5;
    std::string folder;
    for (int i = 1; i < argc; ++i)
    {
        // Unknown arguments are ignored, as are --runs or --dir given without a value.
        if (std::strcmp(argv[i], "--tiny") == 0)
            tiny = true;
        else if (std::strcmp(argv[i], "--runs") == 0 && i + 1 < argc)
            runs = std::max(1, std::atoi(argv[++i]));
        else if (std::strcmp(argv[i], "--dir") == 0 && i + 1 < argc)
            folder = argv[++i];
    }
    auto path = [&](const std::string& name) {
        // Without --dir the files go to TempPath; with it they are named folder/bench-<name>.
        return folder.empty() ? TempPath(name) : folder + "/bench-" + name;
    };

    // The --tiny sizes give a quick check of every reader; the full sizes are the real file sizes.
    const int topconX = tiny ? 16 : 512, topconZ = tiny ? 4 : 128;
    const int heidelbergX = tiny ? 16 : 512, heidelbergY = tiny ? 32 : 496,
              heidelbergZ = tiny ? 4 : 97;
    const int bioptigenX = tiny ? 12 : 1000, bioptigenY = tiny ? 20 : 1024,
              bioptigenZ = tiny ? 3 : 100;

    std::vector<Case> cases;
    // The tiny Zeiss file is still 1024 by 1024, with 5 slices.
    cases.push_back({"Zeiss", path("zeiss.img"), [&](const std::string& p) {
                         return tiny ? WriteZeissFile(p, 1024, 1024, 5,
                                                      [](int x, int y, int z) { return uint8_t(x + y + z); })
                                     : WriteZeissFile(p, 512, 1024, 128, [](int x, int y, int z) {
                                           return uint8_t(x * 3 + y + z);
                                       });
                     }});
    cases.push_back({"Topcon", path("topcon.fds"), [&](const std::string& p) {
                         TopconLayout layout;
                         layout.sizeX = topconX;
                         layout.sizeY = 885;
                         layout.sizeZ = topconZ;
                         return WriteTopconFile(p, layout, [](int x, int y, int z) {
                             return uint16_t(x * 37 + y * 11 + z);
                         });
                     }});
    cases.push_back({"Heidelberg", path("heidelberg.vol"), [&](const std::string& p) {
                         HeidelbergLayout layout;
                         layout.sizeX = heidelbergX;
                         layout.sizeY = heidelbergY;
                         layout.sizeZ = heidelbergZ;
                         layout.sloWidth = tiny ? 16 : 768;
                         layout.sloHeight = tiny ? 16 : 768;
                         layout.bscanHeaderSize = tiny ? 256 : 46080;
                         return WriteHeidelbergFile(p, layout, [](int x, int y, int z) {
                             return float(((x * 7 + y * 13 + z) % 1000) / 1000.0);
                         });
                     }});
    // Optovue is written only at full size.
    if (!tiny)
        cases.push_back({"Optovue", path("optovue.oct"), [&](const std::string& p) {
                             std::vector<int> all(304);
                             for (int z = 0; z < 304; ++z)
                                 all[size_t(z)] = z;
                             return WriteOptovueFile(p, 236584960, 304, 640, all, [](int x, int y, int z) {
                                 return float((x + y + z) % 3000);
                             });
                         }});
    cases.push_back({"Bioptigen", path("bioptigen.oct"), [&](const std::string& p) {
                         const auto fields = BioptigenFields(bioptigenX, bioptigenY, bioptigenZ, 6.0,
                                                             2.0, 6.0, 0);
                         return WriteBioptigenFile(p, fields, bioptigenX, bioptigenY, bioptigenZ, false,
                                                   [](int x, int y, int z) {
                                                       return uint16_t(x * 5 + y + z * 3);
                                                   });
                     }});

    int status = 0;
    std::printf("%-11s %10s %12s %12s %7s\n", "reader", "MB", "reader ms", "plain ms", "ratio");
    for (const Case& c : cases)
    {
        // A failed write marks status 1, and the other readers still run.
        if (!c.write(c.file))
        {
            std::printf("%-11s cannot write %s\n", c.name.c_str(), c.file.c_str());
            status = 1;
            continue;
        }
        // This untimed read loads the file into the page cache, so the timed reads measure only
        // cached reads.
        PlainRead(c.file); // into the page cache
        std::vector<double> readerMs, plainMs;
        bool ok = true;
        // Plain read and reader run back to back in each pass; the first failure ends the passes.
        for (int r = 0; r < runs && ok; ++r)
        {
            const auto t0 = Clock::now();
            ok = PlainRead(c.file);
            const auto t1 = Clock::now();
            {
                // The reader is scoped so that its destruction falls inside the reader time,
                // before t2.
                OCTLib::IOCT oct;
                ok = ok && oct.Open(c.file.c_str()) == 0;
            }
            const auto t2 = Clock::now();
            plainMs.push_back(Milliseconds(t1 - t0));
            readerMs.push_back(Milliseconds(t2 - t1));
        }
        // The size is taken before the file is removed.
        const double megabytes = double(OCTLib::IOCT::GetFileSize64(c.file.c_str())) / 1e6;
        // The file is removed whether or not reading succeeded.
        std::remove(c.file.c_str());
        if (!ok)
        {
            std::printf("%-11s read failed\n", c.name.c_str());
            status = 1;
            continue;
        }
        const double reader = Median(readerMs), plain = Median(plainMs);
        // A ratio above 1 means the reader is slower than the plain read: 120 ms against 80 ms
        // prints 1.50.
        std::printf("%-11s %10.1f %12.2f %12.2f %7.2f\n", c.name.c_str(), megabytes, reader, plain,
                    reader / plain);
    }
    return status;
}
