// The comparative query between real servers on generated hexa grids: a server sampling a
// linked server's variable at its own nodes, the requesting side against this process playing
// the peer (batches, kinds, a peer that goes away), the answering side asked by this process
// (extents, kinds, moving and restoring the time), and the local mode.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "server/ccp.h"
#include "support/fieldcase.h"
#include "support/peerlink.h"
#include "support/querycase.h"

using namespace corvexa_test;

namespace {

constexpr float kUndef = -1.2345e-10f;
constexpr int kWaitSeconds = 30;   // a peer that stops answering fails the receive
const std::vector<int> Done = {1, 1, 1};

using Rows = std::vector<std::vector<float>>;

struct Server {
  std::string dir;
  std::unique_ptr<ServerSession> s;
  std::vector<int> clients;
  bool open(const char* tag, const QueryCase& c) {
    dir = make_temp_dir(tag);
    s = std::make_unique<ServerSession>();
    const bool ok = open_query_case(*s, dir, c, &clients);
    if (!ok) ADD_FAILURE() << s->stderr_text();
    return ok;
  }
  ~Server() {
    if (s && s->ok()) {
      s->command("Exit");
      EXPECT_EQ(s->wait_exit(), 0);
    }
  }
};

float grid_xyz(const QueryCase& c, int node, int d) {
  const int m = node - 1, i = m % (c.nx + 1), j = (m / (c.nx + 1)) % (c.ny + 1), k = m / ((c.nx + 1) * (c.ny + 1));
  const float l[3] = {c.lx, c.ly, c.lz};
  const int idx[3] = {i, j, k}, n[3] = {c.nx, c.ny, c.nz};
  return l[d] * static_cast<float>(idx[d]) / static_cast<float>(n[d]);
}

// ---- The peer side played by this process --------------------------------------------------

struct Request {
  std::string command;
  int mode = -1, var = -1;
  float time = 0.0f;
  std::vector<int> counts;   // batch sizes, the end mark 0 included
  Rows first_points;         // the points of the first batch
};

// Answers one request; answer(batch, points, values) gives the kind and fills the six rows;
// close_after stops (closing the link) after reading that many batches.
bool serve_request(int link, Request* r, const std::function<int(int, const Rows&, Rows&)>& answer,
                   int close_after = -1) {
  char cmd[80] = {};
  int len = 0;
  if (ccrstr(link, 1, cmd, 79, &len) != 0) return false;
  r->command.assign(cmd, static_cast<size_t>(len));
  if (ccrint(link, 1, &r->mode) != 0 || ccrint(link, 1, &r->var) != 0 || ccrflt(link, 1, &r->time) != 0) return false;
  for (int batch = 0;; ++batch) {
    int n = -1;
    if (ccrint(link, 1, &n) != 0) return false;
    r->counts.push_back(n);
    if (n == 0) return true;
    if (n < 0 || n > 10000) return false;
    Rows pts(3, std::vector<float>(static_cast<size_t>(n)));
    float* prow[3] = {pts[0].data(), pts[1].data(), pts[2].data()};
    if (ccrfl2(link, 1, prow, 3, n) != 0) return false;
    if (batch == 0) r->first_points = pts;
    if (batch == close_after) {
      ccend(link);
      return true;
    }
    Rows vals(6, std::vector<float>(static_cast<size_t>(n), kUndef));
    const int kind = answer(batch, pts, vals);
    float* vrow[6];
    for (int k = 0; k < 6; ++k) vrow[k] = vals[k].data();
    if (ccsint(link, kind) != 0 || ccsfl2(link, vrow, 6, n) != 0) return false;
  }
}

// One request as a requesting peer sends it: the status and rows of each batch.
struct Answer {
  int status = -9;
  Rows rows;
};
bool ask(int link, int mode, int var, float time, const std::vector<std::vector<float>>& batches,
         std::vector<Answer>* out) {
  if (ccsstr(link, "get compq points", 16) != 0 || ccsint(link, mode) != 0 || ccsint(link, var) != 0 ||
      ccsflt(link, time) != 0)
    return false;
  for (const std::vector<float>& xyz : batches) {
    const int n = static_cast<int>(xyz.size() / 3);
    Rows pts(3, std::vector<float>(static_cast<size_t>(n)));
    for (int i = 0; i < n; ++i)
      for (int d = 0; d < 3; ++d) pts[d][i] = xyz[static_cast<size_t>(3 * i + d)];
    float* prow[3] = {pts[0].data(), pts[1].data(), pts[2].data()};
    if (ccsint(link, n) != 0 || ccsfl2(link, prow, 3, n) != 0) return false;
    Answer a;
    if (ccrint(link, 1, &a.status) != 0) return false;
    a.rows.assign(6, std::vector<float>(static_cast<size_t>(n)));
    float* vrow[6];
    for (int k = 0; k < 6; ++k) vrow[k] = a.rows[k].data();
    if (ccrfl2(link, 1, vrow, 6, n) != 0) return false;
    out->push_back(a);
  }
  return ccsint(link, 0) == 0;
}

}  // namespace

// A holds [0,1]^3 with f = x + y + z, B a grid of [0,2]^3: B samples A's f and vel at its nodes.
TEST(CompqServers, TwoServersSampleThePeersVariableAtTheirNodes) {
  QueryCase ca{4, 4, 4};
  QueryCase cb{4, 4, 4, 2.0f, 2.0f, 2.0f};
  Server a, b;
  ASSERT_TRUE(a.open("compq_a", ca));
  ASSERT_TRUE(b.open("compq_b", cb));
  ASSERT_EQ(link_pair(*a.s, *b.s), (std::vector<int>{1, 0}));
  ServerSession& sb = *b.s;
  EXPECT_EQ(comp_query(sb, b.clients, QV_F, 0, {0.0f}, 0, "fa"), Done) << sb.stderr_text();
  EXPECT_EQ(comp_query(sb, b.clients, QV_VEL, 1, {0.0f}, 0, "vela"), Done) << sb.stderr_text();
  const FieldEntry fa = field_result(sb, "fa"), vela = field_result(sb, "vela");
  ASSERT_GE(fa.slot, 1);
  ASSERT_GE(vela.slot, 1);
  EXPECT_EQ(fa.vref, 4);
  const std::vector<float> f = field_node_values(sb, b.clients[0], fa.slot, false);
  const std::vector<float> v = field_node_values(sb, b.clients[0], vela.slot, true);
  const int nodes = 125;
  ASSERT_EQ(f.size(), static_cast<size_t>(nodes + 1));
  ASSERT_EQ(v.size(), static_cast<size_t>(3 * (nodes + 1)));
  int inside = 0;
  for (int n = 1; n <= nodes; ++n) {
    const float x = grid_xyz(cb, n, 0), y = grid_xyz(cb, n, 1), z = grid_xyz(cb, n, 2);
    if (x <= 1.0f && y <= 1.0f && z <= 1.0f) {
      ++inside;
      EXPECT_NEAR(f[n], x + y + z, 1e-5) << n;
      EXPECT_NEAR(v[3 * n], x, 1e-5) << n;
      EXPECT_NEAR(v[3 * n + 1], 2 * y, 1e-5) << n;
      EXPECT_NEAR(v[3 * n + 2], 3 * z, 1e-5) << n;
    } else {
      EXPECT_EQ(f[n], kUndef) << n;
      EXPECT_EQ(v[3 * n], kUndef) << n;
    }
  }
  EXPECT_EQ(inside, 27);  // 0, 0.5 and 1 along each axis, the box included

  // Link -1 on A: A's own f at A's own nodes is f itself, with no peer traffic (B, A's peer,
  // never hears of it).
  ServerSession& sa = *a.s;
  EXPECT_EQ(comp_query(sa, a.clients, QV_F, 0, {0.0f}, -1, "self"), Done) << sa.stderr_text();
  const std::vector<float> own = field_node_values(sa, a.clients[0], QV_F, false);
  const std::vector<float> self = field_node_values(sa, a.clients[0], field_result(sa, "self").slot, false);
  ASSERT_EQ(self.size(), own.size());
  for (size_t n = 1; n < own.size(); ++n) EXPECT_NEAR(self[n], own[n], 1e-6) << n;
  EXPECT_EQ(sb.stderr_text().find("servertoserver_cmd"), std::string::npos);
}

// B asks this process: a 25000-node part goes in batches of 10000, 10000, 5000 and the end mark;
// the answered kinds are stored by their rows; a peer that closes mid-batch leaves B answering.
TEST(CompqServers, RequesterBatchesKindsAndAPeerThatGoesAway) {
  QueryCase cb{24, 24, 39};   // 25 x 25 x 40 nodes
  Server b;
  ASSERT_TRUE(b.open("compq_req", cb));
  ServerSession& sb = *b.s;
  std::vector<int> reply;
  const int peer = become_peer_of(sb, &reply, kWaitSeconds);
  ASSERT_GE(peer, 0);
  const int nodes = 25000;

  // Scalar result: kind 1, then kind 2 (real part only: the result has no imaginary storage),
  // then kind 0, which stores nothing.
  ASSERT_EQ(comp_query_start(sb, b.clients, 42, 0, {0.0f, 1.0f}, 0, "s"), (std::vector<int>{1, 1}));
  Request r;
  auto scalar = [](int batch, const Rows&, Rows& vals) {
    const int kinds[3] = {1, 2, 0};
    for (size_t i = 0; i < vals[0].size(); ++i) {
      vals[0][i] = batch == 2 ? 7.0f : 1000.0f * (batch + 1) + static_cast<float>(i);
      vals[1][i] = -1.0f;
    }
    return kinds[batch];
  };
  ASSERT_TRUE(serve_request(peer, &r, scalar));
  EXPECT_EQ(sb.recv_int(), 1);
  EXPECT_EQ(r.command, "get compq points");
  EXPECT_EQ(r.mode, 3);
  EXPECT_EQ(r.var, 42);
  EXPECT_EQ(r.time, 0.0f);
  EXPECT_EQ(r.counts, (std::vector<int>{10000, 10000, 5000, 0}));
  ASSERT_EQ(r.first_points[0].size(), 10000u);
  for (int i : {0, 1, 24, 25, 9999})
    for (int d = 0; d < 3; ++d) EXPECT_NEAR(r.first_points[d][i], grid_xyz(cb, i + 1, d), 1e-6) << i << " " << d;
  const std::vector<float> s = field_node_values(sb, b.clients[0], field_result(sb, "s").slot, false);
  ASSERT_EQ(s.size(), static_cast<size_t>(nodes + 1));
  for (int n : {1, 5000, 10000}) EXPECT_EQ(s[n], 1000.0f + static_cast<float>(n - 1)) << n;
  for (int n : {10001, 20000}) EXPECT_EQ(s[n], 2000.0f + static_cast<float>(n - 10001)) << n;
  for (int n : {20001, 25000}) EXPECT_NE(s[n], 7.0f) << n;

  // Vector result: kind 3, kind 6 (real rows stored), then kind 7, which a vector cannot hold.
  ASSERT_EQ(comp_query_start(sb, b.clients, 3, 1, {0.0f}, 0, "v"), (std::vector<int>{1, 1}));
  Request rv;
  auto vector = [](int batch, const Rows&, Rows& vals) {
    const int kinds[3] = {3, 6, 7};
    for (size_t i = 0; i < vals[0].size(); ++i)
      for (int k = 0; k < 6; ++k) vals[k][i] = static_cast<float>(100 * batch + 10 * k) + 0.5f;
    return kinds[batch];
  };
  ASSERT_TRUE(serve_request(peer, &rv, vector));
  EXPECT_EQ(sb.recv_int(), 1);
  const std::vector<float> v = field_node_values(sb, b.clients[0], field_result(sb, "v").slot, true);
  ASSERT_EQ(v.size(), static_cast<size_t>(3 * (nodes + 1)));
  for (int n : {1, 10000})
    for (int c = 0; c < 3; ++c) EXPECT_EQ(v[3 * n + c], 10.0f * c + 0.5f) << n;
  for (int n : {10001, 20000})
    for (int c = 0; c < 3; ++c) EXPECT_EQ(v[3 * n + c], 100.0f + 10.0f * c + 0.5f) << n;
  for (int n : {20001, 25000}) EXPECT_EQ(v[3 * n], kUndef) << n;

  // The peer goes away after reading the first batch: B still answers its client, every node is
  // undefined, and the link is no longer used.
  ASSERT_EQ(comp_query_start(sb, b.clients, 1, 0, {0.0f}, 0, "gone"), (std::vector<int>{1, 1}));
  Request rg;
  ASSERT_TRUE(serve_request(peer, &rg, scalar, 0));
  EXPECT_EQ(sb.recv_int(), 1);
  const std::vector<float> g = field_node_values(sb, b.clients[0], field_result(sb, "gone").slot, false);
  ASSERT_EQ(g.size(), static_cast<size_t>(nodes + 1));
  for (int n : {1, 10000, 25000}) EXPECT_EQ(g[n], kUndef) << n;
  EXPECT_NE(sb.stderr_text().find("Link to the peer server failed"), std::string::npos) << sb.stderr_text();
  sb.command("return hostname");
  const int len = sb.recv_int();
  EXPECT_GT(len, 0);
  sb.recv_bytes(len > 0 ? len : 0);
}

// This process asks A: extents, kinds by variable, and the time moved once over three parts.
TEST(CompqServers, AnsweringSideLocatesInterpolatesAndRestoresTheTime) {
  QueryCase ca{4, 4, 4};
  ca.times = {1.0f, 2.0f};
  ca.transient = true;   // f = t x
  Server a;
  ASSERT_TRUE(a.open("compq_ans", ca));
  ServerSession& sa = *a.s;
  std::vector<int> reply;
  const int peer = become_peer_of(sa, &reply, kWaitSeconds);
  ASSERT_GE(peer, 0);
  const float beyond = std::nextafter(1.0f, 2.0f);

  struct Case {
    const char* name;
    int var;
    std::vector<float> xyz;
    int status;
    Rows want;   // rows compared for each point; empty rows are not compared
  };
  const Case cases[] = {
      {"on EXmax, beyond, inside", QV_F, {1.0f, 0.5f, 0.5f, beyond, 0.5f, 0.5f, 0.25f, 0.5f, 0.5f}, 1,
       {{1.0f, kUndef, 0.25f}, {kUndef, kUndef, kUndef}}},
      {"vector", QV_VEL, {0.25f, 0.5f, 0.75f}, 3, {{0.25f}, {1.0f}, {2.25f}, {kUndef}}},
      {"tensor", QV_TEN, {0.25f, 0.5f, 0.75f}, 7, {{0.25f}, {0.5f}, {0.75f}, {1.0f}, {2.0f}, {3.0f}}},
      {"element scalar", QV_EF, {0.1f, 0.1f, 0.1f, 0.9f, 0.9f, 0.9f}, 1, {{1001.0f, 1064.0f}, {kUndef, kUndef}}},
      {"no such variable", 0, {0.5f, 0.5f, 0.5f}, 0, {{kUndef}}},
      {"slot beyond the table", 301, {0.5f, 0.5f, 0.5f}, 0, {{kUndef}}},
      {"nothing located", QV_F, {5.0f, 5.0f, 5.0f}, 0, {{kUndef}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<Answer> out;
    ASSERT_TRUE(ask(peer, 3, c.var, 1.0f, {c.xyz}, &out));
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0].status, c.status);
    for (size_t k = 0; k < c.want.size(); ++k)
      for (size_t i = 0; i < c.want[k].size(); ++i) EXPECT_NEAR(out[0].rows[k][i], c.want[k][i], 1e-5) << k << " " << i;
  }

  // Three parts at time 2: the first moves the time, the second finds it there, the third
  // puts it back after its end mark.
  const std::vector<float> mid = {0.5f, 0.5f, 0.5f};
  for (int mode : {1, 0, 2}) {
    std::vector<Answer> out;
    ASSERT_TRUE(ask(peer, mode, QV_F, 2.0f, {mid}, &out)) << mode;
    EXPECT_EQ(out[0].status, 1);
    EXPECT_NEAR(out[0].rows[0][0], 1.0f, 1e-5) << mode;
  }
  const std::vector<float> f = field_node_values(sa, a.clients[0], QV_F, false);
  ASSERT_EQ(f.size(), 126u);
  for (int n = 1; n <= 125; ++n) EXPECT_NEAR(f[n], grid_xyz(ca, n, 0), 1e-5) << n;   // t = 1 again
  // A request at A's current time reads the values as they are.
  std::vector<Answer> out;
  ASSERT_TRUE(ask(peer, 3, QV_F, 1.0f, {mid}, &out));
  EXPECT_NEAR(out[0].rows[0][0], 0.5f, 1e-5);
  // A query left unfinished at time 2 (no last part came) gives the time back to the next one;
  // after that one A is at its own time, not at the unfinished query's.
  out.clear();
  ASSERT_TRUE(ask(peer, 1, QV_F, 2.0f, {mid}, &out));
  EXPECT_NEAR(out[0].rows[0][0], 1.0f, 1e-5);
  ASSERT_TRUE(ask(peer, 3, QV_F, 1.0f, {mid}, &out));
  EXPECT_NEAR(out[1].rows[0][0], 0.5f, 1e-5);
  const std::vector<float> back = field_node_values(sa, a.clients[0], QV_F, false);
  ASSERT_EQ(back.size(), 126u);
  for (int n = 1; n <= 125; ++n) EXPECT_NEAR(back[n], grid_xyz(ca, n, 0), 1e-5) << n;
  ccend(peer);
}
