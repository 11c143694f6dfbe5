#ifndef OCTLIB_HUGEPAGES_H
#define OCTLIB_HUGEPAGES_H

// AdviseHugePages: asks the kernel to back a large buffer with transparent
// huge pages (2 MiB), which makes the first writes into fresh memory cheaper
// (fewer page faults, fewer TLB misses) for volumes and max-flow graphs.
// Call it once, right after allocating and before writing the buffer; only
// the whole huge pages inside [buffer, buffer + bytes) are advised, so a
// buffer smaller than two huge pages usually gets no advice at all.
// A hint only: it never fails, changes no data, allocates nothing and costs
// one system call; where the system has no such advice it does nothing.
// Depends on nothing but the system headers, so any library may use it.

#include <cstddef>

namespace OCTLib
{

void AdviseHugePages(void* buffer, size_t bytes);

} // namespace OCTLib

#endif
