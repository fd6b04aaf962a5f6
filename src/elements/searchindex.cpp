// Grid of the search entries: sizing, cell ranges on the pool, count, prefix sum, fill.
#include "elements/searchindex.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "elements/searchbounds.h"
#include "server/hugepages.h"
#include "server/poolslices.h"

namespace {

constexpr int KEY_CELLS = SRCHG_KEY_MAX + 1;  // keys per axis
constexpr int64_t CELLS_PER_ENTRY = 2;        // grid cells at most per entry
constexpr int64_t ITEMS_PER_ENTRY = 64;       // beyond this many list items an entry the grid coarsens
constexpr int MAX_THIRD_CELLS = 1 << 16;
constexpr int64_t BUILD_MIN_PER_THREAD = 1 << 14;

struct Range {
  int32_t lo[3], hi[3];
};

// Fine steps of an entry's rejection limits; -1 and INT32_MAX: none. Apart from the ranges,
// which the count pass reads too.
struct FineLimits {
  int32_t lo, hi;
};

// An item's limits in its third-axis cell c. A limit is only ever moved outwards, so that it
// rejects no point the count's own test would keep.
void set_third_codes(const FineLimits& r, int c, SRCHG_CELL_ITEM* item) {
  const int32_t base = c * SRCHG_THIRD_STEPS;
  // Neither difference overflows: base and the limits lie in 0..2^24, or are -1 and INT32_MAX.
  const int32_t lo = r.lo - base, hi = r.hi - base;
  item->third_lo = static_cast<uint8_t>(std::clamp<int32_t>(lo, SRCHG_THIRD_OPEN_LO, SRCHG_THIRD_OPEN_HI));
  item->third_hi = static_cast<uint8_t>(static_cast<uint32_t>(hi) >= SRCHG_THIRD_OPEN_HI ? SRCHG_THIRD_OPEN_HI : hi);
}

int third_cells_of(const SRCHG_INDEX& ix, const float* lo3, const float* hi3, int64_t k, int* lo, int* hi) {
  if (!lo3 || std::isnan(lo3[k]) || std::isnan(hi3[k])) {
    *lo = 0;
    *hi = ix.n[2] - 1;
  } else {
    *lo = srchg_index_third_cell(&ix, lo3[k]);
    *hi = srchg_index_third_cell(&ix, hi3[k]);
  }
  return *hi - *lo + 1;
}

void set_third_scale(const SRCHG* g, SRCHG_INDEX* ix) {
  const int third = g->axis_order[2];
  const double extent = static_cast<double>(g->xyz_max[third]) - g->xyz_min[third];
  ix->third_min = g->xyz_min[third];
  ix->third_inv = ix->n[2] > 1 ? static_cast<float>(ix->n[2] / extent) : 0.0f;
}

// Cells per axis about one mean element extent wide, at most CELLS_PER_ENTRY cells an entry.
void size_grid(const SRCHG* g, const float* lo3, const float* hi3, SRCHG_INDEX* ix) {
  const int64_t n = g->nelems;
  double span[3] = {0, 0, 0};
  int64_t finite = 0;
  ix->max_span1 = 0;
  ix->max_third = 0.0f;
  for (int64_t k = 0; k < n; ++k) {
    span[0] += g->qxyz[0][k].hi - g->qxyz[0][k].lo + 1;
    span[1] += g->qxyz[1][k].hi - g->qxyz[1][k].lo + 1;
    ix->max_span1 = std::max(ix->max_span1, g->qxyz[1][k].hi - g->qxyz[1][k].lo);
    if (lo3 && std::isfinite(hi3[k] - lo3[k])) {
      span[2] += hi3[k] - lo3[k];
      ix->max_third = std::max(ix->max_third, hi3[k] - lo3[k]);
      ++finite;
    }
  }
  double cells[3];
  for (int a = 0; a < 2; ++a) cells[a] = std::clamp(KEY_CELLS / (span[a] / static_cast<double>(n)), 1.0, 1.0 * KEY_CELLS);
  const int third = g->axis_order[2];
  const double extent = static_cast<double>(g->xyz_max[third]) - g->xyz_min[third];
  cells[2] = 1.0;
  if (lo3 && finite > 0 && span[2] > 0 && extent > 0)
    cells[2] = std::clamp(extent / (span[2] / static_cast<double>(finite)), 1.0, 1.0 * MAX_THIRD_CELLS);
  const double cap = static_cast<double>(CELLS_PER_ENTRY * std::max<int64_t>(n, 1));
  double total = cells[0] * cells[1] * cells[2];
  if (total > cap) {
    int dims = 0;
    for (double c : cells) dims += c > 1.0;
    double f = std::pow(total / cap, 1.0 / std::max(dims, 1));
    for (double& c : cells) c = std::max(1.0, c / f);
  }
  for (int a = 0; a < 3; ++a) ix->n[a] = std::max(1, static_cast<int>(cells[a]));
  set_third_scale(g, ix);
}

}  // namespace

void srchg_index_free(SRCHG_INDEX*& ix) {
  if (!ix) return;
  srchg_walk_bounds_free(ix->bounds);
  free(ix->start);
  free(ix->items);
  free(ix);
  ix = nullptr;
}

SRCHG_INDEX* srchg_index_build(const SRCHG* g, const float* lo3, const float* hi3, const float* wlo3,
                               const float* whi3) {
  const int64_t n = g->nelems;
  if (n <= 0) return nullptr;
  auto* ix = static_cast<SRCHG_INDEX*>(calloc(1, sizeof(SRCHG_INDEX)));
  Range* ranges = static_cast<Range*>(malloc(static_cast<size_t>(n) * sizeof(Range)));
  FineLimits* fine = static_cast<FineLimits*>(malloc(static_cast<size_t>(n) * sizeof(FineLimits)));
  if (!ix || !ranges || !fine) {
    free(ix);
    free(ranges);
    free(fine);
    return nullptr;
  }
  size_grid(g, lo3, hi3, ix);
  for (;;) {
    int64_t items[MAX_POOL_THREADS] = {};
    pool_slices(n, BUILD_MIN_PER_THREAD, [&](int64_t first, int64_t last, int slice) {
      int64_t sum = 0;
      for (int64_t k = first; k < last; ++k) {
        Range& r = ranges[k];
        int64_t cover = 1;
        for (int a = 0; a < 2; ++a) {
          r.lo[a] = srchg_index_key_cell(g->qxyz[a][k].lo, ix->n[a]);
          r.hi[a] = srchg_index_key_cell(g->qxyz[a][k].hi, ix->n[a]);
          cover *= r.hi[a] - r.lo[a] + 1;
        }
        cover *= third_cells_of(*ix, lo3, hi3, k, &r.lo[2], &r.hi[2]);
        fine[k] = {-1, INT32_MAX};
        if (wlo3 && whi3 && !std::isnan(wlo3[k]) && !std::isnan(whi3[k]))
          fine[k] = {srchg_index_third_fine(ix, wlo3[k]), srchg_index_third_fine(ix, whi3[k])};
        sum += cover;
      }
      items[slice] = sum;
    });
    int64_t total = 0;
    for (int64_t s : items) total += s;
    bool coarse = ix->n[0] == 1 && ix->n[1] == 1 && ix->n[2] == 1;
    if ((total <= ITEMS_PER_ENTRY * n || coarse) && total < INT32_MAX) {
      const int64_t ncells = static_cast<int64_t>(ix->n[0]) * ix->n[1] * ix->n[2];
      // Searches read both at random: on small pages nearly every read would miss the TLB too.
      ix->start = static_cast<int32_t*>(huge_calloc(static_cast<size_t>(ncells + 1), sizeof(int32_t)));
      ix->items = static_cast<SRCHG_CELL_ITEM*>(
          huge_calloc(static_cast<size_t>(std::max<int64_t>(total, 1)), sizeof(SRCHG_CELL_ITEM)));
      if (!ix->start || !ix->items) break;
      int32_t* start = ix->start;
      const int n1 = ix->n[1], n2 = ix->n[2];
      // Slabs of the longest axis go to the pool threads. The entries reaching a run of slabs
      // are one run of the sorted entries (low keys at most max_span below the first slab's),
      // so each thread walks its run in order and writes only its own slabs' cells.
      const int n0 = ix->n[0];
      const int64_t span = g->max_span;
      auto slab_pass = [&](auto&& f) {
        pool_slices(n0, 1, [&](int64_t a0, int64_t b0, int) {
          if (a0 >= b0) return;
          const int64_t key_lo = (a0 * KEY_CELLS + n0 - 1) / n0;
          const int64_t key_hi = (b0 * KEY_CELLS + n0 - 1) / n0 - 1;
          const SRCH_KEY* q0 = g->qxyz[0];
          int64_t k = std::lower_bound(q0, q0 + n, key_lo - span, [](const SRCH_KEY& e, int64_t v) {
                        return e.lo < v;
                      }) - q0;
          for (; k < n && q0[k].lo <= key_hi; ++k) {
            const Range& r = ranges[k];
            const int lo = std::max<int>(r.lo[0], static_cast<int>(a0));
            const int hi = std::min<int>(r.hi[0], static_cast<int>(b0 - 1));
            for (int a = lo; a <= hi; ++a)
              for (int b = r.lo[1]; b <= r.hi[1]; ++b) {
                int64_t row = (static_cast<int64_t>(a) * n1 + b) * n2;
                for (int c = r.lo[2]; c <= r.hi[2]; ++c) f(k, row + c, c);
              }
          }
        });
      };
      slab_pass([&](int64_t, int64_t cell, int) { ++start[cell + 1]; });
      for (int64_t c = 0; c < ncells; ++c) start[c + 1] += start[c];
      // The fill uses start[cell] as the cursor, leaving it at the cell's end, one place on.
      slab_pass([&](int64_t k, int64_t cell, int c) {
        SRCHG_CELL_ITEM& item = ix->items[start[cell]++];
        item = {{g->qxyz[0][k], g->qxyz[1][k]}, g->elems[k].index, g->elems[k].type, 0, 0};
        set_third_codes(fine[k], c, &item);
      });
      for (int64_t c = ncells; c > 0; --c) start[c] = start[c - 1];
      start[0] = 0;
      free(ranges);
      free(fine);
      return ix;
    }
    if (coarse) break;
    for (int a = 0; a < 3; ++a) ix->n[a] = std::max(1, ix->n[a] / 2);
    set_third_scale(g, ix);
  }
  free(ranges);
  free(fine);
  srchg_index_free(ix);
  return nullptr;
}
