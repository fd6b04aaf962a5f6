/*
 * Sets up the global tables that the expression compiler works on, and drives the compiler either
 * stage by stage through compile_math or as the whole command over a LinkPair. The tables are
 * shared by everything here, so reset_math_world comes first, then parts and variables, then a
 * fill before values are read. store_math_record takes what the latest successful compile_math
 * left in the working tables, so it has to run before another compile.
 */
#include "support/mathfixture.h"

#include <cstdio>
#include <cstring>

#include "calc/parse.h"
#include "model/activetime.h"
#include "model/part.h"
#include "model/pvar.h"
#include "model/vars.h"
#include "server/errors.h"
#include "server/flags.h"
#include "server/ccp.h"
#include "support/hexgrid.h"
#include "support/linkpair.h"
#include "support/partfixture.h"
#include "support/tsetfixture.h"
#include "support/varfixture.h"

namespace corvexa_test {

void free_math_records() {
  for (int k = 0; k < MATH_MAX_RECORDS; ++k) free_math_function_slot(k);
  math_free_working_records();
  for (int& c : Math_step_num) c = 0;
}

void reset_math_world() {
  free_math_records();
  reset_part_store();
  reset_var_table();
  reset_time_state();
  set_undef_value(DEFAULT_UNDEF_VALUE);
  make_tset(Tym.modl_geom_tset, {0.0f, 1.0f, 2.0f});
  Tym.modl_geom_span.cur_step = 0.0f;
  Tym.set[Tym.modl_geom_tset]->modl_span.cur_step = 0.0f;
  // The error flag is global, so a failure in an earlier test would otherwise carry over.
  NCV_error_occured = 0;
  math_set_block_pass(true);
}

int add_math_var(const std::string& name, int type, int vref) {
  int v = vars_merge_file(type, name.c_str(), VORIG_MODEL, vref, Tym.modl_geom_tset, 1, (name + ".dat").c_str(), 0, 0,
                          nullptr, nullptr, 0, 0, type == TENSOR ? 6 : 0);
  if (v > 0) {
    Vars[v]->active = 1;
    Vars[v]->modl.tset = static_cast<uint32_t>(Tym.modl_geom_tset);
  }
  return v;
}

int add_math_part(int client, int nnode, int type, const std::vector<std::vector<int>>& rows) {
  int slot = make_elem_part(client, nnode, type, rows);
  if (slot < 0) return -1;
  PART* p = Parts[slot];
  // Nodes count from 1, so the array needs nnode + 1 entries and entry 0 is not used.
  if (inpart_alloc(slot, PCOORD, 0, 3, nnode + 1, 1) != 1) return -1;
  for (int n = 1; n <= nnode; ++n) p->coords[0][n] = static_cast<float>(n);
  return slot;
}

void fill_math_var(int slot, int v, const std::function<float(int, int)>& f) {
  const FVAR* rec = Vars[v];
  // A failed allocation returns without a message and leaves nothing filled.
  if (inpvar_alloc(slot, 0, v, static_cast<int>(rec->vref), 1) != 1) return;
  PART* p = Parts[slot];
  PVAR* pv = p->va[v];
  pv->defined = 1;
  int nf = var_type_floats(rec->type);
  if (rec->vref == PER_NODE) {
    // Values are packed by node, entry 0 included: with 3 floats per node, component 2 of node 4
    // is at 3 * 4 + 2 = 14.
    for (int n = 1; n <= p->nnode; ++n)
      for (int c = 0; c < nf; ++c) pv->rn->v[nf * n + c] = f(n, c);
  } else {
    // Rows count from 0 within each type, so f gets the same row number for the first element of
    // every type.
    for (int t = 0; t < DEFINED_TYPES; ++t)
      for (int e = 0; e < p->ne[t]; ++e)
        for (int c = 0; c < nf; ++c) pv->re->e[t][e][c] = f(e, c);
  }
}

float math_node_value(int slot, int v, int node, int comp) {
  return Parts[slot]->va[v]->rn->v[var_type_floats(Vars[v]->type) * node + comp];
}
float math_elem_value(int slot, int v, int type, int row, int comp) {
  return Parts[slot]->va[v]->re->e[type][row][comp];
}

MathCompile compile_math(const std::string& expr) {
  MathCompile r;
  char text[MATH_EXPR_CAP] = "";
  // The length is checked before the copy because text has a fixed size.
  if (expr.size() > MATH_EXPR_MAX) {
    r.names = MATH_TEXT_TOO_LONG;
    return r;
  }
  memcpy(text, expr.c_str(), expr.size() + 1);
  int nsrc = 0, src[300];
  r.names = change_variable_name_to_number(text, &r.location, &nsrc, src);
  // The text is kept at this point because the next stages go on changing it in place.
  r.rewritten = text;
  if (r.names != 0) return r;
  strip_blanks_commas(text);
  lower_function_names(text);
  r.syntax = check_expression_syntax(text, &r.label);
  if (r.syntax != 1) return r;
  // The step counts are global, so those of the previous compile must go before the step operands
  // are rewritten.
  for (int& c : Math_step_num) c = 0;
  r.steps = rewrite_step_operands(text);
  if (r.steps != 1) return r;
  math_free_working_records();
  char work[MATH_WORK_CAP];
  memcpy(work, text, strlen(text) + 1);
  strip_outer_parens(work);
  // sizeof gives the full capacity only while work is an array; with a pointer it would give the
  // pointer's size.
  r.time_indep = scan_operands(work, sizeof work, &r.op_status);
  // A failed scan skips the compilation and leaves compile_status at 0, so op_status has to be
  // checked first.
  if (r.op_status == 0) r.compile_status = compile_expression(work, &r.result_class, &r.result_reg);
  return r;
}

}  // namespace corvexa_test

namespace corvexa_test {

int store_math_record(const MathCompile& c, int v) {
  int slot = find_math_function_slot(c.result_class, -1);
  if (slot < 0) return -1;
  auto* rec = new NCV_MATH{};
  // The register is written with at least three digits, so 7 becomes "007".
  snprintf(rec->text, sizeof rec->text, "%.3d", c.result_reg);
  rec->result_reg = c.result_reg;
  rec->result_class = c.result_class;
  rec->result_loc = c.location;
  rec->result_var = v;
  rec->ninstr = Math_instruct_num;
  rec->noperand = Math_operand_num;
  rec->time_indep = c.time_indep;
  for (int k = 0; k < MATH_MAX_INSTR; ++k) rec->instr[k] = Math_instruct_tbl[k];
  for (int k = 0; k < MATH_MAX_OPERAND; ++k) rec->operand[k] = Math_operand_tbl[k];
  memcpy(rec->step, Math_step_tbl, sizeof rec->step);
  memcpy(rec->nstep, Math_step_num, sizeof rec->nstep);
  How_NCV_math[slot] = rec;
  // The record now owns what the tables held, so the working state is reset here and not freed;
  // freeing would destroy what the record points to.
  math_reset_working_state();
  return slot;
}

}  // namespace corvexa_test

namespace corvexa_test {

int run_compute_math(const std::vector<int>& parts, const std::string& expr, const std::string& name, int cls) {
  LinkPair link;
  if (!link.ok()) return -1;
  // All input is queued before the command runs, since both ends share one thread and nobody could
  // answer a read that waits.
  link.send_int(static_cast<int>(parts.size()));
  if (!parts.empty()) link.send_ints(parts);
  ccsstr(link.client(), expr.c_str(), static_cast<int>(expr.size()) + 1);
  link.send_int(1);
  ccsstr(link.client(), name.c_str(), static_cast<int>(name.size()) + 1);
  link.send_int(-1);
  link.send_int(cls);
  compute_equation();
  // The result stays -1 when the command sends no reply, the same value as for a link that could
  // not be made.
  int last = -1;
  while (!link.drained()) last = link.recv_int();
  return last;
}

int math_var_named(const std::string& name) {
  // Slots are searched from 1 upwards, so the lowest slot wins if a name occurs twice.
  for (int v = 1; v <= Vsum.highest; ++v)
    if (Vars[v] && Vars[v]->used && name == Vars[v]->name) return v;
  return -1;
}

}  // namespace corvexa_test
