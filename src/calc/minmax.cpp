// Minimum and maximum of a variable over one part, and the moment of a vector about a point.
// Both read the model only and allocate nothing.
#include <cmath>

#include "calc/pfunc.h"
#include "calc/reduce.h"
#include "model/elemtables.h"
#include "model/vars.h"
#include "server/flags.h"

namespace {

constexpr int CELL_NODES_MAX = 20;  // node buffer of a structured cell (hexa20 at most)

// A source a worker may read: in use, of the class's type.
bool source_fits(int source, int cls) {
  const FVAR* f = vars_record(source);
  return f && f->used && f->type == (cls == 0 ? SCALAR : VECTOR);
}

// The folds test for Undef_value only when the result variable may hold it; a result number
// without a record counts as one that may not.
bool result_skips_undef(int result_var) {
  const FVAR* f = vars_record(result_var);
  return f && f->undef;
}

// The first value seeds both ends, so no artificial start limits are needed: adding 3, -1 and 5
// leaves lo at -1 and hi at 5. While any is false, lo and hi mean nothing.
struct Fold {
  bool any = false;
  float lo = 0.0f, hi = 0.0f;
  void add(float v) {
    if (!any) {
      lo = hi = v;
      any = true;
      return;
    }
    if (lo > v) lo = v;
    if (hi < v) hi = v;
  }
};

// One vector's folded value, or false when it is skipped.
bool vector_value(const float* x, bool skip, int component, float* out) {
  // The first component alone marks a vector as undefined.
  if (skip && x[0] == Undef_value) return false;
  // The squares are formed in double because a float square can overflow: 1e30 squared is 1e60,
  // far beyond the float range.
  float mag = static_cast<float>(std::sqrt(static_cast<double>(x[0]) * x[0] + static_cast<double>(x[1]) * x[1] +
                                           static_cast<double>(x[2]) * x[2]));
  *out = component == 3 ? mag : x[component];
  return true;
}

}  // namespace

void var_minmax_one_part(int part, int result_var, int cls, int source, int component, float* min, float* max) {
  *min = Undef_value;
  *max = Undef_value;
  int slot = valid_part_number(part) ? Part_cross[part] : -1;
  PART* p = slot >= 0 ? Parts[slot] : nullptr;
  int loc = -1;
  // Both outputs keep Undef_value on every refusal, and also when no value survives the skipping
  // further down.
  if (!p || (cls != 0 && cls != 1) || !source_fits(source, cls) || !var_and_pvar_exists(p, source, &loc)) return;
  if (cls == 1 && (component < 0 || component > 3)) return;
  const bool skip = result_skips_undef(result_var);
  const PVAR* pv = p->va[source];
  Fold f;
  auto take = [&](const float* x) {
    if (cls == 0) {
      if (!(skip && x[0] == Undef_value)) f.add(x[0]);
      return;
    }
    float v;
    if (vector_value(x, skip, component, &v)) f.add(v);
  };
  const int stride = cls == 0 ? 1 : 3;
  if (loc == PER_NODE) {
    // Nodes count from 1, so the vector of node n starts at float 3 * n and entry 0 is passed
    // over. The product is widened before multiplying so that large parts do not overflow int.
    for (int n = 1; n <= p->nnode; ++n) take(pv->rn->v + static_cast<ptrdiff_t>(stride) * n);
  } else {
    for (int t = 0; t < Nsided; ++t) {
      if (p->ne[t] <= 0 || !pv->re->e[t]) continue;
      for (int e = 0; e < p->ne[t]; ++e) take(pv->re->e[t][e]);
    }
  }
  if (!f.any) return;
  *min = f.lo;
  *max = f.hi;
}

void pf_moment(int vector, PART* part, int result_var, float* mx, float* my, float* mz, const float* point) {
  *mx = *my = *mz = 0.0f;
  int loc = -1;
  if (!part || !source_fits(vector, 1) || !var_and_pvar_exists(part, vector, &loc)) return;
  const bool skip = result_skips_undef(result_var);
  PVAR* pv = part->va[vector];
  auto add = [&](const float* F, float qx, float qy, float qz) {
    // The arm runs from the place of the vector to the point, so F x d equals the usual r x F with
    // r = -d. With the point at the origin and F = (0,1,0) at (1,0,0), dx is -1 and mz gains +1.
    float dx = point[0] - qx, dy = point[1] - qy, dz = point[2] - qz;
    *mx += F[1] * dz - F[2] * dy;
    *my += F[2] * dx - F[0] * dz;
    *mz += F[0] * dy - F[1] * dx;
  };
  float** c = part->coords;
  if (loc == PER_NODE) {
    for (int n = 1; n <= part->nnode; ++n) {
      const float* F = pv->rn->v + 3 * static_cast<ptrdiff_t>(n);
      if (skip && F[0] == Undef_value) continue;
      add(F, c[0][n], c[1][n], c[2][n]);
    }
    return;
  }
  // The slot is needed just for per element vectors, where the element nodes are fetched by slot
  // to find the centroid at which the vector acts.
  int slot = valid_part_number(part->gui_part_num) ? Part_cross[part->gui_part_num] : -1;
  if (slot < 0) return;
  int buf[CELL_NODES_MAX];
  auto visit = [&](int t, int count) {
    for (int e = 0; e < count; ++e) {
      int n = 0;
      int* nodes = nullptr;
      if (get_element_nodes(slot, t, e, buf, &n, &nodes) != 1 || n <= 0) continue;
      float F[3];
      F[0] = parse_get_elem_var_value(part, pv, e, t, 0, EV_VECTOR);
      if (skip && F[0] == Undef_value) continue;
      F[1] = parse_get_elem_var_value(part, pv, e, t, 1, EV_VECTOR);
      F[2] = parse_get_elem_var_value(part, pv, e, t, 2, EV_VECTOR);
      float q[3];
      get_part_elem_centroid(part, t, e, n, nodes, &q[0], &q[1], &q[2]);
      add(F, q[0], q[1], q[2]);
    }
  };
  if (part->structure != 0) {
    // A structured part holds a single cell type with its count in ncells, so the table of counts
    // per type is not consulted.
    visit(part->cell_type, part->ncells);
  } else {
    for (int t = 0; t <= Nsided; ++t) visit(t, part->ne[t]);
  }
}
