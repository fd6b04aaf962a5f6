#include "elements/metric.h"

#include <cmath>

#include "elements/extrude.h"
#include "elements/metric_kernels.h"
#include "elements/refelem.h"
#include "model/elemtables.h"
#include "server/server.h"

namespace {

using namespace metric_kernel;

// ---- Surface and bar forms on the extruded element. ----

using VolumeMetric = int (*)(const double*, const double*, const double*, double, double, double,
                             double*, double*, double*, int);

int surface_metric(int type, VolumeMetric volume, double t0, const double* x, const double* y,
                   const double* z, double r, double s, double* jac6, double* inv6, double* area,
                   int mode, PART* part, int new_elem, int slot) {
  if (!extrude_slot_ok(slot)) return -1;
  double* ex = Extrude_cache.x[slot];
  double* ey = Extrude_cache.y[slot];
  double* ez = Extrude_cache.z[slot];
  if (new_elem == 1) extrude_2d_elem(type, x, y, z, ex, ey, ez, part);
  double jac[9], inv[9], vol;
  if (volume(ex, ey, ez, r, s, t0, jac, inv, &vol, mode) == -1) return -1;
  jac6[0] = jac[0];
  jac6[1] = jac[1];
  jac6[2] = jac[3];
  jac6[3] = jac[4];
  jac6[4] = jac[6];
  jac6[5] = jac[7];
  if (mode == METRIC_MODE_JACOBIAN) return 1;
  if (mode != METRIC_MODE_MEASURE)
    for (int k = 0; k < 6; ++k) inv6[k] = inv[k];
  *area = calc_area(type, x, y, z);
  return *area < Machine_Eps_Double ? -1 : 1;
}

double dist(const double* x, const double* y, const double* z, int a, int b) {
  const double dx = x[b] - x[a], dy = y[b] - y[a], dz = z[b] - z[a];
  return std::sqrt(dx * dx + dy * dy + dz * dz);
}

int bar_metric(int type, VolumeMetric volume, const double* x, const double* y, const double* z,
               double r, double* jac3, double* inv3, double* length, int mode, int new_elem, int slot) {
  if (!extrude_slot_ok(slot)) return -1;
  double* ex = Extrude_cache.x[slot];
  double* ey = Extrude_cache.y[slot];
  double* ez = Extrude_cache.z[slot];
  if (new_elem == 1) extrude_bar_elem(type, x, y, z, ex, ey, ez);
  double jac[9], inv[9], vol;
  if (volume(ex, ey, ez, r, -1.0, 1.0, jac, inv, &vol, mode) == -1) return -1;
  jac3[0] = jac[0];
  jac3[1] = jac[3];
  jac3[2] = jac[6];
  if (mode == METRIC_MODE_JACOBIAN) return 1;
  if (mode != METRIC_MODE_MEASURE)
    for (int k = 0; k < 3; ++k) inv3[k] = inv[k];
  *length = type == Bar02 ? dist(x, y, z, 1, 2) : dist(x, y, z, 1, 2) + dist(x, y, z, 2, 3);
  return *length < Machine_Eps_Double ? -1 : 1;
}

template <int N>
void field_2d(const Dn* dn, const double* f1, const double* f2, const double* f3, double* out) {
  const double* f[3] = {f1, f2, f3};
  for (int c = 0; c < 3; ++c) {
    double dr = 0.0, ds = 0.0;
    for (int i = 0; i < N; ++i) {
      dr += f[c][i + 1] * dn[i][0];
      ds += f[c][i + 1] * dn[i][1];
    }
    out[2 * c] = dr;
    out[2 * c + 1] = ds;
  }
}

}  // namespace

int elem_dshape(int type, double r, double s, double t, double (*dn)[3]) {
  if (type < Beg1D || type > End3D) return 0;
  for (int k = 0; k < Conmany[type]; ++k) dn[k][0] = dn[k][1] = dn[k][2] = 0.0;
  switch (type) {
    case Bar02: dshape_bar2(dn); break;
    case Bar03: dshape_bar3(r, dn); break;
    case Tri03: dshape_tria3(dn); break;
    case Tri06: dshape_tria6(r, s, dn); break;
    case Qua04: dshape_quad4(r, s, dn); break;
    case Qua08: dshape_quad8(r, s, dn); break;
    case Tet04: dshape_tetra4(dn); break;
    case Tet10: dshape_tetra10(r, s, t, dn); break;
    case Pyr05: dshape_pyr5(r, s, t, dn); break;
    case Pyr13: dshape_pyr13(r, s, t, dn); break;
    case Pen06: dshape_pen6(r, s, t, dn); break;
    case Pen15: dshape_pen15(r, s, t, dn); break;
    case Hex08: dshape_hex8(r, s, t, dn); break;
    default: dshape_hex20(r, s, t, dn); break;
  }
  return Conmany[type];
}

int metric_4t(const double* x, const double* y, const double* z, double r, double s, double t,
              double* jac, double* inv, double* measure, int mode) {
  return volume<Tet04>(x, y, z, r, s, t, jac, inv, measure, mode);
}

int metric_10t(const double* x, const double* y, const double* z, double r, double s, double t,
               double* jac, double* inv, double* measure, int mode) {
  return volume<Tet10>(x, y, z, r, s, t, jac, inv, measure, mode);
}

int metric_5p(const double* x, const double* y, const double* z, double r, double s, double t,
              double* jac, double* inv, double* measure, int mode) {
  return volume<Pyr05>(x, y, z, r, s, t, jac, inv, measure, mode);
}

int metric_13p(const double* x, const double* y, const double* z, double r, double s, double t,
               double* jac, double* inv, double* measure, int mode) {
  return volume<Pyr13>(x, y, z, r, s, t, jac, inv, measure, mode);
}

int metric_6w(const double* x, const double* y, const double* z, double r, double s, double t,
              double* jac, double* inv, double* measure, int mode) {
  return volume<Pen06>(x, y, z, r, s, t, jac, inv, measure, mode);
}

int metric_15w(const double* x, const double* y, const double* z, double r, double s, double t,
               double* jac, double* inv, double* measure, int mode) {
  return volume<Pen15>(x, y, z, r, s, t, jac, inv, measure, mode);
}

int metric_8h(const double* x, const double* y, const double* z, double r, double s, double t,
              double* jac, double* inv, double* measure, int mode) {
  return volume<Hex08>(x, y, z, r, s, t, jac, inv, measure, mode);
}

int metric_20h(const double* x, const double* y, const double* z, double r, double s, double t,
               double* jac, double* inv, double* measure, int mode) {
  return volume<Hex20>(x, y, z, r, s, t, jac, inv, measure, mode);
}

// Wedges hold the element at t = -1, hexahedra at t = +1 (extrude.h).
int metric_3t(const double* x, const double* y, const double* z, double r, double s, double* jac,
              double* inv, double* area, int mode, PART* part, int new_elem, int slot) {
  return surface_metric(Tri03, metric_6w, -1.0, x, y, z, r, s, jac, inv, area, mode, part, new_elem, slot);
}

int metric_6t(const double* x, const double* y, const double* z, double r, double s, double* jac,
              double* inv, double* area, int mode, PART* part, int new_elem, int slot) {
  return surface_metric(Tri06, metric_15w, -1.0, x, y, z, r, s, jac, inv, area, mode, part, new_elem, slot);
}

int metric_4q(const double* x, const double* y, const double* z, double r, double s, double* jac,
              double* inv, double* area, int mode, PART* part, int new_elem, int slot) {
  return surface_metric(Qua04, metric_8h, 1.0, x, y, z, r, s, jac, inv, area, mode, part, new_elem, slot);
}

int metric_8q(const double* x, const double* y, const double* z, double r, double s, double* jac,
              double* inv, double* area, int mode, PART* part, int new_elem, int slot) {
  return surface_metric(Qua08, metric_20h, 1.0, x, y, z, r, s, jac, inv, area, mode, part, new_elem, slot);
}

int metric_2b_3d(const double* x, const double* y, const double* z, double r, double* jac,
                 double* inv, double* length, int mode, int new_elem, int slot) {
  return bar_metric(Bar02, metric_8h, x, y, z, r, jac, inv, length, mode, new_elem, slot);
}

int metric_3b_3d(const double* x, const double* y, const double* z, double r, double* jac,
                 double* inv, double* length, int mode, int new_elem, int slot) {
  return bar_metric(Bar03, metric_20h, x, y, z, r, jac, inv, length, mode, new_elem, slot);
}

int metric_2b_3d_old(const double* x, const double* y, const double* z, double* jac, double* inv,
                     double* length, int mode) {
  jac[0] = 0.5 * (x[2] - x[1]);
  jac[1] = 0.5 * (y[2] - y[1]);
  jac[2] = 0.5 * (z[2] - z[1]);
  if (mode == METRIC_MODE_JACOBIAN) return 1;
  *length = dist(x, y, z, 1, 2);
  if (*length < Machine_Eps_Double) return -1;
  if (mode == METRIC_MODE_MEASURE) return 1;
  for (int k = 0; k < 3; ++k) inv[k] = std::fabs(jac[k]) > Machine_Eps ? 1.0 / jac[k] : 0.0;
  return 1;
}

int metric_2b_1d_jac(const double* f1, const double* f2, const double* f3, double* out) {
  out[0] = 0.5 * (f1[2] - f1[1]);
  out[1] = 0.5 * (f2[2] - f2[1]);
  out[2] = 0.5 * (f3[2] - f3[1]);
  return 1;
}

int metric_3t_2d_jac(const double* f1, const double* f2, const double* f3, double, double, double* out) {
  Dn dn[3];
  dshape_tria3(dn);
  field_2d<3>(dn, f1, f2, f3, out);
  return 1;
}

int metric_6t_2d_jac(const double* f1, const double* f2, const double* f3, double r, double s, double* out) {
  Dn dn[6];
  dshape_tria6(r, s, dn);
  field_2d<6>(dn, f1, f2, f3, out);
  return 1;
}

int metric_4q_2d_jac(const double* f1, const double* f2, const double* f3, double r, double s, double* out) {
  Dn dn[4];
  dshape_quad4(r, s, dn);
  field_2d<4>(dn, f1, f2, f3, out);
  return 1;
}

int metric_8q_2d_jac(const double* f1, const double* f2, const double* f3, double r, double s, double* out) {
  Dn dn[8];
  dshape_quad8(r, s, dn);
  field_2d<8>(dn, f1, f2, f3, out);
  return 1;
}
