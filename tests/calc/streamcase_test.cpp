// "compute stream", the location conversions and "compute comp query" through the real server
// on the generated field dataset (a hexa8 part 1 and a unit quad4 part 2 at x 5..6, y 0..1).
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "support/fieldcase.h"
#include "support/harness.h"
#include "support/peerlink.h"
#include "support/querycase.h"

using namespace corvexa_test;

namespace {

const std::vector<int> Done = {1, 1, 1};
const std::vector<int> Refused = {1, -1};

class StreamCase : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = make_temp_dir("streamcase");
    write_field_dataset(dir_);
    ServerOptions o;
    o.workdir = dir_;
    s_ = std::make_unique<ServerSession>(o);
    ASSERT_TRUE(s_->start());
    ASSERT_TRUE(open_field_dataset(*s_, dir_)) << s_->stderr_text();
    for (const char* n : {"vel", "rho2", "re", "rn", "ts"}) {
      slots_[n] = field_slot(dir_, n);
      ASSERT_EQ(field_activate(*s_, slots_[n], field_var(n).type_ref), 0) << n;
    }
    slots_["energy_e"] = field_slot(dir_, "energy_e");  // left inactive
  }
  void TearDown() override {
    if (s_ && s_->ok()) {
      s_->command("Exit");
      EXPECT_EQ(s_->wait_exit(), 0);
    }
  }
  int slot(const char* n) { return slots_[n]; }
  std::vector<int> stream(const std::vector<int>& parts, int vel, int den, float rho, const std::string& name,
                          int target = -1) {
    ServerSession& s = *s_;
    s.command("compute stream");
    s.send_int(static_cast<int>(parts.size()));
    std::vector<int> r{s.recv_int()};
    s.send_ints(parts);
    s.send_int(vel);
    s.send_int(den);
    s.send_float(rho);
    s.send_int(name.empty() ? 0 : 1);
    if (!name.empty()) s.send_string(name);
    s.send_int(target);
    r.push_back(s.recv_int());
    if (r.back() == 1) r.push_back(s.recv_int());
    return r;
  }
  // A conversion, the target sent before the name.
  std::vector<int> convert(const char* cmd, int source, const std::string& name, int target = -1) {
    ServerSession& s = *s_;
    s.command(cmd);
    s.send_int(2);
    std::vector<int> r{s.recv_int()};
    s.send_ints({kFieldHexa, kFieldQuad});
    s.send_int(source);
    s.send_int(target);
    s.send_int(name.empty() ? 0 : 1);
    if (!name.empty()) s.send_string(name);
    r.push_back(s.recv_int());
    if (r.back() == 1) r.push_back(s.recv_int());
    return r;
  }
  std::vector<int> comp_query(const std::vector<int>& parts, int other, int type, const std::vector<float>& times,
                              int link, const std::string& name, int target = -1) {
    return corvexa_test::comp_query(*s_, parts, other, type, times, link, name, target);
  }
  std::string dir_;
  std::map<std::string, int> slots_;
  std::unique_ptr<ServerSession> s_;
};

TEST_F(StreamCase, StreamOfUniformFlowOnTheQuad) {
  ServerSession& s = *s_;
  EXPECT_EQ(stream({kFieldQuad}, slot("vel"), -1, 1.0f, "psi"), Done) << s.stderr_text();
  FieldEntry e = field_result(s, "psi");
  ASSERT_GE(e.slot, 0);
  EXPECT_EQ(e.cls, 0);
  EXPECT_EQ(e.vref, 4);  // the velocity's location
  // Nodes (5,0), (6,0), (6,1), (5,1) with velocity (1, 0, 0): psi = -y from 0 at the first node.
  std::vector<float> psi = field_node_values(s, kFieldQuad, e.slot, false);
  ASSERT_EQ(psi.size(), 5u);  // from node 1
  const float want[4] = {0, 0, -1, -1};
  for (int k = 0; k < 4; ++k) EXPECT_NEAR(psi[k + 1], want[k], 1e-5) << k;
  // A density variable of 2 doubles it; it is recomputed at the next time change.
  EXPECT_EQ(stream({kFieldQuad}, slot("vel"), slot("rho2"), 0.0f, "psi2"), Done);
  FieldEntry e2 = field_result(s, "psi2");
  field_update(s, 1.0f);
  std::vector<float> psi2 = field_node_values(s, kFieldQuad, e2.slot, false);
  ASSERT_EQ(psi2.size(), 5u);
  for (int k = 0; k < 4; ++k) EXPECT_NEAR(psi2[k + 1], 2 * want[k], 1e-5) << k;
}

TEST_F(StreamCase, StreamLocationAndDensityRules) {
  ServerSession& s = *s_;
  // A per-element density makes the result per element.
  EXPECT_EQ(stream({kFieldQuad}, slot("vel"), slot("re"), 0.0f, "psi_e"), Done);
  EXPECT_EQ(field_result(s, "psi_e").vref, 1);
  // An inactive density is no source: the result follows the velocity alone.
  EXPECT_EQ(stream({kFieldQuad}, slot("vel"), slot("energy_e"), 1.0f, "psi_i"), Done);
  FieldEntry i = field_result(s, "psi_i");
  EXPECT_EQ(i.vref, 4);
  std::vector<float> psi = field_node_values(s, kFieldQuad, i.slot, false);
  ASSERT_EQ(psi.size(), 5u);
  EXPECT_NEAR(psi[3], -1.0f, 1e-5);
  // A velocity that is not in use is refused at the check.
  EXPECT_EQ(stream({kFieldQuad}, 290, -1, 1.0f, "bad"), Refused);
  EXPECT_EQ(field_result(s, "bad").slot, -1);
}

TEST_F(StreamCase, NodeAndElementConversions) {
  ServerSession& s = *s_;
  EXPECT_EQ(convert("compute node from elem", slot("re"), "re_n"), Done) << s.stderr_text();
  FieldEntry n = field_result(s, "re_n");
  EXPECT_EQ(n.vref, 4);
  EXPECT_EQ(n.cls, 0);
  const float re0 = field_var("re").value(0, kFieldQuad)[0];
  for (int part : {kFieldHexa, kFieldQuad}) {
    std::vector<float> v = field_node_values(s, part, n.slot, false);
    ASSERT_GE(v.size(), 5u);
    for (size_t k = 1; k < v.size(); ++k) EXPECT_NEAR(v[k], re0, 1e-5) << part << " node " << k;
  }
  // A per-node source is refused by node-from-elem, a per-element one by elem-from-node.
  EXPECT_EQ(convert("compute node from elem", slot("rn"), "no1"), Refused);
  EXPECT_EQ(convert("compute elem from node", slot("re"), "no2"), Refused);
  // Per-node to per-element and back gives the source; re-evaluated at the time change.
  EXPECT_EQ(convert("compute elem from node", slot("rn"), "rn_e"), Done);
  FieldEntry e = field_result(s, "rn_e");
  EXPECT_EQ(e.vref, 1);
  EXPECT_EQ(convert("compute node from elem", e.slot, "rn_back"), Done);
  field_update(s, 1.0f);
  const float rn1 = field_var("rn").value(1, kFieldQuad)[0];
  std::vector<float> back = field_node_values(s, kFieldQuad, field_result(s, "rn_back").slot, false);
  ASSERT_EQ(back.size(), 5u);
  for (size_t k = 1; k < back.size(); ++k) EXPECT_NEAR(back[k], rn1, 1e-5) << k;
  // A vector source gives a vector result.
  EXPECT_EQ(convert("compute elem from node", slot("vel"), "vel_e"), Done);
  FieldEntry ve = field_result(s, "vel_e");
  EXPECT_EQ(ve.cls, 1);
  EXPECT_EQ(ve.vref, 1);
}

TEST_F(StreamCase, ConversionNameBeforeTargetIsMisread) {
  ServerSession& s = *s_;
  // The client sends has_name 0 and target -1 in the wrong order: the server takes 0 as the target
  // and -1 as has_name, waits for a name, and refuses target 0.
  s.command("compute node from elem");
  s.send_int(1);
  EXPECT_EQ(s.recv_int(), 1);
  s.send_ints({kFieldQuad});
  s.send_int(slot("re"));
  s.send_int(0);
  s.send_int(-1);
  s.send_string("late");
  EXPECT_EQ(s.recv_int(), -1);
  EXPECT_EQ(field_result(s, "late").slot, -1);
}

TEST_F(StreamCase, ComparativeQueryExchange) {
  ServerSession& s = *s_;
  // No time values: the first 1 and nothing more; the next command is answered.
  EXPECT_EQ(comp_query({kFieldHexa, kFieldQuad}, slot("rn"), 0, {}, -1, "none"), std::vector<int>{1});
  EXPECT_EQ(field_result(s, "none").slot, -1);
  // A link that names no open peer and a type of no class are refused with nothing created.
  EXPECT_EQ(comp_query({kFieldHexa}, slot("rn"), 0, {0.0f, 1.0f}, 3, "nolink"), (std::vector<int>{1, 1, -1}));
  EXPECT_EQ(comp_query({kFieldHexa}, slot("rn"), 7, {0.0f, 1.0f}, -1, "notype"), (std::vector<int>{1, 1, -1}));
  EXPECT_EQ(field_result(s, "nolink").slot, -1);
  EXPECT_EQ(field_result(s, "notype").slot, -1);
  // Local sampling: a per-node result of the asked class.
  EXPECT_EQ(comp_query({kFieldHexa, kFieldQuad}, slot("rn"), 0, {0.0f, 1.0f}, -1, "cq"), Done) << s.stderr_text();
  FieldEntry e = field_result(s, "cq");
  ASSERT_GE(e.slot, 0);
  EXPECT_EQ(e.cls, 0);
  EXPECT_EQ(e.vref, 4);
  EXPECT_EQ(comp_query({kFieldQuad}, slot("vel"), 1, {0.0f}, -1, "cqv"), Done);
  EXPECT_EQ(field_result(s, "cqv").cls, 1);
  field_update(s, 1.0f);
  EXPECT_EQ(field_node_values(s, kFieldQuad, e.slot, false).size(), 5u);
}

}  // namespace

namespace {

// A second server linked by "compq server listen" / "compq server connect": the link is open, so
// the request is accepted and recorded; a position with no link is refused.
TEST_F(StreamCase, ComparativeQueryOverAPeerLink) {
  ServerSession& b = *s_;
  ServerSession a;
  ASSERT_TRUE(a.start());
  const int port = free_port();
  a.command("compq server listen");
  a.send_int(port);
  ASSERT_EQ(a.recv_int(), 1);
  b.command("compq server connect");
  b.send_int(port);
  b.send_string("127.0.0.1");
  ASSERT_EQ(b.recv_int(), 1);
  ASSERT_EQ(b.recv_int(), 0);
  EXPECT_EQ(comp_query({kFieldQuad}, 1, 0, {0.0f}, 1, "cq1"), (std::vector<int>{1, 1, -1}));
  EXPECT_EQ(comp_query({kFieldQuad}, 1, 0, {0.0f}, 0, "cq0"), Done) << b.stderr_text();
  FieldEntry e = field_result(b, "cq0");
  ASSERT_GE(e.slot, 0);
  EXPECT_EQ(e.vref, 4);
  a.command("Exit");
  EXPECT_EQ(a.wait_exit(), 0);
}

}  // namespace

namespace {

// Link -1: the sampled variable equals its source at every node of both parts, per-node and
// per-element sources alike, and is sampled again at the next "update result".
TEST_F(StreamCase, LocalComparativeQueryEqualsTheSource) {
  ServerSession& s = *s_;
  struct Case {
    const char* source;
    int type;
    bool vector;
  };
  const Case cases[] = {{"rn", 0, false}, {"re", 0, false}, {"vel", 1, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.source);
    const std::string name = std::string("cq_") + c.source;
    ASSERT_EQ(comp_query({kFieldHexa, kFieldQuad}, slot(c.source), c.type, {0.0f, 1.0f}, -1, name), Done)
        << s.stderr_text();
    const int v = field_result(s, name).slot;
    ASSERT_GE(v, 1);
    for (int part : {kFieldHexa, kFieldQuad}) {
      const std::vector<float> got = field_node_values(s, part, v, c.vector);
      const std::vector<float> want = field_var(c.source).value(0, part);
      const size_t w = want.size();
      ASSERT_EQ(got.size(), w * ((part == kFieldHexa ? kFieldHexaNodes : kFieldQuadNodes) + 1)) << part;
      for (size_t k = w; k < got.size(); ++k) EXPECT_NEAR(got[k], want[k % w], 1e-5) << part << " " << k;
    }
  }
  field_update(s, 1.0f);
  const std::vector<float> again = field_node_values(s, kFieldHexa, field_result(s, "cq_rn").slot, false);
  ASSERT_EQ(again.size(), static_cast<size_t>(kFieldHexaNodes + 1));
  for (int n = 1; n <= kFieldHexaNodes; ++n) EXPECT_NEAR(again[n], field_var("rn").value(1, kFieldHexa)[0], 1e-5);
}

// A server holding a different case (the query grid over [0,1]^3, which has no such variable)
// samples this field dataset over a link: every node takes the peer's values.
TEST_F(StreamCase, ComparativeQueryTakesThePeersValues) {
  ServerSession& peer = *s_;
  const std::string dir = make_temp_dir("streamcase_q");
  ServerSession q;
  std::vector<int> clients;
  ASSERT_TRUE(open_query_case(q, dir, QueryCase{2, 2, 2}, &clients)) << q.stderr_text();
  ASSERT_EQ(link_pair(peer, q), (std::vector<int>{1, 0}));
  auto query = [&](int other, int type, const char* name) {
    return corvexa_test::comp_query(q, clients, other, type, {0.0f}, 0, name);
  };
  EXPECT_EQ(query(slot("rn"), 0, "peer_rn"), Done) << q.stderr_text();
  EXPECT_EQ(query(slot("vel"), 1, "peer_vel"), Done) << q.stderr_text();
  const std::vector<float> rn = field_node_values(q, clients[0], field_result(q, "peer_rn").slot, false);
  const std::vector<float> vel = field_node_values(q, clients[0], field_result(q, "peer_vel").slot, true);
  ASSERT_EQ(rn.size(), 28u);
  ASSERT_EQ(vel.size(), 3u * 28u);
  const float want_rn = field_var("rn").value(0, kFieldHexa)[0];
  const std::vector<float> want_vel = field_var("vel").value(0, kFieldHexa);
  for (int n = 1; n <= 27; ++n) {
    EXPECT_NEAR(rn[n], want_rn, 1e-5) << n;
    for (int c = 0; c < 3; ++c) EXPECT_NEAR(vel[3 * n + c], want_vel[c], 1e-5) << n;
  }
  q.command("Exit");
  EXPECT_EQ(q.wait_exit(), 0);
}

}  // namespace
