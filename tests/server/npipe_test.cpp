// Pipe helpers: command-line splitting, FIFO modes, and a creator/opener pair across two processes.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "harness.h"
#include "server/ccp.h"
#include "server/ccp_internal.h"

namespace {

using Args = std::vector<std::string>;

TEST(Npfork, SplitsLikeTheCreatorExpects) {
  struct Case {
    const char* line;
    Args args;
  };
  // Extra spaces after the program name collapse, but two spaces after a later word give an empty
  // argument between them. A dash inside the program name also splits it, so "my-server" becomes
  // two words.
  const Case cases[] = {
      {"server -pipe a b", {"server", "-pipe", "a", "b"}},
      {"server  -pipe a b", {"server", "-pipe", "a", "b"}},
      {"server -x  y", {"server", "-x", "", "y"}},
      {"my-server -x", {"my", "server", "-x"}},
      {"server", {"server"}},
  };
  for (const Case& c : cases) {
    Args got;
    ASSERT_TRUE(npfork_split(c.line, &got)) << c.line;
    EXPECT_EQ(got, c.args) << c.line;
  }
  std::string many = "prog -a";
  // With "prog" and "-a" this makes 88 words, which the splitter refuses by returning false.
  for (int i = 0; i < 86; ++i) many += " x";
  Args got;
  EXPECT_FALSE(npfork_split(many.c_str(), &got));
}

TEST(Npfork, RunsTheProgramWithItsArguments) {
  // sh gets "-c" and the word: it runs the word as a command that does not exist.
  int pid = npfork("/bin/sh -c exit_3_if_args", 0);
  ASSERT_GT(pid, 0);
  int st = 0;
  waitpid(pid, &st, 0);
  ASSERT_TRUE(WIFEXITED(st));
  // 127 is the shell's status for a command it cannot find, so the word after -c did reach it.
  EXPECT_EQ(WEXITSTATUS(st), 127);
  int bad = npfork("/no/such/program -x", 0);
  // The fork succeeds even when the program cannot be run, so the caller gets a valid pid and
  // learns of the failure only from the exit status, 255.
  ASSERT_GT(bad, 0);
  waitpid(bad, &st, 0);
  EXPECT_EQ(WEXITSTATUS(st), 255);
}

TEST(Npopen, CreateModesAndBadMode) {
  std::string dir = corvexa_test::make_temp_dir("npopen");
  std::string a = dir + "/fifo_a", b = dir + "/fifo_b";
  int fd = npopen(a.c_str(), 34, 1);
  ASSERT_GE(fd, 0);
  struct stat st;
  ASSERT_EQ(stat(a.c_str(), &st), 0);
  EXPECT_TRUE(S_ISFIFO(st.st_mode));
  // A umask usually clears group and other bits only, so the owner's 0700 comes through unchanged.
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  close(fd);
  testing::internal::CaptureStderr();
  EXPECT_EQ(npopen(b.c_str(), 35, 1), -1);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "np_open: Bad mode.\n");
  EXPECT_EQ(stat(b.c_str(), &st), 0);  // made before the mode was refused
}

TEST(PipePair, CreatorAndOpenerExchangeTheEstablishString) {
  std::string dir = corvexa_test::make_temp_dir("pair");
  std::string first = dir + "/Corv_npipe1234", second = dir + "/Corv_npipe-8766";
  pid_t child = fork();
  if (child == 0) {
    int idx = -1;
    // The child leaves through _exit so that it does not run the test framework's exit handlers or
    // flush buffers copied from the parent. Each step has its own status, which tells the parent
    // where the exchange failed.
    if (ccstrt(1, nullptr, 0, &idx, CCP_KIND_PIPE, first.c_str(), second.c_str()) != 0) _exit(2);
    if (Sockt_tbl[idx].creator_pid != -1) _exit(3);
    // Length 2 sends the letter together with its terminating zero.
    if (ccsstr(idx, "e", 2) != 0) _exit(4);
    int v = 0;
    if (ccrint(idx, 1, &v) != 0) _exit(5);
    _exit(v == 99 ? 0 : 6);
  }
  int idx = -1;
  ASSERT_EQ(ccstrt(0, nullptr, child, &idx, CCP_KIND_PIPE, first.c_str(), second.c_str()), 0);
  int out = -1;
  ASSERT_EQ(ccacpt(idx, 1, &out), 0);
  EXPECT_EQ(out, idx);
  ASSERT_EQ(ccsint(idx, 99), 0);
  int st = 0;
  // The link is ended only after the child has exited, so the child can still read the 99.
  waitpid(child, &st, 0);
  EXPECT_EQ(WEXITSTATUS(st), 0);
  ccend(idx);
}

}  // namespace
