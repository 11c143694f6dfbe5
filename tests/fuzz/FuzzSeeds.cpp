// Writes one small, tidy file of each fuzzed format into <folder>/<format>/,
// the first corpus of the fuzz targets.

#include <sys/stat.h>

#include <cstdio>
#include <string>

#include "tests/support/VendorFixtures.h"

using namespace lamivex_test;

int main(int argc, char** argv)
{
    if (argc != 2)
    {
        std::fprintf(stderr, "usage: fuzz_seeds <folder>\n");
        return 2;
    }
    const std::string folder = argv[1];
    for (const char* sub : {"", "/topcon", "/heidelberg", "/bioptigen"})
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
        WriteBioptigenFile(folder + "/bioptigen/tidy.oct", fields, 4, 3, 2, true, word);
    if (!ok)
    {
        std::perror(folder.c_str());
        return 1;
    }
    return 0;
}
