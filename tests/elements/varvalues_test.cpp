// Values at a point: weighted node values, element values as held, element-node values
// interpolated, undefined values and weights, location masks, complex parts and tensors.
#include <gtest/gtest.h>

#include <vector>

#include "elements/varvalues.h"
#include "model/part.h"
#include "model/vars.h"
#include "server/flags.h"
#include "support/elemfixture.h"
#include "support/partfixture.h"
#include "support/varfixture.h"

using namespace corvexa_test;

namespace {

// Admits a value at whichever location its variable is held, so a test that passes no mask isn't
// limited by location; the mask tests pass a single flag instead.
constexpr int ALL = PER_NODE | PER_ELEM | PER_ENOD;

// Each test works on element 0 of a single quadrilateral, and the helpers query one variable at a
// time through a one-entry list, with the other two kinds given a count of 0 and null pointers.
// Output buffers start at 99, so a component that was never written can't pass for Undef_value.
class VarValues : public ::testing::Test {
 protected:
  void SetUp() override {
    reset_part_store();
    reset_var_table();
    // One quad4 with nodes 1..4.
    slot = make_element_part(1, Qua04, {{0, 0, 0}, {0, 1, 0}, {1, 1, 0}, {1, 0, 0}});
    // A fatal failure in SetUp keeps the test body from running, so no test uses a negative slot.
    ASSERT_GE(slot, 0);
  }
  // The part store and variable table outlive a test, so both are emptied again for whatever runs
  // next in the process.
  void TearDown() override {
    reset_part_store();
    reset_var_table();
  }
  // Element 0 of the result is the real part and element 1 the imaginary part. A null w selects
  // the fixture's weights.
  std::vector<float> scalar(int var, int mask = ALL, const double* w = nullptr) {
    std::vector<float> out(VALUES_SCALAR, 99);
    get_var_values(slot, 0, Qua04, w ? w : weights, mask, 1, &var, out.data(), 0, nullptr, nullptr, 0, nullptr,
                   nullptr);
    return out;
  }
  // The real x, y, z come first, followed by the imaginary x, y, z from index 3.
  std::vector<float> vector(int var, int mask = ALL, const double* w = nullptr) {
    std::vector<float> out(VALUES_VECTOR, 99);
    get_var_values(slot, 0, Qua04, w ? w : weights, mask, 0, nullptr, nullptr, 1, &var, out.data(), 0, nullptr,
                   nullptr);
    return out;
  }
  std::vector<float> tensor(int var) {
    std::vector<float> out(VALUES_TENSOR, 99);
    get_var_values(slot, 0, Qua04, weights, ALL, 0, nullptr, nullptr, 0, nullptr, nullptr, 1, &var, out.data());
    return out;
  }
  int slot = -1;
  // Indexed by node from 1, so entry 0 is a placeholder. The four weights add up to 1, which makes
  // a constant field return its own value.
  double weights[5] = {0, 0.1, 0.2, 0.3, 0.4};
};

TEST_F(VarValues, NodeScalarIsTheWeightedSum) {
  // Each node holds its own number, so the sum is 0.1 + 0.4 + 0.9 + 1.6 = 3.0; swapped or shifted
  // weights would change it.
  int v = add_part_variable(slot, 0, SCALAR, PER_NODE, [](int n, int) { return static_cast<float>(n); });
  std::vector<float> out = scalar(v);
  EXPECT_FLOAT_EQ(out[0], 0.1f * 1 + 0.2f * 2 + 0.3f * 3 + 0.4f * 4);
  EXPECT_EQ(out[1], Undef_value) << "a real variable has no imaginary part";
  int two = add_part_variable(slot, 0, SCALAR, PER_NODE, [](int, int) { return 2.0f; });
  EXPECT_FLOAT_EQ(scalar(two)[0], 2.0f);
}

TEST_F(VarValues, MissingEntriesAndMasksGiveUndefined) {
  int node = add_part_variable(slot, 0, SCALAR, PER_NODE, [](int, int) { return 1.0f; });
  int unheld = add_file_var("unheld", SCALAR, PER_NODE);
  struct Case {
    const char* name;
    int var;
    int mask;
  } cases[] = {
      {"entry -1", -1, ALL},
      {"variable the part does not hold", unheld, ALL},
      {"slot without a variable", 250, ALL},
      {"node variable under an element mask", node, PER_ELEM},
  };
  for (const auto& c : cases) {
    std::vector<float> out = scalar(c.var, c.mask);
    EXPECT_EQ(out[0], Undef_value) << c.name;
    EXPECT_EQ(out[1], Undef_value) << c.name;
  }
}

TEST_F(VarValues, UndefinedNodeValuesAndWeights) {
  // Node 1 undefined though its weight is 0.
  int v = add_part_variable(slot, 0, SCALAR, PER_NODE, [](int n, int) { return n == 1 ? Undef_value : 1.0f; });
  // Nodes 2 and 3 alone would give 1.0, so the expected undefined result shows that a zero weight
  // doesn't exempt a node from the check.
  double w0[5] = {0, 0, 0.5, 0.5, 0};
  EXPECT_EQ(scalar(v, ALL, w0)[0], Undef_value);
  // Undefined weights leave node results undefined and element results given.
  int n = add_part_variable(slot, 0, SCALAR, PER_NODE, [](int, int) { return 1.0f; });
  int e = add_part_variable(slot, 0, SCALAR, PER_ELEM, [](int, int) { return 7.0f; });
  double wu[5] = {0, Undef_value, Undef_value, Undef_value, Undef_value};
  EXPECT_EQ(scalar(n, ALL, wu)[0], Undef_value);
  EXPECT_EQ(scalar(e, ALL, wu)[0], 7.0f);
  // Only a vector's x is looked at: an undefined y enters the sum.
  int vec = add_part_variable(slot, 0, VECTOR, PER_NODE, [](int node, int c) {
    return node == 2 && c == 1 ? Undef_value : 1.0f;
  });
  std::vector<float> out = vector(vec);
  EXPECT_FLOAT_EQ(out[0], 1.0f);
  // The y sum is 0.2 * Undef_value + 0.8, a number that no longer equals the marker.
  EXPECT_NE(out[1], Undef_value);
  EXPECT_FLOAT_EQ(out[2], 1.0f);
  // An undefined element value makes every component undefined.
  int ev = add_part_variable(slot, 0, VECTOR, PER_ELEM, [](int, int c) { return c == 0 ? Undef_value : 3.0f; });
  // Only x holds the marker here; y and z hold 3, yet they must not come through.
  std::vector<float> eo = vector(ev);
  for (int c = 0; c < 3; ++c) EXPECT_EQ(eo[c], Undef_value);
}

TEST_F(VarValues, ComplexPartsAreIndependent) {
  int v = add_part_variable(
      slot, 0, SCALAR, PER_NODE, [](int, int) { return 3.0f; }, true, [](int, int) { return Undef_value; });
  std::vector<float> out = scalar(v);
  // The undefined imaginary values must not spoil the real sum.
  EXPECT_FLOAT_EQ(out[0], 3.0f);
  EXPECT_EQ(out[1], Undef_value);
  int cv = add_part_variable(
      slot, 0, VECTOR, PER_ELEM, [](int, int c) { return 1.0f + c; }, true, [](int, int c) { return -1.0f - c; });
  std::vector<float> vo = vector(cv);
  const float want[6] = {1, 2, 3, -1, -2, -3};
  for (int c = 0; c < 6; ++c) EXPECT_EQ(vo[c], want[c]) << c;
}

TEST_F(VarValues, TensorsGiveTheirSixSymmetricComponentsRealOnly) {
  // The imaginary values of 5 are there to show up if they leaked into the six components.
  int t = add_part_variable(
      slot, 0, TENSOR, PER_ELEM, [](int, int c) { return 10.0f + c; }, true, [](int, int) { return 5.0f; });
  std::vector<float> out = tensor(t);
  for (int c = 0; c < 6; ++c) EXPECT_EQ(out[c], 10.0f + c) << c;
  // The weighted node number is 3.0, so 10 * n gives 30, and c passes through unchanged because
  // the weights sum to 1.
  int tn = add_part_variable(slot, 0, TENSOR, PER_NODE, [](int n, int c) { return static_cast<float>(n * 10 + c); });
  std::vector<float> no = tensor(tn);
  for (int c = 0; c < 6; ++c) EXPECT_FLOAT_EQ(no[c], 30.0f + c) << c;  // weights 0.1..0.4 over nodes 1..4
}

// Element-node values are held in the element rows and interpolated from them.
TEST_F(VarValues, ElementNodeScalarIsInterpolated) {
  int v = add_part_variable(slot, 0, SCALAR, PER_ENOD, [](int index, int) { return static_cast<float>(index % 100); });
  ASSERT_GT(v, 0);
  EXPECT_FLOAT_EQ(scalar(v)[0], 0.1f * 1 + 0.2f * 2 + 0.3f * 3 + 0.4f * 4);
  // Element-node values don't count as node values under the mask, even though they interpolate to
  // the same kind of result.
  EXPECT_EQ(scalar(v, PER_NODE)[0], Undef_value);
}

TEST_F(VarValues, SlotWithoutPartAndElementsThePartDoesNotHold) {
  int v = add_part_variable(slot, 0, SCALAR, PER_ELEM, [](int, int) { return 1.0f; });
  // Distinct start values show that a slot without a part leaves the output untouched, so callers
  // can't rely on it being set to undefined.
  float out[2] = {42, 43};
  get_var_values(Numparts, 0, Qua04, weights, ALL, 1, &v, out, 0, nullptr, nullptr, 0, nullptr, nullptr);
  EXPECT_EQ(out[0], 42);
  EXPECT_EQ(out[1], 43);
  // Here the part exists, so the output is written: a missing element gives the marker rather than
  // leaving 42 in place.
  get_var_values(slot, 1, Qua04, weights, ALL, 1, &v, out, 0, nullptr, nullptr, 0, nullptr, nullptr);
  EXPECT_EQ(out[0], Undef_value) << "element index past the part's elements";
  get_var_values(slot, 0, Hex08, weights, ALL, 1, &v, out, 0, nullptr, nullptr, 0, nullptr, nullptr);
  EXPECT_EQ(out[0], Undef_value) << "type without elements";
}

}  // namespace
