// Math expression compiler: the instruction order of the operators, the classes of the results,
// the statuses of every stage for malformed texts, the name rewriting and the bounded buffers.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "calc/parse.h"
#include "model/activetime.h"
#include "model/vars.h"
#include "reading/front.h"
#include "support/mathfixture.h"

using namespace corvexa_test;

namespace {

// Plain values copied out of the global instruction table, so the checks do not hold pointers into
// a table that the next compile refills.
struct Instr {
  int nops, op1, op2, opcode, result;
};

// Copies the first Math_instruct_num entries in table order; that order is what
// OperatorOrderAndInstructions compares.
std::vector<Instr> instructions() {
  std::vector<Instr> out;
  for (int k = 0; k < Math_instruct_num; ++k) {
    const MATH_INSTR* in = Math_instruct_tbl[k];
    out.push_back({in->nops, in->op1, in->op2, in->opcode, in->result});
  }
  return out;
}

// Register of the operand that reads variable v.
int reg_of_var(int v) {
  // The kind test keeps a number operand from matching through whatever its var field holds. A
  // variable that occurs twice yields the register of its first operand, and -1 means that no
  // operand reads it.
  for (int k = 0; k < Math_operand_num; ++k)
    if (Math_operand_tbl[k]->var == v && Math_operand_tbl[k]->kind != MKIND_NUMBER) return Math_operand_tbl[k]->reg;
  return -1;
}

// Every test starts from a freshly reset world with the same ten variables. The fields hold
// variable numbers and their letters differ from the names used in the expressions: a is "f", b is
// "h", c is "j" and p is "K".
class MathCompiler : public ::testing::Test {
 protected:
  void SetUp() override {
    reset_math_world();
    a = add_math_var("f", SCALAR, PER_NODE);
    b = add_math_var("h", SCALAR, PER_NODE);
    c = add_math_var("j", SCALAR, PER_NODE);
    p = add_math_var("K", SCALAR, PER_NODE);
    u = add_math_var("U", VECTOR, PER_NODE);
    v = add_math_var("V", VECTOR, PER_NODE);
    w = add_math_var("W", VECTOR, PER_NODE);
    k = add_math_var("k", CONSTANT, PER_CASE);
    e = add_math_var("e_cell", SCALAR, PER_ELEM);
    cs = add_math_var("Hc", SCALAR, PER_NODE);
    // The computed origin is what sets Hc apart from f in the step checks: "f{1}" is accepted
    // while "Hc{1}" gets status 27.
    Vars[cs]->origin = VORIG_COMPUTED;
    ASSERT_GT(cs, 0);
  }
  void TearDown() override { reset_math_world(); }
  int a = 0, b = 0, c = 0, p = 0, u = 0, v = 0, w = 0, k = 0, e = 0, cs = 0;
};

TEST_F(MathCompiler, OperatorOrderAndInstructions) {
  struct Case {
    const char* expr;
    // For "f+h*j" the list reads: multiply h by j, then add f and the earlier product.
    std::vector<std::vector<int>> order;  // per instruction: opcode, then the operand variables
                                          // (-1 for an earlier result, -2 for a number)
  };
  // Equal precedence groups from the left, for powers too: "f^h^j" is (f^h)^j. A leading minus is
  // MOP_SUBTRACT with one operand and is emitted before the addition in "-f+h". Function names
  // work in either case, and "acos" must not be taken for "cos".
  const std::vector<Case> cases = {
      {"f+h*j", {{MOP_MULTIPLY, b, c}, {MOP_ADD, a, -1}}},
      {"f-h-j", {{MOP_SUBTRACT, a, b}, {MOP_SUBTRACT, -1, c}}},
      {"f^h^j", {{MOP_POWER, a, b}, {MOP_POWER, -1, c}}},
      {"-f+h", {{MOP_SUBTRACT, a}, {MOP_ADD, -1, b}}},
      {"f/h*j", {{MOP_DIVIDE, a, b}, {MOP_MULTIPLY, -1, c}}},
      {"f+(-h)", {{MOP_SUBTRACT, b}, {MOP_ADD, a, -1}}},
      {"(f+h)*j", {{MOP_ADD, a, b}, {MOP_MULTIPLY, -1, c}}},
      {"SQRT(f)+log10(h)", {{MOP_SQRT, a}, {MOP_LOG10, b}, {MOP_ADD, -1, -1}}},
      {"acos(f)*cos(h)", {{MOP_ACOS, a}, {MOP_COS, b}, {MOP_MULTIPLY, -1, -1}}},
  };
  for (const Case& cs_ : cases) {
    SCOPED_TRACE(cs_.expr);
    MathCompile r = compile_math(cs_.expr);
    ASSERT_EQ(r.syntax, 1);
    ASSERT_EQ(r.compile_status, 0);
    EXPECT_EQ(r.result_class, SCALAR);
    std::vector<Instr> got = instructions();
    // This has to be fatal, because the loop below indexes the expected list by the position of
    // the compiled instruction.
    ASSERT_EQ(got.size(), cs_.order.size());
    for (size_t i = 0; i < got.size(); ++i) {
      const std::vector<int>& want = cs_.order[i];
      EXPECT_EQ(got[i].opcode, want[0]) << "instruction " << i;
      // The opcode takes the first place of the list, so {MOP_SUBTRACT, a} expects one operand.
      EXPECT_EQ(got[i].nops, static_cast<int>(want.size()) - 1);
      int regs[2] = {got[i].op1, got[i].op2};
      for (size_t j = 1; j < want.size(); ++j) {
        // Negative entries count towards nops, but their registers are not compared; a variable
        // operand must sit in the register its operand record names.
        if (want[j] >= 0) {
          EXPECT_EQ(regs[j - 1], reg_of_var(want[j])) << "instruction " << i << " operand " << j;
        }
      }
      if (i + 1 == got.size()) {
        // The last instruction produces the value of the whole expression, so the compile must
        // report its result register.
        EXPECT_EQ(r.result_reg, got[i].result);
      }
    }
  }
}

TEST_F(MathCompiler, NumbersAndConstants) {
  MathCompile r = compile_math("2*PI");
  ASSERT_EQ(r.compile_status, 0);
  // PI is replaced in the text, with six decimals, before the numbers are scanned. The operand is
  // therefore 3.141593 and not the closest float to pi.
  EXPECT_EQ(r.rewritten, "2*3.141593");
  EXPECT_EQ(r.result_class, CONSTANT);
  ASSERT_EQ(Math_operand_num, 2);
  for (int i = 0; i < 2; ++i) {
    EXPECT_EQ(Math_operand_tbl[i]->kind, MKIND_NUMBER);
    EXPECT_EQ(Math_operand_tbl[i]->cls, CONSTANT);
  }
  EXPECT_FLOAT_EQ(Math_operand_tbl[0]->number, 2.0f);
  EXPECT_FLOAT_EQ(Math_operand_tbl[1]->number, 3.141593f);
  ASSERT_EQ(Math_instruct_num, 1);
  EXPECT_EQ(Math_instruct_tbl[0]->opcode, MOP_MULTIPLY);
  EXPECT_EQ(r.time_indep, 1);

  r = compile_math("1.5e-3+.25");
  ASSERT_EQ(r.compile_status, 0);
  // The minus inside "1.5e-3" belongs to the number and does not split it into a subtraction;
  // ".25" needs no leading digit.
  EXPECT_FLOAT_EQ(Math_operand_tbl[0]->number, 1.5e-3f);
  EXPECT_FLOAT_EQ(Math_operand_tbl[1]->number, 0.25f);

  r = compile_math("k*2");
  ASSERT_EQ(r.compile_status, 0);
  EXPECT_EQ(r.result_class, CONSTANT);
  EXPECT_EQ(Math_operand_tbl[0]->kind, MKIND_CONSTANT);
  // A constant variable can change its value, so "k*2" is not time independent although its class
  // is CONSTANT, unlike "2*PI" above.
  EXPECT_EQ(r.time_indep, 0);

  r = compile_math("K[12]");
  ASSERT_EQ(r.compile_status, 0);
  EXPECT_EQ(r.label, 1);
  // A label picks the value at a single node, so the expression becomes a CONSTANT while the
  // operand keeps the kind of its variable and records the label 12.
  EXPECT_EQ(r.result_class, CONSTANT);
  EXPECT_EQ(Math_operand_tbl[0]->label, 12);
  EXPECT_EQ(Math_operand_tbl[0]->kind, MKIND_SCALAR);

  r = compile_math("f");
  ASSERT_EQ(r.compile_status, 0);
  EXPECT_EQ(r.result_class, SCALAR);
  // A bare variable needs no instruction: the result register is the register of the operand
  // itself.
  EXPECT_EQ(r.result_reg, 0);
  EXPECT_EQ(Math_instruct_num, 0);
}

TEST_F(MathCompiler, VectorClassesAndComponents) {
  struct Case {
    const char* expr;
    // op_status comes from the operand scan and compile_status from the later instruction stage. A
    // result_class of -1 fills the rows that fail and is not compared.
    int op_status, compile_status, result_class;
  };
  // cross takes whole vectors straight from operands: the sum U+V, a scalar or a vector with a
  // step gets 21, and rms refuses similar arguments with 23. A component letter, in either case,
  // reduces a vector to a scalar, and a label after it reduces that to a constant. A label
  // directly on a vector, as in "V[12]", already fails in the operand scan with 15.
  const std::vector<Case> cases = {
      {"cross(U,V)", 0, 0, VECTOR},
      {"CROSS(U, V)", 0, 0, VECTOR},
      {"cross(U+V,W)", 0, 21, -1},
      {"cross(U,f)", 0, 21, -1},
      {"dot(U,V)", 0, 0, SCALAR},
      {"rms(U)", 0, 0, SCALAR},
      {"rms(f)", 0, 23, -1},
      {"rms(U{1})", 0, 23, -1},
      {"cross(U{1},V)", 0, 21, -1},
      {"dot(Coordinates,U)", 0, 0, SCALAR},
      {"V[y]", 0, 0, SCALAR},
      {"V[Z]*2", 0, 0, SCALAR},
      {"V[x][12]", 0, 0, CONSTANT},
      {"V[12]", 15, 0, -1},
      {"U*2", 0, 0, VECTOR},
      {"U*dot(U,V)", 0, 0, VECTOR},
      {"Coordinates[x]+f", 0, 0, SCALAR},
  };
  for (const Case& cs_ : cases) {
    SCOPED_TRACE(cs_.expr);
    MathCompile r = compile_math(cs_.expr);
    ASSERT_EQ(r.syntax, 1);
    ASSERT_EQ(r.steps, 1);
    EXPECT_EQ(r.op_status, cs_.op_status);
    // After a failed operand scan the row says nothing about the later stage, so its compile
    // status is left unchecked.
    if (cs_.op_status != 0) continue;
    EXPECT_EQ(r.compile_status, cs_.compile_status);
    if (cs_.compile_status == 0) {
      EXPECT_EQ(r.result_class, cs_.result_class);
    }
  }
  // Compiled again because the tables now belong to the last case of the loop. The component y is
  // stored as 1, and the kind stays MKIND_VECTOR even though the result is a scalar.
  MathCompile r = compile_math("V[y]");
  EXPECT_EQ(Math_operand_tbl[0]->comp, 1);
  EXPECT_EQ(Math_operand_tbl[0]->kind, MKIND_VECTOR);
}

TEST_F(MathCompiler, MalformedTextsGetTheirStatus) {
  struct Case {
    const char* expr;
    int syntax, steps, op_status, compile_status;
  };
  // A minus counts as a sign at the start of the text or of a group, so "f+-h" gets 18 while
  // "f+(-h)" compiles. Parentheses are matched by order and not just counted: ")f+h(" has one of
  // each and still gets 9. A step that does not exist, an empty one and a twenty-digit one all get
  // 26, so a huge number must not wrap round to a valid step.
  const std::vector<Case> cases = {
      {"f+-h", 1, 1, 0, 18},
      {"f*-h", 1, 1, 0, 18},
      {"f^-h", 1, 1, 0, 18},
      {"f+h j", 1, 1, 0, 18},
      {"f h", -1, 0, 0, 0},
      {"sqrt", -1, 0, 0, 0},
      {"f+", 1, 1, 0, 18},
      {"--f", 1, 1, 0, 18},
      {"sqrt()", -1, 0, 0, 0},
      {"sqrt(f)h", 1, 1, 0, 18},
      {"(f+h", 1, 1, 0, 9},
      {"f+h)", 1, 1, 0, 9},
      {")f+h(", 1, 1, 0, 9},
      {"V[q]", -1, 0, 0, 0},
      {"K[12", -1, 0, 0, 0},
      {"f%h", -1, 0, 0, 0},
      {"f{1}", 1, 1, 0, 0},
      {"f{5}", 1, 26, 0, 0},
      {"f{}", 1, 26, 0, 0},
      {"f{1x}", -1, 0, 0, 0},
      {"{1}+f", 1, -1, 0, 0},
      {"3{1}", 1, -1, 0, 0},
      {"f{1", 1, -1, 0, 0},
      {"Hc{1}", 1, 27, 0, 0},
      {"Coordinates{1}", 1, 25, 0, 0},
      {"f{99999999999999999999}", 1, 26, 0, 0},
  };
  for (const Case& cs_ : cases) {
    SCOPED_TRACE(cs_.expr);
    MathCompile r = compile_math(cs_.expr);
    // None of these texts may be stopped by the name rewriting; otherwise the later columns would
    // not be tested at all.
    ASSERT_EQ(r.names, 0);
    EXPECT_EQ(r.syntax, cs_.syntax);
    // A stage is compared only when the one before it accepted the text; the zeros further right
    // in a failing row are fillers.
    if (r.syntax != 1) continue;
    EXPECT_EQ(r.steps, cs_.steps);
    if (r.steps != 1) continue;
    EXPECT_EQ(r.op_status, cs_.op_status);
    EXPECT_EQ(r.compile_status, cs_.compile_status);
  }
}

TEST_F(MathCompiler, StepOperandsFillTheStepTables) {
  // The five operands fill three step tables. "f{1}" occurs twice but takes one entry, and
  // "U{0}[x]" goes to the vector table although it yields a scalar.
  MathCompile r = compile_math("f{1}+f{1}*h{2}+k{2}+U{0}[x]");
  ASSERT_EQ(r.steps, 1);
  ASSERT_EQ(r.compile_status, 0);
  // Each operand names its own step, so moving the current time cannot change the value. One
  // operand without a step, as in "f{1}+h" below, is enough to lose this.
  EXPECT_EQ(r.time_indep, 1);
  ASSERT_EQ(Math_step_num[MSTEP_SCALAR], 2);  // a at 1 once, b at 2
  // The second index selects the row, 0 for variable numbers and 1 for steps, and the third index
  // is the entry.
  EXPECT_EQ(Math_step_tbl[MSTEP_SCALAR][0][0], a);
  EXPECT_EQ(Math_step_tbl[MSTEP_SCALAR][1][0], 1);
  EXPECT_EQ(Math_step_tbl[MSTEP_SCALAR][0][1], b);
  EXPECT_EQ(Math_step_tbl[MSTEP_SCALAR][1][1], 2);
  ASSERT_EQ(Math_step_num[MSTEP_CONSTANT], 1);
  ASSERT_EQ(Math_step_num[MSTEP_VECTOR], 1);
  EXPECT_EQ(Math_operand_tbl[0]->kind, MKIND_SCALAR_STEP);
  // For a step operand, var is an index into its step table and not a variable number. Operands 0
  // and 1 share entry 0 because both are "f{1}".
  EXPECT_EQ(Math_operand_tbl[0]->var, 0);
  EXPECT_EQ(Math_operand_tbl[1]->var, 0);

  // Formats that read only the current step refuse any other.
  Data_format = 1;
  r = compile_math("f{1}");
  EXPECT_EQ(r.steps, 24);
  r = compile_math("f{0}");
  EXPECT_EQ(r.steps, 1);
  // Data_format is global; left at 1, the "f{1}" in the next compile would be refused with 24.
  Data_format = 0;

  r = compile_math("f{1}+h");
  EXPECT_EQ(r.time_indep, 0);
}

TEST_F(MathCompiler, NameRewriting) {
  int ab = add_math_var("ab", SCALAR, PER_NODE);
  int abc = add_math_var("abc", SCALAR, PER_NODE);
  // "ab" is a prefix of "abc" and was added first. Replacing it first would leave a stray "c"
  // behind the number, so the longer name has to win whatever the order of creation.
  MathCompile r = compile_math("abc+ab");
  char want[32];
  // A scalar becomes "#" and its number in three digits, so even a one-letter name takes four
  // characters after the rewriting.
  snprintf(want, sizeof want, "#%.3d+#%.3d", abc, ab);
  EXPECT_EQ(r.rewritten, want);
  EXPECT_EQ(r.compile_status, 0);

  // Any per-element operand makes the result per element.
  r = compile_math("f+e_cell");
  EXPECT_EQ(r.location, PER_ELEM);
  r = compile_math("f+h");
  EXPECT_EQ(r.location, PER_NODE);

  // A variable named x spoils "exp".
  add_math_var("x", SCALAR, PER_NODE);
  // Names are replaced inside longer words as well, so the "x" in the middle of "exp" is rewritten
  // and the syntax check no longer finds a function.
  r = compile_math("exp(f)");
  EXPECT_EQ(r.syntax, -1);
}

// Both refusals show up in names, the first status, so neither text gets as far as the syntax
// check: 28 for a tensor and 29 for a measured variable.
TEST_F(MathCompiler, UnusableOperandsAreRefusedByTheNameRewriting) {
  int t = add_math_var("tens", TENSOR, PER_NODE);
  ASSERT_GT(t, 0);
  EXPECT_EQ(compile_math("tens+f").names, 28);
  int m = add_math_var("meas", SCALAR, PER_NODE);
  Vars[m]->origin = VORIG_MEASURED;
  EXPECT_EQ(compile_math("meas*2").names, 29);
  // An empty name never matches.
  int blank = add_math_var("blank", SCALAR, PER_NODE);
  // An empty string is a prefix of any text, so a search that did not skip it would match
  // everywhere.
  Vars[blank]->name[0] = '\0';
  EXPECT_EQ(compile_math("f+1").compile_status, 0);
}

TEST_F(MathCompiler, LimitsOfTheBuffersAndTables) {
  // 251 characters fit, 252 do not; "PI" grows to 8 characters.
  std::string ones = "1";
  while (ones.size() < 249) ones += "+1";  // 249 characters, 125 numbers
  MathCompile r = compile_math(ones);
  EXPECT_EQ(r.names, 0);
  // The text fits its buffer, so the operand table is the limit that is hit: 125 numbers against
  // 100 places.
  EXPECT_EQ(r.op_status, 16);  // more than 100 operands
  EXPECT_EQ(compile_math(std::string(252, '1')).names, MATH_TEXT_TOO_LONG);
  std::string near = std::string(240, '1') + "+PI";  // 243, grows to 249
  EXPECT_EQ(compile_math(near).names, 0);
  std::string over = std::string(244, '1') + "+PI";  // 247, would grow to 253
  EXPECT_EQ(compile_math(over).names, MATH_TEXT_TOO_LONG);
  // Names grow to 4 characters: 126 one-letter names and 125 operators grow past 251.
  std::string names = "f";
  while (names.size() < 249) names += "+f";
  EXPECT_EQ(compile_math(names).names, MATH_TEXT_TOO_LONG);

  // 100 operands compile; a 101st instruction does not.
  std::string hundred = "1";
  for (int i = 1; i < 100; ++i) hundred += "+1";
  r = compile_math(hundred);
  EXPECT_EQ(r.op_status, 0);
  EXPECT_EQ(r.compile_status, 0);
  EXPECT_EQ(Math_instruct_num, 99);
  // The two negations bring 99 additions to 101 instructions while the operands stay at 100, so
  // the operand scan still passes. The inner parentheses are needed because "--" is refused for
  // its own reason.
  r = compile_math("-(-(" + hundred + "))");
  EXPECT_EQ(r.op_status, 0);
  EXPECT_EQ(r.compile_status, 17);

  // Every record in use: no slot for a new expression.
  for (int s = 0; s < MATH_MAX_RECORDS; ++s) How_NCV_math[s] = new NCV_MATH{};
  // A variable number of -1 asks for an empty slot; any other number looks up the record with that
  // class and variable.
  EXPECT_EQ(find_math_function_slot(SCALAR, -1), -1);
  How_NCV_math[7]->result_class = VECTOR;
  How_NCV_math[7]->result_var = 12;
  EXPECT_EQ(find_math_function_slot(VECTOR, 12), 7);
  // The class has to match too: variable 12 is found as a VECTOR in slot 7 but not as a SCALAR.
  EXPECT_EQ(find_math_function_slot(SCALAR, 12), -1);
  free_math_function_slot(7);
  EXPECT_EQ(find_math_function_slot(SCALAR, -1), 7);
}

// These texts are already in rewritten form, with "#" before a scalar number and "$" before a
// vector number, and go straight to the scan without the syntax check.
TEST_F(MathCompiler, OperandScanStatuses) {
  struct Case {
    const char* text;
    int status;
  };
  // Text that ends inside a bracket gets 14, a wrong character where the bracket should close gets
  // 9, and an unknown component letter gets 15. A dangling operator as in "$001[x]+" is accepted
  // here; the instruction stage is the one that reports it.
  const std::vector<Case> cases = {
      {"#001[12", 14}, {"#001[12x", 9}, {"$001[", 14}, {"$001[x", 14}, {"$001[q]", 15},
      {"$001[x]+", 0}, {"$001[x]+3", 0}, {"$001[x][", 14}, {"$001[x][4)", 9},
  };
  for (const Case& cs_ : cases) {
    SCOPED_TRACE(cs_.text);
    // compile_math is bypassed, so the operands of the previous case have to be dropped by hand.
    math_free_working_records();
    char text[MATH_WORK_CAP];
    snprintf(text, sizeof text, "%s", cs_.text);
    // Starting from -1 shows that the scan itself writes the 0 of an accepted text.
    int status = -1;
    scan_operands(text, sizeof text, &status);
    EXPECT_EQ(status, cs_.status);
  }
  math_free_working_records();
}

TEST_F(MathCompiler, GroupSearch) {
  int s = -1, e = -1;
  char group[64];
  // By this stage the operands are three-digit numbers. The returned positions are those of the
  // parentheses, 5 and 13 here, while the copied group leaves them out.
  EXPECT_EQ(find_innermost_group("(000+(001*002))+(003)", &s, &e, group, sizeof group), 1);
  EXPECT_STREQ(group, "001*002");
  EXPECT_EQ(s, 5);
  EXPECT_EQ(e, 13);
  // Without parentheses the return value is 0 and the whole text is handed back as the group, so
  // the caller can treat it like any other.
  EXPECT_EQ(find_innermost_group("000+001", &s, &e, group, sizeof group), 0);
  EXPECT_STREQ(group, "000+001");
  EXPECT_EQ(find_innermost_group("(000", &s, &e, group, sizeof group), -1);
  EXPECT_EQ(find_innermost_group("000)(", &s, &e, group, sizeof group), -1);
  // A group longer than the room given is refused, not cut.
  EXPECT_EQ(find_innermost_group("(000+001+002)", &s, &e, group, 5), -1);

  char text[32] = "((000+001))";
  strip_outer_parens(text);
  EXPECT_STREQ(text, "000+001");
  // This text starts and ends with a parenthesis, but the two are not a pair. Removing them would
  // leave "000)+(001", so the function must match pairs and not just look at both ends.
  snprintf(text, sizeof text, "(000)+(001)");
  strip_outer_parens(text);
  EXPECT_STREQ(text, "(000)+(001)");
}

}  // namespace
