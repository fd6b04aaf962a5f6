/*
 * Turns a VarFile into the bytes of one variable file, as text or as binary records depending on
 * the storage in WriteOptions. write_varfile walks the description, the all-nodes block and then
 * the parts with their sections, and hands each item to a VarOut. VarOut makes the choice between
 * text and record item by item, so the walk is the same for every storage; the order of its calls
 * is the file layout.
 */
#include "varfilewriter.h"

#include <cstdio>
#include <cstring>

#include "fixturefiles.h"

namespace corvexa_test {

namespace {

class VarOut {
 public:
  explicit VarOut(const WriteOptions& o)
      : o_(o), rec_(o.storage == Storage::FortranBinary, o.big_endian ? Endian::Big : Endian::Little) {}

  bool binary() const { return o_.storage != Storage::Ascii; }

  void line(const std::string& s) {
    if (binary()) {
      rec_.text(s);
      return;
    }
    text_ += s;
    end_line();
  }
  // Blanks come before the CR, so with two trailing blanks and CRLF a line ends in two spaces, CR,
  // LF.
  void end_line() {
    text_.append(static_cast<size_t>(o_.trailing_blanks), ' ');
    if (o_.crlf) text_ += '\r';
    text_ += '\n';
  }
  void label(int n) {
    if (binary())
      rec_.i32(n);
    else
      line(std::to_string(n));
  }
  void marker(float m) {
    if (binary()) {
      rec_.f32(m);
      return;
    }
    char f[32];
    snprintf(f, sizeof f, "%12.5e", m);
    text_ += f;
    text_ += '\n';  // the marker is read as one field and a single newline
  }
  void ids(const std::vector<int>& v) {
    if (binary()) {
      rec_.ints(std::vector<int32_t>(v.begin(), v.end()));
      return;
    }
    for (int id : v) {
      char f[32];
      snprintf(f, sizeof f, "%10d", id);
      text_ += f;
      end_line();
    }
  }
  // Values of one block: together (c per value, p values per line) or by component.
  void values(const std::vector<float>& v, int c, bool by_component, bool one_per_line) {
    // A trailing remainder smaller than c is not counted, and c = 0 gives no values instead of a
    // division by zero.
    const size_t n = c ? v.size() / static_cast<size_t>(c) : 0;
    if (binary()) {
      std::vector<float> out;
      if (by_component) {
        // Regroups value-major input: with c = 3, x1 y1 z1 x2 y2 z2 becomes x1 x2 y1 y2 z1 z2,
        // sent as a single record.
        for (int k = 0; k < c; ++k)
          for (size_t i = 0; i < n; ++i) out.push_back(v[i * static_cast<size_t>(c) + static_cast<size_t>(k)]);
      } else {
        out = v;
      }
      rec_.floats(out);
      return;
    }
    auto field = [&](float x) {
      char f[32];
      snprintf(f, sizeof f, "%12.5e", x);
      text_ += f;
    };
    if (by_component) {
      const size_t p = one_per_line ? 1 : 6;
      for (int k = 0; k < c; ++k) {
        for (size_t i = 0; i < n; ++i) {
          field(v[i * static_cast<size_t>(c) + static_cast<size_t>(k)]);
          // The test on n closes the line at the end of each component, so 8 values give lines of
          // 6 and 2 before the next component starts.
          if ((i + 1) % p == 0 || i + 1 == n) end_line();
        }
      }
      return;
    }
    // Values per line are chosen so that scalars, vectors and 6-component tensors all fill six
    // fields: 6 x 1, 2 x 3 and 1 x 6.
    const size_t p = c == 1 ? 6 : c == 3 ? 2 : 1;
    for (size_t i = 0; i < n; ++i) {
      for (int k = 0; k < c; ++k) field(v[i * static_cast<size_t>(c) + static_cast<size_t>(k)]);
      if ((i + 1) % p == 0 || i + 1 == n) end_line();
    }
  }
  std::string bytes() const { return binary() ? rec_.bytes() : text_; }

 private:
  // Held by reference, so the options must outlive the VarOut.
  const WriteOptions& o_;
  RecordWriter rec_;
  std::string text_;
};

}  // namespace

std::string write_varfile(const VarFile& file, const WriteOptions& opt) {
  VarOut out(opt);
  out.line(file.desc);
  const int c = file.components;
  if (!file.all_nodes.empty()) out.values(file.all_nodes, c, false, false);
  for (const VarPart& part : file.parts) {
    if (file.vesk) {
      out.line("part");
      out.label(part.label);
    } else {
      out.line("part " + std::to_string(part.label));
    }
    for (const VarSection& s : part.sections) {
      std::string header = s.keyword;
      if (s.undef) header += " undef";
      if (s.partial) header += " partial";
      out.line(header);
      if (s.undef) out.marker(s.marker);
      if (s.partial) {
        // The count is written even when it is 0; only the index list is then left out, which
        // avoids an empty record in binary.
        out.label(static_cast<int>(s.ids.size()));
        if (!s.ids.empty()) out.ids(s.ids);
      }
      bool by_component = file.vesk || s.keyword == "block";
      out.values(s.values, c, by_component, file.vesk);
    }
  }
  return out.bytes();
}

std::vector<float> field_values(int n, int components, float (*f)(int, int)) {
  std::vector<float> v;
  for (int i = 1; i <= n; ++i)
    for (int k = 0; k < components; ++k) v.push_back(f(i, k));
  return v;
}

}  // namespace corvexa_test
