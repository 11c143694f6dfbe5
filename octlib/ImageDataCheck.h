#ifndef OCTLIB_IMAGEDATACHECK_H
#define OCTLIB_IMAGEDATACHECK_H

// The completeness check of general image files. The image library's
// MetaImage, NIfTI/Analyze and TIFF readers read a file that is shorter than
// its header says without failing (they zero-fill or leave samples as they
// were, or drop the pages whose directory is lost); this check looks at the
// file itself before its samples are read.

#include <cstdint>
#include <string>

#include <itkImageIOBase.h>

namespace OCTLib
{

// True when the file at path (whose header io has read) holds fewer sample
// bytes than its header promises, or its compressed data end early or are
// damaged. dataBytes: the bytes of samples that io will deliver. Formats
// other than the three, and layouts it cannot follow, are never short.
bool ImageDataIsShort(itk::ImageIOBase* io, const char* path, uint64_t dataBytes);

// A file that begins as a classic TIFF file, walked before the image library
// opens it (the library reads every value that a directory names, whatever
// its size): 0 for other files and for a sound chain of directories; -1 when
// a directory, a value or a strip lies beyond the file or strips are too
// short for their page; -2 when the pages differ (ImageHeaderIsReadable).
int CheckTiffStructure(const char* path);

// The header of a general image file, checked before the image library reads
// it (io: the reader that the library chose): the MetaImage header below;
// NIfTI and Analyze axes of at least one sample, finite voxel sizes, finite
// transforms of sane magnitude; TIFF pages that share the first page's
// geometry and sample layout. False: the file is not supported.
bool ImageHeaderIsReadable(itk::ImageIOBase* io, const char* path);

// The header of a MetaImage file, checked before the image library reads it
// (its parser works in the square of the declared dimension count): false
// unless NDims is 1 to 8, ElementNumberOfChannels (when given) 1 to 4,
// HeaderSize (when given) -1 or more, CompressedDataSize (when given) no more
// than the data file holds, and ElementDataFile names LOCAL or one data file,
// not a slice list or a numbered file pattern; every line that is not blank
// a "key = value" line, keys of at most 64 characters,
// a storable ElementType, binary samples, text values shorter than 250
// characters, and a line end after "ElementDataFile = LOCAL".
bool MetaImageHeaderIsReadable(const char* path);

// Why a general image file is refused before its samples are read.
enum class ImageFileRefusal
{
    None,
    NotOpened,   // not a regular file that can be opened (error: errno)
    NotImage,    // no reader of the image library takes it
    Unsupported, // a header that the checks refuse
    Short        // fewer samples than the header says (found before the header is read)
};

// The header of a general image file through the checks above, in the
// order every reader applies them: a regular file, the MetaImage header
// (for ".mhd" and ".mha"), the TIFF walk, the reader that the library
// chooses, ImageHeaderIsReadable, the library's own header read, at least
// one axis, 1 to 4 components of 1 to 8 bytes, and a sample count that
// fits in 64 bits. The extents and the frame are the caller's to check;
// ImageDataIsShort (with dataBytes) follows before the samples are read.
// The library's header read may throw its exceptions.
struct ImageFileHeader
{
    itk::ImageIOBase::Pointer io; // header read; null when refused
    ImageFileRefusal refusal = ImageFileRefusal::None;
    int error = 0;          // errno for NotOpened
    uint64_t dataBytes = 0; // of all samples as the file stores them
};
ImageFileHeader ReadImageFileHeader(const char* path);

// The text of a refusal for messages ("" for None).
std::string ImageFileRefusalText(const ImageFileHeader& header);

} // namespace OCTLib

#endif
