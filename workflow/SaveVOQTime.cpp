/*
 * SaveVOQTime adds seconds to the number ReadVOQTime finds and gives the new text to an atomic
 * writer; both refuse a path that is neither a regular file nor missing.
 */
#include "workflow/SaveVOQTime.h"

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <system_error>

#include "octlib/AtomicFileWriter.h"

namespace
{

// A pipe or a device in place of the log would block or never end.
bool NotAFile(const std::string& path)
{
    std::error_code error;
    // A missing path gives not_found and is accepted; when status fails for another reason the
    // type is none, so the path is refused.
    const auto type = std::filesystem::status(path, error).type();
    return type != std::filesystem::file_type::regular &&
           type != std::filesystem::file_type::not_found;
}

} // namespace

double ReadVOQTime(const std::string& path)
{
    double previous = 0.0;
    if (NotAFile(path))
        return previous;
    if (FILE* file = std::fopen(path.c_str(), "r"))
    {
        // A sum of times is never negative: such a log is damaged.
        if (std::fscanf(file, "%lf", &previous) != 1 || !std::isfinite(previous) ||
            previous < 0.0)
            previous = 0.0;
        std::fclose(file);
    }
    return previous;
}

int SaveVOQTime(const std::string& path, double seconds)
{
    // Negative or non-finite seconds add nothing, so one bad measurement never lowers or spoils
    // the sum.
    if (!std::isfinite(seconds) || seconds < 0.0)
        seconds = 0.0;
    if (NotAFile(path))
    {
        std::fprintf(stderr, "%s: not a regular file\n", path.c_str());
        return -1;
    }
    const double total = ReadVOQTime(path) + seconds;
    char text[400];
    // For example, a log holding 12.500 plus 3.25 seconds becomes "15.750" and a line end.
    const int length = std::snprintf(text, sizeof text, "%.3f\n", total);
    if (length <= 0 || length >= static_cast<int>(sizeof text))
        return -1;
    OCTLib::AtomicFileWriter writer;
    if (!writer.Open(path.c_str()))
    {
        writer.Commit();
        return -1;
    }
    writer.Write(text, static_cast<size_t>(length));
    return writer.Commit();
}
