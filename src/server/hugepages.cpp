#include "server/hugepages.h"

#include <sys/mman.h>

#include <cstdint>
#include <cerrno>
#include <cstdlib>

#include "server/poolslices.h"

namespace {

constexpr uintptr_t HUGE_PAGE = uintptr_t{2} << 20;
constexpr uintptr_t SMALL_PAGE = uintptr_t{4} << 10;

}  // namespace

void advise_huge_pages(void* p, size_t bytes) {
#ifdef MADV_HUGEPAGE
  if (!p || bytes < HUGE_ADVICE_BYTES) return;
  const uintptr_t b = (reinterpret_cast<uintptr_t>(p) + HUGE_PAGE - 1) & ~(HUGE_PAGE - 1);
  const uintptr_t e = (reinterpret_cast<uintptr_t>(p) + bytes) & ~(HUGE_PAGE - 1);
  if (e > b) madvise(reinterpret_cast<void*>(b), e - b, MADV_HUGEPAGE);
#else
  (void)p;
  (void)bytes;
#endif
}

void prefault_on_pool(void* p, size_t bytes) {
#ifdef MADV_POPULATE_WRITE
  if (!p || bytes < PREFAULT_MIN_BYTES || on_pool_thread() || get_max_threads() <= 0) return;
  static bool refused = false;  // the system does not know the request
  if (refused) return;
  const uintptr_t b = (reinterpret_cast<uintptr_t>(p) + SMALL_PAGE - 1) & ~(SMALL_PAGE - 1);
  const uintptr_t e = (reinterpret_cast<uintptr_t>(p) + bytes) & ~(SMALL_PAGE - 1);
  if (e <= b) return;
  // slices of pages with their ends moved to huge-page boundaries, so that no two threads fault
  // the same huge page
  const int64_t pages = static_cast<int64_t>((e - b) / SMALL_PAGE);
  int failed = 0;
  auto at = [&](int64_t page) {
    uintptr_t a = b + static_cast<uintptr_t>(page) * SMALL_PAGE;
    a = (a + HUGE_PAGE - 1) & ~(HUGE_PAGE - 1);
    return a < e ? a : e;
  };
  pool_slices(pages, 1, [&](int64_t first, int64_t last, int) {
    const uintptr_t from = first == 0 ? b : at(first);
    const uintptr_t to = last == pages ? e : at(last);
    if (from < to && madvise(reinterpret_cast<void*>(from), to - from, MADV_POPULATE_WRITE) != 0 && errno == EINVAL)
      __atomic_store_n(&failed, 1, __ATOMIC_RELAXED);
  });
  if (failed) refused = true;
#else
  (void)p;
  (void)bytes;
#endif
}

void* huge_calloc(size_t n, size_t size) {
  void* p = calloc(n ? n : 1, size ? size : 1);
  // A large block comes as fresh, untouched pages: advised now, its first touches fault whole
  // huge pages. A block the heap had at hand was cleared and is in memory already.
  if (p && size && n <= SIZE_MAX / size) {
    advise_huge_pages(p, n * size);
    prefault_on_pool(p, n * size);
  }
  return p;
}
