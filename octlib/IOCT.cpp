#include "octlib/IOCT.h"

#include <fcntl.h>
#include <strings.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <limits>
#include <new>
#include <random>
#include <string>
#include <type_traits>
#include <vector>

#include <itkConvertPixelBuffer.h>
#include <itkDefaultConvertPixelTraits.h>
#include <itkImageFileWriter.h>
#include <itkImageIOFactory.h>
#include <itkMetaImageIOFactory.h>
#include <itkNiftiImageIOFactory.h>
#include <itkTIFFImageIOFactory.h>

#include "octlib/AtomicFileWriter.h"
#include "octlib/ImageDataCheck.h"
#include "octlib/ReaderChoice.h"
#include "octlib/VolumeGeometry.h"

namespace OCTLib
{

namespace
{

// The image library finds its file readers and writers through factories;
// register the ones the system uses, once per process, before main.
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

const char* PathText(const char* path)
{
    return path ? path : "(no path)";
}

// The library's reason for a failure, on standard error after the path.
void PrintLibraryError(const char* path, const char* reason)
{
    std::cerr << PathText(path) << ": " << reason << std::endl;
}

// Samples of one component type, with inComponents components per pixel,
// become 16-bit samples. Integer types convert as the image library
// converts them; floating-point values are clamped to 0..65535 (NaN gives 0)
// since casting an out-of-range float is undefined.
template <typename In>
void ConvertSamples(In* in, int inComponents, unsigned short* out, size_t pixels)
{
    if constexpr (std::is_floating_point<In>::value)
    {
        std::vector<In> gray;
        const In* scalar = in;
        if (inComponents != 1)
        {
            gray.resize(pixels);
            itk::ConvertPixelBuffer<In, In, itk::DefaultConvertPixelTraits<In>>::Convert(
                in, inComponents, gray.data(), pixels);
            scalar = gray.data();
        }
        for (size_t i = 0; i < pixels; ++i)
        {
            const In v = scalar[i];
            out[i] = !(v > In(0)) ? 0 : v >= In(65535) ? 65535 : static_cast<unsigned short>(v);
        }
    }
    else
    {
        itk::ConvertPixelBuffer<In, unsigned short,
                                itk::DefaultConvertPixelTraits<unsigned short>>::Convert(in, inComponents,
                                                                                         out, pixels);
    }
}

// Converts the raw buffer that the image IO read; false for a component type
// that the volume cannot take.
bool ConvertBuffer(itk::IOComponentEnum type, void* raw, int components, unsigned short* out,
                   size_t pixels)
{
    using C = itk::IOComponentEnum;
    switch (type)
    {
    case C::UCHAR: ConvertSamples(static_cast<unsigned char*>(raw), components, out, pixels); return true;
    case C::CHAR: ConvertSamples(static_cast<signed char*>(raw), components, out, pixels); return true;
    case C::USHORT: ConvertSamples(static_cast<unsigned short*>(raw), components, out, pixels); return true;
    case C::SHORT: ConvertSamples(static_cast<short*>(raw), components, out, pixels); return true;
    case C::UINT: ConvertSamples(static_cast<unsigned int*>(raw), components, out, pixels); return true;
    case C::INT: ConvertSamples(static_cast<int*>(raw), components, out, pixels); return true;
    case C::ULONG: ConvertSamples(static_cast<unsigned long*>(raw), components, out, pixels); return true;
    case C::LONG: ConvertSamples(static_cast<long*>(raw), components, out, pixels); return true;
    case C::ULONGLONG: ConvertSamples(static_cast<unsigned long long*>(raw), components, out, pixels); return true;
    case C::LONGLONG: ConvertSamples(static_cast<long long*>(raw), components, out, pixels); return true;
    case C::FLOAT: ConvertSamples(static_cast<float*>(raw), components, out, pixels); return true;
    case C::DOUBLE: ConvertSamples(static_cast<double*>(raw), components, out, pixels); return true;
    default: return false;
    }
}

// What a read of a general image file gives before it becomes the volume.
struct ITKVolume
{
    IOCT::ImageType::Pointer image;
    I3DPoint size;
    I3DPointf voxelSize;
    int bytesPerVoxel = 0; // 0: neither 8-bit nor 16-bit unsigned samples
};

// Reads path through the image library: header first, geometry checked,
// then the samples into a new image. 0, -1 (with the library's reason) or -2.
int ReadITKVolume(const char* path, ITKVolume& out, bool report = true)
{
    const ImageFileHeader header = ReadImageFileHeader(path);
    switch (header.refusal)
    {
    case ImageFileRefusal::None: break;
    case ImageFileRefusal::NotOpened:
        errno = header.error;
        return report ? PrintFileError(path) : -1;
    case ImageFileRefusal::NotImage:
    case ImageFileRefusal::Short:
        if (report)
            PrintLibraryError(path, ImageFileRefusalText(header).c_str());
        return -1;
    case ImageFileRefusal::Unsupported:
        if (report)
            PrintUnsupported();
        return -2;
    }
    itk::ImageIOBase* io = header.io.GetPointer();

    // The first three axes make the volume; further axes must be single.
    const unsigned dims = io->GetNumberOfDimensions();
    uint64_t extent[3] = {1, 1, 1};
    double spacing[3] = {1.0, 1.0, 1.0};
    for (unsigned i = 0; i < dims; ++i)
    {
        const uint64_t n = io->GetDimensions(i);
        if (i < 3)
        {
            extent[i] = n;
            spacing[i] = io->GetSpacing(i);
        }
        else if (n != 1)
        {
            if (report)
                PrintUnsupported();
            return -2;
        }
    }
    for (uint64_t n : extent)
        if (n > uint64_t(std::numeric_limits<int>::max()))
        {
            if (report)
                PrintUnsupported();
            return -2;
        }
    const I3DPoint size{int(extent[0]), int(extent[1]), int(extent[2])};
    I3DPointf voxelSize;
    float* mm[3] = {&voxelSize.x, &voxelSize.y, &voxelSize.z};
    for (int i = 0; i < 3; ++i)
        *mm[i] = std::isfinite(spacing[i]) && std::fabs(spacing[i]) <= std::numeric_limits<float>::max()
                     ? float(spacing[i])
                     : std::numeric_limits<float>::quiet_NaN();
    if (!IsValidGeometry(size, voxelSize))
    {
        if (report)
            PrintUnsupported();
        return -2;
    }

    const int components = int(io->GetNumberOfComponents());
    const uint64_t pixels = VoxelCount(size);
    const uint64_t dataBytes = header.dataBytes;
    if (ImageDataIsShort(io, path, dataBytes))
    {
        if (report)
            PrintLibraryError(path, "the file holds fewer samples than its header says");
        return -1;
    }

    auto image = IOCT::ImageType::New();
    IOCT::ImageType::RegionType region;
    region.SetSize({{itk::SizeValueType(size.x), itk::SizeValueType(size.y),
                     itk::SizeValueType(size.z)}});
    image->SetRegions(region);
    image->SetSpacing(ImageSpacing(size, voxelSize));
    image->Allocate();

    itk::ImageIORegion ioRegion(dims);
    for (unsigned i = 0; i < dims; ++i)
    {
        ioRegion.SetIndex(i, 0);
        ioRegion.SetSize(i, io->GetDimensions(i));
    }
    io->SetIORegion(ioRegion);

    const itk::IOComponentEnum type = io->GetComponentType();
    if (type == itk::IOComponentEnum::USHORT && components == 1)
    {
        io->Read(image->GetBufferPointer());
    }
    else
    {
        std::vector<unsigned char> raw(dataBytes);
        io->Read(raw.data());
        if (!ConvertBuffer(type, raw.data(), components, image->GetBufferPointer(), size_t(pixels)))
        {
            if (report)
                PrintUnsupported();
            return -2;
        }
    }

    out.image = image;
    out.size = size;
    out.voxelSize = voxelSize;
    out.bytesPerVoxel = type == itk::IOComponentEnum::UCHAR ? 1
                        : type == itk::IOComponentEnum::USHORT ? 2
                                                               : 0;
    return 0;
}

// True when the file at path reads back as the samples of image (their low
// 8 bits for an 8-bit file): the image library does not report every failed
// write (a full disk may leave a short file behind a status of success).
bool ReadsBack(const std::string& path, const IOCT::ImageType* image, int bytesPerVoxel)
{
    ITKVolume back;
    try
    {
        if (ReadITKVolume(path.c_str(), back, false) != 0)
            return false;
    }
    catch (const std::exception&)
    {
        return false;
    }
    const auto size = image->GetLargestPossibleRegion().GetSize();
    if (uint64_t(back.size.x) != size[0] || uint64_t(back.size.y) != size[1] ||
        uint64_t(back.size.z) != size[2])
        return false;
    const uint64_t count = VoxelCount(back.size);
    const unsigned short* written = image->GetBufferPointer();
    const unsigned short* read = back.image->GetBufferPointer();
    const unsigned short mask = bytesPerVoxel == 1 ? 0xFF : 0xFFFF;
    for (uint64_t i = 0; i < count; ++i)
        if ((written[i] & mask) != read[i])
            return false;
    return true;
}

// A MetaImage header with its data in a file beside it, as Save writes it:
// "<stem>.mhd" names "<stem>.data-<token>.raw".
struct MetaImagePair
{
    std::string folder;       // with its trailing '/', or empty
    std::string stem;         // the header's name without ".mhd"
    std::string stagedHeader; // empty for any other kind of file
    std::string oldDataFile;  // the data file that the header names now, if any
    std::string header;       // the target itself
};

const char kPairTag[] = ".data-";

// The data file that an existing header names, when it is a plain name.
std::string NamedDataFile(const std::string& header)
{
    std::ifstream in(header);
    std::string line;
    for (int lines = 0; lines < 200 && std::getline(in, line); ++lines)
    {
        const size_t equals = line.find('=');
        if (equals == std::string::npos || line.compare(0, 15, "ElementDataFile") != 0)
            continue;
        const size_t begin = line.find_first_not_of(" \t", equals + 1);
        const size_t end = line.find_last_not_of(" \t\r");
        return begin == std::string::npos ? std::string() : line.substr(begin, end - begin + 1);
    }
    return std::string();
}

MetaImagePair MetaImagePairFor(const char* path)
{
    MetaImagePair pair;
    const std::string target = path;
    const size_t slash = target.rfind('/');
    const std::string name = slash == std::string::npos ? target : target.substr(slash + 1);
    if (name.size() <= 4 || strcasecmp(name.c_str() + name.size() - 4, ".mhd") != 0)
        return pair;
    pair.folder = slash == std::string::npos ? std::string() : target.substr(0, slash + 1);
    pair.stem = name.substr(0, name.size() - 4);
    static std::mt19937_64 random(std::random_device{}() ^ uint64_t(getpid()));
    char token[24];
    std::snprintf(token, sizeof(token), "%lx-%06llx", long(getpid()),
                  static_cast<unsigned long long>(random() & 0xFFFFFF));
    pair.stagedHeader = pair.stem + kPairTag + token + ".mhd";
    pair.oldDataFile = NamedDataFile(target);
    pair.header = target;
    return pair;
}

// Once the new header is in place: the data file that the old header named
// (when it was this header's own, "<stem>.raw" or one of an earlier save),
// and those of earlier saves that a killed save left unnamed.
void RemoveOldMetaImageData(const MetaImagePair& pair)
{
    if (pair.stagedHeader.empty())
        return;
    const std::string current = pair.stagedHeader.substr(0, pair.stagedHeader.size() - 4);
    const std::string own = pair.stem + kPairTag;
    const auto isOwn = [&](const std::string& name) {
        const bool data = name.size() > 4 && (name.compare(name.size() - 4, 4, ".raw") == 0 ||
                                              (name.size() > 5 && name.compare(name.size() - 5, 5, ".zraw") == 0));
        return data && (name.compare(0, own.size(), own) == 0 || name == pair.stem + ".raw" ||
                        name == pair.stem + ".zraw");
    };
    const auto isCurrent = [&](const std::string& name) { return name.compare(0, current.size(), current) == 0 &&
                                                                  name.find('.', current.size() + 1) == std::string::npos; };
    // The header in place names the data file that stays, whoever wrote it.
    const std::string named = NamedDataFile(pair.header);
    const auto removable = [&](const std::string& name) {
        return isOwn(name) && !isCurrent(name) && name != named;
    };
    if (!pair.oldDataFile.empty() && pair.oldDataFile.find('/') == std::string::npos &&
        removable(pair.oldDataFile))
        std::remove((pair.folder + pair.oldDataFile).c_str());
    std::error_code ignored;
    const std::string folder = pair.folder.empty() ? std::string(".") : pair.folder;
    for (std::filesystem::directory_iterator it(folder, ignored), end; !ignored && it != end; it.increment(ignored))
    {
        const std::string name = it->path().filename().string();
        if (name.compare(0, own.size(), own) == 0 && removable(name))
            std::remove((pair.folder + name).c_str());
    }
}

// An exclusive lock on the folder of a MetaImage pair (none for other
// files), held while it lives; without one (a folder that cannot be
// opened) the save goes on unlocked.
class FolderLock
{
public:
    explicit FolderLock(const MetaImagePair& pair)
    {
        if (pair.stagedHeader.empty())
            return;
        fd_ = open(pair.folder.empty() ? "." : pair.folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        while (fd_ >= 0 && flock(fd_, LOCK_EX) != 0 && errno == EINTR)
        {
        }
    }
    ~FolderLock()
    {
        if (fd_ >= 0)
            close(fd_); // releases the lock
    }
    FolderLock(const FolderLock&) = delete;
    FolderLock& operator=(const FolderLock&) = delete;

private:
    int fd_ = -1;
};

} // namespace

IOCT::IOCT()
    : isLoaded(false), size(), manufacturer(IMANUFACTURER_NA), voxelSize(), bytesPerVoxel(2),
      laterality(ILATERALITY_NA), centerType(ISCANCENTERTYPE_NA)
{
}

IOCT::~IOCT() = default;

int IOCT::Open(const char* path)
{
    const IOCT before(*this);
    try
    {
        const int status = Dispatch(path);
        // A 2-D TIFF is read whole; any other failure must not leave the
        // geometry of the new file beside the image of the old one.
        if (status != 0 && status != -4)
        {
            if (before.isLoaded)
                *this = before;
            else
                image = nullptr;
        }
        return status;
    }
    catch (const itk::ExceptionObject& e)
    {
        PrintLibraryError(path, e.GetDescription());
    }
    catch (const std::bad_alloc&)
    {
        PrintLibraryError(path, "not enough memory for the volume");
    }
    catch (const std::exception& e)
    {
        PrintLibraryError(path, e.what());
    }
    catch (...)
    {
        PrintLibraryError(path, "the file cannot be read");
    }
    *this = before;
    return -1;
}

int IOCT::Dispatch(const char* path)
{
    const ReaderChoice choice = ChooseReader(path);
    switch (choice.reader)
    {
    case IOCTReader::Zeiss: return OpenZeiss(path, choice.fileSize);
    case IOCTReader::Topcon: return OpenTopcon(path);
    case IOCTReader::Heidelberg: return OpenHeidelberg(path);
    case IOCTReader::Optovue: return OpenOptovue(path, choice.fileSize);
    case IOCTReader::Bioptigen: return OpenBioptigen(path);
    case IOCTReader::Canon: return OpenCanon(path);
    case IOCTReader::DICOMExact: return OpenDICOM(path, IDICOM_DICOM);
    case IOCTReader::DICOMOtherCase: return OpenDICOM(path, IDICOM_DICOM_OTHERCASE);
    case IOCTReader::DCM: return OpenDICOM(path, IDICOM_DCM);
    case IOCTReader::MetaImage: return OpenITKImage(path, IMANUFACTURER_METAIMAGE);
    case IOCTReader::Analyze: return OpenITKImage(path, IMANUFACTURER_ANALYZE);
    case IOCTReader::NIfTI: return OpenITKImage(path, IMANUFACTURER_NIFTI);
    case IOCTReader::TIFF: return OpenITKImage(path, IMANUFACTURER_TIFF);
    case IOCTReader::None: break;
    }
    PrintUnsupported();
    return -2;
}

int IOCT::OpenITKImage(const char* path, IMANUFACTURER kind)
{
    if (path == nullptr)
        return PrintFileError("");
    ITKVolume read;
    int status = -1;
    try
    {
        status = ReadITKVolume(path, read);
    }
    catch (const itk::ExceptionObject& e)
    {
        PrintLibraryError(path, e.GetDescription());
    }
    catch (const std::bad_alloc&)
    {
        PrintLibraryError(path, "not enough memory for the volume");
    }
    catch (const std::exception& e)
    {
        PrintLibraryError(path, e.what());
    }
    if (status != 0)
        return status;

    manufacturer = kind;
    laterality = ILATERALITY_NA;
    centerType = ISCANCENTERTYPE_NA;
    image = read.image;
    size = read.size;
    voxelSize = read.voxelSize;
    // Samples of any other type are held in all 16 bits: a volume that held
    // an 8-bit file before must not save them as 8-bit.
    bytesPerVoxel = read.bytesPerVoxel != 0 ? read.bytesPerVoxel : 2;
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
        ImageType::RegionType region;
        region.SetSize({{itk::SizeValueType(std::max(newSize.x, 0)),
                         itk::SizeValueType(std::max(newSize.y, 0)),
                         itk::SizeValueType(std::max(newSize.z, 0))}});
        created->SetRegions(region);
        created->SetSpacing(ImageSpacing(newSize, newVoxelSize));
        created->Allocate();
        image = created;
        return true;
    }
    catch (const std::bad_alloc&)
    {
        std::cout << "Error: not enough memory for a volume of " << newSize.x << " x " << newSize.y
                  << " x " << newSize.z << " samples" << std::endl;
    }
    catch (const itk::ExceptionObject& e)
    {
        std::cout << "Error: " << e.GetDescription() << std::endl;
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
    if (!image || path == nullptr)
    {
        PrintLibraryError(path, "no volume to save");
        return -1;
    }
    if (bytesPerVoxel != 1 && bytesPerVoxel != 2)
    {
        std::cerr << path << ": cannot write samples of " << bytesPerVoxel << " bytes" << std::endl;
        return -2;
    }
    // The library writes a temporary folder's file (and its companions), which
    // replace the target only once complete. A MetaImage header names its
    // data file: each save writes a data file of its own name, so that the
    // pair on disk always matches, and the old data go once the new header
    // is in place.
    const MetaImagePair pair = MetaImagePairFor(path);
    AtomicFileWriter file;
    if (!file.OpenStaged(path, pair.stagedHeader))
        return file.Commit();
    const std::string staged = file.StagedPath();
    try
    {
        if (bytesPerVoxel == 2)
        {
            auto writer = itk::ImageFileWriter<ImageType>::New();
            writer->SetFileName(staged);
            writer->SetInput(image);
            writer->Update();
        }
        else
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
            writer->SetFileName(staged);
            writer->SetInput(bytes);
            writer->Update();
        }
        if (!ReadsBack(staged, image, bytesPerVoxel))
        {
            PrintLibraryError(path, "the file written does not read back whole (is the disk full?)");
            return -1;
        }
        // Saves of one folder's MetaImage pairs, from any process, take
        // turns to put their header in place and sweep: a sweep never sees
        // another save's data file half way.
        const FolderLock lock(pair);
        const int status = file.Commit();
        if (status == 0)
            RemoveOldMetaImageData(pair);
        return status;
    }
    catch (const itk::ExceptionObject& e)
    {
        PrintLibraryError(path, e.GetDescription());
    }
    catch (const std::bad_alloc&)
    {
        PrintLibraryError(path, "not enough memory to write the volume");
    }
    catch (const std::exception& e)
    {
        PrintLibraryError(path, e.what());
    }
    return -1;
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
    if (!image)
        return;
    try
    {
        image->SetSpacing(ImageSpacing(size, newVoxelSize));
    }
    catch (const itk::ExceptionObject& e)
    {
        std::cerr << "Error: " << e.GetDescription() << std::endl;
    }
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
