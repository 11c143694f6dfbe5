#ifndef TESTS_SUPPORT_GRADEDSCORE_H
#define TESTS_SUPPORT_GRADEDSCORE_H

// The automatic segmentation scored against a grader's boundaries on a set of
// B-scans: per boundary the mean error per B-scan (rows) averaged over the
// B-scans, the same within 0.5 mm of the foveal centre (on B-scans through
// the pit) and outside it, the share of columns within 2 rows, and the share
// of columns where BMEIS lies more than 3.5 rows above the grader's ellipsoid
// line (the outer bands taken one band too high).
//
//   GradedScores scores;
//   scores.Add(scan, engine, throughPit);   // after each segmentation
//   double m = scores.Boundary(GradedBScan::ellipsoid).all.Mean();
//
// Header only: the user links layerseg.

#include <algorithm>
#include <array>
#include <cmath>
#include <vector>

#include "layerseg/LOCTLayerSegVOQ.h"
#include "tests/support/ManualGrading.h"

struct GradedMean
{
    double sum = 0.0; // of per-B-scan means
    int bscans = 0;
    double Mean() const { return bscans ? sum / bscans : 0.0; }
};

struct GradedBoundaryScore
{
    GradedMean all, fovea, outside;
    GradedMean signedAll; // found minus grader
    long columns = 0, within2 = 0;
    double Within2() const { return columns ? double(within2) / double(columns) : 0.0; }
};

class GradedScores
{
public:
    static constexpr float foveaRadiusMillimetres = 0.5f;

    // Scores the displayed surfaces of e (segmented from scan.oct).
    void Add(const GradedBScan& scan, const LOCTLayerSegVOQ& e, bool throughPit);

    const GradedBoundaryScore& Boundary(int k) const { return boundaries[size_t(k)]; }
    // Share of all scored columns with BMEIS more than 3.5 rows above the ellipsoid line.
    double BandJumpShare() const { return columns ? double(jumped) / double(columns) : 0.0; }

    // Whether a B-scan crosses the pit: its inner retina at the thinnest is
    // at most half its median thickness.
    static bool ThroughPit(const GradedBScan& scan);

private:
    std::array<GradedBoundaryScore, GradedBScan::count> boundaries{};
    long columns = 0, jumped = 0;
};

inline void GradedScores::Add(const GradedBScan& scan, const LOCTLayerSegVOQ& e, bool throughPit)
{
    const int X = scan.oct.size.x;
    const int foveaColumn = scan.FoveaColumn();
    const int radius = int(std::lround(foveaRadiusMillimetres / GradedBScan::columnMillimetres));
    for (int k = 0; k < GradedBScan::count; ++k)
    {
        GradedBoundaryScore& b = boundaries[size_t(k)];
        double all = 0.0, fovea = 0.0, outside = 0.0, signedSum = 0.0;
        int inFovea = 0;
        for (int x = 0; x < X; ++x)
        {
            const double signedError =
                e.DepthAt(e.origSmoothSurfaces, GradedBScan::Surface(k), x, 0) - double(scan.Row(k, x));
            const double d = std::fabs(signedError);
            signedSum += signedError;
            all += d;
            const bool near = throughPit && std::abs(x - foveaColumn) <= radius;
            (near ? fovea : outside) += d;
            inFovea += near;
            b.within2 += d <= 2.0;
        }
        b.columns += X;
        b.all.sum += all / X;
        ++b.all.bscans;
        b.signedAll.sum += signedSum / X;
        ++b.signedAll.bscans;
        if (inFovea > 0)
        {
            b.fovea.sum += fovea / inFovea;
            ++b.fovea.bscans;
        }
        if (inFovea < X)
        {
            b.outside.sum += outside / (X - inFovea);
            ++b.outside.bscans;
        }
    }
    for (int x = 0; x < X; ++x)
        jumped += e.DepthAt(e.origSmoothSurfaces, 6, x, 0) < scan.Row(GradedBScan::ellipsoid, x) - 3.5f;
    columns += X;
}

inline bool GradedScores::ThroughPit(const GradedBScan& scan)
{
    const int X = scan.oct.size.x, x0 = scan.FoveaColumn();
    std::vector<float> thickness(static_cast<size_t>(X));
    for (int x = 0; x < X; ++x)
        thickness[size_t(x)] = scan.Row(GradedBScan::oplOnl, x) - scan.Row(GradedBScan::ilm, x);
    const float least = thickness[size_t(x0)];
    std::nth_element(thickness.begin(), thickness.begin() + X / 2, thickness.end());
    return least <= 0.4f * thickness[size_t(X / 2)];
}

#endif
