#include "derived/feature.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "server/errors.h"

FBT_ENTRY FB[FBT_SLOTS];

int fbt_alloc(int slot, int kind, int count, int zero) {
  (void)kind;
  if (slot < 0 || slot >= FBT_SLOTS || count <= 0) {
    CX_FAIL(CXE_MEMORY, "fbt_alloc", "Allocating zero memory");
    return -1;
  }
  FBT_ENTRY& e = FB[slot];
  if (e.p && e.n >= count) {
    if (zero) memset(e.p, 0, static_cast<size_t>(e.n) * sizeof(int32_t));
    return 1;
  }
  void* q = cx_alloc_should_fail() ? nullptr : realloc(e.p, static_cast<size_t>(count) * sizeof(int32_t));
  if (!q) {
    CX_FAIL(CXE_MEMORY, "fbt_alloc", e.p ? D1REALLOC_FAILED : D1CALLOC_FAILED);
    return -1;
  }
  e.p = static_cast<int32_t*>(q);
  size_t from = zero ? 0 : static_cast<size_t>(e.n);
  memset(e.p + from, 0, (static_cast<size_t>(count) - from) * sizeof(int32_t));
  e.n = count;
  return 1;
}
