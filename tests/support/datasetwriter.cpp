/*
 * Turns geometry models and case layouts into the complete contents of a file. GeomOut collects
 * the geometry output, while write_geometry decides the order: descriptions, id lines,
 * coordinates, then each part with its sections followed by its block. ASCII output puts the id
 * and values of one node or element on one line, whereas binary output puts all the ids in one
 * record and all the values in the next. The model makers at the end return small inputs for it.
 */
#include "datasetwriter.h"

#include "geomout.h"

#include <cstdio>
#include <cstring>
#include <map>

namespace corvexa_test {

namespace {

std::string fmt_int8(int v) {
  char b[32];
  snprintf(b, sizeof b, "%8d", v);
  return b;
}

std::string fmt_e12(float v) {
  char b[32];
  snprintf(b, sizeof b, "%12.5e", static_cast<double>(v));
  return b;
}

// Only these two modes carry ids; for others such as "assign" the mode line is written, but no ids
// follow.
bool ids_in_file(const std::string& mode) { return mode == "given" || mode == "ignore"; }

void write_values_per_line(GeomOut& out, const std::vector<float>& v, int per_line) {
  for (size_t i = 0; i < v.size(); ++i) {
    out.bytes += fmt_e12(v[i]);
    // Closes full lines and a short last one: 7 values at 6 per line give lines of 6 and 1. An
    // empty list writes nothing, not even a line end.
    if ((i + 1) % static_cast<size_t>(per_line) == 0 || i + 1 == v.size()) out.line_end();
  }
}

}  // namespace

int nodes_per_type(const std::string& type) {
  static const std::map<std::string, int> n = {
      {"point", 1},   {"bar2", 2},      {"bar3", 3},    {"tria3", 3},   {"tria6", 6},    {"quad4", 4},
      {"quad8", 8},   {"tetra4", 4},    {"tetra10", 10}, {"pyramid5", 5}, {"pyramid13", 13}, {"penta6", 6},
      {"penta15", 15}, {"hexa8", 8},    {"hexa20", 20}, {"nsided", 13}};
  auto it = n.find(type);
  // An unknown type gives 0, which as nodes_per makes ElemSection::count() return 0 instead of
  // dividing by it.
  return it == n.end() ? 0 : it->second;
}

std::string write_geometry(const GeomModel& m, const WriteOptions& opt) {
  GeomOut out(opt);
  bool nids = ids_in_file(m.node_mode);
  bool eids = ids_in_file(m.element_mode);
  if (out.binary() && opt.format_record)
    out.text_record(opt.storage == Storage::CBinary ? "C Binary" : "Fortran Binary");
  out.text(m.desc1);
  out.text(m.desc2);
  // An empty mode leaves out the whole line, unlike "off", where the line is written.
  if (!m.node_mode.empty()) out.text("node id " + m.node_mode);
  if (!m.element_mode.empty()) out.text("element id " + m.element_mode);
  out.text("coordinates");
  int n = m.nnodes();
  out.count(n);
  if (out.binary()) {
    if (nids && n > 0) {
      std::vector<uint32_t> w;
      // node_ids must hold at least one id per node here, as the count comes from xyz.
      for (int i = 0; i < n; ++i) w.push_back(static_cast<uint32_t>(m.node_ids[static_cast<size_t>(i)]));
      out.record(w);
    }
    if (n > 0) {
      std::vector<uint32_t> w;
      for (float f : m.xyz) w.push_back(fbits(f));
      out.record(w);
    }
  } else {
    for (int i = 0; i < n; ++i) {
      if (nids) out.bytes += fmt_int8(m.node_ids[static_cast<size_t>(i)]);
      for (int c = 0; c < 3; ++c) out.bytes += fmt_e12(m.xyz[static_cast<size_t>(3 * i + c)]);
      out.line_end();
    }
  }
  for (const GeomPart& p : m.parts) {
    // label_text replaces the number, so a test can write a label that is not a plain integer.
    out.text("part " + (p.label_text.empty() ? std::to_string(p.label) : p.label_text));
    out.text(p.desc);
    for (const ElemSection& s : p.sections) {
      out.text(s.type);
      int cnt = s.count();
      out.count(cnt);
      if (out.binary()) {
        if (cnt == 0) {
          // empty records after a zero count in Fortran storage
          if (opt.storage == Storage::FortranBinary) {
            if (eids) out.record({});
            out.record({});
          }
          // In C binary a zero count is followed directly by the next section, block or part.
          continue;
        }
        if (eids) {
          std::vector<uint32_t> w;
          for (int id : s.ids) w.push_back(static_cast<uint32_t>(id));
          out.record(w);
        }
        std::vector<uint32_t> w;
        for (int c : s.conn) w.push_back(static_cast<uint32_t>(c));
        out.record(w);
      } else {
        for (int e = 0; e < cnt; ++e) {
          if (eids) out.bytes += fmt_int8(s.ids[static_cast<size_t>(e)]);
          // conn holds the elements back to back: for tria3, element 1 takes entries 3 to 5.
          for (int k = 0; k < s.nodes_per; ++k) out.bytes += fmt_int8(s.conn[static_cast<size_t>(e * s.nodes_per + k)]);
          out.line_end();
        }
      }
    }
    if (p.has_block) {
      const GeomBlock& b = p.block;
      // iblanked takes precedence, so second_word is used only for blocks without iblanking.
      out.text(b.iblanked ? "block iblanked" : (b.second_word.empty() ? "block" : "block " + b.second_word));
      if (out.binary()) {
        out.record({static_cast<uint32_t>(b.i), static_cast<uint32_t>(b.j), static_cast<uint32_t>(b.k)});
        // All x, then all y, then all z share a single record.
        std::vector<uint32_t> w;
        for (float f : b.x) w.push_back(fbits(f));
        for (float f : b.y) w.push_back(fbits(f));
        for (float f : b.z) w.push_back(fbits(f));
        out.record(w);
        if (b.iblanked) {
          std::vector<uint32_t> ib;
          for (int v : b.iblank) ib.push_back(static_cast<uint32_t>(v));
          out.record(ib);
        }
      } else {
        out.text_line(fmt_int8(b.i) + fmt_int8(b.j) + fmt_int8(b.k));
        write_values_per_line(out, b.x, 6);
        write_values_per_line(out, b.y, 6);
        write_values_per_line(out, b.z, 6);
        if (b.iblanked) {
          for (size_t i = 0; i < b.iblank.size(); ++i) {
            out.bytes += fmt_int8(b.iblank[i]);
            if ((i + 1) % 10 == 0 || i + 1 == b.iblank.size()) out.line_end();
          }
        }
      }
    }
  }
  return out.bytes;
}

std::string write_case(const CaseLayout& layout) {
  std::string s = "FORMAT\ntype: corvexa\n\nGEOMETRY\nmodel: " + layout.geometry + "\n";
  if (!layout.match.empty()) s += "match: " + layout.match + "\n";
  if (layout.with_time) {
    s += "\nTIME\ntime set: 1\nnumber of steps: " + std::to_string(layout.steps) +
         "\nfilename start number: 0\nfilename increment: 1\ntime values:";
    // Times equal the step numbers: 3 steps give 0.0 1.0 2.0.
    for (int i = 0; i < layout.steps; ++i) s += " " + std::to_string(i) + ".0";
    s += "\n";
  }
  return s;
}

GeomModel model_two_parts_7_and_3() {
  GeomModel m;
  m.xyz = {0, 0, 0.5f, 1, 0, 0.5f, 1, 1, 0.5f, 0, 1, 0.5f, 2, -1, 0.5f};
  GeomPart a;
  a.label = 7;
  a.desc = "left wing";
  // Two sections of the same type in one part, with ids running on from 1, 2 to 3. The ids reach
  // the file only if the caller changes element_mode from its default "assign".
  ElemSection t1{"tria3", 3, {1, 2}, {1, 2, 3, 1, 3, 4}};
  ElemSection t2{"tria3", 3, {3}, {2, 5, 3}};
  a.sections = {t1, t2};
  GeomPart b;
  b.label = 3;
  b.desc = "";  // listed as "Part 2"
  ElemSection q{"quad4", 4, {10}, {1, 2, 3, 4}};
  ElemSection bar{"bar2", 2, {11, 12}, {1, 2, 2, 5}};
  // A section without elements between two filled ones takes the writer through its zero-count
  // path.
  ElemSection empty{"hexa8", 8, {}, {}};
  b.sections = {q, empty, bar};
  m.parts = {a, b};
  return m;
}

GeomModel model_many_labels(int nparts) {
  GeomModel m;
  m.xyz = {0, 0, 0, 1, 0, 0, 0, 1, 0};
  for (int l = 1; l <= nparts; ++l) {
    GeomPart p;
    p.label = l;
    p.desc = "p" + std::to_string(l);
    // The node cycles through the three points: labels 1, 2, 3 and 4 use nodes 2, 3, 1 and 2.
    p.sections = {ElemSection{"point", 1, {l}, {1 + l % 3}}};
    m.parts.push_back(p);
  }
  return m;
}

GeomModel model_blocks(const std::vector<std::vector<int>>& iblank_sets) {
  GeomModel m;
  m.node_mode = "off";
  m.element_mode = "off";
  int label = 1;
  for (const auto& ib : iblank_sets) {
    GeomPart p;
    p.label = label;
    p.desc = "block " + std::to_string(label);
    p.has_block = true;
    GeomBlock& b = p.block;
    // One node per iblank entry along i, so the list length fits i * j * k; an empty set gives a
    // block of 7 nodes without iblanking.
    b.i = static_cast<int>(ib.empty() ? 7 : ib.size());
    b.j = 1;
    b.k = 1;
    b.iblanked = !ib.empty();
    b.iblank = ib;
    for (int n = 0; n < b.i; ++n) {
      // x encodes label and node: the third node of block 2 gets 22. Up to 10 nodes per block, the
      // x values of different blocks do not overlap.
      b.x.push_back(static_cast<float>(label * 10 + n));
      b.y.push_back(static_cast<float>(-n));
      b.z.push_back(static_cast<float>(label));
    }
    m.parts.push_back(p);
    ++label;
  }
  return m;
}

}  // namespace corvexa_test
