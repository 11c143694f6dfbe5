#ifndef BENCH_SUPPORT_BENCHSTUDY_H
#define BENCH_SUPPORT_BENCHSTUDY_H

// The study the viewer benchmarks time: a volume opened in a study store,
// with 12 surfaces.
//   BenchStudyOptions options;          // 512 x 496 x 128 synthetic retina
//   const std::string what = OpenBenchStudy(store, folder.path(), options);
//   if (what.empty()) return 1;         // the reason went to stderr
// A synthetic retina is written into folder first and brings its own
// surfaces; an OCT file gets 12 gently waving layers on its grid. Connect
// the store's signals before opening, as the study does.

#include <string>
#include <vector>

#include <QString>

class DataModule;

struct BenchStudyOptions
{
    bool small = false;      // a 64 x 64 x 8 retina for CTest
    unsigned seed = 1;
    std::string volumePath;  // an OCT file instead of a synthetic retina
    std::string retinaSpec;  // a synthetic preset ("synthetic:cirrus:2"), else the default
};

// Opens the study and describes it ("synthetic retina, seed 1"); an empty
// string when it did not open with 12 surfaces.
std::string OpenBenchStudy(DataModule& store, const QString& folder,
                           const BenchStudyOptions& options);

// The q-quantile (0 < q <= 1) of values, the nearest-rank way; 0 when empty.
double Percentile(std::vector<double> values, double q);

#endif
