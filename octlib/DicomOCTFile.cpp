#include "octlib/DicomOCTFile.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cmath>
#include <limits>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <new>
#include <string>

#include <dcmtk/config/osconfig.h>
#include <dcmtk/dcmdata/dcdatset.h>
#include <dcmtk/dcmdata/dcdeftag.h>
#include <dcmtk/dcmdata/dcfilefo.h>
#include <dcmtk/dcmdata/dcpixel.h>
#include <dcmtk/dcmdata/dcpixseq.h>
#include <dcmtk/dcmdata/dcpxitem.h>
#include <dcmtk/dcmdata/dcxfer.h>
#include <dcmtk/dcmjpeg/djdecode.h>

#include <unistd.h>

#include "octlib/RegularFile.h"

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

int Unsupported()
{
    std::cout << "Error: Unsupported OCT" << std::endl;
    return -2;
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

// Copies size.z frames of sx * sy samples into the volume as placement says.
template <typename Sample>
void PlaceFrameSamples(const Sample* frames, const I3DPoint& size, DicomFramePlacement placement,
                 uint16_t* out)
{
    const size_t sx = size_t(size.x), sy = size_t(size.y), sz = size_t(size.z);
    const size_t frameSamples = sx * sy;
    for (size_t f = 0; f < sz; ++f)
    {
        const Sample* in = frames + f * frameSamples;
        const size_t z = placement == DicomFramePlacement::Reversed ? sz - 1 - f : f;
        uint16_t* bscan = out + z * frameSamples;
        if (placement == DicomFramePlacement::Rotated)
            for (size_t i = 0; i < frameSamples; ++i)
                bscan[i] = in[frameSamples - 1 - i];
        else
            std::copy(in, in + frameSamples, bscan);
    }
}

// Lines and samples per line from the frame header of the JPEG stream that a
// fragment begins; false when it begins none or the header is not within it.
bool JpegFrameSize(const Uint8* data, size_t length, unsigned& lines, unsigned& samples)
{
    if (data == nullptr || length < 4 || data[0] != 0xFF || data[1] != 0xD8)
        return false;
    size_t i = 2;
    while (i + 1 < length)
    {
        if (data[i] != 0xFF)
            return false;
        const Uint8 marker = data[i + 1];
        if (marker == 0xFF) // fill byte
        {
            ++i;
            continue;
        }
        i += 2;
        if (marker == 0x01 || (marker >= 0xD0 && marker <= 0xD7))
            continue; // markers without a segment
        if (marker == 0xDA || marker == 0xD9 || i + 2 > length)
            return false;
        const size_t segment = size_t(data[i]) << 8 | data[i + 1];
        if (segment < 2 || segment > length - i)
            return false;
        const bool frameHeader =
            marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC;
        if (frameHeader)
        {
            if (segment < 7)
                return false;
            lines = unsigned(data[i + 3]) << 8 | data[i + 4];
            samples = unsigned(data[i + 5]) << 8 | data[i + 6];
            return true;
        }
        i += segment;
    }
    return false;
}

// False when a compressed frame holds another number of rows or columns than
// the data set declares (the decoder pads smaller frames to the declared
// size, so the volume would hold samples that no file gave), or when the
// fragments are far too short for the frames they begin: the decoder
// allocates the declared frames before it finds the data missing. A JPEG
// stream codes at least one bit per block of 8 x 8 samples, so a byte of it
// gives at most 1024 bytes of 16-bit samples; twice that is allowed.
bool CompressedFramesAreSound(DcmDataset* data, const char* path)
{
    Uint16 rows = 0, columns = 0, bits = 16;
    DcmElement* element = nullptr;
    data->findAndGetUint16(DCM_BitsAllocated, bits);
    if (data->findAndGetUint16(DCM_Rows, rows).bad() ||
        data->findAndGetUint16(DCM_Columns, columns).bad() ||
        data->findAndGetElement(DCM_PixelData, element).bad() || element == nullptr ||
        element->ident() != EVR_PixelData)
        return true; // left to the attribute checks
    DcmPixelSequence* sequence = nullptr;
    if (static_cast<DcmPixelData*>(element)
            ->getEncapsulatedRepresentation(data->getOriginalXfer(), nullptr, sequence)
            .bad() ||
        sequence == nullptr)
        return true;
    uint64_t frames = 0, compressedBytes = 0;
    for (unsigned long n = 1; n < sequence->card(); ++n) // item 0: the offset table
    {
        DcmPixelItem* item = nullptr;
        Uint8* fragment = nullptr;
        if (sequence->getItem(item, n).bad() || item == nullptr ||
            item->getUint8Array(fragment).bad())
            continue;
        compressedBytes += item->getLength();
        unsigned lines = 0, samples = 0;
        if (!JpegFrameSize(fragment, item->getLength(), lines, samples))
            continue;
        ++frames;
        if (lines != rows || samples != columns)
        {
            std::cerr << path << ": a compressed frame of " << samples << " x " << lines
                      << " samples in a file of " << columns << " x " << rows << std::endl;
            return false;
        }
    }
    constexpr uint64_t kMaxInflation = 2048;
    const uint64_t frameBytes = uint64_t(rows) * uint64_t(columns) * (bits > 8 ? 2 : 1);
    if (frames * frameBytes > kMaxInflation * compressedBytes + (uint64_t(1) << 16))
    {
        std::cerr << path << ": " << compressedBytes << " bytes of compressed data for " << frames
                  << " frames of " << columns << " x " << rows << " samples" << std::endl;
        return false;
    }
    return true;
}

} // namespace

DicomOCTFile::DicomOCTFile() = default;
DicomOCTFile::~DicomOCTFile() = default;

int DicomOCTFile::Load(const char* filePath)
{
    path = filePath;
    // The library would block on a pipe: regular files only.
    const int probe = OpenRegularFile(filePath);
    if (probe < 0)
    {
        std::perror(filePath);
        return -1;
    }
    close(probe);
    try
    {
        file.reset(new DcmFileFormat());
        const OFCondition loaded =
            file->loadFile(filePath, EXS_Unknown, EGL_noChange, 4096, ERM_autoDetect);
        if (loaded.bad() || file->getDataset() == nullptr)
        {
            std::cerr << filePath << ": " << loaded.text() << std::endl;
            file.reset();
            return -1;
        }
        Sint32 frames = 0;
        framesDeclared = file->getDataset()->findAndGetSint32(DCM_NumberOfFrames, frames).good();
        declaredFrames = frames;
        // Frames that are not sound are left compressed, which the header
        // check refuses.
        if (CompressedFramesAreSound(file->getDataset(), filePath))
        {
            DJDecoderRegistration::registerCodecs();
            file->getDataset()->chooseRepresentation(EXS_LittleEndianExplicit, nullptr);
            DJDecoderRegistration::cleanup();
        }
        return 0;
    }
    catch (const std::exception& e)
    {
        std::cerr << filePath << ": " << e.what() << std::endl;
    }
    file.reset();
    return -1;
}

int DicomOCTFile::ReadHeader(IDICOM flavour, DicomOCTHeader& h)
{
    if (!file)
        return -1;
    DcmDataset* data = file->getDataset();
    OFString text;
    if (!GetText(data, DCM_Manufacturer, text, 0, false))
        return MissingAttribute("Manufacturer");
    h.manufacturer = ManufacturerOf(text.c_str());
    h.membersRead = 1;

    Uint16 columns = 0, rows = 0;
    Sint32 frames = 0;
    if (data->findAndGetUint16(DCM_Columns, columns).bad())
        return MissingAttribute("Columns");
    h.size.x = columns;
    h.membersRead = 2;
    if (data->findAndGetUint16(DCM_Rows, rows).bad())
        return MissingAttribute("Rows");
    h.size.y = rows;
    h.membersRead = 3;
    if (data->findAndGetSint32(DCM_NumberOfFrames, frames).bad())
        return MissingAttribute("NumberOfFrames");
    // Frames missing from compressed data make the pixel data short, as
    // they do in uncompressed data.
    h.size.z = framesDeclared ? declaredFrames : frames;
    h.membersRead = 4;

    OFString first;
    if (!GetText(data, DCM_PixelSpacing, first, 0, true))
        return MissingAttribute("PixelSpacing");
    const float a = float(std::atof(first.c_str()));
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
    // A number that is not finite has no place in the order: both become
    // NaN, which the geometry check refuses.
    const bool finite = std::isfinite(a) && std::isfinite(b);
    h.voxelSize.x = finite ? std::max(a, b) : std::numeric_limits<float>::quiet_NaN();
    h.voxelSize.y = finite ? std::min(a, b) : std::numeric_limits<float>::quiet_NaN();
    h.membersRead = 5;

    bool zFromSliceThickness = false;
    if (flavour == IDICOM_DICOM)
        h.voxelSize.z = h.size.z > 0 ? float(h.size.x) * h.voxelSize.x / float(h.size.z) : 0.0f;
    else if (GetText(data, DCM_SpacingBetweenSlices, text, 0, false))
        h.voxelSize.z = float(std::atof(text.c_str()));
    else if (GetText(data, DCM_SliceThickness, text, 0, true))
    {
        h.voxelSize.z = float(std::atof(text.c_str()));
        zFromSliceThickness = true;
    }
    else
        return MissingAttribute("SpacingBetweenSlices, SliceThickness");
    h.membersRead = 6;

    Uint16 bits = 0;
    if (data->findAndGetUint16(DCM_BitsAllocated, bits).bad())
        return MissingAttribute("BitsAllocated");
    h.bytesPerVoxel = bits / 8;
    h.membersRead = 7;

    if (!GetText(data, DCM_Laterality, text, 0, false) &&
        !GetText(data, DCM_ImageLaterality, text, 0, false))
        return MissingAttribute("Laterality, ImageLaterality");
    h.laterality = LateralityOf(text);
    h.membersRead = 8;

    h.placement = DicomFramePlacement::FileOrder;
    if (flavour == IDICOM_DICOM_OTHERCASE && h.manufacturer == IMANUFACTURER_ZEISS)
    {
        OFString derivation;
        if (data->findAndGetOFStringArray(DCM_DerivationDescription, derivation).bad())
            return MissingAttribute("DerivationDescription");
        if (derivation == kRotated)
            h.placement = DicomFramePlacement::Rotated;
        else if (derivation == kRotatedFlipped)
            h.placement = DicomFramePlacement::Reversed;
        else if (!derivation.empty())
        {
            std::cerr << path << ": unknown DerivationDescription" << std::endl;
            return Unsupported();
        }
    }
    else if (flavour == IDICOM_DICOM_OTHERCASE && h.manufacturer == IMANUFACTURER_HEIDELBERG)
        h.placement = DicomFramePlacement::Reversed;
    else if (flavour == IDICOM_DCM && h.bytesPerVoxel == 1 && zFromSliceThickness)
        h.placement = DicomFramePlacement::Reversed;

    if (h.bytesPerVoxel != 1 && h.bytesPerVoxel != 2)
        return Unsupported();
    if (DcmXfer(data->getCurrentXfer()).isEncapsulated())
    {
        std::cerr << path << ": compressed pixel data that cannot be decoded ("
                  << DcmXfer(data->getOriginalXfer()).getXferName() << ")" << std::endl;
        return Unsupported();
    }
    return 0;
}

int DicomOCTFile::FindPixels(const DicomOCTHeader& h)
{
    bytes = nullptr;
    words = nullptr;
    if (!file || h.size.x < 1 || h.size.y < 1 || h.size.z < 1)
        return MissingAttribute("PixelData");
    DcmDataset* data = file->getDataset();
    const uint64_t needed = uint64_t(h.size.x) * uint64_t(h.size.y) * uint64_t(h.size.z);
    unsigned long count = 0;
    const bool found = h.bytesPerVoxel == 2
                           ? data->findAndGetUint16Array(DCM_PixelData, words, &count).good()
                           : data->findAndGetUint8Array(DCM_PixelData, bytes, &count).good();
    if (!found || uint64_t(count) < needed || (bytes == nullptr && words == nullptr))
    {
        bytes = nullptr;
        words = nullptr;
        return MissingAttribute("PixelData");
    }
    return 0;
}

void DicomOCTFile::PlaceFrames(const DicomOCTHeader& h, uint16_t* out) const
{
    if (words != nullptr)
        PlaceFrameSamples(words, h.size, h.placement, out);
    else if (bytes != nullptr)
        PlaceFrameSamples(bytes, h.size, h.placement, out);
}

} // namespace OCTLib
