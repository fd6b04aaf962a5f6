// Eight threads extruding elements of one planar part, each in its own extrusion slot: every
// extrusion uses a whole normal of the plane (one of its two orientations), whichever thread
// stored the part's normal first.
#include <gtest/gtest.h>

#include <atomic>
#include <barrier>
#include <cmath>
#include <thread>
#include <vector>

#include "elements/extrude.h"
#include "elements/metric.h"
#include "model/part.h"
#include "ownformat/geom.h"
#include "server/server.h"

namespace {

constexpr int kThreads = 8;
constexpr int kRounds = 200;
constexpr int kElemsPerRound = 16;

TEST(ExtrudeThreads, PlanarNormalIsPublishedWhole) {
  measure_machine_tolerances();
  Zomp2d = 0;
  PART part{};
  part.twod = 1;
  // The plane's unit normal; elements of even threads run one way round, odd the other.
  const double len = std::sqrt(1.0 + 4.0 + 0.25);
  const double n[3] = {1 / len, -2 / len, 0.5 / len};
  // Two tangents of the plane.
  const double t1[3] = {2 / std::sqrt(5.0), 1 / std::sqrt(5.0), 0};
  const double t2[3] = {n[1] * t1[2] - n[2] * t1[1], n[2] * t1[0] - n[0] * t1[2], n[0] * t1[1] - n[1] * t1[0]};
  std::atomic<int> bad{0};
  std::barrier sync(kThreads + 1);
  std::vector<std::thread> pool;
  for (int th = 0; th < kThreads; ++th) {
    pool.emplace_back([&, th] {
      const int slot = th + 1;
      for (int round = 0; round < kRounds; ++round) {
        sync.arrive_and_wait();  // the main thread has cleared the part's normal
        for (int e = 0; e < kElemsPerRound; ++e) {
          double x[5] = {}, y[5] = {}, z[5] = {};
          const double corner[4][2] = {{0, 0}, {0, 1}, {1, 1}, {1, 0}};
          for (int k = 0; k < 4; ++k) {
            const int kk = (th % 2) ? 3 - k : k;
            const double u = corner[kk][0] + e, v = corner[kk][1] + th;
            x[k + 1] = u * t1[0] + v * t2[0];
            y[k + 1] = u * t1[1] + v * t2[1];
            z[k + 1] = u * t1[2] + v * t2[2];
          }
          double jac[6], inv[6], area;
          if (metric_4q(x, y, z, 0.1, 0.2, jac, inv, &area, METRIC_MODE_ALL, &part, 1, slot) != 1) ++bad;
          const double o[3] = {Extrude_cache.x[slot][5] - x[1], Extrude_cache.y[slot][5] - y[1],
                               Extrude_cache.z[slot][5] - z[1]};
          const double plus = std::fabs(o[0] - n[0]) + std::fabs(o[1] - n[1]) + std::fabs(o[2] - n[2]);
          const double minus = std::fabs(o[0] + n[0]) + std::fabs(o[1] + n[1]) + std::fabs(o[2] + n[2]);
          if (plus > 1e-6 && minus > 1e-6) ++bad;
          if (std::fabs(area - 1.0) > 1e-9) ++bad;
        }
        sync.arrive_and_wait();  // round done
      }
    });
  }
  for (int round = 0; round < kRounds; ++round) {
    part.plane_normal_set = 0;  // emptied between rounds, as a rebuild does
    sync.arrive_and_wait();
    sync.arrive_and_wait();
    EXPECT_EQ(part.plane_normal_set, 1);
  }
  for (auto& t : pool) t.join();
  EXPECT_EQ(bad.load(), 0);
  Zomp2d = 1;
}

}  // namespace
