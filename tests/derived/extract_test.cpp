// Part copy, extracted and subset parts on in-process parts: copies of blanked blocks, copies
// onto existing numbers and what a copy leaves out; extracts by border, feature lines and full
// geometry with their variables; the subset text's normalisation, items and blocks, and subsets
// of unstructured and structured parts.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "derived/extract.h"
#include "derived/feature.h"
#include "elements/border.h"
#include "model/part.h"
#include "model/pvar.h"
#include "model/structured.h"
#include "model/vars.h"
#include "ownformat/geom.h"
#include "server/errors.h"
#include "support/elemfixture.h"
#include "support/hexgrid.h"
#include "support/meshfixture.h"
#include "support/partfixture.h"
#include "support/sheetfixture.h"

using namespace corvexa_test;

namespace {

// The tests switch label settings in mid-test and arm allocation failures without undoing them, so
// the fixture saves the four global settings, starts each test with both kinds of label on and
// nothing ignored, and puts everything back afterwards.
class Derived : public ElementTest {
 protected:
  void SetUp() override {
    ElementTest::SetUp();
    // The order here is what TearDown's indices rely on: 0 and 1 are the node and element labels,
    // 2 and 3 the two ignore settings.
    saved_ = {Node_labels, Element_labels, Ignore_node, Ignore_element};
    Node_labels = Element_labels = 2;
    Ignore_node = Ignore_element = 0;
  }
  void TearDown() override {
    Node_labels = saved_[0];
    Element_labels = saved_[1];
    Ignore_node = saved_[2];
    Ignore_element = saved_[3];
    // A failure still armed when a test ends would otherwise hit an allocation in the base
    // teardown or in the next test.
    Cx_alloc_fail_after = 0;
    ElementTest::TearDown();
  }
  std::vector<int> saved_;
};

// A variable on the part in `slot`, in use and active.
int active_var(int slot, int type, int loc, const ValueFn& fn) {
  int v = add_part_variable(slot, 0, type, loc, fn);
  if (v < 0) return v;
  // The active flag and the counters in Vsum have to agree, so a variable switched on by hand is
  // also counted by hand.
  Vars[v]->active = 1;
  if (type == SCALAR) ++Vsum.numactsca;
  if (type == VECTOR) ++Vsum.numactvec;
  return v;
}

// Node numbers start at 1, so the array gets nnode + 1 entries and entry 0 stays unused. With
// first = 101 and 12 nodes, node 1 gets 101 and node 12 gets 112.
void give_node_ids(int slot, int first) {
  PART* p = Parts[slot];
  ASSERT_EQ(inpart_alloc(slot, NODEID, 0, p->nnode + 1, 0, 1), 1);
  for (int n = 1; n <= p->nnode; ++n) p->nodeid[n] = first + n - 1;
}
// Element rows start at 0, unlike nodes: with first = 201, row 0 gets 201 and row 1 gets 202.
void give_elem_ids(int slot, int type, int first) {
  PART* p = Parts[slot];
  ASSERT_EQ(inpart_alloc(slot, ELEID, type, p->ne[type], 0, 1), 1);
  for (int r = 0; r < p->ne[type]; ++r) p->eleid[type][r] = first + r;
}

// Copies a row's node numbers for types with a fixed node count. An n-sided row starts with its
// own count, so the test that checks one gives the length itself.
std::vector<int> row(const PART* p, int type, int r) {
  return std::vector<int>(p->ele_con[type][r], p->ele_con[type][r] + Conmany[type]);
}
// Here r is a row within one type, counted from 0, while node_value below takes a node number
// counted from 1.
float elem_value(const PART* p, int v, int type, int r) { return p->va[v]->re->e[type][r][0]; }
float node_value(const PART* p, int v, int n) { return p->va[v]->rn->v[n]; }

// 4 x 4 nodes (3 x 3 quad cells) with the corner cell's nodes blanked: cell 0 is out.
int blanked_sheet(int client) {
  // Each axis runs from 0 to 3 in steps of 1, and the third axis has a single layer. Nodes are
  // numbered along the first axis first, so 1, 2 and 5, 6 are the corners of the first cell.
  const int range[3][3] = {{0, 3, 1}, {0, 3, 1}, {0, 0, 1}};
  return add_blanked_block(client, range, {1, 2, 5, 6});
}

// Collects the cells that still yield a node row after blanking, in rising cell number. The tests
// take their expected rows from this list instead of fixing a count.
std::vector<int> usable(int slot) {
  std::vector<int> cells;
  int n[8];
  for (int c = 0; c < Parts[slot]->ncells; ++c)
    if (structured_cell_nodes(slot, Parts[slot]->cell_type, c, n, 0) == 1) cells.push_back(c);
  return cells;
}

}  // namespace

// ---- copy -----------------------------------------------------------------------------------

TEST_F(Derived, DevelopedCopyOfABlankedSheetTakesItsUsableCellsWithTheirValues) {
  int s = blanked_sheet(1);
  ASSERT_GE(s, 0);
  const std::vector<int> cells = usable(s);
  const int nu = static_cast<int>(cells.size());
  // These three checks keep the test meaningful: some cells are lost, some remain, and cell 0 is
  // among the lost. Row and cell numbers therefore differ from row 0 on, and a copy that took
  // values by row would be caught.
  ASSERT_LT(nu, 9);
  ASSERT_GT(nu, 0);
  ASSERT_GT(cells[0], 0);
  int v = active_var(s, SCALAR, PER_ELEM, [](int e, int) { return 100.0f + static_cast<float>(e); });
  ASSERT_GT(v, 0);
  snprintf(Parts[s]->description, DESCRIPTION_LEN, "blade");

  // With no description passed, the developed copy builds one from the source's and adds a suffix.
  ASSERT_EQ(copy_one_part_to_another(1, 7, 1, nullptr), 1);
  const PART* d = Parts[Part_cross[7]];
  EXPECT_EQ(d->structure, 0);
  EXPECT_EQ(d->ijk[0].count, 0);
  EXPECT_STREQ(d->description, "blade-DEV");
  ASSERT_EQ(d->ne[Qua04], nu);
  EXPECT_EQ(Origs[Part_cross[7]]->ne[Qua04], nu);
  for (int r = 0; r < nu; ++r) {
    int n[8];
    structured_cell_nodes(s, Qua04, cells[static_cast<size_t>(r)], n, 0);
    // Connectivity is compared with the source's own node numbers, because the developed copy
    // doesn't renumber its nodes.
    EXPECT_EQ(row(d, Qua04, r), std::vector<int>(n, n + 4)) << r;
    EXPECT_EQ(elem_value(d, v, Qua04, r), 100.0f + static_cast<float>(cells[static_cast<size_t>(r)])) << r;
  }
  // All 4 x 4 nodes come along, the blanked ones too, which is why the rows could keep their
  // numbers.
  EXPECT_EQ(d->nnode, 16);

  // A plain copy stays a blanked block with its own ranges and iblanking.
  ASSERT_EQ(copy_one_part_to_another(1, 8, 0, "plain"), 1);
  const PART* c = Parts[Part_cross[8]];
  EXPECT_STREQ(c->description, "plain");
  EXPECT_EQ(c->structure, 2);
  EXPECT_EQ(c->ijk[1].count, 4);
  // The copy must hold its own range array. If both parts pointed at one, emptying or refilling
  // either would disturb the other.
  ASSERT_NE(c->ijk[1].grid, Parts[s]->ijk[1].grid);
  EXPECT_EQ(std::vector<int>(c->ijk[1].grid, c->ijk[1].grid + 4), (std::vector<int>{0, 1, 2, 3}));
  ASSERT_NE(c->iblank, nullptr);
  // A value of 0 marks a blanked node and 1 a node in use.
  EXPECT_EQ(c->iblank[1].value, 0);
  EXPECT_EQ(c->iblank[3].value, 1);
  EXPECT_EQ(c->ne[Qua04], nu);
}

TEST_F(Derived, CopyOntoAnExistingNumberEmptiesItInPlace) {
  ASSERT_GE(make_hex_grid_part(1, 2, 1, 1), 0);
  int target = add_quad_grid_part(2, 3, 3);
  ASSERT_GE(target, 0);
  ASSERT_EQ(copy_one_part_to_another(1, 2, 0, "again"), 1);
  // The number keeps its slot, so whatever refers to the target by slot still finds it.
  EXPECT_EQ(Part_cross[2], target);
  const PART* d = Parts[target];
  EXPECT_EQ(d->gui_part_num, 2);
  // A grid of 2 x 1 x 1 hexa has 3 x 2 x 2 = 12 nodes, in place of the 16 the quad grid had.
  EXPECT_EQ(d->nnode, 12);
  EXPECT_EQ(d->ne[Hex08], 2);
  EXPECT_EQ(d->ne[Qua04], 0);
  EXPECT_EQ(row(d, Hex08, 1), row(Parts[Part_cross[1]], Hex08, 1));
  EXPECT_FLOAT_EQ(d->coords[0][12], Parts[Part_cross[1]]->coords[0][12]);
  // Emptying the destination would empty the source.
  EXPECT_EQ(copy_one_part_to_another(1, 1, 0, "self"), -1);
  // A missing source is refused before the destination number is given a slot, so no empty part 4
  // is left behind.
  EXPECT_EQ(copy_one_part_to_another(33, 4, 0, "missing"), -1);
  EXPECT_EQ(Part_cross[4], -1);
}

TEST_F(Derived, ACopyHasNoRepresentationsButKeepsTheFeatureSettingsIdsAndNsidedRows) {
  // A unit square as a quad, with a triangle on its top edge stored as an n-sided face.
  int s = add_sheet_part(1, {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}, {0.5f, 1.5f, 0}},
                         {{Qua04, {{1, 2, 3, 4}}}, {Nsided, {{4, 3, 5}}}});
  ASSERT_GE(s, 0);
  ASSERT_EQ(create_feature(s, 40.0f, -1, 0.0f), 1);
  create_border(s);
  // The source must really have border lines, or finding none in the copy would prove nothing.
  ASSERT_GT(Parts[s]->nbord_nodes, 0);
  give_elem_ids(s, Qua04, 500);
  ASSERT_EQ(copy_one_part_to_another(1, 2, 0, "c"), 1);
  PART* d = Parts[Part_cross[2]];
  EXPECT_EQ(d->nbord_nodes, 0);
  EXPECT_EQ(d->nfeat_nodes, 0);
  // The angle and variable survive although the lines do not, so the same lines can be rebuilt
  // from the copy's own settings, as the last call of this block does.
  EXPECT_EQ(d->feature_angle, 40.0f);
  EXPECT_EQ(d->feature_var, -1);
  ASSERT_EQ(d->ne[Nsided], 1);
  // The stored row is the node count 3 followed by the nodes 4, 3, 5.
  EXPECT_EQ(std::vector<int>(d->ele_con[Nsided][0], d->ele_con[Nsided][0] + 4), (std::vector<int>{3, 4, 3, 5}));
  EXPECT_EQ(d->eleid[Qua04][0], 500);
  ASSERT_NE(d->nodeid, nullptr);
  // With node labels on the copy gets an id array even though the source has none, and its entries
  // are filled with -1.
  EXPECT_EQ(d->nodeid[1], -1) << "a source without node ids";
  EXPECT_EQ(create_feature(Part_cross[2], d->feature_angle, d->feature_var, d->feature_factor), 1);

  // Element labels off: no ids; a long description keeps 75 characters before "-DEV".
  Element_labels = 0;
  // The source text has 79 characters. Keeping 75 and adding the 4 of "-DEV" gives 79 again, so
  // the suffix survives whole.
  snprintf(Parts[s]->description, DESCRIPTION_LEN, "%s", std::string(79, 'x').c_str());
  ASSERT_EQ(copy_one_part_to_another(1, 3, 1, nullptr), 1);
  d = Parts[Part_cross[3]];
  EXPECT_EQ(d->eleid[Qua04], nullptr);
  EXPECT_EQ(std::string(d->description), std::string(75, 'x') + "-DEV");
}

TEST_F(Derived, ACopyOfNoNodesMakesNoNodeArrays) {
  int s = add_test_part(1, 0);
  ASSERT_GE(s, 0);
  ASSERT_EQ(copy_one_part_to_another(1, 2, 0, "empty"), 1);
  const PART* d = Parts[Part_cross[2]];
  EXPECT_EQ(d->nnode, 0);
  EXPECT_EQ(d->coords, nullptr);
  // Node labels are on here, yet no id array is made, unlike a source that has nodes but no ids.
  EXPECT_EQ(d->nodeid, nullptr);
}

// ---- extract --------------------------------------------------------------------------------

TEST_F(Derived, BorderFacesOfAMixedVolumeTakeTheirOwnersValues) {
  // A unit hexa (x 0..1, value 10) and a penta6 on its x = 1 face (x 1..2, value 20).
  int s = make_elem_part(1, 10, Hex08, {{1, 2, 3, 4, 5, 6, 7, 8}});
  ASSERT_GE(s, 0);
  // Three axes of 11 entries: nodes 1 to 10 and the unused entry 0.
  ASSERT_EQ(inpart_alloc(s, PCOORD, 0, 3, 11, 1), 1);
  const float xyz[10][3] = {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}, {0, 0, 1},
                            {1, 0, 1}, {1, 1, 1}, {0, 1, 1}, {2, 0.5f, 0}, {2, 0.5f, 1}};
  for (int n = 1; n <= 10; ++n)
    for (int a = 0; a < 3; ++a) Parts[s]->coords[a][n] = xyz[n - 1][a];
  // The penta6 shares the nodes 2, 3, 7, 6 with the hexa, so that quad is interior and must not
  // show up in the border.
  ASSERT_TRUE(add_elements(s, Pen06, {{2, 3, 9, 6, 7, 10}}));
  int v = active_var(s, SCALAR, PER_ELEM, [](int e, int) { return e == 0 ? 20.0f : 10.0f; });
  ASSERT_GT(v, 0);
  // Elements are numbered over the types in order: the penta6 (type 11) is element 0.
  ASSERT_EQ(elem_value(Parts[s], v, Hex08, 0), 10.0f);
  ASSERT_EQ(elem_value(Parts[s], v, Pen06, 0), 20.0f);

  int modes[1] = {1}, parents[1] = {1};
  ASSERT_EQ(extract_part(1, parents, modes, 10), 1);
  const PART* t = Parts[Part_cross[10]];
  EXPECT_EQ(t->part_kind, 20);
  EXPECT_EQ(t->nnode, 10);
  // The penta6 gives two triangles. The quads are 6 - 1 from the hexa and 3 - 1 from the penta6, 7
  // in all, since the shared face drops out on both sides.
  ASSERT_EQ(t->ne[Tri03], 2);
  ASSERT_EQ(t->ne[Qua04], 7);
  for (int type : {Tri03, Qua04})
    for (int r = 0; r < t->ne[type]; ++r) {
      // The mean x of a face tells its owner. Faces of the hexa come to 0 or 0.5, those of the
      // penta6 to 4/3 for a triangle and 1.5 for a quad, so 1 separates them.
      float x = 0;
      for (int k = 0; k < Conmany[type]; ++k) x += t->coords[0][t->ele_con[type][r][k]];
      x /= static_cast<float>(Conmany[type]);
      EXPECT_EQ(elem_value(t, v, type, r), x > 1.0f ? 20.0f : 10.0f) << type << " " << r;
      EXPECT_EQ(t->eleid[type][r], -1);
    }
  EXPECT_STREQ(t->description, "Extract of parts: 1,");
}

TEST_F(Derived, ParentsMergeWithShiftedNodesAndTheFirstHolderDecidesTheVariables) {
  int a = add_quad_grid_part(1, 1, 1);  // 4 nodes
  int b = add_quad_grid_part(2, 2, 1);  // 6 nodes
  ASSERT_GE(a, 0);
  ASSERT_GE(b, 0);
  int v = active_var(a, SCALAR, PER_NODE, [](int n, int) { return 1.0f + static_cast<float>(n); });
  ASSERT_GT(v, 0);
  // Mode 0 for part 2 brings in its complete geometry here, just as mode 3 does for part 1: the
  // quads add up to 1 + 2 and the nodes to 4 + 6.
  int parents[4] = {1, 44, 2, 9}, modes[4] = {3, 3, 0, 3};  // 44 has no part; 9 is the part itself
  ASSERT_EQ(extract_part(4, parents, modes, 9), 1);
  const PART* t = Parts[Part_cross[9]];
  EXPECT_EQ(t->nnode, 10);
  ASSERT_EQ(t->ne[Qua04], 3);
  // The first quad of part 2 is 1, 2, 5, 4 in its own numbers; the 4 nodes of part 1 ahead of it
  // shift that to 5, 6, 9, 8.
  EXPECT_EQ(row(t, Qua04, 1), (std::vector<int>{5, 6, 9, 8}));
  for (int n = 1; n <= 4; ++n) EXPECT_EQ(node_value(t, v, n), 1.0f + static_cast<float>(n));
  for (int n = 5; n <= 10; ++n) EXPECT_EQ(node_value(t, v, n), 0.0f) << "the second parent holds nothing";
  EXPECT_STREQ(t->description, "Extract of parts: 1,2,");

  // A refill keeps the slot and rebuilds the feature lines the part had.
  const int slot = Part_cross[9];
  ASSERT_EQ(create_feature(slot, 10.0f, -1, 0.0f), 1);
  int one[1] = {2}, full[1] = {3};
  ASSERT_EQ(extract_part(1, one, full, 9), 1);
  EXPECT_EQ(Part_cross[9], slot);
  // The pointer t was taken before the refill and is still good, because the part is emptied and
  // filled in place. The 6 nodes replace the former 10 and are not added to them.
  EXPECT_EQ(t->nnode, 6);
  EXPECT_GT(t->nfeat_nodes, 0);
  EXPECT_EQ(t->feature_angle, 10.0f);
}

TEST_F(Derived, FeatureModeBuildsMissingLinesAndFullModeSkipsNsidedAndBlankedCells) {
  int sheet = add_sheet_part(1, {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}, {0.5f, 1.5f, 0}},
                             {{Qua04, {{1, 2, 3, 4}}}, {Nsided, {{4, 3, 5}}}});
  int block = blanked_sheet(2);
  ASSERT_GE(sheet, 0);
  ASSERT_GE(block, 0);
  int v = active_var(block, SCALAR, PER_ELEM, [](int e, int) { return static_cast<float>(e); });
  ASSERT_GT(v, 0);
  // Never built in feature mode: angle 0, every face edge.
  int parents[2] = {1, 2}, feature[2] = {2, 2};
  ASSERT_EQ(extract_part(2, parents, feature, 10), 1);
  // Building the missing lines changes the parent itself: its representation stays there after the
  // extract.
  EXPECT_GT(Parts[sheet]->nfeat_nodes, 0);
  EXPECT_EQ(Parts[Part_cross[10]]->ne[Bar02], Parts[sheet]->nfeat[Bar02] + Parts[block]->nfeat[Bar02]);

  int full[2] = {3, 3};
  ASSERT_EQ(extract_part(2, parents, full, 11), 1);
  const PART* t = Parts[Part_cross[11]];
  EXPECT_EQ(t->ne[Nsided], 0);
  const std::vector<int> cells = usable(block);
  ASSERT_LT(cells.size(), 9u);
  // Row 0 is the quad of the sheet and the usable cells follow it, so the loop starts at 1 and
  // pairs row r with cells[r - 1].
  ASSERT_EQ(t->ne[Qua04], 1 + static_cast<int>(cells.size()));
  for (size_t r = 1; r <= cells.size(); ++r)
    EXPECT_EQ(elem_value(t, v, Qua04, static_cast<int>(r)), static_cast<float>(cells[r - 1]));
  // Nodes are taken over whole: the 5 include the one used by the skipped n-sided face alone, and
  // the 16 include the blanked ones.
  EXPECT_EQ(t->nnode, 5 + 16);
}

TEST_F(Derived, AFailedAllocationLeavesTheExtractEmpty) {
  ASSERT_GE(add_quad_grid_part(1, 2, 2), 0);
  ASSERT_GE(add_quad_grid_part(2, 1, 1), 0);
  int parents[1] = {1}, modes[1] = {3}, small[1] = {2};
  // A first fill from the 4-node part keeps the arrays small, so the 9 nodes of the 2 x 2 grid
  // cannot fit into them.
  ASSERT_EQ(extract_part(1, small, modes, 5), 1);
  // The refill from the larger parent has to grow the arrays.
  Cx_alloc_fail_after = 1;
  EXPECT_EQ(extract_part(1, parents, modes, 5), -1);
  // The part keeps its number and slot after the failure, but must not show a mix of old and new
  // contents.
  ASSERT_GE(Part_cross[5], 0);
  EXPECT_EQ(Parts[Part_cross[5]]->nnode, 0);
  EXPECT_EQ(Parts[Part_cross[5]]->ne[Qua04], 0);
  // The counter isn't reset before this call, so its success also shows that the armed failure
  // struck once and that the part can be filled again.
  EXPECT_EQ(extract_part(1, parents, modes, 5), 1);
  EXPECT_EQ(Parts[Part_cross[5]]->ne[Qua04], 4);
}

// ---- subset text ----------------------------------------------------------------------------

TEST(SubsetText, NormalisationCollapsesCommasAndTurnsLinesIntoItems) {
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {
      {"1,2", "1,2"},       {"1,,2", "1, 2"},   {"1,2,", "1,2 "},        {"1,2, ,", "1,2   "},
      {"1\n\n2", "1, 2"},   {"1, ,,2", "1,   2"}, {"", ""},             {",", " "},
  };
  for (const Case& c : cases) {
    std::string s = c.in;
    subset_normalise(s.data());
    EXPECT_EQ(s, c.out) << c.in;
  }
}

// A range needs two rising or equal ends: "2-2" gives 2, while "5-3", "-5" and "3-4-5" give
// nothing. Reading "1 2" stops after the first number, an empty item is skipped, and a number too
// large for 32 bits gives nothing.
TEST(SubsetText, ItemsExpandToTheirNumbers) {
  struct Case {
    const char* list;
    std::vector<int> numbers;
  } cases[] = {
      {"3-5", {3, 4, 5}}, {"5-3", {}},          {"-5", {}},           {"a7", {}},         {"1 2", {1}},
      {" 7 , 9", {7, 9}}, {"3-4-5", {}},        {"4- 6", {4, 5, 6}},  {"", {}},           {"1,,2", {1, 2}},
      {"+3", {}},         {"99999999999", {}},  {"0", {0}},           {"2-2", {2}},
  };
  for (const Case& c : cases) {
    const int len = static_cast<int>(strlen(c.list));
    // Counting and reading are separate passes over the same list, and the count sizes the buffer
    // for the second, so the two must agree on every item.
    ASSERT_EQ(subset_count_items(c.list, len), static_cast<int64_t>(c.numbers.size())) << c.list;
    // The spare entry gives lists that expand to nothing a real buffer to pass.
    std::vector<int32_t> got(c.numbers.size() + 1);
    EXPECT_EQ(subset_read_items(c.list, len, got.data()), static_cast<int>(c.numbers.size()));
    got.resize(c.numbers.size());
    EXPECT_EQ(got, c.numbers) << c.list;
  }
  // The result -1 keeps a list that is too large apart from one that holds no numbers, which
  // counts as 0.
  EXPECT_EQ(subset_count_items("1-200000000", 11), -1) << "past the expansion limit";
}

// A list runs up to the next keyword, blanks included, hence "10-12,40 " with its trailing blank.
// The keyword is also found inside "xpart_num", a number stuck to it reads as 0, and one too large
// is held at 2147483647.
TEST(SubsetText, BlocksFindTheirKeywordsInAnyCase) {
  struct Case {
    const char* text;
    int number;
    std::string nodes, elems;
  } cases[] = {
      {"part_num 3 nodes 10-12,40 elems: 7 part_num 5", 3, "10-12,40 ", "7 "},
      {"PART_NUM 3 NODES 4 ELEMS: 9", 3, "4 ", "9"},
      {"part_num 0 nodes 1", 0, "1", ""},
      {"part_num3 nodes 1", 0, "1", ""},
      {"part_num 12 elems: 1-4", 12, "", "1-4"},
      {"xpart_num 8 nodes 2", 8, "2", ""},
      {"part_num 123456789012345 nodes 1", 2147483647, "1", ""},
      {"no block here", -1, "", ""},
  };
  for (const Case& c : cases) {
    int pos = 0, nl = 0, el = 0;
    const char *nodes = nullptr, *elems = nullptr;
    // The lists come back as a pointer and a length and aren't copied or terminated, so the checks
    // build strings from both. A list that is absent may leave its pointer null.
    EXPECT_EQ(subset_block(&pos, c.text, &nodes, &nl, &elems, &el), c.number) << c.text;
    EXPECT_EQ(std::string(nodes ? nodes : "", static_cast<size_t>(nl)), c.nodes) << c.text;
    EXPECT_EQ(std::string(elems ? elems : "", static_cast<size_t>(el)), c.elems) << c.text;
  }
  // The second block of a text.
  const char* text = "part_num 3 nodes 1 elems: 7 part_num 5 nodes elems: 1-4";
  int pos = 0, nl = 0, el = 0;
  const char *nodes = nullptr, *elems = nullptr;
  ASSERT_EQ(subset_block(&pos, text, &nodes, &nl, &elems, &el), 3);
  ASSERT_EQ(subset_block(&pos, text, &nodes, &nl, &elems, &el), 5);
  // The first block left a length above 0 in nl, so the second call has to set it back for its
  // empty node list.
  EXPECT_EQ(nl, 0);
  EXPECT_EQ(std::string(elems, static_cast<size_t>(el)), "1-4");
  EXPECT_EQ(subset_block(&pos, text, &nodes, &nl, &elems, &el), -1);
}

// ---- subset parts ---------------------------------------------------------------------------

namespace {

// subset_part takes writable arrays, so both arguments are copied. The terminator is added by hand
// because the string's iterator range leaves it out.
int subset(int number, const std::vector<int>& parents, const std::string& text) {
  std::vector<int> p = parents;
  std::vector<char> t(text.begin(), text.end());
  t.push_back('\0');
  return subset_part(static_cast<int>(p.size()), p.data(), number, t.data());
}

}  // namespace

TEST_F(Derived, SubsetsTakeNodesAsPointsAndElementsByTheirIds) {
  int s = make_hex_grid_part(1, 2, 1, 1);  // 12 nodes, 2 hexa
  ASSERT_GE(s, 0);
  give_node_ids(s, 101);
  give_elem_ids(s, Hex08, 201);
  int v = active_var(s, SCALAR, PER_ELEM, [](int e, int) { return 5.0f + static_cast<float>(e); });
  ASSERT_GT(v, 0);

  ASSERT_EQ(subset(20, {1}, "part_num 1 nodes 101,102 elems:"), 1);
  PART* t = Parts[Part_cross[20]];
  EXPECT_EQ(t->part_kind, 24);
  EXPECT_EQ(t->nnode, 2);
  ASSERT_EQ(t->ne[Point], 2);
  // Nodes are renumbered in the subset, but a point takes the id of its node as its element id, so
  // the selection can still be traced to the source.
  EXPECT_EQ(t->ele_con[Point][1][0], 2);
  EXPECT_EQ(t->eleid[Point][0], 101);
  EXPECT_EQ(t->nodeid[2], 102);
  EXPECT_STREQ(t->description, "Subset of parts: 1");

  // The same node twice, the second hexa, an id matching nothing and text noise.
  ASSERT_EQ(subset(21, {1}, "part_num 1 nodes 103,103,999,\n\nelems: 202, ,"), 1);
  t = Parts[Part_cross[21]];
  // A repeated id gives a point each time, and 999 is passed over without failing the call.
  EXPECT_EQ(t->ne[Point], 2);
  ASSERT_EQ(t->ne[Hex08], 1);
  EXPECT_EQ(t->nnode, 8) << "node 3 is a node of the second hexa";
  EXPECT_EQ(t->eleid[Hex08][0], 202);
  EXPECT_EQ(elem_value(t, v, Hex08, 0), 6.0f);
  const int src_row[8] = {2, 3, 6, 5, 8, 9, 12, 11};  // second hexa of the grid, i fastest
  // Pins down the source row first, as the renumbered row expected below is worked out from it.
  std::vector<int> want;
  for (int k = 0; k < 8; ++k) want.push_back(src_row[k]);
  EXPECT_EQ(row(Parts[s], Hex08, 1), want);
  // Its nodes in part order 2,3,5,6,8,9,11,12 are numbered 1..8.
  EXPECT_EQ(row(t, Hex08, 0), (std::vector<int>{1, 2, 4, 3, 5, 6, 8, 7}));
  // The points use the renumbered nodes too: source node 3 is the second of those kept, so point
  // and hexa share node 2.
  EXPECT_EQ(t->ele_con[Point][0][0], 2);

  // Node labels off: the node list is ignored.
  Node_labels = 0;
  ASSERT_EQ(subset(22, {1}, "part_num 1 nodes 101 elems: 201"), 1);
  EXPECT_EQ(Parts[Part_cross[22]]->ne[Point], 0);
  EXPECT_EQ(Parts[Part_cross[22]]->ne[Hex08], 1);
}

TEST_F(Derived, StructuredSubsetsUseNodeAndCellNumbersAndTheDescriptionStopsAtFour) {
  int b = blanked_sheet(2);
  ASSERT_GE(b, 0);
  for (int c = 3; c <= 6; ++c) {
    // Their ids start at 1, so "nodes 1" in the text finds a node in each of these parts.
    int q = add_quad_grid_part(c, 1, 1);
    ASSERT_GE(q, 0);
    give_node_ids(q, 1);
  }
  // Cell 1 (cell 0) is blanked out; nodes 1,1 give two points on node 1.
  const int cell = usable(b)[0];
  int n[8];
  ASSERT_EQ(structured_cell_nodes(b, Qua04, cell, n, 0), 1);
  // The text counts cells from 1 and usable() from 0, hence the + 1. Part 2 has no ids, so its
  // numbers are taken directly.
  ASSERT_EQ(subset(30, {2}, "part_num 2 nodes 1,1 elems: 1," + std::to_string(cell + 1)), 1);
  PART* t = Parts[Part_cross[30]];
  EXPECT_EQ(t->ne[Point], 2);
  ASSERT_EQ(t->ne[Qua04], 1);
  // The quad brings 4 nodes, and node 1 adds a fifth unless it's already one of the quad's
  // corners.
  EXPECT_EQ(t->nnode, 4 + (std::find(n, n + 4, 1) == n + 4 ? 1 : 0));
  EXPECT_FLOAT_EQ(t->coords[0][t->ele_con[Qua04][0][0]], Parts[b]->coords[0][n[0]]);

  const std::string six = "part_num 2 nodes 2 part_num 44 nodes 1 part_num 3 nodes 1 part_num 4 nodes 1 "
                          "part_num 5 nodes 1 part_num 6 nodes 1 part_num 2 nodes 3";
  ASSERT_EQ(subset(31, {2}, six), 1);
  EXPECT_STREQ(Parts[Part_cross[31]]->description, "Subset of parts: 2,3,4,5,...");
  // Part 2 gives a point in each of its two blocks and parts 3 to 6 give one each, which makes 6;
  // part 44 is skipped. Parts come from the text even though the parent list names part 2 alone.
  EXPECT_EQ(Parts[Part_cross[31]]->ne[Point], 6);
  // "part_num 0" ends the text.
  ASSERT_EQ(subset(32, {2}, "part_num 2 nodes 2 part_num 0 nodes 1 part_num 2 nodes 3"), 1);
  EXPECT_EQ(Parts[Part_cross[32]]->ne[Point], 1);
}
