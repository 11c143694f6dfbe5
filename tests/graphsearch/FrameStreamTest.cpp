/*
 * Tests writing and reading single LZ4 frames through `QUORBIS::compress_write_frame` and
 * `QUORBIS::decompress_read_frame` on binary file streams. Small helpers make deterministic sample
 * content, write a frame with an optional tail and read one back into a buffer followed by guard
 * bytes. The tests cover round trips that must leave the stream just past the frame, the empty
 * frame, interchange with the `lz4` command, cut or damaged files that must fail without writing
 * past the declared size, and streams that are closed or missing.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "graphsearch/lz4_frame_stream.h"

namespace
{

std::string TempPath(const std::string& name)
{
    // Every call with the same name returns the same path, so each loop pass overwrites the
    // previous file.
    return testing::TempDir() + "lamivex_frame_" + name;
}

// Compressible bytes: runs and repeated words with some noise.
std::vector<char> SampleBytes(size_t size, unsigned seed)
{
    // Seeding makes the content reproducible: about one byte in eight is random, the rest cycle
    // through a 13-character pattern.
    std::mt19937 rng(seed);
    std::vector<char> bytes(size);
    for (size_t i = 0; i < size; ++i)
        bytes[i] = (rng() % 8 == 0) ? char(rng()) : char("retina layer "[i % 13]);
    return bytes;
}

std::vector<char> ReadFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::vector<char>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

void WriteFile(const std::string& path, const std::vector<char>& bytes)
{
    std::ofstream out(path, std::ios::binary);
    out.write(bytes.data(), std::streamsize(bytes.size()));
}

// Writes one frame of content followed by a tail, returns the file's bytes.
std::vector<char> WriteFrame(const std::string& path, const std::vector<char>& content, const std::string& tail = "")
{
    {
        // The inner scope closes the stream so the frame and tail are flushed before the file is
        // read back.
        std::ofstream out(path, std::ios::binary);
        EXPECT_EQ(QUORBIS::compress_write_frame(content.data(), content.size(), out), 0);
        out << tail;
    }
    return ReadFile(path);
}

// Reads one frame into a buffer of exactly `room` bytes followed by guard
// bytes, checks the guard, and returns the result.
int ReadFrame(const std::string& path, size_t room, std::vector<char>& content, size_t& size)
{
    // The 64 bytes past `room` are filled with 0x5a, and any changed byte among them shows a write
    // beyond the declared size.
    std::vector<char> buffer(room + 64, '\x5a');
    std::ifstream in(path, std::ios::binary);
    const int result = QUORBIS::decompress_read_frame(buffer.data(), size, in);
    for (size_t i = room; i < buffer.size(); ++i)
    {
        if (buffer[i] != '\x5a')
        {
            ADD_FAILURE() << "wrote beyond the declared size at " << i;
            break;
        }
    }
    // Clamping to `room` keeps the copy inside the buffer even when the reported size is larger.
    content.assign(buffer.begin(), buffer.begin() + std::min(size, room));
    return result;
}

} // namespace

TEST(FrameStream, RoundTripLeavesTheStreamAfterTheFrame)
{
    const size_t sizes[] = {0, 1, 1000, 262144, 524288, 524289, 3 * 524288 + 17};
    for (size_t size : sizes)
    {
        const std::string path = TempPath("roundtrip");
        const std::vector<char> content = SampleBytes(size, unsigned(size));
        const std::vector<char> file = WriteFrame(path, content, "TAIL");
        if (size == 0)
        {
            EXPECT_EQ(file.size(), 11u + 4u); // header 7, end mark 4, tail
        }

        // One extra byte keeps the buffer non-empty when the size is 0.
        std::vector<char> buffer(size + 1);
        // The sentinel shows that the reader overwrites the size rather than leaving it.
        size_t got = 12345;
        std::ifstream in(path, std::ios::binary);
        ASSERT_EQ(QUORBIS::decompress_read_frame(buffer.data(), got, in), 0) << size;
        EXPECT_EQ(got, size);
        EXPECT_TRUE(std::equal(content.begin(), content.end(), buffer.begin())) << size;
        // The zero fill ends the string after the four bytes read.
        char tail[5] = {0};
        in.read(tail, 4);
        EXPECT_EQ(std::string(tail), "TAIL") << size;
    }
}

TEST(FrameStream, EmptyFrameAloneReadsAsSizeZero)
{
    const std::string path = TempPath("empty");
    ASSERT_EQ(WriteFrame(path, {}).size(), 11u);
    std::vector<char> content;
    size_t size = 99;
    EXPECT_EQ(ReadFrame(path, 0, content, size), 0);
    EXPECT_EQ(size, 0u);
}

TEST(FrameStream, LZ4CommandDecodesOurFramesAndWeReadItsFrames)
{
    // The probe runs through the shell, and any nonzero status skips the test.
    if (std::system("lz4 --version > /dev/null 2>&1") != 0)
        GTEST_SKIP() << "lz4 command not installed";
    const std::vector<char> content = SampleBytes(700000, 3);
    const std::string ours = TempPath("ours.lz4");
    WriteFrame(ours, content);
    const std::string decoded = TempPath("ours.out");
    ASSERT_EQ(std::system(("lz4 -d -f -q " + ours + " " + decoded).c_str()), 0);
    EXPECT_EQ(ReadFile(decoded), content);

    // A frame of the command with its content size recorded.
    const std::string raw = TempPath("theirs.raw");
    const std::string theirs = TempPath("theirs.lz4");
    WriteFile(raw, content);
    ASSERT_EQ(std::system(("lz4 -f -q --content-size " + raw + " " + theirs).c_str()), 0);
    std::vector<char> back;
    size_t size = 0;
    EXPECT_EQ(ReadFrame(theirs, content.size(), back, size), 0);
    EXPECT_EQ(back, content);

    // Without a recorded size there is no declared room: refused.
    ASSERT_EQ(std::system(("lz4 -f -q --no-content-size " + raw + " " + theirs).c_str()), 0);
    // The same reader that accepted the frame with a recorded size returns -1 when the size is
    // absent.
    EXPECT_EQ(ReadFrame(theirs, content.size(), back, size), -1);
}

TEST(FrameStream, CutOrCorruptFramesFailWithoutOverrun)
{
    const std::vector<char> content = SampleBytes(600000, 9);
    const std::string path = TempPath("whole");
    const std::vector<char> file = WriteFrame(path, content);
    const std::string cut = TempPath("cut");

    // The cuts range from an empty file through the header region to one byte short of the whole
    // frame, and each must be refused.
    const size_t lengths[] = {0, 1, 6, 7, 10, 15, file.size() / 2, file.size() - 4, file.size() - 1};
    for (size_t length : lengths)
    {
        WriteFile(cut, std::vector<char>(file.begin(), file.begin() + length));
        std::vector<char> back;
        size_t size = 0;
        EXPECT_EQ(ReadFrame(cut, content.size(), back, size), -1) << "cut at " << length;
        // Even on failure the reported size must stay within the room given.
        EXPECT_LE(size, content.size());
    }

    struct Corruption
    {
        const char* name;
        size_t offset;
    };
    const Corruption corruptions[] = {{"magic", 0}, {"header checksum", 14}, {"block size", 16}};
    for (const Corruption& c : corruptions)
    {
        std::vector<char> bad = file;
        // XOR with a nonzero mask always changes the byte at the named offset.
        bad[c.offset] = char(bad[c.offset] ^ 0x5c);
        WriteFile(cut, bad);
        std::vector<char> back;
        size_t size = 0;
        EXPECT_EQ(ReadFrame(cut, content.size(), back, size), -1) << c.name;
    }

    // Random damage anywhere: never a write beyond the declared size.
    std::mt19937 rng(5);
    for (int round = 0; round < 40; ++round)
    {
        std::vector<char> bad = file;
        for (int k = 0; k < 4; ++k)
            bad[rng() % bad.size()] = char(rng());
        WriteFile(cut, bad);
        std::vector<char> back;
        size_t size = 0;
        // The result is not checked, because random damage may or may not be detected; the guard
        // check inside `ReadFrame` and the size bound still apply.
        ReadFrame(cut, content.size(), back, size);
        EXPECT_LE(size, content.size());
    }
}

TEST(FrameStream, FailedStreamsAreReported)
{
    const std::vector<char> content = SampleBytes(1000, 1);
    std::ofstream closed;
    // A default-constructed `ofstream` is not open, so the write must report -1.
    EXPECT_EQ(QUORBIS::compress_write_frame(content.data(), content.size(), closed), -1);
    std::ifstream missing(TempPath("does_not_exist"), std::ios::binary);
    std::vector<char> buffer(16);
    // A nonzero start shows that a failed read resets the size to 0.
    size_t size = 7;
    EXPECT_EQ(QUORBIS::decompress_read_frame(buffer.data(), size, missing), -1);
    EXPECT_EQ(size, 0u);
}
