#include "octlib/IOCT.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <new>
#include <string>

#include <dcmtk/config/osconfig.h>
#include <dcmtk/dcmdata/dcdatset.h>
#include <dcmtk/dcmdata/dcdeftag.h>
#include <dcmtk/dcmdata/dcfilefo.h>
#include <dcmtk/dcmdata/dcxfer.h>
#include <dcmtk/dcmjpeg/djdecode.h>

#include "octlib/VolumeGeometry.h"

namespace OCTLib
{

namespace
{

const char kRotated[] = "DECRYPTED\\UNCOMPRESSED\\ROTATED";
const char kRotatedFlipped[] = "DECRYPTED\\UNCOMPRESSED\\ROTATED\\FLIPPED";

int MissingAttribute(const char* name)
{
    std::cout << "Error: No DICOM header - " << name << std::endl;
    return -6;
}

std::string ToLower(std::string text)
{
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return char(std::tolower(c)); });
    return text;
}

IMANUFACTURER ManufacturerOf(const std::string& text)
{
    struct Word
    {
        const char* word;
        IMANUFACTURER maker;
    };
    static const Word kWords[] = {
        {"zeiss", IMANUFACTURER_ZEISS},         {"cirrus", IMANUFACTURER_ZEISS},
        {"topcon", IMANUFACTURER_TOPCON},       {"heidelberg", IMANUFACTURER_HEIDELBERG},
        {"optovue", IMANUFACTURER_OPTOVUE},     {"nidek", IMANUFACTURER_NIDEK},
        {"bioptigen", IMANUFACTURER_BIOPTIGEN}, {"canon", IMANUFACTURER_CANON},
        {"optos", IMANUFACTURER_OPTOS}};
    const std::string lower = ToLower(text);
    for (const Word& w : kWords)
        if (lower.find(w.word) != std::string::npos)
            return w.maker;
    return IMANUFACTURER_NA;
}

ILATERALITY LateralityOf(const OFString& text)
{
    if (text == "OD" || text == "R")
        return ILATERALITY_OD;
    if (text == "OS" || text == "L")
        return ILATERALITY_OS;
    return ILATERALITY_NA;
}

bool GetText(DcmDataset* data, const DcmTagKey& tag, OFString& value, unsigned long pos,
             bool searchIntoSub)
{
    return data->findAndGetOFString(tag, value, pos, searchIntoSub ? OFTrue : OFFalse).good();
}

// Where the samples of frame f go.
enum class Placement
{
    FileOrder,
    Reversed,
    Rotated
};

// Copies size.z frames of sx * sy samples into the volume as placement says.
template <typename Sample>
void PlaceFrames(const Sample* frames, const I3DPoint& size, Placement placement,
                 unsigned short* out)
{
    const size_t sx = size_t(size.x), sy = size_t(size.y), sz = size_t(size.z);
    const size_t frameSamples = sx * sy;
    for (size_t f = 0; f < sz; ++f)
    {
        const Sample* in = frames + f * frameSamples;
        const size_t z = placement == Placement::Reversed ? sz - 1 - f : f;
        unsigned short* bscan = out + z * frameSamples;
        if (placement == Placement::Rotated)
            for (size_t i = 0; i < frameSamples; ++i)
                bscan[i] = in[frameSamples - 1 - i];
        else
            std::copy(in, in + frameSamples, bscan);
    }
}

} // namespace

int IOCT::OpenDICOM(const char* path, IDICOM flavour)
{
    centerType = ISCANCENTERTYPE_NA;
    try
    {
        DcmFileFormat file;
        const OFCondition loaded = file.loadFile(path, EXS_Unknown, EGL_noChange, 4096, ERM_autoDetect);
        if (loaded.bad())
        {
            std::cerr << path << ": " << loaded.text() << std::endl;
            return -1;
        }
        DcmDataset* data = file.getDataset();
        if (data == nullptr)
            return PrintFileError(path);

        DJDecoderRegistration::registerCodecs();
        data->chooseRepresentation(EXS_LittleEndianExplicit, nullptr);
        DJDecoderRegistration::cleanup();

        OFString text;
        if (!GetText(data, DCM_Manufacturer, text, 0, false))
            return MissingAttribute("Manufacturer");
        manufacturer = ManufacturerOf(text.c_str());

        Uint16 columns = 0, rows = 0;
        Sint32 frames = 0;
        if (data->findAndGetUint16(DCM_Columns, columns).bad())
            return MissingAttribute("Columns");
        size.x = columns;
        if (data->findAndGetUint16(DCM_Rows, rows).bad())
            return MissingAttribute("Rows");
        size.y = rows;
        if (data->findAndGetSint32(DCM_NumberOfFrames, frames).bad())
            return MissingAttribute("NumberOfFrames");
        size.z = frames;

        OFString first;
        if (!GetText(data, DCM_PixelSpacing, first, 0, true))
            return MissingAttribute("PixelSpacing");
        float a = float(std::atof(first.c_str()));
        float b;
        const size_t comma = first.find(',');
        if (comma != OFString_npos)
            b = float(std::atof(first.c_str() + comma + 1));
        else
        {
            OFString second;
            if (!GetText(data, DCM_PixelSpacing, second, 1, true))
                return MissingAttribute("PixelSpacing");
            b = float(std::atof(second.c_str()));
        }
        voxelSize.x = std::max(a, b);
        voxelSize.y = std::min(a, b);

        bool zFromSliceThickness = false;
        if (flavour == IDICOM_DICOM)
            voxelSize.z = size.z > 0 ? float(size.x) * voxelSize.x / float(size.z) : 0.0f;
        else if (GetText(data, DCM_SpacingBetweenSlices, text, 0, false))
            voxelSize.z = float(std::atof(text.c_str()));
        else if (GetText(data, DCM_SliceThickness, text, 0, true))
        {
            voxelSize.z = float(std::atof(text.c_str()));
            zFromSliceThickness = true;
        }
        else
            return MissingAttribute("SpacingBetweenSlices, SliceThickness");

        Uint16 bits = 0;
        if (data->findAndGetUint16(DCM_BitsAllocated, bits).bad())
            return MissingAttribute("BitsAllocated");
        bytesPerVoxel = bits / 8;

        if (GetText(data, DCM_Laterality, text, 0, false) ||
            GetText(data, DCM_ImageLaterality, text, 0, false))
            laterality = LateralityOf(text);
        else
            return MissingAttribute("Laterality, ImageLaterality");

        Placement placement = Placement::FileOrder;
        if (flavour == IDICOM_DICOM_OTHERCASE && manufacturer == IMANUFACTURER_ZEISS)
        {
            OFString derivation;
            if (data->findAndGetOFStringArray(DCM_DerivationDescription, derivation).bad())
                return MissingAttribute("DerivationDescription");
            if (derivation == kRotated)
                placement = Placement::Rotated;
            else if (derivation == kRotatedFlipped)
                placement = Placement::Reversed;
            else if (!derivation.empty())
            {
                std::cerr << path << ": unknown DerivationDescription" << std::endl;
                PrintUnsupported();
                return -2;
            }
        }
        else if (flavour == IDICOM_DICOM_OTHERCASE && manufacturer == IMANUFACTURER_HEIDELBERG)
            placement = Placement::Reversed;
        else if (flavour == IDICOM_DCM && bytesPerVoxel == 1 && zFromSliceThickness)
            placement = Placement::Reversed;

        if ((bytesPerVoxel != 1 && bytesPerVoxel != 2) || CheckVolumeGeometry(size, voxelSize) != 0)
        {
            if (bytesPerVoxel != 1 && bytesPerVoxel != 2)
                PrintUnsupported();
            return -2;
        }
        if (DcmXfer(data->getCurrentXfer()).isEncapsulated())
        {
            std::cerr << path << ": compressed pixel data that cannot be decoded ("
                      << DcmXfer(data->getOriginalXfer()).getXferName() << ")" << std::endl;
            PrintUnsupported();
            return -2;
        }

        const uint64_t needed = VoxelCount(size);
        unsigned long count = 0;
        const Uint8* bytes = nullptr;
        const Uint16* words = nullptr;
        const bool found = bytesPerVoxel == 2
                               ? data->findAndGetUint16Array(DCM_PixelData, words, &count).good()
                               : data->findAndGetUint8Array(DCM_PixelData, bytes, &count).good();
        if (!found || uint64_t(count) < needed || (bytes == nullptr && words == nullptr))
            return MissingAttribute("PixelData");

        if (!CreateITKImage(size, voxelSize))
            return -1;
        if (bytesPerVoxel == 2)
            PlaceFrames(words, size, placement, image->GetBufferPointer());
        else
            PlaceFrames(bytes, size, placement, image->GetBufferPointer());
        isLoaded = true;
        return 0;
    }
    catch (const std::bad_alloc&)
    {
        std::cerr << path << ": not enough memory" << std::endl;
    }
    catch (const std::exception& e)
    {
        std::cerr << path << ": " << e.what() << std::endl;
    }
    return -1;
}

} // namespace OCTLib
