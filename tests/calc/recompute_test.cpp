// Re-evaluation: the list walk and its status, the preparation of the storage, the row table,
// the expression rows and the part builders, seen through fakes.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "calcfixture.h"
#include "model/part.h"
#include "model/pvar.h"
#include "model/vars.h"
#include "partfixture.h"
#include "server/flags.h"
#include "server/server.h"
#include "tsetfixture.h"

using corvexa_test::define_part;
using corvexa_test::define_var;

namespace {

// What the fakes saw, one line per call.
std::vector<std::string> Calls;

// Each number is followed by a space, the last one too. The expected strings in the tests end the
// same way.
std::string ints(std::initializer_list<int> v) {
  std::string s;
  for (int x : v) s += std::to_string(x) + " ";
  return s;
}
// The %g format drops trailing zeros, so 2.0 appears as "2", but it keeps the sign of a negative
// zero, which appears as "-0".
std::string floats(const float* f, int n) {
  std::string s;
  char buf[32];
  for (int i = 0; i < n; ++i) {
    snprintf(buf, sizeof buf, "%g ", static_cast<double>(f[i]));
    s += buf;
  }
  return s;
}

// The -9 marks an empty part list without reading its first entry.
int fake_bnd(int n, const int* parts, int id, int index) {
  Calls.push_back("bnd " + ints({n, n > 0 ? parts[0] : -9, id, index}));
  return 0;
}
// The log groups the integers before the floats, so frame appears ahead of the three plane values
// and the iso value although it is passed after them.
int fake_iso(int zero, int n, int* parts, int id, int fk, int v, float a, float b, float c, float iso, int frame,
             float* m) {
  float w[4] = {a, b, c, iso};
  Calls.push_back("iso " + ints({zero, n, parts[0], id, fk, v, frame}) + floats(w, 4) + floats(m, 16));
  return 0;
}
// Of the matrix only the first value is logged, while pair is logged in full.
int fake_solid(int n, int* parts, int id, int fk, int v, float a, float b, float c, float* pair, int frame, float* m,
               int x, int y) {
  float w[3] = {a, b, c};
  Calls.push_back("solid " + ints({n, parts[0], id, fk, v, frame, x, y}) + floats(w, 3) + floats(pair, 2) +
                  floats(m, 1));
  return 0;
}
// The 16-bit type of proj is part of what is tested: a wider word is cut to its low half on the
// way in. Bars separate the three vectors in the log.
int fake_dev(int parent, int id, int v, int16_t proj, float s1, float s2, float* o, float* a, float* seam) {
  float sc[2] = {s1, s2};
  Calls.push_back("dev " + ints({parent, id, v, proj}) + floats(sc, 2) + "| " + floats(o, 3) + "| " + floats(a, 3) +
                  "| " + floats(seam, 3));
  return 0;
}
int fake_sweep(int id, int a, int b, int c, int d, int e, int f, int g, int h, int i, int j, int x, int y, int z) {
  Calls.push_back("sweep " + ints({id, a, b, c, d, e, f, g, h, i, j, x, y, z}));
  return 0;
}
// Logs in three groups: integers, the three vectors with the two single floats, and then the first
// value of the arrays in the order 40, 50, 30.
int fake_clip(int n, int* parts, int id, int w4, int w5, int w6, int w7, float* p21, float* p24, float* p27, float f14,
              int w9, float* a40, float* a50, float f15, float* a30, int w10, int z1, int z2) {
  float f[2] = {f14, f15};
  Calls.push_back("clip " + ints({n, parts[0], id, w4, w5, w6, w7, w9, w10, z1, z2}) + floats(p21, 3) +
                  floats(p24, 3) + floats(p27, 3) + floats(f, 2) + floats(a40, 1) + floats(a50, 1) + floats(a30, 1));
  return 0;
}
// The parent arrives by pointer and is logged by value. The unnamed arguments are not recorded, so
// nothing in the tests depends on them.
int fake_clipper(float* p21, float*, float*, int w5, int n, int* parent, int w7, int w4, float, float, int, float*,
                 float*, float*, int w10) {
  Calls.push_back("clipper " + ints({w5, n, *parent, w7, w4, w10}) + floats(p21, 3));
  return 0;
}
int fake_elev(int n, int* parts, int id, int a, int b, int c, int d, float f14, float f15, float f16, float f17,
              float f18) {
  float f[5] = {f14, f15, f16, f17, f18};
  Calls.push_back("elev " + ints({n, parts[0], id, a, b, c, d}) + floats(f, 5));
  return 0;
}
// Reads two entries from both arrays, so it can be used only with a definition that has at least
// two source parts.
int fake_extract(int n, int* parts, int* reps, int id) {
  Calls.push_back("extract " + ints({n, parts[0], parts[1], reps[0], reps[1], id}));
  return 0;
}
int fake_feature(int slot, float angle, int option, float factor) {
  Calls.push_back("feature " + ints({slot, option}) + floats(&angle, 1) + floats(&factor, 1));
  return 0;
}
void fake_border(int slot) { Calls.push_back("border " + ints({slot})); }
// The text is appended without a trailing space, unlike the numbers.
int fake_subset(int n, int* parts, int id, char* text) {
  Calls.push_back("subset " + ints({n, parts[0], id}) + text);
  return 0;
}

class Recompute : public ::testing::Test {
 protected:
  // Also called directly by DevelopedSurfaceTakesItsParentToolVectors between its cases, so it has
  // to start from any leftover state. The builders are installed after the resets.
  void SetUp() override {
    corvexa_test::reset_time_state();
    corvexa_test::reset_part_store();
    corvexa_test::reset_calc_state();
    Calls.clear();
    PART_BUILDERS& b = Part_builders;
    b.make_bnd_iblanked_part = fake_bnd;
    b.iso_surf = fake_iso;
    b.iso_solid = fake_solid;
    b.dev_surf_part = fake_dev;
    b.extract_sweep_part = fake_sweep;
    b.clip_part = fake_clip;
    b.clipper = fake_clipper;
    b.create_border = fake_border;
    b.subset_part = fake_subset;
    b.elev_surf = fake_elev;
    b.extract_part = fake_extract;
    b.create_feature = fake_feature;
  }
  void TearDown() override {
    for (auto& r : saved_rows_) ncv_row_set(r.kind, r.cls, r.row);
    corvexa_test::reset_calc_state();
    corvexa_test::reset_part_store();
    corvexa_test::reset_time_state();
  }
  void install_row(int kind, int cls, NCV_ROW row) { saved_rows_.push_back({kind, cls, ncv_row_set(kind, cls, row)}); }
  // Returns the storage slot and not the client number passed in. The definitions refer to parts
  // by client number, while Parts is indexed by slot.
  int part(int client) {
    int s = corvexa_test::add_test_part(client, 4);
    EXPECT_GE(s, 0);
    return s;
  }
  // The list is two columns in one array: numbers from index 0 and classes from NCV_ORDER_LEN. The
  // class is 0 for a scalar, 1 for a vector, -1 for a constant and -3 for a computed part. Entries
  // beyond the item count keep values from earlier runs, so the count alone limits the walk.
  int run(const std::vector<corvexa_test::Item>& items, int flag = 0) {
    static int list[2 * NCV_ORDER_LEN];
    for (size_t i = 0; i < items.size(); ++i) {
      list[i] = items[i].first;
      list[NCV_ORDER_LEN + i] = items[i].second;
    }
    return re_compute(static_cast<int>(items.size()), list, flag);
  }
  struct Saved {
    int kind, cls;
    NCV_ROW row;
  };
  std::vector<Saved> saved_rows_;
};

// Rows that count their calls.
int Row_calls = 0;
// The three rows return the three outcomes: 1 for computed, -1 for failed and 0 for nothing to do,
// which the list treats as success.
int row_ok(int, NCV_DEF*, int) { return ++Row_calls, 1; }
int row_fails(int, NCV_DEF*, int) { return ++Row_calls, -1; }
int row_nothing(int, NCV_DEF*, int) { return ++Row_calls, 0; }

TEST_F(Recompute, ListStatus) {
  part(1);
  Row_calls = 0;
  install_row(13, 0, {row_ok, nullptr});
  install_row(14, 0, {row_fails, nullptr});
  install_row(16, 0, {row_nothing, nullptr});
  // The arguments are the variable number, its kind, its sources and its parts. The kind, together
  // with the class of the list item, selects the installed row.
  define_var(5, 13, {}, {1});
  define_var(6, 14, {}, {1});
  define_var(7, 16, {}, {1});
  define_var(8, 17, {}, {1});  // a kind without a row
  define_part(1, PK_BOUNDARY, {});
  struct Case {
    const char* what;
    // For {{6, 0}, {5, 0}} the failing row runs first and the good one still follows, giving 2
    // calls and -1. A list whose entries are all skipped also gives -1, whereas an empty list
    // gives 1. The entry {5, -3} is skipped because 5 is defined as a variable and not as a part.
    std::vector<corvexa_test::Item> items;
    int want, calls;
  } cases[] = {
      {"n = 0", {}, 1, 0},
      {"only empty entries", {{-1, 0}, {-1, -3}}, -1, 0},
      {"items without definitions are skipped", {{9, 0}, {9, -1}, {2, -3}, {300, 0}, {5, -3}}, -1, 0},
      {"a part with a definition", {{1, -3}}, 1, 0},
      {"a failed item does not stop the list", {{6, 0}, {5, 0}}, -1, 2},
      {"a later failure counts as well", {{5, 0}, {6, 0}, {-1, 0}}, -1, 2},
      {"nothing to compute is success", {{7, 0}, {8, 0}}, 1, 1},
      {"one good item", {{5, 0}}, 1, 1},
  };
  for (const Case& c : cases) {
    Row_calls = 0;
    Calls.clear();
    EXPECT_EQ(run(c.items), c.want) << c.what;
    EXPECT_EQ(Row_calls, c.calls) << c.what;
  }
  // A part that exists without a definition gives 1 and calls nothing.
  define_part(1, PK_BOUNDARY, {});
  // Removes the definition but leaves the part itself. That differs from the entry {2, -3} above,
  // where the part does not exist either and the status is -1.
  delete_computed_part_def(1);
  Calls.clear();
  EXPECT_EQ(run({{1, -3}}), 1);
  EXPECT_TRUE(Calls.empty());
}

// The part loop of a worker row over the definition's parts.
int Loop_seen_slots = 0;
// Takes src[0] as the required source and src[3] as the optional one. The loop calls the lambda
// for a part only when the sources it needs are present there.
int loop_row(int v, NCV_DEF* def, int) {
  return ncv_for_each_part(v, def, {def->src[0]}, {def->src[3]}, true, true, [&](int slot) {
    // Appends slot + 1 as a decimal digit, so the number records which slots were visited and in
    // what order: slot 1 and then slot 0 gives 21. Adding 1 keeps slot 0 visible.
    Loop_seen_slots = Loop_seen_slots * 10 + slot + 1;
    PVAR* p = Parts[slot]->va[v];
    p->rn->v[1] = 7.0f;
    // Raises the flag on one record so that the test can see it carried over to the variable.
    p->undef = slot == 1 ? 1 : 0;
    return 1;
  });
}

TEST_F(Recompute, StorageIsClearedAndThePartLoopRunsWherePresent) {
  int r = corvexa_test::make_var(VORIG_COMPUTED, SCALAR, 1);
  int src = corvexa_test::make_var(VORIG_MODEL, SCALAR, 1);
  int opt = corvexa_test::make_var(VORIG_MODEL, SCALAR, 1);
  for (int v : {r, src, opt}) Vars[v]->active = 1;
  int s0 = part(1), s1 = part(2), s2 = part(3);
  ASSERT_EQ(s0, 0);
  // The result has storage on all three parts, the required source on the first two and the
  // optional source on the second alone. Only the second part can therefore be computed in the
  // first run.
  for (int s : {s0, s1, s2}) ASSERT_EQ(inpvar_alloc(s, 0, r, PER_NODE, 1), 1);
  for (int s : {s0, s1}) ASSERT_EQ(inpvar_alloc(s, 0, src, PER_NODE, 1), 1);
  ASSERT_EQ(inpvar_alloc(s1, 0, opt, PER_NODE, 1), 1);
  // Leaves old values and an averaged mark behind, so that a part the loop skips shows whether its
  // storage was prepared anyway.
  for (int s : {s0, s1, s2}) {
    Parts[s]->va[r]->rn->v[1] = 3.0f;
    Parts[s]->va[r]->vflags |= PV_AVERAGED;
  }
  install_row(13, 0, {loop_row, nullptr});
  // Part 3 lacks the required source; part 1 lacks the optional one; part 9 is gone.
  define_var(r, 13, {src, -1, -1, opt}, {9, 3, 2, 1});
  Loop_seen_slots = 0;
  // Starts from a clear flag, so the 1 expected below must come from this run.
  Vars[r]->undef = 0;
  EXPECT_EQ(run({{r, 0}}), 1);
  EXPECT_EQ(Loop_seen_slots, s1 + 1) << "only the part with every source";
  EXPECT_EQ(Parts[s1]->va[r]->rn->v[1], 7.0f);
  EXPECT_EQ(Parts[s0]->va[r]->rn->v[1], 0.0f) << "cleared where it was not computed";
  EXPECT_EQ(Parts[s2]->va[r]->rn->v[1], 0.0f);
  EXPECT_FALSE(pvar_averaged(Parts[s0]->va[r]));
  EXPECT_EQ(Vars[r]->undef, 1) << "the has-undefined flag follows the storage";
  // A negative optional source stands for a constant: every part with the required one runs.
  How_NCV_var[r]->src[3] = -1;
  Loop_seen_slots = 0;
  EXPECT_EQ(run({{r, 0}}), 1);
  EXPECT_EQ(Loop_seen_slots, (s1 + 1) * 10 + s0 + 1) << "in the definition's part order";
  // A row that keeps its values leaves them in place.
  install_row(13, 0, {row_nothing, [](int, const NCV_DEF*, int flag) { return flag == 0 ? 1 : 0; }});
  Parts[s2]->va[r]->rn->v[1] = 5.0f;
  EXPECT_EQ(run({{r, 0}}, 0), 1);
  EXPECT_EQ(Parts[s2]->va[r]->rn->v[1], 5.0f);
  // The row writes nothing, so the 0 found afterwards is the work of the clearing step alone.
  EXPECT_EQ(run({{r, 0}}, 1), 1);
  EXPECT_EQ(Parts[s2]->va[r]->rn->v[1], 0.0f);
}

// Stand-in expression compiler and evaluator.
int Expr_time_indep = 0;
int Expr_loads = 0;
std::vector<std::string> Expr_calls;
// Variable 11 has an expression in the scalar class and in the constant class. The -1 for the
// vector class means there is no record.
int fake_find(int cls, int v) { return v == 11 && (cls == 0 || cls == -1) ? 3 : -1; }
int fake_time_indep(int) { return Expr_time_indep; }
int fake_loc(int) { return PER_ELEM; }
// The register 42 is an arbitrary mark that must reappear in the evaluator calls. The error flag,
// not the return value, reports the missing step, since 0 is returned either way.
int fake_load(int slot, int* reg, int* cls) {
  ++Expr_loads;
  *reg = 42;
  *cls = slot == 3 ? 0 : -1;
  if (Expr_time_indep == 2) NCV_error_occured = 1;  // a variable without a current step
  return 0;
}
// The added half separates an evaluated constant, 42.5, from a register number copied by mistake.
float fake_no_part(int, int reg, int*) { return static_cast<float>(reg) + 0.5f; }
int fake_one_part(int slot, int cls, int reg, int v, int loc, int*) {
  Expr_calls.push_back(ints({slot, cls, reg, v, loc}));
  return 0;
}
void fake_close() { Expr_calls.push_back("close"); }

TEST_F(Recompute, ExpressionRows) {
  Math_links.find_slot = fake_find;
  Math_links.time_indep = fake_time_indep;
  Math_links.result_loc = fake_loc;
  Math_links.load = fake_load;
  Math_links.eval_no_part = fake_no_part;
  Math_links.eval_one_part = fake_one_part;
  Math_links.close = fake_close;
  part(1);
  part(2);
  // Part 7 was never created and must be passed over. Parts 2 and 1 lie in slots 1 and 0, so the
  // calls begin with 1 and then 0.
  define_var(11, NCV_KIND_MATH, {}, {2, 7, 1});
  struct Case {
    const char* what;
    // time_indep is 0 or 1 as the fake reports it, and 2 makes fake_load raise the error flag too.
    // Flag 0 stands for a time change and 1 for an explicit request.
    int time_indep, flag, cls;
    int loads;
    // A string such as "1 0 42 11 1 " reads slot, class, register, variable and location. The
    // close call is expected once after the last part, and not at all when nothing was evaluated.
    std::vector<std::string> calls;
  } cases[] = {
      {"time-dependent scalar", 0, 0, 0, 1, {"1 0 42 11 1 ", "0 0 42 11 1 ", "close"}},
      {"time-independent scalar at a time change: kept", 1, 0, 0, 0, {}},
      {"time-independent scalar on request", 1, 1, 0, 1, {"1 0 42 11 1 ", "0 0 42 11 1 ", "close"}},
      {"a variable without a current step: nothing evaluated", 2, 1, 0, 1, {}},
      {"no record in the vector class", 0, 1, 1, 0, {}},
  };
  for (const Case& c : cases) {
    Expr_time_indep = c.time_indep;
    Expr_loads = 0;
    Expr_calls.clear();
    EXPECT_EQ(run({{11, c.cls}}, c.flag), 1) << c.what;
    EXPECT_EQ(Expr_loads, c.loads) << c.what;
    EXPECT_EQ(Expr_calls, c.calls) << c.what;
  }
  // A constant takes the evaluated value, or the undefined value.
  Expr_time_indep = 0;
  // Class -1 takes the evaluator without a part, so the result goes to the definition and not to
  // part storage.
  EXPECT_EQ(run({{11, -1}}, 0), 1);
  EXPECT_EQ(How_NCV_var[11]->const_value, 42.5f);
  Expr_time_indep = 2;
  EXPECT_EQ(run({{11, -1}}, 1), 1);
  EXPECT_EQ(How_NCV_var[11]->const_value, Undef_value);
  // The flag is global and fake_load has raised it, so it is lowered before other tests run.
  NCV_error_occured = 0;
}

// The words get distinct values wherever possible, so a builder that receives a neighbouring word
// produces a different string.
TEST_F(Recompute, BuildersGetTheirWords) {
  part(60);
  CPART_DEF* b = define_part(60, PK_BOUNDARY, {3, 4});
  b->w[4] = 60;
  b->w[5] = 2;
  part(61);
  CPART_DEF* iso = define_part(61, PK_ISOSURFACE, {3});
  iso->w[4] = 1;
  iso->w[5] = 7;
  iso->w[6] = 2;
  // Words 14 to 17 become 7, 7.5, 8 and 8.5. The matrix in words 60 to 75 becomes 1 to 16, which
  // shows its order as well as its start.
  for (int k = 14; k < 18; ++k) cpart_set_float(iso, k, static_cast<float>(k) / 2);
  for (int k = 60; k < 76; ++k) cpart_set_float(iso, k, static_cast<float>(k - 59));
  part(62);
  CPART_DEF* vol = define_part(62, PK_ISOVOLUME, {3});
  // The isovolume takes its two extra integers from words 7 and 8 and its value pair from words 17
  // and 18. The words left unset must arrive as 0.
  vol->w[7] = 8;
  vol->w[8] = 9;
  cpart_set_float(vol, 17, 1.5f);
  cpart_set_float(vol, 18, 2.5f);
  part(63);
  CPART_DEF* sw = define_part(63, PK_SWEEP, {3});
  for (int k = 4; k < 14; ++k) sw->w[k] = k;
  part(64);
  CPART_DEF* cl = define_part(64, PK_CLIP_BOX, {3});
  // Word 8 is left out because the clip builder does not receive it. The offset of 100 ties each
  // logged integer to its word, so 109 is word 9.
  for (int k : {4, 5, 6, 7, 9, 10}) cl->w[k] = 100 + k;
  cpart_set_float(cl, 21, 0.25f);
  cpart_set_float(cl, 30, 3.0f);
  cpart_set_float(cl, 40, 4.0f);
  cpart_set_float(cl, 50, 5.0f);
  part(65);
  // The border and feature builders are given the slot, not the client number, so the slot is
  // looked up for the expected strings.
  int s65 = Part_cross[65];
  CPART_DEF* ec = define_part(65, PK_ELEMENT_CLIP, {3});
  ec->w[5] = 15;
  ec->w[6] = 3;
  ec->w[7] = 65;
  ec->w[4] = 14;
  // Nonzero counts ask for the border and feature lines to be made again once the clipper has run.
  // The feature call then carries the stored angle, option and factor: 2, 30 and 0.5 in the log.
  Parts[s65]->nbord[3] = 2;  // the clipped part has a border and a feature-line representation
  Parts[s65]->nfeat[1] = 4;
  Parts[s65]->feature_angle = 30.0f;
  Parts[s65]->feature_var = 2;
  Parts[s65]->feature_factor = 0.5f;
  part(66);
  CPART_DEF* sub = define_part(66, PK_SUBSET, {3});
  sub->w[4] = 66;
  sub->subset = strdup("1-4,7");
  part(67);
  CPART_DEF* el = define_part(67, PK_ELEVATED, {3});
  for (int k = 4; k < 8; ++k) el->w[k] = 10 * k;
  for (int k = 14; k < 19; ++k) cpart_set_float(el, k, static_cast<float>(k));
  part(68);
  CPART_DEF* ex = define_part(68, PK_EXTRACT, {3, 5});
  ex->w[4] = 68;
  // One representation per source part, so the length must match the two parts in the definition.
  ex->reps = static_cast<int32_t*>(calloc(2, sizeof(int32_t)));
  ex->reps[0] = 1;
  ex->reps[1] = 3;
  // Nine items give eleven calls, because the element clip adds a border and a feature call right
  // after its own.
  EXPECT_EQ(run({{60, -3}, {61, -3}, {62, -3}, {63, -3}, {64, -3}, {65, -3}, {66, -3}, {67, -3}, {68, -3}}), 1);
  std::vector<std::string> want = {
      "bnd 2 3 60 2 ",
      "iso 0 1 3 61 1 7 2 7 7.5 8 8.5 1 2 3 4 5 6 7 8 9 10 11 12 13 14 15 16 ",
      "solid 1 3 62 0 0 0 8 9 0 0 0 1.5 2.5 0 ",
      "sweep 63 4 5 6 7 8 9 10 11 12 13 0 0 0 ",
      "clip 1 3 64 104 105 106 107 109 110 0 0 0.25 0 0 0 0 0 0 0 0 0 0 4 5 3 ",
      "clipper 15 1 3 65 14 0 0 0 0 ",
      "border " + std::to_string(s65) + " ",
      "feature " + std::to_string(s65) + " 2 30 0.5 ",
      "subset 1 3 66 1-4,7",
      "elev 1 3 67 40 50 60 70 14 15 16 17 18 ",
      "extract 2 3 5 1 3 68 ",
  };
  // Stops on a wrong count, since the loop below would otherwise read past the end of Calls.
  ASSERT_EQ(Calls.size(), want.size());
  for (size_t i = 0; i < want.size(); ++i) {
    EXPECT_EQ(Calls[i], want[i]) << i;
  }
}

TEST_F(Recompute, DevelopedSurfaceTakesItsParentToolVectors) {
  struct Case {
    const char* what;
    int parent_kind;
    // These are the parent's vectors. The tip matters under the sphere clip alone: (1, 0, 4) - (1,
    // 0, 0) = (0, 0, 4), which gives the unit axis (0, 0, 1), while the stored axis (1, 0, 0) is
    // ignored.
    float origin[3], axis[3], tip[3];
    std::string want;
  } cases[] = {
      {"under a plane clip the vectors stay", PK_CLIP_PLANE, {9, 9, 9}, {0, 0, 5}, {0, 0, 0},
       "dev 70 71 4 -2 1.5 2 | 1 2 3 | 0 2 0 | 0 1 0 "},
      {"under a cylinder clip: origin, unit axis and a perpendicular seam", PK_CLIP_CYLINDER, {1, 1, 0}, {0, 0, 2},
       {0, 0, 0}, "dev 70 71 4 -2 1.5 2 | 1 1 0 | 0 0 1 | 0 1 0 "},
      {"a seam along the axis is replaced", 5, {0, 0, 0}, {0, 3, 0}, {0, 0, 0},
       "dev 70 71 4 -2 1.5 2 | 0 0 0 | 0 1 0 | 1 -0 0 "},
      {"under a sphere clip the axis runs from the centre to the tip", PK_CLIP_SPHERE, {1, 0, 0}, {1, 0, 0},
       {1, 0, 4}, "dev 70 71 4 -2 1.5 2 | 1 0 0 | 0 0 1 | 0 1 0 "},
  };
  for (const Case& c : cases) {
    // The cases reuse the part numbers 70 and 71 and read Calls[0], so parts, definitions and the
    // call log must be empty again each time.
    corvexa_test::reset_calc_state();
    SetUp();
    // The parent has a definition but no part in storage; its tool vectors are taken from the
    // definition.
    CPART_DEF* p = define_part(70, c.parent_kind, {1});
    for (int i = 0; i < 3; ++i) {
      cpart_set_float(p, 21 + i, c.origin[i]);
      cpart_set_float(p, 24 + i, c.axis[i]);
      cpart_set_float(p, 27 + i, c.tip[i]);
    }
    part(71);
    CPART_DEF* d = define_part(71, PK_DEVELOPED, {70});
    // The low half of 0x1FFFE is 0xFFFE, which is -2 as a signed 16-bit number.
    d->w[4] = 0x1FFFE;  // only the low 16 bits travel
    d->w[5] = 4;
    cpart_set_float(d, 14, 1.5f);
    cpart_set_float(d, 15, 2.0f);
    // Origin (1, 2, 3), axis (0, 2, 0) and seam (0, 1, 0). Under a plane clip the axis stays at
    // length 2. The third case has a parent axis along y, parallel to this seam, so a new one, (1,
    // -0, 0), takes its place.
    float own[9] = {1, 2, 3, 0, 2, 0, 0, 1, 0};
    for (int i = 0; i < 9; ++i) cpart_set_float(d, 21 + i, own[i]);
    EXPECT_EQ(run({{71, -3}}), 1) << c.what;
    ASSERT_EQ(Calls.size(), 1u) << c.what;
    EXPECT_EQ(Calls[0], c.want) << c.what;
  }
}

}  // namespace
