#include "plot3dwriter.h"

#include <cstdio>
#include <cstring>

namespace corvexa_test {

namespace {

class Out {
 public:
  explicit Out(const P3dGridSpec& s) : s_(s) {}
  void word(uint32_t v) { put(&v, 4); }
  void i32(int32_t v) {
    if (text()) {
      char b[24];
      snprintf(b, sizeof b, "%d\n", v);
      out_ += b;
    } else {
      uint32_t u;
      memcpy(&u, &v, 4);
      word(u);
    }
  }
  void real(float v) {
    if (text()) {
      char b[40];
      snprintf(b, sizeof b, "%#.9g\n", static_cast<double>(v));
      out_ += b;
    } else if (s_.doubles) {
      double d = v;
      put(&d, 8);
    } else {
      put(&v, 4);
    }
  }
  // A Fortran record around what `body` writes; the other forms write the body alone.
  template <class F>
  void record(F&& body) {
    if (s_.form != P3dForm::Fortran) {
      body();
      return;
    }
    size_t at = out_.size();
    word(0);
    size_t start = out_.size();
    body();
    out_.append(static_cast<size_t>(s_.record_pad), '\x55');
    uint32_t len = static_cast<uint32_t>(out_.size() - start);
    std::string lead;
    std::swap(lead, out_);
    out_.clear();
    word(len);
    std::string marker = out_;
    out_ = std::move(lead);
    out_.replace(at, 4, marker);
    out_ += marker;
  }
  std::string take() { return std::move(out_); }

 private:
  bool text() const { return s_.form == P3dForm::Ascii; }
  void put(const void* v, size_t n) {
    unsigned char b[8];
    memcpy(b, v, n);
    if (s_.big_endian)
      for (size_t i = 0; i < n / 2; ++i) std::swap(b[i], b[n - 1 - i]);
    out_.append(reinterpret_cast<const char*>(b), n);
  }
  const P3dGridSpec& s_;
  std::string out_;
};

}  // namespace

P3dZone make_p3d_zone(int i, int j, int k, float offset, const std::vector<int32_t>& ib) {
  P3dZone z;
  z.i = i, z.j = j, z.k = k;
  for (int c = 0; c < k; ++c)
    for (int b = 0; b < j; ++b)
      for (int a = 0; a < i; ++a) {
        z.x.push_back(offset + 1.5f * static_cast<float>(a) + 0.125f);
        z.y.push_back(2.0f * static_cast<float>(b) + 0.25f);
        z.z.push_back(3.0f * static_cast<float>(c) + 0.5f);
        if (!ib.empty()) z.iblank.push_back(ib[(z.x.size() - 1) % ib.size()]);
      }
  return z;
}

std::string write_plot3d_grid(const P3dGridSpec& s) {
  Out o(s);
  if (s.multi) o.record([&] { o.i32(static_cast<int32_t>(s.zones.size())); });
  o.record([&] {
    for (const P3dZone& z : s.zones) {
      o.i32(z.i);
      if (s.dims > 1) o.i32(z.j);
      if (s.dims > 2) o.i32(z.k);
    }
  });
  for (const P3dZone& z : s.zones) {
    o.record([&] {
      const std::vector<float>* rows[3] = {&z.x, &z.y, &z.z};
      for (int c = 0; c < s.dims; ++c)
        for (float v : *rows[c]) o.real(v);
      if (s.iblanked)
        for (int32_t v : z.iblank) o.i32(v);
    });
  }
  return o.take();
}

}  // namespace corvexa_test
