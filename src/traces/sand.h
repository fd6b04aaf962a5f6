// Replay of measured particles as one-point trace records ("create_sand_traces"): for every step
// of the measured time set and every particle of its file, the particle's id, position, the
// step's time, a zero ribbon and the listed measured values. Main thread.
#pragma once

#include <cstdio>

#include "reading/measured.h"

inline constexpr int SAND_LIST_LEN = 300;  // listed measured variables per class

// The open files of the step being replayed.
struct MEASURED_TRACE_FILES {
  FILE* geom = nullptr;
  int count = 0;
  int ns = 0, nv = 0;
  FILE* scal[SAND_LIST_LEN] = {};
  FILE* vect[SAND_LIST_LEN] = {};
};
extern MEASURED_TRACE_FILES Measured_trace_files;

int sand_particle_trace();
// Largest particle id over the measured steps (0 without particles), or Cx_err.
int max_particle_id();
void start_measured_trace_process(int step, int ns, const int* slis, int nv, const int* vlis, int* count);
void values_for_measured_trace(int p, int* id, float* pos, float* svals, float* vvals);
void end_measured_trace_process();
