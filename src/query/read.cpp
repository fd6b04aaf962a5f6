/*
 * Scans variable values and node coordinates, and answers client requests for ranges, part extents
 * and histograms over Isockt. for_each_run turns a variable's storage on the parts into strided
 * runs, and the scalar, vector and histogram scans all work on those runs. Requests over several
 * steps move the data through time, gather a result at the steps visited, and go back to the
 * client's time before the results are sent. The scans read the global Parts and Vars tables as
 * they stand, so a step must be made current before it is scanned. A handler returns -1 only when
 * reading an argument fails; a bad variable or part still gets a reply.
 */
#include "query/read.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "model/activetime.h"
#include "model/elemtables.h"
#include "model/part.h"
#include "model/pvar.h"
#include "model/structured.h"
#include "model/timesets.h"
#include "model/vars.h"
#include "query/overtime.h"
#include "query/pick.h"
#include "query/probes.h"
#include "query/query.h"
#include "results/update.h"
#include "server/ccp.h"
#include "server/errors.h"
#include "server/flags.h"
#include "server/pminmax.h"
#include "server/server.h"
#include "server/threads.h"

namespace {

constexpr int LAST_SCANNED_TYPE = 14;   // hexa20: n-sided rows are never scanned
// At 1632 bytes a record, 65536 steps come to about 107 MB, the most the record array can take.
constexpr int MAX_STEP_RUN = 1 << 16;   // steps one histogram request may ask for (records of 1632 bytes)

// One run of counted values: the nodes of a part (item i is node number + i) or the rows of one
// element type (item i is cell number + i).
struct Run {
  int slot;
  const float* base;
  int count;
  // Distance between neighbouring items in floats, not bytes.
  int stride;
  int filter;        // MINMAX_PLAIN, MINMAX_IBLANK, MINMAX_CELL
  // Number of item 0: 1 for nodes, 0 for cells. Blanking is looked up by number + i, so base and
  // number must move together when a run is cut.
  int number;
  const IBLANK* iblank;
  // False only when neither the part nor the variable is flagged as having undefined values; a
  // plain run can then skip the test on each value.
  bool may_undef;
  bool nodes;
  const float* at(int i) const { return base + static_cast<size_t>(i) * static_cast<size_t>(stride); }
  // Judges blanking alone; callers compare the value with Undef_value themselves. A cell run
  // without a blanking array counts nothing.
  bool counted(int i) const {
    if (filter == MINMAX_IBLANK) return accept_iblanked_node(slot, number + i) != 0;
    if (filter == MINMAX_CELL) return iblank && (iblank[number + i].cell & CELL_STATE_MASK) != 0;
    return true;
  }
  // The pool takes runs longer than the per-thread threshold (nodes count with entry 0).
  bool pooled(int threads) const {
    // Fewer than two threads means a serial scan, and the histogram scans pass 0 to get just that.
    if (threads < 2) return false;
    const int64_t n = nodes ? int64_t{count} + 1 : count;
    return n > int64_t{RANGE_POOL_PER_THREAD} * threads;
  }
};

// The variable number can come straight from the client, so its bounds are checked before Vars is
// indexed.
bool range_var(int var) {
  return var >= 1 && var <= QUERY_MAX_VARS && var <= Vsum.highest && Vars && Vars[var] && Vars[var]->used;
}

// Calls f(run) for every run of the variable's values on the parts that hold it, in slot order.
template <typename F>
void for_each_run(int var, F f) {
  if (!range_var(var)) return;
  const int floats = var_type_floats(Vars[var]->type);
  for (int s = 0; s < Numparts; ++s) {
    const PART* p = Parts[s];
    int loc = -1, has_undef = 0, defined = 0;
    if (!p || !var_and_pvar_exists(p, var, &loc)) continue;
    get_pvar_def_flags(s, var, &has_undef, &defined);
    if (!defined) continue;
    const PVAR* pv = p->va[var];
    const bool may = has_undef != 0 || Vars[var]->undef != 0;
    const bool blanked = p->structure == 2 && p->iblank;
    if (loc == PER_NODE) {
      if (!pv->rn || !pv->rn->v || p->nnode < 1) continue;
      // Node values are stored from index 1, so the base skips one whole value: for a vector, node
      // 1 starts at v + 3.
      f(Run{s, pv->rn->v + floats, p->nnode, floats, blanked ? MINMAX_IBLANK : MINMAX_PLAIN, 1, p->iblank, may, true});
      continue;
    }
    for (int t = 0; t <= LAST_SCANNED_TYPE && pv->re; ++t) {
      // A structured part keeps all its cells under its single cell_type, so every other type has
      // no rows there; an unstructured part has a count for each type.
      const int rows = p->structure != 0 ? (t == p->cell_type ? p->ncells : 0) : p->ne[t];
      float** e = pv->re->e[t];
      if (rows <= 0 || !e) continue;
      // The stride is measured between the first two row pointers, and Run::at then takes all rows
      // to be evenly spaced. A single row has no e[1] to measure from, so the size of one value
      // stands in.
      const int stride = rows > 1 ? static_cast<int>(e[1] - e[0]) : floats;
      f(Run{s, e[0], rows, stride, blanked ? MINMAX_CELL : MINMAX_PLAIN, 0, p->iblank, may, false});
    }
  }
}

// A scalar range being built.
struct Range1 {
  // Until started is set, lo and hi mean nothing. This marks an empty range without a sentinel
  // that real data could equal.
  bool started = false;
  float lo = 0.0f, hi = 0.0f;
  void take(float v) {
    if (!started) {
      started = true;
      lo = hi = v;
    } else {
      lo = v < lo ? v : lo;
      hi = v > hi ? v : hi;
    }
  }
};

// Grows r by one run. The first loop only looks for a value to start an empty range; if an earlier
// run has started it, i stays 0. For undefined, undefined, 5, 3 it takes 5 at item 2 and leaves i
// at 3, where the rest of the scan goes on.
void scan_scalar_run(Range1& r, const Run& run, int threads) {
  int i = 0;
  for (; !r.started && i < run.count; ++i)
    if (run.counted(i) && run.at(i)[0] != Undef_value) r.take(run.at(i)[0]);
  if (!r.started || i >= run.count) return;
  if (run.pooled(threads)) {
    // The pool continues from the lo and hi already found. Pointer, number and count are all
    // shifted by i, so that blanking is still looked up for the right node or cell.
    p_minmax_scalar_from(run.slot, run.at(i), run.number + i, run.count - i, run.stride, run.filter, run.iblank,
                         &r.lo, &r.hi, threads);
    return;
  }
  const bool test = run.may_undef || run.filter != MINMAX_PLAIN;
  for (; i < run.count; ++i) {
    const float v = run.at(i)[0];
    if (test && (v == Undef_value || !run.counted(i))) continue;
    r.take(v);
  }
}

// A vector range: x, y, z and magnitude.
struct Range4 {
  Range1 q[4];
  void take(const float* v) {
    // The squares are summed in double: a component of 1e30 would overflow a float when squared,
    // though the magnitude itself fits.
    const double m = std::sqrt(static_cast<double>(v[0]) * v[0] + static_cast<double>(v[1]) * v[1] +
                               static_cast<double>(v[2]) * v[2]);
    for (int c = 0; c < 3; ++c) q[c].take(v[c]);
    q[3].take(static_cast<float>(m));
  }
};

// The first component alone decides whether a vector is undefined. All four quantities start on
// the same value, so q[0].started speaks for the whole range.
void scan_vector_run(Range4& r, const Run& run, int threads) {
  int i = 0;
  for (; !r.q[0].started && i < run.count; ++i)
    if (run.counted(i) && run.at(i)[0] != Undef_value) r.take(run.at(i));
  if (!r.q[0].started || i >= run.count) return;
  if (run.pooled(threads)) {
    p_minmax_vector3_from(run.slot, run.at(i), run.number + i, run.count - i, run.stride, run.filter, run.iblank,
                          &r.q[0].lo, &r.q[0].hi, &r.q[1].lo, &r.q[1].hi, &r.q[2].lo, &r.q[2].hi, &r.q[3].lo,
                          &r.q[3].hi, threads);
    return;
  }
  for (; i < run.count; ++i)
    if (run.counted(i) && run.at(i)[0] != Undef_value) r.take(run.at(i));
}

// r comes in by value as the seed, empty or from earlier steps, and the grown copy is returned.
Range1 scalar_range_now(int var, Range1 r, int threads) {
  for_each_run(var, [&](const Run& run) { scan_scalar_run(r, run, threads); });
  return r;
}

Range4 vector_range_now(int var, Range4 r, int threads) {
  // Only a vector holds three floats per value; any other class has no vector range.
  if (!range_var(var) || Vars[var]->type != VECTOR) return r;
  for_each_run(var, [&](const Run& run) { scan_vector_run(r, run, threads); });
  return r;
}

// Simulation time of step s of the variable's model set; false when the step names no time.
bool step_time(int var, int s, float* t) {
  const TSET* ts = get_tset_ptr(var, 0);
  if (!ts || !ts->sim_times || s < 0 || s >= ts->n_steps) return false;
  *t = ts->sim_times[s];
  return true;
}

// Brings the variable to each step first..last and calls scan() there; back at the client's
// time afterwards.
template <typename Scan>
void over_steps(int var, int first, int last, const char* func, const char* detail, const char* back, Scan scan) {
  // A static in a template exists once per instantiation, so each handler that passes its own
  // lambda keeps its own walk between requests.
  static TimeWalk walk;
  walk.closure_of(var, {});
  // Steps outside the set name no time: only the steps the set has are visited.
  const TSET* ts = get_tset_ptr(var, 0);
  // The run is clipped to the steps of the set: with 10 steps, a request for -2 to 20 visits 0 to
  // 9. If first is beyond last, nothing is visited.
  const int from = first > 0 ? first : 0;
  const int to = ts && last >= ts->n_steps ? ts->n_steps - 1 : last;
  for (int s = from; ts && s <= to; ++s) {
    float t = 0.0f;
    if (!step_time(var, s, &t)) continue;
    // A step where the variable is undefined is not scanned, so what was gathered so far stays as
    // it is.
    if (walk.go(var, 0, t, func, detail) == TimeWalk::UNDEFINED) continue;
    scan(s);
  }
  // Runs even when no step was visited.
  walk.restore(func, back);
}

void send_floats_each(const float* v, int n) {
  for (int k = 0; k < n; ++k) ccsflt(Isockt, v[k]);
}

// Pairs of minimum and maximum in the order x, y, z, magnitude; a quantity that never started
// gives Undef_value twice.
void vector_out(const Range4& r, float out[VRANGE_FLOATS]) {
  for (int c = 0; c < 4; ++c) {
    out[2 * c] = r.q[c].started ? r.q[c].lo : Undef_value;
    out[2 * c + 1] = r.q[c].started ? r.q[c].hi : Undef_value;
  }
}

}  // namespace

// ---- Ranges ----------------------------------------------------------------------------------

void scalar_range_scan(int var, int start, float* vmin, float* vmax) {
  Range1 r;
  // With start 0 the caller's range is widened: 2 to 5 and new values from 1 to 4 give 1 to 5. If
  // either end is Undef_value there is nothing to widen and the scan starts empty.
  if (!start && *vmin != Undef_value && *vmax != Undef_value) r = Range1{true, *vmin, *vmax};
  r = scalar_range_now(var, r, get_max_threads());
  // When a continued scan finds no values, both outputs are left alone; only a fresh scan writes
  // Undef_value.
  if (r.started) {
    *vmin = r.lo;
    *vmax = r.hi;
  } else if (start) {
    *vmin = *vmax = Undef_value;
  }
}

void vector_range_scan(int var, int start, float out[VRANGE_FLOATS]) {
  Range4 r;
  // Testing out[0] is enough, because vector_out sets all eight floats from quantities that start
  // together.
  if (!start && out[0] != Undef_value) {
    for (int c = 0; c < 4; ++c) r.q[c] = Range1{true, out[2 * c], out[2 * c + 1]};
  }
  r = vector_range_now(var, r, get_max_threads());
  if (r.q[0].started || start) vector_out(r, out);
}

int scalar_minmax() {
  int var = 0;
  if (ccrint(Isockt, 1, &var) < 0) return -1;
  float r[2] = {Undef_value, Undef_value};
  // An invalid variable number yields no runs, so the client still gets two floats, both
  // Undef_value.
  scalar_range_scan(var, 1, &r[0], &r[1]);
  send_floats_each(r, 2);
  return 0;
}

int vector_minmax() {
  int var = 0;
  if (ccrint(Isockt, 1, &var) < 0) return -1;
  float r[VRANGE_FLOATS];
  vector_range_scan(var, 1, r);
  send_floats_each(r, VRANGE_FLOATS);
  return 0;
}

int scalar_minmax_range() {
  int var = 0, first = 0, last = 0;
  if (ccrint(Isockt, 1, &var) < 0 || ccrint(Isockt, 1, &first) < 0 || ccrint(Isockt, 1, &last) < 0) return -1;
  float r[2] = {Undef_value, Undef_value};
  if (range_var(var) && Numparts > 0) {
    // The range is seeded from the values at the current time, and the steps then widen it with
    // start 0. The current values therefore count even when their step lies outside first to last.
    scalar_range_scan(var, 1, &r[0], &r[1]);
    over_steps(var, first, last, "scalar_minmax_range", "updating some results from the sim-time array",
               "updating some results from the saved time", [&](int) {
                 if (Numparts > 0) scalar_range_scan(var, 0, &r[0], &r[1]);
               });
  }
  send_floats_each(r, 2);
  return 0;
}

int vector_minmax_range() {
  int var = 0, first = 0, last = 0;
  if (ccrint(Isockt, 1, &var) < 0 || ccrint(Isockt, 1, &first) < 0 || ccrint(Isockt, 1, &last) < 0) return -1;
  float r[VRANGE_FLOATS];
  for (float& v : r) v = Undef_value;
  if (range_var(var) && Numparts > 0) {
    vector_range_scan(var, 1, r);
    over_steps(var, first, last, "vector_minmax_range", "update results from a tset sim-time array",
               "update results from the saved time", [&](int) {
                 if (Numparts > 0) vector_range_scan(var, 0, r);
               });
  }
  send_floats_each(r, VRANGE_FLOATS);
  return 0;
}

// ---- Extents -----------------------------------------------------------------------------------

void part_coord_extents(int slot, float* xmin, float* xmax, float* ymin, float* ymax, float* zmin, float* zmax) {
  float* lo[3] = {xmin, ymin, zmin};
  float* hi[3] = {xmax, ymax, zmax};
  // Zeros are the answer for an empty slot, a part without nodes or coordinates, and a part whose
  // nodes are all blanked out.
  for (int c = 0; c < 3; ++c) *lo[c] = *hi[c] = 0.0f;
  if (slot < 0 || slot >= MAXPART1 || !Parts[slot]) return;
  const PART* p = Parts[slot];
  if (p->nnode <= 0 || !p->coords) return;
  const bool blanked = p->structure == 2 && p->iblank;
  int start = 1;
  while (blanked && start <= p->nnode && !accept_iblanked_node(slot, start)) ++start;
  if (start > p->nnode) return;
  // The first accepted node seeds all six extents, so the zeros above cannot leak into the result.
  for (int c = 0; c < 3; ++c) *lo[c] = *hi[c] = p->coords[c][start];
  const int threads = get_max_threads();
  // Nodes after the seed: with 10 nodes and start 3 there are 7, nodes 4 to 10, which is why the
  // pool call begins at start + 1.
  const int rest = p->nnode - start;
  if (threads > 1 && int64_t{rest} > int64_t{EXTENTS_POOL_PER_THREAD} * threads) {
    for (int c = 0; c < 3; ++c)
      p_minmax_scalar_from(slot, p->coords[c] + start + 1, start + 1, rest, 1,
                           blanked ? MINMAX_IBLANK : MINMAX_PLAIN, p->iblank, lo[c], hi[c], threads);
    return;
  }
  for (int n = start + 1; n <= p->nnode; ++n) {
    if (blanked && !accept_iblanked_node(slot, n)) continue;
    for (int c = 0; c < 3; ++c) {
      const float v = p->coords[c][n];
      if (v < *lo[c]) *lo[c] = v;
      if (v > *hi[c]) *hi[c] = v;
    }
  }
}

namespace {

// The reply arrays of "minm_many" and "minm_range".
struct ExtentTable {
  std::vector<int> status, count;
  std::vector<float> e[6];
  // Rows begin as status 1 with zero count and extents, so a table that is never filled reports
  // every part as failed.
  explicit ExtentTable(size_t n) : status(n, 1), count(n, 0) {
    for (auto& v : e) v.assign(n, 0.0f);
  }
  void fill(const std::vector<int>& clients) {
    for (size_t k = 0; k < clients.size(); ++k) {
      const int slot = part_slot(clients[k]);
      status[k] = slot < 0 ? 1 : 0;
      count[k] = slot < 0 ? 0 : Parts[slot]->nnode;
      float x[6] = {0, 0, 0, 0, 0, 0};
      if (slot >= 0) part_coord_extents(slot, &x[0], &x[1], &x[2], &x[3], &x[4], &x[5]);
      for (int c = 0; c < 6; ++c) e[c][k] = x[c];
    }
  }
  // Goes out column by column: all statuses, all node counts, then all xmin, all xmax and so on,
  // not part by part.
  void send() const {
    const int n = static_cast<int>(status.size());
    ccsinn(Isockt, status.data(), n);
    ccsinn(Isockt, count.data(), n);
    for (const auto& v : e) ccsfln(Isockt, v.data(), n);
  }
};

// The part list of "minm_many" and "minm_range"; false (drained) when it is not as announced.
bool read_part_list(std::vector<int>& clients) {
  int n = 0;
  if (ccrint(Isockt, 1, &n) < 0) return false;
  const bool ok = n >= 0 && n <= QUERY_MAX_PARTS;
  // A count out of range is passed on as -1, and the test of ok makes the read fail whatever
  // recv_exact_ints returns. The list is then emptied, so callers can size their tables from it.
  if (!recv_exact_ints(clients, ok ? n : -1, QUERY_MAX_PARTS, true) || !ok) {
    clients.clear();
    return false;
  }
  return true;
}

}  // namespace

int part_minmax() {
  int client = -1;
  if (ccrint(Isockt, 1, &client) < 0) return -1;
  const int slot = part_slot(client);
  if (slot < 0) {
    // Status 1 ends the reply; the node count and six extents follow only after status 0.
    ccsint(Isockt, 1);
    return 0;
  }
  float x[6];
  part_coord_extents(slot, &x[0], &x[1], &x[2], &x[3], &x[4], &x[5]);
  ccsint(Isockt, 0);
  ccsint(Isockt, Parts[slot]->nnode);
  send_floats_each(x, 6);
  return 0;
}

int part_minmax_many() {
  std::vector<int> clients;
  // The result can be ignored because a failed read leaves the list empty, which gives a table of
  // no rows.
  read_part_list(clients);
  ExtentTable t(clients.size());
  t.fill(clients);
  t.send();
  return 0;
}

int part_minmax_all_range() {
  std::vector<int> clients;
  const bool ok = read_part_list(clients);
  int first = 0, last = 0;
  // Both steps are read even after a bad part list, since they are still waiting on the socket and
  // would be taken for the next input.
  if (ccrint(Isockt, 1, &first) < 0 || ccrint(Isockt, 1, &last) < 0) return -1;
  ExtentTable t(ok ? clients.size() : 0);
  const TSET* ts = Tym.modl_geom_tset >= 0 && Tym.modl_geom_tset < MAX_SETS ? Tym.set[Tym.modl_geom_tset] : nullptr;
  bool moved = false;
  const int from = first > 0 ? first : 0;
  const int to = ts && last >= ts->n_steps ? ts->n_steps - 1 : last;
  for (int s = from; ok && ts && s <= to; ++s) {
    if (!ts->sim_times) break;
    const float tm = ts->sim_times[s];
    // A step already at the current time needs no geometry update, and moved stays false so that
    // nothing has to be restored either.
    if (tm != get_tspan_cur_time(0, 0)) {
      moved = true;
      set_active_time_backside(tm);
      if (changing_geometry() != 0) {
        // If the geometry cannot be brought to a step, the whole table is marked as failed and the
        // walk stops.
        std::fill(t.status.begin(), t.status.end(), 1);
        break;
      }
    }
    t.fill(clients);
  }
  // Restoring comes before the reply; an error here is reported but the table is still sent.
  if (moved) {
    set_active_time_backside(Tym.active_time);
    printf("\n");
    fflush(stdout);
    if (changing_geometry() != 0) CX_ERROR("part_minmax_all_range", "changing geometry back to saved time");
  }
  t.send();
  return 0;
}

// ---- Dynamic histogram -------------------------------------------------------------------------

void hstep_edges(float lo, float hi, float edges[HSTEP_BINS + 1]) {
  // Edges are built by repeated addition, so rounding can leave the last one slightly off hi.
  // Widening both ends keeps the smallest and largest values inside. Users of the bins should take
  // the edges from here, as lo + k * w may round differently.
  const float w = (hi - lo) / static_cast<float>(HSTEP_BINS);
  edges[0] = lo;
  for (int k = 1; k <= HSTEP_BINS; ++k) edges[k] = edges[k - 1] + w;
  edges[0] -= HSTEP_WIDEN;
  edges[HSTEP_BINS] += HSTEP_WIDEN;
}

namespace {

// The first bin k with e[k] <= v <= e[k + 1]; -1 outside. The guess from the bin width is moved
// to the exact bin by the accumulated edges.
int hstep_bin(float v, const float edges[HSTEP_BINS + 1], float lo, float inv_width) {
  // Written as negated tests so that a NaN, which fails every comparison, also returns -1.
  if (!(v >= edges[0]) || !(v <= edges[HSTEP_BINS])) return -1;
  const float g = (v - lo) * inv_width;
  // The guess is limited while still a float, so an out-of-range number is never converted to int.
  // A value on an inner edge goes to the lower bin: with lo 0 and width 0.5, v = 1.0 guesses bin
  // 2, then steps down to 1 because v equals edges[2].
  int k = g > 0.0f ? (g < static_cast<float>(HSTEP_BINS - 1) ? static_cast<int>(g) : HSTEP_BINS - 1) : 0;
  while (k > 0 && v <= edges[k]) --k;
  while (k < HSTEP_BINS - 1 && v > edges[k + 1]) ++k;
  return k;
}

// The bins of one quantity: its edges and the guess factor.
struct Bins {
  float edges[HSTEP_BINS + 1];
  float lo = 0.0f, inv = 0.0f;
  Bins(float min, float max) : lo(min) {
    hstep_edges(min, max, edges);
    const float w = (max - min) / static_cast<float>(HSTEP_BINS);
    // When all values are equal the width is 0, and a factor of 0 avoids the division. If every
    // value is 5, the guess is bin 0 and stays there, since edges[1] is also 5.
    inv = w > 0.0f ? 1.0f / w : 0.0f;
  }
  int bin(float v) const { return hstep_bin(v, edges, lo, inv); }
};

// Undef_value in min is the mark of a record without values; the bin and merge functions test it
// before using a range.
void clear_range(HISTO_STEP* rec) {
  for (int q = 0; q < HSTEP_QUANTITIES; ++q) rec->min[q] = rec->max[q] = Undef_value;
}

// Every counted defined value of the variable, serially: f(value pointer).
template <typename F>
void each_value(int var, F f) {
  for_each_run(var, [&](const Run& run) {
    for (int i = 0; i < run.count; ++i)
      if (run.at(i)[0] != Undef_value && run.counted(i)) f(run.at(i));
  });
}

}  // namespace

void histo_step_scalar_range(int var, HISTO_STEP* rec) {
  const Range1 r = scalar_range_now(var, Range1{}, 0);
  rec->min[0] = r.started ? r.lo : Undef_value;
  rec->max[0] = r.started ? r.hi : Undef_value;
}

void histo_step_vector_range(int var, HISTO_STEP* rec) {
  const Range4 r = vector_range_now(var, Range4{}, 0);
  // Quantities: magnitude, x, y, z.
  const int from[HSTEP_QUANTITIES] = {3, 0, 1, 2};
  // Record order differs from Range4 order: quantity 0, the magnitude, comes from q[3], and
  // quantities 1 to 3 from q[0] to q[2].
  for (int q = 0; q < HSTEP_QUANTITIES; ++q) {
    rec->min[q] = r.q[from[q]].started ? r.q[from[q]].lo : Undef_value;
    rec->max[q] = r.q[from[q]].started ? r.q[from[q]].hi : Undef_value;
  }
}

void histo_step_scalar_bins(int var, HISTO_STEP* rec) {
  std::fill(rec->counts[0], rec->counts[0] + HSTEP_BINS, 0);
  // The range must already be in the record, because the bin edges are derived from it.
  if (rec->min[0] == Undef_value) return;
  const Bins b(rec->min[0], rec->max[0]);
  each_value(var, [&](const float* v) {
    const int k = b.bin(v[0]);
    if (k >= 0) ++rec->counts[0][k];
  });
}

void histo_step_vector_bins(int var, HISTO_STEP* rec) {
  for (int q = 0; q < HSTEP_QUANTITIES; ++q) std::fill(rec->counts[q], rec->counts[q] + HSTEP_BINS, 0);
  if (rec->min[0] == Undef_value) return;
  const Bins b[HSTEP_QUANTITIES] = {{rec->min[0], rec->max[0]}, {rec->min[1], rec->max[1]},
                                    {rec->min[2], rec->max[2]}, {rec->min[3], rec->max[3]}};
  each_value(var, [&](const float* v) {
    const double m = std::sqrt(static_cast<double>(v[0]) * v[0] + static_cast<double>(v[1]) * v[1] +
                               static_cast<double>(v[2]) * v[2]);
    // The magnitude is computed and rounded just as in Range4::take, so every value binned lies
    // within the recorded range.
    const float value[HSTEP_QUANTITIES] = {static_cast<float>(m), v[0], v[1], v[2]};
    for (int q = 0; q < HSTEP_QUANTITIES; ++q) {
      const int k = b[q].bin(value[q]);
      if (k >= 0) ++rec->counts[q][k];
    }
  });
}

// Ranges go first because the bins depend on them. A type other than scalar or vector leaves the
// record untouched.
void fill_histo_step(int var, HISTO_STEP* rec) {
  if (!range_var(var)) return;
  if (Vars[var]->type == SCALAR) {
    histo_step_scalar_range(var, rec);
    histo_step_scalar_bins(var, rec);
  } else if (Vars[var]->type == VECTOR) {
    histo_step_vector_range(var, rec);
    histo_step_vector_bins(var, rec);
  }
}

void merge_histo_steps(int nsteps, const HISTO_STEP* recs, int q, float* vmin, float* vmax,
                       int32_t counts[HSTEP_BINS]) {
  std::fill(counts, counts + HSTEP_BINS, 0);
  *vmin = *vmax = Undef_value;
  // A single step is copied as it is, which keeps its exact counts.
  if (nsteps == 1) {
    *vmin = recs[0].min[q];
    *vmax = recs[0].max[q];
    std::copy(recs[0].counts[q], recs[0].counts[q] + HSTEP_BINS, counts);
    return;
  }
  // Steps without defined values take no part.
  bool any = false;
  for (int s = 0; s < nsteps; ++s) {
    if (recs[s].min[q] == Undef_value) continue;
    if (!any || recs[s].min[q] < *vmin) *vmin = recs[s].min[q];
    if (!any || recs[s].max[q] > *vmax) *vmax = recs[s].max[q];
    any = true;
  }
  if (!any) return;
  float merged[HSTEP_BINS + 1];
  // The merged bins span the union of the step ranges, so they are generally wider than those of
  // any one step.
  hstep_edges(*vmin, *vmax, merged);
  for (int s = 0; s < nsteps; ++s) {
    const HISTO_STEP& r = recs[s];
    if (r.min[q] == Undef_value) continue;
    const float w = (r.max[q] - r.min[q]) / static_cast<float>(HSTEP_BINS);
    float e = r.min[q];
    int k = 0;
    // A step's bin is not split: its whole count goes to the merged bin holding its lower edge. If
    // merged bins are W wide and step bins W/2 from the same start, edges 0, W/2 and W go to bin
    // 0, and 3W/2 and 2W to bin 1, rounding aside. The total is kept, and as e never falls, k only
    // moves forward.
    for (int j = 0; j < HSTEP_BINS; ++j, e += w) {
      while (k < HSTEP_BINS - 1 && e > merged[k + 1]) ++k;
      counts[k] += r.counts[q][j];
    }
  }
}

int variable_minmax_range_dynamic() {
  int var = 0, unused = 0, first = 0, last = 0;
  // The second integer is not used but must be read to reach first and last.
  if (ccrint(Isockt, 1, &var) < 0 || ccrint(Isockt, 1, &unused) < 0 || ccrint(Isockt, 1, &first) < 0 ||
      ccrint(Isockt, 1, &last) < 0)
    return -1;
  // Computed in 64 bits so that extreme step numbers cannot overflow. Steps 3 to 7 give 5 records.
  const int64_t nsteps = int64_t{last} - first + 1;
  if (nsteps == 0 || !range_var(var)) {
    ccsint(Isockt, -1);
    return 0;
  }
  // A negative or absurd run cannot be held.
  HISTO_STEP* recs = nsteps > 0 && nsteps <= MAX_STEP_RUN
                         ? static_cast<HISTO_STEP*>(calloc(static_cast<size_t>(nsteps), sizeof(HISTO_STEP)))
                         : nullptr;
  // A refused run length and a failed allocation end alike, with an error and the same -1 as an
  // unknown variable.
  if (!recs) {
    CX_FAIL(CXE_MEMORY, "variable_minmax_range_dynamic", D1CALLOC_FAILED);
    ccsint(Isockt, -1);
    return 0;
  }
  // A step that is never filled reads as one without defined values (tensors keep zeros).
  const int type = Vars[var]->type;
  for (int64_t s = 0; s < nsteps && (type == SCALAR || type == VECTOR); ++s) clear_range(&recs[s]);
  // Tells the client that histograms follow, so from here on the full reply has to be sent.
  ccsint(Isockt, 1);
  const int nq = type == VECTOR ? HSTEP_QUANTITIES : 1;
  over_steps(var, first, last, "variable_minmax_range_dynamic", "update results from a tset sim-time array",
             "update results from the saved time", [&](int s) {
               // Records are indexed from the requested first step, not the clipped one: with
               // first -2, step 0 fills recs[2], and the two records before it stay without
               // values.
               if (Numparts > 0) fill_histo_step(var, &recs[s - first]);
             });
  for (int q = 0; q < nq; ++q) {
    float lo = 0, hi = 0;
    int32_t counts[HSTEP_BINS];
    // The cast cannot lose anything, as nsteps is at most MAX_STEP_RUN here. Each quantity is sent
    // as minimum, maximum and counts; a vector sends magnitude, x, y and z in turn.
    merge_histo_steps(static_cast<int>(nsteps), recs, q, &lo, &hi, counts);
    ccsflt(Isockt, lo);
    ccsflt(Isockt, hi);
    ccsinn(Isockt, counts, HSTEP_BINS);
  }
  free(recs);
  return 0;
}
