// "set_threads" through the real server: the processor count is clamped with its warnings, the
// new pool size goes to standard output and nothing comes back on the link.
#include <gtest/gtest.h>

#include <string>

#include "harness.h"

using corvexa_test::ServerOptions;
using corvexa_test::ServerSession;

namespace {

TEST(SetThreadsCommand, ClampsPrintsAndKeepsTheLinkInStep) {
  struct Case {
    int processors;
    int threads;
    const char* warning;   // detail line, or null for none
  };
  const Case cases[] = {
      {2, 1, nullptr},   // 4 -> 1: the pool shrinks
      {-3, 0, "number of processors must be 1 or greater."},
      {0, 0, "number of processors must be 1 or greater."},
      {1, 0, nullptr},
      {129, 128, nullptr},
      {130, 128, "Can only have 128 processors at most."},
      {200, 128, "Can only have 128 processors at most."},
      {5, 4, nullptr},
      {3, 2, nullptr},
      {-2147483647 - 1, 0, "number of processors must be 1 or greater."},
      {2147483647, 128, "Can only have 128 processors at most."},
      {2, 1, nullptr},
  };
  ServerOptions o;
  o.unset_env = {"MAX_THREADS"};
  o.env = {{"CORVEXA7_MAX_THREADS", "4"}};
  ServerSession s(o);
  ASSERT_TRUE(s.start());
  ASSERT_EQ(s.processor_count(), 5);
  for (const Case& c : cases) {
    const size_t err_before = s.stderr_text().size();
    const size_t out_before = s.stdout_text().size();
    s.command("set_threads");
    s.send_int(c.processors);
    // A command that answers: once it has, "set_threads" is done and sent nothing of its own.
    s.command("send undef value");
    ASSERT_EQ(s.recv_float(), -1.2345e-10f) << c.processors;
    const std::string out = s.stdout_text().substr(out_before);
    const std::string err = s.stderr_text().substr(err_before);
    EXPECT_EQ(out, "set_threads = " + std::to_string(c.threads) + "\n") << c.processors;
    if (c.warning) {
      EXPECT_NE(err.find("W> set_threads()\n  in threads.cpp at line "), std::string::npos) << err;
      EXPECT_NE(err.find("\n  " + std::string(c.warning) + "\n"), std::string::npos) << err;
    } else {
      EXPECT_EQ(err.find("W> "), std::string::npos) << c.processors << ": " << err;
    }
  }
  s.command("Exit");
  EXPECT_EQ(s.wait_exit(), 0);
}

}  // namespace
