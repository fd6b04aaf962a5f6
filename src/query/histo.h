// Static histogram of one variable at the current time: 100 equal bins between a minimum and a
// maximum the client gives, over every part that holds the variable. A scalar gives one histogram,
// a vector four (magnitude, x, y, z).
//
// Parts of 200 nodes or more (element types of more than 200 rows) are counted on the pool: each
// thread counts its slice into a private array, thread 0 starting from the counts so far, and the
// private arrays are summed into the shared counts with the pool's global integer sums. The bin
// search bisects from the previous value's bin, cheap for smoothly varying data.
#pragma once

#include <cstdint>

inline constexpr int HISTO_BINS = 100;
inline constexpr int HISTO_EDGES = HISTO_BINS + 1;
inline constexpr float HISTO_WIDEN = 100.0f;     // end edges moved out by this absolute amount
inline constexpr int HISTO_POOL_NODES = 200;     // nnode + 1 above this: counted on the pool
inline constexpr int HISTO_POOL_ELEMS = 200;     // rows above this: counted on the pool
inline constexpr int HISTO_PROBE_START = 49;     // bin the search starts from
inline constexpr int HISTO_MAX_LIMITS = 4;       // one minimum and maximum per histogram

// Work of one pool thread.
struct HISTO_TASK {
  int thread;            // 0 .. threads - 1
  int threads;
  int first, last;       // nodes or element rows, both included
  const float* values;   // per-node values (scalar or 3 floats), or nullptr for rows
  float* const* rows;    // element rows of one type
  int component;         // vectors: 0 magnitude, 1 x, 2 y, 3 z
  int slot;
  int type;              // element type of the rows
  const float* edges;
  int* counts;           // the shared counts
  int nbins;
};

// The 101 edges of a histogram between lo and hi.
void histo_edges(float lo, float hi, float edges[HISTO_EDGES]);
// Bin of v with the search starting at *probe (which follows it); -1 when v has no bin.
int histo_bin(float v, const float edges[HISTO_EDGES], int* probe);

// Count one part's values into counts (inline or on the pool, as its size says).
void histo_count_part(int slot, int vindx, int vector, int component, const float edges[HISTO_EDGES],
                      int counts[HISTO_BINS]);

void histo_parallel_scalar_nodes(const float* values, int slot, const float* edges, int* counts, int nbins,
                                 int threads);
void histo_parallel_scalar_elems(float* const* rows, int count, int type, int slot, const float* edges, int* counts,
                                 int nbins, int threads);
void histo_parallel_vector_nodes(const float* values, int slot, const float* edges, int* counts, int nbins,
                                 int threads, int component);
void histo_parallel_vector_elems(float* const* rows, int count, int type, int slot, const float* edges, int* counts,
                                 int nbins, int threads, int component);

int vari_histo_static();   // "histo static"
