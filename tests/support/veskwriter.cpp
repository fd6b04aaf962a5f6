/*
 * Serialises a VeskModel to geometry bytes and builds the small models that tests start from.
 * write_vesk first reads the id kinds from the header lines, then writes descriptions, header and
 * parts in order, passing a VeskOut through the section, coordinate and block writers. VeskOut
 * collects everything in its bytes member, as fixed-width text or as records. Count overrides
 * change the written number without changing the lists, so a test can produce a file whose counts
 * disagree with its data.
 */
#include "veskwriter.h"

#include <cstdio>

#include "geomout.h"

namespace corvexa_test {

namespace {

std::string i10(int v) {
  char b[32];
  snprintf(b, sizeof b, "%10d", v);
  return b;
}

// A negative value such as -1.00000e+00 fills all 12 characters, so neighbouring fields may touch
// and have to be read by width, not by blanks.
std::string e12(float v) {
  char b[32];
  snprintf(b, sizeof b, "%12.5e", static_cast<double>(v));
  return b;
}

// Other kinds, such as "off", "assign" or an empty one, mean that no id lists are written.
bool ids_in_file(const std::string& kind) { return kind == "given" || kind == "ignore"; }

// Third word of the last header line beginning with `first`.
std::string id_kind(const std::vector<std::string>& header, const std::string& first) {
  std::string kind;
  for (const std::string& line : header) {
    char w0[64] = "", w1[64] = "", w2[64] = "";
    // The widths of 63 leave room for the terminator. Shorter lines are skipped and a later match
    // replaces an earlier one: "node id given" yields "given", no match yields an empty kind.
    if (sscanf(line.c_str(), "%63s %63s %63s", w0, w1, w2) == 3 && first == w0) kind = w2;
  }
  return kind;
}

class VeskOut : public GeomOut {
 public:
  explicit VeskOut(const WriteOptions& o) : GeomOut(o) {}
  // In binary the whole list is one record and per_line has no effect. In ASCII a line ends only
  // after a full group, so the size should be a multiple of per_line, which must not be 0 for a
  // non-empty list.
  void ints(const std::vector<int>& v, int per_line) {
    if (binary()) {
      std::vector<uint32_t> w(v.begin(), v.end());
      record(w);
      return;
    }
    for (size_t n = 0; n < v.size(); ++n) {
      bytes += i10(v[n]);
      if ((n + 1) % static_cast<size_t>(per_line) == 0) line_end();
    }
  }
  void floats(const std::vector<float>& v) {
    if (binary()) {
      std::vector<uint32_t> w;
      for (float f : v) w.push_back(fbits(f));
      record(w);
      return;
    }
    for (float f : v) {
      bytes += e12(f);
      line_end();
    }
  }
  void number(int v) {
    if (binary())
      record({static_cast<uint32_t>(v)});
    else
      text_line(i10(v));
  }
};

void write_section(VeskOut& out, const VeskSection& s, bool eids) {
  out.text(s.type);
  // INT_MIN marks "not set", which leaves 0 and negative numbers usable as overrides.
  int m = s.count_override != INT_MIN ? s.count_override : s.count();
  out.number(m);
  // With a count of 0 or less, ASCII and C binary stop after the number, even if the lists hold
  // data. Fortran binary goes on and hands its lists to record, empty ones included.
  if (!out.binary() && m <= 0) return;
  if (out.binary() && m <= 0 && !out.fortran()) return;
  if (eids) out.ints(s.ids, 1);
  if (s.type == "nsided") {
    out.ints(s.nsided_counts, 1);
    if (out.binary()) {
      out.ints(s.conn, 1);  // one record for the whole section
    } else {
      // Runs through conn across all elements: counts {3, 4} take entries 0-2 for the first line
      // and 3-6 for the second. The counts must not add up to more than conn holds.
      size_t at = 0;
      for (int c : s.nsided_counts) {
        for (int k = 0; k < c; ++k) out.bytes += i10(s.conn[at++]);
        out.line_end();
      }
    }
    return;
  }
  out.ints(s.conn, nodes_per_type(s.type));
}

void write_coords(VeskOut& out, const VeskPart& p, bool nids) {
  out.text("coordinates");
  int n = p.coord_count_override != INT_MIN ? p.coord_count_override : p.nnodes();
  out.number(n);
  // Tests the real node count, not the override: a part without nodes and an override of 5 writes
  // the 5 and nothing after it.
  if (p.nnodes() == 0) return;
  if (nids) out.ints(p.node_ids, 1);
  out.floats(p.x);
  out.floats(p.y);
  out.floats(p.z);
}

void write_block(VeskOut& out, const VeskBlock& b) {
  std::string line = "block";
  // Selects the word order, "block rectilinear iblanked" against "block iblanked rectilinear";
  // this flag alone also turns the iblank list on.
  if (b.kind_before_iblanked) {
    line += " " + b.kind + " iblanked";
  } else {
    if (b.iblanked) line += " iblanked";
    if (!b.kind.empty()) line += " " + b.kind;
  }
  out.text(line);
  if (out.binary())
    out.record({static_cast<uint32_t>(b.i), static_cast<uint32_t>(b.j), static_cast<uint32_t>(b.k)});
  else
    out.text_line(i10(b.i) + i10(b.j) + i10(b.k));
  if (b.kind == "uniform") {
    // Reorders the {start, step} pairs into three starts followed by three steps: x = {1, 0.5}, y
    // = {2, 1}, z = {3, 2} becomes 1 2 3 0.5 1 2. Each of x, y and z needs two entries.
    std::vector<float> six = {b.x[0], b.y[0], b.z[0], b.x[1], b.y[1], b.z[1]};
    out.floats(six);
  } else {
    out.floats(b.x);
    out.floats(b.y);
    out.floats(b.z);
  }
  if (b.iblanked || b.kind_before_iblanked) out.ints(b.iblank, 1);
}

}  // namespace

int VeskSection::count() const {
  if (type == "nsided") return static_cast<int>(nsided_counts.size());
  int per = nodes_per_type(type);
  // Whole elements only; a type with 0 nodes counts as 0 elements instead of dividing by zero.
  return per ? static_cast<int>(conn.size()) / per : 0;
}

std::string write_vesk(const VeskModel& m, const WriteOptions& opt) {
  VeskOut out(opt);
  bool nids = ids_in_file(id_kind(m.header, "node"));
  bool eids = ids_in_file(id_kind(m.header, "element"));
  if (out.binary() && opt.format_record)
    out.text_record(opt.storage == Storage::CBinary ? "C Binary" : "Fortran Binary");
  out.text(m.desc1);
  out.text(m.desc2);
  for (const std::string& h : m.header) {
    out.text(h);
    // Only this exact line brings the six values: one record in binary, three min/max lines in
    // ASCII.
    if (h != "extents") continue;
    if (out.binary()) {
      std::vector<uint32_t> w;
      for (float f : m.extents) w.push_back(fbits(f));
      out.record(w);
    } else {
      for (int a = 0; a < 3; ++a) out.text_line(e12(m.extents[2 * a]) + e12(m.extents[2 * a + 1]));
    }
  }
  for (const VeskPart& p : m.parts) {
    out.text("part");
    out.number(p.label);
    out.text(p.desc);
    // A block part ends here, so its coordinates, sections and raw lines are ignored even though
    // has_coords defaults to true.
    if (p.has_block) {
      write_block(out, p.block);
      continue;
    }
    if (p.has_coords && !p.coords_after_sections) write_coords(out, p, nids);
    for (const VeskSection& s : p.sections) write_section(out, s, eids);
    if (p.has_coords && p.coords_after_sections) write_coords(out, p, nids);
    for (const std::string& r : p.raw_lines) out.text(r);
  }
  if (!m.trailer.empty()) out.text(m.trailer);
  return out.bytes;
}

// extra lands between the model line and the TIME section, so it can add lines to GEOMETRY or
// whole sections of its own. Two steps give the time values "0.0 1.0".
std::string write_vesk_case(const std::string& geometry, int steps, const std::string& extra) {
  std::string s = "FORMAT\ntype: corvexa vesk\n\nGEOMETRY\nmodel: " + geometry + "\n" + extra +
                  "\nTIME\ntime set: 1\nnumber of steps: " + std::to_string(steps) +
                  "\nfilename start number: 0\nfilename increment: 1\ntime values:";
  for (int i = 0; i < steps; ++i) s += " " + std::to_string(i) + ".0";
  return s + "\n";
}

VeskModel vesk_two_parts_7_and_3() {
  VeskModel m;
  VeskPart a;
  a.label = 7;
  a.desc = "left wing";
  // a strip of 12 triangles over 14 nodes at z = 2, x from 10
  for (int n = 0; n < 14; ++n) {
    // Integer division pairs the nodes: 0 and 1 share x = 10, 12 and 13 share x = 16, while y
    // alternates between -3 and -2.
    a.x.push_back(10.0f + static_cast<float>(n / 2));
    a.y.push_back(static_cast<float>(n % 2) - 3.0f);
    a.z.push_back(2.0f);
  }
  VeskSection s1{"tria3", {}, {}, {}};
  VeskSection s2{"tria3", {}, {}, {}};
  for (int t = 0; t < 12; ++t) {
    // Splits the strip into two sections of the same type, with ids 100-104 and 105-111. The
    // default header says "assign", so these ids reach the file only if a test changes it.
    VeskSection& s = t < 5 ? s1 : s2;
    s.ids.push_back(100 + t);
    s.conn.insert(s.conn.end(), {t + 1, t + 2, t + 3});
  }
  a.sections = {s1, s2};
  VeskPart b;
  b.label = 3;
  b.desc = "tail";
  b.x = {-1, 0, 0, -1};
  b.y = {5, 5, 6, 6};
  b.z = {2.5f, 2.5f, 2.5f, 3.0f};
  b.sections = {VeskSection{"quad4", {9}, {1, 2, 3, 4}, {}}};
  m.parts = {a, b};
  return m;
}

VeskModel vesk_three_blocks(bool iblanked) {
  VeskModel m;
  m.header = {"node id off", "element id off"};
  VeskPart c;
  c.label = 1;
  c.desc = "curvilinear";
  c.has_block = true;
  c.block.kind = "curvilinear";
  c.block.i = 3;
  c.block.j = 2;
  c.block.k = 1;
  // i runs fastest: n = 4 is i = 1, j = 1 and gets x = 1, y = 21.
  for (int n = 0; n < 6; ++n) {
    c.block.x.push_back(static_cast<float>(n % 3));
    c.block.y.push_back(static_cast<float>(n / 3) + 20.0f);
    c.block.z.push_back(-4.0f);
  }
  VeskPart r;
  r.label = 2;
  r.desc = "rectilinear";
  r.has_block = true;
  r.block.kind = "rectilinear";
  r.block.i = 2;
  r.block.j = 3;
  r.block.k = 2;
  r.block.x = {7, 8};
  r.block.y = {21, 22, 23};
  r.block.z = {-5, -3};
  VeskPart u;
  u.label = 3;
  u.desc = "uniform";
  u.has_block = true;
  u.block.kind = "uniform";
  u.block.i = 2;
  u.block.j = 2;
  u.block.k = 3;
  u.block.x = {1, 0.5f};
  u.block.y = {2, 1};
  u.block.z = {3, 2};
  m.parts = {c, r, u};
  // Each list has i x j x k entries, 6, 12 and 12, and must follow any change of the block sizes
  // above.
  if (iblanked) {
    m.parts[0].block.iblanked = true;
    m.parts[0].block.iblank = {1, 1, 1, 1, 1, 1};
    m.parts[1].block.iblanked = true;
    m.parts[1].block.iblank = {0, 1, 1, 0, 1, 1, 0, 1, 1, 1, 1, 1};
    m.parts[2].block.iblanked = true;
    m.parts[2].block.iblank = {5, 5, 5, 5, 5, 5, 5, 5, 5, 5, 5, 5};
  }
  return m;
}

VeskModel vesk_hexa_cube(int c) {
  VeskModel m;
  m.header = {"node id off", "element id off"};
  VeskPart p;
  p.label = 1;
  p.desc = "cube";
  int n = c + 1;
  for (int k = 0; k < n; ++k)
    for (int j = 0; j < n; ++j)
      for (int i = 0; i < n; ++i) {
        p.x.push_back(static_cast<float>(i));
        p.y.push_back(static_cast<float>(j));
        p.z.push_back(static_cast<float>(k));
      }
  VeskSection h{"hexa8", {}, {}, {}};
  // 1-based number matching the push order of the coordinates, i fastest. For c = 2, n is 3 and
  // the first cell is 1 2 5 4 10 11 14 13.
  auto node = [n](int i, int j, int k) { return 1 + i + n * (j + n * k); };
  h.conn.reserve(static_cast<size_t>(8) * c * c * c);
  for (int k = 0; k < c; ++k)
    for (int j = 0; j < c; ++j)
      for (int i = 0; i < c; ++i)
        h.conn.insert(h.conn.end(), {node(i, j, k), node(i + 1, j, k), node(i + 1, j + 1, k), node(i, j + 1, k),
                                     node(i, j, k + 1), node(i + 1, j, k + 1), node(i + 1, j + 1, k + 1),
                                     node(i, j + 1, k + 1)});
  p.sections = {h};
  m.parts = {p};
  return m;
}

}  // namespace corvexa_test
