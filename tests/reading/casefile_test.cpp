/*
 * Writes small case files into a temporary directory, reads them with the real reader, and checks
 * the return code, the text on standard error and the process-wide tables the reader fills. Those
 * results live in globals such as Tym, T1file, Vars and Q_files, so one fixture clears them around
 * a test and between the rows of a table. A typical test joins a valid head to the section under
 * test, hands the text to read(), then looks at the globals and the captured messages. The
 * variable tests derive from that fixture and add a head with one time set for the model and one
 * for the measured geometry. The reload test differs: it keeps the globals of a first read and
 * reads the changed time section on top of them.
 */
#include "reading/casefile.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "model/timesets.h"
#include "model/vars.h"
#include "reading/datafile.h"
#include "reading/fileset.h"
#include "reading/filename.h"
#include "reading/geomnames.h"
#include "reading/matchfile.h"
#include "reading/qfiles.h"
#include "server/errors.h"
#include "server/flags.h"
#include "support/casewriter.h"
#include "support/fixturefiles.h"

using corvexa_test::CaseDescription;
using corvexa_test::CaseFileSet;
using corvexa_test::CaseTimeSet;
using corvexa_test::CaseVariable;
using corvexa_test::TempDir;


namespace {

// Six lines, each ended by a newline. Tests compare the listed line count with 6, the third line
// with "node id given" and the listed size with this string's size, so a change here must be
// carried into those checks.
const std::string GEO_TEXT = "geometry line 1\nline 2\nnode id given\nelement id given\npart\n1\n";

// Gives a test its own directory and emptied reader globals. The globals outlive the fixture
// object, so both SetUp and TearDown clear them; otherwise the outcome could depend on which test
// ran before.
class CaseFile : public ::testing::Test {
 protected:
  void SetUp() override {
    // The old path has to be copied before the next line overwrites it; TearDown puts it back for
    // tests outside this fixture. Case files here name their files without a directory, so they
    // are found through Data_path.
    snprintf(saved_, sizeof saved_, "%s", Data_path);
    snprintf(Data_path, FILENAME_BUF, "%s", dir_.path().c_str());
    reset();
  }
  void TearDown() override {
    reset();
    snprintf(Data_path, FILENAME_BUF, "%s", saved_);
  }
  // Static because it touches globals only. Files already written to dir_ stay, and so do err_ and
  // geo_text_, so a table row that follows a reset still sees the geometry text the test chose.
  static void reset() {
    free_q_files();
    free_all_t1file_sets();
    free_tsets(0);
    vars_free_all();
    // A terminator in the first byte is enough to make each name the empty string.
    Modl_geom_name[0] = Meas_geom_name[0] = Model_match_file[0] = '\0';
    Geom_change = Mgeom_change = 0;
    All_Local = 0;
    BinC = STORAGE_ASCII;
    Binc_set = 0;
    // Rows that succeed expect 0 here, also directly after a row that failed, so an old error code
    // must not survive.
    Cx_err = 0;
  }
  // Writes the case file (and the geometry it names) and reads it; standard error is kept.
  int read(const std::string& text) {
    // The geometry is rewritten at each call, so a test that wants another mesh.geo has to set
    // geo_text_; writing the file itself before calling read() would be undone here.
    dir_.write("mesh.geo", geo_text_);
    dir_.write("run.case", text);
    // GoogleTest allows one capture of standard error at a time, so a caller must not have its own
    // capture open around read(). Tests that capture for themselves call the reader directly.
    testing::internal::CaptureStderr();
    int rc = readcorvexa_casefile("run.case");
    err_ = testing::internal::GetCapturedStderr();
    return rc;
  }
  // Turns the description into text with the case writer and then takes the same path as a
  // handwritten case file.
  int read(const CaseDescription& d) { return read(corvexa_test::case_file_text(d)); }
  static CaseDescription basic() {
    CaseDescription d;
    d.geometry.model = "mesh.geo";
    return d;
  }
  // Plain substring search in the messages of the last read() only, since err_ is replaced and not
  // appended to. Messages of a direct call to the reader never arrive here.
  bool reported(const std::string& text) const { return err_.find(text) != std::string::npos; }
  TempDir dir_;
  std::string err_;
  // GoogleTest builds a new fixture object for each test, so a changed text does not leak into the
  // next test, though it does last through all reads of the same one.
  std::string geo_text_ = GEO_TEXT;
  char saved_[FILENAME_BUF];
};

TEST_F(CaseFile, FormatAndGeometryOnly) {
  ASSERT_EQ(read(basic()), 1) << err_;
  EXPECT_STREQ(Modl_geom_name, "mesh.geo");
  EXPECT_EQ(Tym.modl_geom_tset, 1);
  EXPECT_EQ(Geom_change, 0);
  EXPECT_EQ(All_Local, 0);
  // The list starts with the case file itself, followed by the files it names: here one geometry
  // file, so two entries.
  ASSERT_EQ(Num_q_files, 2);
  EXPECT_STREQ(Q_files[0].path, "run.case");
  EXPECT_GT(Q_files[0].num_desc, 3);
  EXPECT_STREQ(Q_files[0].desc[0], "# generated case file");
  EXPECT_STREQ(Q_files[1].path, "mesh.geo");
  EXPECT_EQ(Q_files[1].size, static_cast<int>(GEO_TEXT.size()));
  ASSERT_EQ(Q_files[1].num_desc, 6);
  EXPECT_STREQ(Q_files[1].desc[2], "node id given");
}

TEST_F(CaseFile, FormatSectionCases) {
  struct Case {
    const char* name;
    std::string text;
    int rc;
    int cx_err;
    const char* message;
    int all_local;
  };
  const std::string geo = "GEOMETRY\nmodel: mesh.geo\n";
  // The first two rows give the same end-of-file error: a FORMAT section that closes the file,
  // with no section after it, fails just like a missing one. Among the accepted rows, "vesk" as
  // third word sets All_Local to 1, while another third word such as "gold" is accepted and leaves
  // it 0. An empty message marks a row that must succeed.
  const std::vector<Case> cases = {
      {"missing", geo, -1, CXE_BUFFERED, "EOF in reading format section of Corvexa case file", 0},
      {"last_section", geo + "FORMAT\ntype: corvexa\n", -1, CXE_BUFFERED,
       "EOF in reading format section of Corvexa case file", 0},
      {"bad_type", "FORMAT\ntype: other\n" + geo, -1, CXE_CHECK, "Invalid type in FORMAT section of case file", 0},
      {"type_missing", "FORMAT\ntype:\n" + geo, -1, CXE_CHECK, "Invalid type in FORMAT section of case file", 0},
      {"bad_keyword", "FORMAT\nkind: corvexa\n" + geo, -1, CXE_UNDEF_TERM,
       "Invalid 1st keyword in FORMAT section of case file", 0},
      {"vesk", "FORMAT\ntype: corvexa vesk\n" + geo, 1, 0, "", 1},
      {"other_third_word", "FORMAT\ntype: corvexa gold\n" + geo, 1, 0, "", 0},
      {"comments_and_indent", "# top\nFORMAT  # note\n   type:   corvexa   # trailing\n  # indented\n\n" + geo, 1,
       0, "", 0},
  };
  for (const Case& c : cases) {
    // Rows share one process, so the previous row's results go first. Without this, All_Local set
    // by the "vesk" row could still be 1 when "other_third_word" expects 0.
    reset();
    EXPECT_EQ(read(c.text), c.rc) << c.name << "\n" << err_;
    EXPECT_EQ(Cx_err, c.cx_err) << c.name;
    if (*c.message) {
      EXPECT_TRUE(reported(c.message)) << c.name << "\n" << err_;
      // "E> " is the prefix of an error; a warning carries "W> " instead, as the variable tests
      // check.
      EXPECT_TRUE(reported("E> ")) << c.name;
    }
    EXPECT_EQ(All_Local, c.all_local) << c.name;
  }
}

TEST_F(CaseFile, TimeSectionCases) {
  struct Case {
    const char* name;
    std::string time;
    int rc;
    const char* message;
  };
  // Ends inside time set 2, so a row's lines go on describing that set, and messages that name a
  // set say 2. The geometry refers to set 2 as well, before the set is defined.
  const std::string head = "FORMAT\ntype: corvexa\nGEOMETRY\nmodel: 2 mesh.geo\nTIME\ntime set: 2 mine\n";
  // Values may run on over several lines until the step count is reached: 0.0 0.5, then 1.0, then
  // +1.5e0 make four. The count must come first, because before it the set has 0 steps and even
  // one value is surplus. Set ids run from 1 to 301 and step counts from 1 to 65535, so 302, 0 and
  // 70000 lie just or well outside. A blank before the colon makes the keyword unknown.
  const std::vector<Case> cases = {
      {"split_values", "number of steps: 4\ntime values: 0.0 0.5\n1.0\n+1.5e0\n", 1, ""},
      {"blank_before_colon", "number of steps: 2\ntime values : 0 1\n", -1,
       "Invalid 1st keyword in TIME section of case file"},
      {"steps_zero", "number of steps: 0\n", -1, "Time set n_steps value 0 not in range [1,65535]"},
      {"steps_too_large", "number of steps: 70000\n", -1, "Time set n_steps value 70000 not in range [1,65535]"},
      {"steps_unreadable", "number of steps: many\n", -1, "Invalid number_of_time_steps in TIME section of case file"},
      {"surplus_times", "number of steps: 2\ntime values: 0 1\n2\n", -1,
       "More time values than the 2 steps of time set 2 in TIME section of case file"},
      {"times_before_steps", "time values: 0 1\n", -1, "More time values than the 0 steps of time set 2"},
      {"surplus_fnums", "number of steps: 2\nfilename numbers: 5 6 7\n", -1,
       "More filename numbers than the 2 steps of time set 2"},
      {"bad_fnum", "number of steps: 2\nfilename numbers: 5 x\n", -1,
       "Invalid filename number in TIME section of case file"},
      {"bad_time", "number of steps: 2\ntime values: 0 x\n", -1, "Invalid time_value in TIME section of case file"},
      {"start_range", "number of steps: 2\nfilename start number: 70000\n", -1,
       "Time set fname_beg value 70000 not in range [0,65535]"},
      {"decreasing", "number of steps: 2\ntime values: 1 0\n", -1, "Descending/duplicate ordered time values"},
      {"unknown", "number of steps: 2\ncycles: 3\n", -1, "Invalid 1st keyword in TIME section of case file"},
      {"time_set_302", "number of steps: 1\ntime set: 302\n", -1, "Time set id(302) must be < MAX_SETS(302)"},
      {"time_set_0", "number of steps: 1\ntime set: 0\n", -1, "Invalid time_set id < 1"},
      {"time_set_word", "number of steps: 1\ntime set: two\n", -1, "Invalid time_set_id in TIME section of case file"},
  };
  for (const Case& c : cases) {
    reset();
    EXPECT_EQ(read(head + c.time), c.rc) << c.name << "\n" << err_;
    if (*c.message) {
      EXPECT_TRUE(reported(c.message)) << c.name << "\n" << err_;
    }
    if (c.rc == -1) {
      // Two places can reject a row. Unreadable or surplus values fail while the TIME section is
      // parsed; a list that parses but descends, such as 1 0, is caught afterwards when the time
      // spans are set up.
      EXPECT_TRUE(reported("Reading case file's TIME section") || reported("initializing time-set spans")) << c.name;
      // A failed read must not leave a partly filled file list.
      EXPECT_EQ(Num_q_files, 0) << c.name;
    }
  }
  reset();
  ASSERT_EQ(read(head + "number of steps: 4\nfilename numbers: 10\n20 30\n40\ntime values: 0.0 0.5\n1.0\n+1.5e0\n"), 1)
      << err_;
  // Sets are stored under the id from the file, not in order of appearance: this is the only set
  // defined, and it is found at index 2.
  const TSET* ts = Tym.set[2];
  ASSERT_NE(ts, nullptr);
  EXPECT_EQ(ts->n_steps, 4);
  EXPECT_STREQ(ts->desc, "mine");
  EXPECT_EQ(ts->own_desc, 1);
  // File numbers continue over lines just as time values do: 10, then 20 30, then 40.
  EXPECT_EQ(std::vector<int>(ts->fname_nums, ts->fname_nums + 4), (std::vector<int>{10, 20, 30, 40}));
  EXPECT_EQ(std::vector<float>(ts->sim_times, ts->sim_times + 4), (std::vector<float>{0.0f, 0.5f, 1.0f, 1.5f}));
  EXPECT_EQ(Tym.modl_geom_tset, 2);
}

TEST_F(CaseFile, GeometrySectionCases) {
  CaseDescription d = basic();
  d.time_sets = {CaseTimeSet{1, "", 3, -1, -1, {}, {0.0f, 1.0f, 2.0f}}};
  d.geometry.model = "mesh***.geo";
  // Three asterisks in the name stand for a three-digit, zero-padded number, so the three steps
  // need mesh001.geo to mesh003.geo.
  for (int s = 1; s <= 3; ++s) dir_.write("mesh00" + std::to_string(s) + ".geo", GEO_TEXT);
  ASSERT_EQ(read(d), 1) << err_;
  // Geom_change tells how the geometry varies: 0 for one file, 2 for a file per step, and 1 below,
  // where the steps change coordinates only.
  EXPECT_EQ(Geom_change, 2);
  EXPECT_STREQ(Modl_geom_name, "mesh***.geo");
  // The case file plus one entry for each of the three steps. Only the first step's file has its
  // description lines read, hence the count of 0 for the last one.
  ASSERT_EQ(Num_q_files, 4);
  EXPECT_STREQ(Q_files[3].path, "mesh003.geo");
  EXPECT_EQ(Q_files[3].num_desc, 0);

  reset();
  d.geometry.model_coords_only = true;
  ASSERT_EQ(read(d), 1) << err_;
  EXPECT_EQ(Geom_change, 1);

  struct Case {
    const char* name;
    std::string geometry;
    const char* message;
  };
  // One number before the name is a time set and a second one is a file set, both within 1 to 301.
  // In the conflict row file set 3 is first bound to time set 1 by the model and then claimed for
  // time set 2 by the measured line; a file set can belong to one time set only.
  const std::vector<Case> cases = {
      {"tset_302", "model: 302 mesh.geo", "Invalid time_set id 302.  Valid range [1,301]"},
      {"tset_0", "model: 0 mesh.geo", "Invalid time_set id 0.  Valid range [1,301]"},
      {"name_missing", "model:", "Abort case file read"},
      {"match_missing", "model: mesh.geo\nmatch:", "Abort case file read"},
      {"fset_302", "model: 1 302 mesh.geo", "Invalid file_set # 302, valid range[1,301]"},
      {"fset_conflict", "model: 1 3 mesh.geo\nmeasured: 2 3 parts.mgeo", "Invalid time set (2), T1file.set[3]->time_set = 1"},
      {"unknown", "surface: mesh.geo", "Invalid 1st keyword in GEOMETRY section of case file"},
  };
  for (const Case& c : cases) {
    reset();
    EXPECT_EQ(read("FORMAT\ntype: corvexa\nGEOMETRY\n" + c.geometry + "\nTIME\ntime set: 1\nnumber of steps: 1\n"), -1)
        << c.name;
    EXPECT_TRUE(reported(c.message)) << c.name << "\n" << err_;
    EXPECT_TRUE(reported("Reading case file's GEOMETRY section")) << c.name;
  }

  reset();
  dir_.write("parts.mgeo", "measured\n");
  ASSERT_EQ(read("FORMAT\ntype: corvexa\nGEOMETRY\nmodel: 1 3 mesh.geo\nmeasured: parts.mgeo\nmatch: per.match\n"
                 "TIME\ntime set: 1\nnumber of steps: 1\ntime set: 3\nnumber of steps: 1\n"),
            1)
      << err_;
  EXPECT_EQ(T1file.modl_geom_set, 3);
  // The model line alone creates the file set and ties it to time set 1; this text has no FILE
  // section.
  ASSERT_NE(T1file.set[3], nullptr);
  EXPECT_EQ(T1file.set[3]->time_set, 1);
  // The measured line gives no time set id, and the field stays 0 although sets 1 and 3 exist.
  EXPECT_EQ(Tym.meas_geom_tset, 0);
  EXPECT_STREQ(Meas_geom_name, "parts.mgeo");
  EXPECT_STREQ(Model_match_file, "per.match");

  // A name made of digits after a time-set id stays the name.
  reset();
  dir_.write("2024", GEO_TEXT);
  ASSERT_EQ(read("FORMAT\ntype: corvexa\nGEOMETRY\nmodel: 1 2024\nTIME\ntime set: 1\nnumber of steps: 1\n"), 1)
      << err_;
  EXPECT_STREQ(Modl_geom_name, "2024");
  // Shows that 2024 was not also taken as a file set number: without a further word it has to be
  // the name.
  EXPECT_EQ(T1file.modl_geom_set, 0);

  reset();
  ASSERT_EQ(read("FORMAT\ntype: corvexa\nGEOMETRY\nmodel: mesh.geo\nmeasured: 3 parts.mgeo\n"
                 "TIME\ntime set: 1\nnumber of steps: 1\ntime set: 3\nnumber of steps: 1\n"),
            1)
      << err_;
  // With a single number before the name, that number is the time set.
  EXPECT_EQ(Tym.meas_geom_tset, 3);
}

TEST_F(CaseFile, FileSectionCases) {
  // File set 1 is tied to time set 1 with five steps, so the lines that follow have to account for
  // at most five rows.
  const std::string head =
      "FORMAT\ntype: corvexa\nGEOMETRY\nmodel: 1 1 mesh.geo\nTIME\ntime set: 1\nnumber of steps: 5\n"
      "time values: 0 1 2 3 4\nFILE\n";
  // The geometry of a file set is itself a file of steps.
  geo_text_ = corvexa_test::multistep_file({GEO_TEXT, GEO_TEXT}, false, true).bytes;
  ASSERT_EQ(read(head + "file set: 1\nfilename index: 4\nnumber of steps: 2\nfilename index: 9\nnumber of steps: 3\n"),
            1)
      << err_;
  EXPECT_EQ(T1file.single_file, 1);
  const OTFSET* s = T1file.set[1];
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(s->nfiles, 2);
  ASSERT_EQ(s->nalloc, 5);
  // The table has one row per step, counted from 0, while the place within a file counts from 1.
  // Two steps in file 4 and three in file 9 fill the rows (4,1), (4,2), (9,1), (9,2), (9,3): two
  // files, 2 + 3 = 5 rows.
  const int fnum[5] = {4, 4, 9, 9, 9}, place[5] = {1, 2, 1, 2, 3};
  for (int r = 0; r < 5; ++r) {
    EXPECT_EQ(s->tsteps[r].fnum, fnum[r]) << r;
    EXPECT_EQ(s->tsteps[r].step_in_file, place[r]) << r;
  }
  // Listing the geometry positioned it at its first step and cached the offset.
  EXPECT_GT(t1file_cached_offset(1, 0, 0, 0), 0);
  ASSERT_EQ(Num_q_files, 2);
  // Six lines are those of one step, although the file holds two, and the first is the geometry's
  // own text rather than anything the step file puts before it.
  ASSERT_EQ(Q_files[1].num_desc, 6);
  EXPECT_STREQ(Q_files[1].desc[0], "geometry line 1");

  struct Case {
    const char* name;
    std::string file;
    const char* message;
  };
  // In the surplus row the first count takes 4 of the 5 rows, and the next 2 would make 6. The
  // message names the count that did not fit, not the total.
  const std::vector<Case> cases = {
      {"negative_index", "file set: 1\nfilename index: -1\n", "Invalid file name index < 0"},
      {"index_too_wide", "file set: 1\nfilename index: 70000\n", "File set filename index value 70000 not in range"},
      {"not_digits", "file set: 1a\n", "Invalid FILE sect file_set #"},
      {"set_302", "file set: 302\n", "Invalid file_set # 302, valid range[1,301]"},
      {"surplus_rows", "file set: 1\nfilename index: 1\nnumber of steps: 4\nnumber of steps: 2\n",
       "2 steps in file 1 exceed the 5 steps of file set 1"},
      {"steps_unreadable", "file set: 1\nnumber of steps: x\n", "Invalid number of time steps in file"},
      {"unknown", "file set: 1\nfiles: 3\n", "Invalid 1st keyword in FILE section of case file"},
  };
  for (const Case& c : cases) {
    reset();
    EXPECT_EQ(read(head + c.file), -1) << c.name;
    EXPECT_TRUE(reported(c.message)) << c.name << "\n" << err_;
    EXPECT_TRUE(reported("Reading case file's (combined time step) FILE section")) << c.name;
    // A failed read leaves no file sets behind.
    EXPECT_EQ(T1file.max_set, 0) << c.name;
  }
}

TEST_F(CaseFile, LongLinesAndUnopenableFile) {
  testing::internal::CaptureStderr();
  // Called directly, because read() would first write the case file it is asked to read.
  EXPECT_EQ(readcorvexa_casefile("absent.case"), -1);
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(Cx_err, CXE_OPEN);
  EXPECT_NE(err.find("Corvexa Case file could not be opened"), std::string::npos);

  // A 300-character line arrives as two lines; the second is no keyword.
  reset();
  // The only step is already filled by 0 when the 280 blanks push the x into the second piece. The
  // keyword message expected below shows that x was taken as the start of a new line and not as
  // one more time value.
  std::string text = "FORMAT\ntype: corvexa\nGEOMETRY\nmodel: mesh.geo\nTIME\ntime set: 1\nnumber of steps: 1\n"
                     "time values: 0" + std::string(280, ' ') + "x\n";
  EXPECT_EQ(read(text), -1);
  EXPECT_TRUE(reported("Invalid 1st keyword in TIME section of case file")) << err_;
}

// Slots count from 1 and may have gaps, so a null or unused record is skipped. A null result means
// that no such variable is registered, which some tests want. The record belongs to the variable
// tables, so it must not be used after reset().
const FVAR* var_named(const char* name) {
  for (int v = 1; v <= Vsum.highest; ++v) {
    const FVAR* r = vars_record(v);
    if (r && r->used && strcmp(r->name, name) == 0) return r;
  }
  return nullptr;
}

// Same search as var_named(), but yields the slot number, which is what a companion's parent field
// holds. Slots start at 1, so -1 cannot be mistaken for one.
int slot_named(const char* name) {
  for (int v = 1; v <= Vsum.highest; ++v) {
    const FVAR* r = vars_record(v);
    if (r && r->used && strcmp(r->name, name) == 0) return v;
  }
  return -1;
}

// Time set 1 has three steps and time set 2, used by the measured geometry, has two. The number of
// values a constant may have follows from these: three on set 1, two on set 2. The text ends with
// the VARIABLE keyword so that a test can append its lines.
const std::string VAR_HEAD =
    "FORMAT\ntype: corvexa\nGEOMETRY\nmodel: mesh.geo\nmeasured: 2 parts.mgeo\nTIME\ntime set: 1\n"
    "number of steps: 3\ntime values: 0 1 2\ntime set: 2\nnumber of steps: 2\ntime values: 0 5\nVARIABLE\n";

// Adds read_vars(), which supplies the data files and the head so that a test states only its
// variable lines. Tests that need other sections or file names with an asterisk call read() with a
// full text.
class CaseVariables : public CaseFile {
 protected:
  int read_vars(const std::string& lines) {
    dir_.write("parts.mgeo", "measured\n");
    for (const char* f : {"p.scl", "vel.vec", "m.vec", "pr.scl", "pi.scl", "s.scl", "t.scl"}) dir_.write(f, "desc\n");
    return read(VAR_HEAD + lines);
  }
};

TEST_F(CaseVariables, FileVariablesAndTheirSets) {
  // The name 7up works only because a time set id stands before it. A first word that begins with
  // a digit is taken for the id, which is why the same name without one is among the rejected
  // lines.
  ASSERT_EQ(read_vars("scalar per node: pressure p.scl\n"
                      "scalar per element: 1 7up s.scl\n"
                      "vector per measured node: 2 vel m.vec\n"
                      "vector per node: vel vel.vec\n"
                      "tensor asym per element node: stress t.scl\n"),
            1)
      << err_;
  const FVAR* p = var_named("pressure");
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(p->type, SCALAR);
  EXPECT_EQ(p->vref, static_cast<uint32_t>(PER_NODE));
  EXPECT_EQ(p->origin & VORIG_MODEL, static_cast<uint32_t>(VORIG_MODEL));
  // No id was given on this line; the variable falls back to time set 1.
  EXPECT_EQ(p->modl.tset, 1u);
  EXPECT_STREQ(p->modl.r->fname, "p.scl");
  const FVAR* up = var_named("7up");
  ASSERT_NE(up, nullptr);
  EXPECT_EQ(up->vref, static_cast<uint32_t>(PER_ELEM));
  const FVAR* vel = var_named("vel");
  ASSERT_NE(vel, nullptr);
  EXPECT_EQ(vel->type, VECTOR);
  // Two lines, measured first and model second, fill one record. Both origin bits are set, and
  // each side keeps its own file and time set, so neither line overwrites the other.
  EXPECT_EQ(vel->origin, static_cast<uint32_t>(VORIG_MODEL | VORIG_MEASURED));
  EXPECT_EQ(vel->meas.tset, 2u);
  EXPECT_STREQ(vel->meas.r->fname, "m.vec");
  EXPECT_STREQ(vel->modl.r->fname, "vel.vec");
  const FVAR* st = var_named("stress");
  ASSERT_NE(st, nullptr);
  EXPECT_EQ(st->type, TENSOR);
  EXPECT_EQ(st->ncomp, 9);
  EXPECT_EQ(st->vref, static_cast<uint32_t>(PER_ENOD));
}

TEST_F(CaseVariables, ConstantsPerCaseAndPerStep) {
  // A single value goes to vc_val. Values per step go to the list vc_lis, one for each step of the
  // time set, and may continue on the next line as with load.
  ASSERT_EQ(read_vars("constant per case: gravity 9.81\n"
                      "constant per case: 1 load 1 2\n"
                      "3\n"
                      "constant per measured case: flow 4 5\n"),
            1)
      << err_;
  const FVAR* g = var_named("gravity");
  ASSERT_NE(g, nullptr);
  EXPECT_EQ(g->type, CONSTANT);
  EXPECT_FLOAT_EQ(g->modl.r->vc_val, 9.81f);
  const FVAR* load = var_named("load");
  ASSERT_NE(load, nullptr);
  ASSERT_NE(load->modl.r->vc_lis, nullptr);
  ASSERT_EQ(load->modl.r->vc_lis->n, 3);
  EXPECT_EQ(std::vector<float>(load->modl.r->vc_lis->a, load->modl.r->vc_lis->a + 3), (std::vector<float>{1, 2, 3}));
  const FVAR* flow = var_named("flow");
  ASSERT_NE(flow, nullptr);
  // Without an id, a measured constant takes the time set of the measured geometry, whose two
  // steps match the two values 4 and 5.
  EXPECT_EQ(flow->meas.tset, 2u);
  ASSERT_NE(flow->meas.r->vc_lis, nullptr);
  EXPECT_EQ(flow->meas.r->vc_lis->a[1], 5.0f);
}

TEST_F(CaseVariables, ComplexVariablesAndCompanions) {
  // After the name come the real part, the imaginary part and the frequency. For a file variable
  // the parts are file names, for a constant they are numbers.
  ASSERT_EQ(read_vars("complex scalar per node: 1 p pr.scl pi.scl 50\n"
                      "complex scalar per node: q pr.scl pi.scl UNDEFINED\n"
                      "complex constant per case: c 1.5 2.5 60\n"),
            1)
      << err_;
  const int base = slot_named("p");
  // Must stop the test here, since a missing variable gives -1 and the next line uses the slot as
  // an index.
  ASSERT_GT(base, 0);
  const FVAR* p = Vars[base];
  EXPECT_FLOAT_EQ(p->modl.freq, 50.0f);
  ASSERT_NE(p->modl.i, nullptr);
  EXPECT_STREQ(p->modl.i->fname, "pi.scl");
  // The modulus and argument variables are made by the reader from p itself. They point back to
  // its slot, carry the companion origin alone without the model bit, take over its per-node
  // reference and start inactive.
  for (auto [name, kind] : {std::pair{"p_mod", 1}, std::pair{"p_arg", 2}}) {
    const FVAR* c = var_named(name);
    ASSERT_NE(c, nullptr) << name;
    EXPECT_EQ(c->cmplx_kind, kind);
    EXPECT_EQ(c->parent, base);
    EXPECT_EQ(c->origin, static_cast<uint32_t>(VORIG_COMPANION));
    EXPECT_EQ(c->vref, static_cast<uint32_t>(PER_NODE));
    EXPECT_EQ(c->active, 0u);
  }
  const FVAR* f = var_named("p_freq");
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(f->type, CONSTANT);
  EXPECT_FLOAT_EQ(f->modl.r->vc_val, 50.0f);
  EXPECT_EQ(f->parent, base);

  // An undefined frequency becomes part of the variable's own name, while the companions are still
  // named after the plain q.
  const FVAR* q = var_named("q_<f=UNDEF>");
  ASSERT_NE(q, nullptr);
  EXPECT_EQ(q->modl.freq, Undef_value);
  EXPECT_NE(var_named("q_mod"), nullptr);
  EXPECT_NE(var_named("q_freq"), nullptr);

  const FVAR* c = var_named("c");
  ASSERT_NE(c, nullptr);
  EXPECT_FLOAT_EQ(c->modl.r->vc_val, 1.5f);
  ASSERT_NE(c->modl.i, nullptr);
  EXPECT_FLOAT_EQ(c->modl.i->vc_val, 2.5f);
  EXPECT_FLOAT_EQ(c->modl.freq, 60.0f);

  // The file list names the real and imaginary files; companions add nothing.
  int listed = 0;
  for (int i = 0; i < Num_q_files; ++i) listed += strcmp(Q_files[i].path, "pi.scl") == 0 ? 1 : 0;
  // The variables p and q both name pi.scl and each adds its own entry: a file shared by two
  // variables is not merged in the list.
  EXPECT_EQ(listed, 2);
}

TEST_F(CaseVariables, RejectedLines) {
  struct Case {
    const char* name;
    std::string lines;
    const char* message;
  };
  // In the row for 7up the word is used up as the time set id and p.scl becomes the name, so the
  // file name is missing and the error equals that of "missing_file". The surplus rows rest on the
  // three steps of time set 1: a fourth value is too many, whether it stands on the same line or
  // on a continuation line.
  const std::vector<Case> cases = {
      {"per_face", "scalar per face: p p.scl\n", "Unsupported variable reference in VARIABLE section of case file"},
      {"no_type", "matrix per node: p p.scl\n", "Invalid var-type in VARIABLE section of casefile:\nmatrix per node"},
      {"7up_without_tset", "scalar per node: 7up p.scl\n", "Unexpected EOF encountered"},
      {"tset_0", "scalar per node: 0 p p.scl\n", "Invalid time_set (0) < 1"},
      {"tset_302", "scalar per node: 302 p p.scl\n", "Invalid time_set id 302.  Valid range [1,301]"},
      {"surplus_constant", "constant per case: 1 c 1 2 3 4\n", "More than the 3 values of constant c"},
      {"surplus_on_continuation", "constant per case: 1 c 1 2\n3 4\n", "More than the 3 values of constant c"},
      {"bad_value", "constant per case: c x\n", "Invalid (n) const variable value in case file"},
      {"bad_continuation", "constant per case: 1 c 1 2\n3x 4\n", "More than the 3 values of constant c"},
      {"no_values", "constant per case: c\n", ""},
      {"constant_per_node", "constant per node: c 1\n", "Constant variable references PER_CASE only"},
      {"bad_frequency", "complex scalar per node: p pr.scl pi.scl fast\n",
       "Invalid complex frequency in VARIABLE section of case file"},
      {"missing_file", "scalar per node: p\n", "Unexpected EOF encountered"},
  };
  for (const Case& c : cases) {
    reset();
    int rc = read_vars(c.lines);
    // An empty message marks the one row that is accepted, with a warning instead of an error.
    if (!*c.message) {
      // A constant without values on a time set of steps waits for them on later lines.
      EXPECT_EQ(rc, 1) << c.name << err_;
      EXPECT_TRUE(reported("W> set_case_vari_sect()")) << c.name << err_;
      continue;
    }
    EXPECT_EQ(rc, -1) << c.name;
    EXPECT_TRUE(reported(c.message)) << c.name << "\n" << err_;
    EXPECT_TRUE(reported("Reading case file's VARIABLE section")) << c.name;
  }
}

TEST_F(CaseVariables, IncompleteConstantIsReported) {
  // The line for pressure starts before load has its third value. The read still succeeds and goes
  // on with pressure; only the unfinished constant is dropped, so a later lookup of load finds
  // nothing.
  ASSERT_EQ(read_vars("constant per case: 1 load 1 2\nscalar per node: pressure p.scl\n"), 1) << err_;
  EXPECT_TRUE(reported("W> set_case_vari_sect()")) << err_;
  EXPECT_TRUE(reported("Constant load has 2 of its 3 values; it is not registered")) << err_;
  EXPECT_EQ(var_named("load"), nullptr);
  EXPECT_NE(var_named("pressure"), nullptr);
}

TEST_F(CaseVariables, FileListOfATemplatedVariable) {
  // The files have two lines, yet one description line is expected for a variable file, against
  // all six for the geometry.
  for (const char* f : {"p1.scl", "p2.scl", "p3.scl"}) dir_.write(f, std::string("scalar ") + f + "\nvalues\n");
  dir_.write("mesh.geo", GEO_TEXT);
  ASSERT_EQ(read("FORMAT\ntype: corvexa\nGEOMETRY\nmodel: mesh.geo\nTIME\ntime set: 1\nnumber of steps: 3\n"
                 "time values: 0 1 2\nVARIABLE\nscalar per node: 1 p p*.scl\n"),
            1)
      << err_;
  ASSERT_EQ(Num_q_files, 5);
  const char* paths[5] = {"run.case", "mesh.geo", "p1.scl", "p2.scl", "p3.scl"};
  // Entry 0 is given its own count, so the case file's line count is left open here. Of the three
  // step files only the first has its description read.
  const int lines[5] = {Q_files[0].num_desc, 6, 1, 0, 0};
  for (int i = 0; i < 5; ++i) {
    EXPECT_STREQ(Q_files[i].path, paths[i]) << i;
    EXPECT_EQ(Q_files[i].num_desc, lines[i]) << i;
    EXPECT_GT(Q_files[i].size, 0) << i;
    EXPECT_EQ(strlen(Q_files[i].date), 24u) << i;
  }
  EXPECT_STREQ(Q_files[2].desc[0], "scalar p1.scl");

  // Repeated file numbers list a file once; a name without '*' lists one file.
  reset();
  ASSERT_EQ(read("FORMAT\ntype: corvexa\nGEOMETRY\nmodel: mesh.geo\nTIME\ntime set: 1\nnumber of steps: 3\n"
                 "filename numbers: 2 2 3\ntime values: 0 1 2\nVARIABLE\nscalar per node: 1 p p*.scl\n"
                 "scalar per node: 1 q p1.scl\n"),
            1)
      << err_;
  // Case file and geometry, then p2.scl and p3.scl for the numbers 2 2 3, then p1.scl once for q
  // although its time set has three steps: 2 + 2 + 1 = 5.
  ASSERT_EQ(Num_q_files, 5);
  EXPECT_STREQ(Q_files[2].path, "p2.scl");
  EXPECT_STREQ(Q_files[3].path, "p3.scl");
  EXPECT_STREQ(Q_files[4].path, "p1.scl");
}

TEST_F(CaseVariables, ReloadOfTheTimeSection) {
  // TIME comes last so that the step lines of set 2 can be appended. The variable refers to that
  // set before it is defined, which works because such references are settled after the sections
  // are read.
  const std::string head = "FORMAT\ntype: corvexa\nGEOMETRY\nmodel: mesh.geo\nVARIABLE\nscalar per node: 2 p p*.scl\nTIME\n"
                           "time set: 1\nnumber of steps: 1\ntime set: 2\n";
  for (const char* f : {"p1.scl", "p2.scl", "p3.scl"}) dir_.write(f, "scalar\n");
  ASSERT_EQ(read(head + "number of steps: 2\nfilename numbers: 1 2\ntime values: 0 1\n"), 1) << err_;
  // Case file, geometry, and one file for each of the two steps; p3.scl is already on disk but
  // belongs to no step yet.
  EXPECT_EQ(Num_q_files, 4);

  // The simulation appended a step: the lists grow with the count and keep their entries.
  dir_.write("run.case", head + "number of steps: 3\ntime values: 0 1 2\n");
  testing::internal::CaptureStderr();
  // No reset() before this call: the reload builds on the tables of the first read. The streamed
  // text is evaluated only if the check fails.
  ASSERT_EQ(reload_casefile_time("run.case"), 1) << testing::internal::GetCapturedStderr();
  // On success this ends the capture, which must be closed before the next one can start further
  // down.
  testing::internal::GetCapturedStderr();
  const TSET* ts = Tym.set[2];
  ASSERT_NE(ts, nullptr);
  EXPECT_EQ(ts->n_steps, 3);
  ASSERT_NE(ts->fname_nums, nullptr);
  EXPECT_EQ(ts->fname_nums[0], 1);
  EXPECT_EQ(ts->fname_nums[1], 2);
  // The new text has no filename numbers, so 1 and 2 are kept from the first read and the entry
  // added for the third step is 0.
  EXPECT_EQ(ts->fname_nums[2], 0);
  EXPECT_EQ(ts->sim_times[2], 2.0f);
  // Geometry name and variables come through unchanged, because only the time data is replaced.
  EXPECT_STREQ(Modl_geom_name, "mesh.geo");
  EXPECT_NE(var_named("p"), nullptr);

  // Readable values in descending order: the reload gets through the section and fails when the
  // time spans are set up.
  dir_.write("run.case", head + "number of steps: 2\ntime values: 1 0\n");
  testing::internal::CaptureStderr();
  EXPECT_EQ(reload_casefile_time("run.case"), -1);
  EXPECT_NE(testing::internal::GetCapturedStderr().find("initializing time-set spans using case data format"),
            std::string::npos);
  // A failed reload empties the file list; it does not fall back to the list of the earlier
  // successful read.
  EXPECT_EQ(Num_q_files, 0);
}

}  // namespace
