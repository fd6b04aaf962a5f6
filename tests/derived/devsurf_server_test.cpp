// "devsurf" through the real server on a generated case dataset: a closed tube unrolled round
// its axis (extents and element types of the download), refused requests that record nothing, a
// replaced definition that waits for the next update, and a vector loaded after the build turned
// into the developed frame once.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "casewriter.h"
#include "fieldcase.h"
#include "geomsession.h"
#include "varfilewriter.h"

using namespace corvexa_test;

namespace {

constexpr int kTube = 1, kBlock = 2, kLine = 3, kBroken = 4;
constexpr int kTubeRing = 24, kTubeRows = 2;
constexpr float kTubeR = 2.0f, kTubeH = 1.0f;
constexpr int kSlotVel = 1;
constexpr float kTwoPiR = 12.566371f;

// The tube: 24 x 2 quad4 round the z axis, radius 2, height 1, a node ring at angle 0, outward
// normals. A hexa block, a bar chain along z and two separate bars beside it.
GeomModel tube_model() {
  GeomModel m;
  const int base = m.nnodes();
  for (int k = 0; k <= kTubeRows; ++k)
    for (int j = 0; j < kTubeRing; ++j) {
      const double a = 2.0 * M_PI * j / kTubeRing;
      add_node(m, static_cast<float>(kTubeR * std::cos(a)), static_cast<float>(kTubeR * std::sin(a)),
               kTubeH * static_cast<float>(k) / kTubeRows);
    }
  auto node = [&](int j, int k) { return base + 1 + (j % kTubeRing) + k * kTubeRing; };
  std::vector<int> quads;
  for (int k = 0; k < kTubeRows; ++k)
    for (int j = 0; j < kTubeRing; ++j) quads.insert(quads.end(), {node(j, k), node(j + 1, k), node(j + 1, k + 1), node(j, k + 1)});
  m.parts.push_back(section_part(kTube, "tube", {section(5, quads)}));
  m.parts.push_back(hexa_grid_part(m, kBlock, 1, 1, 1, 10.0f));
  const int l0 = add_node(m, 3.0f, 0.0f, 0.0f);
  add_node(m, 3.0f, 0.0f, 0.5f);
  add_node(m, 3.0f, 0.0f, 1.0f);
  m.parts.push_back(section_part(kLine, "a-line", {section(1, {l0, l0 + 1, l0 + 1, l0 + 2})}));
  const int b0 = add_node(m, 5.0f, 0.0f, 0.0f);
  add_node(m, 5.0f, 0.0f, 1.0f);
  add_node(m, 6.0f, 0.0f, 0.0f);
  add_node(m, 6.0f, 0.0f, 1.0f);
  m.parts.push_back(section_part(kBroken, "two bars", {section(1, {b0, b0 + 1, b0 + 2, b0 + 3})}));
  return m;
}

struct Session {
  GeomModel m = tube_model();
  std::string dir = make_temp_dir("devsurf");
  std::unique_ptr<ServerSession> s;
  Session() {
    WriteOptions o;
    write_file(dir + "/m.geo", write_geometry(m, o));
    VarFile v;
    v.components = 3;
    v.all_nodes = field_values(m.nnodes(), 3, [](int, int c) { return c == 2 ? 1.0f : 0.0f; });  // axial
    write_file(dir + "/vel.var", write_varfile(v, o));
    CaseDescription d;
    d.geometry.model = "m.geo";
    CaseVariable cv;
    cv.type_ref = "vector per node";
    cv.desc = "vel";
    cv.file = "vel.var";
    d.variables = {cv};
    write_file(dir + "/d.case", case_file_text(d));
    ServerOptions so;
    so.workdir = dir;
    s = std::make_unique<ServerSession>(so);
    EXPECT_TRUE(s->start());
    EXPECT_TRUE(read_case_files(*s, dir, "d.case", "m.geo"));
    EXPECT_EQ(create_parts(*s, {kTube, kBlock, kLine, kBroken}).clients,
              (std::vector<int>{kTube, kBlock, kLine, kBroken}));
  }
  ~Session() {
    s->command("Exit");
    EXPECT_EQ(s->wait_exit(), 0);
  }
};

struct DevRequest {
  std::vector<float> origin{0, 0, 0}, axis{0, 0, 1}, seam{1, 0, 0};
  int type = 1, aline = -1;
  float xscale = 1.0f, yscale = 1.0f;
  int id = 20, parent = kTube;
};

int devsurf(ServerSession& s, const DevRequest& r) {
  s.command("devsurf");
  s.send_floats(r.origin);
  s.send_floats(r.axis);
  s.send_floats(r.seam);
  s.send_int(r.type);
  s.send_int(r.aline);
  s.send_float(r.xscale);
  s.send_float(r.yscale);
  s.send_int(r.id);
  s.send_int(r.parent);
  return s.recv_int();
}

int count_polygons(const Download& d, size_t corners) {
  int n = 0;
  for (const auto& poly : d.parts.at(0).polygons()) n += poly.size() == corners;
  return n;
}

TEST(DevSurfServer, TubeUnrollsIntoAStripWithTwinsOnTheSeam) {
  Session t;
  ServerSession& s = *t.s;
  ASSERT_EQ(devsurf(s, DevRequest{}), 1) << s.stderr_text();
  const PartExtents e = part_extents(s, 20);
  ASSERT_EQ(e.status, 0);
  EXPECT_EQ(e.nodes, 75);
  const std::vector<float> want{0.0f, kTwoPiR, 0.0f, 1.0f, 0.0f, 0.0f};
  ASSERT_EQ(e.box.size(), want.size());
  for (size_t k = 0; k < want.size(); ++k) EXPECT_NEAR(e.box[k], want[k], 2e-5f) << k;
  const Download d = loadp_many(s, {20}, {3});
  ASSERT_EQ(d.parts.size(), 1u);
  EXPECT_EQ(count_polygons(d, 4), 44);
  EXPECT_EQ(count_polygons(d, 3), 8);

  // The scales stretch the strip; a rebuild after an update keeps the same part.
  DevRequest other;
  other.id = 21;
  other.xscale = 0.5f;
  other.yscale = 3.0f;
  ASSERT_EQ(devsurf(s, other), 1);
  const PartExtents e2 = part_extents(s, 21);
  EXPECT_NEAR(e2.box[1], kTwoPiR * 0.5f, 2e-5f);
  EXPECT_NEAR(e2.box[3], 3.0f, 2e-5f);
  s.command("update result");
  EXPECT_EQ(part_extents(s, 20).nodes, 75);
  EXPECT_TRUE(s.ok());
}

TEST(DevSurfServer, RefusedRequestsRecordNothing) {
  Session t;
  ServerSession& s = *t.s;
  struct Case {
    const char* what;
    DevRequest r;
  };
  std::vector<Case> cases;
  {
    DevRequest r;
    r.parent = kBlock;
    cases.push_back({"volume parent", r});
    r.parent = 99;
    cases.push_back({"unknown parent", r});
    r.parent = 6000;
    cases.push_back({"parent out of range", r});
    r = DevRequest{};
    r.id = 5000;
    cases.push_back({"new number out of range", r});
    r.id = kTube;
    cases.push_back({"new number is the parent", r});
    r = DevRequest{};
    r.type = 3;
    r.aline = kBroken;
    cases.push_back({"a-line not one chain", r});
    r.aline = 77;
    cases.push_back({"a-line without a part", r});
    r = DevRequest{};
    r.seam = {0, 0, 2};
    cases.push_back({"seam along the axis", r});
    r = DevRequest{};
    r.origin = {0, 0};
    cases.push_back({"two-value origin", r});
    r.origin = {0, 0, 0, 0};
    cases.push_back({"four-value origin", r});
  }
  for (const Case& c : cases) {
    EXPECT_EQ(devsurf(s, c.r), -1) << c.what;
    EXPECT_NE(part_extents(s, 20).status, 0) << c.what;
  }
  EXPECT_NE(s.stderr_text().find("Invalid part - ONLY 2D (surface) parts developed."), std::string::npos);
  EXPECT_NE(s.stderr_text().find("Invalid part(99) number"), std::string::npos);
  EXPECT_NE(s.stderr_text().find("Invalid condition for an {M,Theta} projection."), std::string::npos);
  EXPECT_NE(s.stderr_text().find("Namely, a creation error"), std::string::npos);
  EXPECT_NE(s.stderr_text().find("Your seam vector is collinear"), std::string::npos);
  // The link is still in step: a good request builds.
  EXPECT_EQ(devsurf(s, DevRequest{}), 1);
  EXPECT_TRUE(s.ok());
}

TEST(DevSurfServer, ExistingNumberOnlyReplacesTheDefinition) {
  Session t;
  ServerSession& s = *t.s;
  ASSERT_EQ(devsurf(s, DevRequest{}), 1);
  DevRequest r;
  r.yscale = 2.0f;
  EXPECT_EQ(devsurf(s, r), -1);
  EXPECT_NEAR(part_extents(s, 20).box[3], 1.0f, 2e-5f) << "rebuilt only at the next update";
  s.command("update result");
  EXPECT_NEAR(part_extents(s, 20).box[3], 2.0f, 2e-5f);
  EXPECT_EQ(part_extents(s, 20).nodes, 75);
  // An M-Theta surface along the chain: the a-line's m runs over the tube's height.
  DevRequest m;
  m.id = 22;
  m.type = 3;
  m.aline = kLine;
  ASSERT_EQ(devsurf(s, m), 1) << s.stderr_text();
  const PartExtents e = part_extents(s, 22);
  EXPECT_EQ(e.nodes, 75);
  EXPECT_NEAR(e.box[1] - e.box[0], 1.0f, 1e-4f);
  EXPECT_TRUE(s.ok());
}

TEST(DevSurfServer, VectorLoadedAfterTheBuildIsTurnedOnce) {
  Session t;
  ServerSession& s = *t.s;
  ASSERT_EQ(devsurf(s, DevRequest{}), 1);
  DevRequest m;
  m.id = 22;
  m.type = 3;
  m.aline = kLine;
  ASSERT_EQ(devsurf(s, m), 1);
  s.command("add vector");
  s.send_int(kSlotVel);
  ASSERT_EQ(s.recv_int(), 0);
  // Axial becomes the strip's y direction at every node, the twins included.
  std::vector<float> v = field_node_values(s, 20, kSlotVel, true);
  ASSERT_GE(v.size(), 3u * 75u);
  v.erase(v.begin(), v.end() - 3 * 75);  // the download may lead with entry 0
  for (size_t i = 0; i < 75; ++i) {
    EXPECT_NEAR(v[3 * i], 0.0f, 1e-5f) << i;
    EXPECT_NEAR(v[3 * i + 1], 1.0f, 1e-5f) << i;
    EXPECT_NEAR(v[3 * i + 2], 0.0f, 1e-5f) << i;
  }
  // M-Theta along a chain running in +z: axial becomes the strip's x direction.
  std::vector<float> mt = field_node_values(s, 22, kSlotVel, true);
  ASSERT_GE(mt.size(), 3u * 75u);
  mt.erase(mt.begin(), mt.end() - 3 * 75);
  for (size_t i = 0; i < 75; ++i) {
    EXPECT_NEAR(mt[3 * i], 1.0f, 1e-5f) << i;
    EXPECT_NEAR(mt[3 * i + 1], 0.0f, 1e-5f) << i;
    EXPECT_NEAR(mt[3 * i + 2], 0.0f, 1e-5f) << i;
  }
  // A rebuild maps the parent's values once again, not the mapped ones.
  s.command("update result");
  std::vector<float> w = field_node_values(s, 20, kSlotVel, true);
  ASSERT_GE(w.size(), v.size());
  w.erase(w.begin(), w.end() - 3 * 75);
  for (size_t i = 0; i < w.size(); ++i) EXPECT_NEAR(w[i], v[i], 1e-5f) << i;
  EXPECT_TRUE(s.ok());
}

}  // namespace
