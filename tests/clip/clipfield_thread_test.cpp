// The threaded plane field: the size at which the pool takes over, and values equal bit for bit
// to the serial pass at several pool sizes.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>
#include <vector>

#include "clip/clipfield.h"
#include "iso/isofield.h"
#include "model/part.h"
#include "server/server.h"
#include "server/threads.h"
#include "support/clipfieldfixture.h"

using namespace corvexa_test;

namespace {

class PlaneThreads : public ClipFieldTest {
 protected:
  int cloud(int client, int n, unsigned seed) {
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> u(-3.0f, 7.0f);
    std::vector<Pt> pts(static_cast<size_t>(n));
    for (Pt& p : pts) p = {u(rng), u(rng), u(rng)};
    return make_points_part(client, pts);
  }
  // The field and scale of a forced plane clip at the given pool size.
  std::vector<float> run(int client, int slot, int pool) {
    adjust_thread_pool(pool);
    const int parents[1] = {client};
    const float a[3] = {0.3f, -1.0f, 2.0f}, b[3] = {1.7f, 0.5f, -0.25f}, c[3] = {-0.5f, 2.5f, 1.0f};
    float level = 0.0f;
    EXPECT_EQ(planar_clip_field(1, parents, a, b, c, &level, CLIP_FIELD_PLANE, 1), 1);
    std::vector<float> v = field_values(slot);
    v.push_back(Xaxz11[slot]);
    return v;
  }
  static bool same_bits(const std::vector<float>& x, const std::vector<float>& y) {
    return x.size() == y.size() && std::memcmp(x.data(), y.data(), x.size() * sizeof(float)) == 0;
  }
};

TEST_F(PlaneThreads, PoolTakesPartsOfAtLeast19999Nodes) {
  const int small = cloud(1, 19998, 11);
  const int large = cloud(2, 19999, 12);
  const std::vector<float> small_serial = run(1, small, 0);
  const std::vector<float> large_serial = run(2, large, 0);
  int before = Planar_clip_pool_runs;
  EXPECT_TRUE(same_bits(run(1, small, 2), small_serial));
  EXPECT_EQ(Planar_clip_pool_runs, before) << "19,998 nodes stay on the main thread";
  EXPECT_TRUE(same_bits(run(2, large, 2), large_serial));
  EXPECT_EQ(Planar_clip_pool_runs, before + 1) << "19,999 nodes take the pool";
}

TEST_F(PlaneThreads, EveryPoolSizeGivesTheSerialBits) {
  const int s = cloud(1, 50021, 5);
  const std::vector<float> serial = run(1, s, 0);
  for (int pool : {2, 3, 7, 128}) {
    const int before = Planar_clip_pool_runs;
    EXPECT_TRUE(same_bits(run(1, s, pool), serial)) << pool << " threads";
    EXPECT_EQ(Planar_clip_pool_runs, before + 1) << pool;
  }
  // A slice count that leaves some threads one node and the last one the rest.
  const int odd = cloud(2, 19999, 9);
  const std::vector<float> odd_serial = run(2, odd, 0);
  EXPECT_TRUE(same_bits(run(2, odd, 128), odd_serial));
}

TEST_F(PlaneThreads, SliceBoundsCoverEveryNodeOnce) {
  // do_parallel_planar_clip directly, on a field pre-filled with a marker.
  const int s = cloud(1, 20000, 3);
  adjust_thread_pool(7);
  std::vector<float> f(20001, -777.0f);
  float scale = 0.0f;
  EXPECT_EQ(do_parallel_planar_clip(0, 0, 1, 0, 20001, Parts[s], f.data(), &scale, 7), 1);
  std::vector<float> g(20001, -777.0f);
  float gs = 0.0f;
  do_serial_planar_clip(0, 0, 1, 0, 20001, Parts[s], g.data(), &gs);
  EXPECT_EQ(scale, gs);
  EXPECT_EQ(f[0], -777.0f);
  EXPECT_TRUE(std::memcmp(f.data(), g.data(), f.size() * sizeof(float)) == 0);
}

TEST_F(PlaneThreads, FieldIsTheOneNodeFormulaBitForBit) {
  // The plane value in double rounded to float, the exact largest magnitude, the float scale and
  // its snap, node by node; part sizes that leave every remainder of the lane groups, coordinates
  // that put nodes on the plane, near it (snapped) and far from it.
  const double A = 0.5, B = -1.25, C = 2.0, D = 0.3;
  int client = 0;
  for (int n : {1, 2, 3, 5, 7, 4099, 20003}) {
    SCOPED_TRACE(n);
    std::mt19937 rng(static_cast<unsigned>(n));
    std::uniform_real_distribution<float> u(-4.0f, 4.0f);
    std::vector<Pt> pts(static_cast<size_t>(n));
    for (size_t i = 0; i < pts.size(); ++i) {
      Pt& q = pts[i];
      q = {u(rng), u(rng), u(rng)};
      if (i % 5 == 1) q[2] = static_cast<float>((-D - A * q[0] - B * q[1]) / C);  // on or next to the plane
    }
    const int s = make_points_part(++client, pts);
    ASSERT_GE(s, 0);
    for (int pool : {0, 3}) {
      adjust_thread_pool(pool);
      std::vector<float> got(static_cast<size_t>(n) + 1, -777.0f), want(got);
      float scale = 0.0f;
      if (pool == 0) do_serial_planar_clip(A, B, C, D, n + 1, Parts[s], got.data(), &scale);
      else do_parallel_planar_clip(A, B, C, D, n + 1, Parts[s], got.data(), &scale, pool);
      double m = 0.0;
      for (int k = 1; k <= n; ++k) {
        const double f = A * Parts[s]->coords[0][k] + B * Parts[s]->coords[1][k] + C * Parts[s]->coords[2][k] + D;
        want[k] = static_cast<float>(f);
        m = std::fabs(f) > m ? std::fabs(f) : m;
      }
      const float sc = m > 0.0 ? static_cast<float>(1.0 / m) : 1.0f;
      int snapped = 0;
      for (int k = 1; k <= n; ++k) {
        const float v = want[k] * sc;
        want[k] = (v < Machine_Eps && v > -Machine_Eps) ? 0.0f : v;
        snapped += want[k] == 0.0f;
      }
      EXPECT_EQ(scale, sc) << pool;
      EXPECT_TRUE(std::memcmp(got.data(), want.data(), got.size() * sizeof(float)) == 0) << pool << " threads";
      if (n > 100) {
        EXPECT_GT(snapped, 0);
      }
    }
  }
}

}  // namespace
