// Streamline integration: classical fourth-order Runge-Kutta steps through the velocity of the
// current step, their length bounded by the size of the elements crossed and adapted to the
// bending of the path; the path collects in an output slot, with the listed values and ribbons.
// Every call keeps its state in locals and reads the model only; concurrent calls use distinct
// output slots (also passed to point location).
#pragma once

#include "traces/flush_buffer.h"
#include "traces/values.h"

inline constexpr int TRACE_WEIGHTS = TRACE_MAX_NODES + 1;  // node weights from entry 1
inline constexpr int TRACE_SAME_ELEMENT_FACTOR = 50;       // same-element steps per steps_per_element before doubling

// Part slot, element index and element type of a located point; -1 unknown.
struct TracePos {
  int part = -1;
  int elem = -1;
  int type = -1;
};

// Velocity of var at the point (weights 1..n) at frame level 0 or 1, without factors.
void trace_velocity(const TracePos& at, int level, int var, const double* w, double* vel);
// dir x velocity x axis factor x step.
void RK_step(const TracePos& at, int var, float* out, const double* w, const float* fac, float step, float dir,
             int level = 0);
// The element's step length for steps_per_element steps across it.
float step_size(int part, int type, int elem, int spe, int var, int level);
// Cut of a stage displacement D (stage coefficient coef) at the exit side (normal N, point in
// w[1..3]) from start S; the step becomes f x coef x step. 1 when the cut point is located.
int lp_intercept(TracePos* at, int nparts, const int* plist, int var, int level, const float* N, const float* S,
                 double* w, const float* D, float coef, float* step, float* rot, float* disp, int slot);
// One Runge-Kutta step from point P: 1 full, 0 cut at the boundary (keep_last tells whether the
// cut point was found), -1 the displacement vanished. p_known (in and out): at, w and p_rot
// already hold P's location (then it is not located again); on return, whether they hold the
// location of P + d.
int step_dt(TracePos* at, int nparts, const int* plist, const float* P, int var, float* d, float* rot, double* w,
            const float* fac, float* step, float dir, int spe, int* keep_last, int fallback, int slot,
            int* p_known = nullptr, double* p_rot = nullptr);

// One pass from a seed: -2 seed not located, -1 the velocity vanished, 0 otherwise. The points
// are appended to slot s; hints (element, type, part) are in and out.
int trace(int seed, float x, float y, float z, int nparts, const int* plist, int var, float cgrow, float chalve,
          float crot, int spe, float maxt, int direction, const float* fac, int ns, const int* slis, int nv,
          const int* vlis, int report, int* hint_elem, int* hint_type, int* hint_part, int s);
