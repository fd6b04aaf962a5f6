// A compiled 20-instruction scalar expression over 10^7 nodes against a hand-written loop that
// computes the same expression over the same arrays with the same rounding (float registers,
// functions in double). Two expressions: one with functions, one of arithmetic only. The setup
// checks that both give the same bits before anything is timed.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "calc/parse.h"
#include "model/part.h"
#include "model/pvar.h"
#include "model/timesets.h"
#include "model/vars.h"
#include "server/flags.h"
#include "xbaseline.h"

namespace {

// Nodes count from 1, so the arrays filled and read here have NNODE + 1 entries and the loops
// leave entry 0 alone.
constexpr int NNODE = 10000000;
constexpr const char* FUNCTIONS = "sqrt(va*va+vb*vb)+sin(va)*cos(vb)-exp(-va/10)+log(vb+11)/(va-vc)+abs(vc)^0.5";
constexpr const char* ARITHMETIC = "va*vb+vc*va-vb/vc+va*va*vb-vc*vc+vb*2-va/3+vc*vb*va-1.5*va+vb";

// Each intermediate is stored back to float and the library functions run in double, one statement
// per instruction up to t16 and four more in the return. Merging steps or switching to float
// functions can change the last bit and make prepare() refuse the run.
float hand_functions(float a, float b, float c) {
  float t1 = a * a, t2 = b * b, t3 = t1 + t2;
  float t4 = static_cast<float>(std::sqrt(static_cast<double>(t3)));
  float t5 = static_cast<float>(std::sin(static_cast<double>(a)));
  float t6 = static_cast<float>(std::cos(static_cast<double>(b)));
  float t7 = t5 * t6;
  float t8 = -a, t9 = t8 / 10.0f;
  float t10 = static_cast<float>(std::exp(static_cast<double>(t9)));
  float t11 = b + 11.0f;
  float t12 = static_cast<float>(std::log(static_cast<double>(t11)));
  float t13 = a - c, t14 = t12 / t13;
  float t15 = static_cast<float>(std::fabs(static_cast<double>(c)));
  // pow stays here rather than sqrt because the expression says ^0.5, and the two may round
  // differently.
  float t16 = static_cast<float>(std::pow(static_cast<double>(t15), 0.5));
  return (((t4 + t7) - t10) + t14) + t16;
}

// Float addition is not associative, so terms are added strictly left to right and products
// grouped as the expression reads, va*va*vb as (a * a) * b. With a = 0.5, b = 1.5, c = 2.5 the
// running sum goes 2.0, 1.4, 1.775, -4.475, -1.475, about -1.642, 0.233, -0.517 and ends near
// 0.983.
float hand_arithmetic(float a, float b, float c) {
  float s = a * b + c * a;
  s = s - b / c;
  s = s + (a * a) * b;
  s = s - c * c;
  s = s + b * 2.0f;
  s = s - a / 3.0f;
  s = s + (c * b) * a;
  s = s - 1.5f * a;
  return s + b;
}

// The arithmetic expression by hand with the expression language's rules: an undefined input or
// a result that is not finite gives the undefined value, a division by 0 too.
struct Checked {
  float undef;
  // Sticky: fin() sets it and nothing clears it, so one object carried through a loop tells
  // whether any node went bad.
  bool bad = false;
  // The operands are tested as well as the result, since arithmetic on the undefined value can
  // give another finite number that would pass for a real one. Overflow and NaN are caught by the
  // isfinite test.
  float fin(float x, float a, float b) {
    if (a == undef || b == undef || !std::isfinite(x)) {
      bad = true;
      return undef;
    }
    return x;
  }
  float mul(float a, float b) { return fin(a * b, a, b); }
  float add(float a, float b) { return fin(a + b, a, b); }
  float sub(float a, float b) { return fin(a - b, a, b); }
  // A zero divisor, negative zero included, never reaches the division: div(1, 0) becomes
  // fin(undef, undef, 0), which sets bad and returns undef.
  float div(float a, float b) { return b == 0.0f ? fin(undef, undef, b) : fin(a / b, a, b); }
};

// Same order of operations as hand_arithmetic(). As s is an operand of each later step, one
// undefined term carries through to the returned value.
float hand_arithmetic_checked(float a, float b, float c, Checked& k) {
  float s = k.add(k.mul(a, b), k.mul(c, a));
  s = k.sub(s, k.div(b, c));
  s = k.add(s, k.mul(k.mul(a, a), b));
  s = k.sub(s, k.mul(c, c));
  s = k.add(s, k.mul(b, 2.0f));
  s = k.sub(s, k.div(a, 3.0f));
  s = k.add(s, k.mul(k.mul(c, b), a));
  s = k.sub(s, k.mul(1.5f, a));
  return k.add(s, b);
}

struct Setup {
  // Stays -1 until setup() has finished its last step, so a negative slot is the sign of failure
  // that the benchmarks test.
  int slot = -1;
  int a = -1, b = -1, c = -1;
  // Indexed by the same number as the expression: 0 with functions, 1 arithmetic only.
  int result[2] = {-1, -1};
  std::vector<float> hand_out;
  std::string error;
};

// Returns the instruction count, or -1 when a stage refuses the text. The stages rewrite one
// buffer in place and each takes what the one before left, so their order matters. The count is
// read from a global and describes the latest compile.
int compile(const char* expr, int* reg, int* cls, int* loc) {
  char text[MATH_EXPR_CAP];
  snprintf(text, sizeof text, "%s", expr);
  int nsrc = 0, src[300];
  *loc = 4;
  if (change_variable_name_to_number(text, loc, &nsrc, src) != 0) return -1;
  strip_blanks_commas(text);
  lower_function_names(text);
  int label = 0;
  if (check_expression_syntax(text, &label) != 1 || rewrite_step_operands(text) != 1) return -1;
  math_free_working_records();
  char work[MATH_WORK_CAP];
  memcpy(work, text, strlen(text) + 1);
  strip_outer_parens(work);
  int status = 0;
  scan_operands(work, sizeof work, &status);
  if (status != 0 || compile_expression(work, cls, reg) != 0) return -1;
  return Math_instruct_num;
}

// The static local runs the lambda once, so the benchmarks share one part and its arrays. A
// failure is kept too: later calls get the same error instead of a new attempt.
Setup& setup() {
  static Setup s = [] {
    Setup r;
    set_undef_value(DEFAULT_UNDEF_VALUE);
    if (alloc_init_tsets(1, TSET_GIVEN) != 0 || !Tym.set[1]) {
      r.error = "time set";
      return r;
    }
    Tym.set[1]->modl_span.cur_step = 0.0f;
    if (parts_alloc(0) != 1) {
      r.error = "part";
      return r;
    }
    Numparts = 1;
    Part_cross[1] = 0;
    PART* p = Parts[0];
    p->gui_part_num = 1;
    p->nnode = NNODE;
    const char* names[3] = {"va", "vb", "vc"};  // no function name holds them
    int* slots[3] = {&r.a, &r.b, &r.c};
    for (int k = 0; k < 3; ++k) {
      *slots[k] = vars_merge_file(SCALAR, names[k], VORIG_MODEL, PER_NODE, 1, 1, "x", 0, 0, nullptr, nullptr, 0, 0, 0);
      if (*slots[k] < 0 || inpvar_alloc(0, 0, *slots[k], PER_NODE, 1) != 1) {
        r.error = "variable";
        return r;
      }
      Vars[*slots[k]]->used = 1;
      Vars[*slots[k]]->modl.tset = 1;
      float* v = p->va[*slots[k]]->rn->v;
      // The inputs repeat every 1000 nodes: node 1250 gets 0.75, 1.75 and 2.75. The ranges start
      // at 0.5, 1.5 and 2.5 and span less than 1, so va - vc stays near -2, vc is never 0 and the
      // argument of log is positive.
      for (int n = 1; n <= NNODE; ++n) v[n] = 0.5f + static_cast<float>(k) + static_cast<float>(n % 1000) / 1000.0f;
    }
    for (int e = 0; e < 2; ++e) {
      r.result[e] = vars_merge_file(SCALAR, e ? "r1" : "r0", VORIG_MODEL, PER_NODE, 1, 1, "r", 0, 0, nullptr, nullptr,
                                    0, 0, 0);
      Vars[r.result[e]]->used = 1;
      Vars[r.result[e]]->origin = VORIG_COMPUTED;
    }
    r.slot = 0;
    return r;
  }();
  return s;
}

// Compiles one expression and checks the evaluator against the hand loop, bit for bit.
bool prepare(int which, int* reg, std::string* error) {
  Setup& s = setup();
  if (s.slot < 0) {
    *error = "setup failed: " + s.error;
    return false;
  }
  int cls = 0, loc = 0;
  int n = compile(which ? ARITHMETIC : FUNCTIONS, reg, &cls, &loc);
  // A different count means the parser now splits the expression differently, and the timing would
  // no longer be for the 20 instructions the benchmark states.
  if (n != 20) {
    *error = "not 20 instructions: " + std::to_string(n);
    return false;
  }
  NCV_error_occured = 0;
  // The constants in the text, such as 10 and 11, are loaded after compiling and before the first
  // evaluation.
  if (load_constant_operands(0, nullptr) != 0) {
    *error = "constant operands";
    return false;
  }
  int st = 0;
  // The evaluator has to run before the result pointer is fetched below: setup() allocates values
  // for the three inputs but not for the results.
  compute_math_one_part(s.slot, SCALAR, *reg, s.result[which], PER_NODE, &st);
  const float* a = Parts[0]->va[s.a]->rn->v;
  const float* b = Parts[0]->va[s.b]->rn->v;
  const float* c = Parts[0]->va[s.c]->rn->v;
  const float* out = Parts[0]->va[s.result[which]]->rn->v;
  // The step shares no factor with 1000, so the first 1000 samples meet each distinct input triple
  // once. The loop visits 1003 nodes, which covers the whole input pattern without checking 10^7
  // results.
  for (int n = 1; n <= NNODE; n += 9973) {
    float h = which ? hand_arithmetic(a[n], b[n], c[n]) : hand_functions(a[n], b[n], c[n]);
    // Comparing bytes also tells 0 from -0, which == would accept.
    if (memcmp(&h, &out[n], sizeof h) != 0) {
      *error = "evaluator and hand loop differ";
      return false;
    }
  }
  return true;
}

// `out` must hold NNODE + 1 floats. The choice is made outside the loops, so no branch on it is
// paid per node.
void hand_loop(int which, std::vector<float>& out) {
  Setup& s = setup();
  const float* a = Parts[0]->va[s.a]->rn->v;
  const float* b = Parts[0]->va[s.b]->rn->v;
  const float* c = Parts[0]->va[s.c]->rn->v;
  if (which == 2) {
    Checked k{Undef_value};
    for (int n = 1; n <= NNODE; ++n) out[n] = hand_arithmetic_checked(a[n], b[n], c[n], k);
    // Uses the flag once after the loop, so the compiler cannot drop the work of keeping it.
    benchmark::DoNotOptimize(k.bad);
  } else if (which == 1) {
    for (int n = 1; n <= NNODE; ++n) out[n] = hand_arithmetic(a[n], b[n], c[n]);
  } else {
    for (int n = 1; n <= NNODE; ++n) out[n] = hand_functions(a[n], b[n], c[n]);
  }
  benchmark::DoNotOptimize(out.data());
  benchmark::ClobberMemory();
}

void BM_HandLoop(benchmark::State& state) {
  int which = static_cast<int>(state.range(0));
  if (setup().slot < 0) {
    state.SkipWithError("setup failed");
    return;
  }
  // The vector is zero-filled here, so its first touch of memory falls outside the timed loop.
  std::vector<float> out(NNODE + 1);
  for (auto _ : state) hand_loop(which, out);
  state.SetItemsProcessed(state.iterations() * NNODE);
}

void BM_Evaluator(benchmark::State& state) {
  int which = static_cast<int>(state.range(0));
  bool block = state.range(1) != 0;
  int reg = 0;
  std::string error;
  if (!prepare(which, &reg, &error)) {
    state.SkipWithError(error.c_str());
    return;
  }
  math_set_block_pass(block);
  Setup& s = setup();
  std::vector<float> out(NNODE + 1);
  XBaseline x;
  for (auto _ : state) {
    // Both sides run within one iteration, so a slow spell of the machine tends to touch both.
    x.baseline(state, [&] { hand_loop(which, out); });
    x.ours([&] {
      int st = 0;
      NCV_error_occured = 0;
      compute_math_one_part(s.slot, SCALAR, reg, s.result[which], PER_NODE, &st);
      benchmark::ClobberMemory();
    });
  }
  x.report(state);
  // The mode is global; without this a later benchmark would inherit node-by-node evaluation.
  math_set_block_pass(true);
  state.SetItemsProcessed(state.iterations() * NNODE);
}

}  // namespace

// Argument 0: the expression with functions, 1: arithmetic only (2: the hand loop of the
// arithmetic with the language's undefined-value rules). Evaluator's second argument: 1 the
// block pass, 0 node by node; its x_baseline is over the hand loop of the same expression.
BENCHMARK(BM_HandLoop)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Evaluator)->Args({0, 1})->Args({1, 1})->Args({0, 0})->Args({1, 0})->Unit(benchmark::kMillisecond);
