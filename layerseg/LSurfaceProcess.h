#ifndef LAYERSEG_LSURFACEPROCESS_H
#define LAYERSEG_LSURFACEPROCESS_H

// LSurfaceProcess: post-processing of layer surface depths in place on a
// surface point array ([surface][z][x], x fastest, y the depth, -1 undefined)
// that it does not own. Call SetSurfaces first; Gaussian1D smooths one
// surface along x, each B-scan by itself, LocalQuadratic1D likewise with a
// local parabola; Fitting1D/Fitting2D replace a
// surface by a thin-plate-spline fit. The module also offers small 4 x 4
// matrix helpers. Nothing here throws; a failed filter or fit leaves the
// surface as it was.

#include <vector>

#include "octlib/OCTTypes.h"

class LSurfaceProcess
{
public:
    LSurfaceProcess();
    ~LSurfaceProcess();

    // Keeps the pointer, not a copy.
    void SetSurfaces(int sizeX, int sizeZ, int count, OCTLib::I3DPoint* surfacePoints,
                     OCTLib::I3DPointf surfaceVoxelSize);

    // How a row runs on past its ends for the smoothing: the end depth
    // repeated, or the line fitted to the last 2 sigmas (at least 0.4 mm),
    // which keeps a surface sloping into the image's edge on its slope.
    enum class Ends
    {
        Repeated,
        AlongLine
    };

    // Recursive Gaussian along x with sigma in millimetres, rounded to the
    // nearest row; a sigma beyond 4096 A-scans smooths as 4096 A-scans do.
    // Sigma <= 0, a grid narrower than four A-scans or a surface index
    // outside the array leave the surface unchanged. False when the filter
    // failed (the surface is then unchanged too).
    bool Gaussian1D(int surface, double sigma, Ends ends = Ends::Repeated);
    // The same on the listed B-scans only (each once, in any order), with
    // the depths the whole surface's smoothing gives them.
    bool Gaussian1D(int surface, double sigma, const std::vector<int>& bscans,
                    Ends ends = Ends::Repeated);
    // On the listed B-scans, each depth replaced by the value at its column
    // of the least-squares parabola through the B-scan's depths weighted by
    // a Gaussian of sigma mm (to 3 sigma), rounded to the nearest row: noise
    // goes as with a Gaussian of that sigma, while a bend keeps its depth.
    // Undefined depths neither count nor change. False when a B-scan index
    // lies outside the grid (nothing changes then).
    bool LocalQuadratic1D(int surface, double sigma, const std::vector<int>& bscans);

    // Replaces the depths of the B-scans between the grid B-scans of a grid
    // of every fx-th A-scan and every fz-th B-scan: across
    // B-scans the cubic through the four grid B-scans around (Catmull-Rom;
    // the line through two in the outer cells and past the last grid
    // B-scan), along x the line between a grid B-scan's grid columns (on
    // along the last two past the last one), rounded once to the nearest row
    // with ties to the even row, so that the filled B-scans sit neither
    // higher nor lower than the grid's and follow a bent surface. The grid
    // B-scans keep all their depths; a column whose grid columns are
    // undefined is left. withinGridBScans also replaces the columns of the
    // grid B-scans between their grid columns by that line (a grid B-scan
    // with an undefined grid column is left). With a mask (one flag per
    // B-scan) only the flagged B-scans are written, as the whole filling
    // would write them.
    void FillBetweenGridColumns(int surface, int fx, int fz, bool withinGridBScans = false,
                                const std::vector<char>* bscans = nullptr);

    // Per B-scan fit along x through every step-th A-scan and both ends.
    void Fitting1D(int surface, int step, float lambda);
    // Fit over the whole grid through every step-th column in x and z.
    void Fitting2D(int surface, int stepX, int stepZ, float lambda);

    // Regularised thin-plate spline over the x-z plane through the control
    // points, evaluated at the evaluation points; empty with fewer than three
    // control points, mismatched sizes or a singular system.
    std::vector<double> computeTPS(std::vector<double> controlX, std::vector<double> controlZ,
                                   std::vector<double> controlValues,
                                   std::vector<double> evaluationX,
                                   std::vector<double> evaluationZ, float lambda);

    int surfaceSizeX;
    int surfaceSizeZ;
    int surfaceNum;
    OCTLib::I3DPoint* points;
    OCTLib::I3DPointf voxelSize;

private:
    bool HasSurface(int surface) const;
};

struct Vec
{
    float x = 0.0f;
    float y = 0.0f;
    float z = 0.0f;
};

// A 4 x 4 matrix, m[row][column]; transforms act on column vectors.
struct Mtx
{
    float m[4][4] = {};
};

// Angles in degrees.
Mtx scale(const Vec& v);
Mtx translate(const Vec& v);
Mtx rotateX(float a);
Mtx rotateY(float b);
Mtx rotateZ(float c);
// rotateZ(c) * rotateX(a) * rotateY(b).
Mtx rotate(float a, float b, float c);
// Rows u x d, d x (u x d) and d, not normalised.
Mtx makeRotationMatrix(const Vec& d, const Vec& u);
Mtx operator*(const Mtx& a, const Mtx& b);

#endif
