// Memory helpers shared by the part store and the per-part array allocator: zeroed allocation
// that honours the failure-injection hook, and release of the block-form and row-form arrays
// and of a search structure. Not for use outside src/model.
#pragma once

#include <cstdlib>

#include "elements/searchindex.h"
#include "model/part.h"
#include "server/errors.h"
#include "server/hugepages.h"

// Zeroed allocation of n entries (at least one), null when it fails or a failure is injected.
inline void* part_zalloc(size_t n, size_t size) {
  if (cx_alloc_should_fail()) return nullptr;
  return huge_calloc(n, size);
}

// Block form: one block of cells behind row pointers.
template <class T>
void part_block_free(T**& a) {
  if (a) {
    free(a[0]);
    free(a);
  }
  a = nullptr;
}

// Row form: an array of separately allocated rows.
template <class T>
void part_rows_free(T**& a, int nrows) {
  if (a) {
    for (int i = 0; i < nrows; ++i) free(a[i]);
    free(a);
  }
  a = nullptr;
}

inline void part_srchg_free(SRCHG*& s) {
  if (!s) return;
  srchg_index_free(s->index);
  free(s->elems);
  if (s->qxyz) {
    free(s->qxyz[0]);
    free(s->qxyz[1]);
    free(s->qxyz);
  }
  free(s);
  s = nullptr;
}
