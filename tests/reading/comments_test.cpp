/*
 * Checks which row of the shared Comment_lines table comment_strings fills for each kind and
 * index, how long text is cut, and which calls leave the table alone. The table is global, so the
 * fixture zeroes it before and after each test.
 */
#include "reading/comments.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

class Comments : public ::testing::Test {
 protected:
  void SetUp() override { memset(Comment_lines, 0, sizeof Comment_lines); }
  void TearDown() override { memset(Comment_lines, 0, sizeof Comment_lines); }
};

TEST_F(Comments, KindsSelectLines) {
  struct Case {
    int kind, index, line;
  };
  const Case cases[] = {{0, 1, 1}, {0, 9, 9}, {1, 1, 11}, {2, 5, 15}, {4, 300, 310}, {3, 0, 310}, {3, 99, 310}};
  for (const Case& c : cases) {
    memset(Comment_lines, 0, sizeof Comment_lines);
    comment_strings("text", c.kind, c.index, 1);
    for (int i = 0; i < COMMENT_LINES; ++i)
      EXPECT_EQ(std::string(Comment_lines[i]), i == c.line ? "text" : "") << c.kind << "/" << c.index << " line " << i;
  }
}

TEST_F(Comments, CutAndRefused) {
  std::string hundred(100, 'h');
  comment_strings(hundred.c_str(), 0, 2, 1);
  EXPECT_EQ(std::string(Comment_lines[2]), std::string(81, 'h'));
  // Unknown kinds, other modes and indices outside the table store nothing.
  comment_strings("x", 5, 1, 1);
  comment_strings("x", 1, 1, 0);
  comment_strings("x", 1, 301, 1);
  comment_strings("x", 2, -20, 1);
  comment_strings("x", 0, 10, 1);
  comment_strings("x", 0, -1, 1);
  for (int i = 0; i < COMMENT_LINES; ++i)
    if (i != 2) {
      EXPECT_EQ(Comment_lines[i][0], '\0') << i;
    }
}

}  // namespace
