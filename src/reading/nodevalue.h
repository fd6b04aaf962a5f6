// Single node or element values of a variable at any step, read straight from the step's own
// variable file (queries over time, math operands at other steps). The caller opens the step's
// file, asks for values and closes it; no section is read whole.
#pragma once

#include <cstdio>

// The variable's file of a step, model data real (imag 0) or imaginary (imag 1) part; null when it
// does not open (no report).
FILE* open_var_file_zomp(int var, int step, int imag);
// The measured data's file of a step (real part); null when it does not open.
FILE* open_var_file_meas(int var, int step);

// Indexed files (the case format): node counted from 1 for a per-node variable, the element's row
// within elem_type counted from 0 for a per-element one. A scalar, a vector combined by the
// weights (all 0: the magnitude), 0 for a tensor; 0 with Cx_err set on failure.
float get_corvexa6_node_value(int part, int elem_type, int node, int var, int measured, int imag, float wx, float wy,
                              float wz, int step, FILE* file);

// Per-node files of data formats 0, 5 and 6 (one all-nodes block; format 6 has no description
// line): node counted from 1. A value that cannot be read is 0.
float get_zomp_node_value(int node, int var, float wx, float wy, float wz, int step, FILE* file);
