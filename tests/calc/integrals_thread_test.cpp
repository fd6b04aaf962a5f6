// The spatial mean, the volume integral and the flow on the worker pool: the same float at every
// pool size, the analytic values on regular blocks and plates, and the point-in-element test's
// centre values on distorted linear solids of every kind.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>
#include <vector>

#include "calc/integrals.h"
#include "calc/reduce.h"
#include "elements/metric.h"
#include "elements/shape.h"
#include "model/elemtables.h"
#include "model/part.h"
#include "model/pvar.h"
#include "model/vars.h"
#include "server/server.h"
#include "server/threads.h"
#include "support/elemfixture.h"
#include "support/blockmesh.h"
#include "support/hexgrid.h"
#include "support/varfixture.h"

using namespace corvexa_test;

namespace {

constexpr int POOL_SIZES[] = {0, 1, 4, 15};

class PooledIntegrals : public ElementTest {
 protected:
  void TearDown() override {
    adjust_thread_pool(0);
    ElementTest::TearDown();
  }
  static int field(int slot, float (*f)(float, float, float)) {
    float** c = Parts[slot]->coords;
    return add_part_variable(slot, 0, SCALAR, PER_NODE, [&](int n, int) { return f(c[0][n], c[1][n], c[2][n]); });
  }
  // A block of n^3 unit hexahedra, or the same nodes cut into another linear solid per cell.
  static int block(int client, int n, int type, float distortion, unsigned seed) {
    int grid = make_hex_grid_part(client, n, n, n);
    PART* p = Parts[grid];
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> d(-distortion, distortion);
    for (int node = 1; node <= p->nnode; ++node)
      for (int c = 0; c < 3; ++c) {
        float& v = p->coords[c][node];
        if (v > 0 && v < n) v += d(rng);
      }
    if (type == Hex08) return grid;
    // Tetrahedra and wedges by the fixed cuts of a hexahedron; pyramids around a cell's
    // first node would not fill it, so they come as one per cell on its bottom face and apex.
    std::vector<std::vector<int>> rows;
    const std::vector<std::vector<int>> cuts =
        type == Tet04 ? std::vector<std::vector<int>>{{0, 1, 3, 7}, {0, 1, 5, 7}, {0, 4, 5, 7}, {1, 2, 3, 7}, {1, 2, 6, 7}, {1, 5, 6, 7}}
        : type == Pen06 ? std::vector<std::vector<int>>{{0, 1, 2, 4, 5, 6}, {0, 2, 3, 4, 6, 7}}
                        : std::vector<std::vector<int>>{{0, 1, 2, 3, 4}};
    for (int e = 0; e < p->ne[Hex08]; ++e)
      for (const auto& cut : cuts) {
        std::vector<int> r;
        for (int k : cut) r.push_back(p->ele_con[Hex08][e][k]);
        rows.push_back(r);
      }
    EXPECT_TRUE(add_elements(grid, type, rows));
    p->ne[Hex08] = 0;
    return grid;
  }
  struct Results {
    float mean, integral;
  };
  static Results at_pool(int pool, int client, int var) {
    adjust_thread_pool(pool);
    int list[] = {client};
    Results r{spat_mean(1, list, 0, 0, var, -1), volume_integral(1, list, 0, 0, var, -1)};
    adjust_thread_pool(0);
    return r;
  }
};

TEST_F(PooledIntegrals, EveryPoolSizeGivesTheSameFloat) {
  // Enough elements for many partial sums; distorted so that the sums are not round numbers.
  int client = 1;
  for (int type : {Hex08, Tet04, Pen06}) {
    SCOPED_TRACE(Canbe[type].name);
    int slot = block(client, 24, type, 0.3f, 7);
    int var = field(slot, [](float x, float y, float z) { return std::sin(x) + y * z; });
    Results first = at_pool(0, client, var);
    for (int pool : POOL_SIZES) {
      Results r = at_pool(pool, client, var);
      EXPECT_EQ(r.mean, first.mean) << pool;
      EXPECT_EQ(r.integral, first.integral) << pool;
    }
    ++client;
  }
}

TEST_F(PooledIntegrals, RegularBlocksGiveTheAnalyticValues) {
  const int n = 20;
  int client = 1;
  for (int type : {Hex08, Tet04, Pen06}) {
    SCOPED_TRACE(Canbe[type].name);
    int slot = block(client, n, type, 0.0f, 1);
    int x = field(slot, [](float x, float, float) { return x; });
    int sum = field(slot, [](float x, float y, float z) { return x + y + z; });
    for (int pool : {0, 15}) {
      // A linear field's centre value is exact on linear elements.
      EXPECT_NEAR(at_pool(pool, client, x).integral, n * n * n * (n / 2.0f), 1e-3f) << pool;
      EXPECT_NEAR(at_pool(pool, client, sum).mean, 1.5f * n, 1e-4f) << pool;
    }
    ++client;
  }
}

// The centre values are those of the point-in-element test at the mean of the nodes: summed
// here element by element, they give what the reduction gives.
TEST_F(PooledIntegrals, CentreValuesAreThoseOfThePointInElementTest) {
  int client = 1;
  for (int type : {Hex08, Tet04, Pen06, Pyr05}) {
    SCOPED_TRACE(Canbe[type].name);
    int slot = block(client, 6, type, 0.25f, 3);
    int var = field(slot, [](float x, float y, float z) { return x * x + std::cos(y) - z; });
    PART* p = Parts[slot];
    const float* v = p->va[var]->rn->v;
    double sum = 0, total = 0;
    const int nn = Conmany[type];
    for (int e = 0; e < p->ne[type]; ++e) {
      const int32_t* row = p->ele_con[type][e];
      std::vector<Vec3> pts;
      std::vector<double*> rows;
      double c[3] = {0, 0, 0};
      for (int k = 0; k < nn; ++k) {
        pts.push_back({p->coords[0][row[k]], p->coords[1][row[k]], p->coords[2][row[k]]});
        for (int a = 0; a < 3; ++a) c[a] += pts.back()[a];
      }
      for (Vec3& q : pts) rows.push_back(q.data());
      double measure = elem_volume_by_tets(type, rows.data());
      if (!(measure > Machine_Eps_Double)) continue;
      total += measure;
      double w[SHAPE_MAX_NODES + 1] = {}, vec[3];
      double r = Uc[type], s = Vc[type], t = Wc[type];
      int it = 0;
      if (shape(static_cast<float>(c[0] / nn), static_cast<float>(c[1] / nn), static_cast<float>(c[2] / nn), p, 0, e,
                type, w, &r, &s, &t, -1, vec, &it, 0, 0) == SHAPE_DEGENERATE)
        continue;
      double value = 0;
      for (int k = 0; k < nn; ++k) value += w[k + 1] * v[row[k]];
      sum += measure * value;
    }
    ASSERT_GT(total, 0);
    Results got = at_pool(15, client, var);
    EXPECT_NEAR(got.integral, sum, 1e-5 * std::fabs(sum));
    EXPECT_NEAR(got.mean, sum / total, 1e-5 * std::fabs(sum / total));
    ++client;
  }
}

// Distorted hexa8 and tetra4 blocks with a few collapsed elements and a node field: the volume
// integral is each element's measure by the fixed tetrahedra times its centre value, skipping
// the flat and degenerate elements, added in element order, to the last bit, for counts that do
// and do not fill whole steps of four elements.
TEST_F(PooledIntegrals, LinearSolidsSumEachElementsMeasureTimesItsCentreValueInOrder) {
  int client = 1;
  struct Case {
    int type, n;
  } cases[] = {{Hex08, 19}, {Hex08, 4}, {Hex08, 1}, {Tet04, 11}, {Tet04, 3}};
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << Canbe[c.type].name << " " << c.n);
    int slot = block(client, c.n, c.type, 0.3f, 5 + c.n);
    PART* p = Parts[slot];
    const int nn = Conmany[c.type];
    // Collapse a few elements: their last nodes onto their first.
    for (int e = 3; e < p->ne[c.type]; e += 97) {
      int32_t* row = p->ele_con[c.type][e];
      for (int k = nn / 2; k < nn; ++k)
        for (int a = 0; a < 3; ++a) p->coords[a][row[k]] = p->coords[a][row[k - nn / 2]];
    }
    int var = field(slot, [](float x, float y, float z) { return x * x + std::cos(y) - z; });
    const float* v = p->va[var]->rn->v;
    double want = 0;
    for (int e = 0; e < p->ne[c.type]; ++e) {
      const int32_t* row = p->ele_con[c.type][e];
      double pts[8][3], x[9], y[9], z[9];
      double* rows[8];
      for (int k = 0; k < nn; ++k) {
        for (int a = 0; a < 3; ++a) pts[k][a] = p->coords[a][row[k]];
        x[k + 1] = pts[k][0];
        y[k + 1] = pts[k][1];
        z[k + 1] = pts[k][2];
        rows[k] = pts[k];
      }
      const double measure = elem_volume_by_tets(c.type, rows);
      if (!(measure > Machine_Eps_Double)) continue;
      double jac[9], inv[9], m = 0;
      const int at = c.type == Hex08 ? metric_8h(x, y, z, 0.0, 0.0, 0.0, jac, inv, &m, METRIC_MODE_MEASURE)
                                     : metric_4t(x, y, z, Uc[Tet04], Vc[Tet04], Wc[Tet04], jac, inv, &m,
                                                 METRIC_MODE_MEASURE);
      if (at == -1) continue;
      double value = 0;
      for (int k = 0; k < nn; ++k) value += 1.0 / nn * v[row[k]];
      want += measure * value;
    }
    ASSERT_LE(p->ne[c.type], 8192);
    int list[] = {client};
    const double got = volume_integral_sum(1, list, 0, var, -1);
    EXPECT_EQ(std::memcmp(&got, &want, sizeof got), 0) << got << " " << want;
    ++client;
  }
}

TEST_F(PooledIntegrals, FlowIsTheSameAtEveryPoolSizeAndTheAreaForAUnitNormalField) {
  const int n = 150;  // quads a side: many partial sums
  int plate = make_top_surface(1, n, n, 2.0f);
  ASSERT_GE(plate, 0);
  PART* p = Parts[plate];
  std::mt19937 rng(11);
  std::uniform_real_distribution<float> d(-0.2f, 0.2f);
  for (int node = 1; node <= p->nnode; ++node) p->coords[2][node] += d(rng);
  int result = add_file_var("r", CONSTANT, PER_CASE);
  int up = add_part_variable(plate, 0, VECTOR, PER_NODE, [](int, int c) { return c == 2 ? 1.0f : 0.0f; });
  int wavy = add_part_variable(plate, 0, VECTOR, PER_NODE, [](int node, int c) { return std::sin(0.01f * node + c); });
  ASSERT_GE(up, 0);
  ASSERT_GE(wavy, 0);
  const float normal[3] = {0, 0, 1};
  float first = 0;
  for (int pool : POOL_SIZES) {
    adjust_thread_pool(pool);
    float f = pf_flow(wavy, p, result, normal);
    adjust_thread_pool(0);
    if (pool == 0) first = f;
    EXPECT_EQ(f, first) << pool;
  }
  // The moved nodes tilt the quads: the flux of (0, 0, 1) stays near the projected area, and on
  // the flat plate it is the area.
  adjust_thread_pool(15);
  EXPECT_NEAR(pf_flow(up, p, result, normal), static_cast<float>(n * n), 0.05f * n * n);
  for (int node = 1; node <= p->nnode; ++node) p->coords[2][node] = 2.0f;
  EXPECT_NEAR(pf_flow(up, p, result, normal), static_cast<float>(n * n), 1e-6f * n * n);
}

}  // namespace
