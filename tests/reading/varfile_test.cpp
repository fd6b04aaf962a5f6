// The value-block reader and the field conversion of the own variable files on bytes in memory.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "reading/casefile.h"
#include "reading/datafile.h"
#include "reading/varfile.h"
#include "server/errors.h"
#include "server/flags.h"

namespace {

// fmemopen reads straight from the buffer of data, so the string has to stay unchanged for as long
// as f is open. The destructor body closes f before the member data is destroyed. A copy would
// share the FILE pointer and close it twice, so pass it by reference.
struct MemFile {
  explicit MemFile(std::string bytes) : data(std::move(bytes)) { f = fmemopen(data.data(), data.size(), "rb"); }
  ~MemFile() {
    if (f) fclose(f);
  }
  std::string data;
  FILE* f = nullptr;
};

// The width holds exactly: a minus sign, one digit, the point, five decimals and a two-digit
// exponent make 12 characters, as in -3.40000e+38. Float exponents stay within two digits, so
// fields can be joined without separators.
std::string field(float v) {
  char b[32];
  snprintf(b, sizeof b, "%12.5e", v);
  return b;
}

}  // namespace

TEST(VarFields, ConversionEqualsTheStandardOneOnEveryWrittenField) {
  std::vector<float> values = {0.0f, -0.0f, 1.0f, -1.0f, 3.14159265f, 1e-30f, -2.5e-38f, 1e-45f, 3.4e38f, -3.4e38f,
                               123456.789f, 0.1f, 99999.5f};
  // The mantissas run from -5003 to 5003 and the powers of two from -40 to 39. For i = 1 this
  // gives 2916 times 2 to the power -39.
  for (int i = 0; i < 2000; ++i) values.push_back(std::ldexp(static_cast<float>((i * 7919) % 10007) - 5003.0f, i % 80 - 40));
  for (float v : values) {
    std::string f = field(v);
    ASSERT_EQ(f.size(), 12u) << f;
    EXPECT_EQ(vf_field_value(f.data(), 12), strtof(f.c_str(), nullptr)) << f;
  }
  struct Case {
    const char* text;
    float want;
  };
  // Text that is no number must give 0 rather than an error, and an exponent beyond the float
  // range must give what strtof gives.
  const Case cases[] = {
      {"+1.50000e+00", 1.5f}, {"   2.5      ", 2.5f}, {"  -7.00000e2", -700.0f}, {"    abc     ", 0.0f},
      {"            ", 0.0f}, {"++1.0       ", 0.0f}, {" 1.0e+99999 ", strtof("1.0e+99999", nullptr)},
  };
  for (const Case& c : cases) EXPECT_EQ(vf_field_value(c.text, 12), c.want) << c.text;
}

TEST(VarFields, AsciiBlocksMeasureTheirLineEnds) {
  All_Local = 0;
  struct Case {
    const char* name;
    std::string end;
    bool final_newline;
  };
  const Case cases[] = {{"lf", "\n", true}, {"crlf", "\r\n", true}, {"blanks", "   \r\n", true}, {"no final newline", "\n", false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // five vectors together: two per line, the last line short
    std::string text;
    for (int i = 1; i <= 5; ++i) {
      for (int k = 0; k < 3; ++k) text += field(static_cast<float>(10 * i + k));
      // Line ends follow vectors 2, 4 and 5, so full lines hold six fields and the last one three.
      if (i % 2 == 0 || i == 5) text += (i == 5 && !c.final_newline) ? "" : c.end;
    }
    MemFile m(text);
    // Interleaved values start at index c, so vector i lies at i * 3 and five vectors need (5 + 1)
    // * 3 floats.
    std::vector<float> buf(6 * 3, -1.0f);
    Cx_err = 0;
    ASSERT_EQ(readcorvexa_fvar_sect_data(m.f, STORAGE_ASCII, 0, 0, -1, 3, 5, buf.data()), 0);
    for (int i = 1; i <= 5; ++i)
      for (int k = 0; k < 3; ++k) EXPECT_FLOAT_EQ(buf[static_cast<size_t>(i * 3 + k)], static_cast<float>(10 * i + k));
    EXPECT_FLOAT_EQ(buf[2], -1.0f) << "positions before c stay unused";
    // by component: the y block of the same values, six per line
    std::string comps;
    for (int k = 0; k < 3; ++k) {
      // Seven values need two lines per component, so reaching y means passing seven fields and
      // two line ends of x.
      for (int i = 1; i <= 7; ++i) {
        comps += field(static_cast<float>(100 * k + i));
        if (i % 6 == 0 || i == 7) comps += c.end;
      }
    }
    MemFile mc(comps);
    // A single component is stored from index 1, with index 0 unused.
    std::vector<float> one(8, -1.0f);
    ASSERT_EQ(readcorvexa_fvar_sect_data(mc.f, STORAGE_ASCII, 0, 0, 1, 3, 7, one.data()), 0);
    for (int i = 1; i <= 7; ++i) EXPECT_FLOAT_EQ(one[static_cast<size_t>(i)], static_cast<float>(100 + i));
  }
  // more values than the bytes hold: 7, nothing written past the buffer
  MemFile shortf(field(1.0f) + "\n");
  std::vector<float> buf(4, -1.0f);
  Cx_err = 0;
  testing::internal::CaptureStderr();
  EXPECT_EQ(readcorvexa_fvar_sect_data(shortf.f, STORAGE_ASCII, 0, 0, -1, 1, 3, buf.data()), CXE_BUFFERED);
  EXPECT_NE(testing::internal::GetCapturedStderr().find("Error reading variables value in Cbuf"), std::string::npos);
  Cx_err = 0;
}

TEST(VarFields, BinaryBlocksReadEitherOrderInBothFramings) {
  All_Local = 0;
  // The bytes below are copied from host memory, so they must be read without swapping.
  SwapBytes = 0;
  for (int storage : {STORAGE_C_BINARY, STORAGE_FORTRAN_BINARY}) {
    SCOPED_TRACE(storage);
    // four vectors by component in one record: x1..x4 y1..y4 z1..z4
    std::vector<float> vals;
    for (int k = 0; k < 3; ++k)
      for (int i = 1; i <= 4; ++i) vals.push_back(static_cast<float>(10 * k + i));
    std::string bytes;
    uint32_t len = static_cast<uint32_t>(vals.size() * 4);
    // The Fortran framing puts the payload length, here 48, before and after the values, which
    // makes 56 bytes in all.
    if (storage == STORAGE_FORTRAN_BINARY) bytes.append(reinterpret_cast<const char*>(&len), 4);
    bytes.append(reinterpret_cast<const char*>(vals.data()), vals.size() * 4);
    if (storage == STORAGE_FORTRAN_BINARY) bytes.append(reinterpret_cast<const char*>(&len), 4);
    MemFile m(bytes);
    // The stream is not rewound between the calls; each component must still be found from the
    // start of the record.
    for (int k = 0; k < 3; ++k) {
      std::vector<float> one(5, -1.0f);
      Cx_err = 0;
      ASSERT_EQ(readcorvexa_fvar_sect_data(m.f, storage, 0, 0, k, 3, 4, one.data()), 0);
      for (int i = 1; i <= 4; ++i) EXPECT_FLOAT_EQ(one[static_cast<size_t>(i)], static_cast<float>(10 * k + i));
    }
    // passing over lands after the record
    fseek(m.f, 0, SEEK_SET);
    ASSERT_EQ(readcorvexa_fvar_sect_data(m.f, storage, 0, 0, 0, 3, 4, nullptr), 0);
    EXPECT_EQ(ftell(m.f), static_cast<long>(bytes.size()));
    // a count beyond the record's bytes: 7
    std::vector<float> big(20, -1.0f);
    testing::internal::CaptureStderr();
    EXPECT_EQ(readcorvexa_fvar_sect_data(m.f, storage, 0, 0, -1, 3, 5, big.data()), CXE_BUFFERED);
    testing::internal::GetCapturedStderr();
    EXPECT_FLOAT_EQ(big[19], -1.0f);
  }
  SwapBytes = 1;
  Cx_err = 0;
}
