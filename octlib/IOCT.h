#ifndef OCTLIB_IOCT_H
#define OCTLIB_IOCT_H

// IOCT: one OCT volume of 16-bit samples with its size, voxel size (mm) and
// scan attributes. Open() reads any supported file kind (chosen by extension
// and, for ".oct", by file size); Create() makes a working volume. Samples run
// x fastest, then y (depth), then z (B-scan). Every reading operation returns
// 0 on success or a negative status with a one-line message; none throws.

#include <cstddef>
#include <cstdint>

#include <itkImage.h>
#include <itkSmartPointer.h>

#include "octlib/OCTTypes.h"

namespace OCTLib
{

class BinaryFileReader;
struct HeaderlessGeometry;
enum class SampleRead;

class IOCT
{
public:
    using ImageType = itk::Image<unsigned short, 3>;

    IOCT();
    ~IOCT();

    // Reads the file at path into this volume; the reader is chosen by the
    // extension (and for ".oct" by the file size), see ReaderChoice.h. After
    // a failure (other than -4, a 2-D TIFF) a loaded volume is unchanged as a
    // whole; a volume not loaded before stays unloaded without an image (the
    // header members that the reader took keep their values).
    int Open(const char* path);

    // MetaImage, Analyze, NIfTI and TIFF through the image library: the
    // header is read and its geometry checked before any sample; a file that
    // holds fewer samples than its header says gives -1. On success origin is
    // 0 and direction the identity, whatever the file says; on failure the
    // volume is unchanged.
    int OpenITKImage(const char* path, IMANUFACTURER kind);

    // Vendor readers, called by Open only.
    int OpenZeiss(const char* path, int64_t fileSize);
    int OpenTopcon(const char* path);
    int OpenHeidelberg(const char* path);
    int OpenOptovue(const char* path, int64_t fileSize);
    int OpenBioptigen(const char* path);
    int OpenCanon(const char* path);
    int OpenDICOM(const char* path, IDICOM flavour);

    // Replaces image by a new, uninitialised image of that size and spacing.
    // Returns false (image unchanged) when memory is exhausted.
    bool CreateITKImage(I3DPoint size, I3DPointf voxelSize);

    // Sets the members, copies size.x * size.y * size.z samples, sets isLoaded.
    void Create(I3DPoint size, const unsigned short* samples, IMANUFACTURER manufacturer,
                I3DPointf voxelSize, int bytesPerVoxel, ILATERALITY laterality,
                ISCANCENTERTYPE centerType);
    // The same without samples: the caller writes every sample through the buffer.
    void Create(I3DPoint size, IMANUFACTURER manufacturer, I3DPointf voxelSize, int bytesPerVoxel,
                ILATERALITY laterality, ISCANCENTERTYPE centerType);

    // Writes the image with the writer the extension chooses: 16-bit samples
    // for bytesPerVoxel 2, 8-bit for 1; -2 for any other value, -1 on failure.
    int Save(const char* path) const;

    void SetSize(I3DPoint newSize);
    void SetVoxelSize(I3DPointf newVoxelSize);

    // The sample buffer, x fastest; null before the first read or Create.
    unsigned short* Buffer() const;

    static float ByteSwapFloat(float value);
    // Low 32 bits of the file size, 0 when the size cannot be obtained.
    static int GetFileSize(const char* path);
    // The file size in bytes, -1 when the size cannot be obtained.
    static int64_t GetFileSize64(const char* path);

    bool isLoaded;
    I3DPoint size;
    IMANUFACTURER manufacturer;
    I3DPointf voxelSize;
    int bytesPerVoxel;
    ILATERALITY laterality;
    ISCANCENTERTYPE centerType;
    ImageType::Pointer image;

private:
    int Dispatch(const char* path);
    // Zeiss and Optovue: the geometry is the row of geometries[0..count) whose
    // file size is fileSize; 8-bit samples read by readSamples.
    int OpenHeaderless(const char* path, int64_t fileSize, IMANUFACTURER kind,
                       const HeaderlessGeometry* geometries, size_t count,
                       SampleRead (*readSamples)(BinaryFileReader&, const I3DPoint&, uint16_t*));
};

} // namespace OCTLib

#endif
