// ABAQUS record layer over generated results files in both forms: block boundaries, markers,
// byte order, offsets, ASCII line breaks and fields, seeking back to stored positions, and the
// element-type prefixes.
#include <gtest/gtest.h>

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
