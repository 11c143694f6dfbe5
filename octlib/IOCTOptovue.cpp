#include <iterator>

#include "octlib/IOCT.h"
#include "octlib/VendorFiles.h"

namespace OCTLib
{

namespace
{

const HeaderlessGeometry kOptovueGeometries[] = {
    {139207680, {513, 640, 101}, {0.011695906f, 0.003f, 0.05940594f}},
    {141926400, {385, 640, 141}, {0.018181818f, 0.003f, 0.04964539f}},
    {167049216, {513, 768, 101}, {0.011695906f, 0.003f, 0.05940594f}},
    {236584960, {304, 640, 304}, {0.009868421f, 0.003135938f, 0.01f}},
    {314572800, {320, 768, 320}, {0.0375f, 0.003135417f, 0.028f}},
    {317521920, {320, 768, 320}, {0.0375f, 0.003f, 0.028125f}},
};

} // namespace

// No header: the geometry follows from the file size; the reader takes the
// first size.x * size.y * size.z floats and ignores the rest.
int IOCT::OpenOptovue(const char* path, int64_t fileSize)
{
    return OpenHeaderless(path, fileSize, IMANUFACTURER_OPTOVUE, kOptovueGeometries,
                          std::size(kOptovueGeometries), ReadOptovueSamples);
}

} // namespace OCTLib
