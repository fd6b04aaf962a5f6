// Vesk part builder in-process: n-sided faces kept and cut into tria3 rows, fixed-type
// sections, node and element ids, blocks of the three kinds with iblanking, and the parts that
// fail or are dropped.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "datasetwriter.h"
#include "harness.h"
#include "model/bndparts.h"
#include "model/part.h"
#include "ownformat/all_local.h"
#include "ownformat/geom.h"
#include "ownformat/geombuild.h"
#include "reading/casefile.h"
#include "reading/datafile.h"
#include "reading/filename.h"
#include "reading/front.h"
#include "reading/geomnames.h"
#include "model/activetime.h"
#include "server/errors.h"
#include "server/flags.h"
#include "veskwriter.h"

using namespace corvexa_test;

namespace {

// ASCII is covered with both line endings, next to the two binary forms.
const WriteOptions kStorages[] = {WriteOptions{}, WriteOptions{.crlf = true},
                                  WriteOptions{.storage = Storage::CBinary},
                                  WriteOptions{.storage = Storage::FortranBinary}};

std::string storage_name(const WriteOptions& o) {
  return o.storage == Storage::Ascii ? (o.crlf ? "ascii_crlf" : "ascii")
                                     : o.storage == Storage::CBinary ? "c_binary" : "fortran_binary";
}

// Translates the writer's storage into the code that the reader expects in BinC.
int storage_code(const WriteOptions& o) {
  return o.storage == Storage::Ascii ? STORAGE_ASCII
                                     : o.storage == Storage::CBinary ? STORAGE_C_BINARY : STORAGE_FORTRAN_BINARY;
}

// A flat part of `n` nodes on a circle of radius 1 around (cx, 0, 0) at z = 0.
VeskPart ring_part(int label, int n, float cx = 0) {
  VeskPart p;
  p.label = label;
  p.desc = "ring " + std::to_string(label);
  for (int v = 0; v < n; ++v) {
    // Node v + 1 lies at the angle 2 pi * v / n, so node 1 is at (cx + 1, 0) and the numbers run
    // counter-clockwise. A face that lists the nodes in order is therefore convex.
    double a = 6.283185307179586 * v / n;
    p.x.push_back(cx + static_cast<float>(std::cos(a)));
    p.y.push_back(static_cast<float>(std::sin(a)));
    p.z.push_back(0);
  }
  return p;
}

// Faces are stored as one joined node list plus a count per face: {1, 2, 3} and {4, 5} become
// counts 3, 2 and nodes 1, 2, 3, 4, 5. Face ids start at 1 in every section made here.
VeskSection nsided(const std::vector<std::vector<int>>& faces) {
  VeskSection s{"nsided", {}, {}, {}};
  int id = 1;
  for (const auto& f : faces) {
    s.nsided_counts.push_back(static_cast<int>(f.size()));
    s.conn.insert(s.conn.end(), f.begin(), f.end());
    s.ids.push_back(id++);
  }
  return s;
}

class VeskBuild : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = make_temp_dir("veskbuild");
    snprintf(Data_path, sizeof Data_path, "%s", dir_.c_str());
    Data_format = 10;
    All_Local = 1;
    SwapBytes = 1;
    Geom_change = 0;
    Node_labels = Element_labels = Ignore_node = Ignore_element = 0;
    init_bnd_list();
    clear_parts();
  }
  void TearDown() override {
    if (fp_) fclose(fp_);
    clear_parts();
    // SetUp switches this global on for the fixture; it is switched off again so that tests of
    // other fixtures in the same process do not run with it.
    All_Local = 0;
  }
  // Parts are removed from the last slot backwards, and afterwards no client number refers to a
  // slot. Tests call this at the start of each round because they build under the same client
  // numbers every time.
  void clear_parts() {
    while (Numparts > 0) {
      PART* p = Parts[Numparts - 1];
      delete_part(p ? p->gui_part_num : -1, nullptr);
      // If the deletion leaves the same part in the last slot, the loop would never end, so it
      // gives up here.
      if (Numparts > 0 && Parts[Numparts - 1] == p) break;
    }
    for (int& s : Part_cross) s = -1;
  }
  // Summary of the model's file, then an open handle on `build_from` (the same file by default).
  void open(const VeskModel& m, const WriteOptions& o, const VeskModel* build_from = nullptr) {
    // A handle from an earlier round is closed before the file is rewritten under the same name.
    if (fp_) fclose(fp_);
    fp_ = nullptr;
    write_file(dir_ + "/b.geo", write_vesk(m, o));
    // This fixture loads no case file, so the storage code is set by hand before the summary reads
    // the geometry.
    BinC = storage_code(o);
    Cx_err = 0;
    ASSERT_EQ(al_corvexa_geometry_summary("b.geo", 1, 0), 0);
    // Replacing the file after the summary makes the part list describe one model while the
    // builder reads another. The file is opened only after this, so the handle sees the
    // replacement.
    if (build_from) write_file(dir_ + "/b.geo", write_vesk(*build_from, o));
    fp_ = fopen((dir_ + "/b.geo").c_str(), "rb");
    ASSERT_NE(fp_, nullptr);
    gs_ = std::make_unique<GeomStream>(fp_, BinC, true);
  }
  // Labels serve as client numbers too, so part(label) finds the result. Printed messages go to
  // out_, where the tests search for them, and the builder's return code is passed on.
  int build(const std::vector<int>& labels, int new_parts = 1) {
    BuildRequest r;
    r.ulabels = labels;
    r.uclients = labels;
    testing::internal::CaptureStdout();
    int rc = al_create_corvexa_parts(r, new_parts, gs_.get(), 0);
    out_ = testing::internal::GetCapturedStdout();
    return rc;
  }
  // range0 holds minimum, maximum and step for i, j and k, with planes counted from 0. The request
  // keeps one list per value with an entry for each block, hence the single-element lists.
  int build_block(int label, const std::vector<int>& range0, int sel, int new_parts = 1) {
    BuildRequest r;
    r.slabels = {label};
    r.sclients = {label};
    for (int v = 0; v < IJK_RANGE_VALUES; ++v) r.ranges[v] = {range0[static_cast<size_t>(v)]};
    r.iblank_sel = {sel};
    testing::internal::CaptureStdout();
    int rc = al_create_corvexa_parts(r, new_parts, gs_.get(), 0);
    out_ = testing::internal::GetCapturedStdout();
    return rc;
  }
  // Null means that the part failed, was dropped or was never built.
  PART* part(int client) { return Part_cross[client] >= 0 ? Parts[Part_cross[client]] : nullptr; }
  // Copies the first `width` entries of row r of element type t. Rows count from 0, while the node
  // numbers in them count from 1.
  std::vector<int> row(PART* p, int t, int r, int width) {
    return std::vector<int>(p->ele_con[t][r], p->ele_con[t][r] + width);
  }

  std::string dir_, out_;
  FILE* fp_ = nullptr;
  std::unique_ptr<GeomStream> gs_;
};

}  // namespace

TEST_F(VeskBuild, NsidedFacesAreKeptAndCutIntoTriangles) {
  for (const WriteOptions& o : kStorages) {
    SCOPED_TRACE(storage_name(o));
    clear_parts();
    VeskModel m;
    m.header = {"node id assign", "element id assign"};
    VeskPart quad = ring_part(4, 4);
    quad.sections = {nsided({{1, 2, 3, 4}})};
    VeskPart faces = ring_part(6, 5, 10);
    // 3, 5 and 2 nodes: 2 + 4 + 1 rows reserved, 1 + 3 + 1 triangles; a second section appends
    faces.sections = {nsided({{1, 2, 3}, {1, 2, 3, 4, 5}, {4, 5}}), nsided({{5, 4, 3, 2}})};
    VeskPart one = ring_part(8, 5, 20);
    one.sections = {nsided({{1, 2, 3}, {1, 2, 3, 4, 5}, {4, 5}})};
    m.parts = {quad, faces, one};
    open(m, o);
    ASSERT_EQ(build({4, 6, 8}), 0) << out_;
    PART* single = part(8);
    ASSERT_NE(single, nullptr);
    // Each face reserves one row less than it has nodes, but a face of n nodes gives n - 2
    // triangles, or one if it has two nodes. The space reserved can thus exceed the number of
    // triangles in ne.
    EXPECT_EQ(Palloc[Part_cross[8]]->ele_con[3], 7) << "2 + 4 + 1 rows reserved";
    EXPECT_EQ(single->ne[3], 5) << "1 + 3 + 1 triangles";
    PART* q = part(4);
    ASSERT_NE(q, nullptr);
    EXPECT_EQ(q->nsided_on, 1);
    ASSERT_EQ(q->ne[15], 1);
    // An n-sided row starts with its node count, followed by the nodes, so the square needs a
    // width of 5.
    EXPECT_EQ(row(q, 15, 0, 5), (std::vector<int>{4, 1, 2, 3, 4}));
    ASSERT_EQ(q->ne[3], 2);
    // The convex square is cut as a fan from its first node.
    EXPECT_EQ(row(q, 3, 0, 3), (std::vector<int>{1, 2, 3}));
    EXPECT_EQ(row(q, 3, 1, 3), (std::vector<int>{1, 3, 4}));
    // Triangles made by cutting carry the label -1, even with assigned element ids; only the face
    // they come from has a real id.
    EXPECT_EQ(q->eleid[3][0], -1);
    EXPECT_EQ(q->eleid[3][1], -1);
    EXPECT_EQ(q->eleid[15][0], 1);
    // Node arrays are filled from index 1, so entry 4 is the fourth node.
    EXPECT_EQ(q->nodeid[4], 4);
    EXPECT_FLOAT_EQ(q->coords[0][1], 1.0f);

    PART* f = part(6);
    ASSERT_NE(f, nullptr);
    // Three faces of the first section and one of the second share one table, and the second
    // section's face follows as row 3.
    ASSERT_EQ(f->ne[15], 4);
    EXPECT_EQ(row(f, 15, 2, 3), (std::vector<int>{2, 4, 5}));
    EXPECT_EQ(row(f, 15, 3, 5), (std::vector<int>{4, 5, 4, 3, 2}));
    EXPECT_EQ(f->ne[3], 5 + 2);
    // 7 rows for the first section, then its 5 triangles and 3 more for the square
    EXPECT_EQ(Palloc[Part_cross[6]]->ele_con[3], 5 + 3);
    // The triangles keep the order of the faces: row 0 from the triangle, rows 1 to 3 from the
    // pentagon, row 4 from the two-node face, rows 5 and 6 from the square of the second section.
    EXPECT_EQ(row(f, 3, 0, 3), (std::vector<int>{1, 2, 3}));
    EXPECT_EQ(row(f, 3, 4, 3), (std::vector<int>{4, 5, 5})) << "the two-node face";
    EXPECT_EQ(row(f, 3, 5, 3), (std::vector<int>{5, 4, 3}));
    EXPECT_NE(out_.find("Tesselation Warning: Degenerate triangle built from 2 noded poly\n"), std::string::npos);
  }
}

TEST_F(VeskBuild, NsidedMixedWithOtherTypesFailsItsPartOnly) {
  for (const WriteOptions& o : kStorages) {
    SCOPED_TRACE(storage_name(o));
    clear_parts();
    VeskModel m;
    m.header = {"node id off", "element id off"};
    // The mix is tried in both orders, since the n-sided section may come first or meet fixed-type
    // elements already read.
    VeskPart after = ring_part(1, 4);
    after.sections = {nsided({{1, 2, 3, 4}}), VeskSection{"tria3", {}, {1, 2, 3}, {}}};
    VeskPart before = ring_part(2, 4);
    before.sections = {VeskSection{"tria3", {}, {1, 2, 3}, {}}, nsided({{1, 2, 3, 4}})};
    VeskPart good = ring_part(3, 4);
    good.sections = {VeskSection{"quad4", {}, {1, 2, 3, 4}, {}}};
    m.parts = {after, before, good};
    open(m, o);
    // The code reports the failed parts although part 3 was built, so a nonzero result does not
    // mean that nothing was made.
    EXPECT_EQ(build({1, 2, 3}), 5);
    EXPECT_EQ(part(1), nullptr);
    EXPECT_EQ(part(2), nullptr);
    ASSERT_NE(part(3), nullptr);
    EXPECT_EQ(Numparts, 1);
    size_t first = out_.find("error part with nsided contains other elem types\n");
    ASSERT_NE(first, std::string::npos);
    // Searching again behind the first hit shows that the message was printed a second time, for
    // the second bad part.
    EXPECT_NE(out_.find("error part with nsided contains other elem types\n", first + 1), std::string::npos);
  }
}

TEST_F(VeskBuild, NodeAndElementIdsByKind) {
  struct Case {
    const char* nodes;
    const char* elems;
  };
  for (const WriteOptions& o : kStorages) {
    // Each of the four id modes occurs once for nodes and once for elements, in different pairs
    // except for off/off, so the two settings are seen to work separately.
    for (const Case& c : {Case{"ignore", "assign"}, Case{"assign", "given"}, Case{"given", "ignore"},
                          Case{"off", "off"}}) {
      SCOPED_TRACE(storage_name(o) + " " + c.nodes + "/" + c.elems);
      clear_parts();
      VeskModel m;
      m.header = {std::string("node id ") + c.nodes, std::string("element id ") + c.elems};
      VeskPart a = ring_part(5, 5);
      // The ids in the model differ from 1, 2, 3 and so on, which tells ids taken from the file
      // from ids assigned while building.
      a.node_ids = {51, 52, 53, 54, 55};
      a.sections = {VeskSection{"bar2", {71, 72, 73}, {1, 2, 2, 3, 3, 4}, {}},
                    VeskSection{"tria3", {81, 82}, {1, 2, 3, 3, 4, 5}, {}}};
      VeskPart b = ring_part(9, 3);
      b.node_ids = {91, 92, 93};
      b.sections = {VeskSection{"tria3", {99}, {3, 2, 1}, {}}};
      m.parts = {a, b};
      open(m, o);
      ASSERT_EQ(build({5, 9}), 0) << out_;
      PART* pa = part(5);
      PART* pb = part(9);
      ASSERT_TRUE(pa && pb);
      std::string nodes = c.nodes, elems = c.elems;
      if (nodes == "ignore" || nodes == "off") {
        // With either mode no id array exists at all, so code reading labels has to check for null
        // first.
        EXPECT_EQ(pa->nodeid, nullptr);
      } else {
        ASSERT_NE(pa->nodeid, nullptr);
        EXPECT_EQ(pa->nodeid[1], nodes == "assign" ? 1 : 51);
        EXPECT_EQ(pa->nodeid[5], nodes == "assign" ? 5 : 55);
      }
      if (elems == "ignore" || elems == "off") {
        EXPECT_EQ(pa->eleid[1], nullptr);
      } else if (elems == "assign") {
        // Assigned element ids run on through the sections of a part: the three bars take 1 to 3
        // and the two triangles 4 and 5.
        EXPECT_EQ(std::vector<int>(pa->eleid[1], pa->eleid[1] + 3), (std::vector<int>{1, 2, 3}));
        EXPECT_EQ(std::vector<int>(pa->eleid[3], pa->eleid[3] + 2), (std::vector<int>{4, 5}));
        EXPECT_EQ(pb->eleid[3][0], 1) << "numbering starts again in every part";
      } else {
        EXPECT_EQ(std::vector<int>(pa->eleid[3], pa->eleid[3] + 2), (std::vector<int>{81, 82}));
      }
      // Connectivity uses node positions within the part whatever the id mode: the second triangle
      // stays 3, 4, 5 and does not become 53, 54, 55.
      EXPECT_EQ(row(pa, 3, 1, 3), (std::vector<int>{3, 4, 5}));
      EXPECT_EQ(row(pb, 3, 0, 3), (std::vector<int>{3, 2, 1}));
      EXPECT_EQ(pa->nnode, 5);
    }
  }
}

TEST_F(VeskBuild, ConnectivityOutsideThePartFailsIt) {
  for (const WriteOptions& o : kStorages) {
    SCOPED_TRACE(storage_name(o));
    clear_parts();
    VeskModel m;
    m.header = {"node id off", "element id off"};
    VeskPart fixed = ring_part(1, 4);
    // Both ends of the valid range 1 to 4 are tested: node 5 is one too many here, and the face of
    // the next part holds a 0.
    fixed.sections = {VeskSection{"tria3", {}, {1, 2, 5}, {}}};
    VeskPart face = ring_part(2, 4);
    face.sections = {nsided({{1, 2, 0, 4}})};
    VeskPart good = ring_part(3, 3);
    good.sections = {VeskSection{"tria3", {}, {1, 2, 3}, {}}};
    m.parts = {fixed, face, good};
    open(m, o);
    // Both bad parts are given up as a whole and leave no slot behind, while the third is still
    // built.
    EXPECT_EQ(build({1, 2, 3}), 5);
    EXPECT_EQ(Numparts, 1);
    EXPECT_NE(part(3), nullptr);
  }
}

TEST_F(VeskBuild, ShorterCoordinatesSectionThanListed) {
  for (const WriteOptions& o : kStorages) {
    SCOPED_TRACE(storage_name(o));
    clear_parts();
    VeskModel m;
    m.header = {"node id off", "element id off"};
    VeskPart p = ring_part(1, 6);
    p.sections = {VeskSection{"tria3", {}, {1, 2, 3}, {}}};
    m.parts = {p};
    VeskModel shorter = m;
    // The file read by the builder has 4 nodes where the summary counted 6. The triangle uses
    // nodes 1 to 3 only, so its connectivity is valid under both counts.
    for (auto* v : {&shorter.parts[0].x, &shorter.parts[0].y, &shorter.parts[0].z}) v->resize(4);
    open(m, o, &shorter);
    ASSERT_EQ(build({1}), 0) << out_;
    PART* q = part(1);
    ASSERT_NE(q, nullptr);
    // The node count stays that of the summary. Nodes 1 to 4 come from the file and 5 and 6 are
    // left at zero. In the full ring, node 5 has x -0.5 and node 6 has y of about -0.87, so zeros
    // cannot be mistaken for the real values.
    EXPECT_EQ(q->nnode, 6);
    EXPECT_FLOAT_EQ(q->coords[0][4], shorter.parts[0].x[3]);
    EXPECT_FLOAT_EQ(q->coords[0][5], 0.0f);
    EXPECT_FLOAT_EQ(q->coords[1][6], 0.0f);
  }
}

TEST_F(VeskBuild, BlocksOfTheThreeKinds) {
  for (const WriteOptions& o : kStorages) {
    for (bool iblanked : {false, true}) {
      SCOPED_TRACE(storage_name(o) + (iblanked ? " iblanked" : ""));
      clear_parts();
      VeskModel m = vesk_three_blocks(iblanked);
      open(m, o);
      for (int label = 1; label <= 3; ++label) {
        const VeskBlock& b = m.parts[static_cast<size_t>(label - 1)].block;
        // The range covers every plane of the block, so node v of the part is also node v of the
        // block.
        ASSERT_EQ(build_block(label, {0, b.i - 1, 1, 0, b.j - 1, 1, 0, b.k - 1, 1}, 2), 0) << out_;
        PART* p = part(label);
        ASSERT_NE(p, nullptr);
        // The structure value tells the two cases apart: 2 for a block with iblanking, 1 for one
        // without.
        EXPECT_EQ(p->structure, iblanked ? 2 : 1);
        ASSERT_EQ(p->nnode, b.i * b.j * b.k);
        // Nodes are numbered from 1 with i fastest, then j, then k, and v follows that order
        // through the three loops.
        for (int c = 0, v = 1; c < b.k; ++c)
          for (int bb = 0; bb < b.j; ++bb)
            for (int a = 0; a < b.i; ++a, ++v) {
              float want[3];
              if (b.kind == "uniform") {
                // A uniform block is computed from origin (1, 2, 3) and spacing (0.5, 1, 2): the
                // third node along i has x = 1 + 0.5 * 2 = 2.
                want[0] = 1 + 0.5f * static_cast<float>(a);
                want[1] = 2.0f + static_cast<float>(bb);
                want[2] = 3 + 2.0f * static_cast<float>(c);
              } else if (b.kind == "rectilinear") {
                // A rectilinear block has one list per direction, so each coordinate is looked up
                // by its own index.
                want[0] = b.x[static_cast<size_t>(a)];
                want[1] = b.y[static_cast<size_t>(bb)];
                want[2] = b.z[static_cast<size_t>(c)];
              } else {
                // The remaining kind lists all three coordinates for every node in node order; v
                // counts from 1 and the lists from 0.
                want[0] = b.x[static_cast<size_t>(v - 1)];
                want[1] = b.y[static_cast<size_t>(v - 1)];
                want[2] = b.z[static_cast<size_t>(v - 1)];
              }
              for (int k = 0; k < 3; ++k) EXPECT_EQ(p->coords[k][v], want[k]) << label << " node " << v;
              if (iblanked) {
                EXPECT_EQ(p->iblank[v].value, b.iblank[static_cast<size_t>(v - 1)]) << label;
              }
            }
      }
    }
  }
}

TEST_F(VeskBuild, BlockPartsWithoutNodesAreDropped) {
  VeskModel m = vesk_three_blocks(false);
  // With no planes in i the block has no nodes, and the coordinate lists are emptied to match.
  m.parts[0].block.i = 0;
  m.parts[0].block.x.clear();
  m.parts[0].block.y.clear();
  m.parts[0].block.z.clear();
  for (int gc : {0, 2}) {
    SCOPED_TRACE(gc);
    clear_parts();
    Geom_change = gc;
    open(m, WriteOptions{.storage = Storage::CBinary});
    Ptrs_time = get_tspan_cur_time(0, 0);
    // The call succeeds both times. With Geom_change 0 the empty part is dropped, while with 2,
    // changing connectivity, it stays, so code walking the parts can meet one without nodes.
    EXPECT_EQ(build_block(1, {0, 0, 1, 0, 1, 1, 0, 0, 1}, 2), 0);
    EXPECT_EQ(part(1) == nullptr, gc == 0);
  }
  Geom_change = 0;
}
