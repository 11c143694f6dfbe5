#ifndef TESTS_WORKFLOW_PANELRIG_H
#define TESTS_WORKFLOW_PANELRIG_H

// PanelRig: a segmentation panel with every signal recorded as one line of
// text ("GraphSegOCT(case1,pre=1)") and the study's requests answered: a
// tiny image, a result folder, runs that succeed (or fail) after a given
// number of progress ticks. The configuration folder is a fresh one holding
// a copy of the default configuration.
//   PanelRig rig;
//   rig.openImage("case1");
//   ModalBoxAnswerer boxes;
//   boxes.expect("Click OK to start editing.", QMessageBox::Ok);
//   rig.panel.GotoNextStep();

#include <functional>
#include <string>
#include <vector>

#include <QCoreApplication>
#include <QFile>

#include "tests/support/TempDir.h"
#include "tests/workflow/FakeClock.h"
#include "workflow/SegControl.h"

struct PanelRig
{
    testsupport::TempDir configs;
    testsupport::TempDir results;
    FakeClock clock;
    SegControl panel{1};
    std::vector<std::string> log;
    bool runSucceeds = true;
    bool saveSucceeds = true;
    int ticksPerRun = 3;
    // Called inside a run, an edit or an undo (input arriving meanwhile).
    std::function<void()> duringRun;
    std::vector<int> progressValues;

    static std::string defaultConfigurationSource()
    {
        // The build root holds the default configuration; test binaries live
        // two folders below it.
        return (QCoreApplication::applicationDirPath() + "/../../Configuration-Default.json")
            .toStdString();
    }

    explicit PanelRig(bool withDefault = true)
    {
        if (withDefault)
            QFile::copy(QString::fromStdString(defaultConfigurationSource()),
                        QString::fromStdString(configs.Path("Configuration-Default.json")));
        useConfigFolder(configs.Folder());
        panel.SetClock(clock.Function());
        panel.SetProgressEventInterval(0);
        panel.Activate(1);
        record();
    }

    void useConfigFolder(const std::string& folder)
    {
        panel.SetConfigFolder(QString::fromStdString(folder));
    }

    void openImage(const std::string& name)
    {
        DataInfo info;
        info.name = QString::fromStdString(name);
        panel.SetDataInfo(0, true, info);
    }
    void announceSurfaces(int count)
    {
        DataInfo info;
        info.name = "result";
        info.surfaceCount = count;
        panel.SetDataInfo(2, true, info);
    }
    std::string timeLog(const std::string& name) const
    {
        const auto bytes = results.ReadFile(name);
        return std::string(bytes.begin(), bytes.end());
    }

    // The log since the last call.
    std::vector<std::string> take()
    {
        std::vector<std::string> out;
        out.swap(log);
        return out;
    }

private:
    void add(const std::string& line) { log.push_back(line); }

    void record()
    {
        SegControl& p = panel;
        p.SigGraphSegOCT.connect([this](SegControl::ImageType::Pointer image,
                                        const std::string& name, bool pre, bool& done) {
            add("GraphSegOCT(" + name + ",pre=" + std::to_string(pre) +
                (image ? "" : ",null") + ")");
            for (int i = 0; i < ticksPerRun; ++i)
            {
                panel.GraphSolving();
                progressValues.push_back(panel.progressBar->value());
            }
            if (auto run = duringRun) // the hook may replace itself
                run();
            done = runSucceeds;
        });
        p.SigSaveSegResult.connect([this](bool& saved) {
            add("SaveSegResult");
            saved = saveSucceeds;
        });
        p.SigEditGraphSeg.connect([this](int s, int strength, const std::vector<vnl_float_3>& pts) {
            add("EditGraphSeg(" + std::to_string(s) + "," + std::to_string(strength) + "," +
                std::to_string(pts.size()) + ")");
            if (auto run = duringRun) // the hook may replace itself
                run();
        });
        p.SigUndoEditGraphSeg.connect([this](vnl_float_3&) {
            add("UndoEditGraphSeg");
            if (auto run = duringRun) // the hook may replace itself
                run();
        });
        p.SigSaveEditData.connect([this](const std::string& s) { add("SaveEditData(" + s + ")"); });
        p.SigLoadEditData.connect([this](const std::string& s) { add("LoadEditData(" + s + ")"); });
        p.SigReset.connect([this] { add("Reset"); });
        p.SigPreDeleteGraph.connect([this] { add("PreDeleteGraph"); });
        p.SigChooseConfiguration.connect([this](LConfiguration* c, const std::string& name) {
            add("ChooseConfiguration(" + name + (c && c->isOpen ? "" : ",unread") + ")");
        });
        p.SigMeshChanged.connect([this](int t) { add("MeshChanged(" + std::to_string(t) + ")"); });
        p.SigSetPhyPoint.connect([this](const vnl_float_3&, int) { add("SetPhyPoint"); });
        p.SigSwitchToTab.connect([this](int) { add("SwitchToTab"); });
        p.SigGetImage.connect([this](SegControl::ImageType::Pointer& image) {
            add("GetImage");
            image = SegControl::ImageType::New();
        });
        p.SigCloseData.connect([this](char k) { add("CloseData(" + std::to_string(int(k)) + ")"); });
        p.SigSetAltPtMode.connect([this](char m) { add("SetAltPtMode(" + std::to_string(int(m)) + ")"); });
        p.SigGetResultPath.connect([this](std::string& folder) {
            add("GetResultPath");
            folder = results.Folder();
        });
        p.SigSetContourFlags.connect([this](const std::vector<char>& flags, bool mouse) {
            std::string text;
            for (char f : flags)
                text += char('0' + f);
            add("SetContourFlags(" + text + "," + std::to_string(mouse) + ")");
        });
        p.SigSetSurfaceSmoothingOption.connect([this](int o) {
            add("SetSurfaceSmoothingOption(" + std::to_string(o) + ")");
        });
        p.SigStartStopWatch.connect([this] { add("StartStopWatch"); });
        p.SigResetStopWatch.connect([this] { add("ResetStopWatch"); });
        p.SigSetBusy.connect([this](bool b) { add("SetBusy(" + std::to_string(b) + ")"); });
    }
};

#endif
