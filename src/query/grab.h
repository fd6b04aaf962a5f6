// Single values of a file variable at any time, read straight from the data files through the
// format's node-value hooks, without moving the model: one node of a model part, one node of the
// measured-particle part, one element. A time between two steps blends them linearly when its
// fraction exceeds Remainder_tol. The reads of one query share a reader's file state, which
// reset_grab_files ends. Main thread only.
#pragma once

inline constexpr int GRAB_NO_STEP = -99999;   // the time maps to no step of the variable's set

#include <cstdio>

// The readers' hooks the direct reads go through (formats with a shared file, and ABAQUS);
// the readers' own functions by default. Tests may put others in.
struct GRAB_HOOKS {
  FILE* (*fidap_open)(int* was_open);
  float (*fidap_get)(int node, int var, float wx, float wy, float wz, int step, FILE* file);
  int (*fidap_null)(int close);
  FILE* (*n3s_open)(int* was_open);
  float (*n3s_get)(int node, int var, float wx, float wy, float wz, int step, FILE* file);
  int (*n3s_null)(int close);
  FILE* (*est_open)(int* was_open);
  float (*est_get)(int node, int var, float wx, float wy, float wz, int step, FILE* file);
  int (*est_null)(int close);
  float (*abaqus_get)(int node, int var, float wx, float wy, float wz, int step, FILE* file);
};
extern GRAB_HOOKS Grab_hooks;
GRAB_HOOKS default_grab_hooks();

// Shared by the reads of one query.
extern int Grab_open_pending;   // 1: no read of this query has opened the reader's shared file yet
extern int Grab_file_was_open;  // 1: that file was open before the query asked for it

// Results: GRAB_NO_STEP (value not written), else Cx_err as the hooks left it, the value
// written. A file that does not open reads 0.
int grab_node_value(int slot, int type, int node, int var, int imag, float wx, float wy, float wz, float time,
                    float* value);
int grab_meas_node_value(int node, int var, float wx, float wy, float wz, float time, float* value);
int grab_elem_value(int slot, int type, int row, int var, int measured, int imag, const float weights[3], float time,
                    float* value);
// Closes the reader's shared file when this query opened it; ready for the next query.
void reset_grab_files();
