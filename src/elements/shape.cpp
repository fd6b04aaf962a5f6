// Point-in-element test: node gathering, the per-type Newton inversion, the inside ranges and
// the side rules of each family, the bar tests and the curl of a per-node vector at the point.
#include "elements/shape.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "derived/feature.h"
#include "elements/border.h"
#include "elements/metric.h"
#include "elements/metric_kernels.h"
#include "elements/refelem.h"
#include "model/pvar.h"
#include "model/structured.h"
#include "model/vars.h"
#include "server/flags.h"
#include "server/server.h"

namespace {

using VolumeMetric = int (*)(const double*, const double*, const double*, double, double, double, double*, double*,
                             double*, int);
using SurfaceMetric = int (*)(const double*, const double*, const double*, double, double, double*, double*, double*,
                              int, PART*, int, int);

constexpr int METRIC_FULL = 0;      // Jacobian, measure and inverse
constexpr int METRIC_JACOBIAN = 1;  // Jacobian only
constexpr double TOL_RELATIVE = 0.0001;    // Newton tolerance per unit of the first edge
constexpr double TOL_SPREAD = 0.001;       // ... unless the edge is far from diagonal
constexpr double TOL_FLOOR_FACTOR = 100.0; // ... then this many double epsilons

// ---- shape functions ----------------------------------------------------------------------------

// Corner signs of the quadrilateral-based families.
inline double rs(int type, int node, int axis) { return Ref_node_rst[type][node][axis]; }

void weights_quad(int type, double r, double s, double* w) {
  for (int i = 0; i < 4; ++i) {
    double ri = rs(type, i, 0), si = rs(type, i, 1);
    w[i + 1] = (1 + ri * r) * (1 + si * s) / 4;
    if (type == Qua08) w[i + 1] *= ri * r + si * s - 1;
  }
  if (type == Qua08) {
    w[5] = (1 - r) * (1 - s * s) / 2;
    w[6] = (1 + s) * (1 - r * r) / 2;
    w[7] = (1 + r) * (1 - s * s) / 2;
    w[8] = (1 - s) * (1 - r * r) / 2;
  }
}

void weights_pyramid(int type, double r, double s, double t, double* w) {
  if (type == Pyr05) {
    for (int i = 0; i < 4; ++i) w[i + 1] = (1 + rs(type, i, 0) * r) * (1 + rs(type, i, 1) * s) * (1 - t) / 8;
    w[5] = (1 + t) / 2;
    return;
  }
  double h = (1 - t) / 2;
  for (int i = 0; i < 4; ++i) {
    double ri = rs(type, i, 0), si = rs(type, i, 1);
    w[i + 1] = (h / 4) * (1 + ri * r) * (1 + si * s) * (h * ri * r + h * si * s - 1);
    w[i + 10] = h * (1 - h) * (1 + ri * r) * (1 + si * s);
  }
  w[5] = (1 - h) * (1 - 2 * h);
  double h2 = h * h / 2;
  w[6] = h2 * (1 - r * r) * (1 - s);
  w[7] = h2 * (1 - s * s) * (1 + r);
  w[8] = h2 * (1 - r * r) * (1 + s);
  w[9] = h2 * (1 - s * s) * (1 - r);
}

void weights_penta(int type, double r, double s, double t, double* w) {
  double u = 1 - r - s;
  double lam[3] = {r, s, u};
  if (type == Pen06) {
    for (int i = 0; i < 3; ++i) {
      w[i + 1] = lam[i] * (1 - t) / 2;
      w[i + 4] = lam[i] * (1 + t) / 2;
    }
    return;
  }
  for (int i = 0; i < 3; ++i) {
    double l = lam[i], m = lam[(i + 1) % 3];
    w[i + 1] = l * (1 - t) * (2 * l - t - 2) / 2;
    w[i + 4] = l * (1 + t) * (2 * l + t - 2) / 2;
    w[i + 7] = 2 * l * m * (1 - t);
    w[i + 10] = 2 * l * m * (1 + t);
    w[i + 13] = l * (1 - t * t);
  }
}

void weights_hexa(int type, double r, double s, double t, double* w) {
  const double x[3] = {r, s, t};
  for (int i = 0; i < 8; ++i) {
    const double* n = Ref_node_rst[type][i];
    w[i + 1] = (1 + n[0] * r) * (1 + n[1] * s) * (1 + n[2] * t) / 8;
    if (type == Hex20) w[i + 1] *= n[0] * r + n[1] * s + n[2] * t - 2;
  }
  if (type != Hex20) return;
  for (int i = 8; i < 20; ++i) {
    const double* n = Ref_node_rst[type][i];
    double v = 1;
    for (int a = 0; a < 3; ++a) v *= n[a] == 0 ? 1 - x[a] * x[a] : 1 + n[a] * x[a];
    w[i + 1] = v / 4;
  }
}

// ---- inside ranges and side rules ---------------------------------------------------------------

bool in01(double v, double lim) { return v >= -lim && v <= 1 + lim; }
bool in11(double v, double lim) { return v >= -1 - lim && v <= 1 + lim; }

int side_triangle(double r, double s) {
  double u = 1 - r - s;
  if (r <= s && r <= u) return 1;
  if (s <= r && s <= u) return 2;
  return 0;
}

int side_quad(double r, double s) {
  if (std::fabs(s) < std::fabs(r)) return r < 0 ? 0 : 2;
  return s < 0 ? 3 : 1;
}

int side_tetra(double r, double s, double t) {
  double u = 1 - r - s - t;
  if (r <= s && r <= t && r <= u) return 1;
  if (s <= r && s <= t && s <= u) return 2;
  if (t <= r && t <= s && t <= u) return 3;
  return 0;
}

int side_hexa(double r, double s, double t) {
  double ar = std::fabs(r), as = std::fabs(s), at = std::fabs(t);
  if (as <= ar && at <= ar) return r < 0 ? 0 : 2;
  if (ar <= as && at <= as) return s < 0 ? 3 : 1;
  return t < 0 ? 4 : 5;
}

int side_pyramid(double r, double s, double t) {
  double ar = std::fabs(r), as = std::fabs(s), at = std::fabs(t);
  if (t < 0) {
    if (as <= ar && at <= ar) return r < 0 ? 0 : 2;
    if (ar <= as && at <= as) return s < 0 ? 1 : 3;
    return 4;
  }
  if (t <= 1) {
    if (as <= ar) return r < 0 ? 0 : 2;
    return s < 0 ? 1 : 3;
  }
  // Beyond the apex the base's directions are read reversed.
  if (as <= ar) return r > 0 ? 0 : 2;
  return s > 0 ? 1 : 3;
}

int side_penta(double r, double s, double t) {
  double u = 1 - r - s;
  double c = t < 0 ? 1 + t : 1 - t;
  if (r <= s && r <= u && r <= c) return 1;
  if (s <= r && s <= u && s <= c) return 2;
  if (u <= r && u <= s && u <= c) return 0;
  return t < 0 ? 3 : 4;
}

// ---- Newton inversion ---------------------------------------------------------------------------

struct Element {
  int type;
  int n;
  double x[SHAPE_MAX_NODES + 1], y[SHAPE_MAX_NODES + 1], z[SHAPE_MAX_NODES + 1];  // 1-based
};

void gather(Element& e, int type, const int* nodes, float* const* coords) {
  e.type = type;
  e.n = Conmany[type];
  for (int k = 0; k < e.n; ++k) {
    int node = nodes[k];
    e.x[k + 1] = coords[0][node];
    e.y[k + 1] = coords[1][node];
    e.z[k + 1] = coords[2][node];
  }
}

void image(const Element& e, const double* w, double* X) {
  X[0] = X[1] = X[2] = 0;
  for (int k = 1; k <= e.n; ++k) {
    X[0] += w[k] * e.x[k];
    X[1] += w[k] * e.y[k];
    X[2] += w[k] * e.z[k];
  }
}

double residual(double px, double py, double pz, const double* X) {
  return std::fabs(px - X[0]) + std::fabs(py - X[1]) + std::fabs(pz - X[2]);
}

// fmax and fmin for values that are never -0 (magnitudes, or sums of them with positives): the
// same value, a NaN giving way to the other, without the library call.
inline double unsigned_max(double a, double b) { return a >= b || std::isnan(b) ? a : b; }
inline double unsigned_min(double a, double b) { return a <= b || std::isnan(b) ? a : b; }

double newton_tolerance(const Element& e) {
  double dx = std::fabs(e.x[2] - e.x[1]), dy = std::fabs(e.y[2] - e.y[1]), dz = std::fabs(e.z[2] - e.z[1]);
  double big = unsigned_max(dx, unsigned_max(dy, dz));
  double small = unsigned_min(dx, unsigned_min(dy, dz));
  double tol = TOL_RELATIVE * big;
  if (tol < Machine_Eps_Double || tol > TOL_SPREAD * small) tol = TOL_FLOOR_FACTOR * Machine_Eps_Double;
  return tol;
}

void normalise(double* w, int n) {
  double sum = 0;
  for (int k = 1; k <= n; ++k) sum += w[k];
  // A division by one leaves every weight as it is.
  if (sum == 0 || sum == 1) return;
  for (int k = 1; k <= n; ++k) w[k] /= sum;
}

// Curl of per-node vector values at (r, s, t), from the type's metric on the components and the
// inverse Jacobian of the last Newton step.
void curl_at(VolumeMetric metric, const Element& e, const int* nodes, const float* nodevec, double r, double s,
             double t, const double* inv, double* vec) {
  double u[SHAPE_MAX_NODES + 1], v[SHAPE_MAX_NODES + 1], w[SHAPE_MAX_NODES + 1];
  for (int k = 0; k < e.n; ++k) {
    const float* val = nodevec + static_cast<size_t>(nodes[k]) * 3;
    u[k + 1] = val[0];
    v[k + 1] = val[1];
    w[k + 1] = val[2];
  }
  double jv[9], scratch[9], measure = 0;
  metric(u, v, w, r, s, t, jv, scratch, &measure, METRIC_JACOBIAN);
  double d[3][3];  // d[a][c]: derivative of component a by physical coordinate c
  for (int a = 0; a < 3; ++a)
    for (int c = 0; c < 3; ++c) d[a][c] = jv[a * 3] * inv[c] + jv[a * 3 + 1] * inv[3 + c] + jv[a * 3 + 2] * inv[6 + c];
  vec[0] = d[2][1] - d[1][2];
  vec[1] = d[0][2] - d[2][0];
  vec[2] = d[1][0] - d[0][1];
}

// Newton iterates that have fallen into a cycle: each step is a pure function of the natural
// coordinates (metric, weights and image depend on nothing else), so once the coordinates repeat
// bit for bit every later step repeats too, and no state of the cycle met the stopping tests.
// Where the tolerance is below the rounding of the image the iterates wander among a few values
// and soon repeat; the loop may then skip whole turns of the cycle and land on the state its last
// step would reach.
struct Iterates {
  // Open addressing over the states by their bits; more slots than states, so a probe always
  // ends at the state or at an empty slot.
  static constexpr int SLOTS = 64;
  static_assert(SLOTS > SHAPE_MAX_STEPS && (SLOTS & (SLOTS - 1)) == 0);
  uint64_t r[SHAPE_MAX_STEPS], s[SHAPE_MAX_STEPS], t[SHAPE_MAX_STEPS];
  int8_t latest[SLOTS] = {};  // 1 + the last step that left the slot's state, 0 for none
  int n = 0;

  static uint64_t bits(double v) { return std::bit_cast<uint64_t>(v); }
  // Records the coordinates after a step; returns the steps since they last occurred, or 0.
  int push(double rr, double ss, double tt) {
    const uint64_t a = bits(rr), b = bits(ss), c = bits(tt);
    uint64_t h = a ^ (b * 0x9e3779b97f4a7c15ull) ^ (c * 0xc2b2ae3d27d4eb4full);
    h ^= h >> 29;
    h *= 0xbf58476d1ce4e5b9ull;
    h ^= h >> 32;
    int slot = static_cast<int>(h & (SLOTS - 1));
    int period = 0;
    for (; latest[slot] != 0; slot = (slot + 1) & (SLOTS - 1)) {
      const int k = latest[slot] - 1;
      if (r[k] == a && s[k] == b && t[k] == c) {
        period = n - k;
        break;
      }
    }
    if (n < SHAPE_MAX_STEPS) {
      r[n] = a;
      s[n] = b;
      t[n] = c;
      latest[slot] = static_cast<int8_t>(n + 1);
      ++n;
    }
    return period;
  }
};

// The step count from which the remaining steps are those of a cycle of `period` entered at
// `count`: the same final state, reached with fewer turns.
int skip_turns(int count, int period) { return SHAPE_MAX_STEPS - (SHAPE_MAX_STEPS - count) % period; }

// The image with the node count known, so the loop is unrolled; the same sums in the same order.
template <int N>
void image_n(const Element& e, const double* w, double* X) {
  X[0] = X[1] = X[2] = 0;
  for (int k = 1; k <= N; ++k) {
    X[0] += w[k] * e.x[k];
    X[1] += w[k] * e.y[k];
    X[2] += w[k] * e.z[k];
  }
}

template <int Type>
void weights_of(double r, double s, double t, double* w) {
  if constexpr (Type == Hex08 || Type == Hex20)
    weights_hexa(Type, r, s, t, w);
  else
    shape_weights(Type, r, s, t, w);
}

// The hexahedron's metric of a Newton step. With SSE2 two columns of the Jacobian are summed side
// by side: each lane takes the same products in the same order, so the sums are the kernel's.
int hex8_step_metric(const double* x, const double* y, const double* z, double r, double s, double t, double* jac,
                     double* inv, double* measure, int mode) {
#if defined(__SSE2__)
  metric_kernel::Dn dn[8];
  metric_kernel::dshape_hex8(r, s, t, dn);
  __m128d jx = _mm_setzero_pd(), jy = _mm_setzero_pd(), jz = _mm_setzero_pd();  // columns 0 and 1
  __m128d jxy = _mm_setzero_pd();  // column 2 of x and y
  double jz2 = 0.0;
  for (int i = 0; i < 8; ++i) {
    const __m128d d01 = _mm_loadu_pd(dn[i]);
    const __m128d d2 = _mm_set1_pd(dn[i][2]);
    jx = _mm_add_pd(jx, _mm_mul_pd(_mm_set1_pd(x[i + 1]), d01));
    jy = _mm_add_pd(jy, _mm_mul_pd(_mm_set1_pd(y[i + 1]), d01));
    jz = _mm_add_pd(jz, _mm_mul_pd(_mm_set1_pd(z[i + 1]), d01));
    jxy = _mm_add_pd(jxy, _mm_mul_pd(_mm_set_pd(y[i + 1], x[i + 1]), d2));
    jz2 += z[i + 1] * dn[i][2];
  }
  _mm_storeu_pd(jac, jx);
  _mm_storeu_pd(jac + 3, jy);
  _mm_storeu_pd(jac + 6, jz);
  _mm_store_sd(jac + 2, jxy);
  _mm_storeh_pd(jac + 5, jxy);
  jac[8] = jz2;
  return metric_kernel::measure_and_inverse(jac, Ref_volume[Hex08], inv, measure, mode);
#else
  return metric_kernel::volume<Hex08>(x, y, z, r, s, t, jac, inv, measure, mode);
#endif
}

// ---- an early end of the hexahedron's test, where only its exit side is wanted ------------------
//
// Far from the element the iterates wander within the image's rounding and the loop runs until a
// cycle or the step cap. Around the state x0 at the top of a step, box B = x0 +- R holds every
// later state when one step, rounding included, maps any state of B back into B:
//   step(x) - x0 = (I - M S) h + M (d0 - xi + nu) + sigma + tau,   h = x - x0,
// with M the computed inverse at x, S the slopes of the exact map over B, d0 the exact residual at
// x0, xi the image's rounding, nu, sigma, tau the roundings of the residual and the update. When
// no state of B is inside, degenerate, or on another side or far status, the full test's answer is
// settled, though not its final coordinates and weights.

constexpr double UNIT_ROUNDOFF = 0x1p-53;
constexpr double RADIUS_WIDEN = 1 + 0x1p-46;  // a radius's own roundings, with room to spare
constexpr double RADIUS_TINY = 0x1p-1000;     // underflow
constexpr double BOUND_WIDEN = 1 + 0x1p-40;   // roundings of the bound's few hundred operations
constexpr double BOX_SCALE = 0x1p-24;         // box half-width per unit of the coordinates
constexpr double TERMS_ROUNDING = 16 * UNIT_ROUNDOFF;  // image and Jacobian: up to 14 roundings deep
// States the early end is tried at: after the first step a box's image is within rounding; other
// elements take a few steps more.
constexpr int EARLY_FIRST_TRY = 1;
constexpr int EARLY_LAST_TRY = 3;

// Midpoint and radius holding every value a computed quantity can take over the box.
struct Enclosure {
  double m, r;
};
Enclosure enc_add(Enclosure a, Enclosure b) {
  const double m = a.m + b.m;
  return {m, (a.r + b.r + 2 * UNIT_ROUNDOFF * std::fabs(m)) * RADIUS_WIDEN + RADIUS_TINY};
}
Enclosure enc_sub(Enclosure a, Enclosure b) { return enc_add(a, {-b.m, b.r}); }
Enclosure enc_mul(Enclosure a, Enclosure b) {
  const double m = a.m * b.m;
  const double e = std::fabs(a.m) * b.r + a.r * std::fabs(b.m) + a.r * b.r;
  return {m, (e + 2 * UNIT_ROUNDOFF * std::fabs(m)) * RADIUS_WIDEN + RADIUS_TINY};
}
// False when the enclosure may hold zero.
bool enc_recip(Enclosure a, Enclosure* out) {
  const double am = std::fabs(a.m), low = (am - a.r) * (1 - 0x1p-50);
  if (!(low > 0)) return false;
  const double m = 1.0 / a.m;
  *out = {m, (a.r / (low * am) + UNIT_ROUNDOFF / low + UNIT_ROUNDOFF * std::fabs(m)) * RADIUS_WIDEN + RADIUS_TINY};
  return true;
}

// The inverse as the metric kernel computes it, over Jacobians within rad of jac; false when a
// determinant of them may make the kernel refuse the step.
bool enclose_inverse(const double* jac, const double* rad, double factor, Enclosure* inv) {
  Enclosure j[9];
  for (int k = 0; k < 9; ++k) j[k] = {jac[k], rad[k]};
  auto cof = [&](int a, int b, int c, int d) { return enc_sub(enc_mul(j[a], j[b]), enc_mul(j[c], j[d])); };
  const Enclosure c00 = cof(4, 8, 5, 7), c01 = cof(5, 6, 3, 8), c02 = cof(3, 7, 4, 6);
  const Enclosure det = enc_add(enc_add(enc_mul(j[0], c00), enc_mul(j[1], c01)), enc_mul(j[2], c02));
  const double low = (std::fabs(det.m) - det.r) * (1 - 0x1p-50);
  if (!(low * factor * (1 - 0x1p-49) >= Machine_Eps_Double)) return false;
  Enclosure rd;
  if (!enc_recip(det, &rd)) return false;
  inv[0] = enc_mul(c00, rd);
  inv[1] = enc_mul(cof(2, 7, 1, 8), rd);
  inv[2] = enc_mul(cof(1, 5, 2, 4), rd);
  inv[3] = enc_mul(c01, rd);
  inv[4] = enc_mul(cof(0, 8, 2, 6), rd);
  inv[5] = enc_mul(cof(2, 3, 0, 5), rd);
  inv[6] = enc_mul(c02, rd);
  inv[7] = enc_mul(cof(1, 6, 0, 7), rd);
  inv[8] = enc_mul(cof(0, 4, 1, 3), rd);
  return true;
}

// Whether the exit side, the far status (beyond FAR_NATURAL) and the outside verdict of every
// state within R of x are those of x.
bool settled_around(const double* x, double R, float limit) {
  const double a[3] = {std::fabs(x[0]), std::fabs(x[1]), std::fabs(x[2])};
  const int top = a[0] >= a[1] && a[0] >= a[2] ? 0 : (a[1] >= a[2] ? 1 : 2);
  for (int c = 0; c < 3; ++c) {
    if (c != top && !(a[top] - a[c] > 2.5 * R)) return false;
    if (!(std::fabs(a[c] - SHAPE_FAR_NATURAL) > 2.5 * R)) return false;
  }
  return a[top] > 1.0 + static_cast<double>(limit) + 2.5 * R;
}

// Whether every later state of a hexa8 test at state x (image X, Jacobian jac and inverse inv of
// the step about to be taken) keeps the answer x gives.
bool hexa8_answer_settled(const Element& e, double px, double py, double pz, const double* x, const double* X,
                          const double* jac, float limit) {
  const double R =
      BOX_SCALE * (1 + unsigned_max(std::fabs(x[0]), unsigned_max(std::fabs(x[1]), std::fabs(x[2]))));
  if (!settled_around(x, R, limit)) return false;
  const double* P[3] = {e.x, e.y, e.z};
  double pmax[3];
  for (int c = 0; c < 3; ++c) {
    pmax[c] = 0;
    for (int k = 1; k <= 8; ++k) pmax[c] = unsigned_max(pmax[c], std::fabs(P[c][k]));
  }
  double big[3];  // max(1, |x_a|) over the box
  for (int a = 0; a < 3; ++a) big[a] = unsigned_max(1.0, std::fabs(x[a]) + R);
  // Jacobians over the box, computed or exact, lie within rad of jac: the slope of each derivative
  // along the other two axes, and the rounding at both ends.
  double rad[9];
  for (int c = 0; c < 3; ++c)
    for (int b = 0; b < 3; ++b) {
      const int a1 = (b + 1) % 3, a2 = (b + 2) % 3;
      const double slope = pmax[c] * R * (big[a1] + big[a2]);
      const double rounding = TERMS_ROUNDING * pmax[c] * big[a1] * big[a2];
      rad[3 * c + b] = (slope + 2 * rounding) * BOUND_WIDEN;
    }
  Enclosure inv[9];
  if (!enclose_inverse(jac, rad, Ref_volume[Hex08], inv)) return false;
  const double p[3] = {px, py, pz};
  double xi[3], d0[3], dbar[3];
  for (int c = 0; c < 3; ++c) {
    xi[c] = TERMS_ROUNDING * pmax[c] * big[0] * big[1] * big[2];
    d0[c] = std::fabs(p[c] - X[c]) * (1 + 4 * UNIT_ROUNDOFF) + xi[c];
    dbar[c] = d0[c] + xi[c];
    for (int k = 0; k < 3; ++k) dbar[c] += (std::fabs(jac[3 * c + k]) + rad[3 * c + k]) * R;
  }
  for (int c = 0; c < 3; ++c) {
    double mbar[3], update = 0, carried = 0;
    for (int j = 0; j < 3; ++j) {
      mbar[j] = std::fabs(inv[3 * c + j].m) + inv[3 * c + j].r;
      update += mbar[j] * dbar[j];
      carried += mbar[j] * (d0[j] + xi[j] + UNIT_ROUNDOFF * dbar[j]);
    }
    double contraction = 0;
    for (int k = 0; k < 3; ++k) {
      double q = c == k ? 1.0 : 0.0, size = q;
      for (int j = 0; j < 3; ++j) {
        q -= inv[3 * c + j].m * jac[3 * j + k];
        size += std::fabs(inv[3 * c + j].m * jac[3 * j + k]);
      }
      double spread = 0;
      for (int j = 0; j < 3; ++j)
        spread += inv[3 * c + j].r * (std::fabs(jac[3 * j + k]) + rad[3 * j + k]) +
                  std::fabs(inv[3 * c + j].m) * rad[3 * j + k];
      contraction += std::fabs(q) + 8 * UNIT_ROUNDOFF * size + spread;
    }
    const double sigma = 4 * UNIT_ROUNDOFF * update;
    const double tau = UNIT_ROUNDOFF * (std::fabs(x[c]) + R + (1 + 4 * UNIT_ROUNDOFF) * update);
    const double bound = (contraction * R + carried + sigma + tau) * BOUND_WIDEN;
    if (!(bound <= R)) return false;
  }
  return true;
}

// One instance per type, so that the metric, the weights and the image are fixed at compile time.
// early: null for the full test; otherwise a hexa8 test may end at the top of a step once
// its answer is settled, *early then 1 and r, s, t and w from that state.
template <int Type>
int volume_test(double px, double py, double pz, const int* nodes, float* const* coords, const float* nodevec,
                double* w, double* r, double* s, double* t, double* vec, int* iterations, float limit,
                int* early = nullptr) {
  constexpr int type = Type;
  constexpr VolumeMetric metric = metric_volume<Type>;
  // The hexahedron's metric inlined into its Newton loop, with the kernel's operations.
  auto step_metric = [](const double* x, const double* y, const double* z, double r, double s, double t, double* jac,
                        double* inv, double* measure, int mode) {
    if constexpr (Type == Hex08)
      return hex8_step_metric(x, y, z, r, s, t, jac, inv, measure, mode);
    else
      return metric(x, y, z, r, s, t, jac, inv, measure, mode);
  };
  Element e;
  gather(e, type, nodes, coords);
  double rr = *r, ss = *s, tt = *t;
  double X[3];
  weights_of<Type>(rr, ss, tt, w);
  image_n<Conmany[Type]>(e, w, X);
  double tol = newton_tolerance(e);
  double jac[9], inv[9], measure = 0, res = 0;
  int count = 0;
  Iterates seen;
  for (;;) {
    bool stepped = false;
    if constexpr (Type == Hex08) {
      // The proof needs the Jacobian only. When it holds, the kernel could not have refused the
      // step (the proof's determinant is the kernel's, bit for bit, with a margin), so the
      // inverse is made only when it fails.
      if (early && (count == EARLY_FIRST_TRY || count == EARLY_LAST_TRY)) {
        const double state[3] = {rr, ss, tt};
        step_metric(e.x, e.y, e.z, rr, ss, tt, jac, inv, &measure, METRIC_JACOBIAN);
        if (hexa8_answer_settled(e, px, py, pz, state, X, jac, limit)) {
          *early = 1;
          *iterations = count;
          *r = rr;
          *s = ss;
          *t = tt;
          return shape_exit_side(type, rr, ss, tt);
        }
        if (metric_kernel::measure_and_inverse(jac, Ref_volume[Hex08], inv, &measure, METRIC_FULL) == -1)
          return SHAPE_DEGENERATE;
        stepped = true;
      }
    }
    if (!stepped && step_metric(e.x, e.y, e.z, rr, ss, tt, jac, inv, &measure, METRIC_FULL) == -1)
      return SHAPE_DEGENERATE;
    double dx = px - X[0], dy = py - X[1], dz = pz - X[2];
    rr += inv[0] * dx + inv[1] * dy + inv[2] * dz;
    ss += inv[3] * dx + inv[4] * dy + inv[5] * dz;
    tt += inv[6] * dx + inv[7] * dy + inv[8] * dz;
    weights_of<Type>(rr, ss, tt, w);
    image_n<Conmany[Type]>(e, w, X);
    res = residual(px, py, pz, X);
    if (res <= tol) break;
    if (++count >= SHAPE_MAX_STEPS) break;
    // The pyramid's map is singular at the apex.
    if ((type == Pyr05 || type == Pyr13) && tt == 1.0 && (rr != 0 || ss != 0)) break;
    if (int period = seen.push(rr, ss, tt)) {
      count = skip_turns(count, period);
      if (count >= SHAPE_MAX_STEPS) break;
    }
  }
  *iterations = count;
  *r = rr;
  *s = ss;
  *t = tt;
  if (shape_in_range(type, rr, ss, tt, limit) && res <= SHAPE_RESIDUAL_MAX) {
    if (nodevec && vec) curl_at(metric, e, nodes, nodevec, rr, ss, tt, inv, vec);
    normalise(w, e.n);
    return -1;
  }
  return shape_exit_side(type, rr, ss, tt);
}

int surface_test(SurfaceMetric metric, int type, double px, double py, double pz, const int* nodes,
                 float* const* coords, double* w, double* r, double* s, int* iterations, PART* part, int slot,
                 float limit) {
  if (!metric) return SHAPE_DEGENERATE;
  Element e;
  gather(e, type, nodes, coords);
  double rr = *r, ss = *s;
  double X[3];
  shape_weights(type, rr, ss, 0, w);
  image(e, w, X);
  double tol = newton_tolerance(e);
  double jac[6], inv[6], area = 0, res = 0;
  int count = 0;
  int first = 1;
  for (;;) {
    if (metric(e.x, e.y, e.z, rr, ss, jac, inv, &area, METRIC_FULL, part, first, slot) == -1) return SHAPE_DEGENERATE;
    first = 0;
    double dx = px - X[0], dy = py - X[1], dz = pz - X[2];
    rr += inv[0] * dx + inv[1] * dy + inv[2] * dz;
    ss += inv[3] * dx + inv[4] * dy + inv[5] * dz;
    shape_weights(type, rr, ss, 0, w);
    image(e, w, X);
    res = residual(px, py, pz, X);
    if (res <= tol) break;
    if (++count >= SHAPE_MAX_STEPS) break;
  }
  *iterations = count;
  *r = rr;
  *s = ss;
  if (shape_in_range(type, rr, ss, 0, limit) && res <= SHAPE_RESIDUAL_MAX) {
    normalise(w, e.n);
    return -1;
  }
  if (res > SHAPE_RESIDUAL_MAX) return SHAPE_OFF_SURFACE;
  return shape_exit_side(type, rr, ss, 0);
}

double distance(double ax, double ay, double az, double bx, double by, double bz) {
  return std::sqrt((ax - bx) * (ax - bx) + (ay - by) * (ay - by) + (az - bz) * (az - bz));
}

// A point of a bar takes the weights of its projection on the chord from the first to the last
// node; beyond either end it takes that end node's whole weight, and a bar of no length shares
// the weight equally. last: local number of the bar's last node.
bool bar_beyond_end(const Element& e, int last, double px, double py, double pz, double* w) {
  double cx = e.x[last + 1] - e.x[1], cy = e.y[last + 1] - e.y[1], cz = e.z[last + 1] - e.z[1];
  double len2 = cx * cx + cy * cy + cz * cz;
  for (int k = 1; k <= e.n; ++k) w[k] = 0;
  if (len2 == 0) {
    for (int k = 1; k <= e.n; ++k) w[k] = 1.0 / e.n;
    return true;
  }
  double along = ((px - e.x[1]) * cx + (py - e.y[1]) * cy + (pz - e.z[1]) * cz) / len2;
  if (along < 0) {
    w[1] = 1;
    return true;
  }
  if (along > 1) {
    w[last + 1] = 1;
    return true;
  }
  return false;
}

struct VarView {
  const float* nodevec = nullptr;  // per-node vector values handed to a volume test
  bool check_nodes = false;        // undefined check over the element's node values
  const float* elemval = nullptr;  // the element's own value
};

}  // namespace

// ---- public tests -------------------------------------------------------------------------------

void shape_weights(int type, double r, double s, double t, double* w) {
  switch (type) {
    case Tri03:
      w[1] = r;
      w[2] = s;
      w[3] = 1 - r - s;
      break;
    case Tri06: {
      double u = 1 - r - s;
      w[1] = r * (2 * r - 1);
      w[2] = s * (2 * s - 1);
      w[3] = u * (2 * u - 1);
      w[4] = 4 * r * s;
      w[5] = 4 * s * u;
      w[6] = 4 * r * u;
      break;
    }
    case Qua04:
    case Qua08: weights_quad(type, r, s, w); break;
    case Tet04:
      w[1] = r;
      w[2] = s;
      w[3] = t;
      w[4] = 1 - r - s - t;
      break;
    case Tet10: {
      double u = 1 - r - s - t;
      w[1] = r * (2 * r - 1);
      w[2] = s * (2 * s - 1);
      w[3] = t * (2 * t - 1);
      w[4] = u * (2 * u - 1);
      w[5] = 4 * r * s;
      w[6] = 4 * s * t;
      w[7] = 4 * r * t;
      w[8] = 4 * r * u;
      w[9] = 4 * s * u;
      w[10] = 4 * t * u;
      break;
    }
    case Pyr05:
    case Pyr13: weights_pyramid(type, r, s, t, w); break;
    case Pen06:
    case Pen15: weights_penta(type, r, s, t, w); break;
    case Hex08:
    case Hex20: weights_hexa(type, r, s, t, w); break;
    default: break;
  }
}

bool shape_in_range(int type, double r, double s, double t, double lim) {
  switch (type) {
    case Tri03:
    case Tri06: return in01(r, lim) && in01(s, lim) && in01(1 - r - s, lim);
    case Qua04:
    case Qua08: return in11(r, lim) && in11(s, lim);
    case Tet04:
    case Tet10: return in01(r, lim) && in01(s, lim) && in01(t, lim) && in01(1 - r - s - t, lim);
    case Pen06:
    case Pen15: return in01(r, lim) && in01(s, lim) && in01(1 - r - s, lim) && in11(t, lim);
    case Pyr05:
    case Pyr13:
    case Hex08:
    case Hex20: return in11(r, lim) && in11(s, lim) && in11(t, lim);
    default: return false;
  }
}

int shape_exit_side(int type, double r, double s, double t) {
  switch (type) {
    case Tri03:
    case Tri06: return side_triangle(r, s);
    case Qua04:
    case Qua08: return side_quad(r, s);
    case Tet04:
    case Tet10: return side_tetra(r, s, t);
    case Pyr05:
    case Pyr13: return side_pyramid(r, s, t);
    case Pen06:
    case Pen15: return side_penta(r, s, t);
    case Hex08:
    case Hex20: return side_hexa(r, s, t);
    default: return 0;
  }
}

int shape_2b(double px, double py, double pz, const int* nodes, float* const* coords, double* w, int* iterations) {
  *iterations = 0;
  Element e;
  gather(e, Bar02, nodes, coords);
  if (bar_beyond_end(e, 1, px, py, pz, w)) return -1;
  double len = distance(e.x[1], e.y[1], e.z[1], e.x[2], e.y[2], e.z[2]);
  w[1] = distance(px, py, pz, e.x[2], e.y[2], e.z[2]) / len;
  w[2] = 1 - w[1];
  return -1;
}

int shape_3b(double px, double py, double pz, const int* nodes, float* const* coords, double* w, int* iterations) {
  *iterations = 0;
  Element e;
  gather(e, Bar03, nodes, coords);
  if (bar_beyond_end(e, 2, px, py, pz, w)) return -1;
  // Only the first half's length measures the bar.
  double len = distance(e.x[1], e.y[1], e.z[1], e.x[2], e.y[2], e.z[2]);
  double d = distance(px, py, pz, e.x[1], e.y[1], e.z[1]);
  if (len == 0) {
    for (int k = 1; k <= 3; ++k) w[k] = 1.0 / 3;
    return -1;
  }
  double q;
  double* near = &w[1];
  double* far = &w[3];
  if (d <= len) {
    q = d / len;
  } else {
    q = (2 * len - d) / len;
    near = &w[3];
    far = &w[1];
  }
  *near = (1 - q) * (4 - q - q * q) / 4;
  w[2] = q * (3 - q * q) / 2;
  *far = -q * (1 - q * q) / 4;
  return -1;
}

#define CORVEXA_SURFACE_DEF(name, type, metric)                                                                   \
  int name(double x, double y, double z, const int* nodes, float* const* coords, double* w, double* r, double* s, \
           int* iterations, PART* part, int slot, float limit) {                                                  \
    return surface_test(metric, type, x, y, z, nodes, coords, w, r, s, iterations, part, slot, limit);          \
  }
CORVEXA_SURFACE_DEF(shape_3t, Tri03, metric_3t)
CORVEXA_SURFACE_DEF(shape_6t, Tri06, metric_6t)
CORVEXA_SURFACE_DEF(shape_4q, Qua04, metric_4q)
CORVEXA_SURFACE_DEF(shape_8q, Qua08, metric_8q)
#undef CORVEXA_SURFACE_DEF

#define CORVEXA_VOLUME_DEF(name, type, metric)                                                                      \
  int name(double x, double y, double z, const int* nodes, float* const* coords, const float* nodevec, double* w, \
           double* r, double* s, double* t, double* vector, int* iterations, float limit) {                        \
    return volume_test<type>(x, y, z, nodes, coords, nodevec, w, r, s, t, vector, iterations, limit);     \
  }
CORVEXA_VOLUME_DEF(shape_4t, Tet04, metric_4t)
CORVEXA_VOLUME_DEF(shape_10t, Tet10, metric_10t)
CORVEXA_VOLUME_DEF(shape_5p, Pyr05, metric_5p)
CORVEXA_VOLUME_DEF(shape_13p, Pyr13, metric_13p)
CORVEXA_VOLUME_DEF(shape_6w, Pen06, metric_6w)
CORVEXA_VOLUME_DEF(shape_15w, Pen15, metric_15w)
CORVEXA_VOLUME_DEF(shape_8h, Hex08, metric_8h)
CORVEXA_VOLUME_DEF(shape_20h, Hex20, metric_20h)
#undef CORVEXA_VOLUME_DEF

// ---- a sure rejection before the hexahedron's Newton test ---------------------------------------

namespace {

// Partner of each corner across each natural axis (the corner with the other sign there).
struct HexPartners {
  int of[3][8];
  constexpr HexPartners() : of{} {
    const auto& ref = Ref_node_rst[Hex08];
    for (int a = 0; a < 3; ++a)
      for (int i = 0; i < 8; ++i) {
        of[a][i] = i;
        for (int j = 0; j < 8; ++j) {
          bool partner = ref[j][a] == -ref[i][a];
          for (int b = 0; b < 3; ++b)
            if (b != a) partner = partner && ref[j][b] == ref[i][b];
          if (partner) of[a][i] = j;
        }
      }
  }
};

}  // namespace

bool shape_8h_may_hold(double px, double py, double pz, const int* nodes, float* const* coords, float limit) {
  // Known at compile time, so the passes below take fixed lanes.
  static constexpr HexPartners partners;
  // The trilinear map is linear along each natural axis, so along any model axis its image of the
  // widened natural box spans the images of the box's eight corners, which three passes of
  // extrapolation along the natural axes give. An accepted point lies within the residual of
  // that image.
  const double a = 1 + static_cast<double>(limit);
  const double near = (1 + a) / 2, far = (1 - a) / 2;
  const double p[3] = {px, py, pz};
  for (int c = 0; c < 3; ++c) {
    double v[8], u[8];
    for (int k = 0; k < 8; ++k) v[k] = coords[c][nodes[k]];
    // Unrolled, the passes keep the corners in registers.
#pragma GCC unroll 3
    for (int ax = 0; ax < 3; ++ax) {
#pragma GCC unroll 8
      for (int k = 0; k < 8; ++k) u[k] = near * v[k] + far * v[partners.of[ax][k]];
      std::copy(u, u + 8, v);
    }
    const double lo = *std::min_element(v, v + 8), hi = *std::max_element(v, v + 8);
    // Far beyond the rounding of the test's image and residual.
    const double reach = SHAPE_RESIDUAL_MAX + 1.0e-9 * (std::fabs(lo) + std::fabs(hi) + std::fabs(p[c]));
    if (!(p[c] >= lo - reach && p[c] <= hi + reach)) return false;
  }
  return true;
}

// ---- the dispatcher -----------------------------------------------------------------------------

namespace {

// Node list and coordinates of the element named by (level, elem, code); false when the part
// does not hold it. type_out: the element's own type; kind: 0 part element, 1 border, 2 feature.
bool element_nodes(PART* p, int level, int elem, int code, int* nodes, float* const** coords, int* type_out,
                   int* kind) {
  if (elem < 0) return false;
  if (code >= 0) {
    int t = code;
    *type_out = t;
    *kind = 0;
    if (p->structure != 0) {
      if (t != p->cell_type) return false;
      int slot = valid_part_number(p->gui_part_num) ? Part_cross[p->gui_part_num] : -1;
      if (slot < 0 || structured_cell_nodes(slot, t, elem, nodes, level ? 1 : 0) != 1) return false;
    } else {
      int ne = level ? p->prev_ne[t] : p->ne[t];
      int32_t** con = level ? p->prev_ele_con[t] : p->ele_con[t];
      if (!con || elem >= ne) return false;
      for (int k = 0; k < Conmany[t]; ++k) nodes[k] = con[elem][k];
    }
    float** c = level ? p->prev_coords : p->coords;
    int nnode = level ? p->prev_nnode : p->nnode;
    if (!c) return false;
    for (int k = 0; k < Conmany[t]; ++k)
      if (nodes[k] < 1 || nodes[k] > nnode) return false;
    *coords = c;
    return true;
  }
  bool feature = code <= -SHAPE_FEATURE_BASE;
  int t = feature ? -code - SHAPE_FEATURE_BASE : -code;
  *type_out = t;
  *kind = feature ? 2 : 1;
  int ntypes = feature ? NFEAT_TYPES : NBORD_TYPES;
  if (t < 1 || t >= ntypes) return false;
  int count = feature ? p->nfeat[t] : p->nbord[t];
  int32_t** con = feature ? p->ele_con_feature[t] : p->ele_con_border[t];
  const int32_t* map = feature ? p->feature_map : p->border_map;
  int nmapped = feature ? p->nfeat_nodes : p->nbord_nodes;
  if (!con || !map || elem >= count || !p->coords) return false;
  for (int k = 0; k < Conmany[t]; ++k) {
    int b = con[elem][k];
    if (b < 1 || b > nmapped) return false;
    nodes[k] = map[b];
    if (nodes[k] < 1 || nodes[k] > p->nnode) return false;
  }
  *coords = p->coords;
  return true;
}

// The parent (type, index) of a border or feature element, counted over its kind in type order.
bool element_parent(PART* p, int kind, int t, int elem, int* ptype, int* pelem) {
  int k = elem;
  if (kind == 2)
    k = feature_elem_number(p, t, elem);  // feature parents count the point elements first
  else
    for (int u = 1; u < t; ++u) k += p->nbord[u];
  auto unpack = kind == 2 ? unpack_elem_feature_map : unpack_elem_border_map;
  if (!unpack) return false;
  // The parent tables are read only within what they were made for.
  int slot = valid_part_number(p->gui_part_num) ? Part_cross[p->gui_part_num] : -1;
  if (slot < 0 || Parts[slot] != p || !Palloc[slot]) return false;
  bool have = kind == 2 ? p->elem_feature_parent_elem && p->elem_feature_parent_eltyp && k < Palloc[slot]->feature_elem
                        : p->elem_border_parent_elem && p->elem_border_parent_eltyp && k < Palloc[slot]->border_elem;
  if (!have) return false;
  *ptype = -1;
  *pelem = -1;
  unpack(p, k, ptype, pelem);
  return *ptype >= 0 && *ptype < DEFINED_TYPES && *pelem >= 0 && *pelem < p->ne[*ptype];
}

VarView variable_view(PART* p, int level, int kind, int t, int elem, int var, double* vector) {
  VarView view;
  int loc = -1;
  bool second = level != 0 && kind == 0;
  int have = second ? var_and_pvar_b_exists(p, var, &loc) : var_and_pvar_exists(p, var, &loc);
  if (!have) return view;
  const PVAR* pv = (second ? p->vb : p->va)[var];
  if (loc == PER_NODE) {
    view.nodevec = pv->rn->v;
    view.check_nodes = true;
  } else if (loc == PER_ELEM) {
    int et = t, ee = elem;
    if (kind != 0 && !element_parent(p, kind, t, elem, &et, &ee)) return view;
    if (kind == 0 && p->structure == 0 && elem >= (second ? p->prev_ne[t] : p->ne[t])) return view;
    float** rows = pv->re->e[et];
    if (!rows) return view;
    view.elemval = rows[ee];
    for (int c = 0; c < 3; ++c) vector[c] = view.elemval[c];
  }
  return view;
}

}  // namespace

namespace {

int dispatch(float x, float y, float z, PART* part, int level, int elem, int type, double* weights, double* r,
             double* s, double* t, int var, double* vector, int* iterations, int slot, int exact, bool may_end_early,
             int* written) {
  double px = x, py = y, pz = z;
  if (var >= 0 && vector) vector[0] = vector[1] = vector[2] = 0;
  int base = type >= 0 ? type : (type > -SHAPE_FEATURE_BASE ? -type : -type - SHAPE_FEATURE_BASE);
  // Points and n-sided elements are not tested.
  if (base == Point || base == Nsided) return SHAPE_UNTESTED;
  if (!part || base < Bar02 || base > Hex20 || slot < 0 || slot >= SHAPE_SLOTS) return SHAPE_DEGENERATE;
  int nodes[SHAPE_MAX_NODES];
  float* const* coords = nullptr;
  int et = base, kind = 0;
  // Level 1 reads the second time frame, which border and feature elements never use.
  int lev = type >= 0 ? level : 0;
  if (!element_nodes(part, lev, elem, type, nodes, &coords, &et, &kind)) return SHAPE_DEGENERATE;
  const int n = Conmany[et];
  VarView view;
  if (var >= 0 && vector) view = variable_view(part, lev, kind, et, elem, var, vector);
  const FVAR* fv = var >= 0 ? vars_record(var) : nullptr;
  if (fv && fv->undef) {
    bool undefined = false;
    if (view.check_nodes)
      for (int k = 0; k < n && !undefined; ++k) undefined = view.nodevec[static_cast<size_t>(nodes[k]) * 3] == Undef_value;
    if (view.elemval) undefined = view.elemval[0] == Undef_value;
    if (undefined) {
      for (int k = 1; k <= n; ++k) weights[k] = Undef_value;
      if (written) *written = SHAPE_WROTE_FULL;
      return SHAPE_DEGENERATE;
    }
  }
  if (written) *written = SHAPE_WROTE_FULL;
  float limit = exact ? 0.0f : SHAPE_LIMIT;
  int dummy = 0;
  if (!iterations) iterations = &dummy;
  const float* nv = view.check_nodes ? view.nodevec : nullptr;
  double* vec = view.check_nodes ? vector : nullptr;
  switch (et) {
    case Bar02: return shape_2b(px, py, pz, nodes, coords, weights, iterations);
    case Bar03: return shape_3b(px, py, pz, nodes, coords, weights, iterations);
    case Tri03: return shape_3t(px, py, pz, nodes, coords, weights, r, s, iterations, part, slot, limit);
    case Tri06: return shape_6t(px, py, pz, nodes, coords, weights, r, s, iterations, part, slot, limit);
    case Qua04: return shape_4q(px, py, pz, nodes, coords, weights, r, s, iterations, part, slot, limit);
    case Qua08: return shape_8q(px, py, pz, nodes, coords, weights, r, s, iterations, part, slot, limit);
    case Tet04: return shape_4t(px, py, pz, nodes, coords, nv, weights, r, s, t, vec, iterations, limit);
    case Tet10: return shape_10t(px, py, pz, nodes, coords, nv, weights, r, s, t, vec, iterations, limit);
    case Pyr05: return shape_5p(px, py, pz, nodes, coords, nv, weights, r, s, t, vec, iterations, limit);
    case Pyr13: return shape_13p(px, py, pz, nodes, coords, nv, weights, r, s, t, vec, iterations, limit);
    case Pen06: return shape_6w(px, py, pz, nodes, coords, nv, weights, r, s, t, vec, iterations, limit);
    case Pen15: return shape_15w(px, py, pz, nodes, coords, nv, weights, r, s, t, vec, iterations, limit);
    case Hex08: {
      if (!may_end_early || !written)
        return shape_8h(px, py, pz, nodes, coords, nv, weights, r, s, t, vec, iterations, limit);
      int early = 0;
      const int res = volume_test<Hex08>(px, py, pz, nodes, coords, nv, weights, r, s, t, vec, iterations, limit,
                                         &early);
      if (early) *written = SHAPE_WROTE_EARLY;
      return res;
    }
    case Hex20: return shape_20h(px, py, pz, nodes, coords, nv, weights, r, s, t, vec, iterations, limit);
    default: return SHAPE_DEGENERATE;
  }
}

}  // namespace

int shape(float x, float y, float z, PART* part, int level, int elem, int type, double* weights, double* r,
          double* s, double* t, int var, double* vector, int* iterations, int slot, int exact) {
  return dispatch(x, y, z, part, level, elem, type, weights, r, s, t, var, vector, iterations, slot, exact, false,
                  nullptr);
}

int shape_answer(float x, float y, float z, PART* part, int level, int elem, int type, double* weights, double* r,
                 double* s, double* t, int var, double* vector, int* iterations, int slot, int exact,
                 bool may_end_early, int* written) {
  int dummy = SHAPE_WROTE_NONE;
  if (!written) written = &dummy;
  *written = SHAPE_WROTE_NONE;
  return dispatch(x, y, z, part, level, elem, type, weights, r, s, t, var, vector, iterations, slot, exact,
                  may_end_early, written);
}
