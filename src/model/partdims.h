// Whole-part utilities: dimensionality and spanning directions, the plane through three points,
// the defined/undefined flags of a variable on a part, removal of undefined elements, the cull
// of the client's part lists, and the orientation of 2D parts.
#pragma once

#include "model/part.h"

inline constexpr double TWOD_TOLERANCE = 0.001;  // model units, on the normalised plane equation

void set_twod(int slot);
void set_d2_dirs(int slot);
int points_to_coefficients(const float points[9], float coefficients[4]);
int set_def_undef(int slot, int v);
void eliminate_undefined_elements(int slot, int v);
int cull_from_ext_plist(int* count, int* list, int order, int kind);

// 2D orientation.
int order_2d_part(int slot);
int edge_in_same_direction(int a, int b, int element, int type, int slot);
void flip_2d_element_order(int element, int type, int slot);
int rm_shared_coords_in_part_conn(int client, float tol);
// "order 2d part".
int order_2d_part_comm();
