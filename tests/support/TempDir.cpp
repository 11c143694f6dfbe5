/*
 * Creates a uniquely named folder under the system temporary folder when constructed and deletes
 * it with all its contents when destroyed. Every helper builds its path through Path, so names are
 * relative to that folder. WriteSparseFile writes an empty file first and then extends it to the
 * requested size.
 */
#include "tests/support/TempDir.h"

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <system_error>

namespace testsupport
{

TempDir::TempDir()
{
    // mkdtemp replaces the trailing six X characters in place, so it needs a writable buffer;
    // data() of a non-const std::string provides one.
    std::string pattern = (std::filesystem::temp_directory_path() / "lamivex-test-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr)
        throw std::runtime_error("cannot create a temporary folder from " + pattern);
    folder = pattern;
}

TempDir::~TempDir()
{
    std::error_code ignored;
    // The error_code overload keeps the destructor from throwing when the folder is already gone
    // or cannot be removed.
    std::filesystem::remove_all(folder, ignored);
}

std::string TempDir::Path(const std::string& name) const
{
    return folder + "/" + name;
}

std::string TempDir::WriteFile(const std::string& name,
                               const std::vector<unsigned char>& bytes) const
{
    const std::string path = Path(name);
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    // One check after the write covers both a failed open and a short write.
    if (!out)
        throw std::runtime_error("cannot write " + path);
    return path;
}

std::string TempDir::WriteFile(const std::string& name, const std::string& text) const
{
    return WriteFile(name, std::vector<unsigned char>(text.begin(), text.end()));
}

std::string TempDir::WriteSparseFile(const std::string& name, uint64_t byteCount) const
{
    const std::string path = WriteFile(name, std::vector<unsigned char>());
    std::filesystem::resize_file(path, byteCount);
    return path;
}

std::vector<unsigned char> TempDir::ReadFile(const std::string& name) const
{
    std::ifstream in(Path(name), std::ios::binary);
    return std::vector<unsigned char>(std::istreambuf_iterator<char>(in),
                                      std::istreambuf_iterator<char>());
}

void TempDir::Truncate(const std::string& name, uint64_t byteCount) const
{
    std::filesystem::resize_file(Path(name), byteCount);
}

} // namespace testsupport
