// Stream-function worker: flood fill on the pair stack (no recursion) with restarts, then the
// relaxation sweeps over precomputed neighbour lists.
#include "calc/stream.h"

#include <cerrno>
#include <cmath>
#include <vector>

#include "calc/pfunc.h"
#include "elements/elemmap.h"
#include "model/elemtables.h"
#include "model/pvar.h"
#include "model/structured.h"
#include "model/vars.h"
#include "server/errors.h"
#include "server/flags.h"
#include "server/pairstack.h"
#include "server/server.h"
#include "server/tempmem.h"

namespace {

constexpr const char* FUNC = "pf_stream";
constexpr const char* SRC = "pfunc";
constexpr double FLUX_THIRD = 0.3333333;  // the quadratic edge rule's constant, kept as used

// Mid-side node of side k (corner k to corner k+1) of tria6 and quad8.
constexpr int TRI6_MID[3] = {3, 4, 5};
constexpr int QUA8_MID[4] = {4, 5, 6, 7};

void report(int line, const char* detail) { cx_report_error(FUNC, SRC, line, detail, errno); }

// Beg2D to End2D bounds the element types this worker handles; neighbours of other types are
// rejected by the same test.
bool is_2d(int t) { return t >= Beg2D && t <= End2D; }
int corners_of(int t) { return t == Tri03 || t == Tri06 ? 3 : 4; }
bool quadratic(int t) { return t == Tri06 || t == Qua08; }
// Valid for Tri06 and Qua08 only: whatever is not Tri06 is looked up in the Qua08 table.
int mid_of(int t, int side) { return t == Tri06 ? TRI6_MID[side] : QUA8_MID[side]; }

PVAR* storage(PART* p, int v) {
  if (!p || v < 0 || !p->va || v >= pvar_vars_capacity()) return nullptr;
  return p->va[v];
}

// What one call reads: inputs, undefined arming and the part's geometry.
struct Flow {
  PART* p = nullptr;
  // Index into the part table, needed by the structured cell lookups; -1 when the part is not
  // found.
  int slot = -1;
  PVAR* vel = nullptr;
  PVAR* den = nullptr;     // null: the constant stands in
  double rho = 1.0;
  bool vel_armed = false;  // the velocity may hold undefined values
  bool den_armed = false;
  bool per_elem = false;
};

// Gathers the inputs without judging them: vel may come back null, and the arrays behind vel and
// den are not checked, so each caller does that before computing a flux.
Flow flow_of(PART* p, int velocity, int density, double rho_const) {
  Flow f;
  f.p = p;
  f.slot = p ? find_part(p->gui_part_num) : -1;
  f.vel = storage(p, velocity);
  const FVAR* fv = vars_record(velocity);
  f.vel_armed = fv && fv->undef;
  f.rho = rho_const;
  // A negative density index means the constant is used. So does a density variable that is
  // unused, inactive or without storage on the part.
  if (density >= 0) {
    f.den = storage(p, density);
    const FVAR* fd = vars_record(density);
    if (!fd || !fd->used || !fd->active) f.den = nullptr;
    // fd is read only while f.den is set, and the line above clears f.den whenever fd is null.
    f.den_armed = f.den && fd->undef;
  }
  return f;
}

bool undef_value(float x) { return x == Undef_value; }

// Per-node reads.
const float* node_vel(const Flow& f, int n) { return f.vel->rn->v + 3 * n; }
// Either variable's flag arms the test for both, so velocity is checked even if only density is
// declared to hold undefined values.
bool node_vel_undef(const Flow& f, int n) { return (f.vel_armed || f.den_armed) && undef_value(node_vel(f, n)[0]); }
bool node_den_undef(const Flow& f, int n) {
  return f.den && (f.vel_armed || f.den_armed) && undef_value(f.den->rn->v[n]);
}
double node_rho(const Flow& f, int n) { return f.den ? f.den->rn->v[n] : f.rho; }

void point(const PART* p, int n, double* x) {
  for (int d = 0; d < 3; ++d) x[d] = p->coords[d][n];
}

// t = unit (a - b) x n; |a - b| into *len.
void edge_tangent(const double* a, const double* b, const double* n, double* t, double* len) {
  double d[3] = {a[0] - b[0], a[1] - b[1], a[2] - b[2]};
  *len = std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
  // Cross product of (a - b) with the surface normal. Swapping a and b flips t, which makes every
  // flux below change sign with the direction of travel.
  t[0] = d[1] * n[2] - d[2] * n[1];
  t[1] = d[2] * n[0] - d[0] * n[2];
  t[2] = d[0] * n[1] - d[1] * n[0];
  double l = std::sqrt(t[0] * t[0] + t[1] * t[1] + t[2] * t[2]);
  // Coincident points, or an edge parallel to the normal, leave t at practically zero length
  // instead of dividing by it; the flux then comes out near 0.
  if (l > Machine_Eps_Double)
    for (int k = 0; k < 3; ++k) t[k] /= l;
}

double dot3(const float* v, const double* t) { return v[0] * t[0] + v[1] * t[1] + v[2] * t[2]; }

// Change of the stream function from na to nb: mean density times edge length times mean velocity
// along t. From (0,0,0) to (1,0,0) with normal (0,0,1), t is (0,1,0), so density 1 and velocity
// (0,2,0) give 2. An undefined end gives Undef_value_dbl, and the flags say which end it was.
double straight_flux(const Flow& f, int na, int nb, const double* n, int* ua, int* ub) {
  double pa[3], pb[3], t[3], len;
  point(f.p, na, pa);
  point(f.p, nb, pb);
  edge_tangent(pa, pb, n, t, &len);
  *ua = node_vel_undef(f, na) ? 1 : 0;
  *ub = node_vel_undef(f, nb) ? 1 : 0;
  if (*ua || *ub) return Undef_value_dbl;
  double rho = f.rho;
  // The flags can be reused for density because both are known to be 0 at this point.
  if (f.den) {
    *ua = node_den_undef(f, na) ? 1 : 0;
    *ub = node_den_undef(f, nb) ? 1 : 0;
    if (*ua || *ub) return Undef_value_dbl;
    rho = (node_rho(f, na) + node_rho(f, nb)) / 2.0;
  }
  const float* va = node_vel(f, na);
  const float* vb = node_vel(f, nb);
  double vm[3] = {(va[0] + static_cast<double>(vb[0])) / 2.0, (va[1] + static_cast<double>(vb[1])) / 2.0,
                  (va[2] + static_cast<double>(vb[2])) / 2.0};
  return rho * len * (vm[0] * t[0] + vm[1] * t[1] + vm[2] * t[2]);
}

// Fluxes of the two halves of a quadratic edge, na to nm and nm to nb. The direction t comes from
// the chord between the corners, while the lengths are measured through the mid-side node. If any
// of the three nodes is undefined, both halves are.
void curved_flux(const Flow& f, int na, int nb, int nm, const double* n, double* am, double* mb, int* ua, int* ub,
                 int* um) {
  double pa[3], pb[3], pm[3], t[3], chord;
  point(f.p, na, pa);
  point(f.p, nb, pb);
  point(f.p, nm, pm);
  edge_tangent(pa, pb, n, t, &chord);
  *ua = node_vel_undef(f, na) || node_den_undef(f, na) ? 1 : 0;
  *ub = node_vel_undef(f, nb) || node_den_undef(f, nb) ? 1 : 0;
  *um = node_vel_undef(f, nm) || node_den_undef(f, nm) ? 1 : 0;
  if (*ua || *ub || *um) {
    *am = *mb = Undef_value_dbl;
    return;
  }
  const double qa = node_rho(f, na) * dot3(node_vel(f, na), t);
  const double qm = node_rho(f, nm) * dot3(node_vel(f, nm), t);
  const double qb = node_rho(f, nb) * dot3(node_vel(f, nb), t);
  auto dist = [](const double* x, const double* y) {
    return std::sqrt((x[0] - y[0]) * (x[0] - y[0]) + (x[1] - y[1]) * (x[1] - y[1]) + (x[2] - y[2]) * (x[2] - y[2]));
  };
  // h + g * r is the length per unit of the edge coordinate r, which runs from -1 at na through 0
  // at nm to 1 at nb. A mid-side node off the centre makes g nonzero.
  const double l1 = dist(pa, pm), l2 = dist(pm, pb);
  const double h = (l1 + l2) / 2.0, g = l2 - l1;
  // Coefficients of the parabola qm + s * r + c * r * r through the three normal mass fluxes.
  const double c = (qa - 2.0 * qm + qb) / 2.0, s = (qb - qa) / 2.0;
  // Integrating the parabola times h + g * r over each half gives the two results. With both half
  // lengths 1 and values 0, 1, 2: h = 1, g = 0, c = 0, s = 1, so A = 0 and B = 0.5, giving 0.5 and
  // 1.5.
  const double A = (c * h + g * s) * FLUX_THIRD;
  const double B = (h * s + g * qm) / 2.0;
  *am = qm * h + (A - 0.25 * g * c) - B;
  *mb = qm * h + B + A + 0.25 * g * c;
}

// Node list of an element (structured: the cell's nodes); null for a blanked cell.
const int* element_nodes(const Flow& f, int t, int e, int* buf) {
  // For a structured part the returned pointer is buf itself, so a second lookup with the same
  // buffer overwrites the first list. Code that needs two elements at once keeps two buffers.
  if (f.p->structure != 0) return structured_cell_nodes(f.slot, Qua04, e, buf, 0) == 1 ? buf : nullptr;
  return f.p->ele_con[t] ? f.p->ele_con[t][e] : nullptr;
}

void normal_of(const Flow& f, const int* nodes, double* n) { elem_unit_normal(f.p, nodes, &n[0], &n[1], &n[2]); }

// Per-element reads.
const float* elem_vel(const Flow& f, int t, int e) { return f.vel->re->e[t][e]; }
bool elem_undef(const Flow& f, int t, int e) {
  if (!(f.vel_armed || f.den_armed)) return false;
  if (undef_value(elem_vel(f, t, e)[0])) return true;
  return f.den && undef_value(f.den->re->e[t][e][0]);
}

// Plain average of the node positions, mid-side nodes included; a structured cell has 4.
void centre(const Flow& f, int t, const int* nodes, double* c) {
  const int n = f.p->structure != 0 ? 4 : Conmany[t];
  c[0] = c[1] = c[2] = 0.0;
  for (int i = 0; i < n; ++i)
    for (int d = 0; d < 3; ++d) c[d] += f.p->coords[d][nodes[i]];
  for (int d = 0; d < 3; ++d) c[d] /= n;
}

// Change of the stream function from the centre of element 0 to the centre of element 1; `nodes`
// must belong to element 0. For dim 1 the single part normal is used, otherwise the mean of the
// two element normals held in `normals`.
double pair_flux(const Flow& f, const int* nodes, const int types[2], const int elems[2], const double* normals,
                 int dim, const double* part_normal, int* u0, int* u1) {
  int buf[8];
  const int* other = element_nodes(f, types[1], elems[1], buf);
  if (!other) {
    *u0 = *u1 = 0;
    return Undef_value_dbl;
  }
  // d between the element centres: the side itself gives the flux through the side, not along it.
  double ce[3], cn[3], n[3], t[3], len;
  centre(f, types[0], nodes, ce);
  centre(f, types[1], other, cn);
  if (dim == 1) {
    for (int k = 0; k < 3; ++k) n[k] = part_normal[k];
  } else {
    for (int k = 0; k < 3; ++k) n[k] = (normals[k] + normals[3 + k]) / 2.0;
    double l = std::sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]);
    // Two opposite normals cancel; the sum is then left near zero, and so is the flux.
    if (l > Machine_Eps_Double)
      for (int k = 0; k < 3; ++k) n[k] /= l;
  }
  edge_tangent(ce, cn, n, t, &len);
  *u0 = elem_undef(f, types[0], elems[0]) ? 1 : 0;
  *u1 = elem_undef(f, types[1], elems[1]) ? 1 : 0;
  if (*u0 || *u1) return Undef_value_dbl;
  double rho = f.den ? (f.den->re->e[types[0]][elems[0]][0] + static_cast<double>(f.den->re->e[types[1]][elems[1]][0])) / 2.0
                     : f.rho;
  const float* a = elem_vel(f, types[0], elems[0]);
  const float* b = elem_vel(f, types[1], elems[1]);
  double vm = 0.0;
  for (int k = 0; k < 3; ++k) vm += (a[k] + static_cast<double>(b[k])) / 2.0 * t[k];
  return len * rho * vm;
}

// The worker's state over one call.
struct Stream {
  Flow f;
  PVAR* res = nullptr;
  // Whether the result variable may hold undefined values. Without it the fills use a flux even
  // when an input was undefined.
  bool out_armed = false;
  int dim = 0;
  double pn[3] = {0, 0, 1};  // part normal for dimensionality 1
  // State of each element: 0 untouched, 2 waiting on the stack, 1 done, -1 a blanked structured
  // cell.
  std::vector<int> marks[DEFINED_TYPES];
  // Borrowed from the shared temporary storage, and set for per-node results only.
  int* computed = nullptr;   // sf_computed, per node

  bool structured() const { return f.p->structure != 0; }
  int count(int t) const {
    if (structured()) return t == Qua04 ? f.p->ncells : 0;
    // A type without connectivity counts as empty, which keeps the loops over count() from reading
    // a null list.
    return f.p->ne[t] > 0 && f.p->ele_con[t] ? f.p->ne[t] : 0;
  }
  bool usable(int t, int e) const { return !structured() || marks[t][static_cast<size_t>(e)] != -1; }
  // Element 0 of the seed type; on a structured part the first usable cell.
  int seed_element() const {
    int e = 0;
    // If no cell were usable this would run to the cell count, which is not a valid cell;
    // pf_stream refuses such a part beforehand.
    if (structured())
      while (e < count(Qua04) && !usable(Qua04, e)) ++e;
    return e;
  }
  // Neighbour across side k (type into *nt), -1 none or not usable.
  int neighbour(int t, int e, int k, int* nt) const {
    if (structured()) {
      *nt = Qua04;
      int c = neighbor_out_face(f.slot, Qua04, e, k, 0);
      if (c < 0 || c >= f.p->ncells || !usable(Qua04, c)) return -1;
      return c;
    }
    // A type without map arrays has no neighbours at all, so each of its elements looks isolated.
    if (!f.p->ele_map_c[t] || !f.p->ele_map_t[t]) return -1;
    int ne = f.p->ele_map_c[t][k][e];
    int tt = f.p->ele_map_t[t][k][e];
    // Rejects sides with no neighbour, neighbours that are not surface elements, and numbers
    // beyond the type's count, so the result can index marks directly.
    if (ne < 0 || !is_2d(tt) || ne >= count(tt)) return -1;
    *nt = tt;
    return ne;
  }
  float& nval(int n) { return res->rn->v[n]; }
  float& evalue(int t, int e) { return res->re->e[t][e][0]; }
  void normal(const int* nodes, double* n) const {
    if (dim == 1) {
      for (int k = 0; k < 3; ++k) n[k] = pn[k];
    } else {
      normal_of(f, nodes, n);
    }
  }
  // Marking an element 2 before it is pushed keeps it from being stacked again from another side.
  // False means the stack could not take it.
  bool push_neighbours(int t, int e) {
    for (int k = 0; k < corners_of(t); ++k) {
      int nt = 0;
      int ne = neighbour(t, e, k, &nt);
      if (ne < 0 || marks[nt][static_cast<size_t>(ne)] != 0) continue;
      marks[nt][static_cast<size_t>(ne)] = 2;
      if (st_push(ne, nt) != 1) return false;
    }
    return true;
  }
  void walk_nodes(int t, const int* nodes, int l, const double* n);
  int fill_nodes(int seed_t);
  int fill_elems(int seed_t);
  void value_element(int t, int e, const int* nodes);
  int relax(bool per_elem);
};

// Walks once round the element from corner l, which must already have a value, giving each edge's
// end the value of its start plus the edge flux.
void Stream::walk_nodes(int t, const int* nodes, int l, const double* n) {
  const int nc = corners_of(t);
  for (int step = 0; step < nc; ++step) {
    // For a quad entered at l = 2 the edges are 2-3, 3-0, 0-1 and 1-2.
    const int pc = (l + step) % nc, qc = (pc + 1) % nc;
    const int side = pc;  // side k joins corner k and k+1
    const int np = nodes[pc], nq = nodes[qc];
    if (!quadratic(t)) {
      // A corner valued earlier keeps its value, so the first path to reach a node decides it;
      // differences between paths are left to the relaxation.
      if (computed[nq]) continue;
      int up = 0, uq = 0;
      double x = straight_flux(f, np, nq, n, &up, &uq);
      // Only an end that is itself undefined is stored as undefined; the other one keeps its state
      // and may still be reached along another edge.
      if (out_armed && (up || uq)) {
        if (up) nval(np) = Undef_sclr, computed[np] = 1;
        if (uq) nval(nq) = Undef_sclr, computed[nq] = 1;
        continue;
      }
      nval(nq) = nval(np) + static_cast<float>(x);
      computed[nq] = 1;
      continue;
    }
    const int nm = nodes[mid_of(t, side)];
    // The edge is skipped only when both its mid-side node and its far corner are done. If just
    // one is open, both are written again from np.
    if (computed[nm] && computed[nq]) continue;
    double x1 = 0, x2 = 0;
    int up = 0, uq = 0, um = 0;
    curved_flux(f, np, nq, nm, n, &x1, &x2, &up, &uq, &um);
    if (out_armed && (up || uq || um)) {
      if (up) nval(np) = Undef_sclr, computed[np] = 1;
      if (um) nval(nm) = Undef_sclr, computed[nm] = 1;
      if (uq) nval(nq) = Undef_sclr, computed[nq] = 1;
      continue;
    }
    // The order matters: the far corner builds on the mid-side value set here.
    nval(nm) = nval(np) + static_cast<float>(x1);
    nval(nq) = nval(nm) + static_cast<float>(x2);
    computed[nm] = computed[nq] = 1;
  }
}

// Fills node values outwards from the first node of the seed element. An element taken from the
// stack must touch a valued corner, which its neighbour's walk or the restart scan provides. 1
// when done, -1 on failure.
int Stream::fill_nodes(int seed_t) {
  int buf[8];
  const int seed_e = seed_element();
  const int* sn = element_nodes(f, seed_t, seed_e, buf);
  if (!sn) return -1;
  nval(sn[0]) = Null_sclr;
  // Has to be set before the loop: the seed element would otherwise find no valued corner and end
  // the fill with -1.
  computed[sn[0]] = 1;
  if (st_push(seed_e, seed_t) != 1) return -1;
  for (;;) {
    int e = 0, t = 0;
    while (st_pop(&e, &t) == 1) {
      if (!usable(t, e)) continue;
      const int* nodes = element_nodes(f, t, e, buf);
      if (!nodes) continue;
      int l = -1;
      for (int k = 0; k < corners_of(t) && l < 0; ++k)
        if (computed[nodes[k]]) l = k;
      if (l < 0) return -1;
      double n[3];
      normal(nodes, n);
      // Done is recorded before the neighbours are pushed, so none of them can bring this element
      // back.
      marks[t][static_cast<size_t>(e)] = 1;
      walk_nodes(t, nodes, l, n);
      if (!push_neighbours(t, e)) return -1;
    }
    // Restart at the first element not done that touches a valued node.
    bool found = false;
    for (int tt = Beg2D; tt <= End2D && !found; ++tt)
      for (int ee = 0; ee < count(tt) && !found; ++ee) {
        // The restart reaches elements joined to the filled region by a corner alone, which the
        // side neighbours never deliver. A piece that shares no corner with a valued node is not
        // visited.
        if (marks[tt][static_cast<size_t>(ee)] == 1 || !usable(tt, ee)) continue;
        const int* nodes = element_nodes(f, tt, ee, buf);
        if (!nodes) {
          report(__LINE__, "Invalid cell not filtered - should never happen");
          return -1;
        }
        for (int k = 0; k < corners_of(tt) && !found; ++k)
          if (computed[nodes[k]]) found = true;
        if (found && st_push(ee, tt) != 1) return -1;
      }
    // No open element touches a valued node any more, so another round would change nothing.
    if (!found) return 1;
  }
}

void Stream::value_element(int t, int e, const int* nodes) {
  marks[t][static_cast<size_t>(e)] = 1;
  // This 0 stands if no finished neighbour supplies a value, and that is how a new piece gets its
  // starting level.
  evalue(t, e) = 0.0f;
  double n0[6] = {0, 0, 0, 0, 0, 0};
  if (dim != 1) normal_of(f, nodes, n0);
  for (int k = 0; k < corners_of(t); ++k) {
    int nt = 0;
    int ne = neighbour(t, e, k, &nt);
    // Only finished neighbours have a value to build on; those merely waiting are passed over.
    if (ne < 0 || marks[nt][static_cast<size_t>(ne)] != 1) continue;
    // A buffer of its own is needed, because on a structured part `nodes` points into the
    // caller's.
    int buf[8];
    const int* other = element_nodes(f, nt, ne, buf);
    if (!other) continue;
    if (dim != 1) normal_of(f, other, n0 + 3);
    const int types[2] = {t, nt}, elems[2] = {e, ne};
    int u0 = 0, u1 = 0;
    double x = pair_flux(f, nodes, types, elems, n0, dim, pn, &u0, &u1);
    if (!out_armed || !(u0 || u1)) {
      // The flux runs from this element to the neighbour, so it is subtracted: a neighbour value
      // of 5 and a flux of 2 give 3.
      evalue(t, e) = evalue(nt, ne) - static_cast<float>(x);
      return;
    }
    // If this element itself is undefined, no other side can help. If only the neighbour is, the
    // loop tries the next side.
    if (u0) {
      evalue(t, e) = Undef_sclr;
      return;
    }
  }
}

int Stream::fill_elems(int seed_t) {
  int buf[8];
  const int seed_e = seed_element();
  evalue(seed_t, seed_e) = 0.0f;
  marks[seed_t][static_cast<size_t>(seed_e)] = 1;
  if (st_push(seed_e, seed_t) != 1) return -1;
  for (;;) {
    int e = 0, t = 0;
    while (st_pop(&e, &t) == 1) {
      if (!usable(t, e)) continue;
      const int* nodes = element_nodes(f, t, e, buf);
      if (!nodes) continue;
      // The seed is already valued at 0 and goes straight on to its neighbours.
      if (marks[t][static_cast<size_t>(e)] != 1) value_element(t, e, nodes);
      if (!push_neighbours(t, e)) return -1;
    }
    // Every side-connected piece starts at 0 at its first element in scan order.
    bool found = false;
    for (int tt = Beg2D; tt <= End2D && !found; ++tt)
      for (int ee = 0; ee < count(tt) && !found; ++ee) {
        if (marks[tt][static_cast<size_t>(ee)] == 1 || !usable(tt, ee)) continue;
        found = true;
        // The restarted element gets its value when it is popped: having no finished neighbour, it
        // starts at 0.
        marks[tt][static_cast<size_t>(ee)] = 2;
        if (st_push(ee, tt) != 1) return -1;
      }
    if (!found) return 1;
  }
}

// Evens out the path dependence of the fill. Each entry moves towards the mean, over its links, of
// neighbour value plus signed flux, for a fixed number of sweeps; there is no convergence test. 1
// on success, -1 when temporary storage runs out.
int Stream::relax(bool per_elem) {
  // Entry numbers: per node the node itself, per element consecutive over the types.
  int offsets[DEFINED_TYPES] = {};
  std::vector<int> cell_entry;
  int g = 0;
  if (per_elem) {
    if (structured()) {
      cell_entry.assign(static_cast<size_t>(count(Qua04)), -1);
      // Blanked cells take no entry and keep -1; with cell 1 of 3 blanked, the entries are 0, -1,
      // 1.
      for (int c = 0; c < count(Qua04); ++c)
        if (usable(Qua04, c)) cell_entry[static_cast<size_t>(c)] = g++;
    } else {
      for (int t = Beg2D; t <= End2D; ++t) {
        offsets[t] = g;
        g += count(t);
      }
    }
  } else {
    // Entry 0 belongs to no node and is skipped later because it has no value cell.
    g = f.p->nnode + 1;
  }
  auto entry = [&](int t, int e) {
    return structured() ? cell_entry[static_cast<size_t>(e)] : offsets[t] + e;
  };
  if (temp_alloc(T_DCOMP1, g, 0, 1) != 1) {
    report(__LINE__, "Allocating T_DCOMP1 for f");
    return -1;
  }
  if (temp_alloc(T_DCOMP2, g, 0, 1) != 1) {
    report(__LINE__, "Allocating T_DCOMP2 for psi0");
    return -1;
  }
  if (temp_alloc(T_DCOMP3, g, 0, 1) != 1) {
    report(__LINE__, "Allocating T_DCOMP3 for rf");
    return -1;
  }
  double* fx = TA.dcomp1.p;
  double* psi0 = TA.dcomp2.p;
  double* rf = TA.dcomp3.p;
  // Neighbour lists, one term per element edge (per node) or per shared side (per element), and
  // the value cells of the entries. The first pass counts the links and sums the fluxes, the
  // second fills the lists.
  std::vector<int> start(static_cast<size_t>(g) + 1, 0);
  std::vector<int> nbr;
  std::vector<int> fill;
  std::vector<float*> cell(static_cast<size_t>(g), nullptr);
  bool counting = true;
  auto link = [&](int i, int j) {
    if (counting)
      ++start[static_cast<size_t>(i) + 1];
    else
      nbr[static_cast<size_t>(fill[static_cast<size_t>(i)]++)] = j;
  };
  int buf[8];
  // Run twice over the same elements. Every link call must come before any test that depends on
  // `counting` or on the flux, otherwise the second pass would not match the list lengths counted
  // by the first.
  auto pass = [&]() {
    for (int t = Beg2D; t <= End2D; ++t)
      for (int e = 0; e < count(t); ++e) {
        if (!usable(t, e)) continue;
        const int* nodes = element_nodes(f, t, e, buf);
        if (!nodes) continue;
        double n[3] = {0, 0, 0};
        if (counting) normal(nodes, n);
        const int nc = corners_of(t);
        if (per_elem) {
          const int me = entry(t, e);
          cell[static_cast<size_t>(me)] = &evalue(t, e);
          double nn[6] = {n[0], n[1], n[2], 0, 0, 0};
          for (int k = 0; k < nc; ++k) {
            int nt = 0;
            int ne = neighbour(t, e, k, &nt);
            if (ne < 0) continue;
            link(me, entry(nt, ne));
            if (!counting) continue;
            int ob[8];
            const int* other = element_nodes(f, nt, ne, ob);
            if (!other) continue;
            if (dim != 1) normal_of(f, other, nn + 3);
            const int types[2] = {t, nt}, elems[2] = {e, ne};
            int u0 = 0, u1 = 0;
            double x = pair_flux(f, nodes, types, elems, nn, dim, pn, &u0, &u1);
            // An undefined flux adds neither to the sum nor to the link count rf, although the
            // neighbour stays in the list.
            if (u0 || u1) continue;
            fx[me] -= x;
            rf[me] += 1.0;
          }
          continue;
        }
        // An edge shared by two elements is met twice and enters the links, fluxes and counts
        // twice, so the mean stays consistent and the edge weighs double against a border edge.
        for (int k = 0; k < nc; ++k) {
          const int a = nodes[k], b = nodes[(k + 1) % nc];
          if (!quadratic(t)) {
            link(a, b);
            link(b, a);
            if (!counting) continue;
            int ua = 0, ub = 0;
            double x = straight_flux(f, a, b, n, &ua, &ub);
            if (ua || ub) continue;
            // x is value(b) minus value(a), so a should equal b - x and b should equal a + x;
            // hence the opposite signs.
            fx[a] -= x;
            fx[b] += x;
            rf[a] += 1.0;
            rf[b] += 1.0;
            continue;
          }
          // A mid-side node is linked to both corners and the corners not to each other, so it
          // collects two terms, a + x1 and b - x2, and counts 2 in rf.
          const int m = nodes[mid_of(t, k)];
          link(a, m);
          link(m, a);
          link(m, b);
          link(b, m);
          if (!counting) continue;
          double x1 = 0, x2 = 0;
          int ua = 0, ub = 0, um = 0;
          curved_flux(f, a, b, m, n, &x1, &x2, &ua, &ub, &um);
          if (ua || ub || um) continue;
          fx[a] -= x1;
          fx[m] += x1;
          fx[m] -= x2;
          fx[b] += x2;
          rf[a] += 1.0;
          rf[m] += 2.0;
          rf[b] += 1.0;
        }
      }
  };
  pass();
  // Turns the counts into limits: entries with 2 and 3 neighbours give 0, 2, 5.
  for (int i = 0; i < g; ++i) start[static_cast<size_t>(i) + 1] += start[static_cast<size_t>(i)];
  nbr.assign(static_cast<size_t>(start.back()), 0);
  // Write position of each entry, advanced by link during the second pass; start itself must stay
  // intact for the sweeps.
  fill.assign(start.begin(), start.end() - 1);
  counting = false;
  pass();
  fill.clear();
  fill.shrink_to_fit();
  if (!per_elem)
    for (int i = 1; i < g; ++i) cell[static_cast<size_t>(i)] = &nval(i);
  // A count of 0 stays 0, which the sweeps read as an entry with no usable flux.
  for (int i = 0; i < g; ++i)
    if (rf[i] != 0.0) rf[i] = 1.0 / rf[i];
  // The sweeps run on contiguous copies of the values; each entry is written only by itself.
  const float undef = Undef_value;
  std::vector<float> val(static_cast<size_t>(g), 0.0f), before(static_cast<size_t>(g), 0.0f);
  for (int i = 0; i < g; ++i)
    if (cell[static_cast<size_t>(i)]) val[static_cast<size_t>(i)] = *cell[static_cast<size_t>(i)];
  const int* st = start.data();
  const int* nb = nbr.data();
  float* x = val.data();
  float* old = before.data();
  bool any_undef = false, any_defined = false;
  for (int sweep = 0; sweep < STREAM_SWEEPS; ++sweep) {
    // Undefined values count as 0 in the neighbour sums when the result may hold them.
    for (int i = 0; i < g; ++i) old[i] = out_armed && x[i] == undef ? 0.0f : x[i];
    for (int i = 0; i < g; ++i) {
      double sum = 0.0;
      for (int k = st[i]; k < st[i + 1]; ++k) sum += old[nb[k]];
      psi0[i] = sum;
    }
    for (int i = 0; i < g; ++i) {
      if (!cell[static_cast<size_t>(i)]) continue;
      // An entry with no usable link becomes undefined even though the fill gave it a value; an
      // isolated element is such a case.
      if (rf[i] == 0.0 || (out_armed && x[i] == undef)) {
        x[i] = Undef_sclr;
        any_undef = true;
        continue;
      }
      // With neighbours 4 and 6, two links and a flux sum of 2, the target is (10 + 2) / 2 = 6. A
      // present value of 7 gives a correction of 1, of which the share STREAM_RELAX is applied.
      const float corr = static_cast<float>(x[i] - rf[i] * (psi0[i] + fx[i]));
      x[i] = static_cast<float>(x[i] - STREAM_RELAX * corr);
      psi0[i] = 0.0;
      any_defined = true;
    }
  }
  for (int i = 0; i < g; ++i)
    if (cell[static_cast<size_t>(i)]) *cell[static_cast<size_t>(i)] = x[i];
  // The flags are only ever raised here, not cleared.
  if (any_undef) res->undef = 1;
  if (any_defined) res->defined = 1;
  return 1;
}

bool rows_held(const PVAR* pv, const PART* p, bool structured) {
  if (!pv || !pv->re) return false;
  for (int t = Beg2D; t <= End2D; ++t) {
    const int n = structured ? (t == Qua04 ? p->ncells : 0) : p->ne[t];
    // A type without elements needs no row, so its null pointer is no obstacle.
    if (n > 0 && !pv->re->e[t]) return false;
  }
  return true;
}

}  // namespace

// Uses the first three nodes only, so for a warped quad it is the normal at the first corner's
// triangle. Nodes (0,0,0), (2,0,0), (0,3,0) give a cross product of (0,0,6) and the normal
// (0,0,1). Collinear nodes yield a near-zero vector, not a unit one.
void elem_unit_normal(PART* part, const int* nodes, double* nx, double* ny, double* nz) {
  double p0[3], p1[3], p2[3];
  point(part, nodes[0], p0);
  point(part, nodes[1], p1);
  point(part, nodes[2], p2);
  double a[3] = {p1[0] - p0[0], p1[1] - p0[1], p1[2] - p0[2]};
  double b[3] = {p2[0] - p0[0], p2[1] - p0[1], p2[2] - p0[2]};
  double n[3] = {a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]};
  double l = std::sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]);
  if (l > Machine_Eps_Double)
    for (double& c : n) c /= l;
  *nx = n[0];
  *ny = n[1];
  *nz = n[2];
}

double edge_mass_flux(int from, int to, const int* nodes, PART* part, int velocity, int density,
                      double density_const, const double* normal, int* from_undef, int* to_undef) {
  Flow f = flow_of(part, velocity, density, density_const);
  *from_undef = *to_undef = 0;
  // Absent arrays return the undefined value with both flags 0, whereas an undefined input raises
  // the flag of its end.
  if (!f.vel || !f.vel->rn || !f.vel->rn->v || (f.den && (!f.den->rn || !f.den->rn->v))) return Undef_value_dbl;
  return straight_flux(f, nodes[from], nodes[to], normal, from_undef, to_undef);
}

void quadratic_edge_mass_flux(int a, int b, int mid, const int* nodes, PART* part, int velocity, int density,
                              double density_const, const double* normal, double* flux_am, double* flux_mb,
                              int* a_undef, int* b_undef, int* mid_undef) {
  Flow f = flow_of(part, velocity, density, density_const);
  *a_undef = *b_undef = *mid_undef = 0;
  *flux_am = *flux_mb = Undef_value_dbl;
  // The outputs are preset to undefined, so this early return still leaves them written.
  if (!f.vel || !f.vel->rn || !f.vel->rn->v || (f.den && (!f.den->rn || !f.den->rn->v))) return;
  curved_flux(f, nodes[a], nodes[b], nodes[mid], normal, flux_am, flux_mb, a_undef, b_undef, mid_undef);
}

double element_pair_mass_flux(int from, int to, const int* nodes, PART* part, int velocity, int density,
                              double density_const, const int types[2], const int elems[2], const double normals[6],
                              int* first_undef, int* second_undef) {
  (void)from;
  (void)to;
  Flow f = flow_of(part, velocity, density, density_const);
  *first_undef = *second_undef = 0;
  if (!part || !rows_held(f.vel, part, part->structure != 0) || (f.den && !rows_held(f.den, part, part->structure != 0)))
    return Undef_value_dbl;
  // A planar part has one normal: entry 0 stands for it.
  const int dim = part->twod == 1 ? 1 : 2;
  return pair_flux(f, nodes, types, elems, normals, dim, normals, first_undef, second_undef);
}

// Checks the inputs, prepares marks, map and stack, then runs the fill and the relaxation. 1 on
// success, and also for a variable stored neither per node nor per element, which is left alone;
// -1 when the part or its data do not qualify or a step fails.
int pf_stream(int velocity, int density, int v, PART* part, float density_const) {
  if (!part) return -1;
  const FVAR* fr = vars_record(v);
  if (!fr) return -1;
  const int loc = static_cast<int>(fr->vref);
  if (loc != PER_NODE && loc != PER_ELEM) return 1;
  Stream s;
  s.f = flow_of(part, velocity, density, density_const);
  s.out_armed = fr->undef != 0;
  s.res = storage(part, v);
  s.dim = part->twod;
  // Eligibility and the seed.
  if (s.dim == 0) return -1;
  const bool structured = part->structure != 0;
  if (structured && part->cell_type != Qua04) return -1;
  int seed_t = -1;
  if (structured) {
    if (part->nshown > 0 && part->ncells > 0) seed_t = Qua04;
  } else {
    // The seed is the first type in this order that has elements.
    for (int t : {Tri03, Tri06, Qua04, Qua08})
      if (seed_t < 0 && s.count(t) > 0) seed_t = t;
  }
  if (seed_t < 0) return -1;
  // Inputs and result at one location, with their arrays.
  const bool per_elem = loc == PER_ELEM;
  // Velocity, density and result are read with the same indices, so they must all be stored at the
  // same location.
  if (!s.res || !s.f.vel || pvar_location(s.f.vel) != loc) return -1;
  if (s.f.den && pvar_location(s.f.den) != loc) return -1;
  if (per_elem) {
    if (!rows_held(s.res, part, structured) || !rows_held(s.f.vel, part, structured) ||
        (s.f.den && !rows_held(s.f.den, part, structured)))
      return -1;
  } else if (!s.res->rn || !s.res->rn->v || !s.f.vel->rn || !s.f.vel->rn->v ||
             (s.f.den && (!s.f.den->rn || !s.f.den->rn->v)) || !part->coords) {
    return -1;
  }
  if (s.f.slot < 0) return -1;
  // Sized by count(), the same limit neighbour() applies, so a neighbour it returns always has a
  // mark.
  for (int t = Beg2D; t <= End2D; ++t) s.marks[t].assign(static_cast<size_t>(s.count(t)), 0);
  if (structured) {
    int buf[8];
    int usable_seed = -1;
    for (int c = 0; c < part->ncells; ++c) {
      if (structured_cell_nodes(s.f.slot, Qua04, c, buf, 0) != 1)
        s.marks[Qua04][static_cast<size_t>(c)] = -1;  // blanked: done from the start, never used
      else if (usable_seed < 0)
        usable_seed = c;
    }
    if (usable_seed < 0) return -1;
  } else if (!part->map_built) {
    build_map(part, 0, 0);
  }
  // From here on the pair stack is held, so each later way out has to call st_free. The refusals
  // above come first for that reason.
  if (st_init() != 1) return -1;
  if (!per_elem) {
    if (temp_alloc(T_NID, part->nnode + 1, 0, 1) != 1) {
      report(__LINE__, "Allocating T_NID for sf_computed");
      st_free();
      return -1;
    }
    s.computed = TA.nid.p;
  }
  if (s.dim == 1) {
    int buf[8];
    const int seed_e = s.seed_element();
    const int* nodes = element_nodes(s.f, seed_t, seed_e, buf);
    // A planar part takes the seed element's normal for all its elements, which gives every flux
    // the same orientation.
    if (nodes) normal_of(s.f, nodes, s.pn);
  }
  int rc = per_elem ? s.fill_elems(seed_t) : s.fill_nodes(seed_t);
  // The sweeps start from the filled values, so they run only after a complete fill.
  if (rc == 1) rc = s.relax(per_elem);
  st_free();
  return rc;
}
