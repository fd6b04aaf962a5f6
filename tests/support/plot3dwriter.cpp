/*
 * Produces PLOT3D grid, solution and function files and their descriptor as strings. The three
 * data writers share one output class that handles ASCII, plain binary and Fortran records, so
 * each states just the order of the values. The make functions fill zones with values computed
 * from position, which lets a test work out what a reader should return. The descriptor is plain
 * text and does not use that class.
 */
#include "plot3dwriter.h"

#include <cstdio>
#include <cstring>
#include <string>

namespace corvexa_test {

namespace {

// Values in one of the three forms; Fortran records are framed around what a body writes.
struct OutOptions {
  P3dForm form;
  bool doubles, big_endian, fixed12;
  // Extra bytes added at the end of each Fortran record and counted in its length; the other forms
  // ignore it.
  int record_pad;
};

class Out {
 public:
  explicit Out(const OutOptions& s) : s_(s) {}
  void i32(int32_t v) {
    if (text()) {
      out_ += std::to_string(v) + "\n";
    } else {
      uint32_t u;
      memcpy(&u, &v, 4);
      put(&u, 4);
    }
  }
  void real(float v) {
    if (text()) {
      char b[40];
      // Fixed fields have no separator: a non-negative value such as 1.000000e+00 takes exactly 12
      // characters. Line ends come from newline() instead.
      if (s_.fixed12)
        snprintf(b, sizeof b, "%12.6e", static_cast<double>(v));
      else
        snprintf(b, sizeof b, "%#.9g\n", static_cast<double>(v));
      out_ += b;
    } else if (s_.doubles) {
      double d = v;
      put(&d, 8);
    } else {
      put(&v, 4);
    }
  }
  void newline() {
    // Has an effect only for fixed 12-column text, since the other ASCII form ends each value with
    // its own line end.
    if (text() && s_.fixed12) out_ += "\n";
  }
  // Runs body and, in the Fortran form, puts its byte length before and after it. The length is
  // known only afterwards, so four bytes are reserved first and replaced later. Three 4-byte
  // integers give 12, or 16 with record_pad 4. Records must not be nested in one another.
  template <class F>
  void record(F&& body) {
    if (s_.form != P3dForm::Fortran) {
      body();
      return;
    }
    size_t at = out_.size();
    uint32_t zero = 0;
    put(&zero, 4);
    size_t start = out_.size();
    body();
    out_.append(static_cast<size_t>(s_.record_pad), '\x55');
    uint32_t len = static_cast<uint32_t>(out_.size() - start);
    // The output is set aside so that put() writes the length into an empty string, in the chosen
    // byte order; that string then serves as both markers.
    std::string body_bytes;
    std::swap(body_bytes, out_);
    put(&len, 4);
    std::string marker = out_;
    out_ = std::move(body_bytes);
    out_.replace(at, 4, marker);
    out_ += marker;
  }
  // Moves the text out, so it must be the last call on the object.
  std::string take() { return std::move(out_); }

 private:
  bool text() const { return s_.form == P3dForm::Ascii; }
  void put(const void* v, size_t n) {
    // The buffer limits a value to 8 bytes, the size of a double.
    unsigned char b[8];
    memcpy(b, v, n);
    if (s_.big_endian)
      for (size_t i = 0; i < n / 2; ++i) std::swap(b[i], b[n - 1 - i]);
    out_.append(reinterpret_cast<const char*>(b), n);
  }
  OutOptions s_;
  std::string out_;
};

}  // namespace

// Spacing differs by axis (1.5, 2 and 3), as do the fractions, so swapped axes show up. With
// offset 0, the third node along i has x = 3.125. Nodes run with i fastest.
P3dZone make_p3d_zone(int i, int j, int k, float offset, const std::vector<int32_t>& ib) {
  P3dZone z;
  z.i = i, z.j = j, z.k = k;
  for (int c = 0; c < k; ++c)
    for (int b = 0; b < j; ++b)
      for (int a = 0; a < i; ++a) {
        z.x.push_back(offset + 1.5f * static_cast<float>(a) + 0.125f);
        z.y.push_back(2.0f * static_cast<float>(b) + 0.25f);
        z.z.push_back(3.0f * static_cast<float>(c) + 0.5f);
        // The pattern repeats over the nodes: {1, 0} blanks every second one. x has already grown
        // by this node, hence the - 1. An empty pattern leaves the zone without blanking.
        if (!ib.empty()) z.iblank.push_back(ib[(z.x.size() - 1) % ib.size()]);
      }
  return z;
}

std::string write_plot3d_grid(const P3dGridLayout& s) {
  Out o(OutOptions{s.form, s.doubles, s.big_endian, false, s.record_pad});
  if (s.multi) o.record([&] { o.i32(static_cast<int32_t>(s.zones.size())); });
  // The sizes of all zones share one record, ahead of the first zone's data.
  o.record([&] {
    for (const P3dZone& z : s.zones) {
      o.i32(z.i);
      if (s.dims > 1) o.i32(z.j);
      if (s.dims > 2) o.i32(z.k);
    }
  });
  for (const P3dZone& z : s.zones) {
    // Coordinates go out as whole arrays, all x, then y, then z, and the blanking integers close
    // the same record.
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

namespace corvexa_test {

// Creates dims + 2 arrays per zone. A value encodes its array, node and time: array 2, node 5 at
// time 0.5 holds 205.5. Arrays stay distinct while a zone has no more than 100 nodes.
P3dQZone make_p3d_qzone(int i, int j, int k, int dims, float fsmach, float time) {
  P3dQZone z;
  z.i = i, z.j = j, z.k = k;
  z.cond[0] = fsmach;
  z.cond[3] = time;
  int n = i * j * k;
  for (int b = 0; b < dims + 2; ++b) {
    std::vector<float> v;
    for (int m = 0; m < n; ++m) v.push_back(100.0f * static_cast<float>(b) + static_cast<float>(m) + time);
    z.blocks.push_back(v);
  }
  return z;
}

std::string write_plot3d_solution(const P3dSolutionLayout& s) {
  Out o(OutOptions{s.form, s.doubles, s.big_endian, s.fixed12, s.record_pad});
  if (s.multi) o.record([&] { o.i32(static_cast<int32_t>(s.zones.size())); });
  o.record([&] {
    for (const P3dQZone& z : s.zones) {
      o.i32(z.i);
      if (s.dims > 1) o.i32(z.j);
      if (s.dims > 2) o.i32(z.k);
    }
  });
  for (const P3dQZone& z : s.zones) {
    o.record([&] {
      for (float c : z.cond) o.real(c);
    });
    // Ends the line of the four conditions, so that the arrays begin on a new one in fixed
    // 12-column text.
    o.newline();
    o.record([&] {
      for (const auto& b : z.blocks)
        for (float v : b) o.real(v);
    });
    o.newline();
  }
  return o.take();
}

std::string write_plot3d_descriptor(const P3dDescriptorLayout& s) {
  std::string out;
  int comment = 0;
  // Comments are numbered through the whole file, so each one is a different line.
  auto between = [&] {
    if (s.comments_between) out += "# note " + std::to_string(++comment) + "\n";
  };
  for (const std::string& c : s.leading_comments) out += c + "\n";
  if (!s.format_line.empty()) out += s.format_line + "\n";
  between();
  // The counts are written as given, not taken from the variable lists, so a test can make them
  // disagree.
  out += std::to_string(s.nscal) + " " + std::to_string(s.nvect) + " " + std::to_string(s.gchange) + "\n";
  between();
  out += std::to_string(s.step_count) + "\n";
  // A negative count means that no times follow, just the number of steps.
  if (s.step_count >= 0) {
    between();
    for (size_t t = 0; t < s.times.size(); ++t) {
      char b[32];
      snprintf(b, sizeof b, "%g", static_cast<double>(s.times[t]));
      out += b;
      // With times_per_line 0 all times share one line; the last one ends its line in either case.
      bool end_line = s.times_per_line > 0 && (t + 1) % static_cast<size_t>(s.times_per_line) == 0;
      out += end_line || t + 1 == s.times.size() ? "\n" : " ";
    }
  }
  // -3 stands for three steps without times, and 0 is treated as one step.
  int nsteps = s.step_count < 0 ? -s.step_count : (s.step_count == 0 ? 1 : s.step_count);
  if (nsteps > 1) {
    between();
    out += std::to_string(s.first_file) + " " + std::to_string(s.file_inc) + "\n";
  }
  if (s.gchange != 0) {
    between();
    out += s.grid_template + "\n";
  }
  std::vector<const P3dDescVar*> vars;
  for (const auto& v : s.scalars) vars.push_back(&v);
  for (const auto& v : s.vectors) vars.push_back(&v);
  // Drops the last variable line while the counts line stays, so the file ends before the
  // announced number is reached.
  if (s.truncate_vars && !vars.empty()) vars.pop_back();
  for (const P3dDescVar* v : vars) {
    between();
    // Template, type and column numbers are separated by blanks, and the description comes last,
    // when there is one.
    out += v->templ + " " + v->type;
    for (int c : v->columns) out += " " + std::to_string(c);
    if (!v->desc.empty()) out += " " + v->desc;
    out += "\n";
  }
  return out;
}

}  // namespace corvexa_test

namespace corvexa_test {

// Step, column and node can be read off the value: step 2, column 3, node 5 gives 23005. This
// holds for columns below 10 and nodes below 1000.
float p3d_function_value(int step, int column, int node) {
  return 10000.0f * static_cast<float>(step) + 1000.0f * static_cast<float>(column) + static_cast<float>(node);
}

P3dFunctionBlock make_p3d_fblock(int i, int j, int k, int nvars, int first_column, int step) {
  P3dFunctionBlock b;
  b.i = i, b.j = j, b.k = k;
  const int n = i * j * k;
  for (int a = 0; a < nvars; ++a) {
    std::vector<float> v;
    // Nodes count from 1 here, whereas the solution values of make_p3d_qzone count from 0.
    for (int m = 1; m <= n; ++m) v.push_back(p3d_function_value(step, first_column + a, m));
    b.arrays.push_back(v);
  }
  return b;
}

std::string write_plot3d_function(const P3dFunctionLayout& s) {
  Out o(OutOptions{s.form, s.doubles, s.big_endian, s.fixed12, s.record_pad});
  if (s.count_word) o.record([&] { o.i32(static_cast<int32_t>(s.blocks.size())); });
  o.record([&] {
    for (const P3dFunctionBlock& b : s.blocks) {
      o.i32(b.i);
      if (s.dims > 1) o.i32(b.j);
      if (s.dims > 2) o.i32(b.k);
      // Unlike the grid and solution headers, this one also gives the number of arrays after each
      // block's sizes.
      o.i32(static_cast<int32_t>(b.arrays.size()));
    }
  });
  for (const P3dFunctionBlock& b : s.blocks) {
    // All arrays of a block form one record, one after another, so values are not interleaved by
    // node.
    o.record([&] {
      for (const auto& a : b.arrays)
        for (float v : a) o.real(v);
    });
    o.newline();
  }
  return o.take();
}

P3dGridLayout plot3d_grid_at_step(const P3dGridLayout& base, int step) {
  // Works on a copy, so base can serve for every step; x alone is moved, by one unit per step.
  P3dGridLayout g = base;
  for (P3dZone& z : g.zones)
    for (float& x : z.x) x += static_cast<float>(step);
  return g;
}

}  // namespace corvexa_test
