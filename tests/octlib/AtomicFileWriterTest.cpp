// Temporaries of the atomic writer: recognisable by name, and those of a
// write killed midway removed by the next write of the same target.

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <string>
#include <vector>

#include "octlib/AtomicFileWriter.h"
#include "octlib/IOCT.h"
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

TEST(AtomicFileWriter, TemporariesOfKilledWritesGoWithTheNextWriteOfTheirTarget)
{
    TempDir dir;
    const std::string target = dir.Path("s.xml");
    const std::string volume = dir.Path("v.mhd");
    const pid_t killedFile = KilledMidway([&] {
        AtomicFileWriter file;
        if (file.Open(target.c_str()))
            file.Write("<partial", 8);
        raise(SIGKILL);
    });
    KilledMidway([&] {
        AtomicFileWriter file;
        if (file.OpenStaged(volume.c_str()))
            std::ofstream(file.StagedPath()) << "partial header";
        raise(SIGKILL);
    });
    const std::string tag = ".lamivex-tmp-";
    ASSERT_EQ(EntriesStartingWith(dir, "s.xml" + tag).size(), 1u);
    ASSERT_EQ(EntriesStartingWith(dir, "v.mhd" + tag).size(), 1u);
    // Not stale: a running process's temporary, and another target's.
    const std::string running = "s.xml" + tag + std::to_string(getppid()) + "-abcdef";
    const std::string other = "t.xml" + tag + std::to_string(killedFile) + "-abcdef";
    dir.WriteFile(running, "in progress");
    dir.WriteFile(other, "another target");

    AtomicFileWriter file;
    ASSERT_TRUE(file.Open(target.c_str()));
    file.Write("<done/>", 7);
    ASSERT_EQ(file.Commit(), 0);
    EXPECT_EQ(EntriesStartingWith(dir, "s.xml"), (std::vector<std::string>{"s.xml", running}));
    EXPECT_EQ(EntriesStartingWith(dir, "t.xml"), std::vector<std::string>{other});

    OCTLib::IOCT scan;
    const unsigned short samples[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    scan.Create({2, 2, 2}, samples, IMANUFACTURER_NA, {1, 1, 1}, 2, ILATERALITY_NA, ISCANCENTERTYPE_NA);
    ASSERT_EQ(scan.Save(volume.c_str()), 0);
    EXPECT_EQ(EntriesStartingWith(dir, "v."), (std::vector<std::string>{"v.mhd", "v.raw"}));
}
