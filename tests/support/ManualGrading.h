#ifndef TESTS_SUPPORT_MANUALGRADING_H
#define TESTS_SUPPORT_MANUALGRADING_H

// GradedBScan: one 8-bit grey B-scan of a macula (a PNG) with the eight
// boundaries a human grader drew on it, as a volume of one B-scan for the
// engine and the grader's rows per column.
//
//   GradedBScan scan;
//   if (scan.Open(ManualGradingFolder(), 1, 5) == 0)
//       float ellipsoid = scan.Row(GradedBScan::ellipsoid, x);
//
// The files: <folder>/subjectS_MM.png and <folder>/subjectS_boundaryK.txt
// (K = 1 to 8), one line per image column of ten comma-separated rows
// counted from 1, one per B-scan MM = 01 to 10.

#include <array>
#include <string>
#include <vector>

#include "octlib/IOCT.h"

class GradedBScan
{
public:
    // The grader's boundaries, in file order.
    enum Boundary { ilm = 0, nflGcl, iplInl, inlOpl, oplOnl, ellipsoid, gapAboveRpe, bruchs, count };

    static constexpr float rowMillimetres = 0.00387f;
    static constexpr float columnMillimetres = 0.0117f;

    // 0, or -1 when a file is missing or malformed (sizes checked against the image).
    int Open(const std::string& folder, int subject, int bscan);

    // Row (from 0) of boundary k at column x.
    float Row(int k, int x) const { return rows[size_t(k)][size_t(x)]; }
    // The engine's surface that boundary k is scored against.
    static int Surface(int k);

    // The foveal centre: the column where the grader's inner retina (ILM to
    // the outer plexiform layer's lower edge) is thinnest, smoothed over
    // 0.1 mm (the middle of the columns that share the least); meaningful
    // on B-scans through the pit.
    int FoveaColumn() const;

    // The columns first to first + width - 1 alone, image and grading; -1
    // when they do not lie within the B-scan (it is then unchanged).
    int Crop(int first, int width);

    OCTLib::IOCT oct; // 16-bit samples (8-bit value x 257), one B-scan
    std::string name;

private:
    std::array<std::vector<float>, count> rows;
};

// $LAMIVEX_REALDATA/manual-macula or ../shared/realdata/manual-macula, or an
// empty text when its first image is not there.
std::string ManualGradingFolder();

#endif
