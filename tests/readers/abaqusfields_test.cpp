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

}  // namespace
