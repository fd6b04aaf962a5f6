// Point location by walking: from a start element expected to hold the point or lie near it, test
// the element and step across the side the test reports, through the neighbour map or, in a
// structured block, the ijk neighbour. When the walk cannot go on (a side without neighbour, a
// step back to the previous element, more than 100 moves) it falls back to the global search of
// the caller's part list; when that finds nothing either, the caller learns the plane of the side
// through which the point left the model (normal in elemvec, a point of it in weights[1..3]).
//
// The walk keeps its state in locals and reads the part's arrays only; concurrent walks in
// different slots are safe. The skin walk runs on the main thread in slot 0.
#pragma once

struct PART;

inline constexpr int WALK_MAX_MOVES = 100;  // moves before the global search takes over

// Moves after which a walk with the global fall-back asks the search grid whether its answer is
// already decided (3; tests set it beyond WALK_MAX_MOVES for the plain walk). Main thread only.
extern int Walk_grid_check_after;

// part, elem, type: the start element (part slot; -1 for none), in and out. Result 1 when found;
// 0 otherwise, with the outputs -1 (var < 0) or the last element and its exit plane (var >= 0).
int search_from(float x, float y, float z, int nparts, const int* plist, int* part, int level, int* elem, int* type,
                double* weights, int var, double* elemvec, int fallback, int slot, int exact);
// The same walk over the wedges of the skin part of the model part in *part (always slot 0 and
// the tolerant test); the fallback searches the listed parts' skin parts.
int search_from_pptr(float x, float y, float z, int nparts, const int* plist, int* part, int level, int* elem,
                     int* type, double* weights, int var, double* elemvec, int fallback);

// The arguments of a walk, as search_from takes them (skin: the walk of search_from_pptr).
struct SEARCH_WALK_ARGS {
  float x, y, z;
  int nparts;
  const int* plist;
  int* part;
  int level;
  int* elem;
  int* type;
  double* weights;
  int var;
  double* elemvec;
  int fallback;
  int slot;
  int exact;
  bool skin;
};

// The element whose test last wrote the weights, when that test ended early: its weights are not
// yet those of the full test, which the walk puts in before anything but a further test reads them.
struct SEARCH_WALK_UNFINISHED {
  int elem = -1, type = -1;
};

// A walk of search_from taken one move at a time, so that a caller with other points to locate
// can ask for what the next move reads and do other work while it comes. The same tests and moves
// in the same order as search_from: the same answer. Its outputs are written through the pointers
// of args, which must stay valid until the walk has ended.
struct SEARCH_WALK {
  SEARCH_WALK_ARGS w;
  PART* rec;
  int prev_e, prev_t, moves, last_side;
  bool asked, may_end_early;
  SEARCH_WALK_UNFINISHED unfinished;
};

// Starts the walk search_from would make; true when it has already ended, with *result what
// search_from returns.
bool search_walk_begin(SEARCH_WALK& run, const SEARCH_WALK_ARGS& args, int* result);
// Asks for what the next move reads: stage 0 the element's row pointer and neighbour map entries,
// 1 its row of nodes, 2 its corners. Only a hint.
void search_walk_ask(const SEARCH_WALK& run, int stage);
// The next move: false while the walk goes on; true when it has ended, with *result as above.
bool search_walk_step(SEARCH_WALK& run, int* result);
