#include "octlib/IOCT.h"

#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <iostream>
#include <new>
#include <string>

#include <itkCastImageFilter.h>
#include <itkImageFileReader.h>
#include <itkImageFileWriter.h>
#include <itkImageIOFactory.h>
#include <itkMetaImageIOFactory.h>
#include <itkNiftiImageIOFactory.h>
#include <itkTIFFImageIOFactory.h>

#include "octlib/VolumeGeometry.h"

namespace OCTLib
{

namespace
{

// The image library finds its file readers through factories; register the
// ones the system reads and writes, once per process.
struct ImageIORegistration
{
    ImageIORegistration()
    {
        itk::MetaImageIOFactory::RegisterOneFactory();
        itk::NiftiImageIOFactory::RegisterOneFactory();
        itk::TIFFImageIOFactory::RegisterOneFactory();
    }
};
const ImageIORegistration kImageIORegistration;

std::string ToLower(std::string text)
{
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return char(std::tolower(c)); });
    return text;
}

bool EndsWith(const std::string& text, const char* suffix)
{
    const size_t n = std::strlen(suffix);
    return text.size() >= n && text.compare(text.size() - n, n, suffix) == 0;
}

bool IsOptovueSize(int64_t fileSize)
{
    static const int64_t kSizes[] = {139207680, 141926400, 167049216,
                                     236584960, 314572800, 317521920};
    return std::find(std::begin(kSizes), std::end(kSizes), fileSize) != std::end(kSizes);
}

} // namespace

IOCT::IOCT()
    : isLoaded(false), size(), manufacturer(IMANUFACTURER_NA), voxelSize(), bytesPerVoxel(2),
      laterality(ILATERALITY_NA), centerType(ISCANCENTERTYPE_NA)
{
}

IOCT::~IOCT() = default;

int IOCT::Open(const char* path)
{
    try
    {
        return Dispatch(path);
    }
    catch (const itk::ExceptionObject& e)
    {
        std::cerr << (path ? path : "") << ": " << e.GetDescription() << std::endl;
    }
    catch (const std::exception& e)
    {
        std::cerr << (path ? path : "") << ": " << e.what() << std::endl;
    }
    return -1;
}

int IOCT::Dispatch(const char* path)
{
    if (path == nullptr)
    {
        PrintUnsupported();
        return -2;
    }
    const std::string fullPath(path);
    const size_t dot = fullPath.rfind('.');
    const std::string extension = dot == std::string::npos ? std::string() : fullPath.substr(dot);
    const std::string lowerExtension = ToLower(extension);
    const std::string lowerPath = ToLower(fullPath);
    const int64_t fileSize = std::max<int64_t>(0, GetFileSize64(path));

    if (lowerExtension == ".img" || lowerExtension == ".raw")
        return OpenZeiss(path, fileSize);
    if (lowerExtension == ".fds")
        return OpenTopcon(path);
    if (lowerExtension == ".vol")
        return OpenHeidelberg(path);
    if (lowerExtension == ".oct")
        return IsOptovueSize(fileSize) ? OpenOptovue(path, fileSize) : OpenBioptigen(path);
    if (EndsWith(lowerPath, ".scanparameters.dat"))
        return OpenCanon(path);
    if (extension == ".dicom")
        return OpenDICOM(path, IDICOM_DICOM);
    if (lowerExtension == ".dicom")
        return OpenDICOM(path, IDICOM_DICOM_OTHERCASE);
    if (lowerExtension == ".dcm")
        return OpenDICOM(path, IDICOM_DCM);
    if (lowerExtension == ".mhd" || lowerExtension == ".mha")
        return OpenITKImage(path, IMANUFACTURER_METAIMAGE);
    if (lowerExtension == ".hdr")
        return OpenITKImage(path, IMANUFACTURER_ANALYZE);
    if (lowerExtension == ".nii" || EndsWith(lowerPath, ".nii.gz"))
        return OpenITKImage(path, IMANUFACTURER_NIFTI);
    if (lowerExtension == ".tif" || lowerExtension == ".tiff")
        return OpenITKImage(path, IMANUFACTURER_TIFF);

    PrintUnsupported();
    return -2;
}

int IOCT::OpenITKImage(const char* path, IMANUFACTURER kind)
{
    manufacturer = kind;
    laterality = ILATERALITY_NA;
    centerType = ISCANCENTERTYPE_NA;

    ImageType::Pointer read;
    int componentBytes = 0;
    try
    {
        using ReaderType = itk::ImageFileReader<ImageType>;
        auto reader = ReaderType::New();
        reader->SetFileName(path);
        reader->Update();
        read = reader->GetOutput();
        read->DisconnectPipeline();

        itk::ImageIOBase::Pointer io = itk::ImageIOFactory::CreateImageIO(
            path, itk::ImageIOFactory::IOFileModeEnum::ReadMode);
        if (io)
        {
            io->SetFileName(path);
            io->ReadImageInformation();
            if (io->GetComponentType() == itk::IOComponentEnum::UCHAR)
                componentBytes = 1;
            else if (io->GetComponentType() == itk::IOComponentEnum::USHORT)
                componentBytes = 2;
        }
    }
    catch (const itk::ExceptionObject& e)
    {
        std::cerr << path << ": " << e.GetDescription() << std::endl;
        return -1;
    }
    catch (const std::exception& e)
    {
        std::cerr << path << ": " << e.what() << std::endl;
        return -1;
    }

    const auto region = read->GetLargestPossibleRegion();
    const auto readSize = region.GetSize();
    const auto readSpacing = read->GetSpacing();
    if (readSize[0] > uint64_t(INT32_MAX) || readSize[1] > uint64_t(INT32_MAX) ||
        readSize[2] > uint64_t(INT32_MAX))
    {
        PrintUnsupported();
        return -2;
    }
    I3DPoint newSize{int(readSize[0]), int(readSize[1]), int(readSize[2])};
    I3DPointf newVoxelSize{float(readSpacing[0]), float(readSpacing[1]), float(readSpacing[2])};
    if (CheckVolumeGeometry(newSize, newVoxelSize) != 0)
        return -2;

    // The volume's invariant: region from index 0, origin 0, identity direction.
    ImageType::RegionType normalised;
    normalised.SetSize(readSize);
    read->SetRegions(normalised);
    ImageType::PointType origin;
    origin.Fill(0.0);
    read->SetOrigin(origin);
    ImageType::DirectionType direction;
    direction.SetIdentity();
    read->SetDirection(direction);
    read->SetSpacing(ImageSpacing(newSize, newVoxelSize));

    image = read;
    size = newSize;
    voxelSize = newVoxelSize;
    if (componentBytes != 0)
        bytesPerVoxel = componentBytes;
    isLoaded = true;

    if (kind == IMANUFACTURER_TIFF)
    {
        if (size.z == 1)
        {
            std::cout << "Error: 2D TIFF" << std::endl;
            return -4;
        }
        std::cout << "Warning: Please input the correct voxel size using SetVoxelSize(), "
                     "Default voxle size = 1.0 1.0 1.0 mm3"
                  << std::endl;
    }
    return 0;
}

bool IOCT::CreateITKImage(I3DPoint newSize, I3DPointf newVoxelSize)
{
    try
    {
        auto created = ImageType::New();
        ImageType::SizeType regionSize = {
            {itk::SizeValueType(std::max(newSize.x, 0)), itk::SizeValueType(std::max(newSize.y, 0)),
             itk::SizeValueType(std::max(newSize.z, 0))}};
        ImageType::RegionType region;
        region.SetSize(regionSize);
        created->SetRegions(region);
        created->SetSpacing(ImageSpacing(newSize, newVoxelSize));
        created->Allocate();
        image = created;
        return true;
    }
    catch (const std::bad_alloc&)
    {
        std::cerr << "Error: not enough memory for the volume" << std::endl;
    }
    catch (const itk::ExceptionObject& e)
    {
        std::cerr << "Error: " << e.GetDescription() << std::endl;
    }
    return false;
}

void IOCT::Create(I3DPoint newSize, const unsigned short* samples, IMANUFACTURER newManufacturer,
                  I3DPointf newVoxelSize, int newBytesPerVoxel, ILATERALITY newLaterality,
                  ISCANCENTERTYPE newCenterType)
{
    Create(newSize, newManufacturer, newVoxelSize, newBytesPerVoxel, newLaterality, newCenterType);
    if (image && samples != nullptr)
        std::copy(samples, samples + VoxelCount(newSize), image->GetBufferPointer());
}

void IOCT::Create(I3DPoint newSize, IMANUFACTURER newManufacturer, I3DPointf newVoxelSize,
                  int newBytesPerVoxel, ILATERALITY newLaterality, ISCANCENTERTYPE newCenterType)
{
    size = newSize;
    manufacturer = newManufacturer;
    voxelSize = newVoxelSize;
    bytesPerVoxel = newBytesPerVoxel;
    laterality = newLaterality;
    centerType = newCenterType;
    if (!CreateITKImage(newSize, newVoxelSize))
    {
        image = nullptr;
        return;
    }
    isLoaded = true;
}

int IOCT::Save(const char* path) const
{
    if (!image)
        return -1;
    try
    {
        if (bytesPerVoxel == 2)
        {
            auto writer = itk::ImageFileWriter<ImageType>::New();
            writer->SetFileName(path);
            writer->SetInput(image);
            writer->Update();
            return 0;
        }
        if (bytesPerVoxel == 1)
        {
            using ByteImage = itk::Image<unsigned char, 3>;
            auto bytes = ByteImage::New();
            bytes->SetRegions(image->GetLargestPossibleRegion());
            bytes->SetSpacing(image->GetSpacing());
            bytes->Allocate();
            const uint64_t count = image->GetLargestPossibleRegion().GetNumberOfPixels();
            const unsigned short* in = image->GetBufferPointer();
            unsigned char* out = bytes->GetBufferPointer();
            for (uint64_t i = 0; i < count; ++i)
                out[i] = static_cast<unsigned char>(in[i] & 0xFF);
            auto writer = itk::ImageFileWriter<ByteImage>::New();
            writer->SetFileName(path);
            writer->SetInput(bytes);
            writer->Update();
            return 0;
        }
    }
    catch (const itk::ExceptionObject& e)
    {
        std::cerr << path << ": " << e.GetDescription() << std::endl;
        return -1;
    }
    catch (const std::exception& e)
    {
        std::cerr << path << ": " << e.what() << std::endl;
        return -1;
    }
    std::cerr << path << ": cannot write " << bytesPerVoxel << " bytes per voxel" << std::endl;
    return -2;
}

void IOCT::SetSize(I3DPoint newSize)
{
    size = newSize;
    if (!image)
        return;
    ImageType::RegionType region;
    region.SetSize({{itk::SizeValueType(std::max(newSize.x, 0)),
                     itk::SizeValueType(std::max(newSize.y, 0)),
                     itk::SizeValueType(std::max(newSize.z, 0))}});
    image->SetRegions(region);
}

void IOCT::SetVoxelSize(I3DPointf newVoxelSize)
{
    voxelSize = newVoxelSize;
    if (image)
        image->SetSpacing(ImageSpacing(size, newVoxelSize));
}

unsigned short* IOCT::Buffer() const
{
    return image ? image->GetBufferPointer() : nullptr;
}

float IOCT::ByteSwapFloat(float value)
{
    unsigned char bytes[sizeof(float)];
    std::memcpy(bytes, &value, sizeof(float));
    std::reverse(std::begin(bytes), std::end(bytes));
    float swapped;
    std::memcpy(&swapped, bytes, sizeof(float));
    return swapped;
}

int IOCT::GetFileSize(const char* path)
{
    const int64_t bytes = GetFileSize64(path);
    return bytes < 0 ? 0 : static_cast<int>(static_cast<uint32_t>(bytes));
}

int64_t IOCT::GetFileSize64(const char* path)
{
    struct stat info;
    if (path == nullptr || stat(path, &info) != 0)
        return -1;
    return static_cast<int64_t>(info.st_size);
}

} // namespace OCTLib
