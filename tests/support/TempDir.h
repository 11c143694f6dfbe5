#ifndef TESTS_SUPPORT_TEMPDIR_H
#define TESTS_SUPPORT_TEMPDIR_H

// TempDir: a fresh folder under the system's temporary folder, removed with
// everything in it when the object goes. Tests write their fixture files
// into it by name:
//   TempDir dir;
//   dir.WriteFile("scan.vol", bytes);
//   volume.Open(dir.Path("scan.vol").c_str());

#include <cstdint>
#include <string>
#include <vector>

namespace testsupport
{

class TempDir
{
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    // The folder itself, without a trailing '/'.
    const std::string& Folder() const { return folder; }
    // folder + "/" + name.
    std::string Path(const std::string& name) const;

    // Writes the bytes to folder/name (replacing it); returns the full path.
    std::string WriteFile(const std::string& name, const std::vector<unsigned char>& bytes) const;
    std::string WriteFile(const std::string& name, const std::string& text) const;
    // A file of exactly byteCount bytes, all zero, made sparse (it takes no
    // disk space, so sizes of hundreds of megabytes are cheap).
    std::string WriteSparseFile(const std::string& name, uint64_t byteCount) const;

    // The bytes of folder/name (empty when it cannot be read).
    std::vector<unsigned char> ReadFile(const std::string& name) const;
    // Cuts folder/name down to its first byteCount bytes.
    void Truncate(const std::string& name, uint64_t byteCount) const;

private:
    std::string folder;
};

} // namespace testsupport

#endif
