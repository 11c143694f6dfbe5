/*
 * Writes one memory block as a single LZ4 frame to a file stream and reads it back. The writer
 * compresses the block in pieces of kPieceSize bytes into one reused buffer and writes each result
 * straight out, between the frame's begin and end records. The reader parses the header from a
 * fixed-size read, seeks back over the bytes the header did not use, and then reads exactly as
 * many bytes as the decompressor asks for next, each time writing at most kOutputRoom bytes into
 * data until the declared content size is reached. Small wrappers free the LZ4 contexts on every
 * return.
 */
#include "graphsearch/lz4_frame_stream.h"

#include <cstring>
#include <new>
#include <vector>

#include <lz4frame.h>

namespace QUORBIS
{

namespace
{

constexpr size_t kPieceSize = 524288;  // bytes fed to the compressor per call
constexpr size_t kOutputRoom = 262144; // bytes the decompressor may write per call

// Releases an LZ4 context on every path.
struct CompressionContext
{
    LZ4F_cctx* ctx = nullptr;
    ~CompressionContext() { LZ4F_freeCompressionContext(ctx); }
};

struct DecompressionContext
{
    LZ4F_dctx* ctx = nullptr;
    ~DecompressionContext() { LZ4F_freeDecompressionContext(ctx); }
};

bool WriteBytes(std::ofstream& out, const std::vector<char>& buffer, size_t count)
{
    if (count > 0)
        out.write(buffer.data(), std::streamsize(count));
    return bool(out);
}

} // namespace

int compress_write_frame(const char* data, size_t size, std::ofstream& out)
{
    LZ4F_preferences_t prefs;
    std::memset(&prefs, 0, sizeof(prefs));
    prefs.frameInfo.blockSizeID = LZ4F_max256KB;
    // Linked blocks of up to 256 KB without checksums; the content size is stored so the reader
    // knows how much room to expect.
    prefs.frameInfo.blockMode = LZ4F_blockLinked;
    prefs.frameInfo.contentChecksumFlag = LZ4F_noContentChecksum;
    prefs.frameInfo.frameType = LZ4F_frame;
    prefs.frameInfo.contentSize = size;
    prefs.frameInfo.dictID = 0;
    prefs.frameInfo.blockChecksumFlag = LZ4F_noBlockChecksum;
    prefs.compressionLevel = 0;
    prefs.autoFlush = 0;

    std::vector<char> buffer;
    try
    {
        // Sized by LZ4F_compressBound for a full piece, so any single update, and also the begin
        // and end records, fit into this buffer.
        buffer.resize(LZ4F_compressBound(kPieceSize, &prefs));
    }
    catch (const std::bad_alloc&)
    {
        return -1;
    }
    CompressionContext cctx;
    if (LZ4F_isError(LZ4F_createCompressionContext(&cctx.ctx, LZ4F_VERSION)))
        return -1;

    size_t n = LZ4F_compressBegin(cctx.ctx, buffer.data(), buffer.size(), &prefs);
    if (LZ4F_isError(n) || !WriteBytes(out, buffer, n))
        return -1;
    size_t done = 0;
    // A do-while, so an empty block still passes one update of 0 bytes before the end record.
    do
    {
        // Example: size 1200000 gives pieces of 524288, 524288 and 151424 bytes.
        const size_t piece = size - done < kPieceSize ? size - done : kPieceSize;
        n = LZ4F_compressUpdate(cctx.ctx, buffer.data(), buffer.size(), data + done, piece, nullptr);
        if (LZ4F_isError(n) || !WriteBytes(out, buffer, n))
            return -1;
        done += piece;
    } while (done < size);
    n = LZ4F_compressEnd(cctx.ctx, buffer.data(), buffer.size(), nullptr);
    if (LZ4F_isError(n) || !WriteBytes(out, buffer, n))
        return -1;
    return 0;
}

int decompress_read_frame(char* data, size_t& size, std::ifstream& in)
{
    size = 0;
    DecompressionContext dctx;
    if (LZ4F_isError(LZ4F_createDecompressionContext(&dctx.ctx, LZ4F_VERSION)))
        return -1;

    // The header is at most 19 bytes; the smallest frame (empty) is 11.
    char header[LZ4F_HEADER_SIZE_MAX];
    in.read(header, sizeof(header));
    const size_t got = size_t(in.gcount());
    if (got == 0)
        return -1;
    // A stream shorter than the header buffer has hit end-of-file; clearing the flags lets the
    // seekg below work.
    in.clear();
    LZ4F_frameInfo_t info;
    std::memset(&info, 0, sizeof(info));
    size_t taken = got;
    // taken returns the header bytes actually used, and want is the number of bytes the
    // decompressor wants next.
    size_t want = LZ4F_getFrameInfo(dctx.ctx, &info, header, &taken);
    if (LZ4F_isError(want))
        return -1;
    if (taken != got)
        in.seekg(std::streamoff(taken) - std::streamoff(got), std::ios_base::cur);
    if (!in)
        return -1;

    // The destination holds the content size the header declares; a frame
    // without one may hold nothing.
    const size_t room = size_t(info.contentSize);
    std::vector<char> source;
    while (want != 0)
    {
        try
        {
            if (source.size() < want)
                source.resize(want);
        }
        catch (const std::bad_alloc&)
        {
            return -1;
        }
        in.read(source.data(), std::streamsize(want));
        const size_t read = size_t(in.gcount());
        if (read != want)
            return -1; // cut short
        // Example: room 300000 and 262144 bytes already produced leave at most 37856; with no room
        // left, a null destination is passed.
        size_t produced = room - size < kOutputRoom ? room - size : kOutputRoom;
        size_t consumed = read;
        const size_t next =
            LZ4F_decompress(dctx.ctx, produced ? data + size : nullptr, &produced, source.data(), &consumed, nullptr);
        if (LZ4F_isError(next))
            return -1;
        size += produced;
        if (consumed != read)
            in.seekg(std::streamoff(consumed) - std::streamoff(read), std::ios_base::cur);
        if (!in)
            return -1;
        if (next != 0 && consumed == 0 && produced == 0)
            return -1; // more content than declared
        want = next;
    }
    return 0;
}

} // namespace QUORBIS
