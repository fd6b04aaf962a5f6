// Minimum and maximum of long strided runs of floats (or 3-vectors) on the worker pool.
//
// The run is cut into one slice per pool thread (the last takes the rest); each thread scans its
// slice from the caller's start values, skipping undefined values and, on request, entries that
// iblanking hides, and the slices are combined with the min/max reductions. The cost is one pass
// over the values (a plain contiguous block is read twice only when an undefined value would be
// its bound); the combine is two barrier cycles per reduced value.
#pragma once

#include "model/part.h"

#include <cstdint>

// Filter kinds: which items count.
constexpr int MINMAX_PLAIN = 0;    // every item
constexpr int MINMAX_IBLANK = 1;   // item i counts when the part's iblank selection accepts node i
constexpr int MINMAX_CELL = 2;     // item i counts when the state in cell word i is not 0 (hidden)

// Per-thread work record, built in the caller's frame.
struct MINMAX_ARGS {
  int part;
  const float* array;
  int stride;             // floats from one item to the next
  float mins[4];          // scalar: [0]; vector: x, y, z, magnitude
  float maxs[4];
  const IBLANK* iblank;   // the part's iblank entries (filter MINMAX_CELL)
  int thread;
  int first;              // first and last item of the slice
  int last;
  int number;             // node or cell number of item 0, which the filters test
};

// The run stays on the main thread when the pool is empty or a thread would get fewer items
// than this.
extern int Minmax_min_per_thread;

// Test hook: when set, decides node acceptance instead of the part store's iblank selection.
extern int (*Minmax_node_accept)(int part, int node);

// Item i is read at float i * stride of `array`. On entry *min and *max hold a defined value of
// the run (min <= max); on return they bound every item 0..n-1 that passes the filter and is not
// Undef_value. `threads` is the pool size (get_max_threads()); the pool size wins if they differ,
// since the reductions count on every pool thread. Returns 1.
int p_minmax_scalar(int part, const float* array, int n, int stride, int filter, const IBLANK* iblank, float* min,
                    float* max, int threads);
// The same for a run whose item 0 belongs to node or cell `number` (item i to number + i), so the
// blanking filters test the node or cell each value belongs to.
int p_minmax_scalar_from(int part, const float* array, int number, int n, int stride, int filter,
                         const IBLANK* iblank, float* min, float* max, int threads);
// The same for 3-vectors at i * stride (x, then y and z): each component and the magnitude. An
// item is skipped when its x is undefined.
int p_minmax_vector3(int part, const float* array, int n, int stride, int filter, const IBLANK* iblank,
                     float* minx, float* maxx, float* miny, float* maxy, float* minz, float* maxz, float* minmag,
                     float* maxmag, int threads);

int p_minmax_vector3_from(int part, const float* array, int number, int n, int stride, int filter,
                          const IBLANK* iblank, float* minx, float* maxx, float* miny, float* maxy, float* minz,
                          float* maxz, float* minmag, float* maxmag, int threads);

// The thread bodies, one per filter kind; each takes its MINMAX_ARGS.
void* p_minmax_scalar_thread(void* arg);
void* p_minmax_scalar_iblank_thread(void* arg);
void* p_minmax_scalar_cell_thread(void* arg);
void* p_minmax_vector3_thread(void* arg);
void* p_minmax_vector3_iblank_thread(void* arg);
void* p_minmax_vector3_cell_thread(void* arg);
