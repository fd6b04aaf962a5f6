// Part coordinates from the global node lists of the readers, the global extents they widen, and
// the node list of one element of any part.
#include <algorithm>
#include <cmath>
#include <cstdint>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "model/part.h"
#include "model/structured.h"
#include "model/triplesplit.h"
#include "reading/geomnames.h"
#include "server/tempmem.h"

float EXmin = 0.0f, EXmax = 0.0f, EYmin = 0.0f, EYmax = 0.0f, EZmin = 0.0f, EZmax = 0.0f;

void set_model_extents(const float lo[3], const float hi[3]) {
  EXmin = lo[0];
  EXmax = hi[0];
  EYmin = lo[1];
  EYmax = hi[1];
  EZmin = lo[2];
  EZmax = hi[2];
}

void widen_model_extents(float x, float y, float z, bool first) {
  if (first) {
    EXmin = EXmax = x;
    EYmin = EYmax = y;
    EZmin = EZmax = z;
    return;
  }
  EXmin = std::min(EXmin, x), EXmax = std::max(EXmax, x);
  EYmin = std::min(EYmin, y), EYmax = std::max(EYmax, y);
  EZmin = std::min(EZmin, z), EZmax = std::max(EZmax, z);
}

namespace {

constexpr int MEASURED_KIND = 12;

float* const* extents_min() {
  static float* const mins[3] = {&EXmin, &EYmin, &EZmin};
  return mins;
}
float* const* extents_max() {
  static float* const maxs[3] = {&EXmax, &EYmax, &EZmax};
  return maxs;
}

// NaN on either side replaces the bound, so a NaN coordinate is never hidden by the extents.
inline void widen(int c, float v) {
  float& lo = *extents_min()[c];
  float& hi = *extents_max()[c];
  if (lo > v || std::isnan(lo) || std::isnan(v)) lo = v;
  if (!(hi >= v)) hi = v;
}

bool geometry_changes(const PART* p) {
  return (p->part_kind == 0 && Geom_change != 0) || (p->part_kind == MEASURED_KIND && Mgeom_change != 0);
}

// Common start of the fills: the slot, cleared border and feature node counts, and coordinate
// arrays that fit the current node count (checked also when the geometry does not change, so a
// part whose node count grew is never filled past its arrays). -1 when the fill must stop.
int prepare(PART* p) {
  if (!p || !valid_part_number(p->gui_part_num)) return -1;
  int slot = Part_cross[p->gui_part_num];
  if (slot < 0 || Parts[slot] != p) return -1;
  p->nbord_nodes = 0;
  p->nfeat_nodes = 0;
  if (p->nnode < 1) return -1;
  PALLOC* pa = Palloc[slot];
  bool fits = p->coords && pa && pa->coords >= p->nnode + 1;
  if (!p->coords) {
    if (inpart_alloc(slot, PCOORD, 0, 3, p->nnode + 1, 1) != 1) return -1;
  } else if (geometry_changes(p) || !fits) {
    if (inpart_alloc(slot, PCOORD, 0, 3, p->nnode + 1, 0) != 1) return -1;
  }
  return slot;
}

// Mapped source nodes must lie in the caller's global list; a map entry outside it is a broken
// file and stops the fill before any coordinate is written.
bool map_in_range(const PART* p, int lo, int hi) {
  if (!p->fnode_map) return false;
  for (int i = 1; i <= p->nnode; ++i)
    if (p->fnode_map[i] < lo || p->fnode_map[i] > hi) return false;
  return true;
}

}  // namespace

void update_coord_component(PART* part, float* values, int component) {
  if (!part || !values || component < 0 || component > 2 || !valid_part_number(part->gui_part_num)) return;
  int slot = Part_cross[part->gui_part_num];
  if (slot < 0) return;
  int mapped = check_node_map(slot);
  if (mapped == -1) return;
  if (mapped == 1 && !map_in_range(part, 0, INT32_MAX)) return;
  if (prepare(part) < 0) return;
  float* dst = part->coords[component];
  for (int i = 1; i <= part->nnode; ++i) {
    float v = mapped == 1 ? values[part->fnode_map[i]] : values[i];
    dst[i] = v;
    widen(component, v);
  }
}

void update_coord_components(PART* part, float* xyz[3]) {
  if (!part || !xyz || !part->fnode_map || !map_in_range(part, 0, INT32_MAX)) return;
  if (prepare(part) < 0) return;
  for (int c = 0; c < 3; ++c)
    for (int i = 1; i <= part->nnode; ++i) part->coords[c][i] = xyz[c][part->fnode_map[i]];
}

void update_coord_components_1darray(PART* part, float* triples) {
  if (!part || !triples || !part->fnode_map || !map_in_range(part, 0, INT32_MAX / 3 - 1)) return;
  if (prepare(part) < 0) return;
  for (int i = 1; i <= part->nnode; ++i) {
    const float* t = triples + 3 * static_cast<size_t>(part->fnode_map[i]);
    for (int c = 0; c < 3; ++c) {
      part->coords[c][i] = t[c];
      widen(c, t[c]);
    }
  }
}

namespace {

// The map is checked and the part prepared by the caller.
void gather_triples(PART* part, const float* gcoord) {
  float* x = part->coords[0];
  float* y = part->coords[1];
  float* z = part->coords[2];
  const int32_t* map = part->fnode_map;
  for (int i = 1; i <= part->nnode; ++i) {
    const float* t = gcoord + 3 * (static_cast<size_t>(map[i]) - 1);
    x[i] = t[0];
    y[i] = t[1];
    z[i] = t[2];
  }
}

// The first global node of a map that names consecutive nodes, or 0 when the map is not one run.
int32_t consecutive_from(const PART* p) {
  const int32_t* map = p->fnode_map;
  if (p->nnode < 1) return 0;
  const int64_t first = map[1];
  for (int i = 2; i <= p->nnode; ++i)
    if (map[i] != first + (i - 1)) return 0;
  return first >= 1 ? static_cast<int32_t>(first) : 0;
}

#if defined(__SSE2__)
// Four triples (12 floats at t) split into their x, y and z.
inline void split_four(const float* t, __m128& x, __m128& y, __m128& z) {
  split_four_triples(_mm_loadu_ps(t), _mm_loadu_ps(t + 4), _mm_loadu_ps(t + 8), x, y, z);
}

// Cold rows this long are written past the cache: reading their lines in before overwriting them
// whole would double the traffic. Rows fresh from the heap are often still cached: plain stores.
constexpr int STREAM_MIN_NODES = 64;
constexpr uintptr_t VECTOR_BYTES = 16;
#endif

// gather_triples for a map of consecutive nodes from `first`: the triples are split into the
// three rows four at a time (the values are moved, never computed).
void gather_run(PART* part, const float* gcoord, int32_t first, bool rows_cold) {
  float* x = part->coords[0] + 1;
  float* y = part->coords[1] + 1;
  float* z = part->coords[2] + 1;
  const float* t = gcoord + 3 * (static_cast<size_t>(first) - 1);
  const int n = part->nnode;
  int i = 0;
#if defined(__SSE2__)
  const uintptr_t off = reinterpret_cast<uintptr_t>(x) % VECTOR_BYTES;
  const bool stream = rows_cold && n >= STREAM_MIN_NODES && off % sizeof(float) == 0 &&
                      reinterpret_cast<uintptr_t>(y) % VECTOR_BYTES == off &&
                      reinterpret_cast<uintptr_t>(z) % VECTOR_BYTES == off;
  __m128 vx, vy, vz;
  if (stream) {
    // a scalar head brings the three rows to a vector boundary together
    const int head = static_cast<int>((VECTOR_BYTES - off) % VECTOR_BYTES / sizeof(float));
    for (; i < head; ++i, t += 3) {
      x[i] = t[0];
      y[i] = t[1];
      z[i] = t[2];
    }
    for (; i + 4 <= n; i += 4, t += 12) {
      split_four(t, vx, vy, vz);
      _mm_stream_ps(x + i, vx);
      _mm_stream_ps(y + i, vy);
      _mm_stream_ps(z + i, vz);
    }
    // the rows are whole before anyone (another thread included) reads them
    _mm_sfence();
  } else {
    for (; i + 4 <= n; i += 4, t += 12) {
      split_four(t, vx, vy, vz);
      _mm_storeu_ps(x + i, vx);
      _mm_storeu_ps(y + i, vy);
      _mm_storeu_ps(z + i, vz);
    }
  }
#else
  static_cast<void>(rows_cold);
#endif
  for (; i < n; ++i, t += 3) {
    x[i] = t[0];
    y[i] = t[1];
    z[i] = t[2];
  }
}

}  // namespace

void update_crd_components_from(PART* part, const float* gcoord) {
  if (!part || !gcoord || !part->fnode_map || !map_in_range(part, 1, INT32_MAX / 3)) return;
  if (prepare(part) < 0) return;
  gather_triples(part, gcoord);
}

// The first global node of a consecutive map, -1 for any other map within the held triples.
int32_t crd_components_source(const PART* part) {
  const float* g = static_cast<const float*>(ta_pointer(T_GCOORD));
  int32_t held = ta_capacity(T_GCOORD);
  // Every mapped node must lie within the triples the pool holds.
  if (!part || !g || !part->fnode_map) return 0;
  const int32_t first = consecutive_from(part);
  if (first >= 1 && static_cast<int64_t>(first) + part->nnode - 1 <= held) return first;
  return map_in_range(part, 1, held) ? -1 : 0;
}

bool prepare_crd_components(PART* part) { return prepare(part) >= 0; }

void gather_crd_components(PART* part, int32_t source, bool rows_cold) {
  const float* g = static_cast<const float*>(ta_pointer(T_GCOORD));
  if (source >= 1)
    gather_run(part, g, source, rows_cold);
  else if (source == -1)
    gather_triples(part, g);
}

void update_crd_components(PART* part) {
  const int32_t source = crd_components_source(part);
  if (source != 0 && prepare_crd_components(part)) gather_crd_components(part, source);
}

int get_element_nodes(int slot, int type, int n, int* buffer, int* count, int** nodes) {
  PART* p = Parts[slot];
  if (p->structure != 0) {
    int r = structured_cell_nodes(slot, type, n, buffer, 0);
    *nodes = buffer;
    *count = Conmany[type];
    return r;
  }
  if (type == Nsided) {
    int* row = p->ele_con[Nsided][n];
    *count = row[0];
    *nodes = row + 1;
    return 1;
  }
  *count = Conmany[type];
  *nodes = p->ele_con[type][n];
  return 1;
}
