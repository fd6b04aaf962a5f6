// Cursors over the byte images of records, in native byte order: ImageOut writes, ImageIn reads.
// Both have the same calls, so one field list per record layout, written once as a template over
// the cursor, serves the save and the restore and cannot drift between them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

class ImageOut {
 public:
  explicit ImageOut(uint8_t* out) : out_(out) {}
  void word(int32_t v) { put(&v, 4); }
  void word(uint32_t v) { put(&v, 4); }
  void word(float v) { put(&v, 4); }
  void word(double v) { put(&v, 8); }
  void zero() { word(int32_t{0}); }  // a pointer word: 0 in the image
  void bytes(const void* p, size_t n) { put(p, n); }
  void i32(int32_t v) { word(v); }
  void u32(uint32_t v) { word(v); }
  void f32(float v) { word(v); }
  void f64(double v) { word(v); }
  void ptr() { zero(); }
  size_t at() const { return pos_; }

 private:
  void put(const void* p, size_t n) {
    memcpy(out_ + pos_, p, n);
    pos_ += n;
  }
  uint8_t* out_;
  size_t pos_ = 0;
};

class ImageIn {
 public:
  explicit ImageIn(const uint8_t* in) : in_(in) {}
  void word(int32_t& v) { get(&v, 4); }
  void word(uint32_t& v) { get(&v, 4); }
  void word(float& v) { get(&v, 4); }
  void word(double& v) { get(&v, 8); }
  void zero() { skip(4); }  // a pointer word is never read back as a reference
  void bytes(void* p, size_t n) { get(p, n); }
  int32_t i32() { return take<int32_t>(); }
  uint32_t u32() { return take<uint32_t>(); }
  float f32() { return take<float>(); }
  double f64() { return take<double>(); }
  void skip(size_t n) { pos_ += n; }
  size_t at() const { return pos_; }

 private:
  template <class T>
  T take() {
    T v;
    get(&v, sizeof v);
    return v;
  }
  void get(void* p, size_t n) {
    memcpy(p, in_ + pos_, n);
    pos_ += n;
  }
  const uint8_t* in_;
  size_t pos_ = 0;
};

// Each field in turn, one word each, through either cursor.
template <class Io, class... Fields>
void words(Io& io, Fields&... fields) {
  (io.word(fields), ...);
}
