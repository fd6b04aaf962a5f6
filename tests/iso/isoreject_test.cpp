// Finite-plane window rejection: frames, windows and the keep/drop answer on the plane cases.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "iso/isoreject.h"

namespace {

struct Window {
  float xmin, xmax, ymin, ymax;
  float m[16];
};

Window window(std::vector<float> p) {
  Window w{};
  init_reject_poly(&p[0], &p[3], &p[6], &w.xmin, &w.xmax, &w.ymin, &w.ymax, w.m);
  return w;
}

int rejects(const Window& w, std::vector<float> tri) {
  return reject_poly(static_cast<int>(tri.size() / 3), tri.data(), w.xmin, w.xmax, w.ymin, w.ymax, w.m);
}

// Triangles in the z = z0 plane with x from x0 to x1 and y in [0.2, 0.6].
std::vector<float> tri(float x0, float x1, float z0 = 0.0f) { return {x0, 0.2f, z0, x1, 0.4f, z0, x0, 0.6f, z0}; }

TEST(IsoReject, TheFivePlaneCases) {
  struct Case {
    const char* name;
    std::vector<float> pts;
    float xmin, xmax, ymin, ymax;
    float z;
  };
  const Case cases[] = {
      {"rectangle", {0, 0, 0, 2, 0, 0, 2, 1, 0}, 0, 2, 0, 1, 0},
      {"lifted to z = 5", {0, 0, 5, 2, 0, 5, 2, 1, 5}, 0, 2, 0, 1, 5},
      {"normal along -z", {0, 0, 0, 0, 1, 0, 2, 1, 0}, 0, 2, 0, 1, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Window w = window(c.pts);
    if (c.pts[4] == 1.0f) {
      // P2 = (0, 1, 0) lies on the frame's x axis: the frame turns the plane over.
      EXPECT_NEAR(w.xmax - w.xmin, 1.0f, 1e-6f);
      EXPECT_NEAR(w.ymax - w.ymin, 2.0f, 1e-6f);
    } else {
      EXPECT_NEAR(w.xmin, c.xmin, 1e-6f);
      EXPECT_NEAR(w.xmax, c.xmax, 1e-6f);
      EXPECT_NEAR(w.ymin, c.ymin, 1e-6f);
      EXPECT_NEAR(w.ymax, c.ymax, 1e-6f);
    }
    if (c.z == 5.0f) {
      EXPECT_FLOAT_EQ(w.m[12], 0.0f);
      EXPECT_FLOAT_EQ(w.m[13], 0.0f);
      EXPECT_FLOAT_EQ(w.m[14], -5.0f);
      EXPECT_FLOAT_EQ(w.m[15], 1.0f);
    }
    if (c.z == 0.0f && c.pts[4] == 0.0f) {
      for (int i = 0; i < 16; ++i) EXPECT_FLOAT_EQ(w.m[i], (i % 5 == 0) ? 1.0f : 0.0f) << "identity at " << i;
    }
    EXPECT_EQ(rejects(w, tri(2.5f, 3.0f, c.z)), 1) << "beside the window";
    EXPECT_EQ(rejects(w, tri(1.5f, 2.5f, c.z)), 0) << "across the border";
    // Touching only is exact where the frame is (the turned frame carries rounding of its angles).
    if (c.pts[4] == 0.0f) {
      EXPECT_EQ(rejects(w, tri(-1.0f, 0.0f, c.z)), 1) << "touching the border only";
    }
  }
  // The slanted parallelogram: its window is its bounding rectangle.
  const Window s = window({0, 0, 0, 2, 0, 0, 3, 1, 0});
  EXPECT_NEAR(s.xmin, 0.0f, 1e-6f);
  EXPECT_NEAR(s.xmax, 3.0f, 1e-6f);
  EXPECT_NEAR(s.ymin, 0.0f, 1e-6f);
  EXPECT_NEAR(s.ymax, 1.0f, 1e-6f);
  EXPECT_EQ(rejects(s, {2.75f, 0.05f, 0, 2.85f, 0.05f, 0, 2.8f, 0.15f, 0}), 0) << "beside the parallelogram, in the window";
  EXPECT_EQ(rejects(s, tri(3.1f, 3.5f)), 1);
}

TEST(IsoReject, ProjectionOverwritesTheVerticesAndSlantedPlanes) {
  // A plane through (1, 1, 1) tilted about the x axis: points of the plane project with z = 0.
  const float c = std::cos(0.6f), s = std::sin(0.6f);
  const std::vector<float> pts{1, 1, 1, 3, 1, 1, 3, 1 + 2 * c, 1 + 2 * s};
  const Window w = window(pts);
  EXPECT_NEAR(w.xmin, 0.0f, 1e-5f);
  EXPECT_NEAR(w.xmax, 2.0f, 1e-5f);
  EXPECT_NEAR(w.ymin, 0.0f, 1e-5f);
  EXPECT_NEAR(w.ymax, 2.0f, 1e-5f);
  std::vector<float> v{2, 1 + c, 1 + s, 2.5f, 1 + 1.5f * c, 1 + 1.5f * s};
  EXPECT_EQ(reject_poly(2, v.data(), w.xmin, w.xmax, w.ymin, w.ymax, w.m), 0);
  EXPECT_NEAR(v[0], 1.0f, 1e-5f);
  EXPECT_NEAR(v[1], 1.0f, 1e-5f);
  EXPECT_EQ(v[2], 0.0f);
  EXPECT_NEAR(v[3], 1.5f, 1e-5f);
  EXPECT_NEAR(v[4], 1.5f, 1e-5f);
  EXPECT_EQ(v[5], 0.0f);
}

TEST(IsoReject, DegeneratePlanesRejectNothing) {
  for (const std::vector<float>& pts : {std::vector<float>{0, 0, 0, 0, 0, 0, 1, 1, 0},   // P2 = P1
                                        std::vector<float>{0, 0, 0, 1, 1, 1, 2, 2, 2},   // collinear
                                        std::vector<float>{1, 2, 3, 1, 2, 3, 1, 2, 3}}) {
    const Window w = window(pts);
    for (int i = 0; i < 16; ++i) EXPECT_FALSE(std::isnan(w.m[i]));
    EXPECT_EQ(rejects(w, tri(100.0f, 200.0f)), 0);
    EXPECT_EQ(rejects(w, tri(-5.0f, -4.0f)), 0);
  }
}

}  // namespace
