// Cutting the spanning cells of one parent on the pool, with the result of the serial walk.
//
// Passes, each one task per pool thread over an equal share of the spanning positions:
//  1. cut: case index and cuts per cell; each slice keys its cut nodes by their lower node in a
//     slice-local table with the matching rule of the shared hash, so every edge is one node
//     (direct slots over the slice's node window, probed slots past it); a block's slice marks
//     each node it keys with its number (an atomic minimum over the part's nodes);
//  2. seams: a node first keyed by an earlier slice is a seam node (for element slices, found
//     in the earlier slices' tables); those few are matched serially, in slice order;
//  3. numbering: survivors are numbered by a prefix sum over the slices and written once, and
//     the marks are cleared;
//  4. polygons: each slice makes its polygons from the global numbers; a polygon whose smallest
//     corner belongs to an earlier slice is checked for a shared-face copy serially;
//  5. write: a prefix sum over kept polygons and corners places every slice's rows.
// The cost is pass 1 (one table probe per cut), spread over the pool; the serial work is the
// seam, a few rows of cells per slice.
#pragma once

#include <cstddef>
#include <type_traits>
#include <vector>

#include "server/threads.h"

// Fills the working lists with the polygons of the cells at the given list positions (all
// spanning the level, in list order) as the serial walk would. 1 done, 0 when a seam holds cuts
// snapped and unsnapped at one node (the caller walks serially; nothing was changed), -1 failure.
int cut_isocells_pooled(int mode, int keep_parent, int slot, const float* val, float level,
                        const std::vector<int>& positions, int nthreads);

// The polygon slices of the working lists when a pooled cut made them: slice t holds polygons
// first[t] + 1 .. first[t + 1] (first has slices + 1 entries, MAX_POOL_THREADS + 1 at most) with
// bars[t] two-corner polygons and tris[t] triangles of the larger ones; tries[t] is the slice's
// triangles of a fast cut, where every polygon is triangulated (0 after a full one). Returns the
// slice count, one per pool thread, or 0 when the lists were not made so (iso_rows_forget was
// called since).
int iso_polygon_slices(int* first, int* bars, int* tris, int* tries);
void iso_rows_forget();
// A part's list build may take over the pooled cut's last write, of the slices' polygons into
// the working lists, to do it in its rows' round: while it is on, a full pooled cut leaves that
// write pending. The builder then takes it (true: it was pending), and pool thread t writes
// slice t with iso_polygon_write_slice, which returns the end of the slice's corners in the
// lists; on any other way on, the flush writes them all. iso_rows_forget flushes too.
void iso_defer_polygon_write(bool on);
bool iso_take_polygon_write();
int iso_polygon_write_slice(int t);
void iso_polygon_write_flush();

// Spanning positions of the list window [first, last] at a level, in list order, found on the
// pool; the vector is the module's own and is valid until the next call. Null when scratch memory
// could not be had (the caller walks the window itself).
const std::vector<int>* iso_span_positions(int first, int last, float level, int nthreads);

// Runs fn(t, first, last) over the inclusive slices of [0, n), one per pool thread t, the last
// taking the rest; on the calling thread as slice 0 without a pool or below `grain` items.
template <class F>
void iso_pool_for(int n, int grain, F&& fn);

namespace iso_detail {
struct PoolRange {
  void* fn;
  void (*call)(void*, int, int, int);
  int t, first, last;
};
inline void* run_range(void* arg) {
  PoolRange* r = static_cast<PoolRange*>(arg);
  r->call(r->fn, r->t, r->first, r->last);
  return nullptr;
}
}  // namespace iso_detail

// Runs fn(t, first[t], first[t + 1] - 1) once per pool thread t; first has get_max_threads() + 1
// entries.
template <class F>
void iso_pool_ranges(const int* first, F&& fn);

template <class F>
void iso_pool_for(int n, int grain, F&& fn) {
  const int T = get_max_threads();
  if (T < 2 || n < grain) {
    if (n > 0) fn(0, 0, n - 1);
    return;
  }
  using Fn = std::remove_reference_t<F>;
  static iso_detail::PoolRange ranges[MAX_POOL_THREADS];
  const int each = n / T;
  for (int t = 0; t < T; ++t) {
    ranges[t] = iso_detail::PoolRange{&fn, [](void* f, int tt, int a, int b) { (*static_cast<Fn*>(f))(tt, a, b); }, t,
                                      t * each, t == T - 1 ? n - 1 : (t + 1) * each - 1};
  }
  run_with_caller(T, iso_detail::run_range, ranges, sizeof(ranges[0]));
}

template <class F>
void iso_pool_ranges(const int* first, F&& fn) {
  const int T = get_max_threads();
  using Fn = std::remove_reference_t<F>;
  static iso_detail::PoolRange ranges[MAX_POOL_THREADS];
  for (int t = 0; t < T; ++t) {
    ranges[t] = iso_detail::PoolRange{&fn, [](void* f, int tt, int a, int b) { (*static_cast<Fn*>(f))(tt, a, b); }, t,
                                      first[t], first[t + 1] - 1};
  }
  run_with_caller(T, iso_detail::run_range, ranges, sizeof(ranges[0]));
}

// One round of two independent fills: pool thread t runs nodes(t, lo, hi) over its slice of
// [0, n), the slices of iso_pool_for, then rows(t, first[t], first[t + 1] - 1). Needs a pool.
template <class F, class G>
void iso_pool_for_and_ranges(int n, F&& nodes, const int* first, G&& rows);

namespace iso_detail {
struct PoolPair {
  void* f;
  void* g;
  void (*call_f)(void*, int, int, int);
  void (*call_g)(void*, int, int, int);
  int t, lo, hi, first, last;
};
inline void* run_pair(void* arg) {
  PoolPair* r = static_cast<PoolPair*>(arg);
  r->call_f(r->f, r->t, r->lo, r->hi);
  r->call_g(r->g, r->t, r->first, r->last);
  return nullptr;
}
}  // namespace iso_detail

template <class F, class G>
void iso_pool_for_and_ranges(int n, F&& nodes, const int* first, G&& rows) {
  const int T = get_max_threads();
  using Fn = std::remove_reference_t<F>;
  using Gn = std::remove_reference_t<G>;
  static iso_detail::PoolPair pairs[MAX_POOL_THREADS];
  const int each = n / T;
  for (int t = 0; t < T; ++t) {
    pairs[t] = iso_detail::PoolPair{&nodes,
                                    &rows,
                                    [](void* f, int tt, int a, int b) { (*static_cast<Fn*>(f))(tt, a, b); },
                                    [](void* g, int tt, int a, int b) { (*static_cast<Gn*>(g))(tt, a, b); },
                                    t,
                                    t * each,
                                    t == T - 1 ? n - 1 : (t + 1) * each - 1,
                                    first[t],
                                    first[t + 1] - 1};
  }
  run_with_caller(T, iso_detail::run_pair, pairs, sizeof(pairs[0]));
}

// The bucket index of the resident list: record positions grouped by the buckets of their
// minimum and maximum, each bucket keeping list order. A level then visits only the buckets whose
// range holds its own, and reads only the records of the border buckets; the spanning positions
// come back in list order, so the cut is the one of the whole walk. Made at the second level
// asked of a list: making it reads the whole list twice and scatters every position, more than
// one walk of the list costs.
// Set by make_isosurface around its cut when the resident list served without being rebuilt.
extern bool Iso_list_reused;
// Spanning positions of the whole resident list at a level; the vector is the module's own. Null
// at the first level asked of a list, or when scratch memory could not be had (the caller walks).
const std::vector<int>* iso_span_indexed(float level, int nthreads);
// The resident list changed: the index is made again on its next use, and the spanning positions
// kept by the list build are dropped.
void iso_index_forget();

// The list build keeps the spanning positions of its level, so that the cut of a fresh list at
// that level needs no second walk of the list. Slice t's vector of places from the slice's front
// (emptied here), then the hand-over of the build's per-slice failures and kept counts.
std::vector<int>& iso_fresh_span_slice(int t);
void iso_fresh_span_done(float level, const bool* failed, const int* kept, int nslices);
// The kept positions when the fresh list was built at this level, else null.
const std::vector<int>* iso_fresh_span(float level);

// A block's list build may cut its level as it makes the records, so that a cold surface walks
// the block once: begin before the build's pass with the window of node numbers each slice's
// cells use (lo > hi: unknown) (false: no cut, the list is built alone); each slice t of the pass
// starts with iso_fused_slice and then hands over every kept spanning cell in list order (false:
// the slice gave way, stop handing over); end after the pass. The cut of that list at that level
// then goes on from the seams in iso_fused_cut: 1 done, 0 none held (the caller walks the list),
// -1 failure.
bool iso_fused_begin(int slot, const float* val, float level, int nthreads, const int* lo_node, const int* hi_node);
void iso_fused_slice(int t, int cells);
bool iso_fused_cell(int t, int etype, int cell, int prim, int ncorner, const int* corners, const float* values);
// Slice t's seams, once every slice of the pass has cut (after the pass's barrier).
void iso_fused_seams(int t);
// The same for an unstructured list build: each slice starts with iso_fused_cell_slice, and no
// node is marked while the slices cut. After the pass's barrier, slice t finds its seams with
// iso_fused_cell_seams, given the lowest and highest corner node of the cells each slice cut
// (lo > hi: none): only a node inside an earlier slice's range is looked up in that slice's map.
bool iso_fused_begin_cells(int slot, const float* val, float level, int nthreads);
// lo..hi: the node window the slice's `cells` cells likely use (lo > hi or lo < 0: none).
void iso_fused_cell_slice(int t, int cells, int lo, int hi);
// Asks for the map slots of a cell's corners ahead of its cut.
void iso_fused_prefetch(int t, const int* corners, int ncorner);
void iso_fused_cell_seams(int t, const int* lo_node, const int* hi_node);
void iso_fused_end(bool ok);
int iso_fused_cut(int mode, int keep_parent, int slot, float level);
