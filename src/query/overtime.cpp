#include "query/overtime.h"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "model/activetime.h"
#include "model/part.h"
#include "model/pvar.h"
#include "model/timesets.h"
#include "model/vars.h"
#include "query/grab.h"
#include "query/probes.h"
#include "query/query.h"
#include "query/spectra.h"
#include "reading/datafile.h"
#include "reading/formats.h"
#include "reading/front.h"
#include "reading/geomnames.h"
#include "results/labels.h"
#include "results/update.h"
#include "server/ccp.h"
#include "server/errors.h"
#include "server/flags.h"
#include "server/server.h"

namespace {

constexpr int MEASURED_KIND = 12;
constexpr const char* DETAIL_INTERVAL = "updating some results from changed interval time";
constexpr const char* DETAIL_SAVED = "updating some results from saved time";

// A derived part of the client's list takes part in the closure.
bool derived_part(int slot) { return slot >= 0 && Parts[slot]->part_kind != 0 && Parts[slot]->part_kind != MEASURED_KIND; }

bool valid_var(int var) {
  return var >= 1 && var <= QUERY_MAX_VARS && var <= Vsum.highest && Vars && Vars[var] && Vars[var]->used;
}

// Value of a vector by the client's weights: all 0 gives the magnitude.
float weighted(const float* v, const float w[3]) {
  if (w[0] == 0.0f && w[1] == 0.0f && w[2] == 0.0f) return std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
  return w[0] * v[0] + w[1] * v[1] + w[2] * v[2];
}

// Minimum and maximum of the defined entries with the abscissae where they occur; ties keep the
// earlier one.
void row_extremes(const float* row, const float* axis, int n, float mm[2], float at[2]) {
  mm[0] = mm[1] = at[0] = at[1] = Undef_value;
  bool any = false;
  for (int i = 0; i < n; ++i) {
    if (row[i] == Undef_value) continue;
    if (!any || row[i] < mm[0]) mm[0] = row[i], at[0] = axis[i];
    if (!any || row[i] > mm[1]) mm[1] = row[i], at[1] = axis[i];
    any = true;
  }
}

// The request's time list: the array must carry the announced count.
bool read_times(int m, std::vector<float>& times) {
  return recv_exact_floats(times, m, OVERTIME_MAX_TIMES, true) && m >= 0;
}

// Frequencies of a spectrum of n samples spaced dt into axis; false when it cannot be made.
bool frequency_axis(int n, float dt, std::vector<float>& axis) {
  int nf = 0;
  float* a = nullptr;
  if (fft_frequency_axis(n, dt, &nf, &a) != 1) return false;
  axis.assign(a, a + nf);
  free(a);
  return true;
}

// The abscissae of a spectrum over the times: 1, or the reply when there is none (-1 a time
// without a step of the variable, 0 no axis).
int spectrum_axis(int var, int side, const std::vector<float>& times, std::vector<float>& axis) {
  const int m = static_cast<int>(times.size());
  if (!TimeWalk::all_defined(var, side, times.data(), m)) return -1;
  const float dt = m > 1 ? times[1] - times[0] : 1.0f;
  return frequency_axis(m, dt, axis) ? 1 : 0;
}

// The request of a point or element history: the part list, then the point or the label (read
// by `where`), then the times, mode, variable and weights. false on a broken link; ok tells
// whether the arrays were as announced.
struct HistoryRequest {
  std::vector<int> clients;
  std::vector<float> times, w;
  int mode = 0, var = -1;
  bool ok = false;
  bool spectrum() const { return mode == 1; }
  int m() const { return static_cast<int>(times.size()); }
  template <typename Where>
  bool read(Where where) {
    int n = 0, m = 0;
    if (ccrint(Isockt, 1, &n) < 0) return false;
    ok = n >= 0 && recv_exact_ints(clients, n > 0 ? n : 0, QUERY_MAX_PARTS);
    if (!where(&ok) || ccrint(Isockt, 1, &m) < 0) return false;
    ok = read_times(m, times) && ok;
    if (ccrint(Isockt, 1, &mode) < 0 || ccrint(Isockt, 1, &var) < 0) return false;
    ok = recv_exact_floats(w, 3, 3) && ok;
    // A spectrum needs a spacing: two times at least.
    ok = ok && !(spectrum() && m < 2);
    return true;
  }
};

}  // namespace

bool spectrum_of(const float* samples, int n, float* out) { return fft_Cooley_Tukey(n, samples, out) == 1; }

// ---- TimeWalk -------------------------------------------------------------------------------

void TimeWalk::closure(int n, const int* indices, const int* classes) {
  if (n > NCV_ORDER_LEN) n = NCV_ORDER_LEN;
  for (int k = 0; k < n; ++k) {
    items_[k] = indices[k];
    classes_[k] = classes[k];
  }
  nresult_ = nfile_ = 0;
  find_ncv_dependency(0, n, items_, classes_, result_, &nresult_, file_i_, file_c_, &nfile_);
}

TimeWalk::Outcome TimeWalk::go(int var, int side, float t, const char* func) {
  if (get_tspan_cur_time(var, side) == t) return IN_MEMORY;
  moved_ = true;
  set_active_time_backside(t);
  if (get_tspan_cur_step(var, side) == Undef_value) return UNDEFINED;
  if (update_some_results(nfile_, file_i_, file_c_, nresult_, result_) != 0) CX_ERROR(func, DETAIL_INTERVAL);
  return RELOADED;
}

void TimeWalk::restore(const char* func, const char* detail) {
  if (!moved_) return;
  set_active_time_backside(Tym.active_time);
  printf("\n");
  fflush(stdout);
  if (update_some_results(nfile_, file_i_, file_c_, nresult_, result_) != 0) CX_ERROR(func, detail);
  moved_ = false;
}

bool TimeWalk::all_defined(int var, int side, const float* times, int n) {
  bool ok = true;
  for (int i = 0; i < n && ok; ++i) {
    set_active_time_backside(times[i]);
    ok = get_tspan_cur_step(var, side) != Undef_value;
  }
  set_active_time_backside(Tym.active_time);
  return ok;
}

// ---- "query point over time" ----------------------------------------------------------------

int query_point_over_time() {
  static TimeWalk walk;
  HistoryRequest q;
  std::vector<float> xyz;
  if (!q.read([&](bool* ok) {
        *ok = recv_exact_floats(xyz, 3, 3) && *ok;
        return true;
      }))
    return -1;
  if (!q.ok) {
    ccsint(Isockt, 0);
    return 0;
  }
  const std::vector<int>& clients = q.clients;
  const std::vector<float>& times = q.times;
  const std::vector<float>& w = q.w;
  const int m = q.m();
  int var = q.var;
  const bool spectrum = q.spectrum();
  std::vector<int> dataset;
  for (int c : clients) {
    int s = part_slot(c);
    if (s >= 0 && Parts[s]->part_kind == 0) dataset.push_back(c);
  }
  const int role = probe_role(var);
  const bool has_row = role >= 0;
  std::vector<float> axis(times);
  if (spectrum) {
    const int status = spectrum_axis(var, 0, times, axis);
    if (status != 1) {
      ccsint(Isockt, status);
      return 0;
    }
  }
  int cls = role >= 0 ? role : 0;
  walk.closure(has_row ? 1 : 0, &var, &cls);
  std::vector<float> values(static_cast<size_t>(m), Undef_value);
  int part_out = -1;
  bool searched = false;
  for (int i = 0; i < m && has_row; ++i) {
    if (walk.go(var, 0, times[static_cast<size_t>(i)], "query_point_over_time") == TimeWalk::UNDEFINED) continue;
    float r = Undef_value, ws[2], wv[6], wt[6];
    static constexpr float no_tensor_weights[6] = {0, 0, 0, 0, 0, 0};
    const int ns = role == SCALAR, nv = role == VECTOR, nt = role == TENSOR;
    query_points_values(xyz.data(), ns, &var, nv, &var, w.data(), nt, &var, no_tensor_weights, &r, &r, &r, ws, wv,
                        wt, !searched || Geom_change != 0, 0, static_cast<int>(dataset.size()), dataset.data(),
                        &part_out);
    searched = true;
    values[static_cast<size_t>(i)] = r;
  }
  walk.restore("query_point_over_time", DETAIL_SAVED);
  const int f = static_cast<int>(axis.size());
  std::vector<float> row(static_cast<size_t>(f), Undef_value);
  if (spectrum) {
    if (has_row && !spectrum_of(values.data(), m, row.data())) {
      ccsint(Isockt, 0);
      return 0;
    }
  } else {
    row = values;
  }
  float mm[2], at[2];
  row_extremes(row.data(), axis.data(), has_row ? f : 0, mm, at);
  ccsint(Isockt, 1);
  ccsint(Isockt, f);
  ccsint(Isockt, part_out);
  ccsfln(Isockt, axis.data(), f);
  if (has_row) ccsfln(Isockt, row.data(), f);
  ccsfln(Isockt, mm, has_row ? 2 : 0);
  ccsfln(Isockt, at, has_row ? 2 : 0);
  return 0;
}

// ---- "query elem over time" -----------------------------------------------------------------

namespace {

// The element's value as the model holds it.
float element_from_memory(int slot, int type, int elem, int var, const float w[3]) {
  int loc = -1;
  if (!valid_var(var) || slot < 0 || !var_and_pvar_exists(Parts[slot], var, &loc) || loc != PER_ELEM)
    return Undef_value;
  const PVAR* pv = Parts[slot]->va[var];
  if (!pv->re || type < 0 || type >= DEFINED_TYPES || !pv->re->e[type]) return Undef_value;
  const PART* p = Parts[slot];
  const int rows = p->structure != 0 ? (type == p->cell_type ? p->ncells : 0) : p->ne[type];
  if (elem < 0 || elem >= rows) return Undef_value;
  const float* v = pv->re->e[type][elem];
  if (v[0] == Undef_value) return Undef_value;
  const int t = Vars[var]->type;
  if (t == SCALAR) return v[0];
  if (t == VECTOR) return weighted(v, w);
  return Undef_value;
}

}  // namespace

int query_elem_over_time() {
  static TimeWalk walk;
  HistoryRequest q;
  int label = 0;
  if (!q.read([&](bool*) { return ccrint(Isockt, 1, &label) >= 0; })) return -1;
  if (!q.ok) {
    ccsint(Isockt, 0);
    return 0;
  }
  const std::vector<int>& clients = q.clients;
  const std::vector<float>& times = q.times;
  const std::vector<float>& w = q.w;
  const int m = q.m();
  const int n = static_cast<int>(clients.size());
  int var = q.var;
  const bool spectrum = q.spectrum();
  // Closure items: the variable and the derived parts of the list.
  std::vector<int> items, classes;
  if (valid_var(var)) {
    items.push_back(var);
    classes.push_back(Vars[var]->type);
  }
  for (int c : clients) {
    int s = part_slot(c);
    if (derived_part(s)) {
      items.push_back(c);
      classes.push_back(-3);
    }
  }
  // The element: the first listed part (every part when none is listed) holding the label.
  int slot = -1, type = -1, elem = -1;
  const int nsearch = n > 0 ? static_cast<int>(clients.size()) : Numparts;
  for (int k = 0; k < nsearch && slot < 0; ++k) {
    int s = n > 0 ? part_slot(clients[static_cast<size_t>(k)]) : k;
    if (s < 0) continue;
    int found = LABEL_ONE_PART, t = -1, e = -1, ps = s;
    external_to_internal_elem_num(label, &ps, &t, &e, &found);
    if (found == 1) slot = ps, type = t, elem = e;
  }
  if (slot < 0) {
    ccsint(Isockt, 0);
    return 0;
  }
  const int client = Parts[slot]->gui_part_num;
  const bool direct = valid_var(var) && Vars[var]->vref == PER_ELEM &&
                      (Data_format == DF_CASE || Data_format == DF_USERD) && Cos_blocked == 0 && Geom_change != 2 &&
                      !((Vars[var]->origin & VORIG_COMPUTED) || Vars[var]->undef);
  std::vector<float> axis(times);
  if (spectrum) {
    const int status = spectrum_axis(var, 0, times, axis);
    if (status != 1) {
      ccsint(Isockt, status);
      return 0;
    }
  }
  walk.closure(static_cast<int>(items.size()), items.data(), classes.data());
  std::vector<float> values(static_cast<size_t>(m), Undef_value);
  bool lost = false;   // the label is gone after a connectivity change
  // Only a per-element variable has a value on an element: nothing to read or step for others.
  const bool elem_var = valid_var(var) && Vars[var]->vref == PER_ELEM;
  for (int i = 0; i < m && elem_var; ++i) {
    const float t = times[static_cast<size_t>(i)];
    float& v = values[static_cast<size_t>(i)];
    if (get_tspan_cur_time(var, 0) != t && direct) {
      if (grab_elem_value(slot, type, elem, var, 0, 0, w.data(), t, &v) == GRAB_NO_STEP) {
        ccsint(Isockt, -1);
        walk.restore("query_elem_over_time", DETAIL_INTERVAL);
        return 0;
      }
      continue;
    }
    const TimeWalk::Outcome r = walk.go(var, 0, t, "query_elem_over_time");
    if (r == TimeWalk::UNDEFINED) continue;
    if (r == TimeWalk::RELOADED && Geom_change == 2) {
      int found = LABEL_ONE_PART, ps = slot;
      external_to_internal_elem_num(label, &ps, &type, &elem, &found);
      lost = found != 1;
    }
    v = lost ? Undef_value : element_from_memory(slot, type, elem, var, w.data());
  }
  const int f = static_cast<int>(axis.size());
  std::vector<float> out(values);
  if (spectrum) {
    out.assign(static_cast<size_t>(f), 0.0f);
    if (!spectrum_of(values.data(), m, out.data())) {
      walk.restore("query_elem_over_time", DETAIL_INTERVAL);
      ccsint(Isockt, 0);
      return 0;
    }
  }
  ccsint(Isockt, 1);
  ccsint(Isockt, f);
  ccsint(Isockt, client);
  ccsfln(Isockt, axis.data(), f);
  ccsfln(Isockt, out.data(), f);
  walk.restore("query_elem_over_time", DETAIL_INTERVAL);
  return 0;
}

int measured_node_from_id(int id, int* node, int* file_node) { return meas_id_to_node(id, node, file_node); }
