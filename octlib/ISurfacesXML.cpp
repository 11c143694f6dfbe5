#include "octlib/ISurfaces.h"

#include <iostream>

namespace OCTLib
{

int ISurfaces::OpenXML(const char* path)
{
    std::cerr << path << ": surfaces XML not readable yet" << std::endl;
    return -1;
}

int ISurfaces::SaveXML(const char* path)
{
    std::cerr << path << ": surfaces XML not writable yet" << std::endl;
    return -1;
}

} // namespace OCTLib
