#ifndef BENCH_ACCURACY_GRADED_H
#define BENCH_ACCURACY_GRADED_H

// Scores the automatic segmentation of every B-scan of a graded set against
// the grader's boundaries and prints the table per boundary; 0, or 1 when the
// configuration or no B-scan could be read.
int Graded(const char* folder, const char* configPath);

#endif
