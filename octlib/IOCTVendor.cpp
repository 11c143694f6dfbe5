/*
 * Stubs for the Zeiss, Topcon, Heidelberg, Optovue and Bioptigen openers: each prints the
 * unsupported message and returns -2 without changing the object.
 */
#include "octlib/IOCT.h"

#include "octlib/VolumeGeometry.h"

namespace OCTLib
{

int IOCT::OpenZeiss(const char*, int64_t)
{
    PrintUnsupported();
    return -2;
}

int IOCT::OpenTopcon(const char*)
{
    PrintUnsupported();
    return -2;
}

int IOCT::OpenHeidelberg(const char*)
{
    PrintUnsupported();
    return -2;
}

int IOCT::OpenOptovue(const char*, int64_t)
{
    PrintUnsupported();
    return -2;
}

int IOCT::OpenBioptigen(const char*)
{
    PrintUnsupported();
    return -2;
}

} // namespace OCTLib
