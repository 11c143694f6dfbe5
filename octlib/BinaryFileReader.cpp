/*
 * Reads a regular file, opened without blocking, through a stdio stream while tracking size_ and
 * position_ itself, so Seek and Skip can refuse offsets past the end before touching the stream.
 * Read succeeds only when every requested byte arrives, and PrintReadError then tells a short file
 * from a real read error through Failed().
 */
#include "octlib/BinaryFileReader.h"
#include "octlib/GeometryCheck.h"

#include <unistd.h>

#include <cerrno>
#include <iostream>
#include <string>

#include "octlib/RegularFile.h"

namespace OCTLib
{

BinaryFileReader::~BinaryFileReader()
{
    if (file_ != nullptr)
        std::fclose(file_);
}

bool BinaryFileReader::Open(const char* path)
{
    // Any earlier file is closed and size and position reset first, so a failed Open leaves the
    // reader closed with Size() 0.
    if (file_ != nullptr)
    {
        std::fclose(file_);
        file_ = nullptr;
    }
    size_ = 0;
    position_ = 0;
    if (path == nullptr)
    {
        errno = ENOENT;
        return false;
    }
    off_t size = 0;
    const int fd = OpenRegularFile(path, &size);
    if (fd < 0)
        return false;
    // fdopen owns fd only when it succeeds; otherwise fd is closed here while the errno from
    // fdopen is kept.
    file_ = fdopen(fd, "rb");
    if (file_ == nullptr)
    {
        const int error = errno;
        close(fd);
        errno = error;
        return false;
    }
    size_ = static_cast<int64_t>(size);
    return true;
}

size_t BinaryFileReader::ReadSome(void* buffer, size_t count)
{
    if (file_ == nullptr || count == 0)
        return 0;
    const size_t got = std::fread(buffer, 1, count, file_);
    // position_ moves by what was actually read, so after a short read it still matches the
    // stream.
    position_ += static_cast<int64_t>(got);
    return got;
}

bool BinaryFileReader::Read(void* buffer, size_t count)
{
    return ReadSome(buffer, count) == count;
}

bool BinaryFileReader::Failed() const
{
    return file_ == nullptr || std::ferror(file_) != 0;
}

bool BinaryFileReader::Seek(int64_t offset)
{
    // An offset equal to size_ is accepted: it is the end of the file.
    if (file_ == nullptr || offset < 0 || offset > size_)
        return false;
    // No fseeko is needed when the offset is already the current position.
    if (offset == position_)
        return true;
    if (fseeko(file_, static_cast<off_t>(offset), SEEK_SET) != 0)
        return false;
    position_ = offset;
    return true;
}

bool BinaryFileReader::Skip(int64_t count)
{
    // Written as count > size_ - position_ so that a huge count cannot overflow position_ + count.
    if (count < 0 || count > size_ - position_)
        return false;
    return Seek(position_ + count);
}

bool BinaryFileReader::ReadInt32(int32_t& value)
{
    unsigned char bytes[4];
    if (!Read(bytes, sizeof(bytes)))
        return false;
    value = LoadInt32LE(bytes);
    return true;
}

bool BinaryFileReader::ReadDouble(double& value)
{
    unsigned char bytes[8];
    if (!Read(bytes, sizeof(bytes)))
        return false;
    value = LoadDoubleLE(bytes);
    return true;
}

int PrintReadError(const char* path, const BinaryFileReader& reader)
{
    if (!reader.Failed())
    {
        // The file is shorter than its layout: said in words, not as EIO.
        std::cerr << (path ? path : "") << ": "
                  << (reader.Size() == 0 ? std::string("the file is empty")
                                         : "the file ends early, after " +
                                               std::to_string(reader.Size()) + " bytes")
                  << std::endl;
        return -1;
    }
    // A failed stream may leave errno at 0; EIO then gives PrintFileError a reason to print.
    if (errno == 0)
        errno = EIO;
    return PrintFileError(path);
}

} // namespace OCTLib
