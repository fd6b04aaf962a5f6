// "set data type", "read casefile", "read geom" and "refresh pbuild" through the real server on
// generated datasets.
#include <gtest/gtest.h>

#include <unistd.h>

#include <string>
#include <vector>

#include "datasetwriter.h"
#include "geomreply.h"
#include "harness.h"

using namespace corvexa_test;

namespace {

// The first reply to "read geom" when the model has no time step. It stands in place of the
// accepting 0 and ends the reply, so no further value may be received after it.
constexpr int kUndefinedStep = 14;

// Each test gets a server and a working directory of its own, so nothing carries over between
// tests. Within a test the server keeps its state, and several tests rely on that. The link
// carries plain values in a fixed order: a helper has to send and receive exactly what the command
// asks for, or the next reply is read out of place.
class ReadGeom : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = make_temp_dir("readgeom");
    ServerOptions o;
    o.workdir = dir_;
    session_ = std::make_unique<ServerSession>(o);
    ASSERT_TRUE(session_->start());
  }
  void TearDown() override {
    // "Exit" goes out only over a link that still works; after a failed start or a broken exchange
    // nobody would answer it.
    if (session_ && session_->ok()) {
      session_->command("Exit");
      session_->wait_exit();
    }
  }
  ServerSession& s() { return *session_; }

  // Format 10: case file and geometry; false (and a skip) when the case reader is not linked.
  bool open_case(const GeomModel& m, const WriteOptions& o, const std::string& geo = "model.geo") {
    // Both files have to be on disk before "read casefile". The case file names the geometry, and
    // a second call in the same test overwrites data.case while the geometry may have a new name.
    write_file(dir_ + "/" + geo, write_geometry(m, o));
    write_file(dir_ + "/data.case", write_case(CaseLayout{.geometry = geo, .match = ""}));
    s().command("set data type");
    s().send_int(10);
    s().command("set file path");
    s().send_string(dir_);
    s().command("read casefile");
    s().send_string("data.case");
    int status = s().recv_int();
    // After -1 the server sends no names, so the two receives below would wait for values that
    // don't come.
    if (status == -1) return false;
    std::string model = s().recv_string();
    // Received but not compared: the second name is part of the reply and has to leave the link
    // before the next command.
    std::string meas = s().recv_string();
    EXPECT_EQ(model, geo);
    return true;
  }
  // Sends the name and a reserved 0, then takes the first answer. With 0 the summary and the part
  // list follow and are collected by recv_geom_reply; with another value nothing follows, so an
  // empty reply is returned without receiving more.
  GeomReply read_geom(const std::string& name, bool case_format) {
    s().command("read geom");
    s().send_string(name);
    s().send_int(0);
    int accepted = s().recv_int();
    EXPECT_EQ(accepted, 0);
    if (accepted != 0) return GeomReply{};
    return recv_geom_reply(s(), case_format);
  }
  // Format 0: the client names no results file.
  GeomReply read_geom_v5(const GeomModel& m, const WriteOptions& o, const std::string& results = "") {
    std::string path = dir_ + "/v5.geo";
    write_file(path, write_geometry(m, o));
    s().command("set data type");
    s().send_int(0);
    s().command("set file path");
    s().send_string(dir_);
    s().command("read geom");
    s().send_string("v5.geo");
    s().send_int(0);
    int accepted = s().recv_int();
    // The refusal is put in summary_status, where callers compare it with kUndefinedStep. The
    // question about the results file belongs to an accepted read, so it must not be answered
    // here.
    if (accepted != 0) {
      GeomReply g;
      g.summary_status = accepted;
      return g;
    }
    // The int tells the server whether a name follows: 0 stands alone, 1 is followed by the
    // string.
    if (results.empty()) {
      s().send_int(0);  // no results file
    } else {
      s().send_int(1);
      s().send_string(results);
    }
    return recv_geom_reply(s(), false);
  }

  std::string dir_;
  std::unique_ptr<ServerSession> session_;
};

// The rows in file order, label 7 before label 3. The first part has three elements in count slot
// 3; the second has two in slot 1 and one in slot 5. The refresh tests expect the same two rows
// swapped.
const std::vector<Row> kTwoPartRows = {
    {7, "left wing", 0, {0, 0, 0, 3, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, 3},
    {3, "Part 2", 0, {0, 2, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0}, 3},
};

}  // namespace

TEST_F(ReadGeom, CaseDatasetInEveryStorageGivesTheSameReply) {
  struct Case {
    const char* name;
    WriteOptions o;
  };
  const Case cases[] = {
      {"ascii_lf", WriteOptions{}},
      {"ascii_crlf", WriteOptions{.crlf = true}},
      {"c_binary", WriteOptions{.storage = Storage::CBinary}},
      {"fortran_binary", WriteOptions{.storage = Storage::FortranBinary}},
  };
  // The four storages are read one after another by the same server, each under its own file name.
  // Parts left over from the previous read would show up as extra rows or a larger map.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    GeomModel m = model_two_parts_7_and_3();
    m.node_mode = "given";
    m.node_ids = {11, 12, 13, 14, 15};
    std::string geo = std::string(c.name) + ".geo";
    if (!open_case(m, c.o, geo)) GTEST_SKIP() << "case file reader not linked in";
    GeomReply g = read_geom(geo, true);
    EXPECT_EQ(g.summary_status, 0);
    EXPECT_EQ(g.capped, 0);
    EXPECT_EQ(g.unstructured, 2);
    EXPECT_EQ(g.structured, 0);
    // The map is indexed by label and holds the one-based place in the file, 0 for an unused
    // label. Label 7 comes first, so map[7] is 1, and label 3 second, so map[3] is 2. The size is
    // the highest label plus one, here 8.
    EXPECT_EQ(g.map, (std::vector<int>{0, 0, 0, 2, 0, 0, 0, 1}));
    EXPECT_EQ(g.rows, kTwoPartRows);
    EXPECT_EQ(g.match, 0);
    EXPECT_EQ(g.geom_change, 0);
    // The nodes were written with given ids, which is reported as 2; the version 5 test leaves the
    // node mode alone and expects 1.
    EXPECT_EQ(g.node_labels, 2);
    EXPECT_EQ(g.element_labels, 1);
    EXPECT_EQ(g.status, 0);
  }
  ASSERT_TRUE(s().ok());
}

TEST_F(ReadGeom, Version5GeometryListsItsParts) {
  const WriteOptions storages[] = {WriteOptions{}, WriteOptions{.crlf = true}, WriteOptions{.storage = Storage::CBinary},
                                   WriteOptions{.storage = Storage::FortranBinary}};
  for (const WriteOptions& o : storages) {
    GeomModel m = model_two_parts_7_and_3();
    m.element_mode = "ignore";
    // The ids are really present in the file, so the 0 expected below comes from the "ignore" mode
    // and not from missing data.
    m.parts[0].sections[0].ids = {5, 6};
    GeomReply g = read_geom_v5(m, o);
    if (g.summary_status == kUndefinedStep) GTEST_SKIP() << "no model time step without a time layer";
    EXPECT_EQ(g.summary_status, 0);
    EXPECT_EQ(g.rows, kTwoPartRows);
    EXPECT_EQ(g.node_labels, 1);
    EXPECT_EQ(g.element_labels, 0) << "ignored element ids are not reported";
    EXPECT_EQ(g.status, 0);
  }
}

TEST_F(ReadGeom, LabelsAbove4999AreCappedAndRefreshSendsThemAll) {
  // With 6000 parts the reply to the read is cut to 4999 rows and says so in capped, while largest
  // still gives the true highest label. The map then has 5000 entries, since entry 0 belongs to no
  // part.
  GeomModel m = model_many_labels(6000);
  if (!open_case(m, WriteOptions{.storage = Storage::CBinary})) GTEST_SKIP() << "case file reader not linked in";
  GeomReply g = read_geom("model.geo", true);
  ASSERT_EQ(g.summary_status, 0);
  EXPECT_EQ(g.capped, 1);
  EXPECT_EQ(g.largest, 6000);
  EXPECT_EQ(g.unstructured, 4999);
  ASSERT_EQ(g.map.size(), 5000u);
  EXPECT_EQ(g.map[4999], 4999);
  EXPECT_EQ(g.rows.size(), 4999u);
  EXPECT_EQ(g.status, 0);

  // A refresh sends the list without a summary around it, so recv_list is used in place of
  // recv_geom_reply. No cap applies here: 6000 rows arrive, and a map of 6001 entries.
  s().command("refresh pbuild");
  GeomReply r;
  recv_list(s(), &r);
  EXPECT_EQ(r.unstructured, 6000);
  ASSERT_EQ(r.map.size(), 6001u);
  EXPECT_EQ(r.map[6000], 6000);
  ASSERT_EQ(r.rows.size(), 6000u);
  // Rows count from 0 and labels from 1, so the last row, 5999, carries label 6000.
  EXPECT_EQ(r.rows[5999].label, 6000);
}

TEST_F(ReadGeom, RefreshSendsRowsInLabelOrder) {
  if (!open_case(model_two_parts_7_and_3(), WriteOptions{})) GTEST_SKIP() << "case file reader not linked in";
  GeomReply g = read_geom("model.geo", true);
  ASSERT_EQ(g.status, 0);
  s().command("refresh pbuild");
  GeomReply r;
  recv_list(s(), &r);
  EXPECT_EQ(r.unstructured, 2);
  EXPECT_EQ(r.map, (std::vector<int>{0, 0, 0, 2, 0, 0, 0, 1}));
  // The read replied 7 then 3, the order of the file; the refresh replies 3 then 7. The map is the
  // same in both, so after a refresh its values still give the place in the file and not the index
  // of a row.
  EXPECT_EQ(r.rows, (std::vector<Row>{kTwoPartRows[1], kTwoPartRows[0]}));
}

TEST_F(ReadGeom, FileWithoutPartsAndBlocksWithIblanking) {
  GeomModel none = model_two_parts_7_and_3();
  // A geometry without parts is a valid file: both counts are 0, no rows arrive, and the status
  // remains 0.
  none.parts.clear();
  if (!open_case(none, WriteOptions{})) GTEST_SKIP() << "case file reader not linked in";
  GeomReply g = read_geom("model.geo", true);
  EXPECT_EQ(g.summary_status, 0);
  EXPECT_EQ(g.unstructured, 0);
  EXPECT_EQ(g.structured, 0);
  EXPECT_TRUE(g.rows.empty());
  EXPECT_EQ(g.match, 0);
  EXPECT_EQ(g.status, 0);

  // The first block has iblank values that are all 1 and is reported as 1; the second mixes 0, 1
  // and 5 and is reported as 2. The third has none, which changes its kind from 2 to 1 and gives
  // iblank 3.
  GeomModel blocks = model_blocks({{1, 1, 1, 1, 1, 1, 1}, {0, 1, 5, 1, 1, 1, 1}, {}});
  ASSERT_TRUE(open_case(blocks, WriteOptions{.storage = Storage::FortranBinary}, "blocks.geo"));
  // This read follows the empty one on the same server, so the three structured rows also show
  // that an empty geometry leaves the server able to load the next file.
  g = read_geom("blocks.geo", true);
  EXPECT_EQ(g.structured, 3);
  ASSERT_EQ(g.rows.size(), 3u);
  EXPECT_EQ(g.rows[0].kind, 2);
  EXPECT_EQ(g.rows[0].iblank, 1);
  EXPECT_EQ(g.rows[1].iblank, 2);
  EXPECT_EQ(g.rows[2].kind, 1);
  EXPECT_EQ(g.rows[2].iblank, 3);
  EXPECT_EQ(g.rows[2].counts[0], 7);
}

TEST_F(ReadGeom, UndefinedStepAnswersOnly14) {
  if (!open_case(model_two_parts_7_and_3(), WriteOptions{})) GTEST_SKIP() << "case file reader not linked in";
  write_file(dir_ + "/two.case", write_case(CaseLayout{.geometry = "model.geo", .match = "", .steps = 2}));
  s().command("read casefile");
  s().send_string("two.case");
  // The status and both names are taken here by hand, because open_case writes a case file of its
  // own and could not name two.case.
  ASSERT_NE(s().recv_int(), -1);
  s().recv_string();
  s().recv_string();
  // times between steps are undefined for the model geometry, and the time moves between them
  s().command("set timespan info");
  s().send_int(1);
  s().send_int(1);
  s().send_int(1 | 4);  // model geometry
  s().send_ints({2, 0, 2});
  s().command("active time");
  s().send_float(0.5f);
  // The reply to "active time" varies in length: a count of time sets, then for each set an int
  // and two optional floats, each announced by a flag. It is drained without checks so that the
  // next int received is the answer to "read geom".
  int sets = s().recv_int();
  if (sets > 0) {
    s().recv_int();
    s().recv_float();
    // An int of -1 means that no second time follows, so the float is received only for another
    // value.
    if (s().recv_int() != -1) s().recv_float();
    for (int i = 0; i < sets; ++i) {
      s().recv_int();
      if (s().recv_int()) s().recv_float();
      if (s().recv_int()) s().recv_float();
    }
  }
  s().command("read geom");
  s().send_string("model.geo");
  s().send_int(0);
  EXPECT_EQ(s().recv_int(), kUndefinedStep);
  // the link is still in step: nothing else was sent
  s().command("refresh pbuild");
  // The model geometry was never loaded in this test, so the refresh consists of its two part
  // counts, both 0. Any extra value sent after the 14 would turn up here instead.
  EXPECT_EQ(s().recv_int(), 0);
  EXPECT_EQ(s().recv_int(), 0);
  EXPECT_NE(s().stderr_text().find("Time step must be defined for this data format"), std::string::npos);
}

TEST_F(ReadGeom, BrokenGeometryAnswersStatusTwice) {
  GeomModel m = model_two_parts_7_and_3();
  // Replaces the label of the second part in the written text, so the file breaks after a first
  // part that reads well. The 7 comes back in the summary and again as the final status.
  m.parts[1].label_text = "-3";
  if (!open_case(m, WriteOptions{})) GTEST_SKIP() << "case file reader not linked in";
  GeomReply g = read_geom("model.geo", true);
  EXPECT_EQ(g.summary_status, 7);
  EXPECT_EQ(g.status, 7);
  EXPECT_EQ(g.match, 0);
}

TEST_F(ReadGeom, FormatsWithoutTheirReaderAnswerAsMissing) {
  // formats 1..9 need no time step; their readers are not in this server yet, or (PLOT3D 1,
  // structured results 4) find no file
  for (int format = 1; format <= 9; ++format) {
    // After the accepting 0 each format asks its own questions and may give answers of its own,
    // before the four closing ints that they share. The branches below follow that order; one
    // value too many or too few would shift the replies of the later formats too.
    SCOPED_TRACE(format);
    s().command("set data type");
    s().send_int(format);
    s().command("read geom");
    s().send_string(dir_ + "/whatever");
    s().send_int(0);
    EXPECT_EQ(s().recv_int(), 0);
    if (format == 1) {
      s().send_ints({0, 0, 1, 2});    // the grid's four settings
      EXPECT_EQ(s().recv_int(), 1);  // no grid file
    }
    if (format == 5) s().send_int(0);  // no change file: received also when the file is missing
    // Format 3 takes a second file name and then answers for each of its two files, 1 meaning that
    // the file is missing.
    if (format == 3) {
      s().send_string(dir_ + "/whatever.res");  // the results file
      EXPECT_EQ(s().recv_int(), 1);            // no mesh file
      EXPECT_EQ(s().recv_int(), 1);            // no results file
    }
    if (format == 4) {
      EXPECT_EQ(s().recv_int(), 1);  // the structured results file is missing
    }
    if (format == 9) s().send_int(0);  // no change file
    s().recv_int();                 // geometry change
    int nl = s().recv_int();
    int el = s().recv_int();
    int status = s().recv_int();
    EXPECT_EQ(status, format == 9 ? 3 : 2) << "a missing grid file has no storage";
    // The value expected for both label replies: 2 for format 3, and 1 for formats 1, 4, 5, 6 and
    // 9. Formats 2, 7 and 8 get -1, which leaves their label replies unchecked.
    int kind = format == 3 ? 2 : (format == 1 || format == 4 || format == 5 || format == 6 || format == 9) ? 1 : -1;
    if (kind >= 0) {
      EXPECT_EQ(nl, kind);
      EXPECT_EQ(el, kind);
    }
  }
  ASSERT_TRUE(s().ok());
}

TEST_F(ReadGeom, AttachedModeWaitsOnlyOnTheFirstRead) {
  // The read in attached mode waits for this file, so it is created beforehand and the first read
  // can go on at once.
  write_file(dir_ + "/attach_ready", "");
  s().command("attach");
  if (!open_case(model_two_parts_7_and_3(), WriteOptions{})) GTEST_SKIP() << "case file reader not linked in";
  GeomReply g = read_geom("model.geo", true);
  EXPECT_EQ(g.status, 0);
  EXPECT_NE(access((dir_ + "/attach_ready").c_str(), F_OK), 0) << "removed after the first wait";
  // The file is put back so that a second wait would be noticed: it would remove the file again,
  // and the check at the end finds it still there.
  write_file(dir_ + "/attach_ready", "");
  g = read_geom("model.geo", true);
  EXPECT_EQ(g.status, 0);
  EXPECT_EQ(access((dir_ + "/attach_ready").c_str(), F_OK), 0) << "the second read does not wait";
}

TEST_F(ReadGeom, CreateCorvexaPartsRepliesTheNewPartsInSlotOrder) {
  if (!open_case(model_two_parts_7_and_3(), WriteOptions{.storage = Storage::FortranBinary}))
    GTEST_SKIP() << "case file reader not linked in";
  GeomReply g = read_geom("model.geo", true);
  ASSERT_EQ(g.status, 0);
  s().command("create corvexa parts");
  s().send_int(0);  // nothing asked: no reply at all
  s().command("create corvexa parts");
  s().send_int(2);
  s().send_int(0);
  // A request is the count, the structured flag and the labels. The reply is the count, the
  // numbers of the new parts, the labels they were built from, and a status. On a fresh server
  // each part gets its label as its number, so both lists are 3, 7.
  s().send_ints({3, 7});
  EXPECT_EQ(s().recv_int(), 2);
  EXPECT_EQ(s().recv_ints(), (std::vector<int>{3, 7}));
  EXPECT_EQ(s().recv_ints(), (std::vector<int>{3, 7}));
  EXPECT_EQ(s().recv_int(), 0);
  s().command("stop corvexa parts");
  // label 3 again: its number is taken, so the first free number is used
  s().command("create corvexa parts");
  s().send_int(1);
  s().send_int(0);
  s().send_ints({3});
  EXPECT_EQ(s().recv_int(), 1);
  // Numbers 3 and 7 are in use, which makes 1 the first free one. The second list still holds 3,
  // the label that was asked for.
  EXPECT_EQ(s().recv_ints(), (std::vector<int>{1}));
  EXPECT_EQ(s().recv_ints(), (std::vector<int>{3}));
  EXPECT_EQ(s().recv_int(), 0);
  ASSERT_TRUE(s().ok());
}

TEST_F(ReadGeom, Version5ResultsFileDecidesTheGeometryChange) {
  struct Case {
    const char* first_line;
    int geom_change;
  };
  // The third integer of the counts line decides the change: 1 is reported as 2, 2 as 1, and 0 as
  // 0. A line with two integers has no such value and also gives 0.
  const Case cases[] = {{"2 3 1", 2}, {"2 3 2", 1}, {"2 3 0", 0}, {"2 3", 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.first_line);
    // The counts come after a comment and an empty line, which have to be skipped. What follows
    // them is no complete results file, and the status is still 0, so reading the geometry needs
    // no more than the counts line.
    write_file(dir_ + "/res.txt", std::string("# results\n\n") + c.first_line + "\nscalar.res\n");
    GeomReply g = read_geom_v5(model_two_parts_7_and_3(), WriteOptions{}, "res.txt");
    if (g.summary_status == kUndefinedStep) GTEST_SKIP() << "no model time step without a time layer";
    EXPECT_EQ(g.status, 0);
    EXPECT_EQ(g.geom_change, c.geom_change);
  }
}

TEST_F(ReadGeom, CreateStructuredPartsWithOneBasedRanges) {
  GeomModel blocks = model_blocks({{1, 1, 1, 1, 1, 1, 1}, {}});
  if (!open_case(blocks, WriteOptions{.storage = Storage::CBinary})) GTEST_SKIP() << "case file reader not linked in";
  GeomReply g = read_geom("model.geo", true);
  ASSERT_EQ(g.structured, 2);
  s().command("create corvexa parts");
  s().send_int(2);
  s().send_int(1);
  s().send_ints({1, 2});
  // Three triples of first, last and step for i, j and k, counted from 1. With 1, 7, 3 the planes
  // are 1, 4 and 7; the other two directions have a single plane. One more int follows the nine
  // for each part, and the labels of both parts come before the first range.
  s().send_ints({1, 7, 3, 1, 1, 1, 1, 1, 1});  // i planes 1, 4, 7 as the client counts
  s().send_int(1);
  s().send_ints({2, 7, 1, 1, 1, 1, 1, 1, 1});
  s().send_int(2);
  EXPECT_EQ(s().recv_int(), 2);
  EXPECT_EQ(s().recv_ints(), (std::vector<int>{1, 2}));
  EXPECT_EQ(s().recv_ints(), (std::vector<int>{1, 2}));
  EXPECT_EQ(s().recv_int(), 0);
  s().command("stop corvexa parts");
  s().command("refresh pbuild");
  GeomReply r;
  recv_list(s(), &r);
  EXPECT_EQ(r.structured, 2) << "the link is in step after the build";
}

TEST_F(ReadGeom, RefreshAfterAFailedReadStaysInsideTheLabelMap) {
  if (!open_case(model_two_parts_7_and_3(), WriteOptions{})) GTEST_SKIP() << "case file reader not linked in";
  GeomReply g = read_geom("model.geo", true);
  ASSERT_EQ(g.status, 0);
  ASSERT_EQ(g.map.size(), 8u);
  // the next file names label 9000 and then breaks inside that part
  GeomModel bad = model_two_parts_7_and_3();
  // The label lies far beyond the eight entries of the current map, and the unknown element type
  // "matrix" makes the read fail once the label is known.
  bad.parts[0].label = 9000;
  bad.parts[0].sections[0].type = "matrix";
  ASSERT_TRUE(open_case(bad, WriteOptions{}, "bad.geo"));
  g = read_geom("bad.geo", true);
  ASSERT_EQ(g.summary_status, 7);
  ASSERT_EQ(g.status, 7);

  s().command("refresh pbuild");
  GeomReply r;
  recv_list(s(), &r);
  EXPECT_EQ(r.unstructured, 2);
  EXPECT_EQ(r.structured, 0);
  // The failed read leaves the earlier two parts in the list, and the map still ends at label 7. A
  // map sent up to label 9000 would need 9001 entries where 8 exist.
  EXPECT_EQ(r.map, (std::vector<int>{0, 0, 0, 2, 0, 0, 0, 1})) << "only the entries the map holds";
  EXPECT_EQ(r.rows, (std::vector<Row>{kTwoPartRows[1], kTwoPartRows[0]}));
  s().command("refresh pbuild");
  EXPECT_EQ(s().recv_int(), 2) << "the link is in step";
}

TEST_F(ReadGeom, OverlongNamesAreAnsweredAsFilesThatCannotBeOpened) {
  if (!open_case(model_two_parts_7_and_3(), WriteOptions{})) GTEST_SKIP() << "case file reader not linked in";
  const std::string longname(300, 'g');
  // the reply of a geometry file that cannot be opened, and the reserved int is still consumed
  GeomReply g = read_geom(longname, true);
  EXPECT_EQ(g.summary_status, 2);
  EXPECT_EQ(g.match, 0);
  EXPECT_EQ(g.status, 2);

  s().command("read casefile");
  s().send_string(longname);
  EXPECT_EQ(s().recv_int(), -1);

  s().command("set data type");
  s().send_int(0);
  s().command("read geom");
  s().send_string(longname);
  s().send_int(0);
  int accepted = s().recv_int();
  if (accepted == kUndefinedStep) GTEST_SKIP() << "no model time step without a time layer";
  ASSERT_EQ(accepted, 0);
  s().send_int(0);  // the version-5 summary still asks for the results file
  g = recv_geom_reply(s(), false);
  EXPECT_EQ(g.summary_status, 2);
  EXPECT_EQ(g.status, 2);
  s().command("refresh pbuild");
  s().recv_int();
  s().recv_int();
  EXPECT_TRUE(s().ok()) << "the link is in step";
}

TEST_F(ReadGeom, RequestNamingMoreThan5000PartsIsAnsweredAndConsumed) {
  if (!open_case(model_two_parts_7_and_3(), WriteOptions{})) GTEST_SKIP() << "case file reader not linked in";
  GeomReply g = read_geom("model.geo", true);
  ASSERT_EQ(g.status, 0);
  // One label more than the limit of 5000. Repeating label 3 is enough, because the request is
  // refused for its count.
  std::vector<int> labels(5001, 3);
  // Both shapes are tried because a structured request has ten more ints for each label. The
  // server has to take them in even when it refuses; otherwise they would be read as the next
  // command.
  for (int structured : {0, 1}) {
    SCOPED_TRACE(structured);
    s().command("create corvexa parts");
    s().send_int(static_cast<int>(labels.size()));
    s().send_int(structured);
    s().send_ints(labels);
    if (structured)
      for (size_t i = 0; i < labels.size(); ++i) {
        s().send_ints({1, 1, 1, 1, 1, 1, 1, 1, 1});
        s().send_int(2);
      }
    // A refusal is two ints, a count of 0 and status 5, without the two lists that follow a
    // successful build.
    EXPECT_EQ(s().recv_int(), 0) << "no part is built";
    EXPECT_EQ(s().recv_int(), 5);
  }
  // the link is in step: a request within the limit is built as before
  s().command("create corvexa parts");
  s().send_int(1);
  s().send_int(0);
  s().send_ints({7});
  EXPECT_EQ(s().recv_int(), 1);
  EXPECT_EQ(s().recv_ints(), (std::vector<int>{7}));
  EXPECT_EQ(s().recv_ints(), (std::vector<int>{7}));
  EXPECT_EQ(s().recv_int(), 0);
  // The message names the number of parts that was asked for.
  EXPECT_NE(s().stderr_text().find("5001"), std::string::npos);
}
