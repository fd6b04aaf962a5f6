#include "tsetfixture.h"

#include <cstring>

#include "server/errors.h"

namespace corvexa_test {

void reset_time_state() {
  free_tsets(1);
  Tym.active_time = 0.0f;
  Cx_err = 0;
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
  TSET* ts = Tym.set[id];
  ts->kind = kind;
  if (alloc_sim_times(id, static_cast<int>(times.size())) != 0) return nullptr;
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
