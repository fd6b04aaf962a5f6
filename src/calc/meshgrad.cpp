/*
 * Prepares what a worker needs to differentiate a vector field element by element: the types to
 * visit, the nodal field, the derivative factors, centroids and neighbours. The field must be
 * loaded into an ElemGrad before elem_node_derivs runs, because the factors are computed from it;
 * node_gradient then combines them. One ElemGrad can serve element after element.
 */
#include "calc/meshgrad.h"

#include <cstring>

#include "elements/elemmap.h"
#include "model/elemtables.h"
#include "model/structured.h"
#include "model/vars.h"

#include "calc/pfunc.h"
#include "server/flags.h"

bool has_node_derivs(int type) { return type >= Tri03 && type <= Hex20; }

// More than GRAD_MAX_NODES nodes would overrun the fixed arrays, so such a call is refused before
// anything is cleared.
bool elem_node_derivs(PART* part, int type, const int32_t* nodes, int n, ElemGrad& w) {
  if (!has_node_derivs(type) || n > GRAD_MAX_NODES) return false;
  std::memset(w.deriv, 0, sizeof(double) * 9 * static_cast<size_t>(n));
  std::memset(w.inv, 0, sizeof(double) * 9 * static_cast<size_t>(n));
  float* const* c = part->coords;
  const DerivField* f = w.field;
  switch (type) {
    case Tri03: deriv_3t(nodes, c, f, w.deriv, w.inv, part); break;
    case Tri06: deriv_6t(nodes, c, f, w.deriv, w.inv, part); break;
    case Qua04: deriv_4q(nodes, c, f, w.deriv, w.inv, part); break;
    case Qua08: deriv_8q(nodes, c, f, w.deriv, w.inv, part); break;
    case Tet04: deriv_4t(nodes, c, f, w.deriv, w.inv); break;
    case Tet10: deriv_10t(nodes, c, f, w.deriv, w.inv); break;
    case Pyr05: deriv_5p(nodes, c, f, w.deriv, w.inv); break;
    case Pyr13: deriv_13p(nodes, c, f, w.deriv, w.inv); break;
    case Pen06: deriv_6w(nodes, c, f, w.deriv, w.inv); break;
    case Pen15: deriv_15w(nodes, c, f, w.deriv, w.inv); break;
    case Hex08: deriv_8h(nodes, c, f, w.deriv, w.inv); break;
    case Hex20: deriv_20h(nodes, c, f, w.deriv, w.inv); break;
    default: return false;
  }
  return true;
}

// Node i goes to entry i + 1, leaving entry 0 unused. After a false return the field may be partly
// overwritten, so the element has to be dropped.
bool load_node_vectors(const PVAR* src, const int* nodes, int n, ElemGrad& w) {
  const float* v = src->rn->v;
  for (int i = 0; i < n; ++i) {
    const float* s = v + 3 * nodes[i];
    if (src->undef && s[0] == Undef_value) return false;
    for (int c = 0; c < 3; ++c) w.field[i + 1][c] = s[c];
  }
  return true;
}

void get_part_elem_centroid(PART* part, int, int, int n, const int* nodes, float* x, float* y, float* z) {
  float s[3] = {0.0f, 0.0f, 0.0f};
  for (int i = 0; i < n; ++i)
    for (int d = 0; d < 3; ++d) s[d] += part->coords[d][nodes[i]];
  // An empty node list yields the origin instead of dividing by zero.
  const float fn = n > 0 ? static_cast<float>(n) : 1.0f;
  *x = s[0] / fn;
  *y = s[1] / fn;
  *z = s[2] / fn;
}

void elem_centroid(PART* part, int type, int index, int n, const int* nodes, float* x, float* y, float* z) {
  get_part_elem_centroid(part, type, index, n, nodes, x, y, z);
}

GradRange grad_range(const PART* p, int loc) {
  GradRange r{Tri03, Hex20};
  if (p->structure != 0) {
    // First and last coincide, so a loop over the range runs once.
    r.first = r.last = p->cell_type;
  } else if (loc == PER_ELEM && p->nsided_on && Do_nsided && p->ne[Nsided] > 0) {
    r.last = Nsided;
  }
  return r;
}

int elem_sides(int type) { return type == Nsided ? NSIDED_MAP_ROWS : Facen[type]; }

int elem_neighbor(PART* part, int slot, int type, int elem, int side, int* nt) {
  *nt = -1;
  int nb;
  if (part->structure == 0) {
    if (!part->ele_map_c[type] || !part->ele_map_t[type]) return -1;
    nb = part->ele_map_c[type][side][elem];
    *nt = part->ele_map_t[type][side][elem];
  } else {
    nb = neighbor_out_face(slot, type, elem, side, 0);
    *nt = type;
  }
  // Callers must test the returned number, not *nt, which can still hold a type when there is no
  // neighbour.
  if (nb < 0 || *nt < 0 || *nt >= DEFINED_TYPES) return -1;
  return nb;
}
