// "compute gradient", "compute divergence" and "compute normal" over the link, and their
// re-evaluation from the definitions.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "calc/calccmd.h"
#include "calc/compval.h"
#include "blockmesh.h"
#include "calcfixture.h"
#include "elemfixture.h"
#include "hexgrid.h"
#include "linkpair.h"
#include "model/elemtables.h"
#include "model/part.h"
#include "model/pvar.h"
#include "model/vars.h"
#include "server/errors.h"
#include "server/flags.h"

namespace {

// Drives the compute handlers over a link: a helper queues a whole request, calls the handler
// directly and gathers its integer replies, after which the tests find the new variable by name
// and inspect its definition and node values. The order of sending is the protocol: part count,
// part numbers, inputs, optional float, a 1, the name and the target, which is -1 unless an
// existing variable is redefined. Re-evaluation is tested by spoiling stored values and then
// calling re_compute_scalar or re_compute_vector, which have to rebuild them from the stored
// definition.
std::vector<int> run(int (*handler)(), const std::vector<int>& inputs, const std::string& name, int target = -1,
                     bool has_inputs = true, const std::vector<int>& parts = {1}, const float* constant = nullptr) {
  corvexa_test::LinkPair link;
  EXPECT_TRUE(link.ok());
  link.send_int(static_cast<int>(parts.size()));
  link.send_ints(parts);
  if (has_inputs)
    for (int v : inputs) link.send_int(v);
  if (constant) link.send_float(*constant);
  link.send_int(1);
  link.send_string(name);
  link.send_int(target);
  handler();
  std::vector<int> replies;
  while (!link.drained()) replies.push_back(link.recv_int());
  return replies;
}

class GradCommands : public corvexa_test::CommandTest {
 protected:
  // Cx_err is a global that a refused computation leaves set, so it is cleared here even when a
  // test stops early at an ASSERT.
  void TearDown() override {
    Cx_err = 0;
    CommandTest::TearDown();
  }
  // Node rows are one-based and packed, so node n starts at floats * n: for a vector, node 1
  // occupies v[3] to v[5]. The pointer is writable, which lets tests spoil values before a
  // re-evaluation.
  float* node(int v, int n, int floats) { return Parts[slot_]->va[v]->rn->v + floats * n; }
  void expect_gradient(int v, const char* what) {
    for (int n = 1; n <= Parts[slot_]->nnode; ++n) {
      EXPECT_NEAR(node(v, n, 3)[0], 2.0f, 2e-5f) << what << " node " << n;
      EXPECT_NEAR(node(v, n, 3)[1], 3.0f, 2e-5f) << what << " node " << n;
      EXPECT_NEAR(node(v, n, 3)[2], -1.0f, 2e-5f) << what << " node " << n;
    }
  }
};

TEST_F(GradCommands, GradientSelectors) {
  PART* p = Parts[slot_];
  auto linear = [p](int n) { return 2 * p->coords[0][n] + 3 * p->coords[1][n] - p->coords[2][n]; };
  int s = var(SCALAR, PER_NODE, [=](int n, int) { return linear(n); });
  // Just component 1 is non-zero, so the magnitude equals linear + 10 wherever that sum is
  // positive. The added constant has no slope, so the magnitude has the same gradient as the
  // scalar.
  int vec = var(VECTOR, PER_NODE, [=](int n, int c) { return c == 1 ? linear(n) + 10.0f : 0.0f; });
  int inactive = var(SCALAR, PER_NODE, [](int, int) { return 0.0f; }, false);

  EXPECT_EQ(run(compute_gradient, {s, vec, 0}, "g0"), (std::vector<int>{1, 1, 1}));
  int g0 = named("g0");
  ASSERT_GT(g0, 0);
  EXPECT_EQ(Vars[g0]->type, VECTOR);
  // The scalar goes to src[0] and the vector to src[3], and both are stored whichever one the
  // selector picks.
  EXPECT_EQ(How_NCV_var[g0]->kind, 4);
  EXPECT_EQ(How_NCV_var[g0]->src[0], s);
  EXPECT_EQ(How_NCV_var[g0]->src[3], vec);
  EXPECT_EQ(How_NCV_var[g0]->selector, 0);
  expect_gradient(g0, "selector 0");
  for (int n = 1; n <= p->nnode; ++n) node(g0, n, 3)[0] = -1.0f;
  EXPECT_EQ(re_compute_vector(g0, 0), 1);
  expect_gradient(g0, "re-evaluated");

  // Selector 1 checks the vector only: an inactive scalar beside it does not matter.
  EXPECT_EQ(run(compute_gradient, {inactive, vec, 1}, "g1"), (std::vector<int>{1, 1, 1}));
  int g1 = named("g1");
  ASSERT_GT(g1, 0);
  EXPECT_EQ(How_NCV_var[g1]->src[0], inactive);
  EXPECT_EQ(How_NCV_var[g1]->src[3], vec);
  expect_gradient(g1, "selector 1");
  // Selector 0 with that inactive scalar is refused.
  EXPECT_EQ(run(compute_gradient, {inactive, vec, 0}, "bad"), (std::vector<int>{1, -1}));
  EXPECT_EQ(named("bad"), -1);

  // Selector 2: accepted and stored; the worker refuses it and writes nothing.
  EXPECT_EQ(run(compute_gradient, {s, vec, 2}, "g2"), (std::vector<int>{1, 1, 1}));
  int g2 = named("g2");
  ASSERT_GT(g2, 0);
  EXPECT_EQ(How_NCV_var[g2]->selector, 2);
  // The reply does not report the worker's failure: the variable exists, and the failure shows in
  // defined staying 0 and in Cx_err.
  EXPECT_EQ(Parts[slot_]->va[g2]->defined, 0);
  EXPECT_EQ(Cx_err, CXE_CONDITION);
  Cx_err = 0;
}

TEST_F(GradCommands, DivergenceAndRedefinition) {
  PART* p = Parts[slot_];
  // The field is the position itself, so its divergence is 1 + 1 + 1 = 3 at each node.
  int x = var(VECTOR, PER_NODE, [p](int n, int c) { return p->coords[c][n]; });
  EXPECT_EQ(run(compute_divergence, {x}, "div"), (std::vector<int>{1, 1, 1}));
  int d = named("div");
  ASSERT_GT(d, 0);
  EXPECT_EQ(Vars[d]->type, SCALAR);
  EXPECT_EQ(How_NCV_var[d]->kind, 2);
  EXPECT_EQ(How_NCV_var[d]->src[3], x);
  for (int n = 1; n <= p->nnode; ++n) EXPECT_NEAR(node(d, n, 1)[0], 3.0f, 2e-5f) << n;
  for (int n = 1; n <= p->nnode; ++n) node(d, n, 1)[0] = 0.0f;
  EXPECT_EQ(re_compute_scalar(d, 0), 1);
  for (int n = 1; n <= p->nnode; ++n) EXPECT_NEAR(node(d, n, 1)[0], 3.0f, 2e-5f) << n;
  // A redefinition keeps the words the divergence does not set.
  How_NCV_var[d]->src[0] = 77;
  How_NCV_var[d]->selector = 1;
  // Passing d as the target redefines the variable in place. The 77 and the selector 1 are markers
  // that a reset of the whole definition would wipe.
  EXPECT_EQ(run(compute_divergence, {x}, "div", d), (std::vector<int>{1, 1, 1}));
  EXPECT_EQ(How_NCV_var[d]->kind, 2);
  EXPECT_EQ(How_NCV_var[d]->src[0], 77);
  EXPECT_EQ(How_NCV_var[d]->selector, 1);
  // A vector target does not take a scalar result.
  EXPECT_EQ(run(compute_divergence, {x}, "div2", x), (std::vector<int>{1, -1}));
}

TEST_F(GradCommands, NormalIsPerElement) {
  // The hexa grid's per-node variables do not matter: the normals are per element, and a volume
  // part keeps its rows as they were.
  var(SCALAR, PER_NODE, [](int, int) { return 1.0f; });
  // With no inputs the request goes from the part list straight to the 1 and the name, and the
  // reply is one integer shorter.
  EXPECT_EQ(run(compute_part_normal, {}, "nrm", -1, false), (std::vector<int>{1, 1}));
  int v = named("nrm");
  ASSERT_GT(v, 0);
  EXPECT_EQ(Vars[v]->type, VECTOR);
  EXPECT_EQ(static_cast<int>(Vars[v]->vref), PER_ELEM);
  EXPECT_EQ(How_NCV_var[v]->kind, 27);
  // Element storage is allocated even though the volume part gets no normals; defined stays 0
  // because nothing was computed into it.
  ASSERT_NE(Parts[slot_]->va[v]->re, nullptr);
  EXPECT_EQ(Parts[slot_]->va[v]->defined, 0);
  EXPECT_EQ(re_compute_vector(v, 0), 1);
}

TEST_F(GradCommands, OffsetVariable) {
  PART* p = Parts[slot_];
  int surface = corvexa_test::make_top_surface(2, 2, 2, 2.0f);
  ASSERT_GE(surface, 0);
  // Requests name parts by gui_part_num while Parts is indexed by slot, so the surface's slot has
  // to be translated before it is sent.
  const std::vector<int> on_surface = {Parts[surface]->gui_part_num};
  int s = var(SCALAR, PER_NODE, [p](int n, int) { return 2 * p->coords[0][n] + 3 * p->coords[1][n] - p->coords[2][n]; });
  const float half = 0.5f;
  EXPECT_EQ(run(compute_offset_variable, {s}, "off", -1, true, on_surface, &half), (std::vector<int>{1, 1, 1}));
  int v = named("off");
  ASSERT_GT(v, 0);
  EXPECT_EQ(Vars[v]->type, SCALAR);
  EXPECT_EQ(How_NCV_var[v]->kind, 60);
  EXPECT_EQ(How_NCV_var[v]->src[0], s);
  EXPECT_EQ(How_NCV_var[v]->fparm[0], 0.5f);
  PART* q = Parts[surface];
  ASSERT_TRUE(q->va && q->va[v] && q->va[v]->rn);
  // The surface lies at z = 2 and the offset of 0.5 leads into the block, so the field is read at
  // z = 1.5. For a surface node at (1, 1, 2) that gives 2 + 3 - 1.5 = 3.5.
  auto expect_values = [&](const char* what) {
    for (int n = 1; n <= q->nnode; ++n)
      EXPECT_NEAR(q->va[v]->rn->v[n], 2 * q->coords[0][n] + 3 * q->coords[1][n] - 1.5f, 1e-4) << what << " " << n;
  };
  expect_values("computed");
  // The re-evaluation after a time change brings them back.
  for (int n = 1; n <= q->nnode; ++n) q->va[v]->rn->v[n] = 0.0f;
  EXPECT_EQ(re_compute_scalar(v, 0), 1);
  expect_values("re-evaluated");
  // A vector source is stored in word 10; tensor and inactive sources are refused.
  int vec = var(VECTOR, PER_NODE, [p](int n, int c) { return p->coords[c][n]; });
  EXPECT_EQ(run(compute_offset_variable, {vec}, "offv", -1, true, on_surface, &half), (std::vector<int>{1, 1, 1}));
  int ov = named("offv");
  ASSERT_GT(ov, 0);
  ASSERT_TRUE(q->va[ov] && q->va[ov]->rn);
  EXPECT_EQ(Vars[ov]->type, VECTOR);
  EXPECT_EQ(How_NCV_var[ov]->src[3], vec);
  EXPECT_NEAR(q->va[ov]->rn->v[3 * 1 + 2], 1.5f, 1e-4);
  int ten = var(TENSOR, PER_NODE, [](int, int) { return 1.0f; });
  EXPECT_EQ(run(compute_offset_variable, {ten}, "offt", -1, true, on_surface, &half), (std::vector<int>{1, -1}));
  int off = var(SCALAR, PER_NODE, [](int, int) { return 1.0f; }, false);
  EXPECT_EQ(run(compute_offset_variable, {off}, "offi", -1, true, on_surface, &half), (std::vector<int>{1, -1}));
  EXPECT_EQ(named("offt"), -1);
  EXPECT_EQ(named("offi"), -1);
  // An active source whose in-use flag is clear passes the check.
  int loose = var(SCALAR, PER_NODE, [](int, int) { return 1.0f; });
  Vars[loose]->used = 0;
  EXPECT_EQ(run(compute_offset_variable, {loose}, "offl", -1, true, on_surface, &half), (std::vector<int>{1, 1, 1}));
}

}  // namespace
