#ifndef STUDYDATA_DATAMODULE_H
#define STUDYDATA_DATAMODULE_H

// DataModule: the data of one study. It holds the study image (x, y, z, t),
// the layer surfaces as one mesh per surface and time point, the folder and
// suffix of each data kind (0 image, 1 label volume, 2 surfaces, 3 reports)
// and the display grid (512 x 512 in x and y) on which slices are cut.
// OpenDataFile / OpenOCTData / CloseData change the data and announce every
// open and close through SigSetDataInfo after the new state is in place, so a
// receiver may call back into the store; a file that cannot be opened
// changes nothing that is open and is reported through SigOpenFailed. Requests (slices, meshes, folders)
// leave their out-parameter unchanged when they cannot be answered. The
// constructor reads DataModuleConfig.json from the executable's folder (a Qt
// application object must exist). Nothing here throws.

#include <array>
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <boost/signals2.hpp>

#include <itkContinuousIndex.h>
#include <itkImage.h>
#include <itkPoint.h>
#include <vnl/vnl_float_3.h>
#include <vnl/vnl_matrix.h>
#include <vnl/vnl_vector.h>
#include <vnl/vnl_vector_fixed.h>

#include <vtkPolyData.h>
#include <vtkSmartPointer.h>

#include "studydata/DataInfo.h"
#include "studydata/StudyGuard.h"

// The folders and suffixes that DataModuleConfig.json sets.
struct DataModuleConfig
{
    QString ImgPath;
    QString VolPath;
    QString SurPath;
    QString ImgSuffix;
    QString VolSuffix;
};

class DataModule
{
public:
    using ImageType = itk::Image<unsigned short, 4>;
    using LabelVolumeType = itk::Image<unsigned char, 4>;
    using SliceType = itk::Image<unsigned short, 2>;
    using LabelSliceType = itk::Image<unsigned char, 2>;
    using IndexType = vnl_vector_fixed<int, 4>;
    using MeshPointer = vtkSmartPointer<vtkPolyData>;
    using Image3DType = itk::Image<unsigned short, 3>;

    DataModule();
    ~DataModule();
    DataModule(const DataModule&) = delete;
    DataModule& operator=(const DataModule&) = delete;

    // Takes the folder (up to the last '/'), then the base name and suffix of
    // the file name (SplitFileName), then OpenOCTData.
    void OpenDataFile(char kind, const QString& path);
    // The case rule: the base name is the file name without its extension,
    // the suffix that extension (".nii.gz" and ".ScanParameters.dat" in any
    // letter case count as one, otherwise the text from the last '.').
    // "P1.OD.vol" gives "P1.OD" and ".vol". False, with both left as they
    // are, for a name without '.'.
    static bool SplitFileName(const QString& fileName, QString& baseName, QString& suffix);
    // Opens kind 0 (folder + "/" + name + ImgSuffix) or kind 2 (folder + "/"
    // + name + ".xml"; OpenDataFile reads the chosen file itself). The new
    // data is read whole before the open data of that kind is closed and
    // replaced; a new image replaces the open one only when
    // SigMayReplaceImage agrees, surfaces only when SigMayReplaceSurfaces
    // does. A file that cannot be opened leaves the study as it was (also
    // the folders taken from the path, while an image stays open) and is
    // reported through SigOpenFailed; it is announced
    // (kind, false) only when no data of its kind was open.
    void OpenOCTData(char kind, const QString& name);
    void OpenData(char kind, const QString& name);
    // Closes kind 0 (with the label volume and meshes), 1 or 2 and announces
    // each kind that held data.
    void CloseData(char kind);

    void GetPath(char kind, QString& folder);
    // The folder of the open image (of SurPath while none is open): the
    // folder of every file the workflow writes and reads. Opening surfaces
    // from elsewhere moves only where the next surfaces dialog starts.
    void GetResultPath(std::string& folder);
    void GetImage(ImageType::Pointer& studyImage);

    void SetConfig(const DataModuleConfig& config);
    void GetConfig(DataModuleConfig& config);

    // Reads one OCT volume into a new 4-D image (one time point); null on
    // failure, with the reason on standard output or standard error.
    static ImageType::Pointer readOCTImage(const char* path);

    // Slices on the display grid: two of x, y, z are -1 (in-plane), the third
    // is the slice position; t is the time point. The caller's slice object is
    // reused when its size and spacing fit, else (re)allocated.
    void GetImgSlice(const IndexType& index, SliceType::Pointer& slice);
    // Label slices at the label volume's own resolution; null when refused.
    void GetVolSlice(const IndexType& index, LabelSliceType::Pointer& slice);
    // The stored mesh itself (shared), or null.
    void GetMesh(int surface, int timePoint, MeshPointer& mesh);

    // Builds or updates (in place) the mesh of one surface from one depth per
    // column, x fastest; announces (2, true) only when the mesh list grows.
    void SetOCTMesh(int surface, const std::vector<int>& depths);
    void SetPartialOCTMesh(int surface, const std::vector<int>& pointIds,
                           const std::vector<int>& depths);
    // Stores a deep copy of mesh at (surface, timePoint).
    void SetMesh(int surface, int timePoint, MeshPointer mesh);
    void SetPartialMesh(int surface, int timePoint, const std::vector<int>& pointIds,
                        const std::vector<vnl_float_3>& points);

    // Fills an empty mesh with an nx x nz grid of points at
    // (x * spacing x, depth * spacing y, z * spacing z) and its quads.
    void createOCTSurface(int nx, int nz, const std::vector<int>& depths, MeshPointer mesh);
    // One sample of a volume of imageSize (x, y, z) at a voxel position: the
    // truncating interpolation of the slices, 0 outside the volume.
    unsigned short fastSampleImage(const itk::ContinuousIndex<float, 3>& position,
                                   const unsigned short* volume) const;

    // Mesh files; an unreadable file gives an empty mesh.
    static MeshPointer readVTKsurface(const char* path);
    static MeshPointer readVTPSurface(const char* path);
    static void writeVTKSurface(MeshPointer mesh, const char* path, bool ascii);
    static void writeVTPSurface(MeshPointer mesh, const char* path, bool ascii);

    // Listing, mesh sets, reports and image files. The mesh set files are
    // SurPath/<set>_sNN_tNN.vtk (NN at least two digits); names of any other
    // form are skipped.
    void GetDataList(char kind, QStringList& names);
    void ImageFileExist(const QString& name, bool& exists);
    void OpenMeshSets(const QStringList& names);
    void SaveMesh(const std::string& name);
    void GetReport(QByteArray& bytes, const std::string& name);
    void SaveReport(const QByteArray& bytes, const std::string& name);
    void SaveVol(const std::string& name);
    // One time point of the study image; null when there is none.
    void GetImage3D(Image3DType::Pointer& volume, int timePoint);
    // Image files in any format the image library knows by name; null or
    // false on failure, with the reason on standard error.
    template <typename TImage>
    static typename TImage::Pointer readITKImage(const char* path);
    template <typename TImage>
    static bool writeITKImage(const itk::SmartPointer<TImage>& image, const char* path);

    // IVUS pull-backs: a display grid stretched along the frames (zFactor
    // display slices per frame), one tube mesh per layer from lumen-centred
    // contours, and their ".plt" contour files.
    void OpenIVUSData(char kind, const QString& name);
    void SetIVUSImage3D(Image3DType::Pointer image, const std::string& name);
    // With saveOnly the image is only written; the study stays as it is.
    void SetIVUSImage4D(ImageType::Pointer image, const std::string& name, bool saveOnly);
    bool OpenIVUSSurfaces(const char* path);
    bool UpdateIVUSSurfaceParameters(int layers, int frames, int points);
    // radii: one row per (frame, point), frames outer, one column per layer;
    // centres: one row (x, y) per frame.
    void SetIVUSMeshes(bool final, int startFrame, int frames, int points,
                       const vnl_matrix<float>& radii, const vnl_matrix<float>& centres, bool save);
    void UpdateIVUSMeshes(bool final, const vnl_matrix<float>& radii, bool save);
    void GetIVUSImgXYSlice(int frame, int timePoint, SliceType::Pointer& slice);
    void GetIVUSImgZRSlice(float angle, int timePoint, SliceType::Pointer& slice);

    // Knee studies: an isotropic display grid at the finest voxel size, a
    // label volume on it, bone meshes (SurPath/<name>_sNN_tNN.vtp) and two
    // regions of interest (box 0 the femur, box 1 the tibia) in voxel units.
    using CornerList = std::vector<itk::Point<double, 4>>;
    using MaskType = itk::Image<unsigned char, 3>;
    void OpenKneeData(char kind, const QString& name);
    // Enlarges the boxes, keeps them inside the image and emits SigROI.
    void SetROI(CornerList firstCorners, CornerList secondCorners);
    void ExtendFemurROI(itk::Point<double, 4>& first, itk::Point<double, 4>& second);
    void ExtendTibiaROI(itk::Point<double, 4>& first, itk::Point<double, 4>& second);
    void SaveVTPMesh(const std::string& name);
    // low < sample < high on a grid of voxelSize, then two majority passes
    // over boxes of 2 radius + 1 voxels (radius 0 to 2); null when refused.
    void GetThresVol(int timePoint, unsigned short low, unsigned short high, int radius,
                     MaskType::Pointer& mask, float voxelSize);
    // One sample per row (x, y, z in mm) of points into values.
    void SampleImgIntensities(int timePoint, const vnl_matrix<float>& points,
                              unsigned short* values);
    // Volumes (ml for mm spacings) of the mask's label 2 and of its part
    // brighter than threshold x 1.1, which is labelled 3 in the label volume.
    void FindCalcification(MaskType::Pointer mask, int timePoint, unsigned short threshold,
                           double& regionVolume, double& calcifiedVolume);

    // The study's guard: busy while a segmentation run of the study or
    // another operation that processes events is under way. Input that
    // would open, close or delete data of the study, or reach the engine,
    // is held off while it is busy. The store itself does not refuse
    // anything; the study's wiring asks the guard.
    StudyGuard& Guard() { return guard; }
    bool IsBusy() const { return guard.IsBusy(); }

    QString ImgPath;
    QString VolPath;
    QString SurPath;
    QString ImgSuffix;
    QString VolSuffix;
    QString studyName;
    QString surfaceSetName;
    ImageType::Pointer image;
    std::array<uint64_t, 4> imageSize{};
    std::array<double, 4> spacing{};
    std::array<double, 4> origin{};
    std::array<double, 16> direction{};
    LabelVolumeType::Pointer labelVolume;
    std::array<uint64_t, 4> displaySize{};
    std::array<double, 4> displaySpacing{};
    std::vector<MeshPointer> meshes;
    uint32_t ivusRadius = 0;
    float ivusCenterX = 0.0f;
    float ivusCenterY = 0.0f;
    int ivusStartFrame = 0;
    int ivusFrameCount = -1;
    int ivusPointCount = -1;
    uint32_t zFactor = 0;
    vnl_matrix<float> ivusCenters;
    vnl_vector<float> ivusCos;
    vnl_vector<float> ivusSin;

    boost::signals2::signal<void(char, bool, const DataInfo&)> SigSetDataInfo;
    // A refused open: the kind, the file and the reason (the reader's own
    // message, or what did not fit the open image).
    boost::signals2::signal<void(char, const QString&, const QString&)> SigOpenFailed;
    // Request after a new image has been read, before it replaces the open
    // one: proceed stays true unless a receiver declines.
    boost::signals2::signal<void(bool&)> SigMayReplaceImage;
    // The same for surfaces read from a file, before they replace those shown.
    boost::signals2::signal<void(bool&)> SigMayReplaceSurfaces;
    boost::signals2::signal<void(ImageType::Pointer)> SigImage;
    boost::signals2::signal<void(std::vector<itk::Point<double, 4>>,
                                 std::vector<itk::Point<double, 4>>)>
        SigROI;
    // A warning for the reader, which the application shows in a message box
    // with the critical icon: mesh files read in the legacy ".vtk" format, an
    // IVUS image that was not taken.
    boost::signals2::signal<void(const QString&)> SigWarning;

private:
    // Remote kinds: set only by the configuration, ended by opening a file
    // of that kind by a path with a folder.
    bool imgRemote = false;
    bool volRemote = false;
    bool surRemote = false;
    StudyGuard guard;
    // The folder of the open image.
    QString resultFolder;

    // The index in meshes of (surface, timePoint) of the open image; false
    // when there is no image or either is out of range.
    bool meshEntry(int surface, int timePoint, uint64_t& entry) const;
    // The caller's slice with this size and spacing: reused when it fits,
    // else given a new buffer. False, leaving the slice as it was, for a
    // slice larger than a view draws or when the allocation failed.
    static bool fitSlice(SliceType::Pointer& slice, uint64_t width, uint64_t height,
                         double spacingU, double spacingV);
    // False, with a message, for a path that names something other than a
    // regular file: a pipe or a device would block or never end the read.
    static bool readableFile(const char* path);
    // Plain files (symbolic links excluded) of folder whose names begin with
    // prefix and end with suffix, sorted by name.
    static QStringList matchingFiles(const QString& folder, const QString& prefix,
                                     const QString& suffix);
    static bool soundSpacing(double value) { return std::isfinite(value) && value > 0.0; }
    // Whether the image's buffer holds its whole region and at least count
    // samples (a streamed read or a caller's image may hold fewer).
    template <typename TImage>
    static bool holdsWholeRegion(const TImage& image, uint64_t count)
    {
        return image.GetBufferPointer() != nullptr &&
               image.GetBufferedRegion() == image.GetLargestPossibleRegion() &&
               image.GetPixelContainer()->Size() >= count;
    }
    enum class OpenOutcome { opened, failed, declined, ignored };
    struct Folders
    {
        QString imgPath, volPath, surPath, imgSuffix, volSuffix;
        bool imgRemote, volRemote, surRemote;
    };
    Folders folders() const;
    void restoreFolders(const Folders& f);
    // chosenFile: the file to read; empty for the one the folder, name and
    // suffix of the kind make.
    OpenOutcome openData(char kind, const QString& name, const QString& chosenFile);
    OpenOutcome openImage(const QString& name, const QString& chosenFile);
    OpenOutcome openSurfaces(const QString& name, const QString& chosenFile);
    // Emits SigOpenFailed (and first, with announce, the failed open).
    void refuseOpen(char kind, const QString& name, const QString& file,
                    const std::string& reason, bool announce);
    // Smallest and largest sample of the open image.
    std::array<unsigned short, 2> sampleRange{};
    void clearImageState();
    // Takes a read image as the study image (sizes, spacing, origin and
    // direction copied, the image itself at the origin with the identity).
    void takeImage(ImageType::Pointer read);
    // The IVUS and knee display grids; false (grid untouched) for a geometry
    // that gives no sound grid.
    bool setIVUSDisplayGrid();
    bool setKneeDisplayGrid();
    // Reads the image of name and sets its display grid with setGrid; on
    // either failure no image is open. studyName becomes name on success.
    bool openGriddedImage(const QString& name, bool (DataModule::*setGrid)());
    // The announcement of an open of the periphery (its own zFactor) ...
    DataInfo peripheryInfo(const QString& name) const;
    // Writes every mesh as name_sNN_tNN + extension; deletes the file of a
    // null entry.
    void writeMeshFiles(const std::string& name, bool vtp);
    // Reads the mesh files of one set into meshes at offset; true when one
    // of them gave a non-empty mesh.
    bool readMeshFiles(const QStringList& files, uint64_t offset, bool announceReads);
    // ... and of OpenOCTData (the image size, zFactor 1).
    DataInfo openedInfo(const QString& name) const;
};

#endif
