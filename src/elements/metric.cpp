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

// The volume type a surface or bar type is extruded into, and the natural t of the element on it:
// triangles sit on a wedge at t = -1, quadrilaterals and bars on a hexahedron at t = +1 (extrude.h).
constexpr int extruded_type(int type) {
  return type == Tri03 ? Pen06 : type == Tri06 ? Pen15 : type == Qua04 || type == Bar02 ? Hex08 : Hex20;
}
constexpr double extruded_t(int type) { return type == Tri03 || type == Tri06 ? -1.0 : 1.0; }

// Each volume kernel is called from here alone, by the volume entry and by the surface and bar
// forms on their extrusion: with one caller it is inlined whole, as in one function per type.
template <int Type>
[[gnu::noinline]] int volume_call(const double* x, const double* y, const double* z, double r, double s, double t,
                                  double* jac, double* inv, double* measure, int mode) {
  return volume<Type>(x, y, z, r, s, t, jac, inv, measure, mode);
}

// Jacobian and inverse of the element extruded into the slot, at (r, s, t); with new_elem 1 the
// element x, y, z is extruded first. -1 for a slot outside the cache or where the volume metric fails.
template <int Type>
int extruded_metric(const double* x, const double* y, const double* z, double r, double s, double t, double* jac,
                    double* inv, int mode, PART* part, int new_elem, int slot) {
  if (!extrude_slot_ok(slot)) return -1;
  double* ex = Extrude_cache.x[slot];
  double* ey = Extrude_cache.y[slot];
  double* ez = Extrude_cache.z[slot];
  if (new_elem == 1) {
    if constexpr (Type == Bar02 || Type == Bar03)
      extrude_bar_elem(Type, x, y, z, ex, ey, ez);
    else
      extrude_2d_elem(Type, x, y, z, ex, ey, ez, part);
  }
  double vol;
  return volume_call<extruded_type(Type)>(ex, ey, ez, r, s, t, jac, inv, &vol, mode);
}

double dist(const double* x, const double* y, const double* z, int a, int b) {
  const double dx = x[b] - x[a], dy = y[b] - y[a], dz = z[b] - z[a];
  return std::sqrt(dx * dx + dy * dy + dz * dz);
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

template <int Type>
int metric_volume(const double* x, const double* y, const double* z, double r, double s, double t, double* jac,
                  double* inv, double* measure, int mode) {
  return volume_call<Type>(x, y, z, r, s, t, jac, inv, measure, mode);
}

template <int Type>
int metric_surface(const double* x, const double* y, const double* z, double r, double s, double* jac6,
                   double* inv6, double* area, int mode, PART* part, int new_elem, int slot) {
  double jac[9], inv[9];
  if (extruded_metric<Type>(x, y, z, r, s, extruded_t(Type), jac, inv, mode, part, new_elem, slot) == -1) return -1;
  // The r and s columns of the volume's Jacobian.
  for (int a = 0; a < 3; ++a) {
    jac6[2 * a] = jac[3 * a];
    jac6[2 * a + 1] = jac[3 * a + 1];
  }
  if (mode == METRIC_MODE_JACOBIAN) return 1;
  if (mode != METRIC_MODE_MEASURE)
    for (int k = 0; k < 6; ++k) inv6[k] = inv[k];
  *area = calc_area(Type, x, y, z);
  return *area < Machine_Eps_Double ? -1 : 1;
}

template <int Type>
int metric_bar(const double* x, const double* y, const double* z, double r, double* jac3, double* inv3,
               double* length, int mode, int new_elem, int slot) {
  double jac[9], inv[9];
  if (extruded_metric<Type>(x, y, z, r, -1.0, 1.0, jac, inv, mode, nullptr, new_elem, slot) == -1) return -1;
  for (int a = 0; a < 3; ++a) jac3[a] = jac[3 * a];
  if (mode == METRIC_MODE_JACOBIAN) return 1;
  if (mode != METRIC_MODE_MEASURE)
    for (int k = 0; k < 3; ++k) inv3[k] = inv[k];
  *length = Type == Bar02 ? dist(x, y, z, 1, 2) : dist(x, y, z, 1, 2) + dist(x, y, z, 2, 3);
  return *length < Machine_Eps_Double ? -1 : 1;
}

template <int Type>
int metric_2d_jac(const double* f1, const double* f2, const double* f3, double r, double s, double* out) {
  constexpr int n = Conmany[Type];
  Dn dn[n];
  if constexpr (Type == Tri03)
    dshape_tria3(dn);
  else if constexpr (Type == Tri06)
    dshape_tria6(r, s, dn);
  else if constexpr (Type == Qua04)
    dshape_quad4(r, s, dn);
  else
    dshape_quad8(r, s, dn);
  field_2d<n>(dn, f1, f2, f3, out);
  return 1;
}

// The entries of metric.h, one per type.
#define METRIC_ENTRY(form, T) template decltype(form<T>) form<T>;
#define METRIC_VOLUME(T) METRIC_ENTRY(metric_volume, T)
#define METRIC_SURFACE(T) METRIC_ENTRY(metric_surface, T) METRIC_ENTRY(metric_2d_jac, T)
#define METRIC_BAR(T) METRIC_ENTRY(metric_bar, T)
REF_VOLUME_TYPES(METRIC_VOLUME)
REF_SURFACE_TYPES(METRIC_SURFACE)
REF_BAR_TYPES(METRIC_BAR)
#undef METRIC_BAR
#undef METRIC_SURFACE
#undef METRIC_VOLUME
#undef METRIC_ENTRY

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
