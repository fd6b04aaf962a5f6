// Values of release-5 results files in-process: nodal scalars and vectors (with Euler angles),
// element results at nodes (averaging, midside nodes, shells, summed strains, skipped blocks),
// the blend between sets and the node query, on generated files.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "calc/eigen.h"
#include "model/timesets.h"
#include "model/vars.h"
#include "ownformat/geom.h"
#include "readers/ansysread.h"
#include "reading/filename.h"
#include "server/flags.h"
#include "support/ansyswriter.h"
#include "support/harness.h"
#include "support/tsetfixture.h"
#include "support/varfixture.h"

using namespace corvexa_test;


namespace {

TEST(AnsysEuler, MatricesOfTheTwoDimensions) {
  double m[3][3];
  int rotated = -1;
  const double none[3] = {0, 0, 0};
  euler_matrix(3, none, m, &rotated);
  EXPECT_EQ(rotated, 0);
  EXPECT_EQ(m[0][0], 1.0);
  // A first angle of 90 gives the first row (cos, -sin, 0), so the x axis maps to -y. The cosine
  // is compared with its tiny remainder, not with 0, which pins the conversion factor.
  const double quarter[3] = {90, 0, 0};
  euler_matrix(3, quarter, m, &rotated);
  EXPECT_EQ(rotated, 1);
  // (1, 0, 0) in the node's axes: component j = M[0][j]
  EXPECT_NEAR(m[0][0], 3.8965e-12, 1e-15) << "the factor 0.0174532925199 leaves cos 90 a little above 0";
  EXPECT_DOUBLE_EQ(m[0][1], -1.0);
  EXPECT_DOUBLE_EQ(m[0][2], 0.0);
  // With dimension 2 the second and third angles are ignored: the matrix is a plain turn by 30
  // degrees, with m[0][1] = -0.5 and m[2][2] left at 1.
  const double plane[3] = {30, 45, 60};
  euler_matrix(2, plane, m, &rotated);
  EXPECT_EQ(rotated, 1);
  EXPECT_DOUBLE_EQ(m[2][2], 1.0);
  EXPECT_DOUBLE_EQ(m[0][1], -std::sin(30 * 0.0174532925199));
  const double only_later[3] = {0, 45, 60};
  euler_matrix(2, only_later, m, &rotated);
  EXPECT_EQ(rotated, 0) << "only the first angle counts in 2D";
}

// For these keys the component is (key - 100) / 10 and the last digit selects the record items.
// Key 161 gives component 6 and, by its digit 1, the three items 6, 7 and 8; key 200 gives
// component 10 and item 3.
TEST(AnsysKeys, ElementKeysDecodeToComponentAndItems) {
  struct Case {
    int key, comp;
    std::vector<int> items;
  } cases[] = {{200, 10, {3}}, {161, 6, {6, 7, 8}}, {106, 0, {21}}, {195, 9, {9}}, {143, 4, {7}}, {144, 4, {8}}, {112, 1, {6}}};
  for (const Case& c : cases) {
    int items[ANSYS_MAX_ITEMS] = {}, n = 0, comp = -1;
    decode_elem_key(c.key, items, &n, &comp);
    EXPECT_EQ(comp, c.comp) << c.key;
    EXPECT_EQ(std::vector<int>(items, items + n), c.items) << c.key;
  }
  // The table is indexed by element routine number. Routine 63 is the shell and 95 the 20-node
  // brick used in the load tests below.
  EXPECT_EQ(Stress_layout[45], 1);
  EXPECT_EQ(Stress_layout[63], 2);
  EXPECT_EQ(Stress_layout[95], -1);
  EXPECT_EQ(Stress_layout[93], -2);
  EXPECT_EQ(Stress_layout[62], 0);
}

class AnsysLoad : public ::testing::Test {
 protected:
  // Replace is saved along with SwapBytes because the shell test switches it to choose a surface,
  // and a leftover value would change later element loads.
  void SetUp() override {
    dir_ = make_temp_dir("ansysload");
    saved_swap_ = SwapBytes;
    saved_replace_ = Replace;
    SwapBytes = 1;
    which_path(const_cast<char*>(dir_.c_str()), 1);
  }
  void TearDown() override {
    SwapBytes = saved_swap_;
    Replace = saved_replace_;
  }
  // Each call overwrites the same load.rst and clears the time and variable tables first, so a
  // test can open several models in turn and see only the last one.
  void open(const AnsysModel& m) {
    reset_time_state();
    reset_var_table();
    write_file(dir_ + "/load.rst", write_ansys(m, true).bytes);
    ASSERT_EQ(read_ansys("load.rst", 1), 0);
    ASSERT_EQ(readansys_resu(), 0);
  }
  // The return code goes out through rc when the caller asks for it and is otherwise not checked.
  // The values come back even after a failed load, so a test can tell written zeros from the -9
  // fill.
  std::vector<float> scalar(int key, int set, float frac = 0.0f, int* rc = nullptr) {
    std::vector<float> v(static_cast<size_t>(Number_unodes) + 1, -9.0f);
    char desc[82];
    int r = readansys_scal(key, v.data(), desc, set, frac);
    if (rc) *rc = r;
    return v;
  }
  // Component c of node n is at 3 * n + c, with the first three floats spare. Unlike scalar, this
  // helper expects the load to succeed.
  std::vector<float> vector(int key, int set, float frac = 0.0f) {
    std::vector<float> v(3 * (static_cast<size_t>(Number_unodes) + 1), -9.0f);
    char desc[82];
    EXPECT_EQ(readansys_vect(key, v.data(), desc, set, frac), 0);
    return v;
  }
  // Slot of the registered variable of that name.
  int slot_of(const std::string& name) const {
    // Slots count from 1 and may be empty or unused, so both are skipped before the name is
    // compared. The result is -1 when no slot matches.
    for (int v = 1; v <= Vsum.highest; ++v)
      if (vars_record(v) && vars_record(v)->used && name == vars_record(v)->name) return v;
    return -1;
  }
  std::string dir_;
  int saved_swap_ = 1, saved_replace_ = 0;
};

// A set with UX UY UZ TEMP; node i (file order) holds (10 i + 1, 10 i + 2, 10 i + 3, 100 + i + t).
AnsysSet nodal_set(int nnodes, double temp_shift, double time) {
  AnsysSet s;
  s.dofs = {1, 2, 3, 20};
  s.time = time;
  // The index i starts at 0, so node 1 holds (1, 2, 3, 100) and node 3 holds (21, 22, 23, 102)
  // when the shift is 0.
  for (int i = 0; i < nnodes; ++i) s.nodal_values.insert(s.nodal_values.end(), {10.0 * i + 1, 10.0 * i + 2, 10.0 * i + 3, 100 + i + temp_shift});
  return s;
}

// A file refused at its geometry header after one that was read leaves the earlier node table
// with the highest node number it was sized for: the loads of the earlier model never index past
// it, whatever node number the new results header names.
TEST_F(AnsysLoad, ARefusedModelKeepsTheHighestNodeNumberOfItsTable) {
  AnsysModel m = ansys_hex_row(1);
  m.sets = {nodal_set(8, 0, 1)};
  for (int i = 1; i <= 7; ++i) m.nodal_equiv.push_back(i);
  // The eighth value of the set is assigned to a node far beyond the table, which has 8 nodes. The
  // load has to drop that value instead of using the number as an index.
  m.nodal_equiv.push_back(ANSYS_MAX_NODE_NUMBER - 1);  // past this model's highest node
  open(m);
  EXPECT_EQ(Rst_max_node, 8);
  m.max_node = ANSYS_MAX_NODE_NUMBER;
  // An element count this large makes the geometry header fail, which happens after the file has
  // already named a new highest node. Rst_max_node must stay at 8 because it still describes the
  // earlier node table.
  m.geom_elements = 1 << 30;
  write_file(dir_ + "/refused.rst", write_ansys(m, true).bytes);
  testing::internal::CaptureStdout();
  EXPECT_EQ(read_ansys("refused.rst", 1), 7);
  EXPECT_NE(testing::internal::GetCapturedStdout().find("Error occurred reading geometry header!"), std::string::npos);
  EXPECT_EQ(Rst_max_node, 8);
  ASSERT_EQ(readansys_resu(), 0);
  // The load wrote 0 over the -9 fill at node 8, so the node was initialised but received no value
  // from the file.
  std::vector<float> t = scalar(0, 0);
  EXPECT_EQ(t[8], 0.0f) << "the eighth entry names no node of the table";
}

TEST_F(AnsysLoad, NodalScalarsVectorsAndTheBlend) {
  AnsysModel m = ansys_hex_row(1);
  m.sets = {nodal_set(8, 0, 1), nodal_set(8, 2, 2)};
  open(m);
  std::vector<float> t = scalar(0, 0);
  for (int i = 1; i <= 8; ++i) EXPECT_EQ(t[static_cast<size_t>(i)], 100.0f + static_cast<float>(i - 1)) << i;
  // The blend is linear between a set and the next one: 100 + 0.5 * (102 - 100) = 101. The cases
  // after it cover the two ways in which the first set is used alone.
  t = scalar(0, 0, 0.5f);
  EXPECT_EQ(t[1], 101.0f) << "halfway between 100 and 102";
  t = scalar(0, 0, 0.01f);
  EXPECT_EQ(t[1], 100.0f) << "a fraction not above 0.01 takes the first set";
  t = scalar(0, 1, 0.5f);
  EXPECT_EQ(t[1], 102.0f) << "no set after the last: the set alone";
  std::vector<float> d = vector(0, 0);
  // Node 2 is the second in file order, so its x value is 10 * 1 + 1 = 11, at index 3 * 2 + 0.
  EXPECT_EQ(d[3 * 2 + 0], 11.0f);
  EXPECT_EQ(d[3 * 2 + 2], 13.0f);
  d = vector(0, 0, 0.5f);
  EXPECT_EQ(d[3 * 2 + 0], 11.0f) << "the displacements are equal in both sets";
  // the node query gives what the load gives
  int temp = slot_of("TEMP"), disp = slot_of("3D_Displacement");
  ASSERT_GT(temp, 0);
  ASSERT_GT(disp, 0);
  // The sixth argument picks the set: node 3 in set 1 holds 100 + 2 + 2 = 104. For the vector, a
  // fourth argument of 0 gives the magnitude, the root of 434, and 1 gives the second component,
  // 12.
  EXPECT_EQ(get_ansys_node_value(3, temp, 0, 0, 0, 1, nullptr), 104.0f);
  EXPECT_FLOAT_EQ(get_ansys_node_value(2, disp, 0, 0, 0, 0, nullptr), std::sqrt(11.0f * 11 + 12 * 12 + 13 * 13));
  EXPECT_EQ(get_ansys_node_value(2, disp, 0, 1, 0, 0, nullptr), 12.0f);
}

TEST_F(AnsysLoad, EulerAnglesTurnVectorsAndTwoDimensionalVectorsUseTheFirstAngle) {
  AnsysModel m = ansys_hex_row(1);
  m.nodes[0].ax = 90.0;
  AnsysSet s;
  s.dofs = {1, 2, 3};
  for (int i = 0; i < 8; ++i) s.nodal_values.insert(s.nodal_values.end(), {1, 0, 0});
  m.sets = {s};
  open(m);
  // Only node 1 has an angle. Its (1, 0, 0) becomes the first matrix row, near (0, -1, 0), while
  // node 2 at index 6 keeps its value.
  std::vector<float> d = vector(0, 0);
  EXPECT_NEAR(d[3], 3.8965e-12f, 1e-16f);
  EXPECT_EQ(d[4], -1.0f);
  EXPECT_EQ(d[5], 0.0f);
  EXPECT_EQ(d[6], 1.0f) << "node 2 has no angles";

  AnsysModel flat = ansys_hex_row(1);
  flat.nodes[0].ax = 90.0;
  // The second angle is set on purpose: a two-dimensional vector must ignore it. Node 1's (0, 1)
  // then turns to (1, 0), and the third component is filled with 0.
  flat.nodes[0].ay = 45.0;
  AnsysSet xy;
  xy.dofs = {1, 2};
  for (int i = 0; i < 8; ++i) xy.nodal_values.insert(xy.nodal_values.end(), {0, 1});
  flat.sets = {xy};
  open(flat);
  ASSERT_GT(slot_of("XY_Displacement"), 0);
  d = vector(0, 0);
  EXPECT_FLOAT_EQ(d[3], 1.0f) << "(0, 1) turned by 90 degrees about z";
  EXPECT_NEAR(d[4], 0.0f, 1e-6f);
  EXPECT_EQ(d[5], 0.0f);

  // Opening a model without angles after two that had them checks that Has_euler drops back to 0
  // and that no earlier rotation is applied.
  AnsysModel plain = ansys_hex_row(1);
  plain.sets = {s};
  open(plain);
  EXPECT_EQ(Has_euler, 0);
  d = vector(0, 0);
  EXPECT_EQ(d[3], 1.0f);
}

// Stress item (3) of an element: `corners` blocks of 11 values, each (s, s, s, 0, 0, 0, p1, p2, p3, int, eqv).
AnsysItem stress_item(int corners, double s, int item = 3, int block = 11) {
  AnsysItem it;
  it.item = item;
  for (int j = 0; j < corners; ++j) {
    std::vector<double> b = {s, s, s, 0, 0, 0, s, s, s, 0, s};
    // A block shorter than 11 cuts the tail off these values and a longer one pads it with zeros.
    // With the default, 8 corners give a record of 88 values.
    b.resize(static_cast<size_t>(block));
    it.values.insert(it.values.end(), b.begin(), b.end());
  }
  return it;
}

// The outer list runs over the elements in file order and the inner one holds the items of each
// element. No nodal values are given, so such a set serves element results only.
AnsysSet element_set(std::vector<std::vector<AnsysItem>> items) {
  AnsysSet s;
  s.dofs = {1};
  s.element = true;
  s.elem_items = std::move(items);
  return s;
}

TEST_F(AnsysLoad, ElementResultsAverageAtSharedNodes) {
  AnsysModel m = ansys_hex_row(3);
  // equal x stress 5 in the first two bricks, 9 in the third; the third's y stress differs
  m.sets = {element_set({{stress_item(8, 5)}, {stress_item(8, 5)}, {stress_item(8, 9)}})};
  open(m);
  const int sx = ANSYS_ELEM_KEY_BASE + 0;  // Stress_x
  const int eqv = ANSYS_ELEM_KEY_BASE + 100;
  std::vector<float> v = scalar(sx, 0);
  // Idtonod turns the node number of the file into the index used by the loaded arrays. Node 3 is
  // shared by bricks two and three, so it gets (5 + 9) / 2 = 7.
  EXPECT_EQ(v[static_cast<size_t>(Idtonod[2])], 5.0f) << "node between two bricks of stress 5";
  EXPECT_EQ(v[static_cast<size_t>(Idtonod[3])], 7.0f) << "node between stress 5 and 9";
  EXPECT_EQ(v[static_cast<size_t>(Idtonod[4])], 9.0f);
  std::vector<float> e = scalar(eqv, 0);
  EXPECT_EQ(e[static_cast<size_t>(Idtonod[3])], 7.0f);
  // the node query equals the load at every node, for both keys
  for (int key : {sx, eqv}) {
    std::vector<float> load = scalar(key, 0);
    // A variable of the reader carries its key as text in fname, so the slot is found by key and
    // not by name. When the key was not registered, it is merged by hand below, since the node
    // query needs a slot.
    int slot = -1;
    for (int s = 1; s <= Vsum.highest; ++s)
      if (vars_record(s) && vars_record(s)->used && std::string(vars_record(s)->modl.r->fname) == std::to_string(key))
        slot = s;
    if (slot < 0) {
      char name[VAR_NAME_LEN];
      elem_var_name((key - 100) / 10, 0, name);
      slot = vars_merge_file(SCALAR, name, VORIG_MODEL, PER_NODE, get_tset_index(0, 0), 0, std::to_string(key).c_str(),
                             0, 0, nullptr, nullptr, 0, 0, 0);
    }
    ASSERT_GT(slot, 0);
    for (int n = 1; n <= Number_unodes; ++n)
      EXPECT_EQ(get_ansys_node_value(n, slot, 0, 0, 0, 0, nullptr), load[static_cast<size_t>(n)]) << key << " " << n;
  }
}

TEST_F(AnsysLoad, SkippedBlocksOtherLengthsAndMissingRecords) {
  AnsysModel m = ansys_hex_row(3);
  AnsysItem unit = stress_item(8, 5);
  // Corner 1 starts at value 11, after the first block. Node 2 touches only this corner and the
  // short second brick, so its 0 shows that both are left out: the block alone would give 1 and
  // the brick alone 9.
  for (int k = 0; k < 11; ++k) unit.values[static_cast<size_t>(11 + k)] = k == 0 ? 1.0 : 0.0;  // corner 1: (1, 0, ...)
  // Seven corners of 11 values make 77 where a brick needs 88. The record is dropped whole, even
  // though its first seven blocks are complete.
  AnsysItem short_rec = stress_item(7, 9);
  AnsysItem zeros;
  zeros.item = 3;
  zeros.zeros = 88;
  m.sets = {element_set({{unit}, {short_rec}, {zeros}})};
  open(m);
  std::vector<float> v = scalar(ANSYS_ELEM_KEY_BASE, 0);
  EXPECT_EQ(v[static_cast<size_t>(Idtonod[2])], 0.0f) << "the (1, 0, 0, 0, 0, 0) block does not count";
  EXPECT_EQ(v[static_cast<size_t>(Idtonod[1])], 5.0f);
  EXPECT_EQ(v[static_cast<size_t>(Idtonod[3])], 0.0f) << "a record of 77 values leaves its brick out";
  EXPECT_EQ(v[static_cast<size_t>(Idtonod[4])], 0.0f) << "zero blocks give nothing";
}

TEST_F(AnsysLoad, TotalStrainSumsItsRecordsAndShellsReadTheirSide) {
  AnsysModel m = ansys_hex_row(1);
  // Key digit 1 sums items 6, 7 and 8; item 8 is absent here and the sum is still 2 + 3 = 5. Digit
  // 2 reads item 6 alone and gives 2.
  m.sets = {element_set({{stress_item(8, 2, 6), stress_item(8, 3, 7)}})};
  open(m);
  std::vector<float> v = scalar(ANSYS_ELEM_KEY_BASE + 1, 0);  // Total_strain_x
  EXPECT_EQ(v[1], 5.0f);
  v = scalar(ANSYS_ELEM_KEY_BASE + 2, 0);  // Elast_strain_x
  EXPECT_EQ(v[1], 2.0f);

  AnsysModel shell = ansys_hex_row(1);
  shell.types[0] = AnsysElementType{1, 63, 4, 4};
  for (AnsysElement& e : shell.elements) e.nodes.resize(4);
  AnsysItem two = stress_item(4, 4);
  AnsysItem top = stress_item(4, 8);
  // The record holds the four corner blocks of one surface and then those of the other, 44 values
  // each. The first surface carries 4 and the second 8, so the result tells which half was read.
  two.values.insert(two.values.end(), top.values.begin(), top.values.end());
  shell.sets = {element_set({{two}})};
  open(shell);
  Replace = 0;
  EXPECT_EQ(scalar(ANSYS_ELEM_KEY_BASE, 0)[1], 4.0f);
  EXPECT_EQ(scalar(ANSYS_ELEM_KEY_BASE + 60, 0)[1], 4.0f) << "principal 1 of the first surface";
  // No reopening is needed after this change: Replace is looked at when the values are loaded.
  Replace = 1;
  EXPECT_EQ(scalar(ANSYS_ELEM_KEY_BASE, 0)[1], 8.0f);
  EXPECT_EQ(scalar(ANSYS_ELEM_KEY_BASE + 60, 0)[1], 8.0f);
}

TEST_F(AnsysLoad, MidsideNodesOfTwentyNodeBricks) {
  // one 20-node brick (routine 95): corners carry 2..9, each midside node the mean of its corners
  AnsysModel m;
  m.types = {AnsysElementType{1, 95, 20, 8}};
  for (int i = 1; i <= 20; ++i) {
    AnsysNode n;
    n.number = i;
    n.x = i;
    m.nodes.push_back(n);
  }
  AnsysElement e;
  for (int i = 1; i <= 20; ++i) e.nodes.push_back(i);
  m.elements = {e};
  AnsysItem it;
  // Only the 8 corners have blocks in the record, corner n holding n + 1. Midside values are
  // derived: node 16 lies between corners 5 and 8, so it gets (6 + 9) / 2 = 7.5.
  for (int j = 0; j < 8; ++j) {
    std::vector<double> b = {double(j + 2), 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    it.values.insert(it.values.end(), b.begin(), b.end());
  }
  m.sets = {element_set({{it}})};
  open(m);
  std::vector<float> v = scalar(ANSYS_ELEM_KEY_BASE, 0);
  EXPECT_EQ(v[1], 2.0f);
  EXPECT_EQ(v[9], 2.5f) << "node 9 between corners 1 and 2";
  EXPECT_EQ(v[16], 7.5f) << "node 16 between corners 5 and 8";
  EXPECT_EQ(v[20], 7.0f) << "node 20 between corners 4 and 8";
}

TEST_F(AnsysLoad, UnreadableSetsLoadZeros) {
  AnsysModel m = ansys_hex_row(1);
  AnsysSet gone = nodal_set(8, 0, 1);
  // The second set is listed but its data is absent. Loading it must return 3 and leave zeros, not
  // the -9 fill.
  gone.present = false;
  m.sets = {nodal_set(8, 0, 0), gone};
  open(m);
  int rc = -1;
  std::vector<float> t = scalar(0, 1, 0.0f, &rc);
  EXPECT_EQ(rc, 3);
  for (int i = 1; i <= 8; ++i) EXPECT_EQ(t[static_cast<size_t>(i)], 0.0f);
  // The first set is readable on its own, yet the load does not fall back to it: a failed partner
  // makes the whole blend fail and the values become 0.
  t = scalar(0, 0, 0.5f, &rc);
  EXPECT_EQ(rc, 3) << "the blend partner cannot be read";
  EXPECT_EQ(t[1], 0.0f);
  t = scalar(ANSYS_ELEM_KEY_BASE, 0, 0.0f, &rc);
  EXPECT_EQ(rc, 3) << "no element solution";
}

TEST_F(AnsysLoad, DerivedValuesFromTheRecordOrFromPrincipalValues) {
  // 5.4: intensity and equivalent as the record gives them
  AnsysModel m = ansys_hex_row(1);
  m.version = " 5.4";
  AnsysItem it;
  // The stored 7 and 6 do not follow from the stresses 3, 2, 1, which would give 2 and the root of
  // 3. Getting 7 and 6 back therefore proves that they were read and not computed.
  for (int j = 0; j < 8; ++j) it.values.insert(it.values.end(), {3, 2, 1, 0, 0, 0, 3, 2, 1, 7, 6});
  m.sets = {element_set({{it}})};
  open(m);
  EXPECT_EQ(scalar(ANSYS_ELEM_KEY_BASE + 90, 0)[1], 7.0f);
  EXPECT_EQ(scalar(ANSYS_ELEM_KEY_BASE + 100, 0)[1], 6.0f);
  // 5.3: six values a block; principal values come from the calculator's field workers
  AnsysModel old = ansys_hex_row(1);
  old.version = " 5.3";
  AnsysItem six;
  // Without stored derived values the results are computed: the intensity is 3 - 1 = 2 and the
  // equivalent is the root of (1 + 1 + 4) / 2, the root of 3.
  for (int j = 0; j < 8; ++j) six.values.insert(six.values.end(), {3, 2, 1, 0, 0, 0});
  old.sets = {element_set({{six}})};
  open(old);
  EXPECT_EQ(scalar(ANSYS_ELEM_KEY_BASE, 0)[1], 3.0f);
  const float intensity = scalar(ANSYS_ELEM_KEY_BASE + 90, 0)[1];
  const float equivalent = scalar(ANSYS_ELEM_KEY_BASE + 100, 0)[1];
  EXPECT_FLOAT_EQ(intensity, 2.0f) << "largest principal difference";
  EXPECT_FLOAT_EQ(equivalent, std::sqrt(3.0f)) << "von Mises form";
}

TEST_F(AnsysLoad, AnElementNamingANodeTwiceCountsTwice) {
  AnsysModel m = ansys_hex_row(2);
  // Node 1 now receives two blocks from the same element, and both count: (2 + 4) / 2 = 3. Node 2
  // loses its corner in this brick and depends on the second brick alone.
  m.elements[0].nodes[1] = m.elements[0].nodes[0];  // corners 0 and 1 are file node 1
  AnsysItem it = stress_item(8, 6);
  it.values[0] = 2;   // corner 0
  it.values[11] = 4;  // corner 1
  m.sets = {element_set({{it}, {stress_item(8, 9)}})};
  open(m);
  std::vector<float> v = scalar(ANSYS_ELEM_KEY_BASE, 0);
  EXPECT_EQ(v[static_cast<size_t>(Idtonod[1])], 3.0f);
  int slot = slot_of("Stress_1");
  ASSERT_GT(slot, 0);
  const int sx = vars_merge_file(SCALAR, "Stress_x", VORIG_MODEL, PER_NODE, get_tset_index(0, 0), 0, "100", 0, 0,
                                 nullptr, nullptr, 0, 0, 0);
  ASSERT_GT(sx, 0);
  // The node query finds its contributions by its own path, so it is compared with the load at
  // each node, including the one named twice.
  for (int n = 1; n <= Number_unodes; ++n)
    EXPECT_EQ(get_ansys_node_value(n, sx, 0, 0, 0, 0, nullptr), v[static_cast<size_t>(n)]) << n;
}

TEST_F(AnsysLoad, NodeQueryOverManyElements) {
  // 25 degenerate bricks all naming node 1: the query averages all of them
  AnsysModel m = ansys_hex_row(1);
  AnsysElement base = m.elements[0];
  m.elements.clear();
  std::vector<std::vector<AnsysItem>> items;
  // The bricks share the same eight nodes and differ in number and stress. Node 1 thus collects 25
  // contributions, and 325 / 25 = 13; a query that stopped early would give a smaller mean.
  for (int k = 0; k < 25; ++k) {
    AnsysElement e = base;
    e.number = k + 1;
    m.elements.push_back(e);
    items.push_back({stress_item(8, k + 1)});
  }
  m.sets = {element_set(items)};
  open(m);
  int slot = slot_of("Stress_1");
  ASSERT_GT(slot, 0);
  EXPECT_EQ(get_ansys_node_value(1, slot, 0, 0, 0, 0, nullptr), 13.0f) << "mean of 1..25";
  EXPECT_EQ(scalar(ANSYS_ELEM_KEY_BASE + 60, 0)[1], 13.0f);
}

}  // namespace
