// Measured particles: the geometry file readers, the pairing by id, the measured part at a
// blended time, the archive section (in process), and "read meas" / "build measured part"
// through the real server.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <tuple>
#include <string>
#include <vector>

#include "model/part.h"
#include "model/timesets.h"
#include "ownformat/geom.h"
#include "reading/datafile.h"
#include "reading/filename.h"
#include "reading/front.h"
#include "reading/fvar.h"
#include "model/pvar.h"
#include "model/vars.h"
#include "reading/geomnames.h"
#include "reading/measured.h"
#include "results/update.h"
#include "server/errors.h"
#include "server/flags.h"
#include "support/casesession.h"
#include "support/fixturefiles.h"
#include "support/harness.h"
#include "support/measwriter.h"
#include "support/stepcase.h"

using namespace corvexa_test;

namespace {

// In-process measured dataset: steps p0.mgeo, p1.mgeo, ... under a fresh data path.
class MeasuredInProcess : public ::testing::Test {
 protected:
  void SetUp() override {
    Cx_err = 0;
    // The timesets are globals that outlive a test, so they are allocated only by the first test
    // that finds them missing.
    if (!Tym.set[0]) alloc_init_tsets(0, TSET_GIVEN);
    if (!Tym.set[1]) alloc_init_tsets(1, TSET_GIVEN);
    // Timeset 0 drives the measured geometry and timeset 1 the model's, which is why steps() and
    // at() work on Tym.set[0].
    Tym.meas_geom_tset = 0;
    Tym.modl_geom_tset = 1;
    snprintf(Data_path, FILENAME_BUF, "%s", dir_.path().c_str());
    snprintf(Meas_geom_name, FILENAME_BUF, "p*.mgeo");
    Node_labels = 2;
    Mgeom_change = 2;
    // The pairing state is global too; without this reset, rows and counts from the test before
    // could be taken for the current ones.
    Between_step = -1.0f;
    Nn_meas_left = Nn_meas_right = Meas_number_between = 0;
    MbinC = STORAGE_ASCII;
    // Parts are removed from the last slot down. The loop relies on delete_part lowering Numparts,
    // and the client number has to be fetched from the part before it goes.
    while (Numparts > 0) {
      int slot = Numparts - 1;
      delete_part(Parts[slot]->gui_part_num, &slot);
    }
    reset_part_cross();
    TSET* ts = Tym.set[0];
    ts->n_steps = 1;
    alloc_sim_times(0, 1);
    ts->sim_times[0] = 0.0f;
    ts->fname_beg = 0;
    ts->fname_inc = 1;
  }
  // Step i gets time i and the file p<i>.mgeo, so a step number and a time are interchangeable in
  // these tests. An empty list sets n_steps to 0 and writes no file, leaving existing ones as they
  // are.
  void steps(const std::vector<MeasStep>& s, Storage st = Storage::Ascii) {
    TSET* ts = Tym.set[0];
    ts->n_steps = static_cast<int>(s.size());
    alloc_sim_times(0, ts->n_steps);
    ts->fname_beg = 0;
    ts->fname_inc = 1;
    for (int i = 0; i < ts->n_steps; ++i) {
      ts->sim_times[i] = static_cast<float>(i);
      dir_.write("p" + std::to_string(i) + ".mgeo", write_meas_geom(s[static_cast<size_t>(i)], st));
    }
  }
  // The current step is held in two places, the measured span in Tym and the one in the timeset,
  // and both must agree. A fraction lies between two steps: 0.5 is halfway from step 0 to step 1.
  void at(float step) {
    Tym.meas_geom_span.cur_step = step;
    Tym.set[0]->meas_span.cur_step = step;
  }
  // Goes from client number to slot through Part_cross, where a negative entry means no such part
  // and yields null. The client number is used as an index unchecked.
  const PART* part(int client) const { return Part_cross[client] >= 0 ? Parts[Part_cross[client]] : nullptr; }
  // Variable slots count from 1 and may have gaps, hence the null test before the name is
  // compared. Returns -1 when no variable has the name.
  static int var_named(const char* name) {
    for (int k = 1; k <= Vsum.highest; ++k)
      if (Vars[k] && strcmp(Vars[k]->name, name) == 0) return k;
    return -1;
  }
  TempDir dir_;
};

// Each particle's x is x0 plus its id, so a coordinate tells which particle and which step it came
// from: id 3 with x0 = 10 gives x = 13. y and z are constant.
MeasStep step(std::vector<int> ids, float x0) {
  MeasStep s;
  s.ids = ids;
  for (size_t i = 0; i < ids.size(); ++i) s.xyz.insert(s.xyz.end(), {x0 + static_cast<float>(ids[i]), 1.0f, 2.0f});
  return s;
}

MeasResults results(int leading, int flag, std::vector<float> times, std::string geometry = "p*.mgeo",
                    std::vector<std::string> scalars = {}) {
  MeasResults r;
  r.leading_comments = leading;
  r.geom_flag = flag;
  r.times = std::move(times);
  r.geometry = std::move(geometry);
  r.scalars = std::move(scalars);
  return r;
}

}  // namespace

// With left {1, 2, 3} and right {3, 1, 4}, id 1 is at left 0 and right 1, and id 3 at left 2 and
// right 0. Ids 2 and 4 have no partner and give no row. Repeated ids are matched first with first,
// second with second, and the surplus on the right is dropped.
TEST(MeasuredPairing, KeepsLeftOrderAndPairsDuplicatesInTurn) {
  struct Case {
    std::vector<int> left, right;
    std::vector<std::vector<int>> rows;  // id, left, right
  } cases[] = {
      {{1, 2, 3}, {3, 1, 4}, {{1, 0, 1}, {3, 2, 0}}},
      {{5, 5}, {5, 5, 5}, {{5, 0, 0}, {5, 1, 1}}},
      {{7, 8}, {}, {}},
      {{4, 3, 2, 1}, {1, 2, 3, 4}, {{4, 0, 3}, {3, 1, 2}, {2, 2, 1}, {1, 3, 0}}},
  };
  for (const Case& c : cases) {
    // A left particle yields at most one row, so room for the left count is enough for all three
    // outputs, however long the right side is.
    std::vector<int32_t> id(c.left.size()), l(c.left.size()), r(c.left.size());
    int n = pair_measured_ids(c.left.data(), static_cast<int>(c.left.size()), c.right.data(),
                              static_cast<int>(c.right.size()), id.data(), l.data(), r.data());
    ASSERT_EQ(n, static_cast<int>(c.rows.size()));
    for (int k = 0; k < n; ++k) EXPECT_EQ((std::vector<int>{id[k], l[k], r[k]}), c.rows[static_cast<size_t>(k)]);
  }
}

// The words that mark a binary file are compared with case, so "c Binary" and "C BINARY" both fall
// back to ASCII even though zero bytes follow them.
TEST_F(MeasuredInProcess, StorageDetectionByExactWords) {
  struct Case {
    std::string bytes;
    int storage;
  } cases[] = {
      {write_meas_geom(step({1}, 0), Storage::CBinary), STORAGE_C_BINARY},
      {write_meas_geom(step({1}, 0), Storage::FortranBinary), STORAGE_FORTRAN_BINARY},
      {write_meas_geom(step({1}, 0), Storage::Ascii), STORAGE_ASCII},
      {std::string("c Binary") + std::string(200, '\0'), STORAGE_ASCII},
      {std::string("C BINARY") + std::string(200, '\0'), STORAGE_ASCII},
  };
  for (const Case& c : cases) {
    dir_.write("p0.mgeo", c.bytes);
    // Called with an empty list so that the bytes just written to p0.mgeo stay; it also sets
    // n_steps to 0, so the count must be put back to 1 before the file is looked up.
    steps({}, Storage::Ascii);
    Tym.set[0]->n_steps = 1;
    EXPECT_EQ(get_file_format_set_globals(Meas_geom_name), 0);
    EXPECT_EQ(MbinC, c.storage);
  }
  snprintf(Meas_geom_name, FILENAME_BUF, "missing*.mgeo");
  EXPECT_EQ(get_file_format_set_globals(Meas_geom_name), CXE_OPEN);
}

// The label line must begin with "particle coordinates" in lower case, and more words may follow.
// A label that fails this gives CXE_READ.
TEST_F(MeasuredInProcess, HeaderLabelsAndAsciiLines) {
  struct Case {
    std::string label;
    MeasAscii a;
    int rc;
  } cases[] = {
      {"particle coordinates more words", {}, 0},
      {"Particle coordinates", {}, CXE_READ},
      {"particle", {}, CXE_READ},
      {"particle coordinates", {true, 0, true}, 0},
      {"particle coordinates", {false, 3, true}, 0},
      {"particle coordinates", {false, 0, false}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    MeasStep s = step({4, 9, 12}, 0.5f);
    s.label = c.label;
    dir_.write("p0.mgeo", write_meas_geom(s, Storage::Ascii, c.a));
    MbinC = STORAGE_ASCII;
    FILE* fp = nullptr;
    char label[MEAS_LABEL_BUF];
    int n = -5;
    Cx_err = 0;
    EXPECT_EQ(read_meas_headers(0, 1, &fp, 0, label, &n), c.rc);
    if (c.rc == 0) {
      ASSERT_EQ(n, 3);
      std::vector<float> xyz(9);
      // In an ASCII file the id and the coordinates share a line, so the ids and the coordinates
      // are read in two passes over the same lines. The position is kept here to go back to for
      // the second pass.
      long pos = ftell(fp);
      std::vector<int> ids(3);
      ASSERT_EQ(read_meas_node_ids(fp, 3, ids.data()), 0);
      EXPECT_EQ(ids, (std::vector<int>{4, 9, 12}));
      fseek(fp, pos, SEEK_SET);
      ASSERT_EQ(read_meas_coords(fp, 1, 0, 3, xyz.data()), 0);
      // Coordinates are stored as x, y, z triples, so index 6 is the x of the third particle: 12 +
      // 0.5.
      EXPECT_FLOAT_EQ(xyz[6], 12.5f);
      EXPECT_FLOAT_EQ(xyz[8], 2.0f);
    } else {
      // On failure the count is not written, so the caller's -5 is still there.
      EXPECT_EQ(n, -5);
    }
    meas_fclose(fp);
  }
}

// The id takes a fixed field of eight columns and a negative x may start right behind it with no
// blank. "      12-1.00000e+00" must therefore split by column into 12 and -1.0, for the id reader
// and the coordinate reader alike.
TEST_F(MeasuredInProcess, IdFieldRunsIntoANegativeX) {
  dir_.write("p0.mgeo", "d\nparticle coordinates\n1\n      12-1.00000e+00 2.00000e+00 3.00000e+00\n");
  FILE* fp = nullptr;
  char label[MEAS_LABEL_BUF];
  int n = 0;
  ASSERT_EQ(read_meas_headers(0, 1, &fp, 0, label, &n), 0);
  std::vector<float> xyz(3);
  long pos = ftell(fp);
  int id = 0;
  ASSERT_EQ(read_meas_node_ids(fp, 1, &id), 0);
  EXPECT_EQ(id, 12);
  fseek(fp, pos, SEEK_SET);
  ASSERT_EQ(read_meas_coords(fp, 1, 0, 1, xyz.data()), 0);
  EXPECT_FLOAT_EQ(xyz[0], -1.0f);
  meas_fclose(fp);
}

TEST_F(MeasuredInProcess, BinaryStepsIncludingAnEmptyFortranStep) {
  for (Storage st : {Storage::CBinary, Storage::FortranBinary}) {
    // A count of 0 is a valid step: the headers read without an error and nothing is read after
    // them.
    for (int count : {0, 3}) {
      MeasStep s = count ? step({7, 8, 9}, 0) : MeasStep{};
      dir_.write("p0.mgeo", write_meas_geom(s, st));
      MbinC = st == Storage::CBinary ? STORAGE_C_BINARY : STORAGE_FORTRAN_BINARY;
      FILE* fp = nullptr;
      char label[MEAS_LABEL_BUF];
      int n = -1;
      ASSERT_EQ(read_meas_headers(0, 1, &fp, 0, label, &n), 0);
      EXPECT_EQ(n, count);
      if (count) {
        std::vector<int> ids(3);
        ASSERT_EQ(read_meas_node_ids(fp, 3, ids.data()), 0);
        EXPECT_EQ(ids, (std::vector<int>{7, 8, 9}));
        std::vector<float> xyz(9);
        // In binary files the ids form one block with the coordinates behind it, so reading simply
        // goes on from here, without the step back that the ASCII lines need.
        ASSERT_EQ(mbin_fltarray(fp, xyz.data(), 9), 0);
        EXPECT_FLOAT_EQ(xyz[3], 8.0f);
      }
      meas_fclose(fp);
    }
  }
}

// The count is checked while the headers are read, before a caller could size arrays by it. Both
// 100000 particles in a file holding one line and a count of -3 give CXE_BUFFERED.
TEST_F(MeasuredInProcess, ACountBeyondTheFileIsBadData) {
  dir_.write("p0.mgeo", "d\nparticle coordinates\n100000\n       1 1.0 2.0 3.0\n");
  FILE* fp = nullptr;
  char label[MEAS_LABEL_BUF];
  int n = 0;
  EXPECT_EQ(read_meas_headers(0, 1, &fp, 0, label, &n), CXE_BUFFERED);
  meas_fclose(fp);
  dir_.write("p0.mgeo", "d\nparticle coordinates\n-3\n");
  // Clears the code of the first failure so that the second read starts without one pending.
  Cx_err = 0;
  EXPECT_EQ(read_meas_headers(0, 1, &fp, 0, label, &n), CXE_BUFFERED);
  meas_fclose(fp);
}

TEST_F(MeasuredInProcess, BlendedPartPairedById) {
  steps({step({1, 2, 3}, 0.0f), step({3, 1, 4}, 10.0f)});
  at(0.5f);
  ASSERT_EQ(create_measured_part(21, 0), 0);
  const PART* p = part(21);
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(p->part_kind, MEAS_PART_KIND);
  // Step 0 holds ids 1, 2, 3 and step 1 holds 3, 1, 4; only 1 and 3 are in both, so two nodes
  // remain, in the left step's order. Node arrays count from 1.
  ASSERT_EQ(p->nnode, 2);
  EXPECT_EQ(p->nodeid[1], 1);
  EXPECT_EQ(p->nodeid[2], 3);
  EXPECT_FLOAT_EQ(p->coords[0][1], 6.0f);  // 1 halfway to 11
  EXPECT_FLOAT_EQ(p->coords[0][2], 8.0f);  // 3 halfway to 13
  EXPECT_EQ(Number_mnodes, 2);
  // refused numbers make nothing
  for (int bad : {21, 0, 5000, -1}) {
    int before = Numparts;
    EXPECT_EQ(create_measured_part(bad, 0), CXE_CONDITION);
    EXPECT_EQ(Numparts, before);
  }
  // a refresh at the same step reads nothing: the files may be gone
  remove(dir_.file("p0.mgeo").c_str());
  Cx_err = 0;
  // The second argument 1 asks for a refresh, and the first is then the part's slot, taken from
  // Part_cross, instead of the client number given at creation.
  EXPECT_EQ(create_measured_part(Part_cross[21], 1), 0);
  EXPECT_EQ(part(21)->nnode, 2);
}

TEST_F(MeasuredInProcess, OneStepAtAStepAndNoIdsWithoutLabels) {
  steps({step({5, 6}, 0.0f), step({6}, 0.0f)});
  Node_labels = 0;
  at(1.0f);
  ASSERT_EQ(create_measured_part(3, 0), 0);
  const PART* p = part(3);
  ASSERT_EQ(p->nnode, 1);
  EXPECT_EQ(p->nodeid, nullptr);
  EXPECT_FLOAT_EQ(p->coords[0][1], 6.0f);
  // At exactly 1.0 no blending is needed, so only one step is read and the right-hand count is -1,
  // which marks "no right step" as distinct from an empty one.
  EXPECT_EQ(Nn_meas_right, -1);
}

TEST_F(MeasuredInProcess, CoordinatesOnlyWithUnequalCountsIsRefused) {
  std::vector<int> ten, nine;
  for (int i = 1; i <= 10; ++i) ten.push_back(i);
  for (int i = 1; i <= 9; ++i) nine.push_back(i);
  steps({step(ten, 0), step(nine, 0), step(nine, 0)});
  // With Mgeom_change at 1 particles are not matched by id, so blending two steps needs equal
  // counts.
  Mgeom_change = 1;
  at(1.0f);
  ASSERT_EQ(create_measured_part(4, 0), 0);
  ASSERT_EQ(part(4)->nnode, 9);
  at(0.5f);
  // Halfway between 10 and 9 particles there is no way to pair by position. The refresh is refused
  // and the part keeps the 9 nodes it had from step 1.
  EXPECT_EQ(create_measured_part(Part_cross[4], 1), CXE_CONDITION);
  EXPECT_EQ(part(4)->nnode, 9);
}

TEST_F(MeasuredInProcess, EmptyLeftStepAndUndefinedTime) {
  steps({step({}, 0), step({1}, 0)});
  at(0.5f);
  ASSERT_EQ(create_measured_part(8, 0), 0);
  EXPECT_EQ(part(8)->nnode, 0);
  // An empty left step is a finished result: the part has no nodes and nothing is pending. An
  // undefined time also gives no nodes, but leaves the update pending.
  EXPECT_EQ(part(8)->update_pending, 0);
  steps({step({1}, 0), step({1}, 0)});
  at(Undef_value);
  ASSERT_EQ(create_measured_part(9, 0), 0);
  EXPECT_EQ(part(9)->nnode, 0);
  EXPECT_EQ(part(9)->update_pending, 1);
}

TEST_F(MeasuredInProcess, MissingStepFileAtARefresh) {
  for (int change : {1, 2}) {
    SCOPED_TRACE(change);
    // Run again by hand so that the second pass starts clean; it deletes the part that may remain
    // from the first, and number 11 can be used again.
    SetUp();
    Mgeom_change = change;
    Node_labels = 0;
    steps({step({1, 2}, 0), step({1, 2}, 1), step({1, 2}, 2)});
    at(0.0f);
    ASSERT_EQ(create_measured_part(11, 0), 0);
    remove(dir_.file("p1.mgeo").c_str());
    at(1.0f);
    EXPECT_EQ(create_measured_part(Part_cross[11], 1), CXE_OPEN);
    // The same missing file ends differently by mode: with Mgeom_change at 1 the part is deleted
    // and its cross entry goes back to -1, with 2 it stays in place.
    if (change == 1)
      EXPECT_EQ(Part_cross[11], -1);
    else
      EXPECT_GE(Part_cross[11], 0);
  }
}

TEST_F(MeasuredInProcess, LastStepWithAFractionUsesTheLeftStepAlone) {
  steps({step({1}, 0), step({1}, 4)});
  at(1.5f);
  ASSERT_EQ(create_measured_part(12, 0), 0);
  ASSERT_EQ(part(12)->nnode, 1);
  // At 1.5 the right step would be step 2, which a set of two steps does not have. Step 1 is used
  // unblended, so x is 4 + 1 = 5.
  EXPECT_FLOAT_EQ(part(12)->coords[0][1], 5.0f);
}

TEST_F(MeasuredInProcess, ArchiveSectionSizesAndRoundTrip) {
  // Releases the pairing rows to get the smallest section. The pointers and Between_alloc must be
  // cleared together, or later code would use or free memory that is gone.
  free(Between_info.id);
  free(Between_info.left);
  free(Between_info.right);
  Between_info = {nullptr, nullptr, nullptr};
  Between_alloc = 0;
  Meas_geom_name[0] = '\0';
  std::string path = dir_.file("a.bkup");
  FILE* f = fopen(path.c_str(), "wb+");
  ASSERT_EQ(measured_bkup(f, 0), 1);
  EXPECT_EQ(ftell(f), 315);
  fclose(f);

  snprintf(Meas_geom_name, FILENAME_BUF, "p*.mgeo");
  std::vector<int> ids;
  for (int i = 0; i < 40; ++i) ids.push_back(i + 1);
  steps({step(ids, 0), step(ids, 1)});
  at(0.5f);
  ASSERT_EQ(create_measured_part(30, 0), 0);
  ASSERT_EQ(Between_alloc, 40);
  std::vector<int> saved(Between_info.right, Between_info.right + 40);
  MbinC = STORAGE_ASCII;
  f = fopen(path.c_str(), "wb+");
  ASSERT_EQ(measured_bkup(f, 0), 1);
  // The 40 rows add 40 * 3 * 4 = 480 bytes for id, left and right to the 315 of the empty section.
  // The name adds nothing, as it has a fixed width.
  EXPECT_EQ(ftell(f), 795);
  // Spoils the rows and the count in memory, so that the comparison below can only succeed with
  // values that came from the file.
  for (int i = 0; i < 40; ++i) Between_info.right[i] = -7;
  Meas_number_between = 0;
  // Writing left the position at the end of the section; mode 2 reads from the current position.
  rewind(f);
  ASSERT_EQ(measured_bkup(f, 2), 1);
  EXPECT_EQ(std::vector<int>(Between_info.right, Between_info.right + 40), saved);
  EXPECT_EQ(Meas_number_between, 40);
  EXPECT_STREQ(Meas_geom_name, "p*.mgeo");
  fclose(f);
  // truncated: the pairing rows announced do not fit
  std::string cut = dir_.file("cut.bkup");
  f = fopen(path.c_str(), "rb");
  // Keeps 700 of the 795 bytes.
  std::vector<char> bytes(700);
  ASSERT_EQ(fread(bytes.data(), 1, bytes.size(), f), bytes.size());
  fclose(f);
  f = fopen(cut.c_str(), "wb+");
  fwrite(bytes.data(), 1, bytes.size(), f);
  rewind(f);
  EXPECT_EQ(measured_bkup(f, 2), -1);
  fclose(f);
}

// ---- through the real server ----

namespace {

struct MeasServer : ::testing::Test {
  void SetUp() override { ASSERT_TRUE(s_.start()); }
  void path(int format) {
    s_.command("set data type");
    s_.send_int(format);
    s_.command("set file path");
    s_.send_string(dir_.path());
  }
  // The reply is two integers in this order: the geometry change flag, then the status, 0 for
  // success. Both must be taken, or the next reply would be read out of step.
  std::pair<int, int> read_meas(const std::string& name) {
    s_.command("read meas");
    s_.send_string(name);
    int flag = s_.recv_int();
    return {flag, s_.recv_int()};
  }
  void particles(int nsteps) {
    for (int i = 0; i < nsteps; ++i)
      dir_.write("p" + std::to_string(i) + ".mgeo", write_meas_geom(step({1, 2, 3}, static_cast<float>(i)), Storage::Ascii));
  }
  TempDir dir_;
  ServerSession s_;
};

}  // namespace

// A bad file is answered with a status and leaves the session usable, so all cases run in one
// server. Status 14 comes from a time that does not increase, 2 from a file that cannot be opened
// and 7 from contents that cannot be read.
TEST_F(MeasServer, ReadMeasStatusesWithoutModelTimes) {
  path(0);
  particles(3);
  struct Case {
    MeasResults r;
    std::pair<int, int> reply;
  } cases[] = {
      {results(1, 0, {0, 1, 2}), {0, 0}},
      {results(1, 0, {0, 1, 1}), {0, 14}},
      {results(1, 0, {0, 1, 2}, "missing*.mgeo"), {0, 2}},
      {results(120, 0, {0}), {0, 0}},
      {results(1, 1, {0, 1, 2}), {1, 0}},
  };
  int k = 0;
  for (const Case& c : cases) {
    std::string name = "m" + std::to_string(k++) + ".res";
    dir_.write(name, write_meas_results(c.r));
    EXPECT_EQ(read_meas(name), c.reply) << name;
  }
  // Steps are counted from 0 in the message: in {0, 1, 1} the entry at index 2 repeats the one
  // before it.
  EXPECT_NE(s_.stderr_text().find("Non-increasing time value for time step 2"), std::string::npos);
  EXPECT_NE(s_.stderr_text().find("opening one or more measured geometry files"), std::string::npos);
  EXPECT_EQ(read_meas("nothere.res").second, 2);
  dir_.write("bad.res", "# c\n1 2\n1\n0\np*.mgeo\n");
  EXPECT_EQ(read_meas("bad.res").second, 7);
}

TEST_F(MeasServer, ModelTimesDecideTheGeometryChange) {
  for (auto [t0, t1, flag] : {std::tuple{0.5f, 1.5f, 0}, std::tuple{0.0f, 3.0f, 1}}) {
    TempDir d;
    StepDataset ds;
    ds.geometry = {model_two_parts_7_and_3(), model_two_parts_7_and_3()};
    ds.times = {t0, t1};
    write_step_dataset(d.path(), ds);
    ServerSession s;
    ASSERT_TRUE(s.start());
    ASSERT_TRUE(open_step_dataset(s, d.path()));
    for (int i = 0; i < 3; ++i)
      d.write("p" + std::to_string(i) + ".mgeo", write_meas_geom(step({1, 2}, 0), Storage::Ascii));
    // The results file itself states flag 0, so a 1 in the reply has to come from comparing the
    // times with the model's.
    d.write("m.res", write_meas_results(results(1, 0, {0, 1, 2})));
    s.command("set data type");
    // With data type 10 the flag stays 0 for both sets of model times; only after the switch to
    // type 0 does the same file give 1 for model times 0 and 3.
    s.send_int(10);
    s.command("read meas");
    s.send_string("m.res");
    EXPECT_EQ(s.recv_int(), 0);
    EXPECT_EQ(s.recv_int(), 0);
    s.command("set data type");
    s.send_int(0);
    s.command("read meas");
    s.send_string("m.res");
    EXPECT_EQ(s.recv_int(), flag) << t0 << " " << t1;
    EXPECT_EQ(s.recv_int(), 0);
  }
}

TEST_F(MeasServer, BuildMeasuredPartAndItsScalar) {
  path(0);
  for (Storage st : {Storage::Ascii, Storage::CBinary, Storage::FortranBinary}) {
    std::string g = st == Storage::Ascii ? "a" : st == Storage::CBinary ? "c" : "f";
    for (int i = 0; i < 2; ++i) {
      dir_.write(g + std::to_string(i) + ".mgeo", write_meas_geom(step({1, 2, 3}, static_cast<float>(i)), st));
      dir_.write(g + std::to_string(i) + ".msc", write_meas_scalar({1.0f + i, 2.0f + i, 3.0f + i}));
    }
    // A scalar entry is a file pattern followed by the variable's name. The storage letter is put
    // in both, so the three datasets do not share files or variables.
    MeasResults r = results(1, 1, {0, 1}, g + "*.mgeo", {g + "*.msc " + g + "temp"});
    dir_.write(g + ".res", write_meas_results(r));
    EXPECT_EQ(read_meas(g + ".res"), (std::pair<int, int>{1, 0})) << g;
    s_.command("build measured part");
    s_.send_int(st == Storage::Ascii ? 40 : st == Storage::CBinary ? 41 : 42);
    EXPECT_EQ(s_.recv_int(), 0) << g;
  }
  s_.command("build measured part");
  s_.send_int(40);
  // Number 40 is still held by the part built from the ASCII files, so a second build with it is
  // refused.
  EXPECT_EQ(s_.recv_int(), 14);
  EXPECT_NE(s_.stderr_text().find("Invalid measured part number 40"), std::string::npos);
  // Moves halfway between the steps while parts from all three datasets exist; the check is that
  // the session survives the update.
  set_active_time(s_, 0.5f);
  EXPECT_TRUE(s_.ok());
}

TEST_F(MeasServer, ReplayOfTheMeasuredParticles) {
  path(0);
  const std::vector<std::vector<int>> ids = {{5, 9}, {5}, {12}};
  for (int i = 0; i < 3; ++i)
    dir_.write("p" + std::to_string(i) + ".mgeo",
               write_meas_geom(step(ids[static_cast<size_t>(i)], 10.0f * static_cast<float>(i)), Storage::Ascii));
  dir_.write("m.res", write_meas_results(results(1, 1, {0, 1, 2})));
  ASSERT_EQ(read_meas("m.res"), (std::pair<int, int>{1, 0}));
  s_.command("build measured part");
  s_.send_int(7);
  ASSERT_EQ(s_.recv_int(), 0);
  s_.command("create_sand_traces");
  EXPECT_EQ(s_.recv_int(), 12);
  s_.send_int(1);
  s_.send_ints({7});
  ASSERT_EQ(s_.recv_int(), 0);  // measured scalars listed
  ASSERT_EQ(s_.recv_int(), 0);  // measured vectors
  std::vector<std::pair<int, float>> got;
  bool ended = false;
  // Four records and the closing -1 are expected. The limit of six keeps a reply without its end
  // mark from holding the test for good.
  for (int k = 0; k < 6 && s_.ok(); ++k) {
    int id = s_.recv_int();
    if (id == -1) {
      ended = true;
      break;
    }
    EXPECT_EQ(s_.recv_int(), 1);
    EXPECT_EQ(s_.recv_int(), 1);
    EXPECT_EQ(s_.recv_int(), 3);
    float x = s_.recv_float();
    s_.recv_float();
    s_.recv_float();
    std::vector<float> t = s_.recv_floats();
    ASSERT_EQ(t.size(), 1u);
    // The step files put x at 10 * step + id, so position and time can be checked against each
    // other: id 5 at time 1 must be at 15.
    EXPECT_FLOAT_EQ(x, 10.0f * t[0] + static_cast<float>(id));
    // These values are not checked, but they belong to the record and must be read for the next id
    // to be found in its place.
    s_.recv_int();
    s_.recv_int();
    for (int a = 0; a < 3; ++a) s_.recv_float();
    got.push_back({id, t[0]});
  }
  // Records come step by step, not particle by particle: id 5 appears once for each of the two
  // steps that contain it.
  EXPECT_EQ(got, (std::vector<std::pair<int, float>>{{5, 0.0f}, {9, 0.0f}, {5, 1.0f}, {12, 2.0f}}));
  EXPECT_TRUE(ended);
}

// Scalar values are stored by position in each step's file, so they must be fetched through the
// same pairing as the coordinates. Matching by position would average 10 and 300 to 155 for id 1,
// where the right pair 10 and 100 gives 55.
TEST_F(MeasuredInProcess, MeasuredScalarIsTheMeanOfThePairedParticles) {
  Data_format = 0;
  for (int i = 0; i < 2; ++i) {
    dir_.write("p" + std::to_string(i) + ".mgeo",
               write_meas_geom(step(i == 0 ? std::vector<int>{1, 2, 3} : std::vector<int>{3, 1, 4}, 0), Storage::Ascii));
    dir_.write("s" + std::to_string(i) + ".msc",
               write_meas_scalar(i == 0 ? std::vector<float>{10, 20, 30} : std::vector<float>{300, 100, 400}));
  }
  dir_.write("m.res", write_meas_results(results(1, 1, {0, 1}, "p*.mgeo", {"s*.msc heat"})));
  ASSERT_EQ(read_measured_file("m.res"), 0);
  const int v = var_named("heat");
  ASSERT_GT(v, 0);
  at(0.5f);
  ASSERT_EQ(create_measured_part(31, 0), 0);
  ASSERT_EQ(part(31)->nnode, 2);
  ASSERT_EQ(act_fvar(v, FVAR_ALL_PARTS), 0);
  const PART* p = part(31);
  ASSERT_NE(p->va[v], nullptr);
  // Node values count from 1, like the node ids.
  const float* vals = p->va[v]->rn->v;
  EXPECT_FLOAT_EQ(vals[1], 55.0f);   // id 1: 10 and 100
  EXPECT_FLOAT_EQ(vals[2], 165.0f);  // id 3: 30 and 300
}

// A code an earlier step of the command left pending is not the outcome of a good read: each
// reader answers for itself and leaves the pending code as it found it.
TEST_F(MeasuredInProcess, ReadersAnswerTheirOwnOutcomeOverAPendingCode) {
  Data_format = 0;
  for (int i = 0; i < 2; ++i) {
    dir_.write("p" + std::to_string(i) + ".mgeo", write_meas_geom(step({1, 2}, 0), Storage::Ascii));
    dir_.write("s" + std::to_string(i) + ".msc", write_meas_scalar({10, 20}));
  }
  dir_.write("m.res", write_meas_results(results(1, 1, {0, 1}, "p*.mgeo", {"s*.msc heat"})));
  ASSERT_EQ(read_measured_file("m.res"), 0);
  const int v = var_named("heat");
  ASSERT_GT(v, 0);
  at(1.0f);
  ASSERT_EQ(create_measured_part(31, 0), 0);

  // Plants a code before the calls. Each reader must return 0 for its own success, and the code
  // must still be there afterwards.
  Cx_err = CXE_CONDITION;
  FILE* fp = nullptr;
  char label[82] = {};
  int n = -1;
  EXPECT_EQ(read_meas_headers(0, 1, &fp, 1, label, &n), 0);
  EXPECT_EQ(n, 2);
  std::vector<int> ids(2);
  EXPECT_EQ(read_meas_node_ids(fp, 2, ids.data()), 0);
  EXPECT_EQ(ids, (std::vector<int>{1, 2}));
  if (fp) meas_fclose(fp);
  EXPECT_EQ(Cx_err, CXE_CONDITION);
  EXPECT_EQ(act_fvar(v, FVAR_ALL_PARTS), 0);
  EXPECT_EQ(Cx_err, CXE_CONDITION);
  // Both settings of Geom_change are tried, for the update of everything and for the update by a
  // list of slots, since each must leave the pending code alone.
  for (int change : {0, 1}) {
    Geom_change = change;
    EXPECT_EQ(update_changing_coords(1, 0.0f), 0) << change;
    const int slot = Part_cross[31];
    EXPECT_EQ(update_changing_coords_by_parts(1, &slot, 1, 0.0f), 0) << change;
    EXPECT_EQ(Cx_err, CXE_CONDITION);
  }
  // These globals are shared with the tests that follow, so the planted code and the changed
  // setting are taken back.
  Geom_change = 0;
  Cx_err = 0;
}
