// A test that writes an ABAQUS results file of its own and reads it through the record layer;
// the byte order and the open file are reset around each test.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "readers/abaqusread.h"
#include "server/flags.h"
#include "support/harness.h"

namespace corvexa_test {

class AbaqusFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = make_temp_dir("abaqus");
    SwapBytes = 1;
  }
  void TearDown() override {
    close_abaqus_file();
    SwapBytes = 1;
  }
  // Writes bytes as the results file and opens it; the form line the open prints is kept.
  void open(const std::string& bytes) {
    write_file(dir_ + "/r.fil", bytes);
    testing::internal::CaptureStdout();
    ASSERT_EQ(open_abaqus_file((dir_ + "/r.fil").c_str()), 0);
    form_line_ = testing::internal::GetCapturedStdout();
  }

  std::string dir_;
  std::string form_line_;
  int32_t ints_[ABAQUS_MAX_WORDS];
  double reals_[ABAQUS_MAX_WORDS];
  char texts_[ABAQUS_MAX_WORDS][ABAQUS_TEXT_LEN];
};

}  // namespace corvexa_test
