// The sure rejection before the hexa8 test never turns away a point the test takes: points
// around the limits of the natural box and of the residual, on unit, scaled, far-off, distorted
// and tiny elements, with the tolerant and the exact limits. It must also turn away most
// points well outside, or it buys nothing.
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

#include "elements/shape.h"
#include "model/part.h"
#include "support/elemfixture.h"
#include "support/partfixture.h"

using namespace corvexa_test;

namespace {

class HexReject : public ElementTest {};

TEST_F(HexReject, NeverTurnsAwayAPointTheTestTakes) {
  struct Case {
    const char* what;
    double scale, offset, distortion;
    bool aligned;  // faces along the model axes: the box of the image is tight there
  } cases[] = {{"unit, aligned", 0.5, 0.0, 0.0, true},
               {"scaled, moved, aligned", 3.5, 30.0, 0.0, true},
               {"far from the origin, aligned", 0.5, 2.0e4, 0.0, true},
               {"tiny, aligned (the residual dominates)", 1.0e-3, 1.0, 0.0, true},
               {"turned", 1.0, 0.0, 0.0, false},
               {"distorted (faces not planar)", 2.0, 5.0, 0.25, false},
               {"strongly distorted", 1.0, 0.0, 0.4, false},
               {"tiny", 1.0e-3, 0.0, 0.1, false}};
  std::mt19937 rng(8);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    for (int trial = 0; trial < 6; ++trial) {
      reset_part_store();
      Affine m = random_affine(rng, c.scale, c.offset);
      if (c.aligned) {
        m = identity_map();
        for (int a = 0; a < 3; ++a) {
          m.a[a][a] = c.scale * (1 + 0.3 * a);
          m.b[a] = c.offset;
        }
      }
      std::vector<Vec3> nodes = place_element(Hex08, m, c.distortion, &rng);
      const int slot = make_element_part(1, Hex08, nodes);
      ASSERT_GE(slot, 0);
      for (Vec3& n : nodes)
        for (double& v : n) v = static_cast<float>(v);
      const PART* p = Parts[slot];
      int corner[8];
      for (int k = 0; k < 8; ++k) corner[k] = p->ele_con[Hex08][0][k];
      double size = 0;
      for (int a = 0; a < 3; ++a) size = std::max(size, std::fabs(nodes[6][a] - nodes[0][a]));
      // Points just beyond one face in natural coordinates and moved off it by about the
      // residual, and points all around.
      std::uniform_real_distribution<double> in(-1.0, 1.0), beyond(0.0, 0.012), noise(-0.012, 0.012), wide(-3.0, 3.0);
      int taken = 0, turned = 0, far = 0;
      for (int exact = 0; exact <= 1; ++exact)
        for (int i = 0; i < 6000; ++i) {
          Vec3 q;
          const int axis = i % 3;
          if (i % 4 == 3) {
            q = natural_to_physical(Hex08, nodes, wide(rng), wide(rng), wide(rng));
          } else {
            double rst[3] = {in(rng), in(rng), in(rng)};
            rst[axis] = (rst[axis] < 0 ? -1.0 : 1.0) * (1.0 + beyond(rng));
            q = natural_to_physical(Hex08, nodes, rst[0], rst[1], rst[2]);
            q[axis] += noise(rng);
          }
          for (double& v : q) v = static_cast<float>(v);
          double w[SHAPE_MAX_NODES + 1], r = 0, s = 0, t = 0, vec[3] = {};
          int it = 0;
          const int code = shape(static_cast<float>(q[0]), static_cast<float>(q[1]), static_cast<float>(q[2]),
                                 Parts[slot], 0, 0, Hex08, w, &r, &s, &t, -1, vec, &it, 0, exact);
          const bool may = shape_8h_may_hold(static_cast<float>(q[0]), static_cast<float>(q[1]),
                                             static_cast<float>(q[2]), corner, p->coords, exact ? 0.0f : SHAPE_LIMIT);
          if (code == -1) {
            ++taken;
            ASSERT_TRUE(may) << "trial " << trial << " exact " << exact << " at " << q[0] << " " << q[1] << " "
                             << q[2];
          }
          if (i % 4 == 3 && code != -1) {
            ++far;
            turned += !may;
          }
        }
      // Enough points the test takes about its limits for the check to mean something.
      EXPECT_GT(taken, 50) << "trial " << trial;
      // Points up to two element sizes out, most beyond the box of the element's image; the
      // residual alone keeps the tiny element's.
      if (size > 0.1) {
        EXPECT_GT(turned, far / 2) << "trial " << trial;
      }
    }
  }
}

}  // namespace
