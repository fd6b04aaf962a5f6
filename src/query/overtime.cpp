/*
 * Answers four client requests about a variable over a list of times: its value at a point, on an
 * element or at a node, and its extremes over parts. Each handler reads its request from Isockt,
 * finds the place asked for, records what the variable depends on in a TimeWalk, then collects one
 * value per time. Values come from memory when the model is already at the time, otherwise from a
 * partial reload or, for elements and nodes, possibly from one direct file read. A handler returns
 * -1 when the link breaks and 0 once it has replied, whether with data or with a status of 0 or
 * -1. The closure must be set before the first go, and restore must run before the handler
 * returns.
 */
#include "query/overtime.h"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "calc/pfunc.h"
#include "model/activetime.h"
#include "model/part.h"
#include "model/pvar.h"
#include "model/structured.h"
#include "model/timesets.h"
#include "model/vars.h"
#include "ownformat/geom.h"
#include "query/grab.h"
#include "query/probes.h"
#include "query/query.h"
#include "query/fft.h"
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
// Sent ahead of the ordinary status and not in place of it, so a client that gets -999 still has a
// 0 or 1 to read.
constexpr int IJK_FROM_UNSTRUCTURED_PART = -999;   // warning: an unstructured part asked by i, j, k
constexpr const char* DETAIL_INTERVAL = "updating some results from changed interval time";
constexpr const char* DETAIL_SAVED = "updating some results from saved time";

// A derived part of the client's list takes part in the closure.
bool derived_part(int slot) { return slot >= 0 && Parts[slot]->part_kind != 0 && Parts[slot]->part_kind != MEASURED_KIND; }

// The range tests come first because they guard the index into Vars. Callers rely on this check
// before they dereference Vars[var], since the number arrives unchecked from the client.
bool valid_var(int var) {
  return var >= 1 && var <= QUERY_MAX_VARS && var <= Vsum.highest && Vars && Vars[var] && Vars[var]->used;
}

// Value of a vector by the client's weights: all 0 gives the magnitude.
float weighted(const float* v, const float w[3]) {
  // The test is for exact zeros. For v = (3, 4, 0), weights (0, 0, 0) give the length 5, while
  // weights (1, 0, 0) give the signed component 3.
  if (w[0] == 0.0f && w[1] == 0.0f && w[2] == 0.0f) return std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
  return w[0] * v[0] + w[1] * v[1] + w[2] * v[2];
}

// Minimum and maximum of the defined entries with the abscissae where they occur; ties keep the
// earlier one.
void row_extremes(const float* row, const float* axis, int n, float mm[2], float at[2]) {
  // All four results stay undefined when n is 0 or no entry is defined, so a caller without a row
  // may pass n = 0.
  mm[0] = mm[1] = at[0] = at[1] = Undef_value;
  bool any = false;
  for (int i = 0; i < n; ++i) {
    if (row[i] == Undef_value) continue;
    // The strict comparisons keep the earlier entry: for the row 2, 5, 2 over the axis 0, 1, 2 the
    // minimum is 2 at 0 and the maximum is 5 at 1.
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
  // The axis comes back in an array that this function has to free, so it is copied into the
  // vector first. Any result other than 1 leaves axis unchanged.
  if (fft_frequency_axis(n, dt, &nf, &a) != 1) return false;
  axis.assign(a, a + nf);
  free(a);
  return true;
}

// The abscissae of a spectrum over the times: 1, or the reply when there is none (-1 a time
// without a step of the variable, 0 no axis).
int spectrum_axis(int var, int side, const std::vector<float>& times, std::vector<float>& axis) {
  const int m = static_cast<int>(times.size());
  // This test comes before the axis is made, so a time without a step is reported as -1 even when
  // the axis would fail as well.
  if (!TimeWalk::all_defined(var, side, times.data(), m)) return -1;
  // Without a positive spacing the axis is per sample.
  float dt = m > 1 ? times[1] - times[0] : 1.0f;
  // The spacing is taken from the first two times alone: 0, 0.5, 1 gives 0.5, and 2, 2 gives 0,
  // which becomes 1. The negated comparison also catches a spacing that is not a number.
  if (!(dt > 0.0f)) dt = 1.0f;
  return frequency_axis(m, dt, axis) ? 1 : 0;
}

// The request of a point or element history: the part list, then the point or the label (read
// by `where`), then the times, mode, variable and weights. false on a broken link; ok tells
// whether the arrays were as announced.
struct HistoryRequest {
  // Filled by read in the order of the link. An empty clients list is a valid request, and its
  // meaning is left to the handler.
  std::vector<int> clients;
  std::vector<float> times, w;
  int mode = 0, var = -1;
  bool ok = false;
  bool spectrum() const { return mode == 1; }
  int m() const { return static_cast<int>(times.size()); }
  // Keeps reading after a malformed array, so that the later fields are still taken off the link
  // and the next command starts at the right place. That is why the receiving call stands to the
  // left of "&& ok": the other way round, a false ok would skip the receive. Only a failed scalar
  // read or a false result from where ends it early.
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

namespace {

// The values sent for a history: as they are, or their nf spectrum amplitudes; false when the
// spectrum cannot be made.
bool history_output(bool spectrum, const std::vector<float>& values, int nf, std::vector<float>& out) {
  // Here nf has to be the length of the axis made for the same samples, so that abscissae and
  // amplitudes match one to one. Without a spectrum nf is not used and out has one entry per time.
  out = values;
  if (!spectrum) return true;
  out.assign(static_cast<size_t>(nf), 0.0f);
  return spectrum_of(values.data(), static_cast<int>(values.size()), out.data());
}

}  // namespace

// ---- TimeWalk -------------------------------------------------------------------------------

void TimeWalk::closure_of(int var, const std::vector<int>& clients) {
  // The variable goes first with its type as class, and the derived parts follow with the part
  // class. An invalid variable is left out, so the closure may consist of parts only or be empty.
  std::vector<int> items, classes;
  if (valid_var(var)) {
    items.push_back(var);
    classes.push_back(Vars[var]->type);
  }
  for (int c : clients) {
    if (derived_part(part_slot(c))) {
      items.push_back(c);
      classes.push_back(NCLASS_PART);
    }
  }
  closure(static_cast<int>(items.size()), items.data(), classes.data());
}

void TimeWalk::closure(int n, const int* indices, const int* classes) {
  // The member arrays hold NCV_ORDER_LEN entries, so items beyond that are dropped. The variable
  // survives the cut because closure_of puts it first.
  if (n > NCV_ORDER_LEN) n = NCV_ORDER_LEN;
  for (int k = 0; k < n; ++k) {
    items_[k] = indices[k];
    classes_[k] = classes[k];
  }
  // The handlers keep their walk in a static, so the counts of the previous command are still here
  // and have to be cleared before the new dependency search.
  nresult_ = nfile_ = 0;
  find_ncv_dependency(0, n, items_, classes_, result_, &nresult_, file_i_, file_c_, &nfile_);
}

TimeWalk::Outcome TimeWalk::go(int var, int side, float t, const char* func, const char* detail) {
  // Exact equality is meant: the model counts as being at t only when its time is the very same
  // float. Nothing moves in that case, and moved_ keeps its value.
  if (get_tspan_cur_time(var, side) == t) return IN_MEMORY;
  // Set before the move, so that restore also acts when the step turns out undefined and go
  // returns without a reload.
  moved_ = true;
  set_active_time_backside(t);
  // The time has moved but no results were loaded, so memory still holds the values of an earlier
  // time. Callers must not read a value after UNDEFINED.
  if (get_tspan_cur_step(var, side) == Undef_value) return UNDEFINED;
  // A failed reload is reported under the command's name but does not stop the walk, and the
  // outcome is still RELOADED.
  if (update_some_results(nfile_, file_i_, file_c_, nresult_, result_) != 0) CX_ERROR(func, detail);
  return RELOADED;
}

void TimeWalk::restore(const char* func, const char* detail) {
  // Makes the call harmless when every value came from memory or from direct reads, and also when
  // it is repeated, since moved_ is cleared at the end.
  if (!moved_) return;
  set_active_time_backside(Tym.active_time);
  printf("\n");
  fflush(stdout);
  // Reloads the same closure that go used, now at the client's time. The closure must therefore
  // not be replaced between the first go and this call.
  if (update_some_results(nfile_, file_i_, file_c_, nresult_, result_) != 0) CX_ERROR(func, detail);
  moved_ = false;
}

bool TimeWalk::all_defined(int var, int side, const float* times, int n) {
  bool ok = true;
  // Stops at the first time without a step. The active time is set back after the loop on either
  // result, and no results are loaded, so moved_ is not involved.
  for (int i = 0; i < n && ok; ++i) {
    set_active_time_backside(times[i]);
    ok = get_tspan_cur_step(var, side) != Undef_value;
  }
  set_active_time_backside(Tym.active_time);
  return ok;
}

// ---- "query point over time" ----------------------------------------------------------------

int query_point_over_time() {
  // The walk outlives the call. Any return after a go has to pass through restore first, or the
  // model would stay at a foreign time and moved_ would remain set for the next command.
  static TimeWalk walk;
  HistoryRequest q;
  std::vector<float> xyz;
  if (!q.read([&](bool* ok) {
        *ok = recv_exact_floats(xyz, 3, 3) && *ok;
        return true;
      }))
    return -1;
  if (!q.ok) {
    // A malformed request gets status 0 and the handler returns 0, because the link itself still
    // works; -1 is kept for a broken link.
    ccsint(Isockt, 0);
    return 0;
  }
  const std::vector<int>& clients = q.clients;
  const std::vector<float>& times = q.times;
  const std::vector<float>& w = q.w;
  const int m = q.m();
  int var = q.var;
  const bool spectrum = q.spectrum();
  // Only listed parts of kind 0 are searched for the point; unknown numbers and derived parts are
  // dropped without a message.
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
  // Only the variable enters the closure, since no derived part is searched here. Without a role
  // the item count is 0, and the placeholder class is not looked at.
  walk.closure(has_row ? 1 : 0, &var, &cls);
  std::vector<float> values(static_cast<size_t>(m), Undef_value);
  int part_out = -1;
  bool searched = false, unlocated = false;
  for (int i = 0; i < m && has_row; ++i) {
    // A time without a step keeps the Undef_value set above, so the row still has one entry per
    // requested time.
    if (walk.go(var, 0, times[static_cast<size_t>(i)], "query_point_over_time") == TimeWalk::UNDEFINED) continue;
    float r = Undef_value, ws[2], wv[6], wt[6];
    static constexpr float no_tensor_weights[6] = {0, 0, 0, 0, 0, 0};
    // At most one of the three counts is 1, so the same variable and the same result r can be
    // passed for all three kinds. A vector, for instance, gives ns = 0, nv = 1, nt = 0.
    const int ns = role == SCALAR, nv = role == VECTOR, nt = role == TENSOR;
    // The point is searched for at the first evaluated time and again at each one while the
    // geometry can change. Otherwise the location found earlier is used again, which is why
    // searched is set only after the first call.
    const int located =
        query_points_values(xyz.data(), ns, &var, nv, &var, w.data(), nt, &var, no_tensor_weights, &r, &r, &r, ws,
                            wv, wt, !searched || Geom_change != 0, 0, static_cast<int>(dataset.size()),
                            dataset.data(), &part_out);
    searched = true;
    // Sticky: one time at which the point was not located is enough to turn down a spectrum, while
    // a plain history simply goes on.
    unlocated = unlocated || !located;
    values[static_cast<size_t>(i)] = r;
  }
  // Runs before the first reply and before the returns below, so all of them leave the model at
  // the client's time.
  walk.restore("query_point_over_time", DETAIL_SAVED);
  // An unlocated point is no sample of a spectrum.
  if (spectrum && unlocated) {
    ccsint(Isockt, -1);
    return 0;
  }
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
  // Without a role the row is left out, and the extremes and their places go as arrays of length
  // 0. The status, count, part and axis are sent in either case.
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
  // A part may carry the variable without values for this element type, so both the table and the
  // type's own array are tested before they are indexed.
  if (!pv->re || type < 0 || type >= DEFINED_TYPES || !pv->re->e[type]) return Undef_value;
  const PART* p = Parts[slot];
  // A structured part has a single cell type, and its rows are counted by ncells; an unstructured
  // part has a count per type in ne.
  const int rows = p->structure != 0 ? (type == p->cell_type ? p->ncells : 0) : p->ne[type];
  if (elem < 0 || elem >= rows) return Undef_value;
  const float* v = pv->re->e[type][elem];
  // The first component alone tells whether a vector is undefined, so it is tested before any
  // weighting could turn the marker into an ordinary number.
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
  // The element: the first listed part (every part when none is listed) holding the label.
  int slot = -1, type = -1, elem = -1;
  // With no list, k itself is the slot; with a list, k is a position whose client number has to be
  // translated first.
  const int nsearch = n > 0 ? static_cast<int>(clients.size()) : Numparts;
  for (int k = 0; k < nsearch && slot < 0; ++k) {
    int s = n > 0 ? part_slot(clients[static_cast<size_t>(k)]) : k;
    if (s < 0) continue;
    // found goes in as the search mode and comes back as the result, so it has to be set again for
    // each part. The slot is passed as a copy in ps, and slot changes only on success, which also
    // ends the loop.
    int found = LABEL_ONE_PART, t = -1, e = -1, ps = s;
    external_to_internal_elem_num(label, &ps, &t, &e, &found);
    if (found == 1) slot = ps, type = t, elem = e;
  }
  if (slot < 0) {
    ccsint(Isockt, 0);
    return 0;
  }
  const int client = Parts[slot]->gui_part_num;
  // Tensors have no element value to read (the memory read gives none either).
  const bool direct = valid_var(var) && Vars[var]->vref == PER_ELEM && Vars[var]->type != TENSOR &&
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
  walk.closure_of(var, clients);
  std::vector<float> values(static_cast<size_t>(m), Undef_value);
  bool lost = false;   // the label is gone after a connectivity change
  // Only a per-element variable has a value on an element: nothing to read or step for others.
  const bool elem_var = valid_var(var) && Vars[var]->vref == PER_ELEM;
  for (int i = 0; i < m && elem_var; ++i) {
    const float t = times[static_cast<size_t>(i)];
    float& v = values[static_cast<size_t>(i)];
    // The direct read serves per-element scalars and vectors that come plainly from the files, in
    // two data formats and with connectivity that does not change. It does not move the model, so
    // a history read this way throughout leaves restore with nothing to do.
    if (get_tspan_cur_time(var, 0) != t && direct) {
      // A missing step ends the whole command with -1, even when earlier times already gave
      // values. Other results are not told apart, and v keeps whatever it holds.
      if (grab_elem_value(slot, type, elem, var, 0, 0, w.data(), t, &v) == GRAB_NO_STEP) {
        ccsint(Isockt, -1);
        walk.restore("query_elem_over_time", DETAIL_INTERVAL);
        return 0;
      }
      continue;
    }
    const TimeWalk::Outcome r = walk.go(var, 0, t, "query_elem_over_time");
    if (r == TimeWalk::UNDEFINED) continue;
    // New connectivity may have moved the element to another row or type, so it is looked up again
    // by label in the same part. The flag lost is set afresh at each such reload, so an element
    // that comes back later gives values again.
    if (r == TimeWalk::RELOADED && Geom_change == 2) {
      int found = LABEL_ONE_PART, ps = slot;
      external_to_internal_elem_num(label, &ps, &type, &elem, &found);
      lost = found != 1;
    }
    v = lost ? Undef_value : element_from_memory(slot, type, elem, var, w.data());
  }
  const int f = static_cast<int>(axis.size());
  std::vector<float> out;
  {
    // The spectrum is made before the status is sent, because after a 1 the client expects the
    // arrays and a failure could no longer be reported.
    if (!history_output(spectrum, values, f, out)) {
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

// ---- "node query" ---------------------------------------------------------------------------

namespace {

// A node found for the node query: the part slot, its node number and its number in the files.
struct FoundNode {
  int slot = -1;
  int node = 0;
  int file_node = 0;
};

// The file number of a node: its file-node map entry when the part has one; false for -1.
bool file_number(const PART* p, int node, int* out) {
  *out = p->fnode_map ? p->fnode_map[node] : node;
  // A node marked -1 in the map has no number in the files, so the part is treated as not holding
  // it and the search moves on to the next one.
  return *out != -1;
}

// Finds the node by label in a part of either structure, or by i, j, k in a block only. The result
// f is written only on success, and warn is raised but not cleared, so it gathers over the parts
// searched.
bool node_in_part(int slot, int label, int i, int j, int k, bool by_label, bool* warn, FoundNode* f) {
  const PART* p = Parts[slot];
  int node = -1;
  if (by_label) {
    int found = LABEL_ONE_PART, ps = slot;
    external_to_internal_node_num(label, &ps, &node, &found);
    if (found != 1) return false;
  } else if (p->structure != 0) {
    node = ijk_to_part_node(slot, i, j, k);
    if (node < 1) return false;
  } else {
    *warn = true;
    return false;
  }
  int fn = 0;
  if (!file_number(p, node, &fn)) return false;
  *f = FoundNode{slot, node, fn};
  return true;
}

// The node's value as the model holds it.
float node_from_memory(const FoundNode& f, int var, const float w[3]) {
  if (!valid_var(var)) return Undef_value;
  const int t = Vars[var]->type;
  // Constants and tensors give 0.0 here, unlike an invalid variable or a missing value, which give
  // Undef_value.
  if (t != SCALAR && t != VECTOR) return 0.0f;
  int loc = -1;
  const PART* p = Parts[f.slot];
  if (!var_and_pvar_exists(p, var, &loc) || loc != PER_NODE || f.node < 1 || f.node > p->nnode)
    return Undef_value;
  // Node numbers start at 1 and index the array directly. The values of node 5 begin at entry 5
  // for a scalar and at entry 15 for a vector.
  const float* v = p->va[var]->rn->v + static_cast<size_t>(f.node) * (t == VECTOR ? 3 : 1);
  if (v[0] == Undef_value) return Undef_value;
  return t == SCALAR ? v[0] : weighted(v, w);
}

}  // namespace

int query_node() {
  static TimeWalk walk;
  int label = 0, ijk[3] = {0, 0, 0}, by_label = 0, mode = 0, n = 0, var = -1, m = 0;
  float w[3] = {0, 0, 0};
  std::vector<int> clients;
  std::vector<float> times;
  if (ccrint(Isockt, 1, &label) < 0 || ccrint(Isockt, 1, &ijk[0]) < 0 || ccrint(Isockt, 1, &ijk[1]) < 0 ||
      ccrint(Isockt, 1, &ijk[2]) < 0 || ccrint(Isockt, 1, &by_label) < 0 || ccrint(Isockt, 1, &mode) < 0 ||
      ccrint(Isockt, 1, &n) < 0)
    return -1;
  bool ok = n >= 0 && recv_exact_ints(clients, n > 0 ? n : 0, QUERY_MAX_PARTS);
  if (ccrint(Isockt, 1, &var) < 0 || ccrint(Isockt, 1, &m) < 0) return -1;
  ok = read_times(m, times) && ok;
  // The weights arrive as three single floats after the times, not as one array, so the shared
  // history reader does not fit this request.
  for (float& c : w)
    if (ccrflt(Isockt, 1, &c) < 0) return -1;
  // Find the node: the listed parts in order, or every part.
  FoundNode f;
  bool warn = false, found = false;
  const int nsearch = n > 0 ? static_cast<int>(clients.size()) : Numparts;
  // A malformed request skips the search and ends in the same 0 as a node that was not found.
  for (int k = 0; ok && k < nsearch && !found; ++k) {
    const int s = n > 0 ? part_slot(clients[static_cast<size_t>(k)]) : k;
    if (s >= 0) found = node_in_part(s, label, ijk[0], ijk[1], ijk[2], by_label != 0, &warn, &f);
  }
  // The warning is sent even when a later part did hold the node, so the client may read -999
  // followed by 1.
  if (warn) ccsint(Isockt, IJK_FROM_UNSTRUCTURED_PART);
  if (!found) {
    ccsint(Isockt, 0);
    return 0;
  }
  const PART* p = Parts[f.slot];
  const bool measured = p->part_kind == MEASURED_KIND;
  const int side = measured ? 1 : 0;
  // No times: once, at the client's time.
  if (times.empty()) times.push_back(Tym.active_time);
  const int nt = static_cast<int>(times.size());
  std::vector<float> axis(times);
  if (mode == 1) {
    const int status = spectrum_axis(var, side, times, axis);
    if (status != 1) {
      ccsint(Isockt, status);
      return 0;
    }
  }
  // An invalid variable counts as a constant here, which keeps Vars[var] in the next expression
  // from being read for it.
  const int t = valid_var(var) ? Vars[var]->type : CONSTANT;
  // Decides whether the model has to be moved: for computed variables or those flagged undef,
  // whenever Cos_blocked is set, and where the geometry on the node's own side changes in a way
  // that may renumber it.
  const bool must_step = ((t == SCALAR || t == VECTOR) && ((Vars[var]->origin & VORIG_COMPUTED) || Vars[var]->undef)) ||
                         Cos_blocked != 0 || (!measured && Geom_change == 2) || (measured && Mgeom_change != 0);
  walk.closure_of(var, clients);
  // Starts at 0.0, not undefined. This is the value that stays when the node cannot be found again
  // at a later time.
  std::vector<float> values(static_cast<size_t>(nt), 0.0f);
  bool direct_used = false, no_step = false;
  for (int i = 0; i < nt && !no_step; ++i) {
    const float tm = times[static_cast<size_t>(i)];
    float& v = values[static_cast<size_t>(i)];
    if (get_tspan_cur_time(var, side) == tm) {
      v = node_from_memory(f, var, w);
      continue;
    }
    if (!must_step && valid_var(var)) {
      int rc = 0;
      if (measured) {
        rc = grab_meas_node_value(f.file_node, var, w[0], w[1], w[2], tm, &v);
      } else {
        direct_used = true;
        // This reader takes the node's label for one data format and its file number for the
        // others. A measured node goes by its file number and does not set direct_used.
        rc = grab_node_value(f.slot, 0, Data_format == DF_ABAQUS ? label : f.file_node, var, 0, w[0], w[1], w[2], tm,
                             &v);
      }
      no_step = rc == GRAB_NO_STEP;
      continue;
    }
    if (walk.go(var, side, tm, "query_node") == TimeWalk::UNDEFINED) {
      v = Undef_value;
      continue;
    }
    // The node again where the geometry may have changed.
    if (measured && Mgeom_change != 0) {
      // Measured nodes are found again by their id at each reloaded time. When the id is absent, f
      // keeps the earlier node and the value stays 0.0.
      int node = -1, fn = -1;
      if (!measured_node_from_id(label, &node, &fn)) continue;
      f.node = node;
      f.file_node = fn;
    } else if (!measured && Geom_change == 2) {
      // The search goes into a fresh FoundNode, so a miss leaves f and its slot intact for the
      // next time. The warning flag cannot be raised in a search by label.
      FoundNode again;
      bool unused = false;
      if (!node_in_part(f.slot, label, 0, 0, 0, true, &unused, &again)) {
        DISPERR("Query node not found, setting value to 0.0\n");
        continue;
      }
      f = again;
    }
    v = node_from_memory(f, var, w);
  }
  // Done once after the loop and not after each read, and before any of the replies, so the
  // no-step exit is covered as well.
  if (direct_used) reset_grab_files();
  if (no_step) {
    walk.restore("query_node", DETAIL_SAVED);
    ccsint(Isockt, -1);
    return 0;
  }
  const int nf = static_cast<int>(axis.size());
  std::vector<float> out;
  {
    if (!history_output(mode == 1, values, nf, out)) {
      walk.restore("query_node", DETAIL_SAVED);
      ccsint(Isockt, 0);
      return 0;
    }
  }
  ccsint(Isockt, 1);
  ccsint(Isockt, nf);
  ccsint(Isockt, p->gui_part_num);
  ccsfln(Isockt, axis.data(), nf);
  ccsfln(Isockt, out.data(), nf);
  walk.restore("query_node", DETAIL_SAVED);
  return 0;
}

// ---- "query variable" -----------------------------------------------------------------------

namespace {

// Running extremes of one sign over parts and times.
struct Extreme {
  bool set = false;
  float value = 0.0f;
  float time = 0.0f;
  int label = 0;
};

// Merges one part's extreme v (label l) at time index i into the row and the overall extreme;
// better(a, b): a replaces b.
template <typename Better>
void merge_extreme(float v, int l, float t, float* row_entry, bool* row_set, Extreme* all, Better better) {
  // For a minimum over parts with 5 and 3 at the first time, the row and the overall both go from
  // 5 to 3. At the next time a part with 4 opens a new row entry of 4 while the overall stays 3.
  const bool defined = v != Undef_value;
  if (!all->set) {
    *row_entry = v;
    if (defined) *all = Extreme{true, v, t, l}, *row_set = true;
  } else if (!*row_set) {
    *row_entry = v;
    if (defined) {
      if (better(v, all->value)) *all = Extreme{true, v, t, l};
      *row_set = true;
    }
  } else if (defined && better(v, *row_entry)) {
    *row_entry = v;
    // Testing the overall only after the row is enough: it is at least as good as any value
    // already in the row, so a value that beats it has beaten the row too.
    if (better(v, all->value)) *all = Extreme{true, v, t, l};
  }
}

int node_label_of(const PART* p, int node) { return Node_labels && p->nodeid ? p->nodeid[node] : 0; }
int elem_label_of(const PART* p, int type, int row) {
  return Element_labels && p->eleid[type] ? p->eleid[type][row] : 0;
}

}  // namespace

int part_var_minmax(int client, int type, int var, float* vmin, float* vmax, int* lmin, int* lmax) {
  int loc = -1;
  *vmin = *vmax = Undef_value;
  *lmin = *lmax = 0;
  if (var < 1 || var > Vsum.highest || !var_exists(var, &loc)) return -1;
  const int slot = part_slot(client);
  // An unknown part is not an error here: the result is 1 with both extremes undefined, and the
  // merge passes over them.
  if (slot < 0) return 1;
  PART* p = Parts[slot];
  if (type == CONSTANT) {
    const FVAR* f = Vars[var];
    float c = 0.0f;
    // A computed constant is taken from its own record and any other from the loaded results; with
    // neither present the value is 0. The bound protects How_NCV_var, which has its own length.
    if ((f->origin & VORIG_COMPUTED) && var < NCV_VAR_ENTRIES && How_NCV_var[var])
      c = How_NCV_var[var]->const_value;
    else if (f->active && f->modl.r_info && f->modl.r)
      c = f->modl.r->vc_val;
    *vmin = *vmax = c;
    return 1;
  }
  if ((type != SCALAR && type != VECTOR) || (loc != PER_NODE && loc != PER_ELEM)) {
    *vmin = *vmax = 0.0f;
    return 1;
  }
  if (!var_and_pvar_exists(p, var, &loc)) return 1;
  PVAR* pv = p->va[var];
  bool any = false;
  // Undefined values do not count, and the strict comparisons keep the label met first when
  // several places share an extreme.
  auto take = [&](float v, int label) {
    if (v == Undef_value) return;
    if (!any || v < *vmin) *vmin = v, *lmin = label;
    if (!any || v > *vmax) *vmax = v, *lmax = label;
    any = true;
  };
  if (loc == PER_NODE) {
    const float* a = pv->rn->v;
    for (int nd = 1; nd <= p->nnode && a; ++nd) {
      // In parts of structure 2 the blanked nodes are passed over, so their values cannot become
      // an extreme.
      if (p->structure == 2 && !accept_iblanked_node(slot, nd)) continue;
      if (type == SCALAR) {
        take(a[nd], node_label_of(p, nd));
        continue;
      }
      const float* v = a + 3 * static_cast<size_t>(nd);
      if (v[0] != Undef_value) take(std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]), node_label_of(p, nd));
    }
    return 1;
  }
  for (int et = 0; et < DEFINED_TYPES; ++et) {
    const int rows = p->structure != 0 ? (et == p->cell_type ? p->ncells : 0) : p->ne[et];
    for (int r = 0; r < rows; ++r) {
      float v = 0.0f;
      if (type == SCALAR) {
        v = parse_get_elem_var_value(p, pv, r, et, 0, EV_SCALAR);
      } else {
        const float x = parse_get_elem_var_value(p, pv, r, et, 0, EV_VECTOR);
        const float y = parse_get_elem_var_value(p, pv, r, et, 1, EV_VECTOR);
        const float z = parse_get_elem_var_value(p, pv, r, et, 2, EV_VECTOR);
        // The components are fetched one at a time, and the first one tells whether the vector is
        // undefined. A vector competes by its length: (3, 4, 0) counts as 5.
        v = x == Undef_value ? Undef_value : std::sqrt(x * x + y * y + z * z);
      }
      take(v, elem_label_of(p, et, r));
    }
  }
  return 1;
}

int query_variable_minmax() {
  static TimeWalk walk;
  int n = 0, m = 0, mode = 0, var = -1, selector = 0;
  std::vector<int> clients;
  std::vector<float> times;
  if (ccrint(Isockt, 1, &n) < 0) return -1;
  bool listed_ok = n >= 0 && recv_exact_ints(clients, n > 0 ? n : 0, QUERY_MAX_PARTS);
  // The first usable part decides the span; with none listed, any part will do.
  int decider = -1;
  if (n > 0) {
    for (int c : clients)
      if (decider < 0 && part_slot(c) >= 0) decider = part_slot(c);
  } else if (n == 0 && Numparts > 0) {
    decider = 0;
  }
  // The part list is answered before anything else is read. After this 0 the handler reads no
  // more, so the times and the rest may follow only once the client has received the 1 below.
  if (!listed_ok || decider < 0) {
    ccsint(Isockt, 0);
    return 0;
  }
  ccsint(Isockt, 1);
  if (ccrint(Isockt, 1, &m) < 0) return -1;
  bool ok = read_times(m, times);
  if (ccrint(Isockt, 1, &mode) < 0 || ccrint(Isockt, 1, &var) < 0 || ccrint(Isockt, 1, &selector) < 0) return -1;
  if (!ok || !valid_var(var)) {
    ccsint(Isockt, 0);
    return 0;
  }
  // Time steps are looked up on the measured side only when the deciding part was listed and is
  // measured; with no list the model side is used.
  const int side = n > 0 && Parts[decider]->part_kind == MEASURED_KIND ? 1 : 0;
  const int type = Vars[var]->type;
  if (times.empty()) times.push_back(Tym.active_time);
  const int nt = static_cast<int>(times.size());
  // Evaluation times: evenly spaced over the requested interval clamped to the variable's set.
  const TSET* ts = get_tset_ptr(var, side);
  float first = times.front(), last = times.back();
  if (ts && ts->n_steps > 0 && ts->sim_times) {
    // The start is clamped before the end is compared with it. For steps from 0 to 10, a request
    // from -2 to 15 becomes 0 to 10, and five times give a step of 2.5. A request from 12 to 20
    // collapses to 10 with a step of 0.
    const float t0 = ts->sim_times[0], t1 = ts->sim_times[ts->n_steps - 1];
    if (first < t0) first = t0;
    if (first > t1) first = t1;
    if (last < first) last = first;
    if (last > t1) last = t1;
  } else if (last < first) {
    last = first;
  }
  const float step = last > first && nt > 1 ? (last - first) / static_cast<float>(nt - 1) : 0.0f;
  std::vector<float> axis(times);
  if (mode == 1) {
    const int status = spectrum_axis(var, side, times, axis);
    if (status != 1) {
      ccsint(Isockt, status);
      return 0;
    }
  }
  walk.closure_of(var, clients);
  std::vector<float> rmin(static_cast<size_t>(nt), Undef_value), rmax(static_cast<size_t>(nt), Undef_value);
  Extreme lo, hi;
  for (int i = 0; i < nt; ++i) {
    // Worked out from the index and not by adding up steps, so rounding does not accumulate: with
    // first 0 and step 2.5, index 3 gives 7.5.
    const float t = static_cast<float>(i) * step + first;
    if (walk.go(var, side, t, "query_variable_minmax") == TimeWalk::UNDEFINED) continue;
    bool set_lo = false, set_hi = false;
    const int nparts = n > 0 ? static_cast<int>(clients.size()) : Numparts;
    for (int k = 0; k < nparts; ++k) {
      // Without a list k is a slot, but part_var_minmax takes the client's number, so it is
      // translated here and back again inside.
      const int client = n > 0 ? clients[static_cast<size_t>(k)] : Parts[k]->gui_part_num;
      if (part_slot(client) < 0) continue;
      float vmin = 0, vmax = 0;
      int lmin = 0, lmax = 0;
      if (part_var_minmax(client, type, var, &vmin, &vmax, &lmin, &lmax) < 0) continue;
      merge_extreme(vmin, lmin, t, &rmin[static_cast<size_t>(i)], &set_lo, &lo, [](float a, float b) { return a < b; });
      merge_extreme(vmax, lmax, t, &rmax[static_cast<size_t>(i)], &set_hi, &hi, [](float a, float b) { return a > b; });
    }
  }
  // When no value was defined at any time, the client still gets a complete reply: 0 at the first
  // evaluated time with label 1.
  if (!lo.set) lo = Extreme{true, 0.0f, first, 1};
  if (!hi.set) hi = Extreme{true, 0.0f, first, 1};
  // The model is put back before the spectra are made, so the failure return below needs no
  // restore of its own.
  walk.restore("query_variable_minmax", DETAIL_INTERVAL);
  const int nf = static_cast<int>(axis.size());
  std::vector<float> row1(rmin), row2(rmax);
  float values[2] = {lo.value, hi.value}, places[2] = {lo.time, hi.time};
  float labels[2] = {static_cast<float>(lo.label), static_cast<float>(hi.label)};
  if (mode == 1) {
    row1.assign(static_cast<size_t>(nf), 0.0f);
    row2.assign(static_cast<size_t>(nf), 0.0f);
    if (!spectrum_of(rmin.data(), nt, row1.data()) || !spectrum_of(rmax.data(), nt, row2.data())) {
      ccsint(Isockt, 0);
      return 0;
    }
    int a = 0, b = 0;
    // For spectra the extremes are taken from the amplitudes: the lowest of the minima's spectrum
    // and the highest of the maxima's. The places become frequencies, ties keep the lower index,
    // and the labels are 0 because an amplitude belongs to no node or element.
    for (int k = 1; k < nf; ++k) {
      if (row1[static_cast<size_t>(k)] < row1[static_cast<size_t>(a)]) a = k;
      if (row2[static_cast<size_t>(k)] > row2[static_cast<size_t>(b)]) b = k;
    }
    values[0] = row1[static_cast<size_t>(a)];
    values[1] = row2[static_cast<size_t>(b)];
    places[0] = axis[static_cast<size_t>(a)];
    places[1] = axis[static_cast<size_t>(b)];
    labels[0] = labels[1] = 0.0f;
  }
  ccsint(Isockt, 1);
  ccsint(Isockt, nf);
  ccsfln(Isockt, axis.data(), nf);
  // At most one row is sent: the minima for 7, the maxima for 8. For other selectors the reply
  // goes straight from the axis to the three pairs.
  if (selector == 7) ccsfln(Isockt, row1.data(), nf);
  if (selector == 8) ccsfln(Isockt, row2.data(), nf);
  ccsfln(Isockt, values, 2);
  ccsfln(Isockt, places, 2);
  ccsfln(Isockt, labels, 2);
  return 0;
}
