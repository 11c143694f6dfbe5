#ifndef OCTLIB_BINARYFILEREADER_H
#define OCTLIB_BINARYFILEREADER_H

// BinaryFileReader: checked block reads of a binary file for the volume
// readers. Open, then Read / Skip / Seek; every call reports whether it got
// all it asked for, so a short file never leaves a buffer half filled
// unnoticed. Size() is the file's length when it was opened. The Load*
// helpers decode little- and big-endian values from bytes already read.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>

namespace OCTLib
{

class BinaryFileReader
{
public:
    BinaryFileReader() = default;
    ~BinaryFileReader();
    BinaryFileReader(const BinaryFileReader&) = delete;
    BinaryFileReader& operator=(const BinaryFileReader&) = delete;

    // Opens the regular file at path for binary reading, without blocking on
    // a pipe; false (errno set) when it cannot be opened, is not a regular
    // file or its size cannot be obtained.
    bool Open(const char* path);

    int64_t Size() const { return size_; }
    int64_t Position() const { return position_; }

    // Reads exactly count bytes at the current position; false on a short read.
    bool Read(void* buffer, size_t count);
    // Reads up to count bytes; returns the number read (short only at the end
    // of the file or on an error, see Failed).
    size_t ReadSome(void* buffer, size_t count);
    // True after a read error (not after the end of the file).
    bool Failed() const;

    // Moves to an absolute offset within the file (0 to Size()); false otherwise.
    bool Seek(int64_t offset);
    // Moves forward by count bytes (count >= 0) within the file; false otherwise.
    bool Skip(int64_t count);

    // A little-endian int32 or double at the current position.
    bool ReadInt32(int32_t& value);
    bool ReadDouble(double& value);

private:
    std::FILE* file_ = nullptr;
    int64_t size_ = 0;
    int64_t position_ = 0;
};

// Prints why a read of path failed: for a file shorter than its layout,
// that it is empty or where it ends; for a failed read the system's error
// text (as perror does, "Input/output error" when it gave no reason).
// Returns -1.
int PrintReadError(const char* path, const BinaryFileReader& reader);

inline int32_t LoadInt32LE(const unsigned char* p)
{
    const uint32_t v = uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 |
                       uint32_t(p[3]) << 24;
    int32_t result;
    std::memcpy(&result, &v, sizeof(result));
    return result;
}

inline uint16_t LoadUInt16LE(const unsigned char* p)
{
    return uint16_t(p[0] | p[1] << 8);
}

inline uint16_t LoadUInt16BE(const unsigned char* p)
{
    return uint16_t(p[0] << 8 | p[1]);
}

inline float LoadFloatLE(const unsigned char* p)
{
    const uint32_t v = uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 |
                       uint32_t(p[3]) << 24;
    float result;
    std::memcpy(&result, &v, sizeof(result));
    return result;
}

inline double LoadDoubleLE(const unsigned char* p)
{
    uint64_t v = 0;
    for (int i = 7; i >= 0; --i)
        v = v << 8 | p[i];
    double result;
    std::memcpy(&result, &v, sizeof(result));
    return result;
}

} // namespace OCTLib

#endif
