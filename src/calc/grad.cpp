// Gradient of a scalar (or of a vector's magnitude) and divergence of a vector on one part. Per
// node: every surface or volume element gives the derivative of its own interpolation at each of
// its nodes, and a node takes the mean of what its elements gave. Per element: the difference
// quotients between the element's centroid and its side neighbours' centroids, each axis averaged
// over the neighbours that give a quotient on that axis.
#include <cerrno>
#include <cmath>
#include <cstdio>

#include "calc/meshgrad.h"
#include "calc/pfunc.h"
#include "elements/elemmap.h"
#include "model/elemtables.h"
#include "model/vars.h"
#include "server/errors.h"
#include "server/flags.h"
#include "server/server.h"
#include "server/tempmem.h"

namespace {

constexpr const char* PFUNC_SRC = "pfunc";

void set_undef_vector(float* row) {
  row[0] = Undef_vctr[0];
  row[1] = Undef_vctr[1];
  row[2] = Undef_vctr[2];
}

// An element node whose inverse Jacobian the derivative routine left unwritten (degenerate).
bool degenerate_node(const ElemGrad& w, int k) {
  // The nine entries of node k start at 9 * k with k counted from 0, while w.field is filled from
  // index 1.
  const double* j = w.inv + 9 * k;
  // The test is for exact zeros, so a single nonzero entry is enough for the node to count as
  // usable.
  for (int i = 0; i < 9; ++i)
    if (j[i] != 0.0) return false;
  return true;
}

// Per-axis difference quotients of one neighbour pair, accumulated with their counts.
struct AxisMeans {
  // Quotients are averaged per axis, each axis with its own count. Two neighbours at dx = 2 and dx
  // = -1 with differences 4 and -3 give quotients 2 and 3, so the x mean is 2.5, whatever happened
  // on y and z.
  float sum[3] = {0.0f, 0.0f, 0.0f};
  int count[3] = {0, 0, 0};
  // Counts the neighbours used, even one that gave no quotient on any axis. The callers decide on
  // this number, not on count, whether the element is undefined.
  int pairs = 0;
  void add(const float c0[3], const float c1[3], const double dv[3]) {
    for (int a = 0; a < 3; ++a) {
      const float d = c1[a] - c0[a];
      // A neighbour straight along x has almost no offset in y and z. Without this test its
      // difference would be divided by nearly zero and swamp the mean of those axes.
      if (std::fabs(d) > Machine_Eps) {
        sum[a] += static_cast<float>(dv[a] / d);
        ++count[a];
      }
    }
    ++pairs;
  }
  // An axis on which no neighbour is offset yields 0, not undefined: a flat mesh in the xy plane
  // gets a z derivative of 0 and stays defined.
  float mean(int a) const { return count[a] > 0 ? sum[a] / static_cast<float>(count[a]) : 0.0f; }
};

// The neighbours of an element that a per-element step uses: refused or unvisited ones are
// passed over. Calls use(nt, nb, c1) for each with the neighbour's centroid.
template <class Use>
void for_each_neighbor(int slot, int type, int elem, const int* offsets, Use use) {
  PART* p = Parts[slot];
  const int sides = elem_sides(type);
  for (int s = 0; s < sides; ++s) {
    int nt;
    const int nb = elem_neighbor(p, slot, type, elem, s, &nt);
    // nt is written by the lookup, so nb is tested first and nt indexes offsets only for a found
    // neighbour. A null offsets switches the type filter off.
    if (nb < 0 || (offsets && offsets[nt] < 0)) continue;
    int nbuf[8];
    int nn = 0;
    int* nnodes = nullptr;
    if (get_element_nodes(slot, nt, nb, nbuf, &nn, &nnodes) != 1) continue;
    float c1[3];
    elem_centroid(p, nt, nb, nn, nnodes, &c1[0], &c1[1], &c1[2]);
    use(nt, nb, c1);
  }
}

// The scratch layout of one call: per-type offsets into one element index (-1 for unvisited
// types) and the number of entries.
int element_offsets(const PART* p, const GradRange& r, int* offsets) {
  // Element e of type t lives at offsets[t] + e. With two visited types of 10 and 5 elements the
  // offsets are 0 and 10 and the result is 15. A visited type without elements still gets an
  // offset of 0 or more, which keeps it distinct from an unvisited one.
  int entries = 0;
  for (int t = 0; t < DEFINED_TYPES; ++t) offsets[t] = -1;
  for (int t = r.first; t <= r.last; ++t) {
    offsets[t] = entries;
    entries += grad_elements(p, t);
  }
  return entries;
}

// An error code that is already set is kept; CXE_MEMORY only fills an empty one. The result is
// false on every path, and the callers drop it with a comma operator and return Cx_err.
bool fail_alloc(const char* func, const char* detail) {
  if (Cx_err == 0) Cx_err = CXE_MEMORY;
  cx_report_error(func, PFUNC_SRC, __LINE__, detail, errno);
  return false;
}

// Point and bar elements of a per-element result become undefined; a structured part of bar2
// cells has nothing to differentiate. False when nothing is left to compute.
bool undefine_lines(PART* p, const GradRange& r, PVAR* res, int width) {
  auto undef_row = [&](float* row) {
    if (width == 3)
      set_undef_vector(row);
    else
      row[0] = Undef_sclr;
  };
  for (int t = Point; t <= Bar03; ++t) {
    // Rows are touched only where the result has a table for the type, and only in unstructured
    // parts, whose element counts are in ne.
    if (p->structure != 0 || p->ne[t] <= 0 || !res->re->e[t]) continue;
    for (int e = 0; e < p->ne[t]; ++e) undef_row(res->re->e[t][e]);
    res->undef = 1;
  }
  // A range of Bar02 alone leaves nothing for the element loop, so the caller returns at once on
  // false. The undefined flag is raised even when the result has no Bar02 rows to fill.
  if (r.first == Bar02 && r.last == Bar02) {
    for (int e = 0; res->re->e[Bar02] && e < p->ncells; ++e) undef_row(res->re->e[Bar02][e]);
    res->undef = 1;
    return false;
  }
  return true;
}

// Structured parts need no map. The second call, with 1 as its last argument, is made only when
// the range ends at Nsided, and a failure of either build stops the caller before its element
// loop.
bool build_maps(PART* p, const GradRange& r) {
  if (p->structure != 0) return true;
  if (build_map(p, 0, 0) != 1) return false;
  return r.last != Nsided || build_map(p, 0, 1) == 1;
}

// Runs the element step over the visited types; on a failure reports it and returns 14.
template <class Step>
int element_loop(const char* func, const char* what, int slot, const GradRange& r, int loc, PVAR* res, Step step) {
  // A step signals failure with any nonzero return, and the code is then replaced by
  // CXE_CONDITION. The steps hand back Cx_err itself, so an error still pending on entry ends the
  // loop at the first element whose step returns it.
  PART* p = Parts[slot];
  for (int t = r.first; t <= r.last; ++t) {
    // The per-element steps index res->re->e[type][elem] without a test of their own, so types
    // without rows have to be dropped here.
    if (loc == PER_ELEM && !res->re->e[t]) continue;
    const int ne = grad_elements(p, t);
    for (int e = 0; e < ne; ++e) {
      if (step(t, e) != 0) {
        Cx_err = CXE_CONDITION;
        snprintf(Cx_err_msg, sizeof Cx_err_msg, "getting %s on part,type,elem: %d, %d, %d", what, slot, t, e);
        cx_report_error(func, PFUNC_SRC, __LINE__, Cx_err_msg, errno);
        return Cx_err;
      }
    }
  }
  return 0;
}

// Per node: divides each node's sum by its count; a node without contribution is undefined.
void finish_nodes(PART* p, PVAR* res, const int* counts, int width) {
  // Nodes count from 1, so entry 0 is left alone. Accumulated sums (6, 3, 0) with a count of 3
  // become (2, 1, 0). Must run once, after all elements have contributed, because it overwrites
  // the sums with the means.
  for (int n = 1; n <= p->nnode; ++n) {
    float* row = res->rn->v + width * n;
    if (counts[n] < 1) {
      if (width == 3)
        set_undef_vector(row);
      else
        row[0] = Undef_sclr;
      // Both flags can end up set on the same result: undef if some node got nothing, defined if
      // some node got a value.
      res->undef = 1;
      continue;
    }
    const float c = static_cast<float>(counts[n]);
    for (int k = 0; k < width; ++k) row[k] /= c;
    res->defined = 1;
  }
}

// Per node, the value arrays of source and result are indexed directly, so both must exist. Per
// element, only the result's table is required, since the source is read through
// parse_get_elem_var_value.
bool usable(PART* p, int loc, PVAR* src, PVAR* res) {
  if (loc == PER_NODE) return src->rn && src->rn->v && res->rn && res->rn->v && p->nnode > 0;
  if (loc == PER_ELEM) return res->re != nullptr;
  return false;
}

// The differentiated scalar of the gradient at node n, or its undefined value.
double node_scalar(PVAR* src, int selector, int n) {
  if (selector == 0) {
    const float s = src->rn->v[n];
    return src->undef && s == Undef_value ? Undef_value : s;
  }
  const float* v = src->rn->v + 3 * n;
  // The first component alone decides whether the whole vector is undefined.
  if (src->undef && v[0] == Undef_value) return Undef_value;
  // Components are widened before squaring: 1e20 squared is 1e40, which a float cannot hold. A
  // vector (3, 4, 0) gives 5.
  return std::sqrt(static_cast<double>(v[0]) * v[0] + static_cast<double>(v[1]) * v[1] +
                   static_cast<double>(v[2]) * v[2]);
}

double elem_scalar(PART* p, PVAR* src, int selector, int t, int e) {
  if (selector == 0) {
    const float s = parse_get_elem_var_value(p, src, e, t, 0, EV_SCALAR);
    return src->undef && s == Undef_value ? Undef_value : s;
  }
  double v[3];
  for (int c = 0; c < 3; ++c) v[c] = parse_get_elem_var_value(p, src, e, t, c, EV_VECTOR);
  if (src->undef && v[0] == Undef_value) return Undef_value;
  return std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
}

// Unlike elem_scalar, this compares with the undefined value whatever src->undef says. False tells
// the caller to leave the element or neighbour out.
bool elem_vector(PART* p, PVAR* src, int t, int e, double v[3]) {
  for (int c = 0; c < 3; ++c) v[c] = parse_get_elem_var_value(p, src, e, t, c, EV_VECTOR);
  return v[0] != Undef_value;
}

}  // namespace

// Adds one element's share of the gradient. Per node it accumulates into the rows and counts of
// the element's nodes, which finish_nodes divides later; per element it writes the final row
// itself. An element that cannot contribute is no failure and leaves the node sums as they are.
int pf_grad_elem(int slot, int type, int elem, int loc, const double* mag_v, int source_undef, int* counts,
                 const int* offsets, PVAR* res) {
  PART* p = Parts[slot];
  int buffer[8];
  int n = 0;
  int* nodes = nullptr;
  if (get_element_nodes(slot, type, elem, buffer, &n, &nodes) != 1) return 0;
  if (loc == PER_NODE) {
    // The size test keeps the fills of w within GRAD_MAX_NODES. Nodes that belong only to elements
    // refused here keep a count of 0 and become undefined.
    if (n > GRAD_MAX_NODES || !has_node_derivs(type)) return Cx_err;
    ElemGrad w;
    for (int i = 0; i < n; ++i) {
      const double s = mag_v[nodes[i]];
      // One undefined node drops the whole element, before any row or count has been touched.
      if (source_undef && s == Undef_value) return 0;
      // The scalar travels as the first component of a vector field whose other two are zero, so
      // the first three entries of G are its x, y and z derivatives.
      w.field[i + 1][0] = s;
      w.field[i + 1][1] = 0.0;
      w.field[i + 1][2] = 0.0;
    }
    elem_node_derivs(p, type, nodes, n, w);
    float* out = res->rn->v;
    for (int i = 0; i < n; ++i) {
      // Skipping the count together with the sum keeps a degenerate node from pulling the mean
      // towards zero.
      if (degenerate_node(w, i)) continue;
      double G[9];
      node_gradient(w, i, G);
      float* row = out + 3 * nodes[i];
      for (int a = 0; a < 3; ++a) row[a] += static_cast<float>(G[a]);
      ++counts[nodes[i]];
    }
    return Cx_err;
  }
  float* row = res->re->e[type][elem];
  const double a = mag_v[offsets[type] + elem];
  AxisMeans m;
  // An undefined element visits no neighbour, so pairs stays 0 and its row becomes undefined
  // below.
  if (a != Undef_value) {
    float c0[3];
    elem_centroid(p, type, elem, n, nodes, &c0[0], &c0[1], &c0[2]);
    for_each_neighbor(slot, type, elem, offsets, [&](int nt, int nb, const float c1[3]) {
      const double b = mag_v[offsets[nt] + nb];
      if (source_undef && b == Undef_value) return;
      // The same scalar difference is offered to every axis and divided by that axis's own offset.
      // With a = 1, b = 5 and a neighbour offset by (2, 4, 0) the quotients are 2 on x, 1 on y and
      // none on z.
      const double dv[3] = {b - a, b - a, b - a};
      m.add(c0, c1, dv);
    });
  }
  if (m.pairs == 0) {
    set_undef_vector(row);
    res->undef = 1;
  } else {
    for (int k = 0; k < 3; ++k) row[k] = m.mean(k);
    res->defined = 1;
  }
  return Cx_err;
}

// Works in a fixed order: checks, scratch, clearing the result while tabulating the source scalar
// in mag_v, the element loop, then the division per node. The scalar is tabulated first because
// every element reads values of its nodes or neighbours.
int pf_grad(int slot, int selector, PVAR* src, PVAR* res) {
  if (selector != 0 && selector != 1) {
    Cx_err = CXE_CONDITION;
    cx_report_error("pf_grad", PFUNC_SRC, __LINE__, "Unsupported variable type", errno);
    return Cx_err;
  }
  if (slot < 0 || slot >= MAXPART1 || !Parts[slot] || !src || !res) return Cx_err;
  PART* p = Parts[slot];
  const int loc = pvar_location(res);
  if (!usable(p, loc, src, res)) return Cx_err;
  const GradRange r = grad_range(p, loc);
  int offsets[DEFINED_TYPES];
  const int elements = element_offsets(p, r, offsets);
  // Node numbers run from 1 to nnode, so the arrays need nnode + 1 entries. Per element the index
  // built by element_offsets applies.
  const int entries = loc == PER_NODE ? p->nnode + 1 : elements;
  if (loc == PER_NODE && temp_alloc(T_NID, entries, 0, 1) != 1)
    return fail_alloc("pf_grad", "Allocating T_NID for (int*) count"), Cx_err;
  if (temp_alloc(T_DCOMP1, entries > 0 ? entries : 1, 0, 1) != 1)
    return fail_alloc("pf_grad", "Allocating T_DCOMP1 for (double*) mag_v"), Cx_err;
  int* counts = loc == PER_NODE ? TA.nid.p : nullptr;
  double* mag_v = TA.dcomp1.p;
  const int undef = src->undef;
  bool any_defined = false;
  if (loc == PER_NODE) {
    // The magnitude reads three floats per node, which a per-node source of another type does not
    // have.
    if (selector == 1 && pvar_location(src) == PER_NODE && src->vtype != VECTOR) return Cx_err;
    for (int n = 0; n <= p->nnode; ++n) {
      float* row = res->rn->v + 3 * n;
      row[0] = row[1] = row[2] = 0.0f;
      counts[n] = 0;
      mag_v[n] = node_scalar(src, selector, n);
      if (n >= 1 && mag_v[n] != Undef_value) any_defined = true;
    }
  } else {
    if (!undefine_lines(p, r, res, 3)) return Cx_err;
    for (int t = r.first; t <= r.last; ++t) {
      const int ne = grad_elements(p, t);
      for (int e = 0; e < ne; ++e) {
        // A type without result rows still gets its mag_v entries, because its elements can be
        // neighbours of elements that do have a row.
        float* row = res->re->e[t] ? res->re->e[t][e] : nullptr;
        int buffer[8], nn = 0;
        int* nodes = nullptr;
        // A blanked cell reads no value and is undefined.
        if (get_element_nodes(slot, t, e, buffer, &nn, &nodes) != 1) {
          mag_v[offsets[t] + e] = Undef_value;
          if (row) set_undef_vector(row);
          res->undef = 1;
          continue;
        }
        if (row) row[0] = row[1] = row[2] = 0.0f;
        mag_v[offsets[t] + e] = elem_scalar(p, src, selector, t, e);
        if (mag_v[offsets[t] + e] != Undef_value) any_defined = true;
      }
    }
    if (!build_maps(p, r)) return Cx_err;
  }
  // With no defined source value at all, the result is filled as undefined and the element loop is
  // skipped.
  if (!any_defined) {
    if (loc == PER_NODE) {
      for (int n = 1; n <= p->nnode; ++n) set_undef_vector(res->rn->v + 3 * n);
    } else {
      for (int t = r.first; t <= r.last; ++t)
        for (int e = 0; res->re->e[t] && e < grad_elements(p, t); ++e) set_undef_vector(res->re->e[t][e]);
    }
    res->undef = 1;
    return Cx_err;
  }
  if (element_loop("pf_grad", "gradient", slot, r, loc, res, [&](int t, int e) {
        return pf_grad_elem(slot, t, e, loc, mag_v, undef, counts, offsets, res);
      }) != 0)
    return Cx_err;
  if (loc == PER_NODE) finish_nodes(p, res, counts, 3);
  return Cx_err;
}

int pf_div_elem(int slot, int type, int elem, int loc, PVAR* src, int* counts, const int* offsets, PVAR* res) {
  PART* p = Parts[slot];
  int buffer[8];
  int n = 0;
  int* nodes = nullptr;
  if (get_element_nodes(slot, type, elem, buffer, &n, &nodes) != 1) return 0;
  if (loc == PER_NODE) {
    if (n > GRAD_MAX_NODES || !has_node_derivs(type)) return Cx_err;
    ElemGrad w;
    // False means that the element adds nothing to any of its nodes.
    if (!load_node_vectors(src, nodes, n, w)) return 0;
    elem_node_derivs(p, type, nodes, n, w);
    for (int i = 0; i < n; ++i) {
      if (degenerate_node(w, i)) continue;
      double G[9];
      node_gradient(w, i, G);
      // The diagonal of the gradient is summed: the field (x, 2y, 3z) has the diagonal 1, 2, 3 and
      // a divergence of 6.
      res->rn->v[nodes[i]] += static_cast<float>(G[0] + G[4] + G[8]);
      ++counts[nodes[i]];
    }
    return Cx_err;
  }
  float* row = res->re->e[type][elem];
  double v0[3];
  AxisMeans m;
  if (elem_vector(p, src, type, elem, v0)) {
    float c0[3];
    elem_centroid(p, type, elem, n, nodes, &c0[0], &c0[1], &c0[2]);
    for_each_neighbor(slot, type, elem, offsets, [&](int nt, int nb, const float c1[3]) {
      double v1[3];
      if (!elem_vector(p, src, nt, nb, v1)) return;
      // Each component is paired with its own axis, so only dvx/dx, dvy/dy and dvz/dz are formed.
      // pf_grad_elem instead offers one difference to all three.
      const double dv[3] = {v1[0] - v0[0], v1[1] - v0[1], v1[2] - v0[2]};
      m.add(c0, c1, dv);
    });
  }
  if (m.pairs == 0) {
    row[0] = Undef_sclr;
    res->undef = 1;
  } else {
    // An axis without a quotient adds 0, so on a flat mesh the sum is the divergence within the
    // plane.
    row[0] = m.mean(0) + m.mean(1) + m.mean(2);
    res->defined = 1;
  }
  return Cx_err;
}

int pf_div(int slot, PVAR* src, PVAR* res) {
  if (slot < 0 || slot >= MAXPART1 || !Parts[slot] || !src || !res) return Cx_err;
  PART* p = Parts[slot];
  const int loc = pvar_location(res);
  if (!usable(p, loc, src, res)) return Cx_err;
  if (loc == PER_NODE && pvar_location(src) == PER_NODE && src->vtype != VECTOR) return Cx_err;
  const GradRange r = grad_range(p, loc);
  int offsets[DEFINED_TYPES];
  // The entry count is dropped since no per-element scratch is needed; the offsets serve only to
  // pass over neighbours of unvisited types.
  element_offsets(p, r, offsets);
  int* counts = nullptr;
  if (loc == PER_NODE) {
    if (temp_alloc(T_NID, p->nnode + 1, 0, 1) != 1) return fail_alloc("pf_div", "Allocating T_NID for count"), Cx_err;
    counts = TA.nid.p;
    for (int n = 0; n <= p->nnode; ++n) res->rn->v[n] = 0.0f;
  } else {
    if (!undefine_lines(p, r, res, 1)) return Cx_err;
    bool cleared = false;
    for (int t = r.first; t <= r.last; ++t) {
      const int ne = grad_elements(p, t);
      if (ne <= 0 || !res->re->e[t]) continue;
      for (int e = 0; e < ne; ++e) {
        int buffer[8], nn = 0;
        int* nodes = nullptr;
        const bool blanked = get_element_nodes(slot, t, e, buffer, &nn, &nodes) != 1;
        // The value given to a blanked element lasts, because pf_div_elem makes the same node
        // lookup and returns before it touches the row.
        res->re->e[t][e][0] = blanked ? Undef_sclr : 0.0f;
        if (blanked) res->undef = 1;
      }
      cleared = true;
    }
    // No visited type has both elements and rows, so there is nothing to differentiate.
    if (!cleared) {
      res->undef = 1;
      return Cx_err;
    }
    if (!build_maps(p, r)) return Cx_err;
  }
  if (element_loop("pf_div", "divergence", slot, r, loc, res,
                   [&](int t, int e) { return pf_div_elem(slot, t, e, loc, src, counts, offsets, res); }) != 0)
    return Cx_err;
  if (loc == PER_NODE) finish_nodes(p, res, counts, 1);
  return Cx_err;
}
