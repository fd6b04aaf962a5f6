// "loadp_many" through the real server: counts, coordinates and the chunked polygon stream of
// parts of every element type and representation, with the missing-part and oversize paths;
// "part info", "part info one" and "delete feature".
#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include "geomsession.h"
#include "model/elemtables.h"

using namespace corvexa_test;

namespace {

GeomPart hexa_grid(GeomModel& m, int label, int nx, int ny, int nz) { return hexa_grid_part(m, label, nx, ny, nz); }

class Download_ : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = make_temp_dir("geomdl");
    ServerOptions o;
    o.workdir = dir_;
    s_ = std::make_unique<ServerSession>(o);
    ASSERT_TRUE(s_->start());
  }
  void TearDown() override {
    s_->command("Exit");
    EXPECT_EQ(s_->wait_exit(), 0);
  }
  // Opens the model and builds its unstructured parts by label.
  void open(const GeomModel& m, const std::vector<int>& labels) {
    ASSERT_TRUE(open_case_dataset(*s_, dir_, m));
    if (!labels.empty()) {
      ASSERT_EQ(create_parts(*s_, labels).clients, labels);
    }
  }
  ServerSession& s() { return *s_; }
  std::string dir_;
  std::unique_ptr<ServerSession> s_;
};

// Corner coordinates of a polygon's references, as text, for order-free comparisons.
std::string corners_of(const PartGeometry& g, const std::vector<int>& poly) {
  std::vector<std::string> c;
  for (int r : poly) {
    size_t k = static_cast<size_t>(r - 1);
    c.push_back(std::to_string(static_cast<int>(g.x[k])) + "," + std::to_string(static_cast<int>(g.y[k])) + "," +
                std::to_string(static_cast<int>(g.z[k])));
  }
  std::sort(c.begin(), c.end());
  std::string s;
  for (auto& x : c) s += x + " ";
  return s;
}

}  // namespace

TEST_F(Download_, MissingNumbersBesideASurfaceInDefaultMode) {
  GeomModel m;
  for (int n = 0; n < 4; ++n) add_node(m, static_cast<float>(n % 2), static_cast<float>(n / 2), 0.0f);
  m.parts = {section_part(4, "surface", {section(Tri03, {1, 2, 4, 1, 4, 3})})};
  open(m, {4});
  Download d = loadp_many(s(), {42, 4, 6000, -1}, {7, 0, 2, 5});
  EXPECT_EQ(d.missing, (std::vector<int>{1, 0, 1, 1}));
  EXPECT_EQ(d.modes, (std::vector<int>{7, 3, 2, 5}));
  EXPECT_EQ(d.nodes, (std::vector<int>{0, 4, 0, 0}));
  EXPECT_EQ(d.polys, (std::vector<int>{0, 2, 0, 0}));
  EXPECT_EQ(d.refs, (std::vector<int>{0, 6, 0, 0}));
  EXPECT_EQ(d.structured, (std::vector<int>{0, 0, 0, 0}));
  EXPECT_EQ(d.parts[1].x, (std::vector<float>{0, 1, 0, 1}));
  EXPECT_EQ(d.parts[1].y, (std::vector<float>{0, 0, 1, 1}));
  ASSERT_EQ(d.parts[1].chunk_starts.size(), 1u);
  EXPECT_EQ(d.parts[1].chunk_starts[0], (std::vector<int>{0, 3}));
  EXPECT_EQ(d.parts[1].chunk_refs[0], (std::vector<int>{1, 2, 4, 1, 4, 3}));
  // Nothing more came for the missing parts: the link is in step for the next command.
  s().command("part info one");
  s().send_int(4);
  EXPECT_EQ(s().recv_int(), 0);
  EXPECT_EQ(s().recv_string(), "surface");
}

TEST_F(Download_, FullHexaPartGoesOutInChunksClosedByThePolygonLimit) {
  GeomModel m;
  m.parts = {hexa_grid(m, 1, 20, 10, 10)};
  open(m, {1});
  Download d = loadp_many(s(), {1}, {3});
  ASSERT_EQ(d.missing, (std::vector<int>{0}));
  EXPECT_EQ(d.nodes[0], 21 * 11 * 11);
  EXPECT_EQ(d.polys[0], 12000);
  EXPECT_EQ(d.refs[0], 48000);
  const PartGeometry& g = d.parts[0];
  ASSERT_EQ(g.chunk_starts.size(), 2u);
  EXPECT_EQ(g.chunk_starts[0].size(), 9996u);
  EXPECT_EQ(g.chunk_starts[1].size(), 2004u);
  EXPECT_EQ(g.chunk_refs[0].size(), 9996u * 4);
  EXPECT_EQ(g.chunk_starts[1][0], 39984);
  EXPECT_EQ(g.chunk_starts[1][1], 39988);
  // The first element's six faces in the drawn order.
  auto polys = g.polygons();
  ASSERT_EQ(polys.size(), 12000u);
  const int n[8] = {1, 2, 23, 22, 232, 233, 254, 253};
  const int faces[6][4] = {{0, 1, 5, 4}, {1, 2, 6, 5}, {2, 3, 7, 6}, {3, 0, 4, 7}, {4, 5, 6, 7}, {0, 3, 2, 1}};
  for (int f = 0; f < 6; ++f)
    EXPECT_EQ(polys[static_cast<size_t>(f)],
              (std::vector<int>{n[faces[f][0]], n[faces[f][1]], n[faces[f][2]], n[faces[f][3]]}))
        << f;
}

TEST_F(Download_, EveryElementTypeDrawsThePolygonsOfItsTable) {
  GeomModel m;
  for (int t = Bar02; t <= Hex20; ++t) {
    std::vector<int> conn;
    for (int k = 0; k < Conmany[t]; ++k) conn.push_back(add_node(m, static_cast<float>(t), static_cast<float>(k), 0.5f));
    m.parts.push_back(section_part(t, type_word(t), {section(t, conn)}));
  }
  std::vector<int> labels, modes;
  for (int t = Bar02; t <= Hex20; ++t) {
    labels.push_back(t);
    modes.push_back(3);
  }
  open(m, labels);
  Download d = loadp_many(s(), labels, modes);
  int first = 0;
  for (int t = Bar02; t <= Hex20; ++t) {
    SCOPED_TRACE(type_word(t));
    size_t i = static_cast<size_t>(t - 1);
    ASSERT_EQ(d.missing[i], 0);
    EXPECT_EQ(d.nodes[i], Conmany[t]);
    EXPECT_EQ(d.polys[i], Elecount[t]);
    EXPECT_EQ(d.refs[i], Facemany[t]);
    std::vector<std::vector<int>> want;
    for (int q = first; q < first + Elecount[t]; ++q) {
      std::vector<int> poly;
      for (int j = Offset[q]; j < Offset[q + 1]; ++j) poly.push_back(Order[j] + 1);
      want.push_back(poly);
    }
    EXPECT_EQ(d.parts[i].polygons(), want);
    first += Elecount[t];
  }
  // The two named in the table: bar3 (0,1) (1,2), hexa20 six faces of eight.
  EXPECT_EQ(d.parts[1].polygons(), (std::vector<std::vector<int>>{{1, 2}, {2, 3}}));
  EXPECT_EQ(d.parts[13].polygons()[0], (std::vector<int>{1, 9, 2, 18, 6, 13, 5, 17}));
}

TEST_F(Download_, PointsOnlyBoxAndFullModesOfOnePart) {
  GeomModel m;
  for (int n = 0; n < 3; ++n) add_node(m, static_cast<float>(n), static_cast<float>(-2 * n), static_cast<float>(3 + n));
  m.parts = {section_part(2, "points", {section(Point, {1, 2, 3})})};
  open(m, {2});
  Download d = loadp_many(s(), {2, 2, 2}, {3, 5, 4});
  EXPECT_EQ(d.missing, (std::vector<int>{0, 0, 0}));
  EXPECT_EQ(d.modes, (std::vector<int>{3, 5, 4}));
  EXPECT_EQ(d.nodes, (std::vector<int>{3, 8, 3}));
  EXPECT_EQ(d.polys, (std::vector<int>{0, 12, 0}));
  EXPECT_EQ(d.refs, (std::vector<int>{0, 24, 0}));
  EXPECT_EQ(d.parts[0].x, (std::vector<float>{0, 1, 2}));
  EXPECT_EQ(d.parts[0].z, (std::vector<float>{3, 4, 5}));
  EXPECT_TRUE(d.parts[0].chunk_starts.empty());  // the stream is the int 0 alone
  // The box: corners in their fixed order, one chunk of the 12 edges.
  EXPECT_EQ(d.parts[1].x, (std::vector<float>{0, 2, 2, 0, 0, 2, 2, 0}));
  EXPECT_EQ(d.parts[1].y, (std::vector<float>{0, 0, -4, -4, 0, 0, -4, -4}));
  EXPECT_EQ(d.parts[1].z, (std::vector<float>{5, 5, 5, 5, 3, 3, 3, 3}));
  ASSERT_EQ(d.parts[1].chunk_starts.size(), 1u);
  EXPECT_EQ(d.parts[1].chunk_starts[0], (std::vector<int>{0, 2, 4, 6, 8, 10, 12, 14, 16, 18, 20, 22}));
  EXPECT_EQ(d.parts[1].chunk_refs[0], (std::vector<int>{1, 2, 2, 3, 3, 4, 4, 1, 5, 6, 6, 7, 7, 8, 8, 5, 1, 5, 4, 8,
                                                         2, 6, 3, 7}));
  EXPECT_EQ(d.parts[2].x, d.parts[0].x);
}

TEST_F(Download_, VolumePartsDefaultToTheirBorder) {
  GeomModel m;
  // Two hexahedra sharing the face x = 1, a third sharing it too, and a mixed part.
  for (int k = 0; k < 2; ++k)
    for (int j = 0; j < 2; ++j)
      for (int i = 0; i < 3; ++i) add_node(m, static_cast<float>(i), static_cast<float>(j), static_cast<float>(k));
  auto n = [](int i, int j, int k) { return 1 + i + 3 * j + 6 * k; };
  std::vector<int> h1 = {n(0, 0, 0), n(1, 0, 0), n(1, 1, 0), n(0, 1, 0), n(0, 0, 1), n(1, 0, 1), n(1, 1, 1), n(0, 1, 1)};
  std::vector<int> h2 = {n(1, 0, 0), n(2, 0, 0), n(2, 1, 0), n(1, 1, 0), n(1, 0, 1), n(2, 0, 1), n(2, 1, 1), n(1, 1, 1)};
  int e[4];
  for (int k = 0; k < 4; ++k) e[k] = add_node(m, 1.0f, 0.25f * k, -1.0f);
  // The third: its face (1,0,0) (1,1,0) (1,1,1) (1,0,1) is the shared one, in another node order.
  std::vector<int> h3 = {n(1, 1, 0), n(1, 0, 0), e[0], e[1], n(1, 1, 1), n(1, 0, 1), e[2], e[3]};
  std::vector<int> two = h1;
  two.insert(two.end(), h2.begin(), h2.end());
  std::vector<int> three = two;
  three.insert(three.end(), h3.begin(), h3.end());
  int t1 = add_node(m, 5, 5, 5), t2 = add_node(m, 6, 5, 5), t3 = add_node(m, 5, 6, 5), pt = add_node(m, 9, 9, 9);
  m.parts = {section_part(1, "two", {section(Hex08, two)}), section_part(2, "three", {section(Hex08, three)}),
             section_part(3, "mixed", {section(Point, {pt}), section(Bar02, {t1, t2}), section(Tri03, {t1, t2, t3}),
                                       section(Hex08, h1)})};
  open(m, {1, 2, 3});
  Download d = loadp_many(s(), {1, 2, 3}, {0, 1, 0});
  EXPECT_EQ(d.missing, (std::vector<int>{0, 0, 0}));
  EXPECT_EQ(d.modes, (std::vector<int>{1, 1, 1}));
  EXPECT_EQ(d.nodes[0], 12);
  EXPECT_EQ(d.polys[0], 10);
  EXPECT_EQ(d.refs[0], 40);
  EXPECT_EQ(d.polys[1], 16);
  EXPECT_EQ(d.nodes[2], 8 + 3 + 1);
  EXPECT_EQ(d.polys[2], 1 + 1 + 6);
  EXPECT_EQ(d.refs[2], 2 + 3 + 24);
  // The shared face is gone from the pair; the border of the pair is the outside of the box.
  std::multiset<std::string> faces;
  for (const auto& poly : d.parts[0].polygons()) faces.insert(corners_of(d.parts[0], poly));
  EXPECT_EQ(faces.count("1,0,0 1,0,1 1,1,0 1,1,1 "), 0u);
  EXPECT_EQ(faces.count("0,0,0 0,0,1 0,1,0 0,1,1 "), 1u);
  EXPECT_EQ(faces.size(), 10u);
  // The third element brings the shared face back once.
  std::multiset<std::string> faces3;
  for (const auto& poly : d.parts[1].polygons()) faces3.insert(corners_of(d.parts[1], poly));
  EXPECT_EQ(faces3.count("1,0,0 1,0,1 1,1,0 1,1,1 "), 1u);
  // Mixed: the bar, then the triangle, then the six quads of the hexahedron.
  auto mixed = d.parts[2].polygons();
  ASSERT_EQ(mixed.size(), 8u);
  EXPECT_EQ(mixed[0].size(), 2u);
  EXPECT_EQ(corners_of(d.parts[2], mixed[0]), "5,5,5 6,5,5 ");
  EXPECT_EQ(corners_of(d.parts[2], mixed[1]), "5,5,5 5,6,5 6,5,5 ");
  for (size_t k = 2; k < 8; ++k) EXPECT_EQ(mixed[k].size(), 4u);
  // A second request reuses the border as built.
  Download again = loadp_many(s(), {1}, {1});
  EXPECT_EQ(again.parts[0].chunk_refs, d.parts[0].chunk_refs);
}

TEST_F(Download_, SurfaceBorderIsItsOutline) {
  GeomModel m;
  for (int n = 0; n < 4; ++n) add_node(m, static_cast<float>(n % 2), static_cast<float>(n / 2), 0.0f);
  std::vector<int> t6;
  const float tri6[6][2] = {{10, 0}, {12, 0}, {10, 2}, {11, 0}, {11, 1}, {10, 1}};
  for (const auto& c : tri6) t6.push_back(add_node(m, c[0], c[1], 0.0f));
  m.parts = {section_part(6, "tris", {section(Tri03, {1, 2, 4, 1, 4, 3}), section(Tri06, t6)})};
  open(m, {6});
  Download d = loadp_many(s(), {6}, {1});
  EXPECT_EQ(d.modes, (std::vector<int>{1}));
  EXPECT_EQ(d.nodes[0], 10);
  EXPECT_EQ(d.polys[0], 4 + 3 * 2);
  EXPECT_EQ(d.refs[0], 8 + 3 * 4);
  auto polys = d.parts[0].polygons();
  ASSERT_EQ(polys.size(), 10u);
  std::set<std::string> bars;
  for (size_t k = 0; k < 4; ++k) bars.insert(corners_of(d.parts[0], polys[k]));
  EXPECT_EQ(bars, (std::set<std::string>{"0,0,0 1,0,0 ", "1,0,0 1,1,0 ", "0,1,0 1,1,0 ", "0,0,0 0,1,0 "}));
  // Each bar3 runs end, middle, end: drawn as (end, middle) (middle, end), the middle shared.
  for (size_t k = 4; k < 10; k += 2) {
    EXPECT_EQ(polys[k][1], polys[k + 1][0]);
    size_t mid = static_cast<size_t>(polys[k][1] - 1);
    const PartGeometry& g = d.parts[0];
    size_t a = static_cast<size_t>(polys[k][0] - 1), b = static_cast<size_t>(polys[k + 1][1] - 1);
    EXPECT_FLOAT_EQ(g.x[mid], 0.5f * (g.x[a] + g.x[b]));
    EXPECT_FLOAT_EQ(g.y[mid], 0.5f * (g.y[a] + g.y[b]));
  }
}

TEST_F(Download_, BlockDefaultsToItsBorderQuads) {
  GeomModel m;
  m.node_mode = "off";
  m.element_mode = "off";
  m.parts = {lattice_block(1, "block", 3, 3, 2)};
  ASSERT_TRUE(open_case_dataset(s(), dir_, m));
  ASSERT_EQ(create_block_part(s(), 1, {1, 3, 1, 1, 3, 1, 1, 2, 1}, 2).clients, (std::vector<int>{1}));
  Download d = loadp_many(s(), {1, 1}, {0, 3});
  EXPECT_EQ(d.missing, (std::vector<int>{0, 0}));
  EXPECT_EQ(d.modes, (std::vector<int>{1, 3}));
  EXPECT_EQ(d.structured, (std::vector<int>{1, 1}));
  EXPECT_EQ(d.nodes, (std::vector<int>{18, 18}));
  EXPECT_EQ(d.polys, (std::vector<int>{16, 24}));
  EXPECT_EQ(d.refs, (std::vector<int>{64, 96}));
  std::set<std::string> faces;
  for (const auto& poly : d.parts[0].polygons()) faces.insert(corners_of(d.parts[0], poly));
  EXPECT_EQ(faces.size(), 16u);
  EXPECT_EQ(faces.count("0,0,0 0,1,0 1,0,0 1,1,0 "), 1u);
  EXPECT_EQ(faces.count("1,0,0 1,0,1 1,1,0 1,1,1 "), 0u) << "inner face";
}

TEST_F(Download_, OversizeRequestIsConsumedAndAnsweredMissing) {
  GeomModel m;
  for (int n = 0; n < 3; ++n) add_node(m, static_cast<float>(n), 0.0f, 0.0f);
  m.parts = {section_part(1, "bars", {section(Bar02, {1, 2, 2, 3})})};
  open(m, {1});
  std::vector<int> numbers(5001, 1), modes(5001, 3);
  modes[7] = 9;
  Download d = loadp_many(s(), numbers, modes);
  ASSERT_EQ(d.missing.size(), 5001u);
  EXPECT_EQ(std::count(d.missing.begin(), d.missing.end(), 1), 5001);
  EXPECT_EQ(d.modes, modes);
  EXPECT_EQ(std::count(d.nodes.begin(), d.nodes.end(), 0), 5001);
  // A negative count with empty arrays: six empty arrays back.
  s().command("loadp_many");
  s().send_int(-1);
  for (int k = 0; k < 3; ++k) s().send_ints({});
  for (int k = 0; k < 2; ++k) s().send_floats({});
  for (int k = 0; k < 6; ++k) EXPECT_TRUE(s().recv_ints().empty()) << k;
  // The link is in step: a normal request follows.
  Download ok = loadp_many(s(), {1}, {3});
  EXPECT_EQ(ok.missing, (std::vector<int>{0}));
  EXPECT_EQ(ok.parts[0].chunk_refs, (std::vector<std::vector<int>>{{1, 2, 2, 3}}));
}

TEST_F(Download_, PartInformationAndFeatureReset) {
  s().command("part info");
  EXPECT_EQ(s().recv_int(), 0);
  GeomModel m;
  for (int n = 0; n < 3; ++n) add_node(m, static_cast<float>(n), 0.0f, 0.0f);
  m.parts = {section_part(5, "named", {section(Bar02, {1, 2})}), section_part(8, "", {section(Bar02, {2, 3})})};
  open(m, {5, 8});
  // (The reader names a part without a description itself; the in-process tests cover an
  // empty one.)
  std::string second;
  for (int round = 0; round < 2; ++round) {
    s().command("part info");
    ASSERT_EQ(s().recv_int(), 2);
    EXPECT_EQ(s().recv_int(), 5);
    EXPECT_EQ(s().recv_string(), "named");
    EXPECT_EQ(s().recv_int(), 8);
    std::string d = s().recv_string();
    EXPECT_FALSE(d.empty());
    if (round == 1) {
      EXPECT_EQ(d, second);
    }
    second = d;
  }
  s().command("part info one");
  s().send_int(8);
  EXPECT_EQ(s().recv_int(), 1);
  EXPECT_EQ(s().recv_string(), second);
  for (int bad : {3, -1, 5000, 6000}) {
    s().command("part info one");
    s().send_int(bad);
    EXPECT_EQ(s().recv_int(), -1) << bad;
  }
  // "delete feature" answers nothing, for any number; feature lines are then asked for anew.
  for (int num : {5, 77, -4}) {
    s().command("delete feature");
    s().send_int(num);
  }
  Download d = loadp_many(s(), {5}, {2});
  EXPECT_EQ(d.missing, (std::vector<int>{0}));
  EXPECT_EQ(d.modes, (std::vector<int>{2}));
  s().command("part info one");
  s().send_int(5);
  EXPECT_EQ(s().recv_int(), 0);
  EXPECT_EQ(s().recv_string(), "named");
}

TEST_F(Download_, IblankedBlocksDrawNeitherBlankedNorCutAwayCorners) {
  // Two copies of a 4 x 3 x 3-node block whose first corner is blanked: built without and with
  // partial cells, so that the corner cell is hidden in the first and cut down in the second.
  GeomModel m;
  m.node_mode = "off";
  m.element_mode = "off";
  for (int label = 1; label <= 2; ++label)
    m.parts.push_back(lattice_block(label, "iblanked", 4, 3, 3, [](int i, int j, int k) { return i + j + k == 0; }));
  ASSERT_TRUE(open_case_dataset(s(), dir_, m));
  const std::vector<int> whole = {1, 4, 1, 1, 3, 1, 1, 3, 1};
  ASSERT_EQ(create_block_part(s(), 1, whole, 1).clients, (std::vector<int>{1}));
  s().command("partial_elements");
  s().send_int(1);
  ASSERT_EQ(create_block_part(s(), 2, whole, 1).clients, (std::vector<int>{2}));
  Download d = loadp_many(s(), {1, 2, 2}, {3, 3, 1});
  EXPECT_EQ(d.missing, (std::vector<int>{0, 0, 0}));
  EXPECT_EQ(d.structured, (std::vector<int>{1, 1, 1}));
  EXPECT_EQ(d.nodes, (std::vector<int>{36, 36, 36 - 2 - 1}));  // the border less two inner nodes and the blanked one
  // Hidden corner cell: 11 cells of 6 faces. Cut corner: its 3 whole and 4 triangular faces.
  EXPECT_EQ(d.polys, (std::vector<int>{66, 66 + 7, 29 + 4}));
  EXPECT_EQ(d.refs, (std::vector<int>{264, 264 + 3 * 4 + 4 * 3, 29 * 4 + 4 * 3}));
  for (size_t i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    auto polys = d.parts[i].polygons();
    EXPECT_EQ(static_cast<int>(polys.size()), d.polys[i]);
    int refs = 0, tris = 0;
    for (const auto& poly : polys) {
      refs += static_cast<int>(poly.size());
      tris += poly.size() == 3;
      for (int r : poly) {
        size_t k = static_cast<size_t>(r - 1);
        EXPECT_FALSE(d.parts[i].x[k] == 0 && d.parts[i].y[k] == 0 && d.parts[i].z[k] == 0) << "blanked corner drawn";
      }
    }
    EXPECT_EQ(refs, d.refs[i]);
    EXPECT_EQ(tris, i == 0 ? 0 : 4);
  }
}

TEST_F(Download_, LongQuadSurfaceRunsAcrossChunks) {
  // 150 x 100 quads after 75 bar3 rows: the polygon limit closes the first chunk inside the
  // quads, whose rows go out as one run.
  GeomModel m;
  const int nx = 150, ny = 100;
  for (int j = 0; j <= ny; ++j)
    for (int i = 0; i <= nx; ++i) add_node(m, static_cast<float>(i), static_cast<float>(j), 0.0f);
  std::vector<int> conn;
  for (int j = 0; j < ny; ++j)
    for (int i = 0; i < nx; ++i) {
      int a = 1 + i + (nx + 1) * j;
      for (int v : {a, a + 1, a + nx + 2, a + nx + 1}) conn.push_back(v);
    }
  // Quads, then bar3 rows that take 2 polygons and 4 references each.
  std::vector<int> bars;
  for (int i = 0; i + 2 <= nx; i += 2) {
    bars.push_back(1 + i);
    bars.push_back(2 + i);
    bars.push_back(3 + i);
  }
  m.parts = {section_part(3, "quads", {section(Bar03, bars), section(Qua04, conn)})};
  open(m, {3});
  Download d = loadp_many(s(), {3}, {3});
  const int nbar = nx / 2, nquad = nx * ny;
  EXPECT_EQ(d.polys[0], 2 * nbar + nquad);
  EXPECT_EQ(d.refs[0], 4 * nbar + 4 * nquad);
  const PartGeometry& g = d.parts[0];
  ASSERT_EQ(g.chunk_starts.size(), 2u);
  EXPECT_EQ(static_cast<int>(g.chunk_starts[0].size()), 10000);
  EXPECT_EQ(static_cast<int>(g.chunk_starts[1].size()), 2 * nbar + nquad - 10000);
  EXPECT_EQ(g.chunk_starts[1][0], 4 * nbar + 4 * (10000 - 2 * nbar));
  // Every quad as its own row, in order, across the chunk boundary.
  auto polys = g.polygons();
  ASSERT_EQ(static_cast<int>(polys.size()), 2 * nbar + nquad);
  for (int q = 0; q < nquad; q += 997)
    EXPECT_EQ(polys[static_cast<size_t>(2 * nbar + q)],
              std::vector<int>(conn.begin() + 4 * q, conn.begin() + 4 * q + 4))
        << q;
  EXPECT_EQ(polys[static_cast<size_t>(2 * nbar + nquad - 1)], std::vector<int>(conn.end() - 4, conn.end()));
}

TEST(DownloadThreads, BoxAndBorderOfALargerPartWithAPool) {
  std::string dir = make_temp_dir("geomdl");
  ServerOptions o;
  o.workdir = dir;
  o.env = {{"CORVEXA7_MAX_THREADS", "4"}};
  ServerSession s(o);
  ASSERT_TRUE(s.start());
  GeomModel m;
  m.parts = {hexa_grid(m, 1, 20, 10, 10)};
  // The node farthest along x lies off the grid, so the box is not the grid's own.
  m.xyz[3 * 20] = 25.0f;
  ASSERT_TRUE(open_case_dataset(s, dir, m));
  ASSERT_EQ(create_parts(s, {1}).clients, (std::vector<int>{1}));
  Download d = loadp_many(s, {1, 1}, {5, 0});
  EXPECT_EQ(d.missing, (std::vector<int>{0, 0}));
  EXPECT_EQ(d.parts[0].x, (std::vector<float>{0, 25, 25, 0, 0, 25, 25, 0}));
  EXPECT_EQ(d.parts[0].y, (std::vector<float>{10, 10, 0, 0, 10, 10, 0, 0}));
  EXPECT_EQ(d.parts[0].z, (std::vector<float>{10, 10, 10, 10, 0, 0, 0, 0}));
  EXPECT_EQ(d.modes[1], 1);
  EXPECT_EQ(d.polys[1], 2 * (20 * 10 + 20 * 10 + 10 * 10));
  s.command("Exit");
  EXPECT_EQ(s.wait_exit(), 0);
}
