// Border integral of the viscous normal stress: mu n.G.n - p over the border faces of a volume
// part or the border edges of a surface part, with the velocity gradients from three gradient
// passes that borrow the part's pressure and velocity storage.
#include <cerrno>
#include <cmath>
#include <cstring>
#include <vector>

#include "calc/pfunc.h"
#include "calc/surfkernel.h"
#include "elements/border.h"
#include "elements/extrude.h"
#include "model/elemtables.h"
#include "model/vars.h"
#include "server/errors.h"
#include "server/flags.h"
#include "server/server.h"
#include "server/tempmem.h"

namespace {

constexpr const char* FUNC = "pf_normc";
constexpr const char* PFUNC_SRC = "pfunc";
constexpr int MAX_BORDER_NODES = SURF_MAX_NODES;
constexpr double GAUSS2 = 0.5773502691896257;
// Quadratic shape functions at xi = +1/sqrt(3) and -1/sqrt(3), nodes 1, 2, 3 of a bar3.
constexpr double BAR3_W[2][3] = {{-0.1220084679281462, 0.6666666666666664, 0.4553418012614798},
                                 {0.4553418012614798, 0.6666666666666664, -0.1220084679281462}};

using namespace surfkernel;

// Elements of type t in element order (a structured part: its cells under the cell type).
int elem_count(const PART* p, int t) {
  if (p->structure != 0) return t == p->cell_type ? p->ncells : 0;
  return p->ne[t];
}

bool has_type_range(const PART* p, int first, int last) {
  for (int t = first; t <= last; ++t)
    if (elem_count(p, t) > 0) return true;
  return false;
}

// Saved values of one storage over every element type and the node entries, bitwise.
struct SavedStorage {
  std::vector<float> nodes;
  std::vector<float> rows[DEFINED_TYPES];
  // The flags are saved with the values because the gradient passes rewrite both.
  int32_t defined = 0, undef = 0;
};

// Floats of one storage row: per element rows are the variable's floats wide.
void save_storage(const PART* p, PVAR* s, int floats, SavedStorage* out) {
  out->defined = s->defined;
  out->undef = s->undef;
  // Node entries start at 1, so nnode + 1 entries are copied; the unused entry 0 goes along to
  // keep the indexes equal on both sides.
  if (s->rn && s->rn->v) out->nodes.assign(s->rn->v, s->rn->v + static_cast<size_t>(floats) * (p->nnode + 1));
  if (!s->re) return;
  for (int t = 0; t < DEFINED_TYPES; ++t) {
    const int ne = elem_count(p, t);
    if (ne <= 0 || !s->re->e[t]) continue;
    // The separately held rows are packed end to end, row e at floats * e: for a vector, row 4
    // starts at float 12. restore_storage must be given the same part and the same width to unpack
    // them.
    out->rows[t].resize(static_cast<size_t>(floats) * ne);
    for (int e = 0; e < ne; ++e)
      memcpy(&out->rows[t][static_cast<size_t>(floats) * e], s->re->e[t][e], sizeof(float) * floats);
  }
}
void restore_storage(const PART* p, PVAR* s, int floats, const SavedStorage& in) {
  if (s->rn && s->rn->v && !in.nodes.empty()) memcpy(s->rn->v, in.nodes.data(), sizeof(float) * in.nodes.size());
  if (s->re)
    for (int t = 0; t < DEFINED_TYPES; ++t) {
      const int ne = elem_count(p, t);
      // A type for which nothing was saved is left as it is.
      if (ne <= 0 || !s->re->e[t] || in.rows[t].empty()) continue;
      for (int e = 0; e < ne; ++e)
        memcpy(s->re->e[t][e], &in.rows[t][static_cast<size_t>(floats) * e], sizeof(float) * floats);
    }
  s->defined = in.defined;
  s->undef = in.undef;
}

bool fail_alloc(const char* detail) {
  cx_report_error(FUNC, PFUNC_SRC, __LINE__, detail, errno);
  return false;
}

// What the rules read at a node or a parent element.
struct Ingredients {
  double p = 0.0, mu = 0.0;
  // The rows are borrowed from the scratch matrices of the gradient passes and must be set before
  // integrand reads them.
  const double* g[3] = {nullptr, nullptr, nullptr};  // rows of the gradient matrix
  bool undefined = false;
};

// Sums n[i] * n[j] * g[i][j], scales by the viscosity and takes off the pressure. For n = (0,0,1)
// only g[2][2] counts: with mu 2, g[2][2] 3 and p 1 the value is 2 * 3 - 1 = 5.
double integrand(const double* n, const Ingredients& in) {
  double s = 0.0;
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) s += n[i] * n[j] * in.g[i][j];
  return in.mu * s - in.p;
}

// What each border element reads during the integration. One entry number indexes tt, du, dv and
// dw alike: the part's node number when per_node is set, otherwise the position in element order
// given by offsets.
struct Walk {
  PART* part;
  PVAR* pressure;
  bool per_node;
  bool test_undef;  // the result may hold undefined values
  const double* tt;
  const double* du;
  const double* dv;
  const double* dw;
  int offsets[DEFINED_TYPES];  // element order of bar2..hexa20
  double plane[3];
};

Ingredients at_entry(const Walk& w, int entry, double p) {
  Ingredients in;
  in.p = p;
  in.mu = w.tt[entry];
  in.g[0] = w.du + 3 * static_cast<size_t>(entry);
  in.g[1] = w.dv + 3 * static_cast<size_t>(entry);
  in.g[2] = w.dw + 3 * static_cast<size_t>(entry);
  // A viscosity made undefined is never a number to integrate.
  in.undefined = in.mu == Undef_value ||
                 (w.test_undef && (p == Undef_value || in.g[0][0] == Undef_value));
  return in;
}

// The pressure comes from the part's own storage, which the gradient passes borrow, so that
// storage must be restored before an element is visited.
Ingredients at_node(const Walk& w, int m) { return at_entry(w, m, w.pressure->rn->v[m]); }

// The parent element's ingredients; false for a parent outside element order (n-sided).
bool at_parent(const Walk& w, int number, Ingredients* out) {
  int type = -1, elem = -1;
  // Turns the running number of the border element into the type and index of the volume or
  // surface element it belongs to.
  unpack_elem_border_map(w.part, number, &type, &elem);
  if (type < Beg1D || type > End3D || elem < 0 || elem >= elem_count(w.part, type)) return false;
  float p = parse_get_elem_var_value(w.part, w.pressure, elem, type, 0, EV_SCALAR);
  *out = at_entry(w, w.offsets[type] + elem, p);
  return true;
}

// quad8 shape functions, corners at (-1,-1), (-1,1), (1,1), (1,-1), nodes 1..8 as 0..7.
void quad8_shape(double r, double s, double* N) {
  // Each function is 1 at its own node and 0 at the other seven: at (-1,-1), N[0] is 1 * 2 * 2 *
  // 0.25 = 1. The mid-side nodes 5 to 8 lie at (-1,0), (0,1), (1,0) and (0,-1).
  N[0] = (-r - s - 1) * (1 - s) * (1 - r) * 0.25;
  N[1] = (-r + s - 1) * (s + 1) * (1 - r) * 0.25;
  N[2] = (r + s - 1) * (s + 1) * (r + 1) * 0.25;
  N[3] = (r - s - 1) * (1 - s) * (r + 1) * 0.25;
  N[4] = (1 - r) * (1 - s * s) * 0.5;
  N[5] = (s + 1) * (1 - r * r) * 0.5;
  N[6] = (r + 1) * (1 - s * s) * 0.5;
  N[7] = (1 - s) * (1 - r * r) * 0.5;
}

// One border element's contribution; false when it is skipped.
bool border_element(const Walk& w, int type, const int32_t* row, int number, double* contribution) {
  const int m = Conmany[type];
  double pt[MAX_BORDER_NODES][3];
  int node[MAX_BORDER_NODES];
  for (int k = 0; k < m; ++k) {
    const int b = row[k];
    // The row holds border node numbers counted from 1, and border_map turns them into part nodes.
    // One number out of range drops the whole element.
    if (b < 1 || b > w.part->nbord_nodes) return false;
    node[k] = w.part->border_map[b];
    if (node[k] < 1 || node[k] > w.part->nnode) return false;
    for (int c = 0; c < 3; ++c) pt[k][c] = w.part->coords[c][node[k]];
  }
  double n[MAX_BORDER_NODES][3] = {};
  double tangent_len[3] = {0, 0, 0};
  // These shapes are straight or flat, so just n[0] is filled and it serves all their nodes.
  bool one_normal = type == Bar02 || type == Tri03;
  if (type == Bar02) {
    double t[3];
    sub(pt[1], pt[0], t);
    // The edge normal has to lie in the surface, hence the cross product of tangent and plane
    // normal: (1,0,0) with (0,0,1) gives (0,-1,0).
    cross(t, w.plane, n[0]);
    if (!unit(n[0])) return false;
  } else if (type == Bar03) {
    for (int k = 0; k < 3; ++k) {
      const double kk = k + 1;
      // Derivatives of the quadratic shape functions at node k + 1, with node 2 in the middle. The
      // first node gets -1.5, 2 and -0.5, the middle one -0.5, 0 and 0.5, the last 0.5, -2 and
      // 1.5.
      const double a = (kk - 0.5) - 2, b = -2 * (kk - 2), c = (kk + 0.5) - 2;
      double t[3];
      for (int q = 0; q < 3; ++q) t[q] = a * pt[0][q] + b * pt[1][q] + c * pt[2][q];
      // The tangent's length is the local stretch from the parameter range -1..1 to real length. A
      // straight edge of length 2 with its middle node centred has 1 at all three nodes.
      tangent_len[k] = len(t);
      cross(t, w.plane, n[k]);
      unit(n[k]);
    }
  } else if (type == Tri03) {
    double a[3], b[3];
    sub(pt[1], pt[0], a);
    sub(pt[2], pt[0], b);
    cross(a, b, n[0]);
    if (!unit(n[0])) return false;
  } else {
    // The integrand does not change with the normal's sign, so the kernel's orientation serves.
    node_normals(pt, type == Tri06 ? 3 : 4, m, n);
  }
  const bool face = type >= Tri03;
  const double area = face ? area_of(type, pt) : 0.0;
  if (!w.per_node) {
    Ingredients in;
    if (!at_parent(w, number, &in) || in.undefined) return false;
    double en[3] = {n[0][0], n[0][1], n[0][2]};
    if (!one_normal) {
      en[0] = en[1] = en[2] = 0.0;
      for (int k = 0; k < m; ++k)
        for (int q = 0; q < 3; ++q) en[q] += n[k][q];
      // The node normals are averaged and brought back to unit length, since the mean of differing
      // unit vectors is shorter than 1 and the integrand uses the normal twice.
      for (int q = 0; q < 3; ++q) en[q] /= m;
      unit(en);
    }
    const double v = integrand(en, in);
    if (type == Bar02) {
      double d[3];
      sub(pt[1], pt[0], d);
      *contribution = len(d) * v;
    } else if (type == Bar03) {
      double d[3];
      // With one value per element the edge counts with the straight distance between its end
      // nodes; the middle node has an effect on the normal alone.
      sub(pt[2], pt[0], d);
      *contribution = len(d) * v;
    } else {
      *contribution = area * v;
    }
    return true;
  }
  double v[MAX_BORDER_NODES];
  for (int k = 0; k < m; ++k) {
    Ingredients in = at_node(w, node[k]);
    // One undefined node drops the element entirely, so no partial sum over the remaining nodes
    // gets into the result.
    if (in.undefined) return false;
    v[k] = integrand(one_normal ? n[0] : n[k], in);
  }
  double sum = 0.0;
  switch (type) {
    case Bar02: {
      double d[3];
      sub(pt[1], pt[0], d);
      // Trapezoidal rule: length times the mean of the two end values.
      sum = len(d) * (v[0] + v[1]) * 0.5;
      break;
    }
    case Bar03:
      // Two-point Gauss rule with weights of 1, interpolating value times stretch from the nodes.
      // Each row of BAR3_W adds up to 1, so a straight edge of length 2 with value 5 everywhere
      // gives 5 + 5 = 10.
      for (const auto& wk : BAR3_W)
        for (int k = 0; k < 3; ++k) sum += wk[k] * v[k] * tangent_len[k];
      break;
    case Tri03:
      sum = area * (v[0] + v[1] + v[2]) / 3;
      break;
    case Tri06:
      // The rule for a quadratic triangle uses the mid-side nodes with a third of the area each.
      // The corners carry no weight, although an undefined corner has already dropped the element
      // above.
      for (int k = 3; k < 6; ++k) sum += area * v[k] / 3;
      break;
    case Qua04:
      sum = area * (v[0] + v[1] + v[2] + v[3]) * 0.25;
      break;
    case Qua08: {
      // Two by two Gauss points, each standing for a quarter of the area. The shape functions add
      // up to 1 at each point, so a constant value v gives area * v.
      const double pts[4][2] = {{-GAUSS2, GAUSS2}, {-GAUSS2, -GAUSS2}, {GAUSS2, -GAUSS2}, {GAUSS2, GAUSS2}};
      for (const auto& rs : pts) {
        double N[8], val = 0.0;
        quad8_shape(rs[0], rs[1], N);
        for (int j = 0; j < 8; ++j) val += N[j] * v[j];
        sum += area * 0.25 * val;
      }
      break;
    }
    default:
      return false;
  }
  *contribution = sum;
  return true;
}

}  // namespace

// Takes the first border edge and looks for a node of a later edge that spans a proper triangle
// with it; that triangle's normal is the answer. A part without border edges leaves the argument
// untouched, so the caller must preset it.
void get_border_plane_normal(const PART* part, double normal[3]) {
  if (!part || !part->border_map) return;
  if ((part->nbord[Bar02] <= 0 || !part->ele_con_border[Bar02]) &&
      (part->nbord[Bar03] <= 0 || !part->ele_con_border[Bar03]))
    return;
  auto point = [&](int b, double* x) {
    const int m = b >= 1 && b <= part->nbord_nodes ? part->border_map[b] : 0;
    if (m < 1 || m > part->nnode) return false;
    // Coordinates are stored from index 1 because get_elem_normal is handed arrays with an unused
    // entry 0.
    for (int c = 0; c < 3; ++c) x[c + 1] = part->coords[c][m];
    return true;
  };
  bool first = true;
  int a = 0, b = 0;
  for (int t = Bar02; t <= Bar03; ++t) {
    if (!part->ele_con_border[t]) continue;
    for (int r = 0; r < part->nbord[t]; ++r) {
      const int32_t* row = part->ele_con_border[t][r];
      if (first) {
        a = row[0];
        b = row[1];
        first = false;
        continue;
      }
      // The first two nodes of a row are tried, for three-node edges too.
      for (int k = 0; k < 2; ++k) {
        double pa[4], pb[4], pc[4];
        if (!point(a, pa) || !point(b, pb) || !point(row[k], pc)) continue;
        double x[4] = {0, pa[1], pb[1], pc[1]}, y[4] = {0, pa[2], pb[2], pc[2]}, z[4] = {0, pa[3], pb[3], pc[3]};
        double n[3];
        if (get_elem_normal(Tri03, x, y, z, n) == 1) {
          for (int c = 0; c < 3; ++c) normal[c] = n[c];
          return;
        }
      }
    }
  }
  // No triangle was found, for instance because all edges lie on one line, so the z axis is used.
  normal[0] = normal[1] = 0.0;
  normal[2] = 1.0;
}

// Copies pressure and velocity aside, computes one gradient per velocity component in their
// storage, puts everything back and then integrates over the border elements. Returns 0 with the
// result in out, which is 0 where the function does not apply; on an error the code is returned
// and out is not written.
int pf_normc(PART* part, int result, int pressure, int viscosity, int velocity, float viscosity_const, float* out) {
  const int saved_err = Cx_err;
  Cx_err = 0;
  auto done = [&](float value) {
    *out = value;
    // The error state from before the call comes back only if nothing in between raised a new one.
    if (Cx_err == 0) Cx_err = saved_err;
    return 0;
  };
  if (!part) return done(0.0f);
  // 1. Applicability.
  const bool applies = part->structure != 0 ? (part->cell_type == Qua04 || part->cell_type == Hex08) && part->nshown != 0
                                            : has_type_range(part, Beg2D, Hex20);
  if (!applies) return done(0.0f);
  const int slot = valid_part_number(part->gui_part_num) ? Part_cross[part->gui_part_num] : -1;
  // The border builder and the gradient work by slot, so the slot must lead back to this very
  // part.
  if (slot < 0 || Parts[slot] != part) return done(0.0f);
  // 2. The border, built once and reused.
  if (part->nbord_nodes == 0) create_border(slot);
  bool any_border = false;
  for (int t = Bar02; t <= Qua08; ++t) any_border = any_border || part->nbord[t] > 0;
  if (!any_border || !part->border_map) return done(0.0f);
  // 3. Mode and sizes.
  int vloc = -1, ploc = -1, mloc = -1;
  const FVAR* vf = vars_record(velocity);
  const FVAR* pfv = vars_record(pressure);
  if (!vf || vf->type != VECTOR || !var_and_pvar_exists(part, velocity, &vloc)) return done(0.0f);
  const bool visc_var = viscosity >= 1 && vars_record(viscosity) && Vars[viscosity]->used && Vars[viscosity]->active;
  // Pressure must be stored where velocity is, because both are read with the same entry number
  // and both storages are reused for the gradient. Viscosity is looser: with per element velocity
  // it may sit at the nodes, but not the other way round.
  const bool refuse = !pfv || pfv->type != SCALAR || !var_and_pvar_exists(part, pressure, &ploc) || ploc != vloc ||
                      (visc_var && (!var_and_pvar_exists(part, viscosity, &mloc) ||
                                    (vloc == PER_NODE && mloc != PER_NODE)));
  if (refuse) {
    Cx_err = CXE_CONDITION;
    cx_report_error(FUNC, PFUNC_SRC, __LINE__, "Pressure, viscosity and velocity not stored alike", errno);
    return Cx_err;
  }
  const bool per_node = vloc == PER_NODE;
  Walk w{};
  w.part = part;
  w.pressure = part->va[pressure];
  w.per_node = per_node;
  w.test_undef = vars_record(result) && vars_record(result)->undef;
  int elements = 0;
  for (int t = Beg1D; t <= End3D; ++t) {
    // Offsets are running totals over the types. With 4 elements of one type followed by 6 of the
    // next, element 2 of the second type is entry 4 + 2 = 6.
    w.offsets[t] = elements;
    elements += elem_count(part, t);
  }
  // Node arrays keep an unused entry 0 so that node numbers index them directly.
  const int n = per_node ? part->nnode + 1 : elements;
  // 4. Scratch.
  const int cap = n > 0 ? n : 1;
  // All scratch is taken before the part's storage is touched, so a failed allocation can return
  // without restoring anything. Requests are sized for at least one entry.
  if (temp_alloc(T_DCOMP2, cap, 0, 0) != 1) return fail_alloc("Allocating T_DCOMP2 for tt"), Cx_err;
  if (temp_alloc(T_DCOMP3, 3 * cap, 0, 0) != 1) return fail_alloc("Allocating T_DCOMP3 for vel"), Cx_err;
  if (temp_alloc(T_DCOMP4, 3 * cap, 0, 0) != 1) return fail_alloc("Allocating T_DCOMP4 for del_u"), Cx_err;
  if (temp_alloc(T_DCOMP5, 3 * cap, 0, 0) != 1) return fail_alloc("Allocating T_DCOMP5 for del_v"), Cx_err;
  if (temp_alloc(T_DCOMP6, 3 * cap, 0, 0) != 1) return fail_alloc("Allocating T_DCOMP6 for del_w"), Cx_err;
  double* tt = TA.dcomp2.p;
  double* vel = TA.dcomp3.p;
  double* del[3] = {TA.dcomp4.p, TA.dcomp5.p, TA.dcomp6.p};
  PVAR* ps = part->va[pressure];
  PVAR* vs = part->va[velocity];
  // 5. Saving: the element order in tt and vel, and every row bitwise (points and n-sided too).
  SavedStorage saved_p, saved_v;
  save_storage(part, ps, 1, &saved_p);
  save_storage(part, vs, 3, &saved_v);
  // Finds the storage of an entry. The types are searched from the last down because lower types
  // also satisfy the offset test, and empty types are passed over because they share their
  // successor's offset: with counts 4, 0, 6 the offsets are 0, 4, 4 and entry 5 is row 1 of the
  // third type.
  auto entry_value = [&](PVAR* s, int floats, int entry, int c) -> float* {
    if (per_node) return s->rn->v + static_cast<size_t>(floats) * entry + c;
    for (int t = End3D; t >= Beg1D; --t)
      if (entry >= w.offsets[t] && elem_count(part, t) > 0) return s->re->e[t][entry - w.offsets[t]] + c;
    return nullptr;
  };
  const int first = per_node ? 1 : 0;
  for (int i = first; i < n; ++i) {
    for (int c = 0; c < 3; ++c) vel[3 * i + c] = *entry_value(vs, 3, i, c);
    tt[i] = *entry_value(ps, 1, i, 0);
  }
  const int p_var_undef = pfv->undef;
  // The pressure variable stands in for a velocity component during the passes, so it takes over
  // the velocity's undefined flag until the restore.
  Vars[pressure]->undef = vf->undef;
  vs->defined = 0;
  vs->undef = 0;
  // 6. Gradient passes, one per velocity component.
  int grad_err = 0;
  for (int c = 0; c < 3 && grad_err == 0; ++c) {
    ps->defined = 0;
    ps->undef = 0;
    for (int i = first; i < n; ++i) {
      float x = static_cast<float>(vel[3 * i + c]);
      if (vf->undef && x == Undef_value) {
        x = Undef_sclr;
        ps->undef = 1;
      } else {
        ps->defined = 1;
      }
      *entry_value(ps, 1, i, 0) = x;
    }
    // Reads the component from the pressure storage and leaves its gradient in the velocity
    // storage. The velocity is thus overwritten by the first pass, which is why the components are
    // taken from the copy in vel.
    grad_err = pf_grad(slot, 0, ps, vs);
    // Leaves the loop instead of returning, so that the restore below is still reached.
    if (grad_err != 0) break;
    for (int i = first; i < n; ++i) {
      double* d = del[c] + 3 * static_cast<size_t>(i);
      for (int k = 0; k < 3; ++k) d[k] = *entry_value(vs, 3, i, k);
      // An undefined first derivative marks its whole row; at_entry later tests only the first
      // number of the first matrix.
      if (c == 0 && vf->undef && d[0] == Undef_value) d[1] = d[2] = Undef_value;
    }
  }
  // 7. Restoring, on every path.
  restore_storage(part, ps, 1, saved_p);
  restore_storage(part, vs, 3, saved_v);
  Vars[pressure]->undef = p_var_undef;
  if (grad_err != 0) return grad_err;
  // 8. Viscosity into tt.
  if (!visc_var) {
    // This check comes after the restore, so the part's own values are back in place when it
    // returns.
    if (viscosity_const < 0.0f) {
      Cx_err = CXE_CHECK;
      cx_report_error(FUNC, PFUNC_SRC, __LINE__, "Unphysical data, Dynamic Viscosity < 0", errno);
      return Cx_err;
    }
    for (int i = 0; i < n; ++i) tt[i] = viscosity_const;
  } else {
    PVAR* ms = part->va[viscosity];
    for (int i = first; i < n; ++i) {
      float mu = 0.0f;
      if (per_node) {
        mu = ms->rn->v[i];
      } else {
        for (int t = End3D; t >= Beg1D; --t)
          if (i >= w.offsets[t] && elem_count(part, t) > 0) {
            mu = parse_get_elem_var_value(part, ms, i - w.offsets[t], t, 0, EV_SCALAR);
            break;
          }
      }
      // A negative or undefined viscosity in the field does not stop the calculation; it marks the
      // entry, and border elements using it are left out.
      tt[i] = mu < 0.0f || mu == Undef_value ? Undef_value : mu;
    }
  }
  w.tt = tt;
  w.du = del[0];
  w.dv = del[1];
  w.dw = del[2];
  // 9. The plane normal of the edge rules.
  w.plane[0] = w.plane[1] = 0.0;
  w.plane[2] = 1.0;
  get_border_plane_normal(part, w.plane);
  // 10. Integration over the border types in order.
  double acc = 0.0;
  // Runs through all border types without a break, as at_parent needs it to look up the parent.
  // After 5 edges, the first element of the next type that has any is number 5.
  int number = 0;
  for (int t = Bar02; t <= Qua08; ++t) {
    const int rows = part->nbord[t];
    for (int r = 0; r < rows && part->ele_con_border[t]; ++r) {
      double c = 0.0;
      if (border_element(w, t, part->ele_con_border[t][r], number + r, &c)) acc += c;
    }
    // Advances by the full count, so skipped elements still use up their numbers.
    number += rows;
  }
  return done(static_cast<float>(acc));
}
