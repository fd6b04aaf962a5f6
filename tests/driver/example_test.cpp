// The README's example sessions keep working: generated dataset, scripted client, real server.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>
#include <string>

#include "harness.h"

namespace {

// Runs a command line and returns its exit status and standard output.
int run(const std::string& cmd, std::string* out) {
  FILE* p = popen(cmd.c_str(), "r");
  if (!p) return -1;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) out->append(buf, n);
  int st = pclose(p);
  return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
}

TEST(Examples, ReadDatasetSessionShowsThePartList) {
  std::string dir = corvexa_test::make_temp_dir("example");
  std::string out;
  ASSERT_EQ(run(std::string(CORVEXA_MAKEDATA_PATH) + " " + dir, &out), 0);
  out.clear();
  ASSERT_EQ(run(std::string(CORVEXA_SCRIPT_PATH) + " --dir " + dir + " " + CORVEXA_EXAMPLES_DIR +
                    "/read-dataset.script 2>/dev/null",
                &out),
            0)
      << out;
  EXPECT_NE(out.find("<- string \"left wing\""), std::string::npos) << out;
  EXPECT_NE(out.find("<- string \"Part 2\""), std::string::npos) << out;
  EXPECT_NE(out.find("<- ints[2] 7 3"), std::string::npos) << out;
  EXPECT_NE(out.find("-> [add scalar]\n  <- int 0\n"), std::string::npos) << out;
  // Both surface parts found and downloaded full; the stream of each ends with its int 0.
  size_t dl = out.find("-> [loadp_many]");
  ASSERT_NE(dl, std::string::npos) << out;
  EXPECT_EQ(out.find("  <- ints[2] 0 0\n  <- ints[2] 3 3\n", dl), out.find("\n", dl) + 1) << out;
  // The pressure coloured on both parts: slot 1 on each, full mode, then the values.
  size_t values = out.find("-> [load scalar parts]");
  ASSERT_NE(values, std::string::npos) << out;
  EXPECT_EQ(out.find("  <- ints[2] 1 1\n  <- ints[2] 3 3\n", values), out.find("\n", values) + 1) << out;
  EXPECT_NE(out.find("server ended with status 0"), std::string::npos) << out;
}

TEST(Examples, HelloSessionOverBothLinks) {
  for (const char* flag : {"", " --pipes"}) {
    std::string out;
    ASSERT_EQ(run(std::string(CORVEXA_SCRIPT_PATH) + flag + " " + CORVEXA_EXAMPLES_DIR + "/hello.script 2>/dev/null",
                  &out),
              0)
        << out;
    EXPECT_NE(out.find("<- float -99"), std::string::npos) << out;
    EXPECT_NE(out.find("server ended with status 0"), std::string::npos) << out;
  }
}

}  // namespace
