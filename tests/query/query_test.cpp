// Dataset and part information through the real server: "dataset info", "seekpart info", the
// label-to-coordinate lookups and "velocity offset" on generated case datasets; the bit fields
// and the label lookups in-process.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "model/part.h"
#include "ownformat/geom.h"
#include "query/query.h"
#include "results/labels.h"
#include "support/casefixture.h"
#include "support/casesession.h"
#include "support/fixturefiles.h"
#include "support/hexgrid.h"
#include "support/linkfields.h"
#include "support/partfixture.h"

using namespace corvexa_test;

namespace {


// Lattice point (i, j, k) of an nx x 1 x 1 row of unit cubes; ids 101 onwards.
GeomModel unit_hexes(int nx) {
  GeomModel m;
  m.node_mode = "given";
  m.element_mode = "given";
  int n = 0;
  for (int k = 0; k <= 1; ++k)
    for (int j = 0; j <= 1; ++j)
      for (int i = 0; i <= nx; ++i) {
        m.xyz.insert(m.xyz.end(), {static_cast<float>(i), static_cast<float>(j), static_cast<float>(k)});
        m.node_ids.push_back(101 + n++);
      }
  // Inverse of the loops above: i runs fastest over nx + 1 values, then j, then k. With nx = 2,
  // corner (2, 1, 1) gets 101 + 2 + 3 * 3 = 112, the last of the 12 nodes. The tests work out
  // labels the same way, so loop order and formula must change together.
  auto id = [nx](int i, int j, int k) { return 101 + i + (nx + 1) * (j + 2 * k); };
  GeomPart p;
  p.label = 1;
  p.desc = "hexes";
  ElemSection hex{"hexa8", 8, {}, {}};
  for (int i = 0; i < nx; ++i) {
    hex.ids.push_back(501 + i);
    // The four corners at k = 0 in order around the face, then the same four at k = 1.
    // Neighbouring cubes share the four nodes between them, which is why two cubes have 12 nodes
    // and not 16.
    hex.conn.insert(hex.conn.end(), {id(i, 0, 0), id(i + 1, 0, 0), id(i + 1, 1, 0), id(i, 1, 0), id(i, 0, 1),
                                     id(i + 1, 0, 1), id(i + 1, 1, 1), id(i, 1, 1)});
  }
  p.sections = {hex};
  m.parts = {p};
  return m;
}

// One hexa8 that is flat in x and 5 by 3 in y and z, nodes 1..8 without ids.
GeomModel flat_hexa() {
  GeomModel m;
  m.node_mode = "off";
  m.element_mode = "off";
  for (int k = 0; k <= 1; ++k)
    for (int j = 0; j <= 1; ++j)
      for (int i = 0; i <= 1; ++i) m.xyz.insert(m.xyz.end(), {4.0f, 5.0f * static_cast<float>(j ^ i), 3.0f * k});
  GeomPart p;
  p.label = 4;
  p.desc = "flat";
  p.sections = {ElemSection{"hexa8", 8, {}, {1, 2, 4, 3, 5, 6, 8, 7}}};
  m.parts = {p};
  return m;
}

// A 3 x 2 x 2 block, node (i, j, k) at (10 + i, 2j, 3k).
GeomModel one_block() {
  GeomModel m;
  m.node_mode = "off";
  m.element_mode = "off";
  GeomPart p;
  p.label = 2;
  p.desc = "block";
  p.has_block = true;
  // A reference into p, which is copied into the model at the end, so the coordinates must be
  // filled in before that copy.
  GeomBlock& b = p.block;
  b.i = 3;
  b.j = 2;
  b.k = 2;
  for (int k = 0; k < 2; ++k)
    for (int j = 0; j < 2; ++j)
      for (int i = 0; i < 3; ++i) {
        // Stored with i fastest. The loops count from 0 while the server's block indices count
        // from 1, so the query (3, 1, 2) means i = 2, j = 0, k = 1 here, the point (12, 0, 3).
        b.x.push_back(10.0f + static_cast<float>(i));
        b.y.push_back(2.0f * static_cast<float>(j));
        b.z.push_back(3.0f * static_cast<float>(k));
      }
  m.parts = {p};
  return m;
}

class Info : public CaseServerTest {
 protected:
  Info() : CaseServerTest("query") {}
  // Sends one coordinate lookup and reads its whole reply. For the ijk command args holds i, j, k
  // and the part number, with the indices sent as one array; for the node and element commands it
  // holds the label and the part number.
  std::vector<float> xyz_reply(const std::string& cmd, std::vector<int> args, int* status) {
    s().command(cmd);
    if (cmd == "return xyz given ijk") {
      s().send_ints({args[0], args[1], args[2]});
      s().send_int(args[3]);
    } else {
      s().send_int(args[0]);
      s().send_int(args[1]);
    }
    *status = s().recv_int();
    // Coordinates follow only a status of 1. Reading floats after -1 or -2 would wait for data
    // that does not come, or swallow part of the next reply.
    return *status == 1 ? s().recv_floats() : std::vector<float>{};
  }
  // Takes no arguments and answers with a single float, so several tests also use it as a last
  // command: an unread or surplus value from an earlier reply would show up here as a wrong
  // number.
  float velocity_offset() {
    s().command("velocity offset");
    return s().recv_float();
  }

};

}  // namespace

TEST(BitFields, ExtractBitsTakesTheFieldEndingAtAPosition) {
  // p is the highest bit of the field, counted from 0 at the low end, and n its width. 70000 is 1
  // * 65536 + 4464, which gives the first two rows. The last row takes all 32 bits, a width at
  // which a plain 32-bit shift by n is undefined.
  struct Case {
    uint32_t value;
    int p, n;
    uint32_t want;
  } cases[] = {{70000, 31, 16, 1}, {70000, 15, 16, 4464}, {0xFFFFFFFFu, 31, 16, 65535}, {0xABCD1234u, 7, 4, 3},
               {0x80000000u, 31, 1, 1}, {5, 2, 3, 5}, {0xFFFFFFFFu, 31, 32, 0xFFFFFFFFu}};
  for (const Case& c : cases) EXPECT_EQ(extract_bits(c.value, c.p, c.n), c.want) << c.value << " " << c.p;
}

TEST_F(Info, DatasetInfoReportsSummaryKindsAndFiles) {
  if (!open(unit_hexes(2))) GTEST_SKIP() << "case reader not linked in";
  ASSERT_EQ(create_parts(s(), {1}).status, 0);
  s().command("dataset info");
  std::vector<float> ext;
  for (int k = 0; k < 6; ++k) ext.push_back(s().recv_float());
  // Minimum and maximum alternate axis by axis: x 0 to 2, y 0 to 1, z 0 to 1. "seekpart info"
  // instead sends the three minima and then the three maxima.
  EXPECT_EQ(ext, (std::vector<float>{0, 2, 0, 1, 0, 1}));
  EXPECT_EQ(s().recv_int(), 1) << "coordinate kind";
  EXPECT_EQ(s().recv_int(), 12) << "unstructured plus block nodes";
  for (int k = 0; k < 3; ++k) EXPECT_EQ(s().recv_int(), 0);
  EXPECT_EQ(s().recv_int(), 2) << "elements";
  // Counts that decide how much is read next are asserted, since going on with a wrong one would
  // put each later read out of step.
  ASSERT_EQ(s().recv_int(), 1) << "element kinds";
  Field kind = recv_field(s());
  EXPECT_EQ(kind.len, 30);
  EXPECT_EQ(kind.text(), "hexa8");
  EXPECT_EQ(s().recv_int(), 2);
  int nfiles = s().recv_int();
  ASSERT_GE(nfiles, 2);
  std::vector<std::string> names;
  for (int f = 0; f < nfiles; ++f) {
    Field name = recv_field(s());
    EXPECT_EQ(name.len, 255);
    EXPECT_EQ(name.bytes.back(), '\0');
    names.push_back(name.text());
    EXPECT_EQ(s().recv_int(), 2);
    // The size comes as two ints, high part first, and declarators are initialised from left to
    // right, so the reads happen in that order. A file of 70000 bytes would arrive as 1 and 4464.
    int hi = s().recv_int(), lo = s().recv_int();
    struct stat st {};
    ASSERT_EQ(stat((dir_ + "/" + name.text()).c_str(), &st), 0) << name.text();
    EXPECT_EQ(hi, static_cast<int>(st.st_size >> 16));
    EXPECT_EQ(lo, static_cast<int>(st.st_size & 65535));
    EXPECT_EQ(recv_field(s()).len, 40);
    int lines = s().recv_int();
    ASSERT_GE(lines, 0);
    // Each line has to be read even though only the first one of model.geo is compared, because
    // the next file's name follows directly after the last line.
    for (int l = 0; l < lines; ++l) {
      Field line = recv_field(s());
      EXPECT_EQ(line.len, 80);
      EXPECT_EQ(line.text().find('\n'), std::string::npos);
      if (name.text() == "model.geo" && l == 0) {
        EXPECT_EQ(line.text(), "generated geometry");
      }
    }
  }
  EXPECT_NE(std::find(names.begin(), names.end(), "data.case"), names.end());
  EXPECT_NE(std::find(names.begin(), names.end(), "model.geo"), names.end());
}

TEST_F(Info, SeekpartInfoOfAnUnstructuredPartAndUnknownNumbers) {
  if (!open(unit_hexes(2))) GTEST_SKIP() << "case reader not linked in";
  ASSERT_EQ(create_parts(s(), {1}).clients, (std::vector<int>{1}));
  for (int unknown : {4999, 7000, -3, 0}) {
    s().command("seekpart info");
    s().send_int(unknown);
    s().send_int(0);
    // An unknown number is answered by this single 0 with no part data behind it; any extra value
    // would be taken for the answer in the next round.
    EXPECT_EQ(s().recv_int(), 0) << unknown;
  }
  s().command("seekpart info");
  s().send_int(1);
  s().send_int(1);  // time changed: the update runs (or is absent) and the reply follows all the same
  ASSERT_EQ(s().recv_int(), 1);
  EXPECT_EQ(s().recv_int(), 0) << "kind";
  EXPECT_EQ(s().recv_int(), 0) << "structure";
  EXPECT_EQ(s().recv_int(), 12) << "nodes";
  ASSERT_EQ(s().recv_int(), 1);
  // One cell kind, sent as an array of type codes and a matching array of counts: code 13 with two
  // cells.
  EXPECT_EQ(s().recv_ints(), (std::vector<int>{13}));
  EXPECT_EQ(s().recv_ints(), (std::vector<int>{2}));
  EXPECT_EQ(s().recv_floats(), (std::vector<float>{0, 0, 0}));
  EXPECT_EQ(s().recv_floats(), (std::vector<float>{2, 1, 1}));
  EXPECT_EQ(velocity_offset(), 1.0f) << "the next command answers in step";
}

TEST_F(Info, SeekpartInfoAndIjkLookupOfABlock) {
  if (!open(one_block())) GTEST_SKIP() << "case reader not linked in";
  // The nine numbers are first, last and step for i, j and k, counted from 1. They select the
  // whole block: 3 * 2 * 2 = 12 nodes and 2 * 1 * 1 = 2 cells.
  BuiltParts b = create_block_part(s(), 2, {1, 3, 1, 1, 2, 1, 1, 2, 1}, 2);
  ASSERT_EQ(b.status, 0);
  ASSERT_EQ(b.clients.size(), 1u);
  int client = b.clients[0];
  s().command("seekpart info");
  s().send_int(client);
  s().send_int(0);
  ASSERT_EQ(s().recv_int(), 1);
  EXPECT_EQ(s().recv_int(), 0);
  EXPECT_EQ(s().recv_int(), 1) << "structured";
  EXPECT_EQ(s().recv_int(), 12);
  ASSERT_EQ(s().recv_int(), 1);
  EXPECT_EQ(s().recv_ints(), (std::vector<int>{13}));
  EXPECT_EQ(s().recv_ints(), (std::vector<int>{2}));
  EXPECT_EQ(s().recv_floats(), (std::vector<float>{10, 0, 0}));
  EXPECT_EQ(s().recv_floats(), (std::vector<float>{12, 2, 3}));
  // The ranges, the sweep value and the iblank selection follow only for a structured part. The
  // reply for the unstructured part ends with the extents.
  EXPECT_EQ(s().recv_ints(), (std::vector<int>{1, 3, 1, 1, 2, 1, 1, 2, 1}));
  EXPECT_EQ(s().recv_int(), -1) << "not a sweep";
  EXPECT_EQ(s().recv_int(), 2) << "iblank selection";

  int status = 0;
  EXPECT_EQ(xyz_reply("return xyz given ijk", {3, 1, 2, client}, &status), (std::vector<float>{12, 0, 3}));
  EXPECT_EQ(status, 1);
  xyz_reply("return xyz given ijk", {4, 1, 1, client}, &status);
  EXPECT_EQ(status, -1) << "outside the block";
  xyz_reply("return xyz given ijk", {1, 1, 1, 4321}, &status);
  EXPECT_EQ(status, -1) << "unknown part";
  // Sent by hand because xyz_reply always passes three indices. The server must still take the
  // part number after the bad array, or it would be read as the start of the next command.
  s().command("return xyz given ijk");
  s().send_ints({1, 1, 1, 1});
  s().send_int(client);
  EXPECT_EQ(s().recv_int(), -1) << "four indices name no node";
  EXPECT_EQ(velocity_offset(), 1.0f) << "the block's hexa cells; the link stayed in step";
}

TEST_F(Info, XyzOfLabelledNodesAndElements) {
  if (!open(unit_hexes(2))) GTEST_SKIP() << "case reader not linked in";
  ASSERT_EQ(create_parts(s(), {1}).status, 0);
  int status = 0;
  // The sum is 112: i = 2, one row of 3 for j = 1, and one layer of 6 for k = 1.
  EXPECT_EQ(xyz_reply("return xyz given node", {101 + 2 + 3 * 1 + 6, 1}, &status), (std::vector<float>{2, 1, 1}));
  EXPECT_EQ(status, 1);
  xyz_reply("return xyz given node", {999, 1}, &status);
  EXPECT_EQ(status, -1) << "unknown label";
  xyz_reply("return xyz given node", {101, 77}, &status);
  EXPECT_EQ(status, -1) << "unknown part";
  // Element 502 is the second cube, spanning x from 1 to 2. 503 is the first label past the end.
  EXPECT_EQ(xyz_reply("return xyz given elem", {502, 1}, &status), (std::vector<float>{1.5f, 0.5f, 0.5f}));
  EXPECT_EQ(status, 1) << "the centre is the mean of the nodes";
  xyz_reply("return xyz given elem", {503, 1}, &status);
  EXPECT_EQ(status, -1);
  xyz_reply("return xyz given ijk", {1, 1, 1, 1}, &status);
  EXPECT_EQ(status, -2) << "an unstructured part has no block indices";
}

TEST_F(Info, VelocityOffsetIsTheSmallestCellSide) {
  if (!open(flat_hexa())) GTEST_SKIP() << "case reader not linked in";
  ASSERT_EQ(create_parts(s(), {4}).status, 0);
  EXPECT_EQ(velocity_offset(), 3.0f) << "the flat side does not count";
}

TEST_F(Info, VelocityOffsetOfASurfaceModelIsMinusOne) {
  if (!open(model_two_parts_7_and_3())) GTEST_SKIP() << "case reader not linked in";
  ASSERT_EQ(create_parts(s(), {3, 7}).status, 0);
  EXPECT_EQ(velocity_offset(), -1.0f);
  int status = 0;
  xyz_reply("return xyz given node", {1, 3}, &status);
  EXPECT_EQ(status, 1) << "assigned node ids are labels too";
}

// In-process: the search orders and modes of the label lookups.
class Labels : public ::testing::Test {
 protected:
  void SetUp() override {
    reset_part_store();
    // These are globals, and the lookup test leaves Ignore_element at 1, so they are set again
    // before each test.
    Element_labels = 1;
    Ignore_element = 0;
  }
  void TearDown() override { reset_part_store(); }
  // A part of `n` nodes labelled base + node and one hexa20 and one tria3 labelled as given.
  int labelled_part(int client, int node_base, int hexa20_label, int tria_label) {
    int slot = make_elem_part(client, 20, Hex20, {{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20}});
    if (slot < 0) return -1;
    PART* p = Parts[slot];
    // Nodes count from 1, so 20 labels need 21 entries and entry 0 stays unused. Elements count
    // from 0, so a single label needs one entry.
    inpart_alloc(slot, NODEID, 0, 21, 0, 1);
    for (int n = 1; n <= 20; ++n) p->nodeid[n] = node_base + n;
    inpart_alloc(slot, ELEID, Hex20, 1, 0, 1);
    p->eleid[Hex20][0] = hexa20_label;
    inpart_alloc(slot, ELECON, Tri03, 1, 3, 1);
    inpart_alloc(slot, ELEID, Tri03, 1, 0, 1);
    p->ne[Tri03] = 1;
    p->ele_con[Tri03][0][0] = 1;
    p->ele_con[Tri03][0][1] = 2;
    p->ele_con[Tri03][0][2] = 3;
    p->eleid[Tri03][0] = tria_label;
    return slot;
  }
};

TEST_F(Labels, LookupsFollowSlotTypeAndIndexOrder) {
  ASSERT_EQ(labelled_part(1, 0, 900, 901), 0);
  ASSERT_EQ(labelled_part(2, 100, 910, 900), 1);
  ASSERT_EQ(labelled_part(3, 200, 920, 921), 2);
  int part = 0, node = 0, found = 0;
  // found is both input and output: 0 searches all parts, LABEL_ONE_PART only the one in part.
  // Both are overwritten by the call and must be set again before the next. Label 205 is base 200
  // plus node 5, in slot 2.
  external_to_internal_node_num(205, &part, &node, &found);
  EXPECT_EQ(found, 1);
  EXPECT_EQ(part, 2);
  EXPECT_EQ(node, 5);
  part = 0, found = LABEL_ONE_PART;
  external_to_internal_node_num(205, &part, &node, &found);
  EXPECT_EQ(found, 0) << "single-part mode looks at no other part";

  int type = -1, elem = -1;
  part = 0, found = 0;
  external_to_internal_elem_num(920, &part, &type, &elem, &found);
  EXPECT_EQ(found, 1);
  EXPECT_EQ(part, 2);
  EXPECT_EQ(type, Hex20) << "a hexa20 label is found with type 14";
  part = 0, found = 0;
  // 900 is on the hexa20 of slot 0 and on the triangle of slot 1.
  external_to_internal_elem_num(900, &part, &type, &elem, &found);
  EXPECT_EQ(part, 0) << "the first part in slot order wins";
  EXPECT_EQ(type, Hex20);
  // Slot 1 holds 900 only on its triangle, its hexa20 being 910, so the match in slot 0 must not
  // be returned.
  part = 1, found = LABEL_ONE_PART;
  external_to_internal_elem_num(900, &part, &type, &elem, &found);
  EXPECT_EQ(found, 1);
  EXPECT_EQ(type, Tri03) << "within a part, types in code order";
  part = 0, found = 0;
  external_to_internal_elem_num(12345, &part, &type, &elem, &found);
  EXPECT_EQ(found, 0);
  // After a failed search part is one past the last slot, here the number of parts.
  EXPECT_EQ(part, 3) << "all parts searched";

  Ignore_element = 1;
  part = 0, found = 0;
  external_to_internal_elem_num(920, &part, &type, &elem, &found);
  EXPECT_EQ(found, 0) << "ignored element labels find nothing";
}

TEST_F(Labels, NodeSearchStopsAtAPartWithoutLabels) {
  ASSERT_EQ(labelled_part(1, 0, 1, 2), 0);
  ASSERT_EQ(make_hex_grid_part(2, 1, 1, 1), 1);
  ASSERT_EQ(labelled_part(3, 500, 3, 4), 2);
  int part = 0, node = 0, found = 0;
  // 505 does exist, as node 5 of slot 2, but the grid part in slot 1 has no node labels and the
  // search does not get past it.
  external_to_internal_node_num(505, &part, &node, &found);
  EXPECT_EQ(found, 0);
  EXPECT_EQ(part, 1) << "the part without labels ends the search";
}
