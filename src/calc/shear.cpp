// Speed, wall fluid shear and maximum fluid shear on one part.
#include <cerrno>
#include <cmath>
#include <cstring>

#include "calc/meshgrad.h"
#include "calc/pfunc.h"
#include "calc/plot3d_func.h"
#include "elements/elemmap.h"
#include "elements/snormal.h"
#include "model/elemtables.h"
#include "model/structured.h"
#include "model/vars.h"
#include "server/errors.h"
#include "server/flags.h"
#include "server/server.h"
#include "server/smooth.h"
#include "server/tempmem.h"

namespace {

constexpr const char* PFUNC_SRC = "pfunc";  // the source its reports name

// Callers test only the returned pointer: it is null for a negative index, a null part, a part
// without a variable table, or an index at or past the table's capacity.
PVAR* storage(PART* p, int v) {
  if (v < 0 || !p || !p->va || v >= pvar_vars_capacity()) return nullptr;
  return p->va[v];
}

// Goes from the part's client number through Part_cross to a slot and accepts it only if Parts
// holds this very part there; any mismatch gives -1, on which the workers below give up.
int slot_of(const PART* p) {
  if (!p || p->gui_part_num < 0) return -1;
  int s = Part_cross[p->gui_part_num];
  return s >= 0 && s < MAXPART1 && Parts[s] == p ? s : -1;
}

bool node_values(const PVAR* s) { return s && s->rn && s->rn->v; }

void set_undef(PVAR* res, float* out) {
  *out = Undef_sclr;
  res->undef = 1;
}

// Strain-rate magnitude of a velocity gradient G[3c + a].
inline double strain_rate(const double G[9]) {
  // G[3c + a] is the derivative of component c along axis a, so the diagonal sits at 0, 4 and 8. A
  // pure shear with G[1] = 3 and zeros elsewhere gives gxy = 3 and a result of 3; a lone G[0] = 1
  // gives sqrt(2).
  const double exx = G[0], eyy = G[4], ezz = G[8];
  const double gxy = G[1] + G[3], gxz = G[2] + G[6], gyz = G[5] + G[7];
  return std::sqrt(2.0 * (exx * exx + eyy * eyy + ezz * ezz) + gxy * gxy + gxz * gxz + gyz * gyz);
}

// A structured part has one cell type and ignores t here, so callers must themselves keep t to the
// part's cell type.
int elements_of(const PART* p, int t) { return p->structure != 0 ? p->ncells : p->ne[t]; }

}  // namespace

// Returns 1 whether or not anything was computed; absent storage simply leaves the result
// untouched.
int pf_speed(PART* part, int source, int v) {
  const FVAR* f = vars_record(v);
  PVAR* src = storage(part, source);
  PVAR* res = storage(part, v);
  if (!f || !src || !res) return 1;
  const bool armed = f->undef != 0;
  const float undef = Undef_value;
  // The squares are taken in double, since a float square overflows once a component passes about
  // 1.8e19. A vector (3, 4, 0) gives 5.
  auto put = [&](float* out, float x, float y, float z) {
    *out = static_cast<float>(std::sqrt(static_cast<double>(x) * x + static_cast<double>(y) * y +
                                        static_cast<double>(z) * z));
    res->defined = 1;
  };
  if (f->vref == PER_NODE) {
    if (!node_values(src) || !node_values(res)) return 1;
    const float* s = src->rn->v;
    float* out = res->rn->v;
    // Node numbers run from 1, so entry 0 of the arrays is skipped. Only the first component is
    // tested for undefined and stands for the whole vector.
    for (int n = 1; n <= part->nnode; ++n) {
      const float* w = s + 3 * n;
      if (armed && w[0] == undef) {
        set_undef(res, out + n);
        continue;
      }
      put(out + n, w[0], w[1], w[2]);
    }
  } else if (f->vref == PER_ELEM && res->re) {
    for (int t = 0; t < DEFINED_TYPES; ++t) {
      if (!res->re->e[t]) continue;
      for (int e = 0; e < part->ne[t]; ++e) {
        float* out = res->re->e[t][e];
        float x = parse_get_elem_var_value(part, src, e, t, 0, EV_VECTOR);
        if (armed && x == undef) {
          set_undef(res, out);
          continue;
        }
        put(out, x, parse_get_elem_var_value(part, src, e, t, 1, EV_VECTOR),
            parse_get_elem_var_value(part, src, e, t, 2, EV_VECTOR));
      }
    }
  }
  return 1;
}

// The result is viscosity times the absolute component of `vector` along the surface normal:
// viscosity 0.5, vector (0, 0, -4) and normal (0, 0, 1) give 2. Per node the normals are first
// smoothed over the adjoining elements; per element each element uses its own. 0 means success.
int pf_fluidshear(int vector, int v, int viscosity, PART* part, float mu_const) {
  const FVAR* f = vars_record(v);
  PVAR* vec = storage(part, vector);
  PVAR* res = storage(part, v);
  PVAR* mu = viscosity >= 0 ? storage(part, viscosity) : nullptr;
  const int slot = slot_of(part);
  if (!f || !vec || !res || slot < 0 || (viscosity >= 0 && !mu)) return Cx_err;
  if (part->twod == 0) return CXE_BAR_PART;
  int r = prevalidate_viscosity(part, mu, mu_const);
  if (r != 0) return r;
  const int loc = static_cast<int>(f->vref);
  const bool structured = part->structure != 0;
  // Number of normals to store: one per node plus the unused entry 0, or one per surface element.
  // A structured part whose cells are not Qua04 has none and ends in the error branch below.
  int normals = 0;
  if (loc == PER_NODE) {
    normals = part->nnode + 1;
  } else if (loc == PER_ELEM) {
    if (structured)
      normals = part->cell_type == Qua04 ? part->ncells : 0;
    else
      for (int t = Tri03; t <= Qua08; ++t) normals += part->ne[t];
  }
  // A result without its array is sent down the same error path as a failed allocation by claiming
  // that there are no normals.
  if ((loc == PER_NODE && !node_values(res)) || (loc == PER_ELEM && !res->re)) normals = 0;
  if (normals <= 0 || temp_alloc(T_DCOMP1, 3 * normals, 0, 1) != 1) {
    // An error code already set by a deeper call is kept; the memory code only fills an empty one.
    if (Cx_err == 0) Cx_err = CXE_MEMORY;
    cx_report_error("pf_fluidshear", PFUNC_SRC, __LINE__, "Allocating T_DCOMP1 for snorm", errno);
    return Cx_err;
  }
  // Walks the surface elements (or usable quad cells) in order with their normals.
  auto walk = [&](auto&& fn) {
    float nrm[3];
    if (structured) {
      if (part->cell_type != Qua04) return;
      for (int c = 0; c < part->ncells; ++c) {
        int nodes[8];
        if (structured_cell_nodes(slot, Qua04, c, nodes, 0) != 1) {
          // An unusable cell is still reported, with null nodes, so that a caller counting the
          // calls stays in step with the cell numbers.
          fn(Qua04, c, nullptr, 0, nullptr);
          continue;
        }
        // An element whose normal cannot be formed takes part with a zero normal, which makes its
        // own shear 0 rather than undefined.
        if (get_simple_normal(slot, Qua04, c, 0, nrm, 0) != 0) nrm[0] = nrm[1] = nrm[2] = 0.0f;
        fn(Qua04, c, nodes, 4, nrm);
      }
      return;
    }
    for (int t = Tri03; t <= Qua08; ++t)
      for (int e = 0; e < part->ne[t]; ++e) {
        if (get_simple_normal(slot, t, e, 0, nrm, 0) != 0) nrm[0] = nrm[1] = nrm[2] = 0.0f;
        fn(t, e, part->ele_con[t][e], Conmany[t], nrm);
      }
  };
  double* snorm = TA.dcomp1.p;
  const float undef = Undef_value;
  const bool armed = f->undef != 0;
  auto shear = [&](float* out, float m, float vx, float vy, float vz, const double* n) {
    // The test runs only when the result variable may hold undefined values; otherwise the marker
    // value would be multiplied like any other number.
    if (armed && (m == undef || vx == undef)) return set_undef(res, out);
    *out = static_cast<float>(static_cast<double>(m) * std::fabs(vx * n[0] + vy * n[1] + vz * n[2]));
    res->defined = 1;
  };
  if (loc == PER_NODE) {
    if (!node_values(vec) || (mu && !node_values(mu))) return Cx_err;
    if (smooth_begin(part->nnode) == 0) return 1;
    // Each element hands its normal to all its nodes, mid-side nodes included. An unusable cell
    // arrives with n = 0 and adds nothing.
    walk([&](int, int, const int* nodes, int n, const float* nrm) {
      for (int i = 0; i < n; ++i) smooth_add(nrm, nodes[i]);
    });
    smooth_them(part->nnode);
    for (int n = 0; n <= part->nnode; ++n) {
      float s[3];
      // A node that gets no smoothed normal is given a zero one, so its shear is 0 unless the
      // inputs are undefined.
      if (smooth_get_by_node(s, n) == 0) s[0] = s[1] = s[2] = 0.0f;
      for (int c = 0; c < 3; ++c) snorm[3 * n + c] = s[c];
    }
    for (int n = 1; n <= part->nnode; ++n) {
      const float* w = vec->rn->v + 3 * n;
      shear(res->rn->v + n, mu ? mu->rn->v[n] : mu_const, w[0], w[1], w[2], snorm + 3 * n);
    }
    return 0;
  }
  int k = 0;
  walk([&](int, int, const int* nodes, int, const float* nrm) {
    // Normals are packed in walk order, three doubles each, and the loop further down must meet
    // the elements in the same order to find them again. With 10 Tri03 elements and no Tri06,
    // Qua04 element 2 is entry 12 and reads snorm[36] to snorm[38].
    for (int c = 0; c < 3; ++c) snorm[3 * k + c] = nodes ? nrm[c] : 0.0f;
    ++k;
  });
  // Types without a wall normal are undefined rather than left stale.
  for (int t = 0; t < DEFINED_TYPES; ++t) {
    if ((t >= Tri03 && t <= Qua08) || !res->re->e[t]) continue;
    const int ne = elements_of(part, t);
    for (int e = 0; e < ne; ++e) set_undef(res, res->re->e[t][e]);
  }
  k = 0;
  for (int t = Tri03; t <= Qua08; ++t) {
    if (structured && t != Qua04) continue;
    const int ne = structured ? (part->cell_type == Qua04 ? part->ncells : 0) : part->ne[t];
    // k advances with e even when a type has no result row, otherwise the normals of the later
    // types would be shifted.
    for (int e = 0; e < ne; ++e, ++k) {
      if (!res->re->e[t]) continue;
      float m = mu ? parse_get_elem_var_value(part, mu, e, t, 0, EV_SCALAR) : mu_const;
      float vx = parse_get_elem_var_value(part, vec, e, t, 0, EV_VECTOR);
      float vy = parse_get_elem_var_value(part, vec, e, t, 1, EV_VECTOR);
      float vz = parse_get_elem_var_value(part, vec, e, t, 2, EV_VECTOR);
      shear(res->re->e[t][e], m, vx, vy, vz, snorm + 3 * k);
    }
  }
  return 0;
}

// The result is the combined viscosity, mu plus 0.09 * density * k * k / epsilon, times a mean
// strain rate. Per node the mean runs over the elements at the node; per element it runs over
// differences to the side neighbours. There is no return value, so a caller has to look at Cx_err
// for failures.
void pf_max_fluid_shear(int v, int density, int velocity, int kvar, int epsvar, float mu, PART* part, float dconst) {
  FVAR* f = vars_record(v);
  PVAR* res = storage(part, v);
  PVAR* vel = storage(part, velocity);
  PVAR* kk = storage(part, kvar);
  PVAR* ee = storage(part, epsvar);
  PVAR* rho = density >= 0 ? storage(part, density) : nullptr;
  const int slot = slot_of(part);
  if (!f || !res || !vel || !kk || !ee || slot < 0 || (density >= 0 && !rho)) return;
  const int loc = static_cast<int>(f->vref);
  const bool armed = f->undef != 0;
  const float undef = Undef_value;
  const bool structured = part->structure != 0;
  // Chooses the types to compute: the single cell type of a structured part, only n-sided elements
  // when a per-element result has them switched on and present, or else everything from Tri03 to
  // Hex20.
  int first = Tri03, last = Hex20;
  if (structured) {
    first = last = part->cell_type;
  } else if (loc == PER_ELEM && part->nsided_on && Do_nsided && part->ne[Nsided] > 0) {
    first = last = Nsided;
  }
  int entries = 0;
  int offsets[DEFINED_TYPES] = {};
  if (loc == PER_NODE) {
    entries = part->nnode + 1;
  } else if (loc == PER_ELEM) {
    for (int t = first; t <= last; ++t) {
      // Viscosities of all types share one array, element e of type t at offsets[t] + e. If the
      // first type has 10 elements, the second starts at 10.
      offsets[t] = entries;
      entries += elements_of(part, t);
    }
  }
  if (loc == PER_NODE) {
    if (!node_values(res) || !node_values(vel) || !node_values(kk) || !node_values(ee) || (rho && !node_values(rho)))
      return;
    if (temp_alloc(T_NID, entries, 0, 1) != 1) {
      cx_report_error("pf_max_fluid_shear", PFUNC_SRC, __LINE__, "Allocating T_NID for count", errno);
      return;
    }
  }
  if ((loc == PER_ELEM && !res->re) || entries <= 0 || temp_alloc(T_DCOMP1, entries, 0, 1) != 1) {
    if (Cx_err == 0) Cx_err = CXE_MEMORY;
    cx_report_error("pf_max_fluid_shear", PFUNC_SRC, __LINE__, "Allocating T_DCOMP1 for combined_viscosity", errno);
    return;
  }
  double* cv = TA.dcomp1.p;
  int* counts = TA.nid.p;
  if (loc == PER_NODE) {
    // The result array first serves as the running sum of strain rates, with counts holding the
    // number of terms, so both must start at 0.
    std::memset(res->rn->v, 0, sizeof(float) * static_cast<size_t>(part->nnode + 1));
    std::memset(counts, 0, sizeof(int) * static_cast<size_t>(part->nnode + 1));
  } else {
    // Points and bars get no shear, so on an unstructured part their rows become undefined instead
    // of keeping old values.
    for (int t = Point; t <= Bar03; ++t) {
      if (structured || !res->re->e[t]) continue;
      for (int e = 0; e < part->ne[t]; ++e) set_undef(res, res->re->e[t][e]);
    }
    bool cleared = false;
    if (!(first == Bar02 && last == Bar02)) {
      for (int t = first; t <= last; ++t) {
        const int ne = elements_of(part, t);
        if (ne <= 0 || !res->re->e[t]) continue;
        for (int e = 0; e < ne; ++e) res->re->e[t][e][0] = 0.0f;
        cleared = true;
      }
    } else {
      // Structured Bar02 cells are marked undefined too; `cleared` then stays false and the
      // function stops just below.
      for (int e = 0; res->re->e[Bar02] && e < part->ncells; ++e) set_undef(res, res->re->e[Bar02][e]);
    }
    // With n-sided elements only they are computed; the other surface and volume rows are
    // undefined rather than left stale.
    if (first == Nsided)
      for (int t = Tri03; t <= Hex20; ++t)
        for (int e = 0; res->re->e[t] && e < part->ne[t]; ++e) set_undef(res, res->re->e[t][e]);
    // With nothing to compute, the result and the variable's own record are both flagged as
    // holding undefined values.
    if (!cleared) {
      res->undef = 1;
      f->undef = 1;
      return;
    }
    // The element map has to be in place before the neighbour search of the per-element loop;
    // structured parts do without one.
    if (!structured && build_map(part, 0, first == Nsided ? 1 : 0) != 1) return;
  }
  // The density check answers for this worker; its failure stays in Cx_err for the caller.
  if (prevalidate_density(part, rho, dconst) != 0) return;
  const double eps_d = Machine_Eps_Double;
  auto combined = [&](float r, float k, float e, double* out) {
    if (armed && (r == undef || k == undef || e == undef)) {
      *out = -1.0;  // marked undefined
      res->undef = 1;
      return;
    }
    // A vanishing or negative epsilon drops the turbulent part, which avoids the division by zero.
    // Density 1, k = 2 and epsilon 0.5 give 0.09 * 4 / 0.5 = 0.72 on top of mu.
    const double mut = e > eps_d ? 0.09 * r * static_cast<double>(k) * k / e : 0.0;
    *out = mu + mut;
  };
  // A combined viscosity is never negative for a passed density, so -1 marks undefined.
  auto marked = [](double c) { return c < 0.0; };
  if (loc == PER_NODE) {
    for (int n = 1; n <= part->nnode; ++n)
      combined(rho ? rho->rn->v[n] : dconst, kk->rn->v[n], ee->rn->v[n], cv + n);
    ElemGrad w;
    const float* vv = vel->rn->v;
    float* out = res->rn->v;
    for (int t = first; t <= last; ++t) {
      if (!has_node_derivs(t)) continue;
      const int ne = elements_of(part, t);
      for (int e = 0; e < ne; ++e) {
        int buffer[8];
        const int32_t* nodes;
        if (structured) {
          if (structured_cell_nodes(slot, t, e, buffer, 0) != 1) continue;
          nodes = buffer;
        } else {
          nodes = part->ele_con[t][e];
        }
        const int n = Conmany[t];
        bool skip = false;
        // One undefined node drops the whole element, since the gradient at each of its nodes
        // draws on all node values. Entries of w.field start at 1, hence i + 1.
        for (int i = 0; i < n && !skip; ++i) {
          const float* s = vv + 3 * nodes[i];
          skip = armed && s[0] == undef;
          w.field[i + 1][0] = s[0];
          w.field[i + 1][1] = s[1];
          w.field[i + 1][2] = s[2];
        }
        if (skip) continue;
        elem_node_derivs(part, t, nodes, n, w);
        for (int i = 0; i < n; ++i) {
          double G[9];
          node_gradient(w, i, G);
          out[nodes[i]] += static_cast<float>(strain_rate(G));
          ++counts[nodes[i]];
        }
      }
    }
    for (int n = 1; n <= part->nnode; ++n) {
      // A node is undefined when no element contributed to it or when its own density, k or
      // epsilon was undefined.
      if (counts[n] == 0 || marked(cv[n])) {
        set_undef(res, out + n);
        continue;
      }
      // Strain rates 2 and 4 at a node with combined viscosity 0.5 give 6 / 2 * 0.5 = 1.5.
      out[n] = static_cast<float>(out[n] / static_cast<float>(counts[n]) * cv[n]);
      res->defined = 1;
    }
    return;
  }
  for (int t = first; t <= last; ++t) {
    if (!res->re->e[t]) continue;
    const int ne = elements_of(part, t);
    for (int e = 0; e < ne; ++e) {
      int cell[8];
      // A blanked cell has no element value; it is skipped below as well.
      if (structured && structured_cell_nodes(slot, t, e, cell, 0) != 1) continue;
      combined(rho ? parse_get_elem_var_value(part, rho, e, t, 0, EV_SCALAR) : dconst,
               parse_get_elem_var_value(part, kk, e, t, 0, EV_SCALAR),
               parse_get_elem_var_value(part, ee, e, t, 0, EV_SCALAR), cv + offsets[t] + e);
    }
  }
  auto elem_velocity = [&](int t, int e, double out[3]) {
    float x = parse_get_elem_var_value(part, vel, e, t, 0, EV_VECTOR);
    if (armed && x == undef) return false;
    out[0] = x;
    out[1] = parse_get_elem_var_value(part, vel, e, t, 1, EV_VECTOR);
    out[2] = parse_get_elem_var_value(part, vel, e, t, 2, EV_VECTOR);
    return true;
  };
  const float meps = Machine_Eps;
  for (int t = first; t <= last; ++t) {
    if (!res->re->e[t]) continue;
    const int ne = elements_of(part, t);
    const int sides = elem_sides(t);
    for (int e = 0; e < ne; ++e) {
      int buffer[8], n = 0;
      int* nodes = nullptr;
      // An element without a usable node list is passed over and keeps the 0 written by the
      // clearing loop above.
      if (get_element_nodes(slot, t, e, buffer, &n, &nodes) != 1) continue;
      float* out = res->re->e[t][e];
      float c0[3];
      elem_centroid(part, t, e, n, nodes, &c0[0], &c0[1], &c0[2]);
      double v0[3];
      if (!elem_velocity(t, e, v0) || marked(cv[offsets[t] + e])) {
        set_undef(res, out);
        continue;
      }
      float sum = 0.0f;
      int counted = 0;
      for (int s = 0; s < sides; ++s) {
        int nt;
        const int nb = elem_neighbor(part, slot, t, e, s, &nt);
        if (nb < 0) continue;
        int nbuf[8], nn = 0;
        int* nnodes = nullptr;
        if (get_element_nodes(slot, nt, nb, nbuf, &nn, &nnodes) != 1) continue;
        double v1[3];
        // An undefined neighbour is left out of the mean, while the remaining sides still count.
        if (!elem_velocity(nt, nb, v1)) continue;
        float c1[3];
        elem_centroid(part, nt, nb, nn, nnodes, &c1[0], &c1[1], &c1[2]);
        double G[9];
        for (int a = 0; a < 3; ++a) {
          const float d = c1[a] - c0[a];
          // Each axis gets its own difference quotient between the two centroids; an axis on which
          // they coincide gives 0 instead of a division by zero. An offset of (2, 0, 0) with a
          // velocity change of (0, 6, 0) sets only G[3] = 3, a strain rate of 3.
          for (int c = 0; c < 3; ++c) G[3 * c + a] = std::fabs(d) > meps ? (v1[c] - v0[c]) / d : 0.0;
        }
        sum += static_cast<float>(strain_rate(G));
        ++counted;
      }
      // An element with no usable neighbour has nothing to difference against, so it is undefined.
      if (counted == 0) {
        set_undef(res, out);
        continue;
      }
      out[0] = static_cast<float>(sum / static_cast<float>(counted) * cv[offsets[t] + e]);
      res->defined = 1;
    }
  }
}
