// Seed order and the time frames of pathlines: two consecutive steps of the velocity's time set
// resident at once, the earlier in each part's previous-step copy (geometry and variable set vb),
// the later in the current data. Main thread only.
#pragma once

extern float Ts_old_time;  // the velocity's model time when framing (or a streamline request) began
extern float Ts_old_step;  // and its step

// Stable ascending index sort of count values (equal values keep their input order).
void f_sort(int count, const float* values, int* index);

int init_time_frame(float tb, float te, int var, int nparts, const int* plist, int* lo, int* hi, int ncomp,
                    int* complist);
int next_time_frame(int nparts, const int* plist, int var, int* lo, int inc, int ncomp, int* complist);
int end_time_frame(int ncomp, int* complist, int nparts, const int* plist);
void reset_time_frames();
int load_time_frame_step(float t, int nparts, const int* plist, int ncomp, int* complist);
// 1, or -1 when a variable's current storage cannot be allocated.
int swap_time_frame_buffers(int nparts, const int* plist);
