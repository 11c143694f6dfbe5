#ifndef TESTS_SUPPORT_QUIETSEGMENTATION_H
#define TESTS_SUPPORT_QUIETSEGMENTATION_H

// RunQuietly: AutomaticSegmentation::Run with the engine's console lines
// captured and dropped, for tests that only score the result.
//   AutomaticSegmentation run;
//   ASSERT_EQ(RunQuietly(run, engine, config, volume), 0);

#include <gtest/gtest.h>

#include "tests/support/SegmentationScore.h"

inline int RunQuietly(AutomaticSegmentation& run, LOCTLayerSegVOQ& engine, LConfiguration& config,
                      const OCTLib::IOCT& volume)
{
    testing::internal::CaptureStdout();
    const int status = run.Run(engine, config, volume);
    testing::internal::GetCapturedStdout();
    return status;
}

#endif
