// "read casefile" and "read geom" of Vesk case datasets through the real server: the part list
// in every storage, blocks of the three kinds, id kinds, refused files, the label cap, single
// files of several steps, and other datasets read after a Vesk one.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "casewriter.h"
#include "datasetwriter.h"
#include "geomreply.h"
#include "harness.h"
#include "veskwriter.h"

using namespace corvexa_test;

namespace {

// Builds the per-type counts of a row: 15 slots, the type number as index. {{3, 12}} gives 12 in
// slot 3 and zeros elsewhere; for a type listed twice the later pair wins. The index is not
// checked, so it must stay within 0 to 14.
std::vector<int> counts_with(std::initializer_list<std::pair<int, int>> at) {
  std::vector<int> c(15, 0);
  for (auto [t, n] : at) c[static_cast<size_t>(t)] = n;
  return c;
}

// Rows come in the order of the parts in the file, not sorted by label, so label 7 stands before
// label 3. Several tests compare against this list, so it must change together with
// vesk_two_parts_7_and_3().
const std::vector<Row> kTwoPartRows = {
    {7, "left wing", 0, counts_with({{3, 12}}), 0},
    {3, "tail", 0, counts_with({{5, 1}}), 0},
};

struct StorageCase {
  const char* name;
  WriteOptions o;
};
// Tests also pick entries by position: 0 is plain ASCII, 1 ASCII with CRLF, 3 C binary and 4
// Fortran binary. A new storage belongs at the end, or those tests silently run other storages
// than intended.
const StorageCase kStorages[] = {
    {"ascii_lf", WriteOptions{}},
    {"ascii_crlf", WriteOptions{.crlf = true}},
    {"ascii_trailing_blanks", WriteOptions{.trailing_blanks = 3}},
    {"c_binary", WriteOptions{.storage = Storage::CBinary}},
    {"fortran_binary", WriteOptions{.storage = Storage::FortranBinary}},
};

// Each test gets its own temporary directory and its own server process working in it. The helpers
// speak the protocol strictly in turn: every reply a command causes has to be read in full before
// the next command, or later reads pick up the leftovers.
class VeskGeom : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = make_temp_dir("veskgeom");
    ServerOptions o;
    o.workdir = dir_;
    session_ = std::make_unique<ServerSession>(o);
    ASSERT_TRUE(session_->start());
  }
  void TearDown() override {
    // The polite exit is sent only to a session that exists, still answers and was not ended
    // before. finish() does not set ended_ itself, so a test that calls it directly sets the flag,
    // which keeps a second "Exit" from going to a process that is gone.
    if (session_ && session_->ok() && !ended_) {
      session_->command("Exit");
      session_->wait_exit();
    }
  }
  ServerSession& s() { return *session_; }
  // Ends the server (its standard output is then complete) and starts a new one.
  void finish() {
    s().command("Exit");
    s().wait_exit();
  }
  // Swaps in a new server on the same directory: files written so far stay, while whatever the old
  // process kept in memory is lost. Since session_ is replaced, ended_ stays false and TearDown
  // ends the new server.
  void restart() {
    finish();
    ServerOptions o;
    o.workdir = dir_;
    session_ = std::make_unique<ServerSession>(o);
    ASSERT_TRUE(session_->start());
  }

  int read_case(const std::string& case_text, const std::string& name = "data.case") {
    write_file(dir_ + "/" + name, case_text);
    s().command("set data type");
    // The same 10 is sent for the Vesk cases and for the version 6 case further down, so this
    // number does not tell the two apart; that has to come from the files.
    s().send_int(10);
    s().command("set file path");
    s().send_string(dir_);
    s().command("read casefile");
    s().send_string(name);
    int status = s().recv_int();
    // Status -1 is the whole reply. With any other status two strings follow, which are read and
    // dropped here so that the next recv_int() does not start in the middle of them.
    if (status != -1) {
      s().recv_string();
      s().recv_string();
    }
    return status;
  }
  // Writes the geometry and its case file and reads the case; the "read casefile" status.
  int open_vesk(const VeskModel& m, const WriteOptions& o, const std::string& geo = "model.geo") {
    // The geometry is on disk before the case that names it is read. With the default names a
    // further call overwrites both files, so one test can go through many models in one directory.
    write_file(dir_ + "/" + geo, write_vesk(m, o));
    return read_case(write_vesk_case(geo));
  }
  GeomReply read_geom(const std::string& name) {
    s().command("read geom");
    s().send_string(name);
    s().send_int(0);
    int accepted = s().recv_int();
    // A refusal is recorded as a failure and an empty reply returned, without waiting for a
    // geometry reply. The check does not stop the calling test, which then compares against the
    // empty reply.
    EXPECT_EQ(accepted, 0);
    if (accepted != 0) return GeomReply{};
    return recv_geom_reply(s(), true);
  }
  GeomReply vesk_reply(const VeskModel& m, const WriteOptions& o, const std::string& geo = "model.geo") {
    // Even a broken geometry must leave the case readable: status 1 is expected here for all
    // models, and damage shows only in the reply to "read geom".
    EXPECT_EQ(open_vesk(m, o, geo), 1);
    return read_geom(geo);
  }

  std::string dir_;
  std::unique_ptr<ServerSession> session_;
  bool ended_ = false;
};

}  // namespace

TEST_F(VeskGeom, TwoPartsGiveTheSameReplyInEveryStorage) {
  GeomReply first;
  for (const StorageCase& c : kStorages) {
    SCOPED_TRACE(c.name);
    // Every storage gets its own geometry file name, so no two passes read the same path.
    std::string geo = std::string(c.name) + ".geo";
    GeomReply g = vesk_reply(vesk_two_parts_7_and_3(), c.o, geo);
    EXPECT_EQ(g.summary_status, 0);
    EXPECT_EQ(g.capped, 0);
    EXPECT_EQ(g.unstructured, 2);
    EXPECT_EQ(g.structured, 0);
    // The map is indexed by label and holds the row number counted from 1, with 0 for labels not
    // in the file. Label 7 is row 1 and label 3 is row 2; the size is the largest label plus one,
    // here 8.
    EXPECT_EQ(g.map, (std::vector<int>{0, 0, 0, 2, 0, 0, 0, 1}));
    EXPECT_EQ(g.rows, kTwoPartRows);
    EXPECT_EQ(g.match, 0);
    EXPECT_EQ(g.geom_change, 0);
    EXPECT_EQ(g.node_labels, 1);
    EXPECT_EQ(g.element_labels, 1);
    EXPECT_EQ(g.status, 0);
    // The plain ASCII reply is kept as reference and the whole reply of each later storage must
    // equal it, which also covers fields not checked one by one above. Comparing addresses works
    // because c refers to the array element itself.
    if (&c == &kStorages[0]) first = g;
    EXPECT_EQ(g, first);
  }
  // Standard output is complete only after the server has exited, so the searches below have to
  // come after this.
  finish();
  ended_ = true;
  EXPECT_NE(s().stdout_text().find("==> Corvexa Data Type: Vesk\n"), std::string::npos);
  EXPECT_NE(s().stdout_text().find("<Part 7 in file ... 14 nodes>\n"), std::string::npos);
}

TEST_F(VeskGeom, IdLinesGiveTheLabelKinds) {
  struct Case {
    std::vector<std::string> header;
    int node_labels, element_labels;
  };
  // The kinds expected in the replies are 0 for off, ignore or a line without a third word, 1 for
  // assign and 2 for given. Words after the third are passed over, and the node and element lines
  // may come in either order.
  const Case cases[] = {
      {{"node id", "element id assign extra words"}, 0, 1},  // two words change nothing
      {{"node id assign", "element id given"}, 1, 2},
      {{"node id given", "element id off"}, 2, 0},
      {{"element id ignore", "node id ignore"}, 0, 0},   // ids read but not reported
      {{"node id off", "node id given", "element id assign"}, 2, 1},  // the last line wins
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.header[0] + " / " + c.header[1]);
    VeskModel m = vesk_two_parts_7_and_3();
    // The parts get node ids 1000, 1001 and so on whatever the header says. The rows must stay the
    // same in each case, since id lines may change the label kinds but not the parts found.
    m.header = c.header;
    for (VeskPart& p : m.parts)
      for (int n = 0; n < p.nnodes(); ++n) p.node_ids.push_back(1000 + n);
    for (const StorageCase& sc : {kStorages[0], kStorages[4]}) {
      GeomReply g = vesk_reply(m, sc.o);
      EXPECT_EQ(g.rows, kTwoPartRows) << sc.name;
      EXPECT_EQ(g.node_labels, c.node_labels) << sc.name;
      EXPECT_EQ(g.element_labels, c.element_labels) << sc.name;
      EXPECT_EQ(g.status, 0) << sc.name;
    }
  }
}

TEST_F(VeskGeom, BlocksOfTheThreeKindsAndTheirIblankSummaries) {
  for (const StorageCase& c : kStorages) {
    SCOPED_TRACE(c.name);
    GeomReply plain = vesk_reply(vesk_three_blocks(false), c.o);
    // Stops the test on a failed read, as the row checks that follow would only repeat the
    // failure.
    ASSERT_EQ(plain.status, 0);
    EXPECT_EQ(plain.unstructured, 0);
    EXPECT_EQ(plain.structured, 3);
    // For a block the first three count slots hold its size in i, j and k instead of element
    // counts: the curvilinear one is 3 x 2 x 1. Kind 1 is a block without iblanking, and its
    // iblank summary is 3.
    EXPECT_EQ(plain.rows, (std::vector<Row>{{1, "curvilinear", 1, counts_with({{0, 3}, {1, 2}, {2, 1}}), 3},
                                            {2, "rectilinear", 1, counts_with({{0, 2}, {1, 3}, {2, 2}}), 3},
                                            {3, "uniform", 1, counts_with({{0, 2}, {1, 2}, {2, 3}}), 3}}));
    // all in, in and out, only a boundary value
    GeomReply ib = vesk_reply(vesk_three_blocks(true), c.o);
    // With iblanking the kind becomes 2. The summary alone does not show it: the third block
    // reports 3 just as the plain blocks do, so both fields are checked.
    ASSERT_EQ(ib.status, 0);
    ASSERT_EQ(ib.rows.size(), 3u);
    EXPECT_EQ(ib.rows[0].kind, 2);
    EXPECT_EQ(ib.rows[0].iblank, 1);
    EXPECT_EQ(ib.rows[1].kind, 2);
    EXPECT_EQ(ib.rows[1].iblank, 2);
    EXPECT_EQ(ib.rows[2].kind, 2);
    EXPECT_EQ(ib.rows[2].iblank, 3);
    // Iblanking must leave the block size in the counts as it was.
    EXPECT_EQ(ib.rows[2].counts, counts_with({{0, 2}, {1, 2}, {2, 3}}));
  }
  finish();
  ended_ = true;
  EXPECT_NE(s().stdout_text().find("<Block 2 x 3 x 2 in file ... 12 nodes>\n"), std::string::npos);
}

TEST_F(VeskGeom, BrokenFilesGetTheirStatusAndTheServerGoesOn) {
  struct Case {
    const char* name;
    VeskModel m;
    int status;
  };
  // Each case starts from a fresh two-part model and changes just one thing, so the cases do not
  // influence one another. The change may also replace the model as a whole, as the block case
  // does.
  auto with = [](auto change) {
    VeskModel m = vesk_two_parts_7_and_3();
    change(m);
    return m;
  };
  // Status 3 is expected where the header or part structure is wrong or a count runs past the end
  // of the file, and 7 where a part's own content is refused, such as an unknown keyword, a bad
  // n-sided count or a negative label.
  const Case cases[] = {
      {"coordinates_first", with([](VeskModel& m) { m.header = {"node id assign", "coordinates"}; }), 3},
      {"no_part_line", with([](VeskModel& m) { m.parts.clear(); }), 3},
      {"unknown_header_line", with([](VeskModel& m) { m.header.push_back("nodes given"); }), 3},
      {"blank_header_line", with([](VeskModel& m) { m.header.push_back(""); }), 3},
      {"kind_word_before_iblanked", with([](VeskModel& m) {
         VeskModel b = vesk_three_blocks(true);
         b.parts[1].block.kind_before_iblanked = true;
         m = b;
       }),
       3},
      {"unknown_keyword_in_part", with([](VeskModel& m) { m.parts[0].raw_lines = {"tria33"}; }), 7},
      {"nsided_of_13_nodes", with([](VeskModel& m) {
         // The section is consistent in itself, with 13 connectivity entries and one id for its
         // one element, so the number of nodes is the only reason to refuse it.
         VeskSection ns{"nsided", {}, {}, {13}};
         for (int k = 0; k < 13; ++k) ns.conn.push_back(1 + k);
         ns.ids = {1};
         m.parts[0].sections = {ns};
       }),
       7},
      {"nsided_negative_count", with([](VeskModel& m) {
         m.parts[0].sections = {VeskSection{"nsided", {1}, {}, {-1}}};
       }),
       7},
      {"negative_label", with([](VeskModel& m) { m.parts[1].label = -3; }), 7},
      {"coordinates_past_the_end", with([](VeskModel& m) {
         // What remains after these steps is a last part that announces 1000 coordinates. Nothing
         // follows it in the file, so the announced data runs past the end.
         m.parts[1].coord_count_override = 1000;
         m.parts.pop_back();
         m.parts.push_back(vesk_two_parts_7_and_3().parts[1]);
         m.parts[1].coord_count_override = 1000;
       }),
       3},
      {"element_count_past_the_end", with([](VeskModel& m) { m.parts[1].sections[0].count_override = 100000; }), 3},
  };
  for (const Case& c : cases) {
    for (const StorageCase& sc : {kStorages[0], kStorages[3], kStorages[4]}) {
      SCOPED_TRACE(std::string(c.name) + " " + sc.name);
      GeomReply g = vesk_reply(c.m, sc.o);
      // The failure is reported twice, in the summary and in the final status, and no row is sent
      // along, not even for parts ahead of the broken one.
      EXPECT_EQ(g.summary_status, c.status);
      EXPECT_EQ(g.status, c.status);
      EXPECT_TRUE(g.rows.empty());
      ASSERT_TRUE(s().ok());
    }
  }
  // the next read is served as usual
  GeomReply g = vesk_reply(vesk_two_parts_7_and_3(), WriteOptions{});
  // By now 33 broken reads, 11 cases in three storages, have gone through this one server. Full
  // rows here show that none of them left anything behind that disturbs a good file.
  EXPECT_EQ(g.rows, kTwoPartRows);
  EXPECT_NE(s().stderr_text().find("geom file: Is Regular corvexa, instead of Vesk format"), std::string::npos);
  EXPECT_NE(s().stderr_text().find("Reading geom file: id or extent lines"), std::string::npos);
  EXPECT_NE(s().stderr_text().find("nsided element with 13 nodes"), std::string::npos);
}

TEST_F(VeskGeom, DescriptionsAndSectionsAsWritten) {
  VeskModel m = vesk_two_parts_7_and_3();
  m.parts[0].desc = "";
  m.parts[1].desc = "   a long description that runs on past the forty-nine characters kept   ";
  // n-sided and fixed-type sections of count 0 and an element section before the coordinates
  m.parts[1].sections.push_back(VeskSection{"hexa8", {}, {}, {}});
  m.parts[1].sections.push_back(VeskSection{"nsided", {}, {}, {}});
  // Two n-sided elements: the last list gives their node counts, 3 and 4, and the connectivity
  // holds 3 + 4 = 7 entries to match.
  m.parts[1].sections.push_back(VeskSection{"nsided", {1, 2}, {1, 2, 3, 1, 2, 3, 4}, {3, 4}});
  m.parts[1].coords_after_sections = true;
  for (const StorageCase& c : kStorages) {
    SCOPED_TRACE(c.name);
    GeomReply g = vesk_reply(m, c.o);
    ASSERT_EQ(g.status, 0);
    ASSERT_EQ(g.rows.size(), 2u);
    EXPECT_EQ(g.rows[0].desc, "");
    // The line is cut to 49 characters first and trimmed afterwards: 3 leading blanks plus these
    // 46 characters make 49. Trimming first would have kept three characters more, up to
    // "forty-ni".
    EXPECT_EQ(g.rows[1].desc, "a long description that runs on past the forty");
    EXPECT_EQ(g.rows[1].counts, counts_with({{5, 1}})) << "n-sided counts are not sent";
  }
}

TEST_F(VeskGeom, LabelsAbove4999AreCapped) {
  VeskModel m = vesk_two_parts_7_and_3();
  m.parts[0].label = 1;
  m.parts[1].label = 6000;
  GeomReply g = vesk_reply(m, WriteOptions{.storage = Storage::CBinary});
  // A label over the limit is no error. The status stays 0, and the capped flag and the largest
  // label tell the client that the list is not complete.
  ASSERT_EQ(g.summary_status, 0);
  EXPECT_EQ(g.capped, 1);
  EXPECT_EQ(g.largest, 6000);
  EXPECT_EQ(g.unstructured, 1);
  // The capped map covers labels 0 to 4999, and the row of label 6000 is left out along with its
  // entry.
  ASSERT_EQ(g.map.size(), 5000u);
  EXPECT_EQ(g.map[1], 1);
  ASSERT_EQ(g.rows.size(), 1u);
  EXPECT_EQ(g.rows[0].label, 1);
  s().command("refresh pbuild");
  GeomReply r;
  recv_list(s(), &r);
  // "refresh pbuild" sends the list without the cap: 6001 map entries for labels 0 to 6000, with
  // label 6000 pointing to row 2.
  ASSERT_EQ(r.map.size(), 6001u);
  EXPECT_EQ(r.map[6000], 2);
  ASSERT_EQ(r.rows.size(), 2u);
  EXPECT_EQ(r.rows[1].label, 6000);
}

TEST_F(VeskGeom, SingleFileStepStopsAtItsEnd) {
  VeskModel one = vesk_two_parts_7_and_3();
  VeskModel two = vesk_three_blocks(false);
  for (bool binary : {false, true}) {
    SCOPED_TRACE(binary ? "c_binary" : "ascii");
    // a fresh server: offsets of a step file cached for an earlier dataset would be taken again
    if (binary) restart();
    // The format record is left out of the single steps because the binary file carries it once,
    // in front of the first step, through head.
    WriteOptions o{.storage = binary ? Storage::CBinary : Storage::Ascii, .format_record = false};
    std::string head;
    if (binary) {
      RecordWriter rw(false, Endian::Big);
      rw.text("C Binary");
      head = rw.bytes();
    }
    StepFile f = multistep_file({write_vesk(one, o), write_vesk(two, o)}, binary, !binary, Endian::Big, head);
    write_file(dir_ + "/steps.geo", f.bytes);
    std::string cs =
        "FORMAT\ntype: corvexa vesk\n\nGEOMETRY\nmodel: 1 1 steps.geo\n\nTIME\ntime set: 1\nnumber of steps: 2\n"
        "time values: 0 1\n\nFILE\nfile set: 1\nnumber of steps: 2\n";
    ASSERT_EQ(read_case(cs), 1);
    GeomReply g = read_geom("steps.geo");
    EXPECT_EQ(g.status, 0);
    // Only the two parts of the first step may appear. A reader that ran on past the end of that
    // step would add the three blocks of the second one to the list.
    EXPECT_EQ(g.rows, kTwoPartRows);
  }
}

TEST_F(VeskGeom, OtherDatasetsAfterAVeskCaseReadAsVersions5And6) {
  GeomReply v = vesk_reply(vesk_two_parts_7_and_3(), WriteOptions{});
  ASSERT_EQ(v.status, 0);
  GeomModel m6 = model_two_parts_7_and_3();
  write_file(dir_ + "/v6.geo", write_geometry(m6, WriteOptions{}));
  ASSERT_EQ(read_case(write_case(CaseLayout{.geometry = "v6.geo", .match = ""}), "v6.case"), 1);
  GeomReply g = read_geom("v6.geo");
  EXPECT_EQ(g.status, 0);
  EXPECT_EQ(g.unstructured, 2);
  EXPECT_EQ(g.map, (std::vector<int>{0, 0, 0, 2, 0, 0, 0, 1}));
  // The format message that the broken Vesk files cause must not turn up for this file, which
  // shows that the Vesk case read before it no longer decides how a geometry is read.
  EXPECT_EQ(s().stdout_text().find("Is Regular"), std::string::npos);
  EXPECT_EQ(s().stderr_text().find("Is Regular"), std::string::npos);
}

TEST_F(VeskGeom, CreateCorvexaPartsBuildsVeskParts) {
  VeskModel m;
  m.header = {"node id assign", "element id assign"};
  auto square = [](int label) {
    VeskPart p;
    p.label = label;
    p.desc = "square " + std::to_string(label);
    p.x = {0, 1, 1, 0};
    p.y = {0, 0, 1, 1};
    p.z = {0, 0, 0, 0};
    return p;
  };
  VeskPart a = square(3), b = square(9), mixed = square(5), d = square(4);
  a.sections = {VeskSection{"nsided", {1}, {1, 2, 3, 4}, {4}}};
  b.sections = {VeskSection{"quad4", {1}, {1, 2, 3, 4}, {}}};
  // Triangles and an n-sided element in one part: this part is listed like the others but cannot
  // be built, which the last create call relies on.
  mixed.sections = {VeskSection{"tria3", {1}, {1, 2, 3}, {}}, VeskSection{"nsided", {2}, {1, 2, 3, 4}, {4}}};
  d.sections = {VeskSection{"tria3", {1}, {1, 2, 3}, {}}};
  m.parts = {a, b, mixed, d};
  for (const StorageCase& c : {kStorages[0], kStorages[3], kStorages[4]}) {
    SCOPED_TRACE(c.name);
    if (&c != &kStorages[0]) restart();
    GeomReply g = vesk_reply(m, c.o);
    ASSERT_EQ(g.status, 0);
    // Sends the number of labels, a 0 for unstructured parts and then the labels. The block test
    // below sends 1 in the second place and adds plane ranges for each block.
    auto create = [this](const std::vector<int>& labels) {
      s().command("create corvexa parts");
      s().send_int(static_cast<int>(labels.size()));
      s().send_int(0);
      s().send_ints(labels);
    };
    // The reply is the number of parts built, their part numbers, their labels and a closing
    // status. With no parts built yet, label 3 gets number 3.
    create({3});
    EXPECT_EQ(s().recv_int(), 1);
    EXPECT_EQ(s().recv_ints(), (std::vector<int>{3}));
    EXPECT_EQ(s().recv_ints(), (std::vector<int>{3}));
    EXPECT_EQ(s().recv_int(), 0);
    // number 3 is taken: label 3 gets the first free number
    create({3, 9});
    EXPECT_EQ(s().recv_int(), 2);
    EXPECT_EQ(s().recv_ints(), (std::vector<int>{1, 9}));
    EXPECT_EQ(s().recv_ints(), (std::vector<int>{3, 9}));
    EXPECT_EQ(s().recv_int(), 0);
    // Part 5 fails and part 4 is still built: one number and one label come back, and the closing
    // integer is 5 instead of 0. A failing part therefore does not stop those after it.
    create({5, 4});
    EXPECT_EQ(s().recv_int(), 1);
    EXPECT_EQ(s().recv_ints(), (std::vector<int>{4}));
    EXPECT_EQ(s().recv_ints(), (std::vector<int>{4}));
    EXPECT_EQ(s().recv_int(), 5);
    s().command("stop corvexa parts");
    EXPECT_TRUE(s().quiet_for(0.3)) << "stop corvexa parts sends nothing";
    ASSERT_TRUE(s().ok());
  }
  finish();
  ended_ = true;
  EXPECT_NE(s().stdout_text().find("error part with nsided contains other elem types\n"), std::string::npos);
}

TEST_F(VeskGeom, CreateCorvexaPartsBuildsBlocksOfEveryKind) {
  for (const StorageCase& c : {kStorages[1], kStorages[4]}) {
    SCOPED_TRACE(c.name);
    if (&c != &kStorages[1]) restart();
    GeomReply g = vesk_reply(vesk_three_blocks(true), c.o);
    ASSERT_EQ(g.status, 0);
    s().command("create corvexa parts");
    s().send_int(3);
    s().send_int(1);
    s().send_ints({1, 2, 3});
    // whole blocks, 1-based planes as the client counts them
    s().send_ints({1, 3, 1, 1, 2, 1, 1, 1, 1});
    // Each block takes nine range values, first, last and step for i, j and k, and then one more
    // integer. The three blocks send 2, 1 and 0 there, so each value is tried once.
    s().send_int(2);
    s().send_ints({1, 2, 1, 1, 3, 1, 1, 2, 1});
    s().send_int(1);
    s().send_ints({1, 2, 1, 1, 2, 1, 1, 3, 1});
    s().send_int(0);
    // The reply is read after the ranges of all three blocks have been sent; it covers them
    // together, in the order of the labels.
    EXPECT_EQ(s().recv_int(), 3);
    EXPECT_EQ(s().recv_ints(), (std::vector<int>{1, 2, 3}));
    EXPECT_EQ(s().recv_ints(), (std::vector<int>{1, 2, 3}));
    EXPECT_EQ(s().recv_int(), 0);
    ASSERT_TRUE(s().ok());
  }
}
