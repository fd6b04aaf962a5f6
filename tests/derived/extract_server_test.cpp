// "extract part" and "subset part" through the real server on generated case datasets: the
// merged geometry and its description, a replaced definition that waits for the next update,
// extracts following moving parents, refused requests, subsets chosen by the ids of the file,
// and a derived part deleted and made again.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "geomsession.h"
#include "server/ccp.h"
#include "stepcase.h"

using namespace corvexa_test;

namespace {

struct Session {
  std::string dir;
  std::unique_ptr<ServerSession> s;
  Session(const GeomModel& m, const std::vector<int>& labels) {
    dir = make_temp_dir("extracts");
    ServerOptions o;
    o.workdir = dir;
    s = std::make_unique<ServerSession>(o);
    EXPECT_TRUE(s->start());
    EXPECT_TRUE(open_case_dataset(*s, dir, m));
    EXPECT_EQ(create_parts(*s, labels).clients, labels) << s->stderr_text();
  }
  ~Session() {
    s->command("Exit");
    EXPECT_EQ(s->wait_exit(), 0);
  }
};

// nx x ny unit quad4 cells at height z, nodes appended to the model i fastest.
GeomPart quad_sheet(GeomModel& m, int label, int nx, int ny, float z, float dx = 0.0f) {
  std::vector<int> first;
  int base = m.nnodes();
  for (int j = 0; j <= ny; ++j)
    for (int i = 0; i <= nx; ++i) add_node(m, static_cast<float>(i) + dx, static_cast<float>(j), z);
  std::vector<int> conn;
  auto node = [&](int i, int j) { return base + 1 + i + j * (nx + 1); };
  for (int j = 0; j < ny; ++j)
    for (int i = 0; i < nx; ++i) conn.insert(conn.end(), {node(i, j), node(i + 1, j), node(i + 1, j + 1), node(i, j + 1)});
  return section_part(label, "sheet " + std::to_string(label), {section(5, conn)});
}

// Part 1 a 2 x 2 x 2 hexa block (27 nodes), part 2 a 2 x 2 quad sheet above it (9 nodes).
GeomModel block_and_sheet() {
  GeomModel m;
  m.parts.push_back(hexa_grid_part(m, 1, 2, 2, 2));
  m.parts.push_back(quad_sheet(m, 2, 2, 2, 5.0f));
  return m;
}

int extract(ServerSession& s, const std::vector<int>& parents, int number, const std::vector<int>* modes) {
  s.command("extract part");
  s.send_int(static_cast<int>(parents.size()));
  s.send_ints(parents);
  s.send_int(number);
  if (modes) s.send_ints(*modes);
  return s.recv_int();
}

// "subset part" up to its first reply; then, when that is 1, the parents, the text and the
// second reply. Returns {first, second (0 when not sent)}.
std::pair<int, int> subset(ServerSession& s, const std::vector<int>& parents, int number, const std::string& text,
                           int n_sent = -1, int len_sent = -1) {
  s.command("subset part");
  s.send_int(n_sent >= 0 ? n_sent : static_cast<int>(parents.size()));
  s.send_int(number);
  const int len = len_sent >= 0 ? len_sent : static_cast<int>(text.size());
  s.send_int(len);
  int first = s.recv_int();
  if (first != 1) return {first, 0};
  s.send_ints(parents);
  EXPECT_EQ(ccsstr(s.link(), text.data(), static_cast<int>(text.size())), 0);
  return {first, s.recv_int()};
}

std::string description(ServerSession& s, int part) {
  s.command("part info one");
  s.send_int(part);
  if (s.recv_int() < 0) return "<none>";
  return s.recv_string();
}

int nodes_of(ServerSession& s, int part) {
  Download d = loadp_many(s, {part}, {3});
  return d.nodes.empty() ? -1 : d.nodes[0];
}

}  // namespace

TEST(ExtractServer, BorderOfTheBlockAndTheWholeSheetMergeIntoOnePart) {
  Session a(block_and_sheet(), {1, 2});
  ServerSession& s = *a.s;
  const std::vector<int> modes = {0, 0};
  ASSERT_EQ(extract(s, {1, 2}, 10, &modes), 1);
  // the union of the block [0, 2]^3 and the sheet at z = 5
  PartExtents e = part_extents(s, 10);
  EXPECT_EQ(e.status, 0);
  EXPECT_EQ(e.nodes, 35);
  EXPECT_EQ(e.box, (std::vector<float>{0, 2, 0, 2, 0, 5}));
  Download d = loadp_many(s, {10}, {3});
  ASSERT_EQ(d.parts.size(), 1u);
  EXPECT_EQ(d.nodes, std::vector<int>{35});
  EXPECT_EQ(d.polys, std::vector<int>{28});
  const PartGeometry& g = d.parts[0];
  ASSERT_EQ(g.x.size(), 35u);
  // The block's 26 outer nodes (no node at its centre), then the sheet at z = 5.
  for (size_t k = 0; k < 26; ++k) {
    EXPECT_FALSE(g.x[k] == 1 && g.y[k] == 1 && g.z[k] == 1) << k;
    EXPECT_LE(g.z[k], 2.0f);
  }
  for (size_t k = 26; k < 35; ++k) EXPECT_EQ(g.z[k], 5.0f);
  Download sheet = loadp_many(s, {2}, {3});
  ASSERT_EQ(sheet.parts.size(), 1u);
  std::vector<std::vector<int>> want = sheet.parts[0].polygons();
  for (auto& p : want)
    for (int& r : p) r += 26;
  std::vector<std::vector<int>> got = g.polygons();
  ASSERT_EQ(got.size(), 28u);
  EXPECT_EQ(std::vector<std::vector<int>>(got.begin() + 24, got.end()), want);
  EXPECT_EQ(description(s, 10), "Extract of parts: 1,2,");
  EXPECT_TRUE(s.ok());
}

TEST(ExtractServer, ANewDefinitionOfAnExistingExtractWaitsForTheNextUpdate) {
  Session a(block_and_sheet(), {1, 2});
  ServerSession& s = *a.s;
  const std::vector<int> modes = {0, 0};
  ASSERT_EQ(extract(s, {1, 2}, 10, &modes), 1);
  // The part exists: no modes are sent.
  ASSERT_EQ(extract(s, {2}, 10, nullptr), 1);
  EXPECT_EQ(nodes_of(s, 10), 35);
  s.command("update result");
  EXPECT_EQ(nodes_of(s, 10), 9);
  EXPECT_EQ(description(s, 10), "Extract of parts: 2,");
  // Given more parents than modes, the new one takes mode 0 (its border).
  ASSERT_EQ(extract(s, {2, 1}, 10, nullptr), 1);
  s.command("update result");
  EXPECT_EQ(nodes_of(s, 10), 35);
  EXPECT_TRUE(s.ok());
}

TEST(ExtractServer, RefusedRequestsAreDrainedAndRecordNothing) {
  Session a(block_and_sheet(), {1, 2});
  ServerSession& s = *a.s;
  // Count and list disagree; a number out of range (modes still sent); a dataset part's number.
  s.command("extract part");
  s.send_int(3);
  s.send_ints({1, 2});
  s.send_int(10);
  s.send_ints({0, 0});
  EXPECT_EQ(s.recv_int(), -1);
  const std::vector<int> modes = {3};
  EXPECT_EQ(extract(s, {2}, 5000, &modes), -1);
  EXPECT_EQ(extract(s, {2}, 1, nullptr), -1);
  EXPECT_EQ(description(s, 10), "<none>");
  s.command("update result");
  EXPECT_EQ(nodes_of(s, 1), 27) << "the dataset part keeps its content";
  EXPECT_TRUE(s.ok());
}

TEST(ExtractServer, TheDescriptionNamesFiveParentsThenDots) {
  GeomModel m;
  for (int p = 1; p <= 7; ++p) m.parts.push_back(quad_sheet(m, p, 1, 1, static_cast<float>(p)));
  Session a(m, {1, 2, 3, 4, 5, 6, 7});
  ServerSession& s = *a.s;
  const std::vector<int> modes(7, 3);
  ASSERT_EQ(extract(s, {1, 2, 3, 4, 5, 6, 7}, 20, &modes), 1);
  EXPECT_EQ(description(s, 20), "Extract of parts: 1,2,3,4,5,...");
  EXPECT_EQ(nodes_of(s, 20), 28);
  // Its own number among the parents is skipped.
  const std::vector<int> two = {3, 3};
  ASSERT_EQ(extract(s, {21, 3}, 21, &two), 1);
  EXPECT_EQ(description(s, 21), "Extract of parts: 3,");
}

TEST(ExtractServer, AnExtractMovesWithItsParentOverTime) {
  const std::string dir = make_temp_dir("extract_steps");
  StepDataset d;
  for (int st = 0; st < 3; ++st) {
    GeomModel m;
    m.parts.push_back(quad_sheet(m, 1, 1, 1, 0.0f, 10.0f * static_cast<float>(st)));
    d.geometry.push_back(m);
  }
  d.times = {0.0f, 1.0f, 2.0f};
  write_step_dataset(dir, d);
  ServerOptions o;
  o.workdir = dir;
  ServerSession s(o);
  ASSERT_TRUE(s.start());
  ASSERT_TRUE(open_step_dataset(s, dir));
  ASSERT_EQ(create_parts(s, {1}).clients, std::vector<int>{1});
  const std::vector<int> modes = {3};
  ASSERT_EQ(extract(s, {1}, 10, &modes), 1);
  EXPECT_EQ(loadp_many(s, {10}, {3}).parts.at(0).x, (std::vector<float>{0, 1, 0, 1}));
  set_active_time(s, 2.0f);
  s.command("update result");
  EXPECT_EQ(loadp_many(s, {10}, {3}).parts.at(0).x, (std::vector<float>{20, 21, 20, 21}));
  s.command("Exit");
  EXPECT_EQ(s.wait_exit(), 0);
}

namespace {

// A 2 x 2 quad sheet with node ids 101..109 and element ids 201..204 given in the file.
GeomModel sheet_with_ids() {
  GeomModel m;
  m.node_mode = "given";
  m.element_mode = "given";
  m.parts.push_back(quad_sheet(m, 1, 2, 2, 0.0f));
  for (int n = 1; n <= m.nnodes(); ++n) m.node_ids.push_back(100 + n);
  // With ids given, connectivity names nodes by their ids.
  for (int& c : m.parts[0].sections[0].conn) c += 100;
  m.parts[0].sections[0].ids = {201, 202, 203, 204};
  return m;
}

}  // namespace

TEST(SubsetServer, NodesAndElementsAreChosenByTheIdsOfTheFile) {
  Session a(sheet_with_ids(), {1});
  ServerSession& s = *a.s;
  EXPECT_EQ(subset(s, {1}, 20, "part_num 1 nodes 101,102 elems:"), std::make_pair(1, 1));
  EXPECT_EQ(nodes_of(s, 20), 2);
  EXPECT_EQ(description(s, 20), "Subset of parts: 1");
  EXPECT_EQ(subset(s, {1}, 21, "PART_NUM 1 NODES \nELEMS: 204,\n"), std::make_pair(1, 1));
  Download d = loadp_many(s, {21}, {3});
  EXPECT_EQ(d.nodes, std::vector<int>{4});
  EXPECT_EQ(d.polys, std::vector<int>{1});
  EXPECT_EQ(d.parts.at(0).x, (std::vector<float>{1, 2, 1, 2}));
  EXPECT_EQ(d.parts.at(0).y, (std::vector<float>{1, 1, 2, 2}));
  EXPECT_TRUE(s.ok());
}

TEST(SubsetServer, EmptyRequestsGetOneReplyAndTheNextCommandIsAnswered) {
  Session a(sheet_with_ids(), {1});
  ServerSession& s = *a.s;
  EXPECT_EQ(subset(s, {}, 20, "part_num 1 nodes 101", 0), std::make_pair(-1, 0));
  EXPECT_EQ(subset(s, {1}, 20, "", -1, 0), std::make_pair(-1, 0));
  EXPECT_EQ(subset(s, {1}, 20, "x", -1, 1048577), std::make_pair(-1, 0));
  EXPECT_EQ(description(s, 1), "sheet 1");
  EXPECT_EQ(description(s, 20), "<none>");
  // A new number out of range is refused after the request is read.
  EXPECT_EQ(subset(s, {1}, 5000, "part_num 1 nodes 101"), std::make_pair(1, -1));
  EXPECT_EQ(description(s, 1), "sheet 1");
}

TEST(SubsetServer, ADeletedDerivedPartIsMadeAgainByItsCommand) {
  Session a(sheet_with_ids(), {1});
  ServerSession& s = *a.s;
  ASSERT_EQ(subset(s, {1}, 20, "part_num 1 nodes 101 elems: 201"), std::make_pair(1, 1));
  const std::vector<int> modes = {3};
  ASSERT_EQ(extract(s, {1}, 30, &modes), 1);
  for (int part : {20, 30}) {
    s.command("delete");
    s.send_int(part);
    EXPECT_EQ(description(s, part), "<none>");
  }
  s.command("update result");
  EXPECT_EQ(description(s, 20), "<none>") << "no record is left to rebuild it";
  ASSERT_EQ(subset(s, {1}, 20, "part_num 1 nodes 102"), std::make_pair(1, 1));
  ASSERT_EQ(extract(s, {1}, 30, &modes), 1);
  EXPECT_EQ(nodes_of(s, 20), 1);
  EXPECT_EQ(nodes_of(s, 30), 9);
  s.command("update result");
  EXPECT_EQ(nodes_of(s, 20), 1);
  EXPECT_EQ(description(s, 30), "Extract of parts: 1,");
}
