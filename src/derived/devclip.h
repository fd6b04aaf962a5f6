// The development seam split: a surface part whose field variable holds every node's angle about
// an axis (seam at 0, in [-pi, pi]) is cut open along the seam into a new part. Elements across
// the seam fall into pieces on either side, nodes on the seam get twins for the lower side, and
// nodes on the axis (poles) get one copy per neighbouring node. Built with the cut-part builder
// of the element cuts, in two passes (count, then build at exact sizes).
//
// Main thread only: it shares St, hash table 0, Isonodes and the cut flags with the other cutters.
#pragma once

#include <cstdint>

// A handed-back node list of the last split: grows only, contents describe the last split.
struct DEV_NODE_LIST {
  int32_t* v = nullptr;
  int32_t n = 0;
  int32_t cap = 0;
};
// Upper copies of cut points (they keep angle 0).
extern DEV_NODE_LIST New_nodes;
// Lower-side twins (angle 2 pi) and the node each twins.
extern DEV_NODE_LIST Dup_nodes, Dup_corres_nodes;
// Pole corners used by pieces on the axis and the node whose angle each takes.
extern DEV_NODE_LIST Polar_nodes, Polar_corres_nodes;

inline constexpr float DEV_FAR_ANGLE = 1.6f;  // radians: a corner beyond this is well off the seam

// Cuts part `parent` (client number) open along its seam scalar at `level` into client number
// `dest`. poles: the parent nodes on the axis. 1 built (the lists handed out, null when empty),
// -2 nothing to split (no part made, outputs untouched), -1 failure after a report.
int clip_dev_seam(int parent, int dest, int npoles, const int* poles, int* nnew, int** new_list, int* ndup,
                  int** dup_list, int* npolar, int** polar_list, int** partner_list, float level, float* tol);

// The two passes on the parent slot; 0, -2 or the error code.
int clip_part_seam(int parent_slot, int dest, int var, float level, float* tol);
// One pass over the parent's elements (dest_slot -1: counting); 0 or the error code.
int split_dev_seam(int parent_slot, int dest_slot, int* counter, int var, float level, float tol);

// Corner classes of the seam split.
inline constexpr int SEAM_UPPER = 0;
inline constexpr int SEAM_LOWER = 1;
inline constexpr int SEAM_ON = 2;
inline constexpr int SEAM_FAR = 3;
inline constexpr int SEAM_POLE = 4;
struct SEAM_CORNERS {
  int upper = 0, lower = 0, on = 0, far = 0;
  int last_pole = 0;  // position + 1 of the last pole corner, 0 none
};
// Classes of the first n corners held in St (written to classes[]); seam corners get exactly 0.0
// in the field.
SEAM_CORNERS classify_seam_corners(int n, int parent_slot, int var, float level, float tol, int* classes);

// Extra-node estimates of one counting pass (tests read them).
struct DEV_SPLIT_COUNTS {
  int pieces[16] = {};
  int extra = 0, news = 0, twins = 0, poles = 0;
  int upper_corners = 0, lower_corners = 0;
};
extern DEV_SPLIT_COUNTS Dev_split_counts;
