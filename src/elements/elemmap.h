// Element neighbour map: for every side of every element of an unstructured part (or skin
// part), the element across it and its type, -1 where there is none. Sides are the edges of 2D
// and n-sided elements and the faces of 3D elements, numbered as in elements/sides.h.
//
// One pass over the sides with numbered hash table 0: a side's smallest node number addresses its
// bucket directly, a side that finds its partner in the bucket links both and leaves the table,
// so chains hold only sides still waiting. Edges and faces are hashed in separate passes (2D
// elements never link to 3D elements). Built on the main thread only; readers only read.
#pragma once

#include "model/part.h"

inline constexpr int NSIDED_MAP_ROWS = 13;  // mapped sides of an n-sided element

// Builds the map of the types tria3..hexa20 (nsided 0) or of the n-sided elements (nsided 1)
// unless it is current. skin: the record is a skin part (its first word names its owner's slot).
// 1 when the map is current afterwards; -1 when it could not be built (reported; the flag stays
// 0 so the next call tries again).
int build_map(PART* part, int skin, int nsided);
// Marks both current maps stale; the arrays stay for the next build.
void free_map(PART* part);
// Frees the map arrays of the current level (when built) and of the second time frame (when it
// holds a map), each array once, and clears the flags of what it freed.
void really_free_map(PART* part);
