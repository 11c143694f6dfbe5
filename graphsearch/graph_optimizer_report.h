#ifndef GRAPHSEARCH_GRAPH_OPTIMIZER_REPORT_H
#define GRAPHSEARCH_GRAPH_OPTIMIZER_REPORT_H

// The optimizer's console reports, shared by its sources: each line goes to
// stderr at once, so that it is seen even when the process then dies of its
// memory shortage.

#include <cstdio>
#include <exception>

namespace QUORBIS
{
namespace report
{

// "graph_optimizer::<method>(): not enough memory! <what>"
inline void printMemoryFailure(const char* method, const std::exception& e)
{
    std::fprintf(stderr, "graph_optimizer::%s(): not enough memory! %s\n", method, e.what());
    std::fflush(stderr);
}

inline void printLine(const char* text)
{
    std::fprintf(stderr, "%s\n", text);
    std::fflush(stderr);
}

} // namespace report
} // namespace QUORBIS

#endif
