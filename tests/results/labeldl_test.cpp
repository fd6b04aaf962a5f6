// "get node labels", "get elem labels" and "shrink" through the real server on generated
// datasets: the reply heads, chunking, plain and shrunken positions, element centres in stream
// order against the geometry download, structured and iblanked blocks; and the collapsed hexa8
// conversion that "degen_hex8_check" switches on for "loadp_many".
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "geomsession.h"
#include "model/elemtables.h"

using namespace corvexa_test;

namespace {

class Labels_ : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = make_temp_dir("labeldl");
    ServerOptions o;
    o.workdir = dir_;
    s_ = std::make_unique<ServerSession>(o);
    ASSERT_TRUE(s_->start());
  }
  void TearDown() override {
    s_->command("Exit");
    EXPECT_EQ(s_->wait_exit(), 0);
  }
  void open(const GeomModel& m, const std::vector<int>& labels) {
    ASSERT_TRUE(open_case_dataset(*s_, dir_, m));
    if (!labels.empty()) {
      ASSERT_EQ(create_parts(*s_, labels).clients, labels) << s_->stderr_text() << s_->stdout_text();
    }
  }
  ServerSession& s() { return *s_; }

  // "get node labels": the two head ints, then (when 1 1) the arguments and the download.
  LabelDownload node_labels(int part, int mode, float shrink, int var = -1, float fd = 0.0f,
                            std::vector<int> head = {1, 1}) {
    s().command("get node labels");
    s().send_int(part);
    int a = s().recv_int(), b = s().recv_int();
    EXPECT_EQ((std::vector<int>{a, b}), head) << "node labels of part " << part;
    if (a != 1 || b != 1) return {};
    s().send_int(mode);
    s().send_int(var);
    s().send_float(fd);
    s().send_float(shrink);
    return recv_label_chunks(s());
  }
  LabelDownload elem_labels(int part, std::vector<int> head = {1, 1}) {
    s().command("get elem labels");
    s().send_int(part);
    int a = s().recv_int(), b = s().recv_int();
    EXPECT_EQ((std::vector<int>{a, b}), head) << "element labels of part " << part;
    if (a != 1 || b != 1) return {};
    s().send_int(-1);
    s().send_float(0.0f);
    return recv_label_chunks(s());
  }
  // "shrink": -1 for an unknown part, else the count; the centres into *centres.
  int shrink(int part, int mode, std::vector<float>* centres) {
    s().command("shrink");
    s().send_int(part);
    s().send_int(mode);
    if (s().recv_int() == 0) return -1;
    int n = s().recv_int();
    *centres = recv_centres(s(), n);
    EXPECT_EQ(static_cast<int>(centres->size()), 3 * n);
    return n;
  }
  // The link is in step: a plain request answers as it should.
  void expect_in_step() {
    s().command("part info");
    EXPECT_GE(s().recv_int(), 0);
    for (int k = 0; k < Parts_built; ++k) {
      s().recv_int();
      s().recv_string();
    }
  }
  int Parts_built = 0;
  std::string dir_;
  std::unique_ptr<ServerSession> s_;
};

// Points of a model in a row along x, as one part of point elements.
GeomPart point_part(GeomModel& m, int label, int n) {
  std::vector<int> conn;
  for (int k = 0; k < n; ++k) conn.push_back(add_node(m, static_cast<float>(k), 1.0f, 2.0f));
  return section_part(label, "points", {section(Point, conn)});
}

std::vector<float> triple(float x, float y, float z) { return {x, y, z}; }
std::vector<float> entry(const std::vector<float>& xyz, size_t i) {
  return {xyz[3 * i], xyz[3 * i + 1], xyz[3 * i + 2]};
}

}  // namespace

TEST_F(Labels_, UnknownPartsAndPartsWithoutIdsEndAtTheHead) {
  GeomModel m;
  m.node_mode = "off";
  m.element_mode = "off";
  m.parts = {point_part(m, 1, 3)};
  open(m, {1});
  Parts_built = 1;
  for (int bad : {7, -1, 5000, 6000}) {
    node_labels(bad, 3, 0.0f, -1, 0.0f, {0, 0});
    elem_labels(bad, {0, 0});
    std::vector<float> c;
    EXPECT_EQ(shrink(bad, 3, &c), -1) << bad;
  }
  node_labels(1, 3, 0.0f, -1, 0.0f, {1, 0});
  elem_labels(1, {1, 0});
  expect_in_step();
}

TEST_F(Labels_, PlainNodeLabelsComeInChunksOfAThousand) {
  GeomModel m;
  m.parts = {point_part(m, 1, 1000), point_part(m, 2, 1001)};
  open(m, {1, 2});
  Parts_built = 2;
  LabelDownload a = node_labels(1, 3, 0.0f);
  EXPECT_EQ(a.chunks, (std::vector<int>{1000}));
  LabelDownload b = node_labels(2, 0, 0.19f);
  EXPECT_EQ(b.chunks, (std::vector<int>{1000, 1}));
  ASSERT_EQ(b.labels.size(), 1001u);
  // Assigned ids run on over the file's nodes; the positions are the part's nodes in order.
  EXPECT_EQ(b.labels[0] + 1000, b.labels[1000]);
  EXPECT_EQ(entry(b.xyz, 1000), triple(1000.0f, 1.0f, 2.0f));
  EXPECT_EQ(entry(a.xyz, 999), triple(999.0f, 1.0f, 2.0f));
  expect_in_step();
}

TEST_F(Labels_, ShrunkenNodeLabelsFollowEveryElementCorner) {
  GeomModel m;
  m.node_mode = "given";
  for (int n = 0; n < 3; ++n) m.node_ids.push_back(101 + n);
  add_node(m, 0, 0, 0);
  add_node(m, 3, 0, 0);
  add_node(m, 0, 3, 0);
  // Two quads sharing the edge x = 1: nodes 4..9.
  for (int j = 0; j < 2; ++j)
    for (int i = 0; i < 3; ++i) {
      add_node(m, static_cast<float>(10 + i), static_cast<float>(j), 0.0f);
      m.node_ids.push_back(200 + 3 * j + i);
    }
  // Given ids: connectivity names the nodes by their ids.
  m.parts = {section_part(1, "tri", {section(Tri03, {101, 102, 103})}),
             section_part(2, "quads", {section(Qua04, {200, 201, 204, 203, 201, 202, 205, 204})})};
  open(m, {1, 2});
  Parts_built = 2;
  LabelDownload t = node_labels(1, 3, 0.5f);
  EXPECT_EQ(t.chunks, (std::vector<int>{3}));
  EXPECT_EQ(t.labels, (std::vector<int>{101, 102, 103}));
  EXPECT_EQ(t.xyz, (std::vector<float>{0.5f, 0.5f, 0, 2, 0.5f, 0, 0.5f, 2, 0}));
  // 0.2 as a float lies above 0.2: shrunken. 0.19: plain. 1: every corner at the centre.
  EXPECT_EQ(node_labels(1, 3, 0.2f).xyz.size(), 9u);
  EXPECT_NE(node_labels(1, 3, 0.2f).xyz, node_labels(1, 3, 0.19f).xyz);
  EXPECT_EQ(node_labels(1, 3, 0.19f).xyz, (std::vector<float>{0, 0, 0, 3, 0, 0, 0, 3, 0}));
  EXPECT_EQ(node_labels(1, 3, 1.0f).xyz, (std::vector<float>{1, 1, 0, 1, 1, 0, 1, 1, 0}));
  // Each shared node once toward each quad's centre.
  LabelDownload q = node_labels(2, 3, 0.5f);
  EXPECT_EQ(q.labels, (std::vector<int>{200, 201, 204, 203, 201, 202, 205, 204}));
  EXPECT_EQ(entry(q.xyz, 1), triple(10.75f, 0.25f, 0));
  EXPECT_EQ(entry(q.xyz, 4), triple(11.25f, 0.25f, 0));
  expect_in_step();
}

TEST_F(Labels_, ShrunkenPositionsAreTheCornerFormulaBitForBitOverManyChunks) {
  // 700 quads on irregular coordinates, 2800 corners in three chunks: every position is the
  // corner moved toward the centre summed in node order, x + s (c - x) in float.
  GeomModel m;
  m.node_mode = "given";
  const int cols = 36, rows = 21;  // nodes per row and rows
  std::vector<float> x, y, z;
  for (int j = 0; j < rows; ++j)
    for (int i = 0; i < cols; ++i) {
      const float px = 0.37f * static_cast<float>(i) + 0.013f * static_cast<float>((i * 7 + j * 3) % 11);
      const float py = 1.3f * static_cast<float>(j) - 0.071f * static_cast<float>((i * 5 + j) % 13);
      const float pz = 0.001f * static_cast<float>((i * j) % 17);
      add_node(m, px, py, pz);
      m.node_ids.push_back(5000 + j * cols + i);
      // The dataset carries six digits: the server's coordinates are these read back.
      for (auto [v, to] : {std::pair{px, &x}, {py, &y}, {pz, &z}}) {
        char text[32];
        snprintf(text, sizeof text, "%12.5e", static_cast<double>(v));
        to->push_back(static_cast<float>(strtod(text, nullptr)));
      }
    }
  std::vector<int> conn, corners;
  for (int j = 0; j + 1 < rows; ++j)
    for (int i = 0; i + 1 < cols && conn.size() < 4 * 700; ++i)
      for (int k : {j * cols + i, j * cols + i + 1, (j + 1) * cols + i + 1, (j + 1) * cols + i}) {
        conn.push_back(5000 + k);
        corners.push_back(k);
      }
  m.parts = {section_part(1, "quads", {section(Qua04, conn)})};
  open(m, {1});
  Parts_built = 1;
  const float s = 0.37f;
  std::vector<float> want;
  std::vector<int> want_labels;
  for (size_t e = 0; e < corners.size(); e += 4) {
    float sx = 0.0f, sy = 0.0f, sz = 0.0f;
    for (size_t k = e; k < e + 4; ++k) sx += x[corners[k]], sy += y[corners[k]], sz += z[corners[k]];
    const float c[3] = {sx / 4.0f, sy / 4.0f, sz / 4.0f};
    for (size_t k = e; k < e + 4; ++k) {
      const int n = corners[k];
      for (float v : {x[n] + s * (c[0] - x[n]), y[n] + s * (c[1] - y[n]), z[n] + s * (c[2] - z[n])}) want.push_back(v);
      want_labels.push_back(5000 + n);
    }
  }
  LabelDownload t = node_labels(1, 3, s);
  EXPECT_EQ(t.chunks, (std::vector<int>{1000, 1000, 800}));
  EXPECT_EQ(t.labels, want_labels);
  ASSERT_EQ(t.xyz.size(), want.size());
  EXPECT_EQ(memcmp(t.xyz.data(), want.data(), want.size() * sizeof(float)), 0);
  expect_in_step();
}

TEST_F(Labels_, ShrunkenLabelsMixTypesInOneChunkAndElementLabelsDoNot) {
  GeomModel m;
  m.element_mode = "given";
  for (int j = 0; j < 2; ++j)
    for (int i = 0; i <= 400; ++i) add_node(m, static_cast<float>(i), static_cast<float>(j), 0.0f);
  auto node = [](int i, int j) { return 1 + i + 401 * j; };
  std::vector<int> tris, quads, tris_many;
  for (int i = 0; i < 300; ++i)
    for (int v : {node(i, 0), node(i + 1, 0), node(i, 1)}) tris.push_back(v);
  for (int i = 300; i < 400; ++i)
    for (int v : {node(i, 0), node(i + 1, 0), node(i + 1, 1), node(i, 1)}) quads.push_back(v);
  for (int e = 0; e < 1500; ++e)
    for (int v : {node(e % 400, 0), node(e % 400 + 1, 0), node(e % 400, 1)}) tris_many.push_back(v);
  std::vector<int> ten_quads(quads.begin(), quads.begin() + 40);
  m.parts = {section_part(1, "mixed", {section(Tri03, tris), section(Qua04, quads)}),
             section_part(2, "many", {section(Tri03, tris_many), section(Qua04, ten_quads)})};
  open(m, {1, 2});
  Parts_built = 2;
  EXPECT_EQ(node_labels(1, 3, 0.5f).chunks, (std::vector<int>{1000, 300}));
  LabelDownload e = elem_labels(2);
  EXPECT_EQ(e.chunks, (std::vector<int>{1000, 500, 10}));
  ASSERT_EQ(e.labels.size(), 1510u);
  EXPECT_EQ(e.labels[1500], 1);
  // The centre of the first triangle and of the first quad.
  EXPECT_EQ(entry(e.xyz, 0), triple(1.0f / 3.0f, 1.0f / 3.0f, 0));
  EXPECT_EQ(entry(e.xyz, 1500), triple(300.5f, 0.5f, 0));
  expect_in_step();
}

TEST_F(Labels_, ShrinkCentresFollowTheDrawnPolygons) {
  GeomModel m;
  int t[4] = {add_node(m, 0, 0, 0), add_node(m, 4, 0, 0), add_node(m, 0, 4, 0), add_node(m, 0, 0, 4)};
  int b[3] = {add_node(m, 0, 5, 0), add_node(m, 1, 5, 0), add_node(m, 5, 5, 0)};
  int p = add_node(m, 9, 9, 9);
  m.parts = {section_part(1, "tet", {section(Tet04, {t[0], t[1], t[2], t[3]})}),
             section_part(2, "bar3", {section(Point, {p}), section(Bar03, {b[0], b[2], b[1]})})};
  open(m, {1, 2});
  Parts_built = 2;
  std::vector<float> c;
  EXPECT_EQ(shrink(1, 3, &c), 4);
  EXPECT_EQ(c, (std::vector<float>{1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1}));
  // Box and drawn-as-full modes: the part's own elements.
  EXPECT_EQ(shrink(1, 5, &c), 4);
  EXPECT_EQ(shrink(1, 4, &c), 4);
  // A volume part asked by default goes over its border, never built here: nothing.
  EXPECT_EQ(shrink(1, 0, &c), 0);
  EXPECT_EQ(node_labels(1, 1, 0.0f).chunks, std::vector<int>{});
  EXPECT_EQ(node_labels(1, 0, 0.5f).chunks, std::vector<int>{});
  // The bar3's centre twice (the mean of its three nodes); the point gives none.
  EXPECT_EQ(shrink(2, 0, &c), 2);
  EXPECT_EQ(c, (std::vector<float>{2, 5, 0, 2, 5, 0}));
  // Once the border exists, its triangles' centres, one per drawn polygon.
  Download d = loadp_many(s(), {1}, {1});
  ASSERT_EQ(d.polys, (std::vector<int>{4}));
  EXPECT_EQ(shrink(1, 0, &c), 4);
  for (size_t k = 0; k < 4; ++k) {
    auto poly = d.parts[0].polygons()[k];
    for (int a = 0; a < 3; ++a) {
      const std::vector<float>& axis = a == 0 ? d.parts[0].x : a == 1 ? d.parts[0].y : d.parts[0].z;
      float sum = 0;
      for (int r : poly) sum += axis[static_cast<size_t>(r - 1)];
      EXPECT_FLOAT_EQ(c[3 * k + static_cast<size_t>(a)], sum / 3.0f) << k << " " << a;
    }
  }
  EXPECT_EQ(node_labels(1, 1, 0.0f).chunks, (std::vector<int>{4}));
  expect_in_step();
}

TEST_F(Labels_, IblankedBlocksLeaveUnusableCellsOut) {
  // A 3 x 2 x 2-node block (two cells) whose corner node (0,0,0) is blanked, built without and
  // with partial cells; and a 2 x 2 plane whose corner (3,3) is blanked, with partial cells.
  GeomModel m;
  for (int label = 1; label <= 2; ++label)
    m.parts.push_back(lattice_block(label, "iblanked", 3, 2, 2, [](int i, int j, int k) { return i + j + k == 0; }));
  GeomPart q = lattice_block(3, "plane", 2, 2, 1, [](int i, int j, int) { return i + j == 2; });
  for (float& v : q.block.x) v *= 3.0f;
  for (float& v : q.block.y) v *= 3.0f;
  m.parts.push_back(q);
  // The same block with the edge i = j = 0 blanked: the first cell keeps a wedge.
  m.parts.push_back(lattice_block(4, "edge", 3, 2, 2, [](int i, int j, int) { return i + j == 0; }));
  ASSERT_TRUE(open_case_dataset(s(), dir_, m));
  const std::vector<int> whole = {1, 3, 1, 1, 2, 1, 1, 2, 1};
  ASSERT_EQ(create_block_part(s(), 1, whole, 1).clients, (std::vector<int>{1}));
  s().command("partial_elements");
  s().send_int(1);
  ASSERT_EQ(create_block_part(s(), 2, whole, 1).clients, (std::vector<int>{2}));
  ASSERT_EQ(create_block_part(s(), 3, {1, 2, 1, 1, 2, 1, 1, 1, 1}, 1).clients, (std::vector<int>{3}));
  ASSERT_EQ(create_block_part(s(), 4, whole, 1).clients, (std::vector<int>{4}));
  Parts_built = 4;

  // Plain node labels: every node, the blanked one too.
  EXPECT_EQ(node_labels(1, 3, 0.0f).labels.size(), 12u);
  // Shrunken and element labels: only the usable cell of part 1.
  EXPECT_EQ(node_labels(1, 3, 0.5f).chunks, (std::vector<int>{8}));
  LabelDownload e1 = elem_labels(1);
  EXPECT_EQ(e1.labels, (std::vector<int>{2}));
  EXPECT_EQ(entry(e1.xyz, 0), triple(1.5f, 0.5f, 0.5f));
  std::vector<float> c;
  EXPECT_EQ(shrink(1, 3, &c), 6);
  // Part 2: the cut corner cell has its nodes (with repeats) and its own faces.
  EXPECT_EQ(node_labels(2, 3, 0.5f).chunks, (std::vector<int>{16}));
  EXPECT_EQ(elem_labels(2).labels, (std::vector<int>{1, 2}));
  Download d = loadp_many(s(), {2, 3, 4}, {3, 3, 3});
  // The cut cell comes first: its centre, once per face, is the mean over all its faces'
  // references; the plain cell's six follow.
  auto check_cut_cell = [&](size_t i, int faces) {
    SCOPED_TRACE(i);
    int n = shrink(static_cast<int>(i) + 2, 3, &c);
    ASSERT_EQ(n, d.polys[i]);
    ASSERT_EQ(n - 6, faces);
    auto polys = d.parts[i].polygons();
    float sum[3] = {0, 0, 0};
    int refs = 0;
    for (int f = 0; f < faces; ++f)
      for (int r : polys[static_cast<size_t>(f)]) {
        sum[0] += d.parts[i].x[static_cast<size_t>(r - 1)];
        sum[1] += d.parts[i].y[static_cast<size_t>(r - 1)];
        sum[2] += d.parts[i].z[static_cast<size_t>(r - 1)];
        ++refs;
      }
    for (int f = 0; f < faces; ++f)
      for (int a = 0; a < 3; ++a)
        EXPECT_FLOAT_EQ(c[3 * static_cast<size_t>(f) + static_cast<size_t>(a)], sum[a] / static_cast<float>(refs));
    for (int f = faces; f < n; ++f) EXPECT_EQ(entry(c, static_cast<size_t>(f)), triple(1.5f, 0.5f, 0.5f));
  };
  check_cut_cell(0, 7);  // corner cut off: three whole faces and four triangles
  check_cut_cell(2, 5);  // edge cut off: a wedge of five faces
  // The collapsed quad: its three corners' mean.
  ASSERT_EQ(d.polys[1], 1);
  EXPECT_EQ(shrink(3, 0, &c), 1);
  EXPECT_EQ(c, (std::vector<float>{1, 1, 0}));
  expect_in_step();
}

TEST_F(Labels_, CollapsedHexahedraTurnIntoTheirTypesWhenSwitchedOn) {
  // Rows 0..4; rows 1 (a b c d e e e e) and 3 (a b c c d e f f) collapse.
  GeomModel m;
  m.element_mode = "given";
  for (int n = 0; n < 8; ++n) add_node(m, static_cast<float>(n & 1), static_cast<float>((n >> 1) & 1), static_cast<float>(n >> 2));
  const std::vector<int> hex = {1, 2, 4, 3, 5, 6, 8, 7};
  std::vector<int> conn;
  for (int r = 0; r < 5; ++r) {
    std::vector<int> row = hex;
    if (r == 1) row = {1, 2, 4, 3, 5, 5, 5, 5};
    if (r == 3) row = {1, 2, 4, 4, 5, 6, 8, 8};
    conn.insert(conn.end(), row.begin(), row.end());
  }
  ElemSection hexa = section(Hex08, conn);
  hexa.ids = {11, 12, 13, 14, 15};
  m.parts = {section_part(1, "hexa", {hexa}), section_part(2, "more", {section(Hex08, {1, 2, 4, 3, 5, 5, 5, 5})})};
  open(m, {1, 2});
  Parts_built = 2;
  // Switched off: nothing changes. Part 2's border is built from its hexa8 row.
  Download off = loadp_many(s(), {1, 2}, {3, 1});
  EXPECT_EQ(off.polys, (std::vector<int>{30, 6}));
  s().command("degen_hex8_check");
  s().send_int(1);
  Download on = loadp_many(s(), {1, 2}, {3, 1});
  // Pyramid (5 polygons, 16 references), penta (5, 18), three hexahedra (18, 72).
  EXPECT_EQ(on.polys, (std::vector<int>{5 + 5 + 18, 5}));
  EXPECT_EQ(on.refs, (std::vector<int>{16 + 18 + 72, 16}));
  auto polys = on.parts[0].polygons();
  ASSERT_EQ(polys.size(), 28u);
  EXPECT_EQ(polys[0], (std::vector<int>{1, 2, 5})) << "pyramid a b c d e: first side a b e";
  EXPECT_EQ(polys[5], (std::vector<int>{1, 2, 6, 5})) << "penta a b c d e f: first side a b e d";
  // Ids follow their rows: pyramid, penta, then the kept hexahedra in order.
  EXPECT_EQ(elem_labels(1).labels, (std::vector<int>{12, 14, 11, 13, 15}));
  // A second pass finds nothing more to do.
  Download again = loadp_many(s(), {1}, {3});
  EXPECT_EQ(again.parts[0].polygons(), polys);
  expect_in_step();
}

TEST_F(Labels_, StructuredPartsAreNeverConverted) {
  GeomModel m;
  m.parts = {lattice_block(1, "block", 2, 2, 2)};
  ASSERT_TRUE(open_case_dataset(s(), dir_, m));
  ASSERT_EQ(create_block_part(s(), 1, {1, 2, 1, 1, 2, 1, 1, 2, 1}, 2).clients, (std::vector<int>{1}));
  Parts_built = 1;
  s().command("degen_hex8_check");
  s().send_int(1);
  Download d = loadp_many(s(), {1}, {3});
  EXPECT_EQ(d.polys, (std::vector<int>{6}));
  EXPECT_EQ(elem_labels(1).labels, (std::vector<int>{1}));
  expect_in_step();
}
