// Time sets of derived variables: the steps at which a variable computed from operands can be
// evaluated, composed from the operands' time sets.
#include <cstdio>
#include <cstring>

#include "model/activetime.h"
#include "model/timesets.h"
#include "model/tsetvars.h"
#include "server/errors.h"

// An id outside 0..MAX_SETS-1 and an empty slot both give null, so callers need one test for the
// two.
static TSET* tset_at(int id) { return (id >= 0 && id < MAX_SETS) ? Tym.set[id] : nullptr; }

// Grows the composed set so that it can take one more time.
static bool room_for_one(int id) {
  TSET* ts = tset_at(id);
  if (ts->sim_times_alloc > ts->n_steps) return true;
  // Doubling keeps reallocations few: a full set of 8 asks for 16. A set without any room asks for
  // n_steps + 1 instead, since twice zero would give nothing.
  alloc_sim_times(id, ts->n_steps + 1 > 2 * ts->sim_times_alloc ? ts->n_steps + 1 : 2 * ts->sim_times_alloc);
  return ts->sim_times && ts->sim_times_alloc > ts->n_steps;
}

// Returns 0 when the operands other than self can be evaluated at x, or UNDEF_TSTEP at the first
// that cannot. It finds out by moving the geometry span to x and tightening the step rules of each
// operand's span for the one call, then putting these settings back.
int check_time_to_step(int side, int n, const int* operands, int self, float x) {
  TSPAN* gs = side ? &Tym.meas_geom_span : &Tym.modl_geom_span;
  const TSPAN saved = *gs;
  // The operands' geometry constraint sees the geometry at x, clamped at both ends.
  gs->before_def = TSTEP_NEAREST;
  gs->after_def = TSTEP_NEAREST;
  gs->between_def = gs->between_allowed[TSTEP_INTERP] ? TSTEP_INTERP
                    : gs->between_allowed[TSTEP_BEFORE] ? TSTEP_BEFORE
                                                        : TSTEP_NEAREST;
  set_tset_times(get_tset_ptr(0, side), 0, side, x);

  int result = 0;
  for (int i = 0; i < n; ++i) {
    const int op = operands[i];
    if (op == self) continue;
    TSET* ts = get_tset_ptr(op, side);
    // Both ends count as inside: with steps from 0 to 10, x = 10 goes on and 10.5 is undefined.
    // The tset_in_use test stands first because the tests after it read the first and last time.
    if (!tset_in_use(ts) || x < ts->sim_times[0] || x > ts->sim_times[ts->n_steps - 1]) {
      result = UNDEF_TSTEP;
      break;
    }
    TSPAN* sp = get_tspan_ptr(op, side, ts);
    const int b = sp->before_def, m = sp->between_def, a = sp->after_def;
    sp->before_def = TSTEP_UNDEF;
    sp->after_def = TSTEP_UNDEF;
    sp->between_def = sp->between_allowed[TSTEP_INTERP] ? TSTEP_INTERP : TSTEP_NEAREST;
    float step;
    const int rc = time_to_step(x, op, side, &step);
    // Restored before rc is looked at, so that the break below cannot leave the operand with the
    // strict rules.
    sp->before_def = b;
    sp->between_def = m;
    sp->after_def = a;
    if (rc == UNDEF_TSTEP) {
      result = UNDEF_TSTEP;
      break;
    }
  }
  gs->cur_step = saved.cur_step;
  gs->cur_time = saved.cur_time;
  gs->before_def = saved.before_def;
  gs->between_def = saved.between_def;
  gs->after_def = saved.after_def;
  return result;
}

// Lets target share a set of the same side whose times equal those of set exactly, and frees set
// in that case; otherwise set stays and gets its step rules. Only target is moved, so no other
// variable may point at set yet.
void verify_var_tset(int side, int set, int target) {
  TSET* nw = tset_at(set);
  if (!nw) return;
  const int want = (side ? TSET_MEAS : TSET_MODEL) | TSET_VAR;
  for (int id = 0; id <= Tym.max_set && id < MAX_SETS; ++id) {
    if (id == set) continue;
    TSET* ts = Tym.set[id];
    if (!ts || ts->kind == TSET_FREE || (ts->flags & want) != want || ts->n_steps != nw->n_steps) continue;
    if (nw->n_steps > 0 && (!ts->sim_times || !nw->sim_times || ts->sim_times_alloc < nw->n_steps)) continue;
    bool same = true;
    for (int k = 0; k < nw->n_steps && same; ++k) same = ts->sim_times[k] == nw->sim_times[k];
    if (!same) continue;
    nw->kind = TSET_FREE;
    tv_set_tset(target, side, id);
    return;
  }
  init_tspan_step_defs(1, side, nw);
}

// Takes a free set for target and points target's section at it; null on failure.
static TSET* new_composed_set(int side, int target) {
  // The id of the set taken comes back in Tym.cur_set, which the callers copy before they go on.
  get_unused_tset(TSET_COMPOSED);
  TSET* ts = tset_at(Tym.cur_set);
  if (!ts || ts->kind != TSET_COMPOSED) return nullptr;
  tv_set_tset(target, side, Tym.cur_set);
  return ts;
}

static void place_composed_set(int side, int set, int target) {
  TSET* ts = tset_at(set);
  ts->flags = (side ? TSET_MEAS : TSET_MODEL) | TSET_VAR;
  verify_var_tset(side, set, target);
  // Looked up again through target, because verify_var_tset may have freed the set and moved
  // target to an equal one.
  set_tset_times(tset_at(tv_tset(target, side)), 1, side, Tym.active_time);
}

static int fail_target(const char* func, int target) {
  snprintf(Cx_err_msg, CX_ERR_MSG_LEN, "Invalid variable index = %d number", target);
  CX_FAIL(CXE_CONDITION, func, Cx_err_msg);
  return Cx_err;
}

// Gives target the merged times at which the operands can all be evaluated. With operands at 0, 1,
// 2 and at 0.5, 1.5, 2.5 the result is 0.5, 1, 1.5, 2, as long as time_to_step accepts the times
// in between: 0 lies before the second operand and 2.5 after the first. One operand, or operands
// that share a set, need no new set.
int compose_var_tset(int side, int n, const int* operands, int target) {
  if (target < 1 || !tv_exists(target)) return fail_target("compose_var_tset", target);
  if (n < 1 || !operands) {
    if (tv_type(target) == VAR_TYPE_CONSTANT) {
      tv_set_tset(target, side, get_tset_index(0, side));
      return Cx_err;
    }
    snprintf(Cx_err_msg, CX_ERR_MSG_LEN, "Invalid (int) n_list = %d number", n);
    CX_FAIL(CXE_CONDITION, "compose_var_tset", Cx_err_msg);
    return Cx_err;
  }

  const int first = get_tset_index(operands[0], side);
  tv_set_tset(target, side, first);
  bool shared = true;
  int most = 0;
  for (int i = 0; i < n; ++i) {
    if (get_tset_index(operands[i], side) != first) shared = false;
    const int k = get_tset_nsteps(operands[i], side);
    if (k > most) most = k;
  }
  if (n == 1 || shared) return Cx_err;

  TSET* ts = new_composed_set(side, target);
  if (!ts) return Cx_err;
  const int id = Tym.cur_set;
  if (most > 0) {
    // Only a starting size: the merged list can be longer than the longest operand's, and
    // room_for_one grows it then.
    alloc_sim_times(id, most);
    if (ts->sim_times_alloc < most) return Cx_err;
  }

  // Operand 0's times where every other operand has a step.
  ts->n_steps = 0;
  TSET* t0 = get_tset_ptr(operands[0], side);
  if (tset_in_use(t0)) {
    for (int k = 0; k < t0->n_steps; ++k) {
      const float t = t0->sim_times[k];
      if (check_time_to_step(side, n, operands, operands[0], t) != 0) continue;
      if (!room_for_one(id)) return Cx_err;
      ts->sim_times[ts->n_steps++] = t;
    }
  }

  // The other operands' times merged in order.
  for (int i = 1; i < n; ++i) {
    TSET* ti = get_tset_ptr(operands[i], side);
    if (!tset_in_use(ti) || ti == ts) continue;
    // Both lists ascend, so j never has to move back and one walk merges them.
    int j = 0;
    for (int k = 0; k < ti->n_steps; ++k) {
      const float t = ti->sim_times[k];
      while (j < ts->n_steps && ts->sim_times[j] < t) ++j;
      if (j < ts->n_steps && ts->sim_times[j] == t) continue;
      if (check_time_to_step(side, n, operands, operands[i], t) != 0) continue;
      if (!room_for_one(id)) return Cx_err;
      // Fetched after room_for_one, which may have moved the array.
      float* a = ts->sim_times;
      memmove(a + j + 1, a + j, sizeof(float) * static_cast<size_t>(ts->n_steps - j));
      a[j] = t;
      ++ts->n_steps;
      ++j;
    }
  }

  place_composed_set(side, id, target);
  return Cx_err;
}

int from_case_compose_var_tset(int side, int n, const float* times, int target) {
  if (target < 1 || !tv_exists(target)) return fail_target("from_case_compose_var_tset", target);
  if (n < 1 || !times) {
    snprintf(Cx_err_msg, CX_ERR_MSG_LEN, "Invalid number of time steps = %d number", n);
    CX_FAIL(CXE_CONDITION, "from_case_compose_var_tset", Cx_err_msg);
    return Cx_err;
  }
  // Refused before a set is taken: unordered times would poison every later set-up.
  for (int j = 1; j < n; ++j) {
    // Written as a negated test so that a NaN is refused too, as it compares false with anything.
    if (!(times[j] > times[j - 1])) {
      snprintf(Cx_err_msg, CX_ERR_MSG_LEN, "Descending/duplicate ordered time values: t[%d:%d]={%g,%g}", j, j - 1,
               static_cast<double>(times[j]), static_cast<double>(times[j - 1]));
      CX_FAIL(CXE_SEQUENCE, "from_case_compose_var_tset", Cx_err_msg);
      return Cx_err;
    }
  }
  TSET* ts = new_composed_set(side, target);
  if (!ts) return Cx_err;
  const int id = Tym.cur_set;
  alloc_sim_times(id, n);
  if (ts->sim_times_alloc < n) return Cx_err;
  memcpy(ts->sim_times, times, sizeof(float) * static_cast<size_t>(n));
  ts->n_steps = n;
  place_composed_set(side, id, target);
  return Cx_err;
}
