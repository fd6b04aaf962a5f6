// Skin wedge test: the penta6 member of the point-in-element test applied to skin wedges, and the
// one-wedge search with the exit side's plane.
#include "elements/skinshape.h"

#include "elements/shape.h"
#include "elements/sides.h"
#include "model/pvar.h"
#include "model/vars.h"

// Results keep the penta6 meaning: -1 inside, 0..2 for the quadrilateral sides, 3 and 4 for the
// triangles.
int shape_skin_6w(double x, double y, double z, const int* nodes, float* const* coords, const float* nodevec,
                  double* weights, double* r, double* s, double* t, double* elemvec, int* iterations) {
  // Every skin search is tolerant.
  return shape_6w(x, y, z, nodes, coords, nodevec, weights, r, s, t, elemvec, iterations, SHAPE_LIMIT);
}

namespace {

// The wedge's six node numbers; false when the skin part does not hold the element.
bool wedge_nodes(const PART* skin, int elem, int type, int* nodes) {
  // Elements count from 0 but nodes from 1. The node numbers are checked too, because
  // search_from_skin indexes coords with them.
  if (!skin || type != Pen06 || elem < 0 || elem >= skin->ne[Pen06] || !skin->ele_con[Pen06] || !skin->coords)
    return false;
  for (int k = 0; k < Conmany[Pen06]; ++k) {
    nodes[k] = skin->ele_con[Pen06][elem][k];
    if (nodes[k] < 1 || nodes[k] > skin->nnode) return false;
  }
  return true;
}

}  // namespace

int shape_skin(float x, float y, float z, PART* skin, int level, int elem, int type, double* weights, double* r,
               double* s, double* t, int var, double* elemvec, int* iterations) {
  (void)level;
  // Zeroed before the first return, so a rejected wedge or a missing variable leaves a zero
  // vector.
  if (var >= 0 && elemvec) elemvec[0] = elemvec[1] = elemvec[2] = 0;
  int nodes[SHAPE_MAX_NODES];
  if (!wedge_nodes(skin, elem, type, nodes)) return SHAPE_DEGENERATE;
  const float* nodevec = nullptr;
  int loc = -1;
  if (var >= 0 && elemvec && var_and_pvar_exists(skin, var, &loc)) {
    const PVAR* pv = skin->va[var];
    if (loc == PER_NODE) {
      nodevec = pv->rn->v;
    } else if (loc == PER_ELEM && pv->re->e[type]) {
      const float* row = pv->re->e[type][elem];
      for (int c = 0; c < 3; ++c) elemvec[c] = row[c];
    }
  }
  int dummy = 0;
  // elemvec is handed on only with per-node values, for the curl; a per-element value copied above
  // is thus out of the test's reach.
  return shape_skin_6w(x, y, z, nodes, skin->coords, nodevec, weights, r, s, t, nodevec ? elemvec : nullptr,
                       iterations ? iterations : &dummy);
}

int search_from_skin(float x, float y, float z, const int* slot, int level, const int* elem, const int* type,
                     double* weights, int var, double* elemvec, double* point) {
  if (!slot || !elem || !type || *slot < 0 || *slot >= MAXPART1 || !Parts[*slot]) return SHAPE_DEGENERATE;
  PART* skin = Parts[*slot]->skin;
  int ty = *type;
  // This guards the start-point tables; types other than penta6 are turned away later by
  // wedge_nodes.
  if (ty < 0 || ty > Hex20) return SHAPE_DEGENERATE;
  double r = Uc[ty], s = Vc[ty], t = Wc[ty];
  int iterations = 0;
  int res = shape_skin(x, y, z, skin, level, *elem, ty, weights, &r, &s, &t, var, elemvec, &iterations);
  // Inside, the triangles and 99 need no plane. A result of 0..2 proves that wedge_nodes accepted
  // this element, so its second call below needs no check.
  if (res < 0 || res > 2) return res;
  int nodes[SHAPE_MAX_NODES];
  wedge_nodes(skin, *elem, ty, nodes);
  const int8_t* row = Wedge_side_nodes[res];
  float p[3][3];
  for (int k = 0; k < 3; ++k)
    for (int c = 0; c < 3; ++c) p[k][c] = skin->coords[c][nodes[row[k]]];
  // For side 1 the row is {1, 2, 5}: the normal is (P1 - P2) x (P5 - P2) and the point is P2. The
  // normal replaces any variable value in elemvec.
  face_plane(p[0], p[1], p[2], elemvec, point);
  return res;
}
