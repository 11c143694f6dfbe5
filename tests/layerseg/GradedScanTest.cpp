// A grader's boundaries on a B-scan image as read for the accuracy of the
// segmentation, on small fixtures written by the tests.

#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include <itkImage.h>
#include <itkImageFileWriter.h>
#include <itkPNGImageIO.h>

#include "tests/support/ManualGrading.h"
#include "tests/support/TempDir.h"

namespace
{

// subject1_01.png of X x Y grey samples (value x + y) and its eight boundary
// files: boundary k at row 10 + 2k counted from 1, rows of the ten B-scans
// on each line; boundary 5 one row deeper where |x - pit| < 3 is false.
void WriteFixture(const testsupport::TempDir& dir, int X, int Y, int pit, int lines)
{
    using Image = itk::Image<unsigned char, 2>;
    auto image = Image::New();
    Image::SizeType size;
    size[0] = X;
    size[1] = Y;
    image->SetRegions(size);
    image->Allocate();
    for (int y = 0; y < Y; ++y)
        for (int x = 0; x < X; ++x)
            image->GetBufferPointer()[y * X + x] = static_cast<unsigned char>(x + y);
    auto writer = itk::ImageFileWriter<Image>::New();
    writer->SetImageIO(itk::PNGImageIO::New());
    writer->SetFileName(dir.Path("subject1_01.png"));
    writer->SetInput(image);
    writer->Update();
    for (int k = 1; k <= 8; ++k)
    {
        std::ofstream file(dir.Path("subject1_boundary" + std::to_string(k) + ".txt"));
        for (int x = 0; x < lines; ++x)
        {
            // The inner retina (ILM to boundary 5) is thin at the pit only.
            const double row = k == 5 && std::abs(x - pit) >= 3 ? 10 + 2 * k + 8 : 10 + 2 * k;
            for (int b = 0; b < 10; ++b)
                file << (b ? "," : "") << row;
            file << "\n";
        }
    }
}

} // namespace

TEST(GradedScan, ReadsTheImageAndTheGradersRows)
{
    testsupport::TempDir dir;
    WriteFixture(dir, 40, 30, 25, 40);
    GradedBScan scan;
    ASSERT_EQ(scan.Open(dir.Folder(), 1, 1), 0);
    EXPECT_EQ(scan.name, "subject1_01");
    EXPECT_EQ(scan.oct.size.x, 40);
    EXPECT_EQ(scan.oct.size.y, 30);
    EXPECT_EQ(scan.oct.size.z, 1);
    EXPECT_EQ(scan.oct.Buffer()[3 * 40 + 5], 8 * 257); // x + y, widened to 16 bits
    EXPECT_FLOAT_EQ(scan.Row(GradedBScan::ilm, 0), 11.0f); // rows from 0
    EXPECT_FLOAT_EQ(scan.Row(GradedBScan::bruchs, 39), 25.0f);
    EXPECT_EQ(GradedBScan::Surface(GradedBScan::gapAboveRpe), 8);
    EXPECT_EQ(scan.FoveaColumn(), 25);
}

TEST(GradedScan, RefusesMissingAndMismatchedFiles)
{
    {
        testsupport::TempDir dir;
        GradedBScan scan;
        EXPECT_EQ(scan.Open(dir.Folder(), 1, 1), -1); // nothing there
    }
    {
        testsupport::TempDir dir;
        WriteFixture(dir, 40, 30, 25, 39); // a line short of the image's columns
        GradedBScan scan;
        EXPECT_EQ(scan.Open(dir.Folder(), 1, 1), -1);
    }
    {
        testsupport::TempDir dir;
        WriteFixture(dir, 40, 30, 25, 40);
        std::ofstream(dir.Path("subject1_boundary3.txt")) << "12,nan\n";
        GradedBScan scan;
        EXPECT_EQ(scan.Open(dir.Folder(), 1, 2), -1); // B-scan 2's row is no number
    }
}
