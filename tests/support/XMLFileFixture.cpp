/*
 * Helpers for tests that write files: whole-file text input and output, sorted folder listings,
 * masking of the writing timestamp in XML so output can be compared with fixed text, and a canned
 * scan header. Three helpers change process-wide state while a test runs. CommaLocale switches to
 * a locale whose decimal separator is a comma and resets to C at the end. RunWithoutWriteRights
 * runs a callback in a child process while a folder is read-only. FileSizeLimit lowers the
 * file-size limit and puts the old limit back.
 */
#include "tests/support/XMLFileFixture.h"

#include <algorithm>
#include <clocale>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

namespace testsupport
{

std::vector<std::string> FolderEntries(const std::string& folder)
{
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder))
        names.push_back(entry.path().filename().string());
    // Sorting makes the result independent of directory iteration order.
    std::sort(names.begin(), names.end());
    return names;
}

void WriteTextFile(const std::string& path, const std::string& text)
{
    std::ofstream out(path, std::ios::binary);
    out << text;
    // ASSERT_TRUE only returns from this helper; the calling test keeps running unless it checks
    // for a fatal failure.
    ASSERT_TRUE(out.good()) << path;
}

std::string ReadTextFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

std::string TestDataFile(const std::string& name)
{
    return std::string(LAMIVEX_TEST_DATA_DIR) + "/" + name;
}

namespace
{
// True when text holds digits where pattern holds '9' and the same
// character elsewhere.
bool Matches(const std::string& text, const std::string& pattern)
{
    if (text.size() != pattern.size())
        return false;
    for (size_t i = 0; i < text.size(); ++i)
        if (pattern[i] == '9' ? (text[i] < '0' || text[i] > '9') : text[i] != pattern[i])
            return false;
    return true;
}

// Replaces the text of the first element tag after from, which must match pattern.
bool MaskElement(std::string& xml, size_t from, const std::string& tag,
                 const std::string& pattern, const std::string& mask)
{
    const size_t open = xml.find("<" + tag + ">", from);
    if (open == std::string::npos)
        return false;
    const size_t begin = open + tag.size() + 2;
    // The value must be exactly as long as the pattern and followed directly by the closing tag,
    // so a longer value is left unmasked.
    if (!Matches(xml.substr(begin, pattern.size()), pattern) ||
        xml.compare(begin + pattern.size(), tag.size() + 3, "</" + tag + ">") != 0)
        return false;
    xml.replace(begin, pattern.size(), mask);
    return true;
}
} // namespace

std::string MaskDateTime(const std::string& xml)
{
    std::string masked = xml;
    // Both searches start at modification, which skips any earlier date element such as the
    // executable's.
    const size_t modification = masked.find("<modification>");
    const bool ok = modification != std::string::npos &&
                    MaskElement(masked, modification, "date", "99/99/9999", "MM/DD/YYYY") &&
                    MaskElement(masked, modification, "time", "99:99:99", "HH:MM:SS");
    // A missing timestamp is a non-fatal failure, and the text comes back with whatever was masked
    // before the search stopped.
    EXPECT_TRUE(ok) << "no date and time of writing";
    return masked;
}

std::string ScanHeaderXML(const std::string& version, const std::string& scan)
{
    const std::string characteristics =
        scan.empty() ? "<manufacturer>Topcon</manufacturer>"
                       "<size><unit>voxel</unit><x>512</x><y>885</y><z>128</z></size>"
                       "<voxel_size><unit>mm</unit><x>0.011719</x><y>0.002600</y>"
                       "<z>0.047244</z></voxel_size>"
                       "<laterality>OD</laterality><center_type>macula</center_type>"
                     : scan;
    return version +
           "<executable><name>Lamivex</name><version>5.0.0</version><date>2026-12-01</date>"
           "<configuration>Configuration-Default.json</configuration><authors>A. B.</authors>"
           "<institute>Eye Lab</institute><comment>test</comment></executable>"
           "<modification><date>01/02/2026</date><time>03:04:05</time>"
           "<modifier>reader</modifier><approval>Y</approval></modification>"
           "<scan_characteristics>" +
           characteristics + "</scan_characteristics><unit>voxel</unit>";
}

namespace
{
bool TrySetCommaLocale()
{
    // Installed locale names differ between systems; a locale that loads without a comma separator
    // is undone by going back to C.
    for (const char* name : {"de_DE.UTF-8", "de_DE.utf8", "fr_FR.UTF-8", "fr_FR.utf8", "de_DE.ISO-8859-1", "de_DE"})
        if (std::setlocale(LC_ALL, name) != nullptr)
        {
            if (std::localeconv()->decimal_point[0] == ',')
                return true;
            std::setlocale(LC_ALL, "C");
        }
    return false;
}
} // namespace

CommaLocale::CommaLocale()
{
    active_ = TrySetCommaLocale();
    if (active_)
        return;
    // When no comma locale is installed, one is compiled with localedef into a per-process folder,
    // LOCPATH is pointed there, and the search is retried.
    const std::string folder =
        (std::filesystem::temp_directory_path() /
         ("lamivex-test-locales-" + std::to_string(getpid())))
            .string();
    const std::string command = "localedef -i de_DE -f ISO-8859-1 '" + folder +
                                "/de_DE.ISO-8859-1' >/dev/null 2>&1";
    std::error_code ignored;
    std::filesystem::create_directories(folder, ignored);
    // Recorded before the command runs, so the destructor clears LOCPATH and removes the folder
    // even when localedef fails.
    builtFolder_ = folder;
    if (std::system(command.c_str()) != 0)
        return;
    setenv("LOCPATH", folder.c_str(), 1);
    active_ = TrySetCommaLocale();
}

CommaLocale::~CommaLocale()
{
    std::setlocale(LC_ALL, "C");
    if (!builtFolder_.empty())
    {
        unsetenv("LOCPATH");
        std::error_code ignored;
        std::filesystem::remove_all(builtFolder_, ignored);
    }
}

int RunWithoutWriteRights(const std::string& folder, const std::string& errorPath,
                          const std::function<int()>& write)
{
    chmod(folder.c_str(), 0555);
    // Flushing before fork keeps buffered output from being written by both parent and child.
    std::fflush(nullptr);
    const pid_t child = fork();
    if (child == 0)
    {
        const int error = open(errorPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0666);
        if (error < 0 || dup2(error, 2) < 0)
            _exit(200);
        // Root ignores permission bits, so a root child switches to id 65534 before writing.
        if (geteuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0))
            _exit(200);
        // Only 8 bits of an exit code survive, so a callback result of -1 arrives as 255 and is
        // mapped back. 200 marks a setup failure, and 300 is returned for it and for any abnormal
        // end.
        _exit(write() & 0xff);
    }
    int status = 0;
    const bool reaped = child > 0 && waitpid(child, &status, 0) == child;
    chmod(folder.c_str(), 0700);
    if (!reaped || !WIFEXITED(status) || WEXITSTATUS(status) == 200)
        return 300;
    const int code = WEXITSTATUS(status);
    return code == 255 ? -1 : code;
}

FileSizeLimit::FileSizeLimit(long bytes)
{
    getrlimit(RLIMIT_FSIZE, &old_);
    // With SIGXFSZ ignored, exceeding the limit makes the write fail with an error instead of
    // ending the process.
    oldHandler_ = std::signal(SIGXFSZ, SIG_IGN);
    rlimit limit = old_;
    // Only the soft limit changes; the hard limit is kept.
    limit.rlim_cur = rlim_t(bytes);
    setrlimit(RLIMIT_FSIZE, &limit);
}

FileSizeLimit::~FileSizeLimit()
{
    setrlimit(RLIMIT_FSIZE, &old_);
    std::signal(SIGXFSZ, oldHandler_);
}

} // namespace testsupport
