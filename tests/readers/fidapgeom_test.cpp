// Neutral files read into parts: header checks, node lines (2-D and 3-D, LF and CR LF), element
// groups with their node orders and entities, node numbering, failures with their status and
// messages; then the same through the real server.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "model/part.h"
#include "model/timesets.h"
#include "model/vars.h"
#include "ownformat/geom.h"
#include "readers/fidapread.h"
#include "reading/filename.h"
#include "reading/geomnames.h"
#include "reading/qfiles.h"
#include "server/flags.h"
#include "support/fidapwriter.h"
#include "support/geomsession.h"
#include "support/harness.h"
#include "support/partfixture.h"
#include "support/readerkit.h"
#include "support/tsetfixture.h"

using namespace corvexa_test;

namespace {

// The reader works on global part, time and variable stores, so each test starts from empty ones.
// Reader status is returned and its printed text is kept in out_ for the message checks.
class FidapGeom : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = make_temp_dir("fidapgeom");
    // Files are written under dir_ but handed to the reader by bare name, so Data_path must point
    // there first.
    snprintf(Data_path, sizeof Data_path, "%s", dir_.c_str());
    reset_part_store();
    reset_time_state();
    vars_free_all();
    Doing_fidap_entities = 1;
  }
  void TearDown() override {
    free_q_files();
    reset_part_store();
    vars_free_all();
    // One test clears this flag, so it is set again for whatever runs next.
    Doing_fidap_entities = 1;
  }
  // Reusing the default name overwrites the previous file, so a test can read several variants in
  // turn.
  int read(const FidapFile& f, const std::string& name = "n.fdneut") {
    write_file(dir_ + "/" + name, fidap_file(f));
    return read_bytes(name);
  }
  int read_bytes(const std::string& name) {
    testing::internal::CaptureStdout();
    int rc = read_fidap7(name.c_str(), 1);
    out_ = testing::internal::GetCapturedStdout();
    return rc;
  }
  // Connectivity of part slot `slot`, type t, row r, in file node ids.
  std::vector<int> row_ids(int slot, int t, int r) {
    // ele_con holds node numbers local to the part, counted from 1. nodeid turns them back into
    // file ids, so expectations don't depend on how the part numbers its nodes.
    std::vector<int> ids;
    const PART* p = Parts[slot];
    for (int c = 0; c < Conmany[t]; ++c) ids.push_back(p->nodeid[p->ele_con[t][r][c]]);
    return ids;
  }
  std::string dir_, out_;
};

// One element of n nodes with ids 1..n on nodes 1..n.
FidapFile one_element(int geometry, int n) {
  FidapFile f;
  // All nodes lie on one line, because only the order of the ids matters here, not the shape.
  for (int i = 1; i <= n; ++i) f.nodes.push_back({i, double(i), 0.0, 0.0});
  FidapGroup g;
  g.entity = "solid";
  g.geometry = geometry;
  g.nodes = n;
  std::vector<int> conn;
  // With ids 1..n in file order, each id read back is also its position in the file's element, so
  // row_ids shows the reordering directly.
  for (int i = 1; i <= n; ++i) conn.push_back(i);
  g.elements.push_back(conn);
  f.groups.push_back(g);
  return f;
}

// The 27-node brick is a 3 x 3 x 3 lattice numbered along its first direction. Its corners 1, 3,
// 9, 7 and 19, 21, 27, 25 come first, then the 12 edge nodes; the 7 nodes at face and body centres
// (5, 11, 13, 14, 15, 17, 23) are dropped.
TEST_F(FidapGeom, NodeOrdersOfTheElementShapes) {
  struct Case {
    int geometry, nodes, type;
    std::vector<int> ids;  // file node ids at the server's positions
  } cases[] = {
      {3, 27, Hex20, {1, 3, 9, 7, 19, 21, 27, 25, 2, 6, 8, 4, 20, 24, 26, 22, 10, 12, 18, 16}},
      {3, 8, Hex08, {1, 2, 4, 3, 5, 6, 8, 7}},
      {4, 18, Pen06, {1, 3, 6, 13, 15, 18}},
      {1, 9, Qua08, {1, 3, 5, 7, 2, 4, 6, 8}},
      {2, 7, Tri06, {1, 3, 5, 2, 4, 6}},
      {5, 10, Tet10, {1, 3, 6, 10, 2, 5, 4, 7, 8, 9}},
      {1, 4, Qua04, {1, 2, 3, 4}},
      {0, 3, Bar03, {1, 2, 3}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.geometry) + "/" + std::to_string(c.nodes));
    reset_part_store();
    ASSERT_EQ(read(one_element(c.geometry, c.nodes)), 0) << out_;
    ASSERT_EQ(Numparts, 1);
    ASSERT_EQ(Parts[0]->ne[c.type], 1);
    EXPECT_EQ(row_ids(0, c.type, 0), c.ids);
    // dropped file nodes are not part nodes
    EXPECT_EQ(Parts[0]->nnode, static_cast<int>(c.ids.size()));
  }
}

// Entity "wall": a group of two quads and a group of one triangle on a seventh node.
FidapFile wall_of_two_groups() {
  // The 2 x 1 grid has nodes 1 to 6. The triangle joins nodes 3 and 6 of its right edge to the new
  // node 7, so the two groups share two nodes.
  FidapFile f = fidap_quad_grid(2, 1, "wall");
  f.nodes.push_back({7, 3.0, 0.0, 0.0});
  FidapGroup tri;
  tri.entity = "wall";
  tri.geometry = 2;
  tri.nodes = 3;
  tri.elements = {{3, 7, 6}};
  f.groups.push_back(tri);
  return f;
}

// The same file is read twice, first with groups of one entity joined into one part, then with the
// flag cleared and one part per group.
TEST_F(FidapGeom, EntitiesGatherGroupsUnlessTheFlagIsCleared) {
  FidapFile f = wall_of_two_groups();
  // a 15-node wedge group is passed over and the group behind it still read
  FidapGroup wedge;
  wedge.entity = "skip";
  wedge.geometry = 4;
  wedge.nodes = 15;
  // The file has just seven nodes, so ids repeat to fill the 15 places. They are all known ids, so
  // the group can't fail on an unknown node.
  wedge.elements = {{1, 2, 3, 4, 5, 6, 7, 1, 2, 3, 4, 5, 6, 7, 1}};
  // Placed between the two "wall" groups, so the triangle is found only if the reader steps over
  // exactly this group's lines.
  f.groups.insert(f.groups.begin() + 1, wedge);
  ASSERT_EQ(read(f), 0) << out_;
  ASSERT_EQ(Numparts, 1);
  EXPECT_STREQ(Parts[0]->description, "wall");
  EXPECT_EQ(Parts[0]->ne[Qua04], 2);
  EXPECT_EQ(Parts[0]->ne[Tri03], 1);
  EXPECT_EQ(row_ids(0, Tri03, 0), (std::vector<int>{3, 7, 6}));
  // Quads and triangles make two types, and 2 + 1 elements make three: the wedge counts in
  // neither.
  EXPECT_EQ(Num_elem_types, 2);
  EXPECT_EQ(Tot_num_elements, 3);

  // Clearing the flag affects the next read, so the file is read again. Both parts then carry the
  // same name and differ only in their elements.
  Doing_fidap_entities = 0;
  ASSERT_EQ(read(f), 0) << out_;
  ASSERT_EQ(Numparts, 2);
  EXPECT_STREQ(Parts[0]->description, "wall");
  EXPECT_STREQ(Parts[1]->description, "wall");
  EXPECT_EQ(Parts[0]->ne[Qua04], 2);
  EXPECT_EQ(Parts[1]->ne[Tri03], 1);
  // the first file's part is gone; every part is reachable through its number
  for (int slot = 0; slot < Numparts; ++slot) EXPECT_EQ(Part_cross[Parts[slot]->gui_part_num], slot);
  // Unused part numbers hold a negative slot. Counting the others shows that no extra entry is
  // left from the first read.
  int reachable = 0;
  for (int n = 0; n < MAXPART; ++n) reachable += Part_cross[n] >= 0;
  EXPECT_EQ(reachable, 2);
}

TEST_F(FidapGeom, PartNodesAreTheUsedOnesInFileOrderWithAMapBack) {
  FidapFile f;
  // ids out of order; the quad uses the 2nd, 4th, 5th and 3rd node lines; id 40 is given twice
  f.nodes = {{10, 0, 0, 0}, {40, 1, 0, 0}, {30, 1, 1, 0}, {20, 0, 1, 0}, {50, 9, 9, 9}, {40, 7, 7, 7}};
  FidapGroup g;
  g.entity = "plate";
  g.nodes = 4;
  // Inside the part, nodes follow the file's lines: 40, 30, 20, 50 become 1, 2, 3, 4. This element
  // is therefore stored as 1, 3, 4, 2, keeping its own corner order.
  g.elements = {{40, 20, 50, 30}};
  g.ids = {77};
  f.groups.push_back(g);
  ASSERT_EQ(read(f), 0) << out_;
  const PART* p = Parts[0];
  ASSERT_EQ(p->nnode, 4);
  EXPECT_EQ((std::vector<int>{p->fnode_map[1], p->fnode_map[2], p->fnode_map[3], p->fnode_map[4]}),
            (std::vector<int>{2, 3, 4, 5}));
  EXPECT_EQ((std::vector<int>{p->nodeid[1], p->nodeid[2], p->nodeid[3], p->nodeid[4]}),
            (std::vector<int>{40, 30, 20, 50}));
  EXPECT_EQ(p->coords[0][1], 1.0f) << "the first node of a duplicate id";
  EXPECT_EQ(p->eleid[Qua04][0], 77);
  EXPECT_EQ(row_ids(0, Qua04, 0), (std::vector<int>{40, 20, 50, 30}));
  // Counts every node line, the unused one and the repeated id included, unlike nnode.
  EXPECT_EQ(Number_unodes, 6);
  EXPECT_EQ(Node_labels, 2);
  EXPECT_EQ(Element_labels, 2);
  EXPECT_EQ(EXmax, 9.0f);
  EXPECT_EQ(EZmax, 9.0f);
}

TEST_F(FidapGeom, UnknownNodeIdNamesTheElement) {
  FidapFile f = fidap_quad_grid(1, 1, "a");
  // Index 2 is the third node of the element, which the message reports as location 3. It gives
  // both the internal number, 1, and the element id from the file, 5.
  f.groups[0].elements[0][2] = 99;
  f.groups[0].ids = {5};
  EXPECT_EQ(read(f), 5);
  EXPECT_NE(out_.find("*** node id: 99 has no corresponding node ****\n Occurred in part: 1\n"
                      "          in element type: quad4\n"
                      "          in location 3 of internal element number: 1\n"
                      "          which is element id: 5\n\n"),
            std::string::npos)
      << out_;
}

TEST_F(FidapGeom, PlanarFilesAndLineEnds) {
  // A planar file may carry two or three coordinate fields per node. Both must give z = 0, even
  // with a 5.0 written in the third.
  for (int fields : {2, 3}) {
    FidapFile f = fidap_quad_grid(2, 2);
    f.dim = 2;
    f.node_fields = fields;
    for (FidapNode& n : f.nodes) n.z = 5.0;  // written on 70-character lines, never taken
    SCOPED_TRACE(fields);
    ASSERT_EQ(read(f), 0) << out_;
    EXPECT_EQ(Fidap_coord_fields, fields);
    EXPECT_EQ(Zomp2d, 1);
    for (int i = 1; i <= Parts[0]->nnode; ++i) EXPECT_EQ(Parts[0]->coords[2][i], 0.0f);
    EXPECT_EQ(Parts[0]->coords[0][Parts[0]->nnode], 2.0f);
  }
  FidapFile f = fidap_quad_grid(3, 2);
  ASSERT_EQ(read(f), 0);
  // Copied out because the next read replaces the part these pointers lead to.
  std::vector<float> lf(Parts[0]->coords[1], Parts[0]->coords[1] + Parts[0]->nnode + 1);
  // Row 5 is the last of the 3 x 2 = 6 quads, so a shift building up over the CR LF lines would
  // show here.
  std::vector<int> lf_con(Parts[0]->ele_con[Qua04][5], Parts[0]->ele_con[Qua04][5] + 4);
  f.crlf = true;
  ASSERT_EQ(read(f), 0) << out_;
  EXPECT_EQ(std::vector<float>(Parts[0]->coords[1], Parts[0]->coords[1] + Parts[0]->nnode + 1), lf);
  EXPECT_EQ(std::vector<int>(Parts[0]->ele_con[Qua04][5], Parts[0]->ele_con[Qua04][5] + 4), lf_con);
  // Also shows that a 3-D file clears the flag set by the planar reads above.
  EXPECT_EQ(Zomp2d, 0);
}

TEST_F(FidapGeom, ProgressLinesOfLargeNodeAndElementLists) {
  // 250 x 100 nodes. Each 10000 prints a line ended by a carriage return, and the total, not a
  // multiple of 10000, closes with a newline.
  FidapFile f = fidap_quad_grid(249, 99);  // 25000 nodes
  ASSERT_EQ(f.nodes.size(), 25000u);
  ASSERT_EQ(read(f), 0);
  EXPECT_NE(out_.find("[Nodes processed... 10000]\r[Nodes processed... 20000]\r[Nodes processed... 25000]\n"),
            std::string::npos);
  f = fidap_quad_grid(300, 100);  // 30000 quads
  ASSERT_EQ(read(f), 0);
  EXPECT_NE(out_.find("[Type quad4 Elements read... 10000]\r[Type quad4 Elements read... 20000]\r"
                      "[Type quad4 Elements read... 30000]\r"),
            std::string::npos);
}

TEST_F(FidapGeom, BrokenFilesGiveTheirStatus) {
  const std::string good = fidap_file(fidap_quad_grid(2, 2));
  // 18 is the length of the heading with its newline, so coords is the first byte of the node
  // lines. The nine lines take 71 bytes each, newline included; the short case keeps 637 of these
  // 639 bytes.
  const size_t coords = good.find("NODAL COORDINATES\n") + 18;
  const size_t bc = good.find("BOUNDARY");
  struct Case {
    const char* what;
    std::string bytes;
    int status;
    const char* message;
  } cases[] = {
      {"lower-case second word", "** fidap\n" + good.substr(good.find('\n') + 1), 2, "Not a fidap file!\n"},
      {"first word", "FIDAP NEUTRAL\n" + good.substr(good.find('\n') + 1), 2, "Not a fidap file!\n"},
      {"bad coordinates line", [&] {
         std::string b = good;
         // Padded to the 11 characters it replaces, so everything behind it stays at the same
         // offset and only the keyword is wrong.
         b.replace(b.find("COORDINATES"), 11, "COORDS     ");
         return b;
       }(), 3, ""},
      {"coordinates two bytes short", good.substr(0, coords) + good.substr(coords, bc - coords).substr(0, 9 * 71 - 2), 3,
       "Error reading coords\n"},
      {"no element line", [&] {
         std::string b = good;
         b.replace(b.find("ELEMENT GROUPS"), 7, "ELEMEN_");
         return b;
       }(), 3, ""},
      {"negative node count", [&] {
         std::string b = good;
         // Skips the six characters of the heading's end to reach the next line, whose first 16
         // columns hold the node count. The new text fills exactly those columns.
         const size_t at = good.find("NDFVL\n") + 6;
         b.replace(at, 16, "              -9");
         return b;
       }(), 3, ""},
      {"group without entity", [&] {
         std::string b = good;
         b.replace(b.find("ENTITY"), 6, "ENTITX");
         return b;
       }(), 3, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    write_file(dir_ + "/bad.fdneut", c.bytes);
    EXPECT_EQ(read_bytes("bad.fdneut"), c.status);
    EXPECT_NE(out_.find(c.message), std::string::npos) << out_;
  }
  // the coordinate section one byte short (the last node line's end) still reads
  std::string last_only;
  FidapFile g = fidap_quad_grid(1, 1);
  g.groups.clear();
  g.element_line = false;
  std::string b = fidap_file(g);
  // Cuts the newline in front of "BOUNDARY" as well, so the last node line lacks its end.
  b = b.substr(0, b.find("BOUNDARY") - 1);
  write_file(dir_ + "/short.fdneut", b);
  // Failed coordinates give status 3 too, so the check below for the missing message is what
  // proves that they were read.
  EXPECT_EQ(read_bytes("short.fdneut"), 3) << "the coordinates read, but no element line follows";
  EXPECT_EQ(out_.find("Error reading coords"), std::string::npos) << out_;
  EXPECT_EQ(read_bytes("missing.fdneut"), 2);
}

TEST_F(FidapGeom, GroupHeadersAndCountsAreChecked) {
  FidapFile f = fidap_quad_grid(2, 1);
  f.groups[0].header_words = 4;
  EXPECT_EQ(read(f), 3);
  f = fidap_quad_grid(2, 1);
  // The reader trusts the header's count and looks for a second group, so running out of file is
  // an error and not an early end.
  f.group_count = 2;  // one group more than the file holds
  EXPECT_EQ(read(f), 3);
}

// ---- through the real server ----------------------------------------------------------------

TEST(FidapGeomServer, ReadGeomBuildsThePartsAtOnce) {
  // The fixture isn't needed, since the reading is done by the server and not by the globals of
  // this test.
  const std::string dir = make_temp_dir("fidapgeomserver");
  FidapFile f = wall_of_two_groups();
  write_file(dir + "/a.fdneut", fidap_file(f));
  ReaderSession r(2, dir);
  ASSERT_TRUE(r.ok());
  ReaderGeomReply g = r.read_geom("a.fdneut");
  EXPECT_EQ(g.accepted, 0);
  EXPECT_EQ(g.geom_change, 0);
  EXPECT_EQ(g.node_labels, 2);
  EXPECT_EQ(g.element_labels, 2);
  EXPECT_EQ(g.status, 0);
  std::pair<int, int> rr = r.read_result("a.fdneut");
  EXPECT_EQ(rr.second, 1) << "nothing to scan: done inside read geom";
  TimeSteps t = r.time_steps();
  EXPECT_EQ(t.steps, 1);
  EXPECT_EQ(t.times, std::vector<float>{0.0f});
  Download d = loadp_many(r.s(), {1}, {3});
  ASSERT_EQ(d.parts.size(), 1u);
  // One part holds both groups, and the shared nodes 3 and 6 appear once.
  EXPECT_EQ(d.parts[0].x, (std::vector<float>{0, 1, 2, 0, 1, 2, 3})) << "7 nodes";

  r.s().command("fidap_entities");
  // The flag is sent as 0, and the geometry must be read again before the parts change.
  r.s().send_int(0);
  g = r.read_geom("a.fdneut");
  EXPECT_EQ(g.status, 0);
  d = loadp_many(r.s(), {1, 2}, {3, 3});
  ASSERT_EQ(d.parts.size(), 2u);
  // Split by group, the quads bring 6 nodes and the triangle 3, so nodes 3 and 6 now appear in
  // both parts.
  EXPECT_EQ(d.parts[0].x.size(), 6u);
  EXPECT_EQ(d.parts[1].x.size(), 3u);
  // A missing file is reported through the status alone, and the session must still be usable
  // afterwards.
  EXPECT_EQ(r.read_geom("missing.fdneut").status, 2);
  EXPECT_TRUE(r.ok());
}

}  // namespace
