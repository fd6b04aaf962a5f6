// Trace driver, work arrays and streamline workers.
#include "traces/do_traces.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "calc/compval.h"
#include "elements/elemmap.h"
#include "elements/search.h"
#include "model/activetime.h"
#include "model/part.h"
#include "model/pvar.h"
#include "model/timesets.h"
#include "model/vars.h"
#include "ownformat/geom.h"
#include "reading/geomnames.h"
#include "results/update.h"
#include "server/ccp.h"
#include "server/errors.h"
#include "server/server.h"
#include "server/threads.h"
#include "traces/streamline.h"
#include "traces/utils.h"

// Ranks the seeds by start time: Trace_sort[k] is the seed index at rank k. The grouping in
// streamlines relies on equal times being neighbours.
int* Trace_sort = nullptr;
// State of each pathline by rank: 1 before its first step, 0 under way, -1 ended.
int* Trace_alive = nullptr;
// One row per pathline, indexed by rank and not by seed: position in columns 0 to 2, time in
// column 3.
float** New_trace = nullptr;
int Trace_next_seed = 0;

namespace {

int Sort_cap = 0, Alive_cap = 0, New_rows = 0, New_cols = 0;
qelthread_mutex_t Traces_Mutex;
int Traces_mutex_state = 0;  // 0 not made, 1 ready, -1 could not be made
constexpr int NO_SELECTOR[SKIN_SELECTOR_LEN] = {0, 0, 0, 0};

// Dependency list of one request: index row and class row.
int Deps[2 * NCV_ORDER_LEN];
int Dep_count = 0;

void free_new_trace() {
  if (New_trace) free(New_trace[0]);
  free(New_trace);
  New_trace = nullptr;
  New_rows = New_cols = 0;
}

// Finding and marking a slot are separate steps, so pool workers must hold Traces_Mutex around the
// call. The slot stays taken until the caller clears its busy flag.
int claim_slot(int nthreads, const char* msg) {
  for (int s = 0; s < nthreads && s < TRACE_SLOTS; ++s)
    if (Trace_slot_busy[s] == 0) {
      Trace_slot_busy[s] = 1;
      Many_trace_points[s] = 0;
      return s;
    }
  DISPERR(msg);
  return -1;
}

void seed_point(const TraceRequest& rq, int idx, float* p) {
  p[0] = rq.seeds[3 * idx];
  p[1] = rq.seeds[3 * idx + 1];
  p[2] = Zomp2d ? Zomp2d_zval : rq.seeds[3 * idx + 2];
}

int run_pass(StreamGroup& g, int idx, const float* p, int dir, int* he, int* ht, int* hp, int s) {
  const TraceRequest& rq = *g.rq;
  return trace(idx, p[0], p[1], p[2], rq.nparts, rq.plist, rq.velocity_var, g.cgrow, g.chalve, g.crot,
               rq.steps_per_element, rq.max_trace_time, dir, rq.velocity_factors, rq.ns, rq.slis, rq.nv, rq.vlis,
               rq.report_flag, he, ht, hp, s);
}

int search_init(int nparts, const int* plist, int force) {
  int rc = init_plist_search_global(nparts, plist, NO_SELECTOR, force);
  if (rc == -1) CX_ERROR("do_traces", "Initializing the search global structures...");
  return rc;
}

// Traces the seeds in groups of equal start time, setting the active time before a group when
// report_flag is set, and puts the old time back at the end.
void streamlines(TraceRequest& rq, float cg, float ch, float cr, int nthreads) {
  if (trace_temp_alloc(1, rq.seed_count, 0) == -1) {
    DISPERR("Warning:  Unable to allocate sort space!");
    ccsint(Isockt, -1);
    return;
  }
  f_sort(rq.seed_count, rq.start_times, Trace_sort);
  if (Geom_change != 2)
    for (int i = 0; i < rq.nparts; ++i)
      if (Parts[rq.plist[i]]->structure == 0) build_map(Parts[rq.plist[i]], 0, 0);
  float cur = get_tspan_cur_time(rq.velocity_var, 0);
  Ts_old_step = get_tspan_cur_step(rq.velocity_var, 0);
  Ts_old_time = Tym.active_time;
  // With fixed geometry a rebuild is forced only while Search_global_time is -1; with changing
  // geometry, whenever the structures belong to another time.
  int force = (Geom_change == 0 && Search_global_time == -1.0f) || (Geom_change != 0 && Search_global_time != cur);
  search_init(rq.nparts, rq.plist, force);
  Search_global_time = cur;
  int first = 0, done = 0;
  while (done < rq.seed_count) {
    float t0 = rq.start_times[Trace_sort[first]];
    if (rq.report_flag && t0 != cur) {
      set_active_time_backside(t0);
      if (update_results_select_computed(Dep_count, Deps) != 0)
        CX_ERROR("do_traces", "updating select-computed results for interval time");
      cur = t0;
      if (Geom_change != 0) {
        search_init(rq.nparts, rq.plist, 1);
        Search_global_time = cur;
      }
    }
    if (Geom_change == 2)
      for (int i = 0; i < rq.nparts; ++i)
        if (Parts[rq.plist[i]]->structure == 0) build_map(Parts[rq.plist[i]], 0, 0);
    // Extends the group to the last rank starting at cur: sorted times 0, 0, 1 with cur = 0 give
    // ranks 0 to 1, then rank 2 alone. If no seed starts at cur, last stays at first, so the loop
    // still moves on by one seed.
    int last = first;
    for (int k = first; k < rq.seed_count; ++k)
      if (rq.start_times[Trace_sort[k]] == cur) last = k;
    done += last - first + 1;
    StreamGroup g{&rq, cg, ch, cr, first, last, -1, -1, -1, nthreads};
    if (streamline_function(g) == -1) CX_ERROR("do_traces", "Error from streamline_function; restart Corvexa...");
    first = last + 1;
  }
  ccsint(Isockt, -1);
  if (rq.report_flag) {
    DISPERR("\n");
    // The loop above may have moved the active step; time and dependent results are restored only
    // if it did.
    if (get_tspan_cur_step(rq.velocity_var, 0) != Ts_old_step) {
      set_active_time_backside(Ts_old_time);
      DISPERR("\n");
      if (update_results_select_computed(Dep_count, Deps) != 0)
        CX_ERROR("do_traces", "updating select-computed results for restored time");
    }
  }
}

// Moves all pathlines together through one time interval after another, so the time frame changes
// once per interval rather than once per seed. trace_trans carries a particle on from its row in
// New_trace.
void pathlines(TraceRequest& rq, float cg, float ch, float cr) {
  if (trace_temp_alloc(1, rq.seed_count, 0) == -1) {
    Cx_err = CXE_MEMORY;
    CX_ERROR("do_traces", "allocating sort space");
    ccsint(Isockt, -1);
    return;
  }
  f_sort(rq.seed_count, rq.start_times, Trace_sort);
  if (trace_temp_alloc(2, rq.seed_count, 0) == -1 || trace_temp_alloc(0, rq.seed_count, NEW_TRACE_COLS) == -1 ||
      Slot_size_array[0] < TRACE_BUF_ROWS) {
    DISPERR("Warning: unable to allocate New_trace space!");
    ccsint(Isockt, -1);
    return;
  }
  int vindex = -1;
  for (int k = 0; k < rq.nv; ++k)
    if (rq.vlis[k] == rq.velocity_var) vindex = k;
  for (int p = 0; p < rq.seed_count; ++p) {
    Trace_alive[p] = 1;
    float* row = New_trace[p];
    int s = Trace_sort[p];
    row[0] = rq.seeds[3 * s];
    row[1] = rq.seeds[3 * s + 1];
    row[2] = Zomp2d ? Zomp2d_zval : rq.seeds[3 * s + 2];
    row[3] = rq.start_times[s];
    for (int k = 4; k <= 10; ++k) row[k] = 0.0f;
    for (int k = 11; k <= 16; ++k) row[k] = -1.0f;
  }
  int lo = 0, hi = 0;
  if (init_time_frame(New_trace[0][3], rq.max_trace_time, rq.velocity_var, rq.nparts, rq.plist, &lo, &hi, Dep_count,
                      Deps) != 0)
    CX_ERROR("do_traces", "settng initial-time frame for pathlines");
  const TSET* ts = get_tset_ptr(rq.velocity_var, 0);
  int n = ts ? ts->n_steps : 0;
  for (int f = lo; f < hi && n > 0; ++f) {
    // lo is handed to next_time_frame by pointer to be advanced, while f only counts the rounds.
    // The upper end is clamped to the last step.
    float thi = ts->sim_times[lo + 1 < n ? lo + 1 : n - 1], tlo = ts->sim_times[lo];
    for (int p = 0; p < rq.seed_count; ++p) {
      float* row = New_trace[p];
      // Particles that start after this interval wait for a later one; the negated test also
      // passes over a NaN time.
      if (!(row[3] <= thi) || Trace_alive[p] == -1) continue;
      float st;
      if (time_to_step(row[3], rq.velocity_var, 0, &st) == UNDEF_TSTEP ||
          time_to_step(thi, rq.velocity_var, 0, &st) == UNDEF_TSTEP) {
        Trace_alive[p] = -1;
        continue;
      }
      int r = trace_trans(Trace_sort[p], row, thi, tlo, Trace_alive[p], rq.nparts, rq.plist, rq.velocity_var, cg, ch,
                          cr, rq.steps_per_element, rq.max_trace_time, rq.trace_direction, vindex,
                          rq.velocity_factors, rq.ns, rq.slis, rq.nv, rq.vlis);
      // Results 0 and -2 end the pathline; after others it goes on in the next interval.
      Trace_alive[p] = (r == 0 || r == -2) ? -1 : 0;
    }
    if (f < hi - 1 &&
        next_time_frame(rq.nparts, rq.plist, rq.velocity_var, &lo, 1, Dep_count, Deps) != 0)
      CX_ERROR("do_traces", "swapping next-time frame for pathlines");
  }
  if (end_time_frame(Dep_count, Deps, rq.nparts, rq.plist) != 0)
    CX_ERROR("do_traces", "resetting end-time frame for pathlines");
  ccsint(Isockt, -1);
}

}  // namespace

// Readies New_trace (kind 0), Trace_sort (kind 1) or Trace_alive (kind 2) and returns 1, or -1 on
// failure. Arrays are kept between requests, grown only when too small, and the requested part is
// zeroed each time.
int trace_temp_alloc(int kind, int rows, int cols) {
  const char* func = kind == 0 ? "TA_D2FAST" : "TA_D1";
  if (rows <= 0 || (kind == 0 && cols <= 0)) {
    CX_FAIL(CXE_MEMORY, func, "Allocating zero memory");
    return -1;
  }
  if (kind == 0) {
    if (!New_trace || New_rows < rows || New_cols < cols) {
      // The old matrix goes before the new one is requested, so after a failure New_trace is null.
      free_new_trace();
      float* block = static_cast<float*>(calloc(static_cast<size_t>(rows) * cols, sizeof(float)));
      float** ptr = block ? static_cast<float**>(calloc(static_cast<size_t>(rows), sizeof(float*))) : nullptr;
      if (!ptr) {
        free(block);
        CX_FAIL(CXE_MEMORY, func, block ? D2FASTCALLOC_ROW_FAILED : D2FASTCALLOC_BLOCK_FAILED);
        CX_ERROR(func, "Allocating (type*) memory");
        return -1;
      }
      for (int r = 0; r < rows; ++r) ptr[r] = block + static_cast<size_t>(r) * cols;
      New_trace = ptr;
      New_rows = rows;
      New_cols = cols;
    }
    for (int r = 0; r < rows; ++r)
      for (int c = 0; c < cols; ++c) New_trace[r][c] = 0.0f;
    return 1;
  }
  int*& a = kind == 1 ? Trace_sort : Trace_alive;
  int& cap = kind == 1 ? Sort_cap : Alive_cap;
  if (!a || cap < rows) {
    int* n = D1CALLOC(int, static_cast<size_t>(rows), func);
    if (!n) {
      CX_ERROR(func, "Allocating (type*) memory");
      return -1;
    }
    // Freed only after the new array exists, so a failure leaves the old one and its capacity
    // valid.
    free(a);
    a = n;
    cap = rows;
  }
  for (int r = 0; r < rows; ++r) a[r] = 0;
  return 1;
}

bool trace_direction_runs(int direction, int pass) {
  return pass == 0 ? (direction == 0 || direction == 2) : (direction == 1 || direction == 2);
}

void collect_trace_dependencies(int ns, const int* slis, int nv, const int* vlis) {
  Dep_count = 0;
  if (ns + nv <= 0) return;
  // Static scratch space, so calls must not overlap; scalars come first, and entries beyond
  // NCV_ORDER_LEN are left out of the list.
  static int items[NCV_ORDER_LEN], classes[NCV_ORDER_LEN];
  static int file_i[FILE_LIST_LEN], file_c[FILE_LIST_LEN];
  int n = 0, nfile = 0;
  for (int k = 0; k < ns && n < NCV_ORDER_LEN; ++k, ++n) {
    items[n] = slis[k];
    classes[n] = NCLASS_SCALAR;
  }
  for (int k = 0; k < nv && n < NCV_ORDER_LEN; ++k, ++n) {
    items[n] = vlis[k];
    classes[n] = NCLASS_VECTOR;
  }
  find_ncv_dependency(0, n, items, classes, Deps, &Dep_count, file_i, file_c, &nfile);
}

int refresh_trace_dependencies() { return update_results_select_computed(Dep_count, Deps); }

void streamline_serial(StreamGroup& g) {
  const TraceRequest& rq = *g.rq;
  for (int k = g.first; k <= g.last; ++k) {
    int he = g.hint_elem, ht = g.hint_type, hp = g.hint_part;
    int s = claim_slot(g.nthreads, "streamline_serial, error, did not find an available memory slot...\n");
    if (s < 0) return;
    int idx = Trace_sort[k];
    float p[3];
    seed_point(rq, idx, p);
    if (rq.report_flag) {
      char line[64];
      snprintf(line, sizeof line, "   Starting trace #%d ...\n", idx);
      DISPERR(line);
    }
    int r = 0;
    for (int pass = 0; pass < 2; ++pass) {
      if (!trace_direction_runs(rq.trace_direction, pass)) continue;
      r = run_pass(g, idx, p, pass, &he, &ht, &hp, s);
      // A found element becomes the starting hint for the next seed; a pass that ends with -1
      // leaves the previous hint.
      if (he != -1) {
        g.hint_elem = he;
        g.hint_type = ht;
        g.hint_part = hp;
      }
      int n = Many_trace_points[s];
      // A trace that begins and ends at the same time has covered nothing and is sent with 0
      // points.
      if (n > 0 && Time_trace[s][0] == Time_trace[s][n - 1]) n = 0;
      send_pass_record(idx, s, n, rq.report_flag, rq.ns, rq.nv);
      Many_trace_points[s] = 0;
    }
    send_result_record(idx, r);
    Trace_slot_busy[s] = 0;
  }
}

// Pool worker: takes ranks until the group is used up. Tracing runs outside the lock on a slot of
// its own; the shared hints, the slot flags and the sending of records are handled under
// Traces_Mutex.
void* streamline_threads(void* arg) {
  StreamGroup& g = *static_cast<StreamGroup*>(arg);
  const TraceRequest& rq = *g.rq;
  for (;;) {
    qelthread_mutex_lock(&Traces_Mutex);
    // The counter runs past the end: with last = 5 and three threads it stops at 9, each thread
    // having drawn one rank too many.
    int k = Trace_next_seed++;
    if (k > g.last) {
      qelthread_mutex_unlock(&Traces_Mutex);
      return nullptr;
    }
    // Copied as a set under the lock, so element, type and part come from the same search.
    int he = g.hint_elem, ht = g.hint_type, hp = g.hint_part;
    int s = claim_slot(g.nthreads, "streamline_threads: error, did not find an available memory slot...\n");
    qelthread_mutex_unlock(&Traces_Mutex);
    if (s < 0) return nullptr;
    int idx = Trace_sort[k];
    float p[3];
    seed_point(rq, idx, p);
    int r = 0;
    for (int pass = 0; pass < 2; ++pass) {
      if (!trace_direction_runs(rq.trace_direction, pass)) continue;
      r = run_pass(g, idx, p, pass, &he, &ht, &hp, s);
      qelthread_mutex_lock(&Traces_Mutex);
      if (he != -1) {
        g.hint_elem = he;
        g.hint_type = ht;
        g.hint_part = hp;
      }
      // Sent under the lock so that records of different threads do not mix; records of different
      // seeds may still alternate, and idx tells them apart.
      send_pass_record(idx, s, Many_trace_points[s], rq.report_flag, rq.ns, rq.nv);
      Many_trace_points[s] = 0;
      qelthread_mutex_unlock(&Traces_Mutex);
    }
    qelthread_mutex_lock(&Traces_Mutex);
    send_result_record(idx, r);
    Trace_slot_busy[s] = 0;
    qelthread_mutex_unlock(&Traces_Mutex);
  }
}

int streamline_function(StreamGroup& g) {
  if (g.nthreads <= 1) {
    streamline_serial(g);
    return 1;
  }
  Trace_next_seed = g.first;
  // Made once and kept for later groups; a failed attempt is remembered and not repeated.
  if (Traces_mutex_state == 0) Traces_mutex_state = qelthread_mutex_init(&Traces_Mutex) == 0 ? 1 : -1;
  if (Traces_mutex_state != 1) {
    CX_FAIL(CXE_THREADS, "streamline_function", "can't create Traces_Mutex\nPlease restart Corvexa.");
    return -1;
  }
  int n = get_max_threads();
  // The whole pool is dispatched even for a single seed; surplus threads find no rank left and
  // return. g lives in the caller's frame, so the wait must come before this function returns.
  for (int i = 0; i < n; ++i) dispatch_thread(i, streamline_threads, &g);
  wait_for_threads();
  return 1;
}

// Runs one request: prepares the slots, gathers dependencies, drops parts that cannot be traced
// and hands over by trace_kind. rq.plist and rq.nparts are changed in place.
void do_traces(TraceRequest& rq) {
  int nthreads = get_max_threads();
  if (nthreads < 1) nthreads = 1;
  if (nthreads > TRACE_SLOTS) nthreads = TRACE_SLOTS;
  if (trace_prepare_slots(rq.ns, rq.nv, "do_traces") != 1) {
    if (rq.trace_kind == 0 || rq.trace_kind == 1) ccsint(Isockt, -1);
    return;
  }
  for (int s = 0; s < nthreads; ++s) Trace_slot_busy[s] = 0;
  Dep_count = 0;
  if (rq.report_flag) collect_trace_dependencies(rq.ns, rq.slis, rq.nv, rq.vlis);
  // The angle limits travel as cosines: 60 degrees becomes 0.5.
  float cg = static_cast<float>(std::cos(rq.grow_angle * 3.141592653589793 / 180.0));
  float ch = static_cast<float>(std::cos(rq.halve_angle * 3.141592653589793 / 180.0));
  float cr = static_cast<float>(std::cos(rq.rotation_angle * 3.141592653589793 / 180.0));
  int kept = 0;
  for (int i = 0; i < rq.nparts; ++i) {
    const PART* p = Parts[rq.plist[i]];
    int loc = -1;
    if (!p || !var_and_pvar_exists(p, rq.velocity_var, &loc)) continue;
    if (p->structure == 0 ? p->nnode < 1 : p->ncells < 1) continue;
    // kept never exceeds i, so no unread entry is overwritten: 4, 7, 9 with part 7 empty becomes
    // 4, 9 and nparts 2.
    rq.plist[kept++] = rq.plist[i];
  }
  rq.nparts = kept;
  if (rq.trace_kind == 0)
    streamlines(rq, cg, ch, cr, nthreads);
  else if (rq.trace_kind == 1)
    pathlines(rq, cg, ch, cr);
}
