// Trace driver and streamline workers: one request of volume traces. Streamlines run group by
// group of equal start time, each group on the pool (seeds taken one at a time, each worker in
// its own output slot, records sent under Traces_Mutex); pathlines walk the velocity's time steps
// through the time frames. Every request ends with the end marker -1. Main thread, except the
// workers.
#pragma once

#include "traces/flush_buffer.h"

inline constexpr int NEW_TRACE_COLS = 17;  // pathline particle row
inline constexpr float DEG_TO_RAD = 3.141592653589793f / 180.0f;

// A request as the driver receives it (names as the commands use them).
struct TraceRequest {
  int nparts = 0;
  int* plist = nullptr;  // part slots, compacted in place
  int seed_count = 0;
  float* seeds = nullptr;  // triples
  float* start_times = nullptr;
  int trace_kind = 0;
  int velocity_var = 0;
  float velocity_factors[3] = {1.0f, 1.0f, 1.0f};
  int steps_per_element = 1;
  float grow_angle = 0.0f, halve_angle = 0.0f, rotation_angle = 0.0f;
  float max_trace_time = 0.0f;
  int trace_direction = 0;
  int ns = 0;
  const int* slis = nullptr;
  int nv = 0;
  const int* vlis = nullptr;
  int report_flag = 1;
};

// State shared by the workers of one streamline group.
struct StreamGroup {
  const TraceRequest* rq;
  float cgrow, chalve, crot;
  int first, last;
  int hint_elem, hint_type, hint_part;
  int nthreads;
};

extern int* Trace_sort;
extern int* Trace_alive;
extern float** New_trace;
extern int Trace_next_seed;

void do_traces(TraceRequest& rq);
// kind 0 New_trace rows x cols, 1 Trace_sort, 2 Trace_alive; 1, or -1 after a report.
int trace_temp_alloc(int kind, int rows, int cols);
// 1, or -1 when the mutex cannot be made.
int streamline_function(StreamGroup& g);
void streamline_serial(StreamGroup& g);
void* streamline_threads(void* arg);

// Pathline particle through one frame (Thi current, Tlo previous).
int trace_trans(int seed, float* row, float thi, float tlo, int first, int nparts, const int* plist, int var,
                float cgrow, float chalve, float crot, int spe, float maxt, int direction, int velocity_index,
                const float* fac, int ns, const int* slis, int nv, const int* vlis);

// Pass 0 is the forward pass, pass 1 the backward one; directions other than 0, 1, 2 run none.
bool trace_direction_runs(int direction, int pass);
// Recompute closure of the listed variables (mode 0); refreshed after every move of the active
// time. refresh_trace_dependencies gives update_results_select_computed's status.
void collect_trace_dependencies(int ns, const int* slis, int nv, const int* vlis);
int refresh_trace_dependencies();
