/*
 * Rejection works in two stages that share one matrix. The window setup builds the plane's frame
 * and projects the four corners through it to get a bounding rectangle; the per-polygon test then
 * projects vertices through the same matrix and compares bounding ranges. The setup must therefore
 * run first, and its matrix and four limits belong together. No state is kept here: everything
 * passes through the caller's arrays.
 */
#include "iso/isoreject.h"

#include <cmath>

namespace {

// Single-precision results of the double functions.
inline float fsqrt(float x) { return static_cast<float>(std::sqrt(static_cast<double>(x))); }
inline float facos(float x) { return static_cast<float>(std::acos(static_cast<double>(x))); }
inline float fsin(float x) { return static_cast<float>(std::sin(static_cast<double>(x))); }
inline float fcos(float x) { return static_cast<float>(std::cos(static_cast<double>(x))); }
// Rounding can push a cosine just past 1, where acos would return NaN. A NaN input passes through
// unchanged.
inline float clamp1(float x) { return x < -1.0f ? -1.0f : (x > 1.0f ? 1.0f : x); }

// Row vector times matrix, so the translation sits in m[12] and m[13]; z is not computed because
// the window test ignores depth.
inline void xy_of(const float* m, float x, float y, float z, float* ox, float* oy) {
  *ox = x * m[0] + y * m[4] + z * m[8] + m[12];
  *oy = x * m[1] + y * m[5] + z * m[9] + m[13];
}

void identity(float* m) {
  for (int i = 0; i < 16; ++i) m[i] = (i % 5 == 0) ? 1.0f : 0.0f;
}

}  // namespace

void make_plane_to_xy_matrix(const float* pts, float* m) {
  const float x1 = pts[0], y1 = pts[1], z1 = pts[2];
  const float x2 = pts[3], y2 = pts[4], z2 = pts[5];
  const float x3 = pts[6], y3 = pts[7], z3 = pts[8];
  // A, B, C are the cross product (P2 - P1) x (P3 - P1); its length L is zero for collinear
  // points, which leave m as the identity.
  const float A = (z1 - z2) * y3 + (z3 - z1) * y2 + (z2 - z3) * y1;
  const float B = (x1 - x2) * z3 + (x3 - x1) * z2 + (x2 - x3) * z1;
  const float C = (y1 - y2) * x3 + (y3 - y1) * x2 + (y2 - y3) * x1;
  const float L = fsqrt(A * A + B * B + C * C);
  identity(m);
  if (!(L > 0.0f)) return;
  const float t = facos(clamp1(C / L));
  float R[3][3] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
  // At t = 0 the sine is zero and the axis division below would fail, so R stays the identity.
  if (t != 0.0f) {
    const float s = fsin(t), co = fcos(t);
    const float ux = (B / L) / s, uy = (-A / L) / s;
    R[0][0] = ux * ux + (1.0f - ux * ux) * co;
    R[0][1] = (1.0f - co) * ux * uy;
    R[0][2] = -uy * s;
    R[1][0] = (1.0f - co) * ux * uy;
    R[1][1] = uy * uy + (1.0f - uy * uy) * co;
    R[1][2] = ux * s;
    R[2][0] = uy * s;
    R[2][1] = -ux * s;
    R[2][2] = co;
  }
  float m1[16];
  for (int r = 0; r < 3; ++r) {
    for (int c = 0; c < 3; ++c) m1[4 * r + c] = R[r][c];
    m1[4 * r + 3] = 0.0f;
  }
  // Minus P1 rotated by R, which puts P1 at the origin.
  for (int c = 0; c < 3; ++c) m1[12 + c] = -(x1 * R[0][c] + y1 * R[1][c] + z1 * R[2][c]);
  m1[15] = 1.0f;
  float xp, yp;
  xy_of(m1, x2, y2, z2, &xp, &yp);
  const float rr = fsqrt(xp * xp + yp * yp);
  float phi = rr > 0.0f ? facos(clamp1(xp / rr)) : 0.0f;
  // acos yields only 0 to pi, so the sign of yp selects the turning direction.
  if (yp < 0.0f) phi = -phi;
  float s2 = 0.0f, c2 = 1.0f;
  if (phi != 0.0f) {
    s2 = fsin(phi);
    c2 = fcos(phi);
  }
  const float Z[16] = {c2, -s2, 0, 0, s2, c2, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
  for (int r = 0; r < 4; ++r)
    for (int c = 0; c < 4; ++c) {
      float v = 0.0f;
      for (int k = 0; k < 4; ++k) v += m1[4 * r + k] * Z[4 * k + c];
      m[4 * r + c] = v;
    }
}

void init_reject_poly(const float* p1, const float* p2, const float* p3, float* xmin, float* xmax, float* ymin,
                      float* ymax, float* m) {
  const float pts[9] = {p1[0], p1[1], p1[2], p2[0], p2[1], p2[2], p3[0], p3[1], p3[2]};
  // The corner opposite P2: (0,0,0), (2,0,0), (2,1,0) give (0,1,0), hence the window 0..2 by 0..1.
  const float p4[3] = {p1[0] + p3[0] - p2[0], p1[1] + p3[1] - p2[1], p1[2] + p3[2] - p2[2]};
  const float A = (p1[2] - p2[2]) * p3[1] + (p3[2] - p1[2]) * p2[1] + (p2[2] - p3[2]) * p1[1];
  const float B = (p1[0] - p2[0]) * p3[2] + (p3[0] - p1[0]) * p2[2] + (p2[0] - p3[0]) * p1[2];
  const float C = (p1[1] - p2[1]) * p3[0] + (p3[1] - p1[1]) * p2[0] + (p2[1] - p3[1]) * p1[0];
  make_plane_to_xy_matrix(pts, m);
  // No plane, no window: nothing is rejected.
  if (!(A * A + B * B + C * C > 0.0f) || (p1[0] == p2[0] && p1[1] == p2[1] && p1[2] == p2[2])) {
    *xmin = *ymin = -INFINITY;
    *xmax = *ymax = INFINITY;
    return;
  }
  const float* corners[4] = {p1, p2, p3, p4};
  for (int c = 0; c < 4; ++c) {
    float x, y;
    xy_of(m, corners[c][0], corners[c][1], corners[c][2], &x, &y);
    if (c == 0) {
      *xmin = *xmax = x;
      *ymin = *ymax = y;
      continue;
    }
    if (x < *xmin) *xmin = x;
    if (x > *xmax) *xmax = x;
    if (y < *ymin) *ymin = y;
    if (y > *ymax) *ymax = y;
  }
}

// The vertices are projected in place, so a second call on the same array would transform them
// twice. An empty polygon returns 0.
int reject_poly(int n, float* v, float xmin, float xmax, float ymin, float ymax, const float* m) {
  if (n < 1) return 0;
  float pxmin = 0, pxmax = 0, pymin = 0, pymax = 0;
  for (int i = 0; i < n; ++i) {
    float* p = v + 3 * i;
    float x, y;
    xy_of(m, p[0], p[1], p[2], &x, &y);
    p[0] = x;
    p[1] = y;
    p[2] = 0.0f;
    if (i == 0) {
      pxmin = pxmax = x;
      pymin = pymax = y;
      continue;
    }
    if (x < pxmin) pxmin = x;
    if (x > pxmax) pxmax = x;
    if (y < pymin) pymin = y;
    if (y > pymax) pymax = y;
  }
  // One separated axis suffices. With the window 0..2 by 0..1, a polygon spanning x 2..3 gives 1,
  // while one spanning x 1..3 and y 0..1 gives 0.
  return (pxmax <= xmin || pxmin >= xmax || pymax <= ymin || pymin >= ymax) ? 1 : 0;
}
