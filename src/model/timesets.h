// Time sets and time spans: the numbered lists of simulation times that the geometries and the
// variables live on, the span (current position in time and step definitions) of each, and the
// set-up that runs once a dataset's time information is known.
#pragma once

#include <cstdint>

constexpr int MAX_SETS = 302;        // time-set ids 0..301
constexpr int TSET_DESC_LEN = 80;    // description, 79 characters and the NUL
constexpr int TSPAN_NDEFS = 5;       // step-definition values 0..4
constexpr int UNDEF_TSTEP = -99999;  // status of an operation that finds no step for a time
constexpr int MAX_TSET_STEPS = 1000000;  // steps a time set may hold after cycles repeat it

// TSET kinds.
constexpr int TSET_FREE = 0;      // slot may be taken again by get_unused_tset
constexpr int TSET_GIVEN = 1;     // made at connection or from the case file
constexpr int TSET_COMPOSED = 2;  // made for a derived variable

// TSET flag bits.
constexpr int TSET_MODEL = 1;
constexpr int TSET_MEAS = 2;
constexpr int TSET_GEOM = 4;
constexpr int TSET_VAR = 8;

// Step definitions (before_def, between_def, after_def).
constexpr int TSTEP_UNDEF = 0;    // undefined
constexpr int TSTEP_INTERP = 1;   // interpolated fractional step (between only)
constexpr int TSTEP_NEAREST = 2;  // nearest step; outside: the first or last step
constexpr int TSTEP_BEFORE = 3;   // the step before
constexpr int TSTEP_AFTER = 4;    // the step after

// Time span: 15 words.
struct TSPAN {
  float cur_step;                        // step index plus fraction; Undef_value when no step
  float cur_time;                        // time that goes with cur_step
  int32_t before_def;                    // a time before the first step gives ...
  int32_t between_def;                   // a time between two steps gives ...
  int32_t after_def;                     // a time after the last step gives ...
  int32_t between_allowed[TSPAN_NDEFS];  // between_def values the client may choose
  int32_t outside_allowed[TSPAN_NDEFS];  // before_def / after_def values the client may choose
};

// One time set.
struct TSET {
  int32_t kind;             // TSET_FREE, TSET_GIVEN, TSET_COMPOSED
  int32_t flags;            // TSET_MODEL | TSET_MEAS | TSET_GEOM | TSET_VAR; rebuilt by every set-up
  int32_t cycles;           // how many times the time values repeat
  int32_t n_steps;
  int32_t fname_beg;        // file-name number of step 0
  int32_t fname_inc;        // file-name number increment per step
  TSPAN modl_span;          // span when the set serves model variables
  TSPAN meas_span;          // span when the set serves measured variables
  int32_t sim_times_alloc;  // allocated entries of sim_times
  float* sim_times;         // n_steps times, strictly increasing; grow-only
  char desc[TSET_DESC_LEN];
  int32_t* fname_nums;      // per-step file-name numbers, or null
  int32_t own_desc;         // 1 when the case file gave desc
};

// The global time record. Written by this module, the case-file reader (cur_set, the geometry
// set ids), the readers (through the span setters) and the archive restore.
struct TYM {
  int32_t cur_set;              // id found by the last free-set search / set being filled
  int32_t modl_geom_tset;       // model geometry's time set
  int32_t meas_geom_tset;       // measured geometry's time set
  int32_t time_const_meas;      // 1 when "Analysis_Time" follows the measured side
  int32_t time_const_meas_var;  // slot whose measured set the constant takes; 0 the geometry's
  int32_t time_const_modl_var;  // slot whose model set the constant takes; 0 the geometry's
  TSPAN modl_geom_span;
  TSPAN meas_geom_span;
  float active_time;            // last time received by "active time"
  int32_t max_set;              // highest id in use; loops run 0..max_set
  TSET* set[MAX_SETS];
};

extern TYM Tym;

// A set exists, has steps and times, and is of kind given or composed.
bool tset_in_use(const TSET* ts);
bool tset_id_in_use(int id);

// Creation, growth and release. All give Cx_err.
int alloc_init_tsets(int id, int kind);
void init_tset(int id, int kind);
void free_tsets(int all);
// sim_times_alloc is raised only when the array really grew.
int alloc_sim_times(int id, int n);
// One file-name number per step; grows with the step count.
int alloc_fname_nums(int id);
// Takes the lowest free id other than the two geometry ids into Tym.cur_set.
int get_unused_tset(int kind);

// Lookup. v < 1 stands for the geometry of the side (0 model, 1 measured).
int get_tset_index(int v, int side);
TSET* get_tset_ptr(int v, int side);
int get_tset_nsteps(int v, int side);
TSPAN* get_tspan_ptr(int v, int side, TSET* ts);

// Set-up after a dataset's time information is read; Cx_err.
int init_tset_spans();
// Default step definitions: var 0 the geometry span of the side, var 1 ts's span of the side.
void init_tspan_step_defs(int var, int side, TSET* ts);

// Time sets of derived variables (operand slots below 1 stand for the geometry); all give Cx_err
// except check_time_to_step.
int compose_var_tset(int side, int n, const int* operands, int target);
// The times must increase (code 10 otherwise, before any set is taken).
int from_case_compose_var_tset(int side, int n, const float* times, int target);
// 0 when every operand other than self has a defined step at time x, else UNDEF_TSTEP.
int check_time_to_step(int side, int n, const int* operands, int self, float x);
// Points target at an existing variable set with the same times as the new one, freeing the new.
void verify_var_tset(int side, int set, int target);
