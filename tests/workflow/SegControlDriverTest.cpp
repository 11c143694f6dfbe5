// The panel driving the real driver and study store, wired as a study wires
// them (without views), on the small synthetic retina.
#include <algorithm>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QProgressBar>

#include "layerseg/LNudgeLines.h"
#include "octlib/ISurfaces.h"
#include "studydata/DataModule.h"
#include "tests/guisupport/ModalBoxAnswerer.h"
#include "tests/support/SyntheticRetina.h"
#include "tests/support/TempDir.h"
#include "tests/workflow/GraphSegFixture.h"
#include "workflow/GraphSeg.h"
#include "workflow/SegControl.h"

namespace
{

// A study without views: data and configuration folders, the store, the driver and the panel,
// wired to each other through their signals. ticks counts solver ticks, and busy records every
// SetBusy value in order.
struct Workflow
{
    testsupport::TempDir data;
    testsupport::TempDir configs;
    SyntheticRetina retina{SyntheticRetinaParams::Small(3)};
    DataModule store;
    GraphSeg driver;
    SegControl panel{1};
    int ticks = 0;
    std::vector<bool> busy;

    Workflow()
    {
        // The fast configuration is copied under the default's name, so the panel's default choice
        // reads the fast settings.
        QFile::copy(QString::fromStdString(FastConfigurationPath()),
                    QString::fromStdString(configs.Path("Configuration-Default.json")));
        panel.SetConfigFolder(QString::fromStdString(configs.Folder()));
        DataModule* s = &store;
        GraphSeg* d = &driver;
        SegControl* p = &panel;
        d->SigSetOCTMesh.connect([s](int id, const std::vector<int>& depths) { s->SetOCTMesh(id, depths); });
        d->SigGetResultPath.connect([s](std::string& folder) { s->GetResultPath(folder); });
        // Each solver tick is both counted and passed on to the panel's progress handling.
        d->SigGraphSolving.connect([this, p] {
            ++ticks;
            p->GraphSolving();
        });
        p->SigGraphSegOCT.connect([d](SegControl::ImageType::Pointer image, const std::string& name,
                                      bool pre, bool& done) { d->GraphSegOCT(image, name, pre, done); });
        p->SigSaveSegResult.connect([d](bool& saved) { d->SaveSegResult(saved); });
        p->SigEditGraphSeg.connect([d](int surface, int strength, const std::vector<vnl_float_3>& points) {
            d->EditGraphSeg(surface, strength, points);
        });
        p->SigUndoEditGraphSeg.connect([d](vnl_float_3& point) { d->UndoEditGraphSeg(point); });
        p->SigReset.connect([d] { d->Reset(); });
        p->SigPreDeleteGraph.connect([d] { d->PreDeleteGraph(); });
        p->SigChooseConfiguration.connect([d](LConfiguration* c, const std::string& name) {
            d->ChooseConfiguration(c, name);
        });
        p->SigSetSurfaceSmoothingOption.connect([d](int option) { d->SetSurfaceSmoothingOption(option); });
        p->SigGetImage.connect([s](DataModule::ImageType::Pointer& image) { s->GetImage(image); });
        p->SigCloseData.connect([s](char kind) { s->CloseData(kind); });
        p->SigGetResultPath.connect([s](std::string& folder) { s->GetResultPath(folder); });
        p->Workflow().ShareGuard(s->Guard());
        p->SigSetBusy.connect([this](bool b) { busy.push_back(b); });
        // The store's data info reaches the panel, which is how the panel learns the case name of
        // an opened image.
        s->SigSetDataInfo.connect([p](char kind, bool opened, const DataInfo& info) {
            p->SetDataInfo(kind, opened, info);
        });
        panel.Activate(1);
        panel.show();
    }

    std::string open(const std::string& name)
    {
        // The synthetic retina is saved as name.mha in the data folder and opened as an image
        // (kind 0).
        const std::string path = data.Path(name + ".mha");
        EXPECT_EQ(retina.Save(path.c_str()), 0);
        store.OpenDataFile(0, QString::fromStdString(path));
        return path;
    }
    // Right clicks on B-scan z, `rows` below global surface g, from x0.
    void click(int g, int z, int rows, int x0)
    {
        const OCTLib::I3DPointf v = retina.oct.voxelSize;
        // Four adjacent columns, x0 to x0 + 3, one point each, at `rows` below the retina's true
        // surface.
        for (int x = x0; x < x0 + 4; ++x)
            panel.SetAltPoint(vnl_float_3(x * v.x, (retina.Depth(g, x, z) + rows) * v.y, z * v.z), 0);
    }
    std::vector<std::string> files() const
    {
        std::vector<std::string> names;
        // entryList sorts by name by default, which the expected file lists below rely on.
        for (const QString& n : QDir(QString::fromStdString(data.Folder())).entryList(QDir::Files))
            names.push_back(n.toStdString());
        return names;
    }
};

// The exact texts the modal box answerer must see.
const QString kStart = "Click OK to start editing.";
const QString kDone = "Are you done with the editing?";

TEST(SegControlDriver, aWholeCaseWritesItsSixFilesWithThePreEditCarriedFirst)
{
    Workflow w;
    w.open("case7");
    // The case name comes from the file name without its extension.
    ASSERT_EQ(w.panel.CaseName(), "case7");
    {
        ModalBoxAnswerer boxes;
        boxes.expect(kStart, QMessageBox::Ok);
        // From StartPre the start box is answered OK, the pre run completes, and the panel moves
        // to EditPre.
        w.panel.GotoNextStep();
    }
    ASSERT_EQ(w.panel.CurrentStepName(), "EditPre");
    EXPECT_GT(w.ticks, 0);
    // The pre run sends three surfaces, and the panel keeps one contour flag for each.
    EXPECT_EQ(w.store.meshes.size(), 3u);
    EXPECT_EQ(w.panel.ContourFlags().size(), 3u);

    w.panel.preSurfaceCombo->setCurrentIndex(1); // BMEIS
    // Four points 12 rows below surface 6 on B-scan 4, from column 20, become the pending nudge
    // points.
    w.click(6, 4, 12, 20);
    ASSERT_EQ(w.panel.NudgePoints().size(), 4u);
    // EditSeg consumes the pending points and writes the pre nudge-line file at once, which is
    // read back below.
    w.panel.EditSeg();
    EXPECT_TRUE(w.panel.NudgePoints().empty());
    const std::string folder = w.data.Folder() + "/";
    LNudgeLines pre;
    ASSERT_EQ(pre.OpenXML((folder + "case7_NudgeLines_Retina-VOQ-Pre.xml").c_str()), 0);
    ASSERT_EQ(pre.lineNum, 1);

    {
        ModalBoxAnswerer boxes;
        // Leaving EditPre asks two questions in turn: first whether editing is done, then the
        // start box for the final step.
        boxes.expect("?", kDone, QMessageBox::Yes);
        boxes.expect(kStart, QMessageBox::Ok);
        w.panel.GotoNextStep();
    }
    ASSERT_EQ(w.panel.CurrentStepName(), "EditFinal");
    // The final run sends twelve surfaces.
    EXPECT_EQ(w.store.meshes.size(), 12u);

    w.panel.finalSurfaceCombo->setCurrentIndex(3);
    // Four points 5 rows below surface 3 on B-scan 5, from column 25, edit the surface chosen at
    // index 3.
    w.click(3, 5, 5, 25);
    w.panel.EditSeg();
    {
        ModalBoxAnswerer boxes;
        boxes.expect("?", kDone, QMessageBox::Yes);
        // Confirming the end of final editing returns the panel to StartPre.
        w.panel.GotoNextStep();
    }
    EXPECT_EQ(w.panel.CurrentStepName(), "StartPre");
    EXPECT_FALSE(w.store.IsBusy());
    ASSERT_FALSE(w.busy.empty());
    // The last SetBusy must have been false, so the panel ends idle, as does the store.
    EXPECT_FALSE(w.busy.back());

    // The scan plus six result files: surfaces, nudge lines and time logs, each for the pre and
    // final steps.
    EXPECT_EQ(w.files(), (std::vector<std::string>{
                             "case7.mha", "case7_NudgeLines_Retina-VOQ-Final.xml",
                             "case7_NudgeLines_Retina-VOQ-Pre.xml",
                             "case7_Surfaces_Retina-VOQ-Final.xml",
                             "case7_Surfaces_Retina-VOQ-Pre.xml", "case7_Time_Retina-VOQ-Final.txt",
                             "case7_Time_Retina-VOQ-Pre.txt"}));
    OCTLib::ISurfaces preSet, finalSet;
    ASSERT_EQ(preSet.OpenXML((folder + "case7_Surfaces_Retina-VOQ-Pre.xml").c_str()), 0);
    EXPECT_EQ(preSet.surfaceNum, 3);
    ASSERT_EQ(finalSet.OpenXML((folder + "case7_Surfaces_Retina-VOQ-Final.xml").c_str()), 0);
    EXPECT_EQ(finalSet.surfaceNum, 12);
    LNudgeLines fin;
    ASSERT_EQ(fin.OpenXML((folder + "case7_NudgeLines_Retina-VOQ-Final.xml").c_str()), 0);
    ASSERT_EQ(fin.lineNum, 2);
    // The final file carries the pre edit as its first line; the second is the final edit.
    EXPECT_EQ(fin.linePoints[0], pre.linePoints[0]);
    EXPECT_EQ(fin.labels[1], ISURFACELABEL(8)); // IPL-INL
}

TEST(SegControlDriver, aRefusedConfigurationReachesNoRun)
{
    Workflow w;
    w.open("case7");
    QFile::remove(QString::fromStdString(w.configs.Path("Configuration-Default.json")));
    // An empty JSON object replaces the configuration, and resetting the folder makes the panel
    // read it again.
    w.configs.WriteFile("Configuration-Default.json", std::string("{}"));
    w.panel.SetConfigFolder(QString::fromStdString(w.configs.Folder()));
    ModalBoxAnswerer boxes;
    boxes.expect("The configuration file Configuration-Default.json cannot be read; please "
                 "choose another configuration.",
                 QMessageBox::Ok);
    // The refusal box is answered and no run starts: the step stays StartPre, and no meshes or
    // ticks arrive.
    w.panel.GotoNextStep();
    EXPECT_EQ(w.panel.CurrentStepName(), "StartPre");
    EXPECT_TRUE(w.store.meshes.empty());
    EXPECT_EQ(w.ticks, 0);
}

} // namespace
