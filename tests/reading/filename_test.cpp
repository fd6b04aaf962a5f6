/*
 * Checks how a name with a run of asterisks and a number become a file name, and how names are
 * joined to the data directory. The run gives the smallest number of digits. With the file test
 * on, wider zero-padded names are tried until one exists; with it off, the first candidate is
 * taken unseen. Both parts lean on the global Data_path, which the fixture points at its temporary
 * directory and restores afterwards.
 */
#include "reading/filename.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "server/errors.h"
#include "server/flags.h"
#include "support/fixturefiles.h"

using corvexa_test::TempDir;

namespace {

class Templates : public ::testing::Test {
 protected:
  void SetUp() override {
    snprintf(saved_, sizeof saved_, "%s", Data_path);
    snprintf(Data_path, FILENAME_BUF, "%s", dir_.path().c_str());
    Cx_err = 0;
    Attach_to_simulation = 0;
  }
  void TearDown() override {
    snprintf(Data_path, FILENAME_BUF, "%s", saved_);
    Cx_err = 0;
    Attach_to_simulation = 0;
  }
  // Expansion with the file test; the returned number, result and captured standard error.
  int expand(const char* templ, long long n, std::string* result, std::string* err, int test = 1) {
    char buf[FILENAME_BUF];
    // Filling the buffer first makes an empty result meaningful: it can only come from a
    // terminator written by the call.
    memset(buf, 'Q', sizeof buf);
    testing::internal::CaptureStderr();
    int rc = expand_name_template(templ, n, buf, test);
    *err = testing::internal::GetCapturedStderr();
    *result = buf;
    return rc;
  }
  TempDir dir_;
  char saved_[FILENAME_BUF];
};

TEST_F(Templates, WidthSearchOverExistingFiles) {
  std::string res, err;
  // Neither width exists: -1, the first candidate named.
  EXPECT_EQ(expand("data.geo***", 7, &res, &err), -1);
  // Three asterisks start at width 3, and this first candidate stays in the buffer even though the
  // call fails.
  EXPECT_EQ(res, "data.geo007");
  EXPECT_EQ(Cx_err, CXE_CONDITION);
  EXPECT_NE(err.find("E> fix_name()"), std::string::npos);
  EXPECT_NE(err.find("file data.geo007 missing"), std::string::npos);
  Cx_err = 0;

  // Width 3 is still missing, so the search moves on to width 4 and finds this file.
  dir_.write("data.geo0007", "x");
  EXPECT_EQ(expand("data.geo***", 7, &res, &err), 7);
  EXPECT_EQ(res, "data.geo0007");
  EXPECT_EQ(err, "");

  dir_.write("data.geo007", "x");
  EXPECT_EQ(expand("data.geo***", 7, &res, &err), 7);
  // With both files present the narrower name wins, because widths are tried upwards from the
  // asterisk count.
  EXPECT_EQ(res, "data.geo007");

  // One asterisk starts at width 1, so this name is reached only after widening to nine digits.
  dir_.write("run000000001.var", "x");
  EXPECT_EQ(expand("run*.var", 1, &res, &err), 1);
  EXPECT_EQ(res, "run000000001.var");
}

TEST_F(Templates, UntestedExpansionTable) {
  struct Case {
    const char* templ;
    long long n;
    int rc;
    const char* result;
  };
  // A template without asterisks is copied as it is and answers -2. The width is a minimum, not a
  // limit: 1234 in a run of two keeps all its digits.
  const Case cases[] = {
      {"mesh.geo", 3, -2, "mesh.geo"},
      {"v**.scl", 12, 12, "v12.scl"},
      {"v*.scl", 12, 12, "v12.scl"},
      {"v**.scl", 1234, 1234, "v1234.scl"},
      {"a*********b", 5, 5, "a000000005b"},
      {"***", 0, 0, "000"},
  };
  for (const Case& c : cases) {
    std::string res, err;
    EXPECT_EQ(expand(c.templ, c.n, &res, &err, 0), c.rc) << c.templ;
    EXPECT_EQ(res, c.result) << c.templ;
    EXPECT_EQ(err, "") << c.templ;
  }
}

TEST_F(Templates, TooManyAsterisksAndTooWideNumbers) {
  std::string res, err;
  // A run of ten is refused, while the run of nine in the table above is accepted.
  EXPECT_EQ(expand("a**********b", 1, &res, &err, 0), -1);
  EXPECT_EQ(res, "");
  EXPECT_EQ(Cx_err, CXE_CONDITION);
  EXPECT_NE(err.find("Invalid # (>10) of asterisks in file name"), std::string::npos);
  Cx_err = 0;

  EXPECT_EQ(expand("a*b", 1234567890LL, &res, &err, 0), -1);
  EXPECT_EQ(res, "");
  // A ten-digit number yields no candidate at all, so the message has an empty name between its
  // two blanks.
  EXPECT_NE(err.find("file  missing"), std::string::npos);
}

TEST_F(Templates, WideningStaysInsideTheNameBuffer) {
  // 250 characters before the run: widths beyond the buffer are never built.
  std::string templ = std::string(248, 'n') + "***";
  std::string res, err;
  EXPECT_EQ(expand(templ.c_str(), 7, &res, &err), -1);
  EXPECT_EQ(res, std::string(248, 'n') + "007");
  // 253 characters and two digits make 255, one more than a name may have, so even the first
  // candidate is dropped.
  std::string huge = std::string(253, 'n') + "**";
  EXPECT_EQ(expand(huge.c_str(), 7, &res, &err, 0), -1);
  EXPECT_EQ(res, "");
}

TEST_F(Templates, WriterAndAttachModesTakeFirstCandidate) {
  char buf[FILENAME_BUF];
  // No such file exists in the directory, yet the number comes back, so the name was not looked
  // up.
  EXPECT_EQ(fix_name("out.geo**", 12, buf, -1, 0), 12);
  EXPECT_STREQ(buf, "out.geo12");
  EXPECT_EQ(fix_name("out.geo*", 12, buf, -1, 0), 12);
  EXPECT_STREQ(buf, "out.geo12");
  EXPECT_EQ(fix_name("plain", 3, buf, -1, 0), -2);
  EXPECT_STREQ(buf, "plain");

  Attach_to_simulation = 1;
  std::string res, err;
  // The test argument becomes 0 in attach mode, which lets a file that is still to be written be
  // named.
  EXPECT_EQ(expand("later***.var", 4, &res, &err, !Attach_to_simulation), 4);
  EXPECT_EQ(res, "later004.var");
}

TEST_F(Templates, NameResolution) {
  snprintf(Data_path, FILENAME_BUF, "%s", "/data/run1");
  char name[FILENAME_BUF] = "mesh.geo";
  fix_filename_path(name);
  EXPECT_STREQ(name, "/data/run1/mesh.geo");
  snprintf(Data_path, FILENAME_BUF, "%s", "./");
  snprintf(name, FILENAME_BUF, "%s", "mesh.geo");
  fix_filename_path(name);
  EXPECT_STREQ(name, ".//mesh.geo");
  snprintf(name, FILENAME_BUF, "%s", "/abs");
  fix_filename_path(name);
  // The directory and a slash go in front of every name here, even one that starts with a slash.
  EXPECT_STREQ(name, ".///abs");

  snprintf(Data_path, FILENAME_BUF, "%s", std::string(200, 'p').c_str());
  snprintf(name, FILENAME_BUF, "%s", std::string(60, 'f').c_str());
  testing::internal::CaptureStderr();
  fix_filename_path(name);
  std::string err = testing::internal::GetCapturedStderr();
  // 200 + 1 + 60 characters are over the limit, and the name is emptied instead of being cut to a
  // different path.
  EXPECT_STREQ(name, "");
  EXPECT_NE(err.find("resolved file name longer than 254 characters"), std::string::npos);

  char buf[FILENAME_BUF] = "/some/dir";
  // Mode 1 stores the path, mode 0 copies it back out, and mode 2 below changes nothing.
  which_path(buf, 1);
  EXPECT_STREQ(Data_path, "/some/dir");
  char back[FILENAME_BUF] = "";
  which_path(back, 0);
  EXPECT_STREQ(back, "/some/dir");
  char other[FILENAME_BUF] = "/ignored";
  which_path(other, 2);
  EXPECT_STREQ(Data_path, "/some/dir");
}

}  // namespace
