// Plug-in data sets through the real server with the test plug-in: "send userd files" and the
// model steps, the "read geom" summary (rows, flags, dataset files, bad build information),
// "create userd parts" for unstructured parts (node numbering, ids, failures) and blocks
// (ranges, node maps, iblank selections), and every command without a loaded plug-in.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <string>
#include <vector>

#include "support/geomreply.h"
#include "support/geomsession.h"
#include "support/harness.h"
#include "support/stepcase.h"
#include "support/userdkitwriter.h"

using namespace corvexa_test;
namespace fs = std::filesystem;

namespace {

// Counts matches that may overlap, because the search resumes one character past the last hit:
// "aaa" holds "aa" twice. The tests use it to check how often the plug-in was called.
int count_of(const std::string& text, const std::string& what) {
  int n = 0;
  for (size_t p = text.find(what); p != std::string::npos; p = text.find(what, p + 1)) ++n;
  return n;
}

// A server with the kit registered as plug-in 0 and selected (index `index`), and a data
// directory for the kit's description.
class Plugin : public ::testing::Test {
 protected:
  // The directory is made once per test, while start() may run several times in it, so all the
  // servers of one test share the same kit.txt path and readers folder.
  void SetUp() override { dir_ = make_temp_dir("userdgeom"); }
  ServerSession& s() { return *s_; }

  // May be called again within a test: each call ends with a new server that has no parts and no
  // data set. An index other than 0 selects a plug-in number that was not registered, which is how
  // the test without a reader gets its server.
  void start(int index = 0) {
    // No error when the folder is already there, and the copy below overwrites the library, so a
    // second start() in the same test passes through here unchanged.
    fs::create_directories(dir_ + "/readers");
    fs::copy_file(std::string(CORVEXA_USERD_KIT_DIR) + "/userd_kit_alpha.so", dir_ + "/readers/libuserd-alpha.so",
                  fs::copy_options::overwrite_existing);
    ServerOptions o;
    // Settings inherited from the shell running the tests could point the server at other readers
    // or libraries, so they are taken out of its environment.
    o.unset_env = {"CORVEXA7_READER", "CORVEXA7_HOME", "CORVEXA7_ARCH", "LD_LIBRARY_PATH"};
    o.env.push_back({"CORVEXA7_READER", dir_ + "/readers"});
    // The new session is constructed before the assignment destroys the previous one. Loops that
    // move on without sending "Exit" rely on this assignment to get rid of the old server.
    s_ = std::make_unique<ServerSession>(o);
    // A failed assertion here leaves start() only; the calling test goes on and fails at its next
    // exchange.
    ASSERT_TRUE(s_->start());
    s().command("set data type");
    s().send_int(11);
    s().send_int(index);
    // Neither this command nor "set data type" has a reply that is read here. The path is what the
    // file names sent later are resolved against.
    s().command("set file path");
    s().send_string(dir_);
  }

  // Returns the server's answer: 1 when the data set is accepted, -1 when it is refused. The
  // description is written before the command goes out, so it is in place when the plug-in is
  // handed its name. Each call overwrites the same kit.txt.
  int send_files(const KitDataset& d, bool with_name = true) {
    write_kit_dataset(dir_ + "/kit.txt", d);
    s().command("send userd files");
    // With flag 0 the first name is left out of the stream altogether, but the second flag and
    // name still follow. Sending a name after a 0 would shift everything read after it.
    s().send_int(with_name ? 1 : 0);
    if (with_name) s().send_string("kit.txt");
    s().send_int(1);
    s().send_string("second.txt");
    return s().recv_int();
  }

  // Needs a send_files() before it, since the geometry comes from the plug-in and the name sent
  // here has no effect. The leading 0 is expected even for a broken data set; the failure shows up
  // later, in summary_status and status of the returned reply.
  GeomReply read_geom() {
    s().command("read geom");
    s().send_string("ignored.geo");
    s().send_int(0);
    EXPECT_EQ(s().recv_int(), 0);
    return recv_geom_reply(s(), false);
  }

  // Outcome of one "create userd parts". The clients are the part numbers the server gave out,
  // which can differ from the requested ids; the status is 0 on success and 5 when a part failed,
  // and -1 means it was not read yet.
  struct Built {
    std::vector<int> clients;
    int status = -1;
  };
  Built recv_built() {
    Built b;
    int n = s().recv_int();
    // With a count of 0 the server sends no array and goes straight to the status, so reading one
    // unconditionally would swallow the status and wait for more.
    if (n > 0) b.clients = s().recv_ints();
    b.status = s().recv_int();
    return b;
  }
  Built create(const std::vector<int>& ids) {
    s().command("create userd parts");
    s().send_int(static_cast<int>(ids.size()));
    // Flag 0 asks for unstructured parts, and the request ends with the ids. With flag 1, as in
    // create_block(), ranges and a selection follow the ids.
    s().send_int(0);
    s().send_ints(ids);
    return recv_built();
  }
  // The range holds three values for each of i, j and k, starting with the first and last node
  // plane counted from 1. {2, 3, 1, 1, 3, 1, 1, 2, 1} takes planes 2-3, 1-3 and 1-2, which is 2 x
  // 3 x 2 = 12 nodes. The selection picks the cells by their iblank state.
  Built create_block(int id, const std::vector<int>& range, int sel) {
    s().command("create userd parts");
    s().send_int(1);
    s().send_int(1);
    s().send_ints({id});
    s().send_ints(range);
    s().send_int(sel);
    return recv_built();
  }

  // "read result": its status after the geometry-change flag.
  int read_result() {
    s().command("read result");
    s().send_int(1);
    s().send_string("ignored.res");
    s().recv_int();
    return s().recv_int();
  }

  std::vector<float> model_times() { return get_time_steps(s()); }

  // A command that always answers: the link is still in step.
  void expect_in_step() {
    // A value left over from an earlier reply would be read here in place of the 1 or the 0, and a
    // command still waiting for arguments would swallow this one. The expected 0 is the index
    // given to start(), so this check fits only servers started with the default index.
    s().command("get userd index");
    EXPECT_EQ(s().recv_int(), 1);
    EXPECT_EQ(s().recv_int(), 0);
  }

  std::string dir_;
  // Null until start() has run, so s() must not be used before it.
  std::unique_ptr<ServerSession> s_;
};

KitNode node(int id, float x, float y, float z) { return {id, x, y, z}; }

// Ten global nodes: node g (from 1) at (g, 10 g, 100 g), id 100 + g.
KitDataset ten_nodes() {
  KitDataset d;
  // The x coordinate equals the global node number, so a test can read off which global nodes a
  // part took from its x values alone: x of {3, 7, 9} means globals 3, 7 and 9.
  for (int g = 1; g <= 10; ++g)
    d.nodes.push_back(node(100 + g, static_cast<float>(g), 10.0f * static_cast<float>(g), 100.0f * static_cast<float>(g)));
  return d;
}

// One triangle per part. The nodes are global numbers or node ids depending on the data set's
// node_labels, so callers must pass the kind that matches. The element id is derived from the part
// id: part 2 holds element 902, which the bad reference test looks for in the output.
KitPart tri_part(int id, const std::vector<int>& nodes, const std::string& desc = "tri") {
  KitPart p;
  p.id = id;
  p.desc = desc;
  p.elements.push_back({3, 900 + id, nodes});
  return p;
}

// The sizes count node planes, not cells: 4, 3, 2 gives 24 nodes and 3 x 2 x 1 = 6 cells. The
// iblanked form changes the type alone; the iblank values and operations are left for the test to
// fill in.
KitPart block_part(int id, int i, int j, int k, bool iblanked = false) {
  KitPart p;
  p.id = id;
  p.type = iblanked ? 2 : 1;
  p.desc = "block";
  p.i = i;
  p.j = j;
  p.k = k;
  return p;
}

}  // namespace

// Equal neighbouring times are accepted and only a step back is refused, although the message says
// increasing. A data set without steps still lists one model time, 0.
TEST_F(Plugin, SendFilesChecksTheStepsAndTimes) {
  struct Case {
    const char* what;
    int steps;
    std::vector<float> times;
    int reply;
    const char* line;           // printed on standard output, or null
    std::vector<float> listed;  // model times afterwards, when listed
  } cases[] = {
      {"no steps", 0, {}, 1, nullptr, {0.0f}},
      {"equal neighbours", 4, {0, 1, 1, 2}, 1, nullptr, {}},
      {"decreasing", 3, {0, 2, 1}, -1, "PROBLEM: Invalid solution times, must be increasing\n", {}},
      {"negative", 2, {-1, 2}, -1, "PROBLEM: Invalid solution times, must be non-negative\n", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    start();
    KitDataset d;
    d.steps = c.steps;
    d.times = c.times;
    EXPECT_EQ(send_files(d), c.reply);
    // An empty list means the times are not compared in that case, not that the server should have
    // none.
    if (!c.listed.empty()) {
      EXPECT_EQ(model_times(), c.listed);
    }
    // A refused data set must leave the link usable, so this runs for the -1 cases too.
    expect_in_step();
    s().command("Exit");
    // The captured output is searched only after the server has ended, when everything it printed
    // has been written out.
    s().wait_exit();
    if (c.line) {
      EXPECT_NE(s().stdout_text().find(c.line), std::string::npos) << s().stdout_text();
    }
    // the plug-in got the names resolved against the data path
    EXPECT_NE(s().stdout_text().find("[" + dir_ + "/kit.txt] [" + dir_ + "/second.txt]"), std::string::npos)
        << s().stdout_text();
  }
}

// The reply is -1 and the plug-in's set_filenames is never reached. The second name is still sent,
// so the step check also shows that the server read the whole request before refusing it.
TEST_F(Plugin, SendFilesWithoutANameCallsNothing) {
  start();
  EXPECT_EQ(send_files(KitDataset{}, false), -1);
  expect_in_step();
  s().command("Exit");
  s().wait_exit();
  EXPECT_NE(s().stdout_text().find("PROBLEM: Trouble getting the filename\n"), std::string::npos);
  EXPECT_EQ(s().stdout_text().find("USERD set_filenames"), std::string::npos);
}

TEST_F(Plugin, SummaryRowsFlagsAndDatasetFiles) {
  start();
  KitDataset d = ten_nodes();
  d.geometry_change = 1;
  d.node_labels = 1;
  d.element_labels = 0;
  // Longer than a description may be in the summary: 60 characters come back as the first 49.
  const std::string sixty(60, 'd');
  d.parts.push_back(tri_part(7, {1, 2, 3}, sixty));
  // The description ends at the line break, so its row shows "ab".
  d.parts.push_back(tri_part(3, {4, 5, 6}, "ab\ncdef"));
  KitPart b = block_part(12, 10, 1, 5);
  d.parts.push_back(b);
  KitPart ib = block_part(20, 4, 3, 2, true);
  // The first two operations decide the row's iblank value: {1, 0} gives 0, {0, 1} gives 1 and {1,
  // 1} gives 2. The block left with the default operations gives 3, the same as parts without
  // iblanking.
  ib.iblank_ops = {1, 0, 0, 0, 0, 0};
  d.parts.push_back(ib);
  KitPart ib2 = block_part(21, 2, 2, 2, true);
  d.parts.push_back(ib2);
  KitPart ib3 = block_part(22, 2, 2, 2, true);
  ib3.iblank_ops = {1, 1, 0, 0, 0, 0};
  d.parts.push_back(ib3);
  KitPart ib4 = block_part(23, 2, 2, 2, true);
  ib4.iblank_ops = {0, 1, 0, 0, 0, 0};
  d.parts.push_back(ib4);
  d.qfiles.push_back({"one.dat", 1234, "Mon Jan  1 00:00:00 2026", 0, {}});
  d.qfiles.push_back({"two.dat", 99, "Tue", 2, {"first line", "second line"}});
  ASSERT_EQ(send_files(d), 1);
  GeomReply g = read_geom();
  ASSERT_EQ(g.summary_status, 0);
  EXPECT_EQ(g.capped, 0);
  EXPECT_EQ(g.unstructured, 2);
  EXPECT_EQ(g.structured, 5);
  ASSERT_EQ(g.rows.size(), 7u);
  // For an unstructured part the 15 numbers are element counts indexed by element type, so one
  // triangle of type 3 puts a 1 in slot 3. For a block the first three slots hold its i, j and k
  // sizes instead.
  std::vector<int> tri(15, 0);
  tri[3] = 1;
  EXPECT_EQ(g.rows[0], (Row{7, std::string(49, 'd'), 0, tri, 3}));
  EXPECT_EQ(g.rows[1], (Row{3, "ab", 0, tri, 3}));
  std::vector<int> dims(15, 0);
  dims[0] = 10, dims[1] = 1, dims[2] = 5;
  EXPECT_EQ(g.rows[2], (Row{12, "block", 1, dims, 3}));
  dims[0] = 4, dims[1] = 3, dims[2] = 2;
  EXPECT_EQ(g.rows[3], (Row{20, "block", 2, dims, 0}));
  EXPECT_EQ(g.rows[4].iblank, 3);
  EXPECT_EQ(g.rows[5].iblank, 2);
  EXPECT_EQ(g.rows[6].iblank, 1);
  // The map is indexed by part id and gives the row counted from 1: id 7 is row 1, id 3 is row 2
  // and id 23 is row 7. It has to reach the highest id, hence at least 24 entries.
  ASSERT_GE(g.map.size(), 24u);
  EXPECT_EQ(g.map[7], 1);
  EXPECT_EQ(g.map[3], 2);
  EXPECT_EQ(g.map[23], 7);
  EXPECT_EQ(g.geom_change, 1);
  // The reply uses 2 for "has node labels" where the data set said 1, while 0 stays 0.
  EXPECT_EQ(g.node_labels, 2);
  EXPECT_EQ(g.element_labels, 0);
  EXPECT_EQ(g.status, 0);

  // dataset files: a file whose plug-in line count is 0 gets one empty line
  s().command("dataset info");
  std::vector<float> ext;
  for (int k = 0; k < 6; ++k) ext.push_back(s().recv_float());
  EXPECT_EQ(ext[0], 0.0f) << "the blocks start at x 0";
  EXPECT_EQ(ext[5], 1000.0f) << "global node 10 is the highest";
  // These values are not checked but must be read, because the file list comes after them in the
  // same stream.
  for (int k = 0; k < 6; ++k) s().recv_int();  // coordinate kind, nodes, three 0s, elements
  int kinds = s().recv_int();
  for (int k = 0; k < kinds; ++k) {
    s().recv_string();
    s().recv_int();
  }
  ASSERT_EQ(s().recv_int(), 2);
  struct Want {
    std::string name;
    int size;
    std::vector<std::string> lines;
  } want[] = {{"one.dat", 1234, {""}}, {"two.dat", 99, {"first line", "second line"}}};
  for (const Want& w : want) {
    EXPECT_EQ(s().recv_string(), w.name);
    s().recv_int();
    // The size arrives as two halves, high one first: 1234 comes as 0 and 1234. The two reads are
    // separate declarators, so they run in this order.
    int hi = s().recv_int(), lo = s().recv_int();
    EXPECT_EQ(hi * 65536 + lo, w.size);
    s().recv_string();
    int lines = s().recv_int();
    std::vector<std::string> got;
    for (int l = 0; l < lines; ++l) got.push_back(s().recv_string());
    EXPECT_EQ(got, w.lines) << w.name;
  }
  expect_in_step();
}

// A data set without files is no failure: the summary still succeeds and only the printed line
// tells of it.
TEST_F(Plugin, NoDatasetFilesIsAPossibleProblem) {
  start();
  KitDataset d = ten_nodes();
  d.parts.push_back(tri_part(1, {1, 2, 3}));
  ASSERT_EQ(send_files(d), 1);
  EXPECT_EQ(read_geom().summary_status, 0);
  s().command("Exit");
  s().wait_exit();
  EXPECT_NE(s().stdout_text().find("POSSIBLE PROBLEM: Number of files in dataset = 0\n"), std::string::npos);
}

// The bad values are noticed at "read geom", not earlier, so sending the files still succeeds in
// every case. Each case then gives status 3 and its own printed line, and the link stays in step.
TEST_F(Plugin, BadBuildInformationAnswersThree) {
  struct Case {
    const char* what;
    KitDataset d;
    const char* line;
  };
  std::vector<Case> cases;
  {
    KitDataset d = ten_nodes();
    d.parts.push_back(tri_part(1, {1, 2, 3}));
    // Goes with a part count set by hand, so that it can disagree with the one part in the list.
    // The data set is copied into each case, which lets the next case change just one value.
    d.raw_parts = true;
    d.nparts = -1;
    cases.push_back({"negative part count", d, "PROBLEM: Trouble getting number of model parts\n"});
    d.nparts = 5001;
    cases.push_back({"too many parts", d, "PROBLEM: Trouble getting number of model parts\n"});
  }
  {
    KitDataset d = ten_nodes();
    // 32768 is 2 to the power 15, one past the largest id that fits in 15 bits, 32767.
    d.parts.push_back(tri_part(32768, {1, 2, 3}));
    cases.push_back({"id above 15 bits", d, "PROBLEM: Trouble getting part build info\n"});
    d.parts[0].id = 0;
    cases.push_back({"id 0", d, "PROBLEM: Trouble getting part build info\n"});
  }
  {
    KitDataset d;
    d.parts.push_back(block_part(1, 0, 3, 2));
    cases.push_back({"block size 0", d, "PROBLEM: Trouble getting part build info\n"});
    // 2000 x 2000 x 2000 is 8,000,000,000 nodes, beyond the int maximum of 2,147,483,647, although
    // each size is fine by itself.
    d.parts[0] = block_part(1, 2000, 2000, 2000);
    cases.push_back({"block past the int range", d, "PROBLEM: Trouble getting part build info\n"});
  }
  {
    KitDataset d = ten_nodes();
    d.parts.push_back(tri_part(1, {1, 2, 3}));
    d.raw_nodes = true;
    d.nnodes = -4;
    cases.push_back({"negative node count", d, "PROBLEM: Trouble getting number of global nodes\n"});
  }
  {
    KitDataset d = ten_nodes();
    d.parts.push_back(tri_part(1, {1, 2, 3}));
    d.fails.push_back({"get_part_build_info"});
    cases.push_back({"build info fails", d, "PROBLEM: Trouble getting part build info\n"});
    // Assigning replaces the earlier entry, so each case has a single failing call and its message
    // can be told apart.
    d.fails = {{"get_global_coords"}};
    cases.push_back({"coordinates fail", d, "PROBLEM: Trouble getting global unstructured coords\n"});
    d.fails = {{"get_description_lines"}};
    cases.push_back({"description fails", d, "PROBLEM: Trouble getting geometry description lines\n"});
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    start();
    // Were this to fail, the summary checks below would say nothing about the case, so the test
    // stops here.
    ASSERT_EQ(send_files(c.d), 1);
    GeomReply g = read_geom();
    EXPECT_EQ(g.summary_status, 3);
    EXPECT_EQ(g.status, 3);
    expect_in_step();
    s().command("Exit");
    s().wait_exit();
    EXPECT_NE(s().stdout_text().find(c.line), std::string::npos) << s().stdout_text();
  }
}

TEST_F(Plugin, UnstructuredPartTakesTheNodesItsElementsName) {
  for (int labels : {0, 2}) {
    SCOPED_TRACE(labels);
    // Each labelling gets its own server, because the part numbers expected below depend on none
    // being in use yet.
    start();
    KitDataset d = ten_nodes();
    d.node_labels = labels;
    d.element_labels = labels;
    // by number globals 7, 3, 9; by id the ids of those globals
    std::vector<int> names = labels ? std::vector<int>{107, 103, 109} : std::vector<int>{7, 3, 9};
    d.parts.push_back(tri_part(4, names));
    d.parts.push_back(tri_part(2, labels ? std::vector<int>{101, 102, 110} : std::vector<int>{1, 2, 10}));
    d.parts.push_back(block_part(6, 2, 2, 2));
    ASSERT_EQ(send_files(d), 1);
    ASSERT_EQ(read_geom().summary_status, 0);
    // a block id and an unknown id in an unstructured request are skipped
    Built b = create({4, 6, 77, 2});
    EXPECT_EQ(b.status, 0);
    EXPECT_EQ(b.clients, (std::vector<int>{4, 2}));
    Download dl = loadp_many(s(), {4, 2}, {3, 3});
    ASSERT_EQ(dl.nodes, (std::vector<int>{3, 3}));
    // A part's nodes are stored by ascending global number whatever order the element names them
    // in: 7, 3, 9 becomes 3, 7, 9, so the triangle reads 2, 1, 3.
    EXPECT_EQ(dl.parts[0].x, (std::vector<float>{3, 7, 9}));
    EXPECT_EQ(dl.parts[0].z, (std::vector<float>{300, 700, 900}));
    EXPECT_EQ(dl.parts[1].x, (std::vector<float>{1, 2, 10}));
    ASSERT_EQ(dl.parts[0].polygons().size(), 1u);
    EXPECT_EQ(dl.parts[0].polygons()[0], (std::vector<int>{2, 1, 3})) << "globals 7, 3, 9 as local nodes";
    // the id is taken now: the same part again gets the first free number
    EXPECT_EQ(create({4}).clients, (std::vector<int>{1}));
    // Has no reply, so the step check that follows is what shows the server took it.
    s().command("stop userd parts");
    expect_in_step();
  }
}

// Nodes spread over a wide stretch of the numbering are put in order as well as close ones, and
// a part with two element types keeps each type's rows.
TEST_F(Plugin, ScatteredNodesAndTwoElementTypesKeepTheirOrder) {
  start();
  KitDataset d;
  for (int g = 1; g <= 200; ++g)
    d.nodes.push_back(node(100 + g, static_cast<float>(g), 10.0f * static_cast<float>(g), 0.0f));
  // The globals 150, 3, 90 are stored as 3, 90, 150, so the triangle becomes local nodes 3, 1, 2.
  d.parts.push_back(tri_part(1, {150, 3, 90}));
  KitPart two = tri_part(2, {20, 21, 22});
  // Global 21 is shared with the triangle and must be stored once: the part has the four nodes 20,
  // 21, 22 and 199, not five.
  two.elements.push_back({1, 0, {199, 21}});  // a bar beside the triangle
  d.parts.push_back(two);
  ASSERT_EQ(send_files(d), 1);
  ASSERT_EQ(read_geom().summary_status, 0);
  Built b = create({1, 2});
  EXPECT_EQ(b.status, 0);
  ASSERT_EQ(b.clients, (std::vector<int>{1, 2}));
  Download dl = loadp_many(s(), {1, 2}, {3, 4});
  ASSERT_EQ(dl.nodes, (std::vector<int>{3, 4}));
  EXPECT_EQ(dl.parts[0].x, (std::vector<float>{3, 90, 150}));
  ASSERT_EQ(dl.parts[0].polygons().size(), 1u);
  EXPECT_EQ(dl.parts[0].polygons()[0], (std::vector<int>{3, 1, 2}));
  EXPECT_EQ(dl.parts[1].x, (std::vector<float>{20, 21, 22, 199}));
  expect_in_step();
}

TEST_F(Plugin, CountZeroGetsNoReply) {
  start();
  KitDataset d = ten_nodes();
  d.parts.push_back(tri_part(1, {1, 2, 3}));
  ASSERT_EQ(send_files(d), 1);
  ASSERT_EQ(read_geom().summary_status, 0);
  s().command("create userd parts");
  // The request ends at the count; no flag or ids are sent. A server that went on to read them
  // would take the next command for its arguments.
  s().send_int(0);
  // Silence can only be judged by waiting, so this costs half a second.
  EXPECT_TRUE(s().quiet_for(0.5));
  expect_in_step();
}

// The good part 1 is built and listed although the status is 5, so a caller has to look at the
// clients as well as the status. The bad node is the third of its element in each case, which is
// why the message names location 3.
TEST_F(Plugin, BadNodeReferencesFailThePartAlone) {
  struct Case {
    const char* what;
    int labels;
    std::vector<int> bad;
    const char* line;
  } cases[] = {
      {"missing id", 2, {101, 102, 555}, "*** node id: 555 has no corresponding node ****\n"},
      {"number past the nodes", 0, {1, 2, 11}, "*** node: 11 is not in the node list (1 to 10) ****\n"},
      {"number 0", 0, {1, 2, 0}, "*** node: 0 is not in the node list (1 to 10) ****\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    start();
    KitDataset d = ten_nodes();
    d.node_labels = d.element_labels = c.labels;
    d.parts.push_back(tri_part(1, c.labels ? std::vector<int>{101, 102, 103} : std::vector<int>{1, 2, 3}));
    d.parts.push_back(tri_part(2, c.bad));
    ASSERT_EQ(send_files(d), 1);
    ASSERT_EQ(read_geom().summary_status, 0);
    Built b = create({1, 2});
    EXPECT_EQ(b.status, 5);
    EXPECT_EQ(b.clients, (std::vector<int>{1}));
    expect_in_step();
    s().command("Exit");
    s().wait_exit();
    const std::string out = s().stdout_text();
    EXPECT_NE(out.find(c.line), std::string::npos) << out;
    EXPECT_NE(out.find(" Occurred in part: 2\n          in element type: tria3\n"
                       "          in location 3 of internal element number: 1\n"),
              std::string::npos)
        << out;
    // The element id line is expected only when the data set has element labels; 902 is 900 plus
    // the part id 2.
    if (c.labels) {
      EXPECT_NE(out.find("          which is element id: 902\n\n"), std::string::npos) << out;
    }
  }
}

// The node ids are not needed for the summary, so "read geom" succeeds and the failure appears
// when a part is built.
TEST_F(Plugin, FailingGlobalNodesFillNoUnstructuredPart) {
  start();
  KitDataset d = ten_nodes();
  d.node_labels = 2;
  d.parts.push_back(tri_part(1, {101, 102, 103}));
  d.fails.push_back({"get_global_node_ids"});
  ASSERT_EQ(send_files(d), 1);
  ASSERT_EQ(read_geom().summary_status, 0);
  Built b = create({1});
  EXPECT_EQ(b.status, 5);
  EXPECT_TRUE(b.clients.empty());
  expect_in_step();
}

TEST_F(Plugin, BlockRangesAndNodeMaps) {
  start();
  KitDataset d;
  d.parts.push_back(block_part(5, 4, 3, 2));
  ASSERT_EQ(send_files(d), 1);
  ASSERT_EQ(read_geom().summary_status, 0);
  // Planes 2-3 of i with all of j and k: 2 x 3 x 2 = 12 nodes. The part gets the block's own id,
  // 5, because that number is free.
  Built b = create_block(5, {2, 3, 1, 1, 3, 1, 1, 2, 1}, 2);
  ASSERT_EQ(b.status, 0);
  ASSERT_EQ(b.clients, (std::vector<int>{5}));
  // The same block a second time: number 5 is taken, so it gets 1, the first free one. It has all
  // 4 x 3 x 2 = 24 nodes.
  Built whole = create_block(5, {1, 4, 1, 1, 3, 1, 1, 2, 1}, 2);
  ASSERT_EQ(whole.clients, (std::vector<int>{1}));
  Download dl = loadp_many(s(), {5, 1}, {3, 3});
  ASSERT_EQ(dl.nodes, (std::vector<int>{12, 24}));
  // part nodes 1-3 from file nodes 2, 3, 6: planes (1,0,0), (2,0,0), (1,1,0)
  ASSERT_GE(dl.parts[0].x.size(), 3u);
  EXPECT_EQ(std::vector<float>(dl.parts[0].x.begin(), dl.parts[0].x.begin() + 3), (std::vector<float>{1, 2, 1}));
  EXPECT_EQ(std::vector<float>(dl.parts[0].y.begin(), dl.parts[0].y.begin() + 3), (std::vector<float>{0, 0, 2}));
  // Index 5 is file node 6, at planes (1, 1, 0) counted from 0. The kit places nodes 1 apart in x
  // and 2 apart in y, giving (1, 2).
  EXPECT_EQ(dl.parts[1].x[5], 1.0f);
  EXPECT_EQ(dl.parts[1].y[5], 2.0f);
  s().command("Exit");
  s().wait_exit();
  // once for the extents, once per built block
  EXPECT_EQ(count_of(s().stdout_text(), "<Reading block, 4 x 3 x 2>\n"), 3) << s().stdout_text();
}

TEST_F(Plugin, IblankSelectionsDrawTheirCells) {
  // Two cells along i; node (0, 0, 0) is blanked. Selection 1 hides the cell touching it,
  // selection 0 shows only that cell, selection 2 shows both.
  struct Case {
    int sel;
    int polys;
    bool draws_x0;
  } cases[] = {{1, 6, false}, {0, 6, true}, {2, 12, true}};
  start();
  KitDataset d;
  KitPart p = block_part(1, 3, 2, 2, true);
  // One value per node, 3 x 2 x 2 = 12, with i running fastest. Entry 0 is therefore the corner at
  // x 0, and it belongs to the first cell only.
  p.iblank = std::vector<int>(12, 1);
  p.iblank[0] = 0;
  p.iblank_ops = {1, 1, 0, 0, 0, 0};
  d.parts.push_back(p);
  ASSERT_EQ(send_files(d), 1);
  ASSERT_EQ(read_geom().summary_status, 0);
  // The parts of earlier rounds stay on the server, so each round takes its number from the reply.
  // Each drawn cell gives 6 faces, and two cells give 12, as the face between them is drawn for
  // both.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.sel);
    Built b = create_block(1, {1, 3, 1, 1, 2, 1, 1, 2, 1}, c.sel);
    ASSERT_EQ(b.clients.size(), 1u);
    Download dl = loadp_many(s(), {b.clients[0]}, {3});
    EXPECT_EQ(dl.polys, (std::vector<int>{c.polys}));
    // Only the first cell has corners at x 0, so this tells which of the two cells was drawn where
    // the count of 6 cannot.
    bool x0 = false;
    for (const auto& poly : dl.parts[0].polygons())
      for (int r : poly) x0 = x0 || dl.parts[0].x[static_cast<size_t>(r - 1)] == 0.0f;
    EXPECT_EQ(x0, c.draws_x0);
  }
}

TEST_F(Plugin, FailingBlockReadsDeleteThePart) {
  for (const char* slot : {"get_block_iblanking", "get_block_coords_by_component"}) {
    SCOPED_TRACE(slot);
    start();
    KitDataset d;
    // The block must be iblanked, or the failing iblank read would not be reached.
    d.parts.push_back(block_part(1, 2, 2, 2, true));
    d.fails.push_back({slot, -1});
    ASSERT_EQ(send_files(d), 1);
    // the coordinates also serve the extents: a failing read fails the summary first
    GeomReply g = read_geom();
    if (std::string(slot) == "get_block_coords_by_component") {
      EXPECT_EQ(g.summary_status, 3);
      expect_in_step();
      continue;
    }
    ASSERT_EQ(g.summary_status, 0);
    Built b = create_block(1, {1, 2, 1, 1, 2, 1, 1, 2, 1}, 2);
    EXPECT_EQ(b.status, 5);
    // The part does not stay behind half built: no number is returned for it.
    EXPECT_TRUE(b.clients.empty());
    expect_in_step();
    s().command("Exit");
    s().wait_exit();
    EXPECT_NE(s().stdout_text().find("PROBLEM: Trouble getting block iblanking, block 1\n"), std::string::npos);
  }
}

// Each command must still read all its arguments and send its usual reply, or the link would fall
// out of step. The index query answers 1 and then 7, so expect_in_step() cannot be used here.
TEST_F(Plugin, WithoutALoadedReaderEveryCommandAnswers) {
  start(7);  // no plug-in has this index
  EXPECT_EQ(send_files(ten_nodes()), -1);
  GeomReply g = read_geom();
  EXPECT_EQ(g.summary_status, 3);
  s().command("create userd parts");
  s().send_int(1);
  s().send_int(1);
  s().send_ints({1});
  s().send_ints({1, 2, 1, 1, 2, 1, 1, 2, 1});
  s().send_int(2);
  Built b = recv_built();
  EXPECT_TRUE(b.clients.empty());
  EXPECT_EQ(b.status, 5);
  s().command("stop userd parts");
  s().command("get userd index");
  EXPECT_EQ(s().recv_int(), 1);
  EXPECT_EQ(s().recv_int(), 7);
  s().command("Exit");
  s().wait_exit();
  EXPECT_NE(s().stdout_text().find("PROBLEM: No user-defined reader is loaded\n"), std::string::npos);
}

// The command sends nine range values for each listed part, including those it leaves alone, and
// they must all be there to keep the stream aligned. One reply covers the whole list.
TEST_F(Plugin, UpdateStructPartsRebuildsOnlyTheBlockWithItsOwnRanges) {
  start();
  KitDataset d = ten_nodes();
  d.parts.push_back(tri_part(1, {1, 2, 3}));
  d.parts.push_back(block_part(2, 4, 3, 2));
  ASSERT_EQ(send_files(d), 1);
  ASSERT_EQ(read_geom().summary_status, 0);
  ASSERT_EQ(create({1}).clients, (std::vector<int>{1}));
  ASSERT_EQ(create_block(2, {1, 4, 1, 1, 3, 1, 1, 2, 1}, 2).clients, (std::vector<int>{2}));
  // the unstructured part, then the block, then a number no part has
  s().command("update struct parts");
  s().send_int(3);
  s().send_ints({1, 2, 4000});
  s().send_ints({1, 1, 1, 1, 1, 1, 1, 1, 1});
  s().send_ints({2, 3, 1, 1, 3, 1, 1, 2, 1});
  s().send_ints({1, 2, 1, 1, 2, 1, 1, 2, 1});
  EXPECT_EQ(s().recv_int(), 1);
  Download dl = loadp_many(s(), {1, 2}, {3, 3});
  // The block went from 24 nodes to 2 x 3 x 2 = 12. The triangle keeps its three nodes despite the
  // range sent for it.
  ASSERT_EQ(dl.nodes, (std::vector<int>{3, 12}));
  EXPECT_EQ(std::vector<float>(dl.parts[1].x.begin(), dl.parts[1].x.begin() + 3), (std::vector<float>{1, 2, 1}));
  EXPECT_EQ(dl.parts[0].x, (std::vector<float>{1, 2, 3}));
}

TEST_F(Plugin, GlobalNodesTakenFromThePoolAreLoadedAgain) {
  for (int labels : {0, 2}) {
    SCOPED_TRACE(labels);
    start();
    KitDataset d = ten_nodes();
    d.node_labels = labels;
    d.parts.push_back(tri_part(1, labels ? std::vector<int>{107, 103, 109} : std::vector<int>{7, 3, 9}));
    ASSERT_EQ(send_files(d), 1);
    ASSERT_EQ(read_geom().summary_status, 0);
    // Drops the global nodes that "read geom" left in memory, so building the part has to fetch
    // them from the plug-in again. Both labellings are tried because finding nodes by id also
    // needs the ids back.
    s().command("free_geom_temps");
    ASSERT_EQ(create({1}).status, 0);
    Download dl = loadp_many(s(), {1}, {3});
    EXPECT_EQ(dl.parts[0].x, (std::vector<float>{3, 7, 9}));
  }
}

// Plug-in variables through the real server: "read result" registers them (a type the server
// does not know is skipped), "add scalar" and "add vector" prepare and load them into two
// unstructured parts and a block, "load results" sends the plug-in's values and "load 1
// constant" its constants; "active time" and "update result" blend two steps, or read one alone.
TEST_F(Plugin, VariablesLoadIntoUnstructuredPartsAndBlocks) {
  start();
  KitDataset d = ten_nodes();
  d.parts.push_back(tri_part(1, {7, 3, 9}));
  d.parts.push_back(block_part(2, 4, 3, 2));
  d.parts.push_back(tri_part(3, {1, 2, 4}));
  // plug-in numbers 1..5; number 3 has a type the server skips
  d.variables = {{1, 4, "kit pressure"}, {2, 4, "kit velocity"}, {3, 4, "kit other"}, {1, 1, "kit energy"},
                 {0, 0, "kit constant"}};
  d.steps = 3;
  d.times = {0.0f, 1.0f, 2.0f};
  ASSERT_EQ(send_files(d), 1);
  ASSERT_EQ(read_geom().summary_status, 0);
  ASSERT_EQ(create({1, 3}).clients, (std::vector<int>{1, 3}));
  ASSERT_EQ(create_block(2, {1, 4, 1, 1, 3, 1, 1, 2, 1}, 2).clients, (std::vector<int>{2}));
  ASSERT_EQ(read_result(), 1);
  ASSERT_EQ(model_times(), (std::vector<float>{0.0f, 1.0f, 2.0f}));

  s().command("get case variables");
  std::vector<std::vector<std::string>> listed;
  // Six lists follow each other. Entries of the third, the constants, are a name alone, while
  // those in the other lists have a number after the name. The ok() checks end the loops when the
  // link breaks.
  for (int list = 0; list < 6 && s().ok(); ++list) {
    std::vector<std::string> names;
    const int n = s().recv_int();
    for (int i = 0; i < n && s().ok(); ++i) {
      names.push_back(s().recv_string());
      if (list != 2) s().recv_int();
    }
    listed.push_back(names);
  }
  ASSERT_EQ(listed.size(), 6u);
  EXPECT_EQ(listed[0], (std::vector<std::string>{"kit_pressure", "kit_energy"}));
  EXPECT_EQ(listed[1], (std::vector<std::string>{"kit_velocity"}));
  EXPECT_EQ(listed[2], (std::vector<std::string>{"kit_constant", "Analysis_Time"}));
  // Server numbers close the gap left by the skipped variable: the energy is number 4 in the
  // plug-in but 3 here, and the constant is 5 there but 4 here. The kit's values go by the plug-in
  // number, so the energy starts at 4000.
  constexpr int kPressure = 1, kVelocity = 2, kEnergy = 3, kConstant = 4;
  for (int slot : {kPressure, kEnergy}) {
    s().command("add scalar");
    s().send_int(slot);
    ASSERT_EQ(s().recv_int(), 0) << slot;
  }
  s().command("add vector");
  s().send_int(kVelocity);
  ASSERT_EQ(s().recv_int(), 0);

  // Downloaded once and kept, because the checks below derive each expected value from the
  // coordinates of these nodes.
  Download dl = loadp_many(s(), {1, 2, 3}, {3, 3, 3});
  ASSERT_EQ(dl.nodes, (std::vector<int>{3, 24, 3}));
  struct Values {
    std::vector<std::vector<float>> scalars, vectors;
  };
  // Returns the prepared scalars, then the vectors, in the order of their server numbers, so
  // scalars[0] is the pressure and scalars[1] the energy.
  auto load = [&](int part) {
    Values v;
    s().command("load results");
    s().send_int(part);
    EXPECT_EQ(s().recv_int(), 1);
    s().send_int(3);
    for (int kind = 0; kind < 2 && s().ok(); ++kind) {
      const int n = s().recv_int();
      for (int i = 0; i < n && s().ok(); ++i) {
        s().recv_int();
        s().recv_int();
        // When this flag is set a second array follows for the same variable. It is read and
        // dropped to stay in step.
        const int cpx = s().recv_int();
        (kind ? v.vectors : v.scalars).push_back(kind ? s().recv_vectors() : s().recv_floats());
        if (cpx) kind ? s().recv_vectors() : s().recv_floats();
      }
    }
    return v;
  };
  auto constant = [&]() {
    s().command("load 1 constant");
    s().send_int(kConstant);
    EXPECT_EQ(s().recv_int(), 1);
    return s().recv_float();
  };
  // The kit's value of plug-in number v at entry e (from 0) and step t: 1000 v + e + 100 t; a
  // vector component c is (c + 1) times it; a constant is v + 0.5 t.
  auto check_unstructured = [&](int part, size_t download, float step, float energy) {
    SCOPED_TRACE(part);
    Values u = load(part);
    ASSERT_EQ(u.scalars.size(), 2u);
    ASSERT_EQ(u.vectors.size(), 1u);
    // Per-node arrays have an unused entry 0, so three nodes give 4 scalars and 3 x 4 = 12 vector
    // components, and node i starts at 3 i.
    ASSERT_EQ(u.scalars[0].size(), 4u);
    ASSERT_EQ(u.vectors[0].size(), 12u);
    for (int i = 1; i <= 3; ++i) {
      // The x coordinate is the global number. Global 7 is entry 6, so its pressure is 1006 at
      // step 0 and 1156 at 1.5.
      const float g = dl.parts[download].x[static_cast<size_t>(i - 1)];
      EXPECT_FLOAT_EQ(u.scalars[0][static_cast<size_t>(i)], 1000.0f + g - 1.0f + 100.0f * step) << i;
      for (int c = 0; c < 3; ++c)
        EXPECT_FLOAT_EQ(u.vectors[0][static_cast<size_t>(3 * i + c)],
                        static_cast<float>(c + 1) * (2000.0f + g - 1.0f + 100.0f * step));
    }
    // the per-element variable (plug-in number 4) from the part's own tria3 section
    EXPECT_EQ(u.scalars[1], std::vector<float>{energy});
  };
  check_unstructured(1, 0, 0.0f, 4000.0f);
  check_unstructured(3, 2, 0.0f, 4000.0f);
  EXPECT_FLOAT_EQ(constant(), 5.0f);
  // block node at planes (i, j, k) is file node i + 4 j + 12 k
  auto file_node = [&](int n) {
    // Turns coordinates back into plane numbers: the kit spaces nodes by 1, 2 and 3 in x, y and z.
    // A node at (1, 2, 3) is 1 + 4 + 12 = 17.
    const size_t k = static_cast<size_t>(n - 1);
    return dl.parts[1].x[k] + 4.0f * (dl.parts[1].y[k] / 2.0f) + 12.0f * (dl.parts[1].z[k] / 3.0f);
  };
  Values b = load(2);
  ASSERT_EQ(b.scalars.size(), 2u);
  ASSERT_EQ(b.vectors.size(), 1u);
  ASSERT_EQ(b.scalars[0].size(), 25u);
  ASSERT_EQ(b.vectors[0].size(), 75u);
  for (int n = 1; n <= 24; ++n) {
    EXPECT_EQ(b.scalars[0][static_cast<size_t>(n)], 1000.0f + file_node(n)) << n;
    for (int c = 0; c < 3; ++c)
      EXPECT_EQ(b.vectors[0][static_cast<size_t>(3 * n + c)], static_cast<float>(c + 1) * (2000.0f + file_node(n)));
  }
  // per cell, each cell's value on its six faces
  std::vector<float> cells;
  // The 4 x 3 x 2 block has 3 x 2 x 1 = 6 cells, so 36 values. Unlike the per-node arrays, this
  // one has no unused first entry.
  for (int c = 0; c < 6; ++c) cells.insert(cells.end(), 6, 4000.0f + static_cast<float>(c));
  EXPECT_EQ(b.scalars[1], cells);

  // halfway between steps 1 and 2: the means
  set_active_time(s(), 1.5f);
  // Has no reply of its own. The energy becomes the mean of 4100 and 4200, and the constant that
  // of 5.5 and 6.
  s().command("update result");
  check_unstructured(1, 0, 1.5f, 4150.0f);
  check_unstructured(3, 2, 1.5f, 4150.0f);
  EXPECT_FLOAT_EQ(constant(), 5.75f);
  Values later = load(2);
  ASSERT_EQ(later.scalars.size(), 2u);
  ASSERT_EQ(later.scalars[0].size(), 25u);
  for (int n = 1; n <= 24; ++n) EXPECT_EQ(later.scalars[0][static_cast<size_t>(n)], 1150.0f + file_node(n)) << n;
  // a fraction of 0.01 reads the step alone
  set_active_time(s(), 1.01f);
  s().command("update result");
  // Blending would give 4101 here, so 4100 shows that the second step was left out.
  check_unstructured(1, 0, 1.0f, 4100.0f);
  EXPECT_FLOAT_EQ(constant(), 5.5f);

  // Values over time straight from the plug-in ("node query" on the block's file node at planes
  // 2, 1, 1): the kit answers v + node, and (v + node, step, 0) for a vector.
  auto node_query = [&](int var, const std::vector<float>& times, std::vector<float> w) {
    s().command("node query");
    s().send_int(0);
    // Planes are counted from 1 in this command, so 2, 1, 1 is file node 2.
    for (int c : {2, 1, 1}) s().send_int(c);
    s().send_int(0);
    s().send_int(0);
    s().send_int(1);
    s().send_ints({2});
    s().send_int(var);
    s().send_int(static_cast<int>(times.size()));
    s().send_floats(times);
    // Weights of zero ask for a vector's magnitude; (1, 0, 0) gives its x component.
    for (float c : w) s().send_float(c);
    EXPECT_EQ(s().recv_int(), 1);
    s().recv_int();
    s().recv_int();
    s().recv_floats();
    return s().recv_floats();
  };
  // file node 2 at steps 0 and 0.5 (no vector part, nothing to blend), the vector's magnitude
  // blended between steps 1 and 2, its x component with weights (1, 0, 0)
  EXPECT_EQ(node_query(kPressure, {0.0f, 0.5f}, {0, 0, 0}), (std::vector<float>{3.0f, 3.0f}));
  const std::vector<float> u = node_query(kVelocity, {0.0f, 1.5f}, {0, 0, 0});
  ASSERT_EQ(u.size(), 2u);
  EXPECT_FLOAT_EQ(u[0], 4.0f);
  // The magnitudes are blended, not the components: at steps 1 and 2 the vectors are (4, 1, 0) and
  // (4, 2, 0), with a mean magnitude of about 4.298. Blending the components first would give the
  // length of (4, 1.5, 0), about 4.272.
  EXPECT_NEAR(u[1], 0.5f * (std::sqrt(17.0f) + std::sqrt(20.0f)), 1e-5f);
  EXPECT_EQ(node_query(kVelocity, {0.0f, 1.5f}, {1, 0, 0}), (std::vector<float>{4.0f, 4.0f}));
  s().command("Exit");
  // The four reads counted below are one at step 0, two for the blend at 1.5 and one for the step
  // alone at 1.01. A read for each unstructured part would double that.
  EXPECT_EQ(s().wait_exit(), 0);
  // one all-node read serves both unstructured parts
  EXPECT_EQ(count_of(s().stdout_text(), "USERD get_scalar_values 1 0\n"), 4) << s().stdout_text();
}

// A block whose read fails at the second step of a blend: the load reports it, and the constant
// read after it in the same update still takes the blended value.
TEST_F(Plugin, AFailedVariableReadLeavesTheConstantsOfTheUpdate) {
  start();
  KitDataset d = ten_nodes();
  d.parts.push_back(block_part(2, 4, 3, 2));
  d.variables = {{1, 4, "kit pressure"}, {0, 0, "kit constant"}};
  d.steps = 3;
  d.times = {0.0f, 1.0f, 2.0f};
  // The read at step 0 works, so "add scalar" succeeds and the failure comes only with the blend
  // at 1.5.
  d.fails = {{"get_block_scalar_values", 2}};
  ASSERT_EQ(send_files(d), 1);
  ASSERT_EQ(read_geom().summary_status, 0);
  ASSERT_EQ(create_block(2, {1, 4, 1, 1, 3, 1, 1, 2, 1}, 2).clients, (std::vector<int>{2}));
  ASSERT_EQ(read_result(), 1);
  model_times();
  s().command("add scalar");
  s().send_int(1);
  ASSERT_EQ(s().recv_int(), 0);
  auto constant = [&]() {
    s().command("load 1 constant");
    // The constant is the second variable, after the pressure. Its value is 2 + 0.5 t: 2 at step
    // 0, and 2.75 as the mean of 2.5 and 3.
    s().send_int(2);
    EXPECT_EQ(s().recv_int(), 1);
    return s().recv_float();
  };
  EXPECT_FLOAT_EQ(constant(), 2.0f);
  set_active_time(s(), 1.5f);
  s().command("update result");
  EXPECT_FLOAT_EQ(constant(), 2.75f);
  expect_in_step();
  s().command("Exit");
  EXPECT_EQ(s().wait_exit(), 0);
  // Exactly one such line: the load at step 0 prints none, and the failed update reports its
  // trouble once.
  EXPECT_EQ(count_of(s().stdout_text(), "PROBLEM: Trouble reading structured block scalar values\n"), 1);
}
