#ifndef TESTS_SUPPORT_XMLFILEFIXTURE_H
#define TESTS_SUPPORT_XMLFILEFIXTURE_H

// Helpers for tests of the XML files: whole-file reads and writes, masking of the date and time of writing, a process locale that
// writes decimal commas, and a file size limit that makes writes fail.

#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <sys/resource.h>

#include "tests/support/TempDir.h"

namespace testsupport
{

// Names of the entries in folder, sorted.
std::vector<std::string> FolderEntries(const std::string& folder);

void WriteTextFile(const std::string& path, const std::string& text);
std::string ReadTextFile(const std::string& path);

// Path of a file in tests/data.
std::string TestDataFile(const std::string& name);

// Writes text to a temporary file and reads it with object.OpenXML; what is
// printed on standard output goes to printed, standard error is swallowed.
template <class Reader>
int OpenXMLText(Reader& object, const std::string& text, std::string* printed = nullptr)
{
    TempDir folder;
    WriteTextFile(folder.Path("file.xml"), text);
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    const int status = object.OpenXML(folder.Path("file.xml").c_str());
    testing::internal::GetCapturedStderr();
    const std::string out = testing::internal::GetCapturedStdout();
    if (printed)
        *printed = out;
    return status;
}

// The modification date and time of writing replaced by MM/DD/YYYY and HH:MM:SS;
// fails the test when they are not in the "%02d/%02d/%04d" and "%02d:%02d:%02d" forms.
std::string MaskDateTime(const std::string& xml);

// The scan header block as a writer gives it, for hand-made files; version
// and the scan_characteristics children can be replaced.
std::string ScanHeaderXML(const std::string& version = "<version>4.0.0</version>",
                          const std::string& scan = "");

// Sets LC_ALL to a locale whose decimal separator is a comma (building one
// with localedef when none is installed); restores "C" on destruction.
class CommaLocale
{
public:
    CommaLocale();
    ~CommaLocale();
    bool Active() const { return active_; }

private:
    bool active_ = false;
    std::string builtFolder_;
};

// Limits the size of files this process writes (SIGXFSZ ignored, so a write
// beyond it fails with EFBIG); restores the limit on destruction.
class FileSizeLimit
{
public:
    explicit FileSizeLimit(long bytes);
    ~FileSizeLimit();

private:
    rlimit old_{};
    void (*oldHandler_)(int) = nullptr;
};

} // namespace testsupport

#endif
