// Loading file variables into built parts: generated case datasets are read through the case
// reader, the geometry summary and the part builder, then act_fvar brings each variable's values
// of the current step into the parts. Every storage must give the generator's field.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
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
#include "reading/measured.h"
#include "reading/qfiles.h"
#include "reading/varfile.h"
#include "server/errors.h"
#include "server/flags.h"
#include "tsetfixture.h"
#include "varfilewriter.h"

using namespace corvexa_test;

namespace {

// The name labels failures through SCOPED_TRACE; opt goes unchanged to the geometry and variable
// writers, so both files of a dataset share one storage.
struct StorageCase {
  const char* name;
  WriteOptions opt;
};
// The second entry makes line ends four bytes wide, two blanks and CR LF, so a reader that assumes
// one byte per line end would land on the wrong value.
const StorageCase kStorages[] = {
    {"ascii", WriteOptions{}},
    {"ascii crlf blanks", WriteOptions{.crlf = true, .trailing_blanks = 2}},
    {"c binary", WriteOptions{.storage = Storage::CBinary}},
    {"fortran binary", WriteOptions{.storage = Storage::FortranBinary}},
};

// Counts the shared nodes of the unstructured parts only. The block brings its own 4 * 3 = 12
// nodes and 3 * 2 = 6 cells, which are not part of the all-nodes values.
constexpr int kNodes = 6;
constexpr int kBlockI = 4, kBlockJ = 3;

// Values of the generated fields: global node g, element e (from 1), component k, step s.
float node_field(int g, int k, int s = 0) { return 100.0f * static_cast<float>(g) + static_cast<float>(k) + 1000.0f * s; }
// The fractions .5 and .25 keep element and block values apart from the whole-numbered node
// values, so a value taken from the wrong kind of section cannot match by chance. For example
// element 2, component 1 is 21.5, and 1021.5 one step later.
float elem_field(int e, int k, int s = 0) { return 10.0f * static_cast<float>(e) + static_cast<float>(k) + 0.5f + 1000.0f * s; }
// The factor 7 is larger than the highest component index used, 5, so two block entries never
// share a value within a step. Node 5, component 2 gives 37.25.
float block_field(int b, int k, int s = 0) { return 7.0f * static_cast<float>(b) + static_cast<float>(k) + 0.25f + 1000.0f * s; }

// Six nodes; part 1 two triangles on nodes 1-4, part 2 a quad on nodes 3-6, part 3 a 4 x 3 block.
GeomModel model() {
  // Node n sits at x = n with y alternating between 1 and 0, which gives the triangles a real area
  // instead of placing all the nodes on one line.
  GeomModel m;
  for (int n = 1; n <= kNodes; ++n) {
    m.xyz.push_back(static_cast<float>(n));
    m.xyz.push_back(static_cast<float>(n % 2));
    m.xyz.push_back(0.0f);
  }
  GeomPart a;
  a.label = 1;
  a.desc = "tri";
  // The first list holds the element ids, the second the connectivity, three nodes per triangle.
  // The two triangles share the edge between nodes 2 and 3.
  a.sections = {ElemSection{"tria3", 3, {1, 2}, {1, 2, 3, 2, 3, 4}}};
  GeomPart b;
  b.label = 2;
  b.desc = "quad";
  // The order 3, 4, 6, 5 walks round the quad. With the alternating y values, 3, 4, 5, 6 would
  // cross itself.
  b.sections = {ElemSection{"quad4", 4, {3}, {3, 4, 6, 5}}};
  GeomPart c;
  c.label = 3;
  c.desc = "block";
  c.has_block = true;
  c.block.i = kBlockI;
  c.block.j = kBlockJ;
  c.block.k = 1;
  // i runs fastest, so the node at (i, j), both counted from 0, has the number 1 + i + 4 * j.
  // block_node below relies on this order.
  for (int j = 0; j < kBlockJ; ++j)
    for (int i = 0; i < kBlockI; ++i) {
      c.block.x.push_back(static_cast<float>(i));
      c.block.y.push_back(static_cast<float>(j));
      c.block.z.push_back(0.0f);
    }
  m.parts = {a, b, c};
  return m;
}

// Lists the values entity by entity with the components together, and numbers entities from 1.
// With n = 2 and c = 3 the result is x1 y1 z1 x2 y2 z2; this is the order the writer takes
// whatever order the file itself uses.
std::vector<float> values_of(int n, int c, float (*f)(int, int, int), int step) {
  std::vector<float> v;
  for (int i = 1; i <= n; ++i)
    for (int k = 0; k < c; ++k) v.push_back(f(i, k, step));
  return v;
}

// Sets only the keyword and the values. Tests that need undefined markers or partial lists set
// undef, marker, partial and ids on the result.
VarSection sec(const char* keyword, std::vector<float> values) {
  VarSection s;
  s.keyword = keyword;
  s.values = std::move(values);
  return s;
}

// The per-node file: all nodes, then the block's own section.
VarFile node_file(int c, int step = 0) {
  VarFile f;
  // The description carries the step so that a test can tell which file was read. Its length also
  // matters: the offsets checked for steps kept in one file count the 18 bytes of this text with
  // its newline.
  f.desc = "node field step " + std::to_string(step);
  f.components = c;
  f.all_nodes = values_of(kNodes, c, node_field, step);
  f.parts = {VarPart{3, {sec("block", values_of(kBlockI * kBlockJ, c, block_field, step))}}};
  return f;
}

// The per-element file: the triangles, the quad and the block's cells.
VarFile elem_file(int c, int step = 0) {
  // Elements are numbered from 1 again in each part, so the quad carries the same values as the
  // first triangle. The block has (4 - 1) * (3 - 1) = 6 cell values.
  VarFile f;
  f.desc = "element field";
  f.components = c;
  f.parts = {VarPart{1, {sec("tria3", values_of(2, c, elem_field, step))}},
             VarPart{2, {sec("quad4", values_of(1, c, elem_field, step))}},
             VarPart{3, {sec("block", values_of((kBlockI - 1) * (kBlockJ - 1), c, block_field, step))}}};
  return f;
}

// Fixture for tests that go through the whole chain: files on disk, case reader, geometry summary,
// part builder and then act_fvar. The chain works on global session state, so a test needs a reset
// before it builds another dataset, as the loops over the storages do. Files in dir_ survive a
// reset.
class Load : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = make_temp_dir("varload");
    // The readers get bare file names and find them through Data_path, so it must point at the
    // temporary directory before dataset runs.
    snprintf(Data_path, sizeof Data_path, "%s", dir_.c_str());
    reset();
  }
  void TearDown() override { reset(); }
  // Puts the global tables and flags back to an empty case-format session. It runs before and
  // after each test and also between datasets inside a test, because slots, parts and time sets of
  // an earlier dataset would otherwise mix with the new ones.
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
    // Binary storages pass without the tests setting BinC, so the value used for the geometry
    // stream later comes from the reading calls in dataset.
    BinC = STORAGE_ASCII;
    Binc_set = Mbinc_set = 0;
    Geom_change = Mgeom_change = 0;
    Cx_err = 0;
  }
  // Writes the geometry, the case file with these variables and the files, reads the case,
  // summarises the geometry and builds parts 1, 2 and the block sub-range i 2..4, j 1..3.
  bool dataset(const WriteOptions& o, const std::vector<CaseVariable>& vars, const std::map<std::string, std::string>& files,
               int steps = 1, const std::vector<std::string>& trailer = {}) {
    write_file(dir_ + "/m.geo", write_geometry(model(), o));
    for (const auto& [name, bytes] : files) write_file(dir_ + "/" + name, bytes);
    CaseDescription d;
    d.geometry.model = "m.geo";
    CaseTimeSet ts;
    ts.nsteps = steps;
    // Step s lies at time s. Tests can therefore pass a step number as the active time, and 0.5
    // means halfway between steps 0 and 1.
    for (int s = 0; s < steps; ++s) ts.times.push_back(static_cast<float>(s));
    // Start and increment number the files of a name pattern: u*.var becomes u0.var for step 0 and
    // u1.var for step 1. A single step uses plain names.
    if (steps > 1) {
      ts.start = 0;
      ts.increment = 1;
    }
    d.time_sets = {ts};
    d.variables = vars;
    d.trailer = trailer;
    // A non-empty trailer is the sign for steps kept in one file. The geometry written above is
    // then replaced by a file holding three copies of itself, so callers that pass a trailer use
    // three steps.
    if (!trailer.empty()) {
      // steps kept in one file: the geometry's too, in the same file set
      d.geometry.model_tset = d.geometry.model_fset = 1;
      WriteOptions g = o;
      // The format record may appear only once, at the head of the whole file, so the single steps
      // are written without it and C binary gets it through head, 8 letters padded to 80 bytes.
      g.format_record = false;
      std::string geo = write_geometry(model(), g);
      std::string head = o.storage == Storage::CBinary ? std::string("C Binary") + std::string(72, '\0') : "";
      write_file(dir_ + "/m.geo", multistep_file({geo, geo, geo}, o.storage != Storage::Ascii, true, Endian::Big, head).bytes);
    }    write_file(dir_ + "/d.case", case_file_text(d));
    // The order matters: the case file supplies the variables and time sets, the active time picks
    // a step of them, and the geometry summary prepares the part list the builder works from.
    // Success is 1 here but 0 for the summary and the builder.
    if (readcorvexa_casefile("d.case") != 1) return false;
    set_active_time_backside(0.0f);
    if (corvexa_geometry_summary("m.geo", 1, 0) != 0) return false;
    FILE* f = fopen((dir_ + "/m.geo").c_str(), "rb");
    GeomStream gs(f, BinC, true);
    BuildRequest r;
    // Labels are the part numbers in the file and clients the numbers the tests use. They are kept
    // equal, so client 3 is the block and clients 1 and 2 are the unstructured parts.
    r.ulabels = r.uclients = {1, 2};
    r.slabels = r.sclients = {3};
    // Three values each for i, j and k: first, last and stride, counted from 0. Leaving out the
    // first i column gives 3 * 3 = 9 of the 12 nodes, so a loader that copied the block values
    // without mapping them would be caught.
    int range[9] = {1, kBlockI - 1, 1, 0, kBlockJ - 1, 1, 0, 0, 1};
    for (int v = 0; v < 9; ++v) r.ranges[v] = {range[v]};
    r.iblank_sel = {2};
    int rc = create_corvexa_parts(r, 1, &gs, 0);
    fclose(f);
    stop_corvexa_parts();
    // The return code alone is not enough, since later checks look up all three parts by client
    // number.
    return rc == 0 && Numparts == 3;
  }
  // Finds a variable by the description given in the case file. Slots start at 1 and may be empty
  // or unused, so both are checked before the name is compared; -1 means there is no such
  // variable.
  static int slot_of(const char* name) {
    for (int v = 1; v <= Vsum.highest; ++v)
      if (Vars[v] && Vars[v]->used && strcmp(Vars[v]->name, name) == 0) return v;
    return -1;
  }
  // Part_cross leads from the client number to the slot in Parts, and a negative entry means that
  // no such part exists.
  static PART* part(int client) { return Part_cross[client] >= 0 ? Parts[Part_cross[client]] : nullptr; }
  // Returns null both for a missing part and for a part that has no variable storage yet, which
  // the value helpers below turn into their sentinel.
  static PVAR* pvar(int client, int v) {
    PART* p = part(client);
    return p && p->va ? p->va[v] : nullptr;
  }
  // Per-node value component k of node i of a part.
  static float node_value(int client, int v, int i, int k) {
    PVAR* pv = pvar(client, v);
    // The stride comes from the variable type and not from the file. A symmetric tensor has six
    // components in the file but nine floats per node in memory, so node 2 starts at index 18.
    int s = var_type_floats(Vars[v]->type);
    // Nodes count from 1, so the first s floats are unused. The sentinel is negative while the
    // generated fields are positive, so missing storage fails the comparison instead of crashing
    // the test.
    return pv && pv->rn ? pv->rn->v[i * s + k] : -12345.0f;
  }
  // Unlike nodes, element rows count from 0, and each element type has an array of its own: row 0
  // holds what the generator calls element 1.
  static float elem_value(int client, int v, int type, int e, int k) {
    PVAR* pv = pvar(client, v);
    return pv && pv->re && pv->re->e[type] ? pv->re->e[type][e][k] : -12345.0f;
  }
  // Block node of node n (from 1) of the sub-range part, and block cell (from 1) of cell e.
  static int block_node(int n) {
    // The part has three nodes per row and the block four. Part node 4 gives a = 0 and b = 1,
    // hence block node 1 + 4 + 1 = 6, the second node of the second row.
    int a = (n - 1) % (kBlockI - 1), b = (n - 1) / (kBlockI - 1);
    return (a + 1) + b * kBlockI + 1;
  }
  static int block_cell(int e) {
    // The part keeps two of the three cells in each row. Row e = 2 gives a = 0 and b = 1, hence
    // block cell 1 + 3 + 1 = 5. The argument starts at 0 and the result at 1.
    int a = e % (kBlockI - 2), b = e / (kBlockI - 2);
    return (a + 1) + b * (kBlockI - 1) + 1;
  }
  // Every per-node value of the three parts against the fields.
  void expect_node_fields(int v, int c, int step = 0) {
    // Part 1 uses dataset nodes 1 to 4 and part 2 uses 3 to 6, so local node i of part 2 holds the
    // value of node i + 2. Only the first c components are checked, whatever the stride in memory.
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

// The description doubles as the name slot_of searches for. Each variable refers to time set 1,
// the only one dataset writes; the file may be a pattern with asterisks for the step number.
CaseVariable var(const char* type_ref, const char* name, const char* file) {
  CaseVariable v;
  v.type_ref = type_ref;
  v.tset = 1;
  v.desc = name;
  v.file = file;
  return v;
}

}  // namespace

// Scalars and vectors are loaded from the same geometry in each storage. Parts 1 and 2 must be
// filled from the shared all-nodes values, the block part from the block section behind them.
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
    // A complete load stamps each part with the step it holds and sets defined without undef,
    // because the files carry no undefined markers.
    for (int client : {1, 2, 3}) {
      EXPECT_EQ(pvar(client, p)->defined, 1);
      EXPECT_EQ(pvar(client, p)->undef, 0);
      EXPECT_FLOAT_EQ(pvar(client, p)->step, 0.0f);
    }
    // The description line of the file is kept as the comment of the variable's slot.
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
      // Index 3 selects the tria3 array and 5 the quad4 array. Row 0 of the quad equals row 0 of
      // the triangles because the generator numbers each part from 1.
      EXPECT_FLOAT_EQ(elem_value(1, w, 3, 0, k), elem_field(1, k));
      EXPECT_FLOAT_EQ(elem_value(1, w, 3, 1, k), elem_field(2, k));
      EXPECT_FLOAT_EQ(elem_value(2, w, 5, 0, k), elem_field(1, k));
    }
    EXPECT_FLOAT_EQ(elem_value(1, e, 3, 1, 0), elem_field(2, 0));
    PART* b = part(3);
    // Cells of a flat block are stored in the same array as quad4 elements. The sub-range has 2 *
    // 2 = 4 of the block's 6 cells, so each row goes through block_cell to find its expected
    // value.
    ASSERT_EQ(b->cell_type, 5);
    ASSERT_EQ(b->ne[5], (kBlockI - 2) * (kBlockJ - 1));
    for (int c = 0; c < b->ne[5]; ++c) {
      EXPECT_FLOAT_EQ(elem_value(3, e, 5, c, 0), block_field(block_cell(c), 0)) << c;
      for (int k = 0; k < 3; ++k) EXPECT_FLOAT_EQ(elem_value(3, w, 5, c, k), block_field(block_cell(c), k)) << c;
    }
  }
}

TEST_F(Load, TensorFillsSixOfNineAndKeepsTheRest) {
  const WriteOptions o;
  ASSERT_TRUE(dataset(o, {var("tensor symm per node", "t", "t.var")}, {{"t.var", write_varfile(node_file(6), o)}}));
  const int t = slot_of("t");
  ASSERT_GT(t, 0);
  ASSERT_EQ(Vars[t]->type, TENSOR);
  // storage made beforehand with a mark in the three components the files do not hold
  ASSERT_EQ(inpvar_alloc(Part_cross[1], 0, t, PER_NODE, 1), 1);
  for (int i = 1; i <= 4; ++i)
    for (int k = 6; k < 9; ++k) pvar(1, t)->rn->v[i * 9 + k] = -7.0f;
  ASSERT_EQ(act_fvar(t, FVAR_ALL_PARTS), 0);
  expect_node_fields(t, 6);
  for (int i = 1; i <= 4; ++i)
    for (int k = 6; k < 9; ++k) EXPECT_FLOAT_EQ(node_value(1, t, i, k), -7.0f);
  // A tensor counts in its own total of active variables, and one activation adds one.
  EXPECT_EQ(Vsum.numactten, 1);
}

TEST_F(Load, ComplexIsStampedOnlyOnceItsImaginaryPartIsIn) {
  const WriteOptions o;
  CaseVariable c = var("complex scalar per node", "z", "zr.var");
  c.ifile = "zi.var";
  c.freq = "50.0";
  // The imaginary file is made from step 2 of the field, so node 1 has 100 as its real and 2100 as
  // its imaginary value. Swapped or repeated parts would show at once.
  VarFile im = node_file(1, 2);
  ASSERT_TRUE(dataset(o, {c}, {{"zr.var", write_varfile(node_file(1), o)}, {"zi.var", write_varfile(im, o)}}));
  const int z = slot_of("z");
  ASSERT_GT(z, 0);
  ASSERT_TRUE(Vars[z]->modl.i_info);
  ASSERT_EQ(act_fvar(z, FVAR_ALL_PARTS), 0);
  expect_node_fields(z, 1);
  for (int i = 1; i <= 4; ++i) EXPECT_FLOAT_EQ(pvar(1, z)->in->v[i], node_field(i, 0, 2));
  EXPECT_FLOAT_EQ(pvar(1, z)->step, 0.0f);

  // without its imaginary file the real part is loaded but never stamped, and the load fails
  reset();
  ASSERT_TRUE(dataset(o, {c}, {{"zr.var", write_varfile(node_file(1), o)}}));
  // reset keeps the directory, so the imaginary file of the first half is still there and has to
  // be removed by hand.
  ASSERT_EQ(remove((dir_ + "/zi.var").c_str()), 0);
  const int z2 = slot_of("z");
  ASSERT_TRUE(Vars[z2]->modl.i_info);
  ASSERT_STREQ(Vars[z2]->modl.i->fname, "zi.var");
  testing::internal::CaptureStderr();
  EXPECT_EQ(act_fvar(z2, FVAR_ALL_PARTS), CXE_OPEN);
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("Opening variable file:\n  " + dir_ + "/zi.var"), std::string::npos) << err;
  EXPECT_FALSE(Vars[z2]->active);
  ASSERT_NE(pvar(1, z2), nullptr);
  // A step of -1 says the part holds no complete step. Together with defined 0 it keeps the real
  // values already read from passing as a finished load.
  EXPECT_FLOAT_EQ(pvar(1, z2)->step, -1.0f);
  EXPECT_EQ(pvar(1, z2)->defined, 0);
  EXPECT_EQ(pvar(1, z2)->undef, 1);
}

TEST_F(Load, TwoStepsBlendAboveTheTolerance) {
  for (const StorageCase& sc : kStorages) {
    SCOPED_TRACE(sc.name);
    reset();
    ASSERT_TRUE(dataset(sc.opt, {var("vector per node", "u", "u*.var")},
                        {{"u0.var", write_varfile(node_file(3, 0), sc.opt)}, {"u1.var", write_varfile(node_file(3, 1), sc.opt)}},
                        2));
    const int u = slot_of("u");
    ASSERT_GT(u, 0);
    struct Case {
      float frac;
      bool blends;
    };
    // The share of the next step must exceed 0.01 to count. At 0.01 itself the left step is taken
    // as it is, while 0.0101 blends; at 0.5 the first component of node 1 becomes 0.5 * 100 + 0.5
    // * 1100 = 600.
    for (const Case& c : {Case{0.5f, true}, Case{0.005f, false}, Case{0.01f, false}, Case{0.0101f, true}}) {
      SCOPED_TRACE(c.frac);
      ASSERT_EQ(set_active_time_backside(c.frac), 0);
      ASSERT_EQ(act_fvar(u, FVAR_DATASET_PARTS), 0);
      const float x = c.frac, w = 1.0f - x;
      auto want = [&](float a, float b) { return c.blends ? x * b + w * a : a; };
      for (int i = 1; i <= 4; ++i)
        for (int k = 0; k < 3; ++k)
          EXPECT_FLOAT_EQ(node_value(1, u, i, k), want(node_field(i, k, 0), node_field(i, k, 1))) << i;
      for (int n = 1; n <= part(3)->nnode; ++n)
        for (int k = 0; k < 3; ++k)
          EXPECT_FLOAT_EQ(node_value(3, u, n, k), want(block_field(block_node(n), k, 0), block_field(block_node(n), k, 1)));
      // Node 4 of part 2 is dataset node 6, the last of the all-nodes block: 602 and 1602 must
      // give 1102. This catches a blend loop that stops one value early.
      if (c.frac == 0.5f) {
        // the exact mean, the last value included
        EXPECT_FLOAT_EQ(node_value(2, u, 4, 2), 0.5f * (node_field(6, 2, 0) + node_field(6, 2, 1)));
      }
    }
    // a next step that cannot be opened leaves the step's own values
    ASSERT_EQ(remove((dir_ + "/u1.var").c_str()), 0);
    // The parts already hold a loaded state, so their stamps are cleared to force a new load. The
    // index of step 1 is cleared on the next line for the same reason: its file has to be opened
    // again, and that must fail.
    for (int client : {1, 2, 3}) pvar(client, u)->step = -1.0f;
    Vars[u]->modl.r->vf_begoff[1] = 0;
    ASSERT_EQ(set_active_time_backside(0.5f), 0);
    testing::internal::CaptureStderr();
    // A missing right-hand file is not an error for the load. It returns 0 and the parts keep the
    // unblended values of step 0.
    EXPECT_EQ(act_fvar(u, FVAR_DATASET_PARTS), 0);
    testing::internal::GetCapturedStderr();
    expect_node_fields(u, 3);
  }
}

TEST_F(Load, StepsKeptInOneFileWithAndWithoutTheirIndex) {
  for (bool binary : {false, true}) {
    for (bool index : {false, true}) {
      SCOPED_TRACE(std::string(binary ? "binary" : "ascii") + (index ? " index" : " scan"));
      reset();
      WriteOptions o;
      if (binary) o.storage = Storage::CBinary;
      std::vector<std::string> steps;
      // Each step is a complete variable file of its own. multistep_file joins them and, if asked,
      // adds the index of step positions; without it the reader has to search for the steps.
      for (int s = 0; s < 3; ++s) steps.push_back(write_varfile(node_file(1, s), o));
      StepFile f = multistep_file(steps, binary, index);
      CaseVariable p = var("scalar per node", "p", "p.var");
      // The file set ties the variable to the trailer entry that says three steps share this file.
      p.fset = 1;
      ASSERT_TRUE(dataset(o, {p}, {{"p.var", f.bytes}}, 3, {"FILE", "file set: 1", "number of steps: 3"}));
      const int v = slot_of("p");
      ASSERT_GT(v, 0);
      // Starting with the last step makes the reader pass two steps it has not read yet. Going
      // back to 0 and then to 1 shows that a load does not depend on where the previous one ended.
      for (int s : {2, 0, 1}) {
        SCOPED_TRACE(s);
        ASSERT_EQ(set_active_time_backside(static_cast<float>(s)), 0);
        ASSERT_EQ(act_fvar(v, FVAR_DATASET_PARTS), 0);
        expect_node_fields(v, 1, s);
        // The kept offset points behind the description of the step, where the values begin: 18
        // bytes further in ASCII and one text record further in binary.
        EXPECT_EQ(Vars[v]->modl.r->vf_begoff[s], f.data_offsets[static_cast<size_t>(s)] +
                                                     (binary ? TEXT_RECORD_LEN : static_cast<int64_t>(strlen("node field step 0\n"))));
      }
    }
  }
}

TEST_F(Load, ActivationRefusalsAndFailures) {
  const WriteOptions o;
  // per-case location, computed variables and an empty model
  ASSERT_TRUE(dataset(o, {var("scalar per node", "p", "p.var")}, {{"p.var", write_varfile(node_file(1), o)}}));
  int p = slot_of("p");
  // Only per-node, per-element and per-element-node values can be put into parts, so a per-case
  // variable is refused before it becomes active.
  Vars[p]->vref = PER_CASE;
  testing::internal::CaptureStderr();
  EXPECT_EQ(act_fvar(p, FVAR_ALL_PARTS), CXE_COMPARE);
  EXPECT_NE(testing::internal::GetCapturedStderr().find("vars->vref != {PER_NODE, PER_ELEM, PER_ENOD}"), std::string::npos);
  EXPECT_FALSE(Vars[p]->active);
  Vars[p]->vref = PER_NODE;
  // The error code stays set after a failed call, so it is cleared before the next check.
  Cx_err = 0;
  const int computed = make_var(VORIG_COMPUTED, SCALAR, 1);
  const int before = Vsum.numactsca;
  EXPECT_EQ(act_fvar(computed, FVAR_ALL_PARTS), 0);
  EXPECT_TRUE(Vars[computed]->active);
  EXPECT_EQ(Vsum.numactsca, before) << "computed variables are only marked";
  // With the parts gone there is nowhere to put values. Activation still succeeds and is counted,
  // in contrast to the computed variable above, which leaves the count alone.
  reset_part_store();
  EXPECT_EQ(act_fvar(p, FVAR_ALL_PARTS), 0);
  EXPECT_TRUE(Vars[p]->active) << "with no parts nothing is read";
  EXPECT_EQ(Vsum.numactsca, before + 1);

  // a file that cannot be opened: 2, the parts holding the variable marked, the variable inactive
  reset();
  ASSERT_TRUE(dataset(o, {var("scalar per node", "p", "p.var")}, {{"p.var", write_varfile(node_file(1), o)}}));
  p = slot_of("p");
  // The first load succeeds so that the parts own storage marked as defined. The failing load that
  // follows must turn these flags round, not merely leave fresh storage undefined.
  ASSERT_EQ(act_fvar(p, FVAR_ALL_PARTS), 0);
  // Active flag and stamps are cleared by hand so that the second call really goes back to the
  // file, whose name now leads nowhere.
  Vars[p]->active = 0;
  snprintf(Vars[p]->modl.r->fname, VFIN_FNAME_LEN, "%s", "absent.var");
  for (int client : {1, 2, 3}) pvar(client, p)->step = -1.0f;
  testing::internal::CaptureStderr();
  EXPECT_EQ(act_fvar(p, FVAR_ALL_PARTS), CXE_OPEN);
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("Opening variable file:\n  " + dir_ + "/absent.var"), std::string::npos) << err;
  EXPECT_FALSE(Vars[p]->active);
  for (int client : {1, 2, 3}) {
    EXPECT_EQ(pvar(client, p)->defined, 0);
    EXPECT_EQ(pvar(client, p)->undef, 1);
  }
}

TEST_F(Load, BrokenFilesGiveTheirErrors) {
  // text is the complete ASCII variable file, code the expected result of act_fvar, and reports
  // the pieces of text that must appear on stderr. An empty report list checks the code alone.
  struct Case {
    const char* name;
    const char* type_ref;
    std::string text;
    int code;
    std::vector<std::string> reports;
  };
  const std::string head = "broken\npart 1\n";
  // Two values fit the two triangles of part 1, and the six below fit the six block cells. A case
  // can therefore be correct up to the one place it is meant to break.
  const std::string two = " 1.00000e+00 2.00000e+00\n";
  const std::string six = " 1.00000e+00 2.00000e+00 3.00000e+00 4.00000e+00 5.00000e+00 6.00000e+00\n";
  // The cases differ in how far the reader gets. Wrong part lines end with CXE_CONDITION, unknown
  // section headers with CXE_READ, and too few values or too many parts with CXE_BUFFERED. In the
  // case with too many parts, three valid parts come first, so the fourth part line is what
  // exceeds the list.
  const Case cases[] = {
      {"nsided per element", "scalar per element", head + "nsided\n" + two, CXE_CONDITION,
       {"Nsided per element data not yet implemented", "Must remove Nsided per elem data from file to read"}},
      {"unknown header", "scalar per element", head + "bogus\n" + two, CXE_READ,
       {"Unidentifiable line read in variable file:\n"}},
      {"unknown label", "scalar per element", "broken\npart 77\ntria3\n" + two, CXE_CONDITION,
       {"Part 77 of variable file not in geometry file"}},
      {"not a part line", "scalar per element", "broken\nsomething\n", CXE_CONDITION,
       {"Not EOF, expecting part id in variable file."}},
      {"values beyond the end", "scalar per element", head + "tria3\n 1.00000e+00\n", CXE_BUFFERED, {}},
      {"more parts than the geometry offers", "scalar per element",
       head + "tria3\n" + two + "part 2\nquad4\n 1.00000e+00\npart 3\nblock\n" + six + "part 1\n", CXE_BUFFERED,
       {"More parts in the variable file than in the geometry file"}},
      {"all-nodes block cut short", "scalar per node", "broken\n" + two, CXE_BUFFERED, {}},
      // without steps kept in one file an end-of-step line is foreign
      {"end line outside a part", "scalar per element", "broken\nEND TIME STEP\n", CXE_CONDITION,
       {"Not EOF, expecting part id in variable file."}},
      {"end line inside a part", "scalar per element", head + "tria3\n" + two + "END TIME STEP\n", CXE_READ,
       {"Unidentifiable line read in variable file:\n"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    reset();
    ASSERT_TRUE(dataset(WriteOptions{}, {var(c.type_ref, "b", "b.var")}, {{"b.var", c.text}}));
    const int b = slot_of("b");
    testing::internal::CaptureStderr();
    EXPECT_EQ(act_fvar(b, FVAR_ALL_PARTS), c.code);
    std::string err = testing::internal::GetCapturedStderr();
    for (const std::string& r : c.reports) EXPECT_NE(err.find(r), std::string::npos) << err;
    EXPECT_FALSE(Vars[b]->active);
    // An offset of 0 stands for a step without an index. If a broken pass left its offset behind,
    // a later load would start from an incomplete table of sections.
    EXPECT_EQ(Vars[b]->modl.r->vf_begoff[0], 0) << "a failed pass is not kept as the step's index";
  }
}

namespace {

// A part list made by hand (the Vesk geometry reader stands apart): rows by label, each with its
// counts, and parts built on them by the test.
class HandMade : public ::testing::Test {
 protected:
  // Like the fixture above it works in a temporary directory and resets the global state on both
  // sides of a test. It reads no geometry: the tests fill the part list, the parts and the
  // variables themselves.
  void SetUp() override {
    dir_ = make_temp_dir("varload-hand");
    snprintf(Data_path, sizeof Data_path, "%s", dir_.c_str());
    reset();
  }
  void TearDown() override {
    reset();
    All_Local = 0;
  }
  // Leaves All_Local and BinC as they are. A test sets the storage itself, and reset_vesk sets
  // both after calling this.
  void reset() {
    reset_part_store();
    stop_corvexa_parts();
    free_all_t1file_sets();
    reset_time_state();
    vars_free_all();
    Data_format = DF_CASE;
    SwapBytes = 1;
    Cx_err = 0;
    Number_unodes = 0;
  }
  // A fresh session on a Vesk dataset of this storage code.
  void reset_vesk(int storage) {
    reset();
    All_Local = 1;
    BinC = storage;
  }
  // Rows of the part list: (label, kind, counts of i, j, k or per element type, Vesk node count).
  void rows(const std::vector<PBUILD>& list) {
    // The part list and its label table are heap arrays held by globals, so the old ones are
    // released before new ones take their place.
    free(Pbuild);
    free(Extpn_to_filepn);
    Numparts_available = static_cast<int>(list.size());
    // Rows count from 1, which is why one more is allocated. The zeroed label table uses 0 for
    // labels without a row: with labels 10 and 20 it has 21 entries, entry 10 being 1 and entry 20
    // being 2.
    Pbuild = static_cast<PBUILD*>(calloc(list.size() + 1, sizeof(PBUILD)));
    Largest_ext_part_number = 0;
    for (const PBUILD& r : list) Largest_ext_part_number = std::max(Largest_ext_part_number, r.label);
    Extpn_to_filepn_size = Largest_ext_part_number + 1;
    Extpn_to_filepn = static_cast<int*>(calloc(static_cast<size_t>(Extpn_to_filepn_size), sizeof(int)));
    for (size_t k = 0; k < list.size(); ++k) {
      Pbuild[k + 1] = list[k];
      Extpn_to_filepn[list[k].label] = static_cast<int>(k + 1);
    }
  }
  // For an unstructured row the position in counts is the element type, so {0, 0, 0, 2} means two
  // elements of type 3. For a block the first three counts are i, j and k. Counts beyond
  // PBUILD_COUNTS are dropped.
  static PBUILD row(int label, int kind, std::vector<int> counts, int nnodes = 0) {
    PBUILD r;
    r.label = label;
    r.kind = kind;
    for (size_t k = 0; k < counts.size() && k < PBUILD_COUNTS; ++k) r.count[k] = counts[k];
    r.vesk_nnodes = nnodes;
    return r;
  }
  // An unstructured part on a row; with a node map from part node i to file node i.
  static PART* upart(int client, int label, int seq, int nnode, int type, int ne, bool node_map) {
    // Makes a part with one element type and ties it to its row through the label and the row
    // number, which counts from 1. The result is null if the part or its map cannot be made, so
    // callers check it.
    int slot = add_test_part(client, nnode);
    if (slot < 0) return nullptr;
    PART* p = Parts[slot];
    p->file_lab_num = label;
    p->file_seq_num = seq;
    p->ne[type] = ne;
    if (node_map) {
      // The map counts from 1 like the nodes, hence nnode + 1 entries. It starts as the identity;
      // tests change single entries afterwards to get another order or an index outside the file.
      if (inpart_alloc(slot, FNODE_MAP, 0, nnode + 1, 0, 1) != 1) return nullptr;
      for (int i = 1; i <= nnode; ++i) p->fnode_map[i] = i;
      p->node_map_flag = 1;
    }
    return p;
  }
  // Does by hand what the case reader does for a file variable: a slot, its file information, time
  // set 1, the location and the file name. Empty bytes mean the file is not written here. Returns
  // -1 when the slot cannot be set up.
  int file_var(int type, int location, const std::string& name, const std::string& bytes) {
    int v = make_var(VORIG_MODEL, type, 1);
    if (v < 0 || vars_info_alloc_init(v, 0, 0, 0) != 1) return -1;
    Vars[v]->modl.tset = 1;
    Vars[v]->vref = static_cast<uint32_t>(location);
    snprintf(Vars[v]->modl.r->fname, VFIN_FNAME_LEN, "%s", name.c_str());
    if (!bytes.empty()) write_file(dir_ + "/" + name, bytes);  // a template's step files are written apart
    return v;
  }
  std::string dir_;
};

const StorageCase kVeskStorages[] = {
    {"ascii", WriteOptions{}},
    {"ascii crlf", WriteOptions{.crlf = true}},
    {"c binary", WriteOptions{.storage = Storage::CBinary}},
    {"fortran binary", WriteOptions{.storage = Storage::FortranBinary}},
};

int storage_code(const WriteOptions& o) {
  // Translates the writer's storage into the code the reader uses. CR LF files are plain ASCII to
  // the reader, which measures the line ends itself.
  return o.storage == Storage::Ascii ? STORAGE_ASCII : o.storage == Storage::CBinary ? STORAGE_C_BINARY : STORAGE_FORTRAN_BINARY;
}

}  // namespace

TEST_F(HandMade, VeskUndefinedMarkersAndPartialSections) {
  // Position of hexa8 among the element counts: the row below gives its 10 as the fourteenth
  // count, and the same number indexes the element arrays of the part.
  constexpr int kHexa = 13;
  for (const StorageCase& sc : kVeskStorages) {
    SCOPED_TRACE(sc.name);
    reset_vesk(storage_code(sc.opt));
    // part 10: 4 nodes and 10 hexa8; part 20: a 3 x 2 x 1 block
    rows({row(10, PBUILD_UNSTRUCTURED, {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 10}, 4), row(20, PBUILD_BLOCK, {3, 2, 1})});
    PART* a = upart(10, 10, 1, 4, kHexa, 10, false);
    ASSERT_NE(a, nullptr);
    // First, last and stride from 0 for each direction. This takes the whole 3 x 2 x 1 block, so
    // its 6 nodes match the file one to one.
    const int range[3][3] = {{0, 2, 1}, {0, 1, 1}, {0, 0, 1}};
    int bs = add_block_part(20, range, 1);
    ASSERT_GE(bs, 0);
    Parts[bs]->file_lab_num = 20;
    Parts[bs]->file_seq_num = 2;
    Parts[bs]->file_block = 1;

    // per node: "coordinates undef" on part 10, and the block with both words, the part after it
    VarFile nf;
    nf.vesk = true;
    // -999 is the marker these sections are written with. Nodes 2 and 4 carry it and must end up
    // as Undef_value, not as -999.
    VarSection coords = sec("coordinates", {1.0f, -999.0f, 3.0f, -999.0f});
    coords.undef = true;
    // The values belong to the listed nodes in order: node 1 gets 5, node 4 the marker and node 6
    // gets 7. Nodes 2, 3 and 5 are not listed and become undefined as well, so both causes meet in
    // one section.
    VarSection blk = sec("block", {5.0f, -999.0f, 7.0f});
    blk.undef = true;
    blk.partial = true;
    blk.ids = {1, 4, 6};
    // The block's part comes first although its row is the second in the part list, so sections
    // must be matched by label and not by position.
    nf.parts = {VarPart{20, {blk}}, VarPart{10, {coords}}};
    const int n = file_var(SCALAR, PER_NODE, "n.var", write_varfile(nf, sc.opt));
    ASSERT_GT(n, 0);
    ASSERT_EQ(act_fvar(n, FVAR_ALL_PARTS), 0);
    const float* av = a->va[n]->rn->v;
    EXPECT_FLOAT_EQ(av[1], 1.0f);
    EXPECT_EQ(av[2], Undef_value);
    EXPECT_FLOAT_EQ(av[3], 3.0f);
    EXPECT_EQ(av[4], Undef_value);
    EXPECT_EQ(a->va[n]->undef, 1);
    EXPECT_EQ(a->va[n]->defined, 1);
    const float* bv = Parts[bs]->va[n]->rn->v;
    const float want_block[7] = {0, 5.0f, Undef_value, Undef_value, Undef_value, Undef_value, 7.0f};
    for (int i = 1; i <= 6; ++i) EXPECT_EQ(bv[i], want_block[i]) << i;
    EXPECT_TRUE(Vars[n]->partial);
    EXPECT_NE(Vars[n]->undef, 0);

    // every entry equal to the marker: nothing defined
    VarFile all_undef;
    all_undef.vesk = true;
    VarSection u = sec("coordinates", {-999.0f, -999.0f, -999.0f, -999.0f});
    u.undef = true;
    all_undef.parts = {VarPart{10, {u}}};
    const int n2 = file_var(SCALAR, PER_NODE, "n2.var", write_varfile(all_undef, sc.opt));
    ASSERT_EQ(act_fvar(n2, FVAR_ALL_PARTS), 0);
    // Both flags can be set at once, as above with a mixed section. Here no entry is left with a
    // value, so only undef may remain set.
    EXPECT_EQ(a->va[n2]->defined, 0);
    EXPECT_EQ(a->va[n2]->undef, 1);

    // per element: hexa8 partial 2, 5, 9; and a partial section listing nothing
    for (bool empty : {false, true}) {
      SCOPED_TRACE(empty ? "m = 0" : "m = 3");
      VarFile ef;
      ef.vesk = true;
      // Ids 2, 5 and 9 are rows 1, 4 and 8, and each value is ten times its id. An empty list is
      // still a valid section and leaves the ten rows undefined.
      VarSection h = sec("hexa8", empty ? std::vector<float>{} : std::vector<float>{20.0f, 50.0f, 90.0f});
      h.partial = true;
      if (!empty) h.ids = {2, 5, 9};
      ef.parts = {VarPart{10, {h}}};
      const int e = file_var(SCALAR, PER_ELEM, empty ? "e0.var" : "e.var", write_varfile(ef, sc.opt));
      ASSERT_EQ(act_fvar(e, FVAR_ALL_PARTS), 0);
      for (int r = 0; r < 10; ++r) {
        float got = a->va[e]->re->e[kHexa][r][0];
        bool listed = !empty && (r == 1 || r == 4 || r == 8);
        if (listed)
          EXPECT_FLOAT_EQ(got, 10.0f * static_cast<float>(r + 1)) << r;
        else
          EXPECT_EQ(got, Undef_value) << r;
      }
      EXPECT_EQ(a->va[e]->undef, 1);
      // Undef is set in both passes because unlisted elements exist in both. Defined depends on
      // whether the list delivered at least one value.
      EXPECT_EQ(a->va[e]->defined, empty ? 0 : 1);
    }
  }
}

TEST_F(HandMade, PeriodicCopiesRepeatAndTurnTheirValues) {
  BinC = STORAGE_ASCII;
  All_Local = 0;
  Number_unodes = 4;
  rows({row(10, PBUILD_UNSTRUCTURED, {0, 0, 0, 0, 0, 4})});
  // 12 quad4 rows over the 4 of the original part
  PART* p = upart(1, 10, 1, 4, 5, 12, true);
  ASSERT_NE(p, nullptr);
  p->pframe_num = 1;
  // The original part has four elements and the periodic part twelve, so the file holds one value
  // for three rows. Row r takes value r % 4: row 6 gets the third value, 3.
  Origs[Part_cross[1]]->ne[5] = 4;
  VarFile ef;
  ef.parts = {VarPart{10, {sec("quad4", {1.0f, 2.0f, 3.0f, 4.0f})}}};
  const int e = file_var(SCALAR, PER_ELEM, "e.var", write_varfile(ef, WriteOptions{}));
  ASSERT_EQ(act_fvar(e, FVAR_ALL_PARTS), 0);
  for (int r = 0; r < 12; ++r) EXPECT_FLOAT_EQ(p->va[e]->re->e[5][r][0], static_cast<float>(r % 4 + 1)) << r;

  // instance copies: a translation keeps directions, a quarter turn about z turns x into y
  struct Case {
    const char* name;
    double m[16];
    float want[3];
  };
  // The first three numbers of a matrix are the image of the x axis and numbers 13 to 15 the
  // shift. The quarter turn thus sends (1, 0, 0) to (0, 1, 0), while the shift by 5, 6, 7 must not
  // touch a direction.
  const Case cases[] = {
      {"translation", {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 5, 6, 7, 1}, {1, 0, 0}},
      {"quarter turn", {0, 1, 0, 0, -1, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1}, {0, 1, 0}},
  };
  VarFile vf;
  vf.components = 3;
  vf.all_nodes = {1, 0, 0, 1, 0, 0, 1, 0, 0, 1, 0, 0};
  int client = 2;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case adds a further part on the same row, so the original and the copies are loaded
    // side by side from one file.
    PART* q = upart(client, 10, 1, 4, 5, 4, true);
    ASSERT_NE(q, nullptr);
    // The frame number alone marks a periodic part. The instance number makes this one a turned
    // copy whose vectors go through the matrix.
    q->pframe_num = 1;
    q->pframe_instance = 1;
    memcpy(q->pframe_matrix, c.m, sizeof c.m);
    const int u = file_var(VECTOR, PER_NODE, "u" + std::to_string(client) + ".var", write_varfile(vf, WriteOptions{}));
    ASSERT_EQ(act_fvar(u, FVAR_ALL_PARTS), 0);
    for (int i = 1; i <= 4; ++i)
      for (int k = 0; k < 3; ++k) EXPECT_NEAR(q->va[u]->rn->v[3 * i + k], c.want[k], 1e-6) << i << " " << k;
    // the original part is not an instance and keeps the file's direction
    EXPECT_FLOAT_EQ(p->va[u]->rn->v[3], 1.0f);
    ++client;
  }
}

TEST_F(HandMade, MapsOutsideTheValuesLeaveThePartUndefined) {
  BinC = STORAGE_ASCII;
  Number_unodes = 4;
  rows({row(10, PBUILD_UNSTRUCTURED, {0, 0, 0, 3})});
  // Three parts share one row: one with a good map, one with an entry outside the file and one
  // with no map. The load has to succeed as a whole and leave just the last two without values.
  PART* good = upart(1, 10, 1, 4, 3, 3, true);
  PART* wild = upart(2, 10, 1, 4, 3, 3, true);
  PART* none = upart(3, 10, 1, 4, 3, 3, false);
  ASSERT_TRUE(good && wild && none);
  wild->fnode_map[4] = 9;  // beyond the 4 nodes of the file
  VarFile nf;
  nf.all_nodes = {1, 2, 3, 4};
  const int n = file_var(SCALAR, PER_NODE, "n.var", write_varfile(nf, WriteOptions{}));
  ASSERT_EQ(act_fvar(n, FVAR_ALL_PARTS), 0);
  EXPECT_FLOAT_EQ(good->va[n]->rn->v[4], 4.0f);
  EXPECT_EQ(good->va[n]->defined, 1);
  for (PART* p : {wild, none}) {
    // The storage may or may not have been made for these parts. If it exists, it must not be
    // stamped with step 0, or it would count as loaded.
    if (p->va[n]) {
      EXPECT_EQ(p->va[n]->defined, 0);
      EXPECT_NE(p->va[n]->step, 0.0f);
    }
  }
  // a periodic part whose original count is missing keeps nothing either
  good->pframe_num = 1;
  // With an original count of 0 there is no period by which rows could repeat, so the part must
  // end up undefined and the load must still return 0.
  Origs[Part_cross[1]]->ne[3] = 0;
  VarFile ef;
  ef.parts = {VarPart{10, {sec("tria3", {1, 2, 3})}}};
  const int e = file_var(SCALAR, PER_ELEM, "e.var", write_varfile(ef, WriteOptions{}));
  ASSERT_EQ(act_fvar(e, FVAR_ALL_PARTS), 0);
  EXPECT_EQ(good->va[e] ? good->va[e]->defined : 0, 0);
  // The broken node map of this part plays no role for elements: row 2 takes the third value of
  // the section.
  EXPECT_FLOAT_EQ(wild->va[e]->re->e[3][2][0], 3.0f) << "per-element values do not go through the node map";
}

TEST_F(HandMade, MeasuredParticlesBlendByTheirPairing) {
  // particles 0 and 2 of the left step pair with 1 and 3 of the right step
  TSET* ts = make_tset(2, {0.0f, 1.0f});
  ASSERT_NE(ts, nullptr);
  // The pattern m*.var therefore means m0.var for the left step and m1.var for the right one.
  ts->fname_beg = 0;
  ts->fname_inc = 1;
  int slot = add_test_part(9, 2);
  ASSERT_GE(slot, 0);
  PART* m = Parts[slot];
  m->part_kind = PART_KIND_MEASURED;
  ASSERT_EQ(inpart_alloc(slot, FNODE_MAP, 0, 3, 0, 1), 1);
  // The map leads to entries of the pairing list, counted from 1, and not to particles of a file.
  // Part node 2 is the second pair, which is particle 2 on the left and 3 on the right.
  m->fnode_map[1] = 1;
  m->fnode_map[2] = 2;
  m->node_map_flag = 1;
  // The arrays are static because the global pairing record points at them. The record found at
  // the start is saved below and put back at the end of the test.
  static int32_t ids[2] = {5, 7}, left[2] = {0, 2}, right[2] = {1, 3};
  const BETWEEN_INFO saved = Between_info;
  const int saved_alloc = Between_alloc;
  Between_info = {ids, left, right};
  Between_alloc = 2;
  Meas_number_between = 2;
  Number_mnodes = 2;
  // The two files hold different numbers of particles, 3 and 4, while only two pairs exist.
  // Blending by file position would mix 30 with 300 for the second node instead of 30 with 400.
  Nn_meas_left = 3;
  Nn_meas_right = 4;
  Mgeom_change = 2;
  MbinC = STORAGE_ASCII;
  const int v = make_var(VORIG_MEASURED, SCALAR, -1, 2);
  ASSERT_GT(v, 0);
  ASSERT_EQ(vars_info_alloc_init(v, 0, 1, 0), 1);
  Vars[v]->meas.tset = 2;
  snprintf(Vars[v]->meas.r->fname, VFIN_FNAME_LEN, "%s", "m*.var");
  VarFile s0, s1;
  s0.all_nodes = {10, 20, 30};
  s1.all_nodes = {100, 200, 300, 400};
  write_file(dir_ + "/m0.var", write_varfile(s0, WriteOptions{}));
  write_file(dir_ + "/m1.var", write_varfile(s1, WriteOptions{}));
  // Places the variable's measured step halfway between the two files directly, without going
  // through the active time of the session.
  set_tspan_cur_step(v, 1, 0.5f);
  // measured data is read as own files without Vesk geometry; the session's choice comes back
  Data_format = DF_OWN5;
  All_Local = 1;
  ASSERT_EQ(act_fvar(v, FVAR_ALL_PARTS), 0);
  EXPECT_EQ(Data_format, DF_OWN5);
  EXPECT_EQ(All_Local, 1);
  // The first pair joins 10 with 200 and gives 105; the second joins 30 with 400 and gives 215.
  EXPECT_FLOAT_EQ(m->va[v]->rn->v[1], 0.5f * 10 + 0.5f * 200);
  EXPECT_FLOAT_EQ(m->va[v]->rn->v[2], 0.5f * 30 + 0.5f * 400);
  EXPECT_TRUE(Vars[v]->active);

  // a failed measured load gives them back as well
  Vars[v]->active = 0;
  // Stamp and step index are both cleared, since either could let the load succeed without opening
  // the file that is removed next.
  m->va[v]->step = -1.0f;
  Vars[v]->meas.r->vf_begoff[0] = 0;
  ASSERT_EQ(remove((dir_ + "/m0.var").c_str()), 0);
  testing::internal::CaptureStderr();
  EXPECT_EQ(act_fvar(v, FVAR_ALL_PARTS), CXE_OPEN);
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("Opening variable file:\n  " + dir_ + "/m0.var"), std::string::npos) << err;
  EXPECT_EQ(Data_format, DF_OWN5);
  EXPECT_EQ(All_Local, 1);
  EXPECT_FALSE(Vars[v]->active);
  Between_info = saved;
  Between_alloc = saved_alloc;
  Meas_number_between = Number_mnodes = Nn_meas_left = Nn_meas_right = 0;
  Mgeom_change = 0;
}

TEST_F(HandMade, VeskPartialListsAreCheckedAgainstTheSection) {
  constexpr int kHexa = 13;
  All_Local = 1;
  BinC = STORAGE_ASCII;
  rows({row(10, PBUILD_UNSTRUCTURED, {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 10, 0, 3}, 4)});
  PART* a = upart(10, 10, 1, 4, kHexa, 10, false);
  ASSERT_NE(a, nullptr);
  // indices 0 and 11 lie outside the ten elements: dropped with one warning for the section
  VarFile ef;
  ef.vesk = true;
  VarSection h = sec("hexa8", {1.0f, 2.0f, 3.0f});
  h.partial = true;
  // Each id keeps its own value even when a neighbour is dropped. Value 1 goes with id 0 and value
  // 3 with id 11, so only row 3, which is id 4, gets a value, and that is 2.
  h.ids = {0, 4, 11};
  ef.parts = {VarPart{10, {h}}};
  const int e = file_var(SCALAR, PER_ELEM, "e.var", write_varfile(ef, WriteOptions{}));
  testing::internal::CaptureStderr();
  ASSERT_EQ(act_fvar(e, FVAR_ALL_PARTS), 0);
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("2 partial indices outside 1..10 dropped"), std::string::npos) << err;
  for (int r = 0; r < 10; ++r) {
    if (r == 3)
      EXPECT_FLOAT_EQ(a->va[e]->re->e[kHexa][r][0], 2.0f);
    else
      EXPECT_EQ(a->va[e]->re->e[kHexa][r][0], Undef_value) << r;
  }
  // a count above the section's elements: 7
  VarFile big;
  big.vesk = true;
  // Eleven ids for ten elements fail on the count itself, before single ids matter. This is an
  // error and not a warning like the ids dropped above.
  VarSection b = sec("hexa8", std::vector<float>(11, 1.0f));
  b.partial = true;
  for (int i = 1; i <= 11; ++i) b.ids.push_back(i);
  big.parts = {VarPart{10, {b}}};
  const int e2 = file_var(SCALAR, PER_ELEM, "e2.var", write_varfile(big, WriteOptions{}));
  testing::internal::CaptureStderr();
  EXPECT_EQ(act_fvar(e2, FVAR_ALL_PARTS), CXE_BUFFERED);
  EXPECT_NE(testing::internal::GetCapturedStderr().find("Partial count 11 outside 0..10"), std::string::npos);
  // an n-sided section of a per-node variable is indexed like any other
  Cx_err = 0;
  VarFile ns;
  ns.vesk = true;
  // The n-sided section comes first and holds three values, the count given for it in the row. The
  // reader must pass over exactly these to find the coordinates section; a wrong length would show
  // in the value of node 4.
  ns.parts = {VarPart{10, {sec("nsided", {7, 8, 9}), sec("coordinates", {1, 2, 3, 4})}}};
  const int n = file_var(SCALAR, PER_NODE, "n.var", write_varfile(ns, WriteOptions{}));
  ASSERT_EQ(act_fvar(n, FVAR_ALL_PARTS), 0);
  EXPECT_FLOAT_EQ(a->va[n]->rn->v[4], 4.0f);
}

TEST_F(HandMade, FlagsCollectOverAllSectionsOfAPart) {
  All_Local = 1;
  BinC = STORAGE_ASCII;
  rows({row(10, PBUILD_UNSTRUCTURED, {0, 0, 0, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 3}, 4)});
  PART* a = upart(10, 10, 1, 4, 13, 3, false);
  ASSERT_NE(a, nullptr);
  // upart sets the count of one element type only, so the triangles are added by hand to match the
  // row.
  a->ne[3] = 2;
  // hexa8 all defined, then tria3 all undefined: the part has both
  VarFile ef;
  ef.vesk = true;
  VarSection t = sec("tria3", {-1.0f, -1.0f});
  t.undef = true;
  // A marker other than the usual -999 shows that the value is taken from the section in the file
  // and not assumed.
  t.marker = -1.0f;
  ef.parts = {VarPart{10, {sec("hexa8", {1, 2, 3}), t}}};
  const int e = file_var(SCALAR, PER_ELEM, "e.var", write_varfile(ef, WriteOptions{}));
  ASSERT_EQ(act_fvar(e, FVAR_ALL_PARTS), 0);
  // The triangles alone would give defined 0, and the hexahedra alone undef 0. Both flags are set
  // only if they are gathered over the sections instead of being overwritten by the last one.
  EXPECT_EQ(a->va[e]->defined, 1);
  EXPECT_EQ(a->va[e]->undef, 1);
  EXPECT_FLOAT_EQ(a->va[e]->re->e[13][2][0], 3.0f);
  EXPECT_EQ(a->va[e]->re->e[3][1][0], Undef_value);
}

TEST_F(HandMade, VeskBlendKeepsUndefinedEntriesUndefined) {
  All_Local = 1;
  BinC = STORAGE_C_BINARY;
  TSET* ts = make_tset(1, {0.0f, 1.0f});
  ASSERT_NE(ts, nullptr);
  ts->fname_beg = 0;
  ts->fname_inc = 1;
  rows({row(10, PBUILD_UNSTRUCTURED, {}, 4)});
  PART* a = upart(10, 10, 1, 4, 3, 0, false);
  ASSERT_NE(a, nullptr);
  VarFile s0, s1;
  s0.vesk = s1.vesk = true;
  // Node 2 is undefined in the left step and node 3 in the right one. Either must leave the result
  // undefined, because an average with the marker would look like a real value. Nodes 1 and 4
  // blend to (1 + 11) / 2 = 6 and (4 + 14) / 2 = 9.
  VarSection c0 = sec("coordinates", {1, -999, 3, 4});
  c0.undef = true;
  VarSection c1 = sec("coordinates", {11, 12, -999, 14});
  c1.undef = true;
  s0.parts = {VarPart{10, {c0}}};
  s1.parts = {VarPart{10, {c1}}};
  const WriteOptions o{.storage = Storage::CBinary};
  write_file(dir_ + "/n1.var", write_varfile(s1, o));
  // The pattern names no file of its own, so empty bytes are passed and the two step files are
  // written separately.
  const int n = file_var(SCALAR, PER_NODE, "n*.var", "");
  write_file(dir_ + "/n0.var", write_varfile(s0, o));
  set_tspan_cur_step(n, 0, 0.5f);
  ASSERT_EQ(act_fvar(n, FVAR_ALL_PARTS), 0);
  const float* v = a->va[n]->rn->v;
  EXPECT_FLOAT_EQ(v[1], 6.0f);
  EXPECT_EQ(v[2], Undef_value);
  EXPECT_EQ(v[3], Undef_value);
  EXPECT_FLOAT_EQ(v[4], 9.0f);
  EXPECT_EQ(a->va[n]->defined, 1);
  EXPECT_EQ(a->va[n]->undef, 1);
}

TEST_F(HandMade, SectionsBeyondFourByteOffsetsAreRefused) {
  // one huge quad4 section (a hole in a sparse file) pushes the next part's section past 2^31 - 1
  constexpr int kHuge = 600000000;
  BinC = STORAGE_C_BINARY;
  SwapBytes = 0;
  // The huge part comes first in the file but has no part built on it. Only the small triangle
  // part behind it is wanted, and its section offset is the one that does not fit.
  rows({row(2, PBUILD_UNSTRUCTURED, {0, 0, 0, 0, 0, kHuge}), row(1, PBUILD_UNSTRUCTURED, {0, 0, 0, 1})});
  ASSERT_NE(upart(1, 1, 2, 3, 3, 1, true), nullptr);
  // Text records in C binary files are 80 bytes long; the rest of the record is filled with zeros.
  auto record = [](const char* text) {
    std::string r(80, '\0');
    memcpy(r.data(), text, strlen(text));
    return r;
  };
  const std::string head = record("big") + record("part 2") + record("quad4");
  const std::string tail = record("part 1") + record("tria3") + std::string(4, '\0');
  const std::string path = dir_ + "/big.var";
  FILE* f = fopen(path.c_str(), "wb");
  ASSERT_NE(f, nullptr);
  ASSERT_EQ(fwrite(head.data(), 1, head.size(), f), head.size());
  // Seeking past the end and writing there leaves the values between as a hole, which reads as
  // zeros and takes hardly any disk space on file systems with sparse files.
  ASSERT_EQ(fseeko(f, static_cast<off_t>(head.size()) + static_cast<off_t>(kHuge) * 4, SEEK_SET), 0);
  ASSERT_EQ(fwrite(tail.data(), 1, tail.size(), f), tail.size());
  fclose(f);
  const int e = file_var(SCALAR, PER_ELEM, "big.var", "");
  testing::internal::CaptureStderr();
  EXPECT_EQ(act_fvar(e, FVAR_ALL_PARTS), CXE_SEEK);
  EXPECT_NE(testing::internal::GetCapturedStderr().find("Section offset does not fit the 4-byte offset table"),
            std::string::npos);
  EXPECT_FALSE(Vars[e]->active);
  remove(path.c_str());
  SwapBytes = 1;
}

TEST_F(HandMade, PartsInFileOrderTakeTheValuesDirectlyAndShareThem) {
  BinC = STORAGE_FORTRAN_BINARY;
  Number_unodes = 5;
  rows({row(10, PBUILD_UNSTRUCTURED, {0, 0, 0, 1})});
  PART* in_order = upart(1, 10, 1, 5, 3, 1, true);
  PART* reversed = upart(2, 10, 1, 5, 3, 1, true);
  PART* no_map = upart(3, 10, 1, 5, 3, 1, false);
  ASSERT_TRUE(in_order && reversed && no_map);
  // Node 1 takes file node 5 and so on down to node 5 with file node 1. The two mapped parts read
  // the same block, so values placed directly for the part in file order must not disturb the one
  // that is mapped.
  for (int i = 1; i <= 5; ++i) reversed->fnode_map[i] = 6 - i;
  const WriteOptions o{.storage = Storage::FortranBinary};
  for (int c : {1, 3}) {
    SCOPED_TRACE(c);
    VarFile f;
    f.components = c;
    f.all_nodes = values_of(5, c, node_field, 0);
    // Each pass needs its own file name, since the variable of the first pass stays in the
    // session.
    const int v = file_var(c == 1 ? SCALAR : VECTOR, PER_NODE, "v" + std::to_string(c) + ".var", write_varfile(f, o));
    ASSERT_EQ(act_fvar(v, FVAR_ALL_PARTS), 0);
    for (int i = 1; i <= 5; ++i)
      for (int k = 0; k < c; ++k) {
        EXPECT_FLOAT_EQ(in_order->va[v]->rn->v[i * c + k], node_field(i, k));
        EXPECT_FLOAT_EQ(reversed->va[v]->rn->v[i * c + k], node_field(6 - i, k));
      }
    // an unstructured part without its map onto the file's nodes takes nothing
    EXPECT_TRUE(!no_map->va[v] || no_map->va[v]->defined == 0);
  }
}

// ---- single values of a step straight from the files ------------------------------------------

namespace {

// Queries one value of the step's file of variable v, opened and closed as the queries over time do.
float query(int v, int part_slot, int type, int number, float wx = 0, float wy = 0, float wz = 0, int step = 0) {
  FILE* f = open_var_file_zomp(v, step, 0);
  // The odd negative value marks a file that could not be opened and cannot be mistaken for the 0
  // that a failed query returns.
  if (!f) return -54321.0f;
  // The weights combine the components of a vector, so (0, 1, 0) gives y. With the three weights
  // at zero the query returns the magnitude.
  float r = get_corvexa6_node_value(part_slot, type, number, v, 0, 0, wx, wy, wz, step, f);
  fclose(f);
  return r;
}

// The file's bytes without its description line or record, as data format 6 writes them.
std::string without_description(const std::string& bytes, Storage s) {
  // A C binary description is one record of 80 bytes. The Fortran one has a four-byte length on
  // either side, 88 in all, and the ASCII one ends at the first newline.
  if (s == Storage::CBinary) return bytes.substr(80);
  if (s == Storage::FortranBinary) return bytes.substr(88);
  return bytes.substr(bytes.find('\n') + 1);
}

}  // namespace

TEST_F(Load, QueriedValuesEqualTheLoadedOnesInEveryStorage) {
  for (const StorageCase& sc : kStorages) {
    SCOPED_TRACE(sc.name);
    reset();
    ASSERT_TRUE(dataset(sc.opt,
                        {var("scalar per node", "p", "p.var"), var("vector per node", "u", "u.var"),
                         var("scalar per element", "e", "e.var"), var("vector per element", "w", "w.var")},
                        {{"p.var", write_varfile(node_file(1), sc.opt)},
                         {"u.var", write_varfile(node_file(3), sc.opt)},
                         {"e.var", write_varfile(elem_file(1), sc.opt)},
                         {"w.var", write_varfile(elem_file(3), sc.opt)}}));
    const int p = slot_of("p"), u = slot_of("u"), e = slot_of("e"), w = slot_of("w");
    // a query on a step never loaded indexes the step; the load then finds it indexed
    FVIN* info = assign_fvar_info_ptr(p, 0, 0);
    ASSERT_NE(info, nullptr);
    EXPECT_FLOAT_EQ(query(p, Part_cross[1], 0, 2), node_field(2, 0));
    ASSERT_NE(info->vf_begoff, nullptr);
    // The offset left by the query is kept and compared after the loads: both ways of reading must
    // agree on where the values of the step begin.
    const int32_t begoff = info->vf_begoff[0];
    EXPECT_NE(begoff, 0);
    for (int v : {p, u, e, w}) ASSERT_EQ(act_fvar(v, FVAR_ALL_PARTS), 0);
    EXPECT_EQ(info->vf_begoff[0], begoff);
    // Row k picks component k alone, so each component can be compared with the loaded one.
    const float wt[3][3] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
    // unstructured parts without a row in the node files: the all-nodes block, by dataset node
    for (int client : {1, 2}) {
      // Queries take the node number of the dataset, loaded values the node number of the part.
      // Part 2 starts at dataset node 3, hence the shift by 2.
      const int first = client == 1 ? 0 : 2;
      for (int i = 1; i <= 4; ++i) {
        EXPECT_FLOAT_EQ(query(p, Part_cross[client], 0, first + i), node_value(client, p, i, 0)) << client << " " << i;
        for (int k = 0; k < 3; ++k)
          EXPECT_FLOAT_EQ(query(u, Part_cross[client], 0, first + i, wt[k][0], wt[k][1], wt[k][2]),
                          node_value(client, u, i, k))
              << client << " " << i << " " << k;
      }
    }
    // a magnitude for zero weights
    const float mag = std::sqrt(node_field(3, 0) * node_field(3, 0) + node_field(3, 1) * node_field(3, 1) +
                                node_field(3, 2) * node_field(3, 2));
    EXPECT_FLOAT_EQ(query(u, Part_cross[1], 0, 3), mag);
    // element rows from 0, first and last of a section
    for (int row : {0, 1}) {
      EXPECT_FLOAT_EQ(query(e, Part_cross[1], 3, row), elem_value(1, e, 3, row, 0)) << row;
      for (int k = 0; k < 3; ++k)
        EXPECT_FLOAT_EQ(query(w, Part_cross[1], 3, row, wt[k][0], wt[k][1], wt[k][2]), elem_value(1, w, 3, row, k));
    }
    EXPECT_FLOAT_EQ(query(e, Part_cross[2], 5, 0), elem_value(2, e, 5, 0, 0));
    // the block part reads its own sections (by component) by the slot of its cell type
    const int nb = kBlockI * kBlockJ, cells = (kBlockI - 1) * (kBlockJ - 1);
    // The first node, the first node of the second row and the last one. Numbers refer to the
    // whole block, not to the sub-range the part was built from.
    for (int b : {1, 5, nb})
      for (int k = 0; k < 3; ++k)
        EXPECT_FLOAT_EQ(query(u, Part_cross[3], 0, b, wt[k][0], wt[k][1], wt[k][2]), block_field(b, k)) << b;
    for (int c : {0, cells - 1}) EXPECT_FLOAT_EQ(query(e, Part_cross[3], 0, c), block_field(c + 1, 0)) << c;
    // Rows of the part cover only some of the block's cells, so the row is turned into a block
    // cell first. The query counts cells from 0, hence the minus 1.
    for (int c = 0; c < part(3)->ne[5]; ++c)
      EXPECT_FLOAT_EQ(query(w, Part_cross[3], 0, block_cell(c) - 1, 0, 1, 0), elem_value(3, w, 5, c, 1)) << c;
    // numbers outside the section: 0 and error 9, never the next section's value
    struct Out {
      const char* what;
      int v, client, type, number;
    } outs[] = {{"node past the all-nodes block", p, 1, 0, kNodes + 1},
                {"node 0", p, 1, 0, 0},
                {"element row past its section", e, 1, 3, 2},
                {"negative element row", e, 1, 3, -1},
                {"block node past the block", p, 3, 0, nb + 1}};
    for (const Out& o : outs) {
      testing::internal::CaptureStderr();
      EXPECT_EQ(query(o.v, Part_cross[o.client], o.type, o.number), 0.0f) << o.what;
      EXPECT_EQ(Cx_err, CXE_UNDEF_TERM) << o.what;
      EXPECT_NE(testing::internal::GetCapturedStderr().find("outside the data section"), std::string::npos) << o.what;
    }
    Cx_err = 0;
  }
}

TEST_F(Load, QueriesOverThreeStepsEqualTheLoadsAndFindTheirSections) {
  // Three asterisks stand for a number of three digits, so step 2 is read from p002.var.
  ASSERT_TRUE(dataset(WriteOptions{}, {var("scalar per node", "p", "p***.var"), var("scalar per element", "e", "e***.var")},
                      {{"p000.var", write_varfile(node_file(1, 0), WriteOptions{})},
                       {"p001.var", write_varfile(node_file(1, 1), WriteOptions{})},
                       {"p002.var", write_varfile(node_file(1, 2), WriteOptions{})},
                       {"e000.var", write_varfile(elem_file(1, 0), WriteOptions{})},
                       {"e001.var", write_varfile(elem_file(1, 1), WriteOptions{})},
                       {"e002.var", write_varfile(elem_file(1, 2), WriteOptions{})}},
                      3));
  const int p = slot_of("p"), e = slot_of("e");
  for (int s = 0; s < 3; ++s) {
    ASSERT_EQ(set_active_time_backside(static_cast<float>(s)), 0);
    ASSERT_EQ(act_fvar(p, FVAR_ALL_PARTS), 0);
    ASSERT_EQ(act_fvar(e, FVAR_ALL_PARTS), 0);
    // The query is given the step and opens that step's file itself, while the loaded value comes
    // from the active time set above. Both have to name the same step.
    for (int i = 1; i <= 4; ++i) EXPECT_FLOAT_EQ(query(p, Part_cross[2], 0, i + 2, 0, 0, 0, s), node_value(2, p, i, 0)) << s;
    EXPECT_FLOAT_EQ(query(e, Part_cross[1], 3, 1, 0, 0, 0, s), elem_value(1, e, 3, 1, 0)) << s;
  }
  // a file without a row for the part and without an all-nodes block: error 9
  reset();
  ASSERT_TRUE(dataset(WriteOptions{}, {var("scalar per element", "e", "e.var")}, {{"e.var", write_varfile(elem_file(1), WriteOptions{})}}));
  testing::internal::CaptureStderr();
  // Slot 13 is hexa8, which part 1 has none of. A per-element file has no all-nodes block to fall
  // back on either, so the query ends with an error and returns 0.
  EXPECT_EQ(query(slot_of("e"), Part_cross[1], 13, 0), 0.0f) << "a slot the row does not have";
  EXPECT_NE(testing::internal::GetCapturedStderr().find("Finding file's data section containing lnn(0)"), std::string::npos);
  EXPECT_EQ(Cx_err, CXE_UNDEF_TERM);
  Cx_err = 0;
}

// Format 6 node files have no description line in any storage: the load reads the first value
// as the first node's, the same as the single-value query does.
TEST_F(Load, FormatSixNodeFilesLoadWithoutADescriptionLine) {
  for (const StorageCase& sc : kStorages) {
    SCOPED_TRACE(sc.name);
    reset();
    VarFile vf;
    vf.components = 1;
    // Only the shared nodes are written, without a section for the block, so the check below looks
    // at part 1 alone.
    vf.all_nodes = values_of(kNodes, 1, node_field, 0);
    ASSERT_TRUE(dataset(sc.opt, {var("scalar per node", "p", "p.var")},
                        {{"p.var", without_description(write_varfile(vf, sc.opt), sc.opt.storage)}}));
    const int p = slot_of("p");
    // The dataset itself is read as a case, so the format changes only after it has been built. It
    // decides whether the first line or record is taken as a description.
    Data_format = DF_MOVIE;
    ASSERT_EQ(act_fvar(p, FVAR_ALL_PARTS), 0);
    for (int i = 1; i <= 4; ++i) EXPECT_FLOAT_EQ(node_value(1, p, i, 0), node_field(i, 0)) << i;
    Data_format = DF_CASE;
    Cx_err = 0;
  }
}

TEST_F(Load, PerNodeFilesOfTheResultsFileFormats) {
  // One more line than six values fill: nodes 7 and 8 of an ASCII scalar stand on a second line,
  // so their position depends on the measured line end.
  constexpr int kMany = 8;
  for (const StorageCase& sc : kStorages) {
    SCOPED_TRACE(sc.name);
    reset();
    ASSERT_TRUE(dataset(sc.opt, {var("scalar per node", "p", "p.var"), var("vector per node", "u", "u.var"),
                                 var("tensor symm per node", "t", "t.var")},
                        {{"p.var", write_varfile(node_file(1), sc.opt)},
                         {"u.var", write_varfile(node_file(3), sc.opt)},
                         {"t.var", write_varfile(node_file(6), sc.opt)}}));
    const int p = slot_of("p"), u = slot_of("u"), t = slot_of("t");
    // The files below hold eight nodes although the geometry has six. The query knows the range of
    // valid nodes from this count.
    Number_unodes = kMany;
    for (int format : {DF_OWN5, DF_ZOMP4, DF_MOVIE}) {
      Data_format = format;
      for (int c : {1, 3, 6}) {
        VarFile vf;
        vf.components = c;
        vf.all_nodes = values_of(kMany, c, node_field, 0);
        std::string bytes = write_varfile(vf, sc.opt);
        if (format == DF_MOVIE) bytes = without_description(bytes, sc.opt.storage);
        write_file(dir_ + "/z.var", bytes);
        FILE* f = fopen((dir_ + "/z.var").c_str(), "rb");
        ASSERT_NE(f, nullptr);
        const int v = c == 1 ? p : c == 3 ? u : t;
        // The first node, the last one of the first ASCII line, the first one of the next line and
        // the last one in the file. The stream stays open throughout, so no query may rely on the
        // position left by another.
        for (int n : {1, 6, 7, kMany}) {
          if (c == 6) {
            EXPECT_EQ(get_zomp_node_value(n, v, 0, 0, 0, 0, f), 0.0f) << "a tensor gives 0";
            continue;
          }
          if (c == 1) {
            // node 7 of an ASCII file follows six values and the line end
            EXPECT_FLOAT_EQ(get_zomp_node_value(n, v, 0, 0, 0, 0, f), node_field(n, 0)) << format << " " << n;
            continue;
          }
          for (int k = 0; k < 3; ++k) {
            float w[3] = {0, 0, 0};
            w[k] = 1;
            EXPECT_FLOAT_EQ(get_zomp_node_value(n, v, w[0], w[1], w[2], 0, f), node_field(n, k)) << format << " " << n;
          }
        }
        if (c != 6) {
          EXPECT_EQ(get_zomp_node_value(kMany + 1, v, 0, 0, 0, 0, f), 0.0f) << "past the nodes";
        }
        fclose(f);
      }
    }
    Cx_err = 0;
  }
}

// In the Vesk layout a per-node vector's section holds its components block by block: the query
// of node m takes x, y and z n values apart, and its weights pick or combine them.
TEST_F(HandMade, VeskVectorQueriesTakeEachComponentFromItsBlock) {
  constexpr int kHexa = 13;
  for (const StorageCase& sc : kVeskStorages) {
    SCOPED_TRACE(sc.name);
    reset_vesk(storage_code(sc.opt));
    rows({row(10, PBUILD_UNSTRUCTURED, {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1}, 4)});
    PART* a = upart(10, 10, 1, 4, kHexa, 1, false);
    ASSERT_NE(a, nullptr);
    VarFile vf;
    vf.vesk = true;
    vf.components = 3;
    // node m: (m, 10 m, 100 m)
    vf.parts = {VarPart{10, {sec("coordinates", {1, 10, 100, 2, 20, 200, 3, 30, 300, 4, 40, 400})}}};
    const int v = file_var(VECTOR, PER_NODE, "u.var", write_varfile(vf, sc.opt));
    ASSERT_GT(v, 0);
    const int slot = Part_cross[10];
    // Before any load of the step (the query indexes it) and after one.
    for (bool loaded : {false, true}) {
      SCOPED_TRACE(loaded ? "after a load" : "never loaded");
      // The first pass leaves the index of the step behind and the load works on the same
      // variable, so the second pass shows that queries still find each block afterwards.
      if (loaded) {
        ASSERT_EQ(act_fvar(v, FVAR_ALL_PARTS), 0);
      }
      EXPECT_FLOAT_EQ(query(v, slot, 0, 3, 1, 0, 0), 3.0f);
      EXPECT_FLOAT_EQ(query(v, slot, 0, 3, 0, 1, 0), 30.0f);
      EXPECT_FLOAT_EQ(query(v, slot, 0, 4, 0, 0, 1), 400.0f);
      // Weights (0, 1, 1) add y and z of node 1: 10 + 100 = 110.
      EXPECT_FLOAT_EQ(query(v, slot, 0, 1, 0, 1, 1), 110.0f);
      // With zero weights the result is the length of (2, 20, 200), about 201.01.
      EXPECT_NEAR(query(v, slot, 0, 2, 0, 0, 0), std::sqrt(4.0f + 400.0f + 40000.0f), 1e-3);
      EXPECT_EQ(Cx_err, 0);
    }
  }
}
