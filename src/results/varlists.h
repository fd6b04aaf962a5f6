// The client's view of the variables: the variable lists, the per-part active flags, the
// definition check of derived variables, the rebuild of the active derived parts after an
// activation, and the loading of a constant's value for the current step by data format.
#pragma once

#include "model/part.h"

// Active flag of each client part number (1 active); written by init_act_part and "active part",
// read by the coordinate refreshes, the periodic update and the rebuild of derived parts.
extern int Actpart[MAXPART];

inline constexpr int LIST_NAME_MAX = 19;  // names longer than this are cut by "get results"

void init_act_part();
int active_part();          // "active part"
int get_the_results();      // "get results"
int send_case_var_info();   // "get case variables"
int check_nvc_variable();   // "check nvc exists"

// Rebuilds every active derived part (clips, sweeps, isosurfaces, elevated, developed, extract,
// clipper, boundary, isovolume, subset parts) in slot order; returns 1.
int recompute_active_computed_parts();

// Loads constant v for its current step from the file information of the span (measured 0/1)
// and part (imaginary 0/1); activate 1 also marks it active. Returns Cx_err.
int add_constant(int v, int measured, int imaginary, int activate);
// The data format's constant read under add_constant: 0, or an error code; *value written.
int read_a_constant(int v, int measured, int imaginary, float* value);
// Constant readers of the own case format and of every format without one of its own.
int readcorvexa_constant(int v, int measured, int imaginary, float* value, int step, float frac);
int readzomp_constant(int v, float* value);
