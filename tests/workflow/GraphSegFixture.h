#ifndef TESTS_WORKFLOW_GRAPHSEGFIXTURE_H
#define TESTS_WORKFLOW_GRAPHSEGFIXTURE_H

// A driver on the small synthetic retina for the headless driver tests: the
// study image, a stand-in for the study store (result folder, meshes
// received), the fast configuration kept beside the tests, and points in
// millimetres on the retina's true surfaces.
//   DriverFixture f;              // result folder: a fresh temporary folder
//   f.Run(true);                  // the pre step; f.meshes holds what was sent
//   f.driver.EditGraphSeg(1, 2, f.PointsMM(6, 4, 12));

#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <vnl/vnl_float_3.h>

#include "layerseg/LConfiguration.h"
#include "tests/support/SyntheticRetina.h"
#include "tests/support/TempDir.h"
#include "workflow/GraphSeg.h"

// The study image of a retina (time point 0), with further time points of
// constant value.
GraphSeg::ImageType::Pointer StudyImage(const SyntheticRetina& retina, int timePoints = 1);

// The configuration file kept beside these tests.
std::string FastConfigurationPath();
// The application's default configuration.
std::string DefaultConfigurationPath();

// What the study store receives from SigSetOCTMesh.
struct MeshLog
{
    std::vector<int> ids;                     // in order of arrival
    std::map<int, std::vector<int>> depths;   // the last map of each id
    void Clear()
    {
        ids.clear();
        depths.clear();
    }
};

struct DriverFixture
{
    explicit DriverFixture(uint64_t seed = 3, const std::string& caseName = "case");

    // Runs a step with standard output and error captured into out and err.
    bool Run(bool pre);
    // Slot calls with their output captured the same way.
    void Edit(int surface, int strength, const std::vector<vnl_float_3>& points);
    void Undo();
    bool Save();

    // Four points of B-scan z on true surface g, rows below it, x from x0.
    std::vector<vnl_float_3> PointsMM(int g, int z, int rows, int x0 = 20) const;
    // Millimetres of voxel index (x, y, z).
    vnl_float_3 MM(float x, float y, float z) const;

    // Full path of a file of the case in the result folder.
    std::string File(const std::string& suffix) const;

    testsupport::TempDir dir;
    std::string folder;   // the result folder answered to the driver
    std::string caseName;
    SyntheticRetina retina;
    GraphSeg::ImageType::Pointer image;
    LConfiguration config;
    GraphSeg driver;
    MeshLog meshes;
    int ticks = 0;
    std::string out, err;
};

// Captures standard output and error around f.
template <typename F>
void Captured(std::string& out, std::string& err, F f)
{
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    f();
    err = testing::internal::GetCapturedStderr();
    out = testing::internal::GetCapturedStdout();
}

#endif
