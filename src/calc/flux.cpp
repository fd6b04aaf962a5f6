// Flux through a part and the per-element flow rate: one element kernel for both (corner
// normals with mid-side half sums, the quad8 Gauss rule, bar3 tangents), which allocates nothing.
#include <algorithm>
#include <cmath>
#include <cstdio>

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#include <immintrin.h>
#define CORVEXA_FLUX_LANES 1
#endif

#include "calc/pfunc.h"
#include "calc/reduce.h"
#include "calc/surfkernel.h"
#include "elements/extrude.h"
#include "model/elemtables.h"
#include "model/vars.h"
#include "server/errors.h"
#include "server/flags.h"
#include "server/poolslices.h"
#include "server/server.h"
#include "server/tempmem.h"


namespace {

constexpr int MAX_NODES = 8;         // quad8
constexpr double GAUSS2 = 0.577350269189626;
constexpr double GAUSS3 = 0.7745966692;
constexpr double W3_END = 0.5555555556;
constexpr double W3_MID = 0.8888888889;

using V3 = double[3];
using namespace surfkernel;

// quad8 shape functions at (r, s), nodes 1..8 as 0..7.
void quad8_shape(double r, double s, double* N) {
  N[0] = (-r - s - 1) * (1 - s) * (1 - r) / 4;
  N[1] = (r - s - 1) * (1 - s) * (1 + r) / 4;
  N[2] = (r + s - 1) * (1 + s) * (1 + r) / 4;
  N[3] = (-r + s - 1) * (1 + s) * (1 - r) / 4;
  N[4] = (1 - s) * (1 - r * r) / 2;
  N[5] = (1 + r) * (1 - s * s) / 2;
  N[6] = (1 + s) * (1 - r * r) / 2;
  N[7] = (1 - r) * (1 - s * s) / 2;
}

void mean_vec(const double (*v)[3], int n, double* o) {
  o[0] = o[1] = o[2] = 0.0;
  for (int i = 0; i < n; ++i)
    for (int k = 0; k < 3; ++k) o[k] += v[i][k];
  for (int k = 0; k < 3; ++k) o[k] /= n;
}

bool source_vector(int v, PART* part, int* loc) {
  const FVAR* f = vars_record(v);
  return part && f && f->used && f->type == VECTOR && var_and_pvar_exists(part, v, loc);
}

// The part's bar pass: no surface elements, or a structured part of bar2 cells.
bool bar_pass(const PART* p) {
  if (p->structure != 0) return p->cell_type == Bar02;
  return p->ne[Tri03] + p->ne[Tri06] + p->ne[Qua04] + p->ne[Qua08] == 0;
}

// One run of the pass: the elements 0..count-1 of a type, through the element-node lookup or
// the connectivity rows.
struct PassRun {
  int type, count;
  bool lookup;
};
constexpr int MAX_PASS_RUNS = 4;

// The runs of the part's pass, in visiting order; returns their number.
int pass_runs(const PART* p, PassRun* runs) {
  int n = 0;
  auto rows = [&](int type) {
    if (p->ne[type] > 0 && p->ele_con[type]) runs[n++] = {type, p->ne[type], false};
  };
  if (bar_pass(p)) {
    if (p->structure != 0) {
      runs[n++] = {Bar02, p->ncells, true};
      return n;
    }
    rows(Bar02);
    rows(Bar03);
    return n;
  }
  if (p->structure != 0) {
    // Only a block of quad cells is a surface; a solid block has none to visit.
    if (p->cell_type == Qua04) runs[n++] = {Qua04, p->ncells, true};
    return n;
  }
  rows(Tri03);
  rows(Tri06);
  rows(Qua04);  // an unstructured element's lookup is its connectivity row
  rows(Qua08);
  return n;
}

// Element e of a run: fn(type, index, node count, node numbers); buf holds looked-up nodes.
template <class Fn>
void visit_element(const PART* p, int slot, const PassRun& run, int e, int* buf, Fn& fn) {
  if (!run.lookup) {
    fn(run.type, e, Conmany[run.type], p->ele_con[run.type][e]);
    return;
  }
  int n = 0;
  int* nodes = nullptr;
  if (slot >= 0 && get_element_nodes(slot, run.type, e, buf, &n, &nodes) == 1) fn(run.type, e, n, nodes);
}

int pass_slot(const PART* p) { return valid_part_number(p->gui_part_num) ? Part_cross[p->gui_part_num] : -1; }

// Visits every element of the pass in order.
template <class Fn>
void visit_pass(PART* p, Fn fn) {
  const int slot = pass_slot(p);
  PassRun runs[MAX_PASS_RUNS];
  const int nruns = pass_runs(p, runs);
  int buf[MAX_NODES];
  for (int r = 0; r < nruns; ++r)
    for (int e = 0; e < runs[r].count; ++e) visit_element(p, slot, runs[r], e, buf, fn);
}

constexpr int64_t SUM_BLOCK_MIN = 8192;  // elements of one partial sum at least
constexpr int64_t MAX_SUM_BLOCKS = 4096;  // partial sums of one run at most

// Sums over every element of the pass, on the pool when `pooled`. Each run is cut into blocks
// by its length alone, each block summed in element order (block(run, first, end, buf) gives the
// sum of elements first..end-1, added one by one from 0) and the block sums added in block order,
// so the total does not depend on the pool size.
template <class Block>
double sum_pass_blocks(PART* p, bool pooled, Block block) {
  PassRun runs[MAX_PASS_RUNS];
  const int nruns = pass_runs(p, runs);
  double total = 0.0;
  double partial[MAX_SUM_BLOCKS];
  for (int r = 0; r < nruns; ++r) {
    const PassRun& run = runs[r];
    const int64_t size = std::max<int64_t>(SUM_BLOCK_MIN, (run.count + MAX_SUM_BLOCKS - 1) / MAX_SUM_BLOCKS);
    const int64_t blocks = (run.count + size - 1) / size;
    // A single block stays on the main thread; more go to every pool thread, some with none.
    pool_slices(blocks, pooled && blocks > 1 ? 0 : blocks + 1, [&](int64_t first, int64_t last, int) {
      int buf[MAX_NODES];
      for (int64_t b = first; b < last; ++b) {
        const int end = static_cast<int>(std::min<int64_t>(run.count, (b + 1) * size));
        partial[b] = block(run, static_cast<int>(b * size), end, buf);
      }
    });
    for (int64_t b = 0; b < blocks; ++b) total += partial[b];
  }
  return total;
}

// The block sum of fn(type, index, node count, node numbers) over elements first..end-1.
template <class Fn>
double sum_elements(PART* p, int slot, const PassRun& run, int first, int end, int* buf, Fn& fn) {
  double sum = 0.0;
  auto add = [&](int type, int e, int n, const int* nodes) { sum += fn(type, e, n, nodes); };
  for (int e = first; e < end; ++e) visit_element(p, slot, run, e, buf, add);
  return sum;
}

// Gathers an element's points and vectors; false when an undefined vector skips it.
bool gather(PART* p, PVAR* pv, int loc, int type, int e, int n, const int* nodes, bool skip, double (*pts)[3],
            double (*vecs)[3]) {
  float ev[3] = {0, 0, 0};
  if (loc != PER_NODE)
    for (int k = 0; k < 3; ++k) ev[k] = parse_get_elem_var_value(p, pv, e, type, k, EV_VECTOR);
  for (int i = 0; i < n && i < MAX_NODES; ++i) {
    const int node = nodes[i];
    for (int k = 0; k < 3; ++k) pts[i][k] = p->coords[k][node];
    const float* v = loc == PER_NODE ? pv->rn->v + 3 * static_cast<ptrdiff_t>(node) : ev;
    if (skip && v[0] == Undef_value) return false;
    for (int k = 0; k < 3; ++k) vecs[i][k] = v[k];
  }
  return true;
}

#ifdef CORVEXA_FLUX_LANES
// The flux of four quad4 elements with per-node vectors, one per double lane: the operations of
// elem_flux's quad4 case (corner normals made unit, their mean, the mean vector, the measured
// area rounded to float) in the same order, each lane rounding as the scalar code does; no fused
// multiply-adds. Elements holding an undefined vector (when `skip`) give 0.
using D4 = __m256d;

__attribute__((target("avx"))) inline D4 lane_cross0(const D4* a, const D4* b) {
  return _mm256_sub_pd(_mm256_mul_pd(a[1], b[2]), _mm256_mul_pd(a[2], b[1]));
}
__attribute__((target("avx"))) inline D4 lane_cross1(const D4* a, const D4* b) {
  return _mm256_sub_pd(_mm256_mul_pd(a[2], b[0]), _mm256_mul_pd(a[0], b[2]));
}
__attribute__((target("avx"))) inline D4 lane_cross2(const D4* a, const D4* b) {
  return _mm256_sub_pd(_mm256_mul_pd(a[0], b[1]), _mm256_mul_pd(a[1], b[0]));
}
__attribute__((target("avx"))) inline D4 lane_norm2(const D4* c) {
  return _mm256_add_pd(_mm256_add_pd(_mm256_mul_pd(c[0], c[0]), _mm256_mul_pd(c[1], c[1])), _mm256_mul_pd(c[2], c[2]));
}

__attribute__((target("avx"))) inline void quad4_flux_lanes(const PART* p, const float* vel, int32_t* const* rows,
                                                     bool skip, double* out) {
  D4 P[4][3], V[4][3];
  bool undefined[4] = {false, false, false, false};
  #pragma GCC unroll 4
  for (int i = 0; i < 4; ++i) {
    const float* v[4];
    int node[4];
    #pragma GCC unroll 4
    for (int l = 0; l < 4; ++l) {
      node[l] = rows[l][i];
      v[l] = vel + 3 * static_cast<ptrdiff_t>(node[l]);
      if (v[l][0] == Undef_value) undefined[l] = true;
    }
    // Floats widen to double exactly, four at a time.
    #pragma GCC unroll 4
    for (int k = 0; k < 3; ++k) {
      const float* c = p->coords[k];
      P[i][k] = _mm256_cvtps_pd(_mm_set_ps(c[node[3]], c[node[2]], c[node[1]], c[node[0]]));
      V[i][k] = _mm256_cvtps_pd(_mm_set_ps(v[3][k], v[2][k], v[1][k], v[0][k]));
    }
  }
  const D4 zero = _mm256_setzero_pd(), quarter = _mm256_set1_pd(0.25), eps = _mm256_set1_pd(Machine_Eps_Double);
  // Corner normals (next - corner) x (previous - corner), made unit or zeroed; their sum.
  D4 nm[3] = {zero, zero, zero};
  #pragma GCC unroll 4
  for (int c = 0; c < 4; ++c) {
    D4 a[3], b[3], n[3];
    #pragma GCC unroll 4
    for (int k = 0; k < 3; ++k) {
      a[k] = _mm256_sub_pd(P[(c + 1) % 4][k], P[c][k]);
      b[k] = _mm256_sub_pd(P[(c + 3) % 4][k], P[c][k]);
    }
    n[0] = lane_cross0(a, b);
    n[1] = lane_cross1(a, b);
    n[2] = lane_cross2(a, b);
    const D4 l = _mm256_sqrt_pd(lane_norm2(n));
    const D4 small = _mm256_cmp_pd(l, eps, _CMP_LE_OQ);
    // Masking, not a blend: the compiler turns the blend into a branch a lane.
    #pragma GCC unroll 4
    for (int k = 0; k < 3; ++k) nm[k] = _mm256_add_pd(nm[k], _mm256_andnot_pd(small, _mm256_div_pd(n[k], l)));
  }
  // Means of four: x / 4 and x * 0.25 are the same rounding of the same value.
  D4 vm[3];
  #pragma GCC unroll 4
  for (int k = 0; k < 3; ++k) {
    nm[k] = _mm256_mul_pd(nm[k], quarter);
    vm[k] = _mm256_mul_pd(
        _mm256_add_pd(_mm256_add_pd(_mm256_add_pd(_mm256_add_pd(zero, V[0][k]), V[1][k]), V[2][k]), V[3][k]), quarter);
  }
  const D4 rate = _mm256_add_pd(_mm256_add_pd(_mm256_mul_pd(vm[0], nm[0]), _mm256_mul_pd(vm[1], nm[1])),
                                _mm256_mul_pd(vm[2], nm[2]));
  // The measured area: two triangles fanned from node 0, summed from 0, halved, rounded to float.
  D4 e1[3], e2[3], e3[3], c1[3], c2[3];
  #pragma GCC unroll 4
  for (int k = 0; k < 3; ++k) {
    e1[k] = _mm256_sub_pd(P[1][k], P[0][k]);
    e2[k] = _mm256_sub_pd(P[2][k], P[0][k]);
    e3[k] = _mm256_sub_pd(P[3][k], P[0][k]);
  }
  c1[0] = lane_cross0(e1, e2);
  c1[1] = lane_cross1(e1, e2);
  c1[2] = lane_cross2(e1, e2);
  c2[0] = lane_cross0(e2, e3);
  c2[1] = lane_cross1(e2, e3);
  c2[2] = lane_cross2(e2, e3);
  const D4 sum = _mm256_add_pd(_mm256_add_pd(zero, _mm256_sqrt_pd(lane_norm2(c1))), _mm256_sqrt_pd(lane_norm2(c2)));
  const D4 area = _mm256_cvtps_pd(_mm256_cvtpd_ps(_mm256_mul_pd(_mm256_set1_pd(0.5), sum)));
  alignas(32) double flux[4];
  _mm256_store_pd(flux, _mm256_mul_pd(area, rate));
  #pragma GCC unroll 4
  for (int l = 0; l < 4; ++l) out[l] = skip && undefined[l] ? 0.0 : flux[l];
}

// Elements first..end-1 of the part's quad4 rows, four at a time, the rest through one(); the
// fluxes added in element order from 0.
template <class One>
__attribute__((target("avx"))) double quad4_block_sum(const PART* p, const float* vel, bool skip, int first, int end,
                                                      One& one) {
  double sum = 0.0;
  int e = first;
  for (; e + 4 <= end; e += 4) {
    double f[4];
    quad4_flux_lanes(p, vel, p->ele_con[Qua04] + e, skip, f);
    for (double x : f) sum += x;
  }
  for (; e < end; ++e) sum += one(Qua04, e, Conmany[Qua04], p->ele_con[Qua04][e]);
  return sum;
}

bool have_flux_lanes() {
  static const bool have = __builtin_cpu_supports("avx");
  return have;
}
#endif

}  // namespace

bool elem_flux(int type, const double (*p)[3], const double (*v)[3], const float* s, ELEM_FLUX* out) {
  V3 n[MAX_NODES];
  switch (type) {
    case Bar02: {
      double t[3], sd[3] = {s[0], s[1], s[2]}, w[3], vm[3];
      sub(p[1], p[0], t);
      cross(sd, t, w);
      if (!unit(w)) return false;
      mean_vec(v, 2, vm);
      out->rate = dot(vm, w);
      out->flux = len(t) * out->rate;
      return true;
    }
    case Bar03: {
      double sd[3] = {s[0], s[1], s[2]};
      double J[3], vn[3];
      for (int i = 0; i < 3; ++i) {
        const double xi = i - 1;
        double t[3], w[3];
        for (int k = 0; k < 3; ++k) t[k] = (xi - 0.5) * p[0][k] - 2 * xi * p[1][k] + (xi + 0.5) * p[2][k];
        cross(sd, t, w);
        unit(w);
        J[i] = len(t);
        vn[i] = dot(v[i], w);
      }
      const double g[3] = {GAUSS3, 0.0, -GAUSS3}, wg[3] = {W3_END, W3_MID, W3_END};
      double F = 0.0, L = 0.0;
      for (int q = 0; q < 3; ++q) {
        const double x = g[q];
        const double N[3] = {x * (x - 1) / 2, 1 - x * x, x * (x + 1) / 2};
        for (int i = 0; i < 3; ++i) {
          F += wg[q] * N[i] * vn[i] * J[i];
          L += wg[q] * N[i] * J[i];
        }
      }
      if (L <= 0.0) return false;
      out->flux = F;
      out->rate = F / L;
      return true;
    }
    case Tri03: {
      double a[3], b[3], w[3], vm[3];
      sub(p[1], p[0], a);
      sub(p[2], p[0], b);
      cross(a, b, w);
      if (!unit(w)) return false;
      mean_vec(v, 3, vm);
      out->rate = dot(vm, w);
      out->flux = area_of(type, p) * out->rate;
      return true;
    }
    case Tri06: {
      node_normals(p, 3, 6, n);
      double sum = 0.0;
      for (int m = 3; m < 6; ++m) sum += dot(v[m], n[m]);
      out->rate = sum / 3;
      out->flux = area_of(type, p) / 3 * sum;
      return true;
    }
    case Qua04: {
      node_normals(p, 4, 4, n);
      double nm[3], vm[3];
      mean_vec(n, 4, nm);
      mean_vec(v, 4, vm);
      out->rate = dot(vm, nm);
      out->flux = area_of(type, p) * out->rate;
      return true;
    }
    case Qua08: {
      node_normals(p, 4, 8, n);
      const double g = GAUSS2;
      const double pts[4][2] = {{-g, g}, {-g, -g}, {g, -g}, {g, g}};
      double sum = 0.0;
      for (const auto& rs : pts) {
        double N[8], vi[3] = {0, 0, 0}, ni[3] = {0, 0, 0};
        quad8_shape(rs[0], rs[1], N);
        for (int i = 0; i < 8; ++i)
          for (int k = 0; k < 3; ++k) {
            vi[k] += N[i] * v[i][k];
            ni[k] += N[i] * n[i][k];
          }
        sum += dot(vi, ni);
      }
      out->rate = sum / 4;
      out->flux = area_of(type, p) / 4 * sum;
      return true;
    }
    default:
      return false;
  }
}

float pf_flow(int vector, PART* part, int result_var, const float* plane_normal) {
  return static_cast<float>(pf_flow_total(vector, part, result_var, plane_normal));
}

double pf_flow_total(int vector, PART* part, int result_var, const float* plane_normal) {
  int loc = -1;
  if (!source_vector(vector, part, &loc)) return 0.0;
  const FVAR* rf = vars_record(result_var);
  const bool skip = rf && rf->undef;
  PVAR* pv = part->va[vector];
  auto one = [&](int type, int e, int n, const int* nodes) {
    double pts[MAX_NODES][3], vecs[MAX_NODES][3];
    if (!gather(part, pv, loc, type, e, n, nodes, skip, pts, vecs)) return 0.0;
    ELEM_FLUX f;
    return elem_flux(type, pts, vecs, plane_normal, &f) ? f.flux : 0.0;
  };
  const int slot = pass_slot(part);
  // Element values may be read through the checked lookup, which reports: those stay serial.
  const double total = sum_pass_blocks(part, loc == PER_NODE, [&](const PassRun& run, int first, int end, int* buf) {
#ifdef CORVEXA_FLUX_LANES
    if (loc == PER_NODE && run.type == Qua04 && !run.lookup && have_flux_lanes())
      return quad4_block_sum(part, pv->rn->v, skip, first, end, one);
#endif
    return sum_elements(part, slot, run, first, end, buf, one);
  });
  return total;
}

int pf_flow_rate(int source, PART* part, const float* direction, int result) {
  int loc = -1;
  if (!source_vector(source, part, &loc)) return 1;
  int rloc = -1;
  const FVAR* rf = vars_record(result);
  if (!rf || !var_and_pvar_exists(part, result, &rloc) || rloc != loc) return 1;
  const bool skip = rf->undef != 0;
  PVAR* pv = part->va[source];
  PVAR* r = part->va[result];
  float* counts = nullptr;
  if (loc == PER_NODE) {
    if (temp_alloc(T_SCAL, part->nnode + 1, 0, 1) == -1) {
      cx_report_error("pf_flow_rate", "pfunc", __LINE__, "Allocating T_SCAL", 0);
      return -1;
    }
    counts = TA.scal.p;
    for (int i = 0; i <= part->nnode; ++i) r->rn->v[i] = 0.0f;
  } else if (part->structure != 0) {
    for (int e = 0; e < part->ncells && r->re->e[part->cell_type]; ++e) r->re->e[part->cell_type][e][0] = Null_sclr;
  } else {
    for (int t = Beg1D; t <= End2D; ++t)
      for (int e = 0; e < part->ne[t] && r->re->e[t]; ++e) r->re->e[t][e][0] = Null_sclr;
  }
  visit_pass(part, [&](int type, int e, int n, const int* nodes) {
    double pts[MAX_NODES][3], vecs[MAX_NODES][3];
    if (!gather(part, pv, loc, type, e, n, nodes, skip, pts, vecs)) {
      if (loc != PER_NODE) {
        r->re->e[type][e][0] = Undef_sclr;
        r->undef = 1;
      }
      return;
    }
    ELEM_FLUX f;
    if (!elem_flux(type, pts, vecs, direction, &f)) return;
    if (loc != PER_NODE) {
      r->re->e[type][e][0] += static_cast<float>(f.rate);
      r->defined = 1;
      return;
    }
    for (int i = 0; i < n; ++i) {
      r->rn->v[nodes[i]] += static_cast<float>(f.rate);
      counts[nodes[i]] += 1.0f;
    }
  });
  if (loc == PER_NODE) {
    for (int i = 1; i <= part->nnode; ++i) {
      if (counts[i] > 0.0f) {
        r->rn->v[i] /= counts[i];
        r->defined = 1;
      } else {
        r->rn->v[i] = Undef_sclr;
        r->undef = 1;
      }
    }
  }
  return 1;
}

namespace {

constexpr double BAR3_N1[2] = {-0.1220084679281462, 0.4553418012614798};  // node 1 at both points
constexpr double BAR3_N2 = 0.6666666666666664;                          // the middle node
constexpr double BAR3_N3[2] = {0.4553418012614798, -0.1220084679281462};

// Unit vector with the float length test of the quadrilateral coefficient; zero and a warning
// when it vanishes.
void unit_or_warn(const double* a, double* o) {
  float l = static_cast<float>(len(a));
  if (l <= Machine_Eps) {
    fprintf(stderr, "\nW:FUNIT3(%s):  Normalizing by 0 vector, 0 assigned.\n", "unorm");
    o[0] = o[1] = o[2] = 0.0;
    return;
  }
  for (int k = 0; k < 3; ++k) {
    o[k] = a[k] / l;
    if (std::fabs(o[k]) <= Machine_Eps) o[k] = 0.0;
  }
}

// One element's scalar-times-normal integral; false when it adds nothing.
bool elem_coeff(int type, const double (*p)[3], const double* phi, const float* d, double* c) {
  V3 n[MAX_NODES];
  c[0] = c[1] = c[2] = 0.0;
  const double dd[3] = {d[0], d[1], d[2]};
  switch (type) {
    case Bar02: {
      double t[3], w[3];
      sub(p[1], p[0], t);
      cross(dd, t, w);
      if (!unit(w)) return false;
      const double f = (phi[0] + phi[1]) * 0.5 * len(t);
      for (int k = 0; k < 3; ++k) c[k] = f * w[k];
      return true;
    }
    case Bar03: {
      double term[3][3];
      for (int i = 0; i < 3; ++i) {
        const double xi = i - 1;
        double t[3], w[3];
        for (int k = 0; k < 3; ++k) t[k] = (xi - 0.5) * p[0][k] - 2 * xi * p[1][k] + (xi + 0.5) * p[2][k];
        cross(dd, t, w);
        unit(w);
        for (int k = 0; k < 3; ++k) term[i][k] = phi[i] * len(t) * w[k];
      }
      for (int g = 0; g < 2; ++g)
        for (int k = 0; k < 3; ++k) c[k] += BAR3_N1[g] * term[0][k] + BAR3_N2 * term[1][k] + BAR3_N3[g] * term[2][k];
      return true;
    }
    case Tri03: {
      double a[3], b[3], w[3];
      sub(p[1], p[0], a);
      sub(p[2], p[0], b);
      cross(a, b, w);
      if (!unit(w)) return false;
      const double f = (phi[0] + phi[1] + phi[2]) / 3 * area_of(type, p);
      for (int k = 0; k < 3; ++k) c[k] = f * w[k];
      return true;
    }
    case Tri06: {
      node_normals(p, 3, 6, n);
      const double A = area_of(type, p);
      for (int m = 3; m < 6; ++m)
        for (int k = 0; k < 3; ++k) c[k] += A * phi[m] * n[m][k] / 3;
      return true;
    }
    case Qua04: {
      node_normals(p, 4, 4, n);
      double m[3], u[3];
      for (int k = 0; k < 3; ++k) m[k] = (n[0][k] + n[1][k] + n[2][k] + n[3][k]) * 0.25;
      unit_or_warn(m, u);
      const double f = area_of(type, p) * (phi[0] + phi[1] + phi[2] + phi[3]) * 0.25;
      for (int k = 0; k < 3; ++k) c[k] = f * u[k];
      return true;
    }
    case Qua08: {
      node_normals(p, 4, 8, n);
      const double A = area_of(type, p), g = GAUSS2;
      const double pts[4][2] = {{-g, g}, {-g, -g}, {g, -g}, {g, g}};
      for (const auto& rs : pts) {
        double N[8], ni[3] = {0, 0, 0}, u[3], f = 0.0;
        quad8_shape(rs[0], rs[1], N);
        for (int i = 0; i < 8; ++i) {
          f += N[i] * phi[i];
          for (int k = 0; k < 3; ++k) ni[k] += N[i] * n[i][k];
        }
        unit_or_warn(ni, u);
        for (int k = 0; k < 3; ++k) c[k] += A / 4 * f * u[k];
      }
      return true;
    }
    default:
      return false;
  }
}

}  // namespace

void pf_coeff(int source, PART* part, int result, float* x, float* y, float* z, const float* plane_normal) {
  *x = *y = *z = 0.0f;
  const FVAR* sf = vars_record(source);
  int loc = -1;
  if (!part || !sf || !sf->used || sf->type != SCALAR || !var_and_pvar_exists(part, source, &loc)) return;
  const FVAR* rf = vars_record(result);
  const bool skip = rf && rf->undef;
  int slot = valid_part_number(part->gui_part_num) ? Part_cross[part->gui_part_num] : -1;
  if (slot < 0) return;
  PVAR* pv = part->va[source];
  int buf[MAX_NODES];
  for (int type = Bar02; type <= Qua08; ++type) {
    const int count = part->structure != 0 ? (part->cell_type == type ? part->ncells : 0) : part->ne[type];
    for (int e = 0; e < count; ++e) {
      int n = 0;
      int* nodes = nullptr;
      if (get_element_nodes(slot, type, e, buf, &n, &nodes) != 1 || n > MAX_NODES) continue;
      double pts[MAX_NODES][3], phi[MAX_NODES];
      const float ev = loc == PER_NODE ? 0.0f : parse_get_elem_var_value(part, pv, e, type, 0, EV_SCALAR);
      bool undef = false;
      for (int i = 0; i < n; ++i) {
        for (int k = 0; k < 3; ++k) pts[i][k] = part->coords[k][nodes[i]];
        const float v = loc == PER_NODE ? pv->rn->v[nodes[i]] : ev;
        undef = undef || (skip && v == Undef_value);
        phi[i] = v;
      }
      double c[3];
      if (undef || !elem_coeff(type, pts, phi, plane_normal, c)) continue;
      *x += static_cast<float>(c[0]);
      *y += static_cast<float>(c[1]);
      *z += static_cast<float>(c[2]);
    }
  }
}
