/*
 * Sets up the global time and variable tables directly, without a server session. A test resets
 * first, then makes its time sets and variables, because the reset discards both.
 */
#include "tsetfixture.h"

#include <cstdio>
#include <cstring>

#include "model/vars.h"
#include "server/errors.h"

namespace corvexa_test {

void reset_time_state() {
  vars_free();
  free_all_t1file_sets();
  free_tsets(1);
  Tym.active_time = 0.0f;
  Cx_err = 0;
  // The old sets are freed before the two geometry sets are created anew.
  alloc_init_tsets(Tym.modl_geom_tset, TSET_GIVEN);
  alloc_init_tsets(Tym.meas_geom_tset, TSET_GIVEN);
  Geom_change = 0;
  Mgeom_change = 0;
  Data_format = 0;
  Modl_geom_name[0] = '\0';
  Meas_geom_name[0] = '\0';
}

TSET* make_tset(int id, const std::vector<float>& times, int kind) {
  if (alloc_init_tsets(id, kind) != 0) return nullptr;
  // The set stays in the global table, so callers must not free the returned pointer and it is
  // invalid after a reset.
  TSET* ts = Tym.set[id];
  ts->kind = kind;
  if (alloc_sim_times(id, static_cast<int>(times.size())) != 0) return nullptr;
  // An empty list skips the copy and leaves a set of zero steps.
  if (!times.empty()) memcpy(ts->sim_times, times.data(), sizeof(float) * times.size());
  ts->n_steps = static_cast<int>(times.size());
  return ts;
}

std::vector<float> tset_times(int id) {
  TSET* ts = (id >= 0 && id < MAX_SETS) ? Tym.set[id] : nullptr;
  if (!ts || !ts->sim_times || ts->n_steps <= 0) return {};
  return std::vector<float>(ts->sim_times, ts->sim_times + ts->n_steps);
}

}  // namespace corvexa_test

namespace corvexa_test {

int make_var(int origin, int type, int modl_tset, int meas_tset) {
  const int slot = vars_assign_unused(0, (origin & VORIG_MEASURED) ? 1 : 0);
  if (slot < 0) return -1;
  FVAR* r = Vars[slot];
  r->used = 1;
  r->origin = static_cast<uint32_t>(origin);
  r->type = type;
  // Constants are marked per case; every other type is treated as per node.
  r->vref = type == CONSTANT ? PER_CASE : PER_NODE;
  snprintf(r->name, sizeof r->name, "var%d", slot);
  if (modl_tset >= 0) r->modl.tset = static_cast<uint32_t>(modl_tset);
  if (meas_tset >= 0) r->meas.tset = static_cast<uint32_t>(meas_tset);
  return slot;
}

}  // namespace corvexa_test
