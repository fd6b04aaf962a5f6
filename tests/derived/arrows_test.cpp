// Centre values of elements in process: means of per-node values, copies of per-element values,
// and the undefined rules of variables flagged as holding undefined values.
#include <gtest/gtest.h>

#include <vector>

#include "calcfixture.h"
#include "derived/arrows.h"
#include "model/elemtables.h"
#include "model/part.h"
#include "model/vars.h"
#include "server/flags.h"

using namespace corvexa_test;

namespace {

// Holds the output buffers of one centre evaluation; each call of at() resizes and refills them,
// so results of an earlier element never carry over.
class CentreValues : public CommandTest {
 protected:
  std::vector<float> scal, vec;
  float centre[3] = {};
  void at(int t, int k) {
    // Variable indices run up to Vsum.highest, so one more slot is needed; vec takes three floats
    // per index, with component c of variable v at 3 * v + c.
    const int h = Vsum.highest + 1;
    // The -7 prefill matches no expected value, so a slot the call leaves unwritten fails its
    // check.
    scal.assign(static_cast<size_t>(h), -7.0f);
    vec.assign(static_cast<size_t>(3 * h), -7.0f);
    element_center_values(slot_, t, k, centre, vec.data(), scal.data(), 3);
  }
};

}  // namespace

TEST_F(CentreValues, MeansCopiesAndUndefinedValues) {
  const int32_t* row = Parts[slot_]->ele_con[Hex08][0];
  const int first = row[0];
  // Only component 0 at one corner of element 0 is undefined; components 1 and 2 are valid at
  // every node.
  const int vn = var(VECTOR, PER_NODE, [first](int n, int c) { return n == first && c == 0 ? Undef_value : 1.0f + c; });
  const int ve = var(VECTOR, PER_ELEM, [](int e, int c) { return e == 0 && c == 0 ? Undef_value : 5.0f + c; });
  const int se = var(SCALAR, PER_ELEM, [](int e, int) { return 10.0f + e; });
  const int sn = var(SCALAR, PER_NODE, [](int n, int) { return static_cast<float>(n); });
  Vars[vn]->undef = 1;
  Vars[ve]->undef = 1;
  at(Hex08, 0);
  float mean_n = 0.0f, mean_xyz[3] = {};
  for (int i = 0; i < 8; ++i) {
    mean_n += static_cast<float>(row[i]);
    for (int c = 0; c < 3; ++c) mean_xyz[c] += Parts[slot_]->coords[c][row[i]];
  }
  for (int c = 0; c < 3; ++c) EXPECT_FLOAT_EQ(centre[c], mean_xyz[c] / 8.0f);
  EXPECT_FLOAT_EQ(scal[static_cast<size_t>(sn)], mean_n / 8.0f);
  EXPECT_EQ(scal[static_cast<size_t>(se)], 10.0f);
  // One undefined component is enough to make all three undefined while the flag is set.
  for (int c = 0; c < 3; ++c) {
    EXPECT_EQ(vec[static_cast<size_t>(3 * vn + c)], Undef_value) << "flagged: undefined throughout";
    EXPECT_EQ(vec[static_cast<size_t>(3 * ve + c)], Undef_value);
  }
  EXPECT_EQ(scal[0], 0.0f) << "slots not held stay 0";
  // without the flag the plain mean
  Vars[vn]->undef = 0;
  at(Hex08, 0);
  EXPECT_FLOAT_EQ(vec[static_cast<size_t>(3 * vn + 1)], 2.0f);
  // Seven corners give 1 and the eighth adds Undef_value, which must be negligibly small for the
  // mean to be 7/8.
  EXPECT_NEAR(vec[static_cast<size_t>(3 * vn)], 7.0f / 8.0f, 1e-6f);
  // The per-element vector is still flagged, but element 1 holds no undefined component, so its 5
  // is copied unchanged.
  at(Hex08, 1);
  EXPECT_EQ(vec[static_cast<size_t>(3 * ve)], 5.0f);
  EXPECT_EQ(scal[static_cast<size_t>(se)], 11.0f);
}
