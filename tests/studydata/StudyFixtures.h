#ifndef TESTS_STUDYDATA_STUDYFIXTURES_H
#define TESTS_STUDYDATA_STUDYFIXTURES_H

// Small volumes and announcement recording for the study data store tests.

#include <functional>
#include <string>
#include <vector>

#include <QString>

#include "octlib/OCTTypes.h"
#include "studydata/DataInfo.h"
#include "studydata/DataModule.h"

using SampleFunction = std::function<unsigned short(int x, int y, int z)>;

// Writes a MetaImage volume (".mha") of the given size and voxel size; the
// sample of voxel (x, y, z) is sample(x, y, z). Returns the written path.
QString writeVolume(const QString& path, OCTLib::I3DPoint size, OCTLib::I3DPointf voxelSize,
                    const SampleFunction& sample);

// The ramp 3 x + 200 y + 1000 z used for hand-derived pixels.
unsigned short rampSample(int x, int y, int z);

// Writes text (and then raw bytes) to a file.
void writeFile(const QString& path, const std::string& text);

// Runs write in a child process whose files may grow to at most limit
// bytes, as on a full disk; true when the child ran to its end.
bool writeWithFileLimit(uint64_t limit, const std::function<void()>& write);

// One announcement, with what the store answered to requests made from
// inside the receiver.
struct Announcement
{
    char kind = -1;
    bool opened = false;
    DataInfo info;
    bool sliceAnswered = false; // a B-scan request filled a slice
    bool meshAnswered = false;  // mesh 0 was handed out
};

// Records every SigSetDataInfo of a store and calls back into the store
// during each emission, as the view controller does.
class AnnouncementRecorder
{
public:
    explicit AnnouncementRecorder(DataModule& store);
    std::vector<Announcement> announcements;

private:
    DataModule& store;
    // Disconnected with the recorder.
    boost::signals2::scoped_connection connection;
    void record(char kind, bool opened, const DataInfo& info);
};

// Every refusal the store reports, with the file and the reason.
struct Failure
{
    char kind;
    QString file;
    QString reason;
};

class FailureRecorder
{
public:
    explicit FailureRecorder(DataModule& store)
        : connection(store.SigOpenFailed.connect(
              [this](char kind, const QString& file, const QString& reason) {
                  failures.push_back({kind, file, reason});
              }))
    {
    }
    std::vector<Failure> failures;

private:
    boost::signals2::scoped_connection connection;
};

#endif
