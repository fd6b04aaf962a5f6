// "set file path" and "send strings" through the real server.
#include <gtest/gtest.h>

#include <pwd.h>
#include <unistd.h>

#include <cstring>
#include <string>

#include "reading/filename.h"
#include "support/casewriter.h"
#include "support/fixturefiles.h"
#include "support/harness.h"

using corvexa_test::ServerSession;

namespace {

std::string user_home() {
  struct passwd* pw = getpwuid(getuid());
  return pw && pw->pw_dir ? pw->pw_dir : "";
}

TEST(PathCommands, SetFilePathKeepsTheLinkInStepAndSendStringsSends311Lines) {
  ServerSession s;
  ASSERT_TRUE(s.start());
  s.command("set file path");
  s.send_string("~/x");
  s.command("set file path");
  s.send_string(std::string(300, 'p'));  // longer than the path buffer: refused, link kept
  s.command("send strings");
  int zeros = 0;
  for (int i = 0; i < 311; ++i) zeros += s.recv_int() == 0 ? 1 : 0;
  EXPECT_EQ(zeros, 311);
  ASSERT_TRUE(s.ok());
  // Still answering afterwards.
  s.command("send strings");
  for (int i = 0; i < 311; ++i) ASSERT_EQ(s.recv_int(), 0);
  s.command("Exit");
  EXPECT_EQ(s.wait_exit(), 0);
}

TEST(PathCommands, HomeExpansionOfTheDataPath) {
  std::string home = user_home();
  ASSERT_FALSE(home.empty());
  char saved[FILENAME_BUF];
  snprintf(saved, sizeof saved, "%s", Data_path);
  char buf[FILENAME_BUF] = "~/x";
  which_path(buf, 1);
  EXPECT_EQ(std::string(Data_path), home + "/x");
  // A name beginning with ~/ resolves to the home directory, not under the data path.
  char name[FILENAME_BUF] = "~/mesh.geo";
  fix_filename_path(name);
  EXPECT_EQ(std::string(name), home + "/mesh.geo");
  // An unknown user is stored as given.
  char odd[FILENAME_BUF] = "~no_such_user_cvx/d";
  which_path(odd, 1);
  EXPECT_STREQ(Data_path, "~no_such_user_cvx/d");
  char rel[FILENAME_BUF] = "~no_such_user_cvx/f";
  fix_filename_path(rel);
  EXPECT_STREQ(rel, "~no_such_user_cvx/d/~no_such_user_cvx/f");
  snprintf(Data_path, FILENAME_BUF, "%s", saved);
}

// A case dataset read through the real server, its data path set by the client.
TEST(PathCommands, CaseFileUnderTheDataPath) {
  corvexa_test::TempDir dir;
  corvexa_test::CaseDescription d;
  d.geometry.model = "mesh.geo";
  d.time_sets = {corvexa_test::CaseTimeSet{1, "", 3, -1, -1, {}, {0.0f, 0.5f, 1.0f}}};
  corvexa_test::CaseVariable p;
  p.tset = 1;
  p.desc = "pressure";
  p.file = "p*.scl";
  d.variables = {p};
  dir.write("run.case", corvexa_test::case_file_text(d));
  dir.write("mesh.geo", "model\ngeometry\nnode id given\nelement id given\npart\n1\n");
  for (const char* f : {"p1.scl", "p2.scl", "p3.scl"}) dir.write(f, "scalar\n");

  ServerSession s;
  ASSERT_TRUE(s.start());
  s.command("set data type");
  s.send_int(10);
  // Before the path is set the case file is looked for in the working directory.
  s.command("read casefile");
  s.send_string("run.case");
  EXPECT_EQ(s.recv_int(), -1);
  s.command("set file path");
  s.send_string(dir.path());
  s.command("read casefile");
  s.send_string("run.case");
  ASSERT_EQ(s.recv_int(), 1) << s.stderr_text();
  EXPECT_STREQ(s.recv_string().c_str(), "mesh.geo");
  EXPECT_STREQ(s.recv_string().c_str(), "");
  // A bad case file fails with its report, and the link stays in step.
  dir.write("bad.case", "FORMAT\ntype: other\nGEOMETRY\nmodel: mesh.geo\n");
  s.command("read casefile");
  s.send_string("bad.case");
  EXPECT_EQ(s.recv_int(), -1);
  s.command("send strings");
  for (int i = 0; i < 311; ++i) ASSERT_GE(s.recv_int(), 0);
  ASSERT_TRUE(s.ok());
  s.command("Exit");
  EXPECT_EQ(s.wait_exit(), 0);
  const std::string err = s.stderr_text();
  EXPECT_NE(err.find("Corvexa Case file could not be opened"), std::string::npos);
  EXPECT_NE(err.find("Invalid type in FORMAT section of case file"), std::string::npos);
}

}  // namespace
