// Per-element force of a pressure on the surface elements of a part, and the pressure integral
// of one element. Fixed local arrays only.
#include <cmath>

#include "calc/integrals.h"
#include "calc/pfunc.h"
#include "calc/reduce.h"
#include "calc/surfkernel.h"
#include "elements/shape.h"
#include "model/elemtables.h"
#include "model/structured.h"
#include "model/vars.h"
#include "server/flags.h"
#include "server/server.h"

namespace {

// Integrates a pressure over single surface elements and turns the integrals into a force field on
// a part. pf_force clears the force, walks the triangles and quads type by type, takes each
// integral from scalar_surf_integral_one_elem and applies it along the element's normals. The
// force must share the pressure's location. Per node, neighbouring elements add to the same
// entries, so the clearing has to come first; per element, the vector goes to the element's own
// row.
constexpr int MAX_NODES = 8;  // quad8
// Boundary order of the quadratic types, local nodes from 0.
constexpr int TRI6_RING[6] = {0, 3, 1, 4, 2, 5};
// Midside node 4 lies between corners 0 and 1, node 5 between 1 and 2, and so on. Walking the
// nodes in storage order would make the polygon cross itself and spoil its area.
constexpr int QUAD8_RING[8] = {0, 4, 1, 5, 2, 6, 3, 7};

using namespace surfkernel;

// Cross product of (b - a) and (c - a), unit; false (zero) when it vanishes.
bool unit_normal(const double* a, const double* b, const double* c, double* n) {
  double u[3], v[3];
  sub(b, a, u);
  sub(c, a, v);
  cross(u, v, n);
  return unit(n);
}

}  // namespace

// One-point rule: area times the value at the mean of the nodes, so area 2 and a centre value of 3
// give 6. An unusable part, type or variable and undefined data give Undef_value; an element that
// is absent or has no area gives 0.
float scalar_surf_integral_one_elem(int part, int var, int type, int elem, int structured) {
  int slot = valid_part_number(part) ? Part_cross[part] : -1;
  PART* p = slot >= 0 ? Parts[slot] : nullptr;
  int loc = -1;
  if (!p || type < Beg2D || type > End2D || !var_and_pvar_exists(p, var, &loc)) return Undef_value;
  int buf[MAX_NODES];
  const int* nodes = nullptr;
  if (structured) {
    if (structured_cell_nodes(slot, type, elem, buf, 0) != 1) return 0.0f;
    nodes = buf;
  } else {
    if (!p->ele_con[type] || elem < 0 || elem >= p->ne[type]) return 0.0f;
    nodes = p->ele_con[type][elem];
  }
  const int n = Conmany[type];
  double pts[MAX_NODES][3], centre[3] = {0, 0, 0};
  for (int i = 0; i < n; ++i)
    for (int k = 0; k < 3; ++k) {
      pts[i][k] = p->coords[k][nodes[i]];
      centre[k] += pts[i][k];
    }
  for (double& c : centre) c /= n;
  double* ring[MAX_NODES];
  for (int i = 0; i < n; ++i) ring[i] = pts[type == Tri06 ? TRI6_RING[i] : type == Qua08 ? QUAD8_RING[i] : i];
  const double area = polygon_area(n, ring);
  if (area <= Machine_Eps_Double) return 0.0f;
  const PVAR* pv = p->va[var];
  const FVAR* f = vars_record(var);
  const bool undef = f && f->undef;
  double value = 0.0;
  // Nodal values are interpolated with the shape weights at the centre. The weights start at index
  // 1, hence w[i + 1] for local node i.
  if (loc == PER_NODE) {
    double w[SHAPE_MAX_NODES + 1] = {};
    double r = Uc[type], s = Vc[type], t = Wc[type];
    int iterations = 0;
    int at = shape(static_cast<float>(centre[0]), static_cast<float>(centre[1]), static_cast<float>(centre[2]), p, 0,
                   elem, type, w, &r, &s, &t, -1, nullptr, &iterations, 0, 0);
    if (at == SHAPE_DEGENERATE) return 0.0f;
    for (int i = 0; i < n; ++i) {
      const float v = pv->rn->v[nodes[i]];
      // One undefined node makes the whole integral undefined, since the sentinel would otherwise
      // enter the sum as a number.
      if (undef && v == Undef_value) return Undef_value;
      value += w[i + 1] * v;
    }
  } else {
    const float v = parse_get_elem_var_value(p, const_cast<PVAR*>(pv), elem, type, 0, EV_SCALAR);
    if (undef && v == Undef_value) return Undef_value;
    value = v;
  }
  return static_cast<float>(area * value);
}

int pf_force(int pressure, PART* part, int force) {
  const FVAR* pf = vars_record(pressure);
  FVAR* ff = vars_record(force);
  int loc = -1, floc = -1;
  if (!part || !pf || !ff || !pf->used || pf->type != SCALAR || ff->type != VECTOR) return 1;
  if (!var_and_pvar_exists(part, pressure, &loc) || !var_and_pvar_exists(part, force, &floc) || floc != loc)
    return 1;
  // Undefined integrals are recognised only under the force's own undef flag, so it has to be set
  // before the call for them to be passed over.
  const bool skip = ff->undef != 0;
  PVAR* r = part->va[force];
  const bool structured = part->structure != 0;
  // Clear the force at its location.
  if (loc == PER_NODE) {
    // Nodes count from 1 with three floats each, so node i starts at 3 * i and the last index is 3
    // * nnode + 2: 4 nodes clear 0 to 14.
    for (int i = 0; i <= 3 * part->nnode + 2; ++i) r->rn->v[i] = 0.0f;
  } else {
    for (int t = Beg2D; t <= End2D; ++t) {
      const int count = structured ? (t == part->cell_type ? part->ncells : 0) : part->ne[t];
      for (int e = 0; e < count && r->re->e[t]; ++e)
        for (int k = 0; k < 3; ++k) r->re->e[t][e][k] = 0.0f;
    }
  }
  int slot = valid_part_number(part->gui_part_num) ? Part_cross[part->gui_part_num] : -1;
  int buf[MAX_NODES];
  auto element = [&](int type, int e, const int* nodes) {
    const float I = scalar_surf_integral_one_elem(part->gui_part_num, pressure, type, e, structured ? 1 : 0);
    // Per element the undefined vector is stored and flagged. Per node nothing is written, so the
    // nodes keep what their other elements give.
    if (skip && I == Undef_value) {
      if (loc != PER_NODE) {
        for (int k = 0; k < 3; ++k) r->re->e[type][e][k] = Undef_vctr[k];
        r->undef = 1;
        ff->undef = 1;
      }
      return;
    }
    const int n = Conmany[type];
    double P[MAX_NODES][3], nn[MAX_NODES][3] = {};
    for (int i = 0; i < n; ++i)
      for (int k = 0; k < 3; ++k) P[i][k] = part->coords[k][nodes[i]];
    double elem_n[3] = {0, 0, 0};
    if (type == Tri03) {
      if (!unit_normal(P[0], P[1], P[2], elem_n)) return;
      for (int i = 0; i < 3; ++i)
        for (int k = 0; k < 3; ++k) nn[i][k] = elem_n[k];
    } else {
      const int corners = type == Tri06 ? 3 : 4;
      // The normal at a corner is spanned by the edges to the next and the previous corner: nodes
      // 1 and 3 for corner 0 of a quad.
      for (int c = 0; c < corners; ++c) unit_normal(P[c], P[(c + 1) % corners], P[(c + corners - 1) % corners], nn[c]);
      for (int m = corners; m < n; ++m)
        for (int k = 0; k < 3; ++k) nn[m][k] = 0.5 * (nn[m - corners][k] + nn[(m - corners + 1) % corners][k]);
      if (type == Qua04) {
        double mean[3];
        for (int k = 0; k < 3; ++k) mean[k] = (nn[0][k] + nn[1][k] + nn[2][k] + nn[3][k]) / 4;
        double l = len(mean);
        // Corner normals that cancel leave no direction; the zero normal avoids the division and
        // lets the element add no force.
        for (int k = 0; k < 3; ++k) elem_n[k] = l <= Machine_Eps_Double ? 0.0 : mean[k] / l;
        for (int i = 0; i < 4; ++i)
          for (int k = 0; k < 3; ++k) nn[i][k] = elem_n[k];
      } else {
        for (int k = 0; k < 3; ++k) elem_n[k] = nn[0][k];
      }
    }
    if (loc != PER_NODE) {
      for (int k = 0; k < 3; ++k) r->re->e[type][e][k] += static_cast<float>(I * elem_n[k]);
      r->defined = 1;
      return;
    }
    // Each node takes an equal share along its own normal: an integral of 8 on a flat quad8 adds a
    // vector of length 1 at each node.
    for (int i = 0; i < n; ++i)
      for (int k = 0; k < 3; ++k) r->rn->v[3 * static_cast<ptrdiff_t>(nodes[i]) + k] += static_cast<float>(I * nn[i][k] / n);
  };
  auto by_rows = [&](int type) {
    for (int e = 0; e < part->ne[type] && part->ele_con[type] && !structured; ++e) element(type, e, part->ele_con[type][e]);
  };
  by_rows(Tri03);
  by_rows(Tri06);
  if (structured) {
    // Only a block of quad cells has surface elements.
    for (int e = 0; e < part->ncells && part->cell_type == Qua04 && slot >= 0; ++e)
      if (structured_cell_nodes(slot, Qua04, e, buf, 0) == 1) element(Qua04, e, buf);
  } else {
    for (int e = 0; e < part->ne[Qua04] && slot >= 0; ++e) {
      int n = 0;
      int* nodes = nullptr;
      if (get_element_nodes(slot, Qua04, e, buf, &n, &nodes) == 1) element(Qua04, e, nodes);
    }
  }
  by_rows(Qua08);
  if (loc == PER_NODE) r->defined = 1;
  return 1;
}
