// "compute_math": compiles a client formula stage by stage, replying after each, then creates or
// redefines the result variable, keeps the compiled expression and evaluates a new one at once.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include "calc/parse.h"
#include "calc/parse_seams.h"
#include "model/part.h"
#include "model/pvar.h"
#include "model/timesets.h"
#include "model/vars.h"
#include "server/ccp.h"
#include "server/errors.h"
#include "server/flags.h"
#include "server/server.h"

namespace {

constexpr int MAX_SOURCES = 300;   // source list of the name rewriting
constexpr int NAME_BUF = MATH_NAME_MAX + 2;  // one more than a name may hold, to tell a long one

// Takes the working tables into a record: the instructions and operands of an earlier
// expression are freed first, the text is written only into a new record.
void store_working_state(NCV_MATH* rec, bool fresh, const char* final_text, int time_indep, int result_reg,
                         int result_class, int result_loc, int v) {
  if (fresh) snprintf(rec->text, sizeof rec->text, "%s", final_text);
  for (int k = 0; k < MATH_MAX_INSTR; ++k) {
    // A fresh record holds only null pointers, so the deletes do nothing there. On a redefinition
    // they free the old instructions before the new pointers take their place. From here the
    // record owns what the working table points to, and the caller must not free it.
    delete rec->instr[k];
    rec->instr[k] = Math_instruct_tbl[k];
  }
  for (int k = 0; k < MATH_MAX_OPERAND; ++k) {
    delete rec->operand[k];
    rec->operand[k] = Math_operand_tbl[k];
  }
  rec->time_indep = time_indep;
  rec->ninstr = Math_instruct_num;
  rec->result_reg = result_reg;
  rec->result_class = result_class;
  rec->result_loc = result_loc;
  rec->result_var = v;
  rec->noperand = Math_operand_num;
  memcpy(rec->step, Math_step_tbl, sizeof rec->step);
  memcpy(rec->nstep, Math_step_num, sizeof rec->nstep);
}

// Storage of v on every listed part that exists.
template <class F>
void for_listed_storage(int n, const int* ids, int v, F f) {
  for (int k = 0; k < n && ids; ++k) {
    // The range check comes first because the id indexes Part_cross. A negative entry there means
    // no part, and such ids are skipped without an error.
    if (!valid_part_number(ids[k]) || Part_cross[ids[k]] < 0) continue;
    PART* p = Parts[Part_cross[ids[k]]];
    if (p && p->va && v < pvar_vars_capacity() && p->va[v]) f(p->va[v]);
  }
}

// Ids without a part are skipped, so an empty list, or one naming no existing part, gives true.
bool only_dataset_parts(int n, const int* ids) {
  for (int k = 0; k < n; ++k) {
    if (!valid_part_number(ids[k]) || Part_cross[ids[k]] < 0) continue;
    const PART* p = Parts[Part_cross[ids[k]]];
    if (p && p->part_kind != 0) return false;
  }
  return true;
}

// Looks for the token the name rewriting leaves for a constant, padded to three digits: v = 7
// searches for "@007".
bool constant_token_in(const char* text, int v) {
  char token[16];
  snprintf(token, sizeof token, "@%.3d", v);
  return strstr(text, token) != nullptr;
}

// Sets up a new result variable; its slot, or -1 when none could be had.
int new_result_variable(int result_class, int location, int nsrc, const int* srclist, const char* name) {
  int v = vars_assign_unused(0, 0);
  FVAR* rec = v > 0 && v < NCV_DEF_SLOTS ? vars_record(v) : nullptr;
  if (!rec) return -1;  // a slot past the definition table is left unused
  rec->type = result_class;
  rec->used = 1;
  rec->active = 1;
  rec->origin = VORIG_COMPUTED;
  rec->vref = result_class == CONSTANT ? 0 : location;
  // The counts in Vsum are raised only after this succeeds, so a failure has just the two flags to
  // take back.
  if (compose_var_tset(0, nsrc, srclist, v) != 0) {
    CX_ERROR("compute_equation", "Composing variable time set");
    rec->used = 0;
    rec->active = 0;
    return -1;
  }
  // Derived scalars and vectors count with the other calculator results; constants have one count.
  switch (result_class) {
    case CONSTANT: ++Vsum.numfilcon, ++Vsum.numactcon; break;
    case SCALAR: ++Vsum.numextsca, ++Vsum.numactsca; break;
    default: ++Vsum.numextvec, ++Vsum.numactvec; break;
  }
  // Indexed by result_class + 1: constant (-1) takes entry 0, scalar (0) entry 1, vector (1) entry
  // 2. An unnamed constant in variable 12 becomes "math_constant_12".
  static constexpr const char* DEFAULT_NAMES[] = {"math_constant_%d", "math_scalar_%d", "math_vector_%d"};
  if (name[0])
    snprintf(rec->name, sizeof rec->name, "%s", name);
  else
    snprintf(rec->name, sizeof rec->name, DEFAULT_NAMES[result_class + 1], v);
  return v;
}

// The definition of a new result variable: kind 22 with the part list, which it then owns.
void define_result(int v, int result_class, int n, int*& ids) {
  MathNcvDef* def = math_ncv_def(v);
  if (!def) {
    allocate_new_variable(v, result_class);
    def = math_ncv_def(v);
    if (def && result_class == CONSTANT) def->math_const = 1;
  } else if (def && (result_class != CONSTANT || def->npart != 0)) {
    free(def->part_ids);
    def->part_ids = nullptr;
  }
  // Without a definition the array stays with the caller, which still frees it.
  if (!def) return;
  def->kind = MATH_NCV_KIND;
  def->npart = n;
  if (n > 0) {
    // Ownership moves here. Clearing the caller's pointer, passed by reference, turns its later
    // free into a no-op. The array comes from calloc, matching the free above.
    def->part_ids = ids;
    ids = nullptr;
  }
}

}  // namespace

int compute_equation() {
  const int link = Isockt;
  int n = 0;
  ccrint(link, 1, &n);
  int* ids = nullptr;
  if (n > 0) {
    ids = n <= MAXPART ? static_cast<int*>(calloc(static_cast<size_t>(n), sizeof(int))) : nullptr;
    // A count above MAXPART is refused before the client is told to send the list, so it never
    // sizes an allocation.
    if (!ids) return ccsint(link, -1);
  } else {
    n = 0;
  }
  ccsint(link, 1);
  if (n > 0) {
    int got = 0;
    ccrinn(link, 1, ids, n, &got);
    n = got;
  }
  const int* plist = ids;  // stays valid when a definition takes the array over

  int rc = 0;
  bool compiled = false;  // the working tables hold records of this command
  bool stored = false;    // ... and a kept record took them over
  // Every exit from here on goes through this. Compiled instructions and operands are freed unless
  // a kept record took them, and ids is null by then if a definition took the list.
  auto finish = [&](int last) {
    if (compiled && !stored) math_free_working_records();
    free(ids);
    return last;
  };

  char expr[MATH_EXPR_CAP + 1];
  int got_text = ccrtext_checked(link, expr, sizeof expr);
  if (got_text < 0) return finish(-1);
  // The buffer holds 252 characters, one over the limit of 251, so an oversized text can be told
  // from a full one. The result is only remembered, because the client still sends the name and
  // target. The refusal goes out at the syntax stage.
  bool too_long = got_text == 1 || strlen(expr) > MATH_EXPR_MAX;
  for (size_t len = strlen(expr); len > 0 && expr[len - 1] == '\n'; --len) expr[len - 1] = '\0';

  int has_name = 0;
  ccrint(link, 1, &has_name);
  char name[NAME_BUF] = "";
  if (has_name) {
    int got_name = ccrtext_checked(link, name, sizeof name);
    if (got_name < 0) return finish(-1);
    bool clash = got_name == 1 || strlen(name) > MATH_NAME_MAX;
    // A clash means the result name belongs to a constant that the expression itself reads. The
    // rewriting runs on a copy because it works in place and the original is compiled later. The
    // copy fits only because too_long was ruled out. If the rewriting fails here, no clash is
    // reported and the real pass below gives the error.
    if (!clash && !too_long) {
      char copy[MATH_EXPR_CAP];
      memcpy(copy, expr, strlen(expr) + 1);
      int loc = 4, nsrc = 0, src[MAX_SOURCES];
      if (change_variable_name_to_number(copy, &loc, &nsrc, src) == 0)
        for (int v = 1; v <= Vsum.highest && !clash; ++v) {
          const FVAR* rec = vars_record(v);
          if (rec && rec->used && strncmp(rec->name, name, VAR_NAME_LEN) == 0) clash = constant_token_in(copy, v);
        }
    }
    if (clash) return finish(ccsint(link, 1));
    ccsint(link, 0);
  }

  int t = -1, d = 0;
  ccrint(link, 1, &t);
  ccrint(link, 1, &d);
  if (t != -1) add_variable_to_order(d, t);

  int location = 4, nsrc = 0, srclist[MAX_SOURCES];
  rc = too_long ? MATH_TEXT_TOO_LONG : change_variable_name_to_number(expr, &location, &nsrc, srclist);
  if (rc == 28) return finish(ccsint(link, 1));
  if (rc == 29) return finish(ccsint(link, 2));
  if (rc == MATH_TEXT_TOO_LONG) too_long = true;
  ccsint(link, 0);

  strip_blanks_commas(expr);
  lower_function_names(expr);
  int label_flag = 0;
  if (too_long || check_expression_syntax(expr, &label_flag) != 1) return finish(ccsint(link, 1));
  ccsint(link, 0);

  // The step tables are static and still hold the counts of the previous expression, which would
  // otherwise enter the sum below.
  for (int& c : Math_step_num) c = 0;
  rc = rewrite_step_operands(expr);
  ccsint(link, rc);
  if (rc != 1) return finish(0);

  bool any_steps = Math_step_num[0] + Math_step_num[1] + Math_step_num[2] + Math_step_num[3] > 0;
  if (any_steps && !only_dataset_parts(n, plist)) return finish(ccsint(link, 1));
  if (setup_step_slots() != 0) return finish(ccsint(link, 1));
  ccsint(link, 0);

  math_reset_working_state();
  // Set only after the reset, which drops pointers left from an earlier expression. From here an
  // early exit has records of its own to free.
  compiled = true;
  char work[MATH_WORK_CAP];
  memcpy(work, expr, strlen(expr) + 1);
  strip_blanks_commas(work);
  strip_outer_parens(work);
  int op_status = 0;
  int time_indep = scan_operands(work, sizeof work, &op_status);
  int result_class = -1, result_reg = 0, compile_status = 0;
  // When operand scanning failed, nothing is compiled and the class stays -1. The four replies
  // below are sent either way.
  if (op_status == 0) compile_status = compile_expression(work, &result_class, &result_reg);

  ccsint(link, result_class);
  ccsint(link, n);
  ccsint(link, label_flag);
  rc = ccsint(link, op_status);

  // A scalar or vector result needs a name and at least one part, while a constant needs neither.
  // A given target must have the class of the result, and labelled operands need parts to be
  // looked up on. For example, "2+3" with no name, no parts and t = -1 passes, because its class
  // is constant.
  bool go = ((has_name && name[0]) || result_class == CONSTANT) && (t == -1 || d == result_class) &&
            (result_class == CONSTANT || n > 0) && (!label_flag || n > 0) && op_status == 0;
  if (!go) return finish(rc);
  rc = ccsint(link, compile_status);
  if (compile_status != 0) return finish(rc);

  int v = t;
  if (has_name) {
    if (t == -1) {
      v = new_result_variable(result_class, location, nsrc, srclist, name);
      if (v > 0) define_result(v, result_class, n, ids);
    } else {
      const FVAR* rec = vars_record(t);
      if (t < 1 || t >= NCV_DEF_SLOTS || !rec || !rec->used) v = -1;  // no such target
    }
    if (v < 0) return finish(ccsint(link, 20));
  }
  ccsint(link, 0);

  // Storage must exist before the evaluation, since the flag updates below visit only parts that
  // already hold v.
  if (has_name && t == -1 && result_class != CONSTANT)
    for (int k = 0; k < n; ++k)
      if (valid_part_number(plist[k]) && Part_cross[plist[k]] >= 0)
        inpvar_alloc(Part_cross[plist[k]], 0, v, location, 0);

  if (has_name) {
    // A redefinition reuses the variable's own record, and a new variable takes the first empty
    // slot.
    int slot = find_math_function_slot(result_class, v);
    if (slot < 0) slot = find_math_function_slot(result_class, -1);
    NCV_MATH* rec = slot >= 0 ? How_NCV_math[slot] : nullptr;
    bool fresh = false;
    if (slot >= 0 && !rec) {
      rec = new (std::nothrow) NCV_MATH{};
      fresh = rec != nullptr;
    }
    if (!rec) {
      CX_FAIL(CXE_MEMORY, "math How_NCV", D1CALLOC_FAILED);
    } else {
      How_NCV_math[slot] = rec;
      store_working_state(rec, fresh, work, time_indep, result_reg, result_class, location, v);
      stored = true;
      add_variable_to_order(result_class, v);
      reorder_behind_sources(result_class, v);
    }
  }

  float value = 0.0f;
  if (t == -1) {
    if (has_name && !stored) {
      nvc_pointer_close();
      return finish(ccsint(link, 20));
    }
    // Cleared before the operands are loaded, since both loading and evaluation may set it and a
    // constant result turns undefined when it is set.
    NCV_error_occured = 0;
    int status = load_constant_operands(n, plist);
    // Status 8 means that an operand has no value at the current step. The result is marked
    // undefined on its parts and the client gets status 0.
    if (status == 8) {
      for_listed_storage(n, plist, v, [](PVAR* pv) {
        pv->defined = 0;
        pv->undef = 1;
      });
      status = 0;
    } else if (status == 0) {
      if (result_class == CONSTANT) {
        value = compute_math_no_part(result_class, result_reg, &status);
      } else {
        // Done before the evaluation, which sets undef again on a part where an undefined value
        // occurred.
        for_listed_storage(n, plist, v, [](PVAR* pv) {
          pv->defined = 1;
          pv->undef = 0;
        });
        for (int k = 0; k < n; ++k) {
          if (!valid_part_number(plist[k]) || Part_cross[plist[k]] < 0) continue;
          int st = 0;
          compute_math_one_part(Part_cross[plist[k]], result_class, result_reg, v, location, &st);
          // A later part that succeeds does not hide an earlier failure.
          if (st != 0) status = st;
        }
      }
    }
    // Operands taken at a step read through these slots during the evaluation, so they are closed
    // only after it.
    nvc_pointer_close();
    rc = ccsint(link, status);
    if (status != 0) return finish(rc);
    // A constant has no part storage. Its definition keeps the value, and later expressions read
    // it from there.
    if (has_name && result_class == CONSTANT)
      if (MathNcvDef* def = math_ncv_def(v)) def->const_value = value;
  } else if (result_class == CONSTANT) {
    // A redefinition is not evaluated here, so the reply carries the value the definition already
    // holds, or 0 without one.
    const MathNcvDef* def = math_ncv_def(t);
    value = def ? def->const_value : 0.0f;
  }
  if (result_class == CONSTANT) rc = ccsflt(link, value);
  return finish(rc);  // an unnamed command keeps nothing
}
