#ifndef LAYERCOST_LIMAGEFILE_H
#define LAYERCOST_LIMAGEFILE_H

// Writing a cost volume or a mask with the image library's writer, which
// picks the format from the file name's extension. 0 when written, else -1
// with a message naming the caller.

#include <exception>
#include <iostream>

#include <itkImageFileWriter.h>

template <class Image>
int LWriteImage(const Image* image, const char* path, const char* caller)
{
    if (image == nullptr || path == nullptr)
        return -1;
    try
    {
        auto writer = itk::ImageFileWriter<Image>::New();
        writer->SetFileName(path);
        writer->SetInput(image);
        writer->Update();
        return 0;
    }
    catch (const itk::ExceptionObject& e)
    {
        std::cerr << caller << ": " << e.GetDescription() << std::endl;
    }
    catch (const std::exception& e)
    {
        std::cerr << caller << ": " << e.what() << std::endl;
    }
    return -1;
}

#endif
