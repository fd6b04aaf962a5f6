// Trace command handlers.
#include "traces/tracecmd.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "model/activetime.h"
#include "model/part.h"
#include "model/vars.h"
#include "server/ccp.h"
#include "server/errors.h"
#include "server/flags.h"
#include "server/server.h"
#include "traces/do_traces.h"
#include "traces/skintrace.h"

// Handlers read a trace request field by field from the client socket, check it and hand it as a
// TraceRequest to do_traces or do_traces_skin. Client part numbers become part slots, and seeds
// whose start time is undefined drop out before tracing. The fast path splits this work: mode 0
// fills Fast_trace_state, mode 1 reads new positions and traces them with the kept settings, mode
// 2 drops the state. Fields must be read in the order they are sent, and static buffers and
// globals hold the request, so calls must not overlap.
int Skin_trace_stop = 0;
int Skin_stop_element = 1;
float Vel_min = 0.00011f;
int Max_seg_count = 2000;
FastTraceState Fast_trace_state;

namespace {

// Both ends count: 1 and 300 pass, while 0 and 301 are turned away by both request readers.
constexpr int MAX_VELOCITY_VAR = 300;  // variable slots a request may name

// The two zeros stand where an accepted request sends its scalar and vector list lengths, so they
// announce empty lists; the -1 follows them.
void refuse() {
  ccsint(Isockt, 0);
  ccsint(Isockt, 0);
  ccsint(Isockt, -1);
}

// Drops seeds whose start time became undefined, keeping the order; the new count.
int drop_undefined(int n, float* seeds, float* times) {
  int kept = 0;
  // kept cannot pass i, so compacting in place overwrites only entries already examined. With
  // times 0, undefined, 2 the third seed moves to row 1 and the result is 2.
  for (int i = 0; i < n; ++i) {
    if (times[i] == Undef_value) continue;
    memmove(seeds + 3 * kept, seeds + 3 * i, 3 * sizeof(float));
    times[kept++] = times[i];
  }
  return kept;
}

// A number that fails the check gives -1, which the callers test before they index Parts.
int slot_of(int client) { return valid_part_number(client) ? Part_cross[client] : -1; }

// Parts that can carry volume traces: surface or volume elements, or a block of quad or hexa cells.
bool traceable(const PART* p) {
  if (!p) return false;
  if (p->structure == 0) {
    // Elements of types outside Tri03 to Nsided do not count, so an unstructured part holding
    // nothing else is rejected.
    long sum = 0;
    for (int t = Tri03; t <= Nsided; ++t) sum += p->ne[t];
    return sum > 0;
  }
  return p->cell_type != Bar02;
}

}  // namespace

int recv_seed_rows(int rows, float* flat) {
  int r = 0, c = 0;
  ccrint(Isockt, 1, &r);
  ccrint(Isockt, 1, &c);
  // The product is formed in 64 bits because two valid int counts can exceed an int: 70000 x 70000
  // is 4.9 billion.
  int64_t total = static_cast<int64_t>(r) * c;
  bool ok = r == rows && c == 3;
  if (r <= 0 || c <= 0) total = 0;
  for (int64_t k = 0; k < total; ++k) {
    float v = 0.0f;
    // A failed read ends the loop at once; a wrong shape does not, since its values still have to
    // be taken off the socket.
    if (ccrflt(Isockt, 1, &v) != 0) return -1;
    if (ok) flat[k] = v;
  }
  return ok ? 0 : -1;
}

int particle_trace() {
  int seed_count = 0;
  ccrint(Isockt, 1, &seed_count);
  bool bad = seed_count < 0 || seed_count > TRACE_MAX_SEEDS;
  // The spare entry keeps both vectors non-empty when there are zero seeds.
  size_t cap = bad ? 1 : static_cast<size_t>(seed_count) + 1;
  std::vector<float> seeds, times;
  try {
    seeds.resize(3 * cap);
    times.resize(cap);
  } catch (const std::bad_alloc&) {
    CX_FAIL(CXE_MEMORY, "particle_trace - xyzloc", D2FASTCALLOC_BLOCK_FAILED);
    bad = true;
    seeds.assign(3, 0.0f);
    times.assign(1, 0.0f);
  }
  // A bad count asks for -1 rows, so the values are read but not stored. With zero seeds a shape
  // mismatch such as 0 by 0 is tolerated here, and the request is refused further down, where no
  // seeds are left.
  if (recv_seed_rows(bad ? -1 : seed_count, seeds.data()) != 0 && !(seed_count == 0 && !bad)) bad = true;
  int nt = 0;
  if (ccrfln(Isockt, 1, times.data(), bad ? 0 : seed_count, &nt) != 0 || nt != seed_count) bad = true;
  TraceRequest rq;
  int surface = 0, npart = 0;
  float offset = 0.0f;
  ccrint(Isockt, 1, &rq.trace_kind);
  ccrint(Isockt, 1, &rq.velocity_var);
  for (float& f : rq.velocity_factors) ccrflt(Isockt, 1, &f);
  ccrint(Isockt, 1, &rq.steps_per_element);
  ccrflt(Isockt, 1, &rq.grow_angle);
  ccrflt(Isockt, 1, &rq.halve_angle);
  ccrflt(Isockt, 1, &rq.rotation_angle);
  ccrflt(Isockt, 1, &rq.max_trace_time);
  ccrint(Isockt, 1, &rq.trace_direction);
  ccrint(Isockt, 1, &surface);
  ccrflt(Isockt, 1, &offset);
  ccrint(Isockt, 1, &npart);
  static int parts[MAXPART];
  int got = 0;
  if (ccrinn(Isockt, 1, parts, MAXPART, &got) != 0) bad = true;
  if (rq.velocity_var < 1 || rq.velocity_var > MAX_VELOCITY_VAR) bad = true;
  // Refusal waits until the last field has been read; an earlier exit would leave the rest of the
  // request on the socket, to be taken for the next command.
  if (bad) {
    refuse();
    return 0;
  }
  // Must precede the drop, which looks at the adjusted times and closes the gaps in seeds and
  // times together.
  adjust_begtime(times.data(), rq.velocity_var, seed_count);
  seed_count = drop_undefined(seed_count, seeds.data(), times.data());
  if (seed_count == 0) {
    refuse();
    return 0;
  }
  // Slots overwrite client numbers in the same array; kept stays at or below i, so no unread
  // number is lost.
  int kept = 0;
  for (int i = 0; i < got; ++i) {
    int s = slot_of(parts[i]);
    if (s != -1 && traceable(Parts[s])) parts[kept++] = s;
  }
  if (kept == 0) {
    CX_FAIL(CXE_CONDITION, "particle_trace", "Can't do traces on a copy part");
    refuse();
    return 0;
  }
  if (vars_cinch_into_lists(0) == -1) {
    refuse();
    return 0;
  }
  static int slis[TRACE_LIST_LEN], vlis[TRACE_LIST_LEN];
  memset(slis, 0, sizeof slis);
  memset(vlis, 0, sizeof vlis);
  // Clamped to the array length, so the copies stay inside slis and vlis and the client is told
  // the same counts that the tracer gets.
  int ns = Vsum.numlissca < TRACE_LIST_LEN ? Vsum.numlissca : TRACE_LIST_LEN;
  int nv = Vsum.numlisvec < TRACE_LIST_LEN ? Vsum.numlisvec : TRACE_LIST_LEN;
  if (ns > 0) memcpy(slis, Vsum.scalis, sizeof(int) * ns);
  if (nv > 0) memcpy(vlis, Vsum.veclis, sizeof(int) * nv);
  ccsint(Isockt, ns);
  ccsint(Isockt, nv);
  if (ns) ccsinn(Isockt, slis, ns);
  if (nv) ccsinn(Isockt, vlis, nv);
  rq.nparts = kept;
  rq.plist = parts;
  rq.seed_count = seed_count;
  rq.seeds = seeds.data();
  rq.start_times = times.data();
  rq.ns = ns;
  rq.slis = slis;
  rq.nv = nv;
  rq.vlis = vlis;
  rq.report_flag = 1;
  if (surface == 0)
    do_traces(rq);
  else
    do_traces_skin(rq, offset);
  return 0;
}

namespace {

void fast_release() {
  FastTraceState& f = Fast_trace_state;
  free(f.seeds);
  free(f.start_times);
  free(f.plist);
  // Null pointers let a second release, or one before any start, free nothing.
  f.seeds = f.start_times = nullptr;
  f.plist = nullptr;
  f.present = 0;
  f.seed_count = f.nparts = f.ns = f.nv = 0;
}

void fast_start() {
  // The old request goes first, so an early return below leaves present at 0 and a later trace
  // call answers -1.
  fast_release();
  FastTraceState& f = Fast_trace_state;
  int seed_count = 0, npart = 0;
  float t0 = 0.0f;
  ccrint(Isockt, 1, &seed_count);
  ccrflt(Isockt, 1, &t0);
  ccrint(Isockt, 1, &f.velocity_var);
  for (float& x : f.velocity_factors) ccrflt(Isockt, 1, &x);
  ccrint(Isockt, 1, &f.steps_per_element);
  ccrflt(Isockt, 1, &f.grow_angle);
  ccrflt(Isockt, 1, &f.halve_angle);
  ccrflt(Isockt, 1, &f.rotation_angle);
  ccrflt(Isockt, 1, &f.max_trace_time);
  ccrint(Isockt, 1, &f.trace_direction);
  ccrint(Isockt, 1, &npart);
  static int parts[MAXPART];
  int got = 0;
  bool bad = ccrinn(Isockt, 1, parts, MAXPART, &got) != 0;
  ccrint(Isockt, 1, &f.scalar_var);
  ccrint(Isockt, 1, &f.vector_var);
  if (bad || seed_count < 0 || seed_count > TRACE_MAX_SEEDS || f.velocity_var < 1 ||
      f.velocity_var > MAX_VELOCITY_VAR)
    return;
  size_t n = static_cast<size_t>(seed_count) + 1;
  f.seeds = D1CALLOC(float, 3 * n, "particle_traces-1");
  // Each allocation is tried only when the one before it succeeded, so testing plist alone covers
  // all three.
  f.start_times = f.seeds ? D1CALLOC(float, n, "fast_particle_trace - begtime") : nullptr;
  f.plist = f.start_times ? D1CALLOC(int, static_cast<size_t>(got) + 1, "fast_particle_trace - plist") : nullptr;
  if (!f.plist) {
    fast_release();
    return;
  }
  // One start time serves all seeds; their positions arrive later, with each trace call, and must
  // match seed_count rows.
  for (int i = 0; i < seed_count; ++i) f.start_times[i] = t0;
  adjust_begtime(f.start_times, f.velocity_var, seed_count);
  f.seed_count = drop_undefined(seed_count, f.seeds, f.start_times);
  for (int i = 0; i < got; ++i) {
    int s = slot_of(parts[i]);
    if (s != -1) f.plist[f.nparts++] = s;
  }
  if (f.nparts == 0) DISPERR("Can't do traces on a copy part\n");
  f.ns = f.nv = 0;
  if (f.nparts > 0) {
    memset(f.slis, 0, sizeof f.slis);
    memset(f.vlis, 0, sizeof f.vlis);
    // -1 means no variable of that kind, so each list holds one entry or none.
    if (f.scalar_var != -1) f.slis[f.ns++] = f.scalar_var;
    if (f.vector_var != -1) f.vlis[f.nv++] = f.vector_var;
  }
  f.present = 1;
}

void fast_trace() {
  FastTraceState& f = Fast_trace_state;
  int rows = f.present ? f.seed_count : -1;
  static float dummy[3];
  // The positions are read even when no request is stored, which keeps the socket in step; rows is
  // then -1 and nothing is written to dummy.
  if (recv_seed_rows(rows, f.present ? f.seeds : dummy) != 0 || !f.present) {
    ccsint(Isockt, -1);
    return;
  }
  if (f.seed_count == 0) {
    ccsint(Isockt, -1);
    return;
  }
  TraceRequest rq;
  rq.nparts = f.nparts;
  rq.plist = f.plist;
  rq.seed_count = f.seed_count;
  rq.seeds = f.seeds;
  rq.start_times = f.start_times;
  rq.trace_kind = 0;
  rq.velocity_var = f.velocity_var;
  memcpy(rq.velocity_factors, f.velocity_factors, sizeof rq.velocity_factors);
  rq.steps_per_element = f.steps_per_element;
  rq.grow_angle = f.grow_angle;
  rq.halve_angle = f.halve_angle;
  rq.rotation_angle = f.rotation_angle;
  rq.max_trace_time = f.max_trace_time;
  rq.trace_direction = f.trace_direction;
  rq.ns = f.ns;
  rq.slis = f.slis;
  rq.nv = f.nv;
  rq.vlis = f.vlis;
  rq.report_flag = 0;
  do_traces(rq);
  // The part count left in the request after the trace is kept, so the next trace call starts from
  // it.
  f.nparts = rq.nparts;
}

}  // namespace

// A mode other than 0, 1 or 2 reads nothing from the socket and still returns 0.
int fast_particle_trace(int mode) {
  if (mode == 0)
    fast_start();
  else if (mode == 1)
    fast_trace();
  else if (mode == 2)
    fast_release();
  return 0;
}

int trace_stop_element_comm() {
  ccrint(Isockt, 1, &Skin_trace_stop);
  return 0;
}
int trace_stop_numele_comm() {
  ccrint(Isockt, 1, &Skin_stop_element);
  return 0;
}
int velocity_min_comm() {
  ccrflt(Isockt, 1, &Vel_min);
  return 0;
}
int max_skin_segs_comm() {
  ccrint(Isockt, 1, &Max_seg_count);
  return 0;
}
