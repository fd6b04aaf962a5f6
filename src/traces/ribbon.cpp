// Ribbon vectors: parallel transport of the ribbon along the trace, then a turn about the new
// tangent by the increase of the flow's rotation angle.
#include <cmath>

#include "traces/values.h"

namespace {

using V3 = float[3];

float dot(const float* a, const float* b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }
// The results go through temporaries, so o may be the same array as a or b.
void cross(const float* a, const float* b, float* o) {
  float x = a[1] * b[2] - a[2] * b[1], y = a[2] * b[0] - a[0] * b[2], z = a[0] * b[1] - a[1] * b[0];
  o[0] = x;
  o[1] = y;
  o[2] = z;
}
float length(const float* a) { return static_cast<float>(std::sqrt(static_cast<double>(dot(a, a)))); }
void normalise(float* a) {
  float l = length(a);
  if (l == 0.0f) return;
  float inv = 1.0f / l;
  for (int i = 0; i < 3; ++i) a[i] *= inv;
}

}  // namespace

// Keeps t, b and R as the frame carried from point to point. Returns 1, also for n below 1 with
// nothing written, or -1 when the first velocity is zero, with all rows zeroed.
int build_ribbon(int n, float (*rib)[3], const float* angle, const float* vel, int new_ribbon, float dir,
                 int offset) {
  if (n < 1) return 1;
  V3 t, b, R;
  for (int a = 0; a < 3; ++a) t[a] = dir * vel[3 * offset + a];
  if (length(t) == 0.0f) {
    for (int i = 0; i < n; ++i) rib[i][0] = rib[i][1] = rib[i][2] = 0.0f;
    return -1;
  }
  normalise(t);
  // A non-zero first row continues an earlier ribbon. It is used as it stands, so it must already
  // be a unit vector across the tangent.
  bool given = !new_ribbon && (rib[0][0] != 0.0f || rib[0][1] != 0.0f || rib[0][2] != 0.0f);
  if (given) {
    for (int a = 0; a < 3; ++a) R[a] = rib[0][a];
    cross(R, t, b);
    normalise(b);
  } else {
    // b must be perpendicular to t and well away from zero. For t = (1,0,0) it is (0,1,0), giving
    // R = (0,0,1). A tangent along z would leave the first form near zero, so x is dropped
    // instead.
    if (std::fabs(t[0]) > 1e-5f || std::fabs(t[1]) > 1e-5f) {
      b[0] = -t[1];
      b[1] = t[0];
      b[2] = 0.0f;
    } else {
      b[0] = 0.0f;
      b[1] = -t[2];
      b[2] = t[1];
    }
    normalise(b);
    cross(t, b, R);
    normalise(R);
    for (int a = 0; a < 3; ++a) rib[0][a] = R[a];
  }
  for (int i = 1; i < n; ++i) {
    V3 u, p, Ri, tp, bp, bn;
    for (int a = 0; a < 3; ++a) u[a] = dir * vel[3 * (offset + i) + a];
    if (length(u) == 0.0f) {
      // A point without velocity takes over the previous tangent, as a zero u has no direction.
      for (int a = 0; a < 3; ++a) u[a] = t[a];
    } else {
      normalise(u);
    }
    float d = dot(u, b);
    for (int a = 0; a < 3; ++a) p[a] = u[a] - d * b[a];
    normalise(p);
    // c and s turn R about b. With t = (1,0,0), R = (0,0,1) and u = (0,0,1), c = 0 and s = -1, so
    // Ri = (-1,0,0), perpendicular to u.
    float c = dot(p, t), s = -dot(p, R);
    for (int a = 0; a < 3; ++a) {
      Ri[a] = c * R[a] + s * t[a];
      tp[a] = c * t[a] - s * R[a];
    }
    float cphi = dot(p, u), sphi = dot(p, b);
    for (int a = 0; a < 3; ++a) bp[a] = cphi * b[a] - sphi * tp[a];
    for (int a = 0; a < 3; ++a) t[a] = u[a];
    // Radians. Just the difference counts: 0.2 followed by 0.5 turns by 0.3.
    float theta = angle[i] - angle[i - 1];
    float co = static_cast<float>(std::cos(static_cast<double>(theta)));
    float si = static_cast<float>(std::sin(static_cast<double>(theta)));
    for (int a = 0; a < 3; ++a) {
      // bn is formed first because the next line overwrites Ri.
      bn[a] = si * Ri[a] + co * bp[a];
      Ri[a] = co * Ri[a] - si * bp[a];
    }
    for (int a = 0; a < 3; ++a) b[a] = bn[a];
    normalise(b);
    normalise(Ri);
    for (int a = 0; a < 3; ++a) R[a] = rib[i][a] = Ri[a];
  }
  return 1;
}
