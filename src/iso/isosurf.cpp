// The resident iso-cell list and its loaders.
#include "iso/isosurf.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cfloat>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>  // SSE2 is part of every x86-64
#endif

#include "iso/isocut.h"
#include "iso/isolut.h"
#include "model/elemtables.h"
#include "model/part.h"
#include "model/pvar.h"
#include "model/structured.h"
#include "model/vars.h"
#include "server/errors.h"
#include "server/flags.h"
#include "server/server.h"
#include "server/threads.h"

ISOCELL_LIST* Isocell = nullptr;
int N_isocells = 0;
int M_isocells = 0;
ISOCELL_MAP Isocell_map[ISOCELL_MAP_ROWS] = {};
int N_isocell_map = 0;
int Isocell_sorted = 0;
int Isocell_nspan = 0;
float Isocell_bandwidth = 0.0f;
float Isocell_maxval = 0.0f;
int Isocell_lo = 0;
int Isocell_hi = 0;
float Isocell_level = 0.0f;
int Isocell_owner_part = -1;
int Isocell_owner_var = -1;
int Isocell_owner_type = -1;
bool Isocell_one_level = false;
ISOCELL_LIST* Tmp_isocell = nullptr;
int M_tmp_isocells = 0;

namespace {

constexpr float ISO_BLANK_VALUE = FLT_MAX;  // min and max of an unusable structured cell

bool var_has_undef(int var) {
  FVAR* f = vars_record(var);
  return f && f->undef != 0;
}

const float* node_values(int slot, int var) {
  PART* p = Parts[slot];
  if (!p || !p->va || var < 0) return nullptr;
  PVAR* pv = p->va[var];
  return pv && pv->rn ? pv->rn->v : nullptr;
}

// One record from corner values.
inline ISOCELL_LIST make_record(int cell, const int* nodes, int n, const float* val, bool undef, float undef_v) {
  float mn = val[nodes[0]], mx = mn;
  bool is_undef = false;
  for (int i = 1; i < n; ++i) {
    const float x = val[nodes[i]];
    if (undef && (is_undef || mn == undef_v || x == undef_v)) {
      mn = mx = undef_v;
      is_undef = true;
    } else {
      if (x < mn) mn = x;
      if (x > mx) mx = x;
    }
  }
  return ISOCELL_LIST{cell, mn, mx};
}

float structured_slice(int slot, int cell_type, const float* val, bool undef, int first, int last, float mx) {
  const int n = Conmany[cell_type];
  const float uv = Undef_value;
  // Without iblanking the next hexa of an i row has every corner one node further on, so a row
  // asks for its first cell's nodes only and then walks eight value streams.
  const PART* p = Parts[slot];
  const int row = p->structure == 1 && cell_type == Hex08 && p->ijk[0].count > 1 ? p->ijk[0].count - 1 : 0;
  int nodes[ISO_MAX_CORNERS];
  for (int c = first; c <= last;) {
    if (structured_cell_nodes(slot, cell_type, c, nodes, 0) != 1) {
      Isocell[c++] = ISOCELL_LIST{-1, ISO_BLANK_VALUE, ISO_BLANK_VALUE};
      continue;
    }
    const int end = row > 0 ? std::min(last, c - c % row + row - 1) : c;
    if (row > 0 && !undef) {
      const float* q[8];
      for (int m = 0; m < 8; ++m) q[m] = val + nodes[m];
      ISOCELL_LIST* out = Isocell + c;
      for (int x = 0; x <= end - c; ++x) {
        float mn = q[0][x], hi = mn;
        for (int m = 1; m < 8; ++m) {
          const float v = q[m][x];
          mn = v < mn ? v : mn;
          hi = v > hi ? v : hi;
        }
        out[x] = ISOCELL_LIST{c + x, mn, hi};
        mx = hi > mx ? hi : mx;
      }
    } else {
      for (int x = c; x <= end; ++x) {
        Isocell[x] = make_record(x, nodes, n, val, undef, uv);
        if (Isocell[x].max > mx) mx = Isocell[x].max;
        for (int m = 0; m < n; ++m) ++nodes[m];
      }
    }
    c = end + 1;
  }
  return mx;
}

// One slice of a block's list build that also compacts and cuts: each record is made, kept or
// dropped as the compaction drops it, packed to the slice's front, and, while the cutter takes
// them, every kept record spanning the level is cut on the spot, so the block is walked once.
struct IsoBlockSlice {
  const float* val;
  int slot, cell_type, t, T;
  bool undef, cut;
  float level, mx;
  int first, last;
  int kept, span;
  float band;
};

void block_slice(IsoBlockSlice& s) {
  const int type = s.cell_type, n = Conmany[type];
  const float uv = Undef_value, level = s.level, eps = Machine_Eps;
  const float* val = s.val;
  const bool undef = s.undef;
  const PART* p = Parts[s.slot];
  const int row = p->structure == 1 && type == Hex08 && p->ijk[0].count > 1 ? p->ijk[0].count - 1 : 0;
  const int prim = Iso_etype_prim[Iso_etype_row[type]].prim;
  int nodes[ISO_MAX_CORNERS];
  bool cut = s.cut;
  if (cut) iso_fused_slice(s.t, s.last - s.first + 1);
  int out = s.first, span = 0;
  float band = 0.0f, mx = s.mx;
  auto keep = [&](const ISOCELL_LIST& r, const int* cn, const float* cv) {
    const bool spans = r.min <= level && level <= r.max;
    span += spans;
    const float range = r.max - r.min;
    if (!(range > eps)) return;
    Isocell[out++] = r;
    band = range > band ? range : band;
    if (cut && spans) cut = iso_fused_cell(s.t, type, r.cell, prim, n, cn, cv);
  };
  for (int c = s.first; c <= s.last;) {
    if (structured_cell_nodes(s.slot, type, c, nodes, 0) != 1) {
      const ISOCELL_LIST r{-1, ISO_BLANK_VALUE, ISO_BLANK_VALUE};
      if (!(undef && r.min == uv)) keep(r, nodes, nullptr);  // never kept: its range is 0
      ++c;
      continue;
    }
    const int end = row > 0 ? std::min(s.last, c - c % row + row - 1) : c;
    if (row > 0 && !undef) {
      const float* q[8];
      for (int m = 0; m < 8; ++m) q[m] = val + nodes[m];
      ISOCELL_LIST* const list = Isocell;
      const int len = end - c + 1;
      // Cell x of the row with its corner minimum and maximum.
      auto made = [&](int x, float lo, float hi) {
        mx = hi > mx ? hi : mx;
        if (!(lo <= level && level <= hi)) {
          // Not spanning: kept or dropped, never cut.
          const float range = hi - lo;
          if (range > eps) {
            list[out++] = ISOCELL_LIST{c + x, lo, hi};
            band = range > band ? range : band;
          }
          return;
        }
        int cn[8];
        float v[8];
        for (int m = 0; m < 8; ++m) {
          cn[m] = nodes[m] + x;
          v[m] = q[m][x];
        }
        keep(ISOCELL_LIST{c + x, lo, hi}, cn, v);
      };
      auto one = [&](int x) {
        float lo = q[0][x], hi = lo;
        for (int m = 1; m < 8; ++m) {
          const float v = q[m][x];
          lo = v < lo ? v : lo;
          hi = v > hi ? v : hi;
        }
        made(x, lo, hi);
      };
      int x = 0;
#if defined(__SSE2__)
      // Four cells at a time; a group where none spans the level or is dropped has its records
      // streamed to memory (this pass reads none of them again), any other goes cell by cell.
      // The maxima are exact whatever the order they are taken in.
      const __m128 lv = _mm_set1_ps(level), ev = _mm_set1_ps(eps);
      __m128 mx4 = _mm_set1_ps(mx), band4 = _mm_set1_ps(band);
      for (; x + 4 <= len; x += 4) {
        __m128 lo = _mm_loadu_ps(q[0] + x), hi = lo;
        for (int m = 1; m < 8; ++m) {
          const __m128 v = _mm_loadu_ps(q[m] + x);
          lo = _mm_min_ps(v, lo);  // v < lo ? v : lo, as one cell's walk
          hi = _mm_max_ps(v, hi);
        }
        const __m128 range = _mm_sub_ps(hi, lo);
        const int spans = _mm_movemask_ps(_mm_and_ps(_mm_cmple_ps(lo, lv), _mm_cmple_ps(lv, hi)));
        const int kept = _mm_movemask_ps(_mm_cmpgt_ps(range, ev));
        alignas(16) float l[4], h[4];
        _mm_store_ps(l, lo);
        _mm_store_ps(h, hi);
        if (spans != 0 || kept != 15) {
          for (int i = 0; i < 4; ++i) made(x + i, l[i], h[i]);
          continue;
        }
        mx4 = _mm_max_ps(hi, mx4);
        band4 = _mm_max_ps(range, band4);
        int32_t* w = &list[out].cell;
        for (int i = 0; i < 4; ++i) {
          int32_t lb, hb;
          std::memcpy(&lb, l + i, 4);
          std::memcpy(&hb, h + i, 4);
          _mm_stream_si32(w + 3 * i, c + x + i);
          _mm_stream_si32(w + 3 * i + 1, lb);
          _mm_stream_si32(w + 3 * i + 2, hb);
        }
        out += 4;
      }
      alignas(16) float m4[4], b4[4];
      _mm_store_ps(m4, mx4);
      _mm_store_ps(b4, band4);
      for (int i = 0; i < 4; ++i) {
        mx = m4[i] > mx ? m4[i] : mx;
        band = b4[i] > band ? b4[i] : band;
      }
#endif
      for (; x < len; ++x) one(x);
    } else {
      for (int x = c; x <= end; ++x) {
        const ISOCELL_LIST r = make_record(x, nodes, n, val, undef, uv);
        if (r.max > mx) mx = r.max;
        if (!(undef && r.min == uv)) {
          float cv[ISO_MAX_CORNERS];
          for (int m = 0; m < n; ++m) cv[m] = val[nodes[m]];
          keep(r, nodes, cv);
        }
        for (int m = 0; m < n; ++m) ++nodes[m];
      }
    }
    c = end + 1;
  }
#if defined(__SSE2__)
  _mm_sfence();  // the streamed records are in memory before the pass ends
#endif
  s.kept = out - s.first;
  s.span = span;
  s.band = band;
  s.mx = mx;
}

// Records of cells with C corners and no undefined values: plain loads, no per-corner tests.
template <int C>
float plain_records(int32_t* const* con, int base, const float* val, int first, int last, float mx) {
  for (int e = first; e <= last; ++e) {
    const int32_t* n = con[e];
    float mn = val[n[0]], hi = mn;
    for (int m = 1; m < C; ++m) {
      const float v = val[n[m]];
      mn = v < mn ? v : mn;
      hi = v > hi ? v : hi;
    }
    Isocell[base + e] = ISOCELL_LIST{base + e, mn, hi};
    mx = hi > mx ? hi : mx;
  }
  return mx;
}

float unstructured_slice(int32_t* const* con, int corners, int base, const float* val, bool undef, int first, int last,
                         float mx) {
  const float uv = Undef_value;
  if (!undef && corners == 8) return plain_records<8>(con, base, val, first, last, mx);
  if (!undef && corners == 4) return plain_records<4>(con, base, val, first, last, mx);
  for (int e = first; e <= last; ++e) {
    ISOCELL_LIST& r = Isocell[base + e];
    r = make_record(base + e, con[e], corners, val, undef, uv);
    if (r.max > mx) mx = r.max;
  }
  return mx;
}

// Starting maximum: node 1 (structured) or the first node of the first mapped element.
float start_max(int slot, const float* val) {
  PART* p = Parts[slot];
  if (p->structure != 0) return p->nnode >= 1 ? val[1] : 0.0f;
  if (N_isocell_map == 0) return 0.0f;
  int32_t** con = p->ele_con[Isocell_map[0].type];
  return con && con[0] ? val[con[0][0]] : 0.0f;
}

int map_rows_cells(int row) { return Isocell_map[row].count - (row ? Isocell_map[row - 1].count : 0); }

}  // namespace

int build_isocell_map(int slot) {
  N_isocell_map = 0;
  PART* p = Parts[slot];
  if (!p) return 0;
  if (p->structure != 0) {
    if (p->ncells > 0 && Iso_etype_row[p->cell_type & 15] >= 0) Isocell_map[N_isocell_map++] = {p->cell_type, p->ncells};
    return N_isocell_map;
  }
  long long total = 0;
  for (int r = 0; r < ISO_ETYPES; ++r) {
    const int t = Iso_etype_prim[r].type;
    if (p->ne[t] <= 0 || !p->ele_con[t]) continue;
    total += p->ne[t];
    if (total > INT32_MAX) break;  // cell numbers are ints
    Isocell_map[N_isocell_map++] = {t, static_cast<int32_t>(total)};
  }
  return N_isocell_map;
}

int init_isocell_lists(int n) {
  iso_index_forget();
  if (n < 0) n = 0;
  if (Isocell && M_isocells >= n) return 1;
  const bool first = Isocell == nullptr;
  const size_t want = n > 0 ? static_cast<size_t>(n) : 1;
  bool ok;
  if (first) {
    ISOCELL_LIST* p = D1CALLOC(ISOCELL_LIST, want, "init_isocell_lists");
    ok = p != nullptr;
    if (ok) Isocell = p;
  } else {
    ok = D1REALLOC(Isocell, static_cast<size_t>(M_isocells), want, "init_isocell_lists");
  }
  if (!ok) {
    std::fprintf(stderr, "E>init_isocell_lists:\n");
    std::fprintf(stderr,
                 first ? "  Isocell list D1CALLOC failed at N_isocells = %d \n"
                       : "  Isocell list D1REALLOC failed at N_isocells = %d \n",
                 N_isocells);
    Cx_err = 1;
    return -1;
  }
  M_isocells = static_cast<int>(want);
  return 1;
}

int alloc_tmp_isocell_list(int n) {
  if (n < 0) n = 0;
  if (Tmp_isocell && M_tmp_isocells >= n) return Cx_err;
  const bool first = Tmp_isocell == nullptr;
  const size_t want = n > 0 ? static_cast<size_t>(n) : 1;
  bool ok;
  if (first) {
    ISOCELL_LIST* p = D1CALLOC(ISOCELL_LIST, want, "alloc_tmp_isocell_list");
    ok = p != nullptr;
    if (ok) Tmp_isocell = p;
  } else {
    ok = D1REALLOC(Tmp_isocell, static_cast<size_t>(M_tmp_isocells), want, "alloc_tmp_isocell_list");
  }
  if (!ok) {
    char msg[CX_ERR_MSG_LEN];
    std::snprintf(msg, sizeof msg,
                  first ? "allocating (ISOCELL_LIST) Tmp_isocell by size %d"
                        : "re-allocating (ISOCELL_LIST) Tmp_isocell by size %d",
                  n);
    CX_FAIL(1, "alloc_tmp_isocell_list", msg);
    return Cx_err;
  }
  M_tmp_isocells = static_cast<int>(want);
  return Cx_err;
}

void free_current_isocell_lists(int flag) {
  iso_index_forget();
  Isocell_one_level = false;
  Isocell_owner_part = Isocell_owner_var = Isocell_owner_type = -1;
  N_isocell_map = 0;
  N_isocells = 0;
  Isocell_sorted = 0;
  if (flag) {
    std::free(Isocell);
    Isocell = nullptr;
    M_isocells = 0;
  }
}

int sort_isocell_list() { return 1; }

int load_structured_isovalues(int slot, int var, float* maxval) {
  const float* val = node_values(slot, var);
  PART* p = Parts[slot];
  *maxval = start_max(slot, val);
  *maxval = structured_slice(slot, p->cell_type, val, var_has_undef(var), 0, p->ncells - 1, *maxval);
  return 1;
}

int load_unstructured_isovalues(int slot, int var, float* maxval) {
  const float* val = node_values(slot, var);
  PART* p = Parts[slot];
  const bool undef = var_has_undef(var);
  *maxval = start_max(slot, val);
  for (int r = 0; r < N_isocell_map; ++r) {
    const int t = Isocell_map[r].type;
    const int base = r ? Isocell_map[r - 1].count : 0;
    *maxval = unstructured_slice(p->ele_con[t], Iso_etype_prim[Iso_etype_row[t]].corners, base, val, undef, 0,
                                 map_rows_cells(r) - 1, *maxval);
  }
  return 1;
}

void* structured_isovalues_worker(void* arg) {
  ISO_SLICE_S* s = static_cast<ISO_SLICE_S*>(arg);
  float mx = s->maxval;
  if (s->first <= s->last)
    mx = structured_slice(s->slot, s->cell_type, s->values, var_has_undef(s->var), s->first, s->last, mx);
  s->maxval = static_cast<float>(qelthread_reduce_dmax(mx, s->nthreads));
  return nullptr;
}

void* unstructured_isovalues_worker(void* arg) {
  ISO_SLICE_U* s = static_cast<ISO_SLICE_U*>(arg);
  float mx = s->maxval;
  if (s->first <= s->last)
    mx = unstructured_slice(s->con, s->corners, s->base, s->values, var_has_undef(s->var), s->first, s->last, mx);
  s->maxval = static_cast<float>(qelthread_reduce_dmax(mx, s->nthreads));
  return nullptr;
}

namespace {

// Slice t of C cells over T threads: C / T each, the last takes the rest.
void slice_range(int t, int T, int C, int* first, int* last) {
  const int each = C / T;
  *first = t * each;
  *last = t == T - 1 ? C - 1 : *first + each - 1;
}

struct IsoCompactSlice {
  bool undef;
  float level;
  int first, last;
  int kept, span;
  float band;
  std::vector<int>* at;  // kept spanning records, as places from the slice's front; null none
  bool failed;           // `at` could not grow
};

// Drops undefined, constant and unusable records of one slice, packing the rest to its front.
void* compact_isocell_worker(void* arg) {
  IsoCompactSlice* c = static_cast<IsoCompactSlice*>(arg);
  const float uv = Undef_value;
  const float level = c->level;
  int out = c->first;
  for (int i = c->first; i <= c->last; ++i) {
    const ISOCELL_LIST r = Isocell[i];
    if (c->undef && r.min == uv) continue;
    if (r.min <= level && level <= r.max) ++c->span;
    const float range = r.max - r.min;
    if (range > Machine_Eps) {
      if (c->at && !c->failed && r.min <= level && level <= r.max) {
        try {
          c->at->push_back(out - c->first);
        } catch (const std::bad_alloc&) {
          c->failed = true;
        }
      }
      // Until the first drop every record is already in place.
      if (out != i) Isocell[out] = r;
      ++out;
      if (range > c->band) c->band = range;
    }
  }
  c->kept = out - c->first;
  return nullptr;
}

// ---- Unstructured lists in one pass: each slice makes its records and compacts them at once,
// so the records are written once and never read back before the cut.

// Rows of an element type laid out as one block (as the part allocator makes them), so a
// record needs no row pointer load: null when they are not.
const int32_t* rows_block(int slot, int type, int count, int corners, int* stride) {
  const PART* p = Parts[slot];
  int32_t* const* con = p->ele_con[type];
  const PALLOC* pa = Palloc[slot];
  if (!con || count < 1 || !pa || pa->ele_con[type] < count || p->ele_con_cols[type] < corners) return nullptr;
  const int32_t* b = con[0];
  const size_t w = static_cast<size_t>(p->ele_con_cols[type]);
  if (!b || con[count - 1] != b + (count - 1) * w || con[count / 2] != b + (count / 2) * w) return nullptr;
  *stride = static_cast<int>(w);
  return b;
}

// A line of its own: a slice's thread writes it cell by cell (cut) beside the other slices.
struct alignas(64) IsoFusedSlice {
  int thread, nthreads;
  float maxval;  // in: running maximum; out: the pass's reduced maximum
  int32_t* const* con;
  const int32_t* block;  // non-null: row e at block + e * stride
  int stride;
  const float* values;
  bool undef;
  int corners, base, first, last;  // elements first..last of the row, cells from base
  float level;
  int kept, span;
  float band;
  std::vector<int>* at;  // kept spanning records, as places from the slice's front
  bool failed;           // `at` could not grow
  int slot, type, prim;
  bool cut;  // the kept spanning cells go to the pooled cutter as they are found
  std::vector<ISOCELL_LIST>* recs;  // non-null: only the kept spanning records are kept, here
};

// Per slice of a cutting pass: the lowest and highest corner node of the cells it cut.
int Cut_lo[MAX_POOL_THREADS], Cut_hi[MAX_POOL_THREADS];

// Loop state of one slice, carried across chunks.
struct FusedState {
  int out;
  float mx, band;
  int span;
};

constexpr int FUSED_CHUNK = 1024;  // cells between hand-overs of spanning places

// The same fold, in the same order, as make_record: equal for every value, NaN included.
template <int C>
[[gnu::always_inline]] inline void corner_span(const float* val, const int32_t* n, float* lo, float* hi) {
  float mn = val[n[0]], mx = mn;
#pragma GCC unroll 8
  for (int m = 1; m < C; ++m) {
    const float v = val[n[m]];
    mn = v < mn ? v : mn;
    mx = v > mx ? v : mx;
  }
  *lo = mn;
  *hi = mx;
}

// Copies a chunk of records into the list past the caches: the list is far larger than they
// are, and a plain store would first read every line it writes.
void stream_records(ISOCELL_LIST* dst, const ISOCELL_LIST* src, int n) {
  char* d = reinterpret_cast<char*>(dst);
  const char* q = reinterpret_cast<const char*>(src);
  size_t bytes = sizeof(ISOCELL_LIST) * static_cast<size_t>(n);
#if defined(__SSE2__)
  const size_t head = (16 - (reinterpret_cast<uintptr_t>(d) & 15)) & 15;
  if (bytes >= head + 64) {
    std::memcpy(d, q, head);
    d += head;
    q += head;
    bytes -= head;
    for (; bytes >= 16; bytes -= 16, d += 16, q += 16)
      _mm_stream_si128(reinterpret_cast<__m128i*>(d), _mm_loadu_si128(reinterpret_cast<const __m128i*>(q)));
  }
#endif
  std::memcpy(d, q, bytes);
}

void stream_done() {
#if defined(__SSE2__)
  _mm_sfence();
#endif
}

// Cells e0..e1 with C corners and no undefined values; spanning places written to `at`, the
// records to `buf` (the caller moves them to the list).
// The minimum and maximum of C corners of four cells, one cell a lane, each lane folding its
// corners in the order of corner_span.
template <int C>
[[gnu::always_inline]] inline void fold_corners4(const int32_t* const n[4], const float* val, __m128& lo, __m128& hi) {
  lo = _mm_set_ps(val[n[3][0]], val[n[2][0]], val[n[1][0]], val[n[0][0]]);
  hi = lo;
#pragma GCC unroll 8
  for (int m = 1; m < C; ++m) {
    const __m128 v = _mm_set_ps(val[n[3][m]], val[n[2][m]], val[n[1][m]], val[n[0][m]]);
    lo = _mm_min_ps(v, lo);  // v < lo ? v : lo
    hi = _mm_max_ps(v, hi);
  }
}

template <int C, bool BLOCK>
int fused_plain(const IsoFusedSlice& s, int e0, int e1, FusedState& f, int* at, int* elem, ISOCELL_LIST* buf) {
  const float L = s.level, eps = Machine_Eps;
  const int front = s.base + s.first;
  const float* val = s.values;
  int32_t* const* con = s.con;
  const int32_t* block = s.block;
  const size_t stride = static_cast<size_t>(s.stride);
  const int out0 = f.out;
  int out = f.out, span = f.span, na = 0;
  float mx = f.mx, band = f.band;
  int e = e0;
#if defined(__SSE2__)
  // Hexahedra four cells at a time (with four corners the lanes' assembly costs about what it
  // saves), each lane folding its cell's corners in the order of corner_span; a
  // group that is kept whole and spans nowhere is stored at once, any other goes cell by cell.
  // The ranges kept are positive, so their maximum is the same in any order; the running
  // maximum is taken cell by cell, in order, in the few groups where it can rise.
  const __m128 lv = _mm_set1_ps(L), ev = _mm_set1_ps(eps);
  __m128 band4 = _mm_set1_ps(band), mx4 = _mm_set1_ps(mx);
  for (; C == 8 && e + 3 <= e1; e += 4) {
    const int32_t* n[4];
    for (int i = 0; i < 4; ++i) n[i] = BLOCK ? block + static_cast<size_t>(e + i) * stride : con[e + i];
    __m128 lo, hi;
    fold_corners4<C>(n, val, lo, hi);
    const __m128 range = _mm_sub_ps(hi, lo);
    const int spans = _mm_movemask_ps(_mm_and_ps(_mm_cmple_ps(lo, lv), _mm_cmple_ps(lv, hi)));
    const int kept = _mm_movemask_ps(_mm_cmpgt_ps(range, ev));
    alignas(16) float l[4], h[4], r[4];
    _mm_store_ps(l, lo);
    _mm_store_ps(h, hi);
    if (_mm_movemask_ps(_mm_cmpgt_ps(hi, mx4))) {
      for (int i = 0; i < 4; ++i) mx = h[i] > mx ? h[i] : mx;
      mx4 = _mm_set1_ps(mx);
    }
    if (spans == 0 && kept == 15) {
      ISOCELL_LIST* w = buf + (out - out0);
      for (int i = 0; i < 4; ++i) w[i] = ISOCELL_LIST{s.base + e + i, l[i], h[i]};
      out += 4;
      band4 = _mm_max_ps(range, band4);
      continue;
    }
    _mm_store_ps(r, range);
    for (int i = 0; i < 4; ++i) {
      const int sp = (spans >> i) & 1;
      span += sp;
      if (!((kept >> i) & 1)) continue;
      buf[out - out0] = ISOCELL_LIST{s.base + e + i, l[i], h[i]};
      at[na] = out - front;
      elem[na] = e + i;
      na += sp;
      ++out;
      band = r[i] > band ? r[i] : band;
    }
  }
  alignas(16) float b4[4];
  _mm_store_ps(b4, band4);
  for (int i = 0; i < 4; ++i) band = b4[i] > band ? b4[i] : band;
#endif
  for (; e <= e1; ++e) {
    const int32_t* n = BLOCK ? block + static_cast<size_t>(e) * stride : con[e];
    float mn, hi;
    corner_span<C>(val, n, &mn, &hi);
    mx = hi > mx ? hi : mx;
    const bool sp = mn <= L && L <= hi;
    span += sp;
    const float range = hi - mn;
    if (range > eps) {
      buf[out - out0] = ISOCELL_LIST{s.base + e, mn, hi};
      at[na] = out - front;
      elem[na] = e;
      na += sp;
      ++out;
      band = range > band ? range : band;
    }
  }
  f.out = out;
  f.span = span;
  f.mx = mx;
  f.band = band;
  return na;
}

int fused_general(const IsoFusedSlice& s, int e0, int e1, FusedState& f, int* at, int* elem) {
  const float L = s.level, eps = Machine_Eps, uv = Undef_value;
  const int front = s.base + s.first;
  int na = 0;
  for (int e = e0; e <= e1; ++e) {
    const int32_t* n = s.block ? s.block + static_cast<size_t>(e) * s.stride : s.con[e];
    const ISOCELL_LIST r = make_record(s.base + e, n, s.corners, s.values, s.undef, uv);
    f.mx = r.max > f.mx ? r.max : f.mx;
    if (s.undef && r.min == uv) continue;
    const bool sp = r.min <= L && L <= r.max;
    f.span += sp;
    const float range = r.max - r.min;
    if (range > eps) {
      const int o = f.out++;
      Isocell[o] = r;
      f.band = range > f.band ? range : f.band;
      if (sp) {
        at[na] = o - front;
        elem[na++] = e;
      }
    }
  }
  return na;
}

// Cells e0..e1 of a one-level list with C corners and no undefined values: nothing is stored but
// the kept spanning records (to s.recs) and their elements (to `elem`), so a cell costs its row and
// corner reads alone. Kept out of line: inlined in the slice loop its state goes to the stack.
template <int C, bool BLOCK>
__attribute__((noinline)) int one_level_plain(const IsoFusedSlice& s, int e0, int e1, FusedState& f, int* elem) {
  const float L = s.level, eps = Machine_Eps;
  const float* val = s.values;
  int32_t* const* con = s.con;
  const int32_t* block = s.block;
  const size_t stride = static_cast<size_t>(s.stride);
  auto row = [&](int e) { return BLOCK ? block + static_cast<size_t>(e) * stride : con[e]; };
  int kept = 0, span = 0, na = 0;
  float mx = f.mx, band = f.band;
  int e = e0;
#if defined(__SSE2__)
  // Four cells at a time, each lane folding its corners in the order of corner_span. The kept
  // ranges are positive, so their maximum is the same in any order; the running maximum is taken
  // cell by cell, in order, in the few groups where it can rise (signed zeros keep their order).
  static constexpr int8_t Bits[16] = {0, 1, 1, 2, 1, 2, 2, 3, 1, 2, 2, 3, 2, 3, 3, 4};
  const __m128 lv = _mm_set1_ps(L), ev = _mm_set1_ps(eps);
  __m128 band4 = _mm_set1_ps(band), mx4 = _mm_set1_ps(mx);
  for (; C == 4 && e + 3 <= e1; e += 4) {
    const int32_t* n[4];
    for (int i = 0; i < 4; ++i) n[i] = row(e + i);
    __m128 lo, hi;
    fold_corners4<C>(n, val, lo, hi);
    const __m128 range = _mm_sub_ps(hi, lo);
    const __m128 keep = _mm_cmpgt_ps(range, ev);
    const int spans = _mm_movemask_ps(_mm_and_ps(_mm_cmple_ps(lo, lv), _mm_cmple_ps(lv, hi)));
    const int kept4 = _mm_movemask_ps(keep);
    span += Bits[spans];
    kept += Bits[kept4];
    band4 = _mm_max_ps(_mm_and_ps(range, keep), band4);
    if (_mm_movemask_ps(_mm_cmpgt_ps(hi, mx4))) {
      alignas(16) float h[4];
      _mm_store_ps(h, hi);
      for (int i = 0; i < 4; ++i) mx = h[i] > mx ? h[i] : mx;
      mx4 = _mm_set1_ps(mx);
    }
    for (int both = spans & kept4; both; both &= both - 1) elem[na++] = e + __builtin_ctz(static_cast<unsigned>(both));
  }
  alignas(16) float b4[4];
  _mm_store_ps(b4, band4);
  for (int i = 0; i < 4; ++i) band = b4[i] > band ? b4[i] : band;
#endif
  // No store but the element's place and no call in the loop, so its state stays in registers.
  for (; e <= e1; ++e) {
    float mn, hi;
    corner_span<C>(val, row(e), &mn, &hi);
    mx = hi > mx ? hi : mx;
    const bool sp = mn <= L && L <= hi;
    span += sp;
    const float range = hi - mn;
    const bool k = range > eps;
    kept += k;
    band = k && range > band ? range : band;
    elem[na] = e;
    na += sp && k;
  }
  f.out += kept;
  f.span += span;
  f.mx = mx;
  f.band = band;
  // The few kept spanning cells again, while their rows are in cache.
  std::vector<ISOCELL_LIST>& recs = *s.recs;
  for (int j = 0; j < na; ++j) {
    float mn, hi;
    corner_span<C>(val, row(elem[j]), &mn, &hi);
    recs.push_back(ISOCELL_LIST{s.base + elem[j], mn, hi});
  }
  return na;
}

int fused_run(const IsoFusedSlice& s, int e0, int e1, FusedState& f, int* at, int* elem, ISOCELL_LIST* buf) {
  if (s.undef || (s.corners != 4 && s.corners != 8)) return fused_general(s, e0, e1, f, at, elem);
  const int out0 = f.out;
  int na;
  if (s.recs && s.corners == 4)
    return s.block ? one_level_plain<4, true>(s, e0, e1, f, elem) : one_level_plain<4, false>(s, e0, e1, f, elem);
  if (s.corners == 4)
    na = s.block ? fused_plain<4, true>(s, e0, e1, f, at, elem, buf)
                 : fused_plain<4, false>(s, e0, e1, f, at, elem, buf);
  else
    na = s.block ? fused_plain<8, true>(s, e0, e1, f, at, elem, buf)
                 : fused_plain<8, false>(s, e0, e1, f, at, elem, buf);
  if (s.recs) {
    // A list for one level: the chunk's spanning records are all it keeps.
    for (int j = 0; j < na; ++j) s.recs->push_back(buf[at[j] + s.base + s.first - out0]);
    return na;
  }
  stream_records(Isocell + out0, buf, f.out - out0);
  return na;
}

void fused_slice(IsoFusedSlice& s) {
  FusedState f{s.base + s.first, s.maxval, 0.0f, 0};
  // A slice whose ends are not where the block puts them takes the row pointers.
  if (s.block && s.first <= s.last &&
      (s.con[s.first] != s.block + static_cast<size_t>(s.first) * s.stride ||
       s.con[s.last] != s.block + static_cast<size_t>(s.last) * s.stride))
    s.block = nullptr;
  int at[FUSED_CHUNK], elem[FUSED_CHUNK];
  ISOCELL_LIST buf[FUSED_CHUNK];
  const int nnode = Parts[s.slot]->nnode;
  if (s.cut) {
    // The slice's likely node window: its first row's lowest corner to its last row's highest.
    int wlo = -1, whi = -2;
    if (s.first <= s.last) {
      const int32_t* r0 = s.block ? s.block + static_cast<size_t>(s.first) * s.stride : s.con[s.first];
      const int32_t* r1 = s.block ? s.block + static_cast<size_t>(s.last) * s.stride : s.con[s.last];
      wlo = *std::min_element(r0, r0 + s.corners);
      whi = *std::max_element(r1, r1 + s.corners);
    }
    iso_fused_cell_slice(s.thread, s.last - s.first + 1, wlo, whi > nnode ? nnode : whi);
  }
  int lo = INT_MAX, hi = INT_MIN;
  for (int e0 = s.first; e0 <= s.last; e0 += FUSED_CHUNK) {
    const int e1 = std::min(s.last, e0 + FUSED_CHUNK - 1);
    int na;
    try {
      na = fused_run(s, e0, e1, f, at, elem, buf);
    } catch (const std::bad_alloc&) {
      // Only a one-level list's records can fail to grow; the list is then built whole.
      s.failed = true;
      s.recs = nullptr;
      s.cut = false;
      break;
    }
    // The chunk's rows and corner values are still in cache: its spanning cells are cut now.
    auto row = [&](int e) { return s.block ? s.block + static_cast<size_t>(e) * s.stride : s.con[e]; };
    if (na && s.cut) iso_fused_prefetch(s.thread, row(elem[0]), s.corners);
    for (int j = 0; j < na && s.cut; ++j) {
      const int e = elem[j];
      const int32_t* n = row(e);
      if (j + 1 < na) iso_fused_prefetch(s.thread, row(elem[j + 1]), s.corners);
      float cv[ISO_MAX_CORNERS];
      for (int m = 0; m < s.corners; ++m) {
        cv[m] = n[m] >= 0 && n[m] <= nnode ? s.values[n[m]] : 0.0f;
        lo = n[m] < lo ? n[m] : lo;
        hi = n[m] > hi ? n[m] : hi;
      }
      s.cut = iso_fused_cell(s.thread, s.type, e, s.prim, s.corners, n, cv);
    }
    if (na && !s.failed && !s.recs) {
      try {
        s.at->insert(s.at->end(), at, at + na);
      } catch (const std::bad_alloc&) {
        s.failed = true;
      }
    }
  }
  stream_done();
  Cut_lo[s.thread] = lo;
  Cut_hi[s.thread] = hi;
  s.kept = f.out - (s.base + s.first);
  s.span = f.span;
  s.band = f.band;
  s.maxval = f.mx;
}

// The slices of a pass, read across slices once the pass's barrier is behind.
IsoFusedSlice Fused_slices[ISOCELL_MAP_ROWS][MAX_POOL_THREADS];
std::vector<ISOCELL_LIST> One_level_recs[MAX_POOL_THREADS];

// A one-level list: slice t's spanning records go to their place in list order, and its
// spanning places are 0.. from its front.
void one_level_place(const IsoFusedSlice& s) {
  const int t = s.thread;
  size_t at = 0;
  for (int u = 0; u < t; ++u) at += One_level_recs[u].size();
  const std::vector<ISOCELL_LIST>& r = One_level_recs[t];
  if (!r.empty()) std::memcpy(Isocell + at, r.data(), sizeof(ISOCELL_LIST) * r.size());
  std::vector<int>& places = iso_fresh_span_slice(t);
  try {
    places.resize(r.size());
  } catch (const std::bad_alloc&) {
    Fused_slices[0][t].failed = true;
    return;
  }
  for (size_t i = 0; i < r.size(); ++i) places[i] = static_cast<int>(i);
}

void* fused_worker(void* arg) {
  IsoFusedSlice* s = static_cast<IsoFusedSlice*>(arg);
  const bool cut = s->cut;
  const bool one_level = s->recs != nullptr;
  fused_slice(*s);
  s->maxval = static_cast<float>(qelthread_reduce_dmax(s->maxval, s->nthreads));
  // The reduction is the pool's barrier: every slice has cut.
  if (cut) iso_fused_cell_seams(s->thread, Cut_lo, Cut_hi);
  if (one_level) one_level_place(*s);
  return nullptr;
}

// A one-level list whose pass cuts nothing costs the same per cell everywhere, so even slices
// would do; but a thread that loses its processor to another program holds the whole pass up.
// Its cells go in many more chunks than threads, each taken by whichever thread is free; then
// each thread places the records of its share of the chunks, in chunk order.
constexpr int ONE_LEVEL_CHUNKS_PER_THREAD = 8;
constexpr int ONE_LEVEL_MAX_CHUNKS = MAX_POOL_THREADS * ONE_LEVEL_CHUNKS_PER_THREAD;
IsoFusedSlice Chunk_slices[ONE_LEVEL_MAX_CHUNKS];
std::vector<ISOCELL_LIST> Chunk_recs[ONE_LEVEL_MAX_CHUNKS];
int N_chunks = 0;
std::atomic<int> Next_chunk{0};

struct ChunkPlace {
  int thread, nthreads;
  int count;  // records placed
  bool failed;
};
ChunkPlace Chunk_places[MAX_POOL_THREADS];

void* chunk_worker(void* arg) {
  const int t = *static_cast<const int*>(arg);
  for (int j = Next_chunk.fetch_add(1, std::memory_order_relaxed); j < N_chunks;
       j = Next_chunk.fetch_add(1, std::memory_order_relaxed)) {
    Chunk_slices[j].thread = t;
    fused_slice(Chunk_slices[j]);
  }
  return nullptr;
}

void* chunk_place(void* arg) {
  ChunkPlace& c = *static_cast<ChunkPlace*>(arg);
  const int j0 = N_chunks * c.thread / c.nthreads, j1 = N_chunks * (c.thread + 1) / c.nthreads;
  size_t at = 0, n = 0;
  for (int j = 0; j < j0; ++j) at += Chunk_recs[j].size();
  for (int j = j0; j < j1; ++j) {
    const std::vector<ISOCELL_LIST>& r = Chunk_recs[j];
    if (!r.empty()) std::memcpy(Isocell + at + n, r.data(), sizeof(ISOCELL_LIST) * r.size());
    n += r.size();
  }
  c.count = static_cast<int>(n);
  std::vector<int>& places = iso_fresh_span_slice(c.thread);
  try {
    places.resize(n);
  } catch (const std::bad_alloc&) {
    c.failed = true;
    return nullptr;
  }
  for (size_t i = 0; i < n; ++i) places[i] = static_cast<int>(i);
  return nullptr;
}

// The one-level list of a part of one element type, on T >= 2 pool threads, without a cut;
// as unstructured_fused.
int one_level_chunked(const IsoFusedSlice& whole, int T, float* maxval, int* kept_out, int* span_out,
                      float* band_out) {
  const int C = whole.last + 1;
  N_chunks = std::min(T * ONE_LEVEL_CHUNKS_PER_THREAD, ONE_LEVEL_MAX_CHUNKS);
  for (int j = 0; j < N_chunks; ++j) {
    IsoFusedSlice& s = Chunk_slices[j];
    s = whole;
    Chunk_recs[j].clear();
    s.recs = &Chunk_recs[j];
    slice_range(j, N_chunks, C, &s.first, &s.last);
  }
  Next_chunk.store(0, std::memory_order_relaxed);
  static int threads[MAX_POOL_THREADS];
  for (int t = 0; t < T; ++t) {
    threads[t] = t;
    dispatch_thread(t, chunk_worker, &threads[t]);
  }
  wait_for_threads();
  // The maximum as one thread would have taken it: chunk by chunk, in order, the first of equals.
  float mx = whole.maxval, band = 0.0f;
  int span = 0;
  bool failed = false;
  for (int j = 0; j < N_chunks; ++j) {
    const IsoFusedSlice& s = Chunk_slices[j];
    mx = s.maxval > mx ? s.maxval : mx;
    band = s.band > band ? s.band : band;
    span += s.span;
    failed = failed || s.failed;
  }
  *maxval = mx;
  bool f[MAX_POOL_THREADS];
  int counts[MAX_POOL_THREADS];
  for (int t = 0; t < T; ++t) {
    Chunk_places[t] = ChunkPlace{t, T, 0, false};
    dispatch_thread(t, chunk_place, &Chunk_places[t]);
  }
  wait_for_threads();
  size_t kept = 0;
  for (int t = 0; t < T; ++t) {
    f[t] = Chunk_places[t].failed || failed;
    failed = failed || f[t];
    counts[t] = Chunk_places[t].count;
    kept += static_cast<size_t>(counts[t]);
  }
  iso_fresh_span_done(whole.level, f, counts, T);
  if (failed) return -1;
  *kept_out = static_cast<int>(kept);
  *span_out = span;
  *band_out = band;
  return 1;
}

// Builds and compacts the list of an unstructured part, T pool threads (1: the calling thread).
// one_level: a part of one element type with plain values, on the pool, keeps only the records
// that span the level. 1 when it did, 0 when the whole list was built, -1 when a one-level list
// could not be had (nothing usable was built).
int unstructured_fused(int slot, int var, float level, int T, float* maxval, int* kept_out, int* span_out,
                        float* band_out, bool one_level) {
  auto& slices = Fused_slices;
  static std::vector<int> at[ISOCELL_MAP_ROWS][MAX_POOL_THREADS];
  const float* val = node_values(slot, var);
  PART* p = Parts[slot];
  const bool undef = var_has_undef(var);
  float mx = start_max(slot, val);
  // A part of one element type is cut at the level as its list is made. Not tetrahedra: each cut
  // edge is met by many of them, so their cut costs more than the list pass hides, and a slice
  // through the thick of a surface would keep the others waiting; they are cut afterwards in
  // even shares of the spanning cells.
  const bool cut = N_isocell_map == 1 && T >= 2 &&
                   Iso_etype_prim[Iso_etype_row[Isocell_map[0].type]].prim != ISO_TET &&
                   iso_fused_begin_cells(slot, val, level, T);
  if (one_level) {
    const int corners = Iso_etype_prim[Iso_etype_row[Isocell_map[0].type]].corners;
    one_level = N_isocell_map == 1 && T >= 2 && !undef && (corners == 4 || corners == 8);
  }
  if (one_level && !cut) {
    const int type = Isocell_map[0].type;
    const int corners = Iso_etype_prim[Iso_etype_row[type]].corners;
    const int C = map_rows_cells(0);
    int stride = 0;
    const int32_t* block = rows_block(slot, type, C, corners, &stride);
    const IsoFusedSlice whole{0, T, mx, p->ele_con[type], block, stride, val, undef, corners, 0, 0, C - 1, level,
                              0, 0, 0.0f, nullptr, false, slot, type, Iso_etype_prim[Iso_etype_row[type]].prim,
                              false, nullptr};
    return one_level_chunked(whole, T, maxval, kept_out, span_out, band_out);
  }
  for (int r = 0; r < N_isocell_map; ++r) {
    const int type = Isocell_map[r].type;
    const int base = r ? Isocell_map[r - 1].count : 0;
    const int C = map_rows_cells(r);
    const int corners = Iso_etype_prim[Iso_etype_row[type]].corners;
    int stride = 0;
    const int32_t* block = rows_block(slot, type, C, corners, &stride);
    for (int t = 0; t < T; ++t) {
      IsoFusedSlice& s = slices[r][t];
      at[r][t].clear();
      s = IsoFusedSlice{t, T, mx, p->ele_con[type], block, stride, val, undef, corners, base, 0, -1, level,
                        0, 0, 0.0f, &at[r][t], false, slot, type, Iso_etype_prim[Iso_etype_row[type]].prim, cut,
                        nullptr};
      if (one_level) {
        One_level_recs[t].clear();
        s.recs = &One_level_recs[t];
      }
      slice_range(t, T, C, &s.first, &s.last);
      if (T > 1) dispatch_thread(t, fused_worker, &s);
    }
    if (T > 1) {
      wait_for_threads();
      mx = slices[r][0].maxval;
    } else {
      fused_slice(slices[r][0]);
      mx = slices[r][0].maxval;
    }
  }
  *maxval = mx;
  if (one_level) {
    bool failed = false;
    size_t kept = 0;
    int span = 0;
    float band = 0.0f;
    bool f[MAX_POOL_THREADS];
    int counts[MAX_POOL_THREADS];
    for (int t = 0; t < T; ++t) {
      const IsoFusedSlice& s = slices[0][t];
      failed = failed || s.failed;
      kept += One_level_recs[t].size();
      span += s.span;
      band = s.band > band ? s.band : band;
      f[t] = s.failed;
      counts[t] = static_cast<int>(One_level_recs[t].size());
    }
    if (failed) {
      if (cut) iso_fused_end(false);
      iso_fresh_span_done(level, f, counts, T);
      return -1;
    }
    if (cut) iso_fused_end(true);
    iso_fresh_span_done(level, f, counts, T);
    *kept_out = static_cast<int>(kept);
    *span_out = span;
    *band_out = band;
    return 1;
  }
  if (cut) iso_fused_end(true);
  // Blocks move down in list order; a block with nothing dropped before it stays in place.
  int kept = 0, span = 0;
  float band = 0.0f;
  bool failed = false;
  for (int r = 0; r < N_isocell_map; ++r)
    for (int t = 0; t < T; ++t) {
      const IsoFusedSlice& s = slices[r][t];
      const int front = s.base + s.first;
      if (s.kept && front != kept) std::memmove(Isocell + kept, Isocell + front, sizeof(ISOCELL_LIST) * s.kept);
      kept += s.kept;
      span += s.span;
      if (s.band > band) band = s.band;
      failed = failed || s.failed;
    }
  *kept_out = kept;
  *span_out = span;
  *band_out = band;
  // Spanning positions for the cut of this level: the slices' own when the part has one type.
  if (N_isocell_map == 1) {
    bool f[MAX_POOL_THREADS];
    int counts[MAX_POOL_THREADS];
    for (int t = 0; t < T; ++t) {
      iso_fresh_span_slice(t).swap(at[0][t]);
      f[t] = slices[0][t].failed;
      counts[t] = slices[0][t].kept;
    }
    iso_fresh_span_done(level, f, counts, T);
    return 0;
  }
  std::vector<int>& all = iso_fresh_span_slice(0);
  int zero = 0;
  try {
    int before = 0;
    for (int r = 0; r < N_isocell_map && !failed; ++r)
      for (int t = 0; t < T; ++t) {
        for (int q : at[r][t]) all.push_back(before + q);
        before += slices[r][t].kept;
      }
  } catch (const std::bad_alloc&) {
    failed = true;
  }
  iso_fresh_span_done(level, &failed, &zero, 1);
  return 0;
}

}  // namespace

namespace {

void* block_slice_worker(void* arg) {
  IsoBlockSlice* s = static_cast<IsoBlockSlice*>(arg);
  block_slice(*s);
  s->mx = static_cast<float>(qelthread_reduce_dmax(s->mx, s->T));
  // The reduction is the pool's barrier: every slice has cut.
  if (s->cut) iso_fused_seams(s->t);
  return nullptr;
}

// The pooled list build of a block, its compaction and the cut of its level in one pass.
void block_isolists(int slot, int var, float* bandwidth, float* maxval, float level, int* nspan, int T) {
  static IsoBlockSlice slices[MAX_POOL_THREADS];
  const float* val = node_values(slot, var);
  PART* p = Parts[slot];
  const bool undef = var_has_undef(var);
  const float start = start_max(slot, val);
  // Each slice's cells use the nodes from its first cell's lowest to its last cell's highest.
  int lo[MAX_POOL_THREADS], hi[MAX_POOL_THREADS];
  const int n = Conmany[p->cell_type];
  for (int t = 0; t < T; ++t) {
    IsoBlockSlice& s = slices[t];
    s = IsoBlockSlice{val, slot, p->cell_type, t, T, undef, false, level, start, 0, -1, 0, 0, 0.0f};
    slice_range(t, T, p->ncells, &s.first, &s.last);
    int a[ISO_MAX_CORNERS], b[ISO_MAX_CORNERS];
    lo[t] = -1;
    hi[t] = -2;
    if (s.first <= s.last && structured_cell_nodes(slot, p->cell_type, s.first, a, 0) == 1 &&
        structured_cell_nodes(slot, p->cell_type, s.last, b, 0) == 1) {
      lo[t] = *std::min_element(a, a + n);
      hi[t] = *std::max_element(b, b + n);
    }
  }
  const bool cut = iso_fused_begin(slot, val, level, T, lo, hi);
  for (int t = 0; t < T; ++t) {
    slices[t].cut = cut;
    dispatch_thread(t, block_slice_worker, &slices[t]);
  }
  wait_for_threads();
  int kept = 0, span = 0;
  float band = 0.0f;
  for (int t = 0; t < T; ++t) {
    const IsoBlockSlice& c = slices[t];
    if (c.kept && c.first != kept) std::memmove(Isocell + kept, Isocell + c.first, sizeof(ISOCELL_LIST) * c.kept);
    kept += c.kept;
    span += c.span;
    if (c.band > band) band = c.band;
  }
  if (cut) iso_fused_end(true);
  *maxval = slices[0].mx;
  N_isocells = kept;
  *bandwidth = band;
  *nspan = span;
}

}  // namespace

int load_structured_isovalues_threads(int slot, int var, float* maxval, int T) {
  if (T > MAX_POOL_THREADS) T = MAX_POOL_THREADS;
  static ISO_SLICE_S slices[MAX_POOL_THREADS];
  const float* val = node_values(slot, var);
  PART* p = Parts[slot];
  float mx = start_max(slot, val);
  for (int t = 0; t < T; ++t) {
    ISO_SLICE_S& s = slices[t];
    s = ISO_SLICE_S{val, slot, var, mx, p->cell_type, t, 0, -1, T};
    slice_range(t, T, p->ncells, &s.first, &s.last);
    dispatch_thread(t, structured_isovalues_worker, &s);
  }
  wait_for_threads();
  *maxval = slices[0].maxval;
  return 1;
}

int load_unstructured_isovalues_threads(int slot, int var, float* maxval, int T) {
  if (T > MAX_POOL_THREADS) T = MAX_POOL_THREADS;
  static ISO_SLICE_U slices[MAX_POOL_THREADS];
  const float* val = node_values(slot, var);
  PART* p = Parts[slot];
  float mx = start_max(slot, val);
  for (int r = 0; r < N_isocell_map; ++r) {
    const int type = Isocell_map[r].type;
    const int base = r ? Isocell_map[r - 1].count : 0;
    const int C = map_rows_cells(r);
    for (int t = 0; t < T; ++t) {
      ISO_SLICE_U& s = slices[t];
      s = ISO_SLICE_U{t, mx, p->ele_con[type], val, var, Iso_etype_prim[Iso_etype_row[type]].corners, base, 0, -1, T};
      slice_range(t, T, C, &s.first, &s.last);
      dispatch_thread(t, unstructured_isovalues_worker, &s);
    }
    wait_for_threads();
    mx = slices[0].maxval;
  }
  *maxval = mx;
  return 1;
}

namespace {

int make_isolists(int slot, int var, float* bandwidth, float* maxval, float level, int* nspan, int nthreads,
                  bool one_level) {
  Isocell_one_level = false;
  *bandwidth = 0.0f;
  *nspan = 0;
  if (slot < 0 || slot >= MAXPART1 || !Parts[slot]) return -1;
  if (N_isocell_map == 0) build_isocell_map(slot);
  if (N_isocell_map == 0) {
    N_isocells = 0;
    return 1;
  }
  if (!node_values(slot, var)) return -1;
  N_isocells = Isocell_map[N_isocell_map - 1].count;
  if (init_isocell_lists(N_isocells) != 1) {
    char msg[CX_ERR_MSG_LEN];
    std::snprintf(msg, sizeof msg, "C/RE-ALLOCing Iso-cell lists at N_isocells = %d", N_isocells);
    CX_FAIL(1, "create_isolists", msg);
    N_isocells = 0;
    return -1;
  }
  const bool structured = Parts[slot]->structure != 0;
  // The reduction needs every thread of the pool, so more threads than the pool has are not asked.
  int T = nthreads;
  if (T > get_max_threads()) T = get_max_threads();
  if (T > MAX_POOL_THREADS) T = MAX_POOL_THREADS;
  if (structured && T >= 2) {
    block_isolists(slot, var, bandwidth, maxval, level, nspan, T);
    Isocell_sorted = 0;
    sort_isocell_list();
    return 1;
  }
  if (!structured) {
    int kept = 0, span = 0;
    float band = 0.0f;
    const int made = unstructured_fused(slot, var, level, T < 1 ? 1 : T, maxval, &kept, &span, &band, one_level);
    Isocell_one_level = made == 1;
    if (made < 0) unstructured_fused(slot, var, level, T < 1 ? 1 : T, maxval, &kept, &span, &band, false);
    N_isocells = kept;
    Isocell_sorted = 0;
    sort_isocell_list();
    *bandwidth = band;
    *nspan = span;
    return 1;
  }
  if (T < 2)
    structured ? load_structured_isovalues(slot, var, maxval) : load_unstructured_isovalues(slot, var, maxval);
  else if (structured)
    load_structured_isovalues_threads(slot, var, maxval, T);
  else
    load_unstructured_isovalues_threads(slot, var, maxval, T);
  // Compaction: each slice packs its own records to its front, then the blocks move down in order.
  const bool undef = var_has_undef(var);
  int kept = 0, span = 0;
  float band = 0.0f;
  if (T < 2) {
    std::vector<int>& at = iso_fresh_span_slice(0);
    IsoCompactSlice one{undef, level, 0, N_isocells - 1, 0, 0, 0.0f, &at, false};
    compact_isocell_worker(&one);
    kept = one.kept;
    span = one.span;
    band = one.band;
    iso_fresh_span_done(level, &one.failed, &one.kept, 1);
  } else {
    static IsoCompactSlice slices[MAX_POOL_THREADS];
    for (int t = 0; t < T; ++t) {
      slices[t] = IsoCompactSlice{undef, level, 0, -1, 0, 0, 0.0f, &iso_fresh_span_slice(t), false};
      slice_range(t, T, N_isocells, &slices[t].first, &slices[t].last);
      dispatch_thread(t, compact_isocell_worker, &slices[t]);
    }
    wait_for_threads();
    for (int t = 0; t < T; ++t) {
      const IsoCompactSlice& c = slices[t];
      if (c.kept && c.first != kept) std::memmove(Isocell + kept, Isocell + c.first, sizeof(ISOCELL_LIST) * c.kept);
      kept += c.kept;
      span += c.span;
      if (c.band > band) band = c.band;
    }
    bool failed[MAX_POOL_THREADS];
    int counts[MAX_POOL_THREADS];
    for (int t = 0; t < T; ++t) {
      failed[t] = slices[t].failed;
      counts[t] = slices[t].kept;
    }
    iso_fresh_span_done(level, failed, counts, T);
  }
  N_isocells = kept;
  Isocell_sorted = 0;
  sort_isocell_list();
  *bandwidth = band;
  *nspan = span;
  return 1;
}

}  // namespace

int create_isolists(int slot, int var, float* bandwidth, float* maxval, float level, int* nspan, int nthreads) {
  return make_isolists(slot, var, bandwidth, maxval, level, nspan, nthreads, false);
}

int create_isolists_one_level(int slot, int var, float* bandwidth, float* maxval, float level, int* nspan,
                              int nthreads) {
  return make_isolists(slot, var, bandwidth, maxval, level, nspan, nthreads, true);
}

// ---- Sorts.

namespace {

inline void swap_rec(ISOCELL_LIST& a, ISOCELL_LIST& b) {
  const ISOCELL_LIST t = a;
  a = b;
  b = t;
}

// Straight insertion over [l, r]: a record moves down past every greater key.
void insertion_range(ISOCELL_LIST* a, int l, int r) {
  for (int j = l + 1; j <= r; ++j) {
    const ISOCELL_LIST rec = a[j];
    int i = j - 1;
    for (; i >= l; --i) {
      if (!(a[i].min > rec.min)) break;
      a[i + 1] = a[i];
    }
    a[i + 1] = rec;
  }
}

}  // namespace

void insertion_sort_isocells(int n, ISOCELL_LIST* a) {
  if (n > 1) insertion_range(a, 0, n - 1);
}

void shell_sort_isocells(int n, ISOCELL_LIST* a) {
  if (n < 2) return;
  long long h = 1;
  do h = 3 * h + 1;
  while (h <= n - 1);
  do {
    h /= 3;
    const int s = static_cast<int>(h);
    for (int i = s; i < n; ++i) {
      const ISOCELL_LIST v = a[i];
      int j = i;
      while (a[j - s].min > v.min) {
        a[j] = a[j - s];
        j -= s;
        if (j < s) break;
      }
      a[j] = v;
    }
  } while (h > 1);
}

int quick_sort_isocells(int n, ISOCELL_LIST* a) {
  int stack[N_QSTACK];
  int top = 0;
  int l = 0, r = n - 1;
  for (;;) {
    if (r - l < 7) {
      insertion_range(a, l, r);
      if (top == 0) return 1;
      r = stack[--top];
      l = stack[--top];
      continue;
    }
    const int m = (l + r) / 2;
    swap_rec(a[m], a[l + 1]);
    if (a[l + 1].min > a[r].min) swap_rec(a[l + 1], a[r]);
    if (a[l].min > a[r].min) swap_rec(a[l], a[r]);
    if (a[l + 1].min > a[l].min) swap_rec(a[l + 1], a[l]);
    const ISOCELL_LIST pivot = a[l];
    const float p = pivot.min;
    int i = l + 1, j = r;
    for (;;) {
      do ++i;
      while (a[i].min < p);
      do --j;
      while (a[j].min > p);
      if (j < i) break;
      swap_rec(a[i], a[j]);
    }
    a[l] = a[j];
    a[j] = pivot;
    if (top + 2 > N_QSTACK) {
      std::fprintf(stderr, "E>quick_sort_isocells():  N_QSTACK(%d) < jstack(%d)\n", N_QSTACK, top + 2);
      return -1;
    }
    if (r - i + 1 >= j - l) {
      stack[top++] = i;
      stack[top++] = r;
      r = j - 1;
    } else {
      stack[top++] = l;
      stack[top++] = j - 1;
      l = i;
    }
  }
}

int order_largest_parts_first(int n, int* list) {
  if (n <= 1 || !list) return Cx_err;
  if (alloc_tmp_isocell_list(n) != 0) {
    CX_ERROR("order_largest_parts_first", "allocating (int*) epn_parent parts array");
    return Cx_err;
  }
  for (int i = 0; i < n; ++i) {
    const int client = list[i];
    const int slot = valid_part_number(client) ? Part_cross[client] : -1;
    if (slot < 0 || !Parts[slot]) {
      char msg[CX_ERR_MSG_LEN];
      std::snprintf(msg, sizeof msg, "- undefined internal part id(%d) for external part id(%d)", slot, client);
      CX_FAIL(14, "order_largest_parts_first", msg);
      return 14;
    }
    const PART* p = Parts[slot];
    long long elems = 0;
    for (int t = 0; t < DEFINED_TYPES; ++t) elems += p->ne[t];
    const long long size = elems > p->nnode ? elems : p->nnode;
    Tmp_isocell[i] = ISOCELL_LIST{client, static_cast<float>(size), 0};
  }
  if (n <= 20) {
    insertion_sort_isocells(n, Tmp_isocell);
  } else if (n <= 1000) {
    shell_sort_isocells(n, Tmp_isocell);
  } else if (quick_sort_isocells(n, Tmp_isocell) != 1) {
    CX_FAIL(8, "order_largest_parts_first", "exceeding max stack dimension");
    return 8;
  }
  for (int j = 0; j < n; ++j) list[j] = Tmp_isocell[n - 1 - j].cell;
  return Cx_err;
}
