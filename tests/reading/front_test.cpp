// Reading-front handlers and the format reader table, driven in-process over a pipe record.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <string>

#include "harness.h"
#include "linkpair.h"
#include "model/activetime.h"
#include "ownformat/geom.h"
#include "reading/formats.h"
#include "reading/front.h"
#include "server/ccp.h"
#include "server/errors.h"
#include "server/flags.h"
#include "server/server.h"

using namespace corvexa_test;

namespace {

class Front : public ::testing::Test {
 protected:
  PipeRecord link;
  void SetUp() override {
    ASSERT_TRUE(link.ok());
    Isockt = link.index();
    Cx_err = 0;
  }
  void TearDown() override { Data_format = 0; }
  void arg(int v) { link.send_int(v); }
  void arg(const std::string& s) { link.send_text(s); }
  // Every int the handler sent.
  std::vector<int> replies() { return link.replies(); }
};

}  // namespace

TEST_F(Front, SetDataTypeSelectsTheRowOfEachFormat) {
  const char* names[NUM_DATA_FORMATS] = {"own version 5", "PLOT3D", "FIDAP", "N3S", "ESTET", "Zomp 4",
                                         "Zomp movie", "ANSYS", "ABAQUS", "FAST unstructured", "own case", "plug-in"};
  for (int f = 0; f < NUM_DATA_FORMATS; ++f) {
    SCOPED_TRACE(f);
    arg(f);
    if (f == DF_USERD) arg(3);
    EXPECT_EQ(set_data_type(), 0);
    EXPECT_EQ(Data_format, f);
    ASSERT_NE(current_format(), nullptr);
    EXPECT_STREQ(current_format()->name, names[f]);
    EXPECT_TRUE(replies().empty()) << "set data type sends nothing";
  }
  EXPECT_EQ(Userd_format, 3);
  arg(12);
  set_data_type();
  EXPECT_EQ(current_format(), nullptr);
  EXPECT_EQ(fmt_geometry_read("x", 1), 0) << "a format outside 0..11 does nothing";
}

TEST_F(Front, MissingOperationsAnswerAsTheirTableSays) {
  // none of these foreign readers is linked into this program (PLOT3D, ANSYS, the neutral-file,
  // mesh-plus-results, structured results and tetrahedral-grid readers are, with their own tests;
  // the PLOT3D results scan of a missing file answers -1, the ANSYS and ABAQUS readers answer
  // their operations themselves: an ABAQUS scan without an open results file finds no increment
  // and succeeds)
  Data_format = DF_PLOT3D;
  EXPECT_EQ(fmt_results_scan("no such results file"), -1);
  Data_format = DF_ABAQUS;
  EXPECT_EQ(fmt_results_scan("r"), 0);
  Data_format = DF_ESTET;
  EXPECT_EQ(fmt_results_scan("r"), -1) << "no structured results file open";
  for (int f : {DF_ZOMP4, DF_MOVIE}) {
    SCOPED_TRACE(f);
    Data_format = f;
    // the Zomp formats' results file reader is linked in: a missing file answers -1
    EXPECT_EQ(fmt_results_scan("r"), f == DF_ZOMP4 || f == DF_MOVIE ? -1 : 1);
    Cx_err = 0;
    int all = 0;
    // Zomp files keep their variables in the own variable files, whose preparation is linked in
    if (f != DF_ZOMP4 && f != DF_MOVIE) {
      EXPECT_EQ(fmt_var_prep(1, 0, 0, 0, 0.0f, nullptr, &all), 0);
      EXPECT_EQ(all, 1);
    }
    EXPECT_EQ(fmt_block_size(1, 4, 3, 0, 5), 15) << "dimensions below 1 count as 1";
    Cx_err = 9;
    EXPECT_EQ(fmt_coord_update_all(0, 0.0f), 9) << "Cx_err unchanged";
    EXPECT_EQ(fmt_coord_update_parts(0, nullptr, 0, 0.0f), 9);
    Cx_err = 0;
    EXPECT_EQ(fmt_struct_conn_update(0, nullptr, 0, nullptr), 0);
    // the Zomp readers are linked in and re-read the step's file, here a missing one
    const bool zomp = f == DF_ZOMP4 || f == DF_MOVIE;
    EXPECT_EQ(fmt_conn_reread("g", 0, 0.0f), zomp ? CXE_OPEN : 0);
    FILE* section = tmpfile();
    EXPECT_EQ(fmt_archive_section(section, 0), 1);
    EXPECT_EQ(ftell(section), 0) << "nothing written";
    fclose(section);
    int handled = 1;
    float value = 2.5f;
    EXPECT_EQ(fmt_constant_read(1, 0, 0, &value, 0, 0.0f, &handled), 0);
    EXPECT_EQ(handled, 0);
    EXPECT_FLOAT_EQ(value, 2.5f);
    EXPECT_EQ(fmt_vot_open(1, 0, nullptr), nullptr);
    if (f == DF_ZOMP4) arg(0);  // a first read receives the change-file exchange: none
    EXPECT_EQ(fmt_geometry_read("g", 1), CXE_OPEN);
  }
}

TEST_F(Front, ReadGeomWithoutDefinedStepSendsOnly14) {
  set_tspan_cur_step(0, 0, Undef_value);
  for (int f : {DF_OWN5, DF_CASE, DF_USERD}) {
    SCOPED_TRACE(f);
    Data_format = f;
    arg(std::string("model.geo"));
    arg(0);
    EXPECT_EQ(read_geom(), CXE_CONDITION);
    EXPECT_EQ(replies(), std::vector<int>{14});
    EXPECT_EQ(Cx_err, CXE_CONDITION);
    Cx_err = 0;
  }
}

TEST_F(Front, ReadCasefileOutsideTheCaseFormatAnswersMinusOne) {
  Data_format = DF_OWN5;
  arg(std::string("a.case"));
  EXPECT_EQ(read_casefile(), -1);
  EXPECT_EQ(replies(), std::vector<int>{-1});
}

TEST_F(Front, RefreshWithoutGeometrySendsTwoZeroCounts) {
  free(Pbuild);
  Pbuild = nullptr;
  Largest_ext_part_number = -1;
  Numparts_available = 0;
  refresh_part_build_info();
  EXPECT_EQ(replies(), (std::vector<int>{0, 0}));
}

TEST(AttachWait, RemovesTheReadyFileAndGivesUpWhenBounded) {
  std::string dir = make_temp_dir("attach");
  char old[4096];
  ASSERT_NE(getcwd(old, sizeof old), nullptr);
  ASSERT_EQ(chdir(dir.c_str()), 0);
  Attach_waited = 0;
  EXPECT_EQ(wait_for_attach_ready(0), -1);
  EXPECT_EQ(Attach_waited, 0);
  write_file(dir + "/attach_ready", "");
  EXPECT_EQ(wait_for_attach_ready(0), 0);
  EXPECT_EQ(Attach_waited, 1);
  EXPECT_NE(access((dir + "/attach_ready").c_str(), F_OK), 0) << "the file is gone";
  ASSERT_EQ(chdir(old), 0);
}

TEST_F(Front, OwnFormatRowsReachTheOwnReaders) {
  for (int f : {DF_OWN5, DF_CASE}) {
    SCOPED_TRACE(f);
    Data_format = f;
    // the connectivity re-read opens the step's file: a missing one answers 2
    EXPECT_EQ(fmt_conn_reread("no-such-file.geo", 0, 0.0f), CXE_OPEN);
    FILE* section = tmpfile();
    EXPECT_EQ(fmt_archive_section(section, 0), 1);
    EXPECT_GT(ftell(section), 0) << "the geom_data section is written";
    fclose(section);
  }
  Data_format = DF_OWN5;
  EXPECT_EQ(fmt_struct_conn_update(0, nullptr, 0, nullptr), 0) << "format 0 has no structured update";
}
