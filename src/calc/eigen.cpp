/*
 * Both entry points run the same Jacobi solver and then sort its output; prin_stress_strain builds
 * the matrix from six components and discards the eigenvectors. The solver rotates off-diagonal
 * elements to zero until the sum of their magnitudes is exactly zero. When the sweeps run out, a
 * line goes to stdout and the last values are still sorted and returned, with no status passed
 * back.
 */
#include "calc/eigen.h"

#include <cmath>
#include <cstdio>

namespace {

inline float fsqrt(float x) { return static_cast<float>(std::sqrt(static_cast<double>(x))); }

// Runs the sweeps on a (upper triangle) with d, v; false when they did not converge.
bool jacobi(float a[4][4], float* d, float v[4][4], int* nrot) {
  float b[4], z[4];
  for (int p = 1; p <= 3; ++p) {
    for (int q = 1; q <= 3; ++q) v[p][q] = p == q ? 1.0f : 0.0f;
    b[p] = d[p] = a[p][p];
    z[p] = 0.0f;
  }
  *nrot = 0;
  auto rotate = [](float& x, float& y, float s, float tau) {
    const float g = x, h = y;
    x = g - s * (h + g * tau);
    y = h + s * (g - h * tau);
  };
  for (int i = 1; i <= JACOBI_MAX_SWEEPS; ++i) {
    float sm = std::fabs(a[1][2]) + std::fabs(a[1][3]) + std::fabs(a[2][3]);
    if (sm == 0.0f) return true;
    // The first three sweeps skip small elements: with sm = 0.9 the limit is 0.02. From the fourth
    // sweep on the limit is 0.
    const float tresh = i < 4 ? 0.2f * sm / 9.0f : 0.0f;
    for (int p = 1; p <= 2; ++p)
      for (int q = p + 1; q <= 3; ++q) {
        const float g = 100.0f * std::fabs(a[p][q]);
        // volatile keeps the sums in single precision for the "x + g == x" tests.
        volatile float dp = std::fabs(d[p]) + g, dq = std::fabs(d[q]) + g;
        if (i > 4 && dp == std::fabs(d[p]) && dq == std::fabs(d[q])) {
          a[p][q] = 0.0f;
        } else if (std::fabs(a[p][q]) > tresh) {
          float h = d[q] - d[p];
          float t;
          volatile float hg = std::fabs(h) + g;
          // theta would be so large here that t = 1 / (2 * theta) = a / h is close enough, and
          // squaring it could overflow. h cannot be 0 in this branch, since g is above 0.
          if (hg == std::fabs(h)) {
            t = a[p][q] / h;
          } else {
            // Equal diagonals 2 and 2 with a[p][q] = 1 give theta = 0, t = 1 and new diagonals 1
            // and 3.
            const float theta = 0.5f * h / a[p][q];
            t = 1.0f / (std::fabs(theta) + fsqrt(theta * theta + 1.0f));
            if (theta < 0.0f) t = -t;
          }
          const float c = 1.0f / fsqrt(t * t + 1.0f);
          const float s = t * c;
          const float tau = s / (1.0f + c);
          h = t * a[p][q];
          z[p] -= h;
          z[q] += h;
          d[p] -= h;
          d[q] += h;
          a[p][q] = 0.0f;
          // Three ranges of j keep each access in the upper triangle; for p = 1, q = 3 only the
          // middle one runs, on a[1][2] and a[2][3].
          for (int j = 1; j < p; ++j) rotate(a[j][p], a[j][q], s, tau);
          for (int j = p + 1; j < q; ++j) rotate(a[p][j], a[j][q], s, tau);
          for (int j = q + 1; j <= 3; ++j) rotate(a[p][j], a[q][j], s, tau);
          for (int j = 1; j <= 3; ++j) rotate(v[j][p], v[j][q], s, tau);
          ++*nrot;
        }
      }
    for (int p = 1; p <= 3; ++p) {
      // Rebuilding d from its value at the start of the sweep plus the summed changes limits the
      // rounding error gathered over single rotations.
      b[p] += z[p];
      d[p] = b[p];
      z[p] = 0.0f;
    }
  }
  return false;
}

// Descending bubble sort; equal values keep their order.
void sort_desc(float* d, float v[4][4]) {
  for (int m = 3; m >= 2; --m) {
    bool swapped = false;
    for (int j = 1; j < m; ++j) {
      if (d[j] >= d[j + 1]) continue;
      const float t = d[j];
      d[j] = d[j + 1];
      d[j + 1] = t;
      for (int r = 1; r <= 3; ++r) {
        const float x = v[r][j];
        v[r][j] = v[r][j + 1];
        v[r][j + 1] = x;
      }
      swapped = true;
    }
    if (!swapped) break;
  }
}

}  // namespace

void prin_stress_strain(float t11, float t22, float t33, float t12, float t13, float t23, float* d, int* nrot) {
  float a[4][4] = {};
  a[1][1] = t11;
  a[2][2] = t22;
  a[3][3] = t33;
  a[1][2] = a[2][1] = t12;
  a[1][3] = a[3][1] = t13;
  a[2][3] = a[3][2] = t23;
  float v[4][4];
  // Sorted also without convergence, so callers taking the largest value get it.
  if (!jacobi(a, d, v, nrot)) fputs("Too many iterations in routine pstress\n", stdout);
  sort_desc(d, v);
}

void eigen(float a[4][4], float* d, float v[4][4], int* nrot) {
  if (!jacobi(a, d, v, nrot)) fputs("Too many iterations in routine eigen\n", stdout);
  sort_desc(d, v);
}
