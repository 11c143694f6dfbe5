/*
 * Loads one grader-annotated B-scan. Open reads the PNG through ITK, takes this B-scan's column
 * from each of the eight boundary files, requires one row per image column, and copies the 8-bit
 * pixels into a one-B-scan IOCT widened to 16 bits. Crop narrows the image and every boundary
 * together, so they stay aligned. FoveaColumn works on the grader's rows alone, and Surface maps
 * each boundary to the engine surface it is scored against.
 */
#include "tests/support/ManualGrading.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <sstream>

#include <itkImage.h>
#include <itkImageFileReader.h>
#include <itkPNGImageIO.h>

#include "tests/support/InstrumentLines.h"

namespace
{

using ByteImage = itk::Image<unsigned char, 2>;

// The image's samples, or nothing when it cannot be read.
ByteImage::Pointer ReadPNG(const std::string& path)
{
    try
    {
        auto reader = itk::ImageFileReader<ByteImage>::New();
        // The PNG IO is forced, so a file in any other format fails to read; ITK exceptions derive
        // from std::exception and become nullptr.
        reader->SetImageIO(itk::PNGImageIO::New());
        reader->SetFileName(path);
        reader->Update();
        return reader->GetOutput();
    }
    catch (const std::exception&)
    {
        return nullptr;
    }
}

// Column `column` of every line of a boundary file, from 0; empty when a line has
// fewer numbers or one is not a finite row.
std::vector<float> ReadBoundary(const std::string& path, int column)
{
    // A file that cannot be opened yields no lines and an empty result, which Open then rejects
    // through its size check.
    std::ifstream file(path);
    std::vector<float> rows;
    for (std::string line; std::getline(file, line);)
    {
        if (line.empty())
            continue;
        std::istringstream fields(line);
        std::string field;
        float value = NAN;
        // Fields before the wanted one reset value to NaN, so a line with too few fields stays NaN
        // and rejects the whole file.
        for (int k = 0; k <= column && std::getline(fields, field, ','); ++k)
            value = k == column ? std::strtof(field.c_str(), nullptr) : NAN;
        if (!std::isfinite(value) || value < 1.0f || value > 1.0e5f)
            return {};
        // The file counts rows from 1: a stored 120.5 becomes row 119.5.
        rows.push_back(value - 1.0f);
    }
    return rows;
}

} // namespace

int GradedBScan::Open(const std::string& folder, int subject, int bscan)
{
    char stem[64];
    // For subject 3 and B-scan 7 the stem is "subject3_07"; the boundary files use the unpadded
    // subject number, and B-scan 7 reads field 6.
    std::snprintf(stem, sizeof stem, "subject%d_%02d", subject, bscan);
    name = stem;
    ByteImage::Pointer image = ReadPNG(folder + "/" + name + ".png");
    if (!image)
        return -1;
    const ByteImage::SizeType size = image->GetLargestPossibleRegion().GetSize();
    const int X = int(size[0]), Y = int(size[1]);
    if (X < 8 || Y < 8 || X > 8192 || Y > 8192)
        return -1;
    for (int k = 0; k < count; ++k)
    {
        rows[size_t(k)] = ReadBoundary(folder + "/subject" + std::to_string(subject) + "_boundary" +
                                           std::to_string(k + 1) + ".txt",
                                       bscan - 1);
        // Every boundary must have one row per image column, so a grading file that does not match
        // the image is rejected.
        if (rows[size_t(k)].size() != size_t(X))
            return -1;
    }
    oct.Create(OCTLib::I3DPoint{X, Y, 1}, IMANUFACTURER_NA,
               OCTLib::I3DPointf{columnMillimetres, rowMillimetres, columnMillimetres}, 2, ILATERALITY_NA,
               ISCANCENTERTYPE_NA);
    unsigned short* samples = oct.Buffer();
    if (samples == nullptr)
        return -1;
    const unsigned char* bytes = image->GetBufferPointer();
    // Multiplying by 257 maps 0 to 0 and 255 to 65535, so the full 8-bit range fills the 16-bit
    // range.
    for (size_t i = 0; i < size_t(X) * size_t(Y); ++i)
        samples[i] = static_cast<unsigned short>(bytes[i] * 257);
    return 0;
}

int GradedBScan::Crop(int first, int width)
{
    const int X = oct.size.x, Y = oct.size.y;
    const unsigned short* from = oct.Buffer();
    // Checked before anything is modified, so a rejected crop leaves the image and the rows
    // unchanged.
    if (first < 0 || width < 8 || first + width > X || from == nullptr)
        return -1;
    std::vector<unsigned short> samples(size_t(width) * size_t(Y));
    // Copies each image row's width samples starting at column first into a packed buffer of width
    // x Y.
    for (int y = 0; y < Y; ++y)
        std::copy(from + size_t(y) * X + first, from + size_t(y) * X + first + width,
                  samples.begin() + ptrdiff_t(y) * width);
    oct.Create(OCTLib::I3DPoint{width, Y, 1}, samples.data(), IMANUFACTURER_NA,
               OCTLib::I3DPointf{columnMillimetres, rowMillimetres, columnMillimetres}, 2, ILATERALITY_NA,
               ISCANCENTERTYPE_NA);
    for (auto& row : rows)
        row = std::vector<float>(row.begin() + first, row.begin() + first + width);
    return oct.Buffer() != nullptr ? 0 : -1;
}

int GradedBScan::Surface(int k)
{
    // k must be between 0 and count - 1; the value is not checked.
    static const int surfaces[count] = {0, 1, 3, 4, 5, 6, 8, 11};
    return surfaces[k];
}

int GradedBScan::FoveaColumn() const
{
    // half is lround(0.05 / 0.0117) = 4, so each sum covers a window of 9 columns, about 0.1 mm.
    const int X = int(rows[0].size()), half = int(std::lround(0.05f / columnMillimetres));
    // Columns within half of either edge keep 1e30 and so can tie only when no window fits; in
    // that case least is also 1e30 and the result is (X - 1) / 2. With no rows at all it is 0.
    std::vector<double> sums(size_t(std::max(X, 0)), 1e30);
    double least = 1e30;
    for (int x = half; x < X - half; ++x)
    {
        double sum = 0.0;
        for (int d = -half; d <= half; ++d)
            sum += rows[oplOnl][size_t(x + d)] - rows[ilm][size_t(x + d)];
        sums[size_t(x)] = sum;
        least = std::min(least, sum);
    }
    // The middle of the columns that share the least.
    int first = -1, last = -1;
    for (int x = 0; x < X; ++x)
        if (sums[size_t(x)] <= least + 1e-6)
        {
            first = first < 0 ? x : first;
            last = x;
        }
    // Ties are centred: equal minima at columns 100 to 104 give 102.
    return first < 0 ? X / 2 : (first + last) / 2;
}

std::string ManualGradingFolder()
{
    const std::string first = RealDataFile("manual-macula/subject1_01.png");
    // Takes the folder from the path that RealDataFile found by removing the known file name.
    return first.empty() ? std::string() : first.substr(0, first.size() - std::string("/subject1_01.png").size());
}
