#include "octlib/IOCT.h"

#include "octlib/VolumeGeometry.h"

namespace OCTLib
{

int IOCT::OpenCanon(const char*)
{
    PrintUnsupported();
    return -2;
}

} // namespace OCTLib
