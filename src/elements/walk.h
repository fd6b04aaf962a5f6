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
