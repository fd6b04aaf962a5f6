// Flag commands, the undefined value and the error reports, driven in-process over a pipe record.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "linkpair.h"
#include "server/ccp.h"
#include "server/errors.h"
#include "server/flags.h"
#include "server/server.h"

// Each handler takes its argument, if it has one, from the pipe record behind Isockt, so a test
// sends the number first, then calls the handler and reads the global it changed. The error tests
// work the other way round: they set Cx_err and errno, capture stderr and compare the report text.
// The tolerance test just measures and compares globals.
int simple_grid_comm();
int degen_hex8_check_comm();
int datacheck_comm();
int swapbytes_comm();
int fidap_entities_comm();
int abaqus_shell_side_comm();
int toggle_debug_node_ids_comm();
int toggle_moving_shock_comm();
int toggle_raw_isos_comm();
int change_undef_value_comm();

namespace {

// Makes Isockt a pipe record whose peer end this fixture writes.
class FlagCommands : public ::testing::Test {
 protected:
  corvexa_test::PipeRecord link;
  void SetUp() override {
    ASSERT_TRUE(link.ok());
    Isockt = link.index();
  }
  // The undefined value and its copies are globals, so a value set here would otherwise reach
  // later tests.
  void TearDown() override { set_undef_value(DEFAULT_UNDEF_VALUE); }
  // The overload decides what goes over the link, so the literal's type matters: arg(5.0f) sends a
  // float, arg(5) an int.
  void arg(int v) { link.send_int(v); }
  void arg(float v) { link.send_float(v); }
};

TEST_F(FlagCommands, ValuesStoredAsTheCommandsSay) {
  struct Case {
    int (*handler)();
    int* flag;
    int value;
    int stored;
  };
  // SwapBytes and SimpleGrid turn on for 1 alone, so 2 and 7 store 0, while Data_check and
  // Do_degen_check keep the number as sent. The 0 cases run first, so the 1 that follows cannot
  // pass on an old value.
  const Case cases[] = {
      {swapbytes_comm, &SwapBytes, 2, 0},         {swapbytes_comm, &SwapBytes, 1, 1},
      {simple_grid_comm, &SimpleGrid, 7, 0},      {simple_grid_comm, &SimpleGrid, 1, 1},
      {datacheck_comm, &Data_check, 2, 2},        {degen_hex8_check_comm, &Do_degen_check, 3, 3},
      {fidap_entities_comm, &Doing_fidap_entities, 0, 0}, {fidap_entities_comm, &Doing_fidap_entities, 1, 1},
  };
  for (const Case& c : cases) {
    arg(c.value);
    c.handler();
    EXPECT_EQ(*c.flag, c.stored);
  }
}

TEST_F(FlagCommands, ShellSideTogglesAndDebugTogglesAnnounce) {
  int before = Replace;
  abaqus_shell_side_comm();
  EXPECT_NE(Replace, before);
  abaqus_shell_side_comm();
  EXPECT_EQ(Replace, before);

  testing::internal::CaptureStdout();
  arg(1);
  toggle_debug_node_ids_comm();
  arg(0);
  toggle_moving_shock_comm();
  arg(5);
  toggle_raw_isos_comm();
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "D> Toggle_debug_node_ids = ON\nD> Toggle moving shock = OFF\nD> Toggle_raw_isos = ON\n");
  EXPECT_EQ(Toggle_raw_isos, 5);
}

TEST_F(FlagCommands, UndefinedValueCopies) {
  arg(5.0f);
  change_undef_value_comm();
  EXPECT_EQ(Undef_value, 5.0f);
  EXPECT_EQ(Undef_value_dbl, 5.0);
  EXPECT_EQ(Undef_sclr, 5.0f);
  for (float v : Undef_vctr) EXPECT_EQ(v, 5.0f);
  // A symmetric tensor's six values are set and the last three stay 0.
  for (int i = 0; i < 6; ++i) EXPECT_EQ(Undef_tnsr[i], 5.0f);
  for (int i = 6; i < 9; ++i) EXPECT_EQ(Undef_tnsr[i], 0.0f);
  set_undef_value(0.0f);
  for (float v : Undef_tnsr) EXPECT_EQ(v, 0.0f);
}

TEST(ErrorReports, ErrorAndWarningLayout) {
  Cx_err = 3;
  testing::internal::CaptureStderr();
  errno = ENOMEM;
  // This call has to stay exactly two lines above the __LINE__ expression, since the report
  // carries its line number. The same holds for CX_WARNING below. The text for errno is appended
  // to errors, not to warnings.
  CX_ERROR("some_operation", "D1CALLOC memory allocation failed.");
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(err, std::string("\nE> some_operation()\n  in flags_test.cpp at line ") + std::to_string(__LINE__ - 2) +
                     " of Corvexa Server 7.1.0(a):\n  Error reading from a file.\n  D1CALLOC memory allocation failed.: " +
                     strerror(ENOMEM) + "\n\n");
  Cx_err = 0;
  testing::internal::CaptureStderr();
  CX_WARNING("other - 2", "something odd");
  std::string warn = testing::internal::GetCapturedStderr();
  EXPECT_EQ(warn, std::string("\nW> other - 2()\n  in flags_test.cpp at line ") + std::to_string(__LINE__ - 2) +
                      " of Corvexa Server 7.1.0(a):\n  Problem free - no errors.\n  something odd\n");
}

TEST(ErrorReports, FailedResizeKeepsTheOldBlock) {
  int* p = D1CALLOC(int, 4, "test");
  ASSERT_NE(p, nullptr);
  p[3] = 9;
  // Makes the next allocation fail once; the later resize succeeds without a reset, and its added
  // ints are zero.
  Cx_alloc_fail_after = 1;
  testing::internal::CaptureStderr();
  EXPECT_FALSE(D1REALLOC(p, 4, 1000, "test"));
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("D1REALLOC memory reallocation failed.: "), std::string::npos);
  EXPECT_EQ(Cx_err, 1);
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(p[3], 9);
  EXPECT_TRUE(D1REALLOC(p, 4, 8, "test"));
  EXPECT_EQ(p[3], 9);
  EXPECT_EQ(p[7], 0);
  free(p);
  Cx_err = 0;
}

TEST(Tolerances, MeasuredWithFloors) {
  measure_machine_tolerances();
  // The float epsilon 2^-23 lies just below the floor, so the floor's float is taken.
  EXPECT_EQ(Machine_Eps, 1.192093e-7f);
  EXPECT_GT(Machine_Eps, 1.1920929e-7f);
  EXPECT_DOUBLE_EQ(Machine_Eps_SQ, static_cast<double>(Machine_Eps) * Machine_Eps);
  EXPECT_EQ(Machine_Eps_Double, 2.220446049250313e-16);
}

}  // namespace
