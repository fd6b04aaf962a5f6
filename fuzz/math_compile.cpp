// The expression compiler on arbitrary texts: the stages in the command's order, and the operand
// scan and group compilation on texts the syntax check never saw. Every stage must stay inside its
// buffers and tables, and a successful compile must end as one register.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "calc/parse.h"
#include "model/vars.h"
#include "server/flags.h"

namespace {

constexpr size_t MAX_TEXT = 400;  // longer than any buffer, to exercise the refusals

void setup_once() {
  static bool done = false;
  if (done) return;
  done = true;
  set_undef_value(DEFAULT_UNDEF_VALUE);
  vars_merge_file(SCALAR, "f", VORIG_MODEL, PER_NODE, 1, 1, "f.dat", 0, 0, nullptr, nullptr, 0, 0, 0);
  vars_merge_file(SCALAR, "fe", VORIG_MODEL, PER_ELEM, 1, 1, "fe.dat", 0, 0, nullptr, nullptr, 0, 0, 0);
  vars_merge_file(VECTOR, "U", VORIG_MODEL, PER_NODE, 1, 1, "u.dat", 0, 0, nullptr, nullptr, 0, 0, 0);
  vars_merge_file(CONSTANT, "kk", VORIG_MODEL, PER_CASE, 1, 1, "k.dat", 0, 0, nullptr, nullptr, 0, 0, 0);
  for (int v = 1; v <= Vsum.highest; ++v)
    if (Vars[v]) Vars[v]->used = 1;
}

void check_tables() {
  if (Math_instruct_num < 0 || Math_instruct_num > MATH_MAX_INSTR) abort();
  if (Math_operand_num < 0 || Math_operand_num > MATH_MAX_OPERAND) abort();
  if (Math_register_num < 0 || Math_register_num > MATH_MAX_REGS) abort();
  for (int k = 0; k < Math_instruct_num; ++k) {
    const MATH_INSTR* in = Math_instruct_tbl[k];
    if (!in || in->result < 0 || in->result >= MATH_MAX_REGS || in->op1 < 0 || in->op1 >= MATH_MAX_REGS) abort();
  }
}

void compile_and_check(char* work) {
  int status = 0, cls = -1, reg = 0;
  scan_operands(work, MATH_WORK_CAP, &status);
  check_tables();
  if (strlen(work) >= MATH_WORK_CAP) abort();
  if (status == 0 && compile_expression(work, &cls, &reg) == 0) {
    if (strlen(work) != 3 || reg < 0 || reg >= MATH_MAX_REGS) abort();
    if (cls == -1) {
      NCV_error_occured = 0;
      if (load_constant_operands(0, nullptr) == 0) {
        int st = 0;
        compute_math_no_part(cls, reg, &st);
      }
    }
  }
  check_tables();
  math_free_working_records();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  setup_once();
  if (size > MAX_TEXT) size = MAX_TEXT;
  char raw[MAX_TEXT + 1];
  memcpy(raw, data, size);
  raw[size] = '\0';

  // The command's stages.
  if (strlen(raw) <= MATH_EXPR_MAX) {
    char text[MATH_EXPR_CAP];
    memcpy(text, raw, strlen(raw) + 1);
    int loc = 4, nsrc = 0, src[300];
    if (change_variable_name_to_number(text, &loc, &nsrc, src) == 0) {
      if (strlen(text) > MATH_EXPR_MAX) abort();
      strip_blanks_commas(text);
      lower_function_names(text);
      int label = 0;
      for (int& c : Math_step_num) c = 0;
      if (check_expression_syntax(text, &label) == 1 && rewrite_step_operands(text) == 1) {
        char work[MATH_WORK_CAP];
        memcpy(work, text, strlen(text) + 1);
        strip_outer_parens(work);
        compile_and_check(work);
      }
    }
  }

  // The scan and the compilation straight on the text, which may hold anything.
  char work[MATH_WORK_CAP];
  size_t n = strlen(raw) < MATH_EXPR_MAX ? strlen(raw) : MATH_EXPR_MAX;
  memcpy(work, raw, n);
  work[n] = '\0';
  math_reset_working_state();
  compile_and_check(work);
  return 0;
}
