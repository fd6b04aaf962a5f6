// Point location through the per-part search structures.
#include "elements/search.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>

#include "elements/searchbounds.h"
#include "elements/searchindex.h"
#include "elements/shape.h"
#include "elements/skinshape.h"
#include "model/structured.h"
#include "reading/geomnames.h"
#include "server/poolslices.h"
#include "server/server.h"
#include "traces/skin.h"

float Search_global_time = -1.0f;

// Per-part arrays of skin parts (owned by the surface traces).

namespace {

constexpr float KEY_SCALE = 65535.0f;
// Scaled keys beyond these are far outside the box; clamping keeps the float-to-int conversion
// defined for a box of tiny extent.
constexpr float KEY_CLAMP = 1.0e9f;

struct Level {
  float* const* coords;
  int32_t** const* con;  // per type
  int nnode;
};

Level level_of(const PART* p, int level) {
  if (level) return {p->prev_coords, p->prev_ele_con, p->prev_nnode};
  return {p->coords, p->ele_con, p->nnode};
}

// Corner nodes of an entry's element at a level; false when they cannot be had.
bool corner_nodes(const PART* p, int slot, const Level& lv, int type, int index, int level, int* nodes) {
  if (p->structure != 0) return structured_cell_nodes(slot, type, index, nodes, level ? 1 : 0) == 1;
  int32_t** con = lv.con[type];
  if (!con) return false;
  for (int k = 0; k < Endmany[type]; ++k) {
    nodes[k] = con[index][k];
    if (nodes[k] < 1 || nodes[k] > lv.nnode) return false;
  }
  return true;
}

// Smallest and largest corner coordinate along an axis, the same way at build and search.
inline void corner_extent(const float* axis, const int* nodes, int count, float* mn, float* mx) {
  *mn = *mx = axis[nodes[0]];
  for (int c = 1; c < count; ++c) {
    *mn = std::min(*mn, axis[nodes[c]]);
    *mx = std::max(*mx, axis[nodes[c]]);
  }
}

constexpr int64_t EXTENT_MIN_PER_THREAD = 1 << 14;  // entries a pool thread gathers at least

// How far outside its corners' box an element's tolerant test may still take a point, as a share
// of the box's extent along each axis: the weights of a linear element at the limits of the test
// sum in magnitude to at most 1.06, those of a quadratic one to well under 3.
constexpr float LINEAR_REACH = 0.05f;
constexpr float QUADRATIC_REACH = 1.0f;

bool quadratic(int type) { return type == Tri06 || type == Qua08 || type == Tet10 || type == Pyr13 || type == Pen15 || type == Hex20; }

// The share of that reach the count takes for the part's element types.
float reach_of(const PART* p) {
  if (p->structure != 0) return LINEAR_REACH;
  for (int t = Tri03; t <= End3D; ++t)
    if (p->ne[t] > 0 && quadratic(t)) return QUADRATIC_REACH;
  return LINEAR_REACH;
}

// The count's third-axis margin of an element of that extent at a point of that |coordinate|.
inline float third_margin(float reach, float extent, float abs_coord) {
  return reach * extent + static_cast<float>(SHAPE_RESIDUAL_MAX) + 4 * Machine_Eps * abs_coord;
}
// The count's margin widened a little beyond every rounding of its own, for the grid's limits.
constexpr float THIRD_LIMIT_WIDEN = 1.0f + 1.0f / 1024.0f;

// The grid beside a sorted structure; without the third-axis test it has one layer. A grid that
// cannot be had leaves searches on the bracket.
void build_index(const PART* p, int slot, SRCHG* g) {
  srchg_index_free(g->index);
  if (g->nelems <= 0) return;
  if (p->twod != 0) {
    g->index = srchg_index_build(g, nullptr, nullptr);
    return;
  }
  // Extents are gathered in element order (the sorted entries would visit the connectivity at
  // random), then handed to the entries.
  int first = p->structure != 0 ? p->cell_type : Beg3D, last = p->structure != 0 ? p->cell_type : End3D;
  int64_t offset[DEFINED_TYPES + 1] = {};
  int64_t total = 0;
  for (int t = first; t <= last; ++t) {
    offset[t] = total;
    total += p->structure != 0 ? std::max(p->ncells, 0) : std::max(p->ne[t], 0);
  }
  const size_t n = static_cast<size_t>(g->nelems);
  float* ext = static_cast<float*>(malloc((4 * n + 2 * static_cast<size_t>(total)) * sizeof(float)));
  if (!ext) return;
  float* lo3 = ext;
  float* hi3 = lo3 + n;
  float* wlo3 = hi3 + n;
  float* whi3 = wlo3 + n;
  float* elo = whi3 + n;
  float* ehi = elo + total;
  const Level lv = level_of(p, 0);
  const float* axis = lv.coords[g->axis_order[2]];
  const float nan = std::nanf("");
  for (int t = first; t <= last; ++t) {
    const int64_t count = (t == last ? total : offset[t + 1]) - offset[t];
    float* tlo = elo + offset[t];
    float* thi = ehi + offset[t];
    pool_slices(count, EXTENT_MIN_PER_THREAD, [&](int64_t a, int64_t b, int) {
      int nodes[8];
      for (int64_t e = a; e < b; ++e) {
        // An element whose corners cannot be had now is kept in every layer.
        if (!corner_nodes(p, slot, lv, t, static_cast<int>(e), 0, nodes))
          tlo[e] = thi[e] = nan;
        else
          corner_extent(axis, nodes, Endmany[t], &tlo[e], &thi[e]);
      }
    });
  }
  // Limits beyond which the count's widened third-axis test fails, for points within abs_max.
  const float share = reach_of(p);
  const float abs_max = std::max(std::fabs(g->xyz_min[g->axis_order[2]]), std::fabs(g->xyz_max[g->axis_order[2]]));
  pool_slices(g->nelems, EXTENT_MIN_PER_THREAD, [&](int64_t a, int64_t b, int) {
    for (int64_t k = a; k < b; ++k) {
      const int64_t at = offset[g->elems[k].type] + g->elems[k].index;
      lo3[k] = elo[at];
      hi3[k] = ehi[at];
      const float m = third_margin(share, hi3[k] - lo3[k], abs_max) * THIRD_LIMIT_WIDEN;
      const bool finite = std::isfinite(m) && std::isfinite(lo3[k]) && std::isfinite(hi3[k]);
      wlo3[k] = finite ? lo3[k] - m : nan;
      whi3[k] = finite ? hi3[k] + m : nan;
    }
  });
  g->index = srchg_index_build(g, lo3, hi3, wlo3, whi3);
  if (g->index) {
    g->index->third_share = share;
    g->index->third_abs = abs_max;
    g->index->third_eps = Machine_Eps;
  }
  free(ext);
}

int stored_key(const SRCHG* g, int axis, float c) {
  int k = 0;
  srchg_key(g, axis, c, &k);
  return std::clamp(k, 0, SRCHG_KEY_MAX);
}

inline int low0(const SRCHG* g, int k) { return g->qxyz[0][k].lo; }

void swap_entries(SRCHG* g, int a, int b) {
  std::swap(g->qxyz[0][a], g->qxyz[0][b]);
  std::swap(g->qxyz[1][a], g->qxyz[1][b]);
  std::swap(g->elems[a], g->elems[b]);
}

// Slot of a record: a skin part's first word names its owner's slot.
int record_slot(const PART* p, int skin) {
  int n = p->gui_part_num;
  if (skin) return n >= 0 && n < MAXPART1 ? n : -1;
  return valid_part_number(n) ? Part_cross[n] : -1;
}

int entry_count(const PART* p) {
  if (p->structure != 0) return p->nshown;
  int first = p->twod != 0 ? Beg1D : Beg3D, last = p->twod != 0 ? End2D : End3D;
  int count = 0;
  for (int t = first; t <= last; ++t) count += std::max(p->ne[t], 0);
  return count;
}

}  // namespace

bool srchg_key(const SRCHG* g, int axis, float c, int* key) {
  float d = c - g->xyz_min[axis];
  float extent = g->xyz_max[axis] - g->xyz_min[axis];
  float v = 0.0f;
  if (std::fabs(d) > Machine_Eps) {
    if (extent == 0.0f) return false;
    v = d / extent;
  }
  float scaled = std::clamp(v * KEY_SCALE, -KEY_CLAMP, KEY_CLAMP);
  *key = static_cast<int>(scaled);
  return true;
}

void set_srchg_bounds(const PART* p, const float* const* coords, SRCHG* g) {
  for (int a = 0; a < 3; ++a) g->xyz_min[a] = g->xyz_max[a] = coords[a][1];
  for (int n = 2; n <= p->nnode; ++n)
    for (int a = 0; a < 3; ++a) {
      g->xyz_min[a] = std::min(g->xyz_min[a], coords[a][n]);
      g->xyz_max[a] = std::max(g->xyz_max[a], coords[a][n]);
    }
  float e[3];
  for (int a = 0; a < 3; ++a) e[a] = g->xyz_max[a] - g->xyz_min[a];
  // A flat axis gets half the smaller of the other two extents on either side.
  for (int a = 0; a < 3; ++a) {
    float mx = g->xyz_max[a], mn = g->xyz_min[a];
    if (std::fabs(mx - mn) > Machine_Eps * std::max(std::fabs(mx), std::fabs(mn))) continue;
    float pad = std::min(e[(a + 1) % 3], e[(a + 2) % 3]) / 2;
    g->xyz_max[a] += pad;
    g->xyz_min[a] -= pad;
  }
}

int fill_srchg_keys(PART* p, int slot, SRCHG* g, int count) {
  set_srchg_bounds(p, p->coords, g);
  float e[3];
  for (int a = 0; a < 3; ++a) e[a] = g->xyz_max[a] - g->xyz_min[a];
  int first;
  if (e[0] >= e[1] && e[0] >= e[2])
    first = 0;
  else if (e[1] >= e[0] && e[1] >= e[2])
    first = 1;
  else
    first = 2;
  int second, third;
  if (first == 0) {
    second = e[1] < e[2] ? 2 : 1;
  } else if (first == 1) {
    second = e[0] < e[2] ? 2 : 0;
  } else {
    second = e[0] < e[1] ? 1 : 0;
  }
  third = 3 - first - second;
  g->axis_order[0] = first;
  g->axis_order[1] = second;
  g->axis_order[2] = third;

  Level lv = level_of(p, 0);
  int k = 0, span = 0;
  auto add = [&](int type, int index) {
    int nodes[8];
    if (k >= count || !corner_nodes(p, slot, lv, type, index, 0, nodes)) return;
    float lo[2], hi[2];
    for (int q = 0; q < 2; ++q) lo[q] = hi[q] = p->coords[g->axis_order[q]][nodes[0]];
    for (int c = 1; c < Endmany[type]; ++c)
      for (int q = 0; q < 2; ++q) {
        float v = p->coords[g->axis_order[q]][nodes[c]];
        lo[q] = std::min(lo[q], v);
        hi[q] = std::max(hi[q], v);
      }
    g->elems[k] = {static_cast<int16_t>(type), index};
    for (int q = 0; q < 2; ++q)
      g->qxyz[q][k] = {static_cast<uint16_t>(stored_key(g, g->axis_order[q], lo[q])),
                       static_cast<uint16_t>(stored_key(g, g->axis_order[q], hi[q]))};
    span = std::max(span, g->qxyz[0][k].hi - g->qxyz[0][k].lo);
    ++k;
  };
  if (p->structure != 0) {
    for (int c = 0; c < p->ncells && k < count; ++c) add(p->cell_type, c);
  } else {
    int tfirst = p->twod != 0 ? Beg1D : Beg3D, tlast = p->twod != 0 ? End2D : End3D;
    for (int t = tfirst; t <= tlast; ++t)
      for (int e = 0; e < p->ne[t] && p->ele_con[t]; ++e) add(t, e);
  }
  g->max_span = span;
  return k;
}

void insertion_sort_srchg(SRCHG* g, int lo, int hi) {
  for (int i = lo + 1; i <= hi; ++i) {
    SRCH_KEY k0 = g->qxyz[0][i], k1 = g->qxyz[1][i];
    SRCH_ELEM el = g->elems[i];
    int j = i - 1;
    for (; j >= lo && g->qxyz[0][j].lo > k0.lo; --j) {
      g->qxyz[0][j + 1] = g->qxyz[0][j];
      g->qxyz[1][j + 1] = g->qxyz[1][j];
      g->elems[j + 1] = g->elems[j];
    }
    g->qxyz[0][j + 1] = k0;
    g->qxyz[1][j + 1] = k1;
    g->elems[j + 1] = el;
  }
}

void shell_sort_srchg(SRCHG* g, int n) {
  int h = 1;
  while (h <= n - 1) h = 3 * h + 1;
  do {
    h /= 3;
    for (int i = h; i < n; ++i) {
      SRCH_KEY k0 = g->qxyz[0][i], k1 = g->qxyz[1][i];
      SRCH_ELEM el = g->elems[i];
      int j = i;
      for (; j >= h && g->qxyz[0][j - h].lo > k0.lo; j -= h) {
        g->qxyz[0][j] = g->qxyz[0][j - h];
        g->qxyz[1][j] = g->qxyz[1][j - h];
        g->elems[j] = g->elems[j - h];
      }
      g->qxyz[0][j] = k0;
      g->qxyz[1][j] = k1;
      g->elems[j] = el;
    }
  } while (h > 1);
}

int quick_sort_srchg(SRCHG* g, int n) {
  int stack[N_QSTACK];
  int jstack = 0;
  int l = 0, ir = n - 1;
  for (;;) {
    if (ir - l < SRCHG_QUICK_SMALL) {
      insertion_sort_srchg(g, l, ir);
      if (jstack == 0) return 1;
      ir = stack[--jstack];
      l = stack[--jstack];
      continue;
    }
    int k = (l + ir) / 2;
    swap_entries(g, k, l + 1);
    if (low0(g, l + 1) > low0(g, ir)) swap_entries(g, l + 1, ir);
    if (low0(g, l) > low0(g, ir)) swap_entries(g, l, ir);
    if (low0(g, l + 1) > low0(g, l)) swap_entries(g, l + 1, l);
    int i = l + 1, j = ir;
    int pivot = low0(g, l);
    for (;;) {
      do ++i;
      while (low0(g, i) < pivot);
      do --j;
      while (low0(g, j) > pivot);
      if (j < i) break;
      swap_entries(g, i, j);
    }
    swap_entries(g, l, j);
    jstack += 2;
    if (jstack > N_QSTACK) {
      fprintf(stderr, "E>quick_sort_srchg():  N_QSTACK(%d) < jstack(%d)\n", N_QSTACK, jstack);
      return -1;
    }
    if (ir - i + 1 < j - l) {
      stack[jstack - 2] = l;
      stack[jstack - 1] = j - 1;
      l = i;
    } else {
      stack[jstack - 2] = i;
      stack[jstack - 1] = ir;
      ir = j - 1;
    }
  }
}

int find_bracket_low(const SRCHG* g, int a, int b, int target) {
  if (a > b) return b;
  int lo = a, hi = b;
  while (lo < hi) {
    int mid = lo + (hi - lo) / 2;
    if (low0(g, mid) >= target)
      hi = mid;
    else
      lo = mid + 1;
  }
  return low0(g, lo) >= target ? lo : b;
}

int find_bracket_high(const SRCHG* g, int a, int b, int target) {
  if (a > b) return a;
  int lo = a, hi = b;
  while (lo < hi) {
    int mid = lo + (hi - lo + 1) / 2;
    if (low0(g, mid) <= target)
      lo = mid;
    else
      hi = mid - 1;
  }
  return low0(g, lo) <= target ? lo : a;
}

void update_srchg_bracket(SRCHG* g, int key, int slot) {
  const int n = g->nelems;
  auto clampi = [n](int v) { return std::clamp(v, 0, n - 1); };
  int& lo = g->bracket_lo[slot];
  int& hi = g->bracket_hi[slot];
  int P = g->bracket_key[slot];
  const int span = g->max_span;
  if (key > SRCHG_KEY_MAX) {
    lo = n;
    hi = n - 1;
  } else if (key < low0(g, 0) - span) {
    lo = 0;
    hi = -1;
  } else if (lo == -1) {
    hi = find_bracket_high(g, 0, n - 1, key);
    lo = find_bracket_low(g, 0, hi, key - span);
  } else if (key > P) {
    int old_lo = clampi(lo), old_hi = clampi(hi);
    hi = find_bracket_high(g, old_hi, n - 1, key);
    int start = key - P <= span ? old_lo : old_hi;
    lo = find_bracket_low(g, std::min(start, hi), hi, key - span);
  } else if (key < P) {
    int old_lo = clampi(lo), old_hi = clampi(hi);
    lo = find_bracket_low(g, 0, old_lo, key - span);
    int end = P - key <= span ? old_hi : old_lo;
    hi = find_bracket_high(g, lo, std::max(end, lo), key);
  }
  g->bracket_key[slot] = key;
}

int init_search_global(PART* p, int skin) {
  if (!p) return -1;
  int slot = record_slot(p, skin);
  if (slot < 0) return -1;
  if (p->nnode == 0 || !p->coords) {
    fprintf(stderr, "E>init_search_global():  Parts[%d]->nnode = 0\n", slot);
    return -1;
  }
  // A build that fails half way leaves no entries to search.
  if (p->srchg) {
    p->srchg->nelems = 0;
    srchg_index_free(p->srchg->index);
  }
  int count = entry_count(p);
  int zero = p->srchg ? 0 : 1;
  int rc;
  if (skin)
    rc = skinpart_alloc(p, slot, SRCHG_A, 0, count, 0, zero);
  else
    rc = inpart_alloc(slot, SRCHG_A, 0, std::max(count, 1), 0, zero);
  if (rc != 1 || !p->srchg) return -1;
  SRCHG* g = p->srchg;
  g->nelems = 0;
  for (int s = 0; s < SRCHG_SLOTS; ++s) {
    g->bracket_lo[s] = -1;
    g->bracket_hi[s] = -1;
    g->bracket_key[s] = 0;
  }
  int n = count > 0 ? fill_srchg_keys(p, slot, g, count) : 0;
  if (n < SRCHG_INSERTION_BELOW)
    insertion_sort_srchg(g, 0, n - 1);
  else if (n < SRCHG_SHELL_BELOW)
    shell_sort_srchg(g, n);
  else if (quick_sort_srchg(g, n) != 1)
    return -1;
  g->nelems = n;
  build_index(p, slot, g);
  return 1;
}

int init_plist_search_global(int nparts, const int* plist, const int* skin, int rebuild) {
  int flag = skin ? skin[0] : 0;
  for (int i = 0; i < nparts; ++i) {
    int s = plist[i];
    if (s < 0 || s >= MAXPART1 || !Parts[s]) continue;
    PART* rec = flag ? Parts[s]->skin : Parts[s];
    if (!rec) continue;
    if (rec->srchg && !rebuild) continue;
    if (init_search_global(rec, flag) != 1) return -1;
  }
  return 1;
}

int search_global(float x, float y, float z, int nparts, const int* plist, int* part_out, int level, int* elem_out,
                  int* type_out, double* weights, int var, double* elemvec, const int* skin, int slot, int exact) {
  *part_out = *elem_out = *type_out = -1;
  if (slot < 0 || slot >= SRCHG_SLOTS) return 0;
  const int flag = skin ? skin[0] : 0;
  for (int i = 0; i < nparts; ++i) {
    int s = plist[i];
    if (s < 0 || s >= MAXPART1 || !Parts[s]) continue;
    PART* rec = flag ? Parts[s]->skin : Parts[s];
    if (!rec) continue;
    SRCHG* g = level ? rec->prev_srchg : rec->srchg;
    Level lv = level_of(rec, level);
    if (!g || g->nelems <= 0 || !lv.coords) continue;
    float p[3] = {x, y, z};
    bool outside = false;
    for (int a = 0; a < 3; ++a) {
      float mx = g->xyz_max[a], mn = g->xyz_min[a];
      if (std::fabs(p[a] - mx) <= Machine_Eps * std::max(std::fabs(p[a]), std::fabs(mx)))
        p[a] = mx;
      else if (std::fabs(p[a] - mn) <= Machine_Eps * std::max(std::fabs(p[a]), std::fabs(mn)))
        p[a] = mn;
      if (p[a] > mx + 2 * Machine_Eps || p[a] < mn - 2 * Machine_Eps) outside = true;
    }
    if (outside) continue;
    int k0 = 0, k1 = 0;
    if (!srchg_key(g, g->axis_order[0], p[g->axis_order[0]], &k0) ||
        !srchg_key(g, g->axis_order[1], p[g->axis_order[1]], &k1))
      continue;
    int rslot = flag ? record_slot(rec, 1) : s;
    const int third = g->axis_order[2];
    const bool third_test = rec->twod == 0;
    // The bracket, the entries and the grid stay as they are while the candidates are tested.
    const SRCH_KEY* const q0 = g->qxyz[0];
    const SRCH_KEY* const q1 = g->qxyz[1];
    auto keys_hold = [k0, k1](const SRCH_KEY& a, const SRCH_KEY& b) {
      return k0 >= a.lo && k0 <= a.hi && k1 >= b.lo && k1 <= b.hi;
    };
    // The third-axis filter and the element test of an entry's element.
    auto holds = [&](int type, int index) {
      if (third_test) {
        int nodes[8];
        if (!corner_nodes(rec, rslot, lv, type, index, level, nodes)) return false;
        float mn, mx;
        corner_extent(lv.coords[third], nodes, Endmany[type], &mn, &mx);
        if (p[third] < mn || p[third] > mx) return false;
      }
      double r = Uc[type], ss = Vc[type], t = Wc[type];
      int iterations = 0;
      int res;
      if (flag) {
        res = shape_skin(p[0], p[1], p[2], rec, level, index, type, weights, &r, &ss, &t, var, elemvec, &iterations);
        if (res == -1 && s == skin[1] && index == skin[2] && type == skin[3]) res = 0;
      } else {
        res = shape(p[0], p[1], p[2], rec, level, index, type, weights, &r, &ss, &t, var, elemvec, &iterations, slot,
                    exact);
      }
      if (res != -1) return false;
      *part_out = s;
      *elem_out = index;
      *type_out = type;
      return true;
    };
    // Every entry that passes the key filters lies in the bracket and in the point's cell, in the
    // same order, so the grid only drops tests that would fail. A NaN along the third axis passes
    // that test everywhere, so it takes the bracket, as does a part whose grid has layers it would
    // not test.
    if (g->index && (third_test ? !std::isnan(p[third]) : g->index->n[2] == 1)) {
      // The slot's bracket is left unset for the key, so a later walk of it starts afresh.
      g->bracket_lo[slot] = g->bracket_hi[slot] = -1;
      g->bracket_key[slot] = k0;
      const SRCHG_CELL_ITEM* run;
      int count;
      srchg_index_cell(g->index, k0, k1, p[third], &run, &count);
      for (int c = 0; c < count; ++c)
        if (keys_hold(run[c].key[0], run[c].key[1]) && holds(run[c].type, run[c].index)) return 1;
      continue;
    }
    update_srchg_bracket(g, k0, slot);
    const int last = std::min(g->bracket_hi[slot], g->nelems - 1);
    for (int k = std::max(g->bracket_lo[slot], 0); k <= last; ++k)
      if (keys_hold(q0[k], q1[k]) && holds(g->elems[k].type, g->elems[k].index)) return 1;
  }
  return 0;
}

namespace {

constexpr int KEY_SLACK = 2;             // keys lost to truncation, the point's and the element's
constexpr int64_t HOLDING_MAX_CELLS = 64;  // cells a count visits at most
constexpr int HOLDING_MAX_CANDIDATES = 512;

// Whether every element a walk can meet in the part has an entry and a bounded reach: no bars
// (which take every point), no surface elements beside volume ones, every element entered.
bool holding_countable(const PART* p, const SRCHG* g, float* reach) {
  *reach = LINEAR_REACH;
  if (p->structure != 0) {
    if (p->cell_type == Bar02 || p->cell_type == Bar03) return false;
  } else {
    if (p->ne[Bar02] > 0 || p->ne[Bar03] > 0) return false;
    for (int t = Tri03; t <= End3D; ++t) {
      if (p->ne[t] <= 0) continue;
      if (p->twod == 0 && t <= End2D) return false;
      if (quadratic(t)) *reach = QUADRATIC_REACH;
    }
  }
  return g->nelems == entry_count(p);
}

}  // namespace

int srchg_count_holding(int part_slot, float x, float y, float z, double* weights, int var, double* elemvec, int slot,
                        int exact, int* type_out, int* index_out, double* hit_weights, double* hit_vec,
                        const int* walk_from, bool* beyond) {
  if (part_slot < 0 || part_slot >= MAXPART1 || !Parts[part_slot]) return -1;
  PART* rec = Parts[part_slot];
  const SRCHG* g = rec->srchg;
  float reach = 0;
  if (!g || !g->index || g->nelems <= 0 || !rec->coords || !holding_countable(rec, g, &reach)) return -1;
  const SRCHG_INDEX* ix = g->index;
  const float p[3] = {x, y, z};
  const int third = g->axis_order[2];
  const bool third_test = rec->twod == 0;
  if (!third_test && ix->n[2] != 1) return -1;
  // Reach in keys along the two key axes: a share of the span plus the residual the test allows.
  int key[2], reach_abs[2], reach_max[2];
  const int span_max[2] = {g->max_span, ix->max_span1};
  for (int q = 0; q < 2; ++q) {
    const int a = g->axis_order[q];
    if (!srchg_key(g, a, p[a], &key[q])) return -1;
    const double extent = static_cast<double>(g->xyz_max[a]) - g->xyz_min[a];
    if (!(extent > 0)) return -1;
    const double keys = std::ceil(SHAPE_RESIDUAL_MAX / extent * KEY_SCALE) + KEY_SLACK;
    if (keys > SRCHG_KEY_MAX) return -1;
    reach_abs[q] = static_cast<int>(keys);
    reach_max[q] = static_cast<int>(std::ceil(reach * (span_max[q] + 1))) + reach_abs[q];
  }
  auto third_reach = [&](float extent) { return third_margin(reach, extent, std::fabs(p[third])); };
  int lo[3], hi[3];
  for (int q = 0; q < 2; ++q) {
    if (key[q] + reach_max[q] < 0 || key[q] - reach_max[q] > SRCHG_KEY_MAX) return 0;
    lo[q] = srchg_index_key_cell(std::max(key[q] - reach_max[q], 0), ix->n[q]);
    hi[q] = srchg_index_key_cell(std::min(key[q] + reach_max[q], SRCHG_KEY_MAX), ix->n[q]);
  }
  if (std::isnan(p[third])) return -1;
  const float r3 = third_test ? third_reach(ix->max_third) : 0.0f;
  lo[2] = third_test ? srchg_index_third_cell(ix, p[third] - r3) : 0;
  hi[2] = third_test ? srchg_index_third_cell(ix, p[third] + r3) : 0;
  if (static_cast<int64_t>(hi[0] - lo[0] + 1) * (hi[1] - lo[1] + 1) * (hi[2] - lo[2] + 1) > HOLDING_MAX_CELLS)
    return -1;
  // Candidates whose widened key boxes hold the point, each once.
  // The cells' lists and then the candidates' rows and corners are asked for before they are
  // read, so that their cache misses overlap instead of following one another.
  for (int a = lo[0]; a <= hi[0]; ++a)
    for (int b = lo[1]; b <= hi[1]; ++b)
      __builtin_prefetch(ix->start + (static_cast<int64_t>(a) * ix->n[1] + b) * ix->n[2] + lo[2]);
  for (int a = lo[0]; a <= hi[0]; ++a)
    for (int b = lo[1]; b <= hi[1]; ++b) {
      const int64_t row = (static_cast<int64_t>(a) * ix->n[1] + b) * ix->n[2];
      const SRCHG_CELL_ITEM* first = ix->items + ix->start[row + lo[2]];
      const SRCHG_CELL_ITEM* end = ix->items + ix->start[row + hi[2] + 1];
      for (const char* at = reinterpret_cast<const char*>(first); at < reinterpret_cast<const char*>(end); at += 64)
        __builtin_prefetch(at);
    }
  // The items' third-axis limits hold for the geometry and connectivity of the build, and for a
  // margin no wider than theirs: an element they put beyond the point would fail the test below
  // without a side effect, so it is dropped before its row and corners are asked for.
  const bool limits = third_test && rec->structure == 0 && Geom_change == 0 && ix->third_share > 0.0f &&
                      reach <= ix->third_share && std::fabs(p[third]) <= ix->third_abs &&
                      Machine_Eps <= ix->third_eps;
  const int32_t fine = limits ? srchg_index_third_fine(ix, p[third]) : 0;
  int64_t cand[HOLDING_MAX_CANDIDATES];
  int ncand = 0, nnear = 0;
  // Elements of one size have one margin: the last span's is kept, which spares a rounding a key.
  // (A span is hi - lo + 1 of two 16-bit keys, never INT32_MIN.)
  int seen_span[2] = {INT32_MIN, INT32_MIN}, seen_margin[2] = {0, 0};
  auto margin = [&](int q, int span) {
    if (span != seen_span[q]) {
      seen_span[q] = span;
      seen_margin[q] = static_cast<int>(std::ceil(reach * span)) + reach_abs[q];
    }
    return seen_margin[q];
  };
  for (int a = lo[0]; a <= hi[0]; ++a)
    for (int b = lo[1]; b <= hi[1]; ++b) {
      const int64_t row = (static_cast<int64_t>(a) * ix->n[1] + b) * ix->n[2];
      for (int c = lo[2]; c <= hi[2]; ++c) {
        const int32_t base = c * SRCHG_THIRD_STEPS;
        for (int32_t i = ix->start[row + c]; i < ix->start[row + c + 1]; ++i) {
          const SRCHG_CELL_ITEM& it = ix->items[i];
          bool near = true;
          for (int q = 0; q < 2 && near; ++q) {
            const int m = margin(q, it.key[q].hi - it.key[q].lo + 1);
            near = key[q] >= it.key[q].lo - m && key[q] <= it.key[q].hi + m;
          }
          if (!near) continue;
          // Dropped items still count towards the cap, which keeps its refusals where they were.
          if (nnear++ == HOLDING_MAX_CANDIDATES) return -1;
          if (limits && ((it.third_hi != SRCHG_THIRD_OPEN_HI && fine > base + it.third_hi) ||
                         (it.third_lo != SRCHG_THIRD_OPEN_LO && fine < base + it.third_lo)))
            continue;
          cand[ncand++] = (static_cast<int64_t>(it.type) << 32) | static_cast<uint32_t>(it.index);
        }
      }
    }
  std::sort(cand, cand + ncand);
  ncand = static_cast<int>(std::unique(cand, cand + ncand) - cand);
  const Level lv = level_of(rec, 0);
  if (third_test && rec->structure == 0) {
    auto con_of = [&](int c) { return lv.con[static_cast<int>(cand[c] >> 32)]; };
    auto index_of = [&](int c) { return static_cast<int>(cand[c] & 0xffffffff); };
    for (int c = 0; c < ncand; ++c)
      if (int32_t** con = con_of(c)) __builtin_prefetch(con + index_of(c));
    for (int c = 0; c < ncand; ++c)
      if (int32_t** con = con_of(c)) __builtin_prefetch(con[index_of(c)]);
    // All three axes: the element test reads them right after the third-axis filter.
    for (int c = 0; c < ncand; ++c) {
      int32_t** con = con_of(c);
      if (!con) continue;
      const int32_t* nodes = con[index_of(c)];
      for (int k = 0; k < Endmany[static_cast<int>(cand[c] >> 32)]; ++k)
        if (nodes[k] >= 1 && nodes[k] <= lv.nnode)
          for (int a = 0; a < 3; ++a) __builtin_prefetch(lv.coords[a] + nodes[k]);
    }
  }
  // Past the second holder, with a walk's start, only whether a holder lies within the walk's
  // reach still matters: the candidates the bounds put beyond it need no test.
  const SRCHG_WALK_BOUNDS* wb = beyond && walk_from ? srchg_walk_bounds_of(rec) : nullptr;
  if (beyond) *beyond = false;
  if (wb && !(walk_from[0] >= Point && walk_from[0] <= Hex20 && walk_from[1] >= 0 &&
              walk_from[1] < rec->ne[walk_from[0]]))
    wb = nullptr;
  auto in_reach = [&](int type, int index) {
    return srchg_walk_steps_at_least(wb, walk_from[0], walk_from[1], type, index) <= walk_from[2];
  };
  int count = 0;
  for (int c = 0; c < ncand; ++c) {
    const int type = static_cast<int>(cand[c] >> 32), index = static_cast<int>(cand[c] & 0xffffffff);
    if (count >= 2 && !in_reach(type, index)) continue;
    if (third_test) {
      int nodes[8];
      if (!corner_nodes(rec, part_slot, lv, type, index, 0, nodes)) return -1;
      float mn, mx;
      corner_extent(lv.coords[third], nodes, Endmany[type], &mn, &mx);
      const float m = third_reach(mx - mn);
      if (!(p[third] >= mn - m && p[third] <= mx + m)) continue;
      if (type == Hex08 && !shape_8h_may_hold(x, y, z, nodes, lv.coords, exact ? 0.0f : SHAPE_LIMIT)) continue;
    }
    double r = Uc[type], ss = Vc[type], t = Wc[type];
    int iterations = 0;
    if (shape(x, y, z, rec, 0, index, type, weights, &r, &ss, &t, var, elemvec, &iterations, slot, exact) != -1)
      continue;
    // Past the second holder only holders in reach get here.
    if (++count > 2) return 2;
    if (count == 2) {
      if (!wb || in_reach(*type_out, *index_out) || in_reach(type, index)) {
        *type_out = type;
        *index_out = index;
        return 2;
      }
      *type_out = type;
      *index_out = index;
      continue;
    }
    *type_out = type;
    *index_out = index;
    if (hit_weights) std::copy(weights + 1, weights + 1 + Conmany[type], hit_weights + 1);
    if (hit_vec && var >= 0 && elemvec) std::copy(elemvec, elemvec + 3, hit_vec);
  }
  if (count < 2) return count;
  *beyond = true;
  return 2;
}

bool srchg_one_node_count(const PART* p) {
  int nodes = 0;
  for (int t = Point; t <= Hex20; ++t) {
    if (p->ne[t] <= 0) continue;
    if (nodes != 0 && Conmany[t] != nodes) return false;
    nodes = Conmany[t];
  }
  return nodes > 0;
}

int srchg_global_takes(int part_slot, float x, float y, float z, int slot, int type, int index) {
  if (part_slot < 0 || part_slot >= MAXPART1 || !Parts[part_slot] || slot < 0 || slot >= SRCHG_SLOTS) return 0;
  PART* rec = Parts[part_slot];
  SRCHG* g = rec->srchg;
  const Level lv = level_of(rec, 0);
  if (!g || !g->index || g->nelems <= 0 || !lv.coords || type < Point || type > Hex20) return 0;
  if (rec->structure == 0)
    for (int t = Point; t <= Hex20; ++t)
      if (rec->ne[t] > 0 && Conmany[t] != Conmany[type]) return 0;
  // The search's own snap to the box: a point it would move or drop is left to it.
  const float p[3] = {x, y, z};
  for (int a = 0; a < 3; ++a) {
    const float mx = g->xyz_max[a], mn = g->xyz_min[a];
    if (std::fabs(p[a] - mx) <= Machine_Eps * std::max(std::fabs(p[a]), std::fabs(mx)) ||
        std::fabs(p[a] - mn) <= Machine_Eps * std::max(std::fabs(p[a]), std::fabs(mn)))
      return 0;
    if (p[a] > mx + 2 * Machine_Eps || p[a] < mn - 2 * Machine_Eps) return 0;
  }
  int k0 = 0, k1 = 0;
  if (!srchg_key(g, g->axis_order[0], p[g->axis_order[0]], &k0) ||
      !srchg_key(g, g->axis_order[1], p[g->axis_order[1]], &k1))
    return 0;
  const int third = g->axis_order[2];
  const bool third_test = rec->twod == 0;
  if (!(third_test ? !std::isnan(p[third]) : g->index->n[2] == 1)) return 0;
  const SRCHG_CELL_ITEM* run;
  int count;
  srchg_index_cell(g->index, k0, k1, p[third], &run, &count);
  for (int c = 0; c < count; ++c) {
    if (run[c].index != index || run[c].type != type) continue;
    const SRCH_KEY& a = run[c].key[0];
    const SRCH_KEY& b = run[c].key[1];
    if (!(k0 >= a.lo && k0 <= a.hi && k1 >= b.lo && k1 <= b.hi)) return 0;
    if (third_test) {
      int nodes[8];
      if (!corner_nodes(rec, part_slot, lv, type, index, 0, nodes)) return 0;
      float mn, mx;
      corner_extent(lv.coords[third], nodes, Endmany[type], &mn, &mx);
      if (p[third] < mn || p[third] > mx) return 0;
    }
    g->bracket_lo[slot] = g->bracket_hi[slot] = -1;
    g->bracket_key[slot] = k0;
    return 1;
  }
  return 0;
}

namespace {

// Cell of the point in the part's grid, or -1 when the point has no cell there.
int64_t point_cell(const SRCHG* g, float x, float y, float z, int& k0, int& k1) {
  const float p[3] = {x, y, z};
  if (!srchg_key(g, g->axis_order[0], p[g->axis_order[0]], &k0) ||
      !srchg_key(g, g->axis_order[1], p[g->axis_order[1]], &k1) || k0 < 0 || k0 > SRCHG_KEY_MAX || k1 < 0 ||
      k1 > SRCHG_KEY_MAX)
    return -1;
  const SRCHG_INDEX* ix = g->index;
  return (static_cast<int64_t>(srchg_index_key_cell(k0, ix->n[0])) * ix->n[1] + srchg_index_key_cell(k1, ix->n[1])) *
             ix->n[2] +
         srchg_index_third_cell(ix, p[g->axis_order[2]]);
}

// The cell of the point and the entries of its list whose key ranges hold it, those with an
// element the part has, as far as the record lacks them.
void ahead_cell(const SRCHG* g, float x, float y, float z, SRCHG_AHEAD& a) {
  if (a.done >= 0) return;
  a.cell = point_cell(g, x, y, z, a.k0, a.k1);
  a.count = 0;
  a.done = 0;
}

void ahead_entries(const PART* rec, const SRCHG_INDEX* ix, float third, SRCHG_AHEAD& a) {
  if (a.done >= 2) return;
  a.done = 2;
  a.count = 0;
  a.beyond = 0;
  if (a.cell < 0) return;
  const SRCHG_CELL_ITEM* first = ix->items + ix->start[a.cell];
  const int count = std::min<int>(ix->start[a.cell + 1] - ix->start[a.cell], SRCHG_AHEAD_ITEMS);
  // Only a hint: the count tests these limits again where it relies on them.
  const bool limits = ix->third_share > 0.0f && !std::isnan(third);
  const int32_t fine = limits ? srchg_index_third_fine(ix, third) : 0;
  const int32_t base = static_cast<int32_t>(a.cell % ix->n[2]) * SRCHG_THIRD_STEPS;
  for (int c = 0; c < count; ++c) {
    const SRCH_KEY& ka = first[c].key[0];
    const SRCH_KEY& kb = first[c].key[1];
    if (!(a.k0 >= ka.lo && a.k0 <= ka.hi && a.k1 >= kb.lo && a.k1 <= kb.hi)) continue;
    const int type = first[c].type, index = first[c].index;
    if (type < Point || type > Hex20 || index < 0 || index >= rec->ne[type] || !rec->ele_con[type]) continue;
    const SRCHG_CELL_ITEM& it = first[c];
    if (limits && ((it.third_hi != SRCHG_THIRD_OPEN_HI && fine > base + it.third_hi) ||
                   (it.third_lo != SRCHG_THIRD_OPEN_LO && fine < base + it.third_lo)))
      a.beyond |= 1u << a.count;
    a.type[a.count] = type;
    a.index[a.count] = index;
    ++a.count;
  }
}

}  // namespace

void srchg_prefetch_ahead(int part_slot, float x, float y, float z, int stage, SRCHG_AHEAD& a) {
  if (part_slot < 0 || part_slot >= MAXPART1 || !Parts[part_slot]) return;
  const PART* rec = Parts[part_slot];
  const SRCHG* g = rec->srchg;
  if (!g || !g->index || g->nelems <= 0 || !rec->coords) return;
  const SRCHG_INDEX* ix = g->index;
  ahead_cell(g, x, y, z, a);
  if (a.cell < 0) return;
  if (stage == 0) {
    __builtin_prefetch(ix->start + a.cell);
    return;
  }
  if (stage == 1) {
    const SRCHG_CELL_ITEM* first = ix->items + ix->start[a.cell];
    const int count = std::min<int>(ix->start[a.cell + 1] - ix->start[a.cell], SRCHG_AHEAD_ITEMS);
    for (const char* at = reinterpret_cast<const char*>(first); at < reinterpret_cast<const char*>(first + count);
         at += 64)
      __builtin_prefetch(at);
    return;
  }
  if (rec->structure != 0) return;
  // Only the entries whose key ranges hold the point: the others are dropped unread.
  const float q[3] = {x, y, z};
  ahead_entries(rec, ix, q[g->axis_order[2]], a);
  for (int c = 0; c < a.count; ++c) {
    if (a.beyond >> c & 1u) continue;
    const int type = a.type[c], index = a.index[c];
    int32_t* const* con = rec->ele_con[type];
    if (stage == 2) {
      __builtin_prefetch(con + index);
    } else if (stage == 3) {
      __builtin_prefetch(con[index]);
    } else {
      const int32_t* nodes = con[index];
      for (int k = 0; k < Endmany[type]; ++k)
        if (nodes[k] >= 1 && nodes[k] <= rec->nnode)
          for (int q = 0; q < 3; ++q) __builtin_prefetch(rec->coords[q] + nodes[k]);
      if (a.node_values)
        for (int k = 0; k < Conmany[type]; ++k)
          if (nodes[k] >= 1 && nodes[k] <= rec->nnode)
            __builtin_prefetch(a.node_values + static_cast<size_t>(nodes[k]) * a.floats);
    }
  }
}
