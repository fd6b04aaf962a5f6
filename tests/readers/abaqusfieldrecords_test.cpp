// ABAQUS ASCII records whose fields are written in many ways: read through the record layer, each
// integer and real comes out as the general routes read that field's text alone, at the start of
// a record, after other fields, across line breaks and at the very end of a full record text.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "readers/abaqusread.h"
#include "server/flags.h"
#include "support/harness.h"

using namespace corvexa_test;

namespace {

constexpr int REAL_CHARS = 22;

uint64_t bits(double d) {
  uint64_t u;
  memcpy(&u, &d, sizeof u);
  return u;
}

std::string int_field(const std::string& digits) {
  char w[3];
  snprintf(w, sizeof w, "%2d", static_cast<int>(digits.size()));
  return std::string("I") + w + digits;
}

// Line breaks every n characters, as the files are written (n 0: none).
std::string broken(const std::string& s, size_t n, const char* eol) {
  if (n == 0) return s;
  std::string out;
  for (size_t i = 0; i < s.size(); i += n) out += s.substr(i, n) + eol;
  return out;
}

struct Outcome {
  int rc = 0, decode = 0;
  std::vector<int32_t> ints;
  std::vector<double> reals;
};

class FieldRecords : public ::testing::Test {
 protected:
  void SetUp() override { dir_ = make_temp_dir("abaqusfields"); }
  void TearDown() override { close_abaqus_file(); }
  // The first record of the file, decoded.
  Outcome first(const std::string& bytes) {
    write_file(dir_ + "/f.fil", bytes);
    testing::internal::CaptureStdout();
    EXPECT_EQ(open_abaqus_file((dir_ + "/f.fil").c_str()), 0);
    testing::internal::GetCapturedStdout();
    Outcome o;
    int key = -1;
    int64_t pos = 0;
    o.rc = next_abaqus_record(&key, &pos);
    if (o.rc == 1) {
      int ni = 0, nr = 0, nt = 0;
      o.decode = get_abaqus_record_data(&ni, &nr, &nt, ints_, reals_, texts_);
      o.ints.assign(ints_, ints_ + ni);
      o.reals.assign(reals_, reals_ + nr);
    }
    close_abaqus_file();
    return o;
  }
  std::string dir_;
  int32_t ints_[ABAQUS_MAX_WORDS];
  double reals_[ABAQUS_MAX_WORDS];
  char texts_[ABAQUS_MAX_WORDS][ABAQUS_TEXT_LEN];
};

const char* const INT_TEXTS[] = {"1234567", "0000070", "1",        "7",         "0",          "42",         "1901",       "99999999",
                                 "00000001", "12345678",  "123456789",  "2147483647", "2147483648", "-2147483648",
                                 "       5", " 12",       "+12",        "-12",        "+-5",        "007",
                                 "1 2",      "12 ",       "1a",         "a1",         "1:",         "/1",
                                 "-",        "+",         "   ",        "0x1F",       "1D2",        "99999999999"};

// Every integer text as the record's key, as a field after a real, and as the last field.
TEST_F(FieldRecords, IntegersReadAsTheirTextAlone) {
  const std::string tail = "*I 12I 12001D 1.000000000000000D+00\n";
  for (const char* t : INT_TEXTS) {
    const std::string text = t;
    int32_t want = 0;
    const bool ok = abaqus_int_text_general(text.data(), text.data() + text.size(), &want);
    for (size_t eol : {size_t{0}, size_t{7}, size_t{80}}) {
      // As the key: the head parses only when the text does.
      Outcome k = first(broken("*I 12" + int_field(text) + "D 1.000000000000000D+00", eol, "\r\n") + tail);
      EXPECT_EQ(k.rc, ok ? 1 : ABAQUS_MALFORMED) << '"' << t << '"' << eol;
      // Behind a real and before another integer, and as the record's last field.
      const std::string body = "*I 12I 41934" + std::string("D 2.500000000000000D-01") + int_field(text) + "I 13";
      Outcome f = first(broken(body, eol, "\n") + tail);
      ASSERT_EQ(f.rc, 1) << t;
      EXPECT_EQ(f.decode, ok ? 1 : -1) << '"' << t << '"' << eol;
      if (ok) {
        ASSERT_EQ(f.ints.size(), 2u) << t;
        EXPECT_EQ(f.ints[0], want) << '"' << t << '"' << eol;
        EXPECT_EQ(f.ints[1], 3) << t;
      } else {
        EXPECT_TRUE(f.ints.empty()) << t;
      }
      Outcome l = first(broken("*I 12I 41934I 13" + int_field(text), eol, "\n") + tail);
      ASSERT_EQ(l.rc, 1) << t;
      EXPECT_EQ(l.decode, ok ? 1 : -1) << '"' << t << '"' << eol;
      if (ok) {
        ASSERT_EQ(l.ints.size(), 2u) << t;
        EXPECT_EQ(l.ints[1], want) << '"' << t << '"' << eol;
      }
    }
  }
}

// Wide integer fields of blanks and a 9 fill a record text to its last character, the field under
// test ending it: a field there is read whole or refused, never past the text.
TEST_F(FieldRecords, FieldsAtTheEndOfAFullRecordText) {
  auto filler = [](int chars) { return "I" + std::to_string(chars - 3) + std::string(chars - 4, ' ') + "9"; };
  for (const char* t : INT_TEXTS) {
    const std::string text = t;
    int32_t want = 0;
    const bool ok = abaqus_int_text_general(text.data(), text.data() + text.size(), &want);
    const std::string head = "I 12I 41934", field = int_field(text);
    const int room = ABAQUS_RECORD_CHARS - static_cast<int>(head.size() + field.size());
    int fillers = room / 50, rest = room % 50;
    std::string body = "*" + head;
    for (int k = 0; k < fillers - 1; ++k) body += filler(50);
    body += rest < 4 ? filler(50 + rest) : filler(50) + filler(rest);
    body += field;
    ASSERT_EQ(body.size() - 1, static_cast<size_t>(ABAQUS_RECORD_CHARS)) << t;
    Outcome o = first(broken(body, 80, "\n") + "*I 12I 12001D 1.000000000000000D+00\n");
    ASSERT_EQ(o.rc, 1) << t;
    EXPECT_EQ(o.decode, ok ? 1 : -1) << '"' << t << '"';
    ASSERT_GE(o.ints.size(), 1u) << t;
    EXPECT_EQ(o.ints[0], 9) << t;
    if (ok) {
      EXPECT_EQ(o.ints.back(), want) << '"' << t << '"';
    }
  }
}

// Reals written in the files' layout and in others, within a record and across line breaks,
// bit for bit as the general route reads the 22 characters alone.
TEST_F(FieldRecords, RealsReadAsTheirTextAlone) {
  const char* const texts[] = {
      " 1.234567890123456D+02", "-1.234567890123456D+02", "+1.234567890123456D-07", " 9.999999999999999D+99",
      " 9.007199254740993D+15", " 5.000000000000000E-01", "-0.000000000000000D+00", " 1.000000000000000D-99",
      "                   1.5", "     -1.5D3           ", "                   1D2", " 1.23456789012345aD+02",
      "               1.0 D+2", "                      ", " 1.234567890123456D+4 ", "1.0000000000000000D+02",
      " 1.234567890123456X+02", " 1.2345678901234567+02", " 0.999999999999999D+00", " 1.797693134862315D+308"};
  for (const char* t : texts) {
    std::string text = t;
    text.resize(REAL_CHARS, ' ');
    double want = 0;
    const bool ok = abaqus_real_text_general(text.c_str(), &want);
    for (size_t eol : {size_t{0}, size_t{5}, size_t{80}}) {
      Outcome o = first(broken("*I 12I 41901I 17D" + text + "D 2.000000000000000D+00", eol, "\r\n") +
                        "*I 12I 12001D 1.000000000000000D+00\n");
      ASSERT_EQ(o.rc, 1) << t;
      EXPECT_EQ(o.decode, ok ? 1 : -1) << '"' << t << '"' << eol;
      if (ok) {
        ASSERT_EQ(o.reals.size(), 2u) << t;
        EXPECT_EQ(bits(o.reals[0]), bits(want)) << '"' << t << '"' << eol;
        EXPECT_EQ(o.reals[1], 2.0) << t;
      }
    }
  }
}

// A record longer than the record text keeps its first characters and its last, which takes the
// place of the text's last: with fields that end right at the text's end, the last field ends in
// the record's last character, whatever the line breaks.
TEST_F(FieldRecords, ARecordLongerThanItsTextKeepsItsEnd) {
  for (int extra : {1, 15, 16, 17, 100, 3000}) {
    std::string body = "*I 12I 41934" + int_field("1234");
    while (body.size() - 1 < static_cast<size_t>(ABAQUS_RECORD_CHARS)) body += int_field("123456789");
    ASSERT_EQ(body.size() - 1, static_cast<size_t>(ABAQUS_RECORD_CHARS));
    body.back() = '0';
    // Characters past the text, the last of them a 9 again.
    for (int k = 1; k < extra; ++k) body += static_cast<char>('0' + k % 9);
    body += '9';
    for (size_t eol : {size_t{0}, size_t{7}, size_t{80}}) {
      SCOPED_TRACE(testing::Message() << extra << " " << eol);
      Outcome o = first(broken(body, eol, "\n") + "*I 12I 12001D 1.000000000000000D+00\n");
      ASSERT_EQ(o.rc, 1);
      ASSERT_EQ(o.decode, 1);
      ASSERT_EQ(o.ints.size(), 416u);
      EXPECT_EQ(o.ints[0], 1234);
      for (size_t k = 1; k < o.ints.size(); ++k) ASSERT_EQ(o.ints[k], 123456789) << k;
    }
  }
}

// Every one-character integer field: a digit reads as itself, anything else as the general route
// judges it, as the key and as a field between others.
TEST_F(FieldRecords, EveryCharacterOfAOneDigitField) {
  for (int c = 1; c < 256; ++c) {
    if (c == '*' || c == '\n' || c == '\r') continue;  // these end or break the record text
    const std::string text(1, static_cast<char>(c));
    SCOPED_TRACE(c);
    int32_t want = 0;
    const bool ok = abaqus_int_text_general(text.data(), text.data() + 1, &want);
    Outcome k = first("*I 12I 1" + text + "D 1.000000000000000D+00\n*I 12I 12001D 1.000000000000000D+00\n");
    EXPECT_EQ(k.rc, ok ? 1 : ABAQUS_MALFORMED);
    Outcome f = first("*I 12I 41934I 1" + text + "I 13\n*I 12I 12001D 1.000000000000000D+00\n");
    ASSERT_EQ(f.rc, 1);
    EXPECT_EQ(f.decode, ok ? 1 : -1);
    if (ok) {
      EXPECT_EQ(f.ints, (std::vector<int32_t>{want, 3}));
    }
  }
}

// Many node records broken into lines of every short length and of the written one, so that
// breaks fall at every place of the copy's steps and of the window's refills: each record reads
// as the same text without breaks does.
TEST_F(FieldRecords, LineBreaksAtEveryPlaceAcrossRefills) {
  std::string body;
  for (int id = 1; id <= 400; ++id) {
    body += "*I 16I 41901" + int_field(std::to_string(id * 37));
    for (int c = 0; c < 3; ++c) {
      char r[32];
      snprintf(r, sizeof r, "D%22.15E", id * 0.25 - c * 1.5e-3);
      std::string t(r);
      t[t.find('E')] = 'D';
      body += t;
    }
  }
  auto read_all = [&](const std::string& bytes) {
    write_file(dir_ + "/all.fil", bytes);
    testing::internal::CaptureStdout();
    EXPECT_EQ(open_abaqus_file((dir_ + "/all.fil").c_str()), 0);
    testing::internal::GetCapturedStdout();
    std::vector<Outcome> got;
    Outcome o;
    int key = -1;
    int64_t pos = 0;
    while ((o.rc = next_abaqus_record(&key, &pos)) == 1 || (o.rc == ABAQUS_EOF && key >= 0)) {
      int ni = 0, nr = 0, nt = 0;
      o.decode = get_abaqus_record_data(&ni, &nr, &nt, ints_, reals_, texts_);
      o.ints.assign(ints_, ints_ + ni);
      o.reals.assign(reals_, reals_ + nr);
      o.ints.push_back(key);
      got.push_back(o);
      if (o.rc != 1) break;
    }
    close_abaqus_file();
    return got;
  };
  const std::vector<Outcome> want = read_all(body + "\n");
  ASSERT_EQ(want.size(), 400u);
  for (const char* eol : {"\n", "\r\n", "\r"}) {
    for (size_t n : {size_t{1}, size_t{2}, size_t{3}, size_t{13}, size_t{15}, size_t{16}, size_t{17}, size_t{31},
                     size_t{80}}) {
      SCOPED_TRACE(testing::Message() << n << " " << (eol[1] ? "CRLF" : eol[0] == '\n' ? "LF" : "CR"));
      const std::vector<Outcome> got = read_all(broken(body, n, eol));
      ASSERT_EQ(got.size(), want.size());
      for (size_t k = 0; k < want.size(); ++k) {
        ASSERT_EQ(got[k].decode, 1) << k;
        ASSERT_EQ(got[k].ints, want[k].ints) << k;
        ASSERT_EQ(got[k].reals.size(), 3u) << k;
        for (int c = 0; c < 3; ++c) ASSERT_EQ(bits(got[k].reals[c]), bits(want[k].reals[c])) << k;
      }
    }
  }
}

// Every character but the record mark and the line breaks inside a text field, at each place of
// the copy's sixteen-character steps: the text holds it where it was written, and the fields
// around it read as written.
TEST_F(FieldRecords, EveryCharacterInATextField) {
  for (int c = 1; c < 256; ++c) {
    if (c == '*' || c == '\n' || c == '\r') continue;
    for (int lead = 0; lead < 16; ++lead) {
      SCOPED_TRACE(testing::Message() << c << " " << lead);
      std::string name = "abcdefgh";
      name[static_cast<size_t>(lead % 8)] = static_cast<char>(c);
      // Leading integer fields move the text field through the steps.
      std::string body = "*I 12I 41933";
      for (int k = 0; k < lead; ++k) body += "I 17";
      const std::string bytes = body + "A" + name + "I 15\n*I 13I 42001D 1.000000000000000D+00\n";
      write_file(dir_ + "/t.fil", bytes);
      testing::internal::CaptureStdout();
      ASSERT_EQ(open_abaqus_file((dir_ + "/t.fil").c_str()), 0);
      testing::internal::GetCapturedStdout();
      int key = -1, ni = 0, nr = 0, nt = 0;
      int64_t pos = 0;
      ASSERT_EQ(next_abaqus_record(&key, &pos), 1);
      EXPECT_EQ(key, 1933);
      ASSERT_EQ(get_abaqus_record_data(&ni, &nr, &nt, ints_, reals_, texts_), 1);
      ASSERT_EQ(nt, 1);
      EXPECT_EQ(std::string(texts_[0], 8), name);
      std::vector<int32_t> want(static_cast<size_t>(lead), 7);
      want.push_back(5);
      EXPECT_EQ(std::vector<int32_t>(ints_, ints_ + ni), want);
      ASSERT_EQ(next_abaqus_record(&key, &pos), ABAQUS_EOF);
      EXPECT_EQ(key, 2001);
      close_abaqus_file();
    }
  }
}

// Every character value at every place of a real in the written layout, inside records cut by
// line breaks as the files are, read by each digit gathering in turn: each record's reals are
// those the general route reads from the texts alone (a record is refused where it refuses one).
TEST_F(FieldRecords, EveryCharacterOfAWrittenRealByBothGatherings) {
  std::vector<std::string> texts;
  for (const char* written : {" 1.234567890123456D+02", "-9.876543210987654E-05"}) {
    for (int at = 0; at < REAL_CHARS; ++at) {
      for (int c = 1; c < 256; ++c) {
        if (c == '*' || c == '\n' || c == '\r') continue;  // these end or break the record text
        std::string t = written;
        t[static_cast<size_t>(at)] = static_cast<char>(c);
        texts.push_back(t);
      }
    }
  }
  std::string bytes;
  for (const std::string& t : texts) bytes += broken("*I 13I 41901I 17D" + t + "D 2.000000000000000D+00", 80, "\n");
  bytes += "*I 12I 12001D 1.000000000000000D+00\n";
  write_file(dir_ + "/r.fil", bytes);
  const bool wide_here = abaqus_wide_digits(true);
  for (const bool wide : {false, true}) {
    if (wide && !wide_here) continue;
    SCOPED_TRACE(wide ? "wide" : "plain");
    ASSERT_EQ(abaqus_wide_digits(wide), wide);
    testing::internal::CaptureStdout();
    ASSERT_EQ(open_abaqus_file((dir_ + "/r.fil").c_str()), 0);
    testing::internal::GetCapturedStdout();
    for (const std::string& t : texts) {
      int key = -1, ni = 0, nr = 0, nt = 0;
      int64_t pos = 0;
      ASSERT_EQ(next_abaqus_record(&key, &pos), 1) << '"' << t << '"';
      double want = 0;
      const bool ok = abaqus_real_text_general(t.c_str(), &want);
      ASSERT_EQ(get_abaqus_record_data(&ni, &nr, &nt, ints_, reals_, texts_), ok ? 1 : -1) << '"' << t << '"';
      if (!ok) continue;
      ASSERT_EQ(ni, 1);
      EXPECT_EQ(ints_[0], 7);
      ASSERT_EQ(nr, 2) << '"' << t << '"';
      EXPECT_EQ(bits(reals_[0]), bits(want)) << '"' << t << '"';
      EXPECT_EQ(reals_[1], 2.0);
    }
    close_abaqus_file();
  }
  abaqus_wide_digits(true);
}

// A refused record keeps what was decoded before the field that fails: the counts and the values
// up to it, whatever field fails and wherever it stands in a run of reals.
TEST_F(FieldRecords, ARefusedRecordKeepsTheFieldsBeforeItsFault) {
  const std::string one = "D 1.000000000000000D+00", two = "D 2.000000000000000D+00", bad = "Dabcdefghijklmnopqrstuv";
  struct Case {
    std::string fields;
    std::vector<int32_t> ints;
    std::vector<double> reals;
  } cases[] = {
      {"I 17" + bad, {7}, {}},
      {"I 17" + one + bad, {7}, {1.0}},
      {"I 17" + one + two + bad + one, {7}, {1.0, 2.0}},
      {"I 17" + one + two + "X", {7}, {1.0, 2.0}},
      {one + two + "I 1x" + one, {}, {1.0, 2.0}},
      {one + "I 17" + one + "D 2.0000", {7}, {1.0, 1.0}},
      {"I 17" + one + "A12345", {7}, {1.0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fields);
    Outcome o = first(broken("*I 12I 41901" + c.fields, 80, "\n") + "*I 12I 12001D 1.000000000000000D+00\n");
    ASSERT_EQ(o.rc, 1);
    EXPECT_EQ(o.decode, -1);
    EXPECT_EQ(o.ints, c.ints);
    EXPECT_EQ(o.reals, c.reals);
  }
}

}  // namespace
