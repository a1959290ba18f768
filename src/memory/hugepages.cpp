/*
 * Shrinks the buffer inward to 2 MiB boundaries and passes that range to madvise, whose result is
 * ignored.
 */
#include "hugepages.h"

#include <cstdint>

#if __has_include(<sys/mman.h>)
#include <sys/mman.h>
#endif

void adviseHugePages(void *data, std::size_t size)
{
#if defined(MADV_HUGEPAGE)
    constexpr std::uintptr_t HugePage = 2 << 20;
    // From two huge pages up, one whole aligned page fits wherever the buffer starts.
    if (size < 2 * HugePage)
        return;
    const auto begin = (reinterpret_cast<std::uintptr_t>(data) + HugePage - 1) & ~(HugePage - 1);
    const auto end = (reinterpret_cast<std::uintptr_t>(data) + size) & ~(HugePage - 1);
    if (end > begin)
        madvise(reinterpret_cast<void *>(begin), end - begin, MADV_HUGEPAGE);
#else
    (void)data;
    (void)size;
#endif
}
