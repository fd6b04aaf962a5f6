#include "server/hugepages.h"

#include <sys/mman.h>

#include <cstdint>
#include <cstdlib>

namespace {

constexpr uintptr_t HUGE_PAGE = uintptr_t{2} << 20;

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

void* huge_calloc(size_t n, size_t size) {
  void* p = calloc(n ? n : 1, size ? size : 1);
  // A large block comes as fresh, untouched pages: advised now, its first touches fault whole
  // huge pages. A block the heap had at hand was cleared and is in memory already.
  if (p && size && n <= SIZE_MAX / size) advise_huge_pages(p, n * size);
  return p;
}
