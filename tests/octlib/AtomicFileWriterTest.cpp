// The atomic writer: temporaries of killed writes removed by the next write
// in their folder, MetaImage pairs that never mix, links and modes kept,
// file size limits and pipes that fail the write.

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <string>
#include <vector>

#include "octlib/AtomicFileWriter.h"
#include "octlib/IOCT.h"
#include "octlib/VolumeGeometry.h"
#include "tests/support/StalledPipe.h"
#include "tests/support/TempDir.h"
#include "tests/support/XMLFileFixture.h"

using OCTLib::AtomicFileWriter;
using testsupport::TempDir;

namespace
{

// Runs write, which kills its process (SIGKILL) in the middle of a write, in
// a child process; returns the child's process id, which no longer runs.
template <typename Write>
pid_t KilledMidway(Write write)
{
    const pid_t child = fork();
    if (child == 0)
    {
        write();
        _exit(1);
    }
    int status = 0;
    waitpid(child, &status, 0);
    EXPECT_TRUE(WIFSIGNALED(status));
    return child;
}

std::vector<std::string> EntriesStartingWith(const TempDir& dir, const std::string& prefix)
{
    std::vector<std::string> found;
    for (const std::string& name : testsupport::FolderEntries(dir.Folder()))
        if (name.compare(0, prefix.size(), prefix) == 0)
            found.push_back(name);
    return found;
}

} // namespace

TEST(AtomicFileWriter, TemporariesOfKilledWritesGoWithTheNextWriteInTheirFolder)
{
    TempDir dir;
    const std::string target = dir.Path("s.xml");
    const std::string volume = dir.Path("v.mhd");
    const std::string tag = ".lamivex-tmp-";
    const pid_t killedFile = KilledMidway([&] {
        AtomicFileWriter file;
        if (file.Open(target.c_str()))
            file.Write("<partial", 8);
        raise(SIGKILL);
    });
    ASSERT_EQ(EntriesStartingWith(dir, "s.xml" + tag).size(), 1u);
    // The next write in the folder, of another target, removes it.
    KilledMidway([&] {
        AtomicFileWriter file;
        if (file.OpenStaged(volume.c_str()))
            std::ofstream(file.StagedPath()) << "partial header";
        raise(SIGKILL);
    });
    EXPECT_EQ(EntriesStartingWith(dir, "s.xml" + tag).size(), 0u);
    ASSERT_EQ(EntriesStartingWith(dir, "v.mhd" + tag).size(), 1u);
    // Not stale: running processes' temporaries, of this target and another.
    // Stale: a dead process's temporary of another target in the folder.
    const std::string running = "s.xml" + tag + std::to_string(getppid()) + "-abcdef";
    const std::string runningOther = "u.xml" + tag + std::to_string(getppid()) + "-abcdef";
    const std::string other = "t.xml" + tag + std::to_string(killedFile) + "-abcdef";
    dir.WriteFile(running, "in progress");
    dir.WriteFile(runningOther, "in progress");
    dir.WriteFile(other, "another target");

    AtomicFileWriter file;
    ASSERT_TRUE(file.Open(target.c_str()));
    file.Write("<done/>", 7);
    ASSERT_EQ(file.Commit(), 0);
    EXPECT_EQ(EntriesStartingWith(dir, "s.xml"), (std::vector<std::string>{"s.xml", running}));
    EXPECT_EQ(EntriesStartingWith(dir, "t.xml"), std::vector<std::string>{});
    EXPECT_EQ(EntriesStartingWith(dir, "u.xml"), std::vector<std::string>{runningOther});
    EXPECT_EQ(EntriesStartingWith(dir, "v.mhd" + tag).size(), 0u);
}

namespace
{

OCTLib::IOCT VolumeOf(unsigned short value, int sizeX = 4)
{
    OCTLib::IOCT scan;
    std::vector<unsigned short> samples(size_t(sizeX) * 3 * 2, value);
    scan.Create({sizeX, 3, 2}, samples.data(), IMANUFACTURER_NA, {1, 1, 1}, 2, ILATERALITY_NA,
                ISCANCENTERTYPE_NA);
    return scan;
}

// Samples of a volume opened quietly, empty when it does not open.
std::vector<unsigned short> OpenedSamples(const std::string& path)
{
    OCTLib::IOCT scan;
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    const int status = scan.Open(path.c_str());
    testing::internal::GetCapturedStdout();
    testing::internal::GetCapturedStderr();
    if (status != 0)
        return {};
    return std::vector<unsigned short>(scan.Buffer(), scan.Buffer() + OCTLib::VoxelCount(scan.size));
}

} // namespace

// Each save of a MetaImage header writes its data under a name of its own
// and renames it in first, so that a save killed at any moment leaves a
// header whose data are its own; the old data go once the new header is in.
TEST(AtomicFileWriter, MetaImagePairsNeverMix)
{
    TempDir dir;
    const std::string volume = dir.Path("v.mhd");
    dir.WriteFile("v.raw", "the data of an older header");
    dir.WriteFile("v.mhd", "ObjectType = Image\nNDims = 3\nDimSize = 1 1 1\nElementType = MET_UCHAR\n"
                           "ElementDataFile = v.raw\n");
    dir.WriteFile("w.raw", "another header's data");
    ASSERT_EQ(VolumeOf(7).Save(volume.c_str()), 0);
    const std::vector<std::string> first = EntriesStartingWith(dir, "v.");
    ASSERT_EQ(first.size(), 2u);
    EXPECT_EQ(first[0].compare(0, 7, "v.data-"), 0) << first[0];
    EXPECT_EQ(OpenedSamples(volume), std::vector<unsigned short>(24, 7));
    ASSERT_EQ(VolumeOf(9).Save(volume.c_str()), 0);
    const std::vector<std::string> second = EntriesStartingWith(dir, "v.");
    ASSERT_EQ(second.size(), 2u);
    EXPECT_NE(second[0], first[0]);
    EXPECT_EQ(OpenedSamples(volume), std::vector<unsigned short>(24, 9));
    EXPECT_EQ(EntriesStartingWith(dir, "w."), std::vector<std::string>{"w.raw"});

    // Saves of two sizes, killed at random moments: whatever is on disk
    // opens whole, as one of the two.
    int killedMidway = 0;
    for (int round = 0; round < 12; ++round)
    {
        const pid_t child = fork();
        if (child == 0)
        {
            for (unsigned short v = 0;; ++v)
                if (VolumeOf(v, v % 2 ? 4 : 400).Save(volume.c_str()) != 0)
                    _exit(1);
        }
        usleep(useconds_t(20000 + 7919 * round % 30000));
        kill(child, SIGKILL);
        int status = 0;
        waitpid(child, &status, 0);
        killedMidway += WIFSIGNALED(status);
        const std::vector<unsigned short> samples = OpenedSamples(volume);
        ASSERT_TRUE(samples.size() == 24 || samples.size() == 2400) << "round " << round;
        EXPECT_EQ(std::count(samples.begin(), samples.end(), samples[0]), long(samples.size()));
    }
    EXPECT_EQ(killedMidway, 12);
    ASSERT_EQ(VolumeOf(5).Save(volume.c_str()), 0);
    EXPECT_EQ(EntriesStartingWith(dir, "v.").size(), 2u);
}

// A save through a symbolic link replaces the file that it names, with that
// file's mode; the link stays.
TEST(AtomicFileWriter, LinksAndModesOfTheTargetAreKept)
{
    TempDir dir;
    for (const char* name : {"s.xml", "v.mha"})
    {
        SCOPED_TRACE(name);
        const std::string real = dir.Path(std::string("real-") + name);
        const std::string link = dir.Path(name);
        dir.WriteFile(std::string("real-") + name, "old");
        ASSERT_EQ(chmod(real.c_str(), 0600), 0);
        ASSERT_EQ(symlink((std::string("real-") + name).c_str(), link.c_str()), 0);
        if (std::string(name) == "s.xml")
        {
            AtomicFileWriter file;
            ASSERT_TRUE(file.Open(link.c_str()));
            file.Write("<new/>", 6);
            ASSERT_EQ(file.Commit(), 0);
            EXPECT_EQ(dir.ReadFile(std::string("real-") + name).size(), 6u);
        }
        else
        {
            ASSERT_EQ(VolumeOf(3).Save(link.c_str()), 0);
            EXPECT_EQ(OpenedSamples(real), std::vector<unsigned short>(24, 3));
        }
        struct stat info;
        ASSERT_EQ(lstat(link.c_str(), &info), 0);
        EXPECT_TRUE(S_ISLNK(info.st_mode));
        ASSERT_EQ(stat(real.c_str(), &info), 0);
        EXPECT_EQ(info.st_mode & 0777, 0600u);
    }
}

// Under a file size limit the write fails with -1 and a message; the
// process is not ended by the limit's signal.
TEST(AtomicFileWriter, AFileSizeLimitFailsTheWrite)
{
    TempDir dir;
    const pid_t child = fork();
    if (child == 0)
    {
        struct rlimit limit = {4096, 4096};
        setrlimit(RLIMIT_FSIZE, &limit);
        AtomicFileWriter file;
        if (!file.Open(dir.Path("big.xml").c_str()))
            _exit(2);
        const std::string block(100000, 'x');
        file.Write(block.data(), block.size());
        testing::internal::CaptureStderr();
        const int written = file.Commit();
        const bool told = testing::internal::GetCapturedStderr().find("File too large") != std::string::npos;
        const int saved = VolumeOf(1, 2000).Save(dir.Path("big.mha").c_str());
        _exit(written == -1 && told && saved == -1 ? 0 : 3);
    }
    int status = 0;
    waitpid(child, &status, 0);
    ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status);
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_TRUE(dir.ReadFile("big.xml").empty());
    EXPECT_TRUE(dir.ReadFile("big.mha").empty());
}

// A pipe or a folder in place of the target fails at once.
TEST(AtomicFileWriter, PipesAndFoldersAreNoTargets)
{
    TempDir dir;
    const testsupport::StalledPipe pipe(dir.Path("p.mha"), std::chrono::seconds(3),
                                        testsupport::StalledPipe::blocksWriters);
    ASSERT_TRUE(pipe.Made());
    ASSERT_EQ(mkdir(dir.Path("f.mha").c_str(), 0755), 0);
    for (const char* name : {"p.mha", "f.mha"})
    {
        SCOPED_TRACE(name);
        const auto start = std::chrono::steady_clock::now();
        testing::internal::CaptureStderr();
        EXPECT_EQ(VolumeOf(1).Save(dir.Path(name).c_str()), -1);
        AtomicFileWriter file;
        EXPECT_FALSE(file.Open(dir.Path(name).c_str()));
        EXPECT_EQ(file.Commit(), -1);
        testing::internal::GetCapturedStderr();
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(1));
    }
}
