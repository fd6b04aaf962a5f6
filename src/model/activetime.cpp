/*
 * Turns an active time into a fractional step and a snapped time for each time span, and answers
 * the client commands that read or change spans and time sets. One conversion routine does the
 * work for every caller: it snaps near whole steps, applies the span's before, between and after
 * settings, and limits variables by the geometry's current step. That last input is shared state
 * in Tym, so the geometry spans must be moved before the variable spans. The command functions
 * exchange values over Isockt in a fixed order, where a count, id or flag tells the reader whether
 * more follows.
 */
#include "model/activetime.h"

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cinttypes>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "model/tsetvars.h"
#include "reading/geomnames.h"
#include "server/ccp.h"
#include "server/errors.h"
#include "server/flags.h"
#include "server/server.h"

extern char** environ;

const float Remainder_tol = 0.01f;
const float Remainder_tol1 = 0.99f;
const float Tstep_tol = 0.5f;

constexpr int ATTACH_POLL_MS = 1000;  // pause between tests for a step's data file
constexpr int STEP_DEFS_LEN = 13;     // three settings, five outside and five between flags

static TSPAN* geom_span(int side) { return side ? &Tym.meas_geom_span : &Tym.modl_geom_span; }
// Gives null for an id outside the table, but the set it returns may still be out of use, so the
// conversion tests it with tset_in_use before reading its times.
static TSET* geom_set(int side) {
  int id = side ? Tym.meas_geom_tset : Tym.modl_geom_tset;
  return (id >= 0 && id < MAX_SETS) ? Tym.set[id] : nullptr;
}

// Whole part of a step held as a float, clamped into 0..last.
static int whole_step(float s, int last) {
  // The negated test also catches NaN, which would pass a plain s < 0 check and reach the cast
  // with no defined result.
  if (!(s >= 0.0f)) return 0;
  if (s >= static_cast<float>(last)) return last;
  return static_cast<int>(s);
}

// The step and time that x gives in the span of (var, side, ts); false when undefined (step is
// Undef_value then, time x).
static bool get_tspan_step_and_time(float x, int var, int side, TSET* ts, float* step, float* time) {
  *step = Undef_value;
  *time = x;
  // Returning here leaves the outputs as Undef_value and x, which were stored first, so callers
  // may copy both without looking at the result.
  if (!tset_in_use(ts) || std::isnan(x)) return false;
  TSPAN* S = var == 0 ? geom_span(side) : (side ? &ts->meas_span : &ts->modl_span);
  const float* T = ts->sim_times;
  const int n = ts->n_steps;
  const int last = n - 1;

  // Geometry constraint of a variable span.
  bool geo = false;
  TSPAN* GS = geom_span(side);
  int g = 0, glast = 0;
  float gt0 = 0.0f, gt1 = 0.0f;
  int chg = 0;
  // Geometry spans (var 0) skip this block and depend on their own settings alone. A variable is
  // additionally bound to the geometry of the same side, through the step that geometry span holds
  // now.
  if (var == 1) {
    TSET* G = geom_set(side);
    if (tset_in_use(G)) {
      geo = true;
      glast = G->n_steps - 1;
      g = GS->cur_step == Undef_value ? 0 : whole_step(GS->cur_step, glast);
      // On the last geometry step gn equals g, so gt0 and gt1 are the same time and no later step
      // is read.
      int gn = g == glast ? g : g + 1;
      gt0 = G->sim_times[g];
      gt1 = G->sim_times[gn];
      chg = side ? Mgeom_change : Geom_change;
      // Where the geometry itself is undefined before its first or after its last step, the
      // variable is undefined too, whatever its own span allows.
      if ((x < G->sim_times[0] && GS->before_def == TSTEP_UNDEF) ||
          (x > G->sim_times[glast] && GS->after_def == TSTEP_UNDEF))
        return false;
    }
  }
  // With a change value of 2, a variable step may be used only if its time lies in the current
  // geometry interval, gt0 included and gt1 excluded. For geometry times 0, 10, 20 and g = 1,
  // steps at 10 or 15 pass, while 5 and 20 are refused. The first geometry step has no lower limit
  // and the last has no upper one.
  auto outside_geom_step = [&](float t) {
    return geo && chg == 2 && ((t < gt0 && g != 0) || (t >= gt1 && g != glast));
  };
  auto take = [&](int k) {
    *step = static_cast<float>(k);
    *time = T[k];
    return true;
  };

  // A single step has no following time to interpolate towards, so it is settled before anything
  // below reads T[k + 1].
  if (n == 1) {
    if ((x < T[0] && S->before_def == TSTEP_UNDEF) || (x > T[0] && S->after_def == TSTEP_UNDEF) ||
        outside_geom_step(T[0]))
      return false;
    return take(0);
  }
  // An exact hit on the first time is taken without the geometry test; only a time carried back
  // from before the first step has to pass it. The last step below works the same way.
  if (x <= T[0]) {
    if ((x < T[0] && S->before_def == TSTEP_UNDEF) || (x != T[0] && outside_geom_step(T[0]))) return false;
    return take(0);
  }
  if (x >= T[last]) {
    if ((x > T[last] && S->after_def == TSTEP_UNDEF) || (x != T[last] && outside_geom_step(T[last]))) return false;
    return take(last);
  }

  // Finds the last step at or before x. The loop runs to the end, so among equal times the later
  // step wins.
  int k = 0;
  for (int i = 0; i < n; ++i)
    if (T[i] <= x) k = i;
  if (k >= last) k = last - 1;  // unreachable for increasing times; keeps k + 1 in range
  // The differences are formed in double so that large, close times do not lose the fraction. With
  // T[k] = 2, T[k + 1] = 4 and x = 3, f is 0.5.
  const float f =
      static_cast<float>((static_cast<double>(x) - T[k]) / (static_cast<double>(T[k + 1]) - T[k]));
  // Snapping comes before the between setting, so a time very near a step is defined even in a
  // span that is undefined between steps. For steps at 0 and 10, x = 9.95 gives f = 0.995 and the
  // later step with time 10, and x = 0.05 gives the earlier step with time 0.
  if (f > Remainder_tol1) return take(k + 1);
  if (f <= Remainder_tol) return take(k);
  switch (S->between_def) {
    case TSTEP_NEAREST:
      // A fraction of exactly 0.5 goes to the later step.
      return take(f < Tstep_tol ? k : k + 1);
    case TSTEP_BEFORE:
      return take(k);
    case TSTEP_AFTER:
      return take(k + 1);
    default:
      break;
  }
  if (S->between_def == TSTEP_UNDEF) return false;
  // Reached only when the variable would interpolate: the nearest, before and after settings have
  // already returned a whole step and do not consult the geometry's between setting.
  if (var == 1 && geo && GS->between_def == TSTEP_UNDEF) return false;
  if (S->between_def != TSTEP_INTERP) return false;
  if (var == 1 && side == 0 && geo && Geom_change == 2) {
    // Never blend a variable across a step of a geometry whose connectivity changes.
    if (T[k] == gt0 && T[k + 1] == gt1) return take(k);
    // An interval that crosses or ends on a boundary of the current geometry step has no usable
    // value. With gt0 = 10 and gt1 = 20, the interval 12 to 16 is blended, 8 to 12 and 16 to 22
    // are undefined, and 10 to 20 was held at its first step just above.
    if ((g != 0 && T[k] < gt0 && gt0 <= T[k + 1]) || (T[k] < gt1 && gt1 <= T[k + 1])) return false;
  }
  *step = static_cast<float>(k) + f;
  *time = x;
  return true;
}

void set_tset_times(TSET* ts, int var, int side, float x) {
  // A geometry span is found without a set, so a null ts with var 0 still updates it, to
  // undefined; with a variable there is no span to write and the call does nothing.
  TSPAN* sp = var == 0 ? geom_span(side) : (ts ? (side ? &ts->meas_span : &ts->modl_span) : nullptr);
  if (!sp) return;
  float step, time;
  get_tspan_step_and_time(x, var, side, ts, &step, &time);
  // An undefined result is marked by cur_step alone, since cur_time then holds the requested x.
  // Readers have to test the step before trusting the time.
  sp->cur_step = step;
  sp->cur_time = time;
}

int set_active_time_backside(float x) {
  char text[64];
  int r;
  // The undefined time moves no span: every span keeps the step and time it had.
  if (x == Undef_value) {
    snprintf(text, sizeof text, "Undefined");
    r = UNDEF_TSTEP;
  } else if (tset_id_in_use(Tym.modl_geom_tset)) {
    // The geometry spans move first: every variable span reads the geometry's new step.
    set_tset_times(Tym.set[Tym.modl_geom_tset], 0, 0, x);
    if (tset_id_in_use(Tym.meas_geom_tset)) set_tset_times(Tym.set[Tym.meas_geom_tset], 0, 1, x);
    for (int id = 0; id <= Tym.max_set && id < MAX_SETS; ++id) {
      TSET* ts = Tym.set[id];
      if (!tset_in_use(ts)) continue;
      // Both flags are needed, and a set carrying the model and the measured flag has both of its
      // spans moved.
      if ((ts->flags & (TSET_VAR | TSET_MODEL)) == (TSET_VAR | TSET_MODEL)) set_tset_times(ts, 1, 0, x);
      if ((ts->flags & (TSET_VAR | TSET_MEAS)) == (TSET_VAR | TSET_MEAS)) set_tset_times(ts, 1, 1, x);
    }
    snprintf(text, sizeof text, "%f", static_cast<double>(x));
    r = 0;
  } else {
    CX_FAIL(CXE_CONDITION, "set_active_time_backside", "Undefined model-geometry time set");
    snprintf(text, sizeof text, "%f", static_cast<double>(x));
    r = CXE_CONDITION;
  }
  // The carriage return lets the next time overwrite this one, and without a newline the flush is
  // needed to make the text appear at once.
  printf("                    ==>Time: %s\r", text);
  fflush(stdout);
  return r;
}

int time_to_step(float x, int v, int side, float* step) {
  if (x == Undef_value) {
    CX_FAIL(CXE_CONDITION, "time_to_step", "Simulation time should NEVER be undefined here");
    *step = Undef_value;
    return UNDEF_TSTEP;
  }
  float time;
  // For a variable the answer also depends on the geometry span's current step, so the same x can
  // give another result after the active time has moved.
  bool ok = get_tspan_step_and_time(x, v < 1 ? 0 : 1, side, get_tset_ptr(v, side), step, &time);
  return ok ? 0 : UNDEF_TSTEP;
}

float step_to_time(float s, int v, int side) {
  TSET* ts = get_tset_ptr(v, side);
  if (!tset_in_use(ts)) return Undef_value;
  const int last = ts->n_steps - 1;
  const int i = whole_step(s, last);
  const float* T = ts->sim_times;
  // On the last step, or in a set of one step, there is no later time to interpolate towards.
  // Otherwise s = 2.25 with T[2] = 4 and T[3] = 8 gives 5.
  if (i + 1 >= ts->n_steps) return T[i];
  return T[i] + (s - static_cast<float>(i)) * (T[i + 1] - T[i]);
}

void adjust_begtime(float* times, int v, int n) {
  TSET* ts = get_tset_ptr(v, 0);
  for (int i = 0; i < n; ++i) {
    float step, time;
    if (times[i] != Undef_value && get_tspan_step_and_time(times[i], v < 1 ? 0 : 1, 0, ts, &step, &time))
      times[i] = time;
    else
      times[i] = Undef_value;
  }
}

static TSPAN* span_of(int v, int side) { return get_tspan_ptr(v, side, get_tset_ptr(v, side)); }

float get_tspan_cur_step(int v, int side) {
  TSPAN* sp = span_of(v, side);
  return sp ? sp->cur_step : Undef_value;
}

void set_tspan_cur_step(int v, int side, float value) {
  // Writes the step only; cur_time keeps its old value, so a caller that needs a matching pair
  // must set both.
  if (TSPAN* sp = span_of(v, side)) sp->cur_step = value;
}

float get_tspan_cur_time(int v, int side) {
  TSPAN* sp = span_of(v, side);
  return sp ? sp->cur_time : Undef_value;
}

void set_tspan_cur_time(int v, int side, float value) {
  if (TSPAN* sp = span_of(v, side)) sp->cur_time = value;
}

int get_current_tstep(int v, int side, int* step, float* fraction) {
  TSPAN* sp = span_of(v, side);
  if (!sp || sp->cur_step == Undef_value) {
    *step = 0;
    *fraction = 0.0f;
    return UNDEF_TSTEP;
  }
  const float c = sp->cur_step;
  // The upper bound keeps the cast defined and leaves room for the increment below.
  int s = c >= 0.0f && c < static_cast<float>(INT_MAX / 2) ? static_cast<int>(c) : 0;
  float f = c - static_cast<float>(s);
  // Rounds up as the conversion does, so a stored 3.995 reads as step 4 with fraction 0 and not as
  // a blend that is nearly all step 4.
  if (f > Remainder_tol1) {
    ++s;
    f = 0.0f;
  }
  *step = cycle_step(v, side, s);
  *fraction = f;
  // Step and fraction are filled in even when Cx_err is not 0, and an error already standing there
  // is returned as well.
  return Cx_err;
}

int cycle_step(int v, int side, int s) {
  TSET* ts = get_tset_ptr(v, side);
  if (!ts) return s;
  const int n = ts->n_steps;
  const int c = ts->cycles > 1 ? ts->cycles : 1;
  // Recovers the steps of one cycle from the repeated total, which set_num_time_cycles makes (m -
  // 1) * c + 1. With 13 steps in 3 cycles m is 5 and the period 4, because the last step of a
  // cycle is also the first of the next: step 9 wraps to 1 and step 4 to 0. The sum is 64-bit
  // because n + c - 1 could pass the int range.
  const int m = static_cast<int>((int64_t{n} + c - 1) / c);
  // One step per cycle has nothing to wrap: it is always step 0.
  const int period = c == 1 ? m : m - 1;
  if (period <= 0) return 0;
  return s % period;
}

int undef_time_span(int v, int side, int region) {
  TSPAN* gs = geom_span(side);
  TSPAN* sp = v < 1 ? gs : span_of(v, side);
  // A missing span or an unknown region counts as defined, so only an explicit undefined setting
  // makes the result 1.
  auto undef = [&](const TSPAN* p) {
    if (!p) return false;
    switch (region) {
      case -1:
        return p->before_def == TSTEP_UNDEF;
      case 0:
        return p->between_def == TSTEP_UNDEF;
      case 1:
        return p->after_def == TSTEP_UNDEF;
      default:
        return false;
    }
  };
  return (undef(gs) || undef(sp)) ? 1 : 0;
}

// Attached simulation ----------------------------------------------------------------------------

// True when the client link has closed. Waits up to ms for the link to show something.
static bool client_link_closed(int ms) {
  int fd = ccpgfd(Isockt);
  if (fd < 0) {
    // With no descriptor to watch, the call still uses up the pause, so the loop waiting for a
    // file does not spin.
    poll(nullptr, 0, ms);
    return false;
  }
  // A peer that shut its side shows POLLRDHUP even with commands still unread.
  pollfd p = {fd, POLLIN | POLLRDHUP, 0};
  int r = poll(&p, 1, ms);
  if (r <= 0) return false;
  if (p.revents & (POLLHUP | POLLRDHUP | POLLERR | POLLNVAL)) return true;
  char c;
  // Peeking leaves the byte in the socket for the code that reads commands, and a result of 0
  // means the peer has closed its side.
  ssize_t got = recv(fd, &c, 1, MSG_PEEK | MSG_DONTWAIT);
  if (got == 0) return true;
  // The client already sent more; the link is alive, so wait out the pause before testing again.
  poll(nullptr, 0, ms);
  return false;
}

// Runs "timeNNNNN_system" of the working directory and waits for it; no shell is involved.
static void run_step_script(int64_t number) {
  char name[64];
  // The number is padded to five digits, so 7 gives ./time00007_system; the leading ./ ties the
  // name to the working directory.
  snprintf(name, sizeof name, "./time%.5" PRId64 "_system", number);
  chmod(name, 0755);
  char* argv[] = {name, nullptr};
  // The script must not hold the client link open.
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (Sockt_tbl && Isockt >= 0 && Isockt < Sockt_cnt) {
    const SOCKT& r = Sockt_tbl[Isockt];
    const int fds[] = {r.sock, r.send_fd, r.recv_fd, r.probe_fd};
    for (int i = 0; i < 4; ++i) {
      bool seen = false;
      for (int j = 0; j < i; ++j) seen = seen || fds[j] == fds[i];
      // Standard streams stay open for the script. Repeated or already closed descriptors are left
      // out because closing one that is not open can make the spawn itself fail.
      if (fds[i] > 2 && !seen && fcntl(fds[i], F_GETFD) != -1) posix_spawn_file_actions_addclose(&actions, fds[i]);
    }
  }
  pid_t pid;
  int rc = posix_spawn(&pid, name, &actions, nullptr, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  // posix_spawn returns the error number itself, so rc and not errno goes to strerror. Adding 2 to
  // the name drops the ./ from the message.
  if (rc != 0) {
    char detail[128];
    snprintf(detail, sizeof detail, "Starting %s: %s", name + 2, strerror(rc));
    CX_WARNING("set_active_time", detail);
    return;
  }
  int status;
  // A signal can interrupt the wait, so it is repeated until the child has been collected; its
  // exit status is not used.
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
}

static void wait_for_step_file(int64_t number) {
  char name[64];
  snprintf(name, sizeof name, "time%.5" PRId64 "_available", number);
  while (access(name, R_OK) != 0) {
    // The check doubles as the pause between tests. There is no time limit: the wait ends when the
    // file becomes readable or the client link closes, and the caller is not told which.
    if (client_link_closed(ATTACH_POLL_MS)) return;
  }
}

static void attached_simulation_step(float t) {
  // Written so that NaN fails it too; the limits keep the cast and the step arithmetic below in
  // range.
  if (!(t > -1.0e9f && t < 1.0e9f)) return;  // no step number for such a time
  int64_t s = static_cast<int64_t>(t);
  // Rounds to the nearest step with an exact half going down: 3.5 gives 3 and 3.6 gives 4.
  if (static_cast<double>(t) - static_cast<double>(s) > 0.5) ++s;
  TSET* mg = geom_set(0);
  const int64_t b = mg ? mg->fname_beg : 1;
  const int64_t d = mg ? mg->fname_inc : 1;
  // The script carries the number of the step before the one waited for. With b = 10, d = 5 and s
  // = 3 it runs number 20, then waits for file 25. Steps up to 1 run no script.
  if (s > 1) run_step_script(b + d * (s - 1));
  wait_for_step_file(b + d * s);
}

// Client commands --------------------------------------------------------------------------------

static float span_time_reply(const TSPAN& sp) { return sp.cur_step == Undef_value ? Undef_value : sp.cur_time; }

int tset_var_usage(int id, int meas_named, int* m_used, int* e_used) {
  *m_used = 0;
  *e_used = 0;
  for (int v = 1; v <= tv_highest(); ++v) {
    if (!tv_used(v)) continue;
    const int origin = tv_origin(v);
    if ((origin & (VAR_ORIGIN_COMPUTED | VAR_ORIGIN_MODEL)) && tv_tset(v, 0) == id) *m_used = 1;
    if (meas_named && (origin & VAR_ORIGIN_MEAS) && tv_tset(v, 1) == id) *e_used = 1;
  }
  return *m_used || *e_used;
}

int set_active_time() {
  float t = 0.0f;
  ccrflt(Isockt, 1, &t);
  Tym.active_time = t;
  // The wait comes before any span moves, so the spans change only once the step's file is there
  // or the link has closed.
  if (Attach_to_simulation) attached_simulation_step(t);
  const int r = set_active_time_backside(t);
  int count = 0;
  if (r == 0)
    for (int id = 0; id <= Tym.max_set && id < MAX_SETS; ++id)
      if (tset_in_use(Tym.set[id])) ++count;
  // A count of 0 ends the reply, and that is also what the client gets when the time was undefined
  // or no model geometry was in use.
  ccsint(Isockt, count);
  if (count > 0) {
    const bool meas_named = Meas_geom_name[0] != '\0';
    ccsint(Isockt, Tym.modl_geom_tset);
    ccsflt(Isockt, span_time_reply(Tym.modl_geom_span));
    if (meas_named) {
      ccsint(Isockt, Tym.meas_geom_tset);
      ccsflt(Isockt, span_time_reply(Tym.meas_geom_span));
    } else {
      // The -1 takes the place of the set id and no time follows it.
      ccsint(Isockt, -1);
    }
    for (int id = 0; id <= Tym.max_set && id < MAX_SETS; ++id) {
      TSET* ts = Tym.set[id];
      if (!tset_in_use(ts)) continue;
      int m_used, e_used;
      tset_var_usage(id, meas_named, &m_used, &e_used);
      ccsint(Isockt, id);
      ccsint(Isockt, m_used);
      // The flag just sent tells the client whether a time follows, so flag and value must stay
      // paired.
      if (m_used) ccsflt(Isockt, span_time_reply(ts->modl_span));
      ccsint(Isockt, e_used);
      if (e_used) ccsflt(Isockt, span_time_reply(ts->meas_span));
    }
  }
  printf("\n");
  fflush(stdout);
  return r;
}

void send_client_tspan_step_defs(int var, int side, int id) {
  // An unknown set is answered from this zeroed span, so the client still receives the full list
  // and a time and the exchange stays in step.
  TSPAN empty = {};
  TSPAN* sp;
  if (var == 0)
    sp = geom_span(side);
  else
    sp = (id >= 0 && id < MAX_SETS && Tym.set[id]) ? (side ? &Tym.set[id]->meas_span : &Tym.set[id]->modl_span)
                                                    : &empty;
  int defs[STEP_DEFS_LEN];
  defs[0] = sp->before_def;
  defs[1] = sp->between_def;
  defs[2] = sp->after_def;
  for (int i = 0; i < TSPAN_NDEFS; ++i) {
    defs[3 + i] = sp->outside_allowed[i];
    defs[3 + TSPAN_NDEFS + i] = sp->between_allowed[i];
  }
  ccsinn(Isockt, defs, STEP_DEFS_LEN);
  ccsflt(Isockt, sp->cur_time);
}

// Description, step count and times of one set, when the client wants them.
static void send_tset_times(int id) {
  TSET* ts = (id >= 0 && id < MAX_SETS) ? Tym.set[id] : nullptr;
  const char* desc = ts ? ts->desc : "";
  const int n = tset_in_use(ts) ? ts->n_steps : 0;
  ccsstr(Isockt, desc, static_cast<int>(strnlen(desc, TSET_DESC_LEN - 1)));
  ccsint(Isockt, n);
  ccsfln(Isockt, n ? ts->sim_times : nullptr, n);
}

// A failed read counts as "not wanted", so nothing optional is sent to a link that no longer
// answers.
static int recv_want() {
  int want = 0;
  if (ccrint(Isockt, 1, &want) != 0) return 0;
  return want;
}

int get_time_steps() {
  if (init_tset_spans() != 0) {
    CX_ERROR("get_time_steps", "initializing time set spans");
    ccsint(Isockt, -1);
    return -1;
  }
  ccsint(Isockt, 1);
  const bool meas_named = Meas_geom_name[0] != '\0';
  // The count and the sending loop must use this same test, or the client would expect a different
  // number of sets than it gets.
  auto listed = [&](int id) {
    if (!tset_in_use(Tym.set[id])) return false;
    if (id == Tym.meas_geom_tset && !meas_named) return false;
    if (id == Tym.modl_geom_tset || id == Tym.meas_geom_tset) return true;
    int m, e;
    return tset_var_usage(id, meas_named, &m, &e) != 0;
  };
  int count = 0;
  for (int id = 0; id <= Tym.max_set && id < MAX_SETS; ++id)
    if (listed(id)) ++count;
  ccsint(Isockt, count);

  ccsint(Isockt, Tym.modl_geom_tset);
  if (recv_want()) send_tset_times(Tym.modl_geom_tset);
  // Sent whether or not the client asked for the times; for the measured geometry below, the
  // definitions go out only with the times.
  send_client_tspan_step_defs(0, 0, Tym.modl_geom_tset);

  if (meas_named) {
    ccsint(Isockt, Tym.meas_geom_tset);
    if (recv_want()) {
      send_tset_times(Tym.meas_geom_tset);
      send_client_tspan_step_defs(0, 1, Tym.meas_geom_tset);
    }
  } else {
    ccsint(Isockt, -1);
  }

  for (int id = 0; id <= Tym.max_set && id < MAX_SETS; ++id) {
    if (!listed(id)) continue;
    ccsint(Isockt, id);
    if (recv_want()) send_tset_times(id);
    int m_used, e_used;
    tset_var_usage(id, meas_named, &m_used, &e_used);
    ccsint(Isockt, m_used);
    if (m_used) send_client_tspan_step_defs(1, 0, id);
    ccsint(Isockt, e_used);
    if (e_used) send_client_tspan_step_defs(1, 1, id);
  }
  return 0;
}

int receive_timespan_info() {
  int count = 0;
  if (ccrint(Isockt, 1, &count) != 0) return -1;
  // An entry whose flags name no known span applies to the span of the entry before it, and the
  // first such entry falls back to the model geometry.
  TSPAN* prev = &Tym.modl_geom_span;
  for (int i = 0; i < count; ++i) {
    int id = 0, flags = 0, defs[3] = {0, 0, 0}, ndefs = 0;
    // A broken link ends the loop; a count from a dead link would otherwise spin on.
    if (ccrint(Isockt, 1, &id) != 0 || ccrint(Isockt, 1, &flags) != 0) return -1;
    // The settings are read before the target is chosen, so an entry that is skipped still leaves
    // the link at the start of the next one.
    const int rc = ccrinn(Isockt, 1, defs, 3, &ndefs);
    TSET* ts = (id >= 0 && id < MAX_SETS) ? Tym.set[id] : nullptr;
    TSPAN* sp;
    if ((flags & TSET_MODEL) && (flags & TSET_GEOM))
      sp = &Tym.modl_geom_span;
    else if ((flags & TSET_MEAS) && (flags & TSET_GEOM))
      sp = &Tym.meas_geom_span;
    else if ((flags & TSET_MODEL) && (flags & TSET_VAR))
      sp = ts ? &ts->modl_span : nullptr;
    else if ((flags & TSET_MEAS) && (flags & TSET_VAR))
      sp = ts ? &ts->meas_span : nullptr;
    else
      sp = prev;
    if (!sp) continue;  // names no set
    prev = sp;
    if (rc != 0 || ndefs != 3) continue;
    sp->before_def = defs[0];
    sp->between_def = defs[1];
    sp->after_def = defs[2];
  }
  return 0;
}

int set_num_time_cycles() {
  int c = 0;
  if (ccrint(Isockt, 1, &c) != 0) return -1;
  if (c < 1) return 0;
  for (int id = 0; id <= Tym.max_set && id < MAX_SETS; ++id) {
    TSET* ts = Tym.set[id];
    if (!ts || ts->kind != TSET_GIVEN || ts->cycles == c) continue;
    // A set without steps has nothing to repeat.
    if (ts->n_steps < 1 || !ts->sim_times) continue;
    const int old = ts->cycles > 1 ? ts->cycles : 1;
    const int m = static_cast<int>((int64_t{ts->n_steps} + old - 1) / old);
    // Neighbouring cycles share a step, so 5 steps in 3 cycles make 4 * 3 + 1 = 13. Going from 3
    // cycles to 2 first recovers m = 5 from the 13, then gives 9.
    const int64_t n = static_cast<int64_t>(m - 1) * c + 1;
    // The array is grown before the set claims the steps, so a failure leaves it consistent. A
    // count no set may hold is refused as a failed growth, before it sizes anything.
    if (n <= MAX_TSET_STEPS) alloc_sim_times(id, static_cast<int>(n));
    // Success of the growth is judged by the allocated size. Sets handled earlier in the loop keep
    // their new cycle count when a later one fails.
    if (n > MAX_TSET_STEPS || ts->sim_times_alloc < n) {
      if (n > MAX_TSET_STEPS) Cx_err = CXE_MEMORY;
      snprintf(Cx_err_msg, CX_ERR_MSG_LEN, "Setting sim-time array to %d cycles", c);
      CX_ERROR("set_num_time_cycles", Cx_err_msg);
      return -1;
    }
    ts->cycles = c;
    ts->n_steps = static_cast<int>(n);
    // One step per cycle: every cycle is that step, nothing to repeat.
    if (m < 2) continue;
    float* t = ts->sim_times;
    for (int r = 1; r < c; ++r)
      for (int k = 1; k < m; ++k) {
        const int64_t at = static_cast<int64_t>(m - 1) * r + k;
        // Each cycle repeats the increments of the first, which is never overwritten because at is
        // at least m. Times 0, 1, 3 in two cycles become 0, 1, 3, 4, 6.
        t[at] = t[at - 1] + (t[k] - t[k - 1]);
      }
  }
  return 0;
}

int send_nvc_tset_id() {
  int slot = 0;
  if (ccrint(Isockt, 1, &slot) != 0) return -1;
  // A slot that is negative or does not exist is answered with -1, so the client always gets one
  // int for a slot that was read.
  const int id = (slot >= 0 && tv_exists(slot)) ? tv_tset(slot, 0) : -1;
  ccsint(Isockt, id);
  return 0;
}
