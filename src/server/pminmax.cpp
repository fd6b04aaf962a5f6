#include "server/pminmax.h"

#include "model/structured.h"
#include "server/flags.h"
#include "server/qelthread.h"
#include "server/threads.h"

#include <cmath>
#include <cstdint>
#include <type_traits>
#if defined(__SSE2__)
#include <emmintrin.h>  // SSE2 is part of every x86-64
#endif

int Minmax_min_per_thread = 100;
int (*Minmax_node_accept)(int part, int node) = nullptr;

namespace {

struct AcceptAll {
  bool operator()(int) const { return true; }
};

struct AcceptNode {
  int part;
  int (*accept)(int part, int node);
  int number;   // node of item 0
  bool operator()(int i) const { return accept(part, number + i) != 0; }
};

struct AcceptCell {
  const IBLANK* entries;   // from the cell of item 0
  bool operator()(int i) const { return (entries[i].cell & CELL_STATE_MASK) != 0; }
};

// Lowers lo or raises hi with v. Since lo <= hi holds throughout, a value below lo can never be
// above hi, so the two updates are independent and the loop needs no branch.
inline void widen(float v, bool ok, float& lo, float& hi) {
  lo = (ok & (v < lo)) ? v : lo;
  hi = (ok & (v > hi)) ? v : hi;
}

typedef float f32x4 __attribute__((vector_size(16)));
typedef int32_t i32x4 __attribute__((vector_size(16)));
constexpr int SCAN_VECS = 4;   // vectors in flight per step of the contiguous scan

// a where the mask is set, else b.
inline f32x4 pick(i32x4 mask, f32x4 a, f32x4 b) {
  return reinterpret_cast<f32x4>((reinterpret_cast<i32x4>(a) & mask) | (reinterpret_cast<i32x4>(b) & ~mask));
}

// Contiguous run in 4-float vectors with undefined values masked out, several vectors per step.
// The lanes combine at the end by the same rule.
void scan_masked(const float* q, int64_t count, float undef, float& lo, float& hi) {
  const f32x4 u = {undef, undef, undef, undef};
  f32x4 lo_v[SCAN_VECS], hi_v[SCAN_VECS];
  for (int j = 0; j < SCAN_VECS; j++) {
    lo_v[j] = f32x4{lo, lo, lo, lo};
    hi_v[j] = f32x4{hi, hi, hi, hi};
  }
  int64_t k = 0;
  for (; k + 4 * SCAN_VECS <= count; k += 4 * SCAN_VECS) {
    for (int j = 0; j < SCAN_VECS; j++) {
      f32x4 v;
      __builtin_memcpy(&v, q + k + 4 * j, sizeof v);
      i32x4 ok = v != u;
      lo_v[j] = pick(ok & (v < lo_v[j]), v, lo_v[j]);
      hi_v[j] = pick(ok & (v > hi_v[j]), v, hi_v[j]);
    }
  }
  for (int j = 0; j < SCAN_VECS; j++) {
    for (int c = 0; c < 4; c++) {
      widen(lo_v[j][c], true, lo, hi);
      widen(hi_v[j][c], true, lo, hi);
    }
  }
  for (; k < count; k++) widen(q[k], q[k] != undef, lo, hi);
}

#if defined(__SSE2__)
constexpr int64_t SCAN_BLOCK = 256;   // floats per block (1 KB): a masked rescan reads it from cache

// Plain contiguous run, bound by memory bandwidth: each block is bounded with plain min/max
// without looking at undefined values; only a block after which an undefined value stands as a
// bound is scanned again with the mask. Min/max keep the accumulator against a NaN, as `<` does,
// and the accumulators start from data values, so the results are those of the compare chain.
void scan_contiguous(const float* q, int64_t count, float undef, float& lo, float& hi) {
  const __m128 u = _mm_set1_ps(undef);
  __m128 mn[SCAN_VECS], mx[SCAN_VECS];
  for (int j = 0; j < SCAN_VECS; j++) {
    mn[j] = _mm_set1_ps(lo);
    mx[j] = _mm_set1_ps(hi);
  }
  int64_t k = 0;
  for (; k + SCAN_BLOCK <= count; k += SCAN_BLOCK) {
    __m128 bmn[SCAN_VECS], bmx[SCAN_VECS];
    for (int j = 0; j < SCAN_VECS; j++) {
      bmn[j] = mn[j];
      bmx[j] = mx[j];
    }
    for (int64_t i = k; i < k + SCAN_BLOCK; i += 4 * SCAN_VECS) {
      for (int j = 0; j < SCAN_VECS; j++) {
        __m128 v = _mm_loadu_ps(q + i + 4 * j);
        bmn[j] = _mm_min_ps(v, bmn[j]);
        bmx[j] = _mm_max_ps(v, bmx[j]);
      }
    }
    __m128 hit = _mm_setzero_ps();
    for (int j = 0; j < SCAN_VECS; j++) hit = _mm_or_ps(hit, _mm_or_ps(_mm_cmpeq_ps(bmn[j], u), _mm_cmpeq_ps(bmx[j], u)));
    if (_mm_movemask_ps(hit) == 0) {
      for (int j = 0; j < SCAN_VECS; j++) {
        mn[j] = bmn[j];
        mx[j] = bmx[j];
      }
      continue;
    }
    for (int64_t i = k; i < k + SCAN_BLOCK; i += 4 * SCAN_VECS) {
      for (int j = 0; j < SCAN_VECS; j++) {
        __m128 v = _mm_loadu_ps(q + i + 4 * j);
        __m128 ok = _mm_cmpneq_ps(v, u);
        mn[j] = _mm_min_ps(_mm_or_ps(_mm_and_ps(ok, v), _mm_andnot_ps(ok, mn[j])), mn[j]);
        mx[j] = _mm_max_ps(_mm_or_ps(_mm_and_ps(ok, v), _mm_andnot_ps(ok, mx[j])), mx[j]);
      }
    }
  }
  float a[4 * SCAN_VECS], b[4 * SCAN_VECS];
  for (int j = 0; j < SCAN_VECS; j++) {
    _mm_storeu_ps(a + 4 * j, mn[j]);
    _mm_storeu_ps(b + 4 * j, mx[j]);
  }
  for (int j = 0; j < 4 * SCAN_VECS; j++) widen(a[j], true, lo, hi), widen(b[j], true, lo, hi);
  scan_masked(q + k, count - k, undef, lo, hi);
}
#else
void scan_contiguous(const float* q, int64_t count, float undef, float& lo, float& hi) {
  scan_masked(q, count, undef, lo, hi);
}
#endif

template <class Accept>
void scan_scalar(MINMAX_ARGS& a, Accept accept) {
  const float undef = Undef_value;
  const float* p = a.array;
  const int64_t stride = a.stride;
  float lo = a.mins[0];
  float hi = a.maxs[0];
  if (std::is_same_v<Accept, AcceptAll> && stride == 1) {
    scan_contiguous(p + a.first, static_cast<int64_t>(a.last) - a.first + 1, undef, lo, hi);
  } else {
    for (int i = a.first; i <= a.last; i++) {
      if (!accept(i)) continue;
      float v = p[i * stride];
      widen(v, v != undef, lo, hi);
    }
  }
  a.mins[0] = lo;
  a.maxs[0] = hi;
}

inline f32x4 sqrt4(f32x4 s) {
#if defined(__SSE2__)
  return reinterpret_cast<f32x4>(_mm_sqrt_ps(reinterpret_cast<__m128>(s)));
#else
  return f32x4{std::sqrt(s[0]), std::sqrt(s[1]), std::sqrt(s[2]), std::sqrt(s[3])};
#endif
}

// Unfiltered 3-vectors, four items per step: x, y, z and the magnitude of four items side by side.
// Returns the first item not scanned.
int64_t scan_vectors_plain(const float* p, int64_t first, int64_t end, int64_t stride, float undef, float lo[4],
                           float hi[4]) {
  const f32x4 u = {undef, undef, undef, undef};
  f32x4 lo_v[4], hi_v[4];
  for (int c = 0; c < 4; c++) {
    lo_v[c] = f32x4{lo[c], lo[c], lo[c], lo[c]};
    hi_v[c] = f32x4{hi[c], hi[c], hi[c], hi[c]};
  }
  int64_t i = first;
  for (; i + 4 <= end; i += 4) {
    const float* a = p + i * stride;
    const float* b = a + stride;
    const float* c = b + stride;
    const float* d = c + stride;
    f32x4 comp[4];
    comp[0] = f32x4{a[0], b[0], c[0], d[0]};
    comp[1] = f32x4{a[1], b[1], c[1], d[1]};
    comp[2] = f32x4{a[2], b[2], c[2], d[2]};
    comp[3] = sqrt4(comp[0] * comp[0] + comp[1] * comp[1] + comp[2] * comp[2]);
    const i32x4 ok = comp[0] != u;
    for (int k = 0; k < 4; k++) {
      lo_v[k] = pick(ok & (comp[k] < lo_v[k]), comp[k], lo_v[k]);
      hi_v[k] = pick(ok & (comp[k] > hi_v[k]), comp[k], hi_v[k]);
    }
  }
  for (int k = 0; k < 4; k++) {
    for (int l = 0; l < 4; l++) {
      widen(lo_v[k][l], true, lo[k], hi[k]);
      widen(hi_v[k][l], true, lo[k], hi[k]);
    }
  }
  return i;
}

template <class Accept>
void scan_vector3(MINMAX_ARGS& a, Accept accept) {
  const float undef = Undef_value;
  const float* p = a.array;
  const int64_t stride = a.stride;
  float lo[4], hi[4];
  for (int c = 0; c < 4; c++) {
    lo[c] = a.mins[c];
    hi[c] = a.maxs[c];
  }
  int64_t i = a.first;
  if (std::is_same_v<Accept, AcceptAll>) i = scan_vectors_plain(p, i, int64_t{a.last} + 1, stride, undef, lo, hi);
  for (; i <= a.last; i++) {
    if (!accept(static_cast<int>(i))) continue;
    const float* v = p + i * stride;
    if (v[0] == undef) continue;
    float mag = std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
    widen(v[0], true, lo[0], hi[0]);
    widen(v[1], true, lo[1], hi[1]);
    widen(v[2], true, lo[2], hi[2]);
    widen(mag, true, lo[3], hi[3]);
  }
  for (int c = 0; c < 4; c++) {
    a.mins[c] = lo[c];
    a.maxs[c] = hi[c];
  }
}

// Combines the slices; every pool thread takes part with the same party size.
void reduce_scalar(MINMAX_ARGS& a) {
  const int party = get_max_threads();
  a.mins[0] = static_cast<float>(qelthread_reduce_dmin(a.mins[0], party));
  a.maxs[0] = static_cast<float>(qelthread_reduce_dmax(a.maxs[0], party));
}

void reduce_vector3(MINMAX_ARGS& a) {
  const int party = get_max_threads();
  for (int c = 0; c < 4; c++) {
    a.mins[c] = static_cast<float>(qelthread_reduce_dmin(a.mins[c], party));
    a.maxs[c] = static_cast<float>(qelthread_reduce_dmax(a.maxs[c], party));
  }
}

using NodeAccept = int (*)(int, int);

NodeAccept node_filter() { return Minmax_node_accept ? Minmax_node_accept : accept_iblanked_node; }

// Runs the scan of the given filter on a record (inline: the whole run, no reduction).
template <bool Vector>
void scan_filtered(MINMAX_ARGS& a, int filter) {
  auto run = [&](auto accept) {
    if constexpr (Vector)
      scan_vector3(a, accept);
    else
      scan_scalar(a, accept);
  };
  NodeAccept accept_node = node_filter();
  if (filter == MINMAX_IBLANK && accept_node)
    run(AcceptNode{a.part, accept_node, a.number});
  else if (filter == MINMAX_CELL && a.iblank)
    run(AcceptCell{a.iblank + a.number});
  else
    run(AcceptAll{});
}

template <bool Vector>
void* minmax_body(void* p, int filter) {
  MINMAX_ARGS& a = *static_cast<MINMAX_ARGS*>(p);
  scan_filtered<Vector>(a, filter);
  if constexpr (Vector)
    reduce_vector3(a);
  else
    reduce_scalar(a);
  return nullptr;
}

// Cuts 0..n-1 into one slice per pool thread, scans them on the pool and leaves the combined
// bounds in rec[0]; with an empty pool or a short run the main thread scans it all.
template <bool Vector>
void minmax_driver(MINMAX_ARGS& start, int n, int filter) {
  const int pool = get_max_threads();
  if (n <= 0) return;
  if (pool == 0 || static_cast<int64_t>(n) < static_cast<int64_t>(Minmax_min_per_thread) * pool) {
    start.first = 0;
    start.last = n - 1;
    start.thread = 0;
    scan_filtered<Vector>(start, filter);
    return;
  }
  PoolTask body;
  if constexpr (Vector)
    body = filter == MINMAX_IBLANK ? p_minmax_vector3_iblank_thread
           : filter == MINMAX_CELL ? p_minmax_vector3_cell_thread
                                   : p_minmax_vector3_thread;
  else
    body = filter == MINMAX_IBLANK ? p_minmax_scalar_iblank_thread
           : filter == MINMAX_CELL ? p_minmax_scalar_cell_thread
                                   : p_minmax_scalar_thread;

  MINMAX_ARGS rec[MAX_POOL_THREADS];
  const int slice = n / pool;
  int first = 0;
  for (int t = 0; t < pool; t++) {
    rec[t] = start;
    rec[t].thread = t;
    rec[t].first = first;
    rec[t].last = t == pool - 1 ? n - 1 : first + slice - 1;
    first = rec[t].last + 1;
    dispatch_thread(t, body, &rec[t]);
  }
  wait_for_threads();
  for (int c = 0; c < 4; c++) {
    start.mins[c] = rec[0].mins[c];
    start.maxs[c] = rec[0].maxs[c];
  }
}

MINMAX_ARGS make_record(int part, const float* array, int stride, const IBLANK* iblank) {
  MINMAX_ARGS a{};
  a.part = part;
  a.array = array;
  a.stride = stride;
  a.iblank = iblank;
  return a;
}

}  // namespace

void* p_minmax_scalar_thread(void* arg) { return minmax_body<false>(arg, MINMAX_PLAIN); }
void* p_minmax_scalar_iblank_thread(void* arg) { return minmax_body<false>(arg, MINMAX_IBLANK); }
void* p_minmax_scalar_cell_thread(void* arg) { return minmax_body<false>(arg, MINMAX_CELL); }
void* p_minmax_vector3_thread(void* arg) { return minmax_body<true>(arg, MINMAX_PLAIN); }
void* p_minmax_vector3_iblank_thread(void* arg) { return minmax_body<true>(arg, MINMAX_IBLANK); }
void* p_minmax_vector3_cell_thread(void* arg) { return minmax_body<true>(arg, MINMAX_CELL); }

int p_minmax_scalar(int part, const float* array, int n, int stride, int filter, const IBLANK* iblank, float* min,
                    float* max, int threads) {
  return p_minmax_scalar_from(part, array, 0, n, stride, filter, iblank, min, max, threads);
}

int p_minmax_vector3(int part, const float* array, int n, int stride, int filter, const IBLANK* iblank,
                     float* minx, float* maxx, float* miny, float* maxy, float* minz, float* maxz, float* minmag,
                     float* maxmag, int threads) {
  return p_minmax_vector3_from(part, array, 0, n, stride, filter, iblank, minx, maxx, miny, maxy, minz, maxz, minmag,
                               maxmag, threads);
}

int p_minmax_scalar_from(int part, const float* array, int number, int n, int stride, int filter,
                         const IBLANK* iblank, float* min, float* max, int threads) {
  (void)threads;   // the pool size decides; the reductions wait for every pool thread
  MINMAX_ARGS a = make_record(part, array, stride, iblank);
  a.number = number;
  a.mins[0] = *min;
  a.maxs[0] = *max;
  minmax_driver<false>(a, n, filter);
  *min = a.mins[0];
  *max = a.maxs[0];
  return 1;
}

int p_minmax_vector3_from(int part, const float* array, int number, int n, int stride, int filter,
                          const IBLANK* iblank, float* minx, float* maxx, float* miny, float* maxy, float* minz,
                          float* maxz, float* minmag, float* maxmag, int threads) {
  (void)threads;
  MINMAX_ARGS a = make_record(part, array, stride, iblank);
  a.number = number;
  float* mins[4] = {minx, miny, minz, minmag};
  float* maxs[4] = {maxx, maxy, maxz, maxmag};
  for (int c = 0; c < 4; c++) {
    a.mins[c] = *mins[c];
    a.maxs[c] = *maxs[c];
  }
  minmax_driver<true>(a, n, filter);
  for (int c = 0; c < 4; c++) {
    *mins[c] = a.mins[c];
    *maxs[c] = a.maxs[c];
  }
  return 1;
}
