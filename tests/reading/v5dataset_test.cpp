// A version 5 dataset driven as the client drives it: "read geom" naming the results file,
// "read result", "create corvexa parts", "add scalar" and "add vector", then the values the
// server sends, in every storage; a two-step dataset read at time 1.0 takes its second file.
#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <string>
#include <vector>

#include "casesession.h"
#include "datasetwriter.h"
#include "geomreply.h"
#include "geomsession.h"
#include "harness.h"
#include "resultsfilewriter.h"
#include "stepcase.h"
#include "varfilewriter.h"

using namespace corvexa_test;

namespace {

// Global node g of step file k: pressure 1.5 g + 100 k, velocity (g, g + k, -g).
float pressure(int g, int k) { return 1.5f * static_cast<float>(g) + 100.0f * static_cast<float>(k); }
float velocity(int g, int c, int k) {
  return c == 0 ? static_cast<float>(g) : c == 1 ? static_cast<float>(g + k) : -static_cast<float>(g);
}

class Version5 : public ::testing::Test {
 protected:
  void SetUp() override { dir_ = make_temp_dir("v5dataset"); }

  // The geometry, one file per step and variable ("p.dNN", "u.dNN" for numbers 1, 3, ...), and
  // the results file naming them.
  void write_dataset(const WriteOptions& o, int steps) {
    GeomModel m = model_two_parts_7_and_3();
    write_file(dir_ + "/m.geo", write_geometry(m, o));
    const int n = m.nnodes();
    for (int k = 0; k < steps; ++k) {
      const std::string num = (2 * k + 1 < 10 ? "0" : "") + std::to_string(2 * k + 1);
      VarFile p;
      p.desc = "pressure of step " + std::to_string(k);
      for (int g = 1; g <= n; ++g) p.all_nodes.push_back(pressure(g, k));
      VarFile u;
      u.desc = "velocity of step " + std::to_string(k);
      u.components = 3;
      for (int g = 1; g <= n; ++g)
        for (int c = 0; c < 3; ++c) u.all_nodes.push_back(velocity(g, c, k));
      write_file(dir_ + "/p.d" + num, write_varfile(p, o));
      write_file(dir_ + "/u.d" + num, write_varfile(u, o));
    }
    ResultsFile r;
    r.steps = steps;
    r.start = 1;
    r.increment = 2;
    r.scalars = {{"p.d**", "pressure"}};
    r.vectors = {{"u.d**", "velocity"}};
    write_file(dir_ + "/r.res", write_results_file(r));
  }

  // "read geom" with the results file named for the summary, "read result" and the parts.
  bool open(ServerSession& s) {
    if (!s.start()) return false;
    s.command("set data type");
    s.send_int(0);
    s.command("set file path");
    s.send_string(dir_);
    s.command("read geom");
    s.send_string("m.geo");
    s.send_int(0);
    s.send_int(1);
    s.send_string("r.res");
    if (s.recv_int() != 0) return false;
    GeomReply g = recv_geom_reply(s, false);
    if (g.summary_status != 0) return false;
    s.command("read result");
    s.send_int(1);
    s.send_string("r.res");
    s.recv_int();
    if (s.recv_int() != 0) return false;
    BuiltParts b = create_parts(s, {7, 3});
    if (b.status != 0) return false;
    clients_ = b.clients;
    s.command("stop corvexa parts");
    return s.ok();
  }

  int add(ServerSession& s, const char* cmd, int slot) {
    s.command(cmd);
    s.send_int(slot);
    return s.recv_int();
  }

  // Scalars and vectors of "load results" in full mode, per variable.
  std::pair<std::vector<std::vector<float>>, std::vector<std::vector<float>>> load(ServerSession& s, int part) {
    std::vector<std::vector<float>> sc, vc;
    s.command("load results");
    s.send_int(part);
    EXPECT_EQ(s.recv_int(), 1);
    s.send_int(3);
    for (int kind = 0; kind < 2 && s.ok(); ++kind) {
      const int n = s.recv_int();
      for (int i = 0; i < n && s.ok(); ++i) {
        s.recv_int();
        s.recv_int();
        const int cpx = s.recv_int();
        (kind ? vc : sc).push_back(kind ? s.recv_vectors() : s.recv_floats());
        if (cpx) kind ? s.recv_vectors() : s.recv_floats();
      }
    }
    return {sc, vc};
  }

  // Every part node's values against the generator's, the node told by its coordinates.
  void check_values(ServerSession& s, int k) {
    const GeomModel m = model_two_parts_7_and_3();
    std::map<std::pair<float, float>, int> node_at;
    for (int g = 1; g <= m.nnodes(); ++g)
      node_at[{m.xyz[static_cast<size_t>(3 * (g - 1))], m.xyz[static_cast<size_t>(3 * (g - 1) + 1)]}] = g;
    Download d = loadp_many(s, clients_, {3, 3});
    ASSERT_EQ(d.parts.size(), clients_.size());
    for (size_t p = 0; p < clients_.size(); ++p) {
      SCOPED_TRACE(clients_[p]);
      auto [sc, vc] = load(s, clients_[p]);
      ASSERT_EQ(sc.size(), 1u);
      ASSERT_EQ(vc.size(), 1u);
      const size_t nn = d.parts[p].x.size();
      ASSERT_EQ(sc[0].size(), nn + 1);
      ASSERT_EQ(vc[0].size(), 3 * (nn + 1));
      for (size_t i = 0; i < nn; ++i) {
        const int g = node_at.at({d.parts[p].x[i], d.parts[p].y[i]});
        EXPECT_EQ(sc[0][i + 1], pressure(g, k)) << "node " << i + 1;
        for (int c = 0; c < 3; ++c) EXPECT_EQ(vc[0][3 * (i + 1) + static_cast<size_t>(c)], velocity(g, c, k));
      }
    }
  }

  std::string dir_;
  std::vector<int> clients_;
};

}  // namespace

TEST_F(Version5, ValuesEqualTheGeneratorsFieldInEveryStorage) {
  const WriteOptions storages[] = {WriteOptions{}, WriteOptions{.storage = Storage::CBinary},
                                   WriteOptions{.storage = Storage::FortranBinary}};
  for (const WriteOptions& o : storages) {
    SCOPED_TRACE(static_cast<int>(o.storage));
    write_dataset(o, 1);
    ServerSession s;
    ASSERT_TRUE(open(s));
    ASSERT_EQ(add(s, "add scalar", 1), 0);
    ASSERT_EQ(add(s, "add vector", 2), 0);
    check_values(s, 0);
    s.command("Exit");
    EXPECT_EQ(s.wait_exit(), 0);
  }
}

TEST_F(Version5, TimeOneReadsTheSecondStepsFiles) {
  write_dataset(WriteOptions{.storage = Storage::CBinary}, 2);
  ServerSession s;
  ASSERT_TRUE(open(s));
  // the client asks for the time sets before choosing a time
  ASSERT_EQ(get_time_steps(s), (std::vector<float>{0.0f, 1.0f}));
  // over several steps the time constant takes the first slot
  ASSERT_EQ(add(s, "add scalar", 2), 0);
  ASSERT_EQ(add(s, "add vector", 3), 0);
  check_values(s, 0);
  set_active_time(s, 1.0f);
  s.command("update result");
  check_values(s, 1);
  s.command("Exit");
  EXPECT_EQ(s.wait_exit(), 0);
}
