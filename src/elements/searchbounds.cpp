// Landmark distances through the neighbour map: landmark choice, breadth-first passes on the pool,
// and the check of every step of the map against the labels.
#include "elements/searchbounds.h"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "elements/searchindex.h"
#include "server/hugepages.h"
#include "server/poolslices.h"
#include "server/server.h"

namespace {

constexpr int64_t CHECK_MIN_PER_THREAD = 1 << 15;
constexpr int64_t CHECK_BLOCK = 1 << 11;  // elements whose labels (16 KB) a check keeps cached over their sides

// Whether element e of type t has a step across side s, as the walk takes it; its row out.
inline bool step(const PART* p, const SRCHG_WALK_BOUNDS& b, int t, int e, int s, int64_t* row) {
  const int32_t ne = p->ele_map_c[t][s][e];
  const int nt = p->ele_map_t[t][s][e];
  if (ne < 0 || nt < Point || nt > Hex20 || ne >= p->ne[nt]) return false;
  *row = b.offset[nt] + ne;
  return true;
}

bool has_steps(const PART* p, int t) {
  return p->ne[t] > 0 && t >= Beg2D && t <= End3D && p->ele_map_c[t] && p->ele_map_t[t];
}

bool map_usable(const PART* p) {
  if (p->structure != 0 || p->map_built != 1 || !p->coords) return false;
  for (int t = Beg2D; t <= End3D; ++t)
    if (p->ne[t] > 0 && !has_steps(p, t)) return false;
  return true;
}

// Elements far out along four diagonal directions, by their first node: in a block of hexas the
// differences of their distances give the exact count of steps between two cells (the opposite
// corners would only repeat them).
void pick_landmarks(const PART* p, const SRCHG_WALK_BOUNDS& b, int64_t out[WALK_LANDMARKS]) {
  static constexpr double SIGN[WALK_LANDMARKS][3] = {{1, 1, 1}, {1, 1, -1}, {1, -1, 1}, {-1, 1, 1}};
  double best[WALK_LANDMARKS];
  for (int k = 0; k < WALK_LANDMARKS; ++k) {
    best[k] = -1e300;
    out[k] = 0;
  }
  for (int t = Point; t <= Hex20; ++t) {
    if (p->ne[t] <= 0 || !p->ele_con[t]) continue;
    for (int e = 0; e < p->ne[t]; ++e) {
      const int n = p->ele_con[t][e][0];
      if (n < 1 || n > p->nnode) continue;
      const double c[3] = {p->coords[0][n], p->coords[1][n], p->coords[2][n]};
      for (int k = 0; k < WALK_LANDMARKS; ++k) {
        const double v = SIGN[k][0] * c[0] + SIGN[k][1] * c[1] + SIGN[k][2] * c[2];
        if (v > best[k]) {
          best[k] = v;
          out[k] = b.offset[t] + e;
        }
      }
    }
  }
}

// The steps of every element as rows, side by side: the passes below then read one line an
// element instead of one per side.
struct Steps {
  int width = 0;
  int32_t* to = nullptr;  // rows * width, -1 where there is no step
};

bool gather_steps(const PART* p, const SRCHG_WALK_BOUNDS& b, Steps* st) {
  for (int t = Point; t <= Hex20; ++t)
    if (has_steps(p, t)) st->width = std::max(st->width, static_cast<int>(Facen[t]));
  if (st->width == 0 || b.rows > INT32_MAX) return false;
  st->to = static_cast<int32_t*>(malloc(static_cast<size_t>(b.rows) * st->width * sizeof(int32_t)));
  if (!st->to) return false;
  for (int t = Point; t <= Hex20; ++t) {
    if (p->ne[t] <= 0) continue;
    const bool steps = has_steps(p, t);
    pool_slices(p->ne[t], CHECK_MIN_PER_THREAD, [&](int64_t first, int64_t last, int) {
      for (int64_t e = first; e < last; ++e) {
        int32_t* out = st->to + (b.offset[t] + e) * st->width;
        for (int s = 0; s < st->width; ++s) {
          int64_t row = -1;
          if (!steps || s >= Facen[t] || !step(p, b, t, static_cast<int>(e), s, &row)) row = -1;
          out[s] = static_cast<int32_t>(row);
        }
      }
    });
  }
  return true;
}

// Breadth-first distances from one landmark, saturated at WALK_FAR.
void distances_from(const SRCHG_WALK_BOUNDS& b, const Steps& st, int64_t from, uint16_t* dist,
                    std::vector<int32_t>& queue) {
  std::fill(dist, dist + b.rows, WALK_FAR);
  queue.clear();
  queue.push_back(static_cast<int32_t>(from));
  dist[from] = 0;
  for (size_t head = 0; head < queue.size(); ++head) {
    const int32_t row = queue[head];
    if (dist[row] >= WALK_FAR - 1) continue;
    const uint16_t next = static_cast<uint16_t>(dist[row] + 1);
    const int32_t* to = st.to + static_cast<int64_t>(row) * st.width;
    for (int s = 0; s < st.width; ++s)
      if (to[s] >= 0 && dist[to[s]] == WALK_FAR) {
        dist[to[s]] = next;
        queue.push_back(to[s]);
      }
  }
}

bool build_labels(const PART* p, SRCHG_WALK_BOUNDS& b) {
  int64_t marks[WALK_LANDMARKS];
  pick_landmarks(p, b, marks);
  Steps st;
  if (!gather_steps(p, b, &st)) return false;
  const size_t rows = static_cast<size_t>(b.rows);
  uint16_t* dist = static_cast<uint16_t*>(malloc(rows * WALK_LANDMARKS * sizeof(uint16_t)));
  if (!dist) {
    free(st.to);
    return false;
  }
  pool_slices(WALK_LANDMARKS, 1, [&](int64_t first, int64_t last, int) {
    std::vector<int32_t> queue;
    queue.reserve(rows);
    for (int64_t k = first; k < last; ++k) distances_from(b, st, marks[k], dist + k * b.rows, queue);
  });
  free(st.to);
  pool_slices(b.rows, CHECK_MIN_PER_THREAD, [&](int64_t first, int64_t last, int) {
    for (int64_t r = first; r < last; ++r)
      for (int k = 0; k < WALK_LANDMARKS; ++k) b.label[r][k] = dist[k * b.rows + r];
  });
  free(dist);
  return true;
}

template <typename Lanes>
bool lanes_clear(const Lanes& v) {
  uint64_t bits = 0;
  static_assert(sizeof(Lanes) == sizeof(bits));
  memcpy(&bits, &v, sizeof(bits));
  return bits == 0;
}

bool one_type_fits(const PART* p, const SRCHG_WALK_BOUNDS& b, int t) {
  std::atomic<bool> fit{true};
  pool_slices(p->ne[t], CHECK_MIN_PER_THREAD, [&](int64_t first, int64_t last, int) {
    const int sides = Facen[t];
    int32_t* const* mc = p->ele_map_c[t];
    const uint16_t(*label)[WALK_LANDMARKS] = b.label + b.offset[t];
    const uint32_t count = static_cast<uint32_t>(p->ne[t]);
    // The four labels of a row side by side in one register.
    using Lanes = uint16_t __attribute__((vector_size(sizeof(uint16_t) * WALK_LANDMARKS)));
    Lanes bad = {};
    // Block by block, every side of a block: its labels stay cached across the sides, so the
    // labels and each side's row are read from memory once.
    for (int64_t b0 = first; b0 < last; b0 += CHECK_BLOCK) {
      const int64_t b1 = std::min(last, b0 + CHECK_BLOCK);
      for (int s = 0; s < sides; ++s) {
        const int32_t* row = mc[s];
#if defined(__SSE2__)
        // Saturated differences both ways give the distance; less one (saturated) it is nonzero
        // only past one. Fewer operations than the compare and select below.
        const __m128i one = _mm_set1_epi16(1);
        __m128i far = _mm_setzero_si128();
        for (int64_t e = b0; e < b1; ++e) {
          const uint32_t ne = static_cast<uint32_t>(row[e]);
          if (ne >= count) continue;
          const __m128i here = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(label[e]));
          const __m128i there = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(label[ne]));
          const __m128i apart = _mm_or_si128(_mm_subs_epu16(here, there), _mm_subs_epu16(there, here));
          far = _mm_or_si128(far, _mm_subs_epu16(apart, one));
        }
        Lanes past;
        _mm_storel_epi64(reinterpret_cast<__m128i*>(&past), far);
        bad |= past;
#else
        for (int64_t e = b0; e < b1; ++e) {
          const uint32_t ne = static_cast<uint32_t>(row[e]);
          if (ne >= count) continue;
          Lanes here, there;
          memcpy(&here, label[e], sizeof(Lanes));
          memcpy(&there, label[ne], sizeof(Lanes));
          const Lanes apart = here > there ? here - there : there - here;
          bad |= reinterpret_cast<Lanes>(apart > 1);
        }
#endif
      }
      if (!lanes_clear(bad) || !fit.load(std::memory_order_relaxed)) break;
    }
    if (!lanes_clear(bad)) fit.store(false, std::memory_order_relaxed);
  });
  return fit.load();
}

// Whether every step of the map changes every label by at most one.
bool labels_fit(const PART* p, const SRCHG_WALK_BOUNDS& b) {
  std::atomic<bool> fit{true};
  int types = 0;
  for (int t = Point; t <= Hex20; ++t) types += p->ne[t] > 0;
  for (int t = Point; t <= Hex20; ++t) {
    if (!has_steps(p, t)) continue;
    if (types == 1) {
      // One type: every step leads to an element of it, so the type rows need no reading (a
      // row naming another type would only drop a step, and checking one more costs nothing).
      if (!one_type_fits(p, b, t)) return false;
      continue;
    }
    pool_slices(p->ne[t], CHECK_MIN_PER_THREAD, [&](int64_t first, int64_t last, int) {
      const int sides = Facen[t];
      int32_t* const* mc = p->ele_map_c[t];
      int16_t* const* mt = p->ele_map_t[t];
      const uint16_t(*label)[WALK_LANDMARKS] = b.label;
      const int64_t base = b.offset[t];
      unsigned bad = 0;
      for (int64_t e = first; e < last; ++e) {
        const uint16_t* here = label[base + e];
        for (int s = 0; s < sides; ++s) {
          const int32_t ne = mc[s][e];
          const int nt = mt[s][e];
          if (ne < 0 || nt < Point || nt > Hex20 || ne >= p->ne[nt]) continue;
          const uint16_t* there = label[b.offset[nt] + ne];
          for (int k = 0; k < WALK_LANDMARKS; ++k)
            bad |= static_cast<unsigned>(here[k] - there[k] + 1) > 2u;
        }
        if ((e & 1023) == 1023 && (bad || !fit.load(std::memory_order_relaxed))) break;
      }
      if (bad) fit.store(false, std::memory_order_relaxed);
    });
  }
  return fit.load();
}

SRCHG_WALK_BOUNDS*& bounds_slot(PART* p) { return p->srchg->index->bounds; }

}  // namespace

void srchg_walk_bounds_free(SRCHG_WALK_BOUNDS*& b) {
  if (!b) return;
  free(b->label);
  free(b);
  b = nullptr;
}

const SRCHG_WALK_BOUNDS* srchg_walk_bounds_of(const PART* p) {
  if (!p || !p->srchg || !p->srchg->index) return nullptr;
  const SRCHG_WALK_BOUNDS* b = p->srchg->index->bounds;
  return b && b->trusted == 1 ? b : nullptr;
}

bool srchg_walk_bounds_hold(int part_slot) {
  if (part_slot < 0 || part_slot >= MAXPART1 || !Parts[part_slot]) return false;
  PART* p = Parts[part_slot];
  if (!p->srchg || !p->srchg->index || !map_usable(p)) return false;
  SRCHG_WALK_BOUNDS*& b = bounds_slot(p);
  int64_t offset[DEFINED_TYPES];
  int64_t rows = 0;
  for (int t = Point; t <= Hex20; ++t) {
    offset[t] = rows;
    rows += std::max(p->ne[t], 0);
  }
  offset[Nsided] = rows;
  if (rows <= 0) return false;
  // A part whose element counts changed gets new labels.
  if (b && (b->rows != rows || !std::equal(offset, offset + DEFINED_TYPES, b->offset))) srchg_walk_bounds_free(b);
  bool fresh = false;
  if (!b) {
    b = static_cast<SRCHG_WALK_BOUNDS*>(calloc(1, sizeof(SRCHG_WALK_BOUNDS)));
    if (!b) return false;
    // Read at random by every cut walk.
    b->label = static_cast<uint16_t(*)[WALK_LANDMARKS]>(huge_calloc(static_cast<size_t>(rows), sizeof(*b->label)));
    if (!b->label) {
      srchg_walk_bounds_free(b);
      return false;
    }
    std::copy(offset, offset + DEFINED_TYPES, b->offset);
    b->rows = rows;
    if (!build_labels(p, *b)) {
      srchg_walk_bounds_free(b);
      return false;
    }
    fresh = true;
  }
  b->trusted = 0;
  if (!labels_fit(p, *b)) {
    if (fresh || !build_labels(p, *b) || !labels_fit(p, *b)) return false;
  }
  b->trusted = 1;
  return true;
}

void srchg_walk_bounds_drop(int part_slot) {
  if (part_slot < 0 || part_slot >= MAXPART1 || !Parts[part_slot]) return;
  PART* p = Parts[part_slot];
  if (p->srchg && p->srchg->index && p->srchg->index->bounds) p->srchg->index->bounds->trusted = 0;
}
