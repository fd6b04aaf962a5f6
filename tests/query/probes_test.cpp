// Probes and histories through the real server on generated hexa-grid case datasets: "query
// several points", "query points line surface", "point info" value counts, "query point over
// time" and "query elem over time".
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "model/timesets.h"
#include "support/querycase.h"
#include "support/stepcase.h"

using namespace corvexa_test;

namespace {

// The undefined value as the server sends it. It arrives unchanged, so the tests compare it
// exactly and not within a tolerance.
constexpr float kUndef = -1.2345e-10f;

// Each test gets its own directory and server. The helpers write a request field by field and read
// the reply in the server's order; nothing in the stream marks where a request ends, so a helper
// that sends or reads one item too few upsets all later ones. Many tests therefore end with
// f_at(), which shows that the link is in step and the model is back at the client's time.
class Probes : public ::testing::Test {
 protected:
  void SetUp() override { dir_ = make_temp_dir("probes"); }
  void TearDown() override {
    // Without a server there is nothing to stop. Otherwise a clean exit is part of every test.
    if (!s_) return;
    s_->command("Exit");
    EXPECT_EQ(s_->wait_exit(), 0);
  }
  // Fills clients_ with the part numbers: entry 0 is the grid, entry 1 the bar part where the case
  // has one.
  bool open(const QueryCase& c) {
    s_ = std::make_unique<ServerSession>();
    const bool ok = open_query_case(*s_, dir_, c, &clients_);
    if (!ok) ADD_FAILURE() << s_->stderr_text();
    return ok;
  }
  ServerSession& s() { return *s_; }

  // The record holds eight numbers: the minimum and its x, y, z, then the maximum and its x, y, z.
  struct Several {
    int status = -1;
    std::vector<float> dist, values, record;
  };
  Several several(const std::vector<int>& parts, std::vector<float> a, std::vector<float> b, int n, int var) {
    s().command("query several points");
    s().send_int(static_cast<int>(parts.size()));
    // An empty list is announced by its count 0 alone; no array follows.
    if (!parts.empty()) s().send_ints(parts);
    s().send_floats(a);
    s().send_floats(b);
    s().send_int(n);
    s().send_int(var);
    Several r;
    r.status = s().recv_int();
    // Any other status is the whole reply, so reading on would wait for data that does not come.
    if (r.status != 1) return r;
    r.dist = s().recv_floats();
    // Values and record are read for these three variables only; for another one just the
    // distances are taken from the link.
    if (var == QV_F || var == QV_VEL || var == QV_G) {
      r.values = s().recv_floats();
      r.record = s().recv_floats();
    }
    return r;
  }
  // The count is taken from parts, so xyz needs three floats for each entry. Requests that break
  // this rule are written out by hand in the tests.
  std::vector<float> line_surface(const std::vector<float>& xyz, const std::vector<int>& parts, int var) {
    s().command("query points line surface");
    s().send_int(static_cast<int>(parts.size()));
    s().send_floats(xyz);
    s().send_ints(parts);
    s().send_int(var);
    return s().recv_floats();
  }
  // mm holds the minimum and maximum of row, and at holds the axis values where they occur. The
  // part starts at -2 to tell an unread reply from the server's -1, which means the point was
  // never located.
  struct History {
    int status = -1, m = 0, part = -2;
    std::vector<float> axis, row, mm, at;
  };
  History point_history(const std::vector<int>& parts, std::vector<float> xyz, std::vector<float> times, int mode,
                        int var, std::vector<float> w = {0, 0, 0}) {
    s().command("query point over time");
    s().send_int(static_cast<int>(parts.size()));
    if (!parts.empty()) s().send_ints(parts);
    s().send_floats(xyz);
    s().send_int(static_cast<int>(times.size()));
    s().send_floats(times);
    s().send_int(mode);
    s().send_int(var);
    s().send_floats(w);
    History h;
    h.status = s().recv_int();
    if (h.status != 1) return h;
    h.m = s().recv_int();
    h.part = s().recv_int();
    h.axis = s().recv_floats();
    h.row = s().recv_floats();
    h.mm = s().recv_floats();
    h.at = s().recv_floats();
    return h;
  }
  // It differs from point_history() in sending a label for the coordinates, with the vector
  // weights fixed at 0, and in its shorter reply: mm and at are not sent and stay empty.
  History elem_history(const std::vector<int>& parts, int label, std::vector<float> times, int mode, int var) {
    s().command("query elem over time");
    s().send_int(static_cast<int>(parts.size()));
    if (!parts.empty()) s().send_ints(parts);
    s().send_int(label);
    s().send_int(static_cast<int>(times.size()));
    s().send_floats(times);
    s().send_int(mode);
    s().send_int(var);
    s().send_floats({0, 0, 0});
    History h;
    h.status = s().recv_int();
    if (h.status != 1) return h;
    h.m = s().recv_int();
    h.part = s().recv_int();
    h.axis = s().recv_floats();
    h.row = s().recv_floats();
    return h;
  }
  // f at a point by "point info".
  float f_at(std::vector<float> xyz) {
    s().command("point info");
    for (float c : xyz) s().send_float(c);
    s().send_int(1);
    s().send_ints({clients_[0]});
    s().send_int(0);
    s().send_int(1);
    s().send_int(1);
    s().send_ints({QV_F});
    if (s().recv_int() != 1) return kUndef;
    for (int k = 0; k < 5; ++k) s().recv_int();  // client, structure, element label, type, node label
    s().recv_ints();
    return s().recv_floats().at(0);
  }
  // Counts the time messages in the server's output. Tests compare the count before and after a
  // query to see whether the model was moved to another time.
  size_t time_lines() const {
    size_t n = 0;
    const std::string out = s_->stdout_text();
    for (size_t p = out.find("==>Time"); p != std::string::npos; p = out.find("==>Time", p + 1)) ++n;
    return n;
  }

  std::string dir_;
  std::unique_ptr<ServerSession> s_;
  std::vector<int> clients_;
};

// A cube of side 1 with elements of side 0.25. In this steady case f = x + y + z and the vector is
// (x, 2y, 3z).
QueryCase unit_grid() {
  QueryCase c;
  c.nx = c.ny = c.nz = 4;
  c.bar_part = true;
  return c;
}

// Step numbers and times coincide here, and f = t x, so at x = 0.5 it grows by 0.5 per step.
QueryCase transient_grid() {
  QueryCase c;
  c.nx = c.ny = c.nz = 2;
  c.times = {0, 1, 2, 3, 4};
  c.transient = true;
  return c;
}

}  // namespace

TEST_F(Probes, SegmentThroughTheUnitCube) {
  ASSERT_TRUE(open(unit_grid()));
  const int grid = clients_[0];
  Several r = several({grid}, {0, 0, 0}, {1, 1, 1}, 11, QV_F);
  ASSERT_EQ(r.status, 1);
  ASSERT_EQ(r.dist.size(), 11u);
  ASSERT_EQ(r.values.size(), 11u);
  const float step = 1.0f / 10.0f;
  // Eleven points make ten intervals of 0.1 along each axis, so neighbours lie 0.1 sqrt(3) apart.
  const float d = std::sqrt(step * step + step * step + step * step);
  for (int i = 0; i < 11; ++i) {
    EXPECT_FLOAT_EQ(r.dist[i], static_cast<float>(i) * d) << i;
    // All three coordinates are 0.1 i, and their sum is 0.3 i.
    EXPECT_NEAR(r.values[i], 0.3f * static_cast<float>(i), 1e-5f) << i;
  }
  ASSERT_EQ(r.record.size(), 8u);
  const float want[8] = {0, 0, 0, 0, 3, 1, 1, 1};
  for (int k = 0; k < 8; ++k) EXPECT_NEAR(r.record[k], want[k], 1e-5f) << k;
  // The vector gives its magnitude: |(t, 2t, 3t)| = t sqrt(14).
  r = several({grid}, {0, 0, 0}, {1, 1, 1}, 11, QV_VEL);
  ASSERT_EQ(r.status, 1);
  for (int i = 0; i < 11; ++i) EXPECT_NEAR(r.values[i], 0.1f * i * std::sqrt(14.0f), 1e-5f) << i;
  // Outside every part.
  r = several({grid}, {5, 5, 5}, {6, 6, 6}, 4, QV_F);
  // Missing the part is no error: the status stays 1, and both the values and the extremes are
  // undefined.
  ASSERT_EQ(r.status, 1);
  for (float v : r.values) EXPECT_EQ(v, kUndef);
  ASSERT_EQ(r.record.size(), 8u);
  for (float v : r.record) EXPECT_EQ(v, kUndef);
  // One point samples the first end alone.
  r = several({grid}, {0.5f, 0.25f, 0.25f}, {1, 1, 1}, 1, QV_F);
  ASSERT_EQ(r.status, 1);
  EXPECT_EQ(r.dist, std::vector<float>{0.0f});
  // f = 0.5 + 0.25 + 0.25 = 1; the second end has no influence.
  EXPECT_NEAR(r.values.at(0), 1.0f, 1e-6f);
  // No usable part: a bar part only, an unknown part, or none; the request is read whole each time.
  for (const std::vector<int>& parts : {std::vector<int>{clients_[1]}, std::vector<int>{77}, std::vector<int>{}})
    EXPECT_EQ(several(parts, {0, 0, 0}, {1, 1, 1}, 5, QV_F).status, 99);
  // A point count of 0 after a usable part; a part list not as announced.
  EXPECT_EQ(several({grid}, {0, 0, 0}, {1, 1, 1}, 0, QV_F).status, 0);
  s().command("query several points");
  // Two parts are announced and one is sent. The rest of the request still follows, and the server
  // has to read it all before it answers 0.
  s().send_int(2);
  s().send_ints({grid});
  s().send_floats({0, 0, 0});
  s().send_floats({1, 1, 1});
  s().send_int(5);
  s().send_int(QV_F);
  EXPECT_EQ(s().recv_int(), 0);
  // The link is still in step.
  EXPECT_NEAR(f_at({0.5f, 0.5f, 0.5f}), 1.5f, 1e-6f);
}

TEST_F(Probes, SegmentAlongAFlatBox) {
  QueryCase c;
  c.nx = 3;
  c.ny = 4;
  c.nz = 1;
  c.lx = 3;
  c.ly = 4;
  ASSERT_TRUE(open(c));
  // The diagonal of a 3 by 4 rectangle is 5 long, so six points lie 1 apart. Each step adds 0.6 to
  // x and 0.8 to y, which is 1.4 in f, up to 7 at (3, 4, 0). The segment runs in the face z = 0,
  // the border of the box.
  Several r = several({clients_[0]}, {0, 0, 0}, {3, 4, 0}, 6, QV_F);
  ASSERT_EQ(r.status, 1);
  ASSERT_EQ(r.values.size(), 6u);
  for (int i = 0; i < 6; ++i) {
    EXPECT_NEAR(r.dist[i], static_cast<float>(i), 1e-5f) << i;
    EXPECT_NEAR(r.values[i], 1.4f * static_cast<float>(i), 1e-5f) << i;
  }
  // The extremes and where they lie.
  EXPECT_NEAR(r.record[4], 7.0f, 1e-5f);
  EXPECT_NEAR(r.record[5], 3.0f, 1e-5f);
  EXPECT_NEAR(r.record[6], 4.0f, 1e-5f);
}

TEST_F(Probes, ListedPointsEachInItsPart) {
  ASSERT_TRUE(open(unit_grid()));
  const int grid = clients_[0];
  const std::vector<float> xyz{0.25f, 0.25f, 0.25f, 0.5f, 0.75f, 0.25f, 0.5f, 0.5f, 0.5f};
  // The third point lies inside the grid, but it is looked up only in the part listed for it, 77,
  // which does not exist.
  std::vector<float> v = line_surface(xyz, {grid, grid, 77}, QV_F);
  ASSERT_EQ(v.size(), 3u);
  EXPECT_NEAR(v[0], 0.75f, 1e-6f);
  EXPECT_NEAR(v[1], 1.5f, 1e-6f);
  EXPECT_EQ(v[2], kUndef);
  // A tensor answers zeros; a vector its magnitude.
  EXPECT_EQ(line_surface(xyz, {grid, grid, grid}, QV_TEN), std::vector<float>(3, 0.0f));
  v = line_surface(xyz, {grid, grid, grid}, QV_VEL);
  EXPECT_NEAR(v[2], 0.5f * std::sqrt(14.0f), 1e-5f);
  // Arrays not matching the count are drained and answered with an empty array.
  s().command("query points line surface");
  s().send_int(2);
  // Coordinates for one point, though two are announced.
  s().send_floats({0, 0, 0});
  s().send_ints({grid, grid});
  s().send_int(QV_F);
  EXPECT_TRUE(s().recv_floats().empty());
  EXPECT_NEAR(f_at({0.5f, 0.5f, 0.5f}), 1.5f, 1e-6f);
}

TEST_F(Probes, PointInfoCountsOfEachKind) {
  ASSERT_TRUE(open(unit_grid()));
  s().command("point info");
  for (float c : {0.6f, 0.3f, 0.2f}) s().send_float(c);
  s().send_int(1);
  s().send_ints({clients_[0]});
  s().send_int(0);
  s().send_int(1);
  // One variable of each kind, and -1, which still gets a count and an array of its own.
  const std::vector<int> vars{QV_F, QV_VEL, QV_TEN, QV_EF, -1};
  s().send_int(static_cast<int>(vars.size()));
  s().send_ints(vars);
  ASSERT_EQ(s().recv_int(), 1);
  for (int k = 0; k < 5; ++k) s().recv_int();
  EXPECT_EQ(s().recv_ints(), (std::vector<int>{1, 4, 6, 1, 1}));
  // The initializers of one declaration run from left to right, so the arrays are read in the
  // order of vars.
  std::vector<float> f = s().recv_floats(), vel = s().recv_floats(), ten = s().recv_floats(),
                     ef = s().recv_floats(), none = s().recv_floats();
  EXPECT_NEAR(f.at(0), 1.1f, 1e-6f);
  ASSERT_EQ(vel.size(), 4u);
  // At (0.6, 0.3, 0.2) the vector (x, 2y, 3z) has three equal components of 0.6.
  EXPECT_NEAR(vel[0], 0.6f, 1e-6f);
  EXPECT_NEAR(vel[1], 0.6f, 1e-6f);
  EXPECT_NEAR(vel[2], 0.6f, 1e-6f);
  EXPECT_NEAR(vel[3], 0.6f * std::sqrt(3.0f), 1e-6f);
  // The tensor's first three components are the coordinates and the others are constant.
  const float tw[6] = {0.6f, 0.3f, 0.2f, 1, 2, 3};
  ASSERT_EQ(ten.size(), 6u);
  for (int k = 0; k < 6; ++k) EXPECT_NEAR(ten[k], tw[k], 1e-6f) << k;
  // Element (2, 1, 0) of the 4 x 4 x 4 grid: number 1 + 2 + 4 = 7.
  EXPECT_FLOAT_EQ(ef.at(0), query_ef(0, 7));
  EXPECT_EQ(none, std::vector<float>{kUndef});
}

TEST_F(Probes, PointHistoryOverFiveSteps) {
  ASSERT_TRUE(open(transient_grid()));
  // The client stands at step 2 and not at an end, so a history that failed to restore the time
  // would show in f_at().
  set_active_time(s(), 2.0f);
  s().command("update result");
  ASSERT_NEAR(f_at({0.5f, 0.5f, 0.5f}), 1.0f, 1e-6f);
  const std::vector<float> times{0, 1, 2, 3, 4};
  History h = point_history({clients_[0]}, {0.5f, 0.5f, 0.5f}, times, 0, QV_F);
  ASSERT_EQ(h.status, 1);
  EXPECT_EQ(h.m, 5);
  EXPECT_EQ(h.part, clients_[0]);
  EXPECT_EQ(h.axis, times);
  ASSERT_EQ(h.row.size(), 5u);
  for (int i = 0; i < 5; ++i) EXPECT_NEAR(h.row[i], 0.5f * i, 1e-6f) << i;
  // The smallest value, 0, occurs at time 0 and the largest, 4 * 0.5 = 2, at time 4.
  EXPECT_EQ(h.mm, (std::vector<float>{0, 2}));
  EXPECT_EQ(h.at, (std::vector<float>{0, 4}));
  // The model stands at the client's time again.
  EXPECT_NEAR(f_at({0.5f, 0.5f, 0.5f}), 1.0f, 1e-6f);
  // Spectrum: five times give e = 8 and five frequencies.
  h = point_history({clients_[0]}, {0.5f, 0.5f, 0.5f}, times, 1, QV_F);
  ASSERT_EQ(h.status, 1);
  EXPECT_EQ(h.m, 5);
  ASSERT_EQ(h.axis.size(), 5u);
  for (int i = 0; i < 5; ++i) EXPECT_FLOAT_EQ(h.axis[i], i / 8.0f) << i;
  // The samples add up to 5, yet the entry at frequency 0 is 0: the mean is not part of the
  // spectrum.
  EXPECT_NEAR(h.row.at(0), 0.0f, 1e-5f);
  // A point outside the parts is no sample of a spectrum.
  EXPECT_EQ(point_history({clients_[0]}, {5, 5, 5}, times, 1, QV_F).status, -1);
  // Derived or missing parts only: never located.
  h = point_history({77}, {0.5f, 0.5f, 0.5f}, {1, 2}, 0, QV_F);
  // A part that does not exist is no failure of the query: the status is 1 and each requested time
  // gets an undefined value.
  ASSERT_EQ(h.status, 1);
  EXPECT_EQ(h.part, -1);
  EXPECT_EQ(h.row, std::vector<float>(2, kUndef));
  EXPECT_EQ(h.mm, std::vector<float>(2, kUndef));
  // No times: an empty history; a spectrum of one time has no spacing.
  h = point_history({clients_[0]}, {0.5f, 0.5f, 0.5f}, {}, 0, QV_F);
  ASSERT_EQ(h.status, 1);
  EXPECT_EQ(h.m, 0);
  EXPECT_EQ(h.part, -1);
  EXPECT_TRUE(h.row.empty());
  EXPECT_EQ(h.mm, std::vector<float>(2, kUndef));
  EXPECT_EQ(point_history({clients_[0]}, {0.5f, 0.5f, 0.5f}, {1}, 1, QV_F).status, 0);
  // Times equal to the current one reload nothing.
  const size_t lines = time_lines();
  h = point_history({clients_[0]}, {0.5f, 0.5f, 0.5f}, {2, 2}, 0, QV_F);
  ASSERT_EQ(h.status, 1);
  EXPECT_EQ(h.row, std::vector<float>(2, 1.0f));
  EXPECT_EQ(time_lines(), lines);
  // Times after the last step made undefined: no value, and no spectrum.
  s().command("set timespan info");
  s().send_int(1);
  s().send_int(1);
  s().send_int(TSET_MODEL | TSET_VAR);
  s().send_ints({1, 1, 0});
  // The last step is at 4, so 10 can no longer be evaluated, while 1 still gives 0.5.
  h = point_history({clients_[0]}, {0.5f, 0.5f, 0.5f}, {1, 10}, 0, QV_F);
  ASSERT_EQ(h.status, 1);
  EXPECT_NEAR(h.row.at(0), 0.5f, 1e-6f);
  EXPECT_EQ(h.row.at(1), kUndef);
  EXPECT_EQ(point_history({clients_[0]}, {0.5f, 0.5f, 0.5f}, {1, 10}, 1, QV_F).status, -1);
  EXPECT_NEAR(f_at({0.5f, 0.5f, 0.5f}), 1.0f, 1e-6f);
}

TEST_F(Probes, ElementHistoryReadsTheFiles) {
  ASSERT_TRUE(open(transient_grid()));
  const size_t lines = time_lines();
  // 2.5 lies between two steps, so its value has to be interpolated in time.
  const std::vector<float> times{0, 1, 2.5f, 4};
  History h = elem_history({clients_[0]}, query_elem_id(3), times, 0, QV_EF);
  ASSERT_EQ(h.status, 1);
  EXPECT_EQ(h.m, 4);
  EXPECT_EQ(h.part, clients_[0]);
  EXPECT_EQ(h.axis, times);
  ASSERT_EQ(h.row.size(), 4u);
  // query_ef() gives the expected value for a time and an element number. The request carries the
  // element's label, which query_elem_id() derives from the same number.
  for (int i = 0; i < 4; ++i) EXPECT_FLOAT_EQ(h.row[i], query_ef(times[i], 3)) << i;
  EXPECT_EQ(time_lines(), lines) << "the model time never moves";
  // Every part searched when none is listed; an unknown label gives 0.
  h = elem_history({}, query_elem_id(8), {3}, 0, QV_EF);
  ASSERT_EQ(h.status, 1);
  EXPECT_FLOAT_EQ(h.row.at(0), query_ef(3, 8));
  EXPECT_EQ(elem_history({clients_[0]}, 99999, {1}, 0, QV_EF).status, 0);
  // A per-node variable is not held per element: undefined, from memory and by stepping alike.
  h = elem_history({clients_[0]}, query_elem_id(1), {0, 1}, 0, QV_F);
  ASSERT_EQ(h.status, 1);
  EXPECT_EQ(h.row, std::vector<float>(2, kUndef));
  // Spectrum of a linear history: the frequency axis of 4 samples at dt 1.
  h = elem_history({clients_[0]}, query_elem_id(1), {0, 1, 2, 3}, 1, QV_EF);
  ASSERT_EQ(h.status, 1);
  // The frequencies are k / (4 * 1) for k = 0 to 2: half the number of samples, plus one.
  EXPECT_EQ(h.axis, (std::vector<float>{0, 0.25f, 0.5f}));
  EXPECT_NEAR(h.row.at(0), 0.0f, 1e-2f);
}

namespace {

// With steps 0.25 apart, a step number taken for a time gives a wrong value: step 2 is time 0.5.
// On transient_grid() the two could not be told apart.
QueryCase quarter_steps() {
  QueryCase c;
  c.nx = c.ny = c.nz = 2;
  c.times = {0, 0.25f, 0.5f, 0.75f, 1.0f};
  c.transient = true;
  return c;
}

// values holds the overall minimum and maximum, places the axis values where they occur, and
// labels the nodes that hold them. f is the number of entries on the axis.
struct VariableReply {
  int go_on = -1, status = -1, f = 0;
  std::vector<float> axis, row, values, places, labels;
};

// The request goes out in two parts. The server first judges the part list, and only after its 1
// may the times and the rest follow; after a 0 they would be read as a new command.
VariableReply query_variable(ServerSession& s, const std::vector<int>& parts, const std::vector<float>& times, int mode,
                             int var, int selector) {
  s.command("query variable");
  s.send_int(static_cast<int>(parts.size()));
  if (!parts.empty()) s.send_ints(parts);
  VariableReply r;
  r.go_on = s.recv_int();
  if (r.go_on != 1) return r;
  s.send_int(static_cast<int>(times.size()));
  s.send_floats(times);
  s.send_int(mode);
  s.send_int(var);
  s.send_int(selector);
  r.status = s.recv_int();
  if (r.status != 1) return r;
  r.f = s.recv_int();
  r.axis = s.recv_floats();
  // The row over time is part of the reply only for selectors 7, the minima, and 8, the maxima.
  if (selector == 7 || selector == 8) r.row = s.recv_floats();
  r.values = s.recv_floats();
  r.places = s.recv_floats();
  r.labels = s.recv_floats();
  return r;
}

struct NodeReply {
  int warning = 0, status = -1, f = 0, part = -1;
  std::vector<float> axis, values;
};

// Both the label and the i, j, k are sent in every case, and by_label says which one counts. ijk
// and w need three entries each, because they go out as single numbers without a count.
NodeReply node_query(ServerSession& s, int label, std::vector<int> ijk, bool by_label, int mode,
                     const std::vector<int>& parts, int var, const std::vector<float>& times,
                     std::vector<float> w = {0, 0, 0}) {
  s.command("node query");
  s.send_int(label);
  for (int c : ijk) s.send_int(c);
  s.send_int(by_label ? 1 : 0);
  s.send_int(mode);
  s.send_int(static_cast<int>(parts.size()));
  if (!parts.empty()) s.send_ints(parts);
  s.send_int(var);
  s.send_int(static_cast<int>(times.size()));
  s.send_floats(times);
  for (float c : w) s.send_float(c);
  NodeReply r;
  r.status = s.recv_int();
  // The warning comes ahead of the status and does not replace it, so a second number has to be
  // read.
  if (r.status == -999) {
    r.warning = r.status;
    r.status = s.recv_int();
  }
  if (r.status != 1) return r;
  r.f = s.recv_int();
  r.part = s.recv_int();
  r.axis = s.recv_floats();
  r.values = s.recv_floats();
  return r;
}

// Afterwards a time beyond the last step has no value, where before it was clamped to the step
// range.
void make_after_last_step_undefined(ServerSession& s) {
  s.command("set timespan info");
  s.send_int(1);
  s.send_int(1);
  s.send_int(TSET_MODEL | TSET_VAR);
  s.send_ints({1, 1, 0});
}

}  // namespace

TEST_F(Probes, VariableExtremesOverTime) {
  ASSERT_TRUE(open(quarter_steps()));
  set_active_time(s(), 0.5f);
  s().command("update result");
  const int grid = clients_[0];
  // Unevenly spaced on purpose: the query evaluates at five even times from the first to the last.
  const std::vector<float> times{0, 0.1f, 0.3f, 0.35f, 1.0f};
  // f = t x: the maxima follow the evaluation times, the axis echoes the times sent.
  VariableReply r = query_variable(s(), {grid}, times, 0, QV_F, 8);
  ASSERT_EQ(r.status, 1);
  EXPECT_EQ(r.f, 5);
  EXPECT_EQ(r.axis, times);
  ASSERT_EQ(r.row.size(), 5u);
  // The maximum of t x is t, at x = 1. The second entry is 0.25, the even time, although 0.1 was
  // sent.
  for (int i = 0; i < 5; ++i) EXPECT_NEAR(r.row[i], 0.25f * i, 1e-6f) << i;
  EXPECT_EQ(r.values, (std::vector<float>{0, 1}));
  EXPECT_EQ(r.places, (std::vector<float>{0, 1}));
  // The first node holding the minimum at the first time, the first with x = 1 at the last.
  EXPECT_EQ(r.labels, (std::vector<float>{static_cast<float>(query_node_id(1)), static_cast<float>(query_node_id(3))}));
  // The row of minima; times beyond the set are clamped to it.
  r = query_variable(s(), {}, {-5, 10}, 0, QV_F, 7);
  ASSERT_EQ(r.status, 1);
  // The minimum of t x lies at x = 0 and is 0 at both times. The maxima in the next query show the
  // clamping: -5 becomes 0 and 10 becomes 1.
  EXPECT_EQ(r.row, (std::vector<float>{0, 0}));
  r = query_variable(s(), {grid}, {-5, 10}, 0, QV_F, 8);
  EXPECT_EQ(r.row, (std::vector<float>{0, 1}));
  // Unknown parts: the single reply 0; a tensor: zeros everywhere; a variable that is not there.
  EXPECT_EQ(query_variable(s(), {77}, {}, 0, QV_F, 7).go_on, 0);
  r = query_variable(s(), {grid}, {0, 1}, 0, QV_TEN, 8);
  ASSERT_EQ(r.status, 1);
  EXPECT_EQ(r.row, (std::vector<float>{0, 0}));
  EXPECT_EQ(r.values, (std::vector<float>{0, 0}));
  // The part list is accepted first, so the refusal of the variable arrives in the second status
  // and not in go_on.
  EXPECT_EQ(query_variable(s(), {grid}, {0, 1}, 0, 250, 8).status, 0);
  // Spectrum: the labels are 0; a time outside the set gives -1.
  r = query_variable(s(), {grid}, {0, 0.25f, 0.5f, 0.75f}, 1, QV_F, 8);
  ASSERT_EQ(r.status, 1);
  // Four samples give 4 / 2 + 1 = 3 frequencies.
  EXPECT_EQ(r.f, 3);
  EXPECT_EQ(r.labels, (std::vector<float>{0, 0}));
  make_after_last_step_undefined(s());
  // Time 3 was clamped before the call above; now it has no value, and a spectrum cannot have a
  // gap.
  EXPECT_EQ(query_variable(s(), {grid}, {0.5f, 3}, 1, QV_F, 8).status, -1);
  // The model answers at the client's time afterwards.
  EXPECT_NEAR(f_at({0.5f, 0.5f, 0.5f}), 0.25f, 1e-6f);
}

TEST_F(Probes, NodeHistoryFromTheFiles) {
  ASSERT_TRUE(open(quarter_steps()));
  const int grid = clients_[0];
  const size_t lines = time_lines();
  // Node 3 lies at (1, 0, 0): f = t.
  const std::vector<float> times{0, 0.25f, 0.5f, 1.0f};
  NodeReply r = node_query(s(), query_node_id(3), {0, 0, 0}, true, 0, {grid}, QV_F, times);
  ASSERT_EQ(r.status, 1);
  EXPECT_EQ(r.f, 4);
  EXPECT_EQ(r.part, grid);
  EXPECT_EQ(r.axis, times);
  for (int i = 0; i < 4; ++i) EXPECT_NEAR(r.values[i], times[i], 1e-6f) << i;
  // A quarter of the way from 10 to 20.
  r = node_query(s(), query_node_id(3), {0, 0, 0}, true, 0, {}, QV_G, {0.0625f});
  ASSERT_EQ(r.status, 1);
  EXPECT_FLOAT_EQ(r.values.at(0), 12.5f);
  EXPECT_EQ(time_lines(), lines) << "direct reads leave the model's time";
  // Vector weights: (1, 0, 0) gives x, none the magnitude.
  r = node_query(s(), query_node_id(27), {0, 0, 0}, true, 0, {grid}, QV_VEL, {0.5f}, {1, 0, 0});
  EXPECT_FLOAT_EQ(r.values.at(0), 1.0f);
  r = node_query(s(), query_node_id(27), {0, 0, 0}, true, 0, {grid}, QV_VEL, {0.5f});
  EXPECT_NEAR(r.values.at(0), std::sqrt(14.0f), 1e-5f);
  // Spectrum of 10, 20, 30, 40 at dt 0.25.
  r = node_query(s(), query_node_id(3), {0, 0, 0}, true, 1, {grid}, QV_G, {0, 0.25f, 0.5f, 0.75f});
  ASSERT_EQ(r.status, 1);
  EXPECT_EQ(r.f, 3);
  EXPECT_EQ(r.axis, (std::vector<float>{0, 1, 2}));
  EXPECT_NEAR(r.values[0], 0.0f, 1e-4f);
  // Without their mean of 25 the samples are -15, -5, 5, 15. The first harmonic is -20 + 20i with
  // amplitude 20 sqrt(2), and the second is -15 + 5 + 5 - 15 = -20. The amplitudes are not divided
  // by the number of samples.
  EXPECT_NEAR(r.values[1], 28.28427f, 1e-4f);
  EXPECT_NEAR(r.values[2], 20.0f, 1e-4f);
  // By i, j, k on an unstructured part only: the warning, then not found; an unknown label.
  r = node_query(s(), 0, {1, 1, 1}, false, 0, {grid}, QV_F, {0});
  EXPECT_EQ(r.warning, -999);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(node_query(s(), 99999, {0, 0, 0}, true, 0, {grid}, QV_F, {0}).status, 0);
  // No times: once, at the client's time.
  r = node_query(s(), query_node_id(3), {0, 0, 0}, true, 0, {grid}, QV_F, {});
  ASSERT_EQ(r.status, 1);
  // This test never sets an active time, so the client stands at 0.
  EXPECT_EQ(r.axis, std::vector<float>{0});
  // A time the set cannot name ends the query with -1.
  make_after_last_step_undefined(s());
  EXPECT_EQ(node_query(s(), query_node_id(3), {0, 0, 0}, true, 0, {grid}, QV_F, {0.5f, 3}).status, -1);
  EXPECT_NEAR(f_at({0.5f, 0.5f, 0.5f}), 0.0f, 1e-6f);
}

namespace {

// For replies made of single floats. They carry no length, so n has to be exactly what the command
// sends.
std::vector<float> recv_n_floats(ServerSession& s, int n) {
  std::vector<float> v;
  for (int k = 0; k < n; ++k) v.push_back(s.recv_float());
  return v;
}

// These commands send no status: the reply is 2 floats for a scalar and 8 for a vector, also when
// there is nothing to measure. steps is for the commands that take a first and a last step.
std::vector<float> range(ServerSession& s, const char* cmd, int var, int n, std::vector<int> steps = {}) {
  s.command(cmd);
  s.send_int(var);
  for (int st : steps) s.send_int(st);
  return recv_n_floats(s, n);
}

// Entry q of lo, hi and counts belongs to the same quantity.
struct Histo {
  int status = -1;
  std::vector<float> lo, hi;
  std::vector<std::vector<int>> counts;
};

// The caller has to know the number of blocks: 4 for a vector, 1 otherwise. A wrong number leaves
// blocks unread or waits for more.
Histo histo_dynamic(ServerSession& s, int var, int first, int last, int quantities) {
  s.command("histo dynamic");
  s.send_int(var);
  s.send_int(0);
  s.send_int(first);
  s.send_int(last);
  Histo h;
  h.status = s.recv_int();
  // With a status other than 1 no block follows, and the loop does not start.
  for (int q = 0; h.status == 1 && q < quantities; ++q) {
    h.lo.push_back(s.recv_float());
    h.hi.push_back(s.recv_float());
    h.counts.push_back(s.recv_ints());
  }
  return h;
}

}  // namespace

TEST_F(Probes, RangesWithoutParts) {
  // The server is started without a dataset, so it has no parts. TearDown still stops it through
  // s_.
  s_ = std::make_unique<ServerSession>();
  ASSERT_TRUE(s_->start());
  EXPECT_EQ(range(s(), "sminm", 1, 2), std::vector<float>(2, kUndef));
  EXPECT_EQ(range(s(), "srange", 1, 2, {0, 3}), std::vector<float>(2, kUndef));
  EXPECT_EQ(range(s(), "vminm", 1, 8), std::vector<float>(8, kUndef));
  EXPECT_EQ(range(s(), "vrange", 1, 8, {0, 3}), std::vector<float>(8, kUndef));
  s().command("minm");
  s().send_int(1);
  // For a missing part this 1 is the entire reply; a part that exists answers 0, followed by the
  // node count and six extents.
  EXPECT_EQ(s().recv_int(), 1);
}

TEST_F(Probes, RangesAndExtentsOfAGrid) {
  QueryCase c;
  c.nx = c.ny = c.nz = 2;
  c.lx = c.ly = c.lz = 2;
  ASSERT_TRUE(open(c));
  // The box has side 2, so x + y + z goes up to 6.
  EXPECT_EQ(range(s(), "sminm", QV_F, 2), (std::vector<float>{0, 6}));
  std::vector<float> v = range(s(), "vminm", QV_VEL, 8);
  // Pairs of minimum and maximum for x, 2y, 3z and the magnitude, which is largest at (2, 2, 2):
  // sqrt(4 + 16 + 36).
  const float want[8] = {0, 2, 0, 4, 0, 6, 0, std::sqrt(56.0f)};
  for (int k = 0; k < 8; ++k) EXPECT_NEAR(v[k], want[k], 1e-5f) << k;
  EXPECT_EQ(range(s(), "sminm", QV_EF, 2), (std::vector<float>{1, 8}));
  // No variable has this number, and the reply still has its two floats.
  EXPECT_EQ(range(s(), "sminm", 250, 2), std::vector<float>(2, kUndef));
  // A scalar slot named as a vector has no vector range.
  for (int var : {QV_F, QV_EF}) {
    EXPECT_EQ(range(s(), "vminm", var, 8), std::vector<float>(8, kUndef)) << var;
    EXPECT_EQ(range(s(), "vrange", var, 8, {0, 3}), std::vector<float>(8, kUndef)) << var;
  }
  // Extents: one part, a list with a missing part, the range of one step.
  s().command("minm");
  s().send_int(clients_[0]);
  ASSERT_EQ(s().recv_int(), 0);
  // Two elements per direction make 3 x 3 x 3 = 27 nodes.
  EXPECT_EQ(s().recv_int(), 27);
  EXPECT_EQ(recv_n_floats(s(), 6), (std::vector<float>{0, 2, 0, 2, 0, 2}));
  for (const char* cmd : {"minm_many", "minm_range"}) {
    SCOPED_TRACE(cmd);
    s().command(cmd);
    s().send_int(2);
    // The replies hold one entry per listed part, in list order. The missing part keeps its place
    // with status 1, no nodes and extents of 0.
    s().send_ints({clients_[0], 77});
    // The second command also takes a first and a last step; both are 0 here, so the two replies
    // agree.
    if (std::string(cmd) == "minm_range") {
      s().send_int(0);
      s().send_int(0);
    }
    EXPECT_EQ(s().recv_ints(), (std::vector<int>{0, 1}));
    EXPECT_EQ(s().recv_ints(), (std::vector<int>{27, 0}));
    // Six arrays, minimum and maximum by turns for x, y and z: odd k is a maximum, 2 for the grid.
    for (int k = 0; k < 6; ++k) EXPECT_EQ(s().recv_floats(), (std::vector<float>{k % 2 ? 2.0f : 0.0f, 0.0f})) << k;
  }
  // A list longer than announced: drained, eight empty arrays.
  s().command("minm_many");
  s().send_int(1);
  s().send_ints({clients_[0], clients_[0]});
  // The reply keeps its shape of two integer arrays and six float arrays, so the client can read
  // it as usual.
  for (int k = 0; k < 8; ++k) EXPECT_TRUE(k < 2 ? s().recv_ints().empty() : s().recv_floats().empty()) << k;
  EXPECT_NEAR(f_at({0.5f, 0.5f, 0.5f}), 1.5f, 1e-6f);
}

TEST_F(Probes, RangesAndHistogramsOverSteps) {
  ASSERT_TRUE(open(transient_grid()));
  set_active_time(s(), 4.0f);
  s().command("update result");
  const size_t lines = time_lines();
  // Steps 1 and 2 alone would reach only 2; the 4 comes from the current time.
  EXPECT_EQ(range(s(), "srange", QV_F, 2, {1, 2}), (std::vector<float>{0, 4})) << "the current time counts";
  EXPECT_EQ(range(s(), "srange", QV_F, 2, {3, 1}), (std::vector<float>{0, 4}));
  // Back at time 4: 4 * 0.5 = 2.
  EXPECT_NEAR(f_at({0.5f, 0.5f, 0.5f}), 2.0f, 1e-6f);
  // The ranges above had to visit other steps, so the count has grown; it is the new base for the
  // check that follows.
  const size_t after = time_lines();
  EXPECT_GT(after, lines);
  EXPECT_EQ(range(s(), "srange", QV_F, 2, {4, 4}), (std::vector<float>{0, 4}));
  EXPECT_EQ(time_lines(), after) << "a step at the current time moves nothing";
  std::vector<float> v = range(s(), "vrange", QV_VEL, 8, {0, 1});
  // The last of the eight numbers is the largest magnitude, |(1, 2, 3)| at the corner (1, 1, 1).
  EXPECT_NEAR(v[7], std::sqrt(14.0f), 1e-5f);
  // g = 10 (s + 1): one step in bin 0; two steps merge to [10, 20].
  Histo h = histo_dynamic(s(), QV_G, 0, 0, 1);
  ASSERT_EQ(h.status, 1);
  EXPECT_EQ(h.lo, std::vector<float>{10});
  EXPECT_EQ(h.hi, std::vector<float>{10});
  ASSERT_EQ(h.counts.at(0).size(), 100u);
  // g is the same at every node of a step, so the range has no width, and all 27 nodes fall into
  // the first of the 100 bins.
  EXPECT_EQ(h.counts[0][0], 27);
  h = histo_dynamic(s(), QV_G, 0, 1, 1);
  ASSERT_EQ(h.status, 1);
  EXPECT_EQ(h.lo, std::vector<float>{10});
  EXPECT_EQ(h.hi, std::vector<float>{20});
  int total = 0;
  for (int n : h.counts.at(0)) total += n;
  // Both steps are counted over the common range: 2 * 27 nodes, wherever they fall.
  EXPECT_EQ(total, 54);
  // A vector sends four blocks; a tensor zeros; an empty run -1.
  h = histo_dynamic(s(), QV_VEL, 2, 2, 4);
  ASSERT_EQ(h.status, 1);
  ASSERT_EQ(h.counts.size(), 4u);
  EXPECT_NEAR(h.hi[0], std::sqrt(14.0f), 1e-5f);
  // The magnitude is the first block and the x component the second, unlike in the vector ranges,
  // where the magnitude comes last.
  EXPECT_EQ(h.hi[1], 1.0f);
  h = histo_dynamic(s(), QV_TEN, 0, 1, 1);
  ASSERT_EQ(h.status, 1);
  EXPECT_EQ(h.lo, std::vector<float>{0});
  EXPECT_EQ(h.counts.at(0), std::vector<int>(100, 0));
  // The first step lies after the last. A range query accepts such a pair, as the srange from 3 to
  // 1 above shows, but a histogram refuses it.
  EXPECT_EQ(histo_dynamic(s(), QV_G, 3, 2, 1).status, -1);
  EXPECT_EQ(histo_dynamic(s(), QV_G, 3, 1, 1).status, -1);
  EXPECT_NEAR(f_at({0.5f, 0.5f, 0.5f}), 2.0f, 1e-6f);
}
