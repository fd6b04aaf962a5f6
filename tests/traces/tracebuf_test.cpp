// Trace building blocks: slot growth and the flush forms, the chunk records byte for byte over a
// pipe and decoded over a socket, values along traces (one step and blended), ribbons, the seed
// sort and the time-frame exchange.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "elements/elemmap.h"
#include "elements/search.h"
#include "model/part.h"
#include "model/pvar.h"
#include "model/vars.h"
#include "ownformat/geom.h"
#include "reading/geomnames.h"
#include "server/errors.h"
#include "server/flags.h"
#include "server/server.h"
#include "support/elemfixture.h"
#include "support/hexgrid.h"
#include "support/linkpair.h"
#include "support/partfixture.h"
#include "support/tsetfixture.h"
#include "traces/flush_buffer.h"
#include "traces/utils.h"
#include "traces/values.h"

using namespace corvexa_test;

namespace {

// Checks the pieces a trace is assembled from, each called on its own with hand-made rows. Buffer
// rows are flushed either into the growing global slots or straight out as chunk records, which
// are compared word by word on a pipe and field by field on a socket. Further tests interpolate
// variables on a single hexahedron, at one step or between two, and build ribbon directions from
// velocities and angles. The last ones exchange a part's current and earlier time frames. Much of
// the state is global, so fixtures and tests put back what they change.
int bits(float f) {
  int i;
  memcpy(&i, &f, 4);
  return i;
}

class Slots : public ::testing::Test {
 protected:
  void SetUp() override { Zomp2d = 0; }
  // The slots are global and outlive the fixture object, so each test's slots are released here.
  void TearDown() override { trace_slots_release(); }
  // Buffer rows: point (j, 2j, 3j), ribbon (j, 0, 1), time j / 10.
  void fill(int n) {
    // Stops at the buffer's size, so a larger n cannot write past the arrays.
    for (int j = 0; j < n && j < TRACE_BUF_ROWS; ++j) {
      pts[j][0] = static_cast<float>(j);
      pts[j][1] = 2.0f * j;
      pts[j][2] = 3.0f * j;
      rib[j][0] = static_cast<float>(j);
      rib[j][1] = 0.0f;
      rib[j][2] = 1.0f;
      times[j] = j / 10.0f;
    }
  }
  TraceRow pts[TRACE_BUF_ROWS], rib[TRACE_BUF_ROWS];
  float times[TRACE_BUF_ROWS];
};

TEST_F(Slots, AStreamlineOf1200PointsGrowsItsSlotAndIsKeptWhole) {
  ASSERT_EQ(trace_prepare_slots(1, 1, "do_traces"), 1);
  EXPECT_EQ(Slot_size_array[3], TRACE_SLOT_GROW);
  fill(TRACE_BUF_ROWS);
  // Together 1200 points. The totals 511, 1022 and 1200 need one, two and three blocks of 512,
  // which gives the capacities listed next.
  const int chunks[3] = {511, 511, 178};
  const int caps[3] = {512, 1024, 1536};
  int total = 0;
  for (int c = 0; c < 3; ++c) {
    ASSERT_EQ(flush_buffer(0, chunks[c], pts, rib, times, 1, 1, 3), 1);
    total += chunks[c];
    EXPECT_EQ(Slot_size_array[3], caps[c]);
    EXPECT_EQ(Many_trace_points[3], total);
  }
  // Row `at` runs through the whole slot while j restarts with each chunk, because every flush
  // copied the same buffer rows from 0. Slot row 511 therefore holds buffer row 0 again.
  int at = 0;
  for (int c = 0; c < 3; ++c)
    for (int j = 0; j < chunks[c]; ++j, ++at) {
      EXPECT_EQ(Xyz_trace[3][3 * at + 1], 2.0f * j);
      EXPECT_EQ(Time_trace[3][at], j / 10.0f);
    }
}

TEST_F(Slots, AChunkFromRowOneMovesItsValuesDown) {
  ASSERT_EQ(trace_prepare_slots(1, 1, "do_traces"), 1);
  fill(10);
  // Pretends that five points are already stored, so the flush has to append at row 5.
  Many_trace_points[0] = 5;
  // The integrator wrote row j's values at slot row 5 + j.
  for (int j = 0; j < 10; ++j) {
    Scalar_trace[0][0][5 + j] = 100.0f + j;
    for (int a = 0; a < 3; ++a) Vector_trace[0][0][3 * (5 + j) + a] = 200.0f + j;
  }
  // Rows 1 to 5 are kept, five points landing in slot rows 5 to 9. The values of buffer row 1 were
  // written at slot row 6, so they have to move down by one to stay beside their point.
  ASSERT_EQ(flush_buffer(1, 6, pts, rib, times, 1, 1, 0), 1);
  EXPECT_EQ(Many_trace_points[0], 10);
  for (int k = 0; k < 5; ++k) {
    EXPECT_EQ(Xyz_trace[0][3 * (5 + k)], static_cast<float>(k + 1));
    EXPECT_EQ(Scalar_trace[0][0][5 + k], 101.0f + k);
    EXPECT_EQ(Vector_trace[0][0][3 * (5 + k) + 2], 201.0f + k);
  }
}

TEST_F(Slots, PlanarModelsCarryZeroRibbons) {
  ASSERT_EQ(trace_prepare_slots(0, 0, "do_traces"), 1);
  fill(4);
  Zomp2d = 1;
  ASSERT_EQ(flush_buffer(0, 4, pts, rib, times, 0, 0, 1), 1);
  // fill() gave these rows a ribbon z of 1, so the zeros show that the buffer's ribbons were
  // ignored. Four rows of three components make 12.
  for (int k = 0; k < 12; ++k) EXPECT_EQ(Rot_trace[1][k], 0.0f);
  Zomp2d = 0;
}

TEST_F(Slots, FailedGrowthKeepsTheSlot) {
  ASSERT_EQ(trace_prepare_slots(1, 0, "do_traces"), 1);
  fill(TRACE_BUF_ROWS);
  ASSERT_EQ(flush_buffer(0, 511, pts, rib, times, 1, 0, 2), 1);
  // The 511 stored points nearly fill the 512 rows, so 100 more force a growth, and its second
  // allocation is made to fail.
  Cx_alloc_fail_after = 2;  // the ribbon block
  EXPECT_EQ(flush_buffer(0, 100, pts, rib, times, 1, 0, 2), -1);
  Cx_alloc_fail_after = 0;
  // Capacity and count stay as they were, so the points already stored remain usable and the same
  // flush can be repeated.
  EXPECT_EQ(Slot_size_array[2], TRACE_SLOT_GROW);
  EXPECT_EQ(Many_trace_points[2], 511);
  EXPECT_EQ(Cx_err, 1);
  // The error flag is global and would otherwise still be set for later code.
  Cx_err = 0;
  // The next growth succeeds from the old capacity.
  EXPECT_EQ(flush_buffer(0, 100, pts, rib, times, 1, 0, 2), 1);
  EXPECT_EQ(Slot_size_array[2], 2 * TRACE_SLOT_GROW);
}

// Words a chunk record of rows first..end-1 of `fill` puts on a pipe (native words).
std::vector<int> pipe_chunk(int seed, int first, int end, bool full, const std::vector<std::vector<float>>& scal,
                            const std::vector<std::vector<float>>& vec, const float* ribbons) {
  int n = end - first;
  // The points are framed as a matrix of n rows by 3. For seed 7 and rows 1 to 3 the record starts
  // 7, 3, 3, 3 and goes on with the points 1 2 3, 2 4 6, 3 6 9.
  std::vector<int> w = {seed, n, n, 3};
  for (int j = first; j < end; ++j)
    for (float v : {static_cast<float>(j), 2.0f * j, 3.0f * j}) w.push_back(bits(v));
  // Times and ribbons belong only to the full form; the short form goes straight from the points
  // to the values.
  if (full) {
    w.push_back(n);
    for (int j = first; j < end; ++j) w.push_back(bits(j / 10.0f));
    w.push_back(n);
    w.push_back(3);
    for (int k = 0; k < 3 * n; ++k) w.push_back(bits(ribbons[k]));
  }
  for (const auto& s : scal) {
    w.push_back(n);
    for (float v : s) w.push_back(bits(v));
  }
  // On a pipe a vector is preceded by its row count alone and its values stay grouped by row.
  for (const auto& v : vec) {
    w.push_back(n);
    for (float x : v) w.push_back(bits(x));
  }
  return w;
}

TEST_F(Slots, PathlineChunkRecordsOverAPipe) {
  PipeRecord pipe;
  ASSERT_TRUE(pipe.ok());
  // Replies go to the connection that Isockt selects, so it is pointed at the pipe and put back at
  // the end.
  int saved = Isockt;
  Isockt = pipe.index();
  ASSERT_EQ(trace_prepare_slots(1, 1, "do_traces"), 1);
  fill(5);
  // The slot is still empty, so buffer row j and slot row j coincide here.
  for (int j = 0; j < 5; ++j) {
    Scalar_trace[0][0][j] = 10.0f + j;
    for (int a = 0; a < 3; ++a) Vector_trace[0][0][3 * j + a] = 20.0f + j + a;
  }
  // One point: nothing.
  flush_buffer_trans(0, 1, 7, pts, rib, times, 1, 1, 1);
  EXPECT_TRUE(pipe.replies().empty());
  // The end row is exclusive: rows 1, 2 and 3 go out, and row 4 stays behind.
  flush_buffer_trans(1, 4, 7, pts, rib, times, 1, 1, 1);
  std::vector<float> ribbons;
  for (int j = 1; j < 4; ++j)
    for (float v : {static_cast<float>(j), 0.0f, 1.0f}) ribbons.push_back(v);
  // From row 1: the values of rows 1..3 in that order.
  std::vector<int> want = pipe_chunk(7, 1, 4, true, {{11.0f, 12.0f, 13.0f}},
                                     {{21, 22, 23, 22, 23, 24, 23, 24, 25}}, ribbons.data());
  EXPECT_EQ(pipe.replies(), want);
  Isockt = saved;
}

TEST_F(Slots, SurfaceChunksCarryTheNormalsAsRibbonsThenEachVectorInTurn) {
  // The third vector holds the surface normals. It is sent in the place of the ribbons and not as
  // a listed vector, so only A and B follow the scalar.
  ASSERT_EQ(trace_prepare_slots(1, 3, "do_traces"), 1);
  fill(4);
  for (int j = 0; j < 4; ++j) {
    Scalar_trace[0][0][j] = 1.0f + j;
    for (int a = 0; a < 3; ++a) {
      Vector_trace[0][0][3 * j + a] = 10.0f + j;  // A
      Vector_trace[0][1][3 * j + a] = 20.0f + j;  // B
      Vector_trace[0][2][3 * j + a] = a == 2 ? 1.0f : 0.0f;  // normals
    }
  }
  for (bool pipe_link : {true, false}) {
    SCOPED_TRACE(pipe_link);
    if (pipe_link) {
      PipeRecord pipe;
      ASSERT_TRUE(pipe.ok());
      int saved = Isockt;
      Isockt = pipe.index();
      // Row 3 is filled but lies at the exclusive end, so its values must not appear in the
      // record.
      flush_buffer_skin(0, 3, 4, pts, times, 1, 3, 1);
      Isockt = saved;
      std::vector<float> normals = {0, 0, 1, 0, 0, 1, 0, 0, 1};
      EXPECT_EQ(pipe.replies(), pipe_chunk(4, 0, 3, true, {{1, 2, 3}},
                                           {{10, 10, 10, 11, 11, 11, 12, 12, 12}, {20, 20, 20, 21, 21, 21, 22, 22, 22}},
                                           normals.data()));
    } else {
      LinkPair link;
      ASSERT_TRUE(link.ok());
      // From row 1 on a socket: vectors go out as all x, all y, all z.
      flush_buffer_skin(1, 3, 4, pts, times, 1, 3, 0);
      EXPECT_EQ(link.recv_int(), 4);
      EXPECT_EQ(link.recv_int(), 2);
      EXPECT_EQ(link.recv_int(), 2);
      EXPECT_EQ(link.recv_int(), 3);
      for (int k = 0; k < 6; ++k) link.recv_float();
      EXPECT_EQ(link.recv_floats(), (std::vector<float>{2, 3}));
      // Rows 1 and 2 of A are 11 and 12, those of B 21 and 22. All three components are equal, so
      // each axis repeats the same pair.
      for (float base : {11.0f, 21.0f}) {
        EXPECT_EQ(link.recv_int(), 3);
        EXPECT_EQ(link.recv_int(), 2);
        for (int axis = 0; axis < 3; ++axis)
          for (int j = 0; j < 2; ++j) EXPECT_EQ(link.recv_float(), base + j);
      }
      // Nothing may remain, which also shows that the normals were left out.
      EXPECT_TRUE(link.drained());
    }
  }
}

// A part of one hexahedron with nodes 1 to 8, small enough to work out each interpolated value by
// hand.
class Values : public ElementTest {
 protected:
  void SetUp() override {
    ElementTest::SetUp();
    Zomp2d = 0;
    slot_ = make_hex_grid_part(1, 1, 1, 1);
    ASSERT_GE(slot_, 0);
  }
  void TearDown() override {
    // Tests switch this global to try the kinds of geometry change, so it returns to fixed
    // geometry before the part is released.
    Geom_change = 0;
    ElementTest::TearDown();
  }
  int slot_ = -1;
  // Room for eight rows of one scalar and one vector; the pointer arrays below have one entry per
  // variable.
  float srow_[8] = {}, vrow_[24] = {};
  float* srows_[1] = {srow_};
  float* vrows_[1] = {vrow_};
};

TEST_F(Values, OneStep) {
  int node = add_part_variable(slot_, 0, SCALAR, PER_NODE, [](int n, int) { return static_cast<float>(n); });
  int elem = add_part_variable(slot_, 0, SCALAR, PER_ELEM, [](int, int) { return 42.0f; });
  int enod = add_part_variable(slot_, 0, SCALAR, PER_ENOD, [](int, int) { return 9.0f; });
  int vec = add_part_variable(slot_, 0, VECTOR, PER_NODE, [](int n, int c) { return n + 10.0f * c; });
  // Weights are indexed by node from 1, so entry 0 is only a placeholder.
  double w[TRACE_MAX_NODES + 1];
  for (double& x : w) x = 0.125;
  int slis[3] = {node, elem, enod};
  // The three scalars share one array, two entries each, so row 1 of each lands at index 1, 3 and
  // 5.
  float* rows[3] = {srow_, srow_ + 2, srow_ + 4};
  attach_values(slot_, 0, Hex08, 1, w, 3, slis, rows, 1, &vec, vrows_);
  // Equal weights of 1/8 give the mean of the node numbers 1 to 8, which is 4.5.
  EXPECT_FLOAT_EQ(srow_[1], 4.5f);
  EXPECT_FLOAT_EQ(srow_[3], 42.0f);
  // The variable holds 9 at each element node, yet the row receives 0: values per element node are
  // not interpolated here.
  EXPECT_FLOAT_EQ(srow_[5], 0.0f);
  EXPECT_FLOAT_EQ(vrow_[3], 4.5f);
  // The third component adds 20 at every node, so the mean 4.5 becomes 24.5.
  EXPECT_FLOAT_EQ(vrow_[5], 24.5f);
  // Whatever the weights, the element value.
  w[1] = 1.0;
  for (int k = 2; k <= 8; ++k) w[k] = 0.0;
  attach_values(slot_, 0, Hex08, 0, w, 3, slis, rows, 0, nullptr, nullptr);
  EXPECT_FLOAT_EQ(srow_[0], 1.0f);
  EXPECT_FLOAT_EQ(srow_[2], 42.0f);
  // Not located: the row stays.
  srow_[6] = 77.0f;
  int one[1] = {node};
  float* r6[1] = {srow_ + 6};
  attach_values(-1, 0, Hex08, 0, w, 1, one, r6, 0, nullptr, nullptr);
  EXPECT_EQ(srow_[6], 77.0f);
}

TEST_F(Values, BlendedBetweenTwoSteps) {
  int node = add_part_variable(slot_, 0, SCALAR, PER_NODE, [](int, int) { return 1.0f; });
  int elem = add_part_variable(slot_, 0, SCALAR, PER_ELEM, [](int, int) { return 5.0f; });
  Vars[elem]->undef = 1;
  Vars[node]->undef = 1;
  Geom_change = 0;
  int plist[1] = {slot_};
  // Moves the loaded values 1 and 5 to the earlier step (vb) and gives the current step (va)
  // storage of its own, which is then filled with 3 and 7.
  ASSERT_EQ(swap_time_frame_buffers(1, plist), 1);
  PART* p = Parts[slot_];
  ASSERT_NE(p->va[node], nullptr);
  ASSERT_NE(p->va[node], p->vb[node]);
  for (int n = 1; n <= p->nnode; ++n) p->va[node]->rn->v[n] = 3.0f;
  p->va[elem]->re->e[Hex08][0][0] = 7.0f;
  double w[TRACE_MAX_NODES + 1];
  for (double& x : w) x = 0.125;
  int slis[2] = {node, elem};
  float* rows[2] = {srow_, srow_ + 1};
  // ta and tb are the times of the current and the earlier step, and t is where to blend: t = 0.5
  // gives (1 + 3) / 2 = 2 and (5 + 7) / 2 = 6. If only one of fa and fb is set, that step's value
  // is taken whatever t is. Equal times give the current value, so no division by a zero interval
  // shows up.
  struct Case {
    float t;
    int fa, fb;
    float ta, tb, node, elem;
  } cases[] = {{1.0f, 1, 1, 1.0f, 0.0f, 3.0f, 7.0f}, {0.0f, 1, 1, 1.0f, 0.0f, 1.0f, 5.0f},
               {0.5f, 1, 1, 1.0f, 0.0f, 2.0f, 6.0f}, {0.2f, 1, 0, 1.0f, 0.0f, 3.0f, 7.0f},
               {0.2f, 0, 1, 1.0f, 0.0f, 1.0f, 5.0f}, {1.0f, 1, 1, 1.0f, 1.0f, 3.0f, 7.0f}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.t);
    attach_t_values(slot_, 0, Hex08, w, c.ta, slot_, 0, Hex08, c.tb, w, c.t, 0, 2, slis, rows, 0, nullptr, nullptr,
                    c.fa, c.fb);
    EXPECT_FLOAT_EQ(srow_[0], c.node);
    EXPECT_FLOAT_EQ(srow_[1], c.elem);
  }
  // An undefined earlier element value wins over the defined current one.
  p->vb[elem]->re->e[Hex08][0][0] = Undef_value;
  // Cleared first, so that the 1 found after the call must have been set by the call itself.
  p->vb[elem]->undef = 0;
  attach_t_values(slot_, 0, Hex08, w, 1.0f, slot_, 0, Hex08, 0.0f, w, 0.5f, 0, 2, slis, rows, 0, nullptr, nullptr, 1,
                  1);
  // Compared exactly: the marker must come through as it is and not as a blend with the current 7.
  EXPECT_EQ(srow_[1], Undef_value);
  EXPECT_EQ(p->vb[elem]->undef, 1);
  // Undefined current weights make flagged node variables undefined, also after the earlier step.
  double wu[TRACE_MAX_NODES + 1];
  // Only the current step's weights are undefined; the earlier step still has valid ones, and the
  // result must be undefined all the same.
  for (double& x : wu) x = Undef_value;
  attach_t_values(slot_, 0, Hex08, wu, 1.0f, slot_, 0, Hex08, 0.0f, w, 0.5f, 0, 2, slis, rows, 0, nullptr, nullptr,
                  1, 1);
  EXPECT_EQ(srow_[0], Undef_value);
  EXPECT_EQ(p->va[node]->undef, 1);
}

// Ribbon of n points with velocity rows vel and angles.
std::vector<float> ribbon(int n, const std::vector<float>& vel, const std::vector<float>& ang, int fresh, float dir,
                          const float* given = nullptr, int* rc = nullptr) {
  // Holds at most eight points. Rows start at zero, so a row that build_ribbon does not write
  // reads back as zero.
  float rib[8][3] = {};
  // Fills only the first row, the direction a continued ribbon starts from (fresh = 0).
  if (given) memcpy(rib[0], given, 12);
  int r = build_ribbon(n, rib, ang.data(), vel.data(), fresh, dir, 0);
  if (rc) *rc = r;
  std::vector<float> out;
  for (int i = 0; i < n; ++i)
    for (int a = 0; a < 3; ++a) out.push_back(rib[i][a]);
  return out;
}

void expect_near(const std::vector<float>& a, const std::vector<float>& b) {
  // Stops here on a size mismatch, so the loop cannot index past the shorter vector.
  ASSERT_EQ(a.size(), b.size());
  for (size_t i = 0; i < a.size(); ++i) EXPECT_NEAR(a[i], b[i], 1e-6) << i;
}

TEST(Ribbons, Frames) {
  // A constant angle of 0.3 turns nothing: the twist comes from the change between rows, not from
  // the angle itself.
  expect_near(ribbon(3, {2, 0, 0, 2, 0, 0, 2, 0, 0}, {0.3f, 0.3f, 0.3f}, 1, 1.0f), {0, 0, 1, 0, 0, 1, 0, 0, 1});
  // Flow along z cannot use z as the perpendicular direction, so the frame starts with x.
  expect_near(ribbon(1, {0, 0, 5}, {0}, 1, 1.0f), {1, 0, 0});
  // A quarter turn about the flow direction x carries (0, 0, 1) to (0, -1, 0).
  expect_near(ribbon(2, {1, 0, 0, 1, 0, 0}, {0.0f, 1.5707963f}, 1, 1.0f), {0, 0, 1, 0, -1, 0});
  expect_near(ribbon(1, {1, 0, 0}, {0}, 1, -1.0f), {0, 0, 1});
  int rc = 0;
  // A first row without velocity has no tangent to build on, so the call returns -1 and leaves all
  // rows zero.
  expect_near(ribbon(2, {0, 0, 0, 1, 0, 0}, {0, 0}, 1, 1.0f, nullptr, &rc), {0, 0, 0, 0, 0, 0});
  EXPECT_EQ(rc, -1);
  // A zero velocity later reuses the tangent.
  expect_near(ribbon(2, {1, 0, 0, 0, 0, 0}, {0, 0}, 1, 1.0f), {0, 0, 1, 0, 0, 1});
  // A zero starting direction counts as none and gives the fresh frame, while a usable one is
  // carried along unchanged.
  const float zero[3] = {0, 0, 0}, given[3] = {0, 1, 0};
  expect_near(ribbon(1, {1, 0, 0}, {0}, 0, 1.0f, zero), {0, 0, 1});
  expect_near(ribbon(2, {1, 0, 0, 1, 0, 0}, {0, 0}, 0, 1.0f, given), {0, 1, 0, 0, 1, 0});
}

TEST(SeedOrder, StableAscending) {
  int idx[3] = {-1, -1, -1};
  const float v[3] = {2.0f, 1.0f, 2.0f};
  f_sort(3, v, idx);
  // The positions come out by ascending value, and the two equal values at 0 and 2 keep their
  // order.
  EXPECT_EQ(std::vector<int>(idx, idx + 3), (std::vector<int>{1, 0, 2}));
  f_sort(1, v, idx);
  EXPECT_EQ(idx[0], 0);
  // A marker to show that a count of zero writes nothing.
  idx[0] = 5;
  f_sort(0, v, idx);
  EXPECT_EQ(idx[0], 5);
}

TEST_F(Values, FrameExchangeFollowsTheGeometryChange) {
  int v = add_part_variable(slot_, 0, SCALAR, PER_NODE, [](int n, int) { return static_cast<float>(n); });
  PART* p = Parts[slot_];
  // Built first so that the part has a search structure whose sharing can be checked below.
  ASSERT_EQ(init_search_global(p, 0), 1);
  int plist[1] = {slot_};
  PVAR* first = p->va[v];
  // Fixed geometry: shared arrays.
  Geom_change = 0;
  ASSERT_EQ(swap_time_frame_buffers(1, plist), 1);
  EXPECT_EQ(p->prev_coords, p->coords);
  EXPECT_EQ(p->prev_ele_con[Hex08], p->ele_con[Hex08]);
  EXPECT_EQ(p->prev_srchg, p->srchg);
  EXPECT_EQ(p->prev_nnode, p->nnode);
  // The loaded variable becomes the earlier one, and the current step gets a separate one to read
  // the next values into.
  EXPECT_EQ(p->vb[v], first);
  ASSERT_NE(p->va[v], nullptr);
  EXPECT_NE(p->va[v], first);
  reset_time_frames();
  // Changing coordinates: the earlier step gets coordinates of its own, then the two exchange.
  Geom_change = 1;
  ASSERT_EQ(swap_time_frame_buffers(1, plist), 1);
  ASSERT_NE(p->prev_coords, p->coords);
  EXPECT_EQ(p->prev_coords[0][8], p->coords[0][8]);
  // From the second exchange on both sets of coordinates exist, so only the pointers change
  // places.
  float** a = p->coords;
  float** b = p->prev_coords;
  ASSERT_EQ(swap_time_frame_buffers(1, plist), 1);
  EXPECT_EQ(p->coords, b);
  EXPECT_EQ(p->prev_coords, a);
  reset_time_frames();
  // Changing connectivity: everything moves to the earlier step.
  Geom_change = 2;
  // Noted before the exchange, which sets the current counts to 0 and moves the arrays away.
  int nnode = p->nnode;
  int32_t** con = p->ele_con[Hex08];
  float** coords = p->coords;
  ASSERT_EQ(swap_time_frame_buffers(1, plist), 1);
  EXPECT_EQ(p->prev_ne[Hex08], 1);
  EXPECT_EQ(p->ne[Hex08], 0);
  EXPECT_EQ(p->nnode, 0);
  EXPECT_EQ(p->prev_nnode, nnode);
  EXPECT_EQ(p->prev_ele_con[Hex08], con);
  EXPECT_EQ(p->prev_coords, coords);
  // Put the part back as it was for the release.
  ASSERT_EQ(swap_time_frame_buffers(1, plist), 1);
  // The counts are set by hand: one hexahedron and the node count noted earlier.
  p->ne[Hex08] = 1;
  p->nnode = nnode;
  reset_time_frames();
}

TEST_F(Values, FrameBoundsOfTheVelocityTimeSet) {
  reset_time_state();
  ASSERT_NE(make_tset(2, {0.0f, 1.0f, 2.0f, 3.0f}), nullptr);
  int v = add_part_variable(slot_, 0, VECTOR, PER_NODE, [](int, int) { return 1.0f; });
  // Ties the velocity to the time set with steps 0 to 3, from which the frame bounds are looked
  // up.
  Vars[v]->modl.tset = 2;
  int plist[1] = {slot_};
  // The lower bound is the last step at or before tb and the upper one the first at or after te:
  // 0.5 to 1.5 gives steps 0 to 2. An end of -1 runs to the last step. A start just outside 0 to 3
  // is refused with 14.
  struct Case {
    float tb, te;
    int rc, lo, hi;
  } cases[] = {{0.0f, 3.0f, 0, 0, 3}, {3.0f, 3.0f, 0, 3, 3}, {1.5f, -1.0f, 0, 1, 3},
               {0.5f, 1.5f, 0, 0, 2}, {-0.01f, 3.0f, 14, -1, -1}, {3.01f, 3.0f, 14, -1, -1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.tb);
    // Start at -1 to show that a refused call leaves both bounds untouched.
    int lo = -1, hi = -1;
    EXPECT_EQ(init_time_frame(c.tb, c.te, v, 1, plist, &lo, &hi, 0, nullptr), c.rc);
    EXPECT_EQ(lo, c.lo);
    EXPECT_EQ(hi, c.hi);
    // Only a frame that was opened is closed again.
    if (c.rc == 0) {
      EXPECT_EQ(end_time_frame(0, nullptr, 1, plist), 0);
    }
    Cx_err = 0;
  }
  // Parts go before the variable table, which bounds the release of their storage.
  reset_part_store();
  reset_time_state();
}

}  // namespace
