#include "octlib/DicomOCTFile.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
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

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include "octlib/RegularFile.h"

extern char** environ;

namespace OCTLib
{

namespace
{

const char kDecoderName[] = "lamivex_dicom_decode";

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

// What the header of the JPEG stream that a fragment begins tells.
enum class JpegHeader
{
    none,     // the fragment begins no JPEG stream
    frame,    // lines and samples read from its frame header
    malformed // it begins one, but its segments do not lead to a frame header
};

// Walks the marker segments from the start of the stream to its frame
// header, as the library's decoder does before it decodes. Only a plain
// chain of segments (each a marker with a length) counts: the decoder's own
// walk never returns from a TEM marker, and fill bytes or a broken chain
// would make it walk other positions than these.
JpegHeader ReadJpegHeader(const Uint8* data, size_t length, unsigned& lines, unsigned& samples)
{
    if (data == nullptr || length < 4 || data[0] != 0xFF || data[1] != 0xD8)
        return JpegHeader::none;
    size_t i = 2;
    while (i + 1 < length)
    {
        if (data[i] != 0xFF)
            return JpegHeader::malformed;
        const Uint8 marker = data[i + 1];
        if (marker == 0xFF || marker == 0x01 || marker == 0x00)
            return JpegHeader::malformed; // fill byte, TEM
        i += 2;
        if (marker >= 0xD0 && marker <= 0xD7)
            continue; // markers without a segment
        if (marker == 0xDA || marker == 0xD9 || marker == 0xD8 || i + 2 > length)
            return JpegHeader::malformed;
        const size_t segment = size_t(data[i]) << 8 | data[i + 1];
        if (segment < 2 || segment > length - i)
            return JpegHeader::malformed;
        const bool frameHeader =
            marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC;
        if (frameHeader)
        {
            if (segment < 7)
                return JpegHeader::malformed;
            lines = unsigned(data[i + 3]) << 8 | data[i + 4];
            samples = unsigned(data[i + 5]) << 8 | data[i + 6];
            return JpegHeader::frame;
        }
        i += segment;
    }
    return JpegHeader::malformed;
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
    Sint32 declaredFrames = 1;
    data->findAndGetSint32(DCM_NumberOfFrames, declaredFrames);
    // One fragment per frame: the decoder takes each fragment for the start
    // of a frame and walks its header.
    const bool fragmentPerFrame = sequence->card() >= 1 && declaredFrames >= 1 &&
                                  sequence->card() - 1 == static_cast<unsigned long>(declaredFrames);
    for (unsigned long n = 1; n < sequence->card(); ++n) // item 0: the offset table
    {
        DcmPixelItem* item = nullptr;
        Uint8* fragment = nullptr;
        if (sequence->getItem(item, n).bad() || item == nullptr ||
            item->getUint8Array(fragment).bad())
            continue;
        compressedBytes += item->getLength();
        unsigned lines = 0, samples = 0;
        const JpegHeader header = ReadJpegHeader(fragment, item->getLength(), lines, samples);
        if (header == JpegHeader::malformed || (header == JpegHeader::none && fragmentPerFrame))
        {
            std::cerr << path << ": a compressed frame without a sound JPEG header" << std::endl;
            return false;
        }
        if (header == JpegHeader::none)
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

// Reads exactly count bytes from fd before the deadline; false on the end of
// the data, an error or the deadline.
bool ReadBefore(int fd, void* into, size_t count, std::chrono::steady_clock::time_point deadline)
{
    auto* out = static_cast<unsigned char*>(into);
    while (count > 0)
    {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0)
            return false;
        pollfd ready{fd, POLLIN, 0};
        const int polled = poll(&ready, 1, int(std::min<int64_t>(left.count(), 1000)));
        if (polled < 0 && errno != EINTR)
            return false;
        if (polled <= 0)
            continue;
        const ssize_t n = read(fd, out, count);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        out += n;
        count -= size_t(n);
    }
    return true;
}

bool WriteAll(int fd, const void* from, size_t count)
{
    const auto* in = static_cast<const unsigned char*>(from);
    while (count > 0)
    {
        const ssize_t n = write(fd, in, count);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        in += n;
        count -= size_t(n);
    }
    return true;
}

// Where the decoding helper is: beside the running program (as installed),
// else where the build put it.
std::string DecoderPath()
{
    static const std::string found = [] {
        char self[4096];
        const ssize_t n = readlink("/proc/self/exe", self, sizeof(self) - 1);
        if (n > 0)
        {
            std::string beside(self, size_t(n));
            beside = beside.substr(0, beside.rfind('/') + 1) + kDecoderName;
            if (access(beside.c_str(), X_OK) == 0)
                return beside;
        }
#ifdef LAMIVEX_DICOM_DECODER
        return std::string(LAMIVEX_DICOM_DECODER);
#else
        return std::string();
#endif
    }();
    return found;
}

} // namespace

int DicomOCTFile::DecodeForParent(const char* filePath, int fd)
{
    DcmFileFormat format;
    if (format.loadFile(filePath, EXS_Unknown, EGL_noChange, 4096, ERM_autoDetect).bad() ||
        format.getDataset() == nullptr)
        return 1;
    DcmDataset* data = format.getDataset();
    DJDecoderRegistration::registerCodecs();
    const bool decoded = data->chooseRepresentation(EXS_LittleEndianExplicit, nullptr).good() &&
                         !DcmXfer(data->getCurrentXfer()).isEncapsulated();
    Uint16 bits = 0;
    data->findAndGetUint16(DCM_BitsAllocated, bits);
    uint64_t head[2] = {0, 0};
    const void* samples = nullptr;
    unsigned long count = 0;
    if (decoded && bits > 8)
    {
        const Uint16* words = nullptr;
        if (data->findAndGetUint16Array(DCM_PixelData, words, &count).good() && words != nullptr)
            head[0] = 2, samples = words;
    }
    else if (decoded)
    {
        const Uint8* bytes = nullptr;
        if (data->findAndGetUint8Array(DCM_PixelData, bytes, &count).good() && bytes != nullptr)
            head[0] = 1, samples = bytes;
    }
    head[1] = head[0] == 0 ? 0 : count;
    const bool sent = WriteAll(fd, head, sizeof(head)) &&
                      (head[0] == 0 || WriteAll(fd, samples, size_t(head[0] * head[1])));
    return sent ? 0 : 1;
}

bool DicomOCTFile::DecodeWithinTimeLimit(const char* filePath)
{
    DcmDataset* data = file->getDataset();
    Uint16 rows = 0, columns = 0;
    data->findAndGetUint16(DCM_Rows, rows);
    data->findAndGetUint16(DCM_Columns, columns);
    // The samples that the decoder may give: the declared frames (it never
    // makes more), 2 bytes each; the time allowed grows with them.
    const uint64_t frames = framesDeclared && declaredFrames > 0 ? uint64_t(declaredFrames) : 1;
    const uint64_t mostSamples = frames * rows * columns * 4;
    const unsigned seconds = unsigned(kDecodeSeconds + (2 * mostSamples >> 25));

    // The helper is a new program (spawned, not forked: no fork handlers of
    // the libraries run, whatever threads this process has), holding only
    // the file as its input and the pipe as its output.
    const std::string helper = DecoderPath();
    const int input = OpenRegularFile(filePath);
    int channel[2] = {-1, -1};
    if (helper.empty() || input < 0 || pipe2(channel, O_CLOEXEC) != 0)
    {
        std::cerr << filePath << ": the compressed frames cannot be decoded: "
                  << (helper.empty() ? "no decoder" : std::strerror(errno)) << std::endl;
        if (input >= 0)
            close(input);
        return false;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, input, 0);
    posix_spawn_file_actions_adddup2(&actions, channel[1], 1);
    posix_spawn_file_actions_addclosefrom_np(&actions, 3);
    const std::string parent = std::to_string(getpid()), limit = std::to_string(seconds);
    char* const arguments[] = {const_cast<char*>(helper.c_str()), const_cast<char*>(parent.c_str()),
                               const_cast<char*>(limit.c_str()), nullptr};
    std::cout.flush();
    std::cerr.flush();
    pid_t child = -1;
    const int spawned = posix_spawn(&child, helper.c_str(), &actions, nullptr, arguments, environ);
    posix_spawn_file_actions_destroy(&actions);
    close(input);
    close(channel[1]);
    if (spawned != 0)
    {
        std::cerr << filePath << ": the decoder " << helper << " cannot be started: " << std::strerror(spawned)
                  << std::endl;
        close(channel[0]);
        return false;
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    uint64_t head[2] = {0, 0};
    bool done = ReadBefore(channel[0], head, sizeof(head), deadline);
    const bool timedOut = std::chrono::steady_clock::now() >= deadline;
    if (done && (head[0] == 1 || head[0] == 2) && head[1] <= mostSamples)
    {
        try
        {
            decoded.resize(size_t(head[0] * head[1]));
            decodedWidth = int(head[0]);
            done = ReadBefore(channel[0], decoded.data(), decoded.size(), deadline);
        }
        catch (const std::bad_alloc&)
        {
            done = false;
        }
    }
    else
        done = false;
    close(channel[0]);
    kill(child, SIGKILL);
    while (waitpid(child, nullptr, 0) < 0 && errno == EINTR)
    {
    }
    if (!done)
    {
        decoded.clear();
        decodedWidth = 0;
        if (std::chrono::steady_clock::now() >= deadline || timedOut)
            std::cerr << filePath << ": decoding the compressed frames did not end within " << seconds
                      << " s" << std::endl;
    }
    return done;
}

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
        // Compressed frames are decoded in a child process that is ended
        // when it takes too long (the library's decoder can loop on damaged
        // data that no check before it finds). Frames that are not sound,
        // or that do not decode in time, stay compressed, which the header
        // check refuses.
        decoded.clear();
        decodedWidth = 0;
        if (DcmXfer(file->getDataset()->getOriginalXfer()).isEncapsulated() &&
            CompressedFramesAreSound(file->getDataset(), filePath))
            DecodeWithinTimeLimit(filePath);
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
    if (decodedWidth == 0 && DcmXfer(data->getCurrentXfer()).isEncapsulated())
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
    bool found = false;
    if (decodedWidth != 0)
    {
        // The samples that the decoding child gave, as the data set would
        // hold them decoded.
        found = decodedWidth == h.bytesPerVoxel;
        count = found ? decoded.size() / size_t(decodedWidth) : 0;
        if (found && decodedWidth == 2)
            words = reinterpret_cast<const uint16_t*>(decoded.data());
        else if (found)
            bytes = decoded.data();
    }
    else
        found = h.bytesPerVoxel == 2 ? data->findAndGetUint16Array(DCM_PixelData, words, &count).good()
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
