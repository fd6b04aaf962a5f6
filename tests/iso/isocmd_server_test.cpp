// Isosurface commands through the real server: a coordinate-field isosurface built by "isosurf",
// its level changed with and without a rebuild, the fast rebuild and its counts, and the answers
// for part numbers without an isosurface.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "geomsession.h"
#include "isosession.h"
#include "hexablocksession.h"

using namespace corvexa_test;

namespace {

constexpr int ISO = 10;  // client number of the isosurface part

struct Session : HexaBlockSession {
  Session() : HexaBlockSession("isocmd") {}
  // "isosurf" of the frame x coordinate (field kind 2) at a level.
  void isosurf(float level, const std::vector<int>& parents, int part = ISO) { send_isosurf(*s, 2, -1, level, parents, part); }
  PartGeometry full(int part = ISO) {
    Download d = loadp_many(*s, {part}, {3});
    EXPECT_EQ(d.parts.size(), 1u);
    return d.parts.empty() ? PartGeometry{} : d.parts[0];
  }
  std::vector<int> fast_counts(int part, float level) {
    s->command("isofast_c");
    s->send_int(part);
    s->send_float(level);
    EXPECT_EQ(s->recv_int(), 1);
    s->command("isofast_l");
    s->send_int(part);
    s->send_int(-1);
    s->send_int(-1);
    return s->recv_ints();
  }
};

bool all_at(const std::vector<float>& v, float x) {
  return !v.empty() && std::all_of(v.begin(), v.end(), [x](float a) { return a == x; });
}

TEST(IsoCommands, IsosurfBuildsAndChangeIsoValueRebuilds) {
  Session a;
  a.isosurf(0.5f, {1});
  PartGeometry g = a.full();
  EXPECT_EQ(g.x.size(), 9u) << "the plane x = 0.5 cuts the 3 x 3 edges along x";
  EXPECT_TRUE(all_at(g.x, 0.5f));
  // A new level stored without the redo flag leaves the geometry.
  a.s->command("change iso value");
  a.s->send_float(1.5f);
  a.s->send_int(ISO);
  a.s->send_int(0);
  EXPECT_TRUE(all_at(a.full().x, 0.5f));
  a.s->command("change iso value");
  a.s->send_float(1.5f);
  a.s->send_int(ISO);
  a.s->send_int(1);
  g = a.full();
  EXPECT_EQ(g.x.size(), 9u);
  EXPECT_TRUE(all_at(g.x, 1.5f)) << "rebuilt at the stored level";
  // "isosurf" on the existing isosurface changes its definition only.
  a.isosurf(0.25f, {1});
  EXPECT_TRUE(all_at(a.full().x, 1.5f));
  a.s->command("sort iso list");
  a.s->send_int(ISO);
  EXPECT_EQ(a.s->recv_int(), 1);
  EXPECT_TRUE(a.s->ok());
}

// A request with a matrix of other than 16 floats, or a parent count the part table cannot hold,
// is read to its end and changes nothing; the next command is answered in step.
TEST(IsoCommands, MalformedRequestsAreReadWholeAndChangeNothing) {
  struct Case {
    const char* what;
    int matrix_floats;
    int count;    // the parent count sent
    int parents;  // parents in the array
  };
  const Case cases[] = {
      {"15 matrix floats", 15, 1, 1},      {"17 matrix floats", 17, 1, 1}, {"6000 parents", 16, 6000, 6000},
      {"parent count -1", 16, -1, 0},      {"count 2, one parent", 16, 2, 1},
  };
  Session a;
  for (const Case& c : cases) {
    a.s->command("isosurf");
    a.s->send_int(2);
    a.s->send_int(-1);
    a.s->send_float(1.0f);
    a.s->send_float(0.0f);
    a.s->send_float(0.0f);
    a.s->send_float(0.5f);
    a.s->send_int(0);
    std::vector<float> m(static_cast<size_t>(c.matrix_floats), 0.0f);
    for (int i = 0; i < c.matrix_floats; i += 5) m[static_cast<size_t>(i)] = 1.0f;
    a.s->send_floats(m);
    a.s->send_int(c.count);
    a.s->send_ints(std::vector<int>(static_cast<size_t>(c.parents), 1));
    a.s->send_int(ISO);
    EXPECT_NE(part_extents(*a.s, ISO).status, 0) << c.what << ": no part is built";
    EXPECT_EQ(part_extents(*a.s, 1).nodes, 27) << c.what << ": the link stays in step";
  }
  a.isosurf(0.5f, {1});
  EXPECT_EQ(a.full().x.size(), 9u) << "a well-formed request still builds";
  EXPECT_TRUE(a.s->ok());
}

TEST(IsoCommands, FastRebuildsAndPartsWithoutAnIsosurface) {
  Session a;
  // A parent that does not exist is skipped; with no parent left nothing is defined.
  a.isosurf(0.5f, {7}, 11);
  EXPECT_EQ(a.fast_counts(11, 0.5f), (std::vector<int>{0, 0, 0})) << "no part: three zeros";
  a.isosurf(0.5f, {7, 1});
  // Outside the block the fast surface is empty: the counts of a part without nodes and
  // triangles, and no stream after them.
  EXPECT_EQ(a.fast_counts(ISO, 5.0f), (std::vector<int>{1, 0, 0}));
  EXPECT_TRUE(a.s->quiet_for(0.2));
  // "change iso value" with redo restores the lasting part: 9 nodes, 4 quads as 8 triangles.
  a.s->command("change iso value");
  a.s->send_float(0.5f);
  a.s->send_int(ISO);
  a.s->send_int(1);
  PartGeometry g = a.full();
  EXPECT_EQ(g.x.size(), 9u);
  EXPECT_TRUE(all_at(g.x, 0.5f));
  // Numbers without an isosurface: nothing happens, the fast change still answers.
  a.s->command("change iso value");
  a.s->send_float(0.7f);
  a.s->send_int(1);
  a.s->send_int(1);
  a.s->command("isofast_c");
  a.s->send_int(42);
  a.s->send_float(0.1f);
  EXPECT_EQ(a.s->recv_int(), 1);
  EXPECT_EQ(a.full(1).x.size(), 27u) << "the parent is untouched";
  EXPECT_TRUE(a.s->ok());
}

}  // namespace
