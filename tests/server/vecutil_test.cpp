// Vector, matrix and coordinate routines: products and their precision, transforms and the
// inverse (also where a pivot is zero), coordinate conversions at the axes and quadrants,
// segment tests, complex angles, units and byte order.
#include "server/vecutil.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>

#include "server/server.h"

namespace {

constexpr double PI = 3.141592653589793;

template <class T>
void expect_identity_product(const T* m, const T* inv, double tol, const std::string& what) {
  for (int i = 0; i < 4; ++i)
    for (int j = 0; j < 4; ++j) {
      double s = 0;
      for (int k = 0; k < 4; ++k) s += static_cast<double>(inv[4 * i + k]) * m[4 * k + j];
      EXPECT_NEAR(s, i == j ? 1.0 : 0.0, tol) << what << " (" << i << "," << j << ")";
    }
}

struct MatrixCase {
  const char* what;
  double m[16];
};

const MatrixCase Regular_matrices[] = {
    {"rotation, scale and translation",
     {1.7320508, 1.0, 0, 0, -1.0, 1.7320508, 0, 0, 0, 0, 2.0, 0, 1.0, 2.0, 3.0, 1.0}},
    {"zero pivot swapped with the last row", {0, 2, 0, 0, 0, 1, 3, 0, 0, 0, 1, 4, 5, 0, 0, 1}},
    {"zero pivot, rows 1 and 3 both usable", {0, 1, 2, 0, 3, 0, 1, 0, 0, 0, 1, 0, 4, 1, 0, 1}},
    // The leading 2x2 block is singular although the matrix is not: the pivot of row 1 becomes
    // zero only during elimination.
    {"pivot vanishing during elimination", {1, 1, 0, 0, 1, 1, 1, 0, 0, 1, 0, 0, 0, 0, 0, 1}},
    {"permutation", {0, 0, 0, 1, 0, 0, 1, 0, 1, 0, 0, 0, 0, 1, 0, 0}},
    {"general", {4, -2, 1, 0.5, 3, 6, -4, 2, 2, 1, 8, -1, 1, -1, 2, 5}},
};

TEST(Matrices, InverseTimesMatrixIsIdentity) {
  for (const MatrixCase& c : Regular_matrices) {
    float mf[16], invf[16];
    double md[16], invd[16];
    for (int i = 0; i < 16; ++i) {
      mf[i] = invf[i] = static_cast<float>(c.m[i]);
      md[i] = invd[i] = c.m[i];
    }
    inv4x4(invf);
    inv4x4_d(invd);
    expect_identity_product(mf, invf, 1e-5, std::string(c.what) + " float");
    expect_identity_product(md, invd, 1e-12, std::string(c.what) + " double");
  }
}

TEST(Matrices, TinyEntriesCountAsZero) {
  float mf[16];
  double md[16];
  init_matrix(mf);
  init_matrix_d(md);
  mf[1] = 5e-10f;
  md[1] = 5e-11;
  inv4x4(mf);
  inv4x4_d(md);
  EXPECT_EQ(mf[1], 0.0f);
  EXPECT_EQ(md[1], 0.0);
  float big[16];
  init_matrix(big);
  big[1] = 2e-9f;  // above the float threshold: inverted
  inv4x4(big);
  EXPECT_FLOAT_EQ(big[1], -2e-9f);
}

TEST(Matrices, SingularInputGivesAFiniteResult) {
  double m[16] = {1, 2, 3, 4, 2, 4, 6, 8, 0, 0, 1, 0, 0, 0, 0, 1};
  inv4x4_d(m);
  for (double v : m) EXPECT_TRUE(std::isfinite(v));
  // Every pivot is zero: no row is scaled or eliminated, the identity half is what is left.
  float z[16] = {};
  inv4x4(z);
  for (int i = 0; i < 16; ++i) EXPECT_EQ(z[i], i % 5 == 0 ? 1.0f : 0.0f);
}

TEST(Matrices, ProductsAndPointTransforms) {
  float a[16], b[16], c[16];
  for (int i = 0; i < 16; ++i) {
    a[i] = static_cast<float>(i + 1);
    b[i] = static_cast<float>(16 - i);
    c[i] = -9.0f;
  }
  // Only the top-left 2 x 3 block with inner size 2 is formed.
  EXPECT_EQ(mult_matrix(a, b, c, 2, 2, 3), 2);
  EXPECT_EQ(c[0], 1 * 16 + 2 * 12.0f);
  EXPECT_EQ(c[2], 1 * 14 + 2 * 10.0f);
  EXPECT_EQ(c[4 + 1], 5 * 15 + 6 * 11.0f);
  EXPECT_EQ(c[3], -9.0f);
  EXPECT_EQ(c[8], -9.0f);

  double id[16], r[16];
  init_matrix_d(id);
  EXPECT_EQ(mult_matrix_d(id, id, r, 4, 4, 4), 4);
  for (int i = 0; i < 16; ++i) EXPECT_EQ(r[i], id[i]);

  // Row vectors: a quarter turn about z takes x to y, then the translation of row 3.
  float m[16];
  init_matrix(m);
  m[0] = 0, m[1] = 1, m[4] = -1, m[5] = 0;
  m[12] = 10, m[13] = 20, m[14] = 30;
  m[3] = m[7] = m[11] = 99;  // column 3 is not used by the point transform
  float p[3] = {1, 2, 3};
  premult(p, m);
  EXPECT_FLOAT_EQ(p[0], 10 - 2);
  EXPECT_FLOAT_EQ(p[1], 20 + 1);
  EXPECT_FLOAT_EQ(p[2], 33);
  double md[16], pd[4] = {1, 2, 3, 777};
  for (int i = 0; i < 16; ++i) md[i] = m[i];
  premult_d(pd, md);
  EXPECT_DOUBLE_EQ(pd[0], 8);
  EXPECT_DOUBLE_EQ(pd[1], 21);
  EXPECT_DOUBLE_EQ(pd[2], 33);
  EXPECT_EQ(pd[3], 777);
}

TEST(Vectors, ProductsRoundOnce) {
  float a[3] = {2, 3, 4}, b[3] = {5, 6, 7}, out[3];
  cross_prod(a, b, out);
  EXPECT_EQ(out[0], 3 * 7 - 6 * 4.0f);
  EXPECT_EQ(out[1], 5 * 4 - 2 * 7.0f);
  EXPECT_EQ(out[2], 2 * 6 - 5 * 3.0f);
  EXPECT_EQ(dot_prod(a, b), 56.0f);
  double ad[3] = {2, 3, 4}, bd[3] = {5, 6, 7}, od[3];
  cross_prod_double(ad, bd, od);
  EXPECT_EQ(od[0], -3.0);
  EXPECT_EQ(od[1], 6.0);
  EXPECT_EQ(od[2], -3.0);
  cross_prod(a, b, a);  // out may be an input
  EXPECT_EQ(a[0], -3.0f);
  EXPECT_EQ(a[2], -3.0f);

  // Single-type sums would lose the 1 against 1e8 (1e17 for doubles).
  float big[3] = {1e8f, 1.0f, -1e8f}, ones[3] = {1, 1, 1};
  EXPECT_EQ(dot_prod(big, ones), 1.0f);
  double bigd[3] = {1e17, 1.0, -1e17}, onesd[3] = {1, 1, 1};
  EXPECT_EQ(dot_prod_double(bigd, onesd), 1.0);
}

TEST(Vectors, Normalisation) {
  float v[3] = {3, 4, 0};
  normlz(v);
  EXPECT_FLOAT_EQ(v[0], 0.6f);
  EXPECT_FLOAT_EQ(v[1], 0.8f);
  EXPECT_EQ(v[2], 0.0f);
  float z[3] = {0, 0, 0};
  normlz(z);
  EXPECT_EQ(z[0], 0.0f);
  EXPECT_FALSE(std::isnan(z[1]));
  double d[3] = {0, -2, 0}, zd[3] = {0, 0, 0};
  normlz_d(d);
  normlz_d(zd);
  EXPECT_EQ(d[1], -1.0);
  EXPECT_EQ(zd[0], 0.0);
  float tiny[3] = {1e-30f, 0, 0};  // no tolerance: tiny vectors are scaled too
  normlz(tiny);
  EXPECT_FLOAT_EQ(tiny[0], 1.0f);
}

TEST(Coordinates, CartesianToCylindrical) {
  struct Case {
    float p[3];
    float r, theta, z;
    float y_after;
  } cases[] = {
      {{1, 5e-7f, 2}, 1, 0, 2, 0},
      {{-1, 0, 0}, 1, 3.141592654f, 0, 0},
      {{0, -1, 0}, 1, 3 * 1.5707964f, 0, -1},
      {{0, 0, 7}, 0, 0, 7, 0},
      {{1, 1, 0}, std::sqrt(2.0f), PI / 4, 0, 1},
      {{-1, 1, 0}, std::sqrt(2.0f), 3 * PI / 4, 0, 1},
      {{-1, -1, 0}, std::sqrt(2.0f), 5 * PI / 4, 0, -1},
      {{1, -1, -3}, std::sqrt(2.0f), 7 * PI / 4, -3, -1},
      {{0, 2, 0}, 2, 1.5707964f, 0, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.p[0] << "," << c.p[1] << "," << c.p[2]);
    float p[3] = {c.p[0], c.p[1], c.p[2]}, out[3];
    cartesian_to_cylindrical(p, out);
    EXPECT_NEAR(out[0], c.r, 1e-6);
    EXPECT_NEAR(out[1], c.theta, 2e-6);
    EXPECT_EQ(out[2], c.z);
    EXPECT_EQ(p[1], c.y_after);
    double pd[3] = {c.p[0], c.p[1], c.p[2]}, od[3];
    cartesian_to_cylindrical_d(pd, od);
    EXPECT_NEAR(od[0], c.r, 1e-6);
    EXPECT_NEAR(od[1], c.theta, 2e-6);
    EXPECT_EQ(pd[1], c.y_after);
    float back[3];
    cylindrical_to_cartesian(out, back);
    EXPECT_NEAR(back[0], c.p[0], 1e-5);
    EXPECT_NEAR(back[1], c.y_after, 1e-5);
  }
}

TEST(Coordinates, CartesianToSpherical) {
  struct Case {
    float p[3];
    float r, theta, phi;
  } cases[] = {
      {{0, 0, -2}, 2, 3.141592654f, 0},
      {{0, 0, 0}, 0, 0, 0},
      {{1, 0, 0}, 1, 1.5707964f, 0},
      {{0, 0, 3}, 3, 0, 0},
      {{1, 1, std::sqrt(2.0f)}, 2, PI / 4, PI / 4},
      {{-1, 0, -1}, std::sqrt(2.0f), 3 * PI / 4, PI},
      {{0, -2, 0}, 2, 1.5707964f, 3 * 1.5707964f},
      // Off the axis but within the axis tolerance of the origin: a finite, positive radius.
      {{5e-7f, 0, 5e-7f}, 7.0710678e-7f, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.p[0] << "," << c.p[1] << "," << c.p[2]);
    float out[3];
    float p[3] = {c.p[0], c.p[1], c.p[2]};
    cartesian_to_spherical(p, out);
    EXPECT_NEAR(out[0], c.r, 1e-6 * (1 + c.r));
    EXPECT_NEAR(out[1], c.theta, 2e-6);
    EXPECT_NEAR(out[2], c.phi, 2e-6);
    EXPECT_EQ(memcmp(p, c.p, sizeof p), 0);  // the point is not changed
    if (c.r > 1e-3) {
      float back[3];
      spherical_to_cartesian(out, back);
      for (int k = 0; k < 3; ++k) EXPECT_NEAR(back[k], c.p[k], 1e-5);
    }
  }
}

TEST(Segments, DistanceAndSide) {
  measure_machine_tolerances();
  struct Case {
    double ax, ay, bx, by, px, py;
    float dist;
    int side;
  } cases[] = {
      {0, 0, 1, 0, 2, 1, std::sqrt(2.0f), 1},   // beyond B
      {0, 0, 1, 0, 0.5, -1, 1, -1},             // beside the segment
      {0, 0, 1, 0, -3, 4, 5, 1},                // before A
      {0, 0, 1, 0, 0.5, 0, 0, 0},               // on it
      {0, 0, 1, 0, 7, 0, 6, 0},                 // on the line, beyond B
      {1, 1, 1, 1, 4, 5, 5, 0},                 // zero length: distance to the end point
      {2, 2, 0, 0, 0, 2, std::sqrt(2.0f), -1},  // direction matters for the side
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.px << "," << c.py);
    int side = 99;
    EXPECT_FLOAT_EQ(distance_to_seg(c.ax, c.ay, c.bx, c.by, c.px, c.py, &side), c.dist);
    EXPECT_EQ(side, c.side);
    EXPECT_EQ(side_of_seg(c.ax, c.ay, c.bx, c.by, c.px, c.py), c.side);
  }
  EXPECT_EQ(side_of_seg(0, 0, 1, 0, 0.5, 1e-20), 0);  // inside the dead zone
}

TEST(Complex, ModulusAndArgument) {
  struct Case {
    float re, im;
    float arg;
  } cases[] = {
      {-1, 0, PI},         {0, -1, -PI / 2},      {0, 0, 0},        {0, 1, PI / 2},      {1, 1, PI / 4},
      {-1, 1, 3 * PI / 4}, {-1, -1, -3 * PI / 4}, {1, -1, -PI / 4}, {1e-39f, 1, PI / 2}, {-2, -0.0f, PI},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.re << "," << c.im);
    EXPECT_FLOAT_EQ(complex_argument(c.re, c.im), c.arg);
  }
  EXPECT_EQ(complex_modulus(3, -4), 5.0f);
  EXPECT_EQ(complex_modulus(0, 0), 0.0f);
}

TEST(Units, AnglesAndBytes) {
  EXPECT_FLOAT_EQ(to_degrees(static_cast<float>(PI)), 180.0f);
  EXPECT_FLOAT_EQ(to_radians(90.0f), static_cast<float>(PI / 2));
  const unsigned char b1[4] = {0x01, 0x02, 0x03, 0x04}, b2[4] = {0xFF, 0xFF, 0xFF, 0xFE};
  EXPECT_EQ(ToInt(b1), 0x01020304);
  EXPECT_EQ(ToInt(b2), -2);
  unsigned char w[4] = {1, 2, 3, 4};
  EXPECT_EQ(dec_swap_bytes(w), static_cast<void*>(w));
  EXPECT_EQ(std::string(reinterpret_cast<char*>(w), 4), std::string("\x04\x03\x02\x01", 4));
  double d = 1.0;
  unsigned char want[8];
  memcpy(want, &d, 8);
  EXPECT_EQ(dec_swap_bytes_double(&d), static_cast<void*>(&d));
  unsigned char got[8];
  memcpy(got, &d, 8);
  for (int i = 0; i < 8; ++i) EXPECT_EQ(got[i], want[7 - i]);
  EXPECT_EQ(ieee_dbl_to_native_float(0x3FF00000u), 0.0f);
}

}  // namespace
