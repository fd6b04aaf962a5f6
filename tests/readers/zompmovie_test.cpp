// Movie files read into parts: ranges, element types and their node orders, local nodes and
// ids, the counts checks with their status and messages, and a re-read at a later step; then
// the same through the real server with a changing-geometry results file.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "model/part.h"
#include "model/timesets.h"
#include "model/vars.h"
#include "ownformat/geom.h"
#include "readers/movieread.h"
#include "readers/zomp4read.h"
#include "reading/filename.h"
#include "reading/geomnames.h"
#include "reading/qfiles.h"
#include "server/errors.h"
#include "support/geomsession.h"
#include "support/harness.h"
#include "support/partfixture.h"
#include "support/readerkit.h"
#include "support/resultsfilewriter.h"
#include "support/tsetfixture.h"
#include "support/zompwriter.h"

using namespace corvexa_test;

namespace {

// Fixture for calling the movie reader directly. The reader works on global state (part store,
// time state, Geom_change, Data_path), so each test starts from a reset store and clears it again
// afterwards.
class MovieGeom : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = make_temp_dir("moviegeom");
    // The reader is given bare file names such as "m.geo", so Data_path has to point at the
    // directory that read() writes into.
    snprintf(Data_path, sizeof Data_path, "%s", dir_.c_str());
    reset_part_store();
    reset_time_state();
    Geom_change = 0;
  }
  void TearDown() override {
    // Geom_change goes back to 0 before anything is freed, because a value of 2 makes the t4 and
    // bank stores hold on to their storage.
    Geom_change = 0;
    free_q_files();
    reset_part_store();
  }
  // Writes the movie, then reads it with stdout captured, so a test can check both the returned
  // status and the messages left in out_. Pass first = 0 for a re-read at a later step.
  int read(const MovieFile& m, int first = 1, const std::string& name = "m.geo") {
    write_file(dir_ + "/" + name, movie_file(m));
    testing::internal::CaptureStdout();
    int rc = readmovie_geom(name.c_str(), first);
    out_ = testing::internal::GetCapturedStdout();
    return rc;
  }
  // Element rows of a type as node ids (global node numbers).
  static std::vector<std::vector<int>> rows(int slot, int t) {
    // ele_con holds the part's own node numbers, counted from 1, and nodeid turns them back into
    // the file's numbers. In a part with nodes 2..9, local node 4 comes out as 5.
    std::vector<std::vector<int>> r;
    const PART* p = Parts[slot];
    for (int e = 0; e < p->ne[t]; ++e) {
      std::vector<int> ids;
      for (int c = 0; c < Conmany[t]; ++c) ids.push_back(p->nodeid[p->ele_con[t][e][c]]);
      r.push_back(ids);
    }
    return r;
  }
  std::string dir_, out_;
};

// n nodes along x at (i, 0, 0).
std::vector<ZompNode> line_nodes(int n, float z = 0.0f) {
  // x equals the node number and y cycles 1, 2, 0, so a coordinate found later in a part tells
  // which node it came from.
  std::vector<ZompNode> v;
  for (int i = 1; i <= n; ++i) v.push_back({float(i), float(i % 3), z});
  return v;
}

// One file with five element types and two ranges that overlap in elements 3 and 4. This exercises
// type sorting, sharing between parts and local numbering in a single read.
MovieFile mixed_movie() {
  MovieFile m;
  m.nodes = line_nodes(9);  // odd: the last line holds one node
  m.elements = {
      {1, 2, 3, 4, 5, 6, 7, 8},  // quad8
      {1, 2},                    // bar2
      {2, 3, 4, 5, 6, 7},        // tria6
      {3, 4, 5},                 // tria3
      {5, 6, 7, 8},              // quad4
      {7, 8, 9},                 // tria3
  };
  m.ranges = {{1, 4}, {3, 6}};
  m.limits_per_line = 3;
  // Blanks and a carriage return end the lines, so the reader cannot count on a bare newline
  // directly after the data.
  m.line_end = "  \r";
  return m;
}

TEST_F(MovieGeom, RangesBecomePartsWithTheirTypesNodesAndIds) {
  ASSERT_EQ(read(mixed_movie()), 0) << out_;
  ASSERT_EQ(Numparts, 2);
  EXPECT_STREQ(Parts[0]->description, "Part 1");
  EXPECT_STREQ(Parts[1]->description, "Part 2");
  EXPECT_EQ(Parts[0]->gui_part_num, 1);
  EXPECT_EQ(Parts[1]->gui_part_num, 2);
  EXPECT_EQ(Number_unodes, 9);
  EXPECT_EQ(Nnode, 9);
  // part 1: elements 1..4: quad8 corners first, tria6 corners first
  EXPECT_EQ(rows(0, 6), (std::vector<std::vector<int>>{{1, 3, 5, 7, 2, 4, 6, 8}}));
  // The file lists corners and mid-side nodes in turn: 2 3 4 5 6 7. Taking the 1st, 3rd and 5th
  // entries and then the others gives 2 4 6 3 5 7.
  EXPECT_EQ(rows(0, 4), (std::vector<std::vector<int>>{{2, 4, 6, 3, 5, 7}}));
  EXPECT_EQ(rows(0, 1), (std::vector<std::vector<int>>{{1, 2}}));
  EXPECT_EQ(rows(0, 3), (std::vector<std::vector<int>>{{3, 4, 5}}));
  EXPECT_EQ(Parts[0]->nnode, 8) << "node 9 is used by no element of part 1";
  // element ids run over the types in type order: bar2, tria3, tria6, quad8
  EXPECT_EQ(Parts[0]->eleid[1][0], 1);
  EXPECT_EQ(Parts[0]->eleid[3][0], 2);
  EXPECT_EQ(Parts[0]->eleid[4][0], 3);
  EXPECT_EQ(Parts[0]->eleid[6][0], 4);
  // part 2: elements 3..6, the overlap (3, 4) in both parts
  EXPECT_EQ(rows(1, 4), rows(0, 4));
  EXPECT_EQ(rows(1, 3), (std::vector<std::vector<int>>{{3, 4, 5}, {7, 8, 9}}));
  EXPECT_EQ(rows(1, 5), (std::vector<std::vector<int>>{{5, 6, 7, 8}}));
  // Ids restart in each part, so the shared triangle {3, 4, 5} has id 2 in part 1, behind the bar,
  // but id 1 here.
  EXPECT_EQ(Parts[1]->eleid[3][0], 1);
  EXPECT_EQ(Parts[1]->eleid[3][1], 2);
  EXPECT_EQ(Parts[1]->eleid[4][0], 3);
  EXPECT_EQ(Parts[1]->eleid[5][0], 4);
  EXPECT_EQ(Parts[1]->nnode, 8) << "nodes 2..9";
  // each part numbers its own nodes in global order; the node map holds the global numbers
  for (int s = 0; s < 2; ++s) {
    const PART* p = Parts[s];
    EXPECT_EQ(p->node_map_flag, 1);
    for (int k = 1; k <= p->nnode; ++k) {
      EXPECT_EQ(p->fnode_map[k], p->nodeid[k]);
      // Strictly rising ids also rule out a node entered twice, although neighbouring elements
      // share nodes.
      if (k > 1) {
        EXPECT_LT(p->nodeid[k - 1], p->nodeid[k]);
      }
      const int g = p->nodeid[k];
      // Local node 1 of part 2 is global node 2 and must carry x = 2. A coordinate copied by local
      // number would give 1 and fail.
      EXPECT_EQ(p->coords[0][k], float(g));
      EXPECT_EQ(p->coords[1][k], float(g % 3));
    }
  }
  EXPECT_EQ(Origs[1]->nnode, 8);
  EXPECT_EQ(Origs[1]->ne[3], 2);
  // Four elements in each part make 8, although the file holds only six.
  EXPECT_EQ(Tot_num_elements, 8) << "the overlap counts in both parts";
  EXPECT_EQ(Num_elem_types, 5);
  EXPECT_STREQ(Elem_desc[6], "quad8");
  EXPECT_EQ(Zomp2d, 1);
  EXPECT_EQ(EXmin, 1.0f);
  EXPECT_EQ(EXmax, 9.0f);
  ASSERT_EQ(Num_q_files, 1);
  EXPECT_STREQ(Q_files[0].path, "m.geo");
}

TEST_F(MovieGeom, ElementsOutsideEveryRangeAndIllegalSidesAreLeftOut) {
  MovieFile m;
  m.nodes = line_nodes(8);
  // Runs of 5 and 7 nodes match no element type. Such an element is reported and skipped, and the
  // read still succeeds with status 0.
  m.elements = {{1, 2, 3, 4, 5}, {1, 2, 3}, {1, 2, 3, 4, 5, 6, 7}, {6, 7, 8}};
  m.ranges = {{1, 3}};
  ASSERT_EQ(read(m), 0);
  EXPECT_NE(out_.find("Element 1, with 5 sides, is illegal, not processed!\n"), std::string::npos) << out_;
  EXPECT_NE(out_.find("Element 3, with 7 sides, is illegal, not processed!\n"), std::string::npos);
  ASSERT_EQ(Numparts, 1);
  EXPECT_EQ(rows(0, 3), (std::vector<std::vector<int>>{{1, 2, 3}}));
  // Node 4 and up occur only in the skipped elements and in element 4, so a skipped element must
  // not bring its nodes into the part.
  EXPECT_EQ(Parts[0]->nnode, 3) << "element 4 lies outside the range";
}

TEST_F(MovieGeom, FilesThatDoNotMatchTheirCountsAreRefused) {
  const std::string mismatch = "Movie file lists do not match its counts\n";
  struct Case {
    const char* what;
    MovieFile m;
    int status;
    // Borrowed pointer: the string behind it must outlive the cases. Null means that only the
    // status is checked.
    const char* message;
  };
  std::vector<Case> cases;
  // A consistent starting file: one range, 4 nodes, 2 elements and 6 list entries. Each case
  // spoils one thing in it, so a refusal can be traced to that change.
  auto base = [] {
    MovieFile m;
    m.nodes = line_nodes(4);
    m.elements = {{1, 2, 3}, {2, 3, 4}};
    m.ranges = {{1, 2}};
    return m;
  };
  MovieFile m = base();
  m.header = "1 4 2 -6";
  cases.push_back({"negative list length", m, 3, mismatch.c_str()});
  m = base();
  // The number is beyond the largest 32-bit int, 2147483647, so it has to be refused and not
  // wrapped to some smaller count.
  m.header = "1 4 2 99999999999";
  cases.push_back({"overflowing count", m, 3, mismatch.c_str()});
  m = base();
  m.header = "1 4 1 6";
  cases.push_back({"more runs than elements", m, 3, mismatch.c_str()});
  m = base();
  m.elements = {{1, 2, 3}, {2, 3, 4}};
  // The first triangle takes 3 of the 5 entries, which leaves 2 for a run that needs 3.
  m.header = "1 4 2 5";
  cases.push_back({"the list ends inside a run", m, 3, mismatch.c_str()});
  m = base();
  m.elements = {{1, 2, 3}, {2, 3, 5}};
  cases.push_back({"a node above the node count", m, 3, mismatch.c_str()});
  m = base();
  // Node numbers count from 1, so 0 is as much out of range as 5 is with four nodes.
  m.elements = {{1, 0, 3}, {2, 3, 4}};
  cases.push_back({"a node number 0", m, 3, mismatch.c_str()});
  m = base();
  m.ranges = {{2, 1}};
  cases.push_back({"a reversed range", m, 3, mismatch.c_str()});
  m = base();
  m.ranges = {{1, 3}};
  cases.push_back({"a range beyond the elements", m, 3, mismatch.c_str()});
  m = base();
  m.no_newline_after_coordinates = true;
  cases.push_back({"a line end of 0 characters", m, 3, nullptr});
  m = base();
  m.cut_coordinates = true;
  cases.push_back({"a short coordinate block", m, 3, "Error reading coordinates\n"});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(read(c.m), c.status);
    if (c.message) {
      EXPECT_NE(out_.find(c.message), std::string::npos) << out_;
    }
    // The cases share one fixture without a reset between them, so this also shows that a refused
    // file leaves no part behind for the next.
    EXPECT_EQ(Numparts, 0);
  }
  testing::internal::CaptureStdout();
  // Called directly because read() would create the file first. A file that cannot be found gives
  // 2, apart from the 3 for bad contents.
  EXPECT_EQ(readmovie_geom("missing.geo", 1), 2);
  testing::internal::GetCapturedStdout();
}

TEST_F(MovieGeom, ReReadRefillsThePartsInPlaceAndAddsNewRanges) {
  MovieFile m;
  m.nodes = line_nodes(6);
  m.elements = {{1, 2, 3}, {4, 5, 6}};
  m.ranges = {{1, 1}};
  ASSERT_EQ(read(m), 0);
  // Must be set before the second read: 2 stands for changing connectivity, and it keeps the
  // storage that the last check looks for.
  Geom_change = 2;
  PART* before = Parts[0];
  // Element 1 gets other nodes and element 2 turns from a triangle into a quad, so nothing left
  // from the first read could pass for the new contents.
  m.elements = {{4, 5, 6}, {1, 2, 3, 4}};
  m.ranges = {{1, 1}, {2, 2}};
  ASSERT_EQ(read(m, 0, "m2.geo"), 0) << out_;
  ASSERT_EQ(Numparts, 2);
  EXPECT_EQ(Parts[0], before) << "refilled in place";
  EXPECT_EQ(rows(0, 3), (std::vector<std::vector<int>>{{4, 5, 6}}));
  EXPECT_EQ(rows(1, 5), (std::vector<std::vector<int>>{{1, 2, 3, 4}}));
  EXPECT_STREQ(Parts[1]->description, "Part 2");
  // storage is kept between steps while the connectivity changes
  EXPECT_NE(T4.coords.p, nullptr);
}

TEST_F(MovieGeom, AFailedTranslationLeavesNoPartWithGlobalNodeNumbers) {
  MovieFile m;
  m.nodes = line_nodes(9);
  m.elements = {{1, 2, 3}, {4, 5, 6, 7}, {7, 8, 9}};
  m.ranges = {{1, 1}, {2, 2}, {3, 3}};
  ASSERT_EQ(read(m), 0);
  // the parts again with global node numbers, the second one naming a node the model lacks
  const int rows[3][4] = {{1, 2, 3, 0}, {4, 5, 6, 10}, {7, 8, 9, 0}};
  const int types[3] = {3, 5, 3};
  for (int s = 0; s < 3; ++s)
    for (int c = 0; c < Conmany[types[s]]; ++c) Parts[s]->ele_con[types[s]][0][c] = rows[s][c];
  ASSERT_EQ(t4_alloc(T4_COORDS, 9, 3, 1), 1);
  // With nine nodes in the model, node 10 of the second part has no coordinates, and that makes
  // the translation fail.
  Nnode = 9;
  EXPECT_EQ(translator4M(1, 1), 1);
  ASSERT_EQ(Numparts, 1) << "the failing part and every later one are gone";
  EXPECT_EQ(Parts[0]->gui_part_num, 1);
  EXPECT_EQ(Parts[0]->nnode, 3);
  // Part_cross is indexed by the part number shown to the user, not by slot, so slots 1 and 2 are
  // entries 2 and 3.
  EXPECT_EQ(Part_cross[2], -1);
  EXPECT_EQ(Part_cross[3], -1);
}

// ---- bank store ----------------------------------------------------------------------------------

class BankStore : public ::testing::Test {
 protected:
  // Geom_change is cleared first, since free_bankbuf keeps the banks while it is 2. Buflen is
  // cleared too, because a leftover length of 10 would survive a later request for 8.
  void SetUp() override {
    Geom_change = 0;
    free_bankbuf();
    Buflen = 0;
  }
  void TearDown() override {
    Geom_change = 0;
    free_bankbuf();
    Buflen = 0;
  }
};

TEST_F(BankStore, RunsStayInsideOneBank) {
  ASSERT_EQ(init_bankbuf(10), 0);
  EXPECT_EQ(Buflen, 10);
  int b = -1, o = -1;
  // The return value is a position over all banks, bank * Buflen + offset, while b and o receive
  // the two parts of it.
  EXPECT_EQ(reserve_bankbuf(4, &b, &o), 0);
  EXPECT_EQ(reserve_bankbuf(6, &b, &o), 4) << "exactly fills bank 0";
  EXPECT_EQ(b, 0);
  EXPECT_EQ(o, 4);
  EXPECT_EQ(Bankbuf.nbanks, 2) << "the next bank exists already";
  EXPECT_EQ(reserve_bankbuf(3, &b, &o), 10);
  EXPECT_EQ(b, 1);
  EXPECT_EQ(o, 0);
  // Bank 1 has 3 of its 10 entries taken, so 8 more do not fit. The run starts bank 2 at position
  // 20, and 13..19 stay unused.
  EXPECT_EQ(reserve_bankbuf(8, &b, &o), 20) << "does not fit the rest of bank 1";
  EXPECT_EQ(b, 2);
  EXPECT_EQ(Bankbuf.nbanks, 3);
  EXPECT_EQ(reserve_bankbuf(11, &b, &o), -1) << "longer than a bank";
  EXPECT_EQ(reserve_bankbuf(0, &b, &o), -1);
  EXPECT_EQ(locate_bankbuf(23, &b, &o), 0);
  EXPECT_EQ(b, 2);
  EXPECT_EQ(o, 3);
  testing::internal::CaptureStdout();
  // Three banks of 10 cover positions 0..29, so 30 is the first one outside.
  EXPECT_EQ(locate_bankbuf(30, &b, &o), 1);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "Error in bankbuf retrieval\n");
  EXPECT_NE(bank_run(20, 8), nullptr);
  EXPECT_EQ(bank_run(25, 8), nullptr) << "crosses the end of its bank";

  // a re-read reuses the banks from position 0; a run moving on gets that bank's start
  ASSERT_EQ(init_bankbuf(8), 0);
  EXPECT_EQ(Buflen, 10);
  EXPECT_EQ(Bankbuf.nbanks, 3);
  EXPECT_EQ(reserve_bankbuf(7, &b, &o), 0);
  // The first run leaves 3 entries free in bank 0. The second moves to bank 1, which exists
  // already, so the bank count stays at 3.
  EXPECT_EQ(reserve_bankbuf(7, &b, &o), 10);
  EXPECT_EQ(Bankbuf.nbanks, 3);
  // a longer request starts over with one bank
  ASSERT_EQ(init_bankbuf(50), 0);
  EXPECT_EQ(Buflen, 50);
  EXPECT_EQ(Bankbuf.nbanks, 1);
}

TEST_F(BankStore, StorageIsKeptWhileTheConnectivityChanges) {
  ASSERT_EQ(init_bankbuf(10), 0);
  ASSERT_EQ(t4_alloc(T4_CONN, 5, 0, 1), 1);
  Geom_change = 2;
  // Both free calls leave the storage alone while Geom_change is 2. The same calls release it once
  // the value is 0.
  free_bankbuf();
  t4_free(T4_CONN);
  EXPECT_EQ(Bankbuf.nbanks, 1);
  EXPECT_NE(t4_ints(T4_CONN), nullptr);
  Geom_change = 0;
  free_bankbuf();
  t4_free(T4_CONN);
  EXPECT_EQ(Bankbuf.nbanks, 0);
  EXPECT_EQ(t4_ints(T4_CONN), nullptr);
}

TEST_F(BankStore, RecordSlotsClearAndKeepFailedGrowths) {
  ASSERT_EQ(t4_alloc(T4_POLYGONS, 3, 0, 1), 1);
  // 4097 is 4096 + 1, so only 1 is left in a 12-bit label. The count and status checks show that
  // the excess bit does not spill into them.
  t4p_set(T4.polygons.p[2], 4097, 6, T4P_FACE);
  EXPECT_EQ(t4p_label(T4.polygons.p[2]), 1) << "low 12 bits";
  EXPECT_EQ(t4p_count(T4.polygons.p[2]), 6);
  EXPECT_EQ(t4p_status(T4.polygons.p[2]), T4P_FACE);
  T4_POLYGON* kept = T4.polygons.p;
  // Makes the growth below fail on purpose. The old block, its size and its contents must then
  // still be in place.
  Cx_alloc_fail_after = 1;
  testing::internal::CaptureStderr();
  EXPECT_EQ(t4_alloc(T4_POLYGONS, 100000, 0, 1), -1);
  testing::internal::GetCapturedStderr();
  EXPECT_EQ(T4.polygons.p, kept);
  EXPECT_EQ(T4.polygons.n, 3);
  EXPECT_EQ(t4p_count(T4.polygons.p[2]), 6);
  testing::internal::CaptureStderr();
  EXPECT_EQ(t4_alloc(T4_POLYGONS, 0, 0, 1), -1);
  EXPECT_NE(testing::internal::GetCapturedStderr().find("Allocating zero memory"), std::string::npos);
  // Asking for the same size again must still hand back cleared records, so the bits set above may
  // not show through.
  ASSERT_EQ(t4_alloc(T4_POLYGONS, 3, 0, 1), 1);
  EXPECT_EQ(T4.polygons.p[2].bits, 0u);
  t4_free(T4_POLYGONS);
}

// ---- through the real server --------------------------------------------------------------------

TEST(MovieServer, ReadGeomPartsAndChangingConnectivity) {
  const std::string dir = make_temp_dir("movieserver");
  MovieFile m;
  m.nodes = line_nodes(5);
  m.elements = {{1, 2, 3}, {3, 4, 5}, {1, 2, 4, 5}};
  m.ranges = {{1, 2}, {3, 3}};
  write_file(dir + "/g0.geo", movie_file(m));
  write_file(dir + "/g1.geo", movie_file(m));
  MovieFile m2 = m;
  // At step 2 part 1 shrinks to element 1, part 2 becomes elements 2 and 3, and a third part takes
  // over what part 2 held before.
  m2.ranges = {{1, 1}, {2, 3}, {3, 3}};
  write_file(dir + "/g2.geo", movie_file(m2));
  ResultsFile r;
  r.flag = 1;
  r.steps = 3;
  r.geometry = "g*.geo";
  r.scalars = {{"p*.res", "p"}};
  write_file(dir + "/m.res", write_results_file(r));
  // movie variable files hold the node values alone, six 12-character fields a line
  for (int step = 0; step < 3; ++step) {
    std::string v;
    for (int i = 1; i <= 5; ++i) {
      char f[16];
      // Each value encodes its step and node, so 23 can only be node 3 at step 2. The field is
      // exactly 12 characters wide, which fits f with its terminator.
      snprintf(f, sizeof f, "%12.5e", double(10 * step + i));
      v += f;
      if (i % 6 == 0 || i == 5) v += "\n";
    }
    write_file(dir + "/p" + std::to_string(step) + ".res", v);
  }

  ReaderSession s(6, dir);
  ASSERT_TRUE(s.ok());
  ReaderGeomReply g = s.read_geom("g0.geo");
  EXPECT_EQ(g.accepted, 0);
  EXPECT_EQ(g.node_labels, 1);
  EXPECT_EQ(g.element_labels, 1);
  EXPECT_EQ(g.status, 0);
  Download d = loadp_many(s.s(), {1, 2}, {3, 3});
  ASSERT_EQ(d.parts.size(), 2u);
  EXPECT_EQ(d.parts[0].x, (std::vector<float>{1, 2, 3, 4, 5}));
  EXPECT_EQ(d.parts[1].x, (std::vector<float>{1, 2, 4, 5}));
  // node ids are the file's node numbers, element ids run from 1 in every part
  s.s().command("get node labels");
  // The exchange runs in lockstep: the server answers the part number with two ints before the
  // remaining settings are sent, so this order has to be kept.
  s.s().send_int(2);
  EXPECT_EQ(s.s().recv_int(), 1);
  EXPECT_EQ(s.s().recv_int(), 1);
  s.s().send_int(0);
  s.s().send_int(-1);
  s.s().send_float(0.0f);
  s.s().send_float(0.0f);
  EXPECT_EQ(recv_label_chunks(s.s()).labels, (std::vector<int>{1, 2, 4, 5}));
  s.s().command("get elem labels");
  s.s().send_int(1);
  EXPECT_EQ(s.s().recv_int(), 1);
  EXPECT_EQ(s.s().recv_int(), 1);
  s.s().send_int(-1);
  s.s().send_float(0.0f);
  EXPECT_EQ(recv_label_chunks(s.s()).labels, (std::vector<int>{1, 2}));
  std::pair<int, int> rr = s.read_result("m.res");
  EXPECT_EQ(rr.first, 2) << "changing connectivity";
  EXPECT_EQ(s.time_steps().steps, 3);
  const CaseVariables vars = s.variables();
  ASSERT_EQ(vars.scalars, std::vector<std::string>{"p"});
  // the scalar's slot follows the server's own variables: the first slot taken as a scalar
  int loaded = 12;
  // Probes slots until the reply is something other than 12. If no slot is accepted, loaded is
  // still 12 and the check after the loop fails.
  for (int slot = 1; slot <= 40 && loaded == 12; ++slot) loaded = s.add_variable(slot, false);
  EXPECT_EQ(loaded, 0);
  PartValues pv = s.load_results(2);
  ASSERT_EQ(pv.found, 1);
  ASSERT_EQ(pv.scalars.size(), 1u);
  // Entry 0 is a leading zero, and node values start at index 1. At step 0 a value equals its node
  // number, which gives 1, 2, 4, 5.
  EXPECT_EQ(pv.scalars[0].second, (std::vector<float>{0, 1, 2, 4, 5})) << "the nodes of part 2 by their ids";
  // The time must be set before the update, which then brings in the geometry and the variable
  // values of step 2.
  s.active_time(2.0f);
  s.update_result();
  d = loadp_many(s.s(), {1, 2, 3}, {3, 3, 3});
  ASSERT_EQ(d.parts.size(), 3u);
  EXPECT_EQ(d.parts[0].x, (std::vector<float>{1, 2, 3}));
  EXPECT_EQ(d.parts[1].x, (std::vector<float>{1, 2, 3, 4, 5}));
  EXPECT_EQ(d.parts[2].x, (std::vector<float>{1, 2, 4, 5})) << "a part for the new range";
  pv = s.load_results(1);
  ASSERT_EQ(pv.scalars.size(), 1u);
  EXPECT_EQ(pv.scalars[0].second, (std::vector<float>{0, 21, 22, 23})) << "step 2 on the refilled part";
  // A failed read is reported by its status alone, and the session has to stay usable afterwards.
  EXPECT_EQ(s.read_geom("missing.geo").status, 2);
  EXPECT_TRUE(s.ok());
}

}  // namespace
