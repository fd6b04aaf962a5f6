// Curl of a vector field on one part. Per node: every surface or volume element gives the curl
// at each of its nodes from its shape-function derivatives, and a node takes the mean of what
// its elements gave. Per element: every face-neighbour pair gives the curl of the difference of
// the two values over the vector joining their centroids, and an element takes the mean over
// its pairs.
#include <cerrno>
#include <cstdio>

#include "calc/meshgrad.h"
#include "calc/pfunc.h"
#include "elements/elemmap.h"
#include "model/elemtables.h"
#include "model/structured.h"
#include "model/vars.h"
#include "server/errors.h"
#include "server/flags.h"
#include "server/tempmem.h"

namespace {

// Sums curls element by element into the result rows, then divides each row by the number of
// contributions it received. pf_curl sets up the count table, clears the rows, calls pf_curl_elem
// on each element in the part's type range, and averages last. Both share the counts: indexed by
// node number in the per-node case, and by element index plus a per-type offset in the per-element
// case. Rows that received nothing become undefined. Errors travel through the global Cx_err,
// which is also the return value, so it must be 0 on entry or the first processed element can look
// like a failure.
constexpr const char* PFUNC_SRC = "pfunc";

// G[3*c+a] is the derivative of component c along axis a. For the field (-y, x, 0), G[1] is -1 and
// G[3] is 1, so row[2] grows by 1 - (-1) = 2.
void add_curl(float* row, const double G[9]) {
  row[0] += static_cast<float>(G[3 * 2 + 1] - G[3 * 1 + 2]);
  row[1] += static_cast<float>(G[3 * 0 + 2] - G[3 * 2 + 0]);
  row[2] += static_cast<float>(G[3 * 1 + 0] - G[3 * 0 + 1]);
}

void set_undef_vector(float* row) {
  row[0] = Undef_vctr[0];
  row[1] = Undef_vctr[1];
  row[2] = Undef_vctr[2];
}

// One element's value through the element reader; false when undefined under the flag.
bool elem_vector(PART* p, PVAR* src, int t, int e, double v[3]) {
  // Only the first component is compared with the undefined marker, and only when the source's
  // undef flag is set.
  float x = parse_get_elem_var_value(p, src, e, t, 0, EV_VECTOR);
  if (src->undef && x == Undef_value) return false;
  v[0] = x;
  v[1] = parse_get_elem_var_value(p, src, e, t, 1, EV_VECTOR);
  v[2] = parse_get_elem_var_value(p, src, e, t, 2, EV_VECTOR);
  return true;
}

}  // namespace

int pf_curl_elem(int slot, int type, int elem, int loc, PVAR* src, int* counts, const int* offsets, PVAR* res) {
  PART* p = Parts[slot];
  int buffer[8];
  int n = 0;
  int* nodes = nullptr;
  // A return of 0 means "go on": an element without nodes or with undefined values adds nothing
  // and raises no count, while a nonzero return stops the whole part.
  if (get_element_nodes(slot, type, elem, buffer, &n, &nodes) != 1) return 0;
  if (loc == PER_NODE) {
    if (n > GRAD_MAX_NODES || !has_node_derivs(type)) return Cx_err;
    ElemGrad w;
    if (!load_node_vectors(src, nodes, n, w)) return 0;
    elem_node_derivs(p, type, nodes, n, w);
    float* out = res->rn->v;
    for (int i = 0; i < n; ++i) {
      double G[9];
      node_gradient(w, i, G);
      add_curl(out + 3 * nodes[i], G);
      ++counts[nodes[i]];
    }
    return Cx_err;
  }
  float c0[3];
  elem_centroid(p, type, elem, n, nodes, &c0[0], &c0[1], &c0[2]);
  double v0[3];
  if (!elem_vector(p, src, type, elem, v0)) return 0;
  const int sides = elem_sides(type);
  for (int s = 0; s < sides; ++s) {
    int nt;
    const int nb = elem_neighbor(p, slot, type, elem, s, &nt);
    // Each shared side once: the pair is taken from the element first in (type, index) order.
    if (nb < 0 || nt < type || (nt == type && nb < elem)) continue;
    // The pair adds to both elements' rows, so the neighbour's type needs result storage too.
    if (!res->re->e[nt]) continue;
    int nbuf[8];
    int nn = 0;
    int* nnodes = nullptr;
    if (get_element_nodes(slot, nt, nb, nbuf, &nn, &nnodes) != 1) continue;
    float c1[3];
    elem_centroid(p, nt, nb, nn, nnodes, &c1[0], &c1[1], &c1[2]);
    double v1[3];
    if (!elem_vector(p, src, nt, nb, v1)) continue;
    // The two centroids as a bar carrying the two values.
    static const int32_t bar[2] = {1, 2};
    // The bar's node numbers are 1 and 2, so entry 0 of the coordinates and of f is only padding.
    float bx[3] = {0.0f, c0[0], c1[0]}, by[3] = {0.0f, c0[1], c1[1]}, bz[3] = {0.0f, c0[2], c1[2]};
    float* bc[3] = {bx, by, bz};
    DerivField f[3] = {{0.0, 0.0, 0.0}, {v0[0], v0[1], v0[2]}, {v1[0], v1[1], v1[2]}};
    double deriv[18] = {}, inv[18] = {};
    deriv_2b_3d(bar, bc, f, deriv, inv);
    double G[9];
    for (int c = 0; c < 3; ++c)
      for (int a = 0; a < 3; ++a) G[3 * c + a] = deriv[c] * inv[3 * a] + deriv[3 + c] * inv[3 * a + 1] + deriv[6 + c] * inv[3 * a + 2];
    add_curl(res->re->e[type][elem], G);
    add_curl(res->re->e[nt][nb], G);
    ++counts[elem + offsets[type]];
    ++counts[nb + offsets[nt]];
  }
  return Cx_err;
}

int pf_curl(int slot, PVAR* src, PVAR* res) {
  if (slot < 0 || slot >= MAXPART1 || !Parts[slot] || !src || !res) return Cx_err;
  PART* p = Parts[slot];
  const int loc = pvar_location(res);
  const GradRange r = grad_range(p, loc);
  int offsets[DEFINED_TYPES] = {};
  int entries = 0;
  if (loc == PER_NODE) {
    // Nodes are numbered from 1, so entry 0 goes unused and nnode + 1 counts are needed.
    entries = p->nnode + 1;
  } else if (loc == PER_ELEM) {
    for (int t = r.first; t <= r.last; ++t) {
      // Types share one count table back to back. If the first type has 10 elements, the second
      // starts at offset 10 and its element 3 uses counts[13].
      offsets[t] = entries;
      entries += grad_elements(p, t);
    }
  }
  bool usable = loc == PER_NODE ? (src->rn && src->rn->v && res->rn && res->rn->v) : (res->re != nullptr);
  if (entries <= 0 || !usable || temp_alloc(T_NID, entries, 0, 1) != 1) {
    // An error code that is already set is kept; CXE_MEMORY only fills in when there is none.
    if (Cx_err == 0) Cx_err = CXE_MEMORY;
    cx_report_error("pf_curl", PFUNC_SRC, __LINE__, "Allocating T_NID for count", errno);
    return Cx_err;
  }
  // The counts are incremented below without being cleared here, so they must come out of
  // temp_alloc as zeros.
  int* counts = TA.nid.p;
  if (loc == PER_NODE) {
    for (int i = 0; i <= 3 * p->nnode + 2; ++i) res->rn->v[i] = 0.0f;
  } else {
    for (int t = Point; t <= Bar03; ++t) {
      if (p->structure != 0 || p->ne[t] <= 0 || !res->re->e[t]) continue;
      for (int e = 0; e < p->ne[t]; ++e) set_undef_vector(res->re->e[t][e]);
      res->undef = 1;
    }
    bool cleared = false;
    if (!(r.first == Bar02 && r.last == Bar02)) {
      for (int t = r.first; t <= r.last; ++t) {
        int ne = grad_elements(p, t);
        if (ne <= 0 || !res->re->e[t]) continue;
        for (int e = 0; e < ne; ++e) res->re->e[t][e][0] = res->re->e[t][e][1] = res->re->e[t][e][2] = 0.0f;
        cleared = true;
      }
    } else {
      for (int e = 0; res->re->e[Bar02] && e < p->ncells; ++e) set_undef_vector(res->re->e[Bar02][e]);
    }
    // With no row cleared for summing there is nothing to compute, and the result leaves flagged
    // as undefined.
    if (!cleared) {
      res->undef = 1;
      return Cx_err;
    }
    if (p->structure == 0) {
      if (build_map(p, 0, 0) != 1) return Cx_err;
      if (r.last == Nsided && build_map(p, 0, 1) != 1) return Cx_err;
    }
  }
  for (int t = r.first; t <= r.last; ++t) {
    if (loc == PER_ELEM && !res->re->e[t]) continue;
    const int ne = grad_elements(p, t);
    for (int e = 0; e < ne; ++e) {
      if (pf_curl_elem(slot, t, e, loc, src, counts, offsets, res) != 0) {
        Cx_err = CXE_CONDITION;
        snprintf(Cx_err_msg, sizeof Cx_err_msg, "getting curl on part,type,elem: %d, %d, %d", slot, t, e);
        cx_report_error("pf_curl", PFUNC_SRC, __LINE__, Cx_err_msg, errno);
        return Cx_err;
      }
    }
  }
  // A row summing to 6 over 4 contributions becomes 1.5. Both flags can end up set on one result,
  // when some rows have a value and others have none.
  auto average = [&](float* row, int count) {
    if (count < 1) {
      set_undef_vector(row);
      res->undef = 1;
      return;
    }
    const float c = static_cast<float>(count);
    row[0] /= c;
    row[1] /= c;
    row[2] /= c;
    res->defined = 1;
  };
  if (loc == PER_NODE) {
    for (int n = 1; n <= p->nnode; ++n) average(res->rn->v + 3 * n, counts[n]);
  } else {
    for (int t = r.first; t <= r.last; ++t) {
      if (!res->re->e[t]) continue;
      const int ne = grad_elements(p, t);
      for (int e = 0; e < ne; ++e) average(res->re->e[t][e], counts[e + offsets[t]]);
    }
  }
  return Cx_err;
}
