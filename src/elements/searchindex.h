// Uniform grid beside a part's search structure. The cells split the two key axes (in key units)
// and the shortest axis (in the coordinates of the build); each cell lists, in ascending entry
// order, every entry whose key ranges and third-axis extent reach into it. A search takes the
// point's cell and runs the structure's own filters and element test over that list, so it tests
// the same elements in the same order as a walk over the whole bracket, minus those that cannot
// hold the point.
//
// Build: per-entry cell ranges, then counts per cell, a prefix sum and a fill, the counts and the
// fill by slabs of the longest axis on the pool, each slab's entries taken in entry order (which
// keeps every list ascending). The cells are about one element wide, so an element sits in about
// eight cells (16 bytes each) and a search reads a few dozen keys.
#pragma once

#include <cstdint>

#include "elements/search.h"
#include "model/part.h"

// A cell's entry: its two key ranges and its element, so that the filters read the list only,
// and where along the third axis the count's widened test of the element must fail: below
// third_lo or above third_hi steps of SRCHG_THIRD_STEPS into the cell (SRCHG_THIRD_OPEN_LO and
// _HI: no such limit), so that the count rejects an element of the next layer unread.
inline constexpr int SRCHG_THIRD_STEPS = 256;      // fine steps of a third-axis cell
inline constexpr int SRCHG_THIRD_OPEN_LO = 0;      // third_lo: no lower limit
inline constexpr int SRCHG_THIRD_OPEN_HI = 255;    // third_hi: no upper limit
struct SRCHG_CELL_ITEM {
  SRCH_KEY key[2];
  int32_t index;
  int16_t type;
  uint8_t third_lo;
  uint8_t third_hi;
};
static_assert(sizeof(SRCHG_CELL_ITEM) == 16, "four items a cache line");

struct SRCHG_WALK_BOUNDS;

struct SRCHG_INDEX {
  int32_t n[3];     // cells along the longest axis, the second (both in keys) and the third
  float third_min;  // third-axis cell c holds third_min + [c, c + 1) / third_inv
  float third_inv;
  int32_t* start;   // n[0] * n[1] * n[2] + 1 offsets into items
  SRCHG_CELL_ITEM* items;
  int32_t max_span1;  // the largest key span along the second axis
  float max_third;    // the largest third-axis extent of an entry at the build
  // What the items' third-axis limits were made for: the share of the extent, the largest |third
  // coordinate| and the epsilon the count's margin was taken with (0 none); a count whose margin
  // could be wider ignores them.
  float third_share;
  float third_abs;
  float third_eps;
  SRCHG_WALK_BOUNDS* bounds;  // walk bounds (searchbounds.h), made on demand, freed with the grid
};

// Builds the grid of a sorted structure. lo3 and hi3 hold each entry's smallest and largest
// corner coordinate along the third axis, or are null when the part has no third-axis test (the
// grid then has one layer). wlo3 and whi3, when given, hold the limits beyond which the count
// rejects each entry (NaN: none); the caller then sets what they were made for.
// Null when storage cannot be had: searches then walk the bracket.
SRCHG_INDEX* srchg_index_build(const SRCHG* g, const float* lo3, const float* hi3, const float* wlo3 = nullptr,
                               const float* whi3 = nullptr);
void srchg_index_free(SRCHG_INDEX*& ix);

inline int srchg_index_key_cell(int key, int n) { return static_cast<int>((static_cast<int64_t>(key) * n) >> 16); }

// Third-axis cell of a coordinate: monotone in c, so an extent [lo, hi] holding c has cells
// around c's; a NaN lands in cell 0 (callers handle NaN points themselves).
inline int srchg_index_third_cell(const SRCHG_INDEX* ix, float c) {
  float t = (c - ix->third_min) * ix->third_inv;
  if (!(t > 0.0f)) return 0;
  if (t >= static_cast<float>(ix->n[2])) return ix->n[2] - 1;
  return static_cast<int>(t);
}

// Fine third-axis step of a coordinate, SRCHG_THIRD_STEPS a cell: monotone in c, so a point whose
// step lies past a limit's step lies past the limit.
inline int32_t srchg_index_third_fine(const SRCHG_INDEX* ix, float c) {
  float t = (c - ix->third_min) * ix->third_inv;
  if (!(t > 0.0f)) return 0;
  if (t >= static_cast<float>(ix->n[2])) return ix->n[2] * SRCHG_THIRD_STEPS;
  return static_cast<int32_t>(t * static_cast<float>(SRCHG_THIRD_STEPS));
}

// Entries of the cell of keys k0, k1 and third-axis coordinate c; an empty run when a key lies
// off the key range (no entry can hold such a point).
inline void srchg_index_cell(const SRCHG_INDEX* ix, int k0, int k1, float c, const SRCHG_CELL_ITEM** run,
                             int* count) {
  if (k0 < 0 || k0 > SRCHG_KEY_MAX || k1 < 0 || k1 > SRCHG_KEY_MAX) {
    *run = ix->items;
    *count = 0;
    return;
  }
  int64_t cell = (static_cast<int64_t>(srchg_index_key_cell(k0, ix->n[0])) * ix->n[1] + srchg_index_key_cell(k1, ix->n[1])) *
                     ix->n[2] +
                 srchg_index_third_cell(ix, c);
  *run = ix->items + ix->start[cell];
  *count = ix->start[cell + 1] - ix->start[cell];
}
