/*
 * Builds the headless driver fixture. It makes the study image of the synthetic retina and wires
 * the driver's result-path, mesh and solver-tick signals to the fixture's own fields. It also
 * wraps driver calls so that output is captured around each one. Run, Edit and Undo clear the mesh
 * log before the call, so meshes holds only what that call sent; Save leaves it as it was.
 * PointsMM and MM turn voxel indices on the retina into millimetres for edit points.
 */
#include "tests/workflow/GraphSegFixture.h"

#include <algorithm>

#include "octlib/VolumeGeometry.h"
#include "tests/support/EngineRun.h"

GraphSeg::ImageType::Pointer StudyImage(const SyntheticRetina& retina, int timePoints)
{
    GraphSeg::ImageType::Pointer image = StudyImageOf(retina.oct, timePoints);
    const size_t count = OCTLib::VoxelCount(retina.oct.size);
    unsigned short* buffer = image->GetBufferPointer();
    // The buffer holds count voxels per time point, so this fills every time point after the
    // first; with timePoints 1 the range from count to count is empty and nothing is written.
    std::fill(buffer + count, buffer + count * size_t(timePoints), 40000);
    return image;
}

std::string FastConfigurationPath()
{
    return std::string(LAMIVEX_WORKFLOW_TEST_DIR) + "/GraphSegFast.json";
}

std::string DefaultConfigurationPath()
{
    return std::string(LAMIVEX_WORKFLOW_TEST_DIR) + "/../../layerseg/Configuration-Default.json";
}

DriverFixture::DriverFixture(uint64_t seed, const std::string& name)
    : caseName(name), retina(SyntheticRetinaParams::Small(seed)), image(StudyImage(retina))
{
    folder = dir.Folder();
    // EXPECT rather than ASSERT, since a fatal assertion cannot return from a constructor.
    EXPECT_EQ(config.OpenJSON(FastConfigurationPath().c_str()), 0);
    driver.ChooseConfiguration(&config, "GraphSegFast.json");
    driver.SigGetResultPath.connect([this](std::string& path) { path = folder; });
    driver.SigSetOCTMesh.connect([this](int id, const std::vector<int>& depths) {
        meshes.ids.push_back(id);
        // An id sent twice appears twice in ids, but depths keeps only its latest map.
        meshes.depths[id] = depths;
    });
    driver.SigGraphSolving.connect([this] { ++ticks; });
}

bool DriverFixture::Run(bool pre)
{
    bool done = false;
    meshes.Clear();
    // done stays false unless the driver sets it, so a run that never reports counts as failed.
    Captured(out, err, [&] { driver.GraphSegOCT(image, caseName, pre, done); });
    return done;
}

void DriverFixture::Edit(int surface, int strength, const std::vector<vnl_float_3>& points)
{
    meshes.Clear();
    Captured(out, err, [&] { driver.EditGraphSeg(surface, strength, points); });
}

void DriverFixture::Undo()
{
    meshes.Clear();
    // The driver's undo slot takes a point by reference; the fixture never reads it back.
    vnl_float_3 unused(0.0f, 0.0f, 0.0f);
    Captured(out, err, [&] { driver.UndoEditGraphSeg(unused); });
}

bool DriverFixture::Save()
{
    bool saved = false;
    Captured(out, err, [&] { driver.SaveSegResult(saved); });
    return saved;
}

std::vector<vnl_float_3> DriverFixture::PointsMM(int g, int z, int rows, int x0) const
{
    std::vector<vnl_float_3> points;
    // Four columns five apart: with x0 = 20 the points sit at x = 20, 25, 30 and 35.
    for (int x = x0; x < x0 + 20; x += 5)
        points.push_back(MM(float(x), float(retina.Depth(g, x, z) + rows), float(z)));
    return points;
}

vnl_float_3 DriverFixture::MM(float x, float y, float z) const
{
    const OCTLib::I3DPointf v = retina.oct.voxelSize;
    // Each voxel index is scaled by the voxel size along its own axis.
    return vnl_float_3(x * v.x, y * v.y, z * v.z);
}

std::string DriverFixture::File(const std::string& suffix) const
{
    return folder + "/" + caseName + suffix;
}
