// Jacobi eigen solvers: the fixed cases, untouched entries, and random matrices against a
// double-precision closed form.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>

#include "calc/eigen.h"

namespace {

// Fills entries the solver must not write, so any stray write shows up. It differs from every
// value the fixed cases produce.
constexpr float SENTINEL = 99.0f;

// Matrices are stored from index 1, so row 0 and column 0 are spare and keep the sentinel.
struct Mat {
  float a[4][4];
  Mat() {
    for (auto& r : a)
      for (float& x : r) x = SENTINEL;
  }
  // The arguments are the diagonal first, then a12, a13 and a23, not row by row. Both triangles
  // are filled because the solver works in the upper one and the tests check that the lower one
  // survives.
  void set(double a11, double a22, double a33, double a12, double a13, double a23) {
    a[1][1] = static_cast<float>(a11);
    a[2][2] = static_cast<float>(a22);
    a[3][3] = static_cast<float>(a33);
    a[1][2] = a[2][1] = static_cast<float>(a12);
    a[1][3] = a[3][1] = static_cast<float>(a13);
    a[2][3] = a[3][2] = static_cast<float>(a23);
  }
};

TEST(Eigen, FixedCases) {
  const float h = 0.70710677f;
  // Each cols[j] is the eigenvector of d[j], so it is compared with column j + 1 of v. In the
  // first case 3, 5, 1 is sorted to 5, 3, 1 without a rotation, and the first two columns swap
  // along with the values.
  struct Case {
    const char* what;
    double m[6];  // a11 a22 a33 a12 a13 a23
    float d[3];
    float cols[3][3];
    int rotations;
  } cases[] = {
      {"diagonal", {3, 5, 1, 0, 0, 0}, {5, 3, 1}, {{0, 1, 0}, {1, 0, 0}, {0, 0, 1}}, 0},
      {"a12 = 1", {0, 0, 0, 1, 0, 0}, {1, 0, -1}, {{h, h, 0}, {0, 0, 1}, {h, -h, 0}}, 1},
      {"equal values keep their order", {2, 2, 3, 1, 0, 0}, {3, 3, 1}, {{h, h, 0}, {0, 0, 1}, {h, -h, 0}}, 1},
  };
  for (const Case& c : cases) {
    Mat m;
    m.set(c.m[0], c.m[1], c.m[2], c.m[3], c.m[4], c.m[5]);
    float d[4] = {SENTINEL, 0, 0, 0};
    float v[4][4];
    for (auto& r : v)
      for (float& x : r) x = SENTINEL;
    int nrot = -1;
    eigen(m.a, d, v, &nrot);
    EXPECT_EQ(nrot, c.rotations) << c.what;
    // An eigenvector is defined only up to its sign, so absolute values are compared here and the
    // signs are pinned separately below.
    for (int j = 0; j < 3; ++j) {
      EXPECT_NEAR(d[j + 1], c.d[j], 1e-6) << c.what;
      for (int i = 0; i < 3; ++i) EXPECT_NEAR(std::fabs(v[i + 1][j + 1]), std::fabs(c.cols[j][i]), 1e-6) << c.what;
    }
    // Entry 0, row and column 0 untouched; the lower triangle and the diagonal as given.
    EXPECT_EQ(d[0], SENTINEL);
    for (int k = 0; k < 4; ++k) {
      EXPECT_EQ(m.a[0][k], SENTINEL);
      EXPECT_EQ(m.a[k][0], SENTINEL);
      EXPECT_EQ(v[0][k], SENTINEL);
      EXPECT_EQ(v[k][0], SENTINEL);
    }
    EXPECT_EQ(m.a[2][1], static_cast<float>(c.m[3]));
    EXPECT_EQ(m.a[3][1], static_cast<float>(c.m[4]));
    EXPECT_EQ(m.a[3][2], static_cast<float>(c.m[5]));
    EXPECT_EQ(m.a[1][1], static_cast<float>(c.m[0]));
    // Without a rotation nothing has been eliminated, so the zero is asked for only after one.
    if (c.rotations > 0) {
      EXPECT_EQ(m.a[1][2], 0.0f) << "upper triangle destroyed";
    }
  }
  // The signs of the a12 = 1 case are those of the rotation.
  Mat m;
  m.set(0, 0, 0, 1, 0, 0);
  float d[4], v[4][4];
  int nrot;
  eigen(m.a, d, v, &nrot);
  EXPECT_FLOAT_EQ(v[1][1], h);
  EXPECT_FLOAT_EQ(v[2][1], h);
  EXPECT_FLOAT_EQ(v[1][3], h);
  EXPECT_FLOAT_EQ(v[2][3], -h);
}

// The arguments follow the order of Mat::set, giving the rows 1 2 3, 2 4 5 and 3 5 6. The three
// values add up to the trace, 11. More than three rotations means that one pass over the three
// off-diagonal entries was not enough.
TEST(Eigen, PrincipalValues) {
  float d[4] = {SENTINEL, 0, 0, 0};
  int nrot = 0;
  prin_stress_strain(1, 4, 6, 2, 3, 5, d, &nrot);
  EXPECT_NEAR(d[1], 11.3448, 1e-4);
  EXPECT_NEAR(d[2], 0.1709, 1e-4);
  EXPECT_NEAR(d[3], -0.5157, 1e-4);
  EXPECT_GT(nrot, 3);
  EXPECT_EQ(d[0], SENTINEL);
  // A diagonal matrix is only sorted, so the values can be compared exactly.
  prin_stress_strain(3, 5, 1, 0, 0, 0, d, &nrot);
  EXPECT_EQ(nrot, 0);
  EXPECT_EQ(d[1], 5.0f);
  EXPECT_EQ(d[3], 1.0f);
}

// Eigenvalues of a symmetric 3 x 3 matrix in closed form (trigonometric), largest first.
void closed_form(const double m[3][3], double out[3]) {
  const double p1 = m[0][1] * m[0][1] + m[0][2] * m[0][2] + m[1][2] * m[1][2];
  const double q = (m[0][0] + m[1][1] + m[2][2]) / 3.0;
  const double p2 = (m[0][0] - q) * (m[0][0] - q) + (m[1][1] - q) * (m[1][1] - q) + (m[2][2] - q) * (m[2][2] - q) + 2 * p1;
  const double p = std::sqrt(p2 / 6.0);
  // Here the matrix is a multiple of the identity, and the scaling below would divide by zero.
  if (p == 0.0) {
    out[0] = out[1] = out[2] = q;
    return;
  }
  double b[3][3];
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) b[i][j] = (m[i][j] - (i == j ? q : 0.0)) / p;
  const double det = b[0][0] * (b[1][1] * b[2][2] - b[1][2] * b[2][1]) - b[0][1] * (b[1][0] * b[2][2] - b[1][2] * b[2][0]) +
                     b[0][2] * (b[1][0] * b[2][1] - b[1][1] * b[2][0]);
  // Rounding can push half the determinant just past 1 or -1, where acos would return NaN.
  const double r = std::clamp(det / 2.0, -1.0, 1.0);
  // The angle lies between 0 and pi/3, which makes out[0] the largest and out[2] the smallest; the
  // middle one follows from the trace. With only a12 = 1, q is 0, p is 0.577 and phi is pi/6,
  // giving 1, 0 and -1.
  const double phi = std::acos(r) / 3.0;
  out[0] = q + 2 * p * std::cos(phi);
  out[2] = q + 2 * p * std::cos(phi + 2.0 * M_PI / 3.0);
  out[1] = 3 * q - out[0] - out[2];
}

TEST(Eigen, RandomSymmetricMatrices) {
  std::mt19937 rng(12345);
  std::uniform_real_distribution<float> u(-10.0f, 10.0f);
  for (int k = 0; k < 100000; ++k) {
    float e[6];
    for (float& x : e) x = u(rng);
    if (k % 7 == 0) e[3] = e[4] = 0;  // some already partly diagonal
    Mat m;
    m.set(e[0], e[1], e[2], e[3], e[4], e[5]);
    double full[3][3] = {{e[0], e[3], e[4]}, {e[3], e[1], e[5]}, {e[4], e[5], e[2]}};
    double norm = 0;
    for (auto& r : full)
      for (double x : r) norm += x * x;
    // The tolerances below scale with this norm, since single-precision error grows with the size
    // of the entries.
    norm = std::sqrt(norm);
    float d[4], v[4][4];
    int nrot;
    eigen(m.a, d, v, &nrot);
    double want[3];
    closed_form(full, want);
    for (int j = 0; j < 3; ++j) ASSERT_NEAR(d[j + 1], want[j], 1e-5 * norm) << k;
    for (int j = 1; j <= 3; ++j) {
      for (int l = 1; l <= 3; ++l) {
        double dot = 0;
        // The columns of v must be orthonormal: 1 against themselves, 0 against each other.
        for (int i = 1; i <= 3; ++i) dot += static_cast<double>(v[i][j]) * v[i][l];
        ASSERT_NEAR(dot, j == l ? 1.0 : 0.0, 1e-5) << k;
      }
      // Length of A v - d v, taken with the untouched double copy because the solver overwrites
      // part of m.a. That copy counts from 0 and v from 1, hence the shifted indices.
      double res = 0;
      for (int i = 0; i < 3; ++i) {
        double av = 0;
        for (int c = 0; c < 3; ++c) av += full[i][c] * v[c + 1][j];
        res += (av - d[j] * v[i + 1][j]) * (av - d[j] * v[i + 1][j]);
      }
      ASSERT_LE(std::sqrt(res), 1e-5 * norm) << k;
    }
    float pd[4];
    int pr;
    prin_stress_strain(e[0], e[1], e[2], e[3], e[4], e[5], pd, &pr);
    // Exact equality is intended: both entry points must give the same values and rotation count
    // for the same six numbers.
    for (int j = 1; j <= 3; ++j) ASSERT_EQ(pd[j], d[j]) << k;
    ASSERT_EQ(pr, nrot);
  }
}

}  // namespace
