// ABAQUS model reading: release and description lines, the data-file entries, the element sets of
// the results file and of the printed output file, one part or one part per set and surface, and
// the "read geom" exchange through the real server.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "model/part.h"
#include "ownformat/geom.h"
#include "reading/filename.h"
#include "reading/qfiles.h"
#include "readers/abaqusread.h"
#include "server/flags.h"
#include "server/hash.h"
#include "support/abaquswriter.h"
#include "support/harness.h"
#include "support/partfixture.h"

using namespace corvexa_test;

namespace {

// A 3 x 1 x 1 row of unit hexes (ids 11, 12, 13) on 16 nodes with ids 101 onwards, and a quad on
// the far face (id 20).
AbaqusModel row_of_hexes() {
  // Ids run with i fastest, then j, then k, so id minus 100 is the node's position in the file:
  // i=2, j=1, k=1 gives 115, the 15th node. Later checks on part node numbers and maps rest on
  // this. The k layers lie at z = 0 and z = 2.
  AbaqusModel m;
  for (int k = 0; k <= 1; ++k)
    for (int j = 0; j <= 1; ++j)
      for (int i = 0; i <= 3; ++i)
        m.nodes.push_back({101 + i + 4 * j + 8 * k, static_cast<double>(i), static_cast<double>(j), 2.0 * k});
  // Must stay the same formula as the node loop above, or the elements would name other corners
  // than intended. Element 11 becomes 101, 102, 106, 105 below and 109, 110, 114, 113 above.
  auto id = [](int i, int j, int k) { return 101 + i + 4 * j + 8 * k; };
  for (int e = 0; e < 3; ++e)
    m.elems.push_back({11 + e, e == 1 ? "C3D8I" : "C3D8R",
                       {id(e, 0, 0), id(e + 1, 0, 0), id(e + 1, 1, 0), id(e, 1, 0), id(e, 0, 1), id(e + 1, 0, 1),
                        id(e + 1, 1, 1), id(e, 1, 1)}});
  // Corners 104, 108, 116 and 112, shared with element 13, so the quad adds no nodes of its own.
  m.elems.push_back({20, "S4R", {id(3, 0, 0), id(3, 1, 0), id(3, 1, 1), id(3, 0, 1)}});
  m.elems.push_back({21, "ROTARYI", {id(0, 0, 0)}});  // not a supported type: left out
  return m;
}

// The reader leaves its results in globals (Parts, Numparts, Q_files and others) that outlive a
// test, so the store is emptied both before and after each one. A test writes files into its own
// directory, reads them by bare name through Data_path, then inspects the globals and the captured
// output.
class AbaqusModelRead : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = make_temp_dir("abaqusmodel");
    snprintf(Data_path, sizeof Data_path, "%s", dir_.c_str());
    SwapBytes = 1;
    reset_part_store();
  }
  void TearDown() override {
    close_abaqus_file();
    free_q_files();
    reset_part_store();
  }
  // The ASCII form is written with CRLF line ends, so tests passing binary = false also cover
  // carriage returns in the text.
  void write(const std::string& name, const AbaqusModel& m, bool binary) {
    std::vector<AbaqusRec> recs = abaqus_model_records(m);
    write_file(dir_ + "/" + name, binary ? abaqus_binary(recs) : abaqus_ascii(recs, AbaqusAsciiOptions{.crlf = true}));
  }
  int read(const std::string& name) {
    // Both captures are ended before returning, because gtest allows one capturer per stream at a
    // time. out_ and err_ therefore hold the text of the latest read only.
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    int rc = read_abaqus(name.c_str(), 1);
    out_ = testing::internal::GetCapturedStdout();
    err_ = testing::internal::GetCapturedStderr();
    return rc;
  }
  // Null for a slot past the last part; the slot must not be negative.
  const PART* part(int slot) { return slot < Numparts ? Parts[slot] : nullptr; }
  // Element ids of a type in a part, in row order.
  std::vector<int> ids(int slot, int type) {
    // A missing part and a type without elements both give an empty list, so a failed comparison
    // shows up as a mismatch instead of a crash.
    const PART* p = part(slot);
    if (!p || !p->eleid[type]) return {};
    return std::vector<int>(p->eleid[type], p->eleid[type] + p->ne[type]);
  }
  std::vector<int> node_ids(int slot) {
    const PART* p = part(slot);
    // Node arrays count from 1: entry 0 is skipped and nnode entries follow it.
    return p && p->nodeid ? std::vector<int>(p->nodeid + 1, p->nodeid + 1 + p->nnode) : std::vector<int>{};
  }

  std::string dir_, out_, err_;
};

}  // namespace

TEST_F(AbaqusModelRead, OnePartForTheWholeModelInBothForms) {
  // The store is not reset between the two passes, so the single part expected in the second one
  // also shows that a read replaces the previous model instead of adding to it.
  for (bool binary : {true, false}) {
    SCOPED_TRACE(binary ? "binary" : "ascii");
    write("m.fil", row_of_hexes(), binary);
    ASSERT_EQ(read("m.fil"), 0) << err_;
    EXPECT_NE(out_.find(binary ? "==> BINARY format\n" : "==> ASCII format\n"), std::string::npos) << out_;
    // The trailing blanks belong to the expected text: the padding of the release field is kept,
    // here and in Gen_desc.
    EXPECT_NE(out_.find("Abaqus Version: 6.2-1   \n"), std::string::npos) << out_;
    ASSERT_EQ(Numparts, 1);
    EXPECT_STREQ(part(0)->description, "All_Elements");
    EXPECT_EQ(part(0)->nnode, 16);
    EXPECT_EQ(ids(0, Hex08), (std::vector<int>{11, 12, 13}));
    EXPECT_EQ(ids(0, Qua04), (std::vector<int>{20}));
    EXPECT_EQ(Number_unodes, 16);
    EXPECT_EQ(Tot_num_elements, 4) << "the rotary inertia element is not counted";
    EXPECT_EQ(Num_of_type[Hex08], 3);
    // One description is held per element type. Element 12, in the middle, is C3D8I, yet the text
    // stays that of its C3D8R neighbours.
    EXPECT_STREQ(Elem_desc[Hex08], "C3D8R");
    EXPECT_NE(err_.find("Unsupported element 21 type is ROTARYI  \n"), std::string::npos) << err_;
    EXPECT_STREQ(Gen_desc[0], "Abaqus Version: 6.2-1   ");
    EXPECT_STREQ(Gen_desc[1], "Date: 27-Dec-2026     ");
    EXPECT_STREQ(Gen_desc[2], "Time: 12:00:00");
    EXPECT_STREQ(Gen_desc[3], "generated model");
    ASSERT_EQ(Num_q_files, 1) << "release 6: no printed output file";
    ASSERT_EQ(Q_files[0].num_desc, 4);
    EXPECT_STREQ(Q_files[0].desc[3], "generated model");
    EXPECT_STREQ(Q_files[0].path, "m.fil");
    // Connectivity in part node numbers, which equal the file positions; the node map is the identity.
    const PART* p = part(0);
    // Indexed by type, element row, then corner. Row 2 is element 13, whose second corner is node
    // 104, hence part node 4.
    EXPECT_EQ(p->ele_con[Hex08][0][0], 1);
    EXPECT_EQ(p->ele_con[Hex08][2][1], 4);
    EXPECT_EQ(p->node_map_flag, 1);
    EXPECT_EQ(p->fnode_map[16], 16);
    // Axis 2 is z, and node 9 is id 109, the first one of the upper layer.
    EXPECT_EQ(p->coords[2][9], 2.0f);
    EXPECT_FLOAT_EQ(EXmax, 3.0f);
    EXPECT_FLOAT_EQ(EZmax, 2.0f);
    // The node and element tables are left for the results reading.
    int pos = 0;
    EXPECT_EQ(hash_for_ids_abaqus(116, 0, &pos), 1);
    EXPECT_EQ(pos, 16);
    // The element lookup gives parallel arrays, one entry per part holding the element. Numbers
    // are rows from 0, so element 13 is row 2, while the node position above counts from 1.
    int count = 0, parts[8] = {-1}, types[8], numbers[8];
    EXPECT_EQ(hash_elemid_to_part_eltypnum(13, 0, &count, parts, types, numbers), 1);
    EXPECT_EQ(types[0], Hex08);
    EXPECT_EQ(numbers[0], 2);
  }
}

TEST_F(AbaqusModelRead, OnePartPerSetWithItsOwnNodes) {
  AbaqusModel m = row_of_hexes();
  // The sets overlap on purpose: 12 is in the first two and 13 in the last two. The third has no
  // name, which brings out the substitute description.
  m.sets = {{"LEFT", {11, 12}}, {"TOP-1", {12, 13, 20}, 1}, {"", {13}}};
  write("m.fil", m, true);
  ASSERT_EQ(read("m.fil"), 0) << err_;
  ASSERT_EQ(Numparts, 3);
  EXPECT_STREQ(part(0)->description, "LEFT");
  EXPECT_STREQ(part(1)->description, "TOP_1") << "illegal characters become _";
  EXPECT_STREQ(part(2)->description, "no_descrip");
  // An element in two sets is in both parts, numbered in each.
  EXPECT_EQ(ids(0, Hex08), (std::vector<int>{11, 12}));
  EXPECT_EQ(ids(1, Hex08), (std::vector<int>{12, 13}));
  EXPECT_EQ(ids(1, Qua04), (std::vector<int>{20})) << "the continuation records add their members";
  // Per-set parts keep only the nodes they use, in file order, mapped to their file positions.
  EXPECT_EQ(node_ids(0), (std::vector<int>{101, 102, 103, 105, 106, 107, 109, 110, 111, 113, 114, 115}));
  const PART* p = part(2);
  EXPECT_EQ(p->nnode, 8);
  EXPECT_EQ(p->fnode_map[1], 3) << "node 103 is the third node of the file";
  // Connectivity uses the part's own numbering: element 13 starts at node 103, which is node 1
  // here and 3 in the file. Only fnode_map leads back to the file position.
  EXPECT_EQ(p->ele_con[Hex08][0][0], 1);
  EXPECT_EQ(Numparts_available, 3);
  // Element 12 is the second row of LEFT and the first of TOP_1, so its two entries carry the
  // numbers 1 and 0.
  int count = 0, parts[8] = {-1, 0, 0, 0, 0, 0, 0, 0}, types[8], numbers[8];
  EXPECT_EQ(hash_elemid_to_part_eltypnum(12, 0, &count, parts, types, numbers), 1);
  EXPECT_EQ(count, 2);
  EXPECT_EQ(parts[0], 0);
  EXPECT_EQ(numbers[0], 1);
  EXPECT_EQ(parts[1], 1);
  EXPECT_EQ(numbers[1], 0);
}

TEST_F(AbaqusModelRead, ASetWithoutSupportedElementsGetsNoPart) {
  AbaqusModel m = row_of_hexes();
  // Neither member of EMPTY can be placed: 21 is the unsupported rotary inertia element and 999
  // does not exist.
  m.sets = {{"A", {11}}, {"EMPTY", {21, 999}}, {"B", {13}}};
  write("m.fil", m, false);
  ASSERT_EQ(read("m.fil"), 0);
  ASSERT_EQ(Numparts, 2) << "the empty set is passed over, the next takes the next slot";
  EXPECT_STREQ(part(0)->description, "A");
  EXPECT_STREQ(part(1)->description, "B");
  // The label number follows the set's place in the file, counted from 1 with the empty set
  // included, so B has label 3 although it sits in slot 1.
  EXPECT_EQ(part(1)->file_lab_num, 3);
}

TEST_F(AbaqusModelRead, SurfacesBecomeFacetParts) {
  AbaqusModel m = row_of_hexes();
  m.sets = {{"LEFT", {11}}, {"SKIN", {20}}};
  auto id = [](int i, int j, int k) { return 101 + i + 4 * j + 8 * k; };
  // SKIN's facets have 3, 4, 5, 6 and 9 nodes. The 5-node one fits no type and gets no element,
  // but still uses up number 3, which is why the ids below run 1, 2, 4, 5.
  m.surfaces = {{"SKIN",
                 3,
                 {{id(0, 0, 0), id(1, 0, 0), id(1, 1, 0)},
                  {id(0, 0, 0), id(1, 0, 0), id(1, 1, 0), id(0, 1, 0)},
                  {id(0, 0, 0), id(1, 0, 0), id(1, 1, 0), id(0, 1, 0), id(2, 0, 0)},
                  {id(0, 0, 0), id(1, 0, 0), id(1, 1, 0), id(0, 1, 0), id(2, 0, 0), id(2, 1, 0)},
                  {id(0, 0, 0), id(1, 0, 0), id(1, 1, 0), id(0, 1, 0), id(2, 0, 0), id(2, 1, 0), id(3, 0, 0),
                   id(3, 1, 0), id(0, 0, 1)}}},
                {"RIM", 2, {{id(0, 0, 1), id(1, 0, 1)}}}};
  write("m.fil", m, true);
  ASSERT_EQ(read("m.fil"), 0) << err_;
  ASSERT_EQ(Numparts, 3);
  EXPECT_STREQ(part(1)->description, "SKIN") << "the surface takes over the model set of its name";
  EXPECT_EQ(ids(1, Tri03), (std::vector<int>{1}));
  EXPECT_EQ(ids(1, Qua04), (std::vector<int>{2}));
  EXPECT_EQ(ids(1, Tri06), (std::vector<int>{4}));
  EXPECT_EQ(ids(1, Qua08), (std::vector<int>{5})) << "the 9-node facet keeps its first 8 nodes";
  EXPECT_TRUE(ids(1, Hex08).empty() && part(1)->ne[Qua04] == 1) << "the set's own members were replaced";
  EXPECT_STREQ(part(2)->description, "RIM");
  // Facet ids count from the highest element id in every surface, so a member of one surface
  // names the same-numbered facets of the others too.
  EXPECT_EQ(ids(2, Bar02), (std::vector<int>{1}));
  EXPECT_STREQ(Elem_desc[Tri03], "Surface facets");
}

TEST_F(AbaqusModelRead, OlderReleasesTakeTheirSetsFromThePrintedOutput) {
  AbaqusModel m = row_of_hexes();
  m.release = "5.4-2";
  std::vector<int> many;
  // Thirty entries that alternate between 13 and 11. The set counts checked below are of listed
  // members, repeats included, so they are 30 and 12 although each of those sets names just two
  // different elements.
  for (int k = 0; k < 30; ++k) many.push_back(k % 2 ? 11 : 13);
  std::vector<AbaqusSet> sets = {{"FIVE", {11, 12, 13, 20, 11}},
                                 {"TWELVE", {11, 12, 11, 12, 11, 12, 11, 12, 11, 12, 11, 12}},
                                 {"MANY", many}};
  write("beam.fil", m, true);
  write_file(dir_ + "/beam.dat", abaqus_dat_listing(sets, AbaqusDatOptions{.page_break_after = 3}));
  ASSERT_EQ(read("beam.fil"), 0) << err_;
  ASSERT_EQ(Numparts, 3);
  EXPECT_STREQ(part(0)->description, "FIVE");
  EXPECT_STREQ(part(1)->description, "TWELVE");
  EXPECT_STREQ(part(2)->description, "MANY") << "a page break inside a set does not end it";
  ASSERT_EQ(Abaqus_num_sets, 3);
  EXPECT_EQ(Abaqus_set_count[1], 12);
  EXPECT_EQ(Abaqus_set_count[2], 30);
  ASSERT_EQ(Num_q_files, 2);
  EXPECT_STREQ(Q_files[1].path, "beam.dat");

  // Without the printed output file: one part for everything and one data file.
  reset_part_store();
  unlink((dir_ + "/beam.dat").c_str());
  ASSERT_EQ(read("beam.fil"), 0);
  ASSERT_EQ(Numparts, 1);
  EXPECT_STREQ(part(0)->description, "All_Elements");
  // Down from 2 after the previous read: the list of data files is built anew each time.
  EXPECT_EQ(Num_q_files, 1);

  // A name without an extension pairs with name.dat; sets in the results file make it release 5.6.
  reset_part_store();
  write("beam", m, false);
  write_file(dir_ + "/beam.dat", abaqus_dat_listing({{"ONLY", {11, 12}}, {"OTHER", {13}}}));
  ASSERT_EQ(read("beam"), 0);
  EXPECT_EQ(Numparts, 2);
  // The release text still says 5.4-2 and beam.dat still lists ONLY and OTHER. The sets in the
  // results file win over both, so the listing is not taken as a second data file.
  m.sets = {{"OWN1", {11}}, {"OWN2", {12}}};
  reset_part_store();
  write("beam", m, false);
  ASSERT_EQ(read("beam"), 0);
  EXPECT_FLOAT_EQ(Abaqus_version, 5.6f);
  ASSERT_EQ(Numparts, 2);
  EXPECT_STREQ(part(0)->description, "OWN1");
  EXPECT_EQ(Num_q_files, 1);
}

TEST_F(AbaqusModelRead, AListingWithoutSetsGivesOnePartAndItsHint) {
  AbaqusModel m = row_of_hexes();
  m.release = "5.5";
  write("b.fil", m, false);
  write_file(dir_ + "/b.dat", "no listing here\n");
  ASSERT_EQ(read("b.fil"), 0);
  EXPECT_EQ(Numparts, 1);
  EXPECT_NE(err_.find("No element sets found in .dat file.\n"), std::string::npos);
  // A listing cut inside a set is bad data.
  reset_part_store();
  // Twelve members and no closing part after them, so the listing ends while the set is still
  // being read. Unlike a listing without sets, which falls back to one part, this fails the whole
  // read.
  std::string cut = abaqus_dat_listing({{"X", {11, 12, 11, 12, 11, 12, 11, 12, 11, 12, 11, 12}}},
                                       AbaqusDatOptions{.end_with_node = false});
  write_file(dir_ + "/b.dat", cut);
  EXPECT_EQ(read("b.fil"), 7);
}

TEST_F(AbaqusModelRead, BadModelsAreRefused) {
  AbaqusModel m = row_of_hexes();
  // The fourth corner of element 11. One unknown node refuses the model with code 5, the code an
  // empty model gets too, while a file that cannot be found gives 2.
  m.elems[0].nodes[3] = 999;  // no such node
  write("m.fil", m, true);
  EXPECT_EQ(read("m.fil"), 5);
  EXPECT_NE(err_.find("*** node id: 999 has no corresponding node ****\n"), std::string::npos) << err_;
  AbaqusModel empty;
  write("e.fil", empty, false);
  EXPECT_EQ(read("e.fil"), 5) << "no nodes or elements";
  EXPECT_EQ(read("missing.fil"), 2);
  // A file whose first record is not the release reads as release 5.6 with empty lines.
  AbaqusModel bare = row_of_hexes();
  bare.with_release = false;
  write("bare.fil", bare, false);
  ASSERT_EQ(read("bare.fil"), 0);
  EXPECT_STREQ(Gen_desc[0], "");
  EXPECT_FLOAT_EQ(Abaqus_version, 5.6f);
}

TEST(AbaqusReadGeom, ReplyThroughTheServer) {
  std::string dir = make_temp_dir("abaqusgeom");
  AbaqusModel m = row_of_hexes();
  m.sets = {{"LEFT", {11, 12}}, {"RIGHT", {13}}};
  write_file(dir + "/m.fil", abaqus_binary(abaqus_model_records(m)));
  ServerOptions o;
  o.workdir = dir;
  ServerSession s(o);
  ASSERT_TRUE(s.start());
  s.command("set data type");
  s.send_int(8);
  s.command("set file path");
  s.send_string(dir);
  // The missing file goes first, to show that a failed read leaves the session usable. Each
  // request is answered by five integers, of which the last is the reader's return code; they must
  // all be taken, or the next reply would be read out of step.
  for (const char* name : {"nothere.fil", "m.fil"}) {
    s.command("read geom");
    s.send_string(name);
    s.send_int(0);
    EXPECT_EQ(s.recv_int(), 0);
    EXPECT_EQ(s.recv_int(), 0) << "the model never changes";
    EXPECT_EQ(s.recv_int(), 1);
    EXPECT_EQ(s.recv_int(), 1);
    EXPECT_EQ(s.recv_int(), std::string(name) == "m.fil" ? 0 : 2) << name;
  }
  s.command("seekpart info");
  // Parts are asked for by a number from 1, so 2 is RIGHT. It holds hexa 13 alone and thus 8
  // nodes, where LEFT would report 12.
  s.send_int(2);
  s.send_int(0);
  ASSERT_EQ(s.recv_int(), 1);
  s.recv_int();
  EXPECT_EQ(s.recv_int(), 0);
  EXPECT_EQ(s.recv_int(), 8) << "the right set's hexa and its nodes";
  s.command("Exit");
  EXPECT_EQ(s.wait_exit(), 0);
  EXPECT_NE(s.stdout_text().find("==> BINARY format\n"), std::string::npos);
}
