/*
 * Builds inputs and observers for the study data store tests. It writes volumes by sampling a
 * function, writes raw files, records each store announcement while querying the store from inside
 * the signal, and runs a write in a forked child under a file size limit, reporting whether that
 * child ended normally.
 */
#include "StudyFixtures.h"

#include <csignal>
#include <fstream>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "octlib/IOCT.h"

QString writeVolume(const QString& path, OCTLib::I3DPoint size, OCTLib::I3DPointf voxelSize,
                    const SampleFunction& sample)
{
    OCTLib::IOCT volume;
    volume.Create(size, IMANUFACTURER_METAIMAGE, voxelSize, 2, ILATERALITY_NA,
                  ISCANCENTERTYPE_NA);
    unsigned short* out = volume.Buffer();
    EXPECT_NE(out, nullptr);
    // z outermost and x innermost, so x varies fastest and fills the buffer row by row, slice by
    // slice.
    for (int z = 0; z < size.z; ++z)
        for (int y = 0; y < size.y; ++y)
            for (int x = 0; x < size.x; ++x)
                *out++ = sample(x, y, z);
    EXPECT_EQ(volume.Save(path.toStdString().c_str()), 0) << path.toStdString();
    return path;
}

unsigned short rampSample(int x, int y, int z)
{
    // For example, voxel (1, 2, 0) gives 3 + 400 = 403; the cast wraps values above 65535.
    return static_cast<unsigned short>(3 * x + 200 * y + 1000 * z);
}

void writeFile(const QString& path, const std::string& text)
{
    std::ofstream file(path.toStdString(), std::ios::binary | std::ios::trunc);
    file << text;
}

AnnouncementRecorder::AnnouncementRecorder(DataModule& store) : store(store)
{
    connection = store.SigSetDataInfo.connect([this](char kind, bool opened, const DataInfo& info) {
        record(kind, opened, info);
    });
}

void AnnouncementRecorder::record(char kind, bool opened, const DataInfo& info)
{
    Announcement a;
    a.kind = kind;
    a.opened = opened;
    a.info = info;
    DataModule::SliceType::Pointer slice;
    // The store is queried inside the emission, so the answers show its state at the moment it
    // announces.
    store.GetImgSlice(DataModule::IndexType(-1, -1, 0, 0), slice);
    a.sliceAnswered = bool(slice);
    DataModule::MeshPointer mesh;
    store.GetMesh(0, 0, mesh);
    a.meshAnswered = bool(mesh);
    announcements.push_back(a);
}

bool writeWithFileLimit(uint64_t limit, const std::function<void()>& write)
{
    const pid_t child = fork();
    if (child == 0)
    {
        // Writes past the limit fail with EFBIG instead of ending the child.
        std::signal(SIGXFSZ, SIG_IGN);
        const rlimit size{rlim_t(limit), rlim_t(limit)};
        // Soft and hard limits are both set to limit.
        setrlimit(RLIMIT_FSIZE, &size);
        write();
        // _exit leaves the parent's exit handlers unrun in the child.
        _exit(0);
    }
    int status = 0;
    // False when fork failed, the wait failed, or the child was ended by a signal or exited
    // nonzero.
    return child > 0 && waitpid(child, &status, 0) == child && WIFEXITED(status) &&
           WEXITSTATUS(status) == 0;
}
