/*
 * Implements the vector, matrix, coordinate and byte-order helpers as plain functions that keep no
 * state and report no errors. The float and double variants of the vector and matrix routines are
 * thin wrappers over one template each, so a change to a template alters both precisions.
 * Conversions from Cartesian coordinates find an angle between 0 and pi/2 from absolute values,
 * then unfold it by the signs of the inputs. The segment routines share one dead zone, so they
 * judge sides alike.
 */
#include "server/vecutil.h"

#include <cmath>
#include <cstring>
#include <utility>

#include "server/server.h"

namespace {

// Sums of products are formed one step wider than the routine's type and rounded once.
template <class T>
struct Wide;
template <>
struct Wide<float> {
  using type = double;
};
template <>
struct Wide<double> {
  using type = long double;
};

// All three components are formed before the first is stored, so out may be the same array as a or
// b.
template <class T>
void cross(const T* a, const T* b, T* out) {
  using W = typename Wide<T>::type;
  T x = static_cast<T>(static_cast<W>(a[1]) * b[2] - static_cast<W>(b[1]) * a[2]);
  T y = static_cast<T>(static_cast<W>(b[0]) * a[2] - static_cast<W>(a[0]) * b[2]);
  T z = static_cast<T>(static_cast<W>(a[0]) * b[1] - static_cast<W>(b[0]) * a[1]);
  out[0] = x;
  out[1] = y;
  out[2] = z;
}

template <class T>
T dot(const T* a, const T* b) {
  using W = typename Wide<T>::type;
  return static_cast<T>(static_cast<W>(a[0]) * b[0] + static_cast<W>(a[1]) * b[1] +
                        static_cast<W>(a[2]) * b[2]);
}

template <class T>
void normalize(T* v) {
  using W = typename Wide<T>::type;
  // Squaring in the wider type keeps very short float vectors usable: 1e-30 squares to 1e-60,
  // which a float would round to 0 and the test below would take for a zero vector.
  W sq = static_cast<W>(v[0]) * v[0] + static_cast<W>(v[1]) * v[1] + static_cast<W>(v[2]) * v[2];
  T len = static_cast<T>(std::sqrt(sq));
  if (len == 0) return;
  v[0] /= len;
  v[1] /= len;
  v[2] /= len;
}

template <class T>
void identity(T* m) {
  for (int i = 0; i < 16; ++i) m[i] = (i % 5 == 0) ? T(1) : T(0);
}

// Each sum goes straight into c while a and b are still being read, which is why c must not
// overlap them. Elements of c outside the n x w block keep their old values.
template <class T>
int mult(const T* a, const T* b, T* c, int n, int k, int w) {
  using W = typename Wide<T>::type;
  for (int i = 0; i < n; ++i)
    for (int j = 0; j < w; ++j) {
      W s = 0;
      for (int m = 0; m < k; ++m) s += static_cast<W>(a[4 * i + m]) * b[4 * m + j];
      c[4 * i + j] = static_cast<T>(s);
    }
  return n;
}

template <class T>
void transform_point(T* p, const T* m) {
  using W = typename Wide<T>::type;
  // The old coordinates are copied first because p is overwritten one component at a time. The
  // fourth column of m is not read, so there is no perspective divide.
  W x = p[0], y = p[1], z = p[2];
  p[0] = static_cast<T>(x * m[0] + y * m[4] + z * m[8] + m[12]);
  p[1] = static_cast<T>(x * m[1] + y * m[5] + z * m[9] + m[13]);
  p[2] = static_cast<T>(x * m[2] + y * m[6] + z * m[10] + m[14]);
}

// Gauss-Jordan on [A | I] without pivoting by size. Zero pivots of the input are swapped away
// once up front; a pivot that only becomes (nearly) zero during elimination is swapped with the
// strongest row below it, so that a regular matrix whose leading minor is singular still gets its
// true inverse. Rows with no usable pivot are left unscaled (singular input).
template <class T>
void invert(T* m, double threshold) {
  double a[4][8];
  for (int i = 0; i < 4; ++i)
    for (int j = 0; j < 4; ++j) {
      double v = m[4 * i + j];
      a[i][j] = std::fabs(v) < threshold ? 0.0 : v;
      a[i][j + 4] = (i == j) ? 1.0 : 0.0;
    }
  auto swap_rows = [&a](int r, int s) {
    for (int j = 0; j < 8; ++j) std::swap(a[r][j], a[s][j]);
  };
  // Takes the last row at or below p with a nonzero entry in column p. If rows 0 and 1 are
  // exchanged unit rows, p = 0 swaps them and p = 1 then finds its pivot in place. The right half
  // is swapped along, so the row order needs no undoing later.
  for (int p = 0; p < 4; ++p) {
    if (a[p][p] != 0.0) continue;
    int last = -1;
    for (int q = p; q < 4; ++q)
      if (a[q][p] != 0.0) last = q;
    if (last >= 0) swap_rows(p, last);
  }
  for (int p = 0; p < 4; ++p) {
    if (std::fabs(a[p][p]) < threshold) {
      int best = p;
      for (int q = p + 1; q < 4; ++q)
        if (std::fabs(a[q][p]) > std::fabs(a[best][p])) best = q;
      if (best != p && std::fabs(a[best][p]) >= threshold) swap_rows(p, best);
    }
    double piv = a[p][p];
    // A column without a pivot is skipped to avoid dividing by 0; a small nonzero pivot with no
    // stronger row below is still used.
    if (piv == 0.0) continue;
    for (int j = p; j < 8; ++j) a[p][j] /= piv;
    for (int q = p + 1; q < 4; ++q) {
      double f = -a[q][p];
      for (int j = p; j < 8; ++j) a[q][j] += f * a[p][j];
    }
  }
  // Back substitution from the bottom row up: for a regular matrix, row p has lost its entries
  // right of the pivot before it is subtracted, so none come back in the rows above.
  for (int p = 3; p >= 1; --p)
    for (int r = p - 1; r >= 0; --r) {
      double f = -a[r][p];
      for (int j = 0; j < 8; ++j) a[r][j] += f * a[p][j];
    }
  for (int i = 0; i < 4; ++i)
    for (int j = 0; j < 4; ++j) m[4 * i + j] = static_cast<T>(a[i][j + 4]);
}

constexpr float PI_F = 3.141592654f;
constexpr float TWO_PI_F = 6.283185307f;
constexpr float HALF_PI_F = 1.5707964f;
constexpr double PI_D = 3.141592654;
constexpr double TWO_PI_D = 6.283185307;
constexpr double HALF_PI_D = 1.570796327;
constexpr double AXIS_TOL = 1e-6;                  // closer than this to an axis counts as on it
constexpr float SMALLEST_NORMAL = 1.1754944e-38f;  // below it a complex part counts as 0
constexpr double PI_EXACT = 3.141592653589793;

// theta by quadrant from the reference angle a of (x, y).
template <class T>
T quadrant(T x, T y, T a, T pi, T two_pi) {
  // With a = pi/4 the points (1, 1), (-1, 1), (-1, -1) and (1, -1) give pi/4, 3 pi/4, 5 pi/4 and 7
  // pi/4.
  if (x >= 0 && y >= 0) return a;
  if (x < 0 && y >= 0) return pi - a;
  if (x < 0 && y < 0) return a + pi;
  return two_pi - a;
}

float azimuth_reference(float x, float y) {
  if (std::fabs(x) > AXIS_TOL) return static_cast<float>(std::atan(std::fabs(static_cast<double>(y) / x)));
  return std::fabs(y) > AXIS_TOL ? HALF_PI_F : 0.0f;
}

// Twice the signed area of triangle A, B, P: for A (0, 0), B (1, 0) and P (0, 1) it is 1, so P is
// on the left.
double side_cross(double ax, double ay, double bx, double by, double px, double py) {
  return (bx - ax) * (py - ay) - (by - ay) * (px - ax);
}

int sign_outside_dead_zone(double cross) {
  // The bound applies to the cross product, which grows with the length of A-B, so the band around
  // a long segment is narrower than around a short one.
  if (std::fabs(cross) < Machine_Eps_SQ) return 0;
  return cross < 0 ? -1 : 1;
}

}  // namespace

void cross_prod(const float* a, const float* b, float* out) { cross(a, b, out); }
void cross_prod_double(const double* a, const double* b, double* out) { cross(a, b, out); }
float dot_prod(const float* a, const float* b) { return dot(a, b); }
double dot_prod_double(const double* a, const double* b) { return dot(a, b); }
void normlz(float* v) { normalize(v); }
void normlz_d(double* v) { normalize(v); }
void init_matrix(float* m) { identity(m); }
void init_matrix_d(double* m) { identity(m); }
int mult_matrix(const float* a, const float* b, float* c, int n, int k, int w) {
  return mult(a, b, c, n, k, w);
}
int mult_matrix_d(const double* a, const double* b, double* c, int n, int k, int w) {
  return mult(a, b, c, n, k, w);
}
void premult(float* p, const float* m) { transform_point(p, m); }
void premult_d(double* p, const double* m) { transform_point(p, m); }
void inv4x4(float* m) { invert(m, 1e-9); }
void inv4x4_d(double* m) { invert(m, 1e-10); }

void cartesian_to_cylindrical(float* p, float* out) {
  // A y slightly below 0 next to the positive x axis would otherwise fall into the last quadrant
  // and give theta = 2 pi instead of 0.
  if (std::fabs(p[1]) < AXIS_TOL) p[1] = 0.0f;
  float x = p[0], y = p[1];
  float r = static_cast<float>(std::sqrt(static_cast<double>(x) * x + static_cast<double>(y) * y));
  float a;
  if (std::fabs(y) < AXIS_TOL) {
    a = 0.0f;
  } else if (std::fabs(x) > AXIS_TOL) {
    a = static_cast<float>(std::atan(std::fabs(static_cast<double>(y) / x)));
    if (a > HALF_PI_F) a = HALF_PI_F;
    if (a < AXIS_TOL) a = 0.0f;
  } else {
    a = std::fabs(y) > AXIS_TOL ? HALF_PI_F : 0.0f;
  }
  out[1] = quadrant(x, y, a, PI_F, TWO_PI_F);
  out[0] = r;
  out[2] = p[2];
}

void cartesian_to_cylindrical_d(double* p, double* out) {
  if (std::fabs(p[1]) < AXIS_TOL) p[1] = 0.0;
  double x = p[0], y = p[1];
  double r = std::sqrt(x * x + y * y);
  double a;
  if (std::fabs(y) < AXIS_TOL)
    a = 0.0;
  else if (std::fabs(x) > AXIS_TOL)
    a = std::atan(std::fabs(y / x));
  else
    a = std::fabs(y) > AXIS_TOL ? HALF_PI_D : 0.0;
  out[1] = quadrant(x, y, a, PI_D, TWO_PI_D);
  out[0] = r;
  out[2] = p[2];
}

void cartesian_to_spherical(const float* p, float* out) {
  float x = p[0], y = p[1], z = p[2];
  float rho = static_cast<float>(std::sqrt(static_cast<double>(x) * x + static_cast<double>(y) * y));
  float b;
  if (std::fabs(z) > AXIS_TOL)
    b = static_cast<float>(std::atan(std::fabs(static_cast<double>(rho) / z)));
  else
    b = rho > AXIS_TOL ? HALF_PI_F : 0.0f;
  // b is measured from the nearer half of the z axis; below the plane it is mirrored, so rho = 1,
  // z = -1 gives b = pi/4 and theta = 3 pi/4.
  float theta = z >= 0 ? b : PI_F - b;
  float r;
  if (rho > 0 && std::fabs(z) <= AXIS_TOL && rho <= AXIS_TOL) {
    // Off the axis but within the tolerance of the origin: theta says "on the axis", so the
    // radius cannot come from sin(theta).
    r = static_cast<float>(std::sqrt(static_cast<double>(rho) * rho + static_cast<double>(z) * z));
  } else if (rho > 0) {
    r = rho / static_cast<float>(std::sin(static_cast<double>(theta)));
  } else {
    r = std::fabs(z);
  }
  float c = azimuth_reference(x, y);
  out[0] = r;
  out[1] = theta;
  out[2] = quadrant(x, y, c, PI_F, TWO_PI_F);
}

void cylindrical_to_cartesian(const float* c, float* out) {
  double r = c[0], t = c[1];
  float z = c[2];
  out[0] = static_cast<float>(r * std::cos(t));
  out[1] = static_cast<float>(r * std::sin(t));
  out[2] = z;
}

void spherical_to_cartesian(const float* s, float* out) {
  double r = s[0], theta = s[1], phi = s[2];
  out[0] = static_cast<float>(r * std::sin(theta) * std::cos(phi));
  out[1] = static_cast<float>(r * std::sin(theta) * std::sin(phi));
  out[2] = static_cast<float>(r * std::cos(theta));
}

float distance_to_seg(double ax, double ay, double bx, double by, double px, double py, int* side) {
  double dx = bx - ax, dy = by - ay;
  double ex = px - ax, ey = py - ay;
  double cross = dx * ey - dy * ex;
  *side = sign_outside_dead_zone(cross);
  double fx = bx - px, fy = by - py;
  double dd = dx * dx + dy * dy;
  double sq;
  // The dot products tell whether P projects before A, beyond B or between them. With A (0, 0) and
  // B (2, 0), P (3, 1) lies beyond B and gives sqrt(2), while P (1, 3) gives cross = 6, dd = 4 and
  // sqrt(36 / 4) = 3. A zero-length segment takes the second branch and never divides by dd.
  if (dx * ex + dy * ey < 0)
    sq = ex * ex + ey * ey;
  else if (dx * fx + dy * fy < 0 || dd == 0)
    sq = fx * fx + fy * fy;
  else
    sq = cross * cross / dd;
  return static_cast<float>(std::sqrt(sq));
}

int side_of_seg(double ax, double ay, double bx, double by, double px, double py) {
  return sign_outside_dead_zone(side_cross(ax, ay, bx, by, px, py));
}

float complex_modulus(float re, float im) {
  return static_cast<float>(std::sqrt(static_cast<double>(re) * re + static_cast<double>(im) * im));
}

float complex_argument(float re, float im) {
  double a;
  if (std::fabs(re) > SMALLEST_NORMAL)
    a = std::atan(std::fabs(static_cast<double>(im) / re));
  else
    a = std::fabs(im) > SMALLEST_NORMAL ? PI_EXACT / 2 : 0.0;
  double r;
  if (re >= 0 && im >= 0)
    r = a;
  else if (re < 0 && im >= 0)
    r = PI_EXACT - a;
  else if (re < 0)
    r = -(PI_EXACT - a);
  else
    r = -a;
  return static_cast<float>(r);
}

float to_degrees(float radians) { return static_cast<float>(radians * 57.29577951308232); }
float to_radians(float degrees) { return static_cast<float>(degrees * 0.017453292519943295); }

int ToInt(const void* bytes) {
  const unsigned char* b = static_cast<const unsigned char*>(bytes);
  // Shifting unsigned values avoids signed overflow when the first byte is 0x80 or more; the bytes
  // 0, 0, 1, 2 give 258 whatever the host order.
  uint32_t v = static_cast<uint32_t>(b[0]) << 24 | static_cast<uint32_t>(b[1]) << 16 |
               static_cast<uint32_t>(b[2]) << 8 | static_cast<uint32_t>(b[3]);
  return static_cast<int>(v);
}

void* dec_swap_bytes(void* p) {
  unsigned char* b = static_cast<unsigned char*>(p);
  std::swap(b[0], b[3]);
  std::swap(b[1], b[2]);
  return p;
}

void* dec_swap_bytes_double(void* p) {
  unsigned char* b = static_cast<unsigned char*>(p);
  for (int i = 0; i < 4; ++i) std::swap(b[i], b[7 - i]);
  return p;
}

float ieee_dbl_to_native_float(uint32_t) { return 0.0f; }
