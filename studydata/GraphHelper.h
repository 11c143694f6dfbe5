#ifndef STUDYDATA_GRAPHHELPER_H
#define STUDYDATA_GRAPHHELPER_H

// GraphHelper: static utilities on surface meshes and 8-bit label volumes.
// Tube meshes are rings of points (ring by ring, each ring in order around
// it, optionally followed by the start and end cap centres); a set has caps
// exactly when its size differs from rings x points per ring. Label volumes
// are nx x ny x nz bytes, x fastest; a list of label values says which
// labels count as inside. Meshes are changed in place; a null mesh or a
// size that does not fit leaves everything as it was. Nothing here throws.
//
// volumeToPolyData (marching tetrahedra, vertices at edge midpoints) is one
// pass over the volume with memory proportional to the surface it finds.

#include <vector>

#include <itkImage.h>
#include <vnl/vnl_float_3.h>
#include <vnl/vnl_matrix.h>
#include <vnl/vnl_vector.h>

#include <vtkPolyData.h>
#include <vtkSmartPointer.h>

class GraphHelper
{
public:
    using MeshPointer = vtkSmartPointer<vtkPolyData>;
    using LabelImageType = itk::Image<unsigned char, 3>;
    using PointList = std::vector<vnl_float_3>;

    GraphHelper() = delete;

    // rings x pointsPerRing points (+ 2 cap centres unless open), at the
    // origin until set, and the tube's quads or triangles (with the caps'
    // triangles unless open).
    static void setupRegularMeshTopology(MeshPointer mesh, int rings, int pointsPerRing, bool open,
                                         bool triangles);
    static void getSurfacePoints(MeshPointer mesh, PointList& points);
    // Sets the mesh's first points; points beyond the mesh are not written.
    static void setSurfacePoints(MeshPointer mesh, const PointList& points);
    // Each undirected edge of the polygons once, as id pairs (smaller id
    // first), in order of first appearance; a polygon's closing edge first.
    static void getMeshTopology(MeshPointer mesh, std::vector<int>& edges);
    // Inserts ringFactor - 1 rings between rings and pointFactor - 1 points
    // between points (linear blends); output is cleared for a set whose size
    // is neither rings x pointsPerRing nor that + 2.
    static void upsampleSurfacePoints(const PointList& input, PointList& output, int rings,
                                      int pointsPerRing, int ringFactor, int pointFactor);

    static void smoothPolyData(MeshPointer mesh, int iterations, float passBand);
    static void decimatePolyData(MeshPointer mesh, float targetReduction);
    // Multiplies every point by (sx, sy, sz).
    static void indexToPhysicalSurface(MeshPointer mesh, float sx, float sy, float sz);

    // Paints the inside of the mesh's triangles (strips and 3-point polygons)
    // into the label volume with labelValue: replace sets every voxel,
    // overwrite every inside voxel, otherwise only voxels that are still 0.
    // False when nothing could be rasterised (bad mesh, volume or label).
    static bool polyDataToLabel(MeshPointer mesh, LabelImageType::Pointer labels, int labelValue,
                                bool replace, bool overwrite);

    // The first and last slice holding an inside voxel; nz and 0 when there
    // is none (-1 for bottom when nx x ny is 1).
    static void findTopAndBottomSlice(const unsigned char* labels,
                                      const std::vector<unsigned char>& labelValues, int nx, int ny,
                                      int nz, int& top, int& bottom);
    // The boundary of the inside voxels in voxel units; smoothed (20
    // windowed-sinc iterations) when 0 < passBand < 2. With limitToSlices
    // only the cubes between the first and last inside slice are examined.
    // False, with the mesh untouched, when nothing is inside.
    static bool volumeToPolyData(MeshPointer mesh, const unsigned char* labels,
                                 const std::vector<unsigned char>& labelValues, int nx, int ny,
                                 int nz, float passBand, bool limitToSlices);

    // Statistics matrices: 4 rows (minimum, maximum, mean, standard
    // deviation) and one column per ring.
    static void computeSliceArea(const PointList& centres, const PointList& ringPoints,
                                 vnl_vector<double>& areas);
    static void computeSliceDiameters(const PointList& ringPoints, vnl_matrix<double>& statistics,
                                      int pointsPerRing);
    // Distances from the first set to the second, ring by ring: between
    // points of equal index (pointWise) or to the second set's tube mesh.
    static void computeWallThick(const PointList& first, const PointList& second,
                                 vnl_matrix<double>& statistics, int pointsPerRing, bool pointWise);
    static void computeCenterlineCurvature(const PointList& centreline,
                                           vnl_vector<double>& curvature, float windowFraction);
};

#endif
