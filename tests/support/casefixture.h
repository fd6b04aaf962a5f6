// Test fixture that starts a real server in a fresh temporary directory, reads a generated case
// dataset through it and stops it cleanly at the end.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "support/casesession.h"
#include "support/fixturefiles.h"

namespace corvexa_test {

class CaseServerTest : public ::testing::Test {
 protected:
  explicit CaseServerTest(const char* tag) : tag_(tag) {}
  void SetUp() override { dir_ = make_temp_dir(tag_); }
  // Starts a server and reads the model; false (the test skips) when the case reader is missing.
  bool open(const GeomModel& m) {
    ServerOptions o;
    o.workdir = dir_;
    s_ = std::make_unique<ServerSession>(o);
    if (!s_->start()) return false;
    return open_case_dataset(*s_, dir_, m);
  }
  void TearDown() override {
    if (!s_) return;
    s_->command("Exit");
    EXPECT_EQ(s_->wait_exit(), 0);
  }
  ServerSession& s() { return *s_; }

  const char* tag_;
  std::string dir_;
  std::unique_ptr<ServerSession> s_;
};

}  // namespace corvexa_test
