// "set file path" and "send strings" through the real server.
#include <gtest/gtest.h>

#include <pwd.h>
#include <unistd.h>

#include <cstring>
#include <string>

#include "reading/filename.h"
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

}  // namespace
