// ABAQUS record layer over generated results files in both forms: block boundaries, markers,
// byte order, offsets, ASCII line breaks and fields, seeking back to stored positions, and the
// element-type prefixes.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "readers/abaqusread.h"
#include "server/flags.h"
#include "support/abaqusfixture.h"
#include "support/abaquswriter.h"
#include "support/harness.h"

using namespace corvexa_test;

namespace {

struct Decoded {
  int key = 0;
  int64_t pos = 0;
  int rc = 0;
  std::vector<int32_t> ints;
  std::vector<double> reals;
  std::vector<std::string> texts;
  int decode_rc = 0;
};

class Records : public AbaqusFileTest {
 protected:
  Decoded next(bool decode = true) {
    Decoded d;
    d.rc = next_abaqus_record(&d.key, &d.pos);
    if (decode && (d.rc == 1 || d.rc == ABAQUS_EOF) && d.key >= 0) {
      int ni = 0, nr = 0, nt = 0;
      d.decode_rc = get_abaqus_record_data(&ni, &nr, &nt, ints_, reals_, texts_);
      d.ints.assign(ints_, ints_ + ni);
      d.reals.assign(reals_, reals_ + nr);
      for (int k = 0; k < nt; ++k) d.texts.emplace_back(texts_[k]);
    }
    return d;
  }
  // Every record until the end (or a failure), decoded.
  std::vector<Decoded> all() {
    std::vector<Decoded> out;
    for (int guard = 0; guard < 100000; ++guard) {
      Decoded d = next();
      out.push_back(d);
      if (d.rc != 1) break;
    }
    return out;
  }
};

// A node record (key 1901): id and coordinates.
AbaqusRec node(int id, double x, double y, double z) {
  return AbaqusRec{1901, {af_int(id), af_real(x), af_real(y), af_real(z)}};
}
// An element record (key 1900): id, type text, node ids.
AbaqusRec element(int id, const std::string& type, const std::vector<int>& nodes) {
  AbaqusRec r{1900, {af_int(id), af_text(type)}};
  for (int n : nodes) r.fields.push_back(af_int(n));
  return r;
}
AbaqusRec reals_record(int key, int n, double base) {
  AbaqusRec r{key, {}};
  for (int k = 0; k < n; ++k) r.fields.push_back(af_real(base + k));
  return r;
}

std::vector<AbaqusRec> sample_model() {
  return {AbaqusRec{1921, {af_text("6.14"), af_text("01-Jan"), af_text("2026"), af_text("12:00"), af_int(3),
                           af_int(8), af_real(1.5)}},
          node(1, 0.0, 0.0, 0.0), node(2, 1.0, 0.0, 0.0), node(3, 1.0, 1.0, 0.25),
          element(10, "C3D8R", {1, 2, 3, 1, 2, 3, 1, 2}), element(11, "S4R", {1, 2, 3, 3}),
          AbaqusRec{1501, {af_text("SETA"), af_int(10), af_int(11)}}, reals_record(2000, 6, 0.5),
          reals_record(2001, 1, 9.0)};
}

}  // namespace

TEST(AbaqusOffsets, DataAndFileOffsetsConvert) {
  EXPECT_EQ(abaqus_file_offset(4096), 4104);
  EXPECT_EQ(abaqus_file_offset(4100), 4112);
  EXPECT_EQ(abaqus_file_offset(0), 0);
  EXPECT_EQ(abaqus_file_offset(8), 12);
  EXPECT_EQ(abaqus_data_offset(4104), 4096);
  EXPECT_EQ(abaqus_data_offset(4102), 4096) << "inside a trailing marker";
  for (int a = 0; a <= 3; ++a) EXPECT_EQ(abaqus_data_offset(4104 * 3 + a), 3 * 4096) << "inside a leading marker";
  EXPECT_EQ(abaqus_data_offset(4 + 16), 16);
  // Large files: no 32-bit overflow.
  const int64_t q = 3000000;
  EXPECT_EQ(abaqus_file_offset(q * 4096 + 8), q * 4104 + 12);
  EXPECT_EQ(abaqus_data_offset(q * 4104 + 12), q * 4096 + 8);
}

TEST_F(Records, BothFormsGiveTheSameRecords) {
  std::vector<AbaqusRec> recs = sample_model();
  open(abaqus_binary(recs));
  EXPECT_EQ(form_line_, "==> BINARY format\n");
  std::vector<Decoded> bin = all();
  for (bool crlf : {false, true}) {
    for (int width : {80, 7, 1}) {
      open(abaqus_ascii(recs, AbaqusAsciiOptions{.line_width = width, .crlf = crlf, .break_after_star = width == 7}));
      EXPECT_EQ(form_line_, "==> ASCII format\n");
      std::vector<Decoded> asc = all();
      // ASCII gives the last record with the end of the file; binary finds the end after it.
      ASSERT_EQ(asc.size() + 1, bin.size()) << width << crlf;
      for (size_t k = 0; k < asc.size(); ++k) {
        SCOPED_TRACE("record " + std::to_string(k) + " width " + std::to_string(width));
        EXPECT_EQ(asc[k].key, bin[k].key);
        EXPECT_EQ(asc[k].ints, bin[k].ints);
        EXPECT_EQ(asc[k].texts, bin[k].texts);
        ASSERT_EQ(asc[k].reals.size(), bin[k].reals.size());
        for (size_t r = 0; r < asc[k].reals.size(); ++r) EXPECT_DOUBLE_EQ(asc[k].reals[r], bin[k].reals[r]);
      }
      // The last ASCII record has no mark after it: its key comes with the end of the file.
      EXPECT_EQ(asc.back().rc, ABAQUS_EOF);
      EXPECT_EQ(asc.back().key, 2001);
    }
  }
  ASSERT_GE(bin.size(), 9u);
  EXPECT_EQ(bin[4].ints, (std::vector<int32_t>{10, 1, 2, 3, 1, 2, 3, 1, 2}));
  EXPECT_EQ(bin[4].texts, (std::vector<std::string>{"C3D8R   "}));
  EXPECT_EQ(bin[0].ints, (std::vector<int32_t>{3, 8}));
  EXPECT_EQ(bin[0].texts.size(), 4u);
  EXPECT_EQ(bin[6].texts, (std::vector<std::string>{"SETA    "}));
  EXPECT_EQ(bin[6].ints, (std::vector<int32_t>{10, 11}));
  EXPECT_EQ(bin.back().rc, ABAQUS_EOF) << "after the end of an increment the next block is the end of the file";
}

TEST_F(Records, StoredPositionsReadTheSameRecordsAgain) {
  std::vector<AbaqusRec> recs = sample_model();
  // Enough records to run over several blocks and windows.
  for (int k = 0; k < 700; ++k) recs.insert(recs.end() - 2, node(100 + k, k, 2.0 * k, -k));
  for (int form : {ABAQUS_BINARY, ABAQUS_ASCII}) {
    SCOPED_TRACE(form);
    open(form == ABAQUS_BINARY ? abaqus_binary(recs) : abaqus_ascii(recs, AbaqusAsciiOptions{.crlf = true}));
    std::vector<Decoded> first = all();
    ASSERT_EQ(first.size(), recs.size() + (form == ABAQUS_BINARY ? 1 : 0));
    for (size_t k : {size_t{0}, size_t{1}, size_t{250}, size_t{555}, first.size() - 3}) {
      int64_t back = form == ABAQUS_BINARY ? first[k].pos : first[k].pos - 3;
      ASSERT_EQ(seek_abaqus_record(Abaqus_file, back, SEEK_SET, form), 0);
      Decoded again = next();
      EXPECT_EQ(again.rc, 1) << k;
      EXPECT_EQ(again.key, first[k].key) << k;
      EXPECT_EQ(again.pos, first[k].pos) << k;
      EXPECT_EQ(again.ints, first[k].ints) << k;
    }
    // The current position after a record is where the next one begins.
    rewind_abaqus_file();
    Decoded a = next(false);
    int64_t here = abaqus_position();
    Decoded b = next(false);
    EXPECT_EQ(a.rc, 1);
    EXPECT_EQ(b.pos, here);
  }
}

TEST_F(Records, BinaryBlockBoundaries) {
  // A record of 512 data words starting mid-block continues in the next block.
  std::vector<AbaqusRec> recs = {reals_record(2, 10, 1.0), reals_record(2, 512, 100.0), reals_record(2, 3, 7.0)};
  std::vector<int64_t> pos;
  open(abaqus_binary(recs, {}, &pos));
  Decoded a = next(), b = next(), c = next();
  EXPECT_EQ(a.reals.size(), 10u);
  ASSERT_EQ(b.rc, 1);
  ASSERT_EQ(b.reals.size(), 512u);
  EXPECT_EQ(b.reals.front(), 100.0);
  EXPECT_EQ(b.reals.back(), 611.0);
  EXPECT_EQ(b.pos, pos[1]);
  EXPECT_EQ(c.reals, (std::vector<double>{7.0, 8.0, 9.0}));
  EXPECT_EQ(c.pos, pos[2]);
  EXPECT_GT(c.pos, 4096) << "the third record lies in the second block";

  // 513 data words: -1.
  open(abaqus_binary({reals_record(2, 513, 0.0)}));
  EXPECT_EQ(next().rc, ABAQUS_MALFORMED);

  // After an end of increment the rest of the block is never read.
  std::string bytes = abaqus_binary({reals_record(2001, 1, 1.0), reals_record(2000, 2, 5.0)}, {}, &pos);
  // Put a stray record right after the 2001 record in the first block.
  std::string stray = abaqus_binary({reals_record(77, 1, 3.0)});
  bytes.replace(4 + 24, 24, stray.substr(4, 24));
  open(bytes);
  EXPECT_EQ(next().key, 2001);
  Decoded after = next();
  EXPECT_EQ(after.key, 2000);
  EXPECT_EQ(after.pos, 4096);
}

// Records shorter than their layout (release, heading and step records) decode their missing
// words as zeros and blanks wherever they lie, also at the very end of a block, and never from
// the bytes after them.
TEST_F(Records, ShortRecordsDecodeTheirMissingWordsAsZeros) {
  for (int key : {1921, 1922, 1}) {
    SCOPED_TRACE(key);
    AbaqusRec shortrec{key, key == 1 ? std::vector<AbaqusField>{af_int(7)} : std::vector<AbaqusField>{af_text("AB")}};
    // 509 words of filler, then the 3-word record ends the first block; the next record repeats
    // the filler's values, which must not show through
    std::vector<AbaqusRec> recs = {reals_record(2, 507, 5.0), shortrec, reals_record(2, 20, 5.0), shortrec};
    open(abaqus_binary(recs));
    next();
    for (int pass = 0; pass < 2; ++pass) {
      Decoded d = next();
      ASSERT_EQ(d.rc, 1);
      ASSERT_EQ(d.key, key);
      for (size_t k = 1; k < d.texts.size(); ++k) EXPECT_STREQ(d.texts[k].c_str(), "") << k;
      for (size_t k = key == 1 ? 1 : 0; k < d.ints.size(); ++k) EXPECT_EQ(d.ints[k], 0) << k;
      for (double r : d.reals) EXPECT_EQ(r, 0.0);
      if (pass == 0) {
        EXPECT_EQ(d.pos + 24, 4096) << "the record ends the block";
      }
      next();
    }
  }
}

TEST_F(Records, BinaryMarkersAndByteOrder) {
  // A bad leading marker at a record's start gives -99; inside a record -1.
  open(abaqus_binary({reals_record(2001, 1, 0), reals_record(2, 3, 0)}, AbaqusBinaryOptions{.bad_lead_block = 1}));
  EXPECT_EQ(next().rc, 1);
  EXPECT_EQ(next().rc, ABAQUS_BLOCK_FAILED);
  open(abaqus_binary({reals_record(2, 10, 0), reals_record(2, 510, 0)}, AbaqusBinaryOptions{.bad_lead_block = 1}));
  EXPECT_EQ(next().rc, 1);
  EXPECT_EQ(next().rc, ABAQUS_MALFORMED);
  open(abaqus_binary({reals_record(2, 10, 0), reals_record(2, 510, 0)}, AbaqusBinaryOptions{.bad_trail_block = 1}));
  EXPECT_EQ(next().rc, 1);
  EXPECT_EQ(next().rc, ABAQUS_MALFORMED) << "a trailing marker that differs";
  // A short last block reads as zeros beyond its bytes: a zero length word, never old data.
  open(abaqus_binary({reals_record(2, 510, 0.0), reals_record(2, 3, 9.0)}, AbaqusBinaryOptions{.short_last_block = 8 * 5}));
  EXPECT_EQ(next().rc, 1);
  testing::internal::CaptureStdout();
  EXPECT_EQ(next().rc, 1);
  EXPECT_EQ(next().rc, ABAQUS_MALFORMED);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "length of record too small! Problems!!\n");
  // Either byte order, as SwapBytes says; texts are never reversed.
  std::vector<AbaqusRec> mixed = {element(123456, "C3D20R", {1, -2, 70000}), node(5, 1.25, -3.5e10, 7.0)};
  for (bool big : {true, false}) {
    SwapBytes = big ? 1 : 0;
    open(abaqus_binary(mixed, AbaqusBinaryOptions{.big_endian = big}));
    Decoded e = next(), n = next();
    EXPECT_EQ(e.ints, (std::vector<int32_t>{123456, 1, -2, 70000})) << big;
    EXPECT_EQ(e.texts, (std::vector<std::string>{"C3D20R  "})) << big;
    EXPECT_EQ(n.reals, (std::vector<double>{1.25, -3.5e10, 7.0})) << big;
  }
}

TEST_F(Records, AsciiFieldsAndMalformedRecords) {
  // A real's 22 characters with a D exponent.
  open("*I 12I 3901D 1.234567890123456D+02\n");
  Decoded r = next();
  EXPECT_EQ(r.rc, ABAQUS_EOF);
  EXPECT_EQ(r.key, 901);
  ASSERT_EQ(r.reals.size(), 1u);
  EXPECT_DOUBLE_EQ(r.reals[0], 123.4567890123456);
  // A "*" inside a text field stays in the text.
  open("*I 13I 41922Aab*cdefgAhijklmno*I 12I 12001D 0.000000000000000D+00\n");
  Decoded t = next();
  EXPECT_EQ(t.rc, 1);
  EXPECT_EQ(t.texts, (std::vector<std::string>{"ab*cdefg", "hijklmno"}));
  // A key without fields decodes to -1 with no counts.
  open("*I 12I 41922*I 12I 12001D 0.000000000000000D+00");
  Decoded k = next();
  EXPECT_EQ(k.rc, 1);
  EXPECT_EQ(k.decode_rc, -1);
  EXPECT_TRUE(k.ints.empty() && k.reals.empty() && k.texts.empty());
  // Malformed heads and fields.
  struct Case {
    const char* text;
    int rc;
    int decode;
  } cases[] = {{"*I 12X", ABAQUS_MALFORMED, 0},
               {"*I 12I 0", ABAQUS_MALFORMED, 0},
               {"*I 12I 21x", ABAQUS_MALFORMED, 0},
               {"*I 12I 1922Q", ABAQUS_EOF, -1},
               {"*I 12I 1922D 1.0", ABAQUS_EOF, -1},
               {"*I 12I 1922Aabc", ABAQUS_EOF, -1},
               {"*I 12I 1922I 299999999999", ABAQUS_EOF, -1}};
  for (const Case& c : cases) {
    open(c.text);
    Decoded d = next();
    EXPECT_EQ(d.rc, c.rc) << c.text;
    if (c.decode) {
      EXPECT_EQ(d.decode_rc, c.decode) << c.text;
    }
  }
  // More than 512 fields of one kind never overrun the lists.
  std::string many = "*I 12I 11934";
  for (int i = 0; i < 600; ++i) many += "I 11";
  open(many);
  EXPECT_EQ(next().decode_rc, -1);
  // An empty file.
  open("");
  EXPECT_EQ(next().rc, ABAQUS_EOF);
}

TEST_F(Records, AsciiIntegerWidthForms) {
  // The two width characters: digits, a digit with a blank on either side; nothing else.
  struct Case {
    const char* width;
    bool ok;
  } cases[] = {{" 4", true}, {"4 ", true}, {"04", true}, {"10", false}, {"00", false}, {" 0", false},
               {"  ", false}, {"+4", false}, {"-4", false}, {" -", false}, {"4x", false}, {"x4", false}};
  for (const Case& c : cases) {
    open(std::string("*I 12I") + c.width + "1922      *I 12I 12001D 1.000000000000000D+00");
    Decoded d = next();
    EXPECT_EQ(d.rc, c.ok ? 1 : ABAQUS_MALFORMED) << '"' << c.width << '"';
    if (c.ok) {
      EXPECT_EQ(d.key, 1922) << '"' << c.width << '"';
    }
  }
  // A width of 10 takes the blanks after "1922" above into the field; blanks before its digits are fine.
  open("*I 12I10      1922*I 12I 12001D 1.000000000000000D+00");
  Decoded wide = next();
  EXPECT_EQ(wide.rc, 1);
  EXPECT_EQ(wide.key, 1922);
}

TEST_F(Records, AMalformedAsciiRecordIsPassedAndTheNextOneRead) {
  open("*I 12Ixx*I 12I 41922Aabcdefgh*I 12I 12001D 1.000000000000000D+00\n");
  Decoded bad = next();
  EXPECT_EQ(bad.rc, ABAQUS_MALFORMED);
  Decoded good = next();
  EXPECT_EQ(good.rc, 1);
  EXPECT_EQ(good.key, 1922);
}

TEST(AbaqusTypes, PrefixTable) {
  struct Case {
    const char* name;
    int code;
  } cases[] = {{"C3D8R   ", 13}, {"C3D8I   ", 13}, {"C3D8H   ", 13}, {"C3D20R  ", 14}, {"C3D10M  ", 8},
               {"C3D4H   ", 7},  {"S4R     ", 5},  {"S4R5    ", 5},  {"S4      ", 5},  {"S3R     ", 3},
               {"S8R5    ", 6},  {"S9R5    ", 6},  {"ASI3    ", 2},  {"USI2SOX ", 1},  {"MASS    ", 0},
               {"C3D27   ", 14}, {"C3D6    ", 11}, {"C3D15   ", 12}, {"CGPE10  ", 6},  {"SPRINGA ", 1},
               {"CPE6    ", 4}};
  for (const Case& c : cases) EXPECT_EQ(abaqus_element_type(1, c.name), c.code) << c.name;
  for (const char* rejected : {"S8      ", "ROTARYI ", "c3d8r   ", "C3D5    ", ""}) {
    testing::internal::CaptureStderr();
    EXPECT_EQ(abaqus_element_type(42, rejected), -1) << rejected;
    EXPECT_EQ(testing::internal::GetCapturedStderr(), std::string("Unsupported element 42 type is ") + rejected + " \n");
  }
}

namespace {

// Nodes with a long record every so often, each value exact in the written digits.
std::vector<AbaqusRec> long_ascii_records(int n) {
  std::vector<AbaqusRec> recs;
  for (int k = 0; k < n; ++k) {
    if (k % 97 == 0) recs.push_back(reals_record(2000, 1 + k % 210, k * 0.25));
    else recs.push_back(node(k + 1, k * 0.5, -k * 0.125, k + 0.75));
  }
  return recs;
}

// The position each record is read at: just after its "*".
std::vector<int64_t> star_positions(const std::string& text) {
  std::vector<int64_t> at;
  for (size_t p = text.find('*'); p != std::string::npos; p = text.find('*', p + 1)) at.push_back(static_cast<int64_t>(p) + 1);
  return at;
}

}  // namespace

// Files of some megabytes read through every refill of the text window: each record's key,
// position, integers and reals as written, from the start and from stored positions.
TEST_F(Records, LongAsciiFilesReadAcrossEveryRefill) {
  const std::vector<AbaqusRec> recs = long_ascii_records(30000);
  struct Layout {
    const char* name;
    AbaqusAsciiOptions options;
  } layouts[] = {{"80 LF", {}}, {"80 CRLF", {.crlf = true}}, {"one line", {.line_width = 0}},
                 {"77 CRLF, break after the mark", {.line_width = 77, .crlf = true, .break_after_star = true}}};
  for (const Layout& l : layouts) {
    SCOPED_TRACE(l.name);
    const std::string text = abaqus_ascii(recs, l.options);
    ASSERT_GT(text.size(), 3u << 20);
    const std::vector<int64_t> at = star_positions(text);
    ASSERT_EQ(at.size(), recs.size());
    open(text);
    auto expect_record = [&](const Decoded& d, size_t k) {
      const AbaqusRec& r = recs[k];
      ASSERT_EQ(d.rc, k + 1 == recs.size() ? ABAQUS_EOF : 1) << k;
      ASSERT_EQ(d.key, r.key) << k;
      ASSERT_EQ(d.pos, at[k]) << k;
      ASSERT_EQ(d.decode_rc, 1) << k;
      std::vector<int32_t> ints;
      std::vector<double> reals;
      for (const AbaqusField& f : r.fields) {
        if (f.kind == 'I') ints.push_back(f.i);
        else reals.push_back(f.d);
      }
      ASSERT_EQ(d.ints, ints) << k;
      ASSERT_EQ(d.reals, reals) << k;
    };
    for (size_t k = 0; k < recs.size(); ++k) {
      const Decoded d = next();
      expect_record(d, k);
    }
    EXPECT_EQ(next().rc, ABAQUS_EOF);
    // From stored positions well inside the file, reading on through its end.
    for (size_t k : {size_t{5000}, size_t{17777}, recs.size() - 1}) {
      ASSERT_EQ(seek_abaqus_record(Abaqus_file, at[k] - 3, SEEK_SET, ABAQUS_ASCII), 0);
      for (size_t j = k; j < recs.size(); ++j) {
        const Decoded d = next();
        expect_record(d, j);
      }
    }
  }
}

// The file's end at every place around the first refills: trailing line breaks move it and
// change no record.
TEST_F(Records, AsciiFileEndsAtEveryPlaceAroundARefill) {
  std::vector<AbaqusRec> recs = long_ascii_records(800);
  const std::string text = abaqus_ascii(recs);
  ASSERT_GT(text.size(), 70000u);
  // Cut after the first record that ends past the end of the first two fills, then pad.
  const std::vector<int64_t> at = star_positions(text);
  size_t n = 0;
  while (at[n] < 5000 + 65536 - 1100) ++n;
  recs.resize(n);
  const std::string head = text.substr(0, static_cast<size_t>(at[n] - 1));
  // (the first fill and the first refill's chunk end at 5000 + 65536)
  ASSERT_LE(head.size(), 5000u + 65536u);
  for (int pad = 0; pad <= 1100; ++pad) {
    SCOPED_TRACE(pad);
    open(head + std::string(static_cast<size_t>(pad), '\n'));
    std::vector<Decoded> got = all();
    ASSERT_EQ(got.size(), n);
    EXPECT_EQ(got.back().rc, ABAQUS_EOF);
    for (size_t k = 0; k < n; ++k) {
      ASSERT_EQ(got[k].key, recs[k].key) << k;
      ASSERT_EQ(got[k].pos, at[k]) << k;
      ASSERT_EQ(got[k].decode_rc, 1) << k;
      ASSERT_EQ(got[k].reals.back(), recs[k].fields.back().d) << k;
    }
    EXPECT_EQ(next().rc, ABAQUS_EOF);
  }
}

namespace {

// What a record's text decodes to, worked out field by field with the general text reads.
struct Expected {
  int rc = 1;  // 1, or ABAQUS_MALFORMED for a head that does not read
  int32_t key = 0;
  int decode = 1;
  std::vector<int32_t> ints;
  std::vector<uint64_t> real_bits;
  std::vector<std::string> texts;
};

bool reference_int(const std::string& t, size_t* at, int32_t* value) {
  const size_t a = *at;
  if (a >= t.size() || t[a] != 'I' || a + 3 >= t.size()) return false;
  auto digit = [](char c) { return c >= '0' && c <= '9'; };
  const char w0 = t[a + 1], w1 = t[a + 2];
  int width = 0;
  if (digit(w0) && digit(w1)) width = (w0 - '0') * 10 + (w1 - '0');
  else if (w0 == ' ' && digit(w1)) width = w1 - '0';
  else if (digit(w0) && w1 == ' ') width = w0 - '0';
  if (width <= 0 || a + 3 + static_cast<size_t>(width) > t.size()) return false;
  const char* b = t.data() + a + 3;
  if (!abaqus_int_text_general(b, b + width, value)) return false;
  *at = a + 3 + static_cast<size_t>(width);
  return true;
}

Expected reference(const std::string& t) {
  Expected e;
  size_t at = 0;
  int32_t length = 0;
  if (!reference_int(t, &at, &length) || !reference_int(t, &at, &e.key)) {
    e.rc = ABAQUS_MALFORMED;
    return e;
  }
  e.decode = at < t.size() ? 1 : -1;
  while (at < t.size() && e.decode == 1) {
    const char kind = t[at];
    int32_t i = 0;
    double v = 0;
    if (kind == 'I' && e.ints.size() < ABAQUS_MAX_WORDS && reference_int(t, &at, &i)) {
      e.ints.push_back(i);
    } else if (kind == 'D' && e.real_bits.size() < ABAQUS_MAX_WORDS && at + 23 <= t.size() &&
               abaqus_real_text_general(t.data() + at + 1, &v)) {
      uint64_t bits;
      memcpy(&bits, &v, sizeof bits);
      e.real_bits.push_back(bits);
      at += 23;
    } else if (kind == 'A' && at + 9 <= t.size()) {
      e.texts.push_back(t.substr(at + 1, 8));
      at += 9;
    } else {
      e.decode = -1;
    }
  }
  return e;
}

std::string d_field(const std::string& real22) { return "D" + real22; }
std::string i_field(const std::string& digits) { return "I" + std::string(digits.size() < 10 ? " " : "") + std::to_string(digits.size()) + digits; }

// Reals as 22 characters: the usual layout and its edges, other layouts, and texts no read takes.
const char* const REAL_TEXTS[] = {
    // the usual layout with a mantissa of 53 bits and a scale of 10^-22 to 10^22
    " 1.234567890123456D+02", "-1.234567890123456D-02", "+5.000000000000000D-01", " 9.007199254740992D+00",
    " 0.000000000000000D+00", "-0.000000000000000D+00", " 1.000000000000000D-07", " 3.333333333333333D+07",
    "-1.234567890123456D+02", " 9.007199254740991D-05", " 2.500000000000000D-05", " 7.000000000000000D+07",
    // the usual layout past those
    " 9.999999999999999D+15", " 9.007199254740993D+00", " 1.000000000000000D-99", "-7.250000000000000D+99",
    " 1.000000000000000D+22", " 1.000000000000000D+23", " 1.000000000000000D-08", " 9.999999999999999D-01",
    // other layouts, and texts no read takes
    " 1.234567890123456E+02", " 1.79769313486231D+308", " 4.94065645841247D-324", " 2.22507385850720D-308",
    "            1.5000D+00", "1.5D+00               ", "                   1.5", "                    -0",
    " 1.23456789012345xD+02", " 1.234567890123456d+02", "                      ", " 1.234567890123456D+0x",
    " 1.234567890123456D 02", " 1.2345678901234.6D+02", " 1.234567890123456D*02"};
constexpr size_t REAL_COUNT = sizeof REAL_TEXTS / sizeof REAL_TEXTS[0];
constexpr size_t PLAIN_REALS = 12;  // the first ones

// Runs of records of one layout, then another: heads of 15, 16 and 17 characters, integer labels
// of several widths and forms, one to nine reals, texts before integers, kinds that come back,
// more fields than a layout keeps, and records that differ from the run's layout in one place.
std::vector<std::string> layout_records() {
  std::vector<std::string> out;
  auto reals = [](size_t from, int n, size_t pool) {
    std::string s;
    for (int c = 0; c < n; ++c) s += d_field(REAL_TEXTS[(from + static_cast<size_t>(c) * 7) % pool]);
    return s;
  };
  const std::string node_head = "I 16I 41901";
  for (int run = 0; run < 3; ++run) {
    // The usual values first, so that the run's layout is kept from one of them; then every text.
    for (size_t j = 0; j < 2 * REAL_COUNT; ++j) {
      const size_t pool = j < REAL_COUNT ? PLAIN_REALS : REAL_COUNT;
      out.push_back(node_head + i_field(std::to_string(100 + j % 900)) + reals(j + static_cast<size_t>(run), 3, pool));
    }
    // The label's width changes, then a blank in it, a width with a blank after it, a sign.
    for (const char* label : {"I 41234", "I 3999", "I 3 12", "I3 123", "I 3-12", "I 3+12", "I 312x", "I 21"})
      out.push_back(node_head + label + reals(static_cast<size_t>(run), 3, PLAIN_REALS));
    // Each after a record of the run's layout: one character more; one kind character other; a
    // text or a short field in a real's place; another key.
    const std::string odd[] = {node_head + "I 3123" + reals(0, 3, PLAIN_REALS) + "Q",
                               node_head + "J 3123" + reals(1, 3, PLAIN_REALS),
                               node_head + "I 3123" + reals(2, 1, PLAIN_REALS) + "X" + REAL_TEXTS[0] + reals(3, 1, PLAIN_REALS),
                               node_head + "I 3123" + reals(2, 2, PLAIN_REALS) + "E" + REAL_TEXTS[1],
                               node_head + "I 3123" + reals(0, 2, PLAIN_REALS) + "A12345678",
                               node_head + "I 3123" + reals(0, 2, PLAIN_REALS) + "Dxx",
                               "I 16I 41902" + std::string("I 3123") + reals(4, 3, PLAIN_REALS)};
    for (const std::string& o : odd) {
      out.push_back(node_head + "I 3456" + reals(5, 3, PLAIN_REALS));
      out.push_back(o);
    }
    // Several reals, with and without a label.
    for (int n = 1; n <= 9; ++n)
      for (size_t j = 0; j < 4; ++j) {
        out.push_back("I 15I 42000" + reals(j, n, PLAIN_REALS));
        out.push_back("I 15I 3401I 7" + std::to_string(1000000 + j) + reals(j + 3, n, j < 2 ? PLAIN_REALS : REAL_COUNT));
      }
    // A layout kept from a real in another layout.
    for (size_t j = 0; j < 4; ++j) out.push_back(node_head + "I 3123" + d_field("            1.5000D+00") + reals(j, 2, REAL_COUNT));
    // Heads of 16 and 17 characters, and one with a width of 10.
    for (size_t j = 0; j < 3; ++j) {
      out.push_back("I 812345678I 2" + std::to_string(11 + j) + "I 15" + reals(j, 2, PLAIN_REALS));
      out.push_back("I 812345678I 3" + std::to_string(101 + j) + "I 15" + reals(j, 2, PLAIN_REALS));
      out.push_back("I10      1234I 41901I 15" + reals(j, 2, PLAIN_REALS));
    }
    out.push_back("I 812345678I 311");   // ends inside the head the record before had
    // Texts, then integers; an element record (integers, a text, integers); more fields than kept.
    for (size_t j = 0; j < 3; ++j) {
      out.push_back("I 12I 41501ASET" + std::to_string(j) + "    I 210I 211I 3" + std::to_string(100 + j));
      out.push_back("I 12I 41900I 17ASTRI3   I 11I 12I 1" + std::to_string(j));
      std::string many = "I 12I 41934";
      for (int f = 0; f < 17; ++f) many += "I 2" + std::to_string(10 + f + static_cast<int>(j));
      out.push_back(many);
      out.push_back("I 12I 41922ABCDEFGHAabcdefgh");
    }
    out.push_back("I 12I 41922");   // no field after the key
  }
  return out;
}

}  // namespace

// Records mostly repeat the field layout of the one before; however the layout goes on or
// changes, each record gives what the general reads of its fields give, down to the bits of every
// real, and every refusal stays.
TEST_F(Records, AsciiLayoutRunsDecodeAsTheGeneralReads) {
  const std::vector<std::string> recs = layout_records();
  std::vector<Expected> want;
  for (const std::string& t : recs) want.push_back(reference(t));
  // Some refusals, so that they are met inside runs.
  ASSERT_GT(std::count_if(want.begin(), want.end(), [](const Expected& e) { return e.rc == 1 && e.decode == -1; }), 20);
  ASSERT_GT(std::count_if(want.begin(), want.end(), [](const Expected& e) { return e.rc == ABAQUS_MALFORMED; }), 0);
  struct Form {
    const char* name;
    int line;
    const char* brk;
  } forms[] = {{"80 LF", 80, "\n"}, {"one line each", 0, "\n"}, {"61 CRLF", 61, "\r\n"}};
  for (bool wide : {true, false}) {
    abaqus_wide_digits(wide);
    for (const Form& f : forms) {
      SCOPED_TRACE(std::string(f.name) + (wide ? ", wide" : ""));
      std::string text;
      int col = 0;
      for (const std::string& t : recs) {
        for (char c : "*" + t) {
          if (f.line > 0 && col == f.line) {
            text += f.brk;
            col = 0;
          }
          text += c;
          ++col;
        }
        if (f.line == 0) text += f.brk;
      }
      open(text);
      for (size_t k = 0; k < recs.size(); ++k) {
        const Expected& e = want[k];
        const Decoded d = next();
        ASSERT_EQ(d.rc, e.rc == 1 && k + 1 == recs.size() ? ABAQUS_EOF : e.rc) << k << ' ' << recs[k];
        if (e.rc != 1) continue;
        ASSERT_EQ(d.key, e.key) << k << ' ' << recs[k];
        ASSERT_EQ(d.decode_rc, e.decode) << k << ' ' << recs[k];
        EXPECT_EQ(d.ints, e.ints) << k << ' ' << recs[k];
        std::vector<uint64_t> bits(d.reals.size());
        if (!bits.empty()) memcpy(bits.data(), d.reals.data(), bits.size() * sizeof bits[0]);
        EXPECT_EQ(bits, e.real_bits) << k << ' ' << recs[k];
        EXPECT_EQ(d.texts, e.texts) << k << ' ' << recs[k];
        if (e.decode == 1 && k % 5 == 0) {
          // Decoded once already: a second decode of the same record finds no field.
          int ni, nr, nt;
          EXPECT_EQ(get_abaqus_record_data(&ni, &nr, &nt, ints_, reals_, texts_), -1) << k;
        }
      }
      EXPECT_EQ(next().rc, ABAQUS_EOF);
    }
  }
  abaqus_wide_digits(true);
}
