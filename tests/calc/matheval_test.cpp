// Math expression evaluation on small parts: domain errors and undefined inputs per node and per
// element, vector products, per-element results from node means, labels, constants, the block pass
// against the node-by-node pass, the re-evaluation of stored expressions and the record images.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "calc/parse.h"
#include "calc/parse_seams.h"
#include "model/part.h"
#include "model/pvar.h"
#include "model/timesets.h"
#include "model/vars.h"
#include "server/flags.h"
#include "support/mathfixture.h"
#include "support/partfixture.h"

using namespace corvexa_test;


namespace {

// The id by which definitions and load_constant_operands name the part. It is not the index into
// Parts, which is kept in slot.
constexpr int CLIENT = 1;
// Used only in tables of expected values; expect_value turns it into a comparison with
// Undef_value, which is what the evaluation stores.
const float NAN_MARK = std::nanf("");  // expected value "undefined"

// A part of four nodes and two triangles, small enough to work out each result by hand. Node n has
// coordinates (n, 0, 0), h is 2 everywhere, U is (n, 2n, -n) and E_cell is -1 on the first
// triangle and 4 on the second.
class MathEval : public ::testing::Test {
 protected:
  void SetUp() override {
    reset_math_world();
    f = add_math_var("f", SCALAR, PER_NODE);
    h = add_math_var("h", SCALAR, PER_NODE);
    U = add_math_var("U", VECTOR, PER_NODE);
    E = add_math_var("E_cell", SCALAR, PER_ELEM);
    slot = add_math_part(CLIENT, 4, Tri03, {{1, 2, 3}, {1, 3, 4}});
    ASSERT_GE(slot, 0);
    // For a per-node variable the callback gets node numbers from 1, hence n - 1; for the
    // per-element E_cell below it gets rows from 0.
    fill_math_var(slot, f, [&](int n, int) { return fvals[n - 1]; });
    fill_math_var(slot, h, [](int, int) { return 2.0f; });
    fill_math_var(slot, U, [](int n, int c) { return c == 0 ? n : c == 1 ? 2.0f * n : -1.0f * n; });
    fill_math_var(slot, E, [](int e, int) { return e == 0 ? -1.0f : 4.0f; });
    PART* p = Parts[slot];
    // Nodes count from 1, so the array needs one entry more than there are nodes. The labels
    // differ from the node numbers on purpose: "f[12]" has to find node 3 and give 1.5.
    ASSERT_EQ(inpart_alloc(slot, NODEID, 0, p->nnode + 1, 0, 1), 1);
    for (int n = 1; n <= 4; ++n) p->nodeid[n] = 9 + n;  // labels 10..13
  }
  void TearDown() override {
    reset_math_world();
    // The definitions come from calloc in make_def, so they are released with free, the part list
    // before its owner. Clearing the pointer leaves the next test without a definition.
    for (NCV_DEF*& d : How_NCV_var) {
      if (d) free(d->part_ids);
      free(d);
      d = nullptr;
    }
  }

  // A computed result variable of the class at the location.
  int result_var(int cls, int loc) {
    // The counter gives every result a new name, so an evaluation never writes into the storage of
    // an earlier one.
    int v = add_math_var("res" + std::to_string(++nres), cls, loc);
    Vars[v]->origin = VORIG_COMPUTED;
    return v;
  }
  // Compiles and evaluates on the part; the result variable.
  int evaluate(const std::string& expr, int* status_out = nullptr) {
    MathCompile c = compile_math(expr);
    EXPECT_EQ(c.compile_status, 0) << expr;
    EXPECT_EQ(c.op_status, 0) << expr;
    int v = result_var(c.result_class, c.location);
    // Cleared before the evaluation, so a raised flag belongs to this expression and not to an
    // earlier one.
    NCV_error_occured = 0;
    int ids[1] = {CLIENT};
    // Numbers, constant variables and labelled values have to be in their registers before the
    // part is computed, because the instructions just read them there.
    int st = load_constant_operands(1, ids);
    EXPECT_EQ(st, 0);
    compute_math_one_part(slot, c.result_class, c.result_reg, v, c.location, &st);
    if (status_out) *status_out = st;
    return v;
  }
  static void expect_value(float got, float want, const std::string& what) {
    // The decision rests on the expected value. A NaN that the evaluation produced by mistake
    // fails in both branches, since it neither equals Undef_value nor lies near a number. The
    // tolerance is 1e-5 up to a size of 1 and relative above it, so 1.6e-4 for 16.
    if (std::isnan(want))
      EXPECT_EQ(got, Undef_value) << what;
    else
      EXPECT_NEAR(got, want, 1e-5f * std::max(1.0f, std::fabs(want))) << what;
  }
  // Puts a definition with the given part ids into How_NCV_var, which keeps ownership; the
  // returned pointer is for reading const_value and must not be freed by the caller.
  MathNcvDef* make_def(int v, std::vector<int> parts) {
    if (How_NCV_var[v]) {  // a record the command made is replaced
      free(How_NCV_var[v]->part_ids);
      free(How_NCV_var[v]);
    }
    auto* d = static_cast<NCV_DEF*>(calloc(1, sizeof(NCV_DEF)));
    d->kind = MATH_NCV_KIND;
    d->npart = static_cast<int>(parts.size());
    // One entry more than needed, so that an empty part list still gets an allocation.
    d->part_ids = static_cast<int32_t*>(calloc(parts.size() + 1, sizeof(int32_t)));
    for (size_t i = 0; i < parts.size(); ++i) d->part_ids[i] = parts[i];
    How_NCV_var[v] = d;
    return d;
  }

  // One value for each domain: negative, zero, above 1 for the inverse sine, and 4 with its exact
  // square root.
  float fvals[4] = {-1.0f, 0.0f, 1.5f, 4.0f};
  // Evaluates e on part s of nnode nodes by the block pass and node by node: the same values,
  // flags and registers. Leaves NCV_error_occured as the node-by-node pass set it.
  void compare_passes(const std::string& e, int s, int nnode) {
    SCOPED_TRACE(e);
    MathCompile c = compile_math(e);
    ASSERT_EQ(c.compile_status, 0);
    // The id that the calling tests give to their part.
    int ids[1] = {2};
    ASSERT_EQ(load_constant_operands(1, ids), 0);
    int vb = add_math_var("blk" + std::to_string(++nres), c.result_class, PER_NODE);
    int vn = add_math_var("nod" + std::to_string(nres), c.result_class, PER_NODE);
    int st = 0;
    math_set_block_pass(true);
    NCV_error_occured = 0;
    compute_math_one_part(s, c.result_class, c.result_reg, vb, PER_NODE, &st);
    int flag_block = NCV_error_occured;
    // Copied now because the second pass overwrites the same global registers.
    std::vector<float> regs_block(Math_registers, Math_registers + MATH_MAX_REGS);
    math_set_block_pass(false);
    NCV_error_occured = 0;
    compute_math_one_part(s, c.result_class, c.result_reg, vn, PER_NODE, &st);
    // The switch is global, so the block pass is turned on again for whatever runs next.
    math_set_block_pass(true);
    EXPECT_EQ(NCV_error_occured, flag_block);
    EXPECT_EQ(Parts[s]->va[vb]->undef, Parts[s]->va[vn]->undef);
    int nf = var_type_floats(c.result_class);
    // Bits are compared and not numbers, so equal NaN results pass and a zero with the wrong sign
    // fails. Node n starts at index nf * n, so the first nf floats belong to no node and are
    // skipped.
    EXPECT_EQ(memcmp(Parts[s]->va[vb]->rn->v + nf, Parts[s]->va[vn]->rn->v + nf, sizeof(float) * nf * nnode), 0);
    // The registers of the intermediate results must match as well, so the block pass has to leave
    // behind what the node-by-node pass leaves after its last node.
    for (int k = 0; k < Math_instruct_num; ++k) {
      int r = Math_instruct_tbl[k]->result;
      EXPECT_EQ(memcmp(&regs_block[r], &Math_registers[r], sizeof(float)), 0) << "register " << r;
    }
  }
  int f = 0, h = 0, U = 0, E = 0, slot = -1, nres = 0;
};

TEST_F(MathEval, PerNodeDomainErrorsAreUndefinedAndFlagThePart) {
  struct Case {
    const char* expr;
    std::vector<float> want;  // per node 1..4
    bool flagged;
  };
  const float c3 = std::cbrt(1.5f), c4 = std::cbrt(4.0f);
  // An undefined value comes from a negative root, a logarithm of zero or less, an inverse sine
  // outside -1 to 1, a division by zero, a negative base with a fractional exponent, or an
  // overflow: exp(f*100) at node 3 is e to the 150th, too large for a float. A negative base with
  // a whole exponent is fine, so "f^2" gives 1 at node 1. One such node is enough to flag the
  // whole part.
  const std::vector<Case> cases = {
      {"sqrt(f)", {NAN_MARK, 0.0f, std::sqrt(1.5f), 2.0f}, true},
      {"log(f)", {NAN_MARK, NAN_MARK, std::log(1.5f), std::log(4.0f)}, true},
      {"log10(f)", {NAN_MARK, NAN_MARK, std::log10(1.5f), std::log10(4.0f)}, true},
      {"asin(f)", {-1.5707964f, 0.0f, NAN_MARK, NAN_MARK}, true},
      {"acos(f*0.25)", {std::acos(-0.25f), std::acos(0.0f), std::acos(0.375f), 0.0f}, false},
      {"h/f", {-2.0f, NAN_MARK, 2.0f / 1.5f, 0.5f}, true},
      {"f^(1/3)", {NAN_MARK, 0.0f, c3, c4}, true},
      {"f^2", {1.0f, 0.0f, 2.25f, 16.0f}, false},
      {"h^(f)", {0.5f, 1.0f, std::pow(2.0f, 1.5f), 16.0f}, false},
      {"h^(-1)", {0.5f, 0.5f, 0.5f, 0.5f}, false},
      {"tan(sqrt(f))", {NAN_MARK, 0.0f, std::tan(std::sqrt(1.5f)), std::tan(2.0f)}, true},
      {"exp(f*100)", {std::exp(-100.0f), 1.0f, NAN_MARK, NAN_MARK}, true},
      {"abs(f)-atan(h)", {1.0f - std::atan(2.0f), -std::atan(2.0f), 1.5f - std::atan(2.0f), 4.0f - std::atan(2.0f)},
       false},
      {"-f+sin(h)*cos(h)", {1.0f + std::sin(2.0f) * std::cos(2.0f), std::sin(2.0f) * std::cos(2.0f),
                            -1.5f + std::sin(2.0f) * std::cos(2.0f), -4.0f + std::sin(2.0f) * std::cos(2.0f)},
       false},
      {"Coordinates[x]*f", {-1.0f, 0.0f, 4.5f, 16.0f}, false},
  };
  // Both passes must give the same table, so each case runs under each of them.
  for (bool block : {true, false}) {
    math_set_block_pass(block);
    for (const Case& cs : cases) {
      SCOPED_TRACE(std::string(cs.expr) + (block ? " block" : " node"));
      int v = evaluate(cs.expr);
      for (int n = 1; n <= 4; ++n) expect_value(math_node_value(slot, v, n), cs.want[n - 1], "node " + std::to_string(n));
      EXPECT_EQ(Parts[slot]->va[v]->undef, cs.flagged ? 1 : 0);
    }
  }
}

TEST_F(MathEval, UndefinedInputsPropagate) {
  // Index 2 is node 2, because scalar storage leaves index 0 unused.
  Parts[slot]->va[f]->rn->v[2] = Undef_value;
  for (bool block : {true, false}) {
    math_set_block_pass(block);
    // Multiplying by zero must not turn an undefined input into a number: node 2 stays undefined
    // although f*0+1 is 1 for any real value.
    int v = evaluate("f*0+1");
    expect_value(math_node_value(slot, v, 1), 1.0f, "node 1");
    expect_value(math_node_value(slot, v, 2), NAN_MARK, "node 2");
    EXPECT_EQ(Parts[slot]->va[v]->undef, 1);
    // Per element: an undefined node makes the element's mean undefined.
    v = evaluate("E_cell+f");
    // The first triangle uses nodes 1, 2 and 3 and so includes the undefined one. The second uses
    // 1, 3 and 4 and still gets 4 + 4.5/3 = 5.5.
    expect_value(math_elem_value(slot, v, Tri03, 0), NAN_MARK, "element 0");
    expect_value(math_elem_value(slot, v, Tri03, 1), 4.0f + (-1.0f + 1.5f + 4.0f) / 3.0f, "element 1");
  }
}

TEST_F(MathEval, PerElementResultsFromNodeMeans) {
  struct Case {
    const char* expr;
    float want[2];
    bool flagged;
  };
  // The node means of f over the two triangles, 0.5/3 and 1.5.
  const float m0 = (-1.0f + 0.0f + 1.5f) / 3.0f, m1 = (-1.0f + 1.5f + 4.0f) / 3.0f;
  // With E_cell at -1 and 4, "asin(E_cell*0.375)" takes -0.375 and 1.5, so the second element is
  // undefined, and "(E_cell*2)^(1/3)" takes -2 and 8, so the first one is. rms(U) is the length of
  // the vector without a division by three: n times the root of 6 at node n, which averages to 2
  // and 8/3 times that root.
  const std::vector<Case> cases = {
      {"E_cell+f", {-1.0f + m0, 4.0f + m1}, false},
      {"sqrt(E_cell)", {NAN_MARK, 2.0f}, true},
      {"log(E_cell+1)", {NAN_MARK, std::log(5.0f)}, true},
      {"h/(E_cell+1)", {NAN_MARK, 0.4f}, true},
      {"asin(E_cell*0.375)", {std::asin(-0.375f), NAN_MARK}, true},
      {"(E_cell*2)^(1/3)", {NAN_MARK, 2.0f}, true},
      {"h^(E_cell)", {0.5f, 16.0f}, false},
      {"E_cell*Coordinates[x]", {-(1.0f + 2.0f + 3.0f) / 3.0f, 4.0f * (1.0f + 3.0f + 4.0f) / 3.0f}, false},
      {"E_cell+rms(U)", {-1.0f + std::sqrt(6.0f) * 2.0f, 4.0f + std::sqrt(6.0f) * (8.0f / 3.0f)}, false},
  };
  for (const Case& cs : cases) {
    SCOPED_TRACE(cs.expr);
    MathCompile c = compile_math(cs.expr);
    EXPECT_EQ(c.location, PER_ELEM);
    int v = evaluate(cs.expr);
    EXPECT_EQ(Vars[v]->vref, static_cast<uint32_t>(PER_ELEM));
    for (int e = 0; e < 2; ++e) expect_value(math_elem_value(slot, v, Tri03, e), cs.want[e], "element " + std::to_string(e));
    EXPECT_EQ(Parts[slot]->va[v]->undef, cs.flagged ? 1 : 0);
  }
}

TEST_F(MathEval, StructuredCellsTakeTheMeansOfTheirNodes) {
  // Drops the triangles and variables of SetUp; the fields f, h, U, E and slot must not be used in
  // this test afterwards.
  reset_math_world();
  int cell = add_math_var("cellv", SCALAR, PER_ELEM);
  int node = add_math_var("nodev", SCALAR, PER_NODE);
  // Each row gives first index, last index and stride for one direction, so 0 to 2 makes three
  // nodes and 0 to 0 makes a single layer.
  const int range[3][3] = {{0, 2, 1}, {0, 2, 1}, {0, 0, 1}};  // 3 x 3 nodes, 2 x 2 quad cells
  int s = add_block_part(3, range, 1);
  ASSERT_GE(s, 0);
  ASSERT_EQ(Parts[s]->ne[Qua04], 4);
  fill_math_var(s, cell, [](int row, int) { return 10.0f * row; });
  fill_math_var(s, node, [](int n, int) { return static_cast<float>(n); });
  MathCompile c = compile_math("cellv+Coordinates[x]+nodev");
  ASSERT_EQ(c.compile_status, 0);
  ASSERT_EQ(c.location, PER_ELEM);
  int v = add_math_var("res_b", SCALAR, PER_ELEM);
  Vars[v]->origin = VORIG_COMPUTED;
  int ids[1] = {3};
  NCV_error_occured = 0;
  ASSERT_EQ(load_constant_operands(1, ids), 0);
  int st = 0;
  compute_math_one_part(s, SCALAR, c.result_reg, v, PER_ELEM, &st);
  for (int row = 0; row < 4; ++row) {
    int nodes_buf[8], count = 0;
    int* nodes = nullptr;
    // The expected means use the same node lookup as other code, read through the returned pointer
    // and not through the local buffer.
    ASSERT_EQ(get_element_nodes(s, Qua04, row, nodes_buf, &count, &nodes), 1);
    float x = 0.0f, nv = 0.0f;
    for (int k = 0; k < count; ++k) {
      x += Parts[s]->coords[0][nodes[k]];
      nv += static_cast<float>(nodes[k]);
    }
    // The cell value enters as it is, while the coordinate and the per-node variable each enter as
    // the mean over the nodes of the cell.
    EXPECT_FLOAT_EQ(math_elem_value(s, v, Qua04, row), 10.0f * row + x / count + nv / count) << "cell " << row;
  }
  EXPECT_EQ(Parts[s]->va[v]->undef, 0);
}

TEST_F(MathEval, VectorExpressions) {
  for (bool block : {true, false}) {
    math_set_block_pass(block);
    SCOPED_TRACE(block ? "block" : "node");
    int v = evaluate("U*2");
    for (int n = 1; n <= 4; ++n) {
      EXPECT_FLOAT_EQ(math_node_value(slot, v, n, 0), 2.0f * n);
      EXPECT_FLOAT_EQ(math_node_value(slot, v, n, 1), 4.0f * n);
      EXPECT_FLOAT_EQ(math_node_value(slot, v, n, 2), -2.0f * n);
    }
    v = evaluate("U*dot(U,U)");
    for (int n = 1; n <= 4; ++n) {
      EXPECT_FLOAT_EQ(math_node_value(slot, v, n, 0), n * 6.0f * n * n);
      EXPECT_FLOAT_EQ(math_node_value(slot, v, n, 1), 0.0f);
      EXPECT_FLOAT_EQ(math_node_value(slot, v, n, 2), 0.0f);
    }
    // With U = (n, 2n, -n) and (n, 0, 0) the product is (0, -n*n, -2n*n), so swapped arguments
    // would show up as wrong signs.
    v = evaluate("cross(U,Coordinates)");  // coordinates (n, 0, 0)
    for (int n = 1; n <= 4; ++n) {
      EXPECT_FLOAT_EQ(math_node_value(slot, v, n, 0), 0.0f);
      EXPECT_FLOAT_EQ(math_node_value(slot, v, n, 1), -1.0f * n * n);
      EXPECT_FLOAT_EQ(math_node_value(slot, v, n, 2), -2.0f * n * n);
    }
    v = evaluate("U+f");
    // A scalar variable is added to the y component as well: at node 4 that is 8 + 4.
    EXPECT_FLOAT_EQ(math_node_value(slot, v, 4, 1), 8.0f + 4.0f);
    EXPECT_EQ(Parts[slot]->va[v]->undef, 0);
  }
}

TEST_F(MathEval, ConstantExpressions) {
  struct Case {
    const char* expr;
    float want;
  };
  // The value of a constant variable is kept in its model record and not in the storage of a part.
  Vars[add_math_var("kf", CONSTANT, PER_CASE)]->modl.r->vc_val = 3.0f;
  // Labels name nodes, not indices: 12 is node 3, so "f[12]*2" is 3, and 11 is node 2, where U[y]
  // is 4. "(-8)^(1/3)" is undefined and not -2, because the exponent is a fraction. "1e30*1e30"
  // exceeds the float range and becomes undefined, not infinite.
  const std::vector<Case> cases = {
      {"1/0", NAN_MARK},     {"2^(-1)", 0.5f},       {"(-8)^(1/3)", NAN_MARK}, {"2*PI", 6.283186f},
      {"sqrt(-1)", NAN_MARK}, {"log(0)", NAN_MARK},  {"asin(1.5)", NAN_MARK},  {"kf*2", 6.0f},
      {"f[12]*2", 3.0f},     {"U[y][11]", 4.0f},     {"Coordinates[x][13]", 4.0f}, {"-(2)+1", -1.0f},
      {"1e30*1e30", NAN_MARK},
  };
  for (const Case& cs : cases) {
    SCOPED_TRACE(cs.expr);
    MathCompile c = compile_math(cs.expr);
    ASSERT_EQ(c.compile_status, 0);
    ASSERT_EQ(c.result_class, CONSTANT);
    NCV_error_occured = 0;
    int ids[1] = {CLIENT};
    ASSERT_EQ(load_constant_operands(1, ids), 0);
    // Starts at -1 so that the 0 expected below must have been written by the call.
    int st = -1;
    float got = compute_math_no_part(CONSTANT, c.result_reg, &st);
    EXPECT_EQ(st, 0);
    expect_value(got, cs.want, "value");
    EXPECT_EQ(NCV_error_occured, std::isnan(cs.want) ? 1 : 0);
  }
}

TEST_F(MathEval, ConstantOperandLoadStatuses) {
  struct Case {
    const char* expr;
    int parts;  // listed parts
    int status;
  };
  // A label that no listed part has gives 10 for a scalar, 11 for a vector and 12 for coordinates.
  // An empty part list gives the same 10, because there is nowhere to look up the label.
  const std::vector<Case> cases = {
      {"f[12]", 1, 0}, {"f[99]", 1, 10}, {"f[12]", 0, 10}, {"U[x][99]", 1, 11},
      {"Coordinates[y][99]", 1, 12}, {"E_cell[5]", 1, 10},
  };
  for (const Case& cs : cases) {
    SCOPED_TRACE(cs.expr);
    // The return value is not needed: the load reads the global operand table that the compile
    // fills.
    compile_math(cs.expr);
    int ids[1] = {CLIENT};
    EXPECT_EQ(load_constant_operands(cs.parts, ids), cs.status);
  }
  // An operand whose variable has no current step.
  compile_math("f+1");
  // The load also checks the time of operands it does not fetch itself: f is per node here, yet
  // its missing step stops the load with 8.
  Tym.set[Tym.modl_geom_tset]->modl_span.cur_step = Undef_value;
  int ids[1] = {CLIENT};
  EXPECT_EQ(load_constant_operands(1, ids), 8);
  // Put back because the rest of the test needs a valid current step.
  Tym.set[Tym.modl_geom_tset]->modl_span.cur_step = 0.0f;

  // A constant deleted since the compile gives the undefined value and raises the flag.
  int kd = add_math_var("kd", CONSTANT, PER_CASE);
  Vars[kd]->modl.r->vc_val = 5.0f;
  MathCompile c = compile_math("kd+1");
  // The compiled operand still names the variable, so the load succeeds with 0 and puts an
  // undefined value in the register, which then carries through the addition.
  Vars[kd]->used = 0;
  NCV_error_occured = 0;
  EXPECT_EQ(load_constant_operands(0, nullptr), 0);
  int st = 0;
  EXPECT_EQ(compute_math_no_part(CONSTANT, c.result_reg, &st), Undef_value);
  EXPECT_EQ(NCV_error_occured, 1);
}

TEST_F(MathEval, UnknownOpcodeStillRunsTheRest) {
  MathCompile c = compile_math("sqrt(h)+1");
  ASSERT_EQ(Math_instruct_num, 2);
  // Replaces the square root with an opcode the evaluation does not know; the addition after it
  // stays as compiled.
  Math_instruct_tbl[0]->opcode = 14;
  for (bool block : {true, false}) {
    math_set_block_pass(block);
    // A recognisable value in the register that the unknown instruction would have written. The
    // addition then gives 7 + 1 = 8, whereas a computed square root of h would give about 2.41.
    Math_registers[Math_instruct_tbl[0]->result] = 7.0f;
    int v = result_var(SCALAR, PER_NODE);
    int st = 0;
    NCV_error_occured = 0;
    ASSERT_EQ(load_constant_operands(0, nullptr), 0);
    compute_math_one_part(slot, SCALAR, c.result_reg, v, PER_NODE, &st);
    EXPECT_EQ(st, 13);
    EXPECT_FLOAT_EQ(math_node_value(slot, v, 3), 8.0f);  // the register kept its value
  }
}

TEST_F(MathEval, BlockPassMatchesNodeByNode) {
  reset_math_world();
  int a = add_math_var("alpha", SCALAR, PER_NODE);
  int b = add_math_var("beta", SCALAR, PER_NODE);
  int w = add_math_var("W", VECTOR, PER_NODE);
  const int nnode = 1000;  // several blocks and a partial one
  int s = add_math_part(2, nnode, Tri03, {});
  ASSERT_GE(s, 0);
  // A fixed seed, so a failure shows the same values on every run.
  unsigned seed = 12345;
  auto rnd = [&]() {
    seed = seed * 1103515245u + 12345u;
    // Gives values from -10 to 9.999 in steps of 0.001. Unsigned arithmetic wraps round by
    // definition, so the sequence does not depend on overflow behaviour.
    return static_cast<float>((seed >> 8) % 20000) / 1000.0f - 10.0f;
  };
  // Every 97th node is undefined, ten of the thousand, so undefined values are mixed in with
  // ordinary ones.
  fill_math_var(s, a, [&](int n, int) { return n % 97 == 0 ? Undef_value : rnd(); });
  fill_math_var(s, b, [&](int, int) { return rnd(); });
  fill_math_var(s, w, [&](int, int) { return rnd(); });
  // Since beta is at least -10, log(beta+11) stays defined, while sqrt(alpha), log(beta) and
  // beta^alpha meet negative arguments at many nodes.
  const std::vector<std::string> exprs = {
      "sqrt(alpha*alpha+beta*beta)+sin(alpha)*cos(beta)-exp(-alpha/10)+log(beta+11)/(alpha-beta)+abs(alpha)^0.5*2",
      "sqrt(alpha)+log(beta)+asin(beta/10)+alpha/(beta-1)",
      "W*alpha+cross(W,Coordinates)-W/beta",
      "rms(W)*dot(W,Coordinates)+alpha",
      "beta^alpha",
  };
  for (const std::string& e : exprs) compare_passes(e, s, nnode);
  EXPECT_EQ(NCV_error_occured, 1);  // the undefined alpha values were met
}

TEST_F(MathEval, BlockArithmeticMatchesNodeByNodeOnEveryKindOfValue) {
  // Whole blocks of the four operators and negation over ordinary values, undefined ones, values
  // whose products overflow, zeros to divide by, NaN, subnormals and results that are exactly the
  // undefined value: the block pass gives the node-by-node bits and flags.
  reset_math_world();
  int a = add_math_var("alpha", SCALAR, PER_NODE);
  int b = add_math_var("beta", SCALAR, PER_NODE);
  // Three blocks of 256 nodes and a partial one of 77.
  const int nnode = 3 * 256 + 77;
  int s = add_math_part(2, nnode, Tri03, {});
  ASSERT_GE(s, 0);
  unsigned seed = 777;
  auto rnd = [&]() {
    seed = seed * 1103515245u + 12345u;
    return seed >> 8;
  };
  auto special = [&](int n) {
    // Drawn before the switch, so the sequence advances by one per node whichever case is taken.
    const unsigned r = rnd();
    switch (n % 23) {
      case 3: return Undef_value;
      // The square is 9e38, beyond the largest float of about 3.4e38, so products of this value
      // overflow.
      case 7: return 3.0e19f;
      case 11: return 0.0f;
      case 13: return std::numeric_limits<float>::quiet_NaN();
      // Below the smallest normal float, so a pass that flushed such values to zero would differ
      // in its bits.
      case 17: return 1.0e-40f;
      case 19: return -Undef_value;
      default: return static_cast<float>(r % 20000) / 1000.0f - 10.0f;
    }
  };
  // Clean blocks too: the specials only in the last block and a half.
  fill_math_var(s, a, [&](int n, int) { return n > 384 ? special(n) : static_cast<float>(rnd() % 20000) / 997.0f - 10.0f; });
  // The shift by 5 keeps the special values apart: they fall on other remainders of 23 than those
  // of alpha, so at any node at most one of the two operands is special.
  fill_math_var(s, b, [&](int n, int) { return n > 384 ? special(n + 5) : static_cast<float>(rnd() % 20000) / 991.0f + 0.5f; });
  const std::vector<std::string> exprs = {
      "alpha*beta+beta*alpha-alpha/beta+alpha*alpha*beta-beta*beta+beta*2-alpha/3+beta*alpha*alpha-1.5*alpha+beta",
      "-alpha*beta/(alpha-beta)+1e30*alpha*beta",
      "alpha/beta/beta-(-beta)",
  };
  for (const std::string& e : exprs) {
    compare_passes(e, s, nnode);
    // Checked per expression, as compare_passes clears the flag before each pass.
    EXPECT_EQ(NCV_error_occured, 1) << e;
  }
}

TEST_F(MathEval, ReEvaluationOfStoredExpressions) {
  // A time-dependent scalar on the definition's parts.
  int v = result_var(SCALAR, PER_NODE);
  // The labelled operand is node 3, so the value at node n is 2f + 1.5.
  MathCompile c = compile_math("f*2+f[12]");  // the label is looked up on the definition's parts
  ASSERT_EQ(c.compile_status, 0);
  ASSERT_GE(store_math_record(c, v), 0);
  // No part with id 77 was added, and the re-evaluation below still succeeds, so an id without a
  // part must be passed over.
  make_def(v, {CLIENT, 77});
  // The operands have no fixed step, so the stored values may not be kept. The last argument asks
  // for a new computation in any case, as the constant below shows.
  EXPECT_EQ(math_keeps_values(SCALAR, v, 0), 0);
  EXPECT_EQ(re_compute_math(SCALAR, v, 0), 1);
  for (int n = 1; n <= 4; ++n) EXPECT_FLOAT_EQ(math_node_value(slot, v, n), 2.0f * fvals[n - 1] + 1.5f);
  EXPECT_EQ(Parts[slot]->va[v]->defined, 1);

  // The values follow the operands at the next re-evaluation.
  Parts[slot]->va[f]->rn->v[1] = 10.0f;
  EXPECT_EQ(re_compute_math(SCALAR, v, 0), 1);
  // Index 1 is node 1, so its value becomes 2*10 + 1.5; the labelled node 3 is unchanged.
  EXPECT_FLOAT_EQ(math_node_value(slot, v, 1), 21.5f);

  // An operand without a current step marks the storage undefined.
  Tym.set[Tym.modl_geom_tset]->modl_span.cur_step = Undef_value;
  // Success is still returned here. The missing step is visible only in the storage, which stops
  // being defined and is marked as holding undefined values, so old numbers are not taken for
  // current ones.
  EXPECT_EQ(re_compute_math(SCALAR, v, 0), 1);
  EXPECT_EQ(Parts[slot]->va[v]->defined, 0);
  EXPECT_EQ(Parts[slot]->va[v]->undef, 1);
  Tym.set[Tym.modl_geom_tset]->modl_span.cur_step = 0.0f;
  EXPECT_EQ(re_compute_math(SCALAR, v, 1), 1);
  EXPECT_EQ(Parts[slot]->va[v]->defined, 1);
  EXPECT_EQ(Parts[slot]->va[v]->undef, 0);

  // A time-independent constant keeps its value on a time change and is recomputed on demand.
  int kc = add_math_var("kc", CONSTANT, PER_CASE);
  Vars[kc]->origin = VORIG_COMPUTED;
  c = compile_math("2*3");
  ASSERT_GE(store_math_record(c, kc), 0);
  // A constant belongs to no part, so the list is empty and the result goes to const_value of the
  // definition.
  MathNcvDef* d = make_def(kc, {});
  EXPECT_EQ(math_keeps_values(CONSTANT, kc, 0), 1);
  EXPECT_EQ(math_keeps_values(CONSTANT, kc, 1), 0);
  EXPECT_EQ(re_compute_math(CONSTANT, kc, 0), 1);
  // Returning 1 does not mean that something was computed: the value is still the zero from
  // calloc, and only the forced call below makes it 6.
  EXPECT_EQ(d->const_value, 0.0f);
  EXPECT_EQ(re_compute_math(CONSTANT, kc, 1), 1);
  EXPECT_EQ(d->const_value, 6.0f);

  // A constant expression over that constant reads its value.
  int k2 = add_math_var("k2", CONSTANT, PER_CASE);
  Vars[k2]->origin = VORIG_COMPUTED;
  c = compile_math("kc+1");
  ASSERT_GE(store_math_record(c, k2), 0);
  MathNcvDef* d2 = make_def(k2, {});
  // Runs without forcing, because "kc+1" reads a variable and so is not time independent, even
  // though kc itself is. The 6 comes from the definition of kc, which is why that one has to be
  // evaluated first.
  EXPECT_EQ(re_compute_math(CONSTANT, k2, 0), 1);
  EXPECT_EQ(d2->const_value, 7.0f);

  // The record of v is stored as a SCALAR, and the lookup needs both class and variable.
  EXPECT_EQ(re_compute_math(VECTOR, v, 1), -1);  // no record of that class
}

TEST_F(MathEval, RecordImagesRoundTrip) {
  MathCompile c = compile_math("f{1}*U{2}[y]+h-2.5");
  ASSERT_EQ(c.compile_status, 0);
  int v = result_var(SCALAR, PER_NODE);
  int s = store_math_record(c, v);
  ASSERT_GE(s, 0);
  const NCV_MATH* rec = How_NCV_math[s];

  // The size is 3831 words of 4 bytes: 20 for the text, 7 for the header, 200 that are written as
  // zero, 4 step tables of 900 and 4 counts. Changing any array length in the record changes this
  // layout.
  static_assert(NCV_MATH_IMAGE_BYTES == 15324);
  // The filler shows up wherever the writer leaves a byte untouched, both in the words that must
  // be zero and in the comparison of the two images at the end.
  std::vector<uint8_t> img(NCV_MATH_IMAGE_BYTES, 0xAB);
  ncv_math_image_write(rec, img.data());
  // Copies the word out instead of casting the pointer, so no alignment of the byte buffer is
  // assumed.
  auto word = [&](int k) {
    int32_t x;
    memcpy(&x, img.data() + 4 * k, 4);
    return x;
  };
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(img.data())), rec->text);
  EXPECT_EQ(word(20), rec->result_reg);
  EXPECT_EQ(word(21), SCALAR);
  EXPECT_EQ(word(22), PER_NODE);
  EXPECT_EQ(word(23), v);
  EXPECT_EQ(word(24), rec->ninstr);
  EXPECT_EQ(word(25), rec->noperand);
  EXPECT_EQ(word(26), rec->time_indep);
  // These words stand for the instruction and operand pointers. Addresses mean nothing to a reader
  // of the image, so zeros are written and the records travel in images of their own.
  for (int k = 27; k < 227; ++k) ASSERT_EQ(word(k), 0) << k;
  EXPECT_EQ(word(227), f);                  // scalar step table, variables row
  // Each step table takes 900 words in rows of 300, so the steps start 300 words after the
  // variables and the vector table starts 900 words after the scalar one.
  EXPECT_EQ(word(227 + 300), 1);            // its steps row
  EXPECT_EQ(word(227 + 900), U);            // vector step table
  EXPECT_EQ(word(227 + 900 + 300), 2);
  EXPECT_EQ(word(3827), 1);                 // counts: scalar, vector, constant, coordinates
  EXPECT_EQ(word(3828), 1);
  // h has no step in the expression and so appears in no table, leaving the last two counts at
  // zero.
  EXPECT_EQ(word(3829), 0);
  EXPECT_EQ(word(3830), 0);

  NCV_MATH back{};
  ncv_math_image_read(img.data(), &back);
  EXPECT_STREQ(back.text, rec->text);
  EXPECT_EQ(back.result_reg, rec->result_reg);
  EXPECT_EQ(back.result_var, v);
  EXPECT_EQ(back.ninstr, rec->ninstr);
  EXPECT_EQ(memcmp(back.step, rec->step, sizeof back.step), 0);
  EXPECT_EQ(memcmp(back.nstep, rec->nstep, sizeof back.nstep), 0);
  // Reading gives null pointers; whoever restores a record has to attach its instructions and
  // operands, as the end of this test does.
  EXPECT_EQ(back.instr[0], nullptr);
  std::vector<uint8_t> again(NCV_MATH_IMAGE_BYTES);
  ncv_math_image_write(&back, again.data());
  // Writing the restored record gives the same bytes again, so reading loses nothing that the
  // image holds.
  EXPECT_EQ(img, again);

  for (int k = 0; k < rec->ninstr; ++k) {
    uint8_t b[MATH_INSTR_IMAGE_BYTES];
    math_instr_image_write(rec->instr[k], b);
    // An instruction image is five words in the order of the fields: the operand count comes
    // first, the opcode fourth and the result register fifth.
    int32_t w[5];
    memcpy(w, b, sizeof w);
    EXPECT_EQ(w[0], rec->instr[k]->nops);
    EXPECT_EQ(w[3], rec->instr[k]->opcode);
    EXPECT_EQ(w[4], rec->instr[k]->result);
    MATH_INSTR in{};
    math_instr_image_read(b, &in);
    EXPECT_EQ(memcmp(&in, rec->instr[k], sizeof in), 0);
  }
  for (int k = 0; k < rec->noperand; ++k) {
    uint8_t b[MATH_OPERAND_IMAGE_BYTES];
    math_operand_image_write(rec->operand[k], b);
    int32_t w[7];
    memcpy(w, b, sizeof w);
    // The kind is the second word of an operand image and the register the seventh.
    EXPECT_EQ(w[1], rec->operand[k]->kind);
    EXPECT_EQ(w[6], rec->operand[k]->reg);
    MATH_OPERAND op{};
    math_operand_image_read(b, &op);
    EXPECT_EQ(memcmp(&op, rec->operand[k], sizeof op), 0);
  }
  // What the dependency closure reads of a record.
  EXPECT_EQ(math_operand_count(s), rec->noperand);
  int kind = 0, var = 0;
  ASSERT_EQ(math_operand_kind_var(s, 0, &kind, &var), 1);
  EXPECT_EQ(kind, MKIND_SCALAR_STEP);
  // Operand 0 is "f{1}", so this is its place in the scalar step table and not the number of f; a
  // reader has to look at the kind first.
  EXPECT_EQ(var, 0);
  // One past the last operand is refused with 0 instead of reading a null entry.
  EXPECT_EQ(math_operand_kind_var(s, rec->noperand, &kind, &var), 0);
  EXPECT_EQ(math_time_indep(s), 0);
  EXPECT_EQ(math_result_loc(s), PER_NODE);
  // A slot without a record counts as having no operands, while an invalid slot number gives -1
  // for the time independence.
  EXPECT_EQ(math_operand_count(299), 0);
  EXPECT_EQ(math_time_indep(-1), -1);

  // A restored record with its own restored instructions evaluates as the original.
  auto* restored = new NCV_MATH(back);
  // Fresh copies and not shared pointers, so that the two records in the table never own the same
  // object.
  for (int k = 0; k < rec->ninstr; ++k) restored->instr[k] = new MATH_INSTR(*rec->instr[k]);
  for (int k = 0; k < rec->noperand; ++k) restored->operand[k] = new MATH_OPERAND(*rec->operand[k]);
  int rs = find_math_function_slot(SCALAR, -1);
  How_NCV_math[rs] = restored;
  // Starting values that no successful load produces, so the checks below show that both were set.
  int reg = -1, cls = -9;
  // the step's file does not open: the slot is set up without it and the record still loads
  EXPECT_EQ(load_up_existing_equation(rs, &reg, &cls), 0);
  EXPECT_EQ(reg, rec->result_reg);
  EXPECT_EQ(cls, SCALAR);
}

}  // namespace
