#include <iterator>

#include "octlib/IOCT.h"
#include "octlib/VendorFiles.h"

namespace OCTLib
{

namespace
{

// Every Zeiss scan is 1024 samples deep at 0.001955034 mm.
const HeaderlessGeometry kZeissGeometries[] = {
    {5242880, {1024, 1024, 5}, {0.008797654f, 0.001955034f, 0.5f}},
    {20971520, {4096, 1024, 5}, {0.001465201f, 0.001955034f, 0.25f}},
    {40960000, {200, 1024, 200}, {0.03015075f, 0.001955034f, 0.03015075f}},
    {67108864, {512, 1024, 128}, {0.01174168f, 0.001955034f, 0.04724409f}},
};

} // namespace

// No header: the geometry follows from the file size; 8-bit samples.
int IOCT::OpenZeiss(const char* path, int64_t fileSize)
{
    return OpenHeaderless(path, fileSize, IMANUFACTURER_ZEISS, kZeissGeometries,
                          std::size(kZeissGeometries), ReadZeissSamples);
}

} // namespace OCTLib
