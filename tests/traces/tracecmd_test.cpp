// The trace commands through the real server: refusals, seeds dropped by their start time, the
// listed-variable header, start-time groups, pathlines through the steps, and the fast traces.
#include <gtest/gtest.h>

#include <cmath>
#include <map>

#include "support/harness.h"
#include "support/tracecase.h"

using namespace corvexa_test;

namespace {

// Sends trace requests to a live server session and checks the replies value by value against
// flows whose paths can be worked out by hand. A test calls open() first, because it starts the
// server and fills clients_, whose part ids go into the requests. Replies share one stream, so
// each test reads them in the order they are sent: the variable header, then the records, then the
// end. A number left unread would be taken for the start of the next reply, which is why many
// tests close with expect_alive() or a quiet period.
class TraceCommands : public ::testing::Test {
 protected:
  // The case is written before the server starts and is opened through it. The variables in active
  // are the ones a later header can list, split there into scalars and vectors. The ASSERT_ macros
  // return from the function they stand in, so this helper has to be void.
  void open(const TraceCase& c, const std::vector<int>& active) {
    dir_ = make_temp_dir("traces");
    write_trace_case(dir_, c);
    ASSERT_TRUE(s_.start());
    clients_ = open_trace_case(s_, dir_, c, active);
    ASSERT_FALSE(clients_.empty());
  }
  void expect_refused() {
    // Consumes the entire refusal, two zeros and the closing -1, so that the stream stands at the
    // next reply.
    EXPECT_EQ(s_.recv_int(), 0);
    EXPECT_EQ(s_.recv_int(), 0);
    EXPECT_EQ(s_.recv_int(), -1);
  }
  // The next command still answers.
  void expect_alive() {
    // "velocity min" is not answered, so the 0 read here belongs to "add scalar". A leftover -1
    // from an earlier reply, or an argument the server failed to consume, would show up at this
    // read.
    s_.command("velocity min");
    s_.send_float(0.5f);
    s_.command("add scalar");
    s_.send_int(TRACE_XX);
    EXPECT_EQ(s_.recv_int(), 0);
  }
  // "fast_trace_start" of n seeds at time 0 in the block with the listed scalar and vector.
  void fast_trace_start(int n, float max_time, int direction, int scalar, int vector) {
    // The sends follow the order in which the server reads them, and no reply is read here. The n
    // given here is the row count that a later "ftrace" must bring. Passing -1 for scalar and
    // vector lists no variable.
    s_.command("fast_trace_start");
    s_.send_int(n);
    s_.send_float(0.0f);
    s_.send_int(TRACE_VEL);
    for (int k = 0; k < 3; ++k) s_.send_float(1.0f);
    // Announces the four floats that follow; only the last, max_time, is chosen by the caller.
    s_.send_int(4);
    for (float f : {5.0f, 30.0f, 90.0f, max_time}) s_.send_float(f);
    s_.send_int(direction);
    s_.send_int(1);
    s_.send_ints({clients_[0]});
    s_.send_int(scalar);
    s_.send_int(vector);
  }
  std::string dir_;
  ServerSession s_;
  // Part ids returned by open_trace_case: [0] is the block, and [1] is the bars when the case has
  // them.
  std::vector<int> clients_;
};

TEST_F(TraceCommands, UniformFlowForwardStreamline) {
  open(TraceCase{}, {TRACE_VEL});
  TraceRequestMsg r;
  r.seeds = {0.5f, 0.5f, 0.5f};
  r.start_times = {0.0f};
  r.parts = {clients_[0]};
  send_traces(s_, r);
  TraceHeader h = recv_trace_header(s_);
  EXPECT_TRUE(h.scalars.empty());
  ASSERT_EQ(h.vectors, std::vector<int>{TRACE_VEL});
  // The arguments tell the reader how to split the stream: no scalar, one vector, times included,
  // one pass per seed. They have to agree with the header and the requested direction.
  StreamResult st = recv_streamlines(s_, 0, 1, true, 1);
  ASSERT_TRUE(st.ended);
  ASSERT_EQ(st.passes.size(), 1u);
  ASSERT_EQ(st.results.size(), 1u);
  EXPECT_EQ(st.results[0], std::make_pair(0, 0));
  const TraceRecord& p = st.passes[0];
  ASSERT_GT(p.n, 2);
  // Points are packed as x, y, z, so 3 * (n - 1) is the last point's x. At unit speed the path
  // from 0.5 to the border at 10 takes 9.5, which is the time expected next.
  EXPECT_NEAR(p.pts[3 * (p.n - 1)], 10.0f, 1e-5);
  EXPECT_NEAR(p.times[p.n - 1], 9.5f, 1e-4);
  for (int i = 0; i < p.n; ++i) {
    EXPECT_NEAR(p.pts[3 * i + 1], 0.5f, 1e-5);
    EXPECT_NEAR(p.vectors[0][3 * i], 1.0f, 1e-6);
  }
}

// Request with the seed at (0.5, 0.5, 0.5) and time 0 on the block.
TraceRequestMsg one_seed(int part) {
  // Fields not set here keep their defaults, which give a forward streamline. Each start time goes
  // with three seed floats, so a valid request changes both together.
  TraceRequestMsg r;
  r.seeds = {0.5f, 0.5f, 0.5f};
  r.start_times = {0.0f};
  r.parts = {part};
  return r;
}

}  // namespace

// All cases run in one session, so a request that is refused but not fully read would spoil the
// case after it.
TEST_F(TraceCommands, RefusedRequestsAnswerZeroZeroMinusOne) {
  TraceCase c;
  c.bars = true;
  open(c, {TRACE_VEL});
  set_var_span(s_, 0, 1, 0);  // no step before the first or after the last time
  struct Case {
    const char* what;
    TraceRequestMsg r;
  };
  std::vector<Case> cases;
  TraceRequestMsg none = one_seed(clients_[0]);
  none.seeds.clear();
  none.start_times.clear();
  cases.push_back({"no seed", none});
  // Both seeds lose their start time, 7.0 after the last step and -2.0 before the first, so none
  // is left to trace and the whole request is refused.
  TraceRequestMsg late = one_seed(clients_[0]);
  late.seeds = {0.5f, 0.5f, 0.5f, 1.5f, 0.5f, 0.5f};
  late.start_times = {7.0f, -2.0f};
  cases.push_back({"start times outside the set", late});
  cases.push_back({"bars only", one_seed(clients_[1])});
  cases.push_back({"unknown part", one_seed(77)});
  // The declared shape disagrees with the three floats of the seed.
  TraceRequestMsg cols = one_seed(clients_[0]);
  cols.seed_columns = 2;
  cases.push_back({"two columns", cols});
  TraceRequestMsg count = one_seed(clients_[0]);
  count.seed_count = 2;
  cases.push_back({"rows unlike the seed count", count});
  TraceRequestMsg times = one_seed(clients_[0]);
  times.start_times = {0.0f, 0.0f};
  cases.push_back({"another start-time count", times});
  TraceRequestMsg negative = one_seed(clients_[0]);
  negative.seed_count = -3;
  cases.push_back({"negative seed count", negative});
  TraceRequestMsg var = one_seed(clients_[0]);
  var.velocity = 301;
  cases.push_back({"velocity slot out of range", var});
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    send_traces(s_, k.r);
    expect_refused();
    expect_alive();
  }
  // The error text is gathered over the whole session, so these checks show that each message
  // appeared, not which case wrote it.
  EXPECT_NE(s_.stderr_text().find("Can't do traces on a copy part"), std::string::npos);
  EXPECT_NE(s_.stderr_text().find("referencing invalid condition"), std::string::npos);
}

TEST_F(TraceCommands, SeedsWithoutStartTimeAreDroppedAndTheRestKeepTheirPoints) {
  open(TraceCase{}, {TRACE_VEL, TRACE_TT, TRACE_XX});
  set_var_span(s_, 0, 1, 0);
  TraceRequestMsg r = one_seed(clients_[0]);
  // The second and fourth seeds are dropped for their times 11 and -4. Their points at 9, 9, 9
  // differ from the kept ones, so a start point taken from the wrong row would be noticed.
  r.seeds = {0.5f, 0.5f, 0.5f, 9.0f, 9.0f, 9.0f, 2.5f, 0.25f, 0.75f, 9.0f, 9.0f, 9.0f};
  r.start_times = {0.0f, 11.0f, 0.0f, -4.0f};
  r.max_time = 1.0f;
  send_traces(s_, r);
  TraceHeader h = recv_trace_header(s_);
  EXPECT_EQ(h.scalars, (std::vector<int>{TRACE_TT, TRACE_XX}));
  EXPECT_EQ(h.vectors, std::vector<int>{TRACE_VEL});
  StreamResult st = recv_streamlines(s_, 2, 1, true, 1);
  ASSERT_TRUE(st.ended);
  ASSERT_EQ(st.passes.size(), 2u);
  // Seeds are numbered after the drop: the third one sent, at x 2.5, comes back as seed 1. The
  // range checks on p.seed below protect the index into this table.
  const float starts[2][3] = {{0.5f, 0.5f, 0.5f}, {2.5f, 0.25f, 0.75f}};
  for (const TraceRecord& p : st.passes) {
    ASSERT_GE(p.seed, 0);
    ASSERT_LT(p.seed, 2);
    ASSERT_GT(p.n, 1);
    for (int a = 0; a < 3; ++a) EXPECT_FLOAT_EQ(p.pts[a], starts[p.seed][a]);
    // One second of unit flow, with x carried along as a listed scalar.
    EXPECT_NEAR(p.pts[3 * (p.n - 1)], starts[p.seed][0] + 1.0f, 1e-5);
    EXPECT_NEAR(p.times[p.n - 1], 1.0f, 1e-6);
    for (int i = 0; i < p.n; ++i) {
      // scalars follows the header's order, so [1] is TRACE_XX and must equal the point's own x,
      // while [0] is TRACE_TT, which stays at the start time 0.
      EXPECT_NEAR(p.scalars[1][i], p.pts[3 * i], 1e-5);
      EXPECT_FLOAT_EQ(p.scalars[0][i], 0.0f);
      // Ribbons are unit vectors normal to the flow.
      const float* rb = &p.ribs[3 * i];
      EXPECT_NEAR(rb[0] * rb[0] + rb[1] * rb[1] + rb[2] * rb[2], 1.0f, 1e-5);
      EXPECT_NEAR(rb[0], 0.0f, 1e-5);
    }
  }
  ASSERT_EQ(st.results.size(), 2u);
  // The second value of a result is 0 for a path that used up its max_time, just as for one that
  // left the block.
  EXPECT_EQ(st.results[0].second, 0);
  EXPECT_EQ(st.results[1].second, 0);
}

TEST_F(TraceCommands, StartTimeGroupsMoveTheTimeAndTheFastTraceSeesItRestored) {
  open(TraceCase{}, {TRACE_VEL, TRACE_TT});
  TraceRequestMsg r = one_seed(clients_[0]);
  r.seeds = {0.5f, 0.5f, 0.5f, 1.5f, 0.5f, 0.5f, 2.5f, 0.5f, 0.5f};
  // Seeds 0 and 2 share time 2.0 and form one group; seed 1 stands alone at 1.0. The groups run in
  // rising time, not in seed order.
  r.start_times = {2.0f, 1.0f, 2.0f};
  r.max_time = 0.5f;
  send_traces(s_, r);
  TraceHeader h = recv_trace_header(s_);
  ASSERT_EQ(h.scalars, std::vector<int>{TRACE_TT});
  StreamResult st = recv_streamlines(s_, 1, 1, true, 1);
  ASSERT_TRUE(st.ended);
  ASSERT_EQ(st.passes.size(), 3u);
  // Seed 1 (time 1) is traced first, in a group of its own.
  EXPECT_EQ(st.passes[0].seed, 1);
  for (const TraceRecord& p : st.passes) {
    ASSERT_GT(p.n, 0);
    float want = p.seed == 1 ? 1.0f : 2.0f;
    // TRACE_TT equals the time of the data, so a streamline keeps its group's value at every
    // point, even while its own clock advances.
    for (int i = 0; i < p.n; ++i) EXPECT_FLOAT_EQ(p.scalars[0][i], want) << p.seed;
  }
  // The fast trace runs at the restored time 0 and sends positions and the two listed values.
  fast_trace_start(1, 0.5f, 0, TRACE_TT, TRACE_VEL);
  // The start command must send nothing; any number here would be read as part of the "ftrace"
  // reply.
  EXPECT_TRUE(s_.quiet_for(0.2));
  s_.command("ftrace");
  // One row of three columns, then the floats.
  s_.send_int(1);
  s_.send_int(3);
  for (float f : {0.5f, 0.5f, 0.5f}) s_.send_float(f);
  // Fast-trace records carry no times, hence the false; with true the reader would lose its place
  // in the stream.
  StreamResult f = recv_streamlines(s_, 1, 1, false, 1);
  ASSERT_TRUE(f.ended);
  ASSERT_EQ(f.passes.size(), 1u);
  ASSERT_GT(f.passes[0].n, 1);
  EXPECT_TRUE(f.passes[0].times.empty());
  // A 2.0 here would mean that the time of the last start-time group was still set.
  for (float v : f.passes[0].scalars[0]) EXPECT_FLOAT_EQ(v, 0.0f);
  EXPECT_NEAR(f.passes[0].pts[3 * (f.passes[0].n - 1)], 1.0f, 1e-5);
}

TEST_F(TraceCommands, FastTraceWithoutVariablesAndAfterItsEnd) {
  open(TraceCase{}, {TRACE_VEL, TRACE_TT});
  // "ftrace" before any start: the array is read and -1 alone is sent.
  s_.command("ftrace");
  s_.send_int(1);
  s_.send_int(3);
  for (float f : {0.5f, 0.5f, 0.5f}) s_.send_float(f);
  EXPECT_EQ(s_.recv_int(), -1);
  // Direction 2 traces each seed both ways, so two seeds give four passes but only two results.
  fast_trace_start(2, 2.0f, 2, -1, -1);
  // These settings arrive after the start and are not answered. The paths below still run their
  // full 2.0 in time.
  for (const char* set : {"trace_stop_element", "trace_stop_numele", "max_skin_segs"}) {
    s_.command(set);
    s_.send_int(3);
  }
  s_.command("velocity min");
  s_.send_float(0.25f);
  EXPECT_TRUE(s_.quiet_for(0.2));
  s_.command("ftrace");
  s_.send_int(2);
  s_.send_int(3);
  for (float f : {3.5f, 0.5f, 0.5f, 5.5f, 0.5f, 0.5f}) s_.send_float(f);
  StreamResult st = recv_streamlines(s_, 0, 0, false, 2);
  ASSERT_TRUE(st.ended);
  ASSERT_EQ(st.passes.size(), 4u);
  ASSERT_EQ(st.results.size(), 2u);
  for (const TraceRecord& p : st.passes) {
    ASSERT_GT(p.n, 1);
    EXPECT_TRUE(p.scalars.empty());
    float x0 = p.seed == 0 ? 3.5f : 5.5f;
    float end = p.pts[3 * (p.n - 1)];
    // A pass may run either way: from 3.5 it ends at 5.5 or 1.5.
    EXPECT_TRUE(std::fabs(end - (x0 + 2.0f)) < 1e-4 || std::fabs(end - (x0 - 2.0f)) < 1e-4) << end;
  }
  // A seed array of another row count: drained, -1 alone.
  s_.command("ftrace");
  // One row where the start announced two.
  s_.send_int(1);
  s_.send_int(3);
  for (float f : {0.5f, 0.5f, 0.5f}) s_.send_float(f);
  EXPECT_EQ(s_.recv_int(), -1);
  s_.command("fast_trace_end");
  s_.command("ftrace");
  // The same shape that was traced above now gets -1 alone, because the fast trace has ended. The
  // six floats must still be read, or expect_alive() would find the server out of step.
  s_.send_int(2);
  s_.send_int(3);
  for (int k = 0; k < 6; ++k) s_.send_float(0.5f);
  EXPECT_EQ(s_.recv_int(), -1);
  expect_alive();
}

TEST_F(TraceCommands, PartsWithoutTheVelocityAndAnUnknownKind) {
  // TRACE_VEL is left out of the active variables, yet the request still asks for it as the
  // velocity.
  open(TraceCase{}, {TRACE_TT});
  TraceRequestMsg r = one_seed(clients_[0]);
  r.direction = 2;
  send_traces(s_, r);
  TraceHeader h = recv_trace_header(s_);
  EXPECT_EQ(h.scalars, std::vector<int>{TRACE_TT});
  StreamResult st = recv_streamlines(s_, 1, 0, true, 2);
  ASSERT_TRUE(st.ended);
  ASSERT_EQ(st.passes.size(), 2u);
  // Both directions send a pass even though there is nothing to trace, with zero points; the
  // seed's single result of -2 tells why.
  EXPECT_EQ(st.passes[0].n, 0);
  EXPECT_EQ(st.passes[1].n, 0);
  ASSERT_EQ(st.results.size(), 1u);
  EXPECT_EQ(st.results[0].second, -2);
  // An unknown kind gets the header and nothing more, not even an end marker, so the next number
  // read is the reply to "add scalar".
  r.kind = 5;
  send_traces(s_, r);
  recv_trace_header(s_);
  expect_alive();
  EXPECT_TRUE(s_.quiet_for(0.2));
}

TEST_F(TraceCommands, PathlineThroughTheSteps) {
  TraceCase c;
  c.nx = 5;
  c.ny = 6;
  // In this flow x moves at speed 1 and y at a speed equal to the time. By time 3 the seed reaches
  // x 3.5 and y 0.5 + 4.5 = 5.0, still inside the 5 by 6 block.
  c.flow = Flow::Shear;
  open(c, {TRACE_VEL, TRACE_TT});
  TraceRequestMsg r = one_seed(clients_[0]);
  r.kind = 1;
  r.max_time = 3.0f;
  send_traces(s_, r);
  TraceHeader h = recv_trace_header(s_);
  ASSERT_EQ(h.vectors, std::vector<int>{TRACE_VEL});
  bool ended = false;
  std::vector<TraceRecord> chunks = recv_chunks(s_, 1, 1, &ended);
  ASSERT_TRUE(ended);
  // A pathline is sent in one chunk per interval between steps, so ending at time 3 gives three.
  ASSERT_EQ(chunks.size(), 3u);
  const float ends[3] = {1.0f, 2.0f, 3.0f};
  for (size_t k = 0; k < chunks.size(); ++k) {
    const TraceRecord& ch = chunks[k];
    EXPECT_EQ(ch.seed, 0);
    ASSERT_GT(ch.n, 1);
    EXPECT_FLOAT_EQ(ch.times[ch.n - 1], ends[k]);
    for (int i = 0; i < ch.n; ++i) {
      float t = ch.times[i];
      EXPECT_NEAR(ch.pts[3 * i], 0.5f + t, 1e-4) << t;
      EXPECT_NEAR(ch.pts[3 * i + 1], 0.5f + 0.5f * t * t, 1e-4) << t;
      // The scalar equal to the time blends between the two steps.
      EXPECT_NEAR(ch.scalars[0][i], t, 1e-4) << t;
    }
  }
}

TEST_F(TraceCommands, MeasuredReplayWithoutMeasuredData) {
  open(TraceCase{}, {TRACE_VEL, TRACE_TT});
  // A known part and an unknown one, 123, must get the same answer.
  for (bool known : {true, false}) {
    SCOPED_TRACE(known);
    s_.command("create_sand_traces");
    EXPECT_EQ(s_.recv_int(), 0);  // the largest particle id
    std::vector<int> parts = {known ? clients_[0] : 123};
    s_.send_int(1);
    s_.send_ints(parts);
    // A model-file scalar is not a measured variable: nothing listed, nothing replayed.
    EXPECT_EQ(s_.recv_int(), 0);
    EXPECT_EQ(s_.recv_int(), 0);
    EXPECT_EQ(s_.recv_int(), -1);
    expect_alive();
  }
  EXPECT_NE(s_.stderr_text().find("sand_particle_trace"), std::string::npos);
}

TEST_F(TraceCommands, TetraBlockAndSurfaceRequests) {
  TraceCase c;
  c.tetra = true;
  open(c, {TRACE_VEL, TRACE_XX});
  TraceRequestMsg r = one_seed(clients_[0]);
  r.seeds = {0.5f, 0.4f, 0.3f};
  send_traces(s_, r);
  TraceHeader h = recv_trace_header(s_);
  ASSERT_EQ(h.scalars, std::vector<int>{TRACE_XX});
  StreamResult st = recv_streamlines(s_, 1, 1, true, 1);
  ASSERT_TRUE(st.ended);
  ASSERT_EQ(st.passes.size(), 1u);
  const TraceRecord& p = st.passes[0];
  ASSERT_GT(p.n, 2);
  EXPECT_EQ(st.results[0].second, 0);
  EXPECT_NEAR(p.pts[3 * (p.n - 1)], 10.0f, 1e-4);
  for (int i = 0; i < p.n; ++i) {
    EXPECT_NEAR(p.pts[3 * i + 1], 0.4f, 1e-5);
    EXPECT_NEAR(p.scalars[0][i], p.pts[3 * i], 1e-4);
  }
  // As a surface request the seed is traced on the skin of the block's border: the header, the
  // seed's chunks, its index and result, then the end marker.
  r.surface = 1;
  send_traces(s_, r);
  h = recv_trace_header(s_);
  EXPECT_EQ(h.scalars, std::vector<int>{TRACE_XX});
  SurfaceStream sf = recv_surface_traces(s_, 1, 1);
  ASSERT_TRUE(sf.ended);
  ASSERT_EQ(sf.results.size(), 1u);
  EXPECT_EQ(sf.results[0].first, 0);
  for (const TraceRecord& c : sf.chunks) EXPECT_EQ(c.seed, 0);
  expect_alive();
}

TEST_F(TraceCommands, PathlinesStartAtTheirOwnTimesAndStopAtTheEndTime) {
  TraceCase c;
  c.nx = 5;
  c.ny = 6;
  c.flow = Flow::Shear;
  open(c, {TRACE_VEL});
  TraceRequestMsg r = one_seed(clients_[0]);
  r.kind = 1;
  r.seeds = {0.5f, 0.5f, 0.5f, 1.0f, 2.0f, 0.5f, 0.5f, 0.5f, 0.5f};
  // Seed 2 would start at 2.75, after the end at 2.5. For pathlines max_time is a point in time,
  // not a length: seed 0 runs only from 1.5 to 2.5.
  r.start_times = {1.5f, 0.0f, 2.75f};
  r.max_time = 2.5f;
  send_traces(s_, r);
  recv_trace_header(s_);
  bool ended = false;
  std::vector<TraceRecord> chunks = recv_chunks(s_, 0, 1, &ended);
  ASSERT_TRUE(ended);
  // Seed 1 from time 0, seed 0 from 1.5; both end at 2.5; seed 2 starts after the end.
  std::map<int, std::vector<const TraceRecord*>> by_seed;
  // The map holds pointers into chunks, so chunks must not change while it is in use. Each list
  // keeps the order of arrival, which front() and back() rely on.
  for (const TraceRecord& ch : chunks) by_seed[ch.seed].push_back(&ch);
  ASSERT_EQ(by_seed.size(), 2u);
  // Seed 1 crosses 0 to 1, 1 to 2 and 2 to 2.5; seed 0 has only 1.5 to 2 and 2 to 2.5.
  ASSERT_EQ(by_seed[1].size(), 3u);
  ASSERT_EQ(by_seed[0].size(), 2u);
  EXPECT_FLOAT_EQ(by_seed[0].front()->times[0], 1.5f);
  EXPECT_FLOAT_EQ(by_seed[0].front()->pts[1], 0.5f);
  for (auto& [seed, list] : by_seed) {
    const TraceRecord* last = list.back();
    EXPECT_FLOAT_EQ(last->times[last->n - 1], 2.5f) << seed;
    float t0 = seed == 1 ? 0.0f : 1.5f, x0 = seed == 1 ? 1.0f : 0.5f, y0 = seed == 1 ? 2.0f : 0.5f;
    for (const TraceRecord* ch : list)
      for (int i = 0; i < ch->n; ++i) {
        float t = ch->times[i];
        EXPECT_NEAR(ch->pts[3 * i], x0 + (t - t0), 1e-4);
        // The y speed equals t, so the rise is half the difference of the squares: seed 0 ends at
        // 0.5 + 0.5 * (6.25 - 2.25) = 2.5.
        EXPECT_NEAR(ch->pts[3 * i + 1], y0 + 0.5f * (t * t - t0 * t0), 1e-4);
      }
  }
}

// The bool goes into coords_only, so the same expectations hold for both ways of storing the
// moving geometry.
class MovingBlock : public TraceCommands, public ::testing::WithParamInterface<bool> {};

TEST_P(MovingBlock, PathlineThroughAMovingBlock) {
  TraceCase c;
  c.nx = 5;
  c.ny = 2;
  c.move_y = 0.1f;
  c.coords_only = GetParam();
  open(c, {TRACE_VEL, TRACE_XX});
  TraceRequestMsg r = one_seed(clients_[0]);
  r.kind = 1;
  r.max_time = 3.0f;
  send_traces(s_, r);
  recv_trace_header(s_);
  bool ended = false;
  std::vector<TraceRecord> chunks = recv_chunks(s_, 1, 1, &ended);
  ASSERT_TRUE(ended);
  ASSERT_EQ(chunks.size(), 3u);
  for (size_t k = 0; k < chunks.size(); ++k) {
    const TraceRecord& ch = chunks[k];
    EXPECT_FLOAT_EQ(ch.times[ch.n - 1], k + 1.0f);
    for (int i = 0; i < ch.n; ++i) {
      float t = ch.times[i];
      EXPECT_NEAR(ch.pts[3 * i], 0.5f + t, 1e-4);
      // The block moves in y but the flow does not, so the particle must not be carried along with
      // the nodes.
      EXPECT_NEAR(ch.pts[3 * i + 1], 0.5f, 1e-5);
      // x carried along, from the moving nodes' own x (which does not move).
      EXPECT_NEAR(ch.scalars[0][i], 0.5f + t, 1e-4) << k << " " << i << " of " << ch.n;
    }
  }
  EXPECT_EQ(s_.stderr_text().find("changing transient model"), std::string::npos);
  // The time set back: a streamline at time 0 sees the step-0 block (y from 0 to 2).
  TraceRequestMsg st = one_seed(clients_[0]);
  // At y 0.05 the seed is inside the step-0 block but would lie below one raised by 0.1, so a path
  // with points shows that the geometry was set back too.
  st.seeds = {0.5f, 0.05f, 0.5f};
  st.max_time = 1.0f;
  send_traces(s_, st);
  recv_trace_header(s_);
  StreamResult sr = recv_streamlines(s_, 1, 1, true, 1);
  ASSERT_TRUE(sr.ended);
  ASSERT_EQ(sr.results.size(), 1u);
  EXPECT_EQ(sr.results[0].second, 0);
  ASSERT_EQ(sr.passes.size(), 1u);
  EXPECT_GT(sr.passes[0].n, 1);
}

// The generator turns the bool into a readable test name suffix.
INSTANTIATE_TEST_SUITE_P(Geometry, MovingBlock, ::testing::Values(true, false),
                         [](const auto& info) { return info.param ? "coordinates" : "connectivity"; });
