// The small pieces of the surface-quantity kernel that the flux, flow-rate and border-integral
// workers share: double 3-vectors, right-hand corner normals with mid-side half sums, and the
// measured area of a face. Inline: they run per element in the workers' inner loops.
#pragma once

#include <cmath>

#include "elements/extrude.h"
#include "model/elemtables.h"
#include "server/server.h"

inline constexpr int SURF_MAX_NODES = 8;  // quad8

namespace surfkernel {

inline void sub(const double* a, const double* b, double* o) {
  for (int k = 0; k < 3; ++k) o[k] = a[k] - b[k];
}
inline void cross(const double* a, const double* b, double* o) {
  o[0] = a[1] * b[2] - a[2] * b[1];
  o[1] = a[2] * b[0] - a[0] * b[2];
  o[2] = a[0] * b[1] - a[1] * b[0];
}
inline double dot(const double* a, const double* b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }
inline double len(const double* a) { return std::sqrt(dot(a, a)); }
// a / |a|; false (a zeroed) when |a| <= Machine_Eps_Double.
inline bool unit(double* a) {
  double l = len(a);
  if (l <= Machine_Eps_Double) {
    a[0] = a[1] = a[2] = 0.0;
    return false;
  }
  for (int k = 0; k < 3; ++k) a[k] /= l;
  return true;
}
// Unit corner normals of a polygon of `corners` corners, (next - corner) x (previous - corner),
// zero where they vanish; then each mid-side node (corner count onwards) the half sum of its
// two corners' normals.
inline void node_normals(const double (*p)[3], int corners, int nodes, double (*n)[3]) {
  for (int c = 0; c < corners; ++c) {
    double a[3], b[3];
    sub(p[(c + 1) % corners], p[c], a);
    sub(p[(c + corners - 1) % corners], p[c], b);
    cross(a, b, n[c]);
    unit(n[c]);
  }
  for (int m = corners; m < nodes; ++m) {
    int c0 = m - corners, c1 = (c0 + 1) % corners;
    for (int k = 0; k < 3; ++k) n[m][k] = 0.5 * (n[c0][k] + n[c1][k]);
  }
}
// calc_area of a face of `type` at these Conmany[type] points, rounded to float.
inline double area_of(int type, const double (*p)[3]) {
  double x[SURF_MAX_NODES + 1], y[SURF_MAX_NODES + 1], z[SURF_MAX_NODES + 1];
  for (int i = 0; i < Conmany[type]; ++i) {
    x[i + 1] = p[i][0];
    y[i + 1] = p[i][1];
    z[i + 1] = p[i][2];
  }
  return static_cast<float>(calc_area(type, x, y, z));
}

}  // namespace surfkernel
