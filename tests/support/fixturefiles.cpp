/*
 * Provides a temporary directory that lives as long as its object, and a writer that collects
 * binary records in memory. Record calls append to one byte string, with values going through put4
 * or put8 for byte order and through begin and end for framing. A test then hands the collected
 * bytes to TempDir::write to get a file.
 */
#include "support/fixturefiles.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <stdexcept>

namespace corvexa_test {

TempDir::TempDir() {
  const char* base = getenv("TMPDIR");
  std::string templ = std::string(base && *base ? base : "/tmp") + "/cvxfix.XXXXXX";
  std::vector<char> buf(templ.begin(), templ.end());
  buf.push_back('\0');
  // Throws, so no object exists without a directory and the destructor has a path to remove.
  if (!mkdtemp(buf.data())) throw std::runtime_error("mkdtemp failed");
  path_ = buf.data();
}

TempDir::~TempDir() {
  std::error_code ec;
  std::filesystem::remove_all(path_, ec);
}

std::string TempDir::write(const std::string& name, const std::string& bytes) const {
  std::string p = file(name);
  FILE* fp = fopen(p.c_str(), "wb");
  if (!fp) throw std::runtime_error("cannot write " + p);
  if (!bytes.empty()) fwrite(bytes.data(), 1, bytes.size(), fp);
  fclose(fp);
  return p;
}

std::string TempDir::write(const std::string& name, const std::vector<uint8_t>& bytes) const {
  return write(name, std::string(bytes.begin(), bytes.end()));
}

// Shifting the value makes the output independent of the host's byte order: 0x01020304 comes out
// as 04 03 02 01 for Little and 01 02 03 04 for Big.
void RecordWriter::put4(uint32_t v) {
  for (int i = 0; i < 4; ++i) {
    int shift = order_ == Endian::Little ? 8 * i : 8 * (3 - i);
    out_.push_back(static_cast<char>((v >> shift) & 0xFF));
  }
}

void RecordWriter::put8(uint64_t v) {
  for (int i = 0; i < 8; ++i) {
    int shift = order_ == Endian::Little ? 8 * i : 8 * (7 - i);
    out_.push_back(static_cast<char>((v >> shift) & 0xFF));
  }
}

// Without Fortran framing nothing is written, so the record methods can call begin and end
// unconditionally. Both must get the same byte count.
void RecordWriter::begin(uint32_t n) {
  if (fortran_) put4(n);
}
void RecordWriter::end(uint32_t n) {
  if (fortran_) put4(n);
}

RecordWriter& RecordWriter::text(const std::string& s) {
  std::string rec(80, '\0');
  // Longer text is cut to 80 bytes; a text of exactly 80 has no NUL after it.
  memcpy(rec.data(), s.data(), s.size() < 80 ? s.size() : 80);
  begin(80);
  out_ += rec;
  end(80);
  return *this;
}

RecordWriter& RecordWriter::i32(int32_t v) {
  begin(4);
  put4(static_cast<uint32_t>(v));
  end(4);
  return *this;
}

RecordWriter& RecordWriter::f32(float v) {
  uint32_t u;
  // Copies the bit pattern; a cast would convert the number instead.
  memcpy(&u, &v, 4);
  begin(4);
  put4(u);
  end(4);
  return *this;
}

RecordWriter& RecordWriter::ints(const std::vector<int32_t>& v) {
  // The length word counts bytes, not values: three ints give 12. An empty array still writes two
  // zero words when framed.
  uint32_t n = static_cast<uint32_t>(4 * v.size());
  begin(n);
  for (int32_t x : v) put4(static_cast<uint32_t>(x));
  end(n);
  return *this;
}

RecordWriter& RecordWriter::floats(const std::vector<float>& v) {
  uint32_t n = static_cast<uint32_t>(4 * v.size());
  begin(n);
  for (float x : v) {
    uint32_t u;
    memcpy(&u, &x, 4);
    put4(u);
  }
  end(n);
  return *this;
}

RecordWriter& RecordWriter::doubles(const std::vector<double>& v) {
  uint32_t n = static_cast<uint32_t>(8 * v.size());
  begin(n);
  for (double x : v) {
    uint64_t u;
    memcpy(&u, &x, 8);
    put8(u);
  }
  end(n);
  return *this;
}

RecordWriter& RecordWriter::framed_raw(const std::string& data, uint32_t lead, uint32_t tail) {
  // Calls put4 directly, so the length words appear even in a writer without Fortran framing.
  put4(lead);
  out_ += data;
  put4(tail);
  return *this;
}

RecordWriter& RecordWriter::raw(const std::string& bytes) {
  out_ += bytes;
  return *this;
}

}  // namespace corvexa_test
