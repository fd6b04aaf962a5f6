// Simple normals of surface elements, n-sided polygons and border elements, and the small
// reproducible random generator of the sampled downloads.
#pragma once

#include <cstdint>

// Unit normal of element `index` of `type` in the part at `slot`, from the first corner whose
// two edges give a usable cross product (right-handed over the node order). border 1: an
// element of the part's border representation (nodes through border_map). nsided 1 asks for
// the n-sided rows, honoured while Do_nsided and the part's n-sided flag are set.
// 0: a unit normal was written. 1: none: nothing written for point, bar and unusable input
// (an n-sided element without the n-sided mode, an index or node outside the part); a scaled
// vector of negligible length for a degenerate element.
int get_simple_normal(int slot, int type, int index, int border, float* normal, int nsided);

inline constexpr int32_t ERAND_START = 233;  // the state sampling callers start each pass from

// Next number in [0, 1] of a minimal-standard multiplicative generator whose state (the value
// XOR a fixed mask) the caller keeps.
float erand0(int32_t& state);
