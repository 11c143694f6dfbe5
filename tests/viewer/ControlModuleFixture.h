/*
 * Connects a DataModule store and a ControlModule controller by signals, the way a study container
 * would. Opening an image makes the store announce it to the controller, and the controller then
 * asks the store back for slices. Every request signal from the controller is logged as a line of
 * text and then handed to the store, which fills the out-parameter. Every emission is recorded
 * into typed members: the last slices per view name, contour lists, physical and alternative
 * points, thresholds and point values. Tests fill the store with open and addSurfaces, drive the
 * controller, and then read back the log through entries and the recorded members.
 */
#ifndef TESTS_VIEWER_CONTROLMODULEFIXTURE_H
#define TESTS_VIEWER_CONTROLMODULEFIXTURE_H

// The view controller wired to a real study store, with every request and
// emission logged, for the view controller tests.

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
    // Writes the controller's polar flag directly. The polar test sets it before open, so the
    // first refresh after opening already takes the polar path.
    static void setPolar(ControlModule& ctl, bool on) { ctl.polarMode = on; }
    // The sense is inverted: turning cutting on sets octContours to false.
    static void setCutting(ControlModule& ctl, bool on) { ctl.octContours = !on; }
    // Reads the stored angle back, so a test can check what SetIVUSPhyPoint kept.
    static float angle(const ControlModule& ctl) { return ctl.polarAngle; }
};

namespace controltest
{

using Point = ControlModule::PointType;
using Contours = ControlModule::ContourList;
using Sample = std::function<unsigned short(int x, int y, int z)>;

// Joins the four coordinates with single spaces, e.g. {256, -1, -1, 0} becomes "256 -1 -1 0". Log
// lines and expected strings are both built with it, so they compare as plain strings.
inline std::string text(const Point& p)
{
    std::ostringstream out;
    out << p[0] << ' ' << p[1] << ' ' << p[2] << ' ' << p[3];
    return out.str();
}

// A study: store and controller wired as the study container wires them,
// with every request and every emission of the controller logged in order.
class Study
{
public:
    // All connections exist before any image is opened, so the refresh that OpenDataFile sets off
    // is logged from its first request.
    Study()
    {
        // The store's open and close announcements go straight into the controller's SetDataInfo.
        // That call is what centres the point and sends the first requests.
        store.SigSetDataInfo.connect(
            [this](char kind, bool opened, const DataInfo& info) {
                ctl.SetDataInfo(kind, opened, info);
            });
        // Requests carry an out-parameter. The handler logs the index first and then lets the
        // store fill the pointer, so the controller gets real data before the emit returns.
        ctl.SigGetImgSlice.connect([this](const Point& index, ControlModule::SlicePointer& s) {
            log.push_back("img " + text(index));
            store.GetImgSlice(index, s);
        });
        ctl.SigGetVolSlice.connect(
            [this](const Point& index, ControlModule::LabelSlicePointer& s) {
                log.push_back("vol " + text(index));
                store.GetVolSlice(index, s);
            });
        // Logged as surface index, then time point, e.g. "mesh 2 1".
        ctl.SigGetMesh.connect([this](int surface, int t, ControlModule::MeshPointer& mesh) {
            log.push_back("mesh " + std::to_string(surface) + ' ' + std::to_string(t));
            store.GetMesh(surface, t, mesh);
        });
        // Builds the emission handler for one named slice view. It logs the name with the two
        // integers and keeps only the latest image and label pointers under that name, so later
        // checks see the most recent emission.
        const auto slices = [this](const char* name) {
            return [this, name](ControlModule::SlicePointer image,
                                ControlModule::LabelSlicePointer label, int a, int b) {
                log.push_back(std::string(name) + ' ' + std::to_string(a) + ' ' +
                              std::to_string(b));
                lastImage[name] = image;
                lastLabel[name] = label;
            };
        };
        // The IVUS requests are only logged; the handlers never write the slice pointer.
        ctl.SigGetIVUSImgXYSlice.connect([this](int z, int t, ControlModule::SlicePointer&) {
            log.push_back("ivusXY " + std::to_string(z) + ' ' + std::to_string(t));
        });
        // Only the time point is logged; the float argument is dropped.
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
        // Only the first list of the XZ pair is kept.
        ctl.SigSetSliceContoursXZ.connect([this](Contours* first, Contours*) {
            log.push_back("contoursXZ");
            contoursXZ = *first;
        });
        ctl.SigSetSliceDataXY.connect(slices("XY"));
        ctl.SigSetSliceDataXZ.connect(slices("XZ"));
        ctl.SigSetSliceDataYZ.connect(slices("YZ"));
        // The first list is stored as the contours and the second as the render list.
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
        ctl.SigPoint4D.connect([this](const Point& p) { log.push_back("point " + text(p)); });
        // Physical points keep the flag. In the tests it echoes the alternative-point mode or is 0
        // for a plain move.
        ctl.SigPhyPointChanged.connect([this](const vnl_float_3& mm, int t, int flag) {
            phyPoints.push_back({mm, t, flag});
        });
        // Alternative points reuse the same record with flag -1, because this signal carries no
        // flag.
        ctl.SigSetAltPoint.connect([this](const vnl_float_3& mm, int t) {
            altPoints.push_back({mm, t, -1});
        });
        // Stored as an int pair so they compare directly with the std::pair<int, int>
        // expectations.
        ctl.SigThresholds.connect([this](const unsigned short& low, const unsigned short& high) {
            thresholds.push_back({low, high});
        });
        ctl.SigSetPtValues.connect([this](const unsigned short& v, const unsigned char&) {
            ptValues.push_back(v);
        });
    }

    // Members are destroyed in reverse declaration order, so ctl goes before store. Disconnecting
    // first keeps anything the store emits while it is torn down from reaching a controller that
    // is already gone.
    ~Study() { store.SigSetDataInfo.disconnect_all_slots(); }

    // Writes and opens a MetaImage volume of the given size and voxel size.
    void open(OCTLib::I3DPoint size, OCTLib::I3DPointf voxel, const Sample& sample)
    {
        // An ASSERT in a void function returns from open at once, so a failed step stops the setup
        // there.
        ASSERT_TRUE(dir.isValid());
        OCTLib::IOCT volume;
        volume.Create(size, IMANUFACTURER_METAIMAGE, voxel, 2, ILATERALITY_NA,
                      ISCANCENTERTYPE_NA);
        // The loops write x fastest, then y, then z. Each voxel calls sample exactly once.
        unsigned short* out = volume.Buffer();
        ASSERT_NE(out, nullptr);
        for (int z = 0; z < size.z; ++z)
            for (int y = 0; y < size.y; ++y)
                for (int x = 0; x < size.x; ++x)
                    *out++ = sample(x, y, z);
        // The file lives in the Study's own temporary directory, so studies never share it.
        const QString path = dir.path() + "/case.mha";
        ASSERT_EQ(volume.Save(path.toStdString().c_str()), 0);
        // Opening through the store fires the announcement, so the controller has centred and
        // refreshed before the next line runs.
        store.OpenDataFile(0, path);
        ASSERT_TRUE(store.image);
    }
    // Fills with x + 7y + 31z, which gives distinct neighbours, e.g. voxel (1, 2, 3) holds 1 + 14
    // + 93 = 108.
    void open(OCTLib::I3DPoint size, OCTLib::I3DPointf voxel = {0.01f, 0.004f, 0.1f})
    {
        open(size, voxel, [](int x, int y, int z) { return (unsigned short)(x + 7 * y + 31 * z); });
    }

    // Surfaces whose depth of column (x, z) is depth(s, x, z).
    void addSurfaces(int count, const std::function<int(int s, int x, int z)>& depth)
    {
        // Takes the column count and B-scan count from the store's image size, so it must follow
        // open.
        const int nx = int(store.imageSize[0]);
        const int nz = int(store.imageSize[2]);
        for (int s = 0; s < count; ++s)
        {
            // Indexed z-major: entry z * nx + x. With nx = 16, column (3, 2) is entry 35.
            std::vector<int> depths(size_t(nx) * size_t(nz));
            for (int z = 0; z < nz; ++z)
                for (int x = 0; x < nx; ++x)
                    depths[size_t(z) * nx + x] = depth(s, x, z);
            // One SetOCTMesh call per surface index, in order 0 to count - 1.
            store.SetOCTMesh(s, depths);
        }
    }

    // Log entries starting with prefix.
    std::vector<std::string> entries(const std::string& prefix) const
    {
        // Matches by prefix, so "contours" picks up contoursXY, contoursYZ and contoursXZ. "XY"
        // matches only the XY slice lines, not "contoursXY" or "polarXY".
        std::vector<std::string> out;
        for (const auto& e : log)
            if (e.compare(0, prefix.size(), prefix) == 0)
                out.push_back(e);
        return out;
    }

    // Display rows per millimetre of depth.
    double rowsPerMm() const { return 1.0 / store.displaySpacing[1]; }

    struct Phy
    {
        vnl_float_3 mm;
        int t;
        int flag;
    };

    // The records outlive the controller, whose destructor sends its last
    // (empty) contours.
    QTemporaryDir dir;
    // Every request and slice or contour emission, in call order. Tests clear it to look at one
    // step alone.
    std::vector<std::string> log;
    // Keyed by the view name from the slices factory. operator[] inserts a null pointer for a view
    // never sent, so a false check on it passes.
    std::map<std::string, ControlModule::SlicePointer> lastImage;
    std::map<std::string, ControlModule::LabelSlicePointer> lastLabel;
    Contours contoursXY, renderXY, contoursYZ, renderYZ, contoursXZ;
    std::vector<Phy> phyPoints;
    std::vector<Phy> altPoints;
    std::vector<std::pair<int, int>> thresholds;
    std::vector<unsigned short> ptValues;
    // Declared before ctl, so the store exists when the constructor wires the controller to it and
    // outlives the controller.
    DataModule store;
    ControlModule ctl;
};

} // namespace controltest

#endif
