// How responsive the window stays during segmentation runs driven by the
// panel, and what the panel's event processing costs against the driver
// alone.
//   panel_response_bench synthetic:spectralis:1 Configuration-Default.json [repeats]
//   panel_response_bench scan.vol Configuration-Default.json [repeats]
// For every repeat: the pre and the final run through the panel (a 5 ms
// timer records the gaps between its events while each run lasts), then the
// same two runs through the driver alone. Prints one line per run and the
// medians.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <QAbstractButton>
#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QMessageBox>
#include <QTimer>

#include "studydata/DataModule.h"
#include "tests/support/SyntheticRetina.h"
#include "tests/support/TempDir.h"
#include "workflow/GraphSeg.h"
#include "workflow/SegControl.h"

namespace
{

// Holds the intervals in milliseconds between consecutive probe ticks during one run, plus a
// closing interval from the last tick to the run's end.
struct Gaps
{
    std::vector<double> ms;
    double longest() const { return ms.empty() ? 0.0 : *std::max_element(ms.begin(), ms.end()); }
    double percentile(double p) const
    {
        if (ms.empty())
            return 0.0;
        std::vector<double> s = ms;
        std::sort(s.begin(), s.end());
        // Rounds to the nearest index. With 21 gaps and p 0.95 the index is 0.95*20+0.5 = 19.5,
        // which truncates to 19, the second largest. The min clamps p above 1.
        return s[std::min(s.size() - 1, static_cast<size_t>(p * (s.size() - 1) + 0.5))];
    }
};

double median(std::vector<double> v)
{
    if (v.empty())
        return 0.0;
    std::sort(v.begin(), v.end());
    // For an even count this picks the upper middle value: with four values it takes index 2. An
    // empty vector gives 0.
    return v[v.size() / 2];
}

// Wires a store, a driver and a panel together as the application does, and brackets each driver
// run with timing handlers on the panel's SigGraphSegOCT.
struct Rig
{
    DataModule store;
    GraphSeg driver;
    SegControl panel{1};
    QElapsedTimer clock;
    bool recording = false;
    // last and runStart are clock nanoseconds: the previous tick or the run start, and the run
    // start itself.
    qint64 last = 0;
    qint64 runStart = 0;
    // Any value of PANEL_BENCH_TICKS, even an empty one, turns on the per-tick printing.
    bool verbose = std::getenv("PANEL_BENCH_TICKS") != nullptr;
    Gaps gaps;
    double runSeconds = 0.0;
    int ticks = 0;

    Rig()
    {
        // The lambdas capture this and the member addresses, so they stay valid only while this
        // Rig stays in place.
        DataModule* s = &store;
        GraphSeg* d = &driver;
        SegControl* p = &panel;
        d->SigSetOCTMesh.connect([s](int id, const std::vector<int>& depths) { s->SetOCTMesh(id, depths); });
        d->SigGetResultPath.connect([s](std::string& folder) { s->GetResultPath(folder); });
        // Counts every progress signal from the driver before forwarding it to the panel.
        d->SigGraphSolving.connect([this, p] {
            ++ticks;
            if (verbose && recording)
                std::printf("  tick at %.0f ms\n", (clock.nsecsElapsed() - runStart) / 1e6);
            p->GraphSolving();
        });
        d->SigKeepAlive.connect([p] { p->KeepAlive(); });
        // Three handlers are connected in this order. The first starts recording and stamps the
        // start, the second runs the driver, and the third adds the closing gap and stops
        // recording, so the gaps sum to the run's elapsed time.
        p->SigGraphSegOCT.connect([this](SegControl::ImageType::Pointer, const std::string&, bool, bool&) {
            recording = true;
            last = runStart = clock.nsecsElapsed();
        });
        p->SigGraphSegOCT.connect([d](SegControl::ImageType::Pointer image, const std::string& name,
                                      bool pre, bool& done) { d->GraphSegOCT(image, name, pre, done); });
        p->SigGraphSegOCT.connect([this](SegControl::ImageType::Pointer, const std::string&, bool, bool&) {
            const qint64 now = clock.nsecsElapsed();
            gaps.ms.push_back((now - last) / 1e6);
            recording = false;
        });
        p->SigSaveSegResult.connect([d](bool& saved) { d->SaveSegResult(saved); });
        p->SigChooseConfiguration.connect([d](LConfiguration* c, const std::string& name) {
            d->ChooseConfiguration(c, name);
        });
        p->SigGetImage.connect([s](DataModule::ImageType::Pointer& image) { s->GetImage(image); });
        p->SigCloseData.connect([s](char kind) { s->CloseData(kind); });
        p->SigGetResultPath.connect([s](std::string& folder) { s->GetResultPath(folder); });
        p->Workflow().ShareGuard(s->Guard());
        s->SigSetDataInfo.connect([p](char kind, bool opened, const DataInfo& info) {
            p->SetDataInfo(kind, opened, info);
        });
        p->Activate(1);
        // Every stamp is nanoseconds since this start.
        clock.start();
    }
    void tick()
    {
        // Ticks outside a run are ignored.
        if (!recording)
            return;
        const qint64 now = clock.nsecsElapsed();
        gaps.ms.push_back((now - last) / 1e6);
        // 100000000 ns is 100 ms; only gaps longer than that are printed.
        if (verbose && now - last > 100000000)
            std::printf("  gap of %.0f ms ending at %.0f ms\n", (now - last) / 1e6, (now - runStart) / 1e6);
        last = now;
    }
};

// Answers every message box Yes (or OK).
void answerBoxes()
{
    // Acts only on a modal QMessageBox and prefers Yes over OK. A box with neither button stays
    // open.
    auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
    if (!box)
        return;
    if (QAbstractButton* yes = box->button(QMessageBox::Yes))
        yes->click();
    else if (QAbstractButton* ok = box->button(QMessageBox::Ok))
        ok->click();
}

} // namespace

int main(int argc, char** argv)
{
    // Defaults to the offscreen platform so the bench runs without a display; a platform already
    // set in the environment is kept.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    if (argc < 3)
    {
        std::fprintf(stderr, "usage: %s synthetic:<small|spectralis|cirrus>:<seed> | <scan> "
                             "<configuration.json> [repeats]\n", argv[0]);
        return 2;
    }
    const std::string source = argv[1];
    // Repeats default to 3; zero, negative or non-numeric input gives 1, since atoi returns 0
    // there and max lifts it to 1.
    const int repeats = argc > 3 ? std::max(1, std::atoi(argv[3])) : 3;
    testsupport::TempDir data;
    testsupport::TempDir configs;
    const QString configName = QFileInfo(argv[2]).fileName();
    // The configuration is copied into a temporary folder. That folder becomes the panel's
    // configuration folder, and the driver-alone run reads the same copy.
    QFile::copy(argv[2], QString::fromStdString(configs.Path(configName.toStdString())));

    std::string path = source;
    if (source.rfind("synthetic:", 0) == 0)
    {
        // 10 is the length of "synthetic:". For "synthetic:cirrus:7" the kind is "cirrus" and the
        // seed is 7; for "synthetic:small" there is no second colon, so the seed is 1. Any unknown
        // kind falls through to Small.
        const std::string rest = source.substr(10);
        const std::string kind = rest.substr(0, rest.find(':'));
        const uint64_t seed = rest.find(':') == std::string::npos
                                  ? 1
                                  : std::strtoull(rest.substr(rest.find(':') + 1).c_str(), nullptr, 10);
        SyntheticRetinaParams params = kind == "spectralis" ? SyntheticRetinaParams::Spectralis(seed)
                                       : kind == "cirrus"   ? SyntheticRetinaParams::Cirrus(seed)
                                                            : SyntheticRetinaParams::Small(seed);
        SyntheticRetina retina(params);
        path = data.Path("bench.mha");
        // The synthetic volume is written to the temporary data folder, and both variants open it
        // from there.
        if (retina.Save(path.c_str()) != 0)
            return 1;
    }
    else
    {
        // Results go beside a copy, never beside the original scan.
        const std::string copy = data.Path(QFileInfo(QString::fromStdString(source)).fileName().toStdString());
        if (!QFile::copy(QString::fromStdString(source), QString::fromStdString(copy)))
            return 1;
        path = copy;
    }

    // Answers message boxes every 5 ms. Its timeouts arrive only while the event loop runs, that
    // is, while the panel code lets events through.
    QTimer boxes;
    boxes.setInterval(5);
    QObject::connect(&boxes, &QTimer::timeout, &answerBoxes);
    boxes.start();

    // Each array is indexed by step: 0 for pre, 1 for final.
    std::vector<double> panelRuns[2], driverRuns[2], longest[2], p95[2];
    for (int r = 0; r < repeats; ++r)
    {
        // Through the panel.
        {
            // A fresh Rig per repeat, so every repeat rewires the signals and reopens the data
            // from scratch.
            Rig rig;
            rig.panel.SetConfigFolder(QString::fromStdString(configs.Folder()));
            rig.store.OpenDataFile(0, QString::fromStdString(path));
            // Its ticks can only be delivered when the run processes events. A gap well above 5 ms
            // therefore measures how long the window went unanswered.
            QTimer probe;
            probe.setTimerType(Qt::PreciseTimer);
            probe.setInterval(5);
            QObject::connect(&probe, &QTimer::timeout, [&rig] { rig.tick(); });
            probe.start();
            for (int s = 0; s < 2; ++s)
            {
                // Gaps and ticks are reset per step, so pre and final are measured separately.
                rig.gaps.ms.clear();
                rig.ticks = 0;
                QElapsedTimer t;
                t.start();
                // Each call is expected to run one segmentation and stop in that step's editing
                // step, which is checked below.
                rig.panel.GotoNextStep();
                (void)t;
                // The run time is the sum of the gaps. These span from the first SigGraphSegOCT
                // handler to the last one, so work GotoNextStep does before or after the driver
                // call is not counted.
                double run = 0.0;
                for (double g : rig.gaps.ms)
                    run += g;
                panelRuns[s].push_back(run / 1000.0);
                longest[s].push_back(rig.gaps.longest());
                p95[s].push_back(rig.gaps.percentile(0.95));
                std::printf("panel  %s run %d: %.3f s, %d ticks, %zu timer gaps, longest %.1f ms, p95 %.1f ms\n",
                            s == 0 ? "pre  " : "final", r, run / 1000.0, rig.ticks, rig.gaps.ms.size(),
                            rig.gaps.longest(), rig.gaps.percentile(0.95));
                // A run that did not reach its editing step ends the bench with status 1 before
                // the medians are printed.
                if (rig.panel.CurrentStepName() != (s == 0 ? "EditPre" : "EditFinal"))
                {
                    std::fprintf(stderr, "the %s run did not enter its editing step\n", s == 0 ? "pre" : "final");
                    return 1;
                }
            }
        }
        // The driver alone.
        {
            // Only the result path is wired here, so there is no mesh, progress or panel handling.
            // This is the baseline the panel runs are compared against.
            DataModule store;
            store.OpenDataFile(0, QString::fromStdString(path));
            GraphSeg driver;
            driver.SigGetResultPath.connect([&store](std::string& f) { store.GetResultPath(f); });
            DataModule::ImageType::Pointer image;
            store.GetImage(image);
            LConfiguration config;
            if (config.OpenJSON(configs.Path(configName.toStdString()).c_str()) != 0)
                return 1;
            driver.ChooseConfiguration(&config, configName.toStdString());
            for (int s = 0; s < 2; ++s)
            {
                QElapsedTimer t;
                t.start();
                bool done = false;
                driver.GraphSegOCT(image, "alone", s == 0, done);
                // Saving comes after the stop time, so it is outside the measured duration.
                const double seconds = t.nsecsElapsed() / 1e9;
                bool saved = false;
                driver.SaveSegResult(saved);
                driverRuns[s].push_back(seconds);
                std::printf("driver %s run %d: %.3f s\n", s == 0 ? "pre  " : "final", r, seconds);
            }
        }
    }
    // The percentage is panel over driver minus one. For example, a 10.5 s panel median against a
    // 10.0 s driver median prints +5.0%.
    for (int s = 0; s < 2; ++s)
        std::printf("median %s: panel %.3f s, driver alone %.3f s (%+.1f%%), longest gap %.1f ms, "
                    "p95 gap %.1f ms\n",
                    s == 0 ? "pre  " : "final", median(panelRuns[s]), median(driverRuns[s]),
                    100.0 * (median(panelRuns[s]) / median(driverRuns[s]) - 1.0), median(longest[s]),
                    median(p95[s]));
    return 0;
}
