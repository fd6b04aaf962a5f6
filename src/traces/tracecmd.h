// The traces folder: particle traces (streamlines, pathlines, ribbons, sand) and surface traces.
//
// Trace commands: "traces" (one full request), the fast traces ("fast_trace_start" stores a
// request, "ftrace" traces new seed positions with it, "fast_trace_end" drops it) and the four
// setters of the surface-trace limits. Main thread.
#pragma once

inline constexpr int TRACE_MAX_SEEDS = 4194304;  // seeds one request may carry
inline constexpr int TRACE_LIST_LEN = 300;       // listed-variable arrays

extern int Skin_trace_stop;    // not 0: a surface pass ends after Skin_stop_element crossings
extern int Skin_stop_element;
extern float Vel_min;          // surface traces end at this speed or below
extern int Max_seg_count;      // most points of one surface trace

// The fast-trace request kept between "fast_trace_start" and "fast_trace_end".
struct FastTraceState {
  int present = 0;
  int seed_count = 0;
  float* seeds = nullptr;  // triples
  float* start_times = nullptr;
  int velocity_var = 0;
  float velocity_factors[3] = {1.0f, 1.0f, 1.0f};
  int steps_per_element = 1;
  float grow_angle = 0, halve_angle = 0, rotation_angle = 0, max_trace_time = 0;
  int trace_direction = 0;
  int nparts = 0;
  int* plist = nullptr;
  int scalar_var = -1, vector_var = -1;
  int ns = 0, nv = 0;
  int slis[TRACE_LIST_LEN];
  int vlis[TRACE_LIST_LEN];
};
extern FastTraceState Fast_trace_state;

int particle_trace();
int fast_particle_trace(int mode);
int trace_stop_element_comm();
int trace_stop_numele_comm();
int velocity_min_comm();
int max_skin_segs_comm();

// Receives a 2-D float array that must have `rows` rows of 3 columns into flat triples; any
// other shape is read to its end and gives -1.
int recv_seed_rows(int rows, float* flat);
