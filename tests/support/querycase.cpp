/*
 * Generates a structured-grid dataset on disk and drives a server session through loading it, with
 * field values that follow closed formulas a test can evaluate itself. write_query_case writes the
 * geometry, then a file per variable and step, then the case file naming them; open_query_case
 * runs it before starting the server, then reads the case, builds the parts and activates the
 * variables. The id and value functions at the top feed the written files, so changing a formula
 * there changes the data too.
 */
#include "support/querycase.h"

#include "support/casesession.h"
#include "support/casewriter.h"
#include "support/datasetwriter.h"
#include "support/varfilewriter.h"

namespace corvexa_test {

// The transient form ignores y and z and is 0 everywhere at time 0; the other form ignores t, so
// its steps all hold the same values.
float query_f(const QueryCase& c, float x, float y, float z, float t) { return c.transient ? t * x : x + y + z; }
int query_node_id(int node) { return 100 + node; }
int query_elem_id(int elem) { return 500 + elem; }
float query_ef(float t, int elem) { return 1000.0f * t + static_cast<float>(elem); }

namespace {

// Keeps a reference to the case, so a Grid must not outlive it.
struct Grid {
  const QueryCase& c;
  int nodes() const { return (c.nx + 1) * (c.ny + 1) * (c.nz + 1); }
  // There is one more node than cells along each axis. With nx = ny = 3, node(1, 2, 1) is 1 + 1 +
  // 4 * (2 + 4 * 1) = 26.
  int node(int i, int j, int k) const { return 1 + i + (c.nx + 1) * (j + (c.ny + 1) * k); }
  // Inverts node(): for 26 with nx = ny = 3, m is 25, so i = 25 % 4 = 1, j = 6 % 4 = 2 and k = 25
  // / 16 = 1. The divisions need nx, ny and nz to be at least 1.
  void xyz(int n, float* p) const {
    int m = n - 1, i = m % (c.nx + 1), j = (m / (c.nx + 1)) % (c.ny + 1), k = m / ((c.nx + 1) * (c.ny + 1));
    p[0] = c.lx * static_cast<float>(i) / static_cast<float>(c.nx);
    p[1] = c.ly * static_cast<float>(j) / static_cast<float>(c.ny);
    p[2] = c.lz * static_cast<float>(k) / static_cast<float>(c.nz);
  }
};

GeomModel grid_model(const QueryCase& c) {
  Grid g{c};
  GeomModel m;
  m.node_mode = "given";
  m.element_mode = "given";
  for (int n = 1; n <= g.nodes(); ++n) {
    float p[3];
    g.xyz(n, p);
    m.xyz.insert(m.xyz.end(), p, p + 3);
    m.node_ids.push_back(query_node_id(n));
  }
  GeomPart part;
  part.label = QUERY_GRID_LABEL;
  part.desc = "grid";
  ElemSection hex{"hexa8", 8, {}, {}};
  int e = 0;
  for (int k = 0; k < c.nz; ++k)
    for (int j = 0; j < c.ny; ++j)
      for (int i = 0; i < c.nx; ++i) {
        // Corners run around the lower k face, then around the upper one in the same sense. The
        // first cell of a 3 x 3 x 3 grid gets 1, 2, 6, 5, 17, 18, 22, 21.
        const int v[8] = {g.node(i, j, k),         g.node(i + 1, j, k),         g.node(i + 1, j + 1, k),
                          g.node(i, j + 1, k),     g.node(i, j, k + 1),         g.node(i + 1, j, k + 1),
                          g.node(i + 1, j + 1, k + 1), g.node(i, j + 1, k + 1)};
        for (int n : v) hex.conn.push_back(query_node_id(n));  // connectivity names node ids
        hex.ids.push_back(query_elem_id(++e));
      }
  // The section and the part are copied here, so both must be complete by now.
  part.sections = {hex};
  m.parts = {part};
  if (c.bar_part) {
    GeomPart bars;
    bars.label = QUERY_BAR_LABEL;
    bars.desc = "bars";
    ElemSection b{"bar2", 2, {}, {}};
    for (int i = 0; i < c.nx; ++i) {
      b.conn.push_back(query_node_id(g.node(i, 0, 0)));
      b.conn.push_back(query_node_id(g.node(i + 1, 0, 0)));
      // Bar ids start at 10500 and stay clear of the hexa ids as long as the grid has fewer than
      // 10000 cells.
      b.ids.push_back(query_elem_id(10000 + i));
    }
    bars.sections = {b};
    m.parts.push_back(bars);
  }
  return m;
}

// `which` is the variable's index in the table of write_query_case, and `comps` must equal the
// number of floats its branch appends per node.
VarFile node_file(const QueryCase& c, int comps, float t, int s, int which) {
  Grid g{c};
  VarFile f;
  f.components = comps;
  for (int n = 1; n <= g.nodes(); ++n) {
    float p[3];
    g.xyz(n, p);
    switch (which) {
      case 0: f.all_nodes.push_back(query_f(c, p[0], p[1], p[2], t)); break;
      case 1: f.all_nodes.push_back(10.0f * static_cast<float>(s + 1)); break;
      case 2: f.all_nodes.insert(f.all_nodes.end(), {p[0], 2 * p[1], 3 * p[2]}); break;
      default: f.all_nodes.insert(f.all_nodes.end(), {p[0], p[1], p[2], 1.0f, 2.0f, 3.0f}); break;
    }
  }
  return f;
}

VarFile elem_file(const QueryCase& c, float t) {
  VarFile f;
  VarSection s;
  s.keyword = "hexa8";
  for (int e = 1; e <= c.nx * c.ny * c.nz; ++e) s.values.push_back(query_ef(t, e));
  VarPart p;
  p.label = QUERY_GRID_LABEL;
  p.sections = {s};
  f.parts = {p};
  if (c.bar_part) {
    VarSection b;
    b.keyword = "bar2";
    // Negative and independent of time, so a bar value can't be mistaken for a grid value at times
    // of 0 or later.
    for (int e = 1; e <= c.nx; ++e) b.values.push_back(-static_cast<float>(e));
    VarPart q;
    q.label = QUERY_BAR_LABEL;
    q.sections = {b};
    f.parts.push_back(q);
  }
  return f;
}

}  // namespace

void write_query_case(const std::string& dir, const QueryCase& c) {
  write_file(dir + "/" + QUERY_GEOMETRY, write_geometry(grid_model(c), WriteOptions{}));
  CaseDescription d;
  d.geometry.model = QUERY_GEOMETRY;
  d.geometry.model_tset = 1;
  CaseTimeSet ts;
  ts.nsteps = static_cast<int>(c.times.size());
  // Start 0 and increment 1 number the files 0, 1, 2, matching the step index put into each file
  // name below.
  ts.start = 0;
  ts.increment = 1;
  ts.times = c.times;
  d.time_sets = {ts};
  struct V {
    const char* type_ref;
    const char* name;
  } vars[] = {{"scalar per node", "f"},
              {"scalar per node", "g"},
              {"vector per node", "vel"},
              {"tensor symm per node", "ten"},
              {"scalar per element", "ef"}};
  // Runs in step with the table: it picks the formula and the component count, so reordering the
  // entries means changing both, and the QV_ slots as well.
  int which = 0;
  for (const V& v : vars) {
    for (size_t s = 0; s < c.times.size(); ++s) {
      const float t = c.times[s];
      VarFile f = which == 4 ? elem_file(c, t) : node_file(c, which == 2 ? 3 : which == 3 ? 6 : 1, t, static_cast<int>(s), which);
      write_file(dir + "/" + v.name + std::to_string(s) + ".var", write_varfile(f, WriteOptions{}));
    }
    CaseVariable cv;
    cv.type_ref = v.type_ref;
    cv.tset = 1;
    cv.desc = v.name;
    // The asterisk takes the step's file number: with two steps "f*.var" covers f0.var and f1.var.
    cv.file = std::string(v.name) + "*.var";
    d.variables.push_back(cv);
    ++which;
  }
  write_file(dir + "/" + QUERY_CASE_NAME, case_file_text(d));
}

// *clients is set once the parts are built, so it may be filled even when a later activation makes
// the result false; earlier failures leave it untouched.
bool open_query_case(ServerSession& s, const std::string& dir, const QueryCase& c, std::vector<int>* clients) {
  write_query_case(dir, c);
  if (!s.start() || !read_case_files(s, dir, QUERY_CASE_NAME, QUERY_GEOMETRY)) return false;
  std::vector<int> labels{QUERY_GRID_LABEL};
  if (c.bar_part) labels.push_back(QUERY_BAR_LABEL);
  BuiltParts b = create_parts(s, labels);
  if (b.status != 0 || b.clients.size() != labels.size()) return false;
  *clients = b.clients;
  const struct {
    const char* cmd;
    int slot;
  } adds[] = {{"add scalar", QV_F}, {"add scalar", QV_G}, {"add vector", QV_VEL}, {"add tensor", QV_TEN},
              {"add scalar", QV_EF}};
  for (const auto& a : adds) {
    s.command(a.cmd);
    s.send_int(a.slot);
    // Each reply is read before the next command goes out; the first nonzero one ends the sequence
    // with the remaining variables not activated.
    if (s.recv_int() != 0) return false;
  }
  return s.ok();
}

}  // namespace corvexa_test
