// The ten steps of a calculator command: part list, inputs, name, target, check, result variable,
// storage, order, compute (new variables only), definition; then the reorder behind sources.
#include "calc/calccmd.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "model/partdims.h"
#include "model/pvar.h"
#include "model/timesets.h"
#include "model/vars.h"
#include "reading/textline.h"
#include "server/ccp.h"
#include "server/errors.h"
#include "server/server.h"

namespace {

constexpr const char* COMPVAL_SRC = "compval";
constexpr int MEASURED_KIND = 12;  // measured particles never take derived variables

// The per-class counts of Vsum: all, active, companions.
struct ClassCounts {
  int32_t* count;
  int32_t* active;
  int32_t* companions;
};
ClassCounts counts_of(int cls) {
  switch (cls) {
    case NCLASS_SCALAR: return {&Vsum.numextsca, &Vsum.numactsca, &Vsum.numcmpsca};
    case NCLASS_VECTOR: return {&Vsum.numextvec, &Vsum.numactvec, &Vsum.numcmpvec};
    default: return {&Vsum.numextten, &Vsum.numactten, &Vsum.numcmpten};
  }
}

bool in_use_and_active(int v) { return calc_in_use_and_active(v); }

bool target_acceptable(int t, int cls) {
  if (t == -1) return true;
  const FVAR* f = t >= 1 && t < NCV_VAR_ENTRIES ? vars_record(t) : nullptr;
  return f && f->used && f->type == cls;
}

// An input that takes part in the result's location, undefined flag and time set.
bool setup_input(const CALC_COMMAND& c, const CALC_INPUTS& in, int k) {
  if (c.roles[k] == CI_NONE || in.var[k] < 0) return false;
  return c.roles[k] != CI_LOOSE || in_use_and_active(in.var[k]);
}

// Location of the result: the smallest code among the inputs, earlier ones on a tie.
int result_location(const int* inputs, int n) {
  int loc = -1;
  for (int k = 0; k < n; ++k) {
    const FVAR* f = vars_record(inputs[k]);
    if (f && (loc < 0 || static_cast<int>(f->vref) < loc)) loc = static_cast<int>(f->vref);
  }
  return loc < 0 ? PER_NODE : loc;
}

constexpr int SETUP_INPUTS_MAX = CALC_LIST_MAX > CALC_MAX_INPUTS ? CALC_LIST_MAX : CALC_MAX_INPUTS;

int variable_inputs(const CALC_COMMAND& c, const CALC_INPUTS& in, int* list) {
  int n = 0;
  if (in.naccepted >= 0) {
    for (int k = 0; k < in.naccepted && k < CALC_LIST_MAX; ++k) list[n++] = in.accepted[k];
    return n;
  }
  for (int k = 0; k < CALC_MAX_INPUTS; ++k)
    if (setup_input(c, in, k)) list[n++] = in.var[k];
  return n;
}

// Undoes a new variable that cannot be kept.
void release_new(int v, int cls, bool counted) {
  if (counted) {
    ClassCounts k = counts_of(cls);
    --*k.count;
    --*k.active;
  }
  delete_variable_from_order(cls, v);
  vars_free_one(v);
}

}  // namespace

bool calc_in_use_and_active(int v) {
  const FVAR* f = v >= 1 ? vars_record(v) : nullptr;
  return f && f->used && f->active;
}

void calc_read_list(CALC_INPUTS& in, int cap) {
  int count = 0;
  if (cap > CALC_LIST_MAX) cap = CALC_LIST_MAX;
  int got[CALC_LIST_MAX];
  if (ccrinn(Isockt, 1, got, cap, &count) != 0) {
    in.refused = true;
    return;
  }
  for (int k = 0; k < count && k < cap; ++k) in.list[k] = got[k];
}

PVAR* calc_storage(int slot, int v) {
  PART* p = slot >= 0 && slot < MAXPART1 ? Parts[slot] : nullptr;
  if (v < 0 || !p || !p->va || v >= pvar_vars_capacity()) return nullptr;
  return p->va[v];
}

void check_phantom_part(int v) {
  PART* s = Parts[SCRATCH_SLOT];
  if (!s || !s->va || v < 0 || v >= pvar_vars_capacity()) return;
  s->va[v] = nullptr;
}

void cull_non_2d_from_plist(int* count, int* ids) {
  int n = *count;
  int i = 0;
  while (i < n) {
    int s = find_part(ids[i]);
    const PART* p = s >= 0 ? Parts[s] : nullptr;
    bool keep = false;
    if (p && p->structure == 0) {
      for (int t = Beg2D; t <= End2D; ++t) keep = keep || p->ne[t] != 0;
    } else if (p) {
      keep = p->ne[Qua04] != 0;
    }
    if (keep) {
      ++i;
      continue;
    }
    for (int k = i; k < n - 1; ++k) ids[k] = ids[k + 1];
    ids[n - 1] = -1;
    --n;
  }
  *count = n;
}

int run_calc_command(const CALC_COMMAND& c) {
  // Step 1: the part list, received with the room announced.
  int n = 0;
  ccrint(Isockt, 1, &n);
  // A count no model can use is refused like an array that cannot be had.
  if (n < 0 || n > CALC_PART_LIST_MAX) return ccsint(Isockt, -1);
  int* ids = D1CALLOC(int, static_cast<size_t>(n > 0 ? n : 1), c.func);
  if (!ids) return ccsint(Isockt, -1);
  ccsint(Isockt, 1);
  bool malformed = false;
  int count = 0;
  if (ccrinn(Isockt, 1, ids, n, &count) != 0) {
    malformed = true;
    count = 0;
  }
  cull_from_ext_plist(&count, ids, 1, MEASURED_KIND);
  // Step 2: the inputs.
  CALC_INPUTS in;
  if (c.read_inputs) {
    c.read_inputs(in);
  } else {
    for (int k = 0; k < CALC_MAX_INPUTS; ++k)
      if (c.roles[k] != CI_NONE) ccrint(Isockt, 1, &in.var[k]);
    if (c.has_const) ccrflt(Isockt, 1, &in.fconst);
  }
  int target = -1;
  if (c.target_first) ccrint(Isockt, 1, &target);
  // Step 3: the name, stored stripped and cut to the name field.
  int has_name = 0;
  ccrint(Isockt, 1, &has_name);
  char received[CALC_NAME_BUF] = "";
  char name[CALC_NAME_BUF] = "";
  if (has_name != 0) {
    int r = ccrtext_checked(Isockt, received, CALC_NAME_BUF);
    if (r != 0) malformed = true;
    strip_pre_post_chars(received, name, ' ');
  }
  name[VAR_NAME_LEN - 1] = '\0';
  // Step 4: the target.
  if (!c.target_first) ccrint(Isockt, 1, &target);
  auto refuse = [&]() {
    free(ids);
    return ccsint(Isockt, -1);
  };
  if (c.refused_early && c.refused_early(in)) return refuse();
  // Step 5: the check; nothing has changed yet.
  const int cls = c.class_of ? c.class_of(in) : c.result_class;
  bool ok = !malformed && !in.refused && target_acceptable(target, cls);
  for (int k = 0; k < CALC_MAX_INPUTS && ok; ++k) {
    if (c.roles[k] == CI_REQUIRED) ok = in_use_and_active(in.var[k]);
    if (c.roles[k] == CI_OPTIONAL && in.var[k] >= 0) ok = in_use_and_active(in.var[k]);
  }
  if (ok && c.check) ok = c.check(in, target);
  if (!ok) return refuse();
  if (!c.no_check_reply) ccsint(Isockt, 1);
  // Step 6: the result variable.
  int v = target;
  bool is_new = false, counted = false;
  int inputs[SETUP_INPUTS_MAX];
  int ninputs = variable_inputs(c, in, inputs);
  if (target == -1) {
    v = vars_assign_unused(c.complex_result ? 1 : 0, 0);
    if (v < 0) return refuse();
    if (v >= NCV_VAR_ENTRIES) {  // no definition entry for this slot
      vars_free_one(v);
      return refuse();
    }
    FVAR* f = Vars[v];
    f->type = cls;
    f->used = 1;
    f->active = 1;
    f->origin = VORIG_COMPUTED;
    f->vref = static_cast<uint32_t>(result_location(inputs, ninputs)) & 0xFu;
    f->undef = anyundef_vars(ninputs, inputs);
    if (c.composes_tset) {
      int rc = compose_var_tset(0, ninputs, inputs, v);
      if (rc != 0) {
        Cx_err = rc;
        cx_report_error(c.func, COMPVAL_SRC, __LINE__, "Composing variable time set", errno);
        free(ids);
        return ccsint(Isockt, -1);
      }
    } else if (ninputs > 0) {
      f->modl.tset = vars_record(inputs[0])->modl.tset;
    }
    if (c.setup) c.setup(in, f);
    ClassCounts k = counts_of(cls);
    ++*k.count;
    ++*k.active;
    is_new = counted = true;
  } else if (c.turns_companion && Vars[v]->origin == VORIG_COMPANION) {
    // A companion placeholder becomes a computed variable; it is active like every derived one.
    FVAR* f = Vars[v];
    f->origin = VORIG_COMPUTED;
    f->active = 1;
    ClassCounts k = counts_of(cls);
    --*k.companions;
    ++*k.count;
    ++*k.active;
    is_new = true;
  }
  const int loc = static_cast<int>(Vars[v]->vref);
  // Step 7: storage on every kept part.
  for (int i = 0; i < count; ++i) {
    if (inpvar_alloc(Part_cross[ids[i]], 0, v, loc, 0) == -1) return refuse();
  }
  // Step 8: the order.
  check_phantom_part(v);
  add_variable_to_order(cls, v);
  // Step 9: a new variable is computed at once.
  if (is_new && (c.work || c.work_fails))
    for (int i = 0; i < count; ++i) {
      int s = Part_cross[ids[i]];
      if (s < 0) continue;
      if (c.work) c.work(in, v, Parts[s]);
      if (c.work_fails && c.work_fails(in, v, Parts[s])) {
        // The parts done keep their values; no definition is stored.
        free(ids);
        return ccsint(Isockt, -1);
      }
    }
  // Step 10: the definition.
  NCV_DEF* def = How_NCV_var[v];
  if (def) {
    free(def->part_ids);
    def->part_ids = nullptr;
  } else {
    allocate_new_variable(v, cls);
    def = How_NCV_var[v];
    if (!def) {
      if (target == -1) release_new(v, cls, counted);
      return refuse();
    }
  }
  def->kind = c.kind;
  if (c.store) c.store(def, in);
  def->npart = count;
  def->part_ids = ids;
  snprintf(Vars[v]->name, VAR_NAME_LEN, "%s", name);
  reorder_behind_sources(cls, v);
  return ccsint(Isockt, 1);
}
