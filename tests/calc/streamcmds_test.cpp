// "compute stream" in-process: the definition words, the location taken from the sources, and
// an existing companion target that stays a companion with nothing computed.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "calc/calccmd.h"
#include "calc/stream.h"
#include "calc/compval.h"
#include "calcfixture.h"
#include "linkpair.h"
#include "model/pvar.h"
#include "model/vars.h"
#include "tsetfixture.h"

namespace {

// Sends the whole request up front, because compute_stream() runs in this same thread and nobody
// could answer it midway. The send order must match the order in which the command reads: part
// count, parts, velocity, density, constant density, name flag, optional name, target.
std::vector<int> run_stream(int vel, int den, float rho, const std::string& name, int target) {
  corvexa_test::LinkPair link;
  EXPECT_TRUE(link.ok());
  link.send_int(1);
  link.send_ints({1});
  link.send_int(vel);
  link.send_int(den);
  link.send_float(rho);
  link.send_int(name.empty() ? 0 : 1);
  if (!name.empty()) link.send_string(name);
  link.send_int(target);
  compute_stream();
  // Reading until the link is drained keeps the number of replies part of the result, so a missing
  // or extra reply also fails the comparison with Done.
  std::vector<int> replies;
  while (!link.drained()) replies.push_back(link.recv_int());
  return replies;
}

// One reply each for the part count, the accepted request and the finished computation.
const std::vector<int> Done = {1, 1, 1};

class StreamCommand : public corvexa_test::CommandTest {};

TEST_F(StreamCommand, DefinitionWordsAndLocation) {
  int vel = var(VECTOR, PER_NODE, [](int, int c) { return c == 0 ? 1.0f : 0.0f; });
  EXPECT_EQ(run_stream(vel, -1, 1.0f, "psi", -1), Done);
  int v = named("psi");
  ASSERT_GE(v, 1);
  EXPECT_EQ(Vars[v]->vref, static_cast<uint32_t>(PER_NODE));
  const NCV_DEF* d = How_NCV_var[v];
  ASSERT_NE(d, nullptr);
  EXPECT_EQ(d->kind, 14);
  // src[0] holds the density variable, -1 when the constant in fparm[0] is used instead; src[3]
  // holds the velocity.
  EXPECT_EQ(d->src[0], -1);
  EXPECT_EQ(d->src[3], vel);
  EXPECT_FLOAT_EQ(d->fparm[0], 1.0f);
  // A per-element density makes the result per element; an inactive one is no source.
  int rho_e = var(SCALAR, PER_ELEM, [](int, int) { return 1.0f; });
  EXPECT_EQ(run_stream(vel, rho_e, 0.0f, "psi_e", -1), Done);
  EXPECT_EQ(Vars[named("psi_e")]->vref, static_cast<uint32_t>(PER_ELEM));
  // The last argument leaves the variable inactive, so its PER_ELEM location must not reach the
  // result.
  int off = var(SCALAR, PER_ELEM, [](int, int) { return 1.0f; }, false);
  EXPECT_EQ(run_stream(vel, off, 1.0f, "psi_off", -1), Done);
  EXPECT_EQ(Vars[named("psi_off")]->vref, static_cast<uint32_t>(PER_NODE));
  EXPECT_EQ(How_NCV_var[named("psi_off")]->src[0], off) << "stored as received";
}

TEST_F(StreamCommand, CompanionTargetStaysACompanion) {
  int vel = var(VECTOR, PER_NODE, [](int, int c) { return c == 0 ? 1.0f : 0.0f; });
  int comp = corvexa_test::make_var(VORIG_COMPANION, SCALAR, 1);
  ASSERT_GE(comp, 1);
  Vars[comp]->active = 0;
  ASSERT_EQ(inpvar_alloc(slot_, 0, comp, PER_NODE, 1), 1);
  // A marker value: a computation writing to this node would replace it.
  Parts[slot_]->va[comp]->rn->v[1] = 42.0f;
  // With an empty name the flag goes out as 0 and no string follows, so the target slot alone
  // selects the variable.
  EXPECT_EQ(run_stream(vel, -1, 1.0f, "", comp), Done);
  EXPECT_EQ(Vars[comp]->origin, VORIG_COMPANION);
  EXPECT_EQ(Parts[slot_]->va[comp]->rn->v[1], 42.0f) << "no worker ran";
  // The definition is recorded even though the values stay untouched.
  ASSERT_NE(How_NCV_var[comp], nullptr);
  EXPECT_EQ(How_NCV_var[comp]->kind, 14);
}

}  // namespace
