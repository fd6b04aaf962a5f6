// Iso-cell lists: one {cell, min, max} record per cell of a parent part, so that cutting at a new
// level only visits the records whose range holds it.
//
// Passes: map the part's element types to cumulative cell numbers; one pass over the cells (one
// per element type when unstructured) making the records, split into one slice per pool thread,
// the field maximum combined by the pool's barrier reduction; then a serial in-place compaction
// that drops constant, blanked and undefined cells. The cost is one read of the connectivity and
// the field per cell and one 12-byte record written.
#pragma once

#include <cstdint>

struct ISOCELL_LIST {
  int32_t cell;  // number within the part, -1 an unusable structured cell
  float min;
  float max;
};
static_assert(sizeof(ISOCELL_LIST) == 12, "iso-cell records are 12 bytes");

inline constexpr int ISOCELL_MAP_ROWS = 14;  // one row per element type bar2..hexa20

struct ISOCELL_MAP {
  int32_t type;
  int32_t count;  // cumulative
};

// The resident list; written by create_isolists and the list calls below, main thread only.
extern ISOCELL_LIST* Isocell;
extern int N_isocells;
extern int M_isocells;
extern ISOCELL_MAP Isocell_map[ISOCELL_MAP_ROWS];
extern int N_isocell_map;
extern int Isocell_sorted;
extern int Isocell_nspan;
extern float Isocell_bandwidth;
extern float Isocell_maxval;
extern int Isocell_lo;  // walk window: first and last list position
extern int Isocell_hi;
extern float Isocell_level;
extern int Isocell_owner_part;
extern int Isocell_owner_var;
extern int Isocell_owner_type;
// The resident list was made for one level only: it holds just the records that span it, in list
// order (N_isocells of them), with the bandwidth, maximum and spanning count of the whole list. A
// second level of the same field makes the whole list.
extern bool Isocell_one_level;
extern ISOCELL_LIST* Tmp_isocell;
extern int M_tmp_isocells;

// Slice records of the pool loaders.
struct ISO_SLICE_S {
  const float* values;
  int slot;
  int var;
  float maxval;
  int cell_type;
  int thread;
  int first;
  int last;
  int nthreads;
};
struct ISO_SLICE_U {
  int thread;
  float maxval;
  int32_t* const* con;
  const float* values;
  int var;
  int corners;
  int base;
  int first;
  int last;
  int nthreads;
};

int create_isolists(int slot, int var, float* bandwidth, float* maxval, float level, int* nspan, int nthreads);
// As create_isolists, for a level that may be the only one asked of the list: a pooled build of
// a part of one element type and plain values writes only the spanning records (Isocell_one_level
// set), since the whole list costs more to write than the cut of those takes.
int create_isolists_one_level(int slot, int var, float* bandwidth, float* maxval, float level, int* nspan,
                              int nthreads);
int load_structured_isovalues(int slot, int var, float* maxval);
int load_unstructured_isovalues(int slot, int var, float* maxval);
int load_structured_isovalues_threads(int slot, int var, float* maxval, int nthreads);
int load_unstructured_isovalues_threads(int slot, int var, float* maxval, int nthreads);
void* structured_isovalues_worker(void* slice);
void* unstructured_isovalues_worker(void* slice);
int sort_isocell_list();
int init_isocell_lists(int n);
int alloc_tmp_isocell_list(int n);
void free_current_isocell_lists(int flag);
// Builds the type map of a part (N_isocell_map rows); 0 rows when it has no cells.
int build_isocell_map(int slot);

// ---- Sorts of 12-byte records by their float key (the second word), ascending.
inline constexpr int N_QSTACK = 64;  // range stack of the quicksort: 32 pairs of indices
// 1, or -1 when the range stack would overflow (records then partly sorted).
int quick_sort_isocells(int n, ISOCELL_LIST* records);
void insertion_sort_isocells(int n, ISOCELL_LIST* records);
void shell_sort_isocells(int n, ISOCELL_LIST* records);
// Reorders client part numbers so that the part with the most elements or nodes comes first;
// returns Cx_err.
int order_largest_parts_first(int n, int* list);
