/*
 * Checks how a file is positioned at the data of a wanted time step. fseek_to_tstep_in_fset takes
 * the offset from a cache in the file set, or fills that cache from an index block at the end of
 * the file or by scanning for step markers. The file set and its time set live in the globals
 * T1file and Tym, so they are freed around each test. A test first builds the set, then writes the
 * matching file and sets BinC to its storage, and only then seeks.
 */
#include "reading/fileset.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "model/timesets.h"
#include "reading/datafile.h"
#include "server/errors.h"
#include "server/flags.h"
#include "support/casewriter.h"
#include "support/fixturefiles.h"

using corvexa_test::Endian;
using corvexa_test::multistep_file;
using corvexa_test::StepFile;
using corvexa_test::TempDir;

namespace {

class FileSets : public ::testing::Test {
 protected:
  void SetUp() override { reset(); }
  void TearDown() override {
    if (fp_) fclose(fp_);
    reset();
  }
  // Also called between the cases of one test, since offsets cached for one file would be wrong
  // for the next. The sets are gone afterwards and make_set has to run again.
  static void reset() {
    free_all_t1file_sets();
    free_tsets(0);
    BinC = STORAGE_ASCII;
    SwapBytes = 1;
    Cx_err = 0;
  }
  // File set 1 over time set 2 of n steps; files given as (file number, steps).
  static void make_set(int nsteps, const std::vector<std::pair<int, int>>& files) {
    // A failed ASSERT leaves only this helper, and the calling test carries on.
    ASSERT_EQ(alloc_init_tsets(2, TSET_GIVEN), 0);
    Tym.set[2]->n_steps = nsteps;
    ASSERT_EQ(assign_tfile_set_id(2, 1), 0);
    ASSERT_EQ(assign_tfile_set_id(-1, 1), 0);
    T1file.single_file = 1;
    int row = 0;
    // Rows run on across the files while the step in the file starts again at 1. With {1, 5} and
    // {2, 5}, row 7 is file 2, step 3.
    for (auto [fnum, n] : files)
      for (int i = 1; i <= n; ++i) {
        T1file.set[1]->tsteps[row].fnum = static_cast<uint16_t>(fnum);
        T1file.set[1]->tsteps[row].step_in_file = static_cast<uint16_t>(i);
        ++row;
      }
  }
  // Closes the stream of the previous case first, because the same file name is written again.
  FILE* open(const std::string& bytes) {
    if (fp_) fclose(fp_);
    fp_ = fopen(dir_.write("steps.dat", bytes).c_str(), "rb");
    return fp_;
  }
  // Binary steps are padded to one 80-byte record, text steps are two lines. Both begin with the
  // same 11 characters for step numbers below 10, which is the length text_here reads.
  static std::vector<std::string> step_texts(bool binary, int n) {
    std::vector<std::string> v;
    for (int i = 0; i < n; ++i) {
      std::string t = "step " + std::to_string(i) + " data";
      v.push_back(binary ? t + std::string(80 - t.size(), '\0') : t + "\nmore values\n");
    }
    return v;
  }
  // Reading moves the file position, so callers check the offset before they call this.
  std::string text_here() {
    char buf[81] = "";
    if (fread(buf, 1, 11, fp_) != 11) return "";
    buf[11] = '\0';
    return buf;
  }
  TempDir dir_;
  FILE* fp_ = nullptr;
};

TEST_F(FileSets, PositioningFillsTheOffsetCache) {
  struct Case {
    bool binary;
    bool index;
  };
  for (Case c : {Case{false, true}, Case{false, false}, Case{true, true}, Case{true, false}}) {
    for (int k = 0; k < 3; ++k) {
      // Each step is sought with an empty cache, otherwise the offsets found for the step before
      // would hide what this seek fills in.
      reset();
      make_set(3, {{1, 3}});
      BinC = c.binary ? STORAGE_C_BINARY : STORAGE_ASCII;
      std::string head = c.binary ? std::string("C Binary") + std::string(72, '\0') : "";
      StepFile f = multistep_file(step_texts(c.binary, 3), c.binary, c.index, Endian::Big, head);
      open(f.bytes);
      SCOPED_TRACE(std::string(c.binary ? "binary" : "ascii") + (c.index ? " index" : " scan") + " step " +
                   std::to_string(k));
      ASSERT_EQ(fseek_to_tstep_in_fset(fp_, 1, 0, 0, k, 1), 0);
      EXPECT_EQ(cx_ftell(fp_), f.data_offsets[k]);
      EXPECT_EQ(text_here(), "step " + std::to_string(k) + " data");
      for (int s = 0; s < 3; ++s) {
        // The index fills the whole file at once; the scan fills the steps it passes.
        int64_t want = (c.index || s <= k) ? f.data_offsets[s] : 0;
        // An offset of 0 means that none is cached. After a scan to step 1, rows 0 and 1 are known
        // and row 2 is still 0.
        EXPECT_EQ(t1file_cached_offset(1, s, 0, 0), want) << "row " << s;
      }
      // Other slots and the measured column are separate.
      EXPECT_EQ(t1file_cached_offset(1, k, 1, 0), 0);
      EXPECT_EQ(t1file_cached_offset(1, k, 0, 1), 0);
      // A later step continues from the cache.
      ASSERT_EQ(fseek_to_tstep_in_fset(fp_, 1, 0, 0, 2, 1), 0);
      EXPECT_EQ(cx_ftell(fp_), f.data_offsets[2]);
      // Going backwards works as well, as step 0 is in the cache by now.
      ASSERT_EQ(fseek_to_tstep_in_fset(fp_, 1, 0, 0, 0, 1), 0);
      EXPECT_EQ(cx_ftell(fp_), f.data_offsets[0]);
    }
  }
}

TEST_F(FileSets, SecondFileOfASetIsScannedFromItsTop) {
  // Rows 0 to 4 belong to file 1 and rows 5 to 9 to file 2, so row 7 is the third step of the file
  // opened here.
  make_set(10, {{1, 5}, {2, 5}});
  StepFile f = multistep_file(step_texts(false, 5), false, false, Endian::Big, "", 5);
  open(f.bytes);
  ASSERT_EQ(fseek_to_tstep_in_fset(fp_, 1, 3, 0, 7, 1), 0);
  EXPECT_EQ(cx_ftell(fp_), f.data_offsets[2]);
  EXPECT_EQ(t1file_cached_offset(1, 5, 3, 0), f.data_offsets[0]);
  EXPECT_EQ(t1file_cached_offset(1, 7, 3, 0), f.data_offsets[2]);
  // Row 8 lies beyond the step asked for, and row 4 belongs to the other file, so neither may
  // receive an offset from this scan.
  EXPECT_EQ(t1file_cached_offset(1, 8, 3, 0), 0);
  EXPECT_EQ(t1file_cached_offset(1, 4, 3, 0), 0);
}

TEST_F(FileSets, StaticGeometryNoSetAndFortranFraming) {
  make_set(3, {{1, 3}});
  StepFile f = multistep_file(step_texts(false, 3), false, true);
  open(f.bytes);
  // With the last argument 0 the step number does not count, and step 2 leads to the data of the
  // first step.
  ASSERT_EQ(fseek_to_tstep_in_fset(fp_, 1, 0, 0, 2, 0), 0);
  EXPECT_EQ(cx_ftell(fp_), f.data_offsets[0]);
  // Moving away from the top first shows that file set 0 really rewinds the file.
  fseek(fp_, 40, SEEK_SET);
  ASSERT_EQ(fseek_to_tstep_in_fset(fp_, 0, 0, 0, 2, 1), 0);
  EXPECT_EQ(cx_ftell(fp_), 0);

  // Fortran-framed steps (each record with its two length words) are found by their markers.
  corvexa_test::RecordWriter w(true, Endian::Big);
  w.text("Fortran Binary");
  std::vector<int64_t> data;
  for (int s = 0; s < 3; ++s) {
    w.text("BEGIN TIME STEP # " + std::to_string(s));
    // Taken after the marker record with its closing length word, which is where a seek has to
    // stop for the next record read to work.
    data.push_back(static_cast<int64_t>(w.bytes().size()));
    w.text("part " + std::to_string(s)).ints({s, s + 1}).text("END TIME STEP");
  }
  w.text("FILE_INDEX");
  open(w.bytes());
  // The storage is set by hand because this fixture opens files with plain fopen, and the reads
  // need it to expect length words.
  BinC = STORAGE_FORTRAN_BINARY;
  testing::internal::CaptureStderr();
  ASSERT_EQ(fseek_to_tstep_in_fset(fp_, 1, 2, 0, 2, 1), 0);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  EXPECT_EQ(cx_ftell(fp_), data[2]);
  char rec[80];
  ASSERT_EQ(bin_aline(fp_, rec, BinC), 0);
  EXPECT_STREQ(rec, "part 2");
}

TEST_F(FileSets, BrokenIndexBlocksAreRefused) {
  struct Case {
    const char* name;
    std::string tail;  // replaces the generated block
    const char* message;
  };
  make_set(2, {{1, 2}});
  StepFile good = multistep_file(step_texts(false, 2), false, false);
  const std::string body = good.bytes;
  // Index lines are 20 digits and a newline. A block holds the step count, one offset per step, a
  // zero line, the offset of its own first line, and the FILE_INDEX line.
  auto l20 = [](long long v) {
    char b[32];
    snprintf(b, sizeof b, "%20lld\n", v);
    return std::string(b);
  };
  // The block is appended directly to the steps, so a correct pointer equals the size of the body.
  const long long at = static_cast<long long>(body.size());
  // Each tail breaks one rule of the block. The unpadded pointer is too short for a fixed-width
  // line, and in the last case a count of 1 is followed by one line too many, so the position
  // reached by reading differs from the pointer.
  const std::vector<Case> cases = {
      {"pointer_past_itself", l20(2) + l20(good.data_offsets[0]) + l20(good.data_offsets[1]) + l20(0) +
                                  l20(at + 5000) + "FILE_INDEX\n",
       "seeking to begining of the fseek index from BOF"},
      {"negative_pointer", l20(2) + l20(10) + l20(20) + l20(0) + l20(-4) + "FILE_INDEX\n",
       "seeking to begining of the fseek index from BOF"},
      {"more_steps_than_rows", l20(9) + l20(10) + l20(20) + l20(0) + l20(at) + "FILE_INDEX\n",
       "9 time steps in the file index, 2 rows from row 0 of file set 1"},
      {"offset_beyond_data", l20(2) + l20(good.data_offsets[0]) + l20(at + 900) + l20(0) + l20(at) + "FILE_INDEX\n",
       "outside the step data"},
      {"short_pointer_line", l20(2) + l20(good.data_offsets[0]) + l20(good.data_offsets[1]) + l20(0) +
                                 std::to_string(at) + "\nFILE_INDEX\n",
       "E> get_file_index()"},
      {"position_mismatch", l20(1) + l20(good.data_offsets[0]) + l20(0) + l20(0) + l20(at) + "FILE_INDEX\n",
       "matching file position of index pointer"},
  };
  for (const Case& c : cases) {
    // All cases share one file set, so offsets left by one of them must not answer the seek of the
    // next.
    free_fset_tsteps_begoffs(1);
    Cx_err = 0;
    open(body + c.tail);
    testing::internal::CaptureStderr();
    EXPECT_NE(fseek_to_tstep_in_fset(fp_, 1, 0, 0, 1, 1), 0) << c.name;
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find(c.message), std::string::npos) << c.name << "\n" << err;
    EXPECT_NE(err.find("finding appended fseek index"), std::string::npos) << c.name;
    // A refused block must leave nothing in the cache, or a later seek would trust its offsets.
    EXPECT_EQ(t1file_cached_offset(1, 1, 0, 0), 0) << c.name;
  }
}

TEST_F(FileSets, MissingMarkerAndSetIds) {
  make_set(3, {{1, 3}});
  // The set promises three steps and the file has two, so the scan for step 2 runs out of markers.
  StepFile f = multistep_file(step_texts(false, 2), false, false);
  open(f.bytes);
  testing::internal::CaptureStderr();
  EXPECT_EQ(fseek_to_tstep_in_fset(fp_, 1, 0, 0, 2, 1), CXE_CONDITION);
  EXPECT_NE(testing::internal::GetCapturedStderr().find("No `BEGIN TIME STEP 2' data marker in file"),
            std::string::npos);
  Cx_err = 0;

  // The two numbers just outside the valid range of 1 to 301.
  for (int bad : {0, 302}) {
    testing::internal::CaptureStderr();
    EXPECT_EQ(assign_tfile_set_id(2, bad), CXE_CONDITION);
    EXPECT_NE(testing::internal::GetCapturedStderr().find("Invalid file_set # " + std::to_string(bad) +
                                                          ", valid range[1,301]"),
              std::string::npos);
    Cx_err = 0;
  }
  testing::internal::CaptureStderr();
  // File set 1 is already tied to time set 2, and a second time set may not take it over.
  EXPECT_EQ(assign_tfile_set_id(3, 1), CXE_CONDITION);
  EXPECT_NE(testing::internal::GetCapturedStderr().find("Invalid time set (3), T1file.set[1]->time_set = 2"),
            std::string::npos);
  Cx_err = 0;
  int n = 0;
  EXPECT_EQ(t1file_step_file_number(1, 2, &n), 0);
  EXPECT_EQ(n, 1);
  // Rows count from 0, so row 3 is the first one past a set of three steps.
  EXPECT_EQ(t1file_step_file_number(1, 3, &n), -1);
  testing::internal::CaptureStderr();
  EXPECT_EQ(alloc_init_t1file_set(302, 1), CXE_MAXDIM);
  EXPECT_NE(testing::internal::GetCapturedStderr().find("File set id(302) must be < MAX_SETS(302)"), std::string::npos);
}

TEST_F(FileSets, UnusedSetsAndRelease) {
  ASSERT_EQ(alloc_init_t1file_set(1, 1), 0);
  ASSERT_EQ(alloc_init_t1file_set(3, 1), 0);
  // Numbers 1 and 3 are taken, and the gap at 2 is used before the range grows.
  ASSERT_EQ(get_unused_t1file_set(1), 0);
  EXPECT_EQ(T1file.cur_set, 2);
  // A kind of 0 marks the set as unused, so its number is handed out again before 4.
  T1file.set[1]->kind = 0;
  ASSERT_EQ(get_unused_t1file_set(1), 0);
  EXPECT_EQ(T1file.cur_set, 1);
  ASSERT_EQ(get_unused_t1file_set(1), 0);
  EXPECT_EQ(T1file.cur_set, 4);
  EXPECT_EQ(T1file.max_set, 4);
  T1file.single_file = 1;
  free_all_t1file_sets();
  EXPECT_EQ(T1file.max_set, 0);
  EXPECT_EQ(T1file.single_file, 0);
  for (int i = 0; i < MAX_FSETS; ++i) EXPECT_EQ(T1file.set[i], nullptr) << i;
}

TEST_F(FileSets, MarkerSearchAcrossChunks) {
  // A marker that straddles the 1 MiB chunk boundary, and one cut off by the end of the file.
  std::string bytes(FIND_CHUNK - 5, 'x');
  // Five bytes are left in the first chunk, so BEGIN ends it and the rest of the marker opens the
  // next one. A search that treats chunks separately would miss it.
  bytes += "BEGIN TIME STEP # 0\ndata\nBEGIN TIME";
  open(bytes);
  EXPECT_EQ(find_next_file_str(fp_, "BEGIN TIME STEP", STEP_MARKER_LEN), 0);
  EXPECT_EQ(cx_ftell(fp_), FIND_CHUNK - 5);
  fseek(fp_, FIND_CHUNK, SEEK_SET);
  // Finding nothing also returns 0, so the result alone does not tell a hit from a miss; the
  // position does.
  EXPECT_EQ(find_next_file_str(fp_, "BEGIN TIME STEP", STEP_MARKER_LEN), 0);
  char c = 0;
  EXPECT_EQ(fread(&c, 1, 1, fp_), 0u);  // no further full marker: left at the end
}

}  // namespace
