// Active time: moving every time span to a time, the conversions between times and steps under
// the snapping tolerances, and the client's time commands.
#pragma once

#include "model/timesets.h"

extern const float Remainder_tol;   // 0.01: a fraction at or below it is the earlier step
extern const float Remainder_tol1;  // 0.99: a fraction above it is the next step
extern const float Tstep_tol;       // 0.5: nearest-step threshold

// Converts x in the span of (var, side, ts) and stores the step and time in that span.
void set_tset_times(TSET* ts, int var, int side, float x);
// Moves the geometry spans and every variable span to x: 0, UNDEF_TSTEP for the undefined time,
// 14 without a model geometry set in use.
int set_active_time_backside(float x);
// Step of x in v's span of the side, the span left unchanged: 0, or UNDEF_TSTEP (step Undef_value).
int time_to_step(float x, int v, int side, float* step);
// Time of fractional step s of v's time set.
float step_to_time(float s, int v, int side);
// Snaps each time to what v's model span gives for it (Undef_value where it gives no step).
void adjust_begtime(float* times, int v, int n);

float get_tspan_cur_step(int v, int side);
void set_tspan_cur_step(int v, int side, float value);
float get_tspan_cur_time(int v, int side);
void set_tspan_cur_time(int v, int side, float value);

// Whole step to read and the fraction towards the next; Cx_err, or UNDEF_TSTEP with 0 and 0.
int get_current_tstep(int v, int side, int* step, float* fraction);
// s wrapped into one cycle of v's time set.
int cycle_step(int v, int side, int s);
// 1 when the geometry span of the side or v's span leaves region -1 (before), 0 (between) or
// 1 (after) undefined.
int undef_time_span(int v, int side, int region);

// Client commands.
int set_active_time();         // "active time"
int get_time_steps();          // "get time steps"
int receive_timespan_info();   // "set timespan info"
int set_num_time_cycles();     // "set time cycles"
int send_nvc_tset_id();        // "send nvc timeset id"

// Used by "get time steps".
void send_client_tspan_step_defs(int var, int side, int id);
// Whether used variables sit on set id: model side (origin computed or model file) and, when a
// measured geometry is named, measured side (origin measured file). Returns m_used | e_used.
int tset_var_usage(int id, int meas_named, int* m_used, int* e_used);
