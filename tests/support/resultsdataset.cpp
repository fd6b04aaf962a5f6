/*
 * Writes a four-part, one-step case dataset whose stored numbers follow from node, component and
 * element indices, then opens it through a server session. The value functions fill the files and
 * are also public, so expected results can be computed without reading the files back. Global
 * nodes are numbered part after part, and first_node gives the start of each range to the geometry
 * code. The dataset must be written before it is opened from the same directory.
 */
#include "resultsdataset.h"

#include "casewriter.h"
#include "datasetwriter.h"
#include "varfilewriter.h"

namespace corvexa_test {

namespace {

// 4 + 10 + 8 + 6 = 28 nodes, added in the order in which first_node lays out the ranges.
constexpr int kNodesTotal = kSurfNodes + kPointsNodes + kVolNodes + kTria6Nodes;

GeomPart part(int label, const char* desc, std::vector<ElemSection> sections) {
  GeomPart p;
  p.label = label;
  p.desc = desc;
  p.sections = std::move(sections);
  return p;
}

GeomModel model() {
  GeomModel m;
  for (int g = 1; g <= kNodesTotal; ++g) {
    // Positions come from the node number, so node 7 lies at (7, 1, 2).
    m.xyz.push_back(static_cast<float>(g));
    m.xyz.push_back(static_cast<float>(g % 3));
    m.xyz.push_back(static_cast<float>(g % 5));
  }
  // The hexahedron is a unit cube so its border is a closed box.
  const float cube[8][3] = {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}, {0, 0, 1}, {1, 0, 1}, {1, 1, 1}, {0, 1, 1}};
  // Overwrites the generated positions of nodes 15 to 22. Node 15 starts at index 3 * 14 = 42, and
  // the shift puts the cube between 50 and 51 on each axis.
  for (int k = 0; k < 8; ++k)
    for (int a = 0; a < 3; ++a) m.xyz[static_cast<size_t>(3 * (first_node(kVolPart) - 1 + k) + a)] = cube[k][a] + 50.0f;
  GeomPart surf = part(kSurfPart, "surface", {ElemSection{"tria3", 3, {}, {1, 2, 3, 1, 3, 4}}});
  const int p0 = first_node(kPointsPart);
  ElemSection points{"point", 1, {}, {}};
  for (int k = 0; k < kPointsNodes; ++k) points.conn.push_back(p0 + k);
  ElemSection tris{"tria3", 3, {}, {}};
  // Consecutive triangles share two nodes: the first is 5, 6, 7 and the last 9, 10, 11. Nodes 12
  // to 14 belong to point elements only.
  for (int k = 0; k < 5; ++k)
    for (int j = 0; j < 3; ++j) tris.conn.push_back(p0 + k + j);
  GeomPart pts = part(kPointsPart, "points", {points, tris});
  const int v0 = first_node(kVolPart);
  ElemSection hex{"hexa8", 8, {}, {}};
  for (int k = 0; k < 8; ++k) hex.conn.push_back(v0 + k);
  GeomPart vol = part(kVolPart, "volume", {hex});
  const int t0 = first_node(kTria6Part);
  ElemSection t6{"tria6", 6, {}, {}};
  for (int k = 0; k < 6; ++k) t6.conn.push_back(t0 + k);
  GeomPart tr6 = part(kTria6Part, "tria6", {t6});
  m.parts = {surf, pts, vol, tr6};
  return m;
}

// The part argument is just the key for elem_value. It need not be a part label, which is how two
// sections of one part can get different values.
VarSection section(const char* keyword, int part, int n) {
  VarSection s;
  s.keyword = keyword;
  for (int e = 0; e < n; ++e) s.values.push_back(elem_value(part, e));
  return s;
}

CaseVariable var(const char* type_ref, const std::string& desc, const std::string& file) {
  CaseVariable v;
  v.type_ref = type_ref;
  v.tset = 1;
  v.desc = desc;
  v.file = file;
  return v;
}

}  // namespace

// Six components add at most 1.25, less than the 1.5 between nodes, so no two node and component
// pairs share a value. Node 4, component 2 gives 6.5.
float node_value(int g, int k) { return 1.5f * static_cast<float>(g) + 0.25f * static_cast<float>(k); }
// Element 1 of part 3 would give 301.5. The triangles of the points part use key 20 and start at
// 2000.5, clear of the point elements that start at 200.5.
float elem_value(int part, int e) { return 100.0f * static_cast<float>(part) + static_cast<float>(e) + 0.5f; }
float imag_value(int g) { return -2.0f * static_cast<float>(g); }
int first_node(int part) {
  switch (part) {
    case kSurfPart: return 1;
    case kPointsPart: return 1 + kSurfNodes;
    case kVolPart: return 1 + kSurfNodes + kPointsNodes;
    // Any label other than the first three gets the start of the tria6 range, node 23.
    default: return 1 + kSurfNodes + kPointsNodes + kVolNodes;
  }
}

void write_results_dataset(const std::string& dir) {
  const WriteOptions o;
  write_file(dir + "/r.geo", write_geometry(model(), o));
  auto per_node = [&](const std::string& name, int c, float (*f)(int, int)) {
    VarFile v;
    v.desc = name;
    v.components = c;
    // Covers all 28 nodes in one run, so the field is defined on every part.
    v.all_nodes = field_values(kNodesTotal, c, f);
    write_file(dir + "/" + name, write_varfile(v, o));
  };
  per_node("p.var", 1, [](int g, int k) { return node_value(g, k); });
  per_node("u.var", 3, [](int g, int k) { return node_value(g, k); });
  per_node("t.var", 6, [](int g, int k) { return node_value(g, k); });
  per_node("zi.var", 1, [](int g, int) { return imag_value(g); });
  per_node("l.var", 1, [](int g, int) { return 3.0f * static_cast<float>(g); });
  VarFile e;
  e.desc = "element scalar";
  // Parts and sections follow the order of the geometry, points before triangles in the second
  // part, and the counts must match the elements built in model().
  e.parts = {VarPart{kSurfPart, {section("tria3", kSurfPart, 2)}},
             VarPart{kPointsPart, {section("point", kPointsPart, kPointsNodes), section("tria3", kPointsTriaKey, 5)}},
             VarPart{kVolPart, {section("hexa8", kVolPart, 1)}},
             VarPart{kTria6Part, {section("tria6", kTria6Part, 1)}}};
  write_file(dir + "/e.var", write_varfile(e, o));

  CaseDescription d;
  d.geometry.model = "r.geo";
  d.time_sets = {CaseTimeSet{1, "", 1, -1, -1, {}, {kStepTime}}};
  // The constant has no file; its value stands in the case file itself.
  CaseVariable k = var("constant per case", "k", "");
  k.values = {kConstValue};
  // The complex variable shares p.var with the scalar "p" and adds zi.var as its second file, so
  // node 2 holds the pair 3 and -4.
  CaseVariable z = var("complex scalar per node", "z", "p.var");
  z.ifile = "zi.var";
  z.freq = "50.0";
  d.variables = {var("scalar per node", "p", "p.var"),   var("scalar per element", "e", "e.var"),
                 var("vector per node", "u", "u.var"),   var("tensor symm per node", "t", "t.var"),
                 k,                                      z,
                 var("scalar per node", kLongName, "l.var")};
  write_file(dir + "/r.case", case_file_text(d));
}

bool open_results_dataset(ServerSession& s, const std::string& dir) {
  if (!read_case_files(s, dir, "r.case", "r.geo")) return false;
  BuiltParts b = create_parts(s, {kSurfPart, kPointsPart, kVolPart, kTria6Part});
  // Success also requires that the parts got client numbers 1 to 4 in label order.
  return s.ok() && b.status == 0 && b.clients == std::vector<int>({1, 2, 3, 4});
}

}  // namespace corvexa_test
