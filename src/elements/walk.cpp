// Point location walks over model parts and skin parts.
#include "elements/walk.h"

#include <algorithm>
#include <cmath>

#include "elements/search.h"
#include "elements/shape.h"
#include "elements/sides.h"
#include "elements/skinshape.h"
#include "model/part.h"
#include "model/structured.h"
#include "server/server.h"

// Short walks (successive points of a line or trace) stay as cheap as they are.
int Walk_grid_check_after = 3;

namespace {

constexpr int NO_ELEMENT = -999;  // the previous element before the first move
// Natural coordinates beyond this put the point several elements away from the one tested: the
// walk asks the grid at once instead of after Walk_grid_check_after moves.
constexpr double FAR_NATURAL = SHAPE_FAR_NATURAL;

using Walk = SEARCH_WALK_ARGS;

PART* record_of(const Walk& w) {
  int s = *w.part;
  if (s < 0 || s >= MAXPART1 || !Parts[s]) return nullptr;
  return w.skin ? Parts[s]->skin : Parts[s];
}

using Unfinished = SEARCH_WALK_UNFINISHED;

// far: set when the test ended at natural coordinates more than about an element away. early: the
// test may end once its answer is settled; unfinished follows what the weights hold.
int test_element(const Walk& w, PART* rec, bool* far, bool early, Unfinished* unfinished) {
  int t = *w.type;
  *far = false;
  if (t < Point || t > Hex20) return SHAPE_DEGENERATE;
  double r = Uc[t], s = Vc[t], u = Wc[t];
  int iterations = 0;
  int res;
  if (w.skin) {
    res = shape_skin(w.x, w.y, w.z, rec, w.level, *w.elem, t, w.weights, &r, &s, &u, w.var, w.elemvec, &iterations);
  } else {
    int written = SHAPE_WROTE_NONE;
    res = shape_answer(w.x, w.y, w.z, rec, w.level, *w.elem, t, w.weights, &r, &s, &u, w.var, w.elemvec, &iterations,
                       w.slot, w.exact, early, &written);
    if (written == SHAPE_WROTE_EARLY)
      *unfinished = {*w.elem, t};
    else if (written == SHAPE_WROTE_FULL)
      *unfinished = {};
  }
  *far = std::fabs(r) > FAR_NATURAL || std::fabs(s) > FAR_NATURAL || std::fabs(u) > FAR_NATURAL;
  return res;
}

// Puts in the weights the full test of the unfinished element would have left. Its vector is
// what the early test already wrote (and later tests may have changed), so it is not redone.
void finish(const Walk& w, PART* rec, Unfinished* unfinished) {
  if (unfinished->elem < 0) return;
  double r = Uc[unfinished->type], s = Vc[unfinished->type], u = Wc[unfinished->type], vec[3] = {};
  int iterations = 0;
  shape(w.x, w.y, w.z, rec, w.level, unfinished->elem, unfinished->type, w.weights, &r, &s, &u, w.var,
        w.elemvec ? vec : nullptr, &iterations, w.slot, w.exact);
  *unfinished = {};
}

// The element across a side, from the level's neighbour map or the block's ijk arithmetic; false
// when there is none (including a map that is not current).
bool neighbour(const Walk& w, const PART* rec, int side, int* ne, int* nt) {
  int t = *w.type, e = *w.elem;
  if (side < 0 || side >= Facen[t]) return false;
  if (rec->structure != 0) {
    *ne = neighbor_out_face(*w.part, t, e, side, w.level ? 1 : 0);
    *nt = t;
    return *ne >= 0;
  }
  int built = w.level ? rec->prev_map_built : rec->map_built;
  int32_t** const* mc = w.level ? rec->prev_ele_map_c : rec->ele_map_c;
  int16_t** const* mt = w.level ? rec->prev_ele_map_t : rec->ele_map_t;
  int count = w.level ? rec->prev_ne[t] : rec->ne[t];
  if (built != 1 || !mc[t] || !mt[t] || e < 0 || e >= count) return false;
  *ne = mc[t][side][e];
  *nt = mt[t][side][e];
  if (*ne < 0 || *nt < Point || *nt > Hex20) return false;
  return *ne < (w.level ? rec->prev_ne[*nt] : rec->ne[*nt]);
}

// The neighbour map's entries of every side of the element about to be tested: the side the
// walk leaves by is known only after the test, and their misses then overlap with it.
void prefetch_sides(const Walk& w, const PART* rec) {
  const int t = *w.type, e = *w.elem;
  if (rec->structure != 0 || t < Point || t > Hex20) return;
  int32_t** const* mc = w.level ? rec->prev_ele_map_c : rec->ele_map_c;
  int16_t** const* mt = w.level ? rec->prev_ele_map_t : rec->ele_map_t;
  const int count = w.level ? rec->prev_ne[t] : rec->ne[t];
  if ((w.level ? rec->prev_map_built : rec->map_built) != 1 || !mc[t] || !mt[t] || e < 0 || e >= count) return;
  for (int side = 0; side < Facen[t]; ++side) {
    __builtin_prefetch(mc[t][side] + e);
    __builtin_prefetch(mt[t][side] + e);
  }
}

int global(const Walk& w) {
  static const int Model_parts[SKIN_SELECTOR_LEN] = {0, -1, -1, -1};
  static const int Skin_parts[SKIN_SELECTOR_LEN] = {1, -1, -1, -1};
  return search_global(w.x, w.y, w.z, w.nparts, w.plist, w.part, w.level, w.elem, w.type, w.weights, w.var,
                       w.elemvec, w.skin ? Skin_parts : Model_parts, w.skin ? 0 : w.slot, w.skin ? 0 : w.exact);
}

// The exit plane of the kept element's side: normal into elemvec, a point into weights[1..3].
void exit_plane(const Walk& w, PART* rec, int side) {
  int t = *w.type;
  if (t < Tri03 || t > Hex20 || side < 0 || side >= Facen[t]) return;
  int nodes[SHAPE_MAX_NODES];
  float* const* coords = w.level ? rec->prev_coords : rec->coords;
  int nnode = w.level ? rec->prev_nnode : rec->nnode;
  if (!coords) return;
  if (rec->structure != 0) {
    if (structured_cell_nodes(*w.part, t, *w.elem, nodes, w.level ? 1 : 0) != 1) return;
  } else {
    int32_t** con = w.level ? rec->prev_ele_con[t] : rec->ele_con[t];
    if (!con) return;
    for (int k = 0; k < Conmany[t]; ++k) nodes[k] = con[*w.elem][k];
  }
  for (int k = 0; k < Conmany[t]; ++k)
    if (nodes[k] < 1 || nodes[k] > nnode) return;
  auto P = [&](int k, float* out) {
    for (int c = 0; c < 3; ++c) out[c] = coords[c][nodes[k]];
  };
  const int8_t* row = Exit_side_nodes[t][side];
  if (t >= Beg3D) {
    float a[3], b[3], c[3];
    P(row[0], a);
    P(row[1], b);
    P(row[2], c);
    face_plane(a, b, c, w.elemvec, w.weights + 1);
    return;
  }
  // Surface element: the in-plane normal of the exit edge, pointing out of the element.
  float p0[3], p1[3], p2[3];
  P(0, p0);
  P(1, p1);
  P(2, p2);
  double n[3];
  face_plane(p2, p1, p0, n, nullptr);
  if (t == Qua04 || t == Qua08) {
    float len = std::sqrt(static_cast<float>(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]));
    if (len < Machine_Eps_Double) {
      float p3[3];
      P(3, p3);
      face_plane(p0, p3, p2, n, nullptr);
    }
  }
  float pa[3], pb[3];
  P(row[0], pa);
  P(row[1], pb);
  float e[3] = {pb[0] - pa[0], pb[1] - pa[1], pb[2] - pa[2]};
  float nf[3] = {static_cast<float>(n[0]), static_cast<float>(n[1]), static_cast<float>(n[2])};
  w.elemvec[0] = e[1] * nf[2] - e[2] * nf[1];
  w.elemvec[1] = e[2] * nf[0] - e[0] * nf[2];
  w.elemvec[2] = e[0] * nf[1] - e[1] * nf[0];
  for (int c = 0; c < 3; ++c) w.weights[1 + c] = pb[c];
}

void clear_outputs(const Walk& w) { *w.part = *w.elem = *w.type = -1; }

// Largest node count of the element types of a part: the weights any test of it may write.
int widest_type(const PART* p) {
  if (p->structure != 0) return Conmany[p->cell_type];
  int m = 0;
  for (int t = Point; t <= Hex20; ++t)
    if (p->ne[t] > 0) m = std::max(m, Conmany[t]);
  return m;
}

// A walk with the global fall-back ends in an element of its part that holds the point, or in the
// fall-back's answer. When the grid shows that no element of the part holds the point, or just one
// that the fall-back also finds, that answer is the walk's whatever path it takes, with the same
// weights (each from a test of the element from its centre). Otherwise the walk goes on as it was.
// moves: those the walk has made; the elements it may still test lie within the rest of
// WALK_MAX_MOVES of the current one.
bool settled_by_grid(const Walk& w, int moves) {
  if (!w.fallback || w.skin || w.level != 0 || !w.weights) return false;
  // What the walk's own tests left is put back when the walk has to go on, so that an answer
  // that ends up not found leaves the weights as the plain walk would.
  int keep = widest_type(Parts[*w.part]);
  for (int i = 0; i < w.nparts; ++i) {
    int s = w.plist[i];
    if (s >= 0 && s < MAXPART1 && Parts[s]) keep = std::max(keep, widest_type(Parts[s]));
  }
  double weights[SHAPE_MAX_NODES + 1], vec[3];
  std::copy(w.weights + 1, w.weights + 1 + keep, weights + 1);
  if (w.elemvec) std::copy(w.elemvec, w.elemvec + 3, vec);
  int type = -1, index = -1;
  double hit[SHAPE_MAX_NODES + 1], hit_vec[3];
  const int from[3] = {*w.type, *w.elem, WALK_MAX_MOVES - moves};
  bool beyond = false;
  int n = srchg_count_holding(*w.part, w.x, w.y, w.z, w.weights, w.var, w.elemvec, w.slot, w.exact, &type, &index,
                              hit, hit_vec, from, &beyond);
  const int kept_part = *w.part, kept_e = *w.elem, kept_t = *w.type;
  // No holder within reach: the walk ends in the fall-back's answer whatever path it takes. One in
  // the walk's own part writes the weights any of its tests would (same node count), so it stands.
  if (n == 2 && beyond && w.nparts > 0 && w.plist[0] == kept_part && srchg_one_node_count(Parts[kept_part]) &&
      global(w) == 1 && *w.part == kept_part)
    return true;
  // The one holder's test already gave what the search would: its weights and vector.
  if (n == 1 && w.nparts > 0 && w.plist[0] == kept_part &&
      srchg_global_takes(kept_part, w.x, w.y, w.z, w.slot, type, index) == 1) {
    *w.elem = index;
    *w.type = type;
    std::copy(hit + 1, hit + 1 + Conmany[type], w.weights + 1);
    if (w.var >= 0 && w.elemvec) std::copy(hit_vec, hit_vec + 3, w.elemvec);
    return true;
  }
  if (n == 0 || n == 1) {
    if (global(w) == 1 && (n == 0 || (*w.part == kept_part && *w.elem == index && *w.type == type))) return true;
  }
  *w.part = kept_part;
  *w.elem = kept_e;
  *w.type = kept_t;
  std::copy(weights + 1, weights + 1 + keep, w.weights + 1);
  if (w.elemvec) std::copy(vec, vec + 3, w.elemvec);
  return false;
}

// Whether the point lies more than the start element's own size outside the box of its corners,
// so that its test would only send the walk on and the grid may be asked first.
bool far_from_start(const Walk& w, const PART* rec) {
  const int t = *w.type;
  if (t < Tri03 || t > Hex20) return false;
  int nodes[SHAPE_MAX_NODES];
  float* const* coords = w.level ? rec->prev_coords : rec->coords;
  const int nnode = w.level ? rec->prev_nnode : rec->nnode;
  if (!coords) return false;
  if (rec->structure != 0) {
    if (structured_cell_nodes(*w.part, t, *w.elem, nodes, w.level ? 1 : 0) != 1) return false;
  } else {
    int32_t** con = w.level ? rec->prev_ele_con[t] : rec->ele_con[t];
    const int count = w.level ? rec->prev_ne[t] : rec->ne[t];
    if (!con || *w.elem < 0 || *w.elem >= count) return false;
    for (int k = 0; k < Endmany[t]; ++k) nodes[k] = con[*w.elem][k];
  }
  const float p[3] = {w.x, w.y, w.z};
  for (int c = 0; c < 3; ++c) {
    float lo = 0, hi = 0;
    for (int k = 0; k < Endmany[t]; ++k) {
      if (nodes[k] < 1 || nodes[k] > nnode) return false;
      const float v = coords[c][nodes[k]];
      lo = k ? std::min(lo, v) : v;
      hi = k ? std::max(hi, v) : v;
    }
    const float size = hi - lo;
    if (p[c] < lo - size || p[c] > hi + size) return true;
  }
  return false;
}

// The walk up to its first move; true when it has already ended, with *result its answer.
bool walk_begin(SEARCH_WALK& s, int* result) {
  const Walk& w = s.w;
  s.rec = record_of(w);
  if (!s.rec) {
    *result = w.fallback ? global(w) : (clear_outputs(w), 0);
    return true;
  }
  s.prev_e = s.prev_t = NO_ELEMENT;
  s.moves = s.last_side = 0;
  s.asked = Walk_grid_check_after > WALK_MAX_MOVES;
  // The grid's answer does not depend on when it is asked, so a point far from the start element
  // asks before testing it.
  if (!s.asked && w.fallback && !w.skin && w.level == 0 && w.weights && far_from_start(w, s.rec)) {
    s.asked = true;
    if (settled_by_grid(w, 0)) {
      *result = 1;
      return true;
    }
  }
  // Tests may end early in a part of one node count, where each full test writes every weight a
  // test of it may leave; not right before the grid is asked, which keeps the weights it finds.
  s.may_end_early = !w.skin && w.weights && srchg_one_node_count(s.rec);
  s.unfinished = {};
  return false;
}

// Boundary: the kept element, then the global search, then the exit plane.
int walk_end(SEARCH_WALK& s) {
  const Walk& w = s.w;
  PART* rec = s.rec;
  finish(w, rec, &s.unfinished);
  int kept_part = *w.part, kept_e = *w.elem, kept_t = *w.type;
  if (w.fallback) {
    if (global(w) == 1) return 1;
  }
  clear_outputs(w);
  if (w.var < 0) return 0;
  *w.part = kept_part;
  *w.elem = kept_e;
  *w.type = kept_t;
  if (w.elemvec && w.weights) exit_plane(w, rec, s.last_side);
  return 0;
}

// One test and the move it leads to; true when the walk has ended, with *result its answer.
bool walk_step(SEARCH_WALK& s, int* result) {
  const Walk& w = s.w;
  PART* rec = s.rec;
  if (!s.asked && s.moves == Walk_grid_check_after) {
    s.asked = true;
    finish(w, rec, &s.unfinished);
    if (settled_by_grid(w, s.moves)) {
      *result = 1;
      return true;
    }
  }
  prefetch_sides(w, rec);
  bool far = false;
  const bool early =
      s.may_end_early && (s.asked || (s.moves != 0 && s.moves + 1 != Walk_grid_check_after));
  int res = test_element(w, rec, &far, early, &s.unfinished);
  if (res == -1) {
    *result = 1;
    return true;
  }
  if (!s.asked && far && s.moves == 0) {
    s.asked = true;
    finish(w, rec, &s.unfinished);
    if (settled_by_grid(w, s.moves)) {
      *result = 1;
      return true;
    }
  }
  int ne = -1, nt = -1;
  bool has = false;
  bool tested = *w.type != Point && *w.type != Nsided;
  if (res < SHAPE_OFF_SURFACE && tested) {
    s.last_side = res;
    has = neighbour(w, rec, res, &ne, &nt);
  }
  if (!has || (ne == s.prev_e && nt == s.prev_t)) {
    *result = walk_end(s);
    return true;
  }
  s.prev_e = *w.elem;
  s.prev_t = *w.type;
  *w.elem = ne;
  *w.type = nt;
  if (++s.moves > WALK_MAX_MOVES) {
    finish(w, rec, &s.unfinished);
    if (w.fallback) {
      *result = global(w);
      return true;
    }
    if (!w.skin) {
      clear_outputs(w);
      *result = 0;
      return true;
    }
    *result = walk_end(s);
    return true;
  }
  return false;
}

int walk(const Walk& w) {
  SEARCH_WALK s;
  s.w = w;
  int result = 0;
  if (walk_begin(s, &result)) return result;
  while (!walk_step(s, &result)) {
  }
  return result;
}

}  // namespace

int search_from(float x, float y, float z, int nparts, const int* plist, int* part, int level, int* elem, int* type,
                double* weights, int var, double* elemvec, int fallback, int slot, int exact) {
  const Walk w{x, y, z, nparts, plist, part, level, elem, type, weights, var, elemvec, fallback, slot, exact, false};
  if (*part == -1) return fallback ? global(w) : 0;
  return walk(w);
}

bool search_walk_begin(SEARCH_WALK& run, const SEARCH_WALK_ARGS& args, int* result) {
  run.w = args;
  if (*args.part == -1) {
    *result = args.fallback ? global(args) : 0;
    return true;
  }
  return walk_begin(run, result);
}

void search_walk_ask(const SEARCH_WALK& run, int stage) {
  const Walk& w = run.w;
  const PART* rec = run.rec;
  const int t = *w.type, e = *w.elem;
  if (w.skin || rec->structure != 0 || t < Point || t > Hex20) return;
  int32_t* const* con = w.level ? rec->prev_ele_con[t] : rec->ele_con[t];
  const int count = w.level ? rec->prev_ne[t] : rec->ne[t];
  if (!con || e < 0 || e >= count) return;
  if (stage == 0) {
    __builtin_prefetch(con + e);
    prefetch_sides(w, rec);
  } else if (stage == 1) {
    __builtin_prefetch(con[e]);
  } else {
    float* const* coords = w.level ? rec->prev_coords : rec->coords;
    const int nnode = w.level ? rec->prev_nnode : rec->nnode;
    if (!coords) return;
    const int32_t* nodes = con[e];
    for (int k = 0; k < Endmany[t]; ++k)
      if (nodes[k] >= 1 && nodes[k] <= nnode)
        for (int c = 0; c < 3; ++c) __builtin_prefetch(coords[c] + nodes[k]);
  }
}

bool search_walk_step(SEARCH_WALK& run, int* result) { return walk_step(run, result); }

int search_from_pptr(float x, float y, float z, int nparts, const int* plist, int* part, int level, int* elem,
                     int* type, double* weights, int var, double* elemvec, int fallback) {
  Walk w{x, y, z, nparts, plist, part, level, elem, type, weights, var, elemvec, fallback, 0, 0, true};
  return walk(w);
}
