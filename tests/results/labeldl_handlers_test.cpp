// The label and shrink handlers in-process against a link pair, on parts built in memory:
// displacement by a per-node vector (and numbers that name none), element-id arrays missing for a
// type, n-sided ids, and buffers that cannot be had. The collapsed hexa8 classification and the
// conversion of a part with its ids, element values and derived representations. The label
// lookups on parts that carry no element-label arrays.
#include <gtest/gtest.h>

#include <vector>

#include "elemfixture.h"
#include "elements/border.h"
#include "geomsession.h"
#include "hexgrid.h"
#include "linkpair.h"
#include "model/part.h"
#include "model/pvar.h"
#include "model/vars.h"
#include "ownformat/geom.h"
#include "results/degenhex.h"
#include "results/labeldl.h"
#include "results/labels.h"
#include "server/errors.h"

using namespace corvexa_test;

namespace {

class LabelHandlers : public ElementTest {
 protected:
  void SetUp() override {
    ElementTest::SetUp();
    ASSERT_TRUE(link_.ok());
    Cx_alloc_fail_after = 0;
    Cx_err = 0;
    saved_labels_ = Element_labels;
    saved_ignore_ = Ignore_element;
    Element_labels = 2;
    Ignore_element = 0;
  }
  void TearDown() override {
    Cx_alloc_fail_after = 0;
    Element_labels = saved_labels_;
    Ignore_element = saved_ignore_;
    ElementTest::TearDown();
  }
  // Gives a part ids: nodes 100 + n, each listed type's rows 1000 t + row.
  void give_ids(int slot, const std::vector<int>& types) {
    PART* p = Parts[slot];
    ASSERT_EQ(inpart_alloc(slot, NODEID, 0, p->nnode + 1, 0, 1), 1);
    for (int n = 1; n <= p->nnode; ++n) p->nodeid[n] = 100 + n;
    for (int t : types) {
      ASSERT_EQ(inpart_alloc(slot, ELEID, t, p->ne[t], 0, 1), 1);
      for (int e = 0; e < p->ne[t]; ++e) p->eleid[t][e] = 1000 * t + e;
    }
  }
  LabelDownload elem_labels(int client, int var, float fd, std::vector<int> head = {1, 1}) {
    // The arguments are read only after the reply 1 1.
    const bool goes_on = head == std::vector<int>{1, 1};
    link_.send_int(client);
    if (goes_on) {
      link_.send_int(var);
      link_.send_float(fd);
    }
    download_elem_labels();
    EXPECT_EQ((std::vector<int>{link_.recv_int(), link_.recv_int()}), head);
    if (!goes_on) return {};
    return recv_label_chunks(link_);
  }
  LinkPair link_;
  int saved_labels_ = 0, saved_ignore_ = 0;
};

// Two unit quads side by side: nodes (i, j, 0), i 0..2, j 0..1.
int two_quads(int client) {
  int slot = make_elem_part(client, 6, Qua04, {{1, 2, 5, 4}, {2, 3, 6, 5}});
  if (slot < 0) return -1;
  PART* p = Parts[slot];
  if (inpart_alloc(slot, PCOORD, 0, 3, 7, 1) != 1) return -1;
  for (int n = 1; n <= 6; ++n) {
    p->coords[0][n] = static_cast<float>((n - 1) % 3);
    p->coords[1][n] = static_cast<float>((n - 1) / 3);
  }
  p->twod = 1;
  return slot;
}

}  // namespace

TEST_F(LabelHandlers, DisplacementMovesEveryCentreAndOtherNumbersMoveNothing) {
  int slot = two_quads(1);
  ASSERT_GE(slot, 0);
  give_ids(slot, {Qua04});
  int d = add_part_variable(slot, 0, VECTOR, PER_NODE, [](int, int c) { return c == 0 ? 1.0f : 0.0f; });
  int sc = add_part_variable(slot, 0, SCALAR, PER_NODE, [](int, int) { return 5.0f; });
  ASSERT_GT(d, 0);
  ASSERT_GT(sc, 0);
  LabelDownload moved = elem_labels(1, d, 2.0f);
  EXPECT_EQ(moved.labels, (std::vector<int>{5000, 5001}));
  EXPECT_EQ(moved.xyz, (std::vector<float>{2.5f, 0.5f, 0, 3.5f, 0.5f, 0}));
  // A scalar, a free slot and numbers outside the table: no displacement.
  for (int var : {sc, -1, 250, 100000, -7}) {
    LabelDownload still = elem_labels(1, var, 2.0f);
    EXPECT_EQ(still.xyz, (std::vector<float>{0.5f, 0.5f, 0, 1.5f, 0.5f, 0})) << var;
  }
  // Node labels, shrunken and displaced: the shrink from model coordinates, then the move.
  link_.send_int(1);
  link_.send_int(3);
  link_.send_int(d);
  link_.send_float(2.0f);
  link_.send_float(0.5f);
  download_node_labels();
  EXPECT_EQ(link_.recv_int(), 1);
  EXPECT_EQ(link_.recv_int(), 1);
  LabelDownload n = recv_label_chunks(link_);
  EXPECT_EQ(n.labels, (std::vector<int>{101, 102, 105, 104, 102, 103, 106, 105}));
  EXPECT_EQ((std::vector<float>(n.xyz.begin(), n.xyz.begin() + 3)), (std::vector<float>{2.25f, 0.25f, 0}));
  EXPECT_TRUE(link_.drained());
}

TEST_F(LabelHandlers, TypesWithoutIdsAreSkippedAndNsidedIdsAloneDoNotCount) {
  int slot = two_quads(1);
  ASSERT_GE(slot, 0);
  ASSERT_TRUE(add_elements(slot, Tri03, {{1, 2, 4}, {2, 3, 5}}));
  give_ids(slot, {Qua04});
  LabelDownload e = elem_labels(1, -1, 0.0f);
  EXPECT_EQ(e.chunks, (std::vector<int>{2}));
  EXPECT_EQ(e.labels, (std::vector<int>{5000, 5001}));
  // An array shorter than its type's rows is not read.
  Palloc[slot]->eleid[Qua04] = 1;
  elem_labels(1, -1, 0.0f, {1, 0});
  Palloc[slot]->eleid[Qua04] = 2;

  // Only the n-sided rows carry ids: nothing to label.
  int ns = make_elem_part(2, 6, Nsided, {{5, 1, 2, 3, 6, 4}});
  ASSERT_GE(ns, 0);
  ASSERT_EQ(inpart_alloc(ns, PCOORD, 0, 3, 7, 1), 1);
  Parts[ns]->nsided_on = 1;
  ASSERT_EQ(inpart_alloc(ns, ELEID, Nsided, 1, 0, 1), 1);
  Parts[ns]->eleid[Nsided][0] = 77;
  elem_labels(2, -1, 0.0f, {1, 0});
  // With an id on another type too, the n-sided rows are what the part labels.
  ASSERT_TRUE(add_elements(ns, Tri03, {{1, 2, 3}}));
  ASSERT_EQ(inpart_alloc(ns, ELEID, Tri03, 1, 0, 1), 1);
  EXPECT_EQ(elem_labels(2, -1, 0.0f).labels, (std::vector<int>{77}));
  EXPECT_TRUE(link_.drained());
}

TEST_F(LabelHandlers, BuffersThatCannotBeHadAnswerNothingToFollow) {
  int slot = two_quads(1);
  ASSERT_GE(slot, 0);
  give_ids(slot, {Qua04});
  // The block of positions, then the row pointers: 1 0 and no arguments read.
  for (int fail : {1, 2}) {
    Cx_err = 0;
    Cx_alloc_fail_after = fail;
    link_.send_int(1);
    download_node_labels();
    EXPECT_EQ(link_.recv_int(), 1) << fail;
    EXPECT_EQ(link_.recv_int(), 0) << fail;
    EXPECT_EQ(Cx_err, CXE_MEMORY);
    Cx_alloc_fail_after = fail;
    link_.send_int(1);
    download_elem_labels();
    EXPECT_EQ(link_.recv_int(), 1);
    EXPECT_EQ(link_.recv_int(), 0);
    EXPECT_TRUE(link_.drained());
  }
  // "shrink": the table is had before its count, so the count says 0.
  Cx_err = 0;
  Cx_alloc_fail_after = 1;
  link_.send_int(1);
  link_.send_int(3);
  shrink();
  EXPECT_EQ(link_.recv_int(), 1);
  EXPECT_EQ(link_.recv_int(), 0);
  EXPECT_EQ(Cx_err, CXE_MEMORY);
  EXPECT_TRUE(link_.drained());
  // And with memory: the two centres.
  link_.send_int(1);
  link_.send_int(3);
  shrink();
  EXPECT_EQ(link_.recv_int(), 1);
  ASSERT_EQ(link_.recv_int(), 2);
  EXPECT_EQ(recv_centres(link_, 2), (std::vector<float>{0.5f, 0.5f, 0, 1.5f, 0.5f, 0}));
  EXPECT_TRUE(link_.drained());
}

TEST(DegenHex, PatternsGiveTheirTypesAndNodeLists) {
  struct Case {
    std::vector<int> row;
    int type;
    std::vector<int> nodes;
  };
  const int a = 11, b = 12, c = 13, d = 14, e = 15, f = 16, g = 17, h = 18;
  const Case cases[] = {
      {{a, b, c, d, e, e, e, e}, Pyr05, {a, b, c, d, e}},
      {{a, b, c, c, d, e, f, f}, Pen06, {a, b, c, d, e, f}},
      {{a, b, c, d, d, d, d, d}, Tet04, {a, b, c, d}},
      {{a, b, b, c, d, d, d, d}, Tet04, {a, b, c, d}},
      // Bottom face to a point, then a pair of the second test: row 1's second list.
      {{a, a, a, a, e, f, g, e}, Tet04, {e, g, f, a}},
      // Bottom face collapsed alone: row 1's pyramid.
      {{a, a, a, a, e, f, g, h}, Pyr05, {h, g, f, e, a}},
      // Edge rows in order: (1,4)(2,3) before any later row.
      {{a, b, b, a, e, f, g, h}, Pen06, {a, h, e, b, g, f}},
      {{a, b, c, d, e, f, g, h}, Hex08, {a, b, c, d, e, f, g, h}},
  };
  for (const Case& k : cases) {
    int row[8];
    std::copy(k.row.begin(), k.row.end(), row);
    EXPECT_EQ(type_degen_hex8(row), k.type);
    EXPECT_EQ(std::vector<int>(row, row + k.nodes.size()), k.nodes);
  }
  EXPECT_EQ(Degen_new_types[0], Tet04);
  EXPECT_EQ(Degen_new_types[2], Pen06);
}

TEST_F(LabelHandlers, ConversionMovesIdsAndValuesAndDropsWhatWasBuiltFromTheOldRows) {
  const std::vector<int> hex = {1, 2, 4, 3, 5, 6, 8, 7};
  std::vector<std::vector<int>> rows(5, hex);
  rows[1] = {1, 2, 4, 3, 5, 5, 5, 5};
  rows[3] = {1, 2, 3, 4, 4, 4, 4, 4};
  int slot = make_elem_part(1, 8, Hex08, rows);
  ASSERT_GE(slot, 0);
  ASSERT_EQ(inpart_alloc(slot, PCOORD, 0, 3, 9, 1), 1);
  PART* p = Parts[slot];
  for (int n = 1; n <= 8; ++n) {
    p->coords[0][n] = static_cast<float>((n - 1) & 1);
    p->coords[1][n] = static_cast<float>(((n - 1) >> 1) & 1);
    p->coords[2][n] = static_cast<float>((n - 1) >> 2);
  }
  give_ids(slot, {Hex08});
  int v = add_part_variable(slot, 0, SCALAR, PER_ELEM, [](int e, int) { return 10.0f + static_cast<float>(e); });
  ASSERT_GT(v, 0);
  create_border(slot);
  ASSERT_GT(p->nbord_nodes, 0);

  // An allocation that fails leaves the part as it was.
  Cx_alloc_fail_after = 1;
  EXPECT_EQ(convert_degen_hex8_elements(slot), 1);
  EXPECT_EQ(p->ne[Hex08], 5);
  EXPECT_EQ(p->ne[Tet04] + p->ne[Pyr05], 0);
  EXPECT_GT(p->nbord_nodes, 0);

  Cx_alloc_fail_after = 0;
  EXPECT_EQ(convert_degen_hex8_elements(slot), 0);
  ASSERT_EQ(p->ne[Hex08], 3);
  ASSERT_EQ(p->ne[Pyr05], 1);
  ASSERT_EQ(p->ne[Tet04], 1);
  EXPECT_EQ(std::vector<int>(p->ele_con[Tet04][0], p->ele_con[Tet04][0] + 4), (std::vector<int>{1, 2, 3, 4}));
  EXPECT_EQ(std::vector<int>(p->ele_con[Pyr05][0], p->ele_con[Pyr05][0] + 5), (std::vector<int>{1, 2, 4, 3, 5}));
  const int hexa_ids[3] = {p->eleid[Hex08][0], p->eleid[Hex08][1], p->eleid[Hex08][2]};
  EXPECT_EQ((std::vector<int>(hexa_ids, hexa_ids + 3)), (std::vector<int>{13000, 13002, 13004}));
  EXPECT_EQ(p->eleid[Pyr05][0], 13001);
  EXPECT_EQ(p->eleid[Tet04][0], 13003);
  float** const* values = p->va[v]->re->e;
  EXPECT_EQ((std::vector<float>{values[Hex08][0][0], values[Hex08][1][0], values[Hex08][2][0]}),
            (std::vector<float>{10, 12, 14}));
  EXPECT_EQ(values[Pyr05][0][0], 11.0f);
  EXPECT_EQ(values[Tet04][0][0], 13.0f);
  EXPECT_EQ(p->nbord_nodes, 0) << "the border of the old rows is dropped";
  EXPECT_EQ(p->map_built, 0);

  // Nothing more to do on a second pass; a structured part is never touched.
  EXPECT_EQ(convert_degen_hex8_elements(slot), 0);
  EXPECT_EQ(p->ne[Hex08], 3);
  EXPECT_EQ(p->ne[Pyr05], 1);
  EXPECT_EQ(convert_degen_hex8_elements(-1), 0);
  EXPECT_EQ(convert_degen_hex8_elements(4000), 0);
}

TEST_F(LabelHandlers, ElementLookupsPassOverPartsWithoutLabelArrays) {
  ASSERT_GE(two_quads(1), 0);  // no ids at all
  int second = two_quads(2);
  ASSERT_GE(second, 0);
  give_ids(second, {Qua04});
  int part = 0, type = -1, elem = -1, found = 0;
  external_to_internal_elem_num(5001, &part, &type, &elem, &found);
  EXPECT_EQ(found, 1);
  EXPECT_EQ(part, second);
  EXPECT_EQ(type, Qua04);
  EXPECT_EQ(elem, 1);
  Element_labels = 0;
  part = 0, found = 0;
  external_to_internal_elem_num(5001, &part, &type, &elem, &found);
  EXPECT_EQ(found, 0) << "a dataset without element labels";
}

TEST_F(LabelHandlers, RowsNamingNodesOutsideThePartAreNeverRead) {
  int slot = two_quads(1);
  ASSERT_GE(slot, 0);
  give_ids(slot, {Qua04});
  Parts[slot]->ele_con[Qua04][0][2] = 99;
  // "shrink" stays in step with the two polygons drawn: the broken row's centre at the origin.
  link_.send_int(1);
  link_.send_int(3);
  shrink();
  EXPECT_EQ(link_.recv_int(), 1);
  ASSERT_EQ(link_.recv_int(), 2);
  EXPECT_EQ(recv_centres(link_, 2), (std::vector<float>{0, 0, 0, 1.5f, 0.5f, 0}));
  // The labels pass over it.
  EXPECT_EQ(elem_labels(1, -1, 0.0f).labels, (std::vector<int>{5001}));
  link_.send_int(1);
  link_.send_int(3);
  link_.send_int(-1);
  link_.send_float(0.0f);
  link_.send_float(0.5f);
  download_node_labels();
  EXPECT_EQ(link_.recv_int(), 1);
  EXPECT_EQ(link_.recv_int(), 1);
  EXPECT_EQ(recv_label_chunks(link_).labels, (std::vector<int>{102, 103, 106, 105}));
  EXPECT_TRUE(link_.drained());
}
