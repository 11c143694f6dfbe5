// The driver wired to a real study store, as the study container wires it:
// the case name and the result folder come from the store.

#include <gtest/gtest.h>

#include <string>
#include <vector>


#include "studydata/DataModule.h"
#include "tests/support/XMLFileFixture.h"
#include "tests/workflow/GraphSegFixture.h"

TEST(GraphSegStore, ResultFilesBearTheStoresCaseName)
{
    // The fixture supplies the temporary folder, the retina and the fast configuration; its own
    // driver is not used here.
    DriverFixture f;
    // Two scans whose names differ only after their first '.'.
    for (const char* file : {"P1.OD.mha", "P1.OS.mha"})
        ASSERT_EQ(f.retina.Save(f.dir.Path(file).c_str()), 0);

    DataModule store;
    std::string caseName;
    store.SigSetDataInfo.connect([&](char kind, bool opened, const DataInfo& info) {
        // Only opened images (kind 0) set the case name, which the store reports before the run
        // uses it.
        if (kind == 0 && opened)
            caseName = info.name.toStdString();
    });
    GraphSeg driver;
    driver.SigSetOCTMesh.connect([&](int id, const std::vector<int>& depths) {
        // Meshes go to the store, so its meshes can be read back after the run.
        store.SetOCTMesh(id, depths);
    });
    // The result folder is whatever the store answers, here the folder the scan was opened from.
    driver.SigGetResultPath.connect([&](std::string& folder) { store.GetResultPath(folder); });
    driver.ChooseConfiguration(&f.config, "GraphSegFast.json");

    for (const char* file : {"P1.OD.mha", "P1.OS.mha"})
    {
        SCOPED_TRACE(file);
        Captured(f.out, f.err, [&] { store.OpenDataFile(0, QString::fromUtf8(f.dir.Path(file).c_str())); });
        DataModule::ImageType::Pointer image;
        store.GetImage(image);
        ASSERT_TRUE(image);
        bool done = false, saved = false;
        Captured(f.out, f.err, [&] {
            // Run and save share one capture; the save writes the pre surfaces file named from
            // caseName.
            driver.GraphSegOCT(image, caseName, true, done);
            driver.SaveSegResult(saved);
        });
        ASSERT_TRUE(done) << f.err;
        EXPECT_TRUE(saved) << f.err;
        // The expected path uses the name the store reported, so each scan gets its own file.
        EXPECT_EQ(driver.PreSurfacesPath(), f.dir.Folder() + "/" + caseName +
                                                "_Surfaces_Retina-VOQ-Pre.xml");
        DataModule::MeshPointer mesh;
        store.GetMesh(2, 0, mesh);
        ASSERT_TRUE(mesh);
        EXPECT_EQ(mesh->GetNumberOfPoints(), 64 * 8);
    }
    // Four entries in all: the two scans and one pre surfaces file each, named P1.OD_ and P1.OS_,
    // so neither scan's result overwrote the other's.
    EXPECT_EQ(testsupport::FolderEntries(f.dir.Folder()),
              std::vector<std::string>({"P1.OD.mha", "P1.OD_Surfaces_Retina-VOQ-Pre.xml",
                                        "P1.OS.mha", "P1.OS_Surfaces_Retina-VOQ-Pre.xml"}));
}
