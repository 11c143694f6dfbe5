#ifndef OCTLIB_TIFFSTRUCTURECHECK_H
#define OCTLIB_TIFFSTRUCTURECHECK_H

// The walk of a classic TIFF file's chain of directories, before the image
// library reads it (the library reads and allocates whatever a directory
// names): WalkTiff(path) reads every directory and checks that what it
// names lies inside the file and that the pages agree. It reads the file
// and nothing else, never throws, and leaves BigTIFF files to the library.

#include <string>

namespace OCTLib
{

// What a walk finds. tiff: the file begins as a classic TIFF file. intact:
// every directory and every strip or tile that it names lies inside the
// file, and the strips of an uncompressed page hold its samples. pagesAgree:
// no page is a reduced-resolution one, every page has the first page's
// geometry and sample layout (the library sizes its buffers by the first
// page and reads every page into them) and every baseline tag is stored in
// its standard type. intact and pagesAgree are true for a BigTIFF file.
struct TiffFacts
{
    bool tiff = false;
    bool intact = false;
    bool pagesAgree = false;
};

TiffFacts WalkTiff(const std::string& path);

} // namespace OCTLib

#endif
