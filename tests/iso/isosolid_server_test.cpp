// Isovolume parts through the real server: "isosolid" of the frame field x + y + z on a 2 x 2 x 2
// hexa block, the level order by cut kind, a rebuild from the stored definition after a time
// change, and malformed requests that must leave the link in step.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "geomsession.h"
#include "hexablocksession.h"
#include "stepcase.h"

using namespace corvexa_test;

namespace {

constexpr int VOL = 20;  // client number of the isovolume part

struct Session : HexaBlockSession {
  Session() : HexaBlockSession("isosolid") {}
  // "isosolid" of x + y + z (rectangular frame, weights 1, 1, 1).
  void isosolid(int kind, std::vector<float> levels, std::vector<int> parents, int part = VOL, int matrix = 16) {
    s->command("isosolid");
    s->send_int(2);   // coordinate in a frame
    s->send_int(-1);  // no variable
    s->send_float(1.0f);
    s->send_float(1.0f);
    s->send_float(1.0f);
    s->send_int(kind);
    s->send_floats(levels);
    s->send_int(0);  // rectangular
    std::vector<float> m = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    m.resize(static_cast<size_t>(matrix), 0.0f);
    s->send_floats(m);
    s->send_int(static_cast<int>(parents.size()));
    s->send_ints(parents);
    s->send_int(part);
  }
};

void expect_box(const PartExtents& e, std::vector<float> box) {
  ASSERT_EQ(e.status, 0);
  ASSERT_EQ(e.box.size(), 6u);
  for (size_t k = 0; k < 6; ++k) EXPECT_NEAR(e.box[k], box[k], 1e-5) << k;
}

TEST(IsoSolid, AboveALevelKeepsTheFarCorner) {
  Session a;
  // Cut kind 12 takes its level from the second value sent.
  a.isosolid(12, {2.0f, 5.0f}, {1});
  PartExtents e = part_extents(*a.s, VOL);
  expect_box(e, {1, 2, 1, 2, 1, 2});
  // Below 5 (kind 13, levels kept as sent) reaches the origin.
  a.isosolid(13, {5.0f, 2.0f}, {1}, VOL + 1);
  expect_box(part_extents(*a.s, VOL + 1), {0, 2, 0, 2, 0, 2});
  // Between 2 and 5 sent in either order.
  a.isosolid(14, {5.0f, 2.0f}, {1}, VOL + 2);
  e = part_extents(*a.s, VOL + 2);
  expect_box(e, {0, 2, 0, 2, 0, 2});
  EXPECT_TRUE(a.s->ok());
}

TEST(IsoSolid, MalformedRequestsChangeNothing) {
  Session a;
  a.isosolid(12, {2.0f, 5.0f}, {1}, VOL, 15);
  a.isosolid(12, {2.0f, 5.0f}, {1}, VOL, 17);
  a.isosolid(12, {2.0f, 5.0f, 7.0f}, {1}, VOL);
  // 6000 parents announced, the array sent with as many.
  a.isosolid(12, {2.0f, 5.0f}, std::vector<int>(6000, 1), VOL);
  // A field kind that names no field.
  a.s->command("isosolid");
  a.s->send_int(7);
  a.s->send_int(-1);
  for (int k = 0; k < 3; ++k) a.s->send_float(1.0f);
  a.s->send_int(12);
  a.s->send_floats({2.0f, 5.0f});
  a.s->send_int(0);
  a.s->send_floats({1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1});
  a.s->send_int(1);
  a.s->send_ints({1});
  a.s->send_int(VOL);
  EXPECT_NE(part_extents(*a.s, VOL).status, 0) << "no part was made";
  // The next request is read in step and builds.
  a.isosolid(12, {2.0f, 5.0f}, {1}, VOL);
  expect_box(part_extents(*a.s, VOL), {1, 2, 1, 2, 1, 2});
  // Parents that do not exist: nothing is defined.
  a.isosolid(12, {2.0f, 5.0f}, {9}, VOL + 3);
  EXPECT_NE(part_extents(*a.s, VOL + 3).status, 0);
  EXPECT_TRUE(a.s->ok());
}

TEST(IsoSolid, TheRecomputeRebuildsFromTheDefinition) {
  const std::string dir = make_temp_dir("isosolid_steps");
  StepDataset d;
  for (int st = 0; st < 2; ++st) {
    GeomModel m;
    m.parts.push_back(hexa_grid_part(m, 1, 2, 2, 2, 10.0f * static_cast<float>(st)));
    d.geometry.push_back(m);
  }
  d.times = {0.0f, 1.0f};
  write_step_dataset(dir, d);
  ServerOptions o;
  o.workdir = dir;
  ServerSession s(o);
  ASSERT_TRUE(s.start());
  ASSERT_TRUE(open_step_dataset(s, dir));
  ASSERT_EQ(create_parts(s, {1}).clients, std::vector<int>{1});
  s.command("isosolid");
  s.send_int(2);
  s.send_int(-1);
  s.send_float(1.0f);
  s.send_float(1.0f);
  s.send_float(1.0f);
  s.send_int(12);
  s.send_floats({0.0f, 5.0f});
  s.send_int(0);
  s.send_floats({1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1});
  s.send_int(1);
  s.send_ints({1});
  s.send_int(VOL);
  expect_box(part_extents(s, VOL), {1, 2, 1, 2, 1, 2});
  // The block moves to x = 10..12, wholly above the level: a whole copy.
  set_active_time(s, 1.0f);
  s.command("update result");
  PartExtents e = part_extents(s, VOL);
  expect_box(e, {10, 12, 0, 2, 0, 2});
  EXPECT_EQ(e.nodes, 27);
  s.command("Exit");
  EXPECT_EQ(s.wait_exit(), 0);
}

}  // namespace
