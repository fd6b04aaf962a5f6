#include "plugins/userd_change.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "model/activetime.h"
#include "model/part.h"
#include "model/triplesplit.h"
#include "ownformat/geom.h"
#include "plugins/userd_geom.h"
#include "plugins/userd_read.h"
#include "results/varlists.h"
#include "server/errors.h"
#include "server/poolslices.h"
#include "server/tempmem.h"

namespace {

constexpr int RANGE_VALUES = 9;
constexpr int EXTENT_RUN = 4096;  // triples blended and measured while they sit in cache
constexpr int64_t POOL_MIN_TRIPLES = 1 << 15;  // per pool thread

bool dataset_part(const PART* p) { return p && p->part_kind == 0 && p->pframe_instance == 0; }

bool active(const PART* p) {
  return valid_part_number(p->gui_part_num) && Actpart[p->gui_part_num] == 1;
}

constexpr int LANES = 12;  // four triples: whole vectors of any width up to 4 lanes, 3 x 4
// Floats ahead of the blend asked for: both steps were written by the plug-in well before, and
// the processor's own fetching alone leaves the blend waiting on them.
constexpr int BLEND_AHEAD = 512;
constexpr size_t LINE = 64;

// Bounds of n triples into lo and hi, one component after the other as the values come.
void bounds_in_order(const float (*xyz)[3], int n, float lo[3], float hi[3]) {
  for (int g = 0; g < n; ++g)
    for (int c = 0; c < 3; ++c) {
      lo[c] = std::min(lo[c], xyz[g][c]);
      hi[c] = std::max(hi[c], xyz[g][c]);
    }
}

// The first zero of component c among n triples (+0 when none).
float first_zero(const float (*xyz)[3], int n, int c) {
  for (int g = 0; g < n; ++g)
    if (xyz[g][c] == 0.0f) return xyz[g][c];
  return 0.0f;
}

// v = f x next + (1 - f) x held, over n values.
void blend(float* v, const float* held, int64_t n, float f) {
  for (int64_t k = 0; k < n; ++k) v[k] = f * v[k] + (1.0f - f) * held[k];
}

// v = f x next + (1 - f) x v over n values; each value alone, so any grouping gives the same.
void blend_toward(float* __restrict v, const float* __restrict next, int64_t n, float f) {
  const float g = 1.0f - f;
  for (int64_t k = 0; k < n; ++k) v[k] = f * next[k] + g * v[k];
}

#if !defined(__SSE2__)
// One step of the twelve lanes; a fixed trip count and no aliasing let the compiler turn it
// into whole-vector minimum and maximum instructions.
inline void lanes_widen(float* __restrict lo, float* __restrict hi, const float* __restrict x) {
  for (int l = 0; l < LANES; ++l) {
    lo[l] = x[l] < lo[l] ? x[l] : lo[l];
    hi[l] = x[l] > hi[l] ? x[l] : hi[l];
  }
}
#endif

// The three rows of a part that a run of triples is split into as it is blended: component c
// of triple i goes to rows[c][i].
using SplitRows = float* const*;

// Lines asked for one at a time among the blend's own loads (the next part's map): asked for
// all at once, most of them were still on their way when the map was read.
struct LinesAhead {
  uintptr_t at = 0, end = 0;  // addresses: the last step may pass the end
  void ask_one() {
    if (at < end) {
      __builtin_prefetch(reinterpret_cast<const void*>(at));
      at += LINE;
    }
  }
};

// Twelve lanes (four triples side by side) widened by the whole blocks of n triples, blended
// first when next is given, in one pass while the values are in registers; split into the rows
// too when they are given (kSplit). Gives the triples done.
template <bool kSplit>
int lanes_over(float* __restrict v, const float* __restrict next, int n, float f, float* llo, float* lhi,
               SplitRows rows, LinesAhead* ahead) {
  const int whole = n / (LANES / 3) * LANES;
  int k = 0;
#if defined(__SSE2__)
  // four triples into the rows, from the vectors that hold them
  const auto split = [rows](int at, __m128 a, __m128 b, __m128 c) {
    __m128 x, y, z;
    split_four_triples(a, b, c, x, y, z);
    const int i = at / 3;
    _mm_storeu_ps(rows[0] + i, x);
    _mm_storeu_ps(rows[1] + i, y);
    _mm_storeu_ps(rows[2] + i, z);
  };
  __m128 lo0 = _mm_loadu_ps(llo), lo1 = _mm_loadu_ps(llo + 4), lo2 = _mm_loadu_ps(llo + 8);
  __m128 hi0 = _mm_loadu_ps(lhi), hi1 = _mm_loadu_ps(lhi + 4), hi2 = _mm_loadu_ps(lhi + 8);
  // minps(x, lo) is x < lo ? x : lo, the plain loop's choice, ties and NaN alike
  const auto widen4 = [](__m128 x, __m128& lo, __m128& hi) {
    lo = _mm_min_ps(x, lo);
    hi = _mm_max_ps(x, hi);
  };
  if (next) {
    const __m128 F = _mm_set1_ps(f), G = _mm_set1_ps(1.0f - f);
    const auto mix = [&](int at) {
      const __m128 x = _mm_add_ps(_mm_mul_ps(F, _mm_loadu_ps(next + at)), _mm_mul_ps(G, _mm_loadu_ps(v + at)));
      _mm_storeu_ps(v + at, x);
      return x;
    };
    for (; k < whole; k += LANES) {
      __builtin_prefetch(next + k + BLEND_AHEAD);
      __builtin_prefetch(v + k + BLEND_AHEAD, 1);
      if (kSplit) ahead->ask_one();
      const __m128 a = mix(k), b = mix(k + 4), c = mix(k + 8);
      widen4(a, lo0, hi0);
      widen4(b, lo1, hi1);
      widen4(c, lo2, hi2);
      if (kSplit) split(k, a, b, c);
    }
  } else {
    for (; k < whole; k += LANES) {
      if (kSplit) ahead->ask_one();
      const __m128 a = _mm_loadu_ps(v + k), b = _mm_loadu_ps(v + k + 4), c = _mm_loadu_ps(v + k + 8);
      widen4(a, lo0, hi0);
      widen4(b, lo1, hi1);
      widen4(c, lo2, hi2);
      if (kSplit) split(k, a, b, c);
    }
  }
  _mm_storeu_ps(llo, lo0), _mm_storeu_ps(llo + 4, lo1), _mm_storeu_ps(llo + 8, lo2);
  _mm_storeu_ps(lhi, hi0), _mm_storeu_ps(lhi + 4, hi1), _mm_storeu_ps(lhi + 8, hi2);
#else
  static_cast<void>(ahead);
  for (; k < whole; k += LANES) {
    if (next) blend_toward(v + k, next + k, LANES, f);
    lanes_widen(llo, lhi, v + k);
  }
  if (kSplit)
    for (int i = 0; i < k / 3; ++i)
      for (int c = 0; c < 3; ++c) rows[c][i] = v[3 * i + c];
#endif
  return k / 3;
}

// n triples at v blended toward next (when given) and lo and hi widened by them, and split into
// the rows when they are given. The bounds run in twelve lanes; every lane keeps the first of
// equal values, as the plain loop does; only zeros (+0 and -0 compare equal) can differ between
// lanes, and a zero bound that the run brought in takes the sign of the run's first zero, as in
// the plain loop. So the bounds do not depend on where the runs start and end.
void blend_and_widen(float (*xyz)[3], const float* next, int n, float f, float lo[3], float hi[3],
                     SplitRows rows = nullptr, LinesAhead* ahead = nullptr) {
  const float lo0[3] = {lo[0], lo[1], lo[2]}, hi0[3] = {hi[0], hi[1], hi[2]};
  float* v = &xyz[0][0];
  float llo[LANES], lhi[LANES];
  for (int l = 0; l < LANES; ++l) llo[l] = lo[l % 3], lhi[l] = hi[l % 3];
  LinesAhead none;
  const int done = rows ? lanes_over<true>(v, next, n, f, llo, lhi, rows, ahead ? ahead : &none)
                        : lanes_over<false>(v, next, n, f, llo, lhi, rows, &none);
  for (int l = 0; l < LANES; ++l) {
    lo[l % 3] = std::min(lo[l % 3], llo[l]);
    hi[l % 3] = std::max(hi[l % 3], lhi[l]);
  }
  if (next) blend_toward(v + 3 * done, next + 3 * done, 3LL * (n - done), f);
  bounds_in_order(xyz + done, n - done, lo, hi);
  if (rows)
    for (int i = done; i < n; ++i)
      for (int c = 0; c < 3; ++c) rows[c][i] = xyz[i][c];
  for (int c = 0; c < 3; ++c) {
    if (lo[c] == 0.0f && lo0[c] != 0.0f) lo[c] = first_zero(xyz, n, c);
    if (hi[c] == 0.0f && hi0[c] != 0.0f) hi[c] = first_zero(xyz, n, c);
  }
}

// Every entry is written before it is read: no zeroing.
int interpolation_scratch(int64_t n) {
  if (n >= INT32_MAX || temp_alloc(T_SCAL2, static_cast<int>(n), 0, 0) != 1) {
    CX_FAIL(CXE_MEMORY, "update_userd_coords", "Can not allocate memory to do interpolation");
    return Cx_err;
  }
  return 0;
}

int global_coords_at(USERD_READER* r, int step, float (*into)[3]) {
  r->set_time_step(step);
  if (r->get_global_coords(into) == -1) {
    CX_FAIL(CXE_READ, "update_userd_coords", "Trouble getting global coords");
    return CXE_READ;
  }
  Global_coords_loaded = 1;
  return 0;
}

// v[i] == first + i for every i < n (first + n - 1 fits an int). Sixteen entries are compared
// before each look at the result, so another map stops early.
bool names_run_from(const int32_t* v, int n, int32_t first) {
  int i = 0;
#if defined(__SSE2__)
  constexpr int BLOCK = 16;
  __m128i want = _mm_add_epi32(_mm_set1_epi32(first), _mm_setr_epi32(0, 1, 2, 3));
  const __m128i four = _mm_set1_epi32(4);
  for (; i + BLOCK <= n; i += BLOCK) {
    __m128i diff = _mm_setzero_si128();
    for (int k = 0; k < BLOCK; k += 4) {
      diff = _mm_or_si128(diff, _mm_xor_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(v + i + k)), want));
      want = _mm_add_epi32(want, four);
    }
    if (_mm_movemask_epi8(_mm_cmpeq_epi32(diff, _mm_setzero_si128())) != 0xffff) return false;
  }
#endif
  for (; i < n; ++i)
    if (v[i] != first + i) return false;
  return true;
}

// crd_components_source of a part, with the usual map (a run of nodes within the held triples)
// recognised a vector at a time; any other map gets the full check.
int32_t nodes_source(const PART* p) {
  const int32_t* map = p->fnode_map;
  const int n = p->nnode;
  if (map && n >= 1 && ta_pointer(T_GCOORD) && map[1] >= 1 &&
      static_cast<int64_t>(map[1]) + n - 1 <= ta_capacity(T_GCOORD) && names_run_from(map + 1, n, map[1]))
    return map[1];
  return crd_components_source(p);
}

constexpr size_t MAP_AHEAD_BYTES = 4096;  // past the first page the processor's own fetching has the stream

// The fields of a part record an update reads, asked for ahead of their use.
void ask_for_record(const PART* p) {
  __builtin_prefetch(&p->gui_part_num);
  __builtin_prefetch(&p->structure);
  __builtin_prefetch(&p->nnode);
  __builtin_prefetch(&p->geom_step);
  __builtin_prefetch(&p->fnode_map);
}

// The lines of the start of a part's node map, to be asked for ahead: each map lies apart from
// the others and is cold by the next update, so its check would otherwise wait on its lines one
// page at a time.
void map_lines(const PART* p, LinesAhead* ahead) {
  if (!p->fnode_map || p->nnode < 1) return;
  ahead->at = reinterpret_cast<uintptr_t>(p->fnode_map);
  ahead->end = ahead->at + std::min(MAP_AHEAD_BYTES, (static_cast<size_t>(p->nnode) + 1) * sizeof(int32_t));
}

// Those lines asked for all at once.
void ask_for_map(const PART* p) {
  LinesAhead ahead;
  map_lines(p, &ahead);
  while (ahead.at < ahead.end) ahead.ask_one();
}

// The highest global node (from 1) the part's node map names; its nodes are read from the
// triples up to it.
int highest_mapped(const PART* p) {
  const int32_t* map = p->fnode_map;
  if (!map) return 0;
  int32_t hi = 0;
  for (int i = 1; i <= p->nnode; ++i) hi = std::max(hi, map[i]);
  return hi;
}

// Blends and widens lo and hi with the triples [from, to), a cache-sized run at a time.
void blend_and_bound(int from, int to, bool blended, float frac, float lo[3], float hi[3]) {
  for (int g = from; g < to; g += EXTENT_RUN) {
    const int run = std::min(EXTENT_RUN, to - g);
    blend_and_widen(TA.gcoord.p + g, blended ? TA.scal2.p + 3LL * g : nullptr, run, frac, lo, hi);
  }
}

// The n triples from g, none blended yet, blended and measured as blend_and_bound does, and
// split into the rows of a part whose nodes they are in the same pass: the blended triples are
// written once more only to the part, not read back from the held step.
void blend_bound_and_fill(int g, int n, bool blended, float frac, float lo[3], float hi[3], PART* p,
                          LinesAhead* ahead) {
  for (int d = 0; d < n; d += EXTENT_RUN) {
    const int run = std::min(EXTENT_RUN, n - d);
    float* const rows[3] = {p->coords[0] + 1 + d, p->coords[1] + 1 + d, p->coords[2] + 1 + d};
    blend_and_widen(TA.gcoord.p + g + d, blended ? TA.scal2.p + 3LL * (g + d) : nullptr, run, frac, lo, hi, rows,
                    ahead);
  }
}

// The parts of an update on the pool, with where their nodes lie (crd_components_source).
struct PoolFill {
  std::vector<PART*> parts;
  std::vector<int32_t> source;
};

// The blend, the extents and the parts' coordinates in slices of the nodes on the pool. Each
// thread fills the parts whose nodes lie in its own slice while they are in its cache; the
// parts that reach into other slices are filled after all slices are done. Each slice is
// bounded from the extents as they were; the minimum and maximum that keep the first of equal
// values combine in slice order as one pass would.
void fill_on_pool(PoolFill& f, int slices, bool blended, float frac, float s) {
  float lo[3] = {EXmin, EYmin, EZmin}, hi[3] = {EXmax, EYmax, EZmax};
  const int64_t step = Number_unodes / slices;  // as pool_slices cuts the nodes
  const auto slice_of = [&](int64_t g) { return static_cast<int>(std::min<int64_t>(g / step, slices - 1)); };
  std::vector<std::vector<size_t>> own(static_cast<size_t>(slices));
  std::vector<size_t> across;
  // The parts' arrays in their order on this thread.
  for (size_t k = 0; k < f.parts.size(); ++k) {
    PART* p = f.parts[k];
    int32_t& src = f.source[k];
    if (src != 0 && !prepare_crd_components(p)) src = 0;
    p->geom_step = s;
    if (src == 0) continue;
    const int64_t last = static_cast<int64_t>(src) - 1 + p->nnode - 1;  // triple index
    if (src >= 1 && last < Number_unodes && slice_of(src - 1) == slice_of(last))
      own[static_cast<size_t>(slice_of(src - 1))].push_back(k);
    else
      across.push_back(k);
  }
  float slo[MAX_POOL_THREADS][3], shi[MAX_POOL_THREADS][3];
  pool_slices(Number_unodes, POOL_MIN_TRIPLES, [&](int64_t first, int64_t last, int t) {
    float* l = slo[t];
    float* h = shi[t];
    for (int c = 0; c < 3; ++c) l[c] = lo[c], h[c] = hi[c];
    int64_t done = first;
    for (size_t k : own[static_cast<size_t>(t)]) {
      const int64_t need = static_cast<int64_t>(f.source[k]) - 1 + f.parts[k]->nnode;
      for (; done < need; done += EXTENT_RUN)
        blend_and_bound(static_cast<int>(done), static_cast<int>(std::min<int64_t>(done + EXTENT_RUN, last)), blended,
                        frac, l, h);
      gather_crd_components(f.parts[k], f.source[k], true);
    }
    if (done < last) blend_and_bound(static_cast<int>(done), static_cast<int>(last), blended, frac, l, h);
  });
  for (int t = 0; t < slices; ++t)
    for (int c = 0; c < 3; ++c) {
      lo[c] = std::min(lo[c], slo[t][c]);
      hi[c] = std::max(hi[c], shi[t][c]);
    }
  set_model_extents(lo, hi);
  pool_slices(static_cast<int64_t>(across.size()), 1, [&](int64_t first, int64_t last, int) {
    for (int64_t i = first; i < last; ++i) {
      const size_t k = across[static_cast<size_t>(i)];
      gather_crd_components(f.parts[k], f.source[k], true);
    }
  });
}

int update_unstructured(USERD_READER* r, const std::vector<int>& slots, int step, float frac, float s) {
  if (temp_alloc(T_GCOORD, Number_unodes + 1, 0, 0) != 1) {
    CX_FAIL(CXE_MEMORY, "update_userd_coords", "trouble allocating temp coords");
    return Cx_err;
  }
  // the pool takes work only from the main thread
  const int slices = on_pool_thread() ? 1 : pool_slice_count(Number_unodes, POOL_MIN_TRIPLES);
  PoolFill pf;
  if (slices > 1) {
    // a slot listed twice is filled once, as its step is already s the second time
    std::vector<char> taken(static_cast<size_t>(Numparts), 0);
    for (int slot : slots) {
      PART* p = Parts[slot];
      if (p->structure != 0 || !active(p) || p->geom_step == s || taken[static_cast<size_t>(slot)]) continue;
      taken[static_cast<size_t>(slot)] = 1;
      pf.parts.push_back(p);
    }
  }
  pf.source.resize(pf.parts.size());
  int rc = 0;
  // With the pool, where the parts' nodes lie is found (reading only their maps) while the
  // plug-in reads the step.
  pool_slices_beside(
      static_cast<int64_t>(pf.parts.size()), 1,
      [&](int64_t first, int64_t last, int) {
        for (int64_t k = first; k < last; ++k) pf.source[k] = nodes_source(pf.parts[k]);
      },
      [&] { rc = global_coords_at(r, step, TA.gcoord.p); });
  if (rc) return rc;
  const int64_t n = 3LL * Number_unodes;
  const bool blended = frac > Remainder_tol;
  if (blended) {
    rc = interpolation_scratch(n + 3);
    if (rc) return rc;
    // the next step lands in the scratch and is blended into the held one
    rc = global_coords_at(r, step + 1, reinterpret_cast<float(*)[3]>(TA.scal2.p));
    if (rc) return rc;
  }
  if (slices > 1) {
    fill_on_pool(pf, slices, blended, frac, s);
    return 0;
  }
  // One thread: fill each part as soon as every node it names is final, while those triples
  // are still in cache. The parts are filled in their own order; a part reaching past the
  // nodes waits for the whole pass.
  float lo[3] = {EXmin, EYmin, EZmin}, hi[3] = {EXmax, EYmax, EZmax};
  int done = 0;  // triples blended and measured
  const auto advance_to = [&](int need) {
    for (; done < need; done += EXTENT_RUN)
      blend_and_bound(done, std::min(done + EXTENT_RUN, Number_unodes), blended, frac, lo, hi);
  };
  const size_t count = slots.size();
  if (count > 0) ask_for_record(Parts[slots[0]]);
  if (count > 1) ask_for_record(Parts[slots[1]]);
  if (count > 0) ask_for_map(Parts[slots[0]]);
  for (size_t i = 0; i < count; ++i) {
    // the record two parts on and the map of the next are on their way while this one is filled
    if (i + 2 < count) ask_for_record(Parts[slots[i + 2]]);
    const PART* after = i + 1 < count ? Parts[slots[i + 1]] : nullptr;
    PART* p = Parts[slots[i]];
    if (p->structure != 0 || !active(p) || p->geom_step == s) {
      if (after) ask_for_map(after);
      continue;
    }
    // a run of nodes ends at its last one: only other maps are searched for their highest
    const int32_t source = nodes_source(p);
    if (source >= 1 && source - 1 >= done && static_cast<int64_t>(source) - 1 + p->nnode <= Number_unodes) {
      // a run not blended yet: the nodes before it are blended, then the run into the part,
      // with the next map's lines asked for among the run's loads
      LinesAhead ahead;
      if (after) map_lines(after, &ahead);
      if (prepare_crd_components(p)) {
        blend_and_bound(done, source - 1, blended, frac, lo, hi);
        blend_bound_and_fill(source - 1, p->nnode, blended, frac, lo, hi, p, &ahead);
        done = source - 1 + p->nnode;
      }
      while (ahead.at < ahead.end) ahead.ask_one();
    } else {
      if (after) ask_for_map(after);
      advance_to(std::min(source >= 1 ? source - 1 + p->nnode : highest_mapped(p), Number_unodes));
      if (source != 0 && prepare_crd_components(p)) gather_crd_components(p, source, true);
    }
    p->geom_step = s;
  }
  advance_to(Number_unodes);
  set_model_extents(lo, hi);
  return 0;
}

int update_blocks(USERD_READER* r, const std::vector<int>& slots, int step, float frac, float s) {
  for (int slot : slots) {
    PART* p = Parts[slot];
    if (p->structure == 0 || !active(p) || p->geom_step == s) continue;
    const int row = p->file_seq_num;
    if (!Pbuild || row < 1 || row > Numparts_available) continue;
    const int64_t n = static_cast<int64_t>(Pbuild[row].count[0]) * Pbuild[row].count[1] * Pbuild[row].count[2];
    for (int c = 0; c < 3; ++c) {
      r->set_time_step(step);
      int rc = get_userd_block_data(row, c);
      if (rc) return rc;  // the part keeps its step: the next update tries again
      if (frac > Remainder_tol) {
        // every file node is blended, so any node map reads blended values
        rc = interpolation_scratch(n + 1);
        if (rc) return rc;
        memcpy(TA.scal2.p, TA.scal.p + 1, sizeof(float) * static_cast<size_t>(n));
        r->set_time_step(step + 1);
        rc = get_userd_block_data(row, c);
        if (rc) return rc;
        blend(TA.scal.p + 1, TA.scal2.p, n, frac);
      }
      update_coord_component(p, TA.scal.p, c);
    }
    p->geom_step = s;
  }
  return 0;
}

}  // namespace

int update_userd_coords(int all, int count, const int* slots, int step, float frac) {
  USERD_READER* r = userd_selected();
  if (!r) {
    printf("PROBLEM: No user-defined reader is loaded\n");
    return CXE_READ;
  }
  const float s = get_tspan_cur_step(0, 0);
  std::vector<int> uns, blocks;
  const int n = all ? Numparts : count;
  for (int i = 0; i < n; ++i) {
    int slot = all ? i : slots[i];
    if (slot < 0 || slot >= Numparts || !dataset_part(Parts[slot])) continue;
    (Parts[slot]->structure == 0 ? uns : blocks).push_back(slot);
  }
  int rc = 0;
  if (!uns.empty() && Number_unodes > 0) rc = update_unstructured(r, uns, step, frac, s);
  if (rc == 0 && !blocks.empty()) rc = update_blocks(r, blocks, step, frac, s);
  return rc;
}

int update_userd_parts_conn(const char*, int step, float) {
  USERD_READER* r = userd_selected();
  if (!r) {
    printf("PROBLEM: No user-defined reader is loaded\n");
    return CXE_READ;
  }
  r->set_time_step(step);
  std::vector<int> uids, uclients, bids, bclients, sel;
  std::vector<int> ranges[RANGE_VALUES];
  for (int slot = 0; slot < Numparts; ++slot) {
    const PART* p = Parts[slot];
    if (!dataset_part(p)) continue;
    if (p->structure == 0) {
      uids.push_back(p->file_lab_num);
      uclients.push_back(p->gui_part_num);
      continue;
    }
    bids.push_back(p->file_lab_num);
    bclients.push_back(p->gui_part_num);
    sel.push_back(p->iblank_sel);
    for (int d = 0; d < 3; ++d) {
      const IJK_RANGE& g = p->ijk[d];
      ranges[3 * d].push_back(g.min);
      ranges[3 * d + 1].push_back(g.max);
      ranges[3 * d + 2].push_back(g.step);
    }
  }
  if (uids.empty() && bids.empty()) return Numparts == 0 ? load_userd_part_build_info(0) : 0;
  int rc = load_userd_part_build_info(0);
  if (rc) return rc;
  rc = load_userd_model_extents();
  if (rc) {
    printf("PROBLEM: Trouble getting model extents\n");
    return rc;
  }
  const int* rs[RANGE_VALUES];
  for (int v = 0; v < RANGE_VALUES; ++v) rs[v] = ranges[v].data();
  return build_userd_parts(static_cast<int>(uids.size()), uids.data(), uclients.data(), static_cast<int>(bids.size()),
                           bids.data(), bclients.data(), rs, sel.data(), 0);
}

int update_userd_structured_conn_by_parts(int count, const int* parts, const int* const ranges[9]) {
  std::vector<int> bids, bclients, sel;
  std::vector<int> picked[RANGE_VALUES];
  for (int i = 0; i < count; ++i) {
    const int client = parts[i];
    if (!valid_part_number(client) || Part_cross[client] < 0) continue;
    const PART* p = Parts[Part_cross[client]];
    if (!p || p->part_kind != 0 || p->structure == 0) continue;
    bids.push_back(p->file_lab_num);
    bclients.push_back(client);
    sel.push_back(p->iblank_sel);
    // each block keeps the ranges at its own position in the request
    for (int v = 0; v < RANGE_VALUES; ++v) picked[v].push_back(ranges[v][i]);
  }
  if (bids.empty()) return 0;
  if (!userd_selected()) {
    printf("PROBLEM: No user-defined reader is loaded\n");
    return CXE_READ;
  }
  int rc = load_userd_part_build_info(0);
  if (rc) return rc;
  const int* rs[RANGE_VALUES];
  for (int v = 0; v < RANGE_VALUES; ++v) rs[v] = picked[v].data();
  return build_userd_parts(0, nullptr, nullptr, static_cast<int>(bids.size()), bids.data(), bclients.data(), rs,
                           sel.data(), 0);
}
