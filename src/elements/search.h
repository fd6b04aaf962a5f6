// Point location over a list of parts. Each part carries a search structure (SRCHG): its padded
// bounding box, its axes ordered by extent, and one entry per element holding 16-bit quantised
// key ranges along the two longest axes, sorted by the low key along the longest. A search turns
// the point into two keys, takes the run of entries whose low key could still hold it (a bracket
// per search slot, moved a little between the close points of one trace), filters that run by
// both key ranges and by the element's extent along the third axis, and runs the element test
// on what is left. The same code serves the skin parts of surface traces with the wedge test.
// A grid beside the structure (searchindex.h) hands a search only the entries of the point's
// cell, in the same order and through the same filters; the bracket is walked only where the
// grid is missing. The grid's build is most of a build's cost; a search costs one cell's keys and
// the element tests of the few entries that pass them.
//
// Structures are built on the main thread only; a search writes nothing but its slot's bracket,
// so concurrent searches in different slots need no lock.
#pragma once

#include "model/part.h"

inline constexpr int SRCHG_KEY_MAX = 65535;      // keys 0..65535 across the box
inline constexpr int SRCHG_INSERTION_BELOW = 21; // entry counts sorted by straight insertion
inline constexpr int SRCHG_SHELL_BELOW = 51;     // ... by Shell sort, above by quicksort
inline constexpr int SRCHG_QUICK_SMALL = 7;      // quicksort runs shorter than this go to insertion
inline constexpr int N_QSTACK = 64;              // quicksort's stack of pending runs, in ints

// The time at which the structures were last rebuilt; -1.0 never. Written by the callers that
// decide staleness (trace, query and clip set-ups) on the main thread.
extern float Search_global_time;

// Skin selector: {flag (1 searches the listed parts' skin parts), excluded part slot, element,
// type}; -1 in the last three excludes nothing.
inline constexpr int SKIN_SELECTOR_LEN = 4;

// Builds the structure of every listed part (or skin part) that has none, or of all with rebuild
// nonzero. 1, or -1 at the first failed build (later parts are left as they are).
int init_plist_search_global(int nparts, const int* plist, const int* skin, int rebuild);
// Builds one structure; every bracket is left unset. 1 or -1 (a failed build leaves no entries).
int init_search_global(PART* part, int skin);

// The first listed part holding the point: 1 with its slot, the element's index and type and
// the node weights and vector of the element test; 0 with the three outputs at -1 otherwise.
int search_global(float x, float y, float z, int nparts, const int* plist, int* part_out, int level, int* elem_out,
                  int* type_out, double* weights, int var, double* elemvec, const int* skin, int slot, int exact);

// How many elements of the part in part_slot (current geometry) the element test, from the
// element centre, says hold the point: 0, 1 (its type and index out) or 2 for two or more. -1 when
// the grid cannot vouch for the count: no grid, bars, surface elements in a volume part, elements
// without entries, or a test tolerance wider than a few cells. Weights and elemvec as the tests
// leave them; hit_weights (1..nodes) and hit_vec, when given, get what the holding element's own
// test left. With walk_from ({type, index, moves}: a walk's element and the moves it has left) and
// the part's walk bounds trusted (searchbounds.h), a count of 2 sets *beyond when no element holding
// the point lies within those moves of that element, so that the walk cannot end in one of them;
// the weights are then as further tests left them.
int srchg_count_holding(int part_slot, float x, float y, float z, double* weights, int var, double* elemvec, int slot,
                        int exact, int* type_out, int* index_out, double* hit_weights = nullptr,
                        double* hit_vec = nullptr, const int* walk_from = nullptr, bool* beyond = nullptr);
// Whether search_global of a list led by part_slot (model part, current geometry) answers with the
// element of type and index, once srchg_count_holding has counted it as the part's only holder:
// then every other candidate of the point's cell fails its test, and only the cell's own filters
// on that element decide. 1 when it does, the slot's bracket left as that search leaves it; 0 when
// this cannot be told without the search (a point on the box's limits, no grid, a part whose types
// differ in node count, so that failed tests leave different weights behind).
int srchg_global_takes(int part_slot, float x, float y, float z, int slot, int type, int index);

// Asks, without reading it, for what a search of the point in the part will read: stage 0 the
// offsets of its grid cell, 1 the cell's list, 2 and 3 its entries' connectivity rows, 4 their
// corner coordinates, each stage reading only what the one before asked for. Calls for points a
// few searches ahead, a stage further for each point nearer, overlap the misses of those searches.
// One SRCHG_AHEAD per point carries the cell and the entries its keys pass from stage to stage, so
// that each is worked out once; a stage whose record lacks what an earlier one finds works it out.
// With node_values set, the last stage also asks for the entries' nodes' values there (floats per
// node), which the value at the hit reads next.
inline constexpr int SRCHG_AHEAD_STAGES = 5;
inline constexpr int SRCHG_AHEAD_ITEMS = 16;  // entries of a cell taken ahead at most
struct SRCHG_AHEAD {
  int32_t done = -1;  // the last stage worked out: -1 none, 0 the cell, 2 the entries
  int32_t k0 = 0, k1 = 0;
  int64_t cell = -1;   // -1: the point has no cell (nothing to ask for)
  int32_t count = 0;   // entries whose key ranges hold the point
  int32_t type[SRCHG_AHEAD_ITEMS] = {}, index[SRCHG_AHEAD_ITEMS] = {};
  uint32_t beyond = 0;  // bit c: the count rejects entry c along the third axis unread (not asked for)
  const float* node_values = nullptr;
  int32_t floats = 0;
};
void srchg_prefetch_ahead(int part_slot, float x, float y, float z, int stage, SRCHG_AHEAD& ahead);

// Whether the part has elements and all of them one node count, so that every test of its
// elements writes the same weights.
bool srchg_one_node_count(const PART* p);

// Inner steps, open for their tests.
void set_srchg_bounds(const PART* part, const float* const* coords, SRCHG* g);
// Fills box, axis order, keys and entries of the listed types (or of a structured part's shown
// cells); returns the entry count written.
int fill_srchg_keys(PART* part, int slot, SRCHG* g, int count);
void insertion_sort_srchg(SRCHG* g, int lo, int hi);
void shell_sort_srchg(SRCHG* g, int n);
int quick_sort_srchg(SRCHG* g, int n);
// Key of coordinate c along axis a; false when the axis has no extent and c lies off it.
bool srchg_key(const SRCHG* g, int axis, float c, int* key);
void update_srchg_bracket(SRCHG* g, int key, int slot);
int find_bracket_low(const SRCHG* g, int a, int b, int target);
int find_bracket_high(const SRCHG* g, int a, int b, int target);
