// The scratch-release commands through the real server: they take no arguments and send no
// reply, so the command after them is answered at once and the link stays in step.
#include <gtest/gtest.h>

#include <string>

#include "harness.h"

using corvexa_test::ServerOptions;
using corvexa_test::ServerSession;

namespace {

class ScratchCommands : public ::testing::TestWithParam<bool> {};

TEST_P(ScratchCommands, ReleaseCommandsKeepTheLinkInStep) {
  ServerOptions o;
  o.pipes = GetParam();
  ServerSession s(o);
  ASSERT_TRUE(s.start());
  const char* sequence[] = {"free_geom_temps", "free_var_temps", "free_geom_temps", "free_var_temps"};
  for (const char* cmd : sequence) {
    s.command(cmd);
    s.command("send undef value");
    EXPECT_EQ(s.recv_float(), -1.2345e-10f) << cmd;
  }
  s.command("Exit");
  EXPECT_EQ(s.wait_exit(), 0);
  std::string err = s.stderr_text();
  EXPECT_NE(err.find("[free_geom_temps]\n"), std::string::npos) << err;
  EXPECT_NE(err.find("[free_var_temps]\n"), std::string::npos) << err;
  EXPECT_EQ(err.find("E>"), std::string::npos) << err;
}

INSTANTIATE_TEST_SUITE_P(Link, ScratchCommands, ::testing::Values(false, true),
                         [](const testing::TestParamInfo<bool>& i) { return i.param ? "Pipes" : "Tcp"; });

}  // namespace
