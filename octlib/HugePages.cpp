/*
 * Rounds the buffer's start up and its end down to 2 MiB boundaries, and advises only the span of
 * whole huge pages between them.
 */
#include "octlib/HugePages.h"

#include <sys/mman.h>

#include <cstdint>

namespace OCTLib
{

void AdviseHugePages(void* buffer, size_t bytes)
{
#ifdef MADV_HUGEPAGE
    constexpr uintptr_t kHugePage = uintptr_t(1) << 21;
    const uintptr_t begin = (reinterpret_cast<uintptr_t>(buffer) + kHugePage - 1) & ~(kHugePage - 1);
    const uintptr_t end = (reinterpret_cast<uintptr_t>(buffer) + bytes) & ~(kHugePage - 1);
    // Skipped when no whole huge page fits inside the buffer.
    if (end > begin)
        madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
#else
    (void)buffer;
    (void)bytes;
#endif
}

} // namespace OCTLib
