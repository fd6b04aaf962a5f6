// Loading file variables into built parts: generated case datasets are read through the case
// reader, the geometry summary and the part builder, then act_fvar brings each variable's values
// of the current step into the parts. Every storage must give the generator's field.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "casewriter.h"
#include "datasetwriter.h"
#include "harness.h"
#include "model/activetime.h"
#include "model/part.h"
#include "model/pvar.h"
#include "model/timesets.h"
#include "model/vars.h"
#include "ownformat/geom.h"
#include "ownformat/geombuild.h"
#include "partfixture.h"
#include "reading/casefile.h"
#include "reading/comments.h"
#include "reading/datafile.h"
#include "reading/filename.h"
#include "reading/fileset.h"
#include "reading/front.h"
#include "reading/formats.h"
#include "reading/fvar.h"
#include "reading/geomnames.h"
#include "reading/qfiles.h"
#include "reading/varfile.h"
#include "server/errors.h"
#include "server/flags.h"
#include "tsetfixture.h"
#include "varfilewriter.h"

using namespace corvexa_test;

namespace {

struct StorageCase {
  const char* name;
  WriteOptions opt;
};
const StorageCase kStorages[] = {
    {"ascii", WriteOptions{}},
    {"ascii crlf blanks", WriteOptions{.crlf = true, .trailing_blanks = 2}},
    {"c binary", WriteOptions{.storage = Storage::CBinary}},
    {"fortran binary", WriteOptions{.storage = Storage::FortranBinary}},
};

constexpr int kNodes = 6;
constexpr int kBlockI = 4, kBlockJ = 3;

// Values of the generated fields: global node g, element e (from 1), component k, step s.
float node_field(int g, int k, int s = 0) { return 100.0f * static_cast<float>(g) + static_cast<float>(k) + 1000.0f * s; }
float elem_field(int e, int k, int s = 0) { return 10.0f * static_cast<float>(e) + static_cast<float>(k) + 0.5f + 1000.0f * s; }
float block_field(int b, int k, int s = 0) { return 7.0f * static_cast<float>(b) + static_cast<float>(k) + 0.25f + 1000.0f * s; }

// Six nodes; part 1 two triangles on nodes 1-4, part 2 a quad on nodes 3-6, part 3 a 4 x 3 block.
GeomModel model() {
  GeomModel m;
  for (int n = 1; n <= kNodes; ++n) {
    m.xyz.push_back(static_cast<float>(n));
    m.xyz.push_back(static_cast<float>(n % 2));
    m.xyz.push_back(0.0f);
  }
  GeomPart a;
  a.label = 1;
  a.desc = "tri";
  a.sections = {ElemSection{"tria3", 3, {1, 2}, {1, 2, 3, 2, 3, 4}}};
  GeomPart b;
  b.label = 2;
  b.desc = "quad";
  b.sections = {ElemSection{"quad4", 4, {3}, {3, 4, 6, 5}}};
  GeomPart c;
  c.label = 3;
  c.desc = "block";
  c.has_block = true;
  c.block.i = kBlockI;
  c.block.j = kBlockJ;
  c.block.k = 1;
  for (int j = 0; j < kBlockJ; ++j)
    for (int i = 0; i < kBlockI; ++i) {
      c.block.x.push_back(static_cast<float>(i));
      c.block.y.push_back(static_cast<float>(j));
      c.block.z.push_back(0.0f);
    }
  m.parts = {a, b, c};
  return m;
}

std::vector<float> values_of(int n, int c, float (*f)(int, int, int), int step) {
  std::vector<float> v;
  for (int i = 1; i <= n; ++i)
    for (int k = 0; k < c; ++k) v.push_back(f(i, k, step));
  return v;
}

VarSection sec(const char* keyword, std::vector<float> values) {
  VarSection s;
  s.keyword = keyword;
  s.values = std::move(values);
  return s;
}

// The per-node file: all nodes, then the block's own section.
VarFile node_file(int c, int step = 0) {
  VarFile f;
  f.desc = "node field step " + std::to_string(step);
  f.components = c;
  f.all_nodes = values_of(kNodes, c, node_field, step);
  f.parts = {VarPart{3, {sec("block", values_of(kBlockI * kBlockJ, c, block_field, step))}}};
  return f;
}

// The per-element file: the triangles, the quad and the block's cells.
VarFile elem_file(int c, int step = 0) {
  VarFile f;
  f.desc = "element field";
  f.components = c;
  f.parts = {VarPart{1, {sec("tria3", values_of(2, c, elem_field, step))}},
             VarPart{2, {sec("quad4", values_of(1, c, elem_field, step))}},
             VarPart{3, {sec("block", values_of((kBlockI - 1) * (kBlockJ - 1), c, block_field, step))}}};
  return f;
}

class Load : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = make_temp_dir("varload");
    snprintf(Data_path, sizeof Data_path, "%s", dir_.c_str());
    reset();
  }
  void TearDown() override { reset(); }
  void reset() {
    reset_part_store();
    stop_corvexa_parts();
    free_q_files();
    free_all_t1file_sets();
    reset_time_state();
    vars_free_all();
    Data_format = DF_CASE;
    All_Local = 0;
    SwapBytes = 1;
    BinC = STORAGE_ASCII;
    Binc_set = Mbinc_set = 0;
    Geom_change = Mgeom_change = 0;
    Cx_err = 0;
  }
  // Writes the geometry, the case file with these variables and the files, reads the case,
  // summarises the geometry and builds parts 1, 2 and the block sub-range i 2..4, j 1..3.
  bool dataset(const WriteOptions& o, const std::vector<CaseVariable>& vars, const std::map<std::string, std::string>& files,
               int steps = 1, const std::vector<CaseFileSet>& fsets = {}) {
    write_file(dir_ + "/m.geo", write_geometry(model(), o));
    for (const auto& [name, bytes] : files) write_file(dir_ + "/" + name, bytes);
    CaseDescription d;
    d.geometry.model = "m.geo";
    CaseTimeSet ts;
    ts.nsteps = steps;
    for (int s = 0; s < steps; ++s) ts.times.push_back(static_cast<float>(s));
    if (steps > 1) {
      ts.start = 0;
      ts.increment = 1;
    }
    d.time_sets = {ts};
    d.variables = vars;
    d.file_sets = fsets;
    write_file(dir_ + "/d.case", case_file_text(d));
    if (readcorvexa_casefile("d.case") != 1) return false;
    set_active_time_backside(0.0f);
    if (corvexa_geometry_summary("m.geo", 1, 0) != 0) return false;
    FILE* f = fopen((dir_ + "/m.geo").c_str(), "rb");
    GeomStream gs(f, BinC, true);
    BuildRequest r;
    r.ulabels = r.uclients = {1, 2};
    r.slabels = r.sclients = {3};
    int range[9] = {1, kBlockI - 1, 1, 0, kBlockJ - 1, 1, 0, 0, 1};
    for (int v = 0; v < 9; ++v) r.ranges[v] = {range[v]};
    r.iblank_sel = {2};
    int rc = create_corvexa_parts(r, 1, &gs, 0);
    fclose(f);
    stop_corvexa_parts();
    return rc == 0 && Numparts == 3;
  }
  static int slot_of(const char* name) {
    for (int v = 1; v <= Vsum.highest; ++v)
      if (Vars[v] && Vars[v]->used && strcmp(Vars[v]->name, name) == 0) return v;
    return -1;
  }
  static PART* part(int client) { return Part_cross[client] >= 0 ? Parts[Part_cross[client]] : nullptr; }
  static PVAR* pvar(int client, int v) {
    PART* p = part(client);
    return p && p->va ? p->va[v] : nullptr;
  }
  // Per-node value component k of node i of a part.
  static float node_value(int client, int v, int i, int k) {
    PVAR* pv = pvar(client, v);
    int s = var_type_floats(Vars[v]->type);
    return pv && pv->rn ? pv->rn->v[i * s + k] : -12345.0f;
  }
  static float elem_value(int client, int v, int type, int e, int k) {
    PVAR* pv = pvar(client, v);
    return pv && pv->re && pv->re->e[type] ? pv->re->e[type][e][k] : -12345.0f;
  }
  // Block node of node n (from 1) of the sub-range part, and block cell (from 1) of cell e.
  static int block_node(int n) {
    int a = (n - 1) % (kBlockI - 1), b = (n - 1) / (kBlockI - 1);
    return (a + 1) + b * kBlockI + 1;
  }
  static int block_cell(int e) {
    int a = e % (kBlockI - 2), b = e / (kBlockI - 2);
    return (a + 1) + b * (kBlockI - 1) + 1;
  }
  // Every per-node value of the three parts against the fields.
  void expect_node_fields(int v, int c, int step = 0) {
    for (int i = 1; i <= 4; ++i)
      for (int k = 0; k < c; ++k) EXPECT_FLOAT_EQ(node_value(1, v, i, k), node_field(i, k, step)) << i << " " << k;
    for (int i = 1; i <= 4; ++i)
      for (int k = 0; k < c; ++k) EXPECT_FLOAT_EQ(node_value(2, v, i, k), node_field(i + 2, k, step)) << i << " " << k;
    ASSERT_EQ(part(3)->nnode, (kBlockI - 1) * kBlockJ);
    for (int n = 1; n <= part(3)->nnode; ++n)
      for (int k = 0; k < c; ++k)
        EXPECT_FLOAT_EQ(node_value(3, v, n, k), block_field(block_node(n), k, step)) << n << " " << k;
  }
  std::string dir_;
};

CaseVariable var(const char* type_ref, const char* name, const char* file) {
  CaseVariable v;
  v.type_ref = type_ref;
  v.tset = 1;
  v.desc = name;
  v.file = file;
  return v;
}

}  // namespace

TEST_F(Load, PerNodeScalarsAndVectorsInEveryStorage) {
  for (const StorageCase& sc : kStorages) {
    SCOPED_TRACE(sc.name);
    reset();
    ASSERT_TRUE(dataset(sc.opt, {var("scalar per node", "p", "p.var"), var("vector per node", "u", "u.var")},
                        {{"p.var", write_varfile(node_file(1), sc.opt)}, {"u.var", write_varfile(node_file(3), sc.opt)}}));
    const int p = slot_of("p"), u = slot_of("u");
    ASSERT_GT(p, 0);
    ASSERT_GT(u, 0);
    ASSERT_EQ(act_fvar(p, FVAR_ALL_PARTS), 0);
    ASSERT_EQ(act_fvar(u, FVAR_ALL_PARTS), 0);
    EXPECT_TRUE(Vars[p]->active);
    expect_node_fields(p, 1);
    expect_node_fields(u, 3);
    for (int client : {1, 2, 3}) {
      EXPECT_EQ(pvar(client, p)->defined, 1);
      EXPECT_EQ(pvar(client, p)->undef, 0);
      EXPECT_FLOAT_EQ(pvar(client, p)->step, 0.0f);
    }
    EXPECT_STREQ(Comment_lines[COMMENT_VAR_BASE + u], "node field step 0");
  }
}

TEST_F(Load, PerElementSectionsAndBlockCellsInEveryStorage) {
  for (const StorageCase& sc : kStorages) {
    SCOPED_TRACE(sc.name);
    reset();
    ASSERT_TRUE(dataset(sc.opt, {var("scalar per element", "e", "e.var"), var("vector per element", "w", "w.var")},
                        {{"e.var", write_varfile(elem_file(1), sc.opt)}, {"w.var", write_varfile(elem_file(3), sc.opt)}}));
    const int e = slot_of("e"), w = slot_of("w");
    ASSERT_EQ(act_fvar(e, FVAR_ALL_PARTS), 0);
    ASSERT_EQ(act_fvar(w, FVAR_ALL_PARTS), 0);
    for (int k = 0; k < 3; ++k) {
      EXPECT_FLOAT_EQ(elem_value(1, w, 3, 0, k), elem_field(1, k));
      EXPECT_FLOAT_EQ(elem_value(1, w, 3, 1, k), elem_field(2, k));
      EXPECT_FLOAT_EQ(elem_value(2, w, 5, 0, k), elem_field(1, k));
    }
    EXPECT_FLOAT_EQ(elem_value(1, e, 3, 1, 0), elem_field(2, 0));
    PART* b = part(3);
    ASSERT_EQ(b->cell_type, 5);
    ASSERT_EQ(b->ne[5], (kBlockI - 2) * (kBlockJ - 1));
    for (int c = 0; c < b->ne[5]; ++c) {
      EXPECT_FLOAT_EQ(elem_value(3, e, 5, c, 0), block_field(block_cell(c), 0)) << c;
      for (int k = 0; k < 3; ++k) EXPECT_FLOAT_EQ(elem_value(3, w, 5, c, k), block_field(block_cell(c), k)) << c;
    }
  }
}
