// Feature lines through the real server: "loadp_many" in mode 2 on a generated case dataset, the
// walk order at angle 0, a representation kept until "delete feature", and a volume part.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "geomsession.h"

using namespace corvexa_test;

namespace {

struct Session {
  std::string dir;
  std::unique_ptr<ServerSession> s;
  explicit Session(const GeomModel& m) {
    dir = make_temp_dir("features");
    ServerOptions o;
    o.workdir = dir;
    s = std::make_unique<ServerSession>(o);
    EXPECT_TRUE(s->start());
    EXPECT_TRUE(open_case_dataset(*s, dir, m));
    EXPECT_EQ(create_parts(*s, {1}).clients, std::vector<int>{1});
  }
  ~Session() {
    s->command("Exit");
    EXPECT_EQ(s->wait_exit(), 0);
  }
};

// Two tria3 (1, 2, 3) and (1, 3, 4) over the unit square.
GeomModel two_triangles() {
  GeomModel m;
  for (auto [x, y] : {std::pair{0.0f, 0.0f}, {1.0f, 0.0f}, {1.0f, 1.0f}, {0.0f, 1.0f}}) add_node(m, x, y, 0.0f);
  m.parts = {section_part(1, "sheet", {section(3, {1, 2, 3, 1, 3, 4})})};
  return m;
}

void delete_feature(ServerSession& s, int part) {
  s.command("delete feature");
  s.send_int(part);
}

using Polys = std::vector<std::vector<int>>;

}  // namespace

TEST(FeatureServer, TwoTrianglesSendTheirOutlineInWalkOrder) {
  struct Case {
    float angle;
    Polys polys;
  } cases[] = {
      {30.0f, {{2, 1}, {1, 4}, {3, 2}, {4, 3}}},
      {0.0f, {{1, 3}, {2, 1}, {1, 4}, {3, 2}, {4, 3}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.angle);
    Session a(two_triangles());
    Download d = loadp_many(*a.s, {1}, {2}, {c.angle});
    ASSERT_EQ(d.parts.size(), 1u);
    EXPECT_EQ(d.missing, std::vector<int>{0});
    EXPECT_EQ(d.modes, std::vector<int>{2});
    EXPECT_EQ(d.nodes, std::vector<int>{4});
    EXPECT_EQ(d.polys, std::vector<int>{static_cast<int>(c.polys.size())});
    EXPECT_EQ(d.refs, std::vector<int>{2 * static_cast<int>(c.polys.size())});
    const PartGeometry& g = d.parts[0];
    EXPECT_EQ(g.x, (std::vector<float>{0, 1, 1, 0}));
    EXPECT_EQ(g.y, (std::vector<float>{0, 0, 1, 1}));
    ASSERT_EQ(g.chunk_starts.size(), 1u);
    if (c.angle == 30.0f) {
      EXPECT_EQ(g.chunk_starts[0], (std::vector<int>{0, 2, 4, 6}));
      EXPECT_EQ(g.chunk_refs[0], (std::vector<int>{2, 1, 1, 4, 3, 2, 4, 3}));
    }
    EXPECT_EQ(g.polygons(), c.polys);
    EXPECT_TRUE(a.s->ok());
  }
}

TEST(FeatureServer, TheRepresentationStaysUntilDeletedThenRebuildsWithTheNewAngle) {
  Session a(two_triangles());
  ServerSession& s = *a.s;
  EXPECT_EQ(loadp_many(s, {1}, {2}, {30.0f}).polys, std::vector<int>{4});
  EXPECT_EQ(loadp_many(s, {1}, {2}, {0.0f}).polys, std::vector<int>{4}) << "kept whatever angle comes";
  delete_feature(s, 1);
  EXPECT_EQ(loadp_many(s, {1}, {2}, {0.0f}).polys, std::vector<int>{5});
  delete_feature(s, 1);
  delete_feature(s, 77);  // no such part: nothing happens
  EXPECT_EQ(loadp_many(s, {1}, {2}, {45.0f}).polys, std::vector<int>{4});
}

TEST(FeatureServer, AVolumePartSendsTheEdgesWhereItsSidesMeet) {
  GeomModel m;
  m.parts = {hexa_grid_part(m, 1, 2, 1, 1)};
  Session a(m);
  // 2 x 1 x 1 hexa: the 12 block edges at 90 degrees, the four along x in two pieces each; the
  // seams across the flat sides go.
  Download d = loadp_many(*a.s, {1}, {2}, {60.0f});
  EXPECT_EQ(d.polys, std::vector<int>{8 + 8});
  EXPECT_EQ(d.nodes, std::vector<int>{12});
}
