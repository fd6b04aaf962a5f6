// ABAQUS ASCII field texts: the quick decoders against values written out here and against the
// general route, for plain, signed, exponent and D-exponent reals, blanks, and malformed texts.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>

#include "readers/abaqusread.h"

namespace {

constexpr int REAL_CHARS = 22;

// A real field's 22 characters, blank-padded on the left.
std::string field22(const std::string& s) {
  std::string f = s.size() < REAL_CHARS ? std::string(REAL_CHARS - s.size(), ' ') + s : s.substr(0, REAL_CHARS);
  return f;
}

uint64_t bits(double d) {
  uint64_t u;
  memcpy(&u, &d, sizeof u);
  return u;
}

// Both routes agree on acceptance and, bit for bit, on the value.
void expect_same_real(const std::string& f) {
  ASSERT_EQ(f.size(), static_cast<size_t>(REAL_CHARS));
  double quick = -7.0, general = -7.0;
  bool q = abaqus_real_text(f.c_str(), &quick);
  bool g = abaqus_real_text_general(f.c_str(), &general);
  ASSERT_EQ(q, g) << '"' << f << '"';
  if (q && g && !std::isnan(general)) {
    EXPECT_EQ(bits(quick), bits(general)) << '"' << f << '"';
  }
}

TEST(AbaqusFields, RealTexts) {
  struct Case {
    const char* text;
    bool ok;
    double value;
  } cases[] = {
      {" 1.234567890123456D+02", true, 123.4567890123456},
      {"-1.234567890123456D+02", true, -123.4567890123456},
      {"+1.234567890123456D+02", true, 123.4567890123456},
      {" 5.000000000000000D-01", true, 0.5},
      {" 1.000000000000000E-03", true, 1e-3},
      {" 0.000000000000000D+00", true, 0.0},
      {"-0.000000000000000D+00", true, -0.0},
      {" 9.999999999999999D+99", true, 9.999999999999999e99},
      {" 1.000000000000000D-99", true, 1e-99},
      {" 9.007199254740993D+15", true, 9007199254740993.0},
      {"                   1.5", true, 1.5},
      {"1.5                   ", true, 1.5},
      {"     -1.5D3           ", true, -1500.0},
      {"                    7.", true, 7.0},
      {"                    .5", true, 0.5},
      {"                   1D2", true, 100.0},
      {"                 1e+02", true, 100.0},
      {"                  1E-2", true, 0.01},
      {"                  +-2.", true, -2.0},
      {" 1.234567890123456D+4 ", true, 12345.67890123456},
      {"          1.0D+0000005", true, 1e5},
      {"                 1.0-3", false, 0},
      {"               1.0D+0D", false, 0},
      {"               1.0E+0D", false, 0},
      {"               1.0 D+2", false, 0},
      {"                      ", false, 0},
      {"                    D2", false, 0},
      {"                     .", false, 0},
      {"                  -+1.", false, 0},
      {"                  1.0D", false, 0},
      {"                 1.0D+", false, 0},
      {" 1.234567890123456X+02", false, 0},
      {" 1.23456789012345aD+02", false, 0},
      {"1.0000000000000000D+02", true, 100.0},
  };
  for (const Case& c : cases) {
    std::string f(c.text);
    ASSERT_EQ(f.size(), static_cast<size_t>(REAL_CHARS)) << c.text;
    double v = -7.0;
    EXPECT_EQ(abaqus_real_text(f.c_str(), &v), c.ok) << '"' << c.text << '"';
    if (c.ok) {
      EXPECT_EQ(bits(v), bits(c.value)) << '"' << c.text << '"';
    }
    expect_same_real(f);
  }
}

// Written reals across the whole exponent range, with their digits and exponent forms varied,
// give the same double by both routes.
TEST(AbaqusFields, RealsAgreeWithTheGeneralRoute) {
  std::mt19937_64 rng(20261228);
  std::uniform_int_distribution<int> exp10(-320, 308);
  std::uniform_real_distribution<double> mant(1.0, 10.0);
  char b[64];
  for (int k = 0; k < 200000; ++k) {
    double v = mant(rng) * std::pow(10.0, exp10(rng) % 40);
    if (k % 3 == 0) v = -v;
    if (k % 7 == 0) v = std::ldexp(static_cast<double>(rng() >> 11), -(k % 60));
    snprintf(b, sizeof b, "%22.15E", v);
    std::string f(b);
    if (f.size() != static_cast<size_t>(REAL_CHARS)) continue;
    if (k % 2 == 0) f[f.find('E')] = 'D';
    expect_same_real(f);
    if (k % 5 == 0) {
      // A shorter mantissa, and a stray character put anywhere.
      snprintf(b, sizeof b, "%.*G", 1 + k % 17, v);
      expect_same_real(field22(b));
      std::string g = f;
      g[k % REAL_CHARS] = "0D.E+- xe9"[k % 10];
      expect_same_real(g);
    }
  }
}

TEST(AbaqusFields, IntegerTexts) {
  struct Case {
    const char* text;
    bool ok;
    int32_t value;
  } cases[] = {
      {"1901", true, 1901},       {"   7", true, 7},           {"+12", true, 12},
      {"-12", true, -12},         {"+-5", true, -5},          {"007", true, 7},
      {"2147483647", true, 2147483647}, {"-2147483648", true, INT32_MIN},
      {"2147483648", false, 0},   {"99999999999", false, 0},  {"123456789", true, 123456789},
      {"   ", false, 0},          {"-", false, 0},            {"+", false, 0},
      {"12 ", false, 0},          {"1 2", false, 0},          {" + 5", false, 0},
      {"-+5", false, 0},          {"1D2", false, 0},          {"0x1F", false, 0},
  };
  for (const Case& c : cases) {
    const char* b = c.text;
    const char* e = b + strlen(b);
    int32_t q = -7, g = -7;
    bool qok = abaqus_int_text(b, e, &q);
    EXPECT_EQ(qok, c.ok) << '"' << c.text << '"';
    EXPECT_EQ(abaqus_int_text_general(b, e, &g), c.ok) << '"' << c.text << '"';
    if (c.ok) {
      EXPECT_EQ(q, c.value) << '"' << c.text << '"';
      EXPECT_EQ(g, c.value) << '"' << c.text << '"';
    }
  }
}

// Edges of the multiply-and-check quotient: exponent limits, mantissas past 53 bits and of 17 to 20
// digits, a midpoint between two doubles, carries into the next power of ten, powers of two.
TEST(AbaqusFields, QuotientEdgesAgreeWithTheGeneralRoute) {
  const char* texts[] = {
      " 9.999999999999999D+00", " 9.999999999999999D-01", "-9.007199254740993D+15", " 9.007199254740993D-07",
      " 1.000000000000000D-07", " 1.000000000000000D-08", " 5.000000000000000D-01", " 2.500000000000000D-01",
      " 1.234567890123456D-07", " 1.234567890123456D-08", " 1.234567890123456D+06", " 1.234567890123456D+07",
      " 9.999999999999999D-08", " 4.503599627370497D+15", " 0.000000000000001D+00", " 0.000000000000000D+00",
      "-0.000000000000000D+00", "   4503599627370496.5", "   9007199254740993.0", "  9007199254740992.75",
      "  0.12345678901234567", " 0.123456789012345678", " 1234567890123456789D-22",
      " 1234567890123456789D-23", "   17976931348623157.0", "  9999999999999999999.", "  99999999999999999999",
      "  1.7976931348623157-3", "       2.2250738585E-8", "    0.1000000000000001", "  0.09999999999999999",
      "     1.00000000000001D-1", " 7.450580596923828D-09", " 2.220446049250313D-16",
  };
  for (const char* t : texts) expect_same_real(field22(t));
  // Every negative scale with mantissas at the 53- and 64-bit ends and ones in the middle.
  std::mt19937_64 rng(1228);
  char b[64];
  for (int k = 1; k <= 23; ++k) {
    for (uint64_t m : {uint64_t{1}, uint64_t{9007199254740991}, uint64_t{9007199254740993},
                       uint64_t{9999999999999999}, uint64_t{999999999999999999}, uint64_t{rng() % 10000000000000000000ull}}) {
      snprintf(b, sizeof b, "%lluD-%d", static_cast<unsigned long long>(m), k);
      if (strlen(b) <= static_cast<size_t>(REAL_CHARS)) expect_same_real(field22(b));
    }
  }
}

// Integer fields of 1 to 8 characters read a word at a time, inside a longer text as in a record.
TEST(AbaqusFields, IntegerDigitsOfAWord) {
  const char* texts[] = {"1", "7", "0", "12", "1901", "99999999", "00000001", "12345678", "4567",
                         " 1", "+1", "-1", "1 ", "1a", "a1", "1:", "/1", " ", "-", "1234567 ", "8765432/"};
  for (const char* t : texts) {
    const int w = static_cast<int>(strlen(t));
    const std::string buf = std::string("I:9*D.eE") + t;  // eight characters of other text before
    const char* e = buf.data() + buf.size();
    int32_t d = -7, g = -7;
    const bool dok = abaqus_int_digits(e, w, &d);
    const bool gok = abaqus_int_text_general(e - w, e, &g);
    bool all_digits = true;
    for (int i = 0; i < w; ++i) all_digits = all_digits && t[i] >= '0' && t[i] <= '9';
    EXPECT_EQ(dok, all_digits) << '"' << t << '"';
    if (dok) {
      EXPECT_TRUE(gok) << '"' << t << '"';
      EXPECT_EQ(d, g) << '"' << t << '"';
    }
  }
}

// Every character value at every place of texts in the written layout: each text is read as the
// general route reads it, or refused as it refuses it.
TEST(AbaqusFields, EveryCharacterOfTheWrittenLayout) {
  for (const char* written : {" 1.234567890123456D+02", "-9.876543210987654E-05", "+5.000000000000001D-00"}) {
    for (int at = 0; at < REAL_CHARS; ++at) {
      for (int c = 1; c < 256; ++c) {
        std::string f = written;
        f[static_cast<size_t>(at)] = static_cast<char>(c);
        expect_same_real(f);
      }
    }
  }
}

// The wide and the plain digit gathering of the written layout: every character value at every
// place, and written reals over the exponent range, read as the general route reads them, by each
// gathering in turn (the plain one only where the processor lacks the wide one).
TEST(AbaqusFields, BothDigitGatheringsReadTheWrittenLayoutAlike) {
  const bool wide_here = abaqus_wide_digits(true);
  for (const bool wide : {false, true}) {
    if (wide && !wide_here) continue;
    SCOPED_TRACE(wide ? "wide" : "plain");
    ASSERT_EQ(abaqus_wide_digits(wide), wide);
    for (const char* written : {" 1.234567890123456D+02", "-9.876543210987654E-05", "+5.000000000000001D-00",
                                " 9.999999999999999D+15", "-0.000000000000000D+00"}) {
      for (int at = 0; at < REAL_CHARS; ++at) {
        for (int c = 1; c < 256; ++c) {
          std::string f = written;
          f[static_cast<size_t>(at)] = static_cast<char>(c);
          expect_same_real(f);
        }
      }
    }
    std::mt19937_64 rng(1229);
    char b[64];
    for (int k = 0; k < 100000; ++k) {
      // Every digit value at every place comes up: the mantissa is drawn digit by digit.
      std::string f = k % 2 ? " " : "-";
      f += static_cast<char>('0' + rng() % 10);
      f += '.';
      for (int d = 0; d < 15; ++d) f += static_cast<char>('0' + rng() % 10);
      snprintf(b, sizeof b, "%c%c%02d", k % 3 ? 'D' : 'E', k % 5 ? '-' : '+', static_cast<int>(rng() % 100));
      f += b;
      expect_same_real(f);
    }
  }
  abaqus_wide_digits(true);
}

}  // namespace
