/*
 * Writes a one-step dataset of three single-element parts to disk and loads it again through a
 * server session. One table drives the variable files, the case entries and the activation
 * commands, so all of them follow the same variable order. Node fields are sampled at the global
 * nodes, element fields once per part. The dataset has to be written before it is opened from the
 * same directory, and opening goes in a fixed order: read the files, build the parts, activate the
 * variables.
 */
#include "support/reducecase.h"

#include <array>
#include <vector>

#include "support/casesession.h"
#include "support/casewriter.h"
#include "support/datasetwriter.h"
#include "support/varfilewriter.h"

namespace corvexa_test {

namespace {

using P3 = std::array<float, 3>;
using Values = std::vector<float>;

// Global nodes: square 1-4, cube 5-12, bar 13-14.
const std::vector<P3>& nodes() {
  // Parts share no nodes: the square and the cube base coincide in space but keep their own
  // numbers, so node 1 and node 5 are both (0, 0, 0).
  static const std::vector<P3> n = {
      {0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0},                                              // square
      {0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}, {0, 0, 1}, {1, 0, 1}, {1, 1, 1}, {0, 1, 1},  // cube
      {0, 0, 0}, {2, 0, 0},                                                                    // bar
  };
  return n;
}

struct VarDef {
  const char* type_ref;
  const char* name;
  int components;
  Values (*node)(const P3&);  // per node: the value at the point; per element: the value
};

// Row v - 1 describes enum value v: RV_UX is 8 and Table[7] is "ux". RV_OFF is the last enum
// value, so it sizes the table to 14 rows. A new variable needs its enum value and its row at the
// same position.
const VarDef Table[RV_OFF] = {
    {"scalar per node", "x", 1, [](const P3& p) { return Values{p[0]}; }},
    {"vector per node", "w", 3, [](const P3&) { return Values{0, 0, 2}; }},
    {"vector per node", "vy", 3, [](const P3&) { return Values{0, 3, 0}; }},
    {"scalar per element", "pe", 1, [](const P3&) { return Values{1}; }},
    {"scalar per node", "s3", 1, [](const P3&) { return Values{3}; }},
    {"scalar per node", "p2", 1, [](const P3&) { return Values{2}; }},
    {"vector per node", "u0", 3, [](const P3&) { return Values{0, 0, 0}; }},
    {"vector per node", "ux", 3, [](const P3& p) { return Values{p[0], 0, 0}; }},
    {"scalar per node", "zero", 1, [](const P3&) { return Values{0}; }},
    {"vector per node", "fz", 3, [](const P3&) { return Values{0, 0, 1}; }},
    {"vector per node", "vt", 3, [](const P3&) { return Values{1, 0, 0}; }},
    {"vector per element", "uxe", 3, [](const P3&) { return Values{0.5f, 0, 0}; }},
    {"scalar per element", "p2e", 1, [](const P3&) { return Values{2}; }},
    {"vector per node", "off", 3, [](const P3&) { return Values{0, 0, 2}; }},
};

// Connectivity holds 1-based numbers into the global node list, so the order of nodes() and these
// lists must change together.
GeomModel model() {
  GeomModel m;
  for (const P3& p : nodes()) m.xyz.insert(m.xyz.end(), p.begin(), p.end());
  GeomPart sq;
  sq.label = kReduceSquare;
  sq.desc = "square";
  sq.sections = {ElemSection{"quad4", 4, {}, {1, 2, 3, 4}}};
  GeomPart cube;
  cube.label = kReduceCube;
  cube.desc = "cube";
  cube.sections = {ElemSection{"hexa8", 8, {}, {5, 6, 7, 8, 9, 10, 11, 12}}};
  GeomPart bar;
  bar.label = kReduceBar;
  bar.desc = "bar";
  bar.sections = {ElemSection{"bar2", 2, {}, {13, 14}}};
  m.parts = {sq, cube, bar};
  return m;
}

VarFile var_file(const VarDef& v) {
  VarFile f;
  f.desc = v.name;
  f.components = v.components;
  // The type text alone decides the layout: "scalar per element" contains "element", and any text
  // without that word is handled as per node.
  const bool per_element = std::string(v.type_ref).find("element") != std::string::npos;
  if (!per_element) {
    for (const P3& p : nodes()) {
      Values x = v.node(p);
      // Components are stored node by node, so a vector over the 14 nodes gives 42 floats.
      f.all_nodes.insert(f.all_nodes.end(), x.begin(), x.end());
    }
    return f;
  }
  const std::pair<int, const char*> parts[] = {{kReduceSquare, "quad4"}, {kReduceCube, "hexa8"}, {kReduceBar, "bar2"}};
  for (const auto& [label, keyword] : parts) {
    VarSection s;
    s.keyword = keyword;
    // Each part has exactly one element, so a single call fills the section. The point passed is a
    // placeholder, since the per-element rows of the table ignore it.
    s.values = v.node(P3{0, 0, 0});
    f.parts.push_back(VarPart{label, {s}});
  }
  return f;
}

}  // namespace

void write_reduce_dataset(const std::string& dir) {
  const WriteOptions o;
  write_file(dir + "/reduce.geo", write_geometry(model(), o));
  CaseDescription d;
  d.geometry.model = "reduce.geo";
  for (const VarDef& v : Table) {
    CaseVariable c;
    c.type_ref = v.type_ref;
    c.desc = v.name;
    c.file = std::string(v.name) + ".var";
    write_file(dir + "/" + c.file, write_varfile(var_file(v), o));
    d.variables.push_back(c);
  }
  write_file(dir + "/" + kReduceCase, case_file_text(d));
}

bool open_reduce_dataset(ServerSession& s, const std::string& dir) {
  if (!read_case_files(s, dir, kReduceCase, "reduce.geo")) return false;
  BuiltParts b = create_parts(s, {kReduceSquare, kReduceCube, kReduceBar});
  // The client numbers must come back equal to the file labels and in this order, because the
  // constants serve as both.
  if (!s.ok() || b.status != 0 || b.clients != std::vector<int>({kReduceSquare, kReduceCube, kReduceBar})) return false;
  for (int v = 1; v <= RV_COUNT; ++v) {
    // The component count picks the command. The loop ends at RV_COUNT (13), which leaves row 14,
    // "off", in the case but not activated.
    s.command(Table[v - 1].components == 3 ? "add vector" : "add scalar");
    s.send_int(v);
    if (s.recv_int() != 0) return false;
  }
  return s.ok();
}

}  // namespace corvexa_test
