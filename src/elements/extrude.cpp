/*
 * Builds volume node sets from surface elements and bars by choosing a direction and copying the
 * nodes along it. A surface element takes its direction from the global setting, the part's stored
 * normal or its own nodes, and extrude_elem_nodes then lays out the result. A bar is first widened
 * into a quadrilateral, which goes through the same normal and layout steps. The state shared
 * between threads here is the part's plane normal, guarded by its flag; the node arrays belong to
 * the caller.
 */
#include "elements/extrude.h"

#include <atomic>
#include <cmath>

#include "model/part.h"
#include "ownformat/geom.h"
#include "server/server.h"
#include "server/vecutil.h"

EXTRUDE_CACHE Extrude_cache;

namespace {

// plane_normal_set states. A thread claims the store (0 -> BUSY), writes the three components
// and then publishes SET with release order; readers take the normal only after an acquire
// load that sees SET, so no reader meets a half-written normal.
constexpr int32_t PLANE_NORMAL_NONE = 0;
constexpr int32_t PLANE_NORMAL_SET = 1;
constexpr int32_t PLANE_NORMAL_BUSY = 2;
constexpr double NO_NORMAL_LENGTH = 1e-6;  // divisor when no usable cross product exists
constexpr double UNIT_EXTRUSION = 1.0;     // extrusion length

std::atomic_ref<int32_t> plane_flag(const PART* part) {
  return std::atomic_ref<int32_t>(const_cast<PART*>(part)->plane_normal_set);
}

// out must not overlap a or b, because its first components are written before the inputs are last
// read.
void cross(const double* a, const double* b, double* out) {
  out[0] = a[1] * b[2] - b[1] * a[2];
  out[1] = b[0] * a[2] - a[0] * b[2];
  out[2] = a[0] * b[1] - b[0] * a[1];
}

// A thread that loses the claim returns at once without waiting, so its caller goes on with the
// normal it computed itself.
void store_plane_normal(PART* part, const double* normal) {
  int32_t expected = PLANE_NORMAL_NONE;
  if (!plane_flag(part).compare_exchange_strong(expected, PLANE_NORMAL_BUSY, std::memory_order_acquire))
    return;  // stored, or being stored, by another element
  for (int c = 0; c < 3; ++c) part->plane_normal[c] = normal[c];
  plane_flag(part).store(PLANE_NORMAL_SET, std::memory_order_release);
}

}  // namespace

int part_plane_normal(const PART* part, double* normal) {
  // BUSY counts as not stored: normal is left untouched and the caller works out its own.
  if (plane_flag(part).load(std::memory_order_acquire) != PLANE_NORMAL_SET) return 0;
  for (int c = 0; c < 3; ++c) normal[c] = part->plane_normal[c];
  return 1;
}

int get_elem_normal(int type, const double* x, const double* y, const double* z, double* normal) {
  normal[0] = normal[1] = normal[2] = 0.0;
  if (type < Point || type > End3D) return 0;
  const int n = Conmany[type];
  int found = 0;
  double len = 0.0;
  for (int i = 3; i <= n && !found; ++i) {
    // Rebuilt on each pass because normlz_d works in place. With unit edges the cross product's
    // length is the sine of their angle, so the test does not depend on element size.
    double a[3] = {x[2] - x[1], y[2] - y[1], z[2] - z[1]};
    double b[3] = {x[i] - x[1], y[i] - y[1], z[i] - z[1]};
    normlz_d(a);
    normlz_d(b);
    cross(a, b, normal);
    // The length is taken to single precision on purpose: it is the test and the divisor.
    const float lenf = static_cast<float>(
        std::sqrt(normal[0] * normal[0] + normal[1] * normal[1] + normal[2] * normal[2]));
    len = lenf;
    found = len > Machine_Eps_Double;
  }
  if (len < Machine_Eps_Double) len = NO_NORMAL_LENGTH;
  for (int c = 0; c < 3; ++c) normal[c] /= len;
  return found;
}

double calc_area(int type, const double* x, const double* y, const double* z) {
  if (type < Beg2D || type > End2D) return 0.0;
  const int32_t* row = Perim_order[type - Beg2D];  // row[0] is node 1
  const int n = Conmany[type];
  double a[3] = {x[row[1]] - x[1], y[row[1]] - y[1], z[row[1]] - z[1]};
  double sum = 0.0;
  // For a unit quad4 the fan is 1-2-3 and 1-3-4: each cross product has length 1, the sum is 2 and
  // the area 1.
  for (int i = 2; i < n; ++i) {
    double b[3] = {x[row[i]] - x[1], y[row[i]] - y[1], z[row[i]] - z[1]};
    double c[3];
    cross(a, b, c);
    sum += std::sqrt(c[0] * c[0] + c[1] * c[1] + c[2] * c[2]);
    a[0] = b[0];
    a[1] = b[1];
    a[2] = b[2];
  }
  return 0.5 * sum;
}

void extrude_elem_nodes(int type, const double* x, const double* y, const double* z, double* ex,
                        double* ey, double* ez, const double* offset) {
  if (type < Beg2D || type > End2D) return;
  const int n = Conmany[type];
  const double ox = offset[0], oy = offset[1], oz = offset[2];
  auto put = [&](int to, int from, double f) {
    ex[to] = x[from] + f * ox;
    ey[to] = y[from] + f * oy;
    ez[to] = z[from] + f * oz;
  };
  if (type == Tri03 || type == Qua04) {
    for (int i = 1; i <= n; ++i) {
      put(i, i, 0.0);
      put(n + i, i, 1.0);
    }
    return;
  }
  // c is the corner count. For a quad8 (c = 4) base corners go to 1..4, top corners to 5..8, base
  // middles to 9..12, top middles to 13..16 and the vertical middles to 17..20. The output must
  // not share storage with the input, as entry c + i is written before input node c + i is read.
  const int c = n / 2;
  for (int i = 1; i <= c; ++i) {
    put(i, i, 0.0);
    put(c + i, i, 1.0);
    put(n + i, c + i, 0.0);
    put(n + c + i, c + i, 1.0);
  }
  // Vertical edge middles, last in the penta15 and hexa20 node order.
  for (int i = 1; i <= c; ++i) put(2 * n + i, i, 0.5);
}

void extrude_2d_elem(int type, const double* x, const double* y, const double* z, double* ex,
                     double* ey, double* ez, PART* part) {
  double dir[3] = {0.0, 0.0, 1.0};
  if (!Zomp2d) {
    const bool planar = part && part->twod == 1;
    if (!planar || !part_plane_normal(part, dir)) {
      const int found = get_elem_normal(type, x, y, z, dir);
      // Only a usable normal is stored, so a degenerate element cannot fix the direction for the
      // whole part.
      if (found && planar) store_plane_normal(part, dir);
    }
  }
  const double offset[3] = {dir[0] * UNIT_EXTRUSION, dir[1] * UNIT_EXTRUSION, dir[2] * UNIT_EXTRUSION};
  extrude_elem_nodes(type, x, y, z, ex, ey, ez, offset);
}

void extrude_bar_elem(int type, const double* x, const double* y, const double* z, double* ex,
                      double* ey, double* ez) {
  if (type != Bar02 && type != Bar03) return;
  // For bar3 node 2 is the middle node: e runs along the first half of the bar.
  const double e[3] = {x[2] - x[1], y[2] - y[1], z[2] - z[1]};
  // d is a unit vector perpendicular to e. With no x component in e, the x axis serves; otherwise
  // e's y and z parts are turned a quarter, so e = (1, 3, 4) gives d = (0, -0.8, 0.6).
  double d[3] = {1.0, 0.0, 0.0};
  if (std::fabs(e[0]) > Machine_Eps_Double) {
    const double len = std::sqrt(e[2] * e[2] + e[1] * e[1]);
    if (len > Machine_Eps_Double) {
      d[0] = 0.0;
      d[1] = -e[2] / len;
      d[2] = e[1] / len;
    } else {
      // The bar runs along x, so there is no y-z part to turn and the z axis is used.
      d[0] = 0.0;
      d[2] = 1.0;
    }
  }
  double qx[9], qy[9], qz[9];
  auto put = [&](int to, int from, double f) {
    qx[to] = x[from] + f * d[0];
    qy[to] = y[from] + f * d[1];
    qz[to] = z[from] + f * d[2];
  };
  int quad = Qua04;
  if (type == Bar02) {
    // The bar's ends become quad nodes 1 and 4, and their offset copies 2 and 3; this order
    // decides on which edge of the hexahedron the bar lies.
    put(1, 1, 0.0);
    put(2, 1, 1.0);
    put(3, 2, 1.0);
    put(4, 2, 0.0);
  } else {
    quad = Qua08;
    put(1, 1, 0.0);
    put(2, 1, 1.0);
    put(3, 3, 1.0);
    put(4, 3, 0.0);
    put(5, 1, 0.5);
    put(6, 2, 1.0);
    put(7, 3, 0.5);
    put(8, 2, 0.0);
  }
  double normal[3];
  get_elem_normal(quad, qx, qy, qz, normal);
  const double offset[3] = {normal[0] * UNIT_EXTRUSION, normal[1] * UNIT_EXTRUSION, normal[2] * UNIT_EXTRUSION};
  extrude_elem_nodes(quad, qx, qy, qz, ex, ey, ez, offset);
}
