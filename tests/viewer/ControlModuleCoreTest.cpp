// The view controller driven against a real study store with small volumes.
#include <cmath>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include <QString>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include "octlib/IOCT.h"
#include "octlib/ISurfaces.h"
#include "studydata/DataModule.h"
#include "viewer/ControlModule.h"

// Switches for the display variants that no component of the application
// turns on.
struct ControlModuleTestAccess
{
    // Sets the controller's polar flag directly. Tests call it before opening an image so that the
    // opening refresh already takes the polar path.
    static void setPolar(ControlModule& ctl, bool on) { ctl.polarMode = on; }
    // The cutting variant is the state where octContours is false, so turning cutting on clears
    // the flag and turning it off sets it.
    static void setCutting(ControlModule& ctl, bool on) { ctl.octContours = !on; }
    // Reads the stored polar angle back, so a test can check that the angle passed in is kept as
    // given.
    static float angle(const ControlModule& ctl) { return ctl.polarAngle; }
};

namespace
{

using Point = ControlModule::PointType;
using Contours = ControlModule::ContourList;
using Sample = std::function<unsigned short(int x, int y, int z)>;

// Formats a 4D point as its four integer components joined by single spaces. Expected log strings
// are built with the same function, so the two always match in format.
std::string text(const Point& p)
{
    // The components are written in index order: x, y, z, then the time point.
    std::ostringstream out;
    out << p[0] << ' ' << p[1] << ' ' << p[2] << ' ' << p[3];
    return out.str();
}

// A study: store and controller wired as the study container wires them,
// with every request and every emission of the controller logged in order.
class Study
{
public:
    // Every connection below either forwards a controller request to the real store or records an
    // emission. Each slot appends to the shared log in the order it fires, which lets tests assert
    // on call order.
    Study()
    {
        // Opening or closing data in the store reaches the controller only through this
        // connection, which mirrors how the two are joined in the application.
        store.SigSetDataInfo.connect(
            [this](char kind, bool opened, const DataInfo& info) {
                ctl.SetDataInfo(kind, opened, info);
            });
        // The index is logged before the store fills the slice. The tests show each plane is
        // requested with the other two spatial axes set to -1, as in "img 256 -1 -1 0".
        ctl.SigGetImgSlice.connect([this](const Point& index, ControlModule::SlicePointer& s) {
            log.push_back("img " + text(index));
            store.GetImgSlice(index, s);
        });
        ctl.SigGetVolSlice.connect(
            [this](const Point& index, ControlModule::LabelSlicePointer& s) {
                log.push_back("vol " + text(index));
                store.GetVolSlice(index, s);
            });
        ctl.SigGetMesh.connect([this](int surface, int t, ControlModule::MeshPointer& mesh) {
            log.push_back("mesh " + std::to_string(surface) + ' ' + std::to_string(t));
            store.GetMesh(surface, t, mesh);
        });
        // Builds one slot per view name. The name is a string literal, so keeping only its pointer
        // in the capture stays valid for the life of the program.
        const auto slices = [this](const char* name) {
            return [this, name](ControlModule::SlicePointer image,
                                ControlModule::LabelSlicePointer label, int a, int b) {
                // Only the two integers the controller sends with the slice are logged. Tests then
                // match strings such as "XY 256 256" or "YZ y z".
                log.push_back(std::string(name) + ' ' + std::to_string(a) + ' ' +
                              std::to_string(b));
                // The last image and label pointer per view are kept so a test can check whether a
                // label slice was sent, for example after thresholding.
                lastImage[name] = image;
                lastLabel[name] = label;
            };
        };
        // Polar requests are only logged. The slice pointer is left unfilled because the store has
        // no polar data to give.
        ctl.SigGetIVUSImgXYSlice.connect([this](int z, int t, ControlModule::SlicePointer&) {
            log.push_back("ivusXY " + std::to_string(z) + ' ' + std::to_string(t));
        });
        // The first argument, a float, is not logged; only the time point is recorded.
        ctl.SigGetIVUSImgZRSlice.connect([this](float, int t, ControlModule::SlicePointer&) {
            log.push_back("ivusZR " + std::to_string(t));
        });
        ctl.SigSetPolarXYSliceData.connect(
            [this](ControlModule::SlicePointer, ControlModule::LabelSlicePointer, int x, int y,
                   int degrees) {
                log.push_back("polarXY " + std::to_string(x) + ' ' + std::to_string(y) + ' ' +
                              std::to_string(degrees));
            });
        ctl.SigSetSliceDataZR.connect(slices("ZR"));
        // Only the first contour list is copied for the XZ view; the second list is ignored.
        ctl.SigSetSliceContoursXZ.connect([this](Contours* first, Contours*) {
            log.push_back("contoursXZ");
            contoursXZ = *first;
        });
        ctl.SigSetSliceDataXY.connect(slices("XY"));
        ctl.SigSetSliceDataXZ.connect(slices("XZ"));
        ctl.SigSetSliceDataYZ.connect(slices("YZ"));
        // The first list is the contour set built from the store's meshes, and the second is the
        // set built from the render meshes. Each is copied into its own record.
        ctl.SigSetSliceContoursXY.connect([this](Contours* first, Contours* second) {
            log.push_back("contoursXY");
            contoursXY = *first;
            renderXY = *second;
        });
        ctl.SigSetSliceContoursYZ.connect([this](Contours* first, Contours* second) {
            log.push_back("contoursYZ");
            contoursYZ = *first;
            renderYZ = *second;
        });
        // A refresh that moves the point ends with this entry, which is why many tests compare it
        // against log.back().
        ctl.SigPoint4D.connect([this](const Point& p) { log.push_back("point " + text(p)); });
        ctl.SigPhyPointChanged.connect([this](const vnl_float_3& mm, int t, int flag) {
            phyPoints.push_back({mm, t, flag});
        });
        // SigSetAltPoint carries no flag, so -1 fills the field. Only the millimetre position and
        // the time point are compared.
        ctl.SigSetAltPoint.connect([this](const vnl_float_3& mm, int t) {
            altPoints.push_back({mm, t, -1});
        });
        ctl.SigThresholds.connect([this](const unsigned short& low, const unsigned short& high) {
            thresholds.push_back({low, high});
        });
        ctl.SigSetPtValues.connect([this](const unsigned short& v, const unsigned char&) {
            ptValues.push_back(v);
        });
    }

    // The destructor body runs before any member is destroyed. After this call, nothing the store
    // emits reaches ctl, which is destroyed first because it is declared after store.
    ~Study() { store.SigSetDataInfo.disconnect_all_slots(); }

    // Writes and opens a MetaImage volume of the given size and voxel size.
    void open(OCTLib::I3DPoint size, OCTLib::I3DPointf voxel, const Sample& sample)
    {
        // ASSERT_* inside a void helper returns from this helper only, not from the calling test.
        // The caller then carries on with whatever state is left.
        ASSERT_TRUE(dir.isValid());
        OCTLib::IOCT volume;
        // The volume is created in the given image size and voxel size, and is then filled voxel
        // by voxel below.
        volume.Create(size, IMANUFACTURER_METAIMAGE, voxel, 2, ILATERALITY_NA,
                      ISCANCENTERTYPE_NA);
        // The buffer is filled in order with x changing fastest, then y, then z. This matches the
        // order of the loops and gives sample(x, y, z) at each voxel.
        unsigned short* out = volume.Buffer();
        ASSERT_NE(out, nullptr);
        for (int z = 0; z < size.z; ++z)
            for (int y = 0; y < size.y; ++y)
                for (int x = 0; x < size.x; ++x)
                    *out++ = sample(x, y, z);
        // Every call writes to the same path, so opening a second image overwrites the first file
        // before the store reads it.
        const QString path = dir.path() + "/case.mha";
        ASSERT_EQ(volume.Save(path.toStdString().c_str()), 0);
        // Data kind 0 is the image. The check that follows confirms that the store now holds one.
        store.OpenDataFile(0, path);
        ASSERT_TRUE(store.image);
    }
    void open(OCTLib::I3DPoint size, OCTLib::I3DPointf voxel = {0.01f, 0.004f, 0.1f})
    {
        // The default sample is x + 7y + 31z. It makes neighbouring voxels differ but carries no
        // meaning that the tests check.
        open(size, voxel, [](int x, int y, int z) { return (unsigned short)(x + 7 * y + 31 * z); });
    }

    // Surfaces whose depth of column (x, z) is depth(s, x, z).
    void addSurfaces(int count, const std::function<int(int s, int x, int z)>& depth)
    {
        // The surface grid uses the image's own column and B-scan counts, not the display grid.
        const int nx = int(store.imageSize[0]);
        const int nz = int(store.imageSize[2]);
        for (int s = 0; s < count; ++s)
        {
            // Depths are stored one B-scan after another, with x changing fastest within each. For
            // nx = 16, column (x 3, z 2) lands at index 2 * 16 + 3 = 35.
            std::vector<int> depths(size_t(nx) * size_t(nz));
            for (int z = 0; z < nz; ++z)
                for (int x = 0; x < nx; ++x)
                    depths[size_t(z) * nx + x] = depth(s, x, z);
            // Each surface index s gets its own mesh in the store, built from its depth map.
            store.SetOCTMesh(s, depths);
        }
    }

    // Log entries starting with prefix.
    std::vector<std::string> entries(const std::string& prefix) const
    {
        // The match is a prefix test. "contours" matches the XY, YZ and XZ contour entries, while
        // "XY" does not match "contoursXY" or "polarXY ...".
        std::vector<std::string> out;
        for (const auto& e : log)
            if (e.compare(0, prefix.size(), prefix) == 0)
                out.push_back(e);
        return out;
    }

    // Display rows per millimetre of depth.
    double rowsPerMm() const { return 1.0 / store.displaySpacing[1]; }

    // One physical-point emission: the position in millimetres, the time point, and the flag
    // (mode) sent with it.
    struct Phy
    {
        vnl_float_3 mm;
        int t;
        int flag;
    };

    // The records outlive the controller, whose destructor sends its last
    // (empty) contours.
    QTemporaryDir dir;
    // Every request and emission, in order, as short strings. Tests clear it before the step they
    // check.
    std::vector<std::string> log;
    std::map<std::string, ControlModule::SlicePointer> lastImage;
    std::map<std::string, ControlModule::LabelSlicePointer> lastLabel;
    Contours contoursXY, renderXY, contoursYZ, renderYZ, contoursXZ;
    std::vector<Phy> phyPoints;
    std::vector<Phy> altPoints;
    std::vector<std::pair<int, int>> thresholds;
    std::vector<unsigned short> ptValues;
    // The store is declared before the controller, so it is built first and destroyed last.
    DataModule store;
    ControlModule ctl;
};

// ---------------------------------------------------------------------------
// Point, slices and clicks

TEST(ControlModuleTest, OpeningAnImageCentresThePointAndRefreshesEveryView)
{
    struct Case
    {
        int slices;
        Point expected;
    } cases[] = {{128, {256, 256, 64, 0}}, {5, {256, 256, 0, 0}}, {6, {256, 256, 3, 0}}};
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.slices);
        Study study;
        study.open({16, 8, c.slices});
        // Opening asks for one image slice per plane, in the order x, y, then z, each with the
        // other spatial axes set to -1.
        EXPECT_EQ(study.entries("img"),
                  (std::vector<std::string>{"img " + text({c.expected[0], -1, -1, 0}),
                                            "img " + text({-1, c.expected[1], -1, 0}),
                                            "img " + text({-1, -1, c.expected[2], 0})}));
        EXPECT_EQ(study.entries("point"), (std::vector<std::string>{"point " + text(c.expected)}));
        EXPECT_EQ(study.entries("XY"), (std::vector<std::string>{"XY 256 256"}));
        EXPECT_EQ(study.entries("YZ"),
                  (std::vector<std::string>{"YZ 256 " + std::to_string(c.expected[2])}));
        ASSERT_TRUE(study.lastImage["XY"]);
        // The XY slice is 512 wide even though the image has only 16 columns, so the views receive
        // data on the display grid.
        EXPECT_EQ(study.lastImage["XY"]->GetBufferedRegion().GetSize(0), 512u);
    }
}

TEST(ControlModuleTest, AMoveAsksOnlyForThePlanesThatMovedButResendsEveryView)
{
    struct Case
    {
        const char* name;
        Point to;
        std::vector<std::string> requests;
    } cases[] = {
        {"x only", {100, 256, 2, 0}, {"img 100 -1 -1 0"}},
        {"y only", {256, 100, 2, 0}, {"img -1 100 -1 0"}},
        {"z only", {256, 256, 3, 0}, {"img -1 -1 3 0"}},
        {"all three", {1, 2, 0, 0}, {"img 1 -1 -1 0", "img -1 2 -1 0", "img -1 -1 0 0"}},
        {"none", {256, 256, 2, 0}, {}},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        Study study;
        // Five slices put the opening centre at z 0, so the move below to z 2 is a real change.
        study.open({16, 8, 5}); // centre (256, 256, 0): z = 0 below 6 slices
        // Moving first to (256, 256, 2) gives the "none" case a starting point equal to its
        // target, so it moves nothing.
        study.ctl.PointChanged4D({256, 256, 2, 0});
        study.log.clear();
        study.ctl.PointChanged4D(c.to);
        EXPECT_EQ(study.entries("img"), c.requests);
        // A move sends six entries whether or not any plane moved: three slices, two contour lists
        // and the point. Fresh image requests come on top of these.
        EXPECT_EQ(study.log.size(), c.requests.size() + 6)
            << "YZ, XZ, XY slices, two contour lists and the point";
        EXPECT_EQ(study.entries("YZ"),
                  (std::vector<std::string>{"YZ " + std::to_string(c.to[1]) + ' ' +
                                            std::to_string(c.to[2])}));
        EXPECT_EQ(study.entries("XZ").size(), 1u);
        EXPECT_EQ(study.entries("contours").size(), 2u);
        EXPECT_EQ(study.log.back(), "point " + text(c.to));
    }
}

// Each view maps its two coordinates to its own axes and keeps the third from the current point.
// For example, 10.5 rounds to 11 and 3.49 rounds to 3.
TEST(ControlModuleTest, ViewPositionsAreRoundedHalfUpInTheViewsSliceAxes)
{
    struct Case
    {
        const char* name;
        bool xyView;
        float u, v;
        Point expected;
    } cases[] = {
        {"YZ sends y then z", false, 10.4f, 20.6f, {256, 10, 21, 0}},
        {"XY sends x then y", true, 10.5f, 3.49f, {11, 3, 64, 0}},
        {"XY at the origin", true, 0.0f, 0.0f, {0, 0, 64, 0}},
        {"YZ at the far corner", false, 511.4f, 127.2f, {256, 511, 127, 0}},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        Study study;
        study.open({16, 8, 128});
        if (c.xyView)
            study.ctl.PointChangedSliceXY(c.u, c.v, 0);
        else
            study.ctl.PointChangedSliceYZ(c.u, c.v, 0);
        // In the YZ cases x stays at the centre 256, and in the XY cases z stays at 64, the centre
        // of 128 slices.
        EXPECT_EQ(study.log.back(), "point " + text(c.expected));
        ASSERT_EQ(study.phyPoints.size(), 1u);
        const auto& phy = study.phyPoints[0];
        EXPECT_EQ(phy.flag, 0);
        for (int a = 0; a < 3; ++a)
            EXPECT_FLOAT_EQ(phy.mm[a], float(c.expected[a] * study.store.displaySpacing[a]));
    }
}

// An action of +1 or -1 steps the slice axis of the view (z for XY, x for YZ) and wraps modulo its
// length. The clicked coordinates are ignored for a step.
TEST(ControlModuleTest, SliceStepsWrapAroundAtBothEnds)
{
    struct Case
    {
        const char* name;
        bool xyView;
        Point from;
        int action;
        Point expected;
    } cases[] = {
        {"XY -1 at z 0", true, {5, 6, 0, 0}, -1, {5, 6, 127, 0}},
        {"XY +1 at the last z", true, {5, 6, 127, 0}, 1, {5, 6, 0, 0}},
        {"XY +1 inside", true, {5, 6, 40, 0}, 1, {5, 6, 41, 0}},
        {"YZ -1 at x 0", false, {0, 6, 7, 0}, -1, {511, 6, 7, 0}},
        {"YZ +1 at the last x", false, {511, 6, 7, 0}, 1, {0, 6, 7, 0}},
        {"YZ a step far beyond the grid", false, {3, 6, 7, 0}, -1027, {0, 6, 7, 0}},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        Study study;
        study.open({16, 8, 128});
        study.ctl.PointChanged4D(c.from);
        study.log.clear();
        if (c.xyView)
            study.ctl.PointChangedSliceXY(100.0f, 100.0f, c.action);
        else
            study.ctl.PointChangedSliceYZ(100.0f, 100.0f, c.action);
        EXPECT_EQ(study.log.back(), "point " + text(c.expected));
        ASSERT_EQ(study.phyPoints.size(), 1u);
        EXPECT_EQ(study.phyPoints[0].flag, 0);
        // Only the z component is checked in millimetres. For the YZ cases z stays at 7 because
        // only x wraps.
        EXPECT_FLOAT_EQ(study.phyPoints[0].mm[2],
                        float(c.expected[2] * study.store.displaySpacing[2]));
    }
}

// Action 2 is the right click. It sends the clicked coordinates times the spacing without
// rounding, takes the third axis from the current point, and leaves the point and slices
// unchanged.
TEST(ControlModuleTest, RightClickSendsTheUnroundedPhysicalPointAndKeepsThePoint)
{
    struct Case
    {
        char mode;
        bool xyView;
        float u, v;
    } cases[] = {{0, true, 10.3f, 20.7f}, {3, true, 10.3f, 20.7f}, {0, false, 40.25f, 3.6f},
                 {3, false, 40.25f, 3.6f}};
    for (const auto& c : cases)
    {
        SCOPED_TRACE(std::string("mode ") + char('0' + c.mode) + (c.xyView ? " XY" : " YZ"));
        Study study;
        study.open({16, 8, 128});
        study.ctl.PointChanged4D({30, 40, 50, 0});
        study.ctl.SetAltPtMode(c.mode);
        study.log.clear();
        study.phyPoints.clear();
        if (c.xyView)
            study.ctl.PointChangedSliceXY(c.u, c.v, 2);
        else
            study.ctl.PointChangedSliceYZ(c.u, c.v, 2);
        EXPECT_TRUE(study.log.empty()) << "no request, no slice, no point change";
        const auto& s = study.store.displaySpacing;
        // For XY the fixed axis is z from the current point (50); for YZ it is x (30). The clicked
        // u and v fill the other two axes.
        const vnl_float_3 expected =
            c.xyView ? vnl_float_3(float(c.u * s[0]), float(c.v * s[1]), float(50 * s[2]))
                     : vnl_float_3(float(30 * s[0]), float(c.u * s[1]), float(c.v * s[2]));
        ASSERT_EQ(study.altPoints.size(), 1u);
        ASSERT_EQ(study.phyPoints.size(), 1u);
        EXPECT_EQ(study.phyPoints[0].flag, c.mode);
        for (int a = 0; a < 3; ++a)
        {
            EXPECT_FLOAT_EQ(study.altPoints[0].mm[a], expected[a]) << a;
            EXPECT_FLOAT_EQ(study.phyPoints[0].mm[a], expected[a]) << a;
        }
        // The point did not move.
        study.ctl.PointChanged4D({30, 40, 50, 0});
        EXPECT_TRUE(study.entries("img").empty());
    }
}

// One study serves every case, and the log is cleared before each one. Each physical point is
// rounded to the nearest index and clamped to the display grid of 512 × 512 × 128.
TEST(ControlModuleTest, PhysicalPointsGoToTheNearestVoxelClampedToTheGrid)
{
    Study study;
    study.open({16, 8, 128});
    const auto& s = study.store.displaySpacing;
    struct Case
    {
        const char* name;
        vnl_float_3 mm;
        int t;
        Point expected;
    } cases[] = {
        {"inside", vnl_float_3(float(10.4 * s[0]), float(20.6 * s[1]), float(3 * s[2])), 0,
         {10, 21, 3, 0}},
        {"beyond every border", vnl_float_3(1e6f, 1e6f, 1e6f), 5, {511, 511, 127, 0}},
        {"before every border", vnl_float_3(-1.0f, -1e6f, -0.001f), -3, {0, 0, 0, 0}},
        {"not a number", vnl_float_3(NAN, INFINITY, -INFINITY), 0, {0, 511, 0, 0}},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        study.log.clear();
        study.ctl.SetPhyPoint(c.mm, c.t);
        EXPECT_EQ(study.log.back(), "point " + text(c.expected));
    }
}

// A change of time point asks for the meshes first, one per surface in index order, and only then
// for the image slices.
TEST(ControlModuleTest, ATimePointChangeRereadsTheMeshesBeforeTheSlices)
{
    Study study;
    study.open({16, 8, 6});
    study.addSurfaces(3, [](int s, int x, int) { return 2 + s + x % 3; });
    study.log.clear();
    study.ctl.PointChanged4D({256, 256, 3, 1});
    const std::vector<std::string> expected = {"mesh 0 1", "mesh 1 1", "mesh 2 1",
                                               "img 256 -1 -1 1"};
    ASSERT_GE(study.log.size(), expected.size());
    EXPECT_EQ(std::vector<std::string>(study.log.begin(), study.log.begin() + 4), expected);
    // Every plane is requested again even though x, y and z are unchanged, because each slice
    // index carries the time point.
    EXPECT_EQ(study.entries("img").size(), 3u) << "every plane moves with the time point";
    // The store has one time point: the meshes of time point 1 are null.
    EXPECT_TRUE(study.contoursXY.empty());

    // Meshes of another time point than the current one are not re-read.
    study.log.clear();
    // The argument of MeshChanged is a time point. While the current time is 1, a change reported
    // at time 0 causes no request at all.
    study.ctl.MeshChanged(0);
    EXPECT_TRUE(study.log.empty());
    study.ctl.PointChanged4D({256, 256, 3, 0});
    EXPECT_EQ(study.contoursXY.size(), 3u);
    study.log.clear();
    study.ctl.MeshChanged(0);
    // At the current time, each surface mesh is read again in index order, and then the YZ
    // contours are sent before the XY contours.
    EXPECT_EQ(study.entries("mesh"), (std::vector<std::string>{"mesh 0 0", "mesh 1 0", "mesh 2 0"}));
    EXPECT_EQ(study.entries("contours"), (std::vector<std::string>{"contoursYZ", "contoursXY"}));
}

TEST(ControlModuleTest, PointValuesComeFromTheBScanAtTheCrosshair)
{
    Study study;
    // 512 wide and 512 deep: the display grid is the image grid in x and y.
    study.open({512, 512, 2}, {0.01f, 0.004f, 0.1f},
               [](int x, int y, int z) { return (unsigned short)(x + 3 * y + 1000 * z); });
    study.ptValues.clear();
    study.ctl.PointChanged4D({7, 9, 1, 0});
    ASSERT_EQ(study.ptValues.size(), 1u);
    EXPECT_EQ(study.ptValues[0], 7 + 27 + 1000);
    // A point off the grid reads 0 instead of outside the slice.
    study.ctl.PointChanged4D({600, -4, 1, 0});
    EXPECT_EQ(study.ptValues.back(), 0);
}

// An empty study (no image ever opened: zero sizes and spacings) receives
// synchronised points from other studies; nothing divides by zero.
TEST(ControlModuleTest, AnEmptyStudyAnswersEveryCallWithNoPoint)
{
    Study study;
    study.ctl.SetPhyPoint(vnl_float_3(1.0f, 2.0f, 3.0f), 0);
    // With no image, a physical point maps to -1 on every axis, time included.
    EXPECT_EQ(study.log.back(), "point " + text({-1, -1, -1, -1}));
    study.ctl.PointChangedSliceXY(3.0f, 4.0f, 1);
    study.ctl.PointChangedSliceYZ(3.0f, 4.0f, -1);
    study.ctl.PointChangedSliceXY(3.0f, 4.0f, 2);
    // Steps, right clicks, mode changes, a box size, MeshChanged(-1) and turning the overlay off
    // must all pass without a crash and without contours, image requests or thresholds.
    study.ctl.SetAltPtMode(1);
    study.ctl.PointChangedSliceXY(3.0f, 4.0f, 2);
    study.ctl.SetThresholdingSize(8);
    study.ctl.MeshChanged(-1);
    study.ctl.SetDisplayOptions(true, true, true, true, false);
    study.ctl.PointChangedSliceXY(3.0f, 4.0f, 0);
    // A plain click in the XY view sets x and y from the click as 3 and 4. The z and time
    // components keep their -1.
    EXPECT_EQ(study.log.back(), "point " + text({3, 4, -1, -1}));
    EXPECT_TRUE(study.entries("contours").empty());
    EXPECT_TRUE(study.entries("img").empty());
    EXPECT_TRUE(study.thresholds.empty());
    // Zero spacings make every physical point sent by the empty study 0 mm on each axis.
    for (const auto& phy : study.phyPoints)
        for (int a = 0; a < 3; ++a)
            EXPECT_EQ(phy.mm[a], 0.0f);
    // Closing an image that was never there keeps the point.
    study.store.CloseData(0);
    // The close notice is sent by hand as well, since the store's own close of absent data may not
    // emit one.
    study.ctl.SetDataInfo(0, false, DataInfo());
    EXPECT_EQ(study.log.back(), "point " + text({3, 4, -1, -1}));
}

// ---------------------------------------------------------------------------
// Contours

TEST(ControlModuleTest, AnOpenedSurfacesFileBringsContoursToBothViews)
{
    Study study;
    // A constant sample makes the image contents irrelevant; only its size (6 × 10 × 4) and voxel
    // size matter for the contours.
    study.open({6, 10, 4}, {0.01f, 0.004f, 0.1f}, [](int, int, int) { return 1; });
    // Three surfaces; surface s at column (x, z) has the depth 2 s + x + z.
    const int count = 3;
    std::vector<ISURFACELABEL> labels(count, ISURFACELABEL_ILM);
    std::vector<ISURFACENAME> names(count, ISURFACENAME_ILM);
    std::vector<std::string> instances(count, "NA");
    OCTLib::ISurfaces set;
    // The surface set covers a 6 × 4 grid of columns with count surfaces, and carries the image
    // size and voxel size of the volume opened above.
    set.Create(6, 4, count, labels.data(), names.data(), instances.data(), "4.0.0", "Lamivex",
               "5.0.0", "NA", "NA", "", "", "", "", "", "", false, IMANUFACTURER_METAIMAGE,
               OCTLib::I3DPoint{6, 10, 4}, OCTLib::I3DPointf{0.01f, 0.004f, 0.1f},
               ILATERALITY_NA, ISCANCENTERTYPE_NA);
    // The points are stored surface by surface, then B-scan by B-scan, with x fastest. For
    // example, s 1, z 2, x 3 is index (4 + 2)·6 + 3 = 39, with depth 2 + 3 + 2 = 7.
    for (int s = 0; s < count; ++s)
        for (int z = 0; z < 4; ++z)
            for (int x = 0; x < 6; ++x)
                set.points[(s * 4 + z) * 6 + x].y = 2 * s + x + z;
    const QString path = study.dir.path() + "/layers.xml";
    ASSERT_EQ(set.SaveXML(path.toStdString().c_str()), 0);

    study.log.clear();
    // Data kind 2 is the surfaces file. Opening it makes the controller ask for one mesh per
    // surface at time point 0.
    study.store.OpenDataFile(2, path);
    EXPECT_EQ(study.entries("mesh"),
              (std::vector<std::string>{"mesh 0 0", "mesh 1 0", "mesh 2 0"}));
    // The refresh ends at the centre point. With 4 slices, z is 0, so the XY contours come from
    // B-scan 0.
    EXPECT_EQ(study.log.back(), "point 256 256 0 0");
    const double rows = study.store.spacing[1] * study.rowsPerMm();
    ASSERT_EQ(study.contoursXY.size(), 3u);
    ASSERT_EQ(study.contoursYZ.size(), 3u);
    for (int s = 0; s < count; ++s)
    {
        SCOPED_TRACE(s);
        const auto& xy = study.contoursXY[size_t(s)];
        // 13 values are six (x, depth) pairs for the six columns plus one trailing surface id.
        ASSERT_EQ(xy.size(), 13u);
        for (int x = 0; x < 6; ++x)
            EXPECT_NEAR(xy[2 * x + 1], (2 * s + x) * rows, 1e-3); // B-scan 0
        const auto& yz = study.contoursYZ[size_t(s)];
        // 9 values are four (depth, z) pairs plus the id. Display x 256 is image column 256·6/512
        // = 3.
        ASSERT_EQ(yz.size(), 9u);
        for (int z = 0; z < 4; ++z)
            EXPECT_NEAR(yz[2 * z], (2 * s + 3 + z) * rows, 1e-3); // column 3 (x 256)
    }
    // A new image drops the surfaces and their contours.
    study.open({6, 10, 4});
    EXPECT_TRUE(study.contoursXY.empty());
    EXPECT_TRUE(study.contoursYZ.empty());
}

TEST(ControlModuleTest, BScanContoursFollowTheGridLineInDisplayUnits)
{
    Study study;
    // 1024 wide: two image columns per display column; 8 deep: 64 display
    // rows per image row.
    study.open({1024, 8, 4});
    // The depth pattern repeats every 5 columns and shifts with z, so a line read from the wrong
    // B-scan would fail the check.
    const auto depth = [](int s, int x, int z) { return s + (x + z) % 5; };
    study.addSurfaces(3, depth);
    // z 2 selects the third B-scan for the XY contours, and x 0 selects column 0 for the YZ
    // contours.
    study.ctl.PointChanged4D({0, 0, 2, 0});
    ASSERT_EQ(study.contoursXY.size(), 3u);
    const double rows = study.store.spacing[1] * study.rowsPerMm();
    EXPECT_NEAR(rows, 64.0, 1e-3);
    for (int s = 0; s < 3; ++s)
    {
        const auto& line = study.contoursXY[size_t(s)];
        // 1024 columns give 2048 coordinates plus the id, so the line keeps every image column
        // rather than one per display column.
        ASSERT_EQ(line.size(), 2049u);
        EXPECT_EQ(line[2048], float(s));
        for (int i = 0; i < 1024; ++i)
        {
            // Image column i sits at display x 0.5·i because 512 display columns span 1024 image
            // columns.
            ASSERT_FLOAT_EQ(line[2 * i], 0.5f * i) << i;
            ASSERT_NEAR(line[2 * i + 1], depth(s, i, 2) * rows, 1e-3) << i;
        }
    }
    // The YZ view walks one column across the four B-scans: z, then depth
    // first in each pair.
    ASSERT_EQ(study.contoursYZ.size(), 3u);
    ASSERT_EQ(study.contoursYZ[1].size(), 9u);
    for (int z = 0; z < 4; ++z)
    {
        EXPECT_NEAR(study.contoursYZ[1][2 * z], depth(1, 0, z) * rows, 1e-3);
        EXPECT_FLOAT_EQ(study.contoursYZ[1][2 * z + 1], float(z));
    }
    // No render meshes were given, so the second XY list stays empty.
    EXPECT_TRUE(study.renderXY.empty());
}

TEST(ControlModuleTest, YZContoursBlendTheTwoNearestColumnsFromHalfwayOn)
{
    Study study;
    // Display x maps to p = x·200/512. For example, x 102 gives p = 39.84375.
    study.open({200, 8, 3}); // 2.56 display columns per image column
    const auto depth = [](int, int x, int z) { return 1 + x % 7 + 2 * z; };
    study.addSurfaces(1, depth);
    const double rows = study.store.spacing[1] * study.rowsPerMm();
    struct Case
    {
        int x;
        int column;
        // The second column is used only when the fraction of p is at least one half, and then its
        // weight is that fraction. At x 101 the fraction 0.453125 is below one half, so column 39
        // is used alone.
        double second; // weight of the next column
    } cases[] = {
        {100, 39, 0.0},       // p = 39.0625
        {101, 39, 0.0},       // p = 39.453125
        {102, 39, 0.84375},   // p = 39.84375
        {256, 100, 0.0},      // p = 100
        {511, 199, 0.0},      // p = 199.6: the last column alone
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.x);
        study.ctl.PointChanged4D({c.x, 10, 1, 0});
        ASSERT_EQ(study.contoursYZ.size(), 1u);
        const auto& line = study.contoursYZ[0];
        // Three B-scans give three (depth, z) pairs plus the id.
        ASSERT_EQ(line.size(), 7u);
        for (int z = 0; z < 3; ++z)
        {
            const double expected = ((1.0 - c.second) * depth(0, c.column, z) +
                                     c.second * depth(0, c.column + 1, z)) * rows;
            EXPECT_NEAR(line[2 * z], expected, 1e-3) << z;
        }
    }
}

// An undefined depth (-1) gives a NaN depth, which the views draw as a gap,
// instead of a row above the image; depth 0 is a depth like any other.
TEST(ControlModuleTest, UndefinedDepthsAreGapsInTheContours)
{
    Study study;
    study.open({200, 8, 3}); // 2.56 display columns per image column
    // Undefined at column 10 of every B-scan and at column 40 of B-scan 1.
    const auto depth = [](int, int x, int z) {
        // Column 11 has depth 0 to show that zero is drawn as a real depth, unlike -1.
        return x == 10 || (x == 40 && z == 1) ? -1 : x == 11 ? 0 : 3;
    };
    study.addSurfaces(1, depth);
    const double rows = study.store.spacing[1] * study.rowsPerMm();
    study.ctl.PointChanged4D({100, 10, 1, 0});
    ASSERT_EQ(study.contoursXY.size(), 1u);
    const auto& bscan = study.contoursXY[0];
    for (int x = 0; x < 200; ++x)
    {
        SCOPED_TRACE(x);
        if (depth(0, x, 1) < 0)
        {
            // At B-scan 1, column 10 and column 40 both carry -1, so both become NaN in the XY
            // line.
            EXPECT_TRUE(std::isnan(bscan[2 * x + 1]));
        }
        else
        {
            EXPECT_NEAR(bscan[2 * x + 1], depth(0, x, 1) * rows, 1e-3);
        }
        // Each column sits at display x·2.56, since 512/200 = 2.56.
        EXPECT_FLOAT_EQ(bscan[2 * x], float(x) * 2.56f);
    }
    // Across the B-scans: column 39 alone keeps B-scan 1; the blend of 39
    // and 40 has no depth there.
    struct Case
    {
        int x;
        bool gapAtBScan1;
    } cases[] = {{100, false}, {102, true}};
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.x);
        study.ctl.PointChanged4D({c.x, 10, 1, 0});
        ASSERT_EQ(study.contoursYZ.size(), 1u);
        const auto& line = study.contoursYZ[0];
        // Entry 2 is the depth at B-scan 1. At x 100 (p 39.0625) column 39 is taken alone and has
        // depth 3 there; at x 102 the blend includes column 40, which is undefined at that B-scan.
        EXPECT_EQ(std::isnan(line[2]), c.gapAtBScan1);
        EXPECT_NEAR(line[0], 3 * rows, 1e-3);
        EXPECT_NEAR(line[4], 3 * rows, 1e-3);
    }
}

TEST(ControlModuleTest, HiddenMissingAndShortMeshesGiveNoPolyline)
{
    Study study;
    study.open({16, 8, 4});
    study.addSurfaces(4, [](int s, int x, int) { return s + x % 2; });
    study.ctl.PointChanged4D({10, 10, 1, 0});
    ASSERT_EQ(study.contoursXY.size(), 4u);

    // Each contour line ends with its surface id, so the ids show which surfaces produced a line
    // and in what order.
    const auto ids = [](const Contours& list) {
        std::vector<float> out;
        for (const auto& line : list)
            out.push_back(line[line.size() - 1]);
        return out;
    };
    // The first argument picks the set the flags apply to; true means the set built from the
    // store's meshes. Surface 2 is hidden here.
    study.ctl.SetContourFlags(true, {true, true, false, true});
    EXPECT_EQ(ids(study.contoursXY), (std::vector<float>{0, 1, 3}));
    EXPECT_EQ(ids(study.contoursYZ), (std::vector<float>{0, 1, 3}));
    // Meshes beyond a shorter flag list are shown.
    study.ctl.SetContourFlags(true, {true, false});
    EXPECT_EQ(ids(study.contoursXY), (std::vector<float>{0, 2, 3}));
    study.ctl.SetContourFlags(true, {true, true, false, true});

    // A mesh with fewer points than the grid is skipped.
    study.store.meshes[1] = ControlModule::MeshPointer::New();
    study.ctl.MeshChanged(0);
    // Surface 1 is dropped for its short mesh and surface 2 is hidden by the restored flags, which
    // leaves 0 and 3.
    EXPECT_EQ(ids(study.contoursXY), (std::vector<float>{0, 3}));

    // Overlay off: both views get empty lists; on again: the contours return.
    study.log.clear();
    // The fifth option is the contour overlay. Turning it off still sends both lists, empty, YZ
    // first.
    study.ctl.SetDisplayOptions(true, true, true, true, false);
    EXPECT_EQ(study.entries("contours"), (std::vector<std::string>{"contoursYZ", "contoursXY"}));
    EXPECT_TRUE(study.contoursXY.empty());
    EXPECT_TRUE(study.contoursYZ.empty());
    study.ctl.SetDisplayOptions(true, true, true, true, true);
    EXPECT_EQ(ids(study.contoursXY), (std::vector<float>{0, 3}));

    // Closing the surfaces empties the contours.
    study.store.CloseData(2);
    // Data kind 2 is the surfaces, so closing it clears the contours.
    EXPECT_TRUE(study.contoursXY.empty());
}

TEST(ControlModuleTest, APlaneOutsideTheImageSendsNothingAndKeepsTheContours)
{
    Study study;
    study.open({16, 8, 4});
    study.addSurfaces(2, [](int s, int x, int) { return s + x % 2; });
    study.ctl.PointChanged4D({10, 10, 1, 0});
    ASSERT_EQ(study.contoursXY.size(), 2u);
    // z 4 and 900 lie beyond the 4 slices, x 512 lies beyond the 512 display columns, and the last
    // point is outside on both axes.
    const Point stale[] = {{10, 10, 4, 0}, {10, 10, 900, 0}, {512, 10, 1, 0}, {-7, 10, -1, 0}};
    for (const auto& p : stale)
    {
        SCOPED_TRACE(text(p));
        study.log.clear();
        study.ctl.PointChanged4D(p);
        const bool xInside = p[0] >= 0 && p[0] < 512;
        const bool zInside = p[2] >= 0 && p[2] < 4;
        // XY contours are sent only when z names a real B-scan, and YZ contours only when x lies
        // on the grid.
        EXPECT_EQ(study.entries("contoursXY").size(), zInside ? 1u : 0u);
        EXPECT_EQ(study.entries("contoursYZ").size(), xInside ? 1u : 0u);
        // When nothing is sent, the record keeps the lines from the last valid point, which shows
        // the controller does not send empty lists for an outside plane.
        EXPECT_EQ(study.contoursXY.size(), 2u);
    }
}

// A smaller volume opened after a larger one: the old point is replaced by
// the centre before any contour is read.
TEST(ControlModuleTest, OpeningASmallerVolumeNeverReadsTheOldPlane)
{
    Study study;
    study.open({16, 8, 40});
    study.addSurfaces(2, [](int s, int, int z) { return s + z % 3; });
    // z 39 is valid in the 40-slice volume but does not exist in the 3-slice volume opened next.
    study.ctl.PointChanged4D({10, 10, 39, 0});
    study.open({16, 8, 3});
    study.addSurfaces(2, [](int s, int, int z) { return s + z; });
    study.ctl.MeshChanged(0);
    ASSERT_EQ(study.contoursYZ.size(), 2u);
    // Seven values are three (depth, z) pairs plus the id, which matches the new 3-slice volume.
    EXPECT_EQ(study.contoursYZ[1].size(), 7u);
}

// ---------------------------------------------------------------------------
// Thresholds

TEST(ControlModuleTest, ThresholdIntervalOnlyWidensWithEveryRightClick)
{
    // Three 4 x 4 corner boxes of the B-scan, each half a, half b.
    struct Box
    {
        int x0, y0, a, b, clickX, clickY;
    };
    // Each box is a 4 × 4 checkerboard of a and b, so its mean and deviation are exact. Each click
    // lands inside its box.
    const Box boxes[] = {{0, 0, 90, 110, 1, 1},     // mean 100, deviation 10
                         {508, 0, 145, 155, 510, 1}, // mean 150, deviation 5
                         {0, 508, 99, 101, 1, 510}}; // mean 100, deviation 1
    Study study;
    // Everything outside the boxes is 30000, far beyond any interval, so the background always
    // gets label 0.
    study.open({512, 512, 1}, {0.01f, 0.004f, 0.1f}, [&](int x, int y, int) {
        for (const auto& box : boxes)
            if (x >= box.x0 && x < box.x0 + 4 && y >= box.y0 && y < box.y0 + 4)
                return (unsigned short)((x + y) % 2 ? box.a : box.b);
        return (unsigned short)30000;
    });
    // Mode 1 turns right clicks into threshold samples.
    study.ctl.SetAltPtMode(1);
    EXPECT_FALSE(study.lastLabel["XY"]) << "no label slice while the interval is unset";
    EXPECT_FALSE(study.lastLabel["YZ"]);

    // Each sample gives mean ± 2 deviations, and the interval grows to cover it. 100 ± 20 gives
    // 80–120; 150 ± 10 gives 140–160, which widens to 80–160; 100 ± 2 already lies inside.
    const std::pair<int, int> expected[] = {{80, 120}, {80, 160}, {80, 160}};
    for (int i = 0; i < 3; ++i)
    {
        SCOPED_TRACE(i);
        study.log.clear();
        // Action 2 is the right click. In mode 1 it sends thresholds and fresh label slices, but
        // no physical or alternative point and no image request.
        study.ctl.PointChangedSliceXY(float(boxes[i].clickX), float(boxes[i].clickY), 2);
        ASSERT_EQ(study.thresholds.size(), size_t(i + 1));
        EXPECT_EQ(study.thresholds.back(), expected[i]);
        EXPECT_TRUE(study.altPoints.empty());
        EXPECT_TRUE(study.phyPoints.empty());
        EXPECT_TRUE(study.entries("img").empty()) << "label slices only";
        EXPECT_EQ(study.entries("XY").size(), 1u);
        EXPECT_EQ(study.entries("YZ").size(), 1u);
    }
    // The label slice is the median-filtered interval of the B-scan: inside
    // the first box (values 90 and 110) 1, the background 30000 gives 0.
    const auto label = study.lastLabel["XY"];
    ASSERT_TRUE(label);
    EXPECT_EQ(label->GetBufferedRegion().GetSize(0), 512u);
    // All nine neighbours of (1, 1) lie inside the box, so the median is 1.
    EXPECT_EQ(label->GetPixel({{1, 1}}), 1);
    EXPECT_EQ(label->GetPixel({{256, 256}}), 0);
    // A lone pixel inside the interval is removed by the 3 x 3 median.
    EXPECT_EQ(label->GetPixel({{3, 3}}), 0);

    // Leaving the mode drops the thresholds and the label slices.
    study.ctl.SetAltPtMode(0);
    // Back in mode 0, the label slice sent is null.
    EXPECT_FALSE(study.lastLabel["XY"]);
}

TEST(ControlModuleTest, ChangingTheBoxSizeInThresholdModeResetsTheInterval)
{
    Study study;
    // Values 100 to 102 give a box with a small spread, so the first right click sets an interval
    // and a label slice appears.
    study.open({512, 512, 1}, {0.01f, 0.004f, 0.1f},
               [](int x, int y, int) { return (unsigned short)(100 + (x + y) % 3); });
    std::vector<int> highlight;
    study.ctl.SigSetHighlightSize.connect([&](int size) { highlight.push_back(size); });
    study.ctl.SetAltPtMode(1);
    study.ctl.PointChangedSliceXY(100.0f, 100.0f, 2);
    ASSERT_TRUE(study.lastLabel["XY"]);
    study.ctl.SetThresholdingSize(5); // unchanged: the interval stays
    EXPECT_TRUE(study.lastLabel["XY"]);
    // An even size is raised to the next odd one, so 8 becomes 9. That is a change, which clears
    // the interval and the label slices.
    study.ctl.SetThresholdingSize(8); // made odd: 9
    EXPECT_FALSE(study.lastLabel["XY"]);
    // The highlight size goes out once as 5 and once as 9; setting 5 again adds no second 5.
    EXPECT_EQ(highlight, (std::vector<int>{5, 9}));
}

// ---------------------------------------------------------------------------
// Label volumes, the second contour set, the destructor

TEST(ControlModuleTest, ALabelVolumeIsAskedForInEveryViewAndResetsTheMode)
{
    Study study;
    study.open({16, 8, 6});
    study.ctl.SetAltPtMode(3);
    std::vector<char> modes;
    study.ctl.SigSetAltPtMode.connect([&](char mode) { modes.push_back(mode); });
    study.log.clear();
    // Data kind 1 is a label volume. It is asked for one plane at a time, in the order x, y, z, at
    // the current point.
    study.ctl.SetDataInfo(1, true, DataInfo());
    EXPECT_EQ(study.entries("vol"),
              (std::vector<std::string>{"vol 256 -1 -1 0", "vol -1 256 -1 0", "vol -1 -1 3 0"}));
    EXPECT_TRUE(study.entries("contours").empty());
    EXPECT_TRUE(study.entries("point").empty());
    // The mode goes back to 0 inside the controller without SigSetAltPtMode telling the views.
    EXPECT_TRUE(modes.empty()) << "the views are not told";
    // Mode 0 again: a right click is a plain alternative point.
    study.ctl.PointChangedSliceXY(1.0f, 2.0f, 2);
    ASSERT_EQ(study.phyPoints.size(), 1u);
    EXPECT_EQ(study.phyPoints[0].flag, 0);
}

TEST(ControlModuleTest, TheSecondSetComesFromTheRenderMeshes)
{
    Study study;
    study.open({16, 8, 4});
    study.addSurfaces(2, [](int s, int x, int) { return 1 + s + x % 2; });
    std::vector<std::pair<size_t, bool>> relayed;
    // Records the size of each relayed list and its flag, so the test can see which calls were
    // passed on.
    study.ctl.SigSetRenderDataVec.connect(
        [&](std::vector<ControlModule::MeshPointer> list, bool flag, std::vector<bool>) {
            relayed.push_back({list.size(), flag});
        });
    // x 16 is a display position inside the 512 grid, so both the XY and YZ contours exist to
    // compare against.
    study.ctl.PointChanged4D({16, 10, 1, 0});
    study.ctl.SetRenderDataVec({study.store.meshes[1], nullptr}, true, {}); // ignored
    EXPECT_TRUE(study.renderXY.empty());
    // The null entry gives no line. The line from meshes[1] takes id 0, its index in the render
    // list.
    study.ctl.SetRenderDataVec({study.store.meshes[1], nullptr}, false, {});
    // The same line as the first set's, with the id in the second list.
    const auto withId = [](vnl_vector<float> line, float id) {
        line[line.size() - 1] = id;
        return line;
    };
    ASSERT_EQ(study.renderXY.size(), 1u);
    EXPECT_EQ(study.renderXY[0], withId(study.contoursXY[1], 0.0f));
    ASSERT_EQ(study.renderYZ.size(), 1u);
    EXPECT_EQ(study.renderYZ[0], withId(study.contoursYZ[1], 0.0f));
    // Only the call with flag false was relayed, and it passed on both entries, the null one
    // included.
    EXPECT_EQ(relayed, (std::vector<std::pair<size_t, bool>>{{2, false}}));
    // Hiding the second set leaves the first alone.
    study.ctl.SetContourFlags(false, {false});
    EXPECT_TRUE(study.renderXY.empty());
    EXPECT_EQ(study.contoursXY.size(), 2u);
}

TEST(ControlModuleTest, TheDestructorSendsEmptyContoursLast)
{
    // Declared outside the inner scope so the slot can still write into it while the study is
    // destroyed.
    std::vector<size_t> sent;
    {
        Study study;
        study.open({16, 8, 4});
        study.addSurfaces(2, [](int s, int, int) { return s; });
        study.ctl.SigSetSliceContoursXY.connect(
            [&](Contours* first, Contours*) { sent.push_back(first->size()); });
        // Sends the two lines once. The controller's destructor then sends the empty list that
        // gives the 0.
        study.ctl.MeshChanged(0);
        study.store.SigSetDataInfo.disconnect_all_slots();
    }
    EXPECT_EQ(sent, (std::vector<size_t>{2, 0}));
}

// ---------------------------------------------------------------------------
// Variants no component switches on

TEST(ControlModuleTest, TheCuttingVariantCutsTheMeshWithTheViewsPlane)
{
    Study study;
    study.open({16, 8, 4});
    const auto depth = [](int, int x, int z) { return 2 + x + z; };
    study.addSurfaces(1, depth);
    // The cutting variant cuts each mesh with the view's plane instead of reading the grid line.
    ControlModuleTestAccess::setCutting(study.ctl, true);
    // x = 16 on the display grid is half way between image columns 0 and 1.
    study.ctl.PointChanged4D({16, 10, 1, 0});
    // In this variant an XZ contour list is sent as well.
    EXPECT_EQ(study.entries("contoursXZ").size(), 1u);
    ASSERT_EQ(study.contoursYZ.size(), 1u);
    const auto& line = study.contoursYZ[0];
    ASSERT_EQ(line.size(), 9u);
    EXPECT_EQ(line[8], 0.0f);
    const double rows = study.store.spacing[1] * study.rowsPerMm();
    std::vector<std::pair<float, float>> points, expected;
    for (int i = 0; i < 4; ++i)
    {
        // The pairs are swapped to (z, depth) and rounded to three decimals, then sorted. The test
        // checks the set of cut points, not the order the cut returns them in.
        points.push_back({std::round(line[2 * i + 1] * 1000) / 1000,
                          std::round(line[2 * i] * 1000) / 1000});
        // Halfway between columns 0 and 1, the cut depth at B-scan i is (2 + i + 3 + i)/2 = 2.5 +
        // i image rows.
        const float d = float(0.5 * (depth(0, 0, i) + depth(0, 1, i)) * rows);
        expected.push_back({float(i), std::round(d * 1000) / 1000});
    }
    std::sort(points.begin(), points.end());
    EXPECT_EQ(points, expected);
}

TEST(ControlModuleTest, PolarModeShowsACrossSectionAndALongitudinalSection)
{
    Study study;
    // Set before opening, so the refresh that opening triggers already uses the polar requests.
    ControlModuleTestAccess::setPolar(study.ctl, true);
    study.open({16, 8, 6});
    // View 0 is left out; the cross-section and the section at angle 0 are
    // asked for through the polar requests.
    EXPECT_TRUE(study.entries("img").empty());
    EXPECT_TRUE(study.entries("YZ").empty());
    // The requests are the longitudinal section at time 0, then the cross-section at z 3, the
    // centre of 6 slices, at time 0.
    EXPECT_EQ(study.entries("ivus"), (std::vector<std::string>{"ivusZR 0", "ivusXY 3 0"}));
    EXPECT_EQ(study.entries("ZR"), (std::vector<std::string>{"ZR 3 256"}));
    EXPECT_EQ(study.entries("polarXY"), (std::vector<std::string>{"polarXY 256 256 0"}));

    struct Case
    {
        float angle;
        int degrees;
    } cases[] = {{-1.5707963f, 270}, {3.1415927f, 180}, {0.5f, 29}};
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.degrees);
        study.log.clear();
        const auto& s = study.store.displaySpacing;
        study.ctl.SetIVUSPhyPoint(vnl_float_3(float(100 * s[0]), float(200 * s[1]), 0.0f), 0,
                                  c.angle);
        EXPECT_FLOAT_EQ(ControlModuleTestAccess::angle(study.ctl), c.angle);
        const auto polar = study.entries("polarXY");
        ASSERT_FALSE(polar.empty());
        // The point 100 and 200 display units in x and y comes back as those indices, followed by
        // the angle in degrees.
        EXPECT_EQ(polar.back(), "polarXY 100 200 " + std::to_string(c.degrees));
        study.ctl.SetIVUSPhyPoint(vnl_float_3(0.0f, 0.0f, 0.0f), 0, 0.0f); // move away
    }
}

} // namespace
