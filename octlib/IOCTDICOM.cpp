#include "octlib/IOCT.h"

#include "octlib/VolumeGeometry.h"

namespace OCTLib
{

int IOCT::OpenDICOM(const char*, IDICOM)
{
    PrintUnsupported();
    return -2;
}

} // namespace OCTLib
