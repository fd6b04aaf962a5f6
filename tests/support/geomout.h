// Byte writer shared by the geometry fixture writers: text lines with the chosen line ending,
// 80-byte text records and binary records of 32-bit words, framed for Fortran storage.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "datasetwriter.h"

namespace corvexa_test {

class GeomOut {
 public:
  explicit GeomOut(const WriteOptions& o) : o_(o) {}
  std::string bytes;

  bool binary() const { return o_.storage != Storage::Ascii; }
  bool fortran() const { return o_.storage == Storage::FortranBinary; }

  void raw(const void* p, size_t n) { bytes.append(static_cast<const char*>(p), n); }
  void word(uint32_t w) {
    unsigned char b[4];
    if (o_.big_endian) {
      b[0] = w >> 24;
      b[1] = w >> 16;
      b[2] = w >> 8;
      b[3] = w;
    } else {
      b[3] = w >> 24;
      b[2] = w >> 16;
      b[1] = w >> 8;
      b[0] = w;
    }
    raw(b, 4);
  }
  void frame(uint32_t len) {
    if (o_.storage == Storage::FortranBinary) word(len);
  }
  // One binary record of 32-bit words.
  void record(const std::vector<uint32_t>& words) {
    frame(static_cast<uint32_t>(4 * words.size()));
    for (uint32_t w : words) word(w);
    frame(static_cast<uint32_t>(4 * words.size()));
  }
  void text_record(const std::string& s) {
    char rec[80];
    memset(rec, 0, sizeof rec);
    memcpy(rec, s.data(), s.size() < 80 ? s.size() : 80);
    frame(80);
    raw(rec, 80);
    frame(80);
  }
  void line_end() {
    bytes.append(static_cast<size_t>(o_.trailing_blanks), ' ');
    if (o_.crlf) bytes += '\r';
    bytes += '\n';
  }
  void text_line(const std::string& s) {
    bytes += s;
    if (o_.crlf) bytes += '\r';
    bytes += '\n';
  }
  // A text item in either storage.
  void text(const std::string& s) {
    if (binary())
      text_record(s);
    else
      text_line(s);
  }
  void count(int n) {
    if (binary())
      record({static_cast<uint32_t>(n)});
    else
      text_line(std::to_string(n));
  }

 private:
  const WriteOptions& o_;
};

inline uint32_t fbits(float f) {
  uint32_t u;
  memcpy(&u, &f, 4);
  return u;
}

}  // namespace corvexa_test
