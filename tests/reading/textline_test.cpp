/*
 * Checks the helpers that read and cut up lines of text, by giving them small inputs and comparing
 * text, return value and file position. Tests that need a file write the bytes to a temporary one
 * through Lines, and all_lines then reads it to the end with bufgets. The others work on strings
 * and arrays in memory, several of them changed in place, so they use writable copies.
 */
#include "reading/textline.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "reading/datafile.h"
#include "support/fixturefiles.h"

using corvexa_test::TempDir;

namespace {

// Owns a temporary file and its open handle. It is opened in binary mode so that carriage returns
// and Ctrl-Z reach the reader unchanged, and closed before the directory member is destroyed.
struct Lines {
  explicit Lines(const std::string& bytes) {
    std::string p = dir.write("lines.txt", bytes);
    fp = fopen(p.c_str(), "rb");
  }
  ~Lines() {
    if (fp) fclose(fp);
  }
  TempDir dir;
  FILE* fp = nullptr;
};

// Reads every line with bufgets until it fails; the texts and the final status.
std::vector<std::string> all_lines(const std::string& bytes, int* last_status) {
  Lines f(bytes);
  std::vector<std::string> out;
  char buf[LINE_BUF];
  int rc;
  while ((rc = bufgets(f.fp, buf)) == 0) out.push_back(buf);
  *last_status = rc;
  return out;
}

TEST(Bufgets, LineShapes) {
  const std::string l81(81, 'a'), l100(100, 'b'), l161(161, 'd'), l200(200, 'c');
  struct Case {
    const char* name;
    std::string bytes;
    std::vector<std::string> lines;
  };
  // A line keeps at most 81 characters. At 100 or 161 the rest is dropped and the next line is
  // still read correctly; at 200 the read fails and nothing after it is returned.
  const std::vector<Case> cases = {
      {"blanks_trimmed", "  part 3  \nnext\n", {"part 3", "next"}},
      {"crlf", "word\r\nnext\r\n", {"word", "next"}},
      {"cr_inside_cuts", "ab\rcd\n", {"ab"}},
      {"line_81_whole", l81 + "\nafter\n", {l81, "after"}},
      {"line_100_cut_to_81", l100 + "\nafter\n", {std::string(81, 'b'), "after"}},
      {"line_161_cut", l161 + "\nafter\n", {std::string(81, 'd'), "after"}},
      {"line_200_fails", l200 + "\nafter\n", {}},
      {"ctrl_z_ends", "one\n\x1a\nlater\n", {"one"}},
      {"empty_line_kept", "\nx\n", {"", "x"}},
      {"last_line_without_end_kept", "one\nlast", {"one", "last"}},
      {"empty_file", "", {}},
  };
  for (const Case& c : cases) {
    int rc = 0;
    EXPECT_EQ(all_lines(c.bytes, &rc), c.lines) << c.name;
    // Status 3 ends every case alike: the end of the file, a Ctrl-Z and the line that is too long.
    EXPECT_EQ(rc, 3) << c.name;
  }
}

TEST(ParseLine, WordsAndLimits) {
  char w[PARSE_WORDS][LINE_BUF];
  EXPECT_EQ(parse_line("   \t ", w), -1);
  EXPECT_EQ(parse_line("hexa8", w), 1);
  EXPECT_STREQ(w[0], "hexa8");
  // Words that are not found are set to empty, so nothing from an earlier call remains in the
  // array.
  for (int i = 1; i < PARSE_WORDS; ++i) EXPECT_STREQ(w[i], "");
  // Six words are given and five are counted; the sixth is dropped without an error. Blanks and
  // tabs both separate.
  EXPECT_EQ(parse_line(" a b\tc d e f", w), 5);
  EXPECT_STREQ(w[4], "e");
  std::string long_word(200, 'z');
  // The part of a long word beyond 81 characters is skipped and doesn't become a word of its own,
  // so "tail" is still the second.
  EXPECT_EQ(parse_line((long_word + " tail").c_str(), w), 2);
  EXPECT_EQ(std::string(w[0]), std::string(81, 'z'));
  EXPECT_STREQ(w[1], "tail");
}

TEST(TextHelpers, CommentsStripsAndNames) {
  for (const char* yes : {"", "\n", "  \t", "#x", "# comment\n"}) EXPECT_TRUE(see_if_comment(yes)) << yes;
  EXPECT_FALSE(see_if_comment(" a"));

  char dst[32];
  EXPECT_EQ(strip_pre_post_chars("   ", dst, ' '), 0);
  EXPECT_STREQ(dst, "");
  EXPECT_EQ(strip_pre_post_chars("__a_b__", dst, '_'), 3);
  EXPECT_STREQ(dst, "a_b");
  EXPECT_EQ(strip_pre_post_spaces("\t x y \r\n", dst), 3);
  EXPECT_STREQ(dst, "x y");
  char cut[] = "name: value # note";
  EXPECT_EQ(strip_at_the_chars(cut, "#"), 12);
  EXPECT_STREQ(cut, "name: value ");
  // Index 17 held the last letter of "note". The whole cut part is cleared, not just the character
  // at the new end.
  EXPECT_EQ(cut[17], '\0');

  char name[] = "vel x(1)";
  // The result tells whether anything was replaced and is no count: three characters change here
  // and it is still 1.
  EXPECT_EQ(replace_illegal(name), 1);
  EXPECT_STREQ(name, "vel_x_1_");
  char all[] = " !#$()*+-/[]^@";
  EXPECT_EQ(replace_illegal(all), 1);
  EXPECT_EQ(std::string(all), std::string(14, '_'));
  char plain[] = "a.b,c";
  EXPECT_EQ(replace_illegal(plain), 0);
  char empty[] = "";
  EXPECT_EQ(replace_illegal(empty), 0);
}

TEST(TextHelpers, ElementNames) {
  EXPECT_EQ(is_element("hexa20"), 14);
  EXPECT_EQ(is_element("nsided"), 15);
  EXPECT_EQ(is_element("point"), 0);
  // Names must match exactly, in case and in full length.
  EXPECT_EQ(is_element("Hexa8"), -1);
  EXPECT_EQ(is_element(""), -1);
  EXPECT_EQ(is_element("hexa"), -1);
  // Each entry's type equals its index, so an index found by name can serve as the type.
  for (int i = 0; i < ELEMENT_TYPES; ++i) EXPECT_EQ(Canbe[i].type, i);
}

TEST(ExtraChars, CountsTrailingCharacters) {
  // The field last is the zero-based column where the expected text ends. In the final case it is
  // 4, so seven blanks and the newline give 8; a line shorter than that gives 0.
  struct Case {
    std::string line;
    int last;
    int expected;
  };
  const std::vector<Case> cases = {
      {"123456789012  \r\n", 11, 4},
      {"123456789012\n", 11, 1},
      {"123456789012\r\n", 11, 2},
      {"\n", 11, 0},
      {"12345       \n", 4, 8},
  };
  for (const Case& c : cases) {
    Lines f(c.line + "second line\n");
    EXPECT_EQ(extra_chars(f.fp, c.last), c.expected) << c.line;
    // The reader looks ahead and has to return to where it was, so that the line can still be
    // read.
    EXPECT_EQ(ftell(f.fp), 0);
  }
  Lines empty("");
  testing::internal::CaptureStdout();
  EXPECT_EQ(extra_chars(empty.fp, 11), 0);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
}

TEST(TextHelpers, CommentLinesAndNodeMap) {
  Lines f("# one\n\n   \nvalue line\nrest\n");
  char buf[COMMENT_LINE_BUF];
  read_past_corvexa_ascii_comment_lines(f.fp, buf);
  EXPECT_STREQ(buf, "value line\n");

  int map[6] = {0, 0, 5, 0, 7, 9};
  // Positions 2, 4 and 5 are nonzero, and they are packed into entries 1 to 3 in rising order. The
  // old values 5, 7 and 9 don't matter, and entry 4 keeps its 7 because it lies behind the three
  // results.
  invert_global_to_local_map_in(map, 3, 5);
  EXPECT_EQ(map[1], 2);
  EXPECT_EQ(map[2], 4);
  EXPECT_EQ(map[3], 5);
  EXPECT_EQ(map[4], 7);
}

}  // namespace
