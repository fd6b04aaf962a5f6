// The loading layer through the readers of other firms' formats: their scalar and vector hooks
// are stood in for here, recording what the layer asks; tensors read nothing.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "model/part.h"
#include "model/pvar.h"
#include "model/vars.h"
#include "ownformat/geom.h"
#include "partfixture.h"
#include "readers/n3sread.h"
#include "reading/comments.h"
#include "reading/formats.h"
#include "reading/front.h"
#include "reading/fvar.h"
#include "server/errors.h"
#include "tsetfixture.h"

namespace {

struct Call {
  std::string hook;
  int key;
  std::string skey;
};
// The hooks are free functions without access to the fixture, so they record here, and SetUp
// clears the list for each test.
std::vector<Call> Calls;

// Nodes count from 1, so the first c floats stay untouched and the array needs room for 4 * c.
// Node 2, component 1 gets 21, which tells both a wrong node and a wrong component.
void fill(float* values, int c) {
  for (int i = 1; i <= 3; ++i)
    for (int k = 0; k < c; ++k) values[i * c + k] = static_cast<float>(10 * i + k);
}

}  // namespace

// Defined outside the unnamed namespace, because the loading layer has to reach it by name when
// the program is linked.
int readestet_scal(int num, float* values, int, float) {
  Calls.push_back({"estet scalar", num, ""});
  fill(values, 1);
  return 0;
}
int readestet_vect(int num, float* values, int, float) {
  Calls.push_back({"estet vector", num, ""});
  fill(values, 3);
  return 0;
}

namespace {

class Foreign : public ::testing::Test {
 protected:
  void SetUp() override {
    corvexa_test::reset_part_store();
    corvexa_test::reset_time_state();
    vars_free_all();
    Calls.clear();
    Number_unodes = 3;
    slot_ = corvexa_test::add_test_part(1, 3);
    ASSERT_GE(slot_, 0);
    PART* p = Parts[slot_];
    ASSERT_EQ(inpart_alloc(slot_, FNODE_MAP, 0, 4, 0, 1), 1);
    // With each part node mapped to the same file node, values in the part can be compared
    // directly with those from fill.
    for (int i = 1; i <= 3; ++i) p->fnode_map[i] = i;
    p->node_map_flag = 1;
    // Two elements of type 3, the ones whose values the per-element test reads.
    p->ne[3] = 2;
  }
  void TearDown() override {
    corvexa_test::reset_part_store();
    corvexa_test::reset_time_state();
    Data_format = 0;
    Number_unodes = 0;
  }
  // The key goes into the variable's file name field. For ESTET it is a number in text form, which
  // the hook receives as an int.
  int var(int type, int location, const char* name, const char* key) {
    int v = corvexa_test::make_var(VORIG_MODEL, type, 1);
    EXPECT_EQ(vars_info_alloc_init(v, 0, 0, 0), 1);
    Vars[v]->modl.tset = 1;
    Vars[v]->vref = static_cast<uint32_t>(location);
    snprintf(Vars[v]->name, VAR_NAME_LEN, "%s", name);
    snprintf(Vars[v]->modl.r->fname, VFIN_FNAME_LEN, "%s", key);
    return v;
  }
  int slot_ = -1;
};

}  // namespace

TEST_F(Foreign, VectorsGoThroughTheVectorHookAndTensorsReadNothing) {
  // the neutral-file reader is linked in (its own tests read real files); ESTET takes the same path
  Data_format = DF_ESTET;
  const int u = var(VECTOR, PER_NODE, "a rather long variable name", "7");
  ASSERT_EQ(act_fvar(u, FVAR_ALL_PARTS), 0);
  // One call must bring all three components, not one call for each of them.
  ASSERT_EQ(Calls.size(), 1u);
  EXPECT_EQ(Calls[0].hook, "estet vector");
  EXPECT_EQ(Calls[0].key, 7);
  const float* v = Parts[slot_]->va[u]->rn->v;
  for (int i = 1; i <= 3; ++i)
    for (int k = 0; k < 3; ++k) EXPECT_FLOAT_EQ(v[3 * i + k], static_cast<float>(10 * i + k));
  // The comment line keeps the first 20 characters of the variable name.
  EXPECT_STREQ(Comment_lines[COMMENT_VAR_BASE + u], "a rather long variab");
  EXPECT_TRUE(Vars[u]->modl.r->vf_flags & VF_PREPARED) << "whole-file values";

  const int p = var(SCALAR, PER_NODE, "p", "3");
  ASSERT_EQ(act_fvar(p, FVAR_ALL_PARTS), 0);
  ASSERT_EQ(Calls.size(), 2u);
  EXPECT_EQ(Calls[1].hook, "estet scalar");
  EXPECT_FLOAT_EQ(Parts[slot_]->va[p]->rn->v[2], 20.0f);

  const int t = var(TENSOR, PER_NODE, "t", "4");
  // The tensor load succeeds and makes the variable active although no hook is called, so an
  // active variable does not prove that values were read.
  EXPECT_EQ(act_fvar(t, FVAR_ALL_PARTS), 0);
  EXPECT_EQ(Calls.size(), 2u) << "no hook for a tensor";
  EXPECT_TRUE(Vars[t]->active);
}

TEST_F(Foreign, PerElementValuesOfTheResultsFormatAreFilledByItsReader) {
  Data_format = DF_ABAQUS;
  const int s = var(SCALAR, PER_ELEM, "s", "S11 section");
  act_fvar(s, FVAR_ALL_PARTS);
  // The scalar hook above serves another format and must stay out of this load.
  EXPECT_TRUE(Calls.empty());
  // the reader makes the element storage itself; with no increments scanned every element reads 0
  ASSERT_TRUE(Parts[slot_]->va[s] && Parts[slot_]->va[s]->re && Parts[slot_]->va[s]->re->e[3]);
  for (int e = 0; e < 2; ++e) EXPECT_EQ(Parts[slot_]->va[s]->re->e[3][e][0], 0.0f);
}

TEST_F(Foreign, AMissingHookFailsTheLoad) {
  // the mesh-plus-results reader finds no results file
  Data_format = DF_N3S;
  const int p = var(SCALAR, PER_NODE, "p", "1");
  // Ties the variable to position entry 4, so that the load gets as far as opening the results
  // file, which does not exist.
  N3s_var_pos[4] = 1;
  N3svarn[p][0] = 4;
  snprintf(N3s_resu_name, sizeof N3s_resu_name, "no such results file");
  EXPECT_EQ(act_fvar(p, FVAR_ALL_PARTS), CXE_OPEN);
  // A failed load must not leave the variable marked as loaded.
  EXPECT_FALSE(Vars[p]->active);
}
