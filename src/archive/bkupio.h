// Field-by-field input and output of one archive section: 4-byte ints and floats and byte runs
// in native order, a short transfer reported once as "<section>:: <system error>", and the bytes
// left in the file for checking counts before they size anything.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

class BkupIo {
 public:
  BkupIo(FILE* file, const char* section);

  bool put_i32(int32_t v);
  bool put_f32(float v);
  bool put_i32s(const int32_t* v, size_t n);
  bool put_f32s(const float* v, size_t n);
  bool put_bytes(const void* p, size_t n);
  bool put_zeros(size_t n);
  // A 64-bit value in its 4-byte word; one that does not fit prints a line naming the field and
  // fails with error 8, so the archive is never written truncated.
  bool put_word(int64_t v, const char* field);

  bool get_i32(int32_t* v);
  bool get_f32(float* v);
  bool get_i32s(int32_t* v, size_t n);
  bool get_f32s(float* v, size_t n);
  bool get_bytes(void* p, size_t n);
  bool skip(size_t n);

  // Bytes between the current position and the end of the file (0 when unknown).
  int64_t left() const;
  // True when n items of size bytes each fit in what is left.
  bool fits(int64_t n, int64_t size) const;

  // Error 11 with a detail naming the item; always false.
  bool bad(const char* detail) const;
  // Error 1 with the fixed allocation text; always false.
  bool no_memory() const;
  // Error 8 (a value beyond its stored width); always false.
  bool too_wide(const char* detail) const;

  FILE* file() const { return file_; }

 private:
  bool io_failed() const;
  FILE* file_;
  const char* section_;
};
