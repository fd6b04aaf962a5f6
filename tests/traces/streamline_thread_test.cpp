// The streamline integrator and its workers on in-memory parts: uniform flow along a row of
// hexahedra (forward, backward, the time limit, a seed outside, long traces in chunks), a
// rotation, and the pool threads sending per seed what the main thread sends.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "elements/elemmap.h"
#include "elements/search.h"
#include "model/part.h"
#include "model/vars.h"
#include "server/threads.h"
#include "support/elemfixture.h"
#include "support/hexgrid.h"
#include "support/linkpair.h"
#include "traces/do_traces.h"
#include "traces/streamline.h"
#include "ownformat/geom.h"

using namespace corvexa_test;

namespace {

// Exercises the streamline integrator by calling it directly, then through whole requests whose
// reply is read from a link. The fixture builds a block of hexahedra, prepares its map and search,
// attaches an analytic velocity and readies the trace slots, in that order, before a seed can be
// traced. Direct runs leave points, times and velocities in global slot 0, where the tests compare
// them with exact solutions. The request test instead sorts the reply by seed and compares a run
// with no pool threads to a run with four.
const float COS5 = std::cos(5.0f * DEG_TO_RAD), COS30 = std::cos(30.0f * DEG_TO_RAD), COS90 = 0.0f;
const float ONES[3] = {1.0f, 1.0f, 1.0f};

class Streamlines : public ElementTest {
 protected:
  void TearDown() override {
    trace_slots_release();
    ElementTest::TearDown();
  }
  // A block of unit hexas from `origin` with velocity f(x, y, z).
  void block(int nx, int ny, int nz, const float* origin, Vec3 (*f)(float, float, float)) {
    // A global switch: 0 selects a solid model, where a planar one would store zero ribbons.
    Zomp2d = 0;
    slot_ = make_hex_grid_part(1, nx, ny, nz);
    ASSERT_GE(slot_, 0);
    PART* p = Parts[slot_];
    // Nodes count from 1 to nnode inclusive. The shift has to come before the map and the search
    // are built and the velocity is sampled, since all three work from these coordinates.
    for (int n = 1; n <= p->nnode; ++n)
      for (int a = 0; a < 3; ++a) p->coords[a][n] += origin[a];
    ASSERT_EQ(build_map(p, 0, 0), 1);
    ASSERT_EQ(init_search_global(p, 0), 1);
    // Sampled at the shifted nodes, so f receives world coordinates: with origin (-2, -2, 0) the
    // rotation is centred in a 4 x 4 block.
    var_ = add_part_variable(slot_, 0, VECTOR, PER_NODE, [p, f](int n, int c) {
      return static_cast<float>(f(p->coords[0][n], p->coords[1][n], p->coords[2][n])[c]);
    });
    ASSERT_GT(var_, 0);
    // No scalars and one vector, matching the lists that run() hands to trace().
    ASSERT_EQ(trace_prepare_slots(0, 1, "do_traces"), 1);
  }
  // Returns the integrator's own code: the tests below expect 0 at a wall or the time limit, -1 in
  // still flow and -2 for a seed outside. The he, ht and hp values start at -1 on every call, so
  // nothing carries over from an earlier run.
  int run(float x, float y, float z, int direction, float maxt, int spe = 4, int report = 1) {
    int he = -1, ht = -1, hp = -1;
    // Without this a second run in the same test would not start at row 0, and a seed outside the
    // part would still show the previous count.
    Many_trace_points[0] = 0;
    return trace(0, x, y, z, 1, &slot_, var_, COS5, COS30, COS90, spe, maxt, direction, ONES, 0, nullptr, 1, &var_,
                 report, &he, &ht, &hp, 0);
  }
  const float* point(int i) const { return Xyz_trace[0] + 3 * i; }
  int n() const { return Many_trace_points[0]; }
  int slot_ = -1;
  int var_ = -1;
};

Vec3 uniform(float, float, float) { return {1.0, 0.0, 0.0}; }
// Turns counterclockwise at one radian per time unit, so a full circle takes 2 pi at any radius.
Vec3 rotation(float x, float y, float) { return {-y, x, 0.0}; }

const float ORIGIN[3] = {0.0f, 0.0f, 0.0f};

TEST_F(Streamlines, UniformFlowEndsAtTheWallsAndAtTheTimeLimit) {
  block(10, 1, 1, ORIGIN, uniform);
  // At unit speed from x = 0.5 the wall at 10 is reached after 9.5, the wall at 0 backward at time
  // -0.5, and a limit of 2.5 ends at x = 3.
  struct Case {
    int direction;
    float maxt, end_x, end_t;
  } cases[] = {{0, 100.0f, 10.0f, 9.5f}, {1, 100.0f, 0.0f, -0.5f}, {0, 2.5f, 3.0f, 2.5f}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.direction);
    EXPECT_EQ(run(0.5f, 0.5f, 0.5f, c.direction, c.maxt), 0);
    ASSERT_GT(n(), 2);
    EXPECT_NEAR(point(n() - 1)[0], c.end_x, 1e-5);
    EXPECT_NEAR(Time_trace[0][n() - 1], c.end_t, 1e-5);
    for (int i = 0; i < n(); ++i) {
      EXPECT_NEAR(point(i)[1], 0.5f, 1e-6);
      EXPECT_NEAR(Vector_trace[0][0][3 * i], 1.0f, 1e-6);
      // x - 0.5 = time along the unit flow
      EXPECT_NEAR(point(i)[0] - 0.5f, Time_trace[0][i], 1e-5);
    }
  }
  EXPECT_EQ(run(20.0f, 0.5f, 0.5f, 0, 100.0f), -2);
  EXPECT_EQ(n(), 0);
}

TEST_F(Streamlines, LongTracesArriveInChunksThatRepeatTheLastPoint) {
  block(10, 1, 1, ORIGIN, uniform);
  // 200 steps per element: about 1900 points, in four chunks.
  EXPECT_EQ(run(0.5f, 0.5f, 0.5f, 0, 100.0f, 200), 0);
  ASSERT_GT(n(), 1200);
  EXPECT_GE(Slot_size_array[0], n());
  EXPECT_EQ(Slot_size_array[0] % TRACE_SLOT_GROW, 0);
  // Each chunk after the first starts at a multiple of TRACE_CHUNK_LAST + 1 and repeats the row
  // before it, so n() counts those joints twice.
  for (int c = TRACE_CHUNK_LAST + 1; c < n(); c += TRACE_CHUNK_LAST + 1) {
    for (int a = 0; a < 3; ++a) EXPECT_EQ(point(c)[a], point(c - 1)[a]) << c;
    EXPECT_EQ(Time_trace[0][c], Time_trace[0][c - 1]);
  }
  // The tolerant point test lets the last full step end a little beyond the wall.
  EXPECT_NEAR(point(n() - 1)[0], 10.0f, 2e-3);
}

TEST_F(Streamlines, RotationStaysOnItsCircleAndCloses) {
  const float origin[3] = {-2.0f, -2.0f, 0.0f};
  block(4, 4, 1, origin, rotation);
  // One full turn, used as the time limit: the trace must stop back at its seed (1, 0) and not at
  // a wall, because the unit circle lies inside the block from -2 to 2.
  const float two_pi = 6.2831853f;
  EXPECT_EQ(run(1.0f, 0.0f, 0.5f, 0, two_pi, 8), 0);
  ASSERT_GT(n(), 20);
  for (int i = 0; i < n(); ++i) EXPECT_NEAR(std::hypot(point(i)[0], point(i)[1]), 1.0f, 1e-3) << i << " " << point(i)[0] << " " << point(i)[1] << " t " << Time_trace[0][i];
  EXPECT_NEAR(Time_trace[0][n() - 1], two_pi, 1e-5);
  EXPECT_NEAR(point(n() - 1)[0], 1.0f, 1e-2);
  EXPECT_NEAR(point(n() - 1)[1], 0.0f, 1e-2);
}

// Pass and result records of one stream, by seed, in their order.
struct SeedRecords {
  // The velocity values follow the points in the same vector, and a pass without points is kept as
  // the single entry 0.
  std::vector<std::vector<float>> passes;  // n, points
  // Differs from the 0 the test expects, so a result that never arrives fails the comparison.
  int result = 99;
  int count = 0;
};

// Seeds may interleave in the stream, so a record's meaning depends on how many its seed has
// already had: with two passes, the first two are points and the third is the result. Reading ends
// once every seed has its result.
std::vector<SeedRecords> read_stream(LinkPair& link, int seeds, int passes) {
  std::vector<SeedRecords> out(static_cast<size_t>(seeds));
  for (int got = 0; got < seeds;) {
    int seed = link.recv_int();
    EXPECT_GE(seed, 0);
    EXPECT_LT(seed, seeds);
    // EXPECT does not stop the function, so an index out of range has to leave here before it is
    // used on the vector.
    if (seed < 0 || seed >= seeds) return out;
    SeedRecords& r = out[static_cast<size_t>(seed)];
    if (r.count++ < passes) {
      std::vector<float> rec;
      int n = link.recv_int();
      rec.push_back(static_cast<float>(n));
      if (n > 0) {
        int rows = link.recv_int(), cols = link.recv_int();
        for (int i = 0; i < rows * cols; ++i) rec.push_back(link.recv_float());
        EXPECT_EQ(link.recv_int(), 3);  // the velocity's values, socket framing
        EXPECT_EQ(link.recv_int(), n);
        for (int i = 0; i < 3 * n; ++i) rec.push_back(link.recv_float());
      }
      r.passes.push_back(rec);
    } else {
      r.result = link.recv_int();
      ++got;
    }
  }
  // A single -1 in place of a seed index closes the stream.
  EXPECT_EQ(link.recv_int(), -1);
  return out;
}

TEST_F(Streamlines, PoolThreadsSendPerSeedWhatTheMainThreadSends) {
  const float origin[3] = {-2.0f, -2.0f, 0.0f};
  block(4, 4, 1, origin, rotation);
  LinkPair link;
  ASSERT_TRUE(link.ok());
  // The largest radius is 1.5, so no circle leaves the block and all four traces end on the time
  // limit with result 0.
  std::vector<float> seeds = {0.5f, 0.0f, 0.5f, 1.0f, 0.0f, 0.5f, 0.0f, 1.5f, 0.5f, -1.2f, 0.3f, 0.5f};
  std::vector<float> times(4, 0.0f);
  int parts[1];
  int vlis[1] = {var_};
  // The request only points at parts, seeds, times and vlis, so these must outlive the do_traces
  // call.
  auto request = [&](int direction) {
    parts[0] = slot_;
    TraceRequest rq;
    rq.nparts = 1;
    rq.plist = parts;
    rq.seed_count = 4;
    rq.seeds = seeds.data();
    rq.start_times = times.data();
    rq.velocity_var = var_;
    rq.steps_per_element = 4;
    // Plain degrees here, whereas the direct call in run() takes the cosines of the same three
    // angles.
    rq.grow_angle = 5.0f;
    rq.halve_angle = 30.0f;
    rq.rotation_angle = 90.0f;
    rq.max_trace_time = 1.5f;
    rq.trace_direction = direction;
    rq.nv = 1;
    rq.vlis = vlis;
    rq.report_flag = 0;
    return rq;
  };
  // Direction 2 traces both ways from each seed and so sends two passes per seed.
  for (int direction : {0, 2}) {
    SCOPED_TRACE(direction);
    int passes = direction == 2 ? 2 : 1;
    adjust_thread_pool(0);
    TraceRequest serial = request(direction);
    do_traces(serial);
    std::vector<SeedRecords> one = read_stream(link, 4, passes);
    adjust_thread_pool(4);
    TraceRequest threaded = request(direction);
    do_traces(threaded);
    std::vector<SeedRecords> four = read_stream(link, 4, passes);
    adjust_thread_pool(0);
    for (int s = 0; s < 4; ++s) {
      SCOPED_TRACE(s);
      ASSERT_EQ(one[s].passes.size(), static_cast<size_t>(passes));
      // Exact equality of floats: the pool may change the order between seeds but not a single bit
      // of what one seed gets.
      EXPECT_EQ(one[s].passes, four[s].passes);
      EXPECT_EQ(one[s].result, 0);
      EXPECT_EQ(four[s].result, 0);
    }
    EXPECT_TRUE(link.drained());
  }
}

}  // namespace

namespace {

Vec3 still(float, float, float) { return {0.0, 0.0, 0.0}; }

// With zero velocity no step moves the point, so the coordinates are compared exactly, and the run
// ends with -1 long before the time limit.
TEST_F(Streamlines, ASeedInStillFlowStaysWhereItIs) {
  block(3, 1, 1, ORIGIN, still);
  EXPECT_EQ(run(1.5f, 0.5f, 0.5f, 0, 100.0f), -1);
  ASSERT_GT(n(), 0);
  for (int i = 0; i < n(); ++i) {
    EXPECT_EQ(point(i)[0], 1.5f);
    EXPECT_EQ(point(i)[1], 0.5f);
    EXPECT_EQ(point(i)[2], 0.5f);
  }
}

}  // namespace
