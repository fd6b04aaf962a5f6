/*
 * Writes small match files to disk, runs read_periodic_match_file on them and checks the globals
 * it fills along with the text it sends to stderr. The fixture's read() is the path through the
 * tests: it stores the text under a temporary Data_path, names it in Model_match_file and returns
 * the captured messages, so an empty string means a read without complaint. Because the results
 * live in globals, SetUp clears or presets them and TearDown puts Data_path back and frees the
 * matches.
 */
#include "reading/matchfile.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "support/fixturefiles.h"

using corvexa_test::TempDir;

namespace {

class MatchFile : public ::testing::Test {
 protected:
  void SetUp() override {
    snprintf(saved_, sizeof saved_, "%s", Data_path);
    snprintf(Data_path, FILENAME_BUF, "%s", dir_.path().c_str());
    // Marker values that no good read here produces, so a test can tell a global that was written
    // from one that was left alone. After "rotate 30", for example, Pasper[1] is still 9.
    Kperio = -7;
    Pasper[0] = Pasper[1] = Pasper[2] = 9.0f;
    free_periodic_matches();
    memset(Model_ijk_array, 0, sizeof Model_ijk_array);
    Model_ijk_match = 0;
  }
  void TearDown() override {
    snprintf(Data_path, FILENAME_BUF, "%s", saved_);
    free_periodic_matches();
    Model_match_file[0] = '\0';
  }
  std::string read(const std::string& text) {
    dir_.write("per.match", text);
    snprintf(Model_match_file, FILENAME_BUF, "%s", "per.match");
    testing::internal::CaptureStderr();
    read_periodic_match_file();
    return testing::internal::GetCapturedStderr();
  }
  std::vector<int> pairs() const {
    return std::vector<int>(Model_match_array, Model_match_array + 2 * Model_num_matches);
  }
  TempDir dir_;
  char saved_[FILENAME_BUF];
};

TEST_F(MatchFile, RotationAndTranslation) {
  EXPECT_EQ(read("rotate 30\n"), "");
  EXPECT_EQ(Kperio, KPERIO_ROTATE);
  // The angle is stored in radians: 30 * pi / 180 = 0.5235988.
  EXPECT_FLOAT_EQ(Pasper[0], 0.5235988f);
  EXPECT_EQ(Pasper[1], 9.0f);

  EXPECT_EQ(read("translation\n0 0\n1.5 rest ignored\n"), "");
  EXPECT_EQ(Kperio, KPERIO_TRANSLATE);
  EXPECT_EQ(Pasper[0], 0.0f);
  EXPECT_EQ(Pasper[1], 0.0f);
  EXPECT_EQ(Pasper[2], 1.5f);
}

TEST_F(MatchFile, PairsAndBlocks) {
  EXPECT_EQ(read("other\n\n3\n1 11 2\n12\n3 13 tail\nblock 4 6 J\nblock 7 8 x\n"), "");
  EXPECT_EQ(Kperio, KPERIO_NONE);
  // The three pairs may run across line breaks, and the word after the last number is skipped.
  EXPECT_EQ(pairs(), (std::vector<int>{1, 11, 2, 12, 3, 13}));
  // Both ends of a block range are included, so "block 4 6 J" marks 4, 5 and 6 with 2, while "x"
  // leaves block 7 at 0.
  for (int b : {4, 5, 6}) EXPECT_EQ(Model_ijk_array[b], 2) << b;
  EXPECT_EQ(Model_ijk_array[7], 0);
  EXPECT_EQ(Model_ijk_array[3], 0);
  EXPECT_EQ(Model_ijk_match, 1);

  // A later count line replaces the pairs.
  EXPECT_EQ(read("tra 1 2 3\n2\n5 6 7 8\n1\n9 10\n"), "");
  EXPECT_EQ(pairs(), (std::vector<int>{9, 10}));
}

TEST_F(MatchFile, TroubleMessages) {
  struct Case {
    std::string text;
    std::string message;
    int kperio;
  };
  const std::vector<Case> cases = {
      {"", "Trouble reading the periodic match file, type\n", -7},
      {"rotate\nabc\n", "Trouble reading the periodic match file rotate delta\n", KPERIO_ROTATE},
      {"translate 1 2\n", "Trouble reading the periodic match file translate deltas\n", KPERIO_TRANSLATE},
      {"rot 10\nxyz\n", "Trouble reading number of match pairs\n", KPERIO_ROTATE},
      {"rot 10\n2\n1 2 3\n", "Trouble reading match pairs\n", KPERIO_ROTATE},
      {"rot 10\nblock 1\n", "Trouble reading blocks line", KPERIO_ROTATE},
      // A count far beyond what the file can hold is refused before allocating.
      {"rot 10\n2000000000\n1 2\n", "Trouble reading match pairs\n", KPERIO_ROTATE},
      {"rot 10\nblock -5 9999 k\n", "Block numbers -5 to 9999 outside 0 to 4999 in periodic match file\n",
       KPERIO_ROTATE},
  };
  for (const Case& c : cases) {
    // Reset for each case, so that -7 proves the type was not stored; the other cases show it is
    // stored before the later line fails.
    Kperio = -7;
    EXPECT_EQ(read(c.text), c.message) << c.text;
    EXPECT_EQ(Kperio, c.kperio) << c.text;
  }
  // The out-of-range line "block -5 9999 k" is reported, yet its range is cut to the array and
  // both end blocks are marked with 3.
  EXPECT_EQ(Model_ijk_array[0], 3);
  EXPECT_EQ(Model_ijk_array[MATCH_BLOCKS - 1], 3);

  Kperio = 5;
  snprintf(Model_match_file, FILENAME_BUF, "%s", "absent.match");
  testing::internal::CaptureStderr();
  read_periodic_match_file();
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "Trouble opening the periodic match file \n");
  EXPECT_EQ(Kperio, 5);
}

}  // namespace
