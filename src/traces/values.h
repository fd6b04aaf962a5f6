// Values of the listed variables at trace points and the ribbon vectors along a trace.
// attach_values runs on the streamline workers (each on its own slot's rows); attach_t_values
// only on the main thread, since it also marks the storage flags of what it read.
#pragma once

inline constexpr int TRACE_MAX_NODES = 20;  // nodes of the largest element (hexa20)

// Node numbers of an element at frame level 0 (current) or 1 (the previous-step copy); its node
// count, or 0 when the element has no usable nodes. buf holds TRACE_MAX_NODES ints.
int trace_element_nodes(int slot, int level, int type, int elem, int* buf, const int** nodes);

// Streamline point: writes row idx of the listed rows from the point's node weights (1..n).
void attach_values(int part, int elem, int type, int idx, const double* w, int ns, const int* slis, float** srows,
                   int nv, const int* vlis, float** vrows);
// Pathline point between the resident steps tb (previous) < ta (current), blended at time t.
void attach_t_values(int pa, int ea, int ta_type, const double* wa, float ta, int pb, int eb, int tb_type, float tb,
                     const double* wb, float t, int idx, int ns, const int* slis, float** srows, int nv,
                     const int* vlis, float** vrows, int found_a, int found_b);
// The two time weights of t between tb and ta (a to the current step); equal times give 1 and 0.
void trace_time_weights(float t, float ta, float tb, int found_a, int found_b, float* wa, float* wb);

// Unit ribbon vectors of n points from their rotation angles and velocities (vel[offset + i]).
// 1, or -1 (all ribbons zero) when the first velocity is zero.
int build_ribbon(int n, float (*rib)[3], const float* angle, const float* vel, int new_ribbon, float dir,
                 int offset);
