/*
 * Exercises the low-level data file readers against small files built byte by byte: storage
 * detection, byte swapping, Fortran record framing, failing reads, and opening and seeking. The
 * fixture writes the bytes to a temporary directory and opens them through cx_fopen. What a read
 * does depends on the globals BinC and SwapBytes, so a test sets them to match its bytes before
 * the first read. The fixture puts both back, with Cx_err, around each test.
 */
#include "reading/datafile.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "server/errors.h"
#include "server/flags.h"
#include "support/fixturefiles.h"

using corvexa_test::Endian;
using corvexa_test::RecordWriter;
using corvexa_test::TempDir;

namespace {

class DataFile : public ::testing::Test {
 protected:
  void SetUp() override {
    BinC = STORAGE_ASCII;
    SwapBytes = 1;
    Cx_err = 0;
  }
  void TearDown() override {
    // A test that closes the file itself must set fp_ to null, or the stream would be closed twice
    // here.
    if (fp_) cx_fclose(fp_);
    SwapBytes = 1;
    BinC = STORAGE_ASCII;
    Cx_err = 0;
  }
  // Replaces fp_ without closing the stream it held, so a test that opens a second file closes the
  // first one beforehand.
  FILE* open(const std::string& bytes) {
    std::string p = dir_.write("data.bin", bytes);
    int status = -1;
    fp_ = cx_fopen(p.c_str(), 'r', &status);
    EXPECT_EQ(status, 0);
    return fp_;
  }
  TempDir dir_;
  FILE* fp_ = nullptr;
};

// The text may be at most 80 bytes long, as the copy does not check it against the record.
std::string padded_record(const std::string& text) {
  std::string r(80, '\0');
  memcpy(r.data(), text.data(), text.size());
  return r;
}

// Builds the bytes by shifting, so the result is little-endian on any host: 80 gives 50 00 00 00
// in hex.
std::string le32(uint32_t v) {
  std::string s(4, '\0');
  for (int i = 0; i < 4; ++i) s[i] = static_cast<char>((v >> (8 * i)) & 0xFF);
  return s;
}

struct StorageCase {
  const char* name;
  std::string bytes;
  int expected;
};

// All printable bytes come first, which makes the share exact: 600 of 1000 is 60 percent.
std::string printable_mix(int printable, int total) {
  std::string s;
  for (int i = 0; i < total; ++i) s.push_back(i < printable ? 'a' : '\x01');
  return s;
}

TEST_F(DataFile, StorageDetectionTable) {
  // The C title must start the file, while the Fortran title is looked for after 4 bytes whose
  // value does not matter, as the 0xDEADBEEF row shows. Case and leading blanks are ignored, but
  // the second word must match in full. For other content the share of printable bytes decides,
  // and 60 percent is just enough. In the probe_limited row only the first 1000 bytes can count,
  // since over all 6000 the share would be 10 percent.
  const std::vector<StorageCase> cases = {
      {"c_binary", padded_record("C Binary") + std::string(40, '\0'), STORAGE_C_BINARY},
      {"lower_c_caps_binary_blanks", padded_record("   c   BINARY  trailing words"), STORAGE_C_BINARY},
      {"words_joined", padded_record("CBinary"), -1},
      {"c_binary_after_4_bytes", le32(80) + padded_record("C Binary"), -1},
      {"fortran_le_80", le32(80) + padded_record("Fortran Binary") + le32(80), STORAGE_FORTRAN_BINARY},
      {"fortran_be_80", std::string("\0\0\0\x50", 4) + padded_record("fortran binary") + le32(0),
       STORAGE_FORTRAN_BINARY},
      {"fortran_any_word", le32(0xDEADBEEF) + padded_record("FORTRAN BINARY"), STORAGE_FORTRAN_BINARY},
      {"fortran_bad_second_word", le32(80) + padded_record("Fortran Binaries"), -1},
      {"ascii_text", "Geometry file\nnode id given\n", STORAGE_ASCII},
      {"exactly_60_percent", printable_mix(600, 1000), STORAGE_ASCII},
      {"below_60_percent", printable_mix(599, 1000), -1},
      {"probe_limited_to_1000", printable_mix(600, 1000) + std::string(5000, '\x01'), STORAGE_ASCII},
      {"small_text", printable_mix(6, 10), STORAGE_ASCII},
      {"empty", "", -1},
  };
  for (const StorageCase& c : cases) {
    std::string p = dir_.write(std::string(c.name) + ".dat", c.bytes);
    testing::internal::CaptureStderr();
    int got = get_corvexa_file_type(p.c_str());
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(got, c.expected) << c.name;
    // An undetermined type must also name the file on standard error, and a recognised one must
    // print nothing.
    if (c.expected < 0)
      EXPECT_NE(err.find("Error could not determine type for file " + p + "\n"), std::string::npos) << c.name;
    else
      EXPECT_EQ(err, "") << c.name;
  }
}

TEST_F(DataFile, StorageDetectionOfMissingFile) {
  std::string p = dir_.file("absent.geo");
  testing::internal::CaptureStderr();
  EXPECT_EQ(get_corvexa_file_type(p.c_str()), -1);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "Error opening " + p + " for file type determination\n");
}

TEST_F(DataFile, SwapBytesOfIntsFloatsAndDoubles) {
  // Values stored big-endian; the default swap reads them on a little-endian host.
  RecordWriter big(false, Endian::Big);
  big.i32(1).f32(2.5f).doubles({1.5, -3.25e100}).floats({1.0f, 2.0f, 3.0f, 4.0f, 5.0f, 6.0f});
  open(big.bytes());
  int32_t i = 0;
  float f = 0;
  double d[2] = {0, 0};
  float xyz[6] = {};
  EXPECT_EQ(bin_int(fp_, &i), 0);
  EXPECT_EQ(i, 1);
  EXPECT_EQ(bin_flt(fp_, &f), 0);
  EXPECT_EQ(f, 2.5f);
  EXPECT_EQ(bin_dblarray(fp_, d, 2), 0);
  EXPECT_EQ(d[0], 1.5);
  EXPECT_EQ(d[1], -3.25e100);
  // The count for bin_crd is in points of three floats, so 2 fills all six entries.
  EXPECT_EQ(bin_crd(fp_, xyz, 2), 0);
  for (int k = 0; k < 6; ++k) EXPECT_EQ(xyz[k], static_cast<float>(k + 1));

  cx_rewind(fp_);
  // Without the swap the same bytes 00 00 00 01 are taken as little-endian, which gives
  // 0x01000000, or 16777216.
  SwapBytes = 0;
  EXPECT_EQ(bin_int(fp_, &i), 0);
  EXPECT_EQ(i, 16777216);
}

TEST_F(DataFile, SwapHelpersReverseWholeValues) {
  unsigned char four[4] = {1, 2, 3, 4};
  swap4(four);
  EXPECT_EQ(std::vector<int>(four, four + 4), (std::vector<int>{4, 3, 2, 1}));
  unsigned char eight[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  swap8(eight);
  EXPECT_EQ(std::vector<int>(eight, eight + 8), (std::vector<int>{8, 7, 6, 5, 4, 3, 2, 1}));
}

TEST_F(DataFile, FortranRecordsAndZeroCount) {
  BinC = STORAGE_FORTRAN_BINARY;
  RecordWriter w(true, Endian::Big);
  // Each call writes one record with a length word on both sides, so the reads below have to
  // follow the same order. The empty ints call still writes a record, one without payload.
  w.text("Fortran Binary").ints({}).ints({7, 8, 9}).i32(42).floats({0.5f});
  open(w.bytes());
  char rec[80];
  EXPECT_EQ(bin_aline(fp_, rec, BinC), 0);
  EXPECT_STREQ(rec, "Fortran Binary");
  int64_t before = cx_ftell(fp_);
  int32_t none[1] = {-1};
  EXPECT_EQ(bin_intarray(fp_, none, 0), 0);
  // A count of zero still consumes the two 4-byte length words. If it returned early, the next
  // read would take the empty record for its own.
  EXPECT_EQ(cx_ftell(fp_) - before, 8);
  int32_t v[3] = {};
  EXPECT_EQ(bin_intarray(fp_, v, 3), 0);
  EXPECT_EQ(v[2], 9);
  int32_t one = 0;
  EXPECT_EQ(bin_int(fp_, &one), 0);
  EXPECT_EQ(one, 42);
  float f = 0;
  EXPECT_EQ(bin_fltarray(fp_, &f, 1), 0);
  EXPECT_EQ(f, 0.5f);
  EXPECT_TRUE(feof_test(fp_));
}

TEST_F(DataFile, WrongFortranMarkerIsReportedAndRecordStillRead) {
  BinC = STORAGE_FORTRAN_BINARY;
  // The records here are written little-endian, so the swap has to be off.
  SwapBytes = 0;
  RecordWriter w(true, Endian::Little);
  // Both records carry wrong length words around good payloads: 999 stands against 8 bytes, 12345
  // against 4.
  w.framed_raw(le32(5) + le32(6), 999, 3).framed_raw(le32(7), 12345, 0);
  open(w.bytes());
  int32_t v[2] = {};
  testing::internal::CaptureStderr();
  EXPECT_EQ(bin_intarray(fp_, v, 2), 0);
  int32_t x = 0;
  EXPECT_EQ(bin_int(fp_, &x), 0);
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(v[0], 5);
  EXPECT_EQ(v[1], 6);
  EXPECT_EQ(x, 7);
  EXPECT_NE(err.find("W> bin_intarray()"), std::string::npos) << err;
  EXPECT_NE(err.find("Fortran record length word 999 does not match the 8 bytes read"), std::string::npos);
  // Once per file: the second wrong word stays quiet.
  EXPECT_EQ(err.find("12345"), std::string::npos);
  // The mismatch is only a warning, so neither the return values nor Cx_err show it.
  EXPECT_EQ(Cx_err, 0);
}

TEST_F(DataFile, ShortAndOversizedReadsFail) {
  BinC = STORAGE_FORTRAN_BINARY;
  SwapBytes = 0;
  // A single int whose trailing length word is missing.
  open(le32(4) + le32(11));
  int32_t x = 0;
  testing::internal::CaptureStderr();
  // The payload 11 is there, but the read counts as failed because the closing length word cannot
  // be read.
  EXPECT_EQ(bin_int(fp_, &x), CXE_READ);
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(Cx_err, CXE_READ);
  EXPECT_NE(err.find("E> bin_int()"), std::string::npos);
  EXPECT_NE(err.find("Reading binary fortran tail"), std::string::npos);
  cx_fclose(fp_);
  fp_ = nullptr;
  Cx_err = 0;

  // Counts that do not fit the file or are negative fail before anything is read.
  open(le32(400) + le32(1) + le32(2) + le32(400));
  int32_t small[2] = {-1, -1};
  testing::internal::CaptureStdout();
  // 100 ints need 400 bytes and the whole file has 16. The opening word agrees with the count, so
  // only a check against the file size can refuse this before the two-element array is overrun.
  EXPECT_EQ(bin_intarray(fp_, small, 100), CXF_READ_ERROR);
  EXPECT_EQ(bin_intarray(fp_, small, -1), CXF_READ_ERROR);
  testing::internal::GetCapturedStdout();
  // These refusals are told by the return value alone, unlike the missing tail above, which also
  // sets Cx_err.
  EXPECT_EQ(Cx_err, 0);

  cx_fclose(fp_);
  fp_ = nullptr;
  open("");
  testing::internal::CaptureStdout();
  // The cast only supplies a float pointer, as an empty file has nothing to store through it.
  EXPECT_EQ(bin_fltarray(fp_, reinterpret_cast<float*>(small), 1), CXF_READ_ERROR);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "E> Reading binary fortran header\n");
}

TEST_F(DataFile, TextRecordKeeps79Characters) {
  BinC = STORAGE_C_BINARY;
  std::string rec(80, 'x');
  open(rec + "short");
  char buf[80];
  EXPECT_EQ(bin_aline(fp_, buf, BinC), 0);
  // A full record has no room for a terminator, so its 80th character gives way to one. The 5
  // bytes left after it are too few for another record.
  EXPECT_EQ(strlen(buf), 79u);
  EXPECT_EQ(bin_aline(fp_, buf, BinC), CXF_READ_ERROR);
}

TEST_F(DataFile, OpenMethodsAndSeek) {
  int status = -1;
  testing::internal::CaptureStderr();
  EXPECT_EQ(cx_fopen(dir_.file("x").c_str(), 'a', &status), nullptr);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "Invalid file method to cx_fopen\n");
  EXPECT_EQ(status, CXF_NOT_OPENED);
  EXPECT_EQ(cx_fopen(dir_.file("missing").c_str(), 'r', &status), nullptr);
  EXPECT_EQ(status, CXF_NOT_OPENED);
  FILE* w = cx_fopen(dir_.file("out").c_str(), 'w', &status);
  ASSERT_NE(w, nullptr);
  // This stream is not held in fp_, so TearDown would not close it.
  cx_fclose(w);

  open("abcdef\x1a");
  EXPECT_EQ(cx_fseek(fp_, 6, SEEK_SET), 0);
  // One byte is left at offset 6, yet the test reports the end: a 0x1a byte counts as end of file.
  // The position is still 6 afterwards, so asking does not consume the byte.
  EXPECT_TRUE(feof_test(fp_));
  EXPECT_EQ(cx_ftell(fp_), 6);
  EXPECT_EQ(cx_fseek(fp_, -100, SEEK_SET), CXF_SEEK_ERROR);
  EXPECT_EQ(cx_fseek(fp_, 0, SEEK_SET), 0);
  EXPECT_FALSE(feof_test(fp_));
  EXPECT_EQ(found_to_be_ascii(fp_), 1);
  EXPECT_EQ(cx_ftell(fp_), 0);
  // 64-bit offsets pass through unchanged.
  EXPECT_EQ(cx_fseek(fp_, int64_t{5} << 32, SEEK_SET), 0);
  // A cut to 32 bits would give 0 here, because the low half of 5 << 32 is zero.
  EXPECT_EQ(cx_ftell(fp_), int64_t{5} << 32);
  // Standing past the end gives 0 remaining bytes, not a negative number.
  EXPECT_EQ(cx_remaining_bytes(fp_), 0);
}

}  // namespace
