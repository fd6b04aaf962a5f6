// Lower bounds on the moves of a walk between two elements of an unstructured part. Each element
// carries its breadth-first distance, through the neighbour map, from each of a few far-apart
// landmark elements. One step of a walk changes each distance by at most one, so the largest
// difference between two elements' distances is a lower bound on the steps from one to the other:
// when it exceeds the moves a walk has left for every element that holds a point, the walk cannot
// end in one of them.
//
// The labels depend on the map only, and the map has no stamp of its own, so they may be trusted
// only between srchg_walk_bounds_hold and srchg_walk_bounds_drop: the first checks every step of
// the current map against the labels (rebuilding them once when a step fails) on the pool; the
// caller promises the map does not change until the second. Main thread only.
#pragma once

#include <cstdint>

#include "model/part.h"

inline constexpr int WALK_LANDMARKS = 4;      // corners of the part's box, one of each opposite pair
inline constexpr uint16_t WALK_FAR = 65535;  // distance not below this (or no path at all)

struct SRCHG_WALK_BOUNDS {
  int64_t offset[DEFINED_TYPES];  // label row of element 0 of each type
  int64_t rows;
  uint16_t (*label)[WALK_LANDMARKS];
  int trusted;  // 1 between hold and drop, once the map's steps passed the check
};

// Builds or checks the bounds of the part in part_slot against its current neighbour map and
// keeps them trusted: true when they are. Parts without a built map or structured parts: false.
bool srchg_walk_bounds_hold(int part_slot);
void srchg_walk_bounds_drop(int part_slot);
void srchg_walk_bounds_free(SRCHG_WALK_BOUNDS*& b);

// The trusted bounds of a part's record, or null.
const SRCHG_WALK_BOUNDS* srchg_walk_bounds_of(const PART* p);

// Lower bound on the walk steps between two elements (types Point..Hex20, indexes in range).
inline int srchg_walk_steps_at_least(const SRCHG_WALK_BOUNDS* b, int type_a, int index_a, int type_b, int index_b) {
  const uint16_t* la = b->label[b->offset[type_a] + index_a];
  const uint16_t* lb = b->label[b->offset[type_b] + index_b];
  int most = 0;
  for (int k = 0; k < WALK_LANDMARKS; ++k) {
    const int d = la[k] - lb[k];
    most = d > most ? d : (-d > most ? -d : most);
  }
  return most;
}
