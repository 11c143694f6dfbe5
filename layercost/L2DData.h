#ifndef LAYERCOST_L2DDATA_H
#define LAYERCOST_L2DDATA_H

// L2DData: a byte mask over the columns of a volume, one value per A-scan x
// and B-scan z at x + width * z. As a local-constraint mask, 0 selects the
// global constraints, 255 the local ones, and values between blend them.

#include <itkImage.h>
#include <itkSmartPointer.h>

class L2DData
{
public:
    using ImageType = itk::Image<unsigned char, 2>;

    L2DData();
    ~L2DData();

    // Makes an all-zero mask of width x height. 0 on success; -1 (mask left
    // empty, isCreated false) for a negative size or when memory is exhausted.
    int Create(int width, int height);

    // Writes the mask with the writer the extension chooses; 0 when written, -1 otherwise.
    int Save(const char* path);

    // The mask buffer, null before Create.
    unsigned char* Buffer() const;

    bool isCreated;
    int width;
    int height;
    ImageType::Pointer image;
};

#endif
