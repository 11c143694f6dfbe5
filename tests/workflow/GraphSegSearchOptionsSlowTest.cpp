// The pre graph's row window, the two bands solved at once and the graphs
// built while their costs are made change how long a run takes, never its
// surfaces: each kind of volume runs through
// both steps of the driver, with an edit in each, once the plain way and
// once the fast way, and every surface sent must be the same.

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <QImage>
#include <QString>

#include "studydata/DataModule.h"
#include "tests/support/EngineRun.h"
#include "tests/support/SyntheticRetina.h"
#include "tests/support/TempDir.h"
#include "tests/workflow/GraphSegFixture.h"

namespace
{

// Everything one run through both steps sent, in order.
struct Trace
{
    std::vector<std::map<int, std::vector<int>>> sent; // per action: the last map of each id
    int preTicks = 0, finalTicks = 0;
};

struct Rig
{
    explicit Rig(LOCTLayerSegVOQ::SearchOptions options)
    {
        EXPECT_EQ(config.OpenJSON(DefaultConfigurationPath().c_str()), 0);
        driver.ChooseConfiguration(&config, "Configuration-Default.json");
        driver.Engine().searchOptions = options;
        driver.SigGetResultPath.connect([this](std::string& path) { path = dir.Folder(); });
        driver.SigSetOCTMesh.connect(
            [this](int id, const std::vector<int>& depths) { last[id] = depths; });
        driver.SigGraphSolving.connect([this] { ++ticks; });
    }

    template <typename F>
    void Action(Trace& trace, F f)
    {
        last.clear();
        std::string out, err;
        Captured(out, err, f);
        trace.sent.push_back(last);
    }

    testsupport::TempDir dir;
    LConfiguration config;
    GraphSeg driver;
    std::map<int, std::vector<int>> last;
    int ticks = 0;
};

// Both steps with a nudge in each, near the middle of the middle B-scan,
// a few rows below the surface shown.
Trace RunBothSteps(GraphSeg::ImageType::Pointer image, LOCTLayerSegVOQ::SearchOptions options)
{
    Trace t;
    Rig rig(options);
    const auto size = image->GetLargestPossibleRegion().GetSize();
    const auto spacing = image->GetSpacing();
    const int x = int(size[0] / 2), z = int(size[2] / 2);
    auto nudge = [&](int id, int rows) {
        const auto& depths = rig.last.at(id);
        const float y = float(depths[size_t(z) * size[0] + x] + rows) * float(spacing[1]);
        std::vector<vnl_float_3> points;
        for (int dx = -20; dx <= 20; dx += 10)
            points.emplace_back(float(x + dx) * float(spacing[0]), y, float(z) * float(spacing[2]));
        return points;
    };
    bool done = false;
    rig.Action(t, [&] { rig.driver.GraphSegOCT(image, "case", true, done); });
    EXPECT_TRUE(done);
    t.preTicks = rig.ticks;
    if (!done)
        return t;
    const std::vector<vnl_float_3> prePoints = nudge(1, 6);
    rig.Action(t, [&] { rig.driver.EditGraphSeg(1, 2, prePoints); });
    bool saved = false;
    rig.Action(t, [&] { rig.driver.SaveSegResult(saved); });
    EXPECT_TRUE(saved);
    rig.ticks = 0;
    rig.Action(t, [&] { rig.driver.GraphSegOCT(image, "case", false, done); });
    EXPECT_TRUE(done);
    t.finalTicks = rig.ticks;
    if (!done)
        return t;
    const std::vector<vnl_float_3> finalPoints = nudge(3, 4);
    rig.Action(t, [&] { rig.driver.EditGraphSeg(3, 2, finalPoints); });
    vnl_float_3 unused(0.0f, 0.0f, 0.0f);
    rig.Action(t, [&] { rig.driver.UndoEditGraphSeg(unused); });
    return t;
}

void ExpectSameRuns(GraphSeg::ImageType::Pointer image)
{
    const Trace plain = RunBothSteps(image, {false, false, false});
    const Trace fast = RunBothSteps(image, {true, true, true});
    ASSERT_EQ(plain.sent.size(), fast.sent.size());
    ASSERT_EQ(plain.sent.size(), 6u);
    for (size_t i = 0; i < plain.sent.size(); ++i)
    {
        SCOPED_TRACE("action " + std::to_string(i));
        EXPECT_EQ(plain.sent[i].size(), fast.sent[i].size());
        for (const auto& [id, depths] : plain.sent[i])
        {
            ASSERT_EQ(fast.sent[i].count(id), 1u) << id;
            EXPECT_TRUE(fast.sent[i].at(id) == depths) << "surface " << id;
        }
    }
    // The same band graphs, solved at once: the same ticks, all on this thread.
    EXPECT_EQ(fast.finalTicks, plain.finalTicks);
    EXPECT_GT(fast.finalTicks, 0);
}

std::string RealScan(const char* name)
{
    const char* env = std::getenv("LAMIVEX_REALDATA");
    const std::string path = std::string(env != nullptr ? env : "../shared/realdata") + "/" + name;
    return std::ifstream(path) ? path : std::string();
}

} // namespace

TEST(GraphSegSearchOptions, SyntheticVolumesOfBothGridsGiveTheSameSurfaces)
{
    for (const char* preset : {"synthetic:realistic-compact-spectralis:2",
                               "synthetic:realistic-pit-compact-cirrus:1"})
    {
        SCOPED_TRACE(preset);
        const std::unique_ptr<SyntheticRetina> retina = MakeSyntheticRetina(preset);
        ASSERT_TRUE(retina);
        ExpectSameRuns(StudyImageOf(retina->oct));
    }
}

TEST(GraphSegSearchOptions, RealScansGiveTheSameSurfaces)
{
    for (const char* name : {"heidelberg-macula-line.vol", "heidelberg-circle-scan.vol"})
    {
        SCOPED_TRACE(name);
        const std::string path = RealScan(name);
        if (path.empty())
        {
            std::printf("skipped: %s not found (set LAMIVEX_REALDATA)\n", name);
            continue;
        }
        GraphSeg::ImageType::Pointer image;
        std::string out, err;
        Captured(out, err, [&] { image = DataModule::readOCTImage(path.c_str()); });
        ASSERT_TRUE(image);
        ExpectSameRuns(image);
    }
}

TEST(GraphSegSearchOptions, DevelopmentSetBScansGiveTheSameSurfaces)
{
    for (const char* name : {"manual-macula/subject1_05.png", "manual-macula/subject3_02.png"})
    {
        SCOPED_TRACE(name);
        const std::string path = RealScan(name);
        if (path.empty())
        {
            std::printf("skipped: %s not found (set LAMIVEX_REALDATA)\n", name);
            continue;
        }
        // 8-bit grey, 0.0117 mm per column and 0.00387 mm per row.
        const QImage grey =
            QImage(QString::fromStdString(path)).convertToFormat(QImage::Format_Grayscale8);
        ASSERT_FALSE(grey.isNull());
        std::vector<unsigned short> samples;
        for (int y = 0; y < grey.height(); ++y)
            for (int x = 0; x < grey.width(); ++x)
                samples.push_back(grey.constScanLine(y)[x]);
        OCTLib::IOCT volume;
        volume.Create({grey.width(), grey.height(), 1}, samples.data(), IMANUFACTURER_NA,
                      {0.0117f, 0.00387f, 1.0f}, 2, ILATERALITY_NA, ISCANCENTERTYPE_NA);
        ExpectSameRuns(StudyImageOf(volume));
    }
}
