// The "read_data" section through the real server: a fresh server's section, round trips of case
// sessions with unstructured parts and iblanked blocks into other sessions, and crafted sections
// that fail without changing the session.
#include <gtest/gtest.h>

#include <cstring>
#include <cstdio>
#include <string>
#include <vector>

#include "support/archivefile.h"
#include "support/casesession.h"
#include "support/casewriter.h"
#include "support/datasetwriter.h"
#include "support/geomsession.h"
#include "support/harness.h"
#include "support/stepdataset.h"
#include "support/varfilewriter.h"

using namespace corvexa_test;

namespace {

constexpr size_t HEADER_AT = 4 + 311 * 82;        // dataset header
constexpr size_t CROSS_AT = HEADER_AT + 12 * 4;   // Part_cross
constexpr size_t ORIGS_AT = CROSS_AT + 20000 + 255 + 4 + 4 + 20000;
constexpr size_t ORIG_BYTES = 144;

ServerOptions read_only(const std::string& dir) {
  ServerOptions o;
  o.workdir = dir;
  o.env.push_back({"BACKUP_TEST_SECT", "read_data"});
  return o;
}

std::string save_section(ServerSession& s, const std::string& dir) { return save_one_section(s, dir); }

std::vector<int> restore_section(ServerSession& s, const std::string& dir, const std::string& data) {
  return restore_one_section(s, dir, "read_data", data);
}

// Header ints 7 and 8 are scratch capacities of the saving server.
std::string without_capacities(std::string d) {
  if (d.size() >= HEADER_AT + 36) memset(&d[HEADER_AT + 28], 0, 8);
  return d;
}

void set_i32(std::string& d, size_t at, int32_t v) { memcpy(&d[at], &v, 4); }

struct Session {
  std::string name;
  GeomModel model;
  bool blocks;
};

std::vector<int> Built;  // client numbers of the last build

// Part 7 of quadratic surface elements: a quad8 and a tria6 sharing the edge 2-6-3.
GeomModel model_quadratic() {
  GeomModel m;
  m.xyz = {0, 0, 0, 2, 0, 0, 2, 2, 0, 0, 2, 0, 1, 0, 0, 2, 1, 0, 1, 2, 0, 0, 1, 0, 4, 1, 0, 3, 0.5f, 0, 3, 1.5f, 0};
  GeomPart a;
  a.label = 7;
  a.desc = "quadratic";
  a.sections = {ElemSection{"quad8", 8, {1}, {1, 2, 3, 4, 5, 6, 7, 8}},
                ElemSection{"tria6", 6, {2}, {2, 9, 3, 10, 11, 6}}};
  GeomPart b;
  b.label = 3;
  b.desc = "bars";
  b.sections = {ElemSection{"bar3", 3, {3}, {1, 2, 5}}};
  m.parts = {a, b};
  return m;
}

bool build(ServerSession& s, const std::string& dir, const Session& c, bool all) {
  if (!open_case_dataset(s, dir, c.model)) return false;
  BuiltParts b;
  if (c.blocks) {
    std::vector<BlockRange> r = {{1, {1, 7, 2, 1, 1, 1, 1, 1, 1}, 2}, {2, {1, 5, 1, 1, 1, 1, 1, 1, 1}, 1}};
    if (!all) r.pop_back();
    b = create_block_parts(s, r);
  } else {
    b = create_parts(s, all ? std::vector<int>{7, 3} : std::vector<int>{7});
  }
  Built = b.clients;
  return b.status != -1 && !Built.empty() && s.ok();
}

}  // namespace

TEST(ReadData, FreshServerSection) {
  std::string dir = make_temp_dir("read_fresh");
  ServerSession s(read_only(dir));
  ASSERT_TRUE(s.start());
  std::string d = save_section(s, dir);
  ASSERT_EQ(d.size(), 65849u);
  EXPECT_EQ(get_f32(d, 0), 8.0f);
  for (int c = 0; c < 5000; ++c) ASSERT_EQ(get_i32(d, CROSS_AT + 4 * c), -1) << c;
  EXPECT_FLOAT_EQ(get_f32(d, ORIGS_AT), 2e-06f) << "Dtlimit_skin";
  EXPECT_EQ(restore_section(s, dir, d), (std::vector<int>{1, 1}));
  EXPECT_EQ(without_capacities(save_section(s, dir)), without_capacities(d));
}

// Saved from a session with some parts, restored over the same dataset with other parts built,
// saved again: the same bytes, and only the archive's parts remain.
TEST(ReadData, CaseSessionsRoundTripOverOtherParts) {
  for (const Session& c : {Session{"unstructured", model_two_parts_7_and_3(), false},
                           Session{"quadratic", model_quadratic(), false},
                           Session{"blocks", model_blocks({{}, {1, 5, 5, 5, 1}}), true}}) {
    SCOPED_TRACE(c.name);
    std::string dir = make_temp_dir("read_roundtrip");
    std::string first;
    Download shown;
    int client = -1;
    {
      ServerSession a(read_only(dir));
      ASSERT_TRUE(a.start());
      if (!build(a, dir + "/data", c, false)) GTEST_SKIP() << "case reader not linked in";
      client = Built[0];
      shown = loadp_many(a, {client}, {1});
      first = save_section(a, dir);
    }
    ASSERT_EQ(shown.parts.size(), 1u);
    ASSERT_FALSE(shown.nodes.empty());
    ASSERT_GT(first.size(), 65849u);
    EXPECT_EQ(get_i32(first, HEADER_AT + 12), 1) << "one part";
    ServerSession b(read_only(dir));
    ASSERT_TRUE(b.start());
    ASSERT_TRUE(build(b, dir + "/data", c, true));
    std::string other = save_section(b, dir);
    EXPECT_EQ(get_i32(other, HEADER_AT + 12), 2);
    // The data files are gone: the restore rebuilds the parts from the archive alone.
    std::remove((dir + "/data/model.geo").c_str());
    EXPECT_EQ(restore_section(b, dir, first), (std::vector<int>{1, 1}));
    Download again = loadp_many(b, {client}, {1});
    EXPECT_EQ(again.nodes, shown.nodes);
    EXPECT_EQ(again.polys, shown.polys);
    EXPECT_EQ(again.refs, shown.refs);
    EXPECT_EQ(again.structured, shown.structured);
    ASSERT_EQ(again.parts.size(), 1u);
    EXPECT_EQ(again.parts[0].x, shown.parts[0].x);
    EXPECT_EQ(again.parts[0].y, shown.parts[0].y);
    EXPECT_EQ(again.parts[0].z, shown.parts[0].z);
    EXPECT_EQ(again.parts[0].polygons(), shown.parts[0].polygons());
    std::string second = save_section(b, dir);
    EXPECT_EQ(without_capacities(second), without_capacities(first));
  }
}

TEST(ReadData, CraftedSectionsFailAndLeaveTheSessionAsItWas) {
  std::string dir = make_temp_dir("read_crafted");
  ServerSession s(read_only(dir));
  ASSERT_TRUE(s.start());
  Session c{"unstructured", model_two_parts_7_and_3(), false};
  if (!build(s, dir + "/data", c, true)) GTEST_SKIP() << "case reader not linked in";
  std::string before = save_section(s, dir);
  ASSERT_GT(before.size(), 65849u);
  const int nparts = get_i32(before, HEADER_AT + 12);
  ASSERT_EQ(nparts, 2);
  // With no listed variables and no volume-part list, the part records follow the three counts.
  ASSERT_EQ(get_i32(before, ORIGS_AT + nparts * ORIG_BYTES + 4), 0);
  const size_t records_at = ORIGS_AT + nparts * ORIG_BYTES + 16;
  ASSERT_EQ(get_i32(before, records_at), 55);

  struct Case {
    const char* what;
    std::string data;
    const char* detail;
  };
  std::vector<Case> cases;
  std::string d = before;
  set_i32(d, records_at, 56);
  cases.push_back({"record count 56", d, "part record count is not 55"});
  d = before;
  set_i32(d, HEADER_AT + 12, 5001);
  cases.push_back({"Numparts 5001", d, "Increase MAXPART dimension"});
  d = before;
  set_i32(d, records_at + 4 + 11 * 4, 2147483646);
  cases.push_back({"nnode 2^31-2", d, nullptr});
  d = before;
  set_i32(d, ORIGS_AT + nparts * ORIG_BYTES + 4, 301);
  cases.push_back({"s = 301", d, "listed-variable counts"});
  d = before;
  set_i32(d, CROSS_AT + 4 * 4000, 1);
  cases.push_back({"Part_cross naming a part of another number", d, "Part_cross[4000]"});
  // The tria3 rows of part 7 in part-node numbers; its node 5 becomes 99.
  std::string rows;
  for (int32_t n : {1, 2, 3, 1, 3, 4, 2, 5, 3}) put_i32(rows, n);
  size_t conn = before.find(rows);
  ASSERT_NE(conn, std::string::npos) << "the connectivity is in the section";
  d = before;
  set_i32(d, conn + 7 * 4, 99);
  cases.push_back({"node number beyond nnode", d, "node number beyond nnode"});
  cases.push_back({"coordinates cut short", before.substr(0, before.size() - 200), nullptr});
  cases.push_back({"cut inside the records", before.substr(0, records_at + 100), nullptr});

  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    size_t at = s.stderr_text().size();
    EXPECT_EQ(restore_section(s, dir, k.data), (std::vector<int>{1, -1}));
    std::string err = s.stderr_text().substr(at);
    EXPECT_NE(err.find("Backup restore of section 'read_data' failed."), std::string::npos) << err;
    if (k.detail) {
      EXPECT_NE(err.find(k.detail), std::string::npos) << err;
    }
    EXPECT_EQ(without_capacities(save_section(s, dir)), without_capacities(before)) << "the session is as it was";
  }
}

// A session with per-node and per-element scalars and a per-node vector active: their values
// travel in the part's variable records and come back byte for byte.
TEST(ReadData, VariableValuesRoundTrip) {
  std::string dir = make_temp_dir("read_vars");
  write_step_dataset(dir, false);
  auto open = [&](ServerSession& s, const std::vector<std::pair<const char*, int>>& adds) {
    if (!read_case_files(s, dir, "steps.case", "plate.geo")) return false;
    if (create_parts(s, {STEP_PLATE_LABEL}).clients.empty()) return false;
    for (const auto& [cmd, slot] : adds) {
      s.command(cmd);
      s.send_int(slot);
      if (s.recv_int() != 0) return false;
    }
    return s.ok();
  };
  const std::vector<std::pair<const char*, int>> adds = {{"add scalar", 1}, {"add scalar", 2}, {"add vector", 3}};
  std::string bare, first;
  {
    ServerSession a(read_only(dir));
    ASSERT_TRUE(a.start());
    if (!open(a, {})) GTEST_SKIP() << "case reader not linked in";
    bare = save_section(a, dir);
  }
  {
    ServerSession a(read_only(dir));
    ASSERT_TRUE(a.start());
    ASSERT_TRUE(open(a, adds));
    first = save_section(a, dir);
  }
  // Node values of the two node variables (scalar and vector) and element values of one scalar.
  // Each present record adds 5 state ints to the single 0 of an absent one.
  const size_t values = 4 * ((STEP_PLATE_NODES + 1) * (1 + 3) + STEP_PLATE_QUADS) + 3 * 5 * 4;
  EXPECT_EQ(first.size(), bare.size() + values);
  ServerSession b(read_only(dir));
  ASSERT_TRUE(b.start());
  ASSERT_TRUE(open(b, adds));
  EXPECT_EQ(restore_section(b, dir, first), (std::vector<int>{1, 1}));
  EXPECT_EQ(without_capacities(save_section(b, dir)), without_capacities(first));
}

// A symmetric tensor and a complex scalar per node: the tensor's nine floats per node and the
// complex variable's real and imaginary values travel in the records and come back byte for byte.
TEST(ReadData, TensorAndComplexValuesRoundTrip) {
  std::string dir = make_temp_dir("read_tensor");
  GeomModel m = model_two_parts_7_and_3();
  write_file(dir + "/model.geo", write_geometry(m, WriteOptions{}));
  const int nn = m.nnodes();
  auto file_of = [&](int c, float scale) {
    VarFile f;
    f.desc = "values";
    f.components = c;
    f.all_nodes.clear();
    for (int i = 1; i <= nn; ++i)
      for (int k = 0; k < c; ++k) f.all_nodes.push_back(scale * static_cast<float>(10 * i + k));
    return write_varfile(f, WriteOptions{});
  };
  write_file(dir + "/t.var", file_of(6, 1.0f));
  write_file(dir + "/czr.var", file_of(1, 2.0f));
  write_file(dir + "/czi.var", file_of(1, -3.0f));
  CaseDescription d;
  d.geometry.model = "model.geo";
  d.variables = {file_variable("tensor symm per node", "tt", "t.var"),
                 file_variable("complex scalar per node", "cz", "czr.var", "czi.var", "50")};
  write_file(dir + "/d.case", case_file_text(d));
  auto open = [&](ServerSession& s, bool add) {
    if (!read_case_files(s, dir, "d.case", "model.geo")) return false;
    if (create_parts(s, {7, 3}).clients.size() != 2) return false;
    if (!add) return s.ok();
    for (const auto& [cmd, slot] : {std::pair{"add tensor", 1}, std::pair{"add scalar", 2}}) {
      s.command(cmd);
      s.send_int(slot);
      if (s.recv_int() != 0) return false;
    }
    return s.ok();
  };
  std::string bare, first;
  {
    ServerSession a(read_only(dir));
    ASSERT_TRUE(a.start());
    if (!open(a, false)) GTEST_SKIP() << "case reader not linked in";
    bare = save_section(a, dir);
  }
  {
    ServerSession a(read_only(dir));
    ASSERT_TRUE(a.start());
    ASSERT_TRUE(open(a, true));
    first = save_section(a, dir);
  }
  // Both parts hold every node: nine tensor floats and two complex floats per node and part
  // entry, each present record with its five state ints.
  const size_t values = 2 * (4 * (nn + 1) * (9 + 2) + 2 * 5 * 4);
  EXPECT_EQ(first.size(), bare.size() + values);
  ServerSession b(read_only(dir));
  ASSERT_TRUE(b.start());
  ASSERT_TRUE(open(b, true));
  EXPECT_EQ(restore_section(b, dir, first), (std::vector<int>{1, 1}));
  EXPECT_EQ(without_capacities(save_section(b, dir)), without_capacities(first));
}
