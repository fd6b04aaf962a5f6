// Ranges of variables and coordinate extents of parts, at the current time or over a run of
// time steps, and the dynamic histogram merged over steps. Values are walked as counted runs
// (the nodes of a part, or the rows of one element type), blanked nodes and hidden cells of
// iblanked blocks left out; long runs of the ranges and extents go to the pool. Main thread.
#pragma once

#include <cstdint>

inline constexpr int RANGE_POOL_PER_THREAD = 100;     // values per pool thread before a run is shared
inline constexpr int EXTENTS_POOL_PER_THREAD = 1000;  // nodes per pool thread for the extents
inline constexpr int VRANGE_FLOATS = 8;               // x, y, z, magnitude: each minimum, maximum

// Dynamic histogram: per step one record of 408 words.
inline constexpr int HSTEP_BINS = 100;
inline constexpr int HSTEP_QUANTITIES = 4;            // vector: magnitude, x, y, z
inline constexpr float HSTEP_WIDEN = 100.0f;          // end edges moved out by this absolute amount
struct HISTO_STEP {
  float min[HSTEP_QUANTITIES];
  float max[HSTEP_QUANTITIES];
  int32_t counts[HSTEP_QUANTITIES][HSTEP_BINS];
};

// Range of a scalar over every part at the current time; start 1 begins a new range, 0 widens
// the one given (an empty one, Undef_value, is begun).
void scalar_range_scan(int var, int start, float* vmin, float* vmax);
// The same for a vector: r = x min, x max, y min, y max, z min, z max, magnitude min, max.
void vector_range_scan(int var, int start, float r[VRANGE_FLOATS]);

// Minimum and maximum of each coordinate over the part's (accepted) nodes; all 0 when it has none.
void part_coord_extents(int slot, float* xmin, float* xmax, float* ymin, float* ymax, float* zmin, float* zmax);

// One step's record for the current time, by the variable's type (others leave it untouched).
void fill_histo_step(int var, HISTO_STEP* rec);
void histo_step_scalar_range(int var, HISTO_STEP* rec);
void histo_step_scalar_bins(int var, HISTO_STEP* rec);
void histo_step_vector_range(int var, HISTO_STEP* rec);
void histo_step_vector_bins(int var, HISTO_STEP* rec);
// The steps merged for quantity q: range and counts.
void merge_histo_steps(int nsteps, const HISTO_STEP* recs, int q, float* vmin, float* vmax,
                       int32_t counts[HSTEP_BINS]);
// The 101 edges of a step or merged histogram.
void hstep_edges(float lo, float hi, float edges[HSTEP_BINS + 1]);

// Handlers.
int scalar_minmax();                  // "sminm"
int vector_minmax();                  // "vminm"
int scalar_minmax_range();            // "srange"
int vector_minmax_range();            // "vrange"
int part_minmax();                    // "minm"
int part_minmax_many();               // "minm_many"
int part_minmax_all_range();          // "minm_range"
int variable_minmax_range_dynamic();  // "histo dynamic"
