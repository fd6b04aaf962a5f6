// "compute comp query" in-process against a recording sampler standing in for the query side:
// the position codes over the parts that exist, the stored definition, the companion turn and
// the re-evaluation, including a link that has closed since.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "calc/compquery.h"
#include "calc/compval.h"
#include "calcfixture.h"
#include "hexgrid.h"
#include "linkpair.h"
#include "model/part.h"
#include "model/pvar.h"
#include "model/vars.h"
#include "server/flags.h"
#include "tsetfixture.h"

namespace {

struct Call {
  int position, other, v, client, link;
};
std::vector<Call>& calls() {
  static std::vector<Call> c;
  return c;
}

}  // namespace

// The sampler the command calls; writes other + node / 1000 at every node.
int query_points_in_case(int position, int other, int v, PART* part, int link) {
  calls().push_back({position, other, v, part->gui_part_num, link});
  PVAR* pv = part->va[v];
  for (int n = 1; n <= part->nnode; ++n) pv->rn->v[n] = static_cast<float>(other) + n / 1000.0f;
  pv->defined = 1;
  return 1;
}

namespace {

struct Request {
  std::vector<int> parts;
  int other;
  int type;
  std::vector<float> times;
  int link;
  std::string name;
  int target;
};

std::vector<int> run(const Request& r) {
  corvexa_test::LinkPair link;
  EXPECT_TRUE(link.ok());
  link.send_int(static_cast<int>(r.parts.size()));
  link.send_ints(r.parts);
  link.send_int(r.other);
  link.send_int(r.type);
  link.send_int(static_cast<int>(r.times.size()));
  if (!r.times.empty()) {
    link.send_floats(r.times);
    link.send_int(r.link);
    link.send_int(r.name.empty() ? 0 : 1);
    if (!r.name.empty()) link.send_string(r.name);
    link.send_int(r.target);
  }
  calls().clear();
  comparative_query();
  std::vector<int> replies;
  while (!link.drained()) replies.push_back(link.recv_int());
  return replies;
}

const std::vector<int> Done = {1, 1, 1};

class CompQuery : public corvexa_test::CommandTest {
 protected:
  void SetUp() override {
    CommandTest::SetUp();
    ASSERT_GE(corvexa_test::make_hex_grid_part(2, 1, 1, 1), 0);
    ASSERT_GE(corvexa_test::make_hex_grid_part(3, 1, 1, 1), 0);
  }
  static std::vector<int> positions() {
    std::vector<int> p;
    for (const Call& c : calls()) p.push_back(c.position);
    return p;
  }
};

TEST_F(CompQuery, PositionCodesOverExistingParts) {
  EXPECT_EQ(run({{1, 2, 3}, 17, 0, {0.0f, 0.5f, 1.0f}, -1, "cq", -1}), Done);
  EXPECT_EQ(positions(), (std::vector<int>{1, 0, 2}));
  const int v = named("cq");
  ASSERT_GE(v, 1);
  for (const Call& c : calls()) {
    EXPECT_EQ(c.other, 17);
    EXPECT_EQ(c.v, v);
    EXPECT_EQ(c.link, -1);
  }
  EXPECT_EQ(Vars[v]->vref, static_cast<uint32_t>(PER_NODE));
  EXPECT_EQ(corvexa_test::tset_times(Vars[v]->modl.tset), (std::vector<float>{0.0f, 0.5f, 1.0f}));
  const NCV_DEF* d = How_NCV_var[v];
  ASSERT_NE(d, nullptr);
  EXPECT_EQ(d->kind, 76);
  EXPECT_EQ(d->src[0], 17);
  EXPECT_EQ(d->src[1], -1);
  EXPECT_EQ(d->npart, 3);
  EXPECT_NEAR(Parts[slot_]->va[v]->rn->v[2], 17.002f, 1e-5);
  // One part alone gets 3; a part the server does not know takes no position.
  EXPECT_EQ(run({{2}, 5, 1, {0.0f}, -1, "one", -1}), Done);
  EXPECT_EQ(positions(), (std::vector<int>{3}));
  EXPECT_EQ(run({{1, 77, 3}, 5, 0, {0.0f}, -1, "gap", -1}), Done);
  EXPECT_EQ(positions(), (std::vector<int>{1, 2}));
}

TEST_F(CompQuery, ReEvaluationSamplesAgainAndAClosedLinkClears) {
  EXPECT_EQ(run({{1, 2}, 9, 0, {0.0f, 1.0f}, -1, "cq", -1}), Done);
  const int v = named("cq");
  calls().clear();
  EXPECT_EQ(re_compute_scalar(v, 0), 1);
  EXPECT_EQ(positions(), (std::vector<int>{1, 2}));
  // The stored link names a peer position that is not open (any more): no sampling, no stale values.
  How_NCV_var[v]->src[1] = 0;
  calls().clear();
  re_compute_scalar(v, 0);
  EXPECT_TRUE(calls().empty());
  for (int n = 1; n <= Parts[slot_]->nnode; ++n) EXPECT_EQ(Parts[slot_]->va[v]->rn->v[n], Undef_value) << n;
  EXPECT_EQ(Parts[slot_]->va[v]->undef, 1);
  EXPECT_EQ(Vars[v]->undef, 1);
}

TEST_F(CompQuery, RefusalsAndEarlyEnd) {
  const int highest = Vsum.highest;
  // No time values: the first 1 only, nothing created.
  EXPECT_EQ(run({{1}, 4, 0, {}, -1, "none", -1}), std::vector<int>{1});
  // A closed or unknown link and a type of no class: -1 at the storage reply.
  EXPECT_EQ(run({{1}, 4, 0, {0.0f}, 2, "link", -1}), (std::vector<int>{1, 1, -1}));
  EXPECT_EQ(run({{1}, 4, 3, {0.0f}, -1, "type", -1}), (std::vector<int>{1, 1, -1}));
  EXPECT_TRUE(calls().empty());
  EXPECT_EQ(Vsum.highest, highest);
  EXPECT_EQ(named("none"), -1);
  EXPECT_EQ(named("link"), -1);
  EXPECT_EQ(named("type"), -1);
}

TEST_F(CompQuery, CompanionTargetIsTurnedAndSampled) {
  int comp = corvexa_test::make_var(VORIG_COMPANION, SCALAR, 1);
  ASSERT_GE(comp, 1);
  Vars[comp]->active = 0;
  ++Vsum.numcmpsca;
  const int companions = Vsum.numcmpsca, count = Vsum.numextsca;
  EXPECT_EQ(run({{1}, 6, 0, {0.0f}, -1, "turned", comp}), Done);
  EXPECT_EQ(Vars[comp]->origin, VORIG_COMPUTED);
  EXPECT_EQ(Vars[comp]->active, 1);
  EXPECT_EQ(Vsum.numcmpsca, companions - 1);
  EXPECT_EQ(Vsum.numextsca, count + 1);
  EXPECT_EQ(positions(), (std::vector<int>{3}));
  // Another existing target is only redefined.
  EXPECT_EQ(run({{1}, 8, 0, {0.0f}, -1, "", comp}), Done);
  EXPECT_TRUE(calls().empty());
  EXPECT_EQ(How_NCV_var[comp]->src[0], 8);
}

}  // namespace
