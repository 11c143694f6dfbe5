// Which reader Open hands a file to: every rule of the dispatch with real
// files on disk (sparse ones for the Optovue sizes), in rule order, and the
// refusal of every path that no rule takes.

#include <gtest/gtest.h>
#include <zlib.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "octlib/IOCT.h"
#include "octlib/ReaderChoice.h"
#include "tests/support/ITKVolumeFiles.h"
#include "tests/support/StalledPipe.h"
#include "tests/support/TempDir.h"

using OCTLib::ChooseReader;
using OCTLib::IOCT;
using OCTLib::IOCTReader;
using testsupport::TempDir;

namespace
{

// One row of the dispatch table. bytes also decides how FileFor writes the file, and why is
// printed beside any failing expectation.
struct DispatchCase
{
    const char* why;
    const char* name;  // file name inside the temporary folder
    uint64_t bytes;    // file size
    IOCTReader reader; // the reader that must be chosen
};

// The rows follow the order of the dispatch rules. An Optovue size matches only exactly: one byte
// more, or the size plus 2^32, falls through to Bioptigen, so the size must be compared in full 64
// bits. The None rows feed the refusal test, and the small rows with a reader become the named
// pipes.
const DispatchCase kCases[] = {
    {"lower-case .img goes to Zeiss", "scan.img", 16, IOCTReader::Zeiss},
    {"upper-case .IMG goes to Zeiss", "scan.IMG", 16, IOCTReader::Zeiss},
    {".raw goes to Zeiss", "scan.raw", 16, IOCTReader::Zeiss},
    {"upper-case .RAW goes to Zeiss", "scan.RAW", 16, IOCTReader::Zeiss},
    {".img wins over an earlier .nii", "scan.nii.img", 16, IOCTReader::Zeiss},
    {".fds goes to Topcon", "scan.fds", 16, IOCTReader::Topcon},
    {".Fds goes to Topcon", "scan.Fds", 16, IOCTReader::Topcon},
    {".vol goes to Heidelberg", "scan.vol", 16, IOCTReader::Heidelberg},
    {".VOL goes to Heidelberg", "scan.VOL", 16, IOCTReader::Heidelberg},
    {"Optovue size 1", "a.oct", 139207680, IOCTReader::Optovue},
    {"Optovue size 2", "b.oct", 141926400, IOCTReader::Optovue},
    {"Optovue size 3", "c.oct", 167049216, IOCTReader::Optovue},
    {"Optovue size 4", "d.oct", 236584960, IOCTReader::Optovue},
    {"Optovue size 5", "e.OCT", 314572800, IOCTReader::Optovue},
    {"Optovue size 6", "f.oct", 317521920, IOCTReader::Optovue},
    {"one byte past an Optovue size is Bioptigen", "g.oct", 139207681, IOCTReader::Bioptigen},
    {"small .oct is Bioptigen", "h.oct", 16, IOCTReader::Bioptigen},
    {"empty .oct is Bioptigen", "i.oct", 0, IOCTReader::Bioptigen},
    {"Optovue size beyond 4 GiB is not cut to 32 bits", "j.oct",
     (uint64_t(1) << 32) + 139207680, IOCTReader::Bioptigen},
    {"Canon parameter file", "case.ScanParameters.dat", 16, IOCTReader::Canon},
    {"Canon name in any letter case", "case.ScanParameters.DAT", 16, IOCTReader::Canon},
    {"Canon name in lower case", "case.scanparameters.dat", 16, IOCTReader::Canon},
    {".dicom exactly is flavour 1", "scan.dicom", 16, IOCTReader::DICOMExact},
    {".DICOM is flavour 2", "scan.DICOM", 16, IOCTReader::DICOMOtherCase},
    {".Dicom is flavour 2", "scan.Dicom", 16, IOCTReader::DICOMOtherCase},
    {".dcm is flavour 3", "scan.dcm", 16, IOCTReader::DCM},
    {".DCM is flavour 3", "scan.DCM", 16, IOCTReader::DCM},
    {".mhd is MetaImage", "v.mhd", 16, IOCTReader::MetaImage},
    {".MHA is MetaImage", "v.MHA", 16, IOCTReader::MetaImage},
    {".hdr is Analyze", "v.hdr", 16, IOCTReader::Analyze},
    {".nii is NIfTI", "v.nii", 16, IOCTReader::NIfTI},
    {".NII is NIfTI", "v.NII", 16, IOCTReader::NIfTI},
    {".nii.gz is NIfTI", "v.nii.gz", 16, IOCTReader::NIfTI},
    {".NII.GZ is NIfTI", "v.NII.GZ", 16, IOCTReader::NIfTI},
    {".tif is TIFF", "v.tif", 16, IOCTReader::TIFF},
    {".TIFF is TIFF", "v.TIFF", 16, IOCTReader::TIFF},
    {".gz alone is no volume", "v.gz", 16, IOCTReader::None},
    {".dat without the Canon name is no volume", "case.Tomograms.dat", 16, IOCTReader::None},
    {"a name without '.' is no volume", "scan", 16, IOCTReader::None},
    {"an unknown extension is no volume", "v.png", 16, IOCTReader::None},
    {"a trailing '.' is no volume", "scan.", 16, IOCTReader::None},
};

std::string FileFor(const TempDir& dir, const DispatchCase& c)
{
    // Files over 64 bytes are written sparse, so the Optovue sizes and the one past 4 GiB take
    // almost no disk. Smaller files are filled with the byte 0x5A, so every byte has the same
    // value. The same 64-byte limit picks the small files in the garbage and pipe tests.
    if (c.bytes > 64)
        return dir.WriteSparseFile(c.name, c.bytes);
    return dir.WriteFile(c.name, std::vector<unsigned char>(size_t(c.bytes), 0x5A));
}

} // namespace

TEST(ReaderDispatch, EveryRuleChoosesItsReaderForARealFile)
{
    TempDir dir;
    for (const DispatchCase& c : kCases)
    {
        const std::string path = FileFor(dir, c);
        const OCTLib::ReaderChoice choice = ChooseReader(path.c_str());
        // Comparing reader names as strings makes a failure print readable names instead of enum
        // values.
        EXPECT_EQ(OCTLib::IOCTReaderName(choice.reader), std::string(OCTLib::IOCTReaderName(c.reader)))
            << c.why << " (" << c.name << ")";
        // The size that ChooseReader reports must be the whole 64-bit size; the row at 2^32 +
        // 139207680 would show any cut to 32 bits.
        EXPECT_EQ(uint64_t(choice.fileSize), c.bytes) << c.why;
    }
}

TEST(ReaderDispatch, RulesOnThePathAloneHoldForShortAndMissingPaths)
{
    // No file behind these: only the ".oct" rule looks at the file, and a
    // missing ".oct" file has size 0.
    EXPECT_EQ(ChooseReader("a.mhd").reader, IOCTReader::MetaImage);
    // A name that is only ".nii.gz" still counts, so the extension needs no stem before it; a bare
    // ".gz" or a trailing '.' does not.
    EXPECT_EQ(ChooseReader(".nii.gz").reader, IOCTReader::NIfTI);
    EXPECT_EQ(ChooseReader("x.gz").reader, IOCTReader::None);
    // A missing ".oct" file is treated like the empty one: size 0, which no Optovue size matches.
    EXPECT_EQ(ChooseReader("/no/such/folder/x.oct").reader, IOCTReader::Bioptigen);
    EXPECT_EQ(ChooseReader("/no/such/folder/x.oct").fileSize, 0);
    // A '.' in a folder name is not taken as the file's extension.
    EXPECT_EQ(ChooseReader("folder.mha/file").reader, IOCTReader::None);
    // Empty and null paths choose no reader rather than failing inside the dispatch.
    EXPECT_EQ(ChooseReader("").reader, IOCTReader::None);
    EXPECT_EQ(ChooseReader(nullptr).reader, IOCTReader::None);
}

TEST(ReaderDispatch, NoRuleGivesUnsupportedAndLeavesTheVolumeAlone)
{
    TempDir dir;
    for (const DispatchCase& c : kCases)
    {
        if (c.reader != IOCTReader::None)
            continue;
        const std::string path = FileFor(dir, c);
        IOCT volume;
        // 7 is a sentinel: if the refused Open wrote to the volume, this field would change.
        volume.bytesPerVoxel = 7;
        testing::internal::CaptureStdout();
        EXPECT_EQ(volume.Open(path.c_str()), -2) << c.why;
        EXPECT_EQ(testing::internal::GetCapturedStdout(), "Error: Unsupported OCT\n") << c.why;
        EXPECT_FALSE(volume.isLoaded);
        EXPECT_FALSE(volume.image);
        EXPECT_EQ(volume.bytesPerVoxel, 7);
        EXPECT_EQ(volume.manufacturer, IMANUFACTURER_NA);
    }
    // Open with a null path takes the same refusal as an unknown name: -2 and the same message.
    IOCT volume;
    testing::internal::CaptureStdout();
    EXPECT_EQ(volume.Open(nullptr), -2);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "Error: Unsupported OCT\n");
}

TEST(ReaderDispatch, EveryReaderRefusesAFileOfGarbage)
{
    // Sixteen bytes of the same value are no volume of any kind: whichever
    // reader the file goes to, it must fail without loading anything.
    TempDir dir;
    for (const DispatchCase& c : kCases)
    {
        // Only the small 0x5A-filled files are opened; the sparse Optovue-sized ones are skipped.
        if (c.bytes > 64)
            continue;
        const std::string path = FileFor(dir, c);
        IOCT volume;
        testing::internal::CaptureStdout();
        testing::internal::CaptureStderr();
        // Any negative status is accepted, because each reader fails in its own way. The captured
        // output is only fetched to end the capture, and then dropped.
        const int status = volume.Open(path.c_str());
        testing::internal::GetCapturedStdout();
        testing::internal::GetCapturedStderr();
        EXPECT_LT(status, 0) << c.why << " (" << c.name << ")";
        EXPECT_FALSE(volume.isLoaded) << c.why;
    }
}

// A named pipe that nobody writes, in place of the file any reader opens
// (the volume file, a MetaImage or Analyze data file, a Canon tomogram
// file), fails at once with -1 instead of blocking.
TEST(ReaderDispatch, EveryReaderRefusesANamedPipeAtOnce)
{
    TempDir dir;
    std::vector<std::string> pipes;
    // Single-file cases: every small row that has a reader gets a pipe in place of its volume
    // file.
    for (const DispatchCase& c : kCases)
        if (c.reader != IOCTReader::None && c.bytes <= 64)
            pipes.push_back(c.name);
    // Companion files behind a readable first file.
    dir.WriteFile("d.mhd", "ObjectType = Image\nNDims = 3\nDimSize = 4 3 2\nElementType = MET_UCHAR\n"
                           "ElementDataFile = d.raw\n");
    const std::vector<std::string> companions = {"d.raw", "a.img", "canon.Tomograms.dat"};
    // Writes an Analyze header and data pair, then deletes a.img so that a pipe can take the data
    // file's place behind a readable a.hdr.
    ASSERT_TRUE(testsupport::WriteITKVolume(dir.Path("a.hdr"), {4, 3, 2}, {{1, 1, 1}}, 1,
                                            testsupport::PatternSamples({4, 3, 2}, 255)));
    std::remove(dir.Path("a.img").c_str());
    {
        // A gzip-compressed parameter file holding XML, so that the Canon reader gets as far as
        // opening its tomogram file, where the pipe waits.
        gzFile f = gzopen(dir.Path("canon.ScanParameters.dat").c_str(), "wb");
        ASSERT_NE(f, nullptr);
        const std::string xml = "X<Params><BScanWidth>4</BScanWidth><BScanHeight>3</BScanHeight>"
                                "<BScanCount>2</BScanCount><Raster1 ScanningWidth=\"6000\" "
                                "ScanningHeight=\"3000\"/><BScanHeightUm>2000</BScanHeightUm></Params>";
        gzwrite(f, xml.data(), unsigned(xml.size()));
        gzclose(f);
    }
    // pipe is the file replaced by a pipe; opened is the path given to Open, which is the same
    // file for single-file readers.
    struct Opened
    {
        std::string pipe, opened;
    };
    std::vector<Opened> cases;
    for (const std::string& name : pipes)
        cases.push_back({name, name});
    // Two-file cases: the first file is readable, and its companion data file is the pipe.
    cases.push_back({"d.raw", "d.mhd"});
    cases.push_back({"a.img", "a.hdr"});
    cases.push_back({"canon.Tomograms.dat", "canon.ScanParameters.dat"});
    for (const Opened& c : cases)
    {
        SCOPED_TRACE(c.pipe);
        const testsupport::StalledPipe pipe(dir.Path(c.pipe));
        ASSERT_TRUE(pipe.Made());
        IOCT volume;
        // A read that waited for a writer on the pipe would exceed the one-second limit checked
        // below.
        const auto start = std::chrono::steady_clock::now();
        testing::internal::CaptureStdout();
        testing::internal::CaptureStderr();
        const int status = volume.Open(dir.Path(c.opened).c_str());
        testing::internal::GetCapturedStdout();
        testing::internal::GetCapturedStderr();
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(1));
        // Zeiss knows no file of a pipe's size 0 (-2); the Canon name in
        // another letter case is refused by its name (-5).
        const IOCTReader reader = ChooseReader(dir.Path(c.opened).c_str()).reader;
        // True for names without the exact ".ScanParameters.dat" spelling, such as
        // "case.scanparameters.dat", which gives -5. The companion case "canon.ScanParameters.dat"
        // keeps the spelling and so expects -1.
        const bool canonCase = c.opened.find(".ScanParameters.dat") == std::string::npos;
        EXPECT_EQ(status, reader == IOCTReader::Zeiss                  ? -2
                          : reader == IOCTReader::Canon && canonCase ? -5
                                                                     : -1);
        EXPECT_FALSE(volume.isLoaded);
    }
}
