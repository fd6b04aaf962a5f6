/*
 * Keeps the table of time sets in the global Tym and turns a dataset's times into spans with step
 * definitions. Sets are made by alloc_init_tsets, directly or through get_unused_tset, and grown
 * with alloc_sim_times and alloc_fname_nums. Lookups go from a variable slot and side, through the
 * variable table, to an id, a set or a span. Once times and variables are read, init_tset_spans
 * checks the geometry sets and the time order, settles whether the geometries change, gives spans
 * their definitions, labels the sets and adds the time constant. Errors travel through the shared
 * Cx_err.
 */
#include "model/timesets.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "model/activetime.h"
#include "model/tsetvars.h"
#include "model/vars.h"
#include "reading/fileset.h"
#include "reading/formats.h"
#include "reading/front.h"
#include "reading/geomnames.h"
#include "server/errors.h"

// Starts with the model geometry on set 1 and the measured geometry on set 0, the same two ids
// that free_tsets puts back.
TYM Tym = {1, 1, 0, 0, 0, 0, {}, {}, 0.0f, 1, {}};

static bool Tsets_cleared = false;  // the first valid alloc_init_tsets clears the pointers
// Entries allocated in each set's fname_nums (the record has no field for it).
static int Fname_nums_alloc[MAX_SETS];

// tv_tset gives -1 for a slot without a record, so an id from the variable table has to pass this
// test before it indexes Tym.set.
static bool valid_tset_id(int id) { return id >= 0 && id < MAX_SETS; }

// Once this holds, sim_times[0] and sim_times[n_steps - 1] can be read without further tests,
// which the set-up steps rely on. A record fresh from init_tset has n_steps 0 and so is not in
// use, whatever its kind.
bool tset_in_use(const TSET* ts) {
  return ts && ts->n_steps > 0 && ts->sim_times && ts->sim_times_alloc >= ts->n_steps &&
         (ts->kind == TSET_GIVEN || ts->kind == TSET_COMPOSED);
}

bool tset_id_in_use(int id) { return valid_tset_id(id) && tset_in_use(Tym.set[id]); }

// Makes the record for id or resets the one already there. The result is Cx_err, which is not
// cleared here, so an error left from before comes back too.
int alloc_init_tsets(int id, int kind) {
  if (id >= MAX_SETS || id < 0) {
    snprintf(Cx_err_msg, CX_ERR_MSG_LEN, "Time set id(%d) must be < MAX_SETS(%d)", id, MAX_SETS);
    CX_FAIL(CXE_MAXDIM, "alloc_init_tsets", Cx_err_msg);
    return Cx_err;
  }
  if (!Tsets_cleared) {
    for (TSET*& p : Tym.set) p = nullptr;
    for (int& n : Fname_nums_alloc) n = 0;
    Tsets_cleared = true;
  }
  const bool geom = id == Tym.modl_geom_tset || id == Tym.meas_geom_tset;
  TSET* ts = Tym.set[id];
  if (ts) {
    // An existing geometry set keeps its kind, steps and times, so asking for it again cannot wipe
    // what was stored in it.
    if (!geom) init_tset(id, kind);
  } else {
    ts = D1CALLOC(TSET, 1, "alloc_init_tsets");
    if (!ts) {
      snprintf(Cx_err_msg, CX_ERR_MSG_LEN, "Allocing (TSET*) Tym.set[%d]", id);
      CX_ERROR("alloc_init_tsets", Cx_err_msg);
      return Cx_err;
    }
    Tym.set[id] = ts;
    Fname_nums_alloc[id] = 0;
    init_tset(id, kind);
    if (geom) {
      // A geometry set is one step at time 0 until a reader says otherwise.
      ts->n_steps = 1;
      ts->sim_times = D1CALLOC(float, 1, "alloc_init_tsets");
      // On failure the record stays in the table with one step and no times. tset_in_use rejects
      // it, and for the model geometry verify_geom_tsets tries the allocation again.
      if (!ts->sim_times) {
        snprintf(Cx_err_msg, CX_ERR_MSG_LEN, "Allocating (float*) Tym.set[%d]->sim_times", id);
        CX_ERROR("alloc_init_tsets", Cx_err_msg);
        return Cx_err;
      }
      ts->sim_times_alloc = 1;
    }
  }
  // The set-up loops stop at max_set, so a set above it would be neither checked nor labelled.
  if (id > Tym.max_set) Tym.max_set = id;
  return Cx_err;
}

// Leaves sim_times, fname_nums and their capacities alone, so a reused set can fill its old arrays
// again. With n_steps at 0 the old times no longer count.
void init_tset(int id, int kind) {
  if (!valid_tset_id(id) || !Tym.set[id]) return;
  TSET* ts = Tym.set[id];
  ts->kind = kind;
  ts->flags = 0;
  ts->cycles = 1;
  ts->n_steps = 0;
  // With both values at 1, steps 0, 1 and 2 go with file-name numbers 1, 2 and 3.
  ts->fname_beg = 1;
  ts->fname_inc = 1;
  ts->modl_span = TSPAN{};
  ts->meas_span = TSPAN{};
  ts->desc[0] = '\0';
  ts->own_desc = 0;
}

void free_tsets(int all) {
  // With all at 0, set 0 survives; it is also the id that the measured geometry goes back to
  // below.
  for (int id = all ? 0 : 1; id < MAX_SETS; ++id) {
    TSET* ts = Tym.set[id];
    if (!ts) continue;
    free(ts->sim_times);
    free(ts->fname_nums);
    free(ts);
    Tym.set[id] = nullptr;
    Fname_nums_alloc[id] = 0;
  }
  Tym.cur_set = Tym.modl_geom_tset;
  Tym.modl_geom_tset = 1;
  Tym.meas_geom_tset = 0;
  Tym.time_const_meas = 0;
  Tym.time_const_meas_var = 0;
  Tym.time_const_modl_var = 0;
  Tym.modl_geom_span = TSPAN{};
  Tym.meas_geom_span = TSPAN{};
  Tym.max_set = 0;
}

static int fail_no_tset(const char* func, int id) {
  snprintf(Cx_err_msg, CX_ERR_MSG_LEN, "Time set id(%d) names no time set", id);
  CX_FAIL(CXE_CONDITION, func, Cx_err_msg);
  return Cx_err;
}

// Grows the time array to n entries and never shrinks it; n_steps is left for the caller to set.
// With room for 10 times, a request for 8 changes nothing, while one for 25 keeps the first 10 and
// raises the capacity to 25.
int alloc_sim_times(int id, int n) {
  if (!valid_tset_id(id) || !Tym.set[id]) return fail_no_tset("alloc_sim_times", id);
  TSET* ts = Tym.set[id];
  // With a capacity of 0 or more, a zero or negative n also ends here, so the casts to size_t
  // below see positive counts only.
  if (ts->sim_times_alloc >= n) return Cx_err;
  bool ok;
  if (!ts->sim_times) {
    ts->sim_times = D1CALLOC(float, static_cast<size_t>(n), "alloc_sim_times");
    ok = ts->sim_times != nullptr;
  } else {
    ok = D1REALLOC(ts->sim_times, static_cast<size_t>(ts->sim_times_alloc), static_cast<size_t>(n),
                   "alloc_sim_times");
  }
  if (!ok) {
    snprintf(Cx_err_msg, CX_ERR_MSG_LEN, "Allocating (float*) Tym.set[%d]->sim_times", id);
    CX_ERROR("alloc_sim_times", Cx_err_msg);
    return Cx_err;  // a kept old array keeps its old capacity
  }
  ts->sim_times_alloc = n;
  return Cx_err;
}

// The capacity comes from Fname_nums_alloc because n_steps may have changed since the list was
// made: a list for 10 steps is extended when the set has 25 and kept as it is when the set has 5.
int alloc_fname_nums(int id) {
  if (!valid_tset_id(id) || !Tym.set[id]) return fail_no_tset("alloc_sim_times", id);
  TSET* ts = Tym.set[id];
  if (ts->n_steps < 1) return Cx_err;
  if (ts->fname_nums && Fname_nums_alloc[id] >= ts->n_steps) return Cx_err;
  // A set that gained steps since its list was made gets a longer list, so readers can fill one
  // number per step.
  bool ok;
  if (!ts->fname_nums) {
    ts->fname_nums = D1CALLOC(int32_t, static_cast<size_t>(ts->n_steps), "alloc_sim_times");
    ok = ts->fname_nums != nullptr;
  } else {
    ok = D1REALLOC(ts->fname_nums, static_cast<size_t>(Fname_nums_alloc[id]), static_cast<size_t>(ts->n_steps),
                   "alloc_sim_times");
  }
  if (!ok) {
    snprintf(Cx_err_msg, CX_ERR_MSG_LEN, "Allocating (int*) Tym.set[%d]->fname_nums", id);
    CX_ERROR("alloc_sim_times", Cx_err_msg);
    return Cx_err;
  }
  // Raised only after the allocation worked, so after a failure the next call still knows the true
  // size of the old list.
  Fname_nums_alloc[id] = ts->n_steps;
  return Cx_err;
}

// Searches upward from 0 and takes the first id that lies above max_set, has no record or is
// marked TSET_FREE. With the geometries on their starting ids 1 and 0, the first set handed out is
// 2.
int get_unused_tset(int kind) {
  int id = MAX_SETS;
  for (int i = 0; i < MAX_SETS; ++i) {
    // The geometry ids are never handed out: alloc_init_tsets leaves those records alone, and a
    // missing geometry set is remade by the set-up.
    if (i == Tym.modl_geom_tset || i == Tym.meas_geom_tset) continue;
    if (i > Tym.max_set || !Tym.set[i] || Tym.set[i]->kind == TSET_FREE) {
      id = i;
      break;
    }
  }
  // When no id was free, id is still MAX_SETS: cur_set then holds 302 and alloc_init_tsets reports
  // the error. Check the result before using cur_set as an index.
  Tym.cur_set = id;
  return alloc_init_tsets(id, kind);
}

// Can give -1 for a slot without a record; get_tset_ptr turns such an id into null.
int get_tset_index(int v, int side) {
  if (v < 1) return side ? Tym.meas_geom_tset : Tym.modl_geom_tset;
  return tv_tset(v, side);
}

TSET* get_tset_ptr(int v, int side) {
  int id = get_tset_index(v, side);
  return valid_tset_id(id) ? Tym.set[id] : nullptr;
}

int get_tset_nsteps(int v, int side) {
  TSET* ts = get_tset_ptr(v, side);
  return ts ? ts->n_steps : 0;
}

// Geometry spans live in Tym, apart from the two spans inside a set, so a geometry and variables
// that share one set each keep their own position in time. ts is not looked at for a geometry.
TSPAN* get_tspan_ptr(int v, int side, TSET* ts) {
  if (v < 1) return side ? &Tym.meas_geom_span : &Tym.modl_geom_span;
  if (!ts) return nullptr;
  return side ? &ts->meas_span : &ts->modl_span;
}

// Default step definitions, one row of the table per kind of span.
struct StepDefs {
  // In the two arrays the index is a TSTEP_ value and 1 means allowed. The between_allowed row {0,
  // 1, 1, 1, 1} of GEOM_INTERP offers everything but TSTEP_UNDEF, while its outside_allowed row
  // {0, 0, 1, 0, 0} offers only the nearest step.
  int before, between, after;
  int between_allowed[TSPAN_NDEFS];
  int outside_allowed[TSPAN_NDEFS];
};
static constexpr StepDefs GEOM_INTERP = {2, 1, 2, {0, 1, 1, 1, 1}, {0, 0, 1, 0, 0}};
static constexpr StepDefs GEOM_STATIC = {2, 2, 2, {0, 0, 1, 0, 0}, {0, 0, 1, 0, 0}};
// Between two steps only TSTEP_BEFORE is offered, so the geometry holds each step until the next
// one and is not interpolated.
static constexpr StepDefs GEOM_CONN = {2, 3, 2, {0, 0, 0, 1, 0}, {0, 0, 1, 0, 0}};
static constexpr StepDefs MGEOM_MOVING = {0, 1, 0, {1, 1, 1, 1, 1}, {1, 0, 1, 0, 0}};
static constexpr StepDefs VAR_ONE = {2, 2, 2, {0, 0, 1, 0, 0}, {1, 0, 1, 0, 0}};
static constexpr StepDefs MVAR_MANY = {2, 1, 2, {1, 1, 1, 1, 1}, {1, 0, 1, 0, 0}};
// Times outside the range are undefined by default, whereas MVAR_MANY takes the nearest end step.
static constexpr StepDefs EVAR_MANY = {0, 1, 0, {1, 1, 1, 1, 1}, {1, 0, 1, 0, 0}};

static void apply_defs(TSPAN* sp, const StepDefs& d) {
  sp->before_def = d.before;
  sp->between_def = d.between;
  sp->after_def = d.after;
  for (int i = 0; i < TSPAN_NDEFS; ++i) {
    sp->between_allowed[i] = d.between_allowed[i];
    sp->outside_allowed[i] = d.outside_allowed[i];
  }
}

// For a geometry, ts supplies only the step count and the definitions go into the span in Tym.
// Geom_change and Mgeom_change are read here, so both must be settled first.
void init_tspan_step_defs(int var, int side, TSET* ts) {
  if (!ts || ts->n_steps < 1) return;
  const bool one = ts->n_steps == 1;
  if (var == 0) {
    if (side == 0) {
      // A single step leaves nothing to interpolate, so it counts as static whatever Geom_change
      // says.
      if (one || Geom_change == 0)
        apply_defs(&Tym.modl_geom_span, GEOM_STATIC);
      else if (Geom_change == 1)
        apply_defs(&Tym.modl_geom_span, GEOM_INTERP);
      else
        apply_defs(&Tym.modl_geom_span, GEOM_CONN);
    } else {
      apply_defs(&Tym.meas_geom_span, (one || Mgeom_change == 0) ? GEOM_STATIC : MGEOM_MOVING);
    }
    return;
  }
  if (side == 0)
    apply_defs(&ts->modl_span, one ? VAR_ONE : MVAR_MANY);
  else
    apply_defs(&ts->meas_span, one ? VAR_ONE : EVAR_MANY);
}

// Set-up -----------------------------------------------------------------------------------------

static int verify_geom_tsets() {
  const int modl = Tym.modl_geom_tset;
  if (!valid_tset_id(modl)) {
    snprintf(Cx_err_msg, CX_ERR_MSG_LEN, "Time set id(%d) must be < MAX_SETS(%d)", modl, MAX_SETS);
    CX_FAIL(CXE_MAXDIM, "verify_geom_tsets", Cx_err_msg);
    return Cx_err;
  }
  TSET* mg = Tym.set[modl];
  if (!mg) {
    // Cx_err may already hold an older error, so only a change in it, or a set that is still
    // missing, counts as a failure here.
    int before = Cx_err;
    alloc_init_tsets(modl, TSET_GIVEN);
    if (!Tym.set[modl] || Cx_err != before) {
      CX_ERROR("verify_geom_tsets", "Allocating model-geometry time set");
      return Cx_err;
    }
    return 0;
  }
  if (!mg->sim_times) {
    int n = mg->n_steps > 1 ? mg->n_steps : 1;
    alloc_sim_times(modl, n);
    if (!mg->sim_times || mg->sim_times_alloc < n) {
      CX_ERROR("verify_geom_tsets", "Allocating model-geometry time values");
      return Cx_err;
    }
    mg->sim_times[0] = 0.0f;
  }
  const int meas = Tym.meas_geom_tset;
  if (meas != modl && Meas_geom_name[0] && valid_tset_id(meas) && Tym.set[meas]) {
    TSET* eg = Tym.set[meas];
    // True for a measured set that is empty, or for set 0 with a single step. The measured
    // geometry then shares the model geometry's set, and the used measured variables are moved
    // along so that they stay on the same times.
    if ((eg->n_steps == 0 && !eg->sim_times) || (meas == 0 && eg->n_steps == 1 && mg->n_steps >= 1)) {
      Tym.meas_geom_tset = modl;
      for (int v = 1; v <= tv_highest(); ++v)
        if (tv_used(v) && (tv_origin(v) & VAR_ORIGIN_MEAS)) tv_set_tset(v, 1, modl);
    }
  }
  return 0;
}

static int verify_increasing_times() {
  for (int id = 0; id <= Tym.max_set && id < MAX_SETS; ++id) {
    TSET* ts = Tym.set[id];
    if (!tset_in_use(ts)) continue;
    const float* t = ts->sim_times;
    for (int j = 1; j < ts->n_steps; ++j) {
      // Written as a negation so that a NaN fails too. Times 0, 1, 1 stop at j = 2 with the
      // message t[2:1]={1,1}.
      if (!(t[j] > t[j - 1])) {
        snprintf(Cx_err_msg, CX_ERR_MSG_LEN, "Descending/duplicate ordered time values: t[%d:%d]={%g,%g}", j, j - 1,
                 static_cast<double>(t[j]), static_cast<double>(t[j - 1]));
        CX_FAIL(CXE_SEQUENCE, "verify_increasing_times", Cx_err_msg);
        return Cx_err;
      }
    }
    // Later steps add bits to the flags, so those of an earlier set-up must go first.
    ts->flags = 0;
  }
  return 0;
}

// Case format: whether a geometry does not change over time.
static bool case_geom_static(const TSET* ts, const char* name, int measured) {
  if (ts->n_steps == 1) return true;
  // One step per file: a name without a '*' run names the same file at every step.
  if (!T1file.single_file) return strchr(name, '*') == nullptr;
  const int fset = measured ? T1file.meas_geom_set : T1file.modl_geom_set;
  const int borrowed = measured ? T1file.meas_geom_borrowed : T1file.modl_geom_borrowed;
  // A geometry without a usable file set, or with a borrowed one, counts as static whatever its
  // step count.
  if (fset <= 0 || fset >= MAX_FSETS || !T1file.set[fset] || borrowed) return true;
  const OTFSET* fs = T1file.set[fset];
  return fs->nfiles == 1 && fs->nalloc == 1;
}

// Settles Geom_change and Mgeom_change and flags the geometry sets. In case format a geometry
// found to change gets 2, unless the value already was 1.
static void init_geom_tset_change() {
  float range0 = 0.0f, range1 = 0.0f;
  TSET* mg = tset_id_in_use(Tym.modl_geom_tset) ? Tym.set[Tym.modl_geom_tset] : nullptr;
  if (mg && mg->kind == TSET_GIVEN) {
    if (Data_format == DF_CASE) {
      if (case_geom_static(mg, Modl_geom_name, 0))
        Geom_change = 0;
      else if (Geom_change != 1)
        Geom_change = 2;
    }
    mg->flags = TSET_MODEL | TSET_GEOM;
    float g0 = mg->sim_times[0], g1 = mg->sim_times[mg->n_steps - 1];
    range0 = g0;
    range1 = g1;
    if (Geom_change == 0) {
      float v0 = 0.0f, v1 = 0.0f;
      // Only the highest-numbered used model variable is consulted. If its set is not in use, or
      // there is no such variable, v0 and v1 stay 0.
      for (int v = tv_highest(); v >= 1; --v) {
        if (!tv_used(v) || !(tv_origin(v) & VAR_ORIGIN_MODEL)) continue;
        int id = tv_tset(v, 0);
        if (tset_id_in_use(id)) {
          v0 = Tym.set[id]->sim_times[0];
          v1 = Tym.set[id]->sim_times[Tym.set[id]->n_steps - 1];
        }
        break;
      }
      // With the geometry at time 0 and the variable running from 5 to 20, 0 < 5 moves the
      // geometry to 5 and the range becomes 5 to 5. A geometry at 7 lies inside and stays there.
      if (g0 < v0 || g1 > v1) {
        // A static geometry stands at the start of the variables' time range.
        mg->sim_times[0] = v0;
        range0 = range1 = v0;
      }
    }
  }
  TSET* eg = tset_id_in_use(Tym.meas_geom_tset) ? Tym.set[Tym.meas_geom_tset] : nullptr;
  if (Meas_geom_name[0] && eg && eg->kind == TSET_GIVEN) {
    if (Data_format == DF_CASE) {
      if (case_geom_static(eg, Meas_geom_name, 1))
        Mgeom_change = 0;
      else if (Mgeom_change != 1)
        Mgeom_change = 2;
    }
    // Added rather than assigned, because the measured geometry may share the model geometry's set
    // and its flags.
    eg->flags |= TSET_MEAS | TSET_GEOM;
    // A static measured geometry whose times do not cover the model range is treated as changing:
    // times 2 to 8 against a range of 0 to 10 give Mgeom_change 2.
    if ((eg->sim_times[0] > range0 || eg->sim_times[eg->n_steps - 1] < range1) && Mgeom_change == 0)
      Mgeom_change = 2;
  }
}

// Finds, for each side, the lowest-numbered variable whose set has more than one step; 0 means
// there is none. Computed variables count on the model side, and a variable with both origins is
// handled on both.
static void init_var_tspans(int* first_modl, int* first_meas) {
  *first_modl = 0;
  *first_meas = 0;
  for (int v = 1; v <= tv_highest(); ++v) {
    if (!tv_used(v)) continue;
    const int origin = tv_origin(v);
    for (int side = 0; side < 2; ++side) {
      const bool on_side = side == 0 ? (origin & (VAR_ORIGIN_COMPUTED | VAR_ORIGIN_MODEL)) != 0
                                     : (origin & VAR_ORIGIN_MEAS) != 0;
      if (!on_side) continue;
      int id = tv_tset(v, side);
      if (!tset_id_in_use(id)) continue;
      TSET* ts = Tym.set[id];
      const int want = (side == 0 ? TSET_MODEL : TSET_MEAS) | TSET_VAR;
      if ((ts->flags & want) != want) {
        ts->flags |= want;
        init_tspan_step_defs(1, side, ts);
      }
      int* first = side == 0 ? first_modl : first_meas;
      if (ts->n_steps > 1 && *first == 0) *first = v;
    }
  }
}

static void label_tsets() {
  for (int id = 0; id <= Tym.max_set && id < MAX_SETS; ++id) {
    TSET* ts = Tym.set[id];
    if (!tset_in_use(ts) || ts->own_desc) continue;
    const int f = ts->flags;
    const char* mod = (f & TSET_MODEL) ? "Mod" : "";
    const char* mea = (f & TSET_MEAS) ? ((f & TSET_MODEL) ? "-Mea" : "Mea") : "";
    // Set 1 with TSET_MODEL and TSET_GEOM becomes "T1: Mod-Geo"; a set with all four flags becomes
    // "T1: Mod-Mea-Geo-Var".
    snprintf(ts->desc, TSET_DESC_LEN, "T%d: %s%s%s%s", id, mod, mea, (f & TSET_GEOM) ? "-Geo" : "",
             (f & TSET_VAR) ? "-Var" : "");
  }
}

// The order matters: the checks come first because later steps read the first and last times as
// the range, and flags are rebuilt before label_tsets turns them into text.
int init_tset_spans() {
  int rc = verify_geom_tsets();
  if (rc) return rc;
  rc = verify_increasing_times();
  if (rc) return rc;
  init_geom_tset_change();
  int first_modl = 0, first_meas = 0;
  init_var_tspans(&first_modl, &first_meas);

  Tym.time_const_meas = 0;
  Tym.time_const_meas_var = 0;
  Tym.time_const_modl_var = 0;
  // Chooses whose times the time constant follows. A changing model geometry comes first and
  // leaves all three fields 0; then a model variable, the measured geometry and a measured
  // variable. If only measured variable 7 has several steps, time_const_meas is 1 and
  // time_const_meas_var is 7.
  if (Geom_change == 0) {
    if (first_modl) {
      Tym.time_const_modl_var = first_modl;
    } else if (Mgeom_change) {
      Tym.time_const_meas = 1;
    } else if (first_meas) {
      Tym.time_const_meas = 1;
      Tym.time_const_meas_var = first_meas;
    }
  }

  TSET* mg = tset_id_in_use(Tym.modl_geom_tset) ? Tym.set[Tym.modl_geom_tset] : nullptr;
  if (mg && mg->kind == TSET_GIVEN) init_tspan_step_defs(0, 0, mg);
  TSET* eg = tset_id_in_use(Tym.meas_geom_tset) ? Tym.set[Tym.meas_geom_tset] : nullptr;
  if (Meas_geom_name[0] && eg && eg->kind == TSET_GIVEN) init_tspan_step_defs(0, 1, eg);

  label_tsets();

  // A dataset in which nothing changes over time gets no time constant. The call reads the
  // time_const fields, so it has to follow their choice above.
  if (Geom_change || first_modl || Mgeom_change || first_meas) {
    if (vars_add_time_const() == -1) CX_ERROR("init_tset_spans", "Adding the transient-time constant variable");
  }
  return Cx_err;
}
