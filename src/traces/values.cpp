// Interpolation of listed variables at trace points, in one step or blended between two.
#include "traces/values.h"

#include "model/part.h"
#include "model/pvar.h"
#include "model/structured.h"
#include "model/vars.h"
#include "server/flags.h"

// For a structured part the node numbers are computed into buf, so *nodes points at the caller's
// buffer and lives no longer than it. Otherwise *nodes points straight into the part's
// connectivity row. On a 0 return *nodes is left untouched, so the count has to be tested before
// the pointer is used.
int trace_element_nodes(int slot, int level, int type, int elem, int* buf, const int** nodes) {
  if (slot < 0 || type < 0 || type >= Nsided || elem < 0) return 0;
  const PART* p = Parts[slot];
  if (!p) return 0;
  if (p->structure != 0) {
    if (structured_cell_nodes(slot, type, elem, buf, level) != 1) return 0;
    *nodes = buf;
    return Conmany[type];
  }
  int32_t** con = level ? p->prev_ele_con[type] : p->ele_con[type];
  int ne = level ? p->prev_ne[type] : p->ne[type];
  // The limit comes from the same level as the table, since the two steps can hold different
  // element counts.
  if (!con || elem >= ne) return 0;
  *nodes = con[elem];
  return Conmany[type];
}

namespace {

// Storage of variable v in the current (level 0) or previous set and its location; null when the
// part keeps it neither per node nor per element.
PVAR* stored(const PART* p, int level, int v, int* loc) {
  *loc = -1;
  if (!p) return nullptr;
  // va and vb are separate sets, so being stored in one step says nothing about the other and each
  // level has its own test.
  int ok = level ? var_and_pvar_b_exists(p, v, loc) : var_and_pvar_exists(p, v, loc);
  if (!ok) return nullptr;
  return level ? p->vb[v] : p->va[v];
}

// Interpolates c components of a per-node storage; the running sum is kept in single precision.
void interpolate(const PVAR* pv, int c, int n, const int* nodes, const double* w, float* out) {
  // Adds to out, so the caller zeroes it first. Weights are numbered from 1, hence w[k + 1] for
  // node k. With c = 3, node 5 has its components at v[15] to v[17].
  for (int k = 0; k < n; ++k) {
    const float* v = pv->rn->v + static_cast<size_t>(nodes[k]) * c;
    for (int a = 0; a < c; ++a) out[a] = static_cast<float>(out[a] + static_cast<double>(v[a]) * w[k + 1]);
  }
}

const float* element_value(const PVAR* pv, int type, int elem) {
  if (!pv->re || !pv->re->e[type]) return nullptr;
  return pv->re->e[type][elem];
}

void attach_one(const PART* p, int type, int elem, int n, const int* nodes, const double* w, int v, int c,
                float* out) {
  // Zeroed before the lookups, so a variable that is not stored leaves 0 in the row instead of an
  // old value.
  for (int a = 0; a < c; ++a) out[a] = 0.0f;
  int loc = -1;
  const PVAR* pv = stored(p, 0, v, &loc);
  if (!pv) return;
  if (loc == PER_NODE) {
    if (n > 0) interpolate(pv, c, n, nodes, w, out);
  } else if (loc == PER_ELEM) {
    // A per-element value is constant over the element, so the weights play no part.
    const float* e = element_value(pv, type, elem);
    if (e)
      for (int a = 0; a < c; ++a) out[a] = e[a];
  }
}

// One frame's share of a pathline value: adds weight times the frame's value into out, or makes
// it undefined. first: the current frame (tested before anything was added).
void blend_one(const PART* p, int level, int type, int elem, int n, const int* nodes, const double* w, int v, int c,
               float tw, bool first, float* out) {
  int loc = -1;
  PVAR* pv = stored(p, level, v, &loc);
  if (!pv) return;
  const FVAR* fv = vars_record(v);
  // Without the variable's undef flag a value equal to Undef_value counts as an ordinary number.
  bool flag = fv && fv->undef;
  const float* e = nullptr;
  float probe;
  if (loc == PER_NODE) {
    if (n == 0) return;
    probe = static_cast<float>(w[1]);
  } else if (loc == PER_ELEM) {
    e = element_value(pv, type, elem);
    if (!e) return;
    probe = e[0];
  } else {
    return;
  }
  // The second frame also looks at out[0]: a point the current frame made undefined must stay so,
  // not get a weighted value added to Undef_value.
  bool undefined = first ? (flag && probe == Undef_value) : (flag && (probe == Undef_value || out[0] == Undef_value));
  if (undefined) {
    for (int a = 0; a < c; ++a) out[a] = Undef_value;
    pv->undef = 1;
    return;
  }
  if (loc == PER_NODE) {
    // interpolate adds unweighted sums, and out may already hold the other frame's share, so this
    // frame is summed apart and then scaled.
    float tmp[3] = {0.0f, 0.0f, 0.0f};
    interpolate(pv, c, n, nodes, w, tmp);
    for (int a = 0; a < c; ++a) out[a] += tw * tmp[a];
  } else {
    for (int a = 0; a < c; ++a) out[a] += tw * e[a];
  }
  pv->defined = 1;
}

}  // namespace

void attach_values(int part, int elem, int type, int idx, const double* w, int ns, const int* slis, float** srows,
                   int nv, const int* vlis, float** vrows) {
  if (part == -1 || elem == -1 || type == -1) return;
  int buf[TRACE_MAX_NODES];
  const int* nodes = nullptr;
  // A count of 0 does not end the call: per-element variables can still be attached without nodes.
  int n = trace_element_nodes(part, 0, type, elem, buf, &nodes);
  const PART* p = Parts[part];
  for (int k = 0; k < ns; ++k) attach_one(p, type, elem, n, nodes, w, slis[k], 1, srows[k] + idx);
  for (int k = 0; k < nv; ++k) attach_one(p, type, elem, n, nodes, w, vlis[k], 3, vrows[k] + 3 * idx);
}

// For ta = 4, tb = 2 and t = 2.5 the weights are 0.25 and 0.75, so the nearer step counts more.
void trace_time_weights(float t, float ta, float tb, int found_a, int found_b, float* wa, float* wb) {
  if (found_a && found_b) {
    float span = ta - tb;
    if (span == 0.0f) {
      *wa = 1.0f;
      *wb = 0.0f;
      return;
    }
    *wa = (t - tb) / span;
    *wb = (ta - t) / span;
  } else if (found_a) {
    *wa = 1.0f;
    *wb = 0.0f;
  } else {
    *wa = 0.0f;
    *wb = 1.0f;
  }
}

void attach_t_values(int pa, int ea, int ta_type, const double* wa, float ta, int pb, int eb, int tb_type, float tb,
                     const double* wb, float t, int idx, int ns, const int* slis, float** srows, int nv,
                     const int* vlis, float** vrows, int found_a, int found_b) {
  int bufa[TRACE_MAX_NODES], bufb[TRACE_MAX_NODES];
  const int *na = nullptr, *nb = nullptr;
  int ca = found_a ? trace_element_nodes(pa, 0, ta_type, ea, bufa, &na) : 0;
  int cb = found_b ? trace_element_nodes(pb, 1, tb_type, eb, bufb, &nb) : 0;
  float twa, twb;
  trace_time_weights(t, ta, tb, found_a, found_b, &twa, &twb);
  // A frame that was not found gets a null part and adds nothing. With neither found the rows stay
  // 0, although the weights are then 0 and 1.
  const PART* parta = found_a && pa >= 0 ? Parts[pa] : nullptr;
  const PART* partb = found_b && pb >= 0 ? Parts[pb] : nullptr;
  for (int list = 0; list < 2; ++list) {
    int cnt = list ? nv : ns;
    int c = list ? 3 : 1;
    for (int k = 0; k < cnt; ++k) {
      int v = list ? vlis[k] : slis[k];
      float* out = list ? vrows[k] + 3 * idx : srows[k] + idx;
      for (int a = 0; a < c; ++a) out[a] = 0.0f;
      // The current step goes first because only the second call tests what is already in out.
      if (parta) blend_one(parta, 0, ta_type, ea, ca, na, wa, v, c, twa, true, out);
      if (partb) blend_one(partb, 1, tb_type, eb, cb, nb, wb, v, c, twb, false, out);
    }
  }
}
