// Box clip: the parents' elements wholly inside (or wholly outside) an axis-aligned box with
// optional open sides, copied with their ids, their nodes and the parents' values into the part
// "Clip_box" (kind 25); when no element qualifies, the qualifying nodes alone. Two linear passes
// over the parents (count, then fill) after one test pass that decides element or node mode;
// nothing is located and nothing is cut. Main thread only; the node marks live in T_FLINT.
#pragma once

struct PART;

// Per axis a closed lower and upper bound, or open.
struct BOX_BOUNDS {
  float lo[3];
  float hi[3];
  bool lo_open[3];
  bool hi_open[3];
};

// Bounds from two corners; a coordinate equal to Undef_value leaves that side open.
void box_bounds(const float p0[3], const float p1[3], BOX_BOUNDS* b);

// 1 when the node (or every node of the element) is inside (inside 1) or outside (inside 0).
int test_node_in_box(int pslot, int node, int inside, const BOX_BOUNDS* b);
int test_elem_in_box(int pslot, int type, const int* nodes, int inside, const BOX_BOUNDS* b);

// Per-element values of the parent element (or structured cell) onto the box part's row about
// to be counted (box->ne[type]).
void copy_box_elem_values(int realtime, const PART* parent, PART* box, int pslot, int type, int elem, int var);

// The two passes; 0, 1 or the current error code when it stops on a failure.
int make_box_part(int slot, int nparents, const int* parents, int id, int newpart, const BOX_BOUNDS* b, int inside,
                  int realtime, int var);

// Builds or rebuilds the box clip part of client number `id`. Nothing when no listed part exists.
void build_box_part(int nparents, const int* parents, int id, const float p0[3], const float p1[3], int inside,
                    int realtime, int var);
