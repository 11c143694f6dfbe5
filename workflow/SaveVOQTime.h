#ifndef WORKFLOW_SAVEVOQTIME_H
#define WORKFLOW_SAVEVOQTIME_H

// The interaction time log of one editing step of a case: a text file with
// one number of seconds, three decimals and a line end ("%.3f\n"), the sum
// over every completed visit of the step.

#include <string>

// Adds seconds to the number in the log at path and rewrites it. A log that
// is missing or does not begin with a finite number of at least 0 counts as
// 0. The new
// file replaces the old one only once it is completely written, so a failed
// write (reported on standard error) keeps the earlier sum. A pipe or a
// device in place of the log is neither read nor written. 0 on success, -1
// when the log could not be written.
int SaveVOQTime(const std::string& path, double seconds);

// The number a log holds (0 when missing, not a regular file or not a finite
// number of at least 0).
double ReadVOQTime(const std::string& path);

#endif
